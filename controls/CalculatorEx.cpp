/*
 * Implements a four-function calculator control and a drop-down variant that hands its end to an
 * owner. Button clicks and typed characters meet in CalcKey, which works on a display text, a
 * pending operator with its left operand, and a status. Status 0 means the next digit starts a new
 * number, 1 that a number is being typed, and 2 an error that blocks further entry until it is
 * cleared. The text is the working value too: calculations parse it and write their result back
 * through SetDisplayValue. The drop-down shares this machine and adds its own frame, closing keys
 * and a reset on opening.
 */
#include "controls/CalculatorEx.h"

#include <cctype>
#include <cmath>

#include "controls/ControlConsts.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/FormatSettings.h"
#include "platform/classlib/NumberText.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/FrameDrawing.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/text/Cp932.h"

namespace {

// The layout of the buttons (at 96 pixels per inch): caption, bounds, the character sent and
// the font colour. The tags of the layout number them 1 .. 23 without 12.
struct TCalcButtonLayout {
  const char* Caption;
  int32_t Left, Top, Width, Height;
  // The character passed to CalcKey. 'S', 'R' and 'I' are private codes for root, reciprocal and
  // sign; as CalcKey upper-cases its input, typing s, r or i does the same.
  char Key;
  TColor FontColor;
};
constexpr TCalcButtonLayout kButtons[] = {
    {"7", 6, 29, 27, 22, '7', clBlue},      {"8", 35, 29, 27, 22, '8', clBlue},     {"9", 64, 29, 27, 22, '9', clBlue},
    {"/", 93, 29, 27, 22, '/', clRed},      {"sqrt", 122, 29, 27, 22, 'S', clBlue}, {"C", 151, 29, 27, 46, 'C', clRed},
    {"4", 6, 53, 27, 22, '4', clBlue},      {"5", 35, 53, 27, 22, '5', clBlue},     {"6", 64, 53, 27, 22, '6', clBlue},
    {"*", 93, 53, 27, 22, '*', clRed},      {"%", 122, 53, 27, 22, '%', clBlue},    {"1", 6, 77, 27, 22, '1', clBlue},
    {"2", 35, 77, 27, 22, '2', clBlue},     {"3", 64, 77, 27, 22, '3', clBlue},     {"-", 93, 77, 27, 22, '-', clRed},
    {"1/x", 122, 77, 27, 22, 'R', clBlue},  {"<-", 151, 77, 27, 22, '\b', clRed},   {"0", 6, 101, 27, 22, '0', clBlue},
    {"+/-", 35, 101, 27, 22, 'I', clBlue},  {".", 64, 101, 27, 22, '.', clBlue},    {"+", 93, 101, 27, 22, '+', clRed},
    {"Ok", 122, 101, 56, 22, '=', clRed},
};
// Both sizes follow from the table: the rightmost buttons end at 151 + 27 = 178, leaving a margin
// of 6, and the bottom row ends at 101 + 22 = 123, leaving 4.
constexpr int32_t kClientWidth = 184;
constexpr int32_t kClientHeight = 127;

// The product is formed in double, so it can't overflow an int32_t, and halves round away from
// zero: a font height of -11 going from 96 to 120 gives -13.75, hence -14. The divisor must not be
// zero; the callers check that first.
int32_t Scale(int32_t v, int32_t num, int32_t den) {
  return static_cast<int32_t>(std::lround(static_cast<double>(v) * num / den));
}

}  // namespace

TCalculatorEx::TCalculatorEx(TComponent* owner) : TCustomControl(owner) {
  SetColor(clBtnFace);
  Font().SetName("MS Sans Serif");
  Font().SetHeight(-11);
  SetTabStop(true);
  SetBounds(0, 0, kClientWidth, kClientHeight);
  panel_ = new TPanel(this);
  panel_->SetBevelOuter(bvNone);
  panel_->SetBorderWidth(2);
  panel_->SetColor(clHighlightText);
  panel_->SetCaption("");
  panel_->SetBounds(6, 4, 171, 19);
  panel_->SetParent(this);
  textBox_ = new TLabel(this);
  textBox_->SetAutoSize(false);
  textBox_->SetAlignment(taRightJustify);
  textBox_->SetLayout(tlCenter);
  textBox_->SetBounds(2, 1, 166, 17);
  textBox_->SetCaption("0");
  textBox_->SetParent(panel_);
  for (const TCalcButtonLayout& b : kButtons) {
    auto* button = new TSpeedButtonEx(this);
    button->SetBounds(b.Left, b.Top, b.Width, b.Height);
    button->SetCaption(b.Caption);
    button->SetFlat(true);
    button->SetParentFont(true);
    button->Font().SetColor(b.FontColor);
    button->SetParentFont(false);
    // Plain speed-button painting with the caption, edge shown.
    button->SetStyle(ebsGlyphEx);
    button->SetActive(true);
    button->OnClick = [this](TObject* sender) { SpeedButtonClick(sender); };
    button->SetParent(this);
    // buttons_ and keys_ run in parallel: SpeedButtonClick uses the index of the one in the other,
    // so both must grow together.
    buttons_.push_back(button);
    keys_.push_back(b.Key);
    // The table must keep an entry with '=', since UpdateEqualCaption uses equal_ without a check.
    if (b.Key == '=') equal_ = button;
  }
}

TCalculatorEx::~TCalculatorEx() = default;

void TCalculatorEx::SetBorderStyle(TBorderStyle value) {
  if (borderStyle_ == value) return;
  borderStyle_ = value;
  // The border is a window style that CreateParams sets at creation, so an existing window has to
  // be made anew; without one, the value simply waits for the creation.
  if (HandleAllocated()) RecreateWnd();
}

void TCalculatorEx::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  if (borderStyle_ == bsSingle) {
    if (Ctl3D()) {
      params.ExStyle |= WS_EX_CLIENTEDGE;
    } else {
      params.Style |= WS_BORDER;
    }
  }
}

void TCalculatorEx::Paint() {
  Canvas().Brush().SetColor(Color());
  Canvas().FillRect(ClientRect());
}

void TCalculatorEx::Loaded() {
  TCustomControl::Loaded();
  ScaleForScreen();
}

// The font follows the ratio of the resolutions, while the bounds follow the ratio of the measured
// text heights, so the font must be changed before the measuring. pixelsPerInch_ and textHeight_
// record what the layout now fits, which makes a repeated call at the same resolution do nothing.
// Without a screen device 96 is assumed and the bounds stay.
void TCalculatorEx::ScaleForScreen() {
  const int32_t screenPpi = ScreenDeviceInstalled() ? ScreenDevice().PixelsPerInch() : 96;
  if (pixelsPerInch_ == screenPpi || pixelsPerInch_ <= 0) return;
  Font().SetHeight(Scale(Font().Height(), screenPpi, pixelsPerInch_));
  const int32_t newHeight = ScreenDeviceInstalled() ? ScreenDevice().TextExtent(Font().Desc(), "0").cy : textHeight_;
  if (newHeight != textHeight_ && textHeight_ > 0) {
    auto scaleBounds = [&](TControl* c) {
      c->SetBounds(Scale(c->Left(), newHeight, textHeight_), Scale(c->Top(), newHeight, textHeight_),
                   Scale(c->Width(), newHeight, textHeight_), Scale(c->Height(), newHeight, textHeight_));
    };
    scaleBounds(panel_);
    scaleBounds(textBox_);
    for (TSpeedButtonEx* b : buttons_) scaleBounds(b);
    SetClientSize(Scale(kClientWidth, newHeight, textHeight_), Scale(kClientHeight, newHeight, textHeight_));
    textHeight_ = newHeight;
  }
  pixelsPerInch_ = screenPpi;
  SetText(text_);
}

void TCalculatorEx::SpeedButtonClick(TObject* sender) {
  for (size_t i = 0; i < buttons_.size(); ++i) {
    if (buttons_[i] == sender) CalcKey(keys_[i]);
  }
}

void TCalculatorEx::SetText(const std::string& text) {
  text_ = text;
  textBox_->SetCaption(text);
}

double TCalculatorEx::DisplayValue() const {
  // In the error state the text is a message, not a number. Any other text that doesn't parse also
  // counts as 0.
  if (status_ == 2) return 0;
  double v = 0;
  return TryStrToFloat(Trim(text_), v) ? v : 0;
}

void TCalculatorEx::SetDisplayValue(double value) {
  // Catches overflow and NaN from any calculation, so only finite numbers reach the text.
  if (!std::isfinite(value)) {
    Error();
    return;
  }
  // Rounding to 15 significant digits affects later steps, which parse this text: 1 / 3 = shows
  // 0.333333333333333, and * 3 = then gives 0.999999999999999.
  SetText(FloatToStrF(value, ffGeneral, 15, 0));
}

Variant TCalculatorEx::Value() const {
  if (status_ == 2) return Variant::FromError(0);
  return Variant(DisplayValue());
}

void TCalculatorEx::Clear() {
  status_ = 0;
  SetText("0");
  // '=' stands for no pending operation: CalcKey's switch then takes the default branch and leaves
  // the first number as typed.
  operator_ = '=';
  operand_ = 0;
  UpdateEqualCaption();
}

void TCalculatorEx::Error() {
  status_ = 2;
  SetText(SCalculatorError);
}

// The caption is more than decoration: TPopupCalculatorEx::CalcKey compares it with SCalculatorOk
// to decide between calculating and closing, so changing this condition changes what the key does
// there.
void TCalculatorEx::UpdateEqualCaption() {
  const bool pending = operator_ == '*' || operator_ == '+' || operator_ == '-' || operator_ == '/';
  equal_->SetCaption(status_ == 1 && pending && operand_ != 0 ? SCalculatorEqual : SCalculatorOk);
}

void TCalculatorEx::CalcKey(char key) {
  key = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
  // After an error only C and Escape (27) get through; both lead to Clear.
  if (status_ == 2 && key != 'C' && key != 27) return;
  const char decimal = FormatSettings().DecimalSeparator;
  auto startNumber = [&] {
    if (status_ == 0) {
      SetText("0");
      status_ = 1;
    }
  };
  // The separator is tested first and comes from the format settings. On a fresh number
  // startNumber supplies the zero, so the text becomes "0" plus the separator; a second separator
  // is ignored.
  if (key == decimal) {
    startNumber();
    if (text_.find(decimal) == std::string::npos) SetText(text_ + decimal);
  } else if (key >= '0' && key <= '9') {
    if (status_ == 0) {
      SetText("");
      status_ = 1;
    }
    // Replaces a lone zero, so 0, 0, 7 reads "7".
    if (text_ == "0") SetText("");
    // The limit counts characters, the decimal separator included; a minus sign gets one extra
    // place so that it costs no digit. Text with an exponent takes no more digits.
    const size_t limit = text_.find('-') != std::string::npos ? 16 : 15;
    if (text_.find('E') == std::string::npos && text_.size() < limit) SetText(text_ + key);
  } else if (key == 8) {
    startNumber();
    // Removing the last digit must not leave an empty text or a bare minus sign, so "7" and "-7"
    // both become "0".
    if (text_.size() == 1 || (text_.size() == 2 && text_[0] == '-')) {
      SetText("0");
    } else {
      SetText(text_.substr(0, text_.size() - 1));
    }
  } else if (key == 'C' || key == 27) {
    Clear();
  } else if (key == 'I') {
    SetDisplayValue(-DisplayValue());
  } else if (key == 'S' || key == 'R') {
    status_ = 0;
    const double x = DisplayValue();
    if ((key == 'S' && x < 0) || (key == 'R' && x == 0)) {
      Error();
    } else {
      SetDisplayValue(key == 'S' ? std::sqrt(x) : 1 / x);
    }
  } else if (key == 3) {
    // 3 and 22 are the characters that Ctrl+C and Ctrl+V produce.
    Clipboard().SetAsText(text_);
  } else if (key == 22) {
    if (Clipboard().HasFormat(CF_TEXT)) SetDisplayValue(StrToFloat(Trim(Clipboard().AsText())));
  } else if (key == '+' || key == '-' || key == '*' || key == '/' || key == '%' || key == '=' || key == 13) {
    // Calculates only if a number was typed since the last operator; otherwise the new operator
    // just replaces the old one, so 5 + * 3 = gives 15. Operations run strictly from left to
    // right: 2 + 3 * 4 = gives 20.
    if (status_ == 1) {
      // Reset before the calculation, because Error() may set the status to 2 below and that must
      // last.
      status_ = 0;
      double x = DisplayValue();
      if (key == '%') {
        // After + or - the percentage is taken of the left operand: 200 + 10 % makes x = 20 and
        // shows 220. After * or / it is a plain fraction: 200 * 10 % makes x = 0.1 and shows 20.
        if (operator_ == '+' || operator_ == '-') x = operand_ * x / 100;
        if (operator_ == '*' || operator_ == '/') x = x / 100;
      }
      switch (operator_) {
        case '+': SetDisplayValue(operand_ + x); break;
        case '-': SetDisplayValue(operand_ - x); break;
        case '*': SetDisplayValue(operand_ * x); break;
        case '/':
          if (x == 0) {
            Error();
          } else {
            SetDisplayValue(operand_ / x);
          }
          break;
        default: SetDisplayValue(x); break;
      }
    }
    operator_ = key;
    // Read back from the display, so the next step starts from the rounded value shown, or from 0
    // after an error.
    operand_ = DisplayValue();
  }
  UpdateEqualCaption();
}

void TCalculatorEx::KeyPress(char& key) {
  TCustomControl::KeyPress(key);
  // The inherited handler may have consumed the character by setting it to 0.
  if (key == 0) return;
  if (mbcs::IsLeadByte(static_cast<uint8_t>(key))) {
    // A double-byte character is no key: its second byte ('R' of ３, 82 52) goes with it.
    TMsg trail;
    // The filter limits the removal to one WM_CHAR of this window; other queued messages stay.
    if (HandleAllocated()) PeekMessage(trail, Handle(), WM_CHAR, WM_CHAR, PM_REMOVE);
    key = 0;
    return;
  }
  CalcKey(key);
  key = 0;
}

bool TCalculatorEx::DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) {
  if (TCustomControl::DoMouseWheel(shift, wheelDelta, mousePos)) return true;
  // An error stays on display, yet the wheel event is still reported as handled.
  if (status_ == 2 || wheelDelta == 0) return true;
  SetDisplayValue(DisplayValue() + (wheelDelta > 0 ? 1 : -1));
  return true;
}

void TCalculatorEx::WMGetDlgCode(TWMGetDlgCode& message) { message.Result() = DLGC_WANTCHARS; }

// --- TPopupCalculatorEx ---

TPopupCalculatorEx::TPopupCalculatorEx(TComponent* owner) : TCalculatorEx(owner) {
  SetVisible(false);
  SetTabStop(false);
  // The layout is the client area; the 3-D frame lies round it.
  SetBounds(0, 0, Width() + 2 * borderWidth_, Height() + 2 * borderWidth_);
}

void TPopupCalculatorEx::CreateParams(TCreateParams& params) {
  TCalculatorEx::CreateParams(params);
  // Set while the window is being created, before WMNCCalcSize and WMNCPaint need it for the inset
  // and the frame.
  borderWidth_ = Ctl3D() ? 2 : 0;
  DropDownWindowParamsEx(params, Ctl3D());
  // The mouse never activates it.
  params.ExStyle |= WS_EX_NOACTIVATE;
}

void TPopupCalculatorEx::SetFlat(bool value) {
  flat_ = value;
  // Any change makes the buttons non-flat (whatever the new value).
  for (TSpeedButtonEx* b : Buttons()) b->SetFlat(false);
}

void TPopupCalculatorEx::OpenWithValue(double value) {
  // Must come first: SetDisplayValue leaves the status and the pending operator alone, so an
  // earlier error or half-finished sum would survive. Afterwards the first digit typed replaces
  // the value, while an operator takes it as its left operand.
  Clear();
  SetDisplayValue(value);
}

void TPopupCalculatorEx::CalcKey(char key) {
  // With 2 + 3 typed, the first = calculates and shows 5, which turns the caption back to
  // SCalculatorOk; the second = closes. Without an owner the key is swallowed.
  if ((key == 13 || key == '=') && EqualButton()->Caption() == SCalculatorOk) {
    if (owner_) owner_->CloseUp(true);
    return;
  }
  TCalculatorEx::CalcKey(key);
}

void TPopupCalculatorEx::KeyDown(uint16_t& key, TShiftState shift) {
  if (key == VK_ESCAPE) {
    key = 0;
    if (owner_) owner_->CloseUp(false);
    return;
  }
  TCalculatorEx::KeyDown(key, shift);
}

void TPopupCalculatorEx::CMWantSpecialKey(TWMKey& message) {
  const uint16_t key = message.CharCode();
  if (key == VK_RETURN || key == VK_ESCAPE) {
    if (owner_) owner_->CloseUp(key == VK_RETURN);
    // Reports the key as handled, even when there is no owner to close.
    message.Result() = 1;
    return;
  }
  TCalculatorEx::CMWantSpecialKey(message);
}

void TPopupCalculatorEx::WMGetDlgCode(TWMGetDlgCode& message) {
  // Claims Tab, the arrows and all other keys, so that dialog navigation doesn't take them from
  // the open drop-down; the base control asks for characters only.
  message.Result() = DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTALLKEYS | DLGC_WANTCHARS;
}

void TPopupCalculatorEx::WMNCCalcSize(TMessage& message) {
  TCalculatorEx::WMNCCalcSize(message);
  InsetDropDownClientEx(message, borderWidth_);
}

void TPopupCalculatorEx::WMNCPaint(TMessage& message) {
  TCalculatorEx::WMNCPaint(message);
  // Painted after the inherited handler, so that the frame ends up on top.
  if (borderWidth_ > 0) PaintDropDownFrameEx(*this, true);
}

void TPopupCalculatorEx::Dispatch(TMessage& message) {
  if (message.Msg == WM_IMAGE_OR_CLOSEUP) {
    if (owner_) owner_->CloseUp(false);
    return;
  }
  TCalculatorEx::Dispatch(message);
}
