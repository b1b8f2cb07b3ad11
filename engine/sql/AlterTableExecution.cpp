/*
 * Edits a copy of a table's definitions as an ALTER TABLE statement asks, then passes the result
 * to the cursor's AlterTable. ExecuteAlterTable reads the definitions into info through an
 * exclusive cursor, and ApplyColumns and ApplyPrimaryKey edit them there. Columns go first because
 * the keys are built from the resulting names and field numbers. An error raised while editing
 * leaves the table as it was, since only the copy has changed.
 */
#include "engine/sql/AlterTableExecution.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/DataTypes.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/StringRoutines.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryExecution.h"
#include "engine/sql/QueryPreparation.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/TableCreation.h"
#include "engine/sql/TableMaintenance.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"

namespace {

constexpr size_t kMaxAlterColumns = 1023;

bool SameName(std::string_view a, std::string_view b) { return LocaleCompare(0, a, b, true) == 0; }

void OpenOptions(TDataCursor& cursor) {
  cursor.SetExclusive(true);
  cursor.SetReadOnly(false);
  cursor.SetPhysicalOrder(false);
}

std::vector<TFieldDefinition>::iterator FindColumn(std::vector<TFieldDefinition>& fields, const std::string& name) {
  return std::find_if(fields.begin(), fields.end(), [&](const TFieldDefinition& d) { return SameName(d.Name, name); });
}

// Moves the column at from to the 1-based position (0: stays; beyond the end: last).
void MoveColumn(std::vector<TFieldDefinition>& fields, size_t from, uint16_t position) {
  // The position counts the list without the moved column, so it is the final place. Moving A to 3
  // in A B C D leaves B C D, inserts at index 2 and gives B C A D.
  if (position == 0) return;
  TFieldDefinition moved = std::move(fields[from]);
  fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(from));
  const size_t at = std::min<size_t>(position - 1u, fields.size());
  fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
}

// Only what the statement wrote changes.
void Redefine(TFieldDefinition& def, TCreateField& f) {
  // A DataType of 0 means no type was written. A written one replaces all four values, so an old
  // length does not survive: a string of 20 turned into dtBCD gets Size 0 and takes its Decimals
  // from Scale.
  if (f.DataType != 0) {
    def.DataType = f.DataType;
    def.SubType = f.SubType;
    def.Size = f.DataType == dtString || f.DataType == dtBytes || f.DataType == dtVarBytes ? f.Size : 0;
    def.Decimals = f.DataType == dtBCD ? f.Scale : 0;
  }
  if (!f.NewName.empty()) def.Name = CopyLeft(f.NewName, TFieldDefinition::MaxNameLength);
  if (f.DescriptionGiven) def.Description = CopyLeft(f.Description, TFieldDefinition::MaxTextLength);
  // The Given flag tells a written false, which clears Required, from an option left out.
  if (f.RequiredGiven) def.Required = f.Required ? 1 : 0;
  if (f.CharCaseGiven) def.Options = f.CharCase;
  if (f.DefaultGiven) def.DefaultValue = CopyLeft(f.DefaultValue, TFieldDefinition::MaxTextLength);
  if (f.MinGiven) def.MinValue = CopyLeft(f.MinValue, TFieldDefinition::MaxTextLength);
  if (f.MaxGiven) def.MaxValue = CopyLeft(f.MaxValue, TFieldDefinition::MaxTextLength);
  if (f.CompressionGiven) def.CompressionLevel = f.Compression;
}

// Operations run in the order written, each on the result of those before it: once A is renamed to
// B, a later operation must call it B.
void ApplyColumns(TDataQuery& q, std::vector<TFieldDefinition>& fields) {
  // Taken once and only counted up, so an added column never gets the number of one dropped by the
  // same statement: with 1 to 5, dropping 5 and adding one gives 6.
  uint16_t highest = 0;
  for (const TFieldDefinition& d : fields) highest = std::max(highest, d.FieldNo);
  for (auto& item : q.CreateFields) {
    TCreateField& f = *item;
    // Zero passes, as it stands for no position: an added column goes last and an altered one
    // stays put.
    if (f.Position < 0) RaiseSqlError("AT column position must be greater than or equal to 1");
    if (f.DefinitionHead() != nullptr) f.FillFromDefinition(f.FieldNumber);
    auto found = FindColumn(fields, f.Name);
    if (f.AddColumn) {
      if (found != fields.end()) {
        if (f.IfNotExists) continue;
        RaiseSqlError("Column " + f.Name + " already exists");
      }
      TFieldDefinition def = FieldDefinitionOf(f, ++highest);
      const size_t at = f.Position == 0 ? fields.size() : std::min<size_t>(f.Position - 1u, fields.size());
      fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(at), std::move(def));
    } else if (found == fields.end()) {
      if (f.IfExists) continue;
      RaiseSqlError("Column " + f.Name + " not found");
    } else if (f.DropColumn) {
      fields.erase(found);
    } else {
      const auto at = static_cast<size_t>(found - fields.begin());
      MoveColumn(fields, at, static_cast<uint16_t>(f.Position));
      // Looked up again because the move shifts elements under found. The old name still matches,
      // since Redefine does the renaming.
      Redefine(*FindColumn(fields, f.Name), f);
    }
    // Counted after each operation: a table of 1023 columns takes a DROP followed by an ADD, but
    // not the ADD first.
    if (fields.size() > kMaxAlterColumns)
      RaiseSqlError("Maximum number of columns (" + std::to_string(kMaxAlterColumns) + ") in table exceeded");
  }
}

// Indexes[0] holds the primary key. A drop puts the default key there; ADD raises over a key of
// the table's own unless a drop came before it, while a redefinition replaces either kind.
void ApplyPrimaryKey(TDataQuery& q, TTableCreateInfo& info, const std::vector<std::string>& names,
                     const std::vector<uint16_t>& numbers, bool hadDefaultPrimary) {
  bool dropped = false;
  bool ownKey = !hadDefaultPrimary;
  for (auto& item : q.CreateIndexes) {
    TCreateIndex& index = *item;
    if (!index.AddIndex && !index.RedefineIndex) {
      info.Indexes[0] = TIndexDefinition::DefaultPrimary();
      dropped = true;
      ownKey = false;
      continue;
    }
    if (index.AddIndex && ownKey && !dropped) RaiseSqlError("Cannot REDEFINE the primary key using the ADD keyword");
    TIndexDefinition key = IndexDefinitionOf(index, names, &numbers, false);
    key.Unique = 1;
    info.Indexes[0] = key;
    ownKey = true;
  }
}

}  // namespace

void ExecuteAlterTable(TDataQuery& q) {
  // A cursor of its own: the statement's cursor keeps its table cached in the directory after
  // closing, and the alteration swaps the table's files only when nobody holds it.
  TDataCursor cursor(q.ResultDirectory);
  cursor.SetTableName(q.ResultCursor->GetTableName());
  OpenOptions(cursor);
  // IF EXISTS on a missing table does nothing (the open below would fail first otherwise).
  if (q.IfExists && !q.ResultDirectory->TableExists(cursor.GetTableName())) return;
  TTableCreateInfo info;
  {
    cursor.OpenCursor();
    TCursorCloser closer{cursor};
    info = cursor.DescribeTable(true);
    const bool defaultPrimary = cursor.HasDefaultPrimaryIndex();
    ApplyColumns(q, info.Fields);
    std::vector<std::string> names;
    std::vector<uint16_t> numbers;
    // The lists run in step, and a moved column keeps its FieldNo: moving the last of fields 1 2 3
    // to the front gives numbers 3 1 2.
    for (const TFieldDefinition& d : info.Fields) {
      names.push_back(d.Name);
      numbers.push_back(d.FieldNo);
    }
    ApplyPrimaryKey(q, info, names, numbers, defaultPrimary);
    if (q.TextIndex) info.TextIndex = TextIndexDefinitionOf(*q.TextIndex, names, &numbers);
  }
  if (q.EncryptionGiven) {
    info.Encrypted = q.Encrypted;
    info.Password = q.Password;
  }
  if (q.LocaleGiven) info.LocaleID = q.LocaleID;
  if (q.IndexPageSizeGiven) info.IndexPageSize = q.IndexPageSize;
  if (q.BlobBlockSizeGiven) info.BlobBlockSize = q.BlobBlockSize;
  if (q.DescriptionGiven) info.Description = CopyLeft(q.Description, TFieldDefinition::MaxTextLength);
  if (q.UserMajorGiven) info.UserMajorVersion = q.UserMajorVersion;
  if (q.UserMinorGiven) info.UserMinorVersion = q.UserMinorVersion;

  OpenOptions(cursor);
  // Made after the describing open, so the events forwarded are those of the alteration alone.
  TCursorEventForwarding events(*q.Owner, cursor);
  // Each text-index setting goes on its own: a character set not written is empty, which keeps
  // the table's, so SPACE CHARS or INCLUDE CHARS need no STOP WORDS beside them to count.
  cursor.AlterTable(info, q.LastAutoInc, q.StopWordsGiven ? &q.StopWords : nullptr, q.SpaceChars, q.IncludeChars,
                    q.NoBackup, false, false);
}
