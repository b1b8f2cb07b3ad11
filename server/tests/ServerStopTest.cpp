// Stopping the server command while a request waits for a lock another client holds: the wait
// ends at once, the stop is done within seconds, and the work of every open transaction is
// rolled back.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/core/EngineErrors.h"
#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "platform/os/tests/TestSupport.h"
#include "server/tests/CommandFixture.h"

using namespace servertest;
namespace ar = AdminRequest;

namespace {

class ServerStopTest : public CommandFixture {
 protected:
  void Exec(TDataDirectory* db, const std::string& sql) {
    TQueryStatement statement(db);
    statement.Prepare(sql);
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, nullptr, nullptr);
  }
  // Whether a thread of the server is named "lock wait", asked until one is or 30 s have passed.
  bool ServerThreadWaitsForLock() {
    return ostest::PollUntil([this] { return ostest::HasThreadNamed(command->Pid, "lock wait"); },
                             std::chrono::seconds(30));
  }
  int32_t Rows(TDataDirectory* db) {
    TQueryStatement statement(db);
    statement.Prepare("SELECT ID FROM t");
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, nullptr, nullptr);
    return result ? result->GetRecordCount() : -1;
  }
};

}  // namespace

// A holds the transaction lock with an uncommitted row; B waits for it. SIGTERM ends B's wait
// and the server well before the lock's tries (about 100 s) would run out; after a restart
// only the committed row is there.
TEST_F(ServerStopTest, StopEndsLockWaitsAndRollsBack) {
  ASSERT_EQ(admin->Try(ar::AddDatabase, TParams().T("Sales").T("").T(scratch.Path + "/sales")), 0) << admin->Message;
  auto a = MainSession(DefaultAdminName, DefaultAdminPassword);
  a->Connect();
  a->Login();
  TDataDirectory* da = a->OpenDataDirectory("Sales", "");
  Exec(da, "CREATE TABLE t (ID INTEGER, PRIMARY KEY (ID))");
  Exec(da, "INSERT INTO t (ID) VALUES (1)");
  da->StartTransaction();
  Exec(da, "INSERT INTO t (ID) VALUES (2)");

  auto b = MainSession(DefaultAdminName, DefaultAdminPassword);
  b->Connect();
  b->Login();
  TDataDirectory* db = b->OpenDataDirectory("Sales", "");
  std::atomic<bool> failed{false};
  std::thread waiter([&] {
    try {
      db->StartTransaction();
    } catch (const std::exception&) {
      failed = true;
    }
  });
  // The stop is to meet a request that waits: a server thread waiting for a lock bears the
  // name "lock wait".
  ASSERT_TRUE(ServerThreadWaitsForLock()) << "the waiter's request never waited for the lock";
  admin.reset();
  ASSERT_EQ(kill(command->Pid, SIGTERM), 0);
  EXPECT_EQ(command->Wait(20000), 0) << "the stop waited for the lock" << command->Text;
  waiter.join();
  EXPECT_TRUE(failed.load());
  b.reset();
  a.reset();
  command.reset();

  Start();
  auto c = MainSession(DefaultAdminName, DefaultAdminPassword);
  c->Connect();
  c->Login();
  EXPECT_EQ(Rows(c->OpenDataDirectory("Sales", "")), 1);
  c->Logout();
}
