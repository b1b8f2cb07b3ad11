// A stand-in database server for the client's tests: a thread with a listening socket on
// 127.0.0.1 that reads each request with the shared message unit, records it, and answers from
// the test's script. Every wait is bounded; the thread ends with the peer.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/Md5.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/RemoteMessage.h"
#include "platform/os/Socket.h"

namespace remotetest {

constexpr uint32_t PeerWaitMs = 10000;  // bound of every wait of the peer

// The bytes of one number block, as a request carries them.
inline std::string U8(uint8_t v) { return std::string(1, static_cast<char>(v)); }
inline std::string U16(uint16_t v) {
  std::string s(2, '\0');
  PutU16(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
inline std::string U32(uint32_t v) {
  std::string s(4, '\0');
  PutU32(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
inline std::string I64(int64_t v) {
  std::string s(8, '\0');
  PutI64(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}

// One request as it arrived.
struct TPeerRequest {
  uint16_t Code = 0;
  uint8_t Level = 0;                // compression level in the header
  std::vector<std::string> Blocks;  // each block's bytes
  int Connection = 0;               // 1 for the first accepted connection, 2 for the next, ...
};

class TTestPeer;

// What the script does with a request: answer with Reply (any number of messages), Drop the
// connection, or nothing (requests 1, 30 and 780 get no reply unless the script sends one).
using TPeerScript = std::function<void(TTestPeer& peer, const TPeerRequest& request)>;

class TTestPeer {
 public:
  TTestPeer(TDataEngine* engine, std::string encryptionPassword = "quintbarrow")
      : Engine(engine), Reader(engine) {
    TMD5Digest key{};
    MD5String(encryptionPassword, key);
    Crypto = engine->InitCrypto(key.data(), key.size());
    EXPECT_TRUE(Listener.Listen("127.0.0.1", 0));
    Port = Listener.LocalPort();
    Thread = std::thread([this] { Run(); });
  }
  ~TTestPeer() {
    Stop = true;
    {
      std::lock_guard<std::mutex> guard(Mutex);
      Client.Shutdown();
    }
    Thread.join();
  }

  uint16_t GetPort() const { return Port; }
  void SetScript(TPeerScript script) {
    std::lock_guard<std::mutex> guard(Mutex);
    Script = std::move(script);
  }

  // ---- For the script (on the peer's thread) ----
  // Sends one message with the code and the blocks that write appends.
  void Reply(uint16_t code, const std::function<void(TMessageWriter&)>& write = {}, uint8_t level = 0) {
    TMessageWriter w;
    w.SetCode(code);
    w.Begin();
    if (write) write(w);
    w.Finish(Engine, level, Encrypted && !InHandshake ? &Crypto : nullptr);
    SendRaw(w.Data(), w.Total());
  }
  // An engine error with its eight texts.
  void ReplyError(uint16_t code, const std::vector<std::string>& texts = {}) {
    Reply(code, [&](TMessageWriter& w) {
      for (size_t i = 0; i < 8; ++i) w.WriteText(i < texts.size() ? texts[i] : std::string());
    });
  }
  void SendRaw(const void* data, size_t n) { Client.SendAll(data, n, PeerWaitMs); }
  void Drop() { Client.Shutdown(); }
  // The default answers of a server that accepts everything.
  void DefaultReply(const TPeerRequest& r) {
    switch (r.Code) {
      case REQUEST_CONNECTPARAMS:
        Reply(0, [](TMessageWriter& w) {
          w.WriteU32(77);
          w.WriteI64(40500);
          w.WriteText("peer");
        });
        break;
      case REQUEST_LOGIN:
        Reply(0, [](TMessageWriter& w) { w.WriteText("0123456789ABCDEF"); });
        break;
      case REQUEST_PING:
      case REQUEST_LOGOUT:
      case REQUEST_CALLBACKRESPONSE:
        break;
      default:
        Reply(0);
    }
  }
  // The reply to request 60: the database's handle and its read-only flag.
  void ReplyOpenDatabase(uint32_t handle, bool readOnly = false) {
    Reply(0, [&](TMessageWriter& w) {
      w.WriteU32(handle);
      w.WriteBool(readOnly);
    });
  }
  // Points a session at this peer with credentials the default script accepts.
  void Configure(TDataSession& session) const {
    session.SetSessionType(stRemote);
    session.RemotePort = Port;
    session.RemoteUser = "user";
    session.RemotePassword = "secret";
    session.RemoteTimeout = 10;
  }
  // The credentials of a login request, decrypted: user and password.
  std::pair<std::string, std::string> Credentials(const TPeerRequest& r) {
    std::string bytes = r.Blocks.at(1);
    Engine->DecryptBuffer(Crypto, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    const size_t u = static_cast<uint8_t>(bytes[0]);
    const size_t p = static_cast<uint8_t>(bytes[1 + u]);
    return {bytes.substr(1, u), bytes.substr(2 + u, p)};
  }

  // ---- For the test ----
  std::vector<TPeerRequest> Requests() {
    std::lock_guard<std::mutex> guard(Mutex);
    return Recorded;
  }
  std::vector<uint16_t> Codes() {
    std::vector<uint16_t> codes;
    for (const TPeerRequest& r : Requests()) codes.push_back(r.Code);
    return codes;
  }
  int Connections() const { return ConnectionCount; }
  // Waits until the peer has closed count connections; false after the bound.
  bool WaitForClosed(int count) {
    std::unique_lock<std::mutex> guard(Mutex);
    return Changed.wait_for(guard, std::chrono::milliseconds(PeerWaitMs), [&] { return ClosedCount >= count; });
  }
  // Ends the connection being served, from the test's thread.
  void DropNow() {
    std::lock_guard<std::mutex> guard(Mutex);
    Client.Shutdown();
  }
  // Waits until count requests have arrived; false after the bound.
  bool WaitForRequests(size_t count) {
    std::unique_lock<std::mutex> guard(Mutex);
    return Changed.wait_for(guard, std::chrono::milliseconds(PeerWaitMs), [&] { return Recorded.size() >= count; });
  }

  TDataEngine* Engine;
  TCryptoContext Crypto;  // the connection key the client uses

 private:
  void Run() {
    while (!Stop) {
      os::Socket accepted;
      if (!Listener.Accept(accepted, 50)) continue;
      {
        std::lock_guard<std::mutex> guard(Mutex);
        Client = std::move(accepted);
      }
      ++ConnectionCount;
      Encrypted = false;
      Serve();
      {
        std::lock_guard<std::mutex> guard(Mutex);
        Client.Close();
        ++ClosedCount;
      }
      Changed.notify_all();
    }
  }

  void Serve() {
    // The first message of a connection is its connect or reconnect, always plain; it says
    // whether the rest is encrypted.
    bool first = true;
    while (!Stop) {
      uint8_t prefix[MessagePrefixSize];
      if (!ReceiveAll(prefix, sizeof prefix)) return;
      if (!Reader.Start(prefix)) return;
      const uint32_t rest = Reader.Expected() - MessagePrefixSize;
      if (!ReceiveAll(Reader.Room(rest), rest)) return;
      Reader.Commit(rest);
      if (!Reader.Decode(Encrypted && !first ? &Crypto : nullptr)) return;
      TPeerRequest r;
      r.Code = Reader.GetCode();
      r.Level = Reader.GetHeader().Level;
      r.Connection = ConnectionCount;
      while (!Reader.AtEnd()) r.Blocks.push_back(Reader.ReadText());
      InHandshake = first;
      if (first) {
        const size_t flag = r.Code == REQUEST_RECONNECT ? 2 : 1;
        Encrypted = r.Blocks.size() > flag && !r.Blocks[flag].empty() && r.Blocks[flag][0] != 0;
      }
      first = false;
      {
        std::lock_guard<std::mutex> guard(Mutex);
        Recorded.push_back(r);
      }
      Changed.notify_all();
      TPeerScript script;
      {
        std::lock_guard<std::mutex> guard(Mutex);
        script = Script;
      }
      if (script) script(*this, r);
      else DefaultReply(r);
      InHandshake = false;
    }
  }

  bool ReceiveAll(uint8_t* data, uint32_t n) {
    uint32_t got = 0;
    while (got < n) {
      if (Stop) return false;
      const os::SocketWait wait = Client.WaitReadable(50);
      if (wait == os::SocketWait::Timeout) continue;
      if (wait == os::SocketWait::Failed) return false;
      const int64_t k = Client.Receive(data + got, n - got);
      if (k <= 0) return false;
      got += static_cast<uint32_t>(k);
    }
    return true;
  }

  TMessageReader Reader;
  os::Socket Listener;
  os::Socket Client;  // the connection being served; Shutdown from the test thread under Mutex
  uint16_t Port = 0;
  std::thread Thread;
  std::atomic<bool> Stop{false};
  std::atomic<int> ConnectionCount{0};
  bool Encrypted = false;    // the connection asked for encryption (peer thread only)
  bool InHandshake = false;  // answering request 0 or 10
  std::mutex Mutex;          // guards Recorded, Script, Client's replacement
  std::condition_variable Changed;
  std::vector<TPeerRequest> Recorded;
  int ClosedCount = 0;
  TPeerScript Script;
};

// What a server says of its cursor after an operation (the cursor-state block).
struct TPeerState {
  int32_t RecordNumber = 3;
  uint32_t Current = 7;
  std::string RangeStart;
  std::string RangeEnd;
  int32_t Count = 12;
  uint32_t LastPhysical = 20;
  uint32_t LastAutoInc = 5;
  double LastUpdated = 693594.0 + 45000.5;
  uint32_t TableCount = 15;
  std::string Key;
  bool Eof = false;
  bool Bof = false;

  void Write(TMessageWriter& w) const {
    w.WriteI32(RecordNumber);
    w.WriteU32(Current);
    w.WriteText(RangeStart);
    w.WriteText(RangeEnd);
    w.WriteI32(Count);
    w.WriteU32(LastPhysical);
    w.WriteU32(LastAutoInc);
    w.WriteF64(LastUpdated);
    w.WriteU32(TableCount);
    w.WriteText(Key);
    w.WriteBool(Eof);
    w.WriteBool(Bof);
  }
};

// The table information of the reply of 150: what a server sends of model's table.
inline void WriteTableInfo(TMessageWriter& w, TDataCursor& model) {
  w.WriteBool(false);
  w.WriteBool(false);
  std::array<uint8_t, TableHeaderSize> header{};
  uint8_t image[768];
  model.GetDataHeader(header);
  w.Write(header.data(), header.size());
  for (uint16_t n = 1; n <= model.GetFieldCount(); ++n) {
    model.GetTableFieldDefinition(n)->SaveImage(image);
    w.Write(image, sizeof image);
  }
  model.GetIndexHeader(header);
  w.Write(header.data(), header.size());
  for (uint8_t n = 0; n <= model.GetIndexCount(); ++n) {
    model.GetIndexDefinition(n)->SaveImage(image);
    w.Write(image, sizeof image);
  }
  model.GetIndexDefinition(TextIndexNumber)->SaveImage(image);
  w.Write(image, sizeof image);
  header.fill(0);
  w.Write(header.data(), header.size());
}

}  // namespace remotetest
