/*
 * Thin adapters between the components and TDataCursor: the functions that take a TStream or
 * transfer options convert or reorder their arguments and hand the work to the cursor, whose
 * errors pass straight to the caller. TransferFields builds a list of field definitions by value,
 * and import and export turn such a list into the pointers the cursor takes. Table streams pass
 * through a block held whole in memory.
 */
#include "data/EngineWorkers.h"

#include <limits>

#include "data/VaruruDataSet.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/DataCursor.h"
#include "platform/classlib/Streams.h"

namespace {
// The pointers refer to the elements of the caller's vector, which must outlive them and not be
// resized meanwhile.
std::vector<const TFieldDefinition*> Pointers(const std::vector<TFieldDefinition>& fields) {
  std::vector<const TFieldDefinition*> list;
  list.reserve(fields.size());
  for (const TFieldDefinition& f : fields) list.push_back(&f);
  return list;
}
}  // namespace

bool CursorRepairTable(TDataCursor& cursor, bool forceIndexRebuild, bool wantLog, bool wantProgress) {
  // Here progress comes before log and the force flag last; all are bool, so a swap would still
  // compile.
  return cursor.RepairTable(false, false, wantProgress, wantLog, forceIndexRebuild);
}

void CursorImportTable(TDataCursor& cursor, const std::string& fileName, const TTextTransferOptions& options,
                       const std::vector<TFieldDefinition>& fields, bool wantProgress) {
  cursor.ImportTable(fileName, options.Delimiter, Pointers(fields), options.DateFormat, options.TimeFormat,
                     options.DecimalSeparator, options.WithHeaders, wantProgress);
}

void CursorExportTable(TDataCursor& cursor, const std::string& fileName, const TTextTransferOptions& options,
                       const std::vector<TFieldDefinition>& fields, bool wantProgress) {
  cursor.ExportTable(fileName, options.Delimiter, Pointers(fields), options.DateFormat, options.TimeFormat,
                     options.DecimalSeparator, options.WithHeaders, wantProgress);
}

void CursorLoadFromStream(TDataCursor& cursor, TStream& stream, bool wantProgress) {
  // The block is the rest of the stream; one the engine could not take whole is not one.
  const int64_t left = stream.Size() - stream.Position();
  // The cursor takes the length as int32_t, so 2147483647 bytes pass and 2147483648 raise the
  // error, as does a position past the end.
  if (left < 0 || left > std::numeric_limits<int32_t>::max())
    RaiseError(cursor.GetEngine(), VARURU_LOADSTREAMERROR, {}, {}, cursor.GetDatabaseName(), cursor.GetTableName());
  std::vector<uint8_t> block(static_cast<size_t>(left));
  if (!block.empty()) stream.ReadBuffer(block.data(), block.size());
  cursor.LoadFromStream(block.data(), static_cast<int32_t>(block.size()), wantProgress);
}

void CursorSaveToStream(TDataCursor& cursor, TStream& stream, bool wantProgress) {
  std::vector<uint8_t> block;
  cursor.SaveToStream(block, wantProgress);
  if (!block.empty()) stream.WriteBuffer(block.data(), block.size());
}

std::vector<TFieldDefinition> TransferFields(TDataCursor& cursor, const TTextTransferOptions& options, bool import) {
  constexpr size_t MaxTransferFields = 1023;
  std::vector<TFieldDefinition> fields;
  if (import && options.WithHeaders) return fields;
  if (options.Fields.empty()) {
    // An export writes the fields the data set shows: a query result's working columns (the
    // counts and sums behind AVG and STDDEV) are none of them.
    for (uint16_t n = 1; n <= cursor.GetFieldCount() && fields.size() < MaxTransferFields; ++n) {
      // Field numbers start at 1. An import takes hidden fields too.
      const TFieldDefinition& def = cursor.GetCursorFieldDefinition(n);
      if (import || def.Hidden == 0) fields.push_back(def);
    }
  } else {
    // The result follows the order of the listed names; a name the cursor does not know is left
    // out without an error.
    for (const std::string& name : options.Fields)
      if (const TFieldDefinition* def = cursor.FindFieldDefinition(name)) fields.push_back(*def);
  }
  return fields;
}
