// A client process killed inside a transaction: the test starts this test binary again as the
// client (the child test below, told the port by the environment), waits until the child says
// it has committed two rows and inserted a third inside an open transaction, and kills it. Its
// session goes dead with its locks held; the sweep of an expired dead session frees them, and
// only the committed rows remain.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "server/tests/ServerFixture.h"

extern char** environ;

using namespace servertest;

namespace {

constexpr const char* PortVariable = "VARURU_KILLED_CLIENT_PORT";

// Reads a line from the descriptor within timeoutMs; empty when none came.
std::string ReadLine(int fd, int timeoutMs) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 1))) <= 0) continue;
    char c = 0;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return {};
}

class ServerKilledClientTest : public ServerFixture {};

}  // namespace

// The client's side: runs only when started by the test below.
TEST(ServerKilledClientChild, Client) {
  const char* port = std::getenv(PortVariable);
  if (port == nullptr) GTEST_SKIP() << "started only as the killed client";
  TDataEngine engine;
  engine.StartEngine();
  TDataSession session(&engine);
  session.SetSessionType(stRemote);
  session.RemoteAddress = "127.0.0.1";
  session.RemotePort = static_cast<uint16_t>(std::atoi(port));
  session.RemoteUser = "Admin";
  session.RemotePassword = DefaultAdminPassword;
  session.Connect();
  session.Login();
  TDataDirectory* d = session.OpenDataDirectory("Main", "");
  TDataCursor c(d);
  c.SetTableName("Jobs");
  c.OpenCursor();
  cursortest::TRow row(c);
  d->StartTransaction();
  for (int code : {1, 2}) {
    row.Init();
    row.Int("Code", code);
    c.AppendRecord(row.Data());
  }
  d->CommitTransaction(true, true);
  d->StartTransaction();
  row.Init();
  row.Int("Code", 3);
  c.AppendRecord(row.Data());
  std::cout << "ready" << std::endl;
  // Waits to be killed; its parent's end closes stdin, which ends the wait too.
  char byte = 0;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  std::_Exit(0);
}

TEST_F(ServerKilledClientTest, KilledClientsSessionGoesDeadAndItsLocksAreFreedBySweep) {
  {
    std::filesystem::create_directories(scratch.Path + "/main");
    TDataSession local(&engine);
    TDataDirectory* d = local.OpenDataDirectory("Made", scratch.Path + "/main/");
    TTableCreateInfo info;
    info.Fields = {cursortest::Field("Code", dtInteger), cursortest::Field("Name", dtString, 20)};
    info.Indexes = {cursortest::Index("Code", {1}, true)};
    TDataCursor c(d);
    c.SetTableName("Jobs");
    c.SetExclusive(true);
    c.CreateTable(info);
  }
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toParent[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, toParent[0]);
  posix_spawn_file_actions_addclose(&actions, toChild[1]);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=ServerKilledClientChild.Client";
  char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
  setenv(PortVariable, std::to_string(server->GetMainPort()).c_str(), 1);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
  unsetenv(PortVariable);
  posix_spawn_file_actions_destroy(&actions);
  close(toParent[1]);
  close(toChild[0]);
  ASSERT_EQ(spawned, 0);

  std::string line;
  for (int i = 0; i < 100 && line != "ready"; ++i) {
    line = ReadLine(toParent[0], 60000);
    if (line.empty()) break;
  }
  const bool ready = line == "ready";
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(toParent[0]);
  close(toChild[1]);
  ASSERT_TRUE(ready) << "the client never reached its open transaction";
  EXPECT_TRUE(WIFSIGNALED(status));

  // The session outlives its connection, dead, with its transaction lock.
  ASSERT_TRUE(WaitUntil([&] { return server->GetConnectedSessionCount() == 0; }));
  EXPECT_EQ(server->GetSessionCount(), 1);
  TDataSession other(&clientEngine);
  Configure(other);
  other.Connect();
  other.Login();
  TDataDirectory* main = other.OpenDataDirectory("Main", "");
  EXPECT_THROW(main->StartTransaction(), EVARURUEngineError);

  // Once its second of expiry has passed, the dead session is swept: its locks go, its
  // uncommitted row with them.
  TConfigSettings s = server->GetConfiguration().GetConfig();
  s.DeadSessionExpiry = 1;
  server->GetConfiguration().ModifyConfig(s);
  ASSERT_TRUE(WaitUntil([&] {
    server->SweepDeadSessions();
    return server->GetSessionCount() == 1;
  })) << "only the checking session is left";
  main->StartTransaction();
  main->RollbackTransaction();
  EXPECT_EQ(JobCodes(main), (std::vector<int32_t>{1, 2}));
  other.Logout();
}
