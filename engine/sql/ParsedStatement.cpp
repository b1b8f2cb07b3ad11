/*
 * Answers a statement kind's name and rights code from one table, copies parsed column and index
 * definitions into plain fields, and manages what a query owns. A column's definitions are added
 * first and copied out afterwards, the newest one giving the type. The query hands out plain
 * pointers to sub-queries, UNION members and source tables while its lists keep the ownership. Its
 * destructor takes these apart in a set order, because working state, links and trees point into
 * one another.
 */
#include "engine/sql/ParsedStatement.h"

#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"

#include <iterator>

#include "engine/core/DataTypes.h"
#include "engine/sql/JoinExpression.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"

namespace {

// Kinds may share a code: EMPTY TABLE asks for 3, just as DELETE does.
struct TKindInfo {
  const char* Name;
  int RightsCode;  // -1: none
};

// Indexed by kind; 0 and any kind past the table are unknown.
constexpr TKindInfo kKinds[] = {
    {"UNKNOWN", -1},       {"SELECT", 0},        {"INSERT", 1},         {"UPDATE", 2},
    {"DELETE", 3},         {"CREATE TABLE", 4},  {"ALTER TABLE", 5},    {"EMPTY TABLE", 3},
    {"OPTIMIZE TABLE", 8}, {"EXPORT TABLE", 0},  {"IMPORT TABLE", 1},   {"VERIFY TABLE", 8},
    {"REPAIR TABLE", 8},   {"UPGRADE TABLE", 8}, {"DROP TABLE", 6},     {"RENAME TABLE", 7},
    {"CREATE INDEX", 4},   {"DROP INDEX", 6},    {"START TRANSACTION", -1}, {"ROLLBACK", -1},
    {"COMMIT", -1},        {"BACKUP", 9},        {"RESTORE", 10},
};

// The position in the table is the kind's value, so the rows must stay in the order of the sk
// constants. The last row is 22 (RESTORE); 23 falls back to row 0.
const TKindInfo& KindInfo(uint8_t kind) { return kind < std::size(kKinds) ? kKinds[kind] : kKinds[0]; }

// Empties a list from its last item to its first.
template <typename T>
void ClearBackward(std::vector<T>& list) {
  while (!list.empty()) list.pop_back();
}

}  // namespace

const char* StatementKindName(uint8_t kind) { return KindInfo(kind).Name; }

int StatementKindRightsCode(uint8_t kind) { return KindInfo(kind).RightsCode; }

// ---- Nodes --------------------------------------------------------------------------------

void TResultField::SetColumnName(const std::string& name) {
  if (name == ColumnName) return;
  ColumnName = name;
  // The first real name sticks as the alias: setting "A" and then "B" leaves the alias "A". After
  // "*" the alias is still empty, so a later name can fill it.
  if (Alias.empty() && name != "*") Alias = name;
}

void TCreateField::AddDefinition(TExpTreePtr node) { Definition.push_back(std::move(node)); }

// Without a definition nothing changes. Size and Scale are written just for the types that use
// them and otherwise keep their earlier values.
void TCreateField::FillFromDefinition(uint16_t fieldNumber) {
  const TExpToken* head = DefinitionHead();
  if (head == nullptr) return;
  Name = head->ColumnName;
  FieldNumber = fieldNumber;
  DataType = head->DataType;
  SubType = head->SubType;
  const int32_t valueSize = head->ValueSize();
  switch (DataType) {
    case dtString:
      // A string's value size counts one byte more than its column size: 21 gives 20, and 0 stays
      // 0 instead of wrapping round.
      Size = static_cast<uint16_t>(valueSize > 0 ? valueSize - 1 : 0);
      break;
    case dtBCD:
      Scale = head->TypeExtra;
      break;
    case dtBytes:
    case dtVarBytes:
      Size = static_cast<uint16_t>(valueSize);
      break;
    default:
      break;
  }
  // With definitions A then B, the head is B: Name becomes A, NewName becomes B, and the type and
  // size already copied are B's.
  if (RedefineColumn && Definition.size() > 1) {
    NewName = head->ColumnName;
    Name = Definition[Definition.size() - 2]->ColumnName;
  }
}

void TCreateIndex::FillFieldList() {
  // Clearing first lets a repeated call rebuild the list without doubling it.
  Fields.clear();
  for (const TColumn& column : Columns) Fields.push_back({column.Node->ColumnName, column.Descending});
}

// ---- The query ----------------------------------------------------------------------------

TDataQuery::TDataQuery(TQueryStatement& owner) : Owner(&owner) {}

TDataQuery::~TDataQuery() {
  ClearBackward(Columns);
  ClearBackward(StopWords);
  ClearBackward(RegisteredTables);
  LiveWhere.reset();
  RowWhere.clear();
  // Links point across tables: all go before any table does.
  for (auto& t : SourceTables) t->Links.clear();
  ClearBackward(SourceTables);
  ClearBackward(LastAutoIncTables);
  // This pointer may name a source table's cursor or OwnedResult, so it is dropped, not freed.
  ResultCursor = nullptr;
  // The close may throw, and an exception leaving a destructor would end the program.
  if (OwnedResult) {
    try {
      OwnedResult->CloseCursor(true);
    } catch (...) {
      // A temporary result is discarded; nothing of it is worth reporting from here.
    }
    OwnedResult.reset();
  }
  // The directory was opened for the owned result, so it is closed after that cursor is gone.
  if (ResultDirectory != nullptr) {
    ResultDirectory->GetSession()->CloseDataDirectory(ResultDirectory);
    ResultDirectory = nullptr;
  }
  ClearBackward(JoinExpressions);
  ClearBackward(SelectList);
  ClearBackward(UpdateFields);
  ClearBackward(UpdateValues);
  ClearBackward(CreateFields);
  ClearBackward(CreateIndexes);
  TextIndex.reset();
  ClearBackward(OrderBy);
  ClearBackward(GroupBy);
  WhereTree.reset();
  HavingTree.reset();
  // The trees above may point at these queries (sub-selects); they are gone first.
  ClearBackward(SubQueries);
  ClearBackward(UnionQueries);
}

TDataQuery* TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> query) {
  SubQueries.push_back(std::move(query));
  return SubQueries.back().get();
}

TDataQuery* TDataQuery::AddUnionQuery(std::unique_ptr<TDataQuery> query) {
  UnionQueries.push_back(std::move(query));
  return UnionQueries.back().get();
}

TSourceTable* TDataQuery::AddSourceTable() {
  SourceTables.push_back(std::make_unique<TSourceTable>(this));
  TSourceTable* table = SourceTables.back().get();
  // Taken after the append, so the first table gets 1. The returned pointer survives growth of the
  // list, which moves the owning pointers and not the tables.
  table->Number = static_cast<uint16_t>(SourceTables.size());
  return table;
}

TSourceTable* TDataQuery::GetFirstSourceTable() const {
  return SourceTables.empty() ? nullptr : SourceTables.front().get();
}

void TDataQuery::RegisterSourceTable(TSourceTable* table) { RegisteredTables.push_back(table); }

void StatementKindRights(TDataQuery& query, const std::string& databaseName) {
  const int code = StatementKindRightsCode(query.StatementKind);
  // Zero is a real code (SELECT, EXPORT TABLE) and must still be asked for; -1 skips the check.
  if (code >= 0) query.Owner->CheckRights(code, databaseName);
}
