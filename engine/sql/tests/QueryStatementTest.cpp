/*
 * Feeds SQL text to TQueryStatement objects that are given no database, and checks what a parse
 * leaves behind. Each parse rebuilds the statement's kind, its query tree and its flat list of
 * parameter markers, whose entries point into the tree's own nodes. The tests therefore compare
 * addresses as well as counts, and check that a second or failed parse drops the old entries.
 * Cases about faulty text go through ParseError and compare the message. Sub-selects get the most
 * attention: their parent links, their markers, the clause an error names and the nesting limit.
 */
#include "engine/sql/QueryStatement.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/DataTypes.h"
#include "engine/expr/ExprServices.h"
#include "engine/sql/JoinExpression.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/sql/tests/SqlTestSupport.h"

namespace {

TEST(QueryStatementTest, ParametersAreListedInOrderOfAppearance) {
  TQueryStatement statement;
  statement.ParseSQL(
      "SELECT a FROM t INNER JOIN u ON t.a = ? WHERE b = ? AND c IN (SELECT d FROM v WHERE e = ?) AND f = ?");
  ASSERT_EQ(statement.ParamCount, 4u);
  ASSERT_EQ(statement.Params.size(), 4u);
  const TDataQuery& q = *statement.Query;
  EXPECT_EQ(statement.Params[0], q.JoinExpressions.at(0)->Condition->Right);
  // AND groups to the left, giving ((b = ? AND c IN ...) AND f = ?). Left->Left is therefore the
  // comparison with b, and Right the one with f.
  EXPECT_EQ(statement.Params[1], q.WhereTree->Left->Left->Right);
  const TDataQuery& sub = *q.SubQueries.at(0);
  // This marker belongs to the sub-select's own tree but is listed by the outer statement, between
  // the markers written before and after it.
  EXPECT_EQ(statement.Params[2], sub.WhereTree->Right);
  EXPECT_EQ(statement.Params[3], q.WhereTree->Right->Right);
  for (const TExpToken* p : statement.Params) EXPECT_EQ(p->Text, "?");
}

TEST(QueryStatementTest, ParsingAgainStartsFromAnEmptyQuery) {
  TQueryStatement statement;
  statement.ParseSQL("UPDATE t SET a = ? WHERE b = ?");
  EXPECT_EQ(statement.StatementKind, skUpdate);
  EXPECT_EQ(statement.ParamCount, 2u);
  statement.ParseSQL("SELECT * FROM u");
  EXPECT_EQ(statement.StatementKind, skSelect);
  EXPECT_EQ(statement.ParamCount, 0u);
  EXPECT_TRUE(statement.Params.empty());
  EXPECT_TRUE(statement.Query->UpdateFields.empty());
  ASSERT_EQ(statement.Query->SourceTables.size(), 1u);
  EXPECT_EQ(statement.Query->SourceTables[0]->TableName, "u");
}

TEST(QueryStatementTest, AFailedParseKeepsNoParameters) {
  TQueryStatement statement;
  statement.ParseSQL("SELECT * FROM t WHERE a = ?");
  ASSERT_EQ(statement.Params.size(), 1u);
  // The second marker's tree is freed by the failing parse; no pointer to it may stay.
  const EVARURUEngineError e = CatchEngineError([&] { statement.ParseSQL("SELECT * FROM t WHERE a = ? AND b = ? X"); });
  // The parser's message is held in Context[6], and what() wraps the same text in the engine's
  // numbered form.
  EXPECT_EQ(e.ErrorCode, VARURU_SQLPARSE);
  EXPECT_EQ(e.Context[6], "End of SELECT statement expected, instead found 'X'");
  EXPECT_STREQ(e.what(), "VARURU Engine Error # 11949 SQL error - 'End of SELECT statement expected, instead found 'X''");
  EXPECT_TRUE(statement.Params.empty());
  EXPECT_EQ(statement.ParamCount, 0u);
  EXPECT_EQ(statement.StatementKind, 0);
  statement.ParseSQL("DELETE FROM t WHERE a = ?");  // and the statement parses on
  EXPECT_EQ(statement.ParamCount, 1u);
}

TEST(QueryStatementTest, LiveRequestAndRowLimit) {
  TQueryStatement statement;
  statement.RequestLive = true;
  // Set before any text is parsed, so the limit has to be kept by the statement and given to the
  // query built later.
  statement.SetMaxRowCount(10);
  statement.ParseSQL("SELECT * FROM t");
  EXPECT_TRUE(statement.Query->RequestLive);
  EXPECT_EQ(statement.Query->MaxRowCount, 10);
  // With a query already parsed, the new limit must reach it at once, without another parse.
  statement.SetMaxRowCount(20);
  EXPECT_EQ(statement.Query->MaxRowCount, 20);

  statement.ParseSQL("SELECT * INTO Copy FROM t");  // a result written to a table is never live
  EXPECT_FALSE(statement.Query->RequestLive);
  EXPECT_EQ(statement.Query->TargetTable, "Copy");

  statement.RequestLive = false;
  // The statement still has a limit of 20 and RequestLive is false, yet the DELETE's query takes
  // neither.
  statement.ParseSQL("DELETE FROM t");  // other kinds are live, without a row limit
  EXPECT_TRUE(statement.Query->RequestLive);
  EXPECT_EQ(statement.Query->MaxRowCount, -1);
}

TEST(QueryStatementTest, TheTextEndsAtItsFirstNul) {
  TQueryStatement statement;
  // The length is passed because the constructor would otherwise stop at the NUL itself: 15
  // characters of SELECT, the NUL and 8 more make 24.
  statement.ParseSQL(std::string("SELECT * FROM t\0 garbage", 24));
  EXPECT_EQ(statement.StatementKind, skSelect);
}

TEST(QueryStatementTest, SubSelectsParseThroughTheRegisteredServices) {
  TQueryStatement statement;
  EXPECT_NE(QueryServices(), nullptr);
  statement.ParseSQL("SELECT a FROM t WHERE a NOT IN (SELECT b FROM u WHERE c IN (SELECT d FROM w)) ORDER BY a");
  const TDataQuery& q = *statement.Query;
  ASSERT_EQ(q.SubQueries.size(), 1u);
  const TDataQuery& sub = *q.SubQueries[0];
  EXPECT_EQ(Utf8(ModelText(sub)), "SELECT subselect\nselect: b\nfrom: u\nwhere: IN(c, SUBSELECT)\n"
            "subquery: SELECT subselect\nselect: d\nfrom: w");
  EXPECT_EQ(sub.Parent, &q);
  ASSERT_EQ(sub.SubQueries.size(), 1u);
  EXPECT_EQ(sub.SubQueries[0]->Parent, &sub);
  const TExpToken* predicate = q.WhereTree.get();
  ASSERT_EQ(predicate->Kind, nkPredicate);
  // NOT IN becomes one operator code on the predicate, not a NOT node around an IN.
  EXPECT_EQ(predicate->Code, opNotInSelect);
  // The predicate's second argument refers to the same object that SubQueries holds, not to a
  // copy.
  EXPECT_EQ(predicate->GetArgument(1)->SubQuery, &sub);
  EXPECT_EQ(statement.Parser->Statement, &q);  // the callback object points back at the statement
  EXPECT_TRUE(q.HasOrderBy);
}

TEST(QueryStatementTest, ErrorsAfterASubSelectNameTheirClause) {
  // The sub-select parses its own clauses; the WHERE clause around it goes on under its name.
  EXPECT_EQ(ParseError("SELECT a FROM t WHERE a IN (SELECT b FROM u) AND ="),
            "Unknown or unexpected symbol '=' found in WHERE clause");
  EXPECT_EQ(ParseError("SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE)"), "WHERE clause is empty");
  // The text ends where the bracket should close, so the found symbol is empty. The sub-select has
  // no WHERE, so the clause named is the outer one.
  EXPECT_EQ(ParseError("SELECT a FROM t WHERE a IN (SELECT b FROM u"),
            "Expected right parentheses for IN operator, instead found '' in WHERE clause");
  EXPECT_EQ(ParseError("SELECT a FROM t WHERE a IN (SELECT b INTO x FROM u)"),
            "The INTO clause can only be used with the parent query");
  // The IN predicate is complete after its bracket, so the '=' is left over and meets the check
  // for the statement's end.
  EXPECT_EQ(ParseError("SELECT a FROM t WHERE a IN (SELECT b FROM u) = 1"),
            "End of SELECT statement expected, instead found '='");
}

TEST(QueryStatementTest, SubSelectsOnlyWhereTheyAreAllowed) {
  EXPECT_EQ(ParseError("SELECT a FROM t JOIN u ON a IN (SELECT b FROM v)"), "Sub-select queries are not allowed in JOIN clause");
  EXPECT_EQ(ParseError("UPDATE t SET a = 1 WHERE b IN (SELECT ? FROM u)"),
            "Parameters are not allowed in source column expression");
}

TEST(QueryStatementTest, DeeplyNestedSubSelectsAreRefusedCleanly) {
  // Each level nests through the expression parser, which bounds the depth.
  std::string sql = "SELECT a FROM t WHERE a";
  for (int i = 0; i < 300; ++i) sql += " IN (SELECT a FROM t WHERE a";
  sql += " = 1";
  for (int i = 0; i < 300; ++i) sql += ")";
  const std::string message = ParseError(sql);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(message.rfind("Parentheses, functions or sub-selects nested more than 256 levels deep", 0), 0u) << message;

  // A depth of 100 stays below the limit of 256, and the marker at the innermost level must still
  // be counted by the outermost statement.
  std::string fits = "SELECT a FROM t WHERE a";
  for (int i = 0; i < 100; ++i) fits += " IN (SELECT a FROM t WHERE a";
  fits += " = ?";
  for (int i = 0; i < 100; ++i) fits += ")";
  TQueryStatement statement;
  statement.ParseSQL(fits);
  EXPECT_EQ(statement.ParamCount, 1u);
}

}  // namespace
