// The main daily form's drop-downs on a first start (a fresh database: no jobs, and no worker
// but what the tables are made with), opened as the user opens them, by a click on their
// buttons: each opens with at least one row, an empty list with one empty row, and none shows
// a scroll bar beside rows that are all on screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/tests/WorkDailyTestSupport.h"
#include "controls/DBGridEx.h"
#include "controls/DBGridExEditor.h"
#include "controls/DBLookupEx.h"
#include "data/VaruruQuery.h"
#include "platform/gui/ScrollBars.h"

namespace {

using dailytest::DailyFormTest;

class DailyFirstStartTest : public DailyFormTest {
 protected:
  void SetUp() override {
    DailyFormTest::SetUp();
    WriteSettings(dir.Path());
    CreateForms();
    ASSERT_FALSE(app->Terminated());
    form->Show();
    screen.Process();
    TakeBoxes();
  }

  // A click on the drop button at the right end of a combo.
  void ClickDropButton(TDBLookupComboboxEx* combo) {
    screen.AdvanceClock(1000);
    screen.Click(screen.ScreenPoint(combo->Handle(), TPoint{combo->ClientWidth() - 4, combo->ClientHeight() / 2}));
  }
  static bool HasBar(TWinControl* list) { return IsScrollBarShowing(list->Handle(), SB_VERT); }
};

TEST_F(DailyFirstStartTest, EveryDropDownOpensWithItsRowsAndNoScrollBar) {
  const int workers = Count("WORK_SHIMEI_TBL");
  const int states = Count("WORK_STATE_TBL");
  ASSERT_GT(states, 1);
  ASSERT_EQ(Count("WORK_PRODUCT_TBL"), 0) << "no job on a first start";

  struct Case {
    TDBLookupComboboxEx* combo;
    int rows;
  } cases[] = {{form->dbLookEx_Shimei, std::max(1, workers)}, {form->dbLookEx_State, states}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.combo->Name());
    ClickDropButton(c.combo);
    ASSERT_TRUE(c.combo->ListVisible());
    TPopupDataGridEx* popup = c.combo->PopupGrid();
    EXPECT_EQ(popup->RowCount(), c.rows);
    EXPECT_EQ(popup->Height(), popup->HeightForRows(c.rows));
    EXPECT_FALSE(HasBar(popup));
    screen.TypeKey(VK_ESCAPE);
    EXPECT_FALSE(c.combo->ListVisible());
  }

  // The job list of a line's split: empty, it opens with one empty row.
  Run("INSERT INTO WORK_SHIMEI_TBL (NAME) VALUES ('01:A')");
  form->StartNewEntry();
  screen.Process();
  ChooseWorker("01:A");
  AddLine(dailytest::kClassOther, 60);
  TickLine();
  screen.Process();
  TDBGridEx* splits = form->dbGrdEx_Concrete;
  ClickCell(splits, "PRODUCT_NAME");
  ClickCell(splits, "PRODUCT_NAME", 0, true);
  auto* editor = dynamic_cast<TDBGridInplaceEdit*>(splits->InplaceEditor());
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->ListVisible());
  TPopupDataGridEx* jobs = editor->LookupGrid();
  ASSERT_NE(jobs, nullptr);
  EXPECT_EQ(jobs->RowCount(), 1);
  EXPECT_EQ(jobs->Height(), jobs->HeightForRows(1));
  EXPECT_EQ(jobs->DataLink()->RecordCount(), 0);
  EXPECT_FALSE(HasBar(jobs));
  screen.TypeKey(VK_ESCAPE);
  EXPECT_FALSE(editor->ListVisible());
  EXPECT_TRUE(TakeBoxes().empty());
}

}  // namespace
