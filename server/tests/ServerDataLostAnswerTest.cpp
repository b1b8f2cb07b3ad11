// A question whether data may be lost that the client never answers (its connection broke
// while it was asked) is no consent: the server gives nothing up and the table stays as it was.
#include <gtest/gtest.h>

#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "server/tests/ServerFixture.h"

using namespace servertest;

namespace {

class ServerDataLostAnswerTest : public ServerFixture {};

void Sql(TDataDirectory* directory, const std::string& sql, bool askDataLost = false,
         const TStatementDataLostEvent& onDataLost = {}) {
  TQueryStatement statement(directory);
  statement.SetDataLostEvent(onDataLost);
  statement.Prepare(sql);
  TDataCursor* result = nullptr;
  statement.Execute(result, 0, nullptr, nullptr, false, askDataLost, false);
}

// Asked, the client loses its connection before its answer goes out.
struct TLostAnswer {
  TDataSession* Session;
  int Asked = 0;
  void Lost(TQueryStatement*, uint8_t, const std::string&, bool& proceed, bool&) {
    ++Asked;
    proceed = false;
    Session->Disconnect();
  }
};

TEST_F(ServerDataLostAnswerTest, NoAnswerKeepsTheData) {
  TDataSession remote(&clientEngine);
  Configure(remote);
  remote.Connect();
  remote.Login();
  TDataDirectory* db = remote.OpenDataDirectory("Main", "");
  Sql(db, "CREATE TABLE Jobs (ID INTEGER, N INTEGER, PRIMARY KEY (ID))");
  Sql(db, "INSERT INTO Jobs VALUES (1, 5)");
  Sql(db, "INSERT INTO Jobs VALUES (2, 6)");

  TLostAnswer client{&remote};
  try {
    Sql(db, "ALTER TABLE Jobs DROP N", true, TStatementDataLostEvent::Of<&TLostAnswer::Lost>(&client));
    ADD_FAILURE() << "the statement came back";
  } catch (const EVARURUEngineError& e) {
    EXPECT_EQ(e.ErrorCode, VARURU_REMOTECOMMLOST);
  }
  EXPECT_EQ(client.Asked, 1);
  remote.Logout();
  ASSERT_TRUE(WaitUntil([&] { return server->GetSessionCount() == 0; }));

  TDataSession local(&engine);
  TDataDirectory* folder = local.OpenDataDirectory("", scratch.Path + "/main");
  TDataCursor jobs(folder);
  jobs.SetTableName("Jobs");
  jobs.OpenCursor();
  EXPECT_EQ(jobs.GetFieldCount(), 2u);
  EXPECT_EQ(jobs.GetRecordCount(), 2u);
  jobs.CloseCursor();
}

}  // namespace
