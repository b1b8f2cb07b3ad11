#include <memory>

#include <gtest/gtest.h>

#include "engine/core/ByteOrder.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/tests/RemoteTestPeer.h"
#include "engine/tables/tests/TablesTestSupport.h"

namespace {

using remotetest::TPeerRequest;
using remotetest::U32;
using remotetest::TTestPeer;
using tablestest::Raised;


struct CursorEvents {
  std::vector<std::string> Seen;
  void Log(TDataCursor*, const std::string& line) { Seen.push_back("log " + line); }
  void Stepped(TDataCursor*, const std::string& step, uint16_t percent) {
    Seen.push_back("step " + step + " " + std::to_string(percent));
  }
  void Progress(TDataCursor*, uint16_t percent) { Seen.push_back("percent " + std::to_string(percent)); }
  void Lost(TDataCursor*, uint8_t cause, const std::string& context, bool& proceed, bool& stopAsking) {
    Seen.push_back("lost " + std::to_string(cause) + " " + context + " " + std::to_string(proceed) +
                   std::to_string(stopAsking));
    proceed = true;
    stopAsking = true;
  }
};

class RemoteCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tablestest::StartQuickEngine(engine);
    peer.Configure(session);
    peer.SetScript([this](TTestPeer& p, const TPeerRequest& r) { Serve(p, r); });
    session.Connect();
    session.Login();
    db = session.OpenDataDirectory("Daily", "");
  }

  // The server's side: handles for the database and the cursor, then callbacks of every kind a
  // cursor serves before the reply of request 9999 (a stand-in for a cursor operation).
  void Serve(TTestPeer& p, const TPeerRequest& r) {
    switch (r.Code) {
      case REQUEST_OPENDATADIR:
        p.ReplyOpenDatabase(0x0D);
        break;
      case REQUEST_CREATECURSOR:
        p.Reply(0, [](TMessageWriter& w) { w.WriteU32(0xC0C0); });
        break;
      case 9999:
        p.Reply(VARURU_REMOTECALLBACK, [](TMessageWriter& w) {
          w.WriteU16(cbPercent);
          w.WriteU16(30);
        });
        p.Reply(VARURU_REMOTECALLBACK, [](TMessageWriter& w) {
          w.WriteU16(cbProgress);
          w.WriteText("Indexing");
          w.WriteU16(60);
        });
        p.Reply(VARURU_REMOTECALLBACK, [](TMessageWriter& w) {
          w.WriteU16(cbLog);
          w.WriteText("Done");
        });
        p.Reply(VARURU_REMOTECALLBACK, [](TMessageWriter& w) {
          w.WriteU16(cbFilter);  // the cursor has no callback filter: answered 0
          w.WriteText(std::string(8, 'r'));
          w.WriteU32(3);
        });
        break;
      case REQUEST_CALLBACKRESPONSE:
        answers.push_back(r.Blocks);
        if (answers.size() == 1) {
          p.Reply(VARURU_REMOTECALLBACK, [](TMessageWriter& w) {
            w.WriteU16(cbDataLost);
            w.WriteU8(2);
            w.WriteText("table A");
            w.WriteBool(false);
            w.WriteBool(false);
          });
        } else {
          p.Reply(0, [](TMessageWriter& w) { w.WriteU32(42); });
        }
        break;
      default:
        p.DefaultReply(r);
    }
  }

  TDataEngine engine;
  TTestPeer peer{&engine};
  TDataSession session{&engine};
  TDataDirectory* db = nullptr;
  std::vector<std::vector<std::string>> answers;  // blocks of each 780 (peer thread, then read)
};

TEST_F(RemoteCursorTest, CreateAndFreeCarryTheHandles) {
  {
    TDataCursor cursor(db);
    EXPECT_EQ(cursor.GetRemoteHandle(), 0xC0C0u);
    ASSERT_TRUE(peer.WaitForRequests(4));
    const std::vector<TPeerRequest> got = peer.Requests();
    EXPECT_EQ(got[3].Code, REQUEST_CREATECURSOR);
    EXPECT_EQ(got[3].Blocks, (std::vector<std::string>{U32(0x0D)}));
  }
  ASSERT_TRUE(peer.WaitForRequests(5));
  const TPeerRequest freed = peer.Requests()[4];
  EXPECT_EQ(freed.Code, REQUEST_FREECURSOR);
  EXPECT_EQ(freed.Blocks, (std::vector<std::string>{U32(0xC0C0)}));
  // A statement's cursor has no server life of its own.
  { TDataCursor statementCursor(db, true); }
  EXPECT_EQ(peer.Requests().size(), 5u);
}

TEST_F(RemoteCursorTest, RequestRoutineServesTheCursorCallbacks) {
  TDataCursor cursor(db);
  CursorEvents ev;
  cursor.SetLogEvent(TCursorLogEvent::Of<&CursorEvents::Log>(&ev));
  cursor.SetSteppedProgressEvent(TCursorSteppedProgressEvent::Of<&CursorEvents::Stepped>(&ev));
  cursor.SetProgressEvent(TCursorProgressEvent::Of<&CursorEvents::Progress>(&ev));
  cursor.SetDataLostEvent(TCursorDataLostEvent::Of<&CursorEvents::Lost>(&ev));
  uint32_t result = 0;
  cursor.RemoteRequest(
      9999, [](TMessageWriter& w) { w.WriteText("arg"); }, [&](TMessageReader& r) { result = r.ReadU32(); });
  EXPECT_EQ(result, 42u);
  EXPECT_EQ(ev.Seen, (std::vector<std::string>{"percent 30", "step Indexing 60", "log Done", "lost 2 table A 00"}));
  const std::vector<TPeerRequest> got = peer.Requests();
  const TPeerRequest& sent = got[4];
  EXPECT_EQ(sent.Code, 9999);
  EXPECT_EQ(sent.Blocks, (std::vector<std::string>{U32(0xC0C0), "arg"}));
  EXPECT_EQ(answers, (std::vector<std::vector<std::string>>{{std::string(1, '\0')},
                                                           {std::string(1, '\1'), std::string(1, '\1')}}));
}

TEST_F(RemoteCursorTest, ReplyBlocksOfTheWrongWidthAre15002) {
  TDataCursor cursor(db);
  peer.SetScript([](TTestPeer& p, const TPeerRequest& r) {
    if (r.Code == 9998) p.Reply(0, [](TMessageWriter& w) { w.WriteU16(1); });
    else p.DefaultReply(r);
  });
  uint8_t four[4];
  EXPECT_EQ(Raised([&] { cursor.RemoteRequest(9998, {}, [&](TMessageReader&) { cursor.ReadReply(four, 4); }); }),
            VARURU_UNCOMPRESS);
}

}  // namespace
