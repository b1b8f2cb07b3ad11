/*
 * Implements a text edit control, its multi-line memo form and a line-list view of the memo's
 * text. Messages enter through DefaultHandler and EditMessage, which pass keys, characters, mouse
 * and scrolling to helpers; edits then meet in ReplaceSelection, while whole texts are loaded by
 * SetEditTextDirect. Text is held as bytes in text_, with caret_ and anchor_ as byte offsets into
 * it and the selection lying between them. A change of text, font, size or style drops the line
 * layout, which is rebuilt on demand before lines_ is read. Changes are announced to the parent as
 * EN_ codes and come back as CN_COMMAND, which runs OnChange.
 */
#include "platform/gui/StdCtrls.h"

#include <algorithm>

#include "platform/classlib/ClasslibMessages.h"
#include "platform/gui/Caret.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/Cursors.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/gui/ScrollBars.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/WindowPaint.h"
#include "platform/text/Cp932.h"

namespace {

// Lines a notch of the wheel scrolls a multi-line edit.
constexpr int kWheelLines = 3;

// A negative key state means the key is down.
bool IsKeyDown(uint16_t vk) { return GetKeyState(vk) < 0; }

}  // namespace

// --- TCustomEdit ---

TCustomEdit::TCustomEdit(TComponent* owner) : TCustomControl(owner) {
  SetControlStyle(TControlStyle{csClickEvents, csSetCaption, csDoubleClicks, csFixedHeight});
  SetBounds(0, 0, 121, 21);
  SetTabStop(true);
  SetColor(clWindow);
  // A virtual call in a constructor reaches this class's own version, so a memo applies its styles
  // again in its own constructor.
  style_ = PropertyStyle();
}

TCustomEdit::~TCustomEdit() {
  if (caretOwned_) {
    DestroyCaret();
    caretOwned_ = false;
  }
}

// Translates the properties into ES_ bits, both for creating the window and for changing a live
// style. A single-line edit has ES_AUTOHSCROLL set, which EnsureLayout reads as no wrapping.
uint32_t TCustomEdit::PropertyStyle() const {
  uint32_t style = ES_AUTOHSCROLL;
  if (!hideSelection_) style |= ES_NOHIDESEL;
  if (readOnly_) style |= ES_READONLY;
  if (passwordChar_ != 0) style |= ES_PASSWORD;
  if (charCase_ == ecUpperCase) style |= ES_UPPERCASE;
  if (charCase_ == ecLowerCase) style |= ES_LOWERCASE;
  return style;
}

void TCustomEdit::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  params.Style |= PropertyStyle();
  // The border is decided here and not in PropertyStyle, which is why changing it recreates the
  // window instead of applying a style mask.
  if (borderStyle_ == bsSingle) {
    if (Ctl3D()) {
      params.ExStyle |= WS_EX_CLIENTEDGE;
    } else {
      params.Style |= WS_BORDER;
    }
  }
}

void TCustomEdit::CreateWindowHandle(const TCreateParams& params) {
  // Keeps the style the window is really created with, including bits added by a descendant's
  // CreateParams. The wrapping depends on it, so the old layout goes too.
  style_ = params.Style;
  layoutValid_ = false;
  TCustomControl::CreateWindowHandle(params);
}

void TCustomEdit::CreateWnd() {
  // While this is set, loading the text into the new window sends no EN_CHANGE: recreating a
  // window is not an edit. It is reset on an exception as well, otherwise the control would stay
  // silent afterwards.
  creating_ = true;
  try {
    TCustomControl::CreateWnd();
  } catch (...) {
    creating_ = false;
    throw;
  }
  creating_ = false;
  // The final style is known only now, and it may have made the edit multi-line after the text was
  // stored.
  if (IsMultiLine()) text_ = NormalizeLineBreaks(text_);
  AdjustHeight();
  TextLayoutChanged();
}

// Changes style_ and the window's own style word together so they stay in step; a bit in both
// arguments ends up cleared. Editing and drawing read style_, not the property fields, for most of
// these bits.
void TCustomEdit::ChangeStyle(uint32_t set, uint32_t clear) {
  style_ = (style_ | set) & ~clear;
  if (HandleAllocated()) {
    const auto old = static_cast<uint32_t>(GetWindowLong(Handle(), GWL_STYLE));
    SetWindowLong(Handle(), GWL_STYLE, static_cast<intptr_t>((old | set) & ~clear));
  }
  TextLayoutChanged();
}

// Sets the masked bits the properties ask for and clears the other masked ones. With a mask of
// ES_UPPERCASE | ES_LOWERCASE and ecUpperCase, the first is set and the second cleared; bits
// outside the mask stay.
void TCustomEdit::ApplyPropertyStyle(uint32_t mask) {
  const uint32_t set = PropertyStyle() & mask;
  ChangeStyle(set, mask & ~set);
}

void TCustomEdit::AdjustHeight() {
  if (!autoSize_ || borderStyle_ != bsSingle || !ScreenDeviceInstalled()) return;
  // With a border metric of 1 and a 13 pixel line, the 3D edit becomes 13 + 8 = 21 pixels high and
  // the flat one 19. Without a screen the line height is only a placeholder, so the height is left
  // alone.
  const int32_t border = GetSystemMetrics(SM_CYBORDER) * (Ctl3D() ? 8 : 6);
  SetHeight(LineHeight() + border);
}

// --- Properties ---

void TCustomEdit::SetAutoSize(bool value) {
  if (autoSize_ == value) return;
  autoSize_ = value;
  AdjustHeight();
}

void TCustomEdit::SetBorderStyle(TBorderStyle value) {
  if (borderStyle_ == value) return;
  borderStyle_ = value;
  if (HandleAllocated()) RecreateWnd();
  AdjustHeight();
}

void TCustomEdit::SetCharCase(TEditCharCase value) {
  if (charCase_ == value) return;
  charCase_ = value;
  ApplyPropertyStyle(ES_UPPERCASE | ES_LOWERCASE);
  // Existing text is converted once here; later input is converted in ReplaceSelection. Going back
  // to normal case leaves the text as it is.
  if (value == ecUpperCase) SetText(UpperText(text_));
  if (value == ecLowerCase) SetText(LowerText(text_));
}

void TCustomEdit::SetHideSelection(bool value) {
  if (hideSelection_ == value) return;
  hideSelection_ = value;
  ApplyPropertyStyle(ES_NOHIDESEL);
}

// 0 means no limit. The limit is applied when text is inserted by ReplaceSelection; text already
// present or loaded whole is not shortened.
void TCustomEdit::SetMaxLength(int value) { maxLength_ = std::max(0, value); }

void TCustomEdit::SetPasswordChar(char value) {
  if (passwordChar_ == value) return;
  passwordChar_ = value;
  ApplyPropertyStyle(ES_PASSWORD);
}

// Applies the style even when the property already has this value, because EM_SETREADONLY changes
// the style bit without the property.
void TCustomEdit::SetReadOnly(bool value) {
  readOnly_ = value;
  ApplyPropertyStyle(ES_READONLY);
}

// --- Selection ---

size_t TCustomEdit::ClampPos(size_t pos) const {
  // Turns any offset into a valid caret place: at most the end of the text, and never in the
  // middle of a double-byte character. In "a\r\nb" offset 2 becomes 1.
  if (pos >= text_.size()) return text_.size();
  pos = mbcs::CharStartAt(text_, pos);
  // Never between the CR and the LF of a line break.
  if (pos > 0 && text_[pos] == '\n' && text_[pos - 1] == '\r') --pos;
  return pos;
}

// Start and length count bytes, so a double-byte character counts as two.
int TCustomEdit::SelStart() const { return static_cast<int>(SelMin()); }
int TCustomEdit::SelLength() const { return static_cast<int>(SelMax() - SelMin()); }
std::string TCustomEdit::SelText() const { return text_.substr(SelMin(), SelMax() - SelMin()); }

// Moving the start drops the selection, so the start is set before the length.
void TCustomEdit::SetSelStart(int value) { Select(value, 0); }

void TCustomEdit::SetSelLength(int value) { Select(SelStart(), value); }

// Negative arguments count as 0. The sum is made in 64 bits because a caller may pass the largest
// int as length to mean the rest of the text; 10 + 2147483647 would overflow an int.
void TCustomEdit::Select(int start, int length) {
  const size_t a = ClampPos(static_cast<size_t>(std::max(0, start)));
  const int64_t end = int64_t{std::max(0, start)} + std::max(0, length);
  anchor_ = a;
  SetCaret(static_cast<size_t>(std::min<int64_t>(end, static_cast<int64_t>(text_.size()))), true);
}

// The anchor may lie after the caret; the selection is then the same, but Shift moves continue
// from the caret's end.
void TCustomEdit::SelectRange(size_t anchor, size_t caret) {
  anchor_ = ClampPos(anchor);
  SetCaret(caret, true);
}

// Replaces the selection without saving an undo step.
void TCustomEdit::SetSelText(const std::string& value) { ReplaceSelection(value, false, false); }

// With extend the anchor stays and the selection grows or shrinks; without it both ends meet. A
// caret move ends the typing run, so the next character starts a new undo step, and it drops a
// waiting lead byte. desiredX_ is left to the caller.
void TCustomEdit::SetCaret(size_t pos, bool extend) {
  caret_ = ClampPos(pos);
  if (!extend) anchor_ = caret_;
  typingRun_ = false;
  pendingLead_ = 0;
  ScrollCaretIntoView();
  UpdateScrollBars();
  UpdateCaret();
  Invalidate();
}

// --- Operations ---

void TCustomEdit::Clear() { SetText(std::string()); }

// There is one level of undo: a snapshot of the whole text and both selection ends, replacing the
// one before.
void TCustomEdit::SaveUndo() {
  undo_.Text = text_;
  undo_.Caret = caret_;
  undo_.Anchor = anchor_;
  canUndo_ = true;
}

void TCustomEdit::DoUndo() {
  if (!canUndo_) return;
  // CanChangeText may run code that loads another text. The snapshot does not belong to that text,
  // so a changed counter stops the undo.
  const uint32_t loads = textLoads_;
  if (!CanChangeText() || textLoads_ != loads) return;
  // Swapping instead of copying keeps the undone text in undo_, so a second undo brings it back.
  std::swap(text_, undo_.Text);
  std::swap(caret_, undo_.Caret);
  std::swap(anchor_, undo_.Anchor);
  caret_ = ClampPos(caret_);
  anchor_ = ClampPos(anchor_);
  typingRun_ = false;
  modified_ = true;
  TextLayoutChanged();
  NotifyParent(EN_CHANGE);
}

void TCustomEdit::Undo() { Perform(WM_UNDO, 0, 0); }

bool TCustomEdit::CanCut() { return !readOnly_ && passwordChar_ == 0 && SelMax() > SelMin(); }
bool TCustomEdit::CanCopy() { return passwordChar_ == 0 && SelMax() > SelMin(); }
bool TCustomEdit::CanPaste() { return !readOnly_ && Clipboard().HasFormat(CF_TEXT); }
bool TCustomEdit::CanDelete() { return !readOnly_ && SelMax() > SelMin(); }
bool TCustomEdit::CanSelectAll() { return !text_.empty(); }

void TCustomEdit::DoCopy() {
  // A masked single-line text must not reach the clipboard in the clear. A multi-line edit does
  // not mask its text, so its copy is allowed.
  if (passwordChar_ != 0 && !IsMultiLine()) return;
  if (SelMax() > SelMin()) Clipboard().SetAsText(SelText());
}

void TCustomEdit::DoCut() {
  // Repeats DoCopy's password condition: DoCopy would return quietly, and the text would then be
  // deleted without having been copied.
  if ((style_ & ES_READONLY) || (passwordChar_ != 0 && !IsMultiLine()) || SelMax() == SelMin()) return;
  DoCopy();
  ReplaceSelection(std::string(), true, false);
}

void TCustomEdit::DoPaste() {
  if (style_ & ES_READONLY) return;
  ReplaceSelection(Clipboard().AsText(), true, false);
}

void TCustomEdit::DoClear() {
  if (style_ & ES_READONLY) return;
  ReplaceSelection(std::string(), true, false);
}

// The clipboard operations go through the messages, so a descendant that handles WM_CUT,
// WM_COPY, WM_PASTE or WM_CLEAR sees every way of asking for them.
void TCustomEdit::CopyToClipboard() { Perform(WM_COPY, 0, 0); }
void TCustomEdit::CutToClipboard() { Perform(WM_CUT, 0, 0); }
void TCustomEdit::PasteFromClipboard() { Perform(WM_PASTE, 0, 0); }
void TCustomEdit::ClearSelection() { Perform(WM_CLEAR, 0, 0); }

// The caret goes to the end, so that end of a long text is the one scrolled into view.
void TCustomEdit::SelectAll() {
  anchor_ = 0;
  SetCaret(text_.size(), true);
}

// --- Changing the text ---

bool TCustomEdit::ReplaceSelection(std::string s, bool canUndo, bool typed) {
  // Typing, deleting, cutting, pasting and EM_REPLACESEL all change the text here. canUndo asks
  // for an undo step; typed marks a character that may join the running step. Returns whether the
  // text changed. A single-line edit takes only the first line of what is inserted.
  s = IsMultiLine() ? NormalizeLineBreaks(s) : std::string(FirstLine(s));
  if (style_ & ES_UPPERCASE) s = UpperText(s);
  if (style_ & ES_LOWERCASE) s = LowerText(s);
  const size_t a = SelMin();
  const size_t b = SelMax();
  bool cut = false;
  if (maxLength_ > 0) {
    // The selected bytes are about to go, so they count as free room. With a limit of 10, a text
    // of 8 and 3 selected, 5 bytes are kept and 5 may come in; an insert of 7 is cut to 5, or to 4
    // if the fifth is the first half of a double-byte character.
    const size_t kept = text_.size() - (b - a);
    const size_t limit = static_cast<size_t>(maxLength_);
    const size_t avail = kept >= limit ? 0 : limit - kept;
    if (s.size() > avail) {
      s.resize(mbcs::FitLength(s, avail));
      // A line break is kept whole too.
      if (!s.empty() && s.back() == '\r') s.pop_back();
      cut = true;
    }
  }
  if (s.empty() && a == b) {
    // Input cut down to nothing leaves the text alone, but the parent still hears that the limit
    // was reached.
    if (cut) NotifyParent(EN_MAXTEXT);
    return false;
  }
  // Asked only now that the text is about to change. A text set anew meanwhile is not the
  // one the change was aimed at: it stays as it was set.
  const uint32_t loads = textLoads_;
  if (!CanChangeText() || textLoads_ != loads) return false;
  if (canUndo) {
    // Characters typed one after another share one undo step, so undoing after typing "abc"
    // removes all three. The run continues only with nothing selected and the caret where the last
    // character ended.
    const bool continues = typed && typingRun_ && a == b && a == typingEnd_;
    if (!continues) SaveUndo();
  }
  text_.replace(a, b - a, s);
  // Caret, run and modified flag are brought up to date before the notifications, since handlers
  // may read or change the control.
  caret_ = anchor_ = a + s.size();
  typingRun_ = typed;
  typingEnd_ = caret_;
  modified_ = true;
  desiredX_ = -1;
  TextLayoutChanged();
  // The order for handlers is EN_UPDATE, EN_CHANGE and then EN_MAXTEXT when something was cut off.
  NotifyParent(EN_UPDATE);
  NotifyParent(EN_CHANGE);
  if (cut) NotifyParent(EN_MAXTEXT);
  return true;
}

// Both ends must already be character boundaries, as they are not clamped here. The undo snapshot
// is taken after the range is selected, so undoing shows it selected again.
void TCustomEdit::DeleteRange(size_t from, size_t to) {
  anchor_ = from;
  caret_ = to;
  ReplaceSelection(std::string(), true, false);
}

// Loads a whole text as a fresh start: caret and scrolling return to the beginning and the undo
// step is dropped. The length limit and letter case are not applied. Raising textLoads_ tells
// ReplaceSelection and DoUndo, if they are waiting on CanChangeText, that their text is gone.
void TCustomEdit::SetEditTextDirect(const std::string& value) {
  text_ = IsMultiLine() ? NormalizeLineBreaks(value) : value;
  ++textLoads_;
  caret_ = anchor_ = 0;
  canUndo_ = false;
  modified_ = false;
  typingRun_ = false;
  pendingLead_ = 0;
  desiredX_ = -1;
  topLine_ = 0;
  scrollX_ = 0;
  TextLayoutChanged();
  if (!creating_) NotifyParent(EN_CHANGE);
}

void TCustomEdit::SetTextValue(const std::string& value) { SetEditTextDirect(value); }

// Sends nothing without a window; CMTextChanged runs Change itself in that case. With no parent
// window, the control performs the command on itself.
void TCustomEdit::NotifyParent(uint16_t code) {
  if (!HandleAllocated() || creating_) return;
  const HWND self = Handle();
  if (Parent() && Parent()->HandleAllocated()) {
    SendMessage(Parent()->Handle(), WM_COMMAND, MakeWParam(0, code), static_cast<intptr_t>(self));
  } else {
    Perform(CN_COMMAND, MakeWParam(0, code), static_cast<intptr_t>(self));
  }
}

void TCustomEdit::Change() {
  Changed();
  if (OnChange) OnChange(this);
}

void TCustomEdit::CMTextChanged(TMessage& message) {
  TCustomControl::CMTextChanged(message);
  // With a window the change arrived as EN_CHANGE already.
  if (!HandleAllocated()) Change();
}

void TCustomEdit::CNCommand(TWMCommand& message) {
  // EN_CHANGE is the one code acted on here; the others are there for the parent or a descendant
  // to see.
  if (message.NotifyCode() == EN_CHANGE && !creating_) Change();
  message.Result() = 0;
}

void TCustomEdit::CMFontChanged(TMessage& message) {
  TCustomControl::CMFontChanged(message);
  layoutValid_ = false;
  // The caret is as high as a line, so it has to be made again for the new font.
  if (caretOwned_ && HandleAllocated()) {
    CreateCaret(Handle(), 1, LineHeight());
    ShowCaret(Handle());
  }
  AdjustHeight();
  TextLayoutChanged();
}

void TCustomEdit::CMCtl3DChanged(TMessage& message) {
  TCustomControl::CMCtl3DChanged(message);
  // The 3D edge is a creation style, see CreateParams, so the window is made again.
  if (borderStyle_ == bsSingle && HandleAllocated()) RecreateWnd();
  AdjustHeight();
}

void TCustomEdit::CMEnter(TMessage& message) {
  // Entering with the keyboard selects the text. With the left button down it does not, because
  // the click is about to place the caret. The selection is made before the inherited handler, so
  // whatever that runs can still change it.
  if (autoSelect_ && !ControlState().Contains(csLButtonDown) && !IsMultiLine()) SelectAll();
  TCustomControl::CMEnter(message);
}

void TCustomEdit::WMSize(TWMSize& message) {
  TCustomControl::WMSize(message);
  // Wrapping, the visible line count and the scroll ranges all depend on the size.
  TextLayoutChanged();
}

// Paint fills the whole client area itself, so a separate erase would only add flicker.
void TCustomEdit::WMEraseBkgnd(TMessage& message) { message.Result = 1; }

// --- Layout ---

int32_t TCustomEdit::TextWidthOf(std::string_view text) const {
  // Without a screen nothing has a width yet (the layout is made again once there is one).
  if (!ScreenDeviceInstalled()) return 0;
  TFontDesc desc = const_cast<TCustomEdit*>(this)->Font().Desc();
  // Widths are measured along a horizontal line, whatever orientation the font has.
  desc.Orientation = 0;
  return ScreenDevice().TextExtent(desc, text).cx;
}

// Never less than 1, because other methods divide by it.
int32_t TCustomEdit::LineHeight() const {
  if (!ScreenDeviceInstalled()) return 1;
  return std::max(1, ScreenDevice().GetTextMetrics(const_cast<TCustomEdit*>(this)->Font().Desc()).Height);
}

// Offsets always refer to text_, even when masked. The mask has one sign for each character, not
// each byte: two double-byte characters, 4 bytes, show as 2 signs. Measuring and drawing both use
// this, so the caret fits the masked text.
std::string TCustomEdit::DisplayText(size_t start, size_t end) const {
  start = std::min(start, text_.size());
  end = std::min(std::max(start, end), text_.size());
  if (passwordChar_ != 0 && !IsMultiLine()) {
    return std::string(mbcs::CharCount(std::string_view(text_).substr(start, end - start)), passwordChar_);
  }
  return text_.substr(start, end - start);
}

int32_t TCustomEdit::WidthBetween(size_t start, size_t pos) const { return TextWidthOf(DisplayText(start, pos)); }

// The text area is the rectangle given with EM_SETRECT, or else the client area. The margins are
// not yet taken off.
TRect TCustomEdit::EditRect() {
  if (formatRectSet_) return formatRect_;
  return ClientRect();
}

// Counts whole lines only: 89 pixels with 13 pixel lines give 6. At least 1, so that paging always
// moves.
int TCustomEdit::VisibleLineCount() { return std::max(1, EditRect().Height() / LineHeight()); }

// Call this before reading lines_. The methods here index lines_ without an empty check, so they
// rely on BreakEditLines giving at least one line even for an empty text.
void TCustomEdit::EnsureLayout() {
  if (layoutValid_) return;
  const TRect r = EditRect();
  const bool wrap = IsMultiLine() && !(style_ & ES_AUTOHSCROLL);
  const int32_t width = std::max<int32_t>(1, r.Width() - leftMargin_ - rightMargin_);
  // A width of 0 means no wrapping.
  lines_ = BreakEditLines(text_, IsMultiLine(), wrap ? width : 0, [this](std::string_view s) { return TextWidthOf(s); });
  // Without a screen each width was measured as 0, so this layout is not kept and the next call
  // makes it again.
  layoutValid_ = ScreenDeviceInstalled();
}

int32_t TCustomEdit::LineOffsetX(const TEditLine& line) const {
  const uint32_t align = style_ & (ES_CENTER | ES_RIGHT);
  if (align == 0) return 0;
  const TRect r = const_cast<TCustomEdit*>(this)->EditRect();
  const int32_t avail = r.Width() - leftMargin_ - rightMargin_;
  const int32_t w = WidthBetween(line.Start, line.End);
  // A line that fills the area starts at the left, so its beginning can be reached by scrolling.
  // Otherwise, with 100 pixels available and a 40 pixel line, centring gives 30 and right
  // alignment 59, leaving one pixel for the caret after the last character.
  if (w >= avail) return 0;
  return (align & ES_CENTER) ? (avail - w) / 2 : avail - w - 1;
}

// Measures each line of the text, so its cost grows with the text.
int32_t TCustomEdit::ContentWidth() {
  EnsureLayout();
  int32_t w = 0;
  for (const TEditLine& line : lines_) w = std::max(w, LineOffsetX(line) + WidthBetween(line.Start, line.End));
  return w;
}

int TCustomEdit::LineCount() {
  EnsureLayout();
  return static_cast<int>(lines_.size());
}

TPoint TCustomEdit::PosFromChar(size_t pos) {
  EnsureLayout();
  pos = ClampPos(pos);
  const size_t i = LineOfPosition(lines_, pos);
  const TEditLine& line = lines_[i];
  const TRect r = EditRect();
  const int32_t lh = LineHeight();
  int32_t y = r.Top + (static_cast<int32_t>(i) - topLine_) * lh;
  if (!IsMultiLine()) y = r.Top + std::max(0, (r.Height() - lh) / 2);
  // A position within the line break counts as the end of the visible line.
  const int32_t x = r.Left + leftMargin_ + LineOffsetX(line) + WidthBetween(line.Start, std::min(pos, line.End)) - scrollX_;
  return {x, y};
}

size_t TCustomEdit::CharFromPos(TPoint p) {
  EnsureLayout();
  const TRect r = EditRect();
  const int32_t lh = LineHeight();
  int64_t index = 0;
  if (IsMultiLine()) {
    const int64_t rel = int64_t{p.Y} - r.Top;
    // Rounds down for points above the area too: with 13 pixel lines, -1 to -13 is the line before
    // topLine_ and -14 the one before that. Plain division would take -1 for the top line, and
    // dragging just above the edge would not scroll.
    index = topLine_ + (rel < 0 ? -1 - (-rel - 1) / lh : rel / lh);
    index = std::clamp<int64_t>(index, 0, static_cast<int64_t>(lines_.size()) - 1);
  }
  const TEditLine& line = lines_[static_cast<size_t>(index)];
  const int32_t x = p.X - (r.Left + leftMargin_ + LineOffsetX(line) - scrollX_);
  size_t pos = line.Start;
  int32_t before = 0;
  while (pos < line.End) {
    const size_t next = mbcs::NextCharPos(text_, pos);
    const int32_t after = WidthBetween(line.Start, next);
    // The nearer side of a character wins. For one reaching from 10 to 17 the border is 10 + 8 / 2
    // = 14, so x = 13 gives the place before it and 14 the place after.
    if (x < before + (after - before + 1) / 2) return pos;
    before = after;
    pos = next;
  }
  return line.End;
}

// Changes topLine_ and scrollX_ only; the callers refresh scroll bars, caret and window
// afterwards.
void TCustomEdit::ScrollCaretIntoView() {
  EnsureLayout();
  const size_t i = LineOfPosition(lines_, caret_);
  const int count = static_cast<int>(lines_.size());
  if (IsMultiLine()) {
    const int visible = VisibleLineCount();
    const int line = static_cast<int>(i);
    if (line < topLine_) topLine_ = line;
    if (line >= topLine_ + visible) topLine_ = line - visible + 1;
    topLine_ = std::clamp(topLine_, 0, std::max(0, count - 1));
  } else {
    topLine_ = 0;
  }
  // Wrapped text has no horizontal scrolling.
  if (IsMultiLine() && !(style_ & ES_AUTOHSCROLL)) {
    scrollX_ = 0;
    return;
  }
  const TRect r = EditRect();
  const int32_t avail = std::max<int32_t>(1, r.Width() - leftMargin_ - rightMargin_);
  const TEditLine& line = lines_[i];
  const int32_t cx = LineOffsetX(line) + WidthBetween(line.Start, caret_);
  // Sideways it jumps by more than needed, so that typing at an edge does not scroll at each
  // character. With 90 pixels available, a caret at 50 left of scrollX_ 80 gives 20, and a caret
  // at 100 right of scrollX_ 0 gives 40.
  if (cx < scrollX_) scrollX_ = std::max(0, cx - avail / 3);
  if (cx >= scrollX_ + avail) scrollX_ = cx - (avail * 2) / 3;
  const int32_t content = ContentWidth();
  // The extra pixel is the caret's own width at the end of the longest line.
  if (content + 1 <= avail) {
    scrollX_ = 0;
  } else {
    scrollX_ = std::clamp(scrollX_, 0, std::max(0, content + 1 - avail));
    // The clamp may have put the caret past the right edge again; this brings it back to the last
    // visible pixel.
    if (cx >= scrollX_ + avail) scrollX_ = cx - avail + 1;
  }
}

void TCustomEdit::UpdateScrollBars() {
  if (!HandleAllocated()) return;
  EnsureLayout();
  const TRect r = EditRect();
  if (style_ & WS_VSCROLL) {
    TScrollInfo si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    // The range is inclusive, so the last line is count - 1. SIF_DISABLENOSCROLL keeps a bar that
    // is not needed in place but disabled, so the text area does not change width.
    si.nMax = static_cast<int32_t>(lines_.size()) - 1;
    si.nPage = static_cast<uint32_t>(VisibleLineCount());
    si.nPos = topLine_;
    SetScrollInfo(Handle(), SB_VERT, si, true);
  }
  if (style_ & WS_HSCROLL) {
    TScrollInfo si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    // The inclusive range 0 to the content width holds the caret's extra pixel. For 200 pixels of
    // content and a page of 90 the last position is 200 - 90 + 1 = 111, the same limit EditScroll
    // uses.
    si.nMax = ContentWidth();
    si.nPage = static_cast<uint32_t>(std::max<int32_t>(1, r.Width() - leftMargin_ - rightMargin_));
    si.nPos = scrollX_;
    SetScrollInfo(Handle(), SB_HORZ, si, true);
  }
}

void TCustomEdit::UpdateCaret() {
  // Only while this edit has made the caret; otherwise it would move one that belongs to another
  // window.
  if (!caretOwned_) return;
  const TPoint p = PosFromChar(caret_);
  SetCaretPos(p.X, p.Y);
}

// The common last step after anything that affects the layout. Because the old layout is dropped
// first, each step below works with the new lines.
void TCustomEdit::TextLayoutChanged() {
  layoutValid_ = false;
  // Without a screen there are no fonts to lay out with: it waits for the first use.
  if (!ScreenDeviceInstalled()) return;
  // Clamped before scrolling, which looks up the caret's line. The scroll bars and the caret
  // follow, since both show the offsets just worked out.
  caret_ = ClampPos(caret_);
  anchor_ = ClampPos(anchor_);
  ScrollCaretIntoView();
  UpdateScrollBars();
  UpdateCaret();
  Invalidate();
}

// Moves the caret by display lines, wrapped ones included. desiredX_ remembers the x at which a
// series of vertical moves began: from x 80 through a line only 30 wide, the caret returns to 80
// in the next long line. A value of -1 means no series is under way.
void TCustomEdit::MoveVertical(int delta, bool extend) {
  EnsureLayout();
  const size_t i = LineOfPosition(lines_, caret_);
  const TPoint p = PosFromChar(caret_);
  if (desiredX_ < 0) desiredX_ = p.X;
  const int64_t target = std::clamp<int64_t>(static_cast<int64_t>(i) + delta, 0, static_cast<int64_t>(lines_.size()) - 1);
  const TRect r = EditRect();
  // Scroll by the same amount for page moves, so the caret keeps its place on the screen.
  if (delta > 1 || delta < -1) {
    const int maxTop = std::max(0, static_cast<int>(lines_.size()) - VisibleLineCount());
    topLine_ = std::clamp(topLine_ + delta, 0, maxTop);
  }
  // Gives CharFromPos a point in the target line, relative to the topLine_ just set; the point may
  // lie outside the window when the caret was scrolled out of view.
  const int32_t y = r.Top + static_cast<int32_t>(target - topLine_) * LineHeight();
  const int32_t keep = desiredX_;
  const size_t pos = CharFromPos({keep, y});
  caret_ = ClampPos(pos);
  if (!extend) anchor_ = caret_;
  typingRun_ = false;
  ScrollCaretIntoView();
  UpdateScrollBars();
  UpdateCaret();
  Invalidate();
  desiredX_ = keep;
}

// --- Painting ---

void TCustomEdit::Paint() {
  // Draws each visible line in up to three pieces: before, inside and after the selection.
  EnsureLayout();
  TCanvas& c = Canvas();
  const TRect client = ClientRect();
  c.Brush().SetStyle(bsSolid);
  c.Brush().SetColor(Color());
  c.FillRect(client);
  c.Font().Assign(&Font());
  const TColor textColor = Enabled() ? Font().Color() : clGrayText;
  const TRect r = EditRect();
  const int saved = c.SaveState();
  // Keeps half-visible lines and scrolled text inside the area set by EM_SETRECT.
  c.IntersectClipRect(Intersection(r, client));
  // Without the focus the selection shows only if the style asks for it.
  const bool showSel = SelMax() > SelMin() && (Focused() || (style_ & ES_NOHIDESEL));
  const int32_t lh = LineHeight();
  const int count = static_cast<int>(lines_.size());
  // One line more than fits whole, for the line cut off at the bottom.
  const int last = IsMultiLine() ? std::min(count, topLine_ + VisibleLineCount() + 1) : 1;
  for (int i = IsMultiLine() ? topLine_ : 0; i < last; ++i) {
    const TEditLine& line = lines_[static_cast<size_t>(i)];
    const TPoint origin = PosFromChar(line.Start);
    const int32_t y = origin.Y;
    const int32_t x0 = r.Left + leftMargin_ + LineOffsetX(line) - scrollX_;
    const size_t a = std::clamp(SelMin(), line.Start, line.End);
    const size_t b = std::clamp(SelMax(), line.Start, line.End);
    // For a line from 10 to 20 and a selection from 5 to 14 the cuts are 10, 10, 14, 20: an empty
    // first piece, a highlighted one and a plain one. With no selection shown, the first piece is
    // the whole line and the others are empty.
    const size_t cuts[4] = {line.Start, showSel ? a : line.End, showSel ? b : line.End, line.End};
    for (int part = 0; part < 3; ++part) {
      if (cuts[part + 1] <= cuts[part]) continue;
      const std::string piece = DisplayText(cuts[part], cuts[part + 1]);
      const int32_t x = x0 + WidthBetween(line.Start, cuts[part]);
      if (part == 1) {
        c.Brush().SetStyle(bsSolid);
        c.Brush().SetColor(clHighlight);
        c.Font().SetColor(clHighlightText);
        c.FillRect(Bounds(x, y, TextWidthOf(piece), lh));
      } else {
        c.Brush().SetStyle(bsClear);
        c.Font().SetColor(textColor);
      }
      c.TextOut(x, y, piece);
    }
  }
  c.RestoreState(saved);
  c.Brush().SetStyle(bsSolid);
}

// --- Window behaviour ---

void TCustomEdit::EditKeyDown(uint16_t key) {
  const bool shift = IsKeyDown(VK_SHIFT);
  const bool ctrl = IsKeyDown(VK_CONTROL);
  EnsureLayout();
  const size_t lineIndex = LineOfPosition(lines_, caret_);
  // This refers into lines_, so it holds only until the next layout; read it before any call that
  // changes the text.
  const TEditLine& line = lines_[lineIndex];
  // prev and next step over one character, treating the CR LF of a line break as one.
  auto prev = [this](size_t p) -> size_t {
    if (p == 0) return 0;
    if (p >= 2 && text_[p - 1] == '\n' && text_[p - 2] == '\r') return p - 2;
    return mbcs::PrevCharPos(text_, p);
  };
  auto next = [this](size_t p) -> size_t {
    if (p >= text_.size()) return text_.size();
    if (text_[p] == '\r' && p + 1 < text_.size() && text_[p + 1] == '\n') return p + 2;
    return mbcs::NextCharPos(text_, p);
  };
  const bool single = !IsMultiLine();
  switch (key) {
    case VK_LEFT:
    case VK_UP:
      // In a single-line edit Up and Down act as Left and Right.
      if (key == VK_UP && !single) {
        MoveVertical(-1, shift);
        return;
      }
      desiredX_ = -1;
      // With a selection and no Shift or Ctrl, the arrow only drops the selection, leaving the
      // caret at the end of it that the arrow points to.
      if (!shift && SelMax() > SelMin() && !ctrl) {
        SetCaret(SelMin(), false);
      } else {
        SetCaret(ctrl ? PreviousWordStart(text_, caret_) : prev(caret_), shift);
      }
      return;
    case VK_RIGHT:
    case VK_DOWN:
      if (key == VK_DOWN && !single) {
        MoveVertical(1, shift);
        return;
      }
      desiredX_ = -1;
      if (!shift && SelMax() > SelMin() && !ctrl) {
        SetCaret(SelMax(), false);
      } else {
        SetCaret(ctrl ? NextWordStart(text_, caret_) : next(caret_), shift);
      }
      return;
    case VK_HOME:
      // A sideways move ends the vertical series, so the next Up or Down starts from the new x.
      desiredX_ = -1;
      SetCaret(ctrl ? 0 : line.Start, shift);
      return;
    case VK_END:
      desiredX_ = -1;
      SetCaret(ctrl ? text_.size() : line.End, shift);
      return;
    case VK_PRIOR:
      if (!single) MoveVertical(-VisibleLineCount(), shift);
      return;
    case VK_NEXT:
      if (!single) MoveVertical(VisibleLineCount(), shift);
      return;
    case VK_DELETE:
      if (style_ & ES_READONLY) return;
      // Shift+Delete cuts. It goes by message so that a descendant handling WM_CUT sees it.
      if (shift) {
        Perform(WM_CUT, 0, 0);
      } else if (SelMax() > SelMin()) {
        ReplaceSelection(std::string(), true, false);
      } else if (caret_ < text_.size()) {
        DeleteRange(caret_, next(caret_));
      }
      return;
    case VK_INSERT:
      // Ctrl+Insert copies and Shift+Insert pastes, the older clipboard keys.
      if (ctrl) Perform(WM_COPY, 0, 0);
      if (shift && !ctrl) Perform(WM_PASTE, 0, 0);
      return;
    default: return;
  }
}

void TCustomEdit::EditChar(uint8_t c) {
  const bool readOnly = (style_ & ES_READONLY) != 0;
  // A double-byte character arrives as two messages. The lead byte waits in pendingLead_ and is
  // inserted together with its trail byte, so the text never holds half a character and one undo
  // step covers both: 0x82 followed by 0xA0 makes a single insert of two bytes.
  if (pendingLead_ != 0) {
    const uint8_t lead = pendingLead_;
    pendingLead_ = 0;
    if (mbcs::IsTrailByte(c)) {
      if (!readOnly) ReplaceSelection(std::string{static_cast<char>(lead), static_cast<char>(c)}, true, true);
      return;
    }
    // A lead byte without its trail byte is dropped; the byte counts on its own.
  }
  switch (c) {
    // The clipboard keys ask the edit with the messages, as the menu commands do.
    case 3: Perform(WM_COPY, 0, 0); return;
    case 22: Perform(WM_PASTE, 0, 0); return;
    case 24: Perform(WM_CUT, 0, 0); return;
    // 26 is the character of Ctrl+Z.
    case 26:
      if (!readOnly) Perform(WM_UNDO, 0, 0);
      return;
    case 8:
      if (readOnly) return;
      if (SelMax() > SelMin()) {
        ReplaceSelection(std::string(), true, false);
      } else if (caret_ > 0) {
        size_t from = mbcs::PrevCharPos(text_, caret_);
        // Backspace after a line break removes both of its characters: at the end of "a\r\n" it
        // deletes from 1 to 3.
        if (caret_ >= 2 && text_[caret_ - 1] == '\n' && text_[caret_ - 2] == '\r') from = caret_ - 2;
        DeleteRange(from, caret_);
      }
      return;
    // Either character becomes a full CR LF, the only line break the layout and the memo's lines
    // work with.
    case 10:
    case 13:
      if (IsMultiLine() && !readOnly) ReplaceSelection("\r\n", true, true);
      return;
    case 9:
      if (IsMultiLine() && !readOnly) ReplaceSelection("\t", true, true);
      return;
    default: break;
  }
  // Read-only is tested this late so that the copy key above still works.
  if (c < 32 || c == 127 || readOnly) return;
  if (mbcs::IsLeadByte(c)) {
    pendingLead_ = c;
    return;
  }
  ReplaceSelection(std::string(1, static_cast<char>(c)), true, true);
}

void TCustomEdit::EditMouse(TMessage& m) {
  const TPoint p = LParamToPoint(m.LParam);
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (!Focused() && CanFocus()) {
        SetFocus();
        // Without the focus the press is ignored. The position is looked up only after the focus
        // has moved, because entering the control can run code that changes the text or its
        // scrolling.
        if (!Focused()) return;
      }
      const size_t pos = CharFromPos(p);
      desiredX_ = -1;
      if (m.Msg == WM_LBUTTONDBLCLK) {
        const auto word = WordAt(text_, pos);
        // The caret ends up behind the word. selecting_ stays off, so moving the mouse after a
        // double click does not change the selection.
        anchor_ = word.first;
        SetCaret(word.second, true);
        return;
      }
      SetCaret(pos, (m.WParam & MK_SHIFT) != 0);
      selecting_ = true;
      // The capture keeps the moves coming when the mouse leaves the window; CharFromPos then
      // names a line or place beyond the edge, and SetCaret scrolls to it.
      SetCapture(Handle());
      return;
    }
    case WM_MOUSEMOVE:
      if (selecting_ && GetCapture() == Handle()) SetCaret(CharFromPos(p), true);
      return;
    case WM_LBUTTONUP:
      if (selecting_) {
        // Cleared before the release, so moves that still arrive no longer select.
        selecting_ = false;
        if (GetCapture() == Handle()) ReleaseCapture();
      }
      return;
    default: return;
  }
}

// Scrolls the view and leaves the caret where it is in the text, so it can go out of sight until
// the next caret move.
void TCustomEdit::EditScroll(bool vertical, uint16_t code) {
  EnsureLayout();
  if (vertical) {
    const int visible = VisibleLineCount();
    const int maxTop = std::max(0, static_cast<int>(lines_.size()) - visible);
    int top = topLine_;
    switch (code) {
      case SB_LINEUP: --top; break;
      case SB_LINEDOWN: ++top; break;
      case SB_PAGEUP: top -= visible; break;
      case SB_PAGEDOWN: top += visible; break;
      case SB_TOP: top = 0; break;
      case SB_BOTTOM: top = maxTop; break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION: {
        TScrollInfo si;
        si.fMask = SIF_TRACKPOS;
        // The thumb's place is read from the scroll bar, as the word in the scroll message holds
        // only 16 bits.
        if (HandleAllocated() && GetScrollInfo(Handle(), SB_VERT, si)) top = si.nTrackPos;
        break;
      }
      default: return;
    }
    topLine_ = std::clamp(top, 0, maxTop);
  } else {
    const TRect r = EditRect();
    const int32_t avail = std::max<int32_t>(1, r.Width() - leftMargin_ - rightMargin_);
    // Leaves room for the caret behind the longest line, as ScrollCaretIntoView does.
    const int32_t maxX = std::max(0, ContentWidth() + 1 - avail);
    const int32_t step = std::max(1, ScreenDevice().GetTextMetrics(Font().Desc()).AveCharWidth);
    int32_t x = scrollX_;
    switch (code) {
      case SB_LINELEFT: x -= step; break;
      case SB_LINERIGHT: x += step; break;
      case SB_PAGELEFT: x -= avail; break;
      case SB_PAGERIGHT: x += avail; break;
      case SB_LEFT: x = 0; break;
      case SB_RIGHT: x = maxX; break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION: {
        TScrollInfo si;
        si.fMask = SIF_TRACKPOS;
        if (HandleAllocated() && GetScrollInfo(Handle(), SB_HORZ, si)) x = si.nTrackPos;
        break;
      }
      default: return;
    }
    scrollX_ = std::clamp(x, 0, maxX);
  }
  UpdateScrollBars();
  UpdateCaret();
  Invalidate();
}

// Returns true when the message is finished here and false to let the inherited handler have it,
// even if some state was changed on the way.
bool TCustomEdit::EditMessage(TMessage& m) {
  switch (m.Msg) {
    case WM_SETFOCUS:
      if (HandleAllocated()) {
        CreateCaret(Handle(), 1, LineHeight());
        // Set before UpdateCaret, which does nothing while the caret is not owned. The caret is
        // placed first and shown afterwards, so it does not appear at an old place.
        caretOwned_ = true;
        UpdateCaret();
        ShowCaret(Handle());
      }
      Invalidate();
      NotifyParent(EN_SETFOCUS);
      return true;
    case WM_KILLFOCUS:
      if (caretOwned_) {
        DestroyCaret();
        caretOwned_ = false;
      }
      // Half a character or a half-finished drag must not continue when the focus returns.
      pendingLead_ = 0;
      selecting_ = false;
      Invalidate();
      NotifyParent(EN_KILLFOCUS);
      return true;
    case WM_KEYDOWN:
      EditKeyDown(static_cast<uint16_t>(m.WParam));
      return true;
    case WM_CHAR:
      EditChar(static_cast<uint8_t>(m.WParam & 0xFF));
      return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      EditMouse(m);
      return true;
    case WM_CAPTURECHANGED:
      selecting_ = false;
      return false;
    case WM_GETDLGCODE:
      m.Result = DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_HASSETSEL;
      if (IsMultiLine()) m.Result |= DLGC_WANTALLKEYS;
      return true;
    case WM_SETCURSOR:
      // Only over the text area; borders and scroll bars keep the cursor the inherited handler
      // chooses.
      if (LoSigned(static_cast<uintptr_t>(m.LParam)) == HTCLIENT) {
        ::SetCursor(LoadCursor(IDC_IBEAM));
        m.Result = 1;
        return true;
      }
      return false;
    case WM_MOUSEWHEEL:
      if (!IsMultiLine()) return false;
      {
        const int notches = TWMMouseWheel{m}.WheelDelta() / WHEEL_DELTA;
        // Each line is a scroll step of its own: a delta of 240 is 2 notches and scrolls 6 lines
        // up.
        for (int i = 0; i < std::abs(notches) * kWheelLines; ++i) EditScroll(true, notches > 0 ? SB_LINEUP : SB_LINEDOWN);
        m.Result = 1;
      }
      return true;
    case WM_VSCROLL:
    case WM_HSCROLL:
      // A value here means that the message comes from a separate scroll bar control and not from
      // the window's own bars.
      if (m.LParam != 0) return false;
      EditScroll(m.Msg == WM_VSCROLL, LoWord(m.WParam));
      return true;
    case WM_CUT: DoCut(); return true;
    case WM_COPY: DoCopy(); return true;
    case WM_PASTE: DoPaste(); return true;
    case WM_CLEAR: DoClear(); return true;
    case WM_UNDO:
    case EM_UNDO:
      m.Result = canUndo_ ? 1 : 0;
      DoUndo();
      return true;
    case WM_SETTEXT:
      // The text messages carry a pointer to a std::string, not to characters, so a sender must
      // pass one; null loads an empty text.
      SetEditTextDirect(m.LParam ? *reinterpret_cast<const std::string*>(m.LParam) : std::string());
      m.Result = 1;
      return true;
    case WM_GETTEXT:
      if (m.LParam) *reinterpret_cast<std::string*>(m.LParam) = text_;
      m.Result = static_cast<intptr_t>(text_.size());
      return true;
    case WM_GETTEXTLENGTH: m.Result = static_cast<intptr_t>(text_.size()); return true;
    case EM_GETSEL:
      if (m.WParam) *reinterpret_cast<int32_t*>(m.WParam) = static_cast<int32_t>(SelMin());
      if (m.LParam) *reinterpret_cast<int32_t*>(m.LParam) = static_cast<int32_t>(SelMax());
      // The result packs both ends into 16 bits each; for longer texts use the pointers, which
      // receive 32-bit values.
      m.Result = MakeLParam(static_cast<int32_t>(SelMin()), static_cast<int32_t>(SelMax()));
      return true;
    case EM_SETSEL: {
      const auto start = static_cast<intptr_t>(m.WParam);
      const intptr_t end = m.LParam;
      // A negative start only drops the selection at the caret. A negative end means the end of
      // the text, so 0 and -1 select everything.
      if (start < 0) {
        SetCaret(caret_, false);
      } else {
        anchor_ = ClampPos(static_cast<size_t>(start));
        SetCaret(end < 0 ? text_.size() : static_cast<size_t>(end), true);
      }
      return true;
    }
    case EM_GETRECT:
      if (m.LParam) *reinterpret_cast<TRect*>(m.LParam) = EditRect();
      return true;
    case EM_SETRECT:
    case EM_SETRECTNP:
      if (m.LParam) {
        formatRect_ = *reinterpret_cast<const TRect*>(m.LParam);
        formatRectSet_ = true;
      } else {
        // A null rectangle returns the text to the whole client area.
        formatRectSet_ = false;
      }
      TextLayoutChanged();
      return true;
    case EM_SCROLLCARET:
      ScrollCaretIntoView();
      UpdateScrollBars();
      UpdateCaret();
      Invalidate();
      return true;
    case EM_LINESCROLL: {
      EnsureLayout();
      const int maxTop = std::max(0, static_cast<int>(lines_.size()) - VisibleLineCount());
      // LParam is the number of lines, negative for up. The horizontal amount in WParam is not
      // used.
      if (IsMultiLine()) topLine_ = std::clamp(topLine_ + static_cast<int>(m.LParam), 0, maxTop);
      UpdateScrollBars();
      UpdateCaret();
      Invalidate();
      m.Result = 1;
      return true;
    }
    case EM_GETMODIFY: m.Result = modified_ ? 1 : 0; return true;
    case EM_SETMODIFY: modified_ = m.WParam != 0; return true;
    case EM_REPLACESEL:
      // WParam tells whether the replacement can be undone.
      if (m.LParam) ReplaceSelection(*reinterpret_cast<const std::string*>(m.LParam), m.WParam != 0, false);
      return true;
    // Limited to what maxLength_ can hold as an int; 0 again means no limit.
    case EM_LIMITTEXT: maxLength_ = static_cast<int>(std::min<uintptr_t>(m.WParam, 0x7FFFFFFF)); return true;
    case EM_GETLIMITTEXT: m.Result = maxLength_; return true;
    case EM_CANUNDO: m.Result = canUndo_ ? 1 : 0; return true;
    case EM_SETPASSWORDCHAR:
      passwordChar_ = static_cast<char>(m.WParam & 0xFF);
      if (passwordChar_ != 0) {
        ChangeStyle(ES_PASSWORD, 0);
      } else {
        ChangeStyle(0, ES_PASSWORD);
      }
      return true;
    case EM_GETPASSWORDCHAR: m.Result = static_cast<uint8_t>(passwordChar_); return true;
    case EM_SETREADONLY:
      if (m.WParam != 0) {
        ChangeStyle(ES_READONLY, 0);
      } else {
        ChangeStyle(0, ES_READONLY);
      }
      m.Result = 1;
      return true;
    case EM_SETMARGINS:
      // The low word is the left margin and the high word the right one; a margin not named in
      // WParam stays as it is.
      if (m.WParam & EC_LEFTMARGIN) leftMargin_ = LoSigned(static_cast<uintptr_t>(m.LParam));
      if (m.WParam & EC_RIGHTMARGIN) rightMargin_ = HiSigned(static_cast<uintptr_t>(m.LParam));
      TextLayoutChanged();
      return true;
    case EM_GETMARGINS: m.Result = MakeLParam(leftMargin_, rightMargin_); return true;
    case EM_GETLINECOUNT: m.Result = LineCount(); return true;
    case EM_LINEINDEX: {
      EnsureLayout();
      const auto line = static_cast<intptr_t>(m.WParam);
      // A negative line asks for the caret's line. A line past the last one answers -1.
      const size_t index = line < 0 ? LineOfPosition(lines_, caret_) : static_cast<size_t>(line);
      m.Result = index < lines_.size() ? static_cast<intptr_t>(lines_[index].Start) : -1;
      return true;
    }
    case EM_LINELENGTH: {
      EnsureLayout();
      // The parameter is a character position in the line, not a line number; a negative one means
      // the caret. The length leaves out the line break.
      const auto pos = static_cast<intptr_t>(m.WParam);
      const TEditLine& line = lines_[LineOfPosition(lines_, pos < 0 ? caret_ : static_cast<size_t>(pos))];
      m.Result = static_cast<intptr_t>(line.End - line.Start);
      return true;
    }
    case EM_LINEFROMCHAR: {
      EnsureLayout();
      const auto pos = static_cast<intptr_t>(m.WParam);
      m.Result = static_cast<intptr_t>(LineOfPosition(lines_, pos < 0 ? caret_ : static_cast<size_t>(pos)));
      return true;
    }
    case EM_GETFIRSTVISIBLELINE: m.Result = topLine_; return true;
    case EM_POSFROMCHAR: {
      const TPoint p = PosFromChar(m.WParam);
      m.Result = MakeLParam(p.X, p.Y);
      return true;
    }
    case EM_CHARFROMPOS: {
      const size_t pos = CharFromPos(LParamToPoint(m.LParam));
      // The position is in the low word and its line in the high word.
      m.Result = MakeLParam(static_cast<int32_t>(pos), static_cast<int32_t>(LineOfPosition(lines_, pos)));
      return true;
    }
    default: return false;
  }
}

void TCustomEdit::DefaultHandler(TMessage& message) {
  if (EditMessage(message)) return;
  TCustomControl::DefaultHandler(message);
}

// --- TMemoStrings ---

bool TMemoStrings::LineSpan(int index, size_t& start, size_t& end) const {
  if (index < 0) return false;
  const std::string text = memo_.Text();
  size_t pos = 0;
  for (int i = 0; i < index; ++i) {
    const size_t brk = text.find("\r\n", pos);
    if (brk == std::string::npos) return false;
    pos = brk + 2;
  }
  start = pos;
  const size_t brk = text.find("\r\n", pos);
  end = brk == std::string::npos ? text.size() : brk;
  return true;
}

int TMemoStrings::Count() const {
  const std::string text = memo_.Text();
  int lines = 1;
  for (size_t pos = text.find("\r\n"); pos != std::string::npos; pos = text.find("\r\n", pos + 2)) ++lines;
  // The empty line after a final line break (or of an empty text) is not a line.
  size_t start = 0, end = 0;
  // "ab\r\n" has one break, so two spans, and the empty last one is taken off: 1 line. An empty
  // text gives 0, while "ab\r\n\r\n" gives 2, since only one empty span is dropped.
  if (LineSpan(lines - 1, start, end) && start == end) --lines;
  return lines;
}

std::string TMemoStrings::Get(int index) const {
  size_t start = 0, end = 0;
  // Count rejects the empty span after a final break, and LineSpan rejects a negative index.
  if (index >= Count() || !LineSpan(index, start, end)) Error(SListIndexError, index);
  return memo_.Text().substr(start, end - start);
}

void TMemoStrings::Put(int index, const std::string& s) {
  size_t start = 0, end = 0;
  if (index >= Count() || !LineSpan(index, start, end)) Error(SListIndexError, index);
  std::string text = memo_.Text();
  // Only the line's characters are replaced and its break stays. A break inside s would turn the
  // line into several.
  text.replace(start, end - start, s);
  memo_.SetText(text);
}

void TMemoStrings::Clear() { memo_.SetText(std::string()); }

void TMemoStrings::Delete(int index) {
  size_t start = 0, end = 0;
  if (index >= Count() || !LineSpan(index, start, end)) Error(SListIndexError, index);
  std::string text = memo_.Text();
  size_t stop = end;
  if (stop < text.size()) {
    stop += 2;  // the line's CR LF
  } else if (start >= 2) {
    start -= 2;  // the last line takes the break before it
  }
  text.erase(start, stop - start);
  memo_.SetText(text);
}

void TMemoStrings::Insert(int index, const std::string& s) {
  if (index < 0 || index > Count()) Error(SListIndexError, index);
  std::string text = memo_.Text();
  size_t start = 0, end = 0;
  // An index equal to Count is allowed and appends. If the text is empty or ends in a break, the
  // empty last span is found and "ab" becomes "ab\r\n"; otherwise the break goes first, so "ab"
  // and "cd" make "ab\r\ncd".
  if (LineSpan(index, start, end)) {
    text.insert(start, s + "\r\n");
  } else {
    text += "\r\n" + s;
  }
  memo_.SetText(text);
}

void TMemoStrings::SetText(std::string_view text) { memo_.SetText(NormalizeLineBreaks(text)); }

// --- TCustomMemo ---

TCustomMemo::TCustomMemo(TComponent* owner) : TCustomEdit(owner), lines_(std::make_unique<TMemoStrings>(*this)) {
  SetBounds(0, 0, 185, 89);
  SetAutoSize(false);
  SetAutoSelect(false);
  // A memo may take any height, so the edit's fixed-height style is removed.
  SetControlStyle(ControlStyle() - TControlStyle{csFixedHeight});
  // The base constructor could only apply the single-line styles. A mask of all bits replaces them
  // with the memo's own set.
  ApplyPropertyStyle(~uint32_t{0});
}

TCustomMemo::~TCustomMemo() = default;

uint32_t TCustomMemo::PropertyStyle() const {
  // Word wrap is expressed by leaving ES_AUTOHSCROLL out, which EnsureLayout tests; the bit from
  // the single-line style is therefore removed first.
  uint32_t style = (TCustomEdit::PropertyStyle() & ~ES_AUTOHSCROLL) | ES_MULTILINE | ES_AUTOVSCROLL;
  if (!wordWrap_) style |= ES_AUTOHSCROLL;
  if (alignment_ == taCenter) style |= ES_CENTER;
  if (alignment_ == taRightJustify) style |= ES_RIGHT;
  if (scrollBars_ == ssVertical || scrollBars_ == ssBoth) style |= WS_VSCROLL;
  if (scrollBars_ == ssHorizontal || scrollBars_ == ssBoth) style |= WS_HSCROLL;
  return style;
}

void TCustomMemo::SetAlignment(TAlignment value) {
  if (alignment_ == value) return;
  alignment_ = value;
  // A live window is made again, and CreateParams then reads the new styles; without one, changing
  // style_ is enough.
  if (HandleAllocated()) {
    RecreateWnd();
  } else {
    ApplyPropertyStyle(ES_CENTER | ES_RIGHT);
  }
}

void TCustomMemo::SetScrollBars(TScrollStyle value) {
  if (scrollBars_ == value) return;
  scrollBars_ = value;
  if (HandleAllocated()) {
    RecreateWnd();
  } else {
    ApplyPropertyStyle(WS_HSCROLL | WS_VSCROLL);
  }
}

void TCustomMemo::SetWordWrap(bool value) {
  if (wordWrap_ == value) return;
  wordWrap_ = value;
  if (HandleAllocated()) {
    RecreateWnd();
  } else {
    ApplyPropertyStyle(ES_AUTOHSCROLL);
  }
}

TPoint TCustomMemo::CaretPos() {
  const std::string& text = GetText();
  const size_t caret = CaretPosition();
  size_t lineStart = 0;
  int32_t line = 0;
  for (size_t pos = text.find("\r\n"); pos != std::string::npos && pos < caret; pos = text.find("\r\n", pos + 2)) {
    ++line;
    lineStart = pos + 2;
  }
  return {static_cast<int32_t>(caret - lineStart), line};
}

void TCustomMemo::KeyPress(char& key) {
  TCustomEdit::KeyPress(key);
  // Checked after the inherited KeyPress, so a key changed there is judged by its new value.
  // Setting it to 0 drops the character.
  if ((key == '\r' && !wantReturns_) || (key == '\t' && !wantTabs_)) key = 0;
}

void TCustomMemo::WMGetDlgCode(TWMGetDlgCode& message) {
  TCustomEdit::WMGetDlgCode(message);
  if (wantTabs_) {
    message.Result() |= DLGC_WANTTAB;
  } else {
    message.Result() &= ~DLGC_WANTTAB;
  }
  // Without DLGC_WANTALLKEYS, Enter is left to the form, where the default button can answer it.
  if (!wantReturns_) message.Result() &= ~DLGC_WANTALLKEYS;
}
