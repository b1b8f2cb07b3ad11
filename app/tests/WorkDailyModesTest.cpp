// The main form's modes: past mode and back, prior and next at both ends, the three searches
// and the delete in both modes, with every box.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/Program.h"
#include "app/tests/WorkDailyTestSupport.h"
#include "controls/DBCtrlsEx.h"
#include "controls/DBLookupEx.h"
#include "controls/DBDateTimeEditEx.h"
#include "data/VaruruDatabase.h"
#include "data/VaruruQuery.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/StringList.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"
#include "platform/gui/StdLists.h"

namespace {

using dailytest::Caution;
using dailytest::DailyFormTest;
using dailytest::Info;
using dailytest::S;
using dailytest::TBox;
using dailytest::Warning;

const char kDeleteQuestion[] = "表示中のデータを削除しますか？\r\n\r\n削除をすると表示中のデータは完全に消えます！！";
// Past mode asks this after the first question, and both need OK before anything is deleted.
const char kDeletePastQuestion[] =
    "*******************************\r\n本当に削除して良いですか？\r\n*******************************\r\n\r\n"
    "*******************************\r\n過去のデータです。。。\r\n慎重に判断してください！！\r\n"
    "*******************************";

// The form is ready and in new entry when a test begins. The tests call the buttons' click
// handlers directly, so boxes are answered from the queue filled beforehand and read back with
// TakeBoxes.
class DailyModesTest : public DailyFormTest {
 protected:
  void SetUp() override {
    DailyFormTest::SetUp();
    StartOnPreparedFolder();
  }
  // Three stored reports: B on the 1st, A and B on the 2nd (list order: B1, A2, B2).
  void StoreThree() {
    // A's report is stored last but belongs in the middle of the list, so the order checked is by
    // date and then worker, not by storing. The different minutes, 60, 120 and 180, tell the
    // reports apart.
    StoreReport(dailytest::kWorkerB, 2026, 6, 1, 60);
    StoreReport(dailytest::kWorkerB, 2026, 6, 2, 120);
    StoreReport(dailytest::kWorkerA, 2026, 6, 2, 180);
    // Boxes shown while storing are dropped, so a test counts only its own.
    TakeBoxes();
  }
  void EnterPastMode() {
    // The same button leads both ways. Called while already in past mode, this would go back to
    // new entry, and the check below would fail.
    form->btn_PastNewClick(form->btn_PastNew);
    ASSERT_TRUE(form->InPastMode());
  }
  // The browsed report as "worker day".
  std::string Shown() {
    // This reads the editable report query, not the list query. A right answer therefore also
    // shows that the report has followed the list's position.
    TVARURUQuery* report = DbModule->sqlDw_Report;
    TDateTime date = report->FieldByName("REPORT_DATE")->AsDateTime();
    uint16_t y = 0;
    uint16_t m = 0;
    uint16_t d = 0;
    DecodeDate(date, y, m, d);
    return report->FieldByName("SHIMEI")->AsString() + " " + std::to_string(d);
  }
  void Search(TButton* button, const std::string& op, std::optional<TDateTime> date, const std::string& worker) {
    // The operator must be one of the combo's own items, as it is chosen by its position.
    form->cmb_Operator->SetItemIndex(form->cmb_Operator->Items().IndexOf(op));
    // Without a date the editor keeps what it held. The worker is always set, so an empty string
    // clears an earlier choice.
    if (date) form->dbDtEx_DateQu->SetValue(Variant(*date));
    form->dbLookEx_ShimeiQu->SetText(worker);
    form->btn_DateQuClick(button);
  }
  std::vector<std::string> ListOrder() {
    std::vector<std::string> order;
    TVARURUQuery* list = DbModule->sqlDr_Report;
    // Moving the list moves the report, which is what Shown reads. The list ends on its first row,
    // so the place the caller had is lost.
    for (list->First(); !list->Eof(); list->Next()) order.push_back(Shown());
    list->First();
    return order;
  }
};

TEST_F(DailyModesTest, PastModeWithoutReportsSaysSoAndStaysInNewEntry) {
  form->btn_PastNewClick(form->btn_PastNew);
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Caution("過去のデータはありません"), boxes[0]);
  EXPECT_FALSE(form->InPastMode());
  EXPECT_EQ(form->btn_PastNew->Caption(), S("過去の修正と確認へ"));
  EXPECT_FALSE(form->pnl_Search->Visible());
  // The state is still insert: the refused change of mode has not disturbed the new report.
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsInsert);
}

TEST_F(DailyModesTest, PastModeBrowsesInDateAndWorkerOrderToBothEnds) {
  StoreThree();
  EnterPastMode();
  EXPECT_EQ(form->btn_PastNew->Caption(), S("新規入力へ"));
  EXPECT_TRUE(form->pnl_Search->Visible());
  // The search panel comes up with ">=" already chosen.
  EXPECT_EQ(form->cmb_Operator->Text(), ">=");
  // Moving into past mode loads a report without marking it as changed.
  EXPECT_FALSE(NeedsConfirmation());
  const std::string a = dailytest::kWorkerA;
  const std::string b = dailytest::kWorkerB;
  EXPECT_EQ(Shown(), b + " 1");
  // B's 60 minutes are below the constant time, so the overtime shows 0 and not a negative number.
  EXPECT_EQ(form->lbl_OverMinu->Caption(), "0");
  form->btn_PriorClick(form->btn_Prior);
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Caution("前にデータはありません"), boxes[0]);
  // Arriving at the second report shows that the refused step back left the list on its first row.
  form->btn_NextClick(form->btn_Next);
  EXPECT_EQ(Shown(), a + " 2");
  EXPECT_EQ(form->lbl_WorkMinu->Caption(), "180");
  EXPECT_EQ(form->lbl_RecCount->Caption(), "2 / 3");
  form->btn_NextClick(form->btn_Next);
  EXPECT_EQ(Shown(), b + " 2");
  form->btn_NextClick(form->btn_Next);
  boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Caution("後にデータはありません"), boxes[0]);
  // At the far end, too, the box appears and the report shown stays the same.
  EXPECT_EQ(Shown(), b + " 2");
  // Back to new entry.
  form->btn_PastNewClick(form->btn_PastNew);
  EXPECT_FALSE(form->InPastMode());
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsInsert);
  EXPECT_FALSE(form->pnl_Search->Visible());
}

// The next report of the list was deleted on another machine: the list is read anew and shows
// its first report; when none is left, a new entry starts.
TEST_F(DailyModesTest, NextOverAReportDeletedElsewhereReadsTheListAnew) {
  StoreThree();
  EnterPastMode();
  // The row goes by plain SQL behind the form, so the open list still holds it. Next moves onto a
  // report that no longer exists.
  Run("DELETE FROM WORK_REPORT_TBL WHERE REPORT_DATE = '2026-06-02' AND SHIMEI = " +
      QuotedSQLText(dailytest::kWorkerA));
  form->btn_NextClick(form->btn_Next);
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Info("DataSetが削除されているため再Openします"), boxes[0]);
  EXPECT_TRUE(form->InPastMode());
  EXPECT_EQ(Shown(), std::string(dailytest::kWorkerB) + " 1");
  // The list is read again and starts at its first row: B on the 1st, now 1 of 2.
  EXPECT_EQ(form->lbl_RecCount->Caption(), "1 / 2");
  EXPECT_FALSE(NeedsConfirmation());

  // With no report left at all, the reopened list is empty. Two boxes follow in this order, the
  // reopening and then the empty result, and the form falls back to new entry.
  Run("DELETE FROM WORK_REPORT_TBL");
  form->btn_NextClick(form->btn_Next);
  boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(Info("DataSetが削除されているため再Openします"), boxes[0]);
  EXPECT_EQ(Info("該当条件でデータはありません"), boxes[1]);
  EXPECT_FALSE(form->InPastMode());
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsInsert);
}

TEST_F(DailyModesTest, PastModeFollowsPersonAndMachineReports) {
  StoreReport(dailytest::kWorkerA, 2026, 6, 1, 60);
  SetDate(2026, 6, 2);
  // Choosing this worker makes it a machine report, so its line uses the machine class. It is
  // entered step by step here instead of through StoreReport.
  ChooseWorker(S("99:機械稼働時間"));
  AddLine(dailytest::kClassMachine, 300);
  Confirm();
  // Next leaves the confirmed report for a new entry, so past mode is not entered from a stored
  // report.
  form->btn_NextClick(form->btn_Next);
  ASSERT_TRUE(TakeBoxes().empty());
  EnterPastMode();
  // The 1st comes first and is a person's report, so the calculation panel is there. It goes for
  // the machine report on the 2nd and has to come back on the way to the 1st.
  EXPECT_TRUE(form->pnl_Calc->Visible());
  form->btn_NextClick(form->btn_Next);
  EXPECT_EQ(Shown(), S("99:機械稼働時間") + " 2");
  EXPECT_FALSE(form->pnl_Calc->Visible());
  EXPECT_FALSE(form->dbLookEx_State->Visible());
  EXPECT_EQ(form->lbl_WorkMinu->Caption(), "300");
  form->btn_PriorClick(form->btn_Prior);
  EXPECT_TRUE(form->pnl_Calc->Visible());
  EXPECT_TRUE(TakeBoxes().empty());
}

// Every drop-down shows all the rows of its list at once, in both modes and for the machine.
TEST_F(DailyModesTest, TheDropDownsShowAllTheirListsRows) {
  // Of the nine rows, numbers 0, 3 and 6 are not live and the odd ones are ADMIN. That gives 9
  // rows in all, 6 live, 4 ADMIN and 3 both (1, 5 and 7), so a list using the wrong filter shows a
  // wrong count.
  for (int n = 0; n < 9; ++n) {
    const std::string id = std::to_string(10 + n);
    Run("INSERT INTO WORK_SHIMEI_TBL (NAME, LIVE) VALUES ('" + id + ":W', " + (n % 3 ? "True" : "False") + ")");
    Run("INSERT INTO WORK_CLASS_TBL (NAME, LIVE, ADMIN) VALUES ('" + id + ":C', " + (n % 3 ? "True" : "False") +
        ", " + (n % 2 ? "True" : "False") + ")");
    Run("INSERT INTO WORK_PRODUCT_TBL (PRODUCT_NAME, CUSTOMER_ID, MACHINE_ID, PRODUCT_LIVE) VALUES ('P" + id +
        "', 1, 1, " + (n % 3 ? "True" : "False") + ")");
    Run("INSERT INTO WORK_STATE_TBL (NAME, LIVE) VALUES ('" + id + ":S', " + (n % 3 ? "True" : "False") + ")");
  }
  // Expected counts come from the tables themselves, so rows that were there before the loop are
  // included.
  auto count = [this](const std::string& table, const std::string& where) {
    return std::stoi(Column("SELECT COUNT(*) AS N FROM " + table + where, "N").at(0));
  };
  auto rows = [](TDBGridEx* grid, const std::string& field) -> int {
    for (int i = 0; i < grid->Columns()->Count(); ++i) {
      if (grid->Columns()->Items(i)->FieldName() == field) return static_cast<int>(grid->Columns()->Items(i)->DropDownRows());
    }
    // A lambda that returns a value cannot use ASSERT. A missing column is reported here, and the
    // -1 matches no row count.
    ADD_FAILURE() << field;
    return -1;
  };
  struct Case {
    const char* why;
    std::function<void()> enter;
    const char* live;          // the lists' filter
    const char* machineClass;  // the class list's filter in machine mode
  } cases[] = {
      {"new entry", [this] { form->StartNewEntry(); }, " WHERE LIVE = True", " WHERE LIVE = True AND ADMIN = True"},
      {"past mode", [this] { EnterPastMode(); }, "", " WHERE ADMIN = True"},
  };
  // Past mode refuses to open without a report, so one is stored before the cases run.
  StoreReport(dailytest::kWorkerA, 2026, 6, 1, 60);
  TakeBoxes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    c.enter();
    const std::string live = c.live;
    const int workers = count("WORK_SHIMEI_TBL", live);
    // With more than seven workers, a list of a fixed size of seven or fewer could not pass.
    ASSERT_GT(workers, 7);
    EXPECT_EQ(form->dbLookEx_Shimei->DropDownBox().Rows(), workers);
    EXPECT_EQ(form->dbLookEx_ShimeiQu->DropDownBox().Rows(), workers);
    EXPECT_EQ(form->dbLookEx_State->DropDownBox().Rows(), count("WORK_STATE_TBL", live));
    EXPECT_EQ(rows(form->dbGrdEx_Work, "CLASS_NAME"), count("WORK_CLASS_TBL", live));
    // The job table names its live column differently. Past mode has no filter, and there the
    // empty string is passed on as it is.
    const std::string liveJobs = live.empty() ? live : " WHERE PRODUCT_LIVE = True";
    EXPECT_EQ(rows(form->dbGrdEx_Concrete, "PRODUCT_NAME"), count("WORK_PRODUCT_TBL", liveJobs));
    // False selects the machine's class list, with ADMIN rows only, and true the person's list,
    // the reverse of what the name suggests.
    form->SetMachineMode(false);
    EXPECT_EQ(rows(form->dbGrdEx_Work, "CLASS_NAME"), count("WORK_CLASS_TBL", c.machineClass));
    form->SetMachineMode(true);
    // Ending with true leaves the person's lists in place for the next case.
    EXPECT_EQ(rows(form->dbGrdEx_Work, "CLASS_NAME"), count("WORK_CLASS_TBL", live));
  }
}

TEST_F(DailyModesTest, APastReportIsEditedAndConfirmedInPlace) {
  StoreThree();
  EnterPastMode();
  // One step on from B on the 1st stands A's report of the 2nd, whose only line holds 180 minutes.
  form->btn_NextClick(form->btn_Next);
  TVARURUQuery* work = DbModule->sqlDw_Work;
  work->First();
  work->Edit();
  work->FieldByName("WORK_TIME")->SetAsInteger(600);
  work->Post();
  // Posting the changed line is enough to make the report wait for confirmation.
  EXPECT_TRUE(NeedsConfirmation());
  Confirm();
  EXPECT_TRUE(TakeBoxes().empty());
  // 600 minutes less 480 give 120 of overtime. The label, and further down the stored row, must
  // both show it.
  EXPECT_EQ(form->lbl_OverMinu->Caption(), "120");
  EXPECT_EQ(Shown(), std::string(dailytest::kWorkerA) + " 2");
  EXPECT_EQ(Column("SELECT OVER_TIME FROM WORK_REPORT_TBL WHERE SHIMEI = " + QuotedSQLText(dailytest::kWorkerA),
                   "OVER_TIME"),
            std::vector<std::string>{"120"});
}

TEST_F(DailyModesTest, NewEntryNextAndPrior) {
  // Untouched new report: Next and Prior do nothing.
  form->btn_NextClick(form->btn_Next);
  // A report being inserted but not yet filled in is neither stored nor complained about.
  form->btn_PriorClick(form->btn_Prior);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsInsert);
  ChooseWorker(dailytest::kWorkerA);
  AddLine(dailytest::kClassOther, 60);
  Confirm();
  // The number is noted after the confirmation, so the next check can tell the stored report from
  // a new one.
  const std::string stored = DbModule->sqlDw_Report->FieldByName("REPORT_ID")->AsString();
  // In new entry, Prior on a report just confirmed stays on it, while Next begins an empty one.
  form->btn_PriorClick(form->btn_Prior);
  EXPECT_EQ(DbModule->sqlDw_Report->FieldByName("REPORT_ID")->AsString(), stored);
  form->btn_NextClick(form->btn_Next);
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsInsert);
  EXPECT_EQ(DbModule->sqlDw_Report->FieldByName("SHIMEI")->AsString(), "");
  // The fresh entry is not in the table yet; only the confirmed report counts.
  EXPECT_EQ(Count("WORK_REPORT_TBL"), 1);
  EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(DailyModesTest, TheThreeSearches) {
  StoreThree();
  // A fourth report, for a worker with a quote in the name, makes the table B1, A2, B2, Q3. The
  // quote would break the search's SQL if it were not escaped.
  StoreReport(dailytest::kWorkerQuote, 2026, 6, 3, 30);
  EnterPastMode();
  TakeBoxes();
  const std::string a = dailytest::kWorkerA;
  const std::string b = dailytest::kWorkerB;
  const std::string q = dailytest::kWorkerQuote;
  struct Case {
    const char* name;
    TButton* button;
    const char* op;
    int day;
    std::string worker;
    std::vector<std::string> expected;
  };
  // Each search starts from the whole table, not from the result before it: "date =" finds B on
  // the 1st although the previous list began on the 2nd. The worker button ignores date and
  // operator: with "=" and day 1 it still lists B on the 2nd.
  const Case cases[] = {
      {"date >=", form->btn_DateQu, ">=", 2, "", {a + " 2", b + " 2", q + " 3"}},
      {"date =", form->btn_DateQu, "=", 1, "", {b + " 1"}},
      {"date <>", form->btn_DateQu, "<>", 2, "", {b + " 1", q + " 3"}},
      {"date <", form->btn_DateQu, "<", 2, "", {b + " 1"}},
      {"worker", form->btn_ShimeiQu, "=", 1, b, {b + " 1", b + " 2"}},
      {"worker with a quote", form->btn_ShimeiQu, "=", 1, q, {q + " 3"}},
      {"date and worker", form->btn_DateShimeiQu, ">", 1, b, {b + " 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Search(c.button, c.op, EncodeDate(2026, 6, c.day), c.worker);
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(ListOrder(), c.expected);
  }
}

TEST_F(DailyModesTest, ASearchWithoutResultKeepsTheListAndItsPlace) {
  StoreThree();
  EnterPastMode();
  // The list is moved off its first row, so a list that was reopened and began again at the top
  // would be noticed.
  form->btn_NextClick(form->btn_Next);
  const std::string before = Shown();
  Search(form->btn_DateQu, ">", EncodeDate(2030, 1, 1), "");
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Info("該当条件でデータはありません"), boxes[0]);
  EXPECT_EQ(Shown(), before);
  // The three reports are still listed: the empty result has not replaced the earlier one.
  EXPECT_EQ(DbModule->sqlDr_Report->RecordCount(), 3);
}

TEST_F(DailyModesTest, SearchInputsAreChecked) {
  StoreThree();
  EnterPastMode();
  Search(form->btn_ShimeiQu, "=", std::nullopt, "");
  // The button for date and worker also complains about the missing worker, with the same text as
  // the worker button.
  Search(form->btn_DateShimeiQu, "=", std::nullopt, "");
  // The date is emptied directly, because Search without a date would leave the old one in the
  // editor.
  form->dbDtEx_DateQu->SetText("");
  form->btn_DateQuClick(form->btn_DateQu);
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(Caution("シメイを選択してください"), boxes[0]);
  EXPECT_EQ(Caution("シメイを選択してください"), boxes[1]);
  // A bad date gets a stop sign, unlike the caution shown for a missing worker, so the box is
  // spelled out here.
  EXPECT_EQ((TBox{S("検索日付が異常です"), S("警告"), MB_OK | MB_ICONSTOP}), boxes[2]);
  EXPECT_EQ(DbModule->sqlDr_Report->RecordCount(), 3);
}

TEST_F(DailyModesTest, DeleteInNewEntryModeRemovesTheReportWithItsLinesAndSplits) {
  ChooseWorker(dailytest::kWorkerA);
  AddLine(dailytest::kClassOther, 120);
  AddLine(dailytest::kClassMachine, 100);
  TickLine();
  AddSplit(1, 10);
  AddSplit(2, 20);
  AddSplit(3, 30);
  Confirm();
  ASSERT_TRUE(TakeBoxes().empty());
  // Two lines, three splits and the report itself make 6 rows.
  ASSERT_EQ(Count("WORK_WORK_TBL") + Count("WORK_CONCRETE_TBL") + Count("WORK_REPORT_TBL"), 6);
  const TBox question{S(kDeleteQuestion), S("確認"), MB_OKCANCEL | MB_ICONINFORMATION};
  // The first round answers Cancel and must leave the report stored; the second answers OK.
  screen.AnswerMessageBox(IDCANCEL);
  form->btn_DeleteClick(form->btn_Delete);
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(question, boxes[0]);
  EXPECT_EQ(Count("WORK_REPORT_TBL"), 1);
  screen.AnswerMessageBox(IDOK);
  form->btn_DeleteClick(form->btn_Delete);
  boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(question, boxes[0]);
  // Counts cannot be negative, so a sum of 0 means that all three tables are empty.
  EXPECT_EQ(Count("WORK_WORK_TBL") + Count("WORK_CONCRETE_TBL") + Count("WORK_REPORT_TBL"), 0);
  EXPECT_FALSE(DbModule->db_Tallybok->InTransaction());
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsInsert);
}

TEST_F(DailyModesTest, DeletingAReportBeingInsertedOnlyStartsAFreshEntry) {
  // The date serves as a mark: if it is gone after the delete, the entry was really started anew.
  // No question is asked, as nothing has been stored.
  SetDate(2026, 1, 1);
  form->btn_DeleteClick(form->btn_Delete);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsInsert);
  EXPECT_NE(DbModule->sqlDw_Report->FieldByName("REPORT_DATE")->AsDateTime(), EncodeDate(2026, 1, 1));
}

TEST_F(DailyModesTest, DeleteInPastModeAsksTwiceAndEndsInNewEntryWhenTheListEmpties) {
  StoreThree();
  EnterPastMode();
  // The list is narrowed to A's single report while the table still holds three.
  Search(form->btn_ShimeiQu, "=", std::nullopt, dailytest::kWorkerA);
  ASSERT_EQ(DbModule->sqlDr_Report->RecordCount(), 1);
  TakeBoxes();
  const TBox first{S(kDeleteQuestion), S("確認"), MB_OKCANCEL | MB_ICONINFORMATION};
  // The second question carries no icon, so its flags differ from the first.
  const TBox second{S(kDeletePastQuestion), S("確認"), MB_OKCANCEL};
  screen.AnswerMessageBox(IDOK);
  // OK to the first question and Cancel to the second must delete nothing.
  screen.AnswerMessageBox(IDCANCEL);
  form->btn_DeleteClick(form->btn_Delete);
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(first, boxes[0]);
  EXPECT_EQ(second, boxes[1]);
  EXPECT_EQ(Count("WORK_REPORT_TBL"), 3);
  screen.AnswerMessageBox(IDOK);
  screen.AnswerMessageBox(IDOK);
  form->btn_DeleteClick(form->btn_Delete);
  boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(Info("現在の抽出条件で該当データがゼロとなりました\r\n新規データ入力画面になります。"), boxes[2]);
  // Two reports are still stored, yet past mode ends: what counts is that the list under the
  // current search is empty, not the table.
  EXPECT_EQ(Count("WORK_REPORT_TBL"), 2);
  EXPECT_EQ(Column("SELECT SHIMEI FROM WORK_REPORT_TBL WHERE SHIMEI = " + QuotedSQLText(dailytest::kWorkerA), "SHIMEI"),
            std::vector<std::string>{});
  EXPECT_FALSE(form->InPastMode());
  EXPECT_EQ(DbModule->sqlDw_Report->State(), dsInsert);
}

TEST_F(DailyModesTest, DeleteInPastModeShowsTheNextReportOfTheList) {
  StoreThree();
  EnterPastMode();
  screen.AnswerMessageBox(IDOK);
  screen.AnswerMessageBox(IDOK);
  form->btn_DeleteClick(form->btn_Delete);
  // Only the two questions appear, as the list still has reports to show.
  EXPECT_EQ(TakeBoxes().size(), 2u);
  EXPECT_TRUE(form->InPastMode());
  EXPECT_EQ(DbModule->sqlDr_Report->RecordCount(), 2);
  EXPECT_EQ(Count("WORK_REPORT_TBL"), 2);
  // Each stored report has one line. Two lines left for two reports mean that the deleted report's
  // line went with it.
  EXPECT_EQ(Count("WORK_WORK_TBL"), 2);
}

// A failure after the delete's own commit: nothing is left to roll back, and the failure box
// still shows; the deleted rows stay deleted.
TEST_F(DailyModesTest, AFailureAfterTheCommitShowsTheDeleteFailureBox) {
  StoreThree();
  // Past mode is entered while the list can still be opened; its SQL is spoiled only afterwards.
  EnterPastMode();
  // The list cannot be opened again once the delete is done.
  DbModule->sqlDr_Report->SQL()->SetText("SELECT * FROM WORK_GONE_TBL");
  screen.AnswerMessageBox(IDOK);
  screen.AnswerMessageBox(IDOK);
  form->btn_DeleteClick(form->btn_Delete);
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ((TBox{S("データ削除に失敗"), S("警告"), MB_OK | MB_ICONSTOP}), boxes[2]);
  // Three less one: the delete was committed before the list failed to reopen, and the failure
  // does not bring the report back.
  EXPECT_EQ(Count("WORK_REPORT_TBL"), 2);
  EXPECT_FALSE(DbModule->db_Tallybok->InTransaction());
}

// A failure inside the delete rolls its own transaction back: all or nothing.
TEST_F(DailyModesTest, AFailureDuringTheDeleteRollsEverythingBack) {
  ChooseWorker(dailytest::kWorkerA);
  AddLine(dailytest::kClassOther, 120);
  AddLine(dailytest::kClassMachine, 100);
  Confirm();
  ASSERT_TRUE(TakeBoxes().empty());
  // The report row cannot be deleted: its query is made read-only behind the form's back.
  TVARURUQuery* report = DbModule->sqlDw_Report;
  // Closing the query loses its place, so the number is kept to find the same report again.
  // Read-only is set while the query is closed.
  const Variant id = report->FieldByName("REPORT_ID")->Value();
  report->Close();
  report->SetReadOnly(true);
  report->Open();
  report->Locate("REPORT_ID", id, {});
  screen.AnswerMessageBox(IDOK);
  form->btn_DeleteClick(form->btn_Delete);
  std::vector<TShownMessageBox> boxes = TakeBoxes();
  // In new entry there is one question, so the failure is the second box.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ((TBox{S("データ削除に失敗"), S("警告"), MB_OK | MB_ICONSTOP}), boxes[1]);
  EXPECT_FALSE(DbModule->db_Tallybok->InTransaction());
  EXPECT_EQ(Count("WORK_REPORT_TBL"), 1);
  // Both lines must still be there along with the report: lines removed without it would leave a
  // report with no work.
  EXPECT_EQ(Count("WORK_WORK_TBL"), 2);
  report->Close();
  report->SetReadOnly(false);
}

// A form standing in for the job list: the two buttons the daily screen hides.
class TJobFormStandIn : public TForm {
 public:
  // The buttons are owned by the form, which frees them and lets FindComponent find them by name.
  // The close button is there as a check that only the other two are hidden.
  explicit TJobFormStandIn(TComponent* owner) : TForm(owner) {
    for (const char* name : {"btn_Delete", "btn_Charge", "btn_Close"}) {
      auto* button = new TButton(this);
      button->SetName(name);
      button->SetParent(this);
    }
  }
};

// The plain fixture is used because DailyModesTest has already made its forms in SetUp, and here
// they must come from the program's creation list.
TEST_F(DailyFormTest, TheMenuButtonsShowTheOtherFormsAndThePaintHidesThem) {
  // The start-up's own order: the data module, then the forms of the creation list.
  module.reset();
  WriteSettings(dir.Path());
  std::vector<TFormCreator> list = FormCreationList();
  ASSERT_TRUE(AddWorkDailyFormCreator(list));
  TForm* admin = nullptr;
  TJobFormStandIn* jobs = nullptr;
  SetFormCreator(list, "TAdminForm", [&](TApplication& a) -> TCustomForm* {
    a.CreateForm(admin);
    return admin;
  });
  SetFormCreator(list, "TProductForm", [&](TApplication& a) -> TCustomForm* {
    a.CreateForm(jobs);
    return jobs;
  });
  CreateProgramForms(*app, list);
  // CreateForms was not used, so the fixture's pointer is taken from the program's global; the
  // helpers below work through it.
  form = WorkDailyForm;
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(app->MainForm(), form);
  form->Show();
  form->btn_AdminClick(form->btn_Admin);
  EXPECT_TRUE(admin->Visible());
  form->btn_ProductClick(form->btn_Product);
  EXPECT_TRUE(jobs->Visible());
  EXPECT_EQ(jobs->Caption(), S("Ovaret：工事別情報（閲覧のみ）"));
  EXPECT_FALSE(dynamic_cast<TControl*>(jobs->FindComponent("btn_Delete"))->Visible());
  EXPECT_FALSE(dynamic_cast<TControl*>(jobs->FindComponent("btn_Charge"))->Visible());
  EXPECT_TRUE(dynamic_cast<TControl*>(jobs->FindComponent("btn_Close"))->Visible());
  // The paint handler is called directly, without waiting for a real repaint; it hides both forms
  // again.
  form->FormPaint(form);
  EXPECT_FALSE(admin->Visible());
  EXPECT_FALSE(jobs->Visible());
  // With a report waiting for confirmation the menus stay shut.
  ChooseWorker(dailytest::kWorkerA);
  form->btn_AdminClick(form->btn_Admin);
  form->btn_ProductClick(form->btn_Product);
  EXPECT_FALSE(admin->Visible());
  EXPECT_FALSE(jobs->Visible());
}

}  // namespace
