#include "engine/sql/DataChange.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/DataFile.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/RecordsBitmap.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/SemanticChecker.h"
#include "engine/expr/ValueConversion.h"
#include "engine/sql/JoinPlanning.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryExecution.h"
#include "engine/sql/QueryPreparation.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataTable.h"
#include "engine/tables/LockFile.h"
#include "platform/os/File.h"

namespace {

// Keeps the target's write lock from one row's change to the next for a short while (see
// TDataTableLocks::BeginWriteRun), instead of a lock and an unlock per row. A reader of another
// process that meets the lock waits no longer than one run, less than one wait of its retries.
// Not while an abort-progress handler may run between rows: it may take any time.
class TWriteRun {
 public:
  static constexpr int64_t MaxHoldNs = 1'000'000;
  static constexpr uint32_t ScanRowsPerLook = 16;  // unchanged rows between looks at the clock

  TWriteRun(TDataQuery& q, TSourceTable& target) {
    TDataCursor& cursor = *target.Cursor;
    if (cursor.IsRemote() || q.Owner->HasAbortProgressEvent() || cursor.GetTable() == nullptr) return;
    Entry = cursor.GetTable()->GetLockEntry();
    Begin();
  }
  ~TWriteRun() {
    try {
      End();
    } catch (...) {
      // A failure that brought us here is the one reported; the handle releases the rest.
    }
  }
  TWriteRun(const TWriteRun&) = delete;
  TWriteRun& operator=(const TWriteRun&) = delete;

  void Begin() {
    if (Entry == nullptr) return;
    Entry->BeginWriteRun();
    Since = std::chrono::steady_clock::now();
    Scanned = 0;
  }
  void End() {
    if (Entry != nullptr && Entry->WriteRunOpen()) Entry->EndWriteRun();
  }
  // Other processes cannot change the table now: the run holds its write lock.
  bool Held() const { return Entry != nullptr && Entry->WriteRunOpen(); }
  // After each row the statement met: the run ends when it has lasted its while.
  void Row(bool changed) {
    if (Entry == nullptr) return;
    if (!changed && ++Scanned % ScanRowsPerLook != 0) return;
    if (std::chrono::steady_clock::now() - Since < std::chrono::nanoseconds(MaxHoldNs)) return;
    End();
    Begin();
  }

 private:
  TDataTableLocks* Entry = nullptr;  // none: every row brackets itself
  std::chrono::steady_clock::time_point Since;
  uint32_t Scanned = 0;
};

// The transaction a change runs in: its own when none was running, else the caller's.
class TChangeTransaction {
 public:
  TChangeTransaction(TDataQuery& q, TSourceTable& target) : Q(q), Target(target), Directory(*target.Directory) {
    own_ = !Directory.InTransaction();
    // COMMIT INTERVAL 0 counts as not given.
    given_ = q.CommitIntervalGiven && q.CommitInterval > 0;
    if (given_) {
      interval_ = static_cast<uint32_t>(q.CommitInterval);
    } else {
      const TDataEngine* engine = DataEngine();
      const int64_t bufferSize = engine ? engine->MaxTableDataBufferSize : 32768;
      const int64_t bufferCount = engine ? engine->MaxTableDataBufferCount : 8192;
      const int64_t length = std::max<int64_t>(1, target.Cursor->GetRecordLength());
      interval_ = static_cast<uint32_t>(std::clamp<int64_t>(std::min(2 * bufferSize / length, bufferCount), 1, INT32_MAX));
    }
    if (own_) Directory.StartTransaction();
    run_.emplace(q, target);
  }

  // Rolls an own transaction back unless Finish ended it.
  ~TChangeTransaction() {
    run_.reset();
    if (!own_ || finished_) return;
    try {
      Directory.RollbackTransaction();
    } catch (...) {
      // The failure that brought us here is the one reported.
    }
  }
  TChangeTransaction(const TChangeTransaction&) = delete;
  TChangeTransaction& operator=(const TChangeTransaction&) = delete;

  // After each row met that did not change.
  void RowPassed() { run_->Row(false); }

  // No other process can change the target now: the write run holds its lock, or the target
  // is open without a lock-file entry (exclusively).
  bool OthersKeptOut() const {
    const TDataTable* table = Target.Cursor->GetTable();
    return run_->Held() || (table != nullptr && !Target.Cursor->IsRemote() && table->GetLockEntry() == nullptr);
  }

  // After each changed row.
  void RowChanged() {
    ++count_;
    run_->Row(true);
    if (!own_ && !given_) {
      Q.RowsAffected = count_;
      return;
    }
    if (!own_) Q.RowsAffected = count_;
    if (count_ % interval_ != 0) return;
    run_->End();  // the commit writes under its own lock of every table
    Directory.CommitTransaction(Q.CommitFlush, false);
    run_->Begin();
    Target.Cursor->SaveChangeCounters();
    Q.RowsAffected = count_;
  }

  // The end of the scan: an own transaction is committed and ended, or rolled back after an
  // abort (rows committed at earlier intervals stay).
  void Finish(bool aborted) {
    run_->End();
    finished_ = true;
    if (own_) {
      if (aborted)
        Directory.RollbackTransaction();
      else
        Directory.CommitTransaction(Q.CommitFlush, true);
    }
    if (!aborted) Q.RowsAffected = count_;
  }

 private:
  TDataQuery& Q;
  TSourceTable& Target;
  TDataDirectory& Directory;
  bool own_ = false;
  bool given_ = false;
  bool finished_ = false;
  uint32_t interval_ = 1;  // never 0
  uint32_t count_ = 0;
  std::optional<TWriteRun> run_;
};

// UPDATE takes the record locks of the rows it changes next together: a row's record and the
// records that follow it without a gap in the cursor's view (at most MaxRun in all), with one
// system call (see TDataTable::LockRecordsAhead). The system keeps neighbouring locks of one
// holder as one entry, and each new lock is checked against every entry of the file, so a
// statement holding thousands of record locks to the transaction's end pays for each lock
// taken alone. Taken ahead only when the walk will change every one of them, in this order:
// the whole WHERE is the cursor's filter (its view holds exactly the rows that pass it) and
// no other process can change the table meanwhile (the walk's last step, just made, saw the
// table as it is). The locks are those the rows would take one by one a moment later; whatever
// is not handed over is let go when the walk passes it or at the statement's end.
class TLockAhead {
 public:
  static constexpr uint32_t MaxRun = 64;

  TLockAhead(TDataQuery& q, TSourceTable& target) : Cursor(*target.Cursor), Table(target.Cursor->GetTable()) {
    Enabled = Table != nullptr && !Cursor.IsRemote() && q.SourceTables.size() == 1 && q.RowWhere.empty() &&
              target.Links.empty() && !target.RowCondition && !target.Listing;
  }
  ~TLockAhead() {
    try {
      Release();
    } catch (...) {
      // A failure that brought us here is the one reported; the close releases the rest.
    }
  }
  TLockAhead(const TLockAhead&) = delete;
  TLockAhead& operator=(const TLockAhead&) = delete;

  // Before record number is locked: it and the run that follows it, unless taken already.
  void Before(uint32_t number, bool othersKeptOut) {
    if (Enabled && othersKeptOut) Cursor.LockRecordsAhead(number, MaxRun);
  }
  void Release() {
    if (Enabled) Table->ReleaseRecordsAhead();
  }

 private:
  TDataCursor& Cursor;
  TDataTable* Table;
  bool Enabled = false;
};

// While UPDATE or DELETE walks its target: every record the walk stops at is read again and
// changed, which finds it in the cache when the walk read it there rather than into its own run.
class TStepsIntoCache {
 public:
  explicit TStepsIntoCache(TDataCursor& cursor) : Cursor(cursor) { Cursor.SetStepsIntoCache(true); }
  ~TStepsIntoCache() { Cursor.SetStepsIntoCache(false); }
  TStepsIntoCache(const TStepsIntoCache&) = delete;
  TStepsIntoCache& operator=(const TStepsIntoCache&) = delete;

 private:
  TDataCursor& Cursor;
};

// Stores an evaluated value in a target column of the record.
void StoreValue(TDataQuery& q, TDataCursor& cursor, const TUpdateField& f, uint8_t* record, const TExpToken& value,
                const std::string& valueText) {
  const char* statement = q.StatementKind == skInsert ? " in INSERT statement" : " in UPDATE statement";
  if (f.DataType == dtBlob) {
    int32_t size = 0;
    cursor.OpenBlob(f.FieldNumber, record, false, size, false, true, 2);
    if (q.StatementKind == skUpdate) cursor.TruncateBlob(f.FieldNumber, record, true, 0);
    if (value.IsNull) return;
    const int32_t count = BlobValueLength(value);
    if (count > 0) cursor.PutBlob(f.FieldNumber, record, true, 0, count, value.Value());
    return;
  }
  if (value.IsNull) {
    cursor.SetTableFieldValue(f.FieldNumber, record, nullptr);
    return;
  }
  uint8_t buffer[kConvertBufferSize + 8] = {};
  const auto size = static_cast<size_t>(std::clamp<int32_t>(value.ValueSize(), 0, kConvertBufferSize));
  std::memcpy(buffer, value.Value(), size);
  if (value.DataType != f.DataType &&
      !ConvertValue(value.DataType, static_cast<uint16_t>(size), value.TypeExtra, f.DataType, f.Size, f.Decimals, buffer))
    RaiseSqlError("Type mismatch between column " + f.ColumnName + " and constant value " + valueText + statement);
  cursor.SetTableFieldValue(f.FieldNumber, record, buffer);
}

// Every target column gets its value for the current combination of rows.
void AssignValues(TDataQuery& q, TSourceTable& target, uint8_t* record) {
  TSourceTable* owner = q.GetFirstSourceTable();
  for (size_t i = 0; i < q.UpdateFields.size(); ++i) {
    const TUpdateValue& v = *q.UpdateValues[i];
    TResultPtr value(EvaluateExpression(v.Expression.get(), nullptr, owner, q.LocaleID, &TSourceTable::FetchColumn));
    StoreValue(q, *target.Cursor, *q.UpdateFields[i], record, *value, v.SourceText);
  }
}

void InsertValues(TDataQuery& q) {
  TSourceTable& target = *q.GetFirstSourceTable();
  std::vector<uint8_t> record(target.Cursor->GetRecordSize(), 0);
  target.Cursor->InitRecord(record.data());
  AssignValues(q, target, record.data());
  target.Cursor->AppendRecord(record.data());
  q.RowsAffected = 1;
}

// Whether two cursors read the same table (through one directory or through two on the same
// folder).
bool SameTable(TDataCursor& a, TDataCursor& b) {
  TDataTable* x = a.GetTable();
  TDataTable* y = b.GetTable();
  if (x == nullptr || y == nullptr) return false;
  if (x == y) return true;
  // The open files' own identities: no path is resolved again.
  os::FileIdentity one, other;
  return x->GetDataFile().GetIdentity(one) && y->GetDataFile().GetIdentity(other) && one.device == other.device &&
         one.inode == other.inode;
}

void InsertSelect(TDataQuery& q, TDataQuery& source) {
  TSourceTable& target = *q.GetFirstSourceTable();
  TDataCursor& from = *source.ResultCursor;
  // A live source on the target table reads the rows the statement appends, too: only those
  // there were when it began are taken, or it would append without end.
  const uint32_t lastSourceRow =
      source.LiveCursor && SameTable(from, *target.Cursor) ? from.GetLastRecordID() : UINT32_MAX;
  std::vector<uint8_t> record(target.Cursor->GetRecordSize(), 0);
  std::vector<uint8_t> read(from.GetRecordSize(), 0);
  TExpToken value;
  TChangeTransaction transaction(q, target);
  TScanProgress progress(q, from);
  // An abort while the SELECT ran stops the statement: its rows are cut short, and inserting
  // them would report a part as the whole.
  bool aborted = source.ScanAborted;
  from.SetToBegin();
  while (!aborted && from.GetNextRecord(read.data()) == CursorOK) {
    if (progress.Step()) {
      aborted = true;
      break;
    }
    if (TDataCursor::GetRecordStatus(read.data()) == 1 || TDataCursor::GetBufferRecordID(read.data()) > lastSourceRow) {
      transaction.RowPassed();
      continue;
    }
    target.Cursor->InitRecord(record.data());
    for (size_t i = 0; i < q.UpdateFields.size(); ++i) {
      const auto field = static_cast<uint16_t>(i + 1);
      const TFieldDefinition& def = from.GetCursorFieldDefinition(field);
      value.DataType = def.DataType;
      value.SubType = def.SubType;
      value.TypeExtra = def.DataDecimals;
      ReadFieldIntoNode(from, def, read.data(), value);
      StoreValue(q, *target.Cursor, *q.UpdateFields[i], record.data(), value, source.SelectList[i]->SourceText);
    }
    // The target's position is no one's concern until the statement ends: not moved per row.
    target.Cursor->AppendRecord(record.data(), false);
    transaction.RowChanged();
  }
  transaction.Finish(aborted);
  if (!aborted) progress.Finish();
}

void UpdateRows(TDataQuery& q) {
  TSourceTable& target = *q.GetFirstSourceTable();
  TDataCursor& cursor = *target.Cursor;
  // Physical order: a change of a key cannot move the record ahead of the walk.
  cursor.SetIndexNumber(NoIndex);
  PushDownWhere(q);
  TStepsIntoCache steps(cursor);
  std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
  TRecordsBitmap changed;
  changed.SetSize(static_cast<int32_t>(std::min<uint32_t>(cursor.GetLastPhysicalRecord(), TRecordsBitmap::kMaxRecordCount)));
  TChangeTransaction transaction(q, target);
  TLockAhead ahead(q, target);  // let go before the transaction ends
  TScanProgress progress(q);
  bool aborted = false;
  for (bool more = FirstRow(q); more; more = NextRow(q)) {
    if (progress.Step()) {
      aborted = true;
      break;
    }
    if (!MatchRowWhere(q)) {
      transaction.RowPassed();
      continue;
    }
    const uint32_t number = cursor.GetCurrentRecordID();
    if (changed.IsSet(static_cast<int32_t>(number))) {
      transaction.RowPassed();
      continue;
    }
    ahead.Before(number, transaction.OthersKeptOut());
    try {
      // Read again, locked, and checked against the record as navigation read it.
      std::copy(target.RecordBuffer.begin(), target.RecordBuffer.end(), record.begin());
      const uint16_t code = cursor.GetCurrentRecord(record.data(), true);
      if (code != CursorOK) cursor.CheckStatus(code);
      AssignValues(q, target, record.data());
      cursor.ModifyRecord(record.data(), true, false);
    } catch (...) {
      try {
        cursor.CancelRecord();
      } catch (...) {
        // The change's own failure is the one reported.
      }
      throw;
    }
    if (static_cast<int32_t>(number) > 0) {
      if (static_cast<int64_t>(number) > changed.RecordCount()) changed.SetSize(static_cast<int32_t>(number));
      changed.SetBit(static_cast<int32_t>(number));
    }
    cursor.GetCurrentRecord(target.RecordBuffer.data(), false);
    transaction.RowChanged();
  }
  ahead.Release();
  transaction.Finish(aborted);
  if (!aborted) progress.Finish();
}

void DeleteRows(TDataQuery& q) {
  TSourceTable& target = *q.GetFirstSourceTable();
  TDataCursor& cursor = *target.Cursor;
  // Physical order: after a delete the walk goes on from the slot the record left.
  cursor.SetIndexNumber(NoIndex);
  PushDownWhere(q);
  TStepsIntoCache steps(cursor);
  TChangeTransaction transaction(q, target);
  TScanProgress progress(q);
  bool aborted = false;
  bool more = FirstRow(q);
  while (more) {
    if (progress.Step()) {
      aborted = true;
      break;
    }
    if (!MatchRowWhere(q)) {
      transaction.RowPassed();
      more = NextRow(q);
      continue;
    }
    cursor.DeleteRecord(target.RecordBuffer.data(), false);
    transaction.RowChanged();
    more = ContinueRow(q);
  }
  transaction.Finish(aborted);
  if (!aborted) progress.Finish();
}

TDataQuery* InsertSourceOf(TDataQuery& q) {
  for (auto& s : q.SubQueries)
    if (s->IsInsertSource) return s.get();
  return nullptr;
}

}  // namespace

void ExecuteDataChange(TDataQuery& q) {
  q.RowsAffected = 0;
  TDataQuery* source = q.StatementKind == skInsert ? InsertSourceOf(q) : nullptr;
  const bool valuesOnly = q.StatementKind == skInsert && source == nullptr;
  ResetSourceTables(q);
  RecheckParameters(q);
  if (!valuesOnly) {
    for (auto& t : q.SourceTables) t->Cursor->Refresh();
    for (auto& t : q.LastAutoIncTables) {
      if (!t->Cursor || !t->Cursor->IsOpen()) RaiseSqlError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
      t->Cursor->Refresh();
    }
  }
  TCursorEventForwarding events(*q.Owner, *q.GetFirstSourceTable()->Cursor);
  switch (q.StatementKind) {
    case skInsert:
      if (source != nullptr)
        InsertSelect(q, *source);
      else
        InsertValues(q);
      break;
    case skUpdate:
      UpdateRows(q);
      break;
    default:
      DeleteRows(q);
      break;
  }
}
