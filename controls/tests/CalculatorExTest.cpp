/*
 * Drives a calculator control by key codes, simulated mouse and keyboard input, the clipboard and
 * the wheel, and compares its display, status, value and layout with fixed results. Most tests use
 * the fixture's control, made anew for each test; within a test, the display and pending
 * operations carry over from step to step. The scaling and drop-down tests build their own
 * instances.
 */
#include "controls/CalculatorEx.h"

#include <gtest/gtest.h>

#include "controls/tests/ControlsTestSupport.h"
#include "platform/gui/Clipboard.h"

namespace {

class CalculatorTest : public ControlsExTest {
 protected:
  TCalculatorEx* calc = nullptr;
  void SetUp() override {
    ControlsExTest::SetUp();
    calc = Make<TCalculatorEx>(10, 10, 184, 127);
  }
  void Keys(const std::string& keys) {
    for (char k : keys) calc->CalcKey(k);
  }
};

TEST_F(CalculatorTest, KeySequences) {
  struct Case {
    // A hex escape takes in every hex digit after it, so Escape followed by 4 is written as two
    // adjacent literals; joined in one, the 4 would become part of the escape.
    std::string keys;
    // Entry stops at 15 digits, so the sixteenth in 1234567890123456 is dropped. A percent after +
    // is taken of the first operand, 200 + 200*10/100 = 220, while after * it gives 50*10/100 = 5.
    std::string display;
    // It reads = while an operation waits with a nonzero second operand, as after 12+3; the = key
    // or % completes the operation and brings Ok back.
    std::string equal;  // the equals button's caption afterwards
  } cases[] = {
      {"12+3", "3", "="},
      {"12+3=", "15", "Ok"},
      {"12+3\r", "15", "Ok"},
      {"200+10%", "220", "Ok"},
      {"200+10%=", "220", "Ok"},
      {"50*10%", "5", "Ok"},
      {"7-9=", "-2", "Ok"},
      {"1.5*2=", "3", "Ok"},
      {"1..5", "1.5", "Ok"},
      {"0+3", "3", "Ok"},  // no "=" while the operand is zero
      {"5/0=", "Error", "Ok"},
      {"5/0=123+", "Error", "Ok"},
      {"5/0=C", "0", "Ok"},
      {"5/0=\x1b" "4", "4", "Ok"},
      {"9s", "3", "Ok"},
      {"4IS", "Error", "Ok"},
      {"0r", "Error", "Ok"},
      {"4R", "0.25", "Ok"},
      {"1234567890123456", "123456789012345", "Ok"},
      {"5I\b", "0", "Ok"},
      {"123\b", "12", "Ok"},
      {"3+4c", "0", "Ok"},
      {"1/3=", "0.333333333333333", "Ok"},
  };
  for (const Case& c : cases) {
    // An error outlasts digits and operators, as 5/0=123+ shows, so without this one case would
    // spoil the next.
    calc->Clear();
    Keys(c.keys);
    EXPECT_EQ(calc->DisplayText(), c.display) << c.keys;
    EXPECT_EQ(calc->EqualButton()->Caption(), c.equal) << c.keys;
    EXPECT_EQ(calc->TextBox()->Caption(), c.display);
  }
  calc->Clear();
  Keys("5/0=");
  EXPECT_EQ(calc->Status(), 2);
  // DisplayValue alone cannot tell an error from a true zero; Status and the varError variant can.
  EXPECT_EQ(calc->DisplayValue(), 0);
  EXPECT_EQ(calc->Value().VType(), varError);
  calc->Clear();
  Keys("2.5");
  EXPECT_EQ(calc->Value().AsFloat(), 2.5);
}

TEST_F(CalculatorTest, AResultThatIsNotFiniteIsAnError) {
  Keys("999999999999999");
  // Each round multiplies by about 1e15; a double ends near 1.8e308, so the twentieth product,
  // about 1e315, is past it. The cap of 25 makes a missing error fail the test instead of looping
  // forever.
  for (int i = 0; i < 25 && calc->Status() != 2; ++i) Keys("*999999999999999=");
  EXPECT_EQ(calc->Status(), 2);
  EXPECT_EQ(calc->DisplayText(), "Error");
}

TEST_F(CalculatorTest, ButtonsClipboardAndWheel) {
  ASSERT_EQ(calc->Buttons().size(), 22u);
  TSpeedButtonEx* seven = calc->Buttons()[0];
  EXPECT_EQ(seven->Caption(), "7");
  // Columns repeat every 29 pixels (27 and a gap of 2) and rows every 24 (22 and 2): the sixth
  // column starts at 6 + 5*29 = 151, and a two-row button is 22 + 2 + 22 = 46 high.
  EXPECT_EQ(seven->BoundsRect(), Bounds(6, 29, 27, 22));
  EXPECT_EQ(seven->Font().Color(), clBlue);
  EXPECT_EQ(calc->Buttons()[5]->BoundsRect(), Bounds(151, 29, 27, 46)) << "C is two rows high";
  EXPECT_EQ(calc->Buttons()[3]->Font().Color(), clRed);
  EXPECT_EQ(calc->EqualButton()->BoundsRect(), Bounds(122, 101, 56, 22));
  EXPECT_EQ(calc->TextBox()->Caption(), "0");
  screen.Click(At(seven, 5, 5));
  screen.Click(At(calc->Buttons()[1], 5, 5));
  EXPECT_EQ(calc->DisplayText(), "78");
  // Keys reach CalcKey.
  calc->SetFocus();
  screen.TypeText("+2");
  screen.TypeKey(VK_RETURN);
  EXPECT_EQ(calc->DisplayText(), "80");
  // Ctrl+C copies the display; Ctrl+V shows the clipboard's number.
  calc->CalcKey(3);
  EXPECT_EQ(Clipboard().AsText(), "80");
  Clipboard().SetAsText("  42.5 ");
  calc->CalcKey(22);
  EXPECT_EQ(calc->DisplayText(), "42.5");
  Clipboard().SetAsText("abc");
  EXPECT_THROW(calc->CalcKey(22), EConvertError);
  // The wheel: towards the user subtracts 1.
  Wheel(calc, -120);
  // 42.5 - 1 also proves that the failed paste left the display as it was.
  EXPECT_EQ(calc->DisplayText(), "41.5");
  Wheel(calc, 120);
  Wheel(calc, 120);
  EXPECT_EQ(calc->DisplayText(), "43.5");
}

// Full-width ３ is 82 52 and イ 83 43: their second bytes are the keys R (1/x) and C (clear).
TEST_F(CalculatorTest, ATypedDoubleByteCharacterIsNoKey) {
  calc->SetFocus();
  // With 4 on display either stray key would show: R would give 0.25 and C would give 0.
  screen.TypeText("4");
  screen.TypeText(Sjis("３"));
  EXPECT_EQ(calc->DisplayText(), "4");
  screen.TypeText(Sjis("イ"));
  EXPECT_EQ(calc->DisplayText(), "4");
  screen.TypeText("R");
  EXPECT_EQ(calc->DisplayText(), "0.25");
}

TEST_F(CalculatorTest, TheLayoutScalesWhenThePixelDensitiesDiffer) {
  TCalculatorEx other(nullptr);
  other.BeginLoading();
  other.SetPixelsPerInch(96);
  other.EndLoading();
  EXPECT_EQ(other.Buttons()[5]->BoundsRect(), Bounds(151, 29, 27, 46)) << "the same density: unchanged";
  TCalculatorEx scaled(nullptr);
  scaled.BeginLoading();
  scaled.SetPixelsPerInch(120);
  scaled.EndLoading();
  // -11 at 120 is -9 at 96 (the screen's); "0" is then 9 high against 13: everything x 9/13.
  EXPECT_EQ(scaled.Font().Height(), -9);
  EXPECT_EQ(scaled.TextHeight(), 9);
  // Rounded to the nearest pixel: 151*9/13 = 104.5 gives 105, 29 gives 20, 27 gives 19 and 46
  // gives 32.
  EXPECT_EQ(scaled.Buttons()[5]->BoundsRect(), Bounds(105, 20, 19, 32));
  EXPECT_EQ(scaled.ClientWidth(), 127);
  EXPECT_EQ(scaled.ClientHeight(), 88);
  EXPECT_EQ(scaled.PixelsPerInch(), 96);
}

TEST_F(CalculatorTest, TheDropDownClosesOnConfirmation) {
  TCloseUpRecorder owner;
  TPopupCalculatorEx popup(nullptr);
  popup.SetDropDownOwner(&owner);
  popup.OpenWithValue(2);
  EXPECT_EQ(popup.DisplayText(), "2");
  popup.CalcKey('*');
  popup.CalcKey('3');
  popup.CalcKey('\r');
  EXPECT_EQ(popup.DisplayText(), "6") << "the first Enter completes the operation";
  EXPECT_TRUE(owner.Calls.empty());
  popup.CalcKey('\r');
  EXPECT_EQ(owner.Calls, std::vector<bool>{true});
  EXPECT_EQ(popup.Value().AsFloat(), 6);
  popup.CalcKey('=');
  EXPECT_EQ(owner.Calls.size(), 2u);
  popup.Perform(WM_KEYDOWN, VK_ESCAPE, 0);
  popup.Perform(CM_WANTSPECIALKEY, VK_RETURN, 0);
  popup.Perform(CM_WANTSPECIALKEY, VK_ESCAPE, 0);
  popup.Perform(WM_IMAGE_OR_CLOSEUP, 0, 0);
  // In order: the second Enter, =, the Escape key-down, the special-key messages for Enter and
  // Escape, and the close-up message, which counts as a cancel.
  EXPECT_EQ(owner.Calls, (std::vector<bool>{true, true, false, true, false, false}));
  EXPECT_TRUE(popup.Flat());
  EXPECT_TRUE(popup.Buttons()[0]->Flat());
  popup.SetFlat(true);
  EXPECT_FALSE(popup.Buttons()[0]->Flat()) << "any change makes the buttons non-flat";
  // It is shown without activation through Visible.
  popup.SetBounds(300, 300, popup.Width(), popup.Height());
  popup.SetVisible(true);
  screen.Process();
  EXPECT_TRUE(IsWindowVisible(popup.Handle()));
}

}  // namespace
