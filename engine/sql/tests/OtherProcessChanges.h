// What another process does to a table between two statements of a session, and what the
// session's reads must show afterwards. The table t (K INTEGER primary key, V INTEGER with the
// index ByV) is always built by the same steps, so that two builds with other values end with
// the same record count, the same file sizes and the same change counters: only the values
// tell them apart. u (V, W) maps every value t ever holds to a text, for a join.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/tests/CursorTestSupport.h"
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

// Runs one statement of the database to its end; the statement is freed before the return.
inline void RunSql(TDataDirectory* d, const std::string& sql) {
  TQueryStatement s(d);
  s.Prepare(sql);
  TDataCursor* result = nullptr;
  s.Execute(result);
}

// Inserts the records K = 1, 2, ... with the values v into t, one statement each.
inline void InsertT(TDataDirectory* d, const std::vector<int32_t>& v) {
  for (size_t i = 0; i < v.size(); ++i)
    RunSql(d, "INSERT INTO t VALUES (" + std::to_string(i + 1) + ", " + std::to_string(v[i]) + ")");
}

// Makes t with the values v, always by the same steps.
inline void BuildT(TDataDirectory* d, const std::vector<int32_t>& v) {
  RunSql(d, "CREATE TABLE t (K INTEGER, V INTEGER, PRIMARY KEY (K))");
  RunSql(d, "CREATE INDEX ByV ON t (V)");
  InsertT(d, v);
}

// Makes u with a text for every value of FirstValues, OtherValues and EditedValue.
inline void BuildU(TDataDirectory* d) {
  RunSql(d, "CREATE TABLE u (V INTEGER, W VARCHAR(8), PRIMARY KEY (V))");
  std::vector<int32_t> all = FirstValues();
  for (int32_t x : OtherValues()) all.push_back(x);
  all.push_back(EditedValue);
  for (int32_t x : all) RunSql(d, "INSERT INTO u VALUES (" + std::to_string(x) + ", 'w" + std::to_string(x) + "')");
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

// Whether the change leaves t's data file with the change counter, and the size, it had.
inline bool KeepsCounter(TChange c) { return !(c == TChange::UpdateStatement || c == TChange::CursorEdit); }

// A session of the process that makes the change, on the database in folder root + "db/", its
// private folder its own.
class TOtherSession {
 public:
  explicit TOtherSession(const std::string& root) : Root(root) {
    Session.SetLockRetryCount(2);
    Session.SetLockWaitTime(1);
    std::filesystem::create_directories(root + "other-private");
    Session.SetPrivateDir(root + "other-private/");
    Db = Session.OpenDataDirectory("Work", root + "db/");
  }

  // Makes the change; counterTarget is the change counter t's data file had when the session
  // last read it, which EmptyAndRefill restores. backup: a backup holding t with OtherValues.
  // The engine error's code, or 0 when all went through.
  uint32_t Apply(TChange c, uint32_t counterTarget, const std::string& backup) {
    try {
      switch (c) {
        case TChange::UpdateStatement:
          RunSql(Db, "UPDATE t SET V = " + std::to_string(EditedValue) + " WHERE K = " + std::to_string(EditedKey));
          break;
        case TChange::CursorEdit:
          EditByCursor(EditedKey, EditedValue);
          break;
        case TChange::EmptyAndRefill:
          return Refill(counterTarget);
        case TChange::Restore: {
          TStringList names;
          names.Add("t");
          if (!Db->Restore(backup, names, false, false)) return 1;
          break;
        }
        case TChange::Recreate:
          RunSql(Db, "DROP TABLE t");
          BuildT(Db, OtherValues());
          break;
      }
    } catch (const EVARURUEngineError& e) {
      return e.ErrorCode;
    }
    return 0;
  }

  TDataSession Session{DataEngine()};
  TDataDirectory* Db = nullptr;

 private:
  // Writes value into V of the record with K = key through a cursor.
  void EditByCursor(int32_t key, int32_t value) {
    TDataCursor c(Db);
    c.SetTableName("t");
    c.OpenCursor();
    cursortest::TRow row(c);
    c.SetToBegin();
    while (c.GetNextRecord(row.Data()) == 0 && row.GetInt("K") != key) {
    }
    if (c.GetCurrentRecord(row.Data(), true) != 0 || row.GetInt("K") != key) throw std::runtime_error("no record");
    row.Int("V", value);
    c.ModifyRecord(row.Data());
    c.CloseCursor();
  }

  // Empties t, writes the other values and then writes the first record again, unchanged,
  // through a cursor (one header write each) as often as it takes the data file's change
  // counter, restarted by the emptying, to reach target again. 2 when it does not land on it.
  uint32_t Refill(uint32_t target) {
    const std::string data = Root + "db/t.dat";
    RunSql(Db, "EMPTY TABLE t");
    InsertT(Db, OtherValues());
    for (int step = 0; StoredChangeCounter(data) < target && step < 1000; ++step) EditByCursor(1, OtherValues().front());
    return StoredChangeCounter(data) == target ? 0 : 2;
  }

  std::string Root;
};

}  // namespace otherprocess
