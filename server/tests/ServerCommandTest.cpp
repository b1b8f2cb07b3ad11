// The server command as a user runs it: the binary started on 127.0.0.1 with port 0 and its ini
// in a scratch folder, a remote session through it, SIGTERM; and the ini files it refuses.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "server/ServerConfig.h"
#include "platform/os/tests/TestSupport.h"
#include "server/tests/ServerCommand.h"
#include "server/tests/ServerTestSupport.h"

using namespace servertest;

namespace {

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

const char* Ini =
    "[Server]\nName=Office\nMainAddress=127.0.0.1\nMainPort=0\nAdminAddress=127.0.0.1\nAdminPort=0\n"
    "ConfigFileName=office\n[Log]\nFile=server.log\nMaxRecords=100\n";

}  // namespace

TEST(ServerCommandTest, ServesUntilTerminatedAndSavesItsFiles) {
  TScratch scratch;
  const std::string ini = scratch.Path + "/varurusv.ini";
  WriteFile(ini, Ini, 0600);
  TCommand command({"--config", ini});
  ASSERT_TRUE(command.WaitFor("Admin server listening")) << command.Text;
  const uint16_t port = command.PortAfter("Main server listening on 127.0.0.1");
  ASSERT_NE(port, 0);
  EXPECT_NE(command.PortAfter("Admin server listening on 127.0.0.1"), 0);

  TDataEngine engine;
  engine.StartEngine();
  {
    TDataSession session(&engine);
    session.SetSessionType(stRemote);
    session.RemotePort = port;
    session.RemoteUser = "Admin";
    session.RemotePassword = DefaultAdminPassword;
    session.RemoteTimeout = 20;
    session.Connect();
    session.Login();
    TDataDirectory* memory = session.OpenDataDirectory("Memory", "");
    EXPECT_FALSE(memory->TableExists("t"));
    session.CloseDataDirectory(memory);
    session.Logout();
  }
  ASSERT_EQ(kill(command.Pid, SIGTERM), 0);
  EXPECT_EQ(command.Wait(), 0) << command.Text;

  const std::string log = ReadFile(scratch.Path + "/server.log");
  EXPECT_NE(log.find("Starting server on address 127.0.0.1 and port 0"), std::string::npos) << log;
  EXPECT_NE(log.find("Login (Admin@127.0.0.1)"), std::string::npos) << log;
  EXPECT_NE(log.find("Stopping server"), std::string::npos) << log;
  EXPECT_EQ(ModeOf(scratch.Path + "/server.log"), 0600u);
}

TEST(ServerCommandTest, RefusesBadIniFilesAndArguments) {
  TScratch scratch;
  const std::string ini = scratch.Path + "/varurusv.ini";
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    mode_t Mode;
    int Status;
    const char* Says;
  };
  const TCase cases[] = {
      {"no arguments", {}, 0600, 2, "usage: varurusv --config FILE"},
      {"unknown option", {"--port", ini}, 0600, 2, "usage"},
      {"writable by the group", {"--config", ini}, 0620, 1, "may be written by others"},
      {"writable by everyone", {"--config", ini}, 0602, 1, "may be written by others"},
      {"missing file", {"--config", scratch.Path + "/none.ini"}, 0600, 1, "Cannot read the ini file"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    WriteFile(ini, Ini, t.Mode);
    TCommand command(t.Args);
    EXPECT_EQ(command.Wait(), t.Status);
    EXPECT_NE(command.Text.find(t.Says), std::string::npos) << command.Text;
  }
}
