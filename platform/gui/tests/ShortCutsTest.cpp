/*
 * Checks how a key and its modifiers are packed into one 16-bit shortcut, unpacked again, turned
 * into menu text and back, and derived from a key message.
 */
#include "platform/gui/ShortCuts.h"

#include <gtest/gtest.h>

#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/Keyboard.h"

namespace {

TEST(ShortCutsTest, KeysAndModifiersPackIntoSixteenBits) {
  // The Alt bit 0x8000 plus the key code 0x28 of the Down key.
  EXPECT_EQ(ShortCut(VK_DOWN, {ssAlt}), 0x8028);  // the drop-down buttons' Alt+Down
  EXPECT_EQ(ShortCut(VK_DELETE, {ssAlt}), scAlt | VK_DELETE);
  EXPECT_EQ(ShortCut(VK_OEM_7, {ssCtrl}), scCtrl | 222);
  EXPECT_EQ(ShortCut('F', {ssCtrl, ssShift}), scCtrl | scShift | 'F');
  // A key code has to fit in the low byte; the bits above it hold the modifiers.
  EXPECT_EQ(ShortCut(0x1234, {}), scNone) << "not a key";
  uint16_t key = 0;
  TShiftState shift;
  ShortCutToKey(scCtrl | scShift | VK_RETURN, key, shift);
  EXPECT_EQ(key, VK_RETURN);
  EXPECT_EQ(shift, (TShiftState{ssCtrl, ssShift}));
}

TEST(ShortCutsTest, TextFormsGoBothWays) {
  struct TCase {
    TShortCut Shortcut;
    const char* Text;
  };
  const TCase cases[] = {
      {scCtrl | 'C', "Ctrl+C"},         {scAlt | VK_DOWN, "Alt+Down"},      {VK_DELETE, "Del"},
      {scShift | VK_INSERT, "Shift+Ins"}, {scCtrl | scShift | VK_F1, "Shift+Ctrl+F1"}, {scCtrl | VK_RETURN, "Ctrl+Enter"},
      {scAlt | VK_DELETE, "Alt+Del"},   {VK_F12, "F12"},
  };
  // Shift is written before Ctrl in the text, whatever the order of the flags.
  for (const TCase& c : cases) {
    EXPECT_EQ(ShortCutToText(c.Shortcut), c.Text);
    EXPECT_EQ(TextToShortCut(c.Text), c.Shortcut) << c.Text;
  }
  EXPECT_EQ(TextToShortCut("ctrl+c"), scCtrl | 'C');
  // A known modifier does not rescue an unknown key name.
  EXPECT_EQ(TextToShortCut("Ctrl+Nothing"), scNone);
  EXPECT_EQ(ShortCutToText(0x00FF), "");
}

TEST(ShortCutsTest, AKeyMessageGivesItsShortcutWithTheKeyboardState) {
  THeadlessScreen screen;
  ApplyKeyTransition(VK_CONTROL, true);
  TMessage m{WM_KEYDOWN, 'V', 1, 0};
  EXPECT_EQ(ShortCutFromMessage(TWMKey{m}), scCtrl | 'V');
  // Released again, or Ctrl would also count in the second message.
  ApplyKeyTransition(VK_CONTROL, false);
  // Here Alt comes from the message's own flag; the Alt key was never pressed in the keyboard
  // state.
  TMessage alt{WM_SYSKEYDOWN, VK_DOWN, static_cast<intptr_t>(KF_ALTDOWN | 1), 0};
  EXPECT_EQ(ShortCutFromMessage(TWMKey{alt}), scAlt | VK_DOWN);
}

}  // namespace
