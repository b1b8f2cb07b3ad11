/*
 * Checks how a table reference written in SQL is split into a database name and a table name, and
 * how the correlation name follows from it. The first two tests call the setters of a source table
 * directly, under a query built on a statement. The last parses a whole SELECT, so that the
 * database names come from the statement's own rule.
 */
#include "engine/sql/SourceTable.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/tests/SqlTestSupport.h"

namespace {

TEST(SourceTableTest, ReferencesGiveDatabaseAndTableNames) {
  struct Case {
    const char* reference;  // UTF-8
    const char* database;
    const char* table;
  };
  const Case cases[] = {
      {"Orders", "Tallybok", "Orders"},
      {"Orders.dat", "Tallybok", "Orders"},
      {"Orders.DAT", "Tallybok", "Orders"},     // the extension matches in any case
      {"Orders.idx", "Tallybok", "Orders.idx"}, // another extension stays
      {"Sales\\Orders", "Sales", "Orders"},
      {"Sales\\Orders.dat", "Sales", "Orders"},
      {"memory\\Scratch", "Memory", "Scratch"}, // the in-memory database
      {"/data/shop/Orders.dat", "/data/shop", "Orders"},
      {"C:\\data\\shop\\Orders", "C:/data/shop", "Orders"},
      // ソ (83 5C) and 表 (95 5C) end in the byte of '\': a trail byte never splits a name.
      {"ソ表", "Tallybok", "ソ表"},
      {"データ\\ソ表.dat", "データ", "ソ表"},
  };
  TQueryStatement statement;
  statement.DatabaseName = "Tallybok";
  TDataQuery query(statement);
  for (const Case& c : cases) {
    // A new table for each case, so that no name of an earlier case reaches the correlation name
    // check.
    TSourceTable table(&query);
    table.SetTableName(Cp932(c.reference));
    EXPECT_EQ(Utf8(table.DatabaseName), c.database) << c.reference;
    EXPECT_EQ(Utf8(table.TableName), c.table) << c.reference;
    EXPECT_EQ(table.CorrelationName, table.TableName) << c.reference;
    // The free function has to agree with the setter: Sales\Orders.dat gives Orders both ways.
    EXPECT_EQ(TableNameOfReference(Cp932(c.reference)), table.TableName) << c.reference;
  }
}

TEST(SourceTableTest, CorrelationNamesAndOpenTables) {
  TQueryStatement statement;
  TDataQuery query(statement);
  TSourceTable table(&query);
  table.SetCorrelationName("o");
  table.SetTableName("Orders");
  EXPECT_EQ(table.CorrelationName, "o");  // an alias given first stays
  table.SetCorrelationName("p");
  EXPECT_EQ(table.CorrelationName, "p");

  // Once Opened is set, both setters leave the names alone: Other and q are ignored.
  table.Opened = true;
  table.SetTableName("Other");
  table.SetCorrelationName("q");
  EXPECT_EQ(table.TableName, "Orders");
  EXPECT_EQ(table.CorrelationName, "p");
}

// A statement that names its databases by a server session's rules.
class ServerStatement : public TQueryStatement {
 public:
  // A bare table name arrives with an empty path part: Orders gets ServerDefault, while
  // Sales\Items asks with Sales and gets db:Sales.
  std::string SourceDatabaseName(const std::string& pathPart) const override {
    return pathPart.empty() ? "ServerDefault" : "db:" + pathPart;
  }
};

TEST(SourceTableTest, TheStatementResolvesTheDatabase) {
  ServerStatement statement;
  statement.ParseSQL("SELECT * FROM Orders, Sales\\Items i");
  const TDataQuery& q = *statement.Query;
  ASSERT_EQ(q.SourceTables.size(), 2u);
  EXPECT_EQ(q.SourceTables[0]->DatabaseName, "ServerDefault");
  EXPECT_EQ(q.SourceTables[1]->DatabaseName, "db:Sales");
  EXPECT_EQ(q.SourceTables[1]->TableName, "Items");
  EXPECT_EQ(q.SourceTables[1]->CorrelationName, "i");
}

}  // namespace
