/*
 * Turns WM_TIMER messages sent to a hidden window into calls of the OnTimer handler. The setters
 * funnel into UpdateTimer, which kills the running timer and starts a fresh one if the interval,
 * the enabled flag and the handler permit.
 */
#include "platform/gui/Timer.h"

#include "platform/classlib/AppHooks.h"
#include "platform/gui/GuiErrors.h"
#include "platform/gui/GuiMessages.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/WindowCore.h"

namespace {
constexpr uintptr_t kTimerId = 1;
}

TTimer::TTimer(TComponent* owner) : TComponent(owner) {}

TTimer::~TTimer() {
  enabled_ = false;
  if (window_) DeallocateHWnd(window_);
}

void TTimer::UpdateTimer() {
  if (window_ && IsWindow(window_)) KillTimer(window_, kTimerId);
  if (interval_ == 0 || !enabled_ || !onTimer_) return;
  if (!window_ || !IsWindow(window_)) {
    // The handle is stale here, so it is given back before a new window replaces it.
    if (window_) DeallocateHWnd(window_);
    window_ = AllocateHWnd([this](TMessage& m) { WndProc(m); });
  }
  if (SetTimer(window_, kTimerId, interval_) == 0) throw EOutOfResources(STimerSetFailed);
}

void TTimer::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  UpdateTimer();
}

void TTimer::SetInterval(uint32_t value) {
  if (value == interval_) return;
  interval_ = value;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent event) {
  onTimer_ = std::move(event);
  UpdateTimer();
}

void TTimer::Timer() {
  if (onTimer_) onTimer_(this);
}

void TTimer::WndProc(TMessage& m) {
  if (m.Msg != WM_TIMER || m.WParam != kTimerId) return;
  try {
    Timer();
  } catch (...) {
    // A handler's exception is reported here instead of unwinding through the message dispatch.
    ApplicationHandleException(this);
  }
}
