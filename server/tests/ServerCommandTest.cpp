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
#include "server/tests/ServerTestSupport.h"

using namespace servertest;

namespace {

// The command running as a child process, its output read through a pipe.
class TCommand {
 public:
  explicit TCommand(const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(VARURUSV_PATH));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VARURUSV_PATH, argv.data());
      _exit(127);
    }
    close(out[1]);
    Output = out[0];
  }
  ~TCommand() {
    if (Pid > 0 && !Exited) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    if (Output >= 0) close(Output);
  }
  // Reads output until it holds text (or the output ends, or the bound runs out).
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 600 && Text.find(text) == std::string::npos; ++i) {
      pollfd p{Output, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t n = read(Output, buffer, sizeof buffer);
      if (n <= 0) break;
      Text.append(buffer, static_cast<size_t>(n));
    }
    return Text.find(text) != std::string::npos;
  }
  // The exit status, waiting at most about a minute; -1 when it did not end. The output is
  // read to its end first (the command closes it as it exits), then the process's own
  // descriptor tells when it has ended.
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    const auto left = [&] {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      return static_cast<int>(std::max<int64_t>(0, ms.count()));
    };
    for (pollfd p{Output, POLLIN, 0}; left() > 0 && poll(&p, 1, left()) > 0;) {
      char buffer[512];
      const ssize_t n = read(Output, buffer, sizeof buffer);
      if (n <= 0) break;
      Text.append(buffer, static_cast<size_t>(n));
    }
    const std::optional<int> status = ostest::WaitForExit(Pid, std::max(1, left()));
    if (!status) return -1;
    Exited = true;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  }
  uint16_t PortAfter(const std::string& label) const {
    const size_t at = Text.find(label);
    if (at == std::string::npos) return 0;
    const size_t port = Text.find(" port ", at);
    return static_cast<uint16_t>(std::stoi(Text.substr(port + 6)));
  }

  pid_t Pid = -1;
  int Output = -1;
  bool Exited = false;
  std::string Text;
};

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
