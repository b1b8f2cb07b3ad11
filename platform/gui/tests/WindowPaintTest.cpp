/*
 * Drives window painting end to end against an in-memory screen and checks the resulting pixels,
 * clip rectangles and recorded operations. The fixture shows a host window with one lime painter
 * inside it, lets the first paint finish and then wipes what was recorded, so each test sees just
 * its own effects. Tests change window state first, by invalidating, locking or scrolling, and
 * then call screen.Process(), which is when the waiting paints run. Painter rectangles are in the
 * painter's own coordinates, while pixels are read in the host's, which lie 10 further right and
 * down.
 */
#include "platform/gui/WindowPaint.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/tests/TestControls.h"

namespace {

// Paints its client area in its colour and remembers what each paint pass could reach.
class TPainter : public TCustomControl {
 public:
  explicit TPainter(TComponent* owner) : TCustomControl(owner) { SetColor(clLime); }
  // One clip rectangle per paint pass, in order, so the size counts the passes and an empty vector
  // means that none ran.
  std::vector<TRect> Painted;

 protected:
  void Paint() override {
    Painted.push_back(Canvas().ClipRect());
    Canvas().Brush().SetColor(Color());
    // The fill always asks for the whole client area; just the clip keeps it from touching pixels
    // outside the invalid part, which the sibling and scroll tests rely on.
    Canvas().FillRect(ClientRect());
  }
};

class WindowPaintTest : public ::testing::Test {
 protected:
  THeadlessScreen screen;
  std::unique_ptr<TTestHost> host = std::make_unique<TTestHost>(nullptr);
  // Owned by the host through the constructor argument, so it is a plain pointer and dies with the
  // host unless a test deletes it first.
  TPainter* painter = nullptr;

  void SetUp() override {
    host->SetBounds(0, 0, 200, 150);
    host->Show();
    painter = new TPainter(host.get());
    painter->SetBounds(10, 10, 100, 80);
    painter->SetParent(host.get());
    // Runs the paint caused by showing and parenting. Without this and the two clears below, that
    // first pass would be counted in the tests.
    screen.Process();
    painter->Painted.clear();
    screen.ClearRecordings();
  }
  void TearDown() override { host.reset(); }
  // Takes host coordinates: the painter's point (6, 6) is read as (16, 16).
  TColorRef PixelAt(int32_t x, int32_t y) { return screen.Pixels(host->Handle()).PixelRGB(x, y); }
};

TEST_F(WindowPaintTest, AnInvalidatedRectangleIsPaintedOnceWhenTheQueueIsEmpty) {
  const TRect r = Rect(5, 5, 20, 15);
  InvalidateRect(painter->Handle(), &r, true);
  // The same rectangle a second time must merge into the pending update, giving one paint pass
  // rather than two.
  InvalidateRect(painter->Handle(), &r, true);
  EXPECT_TRUE(NeedsPaint(painter->Handle()));
  EXPECT_TRUE(painter->Painted.empty()) << "painting waits for the loop";
  screen.Process();
  ASSERT_EQ(painter->Painted.size(), 1u);
  EXPECT_EQ(painter->Painted[0], r) << "clipped to what was invalid";
  EXPECT_FALSE(NeedsPaint(painter->Handle()));
  EXPECT_EQ(PixelAt(10 + 6, 10 + 6), ColorToRGB(clLime));
}

TEST_F(WindowPaintTest, PaintingIsClippedBySiblingsAbove) {
  auto* cover = new TPainter(host.get());
  cover->SetColor(clRed);
  cover->SetBounds(60, 10, 100, 80);  // overlaps the painter's right part, above it
  // Parented after the painter, so it lies above it. The two share x 60..110 of the host; the
  // probe at x 70 falls in that overlap and the one at x 30 on the painter alone.
  cover->SetParent(host.get());
  screen.Process();
  painter->Invalidate();
  screen.Process();
  EXPECT_EQ(PixelAt(70, 20), ColorToRGB(clRed)) << "the painter did not paint over the sibling above it";
  EXPECT_EQ(PixelAt(30, 20), ColorToRGB(clLime));
}

TEST_F(WindowPaintTest, ALockedWindowDoesNotPaintUntilUnlockedAndThenPaintsWhole) {
  // The host is locked, not the painter, so what follows also shows that a lock covers child
  // windows.
  ASSERT_TRUE(LockWindowUpdate(host->Handle()));
  EXPECT_EQ(GetLockedWindow(), host->Handle());
  TPainter other(nullptr);
  EXPECT_FALSE(LockWindowUpdate(painter->Handle())) << "one locked window at a time";
  painter->SetColor(clBlue);  // invalidates
  screen.Process();
  EXPECT_TRUE(painter->Painted.empty());
  EXPECT_EQ(PixelAt(30, 30), ColorToRGB(clLime)) << "nothing reached the surface";
  // Drawing through a context while locked reaches nothing either.
  HDC dc = GetDC(painter->Handle());
  {
    TCanvas canvas;
    canvas.SetHandle(dc);
    canvas.Brush().SetColor(clYellow);
    canvas.FillRect(Rect(0, 0, 50, 50));
    EXPECT_TRUE(canvas.ClipRect().IsEmpty());
    // The canvas lets go of the context before it is released, and the inner scope ends the
    // canvas's life before ReleaseDC as well.
    canvas.SetHandle(nullptr);
  }
  ReleaseDC(painter->Handle(), dc);
  EXPECT_EQ(PixelAt(30, 30), ColorToRGB(clLime));
  // A zero handle unlocks. The colour change made under the lock shows up now, in a single pass.
  ASSERT_TRUE(LockWindowUpdate(0));
  screen.Process();
  ASSERT_EQ(painter->Painted.size(), 1u);
  EXPECT_EQ(painter->Painted[0], Rect(0, 0, 100, 80)) << "unlocking invalidates the whole window";
  EXPECT_EQ(PixelAt(30, 30), ColorToRGB(clBlue));
}

TEST_F(WindowPaintTest, RedrawOffSuppressesPaintingUntilTurnedOnAgain) {
  SendMessage(painter->Handle(), WM_SETREDRAW, 0, 0);
  // Invalidated while redraw is off: no pass may run yet, but the request must survive until
  // redraw is on again.
  painter->Invalidate();
  screen.Process();
  EXPECT_TRUE(painter->Painted.empty());
  SendMessage(painter->Handle(), WM_SETREDRAW, 1, 0);
  screen.Process();
  EXPECT_EQ(painter->Painted.size(), 1u) << "the update kept waiting";
}

TEST_F(WindowPaintTest, ScrollingPartOfTheClientAreaMovesPixelsAndRepaintsOnlyTheUncoveredStrip) {
  // A recognisable row: paint column 0..9 red, the rest stays lime.
  HDC dc = GetDC(painter->Handle());
  {
    TCanvas canvas;
    canvas.SetHandle(dc);
    canvas.Brush().SetColor(clRed);
    // Drawn straight through a context, outside Paint, so any later repaint of this spot would
    // turn it lime again and reveal too large an update region.
    canvas.FillRect(Rect(0, 20, 10, 30));
    canvas.SetHandle(nullptr);
  }
  ReleaseDC(painter->Handle(), dc);
  screen.ClearRecordings();
  // Scroll the band y 20..60 right by 15 pixels.
  const TRect band = Rect(0, 20, 100, 60);
  TRegion uncovered;
  const int kind = ScrollWindowEx(painter->Handle(), 15, 0, &band, nullptr, &uncovered, nullptr, SW_INVALIDATE);
  EXPECT_EQ(kind, SIMPLEREGION);
  EXPECT_TRUE(uncovered.SameArea(TRegion(Rect(0, 20, 15, 60))));
  // The block at x 0..10 lands on x 15..25, so the painter's point (20, 25) is now red, even
  // before any paint has run.
  EXPECT_EQ(PixelAt(10 + 15 + 5, 10 + 25), ColorToRGB(clRed)) << "the red block moved right";
  // The recording shows the scroll.
  const auto scrolls = screen.Recording(host->Handle()).OpsOfKind(dkScrollRect);
  ASSERT_EQ(scrolls.size(), 1u);
  EXPECT_EQ(scrolls[0].Window, painter->Handle());
  EXPECT_EQ(scrolls[0].Rect, band);
  EXPECT_EQ(scrolls[0].Dx, 15);
  screen.Process();
  ASSERT_EQ(painter->Painted.size(), 1u);
  EXPECT_EQ(painter->Painted[0], Rect(0, 20, 15, 60)) << "only the uncovered strip is painted again";
  EXPECT_EQ(PixelAt(10 + 5, 10 + 25), ColorToRGB(clLime));
  // Paint filled the full client area in lime, yet this point at x 20 lies outside the strip 0..15
  // and keeps its red.
  EXPECT_EQ(PixelAt(10 + 20, 10 + 25), ColorToRGB(clRed)) << "the moved pixels stay";
}

TEST_F(WindowPaintTest, ScrollingCarriesAPendingUpdateAlong) {
  const TRect pending = Rect(0, 0, 10, 10);
  InvalidateRect(painter->Handle(), &pending, false);
  ScrollWindowEx(painter->Handle(), 0, 20, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
  TRegion expected(Rect(0, 20, 10, 30));  // the pending part moved down
  expected.Union(Rect(0, 0, 100, 20));    // and the uncovered band at the top
  // Checked without running the loop, since a paint pass would use up the update region. The
  // pending square moved from y 0..10 to y 20..30.
  EXPECT_TRUE(GetUpdateRegion(painter->Handle()).SameArea(expected));
}

TEST_F(WindowPaintTest, ScrollingMovesChildWindowsWhenAsked) {
  auto* child = new TPainter(painter);
  child->SetBounds(5, 5, 10, 10);
  child->SetParent(painter);
  screen.Process();
  ScrollWindowEx(painter->Handle(), 0, 12, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE | SW_SCROLLCHILDREN);
  // Top 5 plus 12 gives 17 and bottom 15 plus 12 gives 27. The next check makes sure the control's
  // own position follows the window's.
  EXPECT_EQ(GetWindowRectInParent(child->Handle()), Rect(5, 17, 15, 27));
  EXPECT_EQ(child->Top(), 17);
}

TEST_F(WindowPaintTest, ContextsOfADestroyedWindowDrawNothingAndCanStillBeReleased) {
  HDC dc = GetDC(painter->Handle());
  TCanvas canvas;
  canvas.SetHandle(dc);
  // The handle is saved while the painter still exists, because ReleaseDC needs it after the
  // delete.
  const HWND window = painter->Handle();
  delete painter;
  painter = nullptr;
  canvas.Brush().SetColor(clRed);
  canvas.FillRect(Rect(0, 0, 10, 10));  // nothing to draw on any more: no effect, no fault
  canvas.SetHandle(nullptr);
  EXPECT_TRUE(ReleaseDC(window, dc));
  EXPECT_FALSE(ReleaseDC(window, dc)) << "released once";
}

}  // namespace
