// The window core's own record of a window and the registry that holds them. Private to the
// core's units (WindowCore, MessageLoop, WindowPaint, ScrollBars, Caret, Input); nothing else
// includes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gui/DeviceContext.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/gui/WindowCore.h"

// One scroll bar's state (a window's horizontal or vertical bar, or a scroll-bar control's).
struct TScrollBarState {
  int32_t Min = 0;
  int32_t Max = 100;
  int32_t Page = 0;
  int32_t Pos = 0;
  int32_t TrackPos = 0;
  uint32_t Disabled = 0;  // ESB_DISABLE_* bits
};

struct TWindowRecord {
  HWND Handle = 0;
  HWND Parent = 0;           // 0 for top-level and message-only windows
  HWND Owner = 0;            // the window a top-level window stays with
  IWindowProc* Proc = nullptr;
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  uint32_t ClassStyle = 0;
  std::string ClassName;
  bool MessageOnly = false;
  TRect Rect;                // window rectangle: parent client coordinates (screen for top-level)
  TRect Client;              // client area, window coordinates
  std::vector<HWND> Children;  // bottom of the z-order first
  std::string Text;

  TRegion Update;            // client coordinates: what needs painting
  bool UpdateErase = false;  // the update needs WM_ERASEBKGND
  bool UpdateFrame = false;  // the frame needs WM_NCPAINT
  bool RedrawOff = false;    // WM_SETREDRAW false

  TScrollBarState HScroll;
  TScrollBarState VScroll;
  TScrollBarState Control;   // of a "SCROLLBAR" window

  std::unique_ptr<TNativeWindow> Native;  // top-level windows only
  std::vector<TDeviceContext*> Contexts;  // open contexts on this window (detached at destroy)
  bool Destroying = false;
};

// The registry. Lookups of stale ids answer nullptr.
class TWindowRegistry {
 public:
  static TWindowRegistry& Instance();

  TWindowRecord* Find(HWND window);
  TWindowRecord& Add();
  void Remove(HWND window);
  std::vector<HWND> Handles() const;

  // Top-level (not message-only) windows, bottom of the z-order first.
  std::vector<HWND> TopLevels;

  HWND Focus = 0;
  HWND Capture = 0;
  HWND Active = 0;
  HWND Locked = 0;  // LockWindowUpdate

 private:
  std::unordered_map<HWND, std::unique_ptr<TWindowRecord>> windows_;
  HWND next_ = 0x100;
};

inline TWindowRecord* FindWindowRecord(HWND window) { return TWindowRegistry::Instance().Find(window); }

// Sends a message straight to the window procedure (nothing when the window is gone).
intptr_t SendToProc(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// Geometry helpers of the core.
// The window's top-left corner in the coordinates of its top-level window's surface; the
// top-level window itself is at (0, 0).
TPoint WindowOriginInTop(HWND window);
// The visible part of the window's client area (client=true) or whole window, in surface
// coordinates of its top-level window; empty when hidden or locked.
TRegion VisibleRegion(HWND window, bool client);
// The native window that shows the window (its top-level's), nullptr when none.
TNativeWindow* NativeOf(HWND window);
// Recomputes the client area (WM_NCCALCSIZE) and sends WM_SIZE when its size changed.
void RecalcClient(HWND window, bool sendSize);
// Invalidates the part of the parent (and siblings) that the window covers, in the parent's
// client coordinates (screen for top-level windows: nothing).
void InvalidateUnder(HWND window, const TRect& rectInParent);

// The next window (itself or a descendant of filter; any when filter is 0) that needs painting,
// parents before their children; 0 when none.
HWND NextWindowToPaint(HWND filter);
// Forgets what is left of the window's update after a WM_PAINT handler ran.
void ValidateAfterPaint(HWND window);

// Internal hooks of other core units, called by the window core.
void PaintWindowDestroyed(HWND window);      // WindowPaint: detach contexts
void MessageLoopWindowDestroyed(HWND window);  // MessageLoop: timers and posted messages
void CaretWindowDestroyed(HWND window);      // Caret
void InputWindowDestroyed(HWND window);      // Input: double-click and hover memory
void ScrollTrackingWindowDestroyed(HWND window);  // ScrollBars
