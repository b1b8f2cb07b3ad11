// Statement preparation: turns a parsed TDataQuery into a statement that can run. It opens the
// source tables, binds every column reference to a source-table field or a result column,
// types and names the result columns, classifies aggregates, validates ORDER BY, GROUP BY,
// DISTINCT, WHERE, JOIN and HAVING, plans the joins (JoinPlanning.h), decides whether a SELECT
// returns a live result (the first source table's own cursor) or a canned one (a result table
// that execution fills), and creates that result table with its indexes and hidden columns.
//
// Every failure is engine error 11949 with the message of the failing rule; the statement must
// then be prepared again. Opened tables and the result belong to the query and go with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/EvaluationServices.h"

class TDataQuery;
class TExpToken;
class TSourceTable;

// Prepares the query: its sub-queries and UNION members first, then the statement by kind.
void PrepareQuery(TDataQuery& query);

// Raises 11949 with the message as its detail text.
[[noreturn]] void RaiseSqlError(std::string_view message);

// The source table of the correlation name (ignoring case); the first table for an empty
// name; null when none.
TSourceTable* FindSourceTable(TDataQuery& query, std::string_view correlationName);
// The table of a column: the named table's field, or the first table (in FROM order) with a
// field of that name; RecordID and RecordHash name 65535 and 65534 on every table. An empty
// name or "*" names the table itself (field number 0). Null when none.
TSourceTable* ResolveSourceColumn(TDataQuery& query, std::string_view tableName, std::string_view columnName,
                                  uint16_t& fieldNumber);
// The 1-based result column that names the column (its alias, or the alias as written when the
// result name is a cut of it; or a bare column's table and name); 0 when none.
uint16_t FindResultColumn(TDataQuery& query, bool useAliases, std::string_view tableName, std::string_view columnName);
// The live-result test.
bool CanBeLive(const TDataQuery& query);

// Binds the columns of a statement's expressions to its source tables.
class TQueryResolver : public TColumnResolver {
 public:
  explicit TQueryResolver(TDataQuery& query) : Query(query) {}
  bool ResolveColumn(TExpToken& column) override;
  TObject* AddSourceTable(std::string_view tableName) override;

  // A sub-select's WHERE may read the tables of the queries around it: such a column binds to
  // the outer table and is recorded in the sub-select's OuterReferences.
  bool ReadsOuterQueries = false;

 private:
  TSourceTable* ResolveOuterColumn(TExpToken& column, uint16_t& fieldNumber);

  TDataQuery& Query;
};

// Checks a condition (columns bound, bare Booleans rewritten) under the clause's place name
// and raises message unless it gives a Boolean.
void CheckCondition(TDataQuery& query, TExpToken* tree, const std::string& place, std::string_view message);

// The values of an INSERT with VALUES or of an UPDATE, each checked and tested against its
// column. Again: on a run, when the parameters' values gave them their types; a bare parameter
// is then left to the store, which converts it to its column or refuses it.
void CheckValues(TDataQuery& query, bool again);

// Whether the expression holds a sub-select that reads the current row of an outer query.
bool HasCorrelatedSubSelect(const TExpToken* node);

// The correlation names an expression reads, merged: empty when it reads no table; true (name
// meaningless) when it reads more than one.
bool ReferencedTable(const TExpToken* node, std::string& name);
