#include "platform/classlib/Bcd.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// A BCD taken apart: the magnitude's digits (ASCII, most significant first, exactly
// Precision of them, leading zeros kept), the places and the sign.
struct Unpacked {
  std::string Digits;
  int Places = 0;
  bool Negative = false;
};

std::optional<Unpacked> Unpack(const TBcd& bcd) {
  if (!IsValidBcd(bcd)) return std::nullopt;
  Unpacked u;
  u.Places = bcd.Places();
  u.Digits.reserve(bcd.Precision);
  bool nonZero = false;
  for (int i = 0; i < bcd.Precision; ++i) {
    const int d = bcd.Digit(i);
    nonZero |= d != 0;
    u.Digits.push_back(static_cast<char>('0' + d));
  }
  u.Negative = bcd.IsNegative() && nonZero;  // a negative zero reads as zero
  return u;
}

// Builds a BCD from the digits of magnitude x 10^places (ASCII, any leading zeros).
std::optional<TBcd> Pack(bool negative, std::string_view digits, int places, int precision) {
  if (precision < 1 || precision > TBcd::MaxPrecision) return std::nullopt;
  if (places < 0 || places > TBcd::MaxPlaces || places > precision) return std::nullopt;
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > static_cast<size_t>(precision)) return std::nullopt;
  TBcd bcd;
  bcd.Precision = static_cast<uint8_t>(precision);
  bcd.SignSpecialPlaces = static_cast<uint8_t>(places);
  if (negative && !digits.empty()) bcd.SignSpecialPlaces |= TBcd::SignBit;
  const int first = precision - static_cast<int>(digits.size());  // right-aligned
  for (size_t k = 0; k < digits.size(); ++k) {
    const int i = first + static_cast<int>(k);
    const auto d = static_cast<uint8_t>(digits[k] - '0');
    bcd.Fraction[i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(d << 4) : d;
  }
  return bcd;
}

// Decimal digits of an unsigned 64-bit number.
std::string DigitsOf(uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

uint64_t Pow10(int n) {
  uint64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

constexpr uint64_t PositiveLimit = static_cast<uint64_t>(INT64_MAX);
constexpr uint64_t NegativeLimit = static_cast<uint64_t>(INT64_MAX) + 1;  // |INT64_MIN|

std::optional<int64_t> Signed(bool negative, uint64_t magnitude) {
  if (magnitude > (negative ? NegativeLimit : PositiveLimit)) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// The BCD's value times 10^scale (0..4) as a 64-bit integer: extra places are rounded half
// away from zero when `round` is set, else cut off (toward zero). One pass over the nibbles,
// checking them as it goes: this is the path of every BCD index key.
std::optional<int64_t> ScaledValue(const TBcd& bcd, int scale, bool round) {
  const int precision = bcd.Precision;
  const int places = bcd.Places();
  if (precision > TBcd::MaxPrecision || (bcd.SignSpecialPlaces & TBcd::SpecialBit) != 0 || places > precision)
    return std::nullopt;
  const uint64_t limit = bcd.IsNegative() ? NegativeLimit : PositiveLimit;
  const int keep = places <= scale ? precision : precision - (places - scale);
  uint64_t acc = 0;
  bool roundUp = false;
  bool bad = false;
  auto take = [&](int i, unsigned d) {
    if (bad) return;
    if (d > 9) {
      bad = true;
    } else if (i < keep) {
      bad = __builtin_mul_overflow(acc, 10u, &acc) || __builtin_add_overflow(acc, d, &acc) || acc > limit;
    } else if (i == keep) {
      roundUp = round && d >= 5;
    }
  };
  int i = 0;
  while (i + 1 < keep && acc == 0 && bcd.Fraction[i / 2] == 0) i += 2;  // leading zeros
  for (; i < precision && !bad; i += 2) {
    const uint8_t b = bcd.Fraction[i / 2];
    take(i, b >> 4);
    if (i + 1 < precision) take(i + 1, b & 0x0Fu);
  }
  if (bad) return std::nullopt;
  if (roundUp && ++acc > limit) return std::nullopt;
  for (int p = places; p < scale; ++p)  // the missing places
    if (__builtin_mul_overflow(acc, 10u, &acc) || acc > limit) return std::nullopt;
  return Signed(bcd.IsNegative(), acc);
}

// A decimal integer value v x 10^-fromPlaces as a BCD of the given places.
std::optional<TBcd> ScaledToBcd(int64_t v, int fromPlaces, int precision, int places) {
  if (places < 0 || places > TBcd::MaxPlaces) return std::nullopt;
  const bool negative = v < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string digits;
  if (places >= fromPlaces) {
    digits = DigitsOf(magnitude);
    if (magnitude != 0) digits.append(static_cast<size_t>(places - fromPlaces), '0');
  } else {
    const uint64_t m = Pow10(fromPlaces - places);
    uint64_t q = magnitude / m;
    if (magnitude % m >= m / 2) ++q;  // half away from zero (m is a power of ten, so even)
    digits = DigitsOf(q);
  }
  return Pack(negative, digits, places, precision);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

TBcd TBcd::FromBytes(std::span<const uint8_t, Size> bytes) {
  TBcd bcd;
  bcd.Precision = bytes[0];
  bcd.SignSpecialPlaces = bytes[1];
  for (size_t i = 0; i < bcd.Fraction.size(); ++i) bcd.Fraction[i] = bytes[2 + i];
  return bcd;
}

void TBcd::ToBytes(std::span<uint8_t, Size> bytes) const {
  bytes[0] = Precision;
  bytes[1] = SignSpecialPlaces;
  for (size_t i = 0; i < Fraction.size(); ++i) bytes[2 + i] = Fraction[i];
}

bool IsValidBcd(const TBcd& bcd) {
  if (bcd.Precision > TBcd::MaxPrecision) return false;
  if ((bcd.SignSpecialPlaces & TBcd::SpecialBit) != 0) return false;
  if (bcd.Places() > bcd.Precision) return false;
  for (int i = 0; i < bcd.Precision; ++i)
    if (bcd.Digit(i) > 9) return false;
  return true;
}

std::optional<TBcd> CurrToBcd(Currency value, int precision, int places) {
  return ScaledToBcd(value.Value, 4, precision, places);
}

std::optional<TBcd> Int64ToBcd(int64_t value, int precision, int places) {
  return ScaledToBcd(value, 0, precision, places);
}

std::optional<TBcd> DoubleToBcd(double value, int precision, int places) {
  if (!std::isfinite(value) || places < 0 || places > TBcd::MaxPlaces) return std::nullopt;
  // The exact binary value rounded to `places` decimals; 309 integer digits at most.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, places);
  if (r.ec != std::errc()) return std::nullopt;
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::string digits;
  for (char c : text)
    if (c != '.') digits.push_back(c);
  return Pack(negative, digits, places, precision);
}

std::optional<Currency> BcdToCurr(const TBcd& bcd) {
  auto v = ScaledValue(bcd, 4, true);
  if (!v) return std::nullopt;
  return Currency::FromScaled(*v);
}

std::optional<int64_t> BcdToInt64(const TBcd& bcd) { return ScaledValue(bcd, 0, false); }

std::optional<double> BcdToDouble(const TBcd& bcd) {
  if (bcd.Precision == 0 && IsValidBcd(bcd)) return 0.0;
  auto u = Unpack(bcd);
  if (!u) return std::nullopt;
  // Digits with an exponent: from_chars rounds the exact decimal to the nearest double.
  std::string text = u->Negative ? "-" : "";
  text += u->Digits;
  text += "e-" + std::to_string(u->Places);
  double d = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (r.ec != std::errc()) return std::nullopt;  // cannot happen for at most 64 digits
  return d;
}

std::optional<TBcd> TryStrToBcd(std::string_view text, char decimalSeparator) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::string digits;
  int places = 0;
  bool separator = false;
  size_t digitCount = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++digitCount;
      if (separator) ++places;
      if (c == '0' && digits.empty() && !separator) continue;  // leading zero of the integer part
      digits.push_back(c);
    } else if (c == decimalSeparator && !separator) {
      separator = true;
    } else {
      return std::nullopt;
    }
  }
  if (digitCount == 0 || places > TBcd::MaxPlaces) return std::nullopt;
  const int precision = std::max<int>(1, std::max<int>(static_cast<int>(digits.size()), places));
  return Pack(negative, digits, places, precision);
}

TBcd StrToBcd(std::string_view text, char decimalSeparator) {
  auto bcd = TryStrToBcd(text, decimalSeparator);
  if (!bcd) throw EBcdError("'" + std::string(text) + "' is not a valid BCD value");
  return *bcd;
}

std::string BcdToStr(const TBcd& bcd, char decimalSeparator) {
  if (bcd.Precision == 0 && IsValidBcd(bcd)) return "0";
  auto u = Unpack(bcd);
  if (!u) throw EBcdError("Invalid BCD value");
  const std::string_view digits = u->Digits;
  const size_t whole = digits.size() - static_cast<size_t>(u->Places);
  std::string_view integer = digits.substr(0, whole);
  while (integer.size() > 1 && integer.front() == '0') integer.remove_prefix(1);
  std::string text = u->Negative ? "-" : "";
  text += integer.empty() ? std::string_view("0") : integer;
  if (u->Places > 0) {
    text += decimalSeparator;
    text += digits.substr(whole);
  }
  return text;
}
