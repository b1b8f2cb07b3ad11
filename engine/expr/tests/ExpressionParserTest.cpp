/*
 * Parses short texts with TExpressionParser and compares the resulting trees, types, sizes and
 * error messages with tables of expected values. Begin sets the error details and reads the first
 * token, which must happen before ParseExpression; Parse and ParseError build on it for good and
 * bad text. TreeText turns a tree into a compact string, so a wrong grouping or function code
 * shows up as a text difference. The fixtures register fake services or functions in shared engine
 * state and undo this after each test. A last test feeds in random text.
 */
#include "engine/expr/ExpressionParser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/expr/ExprServices.h"
#include "engine/expr/tests/ExprTestSupport.h"

namespace {

// Each flag permits one kind of construct. Tests pass this full set, or clear one flag with & ~ to
// see that construct refused.
constexpr uint32_t kAllFlags = pfAggregates | pfAllColumns | pfExtendedPredicates | pfParameters | pfSubSelects;

// Sets the error fields before the first NextToken, because scanning that token can already raise.
// SetText replaces the earlier text, so one parser can go through Begin several times.
void Begin(TExpressionParser& p, const std::string& text) {
  p.ErrorCode = VARURU_INVALIDFILTER;
  p.ErrorName2 = "Orders";
  p.ErrorContext = "filter expression";
  p.SetText(text);
  p.NextToken();
}

// The tree of text as compact text; what is left unread follows " | rest:".
std::string Parse(const std::string& text, uint32_t flags = kAllFlags) {
  TExpressionParser p(nullptr);
  Begin(p, text);
  // The tree pointer takes over the returned root, so the nodes must be read through it while it
  // is in scope.
  TExpTreePtr tree(p.ParseExpression(flags));
  std::string s = TreeText(tree.get());
  // ParseExpression stops at the first token it cannot use and leaves the decision to its caller.
  // Only that one token is shown, not the whole remainder: a = b = c gives "(a = b) | rest:=".
  if (!p.TokenIs(ttEnd)) s += " | rest:" + p.GetTokenText();
  return s;
}

// The message of the error that parsing text raises.
std::string ParseError(const std::string& text, uint32_t flags = kAllFlags) {
  TExpressionParser p(nullptr);
  const EVARURUEngineError e = CatchEngineError([&] {
    // Begin runs inside the catch as well, so an error in the very first token is captured like
    // one raised later by the parser.
    Begin(p, text);
    TExpTreePtr tree(p.ParseExpression(flags));
  });
  EXPECT_EQ(e.ErrorCode, VARURU_INVALIDFILTER) << text;
  EXPECT_EQ(e.Context[3], "Orders") << text;
  // Slot 6 is the message without the engine's prefix and error number; slot 3, checked above, is
  // the table name from ErrorName2.
  return e.Context[6];
}

struct ShapeCase {
  const char* text;
  const char* tree;
};

// Binary operators print in parentheses and unary ones as op(operand), so the grouping can be read
// off directly.
TEST(ExpressionParserTest, OperatorPrecedenceAndAssociativity) {
  // From loosest to tightest the levels are OR, AND, NOT, comparison, then + - ||, then * / MOD,
  // with equal levels grouping to the left: 1 - 2 - 3 is ((1 - 2) - 3). A comparison does not
  // chain, so the second '=' in a = b = c stays unread. NOT applies once, so in NOT NOT a the
  // second NOT is read as a name. The scanner yields '<' and '>' separately and the parser joins
  // them, which is why a < > 1 works.
  const ShapeCase cases[] = {
      {"a = 1 OR b = 2 AND c = 3", "((a = 1) OR ((b = 2) AND (c = 3)))"},
      {"a OR b OR c", "((a OR b) OR c)"},
      {"a AND b AND c", "((a AND b) AND c)"},
      {"(a OR b) AND c", "((a OR b) AND c)"},
      {"NOT a = 1 AND b", "(NOT((a = 1)) AND b)"},
      {"NOT a OR NOT b", "(NOT(a) OR NOT(b))"},
      {"1 - 2 - 3", "((1 - 2) - 3)"},
      {"2 * 3 + 4", "((2 * 3) + 4)"},
      {"2 + 3 * 4", "(2 + (3 * 4))"},
      {"8 / 4 / 2", "((8 / 4) / 2)"},
      {"10 MOD 3 * 2", "((10 MOD 3) * 2)"},
      {"a || b + c", "((a || b) + c)"},
      {"a + b = c * d", "((a + b) = (c * d))"},
      {"-a * b", "(-(a) * b)"},
      {"+a", "+(a)"},
      {"-(a + 1)", "-((a + 1))"},
      {"a = 1", "(a = 1)"},
      {"a <> 1", "(a <> 1)"},
      {"a < > 1", "(a <> 1)"},
      {"a <= 1", "(a <= 1)"},
      {"a >= 1", "(a >= 1)"},
      {"a < 1", "(a < 1)"},
      {"a > -1", "(a > -(1))"},
      {"a = b = c", "(a = b) | rest:="},
      {"NOT NOT a", "NOT(NOT) | rest:a"},
      {"[UPPER](a)", "UPPER | rest:("},
  };
  for (const ShapeCase& c : cases) EXPECT_EQ(Parse(c.text), c.tree) << c.text;
}

TEST(ExpressionParserTest, Predicates) {
  // A call prints as name#code(arguments), with the name spelled as in the source. The tested
  // value is argument 0 and the operands follow, so x IN (1, 2, 3) has four arguments. NOT forms
  // have codes of their own: LIKE is 28 and NOT LIKE is 35. In x BETWEEN 1 AND 5 AND y the first
  // AND belongs to BETWEEN and only the second joins y. IS NULL is no call but a binary node with
  // NULL on its right.
  const ShapeCase cases[] = {
      {"x LIKE 'a%'", "LIKE#28(x, 'a%')"},
      {"x NOT LIKE 'a%' ESCAPE '\\'", "NOT LIKE#35(x, 'a%', '\\')"},
      {"x like 'a' || b escape #92", "like#28(x, ('a' || b), '\\')"},
      {"x IN (1, 2, 3)", "IN#29(x, 1, 2, 3)"},
      {"x NOT IN ('a')", "NOT IN#36(x, 'a')"},
      {"x + 1 IN (y, NULL)", "IN#29((x + 1), y, NULL)"},
      {"x BETWEEN 1 AND 5 AND y", "(BETWEEN#33(x, 1, 5) AND y)"},
      {"x NOT BETWEEN 1 + 1 AND 5", "NOT BETWEEN#34(x, (1 + 1), 5)"},
      {"x IS NULL", "(x IS NULL NULL)"},
      {"x is not null OR y", "((x is not null NULL) OR y)"},
      {"NOT x LIKE 'a'", "NOT(LIKE#28(x, 'a'))"},
  };
  for (const ShapeCase& c : cases) EXPECT_EQ(Parse(c.text), c.tree) << c.text;
}

TEST(ExpressionParserTest, PredicateNodesAreBooleanAndIsNullHasANullConstant) {
  TExpressionParser p(nullptr);
  Begin(p, "x IS NOT NULL");
  TExpTreePtr tree(p.ParseExpression(kAllFlags));
  EXPECT_EQ(tree->Kind, nkBinary);
  // The test for NULL shares the comparison node form: the code is opNotEqual and the right side
  // is a NULL constant. The source words remain in Text.
  EXPECT_EQ(tree->Code, opNotEqual);
  EXPECT_EQ(tree->DataType, dtBoolean);
  EXPECT_EQ(tree->Text, "IS NOT NULL");
  ASSERT_NE(tree->Right, nullptr);
  EXPECT_EQ(tree->Right->Kind, nkConstant);
  EXPECT_TRUE(tree->Right->IsNull);
  EXPECT_EQ(tree->Right->Text, "NULL");
  // A bare NULL carries no type of its own, so code that reads the right side must go by IsNull
  // and not by DataType.
  EXPECT_EQ(tree->Right->DataType, dtUnknown);
}

TEST(ExpressionParserTest, Primaries) {
  // Whole numbers take the smallest type that holds them: 2147483647 is still 32 bits, one more
  // becomes 64 bits (suffix L), and 9223372036854775808 falls over into a float (suffix f). An
  // empty string literal becomes a NULL of string type. A quoted path in front of a column is cut
  // down to its bare file name, so "c:/data/Orders.dat".amount reads as Orders.amount. Parentheses
  // leave no node behind, as ((a)) shows.
  const ShapeCase cases[] = {
      {"2147483647", "2147483647"},
      {"2147483648", "2147483648L"},
      {"9223372036854775807", "9223372036854775807L"},
      {"9223372036854775808", "9.22337e+18f"},
      {"99999999999999999999", "1e+20f"},
      {"1.5", "1.5f"},
      {"1e3", "1000f"},
      {".25", "0.25f"},
      {"'abc'", "'abc'"},
      {"'It''s'", "'It's'"},
      {"''", "NULL:str"},
      {"#65", "'A'"},
      {"TRUE", "true"},
      {"false", "false"},
      {"NULL", "NULL"},
      {"[TRUE]", "TRUE"},  // a bracketed name is a column
      {"CURRENT_DATE", "date"},
      {"current_time", "time"},
      {"CURRENT_TIMESTAMP", "timestamp"},
      {"PI", "PI#85()"},
      {"a", "a"},
      {"t.a", "t.a"},
      {"[My Table].[My Col]", "My Table.My Col"},
      {"\"c:/data/Orders.dat\".amount", "Orders.amount"},
      {"\"c:\\data\\Orders.DAT\".amount", "Orders.amount"},
      {"o.\"x\"", "o.x"},
      {"*", "*"},
      {"t.*", "t.*"},
      {"?", "?"},
      {"((a))", "a"},
      {"t.5", "t | rest:.5"},  // .5 is a number
      {"\x83\x66\x81\x5B\x83\x5E = 1", "(\x83\x66\x81\x5B\x83\x5E = 1)"},
  };
  for (const ShapeCase& c : cases) EXPECT_EQ(Parse(c.text), c.tree) << c.text;
}

// The size is what ValueSize reports in bytes, and 0 where the parser alone fixes none.
struct TypeCase {
  const char* text;
  uint8_t type;
  int32_t size;
};

TEST(ExpressionParserTest, TypesFixedByTheParser) {
  // String sizes count one byte beyond the characters: 'abc' is 4, the empty string 1, and a GUID
  // 38 + 1 = 39. Operator and built-in function nodes report 0 even when their type is known.
  // Arithmetic here has the type of its left operand: 1 + 2.5 is dtInteger, 1.5 * a is dtFloat,
  // and a - 1 stays dtUnknown because the column has no type yet. ABS and IF stay unknown too.
  const TypeCase cases[] = {
      {"1", dtInteger, 4},        {"2147483648", dtLargeInt, 8}, {"1.5", dtFloat, 8},
      {"'abc'", dtString, 4},     {"''", dtString, 1},           {"#65", dtString, 2},
      {"TRUE", dtBoolean, 2},     {"NULL", dtUnknown, 0},        {"CURRENT_DATE", dtDate, 4},
      {"CURRENT_TIME", dtTime, 4}, {"CURRENT_TIMESTAMP", dtTimeStamp, 8},
      {"CURRENT_GUID", dtString, 39}, {"CURRENT_GUID()", dtString, 39},
      {"a = 1", dtBoolean, 0},    {"a AND b", dtBoolean, 0},     {"NOT a", dtBoolean, 0},
      {"x LIKE 'a'", dtBoolean, 0}, {"1 + 2.5", dtInteger, 0},   {"1.5 * a", dtFloat, 0},
      {"-1.5", dtFloat, 0},       {"a - 1", dtUnknown, 0},       {"LENGTH(a)", dtInteger, 0},
      {"UPPER(a)", dtString, 0},  {"CEILING(a)", dtLargeInt, 0}, {"TEXTOCCURS('w' IN m)", dtWord, 0},
      {"TEXTSEARCH('w' IN m)", dtBoolean, 0}, {"ACOS(a)", dtFloat, 0}, {"SIGN(a)", dtInteger, 0},
      {"ABS(a)", dtUnknown, 0},   {"EXTRACT(DAY FROM d)", dtInteger, 0}, {"PI", dtFloat, 0},
      {"LASTAUTOINC('t')", dtInteger, 0}, {"IF(a THEN 1 ELSE 2)", dtUnknown, 0},
  };
  for (const TypeCase& c : cases) {
    TExpressionParser p(nullptr);
    Begin(p, c.text);
    TExpTreePtr tree(p.ParseExpression(kAllFlags));
    EXPECT_EQ(tree->DataType, c.type) << c.text;
    EXPECT_EQ(tree->ValueSize(), c.size) << c.text;
  }
}

TEST(ExpressionParserTest, ConstantsKeepTheirSourceText) {
  TExpressionParser p(nullptr);
  Begin(p, "CURRENT_GUID");
  TExpTreePtr guid(p.ParseExpression(kAllFlags));
  // The braced form has 32 hexadecimal digits, 4 hyphens and 2 braces, which makes 38. The value
  // differs from run to run, so only its length and first character are checked.
  EXPECT_EQ(guid->StringValue().size(), 38u);
  EXPECT_EQ(guid->StringValue().front(), '{');
  EXPECT_EQ(guid->Text, "CURRENT_GUID");

  // The parser is used again while the first tree is still held; each tree has its own pointer.
  Begin(p, "\"c:/data/Orders.dat\".amount");
  TExpTreePtr column(p.ParseExpression(kAllFlags));
  EXPECT_EQ(column->Kind, nkColumn);
  // Text keeps the full path as written, while CorrelationName holds the shortened name. Code that
  // matches columns to tables needs the latter.
  EXPECT_EQ(column->Text, "c:/data/Orders.dat.amount");
  EXPECT_EQ(column->ColumnName, "amount");
  EXPECT_EQ(column->CorrelationName, "Orders");

  Begin(p, "'x''y'");
  TExpTreePtr text(p.ParseExpression(kAllFlags));
  // The scanner has already folded the doubled quote, so Text holds the folded form without the
  // outer quotes.
  EXPECT_EQ(text->Text, "x'y");
  EXPECT_EQ(text->StringValue(), "x'y");
}

TEST(ExpressionParserTest, Functions) {
  // The number after # identifies the function, and aliases share it: UPPER and UCASE are both 31.
  // Keyword and comma forms yield the same tree, so SUBSTRING(a FROM 2 FOR 3) matches a comma
  // list. TRIM and EXTRACT turn their keyword into the code and not into an argument: LEADING is
  // 42, YEAR is 51. LTRIM, RTRIM and ALLTRIM reuse the TRIM codes and add ' ' as argument 0, so
  // the name is argument 1 in both spellings.
  const ShapeCase cases[] = {
      {"SUM(x)", "SUM#21(x)"},
      {"RUNSUM(x)", "RUNSUM#22(x)"},
      {"COUNT(*)", "COUNT#23(*)"},
      {"MIN(x)", "MIN#24(x)"},
      {"MAX(x)", "MAX#25(x)"},
      {"AVG(x + 1)", "AVG#26((x + 1))"},
      {"STDDEV(x)", "STDDEV#27(x)"},
      {"UPPER(a)", "UPPER#31(a)"},
      {"ucase(a)", "ucase#31(a)"},
      {"LOWER(a)", "LOWER#32(a)"},
      {"LCASE(a)", "LCASE#32(a)"},
      {"SUBSTRING(a FROM 2 FOR 3)", "SUBSTRING#38(a, 2, 3)"},
      {"SUBSTRING(a, 2)", "SUBSTRING#38(a, 2)"},
      {"REPLACE('a' WITH 'b' IN s)", "REPLACE#39('a', 'b', s)"},
      {"REPLACE('a', 'b', s)", "REPLACE#39('a', 'b', s)"},
      {"POS('b' IN s)", "POS#40('b', s)"},
      {"POSITION('b', s)", "POSITION#40('b', s)"},
      {"OCCURS('b' IN s)", "OCCURS#41('b', s)"},
      {"TRIM(LEADING 'x' FROM name)", "TRIM#42('x', name)"},
      {"TRIM(TRAILING 'x', name)", "TRIM#43('x', name)"},
      {"TRIM(BOTH ' ' FROM name)", "TRIM#44(' ', name)"},
      {"LTRIM(name)", "LTRIM#42(' ', name)"},
      {"RTRIM(name)", "RTRIM#43(' ', name)"},
      {"ALLTRIM(name)", "ALLTRIM#44(' ', name)"},
      {"LENGTH(a)", "LENGTH#45(a)"},
      {"LEFT(name FOR 3)", "LEFT#46(name, 3)"},
      {"RIGHT(name, 3)", "RIGHT#47(name, 3)"},
      {"REPEAT('ab' FOR n + 1)", "REPEAT#48('ab', (n + 1))"},
      {"CONCAT(a WITH b)", "CONCAT#49(a, b)"},
      {"CONCAT(a, b)", "CONCAT#49(a, b)"},
      {"CAST(x AS VARCHAR(20))", "CAST#50(x, 20)"},
      {"CAST(x, DECIMAL(10, 2))", "CAST#50(x, 10, 2)"},
      {"CAST(x AS DATE)", "CAST#50(x)"},
      {"EXTRACT(YEAR FROM d)", "EXTRACT#51(d)"},
      {"EXTRACT(MONTH FROM d)", "EXTRACT#52(d)"},
      {"EXTRACT(WEEK FROM d)", "EXTRACT#53(d)"},
      {"EXTRACT(DAY FROM d)", "EXTRACT#54(d)"},
      {"EXTRACT(DAYOFWEEK, d)", "EXTRACT#55(d)"},
      {"EXTRACT(DAYOFYEAR FROM d)", "EXTRACT#56(d)"},
      {"EXTRACT(HOUR FROM d)", "EXTRACT#57(d)"},
      {"EXTRACT(MINUTE FROM d)", "EXTRACT#58(d)"},
      {"EXTRACT(SECOND FROM d)", "EXTRACT#59(d)"},
      {"EXTRACT(msecond FROM d)", "EXTRACT#60(d)"},
      {"YEARSFROMMSECS(x)", "YEARSFROMMSECS#61(x)"},
      {"DAYSFROMMSECS(x)", "DAYSFROMMSECS#62(x)"},
      {"HOURSFROMMSECS(x)", "HOURSFROMMSECS#63(x)"},
      {"MINSFROMMSECS(x)", "MINSFROMMSECS#64(x)"},
      {"SECSFROMMSECS(x)", "SECSFROMMSECS#65(x)"},
      {"MSECSFROMMSECS(x)", "MSECSFROMMSECS#66(x)"},
      {"IF(a > 1 THEN 'x' ELSE 'y')", "IF#67((a > 1), 'x', 'y')"},
      {"IF(a LIKE 'x%', 1, 2)", "IF#67(LIKE#28(a, 'x%'), 1, 2)"},
      {"COALESCE(a, b, 3)", "COALESCE#68(a, b, 3)"},
      {"COALESCE(a)", "COALESCE#68(a)"},
      {"IFNULL(a THEN 1 ELSE 2)", "IFNULL#69(a, 1, 2)"},
      {"ABS(x)", "ABS#70(x)"},
      {"ROUND(x)", "ROUND#71(x)"},
      {"ROUND(x TO 2)", "ROUND#71(x, 2)"},
      {"MOD(a, b)", "MOD#72(a, b)"},
      {"ACOS(x)", "ACOS#73(x)"},
      {"ASIN(x)", "ASIN#74(x)"},
      {"ATAN(x)", "ATAN#75(x)"},
      {"ATAN2(y, x)", "ATAN2#76(y, x)"},
      {"CEILING(x)", "CEILING#77(x)"},
      {"CEIL(x)", "CEIL#77(x)"},
      {"COS(x)", "COS#78(x)"},
      {"COT(x)", "COT#79(x)"},
      {"DEGREES(x)", "DEGREES#80(x)"},
      {"EXP(x)", "EXP#81(x)"},
      {"FLOOR(x)", "FLOOR#82(x)"},
      {"LOG(x)", "LOG#83(x)"},
      {"LOG10(x)", "LOG10#84(x)"},
      {"PI()", "PI#85()"},
      {"POWER(2 TO 3)", "POWER#86(2, 3)"},
      {"POWER(2, 3)", "POWER#86(2, 3)"},
      {"RADIANS(x)", "RADIANS#87(x)"},
      {"RAND()", "RAND#88()"},
      {"RAND(RANGE 10)", "RAND#88(10)"},
      {"RAND(5)", "RAND#88(5)"},
      {"SIGN(x)", "SIGN#89(x)"},
      {"SIN(x)", "SIN#90(x)"},
      {"SQRT(x)", "SQRT#91(x)"},
      {"TAN(x)", "TAN#92(x)"},
      {"TRUNCATE(x)", "TRUNCATE#93(x)"},
      {"TRUNC(2.79, 1)", "TRUNC#93(2.79f, 1)"},
      {"TEXTSEARCH('w' IN memo)", "TEXTSEARCH#94('w', memo)"},
      {"TEXTOCCURS('w', memo)", "TEXTOCCURS#95('w', memo)"},
      {"LASTAUTOINC('t')", "LASTAUTOINC#96('t')"},
      {"IDENT_CURRENT('t')", "IDENT_CURRENT#97('t')"},
      {"UPPER(UPPER(a))", "UPPER#31(UPPER#31(a))"},
      {"LEFT(a, 2) + RIGHT(a, 2) = 'abcd'", "((LEFT#46(a, 2) + RIGHT#47(a, 2)) = 'abcd')"},
  };
  for (const ShapeCase& c : cases) EXPECT_EQ(Parse(c.text), c.tree) << c.text;
}

TEST(ExpressionParserTest, CastReadsItsDataType) {
  TExpressionParser p(nullptr);
  Begin(p, "CAST(x AS CHAR(5))");
  TExpTreePtr tree(p.ParseExpression(kAllFlags));
  EXPECT_EQ(tree->DataType, dtString);
  EXPECT_EQ(tree->SubType, stFixedChar);
  // Argument 0 is x and argument 1 is the length 5. The CHAR type itself sets DataType and SubType
  // on the cast node and adds no argument.
  ASSERT_EQ(tree->Arguments.size(), 2u);
  EXPECT_EQ(tree->Arguments[1]->Int32Value(), 5);
}

// Length and scale sit at positions 1 and 2, as in a CAST node whose value takes position 0.
struct DataTypeCase {
  const char* text;
  uint8_t type;
  uint8_t subType;
  int32_t length;  // argument 1, -1 when absent
  int32_t scale;   // argument 2, -1 when absent
};

TEST(ExpressionParserTest, DataTypes) {
  // Several names map to one type and differ only in the subtype: int IDENTITY and AUTOINC are
  // both dtInteger with stAutoInc, and MEMO is dtBlob with stMemo. Some arguments are optional, so
  // DECIMAL appears with none, one and two.
  const DataTypeCase cases[] = {
      {"SMALLINT", dtSmallInt, 0, -1, -1},      {"WORD", dtWord, 0, -1, -1},
      {"INTEGER", dtInteger, 0, -1, -1},        {"int IDENTITY", dtInteger, stAutoInc, -1, -1},
      {"LARGEINT", dtLargeInt, 0, -1, -1},      {"AUTOINC", dtInteger, stAutoInc, -1, -1},
      {"DECIMAL", dtBCD, 0, -1, -1},            {"DECIMAL(10)", dtBCD, 0, 10, -1},
      {"NUMERIC(10, 2)", dtBCD, 0, 10, 2},      {"FLOAT", dtFloat, 0, -1, -1},
      {"FLOAT(8, 2)", dtFloat, 0, 8, 2},        {"MONEY", dtFloat, stMoney, -1, -1},
      {"CHARACTER(5)", dtString, stFixedChar, 5, -1}, {"CHAR(5)", dtString, stFixedChar, 5, -1},
      {"VARCHAR(20)", dtString, 0, 20, -1},     {"WIDECHAR(4)", dtString, stWideString, 4, -1},
      {"GUID", dtString, stGuid, -1, -1},       {"BYTES(4)", dtBytes, 0, 4, -1},
      {"VARBYTES(4)", dtBytes, 0, 4, -1},       {"BINARY(2)", dtBytes, 0, 2, -1},
      {"VARBINARY(2)", dtBytes, 0, 2, -1},      {"DATE", dtDate, 0, -1, -1},
      {"TIME", dtTime, 0, -1, -1},              {"TIMESTAMP", dtTimeStamp, 0, -1, -1},
      {"BOOLEAN", dtBoolean, 0, -1, -1},        {"BOOL", dtBoolean, 0, -1, -1},
      {"BIT", dtBoolean, 0, -1, -1},            {"BLOB", dtBlob, 0, -1, -1},
      {"LONGVARBINARY", dtBlob, 0, -1, -1},     {"LONGVARCHAR", dtBlob, stMemo, -1, -1},
      {"MEMO", dtBlob, stMemo, -1, -1},         {"GRAPHIC", dtBlob, stGraphic, -1, -1},
  };
  for (const DataTypeCase& c : cases) {
    TExpressionParser p(nullptr);
    Begin(p, c.text);
    TExpTreePtr node(NewExpToken());
    // ParseDataType fills a node that the caller supplies and owns. It reads the closing
    // parenthesis too, so the next check expects the end of the text.
    ASSERT_TRUE(p.ParseDataType(node.get(), kAllFlags, false)) << c.text;
    EXPECT_TRUE(p.TokenIs(ttEnd)) << c.text;
    EXPECT_EQ(node->DataType, c.type) << c.text;
    EXPECT_EQ(node->SubType, c.subType) << c.text;
    // GetArgument gives null for an absent position, which the checks below turn into -1 to match
    // the table.
    const TExpToken* length = node->GetArgument(1);
    const TExpToken* scale = node->GetArgument(2);
    EXPECT_EQ(length ? length->Int32Value() : -1, c.length) << c.text;
    EXPECT_EQ(scale ? scale->Int32Value() : -1, c.scale) << c.text;
    // Position 0 stays empty because no value was parsed here; length and scale must not slide
    // down into it.
    EXPECT_EQ(node->GetArgument(0), nullptr) << c.text;
  }

  TExpressionParser p(nullptr);
  Begin(p, "PRIMARY KEY");
  TExpTreePtr node(NewExpToken());
  // With true as the last argument, a word that names no type returns false and stays the current
  // token, so the caller can go on to read PRIMARY KEY itself.
  EXPECT_FALSE(p.ParseDataType(node.get(), kAllFlags, true));
  EXPECT_TRUE(p.TokenIsSymbol("PRIMARY"));  // nothing read
}

// Flags belong to each row, because the same text can fail for different reasons depending on what
// is permitted.
struct MessageCase {
  const char* text;
  const char* message;
  uint32_t flags;
};

TEST(ExpressionParserTest, SyntaxErrorMessages) {
  constexpr uint32_t all = kAllFlags;
  // Function and type names appear in upper case in messages, so ucase is reported as UCASE, while
  // the offending token keeps its spelling and the end of the text shows as ''. The two blanks
  // before "in filter expression" in some rows are part of the expected text. A sub-select is
  // first checked against its flag and then for a statement, hence two messages for one text. The
  // twenty-digit # constant must fail the range check and not wrap around into 0 to 255. Only one
  // sign is taken before an operand, so - -1 fails at the second.
  const MessageCase cases[] = {
      {"x LIKE 'a%'", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter expression", 0},
      {"x NOT IN (1)", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter expression", 0},
      {"x IS NULL", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter expression", 0},
      {"x BETWEEN 1 AND 2", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter expression", 0},
      {"x NOT y", "Unknown or unexpected symbol 'y' in filter expression", 0},
      {"x NOT y", "Unknown or unexpected symbol 'y' in filter expression", all},
      {"x BETWEEN 1 OR 2", "Expected AND operator in BETWEEN operator, instead found 'OR' in filter expression", all},
      {"x NOT BETWEEN 1, 2", "Expected AND operator in NOT BETWEEN operator, instead found ',' in filter expression", all},
      {"x IN 1", "Expected left parentheses for IN operator, instead found '1' in filter expression", all},
      {"x NOT IN 1", "Expected left parentheses for NOT IN operator, instead found '1' in filter expression", all},
      {"x IN (1, 2", "Expected right parentheses after IN operator, instead found '' in filter expression", all},
      {"x NOT IN (1 2)", "Expected right parentheses after NOT IN operator, instead found '2' in filter expression", all},
      {"x IN ()", "You must provide at least one value as an operand of the IN operator  in filter expression", all},
      {"x NOT IN ()", "You must provide at least one value as an operand of the NOT IN operator  in filter expression", all},
      {"x IN (SELECT a FROM t)", "Sub-select queries are not allowed in filter expression", all & ~pfSubSelects},
      {"x IN (SELECT a FROM t)", "Sub-select queries are not available without an SQL statement in filter expression", all},
      {"x IS 5", "Unknown or unexpected symbol '5' found in filter expression", all},
      {"x IS NOT 5", "Unknown or unexpected symbol '5' found in filter expression", all},
      {"a | b", "Second concatenation symbol '|' expected after first concatentation symbol, instead found 'b' in filter expression", all},
      {"?", "Parameters are not allowed in filter expression", all & ~pfParameters},
      {"*", "* (all columns) symbol is not allowed in filter expression", all & ~pfAllColumns},
      {"t.*", "* (all columns) symbol is not allowed in filter expression", all & ~pfAllColumns},
      {"SUM(x)", "Aggregate functions are not allowed in filter expression", all & ~pfAggregates},
      {"(a", "Right parentheses expected, instead found '' in filter expression", all},
      {"(a b)", "Right parentheses expected, instead found 'b' in filter expression", all},
      {"1.5.5", "Constant '1.5.5' is not a valid number  in filter expression", all},
      {"1e", "Constant '1e' is not a valid number  in filter expression", all},
      {"1e999", "Constant '1e999' is not a valid number  in filter expression", all},
      {"#256", "Character constants (#) must be within the range of 0 to 255 in filter expression", all},
      {"#99999999999999999999", "Character constants (#) must be within the range of 0 to 255 in filter expression", all},
      {"#", "Character constants (#) must be within the range of 0 to 255 in filter expression", all},
      {"t.", "Symbol or string expression expected after table correlation name separator '.', instead found '' in filter expression", all},
      {"t.(", "Symbol or string expression expected after table correlation name separator '.', instead found '(' in filter expression", all},
      {"FOO(1)", "Unknown or unexpected function 'FOO' found in filter expression", all},
      {"UPPER(a", "Right parentheses expected after UPPER function, instead found '' in filter expression", all},
      {"ucase(a b)", "Right parentheses expected after UCASE function, instead found 'b' in filter expression", all},
      {"PI(1)", "Right parentheses expected after PI function, instead found '1' in filter expression", all},
      {"LEFT(a 3)", "FOR keyword or comma separator expected after first LEFT function argument, instead found '3' in filter expression", all},
      {"RIGHT(a 3)", "FOR keyword or comma separator expected after first RIGHT function argument, instead found '3' in filter expression", all},
      {"REPEAT(a 3)", "FOR keyword or comma separator expected after first REPEAT function argument, instead found '3' in filter expression", all},
      {"CONCAT(a b)", "WITH keyword or comma separator expected after first CONCAT function argument, instead found 'b' in filter expression", all},
      {"SUBSTRING(a 1)", "FROM keyword or comma separator expected after first SUBSTRING function argument, instead found '1' in filter expression", all},
      {"REPLACE(a b)", "WITH keyword or comma separator expected after first REPLACE function argument, instead found 'b' in filter expression", all},
      {"REPLACE(a, b c)", "IN keyword or comma separator expected after second REPLACE function argument, instead found 'c' in filter expression", all},
      {"POS(a b)", "IN keyword or comma separator expected after first POS or POSITION function argument, instead found 'b' in filter expression", all},
      {"POSITION(a b)", "IN keyword or comma separator expected after first POS or POSITION function argument, instead found 'b' in filter expression", all},
      {"OCCURS(a b)", "IN keyword or comma separator expected after first OCCURS function argument, instead found 'b' in filter expression", all},
      {"CAST(a b)", "AS keyword or comma separator expected after first CAST function argument, instead found 'b' in filter expression", all},
      {"CAST(a AS FOO)", "SQL data type keyword expected, instead found 'FOO' in filter expression", all},
      {"CAST(a AS VARCHAR)", "Left parentheses expected after VARCHAR data type, instead found ')' in filter expression", all},
      {"CAST(a AS char(5 x))", "Right parentheses expected after CHAR data type arguments, instead found 'x' in filter expression", all},
      {"CAST(a AS DECIMAL(10 2))", "Comma expected after first DECIMAL argument, instead found '2' in filter expression", all},
      {"CAST(a AS NUMERIC(10, 2", "Right parentheses expected after NUMERIC data type arguments, instead found '' in filter expression", all},
      {"CAST(a AS FLOAT(10 2))", "Comma expected after first FLOAT argument, instead found '2' in filter expression", all},
      {"CAST(a AS FLOAT(10, 2 3))", "Right parentheses expected after FLOAT data type arguments, instead found '3' in filter expression", all},
      {"CAST(a AS DATE", "Right parentheses expected after CAST function, instead found '' in filter expression", all},
      {"TRIM(a FROM b)", "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found 'a' in filter expression", all},
      {"TRIM(BOTH 'a' b)", "FROM keyword or comma separator expected after second TRIM function argument, instead found 'b' in filter expression", all},
      {"EXTRACT(CENTURY FROM d)", "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND keyword expected after EXTRACT keyword, instead found 'CENTURY' in filter expression", all},
      {"EXTRACT(YEAR d)", "FROM keyword or comma separator expected after second EXTRACT function argument, instead found 'd' in filter expression", all},
      {"MOD(a b)", "Comma separator expected after first MOD function argument, instead found 'b' in filter expression", all},
      {"MOD(a TO b)", "Comma separator expected after first MOD function argument, instead found 'TO' in filter expression", all},
      {"ATAN2(a b)", "Comma separator expected after first ATAN2 function argument, instead found 'b' in filter expression", all},
      {"POWER(a b)", "TO keyword or comma separator expected after first POWER function argument, instead found 'b' in filter expression", all},
      {"IF(a b)", "THEN keyword or comma separator expected after first IF function argument, instead found 'b' in filter expression", all},
      {"IF(a THEN b c)", "ELSE keyword or comma separator expected after second IF function argument, instead found 'c' in filter expression", all},
      {"IFNULL(a b)", "THEN keyword or comma separator expected after first IFNULL function argument, instead found 'b' in filter expression", all},
      {"IFNULL(a, b c)", "ELSE keyword or comma separator expected after second IFNULL function argument, instead found 'c' in filter expression", all},
      {"COALESCE()", "You must provide at least one value as an argument of the COALESCE operator  in filter expression", all},
      {"TEXTSEARCH(a b)", "IN keyword or comma separator expected after first TEXTSEARCH function argument, instead found 'b' in filter expression", all},
      {"TEXTOCCURS(a b)", "IN keyword or comma separator expected after first TEXTOCCURS function argument, instead found 'b' in filter expression", all},
      {"CURRENT_GUID(1)", "Right parentheses expected after CURRENT_GUID function, instead found '1' in filter expression", all},
      {"- -1", "Unknown or unexpected symbol '-' found in filter expression", all},
      {"a = ", "Unknown or unexpected symbol '' found in filter expression", all},
      {",", "Unknown or unexpected symbol ',' found in filter expression", all},
      {"a = 'x", "Missing single quote after '' in filter expression", all},
  };
  // The texts are compared in full, so a change of wording, spacing or order of checks in the
  // parser shows up here.
  for (const MessageCase& c : cases) EXPECT_EQ(ParseError(c.text, c.flags), c.message) << c.text;
}

TEST(ExpressionParserTest, LongMessagesAreCutToAWholeCharacter) {
  const std::string prefix =
      "AS keyword or comma separator expected after first CAST function argument, instead found '";
  // The name is far longer than a message can hold, so the cut falls inside it.
  std::string name(300, 'x');
  // The prefix has 90 bytes, so the character goes to offset 254 - 90 = 164 of the name and its
  // lead byte lands on offset 254 of the message. A cut after 255 bytes would keep the lead byte
  // and lose the trail byte.
  name.replace(254 - prefix.size(), 2, "\x83\x41");  // a character on bytes 254 and 255
  const std::string message = ParseError("CAST(a " + name + ")");
  // The lead byte goes as well, leaving 90 + 164 = 254 bytes. The closing quote and the "in filter
  // expression" ending are lost in the cut.
  EXPECT_EQ(message, prefix + std::string(254 - prefix.size(), 'x'));
}

TEST(ExpressionParserTest, NestingIsBounded) {
  const auto nested = [](size_t n) { return std::string(n, '(') + "1" + std::string(n, ')'); };
  // The outermost expression counts as a level, so 255 parentheses use up all 256.
  EXPECT_EQ(Parse(nested(255)), "1");
  // The 256th parenthesis opens one level too many, and the message names the token after it: '1'
  // here, and the next '(' in the long run below. The early stop keeps the recursion from growing
  // with the length of the text.
  EXPECT_EQ(ParseError(nested(256)),
            "Parentheses, functions or sub-selects nested more than 256 levels deep, instead found '1' in filter expression");
  EXPECT_EQ(ParseError(std::string(100000, '(')),
            "Parentheses, functions or sub-selects nested more than 256 levels deep, instead found '(' in filter expression");

  std::string calls;
  // Function calls count toward the same limit as parentheses, so 300 nested calls must fail too.
  for (int i = 0; i < 300; ++i) calls += "UPPER(";
  calls += "a" + std::string(300, ')');
  EXPECT_NE(ParseError(calls).find("nested more than 256 levels"), std::string::npos);
}

TEST(ExpressionParserTest, TreeHeightIsBounded) {
  // Builds a+a+...+a without parentheses. Each '+' groups to the left and adds one level, so three
  // terms give ((a + a) + a) with height 3. The nesting limit never sees this growth, which is why
  // the height has a limit of its own.
  const auto chain = [](size_t terms) {
    std::string s = "a";
    for (size_t i = 1; i < terms; ++i) s += "+a";
    return s;
  };
  TExpressionParser p(nullptr);
  Begin(p, chain(1024));
  TExpTreePtr tree(p.ParseExpression(kAllFlags));
  // Exactly 1024 terms are still accepted; the next check shows that one more is refused.
  EXPECT_EQ(ExpTreeHeight(tree.get()), 1024u);
  EXPECT_EQ(ParseError(chain(1025)), "Expression holds more than 1024 levels of operators and functions in filter expression");
  std::string ors = "a = 1";
  // Chains of OR grow the same way: the first comparison has height 2 and each OR adds one, so
  // 5000 of them would reach 5002.
  for (int i = 0; i < 5000; ++i) ors += " OR a = 1";
  EXPECT_EQ(ParseError(ors), "Expression holds more than 1024 levels of operators and functions in filter expression");
}

// ---- Sub-selects and parameters through the SQL engine's services -------------------------

class FakeQueryServices : public TQueryServices {
 public:
  // Records who asked and for which statement, then returns an address that serves only as an
  // identity to compare. The push comes first, so the first call returns slot 1, and slots repeat
  // after eight calls.
  TDataQuery* CreateSubQuery(TObject* owner, TDataQuery* statement) override {
    Owners.push_back(owner);
    Statements.push_back(statement);
    return reinterpret_cast<TDataQuery*>(&Queries[Statements.size() % 8]);
  }
  // Reads SELECT and one expression, which may hold a sub-select in its turn.
  void ParseStatement(TDataQuery* query, TDataQuery* parent, TExpressionParser& parser) override {
    // The parser must switch Statement to the new sub-query before it calls in here, so that
    // anything nested attaches to the inner query.
    EXPECT_EQ(parser.Statement, query);
    Parents.push_back(parent);
    EXPECT_TRUE(parser.TokenIsSymbol("SELECT"));
    parser.NextToken();
    // This goes back into the same parser, which is how sub-selects nest. The column tree is
    // dropped when the function returns.
    TExpTreePtr column(parser.ParseExpression(kAllFlags));
    // FROM is optional so that texts such as SELECT 1 work too. The two steps skip FROM and the
    // table name and leave the closing parenthesis for the parser, which checks it itself.
    if (parser.TokenIsSymbol("FROM")) {
      parser.NextToken();
      parser.NextToken();
    }
  }
  // The node stays part of the expression tree, so the recorded pointer is valid only as long as
  // that tree.
  void AddParameter(TObject* owner, TExpToken* node) override {
    Owners.push_back(owner);
    Parameters.push_back(node);
  }

  // Both CreateSubQuery and AddParameter append here. An index lines up with Statements or
  // Parameters only in a test that uses just one of the two kinds.
  std::vector<TObject*> Owners;
  std::vector<TDataQuery*> Statements;
  std::vector<TDataQuery*> Parents;
  std::vector<TExpToken*> Parameters;
  int Queries[8] = {};
};

class ExpressionParserServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterQueryServices(&services_); }
  // The registration is shared by the whole program while services_ dies with the fixture, so it
  // has to be taken back before the next test.
  void TearDown() override { RegisterQueryServices(nullptr); }
  FakeQueryServices services_;
};

TEST_F(ExpressionParserServicesTest, SubSelectsAttachToTheStatement) {
  TObject owner;
  // Only the address of this variable matters; it gives the statement an identity that can be
  // compared.
  int statementStorage = 0;
  auto* statement = reinterpret_cast<TDataQuery*>(&statementStorage);
  TExpressionParser p(&owner);
  Begin(p, "x NOT IN (SELECT a FROM t) AND y IN (SELECT b FROM u)");
  // Statement has to be set before ParseExpression, since a sub-select without one is an error.
  p.Statement = statement;
  TExpTreePtr tree(p.ParseExpression(kAllFlags));
  // A sub-select as operand changes the code: IN goes from 29 to 30 and NOT IN from 36 to 37.
  EXPECT_EQ(TreeText(tree.get()), "(NOT IN#37(x, SUBSELECT) AND IN#30(y, SUBSELECT))");
  EXPECT_EQ(p.Statement, statement);  // restored
  ASSERT_EQ(services_.Statements.size(), 2u);
  EXPECT_EQ(services_.Statements[0], statement);
  EXPECT_EQ(services_.Owners[0], &owner);
  // Statement already points to the sub-query while its text is parsed, so the outer statement
  // reaches ParseStatement as the separate parent argument.
  EXPECT_EQ(services_.Parents[0], statement);
  // The top node is the AND, its left side is the NOT IN call, and argument 0 there is x, so the
  // sub-select is argument 1.
  const TExpToken* subSelect = tree->Left->Arguments[1];
  EXPECT_EQ(subSelect->Kind, nkSubSelect);
  EXPECT_EQ(subSelect->Text, "SELECT");
  EXPECT_NE(subSelect->SubQuery, nullptr);
}

TEST_F(ExpressionParserServicesTest, SubSelectErrors) {
  int statementStorage = 0;
  const auto errorOf = [&](const std::string& text) {
    // The parser lives outside the lambda so that its Statement can still be looked at after the
    // error has left ParseExpression.
    TExpressionParser p(nullptr);
    const EVARURUEngineError e = CatchEngineError([&] {
      Begin(p, text);
      p.Statement = reinterpret_cast<TDataQuery*>(&statementStorage);
      TExpTreePtr tree(p.ParseExpression(kAllFlags));
    });
    EXPECT_EQ(p.Statement, reinterpret_cast<TDataQuery*>(&statementStorage));  // restored on errors too
    return e.Context[6];
  };
  // The statement parser stops after the table name, and the missing parenthesis is noticed back
  // in the IN operator. In the third text the inner parenthesis around a fails first, before FROM
  // is read.
  EXPECT_EQ(errorOf("x IN (SELECT a FROM t"), "Expected right parentheses for IN operator, instead found '' in filter expression");
  EXPECT_EQ(errorOf("x NOT IN (SELECT a FROM t b"), "Expected right parentheses for NOT IN operator, instead found 'b' in filter expression");
  EXPECT_EQ(errorOf("x IN (SELECT (a FROM t)"), "Right parentheses expected, instead found 'FROM' in filter expression");

  // Sub-selects nest through the statement parser, and that nesting is bounded too.
  std::string deep;
  // With 400 openings the limit of 256 is passed long before the closing parentheses. Each level
  // leaves the parser through ParseStatement and comes back in, so the depth has to be counted
  // across those calls.
  for (int i = 0; i < 400; ++i) deep += "x IN (SELECT ";
  deep += "1" + std::string(400, ')');
  EXPECT_NE(errorOf(deep).find("nested more than 256 levels"), std::string::npos);
}

TEST_F(ExpressionParserServicesTest, ParametersGoToTheOwner) {
  TObject owner;
  TExpressionParser p(&owner);
  Begin(p, "a = ? AND b = ?");
  TExpTreePtr tree(p.ParseExpression(kAllFlags));
  ASSERT_EQ(services_.Parameters.size(), 2u);
  // Parameters arrive in reading order, and the recorded pointer is the very node in the tree, not
  // a copy. A value set on it later is therefore seen by the expression.
  EXPECT_EQ(services_.Parameters[0], tree->Left->Right);
  EXPECT_EQ(services_.Parameters[1], tree->Right->Right);
  EXPECT_EQ(services_.Owners[0], &owner);
  EXPECT_EQ(tree->Left->Right->Kind, nkConstant);
  EXPECT_EQ(tree->Left->Right->Text, "?");
}

// ---- Custom functions ---------------------------------------------------------------------

class FakeCatalog : public TCustomFunctionCatalog {
 public:
  // Accepts both spellings used by the test below. A false result leaves the definition untouched
  // and means that the function has no definition here.
  bool FindCustomFunctionDefinition(std::string_view name, TCustomFunctionDefinition& definition) override {
    if (name != "MyFunc" && name != "myfunc") return false;
    definition.Arguments = {{dtInteger, 0}, {dtString, 0}};
    definition.ResultType = dtInteger;
    return true;
  }
};

// The list of custom function names belongs to the shared engine object, so the old list is saved
// first and put back afterwards; otherwise later tests would accept MyFunc and Loose.
class ExpressionParserCustomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = DataEngine()->CustomFunctionNames;
    DataEngine()->CustomFunctionNames = {"MyFunc", "Loose"};
  }
  void TearDown() override {
    DataEngine()->CustomFunctionNames = saved_;
    // The catalog is a local variable of a test body, so its registration must not carry over into
    // the next test.
    RegisterCustomFunctionCatalog(nullptr);
  }
  std::vector<std::string> saved_;
};

TEST_F(ExpressionParserCustomTest, DefinedFunctionsTakeTheirArgumentCount) {
  FakeCatalog catalog;
  RegisterCustomFunctionCatalog(&catalog);
  TExpressionParser p(nullptr);
  Begin(p, "myfunc(1, 'a')");
  TExpTreePtr tree(p.ParseExpression(kAllFlags));
  // The name is found regardless of case and keeps its spelling from the text. MyFunc and Loose
  // both show code 98, so the name, not the code, tells custom functions apart.
  EXPECT_EQ(TreeText(tree.get()), "myfunc#98(1, 'a')");
  EXPECT_EQ(tree->DataType, dtInteger);
  // The size follows from the integer result type in the definition, whereas built-in function
  // nodes report 0.
  EXPECT_EQ(tree->ValueSize(), 4);
  // The definition has two arguments, so a comma is required after the first and a closing
  // parenthesis after the second; a third argument therefore fails at its comma.
  EXPECT_EQ(ParseError("MyFunc(1 'a')"), "Comma separator expected after MYFUNC function argument, instead found 'a' in filter expression");
  EXPECT_EQ(ParseError("MyFunc(1, 'a', 3)"), "Right parentheses expected after MYFUNC function, instead found ',' in filter expression");
  // Other is not in CustomFunctionNames, so it fails as an unknown function.
  EXPECT_EQ(ParseError("Other(1)"), "Unknown or unexpected function 'Other' found in filter expression");
}

TEST_F(ExpressionParserCustomTest, UndefinedFunctionsTakeAnyArguments) {
  // No catalog is registered here, so Loose is known by name alone and takes any number of
  // arguments, even none.
  EXPECT_EQ(Parse("LOOSE()"), "LOOSE#98()");
  EXPECT_EQ(Parse("Loose(1, 2, 3)"), "Loose#98(1, 2, 3)");
}

// ---- Arbitrary text -----------------------------------------------------------------------

TEST(ExpressionParserTest, ArbitraryTextRaisesOnlyEngineErrors) {
  // The pieces mix whole words with halves of constructs: lone quotes, brackets and comment marks,
  // and a single lead byte that joins with whatever byte comes next.
  const char* const pieces[] = {"a", "1", "2.5", "'s'", "'", "\"", "[", "]", "(", ")", ",", ".", "*", "?", "+",
                                "-", "/", "|", "=", "<", ">", "#", "#7", "NOT", "AND", "OR", "IN", "LIKE",
                                "BETWEEN", "IS", "NULL", "ESCAPE", "SELECT", "UPPER", "CAST", "AS", "TRIM",
                                "BOTH", "FROM", "FOR", "EXTRACT", "YEAR", "IF", "THEN", "ELSE", "COALESCE",
                                "DECIMAL", "VARCHAR", "--", "/*", "*/", " ", "\x83", "\x83\x5D", "\n", "MOD"};
  // The fixed seed repeats the same random sequence, so a failing round can be reproduced with the
  // same library.
  std::mt19937 random(12345);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(1, 30);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int i = length(random); i > 0; --i) {
      text += pieces[pick(random)];
      // Blanks come in about half the time, so neighbours often fuse into new tokens: 1 followed
      // by 2.5 becomes 12.5.
      if (random() % 2) text += ' ';
    }
    TExpressionParser p(nullptr);
    try {
      // An unclosed quote can raise on the first token already, so Begin belongs inside the try.
      Begin(p, text);
      // A parsed tree and an engine error are both fine, and the result is not examined. Another
      // kind of exception passes the catch below and fails the test.
      TExpTreePtr tree(p.ParseExpression(kAllFlags));
    } catch (const EVARURUEngineError&) {
    }
  }
}

}  // namespace
