#include "engine/core/KeyEncoding.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/text/Cp932.h"

namespace {

constexpr long double TwoTo63 = 0x1p63L;
constexpr uint64_t PositiveLimit = static_cast<uint64_t>(INT64_MAX);
constexpr uint64_t NegativeLimit = PositiveLimit + 1;  // |INT64_MIN|

constexpr int64_t Pow10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// A signed 128-bit value back in 64 bits; nullopt outside.
std::optional<int64_t> Narrow(__int128 v) {
  if (v > INT64_MAX || v < INT64_MIN) return std::nullopt;
  return static_cast<int64_t>(v);
}

// x cut (roundHalfAway false) or rounded half away from zero to n <= 20 decimals, decided
// exactly on the double's binary value: |x| = m x 2^e, so |x| x 10^n = m x 5^n / 2^k with
// k = -(e + n), and m x 5^n < 2^53 x 5^20 < 2^100 fits 128 bits. The result is the double
// nearest to the decimal q x 10^-n. No float is ever converted to an integer.
double ToDecimals(double x, uint8_t n, bool roundHalfAway) {
  if (x == 0) return 0;
  // From 2^52 on a double has no fraction: it is its own result (infinities and NaN too).
  if (!(std::fabs(x) < 0x1p52)) return x;
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  const uint64_t m = exponent == 0 ? fraction : fraction | (uint64_t{1} << 52);
  const int e = exponent == 0 ? -1074 : exponent - 1075;
  unsigned __int128 scaled = m;
  for (int i = 0; i < n; ++i) scaled *= 5;
  const int k = -(e + n);
  if (k <= 0) return x;  // x x 10^n is whole: x has no digits below 10^-n
  unsigned __int128 q = 0;
  if (k < 128) {
    q = scaled >> k;
    const bool half = ((scaled >> (k - 1)) & 1) != 0;  // the remainder is at least 2^(k-1)
    if (roundHalfAway && half) ++q;
  }
  if (q == 0) return 0;
  char text[64];  // up to 39 digits, "e-20"
  char* end = text + sizeof text;
  char* p = end;
  *--p = static_cast<char>('0' + n % 10);
  *--p = static_cast<char>('0' + n / 10);
  *--p = '-';
  *--p = 'e';
  for (; q != 0; q /= 10) *--p = static_cast<char>('0' + static_cast<int>(q % 10));
  double result = 0;
  std::from_chars(p, end, result);
  return x < 0 ? -result : result;
}

}  // namespace

void EncodeKeyBcd(const TBcd& value, uint8_t* dest) { EncodeKeyInt64(BcdToCurrency(value).Value, dest); }

long double PowerExt(uint8_t n, long double base) {
  if (n == 0) return 1;
  if (n == 1 || base == 0) return base;
  long double r = 1;
  for (int i = 0; i < n; ++i) r *= base;
  return r;
}

std::optional<Currency> PowerCurrency(uint8_t n, Currency base) {
  Currency r = Currency::FromScaled(Currency::Scale);
  for (int i = 0; i < n; ++i) {
    // Exact product in units of 10^-8, back to 10^-4 rounding to nearest, ties to even.
    const __int128 product = static_cast<__int128>(r.Value) * base.Value;
    __int128 q = product / Currency::Scale;
    const __int128 rem = product % Currency::Scale;
    const __int128 twice = rem < 0 ? -2 * rem : 2 * rem;
    if (twice > Currency::Scale || (twice == Currency::Scale && q % 2 != 0)) q += product < 0 ? -1 : 1;
    auto v = Narrow(q);
    if (!v) return std::nullopt;
    r = Currency::FromScaled(*v);
  }
  return r;
}

long double WholePart(long double x) { return std::trunc(x); }

Currency CurrencyWholePart(Currency c) { return Currency::FromScaled(c.Value - c.Value % Currency::Scale); }

double TruncateFloat(uint8_t n, double x) { return ToDecimals(x, std::min<uint8_t>(n, 20), false); }

double RoundFloat(uint8_t n, double x) { return ToDecimals(x, std::min<uint8_t>(n, 20), true); }

Currency TruncateCurrency(uint8_t n, Currency c) {
  if (c.Value == 0) return c;
  const int64_t step = Pow10(4 - std::min<uint8_t>(n, 4));
  return Currency::FromScaled(c.Value - c.Value % step);
}

Currency RoundCurrency(uint8_t n, Currency c) {
  if (c.Value == 0) return c;
  const int64_t step = Pow10(4 - std::min<uint8_t>(n, 4));
  const int64_t q = c.Value / step;
  const int64_t rem = c.Value % step;  // |rem| < step <= 10000
  int64_t rounded = q;
  if (2 * rem >= step) ++rounded;
  if (2 * rem <= -step) --rounded;
  // Away from zero may step past the range's end; then the last step inside it is nearest.
  auto v = Narrow(static_cast<__int128>(rounded) * step);
  return Currency::FromScaled(v ? *v : q * step);
}

std::optional<int64_t> TruncExtendedToInt64(long double x) {
  const long double t = std::trunc(x);
  if (!(t >= -TwoTo63 && t < TwoTo63)) return std::nullopt;  // NaN fails both
  return static_cast<int64_t>(t);
}

std::optional<int64_t> RoundExtendedToInt64(long double x) {
  if (x != x) return std::nullopt;
  long double t = std::trunc(x);
  const long double f = x - t;  // exact: only the fraction bits of x
  const bool odd = std::fmod(t, 2.0L) != 0;
  if (f > 0.5L || (f == 0.5L && odd)) t += 1;
  if (f < -0.5L || (f == -0.5L && odd)) t -= 1;
  return TruncExtendedToInt64(t);
}

std::optional<Currency> ExtendedToCurrency(long double x) {
  auto v = RoundExtendedToInt64(x * Currency::Scale);
  if (!v) return std::nullopt;
  return Currency::FromScaled(*v);
}

bool CurrencyToBcd(Currency c, TBcd& bcd, uint8_t decimals) {
  if (decimals > 32) return false;
  auto b = CurrToBcd(c, 32, decimals);
  if (!b) return false;
  bcd = *b;
  return true;
}

Currency BcdToCurrency(const TBcd& bcd) {
  if (bcd.Precision == 0) return Currency{};
  if (auto c = BcdToCurr(bcd)) return *c;
  throw EBcdError(IsValidBcd(bcd) ? "BCD value out of the currency range" : "Invalid BCD value");
}

std::optional<Currency> ScaledIntToCurrency(int64_t v) {
  const bool negative = v < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  const int decimals = static_cast<int>(magnitude % 10);
  const uint64_t digits = magnitude / 10;
  unsigned __int128 units;
  if (decimals <= 4) {
    units = static_cast<unsigned __int128>(digits) * static_cast<uint64_t>(Pow10(4 - decimals));
  } else {
    const auto step = static_cast<uint64_t>(Pow10(decimals - 4));
    units = digits / step + (digits % step >= step / 2 ? 1 : 0);  // half away from zero
  }
  if (units > (negative ? NegativeLimit : PositiveLimit)) return std::nullopt;
  const auto u = static_cast<uint64_t>(units);
  return Currency::FromScaled(negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u));
}

int CommonPrefixLength(const uint8_t* a, const uint8_t* b, size_t len) {
  const size_t limit = std::min<size_t>(len, 254);
  size_t i = 0;
  while (i < limit && a[i] == b[i]) ++i;
  return static_cast<int>(i);
}

int TrailingZeroCount(const uint8_t* key, size_t len) {
  const size_t limit = std::min<size_t>(len, 254);
  size_t count = 0;
  while (count < limit && key[len - 1 - count] == 0) ++count;
  return static_cast<int>(count);
}

void ZeroFillBytes(uint8_t* p, uint8_t count) {
  if (count != 0) std::memset(p, 0, count);
}

int CompareBuffers(const void* a, const void* b, uint16_t len, bool descending) {
  if (a == nullptr) return 1;
  if (len == 0) return 0;
  if (b == nullptr) return -1;  // the mirror of a missing a
  const int r = std::memcmp(a, b, len);
  if (r == 0) return 0;
  const int sign = r > 0 ? 1 : -1;
  return descending ? -sign : sign;
}

void StepChar(bool multiByte, const char*& p) {
  if (multiByte && mbcs::IsLeadByte(static_cast<unsigned char>(p[0])) && p[1] != '\0')
    p += 2;
  else
    p += 1;
}

int CompareMBCharLocale(uint32_t locale, const char* a, const char* b, TCompareChars compareChars) {
  const int r = compareChars(locale, a, b);
  if (locale == 0 || r != 0 || !mbcs::IsLeadByte(static_cast<unsigned char>(a[0]))) return r;
  const bool aEnds = a[1] == '\0';
  const bool bEnds = b[1] == '\0';
  if (aEnds && bEnds) return 0;
  if (aEnds) return -1;
  if (bEnds) return 1;
  return compareChars(locale, a + 1, b + 1);
}
