// The job form: opening on current jobs, the per-job totals on screen, the switch to finished
// jobs and their search, the delete refused while splits refer to the job, the keys that
// cannot step or clear a value, and the pending-edit guard.
#include "app/ProductForm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/ProductFormTestSupport.h"
#include "controls/DBCtrlsEx.h"
#include "controls/DBDateTimeEditEx.h"
#include "controls/DBGridEx.h"
#include "controls/DBLookupEx.h"
#include "data/VaruruQuery.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/StringList.h"
#include "platform/gui/Buttons.h"
#include "platform/gui/DBCtrls.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/StdLabels.h"

namespace {

using dailytest::Caution;
using dailytest::Info;
using dailytest::S;
using dailytest::TBox;
using dailytest::Warning;
using formstest::kMachineWorker;

constexpr int kClassOther = dailytest::kClassOther;
constexpr int kClassMachine = dailytest::kClassMachine;

// The helpers work directly on sqlPw_Product, the query behind the form's job list. Moving it
// therefore also moves the job on screen and its totals.
class ProductFormTest : public formstest::FormsTest {
 protected:
  // The job form as the admin menu opens it (editable) or as the daily form does.
  void Open(bool editable) {
    Make(ProductForm, "TProductForm");
    jobs = ProductForm;
    // The buttons must be set before Show. They are the only difference between the two ways of
    // opening, and the job list can be modified after Open(true) but not after Open(false).
    jobs->btn_Delete->SetVisible(editable);
    jobs->btn_Charge->SetVisible(editable);
    jobs->Show();
    jobs->FormPaint(jobs);  // its first paint hides the daily form
    // Drops whatever boxes the opening produced, so that a later ExpectBoxes sees only those of
    // the action under test.
    TakeBoxes();
  }
  std::string Current() { return DbModule->sqlPw_Product->FieldByName("PRODUCT_NAME")->AsString(); }
  std::vector<std::string> Listed() {
    std::vector<std::string> names;
    TVARURUQuery* list = DbModule->sqlPw_Product;
    // Walks the live list, so the job that was current before the call is lost. A test that needs
    // a certain job must call GoTo after Listed, not before it.
    for (list->First(); !list->Eof(); list->Next()) names.push_back(Current());
    // Ends on the first row, which is why a record count read after this call begins with 1.
    list->First();
    return names;
  }
  void GoTo(const std::string& name) {
    // A failed ASSERT leaves only this helper, not the calling test, which would go on with the
    // wrong job current.
    ASSERT_TRUE(DbModule->sqlPw_Product->Locate("PRODUCT_NAME", Variant(name), {})) << name;
  }
  std::string Footer(TDBGridEx* grid, int column) { return grid->Columns()->Items(column)->Footer()->Value(); }
  // Null until Open, or the test itself, has made the form.
  TProductForm* jobs = nullptr;
};

TEST_F(ProductFormTest, OpensOnTheCurrentJobsWithItsTexts) {
  Run("UPDATE WORK_PRODUCT_TBL SET PRODUCT_LIVE = False WHERE PRODUCT_NAME = 'JOB2'");
  Open(false);
  EXPECT_EQ(jobs->Caption(), S("Ovaret：工事別情報"));
  EXPECT_EQ(jobs->btn_Daily->Caption(), S("日報入力へ"));
  EXPECT_EQ(jobs->btn_Exit->Caption(), S("アプリケーション終了"));
  EXPECT_EQ(jobs->btn_Admin->Caption(), S("管理メニューへ"));
  EXPECT_EQ(jobs->btn_PastNow->Caption(), S("終了工事情報へ"));
  EXPECT_EQ(jobs->btn_Worker->Caption(), S("作業一覧の表示"));
  EXPECT_EQ(jobs->btn_Delete->Caption(), S("表示データ削除"));
  EXPECT_EQ(jobs->btn_Charge->Caption(), "Charge" + S("編集"));
  EXPECT_EQ(jobs->btn_Search->Caption(), S("上記をAND条件で検索実行"));
  EXPECT_EQ(jobs->btn_Reset->Caption(), S("条件リセット"));
  // The two spaces before ORDER BY mark the place where a search puts its conditions; without a
  // search that place is empty.
  EXPECT_EQ(DbModule->sqlPw_Product->SQL()->Strings(0),
            "SELECT * FROM WORK_PRODUCT_TBL WHERE PRODUCT_LIVE = True  ORDER BY PRODUCT_NAME");
  // The second job query has to follow the same filter, so its statement is compared with the
  // first one's rather than with a text of its own.
  EXPECT_EQ(DbModule->sqlPr_Product->SQL()->Strings(0), DbModule->sqlPw_Product->SQL()->Strings(0));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"JOB1", "JOB3"}));
  EXPECT_EQ(jobs->lbl_RecCount->Caption(), "1 / 2");
  DbModule->sqlPw_Product->Next();
  // Moving the query alone updates the position; no handler of the form is called here.
  EXPECT_EQ(jobs->lbl_RecCount->Caption(), "2 / 2");
  EXPECT_TRUE(jobs->dbNav_Product->VisibleButtons().Contains(nbInsert));
  EXPECT_FALSE(jobs->pnl_Search->Visible());
  EXPECT_FALSE(jobs->pnl_Extract->Visible());
  // Opened from the daily form the list only shows.
  EXPECT_FALSE(DbModule->sqlPw_Product->CanModify());
  // Both breakdown queries need the machine worker's name as a parameter, because that worker's
  // minutes are counted as machine time and not as work.
  EXPECT_EQ(DbModule->sqlPt_Extract1->ParamByName("pAdminName")->AsString(), kMachineWorker);
  EXPECT_EQ(DbModule->sqlPt_Extract2->ParamByName("pAdminName")->AsString(), kMachineWorker);
}

TEST_F(ProductFormTest, TheTotalsOfTheCurrentJobAreShown) {
  // Two people give 90 + 30 = 120 minutes, shown as 02:00, and the machine worker's 40 minutes are
  // kept apart. All three splits are on job 1, which leaves JOB2 without any for the end of the
  // test.
  BookOnJob(dailytest::kWorkerA, "2026-06-01", kClassOther, 1, 90);
  BookOnJob(dailytest::kWorkerB, "2026-06-01", kClassOther, 1, 30);
  BookOnJob(kMachineWorker, "2026-06-01", kClassMachine, 1, 40);
  Run("UPDATE WORK_PRODUCT_TBL SET PRODUCT_PRICE = 10000");
  Open(true);
  EXPECT_EQ(jobs->stxt_WorkTime->Caption(), "02:00");
  EXPECT_EQ(jobs->lbl_WorkMinu->Caption(), "120");
  EXPECT_EQ(jobs->stxt_MachineTime->Caption(), "00:40");
  EXPECT_EQ(jobs->lbl_MachineMinu->Caption(), "40");
  // People at 60 yen a minute, a machine class without a charge row at 50.
  EXPECT_EQ(jobs->stxt_RealPrice->Caption(), "\\9,200");
  // The cost is 120 * 60 + 40 * 50 = 9200, so a price of 10000 leaves 800.
  EXPECT_EQ(jobs->stxt_ProfitLoss->Caption(), "+\\800");
  EXPECT_EQ(jobs->stxt_ProfitLoss->Font().Color(), clBlack);
  EXPECT_EQ(Footer(jobs->dbGrdEx_Extract1, 0), S("作業時間(合計)"));
  // The footers repeat the minutes of the labels above, so grid and labels must agree.
  EXPECT_EQ(Footer(jobs->dbGrdEx_Extract1, 1), "120");
  EXPECT_EQ(Footer(jobs->dbGrdEx_Extract2, 0), S("機械時間(合計)"));
  EXPECT_EQ(Footer(jobs->dbGrdEx_Extract2, 1), "40");
  EXPECT_EQ(DbModule->sqlPt_Extract1->RecordCount(), 2);
  jobs->btn_WorkerClick(jobs->btn_Worker);
  EXPECT_TRUE(jobs->pnl_Extract->Visible());

  // A lower price posted is a loss in red at once.
  DbModule->sqlPw_Product->Edit();
  // The cost stays at 9200, so the new price gives 5000 - 9200 = -4200. The post has to bring the
  // new totals by itself, as the list does not move to another row.
  DbModule->sqlPw_Product->FieldByName("PRODUCT_PRICE")->SetAsInteger(5000);
  DbModule->sqlPw_Product->Post();
  EXPECT_EQ(jobs->stxt_ProfitLoss->Caption(), "-\\4,200");
  EXPECT_EQ(jobs->stxt_ProfitLoss->Font().Color(), clRed);

  // The next job has no splits: nothing to compute, and the grids' panel goes.
  DbModule->sqlPw_Product->Next();
  EXPECT_EQ(Current(), "JOB2");
  EXPECT_FALSE(jobs->pnl_Extract->Visible());
  EXPECT_EQ(jobs->stxt_WorkTime->Caption(), "00:00");
  EXPECT_EQ(jobs->stxt_RealPrice->Caption(), S("計算不可"));
  // JOB2 still has the price of 10000. Without any split the result is not computable, rather than
  // a profit of the whole price, and the red of the previous loss is gone.
  EXPECT_EQ(jobs->stxt_ProfitLoss->Caption(), S("計算不可"));
  EXPECT_EQ(jobs->stxt_ProfitLoss->Font().Color(), clBlack);
}

TEST_F(ProductFormTest, AnEmptyListResetsTheTotals) {
  BookOnJob(dailytest::kWorkerA, "2026-06-01", kClassOther, 1, 90);
  Open(true);
  // Makes sure there are totals to clear; otherwise the zeros below could simply be the initial
  // state.
  ASSERT_EQ(jobs->stxt_WorkTime->Caption(), "01:30");
  // The empty list has no current job to compute from, so the values of the job shown before must
  // be cleared explicitly.
  jobs->btn_PastNowClick(jobs->btn_PastNow);  // no finished job
  EXPECT_EQ(jobs->lbl_RecCount->Caption(), "0 / 0");
  EXPECT_EQ(jobs->stxt_WorkTime->Caption(), "00:00");
  EXPECT_EQ(jobs->stxt_MachineTime->Caption(), "00:00");
  EXPECT_EQ(jobs->lbl_WorkMinu->Caption(), "0");
  EXPECT_EQ(jobs->lbl_MachineMinu->Caption(), "0");
  EXPECT_EQ(jobs->stxt_RealPrice->Caption(), S("計算不可"));
  EXPECT_EQ(jobs->stxt_ProfitLoss->Caption(), S("計算不可"));
  // The breakdown queries are closed too, or their grids would still list the previous job's
  // people and machines.
  EXPECT_FALSE(DbModule->sqlPt_Extract1->Active());
  EXPECT_FALSE(DbModule->sqlPt_Extract2->Active());
}

class JobSearchTest : public ProductFormTest {
 protected:
  void SetUp() override {
    ProductFormTest::SetUp();
    // A retired customer: the finished jobs offer it for searching, while the current jobs do not.
    Run("INSERT INTO WORK_CUSTOMER_TBL (NAME, LIVE) VALUES ('C2', False)");
    Run("INSERT INTO WORK_MACHINE_TBL (NAME) VALUES ('M2')");
    Run("UPDATE WORK_PRODUCT_TBL SET PRODUCT_LIVE = False, SHIP_DATE = '2026-03-10', PRODUCT_NOTE = 'red' "
        "WHERE PRODUCT_NAME = 'JOB2'");
    // JOB3 alone points at customer 2 and machine 2, so a search for either finds exactly one job.
    Run("UPDATE WORK_PRODUCT_TBL SET PRODUCT_LIVE = False, SHIP_DATE = '2026-05-20', PRODUCT_NOTE = 'blue', "
        "CUSTOMER_ID = 2, MACHINE_ID = 2 WHERE PRODUCT_NAME = 'JOB3'");
    // The doubled quotes are SQL escapes: the stored name is O'Brien and the note it's. The row
    // has no ship date, so neither date condition can match it.
    Run("INSERT INTO WORK_PRODUCT_TBL (PRODUCT_NAME, CUSTOMER_ID, MACHINE_ID, PRODUCT_LIVE, PRODUCT_NOTE) "
        "VALUES ('O''Brien', 1, 1, False, 'it''s')");
    // The form opens last, after all rows are in place. JOB1 is then the only job still current.
    Open(true);
  }
  void Search() {
    jobs->btn_SearchClick(jobs->btn_Search);
  }
};

TEST_F(JobSearchTest, FinishedJobsAreListedWithTheSearchAndWithoutInsert) {
  jobs->btn_PastNowClick(jobs->btn_PastNow);
  EXPECT_EQ(jobs->btn_PastNow->Caption(), S("現行工事情報へ"));
  EXPECT_TRUE(jobs->pnl_Search->Visible());
  EXPECT_FALSE(jobs->dbNav_Product->VisibleButtons().Contains(nbInsert));
  EXPECT_EQ(DbModule->sqlPw_Product->SQL()->Strings(0),
            "SELECT * FROM WORK_PRODUCT_TBL WHERE PRODUCT_LIVE = False  ORDER BY PRODUCT_NAME");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"JOB2", "JOB3", "O'Brien"}));
  EXPECT_EQ(jobs->lbl_RecCount->Caption(), "1 / 3");
  // Retired customers are offered too, and each combo drops every row.
  EXPECT_EQ(DbModule->sqlPr_Customer->RecordCount(), 2);
  // The drop-down takes its height from the number of customers, so it must change along with the
  // filter.
  EXPECT_EQ(jobs->dbLookEx_CustomerQu->DropDownBox().Rows(), 2);

  jobs->btn_PastNowClick(jobs->btn_PastNow);
  EXPECT_EQ(jobs->btn_PastNow->Caption(), S("終了工事情報へ"));
  EXPECT_FALSE(jobs->pnl_Search->Visible());
  EXPECT_TRUE(jobs->dbNav_Product->VisibleButtons().Contains(nbInsert));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"JOB1"}));
  // C2 is not live, so switching back leaves one customer to choose, and the drop-down shrinks
  // with it.
  EXPECT_EQ(DbModule->sqlPr_Customer->RecordCount(), 1);
  EXPECT_EQ(jobs->dbLookEx_CustomerID->DropDownBox().Rows(), 1);
}

TEST_F(JobSearchTest, EachConditionNarrowsTheFinishedJobs) {
  jobs->btn_PastNowClick(jobs->btn_PastNow);
  // Here set fills the search fields, conditions is the exact text expected between the filter and
  // ORDER BY, and found is the resulting list in name order.
  struct Case {
    const char* what;
    std::function<void()> set;
    std::string conditions;
    std::vector<std::string> found;
  };
  // Each row can fail in its own way: OB matches JOB2 but not O'Brien, a typed quote must reach
  // the statement doubled, and the upper date is inclusive, as JOB2 shipped on 2026-03-10 itself.
  const std::vector<Case> cases = {
      {"none", [] {}, "", {"JOB2", "JOB3", "O'Brien"}},
      {"name", [&] { jobs->edt_ProductQu->SetText("OB"); }, " AND PRODUCT_NAME LIKE '%OB%'", {"JOB2", "JOB3"}},
      {"quote", [&] { jobs->edt_ProductQu->SetText("'"); }, " AND PRODUCT_NAME LIKE '%''%'", {"O'Brien"}},
      {"customer", [&] { jobs->dbLookEx_CustomerQu->SetKeyValue(Variant(2)); }, " AND CUSTOMER_ID = 2", {"JOB3"}},
      {"machine", [&] { jobs->dbLookEx_MachineQu->SetKeyValue(Variant(1)); }, " AND MACHINE_ID = 1",
       {"JOB2", "O'Brien"}},
      {"from", [&] { jobs->dbDtEx_Ship1->SetValue(Variant(EncodeDate(2026, 4, 1))); },
       " AND SHIP_DATE >= '2026-04-01'", {"JOB3"}},
      {"to", [&] { jobs->dbDtEx_Ship2->SetValue(Variant(EncodeDate(2026, 3, 10))); },
       " AND SHIP_DATE <= '2026-03-10'", {"JOB2"}},
      {"note", [&] { jobs->edt_NoteQu->SetText("'s"); }, " AND PRODUCT_NOTE LIKE '%''s%'", {"O'Brien"}},
      {"all in order",
       [&] {
         // With every field filled, the conditions must appear in one fixed order. JOB3 meets them
         // all: it shipped on 2026-05-20, inside the range, and its note blue contains lu.
         jobs->edt_ProductQu->SetText("JOB");
         jobs->dbLookEx_CustomerQu->SetKeyValue(Variant(2));
         jobs->dbLookEx_MachineQu->SetKeyValue(Variant(2));
         jobs->dbDtEx_Ship1->SetValue(Variant(EncodeDate(2026, 5, 1)));
         jobs->dbDtEx_Ship2->SetValue(Variant(EncodeDate(2026, 5, 31)));
         jobs->edt_NoteQu->SetText("lu");
       },
       " AND PRODUCT_NAME LIKE '%JOB%' AND CUSTOMER_ID = 2 AND MACHINE_ID = 2 AND SHIP_DATE >= '2026-05-01'"
       " AND SHIP_DATE <= '2026-05-31' AND PRODUCT_NOTE LIKE '%lu%'",
       {"JOB3"}},
  };
  for (const Case& c : cases) {
    // Clears the fields of the case before, whose conditions would otherwise be joined to this
    // one's.
    jobs->btn_ResetClick(jobs->btn_Reset);
    c.set();
    Search();
    EXPECT_TRUE(TakeBoxes().empty()) << c.what;
    EXPECT_EQ(DbModule->sqlPw_Product->SQL()->Strings(0),
              "SELECT * FROM WORK_PRODUCT_TBL WHERE PRODUCT_LIVE = False " + c.conditions + " ORDER BY PRODUCT_NAME")
        << c.what;
    // Listed goes first because it returns to the first row, which the record count below relies
    // on.
    EXPECT_EQ(Listed(), c.found) << c.what;
    EXPECT_EQ(jobs->lbl_RecCount->Caption(), "1 / " + std::to_string(c.found.size())) << c.what;
  }
}

TEST_F(JobSearchTest, ASearchThatFindsNothingKeepsTheListAndTheJob) {
  jobs->btn_PastNowClick(jobs->btn_PastNow);
  // Only red and blue contain an e, so the search leaves two of the three finished jobs.
  jobs->edt_NoteQu->SetText("e");
  Search();
  ASSERT_EQ(Listed(), (std::vector<std::string>{"JOB2", "JOB3"}));
  // The second row is chosen on purpose: a list merely opened again would stand on JOB2, and the
  // test could not tell that from a job that was kept.
  GoTo("JOB3");
  jobs->btn_ResetClick(jobs->btn_Reset);
  jobs->edt_ProductQu->SetText("nothing");
  Search();
  ExpectBoxes({Info("該当条件でデータはありません")});
  EXPECT_EQ(Current(), "JOB3");
  EXPECT_EQ(jobs->lbl_RecCount->Caption(), "2 / 2");
  // The statement is again that of the last search with a result, the one for the note, although
  // the fields already hold the new condition.
  EXPECT_EQ(DbModule->sqlPw_Product->SQL()->Strings(0),
            "SELECT * FROM WORK_PRODUCT_TBL WHERE PRODUCT_LIVE = False  AND PRODUCT_NOTE LIKE '%e%' ORDER BY "
            "PRODUCT_NAME");
}

TEST_F(JobSearchTest, ABadShipDateStopsTheSearch) {
  jobs->btn_PastNowClick(jobs->btn_PastNow);
  for (TDBDateTimeEditEx* edit : {jobs->dbDtEx_Ship1, jobs->dbDtEx_Ship2}) {
    jobs->btn_ResetClick(jobs->btn_Reset);
    EXPECT_EQ(edit->Text(), "    /  /  ");
    // A date typed but not yet accepted (the edit still has the focus) that is no date.
    edit->SetFocus();
    // With the caret at the start, the eight digits fill the mask from the left and skip its
    // slashes: 20260231 becomes 2026/02/31, a day February does not have.
    edit->SetSelStart(0);
    screen.TypeText("20260231");
    ASSERT_EQ(edit->Text(), "2026/02/31");
    Search();
    ExpectBoxes({Warning("出荷日日付が異常です")});
    // The search stops before it touches the list, so all three finished jobs are still there.
    EXPECT_EQ(Listed(), (std::vector<std::string>{"JOB2", "JOB3", "O'Brien"}));
    jobs->btn_Reset->SetFocus();
  }
}

TEST_F(ProductFormTest, AJobThatSplitsReferToCannotBeDeleted) {
  // JOB1 is held by a person's split and JOB2 by a machine's, while JOB3 stays free and can be
  // deleted below.
  BookOnJob(dailytest::kWorkerA, "2026-06-01", kClassOther, 1, 90);
  BookOnJob(kMachineWorker, "2026-06-02", kClassMachine, 2, 30);
  Open(true);
  EXPECT_TRUE(DbModule->sqlPw_Product->CanModify());
  for (const char* name : {"JOB1", "JOB2"}) {  // a worker's split, a machine's split
    GoTo(name);
    jobs->btn_DeleteClick(jobs->btn_Delete);
    // The caution is the only box: the reference is found before the user is asked to confirm.
    ExpectBoxes({Caution("データが WORK_CONCRETE_TBL で使われている為削除できません")});
  }
  GoTo("JOB3");
  // The answer has to be set before the click, because the box appears inside the handler. The
  // later click sets none, and its delete goes through.
  screen.AnswerMessageBox(IDCANCEL);
  jobs->btn_DeleteClick(jobs->btn_Delete);
  ExpectBoxes({Question("表示中のデータを削除しますか？")});
  EXPECT_EQ(Count("WORK_PRODUCT_TBL"), 3);
  // Selects the job again, so the second delete does not depend on where the cancelled one left
  // the list.
  GoTo("JOB3");
  jobs->btn_DeleteClick(jobs->btn_Delete);
  ExpectBoxes({Question("表示中のデータを削除しますか？")});
  EXPECT_EQ(Count("WORK_PRODUCT_TBL"), 2);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"JOB1", "JOB2"}));
}

TEST_F(ProductFormTest, APendingEditHoldsEveryAction) {
  Open(true);
  DbModule->sqlPw_Product->Edit();
  DbModule->sqlPw_Product->FieldByName("PRODUCT_NOTE")->SetAsString("x");
  jobs->btn_PastNowClick(jobs->btn_PastNow);
  jobs->btn_WorkerClick(jobs->btn_Worker);
  jobs->btn_SearchClick(jobs->btn_Search);
  // Starts as true, so the false checked below can only come from the handler.
  bool canClose = true;
  jobs->FormCloseQuery(jobs, canClose);
  const TBox editing = Caution("編集中のデータがあります");
  // One caution for each of the four attempts: the switch of lists, the worker list, the search
  // and the closing.
  ExpectBoxes({editing, editing, editing, editing});
  EXPECT_FALSE(canClose);
  EXPECT_EQ(jobs->btn_PastNow->Caption(), S("終了工事情報へ"));
  EXPECT_FALSE(jobs->pnl_Extract->Visible());
  // The refusals must leave the edit open, so that the user can still post or cancel it.
  EXPECT_EQ(DbModule->sqlPw_Product->State(), dsEdit);
  // The delete cancels the edit first.
  jobs->btn_DeleteClick(jobs->btn_Delete);
  EXPECT_EQ(DbModule->sqlPw_Product->State(), dsBrowse);
}

TEST_F(ProductFormTest, KeysThatWouldStepOrClearAValueAreSwallowed) {
  Open(true);
  // One handler serves all three controls, whatever its name says. The casts give the list a
  // single element type.
  for (TObject* sender : {static_cast<TObject*>(jobs->dbLookEx_CustomerID), static_cast<TObject*>(jobs->dbLookEx_MachineID),
                          static_cast<TObject*>(jobs->dbDtEx_ShipDate)}) {
    for (uint16_t key : {uint16_t{VK_DELETE}, uint16_t{VK_UP}, uint16_t{VK_DOWN}}) {
      // The handler takes the key by reference and swallows it by setting it to 0, so it is given
      // a variable whose value can be read afterwards.
      uint16_t pressed = key;
      jobs->dbLookEx_CustomerIDKeyDown(sender, pressed, TShiftState{});
      EXPECT_EQ(pressed, 0) << key;
    }
    // Moving the caret changes no value, so this key must pass through untouched.
    uint16_t other = VK_RIGHT;
    jobs->dbLookEx_CustomerIDKeyDown(sender, other, TShiftState{});
    EXPECT_EQ(other, VK_RIGHT);
  }
  char enter = '\r';
  // The note field shares the handler of the name field; Enter is swallowed there by turning the
  // character into 0.
  jobs->dbEdtEx_ProductNameKeyPress(jobs->dbEdtEx_ProductNote, enter);
  EXPECT_EQ(enter, 0);
  char letter = 'a';
  jobs->dbEdtEx_ProductNameKeyPress(jobs->dbEdtEx_ProductName, letter);
  EXPECT_EQ(letter, 'a');
}

TEST_F(ProductFormTest, TheDailyFormOpensItToLookOnly) {
  // Open is not used here, because the daily form's own button has to set up and show the job
  // form.
  Make(ProductForm, "TProductForm");
  jobs = ProductForm;
  // Both buttons start visible, so finding them hidden afterwards shows that the click did it.
  jobs->btn_Delete->SetVisible(true);
  jobs->btn_Charge->SetVisible(true);
  form->btn_ProductClick(form->btn_Product);
  EXPECT_TRUE(jobs->Visible());
  EXPECT_EQ(jobs->Caption(), S("Ovaret：工事別情報（閲覧のみ）"));
  EXPECT_FALSE(jobs->btn_Delete->Visible());
  EXPECT_FALSE(jobs->btn_Charge->Visible());
  EXPECT_FALSE(DbModule->sqlPw_Product->CanModify());
}

TEST_F(ProductFormTest, ItTakesTheDailyFormsPlaceAndClosingItEndsTheProgram) {
  Open(false);
  EXPECT_FALSE(form->Visible());
  // Brings the daily form back with a report in edit, the state in which the next paint has to
  // hide it.
  form->Show();
  DbModule->sqlDw_Report->Edit();
  jobs->FormPaint(jobs);
  EXPECT_FALSE(form->Visible());
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsInactive);  // cancelled, then closed with the form
  // The exit button does not end the program inside the click; the check comes after the messages
  // have been processed.
  jobs->btn_ExitClick(jobs->btn_Exit);
  app->ProcessMessages();  // the quit request
  EXPECT_TRUE(app->Terminated());
}

}  // namespace
