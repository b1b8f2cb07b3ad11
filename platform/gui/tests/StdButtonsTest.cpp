/*
 * Drives buttons, check boxes and radio buttons with simulated mouse and keyboard input and checks
 * clicks, focus, state and drawing. Controls are made on the host form of the shared fixture, and
 * their handlers count clicks or log names, so a test can tell who reacted and how often. Key
 * presses go to the control with the focus, and Enter, Escape and accelerators may be passed from
 * there to another button. The tests therefore set the focus before they type.
 */
#include "platform/gui/StdButtons.h"
#include "platform/gui/FrameDrawing.h"

#include <gtest/gtest.h>

#include "platform/gui/StdCtrls.h"
#include "platform/gui/tests/StdControlsSupport.h"

namespace {

using ButtonsTest = StdControlsTest;

TEST_F(ButtonsTest, AButtonClicksOnReleaseOverItOnSpaceAndOnEnter) {
  auto* button = Make<TButton>(10, 10, 75, 25);
  button->SetCaption("OK");
  int clicks = 0;
  button->OnClick = [&](TObject*) { ++clicks; };
  screen.Click(At(button, 30, 12));
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(button->Focused()) << "a press takes the focus";
  // Held down and released off the button: no click.
  screen.MouseDown(At(button, 30, 12));
  EXPECT_TRUE(button->Pushed());
  // The mouse button is still held here, so the button has to follow the pointer and come up once
  // it leaves.
  screen.MoveMouse(At(button, 200, 12));
  EXPECT_FALSE(button->Pushed());
  screen.MouseUp(At(button, 200, 12));
  EXPECT_EQ(clicks, 1);
  // TypeKey presses and releases the key; the separate steps below show that the click belongs to
  // the release.
  screen.TypeKey(VK_SPACE);
  EXPECT_EQ(clicks, 2);
  screen.KeyDown(VK_SPACE);
  EXPECT_TRUE(button->Pushed()) << "Space holds the button down until it is released";
  EXPECT_EQ(clicks, 2);
  screen.KeyUp(VK_SPACE);
  EXPECT_EQ(clicks, 3);
  screen.TypeKey(VK_RETURN);
  EXPECT_EQ(clicks, 4) << "Enter presses the focused button";
  // A disabled button ignores the click, so the count stays at 4.
  button->SetEnabled(false);
  screen.Click(At(button, 30, 12));
  EXPECT_EQ(clicks, 4);
}

TEST_F(ButtonsTest, EnterPressesTheDefaultButtonAndEscapeTheCancelButton) {
  auto* edit = Make<TEdit>(10, 10, 121, 21);
  auto* ok = Make<TButton>(10, 50, 75, 25);
  auto* cancel = Make<TButton>(100, 50, 75, 25);
  auto* other = Make<TButton>(190, 50, 75, 25);
  ok->SetDefault(true);
  cancel->SetCancel(true);
  std::vector<std::string> log;
  ok->OnClick = [&](TObject*) { log.push_back("ok"); };
  cancel->OnClick = [&](TObject*) { log.push_back("cancel"); };
  other->OnClick = [&](TObject*) { log.push_back("other"); };
  // An edit uses neither Enter nor Escape itself, so both keys go on to the default and the cancel
  // button.
  edit->SetFocus();
  screen.Process();
  // With the focus on a control that is no button, the default button is the one Enter would
  // press.
  EXPECT_TRUE(ok->Active());
  screen.TypeKey(VK_RETURN);
  screen.TypeKey(VK_ESCAPE);
  EXPECT_EQ(log, (std::vector<std::string>{"ok", "cancel"}));
  // Another button with the focus takes Enter; the default button is no longer the active one.
  other->SetFocus();
  EXPECT_FALSE(ok->Active());
  EXPECT_TRUE(other->Active());
  screen.TypeKey(VK_RETURN);
  EXPECT_EQ(log.back(), "other");
  edit->SetFocus();
  EXPECT_TRUE(ok->Active());
  // A memo that wants Enter keeps it.
  auto* memo = Make<TMemo>(10, 90, 150, 60);
  memo->SetFocus();
  // Emptied so that any entry made by the next two Enter presses would show; the line break in the
  // memo proves that it got the first one.
  log.clear();
  screen.TypeKey(VK_RETURN);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(memo->Text(), "\r\n");
  // Enter with a modifier is not the default button's.
  edit->SetFocus();
  screen.PressKey(VK_RETURN, {ssShift});
  EXPECT_TRUE(log.empty());
  // The active default button has a dark outer frame.
  const std::vector<TDrawOp> frames = PaintOps(ok, dkFrameRect);
  ASSERT_FALSE(frames.empty());
  // The first frame drawn runs along the full client edge. The focus is back on the edit, so the
  // default button is the active one.
  EXPECT_EQ(frames[0].Rect, ok->ClientRect());
}

TEST_F(ButtonsTest, AnAcceleratorPressesTheButtonWhenTheFocusTakesNoCharacters) {
  auto* save = Make<TButton>(10, 10, 75, 25);
  save->SetCaption("&Save");
  auto* box = Make<TCheckBox>(10, 50, 97, 17);
  int clicks = 0;
  save->OnClick = [&](TObject*) { ++clicks; };
  // A check box takes no typed characters, so a plain S without Alt works as the accelerator.
  box->SetFocus();
  screen.TypeKey('S');
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(IsAccel('s', "&Save"));
  // A doubled ampersand stands for a literal one and marks nothing. In the next text the pair is
  // skipped and the single one before d counts, while an ampersand at the very end has no letter
  // to mark.
  EXPECT_FALSE(IsAccel('a', "S&&ave"));
  EXPECT_TRUE(IsAccel('d', "A&&B&d"));
  EXPECT_FALSE(IsAccel('x', "x&"));
}

// A double-byte character is no accelerator: the second byte of ゴ (83 53) is an 'S'.
TEST_F(ButtonsTest, ATypedDoubleByteCharacterPressesNoButtonByItsSecondByte) {
  auto* save = Make<TButton>(10, 10, 75, 25);
  save->SetCaption("&Save");
  auto* box = Make<TCheckBox>(10, 50, 97, 17);
  int clicks = 0;
  save->OnClick = [&](TObject*) { ++clicks; };
  box->SetFocus();
  screen.TypeText(Sjis("ゴ"));
  EXPECT_EQ(clicks, 0);
  // The same letter typed by itself still clicks, so it was the double-byte pair that was held
  // back above.
  screen.TypeText("s");
  EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonsTest, ACheckBoxTogglesWithTheMouseAndSpaceAndCyclesThroughGrayed) {
  auto* box = Make<TCheckBox>(10, 10, 97, 17);
  box->SetCaption("check");
  int clicks = 0;
  box->OnClick = [&](TObject*) { ++clicks; };
  screen.Click(At(box, 5, 8));
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(clicks, 1);
  screen.TypeKey(VK_SPACE);
  EXPECT_EQ(box->State(), cbUnchecked);
  box->SetAllowGrayed(true);
  std::vector<TCheckBoxState> states;
  // Three presses go once round all three states, from unchecked back to unchecked.
  for (int i = 0; i < 3; ++i) {
    screen.TypeKey(VK_SPACE);
    states.push_back(box->State());
  }
  EXPECT_EQ(states, (std::vector<TCheckBoxState>{cbGrayed, cbChecked, cbUnchecked}));
  // Setting the state from the program runs Click too; setting the same state does not.
  clicks = 0;
  box->SetChecked(true);
  box->SetChecked(true);
  EXPECT_EQ(clicks, 1);
  const std::vector<TDrawOp> frames = PaintOps(box, dkDrawFrameControl);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Flags, DFC_BUTTON);
  EXPECT_TRUE(frames[0].Flags2 & DFCS_CHECKED);
  // The box is 13 high in a control of 17, so it starts at (17 - 13) / 2 = 2.
  EXPECT_EQ(frames[0].Rect, Bounds(0, 2, 13, 13)) << "the box sits left, centred on the caption";
}

TEST_F(ButtonsTest, OneRadioButtonOfAParentIsCheckedAndArrowsMoveTheCheck) {
  auto* a = Make<TRadioButton>(10, 10, 100, 17);
  auto* b = Make<TRadioButton>(10, 30, 100, 17);
  auto* c = Make<TRadioButton>(10, 50, 100, 17);
  a->SetChecked(true);
  // Only the checked button is a tab stop, so Tab enters the group at the current choice; the stop
  // moves along with the check.
  EXPECT_TRUE(a->TabStop());
  EXPECT_FALSE(b->TabStop());
  int clicks = 0;
  b->OnClick = [&](TObject*) { ++clicks; };
  // Checking one button clears its sibling, though the click handler of b runs only once.
  screen.Click(At(b, 5, 8));
  EXPECT_TRUE(b->Checked());
  EXPECT_FALSE(a->Checked());
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(b->TabStop());
  EXPECT_FALSE(a->TabStop());
  // The click left the focus on b, so Down goes to c and Up comes back; the check follows the
  // focus without Space being pressed.
  screen.PressKey(VK_DOWN);
  EXPECT_TRUE(c->Focused());
  EXPECT_TRUE(c->Checked());
  EXPECT_FALSE(b->Checked());
  screen.PressKey(VK_UP);
  EXPECT_TRUE(b->Checked());
}

}  // namespace
