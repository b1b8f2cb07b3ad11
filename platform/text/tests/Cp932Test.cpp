#include <gtest/gtest.h>

#include "platform/text/Cp932.h"

namespace {

TEST(Cp932Test, RoundTripsJapaneseAndKeepsBackslash) {
  const std::string utf8 = "99:機械稼働時間\\ア";
  auto cp = mbcs::Utf8ToCp932(utf8);
  ASSERT_TRUE(cp.has_value());
  EXPECT_EQ(cp->size(), 15u + 1u + 2u) << "'99:機械稼働時間' is 15 bytes in code page 932";
  EXPECT_EQ((*cp)[15], '\\');
  auto back = mbcs::Cp932ToUtf8(*cp);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, utf8);
}

TEST(Cp932Test, RefusesWhatItCannotConvert) {
  EXPECT_FALSE(mbcs::Utf8ToCp932("caf\xC3\xA9").has_value()) << "e with acute has no code page 932 form";
  EXPECT_FALSE(mbcs::Cp932ToUtf8("\x81").has_value()) << "a lone lead byte";
  EXPECT_FALSE(mbcs::Utf8ToCp932("\xFF").has_value()) << "not UTF-8";
}

TEST(Cp932Test, FoldsAsciiButNeverATrailByte) {
  // 0x83 0x61 is a katakana whose trail byte is 'a'.
  EXPECT_EQ(mbcs::FoldFileName("ab\x83" "a.dat"), "AB\x83" "a.DAT");
  EXPECT_EQ(mbcs::CharLength("\x83" "a", 0), 2u);
  EXPECT_EQ(mbcs::CharLength("\x83", 0), 1u) << "a lead byte at the end stands alone";
}

}  // namespace
