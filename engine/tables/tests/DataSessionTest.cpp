/*
 * Checks a session as the owner of settings, passwords, event hooks and open directories. Settings
 * and hooks are stored and read back, passwords are turned into keys that can recognise a block
 * they encrypted, and directories are shared by path and counted by use. Freeing a session must
 * roll back and free what it opened while the engine's files still exist, so the later tests fix
 * the order in which the engine, its default session and the directories go.
 */
#include "engine/tables/DataSession.h"

#include <unistd.h>

#include <string>

#include "engine/core/OSWrappers.h"
#include "engine/tables/tests/TablesTestSupport.h"
#include "platform/os/FileSystem.h"
#include "platform/os/tests/TestSupport.h"

namespace {

using tablestest::Raised;

class DataSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { tablestest::StartQuickEngine(engine); }

  // The session is declared last and so destroyed first, while the folder and the engine it points
  // to still exist.
  TDataEngine engine;
  ostest::ScratchDir dir;
  TDataSession session{&engine};
};

TEST_F(DataSessionTest, Defaults) {
  EXPECT_EQ(session.GetEngine(), &engine);
  EXPECT_EQ(session.GetProgressSteps(), 20);
  EXPECT_EQ(session.GetLockRetryCount(), 15);
  EXPECT_EQ(session.GetLockWaitTime(), 100);
  EXPECT_EQ(session.GetLockProtocol(), lpPessimistic);
  EXPECT_FALSE(session.GetForceBufferFlush());
  EXPECT_FALSE(session.GetStrictChangeDetection());
  EXPECT_EQ(session.GetSessionType(), stLocal);
  EXPECT_FALSE(session.GetRemoteEncryption());
  EXPECT_EQ(session.GetRemoteEncryptionPassword(), "quintbarrow");
  EXPECT_EQ(session.RemoteCompression, 0);
  EXPECT_EQ(session.RemoteAddress, "127.0.0.1");
  EXPECT_EQ(session.RemotePort, 12005);
  EXPECT_EQ(session.RemoteTimeout, 300);
  EXPECT_FALSE(session.GetRemotePing());
  EXPECT_EQ(session.GetRemotePingInterval(), 0);
  EXPECT_EQ(session.PasswordCount(), 0);
  // Making a session opens no folder. Directories appear when they are asked for.
  EXPECT_EQ(session.DirectoryCount(), 0);
  // Temporary tables go to a folder of the user's own under the temporary folder.
  EXPECT_EQ(session.GetPrivateDir(), GetTempPathStr() + "varuru-" + std::to_string(geteuid()) + "/");
}

TEST_F(DataSessionTest, SettingsAreStored) {
  session.SetProgressSteps(5);
  session.SetForceBufferFlush(true);
  session.SetStrictChangeDetection(true);
  session.SetLockRetryCount(255);
  session.SetLockWaitTime(7);
  session.SetLockProtocol(lpOptimistic);
  session.SetRemoteEncryption(true);
  // The 300 characters are cut to 255 without an error, so a caller cannot tell from the call that
  // the text was shortened.
  session.SetRemoteEncryptionPassword(std::string(300, 'k'));
  EXPECT_EQ(session.GetProgressSteps(), 5);
  EXPECT_TRUE(session.GetForceBufferFlush());
  EXPECT_TRUE(session.GetStrictChangeDetection());
  EXPECT_EQ(session.GetLockRetryCount(), 255);
  EXPECT_EQ(session.GetLockWaitTime(), 7);
  EXPECT_EQ(session.GetLockProtocol(), lpOptimistic);
  EXPECT_TRUE(session.GetRemoteEncryption());
  EXPECT_EQ(session.GetRemoteEncryptionPassword(), std::string(255, 'k'));
}

TEST_F(DataSessionTest, ProgressPercent) {
  // The percentage is 100 divided by the steps in whole numbers: 3 steps give 33, and 200 steps
  // give 0. No steps at all are treated like one, giving 100 and avoiding a division by zero.
  const struct {
    uint16_t steps;
    uint16_t percent;
  } cases[] = {{0, 100}, {1, 100}, {3, 33}, {20, 5}, {100, 1}, {200, 0}};
  for (const auto& c : cases) {
    session.SetProgressSteps(c.steps);
    EXPECT_EQ(session.GetProgressPercent(), c.percent) << c.steps;
  }
}

TEST_F(DataSessionTest, PrivateDir) {
  // Outer spaces go and a closing delimiter is added, so file names can be put straight behind the
  // result.
  session.SetPrivateDir("  /data/tmp  ");
  EXPECT_EQ(session.GetPrivateDir(), "/data/tmp/");
  // Backslashes become slashes, but the byte 5C after 83 is the second half of a character and has
  // to stay. The path already ends in a delimiter, so no second one is added.
  session.SetPrivateDir("\\data\\\x83\x5C\\");  // ソ's trail byte is no delimiter
  EXPECT_EQ(session.GetPrivateDir(), "/data/\x83\x5C/");
  session.SetPrivateDir("   ");
  // The stored setting stays empty. The current folder is filled in when the effective path is
  // asked for.
  EXPECT_EQ(session.GetPrivateDirSetting(), "");
  EXPECT_EQ(session.GetPrivateDir(), GetCurrentDirStr() + "/") << "empty: the current folder";
}

TEST_F(DataSessionTest, PasswordList) {
  session.AddPassword("secret");
  session.AddPassword("secret");
  session.AddPassword("");
  EXPECT_EQ(session.PasswordCount(), 1) << "no duplicates, no empty password";
  session.AddPassword("Secret");
  EXPECT_EQ(session.PasswordCount(), 2) << "letter case makes another password";
  EXPECT_TRUE(session.FindPassword("Secret"));
  EXPECT_FALSE(session.FindPassword("SECRET"));
  ASSERT_NE(session.FindPasswordObject("secret"), nullptr);
  EXPECT_EQ(session.FindPasswordObject("secret")->GetPassword(), "secret");
  // The digest kept with a password is the plain MD5 of its text, so it can be worked out here on
  // its own and compared.
  TMD5Digest digest;
  MD5String("secret", digest);
  EXPECT_EQ(session.FindPasswordObject("secret")->GetDigest(), digest);

  // Deleting a password that is not in the list is no error and leaves the others alone.
  session.DeletePassword("nothing");
  session.DeletePassword("secret");
  EXPECT_EQ(session.PasswordCount(), 1);
  EXPECT_TRUE(session.FindPassword("Secret"));
  session.AddPassword("third");
  session.DeleteAllPasswords();
  EXPECT_EQ(session.PasswordCount(), 0);

  // A password is kept to 255 characters: a longer text names the password it was kept as.
  const std::string longText(300, 'p');
  // Adding, finding and deleting must all cut the text to 255 in the same way. Otherwise the
  // second add would store a duplicate, and the delete would look for 300 characters and miss the
  // entry.
  session.AddPassword(longText);
  session.AddPassword(longText);
  EXPECT_EQ(session.PasswordCount(), 1);
  EXPECT_TRUE(session.FindPassword(longText));
  EXPECT_TRUE(session.FindPassword(longText.substr(0, 255)));
  session.DeletePassword(longText);
  EXPECT_EQ(session.PasswordCount(), 0);
}

TEST_F(DataSessionTest, APasswordOpensTheBlockItMade) {
  session.AddPassword("alpha");
  session.AddPassword("beta");
  // The block is the password's own digest encrypted with its own key. A password recognises it
  // without the text being stored beside it, and the next check makes sure it is not the bare
  // digest.
  const std::array<uint8_t, 16> betaBlock = session.FindPasswordObject("beta")->EncryptedDigest();
  EXPECT_NE(std::vector<uint8_t>(betaBlock.begin(), betaBlock.end()),
            std::vector<uint8_t>(session.FindPasswordObject("beta")->GetDigest().begin(),
                                 session.FindPasswordObject("beta")->GetDigest().end()));
  // The session tries its passwords on the block. "alpha" comes first in the list and must be
  // passed over.
  EXPECT_EQ(session.FindPasswordForBlock(betaBlock.data()), session.FindPasswordObject("beta"));
  EXPECT_TRUE(session.FindPasswordObject("beta")->Check(betaBlock.data()));
  EXPECT_FALSE(session.FindPasswordObject("alpha")->Check(betaBlock.data()));
  EXPECT_TRUE(session.FindPasswordObject("beta")->Check(betaBlock.data())) << "checking leaves the key as it was";
  const uint8_t zeros[16] = {};
  // A block that neither password made gives null, so a caller has to test the result.
  EXPECT_EQ(session.FindPasswordForBlock(zeros), nullptr);

  // This password was given no text and so has no key. Asking it is still allowed: the check says
  // no and the block comes back as zeros, without an exception.
  TDataPassword none(&session);
  EXPECT_FALSE(none.Check(betaBlock.data()));
  EXPECT_EQ(none.EncryptedDigest(), (std::array<uint8_t, 16>{}));
}

TEST_F(DataSessionTest, ACopiedPasswordOutlivesTheOriginal) {
  session.AddPassword("table key");
  TDataPassword copy(&session);
  // Assign must give the copy a key of its own. If the two shared one, deleting the original below
  // would take the key away from the copy.
  copy.Assign(*session.FindPasswordObject("table key"));
  const std::array<uint8_t, 16> block = copy.EncryptedDigest();
  uint8_t buffer[24];
  for (int i = 0; i < 24; ++i) buffer[i] = static_cast<uint8_t>(i);
  // The buffer is encrypted in place, so the same length has to be given when it is decrypted.
  copy.EncryptBuffer(buffer, sizeof buffer);

  session.DeletePassword("table key");  // the original goes; the copy keeps the key
  EXPECT_EQ(session.PasswordCount(), 0);
  EXPECT_TRUE(copy.HasContext());
  // This check falls between encrypting and decrypting the buffer, so it also shows that checking
  // does not disturb the key.
  EXPECT_TRUE(copy.Check(block.data()));
  copy.DecryptBuffer(buffer, sizeof buffer);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(buffer[i], i);
  EXPECT_EQ(copy.GetPassword(), "table key");
}

TEST_F(DataSessionTest, AFailingCryptoHookAddsNothing) {
  struct Hook {
    void Init(const uint8_t*, int32_t, void*&, int32_t&) { throw std::runtime_error("no cipher"); }
  } hook;
  engine.OnCryptoInit = TCryptoInitEvent::Of<&Hook::Init>(&hook);
  // The key is made through the hook before the password joins the list. The hook's exception
  // reaches the caller unchanged, and no half-made entry stays behind.
  EXPECT_THROW(session.AddPassword("x"), std::runtime_error);
  EXPECT_EQ(session.PasswordCount(), 0);
  // The hook lives on this test's stack, while the engine lives on into the teardown. The event
  // must not go on pointing at it.
  engine.OnCryptoInit = {};
}

// The handlers give answers that differ from the values the tests start with, so a changed value
// proves that the hook ran. Rights refuses code 3 and allows the rest.
struct EventSink {
  bool Password(TDataSession*) { return false; }
  void Timeout(bool&) {}
  bool Rights(const std::string&, uint8_t code) { return code != 3; }
  void Directory(const std::string& name, std::string& directory) { directory = "/db/" + name; }
  void DatabaseRights(const std::string&, uint32_t& rights) { rights = 0x15; }
};

TEST_F(DataSessionTest, EventsAreBoundToANewObject) {
  EventSink a, b;
  session.OnPassword = TPasswordEvent::Of<&EventSink::Password>(&a);
  session.OnRemoteTimeout = TRemoteTimeoutEvent::Of<&EventSink::Timeout>(&a);
  session.OnCheckRights = TCheckRightsEvent::Of<&EventSink::Rights>(&a);
  // Rebinding changes the object an event is called on and leaves its method as it was.
  session.SetEventData(&b);
  EXPECT_EQ(session.OnPassword.Data, &b);
  EXPECT_EQ(session.OnCheckRights.Data, &b);
  EXPECT_EQ(session.OnRemoteTimeout.Data, &a) << "the time-out event stays with its object";
  EXPECT_EQ(session.OnRemoteLogin.Data, nullptr) << "unassigned events stay unassigned";

  // Inside a server procedure the saved password event is the one rebound.
  session.SetInProcedure(true);
  EXPECT_TRUE(session.GetInProcedure());
  EXPECT_EQ(session.SavedPasswordEvent, session.OnPassword);
  session.OnPassword = TPasswordEvent::Of<&EventSink::Password>(&a);
  session.SetEventData(&a);
  EXPECT_EQ(session.SavedPasswordEvent.Data, &a);
  // The saved event was bound to b on entry and moved to a by SetEventData. The current one is now
  // set to b, so finding a after leaving can only come from the saved event.
  session.OnPassword.Data = &b;
  session.SetInProcedure(false);
  EXPECT_EQ(session.OnPassword.Data, &a) << "the saved event is put back";
  EXPECT_FALSE(session.SavedPasswordEvent.Assigned());
}

TEST_F(DataSessionTest, ServerHooks) {
  std::string directory = "unchanged";
  uint32_t rights = 0;
  // Without a hook the arguments are left as they are, so a caller must give them a sensible value
  // beforehand.
  session.DoGetDatabaseDirectory("Sales", directory);
  session.DoGetDatabaseRights("Sales", rights);
  EXPECT_EQ(directory, "unchanged");
  EXPECT_EQ(rights, 0u);
  EXPECT_TRUE(session.DoCheckRights("Sales", 3)) << "no hook: allowed";

  EventSink sink;
  session.OnGetDatabaseDirectory = TGetDatabaseDirectoryEvent::Of<&EventSink::Directory>(&sink);
  session.OnGetDatabaseRights = TGetDatabaseRightsEvent::Of<&EventSink::DatabaseRights>(&sink);
  session.OnCheckRights = TCheckRightsEvent::Of<&EventSink::Rights>(&sink);
  session.DoGetDatabaseDirectory("Sales", directory);
  session.DoGetDatabaseRights("Sales", rights);
  EXPECT_EQ(directory, "/db/Sales");
  EXPECT_EQ(rights, 0x15u);
  EXPECT_TRUE(session.DoCheckRights("Sales", 1));
  EXPECT_FALSE(session.DoCheckRights("Sales", 3));

  EXPECT_FALSE(session.IsServerSession());
  // A server session needs both a server engine and no running procedure. The two are switched
  // here one after the other to show each condition.
  engine.EngineType = etServer;
  EXPECT_TRUE(session.IsServerSession());
  session.SetInProcedure(true);
  EXPECT_FALSE(session.IsServerSession()) << "a server procedure works as a local user";
  session.SetInProcedure(false);
  // The engine type is put back before the fixture is torn down, so the session ends under the
  // type it began with.
  engine.EngineType = etLocal;
}

TEST_F(DataSessionTest, OpeningTheSameFolderSharesOneDirectory) {
  TDataDirectory* d = session.OpenDataDirectory("", dir.Path());
  EXPECT_EQ(d->GetDirectory(), dir.Path());
  // A directory starts with one use. The two further opens below raise it to 3, two closes bring
  // it back to 1, and the third close frees it.
  EXPECT_EQ(d->GetUseCount(), 1);
  std::string upper = dir.Path();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(session.OpenDataDirectory("Other", " " + dir.Path().substr(0, dir.Path().size() - 1) + " "), d)
      << "trimmed, with the delimiter added";
  EXPECT_EQ(d->GetUseCount(), 2);
  // The match is made against the path of the open directory, so the upper-case spelling need not
  // exist on disk.
  EXPECT_EQ(session.OpenDataDirectory("", upper), d) << "paths match regardless of case";
  session.CloseDataDirectory(d);
  session.CloseDataDirectory(d);
  EXPECT_EQ(session.DirectoryCount(), 1) << "the first closes keep it";
  EXPECT_EQ(d->GetUseCount(), 1);
  session.CloseDataDirectory(d);
  EXPECT_EQ(session.DirectoryCount(), 0);
  // The pointer is dead by now. The session therefore has to look it up in its list by address
  // before reading anything through it.
  session.CloseDataDirectory(d);  // no longer the session's: nothing

  // No folder: the current one (here the scratch folder, which receives the lock file).
  const std::string before = GetCurrentDirStr();
  ASSERT_TRUE(os::SetCurrentDirectory(dir.Path()));
  TDataDirectory* current = session.OpenDataDirectory("", "");
  // The current folder belongs to the whole process, so it is put back at once. The directory
  // worked out its full path when it was opened and does not follow the change.
  EXPECT_TRUE(os::SetCurrentDirectory(before));
  EXPECT_EQ(current->GetDirectory(), dir.Path());
  TDataSession other(&engine);
  other.CloseDataDirectory(current);
  EXPECT_EQ(session.DirectoryCount(), 1) << "another session's close does not touch it";
}

TEST_F(DataSessionTest, MemoryOpensTheInMemoryDatabase) {
  // The name is trimmed and compared without case. All four spellings lead to one directory
  // object, which ends with four uses.
  for (const char* name : {"Memory", "memory", "MEMORY", " Memory "}) {
    TDataDirectory* d = session.OpenDataDirectory(name, "");
    EXPECT_TRUE(d->IsMemory()) << name;
    EXPECT_EQ(d->GetDirectory(), "");
  }
  EXPECT_EQ(session.DirectoryCount(), 1);
  EXPECT_EQ(session.GetDirectory(0)->GetUseCount(), 4);

  // A folder on disk never shares the object of an in-memory folder of the same path.
  TDataDirectory* inMemory = session.OpenDataDirectory("Memory", dir.Path());
  // The path alone does not decide whether an object is shared: being in memory or on disk is part
  // of the match. Otherwise this call would return the in-memory directory made just before.
  TDataDirectory* onDisk = session.OpenDataDirectory("", dir.Path());
  EXPECT_NE(inMemory, onDisk);
  EXPECT_TRUE(inMemory->IsMemory());
  EXPECT_FALSE(onDisk->IsMemory());
  EXPECT_EQ(inMemory->GetDirectory(), dir.Path());
}

TEST_F(DataSessionTest, ARemoteSessionIsRefusedCleanly) {
  session.RemoteHost = "dbhost";
  // From here on the session turns to a server for directories and for passwords, which is why
  // changing the password list fails as well.
  session.SetSessionType(stRemote);
  EXPECT_TRUE(session.IsRemote());
  std::string message;
  EXPECT_EQ(Raised([&] { session.OpenDataDirectory("Sales", ""); }, &message), VARURU_REMOTECONNECT);
  EXPECT_NE(message.find("A connection to the database server at 'dbhost' cannot be established"), std::string::npos);
  EXPECT_EQ(Raised([&] { session.AddPassword("x"); }), VARURU_REMOTECONNECT);
  EXPECT_EQ(Raised([&] { session.DeletePassword("x"); }), VARURU_REMOTECONNECT);
  EXPECT_EQ(session.DirectoryCount(), 0);
  // Back on local the same session works again, so the refused calls left no half-open state
  // behind.
  session.SetSessionType(stLocal);
  EXPECT_NO_THROW(session.OpenDataDirectory("", dir.Path()));
}

TEST_F(DataSessionTest, FreeingTheSessionFreesItsDirectories) {
  // The fakes must be in place before OpenTable makes its first table. The log also has to outlive
  // the session, whose end is recorded in it.
  tablestest::FakeTables tables;
  auto doomed = std::make_unique<TDataSession>(&engine);
  TDataDirectory* d = doomed->OpenDataDirectory("", dir.Path());
  d->OpenTable("A", false, false, false, 0);
  d->StartTransaction();
  // A handle is a number that can still be asked about after the object has gone, which a pointer
  // to it cannot.
  const uint32_t handle = d->SafeHandle();
  EXPECT_TRUE(IsSafeObjectHandle(handle));
  doomed.reset();
  EXPECT_FALSE(IsSafeObjectHandle(handle));
  EXPECT_EQ(tablestest::FakeTable::Live, 0);
  // The open transaction is rolled back before the table is freed, although no one asked for it.
  // Leaving out the rollback would keep the folder locked for the session that opens it next.
  EXPECT_EQ(tables.log, (std::vector<std::string>{"make A", "open A", "start A", "rollback A", "free A"}));
  // Its transaction lock went with it.
  TDataDirectory* other = session.OpenDataDirectory("", dir.Path());
  EXPECT_NO_THROW(other->StartTransaction());
  other->RollbackTransaction();
}

TEST(DataSessionFactoryTest, TheDefaultSessionGoesBeforeTheEnginesFiles) {
  // Registering the tables layer is what enables the engine to make sessions, so it comes before
  // the first use of one.
  RegisterTablesLayer();
  ostest::ScratchDir dir;
  // The engine is held by pointer so that the test can end it at a chosen moment, while the
  // folder, declared earlier, is still there.
  auto engine = std::make_unique<TDataEngine>();
  tablestest::StartQuickEngine(*engine);
  TDataDirectory* d = engine->GetDefaultSession()->OpenDataDirectory("", dir.Path());
  d->StartTransaction();
  ASSERT_TRUE(d->InTransaction());
  engine.reset();  // the open directory rolls back and lets its locks go while its file is there
}

// The default session outlives a stop of the engine, which frees every file: the private folder
// it keeps open goes first, and the next use opens it (and its lock file) again.
TEST(DataSessionFactoryTest, TheKeptPrivateFolderGoesBeforeTheEngineStops) {
  RegisterTablesLayer();
  ostest::ScratchDir dir;
  TDataEngine engine;
  tablestest::StartQuickEngine(engine);
  TDataSession* session = engine.GetDefaultSession();
  session->SetPrivateDir(dir.Path());
  // This open counts twice: one use for the caller and one that the session keeps for itself.
  // Closing the caller's use therefore leaves the directory open.
  TDataDirectory* first = session->OpenPrivateDirectory();
  session->CloseDataDirectory(first);  // the user's use; the session keeps its own
  ASSERT_EQ(session->DirectoryCount(), 1);
  // Stopping the engine drops the use the session kept, so the first pointer must not be used
  // after this.
  engine.StopEngine();
  EXPECT_EQ(session->DirectoryCount(), 0);
  tablestest::StartQuickEngine(engine);
  // The session itself survived the stop and still knows its private folder. It opens a new
  // directory object on the restarted engine.
  TDataDirectory* again = session->OpenPrivateDirectory();
  EXPECT_NO_THROW(again->StartTransaction());  // locks the folder's lock file
  EXPECT_TRUE(again->InTransaction());
  again->RollbackTransaction();
  session->CloseDataDirectory(again);
  EXPECT_EQ(session->DirectoryCount(), 1) << "kept again";
}

// The engine has not been started here, and it makes sessions all the same.
TEST(DataSessionFactoryTest, TheEngineMakesItsSessionsHere) {
  RegisterTablesLayer();
  TDataEngine engine;
  TDataSession* session = engine.GetDefaultSession();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->GetEngine(), &engine);
  TDataSession* more = engine.CreateSession();
  ASSERT_NE(more, nullptr);
  EXPECT_NE(more, session);
  // A session made by CreateSession is handed back by whoever asked for it. The default session
  // belongs to the engine and is not freed here.
  engine.FreeSession(more);
}

}  // namespace
