// TQueryStatement on a remote session: the statement lives on the server and this object keeps
// its handle. Prepare, Execute, SaveResult and the destructor are one request each (790 to
// 830, layouts in engine/tables/RemoteMessage.h) under the session's request routine, which
// holds the session lock for the whole round trip; the statement serves the callbacks 2 to 6
// of its requests. A SELECT's result is a cursor of the server: the client opens a statement
// cursor on it from the prepare reply and keeps it until the next prepare or the end.
#include <cstring>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/FieldDefinition.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryParamBlock.h"
#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/RemoteMessage.h"

namespace {

// The oldest servers that send the parameter count, and the table name of other kinds.
constexpr int64_t ParamCountVersion = 40300;
constexpr int64_t TableNameVersion = 40100;

// A BLOB parameter's slot on the wire: has value, u32 length, u32 0.
constexpr size_t WireBlobSlotSize = 9;

void WriteBlobParam(TMessageWriter& w, bool hasValue, uint32_t length, const void* bytes) {
  uint8_t slot[WireBlobSlotSize] = {static_cast<uint8_t>(hasValue ? 1 : 0)};
  PutU32(slot + 1, hasValue ? length : 0);
  w.Write(slot, sizeof slot);
  w.Write(hasValue ? bytes : nullptr, hasValue ? length : 0);
}

void WriteParamDefinitions(TMessageWriter& w, size_t count, const TFieldDefinition* const* defs) {
  w.WriteU16(static_cast<uint16_t>(count));
  uint8_t image[TFieldDefinition::ImageSize];
  for (size_t i = 0; i < count; ++i) {
    defs[i]->SaveImage(image);
    w.Write(image, sizeof image);
  }
}

}  // namespace

void TQueryStatement::StatementRequest(uint16_t code, const std::function<void(TMessageWriter&)>& write,
                                       const std::function<void(TMessageReader&)>& read) {
  GetSession()->HandleRequest(code, RemoteHandle, write, read, [this](uint16_t kind) { return ServeCallback(kind); });
}

bool TQueryStatement::ServeCallback(uint16_t kind) {
  TDataSession* session = GetSession();
  TMessageReader& r = session->Reply();
  switch (kind) {
    case cbAbortProgress: {
      const uint16_t percent = r.ReadU16();
      bool abort = r.ReadBool();
      DoAbortProgress(percent, abort);
      session->AnswerCallback([&](TMessageWriter& w) { w.WriteBool(abort); });
      return true;
    }
    default:
      return session->ServeEventCallback(kind, TDataSession::EventsOf(this));
  }
}

void TQueryStatement::CreateRemote() {
  GetSession()->RemoteRequest(
      REQUEST_CREATESTMT, [&](TMessageWriter& w) { w.WriteU32(Directory->ServerHandle); },
      [&](TMessageReader& r) { RemoteHandle = r.ReadU32(); });
}

void TQueryStatement::FreeRemote() noexcept {
  try {
    StatementRequest(REQUEST_FREESTMT);
  } catch (...) {
    // A destructor cannot report; the server frees the statement with the connection.
  }
  try {
    CloseRemoteResult();
  } catch (...) {
    // As above: the result's directory goes with the session.
  }
}

void TQueryStatement::PrepareRemote(std::string_view sql) {
  const std::string text(sql.substr(0, sql.find('\0')));
  const int64_t version = GetSession()->GetServerVersion();
  StatementRequest(
      REQUEST_PREPARESTMT,
      [&](TMessageWriter& w) {
        w.WriteU32(static_cast<uint32_t>(text.size()));
        w.WriteText(text);
        w.WriteBool(RequestLive);
        w.WriteI32(MaxRowCount);
      },
      [&](TMessageReader& r) {
        StatementKind = r.ReadU8();
        LiveResult = r.ReadBool();
        LiveCursor = r.ReadBool();
        SelectAll = r.ReadBool();
        if (version >= ParamCountVersion) ParamCount = r.ReadU32();
        if (StatementKind == skSelect) {
          TableName.clear();
          CloseRemoteResult();
          OpenRemoteResult(r);
        } else {
          TableName = version >= TableNameVersion ? r.ReadText() : std::string();
        }
      });
}

void TQueryStatement::OpenRemoteResult(TMessageReader& r) {
  RemoteResultDatabase = LiveResult ? r.ReadText() : std::string("Remote_Query");
  TDataSession* session = GetSession();
  RemoteResultDirectory = session->OpenDataDirectory(RemoteResultDatabase, "", true);
  try {
    auto cursor = std::make_unique<TDataCursor>(RemoteResultDirectory, true);
    cursor->SetRemoteHandle(r.ReadU32());
    cursor->SetTableName(r.ReadText());
    cursor->SetReadOnly(r.ReadBool());
    cursor->OpenCursor();  // a statement's cursor reads its open from this reply
    if (LiveResult && !SelectAll) {
      const uint16_t count = r.ReadU16();
      std::vector<TFieldDefinition> defs(count);
      uint8_t image[TFieldDefinition::ImageSize];
      for (TFieldDefinition& def : defs)
        if (r.Read(image, sizeof image) != sizeof image || !def.LoadImage(image))
          RaiseError(session->GetEngine(), VARURU_UNCOMPRESS);
      cursor->SetFieldDefinitions(defs);
    }
    RemoteResultCursor = std::move(cursor);
  } catch (...) {
    CloseRemoteResult();
    throw;
  }
}

void TQueryStatement::CloseRemoteResult() {
  if (RemoteResultCursor) {
    RemoteResultCursor->CloseCursor(true);
    RemoteResultCursor.reset();
  }
  if (RemoteResultDirectory != nullptr) {
    TDataDirectory* directory = RemoteResultDirectory;
    RemoteResultDirectory = nullptr;
    GetSession()->CloseDataDirectory(directory, true);
  }
}

void TQueryStatement::ExecuteRemote(TDataCursor*& resultCursor, const std::function<void(TMessageWriter&)>& params,
                                    bool hasProgressHandler, bool hasDataLostHandler, bool hasLogHandler) {
  StatementRequest(
      REQUEST_EXECUTESTMT,
      [&](TMessageWriter& w) {
        params(w);
        w.WriteBool(hasProgressHandler);
        w.WriteBool(hasDataLostHandler);
        w.WriteBool(hasLogHandler);
      },
      [&](TMessageReader& r) {
        ExecutionTime = r.ReadF64();
        RowsAffected = r.ReadU32();
        if (StatementKind == skSelect) {
          // A SELECT prepared without a result cursor cannot take its state.
          if (!RemoteResultCursor) RaiseError(GetSession()->GetEngine(), VARURU_UNCOMPRESS);
          RemoteResultCursor->ReadCursorState(r);
          resultCursor = RemoteResultCursor.get();
        }
      });
  // The client's database follows the server's transaction without a request of its own.
  switch (StatementKind) {
    case skStartTransaction:
      if (!Directory->InTransaction()) Directory->StartTransaction(true);
      break;
    case skRollback:
      if (Directory->InTransaction()) Directory->RollbackTransaction(true);
      break;
    case skCommit:
      if (Directory->InTransaction()) Directory->CommitTransaction(false, true, true);
      break;
    default:
      break;
  }
}

void TQueryStatement::WriteRemoteParams(TMessageWriter& w, uint16_t count, const TFieldDefinition* const* defs,
                                        const uint8_t* values) {
  if (defs == nullptr || values == nullptr) count = 0;
  // A value without its definition has no place in the request: positions would shift.
  for (uint16_t i = 0; i < count; ++i)
    if (defs[i] == nullptr) RaiseError(nullptr, VARURU_SQLPARSE, {}, {}, {}, {}, {}, {}, "Parameter has no definition");
  WriteParamDefinitions(w, count, defs);
  for (uint16_t i = 0; i < count; ++i) {
    const TFieldDefinition& d = *defs[i];
    const uint8_t* slot = values + d.Offset;
    if (d.DataType == dtBlob) {
      // The slot holds the length and the address of the caller's bytes: the bytes travel.
      const uint8_t* source = nullptr;
      std::memcpy(&source, slot + 5, sizeof source);
      WriteBlobParam(w, slot[0] != 0 && source != nullptr, GetU32(slot + 1), source);
      continue;
    }
    TFieldDefinition sized = d;
    if (sized.DataSize == 0) SetFieldDataSize(sized);
    w.Write(slot, size_t{sized.DataSize} + 1);
  }
}

void TQueryStatement::WriteRemoteParams(TMessageWriter& w, const TQueryParamBlock& block) {
  const auto bad = [] {
    RaiseError(nullptr, VARURU_SQLPARSE, {}, {}, {}, {}, {}, {}, "Parameter block is damaged");
  };
  std::vector<const TFieldDefinition*> defs;
  for (const TFieldDefinition& d : block.Descriptors) defs.push_back(&d);
  WriteParamDefinitions(w, defs.size(), defs.data());
  for (const TFieldDefinition& d : block.Descriptors) {
    TFieldDefinition sized = d;
    if (sized.DataSize == 0) SetFieldDataSize(sized);
    const size_t size = d.DataType == dtBlob ? 8 : sized.DataSize;
    if (size_t{d.Offset} + 1 + size > block.Buffer.size()) bad();
    const uint8_t* slot = block.Buffer.data() + d.Offset;
    if (d.DataType != dtBlob) {
      w.Write(slot, size + 1);
      continue;
    }
    const bool hasValue = slot[0] != 0;
    const uint32_t length = GetU32(slot + 1);
    const std::string* bytes = block.Blob(GetU32(slot + 5));
    if (hasValue && (bytes == nullptr || length > bytes->size())) bad();
    WriteBlobParam(w, hasValue, length, hasValue ? bytes->data() : nullptr);
  }
}
