// The main daily form driven as its user drives it: keys typed into the focused control and
// clicks on grid cells through the headless screen, not calls of the form's handlers. What the
// user meets here: picking the worker by typing, ticking a work line's job-split box, and Enter
// moving on through a grid's cells.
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

  // A click in the middle of the cell of a field's column in the first row of a grid.
  void ClickCell(TDBGridEx* grid, const std::string& field) {
    int32_t col = -1;
    for (int i = 0; i < grid->Columns()->Count(); ++i) {
      if (grid->Columns()->Items(i)->FieldName() == field) col = i + grid->IndicatorOffset();
    }
    ASSERT_GE(col, 0) << field;
    const TRect r = grid->CellRect(col, grid->TitleOffset());
    screen.AdvanceClock(1000);  // a click of its own, never the second of a double click
    screen.Click(screen.ScreenPoint(grid->Handle(), TPoint{(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2}));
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

}  // namespace
