// Painting windows: update regions (what needs painting), device contexts on a window (for a
// paint pass, or for drawing at any time), scrolling part of a window's client area, locking a
// window against drawing while it changes, and turning redrawing off.
//
// Each top-level window's native surface is a backing store: a window paints only what is
// invalid, what it painted stays, and scrolling moves the pixels that are already there and
// invalidates only what it uncovers. A window's drawing is clipped to its visible part: its
// parents' client areas, minus the siblings above it, minus its children when it has
// WS_CLIPCHILDREN (without it, invalidating the window invalidates the children it paints over).
//
// All of it belongs to the screen thread.
#pragma once

#include <cstdint>

#include "platform/gui/DeviceContext.h"
#include "platform/gui/Messages.h"
#include "platform/gui/Types.h"

struct TPaintStruct {
  HDC DC = nullptr;
  bool Erase = false;  // the background still needs erasing (WM_ERASEBKGND answered 0)
  TRect Paint;         // bounds of what is being painted, client coordinates
};

// Starts a paint pass: sends WM_NCPAINT when the frame needs it, takes the update region
// (the window is valid afterwards), sends WM_ERASEBKGND when asked for, and answers a context
// clipped to what was invalid. EndPaint shows the result and releases the context.
HDC BeginPaint(HWND window, TPaintStruct& ps);
void EndPaint(HWND window, TPaintStruct& ps);

// A context on the client area (GetDC) or the whole window (GetWindowDC), clipped to the
// window's visible part; nullptr for a stale window. ReleaseDC shows what was drawn and frees it.
HDC GetDC(HWND window);
HDC GetWindowDC(HWND window);
bool ReleaseDC(HWND window, HDC dc);

// Adds (client coordinates; nullptr: the whole client area) to the window's update region.
bool InvalidateRect(HWND window, const TRect* rect, bool erase);
bool InvalidateRegion(HWND window, const TRegion& region, bool erase);
bool ValidateRect(HWND window, const TRect* rect);
// The bounds of the update region (false when empty).
bool GetUpdateRect(HWND window, TRect& rect);
TRegion GetUpdateRegion(HWND window);
// True when the window (frame or client) waits for painting.
bool NeedsPaint(HWND window);

// Sends WM_PAINT at once when the window needs painting.
bool UpdateWindow(HWND window);

inline constexpr uint32_t RDW_INVALIDATE = 0x0001;
inline constexpr uint32_t RDW_INTERNALPAINT = 0x0002;
inline constexpr uint32_t RDW_ERASE = 0x0004;
inline constexpr uint32_t RDW_VALIDATE = 0x0008;
inline constexpr uint32_t RDW_NOERASE = 0x0020;
inline constexpr uint32_t RDW_NOCHILDREN = 0x0040;
inline constexpr uint32_t RDW_ALLCHILDREN = 0x0080;
inline constexpr uint32_t RDW_UPDATENOW = 0x0100;
inline constexpr uint32_t RDW_ERASENOW = 0x0200;
inline constexpr uint32_t RDW_FRAME = 0x0400;
inline constexpr uint32_t RDW_NOFRAME = 0x0800;
bool RedrawWindow(HWND window, const TRect* rect, uint32_t flags);

// ScrollWindowEx flags and answers.
inline constexpr uint32_t SW_SCROLLCHILDREN = 0x0001;
inline constexpr uint32_t SW_INVALIDATE = 0x0002;
inline constexpr uint32_t SW_ERASE = 0x0004;
inline constexpr int ERROR_REGION = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;

// Moves the pixels of part of the client area (scroll, nullptr: all of it; only pixels inside
// clip are affected) by (dx, dy). What the move uncovers, and what it could not move because it
// was not visible, becomes the update region it answers (and, with SW_INVALIDATE, is
// invalidated). SW_SCROLLCHILDREN moves the child windows inside the scrolled part too. Answers
// the kind of the uncovered region.
int ScrollWindowEx(HWND window, int32_t dx, int32_t dy, const TRect* scroll, const TRect* clip, TRegion* update,
                   TRect* updateBounds, uint32_t flags);
// ScrollWindowEx with invalidation and erasing; the children move too when scroll is nullptr.
bool ScrollWindow(HWND window, int32_t dx, int32_t dy, const TRect* scroll, const TRect* clip);

// Locks one window (and its children) against drawing: paints wait and contexts draw nothing.
// LockWindowUpdate(0) unlocks it and invalidates it whole. Only one window is locked at a
// time; answers false when another one is.
bool LockWindowUpdate(HWND window);
HWND GetLockedWindow();
