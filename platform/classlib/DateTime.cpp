/*
 * Converts between calendar fields, TDateTime values and time stamps, and reads the local clock.
 * Encoding checks the fields and counts days from 0001-01-01, then shifts by DateDelta. Decoding
 * goes through DateTimeToTimeStamp, so date, time and weekday all see the same rounding to the
 * millisecond. The only shared state is an optional fixed day, which replaces the clock in Date
 * alone.
 */
#include "platform/classlib/DateTime.h"

#include <atomic>
#include <cmath>
#include <string>

#include "platform/classlib/SysUtils.h"
#include "platform/os/Clock.h"

namespace {

// Row 1 is for leap years; the unused 0 in front lets a month number 1-12 index directly.
constexpr int kMonthDays[2][13] = {{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
// 400 * 365 days plus 97 leap days; the shorter periods below hold 24 and 1 leap days.
constexpr int32_t kDaysPer400Years = 146097;
constexpr int32_t kDaysPer100Years = 36524;
constexpr int32_t kDaysPer4Years = 1461;

// Values beyond this many days from 1899-12-30 have no 32-bit day number.
constexpr double kDayLimit = 2.0e9;

// Day number (0001-01-01 = 1) of a valid date.
int32_t DayNumber(int year, int month, int day) {
  const int* table = kMonthDays[IsLeapYear(year) ? 1 : 0];
  for (int m = 1; m < month; ++m) day += table[m];
  int32_t y = year - 1;
  // Leap days of the finished years only. For 1899-12-30, y is 1898: 692770 + 474 - 18 + 4 + 364 =
  // 693594, which is DateDelta.
  return y * 365 + y / 4 - y / 100 + y / 400 + day;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  return kMonthDays[IsLeapYear(year) ? 1 : 0][month];
}

bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInAMonth(year, month);
}

bool IsValidTime(int hour, int min, int sec, int msec) {
  return hour >= 0 && hour < 24 && min >= 0 && min < 60 && sec >= 0 && sec < 60 && msec >= 0 &&
         msec < 1000;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  // On failure the caller's date is left untouched.
  if (!IsValidDate(year, month, day)) return false;
  date = DayNumber(year, month, day) - DateDelta;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d)) throw EConvertError("Invalid argument to date encode");
  return d;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time) {
  if (!IsValidTime(hour, min, sec, msec)) return false;
  // The 3600000.0 factor makes the sum a double, so the division keeps the fraction: 12:00 gives
  // 43200000 / 86400000 = 0.5.
  time = (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime t;
  if (!TryEncodeTime(hour, min, sec, msec, t)) throw EConvertError("Invalid argument to time encode");
  return t;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  // 06:00 on 1899-12-29 is -1 - 0.25 = -1.25; adding would give -0.75, which belongs to
  // 1899-12-30.
  return date < 0 ? date - time : date + time;
}

bool DecodeDateFully(TDateTime date, uint16_t& year, uint16_t& month, uint16_t& day,
                     uint16_t& dow) {
  int32_t t = DateTimeToTimeStamp(date).Date;
  if (t <= 0 || t > MaxDateNumber) {
    year = month = day = dow = 0;
    return false;
  }
  dow = static_cast<uint16_t>(t % 7 + 1);  // day 1 (0001-01-01) was a Monday
  // From here t counts from 0, so that the divisions split it into whole periods. For 2000-12-31,
  // t is 730484: y becomes 1601 with 146096 days left, then 1901, 1997 and finally 2000 with 365
  // days left, which the month loop turns into December 31.
  --t;
  int32_t y = 1 + t / kDaysPer400Years * 400;
  t %= kDaysPer400Years;
  int32_t i = t / kDaysPer100Years;
  t %= kDaysPer100Years;
  if (i == 4) {  // the last day of a 400-year period
    --i;
    t += kDaysPer100Years;
  }
  y += i * 100;
  y += t / kDaysPer4Years * 4;
  t %= kDaysPer4Years;
  i = t / 365;
  t %= 365;
  if (i == 4) {  // the last day of a leap year
    --i;
    t += 365;
  }
  y += i;
  bool leap = IsLeapYear(y);
  const int* table = kMonthDays[leap ? 1 : 0];
  int m = 1;
  while (t >= table[m]) {
    t -= table[m];
    ++m;
  }
  year = static_cast<uint16_t>(y);
  month = static_cast<uint16_t>(m);
  day = static_cast<uint16_t>(t + 1);
  return leap;
}

void DecodeDate(TDateTime date, uint16_t& year, uint16_t& month, uint16_t& day) {
  uint16_t dow;
  DecodeDateFully(date, year, month, day, dow);
}

void DecodeTime(TDateTime time, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec) {
  int32_t ms = DateTimeToTimeStamp(time).Time;
  hour = static_cast<uint16_t>(ms / 3600000);
  min = static_cast<uint16_t>(ms / 60000 % 60);
  sec = static_cast<uint16_t>(ms / 1000 % 60);
  msec = static_cast<uint16_t>(ms % 1000);
}

int DayOfWeek(TDateTime date) {
  int32_t t = DateTimeToTimeStamp(date).Date;
  // Day 1 was a Monday (2); the remainder is kept non-negative for days before it.
  return static_cast<int>(((t % 7) + 7) % 7) + 1;
}

TTimeStamp DateTimeToTimeStamp(TDateTime dateTime) {
  if (!(dateTime > -kDayLimit && dateTime < kDayLimit))  // also refuses NaN
    throw EConvertError("Invalid date and time value");
  // Truncation goes toward zero and the fraction loses its sign, so -1.25 gives day -1 and 06:00.
  double whole = std::trunc(dateTime);
  int64_t ms = std::llround(std::fabs(dateTime - whole) * MSecsPerDay);
  int64_t date = DateDelta + static_cast<int64_t>(whole);
  if (ms >= MSecsPerDay) {  // rounded up to the next midnight
    ms -= MSecsPerDay;
    ++date;
  }
  TTimeStamp ts;
  ts.Time = static_cast<int32_t>(ms);
  ts.Date = static_cast<int32_t>(date);
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
  if (ts.Date <= 0 || ts.Time < 0 || ts.Time >= MSecsPerDay)
    throw EConvertError("'" + std::to_string(ts.Date) + "." + std::to_string(ts.Time) +
                        "' is not a valid timestamp");
  return ComposeDateTime(static_cast<double>(ts.Date) - DateDelta,
                         static_cast<double>(ts.Time) / MSecsPerDay);
}

double TimeStampToMSecs(const TTimeStamp& ts) {
  // The cast comes first because the product does not fit in 32 bits for ordinary dates.
  return static_cast<double>(ts.Date) * MSecsPerDay + ts.Time;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  // At this limit the count is about 1.7e17, which still fits the 64-bit total below.
  constexpr double limit = kDayLimit * MSecsPerDay;
  if (!(msecs > -limit && msecs < limit)) throw EConvertError("Invalid timestamp value");
  int64_t total = std::llround(msecs);
  int64_t date = total / MSecsPerDay;
  int64_t time = total % MSecsPerDay;
  if (time < 0) {  // floor division, so that the time of day is never negative
    time += MSecsPerDay;
    --date;
  }
  TTimeStamp ts;
  ts.Time = static_cast<int32_t>(time);
  ts.Date = static_cast<int32_t>(date);
  return ts;
}

TDateTime Now() {
  // One clock reading serves both halves; separate calls to Date and Time could fall on either
  // side of midnight.
  os::SystemTime st = os::LocalNow();
  return ComposeDateTime(EncodeDate(st.year, st.month, st.day),
                         EncodeTime(st.hour, st.minute, st.second, st.milliseconds));
}

namespace {
std::atomic<bool> todayFixed{false};
std::atomic<double> fixedToday{0};
}  // namespace

void SetToday(std::optional<TDateTime> day) {
  // The day is stored before the flag is set, so a thread that sees the flag also finds the day.
  if (day) fixedToday = *day;
  todayFixed = day.has_value();
}

TDateTime Date() {
  if (todayFixed) return fixedToday;
  os::SystemTime st = os::LocalNow();
  return EncodeDate(st.year, st.month, st.day);
}

TDateTime Time() {
  os::SystemTime st = os::LocalNow();
  return EncodeTime(st.hour, st.minute, st.second, st.milliseconds);
}

int CurrentYear() { return os::LocalNow().year; }

int ExpandTwoDigitYear(int year, int currentYear, int window) {
  int base = currentYear - window;
  // With currentYear 2024 and window 50, base is 1974: year 80 becomes 1980 and stays, while 30
  // becomes 1930, lies before base and moves to 2030.
  year += base / 100 * 100;
  if (window > 0 && year < base) year += 100;
  return year;
}
