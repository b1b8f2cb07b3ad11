// The main daily form driven as its user drives it: keys typed into the focused control and
// clicks on grid cells through the headless screen, not calls of the form's handlers. What the
// user meets here: picking the worker by typing, ticking a work line's job-split box, Enter
// moving on through a grid's cells, and job splits typed one after another.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/tests/WorkDailyTestSupport.h"
#include "controls/DBDateTimeEditEx.h"
#include "controls/DBGridEx.h"
#include "controls/DBGridExEditor.h"
#include "controls/DBLookupEx.h"
#include "data/VaruruQuery.h"
#include "platform/classlib/DateTime.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/Messages.h"
#include "platform/gui/StdButtons.h"

namespace {

using dailytest::DailyFormTest;
using dailytest::S;

class DailyUserInputTest : public DailyFormTest {
 protected:
  void SetUp() override {
    DailyFormTest::SetUp();
    StartOnPreparedFolder();
  }

  // Worker A's day with two lines, confirmed and shown: 300 and 240 minutes, overtime 60.
  void ShowConfirmedDay() {
    SetDate(2026, 6, 3);
    ChooseWorker(dailytest::kWorkerA);
    AddLine(dailytest::kClassOther, 300);
    AddLine(dailytest::kClassMachine, 240);
    Confirm();
    ASSERT_FALSE(NeedsConfirmation());
  }

  std::vector<std::string> Reports() {
    return Column("SELECT SHIMEI FROM WORK_REPORT_TBL ORDER BY SHIMEI", "SHIMEI");
  }
};

// With worker A's report stored for the day, typing "02" passes A's name after the "0": only
// the worker picked in the end is stored, without the box of a second report for A.
TEST_F(DailyUserInputTest, TypingAWorkersNameStoresOnlyTheWorkerPicked) {
  StoreReport(dailytest::kWorkerA, 2026, 6, 1, 480);
  SetDate(2026, 6, 1);
  form->dbLookEx_Shimei->SetFocus();
  screen.TypeText("0");
  EXPECT_TRUE(TakeBoxes().empty()) << TakeBoxes().size();
  screen.TypeText("2");
  screen.TypeKey(VK_RETURN);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(Reports(), (std::vector<std::string>{dailytest::kWorkerA, dailytest::kWorkerB}));
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsEdit);
  EXPECT_TRUE(NeedsConfirmation());
}

// The box left with Tab while its list is still open stores the worker the search stands on.
TEST_F(DailyUserInputTest, LeavingTheWorkerBoxStoresTheWorkerTyped) {
  SetDate(2026, 6, 2);
  form->dbLookEx_Shimei->SetFocus();
  screen.TypeText("02");
  EXPECT_TRUE(Reports().empty());
  screen.TypeKey(VK_TAB);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(Reports(), std::vector<std::string>{dailytest::kWorkerB});
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsEdit);
}

// A day without a date cannot be stored: picking its worker, with Enter on the open list or by
// leaving the box, shows the date-or-worker box once and starts a fresh entry for today, and
// stores nothing. The date is cleared with Backspace, or is one the calendar does not hold.
TEST_F(DailyUserInputTest, AWorkerPickedForADayWithoutDateStartsAFreshEntry) {
  struct TCase {
    const char* Name;
    std::function<void()> ClearDate;
    std::function<void()> LeaveWorker;
  };
  auto backspaces = [this] {
    form->dbDtEx_Date->SetFocus();
    screen.TypeKey(VK_END);
    for (int i = 0; i < 12; ++i) screen.TypeKey(VK_BACK);
  };
  auto impossibleDate = [this] {
    form->dbDtEx_Date->SetFocus();
    form->dbDtEx_Date->SelectAll();
    screen.TypeText("2026/02/30");
  };
  const TCase cases[] = {
      {"cleared, Enter on the list", backspaces, [this] { screen.TypeKey(VK_RETURN); }},
      {"cleared, box left with Tab", backspaces, [this] { screen.TypeKey(VK_TAB); }},
      {"30 February, Enter on the list", impossibleDate, [this] { screen.TypeKey(VK_RETURN); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.ClearDate();
    form->dbLookEx_Shimei->SetFocus();
    ASSERT_TRUE(DbModule->sqlDw_Report->FieldByName("REPORT_DATE")->IsNull());
    screen.TypeText("01");
    c.LeaveWorker();
    const std::vector<TShownMessageBox> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(dailytest::Warning("日付orシメイ異常の可能性あり"), boxes[0]);
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(DbModule->sqlDw_Report->State(), dsInsert);
    EXPECT_EQ(DbModule->sqlDw_Report->FieldByName("REPORT_DATE")->AsDateTime(), EncodeDate(2026, 6, 15));
    EXPECT_TRUE(DbModule->sqlDw_Report->FieldByName("SHIMEI")->IsNull());
    EXPECT_FALSE(NeedsConfirmation());
  }
  // The fresh entry takes the day as usual.
  ChooseWorker(dailytest::kWorkerA);
  AddLine(dailytest::kClassOther, 300);
  Confirm();
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(Reports(), std::vector<std::string>{dailytest::kWorkerA});
}

// A click on the tick of a line opens the job splits under it; a second click, before any split
// is stored, closes them again.
TEST_F(DailyUserInputTest, ClickingALinesTickOpensAndClosesItsJobSplits) {
  ChooseWorker(dailytest::kWorkerA);
  AddLine(dailytest::kClassOther, 300);
  ASSERT_FALSE(form->pnl_Concrete->Visible());
  TDBGridEx* grid = form->dbGrdEx_Work;
  ClickCell(grid, "CONC_LIVE");
  EXPECT_TRUE(DbModule->sqlDw_Work->FieldByName("CONC_LIVE")->AsBoolean());
  EXPECT_TRUE(form->pnl_Concrete->Visible());
  EXPECT_EQ(DbModule->sqlDw_Concrete->State(), dsInsert);

  ClickCell(grid, "CONC_LIVE");
  EXPECT_FALSE(DbModule->sqlDw_Work->FieldByName("CONC_LIVE")->AsBoolean());
  EXPECT_FALSE(form->pnl_Concrete->Visible());
  EXPECT_TRUE(TakeBoxes().empty());
}

// Enter moves on to the next cell as Tab does, in the lines and in the splits.
TEST_F(DailyUserInputTest, EnterMovesToTheNextCell) {
  ChooseWorker(dailytest::kWorkerA);
  TDBGridEx* work = form->dbGrdEx_Work;
  ClickCell(work, "CLASS_NAME");
  ASSERT_EQ(work->SelectedField()->FieldName(), "CLASS_NAME");
  screen.TypeKey(VK_RETURN);
  EXPECT_EQ(work->SelectedField()->FieldName(), "WORK_TIME");

  AddLine(dailytest::kClassOther, 300);
  ClickCell(work, "CONC_LIVE");
  ASSERT_TRUE(form->pnl_Concrete->Visible());
  TDBGridEx* splits = form->dbGrdEx_Concrete;
  ClickCell(splits, "PRODUCT_NAME");
  ASSERT_EQ(splits->SelectedField()->FieldName(), "PRODUCT_NAME");
  screen.TypeKey(VK_RETURN);
  EXPECT_EQ(splits->SelectedField()->FieldName(), "CONCRETE_TIME");
  EXPECT_TRUE(TakeBoxes().empty());
}

// Enter on the minutes of a split stores it and moves on to a new split below it, so that the
// next job typed is a split of its own and never replaces the one just entered.
TEST_F(DailyUserInputTest, EachSplitTypedIsStoredOnItsOwnRow) {
  auto typeSplit = [this](const char* job, const char* minutes) {
    screen.TypeText(job);
    screen.TypeKey(VK_RETURN);
    screen.TypeText(minutes);
    screen.TypeKey(VK_RETURN);
  };
  auto storedSplits = [this] {
    const std::string sql = "SELECT * FROM WORK_CONCRETE_TBL ORDER BY PRODUCT_ID";
    const std::vector<std::string> jobs = Column(sql, "PRODUCT_ID");
    const std::vector<std::string> minutes = Column(sql, "CONCRETE_TIME");
    std::vector<std::string> splits;
    for (size_t i = 0; i < jobs.size(); ++i) splits.push_back(jobs[i] + ":" + minutes[i]);
    return splits;
  };
  ChooseWorker(dailytest::kWorkerA);
  AddLine(dailytest::kClassOther, 300);
  ClickCell(form->dbGrdEx_Work, "CONC_LIVE");
  ASSERT_TRUE(form->pnl_Concrete->Visible());
  TDBGridEx* splits = form->dbGrdEx_Concrete;
  ClickCell(splits, "PRODUCT_NAME");
  typeSplit("JOB1", "100");
  EXPECT_EQ(storedSplits(), std::vector<std::string>{"1:100"});
  EXPECT_EQ(DbModule->sqlDw_Concrete->State(), dsInsert);
  EXPECT_EQ(splits->SelectedField()->FieldName(), "PRODUCT_NAME");
  typeSplit("JOB2", "30");
  EXPECT_EQ(storedSplits(), (std::vector<std::string>{"1:100", "2:30"}));
  EXPECT_TRUE(TakeBoxes().empty());
  Confirm();
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_FALSE(NeedsConfirmation());
  EXPECT_EQ(storedSplits(), (std::vector<std::string>{"1:100", "2:30"}));
}

// Clicks on the cells of a confirmed day open their editors and the class list but change
// nothing: leaving the cells, the grid and the day asks for no confirmation, and the report
// stays as confirmed.
TEST_F(DailyUserInputTest, ClickingTheCellsOfAConfirmedDayChangesNothing) {
  ShowConfirmedDay();
  TDBGridEx* work = form->dbGrdEx_Work;
  OpenCell(work, "CLASS_NAME");
  OpenCell(work, "WORK_TIME");
  OpenCell(work, "CLASS_NAME", 1);
  // The class list dropped down and closed again without a choice.
  ClickCell(work, "CLASS_NAME", 1, true);
  auto* editor = dynamic_cast<TDBGridInplaceEdit*>(work->InplaceEditor());
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->ListVisible());
  screen.PressKey(VK_ESCAPE);
  EXPECT_FALSE(editor->ListVisible());
  OpenCell(work, "WORK_TIME", 1);
  EXPECT_EQ(DbModule->sqlDw_Work->State(), dsBrowse);
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsBrowse);
  EXPECT_FALSE(NeedsConfirmation());
  // Away from the grid, then on to the next day.
  ClickButton(form->dbDtEx_Date);
  EXPECT_FALSE(NeedsConfirmation());
  ClickButton(form->btn_Next);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsInsert);
  EXPECT_EQ(Column("SELECT OVER_TIME FROM WORK_REPORT_TBL", "OVER_TIME"), std::vector<std::string>{"60"});
  EXPECT_EQ(Column("SELECT WORK_TIME FROM WORK_WORK_TBL ORDER BY WORK_TIME", "WORK_TIME"),
            (std::vector<std::string>{"240", "300"}));
}

// The worker typed into the search box of past mode, searched for, is gone when past mode is
// entered again: a worker search asks for a worker, and a date search lists every worker.
TEST_F(DailyUserInputTest, PastModeStartsWithAnEmptySearchWorker) {
  StoreReport(dailytest::kWorkerA, 2026, 6, 1, 300);
  StoreReport(dailytest::kWorkerB, 2026, 6, 2, 480);
  const auto listed = [] {
    std::vector<std::string> workers;
    TVARURUQuery* list = DbModule->sqlDr_Report;
    for (list->First(); !list->Eof(); list->Next()) workers.push_back(list->FieldByName("SHIMEI")->AsString());
    return workers;
  };
  const std::vector<std::string> everyone{dailytest::kWorkerA, dailytest::kWorkerB};
  ClickButton(form->btn_PastNew);
  ASSERT_TRUE(form->InPastMode());
  form->dbLookEx_ShimeiQu->SetFocus();
  screen.TypeText("02");
  ASSERT_EQ(form->dbLookEx_ShimeiQu->Text(), dailytest::kWorkerB);
  ClickButton(form->btn_ShimeiQu);
  ASSERT_EQ(listed(), std::vector<std::string>{dailytest::kWorkerB});

  ClickButton(form->btn_PastNew);
  ASSERT_FALSE(form->InPastMode());
  ClickButton(form->btn_PastNew);
  ASSERT_TRUE(form->InPastMode());
  EXPECT_EQ(form->dbLookEx_ShimeiQu->Text(), "");
  EXPECT_TRUE(form->dbLookEx_ShimeiQu->KeyValue().IsNull());
  EXPECT_EQ(listed(), everyone);
  EXPECT_TRUE(TakeBoxes().empty());
  ClickButton(form->btn_ShimeiQu);
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(dailytest::Caution("シメイを選択してください"), boxes[0]);
  EXPECT_EQ(listed(), everyone);
  // A date search from the first day (the operator ">=" past mode starts with).
  form->dbDtEx_DateQu->SetFocus();
  form->dbDtEx_DateQu->SelectAll();
  screen.TypeText("2026/06/01");
  ClickButton(form->btn_DateQu);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(listed(), everyone);
  ClickButton(form->btn_DateShimeiQu);
  boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(dailytest::Caution("シメイを選択してください"), boxes[0]);
}

// In past mode the same clicks leave the browsed report confirmed, and Next shows the next one.
TEST_F(DailyUserInputTest, ClickingTheCellsOfAPastReportLetsNextMoveOn) {
  StoreReport(dailytest::kWorkerA, 2026, 6, 1, 300);
  StoreReport(dailytest::kWorkerB, 2026, 6, 1, 480);
  form->btn_PastNewClick(form->btn_PastNew);
  ASSERT_TRUE(form->InPastMode());
  ASSERT_EQ(DbModule->sqlDw_Report->FieldByName("SHIMEI")->AsString(), dailytest::kWorkerA);
  TDBGridEx* work = form->dbGrdEx_Work;
  OpenCell(work, "CLASS_NAME");
  OpenCell(work, "WORK_TIME");
  EXPECT_FALSE(NeedsConfirmation());
  ClickButton(form->btn_Next);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(DbModule->sqlDw_Report->FieldByName("SHIMEI")->AsString(), dailytest::kWorkerB);
  EXPECT_FALSE(NeedsConfirmation());
}

// Each way of changing a cell of a confirmed day makes it need confirmation again, and Next
// asks for it instead of moving on.
TEST_F(DailyUserInputTest, ChangingACellOfAConfirmedDayAsksForConfirmation) {
  Run(S("INSERT INTO WORK_CLASS_TBL (NAME) VALUES ('98:清掃')"));
  struct TCase {
    const char* Name;
    std::function<void(TDBGridEx*)> Change;
    const char* Minutes;  // the first line's minutes stored by the confirmation after the change
  };
  const TCase cases[] = {
      {"typed minutes",
       [this](TDBGridEx* work) {
         OpenCell(work, "WORK_TIME");
         SelectEditorText();
         screen.TypeText("2");
       },
       "2"},
      {"pasted minutes",
       [this](TDBGridEx* work) {
         Clipboard().SetAsText("123");
         OpenCell(work, "WORK_TIME");
         SelectEditorText();
         screen.TypeKey('V', {ssCtrl});
       },
       "123"},
      {"minutes cut by Backspace",
       [this](TDBGridEx* work) {
         OpenCell(work, "WORK_TIME");
         screen.TypeKey(VK_END);
         screen.TypeKey(VK_BACK);
       },
       "12"},
      {"another class chosen from the list",
       [this](TDBGridEx* work) {
         ClickCell(work, "CLASS_NAME", 0, true);
         screen.PressKey(VK_UP);  // from 99:その他 to the class above it in the list
         screen.PressKey(VK_RETURN);
       },
       "12"},
  };
  ShowConfirmedDay();
  TDBGridEx* work = form->dbGrdEx_Work;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Change(work);
    EXPECT_TRUE(NeedsConfirmation());
    ClickButton(form->btn_Next);
    const std::vector<TShownMessageBox> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(dailytest::Caution("「入力内容の確定」をしてください"), boxes[0]);
    EXPECT_NE(DbModule->sqlDw_Report->State(), dsInsert);
    Confirm();
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_FALSE(NeedsConfirmation());
    DbModule->sqlDw_Work->First();
    EXPECT_EQ(DbModule->sqlDw_Work->FieldByName("WORK_TIME")->AsString(), c.Minutes);
  }
  const std::string classes =
      "SELECT NAME FROM WORK_CLASS_TBL c JOIN WORK_WORK_TBL w ON w.CLASS_ID = c.CLASS_ID ORDER BY NAME";
  EXPECT_EQ(Column(classes, "NAME"), (std::vector<std::string>{S("01:機械A"), S("98:清掃")}));
}

// Another machine changed the shown report's second line and confirmed it (its overtime)
// meanwhile. The user's change of the first line asks for a confirmation, which totals the
// lines as stored: no report is left with an overtime that its lines do not give.
TEST_F(DailyUserInputTest, AReportChangedElsewhereIsConfirmedOnItsStoredLines) {
  ShowConfirmedDay();
  Run("UPDATE WORK_WORK_TBL SET WORK_TIME = 100 WHERE CLASS_ID = " + std::to_string(dailytest::kClassMachine));
  Run("UPDATE WORK_REPORT_TBL SET OVER_TIME = 0");
  TypeMinutes(0, "600");
  EXPECT_TRUE(TakeBoxes().empty());
  ASSERT_TRUE(NeedsConfirmation());
  Confirm();
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_FALSE(NeedsConfirmation());
  EXPECT_EQ(Column("SELECT OVER_TIME FROM WORK_REPORT_TBL", "OVER_TIME"), std::vector<std::string>{"220"});
  EXPECT_EQ(Column("SELECT WORK_TIME FROM WORK_WORK_TBL ORDER BY WORK_TIME", "WORK_TIME"),
            (std::vector<std::string>{"100", "600"}));
  EXPECT_EQ(form->lbl_WorkMinu->Caption(), "700");
}

// The line the user starts to change was changed on another machine: the line shows what is
// stored and the user is told to enter the change again; nothing is written.
TEST_F(DailyUserInputTest, ALineChangedElsewhereIsShownAnewBeforeItIsChanged) {
  ShowConfirmedDay();
  Run("UPDATE WORK_WORK_TBL SET WORK_TIME = 100 WHERE CLASS_ID = " + std::to_string(dailytest::kClassMachine));
  // The first key starts the change; the box answers it.
  ClickCell(form->dbGrdEx_Work, "WORK_TIME", 1);
  screen.TypeText("2");
  const std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text,
            S("他のマシンで変更されていたため、最新の内容を表示しました。\r\nもう一度入力してください。"));
  EXPECT_EQ(boxes[0].Caption, S("注意"));
  EXPECT_EQ(DbModule->sqlDw_Work->State(), dsBrowse);
  EXPECT_EQ(Column("SELECT WORK_TIME FROM WORK_WORK_TBL ORDER BY WORK_TIME", "WORK_TIME"),
            (std::vector<std::string>{"100", "300"}));
  EXPECT_EQ(DbModule->sqlDw_Work->FieldByName("CLASS_ID")->AsInteger(), dailytest::kClassMachine);
  EXPECT_EQ(DbModule->sqlDw_Work->FieldByName("WORK_TIME")->AsInteger(), 100);
  EXPECT_FALSE(NeedsConfirmation());
  // Typed again on the line as stored, the change goes through its confirmation.
  TypeMinutes(1, "200");
  EXPECT_TRUE(TakeBoxes().empty());
  ASSERT_TRUE(NeedsConfirmation());
  Confirm();
  EXPECT_EQ(Column("SELECT OVER_TIME FROM WORK_REPORT_TBL", "OVER_TIME"), std::vector<std::string>{"20"});
}

}  // namespace
