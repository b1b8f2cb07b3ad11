// The cursor against SQLite on one workload, in one process, both on files in a scratch folder:
//   insert  100,000 records (ID INTEGER primary key, Name up to 20 characters with a secondary
//           index, Value INTEGER) in random ID order, inside one transaction;
//   search  100,000 lookups of a random ID through the primary index, each reading its record;
//   scan    every record in Name order through the secondary index;
//   physical every record in storage order: the cursor in RecordID order (the order of
//           insertion), SQLite in row-id order.
// The cursor runs twice: with the engine's default cache settings (32 KB of records, 64 KB of
// index pages), and with an equal memory budget: SQLite's default page cache of about 2 MiB
// against the data and index caches given the same total (count limits raised with them).
// CURSOR_BENCH_RECORDS in the environment sets another record count (at least 60,000).
// The cursor alone then filters the same 1,000 records twice: ID BETWEEN, answered from the
// primary index, and Value BETWEEN, evaluated record by record (Value has no index); each time
// covers adding, activating and counting the filter. A third filter ANDs the evaluated
// condition with ID >= 2, counted first (estimate) and, selecting more than 90 per cent of the
// records, left to the record-by-record pass instead of being marked from the index. A fourth
// ANDs ID BETWEEN with ID >= 2 under estimates: the second side, dearer to mark from the index
// than to judge on the 1,000 records the first leaves, is judged on them.
// A sweep then scans the same table in Name order with data caches from 32 KB to 64 MB (the
// index cache at its default): the best of nine scans, each on a freshly opened table with its
// own engine, the nine rounds each going over every size in turn; with the page faults of the
// fastest (memory the cache touched for the first time), the data file's reads, the megabytes
// they asked for and the record buffers its cache made (the rest reused ones it dropped): the
// larger the cache, the fewer reads, down to about one pass over the table once the cache can
// hold it, and the more new buffers, up to one a record.
// CURSOR_BENCH_SWEEP_KB in the environment sweeps that one size (in KB) alone.
// A second benchmark gives the rollback journal's cost on a shared table: 100,000 inserts in one
// transaction and 1,000 transactions of 10 inserts, each with the journal and without it, in
// elapsed and in CPU time.
// Each phase is timed with the monotonic clock and with the thread's CPU clock (user and system
// time, which a loaded machine inflates far less); the table gives both times in milliseconds
// and the ratios cursor / SQLite (below 1: the cursor is faster). The cursor's table is opened
// exclusively, as SQLite's writer holds its database for the transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/resource.h>

#include "bench/PeakMemory.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataFile.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/TableJournal.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/DataTable.h"

namespace {

int RecordCountSetting() {
  const char* text = std::getenv("CURSOR_BENCH_RECORDS");
  const long n = text ? std::strtol(text, nullptr, 10) : 0;
  return n >= 60000 && n <= 100000000 ? static_cast<int>(n) : 100000;
}

const int RecordCount = RecordCountSetting();

// The cache settings of one run of the cursor: bytes for the data and the index cache, 0 for
// the engine's default.
struct TCacheBudget {
  const char* Name;
  int32_t DataBytes = 0;
  int32_t IndexBytes = 0;
};

// SQLite's default page cache: 2,000 KiB.
constexpr int32_t SqliteCacheBytes = 2000 * 1024;

const TCacheBudget DefaultBudget{"default"};
// Records take most: a scan in index order reads the index pages one after the other, while
// every record it reads is a miss unless cached; the search needs the upper index levels and
// what the rest holds of the primary index's leaves.
const TCacheBudget EqualBudget{"2 MiB", SqliteCacheBytes / 4 * 3, SqliteCacheBytes / 4};

// Sizes, and count limits high enough that the sizes decide.
void ApplyBudget(TDataEngine& engine, const TCacheBudget& budget) {
  if (budget.DataBytes > 0) {
    engine.MaxTableDataBufferSize = budget.DataBytes;
    engine.MaxTableDataBufferCount = std::max(engine.MaxTableDataBufferCount, budget.DataBytes / 16);
  }
  if (budget.IndexBytes > 0) {
    engine.MaxTableIndexBufferSize = budget.IndexBytes;
    engine.MaxTableIndexBufferCount = std::max(engine.MaxTableIndexBufferCount, budget.IndexBytes / 512);
  }
}

double PeakResidentMB() { return PeakResidentKB() / 1024; }

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

double ThreadCpuMillis() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One phase's time: elapsed, and the CPU time of the thread (user and system), which a loaded
// machine inflates far less than the elapsed time.
struct TPhase {
  double Wall = 0;
  double Cpu = 0;
  long Faults = 0;  // minor page faults of the thread: memory touched for the first time
  uint64_t Reads = 0;        // the data file's reads (the sweep)
  uint64_t BytesRead = 0;    // and the bytes they asked for
  uint64_t BuffersMade = 0;  // record buffers its cache made (the sweep)
};

long ThreadPageFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt + u.ru_majflt;
}

class TPhaseTimer {
 public:
  TPhaseTimer() : Wall(Clock::now()), Cpu(ThreadCpuMillis()), Faults(ThreadPageFaults()) {}
  TPhase Stop() const { return {Millis(Wall), ThreadCpuMillis() - Cpu, ThreadPageFaults() - Faults}; }

 private:
  Clock::time_point Wall;
  double Cpu;
  long Faults;
};

struct TWorkload {
  std::vector<int32_t> InsertOrder;  // IDs in the order they are inserted
  std::vector<int32_t> Lookups;      // IDs searched
  std::vector<std::string> Names;    // Names[id - 1]
};

TWorkload MakeWorkload() {
  TWorkload w;
  std::mt19937 random(42);
  w.InsertOrder.resize(RecordCount);
  std::iota(w.InsertOrder.begin(), w.InsertOrder.end(), 1);
  std::shuffle(w.InsertOrder.begin(), w.InsertOrder.end(), random);
  for (int i = 0; i < RecordCount; ++i) w.Lookups.push_back(static_cast<int32_t>(random() % RecordCount) + 1);
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < RecordCount; ++i) {
    std::string name;
    const int length = 6 + static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) name += letters[random() % 26];
    w.Names.push_back(name);
  }
  return w;
}

struct TTimes {
  TPhase Insert;
  TPhase Search;
  TPhase Scan;
  TPhase Physical;
  double FilterIndexed = 0;
  double FilterEvaluated = 0;
  double FilterThreshold = 0;
  double FilterNarrowed = 0;
  int64_t Checksum = 0;  // keeps the reads from being optimised away, and compares the two
  int64_t PhysicalChecksum = 0;
};

// ---- The cursor ----

// ID INTEGER with the primary index, Name VARCHAR(20) with a secondary index, Value INTEGER.
TTableCreateInfo BenchTable() {
  auto field = [](const char* name, uint8_t type, uint16_t size) {
    TFieldDefinition d;
    d.Name = name;
    d.DataType = type;
    d.Size = size;
    return d;
  };
  TTableCreateInfo info;
  info.Fields = {field("ID", dtInteger, 0), field("Name", dtString, 20), field("Value", dtInteger, 0)};
  TIndexDefinition primary;
  primary.Unique = 1;
  primary.KeyFieldCount = 1;
  primary.FieldNumbers[0] = 1;
  TIndexDefinition byName;
  byName.Name = "ByName";
  byName.KeyFieldCount = 1;
  byName.FieldNumbers[0] = 2;
  info.Indexes = {primary, byName};
  return info;
}

void RunFilters(TDataCursor& c, TTimes& t);

// Every record in the active order; the sum of the Value fields, the records counted.
int64_t ScanValues(TDataCursor& c, std::vector<uint8_t>& record, int& count) {
  uint8_t value[ValueTextBufferSize] = {};
  bool isNull = false;
  int64_t sum = 0;
  count = 0;
  c.SetToBegin();
  while (c.GetNextRecord(record.data()) == 0) {
    c.GetFieldValue(3, record.data(), value, isNull);
    sum += GetI32(value);
    ++count;
  }
  return sum;
}

TTimes RunCursor(const TWorkload& w, const std::string& folder, const TCacheBudget& budget, bool filters) {
  RegisterTablesLayer();
  TDataEngine& engine = *CreateDataEngine();
  ApplyBudget(engine, budget);
  engine.StartEngine();
  TTimes t;
  {
    TDataSession session(&engine);
    TDataDirectory* db = session.OpenDataDirectory("Bench", folder);
    const TTableCreateInfo info = BenchTable();
    TDataCursor c(db);
    c.SetTableName("Bench");
    c.SetExclusive(true);
    c.CreateTable(info);
    c.SetExclusive(true);
    c.OpenCursor();

    std::vector<uint8_t> record(c.GetRecordSize());
    uint8_t value[ValueTextBufferSize] = {};
    TPhaseTimer timer;
    db->StartTransaction();
    for (int32_t id : w.InsertOrder) {
      std::fill(record.begin(), record.end(), 0);
      PutI32(value, id);
      c.SetFieldValue(1, record.data(), value);
      const std::string& name = w.Names[static_cast<size_t>(id - 1)];
      std::memset(value, 0, name.size() + 1);
      std::memcpy(value, name.data(), name.size());
      c.SetFieldValue(2, record.data(), value);
      PutI32(value, id * 7);
      c.SetFieldValue(3, record.data(), value);
      c.AppendRecord(record.data(), false);
    }
    db->CommitTransaction(false, true);
    t.Insert = timer.Stop();

    std::vector<uint8_t> key(MaxKeySize);
    bool isNull = false;
    timer = TPhaseTimer();
    for (int32_t id : w.Lookups) {
      std::fill(record.begin(), record.end(), 0);
      PutI32(value, id);
      c.SetFieldValue(1, record.data(), value);
      c.BuildKey(record.data(), key.data());
      if (!c.SetToBookmark(key.data())) std::abort();
      c.GetCurrentRecord(record.data(), false);
      c.GetFieldValue(3, record.data(), value, isNull);
      t.Checksum += GetI32(value);
    }
    t.Search = timer.Stop();

    int count = 0;
    c.SetIndexName("ByName");
    timer = TPhaseTimer();
    t.Checksum += ScanValues(c, record, count);
    t.Scan = timer.Stop();
    if (count != RecordCount) std::abort();

    c.SetIndexNumber(NoIndex);
    timer = TPhaseTimer();
    t.PhysicalChecksum = ScanValues(c, record, count);
    t.Physical = timer.Stop();
    if (count != RecordCount) std::abort();
    if (budget.DataBytes == 0)
      std::printf("record length %u bytes, index page %u bytes\n", c.GetRecordSize(), c.GetIndexPageSize());

    c.SetIndexName("");  // the primary index, which the filters use

    if (filters) RunFilters(c, t);
  }
  FreeDataEngine();
  return t;
}

// The four filters, timed on the table the cursor is open on.
void RunFilters(TDataCursor& c, TTimes& t) {
  auto timeFilter = [&](const char* expression, double& time, const TFilterOptions& options = {}) {
    const auto start = Clock::now();
    const uint32_t h = c.AddFilter(expression, options);
    c.ActivateFilter(h);
    if (c.GetRecordCount() != 1000) std::abort();
    time = Millis(start);
    c.DropFilter(h);
  };
  timeFilter("ID BETWEEN 50000 AND 50999", t.FilterIndexed);
  timeFilter("Value BETWEEN 350000 AND 356993", t.FilterEvaluated);
  TFilterOptions estimated;
  estimated.Estimate = true;
  estimated.UseThreshold = true;
  timeFilter("ID >= 2 AND Value BETWEEN 350000 AND 356993", t.FilterThreshold, estimated);
  estimated.UseThreshold = false;
  timeFilter("ID >= 2 AND ID BETWEEN 50000 AND 50999", t.FilterNarrowed, estimated);
}

// ---- SQLite ----

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

TTimes RunSqlite(const TWorkload& w, const std::string& folder) {
  TTimes t;
  sqlite3* db = nullptr;
  Check(sqlite3_open((folder + "bench.db").c_str(), &db), db);
  Check(sqlite3_exec(db, "CREATE TABLE Bench (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Value INTEGER);"
                         "CREATE INDEX ByName ON Bench (Name);",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO Bench VALUES (?, ?, ?)", -1, &insert, nullptr), db);
  TPhaseTimer timer;
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  for (int32_t id : w.InsertOrder) {
    const std::string& name = w.Names[static_cast<size_t>(id - 1)];
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, id * 7);
    Check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  t.Insert = timer.Stop();
  sqlite3_finalize(insert);

  sqlite3_stmt* find = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT ID, Name, Value FROM Bench WHERE ID = ?", -1, &find, nullptr), db);
  timer = TPhaseTimer();
  for (int32_t id : w.Lookups) {
    sqlite3_bind_int(find, 1, id);
    if (sqlite3_step(find) != SQLITE_ROW) std::abort();
    t.Checksum += sqlite3_column_int(find, 2);
    sqlite3_reset(find);
  }
  t.Search = timer.Stop();
  sqlite3_finalize(find);

  sqlite3_stmt* scan = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT ID, Name, Value FROM Bench ORDER BY Name", -1, &scan, nullptr), db);
  timer = TPhaseTimer();
  int count = 0;
  while (sqlite3_step(scan) == SQLITE_ROW) {
    t.Checksum += sqlite3_column_int(scan, 2);
    ++count;
  }
  t.Scan = timer.Stop();
  sqlite3_finalize(scan);
  if (count != RecordCount) std::abort();

  Check(sqlite3_prepare_v2(db, "SELECT ID, Name, Value FROM Bench", -1, &scan, nullptr), db);
  timer = TPhaseTimer();
  count = 0;
  while (sqlite3_step(scan) == SQLITE_ROW) {
    t.PhysicalChecksum += sqlite3_column_int(scan, 2);
    ++count;
  }
  t.Physical = timer.Stop();
  sqlite3_finalize(scan);
  sqlite3_close(db);
  if (count != RecordCount) std::abort();
  return t;
}

std::string ScratchFolder(const char* tag) {
  std::string pattern = std::string("/tmp/cursor_bench_") + tag + "_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern + "/";
}

void Report(benchmark::State& state, const char* phase, const TPhase& cursor, const TPhase& sqlite,
            const TCacheBudget& budget) {
  const std::string tag = std::string(budget.DataBytes > 0 ? "equal_" : "default_") + phase;
  state.counters["cursor_" + tag + "_ms"] = cursor.Wall;
  state.counters[tag + "_ratio"] = cursor.Wall / sqlite.Wall;
  state.counters[tag + "_cpu_ratio"] = cursor.Cpu / sqlite.Cpu;
  std::printf("%-9s %-8s %10.1f %10.1f %6.2f %10.1f %10.1f %6.2f\n", phase, budget.Name, cursor.Wall, sqlite.Wall,
              cursor.Wall / sqlite.Wall, cursor.Cpu, sqlite.Cpu, cursor.Cpu / sqlite.Cpu);
}

void BM_CursorAgainstSqlite(benchmark::State& state) {
  const TWorkload w = MakeWorkload();
  TTimes cursor, equal, sqlite;
  for (auto _ : state) {
    const std::string a = ScratchFolder("cursor");
    const std::string b = ScratchFolder("equal");
    const std::string c = ScratchFolder("sqlite");
    cursor = RunCursor(w, a, DefaultBudget, true);
    equal = RunCursor(w, b, EqualBudget, false);
    sqlite = RunSqlite(w, c);
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(b);
    std::filesystem::remove_all(c);
  }
  if (cursor.Checksum != sqlite.Checksum || equal.Checksum != sqlite.Checksum ||
      cursor.PhysicalChecksum != sqlite.PhysicalChecksum || equal.PhysicalChecksum != sqlite.PhysicalChecksum)
    state.SkipWithError("the two engines read different values");
  state.counters["sqlite_insert_ms"] = sqlite.Insert.Wall;
  state.counters["sqlite_search_ms"] = sqlite.Search.Wall;
  state.counters["sqlite_scan_ms"] = sqlite.Scan.Wall;
  state.counters["sqlite_physical_ms"] = sqlite.Physical.Wall;
  std::printf("\n%d records; physical order: the cursor by RecordID, SQLite by row id\n", RecordCount);
  std::printf("%-9s %-8s %10s %10s %6s %10s %10s %6s\n", "phase", "cache", "cursor ms", "sqlite ms", "ratio",
              "cursor cpu", "sqlite cpu", "ratio");
  for (const TTimes* t : {&cursor, &equal}) {
    const TCacheBudget& budget = t == &cursor ? DefaultBudget : EqualBudget;
    Report(state, "insert", t->Insert, sqlite.Insert, budget);
    Report(state, "search", t->Search, sqlite.Search, budget);
    Report(state, "scan", t->Scan, sqlite.Scan, budget);
    Report(state, "physical", t->Physical, sqlite.Physical, budget);
  }
  state.counters["filter_indexed_ms"] = cursor.FilterIndexed;
  state.counters["filter_evaluated_ms"] = cursor.FilterEvaluated;
  state.counters["filter_threshold_ms"] = cursor.FilterThreshold;
  state.counters["filter_narrowed_ms"] = cursor.FilterNarrowed;
  state.counters["peak_rss_mb"] = PeakResidentMB();
  std::printf("\nfilter on %d records: %.1f ms from the index, %.1f ms evaluated, %.1f ms estimated and"
              " evaluated past the scan threshold, %.1f ms a broad side judged on a narrow one's records\n",
              RecordCount, cursor.FilterIndexed, cursor.FilterEvaluated, cursor.FilterThreshold,
              cursor.FilterNarrowed);
  std::printf("peak resident memory of the process: %.1f MB\n\n", PeakResidentMB());
}

BENCHMARK(BM_CursorAgainstSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- The data cache sweep ----

// The sweep's sizes: 32 KB to 64 MB, or the one CURSOR_BENCH_SWEEP_KB names (for profiling a
// single size).
std::vector<int32_t> SweepSizes() {
  const char* text = std::getenv("CURSOR_BENCH_SWEEP_KB");
  const long kb = text ? std::strtol(text, nullptr, 10) : 0;
  if (kb >= 1 && kb <= (1L << 20)) return {static_cast<int32_t>(kb << 10)};
  std::vector<int32_t> sizes;
  for (int32_t bytes = 32 << 10; bytes <= 64 << 20; bytes *= 2) sizes.push_back(bytes);
  return sizes;
}

// One scan in Name order on a freshly opened table, with its own engine and a data cache of
// bytes.
TPhase SweepScan(const std::string& folder, int32_t bytes) {
  RegisterTablesLayer();
  TDataEngine& engine = *CreateDataEngine();
  ApplyBudget(engine, TCacheBudget{"sweep", bytes, 0});
  engine.StartEngine();
  TPhase time;
  {
    TDataSession session(&engine);
    TDataDirectory* db = session.OpenDataDirectory("Bench", folder);
    {
      TDataCursor c(db);
      c.SetTableName("Bench");
      c.SetExclusive(true);
      c.OpenCursor();
      c.SetIndexName("ByName");
      std::vector<uint8_t> record(c.GetRecordSize());
      int count = 0;
      TDataFile& data = c.GetTable()->GetDataFile();
      const TBufferedFile::TCacheCounts before = data.GetCacheCounts();
      const TPhaseTimer timer;
      ScanValues(c, record, count);
      time = timer.Stop();
      const TBufferedFile::TCacheCounts after = data.GetCacheCounts();
      if (count != RecordCount) std::abort();
      time.Reads = after.Reads - before.Reads;
      time.BytesRead = after.BytesRead - before.BytesRead;
      time.BuffersMade = after.BuffersMade - before.BuffersMade;
      c.CloseCursor();
    }
    session.CloseDataDirectory(db);
  }
  FreeDataEngine();
  return time;
}

// Rounds are the outer loop (every size once, then every size again): a machine that slows
// down for a while then slows one round of every size rather than every round of a few sizes.
constexpr int SweepRounds = 9;

void BM_DataCacheSweep(benchmark::State& state) {
  const TWorkload w = MakeWorkload();
  const std::vector<int32_t> sizes = SweepSizes();
  std::vector<TPhase> best(sizes.size());
  for (auto _ : state) {
    const std::string folder = ScratchFolder("sweep");
    RunCursor(w, folder, DefaultBudget, false);  // leaves the table behind
    for (int round = 0; round < SweepRounds; ++round) {
      for (size_t k = 0; k < sizes.size(); ++k) {
        const TPhase time = SweepScan(folder, sizes[k]);
        const double cpu = round == 0 ? time.Cpu : std::min(best[k].Cpu, time.Cpu);
        if (round == 0 || time.Wall < best[k].Wall) best[k] = time;
        best[k].Cpu = cpu;
      }
    }
    std::filesystem::remove_all(folder);
  }
  std::printf("\n%-12s %14s %14s %14s %10s %10s %12s\n", "data cache", "scan ms (best)", "cpu ms (best)",
              "page faults", "reads", "MB read", "buffers made");
  for (size_t k = 0; k < sizes.size(); ++k) {
    const int32_t bytes = sizes[k];
    const TPhase& time = best[k];
    std::printf("%9d KB %14.1f %14.1f %14ld %10llu %10.1f %12llu\n", bytes >> 10, time.Wall, time.Cpu, time.Faults,
                static_cast<unsigned long long>(time.Reads), static_cast<double>(time.BytesRead) / (1 << 20),
                static_cast<unsigned long long>(time.BuffersMade));
    state.counters["scan_" + std::to_string(bytes >> 10) + "KB_ms"] = time.Wall;
  }
  std::printf("\n");
}

BENCHMARK(BM_DataCacheSweep)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- The rollback journal's cost ----
// The same table, shared (not exclusive: every change takes the lock file's brackets), with
// and without the journal: 100,000 inserts in one transaction, then 1,000 transactions of 10
// inserts each. Three runs of each, alternating, and each phase's best run per side: on a
// shared machine a run put off the processor part of the time says nothing of the journal.

struct TJournalTimes {
  TPhase OneTransaction;
  TPhase SmallTransactions;
};

TJournalTimes RunJournalCost(const TWorkload& w, const std::string& folder, bool journal) {
  SetTableJournalsEnabled(journal);
  RegisterTablesLayer();
  TDataEngine& engine = *CreateDataEngine();
  engine.StartEngine();
  TJournalTimes t;
  {
    TDataSession session(&engine);
    TDataDirectory* db = session.OpenDataDirectory("Bench", folder);
    const TTableCreateInfo info = BenchTable();
    for (const char* name : {"Big", "Small"}) {
      TDataCursor c(db);
      c.SetTableName(name);
      c.SetExclusive(true);
      c.CreateTable(info);
    }
    auto insert = [&](TDataCursor& c, std::vector<uint8_t>& record, int32_t id) {
      uint8_t value[ValueTextBufferSize] = {};
      std::fill(record.begin(), record.end(), 0);
      PutI32(value, id);
      c.SetFieldValue(1, record.data(), value);
      const std::string& name = w.Names[static_cast<size_t>(id - 1) % w.Names.size()];
      std::memcpy(value, name.data(), name.size());
      c.SetFieldValue(2, record.data(), value);
      PutI32(value, id * 7);
      c.SetFieldValue(3, record.data(), value);
      c.AppendRecord(record.data(), false);
    };
    {
      TDataCursor c(db);
      c.SetTableName("Big");
      c.OpenCursor();
      std::vector<uint8_t> record(c.GetRecordSize());
      const TPhaseTimer timer;
      db->StartTransaction();
      for (int32_t id : w.InsertOrder) insert(c, record, id);
      db->CommitTransaction(false, true);
      t.OneTransaction = timer.Stop();
    }
    {
      TDataCursor c(db);
      c.SetTableName("Small");
      c.OpenCursor();
      std::vector<uint8_t> record(c.GetRecordSize());
      const TPhaseTimer timer;
      for (int i = 0; i < 1000; ++i) {
        db->StartTransaction();
        for (int k = 0; k < 10; ++k) insert(c, record, w.InsertOrder[static_cast<size_t>(i * 10 + k)]);
        db->CommitTransaction(false, true);
      }
      t.SmallTransactions = timer.Stop();
    }
    session.CloseDataDirectory(db);
  }
  SetTableJournalsEnabled(true);
  return t;
}

void BM_JournalCost(benchmark::State& state) {
  const TWorkload w = MakeWorkload();
  TJournalTimes with, without;
  const auto keepBest = [](TJournalTimes& best, const TJournalTimes& run, bool first) {
    for (TPhase TJournalTimes::*phase : {&TJournalTimes::OneTransaction, &TJournalTimes::SmallTransactions}) {
      TPhase& b = best.*phase;
      const TPhase& r = run.*phase;
      if (first || r.Wall < b.Wall) b.Wall = r.Wall;
      if (first || r.Cpu < b.Cpu) b.Cpu = r.Cpu;
    }
  };
  for (auto _ : state) {
    for (int pass = 0; pass < 3; ++pass) {
      const std::string a = ScratchFolder("nojournal");
      const std::string b = ScratchFolder("journal");
      keepBest(without, RunJournalCost(w, a, false), pass == 0);
      keepBest(with, RunJournalCost(w, b, true), pass == 0);
      std::filesystem::remove_all(a);
      std::filesystem::remove_all(b);
    }
  }
  const struct {
    const char* Counter;
    const char* Title;
    TPhase TJournalTimes::*Phase;
  } rows[] = {{"one_transaction", "100,000 inserts, one transaction", &TJournalTimes::OneTransaction},
              {"small_transactions", "1,000 transactions of 10 inserts", &TJournalTimes::SmallTransactions}};
  std::printf("\n%-34s %12s %12s %8s %12s %12s %8s\n", "journal cost (best of 3 runs)", "journal ms", "without ms",
              "ratio", "journal CPU", "without CPU", "ratio");
  for (const auto& r : rows) {
    const TPhase& a = with.*r.Phase;
    const TPhase& b = without.*r.Phase;
    const std::string name = r.Counter;
    state.counters[name + "_journal_ms"] = a.Wall;
    state.counters[name + "_plain_ms"] = b.Wall;
    state.counters[name + "_ratio"] = a.Wall / b.Wall;
    state.counters[name + "_cpu_ratio"] = a.Cpu / b.Cpu;
    std::printf("%-34s %12.1f %12.1f %8.2f %12.1f %12.1f %8.2f\n", r.Title, a.Wall, b.Wall, a.Wall / b.Wall, a.Cpu,
                b.Cpu, a.Cpu / b.Cpu);
  }
  std::printf("\n");
}

BENCHMARK(BM_JournalCost)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
