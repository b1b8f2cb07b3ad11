// Helpers of the job, charge, master and aggregation forms' tests: the main form started on a
// prepared folder (workers A, B and O'Neil, jobs JOB1 to JOB3), reports with lines and splits
// written straight into the tables, and the forms made over the test's data module.
#pragma once

#include <string>
#include <vector>

#include "app/Program.h"
#include "app/tests/WorkDailyTestSupport.h"
#include "platform/gui/Dialogs.h"

namespace formstest {

// The schema's machine pseudo-worker, '99:機械稼働時間'.
inline constexpr char kMachineWorker[] = "99:\x8B@\x8A" "B\x89\xD2\x93\xAD\x8E\x9E\x8A\xD4";

class FormsTest : public dailytest::DailyFormTest {
 protected:
  void SetUp() override {
    DailyFormTest::SetUp();
    StartOnPreparedFolder();
    RememberProgramForm("TWorkDailyForm", form);
  }

  // A form of the program made over the test's data module and remembered by its class name.
  template <typename F>
  F* Make(F*& global, const char* className) {
    app->CreateForm(global);
    RememberProgramForm(className, global);
    return global;
  }

  // A report of the worker on the date ("yyyy-mm-dd"), with its state and overtime, and
  // answers its REPORT_ID.
  int Report(const std::string& worker, const std::string& date, int stateId = 0, int overTime = 0) {
    Run("INSERT INTO WORK_REPORT_TBL (REPORT_DATE, SHIMEI, STATE_ID, OVER_TIME) VALUES ('" + date + "', " +
        QuotedSQLText(worker) + ", " + (stateId == 0 ? std::string("NULL") : std::to_string(stateId)) + ", " +
        std::to_string(overTime) + ")");
    return ++reports;
  }
  // A work line of the report, and answers its WORK_ID.
  int Line(int reportId, int classId, int minutes) {
    Run("INSERT INTO WORK_WORK_TBL (REPORT_ID, CLASS_ID, WORK_TIME, CONC_LIVE) VALUES (" + std::to_string(reportId) +
        ", " + std::to_string(classId) + ", " + std::to_string(minutes) + ", True)");
    return ++lines;
  }
  void Split(int workId, int productId, int minutes) {
    Run("INSERT INTO WORK_CONCRETE_TBL (WORK_ID, PRODUCT_ID, CONCRETE_TIME) VALUES (" + std::to_string(workId) +
        ", " + std::to_string(productId) + ", " + std::to_string(minutes) + ")");
  }
  // One report with one line split whole onto the job.
  void BookOnJob(const std::string& worker, const std::string& date, int classId, int productId, int minutes) {
    Split(Line(Report(worker, date), classId, minutes), productId, minutes);
  }

  // The boxes shown since the last look are these, in order.
  void ExpectBoxes(const std::vector<dailytest::TBox>& expected) {
    const std::vector<TShownMessageBox> shown = TakeBoxes();
    ASSERT_EQ(shown.size(), expected.size());
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(expected[i], shown[i]) << "box " << i;
  }
  // The box with OK and Cancel and an information icon.
  static dailytest::TBox Question(const char* utf8) {
    return dailytest::TBox{dailytest::S(utf8), dailytest::S("確認"), MB_OKCANCEL | MB_ICONINFORMATION};
  }

  int reports = 0;
  int lines = 0;
};

}  // namespace formstest
