/*
 * Shows a hint window after the mouse has rested on a control and hides it after a timeout or on
 * input. Mouse moves reach the manager, which picks the target control and starts a timer; when
 * that fires, the control and OnShowHint may alter or refuse the hint before the window is sized
 * and placed. One timer serves both showing and hiding, with a flag for which is pending. The
 * manager's control and cursor rectangle decide whether a further move restarts the process, and
 * ControlDestroyed must be told of dying controls because the manager holds plain pointers.
 */
#include "platform/gui/Hints.h"

#include <algorithm>

#include "platform/gui/Cursors.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/Screen.h"
#include "platform/gui/WindowPaint.h"
#include "platform/text/Cp932.h"

namespace {

constexpr uintptr_t kHintTimer = 1;
// How far below the mouse a hint appears (clear of the arrow cursor).
constexpr int32_t kCursorMargin = 20;

// Key presses, button presses and the wheel put a hint away.
bool HintFilter(TMsg& msg) {
  THintManager& m = HintManager();
  // With no control being tracked and no hint showing there is nothing to cancel. The filter
  // returns false in every case, so the message still goes on to its receiver.
  if (!m.HintControl() && !m.HintActive()) return false;
  switch (msg.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN:
    case WM_MOUSEWHEEL:
      m.CancelHint();
      break;
    default: break;
  }
  return false;
}

// The control (the given one or a parent) whose hint is to be shown there.
TControl* HintControlOf(TControl* control) {
  // The first control up the chain that shows hints (its text may come from CM_HINTSHOW).
  for (TControl* c = control; c; c = c->Parent()) {
    // An empty text does not end the search; ActivateHint decides about that after the control has
    // been asked.
    if (c->ShowHint()) return c;
  }
  return nullptr;
}

// The first '|' that is a character of its own: the trail byte of ポ (83 7C) is none.
size_t HintBar(const std::string& hint) {
  for (size_t i = 0; i < hint.size(); i = mbcs::NextCharPos(hint, i))
    if (hint[i] == '|') return i;
  return std::string::npos;
}

}  // namespace

std::string GetShortHint(const std::string& hint) {
  // "Save|Saves the file" gives "Save" here and "Saves the file" in GetLongHint. Without a bar
  // both return the whole text.
  const size_t bar = HintBar(hint);
  return bar == std::string::npos ? hint : hint.substr(0, bar);
}

std::string GetLongHint(const std::string& hint) {
  const size_t bar = HintBar(hint);
  return bar == std::string::npos ? hint : hint.substr(bar + 1);
}

// --- THintWindow ---

THintWindow::THintWindow(TComponent* owner) : TCustomControl(owner) {
  SetColor(clInfoBk);
  Canvas().Font().Assign(&Screen().HintFont());
  // The window is shown by ActivateHint through SetWindowPos, not through the Visible property.
  SetVisible(false);
}

void THintWindow::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  // Replaces the inherited style outright: a popup without a parent that takes no activation, so
  // the focus stays where the user is working.
  params.Style = WS_POPUP | WS_BORDER;
  params.ExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE;
  params.WndParent = 0;
  params.ClassStyle |= CS_SAVEBITS;
}

void THintWindow::Paint() {
  TRect r = GetClientRect();
  InflateRect(r, -2, -2);
  Canvas().Brush().SetColor(Color());
  Canvas().FillRect(GetClientRect());
  // The background is filled by now; the clear brush keeps the text from painting its own over it.
  Canvas().Brush().SetStyle(bsClear);
  Canvas().Font().SetColor(clInfoText);
  Canvas().DrawText(Caption(), r, DT_LEFT | DT_NOPREFIX | DT_WORDBREAK);
}

// The mouse passes through to the window below, so a hint under the cursor does not become the
// mouse's target itself.
void THintWindow::WMNCHitTest(TWMNCHitTest& message) { message.Result() = HTTRANSPARENT; }

TRect THintWindow::CalcHintRect(int32_t maxWidth, const std::string& hint, void*) {
  TRect r = Rect(0, 0, std::max(1, maxWidth), 0);
  Canvas().Font().Assign(&Screen().HintFont());
  // DT_CALCRECT draws nothing and only fits r to the wrapped text. The font is assigned anew
  // first, so a changed hint font is measured correctly.
  Canvas().DrawText(hint, r, DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
  // Leaves room for the 2-pixel inset that Paint applies on each side: text of 100 by 12 gives 106
  // by 16.
  r.Right += 6;
  r.Bottom += 4;
  return r;
}

void THintWindow::ActivateHint(const TRect& r, const std::string& hint) {
  SetCaption(hint);
  // Kept on the monitor the hint belongs to.
  const TRect work = Screen().MonitorFromRect(r).Bounds;
  TRect place = r;
  // Right and bottom are corrected before left and top, so a hint larger than the monitor keeps
  // its top left corner, where the text starts, in view.
  if (place.Right > work.Right) OffsetRect(place, work.Right - place.Right, 0);
  if (place.Left < work.Left) OffsetRect(place, work.Left - place.Left, 0);
  if (place.Bottom > work.Bottom) OffsetRect(place, 0, work.Bottom - place.Bottom);
  if (place.Top < work.Top) OffsetRect(place, 0, work.Top - place.Top);
  SetBounds(place.Left, place.Top, place.Width(), place.Height());
  SetWindowPos(Handle(), HWND_TOPMOST, place.Left, place.Top, place.Width(), place.Height(), SWP_SHOWWINDOW | SWP_NOACTIVATE);
  Invalidate();
}

void THintWindow::ActivateHintData(const TRect& r, const std::string& hint, void*) { ActivateHint(r, hint); }

void THintWindow::ReleaseHandle() {
  // Asking for Handle() is avoided when there is none to destroy; IsShowing makes the same check
  // first.
  if (HandleAllocated()) DestroyHandle();
}

bool THintWindow::IsShowing() { return HandleAllocated() && IsWindowVisible(Handle()); }

// --- THintManager ---

THintManager& HintManager() {
  static THintManager* manager = [] {
    auto* m = new THintManager;  // lives as long as the process; never torn down
    // Registered once, on the first call to HintManager.
    AddMessageFilter(HintFilter);
    return m;
  }();
  return *manager;
}

void HintMouseMessage(TControl* control, const TMessage& message) { HintManager().HintMouseMessage(control, message); }

HWND THintManager::TimerWindow() {
  // The window is made on first use, and again if it has since been destroyed along with other
  // windows.
  if (!IsWindow(timer_)) {
    timer_ = AllocateHWnd([this](TMessage& m) {
      if (m.Msg == WM_TIMER && m.WParam == kHintTimer) TimerFired();
    });
  }
  return timer_;
}

void THintManager::StartTimer(uint32_t ms, bool show) {
  // Show and hide share one timer id, so starting one replaces the other and the two are never
  // pending together. A delay of 0 is raised to 1 ms.
  timerShows_ = show;
  timerRunning_ = true;
  SetTimer(TimerWindow(), kHintTimer, std::max<uint32_t>(ms, 1));
}

void THintManager::StopTimer() {
  if (timerRunning_ && IsWindow(timer_)) KillTimer(timer_, kHintTimer);
  timerRunning_ = false;
}

void THintManager::TimerFired() {
  // Window timers repeat, so this one is stopped to fire once. It must happen before ActivateHint,
  // which may start the timer again for hiding.
  StopTimer();
  if (timerShows_) {
    ActivateHint(GetCursorPos());
  } else {
    HideHint();
  }
}

void THintManager::HintMouseMessage(TControl* control, const TMessage& message) {
  if (message.Msg != WM_MOUSEMOVE) {
    // The range covers presses, releases and double clicks of the left, right and middle buttons.
    if (message.Msg >= WM_LBUTTONDOWN && message.Msg <= WM_MBUTTONDBLCLK) CancelHint();
    return;
  }
  // Where the mouse is, from the message itself (client coordinates of the control).
  const TPoint screen = control ? control->ClientToScreen(LParamToPoint(message.LParam)) : GetCursorPos();
  TControl* target = ShowHint ? HintControlOf(FindDragTarget(screen, true)) : nullptr;
  // While a window holds the mouse capture, for instance during a drag, no hint is shown.
  if (!target || GetCapture() != 0) {
    CancelHint();
    return;
  }
  // Within the rectangle a running timer or a visible hint is left alone. Leaving it starts over
  // even on the same control, which lets one control give different hints for its parts.
  if (target == control_ && cursorRect_.Contains(screen)) return;
  // Read before HideHint clears it: moving on from a visible hint uses the short pause.
  const bool wasActive = active_;
  HideHint();
  control_ = target;
  cursorRect_ = Rect(0, 0, 0, 0);
  int pause = static_cast<int>(wasActive ? HintShortPause : HintPause);
  // The control can change the pause through the pointer; a result of 0 or less shows the hint at
  // once.
  target->Perform(CM_HINTSHOWPAUSE, wasActive ? 1 : 0, reinterpret_cast<intptr_t>(&pause));
  // Until the hint shows, the control's whole area counts as where the mouse rests.
  cursorRect_ = Bounds(target->ClientOrigin().X, target->ClientOrigin().Y, target->Width(), target->Height());
  if (pause <= 0) {
    ActivateHint(screen);
  } else {
    StartTimer(static_cast<uint32_t>(pause), true);
  }
}

void THintManager::ActivateHint(TPoint screen) {
  TControl* control = control_;
  if (!control || !ShowHint) return;
  THintInfo info;
  info.HintControl = control;
  info.HintPos = {screen.X, screen.Y + kCursorMargin};
  info.HintMaxWidth = Screen().Width();
  info.HintColor = HintColor;
  info.CursorRect = control->ClientRect();
  info.CursorPos = control->ScreenToClient(screen);
  info.HideTimeout = static_cast<int32_t>(HintHidePause);
  info.HintStr = GetShortHint(control->Hint());
  // The control may rewrite info, including text, position and window class; a nonzero result
  // refuses the hint. OnShowHint is asked only if the control agreed.
  bool canShow = control->Perform(CM_HINTSHOW, 0, reinterpret_cast<intptr_t>(&info)) == 0;
  if (control_ != control) return;  // the control went away meanwhile
  if (canShow && OnShowHint) OnShowHint(info.HintStr, canShow, info);
  const TPoint origin = control->ClientOrigin();
  // Converted from client to screen coordinates, in which mouse moves are compared: with the
  // origin at (100, 50), a rectangle from (0, 0) to (20, 10) becomes (100, 50) to (120, 60).
  cursorRect_ = OffsetRectBy(info.CursorRect, origin.X, origin.Y);
  active_ = canShow && !info.HintStr.empty();
  // control_ and cursorRect_ stay set after a refusal, so the control is not asked again until the
  // mouse leaves the rectangle.
  if (!active_) {
    text_.clear();
    return;
  }
  const THintWindowClass cls = info.HintWindowClass ? info.HintWindowClass : &HintWindowClassOf<THintWindow>;
  // The window is reused from hint to hint and replaced only when another class is requested.
  if (window_ && cls != windowClass_) {
    delete window_;
    window_ = nullptr;
  }
  if (!window_) {
    window_ = cls(nullptr);
    windowClass_ = cls;
  }
  window_->SetColor(info.HintColor);
  TRect r = window_->CalcHintRect(info.HintMaxWidth, info.HintStr, info.HintData);
  OffsetRect(r, info.HintPos.X, info.HintPos.Y);
  text_ = info.HintStr;
  window_->ActivateHintData(r, info.HintStr, info.HintData);
  // With a timeout of 0 or less the hint stays until something else hides it.
  if (info.HideTimeout > 0) StartTimer(static_cast<uint32_t>(info.HideTimeout), false);
}

void THintManager::HideHint() {
  StopTimer();
  // The window is only hidden, ready for reuse. control_ is kept too, so a hint that timed out
  // does not return while the mouse stays in its rectangle.
  if (window_ && window_->HandleAllocated()) ShowWindow(window_->Handle(), SW_HIDE);
  active_ = false;
  text_.clear();
}

void THintManager::CancelHint() {
  HideHint();
  // Unlike after HideHint, the next mouse move over the same control starts a new pause.
  control_ = nullptr;
  cursorRect_ = TRect{};
}

void THintManager::ControlDestroyed(TControl* control) {
  if (control == control_) CancelHint();
  if (control == window_) {
    // The window is being destroyed already, so the pointer is dropped without a delete; the next
    // hint creates a new one.
    window_ = nullptr;
    windowClass_ = nullptr;
  }
}
