// The standard number and date conventions of a locale of the list (Locale.h), read from
// ICU's data for it without any user's overrides. Texts are code page 932; formats use the
// class library's letters (y, M, d, ddd, dddd; '/' stands for the date separator). A value
// ICU does not give, or gives in characters code page 932 cannot hold, is left unset for the
// caller's default.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace mbcs {

struct LocaleFormats {
  std::optional<std::string> currencySymbol;
  std::optional<uint8_t> currencyFormat;     // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  std::optional<uint8_t> negCurrFormat;      // 0 "($1)" ... 15 "(1 $)"
  std::optional<char> thousandSeparator;
  std::optional<char> decimalSeparator;
  std::optional<uint8_t> currencyDecimals;
  std::optional<char> dateSeparator;
  std::optional<std::string> shortDateFormat;
  std::optional<std::string> longDateFormat;
  std::optional<char> timeSeparator;
  std::optional<std::string> amString;
  std::optional<std::string> pmString;
  std::optional<bool> twelveHour;            // the locale's clock uses AM and PM
  std::optional<bool> hourLeadingZero;       // hours are written with two digits
  std::array<std::optional<std::string>, 12> shortMonthNames;  // January first
  std::array<std::optional<std::string>, 12> longMonthNames;
  std::array<std::optional<std::string>, 7> shortDayNames;     // Sunday first
  std::array<std::optional<std::string>, 7> longDayNames;
};

// The conventions of an installed locale id; all unset for an id that is not installed.
LocaleFormats ReadLocaleFormats(uint32_t id);

}  // namespace mbcs
