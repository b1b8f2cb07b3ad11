// Runs the engine's cursor, BLOB and SQL test tables through a database server: a server engine
// on 127.0.0.1 (ephemeral port) serves each test's scratch folder as a database of its own, and
// every session the fixtures open is a remote session of the test's engine logged in to it. The
// cases that look at engine internals a remote session does not have are left out below, each
// with its reason.
#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/DataEngine.h"
#include "engine/tables/tests/TestDatabaseHost.h"
#include "server/DataServer.h"
#include "server/ServerConfig.h"
#include "server/tests/ServerTestSupport.h"

namespace {

// One entry of the exclusion table. main joins the patterns into the Google Test filter and prints
// each with its reason, so adding or dropping an entry changes both the run and the printed list.
struct TLeftOut {
  // Goes into the filter verbatim, so one entry may hold several patterns parted by ':', as the
  // one for the two block-reuse BLOB cases does.
  const char* Pattern;  // gtest filter pattern
  const char* Reason;
};

// Cases that cannot run through a server, and why.
constexpr TLeftOut LeftOut[] = {
    // What the protocol does not carry.
    {"CursorOpenTest.OpenFlagsChooseTheStart",
     "the open request carries no no-positioning or physical-order flag: a remote cursor opens on its index"},
    {"CursorPositioningTest.PhysicalOrderWalksTheRecordSlots", "physical order is not carried by the open request"},
    {"RecordEditingTest.AnInsertStandsOnTheNewRecordInEitherOrder", "physical order is not carried by the open request"},
    {"RecordEditingTest.CountersWrapAndDeletedSlotsAreReused",
     "sets the table's counters, which a remote cursor holds only as its copy of the server's state"},
    // Engine internals of the client that a remote cursor does not have.
    {"CursorBlobsTest.WrittenBytesReadBackAcrossBlocks:CursorBlobsTest.RewritesReuseBlocksAndFreedBlocksServeTheNextBlob",
     "measures the BLOB file's size, which the client knows only from the open's table information"},
    {"CursorBlobsTest.ChainsShorterThanTheirSizeOrLoopingAreRefused", "writes into the table's files behind the engine"},
    {"RecordEditingTest.RefusedInsertsLeaveTheFilesAsTheyWere", "compares the table's files and header counters"},
    {"FilterKeyListTest.*", "counts a filter's key list, which the server keeps"},
    {"SelectTest.LiveColumnListsFilterByTheirOwnColumns", "reads the filter handle from the local parse tree"},
    {"SelectTest.CorrelatedSubSelectsInLiveResultsAndDataChanges",
     "reads the live result's cursor from the local parse tree"},
    {"SelectTest.AggregatesAndGroups",
     "takes the column count from the local parse tree; a remote result shows its working columns too"},
    {"SelectTest.RunningSumsAndHaving",
     "takes the column count from the local parse tree; a remote result shows its working columns too"},
    {"SelectTest.AveragesOfDatesAndTimes",
     "takes the column count from the local parse tree; a remote result shows its working columns too"},
    {"SelectTest.NoResultTableOutlivesItsStatement", "counts the files of the client's private folder"},
    {"SelectTest.SaveResultAndEvents", "saves the result into the database by its local folder"},
    {"SelectTest.ARowLimitKeepsTheFirstRowsOfTheKeysOrder",
     "changes the row limit of a prepared statement, which the prepare request alone carries"},
    {"DataChangeTest.OtherProcessesSeeEachCommitInterval",
     "reads the rows affected from the local parse tree during the statement"},
    {"CursorFiltersTest.ReplacingOneFilterJudgesOnlyThatOne",
     "counts the callback filter's calls: no request replaces a filter's tree, so the server takes the new tree as "
     "a filter of its own and drops the old one, and each rebuilds the view with every filter, the callback's too"},
};

// Owns the server engine and hands the fixtures databases opened through it. The constructor
// leaves the server listening, so Open can be called as soon as the object exists.
class TServerHost : public tablestest::TTestDatabaseHost {
 public:
  TServerHost() {
    RegisterServerLayer();
    Engine.EngineType = etServer;
    // These lock limits apply to the server's engine only; the engine that owns a test's sessions
    // keeps its own.
    Engine.TableReadLockRetryCount = Engine.TableWriteLockRetryCount = Engine.TableTransLockRetryCount = 3;
    Engine.TableReadLockWaitTime = Engine.TableWriteLockWaitTime = Engine.TableTransLockWaitTime = 1;
    TServerSettings settings;
    settings.ServerName = "Test server";
    settings.ServerMainAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port, so the real number is known only once the server
    // listens.
    settings.ServerMainPort = 0;
    // Scratch is declared before Engine and is already built here, so its path can be used.
    settings.ServerConfigFileName = Scratch.Path + "/tables";
    Engine.StartEngine(settings);
    Engine.GetServer()->StartMainServer();
  }
  // Stops the engine in the destructor body, while the scratch folder and the database map still
  // exist; members are destroyed only afterwards.
  ~TServerHost() override { Engine.StopEngine(); }

  // Brings the session as far as it still needs to go: made remote, connected and logged in, then
  // opened on the database that stands for the folder. Each step is skipped if already done, so a
  // second call on a logged-in session only opens another database.
  TDataDirectory* Open(TDataSession& s, const std::string& name, const std::string& path) override {
    if (!s.IsRemote()) {
      s.SetSessionType(true);
      s.RemoteAddress = "127.0.0.1";
      // Asks the running server for its port, since the configured value was 0.
      s.RemotePort = Engine.GetServer()->GetMainPort();
      s.RemoteUser = DefaultAdminName;
      s.RemotePassword = DefaultAdminPassword;
      s.RemoteTimeout = 60;
    }
    if (!s.IsConnected()) {
      s.Connect();
      s.Login();
    }
    return s.OpenDataDirectory(DatabaseOf(name, path), "");
  }

 private:
  // One server database per folder, named after the test's name and a number.
  std::string DatabaseOf(const std::string& name, const std::string& path) {
    // Held over lookup, numbering and insertion, so two threads opening the same folder cannot
    // both register it or draw the same number.
    std::lock_guard<std::mutex> guard(Mutex);
    auto found = Databases.find(path);
    // The folder alone decides: a path seen before keeps its first database name, even when the
    // caller now passes another name.
    if (found != Databases.end()) return found->second;
    // The number is the count of folders known so far plus one. With two folders registered, name
    // "Blobs" gives "Blobs3"; an empty name for the first folder gives "Db1".
    const std::string database = (name.empty() ? std::string("Db") : name) + std::to_string(Databases.size() + 1);
    bool failed = false;
    // A refusal marks the test as failed but does not stop it. The name is still stored below, so
    // later opens of that folder return it without asking the server again.
    if (!Engine.GetServer()->GetConfiguration().AddDatabase(database, "", path, failed))
      ADD_FAILURE() << "the server refused the database " << database << " at " << path;
    Databases.emplace(path, database);
    return database;
  }

  // Declared before Engine and so destroyed after it: the folder outlasts the engine that was
  // given a path inside it.
  servertest::TScratch Scratch;
  TDataEngine Engine;
  std::mutex Mutex;
  // Folder path to database name. Entries are never removed, which keeps the numbers rising.
  std::map<std::string, std::string> Databases;
};

// Ties the host's life to the test run: Google Test calls SetUp before the first test and TearDown
// after the last.
class TServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Host = std::make_unique<TServerHost>();
    // Publishes a plain pointer for the fixtures; ownership stays with Host.
    tablestest::TestDatabaseHost() = Host.get();
  }
  void TearDown() override {
    // Cleared before the host is destroyed, so the shared pointer never refers to a dead object.
    tablestest::TestDatabaseHost() = nullptr;
    Host.reset();
  }

 private:
  std::unique_ptr<TServerHost> Host;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Read after InitGoogleTest, so it already holds any filter given on the command line.
  std::string filter = ::testing::GTEST_FLAG(filter);
  std::string excluded;
  for (const TLeftOut& left : LeftOut) {
    if (!excluded.empty()) excluded += ':';
    excluded += left.Pattern;
  }
  // In a Google Test filter everything after '-' is excluded. "SelectTest.*" becomes
  // "SelectTest.*-A:B", while "SelectTest.*-SelectTest.X" already has its '-' and becomes
  // "SelectTest.*-SelectTest.X:A:B". A left-out case therefore stays out even when asked for by
  // name.
  if (filter.find('-') == std::string::npos) filter += "-" + excluded;
  else filter += ":" + excluded;
  ::testing::GTEST_FLAG(filter) = filter;
  // Skipped when tests are only listed, so the reasons do not mix with the list.
  if (!::testing::GTEST_FLAG(list_tests))
    for (const TLeftOut& left : LeftOut) std::cout << "not run remotely: " << left.Pattern << ": " << left.Reason << "\n";
  ::testing::AddGlobalTestEnvironment(new TServerEnvironment);
  // The environment must be registered before this call, which runs its SetUp and so starts the
  // server. Google Test owns the environment and deletes it.
  return RUN_ALL_TESTS();
}
