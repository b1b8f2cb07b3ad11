/*
 * Feeds SQL text to the statement parser and checks what comes out, in two ways. Most tests are
 * tables of cases: a statement is turned into a one-string model of its parsed tree, or into the
 * message of its parse error, and compared with the expected text. The others go into the parsed
 * objects for what that text does not show, such as ownership links, generated aliases, table
 * numbers and error codes. SQL literals in the tables are UTF-8 and pass through Cp932 before
 * parsing, so multi-byte names reach the parser in that encoding.
 */
#include "engine/sql/StatementParser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/sql/JoinExpression.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/sql/tests/SqlTestSupport.h"

namespace {

// One accepted statement and the model expected for it. The model's first line holds the statement
// kind and its flags; each clause that is present then adds a line of its own, so a clause missing
// from the model also shows that the parser recorded none.
struct ModelCase {
  const char* sql;    // UTF-8
  const char* model;  // ModelText, UTF-8
};

// Takes a half-open range. A row that differs is reported with its SQL and the loop goes on, so
// one run shows every differing row; an exception that left ParseModel would instead end the
// calling test at that row.
void ExpectModels(const ModelCase* begin, const ModelCase* end) {
  for (const ModelCase* c = begin; c != end; ++c) EXPECT_EQ(ParseModel(Cp932(c->sql)), c->model) << c->sql;
}

// One refused statement and its exact message. The token quoted after "instead found" shows where
// the parser stopped, so a row checks the position as well as the rule; at the end of the text the
// quoted token is empty.
struct ErrorCase {
  const char* sql;
  const char* message;
};

// The message quotes tokens of the source, which went in through Cp932, so it is turned back with
// Utf8 before it is compared with the UTF-8 literal.
void ExpectErrors(const ErrorCase* begin, const ErrorCase* end) {
  for (const ErrorCase* c = begin; c != end; ++c) EXPECT_EQ(Utf8(ParseError(Cp932(c->sql))), c->message) << c->sql;
}

TEST(StatementParserTest, SelectListItemsAndAliases) {
  // The selectall flag belongs to a lone star: "*" sets it, while "t.*" and "*, a" do not. An
  // alias written p.q keeps its last part, q. In the expression split over lines each CR LF is
  // dropped but the two blanks after it stay, which gives "a  +  1". The AND inside BETWEEN 1 AND
  // 2 belongs to the predicate, and the other ANDs group from the left.
  const ModelCase cases[] = {
      {"SELECT * FROM t", "SELECT selectall\nselect: *\nfrom: t"},
      {"select all distinct a, b FROM t", "SELECT distinct\nselect: a | b\nfrom: t"},
      {"SELECT t.* FROM t", "SELECT\nselect: t.*\nfrom: t"},
      {"SELECT *, a FROM t", "SELECT\nselect: * | a\nfrom: t"},
      {"SELECT COUNT(*) FROM t", "SELECT\nselect: COUNT(*)\nfrom: t"},
      {"SELECT a AS x, b y, c AS p.q, d \"long name\", e [b r], f AS \"機械名称\" FROM t",
       "SELECT\nselect: a AS x | b AS y | c AS q | d AS long name | e AS b r | f AS 機械名称\nfrom: t"},
      {"SELECT SUM(a), RUNSUM(b), MIN(c), MAX(d), AVG(e), STDDEV(f), COUNT(t.g) FROM t",
       "SELECT needscount runsum\nselect: SUM(a) | RUNSUM(b) | MIN(c) | MAX(d) | AVG(e) | STDDEV(f) | COUNT(t.g)\nfrom: t"},
      {"SELECT SUM(a * 2) AS s, a + 1, UPPER(b) u FROM t",
       "SELECT expressions\nselect: {SUM(a * 2)} SUM AS s | {a + 1} | {UPPER(b)} AS u\nfrom: t"},
      {"SELECT a\r\n  +\r\n  1 FROM t", "SELECT expressions\nselect: {a  +  1}\nfrom: t"},
      {"SELECT a FROM t WHERE b LIKE 'x%' AND c IS NULL AND d BETWEEN 1 AND 2",
       "SELECT\nselect: a\nfrom: t\nwhere: ((LIKE(b, 'x%') AND (c IS NULL NULL)) AND BETWEEN(d, 1, 2))"},
      {"SELECT a INTO \"Memory\\Result\" FROM t", "SELECT\ntarget: Memory\\Result\nselect: a\nfrom: t"},
      {"SELECT a INTO db\\Result FROM t", "SELECT\ntarget: db\\Result\nselect: a\nfrom: t"},
  };
  // The range is taken from the array itself, so a new row needs no count to be kept in step.
  ExpectModels(std::begin(cases), std::end(cases));
}

TEST(StatementParserTest, ResultFieldsRecordTheirColumns) {
  const auto statement = ParsedStatement("SELECT o.Qty, SUM(o.Price) AS Total, Qty * 2 FROM Orders o");
  const TDataQuery& q = *statement->Query;
  // An ASSERT, because the lines below index the list up to 2 and must not run on a shorter one.
  ASSERT_EQ(q.SelectList.size(), 3u);
  const TResultField& column = *q.SelectList[0];
  EXPECT_FALSE(column.IsExpression);
  EXPECT_EQ(column.CorrelationName, "o");
  EXPECT_EQ(column.ColumnName, "Qty");
  EXPECT_EQ(column.Alias, "Qty");
  // A plain column gets its own name as alias. The flag tells this apart from an alias the
  // statement wrote, such as Total below, where it is false.
  EXPECT_TRUE(column.AliasGenerated);
  // The source text keeps the qualifier, although correlation name and column name are also stored
  // apart.
  EXPECT_EQ(column.SourceText, "o.Qty");
  const TResultField& sum = *q.SelectList[1];
  EXPECT_EQ(sum.AggregateKind, akSum);
  EXPECT_FALSE(sum.IsExpression);  // an aggregate of one column reads that column
  EXPECT_EQ(sum.ColumnName, "Price");
  EXPECT_EQ(sum.Alias, "Total");
  EXPECT_FALSE(sum.AliasGenerated);
  const TResultField& computed = *q.SelectList[2];
  EXPECT_TRUE(computed.IsExpression);
  EXPECT_EQ(computed.SourceText, "Qty * 2");
  // A computed item without AS stays unnamed after parsing; unlike o.Qty, it has no single column
  // name to borrow.
  EXPECT_TRUE(computed.Alias.empty());
  // The flag is for the whole query. Here Qty * 2 is what sets it, since the other two items are
  // not expressions.
  EXPECT_TRUE(q.HasExpressions);

  const auto aggregated = ParsedStatement("SELECT COUNT(a) FROM t");
  EXPECT_TRUE(aggregated->Query->SelectList[0]->Alias.empty());  // named by preparation
}

TEST(StatementParserTest, TablesJoinsAndCorrelationNames) {
  // Comma tables and joined tables share one from list in the order they are read, and each join
  // line names its right-hand table by correlation name if it has one. Brackets or double quotes
  // let a keyword such as ORDER serve as a name. Join parentheses leave no mark in the model. A
  // quoted file path is split: "/data/Items.dat" becomes database /data and table Items, without
  // the extension.
  const ModelCase cases[] = {
      {"SELECT * FROM t1 a, t2 AS b, [ORDER], \"x y\" z",
       "SELECT selectall multitable\nselect: *\nfrom: t1 AS a, t2 AS b, ORDER, x y AS z"},
      {"SELECT * FROM t1 WHERE a = 1", "SELECT selectall\nselect: *\nfrom: t1\nwhere: (a = 1)"},
      {"SELECT * FROM [ORDER] ORDER BY [GROUP]", "SELECT selectall\nselect: *\nfrom: ORDER\norder: GROUP"},
      {"SELECT * FROM a EXCLUSIVE, b x EXCLUSIVE JOIN c y EXCLUSIVE ON x.q = y.q",
       "SELECT selectall multitable\nselect: *\nfrom: a EXCLUSIVE, b AS x EXCLUSIVE, c AS y EXCLUSIVE\n"
       "join: INNER y ON (x.q = y.q)"},
      {"SELECT * FROM a JOIN b ON a.x = b.x INNER JOIN c ON b.y = c.y LEFT JOIN d ON c.z = d.z "
       "LEFT OUTER JOIN e ON d.w = e.w RIGHT JOIN f ON e.v = f.v RIGHT OUTER JOIN g ON f.u = g.u",
       "SELECT selectall multitable\nselect: *\nfrom: a, b, c, d, e, f, g\n"
       "join: INNER b ON (a.x = b.x)\njoin: INNER c ON (b.y = c.y)\njoin: LEFT d ON (c.z = d.z)\n"
       "join: LEFT e ON (d.w = e.w)\njoin: RIGHT f ON (e.v = f.v)\njoin: RIGHT g ON (f.u = g.u)"},
      {"SELECT * FROM a JOIN b ON a.x = ?", "SELECT selectall multitable\nselect: *\nfrom: a, b\njoin: INNER b ON (a.x = ?)"},
      // FULL right after a table reference is its correlation name.
      {"SELECT * FROM a FULL JOIN b ON FULL.x = b.x",
       "SELECT selectall multitable\nselect: *\nfrom: a AS FULL, b\njoin: INNER b ON (FULL.x = b.x)"},
      {"SELECT * FROM (a JOIN b ON a.x = b.x), c",
       "SELECT selectall multitable\nselect: *\nfrom: a, b, c\njoin: INNER b ON (a.x = b.x)"},
      {"SELECT * FROM ((a JOIN b ON a.x = b.x) JOIN c ON b.y = c.y)",
       "SELECT selectall multitable\nselect: *\nfrom: a, b, c\njoin: INNER b ON (a.x = b.x)\njoin: INNER c ON (b.y = c.y)"},
      {"SELECT * FROM Sales\\Orders o, \"/data/Items.dat\"",
       "SELECT selectall multitable\nselect: *\nfrom: Sales\\Orders AS o, /data\\Items"},
      {"select * from T where A = 1 order by a", "SELECT selectall\nselect: *\nfrom: T\nwhere: (A = 1)\norder: a"},
  };
  ExpectModels(std::begin(cases), std::end(cases));

  // Every FROM and JOIN table is registered for preparation, in order.
  const auto statement = ParsedStatement("SELECT * FROM a x, b JOIN c ON b.k = c.k");
  const TDataQuery& q = *statement->Query;
  // Must hold before the loop, which reads three entries.
  ASSERT_EQ(q.RegisteredTables.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Compares addresses: the registered entry has to be the very object that SourceTables holds,
    // not an equal one. Reordering one list without the other would break this.
    EXPECT_EQ(q.RegisteredTables[i], q.SourceTables[i].get());
    // Table numbers start at 1 while the index starts at 0: a is number 1, b is 2 and c is 3.
    EXPECT_EQ(q.SourceTables[i]->Number, i + 1);
  }
  // The join points at its right-hand table. Here that is c, the third table read, at index 2.
  EXPECT_EQ(q.JoinExpressions[0]->JoinedTable, q.SourceTables[2].get());
}

TEST(StatementParserTest, GroupingOrderingAndOptions) {
  // A column given by position is shown with a #, so GROUP BY 2 becomes #2. ASC and ASCENDING are
  // the default and leave no mark, while DESC and DESCENDING give the same one. TOP 0 is kept as a
  // limit of zero, distinct from having no TOP. A locale may be given by name or by code:
  // [japanese] and CODE 1041 both end as 1041.
  const ModelCase cases[] = {
      {"SELECT a, COUNT(b) FROM t WHERE a > 1 GROUP BY a, t.b, 2 HAVING COUNT(b) > 1 "
       "ORDER BY a DESC, t.c ASC, 2 DESCENDING, d ASCENDING NOCASE",
       "SELECT\nselect: a | COUNT(b)\nfrom: t\nwhere: (a > 1)\ngroup: a, t.b, #2\nhaving: (COUNT(b) > 1)\n"
       "order: a DESC, t.c, #2 DESC, d NOCASE"},
      {"SELECT * FROM t TOP 10 LOCALE \"ANSI Standard\" ENCRYPTED WITH 'pw' NOJOINOPTIMIZE",
       "SELECT selectall nojoinoptimize\nselect: *\nfrom: t\ntop: 10\nlocale: 0\npassword: pw (encrypted)"},
      {"SELECT * FROM t LOCALE CODE 1041", "SELECT selectall\nselect: *\nfrom: t\nlocale: 1041"},
      {"SELECT * FROM t LOCALE [japanese]", "SELECT selectall\nselect: *\nfrom: t\nlocale: 1041"},
      {"SELECT * FROM t ENCRYPTED WITH ''", "SELECT selectall\nselect: *\nfrom: t\npassword: "},
      {"SELECT * FROM t TOP 0", "SELECT selectall\nselect: *\nfrom: t\ntop: 0"},
      {"(SELECT a FROM t)", "SELECT parenthesized\nselect: a\nfrom: t"},
      // Nothing after a ';' is read, not even an unclosed string.
      {"SELECT * FROM t; this is 'not read", "SELECT selectall\nselect: *\nfrom: t"},
      {"SELECT * FROM t -- a comment\r\n", "SELECT selectall\nselect: *\nfrom: t"},
  };
  ExpectModels(std::begin(cases), std::end(cases));
}

TEST(StatementParserTest, Unions) {
  // ORDER BY and TOP written after the last SELECT belong to the parent query, so "ORDER BY 1 TOP
  // 5" appears under the first SELECT and not under the one reading v. How a query was attached is
  // flagged on the attached query itself, as union or unionall.
  const ModelCase cases[] = {
      {"SELECT a FROM t UNION SELECT b FROM u UNION ALL (SELECT c FROM v) ORDER BY 1 TOP 5",
       "SELECT\nselect: a\nfrom: t\norder: #1\ntop: 5\nunion: SELECT live union\nselect: b\nfrom: u\n"
       "union: SELECT live parenthesized unionall\nselect: c\nfrom: v"},
      {"(SELECT a FROM t) UNION (SELECT b FROM u)",
       "SELECT parenthesized\nselect: a\nfrom: t\nunion: SELECT live parenthesized union\nselect: b\nfrom: u"},
  };
  ExpectModels(std::begin(cases), std::end(cases));

  const auto statement = ParsedStatement("SELECT a FROM t UNION SELECT b FROM u WHERE b = ?");
  const TDataQuery& q = *statement->Query;
  ASSERT_EQ(q.UnionQueries.size(), 1u);
  // A union member links to two things: Parent is the first query, while Owner is the statement
  // object that holds the whole parse.
  EXPECT_EQ(q.UnionQueries[0]->Parent, &q);
  EXPECT_EQ(q.UnionQueries[0]->Owner, statement.get());
  // The ? stands in the second SELECT, yet it is counted on the statement, so parameters are
  // numbered across the union and not per query.
  EXPECT_EQ(statement->ParamCount, 1u);
  // After the union member has been parsed, the parser's current query is the parent again.
  EXPECT_EQ(statement->Parser->Statement, &q);
}

TEST(StatementParserTest, DispatchErrors) {
  // The first word chooses the statement kind and the second is checked by that kind, so "EMPTY t"
  // gets past the first check and fails on t. A bracketed [SELECT] is a name and does not count as
  // the keyword, though the message shows it without its brackets. After an opening parenthesis
  // SELECT is the one keyword accepted.
  const ErrorCase cases[] = {
      {"", "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found ''"},
      {"GRANT ALL", "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found 'GRANT'"},
      {"[SELECT] * FROM t", "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found 'SELECT'"},
      {"( INSERT", "SELECT keyword expected, instead found 'INSERT'"},
      {"CREATE VIEW v", "TABLE, INDEX, UNIQUE, or NOCASE keyword expected, instead found 'VIEW'"},
      {"ALTER INDEX i", "TABLE keyword expected, instead found 'INDEX'"},
      {"EMPTY t", "TABLE keyword expected, instead found 't'"},
      {"OPTIMIZE t", "TABLE keyword expected, instead found 't'"},
      {"EXPORT t", "TABLE keyword expected, instead found 't'"},
      {"IMPORT t", "TABLE keyword expected, instead found 't'"},
      {"VERIFY t", "TABLE keyword expected, instead found 't'"},
      {"REPAIR t", "TABLE keyword expected, instead found 't'"},
      {"UPGRADE t", "TABLE keyword expected, instead found 't'"},
      {"RENAME t", "TABLE keyword expected, instead found 't'"},
      {"DROP VIEW v", "TABLE or INDEX keyword expected, instead found 'VIEW'"},
      {"START WORK", "TRANSACTION keyword expected, instead found 'WORK'"},
  };
  ExpectErrors(std::begin(cases), std::end(cases));
}

TEST(StatementParserTest, SelectErrors) {
  // Several rows sit just past a limit: column number 65536 is one above the 16-bit maximum, and
  // TOP 2147483648 is one above the largest signed 32-bit value. Where a name may follow, the
  // first word is taken as that name, so "FROM t x y" complains about y and "a b c" about c. An
  // ORDER BY before UNION is refused with its own message, but once a trailing ORDER BY has closed
  // the union, a further UNION is simply unexpected text.
  const ErrorCase cases[] = {
      {"SELECT", "Source column expression is empty"},
      {"SELECT , a FROM t", "Source column expression is empty"},
      {"SELECT ? FROM t", "Parameters are not allowed in source column expression"},
      {"SELECT a", "FROM keyword expected, instead found ''"},
      {"SELECT a b c FROM t", "FROM keyword expected, instead found 'c'"},
      {"SELECT a AS 1 FROM t", "Symbol or string expected after AS keyword, instead found '1'"},
      {"SELECT a AS x.'y' FROM t", "Symbol or string expected after table correlation name, instead found 'y'"},
      {"SELECT SUM(MAX(a)) FROM t", "Aggregate functions cannot be nested"},
      {"SELECT SUM(a + COUNT(b)) FROM t", "Aggregate functions cannot be nested"},
      {"SELECT SUM(a) + 1 FROM t", "Aggregate functions cannot be used within expressions"},
      {"SELECT UPPER(MIN(a)) FROM t", "Aggregate functions cannot be used within expressions"},
      {"SELECT a FROM", "Table name expected, instead found ''"},
      {"SELECT a FROM 'x'", "Table name expected, instead found 'x'"},
      {"SELECT a FROM db\\", "Table name expected, instead found ''"},
      {"SELECT a FROM t x y", "End of SELECT statement expected, instead found 'y'"},
      {"SELECT a FROM t AS 'x'", "Symbol or string expected after AS keyword, instead found 'x'"},
      {"SELECT a FROM t WHERE", "WHERE clause is empty"},
      {"SELECT a FROM t WHERE ;", "WHERE clause is empty"},
      {"SELECT a FROM t WHERE b = ", "Unknown or unexpected symbol '' found in WHERE clause"},
      {"SELECT a FROM t GROUP a", "BY keyword expected after GROUP keyword, instead found 'a'"},
      {"SELECT a FROM t GROUP BY 'a'", "Column name or column number expected in GROUP BY clause, instead found 'a'"},
      {"SELECT a FROM t GROUP BY t.", "Column name or column number expected in GROUP BY clause, instead found ''"},
      {"SELECT a FROM t GROUP BY 65536", "Column name or column number expected in GROUP BY clause, instead found '65536'"},
      {"SELECT a FROM t HAVING", "HAVING clause is empty"},
      {"SELECT a FROM t HAVING a IN (1)", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in HAVING clause"},
      {"SELECT a FROM t ORDER a", "BY keyword expected after ORDER keyword, instead found 'a'"},
      {"SELECT a FROM t ORDER BY", "Column name or column number expected in ORDER BY clause, instead found ''"},
      {"SELECT a FROM t ORDER BY 99999999999999999999", "Column name or column number expected in ORDER BY clause, instead found '99999999999999999999'"},
      {"SELECT a FROM t TOP x", "Integer value expected after TOP keyword, instead found 'x'"},
      {"SELECT a FROM t TOP 2147483648", "Integer value expected after TOP keyword, instead found '2147483648'"},
      {"SELECT a FROM t LOCALE CODE 12345", "Invalid locale code '12345' specified after CODE keyword"},
      {"SELECT a FROM t LOCALE CODE x", "Invalid locale code 'x' specified after CODE keyword"},
      {"SELECT a FROM t LOCALE 'Japanese'", "Invalid locale constant 'Japanese' specified after LOCALE keyword"},
      {"SELECT a FROM t LOCALE Klingon", "Invalid locale constant 'Klingon' specified after LOCALE keyword"},
      {"SELECT a FROM t ENCRYPTED 'x'", "WITH keyword expected after ENCRYPTED keyword, instead found 'x'"},
      {"SELECT a FROM t ENCRYPTED WITH x", "String constant expected after ENCRYPTED WITH keywords, instead found 'x'"},
      // The options keep their order: TOP, LOCALE, ENCRYPTED, NOJOINOPTIMIZE.
      {"SELECT a FROM t NOJOINOPTIMIZE TOP 5", "End of SELECT statement expected, instead found 'TOP'"},
      {"SELECT a FROM t TOP 5 TOP 6", "End of SELECT statement expected, instead found 'TOP'"},
      {"SELECT a FROM t ORDER BY a UNION SELECT b FROM u", "You cannot use an ORDER BY clause within a query involved in a UNION"},
      {"SELECT a FROM t UNION DELETE FROM u", "SELECT keyword expected, instead found 'DELETE'"},
      {"SELECT a FROM t UNION", "SELECT keyword expected, instead found ''"},
      {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1 UNION SELECT c FROM v",
       "End of SELECT statement expected, instead found 'UNION'"},
      {"(SELECT a FROM t ORDER BY a) UNION SELECT b FROM u", "You cannot use an ORDER BY clause within a query involved in a UNION"},
      {"(SELECT a FROM t", "Right parentheses expected after SELECT statement, instead found ''"},
      {"SELECT a FROM t UNION (SELECT b FROM u ORDER BY b)", "Right parentheses expected after SELECT statement, instead found 'ORDER'"},
      {"SELECT a INTO x FROM t UNION SELECT b INTO y FROM u", "The INTO clause can only be used with the parent query"},
      {"SELECT a FROM t1 INNER t2", "JOIN keyword expected after INNER keyword, instead found 't2'"},
      {"SELECT a FROM t1 LEFT OUTER t2", "JOIN keyword expected after LEFT or OUTER keyword, instead found 't2'"},
      {"SELECT a FROM t1 RIGHT t2", "JOIN keyword expected after RIGHT or OUTER keyword, instead found 't2'"},
      {"SELECT a FROM t1 JOIN t2 ON t1.a = t2.a FULL JOIN t3 ON t2.a = t3.a",
       "Full outer joins are currently not supported in SQL SELECT statements"},
      {"SELECT a FROM t1 JOIN t2 x WHERE a = 1", "ON keyword expected in JOIN clause, instead found 'WHERE'"},
      // After a joined table only EXCLUSIVE and ON are not a correlation name.
      {"SELECT a FROM t1 JOIN t2 WHERE a = 1", "ON keyword expected in JOIN clause, instead found 'a'"},
      {"SELECT a FROM t1 JOIN t2 ON", "JOIN clause is empty"},
      {"SELECT a FROM t1 JOIN t2 ON a LIKE 'x' AND b IN (SELECT c FROM u)", "Sub-select queries are not allowed in JOIN clause"},
      {"SELECT a FROM (t1 JOIN t2 ON t1.a = t2.a", "Mismatched join parentheses"},
      {"SELECT a FROM ((t1 JOIN t2 ON t1.a = t2.a) JOIN t3 ON t2.b = t3.b", "Mismatched join parentheses"},
      {"SELECT a FROM (t1)", "End of SELECT statement expected, instead found ')'"},
      {"SELECT a FROM t1 JOIN t2 ON t1.a = t2.a)", "End of SELECT statement expected, instead found ')'"},
      // A symbol that holds the trail byte of ソ (83 5C) is one name, never a name and a '\'.
      {"SELECT a FROM ソ表 x y", "End of SELECT statement expected, instead found 'y'"},
  };
  // The last row depends on the Cp932 step in ExpectErrors: only in that encoding does ソ contain
  // the byte 5C, so passing the UTF-8 literal straight in would test nothing.
  ExpectErrors(std::begin(cases), std::end(cases));
}

TEST(StatementParserTest, ErrorsCarryTheSqlErrorCodeAndText) {
  TQueryStatement statement;
  // The same text as a row of SelectErrors, caught here as the exception object so that its code
  // and context can be checked besides the message.
  const EVARURUEngineError e = CatchEngineError([&] { statement.ParseSQL("SELECT a FROM t x y"); });
  EXPECT_EQ(e.ErrorCode, VARURU_SQLPARSE);
  EXPECT_EQ(e.Context[2], "");  // no database or table names
  EXPECT_EQ(e.Context[3], "");
  // Compares characters, since what() returns a plain C string. The parser's message is wrapped in
  // quotes of its own, which is why the text ends in two quotes after y.
  EXPECT_STREQ(e.what(), "VARURU Engine Error # 11949 SQL error - 'End of SELECT statement expected, instead found 'y''");
}

TEST(StatementParserTest, AnExecutedQueryIsNotParsedAgain) {
  TQueryStatement statement;
  statement.ParseSQL("SELECT * FROM t");
  TDataQuery& q = *statement.Query;
  // Set by hand; nothing is run here, the flag alone has to stop the second parse.
  q.Executed = true;
  // Chosen so that a second parse could not go unnoticed: it would read table y instead of t, and
  // its empty WHERE clause is an error.
  statement.Parser->SetText("SELECT x FROM y WHERE");
  // Moves the parser onto the new text's first token, so the statement is ready to be read and
  // only the flag stands in the way.
  statement.Parser->NextToken();
  q.ParseStatement(nullptr);
  // One table means that nothing was added, and its name below that it was not replaced either.
  EXPECT_EQ(q.SourceTables.size(), 1u);
  EXPECT_EQ(q.SourceTables[0]->TableName, "t");
}

}  // namespace
