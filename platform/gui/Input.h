// Input from the screen into the window core: the screen calls these with what the user did,
// and the core turns it into messages the way the system does. The mouse goes to the window
// that captured it, else to the window under it (asking it WM_NCHITTEST, passing transparent
// parts to the parent); it sets the cursor (WM_SETCURSOR), activates a top-level window that
// is pressed (unless WM_MOUSEACTIVATE declines), and turns a second press of the same button
// on the same window, soon enough and near enough, into a double click for windows with
// CS_DBLCLKS. Keys and characters go to the focus window (the active window when nothing has
// the focus); a character of code page 932 arrives as its bytes, one WM_CHAR each. Everything
// is queued, as real input is, and handled when the message loop runs.
//
// Also the native windows' own events: exposed, moved, activated, asked to close.
//
// Belongs to the screen thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/gui/Messages.h"
#include "platform/gui/Types.h"

void InputMouseMove(TPoint screen);
void InputMouseButton(TPoint screen, TMouseButton button, bool down);
// delta: multiples of WHEEL_DELTA, positive away from the user.
void InputMouseWheel(TPoint screen, int32_t delta);
// The mouse left every window of ours.
void InputMouseLeft();

void InputKey(uint16_t vk, bool down);
void InputChar(uint8_t byte);
// Every byte of the text as a character message (double-byte characters as lead and trail).
void InputText(std::string_view cp932);

// Part of a native window (window coordinates) must be painted again.
void NativeWindowExposed(HWND window, const TRect& area);
// The user moved or resized a native window (screen coordinates of its whole area).
void NativeWindowMoved(HWND window, const TRect& screenBounds);
// The screen activated or deactivated a native window.
void NativeWindowActivated(HWND window, bool active);
// The user asked to close a native window (WM_SYSCOMMAND SC_CLOSE is queued).
void NativeWindowCloseRequested(HWND window);

// The window the mouse was last over (0 when none).
HWND MouseHoverWindow();
// Forgets the double-click and hover memory (tests).
void ResetInputState();
