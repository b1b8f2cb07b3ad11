// TJoinExpression: one JOIN ... ON clause as parsed, in the order written. Preparation turns
// each into a link between two source tables.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/expr/ExpToken.h"

class TDataQuery;
class TSourceTable;

// Join kinds.
inline constexpr uint8_t jkInner = 1;       // JOIN, INNER JOIN
inline constexpr uint8_t jkLeftOuter = 2;   // LEFT [OUTER] JOIN
inline constexpr uint8_t jkRightOuter = 3;  // RIGHT [OUTER] JOIN

class TJoinExpression {
 public:
  TJoinExpression(TDataQuery* query, uint8_t kind, TSourceTable* joinedTable, TExpTreePtr condition)
      : Query(query), Kind(kind), JoinedTable(joinedTable), Condition(std::move(condition)) {}
  TJoinExpression(const TJoinExpression&) = delete;
  TJoinExpression& operator=(const TJoinExpression&) = delete;

  TDataQuery* const Query;
  const uint8_t Kind;               // jk...
  TSourceTable* const JoinedTable;  // not owned: one of the query's source tables
  TExpTreePtr Condition;            // the ON condition
};
