#include "platform/gui/Buttons.h"

#include <gtest/gtest.h>

#include "platform/gui/FrameDrawing.h"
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
  screen.MoveMouse(At(button, 50, 5));
  EXPECT_EQ(button->Face(), bsUp) << "off the button it comes up";
  screen.MouseUp(At(button, 50, 5));
  EXPECT_EQ(clicks, 0);
  screen.Click(At(button, 5, 5));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(button->Face(), bsUp);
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
  const TGlyphLayout l = LayoutGlyph(canvasOwner.Canvas(), Rect(0, 0, 75, 25), 16, 16, "OK", blGlyphLeft, -1, 4);
  EXPECT_EQ(l.Glyph, Bounds(22, 5, 16, 16)) << "glyph, spacing and caption centred together";
  EXPECT_EQ(l.Text, Bounds(42, 7, 12, 12));
  const TGlyphLayout top = LayoutGlyph(canvasOwner.Canvas(), Rect(0, 0, 70, 70), 32, 32, "", blGlyphTop, -1, 4);
  EXPECT_EQ(top.Glyph, Bounds(19, 19, 32, 32));
  EXPECT_TRUE(top.Text.IsEmpty());
  auto* button = Make<TProbeButton>(10, 10, 40, 30);
  button->Glyph().SetSize(32, 16);  // two pictures: up and disabled
  button->SetNumGlyphs(2);
  button->SetNumGlyphs(7);
  EXPECT_EQ(button->NumGlyphs(), 4);
  button->SetNumGlyphs(2);
  button->SetEnabled(false);
  const std::vector<TDrawOp> images = HostOps(dkDrawImage);
  ASSERT_EQ(images.size(), 1u);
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
