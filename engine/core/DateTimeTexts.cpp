/*
 * Converts dates, times, numbers and booleans between text and stored values, and does calendar
 * arithmetic on TDateTime. Text is read in fixed SQL forms or by a caller's pattern; these readers
 * report bad input by throwing EConvertError, which Succeeds and the in-place date conversions
 * turn into false. The in-place conversions use one buffer of ValueTextBufferSize bytes for input
 * and output, so they take the input out before they write the result. Number texts pass through
 * the decimal separator of FormatSettings on the way in and out. Elapsed times are computed from
 * the whole milliseconds of time stamps, not from fractions of a day.
 */
#include "engine/core/DateTimeTexts.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "engine/core/KeyEncoding.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/Bcd.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/classlib/FormatSettings.h"
#include "platform/classlib/Guid.h"
#include "platform/classlib/NumberText.h"
#include "platform/classlib/SysUtils.h"
#include "platform/text/Cp932.h"

namespace {

const char kInvalidDate[] = "'%s' is not a valid date";
const char kInvalidTime[] = "'%s' is not a valid time";
const char kInvalidDateTime[] = "'%s' is not a valid date and time";
const char kInvalidBoolean[] = "'%s' is not a valid boolean";

// The values match dtDate, dtFloat, dtBCD, dtTime and dtTimeStamp in DataTypes.h, and the two sets
// have to change together.
constexpr int kTypeDate = 2;
constexpr int kTypeFloat = 7;
constexpr int kTypeBcd = 8;
constexpr int kTypeTime = 10;
constexpr int kTypeTimestamp = 11;

// ---- Value buffer fields, little-endian ----------------------------------------------------

void PutInt32(char* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(u >> (8 * i));
}

int32_t GetInt32(const char* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return static_cast<int32_t>(u);
}

void PutDouble(char* p, double v) {
  uint64_t u = std::bit_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(u >> (8 * i));
}

double GetDouble(const char* p) {
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return std::bit_cast<double>(u);
}

// The buffer's text: up to its NUL, never past the buffer.
std::string BufferText(const char* buffer) {
  return std::string(buffer, strnlen(buffer, ValueTextBufferSize));
}

// Writes text and its NUL; text beyond 512 bytes is cut before a whole character.
void PutBufferText(char* buffer, std::string_view text) {
  size_t n = 0;
  while (n < text.size()) {
    size_t len = mbcs::CharLength(text, n);
    // One byte is kept for the NUL. A two-byte character that would need that byte is dropped
    // whole, not halved.
    if (n + len > ValueTextBufferSize - 1) break;
    n += len;
  }
  if (n > 0) std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// ---- BCD values ----------------------------------------------------------------------------

// The currency value with `places` decimals into the stored BCD form (precision 32). False
// when places is out of range or the integer part does not fit.
bool PutCurrencyBcd(char* p, Currency c, int places) {
  TBcd bcd;
  // The range test comes before the cast to uint8_t, which would turn 256 places into 0. On false
  // nothing has been written to p.
  if (places < 0 || places > 32 || !CurrencyToBcd(c, bcd, static_cast<uint8_t>(places))) return false;
  bcd.ToBytes(std::span<uint8_t, TBcd::Size>(reinterpret_cast<uint8_t*>(p), TBcd::Size));
  return true;
}

// A stored BCD as currency. False for a malformed BCD or a value beyond the currency range.
bool GetCurrencyBcd(const char* p, Currency& c) {
  std::optional<Currency> value =
      BcdToCurr(TBcd::FromBytes(std::span<const uint8_t, TBcd::Size>(reinterpret_cast<const uint8_t*>(p), TBcd::Size)));
  if (!value) return false;
  c = *value;
  return true;
}

// ---- Small text helpers ---------------------------------------------------------------------

std::string Pad(unsigned value, size_t width) {
  // A value wider than width is kept whole: Pad(7, 2) gives "07" and Pad(12345, 4) gives "12345".
  std::string s = std::to_string(value);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// Every occurrence of one character replaced by another (single bytes: separators are
// never trail bytes of the texts they stand in).
std::string ReplaceChar(std::string_view s, char from, char to) {
  std::string out(s);
  if (from == to) return out;
  for (size_t i = 0; i < out.size(); i += mbcs::CharLength(out, i))
    if (out[i] == from && mbcs::CharLength(out, i) == 1) out[i] = to;
  return out;
}

// Position of what in s, stepping by whole characters; npos when absent.
size_t FindText(std::string_view s, std::string_view what) {
  // Whole-character steps matter because in code page 932 the second byte of a character can equal
  // a letter such as 'A', which a byte search would take for a match.
  for (size_t i = 0; i + what.size() <= s.size(); i += mbcs::CharLength(s, i))
    if (s.substr(i, what.size()) == what) return i;
  return std::string_view::npos;
}

// Splits at the first occurrence of a separator: head gets what is before it, s the rest.
// False, with head = s and s empty, when the separator is absent.
bool SplitAt(std::string_view& s, std::string_view separator, std::string_view& head) {
  // An empty separator counts as absent, so the whole text becomes head. Both views point into the
  // caller's text, which must outlive them.
  size_t at = separator.empty() ? std::string_view::npos : FindText(s, separator);
  if (at == std::string_view::npos) {
    head = s;
    s = {};
    return false;
  }
  head = s.substr(0, at);
  s = s.substr(at + separator.size());
  return true;
}

// Takes the locale's morning or afternoon marker (what an "ampm" pattern writes), or "AM" or
// "PM", out of an upper-cased text: 0 for none, 1 morning, 2 afternoon.
int TakeAmPm(std::string& upper) {
  const TFormatSettings& fs = FormatSettings();
  const std::pair<std::string, int> markers[] = {
      {AnsiUpperCase(fs.TimeAMString), 1}, {AnsiUpperCase(fs.TimePMString), 2}, {"AM", 1}, {"PM", 2}};
  for (const auto& [marker, amPm] : markers) {
    // An empty marker would be found at position 0 and settle the half of the day for every text.
    if (marker.empty()) continue;
    size_t at = FindText(upper, marker);
    if (at != std::string::npos) {
      upper.erase(at, marker.size());
      return amPm;
    }
  }
  return 0;
}

// The hour on the 24-hour clock from a 12-hour reading.
int Hour24(int hour, int amPm) {
  // 12 AM is hour 0 and 12 PM stays 12, while 1 PM becomes 13.
  if (amPm == 1 && hour == 12) return 0;
  // An hour past the clock is refused either way: it keeps its value, so that adding 12 to a
  // huge hour cannot overflow.
  if (amPm == 2 && hour != 12 && hour < 24) return hour + 12;
  return hour;
}

// ---- Date and time stamps --------------------------------------------------------------------

// Day index (TDateTime days) of a calendar date, for any year, without validation.
int64_t DayIndex(int64_t year, int month, int day) {
  // Days from 0000-03-01, with March first so that leap days end a year.
  int64_t y = month <= 2 ? year - 1 : year;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // March is month 0 and February month 11. (153 * mp + 2) / 5 is the number of days before the
  // month: 31 for April, 61 for May.
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years. For 0001-01-01 y is 0 and doy 306, so days is 306
  // and the day number below comes to 1 before DateDelta is taken off.
  int64_t days = era * 146097 + doe;  // since 0000-03-01
  // 0000-03-01 is day 60 before 0001-01-01 (day 1): 306 days before it.
  return days - 306 + 1 - DateDelta;
}

// The whole-day part of a date-time as the time stamp sees it.
int64_t DayOf(TDateTime value) { return static_cast<int64_t>(DateTimeToTimeStamp(value).Date) - DateDelta; }

// Milliseconds from one moment to the other, negative when to lies earlier. The dates are widened
// to 64 bits before the multiplication, since 25 days of milliseconds already exceed a signed
// 32-bit integer.
int64_t ElapsedMSecs(TDateTime from, TDateTime to) {
  TTimeStamp a = DateTimeToTimeStamp(from), b = DateTimeToTimeStamp(to);
  return (static_cast<int64_t>(b.Date) - a.Date) * MSecsPerDay + (static_cast<int64_t>(b.Time) - a.Time);
}

// The stored value of a date-time of the given type.
void PutDateTimeValue(int type, char* buffer, TDateTime value) {
  // A date keeps just the day number and a time just the milliseconds of the day; otherwise both
  // go into one double of milliseconds.
  TTimeStamp ts = DateTimeToTimeStamp(value);
  if (type == kTypeDate) PutInt32(buffer, ts.Date);
  else if (type == kTypeTime) PutInt32(buffer, ts.Time);
  else PutDouble(buffer, TimeStampToMSecs(ts));
}

void PutZeroValue(int type, char* buffer) {
  if (type == kTypeDate || type == kTypeTime) PutInt32(buffer, 0);
  else PutDouble(buffer, 0);
}

bool IsDateTimeType(int type) { return type == kTypeDate || type == kTypeTime || type == kTypeTimestamp; }

// Runs a converter to see whether it throws. Only EConvertError means bad text; other exceptions
// pass on to the caller.
template <typename F>
bool Succeeds(F convert) {
  try {
    convert();
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

}  // namespace

// -----------------------------------------------------------------------------------------
// Fixed SQL text forms

void RaiseConvertError(std::string_view format, std::string_view text) {
  // Replaces the first %s and then throws. Callers rely on not getting control back: they would go
  // on with values that were never set.
  std::string message(format);
  size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, text);
  throw EConvertError(message);
}

std::string DateToSQLText(TDateTime date) {
  uint16_t y, m, d;
  DecodeDate(date, y, m, d);
  return Pad(y, 4) + "-" + Pad(m, 2) + "-" + Pad(d, 2);
}

std::string TimeToSQLText(TDateTime time, bool twentyFourHour) {
  uint16_t h, n, s, ms;
  DecodeTime(time, h, n, s, ms);
  unsigned hour = h;
  if (!twentyFourHour) {
    if (hour >= 12) hour -= 12;
    if (hour == 0) hour = 12;
  }
  std::string out = Pad(hour, 2) + ":" + Pad(n, 2);
  // The seconds are written whenever milliseconds follow, so that none are lost.
  if (s != 0 || ms != 0) out += ":" + Pad(s, 2);
  // Milliseconds are written as a plain count without leading zeros, so 5 ms is ".5";
  // SQLTextToTime reads them back as the same count.
  if (ms != 0) out += "." + std::to_string(ms);
  if (!twentyFourHour) out += h >= 12 ? " PM" : " AM";
  return out;
}

std::string TimestampToSQLText(TDateTime value, bool twentyFourHour) {
  return DateToSQLText(value) + " " + TimeToSQLText(value, twentyFourHour);
}

std::string BooleanToSQLText(bool value) { return value ? "True" : "False"; }

std::string FloatToSQLText(double value) {
  return ReplaceChar(FloatToStr(value), FormatSettings().DecimalSeparator, '.');
}

std::string CurrencyToSQLText(Currency value) {
  return ReplaceChar(CurrToStr(value), FormatSettings().DecimalSeparator, '.');
}

TDateTime SQLTextToDate(std::string_view text) {
  std::string_view rest = text, year, month;
  int32_t y, m, d;
  TDateTime value;
  // The tests stop at the first failure, so y, m and d are set before TryEncodeDate reads them.
  // The day takes all that remains: "2024-03-05-1" leaves "05-1", which is no number.
  if (!SplitAt(rest, "-", year) || !SplitAt(rest, "-", month) || !TryStrToInt(year, y) ||
      !TryStrToInt(month, m) || !TryStrToInt(rest, d) || !TryEncodeDate(y, m, d, value))
    RaiseConvertError(kInvalidDate, text);
  return value;
}

TDateTime SQLTextToTime(std::string_view text) {
  std::string upper = AnsiUpperCase(text);
  // The marker has to go before the split, or "1:30 PM" would leave "30 PM" as the minutes.
  int amPm = TakeAmPm(upper);
  std::string trimmed = Trim(upper);
  std::string_view rest = trimmed, hours, minutes, seconds;
  int32_t h, n, s = 0, ms = 0;
  if (!SplitAt(rest, ":", hours)) RaiseConvertError(kInvalidTime, text);
  bool withSeconds = SplitAt(rest, ":", minutes);
  bool ok = TryStrToInt(hours, h) && TryStrToInt(minutes, n);
  if (ok && withSeconds) {
    bool withMSecs = SplitAt(rest, ".", seconds);
    ok = TryStrToInt(seconds, s) && (!withMSecs || TryStrToInt(rest, ms));
  }
  TDateTime value;
  // ok is tested first because h and n may be unset when their texts were not numbers.
  if (!ok || !TryEncodeTime(Hour24(h, amPm), n, s, ms, value)) RaiseConvertError(kInvalidTime, text);
  return value;
}

TDateTime SQLTextToTimestamp(std::string_view text) {
  size_t blank = text.find(' ');
  // The first blank ends the date and everything after it is the time, so "2024-03-05 1:30 PM"
  // keeps its marker with the time. Without a blank, a colon tells a time from a date.
  if (blank != std::string_view::npos)
    return ComposeDateTime(SQLTextToDate(text.substr(0, blank)), SQLTextToTime(text.substr(blank + 1)));
  if (text.find(':') != std::string_view::npos) return SQLTextToTime(text);
  return SQLTextToDate(text);
}

bool SQLTextToBoolean(std::string_view text) {
  if (AnsiSameText(text, "TRUE")) return true;
  if (AnsiSameText(text, "FALSE")) return false;
  RaiseConvertError(kInvalidBoolean, text);
}

double SQLTextToFloat(std::string_view text) {
  return StrToFloat(ReplaceChar(text, '.', FormatSettings().DecimalSeparator));
}

Currency SQLTextToCurrency(std::string_view text) {
  return StrToCurr(ReplaceChar(text, '.', FormatSettings().DecimalSeparator));
}

// -----------------------------------------------------------------------------------------
// Validity tests

bool IsValidWordText(std::string_view text) {
  int32_t v;
  return TryStrToInt(text, v) && v >= 0 && v <= 65535;
}

bool IsValidIntegerText(std::string_view text) {
  int32_t v;
  return TryStrToInt(text, v);
}

bool IsValidSmallIntText(std::string_view text) {
  int32_t v;
  return TryStrToInt(text, v) && v >= -32768 && v <= 32767;
}

bool IsValidLargeIntText(std::string_view text) {
  int64_t v;
  return TryStrToInt64(text, v);
}

bool IsValidBooleanText(std::string_view text) { return Succeeds([&] { SQLTextToBoolean(text); }); }
bool IsValidFloatText(std::string_view text) { return Succeeds([&] { SQLTextToFloat(text); }); }
// A BCD text is judged as currency, so the range of Currency sets the limit, not that of the BCD
// form.
bool IsValidBcdText(std::string_view text) { return Succeeds([&] { SQLTextToCurrency(text); }); }
bool IsValidDateText(std::string_view text) { return Succeeds([&] { SQLTextToDate(text); }); }
bool IsValidTimeText(std::string_view text) { return Succeeds([&] { SQLTextToTime(text); }); }
bool IsValidTimestampText(std::string_view text) { return Succeeds([&] { SQLTextToTimestamp(text); }); }

bool IsValidLocalDateText(std::string_view text) {
  TDateTime v;
  return TryStrToDate(text, v);
}

bool IsValidLocalDateTimeText(std::string_view text) {
  TDateTime v;
  return TryStrToDateTime(text, v);
}

bool IsValidLocalTimeText(std::string_view text) {
  TDateTime v;
  return TryStrToTime(text, v);
}

// -----------------------------------------------------------------------------------------
// Texts read by patterns

TDateTime PatternTextToDate(std::string_view text, std::string_view pattern) {
  // The fields in the order of their letters' first appearance, and the separator.
  char fields[3];
  int fieldCount = 0;
  std::string_view separator;
  for (size_t i = 0; i < pattern.size();) {
    size_t len = mbcs::CharLength(pattern, i);
    char c = len == 1 ? static_cast<char>(pattern[i] & ~0x20) : 0;  // upper case for letters
    if (len == 1 && (c == 'D' || c == 'M' || c == 'Y')) {
      if (fieldCount < 3 && std::find(fields, fields + fieldCount, c) == fields + fieldCount)
        fields[fieldCount++] = c;
    } else if (pattern[i] != ' ' && separator.empty()) {
      separator = pattern.substr(i, len);
    }
    i += len;
  }
  int32_t y = 0, m = 0, d = 0;
  std::string_view rest = text, field;
  for (int k = 0; k < fieldCount; ++k) {
    SplitAt(rest, separator, field);
    int32_t v;
    if (!TryStrToInt(field, v)) RaiseConvertError(kInvalidDate, text);
    // A year text of one or two characters is expanded to a full year, while "0024" has four and
    // is taken as the year 24.
    if (fields[k] == 'D') d = v;
    else if (fields[k] == 'M') m = v;
    else y = field.size() < 3 ? ExpandTwoDigitYear(v, CurrentYear(), TwoDigitYearCenturyWindow()) : v;
  }
  TDateTime value;
  // A field that the pattern does not name is still 0 here.
  if (!TryEncodeDate(y, m, d, value)) RaiseConvertError(kInvalidDate, text);
  return value;
}

// Takes the field order from the pattern, then reads the text field by field. "hh:nn:ss.zzz ampm"
// gives the fields H, M, S and Z, the separator ":" and a 12-hour reading.
TDateTime PatternTextToTime(std::string_view text, std::string_view pattern) {
  char fields[4];
  int fieldCount = 0;
  bool twelveHour = false;
  std::string_view separator;
  char previous = 0;
  for (size_t i = 0; i < pattern.size();) {
    size_t len = mbcs::CharLength(pattern, i);
    char c = len == 1 ? static_cast<char>(pattern[i] & ~0x20) : 0;
    // N is the minutes as the export's formatting writes them ("hh:nn:ss").
    const bool minutes = c == 'N';
    if (minutes) c = 'M';
    bool letter = len == 1 && (c == 'A' || c == 'H' || c == 'M' || c == 'P' || c == 'S' || c == 'Z');
    if (letter) {
      // An M right after A or P belongs to the marker, as in "hh ampm", and must not be taken for
      // minutes. An N is not affected, since it can only mean minutes.
      if (c == 'A' || c == 'P') {
        twelveHour = true;
      } else if (!(c == 'M' && !minutes && (previous == 'A' || previous == 'P')) && fieldCount < 4 &&
                 std::find(fields, fields + fieldCount, c) == fields + fieldCount) {
        fields[fieldCount++] = c;
      }
    } else if (!(len == 1 && pattern[i] == ' ') && separator.empty()) {
      separator = pattern.substr(i, len);
    }
    previous = c;
    i += len;
  }
  std::string work(text);
  int amPm = 0;
  if (twelveHour) {
    work = AnsiUpperCase(work);
    amPm = TakeAmPm(work);
  }
  work = Trim(work);
  int32_t h = 0, n = 0, s = 0, ms = 0;
  std::string_view rest = work, field;
  for (int k = 0; k < fieldCount; ++k) {
    // Once the separator no longer occurs in the rest, the point is tried, which parts seconds
    // from milliseconds: "30.250" gives 30, then 250. The last field takes what is left.
    if (FindText(rest, separator) != std::string_view::npos || separator.empty()) SplitAt(rest, separator, field);
    else SplitAt(rest, ".", field);
    int32_t v;
    if (!TryStrToInt(field, v)) RaiseConvertError(kInvalidTime, text);
    switch (fields[k]) {
      case 'H': h = v; break;
      case 'M': n = v; break;
      case 'S': s = v; break;
      default: ms = v; break;
    }
  }
  TDateTime value;
  if (!TryEncodeTime(Hour24(h, amPm), n, s, ms, value)) RaiseConvertError(kInvalidTime, text);
  return value;
}

TDateTime PatternTextToDateTime(std::string_view text, std::string_view datePattern,
                                std::string_view timePattern) {
  // The first blank parts date from time, so the date text must hold none itself. A blank at
  // either end would leave one half empty and is refused.
  size_t blank = text.find(' ');
  if (blank == std::string_view::npos || blank == 0 || blank + 1 == text.size() ||
      datePattern.empty() || timePattern.empty())
    RaiseConvertError(kInvalidDateTime, text);
  return ComposeDateTime(PatternTextToDate(text.substr(0, blank), datePattern),
                         PatternTextToTime(text.substr(blank + 1), timePattern));
}

// -----------------------------------------------------------------------------------------
// In-place conversions

bool ConvertSQLDateTimeText(int type, char* buffer) {
  if (!IsDateTimeType(type)) return false;
  // The text is copied out first because the value goes into the same buffer.
  std::string text = BufferText(buffer);
  try {
    TDateTime v = type == kTypeDate   ? SQLTextToDate(text)
                  : type == kTypeTime ? SQLTextToTime(text)
                                      : SQLTextToTimestamp(text);
    PutDateTimeValue(type, buffer, v);
    return true;
  } catch (const EConvertError&) {
    // A text that cannot be read leaves a zero value; an unsupported type, refused above, leaves
    // the buffer as it was.
    PutZeroValue(type, buffer);
    return false;
  }
}

bool ImportTextToDateTime(int type, char* buffer, std::string_view datePattern,
                          std::string_view timePattern) {
  std::string text = BufferText(buffer);
  // Cleared after the text is copied and before the type is tested, so both false returns leave a
  // buffer of zeros.
  std::memset(buffer, 0, ValueTextBufferSize);
  if (!IsDateTimeType(type)) return false;
  try {
    TDateTime v = type == kTypeDate   ? PatternTextToDate(text, datePattern)
                  : type == kTypeTime ? PatternTextToTime(text, timePattern)
                                      : PatternTextToDateTime(text, datePattern, timePattern);
    PutDateTimeValue(type, buffer, v);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

bool DateTimeToExportText(int type, char* buffer, std::string_view datePattern,
                          std::string_view timePattern) {
  if (!IsDateTimeType(type)) return false;
  std::string text;
  try {
    TTimeStamp ts;
    std::string pattern;
    if (type == kTypeDate) {
      ts.Date = GetInt32(buffer);
      pattern = datePattern;
    } else if (type == kTypeTime) {
      // DateDelta is day 0 of TDateTime, so the time alone makes up the value.
      ts.Date = DateDelta;
      ts.Time = GetInt32(buffer);
      pattern = timePattern;
    } else {
      ts = MSecsToTimeStamp(GetDouble(buffer));
      pattern = std::string(datePattern) + " " + std::string(timePattern);
    }
    // On each false return the buffer still holds the stored value, since the text is written only
    // after formatting has succeeded.
    if (ts.Date > MaxDateNumber) return false;
    text = FormatDateTime(pattern, TimeStampToDateTime(ts));
  } catch (const EConvertError&) {
    return false;
  }
  PutBufferText(buffer, text);
  return true;
}

bool ImportTextToNumber(char* buffer, int type, int decimals, char decimalChar) {
  // The text's decimalChar becomes the separator that the readers below expect: with "," in the
  // text and "." in the settings, "2,5" is read as "2.5".
  std::string text = ReplaceChar(BufferText(buffer), decimalChar, FormatSettings().DecimalSeparator);
  std::memset(buffer, 0, ValueTextBufferSize);
  if (type == kTypeFloat) {
    double v;
    if (!TryStrToFloat(text, v)) return false;
    PutDouble(buffer, v);
    return true;
  }
  if (type == kTypeBcd) {
    Currency c;
    if (!TryStrToCurr(text, c)) return false;
    if (!PutCurrencyBcd(buffer, c, decimals)) {
      std::memset(buffer, 0, TBcd::Size);
      return false;
    }
    return true;
  }
  return false;
}

bool NumberToExportText(int type, char* buffer, char decimalChar) {
  std::string text;
  if (type == kTypeFloat) {
    text = FloatToStr(GetDouble(buffer));
  } else if (type == kTypeBcd) {
    Currency c;
    // A BCD goes out through currency, so a stored number beyond that range returns false with the
    // buffer unchanged.
    if (!GetCurrencyBcd(buffer, c)) return false;
    text = CurrToStr(c);
  } else {
    return false;
  }
  PutBufferText(buffer, ReplaceChar(text, FormatSettings().DecimalSeparator, decimalChar));
  return true;
}

// -----------------------------------------------------------------------------------------
// Calendar arithmetic

int64_t ElapsedSeconds(TDateTime from, TDateTime to) { return ElapsedMSecs(from, to) / 1000; }
int64_t ElapsedHours(TDateTime from, TDateTime to) { return ElapsedMSecs(from, to) / 3600000; }
int64_t ElapsedDays(TDateTime from, TDateTime to) { return ElapsedMSecs(from, to) / MSecsPerDay; }
int64_t ElapsedWeeks(TDateTime from, TDateTime to) {
  return ElapsedMSecs(from, to) / (7 * static_cast<int64_t>(MSecsPerDay));
}

// DayOfWeek counts Sunday as 1, so Sunday gives (1 + 5) % 7 + 1 = 7 and Monday (2 + 5) % 7 + 1 =
// 1.
int IsoDayOfWeek(TDateTime date) { return (DayOfWeek(date) + 5) % 7 + 1; }

int DayOfYear(TDateTime date) {
  uint16_t y, m, d;
  DecodeDate(date, y, m, d);
  return static_cast<int>(DayOf(date) - DayIndex(y, 1, 1) + 1);
}

TDateTime IsoWeek1Start(int year) {
  int64_t jan1 = DayIndex(year, 1, 1);
  // Day index 0 (1899-12-30) was a Saturday: ISO day (1 = Monday) of an index.
  int isoDay = static_cast<int>(((jan1 + 5) % 7 + 7) % 7) + 1;
  // In 2021, 1 January is a Friday (5), so the Monday is 3 days on, 4 January, and stays. In 2020
  // it is a Wednesday (3); 5 days on is 6 January, and the next step goes back to 30 December
  // 2019.
  int64_t monday = jan1 + (8 - isoDay) % 7;  // the first Monday on or after 1 January
  if (monday - jan1 > 3) monday -= 7;        // after 4 January: the week before
  return static_cast<TDateTime>(monday);
}

int IsoWeekOfYear(TDateTime date) {
  uint16_t y, m, d;
  DecodeDate(date, y, m, d);
  int64_t day = DayOf(date);
  // Late December can belong to week 1 of the next year and early January to the last week of the
  // year before, so the starts are tried from the latest down. For 2021-01-01 the start is
  // 2019-12-30, 368 days back, and (368 + 1 + 6) / 7 gives week 53.
  int64_t start = static_cast<int64_t>(IsoWeek1Start(y + 1));
  if (day < start) {
    start = static_cast<int64_t>(IsoWeek1Start(y));
    if (day < start) start = static_cast<int64_t>(IsoWeek1Start(y - 1));
  }
  return static_cast<int>((day - start + 1 + 6) / 7);
}

bool MonthHasNthWeekday(int selector, int weekday, TDateTime date) {
  if (DayOfWeek(date) != weekday) return false;
  uint16_t y, m, d;
  DecodeDate(date, y, m, d);
  // Selectors 32 to 35 ask for the first to the fourth such weekday: day 15 gives (15 - 1) / 7 + 1
  // = 3, which matches 34.
  if (selector >= 32 && selector <= 35) return (d - 1) / 7 + 1 == selector - 31;
  // 36 asks for the last one: a week later would be past the end of the month, as from day 24 of a
  // 30-day month.
  if (selector == 36) return d + 7 > DaysInAMonth(y, m);
  return false;
}

// This function and the five below split one span into parts, each taking what the larger unit
// leaves, with a year counted as 365 days. 90061001 ms gives 0 years and 1 each of days, hours,
// minutes, seconds and milliseconds. The parts of a negative span are zero or negative.
int64_t YearsFromMSecs(int64_t ms) { return ms / 31536000000LL; }
int64_t DaysFromMSecs(int64_t ms) { return ms % 31536000000LL / 86400000; }
int64_t HoursFromMSecs(int64_t ms) { return ms % 86400000 / 3600000; }
int64_t MinsFromMSecs(int64_t ms) { return ms % 3600000 / 60000; }
int64_t SecsFromMSecs(int64_t ms) { return ms % 60000 / 1000; }
int64_t MSecsFromMSecs(int64_t ms) { return ms % 1000; }

// -----------------------------------------------------------------------------------------
// Other

std::string NewGuidText() { return GUIDToString(CreateGUID()); }

// Gives the smallest multiple of step that is not below n: with step 4, 10 becomes 12 and -10
// becomes -8. A step below 1 leaves n as it is.
int64_t RoundUpTo(int64_t n, int64_t step) {
  if (step < 1) return n;
  int64_t rem = n % step;
  if (rem == 0) return n;
  if (rem < 0) return n - rem;  // the next multiple above a negative n
  // The limit is tested by subtraction, because n + (step - rem) could itself overflow.
  if (n > INT64_MAX - (step - rem)) throw Exception("Integer overflow");
  return n + (step - rem);
}
