// TSourceTable: one table of a statement's FROM or JOIN clause (or the table an INSERT,
// UPDATE or DELETE changes), as the statement parser records it: its position, database,
// table name and correlation name, and whether EXCLUSIVE was written.
//
// Execution opens the table's cursor through it and navigates joins with it; those parts
// belong to the execution layer and are added there. The parser's part ends with the names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TDataQuery;

// The table part of a table reference ("db\table", a path, or a bare name): the text after the
// last path delimiter, without the engine's table-data extension (".dat" by default, matched
// without regard to case).
std::string TableNameOfReference(std::string_view reference);

class TSourceTable {
 public:
  explicit TSourceTable(TDataQuery* query) : Query(query) {}
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  // Stores a table reference: the table name without its data extension, and the database,
  // which is the reference's path part when it has one and else the statement's own database
  // (both as the owner statement resolves them). A correlation name still empty becomes the
  // table name. Nothing changes once the table is open.
  void SetTableName(std::string_view reference);
  // Stores the alias, unless the table is open.
  void SetCorrelationName(std::string_view name);

  TDataQuery* const Query;      // the owner
  uint16_t Number = 0;          // position in FROM order, 1-based
  std::string DatabaseName;     // the database part of the reference, or the statement's
  std::string TableName;        // as written, without the database part and data extension
  std::string CorrelationName;  // the alias, else the table name
  bool Exclusive = false;       // EXCLUSIVE was written after the table
  bool Opened = false;          // set by execution once the table's cursor is open
};
