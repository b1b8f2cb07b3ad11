// The calculator: TCalculatorEx, a four-function calculator panel laid out in code from its
// layout table (client 184 x 127 at 96 pixels per inch: a display panel and 22 flat buttons,
// each sending one character), and TPopupCalculatorEx, the drop-down that closes with its
// result when the user confirms.
//
// State: the display text, the stored operand, the pending operator ("=", "+", "-", "*", "/"
// or the last key that completed an operation) and the status (0: the next digit starts a new
// number, 1: a number is being entered, 2: error). Every button click and key press ends in
// CalcKey. A result that is not finite (division by zero, an overflow) is an error.
//
// Messages: WM_CHAR (CalcKey), the wheel (adds or subtracts 1); the drop-down also answers
// WM_GETDLGCODE (all keys), CM_WANTSPECIALKEY (Enter accepts, Escape cancels) and
// WM_IMAGE_OR_CLOSEUP (1125: cancels).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controls/ToolCtrlsEx.h"
#include "controls/ToolCtrlsExPopups.h"
#include "platform/classlib/Variants.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/StdLabels.h"

class TCalculatorEx : public TCustomControl {
 public:
  explicit TCalculatorEx(TComponent* owner);
  ~TCalculatorEx() override;

  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle value);
  // The pixel density the layout was made for (96); a different one scales the layout when
  // loading ends.
  int32_t PixelsPerInch() const { return pixelsPerInch_; }
  void SetPixelsPerInch(int32_t value) { pixelsPerInch_ = value; }
  // Height of "0" in the layout's font at its pixel density.
  int32_t TextHeight() const { return textHeight_; }

  // One character of input (a button's or a key's).
  virtual void CalcKey(char key);
  // 0 in error status, else the display as a number.
  double DisplayValue() const;
  void SetDisplayValue(double value);
  const std::string& DisplayText() const { return text_; }
  // The display as a float, or an error variant in error status.
  Variant Value() const;
  void Clear();
  int Status() const { return status_; }
  char Operator() const { return operator_; }
  double Operand() const { return operand_; }

  TLabel* TextBox() const { return textBox_; }
  TPanel* DisplayPanel() const { return panel_; }
  TSpeedButtonEx* EqualButton() const { return equal_; }
  // The buttons in layout order.
  const std::vector<TSpeedButtonEx*>& Buttons() const { return buttons_; }

 protected:
  void CreateParams(TCreateParams& params) override;
  void KeyPress(char& key) override;
  bool DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) override;
  void WMGetDlgCode(TWMGetDlgCode& message) override;
  void Loaded() override;
  void Paint() override;
  // The button's character.
  void SpeedButtonClick(TObject* sender);
  void SetText(const std::string& text);
  // Scales the font and the layout for the screen's pixel density.
  void ScaleForScreen();

 private:
  void Error();
  void UpdateEqualCaption();

  TPanel* panel_ = nullptr;        // a child
  TLabel* textBox_ = nullptr;      // a child of the panel
  TSpeedButtonEx* equal_ = nullptr;
  std::vector<TSpeedButtonEx*> buttons_;  // children
  std::vector<char> keys_;                 // the character each button sends
  TBorderStyle borderStyle_ = bsNone;
  int32_t pixelsPerInch_ = 96;
  int32_t textHeight_ = 13;
  std::string text_ = "0";
  double operand_ = 0;
  char operator_ = '=';
  int status_ = 0;
};

class TPopupCalculatorEx : public TCalculatorEx {
 public:
  explicit TPopupCalculatorEx(TComponent* owner);

  IDropDownOwnerEx* DropDownOwner() const { return owner_; }
  void SetDropDownOwner(IDropDownOwnerEx* value) { owner_ = value; }
  // Starts on first drop-down with the flat buttons of the layout.
  bool Flat() const { return flat_; }
  void SetFlat(bool value);
  // Cleared, then showing the owner's number.
  void OpenWithValue(double value);

  void CalcKey(char key) override;
  void Dispatch(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void CMWantSpecialKey(TWMKey& message) override;
  void WMGetDlgCode(TWMGetDlgCode& message) override;
  void WMNCCalcSize(TMessage& message) override;
  void WMNCPaint(TMessage& message) override;
  bool ShowsAsTopLevel() const override { return true; }

 private:
  IDropDownOwnerEx* owner_ = nullptr;  // not owned
  int32_t borderWidth_ = 2;
  bool flat_ = true;
};
