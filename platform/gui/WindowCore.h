// The window core: our own windows. A window is a rectangle with a window procedure (the
// object that receives its messages), a parent (child windows live in their parent's client
// area) or none (top-level windows, which the screen shows as native windows; message-only
// windows, which are never shown), styles, a client area inside its frame and scroll bars,
// children in z-order, visibility and enabled state, a text, and the update region that the
// painting machinery (WindowPaint.h) keeps. The core also keeps the focus, the mouse capture
// and the active top-level window.
//
// Windows are named by HWND ids from a registry; a stale id finds nothing, and every function
// here treats it as "no window" (answers 0, false or an empty rectangle).
//
// The message loop, timers and sending are in MessageLoop.h; input from the screen in Input.h;
// painting and scrolling in WindowPaint.h; scroll bars in ScrollBars.h; the caret in Caret.h.
//
// All of it belongs to the screen thread, except PostMessage.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui/Messages.h"
#include "platform/gui/Types.h"

// --- Styles ---
inline constexpr uint32_t WS_OVERLAPPED = 0x00000000;
inline constexpr uint32_t WS_POPUP = 0x80000000u;
inline constexpr uint32_t WS_CHILD = 0x40000000;
inline constexpr uint32_t WS_MINIMIZE = 0x20000000;
inline constexpr uint32_t WS_VISIBLE = 0x10000000;
inline constexpr uint32_t WS_DISABLED = 0x08000000;
inline constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
inline constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
inline constexpr uint32_t WS_MAXIMIZE = 0x01000000;
inline constexpr uint32_t WS_CAPTION = 0x00C00000;
inline constexpr uint32_t WS_BORDER = 0x00800000;
inline constexpr uint32_t WS_DLGFRAME = 0x00400000;
inline constexpr uint32_t WS_VSCROLL = 0x00200000;
inline constexpr uint32_t WS_HSCROLL = 0x00100000;
inline constexpr uint32_t WS_SYSMENU = 0x00080000;
inline constexpr uint32_t WS_THICKFRAME = 0x00040000;
inline constexpr uint32_t WS_GROUP = 0x00020000;
inline constexpr uint32_t WS_TABSTOP = 0x00010000;
inline constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;

inline constexpr uint32_t WS_EX_DLGMODALFRAME = 0x00000001;
inline constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
inline constexpr uint32_t WS_EX_TRANSPARENT = 0x00000020;
inline constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr uint32_t WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr uint32_t WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr uint32_t WS_EX_CONTROLPARENT = 0x00010000;
inline constexpr uint32_t WS_EX_STATICEDGE = 0x00020000;
inline constexpr uint32_t WS_EX_APPWINDOW = 0x00040000;
inline constexpr uint32_t WS_EX_NOACTIVATE = 0x08000000;

// Class styles.
inline constexpr uint32_t CS_VREDRAW = 0x0001;
inline constexpr uint32_t CS_HREDRAW = 0x0002;
inline constexpr uint32_t CS_DBLCLKS = 0x0008;  // the window receives double-click messages
inline constexpr uint32_t CS_SAVEBITS = 0x0800;

// Scroll-bar control styles (window class "SCROLLBAR").
inline constexpr uint32_t SBS_HORZ = 0x0000;
inline constexpr uint32_t SBS_VERT = 0x0001;

// GetWindowLong indices.
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWL_HWNDPARENT = -8;
inline constexpr int GWL_ID = -12;

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

// SetWindowPos flags and special insert-after handles.
inline constexpr uint32_t SWP_NOSIZE = 0x0001;
inline constexpr uint32_t SWP_NOMOVE = 0x0002;
inline constexpr uint32_t SWP_NOZORDER = 0x0004;
inline constexpr uint32_t SWP_NOREDRAW = 0x0008;
inline constexpr uint32_t SWP_NOACTIVATE = 0x0010;
inline constexpr uint32_t SWP_FRAMECHANGED = 0x0020;
inline constexpr uint32_t SWP_SHOWWINDOW = 0x0040;
inline constexpr uint32_t SWP_HIDEWINDOW = 0x0080;
inline constexpr uint32_t SWP_NOCOPYBITS = 0x0100;
inline constexpr uint32_t SWP_NOOWNERZORDER = 0x0200;
inline constexpr HWND HWND_TOP = 0;
inline constexpr HWND HWND_BOTTOM = 1;
inline constexpr HWND HWND_TOPMOST = 0xFFFFFFFFu;
inline constexpr HWND HWND_NOTOPMOST = 0xFFFFFFFEu;

// GetWindow relations.
inline constexpr int GW_HWNDFIRST = 0;  // the topmost sibling
inline constexpr int GW_HWNDLAST = 1;   // the bottom sibling
inline constexpr int GW_HWNDNEXT = 2;   // the sibling below
inline constexpr int GW_HWNDPREV = 3;   // the sibling above
inline constexpr int GW_OWNER = 4;
inline constexpr int GW_CHILD = 5;      // the topmost child

// Receives the messages of a window.
class IWindowProc {
 public:
  virtual void WindowMessage(HWND window, TMessage& message) = 0;

 protected:
  ~IWindowProc() = default;
};

// What a window is created with.
struct TCreateParams {
  std::string Caption;
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  int32_t X = 0, Y = 0, Width = 0, Height = 0;  // parent client coordinates; screen for top-level
  HWND WndParent = 0;      // the parent of a WS_CHILD window, else the owner
  uint32_t ClassStyle = 0;
  // The window class: "" for plain windows, "SCROLLBAR" for a scroll-bar control (the default
  // window procedure then paints and tracks it).
  std::string WindowClass;
  bool MessageOnly = false;  // never shown; receives messages only
};

// The rectangle and the flags of a position change (LParam of WM_WINDOWPOSCHANGED).
struct TWindowPos {
  HWND Window = 0;
  TRect Rect;     // the new window rectangle, parent client coordinates
  uint32_t Flags = 0;
};

// LParam of WM_NCCALCSIZE: the window rectangle (parent coordinates) on entry, the client
// rectangle (same coordinates) on return.
struct TNCCalcSizeParams {
  TRect Rect;
};

// Creates a window and sends it WM_NCCALCSIZE, WM_CREATE, then WM_SIZE and WM_MOVE; shows it
// when WS_VISIBLE is set. Answers 0 when the parent of a child window does not exist.
HWND CreateWindowEx(const TCreateParams& params, IWindowProc* proc);
// Destroys the window and its children (WM_DESTROY to each, then WM_NCDESTROY), releasing the
// focus, capture, timers, posted messages and device contexts that belong to them.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
// The object that receives the window's messages (nullptr for none).
IWindowProc* GetWindowProc(HWND window);
// Replaces it; answers the previous one.
IWindowProc* SetWindowProc(HWND window, IWindowProc* proc);

// --- Tree ---
HWND GetParent(HWND window);
// Moves the window to another parent (0: top-level); answers the old parent.
HWND SetParent(HWND window, HWND parent);
// The top-level window that holds the window (the window itself when it is top-level).
HWND GetTopLevelWindow(HWND window);
// True when a is b or holds it.
bool IsChild(HWND parent, HWND window);
bool IsAncestorOrSelf(HWND ancestor, HWND window);
// The children, bottom of the z-order first.
std::vector<HWND> GetChildWindows(HWND parent);
HWND GetWindow(HWND window, int relation);
// The top-level windows, bottom of the z-order first (message-only windows excluded).
std::vector<HWND> GetTopLevelWindows();

// --- Styles, text ---
intptr_t GetWindowLong(HWND window, int index);
intptr_t SetWindowLong(HWND window, int index, intptr_t value);
uint32_t GetClassStyle(HWND window);
std::string GetWindowClassName(HWND window);
// The text (caption) of the window, without messages.
std::string GetWindowTextDirect(HWND window);
void SetWindowTextDirect(HWND window, const std::string& text);

// --- Geometry ---
// Window rectangle in screen coordinates.
TRect GetWindowRect(HWND window);
// Window rectangle in its parent's client coordinates (screen for top-level).
TRect GetWindowRectInParent(HWND window);
// (0, 0, client width, client height).
TRect GetClientRect(HWND window);
// The client area within the window rectangle (window coordinates).
TRect GetClientRectInWindow(HWND window);
TPoint ClientToScreen(HWND window, TPoint p);
TPoint ScreenToClient(HWND window, TPoint p);
// Client coordinates of one window to those of another (0: screen).
TPoint MapWindowPoint(HWND from, HWND to, TPoint p);
TRect MapWindowRect(HWND from, HWND to, const TRect& r);

bool SetWindowPos(HWND window, HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags);
bool MoveWindow(HWND window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);
bool BringWindowToTop(HWND window);

// --- Visibility and enabled state ---
// Answers whether it was visible before.
bool ShowWindow(HWND window, int command);
// The window and all its ancestors are visible.
bool IsWindowVisible(HWND window);
// Answers whether it was disabled before.
bool EnableWindow(HWND window, bool enable);
bool IsWindowEnabled(HWND window);

// --- Hit testing ---
// The deepest visible window under a screen point (top-level windows topmost first).
HWND WindowFromPoint(TPoint screen);
// The visible child directly under a client point of parent, or parent itself.
HWND ChildWindowFromPoint(HWND parent, TPoint client);

// --- Focus, capture, activation ---
// Gives the keyboard focus to the window (0 takes it away): WM_KILLFOCUS to the old focus,
// WM_SETFOCUS to the new; activates the window's top-level window first. A disabled or stale
// window is refused (answers 0, nothing changes). Answers the previous focus.
HWND SetFocus(HWND window);
HWND GetFocus();
HWND SetCapture(HWND window);
bool ReleaseCapture();
HWND GetCapture();
// Activates a top-level window (WM_ACTIVATE to the old and the new); answers the old one.
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow();
bool SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
bool IsIconic(HWND window);

// The default behaviour of the system for a message (what a window procedure calls for the
// messages it does not handle itself).
intptr_t DefWindowProc(HWND window, TMessage& message);

// Sounds the beep of the given kind (MB_BEEP_SIMPLE, MB_ICONSTOP, ...; 0 for the default one).
bool MessageBeep(uint32_t type);

// Every window of the process in no particular order (tests and broadcasts).
std::vector<HWND> AllWindows();
// Destroys every window (tests start from an empty screen).
void DestroyAllWindows();

// A message-only window that hands its messages to a method (timers of components, hidden
// notification windows). DeallocateHWnd destroys it.
using TWndMethod = std::function<void(TMessage&)>;
HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(HWND window);
