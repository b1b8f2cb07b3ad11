#include "data/EngineWorkers.h"

#include "data/VaruruDataSet.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/DataCursor.h"

namespace {
[[noreturn]] void RaiseMissing(TDataCursor& cursor, uint16_t code, const char* operation) {
  RaiseError(cursor.GetEngine(), code, {}, {}, cursor.GetDatabaseName(), cursor.GetTableName(), {}, {},
             std::string(operation) + " is not available in this engine");
}
}  // namespace

bool CursorRepairTable(TDataCursor& cursor, bool forceIndexRebuild, bool wantLog, bool wantProgress) {
  return cursor.RepairTable(false, false, wantProgress, wantLog, forceIndexRebuild);
}
void CursorImportTable(TDataCursor& cursor, const std::string&, const TTextTransferOptions&,
                       const std::vector<TFieldDefinition>&, bool) {
  RaiseMissing(cursor, VARURU_IMPORTERROR, "ImportTable");
}
void CursorExportTable(TDataCursor& cursor, const std::string&, const TTextTransferOptions&,
                       const std::vector<TFieldDefinition>&, bool) {
  RaiseMissing(cursor, VARURU_EXPORTERROR, "ExportTable");
}
void CursorLoadFromStream(TDataCursor& cursor, TStream&, bool) {
  RaiseMissing(cursor, VARURU_LOADSTREAMERROR, "LoadFromStream");
}
void CursorSaveToStream(TDataCursor& cursor, TStream&, bool) {
  RaiseMissing(cursor, VARURU_SAVESTREAMERROR, "SaveToStream");
}

std::vector<TFieldDefinition> TransferFields(TDataCursor& cursor, const TTextTransferOptions& options) {
  constexpr size_t MaxTransferFields = 1023;
  std::vector<TFieldDefinition> fields;
  if (options.WithHeaders) return fields;
  if (options.Fields.empty()) {
    for (uint16_t n = 1; n <= cursor.GetFieldCount() && fields.size() < MaxTransferFields; ++n)
      fields.push_back(cursor.GetCursorFieldDefinition(n));
  } else {
    for (const std::string& name : options.Fields)
      if (const TFieldDefinition* def = cursor.FindFieldDefinition(name)) fields.push_back(*def);
  }
  return fields;
}
