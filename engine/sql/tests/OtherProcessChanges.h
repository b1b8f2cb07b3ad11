// What another process does to a table between two statements of a session, and what the
// session's reads must show afterwards. The table t (K INTEGER primary key, V INTEGER with the
// index ByV) is always built by the same steps, so that two builds with other values end with
// the same record count, the same file sizes and the same change counters: only the values
// tell them apart. u (V, W) maps every value t ever holds to a text, for a join.
//
// The statements run through whatever the test drives (the statement layer or the query
// component), so that this header stays free of both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/ByteOrder.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "platform/classlib/StringList.h"

namespace otherprocess {

constexpr int32_t RowCount = 8;
constexpr int32_t EditedKey = 4;     // the record a single change edits
constexpr int32_t EditedValue = 99;  // its V afterwards

// V of K = 1 to 8: 11 to 18 at first, 21 to 28 for the contents that replace them.
inline std::vector<int32_t> FirstValues() {
  std::vector<int32_t> v;
  for (int32_t k = 1; k <= RowCount; ++k) v.push_back(10 + k);
  return v;
}
inline std::vector<int32_t> OtherValues() {
  std::vector<int32_t> v;
  for (int32_t k = 1; k <= RowCount; ++k) v.push_back(20 + k);
  return v;
}
inline std::vector<int32_t> EditedValues() {
  std::vector<int32_t> v = FirstValues();
  v[EditedKey - 1] = EditedValue;
  return v;
}

// The reads a session repeats, each its own statement: a count and a sum, a range by the index
// on V, a join, and a live result (a cursor on t itself).
struct TRead {
  const char* Sql;
  bool Live;
};
inline const std::vector<TRead>& Reads() {
  static const std::vector<TRead> reads = {
      {"SELECT COUNT(*), SUM(V) FROM t", false},
      {"SELECT K, V FROM t WHERE V BETWEEN 13 AND 26 ORDER BY K", false},
      {"SELECT t.K, u.W FROM t JOIN u ON t.V = u.V ORDER BY t.K", false},
      {"SELECT K, V FROM t WHERE K >= 3", true},
  };
  return reads;
}

// The reads' rows, one line per row prefixed by the read's number, as ExpectedReads writes
// them; rows gives the rows of one read, run as a statement of its own.
inline std::vector<std::string> ObserveReads(const std::function<std::vector<std::string>(const TRead&)>& rows) {
  std::vector<std::string> lines;
  const auto& reads = Reads();
  for (size_t i = 0; i < reads.size(); ++i)
    for (const std::string& row : rows(reads[i])) lines.push_back(std::to_string(i) + ": " + row);
  return lines;
}

// What the reads show, one line per row prefixed by the read's number, when t holds v.
inline std::vector<std::string> ExpectedReads(const std::vector<int32_t>& v) {
  std::vector<std::string> lines;
  int64_t sum = 0;
  for (int32_t x : v) sum += x;
  lines.push_back("0: " + std::to_string(v.size()) + "|" + std::to_string(sum));
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] >= 13 && v[i] <= 26) lines.push_back("1: " + std::to_string(i + 1) + "|" + std::to_string(v[i]));
  for (size_t i = 0; i < v.size(); ++i) lines.push_back("2: " + std::to_string(i + 1) + "|w" + std::to_string(v[i]));
  for (size_t i = 2; i < v.size(); ++i) lines.push_back("3: " + std::to_string(i + 1) + "|" + std::to_string(v[i]));
  return lines;
}

// A database as one process reaches it: its directory, and how a statement runs on it to its
// end (the statement freed again before Run returns).
struct TSqlDatabase {
  TDataDirectory* Directory = nullptr;
  std::function<void(const std::string& sql)> Run;
};

// Opens the database in folder (ending in '/') under name, in the process's own session.
using TDatabaseOpener = std::function<TSqlDatabase(const std::string& name, const std::string& folder)>;

// The integer field n (1-based) of a record of the cursor.
inline int32_t IntField(TDataCursor& c, const uint8_t* record, uint16_t n) {
  uint8_t value[ValueTextBufferSize] = {};
  bool isNull = false;
  c.GetFieldValue(n, record, value, isNull);
  return isNull ? 0 : GetI32(value);
}

// The sum of V (field 2) over the records of t in d.
inline int64_t SumOfV(TDataDirectory* d) {
  TDataCursor c(d);
  c.SetTableName("t");
  c.OpenCursor();
  std::vector<uint8_t> record(c.GetRecordSize());
  int64_t sum = 0;
  c.SetToBegin();
  while (c.GetNextRecord(record.data()) == 0) sum += IntField(c, record.data(), 2);
  c.CloseCursor();
  return sum;
}

// Inserts the records K = 1, 2, ... with the values v into t, one statement each.
inline void InsertT(const TSqlDatabase& d, const std::vector<int32_t>& v) {
  for (size_t i = 0; i < v.size(); ++i)
    d.Run("INSERT INTO t VALUES (" + std::to_string(i + 1) + ", " + std::to_string(v[i]) + ")");
}

// Makes t with the values v, always by the same steps.
inline void BuildT(const TSqlDatabase& d, const std::vector<int32_t>& v) {
  d.Run("CREATE TABLE t (K INTEGER, V INTEGER, PRIMARY KEY (K))");
  d.Run("CREATE INDEX ByV ON t (V)");
  InsertT(d, v);
}

// Makes u with a text for every value of FirstValues, OtherValues and EditedValue.
inline void BuildU(const TSqlDatabase& d) {
  d.Run("CREATE TABLE u (V INTEGER, W VARCHAR(8), PRIMARY KEY (V))");
  std::vector<int32_t> all = FirstValues();
  for (int32_t x : OtherValues()) all.push_back(x);
  all.push_back(EditedValue);
  for (int32_t x : all) d.Run("INSERT INTO u VALUES (" + std::to_string(x) + ", 'w" + std::to_string(x) + "')");
}

// The change counter stored in a table file's header (its first four bytes); 0 when the file
// cannot be read.
inline uint32_t StoredChangeCounter(const std::string& path) {
  uint8_t bytes[4] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  return in ? GetU32(bytes) : 0;
}

// What the other process does.
enum class TChange {
  UpdateStatement,  // an UPDATE of one record
  CursorEdit,       // the same edit through a cursor
  EmptyAndRefill,   // EMPTY TABLE, the other values written, the change counter back where it was
  Restore,          // the table's files replaced from a backup of the other values
  Recreate,         // DROP TABLE and the same build with the other values
};

inline const char* ChangeName(TChange c) {
  switch (c) {
    case TChange::UpdateStatement: return "UpdateStatement";
    case TChange::CursorEdit: return "CursorEdit";
    case TChange::EmptyAndRefill: return "EmptyAndRefill";
    case TChange::Restore: return "Restore";
    case TChange::Recreate: return "Recreate";
  }
  return "?";
}

// The values t holds after the change.
inline std::vector<int32_t> ValuesAfter(TChange c) {
  return c == TChange::UpdateStatement || c == TChange::CursorEdit ? EditedValues() : OtherValues();
}

// Every change with strict change detection off and on, and the cases' test names.
using TChangeCase = std::tuple<TChange, bool>;
inline auto ChangeCases() {
  return ::testing::Combine(::testing::Values(TChange::UpdateStatement, TChange::CursorEdit, TChange::EmptyAndRefill,
                                              TChange::Restore, TChange::Recreate),
                            ::testing::Bool());
}
inline std::string ChangeCaseName(const ::testing::TestParamInfo<TChangeCase>& info) {
  return std::string(ChangeName(std::get<0>(info.param))) + (std::get<1>(info.param) ? "Strict" : "Loose");
}

// Whether the change leaves t's data file with the change counter, and the size, it had.
inline bool KeepsCounter(TChange c) { return !(c == TChange::UpdateStatement || c == TChange::CursorEdit); }

// The process that makes the change, on the database in the folder database (ending in '/'),
// opened through its own session by open; what else it makes goes into the folder work.
class TChangeMaker {
 public:
  TChangeMaker(TDatabaseOpener open, const std::string& database, const std::string& work)
      : Open(std::move(open)), Db(Open("Work", database)), Database(database), Work(work) {}

  // Makes the change; counterTarget is the change counter t's data file had when the session
  // last read it, which EmptyAndRefill restores. The engine error's code, 1 when a restore
  // failed, 2 when the counter could not be restored, 3 for another failure, or 0 when all
  // went through.
  uint32_t Apply(TChange c, uint32_t counterTarget) {
    try {
      switch (c) {
        case TChange::UpdateStatement:
          Db.Run("UPDATE t SET V = " + std::to_string(EditedValue) + " WHERE K = " + std::to_string(EditedKey));
          break;
        case TChange::CursorEdit:
          EditByCursor(EditedKey, EditedValue);
          break;
        case TChange::EmptyAndRefill:
          return Refill(counterTarget);
        case TChange::Restore:
          return RestoreOtherValues();
        case TChange::Recreate:
          Db.Run("DROP TABLE t");
          BuildT(Db, OtherValues());
          break;
      }
    } catch (const EVARURUEngineError& e) {
      return e.ErrorCode;
    } catch (const std::exception&) {
      return 3;
    }
    return 0;
  }

  const TDatabaseOpener Open;
  const TSqlDatabase Db;

 private:
  // Writes value into V of the record with K = key through a cursor.
  void EditByCursor(int32_t key, int32_t value) {
    TDataCursor c(Db.Directory);
    c.SetTableName("t");
    c.OpenCursor();
    std::vector<uint8_t> record(c.GetRecordSize());
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == 0 && IntField(c, record.data(), 1) != key) {
    }
    if (c.GetCurrentRecord(record.data(), true) != 0 || IntField(c, record.data(), 1) != key)
      throw std::runtime_error("no record");
    uint8_t v[ValueTextBufferSize] = {};
    PutI32(v, value);
    c.SetFieldValue(2, record.data(), v);
    c.ModifyRecord(record.data());
    c.CloseCursor();
  }

  // Backs up t with the other values, made in a database of its own by the same steps as the
  // session's t (so with its change counters and sizes), and restores it over the session's t.
  uint32_t RestoreOtherValues() {
    const std::string backup = Work + "t.bak";
    std::filesystem::create_directories(Work + "twin");
    const TSqlDatabase twin = Open("Twin", Work + "twin/");
    BuildT(twin, OtherValues());
    TStringList names;
    names.Add("t");
    const bool backedUp = twin.Directory->Backup(backup, "", names, 1, false, false);
    return backedUp && Db.Directory->Restore(backup, names, false, false) ? 0 : 1;
  }

  // Empties t, writes the other values and then writes the first record again, unchanged,
  // through a cursor (one header write each) as often as it takes the data file's change
  // counter, restarted by the emptying, to reach target again. 2 when it does not land on it.
  uint32_t Refill(uint32_t target) {
    const std::string data = Database + "t.dat";
    Db.Run("EMPTY TABLE t");
    InsertT(Db, OtherValues());
    for (int step = 0; StoredChangeCounter(data) < target && step < 1000; ++step) EditByCursor(1, OtherValues().front());
    return StoredChangeCounter(data) == target ? 0 : 2;
  }

  std::string Database;
  std::string Work;
};

}  // namespace otherprocess
