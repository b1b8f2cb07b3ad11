// INSERT, UPDATE, DELETE, transactions and commit intervals; CREATE TABLE and CREATE INDEX.
#include "engine/sql/DataChange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineFile.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/tests/SqlExecTestSupport.h"
#include "engine/sql/tests/SqlTestSupport.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/LockFile.h"
#include "engine/tables/tests/TablesTestSupport.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using TRows = std::vector<std::string>;

// In another process: locks the record of ID 5 in t, sends 1, and lets it go when told.
void LockIdFiveUntilTold(ostest::Child& c, const std::string& folder) {
  TDataSession other(DataEngine());
  TDataDirectory* d = other.OpenDataDirectory("Work", folder);
  TDataCursor cursor(d);
  cursor.SetTableName("t");
  cursor.OpenCursor();
  cursor.SetIndexNumber(0);
  std::vector<uint8_t> record(cursor.GetRecordSize());
  cursor.SetToBegin();
  for (int i = 0; i < 5; ++i) cursor.GetNextRecord(record.data());  // ID 5
  cursor.GetCurrentRecord(record.data(), true);                     // locks it
  c.Send(1);
  c.Receive();
  cursor.CancelRecord();
}

// t: ten rows N = 1..10 with an index on N.
class DataChangeTest : public sqltest::SqlExecTest {
 protected:
  void SetUp() override {
    SqlExecTest::SetUp();
    Script({"CREATE TABLE t (ID INTEGER, N INTEGER, S VARCHAR(8), PRIMARY KEY (ID))", "CREATE INDEX ByN ON t (N)"});
    for (int i = 1; i <= 10; ++i)
      Script({"INSERT INTO t VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ", 's" + std::to_string(i) + "')"});
  }

  int Count(const std::string& where) { return std::stoi(Rows("SELECT COUNT(*) FROM t WHERE " + where).front()); }
};

TEST_F(DataChangeTest, UpdateChangesEachQualifyingRecordOnce) {
  // Raising the key the WHERE is answered by moves records ahead along ByN: each must still
  // change exactly once.
  auto statement = Exec("UPDATE t SET N = N + 3 WHERE N >= 2");
  EXPECT_EQ(statement->RowsAffected, 9u);
  EXPECT_EQ(Rows("SELECT ID, N FROM t ORDER BY ID"),
            (TRows{"1|1", "2|5", "3|6", "4|7", "5|8", "6|9", "7|10", "8|11", "9|12", "10|13"}));
  Exec("UPDATE t SET N = N - 100 WHERE N > 5");
  EXPECT_EQ(Count("N < 0"), 8);
}

TEST_F(DataChangeTest, InsertUpdateDeleteRowsAffected) {
  EXPECT_EQ(Exec("INSERT INTO t (ID, N) VALUES (11, 11)")->RowsAffected, 1u);
  EXPECT_EQ(Rows("SELECT S FROM t WHERE ID = 11"), (TRows{"NULL"}));
  EXPECT_EQ(Exec("INSERT INTO t SELECT ID + 100, N, S FROM t WHERE N <= 3")->RowsAffected, 3u);
  EXPECT_EQ(Rows("SELECT ID FROM t WHERE ID > 100 ORDER BY ID"), (TRows{"101", "102", "103"}));
  EXPECT_EQ(Exec("UPDATE t SET S = 'x' WHERE ID > 100")->RowsAffected, 3u);
  EXPECT_EQ(Exec("DELETE FROM t WHERE N <= 3")->RowsAffected, 6u);
  EXPECT_EQ(Count("N <= 3"), 0);
  EXPECT_EQ(Exec("DELETE FROM t")->RowsAffected, 8u);
  EXPECT_EQ(Count("ID > 0"), 0);
  EXPECT_FALSE(db->InTransaction());
}

// A memo column takes a value's text up to its end, whatever size the value's buffer has (a
// function's result keeps its argument's size).
TEST_F(DataChangeTest, MemoColumnsTakeTheTextOfAValue) {
  Script({"CREATE TABLE w (ID INTEGER, M MEMO, S VARCHAR(20), PRIMARY KEY (ID))",
          "INSERT INTO w VALUES (1, 'memo one', 'text one')",
          "INSERT INTO w (ID, M) SELECT 2, SUBSTRING(S FROM 1 FOR 4) FROM w",
          "INSERT INTO w (ID, M) VALUES (3, LEFT('abcdef' FOR 2))"});
  EXPECT_EQ(Rows("SELECT ID, M FROM w ORDER BY ID"), (TRows{"1|memo one", "2|text", "3|ab"}));
  EXPECT_EQ(Exec("UPDATE w SET M = SUBSTRING(M FROM 1 FOR 3) WHERE ID = 1")->RowsAffected, 1u);
  EXPECT_EQ(Exec("UPDATE w SET M = SUBSTRING(S FROM 6) WHERE ID = 2")->RowsAffected, 1u);
  EXPECT_EQ(Rows("SELECT ID, M FROM w WHERE ID < 3 ORDER BY ID"), (TRows{"1|mem", "2|NULL"}));
}

// INSERT ... SELECT from a live single-table source (no sub-query scan of its own) reports
// progress over the source's rows and stops at Abort, rolling its own transaction back.
TEST_F(DataChangeTest, InsertSelectStepsProgressAndStopsAtAbort) {
  session->SetProgressSteps(100);  // a report for every percent grown
  Script({"CREATE TABLE d (ID INTEGER, N INTEGER, S VARCHAR(8))"});
  struct TWatch {
    std::vector<uint16_t> Seen;
    uint16_t AbortAt = 0;  // 0: never
    void OnProgress(TQueryStatement*, uint16_t percent, bool& abort) {
      Seen.push_back(percent);
      abort = AbortAt != 0 && percent >= AbortAt;
    }
  };
  for (const uint16_t abortAt : {uint16_t{0}, uint16_t{30}}) {
    Script({"DELETE FROM d"});
    auto statement = Prepare("INSERT INTO d SELECT ID, N, S FROM t");
    TWatch watch;
    watch.AbortAt = abortAt;
    statement->SetAbortProgressEvent(TStatementAbortProgressEvent::Of<&TWatch::OnProgress>(&watch));
    TDataCursor* result = nullptr;
    statement->Execute(result, 0, nullptr, nullptr, true);
    if (statement->Query) {  // a local statement: its source is the table's own cursor
      for (auto& sub : statement->Query->SubQueries) {
        if (sub->IsInsertSource) {
          EXPECT_TRUE(sub->LiveResult);
        }
      }
    }
    const std::string rows = Rows("SELECT COUNT(*) FROM d").front();
    if (abortAt == 0) {
      EXPECT_EQ(watch.Seen, (std::vector<uint16_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
      EXPECT_EQ(rows, "10");
    } else {
      EXPECT_EQ(watch.Seen, (std::vector<uint16_t>{10, 20, 30}));
      EXPECT_EQ(rows, "0") << "the statement's own transaction is rolled back";
    }
    EXPECT_FALSE(db->InTransaction());
  }
}

// An abort while the SELECT of an INSERT fills its own result (a canned source) stops the
// INSERT too: the rows read before it are not inserted, in the statement's own transaction or
// in the caller's, even when the handler asks only once.
TEST_F(DataChangeTest, AnAbortInTheSelectOfAnInsertInsertsNothing) {
  session->SetProgressSteps(10);
  Script({"CREATE TABLE d (ID INTEGER, N INTEGER)"});
  struct TOnce {
    std::vector<uint16_t> Seen;
    bool Asked = false;
    void OnProgress(TQueryStatement*, uint16_t percent, bool& abort) {
      Seen.push_back(percent);
      abort = !Asked && percent >= 30;
      Asked = Asked || abort;
    }
  };
  for (const bool callersTransaction : {false, true}) {
    if (callersTransaction) Exec("START TRANSACTION");
    auto statement = Prepare("INSERT INTO d SELECT DISTINCT ID, N FROM t COMMIT INTERVAL 1");
    TOnce once;
    statement->SetAbortProgressEvent(TStatementAbortProgressEvent::Of<&TOnce::OnProgress>(&once));
    TDataCursor* result = nullptr;
    statement->Execute(result, 0, nullptr, nullptr, true);
    EXPECT_EQ(once.Seen, (std::vector<uint16_t>{10, 20, 30})) << "the INSERT reports nothing of its own";
    EXPECT_EQ(statement->RowsAffected, 0u);
    EXPECT_EQ(db->InTransaction(), callersTransaction);
    if (callersTransaction) Exec("COMMIT");
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM d"), (TRows{"0"}));
  }
}

TEST_F(DataChangeTest, CommitIntervalIsNeverZero) {
  // COMMIT INTERVAL 0 counts as not given; a record longer than twice the buffer size still
  // commits every row.
  EXPECT_EQ(Exec("UPDATE t SET S = 'a' COMMIT INTERVAL 0")->RowsAffected, 10u);
  TDataEngine& engine = *DataEngine();
  const int32_t saved = engine.MaxTableDataBufferSize;
  engine.MaxTableDataBufferSize = 4;
  EXPECT_EQ(Exec("UPDATE t SET S = 'b'")->RowsAffected, 10u);
  engine.MaxTableDataBufferSize = saved;
  EXPECT_EQ(Count("S = 'b'"), 10);
}

TEST_F(DataChangeTest, TransactionStatements) {
  Exec("START TRANSACTION");
  EXPECT_TRUE(db->InTransaction());
  const std::string name = db->GetDatabaseName();
  EXPECT_EQ(Error("START TRANSACTION"), "Transaction already in progress for database '" + name + "'");
  Exec("DELETE FROM t WHERE N > 5");
  Exec("ROLLBACK");
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Count("N > 5"), 5);
  Exec("START TRANSACTION");
  Exec("DELETE FROM t WHERE N > 5");
  EXPECT_TRUE(db->InTransaction());  // the caller's transaction stays open
  Exec("COMMIT WORK FLUSH");
  EXPECT_EQ(Count("N > 5"), 0);
  EXPECT_EQ(Error("ROLLBACK"), "Transaction not in progress for database '" + name + "'");
}

TEST_F(DataChangeTest, TypeConversionFailureRollsBackTheOwnTransaction) {
  const std::string message = Error("UPDATE t SET N = ? WHERE ID <= 3", {std::string("abc")});
  EXPECT_EQ(message, "Type mismatch between column N and constant value ? in UPDATE statement");
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Count("N <= 3"), 3);
}

// A parameter of UPDATE's or DELETE's WHERE is checked against its column on each run, as a
// SELECT's is: a value of the wrong type is refused, not taken for a condition no row meets.
TEST_F(DataChangeTest, WhereParametersOfTheWrongTypeAreRefused) {
  const std::string numberMismatch = "Type mismatch between column 'N' and constant '?' in WHERE clause";
  const std::string textMismatch = "Type mismatch between column 'S' and constant '?' in WHERE clause";
  struct Case {
    const char* sql;
    sqltest::TParam wrong;
    const std::string& message;
    sqltest::TParam right;
    const char* left;  // the condition no row meets afterwards
  };
  const Case cases[] = {
      {"DELETE FROM t WHERE N = ?", std::string("2"), numberMismatch, int32_t{2}, "N = 2"},
      {"UPDATE t SET N = 0 WHERE N = ?", std::string("3"), numberMismatch, int32_t{3}, "N = 3"},
      {"DELETE FROM t WHERE S > ?", int32_t{4}, textMismatch, std::string("s8"), "S > 's8'"},
      {"UPDATE t SET S = 'x' WHERE S = ?", int32_t{5}, textMismatch, std::string("s5"), "S = 's5'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Error(c.sql, {c.wrong}), c.message) << c.sql;
    EXPECT_EQ(Count("ID > 0"), 10) << c.sql;
    // The same statement, run before with a value of the right type.
    auto statement = Prepare(c.sql);
    sqltest::TParamBlock right({c.right}), wrong({c.wrong});
    TDataCursor* result = nullptr;
    statement->Execute(result, 1, right.DefPointers.data(), right.Values.data());
    EXPECT_GT(statement->RowsAffected, 0u) << c.sql;
    EXPECT_EQ(Count(c.left), 0) << c.sql;
    const EVARURUEngineError e =
        CatchEngineError([&] { statement->Execute(result, 1, wrong.DefPointers.data(), wrong.Values.data()); });
    EXPECT_EQ(e.ErrorCode, VARURU_SQLPARSE) << c.sql;
    EXPECT_EQ(e.Context[6], c.message) << c.sql;
    EXPECT_FALSE(db->InTransaction());
    Script({"DELETE FROM t"});
    for (int i = 1; i <= 10; ++i)
      Script({"INSERT INTO t VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ", 's" + std::to_string(i) + "')"});
  }
}

// A parameter inside a value expression of UPDATE or INSERT is checked on each run as a
// constant of its value's type would be at preparation: text in arithmetic is refused with
// the checker's mismatch, not stored as 0; a bare parameter is still converted to its column.
TEST_F(DataChangeTest, ParametersInsideValuesAreCheckedOnEachRun) {
  using sqltest::TParam;
  const std::string text("7");
  const int32_t seven = 7;
  struct Case {
    const char* sql;
    std::vector<TParam> params;
    const char* message;  // empty: the statement runs
    const char* check;    // a SELECT of the rows it touched
    TRows rows;           // what that SELECT reads afterwards
  };
  const Case cases[] = {
      {"UPDATE t SET N = N + ? WHERE ID <= 2", {text},
       "Type mismatch between column 'N' and constant '?' in update values", "SELECT N FROM t WHERE ID <= 2",
       {"1", "2"}},
      {"UPDATE t SET N = ? * N WHERE ID <= 2", {text},
       "Type mismatch between constant '?' and column 'N' in update values", "SELECT N FROM t WHERE ID <= 2",
       {"1", "2"}},
      {"UPDATE t SET S = S + ? WHERE ID = 1", {seven},
       "Type mismatch between column 'S' and constant '?' in update values", "SELECT S FROM t WHERE ID = 1", {"s1"}},
      {"UPDATE t SET N = UPPER(?) WHERE ID = 1", {text},
       "Type mismatch between column 'N' and function 'UPPER(?)' in update values", "SELECT N FROM t WHERE ID = 1",
       {"1"}},
      {"INSERT INTO t VALUES (11, ? + 1, 'x')", {text},
       "Type mismatch between constant '?' and constant '1' in update values", "SELECT N FROM t WHERE ID = 11", {}},
      {"INSERT INTO t (ID, N, S) VALUES (?, 1, 'x')", {TParam{}}, "", "SELECT N FROM t WHERE ID IS NULL", {"1"}},
      {"UPDATE t SET N = N + ? WHERE ID <= 2", {seven}, "", "SELECT N FROM t WHERE ID <= 2", {"8", "9"}},
      {"UPDATE t SET S = S + ? WHERE ID = 1", {text}, "", "SELECT S FROM t WHERE ID = 1", {"s17"}},
      {"UPDATE t SET N = ? WHERE ID = 3", {text}, "", "SELECT N FROM t WHERE ID = 3", {"7"}},
      {"INSERT INTO t VALUES (12, ? * 2, ?)", {seven, text}, "", "SELECT N, S FROM t WHERE ID = 12", {"14|7"}},
      {"INSERT INTO t VALUES (13, ?, 'x')", {text}, "", "SELECT N FROM t WHERE ID = 13", {"7"}},
  };
  for (const Case& c : cases) {
    if (*c.message != 0) {
      EXPECT_EQ(Error(c.sql, c.params), c.message) << c.sql;
      EXPECT_FALSE(db->InTransaction()) << c.sql;
    } else {
      Exec(c.sql, c.params);
    }
    EXPECT_EQ(Rows(c.check), c.rows) << c.sql;
  }
  // One statement whose parameter changes its type from run to run.
  auto statement = Prepare("UPDATE t SET N = N + ? WHERE ID = 4");
  sqltest::TParamBlock number({int32_t{10}}), wrong({text});
  TDataCursor* result = nullptr;
  statement->Execute(result, 1, number.DefPointers.data(), number.Values.data());
  const EVARURUEngineError e =
      CatchEngineError([&] { statement->Execute(result, 1, wrong.DefPointers.data(), wrong.Values.data()); });
  EXPECT_EQ(e.ErrorCode, VARURU_SQLPARSE);
  EXPECT_EQ(e.Context[6], "Type mismatch between column 'N' and constant '?' in update values");
  statement->Execute(result, 1, number.DefPointers.data(), number.Values.data());
  EXPECT_EQ(Rows("SELECT N FROM t WHERE ID = 4"), (TRows{"24"}));
}

TEST_F(DataChangeTest, CreateTableAndIndex) {
  Script({"CREATE TABLE c (A INTEGER NOT NULL, B VARCHAR(5) DESCRIPTION 'bee' DEFAULT 'x', "
          "C DECIMAL(10, 2), PRIMARY KEY (A) COMPRESS NONE)",
          "CREATE INDEX IF NOT EXISTS ByB ON c (B DESC, RecordID)",
          "INSERT INTO c (A) VALUES (1)"});
  EXPECT_EQ(Rows("SELECT A, B, C FROM c"), (TRows{"1|x|NULL"}));
  EXPECT_EQ(Error("CREATE TABLE c (A INTEGER)").substr(0, 6), "13060:");
  Script({"CREATE TABLE IF NOT EXISTS c (A INTEGER)", "CREATE INDEX IF NOT EXISTS ByB ON c (A)"});
  EXPECT_EQ(Error("CREATE INDEX ByB ON c (A)").substr(0, 1), "1");
  EXPECT_EQ(Error("CREATE TABLE d (A INTEGER, PRIMARY KEY (Z))"), "Invalid field name 'Z' specified for index ''");
  EXPECT_EQ(Error("CREATE INDEX ByZ ON c (Z)"), "Invalid field name 'Z' specified for index 'ByZ'");
  auto statement = Exec("SELECT * FROM c", {}, true);
  TDataCursor& cursor = *statement->GetResultCursor();
  const TIndexDefinition* index = cursor.GetIndexDefinition(1);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->FieldDescending[0], 1);
  EXPECT_EQ(index->Descending, 1);
  EXPECT_EQ(index->FieldNumbers[1], TFieldDefinition::RecordIDNumber);
  EXPECT_EQ(cursor.GetCursorFieldDefinition(2).Description, "bee");
  EXPECT_EQ(cursor.GetCursorFieldDefinition(1).Required, 1);
}

// INSERT ... SELECT whose rows come from the table it appends to (its source then reads the
// table's own cursor) takes the rows there were when it began, as often as they were there. It
// runs in another process: one that appends without end is stopped there.
TEST_F(DataChangeTest, InsertSelectFromItsOwnTableTakesTheRowsThereWere) {
  Script({"CREATE TABLE w (N INTEGER, S VARCHAR(8))", "INSERT INTO w VALUES (1, 'a')", "INSERT INTO w VALUES (2, 'b')",
          "INSERT INTO w VALUES (3, 'c')"});
  const std::vector<std::string> statements = {"INSERT INTO w SELECT * FROM w",
                                               "INSERT INTO w (N) SELECT N FROM w WHERE N < 3",
                                               "START TRANSACTION", "INSERT INTO w SELECT N, S FROM w", "COMMIT"};
  ostest::Child child([&](ostest::Child& c) {
    TDataSession other(DataEngine());
    TDataDirectory* d = other.OpenDataDirectory("Work", dir / "db");
    for (const std::string& sql : statements) {
      TQueryStatement s(d);
      s.Prepare(sql);
      TDataCursor* result = nullptr;
      s.Execute(result);
      c.Send(s.RowsAffected);
    }
  });
  const std::vector<uint32_t> expected = {3, 4, 0, 10, 0};
  for (size_t i = 0; i < statements.size(); ++i) {
    const std::optional<uint32_t> rows = child.Receive();
    ASSERT_TRUE(rows.has_value()) << statements[i];
    EXPECT_EQ(*rows, expected[i]) << statements[i];
  }
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Rows("SELECT N, COUNT(*), COUNT(S) FROM w GROUP BY N"), (TRows{"1|8|4", "2|8|4", "3|4|4"}));
}

TEST_F(DataChangeTest, OtherProcessesSeeEachCommitInterval) {
  session->SetProgressSteps(100);  // a report for every row
  ostest::Child child([&](ostest::Child& c) {
    TDataSession other(DataEngine());
    TDataDirectory* d = other.OpenDataDirectory("Work", dir / "db");
    while (c.Receive().value_or(0) == 1) {
      TQueryStatement s(d);
      s.Prepare("SELECT COUNT(*) FROM t WHERE N > 100");
      TDataCursor* result = nullptr;
      s.Execute(result);
      c.Send(static_cast<uint32_t>(std::stoi(sqltest::CursorRows(*result, 1).front())));
    }
  });
  auto statement = Prepare("UPDATE t SET N = N + 100 COMMIT INTERVAL 3");
  std::vector<std::pair<uint32_t, uint32_t>> seen;  // (committed here, counted there)
  struct TWatch {
    ostest::Child* C;
    std::vector<std::pair<uint32_t, uint32_t>>* Seen;
    void OnProgress(TQueryStatement* sender, uint16_t, bool&) {
      C->Send(1);
      Seen->emplace_back(sender->Query->RowsAffected, C->Receive().value_or(999));
    }
  } watch{&child, &seen};
  statement->SetAbortProgressEvent(TStatementAbortProgressEvent::Of<&TWatch::OnProgress>(&watch));
  TDataCursor* result = nullptr;
  statement->Execute(result);
  child.Send(0);
  EXPECT_EQ(child.Wait(), 0);
  ASSERT_GE(seen.size(), 10u);
  bool sawCommitted = false;
  for (const auto& [committed, counted] : seen) {
    EXPECT_EQ(counted, committed);
    sawCommitted = sawCommitted || (committed > 0 && committed < 10);
  }
  EXPECT_TRUE(sawCommitted);
  EXPECT_EQ(Count("N > 100"), 10);
}

TEST_F(DataChangeTest, ARecordLockedElsewhereStopsTheUpdateAtTheLastInterval) {
  ostest::Child child([&](ostest::Child& c) { LockIdFiveUntilTold(c, dir / "db"); });
  ASSERT_EQ(child.Receive().value_or(0), 1u);
  try {
    Exec("UPDATE t SET N = N + 100 COMMIT INTERVAL 2");
    ADD_FAILURE() << "the update went through a locked record";
  } catch (const EVARURUEngineError& e) {
    EXPECT_EQ(e.ErrorCode, VARURU_RECLOCKFAILED);
  }
  child.Send(0);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_FALSE(db->InTransaction());
  // Records 1 to 4 were committed at the intervals; nothing after them stays.
  EXPECT_EQ(Rows("SELECT ID FROM t WHERE N > 100 ORDER BY ID"), (TRows{"1", "2", "3", "4"}));
}

// An UPDATE keeps the table's write lock from row to row for a short while; waiting for a
// record that another process holds, it lets the lock go, so that readers are not held up for
// as long as the wait lasts.
TEST_F(DataChangeTest, ReadersGetInWhileTheUpdateWaitsForARecord) {
  ostest::Child child([&](ostest::Child& c) { LockIdFiveUntilTold(c, dir / "db"); });
  ASSERT_EQ(child.Receive().value_or(0), 1u);
  session->SetLockRetryCount(255);  // about 50 s of waiting for record 5
  session->SetLockWaitTime(200);
  std::string failure;
  std::thread update([&] {
    try {
      Exec("UPDATE t SET N = N + 100");
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });

  // Records 1 to 4 are the update's once it waits for record 5: a handle of the test's own
  // on the data file finds record 4's byte taken.
  TEngineFile probe(DataEngine());
  probe.FileName = dir / "db/t.dat";
  probe.OpenFile();
  const uint64_t record4 = DataEngine()->Limits.RecordLockBase - 4;
  // The condition is looked at until it holds, for as long as a loaded machine may need.
  bool reached = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!reached && std::chrono::steady_clock::now() < deadline) {
    reached = !probe.SetRegionLock(true, record4, 1);
    if (!reached) {
      probe.SetRegionLock(false, record4, 1);
      std::this_thread::yield();
    }
  }
  EXPECT_TRUE(reached);
  TDataSession other(DataEngine());
  TDataDirectory* d = other.OpenDataDirectory("Work", dir / "db");
  TDataEngine& engine = *DataEngine();
  const auto retries = engine.TableReadLockRetryCount;
  engine.TableReadLockRetryCount = 1000;  // about 3 s
  TDataTableLocks* reader = d->GetLocks()->FindOrAddTable("t");
  EXPECT_NO_THROW(reader->ReadLock());
  reader->ReadUnlock();
  engine.TableReadLockRetryCount = retries;

  child.Send(0);
  update.join();
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(Count("N > 100"), 10);
}

// A change that fails part-way leaves nothing of its locks behind for other users: it keeps
// the table's write lock between its rows, and the failure lets it go with the rollback.
TEST_F(DataChangeTest, AFailedChangeLeavesTheTableFree) {
  Script({"CREATE UNIQUE INDEX ByS ON t (S)"});
  TDataSession other(DataEngine());
  TDataDirectory* d = other.OpenDataDirectory("Work", dir / "db");
  TDataTableLocks* writer = d->GetLocks()->FindOrAddTable("t");
  TDataEngine& engine = *DataEngine();
  const auto retries = engine.TableWriteLockRetryCount;
  engine.TableWriteLockRetryCount = 100;  // held: refused after about 0.3 s
  for (const char* sql : {"UPDATE t SET S = 'x' WHERE ID >= 3", "INSERT INTO t SELECT ID + 100, N, 's2' FROM t WHERE ID > 5"}) {
    // The statement stays: closing the table would release its locks in any case.
    auto statement = Prepare(sql);
    TDataCursor* result = nullptr;
    EXPECT_EQ(tablestest::Raised([&] { statement->Execute(result); }), VARURU_KEYVIOL) << sql;
    EXPECT_FALSE(db->InTransaction());
    EXPECT_NO_THROW(writer->WriteLock(true)) << sql;
    writer->WriteUnlock(true);
  }
  engine.TableWriteLockRetryCount = retries;
  EXPECT_EQ(Count("S = 'x' OR ID > 100"), 0);
}

// The records an UPDATE holds locked in the caller's transaction, as another handle on the data
// file finds them: record n (here the row of ID n) is the byte RecordLockBase - n.
std::string HeldRecords(const std::filesystem::path& data) {
  TEngineFile probe(DataEngine());
  probe.FileName = data;
  probe.OpenFile();
  std::string held;
  for (uint32_t n = 1; n <= 10; ++n) {
    const uint64_t at = DataEngine()->Limits.RecordLockBase - n;
    if (!probe.SetRegionLock(true, at, 1)) {
      held += (held.empty() ? "" : " ") + std::to_string(n);
      continue;
    }
    probe.SetRegionLock(false, at, 1);
  }
  return held;
}

// The rows an UPDATE changes one after another have their locks taken together, but what others
// find held is what changing them one by one leaves: every changed record to the transaction's
// end, and no record the statement did not change, also after it failed part-way.
TEST_F(DataChangeTest, AnUpdateHoldsExactlyTheRecordsItChanged) {
  Script({"CREATE UNIQUE INDEX ByS ON t (S)"});
  const struct {
    const char* Sql;
    uint16_t Raised;
    const char* Held;
  } cases[] = {
      {"UPDATE t SET N = N + 100 WHERE ID IN (2, 3, 4, 7, 8, 10)", 0, "2 3 4 7 8 10"},
      {"UPDATE t SET N = N + 100", 0, "1 2 3 4 5 6 7 8 9 10"},
      // Record 4 breaks ByS: 3 changed, 4 locked and let go within the transaction (kept to its
      // end as any record released in it), 5 to 10 untouched.
      {"UPDATE t SET S = 'dup' WHERE ID >= 3", VARURU_KEYVIOL, "3 4"},
      {"UPDATE t SET N = N + 100 WHERE ID = 6 OR ID >= 8", 0, "6 8 9 10"},
  };
  for (const auto& c : cases) {
    db->StartTransaction();
    EXPECT_EQ(tablestest::Raised([&] { Exec(c.Sql); }), c.Raised) << c.Sql;
    EXPECT_EQ(HeldRecords(dir / "db/t.dat"), c.Held) << c.Sql;
    db->RollbackTransaction();
    EXPECT_EQ(HeldRecords(dir / "db/t.dat"), "") << c.Sql;
  }
  EXPECT_EQ(Count("N > 100 OR S = 'dup'"), 0);
}

// Another process holds a record in the middle of the rows the statement changes next: their
// locks cannot be taken together, and each is taken on its own as the statement meets it.
TEST_F(DataChangeTest, ARecordHeldElsewhereAmongTheNextRowsIsWaitedForAlone) {
  ostest::Child child([&](ostest::Child& c) { LockIdFiveUntilTold(c, dir / "db"); });
  ASSERT_EQ(child.Receive().value_or(0), 1u);
  db->StartTransaction();
  EXPECT_EQ(tablestest::Raised([&] { Exec("UPDATE t SET N = N + 100 WHERE ID >= 3"); }), VARURU_RECLOCKFAILED);
  EXPECT_EQ(HeldRecords(dir / "db/t.dat"), "3 4 5") << "5 is the other process's";
  db->RollbackTransaction();
  child.Send(0);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(HeldRecords(dir / "db/t.dat"), "");
  Exec("UPDATE t SET N = N + 100 WHERE ID >= 3");
  EXPECT_EQ(Count("N > 100"), 8);
}

}  // namespace

// Statements in one transaction see each other's changes to one table, though none of them is
// in its files yet; a rollback drops them all, a commit keeps them.
TEST_F(DataChangeTest, StatementsOfATransactionOnOneTable) {
  Script({"CREATE TABLE d (ID INTEGER, N INTEGER, PRIMARY KEY (ID))", "INSERT INTO d VALUES (1, 1)"});
  const std::vector<std::string> work = {"INSERT INTO d VALUES (2, 1)", "INSERT INTO d VALUES (3, 1)",
                                         "UPDATE d SET N = 5 WHERE ID = 2", "DELETE FROM d WHERE ID = 1",
                                         "INSERT INTO d VALUES (4, 1)"};
  Exec("START TRANSACTION");
  Script(work);
  EXPECT_EQ(Rows("SELECT ID, N FROM d ORDER BY ID"), (TRows{"2|5", "3|1", "4|1"}));
  Exec("ROLLBACK");
  EXPECT_EQ(Rows("SELECT ID, N FROM d ORDER BY ID"), (TRows{"1|1"}));
  Exec("START TRANSACTION");
  Script(work);
  Exec("COMMIT");
  EXPECT_EQ(Rows("SELECT ID, N FROM d ORDER BY ID"), (TRows{"2|5", "3|1", "4|1"}));
}
