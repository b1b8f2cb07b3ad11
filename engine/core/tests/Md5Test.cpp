/*
 * Checks the MD5 functions against published digests and against each other. The one-shot calls
 * are compared with known hex strings, then serve as the reference for the Init, Update, Final
 * sequence under different ways of cutting the input. Further tests look at the context after
 * Final, at digest comparison and at the block transform on its own.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/Md5.h"

namespace {

std::string Hex(const TMD5Digest& d) {
  std::string s;
  // Two hex digits and the terminating NUL that snprintf writes.
  char two[3];
  for (uint8_t b : d) {
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

std::string DigestOf(std::string_view text) {
  TMD5Digest d;
  MD5String(text, d);
  return Hex(d);
}

// A deterministic byte pattern without short periods.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x12345678;
  for (auto& b : v) {
    // Unsigned arithmetic wraps modulo 2^32. The byte comes from bits 23 to 30, because the low
    // bits of such a generator repeat after short periods.
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 23);
  }
  return v;
}

TEST(Md5Test, GivesTheRfc1321TestSuiteDigests) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(DigestOf(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5Test, BufferAndStringAgreeAndHashBytesNotCharacters) {
  // Code page 932 bytes and embedded NULs are hashed as they are.
  const std::string text("\x8b\x40\x8a\x42\0z", 6);
  TMD5Digest a, b;
  MD5String(text, a);
  MD5Buffer(text.data(), text.size(), b);
  EXPECT_TRUE(MD5Equal(a, b));
  // This view ends before the NUL, covering 4 of the 6 bytes. Hashing that stopped at a NUL would
  // give both inputs the same digest.
  MD5String(std::string_view(text.data(), 4), b);
  EXPECT_FALSE(MD5Equal(a, b)) << "the bytes after the NUL count";
}

TEST(Md5Test, AMillionAsFedInAwkwardPieces) {
  const std::string chunk(997, 'a');  // a prime, so pieces straddle every block offset
  TMD5Context ctx;
  MD5Init(ctx);
  size_t left = 1000000;
  while (left != 0) {
    // 1003 full pieces make 999991 bytes, so the last update takes the remaining 9.
    const size_t n = std::min(left, chunk.size());
    MD5Update(ctx, chunk.data(), n);
    left -= n;
  }
  TMD5Digest d;
  MD5Final(d, ctx);
  EXPECT_EQ(Hex(d), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5Test, IncrementalUpdatesMatchOneShotAtEveryBoundary) {
  // Lengths around the padding limits (55, 56, 63, 64) and two blocks; splits at every
  // offset that matters, including empty updates with a null buffer.
  const auto data = Pattern(200);
  // A message of 55 bytes still fits one block with the 0x80 byte and the 8-byte length; 56 bytes
  // push the padding into a second block.
  for (size_t len : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 200u}) {
    TMD5Digest whole;
    MD5Buffer(data.data(), len, whole);
    for (size_t split1 = 0; split1 <= len; ++split1) {
      // Taking split2 equal to split1 makes the middle piece empty, and equal to len makes the
      // last piece empty.
      for (size_t split2 : {split1, (split1 + len) / 2, len}) {
        TMD5Context ctx;
        MD5Init(ctx);
        MD5Update(ctx, data.data(), split1);
        MD5Update(ctx, nullptr, 0);
        MD5Update(ctx, data.data() + split1, split2 - split1);
        MD5Update(ctx, data.data() + split2, len - split2);
        TMD5Digest d;
        MD5Final(d, ctx);
        ASSERT_TRUE(MD5Equal(d, whole)) << "len " << len << " splits " << split1 << ", " << split2;
      }
    }
  }
}

TEST(Md5Test, ByteAtATimeMatchesOneShot) {
  const auto data = Pattern(1000);
  TMD5Context ctx;
  MD5Init(ctx);
  // 1000 bytes are 15 full blocks and 40 bytes over, so the buffer fills 15 times and Final pads a
  // partly filled one.
  for (uint8_t b : data) MD5Update(ctx, &b, 1);
  TMD5Digest a, b;
  MD5Final(a, ctx);
  MD5Buffer(data.data(), data.size(), b);
  EXPECT_TRUE(MD5Equal(a, b));
}

TEST(Md5Test, ContextIsZeroedAfterTheDigest) {
  TMD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, "secret password", 15);
  TMD5Digest d;
  MD5Final(d, ctx);
  // Viewing the object as raw bytes covers all its fields, so buffered input, state and length
  // must all be gone.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&ctx);
  for (size_t i = 0; i < sizeof ctx; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(Md5Test, EqualComparesEverySixteenBytes) {
  TMD5Digest a{}, b{};
  EXPECT_TRUE(MD5Equal(a, b));
  for (size_t i = 0; i < a.size(); ++i) {
    // Starting again from a copy of a leaves exactly one differing byte per round, so a comparison
    // that skipped any position would fail here.
    b = a;
    b[i] = 1;
    EXPECT_FALSE(MD5Equal(a, b)) << "byte " << i;
  }
}

TEST(Md5Test, TransformAloneIsOneBlockOfTheDigest) {
  // The padded empty message is one block: 0x80 then zeros (length 0).
  uint8_t block[64] = {0x80};
  // These are the standard MD5 starting values. The transform updates them in place, and after
  // this single block they hold the digest, four bytes to a word with the low byte first.
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  MD5Transform(state, block);
  EXPECT_EQ(state[0], 0xd98c1dd4u) << "d41d8cd9 read little-endian";
  EXPECT_EQ(state[3], 0x7e42f8ecu);
}

}  // namespace
