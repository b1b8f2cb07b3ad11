// The components' ends and closes with what they hold still open: closing a database component
// ends its transaction though the session's private folder is the database's own (as the
// fixture has it) and a canned result was made there; a session, database or engine component
// that goes while its data sets hold canned results and open tables closes them first, and the
// data sets freed afterwards free nothing twice.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/VaruruQuery.h"
#include "data/tests/DataTestSupport.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using datatest::CodeOf;

class ComponentLifetimeTest : public datatest::ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    Run("CREATE TABLE T (ID INTEGER, QTY INTEGER, PRIMARY KEY (ID))");
    for (int i = 1; i <= 3; ++i) Run("INSERT INTO T VALUES (" + std::to_string(i) + ", " + std::to_string(10 - i) + ")");
  }

  static void Run(const std::string& sql, const std::string& database = "Work") {
    TVARURUQuery q(nullptr);
    q.SetDatabaseName(database);
    q.SQL()->SetText(sql);
    q.ExecSQL();
  }
  // A query of the database, its canned SELECT open.
  static std::unique_ptr<TVARURUQuery> OpenCanned(const std::string& database = "Work", const std::string& session = "") {
    auto q = std::make_unique<TVARURUQuery>(nullptr);
    q->SetSessionName(session);
    q->SetDatabaseName(database);
    q->SQL()->SetText("SELECT ID, QTY FROM T ORDER BY QTY");
    q->Open();
    return q;
  }
  std::vector<int> Ids() {
    TVARURUQuery q(nullptr);
    q.SetDatabaseName("Work");
    q.SQL()->SetText("SELECT ID FROM T ORDER BY ID");
    q.Open();
    std::vector<int> ids;
    for (q.First(); !q.Eof(); q.Next()) ids.push_back(static_cast<int>(q.FieldByName("ID")->AsInteger()));
    return ids;
  }
};

// An insert of one row of T through a session component of its own with a database component
// on the folder; its error code.
uint16_t InsertElsewhere(const std::string& folder, int id) {
  TVARURUSession other(nullptr);
  other.SetSessionName("Other");
  other.SetLockRetryCount(2);
  other.SetLockWaitTime(1);
  TVARURUDatabase d(&other);
  d.SetDatabaseName("OtherWork");
  d.SetDirectory(folder);
  TVARURUQuery q(nullptr);
  q.SetSessionName("Other");
  q.SetDatabaseName("OtherWork");
  q.SQL()->SetText("INSERT INTO T VALUES (" + std::to_string(id) + ", 0)");
  return CodeOf([&] { q.ExecSQL(); });
}

TEST_F(ComponentLifetimeTest, ClosingTheDatabaseEndsItsTransactionWithThePrivateFolderInIt) {
  ASSERT_EQ(Session->PrivateDir(), dir.Path());
  EXPECT_EQ(OpenCanned()->RecordCount(), 3);  // its result made in the folder, the query freed
  database->Open();
  database->StartTransaction();
  Run("INSERT INTO T VALUES (4, 0)");
  database->Close();

  EXPECT_EQ(InsertElsewhere(dir.Path(), 5), 0) << "another session of the process";
  {
    const std::string folder = dir.Path();
    ostest::Child child([&](ostest::Child& c) { c.Send(InsertElsewhere(folder, 6)); });
    EXPECT_EQ(child.Receive().value_or(999), 0u) << "another process";
    ASSERT_EQ(child.Wait(), 0);
  }
  database->Open();
  EXPECT_FALSE(database->InTransaction());
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 5, 6})) << "the transaction's row rolled back";
}

// Each case opens a canned query and a table on a database, then makes a component go under
// them; the data sets are closed by then, and are freed afterwards.
TEST_F(ComponentLifetimeTest, AComponentThatGoesClosesTheDataSetsOnItFirst) {
  struct Case {
    const char* name;
    std::function<void()> make;  // the session and database components of the case
    std::function<void()> end;   // the component that goes
    const char* session;
    const char* database;
  };
  std::unique_ptr<TVARURUSession> own;
  std::unique_ptr<TVARURUDatabase> ownDatabase;
  const auto makeOwnSession = [&] {
    own = std::make_unique<TVARURUSession>(nullptr);
    own->SetSessionName("Own");
    own->SetPrivateDir(dir.Path());
    ownDatabase = std::make_unique<TVARURUDatabase>(nullptr);
    ownDatabase->SetSessionName("Own");
    ownDatabase->SetDatabaseName("OwnWork");
    ownDatabase->SetDirectory(dir.Path());
  };
  const std::vector<Case> cases{
      {"a session component", makeOwnSession, [&] { own.reset(); }, "Own", "OwnWork"},
      {"a database component of another session", makeOwnSession, [&] { ownDatabase.reset(); }, "Own", "OwnWork"},
      {"the fixture's database component", [] {}, [&] { database.reset(); }, "", "Work"},
      {"the engine stopped", [] {}, [] { Engine->SetActive(false); }, "", "Work"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    std::unique_ptr<TVARURUQuery> query = OpenCanned(c.database, c.session);
    auto table = std::make_unique<TVARURUTable>(nullptr);
    table->SetSessionName(c.session);
    table->SetDatabaseName(c.database);
    table->SetTableName("T");
    table->Open();
    EXPECT_EQ(query->RecordCount(), 3);
    c.end();
    EXPECT_FALSE(query->Active());
    EXPECT_FALSE(table->Active());
    query.reset();
    table.reset();
    ownDatabase.reset();
    own.reset();
    if (!database) {
      database = std::make_unique<TVARURUDatabase>(nullptr);
      database->SetDatabaseName("Work");
      database->SetDirectory(dir.Path());
    }
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3}));
  }
}

}  // namespace
