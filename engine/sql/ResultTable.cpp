/*
 * Builds the table that receives a SELECT's rows and ties the HAVING condition to its columns.
 * Building numbers the select list first, because hidden aggregate columns, key columns and index
 * definitions all refer to those result field numbers, then sizes the pages, creates the table and
 * opens it. The choices made on the way (key field counts, index positions, order flags, directory
 * and cursor) are stored in the query object for later steps. HAVING is prepared by rewriting its
 * aggregate calls into result columns before type checking, and saving copies from whichever
 * cursor holds the rows.
 */
#include "engine/sql/ResultTable.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/DataTypes.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/IndexFile.h"
#include "engine/core/StringRoutines.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/SemanticChecker.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryExecution.h"
#include "engine/sql/QueryPreparation.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/DataTable.h"

namespace {

constexpr uint8_t kFullCompression = 3;
// Leaves room for the RecordID that is appended after the cap is applied: 127 columns plus
// RecordID give a key of 128 fields.
constexpr size_t kMaxResultKeyFields = 127;

// True for a column taken unchanged from a source table, so its definition and its place in the
// source's key can be reused. Expressions and aggregates fail the test.
bool PlainColumn(const TResultField& f) {
  return !f.Computed && f.AggregateKind == akNone && f.SourceTable != nullptr;
}

// A plain column starts as a copy of the source definition, which keeps its type and size;
// anything else, including a pseudo-field numbered RecordHashNumber or above, is built from the
// result type worked out for the expression. Properties that belong to the source table are then
// stripped from either kind.
TFieldDefinition ResultFieldDefinition(const TResultField& f) {
  TFieldDefinition def;
  if (PlainColumn(f) && f.SourceFieldNumber < TFieldDefinition::RecordHashNumber) {
    if (const TFieldDefinition* source = f.SourceTable->Cursor->GetTableFieldDefinition(f.SourceFieldNumber)) {
      def = *source;
      def.Description =
          CopyLeft(f.SourceTable->TableName + "." + source->Name, TFieldDefinition::MaxTextLength);
    }
  } else {
    def.DataType = f.ResultType;
    def.SubType = f.ResultSubType;
    // For strings ResultSize is one more than the field's Size: 21 gives 20. The lower bound of 1
    // makes a ResultSize of 0 give 0 instead of wrapping to 65535. Byte types take the size as it
    // is.
    if (f.ResultType == dtString)
      def.Size = static_cast<uint16_t>(std::max<int>(f.ResultSize, 1) - 1);
    else if (f.ResultType == dtBytes || f.ResultType == dtVarBytes)
      def.Size = f.ResultSize;
    if (f.ResultType == dtBCD) def.Decimals = static_cast<uint8_t>(f.ResultDecimals);
  }
  // A result column is a plain value: it keeps no default, limits or automatic numbering.
  if (def.SubType == stAutoInc) def.SubType = 0;
  def.Name = CopyLeft(f.Alias, TFieldDefinition::MaxNameLength);
  def.DefaultValue.clear();
  def.MinValue.clear();
  def.MaxValue.clear();
  def.Required = 0;
  def.Options = 0;
  def.Computed = 0;
  def.Expression = nullptr;
  // The copied size and offset belong to the source's record layout, so they are cleared before
  // the size is worked out again for this definition.
  def.DataSize = 0;
  def.Offset = 0;
  SetFieldDataSize(def);
  SetFieldDataDecimals(def);
  return def;
}

// The first field of a kind keeps the bare name and later ones get a suffix, so names stay
// distinct: count 0 gives "Sys__Avg__Count", count 1 gives "Sys__Avg__Count_1".
TFieldDefinition HiddenField(const std::string& name, uint8_t type, int count) {
  TFieldDefinition def;
  def.Name = count > 0 ? name + "_" + std::to_string(count) : name;
  def.DataType = type;
  SetFieldDataSize(def);
  return def;
}

// The descending list may be shorter than the fields: missing entries count as ascending, which is
// how an appended RecordID gets its direction. Fields beyond MaxKeyFields are dropped.
TIndexDefinition ResultIndex(const std::string& name, const std::vector<uint16_t>& fields,
                             const std::vector<uint8_t>& descending, bool noCase) {
  TIndexDefinition d;
  d.Name = name;
  d.Unique = 1;
  d.Compression = kFullCompression;
  d.CaseInsensitive = noCase ? 1 : 0;
  d.KeyFieldCount = static_cast<uint8_t>(std::min<size_t>(fields.size(), MaxKeyFields));
  bool allDescending = d.KeyFieldCount > 0;
  for (size_t i = 0; i < d.KeyFieldCount; ++i) {
    d.FieldNumbers[i] = fields[i];
    d.FieldDescending[i] = i < descending.size() ? descending[i] : 0;
    // RecordID is left out of the test, so ORDER BY a DESC, b DESC still marks the whole index
    // descending although its RecordID ascends. ORDER BY a DESC, b does not.
    if (fields[i] != TFieldDefinition::RecordIDNumber) allDescending = allDescending && d.FieldDescending[i] != 0;
  }
  d.Descending = allDescending ? 1 : 0;
  return d;
}

}  // namespace

TIndexDefinition DistinctIndexDefinition() {
  return ResultIndex("Distinct", {TFieldDefinition::RecordHashNumber}, {}, false);
}

namespace {

// The first table's primary-index fields that the result holds, as result field numbers, in
// index order; complete tells whether every one was found.
std::vector<uint16_t> SourceKeyColumns(TDataQuery& q, bool& complete) {
  // A key column absent from the result is skipped and the search goes on. With a primary key (a,
  // b, c) and SELECT c, a the answer is {2, 1} and complete stays false.
  std::vector<uint16_t> fields;
  complete = false;
  TSourceTable* first = q.GetFirstSourceTable();
  const TIndexDefinition* primary = first ? first->Cursor->GetIndexDefinition(0) : nullptr;
  if (primary == nullptr) return fields;
  for (uint32_t k = 0; k < primary->KeyFieldCount; ++k) {
    const uint16_t wanted = primary->FieldNumbers[k];
    for (auto& f : q.SelectList) {
      if (!PlainColumn(*f) || f->SourceTable != first) continue;
      uint16_t fieldNo = f->SourceFieldNumber;
      // Index definitions name fields by FieldNo, so an ordinary source field number is translated
      // through its definition before comparing. Pseudo-fields such as RecordID have no definition
      // and are compared directly.
      if (fieldNo < TFieldDefinition::RecordHashNumber) {
        const TFieldDefinition* def = first->Cursor->GetTableFieldDefinition(fieldNo);
        if (def == nullptr) continue;
        fieldNo = def->FieldNo;
      }
      if (fieldNo == wanted) {
        fields.push_back(f->ResultFieldNumber);
        break;
      }
    }
  }
  complete = fields.size() == primary->KeyFieldCount;
  return fields;
}

// Adds a result field to an index's key fields. A field the key holds already orders nothing
// more (and an index cannot name a field twice): ORDER BY a, a sorts as ORDER BY a.
void AddKeyField(std::vector<uint16_t>& fields, std::vector<uint8_t>* descending, uint16_t field, uint8_t desc) {
  if (std::find(fields.begin(), fields.end(), field) != fields.end()) return;
  fields.push_back(field);
  if (descending != nullptr) descending->push_back(desc);
}

// Estimates the widest key of an index, for choosing the page size. Each field costs one byte more
// than its data, so the 16-byte MD5 of RecordHash counts 17; an index that is not unique adds 4.
uint32_t KeyBytes(const TTableCreateInfo& info, const TIndexDefinition& index) {
  uint32_t bytes = index.Unique ? 0 : 4;
  for (uint32_t k = 0; k < index.KeyFieldCount; ++k) {
    const uint16_t n = index.FieldNumbers[k];
    if (n == TFieldDefinition::RecordIDNumber)
      bytes += 5;
    else if (n == TFieldDefinition::RecordHashNumber)
      bytes += 17;
    else if (n >= 1 && n <= info.Fields.size())
      bytes += 1u + FieldKeySize(info.Fields[n - 1]);
  }
  return bytes;
}

}  // namespace

// Fields must be complete before the indexes, since keys are named by result field number, and the
// indexes before the page size, which depends on the widest key. If creating or opening the table
// throws, ResultCursor has not yet been pointed at the new cursor.
void CreateResultTable(TDataQuery& q) {
  TTableCreateInfo info;
  uint16_t number = 0;
  for (auto& f : q.SelectList) {
    f->ResultFieldNumber = ++number;
    TFieldDefinition def = ResultFieldDefinition(*f);
    def.FieldNo = number;
    info.Fields.push_back(std::move(def));
  }
  // Hidden columns come after the whole select list, so visible columns keep the numbers 1 to n.
  // For SELECT a, AVG(b), AVG(d) with numeric b and d, the counts become fields 4 and 5; if d is a
  // date, its sum follows as field 6.
  int avgCount = 0;
  int avgSumCount = 0;
  int stdDevCount = 0;
  for (auto& f : q.SelectList) {
    if (f->AggregateKind == akAvg) {
      info.Fields.push_back(HiddenField("Sys__Avg__Count", dtInteger, avgCount++));
      f->CountFieldNumber = ++number;
      // Dates, times and timestamps are summed beside the column, which keeps the group's
      // first value: a sum in the column itself would soon overflow its type.
      if (f->ResultType == dtDate || f->ResultType == dtTime || f->ResultType == dtTimeStamp) {
        info.Fields.push_back(HiddenField("Sys__Avg__Sum", dtFloat, avgSumCount++));
        f->SumFieldNumber = ++number;
      }
    } else if (f->AggregateKind == akStdDev) {
      // The counter advances only after the second field, so the count and sum of one STDDEV share
      // the same suffix.
      info.Fields.push_back(HiddenField("Sys__StdDev__Count", dtInteger, stdDevCount));
      f->CountFieldNumber = ++number;
      info.Fields.push_back(HiddenField("Sys__StdDev__Sum", dtFloat, stdDevCount++));
      f->SumFieldNumber = ++number;
    }
  }
  for (size_t i = 0; i < info.Fields.size(); ++i) info.Fields[i].FieldNo = static_cast<uint16_t>(i + 1);

  const bool grouped = q.HasGroupBy && !q.AllAggregates;
  // The other members of a union append rows that may repeat a group's columns: the group
  // index then ends in RecordID, and execution finds a group by the columns before it.
  const bool groupsShareKeys = grouped && !q.UnionQueries.empty();
  std::vector<uint16_t> groupFields;
  if (grouped)
    for (size_t i = 0; i < q.GroupBy.size() && groupFields.size() < (groupsShareKeys ? kMaxResultKeyFields : MaxKeyFields);
         ++i)
      AddKeyField(groupFields, nullptr, q.SelectList[q.GroupBy[i]->ResultColumn - 1]->ResultFieldNumber, 0);
  // Counted before RecordID is appended, so it covers just the columns that identify a group.
  q.GroupKeyFields = static_cast<uint8_t>(groupFields.size());
  if (groupsShareKeys) groupFields.push_back(TFieldDefinition::RecordIDNumber);

  TIndexDefinition primary;
  q.KeepSourceOrder = false;
  q.ResultOrderFixed = false;
  q.ResultKeyFields = 0;
  if (q.HasOrderBy && !q.OrderBy.empty()) {
    std::vector<uint16_t> fields;
    std::vector<uint8_t> descending;
    for (size_t i = 0; i < q.OrderBy.size() && fields.size() < kMaxResultKeyFields; ++i)
      AddKeyField(fields, &descending, q.SelectList[q.OrderBy[i]->ResultColumn - 1]->ResultFieldNumber,
                  q.OrderBy[i]->Descending ? 1 : 0);
    // Counts the sort columns without the RecordID added next. That RecordID lets rows with equal
    // sort values coexist in a unique index and orders them among themselves.
    q.ResultKeyFields = static_cast<uint8_t>(fields.size());
    fields.push_back(TFieldDefinition::RecordIDNumber);
    primary = ResultIndex("", fields, descending, q.OrderByNoCase);
  } else if (grouped) {
    primary = ResultIndex("", groupFields, {}, false);
    q.ResultKeyFields = q.GroupKeyFields;
  } else if (q.SourceTables.size() == 1) {
    bool complete = false;
    std::vector<uint16_t> fields = SourceKeyColumns(q, complete);
    // Detects a key made of nothing but the source's record hash. It is treated like an incomplete
    // key and gets RecordID appended.
    const bool onlyHash = fields.size() == 1 && info.Fields.size() >= fields[0] &&
                          q.SelectList[fields[0] - 1]->SourceFieldNumber == TFieldDefinition::RecordHashNumber;
    // With no usable key column the result is keyed by the default primary index, and the query is
    // told to keep the source's order. That order counts as fixed only when no union member adds
    // rows.
    if (fields.empty()) {
      primary = TIndexDefinition::DefaultPrimary();
      q.KeepSourceOrder = true;
      q.ResultOrderFixed = q.UnionQueries.empty();
    } else {
      // RecordID is needed wherever the columns found may not be unique in the result: part of a
      // key can repeat, and so can a full key once union members append rows.
      if (!complete || onlyHash || !q.UnionQueries.empty())
        fields.push_back(TFieldDefinition::RecordIDNumber);
      else
        q.ResultOrderFixed = true;
      primary = ResultIndex("", fields, {}, false);
      q.ResultKeyFields = static_cast<uint8_t>(fields.size());
    }
  } else {
    primary = TIndexDefinition::DefaultPrimary();
  }
  info.Indexes.push_back(primary);
  // Index positions follow the order of insertion: 0 is the primary, and 1 is the single secondary
  // index, either GroupBy or Distinct, since a grouped query does not reach the Distinct branch.
  q.GroupByIndex = NoIndex;
  q.DistinctIndex = NoIndex;
  if (grouped) {
    if (q.HasOrderBy && !q.OrderBy.empty()) {
      info.Indexes.push_back(ResultIndex("GroupBy", groupFields, {}, false));
      q.GroupByIndex = 1;
    } else {
      q.GroupByIndex = 0;
    }
  } else if (q.Distinct) {
    info.Indexes.push_back(DistinctIndexDefinition());
    q.DistinctIndex = 1;
  }
  info.SecondaryIndexCount = static_cast<uint8_t>(info.Indexes.size() - 1);

  // Wide keys need pages large enough to hold three of them.
  uint32_t widest = 0;
  for (const TIndexDefinition& index : info.Indexes) widest = std::max(widest, KeyBytes(info, index));
  // A widest key of 1344 bytes needs 1344 * 3 + 64 = 4096 and still fits the small page; 1345
  // needs 4099 and moves to 16384. The query's own setting can only raise the result.
  info.IndexPageSize = std::max<uint32_t>(q.IndexPageSize, widest * 3 + 64 > 4096 ? 16384 : 4096);
  info.BlobBlockSize = q.BlobBlockSize;
  // Takes the largest block size among the query's setting and its source tables.
  for (auto& t : q.SourceTables) info.BlobBlockSize = std::max(info.BlobBlockSize, t->Cursor->GetBlobBlockSize());
  info.LocaleID = q.LocaleID;
  info.Description = q.Description;
  info.UserMajorVersion = q.UserMajorVersion;
  info.UserMinorVersion = q.UserMinorVersion;
  info.Encrypted = q.Encrypted;
  info.Password = q.Password;

  TQueryStatement& owner = *q.Owner;
  std::string tableName;
  bool temporary = false;
  // An INTO name may carry a path: for "dir/tab" the part before the last slash selects the
  // database. Without a slash the path part is passed on empty.
  if (!q.TargetTable.empty()) {
    std::string pathPart;
    const std::string path = FixPathDelimiters(q.TargetTable);
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) pathPart = path.substr(0, slash);
    q.ResultDirectory = owner.OpenDatabase(owner.SourceDatabaseName(pathPart));
    tableName = TableNameOfReference(q.TargetTable);
  } else {
    q.ResultDirectory = owner.GetSession()->OpenPrivateDirectory();
    tableName = q.ResultDirectory->GetTempTableName();
    temporary = true;
  }
  // OwnedResult owns the cursor, while ResultCursor is a plain pointer to it and is valid only as
  // long as that owner holds it.
  q.OwnedResult = std::make_unique<TDataCursor>(q.ResultDirectory, true);
  TDataCursor& cursor = *q.OwnedResult;
  cursor.SetTableName(tableName);
  // Only a temporary result marks its working columns hidden: an INTO table is the user's own.
  if (temporary)
    for (size_t i = q.SelectList.size(); i < info.Fields.size(); ++i) info.Fields[i].Hidden = 1;
  cursor.SetTemporary(temporary);
  // Only this statement's cursor reads a temporary result: its files start in memory.
  cursor.SetMemoryFirst(temporary);
  cursor.SetExclusive(true);
  cursor.CreateTable(info, nullptr, !temporary);
  cursor.OpenCursor();
  q.ResultCursor = &cursor;
  q.LiveResult = q.LiveCursor = false;
}

// ---- HAVING -----------------------------------------------------------------------------------

namespace {

// Compares two expression trees node by node. A missing correlation name matches any, so SUM(qty)
// in HAVING finds SUM(t.qty) in the select list, but SUM(u.qty) does not. Constants are compared
// by their text, not by value.
bool SameShape(const TExpToken* a, const TExpToken* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->Kind != b->Kind || a->Code != b->Code) return false;
  if (a->Kind == nkColumn) {
    if (LocaleCompare(0, a->ColumnName, b->ColumnName, true) != 0) return false;
    if (!a->CorrelationName.empty() && !b->CorrelationName.empty() &&
        LocaleCompare(0, a->CorrelationName, b->CorrelationName, true) != 0)
      return false;
    return true;
  }
  if (a->Kind == nkConstant && a->Text != b->Text) return false;
  if (a->Arguments.size() != b->Arguments.size()) return false;
  for (size_t i = 0; i < a->Arguments.size(); ++i)
    if (!SameShape(a->Arguments[i], b->Arguments[i])) return false;
  return SameShape(a->Left, b->Left) && SameShape(a->Right, b->Right);
}

// Binds HAVING's columns to result columns.
class THavingResolver : public TColumnResolver {
 public:
  explicit THavingResolver(TDataQuery& q) : Q(q) {}
  bool ResolveColumn(TExpToken& column) override {
    // FindResultColumn returns a one-based number, with 0 for not found. Clearing SourceTable and
    // storing that number makes the node refer to the result row instead of a source row.
    const uint16_t n = FindResultColumn(Q, true, column.CorrelationName, column.ColumnName);
    if (n == 0) return false;
    const TResultField& f = *Q.SelectList[n - 1];
    column.SourceTable = nullptr;
    column.FieldNumber = n;
    column.DataType = f.ResultType;
    column.SubType = f.ResultSubType;
    column.TypeExtra = static_cast<uint8_t>(f.ResultDecimals);
    column.SetValueSize(f.ResultSize);
    return true;
  }

 private:
  TDataQuery& Q;
};

}  // namespace

// Aggregates are replaced before CheckExpression runs, because their arguments name source columns
// that the resolver, which knows only result columns, might not find. With SUM(qty) AS total
// selected, HAVING SUM(qty) > 10 is checked as total > 10.
void PrepareHaving(TDataQuery& q) {
  if (!q.HavingTree) return;
  // Each aggregate call becomes a column node naming the result column that computes it.
  std::vector<TExpToken*> stack{q.HavingTree.get()};
  while (!stack.empty()) {
    TExpToken* n = stack.back();
    stack.pop_back();
    if (n == nullptr) continue;
    if (n->Kind == nkFunction && n->Code >= fnSum && n->Code <= fnStdDev) {
      const TResultField* match = nullptr;
      for (auto& f : q.SelectList)
        if (f->AggregateKind != akNone && f->Expression && f->Expression->Code == n->Code &&
            SameShape(f->Expression->GetArgument(0), n->GetArgument(0))) {
          match = f.get();
          break;
        }
      if (match == nullptr) RaiseSqlError("Expression in HAVING clause not found in source columns");
      // The node is changed in place so that its parent's pointer stays valid. Its arguments are
      // freed and cleared, and the loop moves on without descending into them.
      for (TExpToken*& a : n->Arguments) FreeExpTree(a);
      n->Arguments.clear();
      n->Kind = nkColumn;
      n->Code = 0;
      n->ColumnName = match->Alias;
      n->CorrelationName.clear();
      n->Text = match->Alias;
      continue;
    }
    stack.push_back(n->Left);
    stack.push_back(n->Right);
    for (TExpToken* a : n->Arguments) stack.push_back(a);
  }
  THavingResolver resolver(q);
  TCheckContext context;
  context.ErrorCode = VARURU_SQLPARSE;
  context.Place = "HAVING clause";
  context.Resolver = &resolver;
  context.RewriteBooleans = true;
  CheckExpression(context, q.HavingTree.get(), nullptr);
  if (q.HavingTree->DataType != dtBoolean) RaiseSqlError("HAVING clause must be a boolean expression");
}

// A live query has no result table of its own, so the first source table's cursor is copied
// instead. Without a cursor the call returns quietly and copies nothing. The forwarding object
// ties the cursor's events to the statement until the copy has ended.
void SaveQueryResult(TDataQuery& q, const std::string& databaseName, const std::string& tableName, bool flag) {
  TDataCursor* cursor = q.LiveCursor ? q.GetFirstSourceTable()->Cursor.get() : q.ResultCursor;
  if (cursor == nullptr) return;
  TCursorEventForwarding forward(*q.Owner, *cursor);
  (void)flag;
  cursor->CopyTable(databaseName, tableName, true);
}
