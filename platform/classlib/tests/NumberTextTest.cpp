/*
 * Checks conversions between numbers and text in both directions: integers, doubles and currency
 * amounts, written plainly, by format code or by format string, and read back. Most tests walk a
 * table of inputs and expected results and attach a text from the row to a failure, so one bad row
 * does not hide the others. Separators and currency layout come from a TFormatSettings, either the
 * Japanese one or the comma-decimal variant built here. The reading tests preset the output
 * variable, which shows that a refused text leaves it untouched.
 */
#include "platform/classlib/NumberText.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "platform/classlib/SysUtils.h"

namespace {

// Exchanges the roles of the two separators, so a conversion that ignored the settings passed to
// it would show up: 0.3 has to print as "0,3", and 1234.5 as "1.234,50".
TFormatSettings CommaDecimal() {
  TFormatSettings fs = JapaneseFormatSettings();
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  return fs;
}

TEST(NumberText, IntegerTexts) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-42), "-42");
  // The lowest value has no positive counterpart in int64_t, so code that negates first and then
  // prints digits would overflow here.
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  // The second argument is a minimum width, not a limit: 255 is padded to four digits, while
  // 0xABCDEF keeps all six although only two are asked for.
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  EXPECT_EQ(IntToHex(0xABCDEF, 2), "ABCDEF");

  // Hex texts cover the whole 32-bit pattern, so "$FFFFFFFF" reads as -1, while the decimal
  // "2147483648" is refused as one past INT32_MAX. Leading blanks are accepted, but a trailing
  // blank or a tab is not, and a sign or prefix without digits fails.
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"123", true, 123},          {" 123", true, 123},
      {"-123", true, -123},        {"+5", true, 5},
      {"$FF", true, 255},          {"0x1f", true, 31},
      {"-$10", true, -16},         {"$FFFFFFFF", true, -1},
      {"$80000000", true, INT32_MIN},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"007", true, 7},
      {"2147483648", false, 0},    {"-2147483649", false, 0},
      {"$100000000", false, 0},    {"12 ", false, 0},
      {"", false, 0},              {"-", false, 0},
      {"$", false, 0},             {"0x", false, 0},
      {"1.0", false, 0},           {"1e3", false, 0},
      {"\t1", false, 0},           {"--1", false, 0},
      {"99999999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // 77 occurs in no row, so finding it afterwards proves that a failed call wrote nothing.
    int32_t v = 77;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 77) << c.text;
  }
  try {
    StrToInt("x1");
    // Reached only when nothing was thrown. FAIL records the failure and returns from the test, so
    // the catch below never sees it.
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'x1' is not a valid integer value");
  }
  EXPECT_EQ(StrToIntDef("bad", -9), -9);

  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  // Sixteen hex digits fill all 64 bits and give -1; the seventeen-digit text further down no
  // longer fits and throws.
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64("4294967296"), 4294967296LL);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_THROW(StrToInt64("$10000000000000000"), EConvertError);
}

TEST(NumberText, FloatToStrIsShortestWithin15Digits) {
  const double inf = std::numeric_limits<double>::infinity();
  // Values are rounded to 15 significant digits and trailing zeros are dropped: 0.1 + 0.2 is
  // stored as 0.30000000000000004 and prints as "0.3". Plain notation holds up to 15 integer
  // digits, so 1e14 is written out and 1e15 becomes "1E15". On the small side 0.0001 stays plain
  // and 1e-5 switches. Negative zero loses its sign.
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {-1.5, "-1.5"},
      {100, "100"},
      {123.456, "123.456"},
      {1e14, "100000000000000"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e20, "1E20"},
      {-2.5e20, "-2.5E20"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-5, "1E-5"},
      {1.5e-7, "1.5E-7"},
      {DBL_MAX, "1.79769313486232E308"},
      {DBL_MIN, "2.2250738585072E-308"},
      {5e-324, "4.94065645841247E-324"},
      {0.5, "0.5"},
      {999999999999999.5, "1E15"},  // rounds up to 16 digits
      {0.1 + 0.7, "0.8"},
      {inf, "INF"},
      {-inf, "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.expected) << c.expected;
  EXPECT_EQ(FloatToStr(0.1 + 0.2, CommaDecimal()), "0,3");
  EXPECT_EQ(FloatToStr(1.5e-7, CommaDecimal()), "1,5E-7");
}

// Precision counts significant digits, while the meaning of digits depends on the format: decimals
// for fixed, number and currency, but the minimum exponent width for general and exponent. So
// 1234.5678 in ffGeneral with precision 3 gives "1.23E3" for digits 0 and "1.23E03" for digits 2.
// A fixed value too large for the precision, such as 1e20 at 15, falls back to the exponent form.
TEST(NumberText, FloatToStrFForms) {
  const TFormatSettings ja = JapaneseFormatSettings();
  TFormatSettings en = ja;
  en.CurrencyString = "$";
  en.CurrencyFormat = 0;
  en.NegCurrFormat = 0;
  struct Case {
    double value;
    TFloatFormat format;
    int precision, digits;
    // A null pointer stands for the comma-decimal settings, which the loop below puts in its
    // place.
    const TFormatSettings* fs;
    const char* expected;
  } cases[] = {
      {1234.5678, ffGeneral, 6, 0, &ja, "1234.57"},
      {1234.5678, ffGeneral, 3, 0, &ja, "1.23E3"},
      {1234.5678, ffGeneral, 3, 2, &ja, "1.23E03"},
      {1234.5678, ffExponent, 4, 2, &ja, "1.235E+03"},
      {-0.00012, ffExponent, 3, 0, &ja, "-1.20E-4"},
      {0, ffExponent, 4, 2, &ja, "0.000E+00"},
      {1234.5678, ffFixed, 15, 2, &ja, "1234.57"},
      {0.125, ffFixed, 15, 2, &ja, "0.13"},   // an exact half: away from zero
      {-0.125, ffFixed, 15, 2, &ja, "-0.13"},
      {2.5, ffFixed, 15, 0, &ja, "3"},
      {-0.001, ffFixed, 15, 2, &ja, "0.00"},  // rounds to zero: no sign
      {0.5, ffFixed, 15, 3, &ja, "0.500"},
      {1e20, ffFixed, 15, 2, &ja, "1.00000000000000E+20"},
      {1234567.891, ffNumber, 15, 2, &ja, "1,234,567.89"},
      {-1234567.891, ffNumber, 15, 0, &ja, "-1,234,568"},
      {123, ffNumber, 15, 1, &ja, "123.0"},
      {1234.5, ffCurrency, 15, 0, &ja, "\\1,235"},
      {-1234.5, ffCurrency, 15, 0, &ja, "-\\1,235"},
      {-1234.5, ffCurrency, 15, 2, &en, "($1,234.50)"},
      {1234.5, ffCurrency, 15, 2, &en, "$1,234.50"},
      {1234567.891, ffNumber, 15, 2, nullptr, "1.234.567,89"},
  };
  const TFormatSettings comma = CommaDecimal();
  for (const Case& c : cases)
    EXPECT_EQ(FloatToStrF(c.value, c.format, c.precision, c.digits, c.fs ? *c.fs : comma), c.expected)
        << c.expected;
}

TEST(NumberText, CurrencyPlacementTables) {
  TFormatSettings fs = JapaneseFormatSettings();
  fs.CurrencyString = "$";
  // The index is the NegCurrFormat value itself, so the order of the entries is what is being
  // checked: 0 gives "($1)", 5 gives "-1$" and 15 gives "(1 $)".
  const char* negative[16] = {"($1)", "-$1",  "$-1",  "$1-",  "(1$)",  "-1$",  "1-$",   "1$-",
                              "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)"};
  for (int i = 0; i < 16; ++i) {
    fs.NegCurrFormat = static_cast<uint8_t>(i);
    EXPECT_EQ(FloatToStrF(-1, ffCurrency, 15, 0, fs), negative[i]) << i;
  }
  // Positive amounts have their own, shorter table, indexed by CurrencyFormat; its numbers do not
  // line up with those of the negative one.
  const char* positive[4] = {"$1", "1$", "$ 1", "1 $"};
  for (int i = 0; i < 4; ++i) {
    fs.CurrencyFormat = static_cast<uint8_t>(i);
    EXPECT_EQ(FloatToStrF(1, ffCurrency, 15, 0, fs), positive[i]) << i;
  }
}

// A '0' always yields a digit, a '#' only when the value needs one, and a comma turns on grouping.
// With "0.0#", 1 gives "1.0" and 1.25 gives "1.25"; with "#", zero gives an empty text. Digits
// fill the placeholders around literals, so "00-00" turns 1234 into "12-34", and surplus integer
// digits are kept, so "0" prints 123456 whole.
TEST(NumberText, FormatFloatLanguage) {
  // Sections split by ';' serve positive, negative and zero values. The choice depends on the
  // rounded result: 0.01 under "0.0" becomes 0.0 and so takes the zero section. A negative section
  // supplies its own sign marks, giving "(1.3)", while an empty one falls back to the first
  // section with a minus, giving "-1.3". A ';' inside quotes does not split.
  struct Case {
    const char* format;
    double value;
    // In the exponent forms, "E+" writes the sign for positive exponents too and "E-" only for
    // negative ones. The number of integer placeholders sets the scale: "00.0E+0" shows 12345 as
    // "12.3E+3".
    const char* expected;
  } cases[] = {
      {"0.00", 2.5, "2.50"},
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"0", 0.5, "1"},
      {"0.00", 0.125, "0.13"},
      {"0.0", 0.25, "0.3"},
      {"0.0", 0.05, "0.1"},
      {"0.000", 1.0005, "1.000"},  // 1.0005 is stored a little below
      {"#,##0", 1234567, "1,234,567"},
      {"'\\'#,##0", 1234567, "\\1,234,567"},  // the program's price format: a quoted yen sign
      {"'\\'#,##0", 0, "\\0"},
      {"#,##0", 12, "12"},
      {"#,##0", 0, "0"},
      {"#,##0.00", -1234.5, "-1,234.50"},
      {"#,###", 1234567.8, "1,234,568"},
      {"0.##", 1, "1"},
      {"0.##", 1.5, "1.5"},
      {"0.0#", 1.5, "1.5"},
      {"0.0#", 1, "1.0"},
      {"0.0#", 1.25, "1.25"},
      {"#.##", 0.5, ".5"},
      {"#", 0, ""},
      {"000", 5, "005"},
      {"00-00", 1234, "12-34"},
      {"0", 123456, "123456"},
      {"0.00", -0.001, "0.00"},
      {"0.00E+00", 12345, "1.23E+04"},
      {"0.00E-00", 12345, "1.23E04"},
      {"0.00E-00", 0.00012345, "1.23E-04"},
      {"0.00e+0", -0.00012345, "-1.23e-4"},
      {"00.0E+0", 12345, "12.3E+3"},
      {"0.00E+00", 0, "0.00E+00"},
      {"0.0;(0.0);zero", 1.25, "1.3"},
      {"0.0;(0.0);zero", -1.25, "(1.3)"},
      {"0.0;(0.0);zero", 0, "zero"},
      {"0.0;(0.0);zero", 0.01, "zero"},
      {"0.0;(0.0);zero", -0.01, "zero"},
      {"0.0;;zero", -1.25, "-1.3"},
      {"0.0;", -1.25, "-1.3"},
      {"0.0;(0.0)", 0, "0.0"},
      {"\"Total: \"#,##0", 1234, "Total: 1,234"},
      {"'a;b' 0", 5, "a;b 5"},
      {"#,##0\x89\x7E", 1234, "1,234\x89\x7E"},
      {"0", 1e20, "1E20"},
      {"0", 1234567890123456789.0, "1.23456789012346E18"},
      {"0.00000000000000000000", 0.1, "0.10000000000000000000"},
      {"", 0.1 + 0.2, "0.3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatFloat(c.format, c.value, JapaneseFormatSettings()), c.expected) << c.format;
  // In the format string ',' and '.' keep their fixed meaning; only the output takes the
  // separators from the settings.
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, CommaDecimal()), "1.234,50");
}

TEST(NumberText, ReadsFloatTexts) {
  // Digits may be missing on one side of the point, but not on both, and an exponent needs at
  // least one digit. Overflow and underflow differ: "1e400" is refused, while "1e-400" succeeds as
  // 0, and the same holds for exponents too long for any integer type. Thousand separators, hex,
  // "inf" and "nan" are refused.
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},
      {" 1.5 ", true, 1.5},
      {"-1e3", true, -1000},
      {"+.5", true, 0.5},
      {"5.", true, 5},
      {"1E+2", true, 100},
      {"0.1", true, 0.1},
      {"0.30000000000000004", true, 0.1 + 0.2},
      {"000123.4500", true, 123.45},
      {"0.0000000000000000000000000000000000001", true, 1e-37},
      {"1e-400", true, 0},
      {"1.7976931348623157e308", true, DBL_MAX},
      {"1,5", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {".", false, 0},
      {"e5", false, 0},
      {"1e", false, 0},
      {"1e+", false, 0},
      {"1.2.3", false, 0},
      {"0x10", false, 0},
      {"1e400", false, 0},
      {"1.8e308", false, 0},
      {"inf", false, 0},
      {"nan", false, 0},
      {"1 5", false, 0},
      {"1,000", false, 0},
      {"1e99999999999999999999", false, 0},
      {"1e-99999999999999999999", true, 0},
  };
  for (const Case& c : cases) {
    double v = 77;
    EXPECT_EQ(TryStrToFloat(c.text, v, JapaneseFormatSettings()), c.ok) << c.text;
    // The comparison is exact, with no tolerance, so the reader has to give the very same double
    // as the literal in the row.
    EXPECT_EQ(v, c.ok ? c.value : 77) << c.text;
  }
  EXPECT_EQ(StrToFloat("1,5", CommaDecimal()), 1.5);
  // Here the point is the thousand separator, and it is refused rather than skipped.
  EXPECT_THROW(StrToFloat("1.5", CommaDecimal()), EConvertError);
  try {
    StrToFloat("abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'abc' is not a valid floating point value");
  }
  // Negative zero compares equal to zero, so only the sign bit can show that the minus was kept.
  EXPECT_TRUE(std::signbit(StrToFloat("-0")));
}

TEST(NumberText, FloatTextsRoundTrip) {
  // The fixed seed repeats the same bit patterns on each run, and the bits printed on a failure
  // identify the value.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // A NaN never equals itself, and the reading table refuses infinity, so neither can make the
    // round trip.
    if (!std::isfinite(v)) continue;
    // Seventeen significant digits are enough to identify any double. The 15 digits of FloatToStr
    // are not, which is why the second check compares texts instead of values.
    ASSERT_EQ(StrToFloat(FloatToStrF(v, ffGeneral, 17, 0)), v) << bits;
    // 15 digits read back and written again give the same text.
    std::string text = FloatToStr(v);
    ASSERT_EQ(FloatToStr(StrToFloat(text)), text) << bits;
  }
}

// The scaled integer counts ten-thousandths: 15000 is 1.5, and -1 is the smallest step, -0.0001.
// The two extremes must print all 19 digits, more than a double could carry.
TEST(NumberText, CurrencyTexts) {
  struct Case {
    int64_t scaled;
    const char* expected;
  } cases[] = {
      {0, "0"},
      {15000, "1.5"},
      {-1, "-0.0001"},
      {1000000, "100"},
      {INT64_MAX, "922337203685477.5807"},
      {INT64_MIN, "-922337203685477.5808"},
  };
  for (const Case& c : cases) EXPECT_EQ(CurrToStr(Currency::FromScaled(c.scaled)), c.expected);
  EXPECT_EQ(CurrToStr(Currency::FromScaled(15000), CommaDecimal()), "1,5");
  const TFormatSettings ja = JapaneseFormatSettings();
  EXPECT_EQ(CurrToStrF(Currency::FromScaled(12345000), ffCurrency, 0, ja), "\\1,235");
  EXPECT_EQ(CurrToStrF(Currency::FromScaled(-12345000), ffCurrency, 0, ja), "-\\1,235");
  // 1250 is 0.125, an exact half at two decimals, so it moves away from zero on both sides.
  EXPECT_EQ(CurrToStrF(Currency::FromScaled(1250), ffFixed, 2, ja), "0.13");
  EXPECT_EQ(CurrToStrF(Currency::FromScaled(-1250), ffFixed, 2, ja), "-0.13");
  // -0.0049 rounds to zero, and the minus goes with it.
  EXPECT_EQ(CurrToStrF(Currency::FromScaled(-49), ffFixed, 2, ja), "0.00");
  EXPECT_EQ(CurrToStrF(Currency::FromScaled(12345), ffFixed, 6, ja), "1.234500");
  EXPECT_EQ(CurrToStrF(Currency::FromScaled(INT64_MIN), ffNumber, 0, ja), "-922,337,203,685,478");
}

TEST(NumberText, ReadsCurrencyTextsExactly) {
  // The digits have to be rounded as text: "1.23454999999999999999" gives 12345, although as a
  // double it could not be told from 1.23455, which gives 12346. Range is checked after rounding,
  // so "922337203685477.58074" drops to INT64_MAX and fits, while a final 5 rounds up past it and
  // fails. A zero mantissa stays zero whatever its exponent.
  struct Case {
    const char* text;
    bool ok;
    int64_t scaled;
  } cases[] = {
      {"1.23456", true, 12346},
      {"1.23455", true, 12346},  // half away from zero
      {"-1.23455", true, -12346},
      {"1.23454999999999999999", true, 12345},
      {"0.00005", true, 1},
      {"0.00004", true, 0},
      {"1e3", true, 10000000},
      {"1e-5", true, 0},
      {"12.5E-1", true, 12500},
      {"922337203685477.5807", true, INT64_MAX},
      {"-922337203685477.5808", true, INT64_MIN},
      {"922337203685477.58074", true, INT64_MAX},
      {"922337203685477.5808", false, 0},
      {"922337203685477.58075", false, 0},
      {"1e15", false, 0},
      {"1e99999999", false, 0},
      {"0e99999999", true, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"1,5", false, 0},
  };
  for (const Case& c : cases) {
    Currency v = Currency::FromScaled(77);
    EXPECT_EQ(TryStrToCurr(c.text, v, JapaneseFormatSettings()), c.ok) << c.text;
    EXPECT_EQ(v.Value, c.ok ? c.scaled : 77) << c.text;
  }
  EXPECT_EQ(StrToCurr("1,5", CommaDecimal()).Value, 15000);
  EXPECT_THROW(StrToCurr("x"), EConvertError);
}

}  // namespace
