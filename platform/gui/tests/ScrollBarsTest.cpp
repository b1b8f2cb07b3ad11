/*
 * Drives a window's own scroll bars through the scroll functions and through simulated mouse
 * input, and checks the bar's visibility, its geometry and the messages the window gets. SetVert
 * sets up the vertical bar, Bar turns a height into a screen point on it, and VScrolls reads the
 * WM_VSCROLL messages back from the logging procedure. Tests that count messages clear the log
 * after the set-up, so that only their own input is counted. The repeat timing runs on the
 * screen's simulated clock, not on real time.
 */
#include "platform/gui/ScrollBars.h"

#include <gtest/gtest.h>

#include "platform/gui/FrameDrawing.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/tests/TestWindows.h"

namespace {

class ScrollBarsTest : public ::testing::Test {
 protected:
  // The procedure and the screen are declared before the window because the window is created on
  // them, and members are built in this order.
  TLoggingProc proc;
  THeadlessScreen screen;
  HWND window = MakeTopWindow(&proc, Rect(0, 0, 200, 100));

  void SetUp() override { screen.Process(); }
  // Sets range, page and position in one call; extra adds further mask flags such as
  // SIF_DISABLENOSCROLL.
  void SetVert(int32_t max, uint32_t page, int32_t pos, uint32_t extra = 0) {
    TScrollInfo info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | extra;
    info.nMin = 0;
    info.nMax = max;
    info.nPage = page;
    info.nPos = pos;
    SetScrollInfo(window, SB_VERT, info, true);
  }
  // Returns the code and position of each logged WM_VSCROLL, in the order of arrival.
  std::vector<std::pair<uint16_t, int16_t>> VScrolls() {
    std::vector<std::pair<uint16_t, int16_t>> out;
    for (TMessage& m : proc.Of(WM_VSCROLL)) out.emplace_back(TWMScroll{m}.ScrollCode(), TWMScroll{m}.Pos());
    return out;
  }
  // Screen point inside the vertical bar, y from the bar's top.
  TPoint Bar(int32_t y) { return {200 - 8, y}; }
};

TEST_F(ScrollBarsTest, ARangeThatCanScrollShowsTheBarAndShrinksTheClientArea) {
  EXPECT_FALSE(IsScrollBarShowing(window, SB_VERT));
  // Cleared so that the WM_SIZE counted below is the one caused by the bar taking its width from
  // the client area.
  proc.Log.clear();
  SetVert(99, 10, 0);
  EXPECT_TRUE(IsScrollBarShowing(window, SB_VERT));
  EXPECT_EQ(GetClientRect(window), Rect(0, 0, 200 - GetSystemMetrics(SM_CXVSCROLL), 100));
  EXPECT_EQ(proc.Count(WM_SIZE), 1);
  // A page as large as the range cannot scroll: the bar goes away...
  SetVert(9, 10, 0);
  EXPECT_FALSE(IsScrollBarShowing(window, SB_VERT));
  // ... unless asked to stay disabled.
  SetVert(9, 10, 0, SIF_DISABLENOSCROLL);
  EXPECT_FALSE(IsScrollBarShowing(window, SB_VERT));
  // The flag keeps a visible bar in place but does not bring back a hidden one, as the check above
  // shows, so the bar is first made visible again.
  SetVert(99, 10, 0);
  SetVert(9, 10, 0, SIF_DISABLENOSCROLL);
  EXPECT_TRUE(IsScrollBarShowing(window, SB_VERT));
}

TEST_F(ScrollBarsTest, PositionsAreClampedToTheRangeLessThePage) {
  // The last position is the maximum less the page plus one, 99 - 10 + 1 = 90, so that the final
  // page ends exactly at the maximum. 500 is cut down to that.
  SetVert(99, 10, 500);
  EXPECT_EQ(GetScrollPos(window, SB_VERT), 90);
  // The call returns the position before the change, 90, while -5 itself is stored as 0.
  EXPECT_EQ(SetScrollPos(window, SB_VERT, -5, true), 90);
  EXPECT_EQ(GetScrollPos(window, SB_VERT), 0);
  TScrollInfo info;
  info.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(window, SB_VERT, info));
  EXPECT_EQ(info.nMax, 99);
  EXPECT_EQ(info.nPage, 10u);
  EXPECT_FALSE(GetScrollInfo(window, SB_CTL, info)) << "not a scroll-bar control";
}

TEST_F(ScrollBarsTest, HoldingAnArrowRepeatsAfterAPauseUntilReleased) {
  SetVert(99, 10, 0);
  screen.Process();
  proc.Log.clear();
  // The bar is 100 high and its arrows 16, so the lower arrow covers 84 to 99 and 95 falls inside
  // it. The press itself already sends one message.
  screen.MouseDown(Bar(95));  // the down arrow at the bottom
  EXPECT_EQ(VScrolls(), (std::vector<std::pair<uint16_t, int16_t>>{{SB_LINEDOWN, 0}}));
  screen.AdvanceClock(399);
  EXPECT_EQ(VScrolls().size(), 1u);
  screen.AdvanceClock(1);
  EXPECT_EQ(VScrolls().size(), 2u) << "first repeat at 400 ms";
  // 300 ms at one repeat per 100 ms adds three messages to the two already there.
  screen.AdvanceClock(300);
  EXPECT_EQ(VScrolls().size(), 5u) << "then every 100 ms";
  screen.MouseUp(Bar(95));
  EXPECT_EQ(VScrolls().back().first, SB_ENDSCROLL);
  const size_t count = VScrolls().size();
  // Long enough for ten repeats, had the timer survived the release.
  screen.AdvanceClock(1000);
  EXPECT_EQ(VScrolls().size(), count) << "the repetition stopped";
  EXPECT_EQ(proc.Count(WM_LBUTTONDOWN), 0) << "presses on the bar are the frame's, not the client's";
}

TEST_F(ScrollBarsTest, DraggingTheThumbTracksThenSetsThePosition) {
  SetVert(99, 10, 0);
  screen.Process();
  proc.Log.clear();
  // The track lies between the two 16-pixel arrows: 68 pixels, the thumb 6... at least 8.
  const TScrollBarLayout layout = LayoutScrollBar(ScrollBarRectInWindow(window, SB_VERT), true, [&] {
    TScrollInfo i;
    i.fMask = SIF_ALL;
    GetScrollInfo(window, SB_VERT, i);
    return i;
  }(), 0);
  // The middle of the thumb is computed from the layout, so the press hits it whatever height the
  // thumb gets.
  const int32_t thumbY = (layout.Thumb.Top + layout.Thumb.Bottom) / 2;
  screen.MouseDown(Bar(thumbY));
  screen.MoveMouse(Bar(thumbY + 30));
  screen.MoveMouse(Bar(thumbY + 500));  // past the end: the last position
  screen.MouseUp(Bar(thumbY + 500));
  const auto scrolls = VScrolls();
  // At least one track message from each move, then the final position and the end of scrolling.
  ASSERT_GE(scrolls.size(), 4u);
  EXPECT_EQ(scrolls[0].first, SB_THUMBTRACK);
  EXPECT_GT(scrolls[0].second, 0);
  // Even 500 pixels too far gives 90, the same limit as in the clamping test.
  EXPECT_EQ(scrolls[scrolls.size() - 3], (std::pair<uint16_t, int16_t>{SB_THUMBTRACK, 90}));
  EXPECT_EQ(scrolls[scrolls.size() - 2], (std::pair<uint16_t, int16_t>{SB_THUMBPOSITION, 90}));
  EXPECT_EQ(scrolls.back().first, SB_ENDSCROLL);
  EXPECT_EQ(GetScrollPos(window, SB_VERT), 0) << "the receiver moves the thumb, not the bar";
}

TEST_F(ScrollBarsTest, ThePartsOfABarAreFoundByPosition) {
  TScrollInfo info;
  info.nMin = 0;
  info.nMax = 99;
  info.nPage = 20;
  // Halfway in the 0 to 80 that a page of 20 allows, which keeps the thumb clear of both arrows
  // and leaves a page area on either side of it.
  info.nTrackPos = 40;
  const TScrollBarLayout l = LayoutScrollBar(Rect(0, 0, 16, 200), true, info, 0);
  EXPECT_EQ(l.LineUp, Rect(0, 0, 16, 16));
  EXPECT_EQ(l.LineDown, Rect(0, 184, 16, 200));
  // The track is 200 less two arrows of 16, or 168. The page is 20 of 100 positions, so the thumb
  // is 168 * 20 / 100 = 33 pixels high.
  EXPECT_EQ(l.Thumb.Height(), 168 * 20 / 100);
  EXPECT_EQ(ScrollBarHitTest(l, {5, 5}), sbpLineUp);
  EXPECT_EQ(ScrollBarHitTest(l, {5, 195}), sbpLineDown);
  EXPECT_EQ(ScrollBarHitTest(l, {5, l.Thumb.Top + 1}), sbpThumb);
  EXPECT_EQ(ScrollBarHitTest(l, {5, l.Thumb.Top - 1}), sbpPageUp);
  EXPECT_EQ(ScrollBarHitTest(l, {5, l.Thumb.Bottom + 1}), sbpPageDown);
  // A bar too short for a thumb has none.
  EXPECT_TRUE(LayoutScrollBar(Rect(0, 0, 16, 36), true, info, 0).Thumb.IsEmpty());
}

TEST_F(ScrollBarsTest, TheFrameDrawsTheBarsArrowsAndThumb) {
  SetVert(99, 10, 0);
  screen.Process();
  const auto frames = screen.Recording(window).OpsOfKind(dkDrawFrameControl);
  ASSERT_GE(frames.size(), 2u);
  // The low byte tells which arrow is drawn; state flags such as DFCS_INACTIVE lie above it and
  // are masked off.
  EXPECT_EQ(frames[0].Flags2 & 0xFF, DFCS_SCROLLUP);
  EXPECT_EQ(frames[1].Flags2 & 0xFF, DFCS_SCROLLDOWN);
  EXPECT_FALSE(screen.Recording(window).OpsOfKind(dkDrawEdge).empty()) << "the thumb";
}

}  // namespace
