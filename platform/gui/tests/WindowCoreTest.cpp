/*
 * Exercises the window functions against a headless screen: creation and destruction, coordinates,
 * z-order, activation, focus, capture, hit testing, monitors and clamping. Windows are made with
 * logging procedures, and input comes from the screen's simulated mouse. The tests then check both
 * the state the functions report and the messages each procedure received. A procedure's Handler
 * can replace the default answer, which is how a test makes a window decline something.
 */
#include "platform/gui/WindowCore.h"

#include <gtest/gtest.h>

#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/Input.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/tests/TestWindows.h"

namespace {

class WindowCoreTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the screen goes first, while the procedures that
  // windows were created with still exist. Keep the procedures declared before it.
  TLoggingProc topProc, childProc, popupProc;
  THeadlessScreen screen;
};

TEST_F(WindowCoreTest, CreationSendsTheFirstMessagesAndAStaleIdFindsNothing) {
  const HWND top = MakeTopWindow(&topProc, Rect(10, 20, 210, 120), WS_POPUP | WS_BORDER);
  ASSERT_NE(top, 0u);
  std::vector<uint32_t> first;
  for (const TMessage& m : topProc.Log) first.push_back(m.Msg);
  // The whole log is compared, so an extra message or a changed order fails here as well.
  EXPECT_EQ(first, (std::vector<uint32_t>{WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE}));
  EXPECT_EQ(GetClientRect(top), Rect(0, 0, 198, 98)) << "inside a one-pixel border";
  // The client area starts inside the border, one pixel in from the window's corner at 10,20.
  EXPECT_EQ(ClientToScreen(top, {0, 0}), Point(11, 21));
  EXPECT_FALSE(IsWindowVisible(top));
  EXPECT_TRUE(DestroyWindow(top));
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(DestroyWindow(top));
  EXPECT_EQ(GetClientRect(top), TRect{});
  EXPECT_EQ(SetFocus(top), 0u);
  // The second DestroyWindow call on the stale id sent nothing more.
  EXPECT_EQ(topProc.Count(WM_DESTROY), 1);
  EXPECT_EQ(topProc.Count(WM_NCDESTROY), 1);
  // A child of a window that does not exist is not made.
  EXPECT_EQ(MakeChildWindow(&childProc, top, Rect(0, 0, 5, 5)), 0u);
}

TEST_F(WindowCoreTest, ChildrenLiveInTheParentsClientCoordinatesAndGoWithIt) {
  const HWND top = MakeTopWindow(&topProc, Rect(100, 100, 300, 300));
  const HWND child = MakeChildWindow(&childProc, top, Rect(10, 20, 60, 50));
  EXPECT_EQ(GetParent(child), top);
  EXPECT_EQ(GetTopLevelWindow(child), top);
  // Window rectangles are in screen coordinates: the parent's corner at 100,100 plus the child's
  // offset of 10,20.
  EXPECT_EQ(GetWindowRect(child), Rect(110, 120, 160, 150));
  EXPECT_EQ(MapWindowPoint(child, top, {1, 1}), Point(11, 21));
  EXPECT_EQ(WindowFromPoint({115, 125}), child);
  EXPECT_EQ(WindowFromPoint({250, 250}), top);
  EXPECT_EQ(WindowFromPoint({5, 5}), 0u);
  MoveWindow(top, 0, 0, 200, 200, true);
  // Only the parent moved; the child keeps its offset of 10,20, so its screen position follows.
  EXPECT_EQ(GetWindowRect(child), Rect(10, 20, 60, 50));
  DestroyWindow(top);
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(childProc.Count(WM_DESTROY), 1);
}

TEST_F(WindowCoreTest, ZOrderDecidesWhichSiblingIsHit) {
  const HWND top = MakeTopWindow(&topProc, Rect(0, 0, 100, 100));
  // These two procedures are local to the test, so the windows using them must be destroyed before
  // it returns, as the last line does.
  TLoggingProc p1, p2;
  const HWND a = MakeChildWindow(&p1, top, Rect(0, 0, 50, 50));
  const HWND b = MakeChildWindow(&p2, top, Rect(20, 20, 70, 70));
  EXPECT_EQ(WindowFromPoint({30, 30}), b) << "the later sibling is above";
  // GW_CHILD gives the topmost child, and GW_HWNDNEXT steps down to the one below it.
  EXPECT_EQ(GetWindow(top, GW_CHILD), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), a);
  BringWindowToTop(a);
  EXPECT_EQ(WindowFromPoint({30, 30}), a);
  // The two flags make the zero position and size ignored, so only the z-order changes.
  SetWindowPos(a, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(WindowFromPoint({30, 30}), b);
  ShowWindow(b, SW_HIDE);
  EXPECT_EQ(WindowFromPoint({30, 30}), a) << "hidden windows are not hit";
  DestroyWindow(top);
}

TEST_F(WindowCoreTest, PressingAWindowActivatesItUnlessItDeclines) {
  const HWND main = MakeTopWindow(&topProc, Rect(0, 0, 100, 100));
  ShowWindow(main, SW_SHOW);
  EXPECT_EQ(GetActiveWindow(), main);
  // A drop-down: shown without activation, and pressing it does not activate it either.
  const HWND popup = MakeTopWindow(&popupProc, Rect(200, 0, 300, 100), WS_POPUP);
  // MakeTopWindow takes no extended style, so it is set here, while the window is still hidden.
  SetWindowLong(popup, GWL_EXSTYLE, WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE);
  ShowWindow(popup, SW_SHOWNA);
  EXPECT_EQ(GetActiveWindow(), main);
  screen.Click({250, 50});
  EXPECT_EQ(GetActiveWindow(), main);
  EXPECT_EQ(popupProc.Count(WM_LBUTTONDOWN), 1) << "the press still reaches it";
  EXPECT_EQ(popupProc.Count(WM_MOUSEACTIVATE), 1);
  // A window that answers MA_NOACTIVATE stays inactive too; MA_ACTIVATE activates.
  TLoggingProc plainProc;
  const HWND plain = MakeTopWindow(&plainProc, Rect(400, 0, 500, 100));
  ShowWindow(plain, SW_SHOWNA);
  // Only the activation question is answered here; returning false leaves other messages to
  // DefWindowProc.
  plainProc.Handler = [](HWND, TMessage& m) {
    if (m.Msg != WM_MOUSEACTIVATE) return false;
    m.Result = MA_NOACTIVATE;
    return true;
  };
  screen.Click({450, 50});
  EXPECT_EQ(GetActiveWindow(), main);
  plainProc.Handler = nullptr;
  // Both clicks hit the same spot in a window with CS_DBLCLKS, so the clock is moved on to keep
  // the second from pairing with the first as a double click.
  screen.JumpClock(1000);
  screen.Click({450, 50});
  EXPECT_EQ(GetActiveWindow(), plain);
  // The window that loses activation is told so too.
  EXPECT_EQ(topProc.Of(WM_ACTIVATE).back().WParam, WA_INACTIVE);
  DestroyWindow(plain);  // before its procedure goes
}

TEST_F(WindowCoreTest, FocusFollowsActivationAndSkipsDisabledWindows) {
  const HWND top = MakeTopWindow(&topProc, Rect(0, 0, 100, 100));
  const HWND child = MakeChildWindow(&childProc, top, Rect(0, 0, 50, 50));
  ShowWindow(top, SW_SHOW);
  EXPECT_EQ(GetFocus(), top) << "activation focuses the window";
  // SetFocus returns the window that had the focus before, not the one that gets it.
  EXPECT_EQ(SetFocus(child), top);
  EXPECT_EQ(GetFocus(), child);
  // Each focus message names the other window: the gaining one learns who lost the focus, the
  // losing one who takes it.
  EXPECT_EQ(childProc.Of(WM_SETFOCUS).back().WParam, top);
  EXPECT_EQ(topProc.Of(WM_KILLFOCUS).back().WParam, child);
  EnableWindow(child, false);
  EXPECT_EQ(GetFocus(), 0u) << "a disabled window loses the focus";
  // Here 0 means both that nothing had the focus and that the disabled window was refused; the
  // next check shows that it stayed empty.
  EXPECT_EQ(SetFocus(child), 0u);
  EXPECT_EQ(GetFocus(), 0u);
  EnableWindow(child, true);
  SetFocus(child);
  // Hiding the top window also takes the focus from its child, and with no other window there,
  // nothing becomes active.
  ShowWindow(top, SW_HIDE);
  EXPECT_EQ(GetFocus(), 0u);
  EXPECT_EQ(GetActiveWindow(), 0u);
}

TEST_F(WindowCoreTest, CaptureKeepsTheMouseAndIsToldWhenItEnds) {
  const HWND top = MakeTopWindow(&topProc, Rect(0, 0, 100, 100));
  const HWND child = MakeChildWindow(&childProc, top, Rect(0, 0, 50, 50));
  ShowWindow(top, SW_SHOW);
  SetCapture(child);
  screen.MoveMouse({90, 90});
  ASSERT_EQ(childProc.Count(WM_MOUSEMOVE), 1) << "outside the window, still its mouse";
  // Captured positions are relative to the capturing window and may lie outside it. Child, parent
  // and screen share the origin 0,0 here, so the numbers stay the same.
  EXPECT_EQ(LParamToPoint(childProc.Of(WM_MOUSEMOVE)[0].LParam), Point(90, 90));
  SetCapture(top);
  // LParam names the window that takes over the capture.
  EXPECT_EQ(childProc.Of(WM_CAPTURECHANGED).back().LParam, static_cast<intptr_t>(top));
  ReleaseCapture();
  EXPECT_EQ(topProc.Count(WM_CAPTURECHANGED), 1);
  EXPECT_EQ(GetCapture(), 0u);
}

TEST_F(WindowCoreTest, TransparentPartsPassTheMouseToTheParent) {
  const HWND top = MakeTopWindow(&topProc, Rect(0, 0, 100, 100));
  MakeChildWindow(&childProc, top, Rect(0, 0, 50, 50));
  ShowWindow(top, SW_SHOW);
  // The child still covers the point, but its answer to the hit test sends the search on to the
  // window beneath.
  childProc.Handler = [](HWND, TMessage& m) {
    if (m.Msg != WM_NCHITTEST) return false;
    m.Result = HTTRANSPARENT;
    return true;
  };
  screen.Click({10, 10});
  EXPECT_EQ(childProc.Count(WM_LBUTTONDOWN), 0);
  EXPECT_EQ(topProc.Count(WM_LBUTTONDOWN), 1);
}

TEST_F(WindowCoreTest, ARightButtonReleaseAsksForTheContextMenu) {
  const HWND top = MakeTopWindow(&topProc, Rect(0, 0, 100, 100));
  MakeChildWindow(&childProc, top, Rect(0, 0, 50, 50));
  ShowWindow(top, SW_SHOW);
  screen.Click({10, 12}, mbRight);
  ASSERT_EQ(childProc.Count(WM_CONTEXTMENU), 1);
  // The position arrives in screen coordinates, which equal the client ones here because both
  // windows start at 0,0.
  EXPECT_EQ(LParamToPoint(childProc.Of(WM_CONTEXTMENU)[0].LParam), Point(10, 12));
  EXPECT_EQ(topProc.Count(WM_CONTEXTMENU), 1) << "not handled: passed to the parent";
}

TEST_F(WindowCoreTest, MonitorsAndWorkAreas) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  EXPECT_EQ(GetDesktopWorkArea(), Rect(0, 0, 1024, 728));
  screen.SetMonitors({{Rect(0, 0, 1024, 768), Rect(0, 0, 1024, 728), true}, {Rect(1024, 0, 2048, 768), Rect(1024, 30, 2048, 768), false}});
  // The rectangle has 24 pixels of its width on the first monitor and 76 on the second.
  EXPECT_EQ(MonitorFromRect(Rect(1000, 10, 1100, 20)).WorkArea, Rect(1024, 30, 2048, 768)) << "the larger share";
  EXPECT_EQ(MonitorFromRect(Rect(3000, 10, 3010, 20)).WorkArea, Rect(1024, 30, 2048, 768)) << "the nearest";
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 16);
}

TEST_F(WindowCoreTest, GeometryFromCallersIsClampedAndNeverOverflows) {
  const HWND top = MakeTopWindow(&topProc, Rect(0, 0, 10, 10));
  // Position and size are clamped separately, so the right edge ends at twice kMaxCoord, and the
  // negative height becomes 0. SWP_NOZORDER makes the 0 passed as the second argument ignored.
  EXPECT_TRUE(SetWindowPos(top, 0, INT32_MAX, INT32_MIN, INT32_MAX, -5, SWP_NOZORDER));
  const TRect r = GetWindowRectInParent(top);
  EXPECT_EQ(r.Left, kMaxCoord);
  EXPECT_EQ(r.Top, -kMaxCoord);
  EXPECT_EQ(r.Height(), 0);
  EXPECT_EQ(r.Width(), kMaxCoord);
  ShowWindow(top, SW_SHOW);
  screen.Process();  // a very large window still paints (its surface is cut)
}

}  // namespace
