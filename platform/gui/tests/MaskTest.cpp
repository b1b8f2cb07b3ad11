/*
 * Drives a masked edit with simulated keys and clipboard shortcuts, then checks the text on
 * display and the value it reports. The fixture puts that edit and a plain one on the screen, sets
 * a date mask and the focus, and leaves a test to type or swap the mask. EditText() keeps blanks
 * and literals in place, while Text() drops the literals when the mask says so. The plain edit
 * gives the focus somewhere to go, since leaving the masked edit validates it and entering it
 * fixes the text that Escape brings back.
 */
#include "platform/gui/Mask.h"

#include <gtest/gtest.h>

#include "platform/gui/Clipboard.h"
#include "platform/gui/tests/StdControlsSupport.h"

namespace {

class MaskEditTest : public StdControlsTest {
 protected:
  TMaskEdit* edit = nullptr;
  TEdit* other = nullptr;

  void SetUp() override {
    StdControlsTest::SetUp();
    edit = Make<TMaskEdit>(10, 10, 121, 21);
    other = Make<TEdit>(10, 40, 121, 21);
    // Three fields split by semicolons: the mask itself, 1 to keep the literals in the value, and
    // the blank character, here a space.
    edit->SetEditMask("9999/99/99;1; ");
    edit->SetFocus();
    screen.Process();
  }
};

TEST_F(MaskEditTest, TypingADateStepsOverTheLiteralsAndBackspaceBlanks) {
  EXPECT_EQ(edit->EditText(), "    /  /  ");
  // Eight digits fill ten positions, because the cursor passes the slashes at 4 and 7 without a
  // key for them.
  screen.TypeText("20240506");
  EXPECT_EQ(edit->EditText(), "2024/05/06");
  EXPECT_EQ(edit->Text(), "2024/05/06");
  screen.TypeKey(VK_BACK);
  EXPECT_EQ(edit->EditText(), "2024/05/0 ");
  // The first of these blanks position 8; the second passes the slash at 7 and blanks 6, where the
  // cursor stays.
  screen.TypeKey(VK_BACK);
  screen.TypeKey(VK_BACK);
  EXPECT_EQ(edit->EditText(), "2024/0 /  ") << "Backspace steps over the literal";
  EXPECT_EQ(edit->SelStart(), 6);
  EXPECT_EQ(edit->SelLength(), 1) << "the cursor selects the character it overwrites";
  const int beeps = screen.BeepCount();
  screen.TypeText("x");
  EXPECT_EQ(screen.BeepCount(), beeps + 1);
  EXPECT_EQ(edit->EditText(), "2024/0 /  ");
  screen.PressKey(VK_HOME);
  screen.TypeText("1");
  EXPECT_EQ(edit->EditText(), "1024/0 /  ");
  // Typing "1" left the cursor at 1, so three presses go to 2, 3 and then 5.
  screen.PressKey(VK_RIGHT);
  screen.PressKey(VK_RIGHT);
  screen.PressKey(VK_RIGHT);
  EXPECT_EQ(edit->SelStart(), 5) << "Right steps over the literal";
  screen.PressKey(VK_DELETE);
  EXPECT_EQ(edit->EditText(), "1024/  /  ");
  EXPECT_EQ(edit->EditText().size(), 10u) << "Delete never closes up the text";
}

// Shift extends a selection from the cursor's character, its first byte: Home then Shift+End
// selects the whole text, and typing then replaces all of it.
TEST_F(MaskEditTest, ShiftExtendsTheSelectionFromTheCursorsCharacter) {
  screen.TypeText("20240506");
  struct Case {
    const char* Name;
    int Cursor;  // where Left or Home puts the cursor first
    uint16_t Key;
    int Start, Length;
  };
  // The anchor is the first byte of the cursor's character. From 5, Shift+End therefore covers 5
  // to 9, Shift+Home covers 0 to 4 without the cursor's own character, and Shift+Right covers just
  // 5.
  const Case cases[] = {
      {"Home, Shift+End", 0, VK_END, 0, 10},
      {"cursor on the month, Shift+End", 5, VK_END, 5, 5},
      {"cursor on the month, Shift+Home", 5, VK_HOME, 0, 5},
      {"cursor on the month, Shift+Right", 5, VK_RIGHT, 5, 1},
      {"cursor on the month, Shift+Left", 5, VK_LEFT, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    screen.PressKey(VK_HOME);
    // A fixed count of presses would not match the offset, as Right skips literals: position 5
    // takes four presses. The limit of 10 stops the loop if the cursor gets stuck.
    for (int i = 0; edit->SelStart() < c.Cursor && i < 10; ++i) screen.PressKey(VK_RIGHT);
    ASSERT_EQ(edit->SelStart(), c.Cursor);
    ASSERT_EQ(edit->SelLength(), 1);
    screen.PressKey(c.Key, {ssShift});
    EXPECT_EQ(edit->SelStart(), c.Start);
    EXPECT_EQ(edit->SelLength(), c.Length);
  }
  screen.PressKey(VK_HOME);
  screen.PressKey(VK_END, {ssShift});
  screen.TypeText("20260101");
  EXPECT_EQ(edit->EditText(), "2026/01/01");
}

TEST_F(MaskEditTest, DoubleByteCharactersTakeTwoAnyCharacterPositionsAndStayWhole) {
  edit->SetEditMask("CCCC;1;_");
  edit->SelectAll();
  // "a" takes position 0 and the double-byte character 1 and 2, which leaves only 3 blank.
  screen.TypeText("a" + Sjis("あ"));
  EXPECT_EQ(edit->EditText(), "a" + Sjis("あ") + "_");
  const int beeps = screen.BeepCount();
  screen.TypeText(Sjis("い"));
  EXPECT_EQ(screen.BeepCount(), beeps + 1) << "one position is left, the character needs two";
  screen.PressKey(VK_HOME);
  // The new character covers 0 and 1. Position 1 held the lead byte of the old one, so its second
  // byte at 2 must go too, or half a character would remain.
  screen.TypeText(Sjis("い"));
  EXPECT_EQ(edit->EditText(), Sjis("い") + "__") << "the half-covered character is blanked whole";
  EXPECT_EQ(edit->SelStart(), 2);
  // A single Backspace removes both bytes and moves the cursor back by two.
  screen.TypeKey(VK_BACK);
  EXPECT_EQ(edit->EditText(), "____");
  EXPECT_EQ(edit->SelStart(), 0);
  // A digit position refuses a double-byte character.
  edit->SetEditMask("00;1;_");
  edit->SelectAll();
  screen.TypeText(Sjis("１"));
  EXPECT_EQ(edit->EditText(), "__");
}

TEST_F(MaskEditTest, LeavingWithAnIncompleteTextKeepsTheFocusAndRaisesTheMaskError) {
  TErrorLog errors;
  edit->SetEditMask("000;1;_");
  edit->SelectAll();
  // A '0' position must be filled, unlike a '9', so "12" leaves position 2 missing.
  screen.TypeText("12");
  screen.PressKey(VK_TAB);
  ASSERT_EQ(errors.Messages.size(), 1u);
  EXPECT_EQ(errors.Messages[0], SMaskEditError);
  // Comparing with the wording as well as the constant makes a change of text or encoding show up
  // here.
  EXPECT_EQ(errors.Messages[0], Sjis("入力した値が入力マスクに合っていません。Esc キーで変更を取り消してください"));
  EXPECT_EQ(errors.Types[0], typeid(EDBEditError).name());
  EXPECT_TRUE(edit->Focused());
  EXPECT_EQ(edit->SelStart(), 2) << "the cursor waits at the first missing position";
  // The cursor already stands at 2, so one digit completes the text and the next Tab gets through
  // with no second error.
  screen.TypeText("3");
  screen.PressKey(VK_TAB);
  EXPECT_TRUE(other->Focused());
  EXPECT_EQ(errors.Messages.size(), 1u);
  // A text the user did not change is not validated.
  edit->SetText("");
  edit->SetFocus();
  screen.PressKey(VK_TAB);
  EXPECT_TRUE(other->Focused());
  EXPECT_EQ(errors.Messages.size(), 1u);
  EXPECT_THROW(
      {
        edit->SetFocus();
        edit->SetModified(true);
        edit->ValidateEdit();
      },
      EDBEditError);
}

TEST_F(MaskEditTest, EscapeRestoresTheTextTheControlWasEnteredWith) {
  edit->SetText("2024/01/01");
  // The edit has had the focus since SetUp, when it was blank. It must lose the focus and regain
  // it for 2024/01/01 to become the text it was entered with.
  other->SetFocus();
  edit->SetFocus();
  screen.PressKey(VK_HOME);
  screen.TypeText("1999");
  EXPECT_EQ(edit->Text(), "1999/01/01");
  EXPECT_TRUE(edit->Modified());
  screen.TypeKey(VK_ESCAPE);
  EXPECT_EQ(edit->Text(), "2024/01/01");
  EXPECT_FALSE(edit->Modified());
}

TEST_F(MaskEditTest, PastingTypesTheCharactersAndCuttingBlanks) {
  Clipboard().SetAsText("20240506");
  edit->SelectAll();
  screen.TypeKey('V', {ssCtrl});
  EXPECT_EQ(edit->EditText(), "2024/05/06");
  // The slashes in the pasted text meet the mask's own literals and are taken as such, so text
  // with or without them gives the same layout.
  Clipboard().SetAsText("1999/12/31");
  edit->SelectAll();
  screen.TypeKey('V', {ssCtrl});
  EXPECT_EQ(edit->EditText(), "1999/12/31");
  edit->Select(5, 2);
  // The cut positions 5 and 6 turn blank and the day stays at 8, as closing the gap would push
  // digits across a literal.
  screen.TypeKey('X', {ssCtrl});
  EXPECT_EQ(Clipboard().AsText(), "12");
  EXPECT_EQ(edit->EditText(), "1999/  /31");
  Clipboard().SetAsText("12ab");
  edit->SelectAll();
  const int beeps = screen.BeepCount();
  // "12" goes in, 'a' is refused at position 2 with one beep, and 'b' is not tried. The rest of
  // the old date is gone because it was selected.
  screen.TypeKey('V', {ssCtrl});
  EXPECT_EQ(edit->EditText(), "12  /  /  ") << "pasting stops at the first refused character";
  EXPECT_EQ(screen.BeepCount(), beeps + 1);
}

TEST_F(MaskEditTest, TextLeavesOutTheLiteralsWhenTheMaskDoesNotKeepThem) {
  // The 0 in the second field leaves the hyphen out of Text(), though EditText() still shows it.
  edit->SetEditMask("000-0000;0;_");
  edit->SetText("5551234");
  EXPECT_EQ(edit->EditText(), "555-1234");
  EXPECT_EQ(edit->Text(), "5551234");
  edit->SetEditMask("");
  EXPECT_FALSE(edit->IsMasked());
  EXPECT_EQ(edit->Text(), "5551234") << "the value stays when the mask goes";
  edit->SetEditMask(">LL;1;_");
  edit->SelectAll();
  screen.TypeText("ab");
  EXPECT_EQ(edit->Text(), "AB");
  int changes = 0;
  edit->OnChange = [&](TObject*) { ++changes; };
  edit->SetEditText("CD");
  // Setting both characters in one call counts as one change.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(edit->Text(), "CD");
}

}  // namespace
