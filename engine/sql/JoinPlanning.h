// Join planning, WHERE distribution and join navigation of SELECT, UPDATE and DELETE.
//
// The source tables form a tree of links (TJoin): the FROM order gives plain links from each
// table to the next, each JOIN ... ON links the table it joins to the latest table its
// condition names, a comparison of two tables' columns in the WHERE makes (or joins) an inner
// link between them, and a RIGHT OUTER JOIN turns the links above its table round so that it
// drives. A table below two links keeps the one that is not plain. The tables are then kept in
// navigation order: the root first, every table after the one it hangs below.
//
// A table's rows are read through its own cursor, filtered by
//   - the WHERE parts that read only that table (engine filters, installed per execution;
//     the optimiser answers them from indexes where it can),
//   - its link filter: its link's condition and the WHERE parts over it and tables above it,
//     with everything that reads a table above folded into constants for the current rows,
//     rebuilt for each combination above it,
// and the WHERE parts that read a table an outer join may leave NULL (or tables on different
// branches of the tree) are tested per combination (the row WHERE).
//
// Per execution of a SELECT the smallest inner-joined table drives instead of the root when it
// has fewer records and the links' conditions stay as well answered from indexes
// (NOJOINOPTIMIZE keeps the plan).
//
// Every failure is engine error 11949.
#pragma once

#include <cstdint>
#include <string>

class TDataQuery;
class TExpToken;
class TSourceTable;

// A new Boolean operator node (from the engine's pool) over left and right, which it adopts.
TExpToken* NewBooleanNode(uint8_t op, const std::string& text, TExpToken* left, TExpToken* right);

// Preparation: checks WHERE and every ON condition and builds the tree of links.
void BuildJoinPlan(TDataQuery& query);

// Execution, first of all: drops every filter of every source table and forgets the last
// execution's WHERE distribution.
void ResetSourceTables(TDataQuery& query);
// Distributes the WHERE over the source tables and, for a SELECT, chooses the driving table
// (after ResetSourceTables).
void PushDownWhere(TDataQuery& query);

// Navigation of the statement over all source tables; each returns true when a combination
// of rows was reached. ContinueRow reads on from where the first table's deleted record was.
bool FirstRow(TDataQuery& query);
bool NextRow(TDataQuery& query);
bool ContinueRow(TDataQuery& query);
// Whether the current combination passes the row WHERE.
bool MatchRowWhere(TDataQuery& query);
