/*
 * Checks date and time text in both directions: values turned into text by FormatDateTime and the
 * DateToStr family, and text read back by the StrTo and TryStrTo functions. The tests are mostly
 * tables of text and value, with expected values built by EncodeDate, EncodeTime and
 * ComposeDateTime, so a wrong encoder would show up here too. Many calls pass their own
 * TFormatSettings; those without one depend on the process-wide settings still holding the
 * Japanese defaults. The last test joins the two directions by formatting a wide span of days and
 * parsing the result.
 */
#include "platform/classlib/DateTimeText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/classlib/DateTime.h"
#include "platform/classlib/SysUtils.h"

namespace {

// Settings in the English style, so that the tests read easily.
TFormatSettings EnglishSettings() {
  // Fields not set below keep their Japanese value, among them the ':' time separator that the
  // English expectations rely on. The record is returned by value, so a test can change its copy
  // without touching the others.
  TFormatSettings fs = JapaneseFormatSettings();
  fs.DateSeparator = '/';
  fs.ShortDateFormat = "m/d/yyyy";
  fs.LongDateFormat = "dddd, mmmm d, yyyy";
  fs.TimeAMString = "AM";
  fs.TimePMString = "PM";
  fs.ShortTimeFormat = "h:mm AMPM";
  fs.LongTimeFormat = "h:mm:ss AMPM";
  const char* shortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* longMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                "July",    "August",   "September", "October", "November", "December"};
  const char* shortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const char* longDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  // Index 0 is January here and Sunday in the loop below, the order the formatter is expected to
  // look names up in.
  for (int i = 0; i < 12; ++i) {
    fs.ShortMonthNames[i] = shortMonths[i];
    fs.LongMonthNames[i] = longMonths[i];
  }
  for (int i = 0; i < 7; ++i) {
    fs.ShortDayNames[i] = shortDays[i];
    fs.LongDayNames[i] = longDays[i];
  }
  return fs;
}

// Hour 13 tells the 24-hour clock from the 12-hour one, and the single-digit month, day, minute
// and second show whether a specifier pads. Adding the time to the date is right only because the
// day is not negative; see ComposeDateTime in the 1899 case.
const TDateTime kFriday = EncodeDate(2005, 3, 4) + EncodeTime(13, 5, 7, 89);  // a Friday

// An am/pm marker changes hours that come before it as well: "hh:mm am/pm" gives "01:05 pm", so
// the whole format must be searched before the first hour is written. The slashed markers keep the
// case they are typed in, while ampm takes its text from the settings. Padding of z starts at
// three letters, an unclosed quote runs to the end, an empty format acts as "c", and "c" leaves
// the time out when it is zero.
TEST(DateTimeText, FormatLanguage) {
  const TFormatSettings fs = EnglishSettings();
  struct Case {
    const char* format;
    TDateTime value;
    const char* expected;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", kFriday, "2005-03-04 13:05:07.089"},
      {"yy/m/d", kFriday, "05/3/4"},
      {"y", kFriday, "05"},
      {"d dd ddd dddd", kFriday, "4 04 Fri Friday"},
      {"m mm mmm mmmm", kFriday, "3 03 Mar March"},
      {"MMMM D, YYYY", kFriday, "March 4, 2005"},
      {"h:mm", kFriday, "13:05"},              // m after h: minutes
      {"hh:mm:ss", kFriday, "13:05:07"},
      {"hh 'x' m", kFriday, "13 x 5"},          // a literal between keeps the hour's effect
      {"hh:mm am/pm", kFriday, "01:05 pm"},
      {"h:mm AM/PM", kFriday, "1:05 PM"},
      {"h:mm A/P", kFriday, "1:05 P"},
      {"h ampm", kFriday, "1 PM"},
      {"h 'am/pm' h", kFriday, "13 am/pm 13"},  // quoted: not a marker
      {"aaa aaaa", kFriday, "Fri Friday"},
      {"a", kFriday, "a"},
      {"z zz zzz zzzz", kFriday, "89 89 089 089"},
      {"s ss n nn", kFriday, "7 07 5 05"},
      {"c", kFriday, "3/4/2005 1:05:07 PM"},
      {"", kFriday, "3/4/2005 1:05:07 PM"},
      {"c", EncodeDate(2005, 3, 4), "3/4/2005"},
      {"ddddd", kFriday, "3/4/2005"},
      {"dddddd", kFriday, "Friday, March 4, 2005"},
      {"t", kFriday, "1:05 PM"},
      {"tt", kFriday, "1:05:07 PM"},
      {"'yyyy' \"mm\" yyyy", kFriday, "yyyy mm 2005"},
      {"'open", kFriday, "open"},
      {"h AM/PM", EncodeTime(0, 30, 0, 0), "12 AM"},
      {"h AM/PM", EncodeTime(12, 30, 0, 0), "12 PM"},
      {"hh:nn", EncodeTime(0, 0, 0, 0), "00:00"},
      {"yyyy/mm/dd", EncodeDate(1, 1, 1), "0001/01/01"},
      {"yyyy/mm/dd hh:nn", ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0)),
       "1899/12/29 06:00"},
      {"hh:nn:ss.zzz", EncodeTime(23, 59, 59, 999), "23:59:59.999"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, c.value, fs), c.expected) << c.format;
}

// '/' and ':' in a format stand for the separators of the settings and are not copied as they are.
// The same holds inside an expanded format: ddddd becomes "m/d/yyyy" and then prints "3-4-2005".
TEST(DateTimeText, SeparatorsComeFromTheSettings) {
  TFormatSettings fs = EnglishSettings();
  fs.DateSeparator = '-';
  fs.TimeSeparator = '.';
  EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn", kFriday, fs), "2005-03-04 13.05");
  EXPECT_EQ(FormatDateTime("ddddd", kFriday, fs), "3-4-2005");
}

TEST(DateTimeText, JapaneseDefaults) {
  const TFormatSettings fs = JapaneseFormatSettings();
  EXPECT_EQ(DateToStr(kFriday, fs), "2005/03/04");
  EXPECT_EQ(TimeToStr(kFriday, fs), "13:05:07");
  EXPECT_EQ(DateTimeToStr(kFriday, fs), "2005/03/04 13:05:07");
  // The expected text is split into several literals because a hex escape takes in every hex digit
  // that follows: "\x4E3" would be read as one escape.
  EXPECT_EQ(FormatDateTime("dddddd", kFriday, fs), "2005\x94\x4E" "3\x8C\x8E" "4\x93\xFA");
  EXPECT_EQ(FormatDateTime("ddd dddd", kFriday, fs), "\x8B\xE0 \x8B\xE0\x97\x6A\x93\xFA");
  EXPECT_EQ(FormatDateTime("mmm mmmm", kFriday, fs), "3 3\x8C\x8E");
  // The marker switches the hour to the 12-hour clock from in front of it too, so 13 becomes 1.
  EXPECT_EQ(FormatDateTime("ampm h:nn", kFriday, fs), "\x8C\xDF\x8C\xE3 1:05");
  EXPECT_EQ(FormatDateTime("ampm h:nn", EncodeTime(9, 0, 0, 0), fs), "\x8C\xDF\x91\x4F 9:00");
  // Unquoted double-byte characters are copied whole: the trail byte of the year kanji is
  // 'N', which must not be read as minutes, and the month after it is a month.
  EXPECT_EQ(FormatDateTime("yyyy\x94\x4Em\x8C\x8E" "d\x93\xFA", kFriday, fs),
            "2005\x94\x4E" "3\x8C\x8E" "4\x93\xFA");
  EXPECT_EQ(FormatDateTime("h:mm", kFriday), "13:05");  // the process-wide settings
}

// Both settings refer back to themselves. Only the blank that "c" puts between date and time
// survives: ddddd expands to one "c" whose own parts stay empty, giving one blank, and a top-level
// "c" adds its own blank to that one, giving two.
TEST(DateTimeText, NestedFormatsCannotRecurse) {
  TFormatSettings fs = EnglishSettings();
  fs.ShortDateFormat = "c";
  fs.LongTimeFormat = "tt";
  EXPECT_EQ(FormatDateTime("ddddd", kFriday, fs), " ");
  EXPECT_EQ(FormatDateTime("c", kFriday, fs), "  ");
}

// NaN has no calendar day, and 1e12 days lies far past the year 9999. Both must raise instead of
// giving a made-up date.
TEST(DateTimeText, FormattingABadValueRaises) {
  EXPECT_THROW(FormatDateTime("c", std::numeric_limits<double>::quiet_NaN()), EConvertError);
  EXPECT_THROW(FormatDateTime("c", 1e12), EConvertError);
}

// The order of the numbers comes from ShortDateFormat, so "3/4/2005" is March 4 for m/d/yyyy and
// "4.3.2005" is the same day for dd.mm.yyyy. Two numbers are month and day in that order, with the
// current year filled in. A year written with four digits is taken literally: "0005" is the year
// 5, while "05" goes through the two-digit window.
TEST(DateTimeText, ReadsDatesInTheSettingsOrder) {
  const int year = CurrentYear();
  const TFormatSettings ja = JapaneseFormatSettings();
  const TFormatSettings en = EnglishSettings();
  TFormatSettings dmy = EnglishSettings();
  dmy.ShortDateFormat = "dd.mm.yyyy";
  dmy.DateSeparator = '.';
  struct Case {
    const char* text;
    const TFormatSettings* fs;
    int y, m, d;
  } cases[] = {
      {"2005/03/04", &ja, 2005, 3, 4},
      {"2005/3/4", &ja, 2005, 3, 4},
      {" 2005 / 3 / 4 ", &ja, 2005, 3, 4},
      {"2005/3/4/", &ja, 2005, 3, 4},
      {"0005/3/4", &ja, 5, 3, 4},
      {"3/4", &ja, year, 3, 4},
      {"05/3/4", &ja, ExpandTwoDigitYear(5, year, TwoDigitYearCenturyWindow()), 3, 4},
      {"3/4/2005", &en, 2005, 3, 4},
      {"12/31/99", &en, ExpandTwoDigitYear(99, year, TwoDigitYearCenturyWindow()), 12, 31},
      {"4.3.2005", &dmy, 2005, 3, 4},
      {"4.3", &dmy, year, 3, 4},
  };
  for (const Case& c : cases) {
    // Starts at a value that no row expects, so a parser that reports success without storing a
    // result still fails.
    TDateTime v = -1;
    ASSERT_TRUE(TryStrToDate(c.text, v, *c.fs)) << c.text;
    EXPECT_EQ(v, EncodeDate(c.y, c.m, c.d)) << c.text;
  }
  EXPECT_EQ(StrToDate("2004/02/29"), EncodeDate(2004, 2, 29));
}

// Refused here are a missing part, a month or day outside the calendar, a separator other than
// that of the settings, text before or after the date, and a year above 9999. One closing
// separator is accepted after a full date, as the test above shows, but not after the year alone.
TEST(DateTimeText, RefusesBadDates) {
  for (const char* text : {"", "2005", "2005/", "2005/13/01", "2005/02/30", "2005-03-04",
                           "2005/03/04x", "2005/03/04 10:00", "x2005/03/04", "10000/1/1",
                           "20050/1/1", "2005//4", "/3/4"}) {
    // A failed parse must leave the caller's variable as it was, hence the marker value 7.
    TDateTime v = 7;
    EXPECT_FALSE(TryStrToDate(text, v)) << text;
    EXPECT_EQ(v, 7);
  }
  try {
    StrToDate("2005/02/30");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'2005/02/30' is not a valid date");
  }
}

// The marker may stand before or after the time, with or without a blank, as AM/PM in either case
// or as the text of the settings. With a marker the hour must be 1 to 12, so "13:05 PM" and "0:30
// AM" are refused; 12 AM becomes hour 0 and 12 PM stays 12. A fraction needs seconds before it,
// which is why "12.5" fails.
TEST(DateTimeText, ReadsTimesWithBothClocks) {
  const TFormatSettings ja = JapaneseFormatSettings();
  struct Case {
    const char* text;
    int h, n, s, ms;
  } cases[] = {
      {"13:05", 13, 5, 0, 0},
      {"13:05:07", 13, 5, 7, 0},
      {"13:05:07.5", 13, 5, 7, 5},  // the milliseconds as a number
      {"13:05:07.089", 13, 5, 7, 89},
      {" 9 : 05 ", 9, 5, 0, 0},
      {"12", 12, 0, 0, 0},
      {"1:05 PM", 13, 5, 0, 0},
      {"1:05 pm", 13, 5, 0, 0},
      {"1:05PM", 13, 5, 0, 0},
      {"12:00 AM", 0, 0, 0, 0},
      {"12:30 pm", 12, 30, 0, 0},
      {"AM 11:59:59", 11, 59, 59, 0},
      {"\x8C\xDF\x8C\xE3 1:05", 13, 5, 0, 0},
      {"\x8C\xDF\x91\x4F" "12:05", 0, 5, 0, 0},
      {"3:00 \x8C\xDF\x8C\xE3", 15, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TDateTime v = -1;
    ASSERT_TRUE(TryStrToTime(c.text, v, ja)) << c.text;
    EXPECT_EQ(v, EncodeTime(c.h, c.n, c.s, c.ms)) << c.text;
  }
  for (const char* text : {"", "13:05 PM", "0:30 AM", "24:00", "12:60", "12:00:60", "12:",
                           "12:00:", "12:00:00.", "1:05 XM", "PM", "12:00 AM PM", "12.5"}) {
    TDateTime v = 7;
    EXPECT_FALSE(TryStrToTime(text, v, ja)) << text;
    EXPECT_EQ(v, 7);
  }
  EXPECT_THROW(StrToTime("25:00"), EConvertError);
}

TEST(DateTimeText, ReadsDateAndTime) {
  struct Case {
    const char* text;
    TDateTime expected;
  } cases[] = {
      {"2005/03/04 13:05:07", EncodeDate(2005, 3, 4) + EncodeTime(13, 5, 7, 0)},
      {"2005/03/04", EncodeDate(2005, 3, 4)},
      {"2005/03/04 1:05 PM", EncodeDate(2005, 3, 4) + EncodeTime(13, 5, 0, 0)},
      {"13:05", EncodeTime(13, 5, 0, 0)},
      {"1899/12/29 06:00", -1.25},
  };
  // The value -1.25 is day -1, which is 1899-12-29, with a quarter of a day for 06:00. The time
  // part counts away from zero, so it is subtracted: -1 - 0.25. A time alone gives day 0, and a
  // date must come before its time.
  for (const Case& c : cases) EXPECT_EQ(StrToDateTime(c.text), c.expected) << c.text;
  for (const char* text : {"2005/03/04 25:00", "x", "", "2005/03/04 13:05 x", "13:05 2005/03/04"}) {
    TDateTime v = 7;
    EXPECT_FALSE(TryStrToDateTime(text, v)) << text;
    EXPECT_EQ(v, 7);
  }
  try {
    StrToDateTime("nonsense");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'nonsense' is not a valid date and time");
  }
}

TEST(DateTimeText, TextsRoundTrip) {
  const TFormatSettings ja = JapaneseFormatSettings();
  const TFormatSettings en = EnglishSettings();
  for (const TFormatSettings* fs : {&ja, &en}) {
    // The step visits 351 days, from about the year 257 to about 9800, so years needing a leading
    // zero and days before day 0 are both covered.
    for (int32_t day = -600000; day < 2900000; day += 9973) {
      // The remainder of a negative number is negative in C++, which would give EncodeTime bad
      // arguments. Day -590027 yields 11:47:27.
      int32_t k = day < 0 ? -day : day;
      // Milliseconds stay 0 because the long time formats do not print them, and ComposeDateTime
      // gives negative days their time with the right sign.
      TDateTime v = ComposeDateTime(day, EncodeTime(k % 24, k % 60, k % 59, 0));
      EXPECT_EQ(StrToDateTime(DateTimeToStr(v, *fs), *fs), v) << DateTimeToStr(v, *fs);
    }
  }
}

}  // namespace
