// The canned result of a SELECT: a table in the session's private folder under a temporary
// name (or the INTO table), whose fields are the result columns followed by the hidden columns
// of AVG ("Sys__Avg__Count", and "Sys__Avg__Sum" for dates, times and timestamps) and STDDEV
// ("Sys__StdDev__Count", "Sys__StdDev__Sum"), and whose indexes do the sorting, grouping and
// duplicate tests of execution:
//   primary   ORDER BY columns (+ RecordID), else the first table's key columns found in the
//             result (+ RecordID when incomplete), else RecordID; with GROUP BY and no ORDER
//             BY the GROUP BY columns
//   GroupBy   the GROUP BY columns, beside an ORDER BY primary index
//             (a grouped SELECT with UNION members ends either group index in RecordID:
//             the other members' rows may repeat a group's columns)
//   Distinct  RecordHash, the MD5 of a record's field data
// Every index is unique with full key compression. A temporary result's files are deleted
// when its cursor closes, so none outlives its statement.
#pragma once

#include <string>

#include "engine/core/IndexFile.h"

class TDataQuery;

// The "Distinct" index: unique over RecordHash. DISTINCT creates it with the result table;
// a tested UNION member adds it when missing.
TIndexDefinition DistinctIndexDefinition();

// Creates the result table and opens its cursor exclusively as the query's ResultCursor.
void CreateResultTable(TDataQuery& query);
// Binds the HAVING condition to result columns: each aggregate call to the result column that
// computes the same aggregate, each column to a result column; checks it is a Boolean.
void PrepareHaving(TDataQuery& query);
// Copies the result (the live cursor's table or the result table) into tableName of
// databaseName.
void SaveQueryResult(TDataQuery& query, const std::string& databaseName, const std::string& tableName, bool flag);
