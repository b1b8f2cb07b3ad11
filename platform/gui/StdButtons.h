// The button controls: TButton (a push button; the default button answers Enter wherever the
// focus is unless another button has it, the cancel button answers Escape, and a click gives
// the form the button's ModalResult, which ends a modal run), TCheckBox (checked,
// unchecked or grayed) and TRadioButton (one checked in its parent).
//
// Their behaviour is that of a system button window, in DefaultHandler: a left press takes the
// focus and holds the button down while the mouse stays on it, the release on it clicks; Space
// pressed and released on a focused button clicks; a click notifies the parent with WM_COMMAND
// BN_CLICKED, which comes back to the control as CN_COMMAND, where a button runs Click, a check
// box toggles and a radio button checks itself. Enter and Escape reach buttons as CM_DIALOGKEY,
// an accelerator ("&OK") as CM_DIALOGCHAR.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/Controls.h"
#include "platform/gui/Forms.h"

// Button messages and states.
inline constexpr uint32_t BM_GETCHECK = 0x00F0;
inline constexpr uint32_t BM_SETCHECK = 0x00F1;
inline constexpr uint32_t BM_GETSTATE = 0x00F2;
inline constexpr uint32_t BM_SETSTATE = 0x00F3;
inline constexpr uint32_t BM_CLICK = 0x00F5;
inline constexpr uintptr_t BST_UNCHECKED = 0;
inline constexpr uintptr_t BST_CHECKED = 1;
inline constexpr uintptr_t BST_INDETERMINATE = 2;
inline constexpr uintptr_t BST_PUSHED = 4;
inline constexpr uintptr_t BST_FOCUS = 8;
// Dialog codes of buttons.
inline constexpr intptr_t DLGC_DEFPUSHBUTTON = 0x0010;
inline constexpr intptr_t DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr intptr_t DLGC_RADIOBUTTON = 0x0040;

enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };

// Whether the key is the accelerator of a caption: the character after a single '&' (letters
// compared without case; "&&" is a plain '&').
bool IsAccel(uint16_t key, const std::string& caption);

// The common window behaviour of buttons, check boxes and radio buttons.
class TButtonControl : public TCustomControl {
 public:
  explicit TButtonControl(TComponent* owner);
  // Held down by the mouse or Space (drawn pushed).
  bool Pushed() const { return pushed_; }
  // A caption longer than the control wraps.
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool value);

  void DefaultHandler(TMessage& message) override;

 protected:
  // Sends BN_CLICKED to the parent (back to the control as CN_COMMAND).
  void NotifyClicked();
  // While on, setting the state does not run Click.
  bool ClicksDisabled() const { return clicksDisabled_ > 0; }
  void DisableClicks() { ++clicksDisabled_; }
  void EnableClicks() { --clicksDisabled_; }
  void CMTextChanged(TMessage& message) override;
  void CMEnabledChanged(TMessage& message) override;
  // Draws the caption in r (grayed when disabled; '&' underlines).
  void DrawCaption(TRect r, uint32_t flags);

 private:
  bool pushed_ = false;
  bool tracking_ = false;   // the left button went down on the control
  bool spaceDown_ = false;  // Space went down on the control
  bool wordWrap_ = false;
  int clicksDisabled_ = 0;
};

class TButton : public TButtonControl {
 public:
  explicit TButton(TComponent* owner);

  // Enter clicks the default button while no other button has the focus.
  bool Default() const { return default_; }
  void SetDefault(bool value);
  // Escape clicks the cancel button.
  bool Cancel() const { return cancel_; }
  void SetCancel(bool value) { cancel_ = value; }
  // The button answers Enter now: it has the focus, or it is the default button and no other
  // button has it.
  bool Active() const { return active_; }
  // A click sets the form's ModalResult to it (mrNone leaves a modal run going).
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult value) { modalResult_ = value; }

  void Click() override;

 protected:
  void Paint() override;
  void CNCommand(TWMCommand& message) override;
  void CMDialogKey(TWMKey& message) override;
  void CMDialogChar(TWMKey& message) override;
  void CMFocusChanged(TCMFocusChanged& message) override;
  void WMGetDlgCode(TWMGetDlgCode& message) override;

 private:
  bool default_ = false;
  bool cancel_ = false;
  bool active_ = false;
  TModalResult modalResult_ = mrNone;
};

class TCustomCheckBox : public TButtonControl {
 public:
  explicit TCustomCheckBox(TComponent* owner);

  // The caption's side: taRightJustify puts the box left of the caption (the default).
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  // A click cycles unchecked, grayed, checked when on.
  bool AllowGrayed() const { return allowGrayed_; }
  void SetAllowGrayed(bool value) { allowGrayed_ = value; }
  TCheckBoxState State() const { return state_; }
  // A change runs Click (and OnClick).
  void SetState(TCheckBoxState value);
  bool Checked() const { return state_ == cbChecked; }
  void SetChecked(bool value) { SetState(value ? cbChecked : cbUnchecked); }

 protected:
  // The next state of a click.
  virtual void Toggle();
  void Paint() override;
  void CNCommand(TWMCommand& message) override;
  void CMDialogChar(TWMKey& message) override;
  void WMGetDlgCode(TWMGetDlgCode& message) override;

 private:
  TAlignment alignment_ = taRightJustify;
  bool allowGrayed_ = false;
  TCheckBoxState state_ = cbUnchecked;
};

class TCheckBox : public TCustomCheckBox {
 public:
  explicit TCheckBox(TComponent* owner) : TCustomCheckBox(owner) {}
};

class TRadioButton : public TButtonControl {
 public:
  explicit TRadioButton(TComponent* owner);

  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  bool Checked() const { return checked_; }
  // Checking unchecks the other radio buttons of the same parent and runs Click; the checked
  // button is the one the Tab key reaches.
  void SetChecked(bool value);

 protected:
  void Paint() override;
  void CNCommand(TWMCommand& message) override;
  void CMDialogChar(TWMKey& message) override;
  void WMGetDlgCode(TWMGetDlgCode& message) override;
  void WMSetFocus(TWMSetFocus& message) override;

 private:
  TAlignment alignment_ = taRightJustify;
  bool checked_ = false;
};
