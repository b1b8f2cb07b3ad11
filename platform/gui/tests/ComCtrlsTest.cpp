/*
 * Checks a month calendar's layout, hit testing, keyboard and mouse handling, drawing and date
 * limits. The fixture sizes the control to its minimum size and fixes both today and the chosen
 * date, so cell positions can be computed. Input changes the date and raises OnChange, which the
 * fixture counts; setting the date from code does not raise it.
 */
#include "platform/gui/ComCtrls.h"

#include <gtest/gtest.h>

#include "platform/gui/tests/StdControlsSupport.h"

namespace {

// A calendar whose today is Monday 6 May 2024.
class TFixedCalendar : public TMonthCalendar {
 public:
  using TMonthCalendar::TMonthCalendar;

 protected:
  // Fixed, so that the today line and the circled day do not depend on the machine's clock.
  TDateTime Today() override { return EncodeDate(2024, 5, 6); }
};

// With the 12-pixel font: cells 20 x 16, a margin of 4, the title 20 high, the day names at
// 26, the weeks from 44, the today line at 144.
TPoint Cell(int row, int col) { return {4 + col * 20 + 10, 44 + row * 16 + 8}; }

class CalendarTest : public StdControlsTest {
 protected:
  TFixedCalendar* cal = nullptr;
  int changes = 0;

  void SetUp() override {
    StdControlsTest::SetUp();
    cal = Make<TFixedCalendar>(10, 10, 10, 10);
    // The control is made with a token size first, because the size it needs is asked of the
    // control itself.
    const TSize size = cal->GetMinSize();
    cal->SetBounds(10, 10, size.cx, size.cy);
    cal->SetDate(EncodeDate(2024, 5, 6));
    cal->OnChange = [this](TObject*) { ++changes; };
    screen.Process();
  }
  std::string DateText() {
    uint16_t y = 0, m = 0, d = 0;
    DecodeDate(cal->Date(), y, m, d);
    return std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d);
  }
};

TEST_F(CalendarTest, TheLayoutOfAMonthAndWhatLiesWhere) {
  // The width is 4 + 7 * 20 + 4 = 148. In height, six weeks from 44 end at 140, the today line
  // starts at 144, and with 16 for it and a margin of 4 the total is 164.
  EXPECT_EQ(cal->GetMinSize(), (TSize{148, 164}));
  EXPECT_EQ(cal->FirstShownDay(), EncodeDate(2024, 4, 28)) << "1 May 2024 is a Wednesday; weeks start on Sunday";
  TDateTime day = 0;
  EXPECT_EQ(cal->HitTest(Cell(0, 0), &day), mchtPrevMonthDay);
  EXPECT_EQ(day, EncodeDate(2024, 4, 28));
  // Row 1, column 1 is 8 days after the first shown day: 28 April + 8 = 6 May. In the same way,
  // row 5, column 6 is 41 days on, 8 June.
  EXPECT_EQ(cal->HitTest(Cell(1, 1), &day), mchtCalendarDay);
  EXPECT_EQ(day, EncodeDate(2024, 5, 6));
  EXPECT_EQ(cal->HitTest(Cell(5, 6), &day), mchtNextMonthDay);
  EXPECT_EQ(day, EncodeDate(2024, 6, 8));
  EXPECT_EQ(cal->HitTest({10, 10}), mchtTitleBtnPrev);
  EXPECT_EQ(cal->HitTest({135, 10}), mchtTitleBtnNext);
  EXPECT_EQ(cal->HitTest({74, 10}), mchtTitle);
  EXPECT_EQ(cal->HitTest({74, 30}), mchtDayOfWeek);
  EXPECT_EQ(cal->HitTest({74, 150}, &day), mchtToday);
  EXPECT_EQ(day, EncodeDate(2024, 5, 6));
  EXPECT_EQ(cal->HitTest({1, 1}), mchtNowhere);
  cal->SetFirstDayOfWeek(dowMonday);
  EXPECT_EQ(cal->FirstShownDay(), EncodeDate(2024, 4, 29));
}

TEST_F(CalendarTest, TheKeysStepDaysWeeksMonthsAndYears) {
  cal->SetFocus();
  screen.PressKey(VK_RIGHT);
  EXPECT_EQ(DateText(), "2024-5-7");
  screen.PressKey(VK_DOWN);
  EXPECT_EQ(DateText(), "2024-5-14");
  screen.PressKey(VK_END);
  EXPECT_EQ(DateText(), "2024-5-31");
  screen.PressKey(VK_NEXT);
  EXPECT_EQ(DateText(), "2024-6-30") << "the day is cut to the shorter month";
  // With Ctrl the same key steps a year instead of a month.
  screen.PressKey(VK_PRIOR, {ssCtrl});
  EXPECT_EQ(DateText(), "2023-6-30");
  screen.PressKey(VK_HOME);
  EXPECT_EQ(DateText(), "2023-6-1");
  screen.PressKey(VK_UP);
  EXPECT_EQ(DateText(), "2023-5-25");
  // One change for each of the seven keys pressed above.
  EXPECT_EQ(changes, 7);
  cal->SetDate(EncodeDate(2020, 1, 1));
  EXPECT_EQ(changes, 7) << "the program's date is no user change";
}

TEST_F(CalendarTest, TheMouseChoosesDaysMonthsAndToday) {
  // 2 * 7 + 3 = 17 days after 28 April is 15 May.
  screen.Click(At(cal, Cell(2, 3).X, Cell(2, 3).Y));
  EXPECT_EQ(DateText(), "2024-5-15");
  screen.Click(At(cal, 10, 10));
  EXPECT_EQ(DateText(), "2024-4-15");
  screen.Click(At(cal, 135, 10));
  screen.Click(At(cal, 135, 10));
  EXPECT_EQ(DateText(), "2024-6-15");
  // 1 June 2024 is a Saturday, so with weeks starting on Sunday the first cell is 26 May.
  screen.Click(At(cal, Cell(0, 0).X, Cell(0, 0).Y));
  EXPECT_EQ(DateText(), "2024-5-26") << "a day of the month before moves there";
  screen.Click(At(cal, 74, 150));
  EXPECT_EQ(DateText(), "2024-5-6");
  EXPECT_TRUE(cal->Focused());
}

TEST_F(CalendarTest, TheTitleDaysAndTodayLineAreDrawn) {
  const std::vector<TDrawOp> texts = PaintOps(cal, dkDrawText);
  std::vector<std::string> all;
  for (const TDrawOp& op : texts) all.push_back(op.Text);
  // The order of drawing matters here: the title comes first, then the day names, and the today
  // line last.
  EXPECT_EQ(all.front(), "2024" + Sjis("年5月"));
  EXPECT_EQ(all[1], Sjis("日"));
  EXPECT_EQ(all.back(), Sjis("今日: 2024/05/06"));
  EXPECT_EQ(std::string(SCalendarToday), Sjis("今日: "));
  // The chosen day is highlighted; today is circled.
  const std::vector<TDrawOp> frames = PaintOps(cal, dkFrameRect);
  ASSERT_FALSE(frames.empty());
  // 6 May lies in row 1, column 1, hence one cell width and one cell height past the origin of the
  // grid.
  EXPECT_EQ(frames[0].Rect, Bounds(4 + 20, 44 + 16, 20, 16));
}

TEST_F(CalendarTest, MinAndMaxDatesHoldTheDate) {
  cal->SetMinDate(EncodeDate(2024, 5, 1));
  cal->SetMaxDate(EncodeDate(2024, 5, 31));
  cal->SetFocus();
  // A month on would be 6 June, past the maximum, so the date stops at 31 May. The step back then
  // stops at the minimum in the same way.
  screen.PressKey(VK_NEXT);
  EXPECT_EQ(DateText(), "2024-5-31");
  screen.PressKey(VK_PRIOR);
  EXPECT_EQ(DateText(), "2024-5-1");
  cal->SetDate(EncodeDate(1999, 1, 1));
  EXPECT_EQ(DateText(), "2024-5-1");
  // A time of day is dropped.
  cal->SetMinDate(0);
  // The fraction is the time of day, 0.75 being 18:00.
  cal->SetDate(EncodeDate(2024, 5, 20) + 0.75);
  EXPECT_EQ(cal->Date(), EncodeDate(2024, 5, 20));
}

TEST(CalendarWithoutScreenTest, ACalendarIsMadeBeforeAScreenIsInstalled) {
  // A precondition: a screen still installed by another test would make this one prove nothing.
  ASSERT_FALSE(ScreenDeviceInstalled());
  TMonthCalendar calendar(nullptr);
  calendar.SetDate(EncodeDate(2024, 2, 29));
  EXPECT_EQ(calendar.Date(), EncodeDate(2024, 2, 29));
}

}  // namespace
