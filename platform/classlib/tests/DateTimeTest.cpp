/*
 * Checks the date arithmetic: days are whole numbers counted from 1899-12-30, and the time of day
 * is the fraction. Encoding and decoding are tested against each other over the whole calendar,
 * then conversion to timestamps, which hold a day number and milliseconds separately. Values
 * outside the valid range must either return false and leave the output alone or raise a
 * conversion error, depending on the function. The last tests use the clock, which can be replaced
 * by a fixed day that has to be cleared again.
 */
#include "platform/classlib/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/classlib/SysUtils.h"

namespace {

TEST(DateTime, EncodeDateCountsFromTheEpoch) {
  // The expected values count days from 1899-12-30 as 0: the 31st is 1, so 1900-01-01 is 2.
  // Earlier dates are negative, down to -693593 for the first day of year 1.
  struct Case {
    int y, m, d;
    double expected;
  } cases[] = {
      {1899, 12, 30, 0},     {1900, 1, 1, 2},        {2000, 1, 1, 36526},
      {2005, 1, 1, 38353},   {1, 1, 1, -693593},     {9999, 12, 31, 2958465},
      {1600, 2, 29, -109512}, {1970, 1, 1, UnixDateDelta},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.expected) << c.y << "-" << c.m << "-" << c.d;
    uint16_t y, m, d;
    DecodeDate(c.expected, y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
}

TEST(DateTime, InvalidDatesAndTimesAreRefused) {
  struct DateCase {
    int y, m, d;
  } dates[] = {{1900, 2, 29}, {2001, 2, 29}, {2000, 13, 1}, {2000, 0, 1}, {2000, 1, 0},
               {2000, 4, 31}, {0, 1, 1},     {10000, 1, 1}, {-5, 1, 1},  {70000, 1, 1}};
  // The year 70000 does not fit in 16 bits and would wrap to the valid year 4464, so the range
  // must be checked before any narrowing.
  for (const DateCase& c : dates) {
    TDateTime v = 123;
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, v));
    // A failed attempt must leave the caller's variable as it was.
    EXPECT_EQ(v, 123);
    EXPECT_FALSE(IsValidDate(c.y, c.m, c.d));
  }
  EXPECT_TRUE(IsValidDate(2000, 2, 29));
  try {
    EncodeDate(2001, 2, 29);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Invalid argument to date encode");
  }
  struct TimeCase {
    int h, n, s, ms;
  } times[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const TimeCase& c : times) EXPECT_FALSE(IsValidTime(c.h, c.n, c.s, c.ms));
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_EQ(EncodeTime(23, 59, 59, 999), (MSecsPerDay - 1.0) / MSecsPerDay);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
}

TEST(DateTime, DecodeRoundTripsEveryFewDays) {
  // Covers years 1 to 9999; a step of one week keeps the loop short.
  for (int32_t day = -693593; day <= 2958465; day += 7) {
    uint16_t y, m, d;
    DecodeDate(day, y, m, d);
    ASSERT_EQ(EncodeDate(y, m, d), day);
  }
  for (int32_t day = 36000; day < 37500; ++day) {  // every day around 2000
    uint16_t y, m, d;
    // The time of day must not push the date to the next day.
    DecodeDate(day + 0.75, y, m, d);
    ASSERT_EQ(EncodeDate(y, m, d), day);
  }
  uint16_t y, m, d;
  DecodeDate(-693594, y, m, d);  // before 0001-01-01
  // The parts are unsigned, so a sum of zero means that all three are zero.
  EXPECT_EQ(y + m + d, 0);
}

TEST(DateTime, CalendarFacts) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2004));
  EXPECT_EQ(DaysInAMonth(2004, 2), 29);
  EXPECT_EQ(DaysInAMonth(2005, 2), 28);
  EXPECT_EQ(DaysInAMonth(2005, 12), 31);
  EXPECT_EQ(DaysInAMonth(2005, 13), 0);
  // Days of the week run from 1 for Sunday to 7 for Saturday.
  EXPECT_EQ(DayOfWeek(EncodeDate(2005, 1, 1)), 7);   // Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 6, 2)), 1);   // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);      // Monday
  uint16_t y, m, d, dow;
  EXPECT_TRUE(DecodeDateFully(EncodeDate(2004, 2, 29), y, m, d, dow));
  EXPECT_EQ(dow, 1);
}

TEST(DateTime, TimesBeforeTheEpochCountForward) {
  TDateTime v = ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0));
  // Before the epoch the fraction still counts forward in the day: day -1 at 6:00 is -1 minus
  // 0.25. Read as plain arithmetic, -1.25 would wrongly give 18:00 on the 28th.
  EXPECT_EQ(v, -1.25);
  uint16_t y, m, d, h, n, s, ms;
  DecodeDate(v, y, m, d);
  DecodeTime(v, h, n, s, ms);
  EXPECT_EQ(d, 29);
  EXPECT_EQ(h, 6);
  EXPECT_EQ(ComposeDateTime(2, 0.5), 2.5);
}

TEST(DateTime, TimeStamps) {
  TDateTime v = EncodeDate(2004, 2, 29) + EncodeTime(13, 5, 7, 89);
  TTimeStamp ts = DateTimeToTimeStamp(v);
  EXPECT_EQ(ts.Date, DateDelta + 38046);
  EXPECT_EQ(ts.Time, 13 * 3600000 + 5 * 60000 + 7089);
  EXPECT_NEAR(TimeStampToDateTime(ts), v, 1e-9);
  // Timestamps number 0001-01-01 as day 1. That day is -693593 in date values, so DateDelta is
  // 693594.
  EXPECT_EQ(DateTimeToTimeStamp(EncodeDate(1, 1, 1)).Date, 1);
  EXPECT_EQ(DateTimeToTimeStamp(0).Date, DateDelta);

  // A time that rounds to the next midnight moves to the next day.
  TTimeStamp late = DateTimeToTimeStamp(100 + (MSecsPerDay - 0.4) / MSecsPerDay);
  // The time is 0.4 ms short of midnight and rounds up to a full day, which must carry into the
  // date, 100 to 101, and not stay as an out-of-range time.
  EXPECT_EQ(late.Date, DateDelta + 101);
  EXPECT_EQ(late.Time, 0);
  TTimeStamp lateBefore = DateTimeToTimeStamp(-1 - (MSecsPerDay - 0.4) / MSecsPerDay);
  // The same carry before the epoch: day -1 plus almost a full day becomes day 0.
  EXPECT_EQ(lateBefore.Date, DateDelta);
  EXPECT_EQ(lateBefore.Time, 0);

  double ms = TimeStampToMSecs(ts);
  EXPECT_EQ(ms, static_cast<double>(ts.Date) * MSecsPerDay + ts.Time);
  TTimeStamp back = MSecsToTimeStamp(ms);
  EXPECT_EQ(back.Date, ts.Date);
  EXPECT_EQ(back.Time, ts.Time);
  TTimeStamp negative = MSecsToTimeStamp(-1);
  // Negative totals round down, so the time stays in range: -1 day plus MSecsPerDay - 1 gives -1
  // ms.
  EXPECT_EQ(negative.Date, -1);
  EXPECT_EQ(negative.Time, MSecsPerDay - 1);
}

TEST(DateTime, BadValuesRaiseConversionErrors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {nan, inf, -inf, 1e300, -3e9}) {
    EXPECT_THROW(DateTimeToTimeStamp(v), EConvertError);
    // Scaled to milliseconds, so the same day numbers are out of range here too.
    EXPECT_THROW(MSecsToTimeStamp(v * MSecsPerDay), EConvertError);
  }
  uint16_t h, n, s, ms;
  EXPECT_THROW(DecodeTime(nan, h, n, s, ms), EConvertError);
  // The time comes first in the braces. The cases are day 0, a negative time and a time of one
  // full day.
  for (TTimeStamp ts : {TTimeStamp{0, 0}, TTimeStamp{-1, 5}, TTimeStamp{MSecsPerDay, 5}}) {
    EXPECT_THROW(TimeStampToDateTime(ts), EConvertError);
  }
  try {
    TimeStampToDateTime(TTimeStamp{5, 0});
    FAIL();
  } catch (const EConvertError& e) {
    // The message gives the date before the time, so time 5 on day 0 reads 0.5.
    EXPECT_EQ(e.Message, "'0.5' is not a valid timestamp");
  }
}

TEST(DateTime, TwoDigitYearWindow) {
  struct Case {
    int year, current, window, expected;
  } cases[] = {
      {5, 2005, 50, 2005},  {55, 2005, 50, 1955}, {54, 2005, 50, 2054}, {99, 2005, 50, 1999},
      {5, 2005, 0, 2005},   {99, 2005, 0, 2099},  {30, 2060, 50, 2030}, {9, 2060, 50, 2109},
      {0, 2000, 50, 2000},
  };
  // The window reaches back from the current year: 2005 with 50 starts at 1955, so 55 gives 1955
  // and 54 gives 2054. For 2060 it starts at 2010, so 9 becomes 2109. A window of 0 keeps the
  // current century, so 99 gives 2099.
  for (const Case& c : cases)
    EXPECT_EQ(ExpandTwoDigitYear(c.year, c.current, c.window), c.expected)
        << c.year << " in " << c.current << " window " << c.window;
}

TEST(DateTime, NowIsDatePlusTime) {
  TDateTime today = Date();
  TDateTime now = Now();
  EXPECT_EQ(today, std::floor(today));
  EXPECT_GE(now, today);
  // The extra 0.01 day, about 14 minutes, allows for midnight passing between the two calls.
  EXPECT_LT(now, today + 1.01);
  EXPECT_GE(Time(), 0);
  EXPECT_LT(Time(), 1);
  uint16_t y, m, d;
  DecodeDate(today, y, m, d);
  EXPECT_EQ(y, CurrentYear());
}

}  // namespace

TEST(DateTime, ASetTodayStandsInForTheClock) {
  const TDateTime day = EncodeDate(2026, 2, 28);
  SetToday(day);
  EXPECT_EQ(Date(), day);
  // The fixed day would otherwise outlive this test and reach later callers of Date.
  SetToday(std::nullopt);
  EXPECT_NE(Date(), day);
}
