// What statements keep from one run to the next (a prepared statement's plan and cursors, a
// canned result in memory, a join's image of its inner table, the units the tables cache) while
// a second session changes the tables between the runs: on the same thread, on a thread of its
// own, in a process of its own. Whatever the other session did (changed a record, emptied and
// refilled the table until its change counter was back where it was, replaced its files from a
// backup, dropped and made it again), the next run, or the next statement, reads the tables as
// they are now; a canned result already made keeps the rows it was made with.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/tests/OtherProcessChanges.h"
#include "engine/sql/tests/SqlExecTestSupport.h"
#include "engine/tables/tests/SideBySideSupport.h"

namespace {

using otherprocess::TChange;
using sidebyside::TShape;
using sidebyside::TSide;

// A database of a session as the change maker reaches it: each statement prepared, run to its
// end and freed.
otherprocess::TSqlDatabase StatementsOn(TDataDirectory* d) {
  return {d, [d](const std::string& sql) {
            TQueryStatement s(d);
            s.Prepare(sql);
            TDataCursor* result = nullptr;
            s.Execute(result);
          }};
}

// The other side's steps: each change of OtherProcessChanges.h (in TChange order), made in its
// own session; counterTarget is read from the data file when the step runs.
std::vector<sidebyside::TStep> ChangeSteps(const std::string& root) {
  std::vector<sidebyside::TStep> steps;
  for (const TChange change : {TChange::UpdateStatement, TChange::CursorEdit, TChange::EmptyAndRefill,
                               TChange::Restore, TChange::Recreate}) {
    steps.push_back([root, change](TSide& s) {
      TDataSession* session = s.Session;
      otherprocess::TChangeMaker maker(
          [session](const std::string& name, const std::string& folder) {
            return StatementsOn(session->OpenDataDirectory(name, folder));
          },
          root + "db/", root);
      return maker.Apply(change, otherprocess::StoredChangeCounter(root + "db/t.dat"));
    });
  }
  return steps;
}

using TSideChangeCase = std::tuple<TShape, TChange, bool>;

class SideBySideStatementsTest : public sqltest::SqlExecTest, public ::testing::WithParamInterface<TSideChangeCase> {
 protected:
  void SetUp() override {
    SqlExecTest::SetUp();
    otherprocess::BuildT(StatementsOn(db), otherprocess::FirstValues());
    otherprocess::BuildU(StatementsOn(db));
    session->SetStrictChangeDetection(std::get<2>(GetParam()));
    other = std::make_unique<sidebyside::TOtherSide>(std::get<0>(GetParam()), *DataEngine(), dir / "db/",
                                                     dir / "other-private/", ChangeSteps(dir.Path()));
  }
  void TearDown() override {
    other.reset();
    SqlExecTest::TearDown();
  }

  uint32_t Change() { return other->Do(static_cast<size_t>(std::get<1>(GetParam()))); }

  // The reads of OtherProcessChanges.h that are canned, prepared once.
  std::vector<std::unique_ptr<TQueryStatement>> PrepareReads() {
    std::vector<std::unique_ptr<TQueryStatement>> statements;
    for (const otherprocess::TRead& read : otherprocess::Reads())
      if (!read.Live) statements.push_back(Prepare(read.Sql));
    return statements;
  }

  // Each prepared read run again, its rows as ExpectedReads writes them.
  static std::vector<std::string> RunAgain(const std::vector<std::unique_ptr<TQueryStatement>>& statements) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < statements.size(); ++i) {
      TDataCursor* result = nullptr;
      statements[i]->Execute(result);
      const auto columns = static_cast<uint16_t>(statements[i]->Query->SelectList.size());
      for (const std::string& row : sqltest::CursorRows(*result, columns)) lines.push_back(std::to_string(i) + ": " + row);
    }
    return lines;
  }

  // The canned reads' lines of ExpectedReads.
  static std::vector<std::string> Canned(const std::vector<std::string>& expected) {
    std::vector<std::string> lines;
    for (const std::string& line : expected)
      if (!line.starts_with("3: ")) lines.push_back(line);
    return lines;
  }

  // Every read, each a statement of its own.
  std::vector<std::string> Observe() {
    return otherprocess::ObserveReads([this](const otherprocess::TRead& read) { return Rows(read.Sql, {}, read.Live); });
  }

  std::unique_ptr<sidebyside::TOtherSide> other;
};

TEST_P(SideBySideStatementsTest, TheNextStatementSeesWhatTheOtherSessionDid) {
  ASSERT_EQ(Observe(), otherprocess::ExpectedReads(otherprocess::FirstValues()));
  ASSERT_EQ(Change(), 0u) << "the other session's change failed";
  EXPECT_EQ(Observe(), otherprocess::ExpectedReads(otherprocess::ValuesAfter(std::get<1>(GetParam()))));
}

// A prepared statement keeps its source tables open until it is freed: the other session's
// changes that need a table to itself (emptying, restoring, dropping) wait for that, and the
// ones below go on beside it.
class SideBySidePreparedTest : public SideBySideStatementsTest {};

TEST_P(SideBySidePreparedTest, APreparedStatementRunAgainSeesWhatTheOtherSessionDid) {
  const auto statements = PrepareReads();
  ASSERT_EQ(RunAgain(statements), Canned(otherprocess::ExpectedReads(otherprocess::FirstValues())));
  ASSERT_EQ(Change(), 0u) << "the other session's change failed";
  EXPECT_EQ(RunAgain(statements), Canned(otherprocess::ExpectedReads(otherprocess::ValuesAfter(std::get<1>(GetParam())))));
}

// A canned result made before the change keeps its rows, read again after it.
TEST_P(SideBySidePreparedTest, ACannedResultKeepsTheRowsItWasMadeWith) {
  auto statement = Exec("SELECT K, V FROM t WHERE V BETWEEN 13 AND 26 ORDER BY K");
  TDataCursor* result = statement->GetResultCursor();
  ASSERT_NE(result, nullptr);
  const std::vector<std::string> before = sqltest::CursorRows(*result, 2);
  ASSERT_EQ(before.size(), 6u);
  ASSERT_EQ(Change(), 0u) << "the other session's change failed";
  EXPECT_EQ(sqltest::CursorRows(*result, 2), before);
}

std::string SideChangeCaseName(const ::testing::TestParamInfo<TSideChangeCase>& info) {
  return sidebyside::ShapeName({std::get<0>(info.param), info.index}) + "_" +
         otherprocess::ChangeCaseName({{std::get<1>(info.param), std::get<2>(info.param)}, info.index});
}

INSTANTIATE_TEST_SUITE_P(Changes, SideBySideStatementsTest,
                         ::testing::Combine(sidebyside::AllShapes(),
                                            ::testing::Values(TChange::UpdateStatement, TChange::CursorEdit,
                                                              TChange::EmptyAndRefill, TChange::Restore,
                                                              TChange::Recreate),
                                            ::testing::Bool()),
                         SideChangeCaseName);

INSTANTIATE_TEST_SUITE_P(Changes, SideBySidePreparedTest,
                         ::testing::Combine(sidebyside::AllShapes(),
                                            ::testing::Values(TChange::UpdateStatement, TChange::CursorEdit),
                                            ::testing::Bool()),
                         SideChangeCaseName);

}  // namespace
