// MD5 message digest (RFC 1321): the engine's signature digests, record hashes and the keys
// made from passwords. Every stored digest depends on it, so it must give RFC 1321's results
// bit for bit.
//
// Context layout (88 bytes, the engine keeps it in this order):
//   OFFSET SIZE DESCRIPTION
//        0   16 State: four 32-bit words A, B, C, D
//       16    8 Count: message length in bits, 64-bit, as two 32-bit words, low word first
//       24   64 Buffer: input bytes not yet transformed (Count / 8 mod 64 of them)
// The digest is the four state words written little-endian, A first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct TMD5Context {
  uint32_t State[4];    // the running chaining value
  uint32_t Count[2];    // bits hashed so far, low word first
  uint8_t Buffer[64];   // a partial block awaiting MD5Transform
};
static_assert(sizeof(TMD5Context) == 88);

using TMD5Digest = std::array<uint8_t, 16>;

// Zero-fills the context, then loads RFC 1321's initial state.
void MD5Init(TMD5Context& context);
// Hashes length more bytes; any length, in any number of pieces.
void MD5Update(TMD5Context& context, const void* buffer, size_t length);
// Pads, writes the digest and zero-fills the context (MD5Init again before reuse).
void MD5Final(TMD5Digest& digest, TMD5Context& context);
// The 64-step transform of one 64-byte block into the state.
void MD5Transform(uint32_t state[4], const uint8_t block[64]);

// Digest of the string's bytes (no terminator).
void MD5String(std::string_view text, TMD5Digest& digest);
// Digest of a memory range.
void MD5Buffer(const void* buffer, size_t length, TMD5Digest& digest);
// True when all 16 bytes are equal.
bool MD5Equal(const TMD5Digest& a, const TMD5Digest& b);
