/*
 * Pins down the decimal type TBcd: its 34-byte stored form, its conversions to and from text,
 * currency, 64-bit integers and doubles, and the refusal of malformed values. Conversions that
 * take a precision and places, and those that read a number back, return an optional that is empty
 * on refusal, while BcdToStr and StrToBcd raise EBcdError. Tables of cases drive most checks, with
 * small helpers building the inputs and showing the bytes. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/classlib/Bcd.h"

namespace {

// Writes each byte as two digits, high nibble first, so the decimal digits of the value can be
// read straight from the text after the four header digits.
std::string Hex(const TBcd& bcd) {
  std::array<uint8_t, TBcd::Size> bytes{};
  bcd.ToBytes(bytes);
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Takes ten-thousandths, the unit currency is stored in: 15000 is 1.5.
Currency Curr(int64_t scaled) { return Currency::FromScaled(scaled); }

TBcd Parse(std::string_view text) {
  auto bcd = TryStrToBcd(text);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that has a result. A text that fails is reported here and the caller goes on with a
  // default TBcd.
  EXPECT_TRUE(bcd.has_value()) << text;
  return bcd.value_or(TBcd{});
}

// The byte layout is the stored form of table records: pin it byte for byte.
TEST(BcdTest, LayoutIsPrecisionSignPlacesThenDigitsMostSignificantFirst) {
  // Counts bytes, not digits, so that a row adds up to the record size: 2 header bytes + 14 + 2 +
  // 16 = 34 for 1.5. In the headers, 0x20 is precision 32, and 0x84 is the sign bit 0x80 with 4
  // places.
  auto zeros = [](size_t bytes) { return std::string(2 * bytes, '0'); };
  struct Case {
    int64_t scaled;  // currency units
    int precision, places;
    std::string hex;  // 34 bytes
  } cases[] = {
      // 1.5, 2 places: digits ...0150, the 30th digit in a low nibble.
      {15000, 32, 2, "2002" + zeros(14) + "0150" + zeros(16)},
      // -123.4567, 4 places: digits ...1234567 right-aligned in 32.
      {-1234567, 32, 4, "2084" + zeros(12) + "01234567" + zeros(16)},
      // Odd precision: 7 digits fill 3.5 bytes, the unused low nibble stays 0.
      {987650000, 7, 0, "0700" "00987650" + zeros(28)},
      // Zero is never negative.
      {0, 32, 2, "2002" + zeros(32)},
      {-1, 32, 3, "2003" + zeros(32)},
  };
  for (const auto& c : cases) {
    auto bcd = CurrToBcd(Curr(c.scaled), c.precision, c.places);
    // Stops the test here, since dereferencing an empty optional below would be undefined.
    ASSERT_TRUE(bcd.has_value()) << c.scaled;
    EXPECT_EQ(Hex(*bcd), c.hex) << c.scaled;
    std::array<uint8_t, TBcd::Size> bytes{};
    bcd->ToBytes(bytes);
    EXPECT_EQ(TBcd::FromBytes(bytes), *bcd);
  }
}

// Precision counts the decimals plus the integer digits without leading zeros: "000123.4500" has 3
// + 4 = 7, and "-0.05" has 2, both of them decimals. Trailing zeros of the decimals are kept
// because they set the places.
TEST(BcdTest, TextRoundTrips) {
  struct Case {
    const char* text;
    const char* canonical;
    int precision, places;
  } cases[] = {
      {"1.50", "1.50", 3, 2},
      {"-0.05", "-0.05", 2, 2},
      {"+7", "7", 1, 0},
      {"000123.4500", "123.4500", 7, 4},
      {"  42 ", "42", 2, 0},
      {"-0", "0", 1, 0},
      {"0.000", "0.000", 3, 3},
      {".5", "0.5", 1, 1},
      {"12.", "12", 2, 0},
      {"-9999999999999999999999999999999999999999999999999999999999999999",
       "-9999999999999999999999999999999999999999999999999999999999999999", 64, 0},
      {"0.000000000000000000000000000000000000000000000000000000000000001",
       "0.000000000000000000000000000000000000000000000000000000000000001", 63, 63},
  };
  for (const auto& c : cases) {
    auto bcd = TryStrToBcd(c.text);
    ASSERT_TRUE(bcd.has_value()) << c.text;
    EXPECT_EQ(bcd->Precision, c.precision) << c.text;
    EXPECT_EQ(bcd->Places(), c.places) << c.text;
    EXPECT_EQ(BcdToStr(*bcd), c.canonical) << c.text;
    // Holds for precision and places too, as the canonical text keeps the trailing zeros they are
    // counted from.
    EXPECT_EQ(TryStrToBcd(BcdToStr(*bcd)), bcd) << c.text;
  }
  EXPECT_FALSE(Parse("-0").IsNegative());
  EXPECT_EQ(BcdToStr(Parse("-1.25"), ','), "-1,25");
  EXPECT_EQ(BcdToStr(StrToBcd("-1,25", ','), ','), "-1,25");
}

TEST(BcdTest, BadTextsAreRefused) {
  const char* bad[] = {
      "", " ", "-", "+", ".", "-.", "1.2.3", "1e5", "abc", "1,5", "--1", "1-", "1 2", "0x10", "nan", "inf",
      "\x82\x4f",  // a double-byte digit zero
      // 65 significant digits, and 64 decimals (places hold 63 at most)
      "10000000000000000000000000000000000000000000000000000000000000000",
      "0.0000000000000000000000000000000000000000000000000000000000000001",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(TryStrToBcd(text).has_value()) << '"' << text << '"';
    EXPECT_THROW(StrToBcd(text), EBcdError) << '"' << text << '"';
  }
  // The explicit length carries the text past the NUL, and the split literal keeps the 2 from
  // being read as part of the octal escape.
  EXPECT_FALSE(TryStrToBcd(std::string_view("1\0" "2", 3)).has_value()) << "an embedded NUL";
  try {
    StrToBcd("12x");
    FAIL();
  } catch (const EBcdError& e) {
    EXPECT_STREQ(e.what(), "'12x' is not a valid BCD value");
  }
}

TEST(BcdTest, CurrencyConversions) {
  // Exact round trips with four places, across the whole currency range.
  for (int64_t v : {INT64_MIN, INT64_MIN + 1, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{15000}, INT64_MAX}) {
    // INT64_MIN is the delicate value: its magnitude, 9223372036854775808, does not fit a signed
    // 64-bit integer.
    auto bcd = CurrToBcd(Curr(v), 32, 4);
    ASSERT_TRUE(bcd.has_value()) << v;
    EXPECT_EQ(BcdToCurr(*bcd), Curr(v)) << v;
  }
  // Fewer places round half away from zero; more places append zeros.
  struct Case {
    int64_t scaled;
    int places;
    const char* text;
  } cases[] = {
      {12346, 2, "1.23"}, {12350, 2, "1.24"},   {-12350, 2, "-1.24"}, {-12349, 2, "-1.23"},
      {50, 2, "0.01"},    {49, 2, "0.00"},      {25000, 0, "3"},      {-25000, 0, "-3"},
      {12346, 6, "1.234600"}, {-1, 4, "-0.0001"}, {-1, 3, "0.000"},
  };
  // 12350 is 1.2350, a tie at two places, and gives 1.24; its negative gives -1.24. A result that
  // rounds to zero drops its sign, as -1 with three places shows.
  for (const auto& c : cases) {
    auto bcd = CurrToBcd(Curr(c.scaled), 32, c.places);
    ASSERT_TRUE(bcd.has_value()) << c.scaled;
    EXPECT_EQ(BcdToStr(*bcd), c.text) << c.scaled << " places " << c.places;
  }
  // The currency range has 15 integer digits: 17 places leave room for them, 18 do not.
  EXPECT_TRUE(CurrToBcd(Curr(INT64_MAX), 32, 17).has_value());
  // 15 integer digits and 18 places would need 33 digits, one more than the precision.
  EXPECT_FALSE(CurrToBcd(Curr(INT64_MAX), 32, 18).has_value());
  EXPECT_FALSE(CurrToBcd(Curr(1), 0, 0).has_value()) << "precision 0";
  EXPECT_FALSE(CurrToBcd(Curr(1), 65, 0).has_value());
  EXPECT_FALSE(CurrToBcd(Curr(1), 4, 5).has_value()) << "places above precision";
  EXPECT_FALSE(CurrToBcd(Curr(1), 64, 64).has_value()) << "places field holds 63";

  // Reading rounds extra places half away from zero and refuses what currency cannot hold.
  struct Read {
    const char* text;
    std::optional<int64_t> scaled;
  } reads[] = {
      {"1.23456", 12346},
      {"1.23455", 12346},
      {"-1.23455", -12346},
      {"1.23454999", 12345},
      {"922337203685477.5807", INT64_MAX},
      {"922337203685477.58074", INT64_MAX},
      {"922337203685477.58075", std::nullopt},
      {"922337203685477.5808", std::nullopt},
      {"-922337203685477.5808", INT64_MIN},
      {"-922337203685477.58085", std::nullopt},
      {"1000000000000000", std::nullopt},
      {"0000000000000000000000000000000000000000000000000000000000000001", 10000},
  };
  // Rounding looks at the whole text once: 1.23454999 is 12345.4999 units and gives 12345, where
  // rounding digit by digit would reach 1.23455 and then 12346. The range is tested after
  // rounding, so 922337203685477.58074 still fits, while ...58075 rounds up to ...5808 and is
  // refused.
  for (const auto& r : reads) {
    auto c = BcdToCurr(Parse(r.text));
    EXPECT_EQ(c.has_value(), r.scaled.has_value()) << r.text;
    if (c && r.scaled) {
      EXPECT_EQ(c->Value, *r.scaled) << r.text;
    }
  }
}

TEST(BcdTest, Int64Conversions) {
  for (int64_t v : {INT64_MIN, int64_t{-1}, int64_t{0}, int64_t{42}, INT64_MAX}) {
    // 19 digits are just enough for both ends of the 64-bit range.
    auto bcd = Int64ToBcd(v, 19, 0);
    ASSERT_TRUE(bcd.has_value()) << v;
    EXPECT_EQ(BcdToInt64(*bcd), v);
  }
  EXPECT_FALSE(Int64ToBcd(INT64_MIN, 18, 0).has_value()) << "19 digits";
  EXPECT_EQ(BcdToStr(*Int64ToBcd(-42, 10, 3)), "-42.000");
  // Reading truncates toward zero.
  EXPECT_EQ(BcdToInt64(Parse("-2.9")), -2);
  EXPECT_EQ(BcdToInt64(Parse("2.9")), 2);
  // The decimals are cut before the range is tested, so .99 beyond either limit still fits.
  EXPECT_EQ(BcdToInt64(Parse("9223372036854775807.99")), INT64_MAX);
  EXPECT_EQ(BcdToInt64(Parse("-9223372036854775808.99")), INT64_MIN);
  EXPECT_FALSE(BcdToInt64(Parse("9223372036854775808")).has_value());
  EXPECT_FALSE(BcdToInt64(Parse("-9223372036854775809")).has_value());
}

TEST(BcdTest, DoubleConversions) {
  // Places cut the exact binary value, rounded to nearest.
  EXPECT_EQ(BcdToStr(*DoubleToBcd(0.1, 32, 20)), "0.10000000000000000555");
  EXPECT_EQ(BcdToStr(*DoubleToBcd(-2.5, 8, 2)), "-2.50");
  EXPECT_EQ(BcdToStr(*DoubleToBcd(1.0 / 3, 8, 4)), "0.3333");
  EXPECT_EQ(BcdToStr(*DoubleToBcd(2.0 / 3, 8, 4)), "0.6667");
  EXPECT_EQ(BcdToStr(*DoubleToBcd(-0.0, 8, 2)), "0.00");
  EXPECT_EQ(BcdToStr(*DoubleToBcd(-0.001, 8, 2)), "0.00") << "rounds to zero, not negative";
  // NaN and the infinities have no decimal digits to store; 1e300 below is finite but needs 301 of
  // them.
  EXPECT_FALSE(DoubleToBcd(std::nan(""), 32, 2).has_value());
  EXPECT_FALSE(DoubleToBcd(INFINITY, 32, 2).has_value());
  EXPECT_FALSE(DoubleToBcd(-INFINITY, 32, 2).has_value());
  EXPECT_FALSE(DoubleToBcd(1e300, 64, 0).has_value());
  EXPECT_FALSE(DoubleToBcd(123.0, 4, 2).has_value()) << "3 integer digits, 2 places, precision 4";

  // Reading gives the nearest double.
  EXPECT_EQ(BcdToDouble(Parse("0.1")), 0.1);
  EXPECT_EQ(BcdToDouble(Parse("-1234.5678")), -1234.5678);
  // 64 nines have far more digits than a double can hold, and the nearest double is the one for
  // 1e64.
  EXPECT_EQ(BcdToDouble(Parse("9999999999999999999999999999999999999999999999999999999999999999")), 1e64);
  EXPECT_EQ(BcdToDouble(Parse("0.000000000000000000000000000000000000000000000000000000000000001")), 1e-63);
  for (double d : {0.0, 1.0, -0.5, 123456.789, 1e-10, -9.87654321e15}) {
    // 40 places leave 24 integer digits, enough for the largest value here, and give 1e-10 about
    // 30 significant digits. A double needs 17 to be recovered exactly, so equality can be tested
    // without a tolerance.
    auto bcd = DoubleToBcd(d, 64, 40);
    ASSERT_TRUE(bcd.has_value()) << d;
    EXPECT_EQ(BcdToDouble(*bcd), d);
  }
}

TEST(BcdTest, MalformedValuesAreRefused) {
  TBcd good = Parse("12.34");
  // Every reader has to turn the value down by itself, not just IsValidBcd; BcdToStr has no
  // optional to return and raises instead.
  auto refused = [](const TBcd& b) {
    EXPECT_FALSE(IsValidBcd(b));
    EXPECT_FALSE(BcdToCurr(b).has_value());
    EXPECT_FALSE(BcdToInt64(b).has_value());
    EXPECT_FALSE(BcdToDouble(b).has_value());
    EXPECT_THROW(BcdToStr(b), EBcdError);
  };
  // Each case starts again from the good value, 12.34 with precision 4 and 2 places, so that one
  // defect alone causes the refusal.
  TBcd b = good;
  b.Precision = 65;
  refused(b);
  b = good;
  b.SignSpecialPlaces |= TBcd::SpecialBit;
  refused(b);
  b = good;
  b.SignSpecialPlaces = 5;  // places above precision 4
  refused(b);
  b = good;
  b.Fraction[0] = 0x1A;  // a nibble that is no digit, inside the precision
  refused(b);

  // Nibbles beyond the precision are ignored; precision 0 reads as zero.
  b = good;
  // Precision 4 uses the first two bytes of Fraction; the last byte holds digits 63 and 64.
  b.Fraction[31] = 0xFF;
  EXPECT_TRUE(IsValidBcd(b));
  EXPECT_EQ(BcdToStr(b), "12.34");
  TBcd empty;
  EXPECT_TRUE(IsValidBcd(empty));
  EXPECT_EQ(BcdToCurr(empty), Currency{});
  EXPECT_EQ(BcdToStr(empty), "0");
  // A negative zero reads as zero.
  b = Parse("0.00");
  // Sets the sign by hand, because parsing "-0.00" would drop it.
  b.SignSpecialPlaces |= TBcd::SignBit;
  EXPECT_EQ(BcdToStr(b), "0.00");
  EXPECT_EQ(BcdToDouble(b).value(), 0.0);
  // Needed besides the comparison above, since -0.0 == 0.0 is true for doubles.
  EXPECT_FALSE(std::signbit(BcdToDouble(b).value()));
}

}  // namespace
