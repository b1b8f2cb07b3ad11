/*
 * Checks when hints appear, what they say and what puts them away. The fixture shows a host with
 * one hinted button; a test moves the mouse over a control, advances the fake clock by the pause
 * and then asks HintManager() for the text and the window. TCellHints takes the other path: it
 * answers the manager's messages itself, to drop the pause and to give each part of the control
 * its own text.
 */
#include "platform/gui/Hints.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/tests/TestControls.h"

namespace {

// A control that gives each 20-pixel column its own hint, without a pause, as a grid's cells do.
class TCellHints : public TKeyControl {
 public:
  using TKeyControl::TKeyControl;
  int Shows = 0;

 protected:
  // A pause of zero makes the hint appear on the mouse move itself, without advancing the clock.
  void CMHintShowPause(TCMHintShowPause& m) override { *m.Pause() = 0; }
  void CMHintShow(TCMHintShow& m) override {
    TKeyControl::CMHintShow(m);
    ++Shows;
    THintInfo& info = *m.HintInfo();
    // Whole division picks the column: x 25 gives column 1, whose area runs from 20 up to 40. The
    // manager asks again only when the mouse leaves CursorRect, so a move to x 30 adds no show and
    // one to x 45 does.
    const int32_t column = info.CursorPos.X / 20;
    info.HintStr = "cell " + std::to_string(column);
    info.CursorRect = Rect(column * 20, 0, column * 20 + 20, Height());
    // This position is in screen coordinates, while CursorPos and CursorRect are relative to the
    // control; the hint goes directly below its column.
    info.HintPos = ClientToScreen({column * 20, Height()});
  }
};

class HintsTest : public ::testing::Test {
 protected:
  THeadlessScreen screen;
  std::unique_ptr<TTestHost> host = std::make_unique<TTestHost>(nullptr);
  TKeyControl* button = nullptr;

  void SetUp() override {
    // The manager is not a member of the fixture, so a hint from an earlier test could otherwise
    // carry over into this one.
    HintManager().CancelHint();
    host->SetBounds(100, 100, 300, 200);
    host->Show();
    button = new TKeyControl(host.get());
    button->SetBounds(10, 10, 80, 30);
    button->SetParent(host.get());
    button->SetHint("Save|Saves the report");
    button->SetShowHint(true);
    screen.Process();
  }
  void TearDown() override {
    // Must come before the host is destroyed, so that the manager is not left with a hint for a
    // control that is gone.
    HintManager().CancelHint();
    host.reset();
  }
  TPoint At(TControl* c, int32_t x, int32_t y) { return c->ClientToScreen({x, y}); }
  bool HintShowing() {
    THintWindow* w = HintManager().HintWindow();
    return w && w->IsShowing();
  }
};

TEST_F(HintsTest, AHintAppearsAfterThePauseWithTheShortTextAndWithoutActivation) {
  const HWND active = GetActiveWindow();
  screen.MoveMouse(At(button, 5, 5));
  // One millisecond short of the pause nothing may show; the single millisecond added next
  // completes it.
  screen.AdvanceClock(HintManager().HintPause - 1);
  EXPECT_FALSE(HintShowing());
  screen.AdvanceClock(1);
  ASSERT_TRUE(HintShowing());
  EXPECT_EQ(HintManager().HintText(), "Save");
  EXPECT_EQ(GetShortHint(button->Hint()), "Save");
  EXPECT_EQ(GetLongHint(button->Hint()), "Saves the report");
  EXPECT_EQ(GetActiveWindow(), active) << "the hint window never takes activation";
  const HWND hintWindow = HintManager().HintWindow()->Handle();
  EXPECT_EQ(screen.NativeWindow(hintWindow)->Activations(), 0);
  // It hides by itself after the hide pause.
  screen.AdvanceClock(HintManager().HintHidePause);
  EXPECT_FALSE(HintShowing());
}

// ポ is 83 7C: its second byte is no '|'.
TEST_F(HintsTest, TheBarThatSplitsAHintIsACharacterOfItsOwn) {
  const std::string po = "\x83\x7C";
  const struct {
    std::string Hint, Short, Long;
  } cases[] = {
      {po + "\x83\x43\x83\x93\x83\x67", po + "\x83\x43\x83\x93\x83\x67", po + "\x83\x43\x83\x93\x83\x67"},  // ポイント
      {po + "|" + po + po, po, po + po},
      {"a" + po + "|b|c", "a" + po, "b|c"},
  };
  // Without a bar both functions return the whole text. With several bars only the first one
  // splits, so the last case keeps "b|c" as its long hint.
  for (const auto& c : cases) {
    EXPECT_EQ(GetShortHint(c.Hint), c.Short) << c.Hint;
    EXPECT_EQ(GetLongHint(c.Hint), c.Long) << c.Hint;
  }
  button->SetHint(po + "\x83\x43\x83\x93\x83\x67|" + po);
  screen.MoveMouse(At(button, 5, 5));
  screen.AdvanceClock(HintManager().HintPause);
  ASSERT_TRUE(HintShowing());
  EXPECT_EQ(HintManager().HintText(), po + "\x83\x43\x83\x93\x83\x67");
}

TEST_F(HintsTest, AKeyOrAPressPutsTheHintAway) {
  screen.MoveMouse(At(button, 5, 5));
  screen.AdvanceClock(HintManager().HintPause);
  ASSERT_TRUE(HintShowing());
  button->SetFocus();
  screen.PressKey('X');
  EXPECT_FALSE(HintShowing());
  EXPECT_EQ(HintManager().HintControl(), nullptr);
}

TEST_F(HintsTest, AControlMayRefuseOrRewriteItsHintAndGiveEachAreaItsOwn) {
  auto* cells = new TCellHints(host.get());
  cells->SetBounds(10, 60, 100, 20);
  cells->SetParent(host.get());
  cells->SetShowHint(true);
  screen.MoveMouse(At(cells, 25, 5));
  EXPECT_TRUE(HintShowing()) << "no pause";
  EXPECT_EQ(HintManager().HintText(), "cell 1");
  screen.MoveMouse(At(cells, 30, 5));
  EXPECT_EQ(cells->Shows, 1) << "still inside the cell's hint area";
  screen.MoveMouse(At(cells, 45, 5));
  EXPECT_EQ(cells->Shows, 2);
  EXPECT_EQ(HintManager().HintText(), "cell 2");
  // OnShowHint may still refuse it.
  HintManager().OnShowHint = [](std::string&, bool& canShow, THintInfo&) { canShow = false; };
  screen.MoveMouse(At(cells, 65, 5));
  EXPECT_FALSE(HintShowing());
  // The handler is stored in the manager, which outlasts this test; left in place it would refuse
  // the hints of later tests.
  HintManager().OnShowHint = nullptr;
}

TEST_F(HintsTest, ControlsWithoutShowHintShowNone) {
  button->SetShowHint(false);
  screen.MoveMouse(At(button, 5, 5));
  screen.AdvanceClock(5000);
  EXPECT_FALSE(HintShowing());
  // ShowHint follows the parent while ParentShowHint is set.
  button->SetParentShowHint(true);
  // Only the host is changed here, yet the button now reports true although it was given false
  // above.
  host->SetShowHint(true);
  EXPECT_TRUE(button->ShowHint());
}

}  // namespace
