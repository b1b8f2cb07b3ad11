/*
 * Checks the sizing, drawing and focus behaviour of labels, group boxes and static texts. A label
 * has no window of its own: the host paints it, so its tests repaint the host and read the host's
 * recording and pixels, while the group box and the static text are painted through their own
 * handles. The expected sizes follow from a font with 6-pixel single-byte characters, 12-pixel
 * double-byte ones and 12-pixel lines.
 */
#include "platform/gui/StdLabels.h"

#include <gtest/gtest.h>

#include "platform/gui/StdButtons.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/tests/StdControlsSupport.h"

namespace {

using LabelsTest = StdControlsTest;

TEST_F(LabelsTest, ALabelSizesItselfToItsTextAndKeepsItsAlignedEdge) {
  auto* label = Make<TLabel>(10, 10, 65, 17);
  label->SetCaption(Sjis(" 日付"));  // a blank and two double-byte characters: 6 + 24 pixels
  EXPECT_EQ(label->Width(), 30);
  EXPECT_EQ(label->Height(), 12);
  // The right edge begins at 100 + 65 = 165. "abc" needs 18 pixels, so the label must move its
  // left side to 147 to keep that edge.
  auto* right = Make<TLabel>(100, 10, 65, 17);
  right->SetAlignment(taRightJustify);
  right->SetCaption("abc");
  EXPECT_EQ(right->Left() + right->Width(), 165);
  EXPECT_EQ(right->Width(), 18);
  // A wrapping label keeps its width and grows downwards.
  auto* wrap = Make<TLabel>(10, 40, 65, 17);
  // Automatic sizing is off while the width and the wrapping are set, so the 40 pixels are in
  // place before the label fits itself again. A line holds six characters, one word each, which
  // makes three lines of 12, or 36.
  wrap->SetAutoSize(false);
  wrap->SetWidth(40);
  wrap->SetWordWrap(true);
  wrap->SetAutoSize(true);
  wrap->SetCaption("aaaa bbbb cccc");
  EXPECT_EQ(wrap->Width(), 40);
  EXPECT_EQ(wrap->Height(), 36);
  // A fixed label keeps its size.
  auto* fixed = Make<TLabel>(10, 90, 65, 17);
  fixed->SetAutoSize(false);
  fixed->SetCaption("a long text that does not fit");
  EXPECT_EQ(fixed->Width(), 65);
  const std::vector<std::string> texts = HostTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), Sjis(" 日付")), texts.end());
}

TEST_F(LabelsTest, LayoutTransparencyAndTheDisabledLook) {
  auto* label = Make<TLabel>(10, 10, 65, 17);
  label->SetAutoSize(false);
  label->SetBounds(10, 10, 60, 40);
  label->SetCaption("mid");
  label->SetLayout(tlCenter);
  label->SetColor(clYellow);
  screen.ClearRecordings();
  InvalidateRect(host->Handle(), nullptr, true);
  UpdateWindow(host->Handle());
  std::vector<TDrawOp> texts = screen.Recording(host->Handle()).OpsOfKind(dkDrawText);
  ASSERT_EQ(texts.size(), 1u);
  // The rectangle is in the label's own coordinates; in the host's it would start at 24.
  EXPECT_EQ(texts[0].Rect.Top, 14) << "centred: (40 - 12) / 2";
  // The label's bottom right pixel, away from the text, so it shows the background: yellow when
  // opaque and the host's face colour once transparent.
  EXPECT_EQ(screen.Pixels(host->Handle()).PixelRGB(10 + 59, 10 + 39), ColorToRGB(clYellow));
  label->SetTransparent(true);
  screen.ClearRecordings();
  InvalidateRect(host->Handle(), nullptr, true);
  UpdateWindow(host->Handle());
  EXPECT_EQ(screen.Pixels(host->Handle()).PixelRGB(10 + 59, 10 + 39), ColorToRGB(clBtnFace));
  label->SetEnabled(false);
  screen.ClearRecordings();
  InvalidateRect(host->Handle(), nullptr, true);
  UpdateWindow(host->Handle());
  texts = screen.Recording(host->Handle()).OpsOfKind(dkDrawText);
  ASSERT_EQ(texts.size(), 2u) << "grayed: a light copy under the shadow-coloured text";
  EXPECT_EQ(texts[1].TextColor, ColorToRGB(clBtnShadow));
}

TEST_F(LabelsTest, TheAcceleratorOfALabelFocusesItsControl) {
  auto* label = Make<TLabel>(10, 10, 65, 17);
  label->SetCaption("&Name");
  auto* edit = Make<TEdit>(80, 10, 121, 21);
  auto* button = Make<TButton>(10, 50, 75, 25);
  label->SetFocusControl(edit);
  // The button holds the focus, so the plain letter is not typed into an edit and can be matched
  // against the label's "&N".
  button->SetFocus();
  screen.TypeKey('N');
  EXPECT_TRUE(edit->Focused());
  // The control going away leaves the label without one.
  delete edit;
  EXPECT_EQ(label->FocusControl(), nullptr);
}

TEST_F(LabelsTest, AGroupBoxHoldsItsControlsBelowItsCaption) {
  auto* group = Make<TGroupBox>(10, 10, 200, 100);
  group->SetCaption(Sjis("クエリー操作"));
  // The host owns the control but the group is its parent, so alClient fills the group: 2 pixels
  // of frame on each side, and at the top 12 for the caption plus 2.
  auto* inside = new TKeyControl(host.get());
  inside->SetParent(group);
  inside->SetAlign(alClient);
  screen.Process();
  EXPECT_EQ(inside->BoundsRect(), Rect(2, 14, 198, 98)) << "the caption's height, then the frame";
  const std::vector<TDrawOp> texts = PaintOps(group, dkDrawText);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Text, Sjis("クエリー操作"));
  EXPECT_EQ(texts[0].Rect.Left, 8);
}

TEST_F(LabelsTest, AStaticTextHasItsOwnWindowAndBorder) {
  auto* text = Make<TStaticText>(10, 10, 65, 17);
  text->SetBorderStyle(sbsSunken);
  text->SetAlignment(taCenter);
  text->SetCaption("00:00");
  EXPECT_TRUE(GetWindowLong(text->Handle(), GWL_EXSTYLE) & WS_EX_STATICEDGE);
  // Five characters of 6 pixels plus one pixel of border on each side; the height adds up the same
  // way.
  EXPECT_EQ(text->Width(), 30 + 2);
  EXPECT_EQ(text->Height(), 12 + 2);
  const std::vector<TDrawOp> ops = PaintOps(text, dkDrawText);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].Text, "00:00");
  EXPECT_TRUE(ops[0].Flags & DT_CENTER);
}

}  // namespace
