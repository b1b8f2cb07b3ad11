// The server command killed (kill -9) while client processes commit rows, some in transactions
// of a few rows and some one row at a time. The test starts this test binary again as each
// client (the child test below, told the port and its number by the environment); a client
// writes each row's key to its output once the server has confirmed it. After a restart every
// confirmed row is there, whole and once, the table verifies sound, and clients write again.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/EngineErrors.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "server/tests/CommandFixture.h"

extern char** environ;

using namespace servertest;
namespace ar = AdminRequest;

namespace {

constexpr const char* PortVariable = "VARURU_KILLED_SERVER_PORT";
constexpr const char* ClientVariable = "VARURU_KILLED_SERVER_CLIENT";
constexpr int Clients = 4;
constexpr int KeysPerClient = 1000000;

std::string RowText(int32_t key) { return "row " + std::to_string(key); }

// A client process, its output read line by line.
struct TClient {
  pid_t Pid = 0;
  int Output = -1;
  std::string Pending;  // a line not yet ended
  bool Ended = false;
};

class ServerKilledServerTest : public CommandFixture {
 protected:
  void TearDown() override {
    for (TClient& c : clients) {
      if (c.Pid > 0) {
        kill(c.Pid, SIGKILL);
        waitpid(c.Pid, nullptr, 0);
      }
      if (c.Output >= 0) close(c.Output);
    }
    CommandFixture::TearDown();
  }

  void StartClient(int number) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ServerKilledServerChild.Client";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    setenv(PortVariable, std::to_string(mainPort).c_str(), 1);
    setenv(ClientVariable, std::to_string(number).c_str(), 1);
    TClient c;
    const int spawned = posix_spawn(&c.Pid, self.c_str(), &actions, nullptr, argv, environ);
    unsetenv(PortVariable);
    unsetenv(ClientVariable);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    c.Output = out[0];
    clients.push_back(c);
    ASSERT_EQ(spawned, 0);
  }

  // Reads what the clients have written within timeoutMs, each full line a confirmed key.
  void ReadClients(int timeoutMs) {
    std::vector<pollfd> polls;
    for (const TClient& c : clients)
      if (!c.Ended) polls.push_back({c.Output, POLLIN, 0});
    if (polls.empty() || poll(polls.data(), polls.size(), timeoutMs) <= 0) return;
    for (TClient& c : clients) {
      if (c.Ended) continue;
      pollfd p{c.Output, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(c.Output, buffer, sizeof buffer);
      if (n <= 0) {
        c.Ended = true;
        continue;
      }
      c.Pending.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = c.Pending.find('\n')) != std::string::npos; c.Pending.erase(0, end + 1)) {
        const std::string line = c.Pending.substr(0, end);
        if (line.rfind("key ", 0) == 0) confirmed.push_back(std::stoi(line.substr(4)));
      }
    }
  }

  std::vector<TClient> clients;
  std::vector<int32_t> confirmed;
};

}  // namespace

// The client's side: runs only when started by the test below. Writes until the server goes.
TEST(ServerKilledServerChild, Client) {
  const char* port = std::getenv(PortVariable);
  const char* number = std::getenv(ClientVariable);
  if (port == nullptr || number == nullptr) GTEST_SKIP() << "started only as a client of the killed server";
  TDataEngine engine;
  engine.StartEngine();
  TDataSession session(&engine);
  session.SetSessionType(stRemote);
  session.RemoteAddress = "127.0.0.1";
  session.RemotePort = static_cast<uint16_t>(std::atoi(port));
  session.RemoteUser = DefaultAdminName;
  session.RemotePassword = DefaultAdminPassword;
  session.RemoteTimeout = 20;
  try {
    session.Connect();
    session.Login();
    TDataDirectory* d = session.OpenDataDirectory("Sales", "");
    TDataCursor c(d);
    c.SetTableName("Rows");
    c.OpenCursor();
    cursortest::TRow row(c);
    int32_t next = std::atoi(number) * KeysPerClient;
    for (int round = 0;; ++round) {
      // Every third round one row on its own, the others a transaction of two or three.
      const bool transaction = round % 3 != 0;
      const int count = transaction ? 2 + round % 2 : 1;
      std::vector<int32_t> keys;
      if (transaction) d->StartTransaction();
      for (int i = 0; i < count; ++i) {
        row.Init();
        row.Int("ID", next).Str("Text", RowText(next));
        c.AppendRecord(row.Data());
        keys.push_back(next++);
      }
      if (transaction) d->CommitTransaction(true, true);
      for (int32_t key : keys) std::cout << "key " << key << "\n";
      std::cout.flush();
    }
  } catch (const EVARURUEngineError& e) {
    std::cout << "ended " << e.ErrorCode << std::endl;
  }
  std::_Exit(0);
}

TEST_F(ServerKilledServerTest, EveryConfirmedRowOutlivesTheServersKill) {
  ASSERT_EQ(admin->Try(ar::AddDatabase, TParams().T("Sales").T("").T(scratch.Path + "/sales")), 0) << admin->Message;
  {
    auto s = MainSession(DefaultAdminName, DefaultAdminPassword);
    s->Connect();
    s->Login();
    TDataDirectory* d = s->OpenDataDirectory("Sales", "");
    TTableCreateInfo info;
    info.Fields = {cursortest::Field("ID", dtInteger), cursortest::Field("Text", dtString, 20)};
    info.Indexes = {cursortest::Index("ID", {1}, true)};
    TDataCursor c(d);
    c.SetTableName("Rows");
    c.SetExclusive(true);
    c.CreateTable(info);
    c.SetExclusive(false);
    s->Logout();
  }
  for (int i = 1; i <= Clients; ++i) StartClient(i);
  // Killed once the clients have had a few hundred commits confirmed, in the middle of others.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (confirmed.size() < 400 && std::chrono::steady_clock::now() < deadline) ReadClients(1000);
  ASSERT_GE(confirmed.size(), 400u) << "the clients did not write";
  admin.reset();
  ASSERT_EQ(kill(command->Pid, SIGKILL), 0);
  command->Wait(20000);
  command.reset();
  // The clients end as they find the server gone; what they confirmed before it went is read.
  const auto ending = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto allEnded = [&] {
    for (const TClient& c : clients)
      if (!c.Ended) return false;
    return true;
  };
  while (!allEnded() && std::chrono::steady_clock::now() < ending) ReadClients(1000);
  EXPECT_TRUE(allEnded()) << "a client did not end after the server's kill";

  // Restarted, the server serves the table, and a client writes to it again.
  Start();
  {
    auto s = MainSession(DefaultAdminName, DefaultAdminPassword);
    s->Connect();
    s->Login();
    TDataDirectory* d = s->OpenDataDirectory("Sales", "");
    TDataCursor c(d);
    c.SetTableName("Rows");
    c.OpenCursor();
    cursortest::TRow row(c);
    row.Init();
    row.Int("ID", 1).Str("Text", RowText(1));
    EXPECT_NO_THROW(c.AppendRecord(row.Data()));
    c.CloseCursor();
    s->Logout();
  }
  Stop();

  // Read in this process with the server gone: sound, each confirmed row there once and whole.
  TDataEngine local;
  local.StartEngine();
  TDataSession session(&local);
  TDataDirectory* d = session.OpenDataDirectory("Check", scratch.Path + "/sales/");
  TDataCursor c(d);
  c.SetTableName("Rows");
  c.SetExclusive(true);
  EXPECT_TRUE(c.RepairTable(true, false, false, false, false)) << "the table verifies sound";
  c.OpenCursor();
  cursortest::TRow row(c);
  std::map<int32_t, int> seen;
  size_t torn = 0;
  c.SetToBegin();
  while (c.GetNextRecord(row.Data()) == 0) {
    const int32_t key = row.GetInt("ID");
    ++seen[key];
    if (row.GetStr("Text") != RowText(key)) ++torn;
  }
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(seen.count(1), 1u) << "the row written after the restart";
  size_t lost = 0;
  for (int32_t key : confirmed)
    if (seen[key] != 1) ++lost;
  EXPECT_EQ(lost, 0u) << "of " << confirmed.size() << " confirmed rows";
  EXPECT_EQ(std::set<int32_t>(confirmed.begin(), confirmed.end()).size(), confirmed.size());
}
