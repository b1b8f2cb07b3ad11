// The month calendar: one month at a time, with a title that steps months (the previous and
// next buttons), a row of day names, six weeks of days (the neighbouring months' days greyed),
// the chosen date highlighted, today circled, and a "today" line that chooses today. Arrows,
// Page Up/Down (months; with Ctrl, years), Home and End move the date; a press on a day
// chooses it. Drawn by the control itself, the same on every screen.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/DateTime.h"
#include "platform/gui/Controls.h"

// The label of the today line, before the date.
inline constexpr char SCalendarToday[] = "\x8D\xA1\x93\xFA: ";  // "今日: "

enum TCalDayOfWeek { dowMonday, dowTuesday, dowWednesday, dowThursday, dowFriday, dowSaturday, dowSunday, dowLocaleDefault };

// What lies under a point of the calendar.
enum TMonthCalHitTest {
  mchtNowhere,
  mchtTitle,         // the title (month and year)
  mchtTitleBtnPrev,  // the previous-month button
  mchtTitleBtnNext,  // the next-month button
  mchtDayOfWeek,     // the row of day names
  mchtCalendarDay,   // a day of the month shown
  mchtPrevMonthDay,  // a day of the previous month (greyed)
  mchtNextMonthDay,  // a day of the next month (greyed)
  mchtToday,         // the today line
};

struct TCalColors {
  TColor BackColor = clWindow;
  TColor TextColor = clWindowText;
  TColor TitleBackColor = clActiveCaption;
  TColor TitleTextColor = clWhite;
  TColor MonthBackColor = clWindow;
  TColor TrailingTextColor = clGrayText;
};

class TMonthCalendar : public TCustomControl {
 public:
  explicit TMonthCalendar(TComponent* owner);

  // The chosen date (the day only; a time of day is dropped), kept within MinDate .. MaxDate.
  TDateTime Date() const { return date_; }
  void SetDate(TDateTime value);
  // 0: no limit.
  TDateTime MinDate() const { return minDate_; }
  void SetMinDate(TDateTime value);
  TDateTime MaxDate() const { return maxDate_; }
  void SetMaxDate(TDateTime value);
  // The first column's day (the locale's default: Sunday).
  TCalDayOfWeek FirstDayOfWeek() const { return firstDayOfWeek_; }
  void SetFirstDayOfWeek(TCalDayOfWeek value);
  bool ShowToday() const { return showToday_; }
  void SetShowToday(bool value);
  bool ShowTodayCircle() const { return showTodayCircle_; }
  void SetShowTodayCircle(bool value);
  TCalColors& CalColors() { return colors_; }
  // The size one month needs (the control's client area is made this size).
  TSize GetMinSize();
  // What lies under a client point, and the day there (for days and the today line).
  TMonthCalHitTest HitTest(TPoint p, TDateTime* date = nullptr);
  // The first day the grid shows (in the top-left cell).
  TDateTime FirstShownDay();

  // The user changed the date.
  TNotifyEvent OnChange;

  void DefaultHandler(TMessage& message) override;

 protected:
  // Today's date (the screen's day; tests replace it).
  virtual TDateTime Today();
  void Paint() override;
  virtual void Change();
  void CMFontChanged(TMessage& message) override;
  // Sets the date as the user does (OnChange when it changed).
  void UserDate(TDateTime value);

 private:
  struct TLayout {
    int32_t CellW = 0, CellH = 0, Margin = 0;
    TRect Title, Prev, Next, DayNames, Grid, TodayLine;
  };
  TLayout Layout();
  TDateTime Clamp(TDateTime value) const;
  // The date months away, the day cut to the month's length.
  static TDateTime AddMonths(TDateTime date, int months);
  void CalendarKey(uint16_t key);

  TDateTime date_ = 0;
  TDateTime minDate_ = 0;
  TDateTime maxDate_ = 0;
  TCalDayOfWeek firstDayOfWeek_ = dowLocaleDefault;
  bool showToday_ = true;
  bool showTodayCircle_ = true;
  TCalColors colors_;
};
