// Statements of one session with another process at work between them. Whatever the other
// process did to a table (changed a record, emptied and refilled it until its change counter
// was back where it was, replaced its files from a backup, deleted and made it again with the
// same size), the session's next statement reads what the table holds now, with strict change
// detection off and on. And a statement that has ended holds nothing: the other process's
// exclusive opens (verification, repair, optimisation, restructuring) and a plain copy of the
// table's files go through between two statements, the copy with every change the session made.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/core/DataEngine.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/tests/OtherProcessChanges.h"
#include "engine/sql/tests/SqlExecTestSupport.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "platform/os/FileSystem.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using otherprocess::TChange;

// Runs one statement of the database to its end; the statement is freed before the return.
void RunSql(TDataDirectory* d, const std::string& sql) {
  TQueryStatement s(d);
  s.Prepare(sql);
  TDataCursor* result = nullptr;
  s.Execute(result);
}

otherprocess::TSqlDatabase SqlDatabase(TDataDirectory* d) {
  return {d, [d](const std::string& sql) { RunSql(d, sql); }};
}

// The other process's own session on the databases it opens; its private folder in root.
class TOtherEngineSession {
 public:
  explicit TOtherEngineSession(const std::string& root) {
    Session.SetLockRetryCount(2);
    Session.SetLockWaitTime(1);
    std::filesystem::create_directories(root + "other-private");
    Session.SetPrivateDir(root + "other-private/");
  }
  otherprocess::TDatabaseOpener Opener() {
    return [this](const std::string& name, const std::string& folder) {
      return SqlDatabase(Session.OpenDataDirectory(name, folder));
    };
  }

  TDataSession Session{DataEngine()};
};

// t and u of OtherProcessChanges.h in the session's database.
class StatementIsolationFixture : public sqltest::SqlExecTest {
 protected:
  void SetUp() override {
    SqlExecTest::SetUp();
    otherprocess::BuildT(SqlDatabase(db), otherprocess::FirstValues());
    otherprocess::BuildU(SqlDatabase(db));
  }

  // The session's reads, each a statement of its own, as ExpectedReads writes them.
  std::vector<std::string> Observe() {
    return otherprocess::ObserveReads([this](const otherprocess::TRead& read) { return Rows(read.Sql, {}, read.Live); });
  }

  std::string TData() const { return dir / "db/t.dat"; }
};

class StatementIsolationTest : public StatementIsolationFixture,
                               public ::testing::WithParamInterface<otherprocess::TChangeCase> {};

TEST_P(StatementIsolationTest, TheNextStatementSeesWhatAnotherProcessDid) {
  const TChange change = std::get<0>(GetParam());
  session->SetStrictChangeDetection(std::get<1>(GetParam()));
  ASSERT_EQ(Observe(), otherprocess::ExpectedReads(otherprocess::FirstValues()));
  const uint32_t counter = otherprocess::StoredChangeCounter(TData());
  const auto size = std::filesystem::file_size(TData());
  ASSERT_GT(counter, 0u);

  const std::string root = dir.Path();
  ostest::Child child([&](ostest::Child& c) {
    TOtherEngineSession own(root);
    otherprocess::TChangeMaker other(own.Opener(), root + "db/", root);
    c.Send(other.Apply(change, counter));
  });
  EXPECT_EQ(child.Receive().value_or(999), 0u) << "the other process's change failed";
  ASSERT_EQ(child.Wait(), 0);

  if (otherprocess::KeepsCounter(change)) {
    // What makes the case hard: the data file shows the counter and size it had.
    EXPECT_EQ(otherprocess::StoredChangeCounter(TData()), counter);
    EXPECT_EQ(std::filesystem::file_size(TData()), size);
  }
  EXPECT_EQ(Observe(), otherprocess::ExpectedReads(otherprocess::ValuesAfter(change)));
}

INSTANTIATE_TEST_SUITE_P(Changes, StatementIsolationTest, otherprocess::ChangeCases(), otherprocess::ChangeCaseName);

// A statement that has ended, and what it held with it, leaves the table to another process's
// exclusive use; a copy of the table's files made then holds what the statement wrote.
struct TFirstStatement {
  const char* Name;
  const char* Sql;
  bool Live;
  int64_t SumAfter;  // SUM(V) of t once it ran
};

class HeldAfterStatementTest : public StatementIsolationFixture,
                               public ::testing::WithParamInterface<TFirstStatement> {};

// The other process's steps, in order, each answering 0 or the engine error's code.
struct TExclusiveStep {
  const char* Name;
  std::function<uint32_t(otherprocess::TChangeMaker&, const std::string& root)> Run;
};

uint32_t CodeOfSql(otherprocess::TChangeMaker& other, const std::string& sql) {
  try {
    other.Db.Run(sql);
  } catch (const EVARURUEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

// Copies t's files to root + "copy/" and answers SUM(V) of the copy, or -1 when a copy failed.
int64_t CopiedSum(otherprocess::TChangeMaker& other, const std::string& root) {
  std::filesystem::create_directories(root + "copy");
  for (const char* file : {"t.dat", "t.idx"})
    if (!os::CopyFile(root + "db/" + file, root + "copy/" + file, false)) return -1;
  return otherprocess::SumOfV(other.Open("Copy", root + "copy/").Directory);
}

uint32_t OpenExclusively(otherprocess::TChangeMaker& other, const char* table) {
  try {
    TDataCursor c(other.Db.Directory);
    c.SetTableName(table);
    c.SetExclusive(true);
    c.OpenCursor();
    c.CloseCursor();
  } catch (const EVARURUEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

TEST_P(HeldAfterStatementTest, AnotherProcessOpensTheTablesExclusively) {
  const TFirstStatement& first = GetParam();
  // The statement is freed again at once.
  if (std::string(first.Sql).starts_with("SELECT"))
    Rows(first.Sql, {}, first.Live);
  else
    Exec(first.Sql);

  const std::string root = dir.Path();
  const std::vector<TExclusiveStep> steps = {
      {"exclusive open of t", [](auto& o, auto&) { return OpenExclusively(o, "t"); }},
      {"exclusive open of u", [](auto& o, auto&) { return OpenExclusively(o, "u"); }},
      {"VERIFY TABLE", [](auto& o, auto&) { return CodeOfSql(o, "VERIFY TABLE t"); }},
      {"REPAIR TABLE", [](auto& o, auto&) { return CodeOfSql(o, "REPAIR TABLE t FORCEINDEXREBUILD"); }},
      {"OPTIMIZE TABLE", [](auto& o, auto&) { return CodeOfSql(o, "OPTIMIZE TABLE u NOBACKUP"); }},
      {"ALTER TABLE", [](auto& o, auto&) { return CodeOfSql(o, "ALTER TABLE t ADD C INTEGER"); }},
  };
  ostest::Child child([&](ostest::Child& c) {
    TOtherEngineSession own(root);
    otherprocess::TChangeMaker other(own.Opener(), root + "db/", root);
    c.Send(static_cast<uint32_t>(CopiedSum(other, root)));
    for (const TExclusiveStep& step : steps) c.Send(step.Run(other, root));
  });
  EXPECT_EQ(static_cast<int64_t>(child.Receive().value_or(0xFFFFFFFFu)), first.SumAfter)
      << "the copy of the table's files lacks what the statement did";
  for (const TExclusiveStep& step : steps) EXPECT_EQ(child.Receive().value_or(999), 0u) << step.Name;
  ASSERT_EQ(child.Wait(), 0);

  // The session's next statement sees the restructured table.
  EXPECT_EQ(Rows("SELECT K, C FROM t WHERE K = 1"), (std::vector<std::string>{"1|NULL"}));
  EXPECT_EQ(Rows("SELECT SUM(V) FROM t"), (std::vector<std::string>{std::to_string(first.SumAfter)}));
}

INSTANTIATE_TEST_SUITE_P(
    FirstStatements, HeldAfterStatementTest,
    ::testing::Values(TFirstStatement{"Aggregate", "SELECT COUNT(*), SUM(V) FROM t", false, 116},
                      TFirstStatement{"Range", "SELECT K, V FROM t WHERE V BETWEEN 13 AND 16 ORDER BY K", false, 116},
                      TFirstStatement{"Join", "SELECT t.K, u.W FROM t JOIN u ON t.V = u.V ORDER BY t.K", false, 116},
                      TFirstStatement{"Live", "SELECT K, V FROM t WHERE K >= 3", true, 116},
                      TFirstStatement{"Update", "UPDATE t SET V = V + 100 WHERE K = 2", false, 216},
                      TFirstStatement{"Delete", "DELETE FROM t WHERE K = 8", false, 98}),
    [](const ::testing::TestParamInfo<TFirstStatement>& info) { return std::string(info.param.Name); });

}  // namespace
