/*
 * Takes a text of SQL statements, runs them in order and presents the last one's result cursor as
 * the data set. A change to the SQL lines enters at QueryChanged, and ParseNextStatement cuts one
 * statement into statementText_ while moving sqlPosition_ past it. Opening goes through
 * CreateHandle to ExecuteStatement, which loops over prepare, parameter filling, execution and the
 * next cut. statement_, prepared_ and the database-use flags must move together, so closing comes
 * before unpreparing, and SetDBFlag drops the statement along with the last flag. A master's data
 * link closes and reopens the query through RefreshParams, and the transfers at the end work on
 * the open cursor.
 */
#include "data/VaruruQuery.h"

#include "data/DataMessages.h"
#include "data/EngineWorkers.h"
#include "data/VaruruDatabase.h"
#include "engine/core/StringRoutines.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryParamBlock.h"
#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "platform/classlib/ComponentStreaming.h"
#include "platform/classlib/StringList.h"
#include "platform/dataset/DBCommon.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/Field.h"

// ---- TVARURUQueryDataLink --------------------------------------------------------------------

TDataSet* TVARURUQueryDataLink::GetDetailDataSet() { return query_; }

void TVARURUQueryDataLink::ActiveChanged() {
  if (query_->Active()) query_->RefreshParams();
}

// A null field means the whole record changed, as when the master scrolls. An edit to a single
// master field does not re-run the query.
void TVARURUQueryDataLink::RecordChanged(TField* field) {
  if (field == nullptr && query_->Active()) query_->RefreshParams();
}

// Settles a pending edit in the detail before the master leaves its record.
void TVARURUQueryDataLink::CheckBrowseMode() {
  if (query_->Active()) query_->CheckBrowseMode();
}

// ---- TVARURUQuery ----------------------------------------------------------------------------

TVARURUQuery::TVARURUQuery(TComponent* owner)
    : TVARURUDBDataSet(owner),
      sql_(std::make_unique<TStringList>()),
      params_(std::make_unique<TVARURUParams>(this)),
      dataLink_(std::make_unique<TVARURUQueryDataLink>(this)) {
  // Edits made directly through SQL() arrive here too, so the parsed statement and the parameters
  // follow them without a call to SetSQL.
  sql_->OnChange = [this](TObject* sender) { QueryChanged(sender); };
}

TVARURUQuery::~TVARURUQuery() {
  Destroying();
  // An exception must not leave a destructor, so a failing close is reported through
  // InternalHandleException and the teardown goes on.
  try {
    Disconnect();
  } catch (...) {
    InternalHandleException();
  }
  // The handler captures this, so it is unhooked before the members start to go.
  sql_->OnChange = nullptr;
  dataLink_->SetDataSource(nullptr);
}

std::string TVARURUQuery::EngineVersion() const { return SEngineVersionText; }

// ---- SQL and parameters ----------------------------------------------------------------------

void TVARURUQuery::SetSQL(const TStrings& value) {
  if (value.Text() == sql_->Text()) return;
  Disconnect();
  // The update bracket holds OnChange back until all lines are in place, so QueryChanged parses
  // the finished text once and not a half-filled list. The failure path must close the bracket
  // too, or later edits would no longer be reported.
  sql_->BeginUpdate();
  try {
    sql_->Assign(value);
  } catch (...) {
    sql_->EndUpdate();
    throw;
  }
  sql_->EndUpdate();
}

void TVARURUQuery::DefineProperties(TFiler& filer) {
  TVARURUDBDataSet::DefineProperties(filer);
  filer.DefineProperty(
      "ParamData", [this](TReader& reader) { reader.ReadCollection(*params_); },
      [this](TWriter& writer) { writer.WriteCollection(*params_); }, params_->Count() > 0);
}

void TVARURUQuery::QueryChanged(TObject* /*sender*/) {
  sqlPosition_ = 1;
  // While the component loads from its stream, the statement is cut without touching params_,
  // which is filled from the streamed "ParamData".
  if (ComponentState().Contains(csLoading)) {
    ParseNextStatement(false);
    return;
  }
  Disconnect();
  ParseNextStatement(true);
  DataEvent(dePropertyChange, 0);
}

// The new list is built beside the old one, because the old values must be copied by name before
// params_ is cleared. With A=5 and B=7 held and a next statement that uses :B and :C, B keeps 7, C
// starts null and A disappears.
void TVARURUQuery::ParseNextStatement(bool createParams) {
  const std::string text = sql_->Text();
  if (!createParams) {
    ParseSQLParams(nullptr, text, sqlPosition_, statementText_, false);
    return;
  }
  TVARURUParams fresh(this);
  ParseSQLParams(&fresh, text, sqlPosition_, statementText_, true);
  fresh.AssignValues(*params_);
  params_->Clear();
  params_->Assign(&fresh);
}

void TVARURUQuery::SetParams(const TVARURUParams& value) { params_->AssignValues(value); }

// ---- Preparing -------------------------------------------------------------------------------

void TVARURUQuery::SetPrepared(bool value) {
  if (Active()) DatabaseError(SDataSetOpen, this);
  if (value == prepared_) return;
  // Frees the statement but leaves dbfPrepared set; only UnPrepare clears that flag as well. The
  // statement loop relies on this to go from one statement to the next without giving up the
  // database.
  if (!value) {
    FreeStatement();
  } else {
    if (statementText_.empty()) DatabaseError(SNoSQLStatement, this);
    CreateStatement(statementText_);
  }
  // Reached only when CreateStatement did not throw, so a failed prepare leaves prepared_ false
  // and can be tried again.
  prepared_ = value;
}

// The use flag is raised before the database handle is read, and lowered again if anything fails.
// RequestLive must be set before Prepare, which is where the engine decides on it.
void TVARURUQuery::CreateStatement(const std::string& text) {
  SetDBFlag(dbfPrepared, true);
  try {
    statement_ = std::make_unique<TQueryStatement>(Database()->Handle());
    statement_->RequestLive = requestLive_;
    statement_->SetMaxRowCount(maxRowCount_);
    statement_->Prepare(text);
  } catch (...) {
    statement_.reset();
    SetDBFlag(dbfPrepared, false);
    throw;
  }
}

void TVARURUQuery::FreeStatement() { statement_.reset(); }

void TVARURUQuery::UnPrepare() {
  SetPrepared(false);
  SetDBFlag(dbfPrepared, false);
}

// Looks through flags 0 to 15 for another one still set. With 0 (open) and 1 (prepared) both set,
// clearing 0 keeps the statement, so a closed query stays prepared; clearing 1 after that releases
// it. The release comes before the inherited call because the statement was created on the
// database's handle.
void TVARURUQuery::SetDBFlag(int flag, bool value) {
  if (!value && DBFlag(flag)) {
    bool others = false;
    for (int f = 0; f < 16 && !others; ++f) others = f != flag && DBFlag(f);
    if (!others) {
      FreeStatement();
      // Set directly, since UnPrepare would call back into SetDBFlag for a flag that is not
      // cleared yet.
      prepared_ = false;
    }
  }
  TVARURUDBDataSet::SetDBFlag(flag, value);
}

void TVARURUQuery::SetDatabaseName(const std::string& value) {
  // The new value is compared after FixPathDelimiters, so a path that normalizes to the current
  // name keeps the statement prepared.
  if (!ComponentState().Contains(csLoading) && FixPathDelimiters(value) != DatabaseName()) {
    CheckInactive();
    UnPrepare();
  }
  TVARURUDBDataSet::SetDatabaseName(value);
}

void TVARURUQuery::Disconnect() {
  // Close has to come first, because SetPrepared raises an error while the query is active.
  Close();
  UnPrepare();
}

void TVARURUQuery::SetRequestLive(bool value) {
  if (value == requestLive_) return;
  CheckInactive();
  // The engine decides live or canned when it prepares.
  if (prepared_) UnPrepare();
  requestLive_ = value;
}

void TVARURUQuery::SetMaxRowCount(int32_t value) {
  maxRowCount_ = value;
  // An existing statement takes the limit at once; otherwise CreateStatement passes it on later.
  if (statement_) statement_->SetMaxRowCount(value);
}

void TVARURUQuery::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  if (Active()) DatabaseError(SDataSetOpen, this);
  readOnly_ = value;
}

bool TVARURUQuery::GetCanModify() { return TVARURUDBDataSet::GetCanModify() && !readOnly_; }

// ---- Running ---------------------------------------------------------------------------------

void TVARURUQuery::ExecSQL() {
  if (Active()) DatabaseError(SDataSetOpen, this);
  // Holds the database for the whole run. After a SELECT the flag stays up for the open result; on
  // the other paths it is lowered below.
  SetDBFlag(dbfOpened, true);
  try {
    TDataCursor* cursor = Execute();
    if (statement_ && statement_->StatementKind == skSelect && cursor != nullptr) {
      // The SELECT has already run, so its cursor is parked for CreateHandle, which Open calls.
      // Without this, Open would execute the statement a second time. Both fields are reset
      // whether Open succeeds or throws, so a later Open executes normally.
      execSQLCursor_ = true;
      execCursor_ = cursor;
      try {
        Open();
      } catch (...) {
        execSQLCursor_ = false;
        execCursor_ = nullptr;
        throw;
      }
      execSQLCursor_ = false;
      execCursor_ = nullptr;
      return;
    }
    SetDBFlag(dbfOpened, false);
  } catch (...) {
    // When the query did become active, the flag belongs to the open result and must stay.
    if (!Active()) SetDBFlag(dbfOpened, false);
    throw;
  }
}

TDataCursor* TVARURUQuery::CreateHandle() {
  if (execSQLCursor_) return execCursor_;
  return Execute();
}

TDataCursor* TVARURUQuery::Execute() {
  // Lines that hold no statement, such as blank ones, pass this test and are refused by
  // SetPrepared with the same message.
  if (sql_->Count() == 0) DatabaseError(SNoSQLStatement, this);
  return ExecuteStatement();
}

void TVARURUQuery::FillFromMaster() {
  TDataSource* source = dataLink_->DataSource();
  TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
  if (master == nullptr) return;
  master->FieldDefs()->Update();
  for (int i = 0; i < params_->Count(); ++i) {
    TVARURUParam* p = params_->Items(i);
    // A value set by the application wins over the master's field.
    if (p->Bound()) continue;
    p->Assign(master->FieldByName(p->Name()));
    p->SetBound(false);  // it follows the master on the next run
  }
}

namespace {

// Which of a statement's progress, data-lost and log events reach an assigned handler of the
// query, by the statement's kind (the events InstallStatementEvents hands it); a remote
// statement asks the server for only these.
struct TWantedEvents {
  bool Progress = false;
  bool DataLost = false;
  bool Log = false;
};

// The cases must agree with those of InstallStatementEvents and the Statement... methods below: a
// kind added in one place only would either not ask for its events or have nowhere to deliver
// them.
TWantedEvents WantedEvents(const TVARURUQuery& q, uint8_t kind) {
  TWantedEvents w;
  switch (kind) {
    case skSelect: case skInsert: case skUpdate: case skDelete: w.Progress = static_cast<bool>(q.OnQueryProgress); break;
    case skAlterTable:
      w.Progress = static_cast<bool>(q.OnAlterProgress);
      w.DataLost = static_cast<bool>(q.OnDataLost);
      break;
    case skOptimizeTable: w.Progress = static_cast<bool>(q.OnOptimizeProgress); break;
    case skExportTable: w.Progress = static_cast<bool>(q.OnExportProgress); break;
    case skImportTable: w.Progress = static_cast<bool>(q.OnImportProgress); break;
    case skCreateIndex: w.Progress = static_cast<bool>(q.OnIndexProgress); break;
    case skVerifyTable:
      w.Progress = static_cast<bool>(q.OnVerifyProgress);
      w.Log = static_cast<bool>(q.OnVerifyLog);
      break;
    case skRepairTable:
      w.Progress = static_cast<bool>(q.OnRepairProgress);
      w.Log = static_cast<bool>(q.OnRepairLog);
      break;
    case skUpgradeTable:
      w.Progress = static_cast<bool>(q.OnUpgradeProgress);
      w.Log = static_cast<bool>(q.OnUpgradeLog);
      break;
    default: break;
  }
  return w;
}

}  // namespace

// The order matters. Preparing comes first because the statement's kind selects the events.
// OnGetParams precedes FillFromMaster so that values it binds are not overwritten, and
// BeforeExecute sees the master's values and can still change them before the block is built.
void TVARURUQuery::RunOneStatement() {
  SetPrepared(true);
  if (params_->Count() > 0 && OnGetParams) OnGetParams(this);
  FillFromMaster();
  if (BeforeExecute) BeforeExecute(this);
  InstallStatementEvents(true);
  try {
    TQueryParamBlock block;
    BuildParamBlock(*params_, block);
    TDataCursor* cursor = nullptr;
    const TWantedEvents wanted = WantedEvents(*this, statement_->StatementKind);
    statement_->Execute(cursor, block, wanted.Progress, wanted.DataLost, wanted.Log);
    // Added up over all statements of one run: an INSERT of 3 rows followed by an UPDATE of 5
    // gives 8. ExecuteStatement zeroes both totals at the start.
    rowsAffected_ += static_cast<int32_t>(statement_->RowsAffected);
    executionTime_ += statement_->ExecutionTime;
  } catch (...) {
    // The statement may be gone already, for example when its prepare failed inside a handler's
    // call, and InstallStatementEvents dereferences it.
    if (statement_) InstallStatementEvents(false);
    throw;
  }
  InstallStatementEvents(false);
}

TDataCursor* TVARURUQuery::ExecuteStatement() {
  rowsAffected_ = 0;
  executionTime_ = 0;
  bool abort = false;
  const std::string text = sql_->Text();
  while (!abort) {
    try {
      RunOneStatement();
    } catch (const std::exception& e) {
      // Without a handler, or in the designer, the first error ends the run. With one, the error
      // counts as handled and the loop goes on to the next statement unless the handler sets
      // abort.
      if (!OnQueryError || ComponentState().Contains(csDesigning)) throw;
      OnQueryError(this, e, abort);
    }
    // Fires once per statement, also after one whose error was handled.
    if (AfterExecute) AfterExecute(this);
    // A position past the text's end: every statement has run.
    if (sqlPosition_ > text.size()) break;
    ParseNextStatement(paramCheck_ || ComponentState().Contains(csDesigning));
    // Only blanks or comments were left. Leaving before SetPrepared(false) keeps the last executed
    // statement alive, so its result can be fetched below.
    if (statementText_.empty()) break;
    // Needed because SetPrepared(true) does nothing while prepared_ is true, and the old statement
    // would run again.
    SetPrepared(false);
  }
  // statement_ is null here when the last prepare failed and was handled, or when abort was set
  // with another statement still to come.
  TDataCursor* cursor = statement_ ? statement_->GetResultCursor() : nullptr;
  if (cursor == nullptr) return nullptr;
  // Live or canned, the statement owns its result: closing the data set must leave it be.
  if (!cursor->IsResultSet()) cursor->SetResultSetFlags(true, false);
  if (cursor->GetReadOnly()) readOnly_ = true;
  return cursor;
}

// ---- Statement events ------------------------------------------------------------------------

void TVARURUQuery::InstallStatementEvents(bool install) {
  TQueryStatement& s = *statement_;
  // All five events are cleared before any is set, so install = false is simply this part.
  s.SetAbortProgressEvent({});
  s.SetProgressEvent({});
  s.SetSteppedProgressEvent({});
  s.SetDataLostEvent({});
  s.SetLogEvent({});
  if (!install) return;
  switch (s.StatementKind) {
    case skSelect: case skInsert: case skUpdate: case skDelete:
      s.SetAbortProgressEvent(TStatementAbortProgressEvent::Of<&TVARURUQuery::StatementAbortProgress>(this));
      break;
    case skAlterTable:
      s.SetProgressEvent(TStatementProgressEvent::Of<&TVARURUQuery::StatementProgress>(this));
      s.SetDataLostEvent(TStatementDataLostEvent::Of<&TVARURUQuery::StatementDataLost>(this));
      break;
    case skOptimizeTable: case skExportTable: case skImportTable: case skCreateIndex:
      s.SetProgressEvent(TStatementProgressEvent::Of<&TVARURUQuery::StatementProgress>(this));
      break;
    case skVerifyTable: case skRepairTable: case skUpgradeTable:
      s.SetSteppedProgressEvent(TStatementSteppedProgressEvent::Of<&TVARURUQuery::StatementSteppedProgress>(this));
      s.SetLogEvent(TStatementLogEvent::Of<&TVARURUQuery::StatementLog>(this));
      break;
    default: break;
  }
}

// The handler's abort goes back to the engine by reference.
void TVARURUQuery::StatementAbortProgress(TQueryStatement* /*sender*/, uint16_t percent, bool& abort) {
  if (OnQueryProgress) OnQueryProgress(this, percent, abort);
}

void TVARURUQuery::StatementProgress(TQueryStatement* sender, uint16_t percent) {
  const TProgressEvent* e = nullptr;
  switch (sender->StatementKind) {
    case skAlterTable: e = &OnAlterProgress; break;
    case skOptimizeTable: e = &OnOptimizeProgress; break;
    case skExportTable: e = &OnExportProgress; break;
    case skImportTable: e = &OnImportProgress; break;
    case skCreateIndex: e = &OnIndexProgress; break;
    default: break;
  }
  if (e != nullptr && *e) (*e)(this, percent);
}

void TVARURUQuery::StatementSteppedProgress(TQueryStatement* sender, const std::string& step, uint16_t percent) {
  // These events are installed for verify, repair and upgrade only, so the last branch means
  // upgrade.
  const TSteppedProgressEvent* e = sender->StatementKind == skVerifyTable   ? &OnVerifyProgress
                                   : sender->StatementKind == skRepairTable ? &OnRepairProgress
                                                                            : &OnUpgradeProgress;
  if (*e) (*e)(this, step, percent);
}

void TVARURUQuery::StatementDataLost(TQueryStatement* /*sender*/, uint8_t cause, const std::string& context,
                                     bool& proceed, bool& stopAsking) {
  // Without a handler, proceed and stopAsking keep the values the engine passed in.
  if (OnDataLost) OnDataLost(this, static_cast<TDataLossCause>(cause), context, proceed, stopAsking);
}

void TVARURUQuery::StatementLog(TQueryStatement* sender, const std::string& line) {
  const TLogEvent* e = sender->StatementKind == skVerifyTable   ? &OnVerifyLog
                       : sender->StatementKind == skRepairTable ? &OnRepairLog
                                                                : &OnUpgradeLog;
  if (*e) (*e)(this, line);
}

// ---- Master ----------------------------------------------------------------------------------

TDataSource* TVARURUQuery::DataSource() const { return dataLink_->DataSource(); }

TDataSource* TVARURUQuery::GetDataSource() { return dataLink_->DataSource(); }

void TVARURUQuery::SetDataSource(TDataSource* value) {
  if (value != nullptr && IsLinkedTo(value)) DatabaseError(SCircularLink, this);
  dataLink_->SetDataSource(value);
}

// A parameter counts only if the master has a field of its name, and the query's own field is
// added only if it exists. With CustNo and Region in the master but only CustNo in the result,
// masterFields gets two entries and detailFields one, so equal indexes need not pair up.
void TVARURUQuery::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSource* source = dataLink_->DataSource();
  TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
  if (master == nullptr) return;
  for (int i = 0; i < params_->Count(); ++i) {
    const std::string& name = params_->Items(i)->Name();
    TField* field = master->FindField(name);
    if (field == nullptr) continue;
    masterFields.push_back(field);
    if (TField* own = FindField(name)) detailFields.push_back(own);
  }
}

void TVARURUQuery::RefreshParams() {
  TDataSource* source = dataLink_->DataSource();
  TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
  // In dsSetKey the master's fields hold search values and not a record, so they must not feed the
  // parameters.
  if (!Active() || master == nullptr || !master->Active() || master->State() == dsSetKey) return;
  // Keeps attached controls from showing the closed state between Close and Open. Each exit path
  // enables them again, since the calls are counted.
  DisableControls();
  try {
    Close();
    Open();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

// ---- Transfers -------------------------------------------------------------------------------

TDataCursor& TVARURUQuery::OpenResultCursor() {
  // An open query is required before Handle is dereferenced, and a pending edit is settled before
  // the cursor is used directly.
  CheckActive();
  CheckBrowseMode();
  return *Handle();
}

void TVARURUQuery::ImportTable(const std::string& fileName, const TTextTransferOptions& options) {
  TDataCursor& cursor = OpenResultCursor();
  InstallCursorEvents(cursor, ceImport);
  CursorImportTable(cursor, fileName, options, TransferFields(cursor, options, true), static_cast<bool>(OnImportProgress));
  // The rows were added through the cursor, behind the data set's back, so its record buffers are
  // read again. Export and SaveToStream need no such step.
  Resync(TResyncMode{});
}

void TVARURUQuery::ExportTable(const std::string& fileName, const TTextTransferOptions& options) {
  TDataCursor& cursor = OpenResultCursor();
  InstallCursorEvents(cursor, ceExport);
  CursorExportTable(cursor, fileName, options, TransferFields(cursor, options, false), static_cast<bool>(OnExportProgress));
}

void TVARURUQuery::LoadFromStream(TStream& stream) {
  TDataCursor& cursor = OpenResultCursor();
  InstallCursorEvents(cursor, ceLoadFromStream);
  CursorLoadFromStream(cursor, stream, static_cast<bool>(OnLoadFromStreamProgress));
  Resync(TResyncMode{});
}

void TVARURUQuery::SaveToStream(TStream& stream) {
  TDataCursor& cursor = OpenResultCursor();
  InstallCursorEvents(cursor, ceSaveToStream);
  CursorSaveToStream(cursor, stream, static_cast<bool>(OnSaveToStreamProgress));
}
