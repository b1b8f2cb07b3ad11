// The rights of a user who is no administrator, through the server command: each kind of SQL
// statement against each right bit of the database; the statements that read or change rows
// read the rights again from the configuration, the others check the mask the database holds;
// a refusal's log line names the server as the client's message does; and request 990 on the
// main port, a user asking for his own rights.
#include <gtest/gtest.h>

#include "engine/core/EngineErrors.h"
#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "server/tests/CommandFixture.h"

using namespace servertest;
namespace ar = AdminRequest;

namespace {

class ServerRightsTest : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    sales = scratch.Path + "/sales";
    ASSERT_EQ(admin->Try(ar::AddUser, TParams().T("Clerk").T("pw").T("").U8(0)), 0) << admin->Message;
    ASSERT_EQ(admin->Try(ar::AddDatabase, TParams().T("Sales").T("").T(sales)), 0) << admin->Message;
    ASSERT_EQ(admin->Try(ar::AddDatabaseUser, TParams().T("Sales").T("Clerk").U32(AllRights)), 0) << admin->Message;
  }
  void SetRights(uint32_t rights) {
    ASSERT_EQ(admin->Try(ar::ModifyDatabaseUser, TParams().T("Sales").T("Clerk").U32(rights)), 0) << admin->Message;
  }
  // Runs sql as the clerk on a fresh opening of Sales: 0, or the error's code (its message in
  // Message).
  uint16_t Run(TDataDirectory* db, const std::string& sql) {
    try {
      TQueryStatement statement(db);
      statement.Prepare(sql);
      TDataCursor* result = nullptr;
      statement.Execute(result, 0, nullptr, nullptr);
      Message.clear();
      return 0;
    } catch (const EVARURUEngineError& e) {
      Message = e.what();
      return e.ErrorCode;
    }
  }

  std::string sales;
  std::string Message;
};

}  // namespace

// Every statement kind is refused with 11288 naming the user and the database by its name when
// its bit is clear, and runs when every bit is set. The cases run in an order where each
// success leaves what the next needs.
TEST_F(ServerRightsTest, EachStatementKindChecksItsBit) {
  struct TCase {
    const char* Sql;
    unsigned Bit;
  };
  const TCase cases[] = {
      {"CREATE TABLE t (ID INTEGER, N INTEGER, PRIMARY KEY (ID))", 4},
      {"INSERT INTO t (ID, N) VALUES (1, 10)", 1},
      {"SELECT * FROM t", 0},
      {"UPDATE t SET N = 11 WHERE ID = 1", 2},
      {"CREATE INDEX ByN ON t (N)", 4},
      {"ALTER TABLE t ADD C INTEGER", 5},
      {"DROP INDEX t.ByN", 6},
      {"OPTIMIZE TABLE t", 8},
      {"VERIFY TABLE t", 8},
      {"REPAIR TABLE t", 8},
      {"DELETE FROM t WHERE ID = 1", 3},
      {"EMPTY TABLE t", 3},
      {"RENAME TABLE t TO u", 7},
      {"DROP TABLE u", 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    SetRights(AllRights & ~(uint32_t{1} << c.Bit));
    {
      auto session = MainSession("Clerk", "pw");
      session->Connect();
      session->Login();
      if (c.Bit == 0) {
        // Without the right to open tables the database does not open at all.
        try {
          session->OpenDataDirectory("Sales", "");
          ADD_FAILURE() << "opened";
        } catch (const EVARURUEngineError& e) {
          EXPECT_EQ(e.ErrorCode, VARURU_REMOTENODB);
        }
      } else {
        TDataDirectory* db = session->OpenDataDirectory("Sales", "");
        EXPECT_EQ(Run(db, c.Sql), VARURU_REMOTENOTAUTH) << Message;
        EXPECT_NE(Message.find("'Clerk'"), std::string::npos) << Message;
        EXPECT_NE(Message.find("'Sales'"), std::string::npos) << Message;
        EXPECT_EQ(Message.find(sales), std::string::npos) << Message;
      }
      session->Logout();
    }
    SetRights(AllRights);
    auto session = MainSession("Clerk", "pw");
    session->Connect();
    session->Login();
    TDataDirectory* db = session->OpenDataDirectory("Sales", "");
    EXPECT_EQ(Run(db, c.Sql), 0) << Message;
    session->Logout();
  }
  // The log names the database too.
  EXPECT_NE(LogFile().find("'Sales'"), std::string::npos);
}

// A statement that reads or changes no rows (CREATE TABLE) checks the mask the open database
// holds: a change of the configuration reaches it with the next opening (or with the next
// statement that reads the rights again).
TEST_F(ServerRightsTest, TheMaskOfTheOpeningHolds) {
  auto session = MainSession("Clerk", "pw");
  session->Connect();
  session->Login();
  TDataDirectory* db = session->OpenDataDirectory("Sales", "");
  SetRights(1);
  EXPECT_EQ(Run(db, "CREATE TABLE t (ID INTEGER)"), 0) << Message;
  auto second = MainSession("Clerk", "pw");
  second->Connect();
  second->Login();
  TDataDirectory* again = second->OpenDataDirectory("Sales", "");
  EXPECT_EQ(Run(again, "INSERT INTO t (ID) VALUES (1)"), VARURU_REMOTENOTAUTH) << Message;
  second->Logout();
  session->Logout();
}

// INSERT, like every statement that reads or changes rows, reads the user's rights from the
// configuration as it runs: a change made through the admin port while the database stays open
// acts on the next INSERT of that opening, and the refused one adds nothing.
TEST_F(ServerRightsTest, ARightsChangeActsOnTheNextInsertOfAnOpenDatabase) {
  auto session = MainSession("Clerk", "pw");
  session->Connect();
  session->Login();
  TDataDirectory* db = session->OpenDataDirectory("Sales", "");
  ASSERT_EQ(Run(db, "CREATE TABLE t (ID INTEGER)"), 0) << Message;
  EXPECT_EQ(Run(db, "INSERT INTO t (ID) VALUES (1)"), 0) << Message;
  SetRights(AllRights & ~(uint32_t{1} << 1));
  EXPECT_EQ(Run(db, "INSERT INTO t (ID) VALUES (2)"), VARURU_REMOTENOTAUTH) << Message;
  EXPECT_NE(Message.find("The user 'Clerk' is not authorized to perform this operation with the database 'Sales' "
                         "on the database server at '127.0.0.1'"),
            std::string::npos)
      << Message;
  SetRights(AllRights);
  EXPECT_EQ(Run(db, "INSERT INTO t (ID) VALUES (3)"), 0) << Message;
  {
    TDataCursor rows(db);
    rows.SetTableName("t");
    rows.OpenCursor();
    EXPECT_EQ(rows.GetRecordCount(), 2);
  }
  session->Logout();
}

// The server's log line of a refusal names the server where the client's message does: the
// address the client reached it at, not an empty one.
TEST_F(ServerRightsTest, TheLoggedRefusalNamesTheServer) {
  SetRights(AllRights & ~(uint32_t{1} << 4));
  auto session = MainSession("Clerk", "pw");
  session->Connect();
  session->Login();
  TDataDirectory* db = session->OpenDataDirectory("Sales", "");
  EXPECT_EQ(Run(db, "CREATE TABLE t (ID INTEGER)"), VARURU_REMOTENOTAUTH) << Message;
  session->Logout();
  admin->WaitLogged("Logout");
  const std::string line =
      "Engine error [VARURU Engine Error # 11288 The user 'Clerk' is not authorized to perform this operation with "
      "the database 'Sales' on the database server at '127.0.0.1']";
  const std::string log = LogFile();
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find("database server at ''"), std::string::npos) << log;
}

// Request 990 on the main port: a user's own rights; another user's, a database he is not on
// and an unknown database are refused.
TEST_F(ServerRightsTest, OwnRightsOnTheMainPort) {
  SetRights(0x13);
  ASSERT_EQ(admin->Try(ar::AddUser, TParams().T("Other").T("pw").T("").U8(0)), 0) << admin->Message;
  ASSERT_EQ(admin->Try(ar::AddDatabase, TParams().T("Private").T("").T(scratch.Path + "/private")), 0);
  auto session = MainSession("Clerk", "pw");
  session->Connect();
  session->Login();
  struct TCase {
    const char* Database;
    const char* User;
    uint16_t Result;
  };
  const TCase cases[] = {
      {"Sales", "Clerk", 0},
      {"sales", "clerk", 0},
      {"Sales", "Other", VARURU_REMOTENODBUSER},
      {"Private", "Clerk", VARURU_REMOTENODBUSER},
      {"Nowhere", "Clerk", VARURU_REMOTENODB},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Database) + "/" + c.User);
    uint32_t rights = 0;
    uint16_t result = 0;
    try {
      session->RemoteRequest(
          990,
          [&](TMessageWriter& w) {
            w.WriteText(c.Database);
            w.WriteText(c.User);
          },
          [&](TMessageReader& r) { rights = r.ReadU32(); });
    } catch (const EVARURUEngineError& e) {
      result = e.ErrorCode;
    }
    EXPECT_EQ(result, c.Result);
    if (c.Result == 0) {
      EXPECT_EQ(rights, 0x13u);
    }
  }
  session->Logout();
}
