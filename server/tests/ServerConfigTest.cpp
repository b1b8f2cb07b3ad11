/*
 * Checks what a configuration answers while it is in use: who may connect, who may log in, which
 * rights a name has, and which changes reach the disk. Each test starts from the defaults of a
 * fresh scratch directory, changes the object through its public methods and asks it again; the
 * save file matters only where a test looks for its presence or size. Two rules run through the
 * cases: names are compared without regard to case, and the first fitting pattern in sorted order
 * decides a user's rights.
 */
#include "server/ServerConfig.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/os/FileSystem.h"
#include "server/tests/ServerConfigTestSupport.h"

using configtest::Names;
using configtest::OpenConfig;
using configtest::TRecordingLog;

namespace {

class ServerConfigTest : public ::testing::Test {
 protected:
  // The name is given without an extension; the file appears as server.scf. None exists yet, so
  // every test begins with the default settings.
  void SetUp() override { config = OpenConfig(engine, log, dir / "server"); }

  // Wraps the output list in a plain vector, so that a test can compare names and order in one
  // line.
  std::vector<std::string> DatabaseNames(const std::string& user, bool onlyPermitted) {
    TStringList list;
    config->GetDatabaseNames(user, onlyPermitted, list);
    return Names(list);
  }

  TDataEngine engine;
  TRecordingLog log;
  ostest::ScratchDir dir;
  // Declared last so that it is destroyed first, while the engine, log and directory it was opened
  // with still exist.
  std::unique_ptr<TConfiguration> config;
};

TEST(WildcardMatchTest, Patterns) {
  // '*' stands for any run of characters, even an empty one, and '?' for exactly one. "abcbc"
  // against "*bc" needs a second try: the first "bc" is not at the end, so the match must move on
  // to the later one.
  struct Case {
    const char* Text;
    const char* Pattern;
    bool Match;
  } cases[] = {
      {"192.168.0.7", "*", true},         {"", "*", true},
      {"", "a*", false},                  {"192.168.0.7", "192.168.*", true},
      {"192.168.1.7", "192.168.0.*", false}, {"10.0.0.1", "10.0.0.?", true},
      {"10.0.0.12", "10.0.0.?", false},   {"alice", "ALICE", true},
      {"alice", "a*e", true},             {"alice", "a*x", false},
      {"abcbc", "*bc", true},             {"ab", "a?c", false},
      // A double-byte character is one character for '?' and never split by '*'.
      {"\x83\x41x", "?x", true},          {"\x83\x41", "\x83*", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.Text, c.Pattern), c.Match) << c.Text << " ~ " << c.Pattern;
  }
}

TEST_F(ServerConfigTest, FirstStartHasTheDefaults) {
  // These values are what a server runs with before anyone has configured it, so a changed default
  // has to be changed here as well.
  TConfigSettings settings = config->GetConfig();
  EXPECT_EQ(settings.AllowedAddresses, std::vector<std::string>{"*"});
  EXPECT_TRUE(settings.BlockedAddresses.empty());
  EXPECT_FALSE(settings.LoginsDisabled);
  EXPECT_EQ(settings.MaxConnections, 100);
  EXPECT_EQ(settings.ConnectionTimeout, 300);
  EXPECT_EQ(settings.DeadSessionInterval, 30);
  EXPECT_EQ(settings.DeadSessionExpiry, 43200);
  EXPECT_EQ(settings.MaxDeadSessions, 64);
  EXPECT_EQ(settings.TempDirectory, os::UserTempPath());
  EXPECT_TRUE(config->CheckLogin("Admin", DefaultAdminPassword));
  EXPECT_TRUE(config->IsAdminUser("admin"));
  // Setting the defaults does not count as a modification, and opening alone writes no file.
  EXPECT_FALSE(config->IsModified());
  EXPECT_TRUE(log.Take().empty());  // a missing file is no fault
  EXPECT_FALSE(os::FileExists(dir / "server.scf"));
}

TEST_F(ServerConfigTest, AddressChecks) {
  struct Case {
    std::vector<std::string> Allowed;
    std::vector<std::string> Blocked;
    const char* Address;
    // The underscore keeps the expected answer apart from the list of allowed patterns above.
    bool Allowed_;
  } cases[] = {
      {{}, {}, "127.0.0.1", false},
      {{"*"}, {"127.0.0.1"}, "127.0.0.1", false},
      {{"*"}, {"127.0.0.1"}, "127.0.0.2", true},
      {{"192.168.*"}, {}, "10.1.1.1", false},
      {{"10.*", "192.168.*"}, {"192.168.9.*"}, "192.168.1.4", true},
      {{"10.*", "192.168.*"}, {"192.168.9.*"}, "192.168.9.4", false},
  };
  for (const Case& c : cases) {
    // Starts from the current settings, so only the two lists change from case to case.
    TConfigSettings settings = config->GetConfig();
    settings.AllowedAddresses = c.Allowed;
    settings.BlockedAddresses = c.Blocked;
    config->ModifyConfig(settings);
    EXPECT_EQ(config->IsAddressAllowed(c.Address), c.Allowed_) << c.Address;
  }
}

TEST_F(ServerConfigTest, Users) {
  EXPECT_TRUE(config->AddUser("Alice", "Secret", false, "accounts"));
  EXPECT_FALSE(config->AddUser("ALICE", "other", true, ""));  // names ignore case
  // The refused duplicate must not have replaced the first entry's password.
  EXPECT_TRUE(config->CheckLogin("alice", "Secret"));
  EXPECT_FALSE(config->CheckLogin("alice", "secret"));  // passwords do not
  EXPECT_FALSE(config->CheckLogin("bob", "Secret"));
  EXPECT_FALSE(config->IsAdminUser("alice"));
  EXPECT_TRUE(config->IsModified());

  // Finds the user under another spelling; the listing further down still shows "Alice" as it was
  // first added.
  EXPECT_TRUE(config->ModifyUser("alice", "New", true, "boss"));
  std::string password, description;
  bool admin = false;
  ASSERT_TRUE(config->GetUser("Alice", password, description, admin));
  EXPECT_EQ(password, "New");
  EXPECT_EQ(description, "boss");
  EXPECT_TRUE(admin);
  EXPECT_TRUE(config->SetUserPassword("alice", "Third"));
  EXPECT_TRUE(config->CheckLogin("alice", "Third"));
  EXPECT_FALSE(config->ModifyUser("bob", "x", false, ""));
  EXPECT_FALSE(config->SetUserPassword("bob", "x"));
  EXPECT_FALSE(config->GetUser("bob", password, description, admin));

  TStringList names;
  config->GetUserNames(names);
  // Names come back sorted, with the default administrator among them.
  EXPECT_EQ(Names(names), (std::vector<std::string>{"Admin", "Alice"}));
  EXPECT_TRUE(config->DeleteUser("ALICE"));
  EXPECT_FALSE(config->DeleteUser("alice"));
  EXPECT_FALSE(config->CheckLogin("alice", "Third"));
}

TEST_F(ServerConfigTest, DatabaseRightsFollowTheFirstMatchingPattern) {
  // Starts as true, so the false checked below must be set by AddDatabase.
  bool failed = true;
  ASSERT_TRUE(config->AddDatabase("Sales", "the sales", "", failed));
  EXPECT_FALSE(failed);
  ASSERT_TRUE(config->AddDatabase("Stock", "", "", failed));
  ASSERT_TRUE(config->AddUser("Alice", "a", false, ""));
  ASSERT_TRUE(config->AddUser("Bob", "b", false, ""));
  // "A*" sorts before "Al*": its rights decide for Alice.
  EXPECT_TRUE(config->AddDatabaseUser("Sales", "Al*", AllRights));
  // The rights are bits: 1 | 4 gives the 5 that Alice gets below. It is added after "Al*" to show
  // that sorting, and not the order of adding, decides.
  EXPECT_TRUE(config->AddDatabaseUser("Sales", "A*", 1 | 4));
  // Refused as a duplicate of "A*", since patterns ignore case just as names do.
  EXPECT_FALSE(config->AddDatabaseUser("Sales", "a*", 1));
  EXPECT_FALSE(config->AddDatabaseUser("Nowhere", "a*", 1));
  EXPECT_TRUE(config->AddDatabaseUser("Stock", "B*", 2));  // no open right

  EXPECT_EQ(config->GetDatabaseUserRights("Sales", "Alice"), 5u);
  // Takes the user first and the database second, the reverse of GetDatabaseUserRights above. Both
  // are strings, so the compiler does not notice a swap.
  EXPECT_EQ(config->GetDatabaseRights("alice", "sales"), 5u);
  // "A*" fits "Admin" too and would give 5, but an administrator has all rights whatever the
  // patterns say.
  EXPECT_EQ(config->GetDatabaseRights("Admin", "Sales"), AllRights);
  // No pattern of this database fits Bob, which gives 0 and not an error.
  EXPECT_EQ(config->GetDatabaseRights("Bob", "Sales"), 0u);
  EXPECT_EQ(config->GetDatabaseRights("Alice", "Nowhere"), 0u);

  EXPECT_EQ(DatabaseNames("Bob", false), (std::vector<std::string>{"Sales", "Stock"}));
  EXPECT_EQ(DatabaseNames("Admin", true), (std::vector<std::string>{"Sales", "Stock"}));
  EXPECT_EQ(DatabaseNames("Alice", true), std::vector<std::string>{"Sales"});
  // Bob does have right 2 on Stock, but the permitted list asks for bit 1, the right to open.
  EXPECT_TRUE(DatabaseNames("Bob", true).empty());

  uint32_t rights = 0;
  // 1 | 8 makes the 9 read back below; the new value replaces the old 5 and is not merged with it.
  EXPECT_TRUE(config->ModifyDatabaseUser("Sales", "a*", 1 | 8));
  EXPECT_TRUE(config->GetDatabaseUser("sales", "A*", rights));
  EXPECT_EQ(rights, 9u);
  EXPECT_FALSE(config->ModifyDatabaseUser("Sales", "C*", 1));
  EXPECT_TRUE(config->DeleteDatabaseUser("Sales", "A*"));
  EXPECT_FALSE(config->DeleteDatabaseUser("Sales", "A*"));
  EXPECT_EQ(config->GetDatabaseRights("Alice", "Sales"), AllRights);  // now "Al*" decides
  TStringList patterns;
  EXPECT_TRUE(config->GetDatabaseUserNames("Sales", patterns));
  EXPECT_EQ(Names(patterns), std::vector<std::string>{"Al*"});
  EXPECT_FALSE(config->GetDatabaseUserNames("Nowhere", patterns));
  EXPECT_TRUE(config->DeleteDatabase("sales"));
  EXPECT_FALSE(config->DeleteDatabase("sales"));
  EXPECT_EQ(config->GetDatabaseRights("Alice", "Sales"), 0u);
}

TEST_F(ServerConfigTest, DatabaseDirectories) {
  bool failed = false;
  // A directory that is missing is made with its parents; '\' becomes '/'.
  std::string nested = dir.Path() + "data\\2026\\sales";
  // The scratch path already ends in a separator, so the nested name can be appended to it
  // directly.
  ASSERT_TRUE(config->AddDatabase("Sales", "", nested, failed));
  EXPECT_FALSE(failed);
  EXPECT_TRUE(os::DirectoryExists(dir / "data/2026/sales"));
  std::string description, directory;
  ASSERT_TRUE(config->GetDatabase("Sales", description, directory));
  EXPECT_EQ(directory, dir / "data/2026/sales");

  // One that cannot be made (a file stands in its path) adds nothing.
  std::ofstream(dir / "plain") << "x";
  // Creating a directory below a regular file fails, which is a reliable way to provoke the error.
  EXPECT_FALSE(config->AddDatabase("Broken", "", dir / "plain/sub", failed));
  EXPECT_TRUE(failed);
  EXPECT_FALSE(config->GetDatabase("Broken", description, directory));
  // A change that fails must leave the database with its earlier directory, as the next lines
  // check.
  EXPECT_FALSE(config->ModifyDatabase("Sales", "", dir / "plain/sub", failed));
  EXPECT_TRUE(failed);
  ASSERT_TRUE(config->GetDatabase("Sales", description, directory));
  EXPECT_EQ(directory, dir / "data/2026/sales");
  EXPECT_FALSE(config->ModifyDatabase("Nowhere", "", "", failed));
  // The flag speaks only of the directory. With an unknown name the result is false but the flag
  // is false too, so a caller can tell the two reasons apart.
  EXPECT_FALSE(failed);

  // A relative directory is given out as a full path, only to those who may open it.
  ASSERT_TRUE(config->AddDatabase("Rel", "", "reldb", failed));
  ASSERT_TRUE(config->AddUser("Bob", "b", false, ""));
  std::string full;
  EXPECT_TRUE(config->GetDatabaseDirectory("Admin", "Rel", full));
  // The path is completed from the current directory of the process and not from the place of the
  // configuration file.
  EXPECT_EQ(full, *os::CurrentDirectory() + "/reldb");
  // Bob has no pattern on this database yet; the "*" with right 1 added next is what opens it to
  // him.
  EXPECT_FALSE(config->GetDatabaseDirectory("Bob", "Rel", full));
  ASSERT_TRUE(config->AddDatabaseUser("Rel", "*", 1));
  EXPECT_TRUE(config->GetDatabaseDirectory("Bob", "Rel", full));
  // This directory was made in the current directory, outside the scratch directory, so the test
  // removes it itself.
  os::RemoveDirectory("reldb");
}

// Procedures follow the same rules as databases, with patterns, rights bits and full rights for
// administrators, but have no directory.
TEST_F(ServerConfigTest, Procedures) {
  EXPECT_TRUE(config->AddProcedure("Close", "month end"));
  EXPECT_FALSE(config->AddProcedure("close", ""));
  ASSERT_TRUE(config->AddUser("Bob", "b", false, ""));
  EXPECT_TRUE(config->AddProcedureUser("Close", "B*", 1));
  EXPECT_EQ(config->GetProcedureRights("Bob", "Close"), 1u);
  EXPECT_EQ(config->GetProcedureRights("Admin", "Close"), AllRights);
  EXPECT_TRUE(config->ModifyProcedure("Close", "year end"));
  std::string description;
  EXPECT_TRUE(config->GetProcedure("CLOSE", description));
  EXPECT_EQ(description, "year end");
  uint32_t rights = 0;
  // Lower case "b*" reaches the entry added as "B*"; 3 replaces the earlier 1.
  EXPECT_TRUE(config->ModifyProcedureUser("Close", "b*", 3));
  EXPECT_TRUE(config->GetProcedureUser("Close", "B*", rights));
  EXPECT_EQ(rights, 3u);
  EXPECT_TRUE(config->DeleteProcedureUser("Close", "B*"));
  // With its only pattern gone, the procedure gives Bob no rights.
  EXPECT_EQ(config->GetProcedureUserRights("Close", "Bob"), 0u);
  EXPECT_TRUE(config->DeleteProcedure("Close"));
  EXPECT_FALSE(config->GetProcedure("Close", description));
}

TEST_F(ServerConfigTest, EventRunsAndSaves) {
  TConfigEventSchedule schedule;
  schedule.Description = "nightly";
  schedule.RunKind = 2;
  schedule.Interval = 1;
  ASSERT_TRUE(config->AddEvent("Nightly", schedule));
  EXPECT_FALSE(config->AddEvent("NIGHTLY", schedule));
  const std::string file = dir / "server.scf";
  // Asks for the size anew at each call. value() throws when there is no file information, so the
  // file must exist by then.
  auto fileSize = [&] { return os::GetFileInfo(file).value().size; };
  ASSERT_TRUE(os::FileExists(file));

  // Running is memory only: removing the file shows whether a save happened.
  os::DeleteFile(file);
  EXPECT_TRUE(config->SetEventRunning("nightly", 1));
  EXPECT_FALSE(os::FileExists(file));
  // The claim fails because the event is already marked as running.
  EXPECT_FALSE(config->ClaimEventRun("Nightly"));
  EXPECT_TRUE(config->SetEventRunning("Nightly", 0));
  // A claim tests and sets the running mark in one call: the first succeeds, and the second fails
  // until something resets the mark.
  EXPECT_TRUE(config->ClaimEventRun("Nightly"));
  EXPECT_FALSE(config->ClaimEventRun("Nightly"));
  EXPECT_FALSE(config->ClaimEventRun("Missing"));
  EXPECT_FALSE(os::FileExists(file));

  // The last run is stored, unlike the running mark, so this call brings the deleted file back.
  EXPECT_TRUE(config->SetEventLastRun("Nightly", 46000.5));
  EXPECT_TRUE(os::FileExists(file));
  // The version alone takes 8 bytes, so anything larger has a body as well.
  EXPECT_GT(fileSize(), 8u);

  // A change of schedule keeps LastRun and Running.
  schedule.Interval = 3;
  EXPECT_TRUE(config->ModifyEvent("nightly", schedule));
  TConfigEventSchedule read;
  TDateTime lastRun = 0;
  uint32_t running = 0;
  ASSERT_TRUE(config->GetEvent("Nightly", read, lastRun, running));
  EXPECT_EQ(read.Interval, 3);
  EXPECT_EQ(read.Description, "nightly");
  EXPECT_EQ(lastRun, 46000.5);
  // Still 1 from the successful claim above, as ModifyEvent replaced only the schedule.
  EXPECT_EQ(running, 1u);
  EXPECT_FALSE(config->ModifyEvent("Missing", schedule));
  EXPECT_FALSE(config->SetEventLastRun("Missing", 1));
  EXPECT_TRUE(config->DeleteEvent("Nightly"));
  EXPECT_FALSE(config->GetEvent("Nightly", read, lastRun, running));
}

// Loading the defaults adds to what is there and clears nothing. The existing Admin keeps its
// password, while the address list, which accepts duplicates, ends up with "*" twice.
TEST_F(ServerConfigTest, DefaultsKeepAnAdminAlreadyRead) {
  ASSERT_TRUE(config->ModifyUser("Admin", "Mine", true, "kept"));
  config->SetDefaultConfiguration();
  EXPECT_TRUE(config->CheckLogin("Admin", "Mine"));
  TConfigSettings settings = config->GetConfig();
  EXPECT_EQ(settings.AllowedAddresses, (std::vector<std::string>{"*", "*"}));
}

TEST_F(ServerConfigTest, ApplyMakesTheTemporaryDirectory) {
  TConfigSettings settings = config->GetConfig();
  // The backslash is turned into '/' when the settings are stored; the directory itself is made
  // later, by ApplyConfiguration.
  settings.TempDirectory = dir / "tmp\\work";
  config->ModifyConfig(settings);
  EXPECT_EQ(config->GetConfig().TempDirectory, dir / "tmp/work");
  config->ApplyConfiguration();
  EXPECT_TRUE(os::DirectoryExists(dir / "tmp/work"));
}

// Names and texts hold at most 255 bytes. The 300-letter name is cut on adding, so its first 255
// letters are enough to log in.
TEST_F(ServerConfigTest, LongTextsAreCutToShortStrings) {
  std::string longName(300, 'n');
  // The excess is cut without an error: the call succeeds although all three texts are too long.
  ASSERT_TRUE(config->AddUser(longName, std::string(300, 'p'), false, std::string(400, 'd')));
  EXPECT_TRUE(config->CheckLogin(longName.substr(0, 255), std::string(255, 'p')));
  EXPECT_TRUE(config->CheckLogin(longName, std::string(255, 'p')));  // the name is looked up cut too
}

}  // namespace
