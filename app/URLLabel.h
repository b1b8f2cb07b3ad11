// TURLLabel: a label showing a link that it opens with the desktop's handler when clicked.
//
// Mouse handling (MouseDown, MouseUp, CMMouseEnter, CMMouseLeave):
//   down           pressed; colour ColorClick
//   up inside      (borders included) open URL (the caption when URL is empty) if pressed;
//                  colour ColorMoveOver
//   up outside     colour ColorNormal
//   enter          ColorMoveOver, or ColorClick while pressed
//   leave          ColorNormal
// The outcome of the open request is not examined.
#pragma once

#include <string>

#include "platform/gui/Colors.h"
#include "platform/gui/StdLabels.h"

inline constexpr char kDefaultLinkAddress[] = "https://example.org/";

class TURLLabel : public TLabel {
 public:
  explicit TURLLabel(TComponent* owner);

  TColor ColorNormal = clBlue;
  TColor ColorMoveOver = clBlue;
  TColor ColorClick = clRed;
  std::string URL = kDefaultLinkAddress;

 protected:
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void CMMouseEnter(TMessage& message) override;
  void CMMouseLeave(TMessage& message) override;
  // Hands the address to the desktop (ShellOpen); tests watch it here.
  virtual void OpenLink(const std::string& target);

 private:
  bool pressed_ = false;  // the button went down on the label
};
