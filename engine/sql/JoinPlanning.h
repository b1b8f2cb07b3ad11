// Join planning, WHERE distribution and join navigation of SELECT, UPDATE and DELETE.
//
// The source tables form a chain in FROM order (after a RIGHT OUTER JOIN of the second table
// has been turned round): each table but the first hangs below the one before it by a link
// (TJoin) of its join kind. A table's rows are read through its own cursor, filtered by
//   - the WHERE parts that read only that table (engine filters, installed per execution;
//     the optimiser answers them from indexes where it can),
//   - its link filter: its ON parts and the WHERE parts over it and the tables above it, with
//     everything that reads a table above folded into constants for the current rows, rebuilt
//     for each combination above it,
// and the WHERE parts that read the target of a left outer join are tested per combination
// (the row WHERE), after a missing match has made its columns NULL.
//
// Every failure is engine error 11949.
#pragma once

class TDataQuery;
class TSourceTable;

// Preparation: checks WHERE and every ON condition, turns a RIGHT OUTER JOIN of the second
// table round, links the tables and splits the ON conditions into their ANDed parts.
void BuildJoinPlan(TDataQuery& query);

// Execution, first of all: drops every filter of every source table and forgets the last
// execution's WHERE distribution.
void ResetSourceTables(TDataQuery& query);
// Distributes the WHERE over the source tables (after ResetSourceTables).
void PushDownWhere(TDataQuery& query);

// Navigation of the statement over all source tables; each returns true when a combination
// of rows was reached. ContinueRow reads on from where the first table's deleted record was.
bool FirstRow(TDataQuery& query);
bool NextRow(TDataQuery& query);
bool ContinueRow(TDataQuery& query);
// Whether the current combination passes the row WHERE.
bool MatchRowWhere(TDataQuery& query);
