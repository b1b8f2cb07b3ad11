// TQueryStatement: the one object through which SQL text is run against a database. This unit
// holds what parsing needs: the expression parser that the statement parser is written on, the
// parsed query, and the list of parameter markers found in it. Preparation, execution, the
// remote path and the events are added by the execution layer on this class; the two virtual
// hooks below are where it answers for the database the statement belongs to.
//
// One thread uses a statement at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/SafeObject.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/sql/ParsedStatement.h"
#include "platform/classlib/System.h"

class TQueryStatement : public TSafeObject, public TObject {
 public:
  // A statement with an empty query; makes sure the SQL engine's services are registered
  // with the expression parser.
  TQueryStatement();
  ~TQueryStatement() override;

  // Parses sql (up to its first NUL byte) into a new Query, the old one and its parameter
  // list discarded first. Afterwards StatementKind is the query's kind and Params holds the
  // parameter markers in order of appearance. A SELECT takes the statement's RequestLive
  // (unless it writes INTO a table) and MaxRowCount; other kinds are live with no row limit.
  // Syntax errors are engine error 11949 with the parser's message; the statement then keeps
  // no parameters and kind 0.
  void ParseSQL(std::string_view sql);

  // Stores the row limit, and copies it into Query when one exists.
  void SetMaxRowCount(int32_t value);

  // The database a table reference names: its path part when it has one (the in-memory
  // database when that part is "Memory"), else the statement's own DatabaseName.
  virtual std::string SourceDatabaseName(const std::string& pathPart) const;
  // Asks the session whether the user holds the rights code on the database; raises when not.
  // Without a session there is nothing to ask.
  virtual void CheckRights(int rightsCode, const std::string& databaseName);

  std::unique_ptr<TExpressionParser> Parser;  // owned; its callbacks refer to Query
  std::unique_ptr<TDataQuery> Query;          // owned; null before the first parse
  std::vector<TExpToken*> Params;             // the parameter nodes; they belong to Query's trees
  uint32_t ParamCount = 0;
  uint8_t StatementKind = 0;
  bool RequestLive = false;                   // set by the caller before parsing
  int32_t MaxRowCount = -1;                   // -1: no limit
  std::string DatabaseName;                   // the database the statement belongs to
};
