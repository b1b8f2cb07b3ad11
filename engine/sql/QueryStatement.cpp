/*
 * Carries SQL text through to a result. Prepare parses the text into a new Query and prepares it;
 * Execute then writes parameter values into nodes of that query's trees and runs it, as often as
 * wanted. Prepare, Execute, GetResultCursor and SaveResult first ask IsRemote and, in a remote
 * session, hand the work to the server instead. Params holds plain pointers into Query's trees, so
 * the list is emptied wherever the query is dropped. The remaining methods forward events to
 * assigned handlers and reach databases and rights through the directory's session.
 */
#include "engine/sql/QueryStatement.h"

#include <cstdint>
#include <cstring>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/StringRoutines.h"
#include "engine/sql/QueryExecution.h"
#include "engine/sql/QueryParamBlock.h"
#include "engine/sql/QueryPreparation.h"
#include "engine/sql/ResultTable.h"
#include "engine/sql/SourceTable.h"
#include "engine/sql/SqlServices.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/RemoteMessage.h"

TQueryStatement::TQueryStatement() : Parser(std::make_unique<TExpressionParser>(this)) { RegisterSqlServices(); }

TQueryStatement::TQueryStatement(TDataDirectory* directory)
    : Directory(directory), Parser(std::make_unique<TExpressionParser>(this)) {
  RegisterSqlServices();
  if (Directory != nullptr) {
    // A named database is known by its name (a server checks rights by it and shows no folder);
    // an unnamed one by its folder.
    const std::string& name = Directory->GetDatabaseNameSetting();
    // An in-memory directory is "Memory" whatever its settings say. Otherwise a directory named
    // "Sales" in folder "data" gives "Sales", and the same folder without a name gives "data".
    // OpenDatabase compares against this value later.
    DatabaseName = Directory->IsMemory() ? std::string("Memory") : name.empty() ? Directory->GetDirectory() : name;
    if (IsRemote()) CreateRemote();  // before the directory lists it: a refusal leaves nothing
    // Listed last because a constructor that throws never runs its destructor, so nothing would
    // take the pointer off the directory's list again.
    Directory->AddStatement(this);
  }
}

// The query (its tables and result) goes first, while the directory still stands; Params
// points into its trees.
TQueryStatement::~TQueryStatement() {
  // The server's statement is released first, while Directory and its session can still be
  // reached.
  if (IsRemote()) FreeRemote();
  Params.clear();
  Query.reset();
  if (Directory != nullptr) Directory->RemoveStatement(this);
}

void TQueryStatement::ParseSQL(std::string_view sql) {
  // The pointers go before the trees they point into. Resetting the count and kind here as well
  // means that a parse that throws leaves both at 0.
  Params.clear();
  ParamCount = 0;
  StatementKind = 0;
  LiveResult = LiveCursor = SelectAll = false;
  TableName.clear();
  Query.reset();
  Query = std::make_unique<TDataQuery>(*this);

  TExpressionParser& parser = *Parser;
  parser.ErrorCode = VARURU_SQLPARSE;
  parser.ErrorContext = "SQL statement";
  parser.ErrorName1.clear();
  parser.ErrorName2.clear();
  // The parser outlives each query, so it must be pointed at the new one before any token is read;
  // the query it knew before has just been freed.
  parser.Statement = Query.get();
  try {
    parser.SetText(sql);
    parser.NextToken();
    Query->ParseStatement(nullptr);
  } catch (...) {
    // The failed parse freed the trees under construction: their parameter nodes are gone.
    Params.clear();
    throw;
  }

  StatementKind = Query->StatementKind;
  if (StatementKind == skSelect) {
    Query->RequestLive = RequestLive && Query->TargetTable.empty();
    Query->MaxRowCount = MaxRowCount;
  } else {
    Query->RequestLive = true;
    Query->MaxRowCount = -1;
  }
  ParamCount = static_cast<uint32_t>(Params.size());
}

void TQueryStatement::Prepare(std::string_view sql) {
  if (IsRemote()) return PrepareRemote(sql);
  ParseSQL(sql);
  try {
    PrepareQuery(*Query);
  } catch (...) {
    // Nothing of a failed preparation stays usable.
    Params.clear();
    ParamCount = 0;
    Query.reset();
    StatementKind = 0;
    throw;
  }
  LiveResult = Query->LiveResult;
  LiveCursor = Query->LiveCursor;
  SelectAll = Query->SelectAll;
  ParamCount = static_cast<uint32_t>(Params.size());
  // Both tests are ranges, so they depend on the numeric order of the kinds. Kinds from skInsert
  // to skDelete take the name of the first source table, and those from skCreateTable to
  // skDropIndex take it from the cursor left in ResultCursor. Other kinds, SELECT among them, end
  // with an empty name.
  if (StatementKind >= skInsert && StatementKind <= skDelete) {
    if (TSourceTable* first = Query->GetFirstSourceTable()) TableName = first->TableName;
  } else if (StatementKind >= skCreateTable && StatementKind <= skDropIndex && Query->ResultCursor != nullptr) {
    TableName = Query->ResultCursor->GetTableName();
  } else {
    TableName.clear();
  }
}

void TQueryStatement::Execute(TDataCursor*& resultCursor, uint16_t paramCount, const TFieldDefinition* const* paramDefs,
                              const uint8_t* paramValues, bool hasProgressHandler, bool hasDataLostHandler,
                              bool hasLogHandler) {
  // Cleared before anything can raise, so a caller never sees a stale cursor after a failure.
  resultCursor = nullptr;
  if (IsRemote()) {
    ExecuteRemote(
        resultCursor, [&](TMessageWriter& w) { WriteRemoteParams(w, paramCount, paramDefs, paramValues); },
        hasProgressHandler, hasDataLostHandler, hasLogHandler);
    return;
  }
  if (!Query || !Query->Prepared) RaiseError(nullptr, VARURU_SQLPARSE, {}, {}, {}, {}, {}, {}, "Statement is not prepared");
  // Without all three arguments the parameter nodes keep the values they already hold. The
  // overload for parameter blocks relies on this.
  if (paramCount > 0 && paramDefs != nullptr && paramValues != nullptr) SetParamValues(paramCount, paramDefs, paramValues);
  ExecuteQuery(*Query, resultCursor);
  ExecutionTime = Query->ExecutionTime;
  RowsAffected = Query->RowsAffected;
}

void TQueryStatement::Execute(TDataCursor*& resultCursor, const TQueryParamBlock& block, bool hasProgressHandler,
                              bool hasDataLostHandler, bool hasLogHandler) {
  resultCursor = nullptr;
  if (IsRemote()) {
    ExecuteRemote(
        resultCursor, [&](TMessageWriter& w) { WriteRemoteParams(w, block); }, hasProgressHandler,
        hasDataLostHandler, hasLogHandler);
    return;
  }
  // Tested before the values are written; the inner Execute repeats the test, but only after
  // SetBlockValues has changed the nodes.
  if (!Query || !Query->Prepared) RaiseError(nullptr, VARURU_SQLPARSE, {}, {}, {}, {}, {}, {}, "Statement is not prepared");
  SetBlockValues(block);
  // A count of 0 keeps the inner call from overwriting the values just set.
  Execute(resultCursor, 0, nullptr, nullptr, hasProgressHandler, hasDataLostHandler, hasLogHandler);
}

// Each descriptor's Offset leads to a slot of one flag byte (0 means null) followed by the data.
// Descriptors and parameters are paired by position, and extras on either side are ignored. A slot
// that does not fit raises before the statement runs, though parameters ahead of it already have
// their new values.
void TQueryStatement::SetBlockValues(const TQueryParamBlock& block) {
  const auto bad = [] {
    RaiseError(nullptr, VARURU_SQLPARSE, {}, {}, {}, {}, {}, {}, "Parameter block is damaged");
  };
  for (size_t i = 0; i < block.Descriptors.size() && i < Params.size(); ++i) {
    const TFieldDefinition& d = block.Descriptors[i];
    TExpToken* p = Params[i];
    if (p == nullptr) continue;
    const size_t start = d.Offset;
    // Must come before the subtraction below: with an offset equal to the buffer size, the
    // unsigned result would wrap to a huge number.
    if (start >= block.Buffer.size()) bad();
    const uint8_t* slot = block.Buffer.data() + start;
    const size_t room = block.Buffer.size() - start - 1;  // bytes after the flag
    const bool hasValue = slot[0] != 0;
    p->DataType = d.DataType;
    p->SubType = d.SubType;
    p->IsNull = !hasValue;
    if (d.DataType == dtBlob) {
      // A BLOB slot has a 4-byte length and a 4-byte reference after its flag. In a 20-byte buffer
      // a slot at offset 11 leaves 20 - 11 - 1 = 8 bytes, which just fits.
      if (room < 8) bad();
      const uint32_t length = GetU32(slot + 1);
      const std::string* bytes = block.Blob(GetU32(slot + 5));
      // A null parameter may have any reference, since its bytes are not read. The upper limit
      // leaves room for a memo's closing zero: 2147483646 + 1 is still a valid int32_t.
      if (hasValue && (bytes == nullptr || length > bytes->size() || length > INT32_MAX - 1)) bad();
      const bool memo = d.SubType == stMemo;
      p->TypeExtra = 0;
      // A memo is stored with a closing zero byte: 5 characters take 6 bytes with the zero at
      // index 5, and a null memo takes 1 byte.
      p->SetValueSize(static_cast<int32_t>(hasValue ? length : 0) + (memo ? 1 : 0));
      if (hasValue && length > 0) std::memcpy(p->Value(), bytes->data(), length);
      if (memo) p->Value()[hasValue ? length : 0] = 0;
      continue;
    }
    // The size is worked out on a copy, because the caller's definition is const and may carry a
    // DataSize of 0.
    TFieldDefinition sized = d;
    if (sized.DataSize == 0) SetFieldDataSize(sized);
    if (sized.DataSize > room) bad();
    p->TypeExtra = d.Decimals;
    p->SetValueSize(sized.DataSize);
    std::memcpy(p->Value(), slot + 1, sized.DataSize);
  }
}

// Fills the nodes from the caller's own memory, with the same flag byte first in each slot. No
// buffer size is passed, so the caller must supply a full slot for every definition. A null
// definition leaves its parameter unchanged.
void TQueryStatement::SetParamValues(uint16_t count, const TFieldDefinition* const* defs, const uint8_t* values) {
  for (size_t i = 0; i < count && i < Params.size(); ++i) {
    const TFieldDefinition* d = defs[i];
    TExpToken* p = Params[i];
    if (d == nullptr || p == nullptr) continue;
    const uint8_t* slot = values + d->Offset;
    const bool hasValue = slot[0] != 0;
    p->DataType = d->DataType;
    p->SubType = d->SubType;
    p->IsNull = !hasValue;
    if (d->DataType == dtBlob) {
      // The slot holds the length and the address of the caller's bytes.
      const uint32_t length = GetU32(slot + 1);
      const uint8_t* source = nullptr;
      // The address is copied bytewise because it starts 5 bytes into the slot and need not be
      // aligned for a pointer.
      std::memcpy(&source, slot + 5, sizeof(source));
      const bool memo = d->SubType == stMemo;
      p->TypeExtra = 0;
      p->SetValueSize(static_cast<int32_t>(length) + (memo ? 1 : 0));
      if (hasValue && source != nullptr && length > 0) std::memcpy(p->Value(), source, length);
      if (memo) p->Value()[length] = 0;
      continue;
    }
    TFieldDefinition sized = *d;
    if (sized.DataSize == 0) SetFieldDataSize(sized);
    p->TypeExtra = d->Decimals;
    p->SetValueSize(sized.DataSize);
    std::memcpy(p->Value(), slot + 1, sized.DataSize);
  }
}

// The cursor stays owned by the statement or its query, so the pointer is not to be kept beyond
// the next Prepare.
TDataCursor* TQueryStatement::GetResultCursor() const {
  if (IsRemote()) return RemoteResultCursor.get();
  return Query ? Query->ResultCursor : nullptr;
}

void TQueryStatement::SaveResult(const std::string& databaseName, const std::string& tableName, bool flag) {
  if (IsRemote()) {
    StatementRequest(REQUEST_SAVERESULT, [&](TMessageWriter& w) {
      w.WriteText(databaseName);
      w.WriteText(tableName);
      w.WriteBool(flag);
    });
    return;
  }
  if (Query) SaveQueryResult(*Query, databaseName, tableName, false);
}

void TQueryStatement::SetMaxRowCount(int32_t value) {
  if (value == MaxRowCount) return;
  MaxRowCount = value;
  if (Query) Query->MaxRowCount = value;
}

// ---- Events -----------------------------------------------------------------------------------

void TQueryStatement::RebindEvents(void* newObject) {
  // Only Data changes; the method each event calls stays the same. Unassigned events are passed
  // over.
  if (OnAbortProgress.Assigned()) OnAbortProgress.Data = newObject;
  if (OnProgress.Assigned()) OnProgress.Data = newObject;
  if (OnSteppedProgress.Assigned()) OnSteppedProgress.Data = newObject;
  if (OnDataLost.Assigned()) OnDataLost.Data = newObject;
  if (OnLog.Assigned()) OnLog.Data = newObject;
}

void TQueryStatement::DoAbortProgress(uint16_t percent, bool& abort) {
  // Without a handler abort keeps the value the caller gave it, so the caller must initialise it.
  if (OnAbortProgress) OnAbortProgress(this, percent, abort);
}
void TQueryStatement::DoProgress(uint16_t percent) {
  if (OnProgress) OnProgress(this, percent);
}
void TQueryStatement::DoSteppedProgress(const std::string& step, uint16_t percent) {
  if (OnSteppedProgress) OnSteppedProgress(this, step, percent);
}
void TQueryStatement::DoDataLost(uint8_t cause, const std::string& context, bool& proceed, bool& stopAsking) {
  // As with abort, proceed and stopAsking come back unchanged when no handler is assigned, which
  // makes the caller's initial values the default answer.
  if (OnDataLost) OnDataLost(this, cause, context, proceed, stopAsking);
}
void TQueryStatement::DoLog(const std::string& line) {
  if (OnLog) OnLog(this, line);
}

// ---- The database -----------------------------------------------------------------------------

TDataSession* TQueryStatement::GetSession() const { return Directory ? Directory->GetSession() : nullptr; }

uint16_t TQueryStatement::GetProgressPercent() const {
  const TDataSession* session = GetSession();
  return session ? session->GetProgressPercent() : 100;
}

bool TQueryStatement::IsRemote() const {
  const TDataSession* session = GetSession();
  // A statement without a session counts as local.
  return session != nullptr && session->IsRemote();
}

std::string TQueryStatement::SourceDatabaseName(const std::string& pathPart) const {
  if (pathPart.empty()) return DatabaseName;
  return IsMemoryPath(pathPart) ? std::string("Memory") : pathPart;
}

void TQueryStatement::CheckRights(int rightsCode, const std::string& databaseName) {
  TDataSession* session = GetSession();
  // A negative code means that no right is needed; it has to be caught before the cast below,
  // which would turn -1 into 255.
  if (session == nullptr || rightsCode < 0) return;
  if (!session->DoCheckRights(databaseName, static_cast<uint8_t>(rightsCode)))
    RaiseError(nullptr, VARURU_NOTSUFFTABLERIGHTS, {}, {}, databaseName);
}

TDataDirectory* TQueryStatement::OpenDatabase(const std::string& databaseName) {
  TDataSession* session = GetSession();
  if (session == nullptr)
    RaiseError(nullptr, VARURU_SQLPARSE, {}, {}, {}, {}, {}, {}, "Statement has no database");
  // On the server a database is what the server's configuration names it: its folder and the
  // user's rights come from there, and the in-memory database is the client's own. A name the
  // server does not know is refused, never taken for a folder of the server's machine. (A
  // session of the server's engine that no client owns has no such hooks.)
  if (session->IsServerSession() && session->OnGetDatabaseDirectory) {
    const std::string name = IsMemoryPath(databaseName) ? std::string("Memory") : databaseName;
    TDataDirectory* directory = session->OpenHookedDatabase(name, 0);
    if (directory == nullptr) RaiseError(nullptr, VARURU_NOTSUFFTABLERIGHTS, {}, {}, name);
    return directory;
  }
  // Tested ahead of the comparison with DatabaseName, so the in-memory database is opened with an
  // empty folder even when it is the statement's own.
  if (IsMemoryPath(databaseName)) return session->OpenDataDirectory("Memory", "");
  // The statement's own database keeps its name; another folder is named by its path.
  if (databaseName == DatabaseName)
    return session->OpenDataDirectory(Directory->GetDatabaseNameSetting(), Directory->GetDirectory());
  // The path serves as both name and folder here.
  return session->OpenDataDirectory(databaseName, databaseName);
}

void TQueryStatement::CloseDatabase(TDataDirectory* directory) {
  if (TDataSession* session = GetSession()) session->CloseDataDirectory(directory);
}
