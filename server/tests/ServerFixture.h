// A server engine with its server object on 127.0.0.1 (ephemeral ports, configuration in a
// scratch folder, one database "Main"), the log entries it wrote, and a raw client that speaks
// the protocol message by message.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/Md5.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "engine/tables/RemoteMessage.h"
#include "platform/os/Socket.h"
#include "platform/os/tests/TestSupport.h"
#include "server/DataServer.h"
#include "server/ServerLog.h"
#include "server/tests/ServerTestSupport.h"

namespace servertest {

// Keeps every log record the server hands out.
struct TLogRecorder {
  std::mutex Mutex;
  std::vector<TLogRecord> Records;
  void Log(TServerLogRecord record) {
    std::lock_guard<std::mutex> guard(Mutex);
    Records.push_back(UnpackLogRecord(record));
  }
  // The last record with that message, or an empty one.
  TLogRecord Find(const std::string& message) {
    std::lock_guard<std::mutex> guard(Mutex);
    for (auto it = Records.rbegin(); it != Records.rend(); ++it)
      if (it->Message == message) return *it;
    return {};
  }
};

// One connection of the protocol, request by request, as a client would send it.
class TRawClient {
 public:
  TRawClient(TDataEngine* engine, uint16_t port, const std::string& password = DefaultRemoteEncryptionPassword)
      : Engine(engine), Reader(engine) {
    TMD5Digest key{};
    MD5String(password, key);
    Crypto = engine->InitCrypto(key.data(), key.size());
    Connected = Socket.Connect("127.0.0.1", std::to_string(port), WaitMs);
  }
  // Sends a request; the first of the connection goes unencrypted.
  bool Send(uint16_t code, const std::function<void(TMessageWriter&)>& write = {}) {
    const bool encrypt = Encrypted && !First;
    TMessageWriter w = MakeRequest(Engine, code, write, 0, encrypt ? &Crypto : nullptr);
    return Socket.SendAll(w.Data(), w.Total(), WaitMs);
  }
  // The next reply; false when the connection closed first.
  bool Receive() {
    uint8_t prefix[MessagePrefixSize];
    if (!Socket.ReceiveAll(prefix, sizeof prefix, WaitMs) || !Reader.Start(prefix)) return false;
    const uint32_t rest = Reader.Expected() - MessagePrefixSize;
    if (!Socket.ReceiveAll(Reader.Room(rest), rest, WaitMs)) return false;
    Reader.Commit(rest);
    const bool decrypt = Encrypted && !First;
    First = false;
    return Reader.Decode(decrypt ? &Crypto : nullptr);
  }
  // Send, then the reply's code (-1 when none came).
  int Call(uint16_t code, const std::function<void(TMessageWriter&)>& write = {}) {
    if (!Send(code, write) || !Receive()) return -1;
    return Reader.GetCode();
  }
  // Request 0; the session id on success.
  int Connect(int64_t version = 40500, const std::string& name = "HOST1234") {
    const int code = Call(REQUEST_CONNECTPARAMS, [&](TMessageWriter& w) {
      w.WriteI64(version);
      w.WriteBool(Encrypted);
      w.WriteText(name);
      w.WriteU32(1);
    });
    if (code == 0) SessionId = Reader.ReadU32();
    return code;
  }
  int Login(const std::string& user, const std::string& password) {
    const size_t n = (user.size() + password.size() + 2 + 7) / 8 * 8;
    std::vector<uint8_t> block(n, 0);
    block[0] = static_cast<uint8_t>(user.size());
    std::memcpy(block.data() + 1, user.data(), user.size());
    block[1 + user.size()] = static_cast<uint8_t>(password.size());
    std::memcpy(block.data() + 2 + user.size(), password.data(), password.size());
    Engine->EncryptBuffer(Crypto, block.data(), n);
    const int code = Call(REQUEST_LOGIN, [&](TMessageWriter& w) {
      w.WriteU32(static_cast<uint32_t>(n));
      w.Write(block.data(), n);
    });
    if (code == 0) Token = Reader.ReadText();
    return code;
  }
  int Reconnect(uint32_t sessionId, const std::string& token, const std::string& name = "HOST1234") {
    First = true;
    return Call(REQUEST_RECONNECT, [&](TMessageWriter& w) {
      w.WriteI64(40500);
      w.WriteU32(sessionId);
      w.WriteBool(Encrypted);
      w.WriteText(name);
      w.WriteU32(1);
      if (!token.empty()) w.WriteText(token);
    });
  }
  // The server closed the connection: a read sees the end of data.
  bool Closed() {
    uint8_t byte;
    return !Socket.ReceiveAll(&byte, 1, WaitMs);
  }

  TDataEngine* Engine;
  os::Socket Socket;
  TMessageReader Reader;
  TCryptoContext Crypto;
  bool Connected = false;
  bool Encrypted = false;
  bool First = true;
  uint32_t SessionId = 0;
  std::string Token;
};

// True when the server ends the connection within timeoutMs (a read sees the end of data or a
// reset); false when the connection is still open then.
inline bool ClosedByServer(os::Socket& socket, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (socket.WaitReadable(static_cast<uint32_t>(std::max<int64_t>(left.count(), 1))) != os::SocketWait::Ready)
      continue;
    uint8_t byte[512];
    if (socket.Receive(byte, sizeof byte) <= 0) return true;
  }
  return false;
}

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterServerLayer();
    engine.EngineType = etServer;
    // Table locks give up after a few short tries instead of about 98 s.
    engine.TableReadLockRetryCount = engine.TableWriteLockRetryCount = engine.TableTransLockRetryCount = 3;
    engine.TableReadLockWaitTime = engine.TableWriteLockWaitTime = engine.TableTransLockWaitTime = 1;
    engine.OnServerLogEvent = TServerLogEventEvent::Of<&TLogRecorder::Log>(&log);
    TServerSettings settings;
    settings.ServerName = "Test server";
    settings.ServerMainAddress = "127.0.0.1";
    settings.ServerMainPort = 0;
    settings.ServerAdminAddress = "127.0.0.1";
    settings.ServerAdminPort = 0;
    settings.ServerConfigFileName = scratch.Path + "/test";
    engine.StartEngine(settings);
    server = engine.GetServer();
    ASSERT_NE(server, nullptr);
    bool failed = false;
    ASSERT_TRUE(server->GetConfiguration().AddDatabase("Main", "", scratch.Path + "/main", failed));
    ASSERT_TRUE(server->GetConfiguration().AddUser("Reader", "secret", false, ""));
    ASSERT_TRUE(server->GetConfiguration().AddDatabaseUser("Main", "Reader", 1));
    server->StartMainServer();
    clientEngine.StartEngine();
  }
  void TearDown() override { engine.StopEngine(); }

  // A remote session of the client engine pointed at the server.
  void Configure(TDataSession& session, const std::string& user = "Admin",
                 const std::string& password = DefaultAdminPassword) {
    session.SetSessionType(stRemote);
    session.RemoteAddress = "127.0.0.1";
    session.RemotePort = server->GetMainPort();
    session.RemoteUser = user;
    session.RemotePassword = password;
    session.RemoteTimeout = 20;
  }

 public:
  // Waits for a condition that another thread or process brings about (a connection's end), at
  // most 30 s.
  static bool WaitUntil(const std::function<bool()>& condition) {
    return ostest::PollUntil(condition, std::chrono::seconds(30));
  }

 protected:
  // The Code of every record of the table "Jobs", in index order.
  static std::vector<int32_t> JobCodes(TDataDirectory* directory) {
    TDataCursor reader(directory);
    reader.SetTableName("Jobs");
    reader.OpenCursor();
    cursortest::TRow seen(reader);
    std::vector<int32_t> codes;
    reader.SetToBegin();
    while (reader.GetNextRecord(seen.Data()) == 0) codes.push_back(seen.GetInt("Code"));
    reader.CloseCursor();
    return codes;
  }
  TRawClient Raw() { return TRawClient(&clientEngine, server->GetMainPort()); }

  TScratch scratch;
  TLogRecorder log;
  TDataEngine engine;
  TDataEngine clientEngine;
  TDataServer* server = nullptr;
};

}  // namespace servertest
