// What the checker and the evaluator need of the layers above them, as small interfaces those
// layers implement (a lower layer never includes a higher one):
//
// - TColumnFetch, the caller of an evaluation (the cursor for its filters, the SQL engine for
//   its queries): the value of a column in the record being tested.
// - TColumnResolver, the caller of a check: binds a column name to a field, and, for the SQL
//   engine, makes the source table behind LASTAUTOINC and IDENT_CURRENT.
// - TExpressionTable, a cursor or a query's source table as the function library sees it:
//   text search and the table's last RecordID counter.
// - TSubSelectServices, the SQL engine: binding and re-filtering the query of an IN sub-select.
//   Registered once at start-up, before any checking thread starts; without it a sub-select is
//   refused with the checker's or the evaluator's error.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/classlib/System.h"

class TDataQuery;
class TExpToken;

// Fills node's value, value size and null flag with the value, in the record, of the column
// node names (ColumnName, FieldNumber, SourceTable as the checker bound them). Engine errors
// pass through the evaluator unchanged.
using TColumnFetch = void (*)(TObject* owner, const void* record, TExpToken& node);

// A column's value as the record holds it, for judging a condition without copying the value
// into a node: the null flag, then Size bytes in the evaluator's representation (numbers
// little-endian, a text up to its first NUL within Size). The view returns false when it
// cannot give the column so; the fetch then serves.
struct TColumnBytes {
  const uint8_t* Bytes = nullptr;
  uint32_t Size = 0;
  bool IsNull = false;
};
using TColumnView = bool (*)(TObject* owner, const void* record, const TExpToken& column, TColumnBytes& view);

class TColumnResolver {
 public:
  virtual ~TColumnResolver() = default;
  // Binds the column node (FieldNumber, DataType, SubType, value size, TypeExtra; for SQL also
  // CorrelationName and SourceTable); false for a name it does not know.
  virtual bool ResolveColumn(TExpToken& column) = 0;
  // The source table of the named table, made for the query and owned by it, which LASTAUTOINC
  // and IDENT_CURRENT read; null where there is no query (filters).
  virtual TObject* AddSourceTable(std::string_view tableName) {
    (void)tableName;
    return nullptr;
  }
};

// Implemented by the cursor and by the SQL engine's source tables (which pass on to their
// cursor); the evaluator finds it behind a node's SourceTable or the evaluation's owner.
class TExpressionTable {
 public:
  virtual ~TExpressionTable() = default;
  // Above 0 when every search word occurs in text, the column's value in the current record.
  virtual int32_t TextSearch(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                             std::string_view words) = 0;
  // The number of occurrences of the search words in text.
  virtual int32_t TextOccurs(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                             std::string_view words) = 0;
  // The table's last-RecordID counter (data-file header).
  virtual uint32_t GetLastRecordID() = 0;
};

class TSubSelectServices {
 public:
  virtual ~TSubSelectServices() = default;
  // The number of columns the query selects.
  virtual int32_t SelectedColumnCount(TDataQuery* query) = 0;
  // Binds the sub-select node to the query's one result column; false when it cannot.
  virtual bool ResolveColumn(TDataQuery* query, TExpToken& subSelect) = 0;
  // Filters the query's result on "column = the evaluated outer value" (condition: a binary =
  // node, left the value, right the sub-select's column node) and returns the number of
  // records that remain.
  virtual uint32_t RefilterSubQuery(TDataQuery* query, TExpToken& condition) = 0;
};

void RegisterSubSelectServices(TSubSelectServices* services);  // null removes them
TSubSelectServices* SubSelectServices();
