// A client's session freed by the server command while the client still holds a canned SELECT
// result: by the client's logout, by the admin's removal of the session the killed client left
// dead, and by the dead-session sweep. The server serves on after each, and a later client on
// the same cached connection thread as a killed one runs its canned SELECT beside the result the
// dead session still holds.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/EngineErrors.h"
#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/tests/CursorTestSupport.h"
#include "engine/tables/tests/TablesTestSupport.h"
#include "platform/os/tests/TestSupport.h"
#include "server/tests/CommandFixture.h"

using namespace servertest;
namespace ar = AdminRequest;

namespace {

constexpr const char* SortedSelect = "SELECT ID, QTY FROM R ORDER BY QTY";
constexpr int Rows = 300;

// The thread id in a temporary result's name (process id, thread id, counter).
uint32_t ThreadOfName(const std::string& name) {
  const size_t first = name.find('_');
  const size_t second = first == std::string::npos ? first : name.find('_', first + 1);
  if (second == std::string::npos) return 0;
  return static_cast<uint32_t>(std::stoul(name.substr(first + 1, second - first - 1)));
}

// A client of the database "Sales" with a canned SELECT's statement kept open.
struct TClientWithResult {
  std::unique_ptr<TDataSession> Session;
  std::unique_ptr<TQueryStatement> Statement;
  uint32_t ResultCount() const { return static_cast<uint32_t>(Statement->GetResultCursor()->GetRecordCount()); }
  uint32_t ResultThread() const { return ThreadOfName(Statement->GetResultCursor()->GetTableName()); }
};

class ServerOpenResultTest : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    if (HasFatalFailure()) return;
    // R made in the folder before the server opens it: 300 rows of ID and QTY.
    const std::string folder = scratch.Path + "/sales/";
    std::filesystem::create_directories(folder);
    {
      TDataSession local(&clientEngine);
      TDataDirectory* d = local.OpenDataDirectory("Made", folder);
      TTableCreateInfo info;
      info.Fields = {cursortest::Field("ID", dtInteger), cursortest::Field("QTY", dtInteger)};
      info.Indexes = {cursortest::Index("ID", {1}, true)};
      TDataCursor c(d);
      c.SetTableName("R");
      c.SetExclusive(true);
      c.CreateTable(info);
      c.OpenCursor();
      cursortest::TRow row(c);
      for (int32_t i = 1; i <= Rows; ++i) {
        row.Init();
        row.Int("ID", i).Int("QTY", (i * 37) % 101);
        c.AppendRecord(row.Data());
      }
    }
    ASSERT_EQ(admin->Try(ar::AddDatabase, TParams().T("Sales").T("").T(folder)), 0) << admin->Message;
  }

  // Logged in, "Sales" open, the canned SELECT executed and kept.
  TClientWithResult OpenResult() {
    TClientWithResult c;
    c.Session = MainSession(DefaultAdminName, DefaultAdminPassword);
    c.Session->Connect();
    c.Session->Login();
    c.Statement = std::make_unique<TQueryStatement>(c.Session->OpenDataDirectory("Sales", ""));
    c.Statement->Prepare(SortedSelect);
    TDataCursor* result = nullptr;
    c.Statement->Execute(result);
    return c;
  }

  // A count the admin port answers; nullopt when the server does not answer (it has gone).
  std::optional<uint32_t> Count(uint16_t code) {
    uint32_t value = 0;
    if (admin->Try(code, {}, [&](TMessageReader& r) { value = r.ReadU32(); }) != 0) return std::nullopt;
    return value;
  }

  // Waits until the server holds that many sessions, or has stopped answering; what it last said.
  std::optional<uint32_t> WaitSessions(uint32_t wanted, uint16_t code = ar::GetSessions) {
    std::optional<uint32_t> seen;
    ostest::PollUntil(
        [&] {
          seen = Count(code);
          return !seen || *seen == wanted;
        },
        std::chrono::seconds(60));
    return seen;
  }

  // A client process that keeps a canned result open, then is killed: its session is left dead
  // with the result. Its session id and the thread of its result's name.
  void KilledClientWithResult(uint32_t& sessionId, uint32_t& thread) {
    ostest::Child child([&](ostest::Child& c) {
      TClientWithResult client = OpenResult();
      c.Send(client.ResultCount());
      c.Send(client.Session->GetConnectionId());
      c.Send(client.ResultThread());
      c.Receive();  // killed while it waits
    });
    EXPECT_EQ(child.Receive().value_or(0), static_cast<uint32_t>(Rows));
    sessionId = child.Receive().value_or(0);
    thread = child.Receive().value_or(0);
    ASSERT_NE(sessionId, 0u);
    ASSERT_NE(thread, 0u);
    // The child object's end kills the process.
  }

  // The server still serves: a new client's canned SELECT gives every row.
  void ExpectServing() {
    ASSERT_EQ(admin->Try(ar::GetServerName), 0) << "the server has gone: " << admin->Message;
    TClientWithResult c = OpenResult();
    EXPECT_EQ(c.ResultCount(), static_cast<uint32_t>(Rows));
    c.Statement.reset();
    c.Session->Logout();
  }
};

TEST_F(ServerOpenResultTest, ALogoutWithACannedResultOpen) {
  {
    TClientWithResult c = OpenResult();
    ASSERT_EQ(c.ResultCount(), static_cast<uint32_t>(Rows));
    c.Session->Logout();
  }
  EXPECT_EQ(WaitSessions(0), std::optional<uint32_t>(0));
  ExpectServing();
}

// The client's side of the same: a remote session freed while its statement still holds the
// server's result (its cursor lives in the session's own directory of remote results) frees the
// statement before that directory; its session on the server goes dead with the result.
TEST_F(ServerOpenResultTest, AClientSessionFreedWithItsCannedResultOpen) {
  {
    TClientWithResult c = OpenResult();
    ASSERT_EQ(c.ResultCount(), static_cast<uint32_t>(Rows));
    (void)c.Statement.release();  // the session frees it
    c.Session.reset();
  }
  EXPECT_EQ(WaitSessions(0, ar::GetConnectedSessions), std::optional<uint32_t>(0));
  EXPECT_EQ(Count(ar::GetSessions), std::optional<uint32_t>(1));
  ExpectServing();
}

TEST_F(ServerOpenResultTest, TheAdminRemovesAKilledClientsSessionWithACannedResultOpen) {
  uint32_t id = 0, thread = 0;
  KilledClientWithResult(id, thread);
  ASSERT_EQ(WaitSessions(0, ar::GetConnectedSessions), std::optional<uint32_t>(0));
  ASSERT_EQ(Count(ar::GetSessions), std::optional<uint32_t>(1)) << "the killed client's session stays, dead";
  uint8_t done = 0;
  EXPECT_EQ(admin->Try(ar::RemoveSession, TParams().U32(id), [&](TMessageReader& r) { done = r.ReadU8(); }), 0)
      << admin->Message;
  EXPECT_EQ(done, 1);
  EXPECT_EQ(WaitSessions(0), std::optional<uint32_t>(0));
  ExpectServing();
}

TEST_F(ServerOpenResultTest, TheSweepFreesAKilledClientsSessionWithACannedResultOpen) {
  uint32_t id = 0, thread = 0;
  KilledClientWithResult(id, thread);
  ASSERT_EQ(WaitSessions(0, ar::GetConnectedSessions), std::optional<uint32_t>(0));
  // The sweep every second, a dead session expired after one.
  ASSERT_EQ(admin->Try(ar::ModifyConfig, ConfigParams(50, 300, {}, 1, 1)), 0) << admin->Message;
  EXPECT_EQ(WaitSessions(0), std::optional<uint32_t>(0));
  EXPECT_NE(admin->WaitLogged("Dead session removed").Message, "");
  ExpectServing();
}

// The killed client's connection thread goes back to the cache with the dead session's result
// still held; the next clients are served by it (the first waiting thread of the cache) as soon
// as it waits again, and each runs its canned SELECT.
TEST_F(ServerOpenResultTest, TheNextClientOnAKilledClientsThreadRunsItsCannedSelect) {
  uint32_t id = 0, thread = 0;
  KilledClientWithResult(id, thread);
  ASSERT_EQ(WaitSessions(0, ar::GetConnectedSessions), std::optional<uint32_t>(0));
  bool sameThread = false;
  for (int attempt = 0; attempt < 50 && !sameThread; ++attempt) {
    TClientWithResult c;
    std::string message;
    const uint16_t code = tablestest::Raised([&] { c = OpenResult(); }, &message);
    ASSERT_EQ(code, 0) << message;
    EXPECT_EQ(c.ResultCount(), static_cast<uint32_t>(Rows));
    sameThread = c.ResultThread() == thread;
    c.Statement.reset();
    c.Session->Logout();
    ASSERT_EQ(WaitSessions(1), std::optional<uint32_t>(1)) << "only the dead session stays";
  }
  EXPECT_TRUE(sameThread) << "no later client was served by the killed client's thread";
}

}  // namespace
