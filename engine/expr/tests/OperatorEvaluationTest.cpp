/*
 * Checks the evaluation of operators on typed values, and the preparation that rewrites a checked
 * expression tree before it is evaluated. The first half builds operand nodes from raw bytes,
 * applies one operator and compares the result's bytes and mostly its null flag too; result nodes
 * start with a known byte pattern, so an operator that writes nothing can be told from one that
 * writes zeros. The second half parses filter texts against a fake table, prepares them, inspects
 * the rewritten nodes and evaluates them with column values set just before.
 */
#include "engine/expr/OperatorEvaluation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/DataTypes.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/SemanticChecker.h"
#include "engine/expr/ValueConversion.h"
#include "engine/expr/tests/ExprTestSupport.h"
#include "engine/expr/tests/FakeTable.h"
#include "platform/classlib/Bcd.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/NumberText.h"

namespace {

// An operand or result value: its type, its value and its null flag.
struct V {
  uint8_t Type = 0;
  std::vector<uint8_t> Bytes;
  // The flag stands beside the bytes and does not clear them, so a case can give a null operand a
  // value other than zero.
  bool Null = false;
  // Copied to the node's TypeExtra; the cases set it for BCD values, and RunCases also takes the
  // result's scale from here.
  uint8_t Scale = 0;
};

// Lays a number out with its least significant byte first, whatever the host's order: I32(-2)
// becomes FE FF FF FF. Doubles come in as their 64-bit pattern.
template <typename T>
std::vector<uint8_t> LE(T v) {
  std::vector<uint8_t> b(sizeof(T));
  auto u = static_cast<std::make_unsigned_t<T>>(v);
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
  return b;
}
V I16(int16_t v) { return {dtSmallInt, LE(v)}; }
V W16(uint16_t v) { return {dtWord, LE(v)}; }
V I32(int32_t v) { return {dtInteger, LE(v)}; }
V I64(int64_t v) { return {dtLargeInt, LE(v)}; }
V F64(double v) { return {dtFloat, LE(std::bit_cast<uint64_t>(v))}; }
V Bool(uint16_t v) { return {dtBoolean, LE(v)}; }
V Str(std::string_view s) {
  std::vector<uint8_t> b(s.begin(), s.end());
  // The terminating zero is part of the value, so "abc" takes 4 bytes and expected sizes have to
  // count it.
  b.push_back(0);
  return {dtString, b};
}
V Bcd(std::string_view text, uint8_t scale) {
  // The text passes through the currency type, which holds four decimals. That is why
  // Bcd("0.00001", 2) serves as a zero divisor further down.
  auto bcd = CurrToBcd(StrToCurr(text), 32, scale);
  std::vector<uint8_t> b(TBcd::Size);
  bcd->ToBytes(std::span<uint8_t, TBcd::Size>(b.data(), TBcd::Size));
  return {dtBCD, b, false, scale};
}
// Dates are day numbers shifted by DateDelta: 2004-01-01 is 731581, the number a later test stores
// in Born directly. A timestamp is that number times 86400000 plus the milliseconds of the day.
int32_t DayOf(int y, int m, int d) { return static_cast<int32_t>(EncodeDate(y, m, d)) + DateDelta; }
V Date(int y, int m, int d) { return {dtDate, LE(DayOf(y, m, d))}; }
V Time(int32_t ms) { return {dtTime, LE(ms)}; }
V Stamp(double ms) { return {dtTimeStamp, LE(std::bit_cast<uint64_t>(ms))}; }
// Works on a copy and keeps the bytes, unlike NullOf, which builds a null with a zeroed value.
// Null(Bool(1)) is therefore a null whose stored word is still 1.
V Null(V v) {
  v.Null = true;
  return v;
}
V NullOf(uint8_t type) {
  const int32_t size = FixedValueSize(type);
  // A type without a fixed size gets one zero byte, which reads as an empty terminated text.
  return {type, std::vector<uint8_t>(size > 0 ? size : 1, 0), true};
}

std::unique_ptr<TExpToken> Node(const V& v) {
  auto n = std::make_unique<TExpToken>();
  n->DataType = v.Type;
  // The size has to be set before the copy, because the copy fills the node's own buffer with that
  // many bytes.
  n->SetValueSize(static_cast<int32_t>(v.Bytes.size()));
  std::memcpy(n->Value(), v.Bytes.data(), v.Bytes.size());
  n->IsNull = v.Null;
  n->TypeExtra = v.Scale;
  return n;
}

// The result node as the evaluator prepares it: the checker's type and size, value 0x5A bytes
// so that "unchanged" shows.
std::unique_ptr<TExpToken> ResultNode(uint8_t type, uint8_t scale = 0) {
  auto n = std::make_unique<TExpToken>();
  n->DataType = type;
  const int32_t size = FixedValueSize(type);
  // Types without a fixed size start with 4 bytes. The operator has to enlarge that for longer
  // text: the Japanese concatenation ends with 7 bytes, 6 of text and the terminator.
  n->SetValueSize(size > 0 ? size : 4);
  std::memset(n->Value(), 0x5A, static_cast<size_t>(n->ValueSize()));
  n->TypeExtra = scale;
  return n;
}

std::vector<uint8_t> ValueOf(const TExpToken& n) { return {n.Value(), n.Value() + n.ValueSize()}; }

struct OpCase {
  const char* Name;
  uint8_t Op;
  V Left, Right;
  uint8_t ResultType;
  V Expected;  // Type unused; Null is the expected null flag
};

// Runs each case on fresh nodes and compares the whole value, so a wrong size fails as well as a
// wrong byte. The case name is put on the trace, since all rows share the same two checks.
void RunCases(const std::vector<OpCase>& cases, uint32_t locale = 0) {
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto l = Node(c.Left), r = Node(c.Right);
    // The scale of the expected value is also given to the result node beforehand, so a BCD row's
    // expected scale is an input to the operation and not just something to compare.
    auto result = ResultNode(c.ResultType, c.Expected.Scale);
    EvaluateOperator(c.Op, *l, *r, locale, *result);
    EXPECT_EQ(result->IsNull, c.Expected.Null);
    EXPECT_EQ(ValueOf(*result), c.Expected.Bytes);
  }
}

const V kTrue = Bool(1), kFalse = Bool(0);
// What a result holds when the operator wrote nothing: 4 pattern bytes for integer and date
// results, 8 for floats. Wrapped in Null(), they say that the null flag alone was set.
const V kUnchanged4{0, std::vector<uint8_t>(4, 0x5A)};
const V kUnchanged8{0, std::vector<uint8_t>(8, 0x5A)};

// Integer results keep the low bits: INT64_MAX * 2 is 2^64 - 2, which reads as -2. A remainder
// takes the sign of the dividend, so 65535 MOD -2 is 1. The smallest integer divided by -1 fits
// because the quotient is a float. A zero divisor sets the null flag and leaves the value bytes as
// they were.
TEST(OperatorEvaluationTest, IntegerArithmeticWrapsAndDivisionGivesAFloat) {
  RunCases({
      {"7 / 2", opDivide, I32(7), I32(2), dtFloat, F64(3.5)},
      {"7 MOD 2", opMod, I32(7), I32(2), dtInteger, I32(1)},
      {"-7 MOD 2 keeps the dividend's sign", opMod, I32(-7), I32(2), dtInteger, I32(-1)},
      {"7 MOD -2", opMod, I32(7), I32(-2), dtInteger, I32(1)},
      {"5 / 0", opDivide, I32(5), I32(0), dtFloat, Null(kUnchanged8)},
      {"5 MOD 0", opMod, I32(5), I32(0), dtInteger, Null(kUnchanged4)},
      {"5.0 / 0.0", opDivide, F64(5), F64(0), dtFloat, Null(kUnchanged8)},
      {"5.0 / -0.0", opDivide, F64(5), F64(-0.0), dtFloat, Null(kUnchanged8)},
      {"smallest / -1", opDivide, I32(INT32_MIN), I32(-1), dtFloat, F64(2147483648.0)},
      {"smallest MOD -1", opMod, I32(INT32_MIN), I32(-1), dtInteger, I32(0)},
      {"smallest 64-bit MOD -1", opMod, I64(INT64_MIN), I32(-1), dtLargeInt, I64(0)},
      {"64-bit MOD", opMod, I64(-10000000000LL), I16(7), dtLargeInt, I64(-10000000000LL % 7)},
      {"word MOD", opMod, W16(65535), I16(-2), dtInteger, I32(1)},
      {"MOD of a float does nothing", opMod, F64(7), I32(2), dtInteger, kUnchanged4},
      {"max + 1 wraps", opAdd, I32(INT32_MAX), I32(1), dtInteger, I32(INT32_MIN)},
      {"64-bit product wraps", opMultiply, I64(INT64_MAX), I32(2), dtLargeInt, I64(-2)},
      {"word + smallint widen", opAdd, W16(65535), I16(-1), dtInteger, I32(65534)},
      {"smallint * smallint", opMultiply, I16(-300), I16(300), dtInteger, I32(-90000)},
      {"integer - largeint", opSubtract, I32(5), I64(1LL << 40), dtLargeInt, I64(5 - (1LL << 40))},
      {"float + integer", opAdd, F64(0.5), I32(2), dtFloat, F64(2.5)},
      {"largeint / largeint", opDivide, I64(1), I64(3), dtFloat, F64(1.0 / 3.0)},
      {"float overflow is infinity", opMultiply, F64(1e308), F64(10), dtFloat,
       F64(std::numeric_limits<double>::infinity())},
  });
}

// A null operand zeroes the result as well as marking it null, unlike a zero divisor, which leaves
// the bytes alone. "NULL / 0" shows the order: the null operand is dealt with first, so the bytes
// are zero and not the pattern.
TEST(OperatorEvaluationTest, NullArithmeticGivesAZeroedNull) {
  RunCases({
      {"1 + NULL", opAdd, I32(1), NullOf(dtInteger), dtInteger, Null(I32(0))},
      {"NULL * 2.5", opMultiply, NullOf(dtFloat), F64(2.5), dtFloat, Null(F64(0))},
      {"NULL / 0", opDivide, NullOf(dtInteger), I32(0), dtFloat, Null(F64(0))},
      {"NULL MOD 2", opMod, NullOf(dtInteger), I32(2), dtInteger, Null(I32(0))},
      {"date - NULL", opSubtract, Date(2004, 1, 1), NullOf(dtInteger), dtDate, Null(I32(0))},
  });
}

TEST(OperatorEvaluationTest, TextConcatenationIgnoresNullFlags) {
  RunCases({
      {"abc + empty NULL", opAdd, Str("abc"), Null(Str("")), dtString, Str("abc")},
      {"Japanese", opAdd, Str("\x93\xFA\x96\x7B"), Str("\x8C\xEA"), dtString, Str("\x93\xFA\x96\x7B\x8C\xEA")},
  });
  // The result keeps a larger size the evaluator gave it, zero after the text.
  auto l = Node(Str("ab")), r = Node(Str("c"));
  auto result = ResultNode(dtString);
  // Set after ResultNode and before the call: the operator must enlarge a short buffer but not
  // shrink a long one.
  result->SetValueSize(10);
  EvaluateOperator(opAdd, *l, *r, 0, *result);
  EXPECT_EQ(result->ValueSize(), 10);
  EXPECT_EQ(ValueOf(*result), std::vector<uint8_t>({'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0}));
}

// Ties go to the even digit: 0.0001 * 0.5 = 0.00005 becomes 0, and 0.0003 * 0.5 = 0.00015 becomes
// 0.0002. The result's scale then cuts further, so 10 / 3 is 3.3333 at scale 4 and 3.33 at scale
// 2. A product beyond the currency range gives a zeroed null, while division by zero gives a null
// with untouched bytes. Once a float takes part, the result is a float.
TEST(OperatorEvaluationTest, CurrencyArithmeticRoundsToFourDecimalsTiesToEven) {
  RunCases({
      {"BCD + integer", opAdd, Bcd("1.25", 2), I32(2), dtBCD, Bcd("3.25", 2)},
      {"integer / BCD", opDivide, I32(10), Bcd("3", 4), dtBCD, Bcd("3.3333", 4)},
      {"integer / BCD, scale 2", opDivide, I32(10), Bcd("3", 2), dtBCD, Bcd("3.33", 2)},
      {"BCD / BCD takes the left scale", opDivide, Bcd("1", 1), Bcd("8", 3), dtBCD, Bcd("0.1", 1)},
      {"half a unit to even (down)", opMultiply, Bcd("0.0001", 4), Bcd("0.5", 4), dtBCD, Bcd("0", 4)},
      {"half a unit to even (up)", opMultiply, Bcd("0.0003", 4), Bcd("0.5", 4), dtBCD, Bcd("0.0002", 4)},
      {"integer * BCD exactly", opMultiply, I64(1000000), Bcd("0.0001", 4), dtBCD, Bcd("100", 4)},
      {"BCD - BCD", opSubtract, Bcd("1.5", 2), Bcd("2.75", 2), dtBCD, Bcd("-1.25", 2)},
      {"BCD / BCD zero", opDivide, Bcd("1", 2), Bcd("0.00001", 2), dtBCD, Null(V{0, std::vector<uint8_t>(34, 0x5A)})},
      {"beyond the currency range", opMultiply, Bcd("900000000000000", 0), I32(100), dtBCD,
       Null(V{0, std::vector<uint8_t>(34, 0)})},
      {"BCD + float is a float", opAdd, Bcd("2.5", 2), F64(0.25), dtFloat, F64(2.75)},
      {"BCD / float", opDivide, Bcd("1", 0), F64(4), dtFloat, F64(0.25)},
  });
}

// Number operands count days for a date and milliseconds for a time or timestamp. A 64-bit operand
// added to a date counts with its low 32 bits, so 2^32 + 2 moves 2004-02-28 by 2 days to
// 2004-03-01, across the leap day. Timestamp minus date measures from that date's midnight and
// gives milliseconds as a float.
TEST(OperatorEvaluationTest, DateAndTimeArithmetic) {
  const double midnight = static_cast<double>(DayOf(2004, 3, 1)) * 86400000.0;
  RunCases({
      {"date + 1", opAdd, Date(2004, 2, 28), I32(1), dtDate, Date(2004, 2, 29)},
      {"1 + date", opAdd, I16(1), Date(2004, 2, 29), dtDate, Date(2004, 3, 1)},
      {"largeint + date: low 32 bits", opAdd, I64((1LL << 32) + 2), Date(2004, 2, 28), dtDate, Date(2004, 3, 1)},
      {"date - date", opSubtract, Date(2004, 3, 1), Date(2004, 2, 1), dtInteger, I32(29)},
      {"date - word", opSubtract, Date(2004, 3, 1), W16(1), dtDate, Date(2004, 2, 29)},
      {"time + integer", opAdd, Time(1000), I32(500), dtTime, Time(1500)},
      {"time - time", opSubtract, Time(1000), Time(3000), dtInteger, I32(-2000)},
      {"timestamp + integer", opAdd, Stamp(midnight), I32(10), dtTimeStamp, Stamp(midnight + 10)},
      {"integer + timestamp", opAdd, I64(-10), Stamp(midnight), dtTimeStamp, Stamp(midnight - 10)},
      {"timestamp - timestamp", opSubtract, Stamp(midnight + 5000), Stamp(midnight), dtFloat, F64(5000)},
      {"timestamp - time", opSubtract, Stamp(midnight + 5000), Time(1000), dtTimeStamp, Stamp(midnight + 4000)},
      {"timestamp - date", opSubtract, Stamp(midnight + 5000), Date(2004, 3, 1), dtFloat, F64(5000)},
      {"integer - date has no rule", opSubtract, I32(1), Date(2004, 3, 1), dtDate, kUnchanged4},
  });
}

// Equality treats two nulls as equal and a null as different from any value, and the Boolean
// result is itself not null. Ordering a single null integer against a value gives false both ways
// round, but two nulls are compared by their stored zeros, so >= is true and > is false. Text
// ignores the flag and compares the stored texts. An operand of type 0 differs even from a stored
// 0.
TEST(OperatorEvaluationTest, ComparisonNullRules) {
  const V n = NullOf(dtInteger);
  RunCases({
      {"NULL = NULL", opEqual, n, n, dtBoolean, kTrue},
      {"NULL <> NULL", opNotEqual, n, n, dtBoolean, kFalse},
      {"1 = NULL", opEqual, I32(1), n, dtBoolean, kFalse},
      {"1 <> NULL", opNotEqual, I32(1), n, dtBoolean, kTrue},
      {"NULL = 1", opEqual, n, I32(1), dtBoolean, kFalse},
      {"1 > NULL", opGreater, I32(1), n, dtBoolean, kFalse},
      {"NULL < 1", opLess, n, I32(1), dtBoolean, kFalse},
      {"NULL >= NULL compares the stored values", opGreaterEqual, n, n, dtBoolean, kTrue},
      {"NULL > NULL", opGreater, n, n, dtBoolean, kFalse},
      {"NULL text < 'a' compares the texts", opLess, Null(Str("")), Str("a"), dtBoolean, kTrue},
      {"untyped = value", opEqual, V{0, {0, 0, 0, 0}}, I32(0), dtBoolean, kFalse},
      {"untyped <> value", opNotEqual, I32(0), V{0, {0, 0, 0, 0}}, dtBoolean, kTrue},
  });
}

// Text is compared as unsigned bytes, so 88 9F sorts after 'z' (7A). Large integers are compared
// as integers: INT64_MAX and INT64_MAX - 1 would both round to 2^63 as doubles and look equal.
// Where a pair has no rule, the result's starting word 5A5A is not zero and is normalised to 1, so
// those rows expect true without anything having been compared.
TEST(OperatorEvaluationTest, ComparisonByValue) {
  RunCases({
      {"'a' < 'b'", opLess, Str("a"), Str("b"), dtBoolean, kTrue},
      {"trailing blank counts", opEqual, Str("abc"), Str("abc "), dtBoolean, kFalse},
      {"case counts", opEqual, Str("abc"), Str("ABC"), dtBoolean, kFalse},
      {"shorter is less", opLess, Str("ab"), Str("abc"), dtBoolean, kTrue},
      {"memo and text", opEqual, V{dtBlob, Str("x").Bytes}, Str("x"), dtBoolean, kTrue},
      {"bytes of code page 932", opGreater, Str("\x88\x9F"), Str("z"), dtBoolean, kTrue},
      {"BCD 2.5 = float 2.5", opEqual, Bcd("2.5", 2), F64(2.5), dtBoolean, kTrue},
      {"float 2.50001 > BCD 2.5", opGreater, F64(2.50001), Bcd("2.5", 2), dtBoolean, kTrue},
      {"BCD = integer", opEqual, Bcd("3", 0), I16(3), dtBoolean, kTrue},
      {"BCD < largeint", opLess, Bcd("3.0001", 4), I64(4), dtBoolean, kTrue},
      {"word > smallint", opGreater, W16(65535), I16(-1), dtBoolean, kTrue},
      {"largeint vs float", opLess, I64(INT64_MAX - 1), F64(9.3e18), dtBoolean, kTrue},
      {"largeint exactly", opNotEqual, I64(INT64_MAX), I64(INT64_MAX - 1), dtBoolean, kTrue},
      {"NaN equals nothing", opEqual, F64(std::nan("")), F64(std::nan("")), dtBoolean, kFalse},
      {"NaN differs", opNotEqual, F64(std::nan("")), F64(1), dtBoolean, kTrue},
      {"NaN is not less", opLessEqual, F64(std::nan("")), F64(1), dtBoolean, kFalse},
      {"date < date", opLess, Date(2004, 1, 1), Date(2004, 1, 2), dtBoolean, kTrue},
      {"date = its midnight", opEqual, Date(2004, 1, 1), Stamp(DayOf(2004, 1, 1) * 86400000.0), dtBoolean, kTrue},
      {"timestamp > date", opGreater, Stamp(DayOf(2004, 1, 1) * 86400000.0 + 1), Date(2004, 1, 1), dtBoolean, kTrue},
      {"time <= time", opLessEqual, Time(5), Time(5), dtBoolean, kTrue},
      {"booleans by truth", opEqual, Bool(1), V{dtBoolean, {0xFF, 0xFF}}, dtBoolean, kTrue},
      {"booleans differ", opNotEqual, Bool(1), Bool(0), dtBoolean, kTrue},
      // Pairs without a rule leave the value as it was, then normalised as a Boolean.
      {"booleans are not ordered", opLess, Bool(0), Bool(1), dtBoolean, kTrue},
      {"bytes equal", opEqual, V{dtBytes, {1, 2, 3}}, V{dtBytes, {1, 2, 3}}, dtBoolean, kTrue},
      {"bytes differ", opEqual, V{dtBytes, {1, 2, 3}}, V{dtBytes, {1, 2, 4}}, dtBoolean, kFalse},
      {"text and number have no rule", opEqual, Str("1"), I32(1), dtBoolean, kTrue},
  });
}

TEST(OperatorEvaluationTest, TextComparisonUnderALocale) {
  // Japanese collation: equal texts stay equal, the case still counts.
  const uint32_t japanese = 0x0411;
  // RunCases passes the locale on to EvaluateOperator; the other tables run with locale 0.
  RunCases({{"equal", opEqual, Str("\x93\xFA\x96\x7B"), Str("\x93\xFA\x96\x7B"), dtBoolean, kTrue},
            {"case", opEqual, Str("a"), Str("A"), dtBoolean, kFalse},
            {"order", opLess, Str("a"), Str("b"), dtBoolean, kTrue}},
           japanese);
}

// The null flag plays no part: a null whose stored word is 1 makes OR true, and the result is not
// null. Whatever non-zero words go in, such as FFFF and 2, the result is stored as exactly 1.
TEST(OperatorEvaluationTest, AndOrUseTheStoredWords) {
  RunCases({
      {"true AND true", opAnd, Bool(1), Bool(1), dtBoolean, kTrue},
      {"true AND false", opAnd, Bool(1), Bool(0), dtBoolean, kFalse},
      {"false OR true", opOr, Bool(0), Bool(1), dtBoolean, kTrue},
      {"a NULL takes part with its word", opOr, Null(Bool(1)), Bool(0), dtBoolean, kTrue},
      {"0xFFFF normalised", opAnd, V{dtBoolean, {0xFF, 0xFF}}, Bool(2), dtBoolean, kTrue},
  });
}

TEST(OperatorEvaluationTest, WildcardCompareByCharacters) {
  struct Case {
    const char* Name;
    uint8_t Op;
    V Left, Right;
    // Counted in characters, not bytes; 0 compares the whole texts. In the Japanese row, 2 covers
    // the first 4 bytes.
    uint32_t Length;
    bool CaseInsensitive;
    // The row that is not text expects true because the pattern word left in the result is
    // normalised to 1, as in EvaluateOperator.
    V Expected;
  };
  const Case cases[] = {
      {"prefix", opEqual, Str("Smith"), Str("Smi"), 3, false, kTrue},
      {"prefix differs", opEqual, Str("Smyth"), Str("Smi"), 3, false, kFalse},
      {"whole text", opEqual, Str("Smith"), Str("Smi"), 0, false, kFalse},
      {"ignoring case", opEqual, Str("SMITH"), Str("smi"), 3, true, kTrue},
      {"case counts without the flag", opEqual, Str("SMITH"), Str("smi"), 3, false, kFalse},
      {"not equal", opNotEqual, Str("Smith"), Str("Smi"), 3, false, kFalse},
      {"Japanese by characters", opEqual, Str("\x8E\x52\x93\x63\x91\xBE\x98\x59"), Str("\x8E\x52\x93\x63"), 2, false,
       kTrue},
      {"a shorter text", opEqual, Str("Sm"), Str("Smi"), 3, false, kFalse},
      {"NULL", opEqual, Null(Str("")), Str("a"), 1, false, kFalse},
      {"NULL <>", opNotEqual, Null(Str("")), Str("a"), 1, false, kTrue},
      {"both NULL", opEqual, Null(Str("")), Null(Str("")), 0, false, kTrue},
      {"not text: unchanged, normalised", opEqual, I32(1), I32(1), 0, false, kTrue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto l = Node(c.Left), r = Node(c.Right);
    auto result = ResultNode(dtBoolean);
    // The argument order differs from EvaluateOperator: the result comes first, then the right
    // operand, then the left. Swapped operands would make the prefix rows compare the wrong way
    // round.
    WildcardCompare(c.Op, c.Length, c.CaseInsensitive, 0, *result, *r, *l);
    EXPECT_EQ(ValueOf(*result), c.Expected.Bytes);
  }
}

// The return value says whether the target type holds the same value, and the converted bytes are
// written even when it does not. So 70000 becomes the smallint 4464 (70000 - 65536) and 2^53 + 1
// becomes the float 2^53, both reported as inexact. A float beyond 64 bits gives 0. FoldConstant
// has to keep the original constant in such cases.
TEST(OperatorEvaluationTest, ConvertsConstantsAndSaysWhenExact) {
  struct Case {
    const char* Name;
    V Source;
    uint8_t Target;
    uint8_t TargetScale;
    std::vector<uint8_t> Expected;
    bool Exact;
  };
  const double midnight = DayOf(2004, 1, 1) * 86400000.0;
  const Case cases[] = {
      {"timestamp to date", Stamp(midnight), dtDate, 0, Date(2004, 1, 1).Bytes, true},
      {"timestamp with a time to date", Stamp(midnight + 1), dtDate, 0, Date(2004, 1, 1).Bytes, false},
      {"date to timestamp", Date(2004, 1, 1), dtTimeStamp, 0, Stamp(midnight).Bytes, true},
      {"integer to smallint", I32(70000), dtSmallInt, 0, I16(4464).Bytes, false},
      {"integer to smallint fits", I32(-5), dtSmallInt, 0, I16(-5).Bytes, true},
      {"smallint to word", I16(-1), dtWord, 0, W16(65535).Bytes, false},
      {"word to integer", W16(65535), dtInteger, 0, I32(65535).Bytes, true},
      {"largeint to integer", I64(1LL << 32), dtInteger, 0, I32(0).Bytes, false},
      {"float to integer truncates", F64(2.5), dtInteger, 0, I32(2).Bytes, false},
      {"whole float to integer", F64(-3), dtInteger, 0, I32(-3).Bytes, true},
      {"float beyond 64 bits", F64(1e30), dtLargeInt, 0, I64(0).Bytes, false},
      {"BCD to largeint", Bcd("-7.5", 1), dtLargeInt, 0, I64(-7).Bytes, false},
      {"whole BCD to word", Bcd("7", 0), dtWord, 0, W16(7).Bytes, true},
      {"integer to float", I32(7), dtFloat, 0, F64(7).Bytes, true},
      {"large largeint to float", I64((1LL << 53) + 1), dtFloat, 0, F64(9007199254740992.0).Bytes, false},
      {"BCD to float", Bcd("0.1", 1), dtFloat, 0, F64(0.1).Bytes, true},
      {"integer to BCD", I32(12), dtBCD, 2, Bcd("12", 2).Bytes, true},
      {"float to BCD", F64(0.25), dtBCD, 2, Bcd("0.25", 2).Bytes, true},
      {"float to BCD rounds", F64(0.00005), dtBCD, 4, Bcd("0.0001", 4).Bytes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto source = Node(c.Source);
    // The target node serves as a description of the wanted type and scale; the converted value
    // goes to a separate buffer.
    TExpToken target;
    target.DataType = c.Target;
    target.TypeExtra = c.TargetScale;
    std::vector<uint8_t> dest(c.Expected.size(), 0);
    EXPECT_EQ(ConvertConstantValue(*source, source->Value(), target, dest.data()), c.Exact);
    EXPECT_EQ(dest, c.Expected);
  }
  // Pairs without a rule write nothing.
  auto text = Node(Str("x"));
  TExpToken target;
  target.DataType = dtInteger;
  // The nines would show a write: a pair without a rule must return false and leave the
  // destination alone.
  uint8_t dest[4] = {9, 9, 9, 9};
  EXPECT_FALSE(ConvertConstantValue(*text, text->Value(), target, dest));
  EXPECT_EQ(dest[0], 9);
}

// A pattern qualifies when its wildcards all stand at the end with at least one other character
// before them, so "ab**" does and "*" does not. A real escape character anywhere disqualifies it,
// even in "a\%b%", whose last wildcard is not escaped. An escape of 0 means there is none.
TEST(OperatorEvaluationTest, TrailingWildcardPatterns) {
  struct Case {
    const char* Text;
    char Wildcard;
    char Escape;
    bool Expected;
  };
  const Case cases[] = {
      {"Smi*", '*', 0, true},        {"ab**", '*', 0, true},      {"*", '*', 0, false},
      {"**", '*', 0, false},         {"a*b", '*', 0, false},      {"*ab", '*', 0, false},
      {"a*b*", '*', 0, false},       {"abc", '*', 0, false},      {"", '*', 0, false},
      {"ab%", '%', '\\', true},      {"ab\\%", '%', '\\', false}, {"a\\%b%", '%', '\\', false},
      {"%ab", '%', 0, false},        {"%ab%", '%', '%', false},
      // Japanese: ソ ends in the byte of '\\', ダ in that of '_'; neither is an escape.
      {"\x83\x5C%", '%', '\\', true}, {"\x83\x5F%", '%', 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsTrailingWildcardPattern(c.Text, c.Wildcard, c.Escape), c.Expected) << c.Text;
}

// MirrorComparison swaps the operands and the operator together, so a < b becomes b > a in the
// same node and keeps its meaning. MirrorOperator changes the code alone and leaves operators
// without a direction as they are.
TEST(OperatorEvaluationTest, TreeRearrangement) {
  TExpToken a, b, node;
  node.Code = opLess;
  node.Left = &a;
  node.Right = &b;
  EXPECT_EQ(MirrorComparison(&node), &node);
  EXPECT_EQ(node.Code, opGreater);
  EXPECT_EQ(node.Left, &b);
  EXPECT_EQ(node.Right, &a);
  const std::pair<uint8_t, uint8_t> mirrors[] = {{opGreaterEqual, opLessEqual}, {opLessEqual, opGreaterEqual},
                                                 {opEqual, opEqual},            {opNotEqual, opNotEqual},
                                                 {opAdd, opAdd}};
  for (auto [from, to] : mirrors) {
    node.Code = from;
    MirrorOperator(node);
    EXPECT_EQ(node.Code, to);
  }
}

TEST(OperatorEvaluationTest, ExchangeNodesUnderTheirParents) {
  // (x AND y) AND z: exchange y and z.
  TExpToken top, inner, x, y, z;
  // The links are set in both directions, since an exchange has to update the child pointer in
  // each parent as well as the Parent pointer in each moved node.
  top.Left = &inner;
  top.Right = &z;
  inner.Left = &x;
  inner.Right = &y;
  inner.Parent = &top;
  x.Parent = y.Parent = &inner;
  z.Parent = &top;
  ExchangeExpNodes(&y, &z);
  EXPECT_EQ(inner.Right, &z);
  EXPECT_EQ(top.Right, &y);
  EXPECT_EQ(z.Parent, &inner);
  EXPECT_EQ(y.Parent, &top);
  // Siblings trade places.
  ExchangeExpNodes(&x, &z);
  // The first exchange left x and z both under inner, so here the two child pointers to change
  // belong to one node.
  EXPECT_EQ(inner.Left, &z);
  EXPECT_EQ(inner.Right, &x);
}

TEST(OperatorEvaluationTest, CombineConditions) {
  TExpToken* root = nullptr;
  TExpToken first, second, orNode;
  // With no root yet, the condition itself becomes the root and the call returns null. The next
  // call returns the previous root, now the left child of a new AND node.
  EXPECT_EQ(CombineConditions(root, &first), nullptr);
  EXPECT_EQ(root, &first);
  EXPECT_EQ(CombineConditions(root, &second), &first);
  TExpTreePtr owned(root);
  EXPECT_EQ(root->Kind, nkBinary);
  EXPECT_EQ(root->Code, opAnd);
  EXPECT_EQ(root->Text, "AND");
  EXPECT_EQ(root->DataType, dtBoolean);
  EXPECT_EQ(root->Left, &first);
  EXPECT_EQ(root->Right, &second);
  // The two conditions live on the stack, so they are unlinked before the root is released;
  // otherwise the release could reach nodes that are not on the heap.
  root->Left = root->Right = nullptr;
  owned.reset();
  // A condition that hangs under an OR takes its parent's operator.
  orNode.Text = "or";
  orNode.Code = opOr;
  // Has to be set before the call, because the new node takes its code and its text from this
  // parent. The lower-case "or" shows that the text is copied and not made from the code.
  second.Parent = &orNode;
  root = &first;
  CombineConditions(root, &second);
  EXPECT_EQ(root->Code, opOr);
  EXPECT_EQ(root->Text, "or");
  root->Left = root->Right = nullptr;
  ReleaseExpToken(root);
}

// ---- Preparation --------------------------------------------------------------------------

struct Prepared {
  TExpTreePtr Tree;
  // Not owned: the table must outlive this object. Column values are read at each evaluation, so a
  // test can change them and evaluate the same tree again.
  TFakeTable* Table;
  // Reads the result's Boolean word and does not look at its null flag.
  bool Evaluate() const {
    TResultPtr r(EvaluateExpression(Tree.get(), &Table->Values, Table, 0, &TFakeTable::Fetch));
    return r->WordValue() != 0;
  }
};

// Parses and checks the text first, as the preparation expects a checked tree. The prepared tree
// is owned apart from the checked one, which is released on return. By default, trailing asterisks
// are honoured and case counts.
Prepared Prepare(std::string_view text, TFakeTable& table, bool noPartialCompare = false, bool caseInsensitive = false) {
  TExpTreePtr checked = ParseAndCheck(text, &table);
  return {TExpTreePtr(PrepareExpression(checked.get(), &table, &TFakeTable::Fetch, noPartialCompare, caseInsensitive, 0)),
          &table};
}

// In a partial comparison, AuxValue holds the number of characters to compare, 0 for the whole
// text, and AuxByte1 is 1 when case is ignored. 'Smi*' gives 3 and the constant "Smi", whose size
// of 4 includes the terminator. Only = and <> are turned; > stays an ordinary comparison.
TEST(OperatorEvaluationTest, PrepareTurnsTrailingAsterisksIntoPartialComparisons) {
  TFakeTable table;
  Prepared p = Prepare("Name = 'Smi*'", table);
  EXPECT_EQ(p.Tree->Kind, nkWildcard);
  EXPECT_EQ(p.Tree->AuxValue, 3u);
  EXPECT_EQ(p.Tree->AuxByte1, 0);
  EXPECT_EQ(p.Tree->Right->StringValue(), "Smi");
  EXPECT_EQ(p.Tree->Right->ValueSize(), 4);
  EXPECT_EQ(p.Tree->Left->Parent, p.Tree.get());
  EXPECT_EQ(p.Tree->Right->Parent, p.Tree.get());
  table.SetString("Name", "Smith");
  EXPECT_TRUE(p.Evaluate());
  table.SetString("Name", "smith");
  EXPECT_FALSE(p.Evaluate());

  // SQL: the whole text, asterisk included.
  p = Prepare("Name = 'Smi*'", table, true);
  EXPECT_EQ(p.Tree->Kind, nkWildcard);
  EXPECT_EQ(p.Tree->AuxValue, 0u);
  EXPECT_EQ(p.Tree->Right->StringValue(), "Smi*");
  table.SetString("Name", "Smith");
  EXPECT_FALSE(p.Evaluate());
  table.SetString("Name", "Smi*");
  EXPECT_TRUE(p.Evaluate());

  EXPECT_EQ(Prepare("Name = '*'", table).Tree->Kind, nkBinary);
  EXPECT_EQ(Prepare("Name = 'a*b'", table).Tree->Kind, nkBinary);
  EXPECT_EQ(Prepare("Name <> 'a*'", table).Tree->Kind, nkWildcard);
  EXPECT_EQ(Prepare("Name > 'a*'", table).Tree->Kind, nkBinary);

  // Case-insensitive filters compare every text that way.
  p = Prepare("Name = 'smith'", table, false, true);
  EXPECT_EQ(p.Tree->Kind, nkWildcard);
  EXPECT_EQ(p.Tree->AuxByte1, 1);
  EXPECT_EQ(p.Tree->AuxValue, 0u);
  table.SetString("Name", "SMITH");
  EXPECT_TRUE(p.Evaluate());
  p = Prepare("Name = '**'", table, false, true);
  // With the asterisks stripped nothing is left, and a length of 0 means the whole text. The
  // filter therefore matches an empty name and no other, not every name.
  EXPECT_EQ(p.Tree->Right->StringValue(), "");
  EXPECT_EQ(p.Tree->AuxValue, 0u);
  EXPECT_FALSE(p.Evaluate());
  table.SetString("Name", "");
  EXPECT_TRUE(p.Evaluate());

  // Japanese: the prefix counts characters, and a trail byte is no asterisk.
  table.SetString("Kana", "\x83\x5C\x83\x41");
  p = Prepare("Kana = '\x83\x5C*'", table);
  // The prefix 83 5C is one character of two bytes. Its second byte equals a backslash, so
  // counting bytes would give 2.
  EXPECT_EQ(p.Tree->AuxValue, 1u);
  EXPECT_TRUE(p.Evaluate());
}

// A LIKE whose pattern is a plain prefix becomes an equality over that many characters, and NOT
// LIKE an inequality. The operands move from Arguments to Left and Right, which is why Arguments
// must end up empty.
TEST(OperatorEvaluationTest, PrepareTurnsPrefixLikesIntoPartialComparisons) {
  TFakeTable table;
  Prepared p = Prepare("Name LIKE 'ab%'", table);
  EXPECT_EQ(p.Tree->Kind, nkWildcard);
  EXPECT_EQ(p.Tree->Code, opEqual);
  EXPECT_EQ(p.Tree->AuxValue, 2u);
  EXPECT_TRUE(p.Tree->Arguments.empty());
  EXPECT_EQ(p.Tree->Right->StringValue(), "ab");
  table.SetString("Name", "abc");
  EXPECT_TRUE(p.Evaluate());
  table.SetString("Name", "ABC");
  EXPECT_FALSE(p.Evaluate());

  p = Prepare("Name NOT LIKE 'ab%%' ESCAPE '!'", table);
  EXPECT_EQ(p.Tree->Kind, nkWildcard);
  EXPECT_EQ(p.Tree->Code, opNotEqual);
  // Name still holds "ABC", which does not begin with "ab" when case counts, so NOT LIKE is true.
  EXPECT_TRUE(p.Evaluate());

  // These stay predicates: an underscore inside the prefix, a leading wildcard, no wildcard at
  // all, and patterns in which the escape character occurs, even where it merely escapes itself.
  EXPECT_EQ(Prepare("Name LIKE 'a_b%'", table).Tree->Kind, nkPredicate);
  EXPECT_EQ(Prepare("Name LIKE '%ab'", table).Tree->Kind, nkPredicate);
  EXPECT_EQ(Prepare("Name LIKE 'ab'", table).Tree->Kind, nkPredicate);
  EXPECT_EQ(Prepare("Name LIKE 'a!%%' ESCAPE '!'", table).Tree->Kind, nkPredicate);
  EXPECT_EQ(Prepare("Name LIKE 'a!!b%' ESCAPE '!'", table).Tree->Kind, nkPredicate);
  // The trail byte of ダ is '_' and stays a character.
  p = Prepare("Kana LIKE '\x83\x5F%'", table);
  EXPECT_EQ(p.Tree->Kind, nkWildcard);
  EXPECT_EQ(p.Tree->AuxValue, 1u);
}

TEST(OperatorEvaluationTest, PrepareMarksUpperComparisonsAndFoldsConstants) {
  TFakeTable table;
  Prepared p = Prepare("UPPER(Name) = UPPER('ab')", table);
  EXPECT_EQ(p.Tree->Kind, nkBinary);
  // UPPER on both sides marks the comparison as ignoring case, though the node stays binary. The
  // constant side is folded to "AB", while the call on the column has to remain.
  EXPECT_EQ(p.Tree->AuxByte1, 1);
  EXPECT_EQ(p.Tree->Right->Kind, nkConstant);
  EXPECT_EQ(p.Tree->Right->StringValue(), "AB");

  p = Prepare("UPPER(Name) IN (UPPER('a'), UPPER('b'))", table);
  EXPECT_EQ(p.Tree->AuxByte1, 1);
  EXPECT_EQ(p.Tree->Arguments[1]->Kind, nkConstant);
  EXPECT_EQ(p.Tree->Arguments[0]->Kind, nkFunction);
  // One list item without UPPER is enough to leave the mark off, as 'b' must then be compared as
  // written.
  EXPECT_EQ(Prepare("UPPER(Name) IN (UPPER('a'), 'b')", table).Tree->AuxByte1, 0);

  p = Prepare("Qty = 2 + 3", table);
  EXPECT_EQ(TreeText(p.Tree.get()), "(Qty = 5)");
  EXPECT_EQ(p.Tree->Right->DataType, dtInteger);

  // A float constant that stands for a whole number takes the column's type.
  p = Prepare("Small = 2.0 * 2", table);
  // 2.0 * 2 is the float 4, which a smallint holds exactly, so the constant takes the column's
  // type and its 2 bytes.
  EXPECT_EQ(p.Tree->Right->DataType, dtSmallInt);
  EXPECT_EQ(p.Tree->Right->ValueSize(), 2);
  // One that does not keeps its own, and the comparison stays right.
  p = Prepare("Qty < 2.5", table);
  EXPECT_EQ(p.Tree->Right->DataType, dtFloat);
  table.SetInt32("Qty", 2);
  EXPECT_TRUE(p.Evaluate());
  p = Prepare("Small = 70000", table);
  EXPECT_EQ(p.Tree->Right->DataType, dtInteger);
  // 4464 is what 70000 would become if it were cut to 16 bits. A constant converted regardless
  // would match this row, so the false result shows that it kept its integer type.
  table.SetWord("Small", 4464);
  EXPECT_FALSE(p.Evaluate());
  table.SetInt32("Born", 731581);  // 2004-01-01
  p = Prepare("Born = CAST('2004-01-01 10:00' AS TIMESTAMP)", table);
  // The 10 hours would be lost in a date, so the constant stays a timestamp and differs from the
  // column's midnight. The next filter has no time part and is converted.
  EXPECT_EQ(p.Tree->Right->DataType, dtTimeStamp);
  EXPECT_FALSE(p.Evaluate());
  p = Prepare("Born = CAST('2004-01-01' AS TIMESTAMP)", table);
  EXPECT_EQ(p.Tree->Right->DataType, dtDate);
  EXPECT_TRUE(p.Evaluate());

  p = Prepare("Qty IN (1 + 1, 3) AND LENGTH('ab' + 'c') = 3", table);
  // Folding goes inside a call: 'ab' + 'c' becomes 'abc', while LENGTH itself stays in the tree.
  // Qty is still 2 from above and matches the folded 1 + 1.
  EXPECT_EQ(TreeText(p.Tree.get()), "(IN#29(Qty, 2, 3) AND (LENGTH#45('abc') = 3))");
  EXPECT_TRUE(p.Evaluate());
}

// A filter sent to a server travels prepared and is checked again there: what the preparation
// folds must still pass the checker, and give the same outcome.
TEST(OperatorEvaluationTest, PreparedTreesPassTheCheckerAgain) {
  TFakeTable table;
  table.SetString("Name", "ab");
  table.SetWord("Active", 1);
  table.SetInt32("Qty", 3);
  struct Case {
    const char* Text;
    bool Expected;
  };
  const Case cases[] = {
      {"COALESCE(SUBSTRING('' FROM 1), LEFT('abc' FOR 0)) IS NULL", true},
      {"IF(Active THEN SUBSTRING('abc' FROM 9) ELSE NULL) IS NULL", true},
      {"IFNULL(Name THEN NULL ELSE REPEAT('x' FOR 0)) IS NULL", true},
      {"COALESCE(NULL, UPPER(Name), SUBSTRING('abc' FROM 9)) = 'AB'", true},
      {"COALESCE(NULL, 'x' + 'y') = 'xy'", true},
      {"IF(Active THEN 1 + 1 ELSE 2 * 2) = 2", true},
      {"Name = 'a*' AND Qty IN (1 + 1, 3) OR Born = CAST('2004-01-01' AS DATE)", true},
      {"Name = 'b*' OR Qty BETWEEN 1 + 1 AND 2", false},
  };
  for (const Case& c : cases) {
    Prepared p = Prepare(c.Text, table);
    // The prepared tree is checked in place before it is evaluated, so Evaluate runs on what the
    // second check leaves. ASSERT ends the test here, since evaluating a rejected tree would say
    // little.
    ASSERT_NO_THROW(CheckExpression(VARURU_INVALIDFILTER, "", "Orders", "filter expression", p.Tree.get(), nullptr,
                                    &table, true, true))
        << c.Text;
    EXPECT_EQ(p.Evaluate(), c.Expected) << c.Text;
  }
  // The value argument kept as it was still gives NULL.
  Prepared p = Prepare("COALESCE(SUBSTRING('' FROM 1), LEFT('abc' FOR 0)) IS NULL", table);
  const TExpToken& coalesce = *p.Tree->Left;
  // Both arguments give NULL, yet only the second is folded to a constant. The first stays a call
  // and must hang under the prepared COALESCE.
  EXPECT_EQ(coalesce.Arguments[0]->Kind, nkFunction);
  EXPECT_EQ(coalesce.Arguments[1]->Kind, nkConstant);
  EXPECT_EQ(coalesce.Arguments[0]->Parent, &coalesce);
}

TEST(OperatorEvaluationTest, FoldConstantConvertsOnlyWhatItCanKeep) {
  TFakeTable table;
  // Only the type of this column matters. The float 3.0 * 1 fits a 64-bit integer exactly and is
  // converted; the text 'x' has no conversion to it and keeps its own type.
  TExpTreePtr target = ParseAndCheck("Big", &table);
  TExpTreePtr subtree = ParseAndCheck("3.0 * 1", &table);
  TResultPtr folded(FoldConstant(*target, *subtree, &table, 0, &TFakeTable::Fetch));
  EXPECT_EQ(folded->Kind, nkConstant);
  EXPECT_EQ(folded->DataType, dtLargeInt);
  EXPECT_EQ(folded->Int64Value(), 3);
  subtree = ParseAndCheck("'x'", &table);
  folded.reset(FoldConstant(*target, *subtree, &table, 0, &TFakeTable::Fetch));
  EXPECT_EQ(folded->DataType, dtString);
}

}  // namespace
