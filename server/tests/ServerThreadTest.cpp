// The message layer of a connection over memory: what it accepts, what it refuses before it
// reads or allocates, how replies look, and callbacks in the middle of a request.
#include "server/ServerThread.h"

#include <cstring>

#include <gtest/gtest.h>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/Md5.h"
#include "server/tests/ServerTestSupport.h"

using namespace servertest;

namespace {

constexpr uint16_t EchoCode = 5000;      // replies with the u32 it reads
constexpr uint16_t TwoBlocksCode = 5001; // reads two u32 blocks
constexpr uint16_t RaiseCode = 5002;     // raises 10229 with texts
constexpr uint16_t CallbackCode = 5003;  // asks the client a question (kind 7) and replies the answer
constexpr uint16_t PlainCode = 5004;     // raises a non-engine exception

class TTestThread final : public TBaseThread {
 public:
  explicit TTestThread(TDataEngine* engine) : TBaseThread(engine, nullptr) { SetTimeoutMs(WaitMs); }
  void DispatchRequest(uint16_t code) override {
    switch (code) {
      case EchoCode: {
        const uint32_t v = Request().ReadU32();
        BeginReply();
        Reply().WriteU32(v);
        FinishReply();
        return;
      }
      case TwoBlocksCode:
        Request().ReadU32();
        Request().ReadU32();
        BeginReply();
        FinishReply();
        return;
      case RaiseCode:
        RaiseError(GetEngine(), 10229, "one", "two", "three", "/data/folder/table.dat", "five");
      case PlainCode:
        throw std::runtime_error("plain failure");
      case CallbackCode: {
        BeginReply();
        Reply().WriteU32(77);  // the handler's reply in progress must survive the callback
        bool abort = false;
        const bool answered = SendCallback(
            cbProcedureProgress,
            [](TMessageWriter& w) {
              w.WriteText("status");
              w.WriteU16(50);
              w.WriteBool(false);
            },
            true, [&](TMessageReader& r) { abort = r.ReadBool(); });
        Reply().WriteBool(answered && abort);
        FinishReply();
        return;
      }
      default:
        TBaseThread::DispatchRequest(code);
    }
  }
};

class ServerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { engine.StartEngine(); }

  TMessageWriter Echo(uint32_t v, uint8_t level = 0) {
    return MakeRequest(&engine, EchoCode, [&](TMessageWriter& w) { w.WriteU32(v); }, level);
  }

  TDataEngine engine;
  TTestThread thread{&engine};
  TMessageReader reply{&engine};
};

}  // namespace

TEST_F(ServerThreadTest, RepliesAreFramedAndPaddedWithZeros) {
  TMemoryConnection c(thread);
  c.Send(Echo(0x01020304));
  ASSERT_TRUE(c.Receive(reply));
  EXPECT_EQ(reply.GetCode(), 0);
  EXPECT_EQ(reply.ReadU32(), 0x01020304u);
  // 27 + 8 payload bytes, rounded up to 40; the padding is zero.
  ASSERT_EQ(c.LastRaw.size(), 40u);
  for (size_t i = 35; i < 40; ++i) EXPECT_EQ(c.LastRaw[i], 0) << i;
  TMD5Digest digest = engine.SignatureDigest();
  EXPECT_EQ(std::memcmp(c.LastRaw.data(), digest.data(), 16), 0);

  // A compressed request gets a compressed reply at its level.
  c.Send(Echo(7, 6));
  ASSERT_TRUE(c.Receive(reply));
  EXPECT_EQ(reply.GetHeader().Level, 6);
  EXPECT_EQ(reply.ReadU32(), 7u);

  // An unknown code: 11308 and eight empty texts; the empty-payload-free reply of a ping: none.
  c.Send(MakeRequest(&engine, REQUEST_PING));
  c.Send(MakeRequest(&engine, 770));
  ASSERT_TRUE(c.Receive(reply));
  EXPECT_EQ(reply.GetCode(), VARURU_REMOTEINVREQUEST);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(reply.ReadText(), "");
  EXPECT_TRUE(reply.AtEnd());
}

TEST_F(ServerThreadTest, RequestsAreServedHoweverTheirBytesArePieced) {
  const auto bytesOf = [](const TMessageWriter& m) { return std::vector<uint8_t>(m.Data(), m.Data() + m.Total()); };
  // A request far larger than one receive goes straight to its place.
  const TMessageWriter large = MakeRequest(&engine, EchoCode, [](TMessageWriter& w) {
    w.WriteU32(4);
    w.Write(std::vector<uint8_t>(200000, 0x5A).data(), 200000);
  });
  std::vector<uint8_t> joined;
  for (const TMessageWriter& m : {Echo(1), Echo(2), large, Echo(5)}) {
    const std::vector<uint8_t> b = bytesOf(m);
    joined.insert(joined.end(), b.begin(), b.end());
  }
  TMemoryConnection c(thread);
  // Several requests in one piece, then one request byte by byte: each served once, in order.
  c.Send(joined);
  for (uint32_t v : {1u, 2u, 4u, 5u}) {
    ASSERT_TRUE(c.Receive(reply)) << v;
    EXPECT_EQ(reply.ReadU32(), v);
  }
  for (uint8_t b : bytesOf(Echo(6))) c.Send(std::vector<uint8_t>{b});
  ASSERT_TRUE(c.Receive(reply));
  EXPECT_EQ(reply.ReadU32(), 6u);

  // A connection closed on a bad digest with a whole request read behind it: that request is
  // not served, on this connection nor on the thread's next one.
  std::vector<uint8_t> refused(MessagePrefixSize, 0);
  const std::vector<uint8_t> behind = bytesOf(Echo(7));
  refused.insert(refused.end(), behind.begin(), behind.end());
  c.Send(refused);
  EXPECT_TRUE(c.WaitClosed());
  c.Finish();
  EXPECT_EQ(c.Unread(), 0u);
  TMemoryConnection next(thread);
  next.Send(Echo(8));
  ASSERT_TRUE(next.Receive(reply));
  EXPECT_EQ(reply.ReadU32(), 8u);
}

TEST_F(ServerThreadTest, DefaultSignatureIsAccepted) {
  TMemoryConnection c(thread);
  TMessageWriter request = Echo(9);
  std::vector<uint8_t> bytes(request.Data(), request.Data() + request.Total());
  TMD5Digest other{};
  MD5String("WCOKGL_RUA", other);
  std::memcpy(bytes.data(), other.data(), 16);
  c.Send(bytes);
  ASSERT_TRUE(c.Receive(reply));
  EXPECT_EQ(reply.ReadU32(), 9u);
  // The reply carries the engine's own digest.
  EXPECT_EQ(std::memcmp(c.LastRaw.data(), engine.SignatureDigest().data(), 16), 0);
}

TEST_F(ServerThreadTest, ErrorsBecomeErrorReplies) {
  TMemoryConnection c(thread);
  // A block read past the end: 15002, and the connection goes on.
  c.Send(MakeRequest(&engine, TwoBlocksCode, [](TMessageWriter& w) { w.WriteU32(1); }));
  ASSERT_TRUE(c.Receive(reply));
  EXPECT_EQ(reply.GetCode(), VARURU_UNCOMPRESS);
  // A block wider than its destination: 15002.
  c.Send(MakeRequest(&engine, EchoCode, [](TMessageWriter& w) { w.WriteI64(1); }));
  ASSERT_TRUE(c.Receive(reply));
  EXPECT_EQ(reply.GetCode(), VARURU_UNCOMPRESS);
  // An engine error: its code and its texts 2 to 9, the fourth reduced to the file name.
  c.Send(MakeRequest(&engine, RaiseCode));
  ASSERT_TRUE(c.Receive(reply));
  EXPECT_EQ(reply.GetCode(), 10229);
  EXPECT_EQ(reply.ReadText(), "two");
  EXPECT_EQ(reply.ReadText(), "three");
  EXPECT_EQ(reply.ReadText(), "table.dat");
  EXPECT_EQ(reply.ReadText(), "five");
  // Any other exception: 11279 with its message sixth.
  c.Send(MakeRequest(&engine, PlainCode));
  ASSERT_TRUE(c.Receive(reply));
  EXPECT_EQ(reply.GetCode(), VARURU_REMOTEUNKNOWN);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(reply.ReadText(), "");
  EXPECT_EQ(reply.ReadText(), "plain failure");
  c.Send(Echo(3));
  ASSERT_TRUE(c.Receive(reply));
  EXPECT_EQ(reply.ReadU32(), 3u);
}

// Each malformed message closes the connection without a reply, before anything is allocated
// for it; nothing is read outside what arrived.
TEST_F(ServerThreadTest, MalformedMessagesCloseTheConnection) {
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
  };
  const TCase cases[] = {
      {"unknown digest", [](std::vector<uint8_t>& m) { m[0] ^= 0xFF; }},
      {"total below 27", [](std::vector<uint8_t>& m) { PutU32(m.data() + 16, 26); }},
      {"total above the bound", [](std::vector<uint8_t>& m) { PutU32(m.data() + 16, MaxMessageSize + 1); }},
      {"total 4 GiB", [](std::vector<uint8_t>& m) { PutU32(m.data() + 16, 0xFFFFFFFFu); }},
      {"payload past the message", [](std::vector<uint8_t>& m) { PutU32(m.data() + 23, 1000); }},
      {"message cut short", [](std::vector<uint8_t>& m) { m.resize(m.size() - 3); }},
      {"corrupt compressed payload", [](std::vector<uint8_t>& m) { m[20] = 6; }},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TTestThread local(&engine);
    TMemoryConnection c(local);
    TMessageWriter request = Echo(5);
    std::vector<uint8_t> bytes(request.Data(), request.Data() + request.Total());
    t.Damage(bytes);
    c.Send(bytes);
    c.Stream->EndInput();  // a cut message ends with the stream instead of waiting
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_EQ(c.Unread(), 0u);
  }
}

TEST_F(ServerThreadTest, DecompressionBombClosesTheConnection) {
  TTestThread local(&engine);
  local.SetDecompressLimit(1 << 20);
  TMemoryConnection c(local);
  // A payload that inflates past the bound.
  std::vector<uint8_t> payload((2 << 20), 0);
  std::vector<uint8_t> packed = engine.CompressBuffer(payload.data(), payload.size(), 9);
  std::vector<uint8_t> bytes(27 + packed.size() + 8, 0);
  std::memcpy(bytes.data(), engine.SignatureDigest().data(), 16);
  const uint32_t total = static_cast<uint32_t>((27 + packed.size() + 7) / 8 * 8);
  bytes.resize(total);
  PutU32(bytes.data() + 16, total);
  bytes[20] = 9;
  PutU16(bytes.data() + 21, EchoCode);
  PutU32(bytes.data() + 23, static_cast<uint32_t>(packed.size()));
  std::memcpy(bytes.data() + 27, packed.data(), packed.size());
  c.Send(bytes);
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(c.Unread(), 0u);
}

TEST_F(ServerThreadTest, HalfSentMessageTimesOut) {
  TTestThread local(&engine);
  local.SetTimeoutMs(100);
  TMemoryConnection c(local);
  TMessageWriter request = Echo(5);
  c.Send(std::vector<uint8_t>(request.Data(), request.Data() + 10));
  // The input stays open: only the time-out can end the connection.
  EXPECT_TRUE(c.WaitClosed());
}

TEST_F(ServerThreadTest, SilentConnectionTimesOut) {
  TTestThread local(&engine);
  local.SetTimeoutMs(100);
  TMemoryConnection c(local);
  EXPECT_TRUE(c.WaitClosed());
}

TEST_F(ServerThreadTest, CallbackServesPingAndKeepsTheReply) {
  TMemoryConnection c(thread);
  c.Send(MakeRequest(&engine, CallbackCode));
  ASSERT_TRUE(c.Receive(reply));
  ASSERT_EQ(reply.GetCode(), VARURU_REMOTECALLBACK);
  EXPECT_EQ(reply.ReadU16(), cbProcedureProgress);
  EXPECT_EQ(reply.ReadText(), "status");
  EXPECT_EQ(reply.ReadU16(), 50);
  // Before answering, the client sends a request that must not run during an operation (it
  // gets 11308) and a ping (no reply).
  c.Send(MakeRequest(&engine, REQUEST_PING));
  c.Send(Echo(1));
  ASSERT_TRUE(c.Receive(reply));
  EXPECT_EQ(reply.GetCode(), VARURU_REMOTEINVREQUEST);
  c.Send(MakeRequest(&engine, REQUEST_CALLBACKRESPONSE, [](TMessageWriter& w) { w.WriteBool(true); }));
  ASSERT_TRUE(c.Receive(reply));
  EXPECT_EQ(reply.GetCode(), 0);
  EXPECT_EQ(reply.ReadU32(), 77u);
  EXPECT_TRUE(reply.ReadBool());
}

TEST_F(ServerThreadTest, CallbackWithoutAnswerKeepsTheDefault) {
  TMemoryConnection c(thread);
  c.Send(MakeRequest(&engine, CallbackCode));
  ASSERT_TRUE(c.Receive(reply));
  ASSERT_EQ(reply.GetCode(), VARURU_REMOTECALLBACK);
  c.Stream->EndInput();
  EXPECT_TRUE(c.WaitClosed());
}
