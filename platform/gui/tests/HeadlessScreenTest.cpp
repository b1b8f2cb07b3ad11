/*
 * Checks the fake screen that GUI tests run on. Each test builds its own THeadlessScreen, which
 * then answers calls made through ScreenDevice() and through free functions such as GetMessage and
 * SetTimer. Scripted answers must be queued before the call that uses them; afterwards the test
 * reads back what was recorded. Time is a fake clock that a waiting loop moves forward, so the
 * timer test needs no real delay.
 */
#include "platform/gui/HeadlessScreen.h"

#include <gtest/gtest.h>

#include "platform/gui/GuiErrors.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/tests/TestWindows.h"

namespace {

// The one queued answer is used up by the first box, so the next two fall back to their default
// buttons: MB_DEFBUTTON2 on a Yes/No box picks No.
TEST(HeadlessScreenTest, MessageBoxesAreAnsweredFromTheScriptElseByTheirDefaultButton) {
  THeadlessScreen screen;
  screen.AnswerMessageBox(IDCANCEL);
  const uint32_t question = MB_OKCANCEL | MB_ICONINFORMATION;
  EXPECT_EQ(ScreenDevice().MessageBox(0, "Network?", "Info", question), IDCANCEL);
  EXPECT_EQ(ScreenDevice().MessageBox(0, "Again?", "Info", MB_YESNO | MB_DEFBUTTON2), IDNO) << "unscripted: the default button";
  EXPECT_EQ(ScreenDevice().MessageBox(0, "Stop", "Warn", MB_OK | MB_ICONSTOP), IDOK);
  ASSERT_EQ(screen.MessageBoxes().size(), 3u);
  EXPECT_EQ(screen.MessageBoxes()[0].Text, "Network?");
  EXPECT_EQ(screen.MessageBoxes()[0].Flags, question);
  EXPECT_TRUE(screen.MessageBoxes()[0].Scripted);
  EXPECT_FALSE(screen.MessageBoxes()[1].Scripted);
  // A callback sees the box first and may answer it.
  screen.OnMessageBox = [](const TShownMessageBox& box) { return box.Caption == "Ask" ? IDYES : 0; };
  EXPECT_EQ(ScreenDevice().MessageBox(0, "?", "Ask", MB_YESNO), IDYES);
}

TEST(HeadlessScreenTest, InputAndFolderDialogsAreScriptedAndCancelledWithoutAScript) {
  THeadlessScreen screen;
  screen.AnswerInputQuery(std::string("480"));
  screen.AnswerInputQuery(std::nullopt);
  std::string value = "0";
  EXPECT_TRUE(ScreenDevice().InputQuery("Time", "Minutes", value));
  EXPECT_EQ(value, "480");
  EXPECT_FALSE(ScreenDevice().InputQuery("Time", "Minutes", value));
  EXPECT_EQ(value, "480") << "a cancelled box leaves the value";
  std::string folder = "/old";
  EXPECT_FALSE(ScreenDevice().BrowseForFolder(0, "Pick", "/", folder));
  EXPECT_EQ(folder, "/old");
  screen.AnswerFolder(std::string("/data"));
  EXPECT_TRUE(ScreenDevice().BrowseForFolder(0, "Pick", "/", folder));
  EXPECT_EQ(folder, "/data");
  // Cancelled dialogs are recorded too: two input boxes and two folder boxes make four, and index
  // 2 is the folder box that had no answer.
  ASSERT_EQ(screen.Dialogs().size(), 4u);
  EXPECT_EQ(screen.Dialogs()[2].Kind, "BrowseForFolder");
  EXPECT_EQ(screen.Dialogs()[2].Prompt, "/");
}

TEST(HeadlessScreenTest, FontMetricsAreFixed) {
  THeadlessScreen screen;
  TFontDesc f;
  f.Height = -16;
  const TTextMetric tm = screen.GetTextMetrics(f);
  EXPECT_EQ(tm.Height, 16);
  EXPECT_EQ(tm.Ascent, 13);
  EXPECT_EQ(tm.AveCharWidth, 8);
  // Two single-byte characters take 8 each and the two-byte character 82 A0 takes 16, together 32.
  EXPECT_EQ(screen.TextExtent(f, "ab\x82\xA0").cx, 8 + 8 + 16);
  f.Height = 0;
  EXPECT_EQ(screen.GetTextMetrics(f).Height, 12);
  f.Style = {fsBold, fsItalic};
  f.Name = "Arial";
  EXPECT_EQ(screen.TextExtent(f, "abc").cx, 18) << "face and style do not change the widths";
}

TEST(HeadlessScreenTest, ALoopWaitingForInputThatNeverComesIsStopped) {
  THeadlessScreen screen;
  TMsg msg;
  // Nothing is queued and no timer runs, so the wait could never end; throwing keeps a test from
  // hanging here.
  EXPECT_THROW(GetMessage(msg, 0, 0, 0), EInvalidOperation);
}

TEST(HeadlessScreenTest, WaitingLetsTimeReachTheNextTimer) {
  // Declared before the screen, so it is destroyed after it; the window below is given its address
  // and is not destroyed by the test.
  TLoggingProc proc;
  THeadlessScreen screen;
  const HWND window = MakeTopWindow(&proc, Rect(0, 0, 10, 10));
  SetTimer(window, 1, 2500);
  TMsg msg;
  // A blocking loop gets its timer message: the wait moves the fake clock.
  while (GetMessage(msg, 0, 0, 0) && msg.message != WM_TIMER) DispatchMessage(msg);
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_GE(GetTickCount(), 1000000u + 2500u);
}

}  // namespace

namespace {

TEST(HeadlessScreenTest, TypedKeysMakeTheirCharacterMessagesBetweenDownAndUp) {
  TLoggingProc proc;
  THeadlessScreen screen;
  const HWND window = MakeTopWindow(&proc, Rect(0, 0, 10, 10));
  ShowWindow(window, SW_SHOW);
  screen.TypeKey('A');
  screen.TypeKey('A', {ssShift});
  screen.TypeKey('V', {ssCtrl});
  screen.TypeKey(VK_RETURN);
  screen.TypeKey(VK_F2);
  std::vector<uintptr_t> chars;
  for (const TMessage& m : proc.Of(WM_CHAR)) chars.push_back(m.WParam);
  // Shift decides the letter's case, Ctrl+V gives control code 22 (V is the 22nd letter) and
  // Return gives 13. F2 makes no character, so five keys leave four entries.
  EXPECT_EQ(chars, (std::vector<uintptr_t>{'a', 'A', 22, 13}));
  // The order of one key: down, character, up.
  std::vector<uint32_t> order;
  for (const TMessage& m : proc.Log) {
    if (m.Msg == WM_KEYDOWN || m.Msg == WM_CHAR || m.Msg == WM_KEYUP) order.push_back(m.Msg);
  }
  EXPECT_EQ(std::vector<uint32_t>(order.begin(), order.begin() + 3), (std::vector<uint32_t>{WM_KEYDOWN, WM_CHAR, WM_KEYUP}));
  MessageBeep(0);
  EXPECT_EQ(screen.BeepCount(), 1);
  DestroyWindow(window);
}

}  // namespace
