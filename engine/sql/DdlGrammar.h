// The grammar of the table definition, table maintenance and transaction statements, on the
// conventions of TStatementParser. Each ends with the end-of-statement rule.
//   CREATE TABLE [IF NOT EXISTS] table ( column-definition [column-options] {, ...}
//          [[,] [CONSTRAINT name] [UNIQUE] [NOCASE] PRIMARY KEY (index-columns) [compression]]
//          [table-options] )
//   CREATE [UNIQUE] [NOCASE] INDEX [IF NOT EXISTS] name ON table (index-columns) [compression]
//   ALTER TABLE [IF EXISTS] table {ADD ... | REDEFINE ... | DROP ...} [table-options] [NOBACKUP]
//   EMPTY | VERIFY | UPGRADE | DROP TABLE [IF EXISTS] table
//   OPTIMIZE TABLE [IF EXISTS] table [ON index] [NOBACKUP]
//   EXPORT TABLE [IF EXISTS] table [EXCLUSIVE] TO file [transfer-options]
//   IMPORT TABLE [IF EXISTS] table [EXCLUSIVE] FROM file [transfer-options]
//   REPAIR TABLE [IF EXISTS] table [FORCEINDEXREBUILD]
//   RENAME TABLE [IF EXISTS] table TO table
//   DROP INDEX [IF EXISTS] table[.index]
//   START TRANSACTION | ROLLBACK [WORK] | COMMIT [WORK] [FLUSH]
#pragma once

class TStatementParser;

// The current token is TABLE (CREATE TABLE, ALTER TABLE and the maintenance statements, whose
// kind the dispatcher has set), INDEX, UNIQUE or NOCASE (CREATE INDEX), TRANSACTION, ROLLBACK
// or COMMIT.
void ParseCreateTable(TStatementParser& s);
void ParseCreateIndex(TStatementParser& s);
void ParseAlterTable(TStatementParser& s);
void ParseTableMaintenance(TStatementParser& s);
void ParseTransaction(TStatementParser& s);
