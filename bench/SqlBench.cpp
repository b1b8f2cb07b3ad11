// The SQL engine against SQLite on one workload, in one process, both on files in a scratch
// folder and on the same data: T (100,000 rows: ID INTEGER primary key, G INTEGER in 0..99,
// V INTEGER a permutation of 0..99,999 with an index, N up to 20 characters), D1 (100 rows,
// one per G) and D2 (1,000 rows, ten per G). The statements, each prepared, executed and its
// result read to the end:
//   range   SELECT ID, V FROM T WHERE V >= 1000 AND V < 2000          (the index on V)
//   group   SELECT G, COUNT(*), SUM(V) FROM T GROUP BY G
//   join    T JOIN D1 ON T.G = D1.G JOIN D2 ON D1.G = D2.GREF WHERE T.V < 2000
//   insert  INSERT INTO T2 SELECT ID, G, V, N FROM T WHERE V < 20000
//   update  UPDATE T SET N = 'changed' WHERE G < 10                     (10 % of the rows)
//   scan    SELECT ID, V FROM T WHERE N = 'name17'                      (no index answers it)
//   large   SELECT ID, G, V, N FROM T ORDER BY N                        (every row, sorted)
// Each is timed with the monotonic clock; the counters give both times in milliseconds and the
// ratio engine / SQLite (below 1: the engine is faster). The loading is not timed, and neither
// is the session's first result table (it makes the private folder's lock file, with an
// fsync, once per session): it is printed apart. The large result (100,000 rows, several
// times the table caches) must complete; the process's peak resident memory is printed after
// the loading and after the engine's steps, before SQLite runs in the same process.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <stdlib.h>
#include <time.h>

#include "bench/PeakMemory.h"
#include "bench/PerfControl.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"

namespace {

constexpr int RowCount = 100000;
using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// The process's CPU time in milliseconds: on a shared machine it moves less than the wall clock.
double CpuMillis() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct TStep {
  const char* Name;
  const char* Sql;
};

constexpr TStep Steps[] = {
    {"range", "SELECT ID, V FROM T WHERE V >= 1000 AND V < 2000"},
    {"group", "SELECT G, COUNT(*), SUM(V) FROM T GROUP BY G"},
    {"join", "SELECT T.ID, D1.NAME, D2.ID FROM T JOIN D1 ON T.G = D1.G JOIN D2 ON D1.G = D2.GREF WHERE T.V < 2000"},
    {"insert", "INSERT INTO T2 SELECT ID, G, V, N FROM T WHERE V < 20000"},
    {"update", "UPDATE T SET N = 'changed' WHERE G < 10"},
    {"scan", "SELECT ID, V FROM T WHERE N = 'name17'"},
    {"large", "SELECT ID, G, V, N FROM T ORDER BY N"},
};

// Untimed, after the loading: the session's first result table.
constexpr const char* WarmUp = "SELECT G FROM D1 WHERE G = 0";

constexpr const char* Schema[] = {
    "CREATE TABLE T (ID INTEGER, G INTEGER, V INTEGER, N VARCHAR(20), PRIMARY KEY (ID))",
    "CREATE INDEX TV ON T (V)",
    "CREATE TABLE T2 (ID INTEGER, G INTEGER, V INTEGER, N VARCHAR(20), PRIMARY KEY (ID))",
    "CREATE TABLE D1 (G INTEGER, NAME VARCHAR(20), PRIMARY KEY (G))",
    "CREATE TABLE D2 (ID INTEGER, GREF INTEGER, PRIMARY KEY (ID))",
    "CREATE INDEX D2G ON D2 (GREF)",
};

struct TData {
  std::vector<int32_t> V;  // V[id - 1]
};

TData MakeData() {
  TData d;
  d.V.resize(RowCount);
  std::iota(d.V.begin(), d.V.end(), 0);
  std::shuffle(d.V.begin(), d.V.end(), std::mt19937(7));
  return d;
}

std::string NameOf(int id) { return "name" + std::to_string(id % 9973); }

// ---- The engine ---------------------------------------------------------------------------

// Milliseconds of the last statement's preparation, execution and reading.
double PrepareMs = 0, ExecuteMs = 0, ReadMs = 0;

void EngineExec(TDataDirectory* db, const std::string& sql, int64_t* rows = nullptr) {
  auto start = Clock::now();
  {
    TQueryStatement s(db);
    s.Prepare(sql);
    PrepareMs = Millis(start);
    start = Clock::now();
    TDataCursor* result = nullptr;
    s.Execute(result);
    ExecuteMs = Millis(start);
    start = Clock::now();
    if (result != nullptr && rows != nullptr) {
      std::vector<uint8_t> record(result->GetRecordSize());
      result->SetToBegin();
      while (result->GetNextRecord(record.data()) == 0) ++*rows;
    }
  }
  ReadMs = Millis(start);  // the statement's end (its result table goes) included
}

void EngineLoad(TDataDirectory* db, const TData& data) {
  for (const char* s : Schema) EngineExec(db, s);
  auto fill = [&](const char* table, int count, auto&& set) {
    TDataCursor c(db);
    c.SetTableName(table);
    c.SetExclusive(true);
    c.OpenCursor();
    std::vector<uint8_t> record(c.GetRecordSize());
    uint8_t value[600];
    for (int i = 1; i <= count; ++i) {
      c.InitRecord(record.data());
      set(c, record.data(), value, i);
      c.AppendRecord(record.data(), false);
    }
    c.CloseCursor();
  };
  auto putInt = [](TDataCursor& c, uint8_t* r, uint8_t* v, uint16_t f, int32_t n) {
    std::memset(v, 0, 600);
    PutI32(v, n);
    c.SetFieldValue(f, r, v);
  };
  auto putText = [](TDataCursor& c, uint8_t* r, uint8_t* v, uint16_t f, const std::string& t) {
    std::memset(v, 0, 600);
    std::memcpy(v, t.data(), t.size());
    c.SetFieldValue(f, r, v);
  };
  fill("T", RowCount, [&](TDataCursor& c, uint8_t* r, uint8_t* v, int i) {
    putInt(c, r, v, 1, i);
    putInt(c, r, v, 2, i % 100);
    putInt(c, r, v, 3, data.V[i - 1]);
    putText(c, r, v, 4, NameOf(i));
  });
  fill("D1", 100, [&](TDataCursor& c, uint8_t* r, uint8_t* v, int i) {
    putInt(c, r, v, 1, i - 1);
    putText(c, r, v, 2, "group" + std::to_string(i - 1));
  });
  fill("D2", 1000, [&](TDataCursor& c, uint8_t* r, uint8_t* v, int i) {
    putInt(c, r, v, 1, i);
    putInt(c, r, v, 2, (i - 1) % 100);
  });
}

// ---- SQLite -----------------------------------------------------------------------------------

void LiteExec(sqlite3* db, const std::string& sql, int64_t* rows = nullptr) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    return;
  }
  while (sqlite3_step(s) == SQLITE_ROW)
    if (rows != nullptr) ++*rows;
  sqlite3_finalize(s);
}

void LiteLoad(sqlite3* db, const TData& data) {
  for (const char* s : Schema) LiteExec(db, s);
  LiteExec(db, "BEGIN");
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO T VALUES (?, ?, ?, ?)", -1, &s, nullptr);
  for (int i = 1; i <= RowCount; ++i) {
    const std::string name = NameOf(i);
    sqlite3_bind_int(s, 1, i);
    sqlite3_bind_int(s, 2, i % 100);
    sqlite3_bind_int(s, 3, data.V[i - 1]);
    sqlite3_bind_text(s, 4, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  for (int g = 0; g < 100; ++g)
    LiteExec(db, "INSERT INTO D1 VALUES (" + std::to_string(g) + ", 'group" + std::to_string(g) + "')");
  for (int i = 1; i <= 1000; ++i)
    LiteExec(db, "INSERT INTO D2 VALUES (" + std::to_string(i) + ", " + std::to_string((i - 1) % 100) + ")");
  LiteExec(db, "COMMIT");
}

// SQLBENCH_PERF_CTL=<fifo> names a profiler's control fifo (perf record -D -1 --control
// fifo:<fifo>): the profiled step's runs are bracketed by "enable" and "disable", so the profile
// holds that step alone, its first (cold) run included.
void PerfControl(const char* command) { ::PerfControl("SQLBENCH_PERF_CTL", command); }

// SQLBENCH_PROFILE=<step>[:count] runs the engine's steps up to that one once, then that step
// count times more (default 20) and nothing of SQLite, so a profiler sees mostly that step.
bool ProfileOnly(TDataDirectory* db) {
  const char* wanted = std::getenv("SQLBENCH_PROFILE");
  if (wanted == nullptr) return false;
  const std::string request = wanted;
  const size_t colon = request.find(':');
  const std::string name = request.substr(0, colon);
  const int count = colon == std::string::npos ? 20 : std::atoi(request.c_str() + colon + 1);
  for (const TStep& step : Steps) {
    if (name != step.Name) {
      EngineExec(db, step.Sql);
      continue;
    }
    for (int i = 0; i < count; ++i) {
      if (std::strcmp(step.Name, "insert") == 0) EngineExec(db, "DELETE FROM T2");
      int64_t rows = 0;
      std::fprintf(stderr, "begin %s\n", step.Name);  // a mark for a system-call trace
      PerfControl("enable\n");
      const double cpu = CpuMillis();
      EngineExec(db, step.Sql, &rows);
      const double cpuMs = CpuMillis() - cpu;
      PerfControl("disable\n");
      std::fprintf(stderr, "end %s\n", step.Name);
      std::printf("%s: %.1f/%.1f/%.1f ms, %.1f ms CPU, %lld rows\n", step.Name, PrepareMs, ExecuteMs, ReadMs, cpuMs,
                  static_cast<long long>(rows));
    }
    break;
  }
  return true;
}

void BM_SqlAgainstSqlite(benchmark::State& state) {
  char folder[] = "/tmp/sqlbench_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string root = std::string(folder) + "/";
  std::filesystem::create_directories(root + "db");
  std::filesystem::create_directories(root + "private");
  const TData data = MakeData();

  CreateDataEngine();
  RegisterTablesLayer();
  DataEngine()->StartEngine();
  double mine[std::size(Steps)] = {};
  double mineCpu[std::size(Steps)] = {};
  double theirs[std::size(Steps)] = {};
  int64_t mineRows[std::size(Steps)] = {};
  int64_t theirRows[std::size(Steps)] = {};
  double split[std::size(Steps)][3] = {};  // the engine's prepare, execute, read and free
  bool profiled = false;
  double warmMs = 0;
  double loadedPeakKB = 0, stepsPeakKB = 0;  // the peak resident memory after loading and after the steps
  for (auto _ : state) {
    {
      TDataSession session(DataEngine());
      session.SetPrivateDir(root + "private");
      TDataDirectory* db = session.OpenDataDirectory("Bench", root + "db");
      EngineLoad(db, data);
      const auto warmStart = Clock::now();
      int64_t warmRows = 0;
      EngineExec(db, WarmUp, &warmRows);
      warmMs = Millis(warmStart);
      if ((profiled = ProfileOnly(db))) continue;
      loadedPeakKB = PeakResidentKB();
      for (size_t i = 0; i < std::size(Steps); ++i) {
        const auto start = Clock::now();
        const double cpu = CpuMillis();
        EngineExec(db, Steps[i].Sql, &mineRows[i]);
        mine[i] = Millis(start);
        mineCpu[i] = CpuMillis() - cpu;
        split[i][0] = PrepareMs;
        split[i][1] = ExecuteMs;
        split[i][2] = ReadMs;
      }
      stepsPeakKB = PeakResidentKB();
    }
    sqlite3* lite = nullptr;
    sqlite3_open((root + "bench.sqlite").c_str(), &lite);
    LiteExec(lite, "PRAGMA journal_mode=WAL");
    LiteLoad(lite, data);
    for (size_t i = 0; i < std::size(Steps); ++i) {
      const auto start = Clock::now();
      LiteExec(lite, Steps[i].Sql, &theirRows[i]);
      theirs[i] = Millis(start);
    }
    sqlite3_close(lite);
  }
  if (profiled) {
    FreeDataEngine();
    std::filesystem::remove_all(root);
    return;
  }
  std::printf("\nthe session's first result table (untimed below): %.1f ms\n", warmMs);
  std::printf("peak resident memory: %.1f MB after loading, %.1f MB after the engine's steps\n", loadedPeakKB / 1024,
              stepsPeakKB / 1024);
  state.counters["peak_MB"] = stepsPeakKB / 1024;
  std::printf("%-8s %10s %10s %8s %10s %10s %26s %10s\n", "step", "engine ms", "sqlite ms", "ratio", "rows",
              "sqlite rows", "engine prepare/exec/read", "engine CPU");
  for (size_t i = 0; i < std::size(Steps); ++i) {
    state.counters[std::string(Steps[i].Name) + "_ratio"] = mine[i] / theirs[i];
    std::printf("%-8s %10.1f %10.1f %8.2f %10lld %10lld %10.1f/%6.1f/%6.1f %10.1f\n", Steps[i].Name, mine[i],
                theirs[i], mine[i] / theirs[i], static_cast<long long>(mineRows[i]),
                static_cast<long long>(theirRows[i]), split[i][0], split[i][1], split[i][2], mineCpu[i]);
  }
  FreeDataEngine();
  std::filesystem::remove_all(root);
}

}  // namespace

BENCHMARK(BM_SqlAgainstSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);
