/*
 * Checks how edit text is cut into lines and words. The strings are CP932 bytes, so positions
 * count bytes and a double-byte character takes two of them. Measure supplies the widths that
 * BreakEditLines wraps by, and Texts turns the resulting line records back into strings to
 * compare.
 */
#include "platform/gui/EditText.h"

#include <gtest/gtest.h>

#include "platform/text/Cp932.h"

namespace {

std::string Sjis(const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); }

// The headless screen's widths: 6 pixels a single-byte character, 12 a double-byte one.
int32_t Measure(std::string_view s) {
  int32_t w = 0;
  // Stepping with NextCharPos keeps a trail byte from being measured as a character of its own.
  for (size_t i = 0; i < s.size(); i = mbcs::NextCharPos(s, i)) w += mbcs::CharLength(s, i) == 2 ? 12 : 6;
  return w;
}

std::vector<std::string> Texts(const std::string& text, int32_t width) {
  std::vector<std::string> out;
  // End stops before the line break and Next lies after it: in "ab\r\ncd" the first line ends at 2
  // and the next starts at 4.
  for (const TEditLine& l : BreakEditLines(text, true, width, Measure)) out.push_back(text.substr(l.Start, l.End - l.Start));
  return out;
}

TEST(EditTextTest, LinesBreakAtLineBreaksAndWrapWithoutSplittingCharacters) {
  struct Case {
    std::string Text;
    int32_t Width;
    std::vector<std::string> Lines;
  };
  // Width 0 turns wrapping off. At width 40, "ab" and two double-byte characters take 36 pixels; a
  // third would make 48, so it wraps.
  const Case cases[] = {
      {"", 0, {""}},
      {"a\r\nb\r\n", 0, {"a", "b", ""}},
      {"aaa bbb", 30, {"aaa ", "bbb"}},
      {"aaaaaaaa", 30, {"aaaaa", "aaa"}},                               // a word longer than the line
      {"ab" + Sjis("あいう"), 40, {"ab" + Sjis("あい"), Sjis("う")}},   // before a double-byte character
      {Sjis("あい") + "\r\n" + Sjis("う"), 12, {Sjis("あ"), Sjis("い"), Sjis("う")}},
      {"a   b", 12, {"a   ", "b"}},                                      // blanks stay on the line
      {Sjis("あ"), 5, {Sjis("あ")}},                                    // at least one character
  };
  for (const Case& c : cases) EXPECT_EQ(Texts(c.Text, c.Width), c.Lines) << c.Text << " / " << c.Width;
  const std::vector<TEditLine> lines = BreakEditLines("ab\r\ncd", true, 0, Measure);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].HardBreak);
  EXPECT_EQ(lines[0].Next, 4u);
  EXPECT_EQ(LineOfPosition(lines, 4), 1u);
  EXPECT_EQ(LineOfPosition(lines, 2), 0u);
  EXPECT_EQ(BreakEditLines("a\r\nb", false, 0, Measure).size(), 1u);
}

TEST(EditTextTest, WordsAndLineBreaks) {
  // Byte positions: "one" 0 to 2, blanks 3 and 4, the double-byte word 5 to 8, a blank at 9, "x"
  // at 10.
  const std::string t = "one  " + Sjis("二三") + " x";
  EXPECT_EQ(NextWordStart(t, 0), 5u);
  EXPECT_EQ(NextWordStart(t, 5), 10u);
  EXPECT_EQ(PreviousWordStart(t, 10), 5u);
  EXPECT_EQ(PreviousWordStart(t, 4), 0u);
  EXPECT_EQ(WordAt(t, 7), (std::pair<size_t, size_t>{5, 9}));
  EXPECT_EQ(WordAt(t, 3), (std::pair<size_t, size_t>{3, 5}));
  EXPECT_EQ(NormalizeLineBreaks("a\nb\rc\r\nd"), "a\r\nb\r\nc\r\nd");
  EXPECT_EQ(FirstLine("ab\ncd"), "ab");
  // A trail byte that looks like a letter is never case-mapped.
  EXPECT_EQ(LowerText("A" + Sjis("ア")), "a" + Sjis("ア"));
}

}  // namespace
