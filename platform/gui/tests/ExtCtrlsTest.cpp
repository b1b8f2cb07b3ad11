/*
 * Checks panels, bevels, shapes, images, radio groups and paint boxes by their bounds, their
 * recorded drawing and the pixels they leave. Bevels, shapes, images and paint boxes are read from
 * the host's surface, at their own position plus the offset inside them, while a panel has a
 * window handle of its own. HostPixels forces the repaint, so a test changes properties first and
 * then calls it. The last test stands outside the fixture because it needs no screen to be
 * installed.
 */
#include "platform/gui/ExtCtrls.h"

#include <gtest/gtest.h>

#include "platform/gui/tests/StdControlsSupport.h"

namespace {

class ExtCtrlsTest : public StdControlsTest {
 protected:
  // Repaints the host and answers its pixels.
  TBitmap& HostPixels() {
    // Invalidating the whole client area and then updating paints at once, so a property set just
    // before shows in the pixels without running the message queue.
    InvalidateRect(host->Handle(), nullptr, true);
    UpdateWindow(host->Handle());
    return screen.Pixels(host->Handle());
  }
};

TEST_F(ExtCtrlsTest, APanelAlignsItsControlsInsideItsBevelsAndBorder) {
  auto* panel = Make<TPanel>(10, 10, 200, 100);
  panel->SetBevelInner(bvLowered);
  panel->SetBorderWidth(2);
  panel->SetCaption(Sjis("作業別入力"));
  auto* child = new TKeyControl(host.get());
  child->SetParent(panel);
  child->SetAlign(alClient);
  screen.Process();
  // The child loses 4 pixels on each side of the 200 by 100 panel, which leaves 4 to 196 across
  // and 4 to 96 down.
  EXPECT_EQ(child->BoundsRect(), Rect(4, 4, 196, 96)) << "outer bevel 1, border 2, inner bevel 1";
  const std::vector<TDrawOp> texts = PaintOps(panel, dkDrawText);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Text, Sjis("作業別入力"));
  EXPECT_TRUE(texts[0].Flags & DT_CENTER);
  TBitmap& pixels = screen.Pixels(panel->Handle());
  const TPoint origin = panel->ClientToScreen({0, 0});
  const TRect window = GetWindowRect(GetTopLevelWindow(panel->Handle()));
  // The pixels are counted from the corner of the top-level window, frame included, so the panel's
  // screen origin is made relative to that corner.
  const int32_t x0 = origin.X - window.Left, y0 = origin.Y - window.Top;
  EXPECT_EQ(pixels.PixelRGB(x0, y0), ColorToRGB(clBtnHighlight)) << "the raised outer bevel";
  EXPECT_EQ(pixels.PixelRGB(x0 + 199, y0 + 99), ColorToRGB(clBtnShadow));
  // Column 0 is the outer bevel, 1 and 2 are the border, and 3 is the first pixel of the inner
  // bevel.
  EXPECT_EQ(pixels.PixelRGB(x0 + 3, y0 + 3), ColorToRGB(clBtnShadow)) << "the lowered inner bevel inside the border";
}

TEST_F(ExtCtrlsTest, BevelsDrawTheirLinesInTheStyleColours) {
  auto* bevel = Make<TBevel>(10, 10, 380, 2);
  bevel->SetShape(bsTopLine);
  TBitmap& pixels = HostPixels();
  // The bevel starts at y 10 and is 2 high: row 10 holds the dark line and row 11 the light one.
  // Raising it swaps the two colours.
  EXPECT_EQ(pixels.PixelRGB(10 + 100, 10), ColorToRGB(clBtnShadow));
  EXPECT_EQ(pixels.PixelRGB(10 + 100, 11), ColorToRGB(clBtnHighlight));
  bevel->SetStyle(bsRaised);
  TBitmap& raised = HostPixels();
  EXPECT_EQ(raised.PixelRGB(10 + 100, 10), ColorToRGB(clBtnHighlight));
  auto* box = Make<TBevel>(50, 50, 20, 20);
  TBitmap& boxed = HostPixels();
  EXPECT_EQ(boxed.PixelRGB(50, 60), ColorToRGB(clBtnShadow)) << "a lowered box: dark top and left";
  EXPECT_EQ(boxed.PixelRGB(50 + 19, 60), ColorToRGB(clBtnHighlight));
  (void)box;
}

TEST_F(ExtCtrlsTest, ShapesDrawWithTheirPenAndBrush) {
  auto* shape = Make<TShape>(10, 10, 40, 20);
  shape->SetShape(stCircle);
  shape->Brush().SetColor(clRed);
  // Cleared after the setters, so that the recording holds a single repaint and the count of one
  // ellipse is exact.
  screen.ClearRecordings();
  HostPixels();
  const std::vector<TDrawOp> ellipses = screen.Recording(host->Handle()).OpsOfKind(dkEllipse);
  ASSERT_EQ(ellipses.size(), 1u);
  // The rectangle is relative to the shape, not the host: the diameter is the shorter side, 20,
  // and (40 - 20) / 2 = 10 pixels stay free at the left and right.
  EXPECT_EQ(ellipses[0].Rect, Rect(10, 0, 30, 20)) << "a circle is centred in the longer side";
  EXPECT_EQ(ellipses[0].Brush.Color, ColorToRGB(clRed));
  shape->SetShape(stRectangle);
  shape->Pen().SetWidth(3);
  screen.ClearRecordings();
  HostPixels();
  const std::vector<TDrawOp> rects = screen.Recording(host->Handle()).OpsOfKind(dkRectangle);
  ASSERT_EQ(rects.size(), 1u);
  // A pen 3 pixels wide reaches 1 pixel to either side of its line, so the rectangle is drawn 1
  // pixel inside the 40 by 20 bounds.
  EXPECT_EQ(rects[0].Rect, Rect(1, 1, 39, 19));
}

TEST_F(ExtCtrlsTest, AnImageShowsItsPictureAtSizeCentredOrStretched) {
  auto* image = Make<TImage>(10, 10, 100, 100);
  TBitmap picture(20, 10);
  picture.Canvas().Brush().SetColor(clBlue);
  picture.Canvas().FillRect(Rect(0, 0, 20, 10));
  image->Picture().SetGraphic(&picture);
  EXPECT_EQ(image->DestRect(), Rect(0, 0, 20, 10));
  image->SetCenter(true);
  // Half of what is left over goes before the picture: (100 - 20) / 2 = 40 and (100 - 10) / 2 =
  // 45.
  EXPECT_EQ(image->DestRect(), Rect(40, 45, 60, 55));
  EXPECT_EQ(HostPixels().PixelRGB(10 + 50, 10 + 50), ColorToRGB(clBlue));
  image->SetCenter(false);
  image->SetStretch(true);
  image->SetProportional(true);
  // The smaller of the two factors counts: 100 / 20 = 5 against 100 / 10 = 10, so the 20 by 10
  // picture becomes 100 by 50.
  EXPECT_EQ(image->DestRect(), Rect(0, 0, 100, 50));
  image->SetProportional(false);
  EXPECT_EQ(image->DestRect(), Rect(0, 0, 100, 100));
  image->SetStretch(false);
  image->SetAutoSize(true);
  EXPECT_EQ(image->Width(), 20);
  EXPECT_EQ(image->Height(), 10);
  image->Picture().SetGraphic(nullptr);
  EXPECT_EQ(image->Picture().Graphic(), nullptr);
  screen.ClearRecordings();
  HostPixels();
  // An image without a graphic records no draw at all, rather than an empty one.
  EXPECT_TRUE(screen.Recording(host->Handle()).OpsOfKind(dkDraw).empty());
}

TEST_F(ExtCtrlsTest, ARadioGroupHasAButtonPerItemAndOneIndex) {
  auto* group = Make<TRadioGroup>(10, 10, 200, 80);
  group->SetCaption(Sjis("バックアップ先選択"));
  group->Items().Add(Sjis("ネットワーク"));
  group->Items().Add(Sjis("ローカルマシン"));
  int clicks = 0;
  group->OnClick = [&](TObject*) { ++clicks; };
  ASSERT_EQ(group->ButtonCount(), 2);
  group->SetItemIndex(0);
  EXPECT_TRUE(group->Buttons(0)->Checked());
  EXPECT_EQ(clicks, 1) << "setting the index clicks the button, as the user would";
  // Buttons share the room below the caption: (80 - 12 - 5) / 2 = 31 pixels each.
  EXPECT_EQ(group->Buttons(1)->BoundsRect(), Rect(8, 13 + 31, 8 + 190, 13 + 31 + 31));
  screen.Click(At(group->Buttons(1), 5, 10));
  EXPECT_EQ(group->ItemIndex(), 1);
  EXPECT_FALSE(group->Buttons(0)->Checked());
  EXPECT_EQ(clicks, 2);
  group->SetColumns(2);
  // With two columns the 190 pixels are shared, 95 each, and the second button moves to the top of
  // the second column.
  EXPECT_EQ(group->Buttons(1)->Left(), 8 + 95);
  group->Items().Delete(1);
  EXPECT_EQ(group->ButtonCount(), 1);
  // The deleted item was the chosen one, so the index falls back to -1 and does not move to the
  // item that remains.
  EXPECT_EQ(group->ItemIndex(), -1);
}

TEST_F(ExtCtrlsTest, APaintBoxIsDrawnByItsEvent) {
  auto* box = Make<TPaintBox>(10, 10, 50, 50);
  int paints = 0;
  box->OnPaint = [&](TObject*) {
    ++paints;
    box->Canvas().Brush().SetColor(clLime);
    box->Canvas().FillRect(Rect(0, 0, 50, 50));
  };
  EXPECT_EQ(HostPixels().PixelRGB(30, 30), ColorToRGB(clLime));
  // The number of paints is left open, since a window may be asked to paint more than once; the
  // test needs just one.
  EXPECT_GE(paints, 1);
}

TEST(ExtCtrlsWithoutScreenTest, GroupsAreMadeBeforeAScreenIsInstalled) {
  // A screen left installed by an earlier test would make this test meaningless, so it stops here
  // in that case.
  ASSERT_FALSE(ScreenDeviceInstalled());
  TRadioGroup group(nullptr);
  group.Items().Add("one");
  group.SetItemIndex(0);
  auto* inner = new TGroupBox(nullptr);
  inner->SetParent(&group);
  EXPECT_EQ(group.ItemIndex(), 0);
}

}  // namespace
