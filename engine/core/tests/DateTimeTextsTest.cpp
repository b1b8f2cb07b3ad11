/*
 * Checks conversions between date, time, number and boolean values and their texts, in fixed SQL
 * forms and in forms driven by patterns, then calendar arithmetic and block sizing. Expected
 * moments are built with At, EncodeDate and EncodeTime, while ErrorOf captures messages so their
 * exact wording can be compared. The in-place conversions replace the content of one Buffer, where
 * text and stored value share the same bytes, so those tests also look at what is left behind the
 * value. Format settings are process-wide, and a test that changes them must hold a SettingsGuard.
 */
#include "engine/core/DateTimeTexts.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

#include "platform/classlib/DateTime.h"
#include "platform/classlib/FormatSettings.h"
#include "platform/classlib/SysUtils.h"

namespace {

// Restores the process-wide format settings at the end of a test that changes them.
class SettingsGuard {
 public:
  // Declare the guard before changing a setting, as the copy is taken here. The destructor then
  // restores it even when an ASSERT leaves the test early.
  SettingsGuard() : saved_(FormatSettings()) {}
  ~SettingsGuard() { FormatSettings() = saved_; }

 private:
  TFormatSettings saved_;
};

// Before 1899-12-30 the day part is negative while the time still counts forward: 1899-12-29 06:00
// is -1.25, not -0.75.
TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  return ComposeDateTime(EncodeDate(y, m, d), EncodeTime(h, n, s, ms));
}

// Takes a plain function pointer, so a lambda passed here cannot capture. If nothing is thrown,
// the placeholder result makes the comparison fail; exceptions of other types pass through to the
// test framework.
std::string ErrorOf(void (*f)()) {
  try {
    f();
  } catch (const EConvertError& e) {
    return e.Message;
  }
  return "(no error)";
}

// A value buffer holding text.
struct Buffer {
  char bytes[ValueTextBufferSize] = {};
  // The text must fit in the buffer. Bytes after it stay zero, so a shorter text is terminated.
  explicit Buffer(std::string_view text = {}) { text.copy(bytes, text.size()); }
  int32_t Int32() const {
    uint32_t u = 0;
    // Bytes are joined low byte first by shifting, which gives the same result on any host. The
    // cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the higher
    // bits.
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return static_cast<int32_t>(u);
  }
  double Double() const {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return std::bit_cast<double>(u);
  }
  void PutInt32(int32_t v) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  }
  void PutDouble(double v) {
    uint64_t u = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(u >> (8 * i));
  }
  // Tells whether a conversion has cleared the remains of a longer text behind the value it wrote.
  bool ZeroFrom(size_t offset) const {
    for (size_t i = offset; i < ValueTextBufferSize; ++i)
      if (bytes[i] != 0) return false;
    return true;
  }
  // strnlen bounds the scan, because a text filling the whole buffer has no NUL.
  std::string Text() const { return std::string(bytes, strnlen(bytes, ValueTextBufferSize)); }
};

// ---- Fixed SQL forms, value to text --------------------------------------------------------

TEST(DateTimeTexts, ValuesToSQLText) {
  // Years are padded to four digits, and a time part is dropped without rounding, so 23:59 does
  // not move the date to the next day.
  EXPECT_EQ(DateToSQLText(EncodeDate(987, 3, 5)), "0987-03-05");
  EXPECT_EQ(DateToSQLText(At(2004, 2, 29, 23, 59)), "2004-02-29");
  EXPECT_EQ(DateToSQLText(EncodeDate(9999, 12, 31)), "9999-12-31");

  // Seconds appear only when seconds or milliseconds are not zero. The digits after the point are
  // a count of milliseconds without leading zeros, not a decimal fraction: 5 ms gives ".5" and 500
  // ms gives ".500". In the 12-hour form, hours 0 and 12 are both written as 12 and told apart by
  // the marker.
  struct Case {
    TDateTime time;
    bool twentyFour;
    const char* expected;
  } cases[] = {
      {EncodeTime(13, 5, 0, 0), false, "01:05 PM"},
      {EncodeTime(0, 0, 7, 500), true, "00:00:07.500"},
      {EncodeTime(0, 0, 7, 5), true, "00:00:07.5"},
      {EncodeTime(13, 5, 0, 0), true, "13:05"},
      {EncodeTime(9, 5, 30, 0), true, "09:05:30"},
      {EncodeTime(0, 30, 0, 0), false, "12:30 AM"},
      {EncodeTime(12, 30, 0, 0), false, "12:30 PM"},
      {EncodeTime(11, 59, 59, 999), false, "11:59:59.999 AM"},
      {EncodeTime(10, 0, 0, 250), true, "10:00:00.250"},  // milliseconds are never dropped
      {EncodeTime(23, 59, 59, 999), true, "23:59:59.999"},
      {0, true, "00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeToSQLText(c.time, c.twentyFour), c.expected) << c.expected;

  EXPECT_EQ(TimestampToSQLText(At(2004, 2, 29, 13, 5), true), "2004-02-29 13:05");
  EXPECT_EQ(TimestampToSQLText(At(2004, 2, 29, 13, 5), false), "2004-02-29 01:05 PM");
  EXPECT_EQ(TimestampToSQLText(At(1899, 12, 29, 6), true), "1899-12-29 06:00");
  EXPECT_EQ(BooleanToSQLText(true), "True");
  EXPECT_EQ(BooleanToSQLText(false), "False");
  // As a double the sum is 0.30000000000000004; the text must drop that last rounding noise.
  EXPECT_EQ(FloatToSQLText(0.1 + 0.2), "0.3");
  EXPECT_EQ(FloatToSQLText(-1.5e-7), "-1.5E-7");
  EXPECT_EQ(CurrencyToSQLText(Currency::FromScaled(-15000)), "-1.5");
}

TEST(DateTimeTexts, SQLTextIgnoresTheLocaleSeparator) {
  SettingsGuard guard;
  // The separators are swapped on purpose: if the SQL functions used these settings, 1234.5 would
  // be written with a comma and the point would not read as decimal.
  FormatSettings().DecimalSeparator = ',';
  FormatSettings().ThousandSeparator = '.';
  EXPECT_EQ(FloatToSQLText(1234.5), "1234.5");
  EXPECT_EQ(CurrencyToSQLText(Currency::FromScaled(12345)), "1.2345");
  EXPECT_EQ(SQLTextToFloat("1234.5"), 1234.5);
  // Currency keeps four decimals: 1.23456 is 12345.6 ten-thousandths, which rounds to 12346.
  EXPECT_EQ(SQLTextToCurrency("1.23456").Value, 12346);
  EXPECT_EQ(TimeToSQLText(EncodeTime(0, 0, 7, 500), true), "00:00:07.500");
}

// ---- Fixed SQL forms, text to value --------------------------------------------------------

TEST(DateTimeTexts, SQLTextToValues) {
  // The AM or PM marker may stand before or after the time, in either case, with or without a
  // blank, and outer blanks are ignored. Seconds are optional. As in the written form, ".4" means
  // 4 ms, not 400.
  struct Case {
    const char* text;
    TDateTime expected;
  } times[] = {
      {"12:30 am", EncodeTime(0, 30, 0, 0)},
      {"1:02:03.4", EncodeTime(1, 2, 3, 4)},
      {"13:00", EncodeTime(13, 0, 0, 0)},
      {"1:00 PM", EncodeTime(13, 0, 0, 0)},
      {"12:00 PM", EncodeTime(12, 0, 0, 0)},
      {"12:00AM", EncodeTime(0, 0, 0, 0)},
      {"pm 1:00", EncodeTime(13, 0, 0, 0)},
      {" 10:20 ", EncodeTime(10, 20, 0, 0)},
      {"10:20:30", EncodeTime(10, 20, 30, 0)},
      {"23:59:59.999", EncodeTime(23, 59, 59, 999)},
  };
  for (const Case& c : times) EXPECT_EQ(SQLTextToTime(c.text), c.expected) << c.text;

  Case dates[] = {
      {"2004-02-29", EncodeDate(2004, 2, 29)},
      {"0987-03-05", EncodeDate(987, 3, 5)},
      {"1-1-1", EncodeDate(1, 1, 1)},
  };
  for (const Case& c : dates) EXPECT_EQ(SQLTextToDate(c.text), c.expected) << c.text;

  // A date alone or a time alone is accepted. When both are present, the marker stays with the
  // time, so "10:00 PM" after the date gives 22:00.
  Case stamps[] = {
      {"2004-02-29", EncodeDate(2004, 2, 29)},
      {"10:00", EncodeTime(10, 0, 0, 0)},
      {"2004-02-29 10:00:00", At(2004, 2, 29, 10)},
      {"2004-02-29 10:00 PM", At(2004, 2, 29, 22)},
      {"1899-12-29 06:00", -1.25},  // before the epoch the time counts forward
  };
  for (const Case& c : stamps) EXPECT_EQ(SQLTextToTimestamp(c.text), c.expected) << c.text;

  EXPECT_TRUE(SQLTextToBoolean("TRUE"));
  EXPECT_TRUE(SQLTextToBoolean("true"));
  EXPECT_FALSE(SQLTextToBoolean("False"));
  EXPECT_EQ(SQLTextToFloat("-1.5e3"), -1500);
  // This is a tie, 12345.5 ten-thousandths, and it goes to 12346.
  EXPECT_EQ(SQLTextToCurrency("1.23455").Value, 12346);
}

TEST(DateTimeTexts, SQLTextRoundTrips) {
  // The step of 60817 ms varies minutes, seconds and milliseconds together, giving about 1,420
  // times across the day. The comparison uses whole milliseconds, since two day fractions for the
  // same millisecond may differ in their last bits.
  for (int32_t ms = 0; ms < MSecsPerDay; ms += 997 * 61) {
    TDateTime t = static_cast<double>(ms) / MSecsPerDay;
    for (bool twentyFour : {true, false}) {
      std::string text = TimeToSQLText(t, twentyFour);
      EXPECT_EQ(DateTimeToTimeStamp(SQLTextToTime(text)).Time, ms) << text;
    }
  }
  // The range runs from 0001-01-01 to 9999-12-31, so it covers days on both sides of the epoch.
  // The expression day & 15 gives an hour from 0 to 15 for negative days too.
  for (int32_t day = -693593; day <= 2958465; day += 4099) {
    TDateTime v = ComposeDateTime(day, EncodeTime(day & 15, 7, 0, 42));
    EXPECT_EQ(SQLTextToTimestamp(TimestampToSQLText(v, true)), v) << TimestampToSQLText(v, true);
  }
}

TEST(DateTimeTexts, BadSQLTextsAreRefused) {
  // A time needs at least hours and minutes; a fraction is allowed only after seconds and must not
  // exceed 999. With a marker, hours above 12 are refused.
  for (const char* text : {"10", "", "25:00", "10:60", "10:00:60", "13:00 PM", "a:b", "10:00.5",
                           "10:00:00.1000", "10:-1"}) {
    EXPECT_THROW(SQLTextToTime(text), EConvertError) << text;
    EXPECT_FALSE(IsValidTimeText(text)) << text;
  }
  // A date needs exactly three parts joined by hyphens. Blanks around it are not trimmed here,
  // unlike around a time.
  for (const char* text : {"2005-02-29", "2004/02/29", "2004-02", "", "2004-02-29-1", "2004-13-01",
                           "99999-01-01", "2004-02-29 ", "-2004-01-01", "2004--02-29"}) {
    EXPECT_THROW(SQLTextToDate(text), EConvertError) << text;
    EXPECT_FALSE(IsValidDateText(text)) << text;
  }
  // A timestamp is stricter than a lone time: a leading blank is refused, and so is a blank with
  // nothing after it. The date has to come first.
  for (const char* text : {"2004-02-29 x", "2004-02-29 ", " 10:00", "x", "10:00 2004-02-29"})
    EXPECT_FALSE(IsValidTimestampText(text)) << text;
  for (const char* text : {"yes", "", "TRUE ", "1"}) EXPECT_FALSE(IsValidBooleanText(text)) << text;

  // The message quotes the whole input, not just the part that failed to parse.
  EXPECT_EQ(ErrorOf([] { SQLTextToTime("25:00"); }), "'25:00' is not a valid time");
  EXPECT_EQ(ErrorOf([] { SQLTextToTime("1:00 pm x"); }), "'1:00 pm x' is not a valid time");
  // The largest hours a text can hold: adding the afternoon's 12 hours must not overflow.
  EXPECT_EQ(ErrorOf([] { SQLTextToTime("2147483647:00 PM"); }), "'2147483647:00 PM' is not a valid time");
  // This value is below the int32 maximum, but adding 12 gives 2147483652, which is 5 past it. A
  // check against the maximum alone would miss this case.
  EXPECT_EQ(ErrorOf([] { SQLTextToTime("2147483640:00 pm"); }), "'2147483640:00 pm' is not a valid time");
  EXPECT_EQ(ErrorOf([] { SQLTextToDate("2005-02-29"); }), "'2005-02-29' is not a valid date");
  EXPECT_EQ(ErrorOf([] { SQLTextToBoolean("yes"); }), "'yes' is not a valid boolean");
  EXPECT_EQ(ErrorOf([] { SQLTextToFloat("1.2.3"); }), "'1.2.3' is not a valid floating point value");
  EXPECT_EQ(ErrorOf([] { RaiseConvertError("Bad '%s' here", "x"); }), "Bad 'x' here");
}

TEST(DateTimeTexts, ValidityTests) {
  // Integer types are tried on both sides of a limit, for example 65535 and 65536. Text such as
  // 1e999 is refused because it exceeds a double, and 1e15 is no valid BCD text because 1e15 *
  // 10000 does not fit in 64 bits. A leading $ marks hexadecimal.
  struct Case {
    bool (*test)(std::string_view);
    const char* text;
    bool expected;
  } cases[] = {
      {IsValidWordText, "0", true},           {IsValidWordText, "65535", true},
      {IsValidWordText, "65536", false},      {IsValidWordText, "-1", false},
      {IsValidSmallIntText, "-32768", true},  {IsValidSmallIntText, "32768", false},
      {IsValidIntegerText, "-2147483648", true}, {IsValidIntegerText, "2147483648", false},
      {IsValidIntegerText, "$7FFFFFFF", true},   {IsValidIntegerText, "1.0", false},
      {IsValidLargeIntText, "9223372036854775807", true},
      {IsValidLargeIntText, "9223372036854775808", false},
      {IsValidBooleanText, "false", true},    {IsValidFloatText, "1e10", true},
      {IsValidFloatText, "1e999", false},     {IsValidFloatText, "", false},
      {IsValidBcdText, "922337203685477.5807", true},
      {IsValidBcdText, "1e15", false},        {IsValidDateText, "2004-02-29", true},
      {IsValidTimeText, "23:59", true},       {IsValidTimestampText, "2004-02-29 23:59", true},
      {IsValidLocalDateText, "2004/02/29", true},
      {IsValidLocalDateText, "2004-02-29", false},
      {IsValidLocalTimeText, "23:59:59", true},
      {IsValidLocalTimeText, "24:00", false},
      {IsValidLocalDateTimeText, "2004/02/29 23:59", true},
      {IsValidLocalDateTimeText, "2004/02/30 23:59", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.test(c.text), c.expected) << c.text;
}

// ---- Texts read by patterns --------------------------------------------------------------------

TEST(DateTimeTexts, PatternDates) {
  // The century for "05" depends on the year in which the test runs, so the expected year is
  // computed rather than fixed.
  const int windowed05 = ExpandTwoDigitYear(5, CurrentYear(), TwoDigitYearCenturyWindow());
  // The separator comes from the pattern, whose letters may be in either case and may have blanks
  // between them. Text after a further separator is ignored, as with "/extra", and a year written
  // 0050 under yyyy stays the year 50. The separator may also be a double-byte character; those
  // literals are split where a following digit or 'd' would be taken into the hex escape.
  struct Case {
    const char* text;
    const char* pattern;
    TDateTime expected;
  } cases[] = {
      {"3/4/05", "d/m/yy", EncodeDate(windowed05, 4, 3)},
      {"2005-03-04", "yyyy-mm-dd", EncodeDate(2005, 3, 4)},
      {"03.04.2005", "MM.DD.YYYY", EncodeDate(2005, 3, 4)},
      {"2005/3/4", "yyyy / m / d", EncodeDate(2005, 3, 4)},
      {"4/3/2005/extra", "d/m/yyyy", EncodeDate(2005, 3, 4)},
      {"2005\x94\x4E" "3\x94\x4E" "4", "yyyy\x94\x4Em\x94\x4E" "d", EncodeDate(2005, 3, 4)},
      {"0050-1-2", "yyyy-m-d", EncodeDate(50, 1, 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(PatternTextToDate(c.text, c.pattern), c.expected) << c.text;
  for (const char* text : {"2005/13/01", "3/4", "x/4/05", "", "2005/02/29"})
    EXPECT_THROW(PatternTextToDate(text, "yyyy/mm/dd"), EConvertError) << text;
  EXPECT_THROW(PatternTextToDate("20050304", "yyyymmdd"), EConvertError);  // no separator
  EXPECT_EQ(ErrorOf([] { PatternTextToDate("3/4", "d/m/yy"); }), "'3/4' is not a valid date");
}

TEST(DateTimeTexts, PatternTimes) {
  // Fields are taken in the order of the pattern, so "20-10" under mm-hh is 10:20. With a marker,
  // 1:05 PM becomes 13:05 and 12:05 am becomes 00:05.
  struct Case {
    const char* text;
    const char* pattern;
    TDateTime expected;
  } cases[] = {
      {"10:20:30.456", "hh:mm:ss.zzz", EncodeTime(10, 20, 30, 456)},
      {"10:20:30", "hh:mm:ss", EncodeTime(10, 20, 30, 0)},
      {"1:05 PM", "h:mm AM/PM", EncodeTime(13, 5, 0, 0)},
      {"12:05 am", "hh:mm am/pm", EncodeTime(0, 5, 0, 0)},
      {"12:05 PM", "hh:mm ampm", EncodeTime(12, 5, 0, 0)},
      {"PM 3:00", "ampm h:mm", EncodeTime(15, 0, 0, 0)},  // 'M' of "am" is no minutes field
      {"10.20", "hh:mm", EncodeTime(10, 20, 0, 0)},       // no separator left: up to '.'
      {"20-10", "mm-hh", EncodeTime(10, 20, 0, 0)},
      {" 7:08 ", "h:m", EncodeTime(7, 8, 0, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(PatternTextToTime(c.text, c.pattern), c.expected) << c.text;
  // Unlike the SQL form, a part named in the pattern is required: "10:20" fails here because ss
  // has no text.
  for (const char* text : {"10:20", "25:00:00", "10:60:00", "a:b:c", ""})
    EXPECT_THROW(PatternTextToTime(text, "hh:mm:ss"), EConvertError) << text;
  EXPECT_THROW(PatternTextToTime("13:00 PM", "hh:mm AM/PM"), EConvertError);
  // Adding 12 for the afternoon must not overflow here either.
  EXPECT_THROW(PatternTextToTime("2147483647:00 PM", "hh:mm AM/PM"), EConvertError);
  EXPECT_EQ(ErrorOf([] { PatternTextToTime("10:20", "hh:mm:ss"); }), "'10:20' is not a valid time");
}

TEST(DateTimeTexts, PatternDateTimes) {
  EXPECT_EQ(PatternTextToDateTime("2005/03/04 10:20", "yyyy/mm/dd", "hh:mm"), At(2005, 3, 4, 10, 20));
  // The text is split at its first blank, which keeps "1:05 PM" together for the time pattern.
  EXPECT_EQ(PatternTextToDateTime("4.3.2005 1:05 PM", "d.m.yyyy", "h:mm AM/PM"), At(2005, 3, 4, 13, 5));
  EXPECT_EQ(PatternTextToDateTime("1899/12/29 06:00", "yyyy/mm/dd", "hh:mm"), -1.25);
  EXPECT_EQ(ErrorOf([] { PatternTextToDateTime("2005/03/04", "yyyy/mm/dd", "hh:mm"); }),
            "'2005/03/04' is not a valid date and time");
  // Both patterns and both halves of the text are required; an empty one is refused rather than
  // read as midnight or day zero.
  EXPECT_THROW(PatternTextToDateTime("2005/03/04 10:20", "", "hh:mm"), EConvertError);
  EXPECT_THROW(PatternTextToDateTime("2005/03/04 10:20", "yyyy/mm/dd", ""), EConvertError);
  EXPECT_THROW(PatternTextToDateTime("2005/03/04 ", "yyyy/mm/dd", "hh:mm"), EConvertError);
  EXPECT_THROW(PatternTextToDateTime(" 10:20", "yyyy/mm/dd", "hh:mm"), EConvertError);
  EXPECT_THROW(PatternTextToDateTime("2005/03/04 25:20", "yyyy/mm/dd", "hh:mm"), EConvertError);
}

// ---- In-place conversions ----------------------------------------------------------------------

const int32_t kLeapDay = DateDelta + 38046;  // day number of 2004-02-29

TEST(DateTimeTexts, ConvertSQLDateTimeTextWritesStoredValues) {
  Buffer date("2004-02-29");
  EXPECT_TRUE(ConvertSQLDateTimeText(2, date.bytes));
  // The stored date is a day number: 2004-02-29 lies 38046 days after 1899-12-30, and DateDelta
  // shifts the count to its earlier starting point.
  EXPECT_EQ(date.Int32(), kLeapDay);
  Buffer time("10:00:00.5");
  EXPECT_TRUE(ConvertSQLDateTimeText(10, time.bytes));
  // A stored time is milliseconds since midnight: 10 hours are 36000000, plus 5 ms.
  EXPECT_EQ(time.Int32(), 36000005);
  Buffer stamp("2004-02-29 10:00");
  EXPECT_TRUE(ConvertSQLDateTimeText(11, stamp.bytes));
  // A stored timestamp is a double holding the day number times the milliseconds of a day, plus
  // the time of day.
  EXPECT_EQ(stamp.Double(), static_cast<double>(kLeapDay) * MSecsPerDay + 36000000);

  // A text that cannot be read still overwrites the start of the buffer with a zero value, so the
  // caller must look at the result to tell failure from data.
  for (int type : {2, 10, 11}) {
    Buffer bad("nonsense text");
    EXPECT_FALSE(ConvertSQLDateTimeText(type, bad.bytes));
    EXPECT_EQ(type == 11 ? bad.Double() : static_cast<double>(bad.Int32()), 0) << type;
  }
  Buffer other("2004-02-29");
  // A type that is not a date, time or timestamp is refused before anything is written, so the
  // text survives.
  EXPECT_FALSE(ConvertSQLDateTimeText(1, other.bytes));
  EXPECT_EQ(other.Text(), "2004-02-29");

  Buffer unterminated;  // text filling the whole buffer, no NUL
  std::memset(unterminated.bytes, '1', ValueTextBufferSize);
  EXPECT_FALSE(ConvertSQLDateTimeText(2, unterminated.bytes));
}

TEST(DateTimeTexts, ImportAndExportDateTimesByPattern) {
  struct Case {
    int type;
    const char* text;
    const char* exported;
  } cases[] = {
      {2, "29.02.2004", "29.02.2004"},
      {10, "1:05:07 PM", "01:05:07 PM"},
      {11, "29.02.2004 1:05:07 PM", "29.02.2004 01:05:07 PM"},
  };
  // The value is imported, exported and imported again. The final comparison covers the whole
  // buffer, so it also fails if remains of the exported text stay behind the value.
  for (const Case& c : cases) {
    Buffer b(c.text);
    ASSERT_TRUE(ImportTextToDateTime(c.type, b.bytes, "dd.mm.yyyy", "hh:mm:ss AM/PM")) << c.text;
    // A timestamp takes 8 bytes, a date or a time 4; everything after that must be cleared.
    EXPECT_TRUE(b.ZeroFrom(c.type == 11 ? 8 : 4));
    Buffer stored = b;
    ASSERT_TRUE(DateTimeToExportText(c.type, b.bytes, "dd.mm.yyyy", "hh:mm:ss AM/PM"));
    EXPECT_EQ(b.Text(), c.exported);
    ASSERT_TRUE(ImportTextToDateTime(c.type, b.bytes, "dd.mm.yyyy", "hh:mm:ss AM/PM"));
    EXPECT_EQ(std::memcmp(b.bytes, stored.bytes, ValueTextBufferSize), 0) << c.text;
  }
  Buffer date("29.02.2004");
  // The time pattern may be empty here, because type 2 uses only the date pattern.
  ImportTextToDateTime(2, date.bytes, "dd.mm.yyyy", "");
  EXPECT_EQ(date.Int32(), kLeapDay);

  Buffer bad("31.02.2004 and more text");
  // February has no 31st, so the import fails and clears the buffer completely, including the text
  // beyond the first 4 bytes.
  EXPECT_FALSE(ImportTextToDateTime(2, bad.bytes, "dd.mm.yyyy", "hh:mm"));
  EXPECT_TRUE(bad.ZeroFrom(0));
  Buffer noBlank("29.02.2004");
  EXPECT_FALSE(ImportTextToDateTime(11, noBlank.bytes, "dd.mm.yyyy", "hh:mm"));
  EXPECT_TRUE(noBlank.ZeroFrom(0));
}

TEST(DateTimeTexts, ExportRefusesStoredValuesOutsideTheCalendar) {
  // Day numbers are valid from 1 to MaxDateNumber. On refusal the buffer keeps its value, in
  // contrast to a failed import, which clears it.
  for (int32_t day : {0, -5, MaxDateNumber + 1}) {
    Buffer b;
    b.PutInt32(day);
    Buffer before = b;
    EXPECT_FALSE(DateTimeToExportText(2, b.bytes, "yyyy/mm/dd", "hh:mm")) << day;
    EXPECT_EQ(std::memcmp(b.bytes, before.bytes, ValueTextBufferSize), 0);
  }
  // These are the nearest values outside the valid range, 0 to MSecsPerDay - 1.
  for (int32_t ms : {-1, MSecsPerDay}) {
    Buffer b;
    b.PutInt32(ms);
    EXPECT_FALSE(DateTimeToExportText(10, b.bytes, "yyyy/mm/dd", "hh:mm")) << ms;
  }
  // NaN compares false with any bound, and 1e300 fits no integer type, so both must be turned away
  // before the value is converted to whole days.
  for (double ms : {std::numeric_limits<double>::quiet_NaN(), -1.0, 1e300}) {
    Buffer b;
    b.PutDouble(ms);
    EXPECT_FALSE(DateTimeToExportText(11, b.bytes, "yyyy/mm/dd", "hh:mm")) << ms;
  }
  Buffer b;
  EXPECT_FALSE(DateTimeToExportText(7, b.bytes, "yyyy/mm/dd", "hh:mm"));
}

TEST(DateTimeTexts, ExportTextIsCutToTheBuffer) {
  Buffer b;
  b.PutInt32(kLeapDay);
  // A pattern whose text overflows 512 bytes, with a double-byte character across the limit.
  std::string pattern = "'" + std::string(511, 'x') + "\x94\x4E'";
  // The quoted literal yields 511 + 2 = 513 bytes. Cutting at 512 would keep only the lead byte of
  // the last character, so the text has to end before it, at 511.
  ASSERT_TRUE(DateTimeToExportText(2, b.bytes, pattern, ""));
  EXPECT_EQ(b.Text(), std::string(511, 'x'));
}

TEST(DateTimeTexts, ImportAndExportNumbers) {
  Buffer f("-1234,5");
  // Type 7 is stored as an 8-byte double. The decimal separator is an argument, so the format
  // settings need not be changed.
  ASSERT_TRUE(ImportTextToNumber(f.bytes, 7, 0, ','));
  EXPECT_EQ(f.Double(), -1234.5);
  EXPECT_TRUE(f.ZeroFrom(8));
  ASSERT_TRUE(NumberToExportText(7, f.bytes, ','));
  EXPECT_EQ(f.Text(), "-1234,5");

  Buffer bcd("12,345");
  // Type 8 is stored as a 34-byte BCD, and the text is first rounded to the requested places:
  // 12,345 becomes 12.35.
  ASSERT_TRUE(ImportTextToNumber(bcd.bytes, 8, 2, ','));
  // Precision 32, 2 places, the digits 1235 right-aligned in 32 nibbles.
  const unsigned char expected[34] = {32, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x35};
  EXPECT_EQ(std::memcmp(bcd.bytes, expected, 34), 0);
  EXPECT_TRUE(bcd.ZeroFrom(34));
  ASSERT_TRUE(NumberToExportText(8, bcd.bytes, ','));
  EXPECT_EQ(bcd.Text(), "12,35");

  Buffer negative("-0.004");
  ASSERT_TRUE(ImportTextToNumber(negative.bytes, 8, 2, '.'));
  EXPECT_EQ(negative.bytes[1], 2);  // rounds to zero: 2 places, never negative
  // This is INT64_MIN in ten-thousandths. Its positive counterpart does not fit in 64 bits, so
  // code that negates the value before taking its digits would overflow.
  Buffer big("-922337203685477.5808");
  ASSERT_TRUE(ImportTextToNumber(big.bytes, 8, 4, '.'));
  // The second byte combines the sign, 0x80, with the number of places, 4.
  EXPECT_EQ(static_cast<unsigned char>(big.bytes[1]), 0x84);
  ASSERT_TRUE(NumberToExportText(8, big.bytes, '.'));
  EXPECT_EQ(big.Text(), "-922337203685477.5808");

  // Only the given separator is accepted, and only once. An empty text fails as well instead of
  // giving zero, and each failure clears the buffer.
  for (const char* text : {"1;5", "abc", "", "1e999", "1,5,0"}) {
    Buffer b(text);
    EXPECT_FALSE(ImportTextToNumber(b.bytes, 7, 0, ',')) << text;
    EXPECT_TRUE(b.ZeroFrom(0));
  }
  Buffer tooManyPlaces("10000000000000");  // 14 integer digits; 20 places leave room for 12
  EXPECT_FALSE(ImportTextToNumber(tooManyPlaces.bytes, 8, 20, '.'));
  EXPECT_TRUE(tooManyPlaces.ZeroFrom(0));
  Buffer wrongType("1");
  EXPECT_FALSE(ImportTextToNumber(wrongType.bytes, 2, 0, '.'));

  Buffer malformed;
  malformed.bytes[0] = 32;
  malformed.bytes[2] = static_cast<char>(0xA0);  // a nibble above 9
  EXPECT_FALSE(NumberToExportText(8, malformed.bytes, '.'));
  Buffer empty;  // precision 0 reads as 0
  ASSERT_TRUE(NumberToExportText(8, empty.bytes, '.'));
  EXPECT_EQ(empty.Text(), "0");
}

// ---- Calendar arithmetic ----------------------------------------------------------------------

TEST(DateTimeTexts, ElapsedUnitsTruncateTowardZero) {
  TDateTime from = At(2004, 2, 28, 12);
  TDateTime to = At(2004, 3, 13, 11, 59, 59, 999);  // 14 days less a millisecond
  // The gap is 13 days and 23:59:59.999, so partial units are dropped: 13 days, one week, 335
  // hours. With the arguments exchanged the results only change sign.
  EXPECT_EQ(ElapsedDays(from, to), 13);
  EXPECT_EQ(ElapsedWeeks(from, to), 1);
  EXPECT_EQ(ElapsedHours(from, to), 14 * 24 - 1);
  EXPECT_EQ(ElapsedSeconds(from, to), 14 * 86400 - 1);
  EXPECT_EQ(ElapsedDays(to, from), -13);
  EXPECT_EQ(ElapsedSeconds(to, from), -(14 * 86400 - 1));
  // As raw values these are about -1.958 and 0.042, which differ by 2 days although only 2 hours
  // lie between them. The time before the epoch must be made linear before subtracting.
  EXPECT_EQ(ElapsedSeconds(At(1899, 12, 29, 23), At(1899, 12, 30, 1)), 7200);
  EXPECT_EQ(ElapsedDays(EncodeDate(1, 1, 1), EncodeDate(9999, 12, 31)), 3652058);
}

TEST(DateTimeTexts, WeekDaysAndDaysOfTheYear) {
  EXPECT_EQ(IsoDayOfWeek(EncodeDate(2005, 1, 1)), 6);  // Saturday
  EXPECT_EQ(IsoDayOfWeek(EncodeDate(2005, 1, 2)), 7);  // Sunday
  EXPECT_EQ(IsoDayOfWeek(EncodeDate(2005, 1, 3)), 1);  // Monday
  EXPECT_EQ(DayOfYear(At(2004, 1, 1, 12)), 1);
  EXPECT_EQ(DayOfYear(EncodeDate(2004, 12, 31)), 366);
  EXPECT_EQ(DayOfYear(EncodeDate(2005, 3, 1)), 60);
  // The value is -1.25, and rounding down would land on December 28. Dropping the fraction toward
  // zero gives December 29, day 363.
  EXPECT_EQ(DayOfYear(At(1899, 12, 29, 6)), 363);
  // Week 1 is the week containing January 4, and it starts on a Monday. In 2004 that day is a
  // Sunday, so the week begins on 2003-12-29.
  EXPECT_EQ(IsoWeek1Start(2005), EncodeDate(2005, 1, 3));
  EXPECT_EQ(IsoWeek1Start(2004), EncodeDate(2003, 12, 29));
  EXPECT_EQ(IsoWeek1Start(2009), EncodeDate(2008, 12, 29));
  EXPECT_EQ(IsoWeek1Start(2010), EncodeDate(2010, 1, 4));
}

TEST(DateTimeTexts, IsoWeeks) {
  // Days near New Year can belong to a week of the neighbouring year: 2005-01-01 is in week 53 of
  // 2004, and 2008-12-29 in week 1 of 2009. The first and last days of the calendar have no
  // neighbouring year to compute from.
  struct Case {
    int y, m, d, week;
  } cases[] = {
      {2005, 1, 1, 53}, {2005, 1, 3, 1},   {2004, 12, 31, 53}, {2008, 12, 29, 1},
      {2010, 1, 3, 53}, {2012, 12, 31, 1}, {2004, 1, 1, 1},    {1, 1, 1, 1},
      {9999, 12, 31, 52},
  };
  for (const Case& c : cases) EXPECT_EQ(IsoWeekOfYear(EncodeDate(c.y, c.m, c.d)), c.week) << c.y << "-" << c.m << "-" << c.d;

  // Against the Thursday rule: a week belongs to the year of its Thursday.
  for (int32_t day = EncodeDate(1990, 1, 1); day < EncodeDate(2031, 1, 1); ++day) {
    // For 2005-01-01, a Saturday, this gives day - 6 + 4, which is 2004-12-30. That is day 365 of
    // its year, and 364 / 7 + 1 = 53.
    int thursday = day - IsoDayOfWeek(day) + 4;
    ASSERT_EQ(IsoWeekOfYear(day), (DayOfYear(thursday) - 1) / 7 + 1) << day;
  }
}

TEST(DateTimeTexts, NthWeekdayOfTheMonth) {
  // Tries each day of the month and collects the ones that match, so a surplus match shows up as
  // well as a missing one. The 9:00 time checks that a time part does not disturb the result.
  auto matches = [](int selector, int weekday, int y, int m) {
    std::vector<int> days;
    for (int d = 1; d <= DaysInAMonth(y, m); ++d)
      if (MonthHasNthWeekday(selector, weekday, At(y, m, d, 9))) days.push_back(d);
    return days;
  };
  using V = std::vector<int>;
  // Selectors 32 to 35 mean first to fourth, and 36 means last. Weekdays run from 1 for Sunday to
  // 7 for Saturday, unlike IsoDayOfWeek. March 2004 has five Mondays, so its fourth and last
  // differ; selectors or weekdays outside these ranges match no day.
  EXPECT_EQ(matches(36, 2, 2004, 2), V{23});  // last Monday of February 2004
  EXPECT_EQ(matches(36, 2, 2004, 3), V{29});
  EXPECT_EQ(matches(35, 2, 2004, 3), V{22});  // fourth Monday
  EXPECT_EQ(matches(32, 1, 2004, 2), V{1});   // first Sunday
  EXPECT_EQ(matches(33, 7, 2004, 2), V{14});  // second Saturday
  EXPECT_EQ(matches(34, 2, 2004, 2), V{16});
  EXPECT_EQ(matches(31, 2, 2004, 2), V{});
  EXPECT_EQ(matches(37, 2, 2004, 2), V{});
  EXPECT_EQ(matches(32, 0, 2004, 2), V{});
}

TEST(DateTimeTexts, MillisecondSplits) {
  // A year here is a flat 365 days, or 31536000000 ms. Each function returns what remains after
  // the larger units are taken out, so exactly one year leaves 0 days.
  EXPECT_EQ(YearsFromMSecs(31536000000LL), 1);
  EXPECT_EQ(DaysFromMSecs(31536000000LL), 0);
  const int64_t ms = 31536000000LL + 2 * 86400000LL + 3 * 3600000LL + 4 * 60000 + 5 * 1000 + 6;
  EXPECT_EQ(YearsFromMSecs(ms), 1);
  EXPECT_EQ(DaysFromMSecs(ms), 2);
  EXPECT_EQ(HoursFromMSecs(ms), 3);
  EXPECT_EQ(MinsFromMSecs(ms), 4);
  EXPECT_EQ(SecsFromMSecs(ms), 5);
  EXPECT_EQ(MSecsFromMSecs(ms), 6);
  EXPECT_EQ(YearsFromMSecs(INT64_MIN), INT64_MIN / 31536000000LL);
  // Division truncates toward zero, so the remainder keeps the sign of the input.
  EXPECT_EQ(MSecsFromMSecs(-1234), -234);
}

// ---- Other --------------------------------------------------------------------------------------

TEST(DateTimeTexts, GuidTexts) {
  std::string a = NewGuidText(), b = NewGuidText();
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters.
  EXPECT_EQ(a.size(), 38u);
  EXPECT_EQ(a.front(), '{');
  EXPECT_EQ(a.back(), '}');
  EXPECT_NE(a, b);
}

TEST(DateTimeTexts, BlockSizing) {
  EXPECT_EQ(RoundUpTo(513, 128), 640);
  EXPECT_EQ(RoundUpTo(640, 128), 640);
  EXPECT_EQ(RoundUpTo(0, 128), 0);
  // Rounding goes toward positive infinity, so -5 becomes -4 and not -8. A block size of 0 leaves
  // the value unchanged.
  EXPECT_EQ(RoundUpTo(-5, 4), -4);
  EXPECT_EQ(RoundUpTo(7, 0), 7);
  // The next multiple of 4 would be 2^63, one more than int64_t can hold, so the call throws
  // instead of wrapping.
  EXPECT_THROW(RoundUpTo(INT64_MAX - 1, 4), Exception);

  std::vector<uint8_t> buffer;
  int64_t capacity = 0;
  // The capacity is updated together with the vector and must be passed back in on the next call.
  // Newly added bytes are zero.
  ReallocBlocks(513, 128, buffer, capacity);
  EXPECT_EQ(capacity, 640);
  ASSERT_EQ(buffer.size(), 640u);
  EXPECT_EQ(buffer[639], 0);
  buffer[0] = 0xAB;
  ReallocBlocks(200, 128, buffer, capacity);  // never shrinks
  EXPECT_EQ(capacity, 640);
  EXPECT_EQ(buffer.size(), 640u);
  // 700 rounds up to 6 * 128 = 768. Growing must keep the existing content, which the marker byte
  // at index 0 shows.
  ReallocBlocks(700, 128, buffer, capacity);
  EXPECT_EQ(capacity, 768);
  EXPECT_EQ(buffer[0], 0xAB);
  EXPECT_EQ(buffer[767], 0);
  // A request for 0 is the exception to not shrinking: it empties the buffer.
  ReallocBlocks(0, 128, buffer, capacity);
  EXPECT_EQ(capacity, 0);
  EXPECT_TRUE(buffer.empty());
  // With a block size of 0 there is no rounding, and the capacity is exactly the requested size.
  ReallocBlocks(5, 0, buffer, capacity);
  EXPECT_EQ(capacity, 5);
}

}  // namespace
