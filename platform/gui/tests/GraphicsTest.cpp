/*
 * Draws through a canvas on a shown window of the headless screen and checks the result in two
 * ways: as recorded operations and as pixels. A canvas call leaves an operation that keeps its
 * arguments, pen, brush and font, and text, line and blit primitives are recorded beside it for
 * what was actually put on the surface. The fixture takes a device context once the window has
 * been painted and clears the recording, so a test starts with no operations. Off-screen bitmaps
 * and fonts are tested here as well, the fonts without any screen.
 */
#include "platform/gui/Graphics.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/gui/Bitmaps.h"
#include "platform/gui/FrameDrawing.h"
#include "platform/gui/GuiErrors.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/WindowPaint.h"
#include "platform/gui/tests/TestControls.h"
#include "platform/text/Cp932.h"

namespace {

std::string Sjis(const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); }

// Draws on a shown top-level window through a context and reads back the recording and pixels.
class GraphicsTest : public ::testing::Test {
 protected:
  THeadlessScreen screen;
  std::unique_ptr<TTestHost> host = std::make_unique<TTestHost>(nullptr);
  HDC dc = nullptr;
  TCanvas canvas;

  void SetUp() override {
    host->SetBounds(0, 0, 200, 120);
    // The white background is what the tests take for pixels that were not drawn on.
    host->SetColor(clWhite);
    host->Show();
    screen.Process();
    // Showing the window has painted it already; those operations must not count in the tests.
    screen.ClearRecordings();
    dc = GetDC(host->Handle());
    canvas.SetHandle(dc);
  }
  void TearDown() override {
    // The canvas lets go of the context before it is released, and the context is released while
    // its window still exists.
    canvas.SetHandle(nullptr);
    ReleaseDC(host->Handle(), dc);
    host.reset();
  }
  TRecordingDevice& Rec() { return screen.Recording(host->Handle()); }
  TColorRef Px(int32_t x, int32_t y) { return screen.Pixels(host->Handle()).PixelRGB(x, y); }
  // Holds the canvas calls without the primitives they break down into, so its size equals the
  // number of drawing calls.
  std::vector<TDrawOp> Ops() { return Rec().CanvasOps(); }
};

TEST_F(GraphicsTest, FillFrameAndRectangleAreRecordedWithTheirBrushAndPen) {
  canvas.Brush().SetColor(clRed);
  canvas.FillRect(Rect(10, 10, 30, 20));
  canvas.Brush().SetColor(clBlue);
  canvas.FrameRect(Rect(40, 10, 60, 30));
  canvas.Pen().SetColor(clGreen);
  canvas.Brush().SetColor(clYellow);
  canvas.Rectangle(70, 10, 90, 30);
  const auto ops = Ops();
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].Kind, dkFillRect);
  EXPECT_EQ(ops[0].Rect, Rect(10, 10, 30, 20));
  // The operation keeps the brush as it was at the call; by now the canvas's own brush is yellow.
  EXPECT_EQ(ops[0].Brush.Color, ColorToRGB(clRed));
  EXPECT_EQ(ops[0].Window, host->Handle());
  // FrameRect draws its border with the brush, while Rectangle below uses the pen for the border
  // and the brush for the inside.
  EXPECT_EQ(ops[1].Kind, dkFrameRect);
  EXPECT_EQ(ops[2].Kind, dkRectangle);
  EXPECT_EQ(ops[2].Pen.Color, ColorToRGB(clGreen));
  // Pixels: the fill covers right and bottom edges exclusively; the frame is one pixel.
  EXPECT_EQ(Px(10, 10), ColorToRGB(clRed));
  EXPECT_EQ(Px(29, 19), ColorToRGB(clRed));
  EXPECT_EQ(Px(30, 19), ColorToRGB(clWhite));
  EXPECT_EQ(Px(40, 10), ColorToRGB(clBlue));
  EXPECT_EQ(Px(50, 20), ColorToRGB(clWhite));
  EXPECT_EQ(Px(70, 10), ColorToRGB(clGreen));
  EXPECT_EQ(Px(80, 20), ColorToRGB(clYellow));
  // A clear brush fills nothing.
  canvas.Brush().SetStyle(bsClear);
  canvas.FillRect(Rect(100, 10, 110, 20));
  EXPECT_EQ(Px(105, 15), ColorToRGB(clWhite));
}

TEST_F(GraphicsTest, LinesPolylinesAndPolygonsLeaveOutTheirLastPoint) {
  canvas.Pen().SetColor(clBlack);
  canvas.MoveTo(10, 50);
  canvas.LineTo(20, 50);
  // The pen position is the end point given, although the pixel there stays undrawn, so a
  // following line starts on it without drawing it twice.
  EXPECT_EQ(canvas.PenPos(), Point(20, 50));
  EXPECT_EQ(Px(10, 50), ColorToRGB(clBlack));
  EXPECT_EQ(Px(19, 50), ColorToRGB(clBlack));
  EXPECT_EQ(Px(20, 50), ColorToRGB(clWhite));
  canvas.Polyline({{30, 40}, {40, 40}, {40, 50}});
  // The corner is drawn as the start of the second segment; the end of the whole polyline is left
  // out.
  EXPECT_EQ(Px(40, 40), ColorToRGB(clBlack));
  EXPECT_EQ(Px(40, 50), ColorToRGB(clWhite));
  canvas.Brush().SetColor(clRed);
  canvas.Polygon({{60, 40}, {80, 40}, {70, 60}});
  EXPECT_EQ(Px(70, 45), ColorToRGB(clRed));
  const auto ops = Ops();
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].Kind, dkLine);
  EXPECT_EQ(ops[0].Points, (std::vector<TPoint>{{10, 50}, {20, 50}}));
  EXPECT_EQ(ops[1].Kind, dkPolyline);
  EXPECT_EQ(ops[2].Kind, dkPolygon);
  // The closing edge back to the first point is drawn but not added to the recorded points.
  EXPECT_EQ(ops[2].Points.size(), 3u);
}

TEST_F(GraphicsTest, XorLinesAndFocusRectanglesVanishWhenDrawnTwice) {
  canvas.Brush().SetColor(clRed);
  canvas.FillRect(Rect(0, 0, 60, 60));
  canvas.Pen().SetMode(pmXor);
  canvas.Pen().SetColor(clWhite);
  // The dots start from the line's first point, so the second pass has to use the same start and
  // end to meet the same pixels.
  canvas.Pen().SetStyle(psDot);
  canvas.MoveTo(5, 10);
  canvas.LineTo(5, 50);
  EXPECT_NE(Px(5, 10), ColorToRGB(clRed));
  canvas.MoveTo(5, 10);
  canvas.LineTo(5, 50);
  // The whole line is checked, as a single dot that fell elsewhere the second time would leave a
  // wrong pixel behind.
  for (int y = 10; y < 50; ++y) ASSERT_EQ(Px(5, y), ColorToRGB(clRed)) << y;
  canvas.DrawFocusRect(Rect(10, 10, 40, 30));
  EXPECT_NE(Px(10, 10), ColorToRGB(clRed)) << "every other border pixel is inverted";
  EXPECT_EQ(Px(11, 10), ColorToRGB(clRed));
  canvas.DrawFocusRect(Rect(10, 10, 40, 30));
  for (int x = 10; x < 40; ++x) {
    ASSERT_EQ(Px(x, 10), ColorToRGB(clRed));
    // The bottom row of the border is 29, since the rectangle's bottom of 30 is exclusive.
    ASSERT_EQ(Px(x, 29), ColorToRGB(clRed));
  }
  EXPECT_EQ(Rec().OpsOfKind(dkDrawFocusRect).size(), 2u);
}

TEST_F(GraphicsTest, TextIsDrawnWithTheFixedHeadlessMetrics) {
  const std::string text = Sjis("日本abc");  // two double-byte and three single-byte characters
  EXPECT_EQ(canvas.TextWidth(text), 2 * 12 + 3 * 6);
  EXPECT_EQ(canvas.TextHeight(text), 12);
  canvas.Font().SetColor(clBlue);
  canvas.Brush().SetColor(clYellow);
  canvas.TextOut(10, 20, text);
  // The pen moves to the end of the text: 2 * 12 + 3 * 6 = 42 pixels on from 10, at the same
  // height.
  EXPECT_EQ(canvas.PenPos(), Point(10 + 42, 20));
  const auto ops = Rec().OpsOfKind(dkTextOut);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].Text, text);
  EXPECT_EQ(ops[0].Rect, Rect(10, 20, 52, 32));
  EXPECT_TRUE(ops[0].Opaque);
  EXPECT_EQ(ops[0].TextColor, ColorToRGB(clBlue));
  // Glyphs are solid blocks inside their cells on the brush colour.
  EXPECT_EQ(Px(10, 20), ColorToRGB(clYellow));
  // The first cell runs from x 10 to 22 and y 20 to 32; its corner keeps the brush colour and its
  // middle is the block.
  EXPECT_EQ(Px(15, 25), ColorToRGB(clBlue));
  // A clear brush leaves the background.
  canvas.Brush().SetStyle(bsClear);
  canvas.TextOut(10, 60, "x");
  EXPECT_EQ(Px(10, 60), ColorToRGB(clWhite));
  EXPECT_FALSE(Rec().OpsOfKind(dkTextOut)[1].Opaque);
}

TEST_F(GraphicsTest, TextRectClipsToItsRectangleAndFillsItWithASolidBrush) {
  canvas.Brush().SetColor(clAqua);
  canvas.TextRect(Rect(10, 10, 30, 30), 12, 12, "abcdefgh");
  EXPECT_EQ(Px(10, 10), ColorToRGB(clAqua)) << "the whole rectangle filled";
  // Eight characters from x 12 would reach x 60, so this point would be inside the text if it were
  // not clipped.
  EXPECT_EQ(Px(35, 15), ColorToRGB(clWhite)) << "text beyond the rectangle cut";
  const auto op = Rec().OpsOfKind(dkTextRect).at(0);
  EXPECT_EQ(op.Flags & (ETO_CLIPPED | ETO_OPAQUE), ETO_CLIPPED | ETO_OPAQUE);
}

TEST_F(GraphicsTest, DrawTextLaysOutLinesByItsFlags) {
  canvas.Brush().SetStyle(bsClear);
  TRect r = Rect(0, 0, 60, 40);
  // Right-aligned single line, vertically centred.
  int h = canvas.DrawText("abc", r, DT_RIGHT | DT_SINGLELINE | DT_VCENTER);
  auto prims = Rec().OpsOfKind(dkPrimText);
  ASSERT_EQ(prims.size(), 1u);
  EXPECT_EQ(prims[0].Points[0], Point(60 - 18, (40 - 12) / 2));
  // The result is measured from the top of the rectangle to the bottom of the text, so centring
  // counts: 14 + 12 = 26, not 12.
  EXPECT_EQ(h, (40 - 12) / 2 + 12);
  // Word breaks at blanks and double-byte characters.
  Rec().Clear();
  r = Rect(0, 0, 40, 100);
  h = canvas.DrawText("ab cd ef", r, DT_WORDBREAK);
  prims = Rec().OpsOfKind(dkPrimText);
  ASSERT_EQ(prims.size(), 2u);
  // "ab cd" takes 30 of the 40 pixels and "ab cd ef" would take 48. The blank at the break belongs
  // to neither line.
  EXPECT_EQ(prims[0].Text, "ab cd");
  EXPECT_EQ(prims[1].Text, "ef");
  EXPECT_EQ(prims[1].Points[0], Point(0, 12));
  EXPECT_EQ(h, 24);
  // Measuring only.
  TRect calc = Rect(5, 5, 1000, 5);
  canvas.DrawText("abcd\r\nxy", calc, DT_CALCRECT);
  // Left and top stay; the right edge shrinks to the longest line, 4 * 6 = 24, and the bottom
  // grows to two lines of 12.
  EXPECT_EQ(calc, Rect(5, 5, 5 + 24, 5 + 24));
  // End ellipsis and the '&' prefix.
  Rec().Clear();
  r = Rect(0, 0, 40, 20);
  canvas.DrawText("abcdefghij", r, DT_SINGLELINE | DT_END_ELLIPSIS);
  // The dots take 18 pixels, which leaves 22 of the 40 for the text: three letters fit with 18, a
  // fourth would need 24.
  EXPECT_EQ(Rec().OpsOfKind(dkPrimText).at(0).Text, "abc...");
  Rec().Clear();
  r = Rect(0, 0, 100, 20);
  canvas.DrawText("&Save && quit", r, DT_SINGLELINE);
  EXPECT_EQ(Rec().OpsOfKind(dkPrimText).at(0).Text, "Save & quit");
  EXPECT_EQ(Rec().OpsOfKind(dkPrimLine).size(), 1u) << "the prefixed letter is underlined";
  const auto op = Rec().OpsOfKind(dkDrawText).at(0);
  // The canvas operation keeps the string as it was passed in, with its prefixes; what was really
  // drawn is found in the primitive.
  EXPECT_EQ(op.Text, "&Save && quit");
  EXPECT_EQ(op.Flags, DT_SINGLELINE);
}

TEST_F(GraphicsTest, RotatedTextRunsUpwardsFromItsOrigin) {
  // Orientation is counted in tenths of a degree, counter-clockwise, so 900 makes the text run
  // straight up.
  canvas.Font().SetOrientation(900);
  canvas.Font().SetColor(clBlack);
  canvas.Brush().SetStyle(bsClear);
  canvas.TextOut(20, 80, "abcd");  // 24 pixels long, 12 high
  const auto op = Rec().OpsOfKind(dkTextOut).at(0);
  EXPECT_EQ(op.Font.Orientation, 900);
  // Length and height change places: the box is 12 wide and reaches 24 pixels up from the origin,
  // which is its bottom-left corner.
  EXPECT_EQ(op.Rect, Rect(20, 80 - 24, 20 + 12, 80));
  EXPECT_EQ(canvas.PenPos(), Point(20, 80 - 24));
  EXPECT_EQ(Px(25, 78), ColorToRGB(clBlack)) << "the first character sits at the bottom";
  EXPECT_EQ(Px(25, 82), ColorToRGB(clWhite));
}

TEST_F(GraphicsTest, ClippingLimitsEveryPrimitive) {
  canvas.IntersectClipRect(Rect(0, 0, 50, 50));
  canvas.ExcludeClipRect(Rect(10, 10, 20, 20));
  // The answer is the bounding box of the clip region, so the excluded hole does not show in it.
  EXPECT_EQ(canvas.ClipRect(), Rect(0, 0, 50, 50));
  canvas.Brush().SetColor(clRed);
  canvas.FillRect(Rect(0, 0, 100, 100));
  EXPECT_EQ(Px(5, 5), ColorToRGB(clRed));
  EXPECT_EQ(Px(15, 15), ColorToRGB(clWhite)) << "excluded";
  EXPECT_EQ(Px(60, 60), ColorToRGB(clWhite)) << "outside";
  const auto op = Ops().at(0);
  EXPECT_TRUE(op.Clipped);
  EXPECT_EQ(op.ClipBounds, Rect(0, 0, 50, 50));
  const int saved = canvas.SaveState();
  // A null rectangle removes the clip altogether, which makes the point at (65, 65) reachable
  // until the state is restored.
  canvas.SelectClipRect(nullptr);
  canvas.FillRect(Rect(60, 60, 70, 70));
  EXPECT_EQ(Px(65, 65), ColorToRGB(clRed));
  canvas.RestoreState(saved);
  // A different colour from the fill before, so that a pixel still red proves this fill was cut
  // off.
  canvas.Brush().SetColor(clBlue);
  canvas.FillRect(Rect(60, 60, 70, 70));
  EXPECT_EQ(Px(65, 65), ColorToRGB(clRed)) << "the restored clip holds again";
}

TEST_F(GraphicsTest, EdgesAndFrameControlsAreRecordedAsAskedAndDrawnInSystemColours) {
  TRect r = Rect(10, 10, 40, 30);
  DrawEdge(canvas, r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  // BF_ADJUST makes DrawEdge shrink the caller's rectangle by the edge just drawn, two lines on
  // each side, so r has to be set afresh before its next use.
  EXPECT_EQ(r, Rect(12, 12, 38, 28));
  EXPECT_EQ(Px(10, 10), ColorToRGB(clBtnShadow)) << "outer top-left";
  EXPECT_EQ(Px(11, 11), ColorToRGB(cl3DDkShadow)) << "inner top-left";
  EXPECT_EQ(Px(39, 29), ColorToRGB(clBtnHighlight)) << "outer bottom-right";
  r = Rect(50, 10, 70, 30);
  DrawEdge(canvas, r, BDR_RAISEDINNER, BF_RECT);
  // With a single edge flag just one line is drawn, so the light and dark pixels lie on the
  // outermost rows.
  EXPECT_EQ(Px(50, 10), ColorToRGB(clBtnHighlight));
  EXPECT_EQ(Px(69, 29), ColorToRGB(clBtnShadow));
  const auto edges = Rec().OpsOfKind(dkDrawEdge);
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[0].Flags, EDGE_SUNKEN);
  EXPECT_EQ(edges[0].Flags2, BF_RECT | BF_ADJUST);
  TRect box = Rect(80, 10, 93, 23);
  DrawFrameControl(canvas, box, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED);
  TRect arrow = Rect(100, 10, 116, 26);
  DrawFrameControl(canvas, arrow, DFC_SCROLL, DFCS_SCROLLCOMBOBOX | DFCS_PUSHED);
  const auto frames = Rec().OpsOfKind(dkDrawFrameControl);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].Flags, DFC_BUTTON);
  EXPECT_EQ(frames[0].Flags2, DFCS_BUTTONCHECK | DFCS_CHECKED);
  EXPECT_EQ(Px(84, 17), ColorToRGB(clWindowText)) << "the check mark";
  EXPECT_EQ(Px(82, 12), ColorToRGB(clWindow)) << "the box is window-coloured inside";
  EXPECT_EQ(frames[1].Flags2, DFCS_SCROLLCOMBOBOX | DFCS_PUSHED);
  EXPECT_EQ(Px(108, 19), ColorToRGB(clBtnText)) << "the arrow";
}

TEST_F(GraphicsTest, PixelsAndInversion) {
  canvas.SetPixel(3, 4, clRed);
  EXPECT_EQ(ColorToRGB(canvas.Pixel(3, 4)), ColorToRGB(clRed));
  canvas.InvertRect(Rect(3, 4, 4, 5));
  // Inverting red (255, 0, 0) gives (0, 255, 255), which is aqua. The rectangle from (3, 4) to (4,
  // 5) covers exactly one pixel.
  EXPECT_EQ(Px(3, 4), ColorToRGB(clAqua));
  EXPECT_EQ(Rec().OpsOfKind(dkSetPixel).at(0).Points[0], Point(3, 4));
  EXPECT_EQ(Rec().OpsOfKind(dkInvertRect).size(), 1u);
}

TEST_F(GraphicsTest, OffScreenBitmapsAreDrawnCopiedAndKeepTheirTextReadable) {
  TBitmap bitmap(40, 20);
  bitmap.Canvas().Brush().SetColor(clGreen);
  bitmap.Canvas().FillRect(Rect(0, 0, 40, 20));
  bitmap.Canvas().Font().SetColor(clWhite);
  bitmap.Canvas().TextOut(2, 2, "cell");
  canvas.Draw(10, 10, bitmap);
  EXPECT_EQ(Px(10, 10), ColorToRGB(clGreen));
  EXPECT_EQ(Px(49, 29), ColorToRGB(clGreen));
  canvas.StretchDraw(Rect(60, 10, 140, 50), bitmap);
  // The 40 by 20 bitmap is doubled to 80 by 40, so its last pixel lands at (139, 49).
  EXPECT_EQ(Px(139, 49), ColorToRGB(clGreen));
  canvas.CopyRect(Rect(150, 10, 160, 20), bitmap.Canvas(), Rect(0, 0, 10, 10));
  EXPECT_EQ(Px(150, 10), ColorToRGB(clGreen));
  // Comes from (5, 5) in the bitmap, which lies in the first cell of the text written at (2, 2).
  EXPECT_EQ(Px(155, 15), ColorToRGB(clWhite)) << "part of the text's first block";
  EXPECT_EQ(Ops().size(), 3u);
  EXPECT_EQ(Ops()[0].Kind, dkDraw);
  EXPECT_EQ(Ops()[1].Kind, dkStretchDraw);
  EXPECT_EQ(Ops()[2].Kind, dkCopyRect);
  // The text drawn into the bitmap is still readable where it was copied.
  const auto blits = Rec().OpsOfKind(dkPrimBlit);
  ASSERT_FALSE(blits.empty());
  ASSERT_EQ(blits[0].SourceText.size(), 1u);
  EXPECT_EQ(blits[0].SourceText[0].Text, "cell");
  // The origin is given in the target's coordinates: 10 + 2 in both directions.
  EXPECT_EQ(blits[0].SourceText[0].Origin, Point(12, 12));
  // The text comes up three times because the draw, the stretched draw and the copy each carry it
  // along.
  EXPECT_EQ(Rec().Texts(), (std::vector<std::string>{"cell", "cell", "cell"}));
  // A transparent bitmap leaves out its transparent colour.
  TBitmap marked(4, 4);
  marked.Canvas().Brush().SetColor(clFuchsia);
  marked.Canvas().FillRect(Rect(0, 0, 4, 4));
  // Setting one pixel black leaves fuchsia on the remaining 15, and that is the colour treated as
  // transparent although it is never named as such.
  marked.SetPixelRGB(1, 1, ColorToRGB(clBlack));
  marked.SetTransparent(true);
  canvas.Draw(170, 80, marked);
  EXPECT_EQ(Px(170, 80), ColorToRGB(clWhite));
  EXPECT_EQ(Px(171, 81), ColorToRGB(clBlack));
}

TEST_F(GraphicsTest, ACanvasWithoutAContextRefusesToDraw) {
  // No handle is set, so there is nothing to draw on; the call must throw instead of quietly doing
  // nothing.
  TCanvas bare;
  EXPECT_THROW(bare.FillRect(Rect(0, 0, 1, 1)), EInvalidGraphicOperation);
}

TEST(FontTest, SizeAndHeightConvertAtPixelsPerInch) {
  TFont f;
  EXPECT_EQ(f.Name(), kDefaultFontName);
  // At 96 pixels an inch, 9 points are 9 * 96 / 72 = 12 pixels, and 12 points are 16. The negative
  // sign marks a character height, without the internal leading.
  EXPECT_EQ(f.Height(), -12);
  EXPECT_EQ(f.Size(), 9);
  f.SetSize(12);
  EXPECT_EQ(f.Height(), -16);
  f.SetName("Default");
  EXPECT_EQ(f.Desc().Name, kDefaultFontName) << "the face named Default is the class library's default face";
  int changes = 0;
  f.OnChange = [&](TObject*) { ++changes; };
  f.SetColor(clRed);
  f.SetColor(clRed);
  // Setting the colour it already has does not count as a change, so owners are not made to
  // repaint for nothing.
  EXPECT_EQ(changes, 1);
  f.SetOrientation(-900);
  // Angles are brought into the range of one full turn: -900 + 3600 = 2700.
  EXPECT_EQ(f.Orientation(), 2700);
}

}  // namespace
