// The query component against SQLite, in one run, each on its own files in a scratch folder:
//   select  a one-row SELECT by a parameter, re-run 10,000 times with new values;
//   scan    a live SELECT * with ORDER BY over 100,000 rows, opened and read to the end;
//   insert  a five-parameter INSERT run 10,000 times inside one transaction.
// The component sets its parameters through ParamByName and re-opens or re-executes the same
// prepared query; SQLite binds and steps one prepared statement (WAL, synchronous NORMAL).
// The same SELECT and INSERT run also straight on the query statement beneath the component
// (prepared once, executed with a parameter block), so that the component's own share shows.
// Counters: each time in milliseconds, the ratio component / SQLite and component / statement.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <stdlib.h>

#include "data/VaruruDatabase.h"
#include "data/VaruruEngine.h"
#include "data/VaruruQuery.h"
#include "data/VaruruSession.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/sql/QueryParamBlock.h"
#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "platform/classlib/StringList.h"
#include "platform/dataset/Field.h"

namespace {

// IDs run from 1 to RowCount in both fills and Keys() draws from the same range, so every lookup
// has a row to find.
constexpr int RowCount = 100000;
constexpr int Selects = 10000;
constexpr int Inserts = 10000;

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// Times are in milliseconds. RunComponent also uses -1 in the two statement fields as a mark that
// the checksums differed.
struct TTimes {
  double Select = 0;
  double Scan = 0;
  double Insert = 0;
  double StatementSelect = 0;  // the same work straight on the query statement
  double StatementInsert = 0;
  // Sum of the VALUE column over the select and scan phases. The scan alone adds 49,950,000: VALUE
  // runs through 0 to 999 a hundred times, and each round sums to 499,500.
  int64_t Checksum = 0;
};

// The fixed seed gives the component, the statement and SQLite the same keys in the same order,
// without which their checksums could not be compared. A key may occur more than once.
std::vector<int32_t> Keys() {
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> pick(1, RowCount);
  std::vector<int32_t> keys(Selects);
  for (int32_t& k : keys) k = pick(random);
  return keys;
}

// The names repeat every 977 rows: 976 gives "name976", 977 gives "name0". The longest has 7
// characters and fits the VARCHAR(20) columns.
std::string NameOf(int id) { return "name" + std::to_string(id % 977); }

// A parameter block as the component builds one: per value a slot of a flag byte and the value.
class TBlock {
 public:
  // Clearing the vectors keeps their capacity, so a block reused in a loop soon stops allocating
  // for them.
  void Clear() {
    Block.Descriptors.clear();
    Block.Buffer.clear();
  }
  void Integer(int32_t value) {
    // The pointer is good only until the next Add, which may move the buffer, so the value is
    // written at once.
    uint8_t* slot = Add(dtInteger, 0);
    PutI32(slot, value);
  }
  void Text(const std::string& value) {
    // The declared size is the length without the closing zero. For "note" it is 4 and the zero
    // goes to slot[4], so the slot needs room for at least 5 bytes.
    uint8_t* slot = Add(dtString, static_cast<uint16_t>(value.size()));
    std::copy(value.begin(), value.end(), slot);
    slot[value.size()] = 0;
  }
  TQueryParamBlock Block;

 private:
  // Appends one descriptor and one slot, and returns the address of the value behind the flag
  // byte. Offset is that of the flag: the first slot starts at 0, the second at 1 + DataSize of
  // the first. Offsets have 16 bits, so a block has to stay below 64 KB.
  uint8_t* Add(uint8_t type, uint16_t size) {
    TFieldDefinition d;
    // Numbers start at 1 and follow the order of the calls, so callers add values in the order of
    // the question marks.
    d.FieldNo = static_cast<uint16_t>(Block.Descriptors.size() + 1);
    d.DataType = type;
    d.Size = size;
    // Has to come before the resize below, which takes the slot's length from DataSize.
    SetFieldDataSize(d);
    d.Offset = static_cast<uint16_t>(Block.Buffer.size());
    Block.Descriptors.push_back(d);
    Block.Buffer.push_back(1);
    Block.Buffer.resize(Block.Buffer.size() + d.DataSize, 0);
    // Computed after the buffer has grown, since growing may move it.
    return Block.Buffer.data() + d.Offset + 1;
  }
};

// The component's SELECT and INSERT straight on the query statement, on the component's files
// (the Log table emptied first); the VALUE read from each SELECT's result adds to the checksum.
void RunStatement(const std::string& dir, const std::vector<int32_t>& keys, TTimes& r, int64_t& checksum) {
  TDataSession session(DataEngine());
  session.SetPrivateDir(dir);
  TDataDirectory* db = session.OpenDataDirectory("Direct", dir);
  {
    // The component has already inserted IDs 1 to 10,000 into Log. The same IDs follow here under
    // the same primary key, so the rows must go first. The block ends this statement before any
    // timing starts.
    TQueryStatement empty(db);
    empty.Prepare("DELETE FROM Log");
    TDataCursor* none = nullptr;
    empty.Execute(none);
  }
  TBlock block;
  TQueryStatement one(db);
  one.Prepare("SELECT * FROM Items WHERE ID = ?");
  std::vector<uint8_t> record;
  uint8_t value[8] = {};
  auto start = Clock::now();
  for (int32_t key : keys) {
    block.Clear();
    block.Integer(key);
    TDataCursor* result = nullptr;
    one.Execute(result, block.Block);
    record.resize(result->GetRecordSize());
    result->SetToBegin();
    // Zero means a record was read. A key without a row adds nothing, which then shows as a
    // differing checksum.
    if (result->GetNextRecord(record.data()) == 0) {
      bool isNull = false;
      // Field numbers count from 1: ID, NAME, VALUE.
      result->ReadFieldValue(*result->GetTableFieldDefinition(3), record.data(), value, isNull);
      checksum += GetI32(value);
    }
  }
  r.StatementSelect = Millis(start);

  TQueryStatement insert(db);
  insert.Prepare("INSERT INTO Log VALUES (?, ?, ?, ?, ?)");
  // The clock covers the start of the transaction and its commit, as in the other two insert
  // phases.
  start = Clock::now();
  db->StartTransaction();
  for (int id = 1; id <= Inserts; ++id) {
    block.Clear();
    block.Integer(id);
    block.Text(NameOf(id));
    block.Integer(id);
    block.Text("2024-05-01");
    block.Text("note");
    TDataCursor* none = nullptr;
    insert.Execute(none, block.Block);
  }
  db->CommitTransaction(true, true);
  r.StatementInsert = Millis(start);
}

// Fills Items untimed, then times select, scan and insert in turn. RunStatement comes last because
// it needs the filled Items table and empties Log.
TTimes RunComponent(const std::string& dir, const std::vector<int32_t>& keys) {
  TTimes r;
  TVARURUDatabase db(nullptr);
  // The queries are tied to this database by the name alone, so each must set the same one.
  db.SetDatabaseName("Bench");
  db.SetDirectory(dir);
  TVARURUQuery ddl(nullptr);
  ddl.SetDatabaseName("Bench");
  ddl.SQL()->SetText(
      "CREATE TABLE Items (ID INTEGER, NAME VARCHAR(20), VALUE INTEGER, PRIMARY KEY (ID));"
      "CREATE TABLE Log (ID INTEGER, NAME VARCHAR(20), VALUE INTEGER, DAY DATE, NOTE VARCHAR(20), PRIMARY KEY (ID))");
  ddl.ExecSQL();
  TVARURUQuery fill(nullptr);
  fill.SetDatabaseName("Bench");
  fill.SQL()->SetText("INSERT INTO Items VALUES (:ID, :NAME, :VALUE)");
  db.StartTransaction();
  for (int id = 1; id <= RowCount; ++id) {
    fill.ParamByName("ID")->SetAsInteger(id);
    fill.ParamByName("NAME")->SetAsString(NameOf(id));
    fill.ParamByName("VALUE")->SetAsInteger(id % 1000);
    fill.ExecSQL();
  }
  db.Commit(true);

  TVARURUQuery one(nullptr);
  one.SetDatabaseName("Bench");
  one.SQL()->SetText("SELECT * FROM Items WHERE ID = :ID");
  auto start = Clock::now();
  for (int32_t key : keys) {
    // Closing is part of the timed cycle: close, set the parameter, open, read one field.
    one.Close();
    one.ParamByName("ID")->SetAsInteger(key);
    one.Open();
    r.Checksum += one.FieldByName("VALUE")->AsInteger();
  }
  r.Select = Millis(start);
  // Kept before the scan adds its own rows, because RunStatement repeats only the selects.
  const int64_t selected = r.Checksum;
  one.Close();

  TVARURUQuery scan(nullptr);
  scan.SetDatabaseName("Bench");
  scan.SetRequestLive(true);
  scan.SQL()->SetText("SELECT * FROM Items ORDER BY ID");
  start = Clock::now();
  scan.Open();
  // Looked up once and read again for each row, so the scan's time holds no lookup by name per
  // row.
  TField* value = scan.FieldByName("VALUE");
  for (; !scan.Eof(); scan.Next()) r.Checksum += value->AsInteger();
  r.Scan = Millis(start);
  scan.Close();

  TVARURUQuery insert(nullptr);
  insert.SetDatabaseName("Bench");
  insert.SQL()->SetText("INSERT INTO Log VALUES (:ID, :NAME, :VALUE, :DAY, :NOTE)");
  start = Clock::now();
  db.StartTransaction();
  for (int id = 1; id <= Inserts; ++id) {
    insert.ParamByName("ID")->SetAsInteger(id);
    insert.ParamByName("NAME")->SetAsString(NameOf(id));
    insert.ParamByName("VALUE")->SetAsInteger(id);
    insert.ParamByName("DAY")->SetAsString("2024-05-01");
    insert.ParamByName("NOTE")->SetAsString("note");
    insert.ExecSQL();
  }
  db.Commit(true);
  r.Insert = Millis(start);
  int64_t statementChecksum = 0;
  RunStatement(dir, keys, r, statementChecksum);
  // Both fields are set, but the caller tests only StatementSelect.
  if (statementChecksum != selected) r.StatementSelect = r.StatementInsert = -1;  // flagged below
  return r;
}

void Exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

TTimes RunSqlite(const std::string& file, const std::vector<int32_t>& keys) {
  TTimes r;
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  Exec(db, "PRAGMA journal_mode=WAL");
  // In WAL mode, NORMAL syncs at checkpoints and not at each commit.
  Exec(db, "PRAGMA synchronous=NORMAL");
  // An INTEGER PRIMARY KEY is SQLite's own row id, so the lookup by ID and the ORDER BY use the
  // table's tree directly, with no second index and no sort.
  Exec(db, "CREATE TABLE Items (ID INTEGER PRIMARY KEY, NAME VARCHAR(20), VALUE INTEGER)");
  Exec(db, "CREATE TABLE Log (ID INTEGER PRIMARY KEY, NAME VARCHAR(20), VALUE INTEGER, DAY DATE, NOTE VARCHAR(20))");
  sqlite3_stmt* fill = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Items VALUES (?, ?, ?)", -1, &fill, nullptr);
  Exec(db, "BEGIN");
  for (int id = 1; id <= RowCount; ++id) {
    const std::string name = NameOf(id);
    sqlite3_bind_int(fill, 1, id);
    // SQLite must take its own copy, as name is destroyed at the end of each pass while the
    // binding stays.
    sqlite3_bind_text(fill, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(fill, 3, id % 1000);
    sqlite3_step(fill);
    // A statement has to be reset before it can be bound again; the reset keeps the old bindings,
    // which the next pass overwrites.
    sqlite3_reset(fill);
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(fill);

  sqlite3_stmt* one = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM Items WHERE ID = ?", -1, &one, nullptr);
  auto start = Clock::now();
  for (int32_t key : keys) {
    sqlite3_bind_int(one, 1, key);
    // Parameters count from 1 but columns from 0, so VALUE is column 2 here and field 3 in
    // RunStatement.
    if (sqlite3_step(one) == SQLITE_ROW) r.Checksum += sqlite3_column_int(one, 2);
    sqlite3_reset(one);
  }
  r.Select = Millis(start);
  sqlite3_finalize(one);

  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM Items ORDER BY ID", -1, &scan, nullptr);
  start = Clock::now();
  while (sqlite3_step(scan) == SQLITE_ROW) r.Checksum += sqlite3_column_int(scan, 2);
  r.Scan = Millis(start);
  sqlite3_finalize(scan);

  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Log VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
  start = Clock::now();
  Exec(db, "BEGIN");
  for (int id = 1; id <= Inserts; ++id) {
    const std::string name = NameOf(id);
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, id);
    // The literals live as long as the program, so no copy is needed.
    sqlite3_bind_text(insert, 4, "2024-05-01", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 5, "note", -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  Exec(db, "COMMIT");
  r.Insert = Millis(start);
  sqlite3_finalize(insert);
  // Each statement is finalized by now; sqlite3_close refuses to close a connection that still has
  // some.
  sqlite3_close(db);
  return r;
}

void BM_QueryAgainstSqlite(benchmark::State& state) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/query_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string dir = std::string(folder) + "/";
  std::filesystem::create_directories(dir + "component/");
  const std::vector<int32_t> keys = Keys();
  TTimes component, sqlite;
  for (auto _ : state) {
    component = RunComponent(dir + "component/", keys);
    sqlite = RunSqlite(dir + "bench.sqlite", keys);
  }
  // Covers selects and scan together: times are comparable only if both sides read the same
  // values.
  if (component.Checksum != sqlite.Checksum) state.SkipWithError("the two read different values");
  if (component.StatementSelect < 0) state.SkipWithError("the component and the statement read different values");
  state.counters["statement_select_ms"] = component.StatementSelect;
  state.counters["statement_insert_ms"] = component.StatementInsert;
  // Above 1 the component is the slower: 30 ms against 20 ms gives 1.5.
  state.counters["select_vs_statement"] = component.Select / component.StatementSelect;
  state.counters["insert_vs_statement"] = component.Insert / component.StatementInsert;
  // Pointers to members let one loop report the three phases for both sides, under names such as
  // query_scan_ms, sqlite_scan_ms and scan_vs_sqlite.
  const std::pair<const char*, double TTimes::*> phases[] = {
      {"select", &TTimes::Select}, {"scan", &TTimes::Scan}, {"insert", &TTimes::Insert}};
  for (const auto& [name, time] : phases) {
    const std::string n = name;
    state.counters["query_" + n + "_ms"] = component.*time;
    state.counters["sqlite_" + n + "_ms"] = sqlite.*time;
    state.counters[n + "_vs_sqlite"] = component.*time / sqlite.*time;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

// One iteration only: each run creates its tables, and a second would meet those of the first in
// the same folder.
BENCHMARK(BM_QueryAgainstSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);
