// TTimer: a component that calls OnTimer every Interval milliseconds while Enabled, on the
// screen thread, through a hidden window's timer (so it runs on the screen's clock).
#pragma once

#include <cstdint>

#include "platform/classlib/Classes.h"
#include "platform/gui/Messages.h"

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t value);
  // Setting the event (re)starts the timer.
  void SetOnTimer(TNotifyEvent event);
  const TNotifyEvent& OnTimer() const { return onTimer_; }

 protected:
  virtual void Timer();

 private:
  void UpdateTimer();
  void WndProc(TMessage& message);

  bool enabled_ = true;
  uint32_t interval_ = 1000;
  TNotifyEvent onTimer_;
  HWND window_ = 0;  // hidden window that receives WM_TIMER
};
