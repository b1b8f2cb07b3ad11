// Blowfish, the 64-bit block cipher with 16 rounds and a key of 1 to 72 bytes (the schedule
// cycles through the key bytes; keys past 72 bytes add nothing), used in cipher-block-chaining
// mode for the engine's default encryption of table data, traffic and the server
// configuration. Every encrypted table depends on it giving the published results bit for bit.
//
// Context layout (4184 bytes, in this order):
//   OFFSET SIZE DESCRIPTION
//        0    8 InitialVector: the chaining vector every buffer starts from
//        8    8 ChainingVector: the running CBC vector
//       16 4096 SBox: four tables of 256 32-bit words
//     4112   72 PArray: 18 32-bit words
// A block is 8 bytes: two big-endian 32-bit halves, left half first.
//
// A buffer is enciphered block by block with the chaining vector running across the calls,
// then BlowfishResetIV, so that every buffer starts again from the initial vector. Bytes
// after the last whole block stay plain.
#pragma once

#include <cstddef>
#include <cstdint>

struct TBlowfishContext {
  uint8_t InitialVector[8];   // set by BlowfishInit, restored by BlowfishResetIV
  uint8_t ChainingVector[8];  // the previous cipher block of the current buffer
  uint32_t SBox[4][256];      // key-dependent substitution boxes
  uint32_t PArray[18];        // key-dependent round keys
};
static_assert(sizeof(TBlowfishContext) == 4184);

inline constexpr size_t kBlowfishBlockSize = 8;

// The standard key schedule. The key must hold at least one byte (std::invalid_argument
// otherwise: the schedule has no meaning for an empty key). The vector (8 bytes) goes into
// both the initial and the chaining vector; both are zero when it is null.
void BlowfishInit(TBlowfishContext& context, const uint8_t* key, size_t keyLength,
                  const uint8_t* initialVector = nullptr);

// One 8-byte block, no chaining; in and out may be the same block.
void BlowfishEncryptBlock(const TBlowfishContext& context, const uint8_t* in, uint8_t* out);
void BlowfishDecryptBlock(const TBlowfishContext& context, const uint8_t* in, uint8_t* out);

// out := encipher(in XOR chain); chain := out. In and out may be the same block.
void BlowfishEncryptCBC(TBlowfishContext& context, const uint8_t* in, uint8_t* out);
// out := decipher(in) XOR chain; chain := in as it was before the call. In and out may be
// the same block.
void BlowfishDecryptCBC(TBlowfishContext& context, const uint8_t* in, uint8_t* out);

// chain := initial vector.
void BlowfishResetIV(TBlowfishContext& context);

// Every whole block of the buffer in place with CBC, then BlowfishResetIV; the last
// length mod 8 bytes are left as they are.
void BlowfishEncryptBuffer(TBlowfishContext& context, uint8_t* buffer, size_t length);
void BlowfishDecryptBuffer(TBlowfishContext& context, uint8_t* buffer, size_t length);

// out[i] := a[i] XOR b[i] for i < length; out may be a or b.
void XorBuffers(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t length);
