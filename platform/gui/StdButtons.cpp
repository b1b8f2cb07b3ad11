/*
 * Implements the window behaviour, painting and click handling of push buttons, check boxes and
 * radio buttons. Mouse and Space messages arrive in the shared DefaultHandler, which keeps the
 * pressed state and calls NotifyClicked when a press completes. The notice goes through the
 * parent's WM_COMMAND and returns as CN_COMMAND, where the control class gives it its meaning.
 * Dialog keys and accelerators skip that route and act on the control directly. The pressed flags
 * are shared by input and painting, so a change to them is followed by Invalidate, and they are
 * cleared before a click is announced because the click can run application code.
 */
#include "platform/gui/StdButtons.h"

#include "platform/gui/FrameDrawing.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/WindowPaint.h"
#include "platform/text/Cp932.h"

namespace {

// Folds ASCII letters only. Other bytes, including halves of double-byte characters, come back
// unchanged.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Where the box of a check box or radio button goes and where its caption goes.
void SplitBox(const TRect& client, TAlignment alignment, TRect& box, TRect& text) {
  // The box is a square with the side of a menu check mark, centred vertically: a 13 pixel box in
  // a 17 pixel high control starts 2 pixels down.
  const int32_t size = GetSystemMetrics(SM_CXMENUCHECK);
  const int32_t top = client.Top + (client.Height() - size) / 2;
  // The alignment names the caption's side, so taLeftJustify puts the box at the right edge.
  // Either way 4 pixels stay free between box and caption.
  if (alignment == taLeftJustify) {
    box = Bounds(client.Right - size, top, size, size);
    text = Rect(client.Left, client.Top, client.Right - size - 4, client.Bottom);
  } else {
    box = Bounds(client.Left, top, size, size);
    text = Rect(client.Left + size + 4, client.Top, client.Right, client.Bottom);
  }
}

}  // namespace

// Walks the caption by whole characters and lets the first single '&' decide; later ones are not
// looked at. In "A&&B&C" the pair is skipped and the key C matches.
bool IsAccel(uint16_t key, const std::string& caption) {
  // The comparison below is made on one byte, so a larger key code must not be cut down to a byte
  // that happens to match.
  if (key > 0xFF) return false;
  for (size_t i = 0; i < caption.size(); i = mbcs::NextCharPos(caption, i)) {
    if (caption[i] != '&' || mbcs::CharLength(caption, i) != 1) continue;
    // A '&' at the very end marks no character.
    if (i + 1 >= caption.size()) return false;
    if (caption[i + 1] == '&') {
      ++i;  // "&&" stands for '&'
      continue;
    }
    return UpperAscii(caption[i + 1]) == UpperAscii(static_cast<char>(key));
  }
  return false;
}

// --- TButtonControl ---

TButtonControl::TButtonControl(TComponent* owner) : TCustomControl(owner) {
  SetControlStyle(TControlStyle{csSetCaption, csDoubleClicks});
  SetTabStop(true);
  // Check boxes and radio buttons turn the parent's colour on again in their own constructors, so
  // this pair of settings lasts for the push button.
  SetParentColor(false);
  SetColor(clBtnFace);
}

void TButtonControl::SetWordWrap(bool value) {
  if (wordWrap_ == value) return;
  wordWrap_ = value;
  Invalidate();
}

// Callers reset their pressed state first and do nothing with the control afterwards, because the
// click runs handlers before this returns. Without a window, or without a parent window to route
// through, the control performs CN_COMMAND on itself, so the click is still handled.
void TButtonControl::NotifyClicked() {
  if (!HandleAllocated()) {
    Perform(CN_COMMAND, MakeWParam(0, BN_CLICKED), 0);
    return;
  }
  if (Parent() && Parent()->HandleAllocated()) {
    SendMessage(Parent()->Handle(), WM_COMMAND, MakeWParam(0, BN_CLICKED), static_cast<intptr_t>(Handle()));
  } else {
    Perform(CN_COMMAND, MakeWParam(0, BN_CLICKED), static_cast<intptr_t>(Handle()));
  }
}

void TButtonControl::CMTextChanged(TMessage& message) {
  TCustomControl::CMTextChanged(message);
  Invalidate();
}

// Dropping the press here means that a release arriving after the control was disabled or enabled
// finds no press to complete and does not click.
void TButtonControl::CMEnabledChanged(TMessage& message) {
  pushed_ = tracking_ = spaceDown_ = false;
  TCustomControl::CMEnabledChanged(message);
}

// Takes the rectangle by value because the centring below moves it. The flags ask for a single
// line; word wrap replaces that with word breaking.
void TButtonControl::DrawCaption(TRect r, uint32_t flags) {
  TCanvas& c = Canvas();
  c.Font().Assign(&Font());
  c.Brush().SetStyle(bsClear);
  if (wordWrap_) flags = (flags & ~DT_SINGLELINE) | DT_WORDBREAK;
  const std::string caption = Caption();
  if (flags & DT_VCENTER && flags & DT_WORDBREAK) {
    // DrawText centres single lines only: centre the block of wrapped lines by hand.
    TRect calc = r;
    c.DrawText(caption, calc, flags | DT_CALCRECT);
    // Half of the unused height goes above the block: a 26 pixel block in a 40 pixel rectangle
    // moves down 7.
    OffsetRect(r, 0, (r.Height() - calc.Height()) / 2);
  }
  // A disabled caption looks engraved: a light copy one pixel down and right, then the dark copy
  // over it. The order matters, since the dark text must end on top.
  if (!Enabled()) {
    c.Font().SetColor(clBtnHighlight);
    TRect shadow = OffsetRectBy(r, 1, 1);
    c.DrawText(caption, shadow, flags);
    c.Font().SetColor(clBtnShadow);
  }
  c.DrawText(caption, r, flags);
  c.Brush().SetStyle(bsSolid);
}

// A case that returns has consumed the message; one that breaks passes it on to the inherited
// handler as well. tracking_ belongs to a mouse press and spaceDown_ to a key press, while pushed_
// is what both of them show.
void TButtonControl::DefaultHandler(TMessage& m) {
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (!Focused() && CanFocus()) SetFocus();
      tracking_ = true;
      pushed_ = true;
      // The capture keeps moves and the release coming here when the mouse leaves the control; the
      // code for both relies on it.
      if (HandleAllocated()) SetCapture(Handle());
      Invalidate();
      return;
    case WM_MOUSEMOVE:
      if (tracking_) {
        const bool inside = ClientRect().Contains(LParamToPoint(m.LParam));
        if (inside != pushed_) {
          pushed_ = inside;
          Invalidate();
        }
      }
      return;
    case WM_LBUTTONUP:
      if (tracking_) {
        // Cleared before the capture is released, so that a WM_CAPTURECHANGED caused by the
        // release finds no press to cancel.
        tracking_ = false;
        const bool click = pushed_ && ClientRect().Contains(LParamToPoint(m.LParam));
        pushed_ = false;
        if (HandleAllocated() && GetCapture() == Handle()) ReleaseCapture();
        Invalidate();
        if (click) NotifyClicked();
      }
      return;
    // Losing the capture during a press cancels it without a click.
    case WM_CAPTURECHANGED:
      if (tracking_) {
        tracking_ = false;
        pushed_ = false;
        Invalidate();
      }
      break;
    case WM_KEYDOWN:
      if (m.WParam == VK_SPACE && !(static_cast<uint32_t>(m.LParam) & KF_REPEAT) && !tracking_) {
        spaceDown_ = true;
        pushed_ = true;
        Invalidate();
        return;
      }
      break;
    case WM_KEYUP:
      // The press must have begun here: a Space that went down in another control and comes up in
      // this one does not click.
      if (m.WParam == VK_SPACE && spaceDown_) {
        spaceDown_ = false;
        pushed_ = false;
        Invalidate();
        NotifyClicked();
        return;
      }
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Leaving the control with the mouse or Space still down abandons the press, so the later
      // release does nothing.
      if (m.Msg == WM_KILLFOCUS && (spaceDown_ || tracking_)) {
        spaceDown_ = tracking_ = pushed_ = false;
        if (HandleAllocated() && GetCapture() == Handle()) ReleaseCapture();
      }
      Invalidate();
      return;
    case WM_GETDLGCODE: m.Result = DLGC_BUTTON; return;
    case BM_CLICK:
      NotifyClicked();
      return;
    // A pushed button that has the focus answers 4 | 8 = 12.
    case BM_GETSTATE: m.Result = static_cast<intptr_t>((pushed_ ? BST_PUSHED : 0) | (Focused() ? BST_FOCUS : 0)); return;
    // Changes only how the button is drawn; no press begins, so no click follows from it.
    case BM_SETSTATE:
      pushed_ = m.WParam != 0;
      Invalidate();
      return;
    default: break;
  }
  TCustomControl::DefaultHandler(m);
}

// --- TButton ---

TButton::TButton(TComponent* owner) : TButtonControl(owner) { SetBounds(0, 0, 75, 25); }

void TButton::SetDefault(bool value) {
  if (default_ == value) return;
  default_ = value;
  // Without a focused button the default one is the active one.
  TWinControl* host = TopLevelControl();
  TWinControl* focused = host ? host->ActiveControl() : nullptr;
  // A null focused control also fails the cast, so a button without a host, or with nothing
  // focused, takes active_ straight from the new value.
  if (!dynamic_cast<TButton*>(focused)) {
    active_ = value;
  }
  Invalidate();
}

void TButton::Click() {
  // The result is set before the inherited Click, so code run by the click can still replace it.
  if (TCustomForm* form = GetParentForm(this)) form->SetModalResult(modalResult_);
  TButtonControl::Click();
}

void TButton::CNCommand(TWMCommand& message) {
  if (message.NotifyCode() == BN_CLICKED) Click();
}

void TButton::CMDialogKey(TWMKey& message) {
  const uint16_t key = message.CharCode();
  // Enter is tested against active_, not default_, so a focused button takes it from the default
  // one. With Shift, Ctrl or Alt held the key is left to the inherited handler.
  if (((key == VK_RETURN && active_) || (key == VK_ESCAPE && cancel_)) && KeyDataToShiftState(message.KeyData()).Empty() &&
      CanFocus()) {
    Click();
    message.Result() = 1;
    return;
  }
  TButtonControl::CMDialogKey(message);
}

// The accelerator clicks the button without moving the focus to it, unlike the check box and the
// radio button.
void TButton::CMDialogChar(TWMKey& message) {
  if (IsAccel(message.CharCode(), Caption()) && CanFocus()) {
    Click();
    message.Result() = 1;
    return;
  }
  TButtonControl::CMDialogChar(message);
}

void TButton::CMFocusChanged(TCMFocusChanged& message) {
  // Each button judges for itself. When the focus goes to another button, the default one turns
  // inactive; when it goes to an edit, the buttons fall back to their default_ flag.
  const bool active = dynamic_cast<TButton*>(message.Sender()) ? message.Sender() == this : default_;
  if (active != active_) {
    active_ = active;
    Invalidate();
  }
  TButtonControl::CMFocusChanged(message);
}

void TButton::WMGetDlgCode(TWMGetDlgCode& message) {
  message.Result() = DLGC_BUTTON | (active_ ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
}

void TButton::Paint() {
  TCanvas& c = Canvas();
  TRect r = ClientRect();
  if (active_) {
    // The button Enter presses has a dark outer frame.
    c.Brush().SetColor(clWindowFrame);
    c.FrameRect(r);
    InflateRect(r, -1, -1);
  }
  uint32_t state = DFCS_BUTTONPUSH;
  if (Pushed()) state |= DFCS_PUSHED;
  if (!Enabled()) state |= DFCS_INACTIVE;
  TRect face = r;
  DrawFrameControl(c, face, DFC_BUTTON, state | DFCS_ADJUSTRECT);
  // The caption is placed from r, not from the face rectangle that DrawFrameControl may adjust,
  // and moves one pixel with a pushed face.
  TRect text = InflateRectBy(r, -3, -2);
  if (Pushed()) OffsetRect(text, 1, 1);
  DrawCaption(text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  if (Focused()) c.DrawFocusRect(InflateRectBy(ClientRect(), -4, -4));
}

// --- TCustomCheckBox ---

TCustomCheckBox::TCustomCheckBox(TComponent* owner) : TButtonControl(owner) {
  SetBounds(0, 0, 97, 17);
  SetParentColor(true);
}

void TCustomCheckBox::SetAlignment(TAlignment value) {
  if (alignment_ == value) return;
  alignment_ = value;
  Invalidate();
}

void TCustomCheckBox::SetState(TCheckBoxState value) {
  if (state_ == value) return;
  state_ = value;
  Invalidate();
  // The state is stored before Click runs, so a handler reads the new value. Changes made by code
  // run Click too, unless DisableClicks is in force.
  if (!ClicksDisabled()) Click();
}

// With allowGrayed_ off, a grayed state set by code still leaves through checked.
void TCustomCheckBox::Toggle() {
  switch (state_) {
    case cbUnchecked: SetState(allowGrayed_ ? cbGrayed : cbChecked); break;
    case cbChecked: SetState(cbUnchecked); break;
    case cbGrayed: SetState(cbChecked); break;
  }
}

void TCustomCheckBox::CNCommand(TWMCommand& message) {
  if (message.NotifyCode() == BN_CLICKED) Toggle();
}

void TCustomCheckBox::CMDialogChar(TWMKey& message) {
  if (IsAccel(message.CharCode(), Caption()) && CanFocus()) {
    SetFocus();
    // SetFocus can fail to bring the focus here; the box then keeps its state, though the key
    // counts as handled.
    if (Focused()) Toggle();
    message.Result() = 1;
    return;
  }
  TButtonControl::CMDialogChar(message);
}

void TCustomCheckBox::WMGetDlgCode(TWMGetDlgCode& message) { message.Result() = DLGC_BUTTON; }

void TCustomCheckBox::Paint() {
  TCanvas& c = Canvas();
  const TRect client = ClientRect();
  c.Brush().SetColor(Color());
  c.FillRect(client);
  TRect box, text;
  SplitBox(client, alignment_, box, text);
  uint32_t state = DFCS_BUTTONCHECK;
  if (state_ == cbChecked) state |= DFCS_CHECKED;
  if (state_ == cbGrayed) state |= DFCS_CHECKED | DFCS_BUTTON3STATE;
  if (Pushed()) state |= DFCS_PUSHED;
  if (!Enabled()) state |= DFCS_INACTIVE;
  DrawFrameControl(c, box, DFC_BUTTON, state);
  DrawCaption(text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  if (Focused() && !Caption().empty()) {
    TRect calc = text;
    c.DrawText(Caption(), calc, DT_CALCRECT | DT_LEFT | DT_SINGLELINE);
    // Repeats the vertical centring of the caption so the focus frame surrounds the drawn text: 13
    // pixel text in a 17 pixel control starts at 2, and the frame runs from 1 to 16.
    const int32_t top = text.Top + (text.Height() - calc.Height()) / 2;
    c.DrawFocusRect(Rect(text.Left - 1, top - 1, std::min(text.Right, text.Left + calc.Width() + 1), top + calc.Height() + 1));
  }
}

// --- TRadioButton ---

TRadioButton::TRadioButton(TComponent* owner) : TButtonControl(owner) {
  SetBounds(0, 0, 113, 17);
  SetParentColor(true);
  // An unchecked button is no tab stop; SetChecked moves the stop along with the check.
  SetTabStop(false);
}

void TRadioButton::SetAlignment(TAlignment value) {
  if (alignment_ == value) return;
  alignment_ = value;
  Invalidate();
}

// Unchecking a sibling re-enters this method with false and returns before the loop and the Click,
// so the recursion ends there and only the newly checked button clicks. By then the siblings are
// already unchecked. Clicking a checked button changes nothing and runs no Click.
void TRadioButton::SetChecked(bool value) {
  if (checked_ == value) return;
  checked_ = value;
  SetTabStop(value);
  Invalidate();
  if (!value) return;
  if (TWinControl* parent = Parent()) {
    for (int i = 0; i < parent->ControlCount(); ++i) {
      auto* sibling = dynamic_cast<TRadioButton*>(parent->Controls(i));
      if (sibling && sibling != this) sibling->SetChecked(false);
    }
  }
  if (!ClicksDisabled()) Click();
}

void TRadioButton::CNCommand(TWMCommand& message) {
  if (message.NotifyCode() == BN_CLICKED) SetChecked(true);
}

void TRadioButton::CMDialogChar(TWMKey& message) {
  if (IsAccel(message.CharCode(), Caption()) && CanFocus()) {
    SetFocus();
    if (Focused()) SetChecked(true);
    message.Result() = 1;
    return;
  }
  TButtonControl::CMDialogChar(message);
}

void TRadioButton::WMGetDlgCode(TWMGetDlgCode& message) { message.Result() = DLGC_BUTTON | DLGC_RADIOBUTTON; }

void TRadioButton::WMSetFocus(TWMSetFocus& message) {
  TButtonControl::WMSetFocus(message);
  // Reached by an arrow key, a radio button checks itself (as the dialog keys move in a group).
  if (GetKeyState(VK_UP) < 0 || GetKeyState(VK_DOWN) < 0 || GetKeyState(VK_LEFT) < 0 || GetKeyState(VK_RIGHT) < 0) {
    SetChecked(true);
  }
}

void TRadioButton::Paint() {
  TCanvas& c = Canvas();
  const TRect client = ClientRect();
  c.Brush().SetColor(Color());
  c.FillRect(client);
  TRect box, text;
  SplitBox(client, alignment_, box, text);
  uint32_t state = DFCS_BUTTONRADIO;
  if (checked_) state |= DFCS_CHECKED;
  if (Pushed()) state |= DFCS_PUSHED;
  if (!Enabled()) state |= DFCS_INACTIVE;
  DrawFrameControl(c, box, DFC_BUTTON, state);
  DrawCaption(text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  if (Focused() && !Caption().empty()) {
    TRect calc = text;
    c.DrawText(Caption(), calc, DT_CALCRECT | DT_LEFT | DT_SINGLELINE);
    const int32_t top = text.Top + (text.Height() - calc.Height()) / 2;
    c.DrawFocusRect(Rect(text.Left - 1, top - 1, std::min(text.Right, text.Left + calc.Width() + 1), top + calc.Height() + 1));
  }
}
