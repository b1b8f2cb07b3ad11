// The mask edit: an edit whose text follows an input mask (MaskUtils.h). The edit text
// (EditText) always holds every position of the mask: literals in place and the blank
// character where nothing was typed. Typing overwrites: the character at the cursor is
// selected, a typed character that its position refuses beeps and is dropped, literals are
// stepped over, Backspace and Delete blank positions instead of closing up the text, pasting
// types the pasted characters one by one, and Escape restores the text the control had when it
// was entered. Text is the value of the edit text (MaskUtils' Extract); setting it applies the
// mask. Leaving the control after the user changed it validates the text: an incomplete text
// beeps, keeps the focus and raises EDBEditError with SMaskEditError.
//
// Without a mask it is a plain edit.
#pragma once

#include <string>

#include "platform/classlib/SysUtils.h"
#include "platform/gui/MaskUtils.h"
#include "platform/gui/StdCtrls.h"

// The text of the validation error (the user sees it, in the program's language).
// 入力した値が入力マスクに合っていません。Esc キーで変更を取り消してください
inline constexpr char SMaskEditError[] =
    "\x93\xFC\x97\xCD\x82\xB5\x82\xBD\x92l\x82\xAA\x93\xFC\x97\xCD\x83}\x83X\x83N\x82\xC9\x8D\x87\x82\xC1\x82\xC4\x82\xA2\x82\xDC"
    "\x82\xB9\x82\xF1\x81\x42\x45sc \x83L\x81[\x82\xC5\x95\xCF\x8DX\x82\xF0\x8E\xE6\x82\xE8\x8F\xC1\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2";

// The mask error of the class library.
class EDBEditError : public Exception {
 public:
  using Exception::Exception;
};

class TCustomMaskEdit : public TCustomEdit {
 public:
  explicit TCustomMaskEdit(TComponent* owner);

  const std::string& EditMask() const { return editMask_; }
  // Keeps the value: the text is set again under the new mask.
  void SetEditMask(const std::string& value);
  const TEditMask& Mask() const { return mask_; }
  bool IsMasked() const { return !mask_.Empty(); }
  // The text with every mask position (the same as Text without a mask).
  std::string EditText() const { return TCustomEdit::GetText(); }
  void SetEditText(const std::string& value);
  // Raises EDBEditError (after a beep, with the focus back in the control and the cursor at
  // the first incomplete position) when the user changed the text and it does not fill the
  // mask.
  virtual void ValidateEdit();

 protected:
  std::string GetText() const override;
  void SetTextValue(const std::string& value) override;
  // Whether the text may change now (a data-aware edit asks its data set); the base: yes.
  virtual bool EditCanModify() { return true; }
  // Escape: back to the text the control had when it was entered.
  virtual void Reset();
  // Whether the value fills the mask; pos receives the first position that does not.
  virtual bool Validate(const std::string& value, int& pos);
  virtual void ValidateError();
  // The trail byte of a typed lead byte: the base takes the character message that waits in
  // the queue behind the lead byte's (false when none waits: the lead byte then waits for the
  // next key press). A descendant that already took the trail byte from the queue answers it.
  virtual bool TakeTrailByte(uint8_t lead, uint8_t& trail);
  // Selects the character at pos (the cursor of the overwriting mask edit).
  void SetCursor(size_t pos);
  // Makes a selection of one character or none the cursor again.
  void CheckCursor();

  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& key) override;
  void CMEnter(TMessage& message) override;
  void CMExit(TMessage& message) override;
  void WMLButtonUp(TWMMouse& message) override;
  // Masked: cutting and clearing blank the selected positions, pasting types the characters.
  void WMCut(TMessage& message) override;
  void WMPaste(TMessage& message) override;
  void WMClear(TMessage& message) override;

 private:
  // Types one character (one or two bytes) at the cursor; false (with a beep) when refused.
  bool InputChar(const std::string& ch);
  // Blanks the selection, or the position before (Backspace) or at (Delete) the cursor.
  void DeleteKeys(uint16_t key);
  // Replaces the positions from .. to with blanks (literals stay).
  void BlankRange(size_t from, size_t to);

  std::string editMask_;
  TEditMask mask_;
  std::string oldValue_;   // the edit text when the control was entered
  bool reEnter_ = false;   // the focus came back after a failed validation
  char pendingLead_ = 0;   // a typed lead byte whose trail byte has not come yet
};

class TMaskEdit : public TCustomMaskEdit {
 public:
  explicit TMaskEdit(TComponent* owner) : TCustomMaskEdit(owner) {}
};
