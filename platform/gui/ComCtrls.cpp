/*
 * Draws a one-month calendar and moves its chosen date by keys and mouse. The month shown is
 * always the month of date_, so stepping a month means choosing a date in it. Layout works out the
 * rectangles afresh from the font, and painting, hit testing and sizing all use it, so a press
 * lands on what was drawn. User input goes from DefaultHandler through CalendarKey or HitTest to
 * UserDate, which calls SetDate and raises OnChange only when the date really moved; SetDate
 * called by the program raises no event.
 */
#include "platform/gui/ComCtrls.h"

#include <algorithm>
#include <cstdio>

#include "platform/classlib/FormatSettings.h"
#include "platform/gui/FrameDrawing.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/ScreenDevice.h"

namespace {

// The whole-day value of a date; nullopt-like false for a value outside the calendar.
bool DayOf(TDateTime value, TDateTime& day) {
  // A year of 0 after decoding marks a date outside the calendar; day is then left untouched.
  // Encoding the three parts again is what drops the time of day.
  uint16_t y = 0, m = 0, d = 0;
  DecodeDate(value, y, m, d);
  if (y == 0) return false;
  day = EncodeDate(y, m, d);
  return true;
}

std::string TwoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

TMonthCalendar::TMonthCalendar(TComponent* owner) : TCustomControl(owner) {
  SetControlStyle(TControlStyle{csCaptureMouse, csClickEvents, csDoubleClicks, csOpaque, csReplicatable});
  SetTabStop(true);
  SetColor(clWindow);
  TDateTime today = 0;
  date_ = DayOf(Today(), today) ? today : EncodeDate(2000, 1, 1);
  // Measuring the text needs a screen device; without one the calendar keeps the size it has.
  if (ScreenDeviceInstalled()) {
    const TSize size = GetMinSize();
    SetBounds(0, 0, size.cx, size.cy);
  }
}

TDateTime TMonthCalendar::Today() { return ::Date(); }

// A limit of 0 is not applied. The upper limit is tested last, so it wins when the two limits
// cross.
TDateTime TMonthCalendar::Clamp(TDateTime value) const {
  if (minDate_ != 0 && value < minDate_) value = minDate_;
  if (maxDate_ != 0 && value > maxDate_) value = maxDate_;
  return value;
}

void TMonthCalendar::SetDate(TDateTime value) {
  TDateTime day = 0;
  // A date outside the calendar is ignored and the old one stays.
  if (!DayOf(value, day)) return;
  day = Clamp(day);
  if (day == date_) return;
  date_ = day;
  Invalidate();
}

void TMonthCalendar::UserDate(TDateTime value) {
  // Comparing before and after, not value with date_, keeps OnChange silent when the limits hold
  // the date in place, such as the right arrow pressed on MaxDate.
  const TDateTime before = date_;
  SetDate(value);
  if (date_ != before) Change();
}

void TMonthCalendar::Change() {
  // The CM_CHANGED notice goes out before the event; date_ already holds the new day for both.
  Changed();
  if (OnChange) OnChange(this);
}

void TMonthCalendar::SetMinDate(TDateTime value) {
  TDateTime day = 0;
  // Both 0 and a date outside the calendar remove the limit. The chosen date is then pulled inside
  // without raising OnChange.
  minDate_ = (value != 0 && DayOf(value, day)) ? day : 0;
  date_ = Clamp(date_);
  Invalidate();
}

void TMonthCalendar::SetMaxDate(TDateTime value) {
  TDateTime day = 0;
  maxDate_ = (value != 0 && DayOf(value, day)) ? day : 0;
  date_ = Clamp(date_);
  Invalidate();
}

void TMonthCalendar::SetFirstDayOfWeek(TCalDayOfWeek value) {
  if (firstDayOfWeek_ == value) return;
  firstDayOfWeek_ = value;
  Invalidate();
}

void TMonthCalendar::SetShowToday(bool value) {
  if (showToday_ == value) return;
  showToday_ = value;
  const TSize size = GetMinSize();
  // The height follows the today line exactly, while a width made larger than needed is kept.
  SetBounds(Left(), Top(), std::max(Width(), size.cx), size.cy);
  Invalidate();
}

void TMonthCalendar::SetShowTodayCircle(bool value) {
  if (showTodayCircle_ == value) return;
  showTodayCircle_ = value;
  Invalidate();
}

TDateTime TMonthCalendar::AddMonths(TDateTime date, int months) {
  uint16_t y = 0, m = 0, d = 0;
  DecodeDate(date, y, m, d);
  // Months are counted from year 0 so that year ends need no special case: 31 January 2024 plus 1
  // is 2024 * 12 + 0 + 1 = 24289, which splits into year 2024 and month 2, and the day is cut to
  // 29.
  int64_t index = int64_t{y} * 12 + (m - 1) + months;
  // Holds the result between January of year 1 and December 9999.
  index = std::clamp<int64_t>(index, 12, int64_t{9999} * 12 + 11);
  const int year = static_cast<int>(index / 12);
  const int month = static_cast<int>(index % 12) + 1;
  return EncodeDate(year, month, std::min<int>(d, DaysInAMonth(year, month)));
}

TDateTime TMonthCalendar::FirstShownDay() {
  uint16_t y = 0, m = 0, d = 0;
  DecodeDate(date_, y, m, d);
  const TDateTime first = EncodeDate(y, m, 1);
  // DayOfWeek: 1 = Sunday; the first column: Sunday unless another day is chosen.
  const int firstColumn = firstDayOfWeek_ == dowLocaleDefault ? 1 : (static_cast<int>(firstDayOfWeek_) + 1) % 7 + 1;
  // Adding 7 before the remainder keeps the offset in 0 to 6. With Monday first (column day 2) and
  // the 1st on a Wednesday (4), the offset is 2, so the grid opens with two days of the previous
  // month.
  const int offset = (DayOfWeek(first) - firstColumn + 7) % 7;
  return first - offset;
}

TSize TMonthCalendar::GetMinSize() {
  const TLayout l = Layout();
  int32_t bottom = l.Grid.Bottom;
  if (showToday_) bottom = l.TodayLine.Bottom;
  return {l.Grid.Right + l.Margin, bottom + l.Margin};
}

TMonthCalendar::TLayout TMonthCalendar::Layout() {
  TLayout l;
  const TTextMetric tm = ScreenDevice().GetTextMetrics(Font().Desc());
  TFontDesc desc = Font().Desc();
  // Widths are measured as for level text, even if the control's font is turned.
  desc.Orientation = 0;
  int32_t widest = ScreenDevice().TextExtent(desc, "00").cx;
  for (const std::string& name : FormatSettings().ShortDayNames) widest = std::max(widest, ScreenDevice().TextExtent(desc, name).cx);
  l.Margin = 4;
  l.CellW = widest + 8;
  l.CellH = tm.Height + 4;
  const int32_t width = 7 * l.CellW;
  const int32_t titleH = tm.Height + 8;
  l.Title = Bounds(l.Margin, l.Margin, width, titleH);
  const int32_t button = titleH - 4;
  l.Prev = Bounds(l.Title.Left + 2, l.Title.Top + 2, button, button);
  l.Next = Bounds(l.Title.Right - 2 - button, l.Title.Top + 2, button, button);
  l.DayNames = Bounds(l.Margin, l.Title.Bottom + 2, width, l.CellH);
  // Six rows are always kept, since up to 6 leading days plus 31 need 37 cells, more than five
  // rows hold.
  l.Grid = Bounds(l.Margin, l.DayNames.Bottom + 2, width, 6 * l.CellH);
  l.TodayLine = Bounds(l.Margin, l.Grid.Bottom + 4, width, l.CellH);
  return l;
}

TMonthCalHitTest TMonthCalendar::HitTest(TPoint p, TDateTime* date) {
  const TLayout l = Layout();
  // The buttons lie inside the title, so they must be tested before it.
  if (l.Prev.Contains(p)) return mchtTitleBtnPrev;
  if (l.Next.Contains(p)) return mchtTitleBtnNext;
  if (l.Title.Contains(p)) return mchtTitle;
  if (l.DayNames.Contains(p)) return mchtDayOfWeek;
  if (l.Grid.Contains(p)) {
    const int col = (p.X - l.Grid.Left) / l.CellW;
    const int row = (p.Y - l.Grid.Top) / l.CellH;
    // The same row and column order as in Paint. The caller's date is written only for grid days
    // and the today line.
    const TDateTime day = FirstShownDay() + row * 7 + col;
    if (date) *date = day;
    uint16_t y = 0, m = 0, d = 0, cy = 0, cm = 0, cd = 0;
    DecodeDate(day, y, m, d);
    DecodeDate(date_, cy, cm, cd);
    if (y == cy && m == cm) return mchtCalendarDay;
    return (y < cy || (y == cy && m < cm)) ? mchtPrevMonthDay : mchtNextMonthDay;
  }
  if (showToday_ && l.TodayLine.Contains(p)) {
    if (date) DayOf(Today(), *date);
    return mchtToday;
  }
  return mchtNowhere;
}

void TMonthCalendar::CMFontChanged(TMessage& message) {
  TCustomControl::CMFontChanged(message);
  const TSize size = GetMinSize();
  // Grows the control to fit the new font but does not shrink it.
  SetBounds(Left(), Top(), std::max(Width(), size.cx), std::max(Height(), size.cy));
}

void TMonthCalendar::Paint() {
  TCanvas& c = Canvas();
  const TLayout l = Layout();
  c.Font().Assign(&Font());
  c.Brush().SetColor(colors_.BackColor);
  // The control is marked csOpaque, so it has to cover its whole client area itself.
  c.FillRect(ClientRect());
  // Title: month and year between the two buttons.
  uint16_t y = 0, m = 0, d = 0;
  DecodeDate(date_, y, m, d);
  c.Brush().SetColor(colors_.TitleBackColor);
  c.FillRect(l.Title);
  // Text is drawn with a clear brush so that it does not paint over the fill behind it; the brush
  // goes back to solid for each fill or frame.
  c.Brush().SetStyle(bsClear);
  c.Font().SetColor(colors_.TitleTextColor);
  TRect title = l.Title;
  c.DrawText(std::to_string(y) + "\x94\x4E" + FormatSettings().LongMonthNames[m - 1], title, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  DrawArrow(c, l.Prev, DFCS_SCROLLLEFT, colors_.TitleTextColor);
  DrawArrow(c, l.Next, DFCS_SCROLLRIGHT, colors_.TitleTextColor);
  // Day names, from the first column's day.
  c.Brush().SetStyle(bsSolid);
  c.Brush().SetColor(colors_.MonthBackColor);
  c.FillRect(Rect(l.DayNames.Left, l.DayNames.Top, l.Grid.Right, l.Grid.Bottom));
  c.Brush().SetStyle(bsClear);
  c.Font().SetColor(colors_.TitleBackColor);
  const TDateTime first = FirstShownDay();
  for (int col = 0; col < 7; ++col) {
    TRect cell = Bounds(l.DayNames.Left + col * l.CellW, l.DayNames.Top, l.CellW, l.CellH);
    c.DrawText(FormatSettings().ShortDayNames[DayOfWeek(first + col) - 1], cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  c.Pen().SetColor(clBtnShadow);
  c.MoveTo(l.DayNames.Left, l.DayNames.Bottom);
  c.LineTo(l.DayNames.Right, l.DayNames.Bottom);
  // The days.
  TDateTime today = 0;
  const bool hasToday = DayOf(Today(), today);
  for (int i = 0; i < 42; ++i) {
    const TDateTime day = first + i;
    TRect cell = Bounds(l.Grid.Left + (i % 7) * l.CellW, l.Grid.Top + (i / 7) * l.CellH, l.CellW, l.CellH);
    uint16_t dy = 0, dm = 0, dd = 0;
    DecodeDate(day, dy, dm, dd);
    // Cells before the first or after the last day of the calendar stay blank.
    if (dy == 0) continue;
    const bool inMonth = dy == y && dm == m;
    // Exact comparison works because date_ and the grid days are both whole days.
    if (day == date_) {
      c.Brush().SetStyle(bsSolid);
      c.Brush().SetColor(colors_.TitleBackColor);
      c.FillRect(cell);
      c.Brush().SetStyle(bsClear);
      c.Font().SetColor(colors_.TitleTextColor);
    } else {
      c.Font().SetColor(inMonth ? colors_.TextColor : colors_.TrailingTextColor);
    }
    c.DrawText(std::to_string(dd), cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (showTodayCircle_ && hasToday && day == today) {
      c.Brush().SetStyle(bsSolid);
      c.Brush().SetColor(clRed);
      c.FrameRect(cell);
      c.Brush().SetStyle(bsClear);
    }
  }
  if (showToday_ && hasToday) {
    uint16_t ty = 0, tmo = 0, td = 0;
    DecodeDate(today, ty, tmo, td);
    c.Font().SetColor(colors_.TextColor);
    TRect line = l.TodayLine;
    const std::string text = std::string(SCalendarToday) + std::to_string(ty) + FormatSettings().DateSeparator + TwoDigits(tmo) +
                             FormatSettings().DateSeparator + TwoDigits(td);
    c.DrawText(text, line, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  c.Brush().SetStyle(bsSolid);
  if (Focused()) c.DrawFocusRect(ClientRect());
}

void TMonthCalendar::CalendarKey(uint16_t key) {
  // A negative key state means the key is down.
  const bool ctrl = GetKeyState(VK_CONTROL) < 0;
  uint16_t y = 0, m = 0, d = 0;
  DecodeDate(date_, y, m, d);
  switch (key) {
    case VK_LEFT: UserDate(date_ - 1); break;
    case VK_RIGHT: UserDate(date_ + 1); break;
    case VK_UP: UserDate(date_ - 7); break;
    case VK_DOWN: UserDate(date_ + 7); break;
    case VK_PRIOR: UserDate(AddMonths(date_, ctrl ? -12 : -1)); break;
    case VK_NEXT: UserDate(AddMonths(date_, ctrl ? 12 : 1)); break;
    case VK_HOME: UserDate(EncodeDate(y, m, 1)); break;
    case VK_END: UserDate(EncodeDate(y, m, DaysInAMonth(y, m))); break;
    default: break;
  }
}

// Keys and left presses are used up here and do not reach the inherited handler, including keys
// that CalendarKey ignores.
void TMonthCalendar::DefaultHandler(TMessage& m) {
  switch (m.Msg) {
    case WM_KEYDOWN: CalendarKey(static_cast<uint16_t>(m.WParam)); return;
    // Asks for the arrow keys, which a dialog would otherwise use to move the focus.
    case WM_GETDLGCODE: m.Result = DLGC_WANTARROWS; return;
    case WM_LBUTTONDOWN:
    // A double click counts as one more press, so quick clicks on a title button step a month each
    // time.
    case WM_LBUTTONDBLCLK: {
      if (!Focused() && CanFocus()) SetFocus();
      TDateTime day = 0;
      switch (HitTest(LParamToPoint(m.LParam), &day)) {
        case mchtTitleBtnPrev: UserDate(AddMonths(date_, -1)); break;
        case mchtTitleBtnNext: UserDate(AddMonths(date_, 1)); break;
        case mchtCalendarDay:
        case mchtPrevMonthDay:
        case mchtNextMonthDay:
        case mchtToday: UserDate(day); break;
        default: break;
      }
      return;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: Invalidate(); return;
    default: break;
  }
  TCustomControl::DefaultHandler(m);
}
