// Cursors through the server: one routine of table work run on a local session and on a remote
// session through the server, on two copies of one table, with the same results; a killed
// client's uncommitted rows gone and its committed ones kept.
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "server/tests/ServerFixture.h"

using namespace servertest;

namespace {

class ServerCursorTest : public ServerFixture {
 protected:
  // Makes the table Jobs (Code INTEGER primary, Name STRING(20) with an index ByName) in folder, on the server's
  // engine (a local session of its own).
  void MakeTable(const std::string& folder) {
    std::filesystem::create_directories(folder);
    TDataSession local(&engine);
    TDataDirectory* d = local.OpenDataDirectory("Made", folder + "/");
    TTableCreateInfo info;
    info.Fields = {cursortest::Field("Code", dtInteger), cursortest::Field("Name", dtString, 20)};
    info.Indexes = {cursortest::Index("Code", {1}, true), cursortest::Index("ByName", {2})};
    TDataCursor c(d);
    c.SetTableName("Jobs");
    c.SetExclusive(true);
    c.CreateTable(info);
  }
};

// The work, and what it saw: appends, a walk forwards and back with and without read-ahead, a
// delete, the counts, and a rollback that leaves nothing.
std::vector<std::string> Work(TDataDirectory* d) {
  std::vector<std::string> seen;
  TDataCursor c(d);
  c.SetTableName("Jobs");
  c.OpenCursor();
  cursortest::TRow row(c);
  for (int i = 1; i <= 5; ++i) {
    row.Init();
    row.Int("Code", i * 10).Str("Name", "job" + std::to_string(i));
    c.AppendRecord(row.Data());
  }
  auto walk = [&](bool forwards) {
    std::string text;
    if (forwards) c.SetToBegin();
    else c.SetToEnd();
    while ((forwards ? c.GetNextRecord(row.Data()) : c.GetPriorRecord(row.Data())) == 0)
      text += std::to_string(row.GetInt("Code")) + row.GetStr("Name") + "#" + std::to_string(c.GetRecordNumber()) + " ";
    return text;
  };
  seen.push_back(walk(true));
  seen.push_back(walk(false));
  c.SetReadAheadCount(3);
  seen.push_back(walk(true));
  c.SetToBegin();
  c.GetNextRecord(row.Data());
  c.GetNextRecord(row.Data());
  c.DeleteRecord(row.Data());
  seen.push_back(std::to_string(c.GetRecordCount()) + " " + std::to_string(c.GetTableRecordCount()));
  seen.push_back(walk(true));
  // Positioning by number, the current record, a change, and locks.
  c.SetToRecordNumber(3);
  c.GetCurrentRecord(row.Data(), false);
  seen.push_back(std::to_string(c.GetCurrentRecord(row.Data(), true)) + " " + std::to_string(row.GetInt("Code")));
  row.Str("Name", "changed");
  c.ModifyRecord(row.Data());
  c.Refresh();
  seen.push_back(std::to_string(c.CloneCurrentRecord(row.Data())) + " " + row.GetStr("Name"));
  c.SetIndexName("ByName");
  seen.push_back(walk(false));
  c.LockTable();
  c.UnlockTable();
  seen.push_back(std::to_string(c.LockSemaphore(5)) + std::to_string(c.LockSemaphore(5)) +
                 std::to_string(c.UnlockSemaphore(5)));
  c.FlushBuffers(true, false, true, true, false);
  c.FlushOSBuffers();
  d->StartTransaction();
  row.Init();
  row.Int("Code", 99).Str("Name", "dropped");
  c.AppendRecord(row.Data());
  d->RollbackTransaction();
  seen.push_back(walk(true));
  seen.push_back(c.GetTableSize() > 0 ? "sized" : "empty");
  c.CloseCursor();
  return seen;
}

}  // namespace

TEST_F(ServerCursorTest, SameResultsLocallyAndRemotely) {
  MakeTable(scratch.Path + "/main");
  MakeTable(scratch.Path + "/local");
  TDataSession local(&clientEngine);
  TDataDirectory* localDb = local.OpenDataDirectory("Local", scratch.Path + "/local/");
  std::vector<std::string> expected;
  ASSERT_NO_THROW(expected = Work(localDb));

  TDataSession remote(&clientEngine);
  Configure(remote);
  remote.Connect();
  remote.Login();
  TDataDirectory* remoteDb = remote.OpenDataDirectory("Main", "");
  EXPECT_EQ(Work(remoteDb), expected);
  EXPECT_EQ(expected[0], "10job1#1 20job2#2 30job3#3 40job4#4 50job5#5 ");
  remote.Logout();
}

TEST_F(ServerCursorTest, ReadOnlyUserCannotAppend) {
  MakeTable(scratch.Path + "/main");
  TDataSession remote(&clientEngine);
  Configure(remote, "Reader", "secret");
  remote.Connect();
  remote.Login();
  TDataDirectory* d = remote.OpenDataDirectory("Main", "");
  TDataCursor c(d);
  c.SetTableName("Jobs");
  c.OpenCursor();  // bit 0 is granted
  cursortest::TRow row(c);
  row.Init();
  row.Int("Code", 1);
  // The table comes read-only to a user without insert, update and delete rights.
  EXPECT_THROW(c.AppendRecord(row.Data()), EVARURUEngineError);
  c.CloseCursor();
  remote.Logout();
}

// A client whose connection breaks inside a transaction: its committed rows stay, its
// uncommitted row is gone once the sweep frees the dead session, and so is its lock.
TEST_F(ServerCursorTest, BrokenClientInsideATransaction) {
  MakeTable(scratch.Path + "/main");
  TDataSession lost(&clientEngine);
  Configure(lost);
  lost.Connect();
  lost.Login();
  TDataDirectory* d = lost.OpenDataDirectory("Main", "");
  auto c = std::make_unique<TDataCursor>(d);
  c->SetTableName("Jobs");
  c->OpenCursor();
  cursortest::TRow row(*c);
  d->StartTransaction();
  for (int code : {1, 2}) {
    row.Init();
    row.Int("Code", code);
    c->AppendRecord(row.Data());
  }
  d->CommitTransaction(true, true);
  d->StartTransaction();
  row.Init();
  row.Int("Code", 3);
  c->AppendRecord(row.Data());
  lost.Disconnect();  // the connection goes as with a killed process: no logout, no rollback
  ASSERT_TRUE(WaitUntil([&] { return server->GetConnectedSessionCount() == 0; }));

  TDataSession other(&clientEngine);
  Configure(other);
  other.Connect();
  other.Login();
  TDataDirectory* main = other.OpenDataDirectory("Main", "");
  // The dead session still holds the transaction lock.
  EXPECT_THROW(main->StartTransaction(), EVARURUEngineError);
  TConfigSettings s = server->GetConfiguration().GetConfig();
  s.MaxDeadSessions = 0;
  server->GetConfiguration().ModifyConfig(s);
  server->SweepDeadSessions();
  main->StartTransaction();
  main->RollbackTransaction();
  TDataCursor reader(main);
  reader.SetTableName("Jobs");
  reader.OpenCursor();
  cursortest::TRow seen(reader);
  std::vector<int32_t> codes;
  reader.SetToBegin();
  while (reader.GetNextRecord(seen.Data()) == 0) codes.push_back(seen.GetInt("Code"));
  EXPECT_EQ(codes, (std::vector<int32_t>{1, 2}));
  reader.CloseCursor();
  other.Logout();
  // The lost session's objects belong to a connection that is gone: freed without requests.
  c.reset();
}
