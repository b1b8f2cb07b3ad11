/*
 * Draws with the raster device on a 20 by 20 bitmap and reads pixels back to pin down which ones a
 * pen, brush, clip or scroll touches. The bitmap starts out white and the device draws straight
 * into it, so a pixel of another colour shows that something was drawn. The last test leaves the
 * device aside and covers the bitmap's own size limits, copying, transparent colour and mask.
 */
#include "platform/gui/RasterDevice.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/gui/GuiErrors.h"
#include "platform/gui/HeadlessScreen.h"

namespace {

constexpr TColorRef kWhite = 0xFFFFFF;

class RasterDeviceTest : public ::testing::Test {
 protected:
  THeadlessScreen screen;
  // Must stay declared before the device, which is built on it.
  TBitmap bitmap{20, 20};
  TRasterDevice device{bitmap};
  int Count(TColorRef c) {
    int n = 0;
    for (int y = 0; y < bitmap.Height(); ++y) {
      for (int x = 0; x < bitmap.Width(); ++x) n += bitmap.PixelRGB(x, y) == c ? 1 : 0;
    }
    return n;
  }
};

TEST_F(RasterDeviceTest, PenStylesAndWidths) {
  device.Line({0, 0}, {10, 0}, {0, 1, psDot, pmCopy});
  EXPECT_EQ(bitmap.PixelRGB(0, 0), 0u);
  EXPECT_EQ(bitmap.PixelRGB(2, 0), kWhite) << "dots leave gaps";
  // A pen 3 wide is centred on row 5 and covers rows 4 to 6, so row 7 stays white.
  device.Line({0, 5}, {10, 5}, {0, 3, psSolid, pmCopy});
  EXPECT_EQ(bitmap.PixelRGB(5, 4), 0u);
  EXPECT_EQ(bitmap.PixelRGB(5, 6), 0u);
  EXPECT_EQ(bitmap.PixelRGB(5, 7), kWhite);
  device.Line({0, 10}, {10, 10}, {0, 1, psClear, pmCopy});
  EXPECT_EQ(bitmap.PixelRGB(5, 10), kWhite);
  // This style sets every other pixel: column 0 is drawn, column 1 is not.
  device.Line({0, 12}, {10, 12}, {0, 1, psAlternate, pmCopy});
  EXPECT_EQ(bitmap.PixelRGB(0, 12), 0u);
  EXPECT_EQ(bitmap.PixelRGB(1, 12), kWhite);
}

TEST_F(RasterDeviceTest, EllipsesAndPolygonsFillInsideAndOutlineWithThePen) {
  const TPenDesc pen{RGB(255, 0, 0), 1, psSolid, pmCopy};
  const TBrushDesc brush{RGB(0, 0, 255), bsSolid};
  device.Ellipse(Rect(0, 0, 10, 10), &pen, &brush);
  EXPECT_EQ(bitmap.PixelRGB(5, 5), RGB(0, 0, 255));
  EXPECT_EQ(bitmap.PixelRGB(0, 5), RGB(255, 0, 0));
  EXPECT_EQ(bitmap.PixelRGB(0, 0), kWhite) << "corners outside";
  // The right angle is at (19, 10), so (18, 11) lies inside while (11, 18) is across the slanted
  // side. Without a pen only the brush paints.
  device.Polygon({{10, 10}, {19, 10}, {19, 19}}, nullptr, &brush);
  EXPECT_EQ(bitmap.PixelRGB(18, 11), RGB(0, 0, 255));
  EXPECT_EQ(bitmap.PixelRGB(11, 18), kWhite);
}

TEST_F(RasterDeviceTest, TheClipRestrictsEveryPrimitive) {
  TRegion clip(Rect(0, 0, 5, 5));
  device.SetClip(&clip);
  device.FillRect(Rect(0, 0, 20, 20), 0, pmCopy);
  // Row 10 and the pixel after it lie outside the clip, so only the fill's 5 by 5 corner remains,
  // 25 pixels. Without the clip the same pixel makes 26.
  device.Line({0, 10}, {20, 10}, {0, 1, psSolid, pmCopy});
  device.SetPixel({10, 10}, 0);
  EXPECT_EQ(Count(0), 25);
  device.SetClip(nullptr);
  device.SetPixel({10, 10}, 0);
  EXPECT_EQ(Count(0), 26);
}

TEST_F(RasterDeviceTest, HugeCoordinatesCostOnlyWhatTheBitmapShows) {
  // The halved limits are exactly INT32_MAX apart, the longest line whose length still fits in 32
  // bits.
  device.Line({INT32_MIN / 2, 3}, {INT32_MAX / 2, 3}, {0, 1, psSolid, pmCopy});
  EXPECT_EQ(bitmap.PixelRGB(0, 3), 0u);
  EXPECT_EQ(bitmap.PixelRGB(19, 3), 0u);
  device.Line({-1000000, -1000000}, {1000000, 1000000}, {0, 1, psSolid, pmCopy});
  EXPECT_EQ(bitmap.PixelRGB(7, 7), 0u) << "the diagonal crosses the bitmap";
  // The width of this rectangle does not fit in 32 bits; the fill must still cover all 20 * 20 =
  // 400 pixels.
  device.FillRect(Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), RGB(1, 1, 1), pmCopy);
  EXPECT_EQ(Count(RGB(1, 1, 1)), 400);
  // Nothing is checked after these two calls: they only have to return promptly, without failing
  // on the extreme coordinates.
  device.Ellipse(Rect(-100000, -100000, 100000, 100000), nullptr, nullptr);
  device.Text({INT32_MAX - 5, 0}, "abc", TFontDesc{}, 0, false, 0, TRect{});
}

TEST_F(RasterDeviceTest, ScrollingMovesPixelsInsideTheArea) {
  bitmap.SetPixelRGB(2, 2, 0);
  // Moves the black pixel from (2, 2) by 3 across and 1 down, to (5, 3).
  device.Scroll(Rect(0, 0, 10, 10), 3, 1);
  EXPECT_EQ(bitmap.PixelRGB(5, 3), 0u);
  device.Scroll(Rect(0, 0, 10, 10), 20, 0);  // everything moves out
  EXPECT_EQ(bitmap.PixelRGB(5, 3), 0u) << "uncovered pixels keep their old colour";
}

TEST(BitmapsTest, SizesAreLimitedAndCopiesAreWhole) {
  THeadlessScreen screen;
  TBitmap b;
  EXPECT_TRUE(b.Empty());
  EXPECT_THROW(b.SetSize(-1, 5), EInvalidGraphic);
  // 2^20 by 2^20 would be 2^40 pixels, so the size is refused although each side alone is
  // positive.
  EXPECT_THROW(b.SetSize(1 << 20, 1 << 20), EInvalidGraphic);
  b.SetSize(3, 2);
  b.SetPixelRGB(2, 1, RGB(9, 8, 7));
  b.SetPixelRGB(5, 5, 0);  // outside: ignored
  b.SetSize(4, 4);
  EXPECT_EQ(b.PixelRGB(2, 1), RGB(9, 8, 7)) << "kept where both sizes overlap";
  EXPECT_EQ(b.PixelRGB(3, 3), 0xFFFFFFu);
  TBitmap copy;
  copy.Assign(&b);
  EXPECT_EQ(copy.PixelRGB(2, 1), RGB(9, 8, 7));
  copy.Assign(nullptr);
  EXPECT_TRUE(copy.Empty());
  // After growing to 4 by 4 the bottom-left pixel is (0, 3), in the added rows, which are white.
  EXPECT_EQ(b.TransparentColor(), static_cast<TColor>(0xFFFFFF)) << "the bottom-left pixel";
  b.SetTransparentColor(clRed);
  EXPECT_EQ(b.TransparentMode(), tmFixed);
  // The mask is indexed row by row, so 1 * 4 + 2 is the pixel (2, 1), the one that has the masked
  // colour; it gets 0.
  EXPECT_EQ(b.MaskOf(RGB(9, 8, 7))[1 * 4 + 2], 0);
}

}  // namespace
