#include "engine/sql/TableMaintenance.h"

#include <string>
#include <vector>

#include "engine/core/FieldDefinition.h"
#include "engine/core/IndexFile.h"
#include "engine/core/StringRoutines.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryExecution.h"
#include "engine/sql/QueryPreparation.h"
#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/DataDirectory.h"

namespace {

constexpr size_t kMaxTransferColumns = 1023;

void SetOpenOptions(TDataCursor& cursor, bool exclusive) {
  cursor.SetExclusive(exclusive);
  cursor.SetReadOnly(false);
  cursor.SetPhysicalOrder(false);
}

// Sets the open options every table statement starts with; false when IF EXISTS met a missing
// table and the statement is to do nothing.
bool StartTableStatement(TDataQuery& q, bool exclusive) {
  SetOpenOptions(*q.ResultCursor, exclusive);
  return !(q.IfExists && !q.ResultDirectory->TableExists(q.ResultCursor->GetTableName()));
}

// The fields that EXPORT and IMPORT carry: the named columns in the order given, or every field
// in table order. The cursor's own definitions are pointed at, as they outlive the transfer.
std::vector<const TFieldDefinition*> TransferColumns(const TDataQuery& q, TDataCursor& cursor) {
  std::vector<const TFieldDefinition*> fields;
  if (!q.Columns.empty()) {
    for (const std::string& name : q.Columns) fields.push_back(&cursor.FindField(name));
  } else {
    for (uint16_t n = 1; n <= cursor.GetFieldCount(); ++n) fields.push_back(&cursor.GetCursorFieldDefinition(n));
  }
  if (fields.size() > kMaxTransferColumns)
    RaiseSqlError("Maximum number of columns (" + std::to_string(kMaxTransferColumns) + ") exceeded");
  return fields;
}

void ExecuteTransfer(TDataQuery& q) {
  if (!StartTableStatement(q, q.Exclusive)) return;
  TDataCursor& cursor = *q.ResultCursor;
  cursor.OpenCursor();
  TCursorCloser closer{cursor};
  const std::vector<const TFieldDefinition*> fields = TransferColumns(q, cursor);
  TCursorEventForwarding events(*q.Owner, cursor);
  const std::string fileName = cursor.GetSession()->ServerFileName(cursor.GetDirectory(), q.FileName);
  const int32_t count =
      q.StatementKind == skExportTable
          ? cursor.ExportTable(fileName, q.Delimiter, fields, q.DateFormat, q.TimeFormat, q.DecimalSeparator,
                               q.WithHeaders, true)
          : cursor.ImportTable(fileName, q.Delimiter, fields, q.DateFormat, q.TimeFormat, q.DecimalSeparator,
                               q.WithHeaders, true);
  q.RowsAffected = count > 0 ? static_cast<uint32_t>(count) : 0;
}

void ExecuteEmptyTable(TDataQuery& q) {
  if (!StartTableStatement(q, true)) return;
  TDataCursor& cursor = *q.ResultCursor;
  cursor.OpenCursor();
  TCursorCloser closer{cursor};
  const int32_t before = cursor.GetRecordCount();
  cursor.EmptyTable();
  q.RowsAffected = before > 0 ? static_cast<uint32_t>(before) : 0;
}

void ExecuteOptimizeTable(TDataQuery& q) {
  if (!StartTableStatement(q, true)) return;
  TDataCursor& cursor = *q.ResultCursor;
  TCursorEventForwarding events(*q.Owner, cursor);
  q.RowsAffected = cursor.OptimizeTable(q.IndexName, q.NoBackup);
}

// VERIFY and REPAIR TABLE report through the statement's events; their result is in the log.
void ExecuteRepairTable(TDataQuery& q) {
  if (!StartTableStatement(q, true)) return;
  TDataCursor& cursor = *q.ResultCursor;
  TCursorEventForwarding events(*q.Owner, cursor);
  const bool verifyOnly = q.StatementKind == skVerifyTable;
  cursor.RepairTable(verifyOnly, false, false, false, !verifyOnly && q.ForceIndexRebuild);
}

// UPGRADE TABLE reports through the statement's events; a current table gives a log line only.
void ExecuteUpgradeTable(TDataQuery& q) {
  if (!StartTableStatement(q, true)) return;
  TDataCursor& cursor = *q.ResultCursor;
  TCursorEventForwarding events(*q.Owner, cursor);
  cursor.UpgradeTable(false, false);
}

void ExecuteDropTable(TDataQuery& q) {
  if (!StartTableStatement(q, true)) return;
  q.ResultCursor->DeleteTable();
}

// The rename works on the closed table; opening it exclusively first makes a table that other
// users hold refuse the rename with the engine's exclusive-access error.
void ExecuteRenameTable(TDataQuery& q) {
  if (!StartTableStatement(q, true)) return;
  TDataCursor& cursor = *q.ResultCursor;
  {
    cursor.OpenCursor();
    TCursorCloser closer{cursor};
  }
  cursor.RenameTable(q.NewTableName);
}

void ExecuteDropIndex(TDataQuery& q) {
  TDataCursor& cursor = *q.ResultCursor;
  SetOpenOptions(cursor, true);
  cursor.OpenCursor();
  TCursorCloser closer{cursor};
  if (LocaleCompare(0, q.IndexName, "PRIMARY", true) == 0) {
    // The default primary index on the RecordID is no primary key of the table's own.
    if (q.IfExists && cursor.HasDefaultPrimaryIndex()) return;
    // By the primary index's own name: a primary key made with CONSTRAINT name carries one.
    const TIndexDefinition* primary = cursor.GetIndexDefinition(0);
    cursor.DeleteIndex(primary != nullptr ? std::string(primary->Name) : std::string());
    return;
  }
  if (q.IfExists && !cursor.IndexExists(q.IndexName)) return;
  cursor.DeleteIndex(q.IndexName);
}

}  // namespace

TCursorCloser::~TCursorCloser() {
  try {
    if (Cursor.IsOpen()) Cursor.CloseCursor();
  } catch (...) {
    // The statement's own error, if any, is the one reported.
  }
}

void ExecuteTableMaintenance(TDataQuery& q) {
  switch (q.StatementKind) {
    case skExportTable:
    case skImportTable:
      ExecuteTransfer(q);
      break;
    case skEmptyTable:
      ExecuteEmptyTable(q);
      break;
    case skOptimizeTable:
      ExecuteOptimizeTable(q);
      break;
    case skVerifyTable:
    case skRepairTable:
      ExecuteRepairTable(q);
      break;
    case skUpgradeTable:
      ExecuteUpgradeTable(q);
      break;
    case skDropTable:
      ExecuteDropTable(q);
      break;
    case skRenameTable:
      ExecuteRenameTable(q);
      break;
    case skDropIndex:
      ExecuteDropIndex(q);
      break;
    default:
      RaiseSqlError(std::string(StatementKindName(q.StatementKind)) + " statements cannot be executed by this engine");
  }
}
