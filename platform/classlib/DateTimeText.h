// The class library's date and time texts: the date-time format language and the readers
// of dates and times written in the order and with the separators of a TFormatSettings
// record (the process-wide one unless one is given).
#pragma once

#include <string>
#include <string_view>

#include "platform/classlib/FormatSettings.h"
#include "platform/classlib/System.h"

// Formats a date and time. Letters may be upper or lower case:
//   c       ShortDateFormat, then a blank and LongTimeFormat unless the time is midnight
//   d dd    day of the month (dd: two digits); ddd dddd short and long day name;
//           ddddd ShortDateFormat; dddddd LongDateFormat
//   m mm    month (two digits); mmm mmmm short and long month name; m and mm right after an
//           hour (h) are minutes
//   yy yyyy year in two or four digits
//   h hh    hour, on the 12-hour clock when an am/pm token follows; n nn minutes;
//   s ss    seconds; z zzz milliseconds
//   t tt    ShortTimeFormat, LongTimeFormat
//   am/pm a/p   the letters in the format's own case; ampm  TimeAMString or TimePMString
//   /  :    DateSeparator, TimeSeparator
//   "..." '...'  copied as they stand
// Every other character is copied; double-byte characters are copied whole. An empty format
// is "c". A nested format (c, ddddd, t, ...) may not nest further; such a token inside it
// writes nothing. Raises EConvertError for a value that is not a number or is far beyond the
// calendar.
std::string FormatDateTime(std::string_view format, TDateTime dateTime);
std::string FormatDateTime(std::string_view format, TDateTime dateTime, const TFormatSettings& fs);

std::string DateToStr(TDateTime date);  // "ddddd"
std::string DateToStr(TDateTime date, const TFormatSettings& fs);
std::string TimeToStr(TDateTime time);  // "tt"
std::string TimeToStr(TDateTime time, const TFormatSettings& fs);
std::string DateTimeToStr(TDateTime dateTime);  // "c"
std::string DateTimeToStr(TDateTime dateTime, const TFormatSettings& fs);

// Dates: two or three numbers separated by DateSeparator (blanks around them allowed), in
// the order in which the first of the letters y, m, d appears in ShortDateFormat (year,
// month, day unless m or d comes first). Without a year the current year is taken; a year of
// one or two digits is placed by TwoDigitYearCenturyWindow(). Failure raises EConvertError
// "'%s' is not a valid date".
bool TryStrToDate(std::string_view s, TDateTime& value);
bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& fs);
TDateTime StrToDate(std::string_view s);
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs);

// Times: hours [TimeSeparator minutes [TimeSeparator seconds [DecimalSeparator
// milliseconds]]], with TimeAMString, TimePMString, "AM" or "PM" (any case) before or after
// for the 12-hour clock (hours 1 to 12). Failure raises EConvertError "'%s' is not a valid
// time".
bool TryStrToTime(std::string_view s, TDateTime& value);
bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& fs);
TDateTime StrToTime(std::string_view s);
TDateTime StrToTime(std::string_view s, const TFormatSettings& fs);

// A date, optionally followed by a time; or a time alone. Failure raises EConvertError
// "'%s' is not a valid date and time".
bool TryStrToDateTime(std::string_view s, TDateTime& value);
bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& fs);
TDateTime StrToDateTime(std::string_view s);
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs);
