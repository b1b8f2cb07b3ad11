// Small numeric routines of the index format and the expression engine: sortable key
// encodings, rounding and truncation to a number of decimals, currency and BCD conversions,
// the byte routines of key compression, a bounded byte compare, stepping over double-byte
// characters, and minimum and maximum.
//
// Key encodings: every numeric key is written most significant byte first and arranged so
// that an unsigned byte compare (memcmp) of two keys orders them as their values order.
//
//   ROUTINE          BYTES  RULE
//   EncodeKeyInt16   2      big-endian two's complement, top bit of byte 0 inverted
//   EncodeKeyWord    2      big-endian, nothing inverted
//   EncodeKeyInt32   4      big-endian two's complement, top bit of byte 0 inverted
//   EncodeKeyInt64   8      big-endian two's complement, top bit of byte 0 inverted
//   EncodeKeyFloat   8      IEEE 754 bits big-endian; value >= 0: top bit set;
//                           value < 0: all 64 bits inverted
//   EncodeKeyBcd     8      the value as currency (value x 10000), then EncodeKeyInt64
//
// Floats: -0.0 is written as +0.0 (80 00 00 00 00 00 00 00), so the two compare equal. Every
// NaN, whatever its sign and payload, is written as the one key FF F8 00 00 00 00 00 00: after
// +infinity (FF F0 00 ..), all NaNs equal to one another. Dates, times (32-bit) and
// timestamps (double milliseconds) take the integer and float encodings.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/classlib/Bcd.h"
#include "platform/classlib/Currency.h"

// ---- Key encodings (dest must have room for the bytes listed above) -------------------------

namespace keyenc_detail {
// Stores v most significant byte first, in one store on any host.
template <typename U>
inline void PutBigEndian(U v, uint8_t* dest) {
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof v == 2) v = __builtin_bswap16(v);
    if constexpr (sizeof v == 4) v = __builtin_bswap32(v);
    if constexpr (sizeof v == 8) v = __builtin_bswap64(v);
  }
  std::memcpy(dest, &v, sizeof v);
}
}  // namespace keyenc_detail

inline void EncodeKeyWord(uint16_t value, uint8_t* dest) { keyenc_detail::PutBigEndian(value, dest); }

inline void EncodeKeyInt16(int16_t value, uint8_t* dest) {
  keyenc_detail::PutBigEndian(static_cast<uint16_t>(static_cast<uint16_t>(value) ^ 0x8000u), dest);
}

inline void EncodeKeyInt32(int32_t value, uint8_t* dest) {
  keyenc_detail::PutBigEndian(static_cast<uint32_t>(value) ^ 0x80000000u, dest);
}

inline void EncodeKeyInt64(int64_t value, uint8_t* dest) {
  keyenc_detail::PutBigEndian(static_cast<uint64_t>(value) ^ 0x8000000000000000u, dest);
}

inline void EncodeKeyFloat(double value, uint8_t* dest) {
  constexpr uint64_t Top = 0x8000000000000000u;
  uint64_t bits;
  if (value != value)
    bits = 0x7FF8000000000000u | Top;  // every NaN: one key, after +infinity
  else if (value == 0)
    bits = Top;  // -0.0 as +0.0
  else if (value < 0)
    bits = ~std::bit_cast<uint64_t>(value);
  else
    bits = std::bit_cast<uint64_t>(value) | Top;
  keyenc_detail::PutBigEndian(bits, dest);
}

// The key of a BCD field value: its currency value through EncodeKeyInt64. Raises EBcdError
// as BcdToCurrency does.
void EncodeKeyBcd(const TBcd& value, uint8_t* dest);

// ---- Powers and whole parts -----------------------------------------------------------------

// base^n by n multiplications in extended precision; n = 0 gives 1, n = 1 or base = 0 base.
long double PowerExt(uint8_t n, long double base);
// base^n on currency values, each product rounded back to four decimals (ties to even); n = 0
// gives 1. nullopt when a product leaves the currency range.
std::optional<Currency> PowerCurrency(uint8_t n, Currency base);
// x truncated toward zero, as a float.
long double WholePart(long double x);
// c truncated toward zero to a whole number.
Currency CurrencyWholePart(Currency c);

// ---- Rounding and truncation to n decimals (ROUND and TRUNCATE) ------------------------------

// x cut toward zero (TruncateFloat) or rounded with halves away from zero (RoundFloat) to n
// decimals, n capped at 20. Both decide exactly on the double's binary value (2.675 is
// 2.67499999... and rounds to 2.67; 0.125 is exact and rounds to 0.13) and answer the double
// nearest to the decimal result. 0 for 0; NaN, the infinities and every |x| >= 2^52 (whole
// already) come back unchanged, however large x x 10^n is.
double TruncateFloat(uint8_t n, double x);
double RoundFloat(uint8_t n, double x);
// c cut to n decimals (n capped at 4) toward zero.
Currency TruncateCurrency(uint8_t n, Currency c);
// c rounded to n decimals (n capped at 4), halves away from zero. Where rounding away from
// zero would leave the currency range (within half a step of its ends), the result is the
// nearest n-decimal value inside it.
Currency RoundCurrency(uint8_t n, Currency c);

// Conversions of an extended-precision intermediate to a 64-bit integer; nullopt for NaN and
// for results outside the 64-bit range.
std::optional<int64_t> RoundExtendedToInt64(long double x);  // to nearest, ties to even
std::optional<int64_t> TruncExtendedToInt64(long double x);  // toward zero
// x as currency: x x 10000 rounded to nearest, ties to even.
std::optional<Currency> ExtendedToCurrency(long double x);

// ---- Currency and BCD -----------------------------------------------------------------------

// c as a BCD of precision 32 with the given decimals (extra currency decimals rounded half
// away from zero). False, bcd unchanged, when decimals exceed 32 or the value needs more than
// 32 - decimals integer digits.
bool CurrencyToBcd(Currency c, TBcd& bcd, uint8_t decimals);
// The BCD's value as currency, rounded half away from zero to four decimals; 0 when the
// precision byte is 0. Raises EBcdError for a malformed BCD or a value beyond the currency
// range.
Currency BcdToCurrency(const TBcd& bcd);
// An older table format's BCD number: the decimal digits of v whose last digit d counts the
// decimals of the digits before it (12342 is 12.34, 52 is 0.05, -1253 is -1.25), rounded half
// away from zero to four decimals. nullopt when the value is beyond the currency range.
std::optional<Currency> ScaledIntToCurrency(int64_t v);

// ---- Key compression and byte compare -------------------------------------------------------

// Equal leading bytes of a and b, at most min(len, 254).
int CommonPrefixLength(const uint8_t* a, const uint8_t* b, size_t len);
// Zero bytes at the end of key[0, len), counted backwards from key[len - 1], at most
// min(len, 254).
int TrailingZeroCount(const uint8_t* key, size_t len);
// Writes count zero bytes at p.
void ZeroFillBytes(uint8_t* p, uint8_t count);
// Compares len unsigned bytes: 0 when equal, else 1 when a's first differing byte is greater
// and -1 when smaller, both reversed when descending. 1 when a is null.
int CompareBuffers(const void* a, const void* b, uint16_t len, bool descending);

// ---- Double-byte characters (code page 932) -------------------------------------------------

// Advances p past one character: one byte, or two when multiByte is set and p points at a
// lead byte not followed by the terminator.
void StepChar(bool multiByte, const char*& p);

// The locale's comparison of the single characters at a and b (-1, 0, 1): the string
// routines' CompareCharsLocale, passed in because those routines build on this unit.
using TCompareChars = int (*)(uint32_t locale, const char* a, const char* b);
// Compares the characters at a and b with compareChars; when the locale is not 0, the first
// bytes compare equal and a's first byte is a lead byte, the second bytes decide: both
// terminators 0, only a's -1, only b's 1, else compareChars of the second bytes.
int CompareMBCharLocale(uint32_t locale, const char* a, const char* b, TCompareChars compareChars);

// ---- Minimum and maximum (on a tie, the first argument) -------------------------------------

constexpr int32_t MaxInt(int32_t a, int32_t b) { return b > a ? b : a; }
constexpr int32_t MinInt(int32_t a, int32_t b) { return b < a ? b : a; }
constexpr int64_t MaxInt64(int64_t a, int64_t b) { return b > a ? b : a; }
constexpr int64_t MinInt64(int64_t a, int64_t b) { return b < a ? b : a; }
constexpr uint16_t MaxWord(uint16_t a, uint16_t b) { return b > a ? b : a; }
constexpr uint16_t MinWord(uint16_t a, uint16_t b) { return b < a ? b : a; }
constexpr int16_t MaxSmallInt(int16_t a, int16_t b) { return b > a ? b : a; }
constexpr int16_t MinSmallInt(int16_t a, int16_t b) { return b < a ? b : a; }
constexpr Currency MaxCurrency(Currency a, Currency b) { return b > a ? b : a; }
constexpr Currency MinCurrency(Currency a, Currency b) { return b < a ? b : a; }
constexpr long double MaxExtended(long double a, long double b) { return b > a ? b : a; }
constexpr long double MinExtended(long double a, long double b) { return b < a ? b : a; }
constexpr uint8_t MaxByte(uint8_t a, uint8_t b) { return b > a ? b : a; }

// -x in 32 bits, wrapping: the smallest value stays as it is.
constexpr int32_t NegateInt(int32_t x) { return static_cast<int32_t>(0u - static_cast<uint32_t>(x)); }
