/*
 * Pins the Japanese defaults of the one settings record that FormatSettings() hands out by
 * reference, and shows that copying it saves and restores it. Code that changes the record must
 * put it back, since other tests expect the defaults.
 */
#include "platform/classlib/FormatSettings.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatSettings, JapaneseDefaults) {
  const TFormatSettings& fs = FormatSettings();
  // Byte 0x5C is a backslash in ASCII and is shown as the yen sign in Japanese fonts.
  EXPECT_EQ(fs.CurrencyString, "\x5C");
  EXPECT_EQ(fs.CurrencyDecimals, 0);
  EXPECT_EQ(fs.DecimalSeparator, '.');
  EXPECT_EQ(fs.ThousandSeparator, ',');
  EXPECT_EQ(fs.DateSeparator, '/');
  EXPECT_EQ(fs.ShortDateFormat, "yyyy/mm/dd");
  EXPECT_EQ(fs.LongDateFormat, "yyyy'\x94\x4E'm'\x8C\x8E'd'\x93\xFA'");  // yyyy'年'm'月'd'日'
  EXPECT_EQ(fs.TimeSeparator, ':');
  EXPECT_EQ(fs.ShortTimeFormat, "h:mm");
  EXPECT_EQ(fs.LongTimeFormat, "h:mm:ss");
  EXPECT_EQ(fs.TimeAMString, "\x8C\xDF\x91\x4F");  // 午前
  EXPECT_EQ(fs.TimePMString, "\x8C\xDF\x8C\xE3");  // 午後
  EXPECT_EQ(fs.LongMonthNames[11], "12\x8C\x8E");
  EXPECT_EQ(fs.ShortDayNames[0], "\x93\xFA");        // Sunday: 日
  EXPECT_EQ(fs.LongDayNames[6], "\x93\x79\x97\x6A\x93\xFA");  // Saturday: 土曜日
  EXPECT_EQ(TwoDigitYearCenturyWindow(), 50);
}

TEST(FormatSettings, SavedRecordRestoresTheProcessSettings) {
  // This has to be a copy: a reference would follow the changes below and restore nothing.
  TFormatSettings saved = FormatSettings();
  FormatSettings().DecimalSeparator = ',';
  FormatSettings().ShortDateFormat = "dd.mm.yyyy";
  EXPECT_EQ(FormatSettings().DecimalSeparator, ',');
  FormatSettings() = saved;
  EXPECT_EQ(FormatSettings().DecimalSeparator, '.');
  EXPECT_EQ(FormatSettings().ShortDateFormat, "yyyy/mm/dd");
}

}  // namespace
