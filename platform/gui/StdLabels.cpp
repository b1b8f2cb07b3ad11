/*
 * Implements three captioned controls: a label painted on its parent, a static text with a window
 * of its own, and a titled frame for other controls. Their Paint methods end in DrawCaptionText,
 * which also serves the label for measuring. In the label and the static text, a setter stores its
 * value, calls AdjustBounds when the text size may change and Invalidate when only the look does.
 * Both also point at a focus control they do not own, so they register with it and clear the
 * pointer in Notification. The frame never sizes itself; it reserves CaptionHeight at the top and
 * realigns its children when caption or font changes.
 */
#include "platform/gui/StdLabels.h"

#include "platform/gui/FrameDrawing.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/WindowCore.h"

namespace {

uint32_t AlignmentFlag(TAlignment a) {
  switch (a) {
    case taRightJustify: return DT_RIGHT;
    case taCenter: return DT_CENTER;
    default: return DT_LEFT;
  }
}

// Draws a caption grayed when disabled.
void DrawCaptionText(TCanvas& c, const std::string& text, TRect& r, uint32_t flags, bool enabled) {
  // A measuring call skips this branch: it puts nothing on the screen, so it needs neither the
  // second pass nor the colour changes.
  if (!enabled && !(flags & DT_CALCRECT)) {
    const TColor color = c.Font().Color();
    c.Font().SetColor(clBtnHighlight);
    // The light copy goes first, one pixel right and down, and the dark copy lands on top, which
    // makes the text look engraved. In the other order the light copy would cover the dark
    // strokes.
    TRect shadow = OffsetRectBy(r, 1, 1);
    c.DrawText(text, shadow, flags);
    c.Font().SetColor(clBtnShadow);
    c.DrawText(text, r, flags);
    c.Font().SetColor(color);
    return;
  }
  c.DrawText(text, r, flags);
}

}  // namespace

// --- TCustomLabel ---

TCustomLabel::TCustomLabel(TComponent* owner) : TGraphicControl(owner) {
  // csOpaque matches the default of transparent_, which is false; SetTransparent keeps the two in
  // step afterwards.
  SetControlStyle(ControlStyle() + TControlStyle{csReplicatable, csOpaque});
  SetParentColor(true);
  SetBounds(0, 0, 65, 17);
}

// Paint and AdjustBounds both start from these flags, so the text is measured with the same tabs,
// wrapping and '&' handling as it is drawn.
uint32_t TCustomLabel::TextFlags() const {
  uint32_t flags = DT_EXPANDTABS | AlignmentFlag(alignment_);
  if (wordWrap_) flags |= DT_WORDBREAK;
  if (!showAccelChar_) flags |= DT_NOPREFIX;
  return flags;
}

void TCustomLabel::DoDrawText(TRect& r, uint32_t flags) {
  std::string text = Caption();
  // An empty caption still measures one line.
  if ((flags & DT_CALCRECT) && (text.empty() || (showAccelChar_ && text == "&"))) text += ' ';
  TCanvas& c = Canvas();
  // Set on each call, because AdjustBounds also measures outside a paint, when the canvas may
  // still hold another font.
  c.Font().Assign(&Font());
  DrawCaptionText(c, text, r, flags, Enabled());
}

void TCustomLabel::Paint() {
  TCanvas& c = Canvas();
  const TRect client = ClientRect();
  if (!transparent_) {
    c.Brush().SetStyle(bsSolid);
    c.Brush().SetColor(Color());
    c.FillRect(client);
  }
  // With a clear brush the text leaves the background between its letters alone. The brush goes
  // back to solid at the end for the next user of the canvas.
  c.Brush().SetStyle(bsClear);
  TRect r = client;
  const uint32_t flags = TextFlags();
  if (layout_ != tlTop) {
    // Measured on a copy, so r keeps the full client width that right and centre alignment need.
    TRect calc = client;
    DoDrawText(calc, flags | DT_CALCRECT);
    // A client 40 high with text 16 high leaves 24: tlBottom moves the text down 24, tlCenter 12.
    const int32_t offset = client.Height() - calc.Height();
    OffsetRect(r, 0, layout_ == tlBottom ? offset : offset / 2);
  }
  DoDrawText(r, flags);
  c.Brush().SetStyle(bsSolid);
}

void TCustomLabel::AdjustBounds() {
  // While loading, properties arrive one by one, so sizing waits for Loaded. Without a screen
  // there is nothing to measure with.
  if (!autoSize_ || ComponentState().Contains(csLoading) || ComponentState().Contains(csReading) || !ScreenDeviceInstalled()) return;
  TRect r = ClientRect();
  // The alignment flags are taken out so that the text is measured from the left edge and r.Right
  // can be used as its width.
  DoDrawText(r, (TextFlags() & ~(DT_CENTER | DT_RIGHT)) | DT_CALCRECT);
  if (wordWrap_) {
    // The width decided where the lines break, so it stays and only the height follows the text.
    SetBounds(Left(), Top(), Width(), r.Bottom);
    return;
  }
  int32_t x = Left();
  // With Left 10, Width 65 and text 40 wide, right alignment moves Left to 35 and keeps the right
  // edge at 75; centring moves it to 22.
  if (alignment_ == taRightJustify) x += Width() - r.Right;
  if (alignment_ == taCenter) x += (Width() - r.Right) / 2;
  SetBounds(x, Top(), r.Right, r.Bottom);
}

void TCustomLabel::SetAlignment(TAlignment value) {
  if (alignment_ == value) return;
  alignment_ = value;
  Invalidate();
}

void TCustomLabel::SetAutoSize(bool value) {
  if (autoSize_ == value) return;
  autoSize_ = value;
  AdjustBounds();
}

void TCustomLabel::SetFocusControl(TWinControl* value) {
  if (focusControl_ == value) return;
  // The old control stops reporting to this label before the pointer changes. The new one must
  // report its removal, or focusControl_ would outlive it.
  if (focusControl_) focusControl_->RemoveFreeNotification(this);
  focusControl_ = value;
  if (value) value->FreeNotification(this);
}

void TCustomLabel::SetLayout(TLabelLayout value) {
  if (layout_ == value) return;
  layout_ = value;
  Invalidate();
}

void TCustomLabel::SetShowAccelChar(bool value) {
  if (showAccelChar_ == value) return;
  showAccelChar_ = value;
  AdjustBounds();
  Invalidate();
}

void TCustomLabel::SetTransparent(bool value) {
  if (transparent_ == value) return;
  transparent_ = value;
  // A transparent label shows what lies behind it, so it must not claim to cover its whole area.
  if (value) {
    SetControlStyle(ControlStyle() - TControlStyle{csOpaque});
  } else {
    SetControlStyle(ControlStyle() + TControlStyle{csOpaque});
  }
  Invalidate();
}

void TCustomLabel::SetWordWrap(bool value) {
  if (wordWrap_ == value) return;
  wordWrap_ = value;
  AdjustBounds();
  Invalidate();
}

void TCustomLabel::Dispatch(TMessage& message) {
  // The message ends here whether or not the accelerator matches; Result becomes 1 only when the
  // focus was handed on.
  if (message.Msg == CM_DIALOGCHAR) {
    TWMKey key{message};
    if (focusControl_ && Enabled() && showAccelChar_ && IsAccel(key.CharCode(), Caption()) && focusControl_->CanFocus()) {
      focusControl_->SetFocus();
      message.Result = 1;
    }
    return;
  }
  TGraphicControl::Dispatch(message);
}

void TCustomLabel::CMTextChanged(TMessage& message) {
  TGraphicControl::CMTextChanged(message);
  Invalidate();
  AdjustBounds();
}

void TCustomLabel::CMFontChanged(TMessage& message) {
  TGraphicControl::CMFontChanged(message);
  AdjustBounds();
}

void TCustomLabel::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component == focusControl_) focusControl_ = nullptr;
  TGraphicControl::Notification(component, operation);
}

void TCustomLabel::Loaded() {
  // The inherited call comes first, because AdjustBounds does nothing while csLoading is set.
  TGraphicControl::Loaded();
  AdjustBounds();
}

// --- TCustomStaticText ---

TCustomStaticText::TCustomStaticText(TComponent* owner) : TCustomControl(owner) {
  SetControlStyle(TControlStyle{csCaptureMouse, csClickEvents, csSetCaption, csReplicatable, csDoubleClicks});
  SetParentColor(true);
  SetBounds(0, 0, 65, 17);
}

void TCustomStaticText::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  if (borderStyle_ == sbsSingle) params.Style |= WS_BORDER;
  if (borderStyle_ == sbsSunken) params.ExStyle |= WS_EX_STATICEDGE;
}

void TCustomStaticText::Paint() {
  TCanvas& c = Canvas();
  const TRect client = ClientRect();
  c.Brush().SetColor(Color());
  c.FillRect(client);
  c.Brush().SetStyle(bsClear);
  c.Font().Assign(&Font());
  TRect r = client;
  uint32_t flags = DT_EXPANDTABS | DT_WORDBREAK | AlignmentFlag(alignment_);
  if (!showAccelChar_) flags |= DT_NOPREFIX;
  DrawCaptionText(c, Caption(), r, flags, Enabled());
  c.Brush().SetStyle(bsSolid);
}

void TCustomStaticText::AdjustBounds() {
  if (!autoSize_ || ComponentState().Contains(csLoading) || !ScreenDeviceInstalled()) return;
  TCanvas& c = Canvas();
  c.Font().Assign(&Font());
  // Starts from an empty rectangle and without DT_WORDBREAK, so the text is measured at its
  // natural width.
  TRect r = Rect(0, 0, 0, 0);
  std::string text = Caption();
  if (text.empty()) text.push_back(' ');
  c.DrawText(text, r, DT_CALCRECT | DT_EXPANDTABS | (showAccelChar_ ? 0 : DT_NOPREFIX));
  // The border adds to the size.
  const int32_t frame = borderStyle_ == sbsNone ? 0 : 2;
  int32_t x = Left();
  // Text 40 by 13 with a border gives a control of 42 by 15. The position is then corrected as in
  // the label, using this full width.
  const int32_t w = r.Width() + frame;
  if (alignment_ == taRightJustify) x += Width() - w;
  if (alignment_ == taCenter) x += (Width() - w) / 2;
  SetBounds(x, Top(), w, r.Height() + frame);
}

void TCustomStaticText::SetAlignment(TAlignment value) {
  if (alignment_ == value) return;
  alignment_ = value;
  Invalidate();
}

void TCustomStaticText::SetAutoSize(bool value) {
  if (autoSize_ == value) return;
  autoSize_ = value;
  AdjustBounds();
}

void TCustomStaticText::SetBorderStyle(TStaticBorderStyle value) {
  if (borderStyle_ == value) return;
  borderStyle_ = value;
  // The border is a window style that CreateParams sets, so an existing window has to be made
  // again. The size follows, since the frame adds 2 pixels each way.
  if (HandleAllocated()) RecreateWnd();
  AdjustBounds();
}

void TCustomStaticText::SetFocusControl(TWinControl* value) {
  if (focusControl_ == value) return;
  if (focusControl_) focusControl_->RemoveFreeNotification(this);
  focusControl_ = value;
  if (value) value->FreeNotification(this);
}

void TCustomStaticText::SetShowAccelChar(bool value) {
  if (showAccelChar_ == value) return;
  showAccelChar_ = value;
  AdjustBounds();
  Invalidate();
}

void TCustomStaticText::CMTextChanged(TMessage& message) {
  TCustomControl::CMTextChanged(message);
  Invalidate();
  AdjustBounds();
}

void TCustomStaticText::CMFontChanged(TMessage& message) {
  TCustomControl::CMFontChanged(message);
  AdjustBounds();
}

void TCustomStaticText::CMDialogChar(TWMKey& message) {
  if (focusControl_ && Enabled() && showAccelChar_ && IsAccel(message.CharCode(), Caption()) && focusControl_->CanFocus()) {
    focusControl_->SetFocus();
    message.Result() = 1;
    return;
  }
  TCustomControl::CMDialogChar(message);
}

void TCustomStaticText::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component == focusControl_) focusControl_ = nullptr;
  TCustomControl::Notification(component, operation);
}

// --- TCustomGroupBox ---

TCustomGroupBox::TCustomGroupBox(TComponent* owner) : TCustomControl(owner) {
  SetControlStyle(TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks, csReplicatable});
  SetParentColor(true);
  SetBounds(0, 0, 185, 105);
}

// Also leaves the control's font on the canvas, and Paint relies on that when it measures and
// draws the caption. Returns 0 without a screen.
int32_t TCustomGroupBox::CaptionHeight() {
  if (!ScreenDeviceInstalled()) return 0;
  Canvas().Font().Assign(&Font());
  return Canvas().TextHeight("0");
}

void TCustomGroupBox::AdjustClientRect(TRect& rect) {
  TCustomControl::AdjustClientRect(rect);
  // With a caption 13 high and Ctl3D, children start 15 below the top and 2 in from the other
  // sides.
  rect.Top += CaptionHeight();
  InflateRect(rect, -1, -1);
  if (Ctl3D()) InflateRect(rect, -1, -1);
}

void TCustomGroupBox::Paint() {
  TCanvas& c = Canvas();
  const TRect client = ClientRect();
  c.Brush().SetColor(Color());
  c.FillRect(client);
  const int32_t h = CaptionHeight();
  // The frame starts halfway down the caption, so its top line runs behind the middle of the text:
  // height 13 puts it at 6.
  TRect frame = Rect(client.Left, client.Top + h / 2, client.Right, client.Bottom);
  if (Ctl3D()) {
    DrawEdge(c, frame, EDGE_ETCHED, BF_RECT);
  } else {
    c.Brush().SetColor(clWindowFrame);
    c.FrameRect(frame);
    c.Brush().SetColor(Color());
  }
  const std::string caption = Caption();
  if (caption.empty()) return;
  TRect text = Rect(0, 0, 0, h);
  c.DrawText(caption, text, DT_CALCRECT | DT_SINGLELINE);
  text = Bounds(8, client.Top, text.Width(), h);
  c.Brush().SetColor(Color());
  // Rubs out the frame line behind the caption, so it has to come after the frame and before the
  // text.
  c.FillRect(text);
  c.Brush().SetStyle(bsClear);
  DrawCaptionText(c, caption, text, DT_LEFT | DT_SINGLELINE, Enabled());
  c.Brush().SetStyle(bsSolid);
}

void TCustomGroupBox::CMTextChanged(TMessage& message) {
  TCustomControl::CMTextChanged(message);
  Invalidate();
  Realign();
}

void TCustomGroupBox::CMFontChanged(TMessage& message) {
  TCustomControl::CMFontChanged(message);
  // AdjustClientRect depends on the font's height, so aligned children need a new layout.
  Realign();
}

void TCustomGroupBox::CMDialogChar(TWMKey& message) {
  if (IsAccel(message.CharCode(), Caption()) && CanFocus()) {
    // A null start with both flags true picks the first tab stop inside the frame.
    SelectNext(nullptr, true, true);
    message.Result() = 1;
    return;
  }
  TCustomControl::CMDialogChar(message);
}
