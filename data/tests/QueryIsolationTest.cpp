// The query component opened, closed and opened again while another process changed its table
// in between: the second open shows what the table holds now, whatever the other process did
// (a changed record, emptied and refilled to the same change counter, restored from a backup,
// made again with the same size), with strict change detection off and on.
//
// A closed query stays prepared, and its statement keeps the source tables open: a record
// changed meanwhile is met by the prepared statement's next run, while emptying, restoring and
// making the table again need it closed everywhere, so the queries are unprepared first, as
// the program does before its maintenance.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "data/VaruruDatabase.h"
#include "data/VaruruQuery.h"
#include "data/VaruruSession.h"
#include "data/tests/DataTestSupport.h"
#include "engine/sql/tests/OtherProcessChanges.h"
#include "platform/dataset/Field.h"

namespace {

using otherprocess::TChange;

// Runs sql to its end through a query component of the database component named database
// (of the session component named session; empty: the default one).
void ExecSql(const std::string& session, const std::string& database, const std::string& sql) {
  TVARURUQuery q(nullptr);
  q.SetSessionName(session);
  q.SetDatabaseName(database);
  q.SQL()->SetText(sql);
  q.ExecSQL();
}

// The other process's session component and the database components it opens; its private
// folder in root.
class TOtherComponentSession {
 public:
  explicit TOtherComponentSession(const std::string& root) {
    std::filesystem::create_directories(root + "other-private");
    Session.SetSessionName("Other");
    Session.SetLockRetryCount(2);
    Session.SetLockWaitTime(1);
    Session.SetPrivateDir(root + "other-private/");
  }
  otherprocess::TDatabaseOpener Opener() {
    return [this](const std::string& name, const std::string& folder) {
      Databases.push_back(std::make_unique<TVARURUDatabase>(nullptr));
      TVARURUDatabase& d = *Databases.back();
      d.SetSessionName("Other");
      d.SetDatabaseName("Other" + name);
      d.SetDirectory(folder);
      d.Open();
      return otherprocess::TSqlDatabase{d.Handle(), [name](const std::string& sql) { ExecSql("Other", "Other" + name, sql); }};
    };
  }

  TVARURUSession Session{nullptr};
  std::vector<std::unique_ptr<TVARURUDatabase>> Databases;
};

class QueryIsolationTest : public datatest::ComponentTest,
                           public ::testing::WithParamInterface<otherprocess::TChangeCase> {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    database->Open();
    const otherprocess::TSqlDatabase work{database->Handle(), [](const std::string& sql) { ExecSql("", "Work", sql); }};
    otherprocess::BuildT(work, otherprocess::FirstValues());
    otherprocess::BuildU(work);
    for (const otherprocess::TRead& read : otherprocess::Reads()) {
      queries.push_back(std::make_unique<TVARURUQuery>(nullptr));
      queries.back()->SetDatabaseName("Work");
      queries.back()->SetRequestLive(read.Live);
      queries.back()->SQL()->SetText(read.Sql);
    }
  }
  void TearDown() override {
    queries.clear();
    Session->SetStrictChangeDetection(false);
    ComponentTest::TearDown();
  }

  // Every query opened, its rows read as ExpectedReads writes them, and closed again (and
  // unprepared when asked).
  std::vector<std::string> Observe(bool unprepare) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < queries.size(); ++i) {
      TVARURUQuery& q = *queries[i];
      q.Open();
      for (q.First(); !q.Eof(); q.Next()) {
        std::string row;
        for (int f = 0; f < q.FieldCount(); ++f) row += (f > 0 ? "|" : "") + q.Fields()->Fields(f)->AsString();
        lines.push_back(std::to_string(i) + ": " + row);
      }
      q.Close();
      if (unprepare) q.UnPrepare();
    }
    return lines;
  }

  std::vector<std::unique_ptr<TVARURUQuery>> queries;
};

TEST_P(QueryIsolationTest, TheNextOpenSeesWhatAnotherProcessDid) {
  const TChange change = std::get<0>(GetParam());
  Session->SetStrictChangeDetection(std::get<1>(GetParam()));
  const std::string data = dir / "t.dat";

  const bool unprepare = otherprocess::KeepsCounter(change);
  ASSERT_EQ(Observe(unprepare), otherprocess::ExpectedReads(otherprocess::FirstValues()));
  const uint32_t counter = otherprocess::StoredChangeCounter(data);

  const std::string root = dir.Path();
  ostest::Child child([&](ostest::Child& c) {
    TOtherComponentSession own(root);
    otherprocess::TChangeMaker other(own.Opener(), root, root + "work/");
    c.Send(other.Apply(change, counter));
  });
  EXPECT_EQ(child.Receive().value_or(999), 0u) << "the other process's change failed";
  ASSERT_EQ(child.Wait(), 0);

  if (otherprocess::KeepsCounter(change)) {
    EXPECT_EQ(otherprocess::StoredChangeCounter(data), counter);
  }
  EXPECT_EQ(Observe(unprepare), otherprocess::ExpectedReads(otherprocess::ValuesAfter(change)));
}

INSTANTIATE_TEST_SUITE_P(Changes, QueryIsolationTest, otherprocess::ChangeCases(), otherprocess::ChangeCaseName);

}  // namespace
