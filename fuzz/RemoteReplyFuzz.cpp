// Feeds arbitrary replies to the message unit: the receiving checks (prefix, total), the
// decoder (decryption, payload length, decompression within a bound) and the block reader with
// reads of every width; or, as the reply of an open, to a remote cursor: the table's headers
// and definitions, the cursor state and the record images a stepping reply holds.
//
// Input: byte 0 picks the form: bit 0 clear: the rest follows a sound digest and a total that
//   matches it (so that decoding is reached), set: the rest is the whole message; bit 1: decrypt
//   with a fixed key; bit 2: the decoded reply opens a statement cursor of a remote session
//   (the open's reply layout), then the remaining blocks are read as stepping results. Byte 1
//   drives the sequence of reads. Engine errors are the expected outcome of a bad block;
//   anything else (a crash, a sanitizer report, another exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/Md5.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/RemoteMessage.h"

namespace {

TDataEngine& Engine() {
  static TDataEngine* engine = [] {
    auto* e = new TDataEngine();
    e->StartEngine();
    return e;
  }();
  return *engine;
}

TCryptoContext& Crypto() {
  static TCryptoContext* crypto = [] {
    TMD5Digest key{};
    MD5String("quintbarrow", key);
    return new TCryptoContext(Engine().InitCrypto(key.data(), key.size()));
  }();
  return *crypto;
}

constexpr size_t FuzzDecompressLimit = size_t{1} << 20;  // keeps each run small

// A remote session that never connects: its reply buffer is filled by hand, and a statement
// cursor opens from it without a request.
TDataSession& Session() {
  static TDataSession* session = [] {
    RegisterTablesLayer();
    auto* s = new TDataSession(&Engine());
    s->SetSessionType(stRemote);
    return s;
  }();
  return *session;
}

void OpenFromReply(uint8_t steps) {
  TDataDirectory* directory = Session().OpenDataDirectory("Fuzz", "", true);
  try {
    TDataCursor cursor(directory, true);
    cursor.SetTableName("Fuzzed");
    cursor.OpenCursor();
    TMessageReader& r = Session().Reply();
    std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
    for (int i = 0; i < 16 && !r.AtEnd(); ++i) {
      // A stepping result: status, state, record image; or a state alone.
      if ((steps & 1) != 0) r.ReadU16();
      cursor.ReadCursorState(r);
      if ((steps & 2) != 0) cursor.ReadReply(record.data(), record.size());
      steps = static_cast<uint8_t>(steps * 31 + 7);
    }
  } catch (const EVARURUEngineError&) {
  }
  Session().CloseDataDirectory(directory, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t form = data[0];
  uint8_t steps = data[1];
  data += 2;
  size -= 2;
  std::vector<uint8_t> message;
  if ((form & 1) == 0) {
    const auto& digest = Engine().SignatureDigest();
    message.assign(digest.begin(), digest.end());
    message.resize(MessagePrefixSize);
    message.insert(message.end(), data, data + size);
    PutU32(message.data() + 16, static_cast<uint32_t>(message.size()));
  } else {
    message.assign(data, data + size);
  }
  if ((form & 4) != 0) {
    TMessageReader& reply = Session().Reply();
    if (!reply.Load(message.data(), message.size())) return 0;
    if (!reply.Decode((form & 2) != 0 ? &Crypto() : nullptr, FuzzDecompressLimit)) return 0;
    OpenFromReply(steps);
    return 0;
  }
  TMessageReader reader(&Engine());
  if (!reader.Load(message.data(), message.size())) return 0;
  if (!reader.Decode((form & 2) != 0 ? &Crypto() : nullptr, FuzzDecompressLimit)) return 0;
  try {
    for (int i = 0; i < 64 && !reader.AtEnd(); ++i) {
      uint8_t small[16];
      switch (steps % 7) {
        case 0: reader.ReadU8(); break;
        case 1: reader.ReadU16(); break;
        case 2: reader.ReadU32(); break;
        case 3: reader.ReadI64(); break;
        case 4: reader.ReadF64(); break;
        case 5: reader.Read(small, sizeof small); break;
        default: reader.ReadText(); break;
      }
      steps = static_cast<uint8_t>(steps * 31 + 7);
    }
  } catch (const EVARURUEngineError&) {
  }
  return 0;
}
