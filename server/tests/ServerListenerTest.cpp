// The main port's listener under connections that send nothing and under a system that gives no
// thread: connections not yet admitted by a connect are bounded (past the bound the one waiting
// longest is closed as another comes, and its close is logged), so a well-behaved client is
// served, or refused with 11282 at the connection limit, however many of them are open; a
// connection for which no thread can be made is refused and the listener goes on.
#include "server/ServerListener.h"

#include <atomic>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "server/ServerRequests.h"
#include "server/tests/ServerFixture.h"

using namespace servertest;

namespace {

class ServerListenerTest : public ServerFixture {
 protected:
  void SetMaxConnections(uint16_t limit) {
    TConfigSettings s = server->GetConfiguration().GetConfig();
    s.MaxConnections = limit;
    server->GetConfiguration().ModifyConfig(s);
  }
  // count connections to the port that send nothing.
  static std::vector<std::unique_ptr<os::Socket>> Silent(int count, uint16_t port) {
    std::vector<std::unique_ptr<os::Socket>> sockets;
    for (int i = 0; i < count; ++i) {
      sockets.push_back(std::make_unique<os::Socket>());
      EXPECT_TRUE(sockets.back()->Connect("127.0.0.1", std::to_string(port), WaitMs)) << i;
    }
    return sockets;
  }
  // How many log records have that message.
  size_t Logged(const std::string& message) {
    std::lock_guard<std::mutex> guard(log.Mutex);
    size_t count = 0;
    for (const TLogRecord& r : log.Records) count += r.Message == message ? 1 : 0;
    return count;
  }
  static constexpr const char* MadeRoom = TBaseThread::MadeRoomMessage;
};

}  // namespace

// With 2 connections allowed, at most 2 + 1 + 8 connections may wait for their connect to be
// admitted: of 100 that send nothing, the server closes all but those as the others come (and
// says so), and a client that connects and logs in is served all the same. With the limit
// taken by logged-in clients, a newcomer among 100 more silent ones gets its 11282.
TEST_F(ServerListenerTest, ConnectionsThatSendNothingCannotKeepClientsOut) {
  SetMaxConnections(2);
  constexpr int Bound = 2 + 1 + 8;
  auto silent = Silent(100, server->GetMainPort());
  TRawClient first = Raw();
  EXPECT_EQ(first.Connect(), 0);
  EXPECT_EQ(first.Login(DefaultAdminName, DefaultAdminPassword), 0);
  // Each closed one logs why as its thread ends (the one the client's connection made room for
  // too: 101 came, at most Bound of them waiting).
  EXPECT_TRUE(WaitUntil([&] { return Logged(MadeRoom) >= 101 - Bound; })) << Logged(MadeRoom);

  TRawClient second = Raw(), third = Raw();
  for (TRawClient* c : {&second, &third}) {
    EXPECT_EQ(c->Connect(), 0);
    EXPECT_EQ(c->Login(DefaultAdminName, DefaultAdminPassword), 0);
  }
  auto more = Silent(100, server->GetMainPort());
  TRawClient newcomer = Raw();
  EXPECT_EQ(newcomer.Connect(), VARURU_REMOTEMAXCONNECT);
  EXPECT_TRUE(newcomer.Closed());
  EXPECT_EQ(log.Find("Connection rejected, max connections reached").EventType, etConnectionRejected);
  EXPECT_EQ(server->GetConnectedSessionCount(), 3);
}

// A connection for which no thread can be made (the system has none left) is refused, closed
// and logged; the listener goes on accepting, and the next connection, with a thread again, is
// served.
TEST_F(ServerListenerTest, AConnectionWithoutAThreadIsRefused) {
  std::atomic<bool> noThreads{true};
  std::vector<std::string> refusals;
  std::mutex refusalsLock;
  TServerListener listener([this] { return std::unique_ptr<TBaseThread>(std::make_unique<TServerThread>(server)); },
                           {},
                           [&](const std::string& message) {
                             std::lock_guard<std::mutex> guard(refusalsLock);
                             refusals.push_back(message);
                           });
  listener.SetThreadStarter([&](std::function<void()> body) {
    if (noThreads) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });
  ASSERT_TRUE(listener.Start("127.0.0.1", 0, 2));
  for (int i = 0; i < 3; ++i) {
    TRawClient refused(&clientEngine, listener.GetPort());
    ASSERT_TRUE(refused.Connected);
    EXPECT_EQ(refused.Connect(), -1) << "no reply: the connection was closed";
  }
  // Told as each refusal is done (the close goes first).
  const auto told = [&] {
    std::lock_guard<std::mutex> guard(refusalsLock);
    return refusals.size();
  };
  ASSERT_TRUE(WaitUntil([&] { return told() == 3; })) << told();
  EXPECT_EQ(refusals.front(), "Connection rejected, no thread for it [Resource temporarily unavailable]");
  noThreads = false;
  TRawClient served(&clientEngine, listener.GetPort());
  EXPECT_EQ(served.Connect(), 0);
  EXPECT_EQ(served.Login(DefaultAdminName, DefaultAdminPassword), 0);
  listener.Stop();
}
