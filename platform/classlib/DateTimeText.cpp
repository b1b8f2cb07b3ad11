/*
 * Writes dates and times as text and reads them back. Formatting decodes the value once into
 * calendar fields, then walks the format string run by run, appending to one output string; a run
 * may expand a format named in the settings, one level deep. Reading goes through a cursor that
 * ScanDate and ScanTime move forward in turn, so a time scan starts where the date scan stopped.
 * The Try functions accept a text only when the cursor has reached its end, and they write the
 * caller's value only on success. The StrTo functions wrap them and turn failure into an
 * exception.
 */
#include "platform/classlib/DateTimeText.h"

#include <cstdint>

#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/SysUtils.h"
#include "platform/text/Cp932.h"

namespace {

// ---------------------------------------------------------------------------------------
// Formatting.

// The calendar fields of the value being formatted, decoded once.
struct DateParts {
  uint16_t Year = 0, Month = 0, Day = 0, DayOfWeek = 0;  // DayOfWeek 1 = Sunday, 0 invalid
  uint16_t Hour = 0, Min = 0, Sec = 0, MSec = 0;
};

// Serves one value and one Format call, because Format moves the collected text out and the
// 12-hour flag is not reset. It keeps a reference to the settings, which must outlive it.
class DateFormatter {
 public:
  DateFormatter(TDateTime value, const TFormatSettings& fs) : fs_(fs) {
    DecodeDateFully(value, parts_.Year, parts_.Month, parts_.Day, parts_.DayOfWeek);
    DecodeTime(value, parts_.Hour, parts_.Min, parts_.Sec, parts_.MSec);
  }

  std::string Format(std::string_view format) {
    AppendFormat(format.empty() ? std::string_view("c") : format, 0);
    return std::move(out_);
  }

 private:
  static char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

  // Needs i <= s.size(), since the unsigned subtraction would wrap otherwise; the callers pass the
  // position of a character inside the text.
  static bool StartsWithText(std::string_view s, size_t i, std::string_view what) {
    return s.size() - i >= what.size() && AnsiSameText(s.substr(i, what.size()), what);
  }

  // The digit count is a minimum: 7 with 2 digits gives "07", while 123 with 2 digits stays "123".
  void AppendNumber(unsigned value, int digits) {
    std::string d = std::to_string(value);
    if (static_cast<int>(d.size()) < digits) out_.append(digits - d.size(), '0');
    out_ += d;
  }

  template <size_t N>
  void AppendName(const std::array<std::string, N>& names, unsigned oneBased) {
    // A number outside 1 to N writes nothing, which covers the invalid DayOfWeek 0.
    if (oneBased >= 1 && oneBased <= N) out_ += names[oneBased - 1];
  }

  // Whether an am/pm token follows an hour before the next hour: it decides the 12-hour clock.
  static bool AmPmFollows(std::string_view f, size_t i) {
    bool quoted = false;
    while (i < f.size()) {
      // The second byte of a double-byte character may equal an ASCII letter (0x83 0x41 ends in
      // 'A'), so such pairs are stepped over whole before letters are tested.
      if (mbcs::CharLength(f, i) == 2) {
        i += 2;
        continue;
      }
      char c = f[i];
      if (c == '\'' || c == '"') {
        quoted = !quoted;
      } else if (!quoted && (c == 'a' || c == 'A')) {
        // The first a outside quotes settles the answer, whether or not it begins an am/pm token.
        return StartsWithText(f, i, "am/pm") || StartsWithText(f, i, "a/p") ||
               StartsWithText(f, i, "ampm");
      } else if (c == 'h' || c == 'H') {
        return false;
      }
      ++i;
    }
    return false;
  }

  // level 0 is the caller's format; level 1 a format it names (c, ddddd, t, ...), which may
  // not name another, so that settings that name each other cannot recurse.
  void AppendFormat(std::string_view f, int level) {
    if (level > 1) return;
    // Holds the last letter token so that an m after an hour is read as minutes. Separators and
    // quoted text leave it alone, so "h:mm" still sees the H; a double-byte character outside
    // quotes clears it.
    char lastToken = ' ';
    size_t i = 0;
    while (i < f.size()) {
      if (mbcs::CharLength(f, i) == 2) {
        out_.append(f.substr(i, 2));
        i += 2;
        lastToken = ' ';
        continue;
      }
      const char starter = f[i];
      size_t start = i++;
      size_t count = 1;
      // Extends the run over repeats of the same character in the same letter case and leaves i
      // behind it, so "mmM" is a run of two followed by a run of one.
      auto takeCount = [&] {
        while (i < f.size() && f[i] == starter) ++i;
        count = i - start;
      };
      char token = Upper(starter);
      if (token >= 'A' && token <= 'Z') {
        // The token is stored as N afterwards, so only the first m run after an hour means
        // minutes: in "h:m m" the second m is the month.
        if (token == 'M' && lastToken == 'H') token = 'N';
        lastToken = token;
      }
      switch (token) {
        case 'Y':
          takeCount();
          // One or two letters give the year within the century, so 2005 becomes "05"; three or
          // more give four digits.
          if (count <= 2) AppendNumber(parts_.Year % 100, 2);
          else AppendNumber(parts_.Year, 4);
          break;
        case 'M':
          takeCount();
          if (count <= 2) AppendNumber(parts_.Month, static_cast<int>(count));
          else if (count == 3) AppendName(fs_.ShortMonthNames, parts_.Month);
          else AppendName(fs_.LongMonthNames, parts_.Month);
          break;
        case 'D':
          takeCount();
          switch (count) {
            case 1: case 2: AppendNumber(parts_.Day, static_cast<int>(count)); break;
            case 3: AppendName(fs_.ShortDayNames, parts_.DayOfWeek); break;
            case 4: AppendName(fs_.LongDayNames, parts_.DayOfWeek); break;
            // At level 1 this call arrives with level 2 and returns at once, so a date format that
            // contains ddddd gets nothing for it.
            case 5: AppendFormat(fs_.ShortDateFormat, level + 1); break;
            default: AppendFormat(fs_.LongDateFormat, level + 1); break;
          }
          break;
        case 'H': {
          takeCount();
          // The look-ahead sees only the format string being walked, but the flag is a field, so
          // once set it also holds for later hours and for nested formats.
          if (AmPmFollows(f, i)) twelveHour_ = true;
          unsigned h = parts_.Hour;
          if (twelveHour_) {
            // Midnight 0 becomes 12, 13 becomes 1, and 12 stays 12.
            if (h == 0) h = 12;
            else if (h > 12) h -= 12;
          }
          AppendNumber(h, count > 2 ? 2 : static_cast<int>(count));
          break;
        }
        case 'N':
          takeCount();
          AppendNumber(parts_.Min, count > 2 ? 2 : static_cast<int>(count));
          break;
        case 'S':
          takeCount();
          AppendNumber(parts_.Sec, count > 2 ? 2 : static_cast<int>(count));
          break;
        case 'Z':
          takeCount();
          // Pads but does not scale: 7 milliseconds are "7" for z and "007" for zzz.
          AppendNumber(parts_.MSec, count > 3 ? 3 : static_cast<int>(count));
          break;
        case 'T':
          takeCount();
          AppendFormat(count == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat, level + 1);
          break;
        case 'C':
          takeCount();
          AppendFormat(fs_.ShortDateFormat, level + 1);
          // Only hours, minutes and seconds are tested, so half a second past midnight still
          // prints the date alone.
          if (parts_.Hour != 0 || parts_.Min != 0 || parts_.Sec != 0) {
            out_ += ' ';
            AppendFormat(fs_.LongTimeFormat, level + 1);
          }
          break;
        case 'A':
          if (StartsWithText(f, start, "am/pm")) {
            // The text is cut from the format itself, which keeps its letter case: in "AM/PM"
            // offset 0 holds "AM" and offset 3 holds "PM".
            out_.append(f.substr(start + (parts_.Hour >= 12 ? 3 : 0), 2));
            // i already stands one past the first letter, so the end of the token is counted from
            // start.
            i = start + 5;
            twelveHour_ = true;
          } else if (StartsWithText(f, start, "a/p")) {
            out_ += f[start + (parts_.Hour >= 12 ? 2 : 0)];
            i = start + 3;
            twelveHour_ = true;
          } else if (StartsWithText(f, start, "ampm")) {
            out_ += parts_.Hour < 12 ? fs_.TimeAMString : fs_.TimePMString;
            i = start + 4;
            twelveHour_ = true;
          } else if (StartsWithText(f, start, "aaaa")) {
            AppendName(fs_.LongDayNames, parts_.DayOfWeek);
            i = start + 4;
          } else if (StartsWithText(f, start, "aaa")) {
            AppendName(fs_.ShortDayNames, parts_.DayOfWeek);
            i = start + 3;
          } else {
            out_ += starter;
          }
          break;
        case '/':
          // A separator of 0 means none, and nothing is written for it.
          if (fs_.DateSeparator != 0) out_ += fs_.DateSeparator;
          break;
        case ':':
          if (fs_.TimeSeparator != 0) out_ += fs_.TimeSeparator;
          break;
        case '\'':
        case '"': {
          // The text runs to the next quote of the same kind, so the other kind can stand inside
          // it. Without a closing quote the rest of the format is copied.
          size_t from = i;
          while (i < f.size() && f[i] != starter) i += mbcs::CharLength(f, i);
          out_.append(f.substr(from, i - from));
          if (i < f.size()) ++i;
          break;
        }
        default:
          out_ += starter;
          break;
      }
    }
  }

  const TFormatSettings& fs_;
  DateParts parts_;
  bool twelveHour_ = false;  // set by an am/pm token; holds for the rest of the text
  std::string out_;
};

// ---------------------------------------------------------------------------------------
// Reading.

// A cursor over the text being read.
struct Scanner {
  // A view into the caller's text, not a copy. Pos never passes S.size(), which the size
  // subtraction in Text relies on.
  std::string_view S;
  size_t Pos = 0;

  bool AtEnd() const { return Pos >= S.size(); }
  void SkipBlanks() {
    while (Pos < S.size() && S[Pos] == ' ') ++Pos;
  }
  // Blanks, then up to four digits (a longer number leaves its tail for the next scan).
  bool Number(int& value, int& digits) {
    SkipBlanks();
    size_t i = Pos;
    // The limit is on the value, not on the digit count, so n stays at 9999 or below and cannot
    // overflow. "20240115" yields 2024 and leaves "0115"; "0024" yields 24 with digits 4, which
    // lets ScanDate tell it from a two-digit year.
    int n = 0;
    while (i < S.size() && S[i] >= '0' && S[i] <= '9' && n < 1000) n = n * 10 + (S[i++] - '0');
    if (i == Pos) return false;
    digits = static_cast<int>(i - Pos);
    value = n;
    Pos = i;
    return true;
  }
  bool Char(char c) {
    SkipBlanks();
    if (Pos < S.size() && S[Pos] == c) {
      ++Pos;
      return true;
    }
    return false;
  }
  // Blanks, then the symbol in any letter case.
  bool Text(std::string_view symbol) {
    // An empty am or pm string in the settings would otherwise match at every position and put
    // each time on the 12-hour clock.
    if (symbol.empty()) return false;
    SkipBlanks();
    if (S.size() - Pos >= symbol.size() && AnsiSameText(S.substr(Pos, symbol.size()), symbol)) {
      Pos += symbol.size();
      return true;
    }
    return false;
  }
};

enum class DateOrder { MDY, DMY, YMD };

// The first y, m or d decides alone: "yyyy/mm/dd" gives YMD. Stepping by whole characters keeps
// the second byte of a double-byte character from being taken for one of these letters.
DateOrder GetDateOrder(std::string_view format) {
  for (size_t i = 0; i < format.size(); i += mbcs::CharLength(format, i)) {
    switch (format[i]) {
      case 'y': case 'Y': return DateOrder::YMD;
      case 'm': case 'M': return DateOrder::MDY;
      case 'd': case 'D': return DateOrder::DMY;
      default: break;
    }
  }
  return DateOrder::MDY;
}

// Reads two or three numbers and leaves the cursor behind them and any following blanks, ready for
// AtEnd or ScanTime. Month and day are not range-checked here; TryEncodeDate decides.
bool ScanDate(Scanner& sc, TDateTime& value, const TFormatSettings& fs) {
  DateOrder order = GetDateOrder(fs.ShortDateFormat);
  int n1, n2, n3, l1, l2, l3;
  if (!(sc.Number(n1, l1) && sc.Char(fs.DateSeparator) && sc.Number(n2, l2))) return false;
  int y, m, d;
  if (sc.Char(fs.DateSeparator)) {
    if (!sc.Number(n3, l3)) return false;
    int yearDigits;
    switch (order) {
      case DateOrder::MDY: y = n3; yearDigits = l3; m = n1; d = n2; break;
      case DateOrder::DMY: y = n3; yearDigits = l3; m = n2; d = n1; break;
      default: y = n1; yearDigits = l1; m = n2; d = n3; break;
    }
    // The test is on digits typed, not on the value: "24" is moved into a century, "0024" stays
    // year 24.
    if (yearDigits <= 2) y = ExpandTwoDigitYear(y, CurrentYear(), TwoDigitYearCenturyWindow());
  } else {
    // With two numbers, YMD and MDY both mean month then day: "3/5" is 5 March for them and 3 May
    // for DMY.
    y = CurrentYear();
    if (order == DateOrder::DMY) {
      d = n1;
      m = n2;
    } else {
      m = n1;
      d = n2;
    }
  }
  // Matches only after three numbers, as in "2024/1/5/"; after two, a second separator already
  // demands a third number.
  sc.Char(fs.DateSeparator);  // a closing separator is allowed
  sc.SkipBlanks();
  return TryEncodeDate(y, m, d, value);
}

bool ScanTime(Scanner& sc, TDateTime& value, const TFormatSettings& fs) {
  // -1 means no marker seen, 0 morning, 12 afternoon; the value is later added to the hour.
  int baseHour = -1;
  if (sc.Text(fs.TimeAMString) || sc.Text("AM")) baseHour = 0;
  else if (sc.Text(fs.TimePMString) || sc.Text("PM")) baseHour = 12;
  int hour, min = 0, sec = 0, msec = 0, digits;
  if (!sc.Number(hour, digits)) return false;
  if (sc.Char(fs.TimeSeparator)) {
    if (!sc.Number(min, digits)) return false;
    if (sc.Char(fs.TimeSeparator)) {
      if (!sc.Number(sec, digits)) return false;
      // The digits are a plain count of milliseconds, not a decimal fraction: ".5" is 5 ms and
      // ".500" is 500 ms.
      if (sc.Char(fs.DecimalSeparator) && !sc.Number(msec, digits)) return false;
    }
  }
  // A marker behind the time is looked for only if none stood before it. In "AM 5 PM" the "PM"
  // stays unread, and the callers' end-of-text check rejects the text.
  if (baseHour < 0) {
    if (sc.Text(fs.TimeAMString) || sc.Text("AM")) baseHour = 0;
    else if (sc.Text(fs.TimePMString) || sc.Text("PM")) baseHour = 12;
  }
  if (baseHour >= 0) {
    // On the 12-hour clock 12 has to become 0 before the offset is added: 12 AM gives 0, 12 PM
    // gives 12, 3 PM gives 15. Hours 0 and 13 are refused.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += baseHour;
  }
  sc.SkipBlanks();
  return TryEncodeTime(hour, min, sec, msec, value);
}

[[noreturn]] void RaiseInvalid(const char* what, std::string_view s) {
  throw EConvertError("'" + std::string(s) + "' is not a valid " + what);
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime dateTime) {
  return FormatDateTime(format, dateTime, FormatSettings());
}

std::string FormatDateTime(std::string_view format, TDateTime dateTime, const TFormatSettings& fs) {
  return DateFormatter(dateTime, fs).Format(format);
}

std::string DateToStr(TDateTime date) { return FormatDateTime("ddddd", date); }
std::string DateToStr(TDateTime date, const TFormatSettings& fs) {
  return FormatDateTime("ddddd", date, fs);
}
// Two letters select LongTimeFormat; a single t would select the short one.
std::string TimeToStr(TDateTime time) { return FormatDateTime("tt", time); }
std::string TimeToStr(TDateTime time, const TFormatSettings& fs) {
  return FormatDateTime("tt", time, fs);
}
std::string DateTimeToStr(TDateTime dateTime) { return FormatDateTime("", dateTime); }
std::string DateTimeToStr(TDateTime dateTime, const TFormatSettings& fs) {
  return FormatDateTime("", dateTime, fs);
}

bool TryStrToDate(std::string_view s, TDateTime& value) {
  return TryStrToDate(s, value, FormatSettings());
}

bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime v;
  // The scan writes to a local, so the caller's value stays untouched when the date is bad or text
  // is left over, as in "2024/1/5 x".
  if (!ScanDate(sc, v, fs) || !sc.AtEnd()) return false;
  value = v;
  return true;
}

TDateTime StrToDate(std::string_view s) { return StrToDate(s, FormatSettings()); }

TDateTime StrToDate(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDate(s, v, fs)) RaiseInvalid("date", s);
  return v;
}

bool TryStrToTime(std::string_view s, TDateTime& value) {
  return TryStrToTime(s, value, FormatSettings());
}

bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime v;
  if (!ScanTime(sc, v, fs) || !sc.AtEnd()) return false;
  value = v;
  return true;
}

TDateTime StrToTime(std::string_view s) { return StrToTime(s, FormatSettings()); }

TDateTime StrToTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToTime(s, v, fs)) RaiseInvalid("time", s);
  return v;
}

bool TryStrToDateTime(std::string_view s, TDateTime& value) {
  return TryStrToDateTime(s, value, FormatSettings());
}

bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime date, time = 0;
  // A date alone keeps time at 0, which is midnight. Otherwise the time scan goes on from the
  // cursor and must use up the text.
  if (ScanDate(sc, date, fs) && (sc.AtEnd() || (ScanTime(sc, time, fs) && sc.AtEnd()))) {
    value = ComposeDateTime(date, time);
    return true;
  }
  // Starts again from the beginning of s, because the failed date scan has already moved the
  // cursor: "10:30" loses its "10" there before the missing date separator is noticed.
  return TryStrToTime(s, value, fs);
}

TDateTime StrToDateTime(std::string_view s) { return StrToDateTime(s, FormatSettings()); }

TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDateTime(s, v, fs)) RaiseInvalid("date and time", s);
  return v;
}
