/*
 * Checks how a server configuration is written to disk and read back, by changing one
 * configuration object and then opening a second one on the same path. The fixture gives each test
 * its own engine, recording log and scratch directory, and the two objects have only the stored
 * file in common to pass settings through. Images of older or damaged files are built by hand:
 * TOldBody lays out the fields, Encrypted adds version, compression and encryption, and WriteFile
 * puts the result where Open looks. The log is part of the check, since it must stay empty after a
 * good load.
 */
#include "server/ServerConfigFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "engine/core/ByteOrder.h"
#include "engine/core/EngineFile.h"
#include "engine/core/Md5.h"
#include "engine/core/StringRoutines.h"
#include "engine/tables/DataSession.h"
#include "platform/os/FileSystem.h"
#include "server/ServerConfig.h"
#include "server/tests/ServerConfigTestSupport.h"

using configtest::Names;
using configtest::OpenConfig;
using configtest::TRecordingLog;

namespace {

using Bytes = std::vector<uint8_t>;

// Compared as a whole string with the first log entry after a bad load, so a change to the
// server's wording has to be made here too.
const char* const CorruptText = "Configuration file corrupted or invalid, server starting using default settings";

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers that
// index into the result first check the size or rely on a save having just succeeded.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates first, so a shorter image leaves no bytes of the previous case behind it.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A body of the older layouts, written field by field as the layout table gives it.
class TOldBody {
 public:
  // The scramble switch concerns string bytes only; numbers and lengths are written the same way
  // in both kinds of body.
  explicit TOldBody(bool scrambled) : Out(Body), Scrambled(scrambled) {}
  // The comma expression drops the writer's own result and returns this object, which lets a whole
  // record be written as one chain in file order.
  TOldBody& U8(uint8_t v) { return Out.U8(v), *this; }
  TOldBody& U16(uint16_t v) { return Out.U16(v), *this; }
  TOldBody& U32(uint32_t v) { return Out.U32(v), *this; }
  TOldBody& F64(double v) { return Out.F64(v), *this; }
  // Takes the string by value because the scrambling works in place and must not touch the
  // caller's text.
  TOldBody& Str(std::string s) {
    if (Scrambled && !s.empty()) {
      // Each string is scrambled by itself from the same two seeds, so its position in the body
      // does not matter. An empty string has no bytes to change and is passed over.
      XorScramble(reinterpret_cast<uint8_t*>(s.data()), static_cast<uint16_t>(s.size()), OldLayoutSeedA,
                  OldLayoutSeedB);
    }
    // The length goes out as four plain bytes ahead of the text: "Pw" takes 4 + 2 = 6 bytes,
    // scrambled or not.
    Out.U32(static_cast<uint32_t>(s.size()));
    Out.Bytes(s.data(), s.size());
    return *this;
  }
  // Items 1 to 7: addresses, switch, the five numbers, a directory, one user, one database.
  TOldBody& Common(bool byteRights) {
    // Each list starts with its count. Here that is one allowed pattern, one blocked address, and
    // the switch byte 1 that loads as LoginsDisabled.
    U32(1).Str("10.*").U32(1).Str("10.0.0.9").U8(1);
    // The first number, 7, is read back as MaxConnections and the last, 5, as MaxDeadSessions.
    U16(7).U16(60).U16(15).U16(600).U16(5).Str("/var/tmp/old");
    // A user in these layouts is four strings and an admin byte; the third string is the password
    // that the login check uses later.
    U32(1).Str("Carol").Str("Carol Full").Str("Pw").Str("old user").U8(1);
    // The directory is stored with backslashes on purpose: it has to come back as /srv/ledger. The
    // pattern "C*" is what gives Carol her rights.
    U32(1).Str("Ledger").Str("\\srv\\ledger").U32(1).Str("C*");
    // Rights close the record, in one byte or in four according to the layout. The value is 3
    // either way, so both cases can share one expectation.
    return byteRights ? U8(3) : U32(3);
  }
  // Must stay declared above Out: members are initialised in declaration order, and the writer's
  // constructor is handed this vector.
  Bytes Body;

 private:
  TByteWriter Out;
  bool Scrambled;
};

// Holds what every test here needs. Configurations are locals of the tests, so they are destroyed
// before the engine and log they were opened with.
class ServerConfigFileTest : public ::testing::Test {
 protected:
  std::string File() const { return dir / "server.scf"; }
  // Each call builds a new object from whatever the file holds at that moment. Without an argument
  // it reads the images that Encrypted makes.
  std::unique_ptr<TConfiguration> Open(const std::string& password = {}) {
    return OpenConfig(engine, log, File(), password);
  }
  // An image of the compressed layouts under the default password.
  Bytes Encrypted(int64_t version, const Bytes& body) {
    // Compression has to come before encryption, because the loader undoes the two in the opposite
    // order.
    Bytes packed = engine.CompressBuffer(body.data(), body.size(), 9);
    TMD5Digest key;
    // The key is the MD5 digest of the password text, so a change of letter case alone gives a
    // different key.
    MD5String(DefaultRemoteEncryptionPassword, key);
    TCryptoContext crypto = engine.InitCrypto(key.data(), key.size());
    // Encrypts in place, so the length stays that of the compressed body.
    engine.EncryptBuffer(crypto, packed.data(), packed.size());
    // The eight bytes of the version stay plain in front, as the loader needs them to choose the
    // layout before it can decrypt anything.
    Bytes image(8);
    PutI64(image.data(), version);
    image.insert(image.end(), packed.begin(), packed.end());
    return image;
  }
  // The result holds bare names without the directory, so a caller joins them to dir again before
  // opening one.
  std::vector<std::string> FilesLike(const std::string& pattern) { return os::ListFileNames(dir / pattern); }

  TDataEngine engine;
  TRecordingLog log;
  ostest::ScratchDir dir;
};

// The single numbers all differ, so two fields swapped between writer and reader show up. The
// interval of 300 does not fit in one byte and therefore tests both bytes of its stored form.
TConfigEventSchedule SampleSchedule() {
  TConfigEventSchedule s;
  s.Description = "weekly tidy";
  s.RunKind = 3;
  s.StartDate = 46000;
  s.EndDate = 47000;
  s.StartTime = 0.25;
  s.EndTime = 0.75;
  s.Interval = 300;
  s.Days = {1, 0, 1, 0, 1, 0, 1};
  s.DaySelector = 35;
  s.Weekday = 2;
  s.Months = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return s;
}

// The first configuration lives in an inner block and is gone before the second is opened, so
// every value checked below must have come from the file.
TEST_F(ServerConfigFileTest, EveryListSurvivesSaveAndLoad) {
  {
    auto config = Open();
    TConfigSettings settings = config->GetConfig();
    // Given out of alphabetical order, to show that address lists keep the order they were set in,
    // unlike the patterns of a database, which come back sorted.
    settings.AllowedAddresses = {"192.168.*", "10.*"};
    settings.BlockedAddresses = {"10.0.0.1"};
    settings.LoginsDisabled = true;
    // Five consecutive values, 7 to 11, make any mix-up among the neighbouring numbers visible.
    settings.MaxConnections = 7;
    settings.ConnectionTimeout = 8;
    settings.DeadSessionInterval = 9;
    settings.DeadSessionExpiry = 10;
    settings.MaxDeadSessions = 11;
    settings.TempDirectory = dir / "tmp";
    config->ModifyConfig(settings);
    ASSERT_TRUE(config->AddUser("Bob", "Pw", false, "clerk"));
    bool failed = false;
    ASSERT_TRUE(config->AddDatabase("Sales", "kept in memory", dir.Path(), failed));
    ASSERT_TRUE(config->AddDatabaseUser("Sales", "B*", 5));
    ASSERT_TRUE(config->AddDatabaseUser("Sales", "*", 1));
    ASSERT_TRUE(config->AddProcedure("Close", "kept in memory"));
    ASSERT_TRUE(config->AddProcedureUser("Close", "Bob", 1));
    ASSERT_TRUE(config->AddEvent("Tidy", SampleSchedule()));
    ASSERT_TRUE(config->SetEventLastRun("Tidy", 46100.5));
    // Set to a value other than 0 so that the 0 read after loading shows that the flag was
    // dropped.
    ASSERT_TRUE(config->SetEventRunning("Tidy", 1));
  }
  auto config = Open();
  // Take also empties the log. Nothing may have been reported while the file was loaded.
  EXPECT_TRUE(log.Take().empty());
  TConfigSettings settings = config->GetConfig();
  EXPECT_EQ(settings.AllowedAddresses, (std::vector<std::string>{"192.168.*", "10.*"}));
  EXPECT_EQ(settings.BlockedAddresses, std::vector<std::string>{"10.0.0.1"});
  EXPECT_TRUE(settings.LoginsDisabled);
  EXPECT_EQ(settings.MaxConnections, 7);
  EXPECT_EQ(settings.ConnectionTimeout, 8);
  EXPECT_EQ(settings.DeadSessionInterval, 9);
  EXPECT_EQ(settings.DeadSessionExpiry, 10);
  EXPECT_EQ(settings.MaxDeadSessions, 11);
  EXPECT_EQ(settings.TempDirectory, dir / "tmp");

  std::string password, description, directory;
  // Starts as the opposite of the expected result, so the false below has to be written by
  // GetUser.
  bool admin = true;
  ASSERT_TRUE(config->GetUser("Bob", password, description, admin));
  EXPECT_EQ(password, "Pw");
  EXPECT_EQ(description, "clerk");
  EXPECT_FALSE(admin);
  EXPECT_TRUE(config->IsAdminUser("Admin"));

  ASSERT_TRUE(config->GetDatabase("Sales", description, directory));
  EXPECT_EQ(description, "");  // descriptions live in memory only
  EXPECT_EQ(directory, dir.Path());
  TStringList patterns;
  ASSERT_TRUE(config->GetDatabaseUserNames("Sales", patterns));
  EXPECT_EQ(Names(patterns), (std::vector<std::string>{"*", "B*"}));
  // Both patterns fit Bob, but "*" sorts before "B*" and the first match decides: the answer is 1
  // and not 5.
  EXPECT_EQ(config->GetDatabaseUserRights("Sales", "Bob"), 1u);
  uint32_t rights = 0;
  ASSERT_TRUE(config->GetDatabaseUser("Sales", "B*", rights));
  EXPECT_EQ(rights, 5u);

  ASSERT_TRUE(config->GetProcedure("Close", description));
  EXPECT_EQ(description, "");
  EXPECT_EQ(config->GetProcedureUserRights("Close", "Bob"), 1u);

  TConfigEventSchedule read;
  TDateTime lastRun = 0;
  // The starting value 7 can be neither the stored state nor the default, so GetEvent must
  // overwrite it.
  uint32_t running = 7;
  ASSERT_TRUE(config->GetEvent("Tidy", read, lastRun, running));
  TConfigEventSchedule expected = SampleSchedule();
  EXPECT_EQ(read.Description, expected.Description);
  EXPECT_EQ(read.RunKind, expected.RunKind);
  EXPECT_EQ(read.StartDate, expected.StartDate);
  EXPECT_EQ(read.EndDate, expected.EndDate);
  EXPECT_EQ(read.StartTime, expected.StartTime);
  EXPECT_EQ(read.EndTime, expected.EndTime);
  EXPECT_EQ(read.Interval, expected.Interval);
  EXPECT_EQ(read.Days, expected.Days);
  EXPECT_EQ(read.DaySelector, expected.DaySelector);
  EXPECT_EQ(read.Weekday, expected.Weekday);
  EXPECT_EQ(read.Months, expected.Months);
  EXPECT_EQ(lastRun, 46100.5);
  EXPECT_EQ(running, 0u);  // never stored
}

TEST_F(ServerConfigFileTest, LayoutOfTheFileAndItsEventBytes) {
  auto config = Open();
  // With no users left, the user list shrinks to its four-byte count, which keeps the offsets
  // below fixed.
  ASSERT_TRUE(config->DeleteUser("Admin"));
  // A fresh settings object has empty address lists, so each of them also takes just four bytes in
  // the body.
  TConfigSettings settings;
  settings.TempDirectory = "";
  config->ModifyConfig(settings);
  ASSERT_TRUE(config->AddEvent("E", SampleSchedule()));

  Bytes body = TConfigurationFile::WriteBody(*config);
  // Counts and numbers up to the event: 4 + 4 + 1 + 10 + 4 (empty directory) + 4 + 4 + 4 + 4,
  // then the name "E" (4 + 1), the description (4 + 11), the run kind and four dates.
  size_t interval = 39 + 5 + 4 + 11 + 1 + 32;
  ASSERT_GE(body.size(), interval + 4);
  // The offset works out as 39 + 5 + 4 + 11 + 1 + 32 = 92. 300 is 0x012C and is stored low byte
  // first, as 2C 01. Two more bytes, 1 and 0, stand between it and the days; files depend on this
  // spacing, so it must not be closed up.
  EXPECT_EQ(Bytes(body.begin() + interval, body.begin() + interval + 4), (Bytes{0x2C, 0x01, 0x01, 0x00}));
  EXPECT_EQ(Bytes(body.begin() + interval + 4, body.begin() + interval + 11), (Bytes{1, 0, 1, 0, 1, 0, 1}));

  Bytes image = ReadFile(File());
  ASSERT_GE(image.size(), 8u);
  // The version can be read straight from the file, without a key.
  EXPECT_EQ(GetI64(image.data()), 40500);
  // The plain tail of fewer than 8 bytes is the compressed body's own tail.
  Bytes packed = engine.CompressBuffer(body.data(), body.size(), 9);
  // Encryption adds no padding: the file is exactly the version plus the compressed body.
  ASSERT_EQ(image.size(), 8 + packed.size());
  // Whole blocks of 8 bytes are encrypted and the remainder is left as it is. A body of 125 bytes
  // would have 15 blocks and a tail of 5. With a tail of 0 the comparison below covers nothing;
  // the next test makes sure that a tail occurs.
  size_t tail = packed.size() % 8;
  EXPECT_TRUE(std::equal(packed.end() - static_cast<long>(tail), packed.end(), image.end() - static_cast<long>(tail)));
  // The first block must differ from the compressed bytes, otherwise the body was stored without
  // encryption.
  EXPECT_FALSE(std::equal(packed.begin(), packed.begin() + 8, image.begin() + 8));

  struct stat st {};
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ServerConfigFileTest, BodiesWhoseLengthIsNoMultipleOfEightLoad) {
  auto config = Open();
  // Add users until the compressed body leaves a plain tail; a few tries always suffice.
  bool sawTail = false;
  for (int i = 0; i < 40 && !sawTail; ++i) {
    // The password grows by one letter per round to vary the compressed length. user0 gets zero
    // letters, which is why the login below passes an empty password.
    ASSERT_TRUE(config->AddUser("user" + std::to_string(i), std::string(i, 'p'), false, ""));
    // Each AddUser has already saved, so the file can be measured at once; the 8 version bytes are
    // taken off first.
    sawTail = (ReadFile(File()).size() - 8) % 8 != 0;
  }
  ASSERT_TRUE(sawTail);
  auto again = Open();
  EXPECT_TRUE(log.Take().empty());
  EXPECT_TRUE(again->CheckLogin("user0", ""));
}

TEST_F(ServerConfigFileTest, BackupsAndFailedSaves) {
  auto config = Open();
  ASSERT_TRUE(config->AddUser("Bob", "one", false, ""));
  EXPECT_FALSE(os::FileExists(dir / "server.scb"));  // the first write has nothing to keep
  // Kept to compare with the backup, which must hold the state from before the next change.
  Bytes first = ReadFile(File());
  ASSERT_TRUE(config->SetUserPassword("Bob", "two"));
  ASSERT_TRUE(os::FileExists(dir / "server.scb"));
  struct stat st {};
  ASSERT_EQ(stat((dir / "server.scb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The backup is the compressed image of the file before the change.
  {
    // The inner block ends the life of the engine file before its output is read back.
    TEngineFile restored(&engine);
    restored.FileName = dir / "restored";
    restored.CreateFile();
    restored.DecompressFromNamedFile(dir / "server.scb", false);
    restored.CloseFile();
  }
  EXPECT_EQ(ReadFile(dir / "restored"), first);

  // A save that cannot write its new image leaves the old file whole and says so.
  Bytes second = ReadFile(File());
  // A directory under the temporary name makes it impossible to create the new image there, which
  // forces the save to fail.
  ASSERT_TRUE(os::CreateDirectory(dir / "server.scf.tmp"));
  // Clears earlier entries so that the next check sees only what the failed save reports.
  log.Take();
  // The call still succeeds, because the password did change in memory; the failure shows only in
  // the log and in IsModified.
  ASSERT_TRUE(config->SetUserPassword("Bob", "three"));
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"Server could not save configuration file to disk"});
  EXPECT_EQ(ReadFile(File()), second);
  EXPECT_TRUE(config->IsModified());
  ASSERT_TRUE(os::RemoveDirectory(dir / "server.scf.tmp"));
  auto reloaded = Open();
  // The file still holds the second password, since "three" was never written.
  EXPECT_TRUE(reloaded->CheckLogin("Bob", "two"));
}

TEST_F(ServerConfigFileTest, ASaveCutShortIsTakenUpOrDropped) {
  Bytes image;
  {
    auto config = Open();
    ASSERT_TRUE(config->AddUser("Bob", "new", false, ""));
    image = ReadFile(File());
  }
  // Cut after the old file went and before the rename: the complete image is taken up.
  ASSERT_TRUE(os::MoveFile(File(), dir / "server.scf.tmp"));
  {
    // At this point only the temporary file exists, and opening has to rename it into place.
    auto config = Open();
    EXPECT_TRUE(config->CheckLogin("Bob", "new"));
    EXPECT_TRUE(log.Take().empty());
    // Byte for byte the same: the image was moved and not saved anew.
    EXPECT_EQ(ReadFile(File()), image);
    EXPECT_FALSE(os::FileExists(dir / "server.scf.tmp"));
  }
  // Cut while the new image was written: the old file holds, the fragment goes.
  WriteFile(dir / "server.scf.tmp", Bytes(image.begin(), image.begin() + 12));
  // The fragment is 12 bytes, the version and 4 bytes of body. Its valid version must not be
  // enough for it to replace the good file.
  auto config = Open();
  EXPECT_TRUE(config->CheckLogin("Bob", "new"));
  EXPECT_TRUE(log.Take().empty());
  EXPECT_FALSE(os::FileExists(dir / "server.scf.tmp"));
}

TEST_F(ServerConfigFileTest, PasswordsDifferingOnlyInCaseKeepTheKey) {
  {
    auto config = Open("Secret");
    ASSERT_TRUE(config->AddUser("Bob", "pw", false, ""));
    config->SetConfigPassword("SECRET");  // ignored: the same under case-insensitive comparison
    // This save must still use the key made from "Secret"; the last part of the test opens the
    // file with that password to show it.
    ASSERT_TRUE(config->SetUserPassword("Bob", "pw2"));
  }
  auto same = Open("secret");  // the key made from "secret" differs: the file does not load
  EXPECT_FALSE(same->CheckLogin("Bob", "pw2"));
  // Throws away the entries of the failed load, so that the last check speaks for the right
  // password alone.
  log.Take();
  // The failed file was kept aside: restore it and open with the right password.
  std::vector<std::string> aside = FilesLike("server.scf.*.failed");
  ASSERT_EQ(aside.size(), 1u);
  // The file was moved aside and not copied, which leaves its name free for the restore.
  EXPECT_FALSE(os::FileExists(File()));
  ASSERT_TRUE(os::MoveFile(dir / aside[0], File()));
  auto right = Open("Secret");
  EXPECT_TRUE(right->CheckLogin("Bob", "pw2"));
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(ServerConfigFileTest, CorruptFilesGiveDefaultsAndAreKeptAside) {
  Bytes good;
  {
    auto config = Open();
    ASSERT_TRUE(config->AddUser("Bob", "pw", false, ""));
    good = ReadFile(File());
  }
  TConfiguration plain(&engine, nullptr);
  Bytes body = TConfigurationFile::WriteBody(plain);  // an empty configuration's body

  // The count says one address and its length says 256, one more than a string may have. The 256
  // letters really follow, so the load must fail on the length and not on a body that is too
  // short.
  Bytes longString = TOldBody(false).U32(1).U32(256).Body;
  longString.resize(longString.size() + 256, 'a');
  struct Case {
    const char* Name;
    Bytes Image;
  } cases[] = {
      {"empty", Bytes{}},
      {"shorter than its version", Bytes{1, 2, 3}},
      {"truncated", Bytes(good.begin(), good.end() - 5)},
      {"garbage after the version", [&] {
         // A valid version followed by 56 filler bytes: the layout is recognised, and the failure
         // has to come from the body.
         Bytes b(good.begin(), good.begin() + 8);
         b.resize(64, 0x5A);
         return b;
       }()},
      {"body ends early", Encrypted(40500, Bytes(body.begin(), body.end() - 3))},
      {"string over 255 bytes", Encrypted(40500, longString)},
      {"old plain body ends early", [&] {
         Bytes b(8);
         PutI64(b.data(), 39000);
         Bytes old = TOldBody(true).Common(true).Body;
         // Leaves off the last byte, which is the one-byte rights value of the only database user.
         b.insert(b.end(), old.begin(), old.end() - 1);
         return b;
       }()},
  };
  // Files from earlier cases stay in the directory, so the count climbs from 1 to 7, and a reused
  // name would show up as a count that is too low.
  int aside = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(File(), c.Image);
    auto config = Open();
    std::vector<configtest::TLogEntry> entries = log.Take();
    // Asserted before indexing, as the lines below read both entries.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Category, ConfigLog::Error);
    EXPECT_EQ(entries[0].EventType, ConfigLog::EventConfiguration);
    EXPECT_EQ(entries[0].Message, CorruptText);
    // The file goes aside under a new name, which the log gives; its bytes are untouched.
    ASSERT_EQ(entries[1].Message.rfind("Configuration file kept as ", 0), 0u);
    // What follows the fixed words is the full path, ready to be opened as it stands.
    std::string kept = entries[1].Message.substr(std::string("Configuration file kept as ").size());
    EXPECT_EQ(ReadFile(kept), c.Image);
    EXPECT_EQ(FilesLike("server.scf.*.failed").size(), static_cast<size_t>(++aside));
    EXPECT_FALSE(os::FileExists(File()));
    // Defaults stand in.
    EXPECT_TRUE(config->CheckLogin("Admin", DefaultAdminPassword));
    EXPECT_TRUE(config->IsAddressAllowed("1.2.3.4"));
    // Falling back to the defaults does not count as a change, and no new file is written in place
    // of the one moved away.
    EXPECT_FALSE(config->IsModified());
  }
}

TEST_F(ServerConfigFileTest, OlderLayoutsLoad) {
  // 40400: compressed and encrypted, no procedures.
  TOldBody v40400(false);
  // Without a procedure list, the event count follows the databases directly. The event then has
  // its name, description, run kind, and start and end of date and time, in that order.
  v40400.Common(false).U32(1).Str("Tidy").Str("desc").U8(1).F64(1).F64(2).F64(0.1).F64(0.2);
  // An interval of 2, two filler bytes set to 9, then seven day bytes. If the reader did not skip
  // the fillers, the days would start with 9, 9 and the check on Days would fail.
  v40400.U16(2).U8(9).U8(9).U8(1).U8(1).U8(1).U8(1).U8(1).U8(0).U8(0).U8(0).U8(0);
  for (int m = 0; m < 12; ++m) v40400.U8(1);
  v40400.F64(45000);
  // 39000: plain, scrambled strings, one-byte rights, no events.
  TOldBody v39000(true);
  // The body ends with the rights byte: this layout has no count for procedures or events, and the
  // loader must not look for one.
  v39000.Common(true);
  Bytes plain(8);
  PutI64(plain.data(), 39000);
  // The body is appended as it is, neither compressed nor encrypted; only its strings are
  // scrambled.
  plain.insert(plain.end(), v39000.Body.begin(), v39000.Body.end());

  struct Case {
    const char* Name;
    Bytes Image;
    bool HasEvent;
  } cases[] = {{"40400", Encrypted(40400, v40400.Body), true}, {"39000", plain, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(File(), c.Image);
    auto config = Open();
    EXPECT_TRUE(log.Take().empty());
    TConfigSettings settings = config->GetConfig();
    EXPECT_EQ(settings.AllowedAddresses, std::vector<std::string>{"10.*"});
    EXPECT_EQ(settings.BlockedAddresses, std::vector<std::string>{"10.0.0.9"});
    EXPECT_TRUE(settings.LoginsDisabled);
    EXPECT_EQ(settings.MaxConnections, 7);
    EXPECT_EQ(settings.MaxDeadSessions, 5);
    EXPECT_EQ(settings.TempDirectory, "/var/tmp/old");
    EXPECT_TRUE(config->CheckLogin("carol", "Pw"));
    EXPECT_TRUE(config->IsAdminUser("Carol"));
    // The default administrator is not added to a file that loads, so Carol is the only user.
    EXPECT_FALSE(config->CheckLogin("Admin", DefaultAdminPassword));
    std::string description, directory;
    ASSERT_TRUE(config->GetDatabase("Ledger", description, directory));
    EXPECT_EQ(directory, "/srv/ledger");
    EXPECT_EQ(config->GetDatabaseUserRights("Ledger", "Carol"), 3u);
    TStringList procedures, events;
    config->GetProcedureNames("Admin", false, procedures);
    EXPECT_EQ(procedures.Count(), 0);
    config->GetEventNames(events);
    EXPECT_EQ(events.Count(), c.HasEvent ? 1 : 0);
    if (c.HasEvent) {
      TConfigEventSchedule s;
      TDateTime lastRun = 0;
      uint32_t running = 0;
      ASSERT_TRUE(config->GetEvent("Tidy", s, lastRun, running));
      EXPECT_EQ(s.Interval, 2);
      EXPECT_EQ(s.Days, (std::array<uint8_t, 7>{1, 1, 1, 1, 1, 0, 0}));
      EXPECT_EQ(s.EndTime, 0.2);
      EXPECT_EQ(lastRun, 45000);
    }
    // The next save writes the current layout, which loads again.
    ASSERT_TRUE(config->AddProcedure("P", ""));
    // The temporary vector lives until the end of the full expression, so its data pointer is
    // still valid when GetI64 reads from it.
    EXPECT_EQ(GetI64(ReadFile(File()).data()), 40500);
    auto again = Open();
    EXPECT_TRUE(again->CheckLogin("Carol", "Pw"));
    // Neither older layout has room for procedures, so finding "P" shows that the file really was
    // rewritten in the new one.
    EXPECT_TRUE(again->GetProcedure("P", description));
    EXPECT_TRUE(log.Take().empty());
  }
}

TEST_F(ServerConfigFileTest, MemoryFiles) {
  // This name lies outside the scratch directory, and both openings go through the same engine.
  const std::string name = "Memory/server";
  {
    auto config = OpenConfig(engine, log, name);
    ASSERT_TRUE(config->AddUser("Bob", "pw", false, ""));
    // A second change makes a second save, which has to replace a memory file that already exists.
    ASSERT_TRUE(config->AddUser("Eve", "pw", false, ""));
  }
  auto config = OpenConfig(engine, log, name);
  EXPECT_TRUE(config->CheckLogin("Bob", "pw"));
  EXPECT_TRUE(config->CheckLogin("Eve", "pw"));
  EXPECT_TRUE(log.Take().empty());
}

}  // namespace
