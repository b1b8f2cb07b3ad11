/*
 * Makes a label act as a link: pressed_ remembers a press from MouseDown until MouseUp, which
 * opens the target if the release is on the label, while the four mouse handlers recolour the text
 * and then call TLabel's own.
 */
#include "app/URLLabel.h"

#include "platform/gui/Shell.h"

TURLLabel::TURLLabel(TComponent* owner) : TLabel(owner) {
  Font().SetColor(clBlue);
  Font().SetStyle(TFontStyles{fsUnderline});
  // Capture sends the release here even when it happens off the label, so pressed_ is cleared.
  SetControlStyle(ControlStyle() + TControlStyle{csCaptureMouse});
  SetCaption("Click me!");
}

void TURLLabel::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  pressed_ = true;
  Font().SetColor(ColorClick);
  TLabel::MouseDown(button, shift, x, y);
}

void TURLLabel::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  if (x >= 0 && x <= Width() && y >= 0 && y <= Height()) {
    if (pressed_) OpenLink(URL.empty() ? Caption() : URL);
    Font().SetColor(ColorMoveOver);
  } else {
    Font().SetColor(ColorNormal);
  }
  pressed_ = false;
  TLabel::MouseUp(button, shift, x, y);
}

void TURLLabel::CMMouseEnter(TMessage& message) {
  Font().SetColor(pressed_ ? ColorClick : ColorMoveOver);
  TLabel::CMMouseEnter(message);
}

void TURLLabel::CMMouseLeave(TMessage& message) {
  Font().SetColor(ColorNormal);
  TLabel::CMMouseLeave(message);
}

void TURLLabel::OpenLink(const std::string& target) { ShellOpen(target); }  // result not examined
