/*
 * Answers questions about the screen by passing them to the window functions and the installed
 * screen device, and holds the one cursor that can override those of the windows. Changes go
 * outwards as messages: a return to the default cursor asks the window under the mouse, and new
 * system colours are announced to the top-level windows.
 */
#include "platform/gui/Screen.h"

#include "platform/gui/Controls.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/WindowCore.h"
#include "platform/gui/WindowPaint.h"

TScreen& Screen() {
  static TScreen* screen = new TScreen;  // lives as long as the process; never torn down
  return *screen;
}

void TScreen::SetCursor(TCursor value) {
  if (value == cursor_) return;
  // Stored before any message goes out, so a handler that reads Cursor() already sees the new
  // value.
  cursor_ = value;
  if (value == crDefault) {
    // Each window shows its own cursor again: the one under the mouse is asked.
    const TPoint p = GetCursorPos();
    const HWND window = WindowFromPoint(p);
    if (window) {
      // Repeats what a mouse move would do: the hit-test code goes into the low word of
      // WM_SETCURSOR and the mouse message into the high word.
      const intptr_t code = SendMessage(window, WM_NCHITTEST, 0, PointToLParam(p));
      SendMessage(window, WM_SETCURSOR, window, MakeLParam(static_cast<int32_t>(code), WM_MOUSEMOVE));
      return;
    }
  }
  ::SetCursor(CursorHandleOf(value));
}

TWinControl* TScreen::ActiveControl() const {
  // The focus may be in a window that has no control of its own; the nearest ancestor with one is
  // then the answer.
  for (HWND h = GetFocus(); h; h = GetParent(h)) {
    if (TWinControl* c = FindControl(h)) return c;
  }
  return nullptr;
}

TWinControl* TScreen::ActiveTopLevel() const { return FindControl(GetActiveWindow()); }

int32_t TScreen::Width() const { return GetSystemMetrics(SM_CXSCREEN); }
int32_t TScreen::Height() const { return GetSystemMetrics(SM_CYSCREEN); }
int32_t TScreen::PixelsPerInch() const { return ScreenDevice().PixelsPerInch(); }

TRect TScreen::DesktopRect() const {
  TRect r;
  for (const TMonitorInfo& m : GetMonitors()) UnionRect(r, r, m.Bounds);
  return r;
}

TRect TScreen::WorkAreaRect() const { return GetDesktopWorkArea(); }
int TScreen::MonitorCount() const { return static_cast<int>(GetMonitors().size()); }

TMonitorInfo TScreen::Monitors(int index) const {
  // One copy serves both the range check and the access, so the two cannot disagree. An index out
  // of range gives the primary monitor.
  const std::vector<TMonitorInfo> all = GetMonitors();
  if (index < 0 || index >= static_cast<int>(all.size())) return PrimaryMonitor();
  return all[static_cast<size_t>(index)];
}

// Without the leading colons this would call itself without end; the same holds for the next
// function.
TMonitorInfo TScreen::MonitorFromRect(const TRect& r) const { return ::MonitorFromRect(r); }
TMonitorInfo TScreen::MonitorFromPoint(TPoint p) const { return ::MonitorFromPoint(p); }
std::vector<std::string> TScreen::Fonts() const { return ScreenDevice().FontNames(); }

void SetSysColors(std::initializer_list<std::pair<int, TColorRef>> entries) {
  // The colours change first, so that handlers of the message below read the new values.
  SetSysColorEntries(entries);
  for (HWND top : GetTopLevelWindows()) {
    SendMessage(top, WM_SYSCOLORCHANGE, 0, 0);
    RedrawWindow(top, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  }
}
