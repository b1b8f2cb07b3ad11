#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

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

// A program text is converted once and held: the same pointer for the same text from any
// place, its bytes those of the conversion; a text code page 932 cannot carry is refused.
TEST(Cp932Test, ProgramTextsAreConvertedOnceAndHeld) {
  const char* first = mbcs::Cp932Text("表示\\データ：");
  EXPECT_EQ(std::string(first), mbcs::Utf8ToCp932("表示\\データ：").value());
  EXPECT_EQ(std::string(first).substr(0, 2), "\x95\x5C") << "a trail byte 0x5C stays";
  const std::string again = std::string("表示\\") + "データ：";  // the same text from elsewhere
  EXPECT_EQ(mbcs::Cp932Text(again.c_str()), first);
  EXPECT_EQ(std::string(mbcs::Cp932Text("OK")), "OK");
  EXPECT_THROW(mbcs::Cp932Text("caf\xC3\xA9"), std::logic_error);
}

TEST(Cp932Test, RefusesWhatItCannotConvert) {
  EXPECT_FALSE(mbcs::Utf8ToCp932("caf\xC3\xA9").has_value()) << "e with acute has no code page 932 form";
  EXPECT_FALSE(mbcs::Cp932ToUtf8("\x81").has_value()) << "a lone lead byte";
  EXPECT_FALSE(mbcs::Utf8ToCp932("\xFF").has_value()) << "not UTF-8";
}

// The converter would put a look-alike in place of some characters: the yen sign and the
// overline would become the backslash and the tilde (a delimiter, another name), the wave dash
// the full-width tilde. Such a text has no code page 932 form of its own and is refused; the
// characters code page 932 does carry come back unchanged.
TEST(Cp932Test, RefusesLookAlikesAndKeepsWhatRoundTrips) {
  for (const char* lookAlike : {"a\xC2\xA5" "b", "a\xE2\x80\xBE" "b", "\xE3\x80\x9C", "\xE2\x88\x92", "\xE2\x80\x94",
                                "\xE2\x80\x96", "\xC2\xA2", "\xC2\xA3", "\xC2\xAC"}) {
    EXPECT_FALSE(mbcs::Utf8ToCp932(lookAlike).has_value()) << lookAlike;
  }
  for (const char* kept : {"a\\b~c", "\xEF\xBD\x9E", "\xEF\xBC\x8D", "\xE2\x80\x95", "\xE2\x88\xA5", "\xEF\xBF\xA0",
                           "\xEF\xBF\xA2", "\x01\x1A\x7F", ""}) {
    auto cp = mbcs::Utf8ToCp932(kept);
    ASSERT_TRUE(cp.has_value()) << kept;
    EXPECT_EQ(mbcs::Cp932ToUtf8(*cp), std::string(kept));
  }
}

TEST(Cp932Test, FoldsAsciiButNeverATrailByte) {
  // 0x83 0x61 is a katakana whose trail byte is 'a'.
  EXPECT_EQ(mbcs::FoldFileName("ab\x83" "a.dat"), "AB\x83" "a.DAT");
  EXPECT_EQ(mbcs::CharLength("\x83" "a", 0), 2u);
  EXPECT_EQ(mbcs::CharLength("\x83", 0), 1u) << "a lead byte at the end stands alone";
}

}  // namespace

namespace {

// "アイ\\ソA": ア = 83 41, イ = 83 43, ソ = 83 5C (its trail byte is a backslash).
const std::string kMixed = "\x83\x41\x83\x43\\\x83\x5C" "A";

TEST(Cp932Test, StepsOverWholeCharacters) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < kMixed.size(); i = mbcs::NextCharPos(kMixed, i)) starts.push_back(i);
  EXPECT_EQ(starts, (std::vector<size_t>{0, 2, 4, 5, 7}));
  EXPECT_EQ(mbcs::CharCount(kMixed), 5u);
  // Backwards from the end lands on the same starts.
  std::vector<size_t> back;
  for (size_t i = kMixed.size(); i > 0;) {
    i = mbcs::PrevCharPos(kMixed, i);
    back.insert(back.begin(), i);
  }
  EXPECT_EQ(back, starts);
  for (size_t i = 0; i <= kMixed.size(); ++i) {
    bool start = i == kMixed.size() || std::find(starts.begin(), starts.end(), i) != starts.end();
    EXPECT_EQ(mbcs::IsCharBoundary(kMixed, i), start) << i;
  }
}

TEST(Cp932Test, CharStartAtFollowsLeadByteRuns) {
  // A run of lead-range bytes pairs up from its start: 88 9F 88 9F is two kanji-like pairs,
  // 81 81 81 is one pair and a lone lead byte at the end.
  const std::string run = "\x88\x9F\x88\x9F";
  EXPECT_EQ(mbcs::CharStartAt(run, 3), 2u);
  EXPECT_EQ(mbcs::CharStartAt(run, 2), 2u);
  EXPECT_EQ(mbcs::CharStartAt(run, 1), 0u);
  const std::string odd = "a\x81\x81\x81";
  EXPECT_EQ(mbcs::CharStartAt(odd, 3), 3u);
  EXPECT_EQ(mbcs::CharStartAt(odd, 2), 1u);
  EXPECT_EQ(mbcs::CharLength(odd, 3), 1u);
  EXPECT_EQ(mbcs::CharCount(odd), 3u);
}

TEST(Cp932Test, FitLengthNeverSplitsACharacter) {
  struct Case {
    size_t limit;
    size_t fit;
  } cases[] = {{0, 0}, {1, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 5}, {6, 5}, {7, 7}, {8, 8}, {100, 8}};
  for (const Case& c : cases) EXPECT_EQ(mbcs::FitLength(kMixed, c.limit), c.fit) << c.limit;
}

TEST(Cp932Test, AsciiCaseMappingLeavesTrailBytesAlone) {
  // 83 61 and 83 41 are katakana whose trail bytes are 'a' and 'A'.
  std::string s = "ab\x83" "a" "Z\x83" "A";
  mbcs::UpperAscii(s);
  EXPECT_EQ(s, "AB\x83" "a" "Z\x83" "A");
  mbcs::LowerAscii(s);
  EXPECT_EQ(s, "ab\x83" "a" "z\x83" "A");
  std::string lone = "a\x83";  // a lead byte at the end stands alone and is not a letter
  mbcs::UpperAscii(lone);
  EXPECT_EQ(lone, "A\x83");
}

TEST(Cp932Test, Utf16FormsOfCharacters) {
  struct Case {
    const char* bytes;
    char16_t u;
  } cases[] = {
      {"\\", u'\\'},          // the backslash stays a backslash
      {"~", u'~'},
      {"\x1A", 0x1A},         // control codes map to themselves
      {"\x7F", 0x7F},
      {"\xB1", 0xFF71},       // half-width katakana
      {"\x83\x41", 0x30A2},   // katakana
      {"\x87\x40", 0x2460},   // NEC row 13: circled one
      {"\xED\x40", 0x7E8A},   // NEC-selected IBM extension
      {"\xFA\x40", 0x2170},   // IBM extension: small roman numeral one
      {"\xF0\x40", 0xE000},   // user-defined area
      {"\x80", mbcs::kNoChar},
      {"\xA0", mbcs::kNoChar},
      {"\x85\x40", mbcs::kNoChar},  // unassigned row
      {"\x81", mbcs::kNoChar},      // lone lead byte
  };
  for (const Case& c : cases) EXPECT_EQ(mbcs::CharToUtf16(c.bytes), c.u) << c.bytes;
  EXPECT_EQ(mbcs::Utf16ToChar(u'\\'), "\\");
  EXPECT_EQ(mbcs::Utf16ToChar(0x2235), "\x81\xE6") << "the JIS row form of a character with NEC and IBM forms";
  EXPECT_EQ(mbcs::Utf16ToChar(0x7E8A), "\xFA\x5C") << "the IBM form before the NEC-selected one";
  EXPECT_EQ(mbcs::Utf16ToChar(0x00E9), "") << "no code page 932 form";
  EXPECT_EQ(mbcs::Utf16ToChar(0x2212), "") << "a look-alike mapping is not a round trip";
}

TEST(Cp932Test, LenientUtf16KeepsInvalidBytesApart) {
  std::u16string out;
  mbcs::Cp932ToUtf16Lenient("a\x83\x41\x80\x85\x40" "b\x81", out);
  std::u16string expected = {u'a', 0x30A2, 0xF780, 0xF785, 0xF740, u'b', 0xF781};
  EXPECT_EQ(out, expected);
}

}  // namespace
