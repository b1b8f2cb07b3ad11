// The edit controls: TCustomEdit (a box of text with a caret, selection, clipboard, one level
// of undo, a limit in bytes, read-only and password modes) with TEdit, and TCustomMemo (the
// multi-line edit with scroll bars, word wrap on and off, and its lines as a string list) with
// TMemo.
//
// The edit's behaviour is that of its window: the messages a system edit answers (WM_CHAR,
// WM_KEYDOWN, the mouse, WM_PAINT, WM_CUT/COPY/PASTE/CLEAR/UNDO and the EM_* messages) are
// handled in DefaultHandler, where every control's handlers end. A descendant that overrides
// a handler and does not call the inherited one (or that zeroes a key in KeyPress or KeyDown)
// keeps the edit from acting on it, as with a system edit. How the window behaves comes from
// its style bits (ES_MULTILINE, ES_AUTOHSCROLL, ES_CENTER/ES_RIGHT, ES_PASSWORD, ES_READONLY,
// ES_UPPERCASE/ES_LOWERCASE, ES_NOHIDESEL, WS_HSCROLL/WS_VSCROLL), which CreateParams sets and
// a descendant may change.
//
// Text is code page 932: the caret, the selection, Backspace, Delete, the byte limit, pasting
// and word wrapping always keep a double-byte character whole. A lead byte typed alone waits
// for its trail byte. A multi-line edit keeps line breaks as CR LF.
//
// Every change of the text notifies the parent with WM_COMMAND EN_CHANGE (passed back to the
// edit as CN_COMMAND, where Change runs and OnChange fires); without a window the change
// notice comes from CM_TEXTCHANGED. EN_MAXTEXT tells that typed or pasted text was cut at the
// limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/StringList.h"
#include "platform/gui/ActnList.h"
#include "platform/gui/Controls.h"
#include "platform/gui/EditText.h"

// Edit window styles.
inline constexpr uint32_t ES_LEFT = 0x0000;
inline constexpr uint32_t ES_CENTER = 0x0001;
inline constexpr uint32_t ES_RIGHT = 0x0002;
inline constexpr uint32_t ES_MULTILINE = 0x0004;
inline constexpr uint32_t ES_UPPERCASE = 0x0008;
inline constexpr uint32_t ES_LOWERCASE = 0x0010;
inline constexpr uint32_t ES_PASSWORD = 0x0020;
inline constexpr uint32_t ES_AUTOVSCROLL = 0x0040;
inline constexpr uint32_t ES_AUTOHSCROLL = 0x0080;
inline constexpr uint32_t ES_NOHIDESEL = 0x0100;
inline constexpr uint32_t ES_READONLY = 0x0800;
inline constexpr uint32_t ES_WANTRETURN = 0x1000;

// Edit messages besides those of Messages.h.
inline constexpr uint32_t EM_LINESCROLL = 0x00B6;
inline constexpr uint32_t EM_GETLINECOUNT = 0x00BA;
inline constexpr uint32_t EM_LINEINDEX = 0x00BB;
inline constexpr uint32_t EM_LINELENGTH = 0x00C1;
inline constexpr uint32_t EM_LINEFROMCHAR = 0x00C9;
inline constexpr uint32_t EM_GETFIRSTVISIBLELINE = 0x00CE;
inline constexpr uint32_t EM_GETPASSWORDCHAR = 0x00D2;
inline constexpr uint32_t EM_GETLIMITTEXT = 0x00D5;
inline constexpr uint32_t EM_POSFROMCHAR = 0x00D6;
inline constexpr uint32_t EM_CHARFROMPOS = 0x00D7;
inline constexpr uint32_t EM_SETLIMITTEXT = EM_LIMITTEXT;
// EM_SETMARGINS: which margins WParam sets (LParam: left in the low word, right in the high).
inline constexpr uintptr_t EC_LEFTMARGIN = 0x0001;
inline constexpr uintptr_t EC_RIGHTMARGIN = 0x0002;

enum TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };
enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TCustomEdit : public TCustomControl, public IEditActionTarget {
 public:
  explicit TCustomEdit(TComponent* owner);
  ~TCustomEdit() override;

  // --- Properties ---
  // Selects all text when the control is entered by the keyboard.
  bool AutoSelect() const { return autoSelect_; }
  void SetAutoSelect(bool value) { autoSelect_ = value; }
  // The height follows the font (text height plus the border) while the border is single.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle value);
  TEditCharCase CharCase() const { return charCase_; }
  // Also converts the text there is.
  void SetCharCase(TEditCharCase value);
  // The selection is shown only while the control has the focus.
  bool HideSelection() const { return hideSelection_; }
  void SetHideSelection(bool value);
  // The most bytes the user can enter (0: no limit); text set by the program is not cut.
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int value);
  // The user changed the text since it was last set or Modified was cleared.
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  // Shown for every character when not 0 (single-line edits only); copying is refused.
  char PasswordChar() const { return passwordChar_; }
  void SetPasswordChar(char value);
  // The property; the window is read-only while ES_READONLY is set (EM_SETREADONLY), which
  // setting the property also does.
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);

  // --- Selection (byte offsets; a value inside a double-byte character moves to its start) ---
  int SelStart() const;
  void SetSelStart(int value);
  int SelLength() const;
  void SetSelLength(int value);
  std::string SelText() const;
  // Replaces the selection as pasting does (limit, case and line breaks apply), without undo.
  void SetSelText(const std::string& value);
  // Selects start .. start + length (the caret at the end).
  void Select(int start, int length);

  // --- Operations ---
  void Clear();
  bool CanUndo() const { return canUndo_; }
  // Swaps the text with the one before the last change (so a second Undo redoes); sends
  // WM_UNDO.
  void Undo();
  void ClearUndo() { canUndo_ = false; }

  // --- IEditActionTarget (the clipboard operations send WM_CUT, WM_COPY, WM_PASTE and
  // WM_CLEAR, as the keys Ctrl+X, Ctrl+C, Ctrl+V, Shift+Delete and Shift+Insert do) ---
  bool CanCut() override;
  bool CanCopy() override;
  bool CanPaste() override;
  bool CanDelete() override;
  bool CanSelectAll() override;
  void CutToClipboard() override;
  void CopyToClipboard() override;
  void PasteFromClipboard() override;
  void ClearSelection() override;
  void SelectAll() override;

  // --- Layout, for descendants and tests ---
  // The formatting rectangle (client coordinates): where lines are laid out.
  TRect EditRect();
  // The client point of a position's caret, and the position nearest a client point.
  TPoint PosFromChar(size_t pos);
  size_t CharFromPos(TPoint p);
  int LineCount();
  // Index of the first visible line (multi-line) and the horizontal scroll in pixels.
  int TopLine() const { return topLine_; }
  int32_t ScrollX() const { return scrollX_; }

  TNotifyEvent OnChange;

  void DefaultHandler(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWindowHandle(const TCreateParams& params) override;
  void CreateWnd() override;
  void Paint() override;
  virtual void Change();
  // The text as shown (password characters); the base shows the text.
  std::string DisplayText(size_t start, size_t end) const;
  std::string GetText() const override { return text_; }
  void SetTextValue(const std::string& value) override;

  void CMTextChanged(TMessage& message) override;
  void CMFontChanged(TMessage& message) override;
  void CMEnter(TMessage& message) override;
  void CNCommand(TWMCommand& message) override;
  void WMSize(TWMSize& message) override;
  void WMEraseBkgnd(TMessage& message) override;
  void CMCtl3DChanged(TMessage& message) override;

  // Whether the window style says multi-line.
  bool IsMultiLine() const { return (style_ & ES_MULTILINE) != 0; }
  // The style bits the edit behaves by (the window's, or those CreateParams would give).
  uint32_t EditStyle() const { return style_; }
  // Sets or clears style bits of the window (and of the remembered style).
  void ChangeStyle(uint32_t set, uint32_t clear);
  // Makes the bits of mask what PropertyStyle says.
  void ApplyPropertyStyle(uint32_t mask);
  // The active end of the selection (where the caret is).
  size_t CaretPosition() const { return caret_; }
  // Selects anchor .. caret with the caret where given.
  void SelectRange(size_t anchor, size_t caret);
  // The style bits the properties ask for (CreateParams adds them to its own).
  virtual uint32_t PropertyStyle() const;
  // Recomputes the line layout and the scroll bars, keeps the caret in view and repaints.
  void TextLayoutChanged();
  // Replaces the selection with s as the user does it (limit, case, line breaks, undo,
  // Modified, EN_CHANGE); answers whether anything changed.
  bool ReplaceSelection(std::string s, bool canUndo, bool typed);
  // Asked just before a replacement of the selection or an undo changes the text (typing,
  // deleting, cutting, pasting), never for a text set whole; false keeps the text, and so does
  // a text set whole meanwhile. The base allows it.
  virtual bool CanChangeText() { return true; }
  // Sets the whole text as the program does (no limit, no undo, Modified cleared).
  void SetEditTextDirect(const std::string& value);
  // Sends a notice (EN_*) to the parent.
  void NotifyParent(uint16_t code);
  void AdjustHeight();

 private:
  struct TUndo {
    std::string Text;
    size_t Caret = 0;
    size_t Anchor = 0;
  };

  // --- Window behaviour (DefaultHandler) ---
  void EditKeyDown(uint16_t key);
  void EditChar(uint8_t c);
  void EditMouse(TMessage& message);
  void EditScroll(bool vertical, uint16_t code);
  // What the clipboard and undo messages do.
  void DoCut();
  void DoCopy();
  void DoPaste();
  void DoClear();
  void DoUndo();
  bool EditMessage(TMessage& message);

  // --- Model ---
  size_t SelMin() const { return caret_ < anchor_ ? caret_ : anchor_; }
  size_t SelMax() const { return caret_ < anchor_ ? anchor_ : caret_; }
  size_t ClampPos(size_t pos) const;
  void SetCaret(size_t pos, bool extend);
  void DeleteRange(size_t from, size_t to);
  void SaveUndo();

  // --- Layout ---
  void EnsureLayout();
  int32_t TextWidthOf(std::string_view text) const;
  int32_t LineHeight() const;
  int32_t WidthBetween(size_t start, size_t pos) const;
  int32_t LineOffsetX(const TEditLine& line) const;
  int VisibleLineCount();
  int32_t ContentWidth();
  void ScrollCaretIntoView();
  void UpdateScrollBars();
  void UpdateCaret();
  void MoveVertical(int lines, bool extend);

  std::string text_;
  size_t caret_ = 0;           // the active end of the selection
  size_t anchor_ = 0;          // the other end
  uint32_t style_ = 0;         // ES_* and WS_* bits the window behaves by
  bool autoSelect_ = true;
  bool autoSize_ = true;
  TBorderStyle borderStyle_ = bsSingle;
  TEditCharCase charCase_ = ecNormal;
  bool hideSelection_ = true;
  int maxLength_ = 0;
  bool modified_ = false;
  char passwordChar_ = 0;
  bool readOnly_ = false;
  uint8_t pendingLead_ = 0;    // a typed lead byte waiting for its trail byte
  bool canUndo_ = false;
  TUndo undo_;
  bool typingRun_ = false;     // the last change was typing that more typing extends
  size_t typingEnd_ = 0;
  uint32_t textLoads_ = 0;     // counts the texts set whole
  bool formatRectSet_ = false; // EM_SETRECT gave the rectangle
  TRect formatRect_;
  int32_t leftMargin_ = 1;
  int32_t rightMargin_ = 1;
  std::vector<TEditLine> lines_;
  bool layoutValid_ = false;
  int topLine_ = 0;
  int32_t scrollX_ = 0;
  int32_t desiredX_ = -1;      // the x Up and Down keep (-1: take the caret's)
  bool selecting_ = false;     // the mouse is selecting
  bool creating_ = false;      // inside CreateWnd
  bool caretOwned_ = false;
};

class TEdit : public TCustomEdit {
 public:
  explicit TEdit(TComponent* owner) : TCustomEdit(owner) {}
};

class TCustomMemo;

// The lines of a memo as a string list: the text split at CR LF. Inserting a line writes it
// with its CR LF; the empty line after a final CR LF is not counted.
class TMemoStrings : public TStrings {
 public:
  explicit TMemoStrings(TCustomMemo& memo) : memo_(memo) {}
  int Count() const override;
  std::string Get(int index) const override;
  void Put(int index, const std::string& s) override;
  void Clear() override;
  void Delete(int index) override;
  void Insert(int index, const std::string& s) override;
  void SetText(std::string_view text) override;

 private:
  // Byte offset of a line's start and its end (before CR LF); false when there is no line.
  bool LineSpan(int index, size_t& start, size_t& end) const;
  TCustomMemo& memo_;  // owns this list
};

class TCustomMemo : public TCustomEdit {
 public:
  explicit TCustomMemo(TComponent* owner);
  ~TCustomMemo() override;

  TStrings& Lines() { return *lines_; }
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle value);
  // Off: lines scroll sideways; on: they wrap at the edit rectangle's width.
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool value);
  // Enter inserts a line break (else it reaches the form: the default button).
  bool WantReturns() const { return wantReturns_; }
  void SetWantReturns(bool value) { wantReturns_ = value; }
  // Tab inserts a tab (else it moves the focus).
  bool WantTabs() const { return wantTabs_; }
  void SetWantTabs(bool value) { wantTabs_ = value; }
  // The caret as line (Y) and byte in the line (X), both from 0.
  TPoint CaretPos();

 protected:
  uint32_t PropertyStyle() const override;
  void KeyPress(char& key) override;
  void WMGetDlgCode(TWMGetDlgCode& message) override;

 private:
  friend class TMemoStrings;
  std::unique_ptr<TMemoStrings> lines_;
  TAlignment alignment_ = taLeftJustify;
  TScrollStyle scrollBars_ = ssNone;
  bool wordWrap_ = true;
  bool wantReturns_ = true;
  bool wantTabs_ = false;
};

class TMemo : public TCustomMemo {
 public:
  explicit TMemo(TComponent* owner) : TCustomMemo(owner) {}
};
