// The aggregation form and the per-job totals on a ten-year database, against SQLite computing
// the same totals with GROUP BY, in one run:
//   perfm, total, machine   the form's three aggregations over one month and over one year,
//                           driven through its button on the headless screen;
//   job                     the per-job totals of the largest job (the data module's routine);
//   repair                  the repair and optimisation form's run over the eleven tables, its
//                           pauses passing on the headless screen's clock (SQLite has no part).
// The database: ten workers and the machine pseudo-worker with a report on every weekday of
// 2017 to 2026, two work lines per person and one per machine, each line split onto a job (a
// fifth of them onto the one large job). SQLite holds the same rows in a file of the same folder.
// Counters: each time in milliseconds and the ratio form / SQLite; the run stops with an error
// when the two disagree on a total. AGGREGATION_BENCH_YEARS (1 to 10, default 10) takes only the
// last years of the database, for a quicker run; AGGREGATION_BENCH_ONLY (perfm, total, machine,
// job or repair) runs that step alone, for a profile of it. AGGREGATION_BENCH_PERF_CTL=<fifo>
// names a profiler's control fifo (perf record -D -1 --control fifo:<fifo>): each timed call of
// the form or of the per-job totals is bracketed by "enable" and "disable", so the profile holds
// the timed work alone.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <stdlib.h>

#include "app/Module.h"
#include "bench/PerfControl.h"
#include "app/OptimizeForm.h"
#include "app/QueryForm.h"
#include "controls/DBDateTimeEditEx.h"
#include "controls/DBGridEx.h"
#include "data/VaruruDatabase.h"
#include "data/VaruruQuery.h"
#include "engine/core/DateTimeTexts.h"
#include "platform/classlib/DateTime.h"
#include "platform/dataset/DBCommon.h"
#include "platform/classlib/StringList.h"
#include "platform/gui/Forms.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/gui/HeadlessScreen.h"

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

constexpr int kWorkers = 10;
constexpr int kJobs = 50;
constexpr int kLargeJob = 1;
const char kMachineWorker[] = "99:\x8B@\x8A" "B\x89\xD2\x93\xAD\x8E\x9E\x8A\xD4";  // the schema's seed row

struct TRow {
  std::string date;  // yyyy-mm-dd
  std::string worker;
  int state = 0;     // 0: none
  int overTime = 0;
  struct TLine {
    int classId;
    int minutes;
    int job;
  };
  std::vector<TLine> lines;
};

std::string WorkerName(int i) { return "W" + std::string(i < 10 ? "0" : "") + std::to_string(i); }

int Years() {
  const char* text = std::getenv("AGGREGATION_BENCH_YEARS");
  const int years = text != nullptr ? std::atoi(text) : 10;
  return years < 1 ? 1 : years > 10 ? 10 : years;
}

// Whether the step of that name runs: every step unless AGGREGATION_BENCH_ONLY names one.
bool Runs(const char* step) {
  const char* only = std::getenv("AGGREGATION_BENCH_ONLY");
  return only == nullptr || *only == '\0' || std::string(only) == step;
}

void PerfControl(const char* command) { ::PerfControl("AGGREGATION_BENCH_PERF_CTL", command); }

std::vector<TRow> MakeRows() {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> minutes(30, 300);
  std::uniform_int_distribution<int> job(2, kJobs);
  std::uniform_int_distribution<int> personClass(4, 7);
  std::vector<TRow> rows;
  const auto firstYear = static_cast<uint16_t>(2027 - Years());
  for (TDateTime day = EncodeDate(firstYear, 1, 1); day <= EncodeDate(2026, 12, 31); day += 1) {
    const int weekday = DayOfWeek(day);  // 1 Sunday .. 7 Saturday
    if (weekday == 1 || weekday == 7) continue;
    uint16_t y = 0, m = 0, d = 0;
    DecodeDate(day, y, m, d);
    char date[32];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", unsigned{y}, unsigned{m}, unsigned{d});
    auto jobOf = [&] { return percent(random) < 20 ? kLargeJob : job(random); };
    for (int w = 1; w <= kWorkers; ++w) {
      TRow row{date, WorkerName(w), 0, 0, {}};
      const int p = percent(random);
      row.state = p < 2 ? 2 : p < 4 ? 4 : p < 5 ? 5 : 0;
      row.overTime = percent(random) < 30 ? minutes(random) / 2 : 0;
      const int first = personClass(random);
      row.lines.push_back({first, minutes(random), jobOf()});
      row.lines.push_back({first == 7 ? 2 : first + 1, minutes(random), jobOf()});
      rows.push_back(row);
    }
    rows.push_back({date, kMachineWorker, 0, 0, {{percent(random) < 50 ? 3 : 8, minutes(random), jobOf()}}});
  }
  return rows;
}

void RunSql(const std::string& sql) {
  TVARURUQuery q(nullptr);
  q.SetDatabaseName("Tallybok");
  q.SQL()->SetText(sql);
  q.ExecSQL();
}

void FillComponent(const std::vector<TRow>& rows) {
  for (int w = 1; w <= kWorkers; ++w) RunSql("INSERT INTO WORK_SHIMEI_TBL (NAME) VALUES ('" + WorkerName(w) + "')");
  for (int c = 4; c <= 7; ++c) RunSql("INSERT INTO WORK_CLASS_TBL VALUES (" + std::to_string(c) + ", 'C" + std::to_string(c) + "', True, False)");
  RunSql("INSERT INTO WORK_CLASS_TBL VALUES (8, 'M8', True, True)");
  RunSql("INSERT INTO WORK_CHARGE_TBL VALUES (8, 70)");
  for (int j = 1; j <= kJobs; ++j)
    RunSql("INSERT INTO WORK_PRODUCT_TBL (PRODUCT_NAME, CUSTOMER_ID, MACHINE_ID, PRODUCT_PRICE) VALUES ('JOB" +
           std::to_string(j) + "', 1, 1, 5000000)");
  TVARURUQuery report(nullptr), line(nullptr), split(nullptr);
  for (TVARURUQuery* q : {&report, &line, &split}) q->SetDatabaseName("Tallybok");
  report.SQL()->SetText("INSERT INTO WORK_REPORT_TBL (REPORT_DATE, SHIMEI, STATE_ID, OVER_TIME) VALUES (:D, :S, :T, :O)");
  line.SQL()->SetText("INSERT INTO WORK_WORK_TBL (REPORT_ID, CLASS_ID, WORK_TIME, CONC_LIVE) VALUES (:R, :C, :M, True)");
  split.SQL()->SetText("INSERT INTO WORK_CONCRETE_TBL (WORK_ID, PRODUCT_ID, CONCRETE_TIME) VALUES (:W, :P, :M)");
  TVARURUDatabase* db = DbModule->db_Tallybok;
  db->StartTransaction();
  int reportId = 0;
  int workId = 0;
  for (const TRow& row : rows) {
    report.ParamByName("D")->SetAsString(row.date);
    report.ParamByName("S")->SetAsString(row.worker);
    if (row.state == 0) {
      report.ParamByName("T")->Clear();
      report.ParamByName("T")->SetDataType(ftInteger);
    } else {
      report.ParamByName("T")->SetAsInteger(row.state);
    }
    report.ParamByName("O")->SetAsInteger(row.overTime);
    report.ExecSQL();
    ++reportId;
    for (const TRow::TLine& l : row.lines) {
      line.ParamByName("R")->SetAsInteger(reportId);
      line.ParamByName("C")->SetAsInteger(l.classId);
      line.ParamByName("M")->SetAsInteger(l.minutes);
      line.ExecSQL();
      ++workId;
      split.ParamByName("W")->SetAsInteger(workId);
      split.ParamByName("P")->SetAsInteger(l.job);
      split.ParamByName("M")->SetAsInteger(l.minutes);
      split.ExecSQL();
    }
    if (reportId % 5000 == 0) {
      db->Commit(true);
      db->StartTransaction();
    }
  }
  db->Commit(true);
}

void Exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

sqlite3* FillSqlite(const std::string& file, const std::vector<TRow>& rows) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "PRAGMA synchronous=NORMAL");
  Exec(db, "CREATE TABLE shimei (NAME TEXT PRIMARY KEY, ADMIN INTEGER)");
  Exec(db, "CREATE TABLE report (REPORT_ID INTEGER PRIMARY KEY, REPORT_DATE TEXT, SHIMEI TEXT, STATE_ID INTEGER, "
           "OVER_TIME INTEGER)");
  Exec(db, "CREATE TABLE work (WORK_ID INTEGER PRIMARY KEY, REPORT_ID INTEGER, CLASS_ID INTEGER, WORK_TIME INTEGER)");
  Exec(db, "CREATE TABLE concrete (WORK_ID INTEGER, PRODUCT_ID INTEGER, CONCRETE_TIME INTEGER)");
  Exec(db, "CREATE INDEX report_date ON report (REPORT_DATE, SHIMEI)");
  Exec(db, "CREATE INDEX work_report ON work (REPORT_ID, CLASS_ID)");
  Exec(db, "CREATE INDEX concrete_product ON concrete (PRODUCT_ID)");
  Exec(db, "BEGIN");
  for (int w = 1; w <= kWorkers; ++w) Exec(db, ("INSERT INTO shimei VALUES ('" + WorkerName(w) + "', 0)").c_str());
  sqlite3_stmt* machine = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO shimei VALUES (?, 1)", -1, &machine, nullptr);
  sqlite3_bind_text(machine, 1, kMachineWorker, -1, SQLITE_STATIC);
  sqlite3_step(machine);
  sqlite3_finalize(machine);
  sqlite3_stmt* report = nullptr;
  sqlite3_stmt* line = nullptr;
  sqlite3_stmt* split = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO report VALUES (?, ?, ?, ?, ?)", -1, &report, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO work VALUES (?, ?, ?, ?)", -1, &line, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO concrete VALUES (?, ?, ?)", -1, &split, nullptr);
  int reportId = 0;
  int workId = 0;
  for (const TRow& row : rows) {
    ++reportId;
    sqlite3_bind_int(report, 1, reportId);
    sqlite3_bind_text(report, 2, row.date.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(report, 3, row.worker.c_str(), -1, SQLITE_TRANSIENT);
    if (row.state == 0) {
      sqlite3_bind_null(report, 4);
    } else {
      sqlite3_bind_int(report, 4, row.state);
    }
    sqlite3_bind_int(report, 5, row.overTime);
    sqlite3_step(report);
    sqlite3_reset(report);
    for (const TRow::TLine& l : row.lines) {
      ++workId;
      for (auto [stmt, values] : {std::pair{line, std::vector<int>{workId, reportId, l.classId, l.minutes}},
                                  std::pair{split, std::vector<int>{workId, l.job, l.minutes}}}) {
        for (size_t i = 0; i < values.size(); ++i) sqlite3_bind_int(stmt, static_cast<int>(i) + 1, values[i]);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
      }
    }
  }
  for (sqlite3_stmt* s : {report, line, split}) sqlite3_finalize(s);
  Exec(db, "COMMIT");
  return db;
}

// The sum of the first integer column over the rows of a query with two text parameters.
int64_t SqliteSum(sqlite3* db, const char* sql, const std::string& from, const std::string& to) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  sqlite3_bind_text(s, 1, from.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, to.c_str(), -1, SQLITE_TRANSIENT);
  int64_t sum = 0;
  while (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return sum;
}

const char kSqlitePerfm[] =
    "SELECT SUM(r.OVER_TIME), SUM(r.STATE_ID = 2), SUM(r.STATE_ID = 4), SUM(r.STATE_ID = 5) FROM report r JOIN shimei "
    "s ON r.SHIMEI = s.NAME WHERE r.REPORT_DATE >= ? AND r.REPORT_DATE <= ? AND s.ADMIN = 0 GROUP BY r.SHIMEI";
const char kSqliteTotal[] =
    "SELECT SUM(w.WORK_TIME) FROM work w JOIN report r ON w.REPORT_ID = r.REPORT_ID JOIN shimei s ON r.SHIMEI = "
    "s.NAME WHERE r.REPORT_DATE >= ? AND r.REPORT_DATE <= ? AND s.ADMIN = 0 GROUP BY r.SHIMEI, w.CLASS_ID";
const char kSqliteMachine[] =
    "SELECT SUM(w.WORK_TIME) FROM work w JOIN report r ON w.REPORT_ID = r.REPORT_ID JOIN shimei s ON r.SHIMEI = "
    "s.NAME WHERE r.REPORT_DATE >= ? AND r.REPORT_DATE <= ? AND s.ADMIN = 1 GROUP BY r.SHIMEI, w.CLASS_ID";
const char kSqliteJob[] =
    "SELECT SUM(c.CONCRETE_TIME) FROM concrete c JOIN work w ON c.WORK_ID = w.WORK_ID JOIN report r ON w.REPORT_ID = "
    "r.REPORT_ID WHERE c.PRODUCT_ID = 1 AND r.REPORT_DATE >= ? AND r.REPORT_DATE <= ? GROUP BY r.SHIMEI, w.CLASS_ID";

// "hh:mm" (hours may be more than two digits) as minutes.
int64_t MinutesOf(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return -1;
  return std::stoll(text.substr(0, colon)) * 60 + std::stoll(text.substr(colon + 1));
}

// The grand total the form's run leaves in the footer of its second column.
int64_t FormTotal(TQueryForm* form) {
  TDBGridEx* grid = form->dbGrdEx_Extract;
  return MinutesOf(grid->GetFooterValue(0, grid->Columns()->Items(1)));
}

// The bytes of the eleven tables' data and index files in the folder.
double TableFileMegabytes(const std::string& dir) {
  uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string ext = entry.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (entry.is_regular_file() && (ext == ".dat" || ext == ".idx")) bytes += entry.file_size();
  }
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// The per-job totals of the large job.
void RunJob(benchmark::State& state, sqlite3* lite) {
  TVARURUQuery* jobs = DbModule->sqlPw_Product;
  for (TVARURUQuery* extract : {DbModule->sqlPt_Extract1, DbModule->sqlPt_Extract2})
    extract->ParamByName("pAdminName")->SetAsString(kMachineWorker);
  // Only the timed call computes: the list's own scrolls would compute the job twice more.
  const auto afterScroll = jobs->AfterScroll;
  jobs->AfterScroll = nullptr;
  jobs->Open();
  jobs->Locate("PRODUCT_ID", Variant(kLargeJob), {});
  PerfControl("enable\n");
  auto start = Clock::now();
  const TJobTotals totals = DbModule->ComputeJobTotals();
  const double ours = Millis(start);
  PerfControl("disable\n");
  jobs->Close();
  jobs->AfterScroll = afterScroll;
  // As the job form's hide does: left open, the totals' two lists would hold their tables.
  for (TVARURUQuery* extract : {DbModule->sqlPt_Extract1, DbModule->sqlPt_Extract2}) extract->Close();
  start = Clock::now();
  const int64_t liteTotal = SqliteSum(lite, kSqliteJob, "0000-00-00", "9999-99-99");
  const double theirs = Millis(start);
  if (int64_t{totals.workMinutes} + totals.machineMinutes != liteTotal) state.SkipWithError("job totals disagree");
  state.counters["job_ms"] = ours;
  state.counters["job_sqlite_ms"] = theirs;
  state.counters["job_ratio"] = theirs > 0 ? ours / theirs : 0;
}

// Repair and optimisation, run by the form's own button; its last box says how it ended.
void RunRepair(benchmark::State& state, THeadlessScreen& screen, TOptimizeForm* optimize, const std::string& dir) {
  state.counters["tables_mb_before"] = TableFileMegabytes(dir);
  optimize->Show();
  const size_t boxesBefore = screen.MessageBoxes().size();
  const auto start = Clock::now();
  optimize->btn_OptimizeClick(optimize->btn_Optimize);
  state.counters["repair_ms"] = Millis(start);
  optimize->Hide();
  const std::vector<TShownMessageBox>& boxes = screen.MessageBoxes();
  if (boxes.size() != boxesBefore + 1 || (boxes.back().Flags & MB_ICONINFORMATION) == 0)
    state.SkipWithError(("the repair and optimisation run stopped: " + boxes.back().Text).c_str());
  state.counters["tables_mb_after"] = TableFileMegabytes(dir);
}

void BM_AggregationAgainstSqlite(benchmark::State& state) {
  char folder[] = "/tmp/aggregation_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string dir = std::string(folder) + "/";
  THeadlessScreen screen;
  auto app = std::make_unique<TApplication>(nullptr);
  auto module = std::make_unique<TDbModule>(nullptr);
  DbModule = module.get();
  module->SetDatabaseDir(dir);
  if (!module->CreateMissingTables()) {
    state.SkipWithError("no tables");
    return;
  }
  const std::vector<TRow> rows = MakeRows();
  state.counters["years"] = Years();
  state.counters["reports"] = static_cast<double>(rows.size());
  FillComponent(rows);
  sqlite3* lite = FillSqlite(dir + "bench.sqlite", rows);
  TQueryForm* form = nullptr;
  app->CreateForm(form);
  TOptimizeForm* optimize = nullptr;
  app->CreateForm(optimize);

  struct TRange {
    const char* name;
    TDateTime from;
    TDateTime to;
  };
  const TRange ranges[] = {{"month", EncodeDate(2026, 6, 1), EncodeDate(2026, 6, 30)},
                           {"year", EncodeDate(2026, 1, 1), EncodeDate(2026, 12, 31)}};
  struct TMode {
    const char* mode;
    const char* name;
    const char* sqlite;
  };
  const TMode modes[] = {{"Perfm", "perfm", kSqlitePerfm}, {"Total", "total", kSqliteTotal},
                         {"Machine", "machine", kSqliteMachine}};
  for (auto _ : state) {
    for (const TRange& range : ranges) {
      const std::string from = DateToSQLText(range.from);
      const std::string to = DateToSQLText(range.to);
      for (const TMode& mode : modes) {
        if (!Runs(mode.name)) continue;
        form->SetQueryMode(mode.mode);
        form->Show();
        form->dbDtEx_FDate->SetValue(Variant(range.from));
        form->dbDtEx_TDate->SetValue(Variant(range.to));
        PerfControl("enable\n");
        auto start = Clock::now();
        form->btn_ExecuteClick(form->btn_Execute);
        const double ours = Millis(start);
        PerfControl("disable\n");
        const int64_t ourTotal = FormTotal(form);
        form->Hide();
        start = Clock::now();
        const int64_t liteTotal = SqliteSum(lite, mode.sqlite, from, to);
        const double theirs = Millis(start);
        if (ourTotal != liteTotal) state.SkipWithError((std::string(mode.name) + " totals disagree").c_str());
        const std::string key = std::string(mode.name) + "_" + range.name;
        state.counters[key + "_ms"] = ours;
        state.counters[key + "_sqlite_ms"] = theirs;
        state.counters[key + "_ratio"] = theirs > 0 ? ours / theirs : 0;
      }
    }
    if (Runs("job")) RunJob(state, lite);
    if (Runs("repair")) RunRepair(state, screen, optimize, dir);
  }
  sqlite3_close(lite);
  FreeForm(optimize);
  FreeForm(form);
  app.reset();
  module.reset();
  std::filesystem::remove_all(folder);
}

BENCHMARK(BM_AggregationAgainstSqlite)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
