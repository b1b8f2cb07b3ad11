// What a session, its databases and its statements keep beyond one statement, side by side and
// at their end: a session freed while its statements, cursors and results are still open frees
// them in a safe order; a temporary name is free only when no open table of the process has it;
// the session's own use of its private folder never keeps a database (and its transaction) open.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/SpillFile.h"
#include "engine/core/StringRoutines.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/tests/SqlExecTestSupport.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/tests/TablesTestSupport.h"
#include "engine/tables/tests/TestDatabaseHost.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using tablestest::Raised;

// A statement of the database, prepared and executed; it keeps its result.
std::unique_ptr<TQueryStatement> Kept(TDataDirectory* d, const std::string& sql, bool live = false) {
  auto statement = std::make_unique<TQueryStatement>(d);
  statement->RequestLive = live;
  statement->Prepare(sql);
  TDataCursor* result = nullptr;
  statement->Execute(result);
  return statement;
}

std::vector<std::string> ResultRows(const TQueryStatement& statement, uint16_t columns) {
  return sqltest::CursorRows(*statement.GetResultCursor(), columns);
}

// A table of the folder opened exclusively by a session of its own: 0 when nothing of this
// process (or another) holds it any more, else the refusal's code.
uint16_t OpenExclusively(const std::string& folder, const std::string& table) {
  TDataSession own(DataEngine());
  own.SetLockRetryCount(2);
  own.SetLockWaitTime(1);
  TDataDirectory* d = own.OpenDataDirectory(IsMemoryPath(folder) ? "Memory" : "", IsMemoryPath(folder) ? "" : folder);
  TDataCursor cursor(d);
  cursor.SetTableName(table);
  cursor.SetExclusive(true);
  return Raised([&] { cursor.OpenCursor(); });
}

// The engine's table-lock waits given up after about a third of a second instead of 98 s, for
// the life of the object: a lock that stays taken fails the test soon.
class TQuickTableLocks {
 public:
  TQuickTableLocks() : Engine(*DataEngine()), Write(Engine.TableWriteLockRetryCount), Trans(Engine.TableTransLockRetryCount) {
    Engine.TableWriteLockRetryCount = Engine.TableTransLockRetryCount = 100;
  }
  ~TQuickTableLocks() {
    Engine.TableWriteLockRetryCount = Write;
    Engine.TableTransLockRetryCount = Trans;
  }
  TQuickTableLocks(const TQuickTableLocks&) = delete;
  TQuickTableLocks& operator=(const TQuickTableLocks&) = delete;

 private:
  TDataEngine& Engine;
  uint16_t Write;
  uint16_t Trans;
};

constexpr const char* SortedSelect = "SELECT ID, QTY FROM R ORDER BY QTY";
constexpr const char* SmallSelect = "SELECT ID, QTY FROM R WHERE ID < 50 ORDER BY QTY";

// R: 300 rows of ID and QTY in the fixture's database; M: two rows with a memo.
class SessionLifetimeTest : public sqltest::SqlExecTest {
 protected:
  void SetUp() override {
    SqlExecTest::SetUp();
    Script({"CREATE TABLE R (ID INTEGER, QTY INTEGER, PRIMARY KEY (ID))",
            "CREATE TABLE M (ID INTEGER, NOTE MEMO, PRIMARY KEY (ID))",
            "INSERT INTO M VALUES (1, 'first note')", "INSERT INTO M VALUES (2, 'second note')"});
    auto insert = Prepare("INSERT INTO R VALUES (?, ?)");
    for (int32_t i = 1; i <= 300; ++i) {
      const sqltest::TParamBlock block({i, (i * 37) % 101});
      TDataCursor* ignored = nullptr;
      insert->Execute(ignored, static_cast<uint16_t>(block.Defs.size()), block.DefPointers.data(), block.Values.data());
    }
  }

  // A second session of this thread on the same database and private folder.
  std::unique_ptr<TDataSession> SecondSession(const std::string& privateFolder) {
    auto made = std::make_unique<TDataSession>(DataEngine());
    made->SetLockRetryCount(2);
    made->SetLockWaitTime(1);
    made->SetPrivateDir(privateFolder);
    return made;
  }

  // The rows of R with that ID, read by a statement of the fixture's session.
  std::vector<std::string> RowsOf(int32_t id) { return Rows("SELECT ID, QTY FROM R WHERE ID = " + std::to_string(id)); }

  std::string Db() const { return dir / "db/"; }
};

// Freeing a session frees what it still holds, whatever the caller left open, with no double
// free and nothing held after: each case leaves something open and frees the session; then a
// session of its own opens every table exclusively, a transaction's row is gone, and the private
// folder keeps no file but its lock file.
TEST_F(SessionLifetimeTest, FreeingASessionFreesWhatItHoldsInASafeOrder) {
  struct Case {
    const char* name;
    bool privateIsDatabase;  // the private folder is the database's folder
    bool memoryCopy;         // the case makes "Memory\Copy"
    std::function<void(TDataSession&, TDataDirectory*)> leaveOpen;
  };
  const auto leak = [](std::unique_ptr<TQueryStatement> s) { (void)s.release(); };  // the session frees it
  const std::vector<Case> cases{
      {"a canned result", false, false, [&](TDataSession&, TDataDirectory* d) { leak(Kept(d, SortedSelect)); }},
      {"a canned result in the database's own folder", true, false,
       [&](TDataSession&, TDataDirectory* d) { leak(Kept(d, SortedSelect)); }},
      {"a small canned result and a large one", false, false,
       [&](TDataSession&, TDataDirectory* d) {
         leak(Kept(d, SmallSelect));
         leak(Kept(d, SortedSelect));
       }},
      {"a live result", false, false,
       [&](TDataSession&, TDataDirectory* d) { leak(Kept(d, "SELECT * FROM R WHERE ID > 10", true)); }},
      {"a canned result of a table of the in-memory database", false, true,
       [&](TDataSession&, TDataDirectory* d) {
         Kept(d, "SELECT ID, QTY INTO \"Memory\\Copy\" FROM R");
         leak(Kept(d, "SELECT ID, QTY FROM \"Memory\\Copy\" ORDER BY QTY"));
       }},
      {"the database closed by its user, its statement still open", false, false,
       [&](TDataSession& s, TDataDirectory* d) {
         TDataDirectory* again = s.OpenDataDirectory("Work", d->GetDirectory());
         leak(Kept(again, SortedSelect));
         s.CloseDataDirectory(again);
       }},
      {"a cursor with an open BLOB and a filter, beside a canned result", false, false,
       [&](TDataSession&, TDataDirectory* d) {
         auto* cursor = new TDataCursor(d);  // the session frees it
         cursor->SetTableName("M");
         cursor->OpenCursor();
         cursor->AddFilter("ID > 0");
         std::vector<uint8_t> record(cursor->GetRecordSize());
         cursor->SetToBegin();
         ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
         int32_t size = 0;
         cursor->OpenBlob(2, record.data(), false, size, false, false, 1);
         leak(Kept(d, SortedSelect));
       }},
      {"a transaction with a row inserted and a canned result", false, false,
       [&](TDataSession&, TDataDirectory* d) {
         d->StartTransaction();
         Kept(d, "INSERT INTO R VALUES (1000, 1)");
         leak(Kept(d, SortedSelect));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = PrivateFileCount();
    auto own = SecondSession(c.privateIsDatabase ? Db() : dir / "private");
    TDataDirectory* d = tablestest::OpenTestDatabase(*own, "Work", Db());
    c.leaveOpen(*own, d);
    if (::testing::Test::HasFatalFailure()) return;
    own.reset();
    for (const char* table : {"R", "M"}) EXPECT_EQ(OpenExclusively(Db(), table), 0) << table;
    if (c.memoryCopy) {
      EXPECT_EQ(OpenExclusively("Memory", "Copy"), 0);
      Script({"DROP TABLE \"Memory\\Copy\""});
    }
    EXPECT_TRUE(RowsOf(1000).empty());
    EXPECT_EQ(PrivateFileCount(), before);
  }
}

// Two sessions of one thread with one private folder: each statement's temporary result has a
// name of its own, whichever session holds the other result, in memory or on disk; and a
// restructure's work table finds a free name beside them. (A prepared SELECT keeps its source
// table open: the restructure is of the other table.)
TEST_F(SessionLifetimeTest, TwoSessionsOfOneThreadShareThePrivateFolder) {
  for (const uint64_t limit : {DefaultSpillLimit, uint64_t{0}}) {
    SCOPED_TRACE(limit == 0 ? "results on disk" : "results in memory");
    SetSpillLimit(limit);
    auto second = SecondSession(dir / "private");
    TDataDirectory* other = tablestest::OpenTestDatabase(*second, "Work", Db());
    auto first = Kept(db, SmallSelect);
    const std::vector<std::string> expected = ResultRows(*first, 2);
    ASSERT_EQ(expected.size(), 49u);
    std::unique_ptr<TQueryStatement> next;
    std::string message;
    ASSERT_EQ(Raised([&] { next = Kept(other, SmallSelect); }, &message), 0) << message;
    EXPECT_EQ(ResultRows(*next, 2), expected);
    EXPECT_NE(next->GetResultCursor()->GetTableName(), first->GetResultCursor()->GetTableName());
    // The first session's next result finds a name beside both.
    auto again = Kept(db, SortedSelect);
    EXPECT_EQ(ResultRows(*again, 2).size(), 300u);
    next.reset();
    EXPECT_EQ(Raised([&] { Kept(other, "ALTER TABLE M ADD X INTEGER"); }, &message), 0) << message;
    EXPECT_EQ(Raised([&] { Kept(other, "ALTER TABLE M DROP X"); }, &message), 0) << message;
    EXPECT_EQ(ResultRows(*first, 2), expected);
  }
  SetSpillLimit(DefaultSpillLimit);
}

// Two threads, each serving two sessions in turn (as a server's cached connection thread
// serves one client after another), all keeping their results: every result is whole and has a
// name of its own.
TEST_F(SessionLifetimeTest, TwoThreadsServingTwoSessionsEach) {
  constexpr int Rounds = 4;
  std::atomic<int> failures{0};
  std::vector<std::vector<std::string>> names(2);
  const std::vector<std::string> expected = Rows(SmallSelect);
  auto serve = [&](size_t t) {
    std::vector<std::unique_ptr<TDataSession>> sessions;
    std::vector<std::unique_ptr<TQueryStatement>> kept;
    for (int i = 0; i < 2; ++i) {
      sessions.push_back(SecondSession(dir / "private"));
    }
    try {
      std::vector<TDataDirectory*> dbs;
      for (auto& s : sessions) dbs.push_back(tablestest::OpenTestDatabase(*s, "Work", Db()));
      for (int round = 0; round < Rounds; ++round)
        for (TDataDirectory* d : dbs) {
          kept.push_back(Kept(d, SmallSelect));
          if (ResultRows(*kept.back(), 2) != expected) ++failures;
          names[t].push_back(kept.back()->GetResultCursor()->GetTableName());
        }
    } catch (...) {
      ++failures;
    }
    kept.clear();
  };
  std::thread one(serve, 0);
  std::thread two(serve, 1);
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> distinct;
  for (const auto& list : names) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), size_t{2 * 2 * Rounds});
}

// Closing a database ends its transaction (its rows rolled back, its lock released) also when
// the session's private folder is the database's folder and a statement has made a temporary
// result there: another session of the process and another process insert at once, and the
// database opened again is in no transaction.
TEST_F(SessionLifetimeTest, ClosingADatabaseEndsItsTransactionWhateverThePrivateFolder) {
  TQuickTableLocks quick;
  auto own = SecondSession(Db());
  TDataDirectory* d = tablestest::OpenTestDatabase(*own, "Work", Db());
  EXPECT_EQ(ResultRows(*Kept(d, SmallSelect), 2).size(), 49u);
  d->StartTransaction();
  Kept(d, "INSERT INTO R VALUES (1000, 1)");
  own->CloseDataDirectory(d);

  EXPECT_TRUE(RowsOf(1000).empty()) << "the transaction's row was rolled back";
  EXPECT_EQ(Raised([&] { Script({"INSERT INTO R VALUES (1001, 1)"}); }), 0);
  const std::string root = dir.Path();
  {
    ostest::Child child([&](ostest::Child& c) {
      TDataSession other(DataEngine());
      other.SetLockRetryCount(2);
      other.SetLockWaitTime(1);
      other.SetPrivateDir(root + "private/");
      TDataDirectory* od = other.OpenDataDirectory("Work", root + "db/");
      c.Send(static_cast<uint32_t>(Raised([&] {
        od->StartTransaction();
        Kept(od, "INSERT INTO R VALUES (1002, 1)");
        od->CommitTransaction(false, true);
      })));
    });
    EXPECT_EQ(child.Receive().value_or(999), 0u) << "the other process's transaction";
    ASSERT_EQ(child.Wait(), 0);
  }
  EXPECT_EQ(RowsOf(1002), std::vector<std::string>{"1002|1"});

  TDataDirectory* again = own->OpenDataDirectory("Work", Db());
  EXPECT_FALSE(again->InTransaction());
  EXPECT_NE(again, own->OpenPrivateDirectory()) << "the private folder's object is the session's own";
}

// The private folder's own directory object and the database's object on the same folder take
// the lock file's locks apart: canned results, in memory and on disk, are made inside the
// database's transaction, and it commits.
TEST_F(SessionLifetimeTest, CannedResultsInsideATransactionOnThePrivateFolder) {
  for (const uint64_t limit : {DefaultSpillLimit, uint64_t{0}}) {
    SCOPED_TRACE(limit == 0 ? "results on disk" : "results in memory");
    SetSpillLimit(limit);
    auto own = SecondSession(Db());
    TDataDirectory* d = tablestest::OpenTestDatabase(*own, "Work", Db());
    d->StartTransaction();
    Kept(d, "INSERT INTO R VALUES (1000, 1)");
    std::string message;
    EXPECT_EQ(Raised([&] { EXPECT_EQ(ResultRows(*Kept(d, SmallSelect), 2).size(), 49u); }, &message), 0) << message;
    EXPECT_EQ(Raised([&] { EXPECT_EQ(ResultRows(*Kept(d, "SELECT QTY, COUNT(*) FROM R GROUP BY QTY"), 2).size(), 101u); },
                     &message),
              0)
        << message;
    EXPECT_EQ(Raised([&] { d->CommitTransaction(false, true); }, &message), 0) << message;
    own.reset();
    EXPECT_EQ(RowsOf(1000), std::vector<std::string>{"1000|1"});
    Script({"DELETE FROM R WHERE ID = 1000"});
  }
  SetSpillLimit(DefaultSpillLimit);
}

}  // namespace
