#include "platform/classlib/AnsiStrings.h"

#include <gtest/gtest.h>

namespace {

// "\x83\x61" and "\x83\x41" are two different katakana whose trail bytes are 'a' and 'A'.
TEST(AnsiStrings, CompareTextFoldsSingleByteLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"abc", "ABC", 0},
      {"abc", "abd", -1},
      {"B", "a", 1},
      {"_", "a", 1},  // folded to upper case: '_' (0x5F) orders after 'A' (0x41)
      {"ab", "abc", -1},
      {"", "", 0},
      {"", "a", -1},
      {"\x83\x61", "\x83\x41", 1},  // trail bytes are never folded
      {"x\x83\x61", "X\x83\x61", 0},
      {"\x83", "\x83\x41", -1},  // a lead byte at the end stands alone
      {"\x88\xA0", "z", 1},      // double-byte characters order after ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiCompareText(c.a, c.b), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(AnsiCompareText(c.b, c.a), -c.expected) << c.b << " / " << c.a;
  }
  EXPECT_EQ(AnsiCompareStr("abc", "ABC"), 1);
  EXPECT_TRUE(SameText("Hello", "hELLO"));
  EXPECT_EQ(AnsiCompareText(std::string("a\0b", 3), std::string("A\0c", 3)), -1);
}

TEST(AnsiStrings, CaseMappingSkipsDoubleByteCharacters) {
  EXPECT_EQ(AnsiUpperCase("abc\x83\x61z"), "ABC\x83\x61Z");
  EXPECT_EQ(AnsiLowerCase("ABC\x83\x41Z"), "abc\x83\x41z");
  EXPECT_EQ(UpperCase("mixed Case 123"), "MIXED CASE 123");
}

TEST(AnsiStrings, TrimDropsControlCharactersAndBlanks) {
  EXPECT_EQ(Trim(" \t\r\n ab c \x01"), "ab c");
  EXPECT_EQ(TrimLeft("  ab  "), "ab  ");
  EXPECT_EQ(TrimRight("  ab  "), "  ab");
  EXPECT_EQ(Trim("    "), "");
  EXPECT_EQ(Trim("\x81\x40"), "\x81\x40");  // the double-byte blank is text
}

TEST(AnsiStrings, QuotingRoundTrips) {
  EXPECT_EQ(QuotedStr("it's"), "'it''s'");
  EXPECT_EQ(AnsiQuotedStr("a\"b", '"'), "\"a\"\"b\"");
  const char* texts[] = {"", "plain", "it's", "''", "\x95\x5C'"};
  for (const char* t : texts) {
    std::string quoted = QuotedStr(t);
    size_t pos = 0;
    EXPECT_EQ(AnsiExtractQuotedStr(quoted, pos, '\''), t);
    EXPECT_EQ(pos, quoted.size());
  }
  size_t pos = 0;
  EXPECT_EQ(AnsiExtractQuotedStr("'open", pos, '\''), "open");  // unterminated: the rest
  EXPECT_EQ(pos, 5u);
  pos = 0;
  EXPECT_EQ(AnsiExtractQuotedStr("x'", pos, '\''), "");
  EXPECT_EQ(pos, 0u);
  pos = 0;
  EXPECT_EQ(AnsiExtractQuotedStr("'ab'cd", pos, '\''), "ab");
  EXPECT_EQ(pos, 4u);
}

}  // namespace
