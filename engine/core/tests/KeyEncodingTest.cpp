/*
 * Checks the routines that turn typed values into byte strings whose memcmp order is the order of
 * the values, and the arithmetic around them. Expected keys are written out byte by byte, and a
 * second pass compares every pair from a list of special and pseudo-random values. The rest covers
 * rounding, truncation, powers and conversions between floating point, currency and BCD, then the
 * byte helpers for key compression and comparison, double-byte characters, and minimum, maximum
 * and negation. Currency appears as a 64-bit integer scaled by 10000, so 15000 means 1.50.
 * Conversions that can leave the range return an empty optional, return false or throw EBcdError.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "engine/core/KeyEncoding.h"

namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// N is the width the caller expects of the encoder. It cannot be deduced from the function
// pointer, so each call spells out both the type and the size.
template <typename T, size_t N>
std::string Key(void (*encode)(T, uint8_t*), T value) {
  uint8_t buf[N + 1];
  buf[N] = 0xEE;  // a guard byte: the encoder writes exactly N bytes
  encode(value, buf);
  EXPECT_EQ(buf[N], 0xEE);
  return Hex(buf, N);
}

Currency Curr(int64_t scaled) { return Currency::FromScaled(scaled); }

// memcmp promises only the sign of its result, not its size, so it is reduced to -1, 0 or 1 before
// being compared.
int Sign(int v) { return (v > 0) - (v < 0); }

// Encodes every value and checks that memcmp of each pair of keys agrees with the values.
template <typename T, size_t N>
void ExpectKeyOrderMatchesValueOrder(void (*encode)(T, uint8_t*), const std::vector<T>& values) {
  // Each pair is compared in both directions and each value with itself. Equal values must give
  // identical bytes, which matters for -0.0 and +0.0.
  std::vector<std::array<uint8_t, N>> keys(values.size());
  for (size_t i = 0; i < values.size(); ++i) encode(values[i], keys[i].data());
  for (size_t i = 0; i < values.size(); ++i)
    for (size_t j = 0; j < values.size(); ++j) {
      const int expected = (values[i] > values[j]) - (values[i] < values[j]);
      const int actual = Sign(std::memcmp(keys[i].data(), keys[j].data(), N));
      ASSERT_EQ(actual, expected) << values[i] << " vs " << values[j];
    }
}

// Adds 400 values to the given ones, from a fixed seed. Shifting by 0 to 63 bits gives numbers
// from full width down to 0 or 1, and the unsigned subtraction adds their negatives without signed
// overflow. Narrow types keep just the low bits.
template <typename T>
std::vector<T> Spread(std::initializer_list<T> specials, uint64_t seed) {
  std::vector<T> values(specials);
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 200; ++i) {
    const uint64_t bits = rng();
    values.push_back(static_cast<T>(bits >> (i % 64)));  // small and large magnitudes
    values.push_back(static_cast<T>(0 - (bits >> (i % 64))));
  }
  return values;
}

TEST(KeyEncodingTest, IntegerKeysByteForByte) {
  // Signed keys are big-endian with the sign bit flipped, so negative numbers come first: -1 is FF
  // FF in memory and 7F FF as a key.
  EXPECT_EQ((Key<int16_t, 2>(EncodeKeyInt16, INT16_MIN)), "00 00");
  EXPECT_EQ((Key<int16_t, 2>(EncodeKeyInt16, -1)), "7F FF");
  EXPECT_EQ((Key<int16_t, 2>(EncodeKeyInt16, 0)), "80 00");
  EXPECT_EQ((Key<int16_t, 2>(EncodeKeyInt16, 1)), "80 01");
  EXPECT_EQ((Key<int16_t, 2>(EncodeKeyInt16, INT16_MAX)), "FF FF");

  // Unsigned words have no sign bit to flip; they are only put in big-endian order.
  EXPECT_EQ((Key<uint16_t, 2>(EncodeKeyWord, 0)), "00 00");
  EXPECT_EQ((Key<uint16_t, 2>(EncodeKeyWord, 1)), "00 01");
  EXPECT_EQ((Key<uint16_t, 2>(EncodeKeyWord, 0x1234)), "12 34");
  EXPECT_EQ((Key<uint16_t, 2>(EncodeKeyWord, 0xFFFF)), "FF FF");

  EXPECT_EQ((Key<int32_t, 4>(EncodeKeyInt32, INT32_MIN)), "00 00 00 00");
  EXPECT_EQ((Key<int32_t, 4>(EncodeKeyInt32, -1)), "7F FF FF FF");
  EXPECT_EQ((Key<int32_t, 4>(EncodeKeyInt32, 0)), "80 00 00 00");
  EXPECT_EQ((Key<int32_t, 4>(EncodeKeyInt32, 1)), "80 00 00 01");
  // Only the top bit changes: 12 becomes 92 and the other bytes stay as they are.
  EXPECT_EQ((Key<int32_t, 4>(EncodeKeyInt32, 0x12345678)), "92 34 56 78");
  EXPECT_EQ((Key<int32_t, 4>(EncodeKeyInt32, INT32_MAX)), "FF FF FF FF");
  // Dates (day numbers from 1 January of year 1) and times (milliseconds of the day).
  EXPECT_EQ((Key<int32_t, 4>(EncodeKeyInt32, 1)), "80 00 00 01") << "day 1";
  EXPECT_EQ((Key<int32_t, 4>(EncodeKeyInt32, 738000)), "80 0B 42 D0");
  EXPECT_EQ((Key<int32_t, 4>(EncodeKeyInt32, 86399999)), "85 26 5B FF") << "23:59:59.999";

  EXPECT_EQ((Key<int64_t, 8>(EncodeKeyInt64, INT64_MIN)), "00 00 00 00 00 00 00 00");
  EXPECT_EQ((Key<int64_t, 8>(EncodeKeyInt64, -1)), "7F FF FF FF FF FF FF FF");
  EXPECT_EQ((Key<int64_t, 8>(EncodeKeyInt64, 0)), "80 00 00 00 00 00 00 00");
  EXPECT_EQ((Key<int64_t, 8>(EncodeKeyInt64, 15000)), "80 00 00 00 00 00 3A 98");
  EXPECT_EQ((Key<int64_t, 8>(EncodeKeyInt64, 0x0102030405060708)), "81 02 03 04 05 06 07 08");
  EXPECT_EQ((Key<int64_t, 8>(EncodeKeyInt64, INT64_MAX)), "FF FF FF FF FF FF FF FF");
}

TEST(KeyEncodingTest, FloatKeysByteForByte) {
  // Positive doubles get their sign bit flipped, so 1.0 goes from 3F F0 to BF F0. Negative ones
  // have all bits inverted, so -1.0 goes from BF F0 00 ... to 40 0F FF ..., and larger magnitudes
  // sort lower. -0.0 needs a rule of its own, since inverting it would give 7F FF ... instead of
  // the key of +0.0.
  struct Case {
    double value;
    const char* key;
  } cases[] = {
      {0.0, "80 00 00 00 00 00 00 00"},
      {-0.0, "80 00 00 00 00 00 00 00"},  // equal to +0.0
      {1.0, "BF F0 00 00 00 00 00 00"},
      {-1.0, "40 0F FF FF FF FF FF FF"},
      {2.25, "C0 02 00 00 00 00 00 00"},
      {-1.5, "40 07 FF FF FF FF FF FF"},
      {5e-324, "80 00 00 00 00 00 00 01"},  // the smallest subnormal
      {-5e-324, "7F FF FF FF FF FF FF FE"},
      {1e-300, "81 A5 6E 1F C2 F8 F3 59"},
      {1e300, "FE 37 E4 3C 88 00 75 9C"},
      {-1e300, "01 C8 1B C3 77 FF 8A 63"},
      {DBL_MAX, "FF EF FF FF FF FF FF FF"},
      {-DBL_MAX, "00 10 00 00 00 00 00 00"},
      {INFINITY, "FF F0 00 00 00 00 00 00"},
      {-INFINITY, "00 0F FF FF FF FF FF FF"},
      {std::nan(""), "FF F8 00 00 00 00 00 00"},  // every NaN: one key after +infinity
      {-std::nan(""), "FF F8 00 00 00 00 00 00"},
      {std::bit_cast<double>(uint64_t{0x7FF0000000000123}), "FF F8 00 00 00 00 00 00"},
      // Timestamps: milliseconds since day 1, as doubles.
      {86400000.0, "C1 94 99 70 00 00 00 00"},
      {738000.0 * 86400000.0, "C2 CC FF 03 71 60 00 00"},
  };
  for (const auto& c : cases) EXPECT_EQ((Key<double, 8>(EncodeKeyFloat, c.value)), c.key) << c.value;
}

TEST(KeyEncodingTest, KeyOrderAgreesWithValueOrder) {
  ExpectKeyOrderMatchesValueOrder<int16_t, 2>(EncodeKeyInt16, Spread<int16_t>({INT16_MIN, -1, 0, 1, INT16_MAX}, 1));
  ExpectKeyOrderMatchesValueOrder<uint16_t, 2>(EncodeKeyWord, Spread<uint16_t>({0, 1, 0x7FFF, 0x8000, 0xFFFF}, 2));
  ExpectKeyOrderMatchesValueOrder<int32_t, 4>(EncodeKeyInt32, Spread<int32_t>({INT32_MIN, -1, 0, 1, INT32_MAX}, 3));
  ExpectKeyOrderMatchesValueOrder<int64_t, 8>(EncodeKeyInt64, Spread<int64_t>({INT64_MIN, -1, 0, 1, INT64_MAX}, 4));

  std::vector<double> doubles = {-INFINITY, -DBL_MAX, -1e300, -2.25, -1.5, -1.0, -DBL_MIN, -5e-324, -0.0,
                                 0.0, 5e-324, DBL_MIN, 1e-300, 1.0, 1.5, 2.25, 1e300, DBL_MAX, INFINITY};
  std::mt19937_64 rng(5);
  while (doubles.size() < 400) {
    const double d = std::bit_cast<double>(rng());
    // NaN is neither less nor greater than anything, so the pairwise helper would expect its key
    // to equal every other key. It is left out here and checked separately below.
    if (!std::isnan(d)) doubles.push_back(d);
  }
  ExpectKeyOrderMatchesValueOrder<double, 8>(EncodeKeyFloat, doubles);

  // NaN sorts after every number, +infinity included.
  uint8_t nan[8], inf[8];
  EncodeKeyFloat(std::nan(""), nan);
  EncodeKeyFloat(INFINITY, inf);
  EXPECT_GT(std::memcmp(nan, inf, 8), 0);
}

TEST(KeyEncodingTest, BcdKeysAreTheirCurrencyValue) {
  uint8_t key[8], expected[8];
  // The point of this encoding is that BCD and currency keys can be compared directly: 1.50 x
  // 10000 = 15000 gives the same eight bytes either way.
  EncodeKeyBcd(StrToBcd("1.50"), key);
  EncodeKeyInt64(15000, expected);
  EXPECT_EQ(Hex(key, 8), Hex(expected, 8)) << "a BCD key is the sortable form of value x 10000";

  // Order across scales and signs; places beyond four round half away from zero.
  const char* ascending[] = {"-922337203685477.5808", "-12.5", "-1.23456", "-1.2345", "-0.00005",
                             "0",                     "0.00004", "0.0001", "1.5",     "1.50001",
                             "922337203685477.5807"};
  std::vector<std::array<uint8_t, 8>> keys;
  for (const char* text : ascending) {
    keys.emplace_back();
    EncodeKeyBcd(StrToBcd(text), keys.back().data());
  }
  // Neighbours may be equal, because texts that differ only beyond the fourth decimal can share a
  // key: 1.5 and 1.50001 both become 15000. On the negative side -1.23456 rounds to -1.2346 and so
  // stays below -1.2345.
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(std::memcmp(keys[i - 1].data(), keys[i].data(), 8), 0) << i;
  EXPECT_EQ(keys[5], keys[6]) << "0.00004 reads as 0";
}

TEST(KeyEncodingTest, RoundFloatRoundsHalvesAwayFromZero) {
  // A decimal half only counts as one if the double holds it exactly. 1.25 and 0.125 do, and round
  // away from zero. 2.675 is stored slightly low and rounds down. Adding 0.5 and truncating would
  // fail for 0.49999999999999994, because that sum rounds up to 1.
  struct Case {
    uint8_t n;
    double x, expected;
  } cases[] = {
      {0, 2.5, 3},
      {0, -2.5, -3},
      {0, -0.5, -1},
      {0, 0.5, 1},
      {0, 1.5, 2},
      {0, 0.49999999999999994, 0},  // the double below 0.5: no carry into the half
      {0, -0.49999999999999994, 0},
      {0, 1.4999999999999998, 1},
      {0, 123456789.5, 123456790},
      {0, 4503599627370495.5, 4503599627370496},  // 2^52 - 0.5, the last double with a fraction
      {1, 1.25, 1.3},
      {1, -1.25, -1.3},
      {2, 0.125, 0.13},  // exact binary halves
      {2, -0.125, -0.13},
      {1, 0.25, 0.3},
      {1, -0.25, -0.3},
      {2, 0.375, 0.38},
      {3, -0.0625, -0.063},
      {19, 0x1p-20, 9.536743164063e-07},  // 0.00000095367431640625: the 20th decimal is a 5
      {2, 2.675, 2.67},  // the double is 2.67499999...
      {2, 1234.5678, 1234.57},
      {3, -1234.5678, -1234.568},
      {4, 1.23456, 1.2346},
      {6, 1e-7, 0},
      {7, 1e-7, 1e-7},
      {20, 0.1, 0.1},
      {25, 0.1, 0.1},
      {0, 1e-300, 0},
      {2, 1e20, 1e20},
      {20, -9.007199254740993e15, -9.007199254740993e15},
      {0, DBL_MAX, DBL_MAX},
      {0, -DBL_MAX, -DBL_MAX},
  };
  // The comparison is exact, without tolerance: the result must be the very double that the
  // expected literal denotes.
  for (const auto& c : cases) EXPECT_EQ(RoundFloat(c.n, c.x), c.expected) << "n=" << int(c.n) << " x=" << c.x;
  // The last two values lie near half a unit of the twentieth decimal, where honouring a larger n
  // would keep digits that 20 drops.
  for (double x : {1.23456789012345e-5, -98765.4321012345, 0.5e-20, 3.5e-21})
    for (uint8_t n : {21, 100, 255}) EXPECT_EQ(RoundFloat(n, x), RoundFloat(20, x)) << "n above 20 acts as 20";
  // A decimal value rounded to its own number of decimals comes back as the same double.
  std::mt19937_64 rng(6);
  for (int i = 0; i < 2000; ++i) {
    const uint8_t n = static_cast<uint8_t>(i % 9);
    // k lies within 10^12 either way, so it converts to double without loss, and dividing by 10^n
    // gives the double for that decimal number. With n = 2, k = 12345 gives 123.45, which must
    // come back unchanged.
    const auto k = static_cast<int64_t>(rng() % 2000000000000) - 1000000000000;
    const double x = static_cast<double>(k) / std::pow(10.0, n);
    ASSERT_EQ(RoundFloat(n, x), x) << k << "e-" << int(n);
  }
  EXPECT_EQ(RoundFloat(0, INFINITY), INFINITY);
  EXPECT_TRUE(std::isnan(RoundFloat(3, std::nan(""))));
  // An equality check would accept -0.0 as 0, so the sign bit is tested to show that the result is
  // +0.0.
  EXPECT_FALSE(std::signbit(RoundFloat(2, -0.0)));
}

TEST(KeyEncodingTest, TruncateFloatCutsTowardZeroAndNeverOverflows) {
  // The limit is whether x times 10^n fits in 64 bits. 0.1 with n = 18 gives 10^17 and is
  // truncated normally; with n = 20 it gives 10^19, which does not fit, and x is returned. For
  // 5e-324 the product is tiny and in range, so the result is 0.
  struct Case {
    uint8_t n;
    double x, expected;
  } cases[] = {
      {2, 1.239, 1.23},
      {2, -1.239, -1.23},
      {0, 2.9, 2},
      {0, -2.9, -2},
      {4, 1.23456, 1.2345},
      {1, 0.29, 0.2},  // the double is 0.28999999...
      {18, 0.1, 0.1},
      {3, -9.2e15, -9.2e15},
      // x x 10^n outside the 64-bit range: nothing below 10^-n to cut, x comes back.
      {20, 0.1, 0.1},
      {25, 0.1, 0.1},
      {5, 1e300, 1e300},
      {5, -1e300, -1e300},
      {4, 1000000000000000.5, 1000000000000000.5},
      {0, 1e19, 1e19},
      {0, -9.3e18, -9.3e18},
      {0, DBL_MAX, DBL_MAX},
      {20, 5e-324, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TruncateFloat(c.n, c.x), c.expected) << "n=" << int(c.n) << " x=" << c.x;
  EXPECT_EQ(TruncateFloat(0, -9.2e18), -9.2e18) << "inside the range, already whole";
  EXPECT_EQ(TruncateFloat(2, INFINITY), INFINITY);
  EXPECT_EQ(TruncateFloat(2, -INFINITY), -INFINITY);
  // NaN equals nothing, itself included, so it needs isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(TruncateFloat(2, std::nan(""))));
  EXPECT_EQ(TruncateFloat(2, 0.0), 0.0);
}

TEST(KeyEncodingTest, CurrencyRoundingAndTruncation) {
  // c, rounded and truncated are scaled by 10000 while n counts the decimals kept. {2, 12350, ...}
  // is thus 1.2350 with two decimals, rounding to 1.24 and truncating to 1.23. At the top of the
  // range 922337203685477.5807 would round up to ...478, which does not fit, so the truncated
  // value is expected for both. One unit lower, ...476.5807 can still round up to ...477.
  struct Case {
    uint8_t n;
    int64_t c, rounded, truncated;
  } cases[] = {
      {0, 25000, 30000, 20000},
      {0, -25000, -30000, -20000},
      {0, -5000, -10000, 0},
      {0, 4999, 0, 0},
      {0, 29999, 30000, 20000},
      {0, -29999, -30000, -20000},
      {2, 12350, 12400, 12300},
      {2, -12350, -12400, -12300},
      {2, 12349, 12300, 12300},
      {2, -12399, -12400, -12300},  // TruncateCurrency(2, -1.2399) is -1.23
      {3, 5, 10, 0},
      {4, 12345, 12345, 12345},
      {5, 12345, 12345, 12345},  // n above 4 acts as 4
      {255, -1, -1, -1},
      {0, 0, 0, 0},
      // The ends of the range: rounding away from zero would leave it.
      {0, INT64_MAX, 9223372036854770000, 9223372036854770000},
      {0, INT64_MIN, -9223372036854770000, -9223372036854770000},
      {3, INT64_MAX, 9223372036854775800, 9223372036854775800},
      {2, INT64_MAX, 9223372036854775800, 9223372036854775800},
      {0, INT64_MAX - 10000, 9223372036854770000, 9223372036854760000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundCurrency(c.n, Curr(c.c)).Value, c.rounded) << "n=" << int(c.n) << " c=" << c.c;
    EXPECT_EQ(TruncateCurrency(c.n, Curr(c.c)).Value, c.truncated) << "n=" << int(c.n) << " c=" << c.c;
  }
}

TEST(KeyEncodingTest, PowersAndWholeParts) {
  // The exponent comes first and the base second: PowerExt(3, -2) is -2 cubed. Exponent 0 gives 1
  // for base 0 as well.
  EXPECT_EQ(PowerExt(0, 5), 1);
  EXPECT_EQ(PowerExt(0, 0), 1);
  EXPECT_EQ(PowerExt(1, 7.5L), 7.5L);
  EXPECT_EQ(PowerExt(3, 0), 0);
  EXPECT_EQ(PowerExt(3, -2), -8);
  EXPECT_EQ(PowerExt(20, 10), 1e20L) << "exact in extended precision";
  // The base is 1e600, which is finite only where long double has a wider range than double. Its
  // 255th power overflows to infinity and is returned as such.
  EXPECT_TRUE(std::isinf(PowerExt(255, 1e300L * 1e300L)));

  // Powers are worked out on the real amount and not on the scaled integer: 1000 stands for 0.1,
  // so its square is 0.01, scaled 100.
  EXPECT_EQ(PowerCurrency(0, Curr(1000)), Curr(10000));
  EXPECT_EQ(PowerCurrency(2, Curr(1000)), Curr(100));
  EXPECT_EQ(PowerCurrency(4, Curr(1000)), Curr(1));
  EXPECT_EQ(PowerCurrency(5, Curr(1000)), Curr(0)) << "0.00001 rounds to four decimals";
  EXPECT_EQ(PowerCurrency(5, Curr(5000)), Curr(312)) << "0.0625 x 0.5 = 0.03125: the tie goes to even";
  EXPECT_EQ(PowerCurrency(3, Curr(-15000)), Curr(-33750));
  // The amount is 10^10. Its square would be 10^24 when scaled, far beyond 64 bits, so the
  // optional comes back empty.
  EXPECT_FALSE(PowerCurrency(2, Curr(100000000000000)).has_value()) << "10^20 leaves the range";

  EXPECT_EQ(WholePart(-2.7L), -2);
  EXPECT_EQ(WholePart(2.7L), 2);
  EXPECT_EQ(CurrencyWholePart(Curr(-27000)), Curr(-20000));
  // Taking the whole part cuts toward zero, which moves the lowest value up and so cannot leave
  // the range.
  EXPECT_EQ(CurrencyWholePart(Curr(INT64_MIN)), Curr(-9223372036854770000));
}

TEST(KeyEncodingTest, ExtendedToInt64RoundsTiesToEvenWithinRange) {
  // Halves go to the even neighbour here, unlike in RoundFloat, which sends them away from zero.
  // Rounding can also leave the range where truncating does not: 9223372036854775807.5 would round
  // to 2^63 but truncates to INT64_MAX. The rows near the limits need a long double with a 64-bit
  // mantissa to hold the half.
  struct Case {
    long double x;
    std::optional<int64_t> rounded, truncated;
  } cases[] = {
      {0.5L, 0, 0},
      {1.5L, 2, 1},
      {2.5L, 2, 2},
      {-0.5L, 0, 0},
      {-1.5L, -2, -1},
      {-2.5L, -2, -2},
      {2.4999L, 2, 2},
      {2.5001L, 3, 2},
      {-2.9L, -3, -2},
      {9223372036854775806.5L, INT64_MAX - 1, INT64_MAX - 1},
      {9223372036854775807.5L, std::nullopt, INT64_MAX},
      {0x1p63L, std::nullopt, std::nullopt},
      {-0x1p63L, INT64_MIN, INT64_MIN},
      {-0x1p63L - 1, std::nullopt, std::nullopt},
      {1e30L, std::nullopt, std::nullopt},
      {INFINITY, std::nullopt, std::nullopt},
      {-INFINITY, std::nullopt, std::nullopt},
      {NAN, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundExtendedToInt64(c.x), c.rounded) << static_cast<double>(c.x);
    EXPECT_EQ(TruncExtendedToInt64(c.x), c.truncated) << static_cast<double>(c.x);
  }
  // The value is multiplied by 10000 and then rounded: 1.23456 becomes 12345.6 and then 12346.
  // 1e15 would need 10^19, which is above INT64_MAX.
  EXPECT_EQ(ExtendedToCurrency(1.23456L), Curr(12346));
  EXPECT_EQ(ExtendedToCurrency(-1.23456L), Curr(-12346));
  EXPECT_FALSE(ExtendedToCurrency(1e15L).has_value());
}

TEST(KeyEncodingTest, CurrencyAndBcd) {
  TBcd bcd;
  // The last argument is the number of decimal places. The precision stays at 32 digits in total,
  // so more places leave fewer digits before the point.
  ASSERT_TRUE(CurrencyToBcd(Curr(15000), bcd, 2));
  EXPECT_EQ(bcd.Precision, 32);
  EXPECT_EQ(bcd.Places(), 2);
  EXPECT_EQ(BcdToStr(bcd), "1.50");
  EXPECT_EQ(BcdToCurrency(bcd), Curr(15000));

  // A float converted to BCD goes through currency first: 1.23456 -> 1.2346 -> 1.23 (2 places).
  ASSERT_TRUE(CurrencyToBcd(*ExtendedToCurrency(1.23456L), bcd, 2));
  EXPECT_EQ(BcdToStr(bcd), "1.23");

  // Four places are exactly what currency holds, so even the ends of the range must survive the
  // round trip unchanged.
  for (int64_t v : {INT64_MIN, int64_t{-1}, int64_t{0}, int64_t{123456789}, INT64_MAX}) {
    ASSERT_TRUE(CurrencyToBcd(Curr(v), bcd, 4)) << v;
    EXPECT_EQ(BcdToCurrency(bcd), Curr(v));
  }

  // Refusals leave the target as it was.
  const TBcd before = bcd;
  EXPECT_FALSE(CurrencyToBcd(Curr(10000), bcd, 33)) << "precision 32 holds at most 32 places";
  EXPECT_FALSE(CurrencyToBcd(Curr(10000), bcd, 32)) << "1 needs an integer digit";
  EXPECT_FALSE(CurrencyToBcd(Curr(INT64_MAX), bcd, 18)) << "15 integer digits, 14 left";
  EXPECT_EQ(bcd, before);
  // 0.5 has no digit before the point, so all 32 digits may be decimals, whereas 1 was refused
  // just above.
  EXPECT_TRUE(CurrencyToBcd(Curr(5000), bcd, 32));
  EXPECT_EQ(BcdToCurrency(bcd), Curr(5000));

  // Precision 0 reads as 0 whatever the other bytes hold.
  TBcd empty;
  empty.SignSpecialPlaces = 0xFF;
  empty.Fraction[0] = 0xFF;
  EXPECT_EQ(BcdToCurrency(empty), Curr(0));
  uint8_t key[8];
  EncodeKeyBcd(empty, key);
  EXPECT_EQ(Hex(key, 8), "80 00 00 00 00 00 00 00");

  // Values currency cannot hold, and malformed BCDs, are errors.
  EXPECT_THROW(BcdToCurrency(StrToBcd("1000000000000000")), EBcdError);
  TBcd bad = StrToBcd("12.34");
  // The high half of 0xC0 is 12, which is no decimal digit. Both the conversion and the key
  // encoder must reject it instead of producing a number.
  bad.Fraction[1] = 0xC0;
  EXPECT_THROW(BcdToCurrency(bad), EBcdError);
  EXPECT_THROW(EncodeKeyBcd(bad, key), EBcdError);
}

TEST(KeyEncodingTest, ScaledIntToCurrencyReadsTheLastDigitAsDecimals) {
  // The last decimal digit of v says how many decimals the digits before it have: 12342 is 1234
  // with 2 decimals, 12.34, stored as 123400. Digits beyond the fourth decimal are rounded, halves
  // away from zero. A value too large for currency gives an empty optional.
  struct Case {
    int64_t v;
    std::optional<int64_t> scaled;
  } cases[] = {
      {12342, 123400},                          // 1234, 2 decimals: 12.34
      {52, 500},                                // 5, 2 decimals: 0.05
      {-1252, -12500},                          // -1.25
      {-1253, -1250},                           // 125, 3 decimals: -0.125
      {0, 0},
      {5, 0},                                   // no digits before the count
      {10, 10000},                              // 1, no decimals
      {1234567895, 12345679},                   // 1234.56789 rounded
      {1234567845, 12345678},
      {1234567855, 12345679},                   // the half away from zero
      {-1234567855, -12345679},
      {9223372036854775807, 922337203685478},   // 92233720368.5477580 rounded
      {INT64_MIN, -92233720368548},             // -9223372036.854775808 rounded
      {9223372036854775800, std::nullopt},      // 922337203685477580 with no decimals
      {9223372036854775804, 922337203685477580},   // 92233720368547.7580
  };
  for (const auto& c : cases) {
    auto r = ScaledIntToCurrency(c.v);
    EXPECT_EQ(r.has_value(), c.scaled.has_value()) << c.v;
    // A mismatch in has_value is already reported above; this guard keeps the test from reading an
    // empty optional afterwards.
    if (r && c.scaled) {
      EXPECT_EQ(r->Value, *c.scaled) << c.v;
    }
  }
}

TEST(KeyEncodingTest, KeyCompressionBytes) {
  std::vector<uint8_t> a(300, 7), b(300, 7);
  // The cap of 254 applies even though all 300 bytes agree. A shorter length limits the count
  // first, and length 0 gives 0.
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 254);
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 5), 5);
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 0), 0);
  b[10] = 8;
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 10);

  std::vector<uint8_t> z(300, 0);
  EXPECT_EQ(TrailingZeroCount(z.data(), 300), 254);
  const uint8_t k1[] = {1, 0, 0};
  const uint8_t k2[] = {0, 0, 1};
  EXPECT_EQ(TrailingZeroCount(k1, 3), 2);
  EXPECT_EQ(TrailingZeroCount(k2, 3), 0);
  // With length 1 only the leading 1 is looked at; the zeros behind it lie outside the buffer and
  // must not be counted.
  EXPECT_EQ(TrailingZeroCount(k1, 1), 0);
  EXPECT_EQ(TrailingZeroCount(k1, 0), 0);

  uint8_t buf[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Starting one byte in and stopping after three shows that the bytes on either side stay
  // untouched. A length of 0 writes nothing.
  ZeroFillBytes(buf + 1, 3);
  EXPECT_EQ(Hex(buf, 6), "FF 00 00 00 FF FF");
  ZeroFillBytes(buf, 0);
  EXPECT_EQ(buf[0], 0xFF);
}

TEST(KeyEncodingTest, CompareBuffers) {
  // Descending order swaps the sign when contents differ. Null pointers follow their own rules: a
  // null first buffer gives 1, even with length 0 and descending order, while a null second buffer
  // gives -1 for length 3 but 0 for length 0.
  const uint8_t x[] = {1, 2, 3}, y[] = {1, 2, 4}, hi[] = {0x80}, lo[] = {0x7F};
  struct Case {
    const void* a;
    const void* b;
    uint16_t len;
    bool descending;
    int expected;
  } cases[] = {
      {x, y, 3, false, -1}, {x, y, 3, true, 1},   {y, x, 3, false, 1},      {y, x, 3, true, -1},
      {x, y, 2, false, 0},  {x, x, 3, true, 0},   {hi, lo, 1, false, 1},    // bytes are unsigned
      {x, y, 0, false, 0},  {nullptr, y, 3, false, 1}, {nullptr, y, 0, true, 1}, {x, nullptr, 0, false, 0},
      {x, nullptr, 3, false, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareBuffers(c.a, c.b, c.len, c.descending), c.expected)
        << c.a << " " << c.b << " len " << c.len << " desc " << c.descending;
}

// Byte compare of single characters, as the string routines do for locale 0; counts calls.
int g_calls = 0;
int ByteCompare(uint32_t, const char* a, const char* b) {
  ++g_calls;
  const auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
  return (x > y) - (x < y);
}

TEST(KeyEncodingTest, DoubleByteCharacters) {
  // advance is the number of bytes StepChar moves. A lead byte takes its trail byte along only in
  // multi-byte mode and only if that is not the terminator. An empty string still advances by 1,
  // past its end, so a caller has to test for the end first. The literal "\x83" "a" is split
  // because the letter would otherwise be read as part of the hex escape.
  struct Step {
    const char* text;
    bool multiByte;
    int advance;
  } steps[] = {
      {"A", true, 1},         {"\x82\xA0", true, 2},  {"\x82\xA0", false, 1},
      {"\x83" "a", true, 2},  // a trail byte that is a letter
      {"\x82", true, 1},      // a lead byte before the terminator
      {"\xB1", true, 1},      // a single-byte katakana
      {"", true, 1},
  };
  for (const auto& s : steps) {
    const char* p = s.text;
    StepChar(s.multiByte, p);
    EXPECT_EQ(p - s.text, s.advance) << s.text;
  }

  // Just the first character of each string is compared. For a lead byte under a non-zero locale
  // the second byte decides when the first ones are equal, and a terminator in its place sorts
  // lower. This is why "ab" and "ac" compare equal.
  struct Compare {
    uint32_t locale;
    const char* a;
    const char* b;
    int expected;
  } compares[] = {
      {0, "\x82\xA0", "\x82\xA2", 0},  // locale 0 looks at one byte
      {1041, "\x82\xA0", "\x82\xA2", -1},
      {1041, "\x82\xA2", "\x82\xA0", 1},
      {1041, "\x82\xA0", "\x82\xA0", 0},
      {1041, "\x82", "\x82\xA0", -1},
      {1041, "\x82\xA0", "\x82", 1},
      {1041, "\x82", "\x82", 0},
      {1041, "ab", "ac", 0},  // 'a' is no lead byte: one character each
      {1041, "\x82\xA0", "\x83\x40", -1},
  };
  for (const auto& c : compares)
    EXPECT_EQ(CompareMBCharLocale(c.locale, c.a, c.b, ByteCompare), c.expected) << c.locale << " " << c.a;
  // The loop above has been counting as well, so the counter is reset before the single call under
  // test.
  g_calls = 0;
  CompareMBCharLocale(1041, "\x82", "\x82", ByteCompare);
  EXPECT_EQ(g_calls, 1) << "terminators decide without a second comparison";
}

TEST(KeyEncodingTest, MinimumMaximumAndNegate) {
  // A tie returns the first argument: visible with +0.0 and -0.0.
  EXPECT_FALSE(std::signbit(MaxExtended(0.0L, -0.0L)));
  EXPECT_TRUE(std::signbit(MaxExtended(-0.0L, 0.0L)));
  EXPECT_TRUE(std::signbit(MinExtended(-0.0L, 0.0L)));
  EXPECT_FALSE(std::signbit(MinExtended(0.0L, -0.0L)));
  EXPECT_EQ(MaxExtended(1, 2.5L), 2.5L);
  EXPECT_EQ(MinExtended(1, 2.5L), 1);

  EXPECT_EQ(MaxInt(INT32_MIN, -1), -1);
  EXPECT_EQ(MinInt(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(MaxInt64(INT64_MIN, INT64_MAX), INT64_MAX);
  EXPECT_EQ(MinInt64(INT64_MIN, INT64_MAX), INT64_MIN);
  // 0xFFFF must be taken as 65535. Read as a signed 16-bit number it would be -1 and lose to 1.
  // The byte case with 200 and 100 checks the same thing for 8 bits.
  EXPECT_EQ(MaxWord(0xFFFF, 1), 0xFFFF);
  EXPECT_EQ(MinWord(0xFFFF, 1), 1);
  EXPECT_EQ(MaxSmallInt(-32768, 5), 5);
  EXPECT_EQ(MinSmallInt(-32768, 5), -32768);
  EXPECT_EQ(MaxCurrency(Curr(-1), Curr(1)), Curr(1));
  EXPECT_EQ(MinCurrency(Curr(-1), Curr(1)), Curr(-1));
  EXPECT_EQ(MaxByte(200, 100), 200);

  EXPECT_EQ(NegateInt(5), -5);
  EXPECT_EQ(NegateInt(-INT32_MAX), INT32_MAX);
  // The positive counterpart, 2147483648, does not fit in 32 bits, so the smallest value is its
  // own negation.
  EXPECT_EQ(NegateInt(INT32_MIN), INT32_MIN) << "wraps";
}

}  // namespace
