// System metrics and monitors: GetSystemMetrics, the work areas of the monitors and the
// monitor nearest to a rectangle, the double-click and caret-blink times. The screen answers
// them; the values below are what the headless screen answers (and the base of every screen).
#pragma once

#include <cstdint>

#include "platform/gui/ScreenDevice.h"
#include "platform/gui/Types.h"

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXVSCROLL = 2;    // width of a vertical scroll bar
inline constexpr int SM_CYHSCROLL = 3;    // height of a horizontal scroll bar
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;
inline constexpr int SM_CXDLGFRAME = 7;
inline constexpr int SM_CYDLGFRAME = 8;
inline constexpr int SM_CYVTHUMB = 9;
inline constexpr int SM_CXHTHUMB = 10;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXCURSOR = 13;
inline constexpr int SM_CYCURSOR = 14;
inline constexpr int SM_CYMENU = 15;
inline constexpr int SM_CYVSCROLL = 20;   // height of a vertical scroll bar's arrow
inline constexpr int SM_CXHSCROLL = 21;   // width of a horizontal scroll bar's arrow
inline constexpr int SM_SWAPBUTTON = 23;
inline constexpr int SM_CXMIN = 28;
inline constexpr int SM_CYMIN = 29;
inline constexpr int SM_CXSIZE = 30;
inline constexpr int SM_CYSIZE = 31;
inline constexpr int SM_CXFRAME = 32;
inline constexpr int SM_CYFRAME = 33;
inline constexpr int SM_CXDOUBLECLK = 36;  // a double click's presses lie at most this far apart
inline constexpr int SM_CYDOUBLECLK = 37;
inline constexpr int SM_DBCSENABLED = 42;  // double-byte text (always on here)
inline constexpr int SM_CXEDGE = 45;
inline constexpr int SM_CYEDGE = 46;
inline constexpr int SM_CXDRAG = 68;       // a drag starts after the mouse moved this far
inline constexpr int SM_CYDRAG = 69;
inline constexpr int SM_CXMENUCHECK = 71;  // check box cell
inline constexpr int SM_CYMENUCHECK = 72;
inline constexpr int SM_MOUSEWHEELPRESENT = 75;
inline constexpr int SM_CMONITORS = 80;
inline constexpr int SM_CXFOCUSBORDER = 83;
inline constexpr int SM_CYFOCUSBORDER = 84;

// The metric; 0 for an unknown index.
int32_t GetSystemMetrics(int index);
// The fixed values (screen size and monitor count excluded, which come from the monitors).
int32_t DefaultSystemMetric(int index);

// The monitors; a screen that reports none counts as one 1024 x 768 monitor.
std::vector<TMonitorInfo> GetMonitors();
// The monitor that shares the most area with r (the primary one when none does; the nearest
// by distance when r lies outside them all).
TMonitorInfo MonitorFromRect(const TRect& r);
TMonitorInfo MonitorFromPoint(TPoint p);
TMonitorInfo PrimaryMonitor();
// The primary monitor's work area (the system's work-area setting).
TRect GetDesktopWorkArea();

uint32_t GetDoubleClickTime();
uint32_t GetCaretBlinkTime();
