// The class library's calendar: encoding and decoding of TDateTime values (System.h), time
// stamps, and the current date and time. Dates are proleptic Gregorian from 0001-01-01 to
// 9999-12-31.
#pragma once

#include <optional>

#include <cstdint>

#include "platform/classlib/System.h"

constexpr int32_t HoursPerDay = 24;
constexpr int32_t MinsPerDay = HoursPerDay * 60;
constexpr int32_t SecsPerDay = MinsPerDay * 60;
constexpr int32_t MSecsPerDay = SecsPerDay * 1000;
// Day number (0001-01-01 = day 1) of 1899-12-30, the day TDateTime counts from.
constexpr int32_t DateDelta = 693594;
// Days from 1899-12-30 to 1970-01-01.
constexpr int32_t UnixDateDelta = 25569;
// Day number of 9999-12-31, the last day that can be encoded.
constexpr int32_t MaxDateNumber = 3652059;

// A moment as two integers.
struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight, 0..86399999
  int32_t Date = 0;  // days since 0001-01-01 plus one (0001-01-01 is day 1)
};

bool IsLeapYear(int year);
// Days of the month (1-12) in the year; 0 when the month is out of range.
int DaysInAMonth(int year, int month);

bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int min, int sec, int msec);

// Encoding fails (Try: false; otherwise EConvertError "Invalid argument to date encode" or
// "Invalid argument to time encode") for a year outside 1-9999, a month outside 1-12, a day
// outside the month, or hours 24 and above, minutes or seconds 60 and above, milliseconds
// 1000 and above.
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time);
TDateTime EncodeTime(int hour, int min, int sec, int msec);

// A date (whole days) and a time of day (fraction) joined as one value; before 1899-12-30 the
// time is subtracted, since there the fraction counts forward from a negative whole part.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// The calendar date of a value. A value whose day lies outside 0001-01-01..9999-12-31 gives
// year, month and day 0.
void DecodeDate(TDateTime date, uint16_t& year, uint16_t& month, uint16_t& day);
// The same and whether the year is a leap year and the day of the week (1 = Sunday; 0 when
// the date is out of range).
bool DecodeDateFully(TDateTime date, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dow);
// The time of day of a value, rounded to the millisecond.
void DecodeTime(TDateTime time, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime date);

// Time stamp of a value: the day number and the time rounded to the millisecond (a time that
// rounds up to midnight moves to the next day). Raises EConvertError for a value that is not
// a number or lies beyond the 32-bit day range.
TTimeStamp DateTimeToTimeStamp(TDateTime dateTime);
// Raises EConvertError ("'%d.%d' is not a valid timestamp") for a day below 1 or a time
// outside 0..86399999.
TDateTime TimeStampToDateTime(const TTimeStamp& timeStamp);
// A time stamp as milliseconds since the start of day 1, and back. MSecsToTimeStamp raises
// EConvertError for a count that is not a number, is negative or lies beyond the 32-bit day
// range.
double TimeStampToMSecs(const TTimeStamp& timeStamp);
TTimeStamp MSecsToTimeStamp(double msecs);

// The local date and time (Date: at midnight; Time: on 1899-12-30).
TDateTime Now();
TDateTime Date();
// Fixes the day that Date answers (tests stand a given today in with it); nullopt goes back
// to the clock's day.
void SetToday(std::optional<TDateTime> day);
TDateTime Time();
// The local calendar year.
int CurrentYear();

// A year written with one or two digits moved into the hundred years that begin `window`
// years before currentYear (window 0: into currentYear's century).
int ExpandTwoDigitYear(int year, int currentYear, int window);
