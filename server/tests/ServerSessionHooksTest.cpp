// The host program's session events as a client's life runs them: connect (its user data kept
// for every later one), login, disconnect when a logged-in client's connection breaks,
// reconnect, and logout when the session ends, by logout, by a connection that never logged
// in, or by the sweep.
#include <mutex>

#include <gtest/gtest.h>

#include "server/tests/ServerFixture.h"

using namespace servertest;

namespace {

// Records the host program's session events as lines of text and checks their order against real
// client connections. The fixture binds the recorder's methods to the engine's events, the tests
// drive raw clients through connect, login, loss, reconnect and logout, and SeenAre compares the
// whole record. Connect hands out a numbered string as user data, and every later line names the
// string it was given, so a lost or swapped pointer shows in the text. The record is never cleared
// within a test, so each expected list starts at the first connect.
struct THookRecorder {
  std::mutex Mutex;
  std::vector<std::string> Calls;
  int Made = 0;
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> guard(Mutex);
    Calls.push_back(call);
  }
  // Returns a copy taken under the lock, so the caller can compare it while further events are
  // being added.
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> guard(Mutex);
    return Calls;
  }
  static std::string Data(void* data) { return data == nullptr ? "none" : *static_cast<std::string*>(data); }
  // Owns the user data. Each string has its own allocation, so the raw pointers given out stay
  // valid when the vector grows.
  std::vector<std::unique_ptr<std::string>> Datas;
  void Connect(bool encrypted, const std::string& address, void*& userData) {
    std::lock_guard<std::mutex> guard(Mutex);
    Datas.push_back(std::make_unique<std::string>("client" + std::to_string(++Made)));
    userData = Datas.back().get();
    Calls.push_back("connect " + std::to_string(encrypted) + " " + address + " " + Data(userData));
  }
  void Reconnect(bool encrypted, const std::string& address, void* userData) {
    Add("reconnect " + std::to_string(encrypted) + " " + address + " " + Data(userData));
  }
  void Login(const std::string& user, void* userData) { Add("login " + user + " " + Data(userData)); }
  void Logout(void*& userData) { Add("logout " + Data(userData)); }
  void Disconnect(void* userData, const std::string& lastAddress) {
    Add("disconnect " + Data(userData) + " " + lastAddress);
  }
};

class ServerSessionHooksTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    engine.OnServerConnect = TServerConnectEvent::Of<&THookRecorder::Connect>(&hooks);
    engine.OnServerReconnect = TServerReconnectEvent::Of<&THookRecorder::Reconnect>(&hooks);
    engine.OnServerLogin = TServerLoginEvent::Of<&THookRecorder::Login>(&hooks);
    engine.OnServerLogout = TServerLogoutEvent::Of<&THookRecorder::Logout>(&hooks);
    engine.OnServerDisconnect = TServerDisconnectEvent::Of<&THookRecorder::Disconnect>(&hooks);
  }
  // Waits until the recorder holds exactly these calls.
  ::testing::AssertionResult SeenAre(const std::vector<std::string>& expected) {
    // Stops waiting at the expected count or beyond, then compares everything, so a surplus call
    // already recorded fails at once.
    if (WaitUntil([&] { return hooks.Seen().size() >= expected.size(); }) && hooks.Seen() == expected)
      return ::testing::AssertionSuccess();
    auto result = ::testing::AssertionFailure();
    for (const std::string& call : hooks.Seen()) result << call << "; ";
    return result;
  }
  THookRecorder hooks;
};

TEST_F(ServerSessionHooksTest, EachStepOfAClientsLifeRunsItsEvent) {
  TRawClient first = Raw();
  ASSERT_EQ(first.Connect(), 0);
  ASSERT_EQ(first.Login("Reader", "secret"), 0);
  first.Socket.Close();
  EXPECT_TRUE(SeenAre({"connect 0 127.0.0.1 client1", "login Reader client1", "disconnect client1 127.0.0.1"}));
  // The session must have lost its connection but still exist, or there would be nothing to
  // reconnect to.
  ASSERT_TRUE(WaitUntil([&] { return server->GetConnectedSessionCount() == 0; }));
  EXPECT_EQ(server->GetSessionCount(), 1);

  TRawClient again = Raw();
  ASSERT_EQ(again.Reconnect(first.SessionId, first.Token), 0);
  ASSERT_TRUE(again.Send(REQUEST_LOGOUT));
  EXPECT_TRUE(again.Closed());
  // The reconnect line carries client1 again and no second connect appears: the session kept its
  // user data.
  EXPECT_TRUE(SeenAre({"connect 0 127.0.0.1 client1", "login Reader client1", "disconnect client1 127.0.0.1",
                       "reconnect 0 127.0.0.1 client1", "logout client1"}));
  ASSERT_TRUE(WaitUntil([&] { return server->GetSessionCount() == 0; }));
}

TEST_F(ServerSessionHooksTest, SessionsThatEndWithoutLogoutRunTheLogoutEvent) {
  // A connection that never logged in: its session goes with it.
  TRawClient waiting = Raw();
  ASSERT_EQ(waiting.Connect(), 0);
  waiting.Socket.Close();
  // Without a login there is no disconnect line, only logout.
  EXPECT_TRUE(SeenAre({"connect 0 127.0.0.1 client1", "logout client1"}));
  ASSERT_TRUE(WaitUntil([&] { return server->GetSessionCount() == 0; }));

  // A dead session the sweep removes.
  TRawClient dead = Raw();
  ASSERT_EQ(dead.Connect(), 0);
  ASSERT_EQ(dead.Login("Reader", "secret"), 0);
  dead.Socket.Close();
  // The sweep below must find this session already without a connection.
  ASSERT_TRUE(WaitUntil([&] { return server->GetConnectedSessionCount() == 0; }));
  TConfigSettings s = server->GetConfiguration().GetConfig();
  // With zero dead sessions allowed, the single one left is over the limit.
  s.MaxDeadSessions = 0;
  server->GetConfiguration().ModifyConfig(s);
  server->SweepDeadSessions();
  EXPECT_EQ(server->GetSessionCount(), 0);
  EXPECT_TRUE(SeenAre({"connect 0 127.0.0.1 client1", "logout client1", "connect 0 127.0.0.1 client2",
                       "login Reader client2", "disconnect client2 127.0.0.1", "logout client2"}));
}

}  // namespace
