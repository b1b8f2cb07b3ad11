// The class library's Format: a format string with "%" specifiers filled from a list of
// arguments, as messages ("%s_%d") and the program's amounts ("%m", "%.0n") use it.
//
// Specifier: "%" [index ":"] ["-"] [width] ["." precision] type, where index, width and
// precision are decimal numbers or "*" (taken from the next argument, an integer); "%%" is a
// percent sign. The index picks the argument (from 0) and the following specifiers go on from
// there. Types, upper or lower case:
//   d  integer in decimal; precision: least digits (zeros after the sign)
//   u  integer as unsigned (a negative 32-bit integer as its 32-bit pattern)
//   x  integer in upper-case hexadecimal; precision: least digits
//   e  float in the exponent form "d.dddE+ddd"; precision: significant digits (default 15)
//   f  float with precision decimals (default 2)
//   g  float in the general form with precision significant digits (default 15)
//   n  as f, with thousand separators
//   m  money: the currency string placed by the format settings, precision decimals (default
//      CurrencyDecimals)
//   s  text; precision: most bytes (never splitting a double-byte character)
//   p  pointer, 16 upper-case hexadecimal digits
// Width pads on the left with blanks (on the right with "-"). Floats take double or Currency
// arguments, integers int or int64_t, texts strings. Separators and currency texts come from
// the format settings given, else the process-wide ones. A specifier that does not fit its
// argument, or has none, raises EConvertError ("Format '%s' invalid or incompatible with
// argument", "No argument for format '%s'").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/classlib/Currency.h"
#include "platform/classlib/FormatSettings.h"

// One argument of Format.
class TFormatArg {
 public:
  enum TKind { kInt32, kInt64, kUInt64, kDouble, kCurrency, kString, kPointer };

  TFormatArg(int value) : kind_(kInt32), int_(value) {}
  TFormatArg(int64_t value) : kind_(kInt64), int_(value) {}
  TFormatArg(uint32_t value) : kind_(kInt64), int_(value) {}
  TFormatArg(uint64_t value) : kind_(kUInt64), int_(static_cast<int64_t>(value)) {}
  TFormatArg(double value) : kind_(kDouble), double_(value) {}
  TFormatArg(Currency value) : kind_(kCurrency), int_(value.Value) {}
  TFormatArg(const char* value) : kind_(kString), string_(value != nullptr ? value : "") {}
  TFormatArg(const std::string& value) : kind_(kString), string_(value) {}
  TFormatArg(std::string_view value) : kind_(kString), string_(value) {}
  TFormatArg(const void* value) : kind_(kPointer), pointer_(value) {}

  TKind Kind() const { return kind_; }
  int64_t Int() const { return int_; }
  double Double() const { return double_; }
  std::string_view String() const { return string_; }
  const void* Pointer() const { return pointer_; }

 private:
  TKind kind_;
  int64_t int_ = 0;  // integers (kUInt64: the bits); currency scaled by 10000
  double double_ = 0;
  std::string_view string_;  // valid for the call: arguments live until Format returns
  const void* pointer_ = nullptr;
};

std::string Format(std::string_view format, std::initializer_list<TFormatArg> args);
std::string Format(std::string_view format, std::initializer_list<TFormatArg> args, const TFormatSettings& fs);
