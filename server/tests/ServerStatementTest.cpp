// Statements through the server: one routine of SQL (inserts, a parameter, a live and a canned
// SELECT with their result cursors, an update, SQL transactions, an export) run on a local
// session and through the server with the same results; the export's file name is confined
// to the database's folder like every name a client gives the server.
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/core/ByteOrder.h"
#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "platform/text/Cp932.h"
#include "server/tests/ServerFixture.h"

using namespace servertest;

namespace {

class ServerStatementTest : public ServerFixture {};

// Runs sql (an integer parameter when given) and describes what it did: rows affected, then
// the result's rows as Code:Name.
std::string RunSql(TDataDirectory* d, const std::string& sql, bool live = false, const int32_t* parameter = nullptr) {
  TQueryStatement s(d);
  s.RequestLive = live;
  s.Prepare(sql);
  TDataCursor* result = nullptr;
  TFieldDefinition def = cursortest::Field("P", dtInteger);
  def.Offset = 0;
  const TFieldDefinition* defs[] = {&def};
  uint8_t values[5] = {1};
  if (parameter != nullptr) {
    PutI32(values + 1, *parameter);
    s.Execute(result, 1, defs, values);
  } else {
    s.Execute(result);
  }
  std::string text = std::to_string(s.RowsAffected);
  if (result != nullptr) {
    text += " [";
    cursortest::TRow row(*result);
    result->SetToBegin();
    while (result->GetNextRecord(row.Data()) == 0)
      text += std::to_string(row.GetInt("Code")) + ":" + row.GetStr("Name") + " ";
    text += "]";
  }
  return text;
}

std::vector<std::string> SqlWork(TDataDirectory* d) {
  std::vector<std::string> seen;
  seen.push_back(RunSql(d, "CREATE TABLE Jobs (Code INTEGER, Name VARCHAR(20), PRIMARY KEY (Code))"));
  for (int i = 1; i <= 4; ++i)
    seen.push_back(RunSql(d, "INSERT INTO Jobs VALUES (" + std::to_string(i * 10) + ", 'job" + std::to_string(i) + "')"));
  const int32_t from = 20;
  seen.push_back(RunSql(d, "SELECT Code, Name FROM Jobs WHERE Code >= ?", true, &from));
  seen.push_back(RunSql(d, "SELECT Code, Name FROM Jobs ORDER BY Name DESC"));
  seen.push_back(RunSql(d, "UPDATE Jobs SET Name = 'changed' WHERE Code = 30"));
  seen.push_back(RunSql(d, "START TRANSACTION"));
  seen.push_back(RunSql(d, "DELETE FROM Jobs WHERE Code > 10"));
  seen.push_back(RunSql(d, "ROLLBACK"));
  seen.push_back(RunSql(d, "SELECT Code, Name FROM Jobs", true));
  return seen;
}

}  // namespace

TEST_F(ServerStatementTest, SameResultsLocallyAndRemotely) {
  std::filesystem::create_directories(scratch.Path + "/main");
  std::filesystem::create_directories(scratch.Path + "/local");
  TDataSession local(&clientEngine);
  TDataDirectory* localDb = local.OpenDataDirectory("Local", scratch.Path + "/local/");
  std::vector<std::string> expected;
  ASSERT_NO_THROW(expected = SqlWork(localDb));
  EXPECT_EQ(expected[5], "3 [20:job2 30:job3 40:job4 ]");

  TDataSession remote(&clientEngine);
  Configure(remote);
  remote.Connect();
  remote.Login();
  TDataDirectory* remoteDb = remote.OpenDataDirectory("Main", "");
  EXPECT_EQ(SqlWork(remoteDb), expected);
  // On the server a plain name lands in the database's folder.
  EXPECT_NO_THROW(RunSql(remoteDb, "EXPORT TABLE Jobs TO \"jobs.txt\""));
  EXPECT_TRUE(std::filesystem::exists(scratch.Path + "/main/jobs.txt"));

  // A name outside the database's folder is refused before any file is touched.
  for (const char* name : {"../out.txt", "/tmp/out.txt", "sub/out.txt", "Jobs.dat"}) {
    SCOPED_TRACE(name);
    try {
      RunSql(remoteDb, std::string("EXPORT TABLE Jobs TO \"") + name + "\"");
      ADD_FAILURE() << "exported";
    } catch (const EVARURUEngineError& e) {
      EXPECT_EQ(e.ErrorCode, VARURU_OSEACCES);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(scratch.Path + "/out.txt"));
  remote.Logout();
}

// A client's statement reaches the databases the server's configuration names, as its cursors
// do: another database by its configured name, never a folder of the server's machine, and
// the in-memory database of that client alone.
// A statement's rights on another database are that database's, also when its name differs
// from the opened one's only in the second byte of a double-byte character ("ア" 83 41, "ヂ"
// 83 61).
TEST_F(ServerStatementTest, AnotherDatabasesRightsHoldForDoubleByteNames) {
  const std::string full = mbcs::Cp932Text("ア"), readOnly = mbcs::Cp932Text("ヂ");
  TConfiguration& config = server->GetConfiguration();
  bool failed = false;
  ASSERT_TRUE(config.AddDatabase(full, "", scratch.Path + "/full", failed));
  ASSERT_TRUE(config.AddDatabase(readOnly, "", scratch.Path + "/readonly", failed));
  ASSERT_TRUE(config.AddDatabaseUser(full, "Reader", AllRights));
  ASSERT_TRUE(config.AddDatabaseUser(readOnly, "Reader", 1));
  {
    TDataSession admin(&clientEngine);
    Configure(admin);
    admin.Connect();
    admin.Login();
    RunSql(admin.OpenDataDirectory(readOnly, ""), "CREATE TABLE Jobs (Code INTEGER, Name VARCHAR(20))");
    admin.Logout();
  }
  TDataSession reader(&clientEngine);
  Configure(reader, "Reader", "secret");
  reader.Connect();
  reader.Login();
  TDataDirectory* opened = reader.OpenDataDirectory(full, "");
  try {
    RunSql(opened, "INSERT INTO \"" + readOnly + "\\Jobs\" (Code) VALUES (1)");
    ADD_FAILURE() << "inserted without the right";
  } catch (const EVARURUEngineError& e) {
    EXPECT_EQ(e.ErrorCode, VARURU_REMOTENOTAUTH);
  }
  EXPECT_NO_THROW(RunSql(opened, "SELECT Code, Name FROM \"" + readOnly + "\\Jobs\""));  // bit 0 is granted
  reader.Logout();
}

TEST_F(ServerStatementTest, StatementsReachOnlyTheDatabasesTheServerNames) {
  bool failed = false;
  ASSERT_TRUE(server->GetConfiguration().AddDatabase("Sales", "", scratch.Path + "/sales", failed));
  ASSERT_TRUE(server->GetConfiguration().AddDatabaseUser("Sales", "Reader", 1));
  std::filesystem::create_directories(scratch.Path + "/main");
  std::filesystem::create_directories(scratch.Path + "/sales");
  std::filesystem::create_directories(scratch.Path + "/elsewhere");

  TDataSession admin(&clientEngine);
  Configure(admin);
  admin.Connect();
  admin.Login();
  TDataDirectory* sales = admin.OpenDataDirectory("Sales", "");
  RunSql(sales, "CREATE TABLE Jobs (Code INTEGER, Name VARCHAR(20), PRIMARY KEY (Code))");
  RunSql(sales, "INSERT INTO Jobs VALUES (7, 'sold')");
  TDataDirectory* main = admin.OpenDataDirectory("Main", "");
  EXPECT_EQ(RunSql(main, "SELECT Code, Name FROM \"Sales\\Jobs\""), "1 [7:sold ]");

  // A name the server does not know is refused, even where a folder of that name holds tables.
  std::filesystem::copy(scratch.Path + "/sales", scratch.Path + "/elsewhere/copy");
  for (const std::string& name : {std::string("Nowhere"), scratch.Path + "/elsewhere/copy"}) {
    SCOPED_TRACE(name);
    try {
      RunSql(main, "SELECT Code, Name FROM \"" + name + "\\Jobs\"");
      ADD_FAILURE() << "read";
    } catch (const EVARURUEngineError& e) {
      EXPECT_EQ(e.ErrorCode, VARURU_REMOTENODB);
    }
  }

  // The in-memory database of a client's statements is that of its cursors: a table its
  // statement made opens as a cursor, and the server's own in-memory database (where a statement of every client
  // would meet it) holds none of it.
  TDataDirectory* memory = admin.OpenDataDirectory("Memory", "");
  RunSql(memory, "CREATE TABLE Secret (Code INTEGER, Name VARCHAR(20), PRIMARY KEY (Code))");
  RunSql(memory, "INSERT INTO Secret VALUES (42, 'mine')");
  {
    TDataCursor c(memory);
    c.SetTableName("Secret");
    EXPECT_NO_THROW(c.OpenCursor());
  }
  TDataSession serverSide(server->GetEngine());
  TDataDirectory* shared = serverSide.OpenDataDirectory("Memory", "");
  TDataCursor c(shared);
  c.SetTableName("Secret");
  EXPECT_THROW(c.OpenCursor(), EVARURUEngineError);
  admin.Logout();
}

// The prepare reply carries the statement's parameter count only for clients of engine version
// 40300 or later: an older client reads the statement's table name straight after the flags.
TEST_F(ServerStatementTest, ParameterCountOnlyForClientsThatReadIt) {
  std::filesystem::create_directories(scratch.Path + "/main");
  {
    TDataSession local(&clientEngine);
    RunSql(local.OpenDataDirectory("Local", scratch.Path + "/main/"),
           "CREATE TABLE Jobs (Code INTEGER, Name VARCHAR(20), PRIMARY KEY (Code))");
  }
  for (const int64_t version : {int64_t{40200}, int64_t{40299}, int64_t{40300}, int64_t{40500}}) {
    SCOPED_TRACE(version);
    TRawClient raw = Raw();
    ASSERT_EQ(raw.Connect(version), 0);
    ASSERT_EQ(raw.Login("Admin", DefaultAdminPassword), 0);
    ASSERT_EQ(raw.Call(REQUEST_OPENDATADIR, [](TMessageWriter& w) { w.WriteText("Main"); }), 0);
    const uint32_t directory = raw.Reader.ReadU32();
    ASSERT_EQ(raw.Call(REQUEST_CREATESTMT, [&](TMessageWriter& w) { w.WriteU32(directory); }), 0);
    const uint32_t statement = raw.Reader.ReadU32();
    const std::string sql = "DELETE FROM Jobs WHERE Code = ?";
    ASSERT_EQ(raw.Call(REQUEST_PREPARESTMT,
                       [&](TMessageWriter& w) {
                         w.WriteU32(statement);
                         w.WriteU32(static_cast<uint32_t>(sql.size()));
                         w.WriteText(sql);
                         w.WriteBool(false);
                         w.WriteI32(-1);
                       }),
              0);
    TMessageReader& r = raw.Reader;
    r.ReadU8();  // kind
    for (int i = 0; i < 3; ++i) r.ReadBool();
    if (version >= 40300) {
      EXPECT_EQ(r.ReadU32(), 1u);
    }
    EXPECT_EQ(r.ReadText(), "Jobs");
    EXPECT_TRUE(r.AtEnd());
  }
}
