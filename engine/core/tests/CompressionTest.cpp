/*
 * Checks CompressBuffer and DecompressBuffer against zlib itself: streams are exchanged in both
 * directions, and output is compared with the one-shot calls byte for byte. Failures arrive as an
 * Exception whose text names the direction and zlib's reason, so ExceptionText captures the
 * message for comparison. The last test runs good and refused inputs in turn on one thread,
 * because the streams are kept between calls and must not carry anything over.
 */
#include "engine/core/Compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/classlib/SysUtils.h"

namespace {

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  // Keeps the low byte of each 32-bit number. std::mt19937 gives the same sequence everywhere for
  // a given seed, so a failure can be repeated.
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

std::vector<uint8_t> TextBytes(size_t n) {
  const std::string line = "0001,Press 3,2024/04/01,Setup and adjustment,12.50\r\n";
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(line[i % line.size()]);
  return bytes;
}

// The message of the Exception that fn throws; fails the test when it throws none.
template <typename Fn>
std::string ExceptionText(Fn fn) {
  try {
    fn();
  } catch (const Exception& e) {
    return e.Message;
  }
  ADD_FAILURE() << "no exception";
  // Reached only when fn returned normally; the failure is already recorded, and the empty text
  // lets the caller's comparison run on.
  return {};
}

TEST(CompressionTest, RoundTripsAtEveryLevel) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0x5C}},
      {"text", TextBytes(5000)},
      {"incompressible", RandomBytes(70000, 1)},
      {"1 MB text", TextBytes(1 << 20)},
      {"1 MB zeros", std::vector<uint8_t>(1 << 20)},
      {"1 MB incompressible", RandomBytes(1 << 20, 2)},
  };
  for (const Case& c : cases) {
    for (int level = 0; level <= 9; ++level) {
      SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(level));
      const std::vector<uint8_t> packed = CompressBuffer(c.data.data(), c.data.size(), level);
      // The smallest case is empty input: 2 header bytes, 2 bytes of deflate data and a 4-byte
      // checksum.
      ASSERT_GE(packed.size(), 8u) << "a zlib stream has a header and a trailer";
      EXPECT_EQ(DecompressBuffer(packed.data(), packed.size()), c.data);
    }
  }
}

TEST(CompressionTest, WritesStandardZlibStreams) {
  const std::vector<uint8_t> data = TextBytes(100000);
  const std::vector<uint8_t> packed = CompressBuffer(data.data(), data.size(), 6);
  EXPECT_LT(packed.size(), data.size() / 10) << "repetitive text compresses well";
  std::vector<uint8_t> unpacked(data.size());
  // Goes in as the room available and comes back as the number of bytes written, so the size check
  // below is a real one.
  uLongf unpackedSize = unpacked.size();
  ASSERT_EQ(uncompress(unpacked.data(), &unpackedSize, packed.data(), packed.size()), Z_OK);
  EXPECT_EQ(unpackedSize, data.size());
  EXPECT_EQ(unpacked, data);

  // And reads what zlib itself writes, with a buffer that must grow many times.
  const std::vector<uint8_t> zeros(300000);
  std::vector<uint8_t> theirs(compressBound(zeros.size()));
  uLongf theirsSize = theirs.size();
  ASSERT_EQ(compress2(theirs.data(), &theirsSize, zeros.data(), zeros.size(), 9), Z_OK);
  EXPECT_EQ(DecompressBuffer(theirs.data(), theirsSize), zeros);
}

TEST(CompressionTest, InvalidLevelIsACompressionError) {
  const uint8_t data[4] = {1, 2, 3, 4};
  // zlib takes levels from -1 to 9. Level 10 is turned down when the stream is set up, before a
  // byte is compressed.
  EXPECT_EQ(ExceptionText([&] { CompressBuffer(data, sizeof data, 10); }), "Compression error: stream error");
}

TEST(CompressionTest, RefusesCorruptAndTruncatedInput) {
  const std::vector<uint8_t> data = TextBytes(20000);
  const std::vector<uint8_t> packed = CompressBuffer(data.data(), data.size(), 9);
  auto withByte = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> v = packed;
    v[at] = value;
    return v;
  };
  auto cut = [&](size_t length) { return std::vector<uint8_t>(packed.begin(), packed.begin() + length); };
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    // Input that merely stops too early is a buffer error, since more bytes could have completed
    // it; input that contradicts the format is a data error.
    const char* expected;  // the whole message
  } cases[] = {
      {"no bytes", {}, "Decompression error: buffer error"},
      {"header only", cut(2), "Decompression error: buffer error"},
      {"cut in the middle", cut(packed.size() / 2), "Decompression error: buffer error"},
      {"checksum cut short", cut(packed.size() - 1), "Decompression error: buffer error"},
      {"bad header", withByte(0, 0x79), "Decompression error: data error"},
      {"bad checksum", withByte(packed.size() - 1, packed.back() ^ 0x01), "Decompression error: data error"},
      {"plain text", TextBytes(1000), "Decompression error: data error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExceptionText([&] { DecompressBuffer(c.input.data(), c.input.size()); }), c.expected);
  }
  // Every byte of a damaged stream either fails cleanly or still yields the original.
  for (size_t at = 0; at < packed.size(); ++at) {
    // Flips four bits of one byte at a time, which covers header, deflate data and checksum. Wrong
    // data returned without an error would fail the comparison.
    const std::vector<uint8_t> damaged = withByte(at, packed[at] ^ 0x5A);
    try {
      EXPECT_EQ(DecompressBuffer(damaged.data(), damaged.size()), data) << "byte " << at;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message.rfind("Decompression error: ", 0), 0u) << e.Message;
    }
  }
}

TEST(CompressionTest, RefusesAStreamThatNeedsADictionary) {
  const std::string dictionary = "work report";
  const std::string text = "work report work report";
  z_stream s{};
  ASSERT_EQ(deflateInit(&s, 6), Z_OK);
  // The dictionary must be set after deflateInit and before the first deflate call. It marks the
  // header, and inflating then stops to ask for the same dictionary.
  ASSERT_EQ(deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dictionary.data()), dictionary.size()), Z_OK);
  std::vector<uint8_t> packed(256);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = text.size();
  s.next_out = packed.data();
  s.avail_out = packed.size();
  // Z_STREAM_END from a single call means that the 256-byte buffer held the whole stream;
  // total_out then gives its true length.
  ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  packed.resize(s.total_out);
  deflateEnd(&s);
  EXPECT_EQ(ExceptionText([&] { DecompressBuffer(packed.data(), packed.size()); }),
            "Decompression error: need dictionary");
}

TEST(CompressionTest, SizeLimitRefusesLargerOutput) {
  const std::vector<uint8_t> zeros(100000);
  const std::vector<uint8_t> packed = CompressBuffer(zeros.data(), zeros.size(), 9);
  EXPECT_EQ(DecompressBuffer(packed.data(), packed.size(), zeros.size()), zeros) << "exactly at the limit";
  // The limit is inclusive: 100000 zeros pass at 100000 and fail at 99999, and the message names
  // the limit, not the size of the data.
  EXPECT_EQ(ExceptionText([&] { DecompressBuffer(packed.data(), packed.size(), zeros.size() - 1); }),
            "Decompression error: data larger than 99999 bytes");
  EXPECT_EQ(ExceptionText([&] { DecompressBuffer(packed.data(), packed.size(), 1000); }),
            "Decompression error: data larger than 1000 bytes");
  EXPECT_EQ(MaxDecompressedSize, size_t{1} << 30);
}

TEST(CompressionTest, IgnoresBytesAfterTheStream) {
  const std::vector<uint8_t> data = TextBytes(3000);
  std::vector<uint8_t> packed = CompressBuffer(data.data(), data.size(), 1);
  // Four bytes behind the checksum. Inflating stops at the end of the stream, so they do not count
  // as an error.
  packed.insert(packed.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  EXPECT_EQ(DecompressBuffer(packed.data(), packed.size()), data);
}

}  // namespace

// The streams a thread keeps between calls start each call afresh: the same input gives the
// same bytes as zlib's one-shot call at that level, whatever ran before on the thread (other
// levels, a refused input, a stream cut short).
TEST(CompressionTest, EachCallIsAStreamOfItsOwn) {
  const std::vector<uint8_t> data = TextBytes(30000);
  const auto oneShot = [&](int level) {
    std::vector<uint8_t> theirs(compressBound(data.size()));
    uLongf size = theirs.size();
    EXPECT_EQ(compress2(theirs.data(), &size, data.data(), data.size(), level), Z_OK);
    theirs.resize(size);
    return theirs;
  };
  const std::vector<uint8_t> packed = CompressBuffer(data.data(), data.size(), 1);
  std::vector<uint8_t> corrupt = packed;
  // Damage in the middle, behind the header, so the stream is refused after decoding has begun and
  // its state is already in use.
  corrupt[packed.size() / 2] ^= 0xFF;
  for (int round = 0; round < 2; ++round) {
    // Neighbouring levels differ, so a kept stream must really change level. Level 1 returns after
    // 9 and 6 to show that nothing of them stays, and -1 asks for zlib's default.
    for (int level : {1, 9, 6, 1, -1}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", round " + std::to_string(round));
      EXPECT_EQ(CompressBuffer(data.data(), data.size(), level), oneShot(level));
    }
    // Three ways to leave a stream half done: bad data, missing input and too much output. The
    // good input after them must still decode, and the second round starts from this state.
    EXPECT_FALSE(ExceptionText([&] { DecompressBuffer(corrupt.data(), corrupt.size()); }).empty());
    EXPECT_FALSE(ExceptionText([&] { DecompressBuffer(packed.data(), packed.size() / 3); }).empty());
    EXPECT_FALSE(ExceptionText([&] { DecompressBuffer(packed.data(), packed.size(), data.size() - 1); }).empty());
    EXPECT_EQ(DecompressBuffer(packed.data(), packed.size()), data);
  }
}
