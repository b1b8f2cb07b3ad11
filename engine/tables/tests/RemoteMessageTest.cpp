#include "engine/tables/RemoteMessage.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/ByteOrder.h"
#include "engine/core/Compression.h"
#include "engine/core/DataEngine.h"
#include "engine/core/Md5.h"
#include "engine/tables/tests/TablesTestSupport.h"

namespace {

using tablestest::Raised;

class RemoteMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { tablestest::StartQuickEngine(engine); }

  std::vector<uint8_t> Bytes(const TMessageWriter& w) { return std::vector<uint8_t>(w.Data(), w.Data() + w.Total()); }

  TDataEngine engine;
};

// Message sizes of the framing rules: header only, one small block, a block over the boundary.
TEST_F(RemoteMessageTest, TotalsAndPadding) {
  struct Case {
    std::vector<size_t> blocks;
    uint32_t payload;
    uint32_t total;
  };
  const Case cases[] = {
      {{}, 0, 32},       // code only: 27 bytes padded to 32
      {{1}, 5, 32},      // one 1-byte block
      {{1, 0}, 9, 40},   // an empty block still has its length
      {{5}, 9, 40},      // 27 + 9 = 36 -> 40
      {{1, 4}, 13, 40},  // 27 + 13 = 40 exactly
  };
  TMessageWriter w;
  for (const Case& c : cases) {
    // A longer message first, so stale bytes would show up in the padding.
    w.SetCode(7);
    w.Begin();
    std::vector<uint8_t> junk(100, 0xEE);
    w.Write(junk.data(), junk.size());
    w.Finish(&engine, 0, nullptr);

    w.SetCode(450);
    w.Begin();
    for (size_t n : c.blocks) {
      std::vector<uint8_t> data(n, 0x41);
      w.Write(data.data(), n);
    }
    w.Finish(&engine, 0, nullptr);
    ASSERT_EQ(w.PayloadLength(), c.payload);
    ASSERT_EQ(w.Total(), c.total);
    const TMessageHeader h = GetMessageHeader(w.Data());
    EXPECT_EQ(h.Total, c.total);
    EXPECT_EQ(h.Code, 450);
    EXPECT_EQ(h.Level, 0);
    EXPECT_EQ(h.PayloadLength, c.payload);
    EXPECT_EQ(std::memcmp(h.Digest.data(), engine.SignatureDigest().data(), 16), 0);
    for (uint32_t i = 27 + c.payload; i < c.total; ++i) EXPECT_EQ(w.Data()[i], 0) << "padding byte " << i;
  }
}

TEST_F(RemoteMessageTest, BlocksRoundTrip) {
  TMessageWriter w;
  w.SetCode(REQUEST_OPENDATADIR);
  w.Begin();
  w.WriteU8(0xAB);
  w.WriteBool(true);
  w.WriteU16(0x1234);
  w.WriteU32(0xDEADBEEF);
  w.WriteI64(-2);
  w.WriteF64(1.5);
  w.WriteText("\x93\xfa\x95\xf1");  // two double-byte characters
  w.Write(nullptr, 0);
  w.Finish(&engine, 0, nullptr);
  // Layout of the first block: length 1 then the byte.
  EXPECT_EQ(GetU32(w.Data() + 27), 1u);
  EXPECT_EQ(w.Data()[31], 0xAB);

  TMessageReader r(&engine);
  ASSERT_TRUE(r.Load(w.Data(), w.Total()));
  ASSERT_TRUE(r.Decode(nullptr));
  EXPECT_EQ(r.GetCode(), REQUEST_OPENDATADIR);
  EXPECT_EQ(r.ReadU8(), 0xAB);
  EXPECT_TRUE(r.ReadBool());
  EXPECT_EQ(r.ReadU16(), 0x1234);
  EXPECT_EQ(r.ReadU32(), 0xDEADBEEFu);
  EXPECT_EQ(r.ReadI64(), -2);
  EXPECT_EQ(r.ReadF64(), 1.5);
  EXPECT_EQ(r.ReadText(), "\x93\xfa\x95\xf1");
  EXPECT_EQ(r.ReadText(), "");
  EXPECT_TRUE(r.AtEnd());
  // Past the end, and a padding byte is never taken for a block.
  EXPECT_EQ(Raised([&] { r.ReadU8(); }), VARURU_UNCOMPRESS);
}

// Values of 1 to 8 bytes (blocks of 5 to 12) meet the buffer's 32 KiB steps at every offset:
// each block lands whole, whether or not its length or its bytes straddle a step.
TEST_F(RemoteMessageTest, BlocksAcrossBufferSteps) {
  TMessageWriter w;
  w.Begin();
  constexpr uint32_t count = 30000;
  for (uint32_t i = 0; i < count; ++i) {
    switch (i % 4) {
      case 0: w.WriteU8(static_cast<uint8_t>(i)); break;
      case 1: w.WriteU16(static_cast<uint16_t>(i)); break;
      case 2: w.WriteU32(i); break;
      default: PutI64(w.AppendBlock(8), -static_cast<int64_t>(i)); break;
    }
  }
  w.Finish(&engine, 0, nullptr);
  TMessageReader r(&engine);
  ASSERT_TRUE(r.Load(w.Data(), w.Total()));
  ASSERT_TRUE(r.Decode(nullptr));
  for (uint32_t i = 0; i < count; ++i) {
    switch (i % 4) {
      case 0: ASSERT_EQ(r.ReadU8(), static_cast<uint8_t>(i)) << i; break;
      case 1: ASSERT_EQ(r.ReadU16(), static_cast<uint16_t>(i)) << i; break;
      case 2: ASSERT_EQ(r.ReadU32(), i) << i; break;
      default: ASSERT_EQ(r.ReadI64(), -static_cast<int64_t>(i)) << i; break;
    }
  }
  EXPECT_TRUE(r.AtEnd());
}

// A run of blocks made room for at once gives the same bytes as the blocks one by one, also
// where a run meets the buffer's 32 KiB steps; a run past the message's bound is refused
// before anything of it is placed.
TEST_F(RemoteMessageTest, RunsOfBlocksMatchSingleBlocks) {
  const uint8_t key[6] = {1, 2, 3, 4, 5, 6};
  constexpr uint32_t rows = 2000;  // runs of 58 bytes, about 116 KB: several buffer steps
  // One row's values, written the same way through either writer.
  const auto put = [&](auto& w, uint32_t i) {
    w.WriteU16(static_cast<uint16_t>(i));
    w.WriteI32(-static_cast<int32_t>(i));
    w.WriteText({});
    w.WriteF64(i + 0.5);
    w.Write(key, sizeof key);
    w.WriteBool(i % 2 == 0);
    w.WriteU8(7);
    w.WriteU32(i);
  };
  const size_t rowSize = BlockSize(2) + BlockSize(4) + BlockSize(0) + BlockSize(8) + BlockSize(sizeof key) +
                         2 * BlockSize(1) + BlockSize(4);
  TMessageWriter single;
  single.Begin();
  for (uint32_t i = 0; i < rows; ++i) put(single, i);
  single.Finish(&engine, 0, nullptr);

  TMessageWriter runs;
  runs.Begin();
  for (uint32_t i = 0; i < rows; ++i) {
    TBlockRun run = runs.AppendBlocks(rowSize);
    put(run, i);
    ASSERT_TRUE(run.Filled()) << i;
  }
  runs.Finish(&engine, 0, nullptr);
  EXPECT_EQ(Bytes(runs), Bytes(single));

  TMessageWriter w;
  w.Begin();
  w.WriteU32(5);
  EXPECT_THROW(w.AppendBlocks(MaxMessageSize), std::length_error);
  EXPECT_THROW(w.AppendBlocks(MaxMessageSize - MessageHeaderSize - 8 + 1), std::length_error);
  w.Finish(&engine, 0, nullptr);
  EXPECT_EQ(w.PayloadLength(), BlockSize(4));
}

TEST_F(RemoteMessageTest, WrongWidthOrLongerThanDestinationIsRefused) {
  TMessageWriter w;
  w.Begin();
  w.WriteU32(5);
  w.WriteText("abcdef");
  w.Finish(&engine, 0, nullptr);
  TMessageReader r(&engine);
  ASSERT_TRUE(r.Load(w.Data(), w.Total()));
  ASSERT_TRUE(r.Decode(nullptr));
  EXPECT_EQ(Raised([&] { r.ReadU16(); }), VARURU_UNCOMPRESS);  // 4 bytes into 2
  EXPECT_EQ(r.ReadU32(), 5u);                                  // the refused read moved nothing
  char small[4] = {};
  EXPECT_EQ(Raised([&] { r.Read(small, sizeof small); }), VARURU_UNCOMPRESS);
  char big[8] = {};
  EXPECT_EQ(r.Read(big, sizeof big), 6u);
}

TEST_F(RemoteMessageTest, CompressionAndEncryption) {
  for (uint8_t level : {uint8_t{0}, uint8_t{6}}) {
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE(testing::Message() << "level " << int{level} << " encrypted " << encrypted);
      TMD5Digest key{};
      MD5String("quintbarrow", key);
      TCryptoContext crypto = engine.InitCrypto(key.data(), key.size());
      TMessageWriter w;
      w.SetCode(810);
      w.Begin();
      std::string text(100000, 'x');
      w.WriteText(text);
      w.WriteU16(99);
      w.Finish(&engine, level, encrypted ? &crypto : nullptr);
      const TMessageHeader h = GetMessageHeader(w.Data());
      // Digest and total always readable; the last 4 bytes never encrypted.
      EXPECT_EQ(std::memcmp(h.Digest.data(), engine.SignatureDigest().data(), 16), 0);
      EXPECT_EQ(h.Total, w.Total());
      EXPECT_EQ(w.Total() % 8, 0u);
      if (level == 0) EXPECT_EQ(w.PayloadLength(), 100000u + 4 + 6);
      else EXPECT_LT(w.PayloadLength(), 10000u);
      if (!encrypted) {
        EXPECT_EQ(h.Level, level);
      }

      TMessageReader r(&engine);
      ASSERT_TRUE(r.Load(w.Data(), w.Total()));
      ASSERT_TRUE(r.Decode(encrypted ? &crypto : nullptr));
      EXPECT_EQ(r.GetCode(), 810);
      EXPECT_EQ(r.ReadText(), text);
      EXPECT_EQ(r.ReadU16(), 99);
      EXPECT_TRUE(r.AtEnd());
    }
  }
}

TEST_F(RemoteMessageTest, EncryptionLeavesLastFourBytesPlain) {
  TMD5Digest key{};
  MD5String("k", key);
  TCryptoContext crypto = engine.InitCrypto(key.data(), key.size());
  TMessageWriter plain, secret;
  for (TMessageWriter* w : {&plain, &secret}) {
    w->SetCode(80);
    w->Begin();
    w->WriteText("secret password");
    w->Finish(&engine, 0, w == &secret ? &crypto : nullptr);
  }
  ASSERT_EQ(plain.Total(), secret.Total());
  const uint32_t t = plain.Total();
  EXPECT_EQ(std::memcmp(plain.Data(), secret.Data(), 20), 0);
  EXPECT_NE(std::memcmp(plain.Data() + 20, secret.Data() + 20, t - 24), 0);
  EXPECT_EQ(std::memcmp(plain.Data() + t - 4, secret.Data() + t - 4, 4), 0);
}

TEST_F(RemoteMessageTest, DigestsAccepted) {
  TMessageWriter w;
  w.Begin();
  w.Finish(&engine, 0, nullptr);
  std::vector<uint8_t> m(w.Data(), w.Data() + w.Total());
  TMessageReader r(&engine);
  EXPECT_TRUE(r.Load(m.data(), m.size()));
  TMD5Digest fallback{};
  MD5String("WCOKGL_RUA", fallback);
  std::memcpy(m.data(), fallback.data(), 16);
  EXPECT_TRUE(r.Load(m.data(), m.size()));
  m[3] ^= 1;
  EXPECT_FALSE(r.Load(m.data(), m.size()));
}

// Replies a hostile or broken server could send: each refused without reading outside the buffer.
TEST_F(RemoteMessageTest, MalformedRepliesAreRefused) {
  TMessageWriter w;
  w.SetCode(0);
  w.Begin();
  w.WriteU32(1);
  w.Finish(&engine, 0, nullptr);
  const std::vector<uint8_t> good(w.Data(), w.Data() + w.Total());
  TMessageReader r(&engine);

  auto withTotal = [&](uint32_t total) {
    std::vector<uint8_t> m = good;
    PutU32(m.data() + 16, total);
    return m;
  };
  EXPECT_FALSE(r.Start(withTotal(26).data()));                 // below the header
  EXPECT_FALSE(r.Start(withTotal(MaxMessageSize + 1).data()));  // over the bound
  EXPECT_FALSE(r.Start(withTotal(0xFFFFFFFFu).data()));
  EXPECT_FALSE(r.Load(good.data(), good.size() - 1));           // truncated
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_FALSE(r.Load(longer.data(), longer.size()));           // more than announced

  // A payload length past what arrived.
  std::vector<uint8_t> m = good;
  PutU32(m.data() + 23, static_cast<uint32_t>(m.size()));
  ASSERT_TRUE(r.Load(m.data(), m.size()));
  EXPECT_FALSE(r.Decode(nullptr));

  // A block length past the payload.
  m = good;
  PutU32(m.data() + 27, 1000);
  ASSERT_TRUE(r.Load(m.data(), m.size()));
  ASSERT_TRUE(r.Decode(nullptr));
  EXPECT_EQ(Raised([&] { r.ReadU32(); }), VARURU_UNCOMPRESS);
  m = good;
  PutU32(m.data() + 27, 0xFFFFFFFFu);
  ASSERT_TRUE(r.Load(m.data(), m.size()));
  ASSERT_TRUE(r.Decode(nullptr));
  EXPECT_EQ(Raised([&] { r.ReadText(); }), VARURU_UNCOMPRESS);

  // Compressed payloads: garbage, and one that inflates past the limit.
  m = good;
  m[20] = 6;
  ASSERT_TRUE(r.Load(m.data(), m.size()));
  EXPECT_FALSE(r.Decode(nullptr));
  const std::vector<uint8_t> zeros(1 << 20, 0);
  std::vector<uint8_t> bomb = CompressBuffer(zeros.data(), zeros.size(), 9);
  TMessageHeader h;
  std::copy(engine.SignatureDigest().begin(), engine.SignatureDigest().end(), h.Digest.begin());
  h.Level = 9;
  h.PayloadLength = static_cast<uint32_t>(bomb.size());
  h.Total = static_cast<uint32_t>((27 + bomb.size() + 7) / 8 * 8);
  std::vector<uint8_t> b(h.Total, 0);
  PutMessageHeader(b.data(), h);
  std::memcpy(b.data() + 27, bomb.data(), bomb.size());
  ASSERT_TRUE(r.Load(b.data(), b.size()));
  EXPECT_FALSE(r.Decode(nullptr, 4096));
  ASSERT_TRUE(r.Load(b.data(), b.size()));
  EXPECT_TRUE(r.Decode(nullptr));
  EXPECT_EQ(r.Total(), 27u + (1u << 20));
}

TEST_F(RemoteMessageTest, ReceivingInPieces) {
  TMessageWriter w;
  w.SetCode(5);
  w.Begin();
  w.WriteText(std::string(70000, 'q'));
  w.Finish(&engine, 0, nullptr);
  TMessageReader r(&engine);
  ASSERT_TRUE(r.Start(w.Data()));
  EXPECT_EQ(r.Expected(), w.Total());
  uint32_t at = MessagePrefixSize;
  while (r.Received() < r.Expected()) {
    const uint32_t n = std::min<uint32_t>(65536, r.Expected() - r.Received());
    std::memcpy(r.Room(n), w.Data() + at, n);
    r.Commit(n);
    at += n;
  }
  ASSERT_TRUE(r.Decode(nullptr));
  EXPECT_EQ(r.ReadText().size(), 70000u);
}

// A reader keeps its buffer from message to message: a short message after a long one reads
// only its own bytes, never what the long one left behind; Swap exchanges whole messages with
// their read positions, and ReadBlock hands a block out in place.
TEST_F(RemoteMessageTest, ReusedBuffersReadOnlyTheMessageInHand) {
  const auto make = [&](uint16_t code, const std::function<void(TMessageWriter&)>& write, uint8_t level = 0) {
    TMessageWriter w;
    w.SetCode(code);
    w.Begin();
    write(w);
    w.Finish(&engine, level, nullptr);
    return std::vector<uint8_t>(w.Data(), w.Data() + w.Total());
  };
  const std::vector<uint8_t> longer = make(1, [](TMessageWriter& w) {
    w.WriteU32(7);
    w.WriteText(std::string(5000, 'L'));
  });
  std::vector<uint8_t> shorter = make(2, [](TMessageWriter& w) { w.WriteU32(9); });
  TMessageReader r(&engine);
  ASSERT_TRUE(r.Load(longer.data(), longer.size()));
  ASSERT_TRUE(r.Decode(nullptr));
  EXPECT_EQ(r.ReadU32(), 7u);
  // The short message claims a block that would reach into the long one's leftovers.
  PutU32(shorter.data() + MessageHeaderSize + 8, 4000);
  ASSERT_TRUE(r.Load(shorter.data(), shorter.size()));
  ASSERT_TRUE(r.Decode(nullptr));
  EXPECT_EQ(r.ReadU32(), 9u);
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(Raised([&] { r.ReadText(); }), VARURU_UNCOMPRESS);
  // A compressed message after the long one: decompressed in place, its own length only.
  const std::vector<uint8_t> packed = make(3, [](TMessageWriter& w) { w.WriteText(std::string(300, 'p')); }, 6);
  ASSERT_TRUE(r.Load(packed.data(), packed.size()));
  ASSERT_TRUE(r.Decode(nullptr));
  EXPECT_EQ(r.Total(), MessageHeaderSize + 304u);
  size_t n = 0;
  const uint8_t* block = r.ReadBlock(n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), n), std::string(300, 'p'));
  EXPECT_EQ(Raised([&] { r.ReadBlock(n); }), VARURU_UNCOMPRESS);

  TMessageReader other(&engine);
  ASSERT_TRUE(other.Load(longer.data(), longer.size()));
  ASSERT_TRUE(other.Decode(nullptr));
  EXPECT_EQ(other.ReadU32(), 7u);  // its position moves with it
  r.Swap(other);
  EXPECT_EQ(r.GetCode(), 1);
  EXPECT_EQ(r.ReadText(), std::string(5000, 'L'));
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(other.GetCode(), 3);
  EXPECT_TRUE(other.AtEnd());
  // The swapped-out buffer serves the next message as any other.
  ASSERT_TRUE(other.Load(shorter.data(), shorter.size()));
  ASSERT_TRUE(other.Decode(nullptr));
  EXPECT_EQ(other.ReadU32(), 9u);
}

TEST_F(RemoteMessageTest, RequestNames) {
  EXPECT_EQ(GetRequestName(0), "REQUEST_CONNECTPARAMS");
  EXPECT_EQ(GetRequestName(451), "REQUEST_TABLESIZE");
  EXPECT_EQ(GetRequestName(1360), "REQUEST_DELETERECORDBLOCK");
  EXPECT_EQ(GetRequestName(991), "REQUEST_GETPROCUSER");
  for (uint16_t none : {1, 465, 9999}) EXPECT_EQ(GetRequestName(none), "") << none;
}

}  // namespace
