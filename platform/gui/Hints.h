// Hints: the small window of text that appears when the mouse rests over a control whose
// ShowHint is on. The hint machinery follows the mouse over the controls (every mouse message a
// control handles passes through HintMouseMessage): when the mouse comes to a control (or leaves
// the hint area the control gave for the last hint), it asks the control for the pause
// (CM_HINTSHOWPAUSE, which may change it), waits, then asks it for the hint (CM_HINTSHOW with a
// THintInfo the control may change: text, area, position, width, window class, data; a non-zero
// answer refuses) and shows the hint window without activating it, hiding it after HintHidePause
// or when the mouse leaves the area, a key is pressed or a button goes down.
//
// Belongs to the screen thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/gui/Controls.h"

class THintWindow;
using THintWindowClass = THintWindow* (*)(TComponent* owner);

template <typename T>
THintWindow* HintWindowClassOf(TComponent* owner) {
  return new T(owner);
}

struct THintInfo {
  TControl* HintControl = nullptr;
  THintWindowClass HintWindowClass = nullptr;  // nullptr: THintWindow
  TPoint HintPos;        // screen point of the hint window's top-left corner
  int32_t HintMaxWidth = 0;
  TColor HintColor = clInfoBk;
  TRect CursorRect;      // the control's client coordinates; the hint lasts while the mouse is inside
  TPoint CursorPos;      // the mouse in the control's client coordinates
  int32_t ReshowTimeout = 0;
  int32_t HideTimeout = 0;
  std::string HintStr;
  void* HintData = nullptr;
};

// The text before the first '|' of a hint (all of it when there is none), and the text after.
std::string GetShortHint(const std::string& hint);
std::string GetLongHint(const std::string& hint);

// The window a hint shows in: a top-level popup that never takes activation, in the hint
// colour, with a thin border.
class THintWindow : public TCustomControl {
 public:
  explicit THintWindow(TComponent* owner);

  // Shows the window at r (screen coordinates) with the text.
  virtual void ActivateHint(const TRect& r, const std::string& hint);
  virtual void ActivateHintData(const TRect& r, const std::string& hint, void* data);
  // The size the text needs (0, 0, width, height), at most maxWidth wide with word breaks.
  virtual TRect CalcHintRect(int32_t maxWidth, const std::string& hint, void* data);
  // Hides the window and gives up its window.
  void ReleaseHandle();
  // Visible on the screen.
  bool IsShowing();

 protected:
  void CreateParams(TCreateParams& params) override;
  void Paint() override;
  void WMNCHitTest(TWMNCHitTest& message) override;
};

using TShowHintEvent = std::function<void(std::string& HintStr, bool& CanShow, THintInfo& HintInfo)>;

// The application's hint settings and state.
class THintManager {
 public:
  bool ShowHint = true;
  uint32_t HintPause = 500;       // before a hint appears
  uint32_t HintShortPause = 50;   // before the next one while one is showing
  uint32_t HintHidePause = 2500;  // how long a hint stays
  TColor HintColor = clInfoBk;
  TShowHintEvent OnShowHint;

  // A mouse message that a control is handling.
  void HintMouseMessage(TControl* control, const TMessage& message);
  // Hides the hint and forgets the control it was for.
  void CancelHint();
  // Hides the hint but keeps the control (it reappears only when the mouse moves on).
  void HideHint();
  // Shows the hint for the control under the mouse at once (normally the pause does it).
  void ActivateHint(TPoint screen);

  bool HintActive() const { return active_; }
  TControl* HintControl() const { return control_; }
  THintWindow* HintWindow() const { return window_; }
  // The text of the hint shown now ("" when none).
  const std::string& HintText() const { return text_; }
  // The control went away.
  void ControlDestroyed(TControl* control);

 private:
  void StartTimer(uint32_t ms, bool show);
  void StopTimer();
  void TimerFired();
  HWND TimerWindow();

  TControl* control_ = nullptr;  // not owned; cleared when it goes away
  bool active_ = false;
  bool timerShows_ = true;       // the running timer shows (else hides) the hint
  bool timerRunning_ = false;
  TRect cursorRect_;             // screen coordinates
  std::string text_;
  THintWindow* window_ = nullptr;  // owned
  THintWindowClass windowClass_ = nullptr;
  HWND timer_ = 0;
};

THintManager& HintManager();
// The hook controls call for their mouse messages.
void HintMouseMessage(TControl* control, const TMessage& message);
