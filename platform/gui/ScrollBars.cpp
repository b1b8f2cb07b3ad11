/*
 * Keeps the range, page and position of scroll bars, lays them out, paints them and follows the
 * mouse on them. The values live in the window record, and painting and hit testing both go
 * through LayoutScrollBar, so what is drawn and what can be clicked agree. A press enters through
 * StartScrollTracking, later messages pass through ScrollTrackingMessage, and EndTracking closes
 * the sequence; the single Tracking() record is shared by all of them. The bar does not scroll
 * anything itself: it sends WM_HSCROLL or WM_VSCROLL, and the receiver sets the new position.
 */
#include "platform/gui/ScrollBars.h"

#include <algorithm>

#include "platform/gui/FrameDrawing.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/WindowCore.h"
#include "platform/gui/WindowPaint.h"
#include "platform/gui/WindowRecord.h"

namespace {

// Timer id of the arrow and track repetition (kept away from the ids controls use).
constexpr uintptr_t kRepeatTimer = 0xFFFF5C01u;
// Milliseconds: a held arrow or track steps at once, again after 400, and then every 100.
constexpr uint32_t kFirstRepeat = 400;
constexpr uint32_t kNextRepeat = 100;
// The shortest thumb.
constexpr int32_t kMinThumb = 8;

// The result points into the window's record, so look it up again after a call that may run
// handlers and destroy the window. It is null for an unknown window, for SB_BOTH, and for SB_CTL
// on a window of another class.
TScrollBarState* StateOf(HWND window, int bar) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return nullptr;
  switch (bar) {
    case SB_HORZ: return &r->HScroll;
    case SB_VERT: return &r->VScroll;
    case SB_CTL: return r->ClassName == "SCROLLBAR" ? &r->Control : nullptr;
    default: return nullptr;
  }
}

TScrollInfo InfoOf(const TScrollBarState& s) {
  TScrollInfo i;
  i.nMin = s.Min;
  i.nMax = s.Max;
  i.nPage = static_cast<uint32_t>(s.Page);
  i.nPos = s.Pos;
  i.nTrackPos = s.TrackPos;
  return i;
}

// The number of positions with both ends included: 0 to 99 gives 100. It is counted in 64 bits
// because Max - Min can exceed 32, and a reversed range gives 0.
int64_t RangeOf(const TScrollBarState& s) { return std::max<int64_t>(0, int64_t{s.Max} - s.Min + 1); }

// The largest position: max - (page - 1) when a page is set.
int32_t MaxPos(const TScrollBarState& s) {
  // For 0 to 99 with a page of 10 this is 99 - 9 = 90, where the last page just fits. A page of 0
  // or 1 leaves 99.
  const int64_t top = int64_t{s.Max} - std::max<int64_t>(int64_t{s.Page} - 1, 0);
  // Not letting this fall below Min keeps the bounds valid for the std::clamp calls that use it.
  return SaturateInt(std::max<int64_t>(top, s.Min));
}

// The page must be smaller than the whole range: for 0 to 99, a page of 99 can still scroll and a
// page of 100 cannot.
bool CanScroll(const TScrollBarState& s) { return s.Max > s.Min && (s.Page == 0 || int64_t{s.Page} <= int64_t{s.Max} - s.Min); }

bool IsVerticalControl(HWND window) { return (GetWindowLong(window, GWL_STYLE) & SBS_VERT) != 0; }

void RedrawBar(HWND window, int bar) {
  if (bar == SB_CTL) {
    InvalidateRect(window, nullptr, false);
    return;
  }
  // A standard bar belongs to the window's frame, so it is only flagged here for a later frame
  // paint, and not at all while the window is hidden.
  if (TWindowRecord* r = FindWindowRecord(window); r && IsWindowVisible(window)) r->UpdateFrame = true;
}

// Shows or hides a standard bar by its style bit; the client area follows.
void SetBarShown(HWND window, int bar, bool show) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return;
  const uint32_t bit = bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL;
  // Leaving when nothing changes spares a new client layout and a repaint on each call of
  // SetScrollInfo.
  if (((r->Style & bit) != 0) == show) return;
  if (show) {
    r->Style |= bit;
  } else {
    r->Style &= ~bit;
  }
  RecalcClient(window, true);
  if (IsWindowVisible(window)) RedrawWindow(window, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
}

// --- Tracking ---

struct TTracking {
  // 0 means that no press is being followed.
  HWND Window = 0;
  int Bar = SB_VERT;
  bool Vertical = true;
  TScrollBarPart Part = sbpNone;
  bool Pressed = false;      // the pressed part is under the mouse
  TPoint Start;              // screen point of the press
  int32_t ThumbStart = 0;    // thumb's start along the bar at the press (window or client coordinates)
  // A timer tick carries no mouse position, so the repetition tests this one.
  TPoint Last;               // last mouse point (screen)
};

TTracking& Tracking() {
  static TTracking t;
  return t;
}

// The bar's rectangle (window coordinates for standard bars, client for controls) and the
// window whose coordinates those are.
TRect BarRect(HWND window, int bar) {
  if (bar == SB_CTL) return GetClientRect(window);
  return ScrollBarRectInWindow(window, bar);
}

// A screen point in the coordinates of the bar's rectangle.
TPoint BarPoint(HWND window, int bar, TPoint screen) {
  if (bar == SB_CTL) return ScreenToClient(window, screen);
  const TRect wr = GetWindowRect(window);
  return {screen.X - wr.Left, screen.Y - wr.Top};
}

// A scroll bar control reports to its parent, while a standard bar reports to the window it is
// part of.
HWND NotifyTarget(HWND window, int bar) { return bar == SB_CTL ? GetParent(window) : window; }

void Notify(HWND window, int bar, bool vertical, uint16_t code, int32_t pos) {
  const uint32_t msg = vertical ? WM_VSCROLL : WM_HSCROLL;
  const HWND target = NotifyTarget(window, bar);
  // The last parameter is the control's handle, by which a parent with several bars tells them
  // apart; it is 0 for a standard bar.
  SendMessage(target, msg, MakeWParam(code, pos), bar == SB_CTL ? static_cast<intptr_t>(window) : 0);
}

uint16_t PartCode(TScrollBarPart part) {
  switch (part) {
    case sbpLineUp: return SB_LINEUP;
    case sbpLineDown: return SB_LINEDOWN;
    case sbpPageUp: return SB_PAGEUP;
    case sbpPageDown: return SB_PAGEDOWN;
    default: return SB_ENDSCROLL;
  }
}

TScrollBarLayout CurrentLayout(const TTracking& t) {
  TScrollBarState* s = StateOf(t.Window, t.Bar);
  if (!s) return {};
  return LayoutScrollBar(BarRect(t.Window, t.Bar), t.Vertical, InfoOf(*s), s->Disabled);
}

void EndTracking(bool notify) {
  // Works on a copy and clears the shared record first. The calls below may run handlers that come
  // back here, and those then find nothing left to end.
  TTracking t = Tracking();
  Tracking() = TTracking{};
  if (!t.Window || !IsWindow(t.Window)) return;
  KillTimer(t.Window, kRepeatTimer);
  // A dragged thumb goes back to the real position, so it stays where it was dropped only if the
  // receiver has set that position.
  if (TScrollBarState* s = StateOf(t.Window, t.Bar)) s->TrackPos = s->Pos;
  if (GetCapture() == t.Window) ReleaseCapture();
  RedrawBar(t.Window, t.Bar);
  if (notify) Notify(t.Window, t.Bar, t.Vertical, SB_ENDSCROLL, 0);
}

// The part is still under the mouse (for a page part: the thumb has not reached the mouse).
bool PartUnderMouse(const TTracking& t) {
  const TScrollBarLayout layout = CurrentLayout(t);
  return ScrollBarHitTest(layout, BarPoint(t.Window, t.Bar, t.Last)) == t.Part;
}

void Repeat() {
  TTracking& t = Tracking();
  if (!t.Window) return;
  // Another window has taken the mouse, so the press ends without SB_ENDSCROLL.
  if (GetCapture() != t.Window) {
    EndTracking(false);
    return;
  }
  // Setting the same timer again replaces the first, longer delay. It comes before the
  // notification because the handler may end the tracking, and a timer set afterwards would be
  // left running.
  SetTimer(t.Window, kRepeatTimer, kNextRepeat);
  // Off the part the timer keeps running but sends nothing, so scrolling resumes when the mouse
  // comes back.
  if (!PartUnderMouse(t)) return;
  Notify(t.Window, t.Bar, t.Vertical, PartCode(t.Part), 0);
}

void TrackThumb(TPoint screen) {
  TTracking& t = Tracking();
  TScrollBarState* s = StateOf(t.Window, t.Bar);
  if (!s) return;
  const TScrollBarLayout layout = CurrentLayout(t);
  const int32_t trackStart = t.Vertical ? layout.Track.Top : layout.Track.Left;
  const int32_t trackLen = t.Vertical ? layout.Track.Height() : layout.Track.Width();
  const int32_t thumbLen = t.Vertical ? layout.Thumb.Height() : layout.Thumb.Width();
  // Measured from the point of the press rather than from the last move, so the mouse keeps its
  // place on the thumb even after being dragged past an end.
  const int64_t moved = t.Vertical ? int64_t{screen.Y} - t.Start.Y : int64_t{screen.X} - t.Start.X;
  const int64_t room = int64_t{trackLen} - thumbLen;
  int64_t offset = std::clamp<int64_t>(int64_t{t.ThumbStart} - trackStart + moved, 0, std::max<int64_t>(room, 0));
  const int64_t span = int64_t{MaxPos(*s)} - s->Min;
  // Turns pixels into a position, rounded to the nearest by adding half of room. With 80 pixels of
  // room and a span of 50, an offset of 3 gives (150 + 40) / 80 = 2. Without room the thumb cannot
  // move, and the position is Min.
  const int32_t pos = room > 0 ? SaturateInt(s->Min + (offset * span + room / 2) / room) : s->Min;
  // Small moves that land on the same position send no message.
  if (pos == s->TrackPos) return;
  s->TrackPos = pos;
  RedrawBar(t.Window, t.Bar);
  Notify(t.Window, t.Bar, t.Vertical, SB_THUMBTRACK, pos);
}

}  // namespace

void ScrollTrackingWindowDestroyed(HWND window) {
  // Only forgets the press; with the window going away there is nothing to repaint or notify.
  if (Tracking().Window == window) Tracking() = TTracking{};
}

HWND ScrollTrackingWindow() { return Tracking().Window; }

// --- Info ---

int32_t SetScrollInfo(HWND window, int bar, const TScrollInfo& info, bool redraw) {
  TScrollBarState* s = StateOf(window, bar);
  // An unknown bar gives 0, which a caller cannot tell from a position of 0.
  if (!s) return 0;
  if (info.fMask & SIF_RANGE) {
    s->Min = info.nMin;
    s->Max = info.nMax;
  }
  if (info.fMask & SIF_PAGE) {
    // The range is stored first because the page is cut to it. nPage is unsigned, so it is
    // compared in 64 bits before being narrowed.
    s->Page = SaturateInt(std::min<int64_t>(info.nPage, RangeOf(*s)));
  } else {
    // A new, smaller range may also cut the page set earlier.
    s->Page = SaturateInt(std::min<int64_t>(s->Page, RangeOf(*s)));
  }
  if (info.fMask & SIF_POS) s->Pos = info.nPos;
  // Comes after range and page, since both decide the largest position: for 0 to 99 with a page of
  // 10, a request for 95 becomes 90.
  s->Pos = std::clamp(s->Pos, s->Min, MaxPos(*s));
  if (Tracking().Window != window || Tracking().Bar != bar) s->TrackPos = s->Pos;
  // Only a change of range or page shows or hides a standard bar; setting the position alone
  // leaves it as it is.
  if (bar != SB_CTL && (info.fMask & (SIF_RANGE | SIF_PAGE))) {
    if (CanScroll(*s)) {
      SetBarShown(window, bar, true);
      s->Disabled = 0;
    } else if (info.fMask & SIF_DISABLENOSCROLL) {
      // The bar keeps its place greyed out, so the client area does not change size.
      s->Disabled = ESB_DISABLE_BOTH;
    } else {
      SetBarShown(window, bar, false);
    }
  }
  if (redraw) RedrawBar(window, bar);
  return s->Pos;
}

bool GetScrollInfo(HWND window, int bar, TScrollInfo& info) {
  TScrollBarState* s = StateOf(window, bar);
  if (!s) return false;
  // Only the fields asked for are written; the others keep the caller's values.
  const uint32_t mask = info.fMask;
  const TScrollInfo all = InfoOf(*s);
  if (mask & SIF_RANGE) {
    info.nMin = all.nMin;
    info.nMax = all.nMax;
  }
  if (mask & SIF_PAGE) info.nPage = all.nPage;
  if (mask & SIF_POS) info.nPos = all.nPos;
  if (mask & SIF_TRACKPOS) info.nTrackPos = all.nTrackPos;
  return true;
}

int32_t SetScrollPos(HWND window, int bar, int32_t pos, bool redraw) {
  TScrollBarState* s = StateOf(window, bar);
  if (!s) return 0;
  // Answers the position before the change, unlike SetScrollInfo, which answers the one now in
  // force.
  const int32_t old = s->Pos;
  TScrollInfo info;
  info.fMask = SIF_POS;
  info.nPos = pos;
  SetScrollInfo(window, bar, info, redraw);
  return old;
}

int32_t GetScrollPos(HWND window, int bar) {
  TScrollBarState* s = StateOf(window, bar);
  return s ? s->Pos : 0;
}

bool SetScrollRange(HWND window, int bar, int32_t min, int32_t max, bool redraw) {
  if (!StateOf(window, bar)) return false;
  TScrollInfo info;
  // Through SetScrollInfo this also cuts page and position to the new range, and may show or hide
  // a standard bar.
  info.fMask = SIF_RANGE;
  info.nMin = min;
  info.nMax = max;
  SetScrollInfo(window, bar, info, redraw);
  return true;
}

bool GetScrollRange(HWND window, int bar, int32_t& min, int32_t& max) {
  TScrollBarState* s = StateOf(window, bar);
  if (!s) return false;
  min = s->Min;
  max = s->Max;
  return true;
}

bool ShowScrollBar(HWND window, int bar, bool show) {
  if (!IsWindow(window)) return false;
  if (bar == SB_CTL) {
    // A control is a window of its own and is shown without being activated.
    ShowWindow(window, show ? SW_SHOWNA : SW_HIDE);
    return true;
  }
  if (bar == SB_HORZ || bar == SB_BOTH) SetBarShown(window, SB_HORZ, show);
  if (bar == SB_VERT || bar == SB_BOTH) SetBarShown(window, SB_VERT, show);
  return true;
}

bool EnableScrollBar(HWND window, int bar, uint32_t arrows) {
  bool any = false;
  for (int b : {SB_HORZ, SB_VERT, SB_CTL}) {
    // SB_BOTH stands for the horizontal and vertical standard bars and does not include a control.
    if (bar != b && !(bar == SB_BOTH && b != SB_CTL)) continue;
    if (TScrollBarState* s = StateOf(window, b)) {
      s->Disabled = arrows & ESB_DISABLE_BOTH;
      RedrawBar(window, b);
      any = true;
    }
  }
  return any;
}

bool IsScrollBarShowing(HWND window, int bar) {
  if (bar == SB_CTL) return IsWindowVisible(window);
  const uint32_t style = static_cast<uint32_t>(GetWindowLong(window, GWL_STYLE));
  // Tells whether the window has the bar, even while the window itself is hidden.
  return (style & (bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL)) != 0;
}

// --- Geometry and painting ---

TScrollBarLayout LayoutScrollBar(const TRect& r, bool vertical, const TScrollInfo& info, uint32_t disabled) {
  TScrollBarLayout l;
  l.Vertical = vertical;
  const int32_t length = vertical ? r.Height() : r.Width();
  // Each arrow gets at most half the length, so the two do not overlap on a short bar: with a
  // metric of 16, a length of 20 gives two arrows of 10 and no track.
  const int32_t arrow = std::min(vertical ? GetSystemMetrics(SM_CYVSCROLL) : GetSystemMetrics(SM_CXHSCROLL), std::max(0, length / 2));
  if (vertical) {
    l.LineUp = {r.Left, r.Top, r.Right, r.Top + arrow};
    l.LineDown = {r.Left, r.Bottom - arrow, r.Right, r.Bottom};
    l.Track = {r.Left, r.Top + arrow, r.Right, r.Bottom - arrow};
  } else {
    l.LineUp = {r.Left, r.Top, r.Left + arrow, r.Bottom};
    l.LineDown = {r.Right - arrow, r.Top, r.Right, r.Bottom};
    l.Track = {r.Left + arrow, r.Top, r.Right - arrow, r.Bottom};
  }
  // A scratch state, so that the range helpers above can be used on values from any caller.
  TScrollBarState s;
  s.Min = info.nMin;
  s.Max = info.nMax;
  s.Page = SaturateInt(std::min<int64_t>(info.nPage, RangeOf(s)));
  const int32_t trackLen = vertical ? l.Track.Height() : l.Track.Width();
  // An empty thumb is the sign that nothing can be scrolled: painting then greys both arrows and
  // hit testing ignores the track.
  if (!CanScroll(s) || disabled == ESB_DISABLE_BOTH || trackLen < kMinThumb) return l;
  const int64_t range = RangeOf(s);
  // The thumb takes the page's share of the track: a track of 100 pixels, range 0 to 199 and page
  // 40 give 100 * 40 / 200 = 20. A page of 4 would give 2 and is raised to the minimum of 8.
  // Without a page the size is the system's fixed one.
  int32_t thumb = s.Page > 0 ? SaturateInt(std::max<int64_t>(kMinThumb, int64_t{trackLen} * s.Page / range))
                             : (vertical ? GetSystemMetrics(SM_CYVTHUMB) : GetSystemMetrics(SM_CXHTHUMB));
  thumb = std::min(thumb, trackLen);
  const int64_t span = int64_t{MaxPos(s)} - s.Min;
  // The layout follows nTrackPos and does not read nPos, so a caller that fills in the info itself
  // must set nTrackPos.
  const int32_t pos = std::clamp(info.nTrackPos, s.Min, MaxPos(s));
  // The reverse of the sum in TrackThumb. In the example with a thumb of 20 the largest position
  // is 160, so position 20 lies 20 * 80 / 160 = 10 pixels down the track.
  const int64_t offset = span > 0 ? (int64_t{pos} - s.Min) * (trackLen - thumb) / span : 0;
  if (vertical) {
    l.Thumb = {r.Left, SaturateInt(l.Track.Top + offset), r.Right, SaturateInt(l.Track.Top + offset + thumb)};
  } else {
    l.Thumb = {SaturateInt(l.Track.Left + offset), r.Top, SaturateInt(l.Track.Left + offset + thumb), r.Bottom};
  }
  return l;
}

TScrollBarPart ScrollBarHitTest(const TScrollBarLayout& l, TPoint p) {
  if (l.LineUp.Contains(p)) return sbpLineUp;
  if (l.LineDown.Contains(p)) return sbpLineDown;
  if (l.Thumb.Contains(p)) return sbpThumb;
  if (!l.Track.Contains(p) || l.Thumb.IsEmpty()) return sbpNone;
  // The thumb itself was ruled out above, so a track point that is not before it lies after it.
  const bool before = l.Vertical ? p.Y < l.Thumb.Top : p.X < l.Thumb.Left;
  return before ? sbpPageUp : sbpPageDown;
}

void PaintScrollBar(TCanvas& canvas, const TRect& r, bool vertical, const TScrollInfo& info, uint32_t disabled,
                    TScrollBarPart pressed) {
  if (r.IsEmpty()) return;
  const TScrollBarLayout l = LayoutScrollBar(r, vertical, info, disabled);
  const bool noScroll = l.Thumb.IsEmpty();
  auto arrow = [&](TRect rect, uint32_t direction, bool off, bool down) {
    uint32_t state = direction;
    if (off || noScroll) state |= DFCS_INACTIVE;
    if (down) state |= DFCS_PUSHED;
    DrawFrameControl(canvas, rect, DFC_SCROLL, state);
  };
  arrow(l.LineUp, vertical ? DFCS_SCROLLUP : DFCS_SCROLLLEFT, (disabled & ESB_DISABLE_LTUP) != 0, pressed == sbpLineUp);
  arrow(l.LineDown, vertical ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT, (disabled & ESB_DISABLE_RTDN) != 0, pressed == sbpLineDown);
  canvas.Brush().SetColor(clScrollBar);
  canvas.FillRect(l.Track);
  if (!l.Thumb.IsEmpty()) {
    if (pressed == sbpPageUp || pressed == sbpPageDown) {
      // The stretch between the pressed side's arrow and the thumb is darkened while the mouse is
      // held on it.
      TRect page = l.Track;
      if (vertical) {
        if (pressed == sbpPageUp) page.Bottom = l.Thumb.Top; else page.Top = l.Thumb.Bottom;
      } else {
        if (pressed == sbpPageUp) page.Right = l.Thumb.Left; else page.Left = l.Thumb.Right;
      }
      canvas.Brush().SetColor(cl3DDkShadow);
      canvas.FillRect(page);
    }
    TRect thumb = l.Thumb;
    DrawEdge(canvas, thumb, EDGE_RAISED, BF_RECT | BF_MIDDLE);
  }
}

TRect ScrollBarRectInWindow(HWND window, int bar) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return {};
  const TRect c = r->Client;
  // The bars lie just outside the client area, along its right and bottom edges. A window without
  // the style bit gets an empty rectangle, which callers take to mean no bar.
  if (bar == SB_VERT && (r->Style & WS_VSCROLL)) return {c.Right, c.Top, c.Right + GetSystemMetrics(SM_CXVSCROLL), c.Bottom};
  if (bar == SB_HORZ && (r->Style & WS_HSCROLL)) return {c.Left, c.Bottom, c.Right, c.Bottom + GetSystemMetrics(SM_CYHSCROLL)};
  return {};
}

void PaintWindowScrollBars(HWND window, TCanvas& canvas) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return;
  const TTracking& t = Tracking();
  for (int bar : {SB_HORZ, SB_VERT}) {
    const TRect rect = ScrollBarRectInWindow(window, bar);
    if (rect.IsEmpty()) continue;
    const TScrollBarState& s = bar == SB_HORZ ? r->HScroll : r->VScroll;
    // Pressed goes false when the mouse leaves the part, so the part is then drawn released
    // although the tracking goes on.
    const TScrollBarPart pressed = (t.Window == window && t.Bar == bar && t.Pressed) ? t.Part : sbpNone;
    PaintScrollBar(canvas, rect, bar == SB_VERT, InfoOf(s), s.Disabled, pressed);
  }
  // With both bars present, neither covers the square where they meet, so it is filled here.
  if ((r->Style & WS_VSCROLL) && (r->Style & WS_HSCROLL)) {
    const TRect v = ScrollBarRectInWindow(window, SB_VERT);
    const TRect h = ScrollBarRectInWindow(window, SB_HORZ);
    canvas.Brush().SetColor(clBtnFace);
    canvas.FillRect({v.Left, h.Top, v.Right, h.Bottom});
  }
}

bool ScrollBarClassProc(HWND window, TMessage& m) {
  TWindowRecord* r = FindWindowRecord(window);
  if (!r) return false;
  switch (m.Msg) {
    case WM_PAINT: {
      TPaintStruct ps;
      // A control's paint pass hands its context; otherwise the bar paints on its own.
      HDC given = reinterpret_cast<HDC>(m.WParam);
      HDC dc = given ? given : BeginPaint(window, ps);
      if (dc) {
        TCanvas canvas;
        canvas.SetHandle(dc);
        const TTracking& t = Tracking();
        const TScrollBarPart pressed = (t.Window == window && t.Pressed) ? t.Part : sbpNone;
        // Looked up again because BeginPaint may run handlers that destroy the window.
        r = FindWindowRecord(window);
        if (r) PaintScrollBar(canvas, GetClientRect(window), IsVerticalControl(window), InfoOf(r->Control), r->Control.Disabled, pressed);
        canvas.SetHandle(nullptr);
      }
      if (!given) EndPaint(window, ps);
      m.Result = 0;
      return true;
    }
    // Reports the background as done; the arrows and track cover the whole bar, and erasing first
    // would only flicker.
    case WM_ERASEBKGND: m.Result = 1; return true;
    case WM_LBUTTONDOWN:
    // The second press of a quick pair arrives as a double click and must scroll like the first.
    case WM_LBUTTONDBLCLK:
      StartScrollTracking(window, SB_CTL, ClientToScreen(window, LParamToPoint(m.LParam)));
      m.Result = 0;
      return true;
    case WM_SIZE: InvalidateRect(window, nullptr, false); return false;
    case WM_GETDLGCODE: m.Result = DLGC_WANTARROWS; return true;
    default: return false;
  }
}

void StartScrollTracking(HWND window, int bar, TPoint screen) {
  // An earlier press still owes its receiver an SB_ENDSCROLL. The state is fetched only
  // afterwards, as that message may change things.
  if (Tracking().Window) EndTracking(true);
  TScrollBarState* s = StateOf(window, bar);
  if (!s || !IsWindowEnabled(window)) return;
  TTracking t;
  t.Window = window;
  t.Bar = bar;
  t.Vertical = bar == SB_CTL ? IsVerticalControl(window) : bar == SB_VERT;
  t.Start = t.Last = screen;
  const TScrollBarLayout layout = LayoutScrollBar(BarRect(window, bar), t.Vertical, InfoOf(*s), s->Disabled);
  t.Part = ScrollBarHitTest(layout, BarPoint(window, bar, screen));
  if (t.Part == sbpNone) return;
  if ((t.Part == sbpLineUp && (s->Disabled & ESB_DISABLE_LTUP)) || (t.Part == sbpLineDown && (s->Disabled & ESB_DISABLE_RTDN))) return;
  // Without a thumb the arrows are painted grey, so they must not react either.
  if ((t.Part == sbpLineUp || t.Part == sbpLineDown) && layout.Thumb.IsEmpty()) return;
  t.Pressed = true;
  t.ThumbStart = t.Vertical ? layout.Thumb.Top : layout.Thumb.Left;
  // Stored before capture and notification, so that handlers they run find the tracking already in
  // place.
  Tracking() = t;
  SetCapture(window);
  RedrawBar(window, bar);
  if (t.Part == sbpThumb) {
    s->TrackPos = s->Pos;  // SB_THUMBTRACK follows when the thumb moves
    return;
  }
  Notify(window, bar, t.Vertical, PartCode(t.Part), 0);
  // The handler of the first step may have ended the tracking or destroyed the window, in which
  // case no timer may be started.
  if (Tracking().Window == window) SetTimer(window, kRepeatTimer, kFirstRepeat);
}

bool ScrollTrackingMessage(const TMsg& msg) {
  TTracking& t = Tracking();
  if (!t.Window || msg.hwnd != t.Window) return false;
  // Checked before the capture, since Repeat makes that check itself and the tick must not reach
  // the window.
  if (msg.message == WM_TIMER && msg.wParam == kRepeatTimer) {
    Repeat();
    return true;
  }
  // The capture was lost, so the press is dropped and the message goes on to its normal handling.
  if (GetCapture() != t.Window) {
    EndTracking(false);
    return false;
  }
  if (msg.message < WM_MOUSEFIRST || msg.message > WM_MOUSELAST) return false;
  // Captured mouse messages arrive in client coordinates.
  const TPoint screen = ClientToScreen(t.Window, LParamToPoint(msg.lParam));
  // Must be set before PartUnderMouse, which reads it.
  t.Last = screen;
  switch (msg.message) {
    case WM_MOUSEMOVE:
      if (t.Part == sbpThumb) {
        TrackThumb(screen);
      } else {
        const bool pressed = PartUnderMouse(t);
        if (pressed != t.Pressed) {
          t.Pressed = pressed;
          RedrawBar(t.Window, t.Bar);
        }
      }
      return true;
    case WM_LBUTTONUP: {
      const HWND window = t.Window;
      const int bar = t.Bar;
      if (t.Part == sbpThumb) {
        TScrollBarState* s = StateOf(window, bar);
        // Read before EndTracking, which resets it. SB_THUMBPOSITION goes out first, giving the
        // receiver its chance to take over the dropped position before the thumb returns to the
        // stored one.
        const int32_t pos = s ? s->TrackPos : 0;
        Notify(window, bar, t.Vertical, SB_THUMBPOSITION, pos);
      }
      // Does nothing if the handler above has already ended the tracking.
      EndTracking(true);
      return true;
    }
    default: return true;  // other buttons are swallowed while tracking
  }
}
