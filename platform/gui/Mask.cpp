/*
 * Keeps the edit text in step with the mask, one byte of text for one slot, so a byte offset
 * serves as cursor position and slot index alike. Keys arrive in KeyDown and characters in
 * KeyPress; both ask the mask where to go, write through a selection replacement of equal length,
 * and then place the cursor again. Entering the control saves its text, Escape returns to it, and
 * leaving validates only a modified text.
 */
#include "platform/gui/Mask.h"

#include <vector>

#include "platform/gui/Clipboard.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/gui/WindowCore.h"
#include "platform/text/Cp932.h"

TCustomMaskEdit::TCustomMaskEdit(TComponent* owner) : TCustomEdit(owner) {}

void TCustomMaskEdit::SetEditMask(const std::string& value) {
  if (value == editMask_) return;
  // Both reads must come before mask_ changes: the value has to be extracted with the slots the
  // text was built from.
  const std::string old = GetText();
  const std::string oldEdit = EditText();
  editMask_ = value;
  mask_ = TEditMask(value);
  const std::string now = IsMasked() ? mask_.Apply(old) : old;
  if (now != oldEdit) {
    // The base setter is called directly because the mask is already applied; the override would
    // apply it a second time.
    TCustomEdit::SetTextValue(now);
    Perform(CM_TEXTCHANGED, 0, 0);
  }
}

std::string TCustomMaskEdit::GetText() const {
  const std::string edit = EditText();
  return IsMasked() ? mask_.Extract(edit) : edit;
}

void TCustomMaskEdit::SetTextValue(const std::string& value) {
  TCustomEdit::SetTextValue(IsMasked() ? mask_.Apply(value) : value);
}

void TCustomMaskEdit::SetEditText(const std::string& value) {
  std::string v = value;
  // A text of another length is cut at a character boundary and filled up from the empty text, so
  // it ends with one byte for each slot: under an eight-slot mask, "12" takes bytes 2 to 7 from
  // EmptyText.
  if (IsMasked() && v.size() != mask_.Length()) {
    const std::string empty = mask_.EmptyText();
    if (v.size() > empty.size()) v.resize(mbcs::FitLength(v, empty.size()));
    v += empty.substr(v.size());
  }
  if (v == EditText()) return;
  TCustomEdit::SetTextValue(v);
  Perform(CM_TEXTCHANGED, 0, 0);
}

// --- Cursor ---

void TCustomMaskEdit::SetCursor(size_t pos) {
  const std::string text = EditText();
  if (pos > text.size()) pos = text.size();
  if (pos < text.size()) {
    // An offset on a trail byte moves back to its lead byte, so the cursor covers a whole
    // character. The selection runs from its far end back to pos, and at the end of the text it is
    // empty.
    pos = mbcs::CharStartAt(text, pos);
    SelectRange(pos + mbcs::CharLength(text, pos), pos);
  } else {
    SelectRange(pos, pos);
  }
}

void TCustomMaskEdit::CheckCursor() {
  if (!IsMasked()) return;
  const std::string text = EditText();
  const auto start = static_cast<size_t>(SelStart());
  const size_t len = start < text.size() ? mbcs::CharLength(text, start) : 0;
  // A selection longer than one character was made on purpose and stays.
  if (static_cast<size_t>(SelLength()) <= len) SetCursor(start);
}

// --- Typing ---

bool TCustomMaskEdit::InputChar(const std::string& ch) {
  const std::string text = EditText();
  auto start = static_cast<size_t>(SelStart());
  const size_t here = start < text.size() ? mbcs::CharLength(text, start) : 0;
  // A longer selection is blanked before the character is tested, so it is gone even when the
  // character is then refused.
  if (static_cast<size_t>(SelLength()) > here) {
    BlankRange(start, start + static_cast<size_t>(SelLength()));
  }
  // Literals are stepped over: with the mask 00/00 and the cursor at 2, a digit goes to position
  // 3.
  const size_t pos = mask_.NextInput(start);
  if (pos >= mask_.Length() || !mask_.Accepts(pos, ch)) {
    MessageBeep(0);
    SetCursor(start);
    return false;
  }
  const std::string now = EditText();
  std::string repl = mask_.Convert(pos, ch);
  size_t end = pos + repl.size();
  // A double-byte character that the new one covers only in part is blanked whole.
  if (end < now.size() && !mbcs::IsCharBoundary(now, end)) {
    // Keeps the length: one byte typed at 3 over a double-byte character at 3 and 4 becomes that
    // byte and a blank, replacing both.
    repl += mask_.Blank();
    ++end;
  }
  SelectRange(pos, end);
  ReplaceSelection(repl, true, true);
  // Advances by the typed character alone, not by repl, so a blank added above is the next
  // position to type in.
  SetCursor(mask_.NextInput(pos + mask_.Convert(pos, ch).size()));
  return true;
}

void TCustomMaskEdit::BlankRange(size_t from, size_t to) {
  const std::string text = EditText();
  if (to > text.size()) to = text.size();
  if (from >= to) return;
  // Both ends widen to whole characters, so that no lone lead or trail byte remains.
  from = mbcs::CharStartAt(text, from);
  if (to < text.size() && !mbcs::IsCharBoundary(text, to)) ++to;
  std::string repl;
  for (size_t i = from; i < to; ++i) repl += mask_.IsLiteral(i) ? mask_.Slots()[i].Char : mask_.Blank();
  // A range that is already blank causes no replacement and leaves the selection alone.
  if (repl == text.substr(from, to - from)) return;
  SelectRange(from, to);
  ReplaceSelection(repl, true, false);
}

void TCustomMaskEdit::DeleteKeys(uint16_t key) {
  const std::string text = EditText();
  size_t a = static_cast<size_t>(SelStart());
  size_t b = a + static_cast<size_t>(SelLength());
  const size_t here = a < text.size() ? mbcs::CharLength(text, a) : 0;
  if (key == VK_BACK) {
    // A selection of at most one character is just the cursor, so Backspace takes the input
    // position before it: from 3 in 00/00 it goes over the literal to 1. PrevInput may answer a
    // trail byte, hence the move to the character's start.
    if (b - a <= here) {
      const size_t p = mask_.PrevInput(a);
      if (p == std::string::npos) return;
      a = mbcs::CharStartAt(text, p);
      b = a + mbcs::CharLength(text, a);
    }
  } else if (b == a) {
    if (a >= text.size()) return;
    b = a + here;
  }
  BlankRange(a, b);
  SetCursor(a);
}

void TCustomMaskEdit::KeyDown(uint16_t& key, TShiftState shift) {
  // The cursor is a selection of the one character it stands on, its far end the anchor: Shift
  // extends from the character's first byte instead, so Home then Shift+End selects everything.
  if (IsMasked() && shift.Contains(ssShift) && !shift.Contains(ssAlt) &&
      (key == VK_HOME || key == VK_END || key == VK_LEFT || key == VK_RIGHT)) {
    const std::string text = EditText();
    const auto start = static_cast<size_t>(SelStart());
    if (start < text.size() && static_cast<size_t>(SelLength()) == mbcs::CharLength(text, start))
      SelectRange(start, start);
  }
  TCustomEdit::KeyDown(key, shift);
  if (!IsMasked() || key == 0 || shift.Contains(ssAlt)) return;
  const bool plain = !shift.Contains(ssShift) && !shift.Contains(ssCtrl);
  // Read after the base call, which may have changed text or selection.
  const std::string text = EditText();
  const auto start = static_cast<size_t>(SelStart());
  switch (key) {
    case VK_LEFT:
      if (!plain) return;
      if (const size_t p = mask_.PrevInput(start); p != std::string::npos) {
        SetCursor(p);
      } else {
        SetCursor(start);
      }
      key = 0;
      return;
    case VK_RIGHT:
      if (!plain) return;
      // Searches from behind the current character: from 1 in 00/00 the search starts at 2 and
      // ends at 3.
      SetCursor(mask_.NextInput(start + (start < text.size() ? mbcs::CharLength(text, start) : 0)));
      key = 0;
      return;
    case VK_UP:
    case VK_DOWN: key = 0; return;
    case VK_HOME:
    case VK_END:
      if (!plain) return;
      SetCursor(key == VK_HOME ? mask_.NextInput(0) : text.size());
      key = 0;
      return;
    case VK_DELETE:
      // With Shift or Ctrl the key keeps its value and is not handled here; Backspace is handled
      // with either.
      if (!plain) return;
      [[fallthrough]];
    case VK_BACK:
      if (EditCanModify() && !(EditStyle() & ES_READONLY)) DeleteKeys(key);
      // Cleared even when the text may not change, so the key goes no further.
      key = 0;
      return;
    default: return;
  }
}

bool TCustomMaskEdit::TakeTrailByte(uint8_t, uint8_t& trail) {
  TMsg next;
  // The filter takes only a WM_CHAR of this window; other messages stay queued.
  if (!HandleAllocated() || !PeekMessage(next, Handle(), WM_CHAR, WM_CHAR, PM_REMOVE)) return false;
  trail = static_cast<uint8_t>(next.wParam & 0xFF);
  return true;
}

void TCustomMaskEdit::KeyPress(char& key) {
  TCustomEdit::KeyPress(key);
  if (!IsMasked() || key == 0) return;
  const auto c = static_cast<uint8_t>(key);
  // Ctrl+C, Ctrl+V and Ctrl+X reach the edit, which copies, pastes and cuts the masked way.
  if (c == 3 || c == 22 || c == 24) return;
  // From here on the character is used up: InputChar writes it, and the edit must not insert it as
  // well.
  key = 0;
  if (c == 27) {
    pendingLead_ = 0;
    Reset();
    return;
  }
  if (c < 32 || c == 127) {
    pendingLead_ = 0;
    return;
  }
  if (!EditCanModify() || (EditStyle() & ES_READONLY)) {
    pendingLead_ = 0;
    return;
  }
  std::string ch;
  // A waiting lead byte joins only a valid trail byte. Otherwise it is dropped and the new byte
  // starts afresh: 0x82 then 0xA0 is one character, 0x82 then '1' is just '1'.
  if (pendingLead_ != 0) {
    if (mbcs::IsTrailByte(c)) ch = std::string{pendingLead_, static_cast<char>(c)};
    pendingLead_ = 0;
  }
  if (ch.empty()) {
    if (mbcs::IsLeadByte(c)) {
      uint8_t trail = 0;
      if (!TakeTrailByte(c, trail)) {
        pendingLead_ = static_cast<char>(c);
        return;
      }
      ch = std::string{static_cast<char>(c), static_cast<char>(trail)};
    } else {
      ch = std::string(1, static_cast<char>(c));
    }
  }
  InputChar(ch);
}

// --- Clipboard ---

void TCustomMaskEdit::WMCut(TMessage& message) {
  if (!IsMasked()) {
    TCustomEdit::WMCut(message);
    return;
  }
  // Copies before blanking, and also when the text may not be changed.
  CopyToClipboard();
  if (EditCanModify() && !(EditStyle() & ES_READONLY)) DeleteKeys(VK_DELETE);
}

void TCustomMaskEdit::WMClear(TMessage& message) {
  if (!IsMasked()) {
    TCustomEdit::WMClear(message);
    return;
  }
  if (EditCanModify() && !(EditStyle() & ES_READONLY)) DeleteKeys(VK_DELETE);
}

void TCustomMaskEdit::WMPaste(TMessage& message) {
  if (!IsMasked()) {
    TCustomEdit::WMPaste(message);
    return;
  }
  if (!EditCanModify() || (EditStyle() & ES_READONLY)) return;
  const std::string value = Clipboard().AsText();
  const size_t start = static_cast<size_t>(SelStart());
  if (SelLength() > 0) BlankRange(start, start + static_cast<size_t>(SelLength()));
  // Taken after the selection is blanked, so the comparison at the end sees only what pasting
  // changed.
  const std::string before = EditText();
  std::string t = before;
  size_t pos = start;
  const size_t len = mask_.Length();
  // The result is built in t and written once. Under 00/00 both "12/34" and "1234" give 12/34: the
  // slash matches the literal at 2, while '3' moves on to position 3. A refused character ends the
  // paste, but what came before it stays.
  for (size_t i = 0; i < value.size() && pos < len; i = mbcs::NextCharPos(value, i)) {
    const std::string ch = value.substr(i, mbcs::CharLength(value, i));
    if (mask_.IsLiteral(pos)) {
      // A literal of the pasted text that matches the mask's steps over it.
      if (ch.size() == 1 && ch[0] == mask_.Slots()[pos].Char) {
        ++pos;
        continue;
      }
      pos = mask_.NextInput(pos);
      if (pos >= len) break;
    }
    if (!mask_.Accepts(pos, ch)) {
      MessageBeep(0);
      break;
    }
    const std::string conv = mask_.Convert(pos, ch);
    size_t end = pos + conv.size();
    // Character boundaries must be judged on the text before the replacement, since the lead byte
    // may just have been overwritten.
    const std::string prev = t;
    t.replace(pos, conv.size(), conv);
    // A double-byte character covered only in part is blanked whole.
    if (end < t.size() && !mbcs::IsCharBoundary(prev, end)) {
      t[end] = mask_.Blank();
      ++end;
    }
    pos = end;
  }
  if (t != before) {
    SelectRange(0, before.size());
    ReplaceSelection(t, true, false);
  }
  SetCursor(mask_.NextInput(pos));
}

// --- Focus and validation ---

void TCustomMaskEdit::Reset() {
  if (!IsMasked() || !Modified()) return;
  SetEditText(oldValue_);
  // With the flag cleared, leaving the control after Escape does not validate the restored text.
  SetModified(false);
  CheckCursor();
}

bool TCustomMaskEdit::Validate(const std::string& value, int& pos) {
  pos = mask_.FirstInvalid(value);
  if (pos >= 0) return false;
  // FirstInvalid answers -1 for a valid text; callers get 0 instead.
  pos = 0;
  return true;
}

void TCustomMaskEdit::ValidateError() {
  MessageBeep(0);
  throw EDBEditError(SMaskEditError);
}

void TCustomMaskEdit::ValidateEdit() {
  if (!IsMasked() || !Modified()) return;
  int pos = 0;
  if (Validate(EditText(), pos)) return;
  if (!ComponentState().Contains(csDesigning) && CanFocus() && !Focused()) {
    // Set before SetFocus, because CMEnter reads it to tell this return from a new entry.
    reEnter_ = true;
    SetFocus();
  }
  // Must precede ValidateError, which throws.
  SetCursor(static_cast<size_t>(pos));
  ValidateError();
}

void TCustomMaskEdit::CMEnter(TMessage& message) {
  if (!IsMasked() || ComponentState().Contains(csDesigning)) {
    TCustomEdit::CMEnter(message);
    return;
  }
  if (reEnter_) {
    // Back after a failed validation: not a new entry.
    reEnter_ = false;
  } else {
    // Not saved again on a return after failed validation, so Escape still leads to the text of
    // the first entry.
    oldValue_ = EditText();
    TCustomEdit::CMEnter(message);
  }
  CheckCursor();
}

void TCustomMaskEdit::CMExit(TMessage& message) {
  // When this throws, the base exit handling does not run.
  if (IsMasked() && !ComponentState().Contains(csDesigning)) ValidateEdit();
  TCustomEdit::CMExit(message);
}

void TCustomMaskEdit::WMLButtonUp(TWMMouse& message) {
  TCustomEdit::WMLButtonUp(message);
  // A click can leave an empty selection, which becomes the cursor again; a dragged one stays.
  if (IsMasked() && Focused()) CheckCursor();
}
