/*
 * Checks the parsing of INSERT, UPDATE and DELETE by comparing a text form of each parsed
 * statement, or the complete error message, with a literal. SQL is converted from UTF-8 to CP932
 * on the way in, and error messages are converted back before the comparison. Two tests go on to
 * inspect the parsed query itself, for source spelling, parameter counts and the number of tables,
 * which the text form does not show. The tests keep no state between them.
 */
#include "engine/sql/DmlGrammar.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/sql/tests/SqlTestSupport.h"

namespace {

// Repeats the struct of the same name in the DDL tests. The unnamed namespace gives each file its
// own type, so both can be linked into one program and changed independently.
struct ModelCase {
  const char* sql;    // UTF-8
  const char* model;  // ModelText, UTF-8
};

// A row passes when the message is equal to the character, so even doubled spaces in the expected
// text count.
struct ErrorCase {
  const char* sql;
  const char* message;
};

// Reports each differing row and continues; a mismatch never hides the rows after it.
void ExpectModels(const ModelCase* begin, const ModelCase* end) {
  for (const ModelCase* c = begin; c != end; ++c) EXPECT_EQ(ParseModel(Cp932(c->sql)), c->model) << c->sql;
}

// Needs the Utf8 step because one quoted word may hold CP932 bytes, while the literals are UTF-8.
void ExpectErrors(const ErrorCase* begin, const ErrorCase* end) {
  for (const ErrorCase* c = begin; c != end; ++c) EXPECT_EQ(Utf8(ParseError(Cp932(c->sql))), c->message) << c->sql;
}

// INSERT takes its data either from VALUES or from a nested SELECT, and the trailing COMMIT clause
// belongs to the INSERT in both forms.
TEST(DmlGrammarTest, Insert) {
  // Without a column list the model prints "columns: *". Expressions are normalised, so True
  // becomes true and a + 1 becomes (a + 1). The nested SELECT is printed last, after the commit
  // line, although it comes first in the SQL. COMMIT FLUSH without an interval prints a dash in
  // place of the number.
  const ModelCase cases[] = {
      {"INSERT INTO t VALUES (1, 'a', ?, NULL, True)", "INSERT live\nfrom: t\ncolumns: *\nvalues: 1, 'a', ?, NULL, true"},
      {"INSERT INTO t (a, b) VALUES (?, a + 1) COMMIT INTERVAL 100 FLUSH",
       "INSERT live\nfrom: t\ncolumns: a, b\nvalues: ?, (a + 1)\ncommit: 100 FLUSH"},
      {"INSERT INTO db\\t AS x EXCLUSIVE (a) VALUES (1) COMMIT FLUSH",
       "INSERT live\nfrom: db\\t AS x EXCLUSIVE\ncolumns: a\nvalues: 1\ncommit: - FLUSH"},
      {"INSERT INTO t x VALUES (1);", "INSERT live\nfrom: t AS x\ncolumns: *\nvalues: 1"},
      {"INSERT INTO t SELECT a, b FROM u WHERE c = ?",
       "INSERT live\nfrom: t\ncolumns: *\nsubquery: SELECT live insertsource\nselect: a | b\nfrom: u\nwhere: (c = ?)"},
      // The SELECT of an INSERT leaves COMMIT to the INSERT, even right after its table.
      {"INSERT INTO t SELECT a FROM u COMMIT INTERVAL 10",
       "INSERT live\nfrom: t\ncolumns: *\ncommit: 10\nsubquery: SELECT live insertsource\nselect: a\nfrom: u"},
      // "(" right before SELECT opens the source; its ")" closes the SELECT.
      {"INSERT INTO t (SELECT a FROM u)",
       "INSERT live\nfrom: t\ncolumns: *\nsubquery: SELECT live parenthesized insertsource\nselect: a\nfrom: u"},
      {"INSERT INTO t (SELECT a FROM u ORDER BY a) COMMIT FLUSH",
       "INSERT live\nfrom: t\ncolumns: *\ncommit: - FLUSH\n"
       "subquery: SELECT live parenthesized insertsource\nselect: a\nfrom: u\norder: a"},
  };
  ExpectModels(std::begin(cases), std::end(cases));

  const auto statement = ParsedStatement("INSERT INTO t (a, [b c]) VALUES (?, 'x' + ?)");
  // Refers to the query held by statement, which has to outlive it.
  const TDataQuery& q = *statement->Query;
  // Stops the test if the list has the wrong length, since element 1 is read next.
  ASSERT_EQ(q.UpdateFields.size(), 2u);
  // The name is stored without its brackets, while SourceText below keeps them exactly as typed.
  EXPECT_EQ(q.UpdateFields[1]->ColumnName, "b c");
  EXPECT_EQ(q.UpdateFields[1]->SourceText, "[b c]");
  EXPECT_TRUE(q.UpdateFields[1]->CorrelationName.empty());
  // A target column still gets an expression node, of the column kind, just like a column used in
  // a value.
  EXPECT_EQ(q.UpdateFields[1]->Expression->Kind, nkColumn);
  EXPECT_EQ(q.UpdateValues[1]->SourceText, "'x' + ?");
  // Counts both markers: the one that is a whole value and the one nested inside 'x' + ?.
  EXPECT_EQ(statement->ParamCount, 2u);
  // Numbering of source tables starts at 1, and the INSERT target is the first.
  EXPECT_EQ(q.GetFirstSourceTable()->Number, 1);
}

// Both statements may read from several tables, and "multitable" appears in the model once there
// is more than one.
TEST(DmlGrammarTest, UpdateAndDelete) {
  // When an UPDATE has a FROM clause, its first table is the updated table again and is merged
  // with it, so "FROM t AS X" adds no second table and EXCLUSIVE given there lands on the target.
  // The names match in any letter case, and Sales\\Orders matches "Orders.dat", so neither the
  // part before the backslash nor the extension has to agree. An alias must be repeated if there
  // is one. NOJOINOPTIMIZE comes after COMMIT; the reverse order is an error.
  const ModelCase cases[] = {
      {"UPDATE t SET a = 1, b = ? WHERE c = 2 COMMIT INTERVAL 100 FLUSH NOJOINOPTIMIZE",
       "UPDATE live nojoinoptimize\nfrom: t\ncolumns: a, b\nvalues: 1, ?\nwhere: (c = 2)\ncommit: 100 FLUSH"},
      {"UPDATE t x EXCLUSIVE SET a = x.b", "UPDATE live\nfrom: t AS x EXCLUSIVE\ncolumns: a\nvalues: x.b"},
      {"UPDATE t x SET a = 1 FROM t x, u WHERE x.k = u.k",
       "UPDATE live multitable\nfrom: t AS x, u\ncolumns: a\nvalues: 1\nwhere: (x.k = u.k)"},
      // The first FROM table names the updated table again, in any letter case.
      {"UPDATE t SET a = 1 FROM T EXCLUSIVE JOIN u ON T.k = u.k",
       "UPDATE live multitable\nfrom: t EXCLUSIVE, u\njoin: INNER u ON (T.k = u.k)\ncolumns: a\nvalues: 1"},
      {"UPDATE t AS x SET a = 1 FROM t AS X", "UPDATE live\nfrom: t AS x\ncolumns: a\nvalues: 1"},
      {"UPDATE Sales\\Orders SET a = 1 FROM \"Orders.dat\"", "UPDATE live\nfrom: Sales\\Orders\ncolumns: a\nvalues: 1"},
      {"UPDATE ((t SET a = 1", "UPDATE live\nfrom: t\ncolumns: a\nvalues: 1"},
      {"DELETE FROM t WHERE a = ? COMMIT INTERVAL 5 NOJOINOPTIMIZE",
       "DELETE live nojoinoptimize\nfrom: t\nwhere: (a = ?)\ncommit: 5"},
      {"DELETE FROM t x, u WHERE x.a = u.a", "DELETE live multitable\nfrom: t AS x, u\nwhere: (x.a = u.a)"},
      {"DELETE FROM t LEFT JOIN u ON t.a = u.a WHERE u.a IS NULL",
       "DELETE live multitable\nfrom: t, u\njoin: LEFT u ON (t.a = u.a)\nwhere: (u.a IS NULL NULL)"},
  };
  ExpectModels(std::begin(cases), std::end(cases));

  // Later FROM tables of an UPDATE are registered; the updated table is not entered twice.
  const auto statement = ParsedStatement("UPDATE t SET a = 1 FROM t, u, v");
  // t, u and v. Counting t once for UPDATE and again for FROM would give 4.
  EXPECT_EQ(statement->Query->SourceTables.size(), 3u);
  // The two tables that follow the updated one, u and v.
  EXPECT_EQ(statement->Query->RegisteredTables.size(), 2u);
}

TEST(DmlGrammarTest, Errors) {
  // The reported token is often one later than expected, because a bare word after a table name is
  // taken as its alias: in "UPDATE t a = 1" the a is consumed and '=' is reported. A trailing
  // comma asks for another element and so gives an "is empty" message. After a column list, '('
  // can no longer open a SELECT. The two spaces in "VALUES or SELECT  keyword" are part of the
  // expected text and must stay.
  const ErrorCase cases[] = {
      {"INSERT t VALUES (1)", "INTO keyword expected, instead found 't'"},
      {"INSERT INTO 'x' VALUES (1)", "Table name expected, instead found 'x'"},
      {"INSERT INTO t (x.a) VALUES (1)", "Invalid use of table correlation name 'x' in column name"},
      {"INSERT INTO t (a + 1) VALUES (1)", "Column name expected, instead found '+'"},
      {"INSERT INTO t (UPPER(a)) VALUES (1)", "Column name expected, instead found 'UPPER'"},
      {"INSERT INTO t (*) VALUES (1)", "* (all columns) symbol is not allowed in table column"},
      {"INSERT INTO t (?) VALUES (1)", "Parameters are not allowed in table column"},
      {"INSERT INTO t () VALUES (1)", "Table column name is empty"},
      {"INSERT INTO t (a VALUES (1)", "Right parentheses expected after list of table columns, instead found 'VALUES'"},
      {"INSERT INTO t VALUES 1", "Left parentheses expected after VALUES keyword, instead found '1'"},
      {"INSERT INTO t VALUES (1", "Right parentheses expected after list of values, instead found ''"},
      {"INSERT INTO t VALUES ()", "Value expression is empty"},
      {"INSERT INTO t VALUES (1,)", "Value expression is empty"},
      {"INSERT INTO t VALUES (a IN (1))", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in value expression"},
      {"INSERT INTO t VALUES (COUNT(a))", "Aggregate functions are not allowed in value expression"},
      {"INSERT INTO t (a)", "VALUES or SELECT  keyword expected, instead found ''"},
      {"INSERT INTO t x y", "VALUES or SELECT  keyword expected, instead found 'y'"},
      {"INSERT INTO t (a) (SELECT b FROM u)", "VALUES or SELECT  keyword expected, instead found '('"},
      {"INSERT INTO t VALUES (1) NOJOINOPTIMIZE", "End of INSERT statement expected, instead found 'NOJOINOPTIMIZE'"},
      {"INSERT INTO t VALUES (1) COMMIT", "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found ''"},
      {"INSERT INTO t VALUES (1) COMMIT WORK", "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found 'WORK'"},
      {"INSERT INTO t VALUES (1) COMMIT INTERVAL x", "Integer value expected after INTERVAL keyword, instead found 'x'"},
      {"INSERT INTO t VALUES (1) COMMIT FLUSH FLUSH", "End of INSERT statement expected, instead found 'FLUSH'"},
      {"INSERT INTO t SELECT a FROM u ORDER BY a x", "End of INSERT statement expected, instead found 'x'"},
      {"INSERT INTO t (SELECT a FROM u", "Right parentheses expected after SELECT statement, instead found ''"},
      {"INSERT INTO t (SELECT a FROM u))", "End of INSERT statement expected, instead found ')'"},
      {"INSERT INTO t SELECT a INTO v FROM u", "The INTO clause can only be used with the parent query"},
      {"UPDATE 'x' SET a = 1", "Table name expected, instead found 'x'"},
      {"UPDATE t a = 1", "SET keyword expected, instead found '='"},
      {"UPDATE t SET x.a = 1", "Invalid use of table correlation name 'x' in column name"},
      {"UPDATE t SET 1 = 1", "Column name expected, instead found '1'"},
      {"UPDATE t SET = 1", "Unknown or unexpected symbol '=' found in table column"},
      {"UPDATE t SET a 1", "Assignment (=) operator expected after column name, instead found '1'"},
      {"UPDATE t SET a = ", "Value expression is empty"},
      {"UPDATE t SET a = 1,", "Table column name is empty"},
      {"UPDATE t SET a = 1 FROM u",
       "The first source table specified in FROM clause must match the table being updated in the UPDATE statement"},
      {"UPDATE t x SET a = 1 FROM t y",
       "The first source table specified in FROM clause must match the table being updated in the UPDATE statement"},
      {"UPDATE t SET a = 1 FROM t AS x",
       "The first source table specified in FROM clause must match the table being updated in the UPDATE statement"},
      // ア (83 41) and ャ (83 61) differ only in a trail byte, which is never case-folded.
      {"UPDATE ア SET a = 1 FROM ャ",
       "The first source table specified in FROM clause must match the table being updated in the UPDATE statement"},
      {"UPDATE t SET a = 1 NOJOINOPTIMIZE COMMIT FLUSH", "End of UPDATE statement expected, instead found 'COMMIT'"},
      {"UPDATE t SET a = 1 WHERE", "WHERE clause is empty"},
      {"DELETE t", "FROM keyword expected, instead found 't'"},
      {"DELETE FROM", "Table name expected, instead found ''"},
      {"DELETE FROM t WHERE a = 1 COMMIT INTERVAL", "Integer value expected after INTERVAL keyword, instead found ''"},
      {"DELETE FROM t x y", "End of DELETE statement expected, instead found 'y'"},
      {"DELETE FROM t JOIN u ON t.a = u.a FULL JOIN v ON u.b = v.b",
       "Full outer joins are currently not supported in SQL SELECT statements"},
  };
  ExpectErrors(std::begin(cases), std::end(cases));
}

}  // namespace
