// Date, time and number texts of the engine: the fixed SQL text forms, the validity tests of
// constants, the in-place conversions of value buffers for table import and export, texts
// read by caller-given date and time patterns, calendar arithmetic, new GUID texts and
// buffer sizing in whole blocks.
//
// The SQL forms are the same whatever the user's locale: dates "yyyy-mm-dd", times
// "hh:mm[:ss[.z]]" with an optional AM or PM, '.' as the decimal separator, TRUE and FALSE.
// Texts that do not convert raise EConvertError (platform/classlib/SysUtils.h) with the
// messages given below; the value's text is quoted in them.
//
// Value buffer (ValueTextBufferSize bytes): NUL-terminated text on one side of a conversion,
// the stored value on the other, written little-endian from offset 0:
//
//   TYPE  VALUE       SIZE  STORED AS
//      2  date           4  int32: the time stamp's day number (0001-01-01 is day 1)
//     10  time           4  int32: milliseconds since midnight
//     11  timestamp      8  double: milliseconds since the start of day 1
//      7  float          8  double
//      8  BCD           34  precision (32), sign and places, 32 bytes of packed digits
//
// Stored values of dates and timestamps are the class library's time stamps
// (DateTimeToTimeStamp, TimeStampToMSecs); TDateTime counts days from 1899-12-30.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classlib/Currency.h"
#include "platform/classlib/System.h"

// Bytes of a value buffer: up to 512 characters of text and the terminating NUL.
constexpr size_t ValueTextBufferSize = 513;

// ---- Fixed SQL text forms ----------------------------------------------------------------

// "yyyy-mm-dd", the year padded to four digits ("0987-03-05").
std::string DateToSQLText(TDateTime date);
// "hh:mm", then ":ss" when the seconds or milliseconds are not 0, then "." and the
// milliseconds unpadded when they are not 0 (7.5 seconds: "00:00:07.500"; 7.005 seconds:
// "00:00:07.5", which SQLTextToTime reads back as 7.005). Not twentyFourHour: the hour on
// the 12-hour clock (0 as 12) and " AM" or " PM" appended.
std::string TimeToSQLText(TDateTime time, bool twentyFourHour);
// DateToSQLText, a blank, TimeToSQLText.
std::string TimestampToSQLText(TDateTime value, bool twentyFourHour);
std::string BooleanToSQLText(bool value);  // "True" or "False"
// FloatToStr / CurrToStr with the locale's decimal separator written as '.'.
std::string FloatToSQLText(double value);
std::string CurrencyToSQLText(Currency value);

// Year, month and day as integers separated by '-'. Raises "'%s' is not a valid date".
TDateTime SQLTextToDate(std::string_view text);
// "AM" or "PM" anywhere (any case) selects the 12-hour clock (12 AM is hour 0, PM adds 12 to
// hours below 12); then hours ':' minutes [':' seconds ['.' milliseconds]], each an integer.
// Raises "'%s' is not a valid time".
TDateTime SQLTextToTime(std::string_view text);
// With a blank: the date before the first blank and the time after it. Without: a time when
// the text holds ':', else a date.
TDateTime SQLTextToTimestamp(std::string_view text);
// "TRUE" or "FALSE" in any case. Raises "'%s' is not a valid boolean".
bool SQLTextToBoolean(std::string_view text);
// '.' as the decimal separator. Raises "'%s' is not a valid floating point value".
double SQLTextToFloat(std::string_view text);
// The same, to currency rounded half away from zero to four decimals.
Currency SQLTextToCurrency(std::string_view text);

// Raises EConvertError with the format's first "%s" replaced by the text.
[[noreturn]] void RaiseConvertError(std::string_view format, std::string_view text);

// ---- Validity tests (never raise) --------------------------------------------------------

bool IsValidWordText(std::string_view text);      // integer 0..65535
bool IsValidIntegerText(std::string_view text);   // 32-bit integer
bool IsValidSmallIntText(std::string_view text);  // -32768..32767
bool IsValidLargeIntText(std::string_view text);  // 64-bit integer
bool IsValidBooleanText(std::string_view text);
bool IsValidFloatText(std::string_view text);
bool IsValidBcdText(std::string_view text);  // SQLTextToCurrency
bool IsValidDateText(std::string_view text);
bool IsValidTimeText(std::string_view text);
bool IsValidTimestampText(std::string_view text);
// Under the user's locale formats (the process-wide format settings).
bool IsValidLocalDateText(std::string_view text);
bool IsValidLocalDateTimeText(std::string_view text);
bool IsValidLocalTimeText(std::string_view text);

// ---- Texts read by patterns ----------------------------------------------------------------

// The pattern's letters D, M and Y (any case) give the order of up to three fields by their
// first appearance; the first other character that is not a blank separates the fields in
// the text. Each field is the text up to the next separator (the rest for the last), read as
// an integer; a year of one or two characters is placed by the two-digit-year window.
// Raises "'%s' is not a valid date".
TDateTime PatternTextToDate(std::string_view text, std::string_view pattern);
// The letters H, M, S and Z give hours, minutes, seconds and milliseconds (an M right after
// A or P belongs to an AM/PM marker); A or P in the pattern selects the 12-hour clock, and
// then "AM" or "PM" (any case) is taken out of the text. A field ends at the separator, or,
// when no separator is left, at a '.'. Raises "'%s' is not a valid time".
TDateTime PatternTextToTime(std::string_view text, std::string_view pattern);
// The date before the first blank and the time after it. Raises "'%s' is not a valid date
// and time" when there is no blank or a part or a pattern is empty.
TDateTime PatternTextToDateTime(std::string_view text, std::string_view datePattern,
                                std::string_view timePattern);

// ---- In-place conversions of a value buffer ---------------------------------------------
// buffer points at ValueTextBufferSize bytes; text is read up to its NUL or the buffer's end.

// The text by the SQL forms into the stored value of type 2, 10 or 11. When it does not
// convert, or for another type, the stored value is 0 and the result false.
bool ConvertSQLDateTimeText(int type, char* buffer);
// The text by the patterns into the stored value of type 2, 10 or 11; the buffer is
// zero-filled first. False, with a zero value, when the text does not convert.
bool ImportTextToDateTime(int type, char* buffer, std::string_view datePattern,
                          std::string_view timePattern);
// The stored value of type 2, 10 or 11 as text by its pattern (date and time patterns joined
// by a blank for a timestamp), the class library's date-time formatting, at most 512 bytes.
// False, with the buffer unchanged, for another type or a stored value outside the calendar.
bool DateTimeToExportText(int type, char* buffer, std::string_view datePattern,
                          std::string_view timePattern);
// Text whose decimal character is decimalChar into a float (type 7) or a BCD of precision 32
// with `decimals` places (type 8, through currency); the buffer is zero-filled first. False,
// with a zero value, when the text does not convert or the type is another.
bool ImportTextToNumber(char* buffer, int type, int decimals, char decimalChar);
// The stored float or BCD as FloatToStr / CurrToStr text with decimalChar as the decimal
// character. False, with the buffer unchanged, for another type or a malformed BCD.
bool NumberToExportText(int type, char* buffer, char decimalChar);

// ---- Calendar arithmetic -------------------------------------------------------------------

// Whole units from `from` to `to` (negative when to is earlier), truncated toward zero.
int64_t ElapsedSeconds(TDateTime from, TDateTime to);
int64_t ElapsedHours(TDateTime from, TDateTime to);
int64_t ElapsedDays(TDateTime from, TDateTime to);
int64_t ElapsedWeeks(TDateTime from, TDateTime to);

int IsoDayOfWeek(TDateTime date);  // Monday 1 ... Sunday 7
int DayOfYear(TDateTime date);     // 1 for 1 January
// The Monday on or before 4 January of the year.
TDateTime IsoWeek1Start(int year);
// The ISO 8601 week number, 1..53.
int IsoWeekOfYear(TDateTime date);
// Whether the date is the first, second, third, fourth (selector 32 to 35) or last (36)
// occurrence of the weekday (1 = Sunday ... 7 = Saturday) in its month; false for any other
// selector.
bool MonthHasNthWeekday(int selector, int weekday, TDateTime date);

// A millisecond count split into 365-day years, days, hours, minutes, seconds, milliseconds.
int64_t YearsFromMSecs(int64_t ms);
int64_t DaysFromMSecs(int64_t ms);
int64_t HoursFromMSecs(int64_t ms);
int64_t MinsFromMSecs(int64_t ms);
int64_t SecsFromMSecs(int64_t ms);
int64_t MSecsFromMSecs(int64_t ms);

// ---- Other -------------------------------------------------------------------------------

// A new GUID as braced text of 38 characters.
std::string NewGuidText();

// n when it is a multiple of step, else the next multiple (n unchanged for a step below 1).
int64_t RoundUpTo(int64_t n, int64_t step);

// Sizes a buffer in whole blocks and never shrinks it: for size 1 or more, the size rounded
// up to a multiple of block; when that exceeds capacity the buffer grows to it, the new
// bytes zero, and capacity takes it. A size below 1 frees the buffer and sets capacity to 0.
// A block below 1 is taken as 1.
template <typename Byte>
void ReallocBlocks(int64_t size, int64_t block, std::vector<Byte>& buffer, int64_t& capacity) {
  if (size < 1) {
    std::vector<Byte>().swap(buffer);
    capacity = 0;
    return;
  }
  int64_t rounded = RoundUpTo(size, block < 1 ? 1 : block);
  if (rounded > capacity) {
    buffer.resize(static_cast<size_t>(rounded), Byte(0));
    capacity = rounded;
  }
}
