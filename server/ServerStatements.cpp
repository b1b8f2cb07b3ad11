// The main port's statement handlers (790 to 830): a statement of a database, prepared and run
// as a local client would, its SELECT result handed to the client as a cursor of the session
// with a handle of its own. Layouts are RemoteMessage.h's.
//
// Parameters come with their definitions, but neither their offsets nor their sizes are taken
// from the client: each definition passes the image check, its size is the engine's for its
// type, its slot is laid out here, and a value block that is not exactly that size is 15002.
// A BLOB parameter's bytes arrive as a block of their own; the descriptor the statement reads
// points at them (the sender's reference never travels).
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/StringRoutines.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryParamBlock.h"
#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "server/DataServer.h"
#include "server/ServerCursorCallbacks.h"
#include "server/ServerRequests.h"
#include "server/ServerSession.h"

namespace {

constexpr unsigned RightCreate = 4;
// Clients before this engine version do not read the parameter count of a prepare reply.
constexpr int64_t ParamCountClientVersion = 40300;
constexpr size_t WireBlobSlotSize = 9;                          // has value, u32 length, u32 0
constexpr size_t BlobSlotSize = TDataCursor::BlobDescriptorSize;  // has value, u32 length, address

}  // namespace

TQueryStatement* TServerThread::ReadStatement() {
  TQueryStatement* statement = MainSession()->FindStatement(Request().ReadU32());
  if (!statement) RaiseError(Engine, VARURU_REMOTEINVREQUEST);
  return statement;
}

void TServerThread::ForgetResult(TQueryStatement* statement) {
  if (TDataCursor* result = statement->GetResultCursor()) MainSession()->ForgetCursor(result->SafeHandle());
}

void TServerThread::HandleCreateStatement() {
  TDataDirectory* directory = ReadDirectory();
  // The directory frees its statements with itself; the handle table only names it.
  auto* statement = new TQueryStatement(directory);
  const uint32_t handle = MainSession()->AddStatement(statement);
  BeginReply();
  Reply().WriteU32(handle);
  FinishReply();
}

void TServerThread::HandleFreeStatement() {
  TQueryStatement* statement = ReadStatement();
  ForgetResult(statement);
  MainSession()->ForgetStatement(statement->SafeHandle());
  delete statement;
  BeginReply();
  FinishReply();
}

void TServerThread::HandlePrepareStatement() {
  TQueryStatement* statement = ReadStatement();
  const uint32_t length = Request().ReadU32();
  const std::string sql = Request().ReadText();
  if (sql.size() != length) RaiseError(Engine, VARURU_UNCOMPRESS);
  const bool requestLive = Request().ReadBool();
  const int32_t maxRows = Request().ReadI32();
  ForgetResult(statement);
  statement->RequestLive = requestLive;
  statement->SetMaxRowCount(maxRows);
  statement->Prepare(sql);
  BeginReply();
  Reply().WriteU8(statement->StatementKind);
  Reply().WriteBool(statement->LiveResult);
  Reply().WriteBool(statement->LiveCursor);
  Reply().WriteBool(statement->SelectAll);
  if (ClientVersion >= ParamCountClientVersion) Reply().WriteU32(statement->ParamCount);
  if (statement->StatementKind != skSelect) {
    Reply().WriteText(ToShortString(statement->TableName));
    FinishReply();
    return;
  }
  TDataCursor* result = statement->GetResultCursor();
  if (result == nullptr || !result->IsOpen()) RaiseError(Engine, VARURU_REMOTEINVREQUEST);
  TDataDirectory* directory = result->GetDirectory();
  // A live result reads the database itself: the user's rights on it; a result table is the
  // session's own.
  if (statement->LiveResult) {
    directory->Rights = Server->GetConfiguration().GetDatabaseRights(Session->UserName, directory->GetDatabaseName());
    Reply().WriteText(directory->GetDatabaseName());
  } else {
    directory->Rights = AllRights;
  }
  Reply().WriteU32(MainSession()->AddCursor(result));
  Reply().WriteText(result->GetTableName());
  Reply().WriteBool(result->GetReadOnly());
  Reply().WriteBool(true);  // the table information follows
  WriteTableInfo(result, directory);
  WriteCursorState(result);
  Reply().WriteU8(result->GetActiveIndex());
  if (statement->LiveResult && !statement->SelectAll) {
    Reply().WriteU16(result->GetFieldCount());
    uint8_t image[768];
    for (uint16_t n = 1; n <= result->GetFieldCount(); ++n) {
      result->GetCursorFieldDefinition(n).SaveImage(image);
      Reply().Write(image, sizeof image);
    }
  }
  FinishReply();
}

void TServerThread::ReadStatementParams(std::vector<TFieldDefinition>& defs, std::vector<uint8_t>& values,
                                        std::vector<std::string>& blobs) {
  const uint16_t count = Request().ReadU16();
  if (count > TQueryParamBlock::MaxParams) RaiseError(Engine, VARURU_UNCOMPRESS);
  uint8_t image[768];
  size_t offset = 0;
  for (uint16_t i = 0; i < count; ++i) {
    TFieldDefinition def;
    if (Request().Read(image, sizeof image) != sizeof image || !def.LoadImage(image))
      RaiseError(Engine, VARURU_UNCOMPRESS);
    TFieldDefinition sized = def;
    sized.DataSize = 0;
    SetFieldDataSize(sized);
    if (sized.DataSize == 0) RaiseError(Engine, VARURU_UNCOMPRESS);
    def.DataSize = sized.DataSize;
    def.Offset = static_cast<uint16_t>(offset);
    offset += 1 + (def.DataType == dtBlob ? BlobSlotSize - 1 : def.DataSize);
    if (offset > UINT16_MAX) RaiseError(Engine, VARURU_UNCOMPRESS);
    defs.push_back(def);
  }
  values.assign(offset, 0);
  blobs.reserve(count);
  for (const TFieldDefinition& def : defs) {
    uint8_t* slot = values.data() + def.Offset;
    if (def.DataType != dtBlob) {
      if (Request().Read(slot, size_t{def.DataSize} + 1) != size_t{def.DataSize} + 1)
        RaiseError(Engine, VARURU_UNCOMPRESS);
      // A text ends inside its slot whatever was sent.
      if (def.DataType == dtString) slot[def.DataSize] = 0;
      continue;
    }
    uint8_t sent[WireBlobSlotSize];
    if (Request().Read(sent, sizeof sent) != sizeof sent) RaiseError(Engine, VARURU_UNCOMPRESS);
    blobs.push_back(Request().ReadText());
    const bool hasValue = sent[0] != 0;
    if (hasValue && blobs.back().size() != GetU32(sent + 1)) RaiseError(Engine, VARURU_UNCOMPRESS);
    slot[0] = hasValue ? 1 : 0;
    PutU32(slot + 1, hasValue ? static_cast<uint32_t>(blobs.back().size()) : 0);
    const uint8_t* bytes = hasValue ? reinterpret_cast<const uint8_t*>(blobs.back().data()) : nullptr;
    std::memcpy(slot + 5, &bytes, sizeof bytes);
  }
}

void TServerThread::HandleExecuteStatement() {
  TQueryStatement* statement = ReadStatement();
  std::vector<TFieldDefinition> defs;
  std::vector<uint8_t> values;
  std::vector<std::string> blobs;
  ReadStatementParams(defs, values, blobs);
  const bool progressWanted = Request().ReadBool();
  const bool dataLostWanted = Request().ReadBool();
  const bool logWanted = Request().ReadBool();
  std::vector<const TFieldDefinition*> pointers;
  for (const TFieldDefinition& def : defs) pointers.push_back(&def);
  TDataCursor* result = nullptr;
  {
    TStatementCallbacks callbacks(this, statement);
    callbacks.WantProgress(progressWanted);
    callbacks.WantDataLost(dataLostWanted);
    callbacks.WantLog(logWanted);
    statement->Execute(result, static_cast<uint16_t>(defs.size()), pointers.data(), values.data(), progressWanted,
                       dataLostWanted, logWanted);
  }
  BeginReply();
  Reply().WriteF64(statement->ExecutionTime);
  Reply().WriteU32(statement->RowsAffected);
  if (statement->StatementKind == skSelect) {
    if (result == nullptr) RaiseError(Engine, VARURU_REMOTEINVREQUEST);
    TDataDirectory* directory = result->GetDirectory();
    directory->Rights = statement->LiveResult ? Server->GetConfiguration().GetDatabaseRights(
                                                    Session->UserName, directory->GetDatabaseName())
                                              : AllRights;
    MainSession()->AddCursor(result);
    WriteCursorState(result);
  }
  FinishReply();
}

void TServerThread::HandleSaveResult() {
  TQueryStatement* statement = ReadStatement();
  const std::string database = ReadDatabaseName();
  const std::string table = ReadTableName(statement->Directory);
  const bool flag = Request().ReadBool();
  uint32_t rights = 0;
  if (IsMemoryName(database)) rights = AllRights;
  else if (!database.empty()) rights = Server->GetConfiguration().GetDatabaseRights(Session->UserName, database);
  else rights = statement->Directory->Rights;
  if ((rights & (uint32_t{1} << RightCreate)) == 0)
    RaiseError(Engine, VARURU_REMOTENOTAUTH, {}, Session->UserName, database);
  {
    TStatementCallbacks callbacks(this, statement);
    callbacks.WantProgress(flag);
    statement->SaveResult(database, table, flag);
  }
  BeginReply();
  FinishReply();
}
