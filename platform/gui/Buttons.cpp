/*
 * Draws the picture and caption of two button classes and runs the mouse, group and kind behaviour
 * around them. Both Paint methods draw the frame, load the control's font into the canvas and then
 * call DrawButtonGlyph, which places the parts through LayoutGlyph; the font must be set first,
 * because the caption is measured with it. In TSpeedButton, down_ is the lasting position and
 * state_ the face shown, which follows the mouse during a press and is brought in line with
 * Enabled() on painting. Buttons of a group keep in step through a CM_BUTTONPRESSED message that
 * the parent broadcasts.
 */
#include "platform/gui/Buttons.h"

#include <algorithm>

#include "platform/gui/FrameDrawing.h"
#include "platform/gui/WindowCore.h"

// --- Glyph and caption ---

TGlyphLayout LayoutGlyph(TCanvas& canvas, const TRect& face, int32_t glyphWidth, int32_t glyphHeight, const std::string& caption,
                         TButtonLayout layout, int32_t margin, int32_t spacing) {
  const int32_t cx = face.Width();
  const int32_t cy = face.Height();
  TSize text;
  if (!caption.empty()) {
    // DT_CALCRECT measures without drawing: r grows to the size of the caption. With an empty
    // caption the text size stays zero.
    TRect r = Rect(0, 0, cx, 0);
    canvas.DrawText(caption, r, DT_CALCRECT | DT_SINGLELINE);
    text = {r.Width(), r.Height()};
  }
  const TSize glyph{glyphWidth, glyphHeight};
  // The axis across the layout is settled here by centring each part; the switch below sets the
  // other axis from margin and spacing.
  const bool horizontal = layout == blGlyphLeft || layout == blGlyphRight;
  TPoint glyphPos, textPos;
  if (horizontal) {
    glyphPos.Y = (cy - glyph.cy + 1) / 2;
    textPos.Y = (cy - text.cy + 1) / 2;
  } else {
    glyphPos.X = (cx - glyph.cx + 1) / 2;
    textPos.X = (cx - text.cx + 1) / 2;
  }
  // With one part missing there is no gap to keep, so a spacing of -1 also becomes 0 and margin -1
  // then simply centres the part that is left.
  if (text.cx == 0 || glyph.cx == 0) spacing = 0;
  if (margin == -1) {
    if (spacing == -1) {
      // Three equal gaps: before, between and after the parts. A face 100 wide with a glyph of 16
      // and a text of 40 gives (100 - 16 - 40) / 3 = 14, so with blGlyphLeft the glyph starts at
      // 14 and the text at 14 + 16 + 14 = 44.
      margin = horizontal ? (cx - glyph.cx - text.cx) / 3 : (cy - glyph.cy - text.cy) / 3;
      spacing = margin;
    } else {
      // Centres glyph, gap and text as one block. For the same sizes and spacing 4, (100 - 60 + 1)
      // / 2 = 20, so with blGlyphLeft the glyph starts at 20 and the text at 40.
      margin = horizontal ? (cx - (glyph.cx + spacing + text.cx) + 1) / 2 : (cy - (glyph.cy + spacing + text.cy) + 1) / 2;
    }
  } else if (spacing == -1) {
    // The margin is fixed, so the room beyond the glyph is split evenly on both sides of the text:
    // margin 10 gives (100 - 26 - 40) / 2 = 17.
    spacing = horizontal ? (cx - (margin + glyph.cx) - text.cx) / 2 : (cy - (margin + glyph.cy) - text.cy) / 2;
  }
  switch (layout) {
    case blGlyphLeft:
      glyphPos.X = margin;
      textPos.X = glyphPos.X + glyph.cx + spacing;
      break;
    case blGlyphRight:
      glyphPos.X = cx - margin - glyph.cx;
      textPos.X = glyphPos.X - spacing - text.cx;
      break;
    case blGlyphTop:
      glyphPos.Y = margin;
      textPos.Y = glyphPos.Y + glyph.cy + spacing;
      break;
    case blGlyphBottom:
      glyphPos.Y = cy - margin - glyph.cy;
      textPos.Y = glyphPos.Y - spacing - text.cy;
      break;
  }
  TGlyphLayout out;
  // Positions so far are relative to the face; its corner is added here. A part without size keeps
  // its default rectangle.
  if (glyph.cx > 0 && glyph.cy > 0) out.Glyph = Bounds(face.Left + glyphPos.X, face.Top + glyphPos.Y, glyph.cx, glyph.cy);
  if (text.cx > 0) out.Text = Bounds(face.Left + textPos.X, face.Top + textPos.Y, text.cx, text.cy);
  return out;
}

// Cuts the picture for the state out of the glyph strip and draws it, then the caption, both moved
// by offset. It changes the canvas font colour for a disabled caption and leaves the brush solid,
// so callers set up the font again before each paint.
void DrawButtonGlyph(TCanvas& canvas, const TRect& face, const TBitmap& glyph, int numGlyphs, TButtonState state,
                     const std::string& caption, TButtonLayout layout, int32_t margin, int32_t spacing, TPoint offset) {
  numGlyphs = std::clamp(numGlyphs, 1, 4);
  // Width of one picture. A strip 64 wide with 4 pictures gives 16, and bsExclusive then copies
  // from x = 3 * 16 = 48.
  const int32_t gw = glyph.Empty() ? 0 : glyph.Width() / numGlyphs;
  const int32_t gh = glyph.Empty() ? 0 : glyph.Height();
  TGlyphLayout l = LayoutGlyph(canvas, face, gw, gh, caption, layout, margin, spacing);
  OffsetRect(l.Glyph, offset.X, offset.Y);
  OffsetRect(l.Text, offset.X, offset.Y);
  if (gw > 0 && gh > 0) {
    int index = 0;
    bool greyed = false;
    switch (state) {
      case bsDisabled:
        if (numGlyphs > 1) {
          index = 1;
        } else {
          greyed = true;
        }
        break;
      // A strip too short to hold the wanted picture falls back to the up picture at index 0.
      case bsDown: index = numGlyphs > 2 ? 2 : 0; break;
      case bsExclusive: index = numGlyphs > 3 ? 3 : 0; break;
      default: break;
    }
    TBlitParams params;
    params.Transparent = true;
    params.TransparentColor = ColorToRGB(glyph.TransparentColor());
    if (greyed) {
      params.Blend = true;
      params.BlendColor = ColorToRGB(clBtnShadow);
      params.BlendPercent = 60;
    }
    canvas.DrawImage(l.Glyph, glyph, Bounds(index * gw, 0, gw, gh), params, -1);
  }
  if (!l.Text.IsEmpty()) {
    // A clear brush keeps the text from painting a background over the face; it is set back to
    // solid afterwards for later fills.
    canvas.Brush().SetStyle(bsClear);
    const uint32_t flags = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    if (state == bsDisabled) {
      // A disabled caption looks engraved: a highlight copy one pixel right and down, then the
      // shadow colour over it. The order matters, as the second text must lie on top.
      canvas.Font().SetColor(clBtnHighlight);
      TRect shadow = OffsetRectBy(l.Text, 1, 1);
      canvas.DrawText(caption, shadow, flags);
      canvas.Font().SetColor(clBtnShadow);
    }
    canvas.DrawText(caption, l.Text, flags);
    canvas.Brush().SetStyle(bsSolid);
  }
}

// --- TSpeedButton ---

TSpeedButton::TSpeedButton(TComponent* owner) : TGraphicControl(owner) {
  SetControlStyle(TControlStyle{csCaptureMouse, csDoubleClicks, csReplicatable});
  SetBounds(0, 0, 23, 22);
  SetParentFont(true);
  // Changes to the glyph made through Glyph() repaint the button without a setter of its own.
  glyph_.OnChange = [this](TObject*) { Invalidate(); };
}

// The handler holds this, and glyph_ is destroyed after this body has run. Unhooking it first
// keeps a late change from calling Invalidate on a half-destroyed button.
TSpeedButton::~TSpeedButton() { glyph_.OnChange = nullptr; }

void TSpeedButton::SetGroupIndex(int value) {
  if (groupIndex_ == value) return;
  groupIndex_ = value;
  UpdateExclusive();
}

// The broadcast hands the new value to the rest of the group, where Dispatch copies it, so one
// button's setting holds for all of them. A button in group 0 or without a parent tells no one.
void TSpeedButton::SetAllowAllUp(bool value) {
  if (allowAllUp_ == value) return;
  allowAllUp_ = value;
  UpdateExclusive();
}

// Going down broadcasts to the group, which makes the button that was down come up. Coming up is
// refused unless allowAllUp_ is set, so a group normally keeps one button down; Dispatch therefore
// clears down_ directly when another button takes over.
void TSpeedButton::SetDown(bool value) {
  if (groupIndex_ == 0) value = false;
  if (value == down_) return;
  if (down_ && !allowAllUp_) return;
  down_ = value;
  if (value) {
    state_ = bsExclusive;
  } else {
    state_ = bsUp;
  }
  Invalidate();
  if (value) UpdateExclusive();
}

void TSpeedButton::SetFlat(bool value) {
  if (flat_ == value) return;
  flat_ = value;
  Invalidate();
}

void TSpeedButton::SetNumGlyphs(int value) {
  value = std::clamp(value, 1, 4);
  if (numGlyphs_ == value) return;
  numGlyphs_ = value;
  Invalidate();
}

void TSpeedButton::SetLayout(TButtonLayout value) {
  if (layout_ == value) return;
  layout_ = value;
  Invalidate();
}

// -1 is the lowest value accepted, as LayoutGlyph reads it as "centre"; anything smaller leaves
// the margin as it was.
void TSpeedButton::SetMargin(int32_t value) {
  if (margin_ == value || value < -1) return;
  margin_ = value;
  Invalidate();
}

void TSpeedButton::SetSpacing(int32_t value) {
  if (spacing_ == value) return;
  spacing_ = value;
  Invalidate();
}

// csOpaque tells the framework that the control covers its whole area, so it has to follow this
// flag.
void TSpeedButton::SetTransparent(bool value) {
  if (transparent_ == value) return;
  transparent_ = value;
  if (value) {
    SetControlStyle(ControlStyle() - TControlStyle{csOpaque});
  } else {
    SetControlStyle(ControlStyle() + TControlStyle{csOpaque});
  }
  Invalidate();
}

// WParam carries the group and LParam this button. Dispatch casts LParam back to TSpeedButton, so
// any other sender of CM_BUTTONPRESSED must pass such a pointer too.
void TSpeedButton::UpdateExclusive() {
  if (groupIndex_ == 0 || !Parent()) return;
  TMessage m{CM_BUTTONPRESSED, static_cast<uintptr_t>(groupIndex_), reinterpret_cast<intptr_t>(this), 0};
  Parent()->Broadcast(m);
}

void TSpeedButton::Click() { TGraphicControl::Click(); }

void TSpeedButton::Paint() {
  // The disabled face is worked out here rather than when the property changes; once enabled
  // again, the button goes back to the face that down_ calls for.
  if (!Enabled()) {
    state_ = bsDisabled;
    dragging_ = false;
  } else if (state_ == bsDisabled) {
    state_ = (down_ && groupIndex_ != 0) ? bsExclusive : bsUp;
  }
  TCanvas& c = Canvas();
  c.Font().Assign(&Font());
  TRect r = ClientRect();
  const bool down = state_ == bsDown || state_ == bsExclusive;
  if (!flat_) {
    // DFCS_ADJUSTRECT shrinks r to the inside of the frame, which is then the area for the glyph
    // and caption.
    uint32_t flags = DFCS_BUTTONPUSH | DFCS_ADJUSTRECT;
    if (down) flags |= DFCS_PUSHED;
    DrawFrameControl(c, r, DFC_BUTTON, flags);
  } else {
    if (down || (mouseInControl_ && state_ != bsDisabled) || ComponentState().Contains(csDesigning)) {
      c.Brush().SetColor(Color());
      TRect edge = r;
      // BF_MIDDLE fills the inside, so a transparent button leaves it out and gets the edge alone.
      DrawEdge(c, edge, down ? BDR_SUNKENOUTER : BDR_RAISEDINNER, (transparent_ ? 0 : BF_MIDDLE) | BF_RECT);
    } else if (!transparent_) {
      c.Brush().SetColor(Color());
      c.FillRect(r);
    }
    InflateRect(r, -1, -1);
  }
  TPoint offset;
  if (down) {
    // A flat button under the mouse keeps its ordinary face.
    if (state_ == bsExclusive && (!flat_ || !mouseInControl_)) {
      // A button that stays down shows a lighter face.
      c.Brush().SetColor(cl3DLight);
      c.FillRect(r);
    }
    offset = {1, 1};
  }
  DrawButtonGlyph(c, r, glyph_, numGlyphs_, state_, Caption(), layout_, margin_, spacing_, offset);
}

void TSpeedButton::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TGraphicControl::MouseDown(button, shift, x, y);
  if (button != mbLeft || !Enabled()) return;
  // A button that is already down keeps its exclusive face while pressed, but the drag still
  // starts so that the release can count as a click.
  if (!down_) {
    state_ = bsDown;
    Invalidate();
  }
  dragging_ = true;
}

// While the button is held, the face shows what a release here would do: pressed inside, up again
// outside. A button with down_ set stays exclusive either way.
void TSpeedButton::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  TGraphicControl::MouseMove(shift, x, y);
  if (!dragging_) return;
  TButtonState next = bsUp;
  if (x >= 0 && x < ClientWidth() && y >= 0 && y <= ClientHeight()) {
    next = down_ ? bsExclusive : bsDown;
  } else if (down_) {
    next = bsExclusive;
  }
  if (next != state_) {
    state_ = next;
    Invalidate();
  }
}

// Ends the press. An ungrouped button springs back up, while a grouped one is toggled through
// SetDown, which may refuse to let it up. Click comes last, so its handler already reads the new
// Down().
void TSpeedButton::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TGraphicControl::MouseUp(button, shift, x, y);
  if (!dragging_) return;
  dragging_ = false;
  const bool doClick = x >= 0 && x < ClientWidth() && y >= 0 && y <= ClientHeight();
  if (groupIndex_ == 0) {
    state_ = bsUp;
    mouseInControl_ = false;
    Invalidate();
  } else if (doClick) {
    SetDown(!down_);
    Invalidate();
  } else {
    if (down_) state_ = bsExclusive;
    Invalidate();
  }
  if (doClick) Click();
}

void TSpeedButton::Dispatch(TMessage& message) {
  if (message.Msg == CM_BUTTONPRESSED) {
    // Messages for other groups are dropped here too, without reaching the inherited Dispatch.
    if (static_cast<int>(message.WParam) == groupIndex_) {
      auto* sender = reinterpret_cast<TSpeedButton*>(message.LParam);
      if (sender != this) {
        // The sender must itself be down: a broadcast after SetAllowAllUp on a button that is up
        // copies the flag below but releases nothing.
        if (sender->Down() && down_) {
          down_ = false;
          state_ = bsUp;
          Invalidate();
        }
        // Assigned directly, because SetAllowAllUp would broadcast again from each receiver.
        allowAllUp_ = sender->AllowAllUp();
      }
    }
    return;
  }
  if (message.Msg == CM_DIALOGCHAR) {
    TWMKey key{message};
    // The accelerator counts when the button can be used and its parent is showing; Result 1
    // reports the key as handled.
    if (IsAccel(key.CharCode(), Caption()) && Enabled() && Visible() && Parent() && Parent()->Showing()) {
      Click();
      message.Result = 1;
    }
    return;
  }
  TGraphicControl::Dispatch(message);
}

void TSpeedButton::CMMouseEnter(TMessage& message) {
  TGraphicControl::CMMouseEnter(message);
  // A flat button does not light up while some window holds the mouse capture, as during a drag
  // begun elsewhere.
  if (flat_ && !mouseInControl_ && Enabled() && GetCapture() == 0) {
    mouseInControl_ = true;
    Invalidate();
  }
}

void TSpeedButton::CMMouseLeave(TMessage& message) {
  TGraphicControl::CMMouseLeave(message);
  // During a press the raised edge is kept even when the mouse wanders off.
  if (flat_ && mouseInControl_ && Enabled() && !dragging_) {
    mouseInControl_ = false;
    Invalidate();
  }
}

void TSpeedButton::CMEnabledChanged(TMessage& message) {
  // Dropping the drag means that a release arriving after the button was disabled does not click,
  // since MouseUp returns early without it.
  if (!Enabled()) {
    dragging_ = false;
    mouseInControl_ = false;
  }
  TGraphicControl::CMEnabledChanged(message);
}

void TSpeedButton::CMTextChanged(TMessage& message) {
  TGraphicControl::CMTextChanged(message);
  Invalidate();
}

// --- TBitBtn ---

const char* BitBtnCaption(TBitBtnKind kind) {
  switch (kind) {
    case bkOK: return "OK";
    case bkCancel: return "Cancel";
    case bkHelp: return "&Help";
    case bkYes: return "&Yes";
    case bkNo: return "&No";
    case bkClose: return "&Close";
    case bkAbort: return "Abort";
    case bkRetry: return "&Retry";
    case bkIgnore: return "&Ignore";
    case bkAll: return "&All";
    default: return "";
  }
}

// bkHelp, bkClose and bkCustom give mrNone; the closing for bkClose is done by TBitBtn::Click
// instead.
TModalResult BitBtnModalResult(TBitBtnKind kind) {
  switch (kind) {
    case bkOK: return mrOk;
    case bkCancel: return mrCancel;
    case bkYes: return mrYes;
    case bkNo: return mrNo;
    case bkAbort: return mrAbort;
    case bkRetry: return mrRetry;
    case bkIgnore: return mrIgnore;
    case bkAll: return mrAll;
    default: return mrNone;
  }
}

TBitBtn::TBitBtn(TComponent* owner) : TButton(owner) {
  glyph_.OnChange = [this](TObject*) { Invalidate(); };
}

// bkCustom leaves caption, result and default/cancel flags as they are. Every other kind
// overwrites all four, so a caption of one's own must be set after the kind.
void TBitBtn::SetKind(TBitBtnKind value) {
  if (kind_ == value) return;
  kind_ = value;
  if (value == bkCustom) return;
  SetCaption(BitBtnCaption(value));
  SetModalResult(BitBtnModalResult(value));
  SetDefault(value == bkOK || value == bkYes);
  SetCancel(value == bkCancel || value == bkNo);
}

void TBitBtn::Click() {
  // Closing the form replaces the normal click, so TButton::Click does not run. Without a parent
  // form the click goes on as usual.
  if (kind_ == bkClose) {
    if (TCustomForm* form = GetParentForm(this)) {
      form->Close();
      return;
    }
  }
  TButton::Click();
}

void TBitBtn::SetNumGlyphs(int value) {
  value = std::clamp(value, 1, 4);
  if (numGlyphs_ == value) return;
  numGlyphs_ = value;
  Invalidate();
}

void TBitBtn::SetLayout(TButtonLayout value) {
  if (layout_ == value) return;
  layout_ = value;
  Invalidate();
}

void TBitBtn::SetMargin(int32_t value) {
  if (margin_ == value || value < -1) return;
  margin_ = value;
  Invalidate();
}

void TBitBtn::SetSpacing(int32_t value) {
  if (spacing_ == value) return;
  spacing_ = value;
  Invalidate();
}

void TBitBtn::Paint() {
  TCanvas& c = Canvas();
  TRect r = ClientRect();
  // The active button gets a one-pixel outer frame, and the button itself is drawn one pixel
  // smaller inside it.
  if (Active()) {
    c.Brush().SetColor(clWindowFrame);
    c.FrameRect(r);
    InflateRect(r, -1, -1);
  }
  uint32_t flags = DFCS_BUTTONPUSH | DFCS_ADJUSTRECT;
  if (Pushed()) flags |= DFCS_PUSHED;
  if (!Enabled()) flags |= DFCS_INACTIVE;
  DrawFrameControl(c, r, DFC_BUTTON, flags);
  c.Font().Assign(&Font());
  // Disabled wins over pushed when the picture is chosen.
  const TButtonState state = !Enabled() ? bsDisabled : Pushed() ? bsDown : bsUp;
  DrawButtonGlyph(c, r, glyph_, numGlyphs_, state, Caption(), layout_, margin_, spacing_, Pushed() ? TPoint{1, 1} : TPoint{});
  if (Focused()) c.DrawFocusRect(InflateRectBy(ClientRect(), -4, -4));
}
