/*
 * Checks the life of the text caret: it starts hidden, hides are counted, it is shown in its
 * window's coordinates and on the top-level surface, and it disappears with its window.
 */
#include "platform/gui/Caret.h"

#include <gtest/gtest.h>

#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/tests/TestWindows.h"

namespace {

TEST(CaretTest, ACaretIsCreatedHiddenAndHidingNests) {
  TLoggingProc proc, otherProc;
  THeadlessScreen screen;
  const HWND window = MakeTopWindow(&proc, Rect(50, 60, 250, 160));
  const HWND child = MakeChildWindow(&otherProc, window, Rect(10, 20, 110, 60));
  ASSERT_TRUE(CreateCaret(child, 1, 12));
  EXPECT_FALSE(GetCaretState().Visible);
  ASSERT_TRUE(SetCaretPos(5, 3));
  ASSERT_TRUE(ShowCaret(child));
  TCaretState s = GetCaretState();
  EXPECT_TRUE(s.Visible);
  EXPECT_EQ(s.Rect, Rect(5, 3, 6, 15));
  // The screen draws it at the window's place on the top-level surface.
  EXPECT_EQ(screen.NativeWindow(window)->Caret(), Rect(15, 23, 16, 35));
  HideCaret(0);
  HideCaret(0);
  ShowCaret(0);
  EXPECT_FALSE(GetCaretState().Visible) << "two hides need two shows";
  EXPECT_FALSE(screen.NativeWindow(window)->Caret().has_value());
  ShowCaret(0);
  EXPECT_TRUE(GetCaretState().Visible);
  EXPECT_FALSE(ShowCaret(window)) << "not the caret's window";
  // It goes with its window.
  DestroyWindow(child);
  // No DestroyCaret call is needed, and later calls such as SetCaretPos then fail.
  EXPECT_EQ(GetCaretState().Window, 0u);
  EXPECT_FALSE(SetCaretPos(1, 1));
}

}  // namespace
