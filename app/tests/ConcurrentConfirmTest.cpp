// Two processes of the program on one database folder (standing for the shared network
// folder) confirm days at once through the headless main form; one of them is killed with
// kill -9 at random moments inside its confirmations, round after round. A restarted process
// then finds every report whose confirmation returned, with its split and its overtime right,
// and every table reads the same rows through each of its indexes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "app/tests/WorkDailyTestSupport.h"
#include "engine/core/DateTimeTexts.h"
#include "data/VaruruTable.h"

namespace {

using ostest::Child;

constexpr int kRounds = 12;
constexpr int kDaysPerRound = 6;
constexpr int kLineMinutes = 500;   // 20 minutes above the constant 480
constexpr int kSplitMinutes = 200;
constexpr uint32_t kEnd = 0xFFFFFFFFu;  // after the last value of a series

class ConcurrentConfirmTest : public dailytest::DailyFormTest {
 protected:
  // The day of a round's n-th confirmation (each process and round on days of its own).
  static int DayNumber(int round, int n) { return round * kDaysPerRound + n; }

  // In a child: the program started on the folder, confirming the worker's days; each
  // confirmation that returned is reported to the parent.
  void ConfirmDays(Child& c, const char* worker, int round) {
    c.Send(static_cast<uint32_t>(getpid()));
    // The other process holds locks for moments at a time: wait for them as a user's copy does.
    Engine->SetTableWriteLockRetryCount(200);
    Engine->SetTableWriteLockWaitTime(5);
    Engine->SetTableReadLockRetryCount(200);
    Engine->SetTableReadLockWaitTime(5);
    Engine->SetTableTransLockRetryCount(200);
    Engine->SetTableTransLockWaitTime(5);
    Session->SetLockRetryCount(200);
    Session->SetLockWaitTime(5);
    try {
      RunDays(c, worker, round);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "confirming process: %s\n", e.what());
      _exit(5);
    }
  }

  void RunDays(Child& c, const char* worker, int round) {
    CreateForms();
    if (app->Terminated()) _exit(3);
    // A start beside another copy is a quiet one (the settings file is shared by both).
    for (const TShownMessageBox& box : TakeBoxes()) {
      std::fprintf(stderr, "confirming process, at its start: %s\n", box.Text.c_str());
      _exit(6);
    }
    form->Show();
    for (int n = 0; n < kDaysPerRound; ++n) {
      const TDateTime day = EncodeDate(2026, 1, 1) + DayNumber(round, n);
      TVARURUQuery* report = DbModule->sqlDw_Report;
      if (report->State() == dsBrowse) report->Edit();
      report->FieldByName("REPORT_DATE")->SetAsDateTime(day);
      ChooseWorker(worker);
      AddLine(dailytest::kClassOther, kLineMinutes);
      TickLine();
      AddSplit(1, kSplitMinutes);
      // A confirmation that meets the other process's lock fails with a box, as a post that
      // collides does; the user confirms again.
      for (int attempt = 0; attempt < 200 && (attempt == 0 || NeedsConfirmation()); ++attempt) Confirm();
      if (NeedsConfirmation()) _exit(4);
      c.Send(static_cast<uint32_t>(DayNumber(round, n)));
      form->btn_NextClick(form->btn_Next);
    }
    c.Send(kEnd);
    ForgetProgramForms();
    app.reset();
  }
};

TEST_F(ConcurrentConfirmTest, EveryReturnedConfirmationSurvivesAKilledNeighbour) {
  PrepareFolderApart();

  std::mt19937 random(20260615);
  std::set<std::pair<std::string, int>> confirmed;
  for (int round = 0; round < kRounds; ++round) {
    Child survivor([&](Child& c) { ConfirmDays(c, dailytest::kWorkerA, round); });
    Child victim([&](Child& c) { ConfirmDays(c, dailytest::kWorkerB, round); });
    ASSERT_TRUE(survivor.Receive().has_value());
    const std::optional<uint32_t> victimPid = victim.Receive();
    ASSERT_TRUE(victimPid.has_value());
    // The victim dies after a random number of confirmations, a random moment later: most
    // often inside the next one.
    const int before = static_cast<int>(random() % kDaysPerRound);
    for (int n = 0; n < before; ++n) {
      std::optional<uint32_t> day = victim.Receive();
      ASSERT_TRUE(day.has_value()) << "round " << round << ", the victim ended with " << victim.Wait();
      confirmed.insert({dailytest::kWorkerB, static_cast<int>(*day)});
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    kill(static_cast<pid_t>(*victimPid), SIGKILL);  // the helper collects it
    for (;;) {
      std::optional<uint32_t> day = survivor.Receive();
      ASSERT_TRUE(day.has_value()) << "round " << round << ", the survivor ended with " << survivor.Wait();
      if (*day == kEnd) break;
      confirmed.insert({dailytest::kWorkerA, static_cast<int>(*day)});
    }
    ASSERT_EQ(survivor.Wait(), 0) << "round " << round;
  }

  // A restarted process reads what the others left. It answers each report and each walk of a
  // table on its own (1 when wrong, then kEnd after the last), so that a bounded wait covers
  // one query, however slow a loaded machine makes the many of them.
  Child check([&](Child& c) {
    for (const auto& [worker, dayNumber] : confirmed) {
      const std::string date = DateToSQLText(EncodeDate(2026, 1, 1) + dayNumber);
      const std::vector<std::string> over = Column("SELECT OVER_TIME FROM WORK_REPORT_TBL WHERE (SHIMEI = " +
                                                       QuotedSQLText(worker) + ") AND (REPORT_DATE = '" + date + "')",
                                                   "OVER_TIME");
      const std::vector<std::string> split = Column(
          "SELECT WORK_CONCRETE_TBL.CONCRETE_TIME FROM WORK_CONCRETE_TBL INNER JOIN WORK_WORK_TBL ON "
          "(WORK_CONCRETE_TBL.WORK_ID = WORK_WORK_TBL.WORK_ID) INNER JOIN WORK_REPORT_TBL ON "
          "(WORK_WORK_TBL.REPORT_ID = WORK_REPORT_TBL.REPORT_ID) WHERE (WORK_REPORT_TBL.SHIMEI = " +
              QuotedSQLText(worker) + ") AND (WORK_REPORT_TBL.REPORT_DATE = '" + date + "')",
          "CONCRETE_TIME");
      const bool right = over == std::vector<std::string>{std::to_string(kLineMinutes - 480)} &&
                         split == std::vector<std::string>{std::to_string(kSplitMinutes)};
      if (!right) {
        std::fprintf(stderr, "%s day %d: overtime %s, split %s\n", worker.c_str(), dayNumber,
                     over.empty() ? "missing" : over[0].c_str(), split.empty() ? "missing" : split[0].c_str());
      }
      c.Send(right ? 0 : 1);
    }
    c.Send(kEnd);
    // Every table reads the same rows in its primary order, through its secondary index and
    // by SQL.
    for (const char* name : {"WORK_SHIMEI_TBL", "WORK_PRODUCT_TBL", "WORK_REPORT_TBL", "WORK_WORK_TBL",
                             "WORK_CONCRETE_TBL", "WORK_CHARGE_TBL", "WORK_ADMIN_TBL"}) {
      const int bySql = Count(name);
      for (const char* index : {"", "SEC_INDEX"}) {
        const bool secondary = index[0] != '\0';
        if (secondary && (std::string(name) == "WORK_CHARGE_TBL" || std::string(name) == "WORK_ADMIN_TBL")) continue;
        TVARURUTable table(nullptr);
        table.SetDatabaseName("Tallybok");
        table.SetTableName(name);
        table.SetIndexName(index);
        table.Open();
        int rows = 0;
        for (table.First(); !table.Eof(); table.Next()) ++rows;
        c.Send(rows == bySql ? 0 : 1);
      }
    }
    c.Send(kEnd);
  });
  // The sum of the answers up to kEnd; nullopt when the check ended early.
  auto wrongAnswers = [&check]() -> std::optional<uint32_t> {
    uint32_t sum = 0;
    for (std::optional<uint32_t> v = check.Receive(); v; v = check.Receive()) {
      if (*v == kEnd) return sum;
      sum += *v;
    }
    return std::nullopt;
  };
  EXPECT_EQ(wrongAnswers(), std::optional<uint32_t>(0)) << "confirmed reports missing or wrong";
  EXPECT_EQ(wrongAnswers(), std::optional<uint32_t>(0)) << "tables disagreeing with an index";
  EXPECT_EQ(check.Wait(), 0);
  EXPECT_GE(confirmed.size(), static_cast<size_t>(kRounds * kDaysPerRound));
}

}  // namespace
