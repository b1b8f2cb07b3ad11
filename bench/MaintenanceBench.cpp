// Table maintenance on 100,000 records (ID INTEGER primary key, Name up to 20 characters with a
// secondary index, Value INTEGER, Amount FLOAT), each beside SQLite on the same rows in its own
// database file (an index on Name there too):
//   verify       the table's verification beside PRAGMA integrity_check;
//   repair       a repair with a forced rebuild of every index beside REINDEX;
//   restructure  an alteration that adds a field (the records are rewritten through a work
//                table) beside the rebuild SQLite needs for the same change made as a new table
//                (CREATE, INSERT ... SELECT, DROP, RENAME, CREATE INDEX in one transaction).
// Times come from the monotonic clock; a ratio is ours / SQLite's (below 1: ours is faster).
// The index file's size is printed as filled (one insert per record) and after each rebuild.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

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

namespace {

constexpr int RecordCount = 100000;

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

std::string ScratchFolder() {
  std::string pattern = "/tmp/maintenance_bench_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern + "/";
}

TFieldDefinition Field(const char* name, uint8_t type, uint16_t size) {
  TFieldDefinition d;
  d.Name = name;
  d.DataType = type;
  d.Size = size;
  return d;
}

TTableCreateInfo BenchTable() {
  TTableCreateInfo info;
  info.Fields = {Field("ID", dtInteger, 0), Field("Name", dtString, 20), Field("Value", dtInteger, 0),
                 Field("Amount", dtFloat, 0)};
  TIndexDefinition primary;
  primary.Unique = 1;
  primary.KeyFieldCount = 1;
  primary.FieldNumbers[0] = 1;
  TIndexDefinition byName;
  byName.Name = "ByName";
  byName.KeyFieldCount = 1;
  byName.FieldNumbers[0] = 2;
  info.Indexes = {primary, byName};
  info.SecondaryIndexCount = 1;
  return info;
}

struct TRow {
  int32_t ID;
  std::string Name;
  int32_t Value;
  double Amount;
};

std::vector<TRow> MakeRows() {
  std::mt19937 random(7);
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
  std::vector<TRow> rows;
  rows.reserve(RecordCount);
  for (int32_t id = 1; id <= RecordCount; ++id) {
    TRow r{id, {}, 0, 0};
    const int length = 6 + static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) r.Name.push_back(letters[random() % 26]);
    r.Value = static_cast<int32_t>(random() % 1000000);
    r.Amount = static_cast<double>(random() % 100000) / 100.0;
    rows.push_back(std::move(r));
  }
  return rows;
}

void FillOurs(TDataDirectory* db, const std::vector<TRow>& rows) {
  TDataCursor c(db);
  c.SetTableName("Bench");
  c.SetExclusive(true);
  c.CreateTable(BenchTable());
  c.OpenCursor();
  std::vector<uint8_t> record(c.GetRecordSize());
  uint8_t value[ValueTextBufferSize] = {};
  db->StartTransaction();
  for (const TRow& r : rows) {
    std::fill(record.begin(), record.end(), 0);
    PutI32(value, r.ID);
    c.SetFieldValue(1, record.data(), value);
    std::memset(value, 0, 21);
    std::memcpy(value, r.Name.data(), r.Name.size());
    c.SetFieldValue(2, record.data(), value);
    PutI32(value, r.Value);
    c.SetFieldValue(3, record.data(), value);
    PutF64(value, r.Amount);
    c.SetFieldValue(4, record.data(), value);
    c.AppendRecord(record.data(), false);
  }
  db->CommitTransaction(false, true);
  c.CloseCursor();
}

void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, message ? message : "");
    std::exit(1);
  }
}

void FillSqlite(sqlite3* db, const std::vector<TRow>& rows) {
  Exec(db, "CREATE TABLE t (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Value INTEGER, Amount REAL)");
  Exec(db, "CREATE INDEX ByName ON t (Name)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
  for (const TRow& r : rows) {
    sqlite3_bind_int(insert, 1, r.ID);
    sqlite3_bind_text(insert, 2, r.Name.c_str(), static_cast<int>(r.Name.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, r.Value);
    sqlite3_bind_double(insert, 4, r.Amount);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
}

struct TResult {
  double Ours = 0;
  double Sqlite = 0;
};

void Report(benchmark::State& state, const char* phase, const TResult& r) {
  const double ratio = r.Sqlite > 0 ? r.Ours / r.Sqlite : 0;
  state.counters[std::string(phase) + "_ms"] = r.Ours;
  state.counters[std::string(phase) + "_sqlite_ms"] = r.Sqlite;
  state.counters[std::string(phase) + "_ratio"] = ratio;
  std::printf("%-12s %10.1f %10.1f %8.2f\n", phase, r.Ours, r.Sqlite, ratio);
}

void BM_TableMaintenance(benchmark::State& state) {
  RegisterTablesLayer();
  TDataEngine& engine = *CreateDataEngine();
  engine.StartEngine();
  const std::vector<TRow> rows = MakeRows();
  TResult verify, repair, restructure;
  // The index file's size as filled, after the repair's rebuild and after the restructure.
  std::uintmax_t indexSizes[3] = {};
  for (auto _ : state) {
    const std::string folder = ScratchFolder();
    TDataSession session(&engine);
    TDataDirectory* db = session.OpenDataDirectory("Bench", folder);
    FillOurs(db, rows);
    sqlite3* lite = nullptr;
    if (sqlite3_open((folder + "yard.db").c_str(), &lite) != SQLITE_OK) std::exit(1);
    FillSqlite(lite, rows);

    {
      TDataCursor c(db);
      c.SetTableName("Bench");
      c.SetExclusive(true);
      const auto indexBytes = [&] { return std::filesystem::file_size(folder + "Bench.idx"); };
      indexSizes[0] = indexBytes();
      auto start = Clock::now();
      if (!c.RepairTable(true, false, false, false, false)) state.SkipWithError("verification found faults");
      verify.Ours = Millis(start);
      start = Clock::now();
      Exec(lite, "PRAGMA integrity_check");
      verify.Sqlite = Millis(start);

      start = Clock::now();
      c.RepairTable(false, false, false, false, true);
      repair.Ours = Millis(start);
      indexSizes[1] = indexBytes();
      start = Clock::now();
      Exec(lite, "REINDEX");
      repair.Sqlite = Millis(start);

      c.OpenCursor();
      TTableCreateInfo info = c.DescribeTable(true);
      c.CloseCursor();
      TFieldDefinition extra = Field("Extra", dtInteger, 0);
      extra.FieldNo = 0;  // a new field: no old field's data
      info.Fields.push_back(extra);
      start = Clock::now();
      c.AlterTable(info, -1, nullptr, TCharSet{}, TCharSet{}, true, false, false);
      restructure.Ours = Millis(start);
      indexSizes[2] = indexBytes();
      start = Clock::now();
      Exec(lite, "BEGIN");
      Exec(lite, "CREATE TABLE n (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Value INTEGER, Amount REAL, Extra INTEGER)");
      Exec(lite, "INSERT INTO n (ID, Name, Value, Amount) SELECT ID, Name, Value, Amount FROM t");
      Exec(lite, "DROP TABLE t");
      Exec(lite, "ALTER TABLE n RENAME TO t");
      Exec(lite, "CREATE INDEX ByName ON t (Name)");
      Exec(lite, "COMMIT");
      restructure.Sqlite = Millis(start);

      c.SetExclusive(false);
      c.OpenCursor();
      if (c.GetRecordCount() != RecordCount || c.GetFieldCount() != 5) state.SkipWithError("the restructure lost records");
      c.CloseCursor();
    }
    sqlite3_close(lite);
    session.CloseDataDirectory(db);
    std::filesystem::remove_all(folder);
  }
  std::printf("\n%-12s %10s %10s %8s\n", "phase", "ours ms", "sqlite ms", "ratio");
  Report(state, "verify", verify);
  Report(state, "repair", repair);
  Report(state, "restructure", restructure);
  std::printf("\nindex file: %ju bytes as filled, %ju after the repair, %ju after the restructure\n\n", indexSizes[0],
              indexSizes[1], indexSizes[2]);
}

BENCHMARK(BM_TableMaintenance)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
