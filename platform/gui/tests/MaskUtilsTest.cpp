/*
 * Checks the mask parser by itself, with no control or screen. Apply lays a value out over the
 * mask, Extract turns an edit text back into a value, and FirstInvalid finds where a text breaks
 * the mask. Positions are byte offsets in code page 932, so a double-byte character takes two of
 * them.
 */
#include "platform/gui/MaskUtils.h"

#include <gtest/gtest.h>

#include "platform/text/Cp932.h"

namespace {

std::string Sjis(const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); }

TEST(MaskUtilsTest, TheDateAndTimeMasksOfTheDateEdits) {
  struct Case {
    const char* Mask;
    const char* Empty;
    const char* Value;
    const char* Edit;
  };
  // The masks the date-time edit builds from "YYYY/MM/DD", "YY/MM/DD", "HH:NN:SS" and the
  // date-time layout; a value's fields that are short end at their literal.
  const Case cases[] = {
      {"9999/99/99;1; ", "    /  /  ", "2024/05/06", "2024/05/06"},
      {"9999/99/99;1; ", "    /  /  ", "2024/5/6", "2024/5 /6 "},
      {"9999/99/99;1; ", "    /  /  ", "20240506", "2024/05/06"},
      {"9999/99/99;1; ", "    /  /  ", "", "    /  /  "},
      {"99/99/99;1; ", "  /  /  ", "24/12/31", "24/12/31"},
      {"99:99:99;1; ", "  :  :  ", "08:30:00", "08:30:00"},
      {"9999/99/99 99:99:99;1; ", "    /  /     :  :  ", "2024/05/06 23:59:58", "2024/05/06 23:59:58"},
      {"!999;0;_", "___", "12", "_12"},
      {"000-0000;0;_", "___-____", "5551234", "555-1234"},
      {">LL<ll;1;_", "____", "abCD", "ABcd"},
  };
  // In "2024/5/6" the 5 lands at position 5 and the slash ends the month early, so 6 stays blank:
  // "2024/5 /6 ". A leading '!' fills from the right instead, which turns "12" into "_12".
  for (const Case& c : cases) {
    const TEditMask m(c.Mask);
    EXPECT_EQ(m.EmptyText(), c.Empty) << c.Mask;
    EXPECT_EQ(m.Apply(c.Value), c.Edit) << c.Mask << " / " << c.Value;
  }
  const TEditMask date("9999/99/99;1; ");
  EXPECT_TRUE(date.SaveLiterals());
  EXPECT_EQ(date.Blank(), ' ');
  EXPECT_EQ(date.Length(), 10u);
  EXPECT_TRUE(date.IsLiteral(4));
  EXPECT_EQ(date.Extract("2024/05/06"), "2024/05/06");
  const TEditMask phone("000-0000;0;_");
  EXPECT_FALSE(phone.SaveLiterals());
  // Unfilled positions come out as spaces, not as the mask's '_', and keep their place, so the
  // value still has seven characters.
  EXPECT_EQ(phone.Extract("555-12__"), "55512  ");
  EXPECT_EQ(FormatMaskText("000-0000;0;_", "5551234"), "555-1234");
  // The result has spaces where the mask names '_' as its blank, unlike the text Apply gives an
  // edit.
  EXPECT_EQ(FormatMaskText("9999/99/99;1;_", "2024/5/6"), "2024/5 /6 ");
}

TEST(MaskUtilsTest, WhatEachPositionAccepts) {
  const TEditMask m("L l A a C c 0 9 #");
  // Positions 0, 2, 4, ... are the input positions; the blanks between are literals.
  struct Case {
    size_t Pos;
    std::string Ch;
    bool Accepted;
  };
  // 'A' takes a digit but no hyphen, 'C' takes the hyphen, and '#' takes a sign that '0' and '9'
  // are not tried with. The last row asks for position 1, a literal, where 'x' is refused.
  const Case cases[] = {
      {0, "x", true},  {0, "1", false}, {2, "y", true},  {4, "7", true},  {4, "-", false}, {8, "-", true},
      {12, "5", true}, {12, "a", false}, {14, "9", true}, {16, "+", true}, {16, "x", false}, {1, "x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(m.Accepts(c.Pos, c.Ch), c.Accepted) << c.Pos << " " << c.Ch;
  // A double-byte character needs two "any character" positions in a row.
  const TEditMask any("CCc0C;1;_");
  // Starting at 0 or 1, both bytes fall on 'C' or 'c'. From 2 the second byte would hit the digit
  // position 3, and from 4 it would run past the end.
  EXPECT_TRUE(any.Accepts(0, Sjis("あ")));
  EXPECT_TRUE(any.Accepts(1, Sjis("あ")));
  EXPECT_FALSE(any.Accepts(2, Sjis("あ")));
  EXPECT_FALSE(any.Accepts(4, Sjis("あ")));
  EXPECT_FALSE(any.Accepts(0, std::string(1, '\x82'))) << "a lead byte alone is not a character";
  EXPECT_EQ(any.Apply(Sjis("あい")), Sjis("あ") + "___") << "a double-byte character never lands half";
}

TEST(MaskUtilsTest, FieldsEscapesAndLiterals) {
  // A backslash makes the next mask character a literal, so '9' and 'L' show as themselves and
  // input starts at 2, with nothing to go back to before it.
  const TEditMask escaped("\\9\\L99;1;*");
  EXPECT_EQ(escaped.EmptyText(), "9L**");
  EXPECT_EQ(escaped.Blank(), '*');
  EXPECT_EQ(escaped.NextInput(0), 2u);
  EXPECT_EQ(escaped.PrevInput(2), std::string::npos);
  // A double-byte literal takes two positions.
  const TEditMask year(Sjis("9999年99月").c_str());
  // Four digits, two bytes, two digits and two bytes make 10.
  EXPECT_EQ(year.Length(), 10u);
  EXPECT_EQ(year.EmptyText(), "____" + Sjis("年") + "__" + Sjis("月"));
  EXPECT_EQ(year.Apply("2024" + Sjis("年") + "5"), "2024" + Sjis("年") + "5_" + Sjis("月"));
  // No field separator: literals are kept and the blank is '_'.
  const TEditMask plain("99-99");
  EXPECT_TRUE(plain.SaveLiterals());
  EXPECT_EQ(plain.EmptyText(), "__-__");
  EXPECT_TRUE(TEditMask("").Empty());
  // Within the mask '_' is a literal space, while the default blank is also written '_'; hence one
  // space and then two blanks.
  EXPECT_EQ(TEditMask("_99").EmptyText(), " __");
}

TEST(MaskUtilsTest, TheFirstInvalidPositionOfAnEditText) {
  struct Case {
    const char* Mask;
    std::string Edit;
    int First;
  };
  // -1 means the text fits. A blank fails under '0' but not under '9', so "12_" gives 2 and "1__"
  // gives -1. A text shorter than its mask fails where it ends: "12" under four zeros gives 2.
  const Case cases[] = {
      {"000;1;_", "12_", 2},      {"999;1;_", "1__", -1},    {"999;1;_", "1a_", 1},
      {"9999/99/99;1; ", "    /  /  ", -1},                 {"LL;1;_", "a1", 1},
      {"CC0;1;_", Sjis("あ") + "5", -1},                     {"0000;1;_", "12", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(TEditMask(c.Mask).FirstInvalid(c.Edit), c.First) << c.Mask << " / " << c.Edit;
}

}  // namespace
