/*
 * Builds field and index definitions from a parsed CREATE TABLE or CREATE INDEX statement and
 * hands them to the query's result cursor. Index columns are resolved by name against a list of
 * column names whose order gives the field numbers, so the fields must be converted before the
 * indexes. Errors in the definitions are raised as SQL errors before the table or index is
 * created. Both execute functions switch the cursor to exclusive, writable access before they use
 * it, and IF NOT EXISTS ends them quietly when the target is already there.
 */
#include "engine/sql/TableCreation.h"

#include <string>
#include <vector>

#include "engine/core/DataTypes.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/IndexFile.h"
#include "engine/core/StringRoutines.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryExecution.h"
#include "engine/sql/QueryPreparation.h"
#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataTable.h"

namespace {

constexpr size_t kMaxTableColumns = 1023;

bool SameName(std::string_view a, std::string_view b) { return LocaleCompare(0, a, b, true) == 0; }

// The field number of an index column among the named columns (their numbers, or positions
// from 1 without), then the pseudo-columns; 0 when none matches.
uint16_t IndexFieldNumber(const std::vector<std::string>& columns, const std::vector<uint16_t>* numbers,
                          const std::string& name) {
  // Real columns are searched first, so a column named RecordID hides the pseudo-column of that
  // name.
  for (size_t i = 0; i < columns.size(); ++i)
    if (SameName(columns[i], name)) return numbers != nullptr ? (*numbers)[i] : static_cast<uint16_t>(i + 1);
  if (SameName(name, "RecordID")) return TFieldDefinition::RecordIDNumber;
  if (SameName(name, "RecordHash")) return TFieldDefinition::RecordHashNumber;
  return 0;
}

}  // namespace

// Without numbers, a column resolves to its position: for columns ID and Name, an index on Name
// gets 2. The text flag changes only the wording of the invalid-name error.
TIndexDefinition IndexDefinitionOf(TCreateIndex& index, const std::vector<std::string>& columns,
                                   const std::vector<uint16_t>* numbers, bool text) {
  index.FillFieldList();
  TIndexDefinition d;
  d.Name = CopyLeft(index.Name, TIndexDefinition::MaxNameLength);
  d.Unique = index.Unique ? 1 : 0;
  d.CaseInsensitive = index.NoCase ? 1 : 0;
  d.Compression = index.Compression;
  // Checked before the count is narrowed to a byte and before the loop fills the per-column
  // arrays.
  if (index.Fields.size() > MaxKeyFields) RaiseSqlError("Too many columns specified for index '" + index.Name + "'");
  d.KeyFieldCount = static_cast<uint8_t>(index.Fields.size());
  for (size_t i = 0; i < index.Fields.size(); ++i) {
    const uint16_t n = IndexFieldNumber(columns, numbers, index.Fields[i].Name);
    if (n == 0) {
      if (text) RaiseSqlError("Invalid field name '" + index.Fields[i].Name + "' specified for text index");
      RaiseSqlError("Invalid field name '" + index.Fields[i].Name + "' specified for index '" + index.Name + "'");
    }
    d.FieldNumbers[i] = n;
    d.FieldDescending[i] = index.Fields[i].Descending ? 1 : 0;
    // One descending column marks the whole index: for (A, B DESC) the column flags are 0 and 1,
    // and Descending is 1.
    if (index.Fields[i].Descending) d.Descending = 1;
  }
  return d;
}

TFieldDefinition FieldDefinitionOf(const TCreateField& f, uint16_t number) {
  TFieldDefinition def;
  def.FieldNo = number;
  def.Name = CopyLeft(f.Name, TFieldDefinition::MaxNameLength);
  def.Description = CopyLeft(f.Description, TFieldDefinition::MaxTextLength);
  def.DataType = f.DataType;
  def.SubType = f.SubType;
  // Other types keep the definition's initial Size, whatever the parsed field holds.
  if (f.DataType == dtString || f.DataType == dtBytes || f.DataType == dtVarBytes) def.Size = f.Size;
  if (f.DataType == dtBCD) def.Decimals = f.Scale;
  def.Required = f.Required ? 1 : 0;
  def.Options = f.CharCase;
  def.MinValue = CopyLeft(f.MinValue, TFieldDefinition::MaxTextLength);
  def.MaxValue = CopyLeft(f.MaxValue, TFieldDefinition::MaxTextLength);
  def.DefaultValue = CopyLeft(f.DefaultValue, TFieldDefinition::MaxTextLength);
  def.CompressionLevel = f.Compression;
  return def;
}

TIndexDefinition TextIndexDefinitionOf(TCreateIndex& index, const std::vector<std::string>& columns,
                                       const std::vector<uint16_t>* numbers) {
  // Only the resolved columns matter here; the name, flags, compression and key size are
  // overwritten below, so the statement's own choices for them have no effect.
  TIndexDefinition d = IndexDefinitionOf(index, columns, numbers, true);
  const TIndexDefinition standard = TIndexDefinition::TextIndex();
  d.Name = standard.Name;
  d.Unique = 0;
  d.CaseInsensitive = 0;
  d.Descending = 0;
  d.FieldDescending.fill(0);
  d.Compression = 3;
  d.KeySize = standard.KeySize;
  return d;
}

void ExecuteCreateTable(TDataQuery& q) {
  TDataCursor& cursor = *q.ResultCursor;
  TTableCreateInfo info;
  std::vector<std::string> columns;
  if (q.CreateFields.size() > kMaxTableColumns)
    RaiseSqlError("Maximum number of columns (" + std::to_string(kMaxTableColumns) + ") in table exceeded");
  for (size_t i = 0; i < q.CreateFields.size(); ++i) {
    TCreateField& f = *q.CreateFields[i];
    // Must run before FieldDefinitionOf, which reads f.
    f.FillFromDefinition(static_cast<uint16_t>(i + 1));
    TFieldDefinition def = FieldDefinitionOf(f, static_cast<uint16_t>(i + 1));
    columns.push_back(def.Name);
    info.Fields.push_back(std::move(def));
  }
  // The list is never left empty, and its first entry is the primary index.
  if (q.CreateIndexes.empty()) {
    info.Indexes.push_back(TIndexDefinition::DefaultPrimary());
  } else {
    for (size_t i = 0; i < q.CreateIndexes.size(); ++i) {
      TIndexDefinition d = IndexDefinitionOf(*q.CreateIndexes[i], columns, nullptr, false);
      if (i == 0) d.Unique = 1;  // a primary key is unique
      info.Indexes.push_back(std::move(d));
    }
  }
  // The primary index is not counted: three entries give 2.
  info.SecondaryIndexCount = static_cast<uint8_t>(info.Indexes.size() - 1);
  TTextIndexParams params;
  if (q.TextIndex) {
    info.TextIndex = TextIndexDefinitionOf(*q.TextIndex, columns, nullptr);
  }
  if (q.StopWordsGiven) params.StopWords = q.StopWords;
  params.SpaceChars = q.SpaceChars;
  params.IncludeChars = q.IncludeChars;
  info.LocaleID = q.LocaleID;
  info.UserMajorVersion = q.UserMajorVersion;
  info.UserMinorVersion = q.UserMinorVersion;
  info.Description = CopyLeft(q.Description, TFieldDefinition::MaxTextLength);
  info.IndexPageSize = q.IndexPageSize;
  info.BlobBlockSize = q.BlobBlockSize;
  // A negative value becomes 0; cast directly, -1 would turn into 4294967295.
  info.LastAutoInc = q.LastAutoInc < 0 ? 0 : static_cast<uint32_t>(q.LastAutoInc);
  info.Encrypted = q.Encrypted;
  info.Password = q.Password;

  cursor.SetExclusive(true);
  cursor.SetReadOnly(false);
  // Tested only after the definitions are built, so a bad column name raises an error even when
  // the table exists.
  if (q.IfNotExists && q.ResultDirectory->TableExists(cursor.GetTableName())) return;
  cursor.CreateTable(info, &params);
}

void ExecuteCreateIndex(TDataQuery& q) {
  TDataCursor& cursor = *q.ResultCursor;
  if (q.CreateIndexes.empty()) return;
  cursor.SetExclusive(true);
  cursor.SetReadOnly(false);
  cursor.OpenCursor();
  // Declared after OpenCursor, so a failed open is not followed by a close. The destructor must
  // swallow exceptions, because one leaving it would terminate the program.
  struct TClose {
    TDataCursor& C;
    ~TClose() {
      try {
        C.CloseCursor();
      } catch (...) {
        // The statement's own failure, if any, is the one reported.
      }
    }
  } close{cursor};
  std::vector<std::string> columns;
  for (uint16_t n = 1; n <= cursor.GetFieldCount(); ++n) columns.push_back(cursor.GetCursorFieldDefinition(n).Name);
  TIndexDefinition d = IndexDefinitionOf(*q.CreateIndexes.front(), columns, nullptr, false);
  // Turns positions in the column list into the table's own field numbers: position 2 becomes 5 if
  // that field's FieldNo is 5. Numbers outside the list stay as they are.
  for (uint32_t k = 0; k < d.KeyFieldCount; ++k)
    if (d.FieldNumbers[k] >= 1 && d.FieldNumbers[k] <= columns.size())
      d.FieldNumbers[k] = cursor.GetCursorFieldDefinition(d.FieldNumbers[k]).FieldNo;
  if (q.IfNotExists && cursor.IndexExists(d.Name)) return;
  // Being declared after the close guard, it is destroyed before the cursor closes.
  TCursorEventForwarding events(*q.Owner, cursor);
  cursor.AddSecondaryIndex(d);
}
