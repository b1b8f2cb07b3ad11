// Table exchange on 100,000 records (ID INTEGER primary key, Name up to 20 characters, Value
// INTEGER, Amount FLOAT), each phase beside a yardstick on the same data:
//   backup   the table's files into one backup file at compression level 6, beside tar piped
//            through gzip -6 on the same two files;
//   restore  the table back from that file, beside gunzip piped into tar;
//   export   every record as a CSV line with a header, beside the sqlite3 shell's CSV output of
//            the same rows from its own database file;
//   import   that CSV file into an empty table in one transaction, beside the shell's .import of
//            the same file into a new table;
//   stream   save and load (in one transaction, as the import) of the table stream, in MB/s of
//            the image.
// Times come from the monotonic clock; a ratio is ours / the yardstick's (below 1: ours is
// faster). CPU times beside them (ours: this process's during the phase; the yardstick's: its
// processes', so including the shell's start-up) give a second ratio that a loaded machine
// disturbs less. The yardsticks run as child processes (std::system), their start-up included, which
// is small beside these sizes. Without the sqlite3 shell (scripts/setup.sh installs it) the CSV
// yardsticks are reported as 0.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "platform/classlib/StringList.h"

namespace {

constexpr int RecordCount = 100000;

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// CPU time of this process in milliseconds: on a loaded machine it varies less than the clock.
double CpuMillis() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// CPU time of the child processes waited for so far, in milliseconds.
double ChildCpuMillis() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Runs a shell command and times it (its CPU time, of all its processes, into cpu when given);
// a failing command ends the benchmark with a message.
double TimedCommand(const std::string& command, double* cpu = nullptr) {
  const double cpuStart = ChildCpuMillis();
  const auto start = Clock::now();
  const int rc = std::system(command.c_str());
  const double ms = Millis(start);
  if (cpu) *cpu = ChildCpuMillis() - cpuStart;
  if (rc != 0) {
    std::fprintf(stderr, "yardstick failed (%d): %s\n", rc, command.c_str());
    std::exit(1);
  }
  return ms;
}

std::string ScratchFolder() {
  std::string pattern = "/tmp/exchange_bench_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern + "/";
}

TTableCreateInfo BenchTable() {
  auto field = [](const char* name, uint8_t type, uint16_t size) {
    TFieldDefinition d;
    d.Name = name;
    d.DataType = type;
    d.Size = size;
    return d;
  };
  TTableCreateInfo info;
  info.Fields = {field("ID", dtInteger, 0), field("Name", dtString, 20), field("Value", dtInteger, 0),
                 field("Amount", dtFloat, 0)};
  TIndexDefinition primary;
  primary.Unique = 1;
  primary.KeyFieldCount = 1;
  primary.FieldNumbers[0] = 1;
  info.Indexes = {primary};
  return info;
}

std::unique_ptr<TDataCursor> MakeTable(TDataDirectory* db, const char* name) {
  auto c = std::make_unique<TDataCursor>(db);
  c->SetTableName(name);
  c->SetExclusive(true);
  c->CreateTable(BenchTable());
  c->SetExclusive(true);
  c->OpenCursor();
  return c;
}

void Fill(TDataDirectory* db, TDataCursor& c) {
  std::mt19937 random(7);
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
  std::vector<uint8_t> record(c.GetRecordSize());
  uint8_t value[ValueTextBufferSize] = {};
  db->StartTransaction();
  for (int32_t id = 1; id <= RecordCount; ++id) {
    std::fill(record.begin(), record.end(), 0);
    PutI32(value, id);
    c.SetFieldValue(1, record.data(), value);
    std::memset(value, 0, 21);
    const int length = 6 + static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) value[k] = static_cast<uint8_t>(letters[random() % 26]);
    c.SetFieldValue(2, record.data(), value);
    PutI32(value, static_cast<int32_t>(random() % 1000000));
    c.SetFieldValue(3, record.data(), value);
    PutF64(value, static_cast<double>(random() % 100000) / 100.0);
    c.SetFieldValue(4, record.data(), value);
    c.AppendRecord(record.data(), false);
  }
  db->CommitTransaction(false, true);
}

std::vector<const TFieldDefinition*> AllFields(TDataCursor& c) {
  std::vector<const TFieldDefinition*> fields;
  for (uint16_t n = 1; n <= c.GetFieldCount(); ++n) fields.push_back(&c.GetCursorFieldDefinition(n));
  return fields;
}

struct TResult {
  double Ours = 0;
  double OursCpu = 0;  // CPU time of ours (the yardsticks run in child processes)
  double Yardstick = 0;
  double YardstickCpu = 0;  // CPU time of the yardstick's processes, where measured
};

void Report(benchmark::State& state, const char* phase, const TResult& r) {
  state.counters[std::string(phase) + "_ms"] = r.Ours;
  state.counters[std::string(phase) + "_yardstick_ms"] = r.Yardstick;
  const double ratio = r.Yardstick > 0 ? r.Ours / r.Yardstick : 0;
  state.counters[std::string(phase) + "_ratio"] = ratio;
  state.counters[std::string(phase) + "_cpu_ms"] = r.OursCpu;
  const double cpuRatio = r.YardstickCpu > 0 ? r.OursCpu / r.YardstickCpu : 0;
  state.counters[std::string(phase) + "_cpu_ratio"] = cpuRatio;
  std::printf("%-8s %12.1f %8.1f %14.1f %8.1f %8.2f %8.2f\n", phase, r.Ours, r.OursCpu, r.Yardstick, r.YardstickCpu,
              ratio, cpuRatio);
}

void BM_TableExchange(benchmark::State& state) {
  RegisterTablesLayer();
  TDataEngine& engine = *CreateDataEngine();
  engine.StartEngine();
  const bool haveShell = std::system("command -v sqlite3 >/dev/null 2>&1") == 0;
  TResult backup, restore, exportCsv, importCsv;
  double saveMBs = 0, loadMBs = 0;
  for (auto _ : state) {
    const std::string folder = ScratchFolder();
    TDataSession session(&engine);
    TDataDirectory* db = session.OpenDataDirectory("Bench", folder);
    {
      auto c = MakeTable(db, "Bench");
      Fill(db, *c);
    }
    TStringList tables;
    tables.Add("Bench");

    // Backup and restore beside tar and gzip on the same files.
    auto start = Clock::now();
    double cpuStart = CpuMillis();
    if (!db->Backup(folder + "bench.bak", "bench", tables, 6, false, false)) state.SkipWithError("backup failed");
    backup.Ours = Millis(start);
    backup.OursCpu = CpuMillis() - cpuStart;
    backup.Yardstick =
        TimedCommand("tar -cf - -C " + folder + " Bench.dat Bench.idx | gzip -6 > " + folder + "bench.tar.gz");
    start = Clock::now();
    cpuStart = CpuMillis();
    if (!db->Restore(folder + "bench.bak", tables, false, false)) state.SkipWithError("restore failed");
    restore.Ours = Millis(start);
    restore.OursCpu = CpuMillis() - cpuStart;
    std::filesystem::create_directory(folder + "untar");
    restore.Yardstick = TimedCommand("gzip -dc " + folder + "bench.tar.gz | tar -xf - -C " + folder + "untar");

    // Export and import beside the sqlite3 shell.
    auto c = std::make_unique<TDataCursor>(db);
    c->SetTableName("Bench");
    c->SetExclusive(true);
    c->OpenCursor();
    start = Clock::now();
    cpuStart = CpuMillis();
    const int32_t written =
        c->ExportTable(folder + "bench.csv", ',', AllFields(*c), "yyyy-mm-dd", "hh:nn:ss", '.', true, false);
    exportCsv.Ours = Millis(start);
    exportCsv.OursCpu = CpuMillis() - cpuStart;
    if (written != RecordCount) state.SkipWithError("export wrote another count");
    auto copy = MakeTable(db, "Copy");
    start = Clock::now();
    cpuStart = CpuMillis();
    db->StartTransaction();
    const int32_t read = copy->ImportTable(folder + "bench.csv", ',', {}, "yyyy-mm-dd", "hh:nn:ss", '.', true, false);
    db->CommitTransaction(false, true);
    importCsv.Ours = Millis(start);
    importCsv.OursCpu = CpuMillis() - cpuStart;
    if (read != RecordCount) state.SkipWithError("import read another count");
    if (haveShell) {
      const std::string shell = "sqlite3 " + folder + "yard.db";
      importCsv.Yardstick = TimedCommand(shell + " '.mode csv' '.import " + folder + "bench.csv t'", &importCsv.YardstickCpu);
      exportCsv.Yardstick = TimedCommand(shell + " -csv -header 'SELECT * FROM t' > " + folder + "yard.csv", &exportCsv.YardstickCpu);
    }

    // Streams in MB/s of the image.
    std::vector<uint8_t> image;
    start = Clock::now();
    c->SaveToStream(image, false);
    saveMBs = static_cast<double>(image.size()) / 1e6 / (Millis(start) / 1000.0);
    copy->EmptyTable();
    start = Clock::now();
    db->StartTransaction();
    copy->LoadFromStream(image.data(), static_cast<int32_t>(image.size()), false);
    db->CommitTransaction(false, true);
    loadMBs = static_cast<double>(image.size()) / 1e6 / (Millis(start) / 1000.0);
    if (copy->GetRecordCount() != RecordCount) state.SkipWithError("stream load gave another count");
    c.reset();
    copy.reset();
    session.CloseDataDirectory(db);
    std::filesystem::remove_all(folder);
  }
  std::printf("\n%-8s %12s %8s %14s %8s %8s %8s\n", "phase", "ours ms", "cpu ms", "yardstick ms", "cpu ms", "ratio",
              "cpu");
  Report(state, "backup", backup);
  Report(state, "restore", restore);
  Report(state, "export", exportCsv);
  Report(state, "import", importCsv);
  state.counters["stream_save_MBps"] = saveMBs;
  state.counters["stream_load_MBps"] = loadMBs;
  std::printf("stream save %.1f MB/s, load %.1f MB/s%s\n\n", saveMBs, loadMBs,
              haveShell ? "" : " (no sqlite3 shell: CSV yardsticks not run)");
}

BENCHMARK(BM_TableExchange)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
