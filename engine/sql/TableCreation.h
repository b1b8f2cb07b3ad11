// Execution of CREATE TABLE and CREATE INDEX: the parsed column and index definitions become
// the storage engine's field and index definitions, and the statement's cursor on the named
// table creates the table or adds the index. An index column is found by name among the
// table's columns (ignoring case), then as the pseudo-columns "RecordID" and "RecordHash".
#pragma once

class TDataQuery;

void ExecuteCreateTable(TDataQuery& query);
void ExecuteCreateIndex(TDataQuery& query);
