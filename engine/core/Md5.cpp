/*
 * Computes MD5 digests, either in one call or incrementally over input arriving in pieces of any
 * size. A context carries the four-word chaining state, the 64-bit message length in bits and up
 * to 63 bytes of an unfinished block. Init must come first, then any number of updates, then
 * Final, which pads through the same update path and writes the digest. Whole blocks are hashed
 * directly from the caller's memory; only leftovers pass through the context's buffer.
 */
#include "engine/core/Md5.h"

#include <bit>
#include <cstring>

namespace {

// Input words are little-endian whatever the host.
inline uint32_t LoadLE32(const uint8_t* p) {
  uint32_t v;
  // Copying through memcpy allows any alignment, which matters because blocks are read in place at
  // arbitrary offsets of the caller's data.
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// RFC 1321's auxiliary functions, in forms with one operation fewer where bits allow.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// The same bit selection as F with the roles moved: where a bit of z is set the result takes x,
// elsewhere y.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Hashes whole 64-byte blocks straight from the caller's memory.
void TransformBlocks(uint32_t state[4], const uint8_t* data, size_t blocks) {
  for (; blocks != 0; --blocks, data += 64) MD5Transform(state, data);
}

}  // namespace

// One step: a := b + ((a + f(b, c, d) + x + t) <<< s); t is RFC 1321's sine table entry.
#define STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);       \
  a = std::rotl(a, s) + b

// Folds one 64-byte block into state through four rounds of 16 steps, each round using every
// message word once.
void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Round 1 takes the words in order. The variables' roles rotate from step to step instead of
  // their values being moved, so four steps update each of a, b, c and d once.
  STEP(F, a, b, c, d, x[ 0], 0xd76aa478,  7);
  STEP(F, d, a, b, c, x[ 1], 0xe8c7b756, 12);
  STEP(F, c, d, a, b, x[ 2], 0x242070db, 17);
  STEP(F, b, c, d, a, x[ 3], 0xc1bdceee, 22);
  STEP(F, a, b, c, d, x[ 4], 0xf57c0faf,  7);
  STEP(F, d, a, b, c, x[ 5], 0x4787c62a, 12);
  STEP(F, c, d, a, b, x[ 6], 0xa8304613, 17);
  STEP(F, b, c, d, a, x[ 7], 0xfd469501, 22);
  STEP(F, a, b, c, d, x[ 8], 0x698098d8,  7);
  STEP(F, d, a, b, c, x[ 9], 0x8b44f7af, 12);
  STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17);
  STEP(F, b, c, d, a, x[11], 0x895cd7be, 22);
  STEP(F, a, b, c, d, x[12], 0x6b901122,  7);
  STEP(F, d, a, b, c, x[13], 0xfd987193, 12);
  STEP(F, c, d, a, b, x[14], 0xa679438e, 17);
  STEP(F, b, c, d, a, x[15], 0x49b40821, 22);

  // Round 2 takes word (1 + 5i) mod 16 at step i: 1, 6, 11, 0 and so on.
  STEP(G, a, b, c, d, x[ 1], 0xf61e2562,  5);
  STEP(G, d, a, b, c, x[ 6], 0xc040b340,  9);
  STEP(G, c, d, a, b, x[11], 0x265e5a51, 14);
  STEP(G, b, c, d, a, x[ 0], 0xe9b6c7aa, 20);
  STEP(G, a, b, c, d, x[ 5], 0xd62f105d,  5);
  STEP(G, d, a, b, c, x[10], 0x02441453,  9);
  STEP(G, c, d, a, b, x[15], 0xd8a1e681, 14);
  STEP(G, b, c, d, a, x[ 4], 0xe7d3fbc8, 20);
  STEP(G, a, b, c, d, x[ 9], 0x21e1cde6,  5);
  STEP(G, d, a, b, c, x[14], 0xc33707d6,  9);
  STEP(G, c, d, a, b, x[ 3], 0xf4d50d87, 14);
  STEP(G, b, c, d, a, x[ 8], 0x455a14ed, 20);
  STEP(G, a, b, c, d, x[13], 0xa9e3e905,  5);
  STEP(G, d, a, b, c, x[ 2], 0xfcefa3f8,  9);
  STEP(G, c, d, a, b, x[ 7], 0x676f02d9, 14);
  STEP(G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

  // Round 3 takes word (5 + 3i) mod 16: 5, 8, 11, 14, 1 and so on.
  STEP(H, a, b, c, d, x[ 5], 0xfffa3942,  4);
  STEP(H, d, a, b, c, x[ 8], 0x8771f681, 11);
  STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16);
  STEP(H, b, c, d, a, x[14], 0xfde5380c, 23);
  STEP(H, a, b, c, d, x[ 1], 0xa4beea44,  4);
  STEP(H, d, a, b, c, x[ 4], 0x4bdecfa9, 11);
  STEP(H, c, d, a, b, x[ 7], 0xf6bb4b60, 16);
  STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23);
  STEP(H, a, b, c, d, x[13], 0x289b7ec6,  4);
  STEP(H, d, a, b, c, x[ 0], 0xeaa127fa, 11);
  STEP(H, c, d, a, b, x[ 3], 0xd4ef3085, 16);
  STEP(H, b, c, d, a, x[ 6], 0x04881d05, 23);
  STEP(H, a, b, c, d, x[ 9], 0xd9d4d039,  4);
  STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11);
  STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16);
  STEP(H, b, c, d, a, x[ 2], 0xc4ac5665, 23);

  // Round 4 takes word 7i mod 16: 0, 7, 14, 5 and so on.
  STEP(I, a, b, c, d, x[ 0], 0xf4292244,  6);
  STEP(I, d, a, b, c, x[ 7], 0x432aff97, 10);
  STEP(I, c, d, a, b, x[14], 0xab9423a7, 15);
  STEP(I, b, c, d, a, x[ 5], 0xfc93a039, 21);
  STEP(I, a, b, c, d, x[12], 0x655b59c3,  6);
  STEP(I, d, a, b, c, x[ 3], 0x8f0ccc92, 10);
  STEP(I, c, d, a, b, x[10], 0xffeff47d, 15);
  STEP(I, b, c, d, a, x[ 1], 0x85845dd1, 21);
  STEP(I, a, b, c, d, x[ 8], 0x6fa87e4f,  6);
  STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
  STEP(I, c, d, a, b, x[ 6], 0xa3014314, 15);
  STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21);
  STEP(I, a, b, c, d, x[ 4], 0xf7537e82,  6);
  STEP(I, d, a, b, c, x[11], 0xbd3af235, 10);
  STEP(I, c, d, a, b, x[ 2], 0x2ad7d2bb, 15);
  STEP(I, b, c, d, a, x[ 9], 0xeb86d391, 21);

  // The block's result is added to the incoming state, which chains it to all blocks before it;
  // additions wrap at 32 bits.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef STEP

void MD5Init(TMD5Context& context) {
  std::memset(&context, 0, sizeof context);
  context.State[0] = 0x67452301;
  context.State[1] = 0xefcdab89;
  context.State[2] = 0x98badcfe;
  context.State[3] = 0x10325476;
}

// Tops up a partly filled buffer first, then hashes whole blocks in place, then stores the tail.
// With 50 bytes buffered and 100 arriving, 14 complete the buffer, 64 are hashed directly and 22
// are kept.
void MD5Update(TMD5Context& context, const void* buffer, size_t length) {
  if (length == 0) return;  // buffer may then be null
  const auto* in = static_cast<const uint8_t*>(buffer);
  // Must be read before Count advances below, as the fill level is not stored separately but
  // derived from the length.
  const size_t used = (context.Count[0] >> 3) & 63;  // bytes already in Buffer

  // The bit count is 64 bits and wraps, as RFC 1321 has it.
  const uint64_t bits = (uint64_t{context.Count[1]} << 32 | context.Count[0]) + (uint64_t{length} << 3);
  context.Count[0] = static_cast<uint32_t>(bits);
  context.Count[1] = static_cast<uint32_t>(bits >> 32);

  size_t done = 0;
  if (used != 0) {
    const size_t room = 64 - used;
    // An exact fit does not return here: the full block is hashed at once, so the buffer never
    // holds 64 bytes between calls.
    if (length < room) {
      std::memcpy(context.Buffer + used, in, length);
      return;
    }
    std::memcpy(context.Buffer + used, in, room);
    MD5Transform(context.State, context.Buffer);
    done = room;
  }
  const size_t blocks = (length - done) / 64;
  TransformBlocks(context.State, in + done, blocks);
  done += blocks * 64;
  // The tail goes to the buffer's start, since by now any earlier content has been hashed.
  if (done < length) std::memcpy(context.Buffer, in + done, length - done);
}

void MD5Final(TMD5Digest& digest, TMD5Context& context) {
  uint8_t bits[8];
  // The length is saved first because the padding goes through MD5Update, which advances Count.
  StoreLE32(bits, context.Count[0]);
  StoreLE32(bits + 4, context.Count[1]);

  // Pad with 0x80 and zeros to 56 bytes mod 64, then append the length before padding.
  static constexpr uint8_t kPadding[64] = {0x80};
  const size_t used = (context.Count[0] >> 3) & 63;
  // At least one byte is always added: 10 used bytes take 46, while 56 take 64 and 60 take 60,
  // spilling into a further block.
  MD5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
  // These 8 bytes fill the block exactly, so this call runs the last transform and State is final
  // afterwards.
  MD5Update(context, bits, 8);

  for (int i = 0; i < 4; ++i) StoreLE32(digest.data() + 4 * i, context.State[i]);
  // The context is cleared, chaining values included, so it needs MD5Init before another message.
  std::memset(&context, 0, sizeof context);
}

void MD5Buffer(const void* buffer, size_t length, TMD5Digest& digest) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, buffer, length);
  MD5Final(digest, context);
}

void MD5String(std::string_view text, TMD5Digest& digest) { MD5Buffer(text.data(), text.size(), digest); }

bool MD5Equal(const TMD5Digest& a, const TMD5Digest& b) {
  return std::memcmp(a.data(), b.data(), a.size()) == 0;
}
