// The server command under clients that do not play by the rules, all on 127.0.0.1: large
// messages and inflation bombs before login, connections that never log in, connects that race
// for the last slots, and texts with line ends that would forge log lines. A well-behaved
// client must be served throughout and the server must keep no memory for what it refused.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/core/ByteOrder.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "platform/os/tests/TestSupport.h"
#include "server/tests/CommandFixture.h"
#include "server/tests/ServerFixture.h"

using namespace servertest;
namespace ar = AdminRequest;

namespace {

constexpr long SlackKiB = 8 * 1024;  // what the server may grow by, all told
constexpr long BurstSlackKiB = 4 * 1024;  // what a burst of connections may leave, all told

// GCC says the address sanitizer is on with a macro, clang through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARURU_TEST_ASAN 1
#endif
#endif
#ifndef VARURU_TEST_ASAN
#define VARURU_TEST_ASAN 0
#endif

// The bytes of a request whose total claims size bytes (the body, zeros, follows).
std::vector<uint8_t> LargeRequestPrefix(TDataEngine& engine, uint32_t size) {
  std::vector<uint8_t> prefix(27, 0);
  std::memcpy(prefix.data(), engine.SignatureDigest().data(), 16);
  PutU32(prefix.data() + 16, size);
  PutU16(prefix.data() + 21, REQUEST_CONNECTPARAMS);
  PutU32(prefix.data() + 23, size - 27);
  return prefix;
}

// A connect request whose one block of zeros is deflated: a few hundred KiB that inflate to
// size bytes.
std::vector<uint8_t> InflationBomb(TDataEngine& engine, uint32_t size) {
  std::vector<uint8_t> payload(size, 0);
  PutU32(payload.data(), size - 4);
  const std::vector<uint8_t> packed = engine.CompressBuffer(payload.data(), payload.size(), 9);
  const uint32_t total = static_cast<uint32_t>((27 + packed.size() + 7) / 8 * 8);
  std::vector<uint8_t> bytes(total, 0);
  std::memcpy(bytes.data(), engine.SignatureDigest().data(), 16);
  PutU32(bytes.data() + 16, total);
  bytes[20] = 9;
  PutU16(bytes.data() + 21, REQUEST_CONNECTPARAMS);
  PutU32(bytes.data() + 23, static_cast<uint32_t>(packed.size()));
  std::memcpy(bytes.data() + 27, packed.data(), packed.size());
  return bytes;
}

class ServerHostileClientTest : public CommandFixture {
 protected:
  // A main-port session logs in and out; false with the refusal's text when it could not.
  ::testing::AssertionResult LogsIn() {
    try {
      auto session = MainSession(DefaultAdminName, DefaultAdminPassword);
      session->Connect();
      session->Login();
      session->Logout();
      return ::testing::AssertionSuccess();
    } catch (const std::exception& e) {
      return ::testing::AssertionFailure() << e.what();
    }
  }
  // Waits at most 30 s for the server's resident memory to fall to bound KiB; the last size.
  long WaitResidentBelow(long bound) {
    long size = 0;
    ServerFixture::WaitUntil([&] { return (size = ResidentKiB()) <= bound; });
    return size;
  }
  // The number of the server's memory mappings (a thread's stack is one, until the thread is
  // joined); 0 when unknown.
  long MappingCount() const {
    std::ifstream maps("/proc/" + std::to_string(command->Pid) + "/maps");
    long count = 0;
    for (std::string line; std::getline(maps, line);) ++count;
    return count;
  }
  // Fills the server's thread cache with threads that served a login, so that their own memory
  // is in a base line taken next.
  void WarmThreadCache() {
    std::vector<std::unique_ptr<TDataSession>> warm;
    for (int i = 0; i < 12; ++i) {
      warm.push_back(MainSession(DefaultAdminName, DefaultAdminPassword));
      warm.back()->Connect();
      warm.back()->Login();
    }
    for (auto& s : warm) s->Logout();
    warm.clear();
    ASSERT_TRUE(LogsIn());
  }
  // The number of the server's threads; 0 when unknown.
  long ThreadCount() const {
    std::ifstream status("/proc/" + std::to_string(command->Pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
    return 0;
  }
  // count connections at once, each running act on its own socket to the port.
  static void AtOnce(int count, uint16_t port, const std::function<void(os::Socket&)>& act) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
      threads.emplace_back([&] {
        os::Socket socket;
        if (socket.Connect("127.0.0.1", std::to_string(port), WaitMs)) act(socket);
      });
    for (std::thread& t : threads) t.join();
  }
};

}  // namespace

// Large bodies and inflation bombs before login are refused before the server reads or
// inflates them, and what the connections used is given back: the server's memory stays
// within a few MB of its size before, and a well-behaved client logs in between the waves.
TEST_F(ServerHostileClientTest, MemoryBeforeLoginIsBounded) {
  WarmThreadCache();
  const long idle = ResidentKiB();
  ASSERT_GT(idle, 0);

  constexpr uint32_t BodySize = 64u << 20;
  const std::vector<uint8_t> zeros(1 << 20, 0);
  const std::vector<uint8_t> bomb = InflationBomb(clientEngine, BodySize);
  ASSERT_LT(bomb.size(), BodySize / 64);
  for (int wave = 0; wave < 2; ++wave) {
    SCOPED_TRACE(wave);
    // Large bodies: the prefix, then zeros until the server stops taking them.
    AtOnce(4, mainPort, [&](os::Socket& socket) {
      const std::vector<uint8_t> prefix = LargeRequestPrefix(clientEngine, BodySize);
      if (!socket.SendAll(prefix.data(), prefix.size(), WaitMs)) return;
      for (uint32_t sent = 27; sent < BodySize; sent += static_cast<uint32_t>(zeros.size()))
        if (!socket.SendAll(zeros.data(), std::min<size_t>(zeros.size(), BodySize - sent), WaitMs)) return;
      ClosedByServer(socket, 2000);
    });
    EXPECT_TRUE(LogsIn());
    // Bombs on both ports.
    for (uint16_t port : {mainPort, adminPort})
      AtOnce(4, port, [&](os::Socket& socket) {
        if (socket.SendAll(bomb.data(), bomb.size(), WaitMs)) ClosedByServer(socket, 2000);
      });
    EXPECT_TRUE(LogsIn());
  }
  const long after = WaitResidentBelow(idle + SlackKiB);
  EXPECT_LE(after, idle + SlackKiB) << "idle " << idle << " KiB";
  EXPECT_NE(LogFile().find("Connection closed, message too large before login"), std::string::npos);
}

// 200 connections at once that never log in, some of them sending a large body, leave nothing
// behind once they are gone: before any other connection comes, the threads that served them
// are joined (their stacks go) and the memory they used goes back to the system.
TEST_F(ServerHostileClientTest, ABurstOfConnectionsLeavesNoMemoryBehind) {
  WarmThreadCache();
  const long baseThreads = ThreadCount();
  const long baseMappings = MappingCount();
  const long idle = ResidentKiB();
  ASSERT_GT(baseMappings, 0);
  const std::vector<uint8_t> prefix = LargeRequestPrefix(clientEngine, 64u << 20);
  const std::vector<uint8_t> zeros(64 << 10, 0);
  for (int wave = 0; wave < 2; ++wave) {
    SCOPED_TRACE(wave);
    constexpr int Burst = 200;
    std::vector<std::unique_ptr<os::Socket>> sockets;
    for (int i = 0; i < Burst; ++i) {
      auto socket = std::make_unique<os::Socket>();
      ASSERT_TRUE(socket->Connect("127.0.0.1", std::to_string(mainPort), WaitMs)) << i;
      if (i % 5 == 0 && socket->SendAll(prefix.data(), prefix.size(), WaitMs))
        socket->SendAll(zeros.data(), zeros.size(), WaitMs);
      sockets.push_back(std::move(socket));
    }
    // The server has taken them up, a thread for each still open of those it lets wait (the
    // connection limit, 100, and a few more), before they go.
    ServerFixture::WaitUntil([&] { return ThreadCount() >= baseThreads + Burst / 4; });
    EXPECT_GE(ThreadCount(), baseThreads + Burst / 4);
    sockets.clear();
    // The slack: the address sanitizer's allocator maps a few dozen regions of its own. An
    // unjoined thread keeps two (its stack and guard page).
    long mappings = 0;
    ServerFixture::WaitUntil([&] { return (mappings = MappingCount()) <= baseMappings + 60; });
    EXPECT_LE(mappings, baseMappings + 60) << "base " << baseMappings;
  }
#if !defined(__SANITIZE_ADDRESS__) && !VARURU_TEST_ASAN
  // The address sanitizer's allocator holds freed memory back on purpose (its quarantine): the
  // server's size says something only without it.
  const long after = WaitResidentBelow(idle + BurstSlackKiB);
  EXPECT_LE(after, idle + BurstSlackKiB) << "idle " << idle << " KiB";
#else
  (void)idle;
#endif
  EXPECT_TRUE(LogsIn());
}

// Connections that send only the connect request hold no slot or thread for long: the server
// closes them at the login deadline on both ports, and a real login is served throughout.
TEST_F(ServerHostileClientTest, ConnectionsThatNeverLogInAreClosed) {
  ASSERT_EQ(admin->Try(ar::ModifyConfig, ConfigParams(3, 300)), 0) << admin->Message;
  std::vector<std::unique_ptr<TRawClient>> idle;
  // Three of the four slots: the real login takes the last.
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<TRawClient>(&clientEngine, mainPort));
    EXPECT_EQ(idle.back()->Connect(), 0) << i;
  }
  for (int i = 0; i < 6; ++i) {
    idle.push_back(std::make_unique<TRawClient>(&clientEngine, adminPort));
    idle.back()->Encrypted = true;
    EXPECT_EQ(idle.back()->Connect(), 0);
  }
  EXPECT_TRUE(LogsIn());
  for (auto& raw : idle) EXPECT_TRUE(ClosedByServer(raw->Socket, 60000));
  EXPECT_TRUE(LogsIn());
  // Each closed connection's thread logs why as it ends.
  EXPECT_TRUE(ServerFixture::WaitUntil(
      [&] { return LogFile().find("Connection closed, no login within the deadline") != std::string::npos; }));
}

// However many connections send nothing, a client that connects and logs in at once is served,
// or refused with 11282 when the connection limit is taken, never cut off: 200 of them against a
// limit of 20, then a real login; 21 clients logged in, 200 more of them, then a newcomer. The
// server keeps no thread for each: those past the bound are closed as others come.
TEST_F(ServerHostileClientTest, SilentConnectionsCannotKeepClientsOut) {
  ASSERT_EQ(admin->Try(ar::ModifyConfig, ConfigParams(20, 300)), 0) << admin->Message;
  WarmThreadCache();
  const long base = ThreadCount();
  ASSERT_GT(base, 0);
  std::vector<std::unique_ptr<os::Socket>> silent;
  const auto openSilent = [&] {
    for (int i = 0; i < 200; ++i) {
      silent.push_back(std::make_unique<os::Socket>());
      ASSERT_TRUE(silent.back()->Connect("127.0.0.1", std::to_string(mainPort), WaitMs)) << i;
    }
  };
  openSilent();
  EXPECT_TRUE(LogsIn());
  // The waiting bound (20 + 1 + 8), with a few threads on their way out; within half the login
  // deadline, which would close them all: the threads of the closed ones end as they see it.
  long threads = 0;
  ostest::PollUntil([&] { return (threads = ThreadCount()) <= base + 40; },
                    std::chrono::milliseconds(TBaseThread::LoginDeadlineMs / 2));
  EXPECT_LE(threads, base + 40) << "base " << base;

  std::vector<std::unique_ptr<TDataSession>> in;
  for (int i = 0; i < 21; ++i) {
    in.push_back(MainSession(DefaultAdminName, DefaultAdminPassword));
    in.back()->Connect();
    in.back()->Login();
  }
  openSilent();
  TRawClient newcomer(&clientEngine, mainPort);
  EXPECT_EQ(newcomer.Connect(), VARURU_REMOTEMAXCONNECT);
  EXPECT_TRUE(newcomer.Closed());
  for (auto& session : in) session->Logout();
  EXPECT_NE(LogFile().find("Connection closed, no login before another connection needed its thread"),
            std::string::npos);
}

// Admin connections that only connect and wait keep no thread for long: past a few of them the
// one waiting longest is closed as another comes, well before the login deadline would close
// it, and an administrator who logs in at once is served while 200 of them are open.
TEST_F(ServerHostileClientTest, WaitingAdminConnectionsAreBounded) {
  const long base = ThreadCount();
  ASSERT_GT(base, 0);
  constexpr int Waiting = 200;
  std::vector<std::unique_ptr<TRawClient>> idle;
  for (int i = 0; i < Waiting; ++i) {
    idle.push_back(std::make_unique<TRawClient>(&clientEngine, adminPort));
    idle.back()->Encrypted = true;
    ASSERT_EQ(idle.back()->Connect(), 0) << i;
  }
  TAdminClient other(&clientEngine, adminPort);
  EXPECT_NO_THROW(other.Open());
  EXPECT_EQ(other.Try(ar::GetConnectedSessions), 0) << other.Message;
  // Half the login deadline: the threads of the closed ones end as soon as they see the close.
  long threads = 0;
  ostest::PollUntil([&] { return (threads = ThreadCount()) <= base + 40; },
                    std::chrono::milliseconds(TBaseThread::LoginDeadlineMs / 2));
  EXPECT_LE(threads, base + 40) << "base " << base;
  EXPECT_TRUE(ClosedByServer(idle.front()->Socket, 2000));
}

// Many connects at once never pass the limit together: at most MaxConnections others are
// attached when one is accepted.
TEST_F(ServerHostileClientTest, ConcurrentConnectsKeepTheLimit) {
  constexpr uint16_t Limit = 4;
  ASSERT_EQ(admin->Try(ar::ModifyConfig, ConfigParams(Limit, 300)), 0) << admin->Message;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    constexpr int Clients = 48;
    std::vector<std::unique_ptr<TRawClient>> clients;
    for (int i = 0; i < Clients; ++i) clients.push_back(std::make_unique<TRawClient>(&clientEngine, mainPort));
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (auto& c : clients)
      threads.emplace_back([&, raw = c.get()] {
        {
          std::unique_lock<std::mutex> guard(mutex);
          go.wait(guard, [&] { return started; });
        }
        if (raw->Connect() == 0) ++accepted;
      });
    {
      std::lock_guard<std::mutex> guard(mutex);
      started = true;
    }
    go.notify_all();
    for (std::thread& t : threads) t.join();
    // None logged in: those past the limit were refused, or (past their login grace on a slow
    // machine) took the slot of the one waiting longest; either way no more than Limit + 1 stay.
    EXPECT_GE(accepted.load(), Limit + 1);
    EXPECT_LE(admin->U32(ar::GetConnectedSessions), Limit + 1u);
    auto stillOpen = [&] {
      int open = 0;
      for (auto& c : clients)
        if (c->SessionId != 0 && !ClosedByServer(c->Socket, 1)) ++open;
      return open;
    };
    ServerFixture::WaitUntil([&] { return stillOpen() <= Limit + 1; });
    EXPECT_LE(stillOpen(), Limit + 1);
    clients.clear();
    // The sessions go with their connections (none logged in).
    ServerFixture::WaitUntil([&] { return admin->U32(ar::GetSessions) == 0; });
  }
}

// A user name and a table name with line ends reach the log file and the log records with the
// line ends escaped: no forged line appears.
TEST_F(ServerHostileClientTest, ClientTextsCannotForgeLogLines) {
  const std::string forged = "2026-12-14 09:00:00 INFO [6] Login (Admin@127.0.0.1)";
  {
    TRawClient raw(&clientEngine, mainPort);
    ASSERT_EQ(raw.Connect(), 0);
    EXPECT_EQ(raw.Login("nobody\n" + forged, "pw"), VARURU_REMOTEINVLOGIN);
  }
  {
    auto session = MainSession(DefaultAdminName, DefaultAdminPassword);
    session->Connect();
    session->Login();
    TDataDirectory* memory = session->OpenDataDirectory("Memory", "");
    TDataCursor cursor(memory);
    cursor.SetTableName("x\r\n" + forged);
    EXPECT_THROW(cursor.OpenCursor(), EVARURUEngineError);
    session->Logout();
  }
  admin->WaitLogged("Logout");
  const std::string file = LogFile();
  EXPECT_EQ(file.find("\n" + forged), std::string::npos) << file;
  EXPECT_NE(file.find("nobody\\x0A2026-12-14"), std::string::npos) << file;
  EXPECT_NE(file.find("x\\x0D\\x0A2026-12-14"), std::string::npos) << file;
  bool sawName = false;
  for (const TLogRecord& r : admin->Log()) {
    for (const std::string* text : {&r.Message, &r.UserName}) {
      EXPECT_EQ(text->find_first_of("\r\n"), std::string::npos) << *text;
    }
    sawName = sawName || r.UserName.rfind("nobody\\x0A", 0) == 0;
  }
  EXPECT_TRUE(sawName);
}
