#include "platform/classlib/FormatSettings.h"

// Japanese desktop defaults. Texts are code page 932 bytes:
//   "\x94\x4E" 年, "\x8C\x8E" 月, "\x93\xFA" 日, "\x8C\xDF\x91\x4F" 午前, "\x8C\xDF\x8C\xE3" 午後,
//   "\x97\x6A" 曜, "\x89\xCE" 火, "\x90\x85" 水, "\x96\xD8" 木, "\x8B\xE0" 金, "\x93\x79" 土.
// The currency sign is byte 0x5C, which a Japanese font shows as the yen sign; amounts have no
// decimals, and a negative amount is written with a leading minus ("-\1"). Times are on the
// 24-hour clock without a leading zero for the hour. Month names are those of the Japanese
// calendar ("1" ... "12" abbreviated, "1月" ... "12月" in full); day names are 日 ... 土 and
// 日曜日 ... 土曜日, Sunday first.
TFormatSettings JapaneseFormatSettings() {
  TFormatSettings s;
  s.CurrencyString = "\x5C";
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 1;
  s.ThousandSeparator = ',';
  s.DecimalSeparator = '.';
  s.CurrencyDecimals = 0;
  s.DateSeparator = '/';
  s.ShortDateFormat = "yyyy/mm/dd";
  s.LongDateFormat = "yyyy'\x94\x4E'm'\x8C\x8E'd'\x93\xFA'";
  s.TimeSeparator = ':';
  s.TimeAMString = "\x8C\xDF\x91\x4F";
  s.TimePMString = "\x8C\xDF\x8C\xE3";
  s.ShortTimeFormat = "h:mm";
  s.LongTimeFormat = "h:mm:ss";
  for (int m = 0; m < 12; ++m) {
    s.ShortMonthNames[m] = std::to_string(m + 1);
    s.LongMonthNames[m] = std::to_string(m + 1) + "\x8C\x8E";
  }
  static const char* const kDays[7] = {"\x93\xFA", "\x8C\x8E", "\x89\xCE", "\x90\x85",
                                       "\x96\xD8", "\x8B\xE0", "\x93\x79"};
  for (int d = 0; d < 7; ++d) {
    s.ShortDayNames[d] = kDays[d];
    s.LongDayNames[d] = std::string(kDays[d]) + "\x97\x6A\x93\xFA";
  }
  return s;
}

TFormatSettings& FormatSettings() {
  static TFormatSettings settings = JapaneseFormatSettings();
  return settings;
}

uint16_t& TwoDigitYearCenturyWindow() {
  static uint16_t window = 50;
  return window;
}
