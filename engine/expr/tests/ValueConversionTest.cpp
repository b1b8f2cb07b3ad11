/*
 * Checks how the expression engine turns a field value of one type into another in place, which
 * operand types its operators accept, and what type a result has. Small helpers build the stored
 * bytes of a value; the conversion tests put them into a zeroed buffer of fixed size, call
 * ConvertValue, and compare the entire buffer, so stray bytes count as failures too. The rule
 * tests are tables of type pairs with the expected answer, and the last tests run unary operators
 * on real tokens. Apart from the process-wide format settings that the default-text tests read,
 * the tests share no state and can run in any order.
 */
#include "engine/expr/ValueConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/core/DataTypes.h"
#include "engine/expr/ExpToken.h"
#include "platform/classlib/Bcd.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/FormatSettings.h"
#include "platform/classlib/NumberText.h"
#include "platform/classlib/SysUtils.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the value least significant byte first by shifting, so the expected bytes do not depend
// on the host's byte order. For example, 70000 is 0x00011170 and becomes 70 11 01 00.
template <typename T>
Bytes LE(T v) {
  Bytes b(sizeof(T));
  // Goes through the unsigned type so that a negative value yields its two's complement bytes:
  // int16_t -2 becomes 0xFFFE, stored as FE FF.
  auto u = static_cast<std::make_unsigned_t<T>>(v);
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
  return b;
}
Bytes I16(int16_t v) { return LE(v); }
Bytes U16(uint16_t v) { return LE(v); }
Bytes I32(int32_t v) { return LE(v); }
Bytes I64(int64_t v) { return LE(v); }
// Takes the bit pattern, so floats are compared bit for bit and an expected value must be exactly
// the double that the conversion produces.
Bytes F64(double v) { return LE(std::bit_cast<uint64_t>(v)); }
// Appends the terminator that a stored text carries. A literal passed here ends at its first zero
// byte, so tests that need bytes after a terminator build a Bytes list instead.
Bytes Str(std::string_view s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
// Builds a BCD value by way of Currency, with precision 32 and the given number of decimal places.
// Since Currency keeps four decimals, expected values must not need more. The text should already
// be rounded to the wanted places, as in "12.35" for the row that converts "12.345" at scale 2.
Bytes Bcd(std::string_view text, int places) {
  const auto c = StrToCurr(text);
  auto bcd = CurrToBcd(c, 32, places);
  EXPECT_TRUE(bcd.has_value());
  Bytes b(TBcd::Size);
  bcd->ToBytes(std::span<uint8_t, TBcd::Size>(b.data(), TBcd::Size));
  return b;
}
// Shifts the day count of EncodeDate by DateDelta to get the day number stored in a date field,
// where day 0 is no valid date.
int32_t Day(int y, int m, int d) { return static_cast<int32_t>(EncodeDate(y, m, d)) + DateDelta; }
// Milliseconds since midnight: 08:30:05.250 gives ((8 * 60 + 30) * 60 + 5) * 1000 + 250 =
// 30605250. The last one of a day is 86399999, which fits 32 bits.
int32_t MSecs(int h, int n, int s, int ms) { return ((h * 60 + n) * 60 + s) * 1000 + ms; }
// A timestamp is day number times 86400000 plus the milliseconds of the day. The product is far
// beyond 32 bits, hence the arithmetic in double; even in the year 9999 it is about 3.2e14, below
// 2^53, so whole milliseconds are exact and can be compared bitwise.
double Stamp(int y, int m, int d, int h, int n, int s, int ms) {
  return static_cast<double>(Day(y, m, d)) * 86400000.0 + MSecs(h, n, s, ms);
}

// Keeps the return value together with the whole buffer after the call, because ConvertValue
// overwrites its input and a refused conversion also has a defined effect on the buffer.
struct Conversion {
  bool Ok;
  std::array<uint8_t, kConvertBufferSize> Buffer;
};

// Runs one conversion on a fresh zeroed buffer, so anything nonzero behind the value was either
// passed in or written by ConvertValue. The copy is capped at the buffer size.
Conversion Convert(uint8_t source, const Bytes& value, uint8_t target, uint16_t targetSize = 513,
                   uint8_t scale = 0, uint16_t sourceSize = 0) {
  Conversion c{};
  std::memcpy(c.Buffer.data(), value.data(), std::min(value.size(), c.Buffer.size()));
  // Zero means "use the length of the value", so a source size of 0 cannot be tested through this
  // helper. A caller passes a size of its own when the value is followed by bytes that do not
  // belong to it.
  if (sourceSize == 0) sourceSize = static_cast<uint16_t>(value.size());
  c.Ok = ConvertValue(source, sourceSize, 0, target, targetSize, scale, c.Buffer.data());
  return c;
}

// Extends the expected bytes to the full buffer length, which turns each comparison into a check
// that the rest is zero. The input must not be longer than the buffer, since the copy is not
// capped.
Bytes Padded(const Bytes& b) {
  Bytes out(kConvertBufferSize, 0);
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

Bytes BufferOf(const Conversion& c) { return Bytes(c.Buffer.begin(), c.Buffer.end()); }

// ---- ConvertValue ---------------------------------------------------------------------------

struct ValueCase {
  // Shown in the trace of a failing row.
  const char* Name;
  uint8_t Source;
  Bytes Value;
  uint8_t Target;
  // Decimal places for a BCD target; rows with another target leave it 0.
  uint8_t Scale;
  bool Ok;
  // Left empty in refused rows, which then demand a buffer of zeros only.
  Bytes Expected;  // zero-padded to 513 bytes when compared
};

// Runs each row through Convert and checks both the verdict and the complete buffer. Rows that
// fail expect a cleared buffer, so the source value must not survive a refused conversion between
// these types.
TEST(ValueConversionTest, ConvertsEachRowAsItsTableSays) {
  // Narrowing to 16 or 32 bits keeps the low bits: 70000 - 65536 = 4464, and 0x100000002 becomes
  // 2. Text is stricter for a 32-bit target, where "99999999999" is refused. Floats and BCD values
  // lose their fraction toward zero (-1.7 gives -1, -7.99 gives -7), while a timestamp's half
  // millisecond goes to the even neighbour (2.5 gives 2). 2^53 + 1 has no double of its own and
  // becomes 9007199254740992.
  const ValueCase cases[] = {
      // string source
      {"text to date", dtString, Str("2003-07-15"), dtDate, 0, true, I32(Day(2003, 7, 15))},
      {"local text to date", dtString, Str("15/07/2003"), dtDate, 0, false, {}},
      {"text to boolean", dtString, Str("tRuE"), dtBoolean, 0, true, U16(1)},
      {"text to false", dtString, Str("FALSE"), dtBoolean, 0, true, U16(0)},
      {"bad boolean", dtString, Str("yes"), dtBoolean, 0, false, {}},
      {"text to smallint keeps low bits", dtString, Str("70000"), dtSmallInt, 0, true, I16(4464)},
      {"hex text to word", dtString, Str("$FFFF"), dtWord, 0, true, U16(0xFFFF)},
      {"text to integer", dtString, Str("-123"), dtInteger, 0, true, I32(-123)},
      {"too big for integer", dtString, Str("99999999999"), dtInteger, 0, false, {}},
      {"text to largeint", dtString, Str("9223372036854775807"), dtLargeInt, 0, true, I64(INT64_MAX)},
      {"text to float", dtString, Str("1.5e3"), dtFloat, 0, true, F64(1500)},
      {"comma is no decimal point", dtString, Str("1,5"), dtFloat, 0, false, {}},
      {"text to BCD", dtString, Str("12.345"), dtBCD, 2, true, Bcd("12.35", 2)},
      {"text to time", dtString, Str("08:30:05.250"), dtTime, 0, true, I32(MSecs(8, 30, 5, 250))},
      {"text to timestamp", dtString, Str("2004-02-29 23:59:59.999"), dtTimeStamp, 0, true,
       F64(Stamp(2004, 2, 29, 23, 59, 59, 999))},
      {"text to bytes", dtString, Str("ab"), dtBytes, 0, true, Str("ab")},
      {"text to BLOB", dtString, Str("ab"), dtBlob, 0, false, {}},
      {"text to unknown", dtString, Str("ab"), dtUnknown, 0, false, {}},
      // date source
      {"date to text", dtDate, I32(Day(987, 3, 5)), dtString, 0, true, Str("0987-03-05")},
      {"date to timestamp", dtDate, I32(Day(2003, 7, 15)), dtTimeStamp, 0, true, F64(Stamp(2003, 7, 15, 0, 0, 0, 0))},
      {"day 0 has no text", dtDate, I32(0), dtString, 0, false, {}},
      {"the last day of the calendar", dtDate, I32(MaxDateNumber), dtString, 0, true, Str("9999-12-31")},
      {"a day past the calendar has no text", dtDate, I32(MaxDateNumber + 1), dtString, 0, false, {}},
      {"date to integer", dtDate, I32(5), dtInteger, 0, false, {}},
      {"date to bytes", dtDate, I32(0x01020304), dtVarBytes, 0, true, I32(0x01020304)},
      // boolean source
      {"boolean to text", dtBoolean, U16(1), dtString, 0, true, Str("True")},
      {"boolean to largeint", dtBoolean, U16(1), dtLargeInt, 0, true, I64(1)},
      {"boolean to BCD", dtBoolean, U16(1), dtBCD, 2, true, Bcd("1", 2)},
      {"boolean to float", dtBoolean, U16(1), dtFloat, 0, false, {}},
      // 16-bit source
      {"smallint to text", dtSmallInt, I16(-5), dtString, 0, true, Str("-5")},
      {"smallint 7 to boolean", dtSmallInt, I16(7), dtBoolean, 0, true, U16(1)},
      {"smallint sign-extends", dtSmallInt, I16(-2), dtLargeInt, 0, true, I64(-2)},
      {"smallint to word", dtSmallInt, I16(-1), dtWord, 0, true, U16(0xFFFF)},
      {"smallint to BCD", dtSmallInt, I16(-3), dtBCD, 4, true, Bcd("-3", 4)},
      {"smallint to date", dtSmallInt, I16(3), dtDate, 0, false, {}},
      {"word zero-extends", dtWord, U16(0xFFFF), dtInteger, 0, true, I32(65535)},
      {"word to smallint", dtWord, U16(0x8000), dtSmallInt, 0, true, I16(-32768)},
      {"word to float", dtWord, U16(40000), dtFloat, 0, true, F64(40000)},
      // 32-bit source
      {"integer 70000 to smallint", dtInteger, I32(70000), dtSmallInt, 0, true, I16(4464)},
      {"integer to text", dtInteger, I32(INT32_MIN), dtString, 0, true, Str("-2147483648")},
      {"integer to boolean", dtInteger, I32(1), dtBoolean, 0, false, {}},
      {"integer to BCD", dtInteger, I32(123456), dtBCD, 0, true, Bcd("123456", 0)},
      // float source
      {"float to text", dtFloat, F64(2.5), dtString, 0, true, Str("2.5")},
      {"float truncates", dtFloat, F64(-1.7), dtInteger, 0, true, I32(-1)},
      {"float keeps low bits", dtFloat, F64(70000.9), dtSmallInt, 0, true, I16(4464)},
      {"float beyond 64 bits", dtFloat, F64(1e19), dtLargeInt, 0, false, {}},
      {"float NaN", dtFloat, F64(std::nan("")), dtInteger, 0, false, {}},
      {"float to BCD via currency", dtFloat, F64(1.23456), dtBCD, 2, true, Bcd("1.23", 2)},
      {"float too big for currency", dtFloat, F64(1e300), dtBCD, 2, false, {}},
      {"float to boolean", dtFloat, F64(1), dtBoolean, 0, false, {}},
      // BCD source
      {"BCD to text", dtBCD, Bcd("-12.5", 2), dtString, 0, true, Str("-12.5")},
      {"BCD to float", dtBCD, Bcd("2.25", 2), dtFloat, 0, true, F64(2.25)},
      {"BCD truncates", dtBCD, Bcd("-7.99", 2), dtInteger, 0, true, I32(-7)},
      {"BCD to date", dtBCD, Bcd("1", 0), dtDate, 0, false, {}},
      {"malformed BCD", dtBCD, Bytes{32, 2, 0xFF, 0xFF}, dtFloat, 0, false, {}},
      // time source
      {"time to text", dtTime, I32(MSecs(8, 0, 0, 0)), dtString, 0, true, Str("08:00")},
      {"time to timestamp", dtTime, I32(MSecs(8, 0, 0, 0)), dtTimeStamp, 0, true,
       F64(693594.0 * 86400000.0 + 28800000.0)},
      {"time out of the day", dtTime, I32(-1), dtString, 0, false, {}},
      {"time to date", dtTime, I32(1), dtDate, 0, false, {}},
      // timestamp source
      {"timestamp to text", dtTimeStamp, F64(Stamp(1999, 12, 31, 23, 59, 59, 999)), dtString, 0, true,
       Str("1999-12-31 23:59:59.999")},
      {"timestamp to date", dtTimeStamp, F64(Stamp(2004, 1, 1, 12, 0, 0, 0)), dtDate, 0, true, I32(Day(2004, 1, 1))},
      {"timestamp rounds half to even", dtTimeStamp, F64(Stamp(2004, 1, 1, 0, 0, 0, 2) + 0.5), dtTime, 0, true,
       I32(2)},
      {"timestamp to time", dtTimeStamp, F64(Stamp(2004, 1, 1, 13, 14, 15, 16)), dtTime, 0, true,
       I32(MSecs(13, 14, 15, 16))},
      {"timestamp before day 1", dtTimeStamp, F64(-5), dtString, 0, false, {}},
      {"timestamp past the calendar", dtTimeStamp, F64((MaxDateNumber + 1.0) * 86400000.0 + 5), dtString, 0, false, {}},
      {"timestamp to integer", dtTimeStamp, F64(1), dtInteger, 0, false, {}},
      // 64-bit source
      {"largeint to text", dtLargeInt, I64(INT64_MIN), dtString, 0, true, Str("-9223372036854775808")},
      {"largeint low 32 bits", dtLargeInt, I64(0x100000002LL), dtInteger, 0, true, I32(2)},
      {"largeint to float", dtLargeInt, I64((1LL << 53) + 1), dtFloat, 0, true, F64(9007199254740992.0)},
      {"largeint beyond currency", dtLargeInt, I64(INT64_MAX), dtBCD, 0, false, {}},
      {"largeint to BCD", dtLargeInt, I64(-42), dtBCD, 1, true, Bcd("-42", 1)},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The target size is 513 for every row, also for targets of 2, 4 or 8 bytes, so those results
    // must come out right without an exact size. Cutting to a smaller target is tested separately.
    const Conversion r = Convert(c.Source, c.Value, c.Target, 513, c.Scale);
    // EXPECT rather than ASSERT lets the buffer be compared even if the verdict is wrong, and lets
    // the remaining rows run.
    EXPECT_EQ(r.Ok, c.Ok);
    EXPECT_EQ(BufferOf(r), Padded(c.Expected));
  }
}

// Every source with a rule against every target code: which conversions succeed, and that a
// refused one leaves the buffer all zero.
TEST(ValueConversionTest, EveryPairSucceedsExactlyWhereARuleExists) {
  struct Source {
    uint8_t Type;
    Bytes Value;
    // Target codes that must succeed. A set may contain the source's own code, but the loop skips
    // that pair.
    std::set<uint8_t> Targets;  // besides the type itself
  };
  // The codes are plain numbers rather than dt constants, so renumbering a type makes this test
  // fail as well.
  const std::set<uint8_t> integers{1, 5, 6, 7, 8, 9, 12, 15, 18};
  // Adds code 4, the boolean, which 16-bit sources can reach and the wider numeric sources cannot.
  const std::set<uint8_t> shorts{1, 4, 5, 6, 7, 8, 9, 12, 15, 18};
  const Source sources[] = {
      {dtDate, I32(Day(2000, 1, 2)), {1, 9, 11, 15}},
      {dtBoolean, U16(1), {1, 5, 6, 8, 9, 12, 15, 18}},
      {dtSmallInt, I16(3), shorts},
      {dtWord, U16(3), shorts},
      {dtInteger, I32(3), integers},
      {dtFloat, F64(3), integers},
      {dtBCD, Bcd("3", 0), integers},
      {dtLargeInt, I64(3), integers},
      {dtTime, I32(1000), {1, 9, 11, 15}},
      {dtTimeStamp, F64(Stamp(2000, 1, 2, 3, 4, 5, 6)), {1, 2, 9, 10, 15}},
  };
  for (const Source& s : sources) {
    // The range also covers codes that have no named type in these tables, such as 19, and these
    // must be refused for all listed sources.
    for (uint8_t target = 0; target <= 20; ++target) {
      // A value converted to its own type follows separate rules, covered by the next test.
      if (target == s.Type) continue;
      SCOPED_TRACE(testing::Message() << "source " << int(s.Type) << " target " << int(target));
      const Conversion r = Convert(s.Type, s.Value, target, 513, 2);
      const bool expected = s.Targets.count(target) != 0;
      EXPECT_EQ(r.Ok, expected);
      // CanConvertType answers without seeing a value, so it has to agree with what ConvertValue
      // does for a well-formed one. Adding a conversion to one function and not to the other fails
      // here.
      EXPECT_EQ(CanConvertType(s.Type, target, false), expected);
      if (!expected) {
        EXPECT_EQ(BufferOf(r), Padded({}));
      }
    }
  }
}

// Converting to the same type still does work for texts and byte strings, which are cut to the
// target size and cleared behind the cut. Other types pass through untouched.
TEST(ValueConversionTest, SameTypeCutsTextsAndBytesAndLeavesOtherValues) {
  // A string to itself with target size 4 keeps 4 bytes of text.
  Conversion r = Convert(dtString, Str("abcdefgh"), dtString, 4);
  EXPECT_TRUE(r.Ok);
  // The target size counts text bytes without the terminator: size 4 keeps "abcd" and the zero
  // follows in the fifth byte.
  EXPECT_EQ(BufferOf(r), Padded(Str("abcd")));
  // Never half a character: "ab" + a double-byte character, cut after 3 bytes.
  r = Convert(dtString, Str("ab\x83\x41z"), dtString, 3);
  // 0x83 is the lead byte of a two-byte character whose trail byte is 0x41. A plain cut after 3
  // bytes would keep the lead byte alone, so the text ends one byte earlier. In the literal, the z
  // also ends the hex escape; a hex digit in its place would become part of it.
  EXPECT_EQ(BufferOf(r), Padded(Str("ab")));
  // Bytes past the terminator are dropped.
  r = Convert(dtString, Bytes{'a', 0, 'x', 'y'}, dtString, 513);
  // The x and y have to be zeroed, not merely hidden behind the terminator, because the comparison
  // covers the whole buffer.
  EXPECT_EQ(BufferOf(r), Padded(Str("a")));
  // Bytes keep min(source, target) bytes, the rest zero.
  r = Convert(dtBytes, Bytes{1, 2, 3, 4, 5}, dtBytes, 3);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(BufferOf(r), Padded({1, 2, 3}));
  // Another type is left as it is, bytes beyond the value included.
  Bytes odd = I32(7);
  // This byte lies behind the four bytes of the integer and acts as a marker: it must still be
  // there after the call.
  odd.push_back(0x55);
  // Passes source size 4 explicitly; the default would take the length of the list, 5, and count
  // the marker as part of the value.
  r = Convert(dtInteger, odd, dtInteger, 4, 0, 4);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(BufferOf(r), Padded(odd));
}

// A byte source is not interpreted at all: the bytes are cut to the target size and the rest is
// cleared, whatever the target type. Four bytes sent to an integer of target size 2 therefore
// leave 9, 8 and zeros.
TEST(ValueConversionTest, ByteSourcesAreCopiedRawAndRefuseABlob) {
  Conversion r = Convert(dtVarBytes, Bytes{9, 8, 7, 6}, dtInteger, 2);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(BufferOf(r), Padded({9, 8}));
  r = Convert(dtBytes, Bytes{'a', 'b'}, dtString, 513);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(BufferOf(r), Padded({'a', 'b'}));
  r = Convert(dtBytes, Bytes{1, 2}, dtBlob, 513);
  EXPECT_FALSE(r.Ok);
  // Unlike the refused conversions in the table above, this one keeps the source bytes. A caller
  // cannot take a false result to mean that the buffer is empty.
  EXPECT_EQ(BufferOf(r), Padded({1, 2}));  // unchanged
  // The raw bytes of a string source are its text zero-padded to the source size.
  r = Convert(dtString, Bytes{'a', 0, 'x'}, dtBytes, 3);
  // The x behind the terminator is replaced by zero although it lies within the source size of 3,
  // so leftovers of an earlier, longer text do not reach the byte field.
  EXPECT_EQ(BufferOf(r), Padded({'a', 0, 0}));
}

// For these source codes ConvertValue reports success without touching the buffer. A true result
// therefore does not prove that the bytes now have the target type; CanConvertType, for instance,
// refuses sources 0 and 13.
TEST(ValueConversionTest, SourcesWithoutARuleLeaveTheBufferAlone) {
  for (uint8_t source : {uint8_t{0}, dtBlob, uint8_t{13}, uint8_t{17}, uint8_t{19}}) {
    const Bytes value{1, 2, 3, 4};
    const Conversion r = Convert(source, value, dtString);
    EXPECT_TRUE(r.Ok) << int(source);
    EXPECT_EQ(BufferOf(r), Padded(value));
  }
}

// The buffer holds 513 bytes, which is 512 bytes of text plus a terminator. A source that fills
// all of it must be cut by one byte, or later reads of the text would run past the end.
TEST(ValueConversionTest, AFiveHundredTwelveByteTextStaysTerminated) {
  const std::string big(600, 'x');
  Conversion r{};
  std::memcpy(r.Buffer.data(), big.data(), r.Buffer.size());  // no terminator within 513 bytes
  // Calls ConvertValue directly to state a source size of exactly 513; Convert would pass the
  // length of the original text, 600.
  EXPECT_TRUE(ConvertValue(dtString, 513, 0, dtString, 513, 0, r.Buffer.data()));
  EXPECT_EQ(r.Buffer[511], 'x');
  EXPECT_EQ(r.Buffer[512], 0);
  // A text to a text of another type is bounded likewise: the BCD text of a long text fails.
  std::memcpy(r.Buffer.data(), big.data(), r.Buffer.size());
  // The buffer was filled again just before this, since the first call had put a terminator into
  // its last byte. The scan for a number must stop within the source size even though no zero byte
  // ends the text.
  EXPECT_FALSE(ConvertValue(dtString, 513, 0, dtBCD, 34, 2, r.Buffer.data()));
}

// ---- Value texts --------------------------------------------------------------------------

TEST(ValueConversionTest, ValidatesValueTextsByType) {
  struct Case {
    const char* Text;
    uint16_t Type;
    bool Valid;
  };
  // An empty text is valid for an integer, and string, byte, BLOB and unknown types take any text.
  // Keywords ignore case but must suit the type: CURRENT_TIME is no date, while a timestamp takes
  // all three keywords as well as a date or a time alone. Integer texts are checked against the
  // exact range, so 65535 is a word and 32768 is no smallint, in contrast to ConvertValue, which
  // keeps the low bits.
  const Case cases[] = {
      {"anything", dtString, true},     {"", dtInteger, true},           {"x", 19, true},
      {"x", dtBytes, true},             {"x", dtVarBytes, true},         {"x", dtBlob, true},
      {"current_date", dtDate, true},   {"2004-02-29", dtDate, true},    {"2003-02-29", dtDate, false},
      {"CURRENT_TIME", dtDate, false},  {"Current_Time", dtTime, true},  {"25:00", dtTime, false},
      {"12:30:15.5", dtTime, true},     {"CURRENT_DATE", dtTimeStamp, true},
      {"current_time", dtTimeStamp, true}, {"CURRENT_TIMESTAMP", dtTimeStamp, true},
      {"2004-01-01 10:00", dtTimeStamp, true}, {"10:00", dtTimeStamp, true},
      {"2004-01-01", dtTimeStamp, true}, {"soon", dtTimeStamp, false},
      {"true", dtBoolean, true},        {"1", dtBoolean, false},         {"-32768", dtSmallInt, true},
      {"32768", dtSmallInt, false},     {"65535", dtWord, true},         {"-1", dtWord, false},
      {"2147483647", dtInteger, true},  {"2147483648", dtInteger, false}, {"1.5", dtFloat, true},
      {"1.5x", dtFloat, false},         {"12.3456", dtBCD, true},        {"abc", dtBCD, false},
      {"-9223372036854775808", dtLargeInt, true}, {"9223372036854775808", dtLargeInt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidValueText(c.Text, c.Type), c.Valid) << c.Text << " " << c.Type;
}

// The old words now, date and time become CURRENT_ keywords where they suit the type, and readable
// dates, times and numbers are rewritten in one neutral form. What cannot be read as a date or
// time is returned as it was, as is text for an integer.
TEST(ValueConversionTest, UpgradesOldDefaultTexts) {
  struct Case {
    const char* Text;
    uint16_t Type;
    const char* Result;
  };
  // The word has to match the type: "DATE" for a time field stays "DATE". A time alone in a
  // timestamp field gets the day 1899-12-30, and seconds are left out of the result when they are
  // zero.
  const Case cases[] = {
      {"now", dtTimeStamp, "CURRENT_TIMESTAMP"},
      {"Date", dtTimeStamp, "CURRENT_DATE"},
      {"TIME", dtTimeStamp, "CURRENT_TIME"},
      {"2003/07/15 8:05:09", dtTimeStamp, "2003-07-15 08:05:09"},
      // The local date-and-time reading also takes a date or a time alone.
      {"2003/07/15", dtTimeStamp, "2003-07-15 00:00"},
      {"8:05", dtTimeStamp, "1899-12-30 08:05"},
      {"whenever", dtTimeStamp, "whenever"},
      {"DATE", dtDate, "CURRENT_DATE"},
      {"2003/07/15", dtDate, "2003-07-15"},
      {"tomorrow", dtDate, "tomorrow"},
      {"time", dtTime, "CURRENT_TIME"},
      {"DATE", dtTime, "DATE"},
      {"13:45:30", dtTime, "13:45:30"},
      {"1.50", dtFloat, "1.5"},
      {"2.125", dtBCD, "2.125"},
      {"", dtDate, ""},
      {"now", dtInteger, "now"},
  };
  for (const Case& c : cases) EXPECT_EQ(UpgradeDefaultText(c.Text, c.Type), c.Result) << c.Text;
  // Numeric types throw on unreadable text instead of returning it, so a caller that upgrades
  // float or BCD defaults must be ready for EConvertError.
  EXPECT_THROW(UpgradeDefaultText("abc", dtFloat), EConvertError);
  EXPECT_THROW(UpgradeDefaultText("abc", dtBCD), EConvertError);
}

// A table upgrade reads the old texts in the table's own settings, handed to each conversion; the
// process's settings, which other threads read meanwhile, are neither used nor changed.
TEST(ValueConversionTest, UpgradedDefaultTextsAreReadInTheSettingsGiven) {
  // Starts from a complete set and changes four fields. The two number separators are swapped
  // together, because a dot cannot both group digits and mark the decimals.
  TFormatSettings table = JapaneseFormatSettings();
  table.DecimalSeparator = ',';
  table.ThousandSeparator = '.';
  table.DateSeparator = '.';
  table.ShortDateFormat = "dd/mm/yyyy";
  // Copies the process settings before any upgrade, so that the last two checks can show that they
  // did not change.
  const TFormatSettings before = FormatSettings();
  EXPECT_EQ(UpgradeDefaultText("1,5", dtFloat, table), "1.5");
  EXPECT_EQ(UpgradeDefaultText("2,125", dtBCD, table), "2.125");
  // Read day first with dots, as the given settings say; the result is in the neutral form and no
  // longer depends on them.
  EXPECT_EQ(UpgradeDefaultText("15.07.2003", dtDate, table), "2003-07-15");
  // Without explicit settings the dot is the decimal point again, which shows that the table's
  // settings did not leak from the calls before.
  EXPECT_EQ(UpgradeDefaultText("1.50", dtFloat), "1.5");
  EXPECT_EQ(FormatSettings().DecimalSeparator, before.DecimalSeparator);
  EXPECT_EQ(FormatSettings().ShortDateFormat, before.ShortDateFormat);
}

// Any nonzero word tried here collapses to 1, including 0xFFFF with all bits set, so booleans can
// be compared as plain numbers afterwards.
TEST(ValueConversionTest, WordToBoolKeepsZeroAndOne) {
  EXPECT_EQ(WordToBool(0), 0);
  EXPECT_EQ(WordToBool(1), 1);
  EXPECT_EQ(WordToBool(0xFFFF), 1);
  EXPECT_EQ(WordToBool(2), 1);
}

// ---- Families and operand rules -------------------------------------------------------------

TEST(ValueConversionTest, TypeFamilies) {
  // The arguments are type, subtype and whether an unknown type, code 0, is accepted. A BLOB
  // counts as a string only through its memo subtype.
  EXPECT_TRUE(IsStringType(dtString, 0, false));
  EXPECT_TRUE(IsStringType(dtBlob, stMemo, false));
  EXPECT_FALSE(IsStringType(dtBlob, 0, false));
  EXPECT_FALSE(IsStringType(0, 0, false));
  EXPECT_TRUE(IsStringType(0, 0, true));
  EXPECT_TRUE(IsMemoType(dtBlob, stMemo, false));
  EXPECT_FALSE(IsMemoType(dtString, 0, false));
  for (uint8_t t = 0; t <= 20; ++t) {
    // Codes 7 and 8 are numeric but not integers. Comparing every code from 0 to 20 also catches a
    // type that slips into a family by mistake.
    const bool numeric = t == 5 || t == 6 || t == 7 || t == 8 || t == 12 || t == 18;
    const bool integer = t == 5 || t == 6 || t == 12 || t == 18;
    const bool dateTime = t == 2 || t == 10 || t == 11;
    EXPECT_EQ(IsNumericType(t, 0, false), numeric) << int(t);
    EXPECT_EQ(IsIntegerType(t, 0, false), integer) << int(t);
    EXPECT_EQ(IsDateTimeType(t, 0, false), dateTime) << int(t);
    // The flag adds code 0 and nothing else to the family.
    EXPECT_EQ(IsNumericType(t, 0, true), numeric || t == 0);
  }
}

TEST(ValueConversionTest, UnaryOperandsAndResults) {
  // A word has no room for negative values, so minus is refused while plus is allowed.
  EXPECT_FALSE(UnaryOperandAllowed(opNegate, dtWord, false));
  EXPECT_TRUE(UnaryOperandAllowed(opUnaryPlus, dtWord, false));
  for (uint8_t t : {dtDate, dtSmallInt, dtInteger, dtFloat, dtBCD, dtTime, dtTimeStamp, dtLargeInt}) {
    EXPECT_TRUE(UnaryOperandAllowed(opNegate, t, false)) << int(t);
    EXPECT_TRUE(UnaryOperandAllowed(opUnaryPlus, t, false)) << int(t);
    // The result keeps the operand's type without widening, which is why negating the smallest
    // integer wraps in the evaluation test below.
    EXPECT_EQ(UnaryResultType(opNegate, t), t);
  }
  EXPECT_FALSE(UnaryOperandAllowed(opNegate, dtString, false));
  EXPECT_TRUE(UnaryOperandAllowed(opNot, dtBoolean, false));
  EXPECT_FALSE(UnaryOperandAllowed(opNot, dtInteger, false));
  EXPECT_FALSE(UnaryOperandAllowed(opNot, 0, false));
  EXPECT_TRUE(UnaryOperandAllowed(opNot, 0, true));
  EXPECT_TRUE(UnaryOperandAllowed(opNegate, 0, true));
  // A binary operator is refused here even for a numeric operand with unknown types accepted, and
  // its unary result type is 0.
  EXPECT_FALSE(UnaryOperandAllowed(opAdd, dtInteger, true));
  EXPECT_EQ(UnaryResultType(opNot, dtBoolean), dtBoolean);
  EXPECT_EQ(UnaryResultType(opAdd, dtInteger), 0);
  // A sign keeps the subtype, so negated money is still money; opNot drops it.
  EXPECT_EQ(UnaryResultSubType(opNegate, dtFloat, stMoney), stMoney);
  EXPECT_EQ(UnaryResultSubType(opNot, dtBoolean, 5), 0);
}

TEST(ValueConversionTest, BinaryOperandPairs) {
  struct Case {
    uint8_t Op;
    // Type and subtype of the left operand, then of the right one.
    uint8_t L, LS, R, RS;
    bool AllowUnknown;
    bool Allowed;
  };
  // Booleans and bytes can be tested for equality but not ordered. Addition takes a date with an
  // integer in either order, whereas subtraction depends on the order: date minus integer is
  // allowed, integer minus date is not. An unknown operand is accepted only with the flag set and
  // a partner that suits the operator; two unknown operands are refused for opEqual even then.
  const Case cases[] = {
      {opEqual, dtString, 0, dtBlob, stMemo, false, true},
      {opEqual, dtString, 0, dtBlob, 0, false, false},
      {opEqual, dtDate, 0, dtTimeStamp, 0, false, true},
      {opEqual, dtTimeStamp, 0, dtDate, 0, false, true},
      {opEqual, dtDate, 0, dtTime, 0, false, false},
      {opEqual, dtBoolean, 0, dtBoolean, 0, false, true},
      {opEqual, dtBytes, 0, dtBytes, 0, false, true},
      {opEqual, dtVarBytes, 0, dtVarBytes, 0, false, false},
      {opEqual, dtBCD, 0, dtWord, 0, false, true},
      {opEqual, dtString, 0, dtInteger, 0, false, false},
      {opLess, dtBoolean, 0, dtBoolean, 0, false, false},
      {opLess, dtBytes, 0, dtBytes, 0, false, false},
      {opGreaterEqual, dtTime, 0, dtTime, 0, false, true},
      {opAnd, dtBoolean, 0, dtBoolean, 0, false, true},
      {opOr, dtBoolean, 0, dtInteger, 0, false, false},
      {opAdd, dtString, 0, dtString, 0, false, true},
      {opAdd, dtBlob, stMemo, dtString, 0, false, true},
      {opAdd, dtString, 0, dtInteger, 0, false, false},
      {opAdd, dtDate, 0, dtSmallInt, 0, false, true},
      {opAdd, dtLargeInt, 0, dtDate, 0, false, true},
      {opAdd, dtDate, 0, dtDate, 0, false, false},
      {opAdd, dtTimeStamp, 0, dtWord, 0, false, true},
      {opAdd, dtTime, 0, dtTime, 0, false, false},
      {opAdd, dtFloat, 0, dtBCD, 0, false, true},
      {opAdd, dtDate, 0, dtFloat, 0, false, false},
      {opMultiply, dtBCD, 0, dtWord, 0, false, true},
      {opMultiply, dtDate, 0, dtInteger, 0, false, false},
      {opDivide, dtFloat, 0, dtSmallInt, 0, false, true},
      {opMod, dtLargeInt, 0, dtWord, 0, false, true},
      {opMod, dtFloat, 0, dtInteger, 0, false, false},
      // Subtraction: what operator evaluation computes, in that order only.
      {opSubtract, dtDate, 0, dtDate, 0, false, true},
      {opSubtract, dtDate, 0, dtInteger, 0, false, true},
      {opSubtract, dtTime, 0, dtTime, 0, false, true},
      {opSubtract, dtTime, 0, dtLargeInt, 0, false, true},
      {opSubtract, dtTimeStamp, 0, dtDate, 0, false, true},
      {opSubtract, dtTimeStamp, 0, dtTime, 0, false, true},
      {opSubtract, dtTimeStamp, 0, dtTimeStamp, 0, false, true},
      {opSubtract, dtTimeStamp, 0, dtSmallInt, 0, false, true},
      {opSubtract, dtBCD, 0, dtFloat, 0, false, true},
      {opSubtract, dtWord, 0, dtLargeInt, 0, false, true},
      {opSubtract, dtSmallInt, 0, dtDate, 0, false, false},
      {opSubtract, dtInteger, 0, dtTime, 0, false, false},
      {opSubtract, dtLargeInt, 0, dtTimeStamp, 0, false, false},
      {opSubtract, dtDate, 0, dtTimeStamp, 0, false, false},
      {opSubtract, dtTime, 0, dtTimeStamp, 0, false, false},
      {opSubtract, dtDate, 0, dtTime, 0, false, false},
      {opSubtract, dtString, 0, dtString, 0, false, false},
      // Unknown types.
      {opEqual, 0, 0, dtBlob, 0, true, true},
      {opEqual, 0, 0, dtVarBytes, 0, true, false},
      {opEqual, 0, 0, dtInteger, 0, false, false},
      {opEqual, 0, 0, 0, 0, true, false},
      {opLess, dtBoolean, 0, 0, 0, true, false},
      {opLess, dtString, 0, 0, 0, true, true},
      {opAnd, 0, 0, dtBoolean, 0, true, true},
      {opAdd, 0, 0, dtBlob, 26, true, true},
      {opAdd, 0, 0, dtBoolean, 0, true, false},
      {opSubtract, dtString, 0, 0, 0, true, false},
      {opSubtract, 0, 0, dtDate, 0, true, true},
      {opMultiply, dtTime, 0, 0, 0, true, false},
      {opMod, 0, 0, dtLargeInt, 0, true, true},
      {opMod, 0, 0, dtFloat, 0, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OperandTypesAllowed(c.Op, c.L, c.LS, c.R, c.RS, c.AllowUnknown), c.Allowed)
        << "op " << int(c.Op) << " " << int(c.L) << "/" << int(c.LS) << " " << int(c.R) << "/" << int(c.RS);
}

TEST(ValueConversionTest, BinaryResultTypesAndSubtypes) {
  struct Case {
    uint8_t Op, L, R, Type;
  };
  // Two 16-bit operands give an integer, since 40000 + 40000 no longer fits a word. Float wins
  // over BCD, and BCD over largeint. Dividing integers gives a float. Date minus date and time
  // minus time give integers, but differences that start from a timestamp give floats. An unknown
  // operand takes the other's type in addition, while unknown minus date stays 0, because date
  // minus date and timestamp minus date have different result types.
  const Case types[] = {
      {opEqual, dtString, dtString, dtBoolean}, {opOr, dtBoolean, dtBoolean, dtBoolean},
      {opAdd, dtString, dtString, dtString},    {opAdd, dtBlob, dtString, dtBlob},
      {opAdd, dtString, dtBlob, dtBlob},        {opAdd, dtDate, dtInteger, dtDate},
      {opAdd, dtSmallInt, dtTime, dtTime},      {opAdd, dtLargeInt, dtTimeStamp, dtTimeStamp},
      {opAdd, dtSmallInt, dtWord, dtInteger},   {opAdd, dtInteger, dtLargeInt, dtLargeInt},
      {opAdd, dtBCD, dtLargeInt, dtBCD},        {opAdd, dtBCD, dtFloat, dtFloat},
      {opSubtract, dtDate, dtDate, dtInteger},  {opSubtract, dtDate, dtWord, dtDate},
      {opSubtract, dtTimeStamp, dtDate, dtFloat}, {opSubtract, dtTime, dtTime, dtInteger},
      {opSubtract, dtTimeStamp, dtTime, dtFloat}, {opSubtract, dtTimeStamp, dtTimeStamp, dtFloat},
      {opSubtract, dtTime, dtSmallInt, dtTime}, {opSubtract, dtTimeStamp, dtLargeInt, dtTimeStamp},
      {opMultiply, dtWord, dtWord, dtInteger},  {opMultiply, dtFloat, dtBCD, dtFloat},
      {opDivide, dtInteger, dtInteger, dtFloat}, {opDivide, dtBCD, dtInteger, dtBCD},
      {opDivide, dtBCD, dtFloat, dtFloat},      {opMod, dtInteger, dtSmallInt, dtInteger},
      {opMod, dtWord, dtLargeInt, dtLargeInt},  {opAdd, 0, dtInteger, dtInteger},
      {opAdd, 0, dtFloat, dtFloat},             {opAdd, 0, dtString, dtString},
      {opAdd, dtBlob, 0, dtBlob},               {opSubtract, 0, dtDate, 0},
  };
  for (const Case& c : types)
    EXPECT_EQ(BinaryResultType(c.Op, c.L, c.R), c.Type) << int(c.Op) << " " << int(c.L) << " " << int(c.R);

  // The memo subtype reaches the result from either operand, and so does money in arithmetic.
  // Subtracting a date or comparing drops it.
  EXPECT_EQ(BinaryResultSubType(opAdd, dtString, 0, dtBlob, stMemo), stMemo);
  EXPECT_EQ(BinaryResultSubType(opAdd, dtBlob, stMemo, dtBlob, stMemo), stMemo);
  EXPECT_EQ(BinaryResultSubType(opAdd, dtString, 0, dtString, 0), 0);
  EXPECT_EQ(BinaryResultSubType(opAdd, dtFloat, stMoney, dtInteger, 0), stMoney);
  EXPECT_EQ(BinaryResultSubType(opMultiply, dtInteger, 0, dtFloat, stMoney), stMoney);
  EXPECT_EQ(BinaryResultSubType(opSubtract, dtFloat, stMoney, dtInteger, 0), stMoney);
  EXPECT_EQ(BinaryResultSubType(opDivide, dtInteger, 0, dtFloat, stMoney), stMoney);
  EXPECT_EQ(BinaryResultSubType(opSubtract, dtFloat, stMoney, dtDate, 0), 0);
  EXPECT_EQ(BinaryResultSubType(opEqual, dtFloat, stMoney, dtFloat, stMoney), 0);
}

TEST(ValueConversionTest, CompatibleTypes) {
  EXPECT_TRUE(TypesCompatible(dtString, 0, dtBlob, stMemo, false));
  EXPECT_TRUE(TypesCompatible(dtTimeStamp, 0, dtDate, 0, false));
  EXPECT_TRUE(TypesCompatible(dtFloat, 0, dtWord, 0, false));
  // Bytes are compatible with bytes, but a BLOB without the memo subtype is not even compatible
  // with another one.
  EXPECT_TRUE(TypesCompatible(dtBytes, 0, dtBytes, 0, false));
  EXPECT_FALSE(TypesCompatible(dtTime, 0, dtTimeStamp, 0, false));
  EXPECT_FALSE(TypesCompatible(dtBlob, 0, dtBlob, 0, false));
  EXPECT_FALSE(TypesCompatible(dtString, 0, dtInteger, 0, false));
  EXPECT_TRUE(TypesCompatible(0, 0, dtBlob, 0, true));
  EXPECT_FALSE(TypesCompatible(0, 0, dtVarBytes, 0, true));
  // Two unknown types give no hint of a common type, so the flag does not help them.
  EXPECT_FALSE(TypesCompatible(0, 0, 0, 0, true));
  EXPECT_FALSE(TypesCompatible(0, 0, dtInteger, 0, false));
}

TEST(ValueConversionTest, CastableTypes) {
  // These sources may be cast to every code from 1 to 20. That is a statement about types only:
  // ConvertValue still refuses a string or bytes source for a BLOB target.
  for (uint8_t source : {dtString, dtBlob, dtBytes, dtVarBytes})
    for (uint8_t target = 1; target <= 20; ++target) EXPECT_TRUE(CanConvertType(source, target, false));
  EXPECT_FALSE(CanConvertType(dtString, 0, false));
  EXPECT_TRUE(CanConvertType(dtString, 0, true));
  EXPECT_TRUE(CanConvertType(dtDate, 0, true));
  // The flag covers an unknown target, not an unknown source, and it does not admit source code 13
  // either.
  EXPECT_FALSE(CanConvertType(0, dtString, true));
  EXPECT_FALSE(CanConvertType(13, 0, true));
  EXPECT_TRUE(CanConvertType(dtBoolean, dtBoolean, false));
  EXPECT_FALSE(CanConvertType(dtInteger, dtBoolean, false));
  EXPECT_FALSE(CanConvertType(dtDate, dtTime, false));
}

// Gives the stored size in bytes, or -1 for types whose length varies. Callers have to handle the
// -1 before using the result as a length.
TEST(ValueConversionTest, FixedValueSizes) {
  EXPECT_EQ(FixedValueSize(dtDate), 4);
  EXPECT_EQ(FixedValueSize(dtWord), 2);
  EXPECT_EQ(FixedValueSize(dtTimeStamp), 8);
  EXPECT_EQ(FixedValueSize(dtBlob), 8);
  EXPECT_EQ(FixedValueSize(dtBCD), 34);
  EXPECT_EQ(FixedValueSize(dtString), -1);
  EXPECT_EQ(FixedValueSize(dtBytes), -1);
}

// ---- Unary operators ----------------------------------------------------------------------

struct Unary {
  // Prepares an operand and a result token for one evaluation. Type and size are set before the
  // bytes are copied, so that the token has its final length when it is filled.
  TExpToken Operand, Result;
  Unary(uint8_t type, const Bytes& value, bool isNull, uint8_t resultType) {
    Operand.DataType = type;
    Operand.SetValueSize(static_cast<int32_t>(value.size()));
    std::copy(value.begin(), value.end(), Operand.Value());
    Operand.IsNull = isNull;
    Result.DataType = resultType;
    // A result type of varying length reports -1, which is raised to 2 so that the token gets a
    // usable size.
    Result.SetValueSize(std::max<int32_t>(FixedValueSize(resultType), 2));
    // Fills the result with a marker, so that bytes the operator did not write show up as 0xAB in
    // the comparison.
    std::memset(Result.Value(), 0xAB, static_cast<size_t>(Result.ValueSize()));
  }
  Bytes Value() const { return Bytes(Result.Value(), Result.Value() + Result.ValueSize()); }
};

TEST(ValueConversionTest, UnaryOperatorsOnValues) {
  struct Case {
    const char* Name;
    uint8_t Op;
    uint8_t Type;
    Bytes Value;
    bool IsNull;
    uint8_t ResultType;
    Bytes Expected;
    bool ResultNull;
  };
  // Negating the smallest value wraps back to itself, as its positive counterpart does not fit the
  // type. opNot looks at the stored value and not at the null flag, so a null zero gives a true
  // that is not null. Negating a null gives a null result with zeroed bytes. A string operand
  // cannot be negated, and the marker bytes remain.
  const Case cases[] = {
      {"is null of null", opIsNull, dtBoolean, U16(0), true, dtBoolean, U16(1), false},
      {"is null of value", opIsNull, dtBoolean, U16(1), false, dtBoolean, U16(0), false},
      {"is not null of value", opIsNotNull, dtInteger, I32(0), false, dtBoolean, U16(1), false},
      {"not true", opNot, dtBoolean, U16(1), false, dtBoolean, U16(0), false},
      {"not of a null zero is true", opNot, dtBoolean, U16(0), true, dtBoolean, U16(1), false},
      {"high bit counts", opNot | 0x80, dtBoolean, U16(0), false, dtBoolean, U16(1), false},
      {"minus smallint", opNegate, dtSmallInt, I16(-32768), false, dtSmallInt, I16(-32768), false},
      {"minus integer wraps", opNegate, dtInteger, I32(INT32_MIN), false, dtInteger, I32(INT32_MIN), false},
      {"minus integer", opNegate, dtInteger, I32(5), false, dtInteger, I32(-5), false},
      {"minus date", opNegate, dtDate, I32(3), false, dtDate, I32(-3), false},
      {"minus largeint wraps", opNegate, dtLargeInt, I64(INT64_MIN), false, dtLargeInt, I64(INT64_MIN), false},
      {"minus float", opNegate, dtFloat, F64(2.5), false, dtFloat, F64(-2.5), false},
      {"minus timestamp", opNegate, dtTimeStamp, F64(10), false, dtTimeStamp, F64(-10), false},
      {"minus BCD", opNegate, dtBCD, Bcd("1.25", 2), false, dtBCD, Bcd("-1.25", 2), false},
      {"plus word", opUnaryPlus, dtWord, U16(65535), false, dtWord, U16(65535), false},
      {"plus BCD", opUnaryPlus, dtBCD, Bcd("7.5", 2), false, dtBCD, Bcd("7.5", 2), false},
      {"minus null", opNegate, dtInteger, I32(9), true, dtInteger, I32(0), true},
      {"minus string writes nothing", opNegate, dtString, Str("a"), false, dtInteger, Bytes(4, 0xAB), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Unary u(c.Type, c.Value, c.IsNull, c.ResultType);
    // Both BCD rows are written with two decimal places, and the operand token has to carry the
    // same number.
    if (c.Type == dtBCD) u.Operand.TypeExtra = 2;
    EvaluateUnaryOperator(c.Op, u.Operand, u.Result);
    EXPECT_EQ(u.Value(), c.Expected);
    EXPECT_EQ(u.Result.IsNull, c.ResultNull);
  }
}

TEST(ValueConversionTest, BcdValuesThroughCurrency) {
  const Bytes b = Bcd("-12.3456", 4);
  // Currency holds the amount times 10000, so -12.3456 is stored as -123456.
  EXPECT_EQ(ReadBcdCurrency(b.data())->Value, -123456);
  const Bytes zero(34, 0);
  EXPECT_EQ(ReadBcdCurrency(zero.data())->Value, 0);  // precision 0
  Bytes bad = b;
  // Overwrites the first byte of packed digits. Both halves become 15, which is no decimal digit,
  // so the read must return an empty result rather than a number.
  bad[2] = 0xFF;
  EXPECT_FALSE(ReadBcdCurrency(bad.data()).has_value());
  uint8_t out[34] = {};
  // 15000 is 1.5 in ten-thousandths. With one decimal place, the 34 bytes must equal those the Bcd
  // helper builds from "1.5".
  EXPECT_TRUE(WriteBcdCurrency(Currency::FromScaled(15000), 1, out));
  EXPECT_EQ(Bytes(out, out + 34), Bcd("1.5", 1));
}

}  // namespace
