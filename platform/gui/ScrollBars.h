// Scroll bars: the standard bars of a window (WS_HSCROLL, WS_VSCROLL: drawn in its frame, their
// presses handled by the default window procedure) and scroll-bar controls (windows of the
// class "SCROLLBAR", SBS_HORZ or SBS_VERT, which notify their parent with WM_HSCROLL or
// WM_VSCROLL carrying their own handle; the parent's control passes that back to the bar's
// control as CN_HSCROLL or CN_VSCROLL).
//
// Setting a range or page on a standard bar shows it when it can scroll and hides it when it
// cannot (unless SIF_DISABLENOSCROLL), as the system does. Pressing an arrow sends a line
// request at once and again every 100 milliseconds after the first 400 while it is held; the
// track sends page requests the same way; dragging the thumb sends SB_THUMBTRACK with each new
// position and SB_THUMBPOSITION at the release; every press ends with SB_ENDSCROLL. The bar
// itself does not move the thumb: the receiver sets the new position.
//
// All of it belongs to the screen thread.
#pragma once

#include <cstdint>

#include "platform/gui/Graphics.h"
#include "platform/gui/Messages.h"
#include "platform/gui/Types.h"

inline constexpr uint32_t SIF_RANGE = 0x0001;
inline constexpr uint32_t SIF_PAGE = 0x0002;
inline constexpr uint32_t SIF_POS = 0x0004;
inline constexpr uint32_t SIF_DISABLENOSCROLL = 0x0008;
inline constexpr uint32_t SIF_TRACKPOS = 0x0010;
inline constexpr uint32_t SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

inline constexpr uint32_t ESB_ENABLE_BOTH = 0x0000;
inline constexpr uint32_t ESB_DISABLE_LTUP = 0x0001;
inline constexpr uint32_t ESB_DISABLE_RTDN = 0x0002;
inline constexpr uint32_t ESB_DISABLE_BOTH = 0x0003;

struct TScrollInfo {
  uint32_t fMask = SIF_ALL;
  int32_t nMin = 0;
  int32_t nMax = 0;
  uint32_t nPage = 0;
  int32_t nPos = 0;
  int32_t nTrackPos = 0;  // the thumb's position while it is dragged
};

// Answers the new position (clamped to min .. max - max(page - 1, 0)).
int32_t SetScrollInfo(HWND window, int bar, const TScrollInfo& info, bool redraw);
bool GetScrollInfo(HWND window, int bar, TScrollInfo& info);
// Answers the old position.
int32_t SetScrollPos(HWND window, int bar, int32_t pos, bool redraw);
int32_t GetScrollPos(HWND window, int bar);
bool SetScrollRange(HWND window, int bar, int32_t min, int32_t max, bool redraw);
bool GetScrollRange(HWND window, int bar, int32_t& min, int32_t& max);
// Shows or hides a standard bar (SB_HORZ, SB_VERT or SB_BOTH), or a bar control (SB_CTL).
bool ShowScrollBar(HWND window, int bar, bool show);
bool EnableScrollBar(HWND window, int bar, uint32_t arrows);
// The standard bar's style bit is set (SB_CTL: the control is visible).
bool IsScrollBarShowing(HWND window, int bar);

// The parts of a bar.
enum TScrollBarPart { sbpNone, sbpLineUp, sbpPageUp, sbpThumb, sbpPageDown, sbpLineDown };

// The geometry of a bar drawn in r: where its arrows, track and thumb are.
struct TScrollBarLayout {
  bool Vertical = true;
  TRect LineUp, LineDown, Track, Thumb;  // Thumb empty when the bar cannot scroll
};
TScrollBarLayout LayoutScrollBar(const TRect& r, bool vertical, const TScrollInfo& info, uint32_t disabled);
TScrollBarPart ScrollBarHitTest(const TScrollBarLayout& layout, TPoint p);
// Draws a bar into r on the canvas; pressed is the part held down (sbpNone for none).
void PaintScrollBar(TCanvas& canvas, const TRect& r, bool vertical, const TScrollInfo& info, uint32_t disabled,
                    TScrollBarPart pressed);

// --- Used by the default window procedure ---
// The standard bar's rectangle in window coordinates (empty when it is not shown).
TRect ScrollBarRectInWindow(HWND window, int bar);
// Draws the window's standard bars (and the corner between them) on a context of the whole
// window.
void PaintWindowScrollBars(HWND window, TCanvas& windowCanvas);
// The behaviour of the "SCROLLBAR" class; true when it handled the message.
bool ScrollBarClassProc(HWND window, TMessage& message);
// A press on a bar starts tracking it (bar SB_HORZ, SB_VERT or SB_CTL; screen point).
void StartScrollTracking(HWND window, int bar, TPoint screen);
// The loop hands every message to the tracking first; true when it belonged to it.
bool ScrollTrackingMessage(const TMsg& msg);
// The bar being tracked now (window 0 when none).
HWND ScrollTrackingWindow();
