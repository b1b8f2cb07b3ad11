// The main daily form driven as its user drives it: keys typed into the focused control and
// clicks on grid cells through the headless screen, not calls of the form's handlers. What the
// user meets here: picking the worker by typing, ticking a work line's job-split box, Enter
// moving on through a grid's cells, and job splits typed one after another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/WorkDailyTestSupport.h"
#include "controls/DBGridEx.h"
#include "controls/DBLookupEx.h"
#include "data/VaruruQuery.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/Messages.h"

namespace {

using dailytest::DailyFormTest;
using dailytest::S;

class DailyUserInputTest : public DailyFormTest {
 protected:
  void SetUp() override {
    DailyFormTest::SetUp();
    StartOnPreparedFolder();
  }

  // A click in the middle of the cell of a field's column in a row (from 0) of a grid.
  void ClickCell(TDBGridEx* grid, const std::string& field, int32_t row = 0) {
    int32_t col = -1;
    for (int i = 0; i < grid->Columns()->Count(); ++i) {
      if (grid->Columns()->Items(i)->FieldName() == field) col = i + grid->IndicatorOffset();
    }
    ASSERT_GE(col, 0) << field;
    const TRect r = grid->CellRect(col, grid->TitleOffset() + row);
    screen.AdvanceClock(1000);  // a click of its own, never the second of a double click
    screen.Click(screen.ScreenPoint(grid->Handle(), TPoint{(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2}));
  }

  // Minutes typed into a line's cell, as the user enters them.
  void TypeMinutes(int32_t row, const char* minutes) {
    ClickCell(form->dbGrdEx_Work, "WORK_TIME", row);
    screen.TypeText(minutes);
    screen.TypeKey(VK_RETURN);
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
