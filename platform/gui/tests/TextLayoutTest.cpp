/*
 * Checks how text is broken into lines, placed and shortened, without a real font or screen. The
 * tests pass in a measuring function that charges by the byte, and for layouts a fixed metric too,
 * so the expected positions can be worked out by hand. LayoutText returns lines made of segments,
 * and the tests compare either the joined text or the coordinates.
 */
#include "platform/gui/TextLayout.h"

#include <gtest/gtest.h>

#include "platform/text/Cp932.h"

namespace {

// Six pixels a byte: single-byte characters 6 wide, double-byte ones 12.
const TMeasureText kMeasure = [](std::string_view s) { return static_cast<int32_t>(s.size() * 6); };
// Height sets the line spacing: each further line starts 12 pixels lower.
TTextMetric Metric() {
  TTextMetric tm;
  tm.Height = 12;
  tm.Ascent = 10;
  tm.Descent = 2;
  tm.AveCharWidth = 6;
  return tm;
}

// A line can hold several segments, as around a tab, so they are joined to compare text; the gaps
// between them are lost.
std::vector<std::string> Lines(const TTextLayout& l) {
  std::vector<std::string> out;
  for (const TTextLine& line : l.Lines) {
    std::string s;
    for (const TTextSegment& seg : line.Segments) s += seg.Text;
    out.push_back(s);
  }
  return out;
}

std::string Sjis(const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); }

TEST(TextLayoutTest, WordBreaksAtBlanksAndBetweenDoubleByteCharactersNeverInsideOne) {
  // "one two" needs 7 * 6 = 42 pixels and only 40 are there, so each word gets a line, and the
  // blank at the break is dropped.
  const TTextLayout l = LayoutText("one two three", Rect(0, 0, 40, 100), DT_WORDBREAK, Metric(), kMeasure);
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"one", "two", "three"}));
  const std::string jp = Sjis("日本語の文章");  // six double-byte characters, 72 pixels
  const TTextLayout j = LayoutText(jp, Rect(0, 0, 30, 100), DT_WORDBREAK, Metric(), kMeasure);
  ASSERT_EQ(j.Lines.size(), 3u);
  for (const std::string& line : Lines(j)) {
    EXPECT_EQ(line.size(), 4u) << "two whole characters a line";
    EXPECT_TRUE(mbcs::IsLeadByte(static_cast<unsigned char>(line[0])));
  }
  // A word wider than the rectangle stands alone on its line.
  EXPECT_EQ(Lines(LayoutText("a extraordinary b", Rect(0, 0, 30, 100), DT_WORDBREAK, Metric(), kMeasure)),
            (std::vector<std::string>{"a", "extraordinary", "b"}));
}

TEST(TextLayoutTest, LineBreaksAndAlignment) {
  const TTextLayout l = LayoutText("ab\r\ncdef\nx", Rect(10, 5, 70, 100), DT_CENTER, Metric(), kMeasure);
  ASSERT_EQ(l.Lines.size(), 3u);
  // "cdef" is 24 wide in a rectangle of 60, so half of the remaining 36 goes before it: Left is
  // 28.
  EXPECT_EQ(l.Lines[1].Left, 10 + (60 - 24) / 2);
  EXPECT_EQ(l.Lines[2].Y, 5 + 24);
  EXPECT_EQ(l.Result, 36);
  // CalcRect starts at the given left edge and takes the widest line's width, even though the
  // lines themselves are centred.
  EXPECT_EQ(l.CalcRect, Rect(10, 5, 10 + 24, 5 + 36));
  // A single line takes line breaks as characters and may be placed at the bottom.
  const TTextLayout s = LayoutText("a\nb", Rect(0, 0, 60, 40), DT_SINGLELINE | DT_BOTTOM | DT_RIGHT, Metric(), kMeasure);
  ASSERT_EQ(s.Lines.size(), 1u);
  EXPECT_EQ(s.Lines[0].Y, 28);
  EXPECT_EQ(s.Lines[0].Left, 60 - 18);
  // Result runs from the rectangle's top to the bottom of the text, 28 + 12, not just the line's
  // height.
  EXPECT_EQ(s.Result, 40);
}

TEST(TextLayoutTest, TabsExpandToStopsAndMarginsNarrowTheLine) {
  TDrawTextParams p;
  p.TabLength = 4;  // stops every 24 pixels
  p.LeftMargin = 3;
  const TTextLayout l = LayoutText("a\tb", Rect(0, 0, 100, 20), DT_EXPANDTABS | DT_SINGLELINE, Metric(), kMeasure, p);
  ASSERT_EQ(l.Lines[0].Segments.size(), 2u);
  EXPECT_EQ(l.Lines[0].Segments[0].X, 3);
  EXPECT_EQ(l.Lines[0].Segments[1].X, 3 + 24);
  // Stops and Width both count from the margin: 24 to the stop plus 6 for "b".
  EXPECT_EQ(l.Lines[0].Width, 30);
}

TEST(TextLayoutTest, EllipsisCutsWholeCharacters) {
  // The dots take 18 of the 30 pixels, which leaves 12 for two characters.
  EXPECT_EQ(EllipsisText("abcdefgh", 30, kMeasure), "ab...");
  EXPECT_EQ(EllipsisText("abc", 30, kMeasure), "abc");
  const std::string jp = Sjis("日本語");
  EXPECT_EQ(EllipsisText(jp, 35, kMeasure), jp.substr(0, 2) + "...") << "the second character would not fit with the dots";
  EXPECT_EQ(EllipsisText(jp, 36, kMeasure), jp) << "it fits as it is";
  // The dots are 18 wide, so the result can be wider than the limit passed in.
  EXPECT_EQ(EllipsisText("abcdef", 5, kMeasure), "...") << "nothing fits: the dots alone";
}

TEST(TextLayoutTest, PrefixesUnderlineTheNextCharacterAndDoubleAmpersandsStay) {
  const TTextLayout l = LayoutText("&File && more", Rect(0, 0, 200, 20), DT_SINGLELINE, Metric(), kMeasure);
  EXPECT_EQ(Lines(l)[0], "File & more");
  EXPECT_EQ(l.Lines[0].UnderlineX, 0);
  EXPECT_EQ(l.Lines[0].UnderlineWidth, 6);
  const TTextLayout none = LayoutText("&File", Rect(0, 0, 200, 20), DT_SINGLELINE | DT_NOPREFIX, Metric(), kMeasure);
  EXPECT_EQ(Lines(none)[0], "&File");
  EXPECT_EQ(none.Lines[0].UnderlineWidth, 0);
}

}  // namespace
