/*
 * Checks the parsed-statement model that the SQL layer builds before anything runs. Most tests
 * build TDataQuery, TResultField, TCreateField or TCreateIndex by hand, call one method and read
 * the public fields back. A TDataQuery is built on a TQueryStatement, its Owner, and rights
 * requests travel back to that owner through CheckRights. Create fields and indexes are first
 * given definition nodes, and a separate fill call then copies these into plain members, so the
 * order of the two calls matters. The last test parses a real statement and looks at how nested
 * queries hang together.
 */
#include "engine/sql/ParsedStatement.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/DataTypes.h"
#include "engine/sql/JoinExpression.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/sql/tests/SqlTestSupport.h"

namespace {

// Several kinds share a code: EMPTY TABLE asks for the same right as DELETE (3), EXPORT TABLE the
// same as SELECT (0), IMPORT TABLE the same as INSERT (1). A code of -1 means that no right
// applies, as for the transaction statements and for values that are no kind, here 0, 23 and 255.
TEST(ParsedStatementTest, KindNamesAndRightsCodes) {
  struct Case {
    uint8_t kind;
    const char* name;
    int rights;
  };
  const Case cases[] = {
      {skSelect, "SELECT", 0},           {skInsert, "INSERT", 1},
      {skUpdate, "UPDATE", 2},           {skDelete, "DELETE", 3},
      {skCreateTable, "CREATE TABLE", 4}, {skAlterTable, "ALTER TABLE", 5},
      {skEmptyTable, "EMPTY TABLE", 3},  {skOptimizeTable, "OPTIMIZE TABLE", 8},
      {skExportTable, "EXPORT TABLE", 0}, {skImportTable, "IMPORT TABLE", 1},
      {skVerifyTable, "VERIFY TABLE", 8}, {skRepairTable, "REPAIR TABLE", 8},
      {skUpgradeTable, "UPGRADE TABLE", 8}, {skDropTable, "DROP TABLE", 6},
      {skRenameTable, "RENAME TABLE", 7}, {skCreateIndex, "CREATE INDEX", 4},
      {skDropIndex, "DROP INDEX", 6},    {skStartTransaction, "START TRANSACTION", -1},
      {skRollback, "ROLLBACK", -1},      {skCommit, "COMMIT", -1},
      {skBackup, "BACKUP", 9},           {skRestore, "RESTORE", 10},
      {0, "UNKNOWN", -1},                {23, "UNKNOWN", -1},
      {255, "UNKNOWN", -1},
  };
  for (const Case& c : cases) {
    // The cast makes a failure print the kind as a number; a uint8_t would be streamed as a
    // character.
    EXPECT_STREQ(StatementKindName(c.kind), c.name) << int(c.kind);
    EXPECT_EQ(StatementKindRightsCode(c.kind), c.rights) << int(c.kind);
  }
}

TEST(ParsedStatementTest, NewQueryHoldsTheDefaults) {
  TQueryStatement statement;
  // The query is const, so GetFirstSourceTable must stay callable on a const query, and it must
  // answer null while the table list is empty.
  const TDataQuery q(statement);
  EXPECT_EQ(q.Owner, &statement);
  EXPECT_EQ(q.Parent, nullptr);
  // Kind 0 is the one named "UNKNOWN" with rights code -1, so a query without a kind has no right
  // to ask for.
  EXPECT_EQ(q.StatementKind, 0);
  // These three start at -1, which keeps "not set" apart from a real 0.
  EXPECT_EQ(q.MaxRowCount, -1);
  EXPECT_EQ(q.TopCount, -1);
  EXPECT_EQ(q.LastAutoInc, -1);
  EXPECT_EQ(q.IndexPageSize, 4096u);
  EXPECT_EQ(q.BlobBlockSize, 512u);
  EXPECT_EQ(q.UserMajorVersion, 1);
  EXPECT_EQ(q.UserMinorVersion, 0);
  EXPECT_EQ(q.Delimiter, ',');
  EXPECT_EQ(q.DecimalSeparator, '.');
  EXPECT_EQ(q.DateFormat, "yyyy-mm-dd");
  EXPECT_EQ(q.TimeFormat, "hh:mm:ss.zzz ampm");
  EXPECT_EQ(q.LocaleID, 0u);
  EXPECT_EQ(q.UnionKind, ukNone);
  EXPECT_FALSE(q.RequestLive);
  EXPECT_FALSE(q.Executed);
  EXPECT_EQ(q.GetFirstSourceTable(), nullptr);
  EXPECT_TRUE(q.SelectList.empty() && q.SourceTables.empty() && q.SubQueries.empty() && q.UnionQueries.empty());
  EXPECT_EQ(q.WhereTree, nullptr);
  EXPECT_EQ(q.SpaceChars, TCharSet{});
}

TEST(ParsedStatementTest, SourceTablesAreNumberedInOrder) {
  TQueryStatement statement;
  TDataQuery q(statement);
  TSourceTable* first = q.AddSourceTable();
  TSourceTable* second = q.AddSourceTable();
  // Numbers start at 1, not 0. The first pointer is still used after the second add, so adding a
  // table must not move the earlier ones.
  EXPECT_EQ(first->Number, 1);
  EXPECT_EQ(second->Number, 2);
  EXPECT_EQ(first->Query, &q);
  EXPECT_EQ(q.GetFirstSourceTable(), first);
}

// The alias is taken from the column name only while it is still empty and the name is not "*".
// The three calls give "*" with no alias, then NAME with alias NAME, then OTHER with the alias
// still NAME.
TEST(ParsedStatementTest, SetColumnNameGivesTheAliasOnce) {
  TResultField f(nullptr);
  f.SetColumnName("*");
  EXPECT_EQ(f.ColumnName, "*");
  EXPECT_EQ(f.Alias, "");  // "*" never names a column
  f.SetColumnName("NAME");
  EXPECT_EQ(f.Alias, "NAME");
  f.SetColumnName("OTHER");
  EXPECT_EQ(f.ColumnName, "OTHER");
  EXPECT_EQ(f.Alias, "NAME");  // an alias once set stays
  EXPECT_TRUE(f.AliasGenerated);
}

// A column node with a type, as a column definition holds it.
TExpTreePtr Definition(const std::string& name, uint8_t type, uint8_t subType, int32_t valueSize, uint8_t scale = 0) {
  TExpTreePtr node(NewExpToken());
  node->Kind = nkColumn;
  node->ColumnName = name;
  node->DataType = type;
  node->SubType = subType;
  node->SetValueSize(valueSize);
  // The scale travels in TypeExtra; the BCD case below expects its 4 to come out as
  // TCreateField::Scale.
  node->TypeExtra = scale;
  return node;
}

// A string's value size counts one byte more than its length, so 21 gives Size 20 and a GUID's 39
// gives 38. Byte types keep their size as it is (16 stays 16). BCD and integer fields report Size
// 0, and BCD carries its scale instead.
TEST(ParsedStatementTest, FillFromDefinitionCopiesTheHead) {
  struct Case {
    uint8_t type;
    uint8_t subType;
    int32_t valueSize;
    uint8_t scale;
    uint16_t size;
    uint8_t fieldScale;
  };
  const Case cases[] = {
      {dtString, 0, 21, 0, 20, 0},  // a string's size is its length
      {dtString, stGuid, 39, 0, 38, 0},
      {dtBCD, 0, 34, 4, 0, 4},
      {dtBytes, 0, 16, 0, 16, 0},
      {dtVarBytes, 0, 200, 0, 200, 0},
      {dtInteger, stAutoInc, 4, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TCreateField field(nullptr);
    field.AddDefinition(Definition("COL", c.type, c.subType, c.valueSize, c.scale));
    field.FillFromDefinition(7);
    EXPECT_EQ(field.Name, "COL");
    EXPECT_EQ(field.FieldNumber, 7);
    EXPECT_EQ(field.DataType, c.type);
    EXPECT_EQ(field.SubType, c.subType);
    EXPECT_EQ(field.Size, c.size) << int(c.type);
    EXPECT_EQ(field.Scale, c.fieldScale) << int(c.type);
    EXPECT_TRUE(field.NewName.empty());
  }
}

TEST(ParsedStatementTest, FillFromDefinitionOfARenamingRedefine) {
  TCreateField field(nullptr);
  field.RedefineColumn = true;
  field.AddDefinition(Definition("OLD", dtUnknown, 0, 0));
  field.AddDefinition(Definition("NEW", dtString, 0, 31));
  field.FillFromDefinition(2);
  // With RedefineColumn set, the first definition gives only the old name; the second gives the
  // new name and the type. Hence dtUnknown in the first does no harm, and the size is 31 - 1 = 30.
  EXPECT_EQ(field.Name, "OLD");
  EXPECT_EQ(field.NewName, "NEW");
  EXPECT_EQ(field.DataType, dtString);
  EXPECT_EQ(field.Size, 30);

  // Without REDEFINE a second definition is just the head.
  TCreateField added(nullptr);
  added.AddDefinition(Definition("A", dtInteger, 0, 4));
  added.AddDefinition(Definition("B", dtInteger, 0, 4));
  added.FillFromDefinition(1);
  EXPECT_EQ(added.Name, "B");
  EXPECT_TRUE(added.NewName.empty());

  TCreateField empty(nullptr);
  empty.FillFromDefinition(3);  // nothing to copy
  EXPECT_TRUE(empty.Name.empty());
  // The number passed in is dropped too: without a definition the fill leaves the field untouched,
  // so 3 is not stored.
  EXPECT_EQ(empty.FieldNumber, 0);
}

TEST(ParsedStatementTest, FillFieldListFollowsTheColumns) {
  TCreateIndex index(nullptr);
  // The stale entry proves that the list is rebuilt and not appended to: two columns must give two
  // fields, not three.
  index.Fields.push_back({"STALE", false});
  index.Columns.push_back({Definition("A", 0, 0, 0), false});
  index.Columns.push_back({Definition("B", 0, 0, 0), true});
  index.FillFieldList();
  ASSERT_EQ(index.Fields.size(), 2u);
  EXPECT_EQ(index.Fields[0].Name, "A");
  EXPECT_FALSE(index.Fields[0].Descending);
  EXPECT_EQ(index.Fields[1].Name, "B");
  EXPECT_TRUE(index.Fields[1].Descending);
}

// Records the rights the query asks for.
class RightsStatement : public TQueryStatement {
 public:
  // Overrides the hook that StatementKindRights calls on the query's owner, and notes each request
  // as "code@database", for example "2@Tallybok".
  void CheckRights(int rightsCode, const std::string& databaseName) override {
    Asked.push_back(std::to_string(rightsCode) + "@" + databaseName);
  }
  std::vector<std::string> Asked;
};

TEST(ParsedStatementTest, StatementKindRightsAsksTheOwnerForTheKindsCode) {
  RightsStatement statement;
  TDataQuery q(statement);
  q.StatementKind = skUpdate;
  StatementKindRights(q, "Tallybok");
  q.StatementKind = skCommit;  // no code: nothing asked
  StatementKindRights(q, "Tallybok");
  q.StatementKind = skSelect;
  StatementKindRights(q, "Memory");
  EXPECT_EQ(statement.Asked, (std::vector<std::string>{"2@Tallybok", "0@Memory"}));
}

TEST(ParsedStatementTest, AQueryFreesEverythingItHolds) {
  // Every node and tree of a filled query, sub-queries and members included, goes back with
  // it (the sanitizer build reports any leak).
  const auto statement = ParsedStatement(
      "SELECT a, SUM(b) AS s FROM t1 x INNER JOIN t2 ON x.a = t2.a WHERE a IN (SELECT c FROM t3 WHERE d = ?) "
      "GROUP BY a HAVING SUM(b) > 1 UNION ALL SELECT e, f FROM t4 ORDER BY 1");
  const TDataQuery& q = *statement->Query;
  EXPECT_EQ(q.SubQueries.size(), 1u);
  EXPECT_EQ(q.UnionQueries.size(), 1u);
  EXPECT_EQ(q.JoinExpressions.size(), 1u);
  // Only t1 and t2 count here. t3 belongs to the sub-query and t4 to the union member, each of
  // which is a query of its own with this one as Parent.
  EXPECT_EQ(q.RegisteredTables.size(), 2u);
  EXPECT_EQ(q.SubQueries[0]->Parent, &q);
  EXPECT_EQ(q.UnionQueries[0]->Parent, &q);
  // The one marker stands inside the sub-query, yet it is counted on the statement as a whole.
  EXPECT_EQ(statement->ParamCount, 1u);
}

}  // namespace
