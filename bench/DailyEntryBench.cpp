// Daily entry on a database of ten years, against SQLite with the same rows:
//   the database  25,000 reports (10 workers on 2,500 working days), 100,000 work lines (four a
//                 report), a job split on the first line of every other report; made once per
//                 run, through the query component, before the program starts on it;
//   the program   started as the executable starts it (its path, the settings file's DirName,
//                 the data module, the main form shown) on the headless screen; then days of
//                 one worker entered through the main form: date and worker on the report
//                 query with the worker's change handler, two lines on the line query, the
//                 confirmation, the next entry;
//   SQLite        the same schema and indexes and the same rows; a day is one transaction
//                 inserting the report and its lines, summing the lines and storing the
//                 overtime (WAL, synchronous NORMAL).
// A plain main; figures in milliseconds per day: the confirmation alone, the whole entry and its
// steps for the program, the whole day for SQLite, and the ratio program / SQLite.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

#include "app/Module.h"
#include "app/WorkDailyForm.h"
#include "controls/DBGridEx.h"
#include "controls/DBLookupEx.h"
#include "data/VaruruDatabase.h"
#include "data/VaruruEngine.h"
#include "data/VaruruQuery.h"
#include "data/VaruruSession.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/StringList.h"
#include "platform/dataset/Field.h"
#include "platform/gui/Forms.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/StdButtons.h"
#include "platform/os/ProgramPath.h"

namespace {

// The counts fix the row totals: 2,500 days by 10 workers is 25,000 reports, and four lines each
// make 100,000. The header comment repeats these numbers, so a change here has to be carried there
// too.
constexpr int kWorkers = 10;
constexpr int kDays = 2500;         // working days of ten years
constexpr int kLinesPerReport = 4;  // 100,000 lines
constexpr int kJobs = 20;
constexpr int kEnteredDays = 100;   // days entered through the form (and in SQLite)
constexpr int kEnteredLines = 2;

using Clock = std::chrono::steady_clock;

// Returns fractional milliseconds. The steady clock never steps back, so a change of the system
// time can't disturb a figure.
double Millis(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// Builds the name from a zero-based number: 0 gives "01:W01", 9 gives "10:W10". Both databases
// take their SHIMEI values from here, which keeps their rows alike.
std::string Worker(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "%02d:W%02d", n + 1, n + 1);
  return name;
}

// The working days from 2014/01/06 on, Monday to Friday.
std::vector<TDateTime> WorkingDays(int count) {
  std::vector<TDateTime> days;
  // Steps one calendar day at a time and skips day numbers 1 and 7, Sunday and Saturday. The fifth
  // day is Friday 2014/01/10 and the sixth Monday 2014/01/13. A count of 0 gives an empty list.
  for (TDateTime day = EncodeDate(2014, 1, 6); static_cast<int>(days.size()) < count; day += 1) {
    if (DayOfWeek(day) != 1 && DayOfWeek(day) != 7) days.push_back(day);
  }
  return days;
}

// A fixed formula instead of random numbers, so both fills get the same minutes. The result lies
// between 60 and 179: report 10 gets 130, 143, 156 and 169, together 598.
int LineMinutes(int report, int line) { return 60 + (report * 7 + line * 13) % 120; }

// For single statements without parameters. The text is run as built, so values joined into it
// must not contain a quote.
void Exec(const std::string& sql) {
  TVARURUQuery q(nullptr);
  q.SetDatabaseName("Tallybok");
  q.SQL()->SetText(sql);
  q.ExecSQL();
}

// Collects one integer column in the order the query yields it; callers index the result by
// position, so their SQL needs its ORDER BY.
std::vector<int32_t> Ids(const std::string& sql, const char* field) {
  TVARURUQuery q(nullptr);
  q.SetDatabaseName("Tallybok");
  q.SQL()->SetText(sql);
  q.Open();
  std::vector<int32_t> ids;
  for (q.First(); !q.Eof(); q.Next()) ids.push_back(q.FieldByName(field)->AsInteger());
  return ids;
}

// The ten years through the query component, in one transaction; answers the work classes.
std::vector<int32_t> FillProgramDatabase(const std::vector<TDateTime>& days) {
  for (int c = 0; c < kLinesPerReport; ++c) {
    Exec("INSERT INTO WORK_CLASS_TBL (NAME) VALUES ('1" + std::to_string(c) + ":WORK" + std::to_string(c) + "')");
  }
  for (int w = 0; w < kWorkers; ++w) Exec("INSERT INTO WORK_SHIMEI_TBL (NAME) VALUES ('" + Worker(w) + "')");
  for (int j = 0; j < kJobs; ++j) {
    Exec("INSERT INTO WORK_PRODUCT_TBL (PRODUCT_NAME, CUSTOMER_ID, MACHINE_ID) VALUES ('JOB" + std::to_string(j) +
         "', 1, 1)");
  }
  // The inserts above don't set the ids, so they are read back. The line loop indexes this list
  // from 0 to 3 and needs at least four entries; the jobs list likewise needs kJobs entries.
  const std::vector<int32_t> classes = Ids("SELECT CLASS_ID FROM WORK_CLASS_TBL WHERE ADMIN = False ORDER BY CLASS_ID", "CLASS_ID");
  const std::vector<int32_t> jobs = Ids("SELECT PRODUCT_ID FROM WORK_PRODUCT_TBL ORDER BY PRODUCT_ID", "PRODUCT_ID");
  TVARURUQuery report(nullptr), line(nullptr), split(nullptr);
  for (TVARURUQuery* q : {&report, &line, &split}) q->SetDatabaseName("Tallybok");
  // REPORT_ID and WORK_ID are given explicitly here, counted by reportId and workId below, so
  // lines and splits can refer to their parents without reading an id back.
  report.SQL()->SetText("INSERT INTO WORK_REPORT_TBL (REPORT_ID, REPORT_DATE, SHIMEI, OVER_TIME) VALUES (:ID, :D, :S, :O)");
  line.SQL()->SetText(
      "INSERT INTO WORK_WORK_TBL (WORK_ID, REPORT_ID, CLASS_ID, WORK_TIME, CONC_LIVE) VALUES (:ID, :R, :C, :T, :L)");
  split.SQL()->SetText("INSERT INTO WORK_CONCRETE_TBL (WORK_ID, PRODUCT_ID, CONCRETE_TIME) VALUES (:W, :P, :T)");
  TVARURUDatabase* db = DbModule->db_Tallybok;
  // One transaction spans all the reports, lines and splits, so the fill doesn't pay for a commit
  // per row.
  db->StartTransaction();
  int reportId = 0;
  int workId = 0;
  for (TDateTime day : days) {
    for (int w = 0; w < kWorkers; ++w) {
      // The number runs on across days: the first worker of the second day gets 11. Its lines take
      // the WORK_ID values from (11 - 1) * 4 + 1 = 41 to 44.
      ++reportId;
      int total = 0;
      // The lines are summed ahead because the report row, with its overtime, goes in before them.
      // Report 10 has 598 minutes and stores 118; report 1 has 346 and stores 0, as the value is
      // cut off at zero.
      for (int l = 0; l < kLinesPerReport; ++l) total += LineMinutes(reportId, l);
      report.ParamByName("ID")->SetAsInteger(reportId);
      report.ParamByName("D")->SetAsDateTime(day);
      report.ParamByName("S")->SetAsString(Worker(w));
      report.ParamByName("O")->SetAsInteger(std::max(0, total - 480));
      report.ExecSQL();
      for (int l = 0; l < kLinesPerReport; ++l) {
        ++workId;
        // True for the first line of even reports, which gives 12,500 splits. The same flag goes
        // into CONC_LIVE, so the mark on the line and the presence of a split row stay in step.
        const bool withSplit = l == 0 && reportId % 2 == 0;
        line.ParamByName("ID")->SetAsInteger(workId);
        line.ParamByName("R")->SetAsInteger(reportId);
        line.ParamByName("C")->SetAsInteger(classes[static_cast<size_t>(l)]);
        line.ParamByName("T")->SetAsInteger(LineMinutes(reportId, l));
        line.ParamByName("L")->SetAsBoolean(withSplit);
        line.ExecSQL();
        if (withSplit) {
          split.ParamByName("W")->SetAsInteger(workId);
          split.ParamByName("P")->SetAsInteger(jobs[static_cast<size_t>(reportId % kJobs)]);
          // Half the line's minutes in integer division: the first line of report 2 has 74
          // minutes, so its split has 37.
          split.ParamByName("T")->SetAsInteger(LineMinutes(reportId, l) / 2);
          split.ExecSQL();
        }
      }
    }
  }
  db->Commit(true);
  return classes;
}

// While the days are entered the five times are running sums; they become averages just before
// being returned. OverTotal stays a sum, to be compared with SQLite's.
struct TProgramTimes {
  double Confirm = 0;  // btn_TimeCheckClick, per day
  double Entry = 0;    // the whole day, per day
  double Worker = 0;   // date and worker chosen (the report stored), per day
  double Lines = 0;    // the lines entered, per day
  double Next = 0;     // btn_NextClick (the next entry begun), per day
  int64_t OverTotal = 0;
};

// Drives the form by calling its event handlers directly and writing to the queries of the data
// module. It needs the form created and at least two classes; the days must not be empty, since
// the sums are divided by their number.
TProgramTimes EnterDaysThroughTheForm(TWorkDailyForm* form, const std::vector<TDateTime>& days,
                                      const std::vector<int32_t>& classes) {
  TProgramTimes t;
  TVARURUQuery* report = DbModule->sqlDw_Report;
  TVARURUQuery* work = DbModule->sqlDw_Work;
  for (TDateTime day : days) {
    const auto start = Clock::now();
    // A report in browse state has to be put into edit before its fields are set. In another
    // state, such as an insert already begun, it is left as it is.
    if (report->State() == dsBrowse) report->Edit();
    report->FieldByName("REPORT_DATE")->SetAsDateTime(day);
    report->FieldByName("SHIMEI")->SetAsString(Worker(0));
    // Called after both fields are set, so the handler finds the date and the worker in the
    // report. The lines come after it.
    form->dbLookEx_ShimeiChange(form->dbLookEx_Shimei);
    t.Worker += Millis(start);
    const auto lines = Clock::now();
    for (int l = 0; l < kEnteredLines; ++l) {
      // Appends only when no insert is open, so a line already begun is filled in instead of a
      // second one being started.
      if (work->State() != dsInsert) work->Append();
      work->FieldByName("CLASS_ID")->SetAsInteger(classes[static_cast<size_t>(l)]);
      std::string text;
      Variant value(classes[static_cast<size_t>(l)]);
      bool useText = false, handled = false;
      // The column's handler is called by hand with fresh locals for each line; what it may leave
      // in them is not read. WORK_TIME is set after it, so the 300 minutes are the last value
      // written before the post.
      form->dbGrdEx_WorkColumns3UpdateData(nullptr, text, value, useText, handled);
      work->FieldByName("WORK_TIME")->SetAsInteger(300);
      work->Post();
    }
    t.Lines += Millis(lines);
    const auto confirm = Clock::now();
    form->btn_TimeCheckClick(form->btn_TimeCheck);
    t.Confirm += Millis(confirm);
    // Read between the confirmation and the next entry, while the report query is still on this
    // day. The read falls outside the four step times but inside Entry, so Entry is slightly more
    // than their sum.
    t.OverTotal += report->FieldByName("OVER_TIME")->AsInteger();
    const auto next = Clock::now();
    form->btn_NextClick(form->btn_Next);
    t.Next += Millis(next);
    t.Entry += Millis(start);
  }
  for (double* figure : {&t.Confirm, &t.Entry, &t.Worker, &t.Lines, &t.Next}) *figure /= static_cast<double>(days.size());
  return t;
}

// --- SQLite ---

void Check(int rc, sqlite3* db, const char* what) {
  // SQLITE_ROW and SQLITE_DONE are the normal answers of a step, so one check can serve open,
  // exec, prepare and step alike. Other codes end the process with status 1.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void Run(sqlite3* db, const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

// The caller owns the statement and must finalize it before the connection is closed.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  Check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db, sql);
  return s;
}

// For statements whose rows aren't needed: the reset makes the statement ready for new bindings
// but also drops the current row. The result is checked first, while the error message still
// belongs to the step.
void Step(sqlite3* db, sqlite3_stmt* s) {
  Check(sqlite3_step(s), db, "step");
  sqlite3_reset(s);
}

struct TSqliteTimes {
  double Day = 0;
  int64_t OverTotal = 0;
};

// Fills the new file with the rows of FillProgramDatabase, by the same loops and formulas, and
// only then times the entered days. The file must not hold these tables yet, or CREATE TABLE fails
// and ends the run.
TSqliteTimes RunSqlite(const std::string& file, const std::vector<TDateTime>& days,
                       const std::vector<TDateTime>& entered) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db), db, "open");
  // In WAL mode with synchronous NORMAL a commit doesn't wait for a disk sync; syncs come with
  // checkpoints. The time per day has to be read with that in mind.
  Run(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  Run(db,
      "CREATE TABLE WORK_REPORT_TBL (REPORT_ID INTEGER PRIMARY KEY AUTOINCREMENT, REPORT_DATE TEXT NOT NULL, "
      "SHIMEI TEXT NOT NULL, STATE_ID INTEGER, OVER_TIME INTEGER DEFAULT 0);"
      "CREATE UNIQUE INDEX R_SEC ON WORK_REPORT_TBL (REPORT_DATE, SHIMEI);"
      "CREATE TABLE WORK_WORK_TBL (WORK_ID INTEGER PRIMARY KEY AUTOINCREMENT, REPORT_ID INTEGER NOT NULL, "
      "CLASS_ID INTEGER NOT NULL, WORK_TIME INTEGER NOT NULL DEFAULT 0, CONC_LIVE INTEGER DEFAULT 0);"
      "CREATE UNIQUE INDEX W_SEC ON WORK_WORK_TBL (REPORT_ID, CLASS_ID);"
      "CREATE TABLE WORK_CONCRETE_TBL (CONCRETE_ID INTEGER PRIMARY KEY AUTOINCREMENT, WORK_ID INTEGER NOT NULL, "
      "PRODUCT_ID INTEGER NOT NULL, CONCRETE_TIME INTEGER NOT NULL DEFAULT 0);"
      "CREATE UNIQUE INDEX C_SEC ON WORK_CONCRETE_TBL (WORK_ID, PRODUCT_ID);");
  sqlite3_stmt* report = Prepare(db, "INSERT INTO WORK_REPORT_TBL (REPORT_DATE, SHIMEI, OVER_TIME) VALUES (?, ?, ?)");
  sqlite3_stmt* line =
      Prepare(db, "INSERT INTO WORK_WORK_TBL (REPORT_ID, CLASS_ID, WORK_TIME, CONC_LIVE) VALUES (?, ?, ?, ?)");
  sqlite3_stmt* split = Prepare(db, "INSERT INTO WORK_CONCRETE_TBL (WORK_ID, PRODUCT_ID, CONCRETE_TIME) VALUES (?, ?, ?)");
  sqlite3_stmt* sum = Prepare(db, "SELECT SUM(WORK_TIME) FROM WORK_WORK_TBL WHERE REPORT_ID = ?");
  sqlite3_stmt* over = Prepare(db, "UPDATE WORK_REPORT_TBL SET OVER_TIME = ? WHERE REPORT_ID = ?");
  auto dateText = [](TDateTime day) { return FormatDateTime("yyyy-mm-dd", day); };
  auto addReport = [&](TDateTime day, const std::string& worker, int overTime) {
    const std::string date = dateText(day);
    // SQLITE_TRANSIENT makes SQLite copy the text. Bindings outlive the step, while this string
    // ends with the call.
    sqlite3_bind_text(report, 1, date.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(report, 2, worker.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(report, 3, overTime);
    Step(db, report);
    // An INTEGER PRIMARY KEY is the rowid itself, so this is the new REPORT_ID. It must be taken
    // before the next insert on this connection replaces it.
    return sqlite3_last_insert_rowid(db);
  };
  auto addLine = [&](int64_t reportId, int classId, int minutes, bool withSplit) {
    sqlite3_bind_int64(line, 1, reportId);
    sqlite3_bind_int(line, 2, classId);
    sqlite3_bind_int(line, 3, minutes);
    sqlite3_bind_int(line, 4, withSplit ? 1 : 0);
    Step(db, line);
    return sqlite3_last_insert_rowid(db);
  };
  // Without this each of the 137,500 inserts would be a transaction of its own.
  Run(db, "BEGIN");
  int reportId = 0;
  for (TDateTime day : days) {
    for (int w = 0; w < kWorkers; ++w) {
      ++reportId;
      int total = 0;
      for (int l = 0; l < kLinesPerReport; ++l) total += LineMinutes(reportId, l);
      const int64_t id = addReport(day, Worker(w), std::max(0, total - 480));
      for (int l = 0; l < kLinesPerReport; ++l) {
        const bool withSplit = l == 0 && reportId % 2 == 0;
        // This schema has no class table, so the class ids 4 to 7 are not looked up; the unique
        // index only asks that they differ within a report.
        const int64_t workId = addLine(id, 4 + l, LineMinutes(reportId, l), withSplit);
        if (withSplit) {
          sqlite3_bind_int64(split, 1, workId);
          sqlite3_bind_int(split, 2, 1 + reportId % kJobs);
          sqlite3_bind_int(split, 3, LineMinutes(reportId, l) / 2);
          Step(db, split);
        }
      }
    }
  }
  Run(db, "COMMIT");

  TSqliteTimes t;
  // Started after the fill is committed and the statements are prepared, so neither counts towards
  // the day.
  const auto start = Clock::now();
  for (TDateTime day : entered) {
    Run(db, "BEGIN");
    const int64_t id = addReport(day, Worker(0), 0);
    for (int l = 0; l < kEnteredLines; ++l) addLine(id, 4 + l, 300, false);
    sqlite3_bind_int64(sum, 1, id);
    // Step is not used here because its reset would drop the row before the total is read. An
    // aggregate without GROUP BY always yields one row.
    Check(sqlite3_step(sum), db, "sum");
    const int total = sqlite3_column_int(sum, 0);
    // Needed before the next day: SQLite refuses new bindings on a statement that has been stepped
    // and not reset.
    sqlite3_reset(sum);
    sqlite3_bind_int(over, 1, std::max(0, total - 480));
    sqlite3_bind_int64(over, 2, id);
    Step(db, over);
    Run(db, "COMMIT");
    t.OverTotal += std::max(0, total - 480);
  }
  t.Day = Millis(start) / static_cast<double>(entered.size());
  // The statements go first, as sqlite3_close answers SQLITE_BUSY and leaves the connection open
  // while one remains.
  for (sqlite3_stmt* s : {report, line, split, sum, over}) sqlite3_finalize(s);
  sqlite3_close(db);
  return t;
}

}  // namespace

// Exit status 0 means the two overtime totals agree, 1 that the set-up or an SQLite call failed, 2
// that the totals differ and the times don't compare equal work.
int main() {
  // A writable array, because mkdtemp replaces the six X characters in place.
  char pattern[] = "/tmp/daily_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path root = pattern;
  const std::string databaseDir = (root / "db").string() + "/";
  const std::string programDir = (root / "program").string() + "/";
  std::filesystem::create_directories(databaseDir);
  std::filesystem::create_directories(programDir);

  // One run of 2,600 days cut in two: the first 2,500 are filled in, the last 100 entered. The
  // entered dates are thus new, and the unique index on date and worker isn't hit.
  const std::vector<TDateTime> allDays = WorkingDays(kDays + kEnteredDays);
  const std::vector<TDateTime> days(allDays.begin(), allDays.begin() + kDays);
  const std::vector<TDateTime> entered(allDays.begin() + kDays, allDays.end());

  TProgramTimes program;
  double fillMs = 0;
  {
    // Declared first in this block, so it is destroyed last, after the application. The block ends
    // before the SQLite run, so the two sides aren't alive at the same time.
    THeadlessScreen screen;
    Session->SetPrivateDir(programDir);
    os::SetProgramPath(programDir + "ovaret");
    // The settings file in a configuration folder of the bench's own.
    const std::string configDir = (root / "config").string();
    ::setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
    std::filesystem::create_directories(configDir + "/ovaret");
    {
      // The inner block closes the settings file before the application is made.
      TIniFile ini(configDir + "/ovaret/ovaret.ini");
      ini.WriteString("Database", "DirName", databaseDir);
    }
    TApplication app(nullptr);
    app.SetTitle("Ovaret");
    app.CreateForm(DbModule);
    DbModule->SetDatabaseDir(databaseDir);
    // The fill time covers making the tables as well as the rows.
    const auto fill = Clock::now();
    if (!DbModule->CreateMissingTables()) {
      std::fprintf(stderr, "tables could not be made in %s\n", databaseDir.c_str());
      return 1;
    }
    const std::vector<int32_t> classes = FillProgramDatabase(days);
    fillMs = Millis(fill);
    // Created only after the fill, so the form starts on the full database.
    app.CreateForm(WorkDailyForm);
    WorkDailyForm->Show();
    program = EnterDaysThroughTheForm(WorkDailyForm, entered, classes);
  }
  const TSqliteTimes sqlite = RunSqlite((root / "daily.sqlite").string(), days, entered);
  // The engine is shut down before the folder with its tables is deleted.
  Engine->SetActive(false);
  std::filesystem::remove_all(root);

  std::printf("database: %d reports, %d work lines, made in %.0f ms\n", kWorkers * kDays,
              kWorkers * kDays * kLinesPerReport, fillMs);
  std::printf("program: %.2f ms per confirmation, %.2f ms per day entered (%d days, overtime total %lld)\n",
              program.Confirm, program.Entry, kEnteredDays, static_cast<long long>(program.OverTotal));
  std::printf("  of a day: worker chosen %.2f, lines %.2f, confirmation %.2f, next entry %.2f ms\n", program.Worker,
              program.Lines, program.Confirm, program.Next);
  std::printf("SQLite:  %.2f ms per day (overtime total %lld)\n", sqlite.Day,
              static_cast<long long>(sqlite.OverTotal));
  // Both ratios divide by SQLite's whole day; above 1 the program is slower. A confirmation of 6
  // ms against a day of 2 ms would print 3.0.
  std::printf("ratio program / SQLite: confirmation %.1f, day %.1f\n", program.Confirm / sqlite.Day,
              program.Entry / sqlite.Day);
  // Two lines of 300 minutes make 600, which is 120 over 480; for 100 days SQLite's total is
  // 12,000, and the program has to reach the same.
  return program.OverTotal == sqlite.OverTotal ? 0 : 2;
}
