// The class library's number and date format settings: one record type, and the one
// process-wide instance that every conversion without an explicit record uses.
//
// The process-wide settings are read without a lock. They are written at start-up, or by
// the engine while it holds its engine lock (it saves them, switches them to a table's
// locale and restores them); nothing else writes them while other threads convert.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The fields and their order are those the engine saves and restores as one record.
struct TFormatSettings {
  std::string CurrencyString;               // currency symbol
  uint8_t CurrencyFormat = 0;               // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t NegCurrFormat = 0;                // 0 "($1)" ... 15 "(1 $)"
  char ThousandSeparator = ',';             // 0 for none
  char DecimalSeparator = '.';
  uint8_t CurrencyDecimals = 2;             // decimals of currency texts
  char DateSeparator = '/';                 // what '/' in a date format stands for
  std::string ShortDateFormat;              // read order of dates (see StrToDate)
  std::string LongDateFormat;
  char TimeSeparator = ':';                 // what ':' in a time format stands for
  std::string TimeAMString;                 // "ampm" before noon
  std::string TimePMString;                 // "ampm" from noon
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames;  // "mmm", January first
  std::array<std::string, 12> LongMonthNames;   // "mmmm"
  std::array<std::string, 7> ShortDayNames;     // "ddd", Sunday first
  std::array<std::string, 7> LongDayNames;      // "dddd"
};

// The settings of a Japanese desktop (see the definition for each value).
TFormatSettings JapaneseFormatSettings();

// The process-wide settings, initialised to JapaneseFormatSettings().
TFormatSettings& FormatSettings();

// Two-digit years are read into the hundred years that begin this many years before the
// current year (0: into the current century). Process-wide, like FormatSettings().
uint16_t& TwoDigitYearCenturyWindow();
