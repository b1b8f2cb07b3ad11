// The main port's sessions as the admin port sees and ends them, and scheduled events run
// through a server, on an in-process server whose engine hooks the test holds: information on
// live and dead sessions, a disconnected client coming back with its token, a session removed
// while its thread is inside a handler, and a server stopped while an event runs.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/classlib/DateTime.h"
#include "server/tests/AdminClient.h"
#include "server/tests/ServerFixture.h"

using namespace servertest;
namespace ar = AdminRequest;

namespace {

// A hook the test holds: the thread that enters it waits until the test lets it go.
class TGate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(Mutex);
    ++Entered;
    Changed.notify_all();
    Changed.wait_for(lock, std::chrono::milliseconds(WaitMs), [this] { return Open; });
  }
  bool WaitEntered(int count = 1) {
    std::unique_lock<std::mutex> lock(Mutex);
    return Changed.wait_for(lock, std::chrono::milliseconds(WaitMs), [&] { return Entered >= count; });
  }
  // As the engine's login and scheduled-event hooks.
  void PassLogin(const std::string&, void*) { Pass(); }
  void PassEvent(const std::string&, bool& completed) {
    Pass();
    completed = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(Mutex);
    Open = true;
    Changed.notify_all();
  }

 private:
  std::mutex Mutex;
  std::condition_variable Changed;
  int Entered = 0;
  bool Open = false;
};

struct TSessionInfo {
  bool Found = false;
  uint32_t Id = 0;
  std::string User, Address, LastAddress;
  bool Encrypted = false;
};

class AdminSessionsTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    server->StartAdminServer();
    admin = std::make_unique<TAdminClient>(&clientEngine, server->GetAdminPort());
    admin->Open();
  }
  void TearDown() override {
    gate.Release();
    admin.reset();
    ServerFixture::TearDown();
  }
  TSessionInfo Info(uint32_t number) {
    TSessionInfo info;
    admin->Call(ar::GetSessionInfo, TParams().U32(number), [&](TMessageReader& r) {
      info.Found = r.ReadBool();
      if (!info.Found) return;
      info.Id = r.ReadU32();
      EXPECT_GT(r.ReadF64(), 0.0);  // created
      EXPECT_GT(r.ReadF64(), 0.0);  // last attach or detach
      info.User = r.ReadText();
      info.Address = r.ReadText();
      info.Encrypted = r.ReadBool();
      info.LastAddress = r.ReadText();
    });
    return info;
  }
  bool Done(uint16_t code, uint32_t sessionId) {
    bool done = false;
    admin->Call(code, TParams().U32(sessionId), [&](TMessageReader& r) { done = r.ReadBool(); });
    return done;
  }

  std::unique_ptr<TAdminClient> admin;
  TGate gate;
};

TEST_F(AdminSessionsTest, LiveAndDeadSessions) {
  TRawClient raw = Raw();
  ASSERT_EQ(raw.Connect(), 0);
  ASSERT_EQ(raw.Login("Reader", "secret"), 0);
  EXPECT_EQ(admin->U32(ar::GetSessions), 1u);
  EXPECT_EQ(admin->U32(ar::GetConnectedSessions), 1u);
  TSessionInfo live = Info(1);
  EXPECT_TRUE(live.Found);
  EXPECT_EQ(live.Id, raw.SessionId);
  EXPECT_EQ(live.User, "Reader");
  EXPECT_EQ(live.Address, "127.0.0.1");
  EXPECT_EQ(live.LastAddress, "127.0.0.1");
  EXPECT_FALSE(Info(2).Found);

  // The admin ends its connection: the logged-in session stays, dead.
  EXPECT_TRUE(Done(ar::DisconnectSession, raw.SessionId));
  EXPECT_TRUE(raw.Closed());
  ASSERT_TRUE(WaitUntil([&] { return server->GetConnectedSessionCount() == 0; }));
  TSessionInfo dead = Info(1);
  EXPECT_TRUE(dead.Found);
  EXPECT_EQ(dead.User, "Reader");
  EXPECT_EQ(dead.Address, "");
  EXPECT_EQ(dead.LastAddress, "127.0.0.1");
  EXPECT_FALSE(Done(ar::DisconnectSession, raw.SessionId));  // nothing left to disconnect

  // Its client comes back with its token.
  TRawClient back = Raw();
  EXPECT_EQ(back.Reconnect(raw.SessionId, raw.Token), 0);
  EXPECT_EQ(admin->U32(ar::GetConnectedSessions), 1u);
  back.Socket.Close();
  ASSERT_TRUE(WaitUntil([&] { return server->GetConnectedSessionCount() == 0; }));

  // A dead session goes at once.
  EXPECT_TRUE(Done(ar::RemoveSession, raw.SessionId));
  EXPECT_EQ(server->GetSessionCount(), 0);
  EXPECT_EQ(log.Find("Re-connection accepted").SessionId, raw.SessionId);
}

// A session removed while its connection thread is inside a handler keeps its objects until
// that thread has finished with them, then goes; nothing is freed under the thread.
TEST_F(AdminSessionsTest, RemovedWhileItsThreadRunsAHandler) {
  engine.OnServerLogin = TServerLoginEvent::Of<&TGate::PassLogin>(&gate);
  TRawClient raw = Raw();
  ASSERT_EQ(raw.Connect(), 0);
  std::thread client([&] { raw.Login("Reader", "secret"); });
  ASSERT_TRUE(gate.WaitEntered());
  EXPECT_TRUE(Done(ar::RemoveSession, raw.SessionId));
  // Still listed: its thread is in the login hook.
  EXPECT_EQ(server->GetSessionCount(), 1);
  gate.Release();
  client.join();
  ASSERT_TRUE(WaitUntil([&] { return server->GetSessionCount() == 0; }));
  // A removed session cannot be taken over again.
  TRawClient back = Raw();
  EXPECT_EQ(back.Reconnect(raw.SessionId, raw.Token), VARURU_REMOTECONNECT);
}

// The sweep's interval follows the configuration request, for main and admin sessions; the
// connection time-out below 60 s is raised to 60.
TEST_F(AdminSessionsTest, ConfigurationActsOnTheServer) {
  admin->Call(ar::ModifyConfig,
              TParams().U8(0).U16(5).U16(10).U16(1).U16(1).U16(0).T("").Names({"*"}).Names({}));
  const TConfigSettings settings = server->GetConfiguration().GetConfig();
  EXPECT_EQ(settings.ConnectionTimeout, 60);
  EXPECT_EQ(settings.MaxConnections, 5);
  // With no dead session kept, a dropped login is swept by the re-armed timer (every second).
  TRawClient raw = Raw();
  ASSERT_EQ(raw.Connect(), 0);
  ASSERT_EQ(raw.Login("Reader", "secret"), 0);
  raw.Socket.Close();
  EXPECT_TRUE(WaitUntil([&] { return server->GetSessionCount() == 0; }));
  EXPECT_EQ(log.Find("Dead session removed").SessionId, raw.SessionId);

  // A dead admin session goes by the same rule.
  TRawClient lost(&clientEngine, server->GetAdminPort());
  lost.Encrypted = true;
  ASSERT_EQ(lost.Connect(), 0);
  ASSERT_EQ(lost.Login(DefaultAdminName, DefaultAdminPassword), 0);
  EXPECT_EQ(server->GetAdminSessionCount(), 2);
  lost.Socket.Close();
  EXPECT_TRUE(WaitUntil([&] { return server->GetAdminSessionCount() == 1; }));
  EXPECT_EQ(log.Find("Dead admin session removed").SessionId, lost.SessionId);
}

// Scheduled events through the server: added on the admin port, checked on a clock the test
// gives, run by the engine's handler; stopping the server waits for a run under way.
TEST_F(AdminSessionsTest, StoppingTheServerWaitsForARunningEvent) {
  engine.OnServerScheduledEvent = TServerScheduledEventEvent::Of<&TGate::PassEvent>(&gate);
  const TDateTime monday = EncodeDate(2026, 12, 14) + EncodeTime(10, 0, 0, 0);
  TConfigEventSchedule once;  // once, 08:00 to 18:00 on any day of 2026
  once.StartDate = EncodeDate(2026, 1, 1);
  once.EndDate = EncodeDate(2027, 1, 1);
  once.StartTime = EncodeTime(8, 0, 0, 0);
  once.EndTime = EncodeTime(18, 0, 0, 0);
  admin->Call(ar::AddEvent, EventParams("Copy", once));
  EXPECT_EQ(server->GetScheduledEvents().CheckScheduledEvents(monday - EncodeTime(3, 0, 0, 0)), 0);  // before its time
  EXPECT_EQ(server->GetScheduledEvents().CheckScheduledEvents(monday), 1);
  ASSERT_TRUE(gate.WaitEntered());
  EXPECT_EQ(server->GetScheduledEvents().CheckScheduledEvents(monday), 0);  // running
  admin.reset();
  std::thread releaser([this] { gate.Release(); });
  engine.StopEngine();  // frees the server once the run has ended
  releaser.join();
  EXPECT_EQ(log.Find("Scheduled event Copy completed").EventType, etScheduledEvent);
  EXPECT_EQ(log.Find("Scheduled event Copy started").EventType, etScheduledEvent);
}

}  // namespace
