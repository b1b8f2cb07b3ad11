// The engine, session and database components: settings with their floors and ceilings,
// refusals while active or open, engine creations, session start order, automatic session
// names, database names, temporary databases, shared handles and transactions; every message
// byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "data/DataMessages.h"
#include "data/tests/DataTestSupport.h"
#include "engine/core/DataTypes.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/RemoteMessage.h"
#include "engine/tables/tests/RemoteTestPeer.h"

namespace {

using namespace datatest;
using remotetest::TPeerRequest;

// Adds nothing to ComponentTest; the name only groups these tests. Engine and Session are reached
// through globals that a test does not make itself, so a test that changes their settings or hooks
// puts them back before it ends, above all where a handler captures the test's own variables.
class SettingsTest : public ComponentTest {};

// ---- Engine ----------------------------------------------------------------------------------

TEST_F(SettingsTest, EngineSettingsKeepTheirFloorsAndCeilings) {
  // One row writes through the setter and reads back through the getter. The buffer rows show a
  // value under the floor being raised to it, 100 bytes becoming 8192, while 9000 is kept. The
  // threshold rows show another rule: a value above 100 is dropped and the earlier one stays.
  struct Case {
    const char* what;
    std::function<void()> set;
    std::function<int64_t()> get;
    int64_t expected;
  };
  TVARURUEngine& e = *Engine;
  // The rows run in this order on one engine, and the order matters: the 150 must come while the
  // scan threshold is still 90, because the next row sets it to 100 and that value would then be
  // read instead.
  const Case cases[] = {
      {"data size below floor", [&] { e.SetMaxTableDataBufferSize(100); }, [&] { return e.MaxTableDataBufferSize(); }, 8192},
      {"data size above floor", [&] { e.SetMaxTableDataBufferSize(9000); }, [&] { return e.MaxTableDataBufferSize(); }, 9000},
      {"data count", [&] { e.SetMaxTableDataBufferCount(3); }, [&] { return e.MaxTableDataBufferCount(); }, 16},
      {"index size", [&] { e.SetMaxTableIndexBufferSize(1000); }, [&] { return e.MaxTableIndexBufferSize(); }, 32768},
      {"index count", [&] { e.SetMaxTableIndexBufferCount(1); }, [&] { return e.MaxTableIndexBufferCount(); }, 8},
      {"blob size", [&] { e.SetMaxTableBlobBufferSize(1); }, [&] { return e.MaxTableBlobBufferSize(); }, 8192},
      {"blob count", [&] { e.SetMaxTableBlobBufferCount(31); }, [&] { return e.MaxTableBlobBufferCount(); }, 32},
      {"scan threshold 150 ignored", [&] { e.SetTableFilterScanThreshhold(150); }, [&] { return e.TableFilterScanThreshhold(); }, 90},
      {"scan threshold 100 kept", [&] { e.SetTableFilterScanThreshhold(100); }, [&] { return e.TableFilterScanThreshhold(); }, 100},
      {"index threshold 101 ignored", [&] { e.SetTableFilterIndexThreshhold(101); }, [&] { return e.TableFilterIndexThreshhold(); }, 1},
  };
  for (const Case& c : cases) {
    c.set();
    EXPECT_EQ(c.get(), c.expected) << c.what;
  }
  // The engine object holds what the component shows.
  EXPECT_EQ(Engine->EngineObject()->MaxTableIndexBufferSize, 32768);
  // Puts working sizes and counts back, so that nothing later on this engine runs with the tiny
  // buffers set above. The scan threshold returns from 100 to 90; the index threshold needs no
  // line, since its 101 was never taken.
  e.SetMaxTableDataBufferSize(32768);
  e.SetTableFilterScanThreshhold(90);
  e.SetMaxTableDataBufferCount(8192);
  e.SetMaxTableIndexBufferSize(65536);
  e.SetMaxTableIndexBufferCount(8192);
  e.SetMaxTableBlobBufferSize(32768);
  e.SetMaxTableBlobBufferCount(8192);
}

TEST_F(SettingsTest, ExtensionsTakeALeadingDotAndSignaturesCompareWithoutCase) {
  // A missing dot is put in front, and one already there is not doubled. An empty extension does
  // not leave the setting empty: the blob backup extension still reads back as .bbk.
  Engine->SetTableDataExtension("dta");
  EXPECT_EQ(Engine->TableDataExtension(), ".dta");
  Engine->SetTableDataExtension(".dat");
  EXPECT_EQ(Engine->TableDataExtension(), ".dat");
  Engine->SetTableBlobBackupExtension("");
  EXPECT_EQ(Engine->TableBlobBackupExtension(), ".bbk");
  // The lower-case spelling is accepted, yet the getter answers in upper case, so a caller cannot
  // count on reading back the letters it wrote.
  Engine->SetEngineSignature("wcokgl_rua");
  EXPECT_EQ(Engine->EngineSignature(), "WCOKGL_RUA");
  EXPECT_EQ(Engine->EngineVersion(), "4.05");
  EXPECT_EQ(Engine->ServerName(), "DBSRVR");
  EXPECT_EQ(Engine->ServerDescription(), "VARURU Database Server");
  EXPECT_EQ(Engine->ServerMainPort(), 12005);
  EXPECT_EQ(Engine->ServerAdminPort(), 12006);
  EXPECT_EQ(Engine->ServerConfigFileName(), "dbsrvr.scf");
  EXPECT_EQ(Engine->ServerEncryptionPassword(), "quintbarrow");
}

TEST_F(SettingsTest, EngineSettingsAreRefusedWhileActive) {
  TVARURUEngine& e = *Engine;
  Session->SetActive(true);  // starts the engine
  ASSERT_TRUE(e.Active());
  // Each write is a function of its own because a refusal is an exception: run in one block, the
  // first would keep the rest from being tried. The list takes setters of different kinds, from
  // engine type and extensions to buffers, locks and server settings, and expects one message from
  // them.
  const std::function<void()> writes[] = {
      [&] { e.SetEngineType(etServer); },           [&] { e.SetEngineSignature("OTHER"); },
      [&] { e.SetLargeFileSupport(true); },         [&] { e.SetMaxTableDataBufferSize(9000); },
      [&] { e.SetTableIndexExtension(".ix"); },     [&] { e.SetTableFilterScanThreshhold(50); },
      [&] { e.SetTableWriteLockRetryCount(5); },    [&] { e.SetServerName("X"); },
      [&] { e.SetServerMainPort(1); },              [&] { e.SetServerConfigPassword("x"); },
  };
  for (const auto& write : writes) EXPECT_EQ(ErrorOf(write), "Cannot perform this operation when the engine is active");
  // FilterRecordCounts is read by the data sets only and may change at any time.
  EXPECT_EQ(ErrorOf([&] { e.SetFilterRecordCounts(false); }), "(no error)");
  e.SetFilterRecordCounts(true);
  e.SetActive(false);
  EXPECT_FALSE(Session->Active());  // stopping the engine stops every session
}

TEST_F(SettingsTest, ASecondEngineComponentIsTheSameObjectAndAThirdIsRefused) {
  // Creations are counted, and two may be held at once: the unit's own and this one. The third is
  // refused without disturbing them, and Release gives back only the second, which leaves Engine
  // valid and a place free for another creation.
  TVARURUEngine* second = TVARURUEngine::Create(nullptr);
  EXPECT_EQ(second, Engine);
  EXPECT_EQ(ErrorOf([] { TVARURUEngine::Create(nullptr); }), "An engine component already exists");
  TVARURUEngine::Release(second);
  EXPECT_EQ(Engine, second);  // the unit's own creation still holds it
}

TEST_F(SettingsTest, ComponentErrorsAndEngineErrorsReadAsTheirKinds) {
  // An empty table name is refused by the component itself, so the exception is a plain
  // EDatabaseError. GetErrorCode still finds a number in it, which is why the failed cast to the
  // engine's exception type, not the code, tells the two kinds apart.
  TVARURUTable* t = Table("");
  try {
    t->Open();
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message, "Missing table name");
    EXPECT_EQ(GetErrorCode(e), 11047);
    EXPECT_EQ(dynamic_cast<const EVARURUEngineError*>(&e), nullptr);
  }
  TVARURUTable* missing = Table("Nothing");
  try {
    missing->Open();
    FAIL() << "no error";
  } catch (const EVARURUEngineError& e) {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The rest of the engine's text is left open; the code is checked on its own below.
    EXPECT_EQ(e.Message.rfind("VARURU Engine Error # 11010 ", 0), 0u) << e.Message;
    EXPECT_EQ(e.ErrorCode, 11010);
  }
  EXPECT_FALSE(missing->Active());
  EXPECT_EQ(database->DataSetCount(), 0);  // the failed open gave its database back
}

// ---- Sessions --------------------------------------------------------------------------------

TEST_F(SettingsTest, SessionSettingsKeepTheirFloorsAndRefuseRemoteChangesWhileActive) {
  // A local session under its own name, so the default session's settings are not touched. Times
  // below the floor are raised, 10 to 60 and 5 to 30, and 150 progress steps read back as 20.
  TVARURUSession s(nullptr);
  s.SetSessionName("Other");
  s.SetRemoteTimeout(10);
  EXPECT_EQ(s.RemoteTimeout(), 60);
  s.SetRemotePingInterval(5);
  EXPECT_EQ(s.RemotePingInterval(), 30);
  s.SetProgressSteps(150);
  EXPECT_EQ(s.ProgressSteps(), 20);
  EXPECT_EQ(s.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(s.RemotePort(), 12005);
  EXPECT_EQ(s.RemoteEncryptionPassword(), "quintbarrow");
  // Passwords are kept by the engine session behind Handle(), so adding one is refused while the
  // component is inactive; after the start below the same call reaches that session.
  EXPECT_EQ(ErrorOf([&] { s.AddPassword("x"); }), "Cannot perform this operation on an inactive session");

  s.SetActive(true);
  // These settings are fixed once the session has started. The name belongs to them too, although
  // it has nothing to do with the remote connection.
  const std::function<void()> refused[] = {
      [&] { s.SetSessionType(stRemote); }, [&] { s.SetRemoteEncryption(true); }, [&] { s.SetRemoteHost("h"); },
      [&] { s.SetRemoteAddress("1.2.3.4"); }, [&] { s.SetRemotePort(1); },     [&] { s.SetRemoteUser("u"); },
      [&] { s.SetRemotePassword("p"); },   [&] { s.SetSessionName("Third"); },
  };
  for (const auto& write : refused) EXPECT_EQ(ErrorOf(write), "Cannot perform this operation on an active session");
  // The lock settings go to the engine session at once.
  s.SetLockRetryCount(7);
  s.SetLockProtocol(lpOptimistic);
  EXPECT_EQ(s.Handle()->GetLockRetryCount(), 7);
  EXPECT_EQ(s.Handle()->GetLockProtocol(), lpOptimistic);
  // The limit holds before the value is handed on: the engine session gets 20, never the 150 that
  // was asked for.
  s.SetProgressSteps(150);
  EXPECT_EQ(s.Handle()->GetProgressSteps(), 20);
  s.AddPassword("secret");
  EXPECT_TRUE(s.Handle()->FindPassword("secret"));
}

TEST_F(SettingsTest, SessionNamesAreRequiredUniqueAndLookedUp) {
  // A session may exist without a name; only starting it asks for one, and the failed start leaves
  // it inactive. Names are compared without case, so "default" clashes with the default session,
  // and the message quotes the spelling given. Looking up the empty name finds the default
  // session.
  TVARURUSession s(nullptr);
  EXPECT_EQ(ErrorOf([&] { s.SetActive(true); }), "Session name is missing");
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(ErrorOf([&] { s.SetSessionName("default"); }), "Session name 'default' already exists");
  s.SetSessionName("Mine");
  EXPECT_EQ(Engine->FindSession("MINE"), &s);
  EXPECT_EQ(Engine->FindSession(""), Session);
  EXPECT_EQ(ErrorOf([] { Engine->SessionByName("Nobody"); }), "Session name 'Nobody' is not valid");
}

TEST_F(SettingsTest, StartingASessionStartsTheDefaultSessionFirst) {
  TVARURUSession s(nullptr);
  s.SetSessionName("Second");
  std::vector<std::string> order;
  // Both handlers write into one list to show how the two starts nest. The new session's event
  // comes first and the default session's after it, although a single SetActive started both.
  Session->OnStartup = [&](TObject*) { order.push_back("Default"); };
  s.OnStartup = [&](TObject*) { order.push_back("Second"); };
  s.SetActive(true);
  // The handler holds a reference to the local list, and the default session lives on after this
  // test, so it must be taken off. The one on s can stay, as s ends with the test.
  Session->OnStartup = nullptr;
  EXPECT_TRUE(Session->Active());
  EXPECT_EQ(Session->Handle(), Engine->EngineObject()->GetDefaultSession());
  // The default component uses the session the engine already has as its default, while any other
  // component gets a different one. Stopping s must therefore leave the engine's default and
  // current session as they were.
  EXPECT_NE(s.Handle(), Session->Handle());
  EXPECT_EQ(order, (std::vector<std::string>{"Second", "Default"}));
  s.SetActive(false);
  // The engine's own session is still the one it frees at its end.
  EXPECT_EQ(Engine->EngineObject()->GetDefaultSession(), Session->Handle());
  EXPECT_EQ(Engine->EngineObject()->GetCurrentSession(), Session->Handle());
}

TEST_F(SettingsTest, ARemoteSessionConnectsLogsInThroughItsEventAndLogsOut) {
  // The peer plays the server on a port of its own choosing, which is why the session's port is
  // read from it rather than written as a number. It records the requests for the checks below.
  remotetest::TTestPeer peer(Engine->EngineObject());
  TVARURUSession s(nullptr);
  s.SetSessionName("Remote");
  s.SetSessionType(stRemote);
  s.SetRemotePort(peer.GetPort());
  s.SetRemoteUser("kato");  // no password: the login event is asked
  std::vector<std::string> seen;
  // The handler gets the user name already set and fills in only the password. Its final flag is
  // left alone, and the login goes on; the declined case further down sets that flag to false.
  s.OnRemoteLogin = [&](TObject* sender, std::string& user, std::string& password, bool&) {
    EXPECT_EQ(sender, &s);
    seen.push_back("login " + user);
    password = "secret";
  };
  int traces = 0;
  s.OnRemoteTrace = [&](TObject*, const TRemoteTraceRecord&) { ++traces; };
  s.SetRemoteTrace(true);
  s.SetActive(true);
  ASSERT_TRUE(s.Active());
  EXPECT_EQ(seen, (std::vector<std::string>{"login kato"}));
  EXPECT_GT(traces, 0);
  // The start is expected to send three requests: connection parameters, login, session
  // parameters. The test waits for the count before copying the list, and the login is then entry
  // 1, counted from zero.
  ASSERT_TRUE(peer.WaitForRequests(3));
  std::vector<TPeerRequest> got = peer.Requests();
  EXPECT_EQ(peer.Codes(), (std::vector<uint16_t>{REQUEST_CONNECTPARAMS, REQUEST_LOGIN, REQUEST_SESSIONPARAMS}));
  EXPECT_EQ(peer.Credentials(got[1]), (std::pair<std::string, std::string>{"kato", "secret"}));
  // The login event serves the start only; the others stay until the stop.
  EXPECT_FALSE(s.Handle()->OnRemoteLogin.Assigned());
  EXPECT_TRUE(s.Handle()->OnRemoteTimeout.Assigned());
  s.SetActive(false);
  ASSERT_TRUE(peer.WaitForRequests(4));
  EXPECT_EQ(peer.Codes().back(), REQUEST_LOGOUT);

  // A declined login leaves the session inactive and its connection closed.
  s.OnRemoteLogin = [](TObject*, std::string&, std::string&, bool& continueLogin) { continueLogin = false; };
  EXPECT_ANY_THROW(s.SetActive(true));
  EXPECT_FALSE(s.Active());
  // Two closed connections are expected: the first from the ordinary stop above, the second from
  // the login that was declined.
  EXPECT_TRUE(peer.WaitForClosed(2));

  // The engine type can be changed only while the engine is stopped, hence this order. The refused
  // remote start must also leave the engine stopped, or the return to etLocal on the last line
  // would be refused in its turn.
  Engine->SetActive(false);
  Engine->SetEngineType(etServer);
  EXPECT_EQ(ErrorOf([&] { s.SetActive(true); }), "Cannot activate a remote session with the server engine");
  Engine->SetEngineType(etLocal);
}

TEST_F(SettingsTest, AServerProcedureGetsASessionAttachedToItsCaller) {
  // Stands in for the session of a connected client. The lock retry count of 7 is set before the
  // call so that the handler can see it arrive in the component it is given.
  TDataSession* caller = Engine->EngineObject()->CreateSession();
  caller->SetLockRetryCount(7);
  TVARURUSession* given = nullptr;
  Engine->OnServerProcedure = [&](TObject* sender, TVARURUSession* session, const std::string& procedure) {
    EXPECT_EQ(sender, Engine);
    EXPECT_EQ(procedure, "Tally");
    // The pointer is kept only to show that the handler ran. The component ends with the call, so
    // afterwards it may be compared with null but not followed.
    given = session;
    EXPECT_TRUE(session->Attached());
    EXPECT_EQ(session->Handle(), caller);
    EXPECT_EQ(session->SessionName(), "Caller");
    EXPECT_EQ(session->LockRetryCount(), 7);
  };
  // The engine's hook, as the server calls it for a procedure request.
  Engine->EngineObject()->OnServerProcedure(caller, "Caller", "Tally", nullptr);
  Engine->OnServerProcedure = nullptr;
  EXPECT_NE(given, nullptr);
  // The component went with the call; the caller's session is still whole.
  EXPECT_FALSE(caller->OnPassword.Assigned());
  // The test created this session and must free it. The attached component only let go of it,
  // removing its password hook on the way.
  Engine->EngineObject()->FreeSession(caller);
}

TEST_F(SettingsTest, AutoSessionNamesAreNumberedPerOwnerAndReleased) {
  // The forms own the components made with new and free them at the end. Automatic numbers count
  // from 0 and show one higher: s1 takes 0 and becomes Session1_1, and s2, of the same name on
  // another form, takes 1 and becomes Session1_2.
  TComponent form1(nullptr);
  TComponent form2(nullptr);
  auto* s1 = new TVARURUSession(&form1);
  s1->SetName("Session1");
  auto* table1 = new TVARURUTable(&form1);
  s1->SetAutoSessionName(true);
  EXPECT_EQ(s1->SessionName(), "Session1_1");
  EXPECT_EQ(table1->SessionName(), "Session1_1");  // the owner's data sets follow
  auto* s2 = new TVARURUSession(&form2);
  s2->SetName("Session1");
  s2->SetAutoSessionName(true);
  EXPECT_EQ(s2->SessionName(), "Session1_2");
  auto* table2 = new TVARURUTable(&form2);
  EXPECT_EQ(table2->SessionName(), "Session1_2");  // inserted later, named on insertion
  EXPECT_EQ(ErrorOf([&] { s1->SetSessionName("X"); }), "Cannot perform this operation on the active auto-session");
  // Once a form has an automatic session, a second session on it is refused inside the
  // constructor. The language then frees the unfinished object, so there is nothing to delete
  // here.
  EXPECT_EQ(ErrorOf([&] { new TVARURUSession(&form1); }), "This auto-session already exists");
  delete s1;  // number 0 is free again
  TComponent form3(nullptr);
  auto* s3 = new TVARURUSession(&form3);
  s3->SetName("Session3");
  auto* other = new TVARURUSession(&form3);
  // The rule seen from the other side: a form that already owns two sessions cannot make one of
  // them automatic. After the other is deleted, the same call succeeds.
  EXPECT_EQ(ErrorOf([&] { s3->SetAutoSessionName(true); }), "The active auto-session can be the only active session");
  delete other;
  s3->SetAutoSessionName(true);
  EXPECT_EQ(s3->SessionName(), "Session3_1");
}

TEST_F(SettingsTest, SessionsStartedFromTwoThreadsGetDistinctNumbers) {
  // Whether two threads collide depends on timing, so the start is repeated. The forms are made
  // anew in each round, and their sessions are freed with them before the next.
  for (int round = 0; round < 20; ++round) {
    TComponent formA(nullptr);
    TComponent formB(nullptr);
    auto* a = new TVARURUSession(&formA);
    a->SetName("Worker");
    auto* b = new TVARURUSession(&formB);
    // Both sessions carry the same component name on purpose: the number alone must then keep
    // their session names apart.
    b->SetName("Worker");
    std::thread ta([&] {
      a->SetAutoSessionName(true);
      a->SetActive(true);
    });
    std::thread tb([&] {
      b->SetAutoSessionName(true);
      b->SetActive(true);
    });
    // The sessions are compared only after both threads have ended; reading them earlier would
    // race with the starts.
    ta.join();
    tb.join();
    EXPECT_NE(a->SessionName(), b->SessionName());
    EXPECT_TRUE(a->Active() && b->Active());
    EXPECT_NE(a->Handle(), b->Handle());
  }
}

TEST_F(SettingsTest, APasswordAskedForGoesToOnPassword) {
  database->Open();
  {
    // The table is made through an engine cursor, where encryption and password can be given
    // directly. The cursor is exclusive, so the block must end before the component opens the same
    // table.
    TDataCursor c(database->Handle());
    c.SetTableName("Secret");
    c.SetExclusive(true);
    TTableCreateInfo info;
    TFieldDefinition id;
    id.Name = "ID";
    id.DataType = dtInteger;
    info.Fields = {id};
    info.Indexes = {TIndexDefinition::DefaultPrimary()};
    info.Encrypted = true;
    info.Password = "pw";
    c.CreateTable(info);
  }
  Session->RemoveAllPasswords();  // creating it gave the session the password
  TVARURUTable* t = Table("Secret");
  EXPECT_EQ(CodeOf([&] { t->Open(); }), 10498);  // no handler, no dialog: the open fails
  int asked = 0;
  // The handler both supplies the password and asks for the open to continue. One question is
  // expected, as the added password satisfies the open that follows.
  Session->SetOnPassword([&](TObject* sender, bool& continueOpen) {
    ++asked;
    static_cast<TVARURUSession*>(sender)->AddPassword("pw");
    continueOpen = true;
  });
  t->Open();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(t->Active());
  t->Close();
  // The handler refers to the local counter, so it must not stay on the default session. The
  // password goes too, or a later open in this session would no longer have to ask.
  Session->SetOnPassword(nullptr);
  Session->RemoveAllPasswords();
}

TEST_F(SettingsTest, EngineEventsInstallAndRemoveTheirHooks) {
  TDataEngine* engine = Engine->EngineObject();
  int compressed = 0;
  // Setting the component's event installs a hook on the engine object, and setting it to null
  // removes that hook. The hook is called directly here; the handler only counts, so no output
  // buffer comes back to be freed.
  Engine->SetOnCompress([&](TObject*, const void*, int32_t, uint8_t, void*&, int32_t&) { ++compressed; });
  ASSERT_TRUE(engine->OnCompress.Assigned());
  void* out = nullptr;
  int32_t outCount = 0;
  engine->OnCompress("abc", 3, 1, out, outCount);
  EXPECT_EQ(compressed, 1);
  Engine->SetOnCompress(nullptr);
  EXPECT_FALSE(engine->OnCompress.Assigned());
  bool filtered = false;
  Engine->SetOnTextIndexTokenFilter([&](TObject*, const std::string&, const std::string&, const std::string& word,
                                        bool& include) {
    filtered = true;
    include = word != "THE";
  });
  bool include = true;
  // The handler decides through the include flag, which starts as true. For "THE" it turns false,
  // and the engine hands that answer back to its caller.
  engine->DoTextIndexTokenFilter("T", "F", "THE", include);
  EXPECT_TRUE(filtered);
  EXPECT_FALSE(include);
  Engine->SetOnTextIndexTokenFilter(nullptr);
  EXPECT_TRUE(engine->OnServerStart.Assigned());  // installed at creation
}

TEST_F(SettingsTest, AnAttachedSessionTakesTheEngineSessionsSettingsAndLetsItGo) {
  TDataSession* foreign = Engine->EngineObject()->CreateSession();
  foreign->SetLockRetryCount(9);
  foreign->SetLockProtocol(lpOptimistic);
  {
    // The inner block ends the component before the engine session is freed. Attaching makes it
    // active at once and copies the lock settings from the engine session; setting it inactive
    // detaches it and takes the password hook away.
    TVARURUSession attached(nullptr);
    attached.Attach(foreign, "Caller");
    EXPECT_TRUE(attached.Active());
    EXPECT_EQ(attached.SessionName(), "Caller");
    EXPECT_EQ(attached.LockRetryCount(), 9);
    EXPECT_EQ(attached.LockProtocol(), lpOptimistic);
    EXPECT_TRUE(foreign->OnPassword.Assigned());
    attached.SetActive(false);
    EXPECT_FALSE(attached.Active());
    EXPECT_FALSE(foreign->OnPassword.Assigned());
  }
  Engine->EngineObject()->FreeSession(foreign);  // still whole: the component never owned it
}

// ---- Databases -------------------------------------------------------------------------------

TEST_F(SettingsTest, DatabaseNamesAndDirectoriesFollowTheirRules) {
  TVARURUDatabase d(nullptr);
  EXPECT_EQ(ErrorOf([&] { d.Open(); }), "Database name is missing");
  // This name is reserved for the in-memory database, whatever its case. In the next check the
  // backslash has become a slash before the name is refused, so the message shows a/b.
  EXPECT_EQ(ErrorOf([&] { d.SetDatabaseName("memory"); }), "Database name 'memory' is not valid");
  EXPECT_EQ(ErrorOf([&] { d.SetDatabaseName("a\\b"); }), "Database name 'a/b' is not valid");
  EXPECT_EQ(ErrorOf([&] { d.SetDatabaseName("WORK"); }), "Database name 'WORK' already exists");
  EXPECT_EQ(ErrorOf([&] { d.Commit(true); }), "Cannot perform this operation on a closed database");
  d.SetDatabaseName("Second");
  d.SetDirectory(dir.Path());
  d.Open();
  EXPECT_TRUE(d.Connected());
  // Writing the directory the open database already has changes nothing and is accepted; a
  // different one is refused.
  EXPECT_EQ(ErrorOf([&] { d.SetDirectory(dir.Path()); }), "(no error)");
  EXPECT_EQ(ErrorOf([&] { d.SetDirectory("/tmp/"); }), "Cannot perform this operation on an open database");
  EXPECT_EQ(ErrorOf([&] { d.SetDatabaseName("Third"); }), "Cannot perform this operation on an open database");
  EXPECT_EQ(ErrorOf([&] { d.SetSessionName("Default"); }), "Cannot perform this operation on an open database");
  EXPECT_EQ(d.EngineVersion(), "4.05");
}

TEST_F(SettingsTest, TransactionsRefuseAMissingOrSecondTransaction) {
  database->Open();
  EXPECT_FALSE(database->InTransaction());
  EXPECT_EQ(ErrorOf([&] { database->Commit(true); }), "Database 'Work' has no active transaction");
  EXPECT_EQ(ErrorOf([&] { database->Rollback(); }), "Database 'Work' has no active transaction");
  database->StartTransaction();
  EXPECT_TRUE(database->InTransaction());
  // A refused second start leaves the first transaction running, so the commit that follows has
  // one to end.
  EXPECT_EQ(ErrorOf([&] { database->StartTransaction(); }), "Database 'Work' already has an active transaction");
  database->Commit(true);
  EXPECT_FALSE(database->InTransaction());
}

TEST_F(SettingsTest, TransactionsKeepOrDropChanges) {
  // Items are numbered in tens, so the table starts with 10 and 20. Record 30 is posted and still
  // goes with the rollback, while 40 stays with the commit. The data set is refreshed after each
  // so that it reads the table as the transaction left it.
  TVARURUTable* t = Items(2);
  database->StartTransaction();
  t->Append();
  t->FieldByName("ID")->SetAsInteger(30);
  t->Post();
  database->Rollback();
  t->Refresh();
  EXPECT_EQ(AllIds(*t), (std::vector<int>{10, 20}));
  database->StartTransaction();
  t->AppendRecord({Variant(40)});
  database->Commit(true);
  t->Refresh();
  EXPECT_EQ(AllIds(*t), (std::vector<int>{10, 20, 40}));
}

TEST_F(SettingsTest, AFolderNameOpensThroughATemporaryDatabase) {
  Items(1);
  tables.clear();
  // With the fixture's database closed and connections not kept, the folder has to be opened by a
  // temporary database, and that one goes when its last data set closes. Keeping connections is
  // switched back on at the end.
  database->Close();
  Session->SetKeepConnections(false);
  auto t = std::make_unique<TVARURUTable>(nullptr);
  t->SetTableName(dir.Path() + "Items");  // a full path: the folder becomes DatabaseName
  EXPECT_EQ(t->TableName(), "Items");
  EXPECT_EQ(t->DatabaseName(), dir.Path());
  const int before = Session->DatabaseCount();
  t->Open();
  ASSERT_NE(t->Database(), nullptr);
  EXPECT_TRUE(t->Database()->Temporary());
  EXPECT_EQ(t->Database()->Directory(), dir.Path());
  EXPECT_EQ(t->Database()->DatabaseName(), dir.Path());
  EXPECT_EQ(Session->DatabaseCount(), before + 1);
  EXPECT_EQ(t->RecordCount(), 1);
  t->Close();
  EXPECT_EQ(Session->DatabaseCount(), before);  // freed with its last data set
  Session->SetKeepConnections(true);
}

TEST_F(SettingsTest, TheInMemoryDatabaseOpensThroughATemporaryDatabase) {
  auto t = std::make_unique<TVARURUTable>(nullptr);
  t->SetDatabaseName("Memory");
  t->SetTableName("Scratch");
  t->FieldDefs()->Add("ID", ftInteger, 0, true);
  t->CreateTable();
  t->Open();
  ASSERT_NE(t->Database(), nullptr);
  EXPECT_TRUE(t->Database()->Temporary());
  EXPECT_TRUE(t->Database()->Handle()->IsMemory());
  t->AppendRecord({Variant(1)});
  t->AppendRecord({Variant(2)});
  EXPECT_EQ(t->RecordCount(), 2);
  t->Close();
  // Closing does not drop an in-memory table made this way, so it is deleted explicitly once it is
  // closed.
  t->DeleteTable();
}

// A designer opening an in-memory table makes it from the definitions and drops it on close.
TEST_F(SettingsTest, ADesignerOpensAnInMemoryTableFromItsDefinitions) {
  auto t = std::make_unique<TVARURUTable>(nullptr);
  t->SetDesigning(true);
  t->SetDatabaseName("Memory");
  t->SetTableName("Drawn");
  try {
    t->Open();
    ADD_FAILURE() << "opened without definitions";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "You must define at least one field before you can open an in-memory table at design-time");
  }
  EXPECT_FALSE(t->Active());

  t->FieldDefs()->Add("ID", ftInteger, 0, true);
  t->FieldDefs()->Add("NAME", ftString, 8);
  t->IndexDefs()->Add("", "ID", TIndexOptions{ixPrimary, ixUnique});
  t->Open();
  t->AppendRecord({Variant(1), Variant("one")});
  EXPECT_EQ(t->RecordCount(), 1);
  // Borrowed from the open table's database and used only until the close, after which the table
  // no longer holds that database for the test.
  TDataDirectory* memory = t->Database()->Handle();
  EXPECT_TRUE(memory->TableExists("Drawn"));
  t->Close();

  // Running (not designing), the same component neither makes nor drops the table.
  t->SetDesigning(false);
  EXPECT_FALSE(t->Exists()) << "the designer's table is gone with its handle";
  EXPECT_THROW(t->Open(), EVARURUEngineError);
}

TEST_F(SettingsTest, APermanentDatabaseWithoutKeepConnectionClosesWithItsLastDataSet) {
  Items(1);
  tables.clear();
  // No data set is open at this point, so switching the setting off closes the database
  // immediately. From then on the table's open and close carry the connection with them, one
  // reference at a time.
  database->SetKeepConnection(false);
  EXPECT_FALSE(database->Connected());
  TVARURUTable* t = Table("Items");
  t->Open();
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(database->RefCount(), 1);
  t->Close();
  EXPECT_FALSE(database->Connected());
  database->SetKeepConnection(true);
}

// Fault: freeing a database while one of its tables held a record that could not be posted
// left the table open on the freed component. The refusal is reported to the application and
// that record given up; a pending record that can be posted is posted as on any close; the
// other data sets close too.
TEST_F(SettingsTest, AFreedDatabaseClosesItsDataSetsEvenWithARecordThatCannotBePosted) {
  // Must exist before the database is freed: the failed post is reported during that, not thrown
  // to the caller, and would not be collected otherwise.
  TReportedErrors reports;
  TVARURUTable* good = Items(2);
  TVARURUTable* bad = Table("Items");
  bad->Open();
  good->Edit();
  good->FieldByName("NAME")->SetAsString("posted");
  bad->Append();  // ID is required and left empty
  bad->FieldByName("NAME")->SetAsString("refused");
  database.reset();
  EXPECT_EQ(reports.Take(), std::vector<std::string>{"Field 'ID' must have a value"});
  EXPECT_FALSE(bad->Active());
  EXPECT_FALSE(good->Active());
  EXPECT_EQ(bad->Database(), nullptr);
  EXPECT_EQ(good->Database(), nullptr);
  // The fixture's database is gone, so the full path replaces the name and opens the folder
  // through a temporary database. Finding only 10 and 20 shows that the refused record was not
  // stored.
  TVARURUTable* again = Table("Again");
  again->SetTableName(dir.Path() + "Items");
  again->Open();
  EXPECT_EQ(AllIds(*again), (std::vector<int>{10, 20}));
  again->First();
  EXPECT_EQ(again->FieldByName("NAME")->AsString(), "posted");
}

// The same when the database's session is freed: the database closes for good with it.
TEST_F(SettingsTest, AFreedSessionClosesItsDatabasesEvenWithARecordThatCannotBePosted) {
  Items(2);
  tables.clear();
  auto second = std::make_unique<TVARURUSession>(nullptr);
  second->SetSessionName("Second");
  TVARURUDatabase secondDb(nullptr);
  secondDb.SetSessionName("Second");
  secondDb.SetDatabaseName("SecondWork");
  secondDb.SetDirectory(dir.Path());
  TVARURUTable* t = Table("Items");
  t->SetSessionName("Second");
  t->SetDatabaseName("SecondWork");
  t->Open();
  t->Append();
  t->FieldByName("NAME")->SetAsString("refused");
  TReportedErrors reports;
  second.reset();
  EXPECT_EQ(reports.Take(), std::vector<std::string>{"Field 'ID' must have a value"});
  EXPECT_FALSE(t->Active());
  EXPECT_FALSE(secondDb.Connected());
  // Unlike in the next test, the database's name is free in the default session, so the fallback
  // succeeds; the database arrives there closed.
  EXPECT_EQ(secondDb.Session(), Session);
}

// Fault: a database moved to a session where its name was taken was refused, but stayed on that
// session's list, and when freed left it pointing at nothing. The refused move now leaves the
// database where it was, under its old session name; one whose own session went stays in none.
TEST_F(SettingsTest, ARefusedMoveToAnotherSessionLeavesTheDatabaseWhereItWas) {
  auto second = std::make_unique<TVARURUSession>(nullptr);
  second->SetSessionName("Second");
  // Names need to be unique within one session only, so "Work" is allowed here although the
  // default session has it. The clash comes with the move.
  auto clash = std::make_unique<TVARURUDatabase>(nullptr);
  clash->SetSessionName("Second");
  clash->SetDatabaseName("Work");  // the fixture's database has that name in the default session
  const int defaultCount = Session->DatabaseCount();
  EXPECT_EQ(ErrorOf([&] { clash->SetSessionName("Default"); }), "Database name 'Work' already exists");
  EXPECT_EQ(clash->SessionName(), "Second");
  EXPECT_EQ(clash->Session(), second.get());
  EXPECT_EQ(Session->DatabaseCount(), defaultCount);
  EXPECT_EQ(second->DatabaseCount(), 1);
  second.reset();  // the default session refuses it too
  EXPECT_EQ(clash->Session(), nullptr);
  EXPECT_EQ(Session->DatabaseCount(), defaultCount);
  clash.reset();
  // Reads the name of each entry left after clash was freed, so the list must hold live databases
  // only.
  for (int i = 0; i < Session->DatabaseCount(); ++i) EXPECT_EQ(Session->Databases(i)->DatabaseName(), "Work");
}

TEST_F(SettingsTest, ADatabaseWhoseSessionGoesFallsBackToTheDefaultSession) {
  auto s = std::make_unique<TVARURUSession>(nullptr);
  s->SetSessionName("Passing");
  TVARURUDatabase d(nullptr);
  d.SetSessionName("Passing");
  EXPECT_EQ(d.Session(), s.get());
  d.SetDatabaseName("Elsewhere");
  d.SetDirectory(dir.Path());
  d.Open();
  s.reset();  // stops the session, which closes its databases
  EXPECT_FALSE(d.Connected());
  // An empty session name stands for the default session. The database keeps its own name and
  // directory through the change, which is why it can be opened again without being set up anew.
  EXPECT_EQ(d.SessionName(), "");
  EXPECT_EQ(d.Session(), Session);
  d.Open();
  EXPECT_TRUE(d.Connected());
}

TEST_F(SettingsTest, TwoPermanentDatabasesShareANameOnlyWithSharedHandles) {
  TVARURUDatabase a(nullptr);
  a.SetDatabaseName("Shared");
  TVARURUDatabase b(nullptr);
  // The refusal leaves b without a name, so the later attempt is a real naming and not a repeat of
  // one already made.
  EXPECT_EQ(ErrorOf([&] { b.SetDatabaseName("Shared"); }), "Database name 'Shared' already exists");
  a.SetHandleShared(true);
  b.SetHandleShared(true);
  EXPECT_EQ(ErrorOf([&] { b.SetDatabaseName("Shared"); }), "(no error)");
}

// Fault: the borrower's close released the directory its owner still used.
TEST_F(SettingsTest, ClosingOneOfTwoSharedHandlesLeavesTheOthersDataSetsReading) {
  Items(3);
  tables.clear();
  database->Close();
  database->SetHandleShared(true);
  TVARURUDatabase other(nullptr);
  // Sharing has to be on before the name is given, since the name is already taken by the
  // fixture's database.
  other.SetHandleShared(true);
  other.SetDatabaseName("Work");
  other.SetDirectory(dir.Path());
  // The order of opening decides the roles: the first to open owns the directory, and the second
  // borrows the same handle.
  database->Open();
  other.Open();
  EXPECT_EQ(other.Handle(), database->Handle());
  EXPECT_TRUE(other.Borrowed());
  TVARURUTable* t = Table("Items");
  t->Open();
  // Both components answer to the name "Work", so the test makes sure which one the table uses;
  // otherwise closing the other would prove nothing.
  ASSERT_EQ(t->Database(), database.get());
  other.Close();  // the borrower goes: the owner's directory stays
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(AllIds(*t), (std::vector<int>{10, 20, 30}));
  t->Close();

  // And the other way round: the owner goes while the borrower's data set reads on.
  database->Close();
  other.Open();      // owns the directory now
  database->Open();  // borrows it
  ASSERT_TRUE(database->Borrowed());
  t->Open();
  ASSERT_EQ(t->Database(), database.get());
  other.Close();
  EXPECT_FALSE(database->Borrowed());  // it took the directory over
  EXPECT_EQ(AllIds(*t), (std::vector<int>{10, 20, 30}));
  t->Close();
  database->Close();
  // Once both components are closed, the session must hold no directory: the handover left neither
  // an extra reference nor a second entry behind.
  EXPECT_EQ(Session->Handle()->DirectoryCount(), 0);
}

}  // namespace
