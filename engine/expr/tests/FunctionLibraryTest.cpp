/*
 * Runs the expression functions end to end, mostly as pairs of expression text and expected result
 * that go through EvalText both unprepared and prepared. Columns of a fresh TFakeTable are NULL
 * and so supply the NULL arguments; a test sets a column only where it needs a value. Two-byte
 * characters whose second byte looks like an ASCII character check that texts are handled by
 * character. RAND's seed and the engine's custom function settings outlive a single evaluation, so
 * the tests that depend on them set them first.
 */
#include "engine/expr/FunctionLibrary.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <string>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/expr/ExprServices.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/tests/ExprTestSupport.h"
#include "engine/expr/tests/FakeTable.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/DateTime.h"

namespace {

// Code page 932 texts.
const std::string kNihongo = "\x93\xFA\x96\x7B\x8C\xEA";  // 日本語
// The three characters of kNihongo one by one, so that expected results can be put together from
// whole characters.
const std::string kNi = "\x93\xFA", kHon = "\x96\x7B", kGo = "\x8C\xEA";
const std::string kTekisuto = "\x83\x65\x83\x4C\x83\x58\x83\x67";  // テキスト
// A search, case change or trim that went byte by byte would hit the second byte of these
// characters and break them or report a false match.
const std::string kA = "\x83\x41";                                  // ア: its trail byte is 'A'
const std::string kSo = "\x83\x5C";                                 // ソ: its trail byte is '\'
const std::string kWideBlank = "\x81\x40";                          // 全角空白: its trail byte is '@'

struct Case {
  std::string Text;
  std::string Expected;
};

// Evaluates each text twice, so it suits only expressions that give the same value on both runs;
// one with RAND would not.
void Expect(const std::vector<Case>& cases, TFakeTable& table) {
  for (const Case& c : cases) {
    EXPECT_EQ(EvalText(c.Text, table), c.Expected) << c.Text;
    // Preparation folds the constant arguments; the outcome stays the same.
    EXPECT_EQ(EvalText(c.Text, table, true), c.Expected) << c.Text << " (prepared)";
  }
}

// Positions and counts are in characters, except that LENGTH gives bytes: 6 for the three
// characters of kNihongo. A result without characters is NULL, not '', as with REPEAT for 0 or a
// TRIM that removes everything.
TEST(FunctionLibraryTest, TextFunctions) {
  TFakeTable table;  // every column NULL
  // TRIM takes its first text as a set of characters: 'xy' trims the trailing x's of 'xxaxx'
  // although 'xy' does not occur there. Matches do not overlap, so 'aa' occurs twice in 'aaaa'. A
  // NULL operand adds nothing to a concatenation, and searching in NULL or taking its length gives
  // 0. In the last trim case the two backslashes go, but the equal second byte of kSo stays.
  Expect({
             {"SUBSTRING('abcdef' FROM 0 FOR 2)", "'ab'"},
             {"SUBSTRING('abc' FROM 2)", "'bc'"},
             {"SUBSTRING('abc' FROM 4)", "NULL"},
             {"SUBSTRING('abc' FROM 2 FOR -1)", "NULL"},
             {"SUBSTRING('abc' FROM 2 FOR 100)", "'bc'"},
             {"SUBSTRING('" + kNihongo + kTekisuto + "' FROM 2 FOR 3)", "'" + kHon + kGo + "\x83\x65'"},
             {"SUBSTRING(Name FROM 1)", "NULL"},
             {"UPPER('abc')", "'ABC'"},
             {"UPPER('a" + kA + "b')", "'A" + kA + "B'"},
             {"LOWER('ABC" + kA + "')", "'abc" + kA + "'"},
             {"UCASE(Name)", "NULL"},
             {"REPLACE('a' WITH 'xy' IN 'banana')", "'bxynxynxy'"},
             {"REPLACE('a' WITH '' IN 'aaa')", "NULL"},
             {"REPLACE('A' WITH 'x' IN '" + kA + "A')", "'" + kA + "x'"},
             {"REPLACE('" + kHon + "' WITH 'x' IN '" + kNihongo + "')", "'" + kNi + "x" + kGo + "'"},
             {"POS('b' IN 'abc')", "2"},
             {"POS('b' IN NULL)", "0"},
             {"POSITION('x' IN 'abc')", "0"},
             {"POS('" + kGo + "' IN '" + kNihongo + "')", "3"},
             {"POS('A' IN '" + kA + "A')", "2"},
             {"OCCURS('ab' IN 'ababab')", "3"},
             {"OCCURS('aa' IN 'aaaa')", "2"},
             {"OCCURS('A' IN '" + kA + kA + "')", "0"},
             {"OCCURS('" + kHon + "' IN '" + kHon + kNi + kHon + "')", "2"},
             {"OCCURS('a' IN Name)", "0"},
             {"TRIM(BOTH 'x' FROM 'xxaxx')", "'a'"},
             {"TRIM(BOTH 'x' FROM 'xx')", "NULL"},
             {"TRIM(LEADING 'x' FROM 'xxaxx')", "'axx'"},
             {"TRIM(TRAILING 'xy' FROM 'xxaxx')", "'xxa'"},
             {"LTRIM('  a ')", "'a '"},
             {"RTRIM('  a ')", "'  a'"},
             {"ALLTRIM('  a ')", "'a'"},
             {"TRIM(BOTH '" + kWideBlank + "' FROM '" + kWideBlank + kNihongo + kWideBlank + kWideBlank + "')",
              "'" + kNihongo + "'"},
             {"TRIM(TRAILING '@' FROM 'a" + kWideBlank + "')", "'a" + kWideBlank + "'"},
             {"TRIM(TRAILING '\\' FROM 'a" + kSo + "\\\\')", "'a" + kSo + "'"},
             {"LENGTH('abc')", "3"},
             {"LENGTH('" + kNihongo + "')", "6"},
             {"LENGTH(NULL)", "0"},
             {"LENGTH(Name)", "0"},
             {"LEFT('abc' FOR 2)", "'ab'"},
             {"LEFT('abc', 5)", "'abc'"},
             {"LEFT('abc', -1)", "NULL"},
             {"LEFT('" + kNihongo + "', 2)", "'" + kNi + kHon + "'"},
             {"RIGHT('abc' FOR 2)", "'bc'"},
             {"RIGHT('abc' FOR 5)", "'abc'"},
             {"RIGHT('abc' FOR 0)", "NULL"},
             {"RIGHT('" + kNihongo + "', 1)", "'" + kGo + "'"},
             {"REPEAT('ab' FOR 3)", "'ababab'"},
             {"REPEAT('ab' FOR 0)", "NULL"},
             {"REPEAT('ab' FOR -2)", "NULL"},
             {"REPEAT('" + kA + "' FOR 2)", "'" + kA + kA + "'"},
             {"CONCAT('ab', 'cd')", "'abcd'"},
             {"CONCAT('ab' WITH Name)", "'ab'"},
             {"'ab' + NULL", "'ab'"},
             {"'" + kNi + "' || '" + kHon + "'", "'" + kNi + kHon + "'"},
         },
         table);
  // Set only now, because the cases above rely on Name being NULL.
  table.SetString("Name", "xyz");
  Expect({{"UPPER(Name)", "'XYZ'"}, {"LENGTH(Name)", "3"}, {"Name + '!'", "'xyz!'"}}, table);
}

TEST(FunctionLibraryTest, ComputedTextsAreSizedFromTheirLengthAndBounded) {
  TFakeTable table;
  // REPLACE makes a text longer than the checker's size; UPPER of it keeps it whole.
  table.SetString("Name", "aaaa");
  // Each of the four letters becomes three, which gives 12 characters; LEFT for 11 then drops just
  // the last one.
  EXPECT_EQ(EvalText("UPPER(REPLACE('a' WITH 'bcd' IN Name))", table), "'BCDBCDBCDBCD'");
  EXPECT_EQ(EvalText("LEFT(REPLACE('a' WITH 'bcd' IN Name) FOR 11)", table), "'bcdbcdbcdbc'");
  // Active is NULL, which counts as not true, so the ELSE branch runs: 4 characters times 10 is
  // 40.
  EXPECT_EQ(EvalText("IF(Active THEN 'x' ELSE REPEAT(Name FOR 10))", table), "'" + std::string(40, 'a') + "'");
  // Three copies of four characters plus the column itself make 16.
  EXPECT_EQ(EvalText("COALESCE(NULL, REPEAT(Name FOR 3) + Name)", table), "'" + std::string(16, 'a') + "'");
  // A computed REPEAT beyond the largest text is NULL; so is a REPLACE that grows past it.
  table.SetInt32("Qty", 10000000);
  // The text would need 4 x 10000000 = 40000000 bytes.
  EXPECT_EQ(EvalText("REPEAT(Name FOR Qty)", table), "NULL");
  table.SetInt32("Qty", 5000);
  // Both REPEATs are short enough by themselves; only the replacement, 5000 x 5000 = 25000000
  // characters, goes past the limit.
  EXPECT_EQ(EvalText("REPLACE('a' WITH REPEAT('x' FOR Qty) IN REPEAT('a' FOR Qty))", table), "NULL");
  table.SetInt32("Qty", 1000);
  // 1000 x 1000 characters still fit, so the limit lies between this size and the one above.
  EXPECT_EQ(EvalText("LENGTH(REPLACE('a' WITH REPEAT('x' FOR Qty) IN REPEAT('a' FOR Qty)))", table), "1000000");
}

// Casts to an integer cut toward zero, so -3.7 becomes -3. Text that is no number gives NULL, as
// does 1e30, but 70000 as SMALLINT wraps to 70000 - 65536 = 4464.
TEST(FunctionLibraryTest, CastAndChoices) {
  TFakeTable table;
  // VARCHAR(3) counts bytes yet keeps characters whole: the third byte of kNihongo would be half a
  // character, so only the first character remains. COALESCE gives its result the type of a
  // leading column even when that is NULL: Qty turns 2.5 into 2, and Price turns 2 into a float.
  // IFNULL only tests its first argument and then takes one of the other two.
  Expect({
             {"CAST('12' AS INTEGER)", "12"},
             {"CAST('x' AS INTEGER)", "NULL"},
             {"CAST(3.7 AS INTEGER)", "3"},
             {"CAST(-3.7 AS LARGEINT)", "-3L"},
             {"CAST(1e30 AS INTEGER)", "NULL"},
             {"CAST(12345 AS VARCHAR(3))", "'123'"},
             {"CAST('" + kNihongo + "' AS VARCHAR(3))", "'" + kNi + "'"},
             {"CAST('2004-01-02' AS DATE)", "date:2004-01-02"},
             {"CAST('2004-01-02 10:30' AS TIMESTAMP)", "ts:2004-01-02 10:30"},
             {"CAST(CAST('2004-01-02 10:30' AS TIMESTAMP) AS TIME)", "time:10:30"},
             {"CAST(1.23456 AS DECIMAL(10, 2))", "bcd:1.23"},
             {"CAST(CAST(2.5 AS DECIMAL(10, 2)) AS VARCHAR(10))", "'2.5'"},
             {"CAST(TRUE AS INTEGER)", "1"},
             {"CAST(NULL AS INTEGER)", "NULL"},
             {"CAST(70000 AS SMALLINT)", "4464"},
             {"CAST('abc' AS MEMO)", "'abc'"},
             {"IF(1 > 2 THEN 1 ELSE 2)", "2"},
             {"IF(1 < 2 THEN 'yes' ELSE 'no')", "'yes'"},
             {"IF(Active THEN 1 ELSE 2)", "2"},
             {"IFNULL(NULL THEN 1 ELSE 2)", "1"},
             {"IFNULL(Qty THEN 1 ELSE 2)", "1"},
             {"IFNULL(5 THEN 1 ELSE 2)", "2"},
             {"COALESCE(Name, Kana)", "NULL"},
             {"COALESCE(NULL, 3)", "3"},
             {"COALESCE(Qty, 2.5)", "2"},
             {"COALESCE(Price, 2)", "2f"},
         },
         table);
}

// Weekdays run from Monday as 1 to Sunday as 7. Weeks follow the ISO rule, so 2005-01-01, a
// Saturday, still falls in week 53 of the year before.
TEST(FunctionLibraryTest, DateAndTimeParts) {
  TFakeTable table;
  // A time without a date sits on day zero of the date type, 1899-12-30, hence the year 1899. The
  // FROMMSECS functions give what is left over after the next larger unit: 400 days leave 35 after
  // a year of 365, 25 hours leave 1, and 61500 ms leave 1 second and 500 ms.
  Expect({
             {"EXTRACT(DAYOFWEEK FROM CAST('2004-01-04' AS DATE))", "7"},
             {"EXTRACT(DAYOFWEEK FROM CAST('2004-01-05' AS DATE))", "1"},
             {"EXTRACT(WEEK FROM CAST('2004-01-01' AS DATE))", "1"},
             {"EXTRACT(WEEK FROM CAST('2005-01-01' AS DATE))", "53"},
             {"EXTRACT(YEAR FROM CAST('1999-12-31 23:59:59.999' AS TIMESTAMP))", "1999"},
             {"EXTRACT(MSECOND FROM CAST('1999-12-31 23:59:59.999' AS TIMESTAMP))", "999"},
             {"EXTRACT(SECOND FROM CAST('1999-12-31 23:59:59.999' AS TIMESTAMP))", "59"},
             {"EXTRACT(MONTH FROM '2004-02-29')", "2"},
             {"EXTRACT(DAY FROM '2004-02-29')", "29"},
             {"EXTRACT(DAYOFYEAR FROM '2004-12-31')", "366"},
             {"EXTRACT(HOUR FROM '10:30')", "10"},
             {"EXTRACT(MINUTE FROM '10:30')", "30"},
             {"EXTRACT(YEAR FROM '10:30')", "1899"},
             {"EXTRACT(YEAR FROM Born)", "NULL"},
             {"YEARSFROMMSECS(31536000000 * 2 + 5)", "2"},
             {"DAYSFROMMSECS(86400000.0 * 400)", "35"},
             {"HOURSFROMMSECS(3600000 * 25)", "1"},
             {"MINSFROMMSECS(60000 * 61)", "1"},
             {"SECSFROMMSECS(61500)", "1"},
             {"MSECSFROMMSECS(61500.9)", "500"},
             {"MSECSFROMMSECS(1e30)", "NULL"},
             {"HOURSFROMMSECS(Price)", "NULL"},
         },
         table);
  // A date column holds a day number counted from DateDelta days before the zero of EncodeDate,
  // the same form that ValueText reads. One day less lands on the leap day.
  table.SetInt32("Born", static_cast<int32_t>(EncodeDate(2004, 3, 1)) + DateDelta);
  Expect({{"EXTRACT(YEAR FROM Born)", "2004"}, {"Born - 1", "date:2004-02-29"}}, table);
  // A day outside the calendar is NULL, not an error.
  table.SetInt32("Born", -5);
  EXPECT_EQ(EvalText("EXTRACT(YEAR FROM Born)", table), "NULL");
}

// ROUND takes halves away from zero: 2.5 gives 3 and -2.5 gives -3. ROUND, TRUNCATE and ABS keep
// the type of their argument, so a decimal with two places still shows two after rounding to one.
TEST(FunctionLibraryTest, NumericFunctions) {
  TFakeTable table;
  // 2.675 has no exact double and lies just below that value, so rounding to two places gives
  // 2.67. MOD takes the sign of its dividend, and a zero divisor gives NULL. CEILING and FLOOR
  // answer in 64 bits, which 3000000000.5 needs; 1e30 is too large even for that and gives NULL.
  Expect({
             {"ABS(-5)", "5"},
             {"ABS(-2.5)", "2.5f"},
             {"ABS(CAST(-1.5 AS DECIMAL(10, 2)))", "bcd:1.50"},
             {"ABS(Qty)", "NULL"},
             {"ROUND(2.5)", "3f"},
             {"ROUND(-2.5)", "-3f"},
             {"ROUND(7)", "7"},
             {"ROUND(2.675, 2)", "2.6699999999999999f"},
             {"ROUND(CAST(1.25 AS DECIMAL(10, 2)), 1)", "bcd:1.30"},
             {"TRUNCATE(2.79 TO 1)", "2.7000000000000002f"},
             {"TRUNC(CAST(-1.29 AS DECIMAL(10, 2)), 1)", "bcd:-1.20"},
             {"TRUNC(-7)", "-7"},
             {"ROUND(Price)", "NULL"},
             {"MOD(7, 2)", "1"},
             {"MOD(-7, 2)", "-1"},
             {"MOD(5, 0)", "NULL"},
             {"7 MOD 2", "1"},
             {"SIGN(-0.5)", "-1"},
             {"SIGN(0)", "0"},
             {"SIGN(3)", "1"},
             {"CEILING(1.2)", "2L"},
             {"CEIL(-1.2)", "-1L"},
             {"FLOOR(-1.2)", "-2L"},
             {"FLOOR(5)", "5L"},
             {"CEILING(3000000000.5)", "3000000001L"},
             {"FLOOR(-3000000000.5)", "-3000000001L"},
             {"CEILING(1e30)", "NULL"},
             {"PI", "3.1415926535897931f"},
             {"PI()", "3.1415926535897931f"},
             {"SQRT(16)", "4f"},
             {"POWER(2, 10)", "1024f"},
             {"POWER(0 TO 3)", "0f"},
             {"POWER(5, 0)", "1f"},
             {"POWER(Qty, 2)", "NULL"},
             {"EXP(0)", "1f"},
             {"LOG(1)", "0f"},
             {"LOG10(1000)", "3f"},
             {"DEGREES(PI)", "180f"},
             {"RADIANS(180)", "3.1415926535897931f"},
             {"SIN(0)", "0f"},
             {"COS(0)", "1f"},
             {"TAN(0)", "0f"},
             {"ACOS(1)", "0f"},
             {"ASIN(0)", "0f"},
             {"ATAN(0)", "0f"},
             {"ATAN2(1, 1)", "0.78539816339744828f"},
             {"ATAN2(Price, 1)", "NULL"},
             {"SQRT(Price)", "NULL"},
         },
         table);
  // Outside their domains the math functions give what the floating-point unit gives.
  EXPECT_EQ(EvalText("SQRT(-1)", table).substr(0, 4), "-nan");
  // 0x8000 is -32768, whose positive counterpart does not fit 16 signed bits, so ABS and the minus
  // sign both give it back unchanged. W is unsigned, and 65535 stays positive.
  table.SetWord("Small", 0x8000);
  table.SetWord("W", 65535);
  Expect({{"ABS(Small)", "-32768"}, {"ABS(W)", "65535"}, {"-Small", "-32768"}}, table);
}

// The first RAND() of a process that starts an engine, read from a child process; empty
// when the child gave no answer within a generous bound.
std::string FirstRandOfAChild() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  // The engine starts in the child, so the seeding there leaves the generator of the test process
  // alone. When fork fails, pid is -1 and the code below falls through to an empty answer.
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    TDataEngine engine;
    engine.StartEngine();
    TFakeTable table;
    const std::string value = EvalText("RAND()", table);
    const ssize_t n = write(fds[1], value.data(), value.size());
    // _exit ends the child at once, without returning into the test runner or running the exit
    // handlers and buffer flushes it inherited from the parent.
    _exit(n == static_cast<ssize_t>(value.size()) ? 0 : 97);
  }
  // While the parent held its own copy of the write end open, read would never report the end of
  // the data.
  close(fds[1]);
  std::string value;
  pollfd p{fds[0], POLLIN, 0};
  char chunk[64];
  // Waits up to a minute for each piece; a timeout ends the loop just as the closed pipe does.
  while (pid > 0 && poll(&p, 1, 60000) > 0) {
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    value.append(chunk, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (pid > 0) {
    int status = 0;
    // A child that sent nothing may be hanging, and waitpid would then block forever. waitpid also
    // removes the ended child from the process table.
    if (value.empty()) kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return value;
}

// Each process's engine start seeds RAND's generator from the clock: two processes, one
// started after the other, draw different first numbers.
TEST(FunctionLibraryTest, EachProcessDrawsItsOwnRandomNumbers) {
  const std::string first = FirstRandOfAChild();
  const std::string second = FirstRandOfAChild();
  // Both must have answered before they are compared: one missing answer would differ from any
  // number and let the last check pass.
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
}

TEST(FunctionLibraryTest, RandomNumbersFollowTheGenerator) {
  TFakeTable table;
  // Each draw moves the generator on, so the seed is set again before each exact expectation.
  SetRandomSeed(100);
  // 100 x 134775813 + 1 mod 2^32 = 592679413.
  EXPECT_EQ(EvalText("RAND()", table), "0.13799392920918763f");
  // The draw is the new seed divided by 2^32: 592679413 / 4294967296 = 0.13799.
  EXPECT_EQ(RandomSeed(), 592679413u);
  SetRandomSeed(100);
  // With a range the draw is scaled and cut to a whole number, still as a float: 0.13799 x 1000 =
  // 137.99 gives 137.
  EXPECT_EQ(EvalText("RAND(1000)", table), "137f");
  SetRandomSeed(100);
  EXPECT_EQ(EvalText("RAND(RANGE 0)", table), "0f");
  EXPECT_EQ(EvalText("RAND(Qty)", table).substr(0, 2), "0.");  // NULL: a float in [0, 1)
}

TEST(FunctionLibraryTest, AggregatesPassTheirArgumentOn) {
  TFakeTable table;
  table.SetInt32("Qty", -5);
  EXPECT_EQ(EvalText("SUM(Qty)", table), "-5");  // the argument's own type, not the sum's
  EXPECT_EQ(EvalText("AVG(Qty)", table), "-5");
  // Name is NULL and is handed on as it is, so the answer is NULL where a count would be 0.
  EXPECT_EQ(EvalText("COUNT(Name)", table), "NULL");
}

TEST(FunctionLibraryTest, TextSearchAndCounters) {
  TFakeTable table;
  table.SetString("Name", "banana split");
  table.LastRecordID = 42;
  EXPECT_EQ(EvalText("TEXTSEARCH('nana' IN Name)", table), "true");
  EXPECT_EQ(EvalText("TEXTSEARCH('apple' IN Name)", table), "false");
  // TFakeTable answers the text functions itself, by plain substring: 'banana split' holds three
  // times 'a'.
  EXPECT_EQ(EvalText("TEXTOCCURS('a' IN Name)", table), "3");
  // In a filter LASTAUTOINC has no source table.
  EXPECT_EQ(EvalText("LASTAUTOINC('Orders')", table), "0");
  // In SQL the checker made one.
  TFakeTable query, orders;
  query.SqlMode = true;
  // The key must be spelt as in the expression, since the fake looks it up by exact case. The map
  // only borrows the table, so orders has to live as long as query is used.
  query.SourceTables["Orders"] = &orders;
  // The record ID is unsigned but the function's result is a signed integer, so the largest ID
  // shows as -1.
  orders.LastRecordID = 0xFFFFFFFF;
  TExpTreePtr tree = ParseAndCheck("IDENT_CURRENT('Orders')", &query);
  TResultPtr result(EvaluateExpression(tree.get(), &query.Values, &query, 0, &TFakeTable::Fetch));
  EXPECT_EQ(ValueText(*result), "-1");
}

// ---- Custom functions ---------------------------------------------------------------------

class Hook {
 public:
  void Call(TCustomFunctionCall& call, int32_t& result) {
    Calls.push_back(call.Name);
    // Copied before the result is filled in, so Last shows the call as it arrived and stays
    // readable after the evaluation ends.
    Last = call;
    result = 1;
    // Returns without setting call.Result, which the test expects to come out as NULL.
    if (call.Name == "NONE") return;
    // The sum of the integer arguments as a float.
    double sum = 0;
    for (size_t i = 0; i < call.ArgumentCount; ++i) {
      const TFieldDefinition f = call.Field(i);
      // The byte at the field's offset is 1 when a value is present, and the value starts right
      // after it. NULL arguments and texts add nothing to the sum.
      if (f.DataType == dtInteger && call.Parameters[f.Offset] == 1) {
        int32_t v = 0;
        // The integer is stored with its lowest byte first: 40 arrives as 40, 0, 0, 0.
        for (int b = 0; b < 4; ++b) v |= static_cast<int32_t>(call.Parameters[f.Offset + 1 + b]) << (8 * b);
        sum += v;
      }
    }
    const uint64_t bits = std::bit_cast<uint64_t>(sum);
    std::vector<uint8_t> out(8);
    // Written in the same byte order, as the 8 bytes of the dtFloat that Catalog declares for
    // ADDUP.
    for (int b = 0; b < 8; ++b) out[b] = static_cast<uint8_t>(bits >> (8 * b));
    call.Result = out;
  }
  std::vector<std::string> Calls;
  TCustomFunctionCall Last;
};

// Supplies the argument and result types of the two functions that Hook carries out. Names are
// compared in upper case, so 'addup' finds ADDUP; for other names it returns false and leaves the
// definition alone.
class Catalog : public TCustomFunctionCatalog {
 public:
  bool FindCustomFunctionDefinition(std::string_view name, TCustomFunctionDefinition& d) override {
    const std::string upper = UpperCase(name);
    if (upper == "ADDUP") {
      d.Arguments = {{dtInteger, 0}, {dtString, 0}, {dtInteger, 0}};
      d.ResultType = dtFloat;
      return true;
    }
    if (upper == "NONE") {
      d.Arguments = {{dtInteger, 0}};
      d.ResultType = dtInteger;
      return true;
    }
    return false;
  }
};

TEST(FunctionLibraryTest, CustomFunctionsGetAParameterRecord) {
  // The engine is shared with the other tests of the process, while hook and catalog are locals,
  // so the settings made here are taken back at the end.
  TDataEngine* engine = DataEngine();
  Hook hook;
  Catalog catalog;
  engine->CustomFunctionNames = {"ADDUP", "NONE"};
  engine->OnCustomFunction = TCustomFunctionEvent::Of<&Hook::Call>(&hook);
  RegisterCustomFunctionCatalog(&catalog);

  TFakeTable table;
  table.SetInt32("Qty", 40);
  // 40 + 2; the hook passes over the text argument. The lower-case name reaches it as ADDUP.
  EXPECT_EQ(EvalText("addup(Qty, 'ab  ', 2)", table), "42f");
  ASSERT_EQ(hook.Calls.back(), "ADDUP");
  // A reference to the hook's copy, which the next custom function call overwrites; it describes
  // this call only until then.
  const TCustomFunctionCall& call = hook.Last;
  EXPECT_EQ(call.ArgumentCount, 3);
  EXPECT_EQ(call.ResultType, dtFloat);
  // Flag byte and value per argument: 1+4, 1+5 (the text, trailing blanks cut), 1+4.
  ASSERT_EQ(call.Parameters.size(), 5u + 6u + 5u);
  EXPECT_EQ(call.Parameters[0], 1);
  EXPECT_EQ(call.Parameters[1], 40);
  EXPECT_EQ(call.Parameters[5], 1);
  // The field keeps room for the four characters of the literal and a closing zero; the two blanks
  // cut off leave zeros behind.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&call.Parameters[6]), 5), std::string("ab\0\0\0", 5));
  const TFieldDefinition second = call.Field(1);
  // Field takes an index from 0, while FieldNo counts from 1.
  EXPECT_EQ(second.FieldNo, 2);
  EXPECT_EQ(second.DataType, dtString);
  EXPECT_EQ(second.Size, 5);
  EXPECT_EQ(second.Offset, 5);
  // The first argument takes 5 bytes and the second 6, so the third starts at 11.
  EXPECT_EQ(call.Field(2).Offset, 11);

  // A NULL argument and a text of blanks go with flag 0.
  table.SetNull("Qty");
  // Only the last argument carries a value, so the sum is 1. The offsets do not move: the flag of
  // the text is still byte 5.
  EXPECT_EQ(EvalText("ADDUP(Qty, '   ', 1)", table), "1f");
  EXPECT_EQ(hook.Last.Parameters[0], 0);
  EXPECT_EQ(hook.Last.Parameters[5], 0);
  // No result from the hook: NULL.
  EXPECT_EQ(EvalText("NONE(1)", table), "NULL");

  // Without these steps the engine and the catalog registration would keep pointing at hook and
  // catalog after they are gone, and a later custom function call would reach them.
  RegisterCustomFunctionCatalog(nullptr);
  engine->OnCustomFunction = {};
  engine->CustomFunctionNames.clear();
}

}  // namespace
