/*
 * Tests date and time editing in two layers: the free functions that work on format strings and
 * parts, then the edit control driven by simulated keys, wheel and mouse. In the first layer an
 * edit format is parsed into a mask, a display format and element positions, text is read into
 * numeric parts, and the parts are converted to a date value or refused. The control tests check
 * the same rules through the text, the value, the drop-down calendar, the recent-entries list and
 * a bound field. Results depend on process-wide format settings and on the current day, so the
 * fixture sets the former before it creates the edit and a subclass fixes the latter.
 */
#include "controls/DBDateTimeEditEx.h"

#include <gtest/gtest.h>

#include "controls/tests/ControlsTestSupport.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/classlib/FormatSettings.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/StdCtrls.h"

namespace {

// Keeps the process-wide format settings of a test to itself.
class FormatSettingsGuard {
 public:
  // Takes a full copy of the settings, so a test may change several of them and the destructor
  // still puts all back in one assignment, also when an assertion ends the test early.
  FormatSettingsGuard() : saved_(FormatSettings()) {}
  ~FormatSettingsGuard() { FormatSettings() = saved_; }

 private:
  TFormatSettings saved_;
};

TEST(DateTimeFormatTest, DefaultFormatsForTheThreeOrdersAndBothYearLengths) {
  struct Case {
    std::string shortDate;
    TDateTimeKindEx kind;
    std::string expected;
  } cases[] = {
      {"yyyy/MM/dd", dtkDateEx, "YYYY/MM/DD"},
      {"yy/MM/dd", dtkDateEx, "YY/MM/DD"},
      {"M/d/yyyy", dtkDateEx, "MM/DD/YYYY"},
      {"MM/dd/yy", dtkDateEx, "MM/DD/YY"},
      {"dd.MM.yyyy", dtkDateEx, "DD/MM/YYYY"},
      {"d/M/yy", dtkDateEx, "DD/MM/YY"},
      {"", dtkDateEx, "DD/MM/YY"},
      {"yyyy/MM/dd", dtkTimeEx, "HH:NN:SS"},
      {"yyyy/MM/dd", dtkDateTimeEx, "YYYY/MM/DD HH:NN:SS"},
  };
  for (const Case& c : cases) {
    // The short date supplies only the order of the elements and the year length. Its own
    // separator and single-letter elements are not carried over: "dd.MM.yyyy" becomes DD/MM/YYYY
    // and "M/d/yyyy" becomes MM/DD/YYYY. An empty short date falls back to DD/MM/YY.
    EXPECT_EQ(DefaultEditFormatEx(c.kind, c.shortDate, FourDigitYearFormatEx(c.shortDate)), c.expected) << c.shortDate;
  }
  // Three year letters already count as a long year, two do not.
  EXPECT_TRUE(FourDigitYearFormatEx("yyy/m/d"));
  EXPECT_FALSE(FourDigitYearFormatEx("yy/m/d"));
}

TEST(DateTimeFormatTest, MaskDisplayFormatAndElements) {
  const TDateTimeFormatEx f = ParseEditFormatEx("YYYY/MM/DD");
  // The mask has three fields parted by semicolons: the input pattern, whether literals stay in
  // the text, and the character shown for an empty position, here a space.
  EXPECT_EQ(f.Mask, "9999/99/99;1; ");
  EXPECT_EQ(f.DisplayFormat, "YYYY/MM/DD");
  EXPECT_EQ(f.Template, "YYYY MM DD");
  // Positions are one-based, unlike the zero-based caret offsets of the control: the day starts at
  // 9, after four year digits, two month digits and two separators.
  EXPECT_EQ(f.Elements[dteYear].Pos, 1);
  EXPECT_EQ(f.Elements[dteYear].Length, 4);
  EXPECT_EQ(f.Elements[dteDay].Pos, 9);
  EXPECT_FALSE(f.Elements[dteHour].Present);
  // Literals: quoted in the display format, escaped in the mask when special there, a
  // backslash makes a letter literal, a double-byte literal stays whole.
  const std::string nen = Sjis("年"), so = Sjis("ソ");  // ソ ends in a backslash byte
  // Positions count bytes, not characters: the year fills 1 to 4 and the double-byte literal 5 and
  // 6, so the month starts at 7. The hour starts at 16, after the dash, the day, the quote, the D
  // and the second double-byte literal. The backslash itself takes no position.
  const TDateTimeFormatEx j = ParseEditFormatEx("YYYY" + nen + "MM-dd'\\D" + so + "HH");
  EXPECT_EQ(j.Mask, "9999" + nen + "99-99'D" + so + "99;1; ");
  EXPECT_EQ(j.DisplayFormat, "YYYY'" + nen + "'MM'-'dd'''D" + so + "'HH");
  EXPECT_EQ(j.Elements[dteMonth].Pos, 7);
  EXPECT_EQ(j.Elements[dteHour].Pos, 16);
  // The letter a has a meaning of its own in a mask, so as a literal it needs the backslash there.
  EXPECT_EQ(ParseEditFormatEx("HH:NN a").Mask, "99:99 \\a;1; ");
  // An escaped double-byte literal is the same literal: the second byte of 年 is no 'N'.
  const TDateTimeFormatEx e = ParseEditFormatEx("YYYY\\" + nen + "MM\\" + so);
  EXPECT_EQ(e.Mask, "9999" + nen + "99" + so + ";1; ");
  EXPECT_EQ(e.DisplayFormat, "YYYY'" + nen + "'MM'" + so + "'");
  EXPECT_EQ(e.Elements[dteMonth].Pos, 7);
  EXPECT_FALSE(e.Elements[dteMinute].Present);
}

// Letter case does not tell elements apart, so "mm:MM" is a duplicate month. A run past the
// element's limit is too long, and the reported position is the first letter over it, 5 for
// "YYYYY". A run within the limit but of a wrong length, such as "YYY" or "D", gets the length
// message.
TEST(DateTimeFormatTest, TheThreeFormatErrors) {
  struct Case {
    std::string format;
    std::string message;
  } cases[] = {
      {"YYYYY", "Element in EditFormat: \"Y\" is too long. Pos: 5"},
      {"DDD/MM", "Element in EditFormat: \"D\" is too long. Pos: 3"},
      {"D/MM", "Invalid datetime format element length: \"D\""},
      {"YYY", "Invalid datetime format element length: \"Y\""},
      {"DD/DD", "Duplicating datetime format element: \"D\""},
      {"mm:MM", "Duplicating datetime format element: \"M\""},
  };
  for (const Case& c : cases) {
    try {
      ParseEditFormatEx(c.format);
      // Reached only when the format was accepted without an exception, which would otherwise let
      // the case pass unnoticed.
      ADD_FAILURE() << c.format;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.format;
    }
  }
}

// The cases pin both ends of the hundred-year window. With 2026 as the current year, 65 is read as
// 2065, 39 years ahead, while 66 goes back to 1966. The 2090 case shows that the window moves with
// the current year and can cross into the next century.
TEST(DateTimeFormatTest, TwoDigitYearsAgainstThePinnedYear) {
  struct Case {
    int year, current, expected;
  } cases[] = {{70, 2026, 1970}, {30, 2026, 2030}, {65, 2026, 2065}, {66, 2026, 1966}, {0, 2026, 2000}, {99, 2026, 1999},
               {10, 2090, 2110}};
  for (const Case& c : cases) EXPECT_EQ(ExpandTwoDigitYearEx(c.year, c.current), c.expected) << c.year;
}

TEST(DateTimeFormatTest, ConvertingParts) {
  const TDateTimeFormatEx date = ParseEditFormatEx("YYYY/MM/DD");
  const TDateTime today = EncodeDate(2026, 5, 20);
  Variant v;
  TDateTimePartsEx parts{};
  // Reading only splits the text into numbers, so 31 February passes here. Whether the day exists
  // is decided by the conversion.
  ASSERT_TRUE(ReadDateTimePartsEx("2024/02/31", date, 2026, parts));
  EXPECT_FALSE(ConvertDateTimePartsEx(parts, date, Null(), false, today, v)) << "no 31 February";
  EXPECT_TRUE(v.IsNull());
  // With correction on, the day is cut to the last one of the month, the 29th because 2024 is a
  // leap year.
  EXPECT_TRUE(ConvertDateTimePartsEx(parts, date, Null(), true, today, v)) << "corrected: the day is cut";
  EXPECT_EQ(v.AsDateTime(), EncodeDate(2024, 2, 29));
  // A blank element or one with a non-digit already fails at reading, before any conversion.
  EXPECT_FALSE(ReadDateTimePartsEx("2024/  /01", date, 2026, parts));
  EXPECT_FALSE(ReadDateTimePartsEx("2024/x1/01", date, 2026, parts));
  // Over a previous value: the parts the format lacks are kept.
  const TDateTimeFormatEx time = ParseEditFormatEx("HH:NN");
  ASSERT_TRUE(ReadDateTimePartsEx("07:30", time, 2026, parts));
  const Variant previous = VarFromDateTime(EncodeDate(2020, 1, 2) + EncodeTime(9, 0, 42, 0));
  ASSERT_TRUE(ConvertDateTimePartsEx(parts, time, previous, false, today, v));
  // Hour and minute come from the text, while the date and the 42 seconds come from the previous
  // value, as HH:NN has no element for them.
  EXPECT_DOUBLE_EQ(v.AsDateTime(), EncodeDate(2020, 1, 2) + EncodeTime(7, 30, 42, 0));
}

// --- The control ---

// Today is pinned to 20 May 2026.
class TPinnedDateEdit : public TDBDateTimeEditEx {
 public:
  using TDBDateTimeEditEx::TDBDateTimeEditEx;
  using TCustomDBDateTimeEditEx::StepElement;

 protected:
  // Decides where the calendar opens for a null value, so that test does not depend on the clock.
  TDateTime Today() override { return EncodeDate(2026, 5, 20); }
};

class DateEditTest : public ControlsExTest {
 protected:
  // Being a member, it saves the settings before SetUp changes them and restores them when the
  // fixture is destroyed.
  FormatSettingsGuard guard;
  TPinnedDateEdit* edit = nullptr;
  TEdit* other = nullptr;
  TErrorLog errors;

  void SetUp() override {
    // Set before the edit is created, so that its default format comes out as YYYY/MM/DD, which
    // the offsets used in the tests rely on.
    FormatSettings().ShortDateFormat = "yyyy/mm/dd";
    FormatSettings().DateSeparator = '/';
    ControlsExTest::SetUp();
    edit = Make<TPinnedDateEdit>(10, 10, 150, 21);
    other = Make<TEdit>(10, 80, 100, 21);
  }
  void Caret(int pos) { edit->Select(pos, 0); }
  // A point on a day of the shown month other than `chosen` (that day in `picked`); -1, -1
  // when there is none.
  static TPoint DayOtherThan(TPopupMonthCalendarEx* cal, TDateTime chosen, TDateTime& picked) {
    // Scans the client area row by row and stops at the first pixel that hits a suitable day, so
    // no layout of the calendar has to be known here.
    for (int32_t y = 0; y < cal->ClientHeight(); ++y) {
      for (int32_t x = 0; x < cal->ClientWidth(); ++x) {
        TDateTime d = 0;
        if (cal->HitTest({x, y}, &d) == mchtCalendarDay && d != chosen) {
          picked = d;
          // The scan meets the day at the edge of its area; two pixels further in, the point lies
          // clearly inside it.
          return {x + 2, y + 2};
        }
      }
    }
    return {-1, -1};
  }
};

TEST_F(DateEditTest, KindsFormatsAndTheInvalidTextError) {
  EXPECT_EQ(edit->Kind(), dtkDateEx);
  EXPECT_EQ(edit->EditFormat(), "YYYY/MM/DD");
  EXPECT_EQ(edit->EditMask(), "9999/99/99;1; ");
  EXPECT_TRUE(edit->Value().IsNull());
  edit->SetText("2024/05/05");
  EXPECT_EQ(edit->Value().AsDateTime(), EncodeDate(2024, 5, 5));
  // Changing the kind keeps the value and writes it again in the new format, here with midnight as
  // its time.
  edit->SetKind(dtkDateTimeEx);
  EXPECT_EQ(edit->EditText(), "2024/05/05 00:00:00");
  edit->SetEditFormat("YY/MM/DD");
  EXPECT_EQ(edit->Kind(), dtkCustomEx);
  edit->SetText("70/01/02");
  EXPECT_EQ(edit->Value().AsDateTime(), EncodeDate(1970, 1, 2));
  edit->SetText("30/01/02");
  EXPECT_EQ(edit->Value().AsDateTime(), EncodeDate(2030, 1, 2));
  try {
    edit->SetText("7x/01/02");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid datetime: \"7x/01/02\"");
  }
  EXPECT_THROW(edit->SetEditFormat("DDD"), Exception);
  edit->SetText("");
  EXPECT_TRUE(edit->Value().IsNull());
  // A text that reads as no element at all is refused as well, and leaves value and text as
  // they were; only a text of blanks is no value.
  edit->SetKind(dtkDateTimeEx);
  edit->SetText("2024/05/05 10:00:00");
  for (const std::string bad : {"12:00", "abc", "    /  /   10:00:00", "2024/02/  "}) {
    try {
      edit->SetText(bad);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid datetime: \"" + bad + "\"");
    }
    // Checked after each refused text, so a setter that changed the value or the text before
    // throwing would be noticed.
    EXPECT_EQ(edit->Value().AsDateTime(), ComposeDateTime(EncodeDate(2024, 5, 5), EncodeTime(10, 0, 0, 0))) << bad;
    EXPECT_EQ(edit->EditText(), "2024/05/05 10:00:00") << bad;
  }
  edit->SetText("    /  /     :  :  ");
  EXPECT_TRUE(edit->Value().IsNull());
}

TEST_F(DateEditTest, SteppingWrapsAround) {
  struct Case {
    std::string format, text;
    int caret;
    bool up;
    std::string expected;
  } cases[] = {
      {"YYYY/MM/DD", "2024/01/31", 8, true, "2024/01/01"},   // the day wraps at 31 whatever the month
      {"YYYY/MM/DD", "2024/02/31", 9, true, "2024/02/01"},
      {"YYYY/MM/DD", "9999/01/01", 0, true, "0001/01/01"},
      {"YYYY/MM/DD", "2024/12/05", 5, true, "2024/01/05"},
      {"YYYY/MM/DD", "2024/01/05", 4, false, "2024/12/05"},  // on the separator: the element after it
      {"HH:NN:SS", "00:00:00", 0, false, "23:00:00"},
      {"HH:NN:SS", "00:59:00", 3, true, "00:00:00"},
      {"HH:NN:SS", "00:00:00", 6, false, "00:00:59"},
      {"YYYY/MM/DD", "    /01/01", 1, true, "0001/01/01"},   // unreadable counts as 0
  };
  for (const Case& c : cases) {
    edit->SetEditFormat(c.format);
    // Sets the text as it stands, including a blank year, which SetText would have to read as a
    // value first.
    edit->SetEditText(c.text);
    Caret(c.caret);
    // Each element wraps within its own range and carries nothing over: minute 59 steps to 00 and
    // the hour stays 00. The year runs from 1 to 9999, so 9999 steps up to 0001.
    edit->StepElement(c.up);
    EXPECT_EQ(edit->EditText(), c.expected) << c.format << " " << c.text << " at " << c.caret;
  }
  // The element stays selected, and the keys and the wheel step it.
  edit->SetEditFormat("YYYY/MM/DD");
  edit->SetText("2024/05/05");
  Focus(edit);
  // Offset 6 is the second digit of the month; the step then selects the whole element, offset 5
  // with length 2.
  Caret(6);
  screen.PressKey(VK_UP);
  EXPECT_EQ(edit->EditText(), "2024/06/05");
  EXPECT_EQ(edit->SelStart(), 5);
  EXPECT_EQ(edit->SelLength(), 2);
  screen.PressKey(VK_DOWN);
  screen.PressKey(VK_DOWN);
  EXPECT_EQ(edit->EditText(), "2024/04/05");
  Wheel(edit, 120);
  EXPECT_EQ(edit->EditText(), "2024/05/05") << "away from the user: up";
  EXPECT_EQ(edit->Value().AsDateTime(), EncodeDate(2024, 5, 5));
  edit->SetReadOnly(true);
  screen.PressKey(VK_UP);
  EXPECT_EQ(edit->EditText(), "2024/05/05") << "read-only: no step";
}

TEST_F(DateEditTest, TypedTextBecomesTheValueOrNull) {
  Focus(edit);
  Caret(0);
  screen.TypeText("20240231");
  EXPECT_EQ(edit->EditText(), "2024/02/31");
  // The text is complete but the day does not exist, so the value is already null while the typed
  // text still stands. Only leaving the edit blanks the text, and without an error message.
  EXPECT_TRUE(edit->Value().IsNull());
  Focus(other);
  EXPECT_TRUE(errors.Messages.empty());
  EXPECT_EQ(edit->Text(), "    /  /  ") << "an invalid date leaves an empty text";
  EXPECT_TRUE(edit->Value().IsNull());
  Focus(edit);
  Caret(0);
  screen.TypeText("20240229");
  EXPECT_EQ(edit->Value().AsDateTime(), EncodeDate(2024, 2, 29));
  // Typing the separator jumps to the next element.
  Caret(0);
  screen.TypeText("/");
  EXPECT_EQ(edit->SelStart(), 5);
  EXPECT_EQ(edit->SelLength(), 2);
  screen.TypeText("/");
  EXPECT_EQ(edit->SelStart(), 8);
  // A date half erased is no value either: null, not merely unassigned.
  Caret(10);
  // Two backspaces from the end erase both day digits; the remaining year and month are not enough
  // for a value.
  screen.TypeKey(VK_BACK);
  screen.TypeKey(VK_BACK);
  EXPECT_EQ(edit->EditText(), "2024/02/  ");
  EXPECT_TRUE(edit->Value().IsNull()) << edit->Value().VType();
}

// Home, then Shift+End, selects the whole date: the date typed next replaces it.
TEST_F(DateEditTest, HomeThenShiftEndSelectsTheWholeDate) {
  edit->SetValue(VarFromDateTime(EncodeDate(2025, 12, 31)));
  Focus(edit);
  screen.PressKey(VK_HOME);
  screen.PressKey(VK_END, {ssShift});
  EXPECT_EQ(edit->SelStart(), 0);
  EXPECT_EQ(edit->SelLength(), 10);
  screen.TypeText("20260101");
  EXPECT_EQ(edit->EditText(), "2026/01/01");
  ASSERT_FALSE(edit->Value().IsNull());
  EXPECT_EQ(edit->Value().AsDateTime(), EncodeDate(2026, 1, 1));
}

TEST_F(DateEditTest, ADateTypedWithItsSeparatorsReadsAsTyped) {
  edit->SetValue(VarFromDateTime(EncodeDate(2024, 6, 12)));
  Focus(edit);
  struct Case {
    const char* how;
    bool selectAll;
  };
  for (const Case& c : {Case{"caret at the start", false}, Case{"whole text selected", true}}) {
    if (c.selectAll) {
      edit->SelectAll();
    } else {
      Caret(0);
    }
    // A separator typed after a full element must not skip the next one: if the slash after 2026
    // jumped over the month, 12 would land in the day.
    screen.TypeText("2026/12/10");
    EXPECT_EQ(edit->Text(), "2026/12/10") << c.how;
    ASSERT_FALSE(edit->Value().IsNull()) << c.how;
    EXPECT_EQ(edit->Value().AsDateTime(), EncodeDate(2026, 12, 10)) << c.how;
    // Puts the old date back, so that the second pass cannot succeed on what the first one left.
    edit->SetValue(VarFromDateTime(EncodeDate(2024, 6, 12)));
  }
}

TEST_F(DateEditTest, TheCalendarAcceptsWithEnterKeepingTheTimeAndCancelsWithEscape) {
  edit->SetKind(dtkDateTimeEx);
  edit->SetValue(VarFromDateTime(EncodeDate(2024, 5, 5) + EncodeTime(13, 45, 0, 0)));
  std::vector<bool> closes;
  int drops = 0;
  edit->OnDropDown = [&](TObject*) { ++drops; };
  edit->OnCloseUp = [&](TObject*, bool accept) { closes.push_back(accept); };
  Focus(edit);
  screen.PressKey(VK_DOWN, TShiftState{ssAlt});
  ASSERT_NE(edit->Calendar(), nullptr);
  EXPECT_EQ(drops, 1);
  EXPECT_TRUE(edit->Calendar()->Visible());
  EXPECT_EQ(edit->Calendar()->Date(), EncodeDate(2024, 5, 5));
  // The calendar opens directly below the edit; both sides are in screen coordinates.
  EXPECT_EQ(edit->Calendar()->Top(), edit->ClientToScreen({0, 0}).Y + edit->Height());
  screen.PressKey(VK_RIGHT);
  EXPECT_EQ(edit->Calendar()->Date(), EncodeDate(2024, 5, 6)) << "arrows go to the calendar";
  screen.TypeKey(VK_RETURN);
  EXPECT_FALSE(edit->Calendar()->Visible());
  // Accepting replaces only the date, here by 6 May; 13:45 is kept from the old value.
  EXPECT_DOUBLE_EQ(edit->Value().AsDateTime(), EncodeDate(2024, 5, 6) + EncodeTime(13, 45, 0, 0));
  screen.PressKey(VK_DOWN, TShiftState{ssAlt});
  screen.PressKey(VK_RIGHT);
  screen.TypeKey(VK_ESCAPE);
  EXPECT_FALSE(edit->Calendar()->Visible());
  // Escape drops the calendar's move to 7 May, so the value accepted before it remains.
  EXPECT_DOUBLE_EQ(edit->Value().AsDateTime(), EncodeDate(2024, 5, 6) + EncodeTime(13, 45, 0, 0));
  EXPECT_EQ(closes, (std::vector<bool>{true, false}));
  // A null value opens on today (the pinned day).
  edit->SetValue(Null());
  screen.PressKey(VK_DOWN, TShiftState{ssAlt});
  EXPECT_EQ(edit->Calendar()->Date(), EncodeDate(2026, 5, 20));
  Focus(other);
  EXPECT_FALSE(edit->Calendar()->Visible()) << "losing the focus closes it";
}

TEST_F(DateEditTest, ArrowsLeaveASelectionAtItsEnds) {
  edit->SetText("2024/05/05");
  Focus(edit);
  edit->Select(5, 5);
  // The selection starts at offset 5. Offset 4 is a separator and takes no input, so the caret
  // lands on 3.
  screen.PressKey(VK_LEFT);
  EXPECT_EQ(edit->SelStart(), 3) << "from the selection's start to the input before it";
  edit->Select(0, 4);
  screen.PressKey(VK_RIGHT);
  EXPECT_EQ(edit->SelStart(), 5) << "from the last selected character, one on (over the separator)";
}

TEST_F(DateEditTest, APressElsewhereClosesTheCalendar) {
  Focus(edit);
  screen.PressKey(VK_DOWN, TShiftState{ssAlt});
  ASSERT_TRUE(edit->CalendarShowing());
  std::vector<bool> closes;
  edit->OnCloseUp = [&](TObject*, bool accept) { closes.push_back(accept); };
  // The message carries the pressed control as an integer. The cast to the base class comes first,
  // because the receiver turns the number back into a pointer without any adjustment. Focus does
  // not move here, so the message alone has to close the calendar.
  edit->Perform(CM_CANCELMODE, 0, reinterpret_cast<intptr_t>(static_cast<TControl*>(other)));
  EXPECT_FALSE(edit->CalendarShowing());
  EXPECT_EQ(closes, std::vector<bool>{false});
}

TEST_F(DateEditTest, DraggingFromTheButtonIntoTheCalendarPicksADay) {
  edit->SetValue(VarFromDateTime(EncodeDate(2024, 5, 5)));
  screen.Process();
  TEditButtonControlEx* main = edit->ButtonControl(0);
  // The button is pressed but not released: the calendar opens on the press, and the one release
  // at the end picks the day. Focus is not set beforehand either, so the press has to give it to
  // the edit.
  screen.MouseDown(At(main, 3, 3));
  ASSERT_TRUE(edit->CalendarShowing());
  TPopupMonthCalendarEx* cal = edit->Calendar();
  // A day of the shown month that is not the chosen one.
  TDateTime picked = 0;
  const TPoint day = DayOtherThan(cal, EncodeDate(2024, 5, 5), picked);
  ASSERT_GE(day.X, 0);
  screen.MoveMouse(At(cal, day.X, day.Y));
  EXPECT_TRUE(edit->CalendarShowing());
  EXPECT_TRUE(edit->Focused()) << "the edit keeps the focus";
  screen.MouseUp(At(cal, day.X, day.Y));
  EXPECT_FALSE(edit->CalendarShowing());
  EXPECT_EQ(edit->Value().AsDateTime(), picked);
}

// Opened by a click on its button, the calendar takes a day from a click of its own: the press
// leaves the edit active and focused, the release on the day accepts it.
TEST_F(DateEditTest, AClickOnADayOfTheOpenCalendarPicksIt) {
  edit->SetKind(dtkDateTimeEx);
  edit->SetValue(VarFromDateTime(EncodeDate(2024, 5, 5) + EncodeTime(8, 30, 0, 0)));
  screen.Process();
  Focus(edit);
  // Here the release comes on the button itself and must leave the calendar open.
  screen.Click(At(edit->ButtonControl(0), 3, 3));
  ASSERT_TRUE(edit->CalendarShowing());
  TPopupMonthCalendarEx* cal = edit->Calendar();
  TDateTime picked = 0;
  const TPoint day = DayOtherThan(cal, EncodeDate(2024, 5, 5), picked);
  ASSERT_GE(day.X, 0);
  screen.MouseDown(At(cal, day.X, day.Y));
  EXPECT_TRUE(edit->CalendarShowing()) << "the press does not close it";
  EXPECT_TRUE(edit->Focused());
  screen.MouseUp(At(cal, day.X, day.Y));
  EXPECT_FALSE(edit->CalendarShowing());
  EXPECT_TRUE(edit->Focused());
  EXPECT_DOUBLE_EQ(edit->Value().AsDateTime(), picked + EncodeTime(8, 30, 0, 0));
}

TEST_F(DateEditTest, TheMRUFilterIgnoresTrailingBlanksAndSeparators) {
  edit->MRUList().SetActive(true);
  edit->MRUList().Items().Add("2024/05/05");
  edit->MRUList().Items().Add("2024/06/01");
  edit->MRUList().Items().Add("2023/01/01");
  Focus(edit);
  Caret(0);
  screen.TypeText("2024");
  ASSERT_NE(edit->MRUListBox(), nullptr);
  EXPECT_TRUE(edit->MRUList().DroppedDown());
  // Without its trailing blanks and separators the text is just "2024", which two of the three
  // entries begin with. Adding 06 makes it "2024/06" and leaves one.
  EXPECT_EQ(edit->MRUListBox()->Count(), 2) << "\"2024/  /  \" offers what begins with 2024";
  screen.TypeText("06");
  EXPECT_EQ(edit->MRUListBox()->Count(), 1);
}

TEST_F(DateEditTest, UpdateDataKeepsTheFieldPartsTheFormatLacks) {
  TMemDataSet ds(nullptr);
  ds.FieldDefs()->Add("WHEN", ftDateTime);
  ds.CreateDataSet();
  ds.AppendRecord({VarFromDateTime(EncodeDate(2024, 5, 5) + EncodeTime(13, 45, 0, 0))});
  TDataSource source(nullptr);
  source.SetDataSet(&ds);
  edit->SetDataSource(&source);
  edit->SetDataField("WHEN");
  EXPECT_EQ(edit->EditText(), "2024/05/05");
  Focus(edit);
  // Offset 8 is the first digit of the day, so the two digits typed next overwrite only that
  // element.
  Caret(8);
  screen.TypeText("09");
  Focus(other);
  // The field receives the new day only together with the time it already held, although the
  // format shows no time.
  EXPECT_DOUBLE_EQ(ds.FieldByName("WHEN")->AsDateTime(), EncodeDate(2024, 5, 9) + EncodeTime(13, 45, 0, 0));
  // Cleared text writes null.
  Focus(edit);
  edit->SetText("");
  // The null reaches the field at once, while the edit still has the focus.
  EXPECT_TRUE(ds.FieldByName("WHEN")->IsNull());
  // The data source and data set are locals and end before the edit does, so the edit must let go
  // of them first.
  edit->SetDataSource(nullptr);
}

}  // namespace
