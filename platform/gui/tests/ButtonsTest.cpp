/*
 * Drives speed buttons, bitmap buttons and modal dialogs with simulated mouse and keyboard input,
 * then checks their state, drawing and results. The speed-button tests work on controls placed on
 * a shared host window and read back the drawing operations the screen recorded. The modal tests
 * queue closures before calling ShowModal; the application's idle handler runs one per idle pass,
 * so each acts while ShowModal is still waiting, and the call returns once a button has ended the
 * run.
 */
#include "platform/gui/Buttons.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "platform/gui/FrameDrawing.h"
#include "platform/gui/Forms.h"
#include "platform/gui/Input.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/tests/StdControlsSupport.h"

namespace {

// Exposes the face a speed button shows.
class TProbeButton : public TSpeedButton {
 public:
  using TSpeedButton::TSpeedButton;
  TButtonState Face() const { return State(); }
};

class SpeedButtonTest : public StdControlsTest {
 protected:
  // Earlier recordings are dropped and the whole host is repainted at once, so the result holds
  // the operations of one fresh paint and counts such as "exactly one edge" make sense. Speed
  // buttons are looked up under the host's handle because they paint on its surface.
  std::vector<TDrawOp> HostOps(TDrawOpKind kind) {
    screen.ClearRecordings();
    InvalidateRect(host->Handle(), nullptr, true);
    UpdateWindow(host->Handle());
    return screen.Recording(host->Handle()).OpsOfKind(kind);
  }
};

TEST_F(SpeedButtonTest, AClickIsAReleaseOverTheButton) {
  auto* button = Make<TProbeButton>(10, 10, 23, 22);
  int clicks = 0;
  button->OnClick = [&](TObject*) { ++clicks; };
  screen.MouseDown(At(button, 5, 5));
  EXPECT_EQ(button->Face(), bsDown);
  // The button is 23 pixels wide, so x = 50 is well outside it while the mouse button is still
  // held.
  screen.MoveMouse(At(button, 50, 5));
  EXPECT_EQ(button->Face(), bsUp) << "off the button it comes up";
  screen.MouseUp(At(button, 50, 5));
  EXPECT_EQ(clicks, 0);
  screen.Click(At(button, 5, 5));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(button->Face(), bsUp);
  // No group index has been set, so the request to stay down is refused.
  button->SetDown(true);
  EXPECT_FALSE(button->Down()) << "only a grouped button stays down";
  button->SetEnabled(false);
  screen.Click(At(button, 5, 5));
  EXPECT_EQ(clicks, 1);
}

TEST_F(SpeedButtonTest, GroupedButtonsAreDownOneAtATime) {
  auto* a = Make<TProbeButton>(10, 10, 23, 22);
  auto* b = Make<TProbeButton>(40, 10, 23, 22);
  auto* other = Make<TProbeButton>(70, 10, 23, 22);
  a->SetGroupIndex(1);
  b->SetGroupIndex(1);
  other->SetGroupIndex(2);
  // Put down before the others are clicked, so that the later check can show clicks in group 1
  // leaving group 2 as it was.
  other->SetDown(true);
  screen.Click(At(a, 5, 5));
  EXPECT_TRUE(a->Down());
  EXPECT_EQ(a->Face(), bsExclusive);
  screen.Click(At(b, 5, 5));
  EXPECT_TRUE(b->Down());
  EXPECT_FALSE(a->Down());
  EXPECT_TRUE(other->Down()) << "another group is left alone";
  screen.Click(At(b, 5, 5));
  EXPECT_TRUE(b->Down()) << "without AllowAllUp the down button stays down";
  // Set on one button and read back through the other: the setting belongs to the group. From here
  // a click on the down button may leave the whole group up.
  b->SetAllowAllUp(true);
  EXPECT_TRUE(a->AllowAllUp()) << "the group shares the setting";
  screen.Click(At(b, 5, 5));
  EXPECT_FALSE(b->Down());
  EXPECT_FALSE(a->Down());
}

TEST_F(SpeedButtonTest, AFlatButtonShowsItsEdgeWhileTheMouseIsOverIt) {
  auto* button = Make<TProbeButton>(10, 10, 23, 22);
  button->SetFlat(true);
  EXPECT_TRUE(HostOps(dkDrawEdge).empty());
  screen.MoveMouse(At(button, 5, 5));
  // The repaint is forced here, so this shows which edge the hover state paints, not whether the
  // mouse move itself caused a repaint.
  std::vector<TDrawOp> edges = HostOps(dkDrawEdge);
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].Flags, BDR_RAISEDINNER);
  screen.MoveMouse(At(button, 100, 100));
  EXPECT_TRUE(HostOps(dkDrawEdge).empty());
  // A plain button is a push-button face.
  button->SetFlat(false);
  EXPECT_EQ(HostOps(dkDrawFrameControl).size(), 1u);
}

TEST_F(SpeedButtonTest, GlyphsAndCaptionsAreLaidOutAndPickedByState) {
  TBitmap canvasOwner(1, 1);
  // The margin of -1 asks for centring. Glyph, spacing and a 12-pixel caption make 16 + 4 + 12 =
  // 32, and (75 - 32) / 2 rounds up to x = 22; the text follows at 22 + 16 + 4 = 42. Vertically,
  // (25 - 16) / 2 and (25 - 12) / 2 round up to 5 and 7.
  const TGlyphLayout l = LayoutGlyph(canvasOwner.Canvas(), Rect(0, 0, 75, 25), 16, 16, "OK", blGlyphLeft, -1, 4);
  EXPECT_EQ(l.Glyph, Bounds(22, 5, 16, 16)) << "glyph, spacing and caption centred together";
  EXPECT_EQ(l.Text, Bounds(42, 7, 12, 12));
  // With no caption the spacing of 4 is left out as well: (70 - 32) / 2 = 19 on both axes, where
  // counting it would have moved the glyph up.
  const TGlyphLayout top = LayoutGlyph(canvasOwner.Canvas(), Rect(0, 0, 70, 70), 32, 32, "", blGlyphTop, -1, 4);
  EXPECT_EQ(top.Glyph, Bounds(19, 19, 32, 32));
  EXPECT_TRUE(top.Text.IsEmpty());
  auto* button = Make<TProbeButton>(10, 10, 40, 30);
  button->Glyph().SetSize(32, 16);  // two pictures: up and disabled
  button->SetNumGlyphs(2);
  // Too large a count is cut to 4, not refused, so the count of 2 has to be set again before the
  // drawing check.
  button->SetNumGlyphs(7);
  EXPECT_EQ(button->NumGlyphs(), 4);
  button->SetNumGlyphs(2);
  button->SetEnabled(false);
  const std::vector<TDrawOp> images = HostOps(dkDrawImage);
  ASSERT_EQ(images.size(), 1u);
  // A 32-pixel strip with two pictures gives 16 pixels each, and the second starts at x = 16.
  EXPECT_EQ(images[0].SourceRect, Bounds(16, 0, 16, 16)) << "the disabled picture";
}

TEST_F(SpeedButtonTest, BitmapButtonKindsGiveCaptionsAndKeys) {
  auto* edit = Make<TEdit>(10, 60, 100, 21);
  auto* ok = Make<TBitBtn>(10, 10, 75, 25);
  auto* cancel = Make<TBitBtn>(100, 10, 75, 25);
  ok->SetKind(bkOK);
  cancel->SetKind(bkCancel);
  EXPECT_EQ(ok->Caption(), "OK");
  EXPECT_EQ(cancel->Caption(), "Cancel");
  EXPECT_EQ(std::string(BitBtnCaption(bkYes)), "&Yes");
  EXPECT_TRUE(ok->Default());
  EXPECT_TRUE(cancel->Cancel());
  std::vector<std::string> log;
  ok->OnClick = [&](TObject*) { log.push_back("ok"); };
  cancel->OnClick = [&](TObject*) { log.push_back("cancel"); };
  // The focus is on an edit, not on a button, so Return and Escape must find their way to the
  // default and the cancel button.
  edit->SetFocus();
  screen.TypeKey(VK_RETURN);
  screen.TypeKey(VK_ESCAPE);
  EXPECT_EQ(log, (std::vector<std::string>{"ok", "cancel"}));
  ok->Glyph().SetSize(16, 16);
  const std::vector<TDrawOp> images = PaintOps(ok, dkDrawImage);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].Rect.Width(), 16);
}

}  // namespace

namespace {

// A dialog with an edit, OK and Cancel, as the program's forms build them.
class TOkCancelDialog : public TForm {
 public:
  // Each control gets the form as its owner, which deletes it, and as its parent, which shows it.
  // SetKind gives the bitmap buttons their caption and result; the plain Yes button has no kind,
  // so both are set by hand.
  explicit TOkCancelDialog(TComponent* owner) : TForm(owner) {
    SetBounds(50, 40, 300, 150);
    Edit = new TEdit(this);
    Edit->SetBounds(10, 10, 120, 20);
    Edit->SetParent(this);
    Ok = new TBitBtn(this);
    Ok->SetKind(bkOK);
    Ok->SetBounds(10, 60, 75, 25);
    Ok->SetParent(this);
    Cancel = new TBitBtn(this);
    Cancel->SetKind(bkCancel);
    Cancel->SetBounds(100, 60, 75, 25);
    Cancel->SetParent(this);
    Yes = new TButton(this);
    Yes->SetCaption("Yes");
    Yes->SetModalResult(mrYes);
    Yes->SetBounds(190, 60, 75, 25);
    Yes->SetParent(this);
    Close = new TBitBtn(this);
    Close->SetKind(bkClose);
    Close->SetBounds(190, 100, 75, 25);
    Close->SetParent(this);
  }
  TEdit* Edit;      // owned by the form
  TBitBtn* Ok;      // owned by the form
  TBitBtn* Cancel;  // owned by the form
  TButton* Yes;     // owned by the form
  TBitBtn* Close;   // owned by the form
};

class ModalButtonsTest : public ::testing::Test {
 protected:
  // Declared before the application, so it is also destroyed after it.
  THeadlessScreen screen;
  std::unique_ptr<TApplication> app = std::make_unique<TApplication>(nullptr);
  std::deque<std::function<void()>> steps;
  TOkCancelDialog* dialog = nullptr;

  void SetUp() override {
    // Runs one queued step per idle pass. The step is moved out and popped before it is called, so
    // the queue no longer holds it while it runs. Setting done to false asks for another pass. An
    // empty queue means nothing is left that could end the modal run, so the test fails and the
    // loop is terminated instead of hanging.
    app->OnIdle = [this](TObject*, bool& done) {
      if (steps.empty()) {
        ADD_FAILURE() << "the modal run did not end";
        app->Terminate();
        return;
      }
      auto step = std::move(steps.front());
      steps.pop_front();
      step();
      done = false;
    };
    // Fills in the dialog pointer. The idle handler is already in place, but it runs no step until
    // a modal loop becomes idle.
    app->CreateForm(dialog);
  }
  void TearDown() override { app.reset(); }
  // Only queues the key going down and up; the modal loop delivers both after the calling step has
  // returned.
  static void Press(uint16_t vk) {
    InputKey(vk, true);
    InputKey(vk, false);
  }
};

TEST_F(ModalButtonsTest, EnterAndEscapeEndTheRunWithTheButtonsResults) {
  // Steps must be queued before ShowModal, since that call does not return until the run has
  // ended.
  steps.push_back([this] { dialog->Edit->SetFocus(); });
  steps.push_back([] { Press(VK_RETURN); });
  EXPECT_EQ(dialog->ShowModal(), mrOk);
  // The same dialog is shown a second time, so the mrOk of the first run must not carry over and
  // end this one.
  steps.push_back([this] { dialog->Edit->SetFocus(); });
  steps.push_back([] { Press(VK_ESCAPE); });
  EXPECT_EQ(dialog->ShowModal(), mrCancel);
  EXPECT_EQ(BitBtnModalResult(bkRetry), mrRetry);
}

TEST_F(ModalButtonsTest, AClickedButtonGivesItsResultAndACloseButtonClosesTheForm) {
  steps.push_back([this] {
    // Worked out inside the step, when the form is on screen, because the input functions take
    // screen coordinates.
    const TPoint p = dialog->Yes->ClientToScreen({10, 10});
    InputMouseButton(p, mbLeft, true);
    InputMouseButton(p, mbLeft, false);
  });
  EXPECT_EQ(dialog->ShowModal(), mrYes);
  int closeClicks = 0;
  // This handler is expected not to run: pressing the bkClose button closes the form without
  // raising OnClick.
  dialog->Close->OnClick = [&](TObject*) { ++closeClicks; };
  steps.push_back([this] {
    dialog->Close->SetFocus();
    Press(VK_SPACE);
  });
  EXPECT_EQ(dialog->ShowModal(), mrCancel) << "closing a modal form answers Cancel";
  EXPECT_EQ(closeClicks, 0);
  // A button without a result leaves the run going.
  auto* plain = new TButton(dialog);
  plain->SetParent(dialog);
  plain->SetBounds(10, 100, 75, 25);
  int plainClicks = 0;
  plain->OnClick = [&](TObject*) { ++plainClicks; };
  steps.push_back([plain] { plain->Click(); });
  // Runs in a later idle pass than the click, so reaching it at all proves that the plain button
  // did not end the run. It then clicks OK, without which the queue would run dry.
  steps.push_back([this, &plainClicks] {
    EXPECT_EQ(plainClicks, 1);
    EXPECT_TRUE(dialog->Visible());
    dialog->Ok->Click();
  });
  EXPECT_EQ(dialog->ShowModal(), mrOk);
}

}  // namespace
