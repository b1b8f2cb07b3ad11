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

#include "engine/core/EngineErrors.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/RemoteMessage.h"
#include "server/ServerConfig.h"
#include "platform/os/tests/TestSupport.h"
#include "server/tests/ServerCommand.h"
#include "server/tests/ServerTestSupport.h"

using namespace servertest;

namespace {

// The stream is a temporary that closes at the end of its statement, so the text is written before
// the mode changes. The chmod sets the exact bits, which the process's umask could otherwise
// narrow.
void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// A file that cannot be opened gives an empty string, so a search in it fails and the test reports
// that.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Permission bits only, without the file type; 0 when the file does not exist.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// Port 0 lets the system pick a free port, so tests running side by side do not collide; the real
// one is read from the command's output. The file names are relative and resolve against the
// folder of the ini, not the working directory of the test.
const char* Ini =
    "[Server]\nName=Office\nMainAddress=127.0.0.1\nMainPort=0\nAdminAddress=127.0.0.1\nAdminPort=0\n"
    "ConfigFileName=office\n[Log]\nFile=server.log\nMaxRecords=100\n";

}  // namespace

TEST(ServerCommandTest, ServesUntilTerminatedAndSavesItsFiles) {
  TScratch scratch;
  const std::string ini = scratch.Path + "/varurusv.ini";
  WriteFile(ini, Ini, 0600);
  TCommand command({"--config", ini});
  // Waiting for the admin line is enough for both ports, since the main server's line is printed
  // before it.
  ASSERT_TRUE(command.WaitFor("Admin server listening")) << command.Text;
  const uint16_t port = command.PortAfter("Main server listening on 127.0.0.1");
  // PortAfter returns 0 when the line is not in the output.
  ASSERT_NE(port, 0);
  EXPECT_NE(command.PortAfter("Admin server listening on 127.0.0.1"), 0);

  // The client side gets its own engine in the test process; it shares nothing with the command
  // but the connection.
  TDataEngine engine;
  engine.StartEngine();
  {
    // The block ends the session before the command is told to stop.
    TDataSession session(&engine);
    session.SetSessionType(stRemote);
    session.RemotePort = port;
    session.RemoteUser = "Admin";
    session.RemotePassword = DefaultAdminPassword;
    session.RemoteTimeout = 20;
    session.Connect();
    session.Login();
    TDataDirectory* memory = session.OpenDataDirectory("Memory", "");
    // One request and answer after the login, to show that the session is served and not merely
    // accepted.
    EXPECT_FALSE(memory->TableExists("t"));
    session.CloseDataDirectory(memory);
    session.Logout();
  }
  ASSERT_EQ(kill(command.Pid, SIGTERM), 0);
  // 0 means the command caught the signal and ended by itself; a process killed by SIGTERM would
  // give 128 + 15 = 143.
  EXPECT_EQ(command.Wait(), 0) << command.Text;

  // Read only after the process has ended, when the last lines have been written.
  const std::string log = ReadFile(scratch.Path + "/server.log");
  // The log names the port asked for, 0, and not the one the system picked.
  EXPECT_NE(log.find("Starting server on address 127.0.0.1 and port 0"), std::string::npos) << log;
  EXPECT_NE(log.find("Login (Admin@127.0.0.1)"), std::string::npos) << log;
  EXPECT_NE(log.find("Stopping server"), std::string::npos) << log;
  EXPECT_EQ(ModeOf(scratch.Path + "/server.log"), 0600u);
}

// Each row writes the ini, runs the command to its end and compares the exit status and a part of
// the output, into which both standard output and standard error go.
TEST(ServerCommandTest, RefusesBadIniFilesAndArguments) {
  TScratch scratch;
  const std::string ini = scratch.Path + "/varurusv.ini";
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    mode_t Mode;
    // 2 for wrong arguments, 1 for an ini file or a setting in it that is refused.
    int Status;
    std::string Says;
    // Rows that leave this out use the valid ini, so that only their arguments or the file mode
    // can be the cause of the refusal.
    std::string Text = Ini;
  };
  // A value the command cannot read must not stand for its default: a mistyped port would be
  // served on another one, a mistyped switch would let plain connections in.
  const std::string ports = "[Server]\nMainAddress=127.0.0.1\nAdminAddress=127.0.0.1\nAdminPort=0\n";
  const TCase cases[] = {
      {"no arguments", {}, 0600, 2, "usage: varurusv --config FILE"},
      {"unknown option", {"--port", ini}, 0600, 2, "usage"},
      {"writable by the group", {"--config", ini}, 0620, 1, "may be written by others"},
      {"writable by everyone", {"--config", ini}, 0602, 1, "may be written by others"},
      {"missing file", {"--config", scratch.Path + "/none.ini"}, 0600, 1, "Cannot read the ini file"},
      {"port no number", {"--config", ini}, 0600, 1, "[Server] MainPort=12x5 in", ports + "MainPort=12x5\n"},
      {"port out of range", {"--config", ini}, 0600, 1, "Port 70000 out of range", ports + "MainPort=70000\n"},
      {"cache no number", {"--config", ini}, 0600, 1, "[Server] MainThreadCacheSize=ten in",
       ports + "MainPort=0\nMainThreadCacheSize=ten\n"},
      {"switch unknown", {"--config", ini}, 0600, 1, "[Server] EncryptedOnly=always in",
       ports + "MainPort=0\nEncryptedOnly=always\n"},
      {"records no number", {"--config", ini}, 0600, 1, "[Log] MaxRecords=1e3 in",
       ports + "MainPort=0\n[Log]\nMaxRecords=1e3\n"},
      {"log folder missing", {"--config", ini}, 0600, 1, "Cannot write the log file " + scratch.Path + "/none/x.log",
       ports + "MainPort=0\n[Log]\nFile=none/x.log\n"},
      {"configuration folder missing", {"--config", ini}, 0600, 1,
       "The folder " + scratch.Path + "/none/ of ConfigFileName in",
       ports + "MainPort=0\nConfigFileName=none/office\n"},
      {"section misspelt", {"--config", ini}, 0600, 1, "Unknown section [Sever] in",
       "[Sever]\nMainAddress=127.0.0.1\nMainPort=0\nAdminAddress=127.0.0.1\nAdminPort=0\n"},
      {"key misspelt", {"--config", ini}, 0600, 1, "Unknown key MainAdress in section [Server] of",
       ports + "MainPort=0\nMainAdress=127.0.0.2\n"},
      {"line of no kind", {"--config", ini}, 0600, 1, "Line 3 of " + ini + " is no section, key or comment: MainPort 0",
       "[Server]\nMainAddress=127.0.0.1\nMainPort 0\nAdminAddress=127.0.0.1\nAdminPort=0\n"},
      {"key before any section", {"--config", ini}, 0600, 1, "Line 1 of " + ini + " is a key before any section",
       "MainAddress=127.0.0.1\n[Server]\nMainPort=0\nAdminAddress=127.0.0.1\nAdminPort=0\n"},
      {"section twice", {"--config", ini}, 0600, 1, "Line 6 of " + ini + " repeats an earlier section: [server]",
       ports + "MainPort=0\n[server]\nMainAddress=127.0.0.2\n"},
      {"key twice", {"--config", ini}, 0600, 1, "Line 6 of " + ini + " repeats an earlier key: mainport = 5",
       ports + "MainPort=0\nmainport = 5\n"},
      {"address not bound", {"--config", ini}, 0600, 1, "Cannot listen on address 192.0.2.300 and port 0",
       "[Server]\nMainAddress=192.0.2.300\nMainPort=0\nAdminAddress=127.0.0.1\nAdminPort=0\n"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    // Every row rewrites the same path and sets its mode again, so nothing carries over from the
    // row before.
    WriteFile(ini, t.Text, t.Mode);
    TCommand command(t.Args);
    // Reads the output to its end as well, so Text is complete for the search below. A command
    // that wrongly starts serving gives -1 after the bound and is killed when it goes out of
    // scope.
    EXPECT_EQ(command.Wait(), t.Status);
    EXPECT_NE(command.Text.find(t.Says), std::string::npos) << command.Text;
  }
}

TEST(ServerCommandTest, ValuesItReadsAndLinesItWrites) {
  TScratch scratch;
  const std::string ini = scratch.Path + "/varurusv.ini";
  // A byte order mark, line ends of either kind, comments, spaces around a number, an empty
  // value for its default, a switch in words, a key named in other letter cases.
  WriteFile(ini,
            "\xEF\xBB\xBF[Server]\r\n; the office server\r\nMainAddress=127.0.0.1\r\nMainPort= 0 \n"
            "# admin on the same host\nAdminAddress=127.0.0.1\nAdminPort=0\n"
            "MainThreadCacheSize=\nencryptedonly=yes\n\n[Log]\nFile=server.log\n",
            0600);
  // An empty MainThreadCacheSize is accepted here, while the value "ten" is refused in the test
  // above.
  TCommand command({"--config", ini});
  ASSERT_TRUE(command.WaitFor("Admin server listening")) << command.Text;
  const uint16_t port = command.PortAfter("Main server listening on 127.0.0.1");
  ASSERT_NE(port, 0);
  TDataEngine engine;
  engine.StartEngine();
  {
    // The server takes encrypted connections only.
    TDataSession session(&engine);
    session.SetSessionType(stRemote);
    session.RemotePort = port;
    session.RemoteUser = "Admin";
    session.RemotePassword = DefaultAdminPassword;
    session.RemoteTimeout = 20;
    try {
      session.Connect();
      // Reached only when Connect does not throw.
      ADD_FAILURE() << "a plain connection was taken";
    } catch (const EVARURUEngineError& e) {
      EXPECT_EQ(e.ErrorCode, VARURU_REMOTEENCRYPTREQ);
    }
    // The same session object connects again, so a refused attempt must leave it usable.
    session.SetRemoteEncryption(true);
    session.Connect();
    session.Login();
    // No name in the ini: the engine's own.
    std::string name, description;
    // Requests 1090 and 1100 take no parameters and answer with one text each, the server's name
    // and its description.
    session.RemoteRequest(1090, {}, [&](TMessageReader& r) { name = r.ReadText(); });
    session.RemoteRequest(1100, {}, [&](TMessageReader& r) { description = r.ReadText(); });
    EXPECT_EQ(name, "DBSRVR");
    EXPECT_EQ(description, "VARURU Database Server");
    session.Logout();
  }
  ASSERT_EQ(kill(command.Pid, SIGTERM), 0);
  EXPECT_EQ(command.Wait(), 0) << command.Text;
  // A start or stop was written with no request in hand: its line names none.
  const std::string log = ReadFile(scratch.Path + "/server.log");
  // The line end is part of the text searched for: it shows that nothing follows the port, whereas
  // the login line goes on with its request number.
  EXPECT_NE(log.find("Starting server on address 127.0.0.1 and port 0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Stopping server on address 127.0.0.1 and port 0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Login (Admin@127.0.0.1) request 20"), std::string::npos) << log;
}
