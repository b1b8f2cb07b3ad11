/*
 * Checks image lists from filling to drawing, by looking at single pixels. Most tests load the
 * same two-image strip, with its magenta or bottom-left colour made transparent, and then either
 * inspect the list's own image and mask pixels or draw onto a white bitmap and read that back. One
 * test draws on a window instead and looks at the recorded operation. The others cover change
 * notices, index errors and rearranging the list.
 */
#include "platform/gui/ImgList.h"

#include <gtest/gtest.h>

#include "platform/gui/GuiErrors.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/Resources.h"
#include "platform/gui/WindowPaint.h"
#include "platform/gui/tests/TestControls.h"

namespace {

constexpr TColorRef kRed = RGB(255, 0, 0);
constexpr TColorRef kBlue = RGB(0, 0, 255);
constexpr TColorRef kMagenta = RGB(255, 0, 255);
constexpr TColorRef kWhite = RGB(255, 255, 255);

// Two 2 x 2 images side by side: a red one with a magenta corner, a blue one.
const TBitmap& Strip() {
  // Built on the first call and then shared by the tests, so it has to stay unchanged; callers get
  // it as const.
  static TBitmap* b = [] {
    auto* bitmap = new TBitmap;  // shared by the tests; never freed
    PaintPixelArt(*bitmap, {"mRBB", "RRBB"}, {{'m', kMagenta}, {'R', kRed}, {'B', kBlue}});
    return bitmap;
  }();
  return *b;
}

class ImgListTest : public ::testing::Test {
 protected:
  THeadlessScreen screen;
  TImageList list{nullptr, 2, 2};
  // Holds six 2 x 2 places, three across and two down, so the drawing test can give each draw its
  // own place and no check sees the result of another draw.
  TBitmap target{6, 4};
  void SetUp() override {
    target.Canvas().Brush().SetColor(clWhite);
    target.Canvas().FillRect(Rect(0, 0, 6, 4));
  }
};

TEST_F(ImgListTest, ABitmapOfSeveralImagesIsSplitAndMaskedByColour) {
  EXPECT_EQ(list.AddMasked(Strip(), static_cast<TColor>(kMagenta)), 0);
  ASSERT_EQ(list.Count(), 2);
  // A true mask pixel is one that gets drawn, so the magenta corner reads false and its red
  // neighbour true.
  EXPECT_FALSE(list.MaskPixel(0, 0, 0));
  EXPECT_TRUE(list.MaskPixel(0, 1, 0));
  EXPECT_EQ(list.ImagePixel(1, 0, 0), kBlue);
  // clDefault takes the bottom-left pixel's colour as the transparent one.
  TImageList byCorner(nullptr, 2, 2);
  byCorner.AddMasked(Strip(), clDefault);
  EXPECT_FALSE(byCorner.MaskPixel(0, 0, 1)) << "red is the bottom-left colour";
  // A mask bitmap: black pixels are drawn.
  TBitmap mask;
  PaintPixelArt(mask, {"X.", ".X"}, {{'X', 0}, {'.', kWhite}});
  TImageList byMask(nullptr, 2, 2);
  byMask.Add(Strip(), &mask);
  ASSERT_EQ(byMask.Count(), 2);
  EXPECT_TRUE(byMask.MaskPixel(0, 0, 0));
  EXPECT_FALSE(byMask.MaskPixel(0, 1, 0));
  // The mask is 2 pixels wide and the strip 4, so the mask covers image 0 alone and image 1 is
  // left wholly transparent.
  EXPECT_FALSE(byMask.MaskPixel(1, 0, 0)) << "beyond the mask bitmap nothing is drawn";
}

TEST_F(ImgListTest, DrawingHonoursMaskBackgroundBlendAndDisabledState) {
  list.AddMasked(Strip(), static_cast<TColor>(kMagenta));
  TCanvas& c = target.Canvas();
  list.Draw(c, 0, 0, 0);
  EXPECT_EQ(target.PixelRGB(0, 0), kWhite) << "transparent where masked";
  EXPECT_EQ(target.PixelRGB(1, 0), kRed);
  // A background colour fills the masked pixels.
  list.SetBkColor(clYellow);
  list.Draw(c, 2, 0, 0);
  EXPECT_EQ(target.PixelRGB(2, 0), ColorToRGB(clYellow));
  // Without this the later draws would also fill their masked pixels with yellow.
  list.SetBkColor(clNone);
  // Selected: blended half with the highlight colour.
  list.Draw(c, 4, 0, 1, dsSelected, itImage);
  const TColorRef blended = target.PixelRGB(4, 0);
  EXPECT_NE(blended, kBlue);
  // Each channel is the whole-number mean of the image and the highlight. The image's blue is 255,
  // so a highlight blue of 101, for example, would give (255 + 101) / 2 = 178.
  EXPECT_EQ(GetBValue(blended), (255 + GetBValue(ColorToRGB(clHighlight))) / 2);
  // The mask itself.
  list.Draw(c, 0, 2, 0, dsNormal, itMask);
  // In a drawn mask white stands for transparent and black for drawn, the same sense as in a mask
  // bitmap passed to Add.
  EXPECT_EQ(target.PixelRGB(0, 2), kWhite);
  EXPECT_EQ(target.PixelRGB(1, 2), 0u);
  // Disabled: the shape in shadow.
  list.Draw(c, 2, 2, 1, false);
  EXPECT_EQ(target.PixelRGB(2, 2), ColorToRGB(clBtnShadow));
  // An index outside the list draws nothing and does not fail.
  list.Draw(c, 4, 2, 9);
  EXPECT_EQ(target.PixelRGB(4, 2), kWhite);
}

TEST_F(ImgListTest, ImageListDrawsAreRecordedWithTheImageIndex) {
  list.AddMasked(Strip(), static_cast<TColor>(kMagenta));
  TTestHost host(nullptr);
  host.SetBounds(0, 0, 50, 50);
  host.Show();
  screen.Process();
  // Drops what showing the window recorded, so that the single operation counted below can only
  // come from DrawEx.
  screen.ClearRecordings();
  HDC dc = GetDC(host.Handle());
  TCanvas canvas;
  canvas.SetHandle(dc);
  // Zero width and height stand for the image's own size, so a 2 x 2 image at (7, 8) is recorded
  // as the rectangle from (7, 8) to (9, 10).
  list.DrawEx(canvas, 1, 7, 8, 0, 0, clNone, clDefault, ILD_SELECTED);
  // The canvas lets go of the device context before it is released, so it never holds a handle
  // that is no longer valid.
  canvas.SetHandle(nullptr);
  ReleaseDC(host.Handle(), dc);
  const auto ops = screen.Recording(host.Handle()).OpsOfKind(dkDrawImage);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].ImageIndex, 1);
  EXPECT_EQ(ops[0].Rect, Rect(7, 8, 9, 10));
}

TEST_F(ImgListTest, ChangesReachEveryLinkAndTheEventOnceForAnUpdate) {
  int linkChanges = 0, events = 0;
  TChangeLink link;
  link.OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, &list);
    ++linkChanges;
  };
  list.RegisterChanges(&link);
  EXPECT_EQ(link.Sender(), &list);
  list.OnChange = [&](TObject*) { ++events; };
  list.AddMasked(Strip(), clDefault);
  EXPECT_EQ(linkChanges, 1);
  // Changes made inside the update are held back: Delete and Clear add no notice of their own, and
  // EndUpdate sends one for both, taking the count from 1 to 2.
  list.BeginUpdate();
  list.Delete(0);
  list.Clear();
  EXPECT_EQ(linkChanges, 1);
  list.EndUpdate();
  EXPECT_EQ(linkChanges, 2);
  EXPECT_EQ(events, 2);
  {
    TChangeLink temporary;
    list.RegisterChanges(&temporary);
  }  // unregisters itself
  list.AddMasked(Strip(), clDefault);
  EXPECT_EQ(linkChanges, 3);
}

TEST_F(ImgListTest, BadIndexesRaiseTheImageListError) {
  list.AddMasked(Strip(), clDefault);
  // The list holds two images, so only indexes 0 and 1 are valid. The calls try far above, below
  // zero, a bad move target, and 2, the first index past the end.
  for (auto op : std::vector<std::function<void()>>{
           [&] { list.Delete(5); }, [&] { list.Replace(-1, Strip(), nullptr); }, [&] { list.Move(0, 7); },
           [&] {
             TBitmap b;
             list.GetBitmap(2, b);
           }}) {
    try {
      op();
      ADD_FAILURE();
    } catch (const EInvalidOperation& e) {
      EXPECT_STREQ(e.what(), "Invalid ImageList Index");
    }
  }
  EXPECT_EQ(list.Count(), 2);
}

TEST_F(ImgListTest, ReplaceMoveAndGetBitmap) {
  list.AddMasked(Strip(), static_cast<TColor>(kMagenta));
  list.Move(1, 0);
  EXPECT_EQ(list.ImagePixel(0, 0, 0), kBlue);
  TBitmap plain;
  PaintPixelArt(plain, {"RR", "RR"}, {{'R', kRed}});
  list.ReplaceMasked(0, plain, static_cast<TColor>(kMagenta));
  EXPECT_EQ(list.ImagePixel(0, 0, 0), kRed);
  TBitmap out;
  // Move has put the red image at index 1 together with its mask, so its masked corner comes out
  // white while (1, 1) stays red.
  list.GetBitmap(1, out);
  EXPECT_EQ(out.Width(), 2);
  EXPECT_EQ(out.PixelRGB(0, 0), kWhite) << "masked pixels on the (absent) background";
  EXPECT_EQ(out.PixelRGB(1, 1), kRed);
  // Changing the size empties the list.
  list.SetWidth(4);
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
