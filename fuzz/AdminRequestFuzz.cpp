// Feeds arbitrary requests to an admin-port connection of an in-process server after an
// encrypted connect and an admin login, over a memory stream: the admin dispatch with its gates
// and every handler's parameter reading and checks. The server's configuration lives in memory
// files; no port is opened.
//
// Input: a sequence of records, each: u8 form, u16 code, u16 length, then that many bytes.
//   form bit 0 clear: the bytes are the payload of a sound, encrypted message with that code
//   (blocks as the fuzzer writes them), set: the bytes go out as they are (any framing); bit 1:
//   the sound message is compressed. Requests that would reach outside the process are left
//   out: adding or changing a database (it makes its folder on disk) and starting the main
//   port. Error replies and closed connections are the expected outcomes; a crash, a sanitizer
//   report or a hang is a finding. After each input the configuration is put back.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/Md5.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/RemoteMessage.h"
#include "platform/classlib/StringList.h"
#include "server/AdminRequests.h"
#include "server/DataServer.h"
#include "server/ServerConfig.h"
#include "server/ServerStream.h"

namespace {

TDataServer& Server() {
  static TDataServer* server = [] {
    auto* engine = new TDataEngine();
    engine->EngineType = etServer;
    engine->StartEngine();
    TServerSettings settings;
    settings.ServerConfigFileName = "Memory/fuzzadmin";
    settings.ServerMainAddress = "127.0.0.1";
    settings.ServerMainPort = 0;
    return new TDataServer(engine, settings);
  }();
  return *server;
}

TCryptoContext& Crypto() {
  static TCryptoContext crypto = [] {
    TMD5Digest key{};
    MD5String(DefaultRemoteEncryptionPassword, key);
    return Server().GetEngine()->InitCrypto(key.data(), key.size());
  }();
  return crypto;
}

void Put(std::vector<uint8_t>& out, const TMessageWriter& w) { out.insert(out.end(), w.Data(), w.Data() + w.Total()); }

TMessageWriter Message(uint16_t code, const std::function<void(TMessageWriter&)>& write, bool encrypt,
                       uint8_t level = 0) {
  TMessageWriter w;
  w.SetCode(code);
  w.Begin();
  if (write) write(w);
  w.Finish(Server().GetEngine(), level, encrypt ? &Crypto() : nullptr);
  return w;
}

bool LeftOut(uint16_t code) {
  return code == AdminRequest::AddDatabase || code == AdminRequest::ModifyDatabase ||
         code == AdminRequest::StartServer;
}

// The configuration as the next input expects it: the default administrator, every address
// allowed, nothing the last input added.
void PutConfigurationBack(TConfiguration& config) {
  TStringList names;
  config.GetUserNames(names);
  for (int i = 0; i < names.Count(); ++i) config.DeleteUser(names.Get(i));
  config.AddUser(DefaultAdminName, DefaultAdminPassword, true, "");
  names.Clear();
  config.GetProcedureNames(DefaultAdminName, false, names);
  for (int i = 0; i < names.Count(); ++i) config.DeleteProcedure(names.Get(i));
  names.Clear();
  config.GetEventNames(names);
  for (int i = 0; i < names.Count(); ++i) config.DeleteEvent(names.Get(i));
  TConfigSettings settings;
  settings.AllowedAddresses = {"*"};
  config.ModifyConfig(settings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDataServer& server = Server();
  TDataEngine* engine = server.GetEngine();
  std::vector<uint8_t> input;
  Put(input, Message(REQUEST_CONNECTPARAMS, [](TMessageWriter& w) {
    w.WriteI64(40500);
    w.WriteBool(true);
    w.WriteText("FUZZ1");
    w.WriteU32(1);
  }, false));
  {
    const std::string user = DefaultAdminName, password = DefaultAdminPassword;
    std::vector<uint8_t> block((user.size() + password.size() + 2 + 7) / 8 * 8, 0);
    block[0] = static_cast<uint8_t>(user.size());
    std::memcpy(block.data() + 1, user.data(), user.size());
    block[1 + user.size()] = static_cast<uint8_t>(password.size());
    std::memcpy(block.data() + 2 + user.size(), password.data(), password.size());
    engine->EncryptBuffer(Crypto(), block.data(), block.size());
    Put(input, Message(REQUEST_LOGIN, [&](TMessageWriter& w) {
      w.WriteU32(static_cast<uint32_t>(block.size()));
      w.Write(block.data(), block.size());
    }, true));
  }
  while (size >= 5) {
    const uint8_t form = data[0];
    const uint16_t code = static_cast<uint16_t>(data[1] | (data[2] << 8));
    size_t length = static_cast<size_t>(data[3] | (data[4] << 8));
    data += 5;
    size -= 5;
    if (length > size) length = size;
    if (form & 1) {
      input.insert(input.end(), data, data + length);
    } else if (!LeftOut(code)) {
      // The bytes as blocks of up to 255 bytes each, as a client writes them.
      Put(input, Message(code, [&](TMessageWriter& w) {
        size_t at = 0;
        while (at < length) {
          const size_t n = std::min<size_t>(data[at], length - at - 1);
          w.Write(data + at + 1, n);
          at += 1 + n;
        }
      }, true, (form & 2) ? 1 : 0));
    }
    data += length;
    size -= length;
  }
  TMemoryByteStream stream;
  stream.Feed(input.data(), input.size());
  stream.EndInput();
  TAdminThread thread(&server);
  thread.SetTimeoutMs(1000);
  thread.SetDecompressLimit(size_t{1} << 20);
  thread.RunConnection(std::make_unique<TBorrowedStream>(stream));
  // The connection never logged out: its admin session stays dead and goes now.
  server.RemoveAllAdminSessions();
  PutConfigurationBack(server.GetConfiguration());
  return 0;
}
