/*
 * Runs the grid's helpers for shortening, writing and hint-testing text on the canvas that Draw
 * supplies. Shortened strings are compared directly, while written text is judged from the draw
 * operations Draw returns. Widths that the expectations need are measured on that same canvas, so
 * they follow whatever font it uses.
 */
#include "controls/DBGridExText.h"

#include <gtest/gtest.h>

#include "controls/tests/ControlsTestSupport.h"
#include "platform/gui/TextLayout.h"

namespace {

class DBGridExTextTest : public ControlsExTest {};

TEST_F(DBGridExTextTest, ShortenerCutsBetweenCharacters) {
  std::vector<TDrawOp> ops = Draw([](TCanvas& c) {
    const int32_t w = c.TextWidth("0");
    struct Case {
      std::string text;
      int32_t room;
      std::string shown;
    };
    // A room exactly as wide as the shortened text is enough, as with "abcdef...". The dots count
    // against the room but are never dropped themselves: one pixel still gives "...".
    const Case cases[] = {
        {"abcdefgh", 100 * w, "abcdefgh"},                       // fits
        {"abcdefghijkl", c.TextWidth("abcdef..."), "abcdef..."},
        {"abcdefghijkl", c.TextWidth("abcde..."), "abcde..."},
        {"abcdefgh", 1, "..."},
        {Sjis("山田太郎花子"), c.TextWidth(Sjis("山田太郎")), Sjis("山田...")},  // never half a character
        {Sjis("ab山田"), c.TextWidth("ab..."), "ab..."},
    };
    for (const Case& k : cases) EXPECT_EQ(MinimizeTextEx(k.text, c, k.room), k.shown) << k.room;
  });
  (void)ops;
}

TEST_F(DBGridExTextTest, WritesAlignedWrappedAndCentredText) {
  int32_t abcWidth = 0;
  std::vector<TDrawOp> ops = Draw([&](TCanvas& c) {
    abcWidth = c.TextWidth("abc");
    c.Brush().SetColor(clWindow);
    WriteTextEx(c, TRect{0, 0, 0, 0}, false, 0, 0, false, false, tlTopEx, taCenter, "x", 2, 2);
    WriteTextEx(c, TRect{10, 0, 110, 20}, false, 0, 0, false, false, tlTopEx, taRightJustify, "abc", 2, 2);
    WriteTextEx(c, TRect{0, 0, 100, 20}, false, 0, 0, true, false, tlTopEx, taLeftJustify,
                "a long text that cannot fit", 2, 2);
    WriteTextEx(c, TRect{0, 20, 30, 80}, false, 0, 0, false, true, tlCenterEx, taLeftJustify, "aa bb", 0, 0);
  });
  std::vector<TDrawOp> texts = OfKind(ops, dkTextRect);
  // The checks below index up to texts[2], so a shorter list must end the test here. The wrapped
  // text is recorded as dkDrawText and is looked up separately.
  ASSERT_GE(texts.size(), 3u);
  ASSERT_EQ(texts[0].Points.size(), 1u);
  EXPECT_EQ(texts[0].Points[0].X, 0);  // centred in an empty rectangle: x 0
  ASSERT_EQ(texts[1].Points.size(), 1u);
  // If "abc" measures 18 pixels, x is 110 - 18 - 3 = 89.
  EXPECT_EQ(texts[1].Points[0].X, 110 - abcWidth - 3);  // right-justified, 3 pixels in
  EXPECT_EQ(texts[2].Text.substr(texts[2].Text.size() - 3), "...");
  std::vector<TDrawOp> wrapped = OfKind(ops, dkDrawText);
  ASSERT_EQ(wrapped.size(), 1u);
  EXPECT_TRUE(wrapped[0].Flags & DT_WORDBREAK);
  // Two lines centred in a 60-pixel-high box: the text box starts below its top.
  EXPECT_GT(wrapped[0].Rect.Top, 20);

  int32_t height = 0;
  int32_t width = 0;
  bool needs = false;
  Draw([&](TCanvas& c) {
    needs = TextNeedsHintEx(c, 0, 0, height, width, false, TRect{0, 0, 200, 30}, "ab");
  });
  EXPECT_FALSE(needs);
  // The width is filled in even when no hint is needed.
  EXPECT_GT(width, 0);
  Draw([&](TCanvas& c) {
    needs = TextNeedsHintEx(c, 0, 0, height, width, false, TRect{0, 0, 8, 30}, "a long text");
  });
  EXPECT_TRUE(needs);
}

}  // namespace
