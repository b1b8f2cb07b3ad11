/*
 * Provides message boxes, a one-line input box and a folder choice, and draws the first two as
 * modal forms with their own buttons and edit. The general calls go to the application object or
 * the screen device, while ShowMessageForm and ShowInputForm build a form, place it on a monitor,
 * run it and free it, also after an exception. A button answers by setting the form's ModalResult,
 * which the show functions turn into the result. Text is in code page 932, so positions in it are
 * byte offsets that must stay on character boundaries.
 */
#include "platform/gui/Dialogs.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/gui/Caret.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/Forms.h"
#include "platform/gui/FrameDrawing.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/WindowCore.h"
#include "platform/os/Path.h"
#include "platform/text/Cp932.h"

namespace {

// --- Helpers ---

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The letter a caption underlines with '&' (0 when none), double-byte aware.
char AccelOf(std::string_view caption) {
  // Steps by whole characters and ignores an '&' at the very end. In "A&&B(&R)" the pair is
  // skipped as a literal and the answer is 'R'.
  for (size_t i = 0; i < caption.size(); i = mbcs::NextCharPos(caption, i)) {
    if (caption[i] != '&' || i + 1 >= caption.size()) continue;
    if (caption[i + 1] == '&') {
      ++i;  // "&&" is a literal ampersand
      continue;
    }
    // A double-byte character after '&' cannot be an accelerator; the search goes on behind it.
    if (mbcs::CharLength(caption, i + 1) == 1) return AsciiUpper(caption[i + 1]);
  }
  return 0;
}

// The text without a lone lead byte at its end (half a character).
std::string WholeCharacters(const std::string& text) {
  if (text.empty()) return text;
  // Finds the start of the character that holds the last byte. For "A\x83" that is the lead byte
  // itself, with length 1, so it is cut; in "A\x83\x4C" the last character has two bytes and the
  // text stays.
  const size_t last = mbcs::CharStartAt(text, text.size() - 1);
  return mbcs::CharLength(text, last) == 1 && mbcs::IsLeadByte(static_cast<unsigned char>(text[last])) ? text.substr(0, last) : text;
}

TSize Extent(const TFont& font, std::string_view text) { return ScreenDevice().TextExtent(font.Desc(), text); }

void UseDialogFont(TControl& control) {
  control.Font().SetName(kMSPGothic);
  // A negative height asks for the character height, not the height of the line cell.
  control.Font().SetHeight(-12);
  control.Font().SetCharset(SHIFTJIS_CHARSET);
}

// --- A push button ---

class TDialogButton : public TCustomControl {
 public:
  TDialogButton(TComponent* owner, const std::string& caption, TModalResult result) : TCustomControl(owner), result_(result) {
    SetText(caption);
    SetTabStop(true);
    SetColor(clBtnFace);
    SetControlStyle(TControlStyle{csCaptureMouse, csClickEvents, csOpaque});
  }
  bool Default = false;  // Enter presses it while no other button has the focus
  bool Cancel = false;   // Escape presses it

  // Space, Enter, Escape and the accelerator end up here. The result is set first, so whatever the
  // inherited Click runs finds the answer in place.
  void Click() override {
    if (TCustomForm* form = GetParentForm(this)) form->SetModalResult(result_);
    TCustomControl::Click();
  }

 protected:
  void Paint() override {
    TCanvas& c = Canvas();
    TRect r = ClientRect();
    const bool focused = Focused();
    // The button Enter would press gets the black frame. While the edit of an input box has the
    // focus that is OK; once Cancel is focused, the frame is there and OK loses it. CMDialogKey
    // uses the same condition, so change both together.
    const bool active = focused || (Default && !dynamic_cast<TDialogButton*>(FindControl(GetFocus())));
    c.Brush().SetColor(clBtnFace);
    c.FillRect(r);
    if (active) {
      c.Brush().SetColor(clBlack);
      c.FrameRect(r);
      InflateRect(r, -1, -1);
    }
    TRect face = r;
    DrawFrameControl(c, face, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed_ ? DFCS_PUSHED : 0));
    c.Font().Assign(&Font());
    c.Font().SetColor(Enabled() ? clBtnText : clGrayText);
    c.Brush().SetStyle(bsClear);
    TRect text = r;
    if (pressed_) OffsetRect(text, 1, 1);
    c.DrawText(Text(), text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (focused) {
      c.Brush().SetStyle(bsSolid);
      c.DrawFocusRect(InflateRectBy(r, -3, -3));
    }
  }

  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override {
    if (button == mbLeft) {
      if (CanFocus() && !Focused()) SetFocus();
      SetPressed(true);
    }
    TCustomControl::MouseDown(button, shift, x, y);
  }
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override {
    // While the mouse is captured, the button pops up when the pointer leaves it and goes down
    // again when it returns.
    if (MouseCapture()) SetPressed(ClientRect().Contains({x, y}));
    TCustomControl::MouseMove(shift, x, y);
  }
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override {
    SetPressed(false);
    TCustomControl::MouseUp(button, shift, x, y);
  }
  void KeyDown(uint16_t& key, TShiftState shift) override {
    if (key == VK_SPACE) SetPressed(true);
    TCustomControl::KeyDown(key, shift);
  }
  void KeyUp(uint16_t& key, TShiftState shift) override {
    // Space clicks on release, and just when the button is still pressed: losing the focus in
    // between clears pressed_, so the release then does nothing.
    if (key == VK_SPACE && pressed_) {
      SetPressed(false);
      Click();
    }
    TCustomControl::KeyUp(key, shift);
  }
  void WMGetDlgCode(TWMGetDlgCode& message) override { message.Result() = DLGC_BUTTON; }
  void WMSetFocus(TWMSetFocus& message) override {
    TCustomControl::WMSetFocus(message);
    InvalidateButtons();
  }
  void WMKillFocus(TWMKillFocus& message) override {
    SetPressed(false);
    TCustomControl::WMKillFocus(message);
    InvalidateButtons();
  }
  void CMDialogKey(TWMKey& message) override {
    const uint16_t key = message.CharCode();
    const bool plain = KeyDataToShiftState(message.KeyData()).Empty();
    const bool active = Focused() || (Default && !dynamic_cast<TDialogButton*>(FindControl(GetFocus())));
    // Keys with a modifier are passed on. Enter belongs to the button drawn with the black frame,
    // Escape to the one marked Cancel; a result of 1 reports the key as used.
    if (plain && CanFocus() && ((key == VK_RETURN && active) || (key == VK_ESCAPE && Cancel))) {
      Click();
      message.Result() = 1;
      return;
    }
    TCustomControl::CMDialogKey(message);
  }
  void CMDialogChar(TWMKey& message) override {
    const char accel = AccelOf(Text());
    const char typed = AsciiUpper(static_cast<char>(message.CharCode() & 0xFF));
    // The test for 0 keeps a caption without an accelerator from matching a character code whose
    // low byte is 0. Both sides are in upper case, so y presses "(&Y)".
    if (accel != 0 && typed == accel && CanFocus()) {
      Click();
      message.Result() = 1;
      return;
    }
    TCustomControl::CMDialogChar(message);
  }

 private:
  void SetPressed(bool value) {
    // MouseMove calls this for each movement during a drag, so it repaints just on a real change.
    if (pressed_ == value) return;
    pressed_ = value;
    Invalidate();
  }
  // The default frame moves with the focus, so every button of the form repaints.
  void InvalidateButtons() {
    if (!Parent()) return;
    for (int i = 0; i < Parent()->ControlCount(); ++i) Parent()->Controls(i)->Invalidate();
  }

  TModalResult result_;
  bool pressed_ = false;  // drawn pushed in (mouse held inside, or Space held)
};

// --- A one-line edit for the input box ---

class TDialogEdit : public TCustomControl {
 public:
  explicit TDialogEdit(TComponent* owner) : TCustomControl(owner) {
    SetTabStop(true);
    SetColor(clWindow);
    SetCursor(crIBeam);
    SetControlStyle(TControlStyle{csCaptureMouse, csClickEvents, csOpaque, csDoubleClicks});
  }

  const std::string& Value() const { return text_; }
  void SetValue(const std::string& text) {
    // Half a character at the end is dropped, which keeps the caret, set to the end, on a
    // character boundary.
    text_ = WholeCharacters(text);
    caret_ = anchor_ = text_.size();
    Changed();
  }
  void SelectAll() {
    anchor_ = 0;
    caret_ = text_.size();
    Changed();
  }
  size_t SelStart() const { return std::min(anchor_, caret_); }
  size_t SelLength() const { return std::max(anchor_, caret_) - SelStart(); }

 protected:
  void Paint() override {
    TCanvas& c = Canvas();
    TRect r = ClientRect();
    c.Brush().SetColor(clWindow);
    c.FillRect(r);
    DrawEdge(c, r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    const TRect inner = InflateRectBy(r, -2, -1);
    c.Font().Assign(&Font());
    const int32_t top = inner.Top + std::max(0, (inner.Height() - Extent(Font(), "A").cy) / 2);
    // Scrolled text starts left of the inner rectangle; the clip stops it from painting over the
    // sunken edge.
    c.IntersectClipRect(inner);
    const bool showSelection = Focused() && SelLength() > 0;
    // The selection is drawn as its own piece between the texts before and after it. In "abcdef"
    // with the anchor at 4 and the caret at 2, a is 2 and b is 4: "ab" plain, "cd" highlighted,
    // "ef" plain.
    const size_t a = SelStart(), b = a + SelLength();
    int32_t x = inner.Left - scroll_;
    auto piece = [&](size_t from, size_t to, bool selected) {
      if (to <= from) return;
      const std::string_view s = std::string_view(text_).substr(from, to - from);
      c.Brush().SetColor(selected ? clHighlight : clWindow);
      c.Font().SetColor(selected ? clHighlightText : clWindowText);
      c.TextOut(x, top, s);
      x += Extent(Font(), s).cx;
    };
    if (showSelection) {
      piece(0, a, false);
      piece(a, b, true);
      piece(b, text_.size(), false);
    } else {
      piece(0, text_.size(), false);
    }
  }

  // Claims arrows and characters for the edit, so that dialog navigation and accelerators do not
  // take them away.
  void WMGetDlgCode(TWMGetDlgCode& message) override { message.Result() = DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_HASSETSEL; }

  void WMSetFocus(TWMSetFocus& message) override {
    TCustomControl::WMSetFocus(message);
    // The caret exists just while the edit has the focus: it is created, placed and then shown
    // here, and destroyed in WMKillFocus.
    CreateCaret(Handle(), 1, Extent(Font(), "A").cy);
    PlaceCaret();
    ShowCaret(Handle());
    Invalidate();
  }
  void WMKillFocus(TWMKillFocus& message) override {
    DestroyCaret();
    // A character half typed is forgotten, so its lead byte cannot join with a byte typed after
    // the focus returns.
    lead_ = 0;
    TCustomControl::WMKillFocus(message);
    Invalidate();
  }

  void KeyDown(uint16_t& key, TShiftState shift) override {
    TCustomControl::KeyDown(key, shift);
    const bool extend = shift.Contains(ssShift);
    switch (key) {
      case VK_LEFT: Move(caret_ == 0 ? 0 : mbcs::PrevCharPos(text_, caret_), extend); break;
      case VK_RIGHT: Move(caret_ >= text_.size() ? text_.size() : mbcs::NextCharPos(text_, caret_), extend); break;
      case VK_HOME: Move(0, extend); break;
      case VK_END: Move(text_.size(), extend); break;
      case VK_DELETE:
        // Without a selection the anchor moves over the next character, which then goes as a
        // selection would. At the end of the text nothing is selected and nothing is removed.
        if (SelLength() == 0 && caret_ < text_.size()) anchor_ = mbcs::NextCharPos(text_, caret_);
        ReplaceSelection("");
        break;
      default: return;
    }
    // Marks the key as used; keys outside the switch have returned before this and keep their
    // value.
    key = 0;
  }

  void KeyPress(char& key) override {
    TCustomControl::KeyPress(key);
    const auto ch = static_cast<unsigned char>(key);
    if (ch == 0) return;
    // A double-byte character comes as two calls. After 0x83 the byte 0x4C completes one character
    // instead of inserting "L". If the second byte is no trail byte, both are dropped, so
    // Backspace after a lead byte just cancels that byte.
    if (lead_ != 0) {
      // The trail byte of a double-byte character completes it.
      const char pair[2] = {static_cast<char>(lead_), key};
      lead_ = 0;
      if (mbcs::IsTrailByte(ch)) ReplaceSelection(std::string_view(pair, 2));
      return;
    }
    switch (ch) {
      case 1: SelectAll(); return;  // Ctrl+A
      case 3: Copy(); return;       // Ctrl+C
      case 24:                      // Ctrl+X
        // With nothing selected, Copy leaves the clipboard alone and the replacement removes
        // nothing.
        Copy();
        ReplaceSelection("");
        return;
      case 22: Paste(); return;     // Ctrl+V
      case 8:                       // Backspace
        // Mirrors Delete: the anchor steps back over one whole character, be it one or two bytes,
        // and the selection is removed.
        if (SelLength() == 0 && caret_ > 0) anchor_ = mbcs::PrevCharPos(text_, caret_);
        ReplaceSelection("");
        return;
      default: break;
    }
    // The control codes not handled above, such as Enter, Tab and Escape, must not get into the
    // text.
    if (ch < 0x20 || ch == 0x7F) return;
    if (mbcs::IsLeadByte(ch)) {
      lead_ = ch;
      return;
    }
    ReplaceSelection(std::string_view(&key, 1));
  }

  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override {
    if (button == mbLeft) {
      if (CanFocus() && !Focused()) SetFocus();
      // A plain click puts both ends of the selection here; with Shift the anchor stays and the
      // selection grows to the click.
      Move(PosAt(x), shift.Contains(ssShift));
    }
    TCustomControl::MouseDown(button, shift, x, y);
  }
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override {
    if (MouseCapture()) Move(PosAt(x), true);
    TCustomControl::MouseMove(shift, x, y);
  }
  void DblClick() override {
    SelectAll();
    TCustomControl::DblClick();
  }

 private:
  void Changed() override {
    // The order matters: this may change scroll_, which PlaceCaret uses to work out the caret's
    // position.
    KeepCaretVisible();
    if (Focused()) PlaceCaret();
    Invalidate();
  }
  void Move(size_t pos, bool extend) {
    // The position is limited to the text's length. When extending, just the caret moves and the
    // anchor holds the other end.
    caret_ = std::min(pos, text_.size());
    if (!extend) anchor_ = caret_;
    Changed();
  }
  void ReplaceSelection(std::string_view with) {
    // The start is read before the text and the two ends change. Replacing 1 to 3 of "abcd" with
    // "X" gives "aXd" with caret and anchor at 2, so an empty selection simply inserts.
    const size_t a = SelStart();
    text_.replace(a, SelLength(), with);
    caret_ = anchor_ = a + with.size();
    Changed();
  }
  void Copy() {
    if (SelLength() > 0) Clipboard().SetAsText(text_.substr(SelStart(), SelLength()));
  }
  void Paste() {
    std::string s = Clipboard().AsText();
    // One line only: the text up to its first line break.
    s = s.substr(0, s.find_first_of("\r\n"));
    // A lone lead byte at the end of the pasted text would otherwise swallow the first byte of the
    // text after it.
    ReplaceSelection(WholeCharacters(s));
  }
  // Measures the whole prefix, without scrolling, so pos has to be on a character boundary.
  int32_t XOf(size_t pos) { return Extent(Font(), std::string_view(text_).substr(0, pos)).cx; }
  // The character boundary nearest to a client x.
  size_t PosAt(int32_t x) {
    const int32_t target = x - 2 + scroll_;
    size_t best = 0;
    for (size_t i = 0; i < text_.size();) {
      const size_t next = mbcs::NextCharPos(text_, i);
      const int32_t left = XOf(i), right = XOf(next);
      // Left of a character's middle the caret goes before it, otherwise the search moves on. With
      // characters 6 wide, target 8 is past the middle of the first (3) but before that of the
      // second (9), so the answer is the second's start. Beyond the last one it is the end.
      if (target < (left + right) / 2) return i;
      best = next;
      i = next;
    }
    return best;
  }
  void KeepCaretVisible() {
    const int32_t width = std::max(1, ClientWidth() - 5);
    const int32_t x = XOf(caret_);
    // Scrolls no further than needed. With a width of 100, a caret at 130 gives scroll 30; moving
    // back to 20 gives scroll 20, and between those the text stays still.
    if (x - scroll_ > width) scroll_ = x - width;
    if (x < scroll_) scroll_ = x;
  }
  void PlaceCaret() {
    const int32_t h = Extent(Font(), "A").cy;
    SetCaretPos(2 + XOf(caret_) - scroll_, std::max(0, (ClientHeight() - h) / 2));
  }

  std::string text_;      // code page 932
  size_t caret_ = 0;      // byte offset, on a character boundary
  size_t anchor_ = 0;     // the other end of the selection
  int32_t scroll_ = 0;    // pixels of text scrolled out at the left
  unsigned char lead_ = 0;  // the lead byte of a double-byte character still being typed
};

// --- The message box ---

void DrawIcon(TCanvas& c, const TRect& r, uint32_t icon) {
  const int32_t x = r.Left, y = r.Top;
  c.Pen().SetWidth(1);
  c.Font().SetName(kMSPGothic);
  c.Font().SetHeight(-24);
  c.Font().SetStyle(TFontStyles{fsBold});
  c.Brush().SetStyle(bsClear);
  auto centredText = [&](const char* text, TColor color) {
    c.Font().SetColor(color);
    TRect t = r;
    c.DrawText(text, t, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  };
  switch (icon) {
    case MB_ICONHAND:
      c.Pen().SetColor(clMaroon);
      c.Brush().SetColor(clRed);
      c.Ellipse(x, y, x + 32, y + 32);
      c.Pen().SetColor(clWhite);
      c.Pen().SetWidth(3);
      c.MoveTo(x + 10, y + 10);
      c.LineTo(x + 22, y + 22);
      c.MoveTo(x + 22, y + 10);
      c.LineTo(x + 10, y + 22);
      break;
    case MB_ICONEXCLAMATION:
      c.Pen().SetColor(clBlack);
      c.Brush().SetColor(clYellow);
      c.Polygon({{x + 16, y + 1}, {x + 31, y + 30}, {x + 1, y + 30}});
      // The mark is written with a clear brush, so that no text background covers the shape below
      // it.
      c.Brush().SetStyle(bsClear);
      centredText("!", clBlack);
      break;
    case MB_ICONQUESTION:
    case MB_ICONASTERISK:
      c.Pen().SetColor(clNavy);
      c.Brush().SetColor(clWhite);
      c.Ellipse(x, y, x + 32, y + 32);
      c.Brush().SetStyle(bsClear);
      centredText(icon == MB_ICONQUESTION ? "?" : "i", clBlue);
      break;
    default: break;
  }
}

class TMessageForm : public TForm {
 public:
  // Font, button list and escapeAnswer_ must be set before Layout, which measures with the font
  // and compares each button's id with that answer.
  TMessageForm(const std::string& text, const std::string& caption, uint32_t flags)
      : TForm(nullptr), text_(text), icon_(flags & MB_ICONMASK) {
    SetBorderStyle(bsDialog);
    SetPosition(poDesigned);
    SetCaption(caption);
    UseDialogFont(*this);
    buttons_ = MessageBoxButtons(flags);
    const int defaultId = MessageBoxDefaultButton(flags);
    // Escape and the close box answer Cancel where there is one, OK where it stands alone.
    for (int id : buttons_) {
      if (id == IDCANCEL || (buttons_.size() == 1 && id == IDOK)) escapeAnswer_ = id;
    }
    // A box with just Yes and No leaves escapeAnswer_ at 0: it loses its close box, WndProc
    // swallows close requests, and the user has to pick a button.
    if (escapeAnswer_ == 0) SetBorderIcons({});
    Layout(defaultId);
  }

  // Falls back to the escape answer when the form ended without a button's result.
  int Answer() const { return ModalResult() == mrNone ? escapeAnswer_ : ModalResult(); }

 protected:
  void Paint() override {
    TCanvas& c = Canvas();
    if (icon_ != 0) DrawIcon(c, iconRect_, icon_);
    c.Font().Assign(&Font());
    c.Font().SetColor(clWindowText);
    c.Brush().SetStyle(bsClear);
    TRect r = textRect_;
    c.DrawText(text_, r, DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    TForm::Paint();
  }

  void WndProc(TMessage& message) override {
    // The low four bits of a system command are used by the system itself, so they are masked off
    // before comparing.
    if (message.Msg == WM_CLOSE || (message.Msg == WM_SYSCOMMAND && (message.WParam & 0xFFF0) == SC_CLOSE)) {
      // A box without Cancel cannot be closed; one with it answers Cancel.
      if (escapeAnswer_ != 0) SetModalResult(escapeAnswer_);
      return;
    }
    TForm::WndProc(message);
  }

 private:
  void Layout(int defaultId) {
    constexpr int32_t kMargin = 12, kButtonHeight = 23, kGap = 6, kMaxTextWidth = 420;
    const TTextMetric tm = ScreenDevice().GetTextMetrics(Font().Desc());
    // The text's size with its own line breaks and word breaks.
    TTextLayout layout = LayoutText(text_, Rect(0, 0, kMaxTextWidth, 0), DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS | DT_CALCRECT, tm,
                                    [this](std::string_view s) { return Extent(Font(), s).cx; });
    // At least one line high, so that an empty text still leaves a body above the buttons.
    const int32_t textW = layout.CalcRect.Width(), textH = std::max(layout.CalcRect.Height(), tm.Height);
    const int32_t iconW = icon_ != 0 ? 32 + kMargin : 0;
    const int32_t bodyH = std::max(textH, icon_ != 0 ? 32 : 0);
    iconRect_ = Bounds(kMargin, kMargin, 32, 32);
    // A text lower than the icon is centred beside it: 12 high next to an icon of 32, it starts at
    // 12 + (32 - 12) / 2 = 22.
    textRect_ = Bounds(kMargin + iconW, kMargin + (bodyH - textH) / 2, textW, textH);

    std::vector<int32_t> widths;
    int32_t total = 0;
    for (int id : buttons_) {
      const int32_t w = std::max(75, Extent(Font(), MessageButtonCaption(id)).cx + 16);
      widths.push_back(w);
      total += w;
    }
    total += kGap * static_cast<int32_t>(buttons_.size() - 1);
    // The widest of text row, button row and 160 decides. Two buttons of 75 take 156 with the gap;
    // next to a text 100 wide without icon that gives max(124, 180, 160) = 180, and the buttons
    // start at 12.
    const int32_t clientW = std::max({kMargin + iconW + textW + kMargin, total + 2 * kMargin, 160});
    const int32_t buttonsTop = kMargin + bodyH + kMargin + 4;
    SetClientWidth(clientW);
    SetClientHeight(buttonsTop + kButtonHeight + kMargin);
    int32_t x = (clientW - total) / 2;
    for (size_t i = 0; i < buttons_.size(); ++i) {
      const int id = buttons_[i];
      auto* b = new TDialogButton(this, MessageButtonCaption(id), id);
      b->SetBounds(x, buttonsTop, widths[i], kButtonHeight);
      b->Default = id == defaultId;
      // With no escape answer no button matches here, so Escape presses none of them.
      b->Cancel = id == escapeAnswer_;
      b->SetParent(this);
      if (id == defaultId) SetActiveControl(b);
      x += widths[i] + kGap;
    }
  }

  std::string text_;
  uint32_t icon_;              // MB_ICON* of the box, 0 for none
  std::vector<int> buttons_;   // ID* in order
  int escapeAnswer_ = 0;       // what Escape and the close box answer (0: they do nothing)
  TRect iconRect_;
  TRect textRect_;
};

// Centres a dialog on its owner's window (on the primary monitor without one), kept on the
// owner's monitor.
void PlaceDialog(TCustomForm& form, HWND owner) {
  // An owner that is hidden or missing gives no useful place, so the primary work area is used
  // instead.
  const TRect area = owner && IsWindowVisible(owner) ? GetWindowRect(owner) : PrimaryMonitor().WorkArea;
  const TRect work = MonitorFromRect(area).WorkArea;
  // 64-bit arithmetic keeps extreme window coordinates from overflowing. An owner at 100 and 800
  // wide puts a form of 300 at 100 + 250 = 350.
  int64_t x = area.Left + (int64_t{area.Width()} - form.Width()) / 2;
  int64_t y = area.Top + (int64_t{area.Height()} - form.Height()) / 2;
  // The inner max keeps the upper limit from falling below the lower one, which std::clamp does
  // not allow. A form wider than the work area thus starts at its left edge, with the caption's
  // beginning in view.
  x = std::clamp<int64_t>(x, work.Left, std::max<int64_t>(work.Left, int64_t{work.Right} - form.Width()));
  y = std::clamp<int64_t>(y, work.Top, std::max<int64_t>(work.Top, int64_t{work.Bottom} - form.Height()));
  form.SetBounds(ClampCoord(x), ClampCoord(y), form.Width(), form.Height());
}

// --- The input box ---

class TInputForm : public TForm {
 public:
  TInputForm(const std::string& caption, const std::string& prompt, const std::string& value) : TForm(nullptr), prompt_(prompt) {
    SetBorderStyle(bsDialog);
    SetPosition(poDesigned);
    SetCaption(caption);
    UseDialogFont(*this);
    constexpr int32_t kMargin = 8;
    // The box grows with a long prompt but is at least 300 wide; the prompt is one line and is not
    // wrapped.
    const int32_t clientW = std::max(300, Extent(Font(), prompt).cx + 2 * kMargin);
    const int32_t promptH = Extent(Font(), "A").cy;
    edit_ = new TDialogEdit(this);
    edit_->SetBounds(kMargin, kMargin + promptH + 4, clientW - 2 * kMargin, 21);
    edit_->SetParent(this);
    edit_->SetValue(value);
    edit_->SelectAll();
    const int32_t buttonsTop = edit_->Top() + edit_->Height() + 12;
    auto* ok = new TDialogButton(this, MessageButtonCaption(IDOK), mrOk);
    ok->Default = true;
    // The pair is centred with a gap of 6: in a client 300 wide, OK covers 72 to 147 and Cancel
    // starts at 153.
    ok->SetBounds(clientW / 2 - 75 - 3, buttonsTop, 75, 23);
    ok->SetParent(this);
    auto* cancel = new TDialogButton(this, MessageButtonCaption(IDCANCEL), mrCancel);
    cancel->Cancel = true;
    cancel->SetBounds(clientW / 2 + 3, buttonsTop, 75, 23);
    cancel->SetParent(this);
    SetClientWidth(clientW);
    SetClientHeight(buttonsTop + 23 + kMargin);
    SetActiveControl(edit_);
  }

  std::string Value() const { return edit_->Value(); }

 protected:
  void Paint() override {
    TCanvas& c = Canvas();
    c.Font().Assign(&Font());
    c.Brush().SetStyle(bsClear);
    // The 8s are the margin kMargin of the constructor, which places the edit below the prompt;
    // they have to change together.
    c.TextOut(8, 8, prompt_);
    TForm::Paint();
  }

 private:
  std::string prompt_;
  TDialogEdit* edit_;  // owned by the form
};

std::string HomeFolder() {
  std::string native;
  // A relative or missing HOME is passed over for the folder in the user database, looked up for
  // the effective user.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    native = home;
  } else if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    native = pw->pw_dir;
  }
  if (native.empty()) return "/";
  std::optional<std::string> cp = mbcs::Utf8ToCp932(native);
  // A path that code page 932 cannot express falls back to the root, like a home folder that is
  // not found.
  if (!cp) return "/";
  while (cp->size() > 1 && cp->back() == '/') cp->pop_back();
  return *cp;
}

// Asks first whether the application object exists; without it the title is empty.
std::string ApplicationTitle() { return ApplicationExists() ? Application().Title() : std::string(); }

}  // namespace

std::string ShellRootFolder(const std::string& root) {
  // The two special names are compared before the path is normalized; an empty root counts as the
  // computer and gives the home folder.
  if (root == kShellNetworkRoot) return "/";
  if (root == kShellComputerRoot || root.empty()) return HomeFolder();
  std::string folder = os::NormalizePath(root);
  while (folder.size() > 1 && folder.back() == '/' && mbcs::CharStartAt(folder, folder.size() - 1) == folder.size() - 1) folder.pop_back();
  return folder;
}

int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  // With an application object the box goes through it; otherwise the active window becomes the
  // owner.
  if (ApplicationExists()) return Application().MessageBox(text, caption, flags);
  return ScreenDevice().MessageBox(GetActiveWindow(), text, caption, flags);
}

void ShowMessage(const std::string& text) { MessageBox(text, ApplicationTitle(), MB_OK); }

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  return ScreenDevice().InputQuery(caption, prompt, value);
}

std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultValue) {
  std::string value = defaultValue;
  // Cancel gives the default back, so a caller that must tell it from an accepted default needs
  // InputQuery.
  return InputQuery(caption, prompt, value) ? value : defaultValue;
}

bool SelectDirectory(const std::string& caption, const std::string& root, std::string& folder) {
  std::string chosen;
  // folder is written at the very end, so it keeps its value when the user cancels or the choice
  // is empty.
  if (!ScreenDevice().BrowseForFolder(GetActiveWindow(), caption, ShellRootFolder(root), chosen)) return false;
  while (chosen.size() > 1 && chosen.back() == '/' && mbcs::CharStartAt(chosen, chosen.size() - 1) == chosen.size() - 1) chosen.pop_back();
  if (chosen.empty()) return false;
  folder = chosen;
  return true;
}

// The letter after '&' is what TDialogButton::CMDialogChar reacts to. OK and Cancel have none;
// they are reached by Enter and Escape.
const char* MessageButtonCaption(int id) {
  switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "\x83\x4C\x83\x83\x83\x93\x83\x5A\x83\x8B";  // キャンセル
    case IDABORT: return "\x92\x86\x8E\x7E(&A)";                        // 中止(&A)
    case IDRETRY: return "\x8D\xC4\x8E\x8E\x8D\x73(&R)";                // 再試行(&R)
    case IDIGNORE: return "\x96\xB3\x8E\x8B(&I)";                       // 無視(&I)
    case IDYES: return "\x82\xCD\x82\xA2(&Y)";                          // はい(&Y)
    case IDNO: return "\x82\xA2\x82\xA2\x82\xA6(&N)";                   // いいえ(&N)
    default: return "";
  }
}

int ShowMessageForm(HWND owner, const std::string& text, const std::string& caption, uint32_t flags) {
  auto* form = new TMessageForm(text, caption, flags);
  int answer = 0;
  try {
    // Called by hand once the object is complete, before the form is measured for its place.
    form->AfterConstruction();
    PlaceDialog(*form, owner);
    // A box without an icon makes no sound.
    if (const uint32_t icon = flags & MB_ICONMASK) MessageBeep(icon);
    form->ShowModal();
    // Read before FreeForm, since the answer lives in the form; the handler above it frees the
    // form when something throws.
    answer = form->Answer();
  } catch (...) {
    FreeForm(form);
    throw;
  }
  FreeForm(form);
  return answer;
}

bool ShowInputForm(const std::string& caption, const std::string& prompt, std::string& value) {
  auto* form = new TInputForm(caption, prompt, value);
  bool accepted = false;
  try {
    form->AfterConstruction();
    PlaceDialog(*form, GetActiveWindow());
    accepted = form->ShowModal() == mrOk;
    // value changes just on OK, and the text is copied out while the form and its edit still
    // exist.
    if (accepted) value = form->Value();
  } catch (...) {
    FreeForm(form);
    throw;
  }
  FreeForm(form);
  return accepted;
}
