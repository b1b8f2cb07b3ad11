/*
 * Pins down what the semantic checker makes of parsed expressions: the type, size and scale of
 * each result, the rewriting of bare Booleans, the binding of columns, and the exact wording of
 * its errors. Filter texts mostly pass through ParseAndCheck or CheckError against a TFakeTable,
 * while the SQL cases call CheckExpression themselves with their own error code and place name.
 * Expected messages are compared as whole strings, so a reworded error breaks a test here. The
 * sub-select and custom function tests register local fakes in global hooks and must unregister
 * them before they end. The last tests call the tree predicates and the constant readers directly,
 * on hand-built nodes and byte buffers as well as on checked trees.
 */
#include "engine/expr/SemanticChecker.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/expr/ExprServices.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/OperatorEvaluation.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ValueConversion.h"
#include "engine/expr/tests/ExprTestSupport.h"
#include "engine/expr/tests/FakeTable.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/Bcd.h"
#include "platform/classlib/DateTime.h"

namespace {

// "type/subtype/size/scale" of the checked root.
std::string TypeOf(std::string_view text, TFakeTable& table) {
  // The tree has to stay in a local variable: n refers to its root, which is gone once the smart
  // pointer is destroyed.
  TExpTreePtr tree = ParseAndCheck(text, &table);
  const TExpToken& n = *tree;
  // For strings the value size counts one byte beyond the text, so VARCHAR(10) shows as 11, while
  // BYTES(16) shows as plain 16.
  return std::to_string(n.DataType) + "/" + std::to_string(n.SubType) + "/" + std::to_string(n.ValueSize()) + "/" +
         std::to_string(n.TypeExtra);
}

// One filter text and the complete message expected for it. Both are pointers to string literals,
// which live for the whole program, so cases can be copied freely.
struct MessageCase {
  const char* Text;
  const char* Message;
};

// One table serves all cases of a call. EXPECT_EQ does not stop at a failure, so a run lists every
// wrong message, and the streamed filter text tells which case it belongs to.
void ExpectMessages(const std::vector<MessageCase>& cases) {
  TFakeTable table;
  for (const MessageCase& c : cases) EXPECT_EQ(CheckError(c.Text, &table), c.Message) << c.Text;
}

// For unary and binary operators the message names each operand by its kind: column, constant,
// function or expression, the last shown by its operator, as in "expression '+'". LIKE, IN and
// BETWEEN call any operand an expression and put their name in upper case, with NOT when it was
// written.
TEST(SemanticCheckerTest, OperatorAndPredicateMessages) {
  // A type can be right for one operator and wrong for another: Active may be compared with = but
  // not with >. A text compared with a date is tested by its content, so 'tomorrow' gets the date
  // message and not a type mismatch.
  ExpectMessages({
      {"NOT Qty", "Type mismatch between 'NOT' operator and 'Qty' in filter expression"},
      {"-Name = 'a'", "Type mismatch between '-' operator and 'Name' in filter expression"},
      {"-W > 1", "Type mismatch between '-' operator and 'W' in filter expression"},
      {"Name + 5 = 'a'", "Type mismatch between column 'Name' and constant '5' in filter expression"},
      {"(Qty + 1) = 'a'", "Type mismatch between expression '+' and constant 'a' in filter expression"},
      {"UPPER(Name) = 5", "Type mismatch between function 'UPPER' and constant '5' in filter expression"},
      {"Active > FALSE", "Type mismatch between column 'Active' and constant 'FALSE' in filter expression"},
      {"Pic = Pic", "Type mismatch between column 'Pic' and column 'Pic' in filter expression"},
      {"Qty LIKE 'a%'", "Type mismatch between LIKE operator and expression 'Qty' in filter expression"},
      {"Name not like 5", "Type mismatch between NOT LIKE operator and expression '5' in filter expression"},
      {"Qty IN (1, 'a')", "Type mismatch between IN operator and expression 'a' in filter expression"},
      {"Qty not between 1 and 'x'", "Type mismatch between NOT BETWEEN operator and expression 'x' in filter expression"},
      {"Name LIKE 'a%' ESCAPE 'ab'",
       "ESCAPE clause of LIKE operator must be a character constant, instead found 'ab' in filter expression"},
      {"Name LIKE 'a%' ESCAPE Name",
       "ESCAPE clause of LIKE operator must be a character constant, instead found 'Name' in filter expression"},
      {"Born = 'tomorrow'", "Date, time, or timestamp expression expected, instead found 'tomorrow' in filter expression"},
      {"Born IN ('2004-01-01', 'x')", "Date, time, or timestamp expression expected, instead found 'x' in filter expression"},
      {"x = 1", "Invalid column name 'x' or table correlation name '' specified in filter expression"},
      {"t.Qty2 = 1", "Invalid column name 'Qty2' or table correlation name 't' specified in filter expression"},
  });
}

// Messages mostly use a function's main name in upper case, whatever the filter wrote: LTRIM is
// reported as TRIM, POSITION as POS, TRUNC as TRUNCATE. The conversion functions keep the filter's
// spelling, as yearsFromMsecs shows.
TEST(SemanticCheckerTest, FunctionMessages) {
  // The large numbers probe the limits. Name holds 20 characters, so REPEAT(Name FOR 1000000)
  // needs 20,000,000 bytes, more than 16,777,215. Repeating 'ab' 2^62 times gives 2^63, too big
  // for a signed 64-bit product. WIDECHAR counts double against the 512 limit, so 257 already
  // fails with 514. Scale 260 would become 4 if cut to one byte, and 4294967298 would become 2 if
  // cut to 32 bits; both must be refused.
  ExpectMessages({
      {"SUM(Name) = 1", "SUM aggregate function must contain a numeric expression in filter expression"},
      {"stddev(Born) = 1", "STDDEV aggregate function must contain a numeric expression in filter expression"},
      {"AVG(Name) = 1",
       "AVG aggregate function must contain a numeric, date, time, or timestamp expression in filter expression"},
      {"MIN(Memo) = 'a'",
       "MIN aggregate function must contain a string, numeric, date, time, or timestamp expression in filter "
       "expression"},
      {"max(Active)",
       "MAX aggregate function must contain a string, numeric, date, time, or timestamp expression in filter "
       "expression"},
      {"UPPER(Qty) = 'a'", "UPPER function must contain a string or memo expression in filter expression"},
      {"lcase(Qty) = 'a'", "LCASE function must contain a string or memo expression in filter expression"},
      {"LEFT(Qty, 2) = 'a'", "First argument of LEFT function must contain a string or memo expression in filter expression"},
      {"RIGHT(Name FOR 'a') = 'a'", "FOR argument of RIGHT function must be an integer expression in filter expression"},
      {"SQRT(Name) = 1", "SQRT function must contain a numeric expression in filter expression"},
      {"ceil(Name) = 1", "CEIL function must contain a numeric expression in filter expression"},
      {"LENGTH(Qty) = 1", "LENGTH function must contain a string or memo expression in filter expression"},
      {"SUBSTRING(Qty FROM 1) = 'a'",
       "Expression argument of SUBSTRING function must be a string or memo expression in filter expression"},
      {"SUBSTRING(Name FROM 'a') = 'a'", "FROM argument of SUBSTRING function must be an integer expression in filter expression"},
      {"SUBSTRING(Name FROM 1 FOR 1.5) = 'a'",
       "FOR argument of SUBSTRING function must be an integer expression in filter expression"},
      {"TRIM(LEADING 1 FROM Name) = 'a'",
       "Trim character argument of TRIM function must be a string or memo expression in filter expression"},
      {"LTRIM(Qty) = 'a'", "FROM argument of TRIM function must be a string or memo expression in filter expression"},
      {"EXTRACT(YEAR FROM Qty) = 1",
       "FROM argument of EXTRACT function must be a date, time, or timestamp expression in filter expression"},
      {"EXTRACT(DAY FROM 'abc') = 1",
       "FROM argument of EXTRACT function must be a date, time, or timestamp expression in filter expression"},
      {"yearsFromMsecs(Name) = 1", "yearsFromMsecs function must contain a numeric expression in filter expression"},
      {"POS(1 IN Name) = 1", "Search argument of POS function must be a string or memo expression in filter expression"},
      {"POSITION('a' IN Qty) = 1", "IN argument of POS function must be a string or memo expression in filter expression"},
      {"OCCURS(1 IN Name) = 1", "Search argument of OCCURS function must be a string or memo expression in filter expression"},
      {"OCCURS('a' IN Qty) = 1", "IN argument of OCCURSs function must be a string or memo expression in filter expression"},
      {"REPLACE(1 WITH 'a' IN Name) = 'a'",
       "Search argument of REPLACE function must be a string or memo expression in filter expression"},
      {"REPLACE('a' WITH 1 IN Name) = 'a'",
       "WITH argument of REPLACE function must be a string or memo expression in filter expression"},
      {"REPLACE('a' WITH 'b' IN Qty) = 'a'",
       "IN argument of REPLACE function must be a string or memo expression in filter expression"},
      {"REPEAT(Qty FOR 2) = 'a'",
       "First argument of REPEAT function must contain a string or memo expression in filter expression"},
      {"REPEAT(Name FOR 'x') = 'a'", "FOR argument of REPEAT function must be an integer expression in filter expression"},
      {"REPEAT(Name FOR 1000000) = 'a'",
       "Result of REPEAT function must not be longer than 16777215 bytes in filter expression"},
      {"REPEAT(Name FOR 9223372036854775807) = 'a'",
       "Result of REPEAT function must not be longer than 16777215 bytes in filter expression"},
      {"REPEAT('ab' FOR 4611686018427387904) = 'a'",
       "Result of REPEAT function must not be longer than 16777215 bytes in filter expression"},
      {"CONCAT(1, Name) = 'a'",
       "First argument of CONCAT function must contain a string or memo expression in filter expression"},
      {"CONCAT(Name WITH 1) = 'a'",
       "Second argument of CONCAT function must contain a string or memo expression in filter expression"},
      {"CAST(Born AS INTEGER) = 1", "Type mismatch between column 'Born' and AS argument in filter expression"},
      {"CAST(Qty AS BOOLEAN)", "Type mismatch between column 'Qty' and AS argument in filter expression"},
      {"CAST(Qty + 1 AS DATE) = Born", "Type mismatch between expression '+' and AS argument in filter expression"},
      {"CAST(Memo AS INTEGER) = 1", "Type mismatch between column 'Memo' and AS argument in filter expression"},
      {"CAST(Memo AS DATE) = Born", "Type mismatch between column 'Memo' and AS argument in filter expression"},
      {"CAST(Pic AS BOOLEAN)", "Type mismatch between column 'Pic' and AS argument in filter expression"},
      {"IF(Qty THEN 1 ELSE 2) = 1", "First argument of IF function must be a boolean expression in filter expression"},
      {"ABS(Name) = 1", "ABS function must contain a numeric expression in filter expression"},
      {"ROUND(Name) = 1", "Source argument of ROUND function must be a numeric expression in filter expression"},
      {"ROUND(Price TO 'a') = 1",
       "Decimal places argument of ROUND function must be an integer expression in filter expression"},
      {"MOD(Price, 1) = 1", "First MOD function argument must contain an integer expression in filter expression"},
      {"MOD(Qty, 'a') = 1", "Second MOD function argument must contain an integer expression in filter expression"},
      {"ATAN2(Name, 1) = 1", "First argument of ATAN2 function must be a numeric expression in filter expression"},
      {"ATAN2(1, Name) = 1", "Second argument of ATAN2 function must contain a numeric expression in filter expression"},
      {"POWER(Name TO 1) = 1", "First argument of POWER function must be a numeric expression in filter expression"},
      {"POWER(1, Name) = 1", "Second argument of POWER function must contain a numeric expression in filter expression"},
      {"RAND('a') = 1", "Seed argument of RAND function must be an integer expression in filter expression"},
      {"SIGN(Name) = 1", "SIGN function must contain a numeric expression in filter expression"},
      {"TRUNCATE(Name) = 1", "First argument of TRUNCATE function must be a numeric expression in filter expression"},
      {"TRUNC(Price, 'a') = 1",
       "Decimal places argument of TRUNCATE function must be an integer expression in filter expression"},
      {"TEXTSEARCH(1 IN Name)", "Search argument of TEXTSEARCH function must be a string or memo in filter expression"},
      {"TEXTSEARCH('a' IN Qty)", "Column argument of TEXTSEARCH function must be a string or memo column in filter expression"},
      {"TEXTSEARCH('a' IN 'b')", "Column argument of TEXTSEARCH function must be a string or memo column in filter expression"},
      {"TEXTOCCURS(1 IN Name) = 1", "Search argument of TEXTOCCURS function must be a string or memo in filter expression"},
      {"TEXTOCCURS('a' IN Qty) = 1",
       "Column argument of TEXTOCCURS function must be a string or memo column in filter expression"},
      {"LASTAUTOINC(Qty) = 1", "Table name argument of LASTAUTOINC function must be a string constant in filter expression"},
      {"ident_current(1) = 1",
       "Table name argument of IDENT_CURRENT function must be a string constant in filter expression"},
      {"CAST(Name AS VARCHAR('a')) = 'a'", "Length argument must be an integer in filter expression"},
      {"CAST(Name AS VARCHAR(600)) = 'a'",
       "Length argument must be an integer greater than 0 and less than or equal to 512 in filter expression"},
      {"CAST(Name AS CHAR(0)) = 'a'",
       "Length argument must be an integer greater than 0 and less than or equal to 512 in filter expression"},
      {"CAST(Name AS WIDECHAR(257)) = 'a'",
       "Length argument must be an integer greater than 0 and less than or equal to 512 in filter expression"},
      {"CAST(Name AS WIDECHAR(4611686018427387904)) = 'a'",  // doubled, it would overflow 64 bits
       "Length argument must be an integer greater than 0 and less than or equal to 512 in filter expression"},
      {"CAST(Name AS VARCHAR(4294967297)) = 'a'",  // a 64-bit length is checked whole, not as 1
       "Length argument must be an integer greater than 0 and less than or equal to 512 in filter expression"},
      {"CAST(Name AS BYTES(513)) = Bin",
       "Length argument must be an integer greater than 0 and less than or equal to 512 in filter expression"},
      {"CAST(Price AS DECIMAL(10, 'a')) = 1", "Scale argument must be an integer in filter expression"},
      {"CAST(Price AS DECIMAL(10, 4294967298)) = 1",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD data type "
       "filter expression"},
      {"CAST(Price AS DECIMAL(10, 5)) = 1",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD data type "
       "filter expression"},
      {"CAST(Price AS DECIMAL(10, 260)) = 1",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD data type "
       "filter expression"},
      {"COALESCE(NULL, NULL) = 1",
       "At least one of the COALESCE expression arguments in filter expression must be a non-NULL value"},
      {"IFNULL(Qty THEN NULL ELSE NULL) = 1",
       "At least one of the IFNULL expression arguments in filter expression must be a non-NULL value"},
      {"COALESCE(Qty, Name) = 1", "Type mismatch between COALESCE expression arguments in filter expression"},
      {"COALESCE(Qty, NULL, Name) = 1", "Type mismatch between COALESCE expression arguments in filter expression"},
      {"IF(Active THEN 1 ELSE 'a') = 1", "Type mismatch between IF expression arguments in filter expression"},
  });
}

// A function checks all its arguments before it tests any, a LIKE its escape too: an unknown
// column in a later argument is reported, not a type mismatch of an earlier one.
TEST(SemanticCheckerTest, ArgumentsAreCheckedBeforeTheyAreTested) {
  // This message wins in every case below. MOD(1.5, x), for example, would get the "First MOD
  // function argument" message if the 1.5 were tested before x was looked up.
  const char* unknown = "Invalid column name 'x' or table correlation name '' specified in filter expression";
  // The cases put the unknown column in the last argument, after at least one argument of a wrong
  // type. Checking and testing arguments one at a time would therefore fail them.
  ExpectMessages({
      {"SUBSTRING(5 FROM x) = 'a'", unknown},
      {"SUBSTRING(Name FROM 'a' FOR x) = 'a'", unknown},
      {"REPLACE(1 WITH x IN Name) = 'a'", unknown},
      {"POS(1 IN x) = 1", unknown},
      {"OCCURS(1 IN x) = 1", unknown},
      {"TRIM(BOTH 1 FROM x) = 'a'", unknown},
      {"CONCAT(1, x) = 'a'", unknown},
      {"MOD(1.5, x) = 1", unknown},
      {"ATAN2('a', x) = 1", unknown},
      {"POWER('a' TO x) = 1", unknown},
      {"ROUND('a', x) = 1", unknown},
      {"TRUNC('a', x) = 1", unknown},
      {"TEXTSEARCH(1 IN x)", unknown},
      {"TEXTOCCURS(1 IN x) = 1", unknown},
      {"1 LIKE 'a' ESCAPE x", unknown},
      {"Qty NOT LIKE 'a' ESCAPE x", unknown},
  });
}

// The same kind of message is wrapped differently for the two callers: a filter error names its
// table in the text, an SQL error carries only the message, with the database name kept in the
// context strings.
TEST(SemanticCheckerTest, ErrorsCarryTheFilterWrappingAndTheSqlCode) {
  TFakeTable table;
  EVARURUEngineError e = CatchEngineError([&] { ParseAndCheck("Name + 5 = 'a'", &table); });
  EXPECT_STREQ(e.what(),
               "VARURU Engine Error # 10051 Filter error for the table 'Orders' - 'Type mismatch between column 'Name' "
               "and constant '5' in filter expression'");

  // SQL: code 11949, its own places, the database name in context string 3.
  TExpressionParser parser(nullptr);
  // The parser is set up by hand because this check needs the SQL error code. SetText only
  // supplies the text; NextToken must read the first token before ParseExpression can start.
  parser.ErrorCode = VARURU_SQLPARSE;
  parser.SetText("t.x = 1");
  parser.NextToken();
  TExpTreePtr tree(parser.ParseExpression(kAllParseFlags));
  // A plain pointer for the calls below; tree keeps the ownership and has to outlive it.
  TExpToken* root = tree.get();
  e = CatchEngineError([&] {
    // The place name "WHERE or JOIN clause" is what ends the message, where filters say "filter
    // expression".
    CheckExpression(VARURU_SQLPARSE, "Work", "", "WHERE or JOIN clause", root, nullptr, &table, true, false);
  });
  EXPECT_EQ(e.ErrorCode, VARURU_SQLPARSE);
  // The context strings are indexed from 0, so the database name is at 2 and the bare message,
  // without the engine's prefix, at 6.
  EXPECT_EQ(e.Context[2], "Work");
  EXPECT_EQ(e.Context[6], "Invalid column name 'x' or table correlation name 't' specified in WHERE or JOIN clause");
  EXPECT_STREQ(e.what(),
               "VARURU Engine Error # 11949 SQL error - 'Invalid column name 'x' or table correlation name 't' "
               "specified in WHERE or JOIN clause'");
}

// A very long name must not make the message grow without bound; the limit applies to the finished
// message and not to the name alone.
TEST(SemanticCheckerTest, AMessageIsCutTo255Bytes) {
  TFakeTable table;
  // The words before the name take 21 bytes, so a message of 255 bytes has room for 234 of the 300
  // letters, and the cut falls inside the name.
  const std::string name(300, 'x');
  const std::string message = CheckError(name + " = 1", &table);
  EXPECT_EQ(message.size(), 255u);
  // 22 bytes are the 21 of the introduction and the first letter of the name, which shows that the
  // cut removes the end and keeps the start.
  EXPECT_EQ(message.substr(0, 22), "Invalid column name 'x");
}

TEST(SemanticCheckerTest, SubtractionOnlyWhereItIsComputed) {
  // Order matters for minus: a number cannot have a date, time or timestamp taken from it, and
  // neither a date nor a time can have a timestamp taken from it. These pairs are refused here,
  // before any evaluation.
  ExpectMessages({
      {"1 - Born = 1", "Type mismatch between constant '1' and column 'Born' in filter expression"},
      {"Qty - At = 1", "Type mismatch between column 'Qty' and column 'At' in filter expression"},
      {"Big - Stamp = 1", "Type mismatch between column 'Big' and column 'Stamp' in filter expression"},
      {"Born - Stamp = 1", "Type mismatch between column 'Born' and column 'Stamp' in filter expression"},
      {"At - Stamp = 1", "Type mismatch between column 'At' and column 'Stamp' in filter expression"},
  });
  TFakeTable table;
  // The reverse orders are allowed. A timestamp less a date gives a float, while a date less a
  // number stays a date. Plus accepts the number on either side, so 1 + Born is a date too.
  EXPECT_EQ(TypeOf("Stamp - Born", table), "7/0/8/0");
  EXPECT_EQ(TypeOf("Born - 1", table), "2/0/4/0");
  EXPECT_EQ(TypeOf("1 + Born", table), "2/0/4/0");
}

// Each expression is checked as a whole tree and only its root is compared, so a case also depends
// on its operands having been typed first.
TEST(SemanticCheckerTest, ResultTypesAndSizes) {
  TFakeTable table;
  struct Case {
    const char* Text;
    const char* Type;  // type/subtype/size/scale
  };
  // Joined strings share one end byte: Name + Kana is 21 + 21 - 1 = 41, and Name || 'abc' is 21 +
  // 4 - 1 = 24. REPEAT('ab' FOR 3) is 2 * 3 + 1 = 7, but with a column as the count the size stays
  // that of the source, 21. Decimal results take the larger scale, 4 for scales 2 and 4. IF takes
  // the type of its first non-NULL branch and, between strings, the longer size: 26 letters + 1 =
  // 27.
  const Case cases[] = {
      {"Qty + Small", "6/0/4/0"},
      {"Qty * Big", "18/0/8/0"},
      {"Amount * Qty", "8/0/34/2"},
      {"Amount + CAST(1 AS DECIMAL(10, 4))", "8/0/34/4"},
      {"Qty / 2", "7/0/8/0"},
      {"Cash * 2", "7/21/8/0"},
      {"Name + Kana", "1/0/41/0"},
      {"Name + Memo", "3/22/28/0"},
      {"Name || 'abc'", "1/0/24/0"},
      {"Qty MOD Small", "6/0/4/0"},
      {"-Amount", "8/0/34/2"},
      {"NOT Active", "4/0/2/0"},
      {"SUM(Qty)", "18/0/8/0"},
      {"SUM(Small)", "6/0/4/0"},
      {"SUM(Price)", "7/0/8/0"},
      {"AVG(Qty)", "7/0/8/0"},
      {"AVG(Born)", "2/0/4/0"},
      {"COUNT(*)", "6/0/4/0"},
      {"MIN(Auto)", "6/0/4/0"},
      {"MAX(Name)", "1/0/21/0"},
      {"STDDEV(Qty)", "7/0/8/0"},
      {"UPPER(Name)", "1/0/21/0"},
      {"LOWER(Memo)", "3/22/8/0"},
      {"SUBSTRING(Name FROM 2 FOR 3)", "1/0/21/0"},
      {"REPLACE('a' WITH 'bb' IN Name)", "1/0/21/0"},
      {"POS('a' IN Name)", "6/0/4/0"},
      {"TRIM(BOTH ' ' FROM Name)", "1/0/21/0"},
      {"LENGTH(Name)", "6/0/4/0"},
      {"LEFT(Name FOR 3)", "1/0/21/0"},
      {"LEFT(Name FOR Qty)", "1/0/21/0"},
      {"REPEAT('ab' FOR 3)", "1/0/7/0"},
      {"REPEAT('ab' FOR 0)", "1/0/1/0"},
      {"REPEAT(Name FOR Qty)", "1/0/21/0"},
      {"CONCAT(Name, 'xy')", "1/0/23/0"},
      {"CAST(Qty AS VARCHAR(10))", "1/0/11/0"},
      {"CAST(Name AS MEMO)", "3/22/21/0"},
      {"CAST(Name AS GUID)", "1/50/39/0"},
      {"CAST(Name AS WIDECHAR(256))", "1/32/257/0"},
      {"CAST(Price AS DECIMAL(10, 3))", "8/0/34/3"},
      {"CAST(Qty AS DECIMAL)", "8/0/34/0"},
      {"CAST(Name AS BYTES(16))", "9/0/16/0"},
      {"CAST(Active AS INTEGER)", "6/0/4/0"},
      {"CAST(Memo AS BLOB)", "3/0/8/0"},
      {"CAST(Memo AS VARCHAR(5))", "1/0/6/0"},
      {"CAST(Pic AS BYTES(4))", "9/0/4/0"},
      {"CAST(NULL AS DATE)", "2/0/4/0"},
      {"EXTRACT(YEAR FROM Stamp)", "6/0/4/0"},
      {"EXTRACT(HOUR FROM '10:30')", "6/0/4/0"},
      {"HOURSFROMMSECS(Price)", "6/0/4/0"},
      {"IF(Active THEN Name ELSE 'abcdefghijklmnopqrstuvwxyz')", "1/0/27/0"},
      {"IF(Active THEN Name ELSE Memo)", "1/0/21/0"},
      {"COALESCE(NULL, 3)", "6/0/4/0"},
      {"COALESCE(NULL, Amount, 2)", "8/0/34/2"},
      {"IFNULL(Qty THEN NULL ELSE Price)", "7/0/8/0"},
      {"ABS(Small)", "5/0/2/0"},
      {"ROUND(Amount, 1)", "8/0/34/2"},
      {"MOD(Big, 3)", "18/0/8/0"},
      {"SIN(Qty)", "7/0/8/0"},
      {"CEILING(Price)", "18/0/8/0"},
      {"PI", "7/0/8/0"},
      {"RAND()", "7/0/8/0"},
      {"SIGN(Price)", "6/0/4/0"},
      {"TRUNC(Price, 1)", "7/0/8/0"},
      {"TEXTOCCURS('a' IN Name)", "6/0/4/0"},
      {"LASTAUTOINC('Orders')", "6/0/4/0"},
      {"Name LIKE 'a%'", "4/0/2/0"},
      {"Qty BETWEEN 1 AND 2", "4/0/2/0"},
      {"NULL", "0/0/0/0"},
  };
  for (const Case& c : cases) EXPECT_EQ(TypeOf(c.Text, table), c.Type) << c.Text;
}

// A Boolean that stands where a condition is expected is turned into a comparison with true, so
// later steps meet comparisons there and not lone columns, constants or function calls.
TEST(SemanticCheckerTest, BareBooleansBecomeComparisons) {
  TFakeTable table;
  struct Case {
    const char* Text;
    const char* Tree;
  };
  // An existing comparison such as Active = False is not wrapped again. The rewrite reaches the
  // operands of AND, OR and NOT, and covers constants too: TRUE becomes (true = true).
  const Case cases[] = {
      {"Active", "(Active = true)"},
      {"NOT Active", "NOT((Active = true))"},
      {"Active = False", "(Active = false)"},
      {"Active AND Qty = 1", "((Active = true) AND (Qty = 1))"},
      {"Qty = 1 OR TRUE", "((Qty = 1) OR (true = true))"},
      {"TEXTSEARCH('a' IN Name)", "(TEXTSEARCH#94('a', Name) = true)"},
      {"IF(Active THEN TRUE ELSE Active)", "(IF#67((Active = true)... = true)"},
      {"CAST(Name AS BOOLEAN)", "(CAST#50(Name) = true)"},
      {"COALESCE(Active, FALSE)", "(COALESCE#68(Active, false) = true)"},
      {"UPPER(Name) = 'A' AND Active", "((UPPER#31(Name) = 'A') AND (Active = true))"},
  };
  for (const Case& c : cases) {
    TExpTreePtr tree = ParseAndCheck(c.Text, &table);
    std::string text = TreeText(tree.get());
    // An expected tree containing "..." is a pattern, not a full text: only the start and the end
    // of the actual tree are compared.
    if (std::string_view(c.Tree).find("...") != std::string_view::npos) {
      // The IF's condition is not at a Boolean place: only the outer rewrite counts here.
      EXPECT_EQ(text.substr(0, 4), "(IF#") << text;
      // " = true)" is 8 characters long. If the text were shorter than that, the subtraction would
      // wrap and substr would throw, which still fails the test.
      EXPECT_EQ(text.substr(text.size() - 8), " = true)") << text;
      continue;
    }
    EXPECT_EQ(text, c.Tree) << c.Text;
  }
  // Without the rewrite flag nothing changes.
  TExpTreePtr tree = ParseAndCheck("Active", &table, true, false);
  // The tree is the lone column again, so the comparison comes from the rewrite alone and not from
  // the parser.
  EXPECT_EQ(TreeText(tree.get()), "Active");
  // The rewritten node's parts hang under it.
  tree = ParseAndCheck("NOT Active", &table);
  // The new comparison takes the column's former place under NOT. The pointer belongs to tree and
  // is valid only until tree is assigned again.
  const TExpToken* equal = tree->Left;
  // Parent links are checked in both directions of the change, because code that walks upwards,
  // such as IsUnderNot, would stop or go astray at a link that was not updated.
  EXPECT_EQ(equal->Parent, tree.get());
  EXPECT_EQ(equal->Left->Parent, equal);
  EXPECT_EQ(equal->Right->Parent, equal);
  EXPECT_EQ(equal->Left->Kind, nkColumn);
  // Field numbers start at 1, so 11 is the eleventh field of the fake table. The column must be
  // bound even though the rewrite moved it below a new node.
  EXPECT_EQ(equal->Left->FieldNumber, 11);
}

// Text constants are converted during the check: the node's type and its value bytes both change,
// so evaluation finds a real date, time or timestamp and need not parse the text.
TEST(SemanticCheckerTest, DateConstantsTakeTheOtherOperandsType) {
  TFakeTable table;
  TExpTreePtr tree = ParseAndCheck("Born = '2004-02-29'", &table);
  const TExpToken* right = tree->Right;
  EXPECT_EQ(right->DataType, dtDate);
  EXPECT_EQ(right->ValueSize(), 4);
  // A date is stored as a 32-bit day number, which is the EncodeDate day shifted by DateDelta.
  // February 29 also shows that leap days are accepted.
  EXPECT_EQ(right->Int32Value(), static_cast<int32_t>(EncodeDate(2004, 2, 29)) + DateDelta);

  tree = ParseAndCheck("'10:30' < At", &table);
  EXPECT_EQ(tree->Left->DataType, dtTime);
  // A time is stored as milliseconds since midnight: 10:30 is 630 minutes, times 60,000 gives
  // 37,800,000. The constant stands on the left here, so the type is taken from the right operand.
  EXPECT_EQ(tree->Left->Int32Value(), (10 * 60 + 30) * 60000);

  tree = ParseAndCheck("Stamp BETWEEN '2004-01-01' AND '2004-01-01 12:00'", &table);
  // Argument 0 is the tested value, 1 and 2 are the bounds. The lower bound has no time part and
  // still becomes a timestamp, because the type of Stamp decides and not the form of the text.
  EXPECT_EQ(tree->Arguments[1]->DataType, dtTimeStamp);
  EXPECT_EQ(tree->Arguments[2]->DataType, dtTimeStamp);
  // A timestamp is a double counting milliseconds: the shifted day number times 86,400,000, plus
  // 12 * 3,600,000 = 43,200,000 for noon.
  EXPECT_EQ(tree->Arguments[2]->DoubleValue(),
            (static_cast<double>(EncodeDate(2004, 1, 1)) + DateDelta) * 86400000.0 + 12 * 3600000.0);

  tree = ParseAndCheck("EXTRACT(YEAR FROM '2004-05-06') = 2004", &table);
  // EXTRACT has no second operand to take a type from, so the form of the text decides: a date
  // alone gives dtDate, a date with a time gives dtTimeStamp.
  EXPECT_EQ(tree->Left->Arguments[0]->DataType, dtDate);
  tree = ParseAndCheck("EXTRACT(HOUR FROM '2004-05-06 10:00') = 10", &table);
  EXPECT_EQ(tree->Left->Arguments[0]->DataType, dtTimeStamp);
}

TEST(SemanticCheckerTest, UnknownTypesPassOnlyWhenAllowed) {
  TFakeTable table;
  // A NULL constant is of unknown type.
  EXPECT_EQ(TypeOf("Qty + NULL", table), "6/0/4/0");
  // With the flag off, the same sum that took Qty's type above is refused, and NULL is reported
  // like any other constant of the wrong type.
  EXPECT_EQ(CheckError("Qty + NULL = 1", &table, false),
            "Type mismatch between column 'Qty' and constant 'NULL' in filter expression");
  // Two unknown operands are refused even with unknown types allowed, since neither side offers a
  // type for the comparison.
  EXPECT_EQ(CheckError("NULL = NULL", &table), "Type mismatch between constant 'NULL' and constant 'NULL' in filter expression");
}

// Binding copies the field's number, type, scale and size into the column node; the operators
// above it are then typed from these values.
TEST(SemanticCheckerTest, ColumnsAreBoundByTheResolver) {
  TFakeTable table;
  TExpTreePtr tree = ParseAndCheck("Amount > 1 AND Price < 2", &table);
  const TExpToken* amount = tree->Left->Left;
  EXPECT_EQ(amount->FieldNumber, 7);
  EXPECT_EQ(amount->DataType, dtBCD);
  EXPECT_EQ(amount->TypeExtra, 2);
  // A decimal value takes 34 bytes whatever its scale; the scale is kept apart in TypeExtra.
  EXPECT_EQ(amount->ValueSize(), 34);
  // Going up from the column through its comparison to the root proves that the parent links are
  // complete on the way.
  EXPECT_EQ(amount->Parent, tree->Left);
  EXPECT_EQ(tree->Left->Parent, tree.get());
  // Without a resolver columns stay unbound; "*" is left alone.
  TExpressionParser parser(nullptr);
  parser.SetText("COUNT(*) + Qty");
  parser.NextToken();
  TExpTreePtr sql(parser.ParseExpression(kAllParseFlags));
  TExpToken* root = sql.get();
  // The null before the flags stands where the other calls pass the table, so Qty has nothing to
  // be looked up in.
  CheckExpression(VARURU_SQLPARSE, "", "", "source columns", root, nullptr, nullptr, false, true);
  // Qty stays unknown without raising an error, and the sum takes its type from the other operand:
  // COUNT(*) is an integer, so the whole expression is one.
  EXPECT_EQ(root->Right->DataType, dtUnknown);
  EXPECT_EQ(root->DataType, dtInteger);
}

// A prepared filter travels to a server and is checked there again: the columns of its
// wildcard comparisons are bound to the server's table like every other column.
TEST(SemanticCheckerTest, WildcardComparisonsOfAPreparedTreeAreCheckedAgain) {
  TFakeTable table;
  // Builds the tree as the receiving side would get it. The checked tree is freed when the lambda
  // returns, so the prepared tree has to stand on its own. The EXPECT inside confirms that
  // preparing really produced a wildcard node; without it the test could pass on an ordinary
  // comparison.
  const auto received = [&](const char* text) {
    TExpTreePtr checked = ParseAndCheck(text, &table);
    TExpTreePtr prepared(PrepareExpression(checked.get(), &table, &TFakeTable::Fetch, false, false, 0));
    EXPECT_EQ(prepared->Kind, nkWildcard) << text;
    return prepared;
  };
  const auto check = [&](TExpToken* root) {
    CheckExpression(VARURU_INVALIDFILTER, "", "Orders", "filter expression", root, nullptr, &table, true, true);
  };
  TExpTreePtr tree = received("Kana = 'Smi*'");
  // The binding is spoiled on purpose. If the second check skipped wildcard nodes, the wrong
  // number and type would survive and the expectations below would fail.
  tree->Left->FieldNumber = 3;  // as another table numbers its fields
  tree->Left->DataType = dtInteger;
  check(tree.get());
  EXPECT_EQ(tree->Left->FieldNumber, 18);
  EXPECT_EQ(tree->Left->DataType, dtString);
  EXPECT_EQ(tree->DataType, dtBoolean);
  EXPECT_EQ(tree->Left->Parent, tree.get());
  table.SetString("Kana", "Smith");
  // Evaluating the tree shows that the rebound column is really used: "Smith" matches 'Smi*', so
  // the result is the Boolean word 1.
  TResultPtr result(EvaluateExpression(tree.get(), &table.Values, &table, 0, &TFakeTable::Fetch));
  EXPECT_EQ(result->WordValue(), 1);

  tree = received("Name LIKE 'ab%'");
  // Both the text and the lookup name are replaced, so that the column looks as if the receiving
  // table had never had it.
  tree->Left->Text = tree->Left->ColumnName = "Nobody";
  EXPECT_EQ(CatchEngineError([&] { check(tree.get()); }).Context[6],
            "Invalid column name 'Nobody' or table correlation name '' specified in filter expression");
  tree = received("Name = 'ab*'");
  // Qty exists but is an integer. The pattern is text, so the check must refuse the pair as it
  // would for an unprepared comparison.
  tree->Left->Text = tree->Left->ColumnName = "Qty";
  EXPECT_EQ(CatchEngineError([&] { check(tree.get()); }).Context[6],
            "Type mismatch between column 'Qty' and constant 'ab*' in filter expression");
}

TEST(SemanticCheckerTest, JapaneseNamesAndTexts) {
  TFakeTable table;
  // AddField puts the new column at the end, which is why its number must equal the size of the
  // field list.
  table.AddField("\x93\xFA\x95\x74", dtDate, 0, 4);  // 日付
  // The second byte of the character in the LIKE pattern is 0x5C, the code of a backslash. Reading
  // the text byte by byte could mistake it for one, so characters must be taken whole.
  TExpTreePtr tree = ParseAndCheck("[\x93\xFA\x95\x74] = '2004-01-01' AND Kana LIKE '\x83\x5C%'", &table);
  EXPECT_EQ(tree->Left->Left->FieldNumber, table.Fields.size());
  // The name must come back in the message byte for byte. When editing these literals, mind that a
  // \x escape swallows every hex digit that follows it; here a space or a quote ends it.
  EXPECT_EQ(CheckError("\x8E\x52\x93\x63 = 1", &table),
            "Invalid column name '\x8E\x52\x93\x63' or table correlation name '' specified in filter expression");
  // An escape of one double-byte character is one character.
  EXPECT_NO_THROW(ParseAndCheck("Kana LIKE 'a\x81\x93%' ESCAPE '\x81\x93'", &table));
}

// In SQL mode the function's node must carry the table whose counter it reads, so the checker asks
// the resolver for it by name.
TEST(SemanticCheckerTest, LastAutoIncGetsASourceTableInSql) {
  TFakeTable table, orders;
  table.SqlMode = true;
  table.SourceTables["Orders"] = &orders;
  TExpTreePtr tree = ParseAndCheck("IDENT_CURRENT('Orders') > 0", &table);
  EXPECT_EQ(tree->Left->SourceTable, &orders);
  // The fake notes each name it is asked for. One entry shows that the table was requested once
  // and by the name in the constant.
  EXPECT_EQ(table.SourceTableNames, std::vector<std::string>{"Orders"});
  TFakeTable filter;
  tree = ParseAndCheck("LASTAUTOINC('Orders') > 0", &filter);
  // Outside SQL mode no source table is attached and the pointer stays null.
  EXPECT_EQ(tree->Left->SourceTable, nullptr);
}

// ---- Sub-selects --------------------------------------------------------------------------

class FakeSubSelects : public TSubSelectServices {
 public:
  // The two fields are switches that the test changes between checks. The query pointer is ignored
  // by all the methods, which lets the test pass one that points to no real query.
  int32_t Columns = 1;
  bool Resolves = true;
  int32_t SelectedColumnCount(TDataQuery*) override { return Columns; }
  // Acts as if the sub-select returned one integer column by writing that type and size into the
  // node. On failure it returns before touching the node.
  bool ResolveColumn(TDataQuery*, TExpToken& node) override {
    if (!Resolves) return false;
    node.DataType = dtInteger;
    node.SetValueSize(4);
    return true;
  }
  uint32_t RefilterSubQuery(TDataQuery*, TExpToken&) override { return 0; }
};

// Builds the tree of Qty IN (SELECT ...) by hand: an IN predicate with two arguments, the column
// first and the sub-select second. The select node gets no column name.
TExpTreePtr InSelectTree() {
  TExpTreePtr node(NewExpToken());
  node->Kind = nkPredicate;
  node->Code = opInSelect;
  node->Text = "IN";
  TExpToken* column = NewExpToken();
  column->Kind = nkColumn;
  column->Text = column->ColumnName = "Qty";
  TExpToken* select = NewExpToken();
  select->Kind = nkSubSelect;
  select->Text = "SELECT";
  // Only the null test matters. The address of the node itself serves as a value that is not null,
  // and it must not be followed as a query.
  select->SubQuery = reinterpret_cast<TDataQuery*>(node.get());  // any non-null query
  node->Arguments = {column, select};
  return node;
}

TEST(SemanticCheckerTest, SubSelectsNeedTheSqlEngine) {
  TFakeTable table;
  TExpTreePtr tree = InSelectTree();
  TExpToken* root = tree.get();
  // The lambda runs on the same tree five times, so checking an already checked tree has to work.
  // It captures root by reference and sees every change made to the tree in between.
  const auto check = [&] { CheckExpression(VARURU_SQLPARSE, "", "", "WHERE or JOIN clause", root, nullptr, &table, true, false); };
  EXPECT_EQ(CatchEngineError(check).Context[6], "Sub-select queries are not available without an SQL statement in WHERE or JOIN clause");

  FakeSubSelects services;
  // The hook is global and keeps a pointer to a local object. The error for a missing SQL engine
  // therefore had to be tested before this call.
  RegisterSubSelectServices(&services);
  EXPECT_NO_THROW(check());
  EXPECT_EQ(root->DataType, dtBoolean);
  services.Columns = 2;
  EXPECT_EQ(CatchEngineError(check).Context[6], "More than 1 column for sub-select  specified in WHERE or JOIN clause");
  services.Columns = 1;
  services.Resolves = false;
  EXPECT_EQ(CatchEngineError(check).Context[6],
            "Invalid column name '' or table correlation name '' specified in WHERE or JOIN clause");
  services.Resolves = true;
  // Name is a string while the fake reports an integer, hence the mismatch. Changing ColumnName is
  // enough, since the lookup uses it and not the text.
  root->Arguments[0]->ColumnName = "Name";
  EXPECT_EQ(CatchEngineError(check).Context[6],
            "Type mismatch between IN operator and expression 'SELECT' in WHERE or JOIN clause");
  // Takes the local services out of the global hook before they are destroyed; otherwise later
  // tests would find a dangling pointer.
  RegisterSubSelectServices(nullptr);
}

// ---- Custom functions ---------------------------------------------------------------------

class FakeCatalog : public TCustomFunctionCatalog {
 public:
  // The name is compared in upper case, so any spelling in the filter finds the function. The
  // definition, an integer and a string argument with a float result, is filled in only on a
  // match.
  bool FindCustomFunctionDefinition(std::string_view name, TCustomFunctionDefinition& d) override {
    if (UpperCase(name) != "MYFUNC") return false;
    d.Arguments = {{dtInteger, 0}, {dtString, 0}};
    d.ResultType = dtFloat;
    return true;
  }
};

TEST(SemanticCheckerTest, CustomFunctionArgumentsAgainstTheirDefinition) {
  // The function is made known in two places: its name in the engine's list and its definition in
  // the catalog. Both are global, so both are cleared at the end, and the catalog is a local
  // object besides.
  DataEngine()->CustomFunctionNames = {"MYFUNC"};
  FakeCatalog catalog;
  RegisterCustomFunctionCatalog(&catalog);
  TFakeTable table;
  EXPECT_EQ(TypeOf("myfunc(Qty, Name)", table), "7/0/8/0");
  // The message uses the upper-case name although the filter wrote MyFunc. This case fails on the
  // first argument, the next one on the second: neither a string for an integer nor an integer for
  // a string is accepted.
  EXPECT_EQ(CheckError("MyFunc(Name, Name) = 1", &table),
            "Type mismatch between MYFUNC function argument and expression 'Name' in filter expression");
  EXPECT_EQ(CheckError("MyFunc(1, 2) = 1", &table),
            "Type mismatch between MYFUNC function argument and expression '2' in filter expression");
  RegisterCustomFunctionCatalog(nullptr);
  DataEngine()->CustomFunctionNames.clear();
}

// ---- Tree tests ---------------------------------------------------------------------------

TEST(SemanticCheckerTest, TreeTests) {
  TFakeTable table;
  TExpToken orNode, andNode, notNode, notNot, column, constant;
  orNode.Kind = andNode.Kind = nkBinary;
  orNode.Code = opOr;
  andNode.Code = opAnd;
  notNode.Kind = notNot.Kind = nkUnary;
  notNode.Code = notNot.Code = opNot;
  // The chain is NOT over NOT over OR. IsOrNode and IsAndNode look through any NOTs on top and
  // judge the first node below them, so two NOTs still give the answer for the OR.
  notNot.Left = &notNode;
  notNode.Left = &orNode;
  EXPECT_TRUE(IsOrNode(&orNode));
  EXPECT_TRUE(IsOrNode(&notNot));
  EXPECT_FALSE(IsAndNode(&notNot));
  notNode.Left = &andNode;
  EXPECT_TRUE(IsAndNode(&notNot));
  EXPECT_FALSE(IsOrNode(nullptr));

  // The Left links set above do not fill in Parent. IsUnderNot climbs by Parent alone, so the
  // upward chain from OR to AND to NOT is set separately.
  andNode.Parent = &notNode;
  orNode.Parent = &andNode;
  EXPECT_TRUE(IsUnderNot(&orNode));
  // A NOT node counts as being under a NOT itself: the walk starts at the given node and not at
  // its parent.
  EXPECT_TRUE(IsUnderNot(&notNode));
  // Cutting the link between AND and NOT ends the walk at the AND, so the OR is no longer under a
  // NOT.
  andNode.Parent = nullptr;
  EXPECT_FALSE(IsUnderNot(&orNode));
  column.Kind = nkColumn;
  EXPECT_FALSE(IsUnderNot(&column));
  EXPECT_FALSE(IsUnderNot(nullptr));

  TExpTreePtr tree = ParseAndCheck("UPPER(Name) = 'a' AND 1 = 1", &table);
  // The column sits inside the argument of UPPER, so the search has to go into function arguments.
  // The right side holds only constants and must give false on its own.
  EXPECT_TRUE(ExpressionHasColumn(tree.get()));
  EXPECT_TRUE(ExpressionHasColumn(tree->Left));
  EXPECT_FALSE(ExpressionHasColumn(tree->Right));
  EXPECT_FALSE(HasAggregate(tree.get()));
  // The aggregate is two levels below the root, inside ABS on the left of the comparison, and must
  // still be found.
  tree = ParseAndCheck("ABS(SUM(Qty)) > 1", &table);
  EXPECT_TRUE(HasAggregate(tree.get()));
  EXPECT_TRUE(ExpressionHasColumn(tree.get()));
  // IN keeps its operands in Arguments and not in Left and Right, so this covers the other way a
  // node can hold its column.
  tree = ParseAndCheck("Qty IN (1, 2)", &table);
  EXPECT_TRUE(ExpressionHasColumn(tree.get()));
}

TEST(SemanticCheckerTest, ConstantValuesAsNumbers) {
  // Lays a number out with its lowest byte first, in a buffer of 34 bytes so that even a decimal
  // could be read from it. The temporary buffer lives until the end of the whole EXPECT_EQ
  // expression, so passing its data() is valid.
  const auto le = [](uint64_t v) {
    std::vector<uint8_t> b(34, 0);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  // The same bytes mean different numbers by type: 0xFFFF is -1 as a signed small integer and
  // 65535 as a word.
  EXPECT_EQ(NodeValueAsFloat(dtSmallInt, le(0xFFFF).data()), -1);
  EXPECT_EQ(NodeValueAsFloat(dtWord, le(0xFFFF).data()), 65535);
  EXPECT_EQ(NodeValueAsFloat(dtInteger, le(0xFFFFFFFF).data()), -1);
  EXPECT_EQ(NodeValueAsFloat(dtLargeInt, le(static_cast<uint64_t>(-5)).data()), -5);
  EXPECT_EQ(NodeValueAsFloat(dtFloat, le(std::bit_cast<uint64_t>(2.5)).data()), 2.5);
  // A type that is not numeric gives 0 and no error, so callers cannot tell it from a real zero.
  EXPECT_EQ(NodeValueAsFloat(dtString, le(1).data()), 0);
  std::vector<uint8_t> bcd(34);
  // Currency counts in ten-thousandths, so -12345 stands for -1.2345. Four decimals keep all its
  // digits.
  CurrToBcd(Currency::FromScaled(-12345), 32, 4)->ToBytes(std::span<uint8_t, 34>(bcd.data(), 34));
  EXPECT_EQ(NodeValueAsFloat(dtBCD, bcd.data()), -1.2345L);
  EXPECT_EQ(NodeValueAsInteger(dtSmallInt, le(0x8000).data()), -32768);
  EXPECT_EQ(NodeValueAsInteger(dtWord, le(0x8000).data()), 32768);
  // A 64-bit value is cut to its low 32 bits: 0x1FFFFFFFF leaves 0xFFFFFFFF, which reads as -1.
  EXPECT_EQ(NodeValueAsInteger(dtLargeInt, le(0x1FFFFFFFFULL).data()), -1);
  // The integer reader does not convert floats: even 2.0, which is a whole number, gives 0.
  // NodeValueAsFloat is the one that reads them.
  EXPECT_EQ(NodeValueAsInteger(dtFloat, le(std::bit_cast<uint64_t>(2.0)).data()), 0);
}

}  // namespace
