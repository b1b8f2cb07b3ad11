// The table component against the bare cursor under it and against SQLite, in one run, each on
// its own files in a scratch folder holding the same 100,000 records (ID INTEGER primary key,
// NAME up to 20 characters with a secondary index, VALUE INTEGER):
//   scan    every record in ID order, reading the three fields;
//   locate  10,000 searches of a random ID through the primary index;
//   edit    10,000 posted edits: find a random ID, change VALUE, write it back;
//   count   the records whose VALUE is below 1,000 (a filter; about 1 per cent).
// The component runs the data-set protocol (record buffers, fields, Locate, Edit/Post, Filter
// with RecordCount); the cursor runs the same steps with its own calls; SQLite runs SELECT,
// UPDATE and COUNT statements, each UPDATE its own transaction (WAL, synchronous NORMAL: no
// flush to disk per statement, as the engine does not flush per post either).
// Counters: each time in milliseconds and the ratios component / cursor and component / SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>

#include "data/VaruruDatabase.h"
#include "data/VaruruEngine.h"
#include "data/VaruruSession.h"
#include "data/VaruruTable.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"

namespace {

constexpr int RecordCount = 100000;
constexpr int Searches = 10000;
constexpr int Edits = 10000;
constexpr int32_t CountLimit = 1000;

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

struct TTimes {
  double Scan = 0;
  double Locate = 0;
  double Edit = 0;
  double Count = 0;
  int64_t Checksum = 0;  // what the scan read, the same for all three
  int32_t Counted = 0;
};

struct TWorkload {
  std::vector<int32_t> Values;   // Values[id - 1]
  std::vector<std::string> Names;
  std::vector<int32_t> Searched;
  std::vector<int32_t> Edited;
};

TWorkload MakeWorkload() {
  TWorkload w;
  std::mt19937 random(7);
  for (int i = 0; i < RecordCount; ++i) {
    w.Values.push_back(static_cast<int32_t>(random() % 100000));
    std::string name;
    for (int k = 0; k < 6 + static_cast<int>(random() % 12); ++k) name += static_cast<char>('a' + random() % 26);
    w.Names.push_back(name);
  }
  for (int i = 0; i < Searches; ++i) w.Searched.push_back(static_cast<int32_t>(random() % RecordCount) + 1);
  for (int i = 0; i < Edits; ++i) w.Edited.push_back(static_cast<int32_t>(random() % RecordCount) + 1);
  return w;
}

// The table made and filled through the component; answered open.
void MakeTable(TVARURUTable& t, const TWorkload& w) {
  t.FieldDefs()->Add("ID", ftInteger, 0, true);
  t.FieldDefs()->Add("NAME", ftString, 20);
  t.FieldDefs()->Add("VALUE", ftInteger);
  t.IndexDefs()->Add("", "ID", TIndexOptions{ixPrimary, ixUnique});
  t.IndexDefs()->Add("ByName", "NAME", {});
  t.CreateTable();
  t.SetExclusive(true);
  t.Open();
  for (int id = 1; id <= RecordCount; ++id) {
    t.Append();
    t.Fields()->Fields(0)->SetAsInteger(id);
    t.Fields()->Fields(1)->SetAsString(w.Names[static_cast<size_t>(id - 1)]);
    t.Fields()->Fields(2)->SetAsInteger(w.Values[static_cast<size_t>(id - 1)]);
    t.Post();
  }
}

TTimes RunComponent(TVARURUTable& t, const TWorkload& w) {
  TTimes r;
  TField* id = t.FieldByName("ID");
  TField* name = t.FieldByName("NAME");
  TField* value = t.FieldByName("VALUE");
  auto start = Clock::now();
  for (t.First(); !t.Eof(); t.Next()) r.Checksum += id->AsInteger() + value->AsInteger() + static_cast<int64_t>(name->AsString().size());
  r.Scan = Millis(start);
  start = Clock::now();
  for (int32_t key : w.Searched) r.Checksum += t.Locate("ID", Variant(key), {}) ? 1 : 0;
  r.Locate = Millis(start);
  start = Clock::now();
  for (int32_t key : w.Edited) {
    t.Locate("ID", Variant(key), {});
    t.Edit();
    value->SetAsInteger(value->AsInteger() + 1);
    t.Post();
  }
  r.Edit = Millis(start);
  start = Clock::now();
  t.SetFilterText("VALUE < " + std::to_string(CountLimit));
  t.SetFiltered(true);
  r.Counted = t.RecordCount();
  t.SetFiltered(false);
  t.SetFilterText("");
  r.Count = Millis(start);
  return r;
}

TTimes RunCursor(TDataCursor& c, const TWorkload& w) {
  TTimes r;
  std::vector<uint8_t> record(c.GetRecordSize());
  uint8_t value[ValueTextBufferSize] = {};
  bool isNull = false;
  auto start = Clock::now();
  c.SetToBegin();
  while (c.GetNextRecord(record.data()) == 0) {
    c.GetFieldValue(1, record.data(), value, isNull);
    r.Checksum += GetI32(value);
    c.GetFieldValue(3, record.data(), value, isNull);
    r.Checksum += GetI32(value);
    c.GetFieldValue(2, record.data(), value, isNull);
    r.Checksum += static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(value)));
  }
  r.Scan = Millis(start);
  const uint16_t idField = 1;
  std::vector<uint8_t> keys(c.GetRecordSize());
  start = Clock::now();
  for (int32_t key : w.Searched) {
    c.ClearRecordBuffer(keys.data());
    PutI32(value, key);
    c.SetFieldValue(1, keys.data(), value);
    r.Checksum += c.Locate(1, &idField, keys.data(), false, 0, record.data()) ? 1 : 0;
  }
  r.Locate = Millis(start);
  start = Clock::now();
  for (int32_t key : w.Edited) {
    c.ClearRecordBuffer(keys.data());
    PutI32(value, key);
    c.SetFieldValue(1, keys.data(), value);
    c.Locate(1, &idField, keys.data(), false, 0, record.data());
    c.GetCurrentRecord(record.data(), true);
    c.GetFieldValue(3, record.data(), value, isNull);
    PutI32(value, GetI32(value) + 1);
    c.SetFieldValue(3, record.data(), value);
    c.ModifyRecord(record.data());
  }
  r.Edit = Millis(start);
  start = Clock::now();
  const uint32_t filter = c.AddFilter("VALUE < " + std::to_string(CountLimit));
  c.ActivateFilter(filter);
  r.Counted = c.GetRecordCount();
  c.DropFilter(filter);
  r.Count = Millis(start);
  return r;
}

void Exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// One statement run for each key; rows counts the runs that gave a row. Answers milliseconds.
double RunForKeys(sqlite3* db, const char* sql, const std::vector<int32_t>& keys, int64_t& rows) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  const auto start = Clock::now();
  for (int32_t key : keys) {
    sqlite3_bind_int(statement, 1, key);
    rows += sqlite3_step(statement) == SQLITE_ROW ? 1 : 0;
    sqlite3_reset(statement);
  }
  const double ms = Millis(start);
  sqlite3_finalize(statement);
  return ms;
}

TTimes RunSqlite(const std::string& file, const TWorkload& w) {
  TTimes r;
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "PRAGMA synchronous=NORMAL");
  Exec(db, "CREATE TABLE Items (ID INTEGER PRIMARY KEY, NAME VARCHAR(20), VALUE INTEGER)");
  Exec(db, "CREATE INDEX ByName ON Items (NAME)");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Items VALUES (?, ?, ?)", -1, &insert, nullptr);
  Exec(db, "BEGIN");
  for (int id = 1; id <= RecordCount; ++id) {
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_text(insert, 2, w.Names[static_cast<size_t>(id - 1)].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, w.Values[static_cast<size_t>(id - 1)]);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(insert);

  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(db, "SELECT ID, NAME, VALUE FROM Items ORDER BY ID", -1, &scan, nullptr);
  auto start = Clock::now();
  while (sqlite3_step(scan) == SQLITE_ROW) {
    r.Checksum += sqlite3_column_int(scan, 0) + sqlite3_column_int(scan, 2) +
                  static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(scan, 1))));
  }
  r.Scan = Millis(start);
  sqlite3_finalize(scan);

  r.Locate = RunForKeys(db, "SELECT ID, NAME, VALUE FROM Items WHERE ID = ?", w.Searched, r.Checksum);
  int64_t updated = 0;  // UPDATE answers no rows
  r.Edit = RunForKeys(db, "UPDATE Items SET VALUE = VALUE + 1 WHERE ID = ?", w.Edited, updated);

  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM Items WHERE VALUE < ?", -1, &count, nullptr);
  sqlite3_bind_int(count, 1, CountLimit);
  start = Clock::now();
  if (sqlite3_step(count) == SQLITE_ROW) r.Counted = sqlite3_column_int(count, 0);
  r.Count = Millis(start);
  sqlite3_finalize(count);
  sqlite3_close(db);
  return r;
}

void BM_ComponentAgainstCursorAndSqlite(benchmark::State& state) {
  char folder[] = "/tmp/component_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string dir = std::string(folder) + "/";
  const TWorkload w = MakeWorkload();
  TTimes component, cursor, sqlite;
  for (auto _ : state) {
    {
      TVARURUDatabase db(nullptr);
      db.SetDatabaseName("Bench");
      db.SetDirectory(dir + "component/");
      std::filesystem::create_directories(dir + "component/");
      TVARURUTable t(nullptr);
      t.SetDatabaseName("Bench");
      t.SetTableName("Items");
      MakeTable(t, w);
      component = RunComponent(t, w);
    }
    {
      TVARURUDatabase db(nullptr);
      db.SetDatabaseName("Bare");
      db.SetDirectory(dir + "cursor/");
      std::filesystem::create_directories(dir + "cursor/");
      TVARURUTable t(nullptr);
      t.SetDatabaseName("Bare");
      t.SetTableName("Items");
      MakeTable(t, w);
      t.Close();
      db.Open();
      TDataCursor c(db.Handle());
      c.SetTableName("Items");
      c.SetExclusive(true);
      c.OpenCursor();
      cursor = RunCursor(c, w);
      c.CloseCursor();
    }
    sqlite = RunSqlite(dir + "bench.sqlite", w);
  }
  if (component.Checksum != cursor.Checksum || component.Checksum != sqlite.Checksum ||
      component.Counted != cursor.Counted || component.Counted != sqlite.Counted) {
    state.SkipWithError("the three read different values");
  }
  const std::pair<const char*, double TTimes::*> phases[] = {
      {"scan", &TTimes::Scan}, {"locate", &TTimes::Locate}, {"edit", &TTimes::Edit}, {"count", &TTimes::Count}};
  for (const auto& [name, time] : phases) {
    const std::string n = name;
    state.counters["component_" + n + "_ms"] = component.*time;
    state.counters["cursor_" + n + "_ms"] = cursor.*time;
    state.counters["sqlite_" + n + "_ms"] = sqlite.*time;
    state.counters[n + "_vs_cursor"] = component.*time / cursor.*time;
    state.counters[n + "_vs_sqlite"] = component.*time / sqlite.*time;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_ComponentAgainstCursorAndSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);
