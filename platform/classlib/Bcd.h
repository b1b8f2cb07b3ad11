// The class library's packed-decimal type TBcd and its conversions to and from currency,
// double, 64-bit integers and text.
//
// Byte layout (34 bytes, the same in memory, in value buffers and in table records):
//
//   OFFSET  SIZE  DESCRIPTION
//        0     1  Precision: number of decimal digits held, 1..64; 0 = no digits (value 0)
//        1     1  Sign and places: bit 7 = negative, bit 6 = reserved (must be 0),
//                 bits 0..5 = places, the digits after the decimal point (0..63, <= Precision)
//        2    32  Fraction: 64 packed digits, most significant digit first; digit i is in
//                 byte 2 + i/2, in the high nibble when i is even and the low nibble when odd
//
// The value is the first Precision digits read as one integer, divided by 10^places, negated
// when bit 7 is set. Digits are right-aligned within Precision (leading zeros fill the
// integer part), so a precision-32 value with 2 places keeps 30 integer digits. Nibbles beyond
// Precision are written as 0 and ignored when read. Zero is never written negative.
//
// Example: 1.5 with precision 32 and 2 places is
//   20 02 | 00 00 .. 00 (14 bytes) 01 50 | 00 .. 00 (16 bytes)
// (digits "000...0150": the 30th, 31st and 32nd digits are 1, 5, 0).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/classlib/Currency.h"
#include "platform/classlib/SysUtils.h"

struct TBcd {
  static constexpr size_t Size = 34;       // bytes of the stored form
  static constexpr int MaxPrecision = 64;  // digits the 32 fraction bytes can hold
  static constexpr int MaxPlaces = 63;     // largest count the 6-bit places field holds
  static constexpr uint8_t SignBit = 0x80;
  static constexpr uint8_t SpecialBit = 0x40;
  static constexpr uint8_t PlacesMask = 0x3F;

  uint8_t Precision = 0;                // digits held
  uint8_t SignSpecialPlaces = 0;        // sign bit, reserved bit, places
  std::array<uint8_t, 32> Fraction{};   // packed digits, see the layout above

  bool IsNegative() const { return (SignSpecialPlaces & SignBit) != 0; }
  int Places() const { return SignSpecialPlaces & PlacesMask; }
  // Digit i (0 = most significant) as stored, 0..15.
  int Digit(int i) const { return (i % 2 == 0) ? Fraction[i / 2] >> 4 : Fraction[i / 2] & 0x0F; }

  // The stored form, byte by byte.
  static TBcd FromBytes(std::span<const uint8_t, Size> bytes);
  void ToBytes(std::span<uint8_t, Size> bytes) const;

  friend bool operator==(const TBcd&, const TBcd&) = default;
};

// A BCD text that does not parse, or a value that does not fit where it must go.
class EBcdError : public Exception {
 public:
  using Exception::Exception;
};

// True when the precision, places, reserved bit and every digit in use are well formed.
bool IsValidBcd(const TBcd& bcd);

// Conversions into a BCD of the given precision (1..64) and places (0..min(63, precision)).
// Digits beyond the places are rounded half away from zero (decimal values), or to nearest on
// the exact binary value of a double. nullopt when precision or places are out of range or the
// integer part needs more than precision - places digits.
std::optional<TBcd> CurrToBcd(Currency value, int precision, int places);
std::optional<TBcd> Int64ToBcd(int64_t value, int precision, int places);
std::optional<TBcd> DoubleToBcd(double value, int precision, int places);  // NaN, infinities: nullopt

// Conversions out of a BCD; nullopt for a malformed BCD or a value out of the target's range.
// A BCD of precision 0 reads as 0.
std::optional<Currency> BcdToCurr(const TBcd& bcd);  // rounded half away from zero to 4 places
std::optional<int64_t> BcdToInt64(const TBcd& bcd);  // truncated toward zero
std::optional<double> BcdToDouble(const TBcd& bcd);  // the nearest double

// Text: an optional sign, digits and at most one decimal separator, at least one digit,
// surrounding blanks allowed. The BCD takes as many places as the text has decimals and the
// smallest precision that holds its digits (leading zeros of the integer part dropped).
// TryStrToBcd answers nullopt for a bad text; StrToBcd raises EBcdError with
// "'<text>' is not a valid BCD value".
std::optional<TBcd> TryStrToBcd(std::string_view text, char decimalSeparator = '.');
TBcd StrToBcd(std::string_view text, char decimalSeparator = '.');
// "-" when negative, the integer digits without leading zeros ("0" when none), then the
// separator and exactly Places() digits when places > 0. Raises EBcdError for a malformed BCD.
std::string BcdToStr(const TBcd& bcd, char decimalSeparator = '.');
