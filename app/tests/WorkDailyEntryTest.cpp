// The main form's daily entry: choosing the worker, work lines and job splits with their
// limits, the time calculation and the confirmation with its boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/WorkDailyTestSupport.h"
#include "controls/DBCtrlsEx.h"
#include "controls/DBLookupEx.h"
#include "controls/DBDateTimeEditEx.h"
#include "data/VaruruQuery.h"
#include "platform/gui/Cursors.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/Screen.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"

namespace {

using dailytest::Caution;
using dailytest::DailyFormTest;
using dailytest::Info;
using dailytest::S;
using dailytest::TBox;
using dailytest::Warning;

// Fixture for the daily entry: each test begins with the main form started on a prepared folder
// and a new report being inserted. The tests call the form's handlers and datasets directly, then
// check the stored rows, the captions and the message boxes shown.
class DailyEntryTest : public DailyFormTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since starting on the folder builds on what it prepares.
    DailyFormTest::SetUp();
    StartOnPreparedFolder();
  }
  int32_t Stored(const std::string& field) {
    std::vector<std::string> v = Column("SELECT " + field + " FROM WORK_REPORT_TBL", field);
    return v.size() == 1 && !v[0].empty() ? std::stoi(v[0]) : -1;
  }
};

TEST_F(DailyEntryTest, ChoosingTheWorkerStoresTheReportAndAsksForConfirmation) {
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsInsert);
  EXPECT_FALSE(NeedsConfirmation());
  // Choosing the worker is what stores the new report. The row is posted at once and the dataset
  // goes on in edit state, so lines added later have a stored report to belong to.
  ChooseWorker(dailytest::kWorkerA);
  EXPECT_EQ(Count("WORK_REPORT_TBL"), 1);
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsEdit);
  EXPECT_TRUE(NeedsConfirmation());
  // Asterisks show in place of the times until a confirmation has calculated them.
  EXPECT_EQ(form->stxt_WorkTime->Caption(), "**:**");
  EXPECT_EQ(form->lbl_OverMinu->Caption(), "*");
  EXPECT_TRUE(form->pnl_Calc->Visible());
  EXPECT_TRUE(TakeBoxes().empty());
}

// The worker picked in its lookup combo box (as the user picks a row of its list) reaches the
// same handler; the note's box shows the note's name for its key.
TEST_F(DailyEntryTest, TheLookupBoxesPickTheWorkerAndShowTheNote) {
  // The entry box and the query box for the worker share one list source, while the note has its
  // own.
  EXPECT_EQ(form->dbLookEx_Shimei->ListSource(), form->dsDr_Shimei);
  EXPECT_EQ(form->dbLookEx_State->ListSource(), form->dsDr_State);
  EXPECT_EQ(form->dbLookEx_ShimeiQu->ListSource(), form->dsDr_Shimei);
  SetDate(2026, 6, 1);
  form->dbLookEx_Shimei->SetText(dailytest::kWorkerB);
  // Comparing with a one-element list also proves that exactly one report was stored.
  EXPECT_EQ(Column("SELECT SHIMEI FROM WORK_REPORT_TBL", "SHIMEI"), std::vector<std::string>{dailytest::kWorkerB});
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsEdit);
  EXPECT_TRUE(NeedsConfirmation());
  EXPECT_EQ(form->dbLookEx_Shimei->Text(), dailytest::kWorkerB);
  SetState(1);
  EXPECT_EQ(form->dbLookEx_State->Text(), S("休日出勤"));
  EXPECT_TRUE(TakeBoxes().empty());
}

// One day's input and the times expected from it. Overtime is the total above 480 minutes and not
// below zero: 300 + 240 = 540 gives 60, and 400 gives 0. With note 1 the whole total counts, so
// the same 540 gives 540; note 2 leaves the ordinary rule in force.
struct TimesCase {
  const char* name;
  std::vector<int> lines;
  std::optional<int> state;  // special note
  const char* workTime;
  int workMinutes;
  const char* overTime;
  int overMinutes;
};

TEST_F(DailyEntryTest, ConfirmationTotalsTheLinesAndStoresTheOvertime) {
  const TimesCase cases[] = {
      {"ordinary day", {300, 240}, std::nullopt, "09:00", 540, "01:00", 60},
      {"holiday work", {300, 240}, 1, "09:00", 540, "09:00", 540},
      {"early leave is no holiday", {300, 240}, 2, "09:00", 540, "01:00", 60},
      {"short day", {400}, std::nullopt, "06:40", 400, "00:00", 0},
      {"exactly the limit", {5000, 999}, std::nullopt, "99:59", 5999, "91:59", 5519},
  };
  int day = 1;
  for (const TimesCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case takes its own date, because a second report for the same worker and day would be
    // refused.
    SetDate(2026, 4, day++);
    ChooseWorker(dailytest::kWorkerA);
    SetState(c.state);
    int classId = dailytest::kClassOther;
    // The class number goes up with each line, since a report cannot hold two lines of the same
    // class.
    for (int minutes : c.lines) AddLine(classId++, minutes);
    Confirm();
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_FALSE(NeedsConfirmation());
    EXPECT_EQ(form->stxt_WorkTime->Caption(), c.workTime);
    EXPECT_EQ(form->lbl_WorkMinu->Caption(), std::to_string(c.workMinutes));
    EXPECT_EQ(form->stxt_OverTime->Caption(), c.overTime);
    EXPECT_EQ(form->lbl_OverMinu->Caption(), std::to_string(c.overMinutes));
    EXPECT_EQ(DbModule->sqlDw_Report->State(), dsBrowse);
    const std::string id = DbModule->sqlDw_Report->FieldByName("REPORT_ID")->AsString();
    // Reports of earlier cases stay in the table, so the query has to be narrowed to the current
    // one.
    EXPECT_EQ(Column("SELECT OVER_TIME FROM WORK_REPORT_TBL WHERE REPORT_ID = " + id, "OVER_TIME"),
              std::vector<std::string>{std::to_string(c.overMinutes)});
    // Moving on is allowed because the report has just been confirmed. It opens the new entry that
    // the next case fills.
    form->btn_NextClick(form->btn_Next);
    EXPECT_EQ(DbModule->sqlDw_Report->State(), dsInsert);
  }
}

TEST_F(DailyEntryTest, TheMachinePseudoWorkerHasNoNoteAndNoOvertime) {
  // The note is set before the worker on purpose: choosing the machine worker must drop it, which
  // the empty STATE_ID below confirms. Had it stayed, the day would count as holiday work.
  SetState(1);
  ChooseWorker(S("99:機械稼働時間"));
  EXPECT_FALSE(form->pnl_Calc->Visible());
  EXPECT_FALSE(form->lbl_State->Visible());
  EXPECT_FALSE(form->dbLookEx_State->Visible());
  // Only machine classes are listed.
  EXPECT_EQ(DbModule->sqlDr_Class->RecordCount(), 1);
  // 600 minutes would give a person 120 minutes of overtime, so the stored 0 shows that the rule
  // is skipped for the machine.
  AddLine(dailytest::kClassMachine, 600);
  Confirm();
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(Column("SELECT OVER_TIME FROM WORK_REPORT_TBL", "OVER_TIME"), std::vector<std::string>{"0"});
  EXPECT_EQ(Column("SELECT STATE_ID FROM WORK_REPORT_TBL", "STATE_ID"), std::vector<std::string>{""});
  // A person again: the note and the times come back.
  form->btn_NextClick(form->btn_Next);
  ChooseWorker(dailytest::kWorkerA);
  EXPECT_TRUE(form->pnl_Calc->Visible());
  EXPECT_TRUE(form->dbLookEx_State->Visible());
}

TEST_F(DailyEntryTest, AMachineReportRefusesAPersonsWorkClass) {
  ChooseWorker(S("99:機械稼働時間"));
  // The line itself is accepted; its class is checked against the worker when the report is
  // confirmed.
  AddLine(dailytest::kClassOther, 60);
  Confirm();
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Caution("機械集計以外の作業区分があります"), boxes[0]);
  EXPECT_TRUE(NeedsConfirmation());
}

TEST_F(DailyEntryTest, ATotalAbove5999IsRefusedAndTheReportStaysUnconfirmed) {
  ChooseWorker(dailytest::kWorkerA);
  // Each line is within the limit for a single line, but together they make 6000, one minute above
  // the highest total. This way the check on the total is what refuses them.
  AddLine(dailytest::kClassOther, 3000);
  AddLine(dailytest::kClassMachine, 3000);
  Confirm();
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Caution("作業時間合計が100時間(5999分)以上です"), boxes[0]);
  EXPECT_TRUE(NeedsConfirmation());
  // A refused confirmation leaves the times uncalculated on screen, and the stored overtime stays
  // 0 instead of the 5520 that 6000 - 480 would give.
  EXPECT_EQ(form->stxt_WorkTime->Caption(), "**:**");
  EXPECT_EQ(Column("SELECT OVER_TIME FROM WORK_REPORT_TBL", "OVER_TIME"), std::vector<std::string>{"0"});
}

TEST_F(DailyEntryTest, TheHourGlassShowsThroughoutTheConfirmation) {
  ChooseWorker(dailytest::kWorkerA);
  // The total is made too large so that a message box appears in the middle of the confirmation,
  // which is the moment at which the cursor can be sampled.
  AddLine(dailytest::kClassOther, 3000);
  AddLine(dailytest::kClassMachine, 3000);
  TCursor during = crDefault;
  screen.OnMessageBox = [&](const TShownMessageBox&) {
    during = Screen().Cursor();
    return 0;
  };
  Confirm();
  // The hook refers to a local variable, so it is removed before that variable goes out of scope.
  screen.OnMessageBox = nullptr;
  EXPECT_EQ(during, crHourGlass);
  // The cursor is restored even though the confirmation ended in a refusal.
  EXPECT_EQ(Screen().Cursor(), crDefault);
  EXPECT_EQ(TakeBoxes().size(), 1u);
}

TEST_F(DailyEntryTest, LineAndSplitMinutesOutside0To5999AreRefusedByTheirFields) {
  ChooseWorker(dailytest::kWorkerA);
  TVARURUQuery* work = DbModule->sqlDw_Work;
  // Choosing the worker has already opened a new line, so values can be set without an Append. A
  // refused value leaves that line open, and 5999 can still be entered after it.
  for (int bad : {6000, -1}) EXPECT_ANY_THROW(work->FieldByName("WORK_TIME")->SetAsInteger(bad)) << bad;
  work->FieldByName("WORK_TIME")->SetAsInteger(5999);
  EXPECT_EQ(work->FieldByName("WORK_TIME")->AsInteger(), 5999);
  TVARURUQuery* concrete = DbModule->sqlDw_Concrete;
  // The splits need an open record before a field can be set. It is cancelled afterwards so that
  // no half-filled split remains.
  concrete->Append();
  EXPECT_ANY_THROW(concrete->FieldByName("CONCRETE_TIME")->SetAsInteger(6000));
  concrete->Cancel();
}

// A line that cannot be stored (a second line of the same class) is not given splits: entering
// the split grid says so and leaves the line unstored.
TEST_F(DailyEntryTest, ALineThatCannotBeStoredGetsNoSplits) {
  ChooseWorker(dailytest::kWorkerA);
  AddLine(dailytest::kClassOther, 300);
  TVARURUQuery* work = DbModule->sqlDw_Work;
  work->Append();
  work->FieldByName("CLASS_ID")->SetAsInteger(dailytest::kClassOther);
  work->FieldByName("WORK_TIME")->SetAsInteger(60);
  // Ticking makes the form try to store the open line first, because a split needs the id of a
  // stored line. The duplicate class makes that fail.
  TickLine();
  const std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Warning("作業別入力に異常の可能性があります"), boxes[0]);
  EXPECT_EQ(Count("WORK_WORK_TBL"), 1);
  EXPECT_EQ(Count("WORK_CONCRETE_TBL"), 0);
  // The line stays open with what was typed, so the user can correct its class instead of entering
  // it again.
  EXPECT_EQ(work->State(), dsInsert);
  EXPECT_TRUE(NeedsConfirmation());
}

TEST_F(DailyEntryTest, SplitsAboveTheirLineStopTheConfirmation) {
  ChooseWorker(dailytest::kWorkerA);
  AddLine(dailytest::kClassOther, 120);
  TickLine();
  EXPECT_TRUE(form->pnl_Concrete->Visible());
  AddSplit(1, 100);
  // The splits add up to 100 + 30 = 130 minutes, 10 more than the line's 120. Storing them is
  // allowed; the comparison is made at the confirmation.
  AddSplit(2, 30);
  Confirm();
  EXPECT_TRUE(NeedsConfirmation());
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Caution("作業別時間が工事別合計より少ないです"), boxes[0]);
}

TEST_F(DailyEntryTest, SplitsWithinTheirLineAreStoredWithIt) {
  ChooseWorker(dailytest::kWorkerA);
  AddLine(dailytest::kClassOther, 120);
  TickLine();
  AddSplit(1, 100);
  // 100 + 20 = 120 equals the line's minutes exactly, so the limit is inclusive.
  AddSplit(2, 20);
  Confirm();
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_FALSE(NeedsConfirmation());
  EXPECT_EQ(Count("WORK_CONCRETE_TBL"), 2);
  // The flag that a line has splits is stored as text, hence the comparison with "True" and not
  // with a number.
  EXPECT_EQ(Column("SELECT CONC_LIVE FROM WORK_WORK_TBL", "CONC_LIVE"), std::vector<std::string>{"True"});
}

TEST_F(DailyEntryTest, ATickWithoutSplitsIsClearedByTheConfirmation) {
  ChooseWorker(dailytest::kWorkerA);
  AddLine(dailytest::kClassOther, 60);
  TickLine();
  // Ticking opens a new split. Cancelling it leaves the line ticked but without splits, and the
  // confirmation then resets the flag.
  DbModule->sqlDw_Concrete->Cancel();
  Confirm();
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(Column("SELECT CONC_LIVE FROM WORK_WORK_TBL", "CONC_LIVE"), std::vector<std::string>{"False"});
}

TEST_F(DailyEntryTest, ALineKeepsItsTickWhileSplitsRemain) {
  ChooseWorker(dailytest::kWorkerA);
  AddLine(dailytest::kClassOther, 60);
  TickLine();
  AddSplit(1, 30);
  // Plays the user removing the tick: the column's handler receives False and may replace it. A
  // split still exists, so the handler turns the value back to True and the split panel stays
  // open.
  const Variant kept =
      dailytest::UpdateData([this](auto&&... a) { form->dbGrdEx_WorkColumns5UpdateData(a...); }, Variant(false));
  EXPECT_TRUE(kept.AsBoolean());
  EXPECT_TRUE(form->pnl_Concrete->Visible());
}

TEST_F(DailyEntryTest, ASecondReportOfOneWorkerAndDayIsRefused) {
  SetDate(2026, 5, 1);
  ChooseWorker(dailytest::kWorkerA);
  AddLine(dailytest::kClassOther, 60);
  Confirm();
  form->btn_NextClick(form->btn_Next);
  // Empties the list of recorded boxes, so that the single box checked below can come only from
  // the second attempt.
  TakeBoxes();
  SetDate(2026, 5, 1);
  ChooseWorker(dailytest::kWorkerA);
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Warning("日付orシメイ異常の可能性あり"), boxes[0]);
  // A fresh new entry, and only the first report stored.
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsInsert);
  // The refused report is dropped rather than kept for correction, so the worker has to be chosen
  // again along with a free date.
  EXPECT_EQ(DbModule->sqlDw_Report->FieldByName("SHIMEI")->AsString(), "");
  EXPECT_EQ(Count("WORK_REPORT_TBL"), 1);
  // The same worker on another day is another report.
  SetDate(2026, 5, 2);
  ChooseWorker(dailytest::kWorkerA);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(Count("WORK_REPORT_TBL"), 2);
}

TEST_F(DailyEntryTest, AModifiedReportCannotBeLeft) {
  ChooseWorker(dailytest::kWorkerA);
  AddLine(dailytest::kClassOther, 60);
  const TBox confirmFirst = Caution("「入力内容の確定」をしてください");
  form->btn_NextClick(form->btn_Next);
  form->btn_PastNewClick(form->btn_PastNew);
  form->btn_DateQuClick(form->btn_DateQu);
  form->btn_AdminClick(form->btn_Admin);
  form->btn_ProductClick(form->btn_Product);
  // Starts as true, so the false checked below must come from the handler.
  bool canClose = true;
  form->FormCloseQuery(form, canClose);
  EXPECT_FALSE(canClose);
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  // Five buttons and the close query each ask once, which makes six boxes.
  ASSERT_EQ(boxes.size(), 6u);
  for (const TShownMessageBox& box : boxes) EXPECT_EQ(confirmFirst, box);
  // The button still offers the way to past reports, so its click did not switch the form over.
  EXPECT_EQ(form->btn_PastNew->Caption(), S("過去の修正と確認へ"));
  // Confirmed, it may be left.
  Confirm();
  // The variable is still false from the refused attempt, so a true result has to be set by the
  // handler.
  form->FormCloseQuery(form, canClose);
  EXPECT_TRUE(canClose);
}

TEST_F(DailyEntryTest, ConfirmingWithoutLinesAsksForThem) {
  ChooseWorker(dailytest::kWorkerA);
  // Choosing the worker opened a new line; cancelling it leaves the report without lines.
  DbModule->sqlDw_Work->Cancel();
  const TBox ask{S("作業別入力をしてください。\r\nキャンセルボタンで新規入力状態に戻ります。"), S("注意"),
                 MB_OKCANCEL | MB_ICONWARNING};
  // The answer is queued beforehand because the box opens and closes inside the confirmation.
  screen.AnswerMessageBox(IDOK);
  Confirm();
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(ask, boxes[0]);
  // OK returns to the entry: the stored report is kept and still needs confirming.
  EXPECT_EQ(Count("WORK_REPORT_TBL"), 1);
  EXPECT_TRUE(NeedsConfirmation());
  // Cancel drops the report and starts a new entry.
  DbModule->sqlDw_Work->Cancel();
  screen.AnswerMessageBox(IDCANCEL);
  Confirm();
  boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(ask, boxes[0]);
  // The report was stored when the worker was chosen, so dropping it has to delete the row and not
  // just cancel an edit.
  EXPECT_EQ(Count("WORK_REPORT_TBL"), 0);
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsInsert);
  EXPECT_FALSE(NeedsConfirmation());
}

TEST_F(DailyEntryTest, EnteringTheWorkGridWithoutAWorkerAsksForOne) {
  // Lines belong to a stored report, and without a worker there is none yet, so entering the grid
  // asks for the worker first.
  form->dbGrdEx_WorkEnter(form->dbGrdEx_Work);
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Caution("シメイを選択してください。"), boxes[0]);
  ChooseWorker(dailytest::kWorkerA);
  form->dbGrdEx_WorkEnter(form->dbGrdEx_Work);
  EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(DailyEntryTest, WritingTheKeyAloneGivesNewLinesAndSplitsTheirOwnersIds) {
  ChooseWorker(dailytest::kWorkerA);
  AddLine(dailytest::kClassOther, 60);
  Confirm();
  ASSERT_FALSE(NeedsConfirmation());
  TVARURUQuery* work = DbModule->sqlDw_Work;
  work->Append();
  work->FieldByName("CLASS_ID")->SetAsInteger(dailytest::kClassMachine);
  // Writing the class of a new line is enough to withdraw the confirmation, before the line is
  // posted.
  EXPECT_TRUE(NeedsConfirmation());
  work->FieldByName("WORK_TIME")->SetAsInteger(30);
  work->Post();
  const std::string reportId = DbModule->sqlDw_Report->FieldByName("REPORT_ID")->AsString();
  // REPORT_ID was not set here for the new line, yet both rows carry the id of the current report.
  EXPECT_EQ(Column("SELECT REPORT_ID FROM WORK_WORK_TBL", "REPORT_ID"), (std::vector<std::string>{reportId, reportId}));
  TickLine();
  TVARURUQuery* concrete = DbModule->sqlDw_Concrete;
  // No Append is needed, because ticking has already opened a new split.
  concrete->FieldByName("PRODUCT_ID")->SetAsInteger(2);
  concrete->FieldByName("CONCRETE_TIME")->SetAsInteger(10);
  concrete->Post();
  // In the same way the split receives the id of the line it was entered under.
  EXPECT_EQ(Column("SELECT WORK_ID FROM WORK_CONCRETE_TBL", "WORK_ID"),
            std::vector<std::string>{work->FieldByName("WORK_ID")->AsString()});
  Confirm();
  EXPECT_TRUE(TakeBoxes().empty());
  // 60 + 30 = 90: the split's 10 minutes are part of its line and are not added again.
  EXPECT_EQ(form->lbl_WorkMinu->Caption(), "90");
}

TEST_F(DailyEntryTest, ALineWithoutClassIsCancelledWhenTheGridIsLeft) {
  ChooseWorker(dailytest::kWorkerA);
  TVARURUQuery* work = DbModule->sqlDw_Work;
  ASSERT_EQ(work->State(), dsInsert);
  work->FieldByName("WORK_TIME")->SetAsInteger(30);
  // Minutes alone do not make a line. Leaving the grid discards the record instead of trying to
  // post it without a class, and no box is expected from the user's side.
  form->dbGrdEx_WorkExit(form->dbGrdEx_Work);
  EXPECT_EQ(work->State(), dsBrowse);
  EXPECT_EQ(Count("WORK_WORK_TBL"), 0);
}

TEST_F(DailyEntryTest, AChangeAfterConfirmationAsksForItAgain) {
  ChooseWorker(dailytest::kWorkerA);
  AddLine(dailytest::kClassOther, 60);
  Confirm();
  ASSERT_FALSE(NeedsConfirmation());
  TVARURUQuery* work = DbModule->sqlDw_Work;
  work->First();
  // Opening the line for editing is enough to withdraw the confirmation and blank the times, even
  // before a value changes.
  work->Edit();
  EXPECT_TRUE(NeedsConfirmation());
  EXPECT_EQ(form->stxt_OverTime->Caption(), "**:**");
  work->FieldByName("WORK_TIME")->SetAsInteger(600);
  work->Post();
  Confirm();
  // The new total of 600 exceeds 480 by 120, and the stored overtime is replaced along with the
  // caption.
  EXPECT_EQ(form->lbl_OverMinu->Caption(), "120");
  EXPECT_EQ(Column("SELECT OVER_TIME FROM WORK_REPORT_TBL", "OVER_TIME"), std::vector<std::string>{"120"});
}

TEST_F(DailyEntryTest, EntryKeys) {
  // The handler takes the key by reference, and setting it to 0 keeps it from the control. Arrows
  // and Delete are swallowed on the required fields, while Delete passes on the note, which may be
  // empty.
  struct Case {
    const char* name;
    TWinControl* control;
    uint16_t key;
    uint16_t left;  // what the control still sees
  };
  const Case cases[] = {
      {"up on the date", form->dbDtEx_Date, VK_UP, 0},
      {"down on the worker", form->dbLookEx_Shimei, VK_DOWN, 0},
      {"delete on the date", form->dbDtEx_Date, VK_DELETE, 0},
      {"delete on the worker", form->dbLookEx_Shimei, VK_DELETE, 0},
      {"delete clears the note", form->dbLookEx_State, VK_DELETE, VK_DELETE},
      {"letters pass", form->dbLookEx_Shimei, 'A', 'A'},
  };
  for (const Case& c : cases) {
    uint16_t key = c.key;
    // One handler serves the three controls and tells them apart by the sender, so the control has
    // to be passed in.
    form->dbDtEx_DateKeyDown(c.control, key, {});
    EXPECT_EQ(key, c.left) << c.name;
  }
  // Focus is placed on the date first, so that its arrival at the worker box can be put down to
  // the Enter key.
  form->dbDtEx_Date->SetFocus();
  char enter = '\r';
  form->dbDtEx_DateKeyPress(form->dbDtEx_Date, enter);
  // Enter is consumed after it has moved the focus on, so the date field does not receive the
  // character as well.
  EXPECT_EQ(enter, 0);
  EXPECT_TRUE(form->dbLookEx_Shimei->Focused());
  char letter = 'a';
  form->dbDtEx_DateKeyPress(form->dbLookEx_Shimei, letter);
  EXPECT_EQ(letter, 'a');
  // An ordinary letter passes through unchanged and leaves the focus where it was.
  EXPECT_TRUE(form->dbLookEx_Shimei->Focused());
}

}  // namespace
