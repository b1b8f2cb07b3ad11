/*
 * Checks IsValidValueText against a table of texts, each paired with a data type code and the
 * expected verdict. One loop runs all rows, and a failing row reports its type and text, so a new
 * rule needs only a new row.
 */
#include "engine/core/ValueTextCheck.h"

#include <gtest/gtest.h>

#include "engine/core/DataTypes.h"

namespace {

TEST(ValueTextCheck, TextsByType) {
  struct Case {
    uint16_t type;
    const char* text;
    bool valid;
  };
  // The integer rows sit on the edges of their types: a signed 16-bit value ends at 32767, so
  // 32768 is refused while -32768 passes. The keyword rows mix upper and lower case because case
  // must not matter.
  const Case cases[] = {
      {dtString, "anything at all", true},
      {dtBytes, "\x01\x02", true},
      {dtInteger, "", true},               // no text: no value
      {19, "whatever", true},              // codes above 18 are not looked at
      {dtDate, "2003-07-15", true},
      {dtDate, "current_date", true},
      {dtDate, "15/07/2003x", false},
      {dtDate, "CURRENT_TIME", false},
      {dtTime, "08:30", true},
      {dtTime, "Current_Time", true},
      {dtTime, "25:99", false},
      {dtTimeStamp, "2003-07-15 08:30:00", true},
      {dtTimeStamp, "CURRENT_TIMESTAMP", true},
      {dtTimeStamp, "CURRENT_DATE", true},
      {dtTimeStamp, "08:30", true},
      {dtTimeStamp, "later", false},
      {dtBoolean, "TRUE", true},
      {dtBoolean, "yes", false},
      {dtSmallInt, "-32768", true},
      {dtSmallInt, "32768", false},
      {dtInteger, "2147483647", true},
      {dtInteger, "2147483648", false},
      {dtWord, "65535", true},
      {dtWord, "-1", false},
      {dtLargeInt, "-9223372036854775808", true},
      {dtFloat, "1.5e3", true},
      {dtFloat, "1,5", false},
      {dtBCD, "12.3456", true},
      {dtBCD, "twelve", false},
      {dtBlob, "not checked", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidValueText(c.text, c.type), c.valid) << c.type << " '" << c.text << "'";
}

}  // namespace
