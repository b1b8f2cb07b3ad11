/*
 * Checks that colours survive the trip to text and back, that names match in any case, and that
 * malformed or oversized text gives nullopt.
 */
#include "platform/gui/Colors.h"

#include <gtest/gtest.h>

TEST(Colors, StringToColorReadsWhatColorToStringWrites) {
  for (TColor c : {clRed, clBtnFace, clWindowText, static_cast<TColor>(0x00123456), clBlack}) {
    EXPECT_EQ(StringToColor(ColorToString(c)), c) << ColorToString(c);
  }
  EXPECT_EQ(StringToColor("CLRED"), clRed);
  EXPECT_EQ(StringToColor("255"), 255);
  EXPECT_EQ(StringToColor("-16777201"), static_cast<TColor>(-16777201));
  for (const char* bad : {"", "$", "$123456789", "red", "12x", "99999999999"}) {
    EXPECT_EQ(StringToColor(bad), std::nullopt) << bad;
  }
}
