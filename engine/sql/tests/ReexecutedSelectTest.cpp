// One prepared SELECT executed again and again while another process changes its table between
// the runs: every run reads the table as it is now, whether its WHERE is answered from an index
// or record by record, on a table kept in key order and on one read in physical order.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/tests/SqlExecTestSupport.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using TRows = std::vector<std::string>;

// k: a primary key on K; p: no index at all. Both hold K = 1..40 with V = K mod 5.
class ReexecutedSelectTest : public sqltest::SqlExecTest {
 protected:
  void SetUp() override {
    SqlExecTest::SetUp();
    std::vector<std::string> script{"CREATE TABLE k (K INTEGER, V INTEGER, PRIMARY KEY (K))",
                                    "CREATE TABLE p (K INTEGER, V INTEGER)"};
    for (int i = 1; i <= 40; ++i)
      for (const char* table : {"k", "p"})
        script.push_back(std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(i) + ", " +
                         std::to_string(i % 5) + ")");
    Script(script);
  }

  // The statements run by a process of their own, with its own session on the database.
  void InOtherProcess(const std::vector<std::string>& statements) {
    const std::string root = dir.Path();
    ostest::Child child([&](ostest::Child& c) {
      TDataSession own(DataEngine());
      own.SetLockRetryCount(2);
      own.SetLockWaitTime(1);
      std::filesystem::create_directories(root + "other-private");
      own.SetPrivateDir(root + "other-private/");
      TDataDirectory* d = own.OpenDataDirectory("Other", root + "db/");
      for (const std::string& sql : statements) {
        TQueryStatement s(d);
        s.Prepare(sql);
        TDataCursor* ignored = nullptr;
        s.Execute(ignored);
      }
      c.Send(0);
    });
    EXPECT_EQ(child.Receive().value_or(999), 0u) << "the other process's statements failed";
    ASSERT_EQ(child.Wait(), 0);
  }

  static TRows Run(TQueryStatement& statement, int32_t value, uint16_t columns) {
    const sqltest::TParamBlock block({value});
    TDataCursor* result = nullptr;
    statement.Execute(result, static_cast<uint16_t>(block.Defs.size()), block.DefPointers.data(), block.Values.data());
    return sqltest::CursorRows(*result, columns);
  }
};

TEST_F(ReexecutedSelectTest, EachRunReadsTheTableAsItIsNow) {
  struct Step {
    std::vector<std::string> other;  // what the other process does first ("x" is the table)
    int32_t key;                     // the parameter of the key search
    TRows byKey;
    int32_t value;  // the parameter of the search on V, which no index answers
    TRows byValue;
  };
  const std::vector<Step> steps{
      {{}, 7, {"7|2"}, 4, {"8"}},
      {{"UPDATE x SET V = 99 WHERE K = 7"}, 7, {"7|99"}, 2, {"7"}},
      {{}, 8, {"8|3"}, 99, {"1"}},
      {{"DELETE FROM x"}, 7, {}, 99, {"0"}},
      {{"INSERT INTO x VALUES (7, 1)", "INSERT INTO x VALUES (41, 1)"}, 7, {"7|1"}, 1, {"2"}},
      {{"DELETE FROM x WHERE K = 41"}, 41, {}, 1, {"1"}},
      {{}, 7, {"7|1"}, 1, {"1"}},
  };
  for (const char* table : {"k", "p"}) {
    SCOPED_TRACE(table);
    const std::string name(table);
    auto byKey = Prepare("SELECT K, V FROM " + name + " WHERE K = ?");
    auto byValue = Prepare("SELECT COUNT(*) FROM " + name + " WHERE V = ?");
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      std::vector<std::string> other;
      for (std::string sql : steps[i].other) other.push_back(sql.replace(sql.find(" x"), 2, " " + name));
      if (!other.empty()) InOtherProcess(other);
      EXPECT_EQ(Run(*byKey, steps[i].key, 2), steps[i].byKey);
      EXPECT_EQ(Run(*byValue, steps[i].value, 1), steps[i].byValue);
    }
  }
}

// With strict change detection the scan's bracket makes the change check before the refresh
// inside it does: each run still reads the table as the other process left it.
TEST_F(ReexecutedSelectTest, StrictChangeDetectionSeesEachChangeToo) {
  session->SetStrictChangeDetection(true);
  const std::vector<std::pair<std::string, TRows>> steps{
      {"", {"7|2"}},
      {"UPDATE x SET V = 98 WHERE K = 7", {"7|98"}},
      {"DELETE FROM x", {}},
      {"INSERT INTO x VALUES (7, 4)", {"7|4"}},
  };
  for (const char* table : {"k", "p"}) {
    SCOPED_TRACE(table);
    const std::string name(table);
    auto byKey = Prepare("SELECT K, V FROM " + name + " WHERE K = ?");
    for (const auto& [change, rows] : steps) {
      SCOPED_TRACE(change);
      std::string sql = change;
      if (!sql.empty()) InOtherProcess({sql.replace(sql.find(" x"), 2, " " + name)});
      EXPECT_EQ(Run(*byKey, 7, 2), rows);
    }
  }
}

}  // namespace
