// The aggregation form: the three runs over a range with their cells and footers, an empty
// range, empty cells for nothing counted, quotes in worker and class names, a bad date, and the
// date edits opening on the current month.
#include "app/QueryForm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/ProductFormTestSupport.h"
#include "controls/DBDateTimeEditEx.h"
#include "controls/DBGridEx.h"
#include "data/VaruruQuery.h"
#include "platform/classlib/DateTime.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"

namespace {

using dailytest::S;
using dailytest::Warning;
using formstest::kMachineWorker;

// Every test starts from five June reports and one of 31 May, so the expected cells below are sums
// over these rows plus whatever the test itself adds.
class QueryFormTest : public formstest::FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    // The base SetUp has to run first, because Make creates the form through the application that
    // it prepares.
    queries = Make(QueryForm, "TQueryForm");
    // The lines booked on class 4 below refer to this row. The double quotes in its name force the
    // column alias built from it to be escaped.
    Run(std::string("INSERT INTO WORK_CLASS_TBL VALUES (4, '02:\"Q\"', True, False)"));
    // In June: A leaves early twice and comes late once, O'Neil is absent once.
    Line(Report(dailytest::kWorkerA, "2026-06-01", 2, 30), dailytest::kClassOther, 120);
    // Report answers a counter, not an id read back from the table. A report inserted here by a
    // plain Run would shift the ids, and later lines would land on the wrong report.
    Line(Report(dailytest::kWorkerA, "2026-06-02", 4, 0), 4, 30);
    // This report has no work line. Its 45 minutes and its state count in the Perfm run, while the
    // Total run gains nothing from it.
    Report(dailytest::kWorkerA, "2026-06-03", 2, 45);
    Line(Report(dailytest::kWorkerQuote, "2026-06-05", 5, 60), dailytest::kClassOther, 60);
    // The machine's 40 minutes show up only in the Machine run; the expected Perfm and Total grids
    // have no row for this worker.
    Line(Report(kMachineWorker, "2026-06-01"), dailytest::kClassMachine, 40);
    // Outside the month.
    Line(Report(dailytest::kWorkerB, "2026-05-31", 2, 100), dailytest::kClassOther, 300);
  }
  void Execute(const char* mode) {
    // Show puts the current month into both date edits, so a test wanting another range must set
    // the dates after Show and cannot use this helper.
    queries->SetQueryMode(mode);
    queries->Show();
    queries->btn_ExecuteClick(queries->btn_Execute);
  }
  // The grid as rows of cell texts (the title row first, the footer row last).
  std::vector<std::vector<std::string>> Grid() {
    // Cells are looked up through the grid's columns, not the query's field order, so a wrong
    // column order or a wrong field name shows up as a difference. The result must be open when
    // this is called.
    std::vector<std::vector<std::string>> rows;
    TDBGridEx* grid = queries->dbGrdEx_Extract;
    TVARURUQuery* result = DbModule->sqlQt_Extract;
    std::vector<std::string> titles;
    for (int i = 0; i < grid->Columns()->Count(); ++i) titles.push_back(grid->Columns()->Items(i)->Title()->Caption());
    rows.push_back(titles);
    for (result->First(); !result->Eof(); result->Next()) {
      std::vector<std::string> cells;
      for (int i = 0; i < grid->Columns()->Count(); ++i)
        cells.push_back(result->FieldByName(grid->Columns()->Items(i)->FieldName())->DisplayText());
      rows.push_back(cells);
    }
    // The loop leaves the shared query at its end; going back to the first row keeps the reading
    // from leaving the cursor there.
    result->First();
    std::vector<std::string> footers;
    for (int i = 0; i < grid->Columns()->Count(); ++i)
      footers.push_back(grid->GetFooterValue(0, grid->Columns()->Items(i)));
    rows.push_back(footers);
    return rows;
  }
  TQueryForm* queries = nullptr;
};

using Rows = std::vector<std::vector<std::string>>;

TEST_F(QueryFormTest, TheFormsTextsAndTheCurrentMonth) {
  EXPECT_EQ(queries->Caption(), S("Ovaret：クエリー操作"));
  EXPECT_EQ(queries->btn_Execute->Caption(), S("集計を実行"));
  EXPECT_EQ(queries->lbl_Message->Caption(), S("只今、計算中。。。しばらくお待ちください"));
  EXPECT_FALSE(queries->lbl_Message->Visible());
  EXPECT_EQ(queries->lbl_From->Caption(), S("から"));
  EXPECT_EQ(queries->lbl_To->Caption(), S("まで"));
  EXPECT_EQ(queries->ClientWidth(), 662);
  EXPECT_EQ(queries->ClientHeight(), 316);
  struct Case {
    TDateTime today;
    const char* from;
    const char* to;
  };
  // The cases cover a 30-day month, a start on the last day of a month, February with 28 and with
  // 29 days, and December, whose end must stay in the same year.
  const Case cases[] = {
      {EncodeDate(2026, 6, 15), "2026/06/01", "2026/06/30"}, {EncodeDate(2026, 1, 31), "2026/01/01", "2026/01/31"},
      {EncodeDate(2026, 2, 1), "2026/02/01", "2026/02/28"},  {EncodeDate(2028, 2, 10), "2028/02/01", "2028/02/29"},
      {EncodeDate(2026, 12, 5), "2026/12/01", "2026/12/31"},
  };
  for (const Case& c : cases) {
    SetToday(c.today);
    queries->Show();
    EXPECT_EQ(queries->dbDtEx_FDate->Text(), c.from);
    EXPECT_EQ(queries->dbDtEx_TDate->Text(), c.to);
    // The form is hidden so that the next Show opens it afresh and takes the newly set day.
    queries->Hide();
  }
}

TEST_F(QueryFormTest, PerformanceCountsEachStateAndSumsTheOvertime) {
  Execute("Perfm");
  ExpectBoxes({});
  // A's overtime is 30 + 0 + 45 = 75 minutes, shown as 01:15, and with O'Neil's 60 the footer is
  // 135 minutes, 02:15. A state that never occurred gives an empty cell, not a zero.
  EXPECT_EQ(Grid(), (Rows{
                        {S("作業者名"), S("残業"), S("早退"), S("遅刻"), S("欠勤")},
                        {"01:A", "01:15", "2", "1", ""},
                        {"03:O'Neil", "01:00", "", "", "1"},
                        {S("合計"), "02:15", "2", "1", "1"},
                    }));
  EXPECT_EQ(DbModule->sqlQt_Extract->FieldByName(S("残業"))->DisplayWidth(), 10);
  EXPECT_EQ(DbModule->sqlQt_Extract->FieldByName(S("残業"))->Alignment(), taRightJustify);
  EXPECT_TRUE(queries->dbGrdEx_Extract->Visible());
  EXPECT_FALSE(queries->lbl_Message->Visible());
  // Hiding the form closes the result and the helper query, so the grid has to be read before
  // this.
  queries->Hide();
  EXPECT_FALSE(DbModule->sqlQt_Extract->Active());
  EXPECT_FALSE(DbModule->sqlQr_Calc1->Active());
}

TEST_F(QueryFormTest, ClassesForPeopleOneColumnPerClassUsed) {
  Execute("Total");
  // A has 120 + 30 = 150 minutes in all, split into 00:30 and 02:00 by class. B's 300 minutes of
  // 31 May would appear here if the range began a day early.
  EXPECT_EQ(Grid(), (Rows{
                        {S("作業者名"), S("全区分"), "02:\"Q\"", S("99:その他")},
                        {"01:A", "02:30", "00:30", "02:00"},
                        {"03:O'Neil", "01:00", "", "01:00"},
                        {S("合計"), "03:30", "00:30", "03:00"},
                    }));
  // The field name carries a leading f that the column title does not show, and its quotes are
  // single again once the alias has been parsed.
  EXPECT_NE(DbModule->sqlQt_Extract->FindField("f02:\"Q\""), nullptr);
  EXPECT_EQ(DbModule->sqlQt_Extract->FieldByName(S("全区分"))->DisplayWidth(), 12);
  EXPECT_EQ(DbModule->sqlQt_Extract->FieldByName("f02:\"Q\"")->DisplayWidth(), 12);
}

// Several lines of one class for one worker, two classes on one report, a worker with only
// one class and one state: each cell and footer adds exactly that worker's and that class's
// rows, and the helper queries keep the filters the last worker's last class (or state) set.
TEST_F(QueryFormTest, EachCellAddsOnlyTheRowsOfItsWorkerAndClass) {
  const int both = Report(dailytest::kWorkerA, "2026-06-08");
  Line(both, 4, 45);
  Line(both, dailytest::kClassOther, 15);
  Line(Report(dailytest::kWorkerB, "2026-06-09", 4, 10), 4, 20);
  Execute("Total");
  // A's class 4 time comes from two reports, 30 + 45 = 75 minutes, and the other class gives 120 +
  // 15 = 135. The footer adds 210 + 20 + 60 = 290 minutes, 04:50.
  EXPECT_EQ(Grid(), (Rows{
                        {S("作業者名"), S("全区分"), "02:\"Q\"", S("99:その他")},
                        {"01:A", "03:30", "01:15", "02:15"},
                        {"02:B", "00:20", "00:20", ""},
                        {"03:O'Neil", "01:00", "", "01:00"},
                        {S("合計"), "04:50", "01:35", "03:15"},
                    }));
  TVARURUQuery* used = DbModule->sqlQr_Calc1;
  // The last row of the class list names the class whose filter should still be set. This is
  // checked before Hide, which closes the query.
  used->Last();
  EXPECT_EQ(DbModule->sqlQr_Calc2->Filter(), "(CLASS_ID = " + used->FieldByName("CLASS_ID")->AsString() + ")");
  queries->Hide();

  Execute("Perfm");
  EXPECT_EQ(Grid(), (Rows{
                        {S("作業者名"), S("残業"), S("早退"), S("遅刻"), S("欠勤")},
                        {"01:A", "01:15", "2", "1", ""},
                        {"02:B", "00:10", "", "1", ""},
                        {"03:O'Neil", "01:00", "", "", "1"},
                        {S("合計"), "02:25", "2", "2", "1"},
                    }));
  // O'Neil is the last worker and 5 the last state. The quote in the name is doubled inside the
  // filter text.
  EXPECT_EQ(DbModule->sqlQr_Calc1->Filter(), "(SHIMEI = '03:O''Neil') AND (STATE_ID = 5)");
  EXPECT_EQ(DbModule->sqlQr_Calc2->Filter(), "");
}

TEST_F(QueryFormTest, ClassesForMachines) {
  Execute("Machine");
  EXPECT_EQ(Grid(), (Rows{
                        {S("作業者名"), S("全区分"), S("01:機械A")},
                        {kMachineWorker, "00:40", "00:40"},
                        {S("合計"), "00:40", "00:40"},
                    }));
}

TEST_F(QueryFormTest, ARangeWithoutReportsShowsOnlyTheFooters) {
  // With no rows the footers still show 00:00 or 0, unlike the empty cells of a worker's row, and
  // Total and Machine have no class columns because no class was used.
  const struct {
    const char* mode;
    Rows rows;
  } cases[] = {
      {"Perfm", {{S("作業者名"), S("残業"), S("早退"), S("遅刻"), S("欠勤")}, {S("合計"), "00:00", "0", "0", "0"}}},
      {"Total", {{S("作業者名"), S("全区分")}, {S("合計"), "00:00"}}},
      {"Machine", {{S("作業者名"), S("全区分")}, {S("合計"), "00:00"}}},
  };
  for (const auto& c : cases) {
    queries->SetQueryMode(c.mode);
    queries->Show();
    queries->dbDtEx_FDate->SetValue(Variant(EncodeDate(2025, 1, 1)));
    queries->dbDtEx_TDate->SetValue(Variant(EncodeDate(2025, 1, 31)));
    queries->btn_ExecuteClick(queries->btn_Execute);
    EXPECT_EQ(Grid(), c.rows) << c.mode;
    queries->Hide();
  }
}

TEST_F(QueryFormTest, ABadDateStopsTheRunBeforeItStarts) {
  Execute("Perfm");
  const Rows before = Grid();
  queries->dbDtEx_TDate->SetValue(Null());
  queries->btn_ExecuteClick(queries->btn_Execute);
  ExpectBoxes({Warning("日付が異常です")});
  // The refused run leaves the earlier result open and unchanged.
  EXPECT_EQ(Grid(), before);
  // Any other mode runs nothing.
  queries->SetQueryMode("perfm");
  // A valid date is put back so that the run gets past the date check and only the mode, which
  // differs from Perfm by its case, decides.
  queries->dbDtEx_TDate->SetValue(Variant(EncodeDate(2026, 6, 30)));
  queries->btn_ExecuteClick(queries->btn_Execute);
  EXPECT_FALSE(DbModule->sqlQt_Extract->Active());
  // The alias is wrapped in double quotes after the f is added, and quotes of both kinds inside
  // the name are doubled.
  EXPECT_EQ(ClassColumnAlias("a\"b'c"), "\"fa\"\"b''c\"");
  EXPECT_EQ(WorkerFilter("O'Neil"), "(SHIMEI = 'O''Neil')");
}

}  // namespace
