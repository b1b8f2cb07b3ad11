// Feeds arbitrary requests to a main-port connection of an in-process server: the request
// framing (prefix, total, decryption, payload length, decompression within a bound) and the
// dispatch with its gates and handlers, after a connect and a login, over a memory stream. The
// server's configuration lives in memory files; no port is opened.
//
// Before the fuzzer's records the connection opens the database "Fuzz" (a scratch folder with
// the table T: an integer key, a string and a BLOB) and a cursor open on T, and opens the BLOB
// field of a blank record (640), reading each reply, so that the cursor, database and BLOB-piece
// handlers see live handles. The configuration names the procedure "P", whose handler reads and
// changes every parameter slot it is given.
//
// Input: a sequence of records, each: u8 form, u16 code, u16 length, then that many bytes.
//   form bit 0 clear: the bytes are the payload of a sound message with that code (blocks as
//   the fuzzer writes them), set: the bytes go out as they are (any framing); bit 1: the sound
//   message is compressed; bit 2: the cursor's handle goes first as a block of its own, bit 3:
//   the database's handle; bit 4: then the BLOB field's number and the record holding the open
//   BLOB's reference (as 670 to 700 begin); bit 5: the procedure's name "P" first, and when
//   bytes follow, the first is a parameter count (0 to 3) and the next pairs each a parameter
//   definition's type and size (as 1251 begins). Error replies and closed connections are the expected outcomes; a crash, a
//   sanitizer report or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/Md5.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/RemoteMessage.h"
#include "fuzz/ScratchFolder.h"
#include "server/DataServer.h"
#include "server/ServerConfig.h"
#include "server/ServerProcedure.h"
#include "server/ServerRequests.h"
#include "server/ServerStream.h"

namespace {

// The scratch folder of the database "Fuzz".
const std::string& FuzzFolder() { return fuzzsupport::ScratchFolder("serverfuzz"); }

// The procedure "P": reads every slot and BLOB it is given and changes each, so that a list
// laid out wrongly shows as a read or write outside its buffers.
void TouchParams(void*, TDataSession*, const std::string&, const std::string&, void* list) {
  auto* params = static_cast<TServerProcedureParams*>(list);
  for (const TFieldDefinition& def : params->Definitions) {
    uint8_t* slot = params->Values.data() + def.Offset;
    const size_t width = def.DataType == dtBlob ? 5 : size_t{def.DataSize} + 1;
    for (size_t i = 0; i < width; ++i) slot[i] = static_cast<uint8_t>(slot[i] ^ 0x5A);
  }
  for (std::string& blob : params->Blobs) blob.append("x");
}

TDataServer& Server() {
  static TDataServer* server = [] {
    auto* engine = new TDataEngine();
    engine->EngineType = etServer;
    engine->TableReadLockRetryCount = engine->TableWriteLockRetryCount = engine->TableTransLockRetryCount = 1;
    engine->TableReadLockWaitTime = engine->TableWriteLockWaitTime = engine->TableTransLockWaitTime = 1;
    engine->StartEngine();
    TServerSettings settings;
    settings.ServerConfigFileName = "Memory/fuzzserver";
    auto* made = new TDataServer(engine, settings);
    bool failed = false;
    made->GetConfiguration().AddDatabase("Fuzz", "", FuzzFolder(), failed);
    made->GetConfiguration().AddProcedure("P", "");
    engine->OnServerProcedure = TServerProcedureEvent{&TouchParams, nullptr};
    return made;
  }();
  return *server;
}

// The table T, made again when an input deleted or renamed it.
void MakeTable(TDataEngine* engine) {
  TDataSession local(engine);
  TDataDirectory* d = local.OpenDataDirectory("Made", FuzzFolder());
  if (d->TableExists("T")) return;
  TTableCreateInfo info;
  auto field = [](const char* name, uint8_t type, uint16_t size) {
    TFieldDefinition def;
    def.Name = name;
    def.DataType = type;
    def.Size = size;
    return def;
  };
  info.Fields = {field("K", dtInteger, 0), field("S", dtString, 20), field("B", dtBlob, 0)};
  TIndexDefinition key;
  key.Name = "ByK";
  key.Unique = 1;
  key.KeyFieldCount = 1;
  key.FieldNumbers[0] = 1;
  info.Indexes = {key};
  TDataCursor c(d);
  c.SetTableName("T");
  c.SetExclusive(true);
  c.CreateTable(info);
}

uint32_t RecordSizeOfT(TDataEngine* engine) {
  TDataSession local(engine);
  TDataCursor c(local.OpenDataDirectory("Made", FuzzFolder()));
  c.SetTableName("T");
  c.OpenCursor();
  return c.GetRecordSize();
}

void Put(std::vector<uint8_t>& out, const TMessageWriter& w) { out.insert(out.end(), w.Data(), w.Data() + w.Total()); }

TMessageWriter Message(uint16_t code, const std::function<void(TMessageWriter&)>& write, uint8_t level = 0) {
  TMessageWriter w;
  w.SetCode(code);
  w.Begin();
  if (write) write(w);
  w.Finish(Server().GetEngine(), level, nullptr);
  return w;
}

// The server's reply to what was fed last, read from the stream's output within a bound; false
// when none came whole.
bool TakeReply(TMemoryByteStream& stream, std::vector<uint8_t>& pending, TMessageReader& reply) {
  for (int round = 0; round < 200; ++round) {
    if (pending.size() >= MessagePrefixSize) {
      const TMessageHeader header = GetMessageHeader(pending.data());
      if (header.Total < MessageHeaderSize) return false;
      if (pending.size() >= header.Total) {
        const bool loaded = reply.Load(pending.data(), header.Total) && reply.Decode(nullptr);
        pending.erase(pending.begin(), pending.begin() + header.Total);
        return loaded;
      }
    }
    stream.WaitOutput(1, 50);
    const std::vector<uint8_t> more = stream.TakeOutput();
    pending.insert(pending.end(), more.begin(), more.end());
  }
  return false;
}

// One request and its reply; the reply's code, or -1.
int Exchange(TMemoryByteStream& stream, std::vector<uint8_t>& pending, TMessageReader& reply, uint16_t code,
             const std::function<void(TMessageWriter&)>& write) {
  const TMessageWriter w = Message(code, write);
  stream.Feed(w.Data(), w.Total());
  return TakeReply(stream, pending, reply) ? reply.GetCode() : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDataServer& server = Server();
  TDataEngine* engine = server.GetEngine();
  MakeTable(engine);
  TMemoryByteStream stream;
  TServerThread thread(&server);
  thread.SetTimeoutMs(1000);
  thread.SetDecompressLimit(size_t{1} << 20);
  std::thread connection([&] { thread.RunConnection(std::make_unique<TBorrowedStream>(stream)); });

  std::vector<uint8_t> pending;
  TMessageReader reply(engine);
  uint32_t database = 0;
  uint32_t cursor = 0;
  Exchange(stream, pending, reply, REQUEST_CONNECTPARAMS, [](TMessageWriter& w) {
    w.WriteI64(40500);
    w.WriteBool(false);
    w.WriteText("FUZZ1");
    w.WriteU32(1);
  });
  {
    const std::string user = DefaultAdminName, password = DefaultAdminPassword;
    std::vector<uint8_t> block((user.size() + password.size() + 2 + 7) / 8 * 8, 0);
    block[0] = static_cast<uint8_t>(user.size());
    std::memcpy(block.data() + 1, user.data(), user.size());
    block[1 + user.size()] = static_cast<uint8_t>(password.size());
    std::memcpy(block.data() + 2 + user.size(), password.data(), password.size());
    TMD5Digest key{};
    MD5String(DefaultRemoteEncryptionPassword, key);
    TCryptoContext crypto = engine->InitCrypto(key.data(), key.size());
    engine->EncryptBuffer(crypto, block.data(), block.size());
    Exchange(stream, pending, reply, REQUEST_LOGIN, [&](TMessageWriter& w) {
      w.WriteU32(static_cast<uint32_t>(block.size()));
      w.Write(block.data(), block.size());
    });
  }
  if (Exchange(stream, pending, reply, REQUEST_OPENDATADIR, [](TMessageWriter& w) { w.WriteText("Fuzz"); }) == 0)
    database = reply.ReadU32();
  if (Exchange(stream, pending, reply, REQUEST_CREATECURSOR, [&](TMessageWriter& w) { w.WriteU32(database); }) == 0)
    cursor = reply.ReadU32();
  Exchange(stream, pending, reply, REQUEST_OPENCURSOR, [&](TMessageWriter& w) {
    w.WriteU32(cursor);
    w.WriteText("T");
    w.WriteBool(false);
    w.WriteBool(false);
  });

  // The BLOB field of a blank record, opened: the record then holds the server's reference.
  constexpr uint16_t BlobField = 3;
  std::vector<uint8_t> blobRecord(RecordSizeOfT(engine), 0);
  if (Exchange(stream, pending, reply, REQUEST_OPENBLOB, [&](TMessageWriter& w) {
        w.WriteU32(cursor);
        w.WriteU16(BlobField);
        w.Write(blobRecord.data(), blobRecord.size());
        w.WriteU8(2);
        w.WriteBool(false);
        w.WriteBool(false);
      }) == 0)
    reply.Read(blobRecord.data(), blobRecord.size());

  std::vector<uint8_t> input;
  while (size >= 5) {
    const uint8_t form = data[0];
    const uint16_t code = static_cast<uint16_t>(data[1] | (data[2] << 8));
    size_t length = static_cast<size_t>(data[3] | (data[4] << 8));
    data += 5;
    size -= 5;
    if (length > size) length = size;
    if (form & 1) {
      input.insert(input.end(), data, data + length);
    } else if (code != REQUEST_LOGOUT) {
      // The bytes as blocks of up to 255 bytes each, as a client writes them.
      Put(input, Message(code, [&](TMessageWriter& w) {
        if (form & 4) w.WriteU32(cursor);
        if (form & 8) w.WriteU32(database);
        if (form & 16) {
          w.WriteU16(BlobField);
          w.Write(blobRecord.data(), blobRecord.size());
        }
        size_t at = 0;
        if (form & 32) {
          // The name, then a count and definitions made from (type, size) byte pairs: images of
          // 768 bytes do not fit the fuzzer's blocks.
          w.WriteText("P");
          if (length > 0) {
            const uint16_t count = data[0] % 4;
            at = 1;
            w.WriteU16(count);
            for (uint16_t i = 0; i < count && at + 2 <= length; ++i, at += 2) {
              TFieldDefinition def;
              def.Name = "F" + std::to_string(i);
              def.DataType = data[at];
              def.Size = data[at + 1];
              uint8_t image[768];
              def.SaveImage(image);
              w.Write(image, sizeof image);
            }
          }
        }
        while (at < length) {
          const size_t n = std::min<size_t>(data[at], length - at - 1);
          w.Write(data + at + 1, n);
          at += 1 + n;
        }
      }, (form & 2) ? 1 : 0));
    }
    data += length;
    size -= length;
  }
  stream.Feed(input.data(), input.size());
  stream.EndInput();
  connection.join();
  // The connection never logged out: its session stays dead and goes now. A changed password
  // (request 840) is put back, so the next input logs in again.
  server.RemoveAllSessions();
  if (!server.GetConfiguration().CheckLogin(DefaultAdminName, DefaultAdminPassword))
    server.GetConfiguration().SetUserPassword(DefaultAdminName, DefaultAdminPassword);
  return 0;
}
