// The server command as its users run it: the binary started on 127.0.0.1 with ports 0 and its
// ini in a scratch folder, an admin client logged in on the admin port, sessions of a client
// engine on the main port, and the server process's resident memory.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tables/DataSession.h"
#include "server/tests/AdminClient.h"
#include "server/tests/ServerCommand.h"
#include "server/tests/ServerTestSupport.h"

namespace servertest {

inline const char* CommandIni =
    "[Server]\nName=Office\nDescription=Front office\nMainAddress=127.0.0.1\nMainPort=0\n"
    "AdminAddress=127.0.0.1\nAdminPort=0\nConfigFileName=office\n[Log]\nFile=server.log\nMaxRecords=1000\n";

// Request 1050's parameters: logins enabled, the connection limit and time-out, the dead-session
// sweep (interval, expiry, most kept), no temporary folder, every address allowed, those blocked.
inline TParams ConfigParams(uint16_t maxConnections, uint16_t timeout, std::vector<std::string> blocked = {},
                            uint16_t deadInterval = 15, uint16_t deadExpiry = 600) {
  return TParams()
      .U8(0)
      .U16(maxConnections)
      .U16(timeout)
      .U16(deadInterval)
      .U16(deadExpiry)
      .U16(8)
      .T("")
      .Names({"*"})
      .Names(blocked);
}

class CommandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ini = scratch.Path + "/varurusv.ini";
    std::ofstream(ini) << CommandIni;
    chmod(ini.c_str(), 0600);
    clientEngine.StartEngine();
    Start();
  }
  void TearDown() override { Stop(); }

  void Start() {
    command = std::make_unique<TCommand>(std::vector<std::string>{"--config", ini});
    ASSERT_TRUE(command->WaitFor("Admin server listening")) << command->Text;
    mainPort = command->PortAfter("Main server listening on 127.0.0.1");
    adminPort = command->PortAfter("Admin server listening on 127.0.0.1");
    ASSERT_NE(mainPort, 0);
    ASSERT_NE(adminPort, 0);
    admin = std::make_unique<TAdminClient>(&clientEngine, adminPort);
    admin->Open();
  }
  void Stop() {
    admin.reset();
    if (!command) return;
    kill(command->Pid, SIGTERM);
    EXPECT_EQ(command->Wait(), 0) << command->Text;
    command.reset();
  }
  // A main-port session of the client engine.
  std::unique_ptr<TDataSession> MainSession(const std::string& user, const std::string& password) {
    auto session = std::make_unique<TDataSession>(&clientEngine);
    session->SetSessionType(stRemote);
    session->RemoteAddress = "127.0.0.1";
    session->RemotePort = mainPort;
    session->RemoteUser = user;
    session->RemotePassword = password;
    session->RemoteTimeout = 20;
    return session;
  }
  // The server process's resident memory in KiB (VmRSS), 0 when unreadable.
  long ResidentKiB() const {
    std::ifstream status("/proc/" + std::to_string(command->Pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
  }
  std::string LogFile() const {
    std::ifstream in(scratch.Path + "/server.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TScratch scratch;
  std::string ini;
  TDataEngine clientEngine;
  std::unique_ptr<TCommand> command;
  std::unique_ptr<TAdminClient> admin;
  uint16_t mainPort = 0;
  uint16_t adminPort = 0;
};

}  // namespace servertest
