// The class library's conversions between numbers and text: integers, floats (general,
// fixed, number, currency and exponent forms, and format strings) and currency values.
// Separators and currency texts come from a TFormatSettings record, the process-wide one
// (FormatSettings()) unless one is given. Texts are never read through the C library's
// locale: the parsers here check the whole text themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/classlib/Currency.h"
#include "platform/classlib/FormatSettings.h"

enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

std::string IntToStr(int64_t value);
// Upper-case hexadecimal, at least `digits` digits.
std::string IntToHex(uint64_t value, int digits);

// Integer texts: leading blanks, an optional sign, then decimal digits, or '$' or "0x" and
// hexadecimal digits, and nothing after them. A decimal value must lie in the type's range;
// a hexadecimal one may use every bit (StrToInt("$FFFFFFFF") is -1). Failure raises
// EConvertError "'%s' is not a valid integer value".
bool TryStrToInt(std::string_view s, int32_t& value);
int32_t StrToInt(std::string_view s);
int32_t StrToIntDef(std::string_view s, int32_t defaultValue);
bool TryStrToInt64(std::string_view s, int64_t& value);
int64_t StrToInt64(std::string_view s);

// General form with 15 significant digits: as few digits as the value needs within them
// (0.1 + 0.2 gives "0.3"), plain up to 15 integer digits and down to 0.0001, else the
// exponent form ("1E20", "1.5E-5"). Not-a-number and infinities give "NAN", "INF", "-INF".
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& fs);

// ffGeneral: `precision` significant digits (1-18), shortest form; `digits` is the least
//   number of exponent digits when the exponent form is used.
// ffExponent: "d.dddE+dd": `precision` significant digits, at least `digits` (0-4) exponent
//   digits, the exponent sign always written.
// ffFixed / ffNumber: `digits` decimals (0-18), ffNumber with thousand separators; a value
//   with more than `precision` integer digits is written in ffExponent form.
// ffCurrency: as ffNumber, placed with the currency string by CurrencyFormat or
//   NegCurrFormat.
// Halves are rounded away from zero; a value that rounds to zero is written without a sign.
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits);
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& fs);

// Format strings: up to three sections separated by ';' for positive, negative and zero
// values (a missing or empty negative section: the first with a leading '-'; a missing or
// empty zero section: the first; a value that rounds to zero in its section takes the zero
// section when there is one). In a section: '0' a digit always written, '#' a digit written
// when significant, the first '.' the decimal point, ',' thousand separators, "E+" "E-" "e+"
// "e-" the exponent form with as many exponent digits as '0's follow (at most 4), text in
// '"' or '\'' quotes copied as it stands, every other character copied. An empty format is
// FloatToStr.
std::string FormatFloat(std::string_view format, double value);
std::string FormatFloat(std::string_view format, double value, const TFormatSettings& fs);

// Float texts: blanks, an optional sign, digits with at most one decimal separator (at
// least one digit in all), an optional exponent ('E' or 'e', optional sign, digits), blanks.
// No thousand separators. A value beyond the double range fails; one below it gives 0.
// Failure raises EConvertError "'%s' is not a valid floating point value".
bool TryStrToFloat(std::string_view s, double& value);
bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& fs);
double StrToFloat(std::string_view s);
double StrToFloat(std::string_view s, const TFormatSettings& fs);

// Currency texts: as ffGeneral with up to four decimals and never an exponent.
std::string CurrToStr(Currency value);
std::string CurrToStr(Currency value, const TFormatSettings& fs);
std::string CurrToStrF(Currency value, TFloatFormat format, int digits);
std::string CurrToStrF(Currency value, TFloatFormat format, int digits, const TFormatSettings& fs);
// The float text syntax, read exactly and rounded half away from zero to four decimals;
// fails (EConvertError as for floats) beyond the currency range.
bool TryStrToCurr(std::string_view s, Currency& value);
bool TryStrToCurr(std::string_view s, Currency& value, const TFormatSettings& fs);
Currency StrToCurr(std::string_view s);
Currency StrToCurr(std::string_view s, const TFormatSettings& fs);
