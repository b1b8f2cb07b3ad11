/*
 * Answers metric and monitor questions from the current screen device. GetMonitors normalizes the
 * device's list so that it holds at least one monitor and at least one primary, and the other
 * monitor functions build on that. Metrics for the screen size and the monitor count are worked
 * out from this list; other indexes go to the device, whose base class answers from the fixed
 * table. Nothing is cached here, so each call asks the device again.
 */
#include "platform/gui/SysMetrics.h"

#include <algorithm>
#include <cstdlib>

int32_t DefaultSystemMetric(int index) {
  switch (index) {
    case SM_CXVSCROLL: return 16;
    case SM_CYHSCROLL: return 16;
    case SM_CYCAPTION: return 19;
    case SM_CXBORDER: return 1;
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: return 3;
    case SM_CYDLGFRAME: return 3;
    case SM_CYVTHUMB: return 16;
    case SM_CXHTHUMB: return 16;
    case SM_CXICON: return 32;
    case SM_CYICON: return 32;
    case SM_CXCURSOR: return 32;
    case SM_CYCURSOR: return 32;
    case SM_CYMENU: return 19;
    case SM_CYVSCROLL: return 16;
    case SM_CXHSCROLL: return 16;
    case SM_SWAPBUTTON: return 0;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXSIZE: return 18;
    case SM_CYSIZE: return 18;
    case SM_CXFRAME: return 4;
    case SM_CYFRAME: return 4;
    case SM_CXDOUBLECLK: return 4;
    case SM_CYDOUBLECLK: return 4;
    case SM_DBCSENABLED: return 1;
    case SM_CXEDGE: return 2;
    case SM_CYEDGE: return 2;
    case SM_CXDRAG: return 4;
    case SM_CYDRAG: return 4;
    case SM_CXMENUCHECK: return 13;
    case SM_CYMENUCHECK: return 13;
    case SM_MOUSEWHEELPRESENT: return 1;
    case SM_CXFOCUSBORDER: return 1;
    case SM_CYFOCUSBORDER: return 1;
    default: return 0;
  }
}

int32_t IScreenDevice::SystemMetric(int index) { return DefaultSystemMetric(index); }

// The list is never empty and has a primary monitor: when the device flags none, the first one is
// promoted. PrimaryMonitor and MonitorFromRect rely on this.
std::vector<TMonitorInfo> GetMonitors() {
  std::vector<TMonitorInfo> monitors = ScreenDevice().Monitors();
  if (monitors.empty()) monitors.push_back({Rect(0, 0, 1024, 768), Rect(0, 0, 1024, 768), true});
  if (std::none_of(monitors.begin(), monitors.end(), [](const TMonitorInfo& m) { return m.Primary; })) {
    monitors.front().Primary = true;
  }
  return monitors;
}

TMonitorInfo PrimaryMonitor() {
  for (const TMonitorInfo& m : GetMonitors()) {
    if (m.Primary) return m;
  }
  return GetMonitors().front();
}

int32_t GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return PrimaryMonitor().Bounds.Width();
    case SM_CYSCREEN: return PrimaryMonitor().Bounds.Height();
    case SM_CMONITORS: return static_cast<int32_t>(GetMonitors().size());
    default: return ScreenDevice().SystemMetric(index);
  }
}

namespace {

// Works on half-open ranges, so touching or overlapping edges give a gap of 0. Gaps of 3 across
// and 4 down give 25; the square is enough for comparing.
int64_t DistanceSquared(const TRect& a, const TRect& b) {
  auto gap = [](int64_t lo1, int64_t hi1, int64_t lo2, int64_t hi2) -> int64_t {
    if (hi1 <= lo2) return lo2 - hi1;
    if (hi2 <= lo1) return lo1 - hi2;
    return 0;
  };
  const int64_t dx = gap(a.Left, a.Right, b.Left, b.Right);
  const int64_t dy = gap(a.Top, a.Bottom, b.Top, b.Bottom);
  return dx * dx + dy * dy;
}

}  // namespace

TMonitorInfo MonitorFromRect(const TRect& r) {
  const std::vector<TMonitorInfo> monitors = GetMonitors();
  // An empty rectangle shares no area with anything, so a 1 x 1 one at its top left corner stands
  // in for it.
  const TRect probe = r.IsEmpty() ? Rect(r.Left, r.Top, r.Left + 1, r.Top + 1) : r;
  const TMonitorInfo* best = nullptr;
  int64_t bestArea = 0;
  for (const TMonitorInfo& m : monitors) {
    const TRect common = Intersection(m.Bounds, probe);
    const int64_t area = int64_t{common.Width()} * common.Height();
    // The strict comparison keeps the earlier monitor on equal areas and leaves best null when
    // nothing overlaps.
    if (area > bestArea) {
      bestArea = area;
      best = &m;
    }
  }
  if (best) return *best;
  // No overlap: the nearest monitor wins, -1 meaning none measured yet. As the list is not empty,
  // best is set by the end.
  int64_t bestDistance = -1;
  for (const TMonitorInfo& m : monitors) {
    const int64_t d = DistanceSquared(m.Bounds, probe);
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = &m;
    }
  }
  return *best;
}

TMonitorInfo MonitorFromPoint(TPoint p) { return MonitorFromRect(Rect(p.X, p.Y, p.X + 1, p.Y + 1)); }

TRect GetDesktopWorkArea() { return PrimaryMonitor().WorkArea; }

uint32_t GetDoubleClickTime() { return ScreenDevice().DoubleClickTime(); }
uint32_t GetCaretBlinkTime() { return ScreenDevice().CaretBlinkTime(); }
