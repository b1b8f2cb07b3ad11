// The aggregation form's per-worker cells against the worker filter they stand for: workers
// whose names differ only in letter case, or where one name begins another, each get exactly
// the rows that "(SHIMEI = '<name>')" selects on the helper queries, in the class and
// performance runs.
#include "app/QueryForm.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>

#include "app/Module.h"
#include "app/tests/ProductFormTestSupport.h"
#include "data/VaruruQuery.h"

namespace {

using dailytest::S;

class QueryFormWorkersTest : public formstest::FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    queries = Make(QueryForm, "TQueryForm");
    int minutes = 10;
    for (const char* name : kNames) {
      Run("INSERT INTO WORK_SHIMEI_TBL (NAME, ADMIN) VALUES (" + QuotedSQLText(name) + ", False)");
      // Each its own minutes, overtime and states, on two days.
      Line(Report(name, "2026-06-01", 2, minutes), dailytest::kClassOther, minutes);
      Line(Report(name, "2026-06-02", 5, minutes + 1), 4, minutes * 2);
      minutes += 7;
    }
  }
  void Execute(const char* mode) {
    queries->SetQueryMode(mode);
    queries->Show();
    queries->btn_ExecuteClick(queries->btn_Execute);
  }
  // The minutes of a field over the rows the filter leaves on the query, as the cells show.
  static std::string Sum(TVARURUQuery* query, const std::string& filter, const char* field) {
    query->SetFilterText(filter);
    return TDbModule::MinutesToHHMM(TDbModule::SumField(query, field));
  }

  static constexpr const char* kNames[] = {"05:Ann", "05:ANN", "05:Anna"};
  TQueryForm* queries = nullptr;
};

TEST_F(QueryFormWorkersTest, ClassCellsAreWhatEachWorkersFilterSelects) {
  Execute("Total");
  TVARURUQuery* result = DbModule->sqlQt_Extract;
  TVARURUQuery* calc2 = DbModule->sqlQr_Calc2;
  const std::string afterRun = calc2->Filter();
  std::map<std::string, std::string> cells;
  for (result->First(); !result->Eof(); result->Next())
    cells[result->FieldByName(S("作業者名"))->AsString()] = result->FieldByName(S("全区分"))->AsString();
  EXPECT_EQ(cells.size(), std::size(kNames)) << "names differing in case are workers of their own";
  for (const auto& [worker, all] : cells) {
    SCOPED_TRACE(worker);
    EXPECT_EQ(all, Sum(calc2, WorkerFilter(worker), "WORK_TIME"));
    const std::string other = result->Locate(S("作業者名"), Variant(worker), {})
                                  ? result->FieldByName("f" + std::string(S("99:その他")))->AsString()
                                  : "?";
    const std::string wanted = Sum(calc2, WorkerFilter(worker) + " AND (CLASS_ID = " +
                                              std::to_string(dailytest::kClassOther) + ")", "WORK_TIME");
    EXPECT_EQ(other, wanted == "00:00" ? "" : wanted);
  }
  EXPECT_FALSE(afterRun.empty());
}

TEST_F(QueryFormWorkersTest, PerformanceCellsAreWhatEachWorkersFilterSelects) {
  Execute("Perfm");
  TVARURUQuery* result = DbModule->sqlQt_Extract;
  TVARURUQuery* calc1 = DbModule->sqlQr_Calc1;
  TVARURUQuery* calc2 = DbModule->sqlQr_Calc2;
  // The filters the run leaves: the last worker's last state on calc1, none on calc2.
  std::string lastWorker;
  for (result->First(); !result->Eof(); result->Next()) lastWorker = result->FieldByName(S("作業者名"))->AsString();
  EXPECT_EQ(calc1->Filter(), WorkerFilter(lastWorker) + " AND (STATE_ID = 5)");
  EXPECT_EQ(calc2->Filter(), "");
  std::map<std::string, std::pair<std::string, std::string>> cells;  // overtime, early leaves
  for (result->First(); !result->Eof(); result->Next())
    cells[result->FieldByName(S("作業者名"))->AsString()] = {result->FieldByName(S("残業"))->AsString(),
                                                           result->FieldByName(S("早退"))->AsString()};
  for (const auto& [worker, cell] : cells) {
    SCOPED_TRACE(worker);
    EXPECT_EQ(cell.first, Sum(calc2, WorkerFilter(worker), "OVER_TIME"));
    calc1->SetFilterText(WorkerFilter(worker) + " AND (STATE_ID = 2)");
    const int early = calc1->RecordCount();
    EXPECT_EQ(cell.second, early == 0 ? std::string() : std::to_string(early));
  }
}

}  // namespace
