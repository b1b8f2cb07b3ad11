// The main port over 127.0.0.1: connect, login and their refusals with their codes and log
// entries, the gates before login, handles of other sessions, re-connect with its token, dead
// sessions, and the remote client working through the server.
#include "server/ServerRequests.h"
#include "server/AdminRequests.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "platform/classlib/StringList.h"
#include "platform/text/Cp932.h"
#include "server/tests/ServerFixture.h"

using namespace servertest;

namespace {

class ServerRequestsTest : public ServerFixture {};

uint16_t Raised(const std::function<void()>& call, std::array<std::string, EngineErrorContextCount>* context = nullptr) {
  try {
    call();
  } catch (const EVARURUEngineError& e) {
    if (context) *context = e.Context;
    return e.ErrorCode;
  }
  return 0;
}

}  // namespace

TEST_F(ServerRequestsTest, RemoteSessionWorksThroughTheServer) {
  TDataSession session(&clientEngine);
  Configure(session);
  session.Connect();
  session.Login();
  EXPECT_EQ(session.GetServerVersion(), 40500);
  session.SendSessionParams();
  TDataDirectory* main = session.OpenDataDirectory("Main", "");
  EXPECT_FALSE(main->TableExists("Nothing"));
  TStringList names;
  main->GetTableNames(names);
  EXPECT_EQ(names.Count(), 0);
  main->StartTransaction();
  main->CommitTransaction(false, true);
  main->StartTransaction();
  main->RollbackTransaction();
  session.AddPassword("pw");
  session.DeletePassword("pw");
  {
    TDataCursor cursor(main);  // request 140, and 170 when it goes
    EXPECT_NE(cursor.GetRemoteHandle(), 0u);
  }
  TDataDirectory* memory = session.OpenDataDirectory("MEMORY", "");
  EXPECT_FALSE(memory->TableExists("t"));
  session.CloseDataDirectory(memory);
  session.CloseDataDirectory(main);
  EXPECT_EQ(server->GetSessionCount(), 1);
  session.Logout();
  // The logout frees the session once the connection has gone.
  EXPECT_TRUE(WaitUntil([&] { return server->GetSessionCount() == 0; }));
  EXPECT_EQ(log.Find("Logout").EventType, etLogout);
}

TEST_F(ServerRequestsTest, EncryptedAndCompressedSession) {
  TDataSession session(&clientEngine);
  Configure(session);
  session.SetRemoteEncryption(true);
  session.RemoteCompression = 6;
  session.Connect();
  session.Login();
  TDataDirectory* main = session.OpenDataDirectory("Main", "");
  EXPECT_FALSE(main->TableExists("Nothing"));
  // Another key than the server's: the login block does not decrypt to the credentials.
  TDataSession wrongKey(&clientEngine);
  Configure(wrongKey);
  wrongKey.SetRemoteEncryptionPassword("another");
  wrongKey.Connect();
  EXPECT_NE(Raised([&] { wrongKey.Login(); }), 0);
  // Encrypted under another key, the login request itself does not decode: the connection is
  // lost to the client and the server's log tells why.
  for (uint8_t compression : {0, 6}) {
    SCOPED_TRACE(compression);
    TDataSession encryptedWrongKey(&clientEngine);
    Configure(encryptedWrongKey);
    encryptedWrongKey.SetRemoteEncryption(true);
    encryptedWrongKey.RemoteCompression = compression;
    encryptedWrongKey.SetRemoteEncryptionPassword("another");
    encryptedWrongKey.Connect();
    EXPECT_EQ(Raised([&] { encryptedWrongKey.Login(); }), VARURU_REMOTECOMMLOST);
    const std::string why = "Internal error processing request [VARURU Engine Error # 15002 Error uncompressing data]";
    ASSERT_TRUE(WaitUntil([&] { return !log.Find(why).Message.empty(); }));
    const TLogRecord unread = log.Find(why);
    EXPECT_EQ(unread.Category, lcError);
    EXPECT_EQ(unread.EventType, etRequestError);
    EXPECT_TRUE(unread.Encrypted);
    std::lock_guard<std::mutex> guard(log.Mutex);
    log.Records.clear();
  }
  session.Logout();
}

// A server that takes encrypted connections only refuses a plain one and closes it.
TEST(ServerEncryptedOnlyTest, PlainConnectionRefused) {
  RegisterServerLayer();
  TScratch scratch;
  TLogRecorder log;
  TDataEngine engine;
  engine.EngineType = etServer;
  engine.OnServerLogEvent = TServerLogEventEvent::Of<&TLogRecorder::Log>(&log);
  TServerSettings settings;
  settings.ServerMainAddress = "127.0.0.1";
  settings.ServerMainPort = 0;
  settings.ServerEncryptedOnly = true;
  settings.ServerConfigFileName = scratch.Path + "/test";
  engine.StartEngine(settings);
  engine.GetServer()->StartMainServer();
  TDataEngine client;
  client.StartEngine();
  TRawClient plain(&client, engine.GetServer()->GetMainPort());
  EXPECT_EQ(plain.Connect(), VARURU_REMOTEENCRYPTREQ);
  EXPECT_TRUE(plain.Closed());
  EXPECT_EQ(log.Find("Connection rejected, encrypted connection required").EventType, etConnectionRejected);
  TRawClient encrypted(&client, engine.GetServer()->GetMainPort());
  encrypted.Encrypted = true;
  EXPECT_EQ(encrypted.Connect(), 0);
  EXPECT_EQ(encrypted.Login(DefaultAdminName, DefaultAdminPassword), 0);
  EXPECT_EQ(encrypted.Call(1090), 0);
  // A re-connect must ask for encryption too.
  TRawClient plainAgain(&client, engine.GetServer()->GetMainPort());
  EXPECT_EQ(plainAgain.Reconnect(encrypted.SessionId, encrypted.Token), VARURU_REMOTEENCRYPTREQ);
  EXPECT_TRUE(plainAgain.Closed());
  EXPECT_EQ(log.Find("Re-connection rejected, encrypted connection required").EventType, etConnectionRejected);
  engine.StopEngine();
}

// A target database whose name has a double-byte character with 0x5C as its second byte
// ("表") is a name, not a path: a table is copied there.
TEST_F(ServerRequestsTest, CopiesReachDoubleByteDatabaseNames) {
  bool failed = false;
  const std::string table = mbcs::Cp932Text("表");
  ASSERT_TRUE(server->GetConfiguration().AddDatabase(table, "", scratch.Path + "/table", failed));
  TDataSession session(&clientEngine);
  Configure(session);
  session.Connect();
  session.Login();
  TDataDirectory* main = session.OpenDataDirectory("Main", "");
  {
    TQueryStatement create(main);
    TDataCursor* none = nullptr;
    create.Prepare("CREATE TABLE Jobs (Code INTEGER)");
    create.Execute(none);
  }
  TDataCursor cursor(main);
  cursor.SetTableName("Jobs");
  cursor.OpenCursor();
  EXPECT_NO_THROW(cursor.CopyTable(table, "Copied", true));
  cursor.CloseCursor();
  EXPECT_TRUE(session.OpenDataDirectory(table, "")->TableExists("Copied"));
  // A name with a delimiter of its own stays refused.
  cursor.OpenCursor();
  for (const char* target : {"Main/..", "Main\\x"}) {
    SCOPED_TRACE(target);
    try {
      cursor.CopyTable(target, "Copied", true);
      ADD_FAILURE() << "copied";
    } catch (const EVARURUEngineError& e) {
      EXPECT_EQ(e.ErrorCode, VARURU_REMOTENODB);
    }
  }
  cursor.CloseCursor();
  session.Logout();
}

TEST_F(ServerRequestsTest, UnknownDatabaseAndMissingRights) {
  TDataSession session(&clientEngine);
  Configure(session, "Reader", "secret");
  session.Connect();
  session.Login();
  std::array<std::string, EngineErrorContextCount> context;
  EXPECT_EQ(Raised([&] { session.OpenDataDirectory("Nowhere", ""); }, &context), VARURU_REMOTENODB);
  EXPECT_EQ(context[2], "Nowhere");
  TDataDirectory* main = session.OpenDataDirectory("Main", "");
  TStringList tables;
  // Backup needs bit 9: refused with the user and the database.
  EXPECT_EQ(Raised([&] { main->Backup("save.bak", "", tables, 0, false, false); }, &context), VARURU_REMOTENOTAUTH);
  EXPECT_EQ(context[1], "Reader");
  EXPECT_EQ(context[2], "Main");
  session.Logout();
}

// Each refusal of connect and login: its code, whether the connection stays, and its log entry.
TEST_F(ServerRequestsTest, ConnectAndLoginRefusals) {
  struct TCase {
    const char* Name;
    std::function<void()> Arrange;
    int64_t Version;
    const char* User;
    const char* Password;
    int ConnectCode;
    int LoginCode;
    const char* Message;
    uint8_t EventType;
  };
  auto settings = [&](const std::function<void(TConfigSettings&)>& change) {
    return [this, change] {
      TConfigSettings s = server->GetConfiguration().GetConfig();
      change(s);
      server->GetConfiguration().ModifyConfig(s);
    };
  };
  const TCase cases[] = {
      {"version below", {}, 39999, "", "", VARURU_REMOTEVERSION, 0, "Connection rejected, incorrect client version",
       etConnectionRejected},
      {"version above", {}, 50000, "", "", VARURU_REMOTEVERSION, 0, "Connection rejected, incorrect client version",
       etConnectionRejected},
      {"address blocked", settings([](TConfigSettings& s) { s.BlockedAddresses = {"127.0.0.1"}; }), 40000, "", "",
       VARURU_REMOTEADDRESSBLOCK, 0, "Connection rejected, address is blocked", etAddressBlocked},
      {"bad password", {}, 49999, "Admin", "wrong", 0, VARURU_REMOTEINVLOGIN, "Invalid login", etInvalidLogin},
      {"unknown user", {}, 40500, "Nobody", "x", 0, VARURU_REMOTEINVLOGIN, "Invalid login", etInvalidLogin},
      {"logins disabled", settings([](TConfigSettings& s) { s.LoginsDisabled = true; }), 40500, "Admin",
       DefaultAdminPassword, 0, VARURU_REMOTENOLOGIN, "Login denied", etLoginDenied},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    const TConfigSettings saved = server->GetConfiguration().GetConfig();
    if (t.Arrange) t.Arrange();
    TRawClient c = Raw();
    ASSERT_TRUE(c.Connected);
    EXPECT_EQ(c.Connect(t.Version), t.ConnectCode);
    if (t.ConnectCode != 0) {
      EXPECT_TRUE(c.Reader.AtEnd());  // a refusal carries no values
      EXPECT_TRUE(c.Closed());
    } else {
      EXPECT_EQ(c.Login(t.User, t.Password), t.LoginCode);
      // The connection stays for another try.
      EXPECT_EQ(c.Call(REQUEST_GETTABLENAMES), VARURU_REMOTEINVREQUEST);
    }
    const TLogRecord entry = log.Find(t.Message);
    EXPECT_EQ(entry.EventType, t.EventType);
    EXPECT_EQ(entry.Category, lcWarning);
    EXPECT_EQ(entry.Address, "127.0.0.1");
    if (t.LoginCode != 0) {
      EXPECT_EQ(entry.UserName, t.User);
    }
    server->GetConfiguration().ModifyConfig(saved);
  }
}

// Texts cut to the log record's fields and to the error reply's strings end on a whole
// character: a double-byte name is never left with half a character at the cut.
TEST_F(ServerRequestsTest, CutTextsKeepWholeCharacters) {
  const std::string kanji = mbcs::Cp932Text("日");
  // Whether the text's last character is whole (no lead byte left alone at its end).
  auto endsWhole = [](const std::string& text) {
    size_t at = 0, last = 0;
    while (at < text.size()) {
      last = at;
      at = mbcs::NextCharPos(text, at);
    }
    return text.empty() || at - last == 2 || !mbcs::IsLeadByte(static_cast<unsigned char>(text[last]));
  };
  // Both parities of the cut: with and without a single-byte character before the kanji.
  for (const std::string lead : {"", "A"}) {
    SCOPED_TRACE("lead '" + lead + "'");
    std::string name = lead;
    while (name.size() < 250) name += kanji;
    TRawClient c = Raw();
    ASSERT_EQ(c.Connect(), 0);
    // The user name of the log record holds 30 bytes.
    EXPECT_EQ(c.Login(name, "x"), VARURU_REMOTEINVLOGIN);
    EXPECT_EQ(log.Find("Invalid login").UserName, name.substr(0, lead.size() + (30 - lead.size()) / 2 * 2));
    ASSERT_EQ(c.Login(DefaultAdminName, DefaultAdminPassword), 0);
    // The error's message ("Engine error [" and the engine's text naming the database) runs
    // past the 255 bytes of the log record's message.
    ASSERT_EQ(c.Call(REQUEST_OPENDATADIR, [&](TMessageWriter& w) { w.WriteText(name); }), VARURU_REMOTENODB);
    TLogRecord error;
    {
      std::lock_guard<std::mutex> guard(log.Mutex);
      for (const TLogRecord& r : log.Records)
        if (r.Message.rfind("Engine error [", 0) == 0 && r.Message.find(kanji) != std::string::npos) error = r;
    }
    EXPECT_GE(error.Message.size(), 254u);
    EXPECT_TRUE(endsWhole(error.Message));
  }
}

// The file an error names reaches the client without its folder, whole: a double-byte
// character whose second byte is 0x5C ("表", "能") is no folder delimiter.
TEST_F(ServerRequestsTest, ErrorRepliesNameTheWholeFile) {
  TDataSession session(&clientEngine);
  Configure(session);
  session.Connect();
  session.Login();
  TDataDirectory* directory = session.OpenDataDirectory("Main", "");
  for (const char* table : {"plain", "表", "能力", "A表B"}) {
    const std::string name = mbcs::Cp932Text(table);
    SCOPED_TRACE(table);
    TDataCursor cursor(directory);
    cursor.SetTableName(name);
    try {
      cursor.OpenCursor();
      ADD_FAILURE() << "a missing table opened";
    } catch (const EVARURUEngineError& e) {
      EXPECT_EQ(e.ErrorCode, VARURU_OSENOENT);
      EXPECT_EQ(e.Context[3], name + ".dat");
    }
  }
  session.Logout();
}

// A time-out below the admin request's floor that came from the configuration file (the
// request raises it, the file does not) must not close every connection at once.
TEST_F(ServerRequestsTest, ATimeoutOfZeroFromTheFileKeepsTheFloor) {
  TConfigSettings settings = server->GetConfiguration().GetConfig();
  settings.ConnectionTimeout = 0;
  server->GetConfiguration().ModifyConfig(settings);
  TDataSession session(&clientEngine);
  Configure(session);
  session.Connect();
  session.Login();
  EXPECT_FALSE(session.OpenDataDirectory("Memory", "")->TableExists("Nothing"));
  session.Logout();
}

TEST_F(ServerRequestsTest, ConnectionLimit) {
  // The connection limit: with MaxConnections 1, two attached connections, the third refused.
  TConfigSettings s = server->GetConfiguration().GetConfig();
  s.MaxConnections = 1;
  server->GetConfiguration().ModifyConfig(s);
  TRawClient a = Raw(), b = Raw(), c = Raw();
  EXPECT_EQ(a.Connect(), 0);
  EXPECT_EQ(a.Login(DefaultAdminName, DefaultAdminPassword), 0);
  EXPECT_EQ(b.Connect(), 0);
  EXPECT_EQ(b.Login(DefaultAdminName, DefaultAdminPassword), 0);
  EXPECT_EQ(c.Connect(), VARURU_REMOTEMAXCONNECT);
  EXPECT_TRUE(c.Closed());
  EXPECT_EQ(log.Find("Connection rejected, max connections reached").EventType, etConnectionRejected);
}

// At the limit a newcomer is refused with 11282 while the connections that have not logged in
// are within their login grace: a client between its connect and its login is never cut off
// for another. Once past the grace without login, the one attached longest ago gives its slot
// up to the newcomer instead; those that logged in keep theirs.
TEST_F(ServerRequestsTest, AtTheLimitOnlyConnectionsPastTheirGraceMakeRoom) {
  TConfigSettings s = server->GetConfiguration().GetConfig();
  s.MaxConnections = 2;
  server->GetConfiguration().ModifyConfig(s);
  struct TCase {
    const char* Name;
    uint32_t GraceMs;   // the server's login grace while the case runs
    uint16_t Newcomer;  // what the newcomer's connect gets
  };
  const TCase cases[] = {
      {"within their grace", 3600000, VARURU_REMOTEMAXCONNECT},
      {"past their grace", 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The connections of the case before have ended (their logged-in sessions stay, dead).
    ASSERT_TRUE(WaitUntil([&] { return server->GetConnectedSessionCount() == 0; }));
    server->LoginGraceMs = c.GraceMs;
    TRawClient in = Raw(), first = Raw(), second = Raw(), newcomer = Raw();
    ASSERT_EQ(in.Connect(), 0);
    ASSERT_EQ(in.Login(DefaultAdminName, DefaultAdminPassword), 0);
    ASSERT_EQ(first.Connect(), 0);
    ASSERT_EQ(second.Connect(), 0);
    EXPECT_EQ(newcomer.Connect(), c.Newcomer);
    if (c.Newcomer != 0) {
      EXPECT_TRUE(newcomer.Closed());
      EXPECT_EQ(log.Find("Connection rejected, max connections reached").EventType, etConnectionRejected);
      EXPECT_EQ(first.Login(DefaultAdminName, DefaultAdminPassword), 0);
    } else {
      EXPECT_EQ(newcomer.Login(DefaultAdminName, DefaultAdminPassword), 0);
      EXPECT_TRUE(first.Closed());
      EXPECT_EQ(server->GetConnectedSessionCount(), 3);
      // Its thread logs the close as it ends.
      EXPECT_TRUE(WaitUntil([&] {
        return log.Find("Connection closed, no login before another connection needed its slot").EventType ==
               etConnectionRejected;
      }));
    }
    // The one still waiting logs in: nobody asked for its slot.
    EXPECT_EQ(second.Login(DefaultAdminName, DefaultAdminPassword), 0);
    EXPECT_EQ(server->GetConnectedSessionCount(), 3);
  }
}

// A login whose connection was closed to make room while its password was checked is not
// granted: the session is freed with its connection, not kept for a re-connect.
TEST_F(ServerRequestsTest, ALoginAfterItsSlotWasTakenIsNotGranted) {
  TConfigSettings s = server->GetConfiguration().GetConfig();
  s.MaxConnections = 0;
  server->GetConfiguration().ModifyConfig(s);
  server->LoginGraceMs = 0;
  TBaseThread waiting(&engine, server);
  TBaseThread newcomer(&engine, server);
  TServerSession* session = nullptr;
  TServerSession* other = nullptr;
  ASSERT_EQ(server->AdmitConnection(true, [&] {
    session = server->AddSession(&waiting);
    return true;
  }), 0);
  ASSERT_EQ(server->AdmitConnection(true, [&] {
    other = server->AddSession(&newcomer);
    return true;
  }), 0);
  EXPECT_TRUE(session->Evicted);
  EXPECT_FALSE(other->Evicted);
  EXPECT_FALSE(waiting.GrantLogin(server->MainLock, DefaultAdminName));
  EXPECT_TRUE(session->UserName.empty());
  EXPECT_EQ(server->GetConnectedSessionCount(), 1);
  server->RemoveSession(session);
  EXPECT_EQ(server->GetSessionCount(), 1);
  server->RemoveSession(other);
  EXPECT_EQ(server->GetSessionCount(), 0);
}

// Connects that all reach the server before any of them is attached: each one, once past the
// limit's check, waits there until every connect has begun. Checked and attached separately,
// all of them would pass the check of an empty list; admitted in one hold of the lock, the
// others wait for it and meet the limit.
TEST_F(ServerRequestsTest, ConcurrentConnectsMeetTheLimit) {
  constexpr uint16_t Limit = 2;
  constexpr int Connects = 8;
  TConfigSettings s = server->GetConfiguration().GetConfig();
  s.MaxConnections = Limit;
  server->GetConfiguration().ModifyConfig(s);
  std::mutex mutex;
  std::condition_variable arrived;
  int begun = 0;
  server->OnLimitChecked = [&] {
    std::unique_lock<std::mutex> guard(mutex);
    arrived.wait_for(guard, std::chrono::milliseconds(WaitMs), [&] { return begun == Connects; });
  };
  std::vector<std::unique_ptr<TBaseThread>> connections;
  std::vector<TServerSession*> sessions(Connects, nullptr);
  std::vector<uint16_t> results(Connects, 0);
  for (int i = 0; i < Connects; ++i) connections.push_back(std::make_unique<TBaseThread>(&engine, server));
  std::vector<std::thread> threads;
  for (int i = 0; i < Connects; ++i) {
    threads.emplace_back([&, i] {
      {
        std::lock_guard<std::mutex> guard(mutex);
        ++begun;
      }
      arrived.notify_all();
      results[static_cast<size_t>(i)] = server->AdmitConnection(true, [&, i] {
        sessions[static_cast<size_t>(i)] = server->AddSession(connections[static_cast<size_t>(i)].get());
        // Logged in at once: a session that has not would give its slot up to the next one.
        sessions[static_cast<size_t>(i)]->UserName = "user";
        return true;
      });
    });
  }
  for (std::thread& t : threads) t.join();
  server->OnLimitChecked = nullptr;
  EXPECT_EQ(std::count(results.begin(), results.end(), 0), Limit + 1);
  EXPECT_EQ(std::count(results.begin(), results.end(), VARURU_REMOTEMAXCONNECT), Connects - Limit - 1);
  EXPECT_EQ(server->GetConnectedSessionCount(), Limit + 1);
  for (TServerSession* session : sessions)
    if (session != nullptr) server->EndSession(session);
  EXPECT_EQ(server->GetSessionCount(), 0);
}

// Requests before connect and before login, and handles that are not the session's own.
TEST_F(ServerRequestsTest, GatesAndForeignHandles) {
  TRawClient c = Raw();
  EXPECT_EQ(c.Call(REQUEST_LOGIN, [](TMessageWriter& w) { w.WriteU32(0); }), VARURU_REMOTEINVREQUEST);
  EXPECT_EQ(c.Connect(), 0);
  EXPECT_EQ(c.Call(REQUEST_OPENDATADIR, [](TMessageWriter& w) { w.WriteText("Main"); }), VARURU_REMOTEINVREQUEST);
  // A second connect on a connection that has its session is refused.
  EXPECT_EQ(c.Connect(), VARURU_REMOTEINVREQUEST);
  // A login block that claims more than it holds, and one whose strings run past it: 15002.
  EXPECT_EQ(c.Call(REQUEST_LOGIN, [](TMessageWriter& w) {
    w.WriteU32(16);
    w.WriteI64(0);
  }), VARURU_UNCOMPRESS);
  EXPECT_EQ(c.Call(REQUEST_LOGIN, [](TMessageWriter& w) {
    w.WriteU32(600);
    w.Write(std::string(600, 'x').data(), 600);
  }), VARURU_UNCOMPRESS);
  ASSERT_EQ(c.Login("Admin", DefaultAdminPassword), 0);
  ASSERT_EQ(c.Call(REQUEST_OPENDATADIR, [](TMessageWriter& w) { w.WriteText("Main"); }), 0);
  const uint32_t mine = c.Reader.ReadU32();

  TRawClient other = Raw();
  ASSERT_EQ(other.Connect(), 0);
  ASSERT_EQ(other.Login("Admin", DefaultAdminPassword), 0);
  ASSERT_EQ(other.Call(REQUEST_OPENDATADIR, [](TMessageWriter& w) { w.WriteText("Main"); }), 0);
  const uint32_t theirs = other.Reader.ReadU32();
  ASSERT_EQ(other.Call(REQUEST_CREATECURSOR, [&](TMessageWriter& w) { w.WriteU32(theirs); }), 0);
  const uint32_t theirCursor = other.Reader.ReadU32();

  struct TCase {
    const char* Name;
    uint16_t Code;
    uint32_t Handle;
  };
  const TCase cases[] = {
      {"another session's database", REQUEST_STARTTRANS, theirs},
      {"another session's cursor", REQUEST_FREECURSOR, theirCursor},
      {"a database handle as a cursor", REQUEST_FREECURSOR, mine},
      {"a cursor handle as a database", REQUEST_STARTTRANS, theirCursor},
      {"a session id as a database", REQUEST_STARTTRANS, c.SessionId},
      {"no object", REQUEST_STARTTRANS, 0xFFFFFFF0u},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    EXPECT_EQ(c.Call(t.Code, [&](TMessageWriter& w) { w.WriteU32(t.Handle); }), VARURU_REMOTEINVREQUEST);
  }
  // A freed cursor is gone for its owner too.
  ASSERT_EQ(other.Call(REQUEST_FREECURSOR, [&](TMessageWriter& w) { w.WriteU32(theirCursor); }), 0);
  EXPECT_EQ(other.Call(REQUEST_FREECURSOR, [&](TMessageWriter& w) { w.WriteU32(theirCursor); }),
            VARURU_REMOTEINVREQUEST);
  // Names that leave the database's folder: 11013.
  for (const char* name : {"../x.bak", "a/b.bak", "a\\b.bak", "table.dat", "varuru.lck", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(c.Call(REQUEST_BACKUPINFO, [&](TMessageWriter& w) {
      w.WriteU32(mine);
      w.WriteText(name);
    }), VARURU_OSEACCES);
  }
  EXPECT_EQ(c.Call(REQUEST_TABLEEXISTS, [&](TMessageWriter& w) {
    w.WriteU32(mine);
    w.WriteText("../secret");
  }), VARURU_OSEACCES);
  // The owner's handle still works.
  EXPECT_EQ(c.Call(REQUEST_STARTTRANS, [&](TMessageWriter& w) { w.WriteU32(mine); }), 0);
  EXPECT_EQ(c.Call(REQUEST_ROLLBACKTRANS, [&](TMessageWriter& w) { w.WriteU32(mine); }), 0);
}

TEST_F(ServerRequestsTest, ReconnectNeedsTheTokenAndTheSameClient) {
  TRawClient first = Raw();
  ASSERT_EQ(first.Connect(), 0);
  ASSERT_EQ(first.Login("Admin", DefaultAdminPassword), 0);
  ASSERT_EQ(first.Token.size(), ReconnectTokenSize);
  ASSERT_EQ(first.Call(REQUEST_OPENDATADIR, [](TMessageWriter& w) { w.WriteText("Main"); }), 0);
  const uint32_t directory = first.Reader.ReadU32();
  first.Socket.Close();  // the client's connection breaks: the session stays, dead

  std::string wrong = first.Token;
  wrong[0] = static_cast<char>(wrong[0] ^ 1);
  struct TCase {
    const char* Name;
    std::string Token;
    std::string ClientName;
  };
  const TCase refused[] = {
      {"no token", "", "HOST1234"},
      {"wrong token", wrong, "HOST1234"},
      {"short token", first.Token.substr(0, 8), "HOST1234"},
      {"another client", first.Token, "OTHER999"},
  };
  for (const TCase& t : refused) {
    SCOPED_TRACE(t.Name);
    TRawClient c = Raw();
    EXPECT_EQ(c.Reconnect(first.SessionId, t.Token, t.ClientName), VARURU_REMOTECONNECT);
    EXPECT_TRUE(c.Closed());
  }
  EXPECT_EQ(log.Find("Re-connection rejected, session not found").EventType, etReconnectSessionNotFound);
  // The session's own client comes back with its token; its database handle is still there.
  TRawClient again = Raw();
  EXPECT_EQ(again.Reconnect(first.SessionId, first.Token), 0);
  EXPECT_EQ(again.Call(REQUEST_STARTTRANS, [&](TMessageWriter& w) { w.WriteU32(directory); }), 0);
  EXPECT_EQ(log.Find("Re-connection accepted").EventType, etReconnect);
  // A re-connect while that connection lives ends it and takes the session over.
  TRawClient third = Raw();
  EXPECT_EQ(third.Reconnect(first.SessionId, first.Token), 0);
  EXPECT_TRUE(again.Closed());
  EXPECT_EQ(third.Call(REQUEST_ROLLBACKTRANS, [&](TMessageWriter& w) { w.WriteU32(directory); }), 0);
}

// A re-connect meets the gates of a connect, each refusal with its own text; the dead session
// stays for a later re-connect.
TEST_F(ServerRequestsTest, ReconnectRefusalsKeepTheSession) {
  TRawClient first = Raw();
  ASSERT_EQ(first.Connect(), 0);
  ASSERT_EQ(first.Login("Admin", DefaultAdminPassword), 0);
  first.Socket.Close();
  ASSERT_TRUE(WaitUntil([&] { return server->GetConnectedSessionCount() == 0; }));
  TRawClient other = Raw();
  ASSERT_EQ(other.Connect(), 0);
  ASSERT_EQ(other.Login("Admin", DefaultAdminPassword), 0);
  struct TCase {
    const char* Name;
    std::function<void(TConfigSettings&)> Change;
    int Result;
    const char* Logged;
    uint8_t EventType;
  };
  const TCase cases[] = {
      {"limit reached", [](TConfigSettings& s) { s.MaxConnections = 0; }, VARURU_REMOTEMAXCONNECT,
       "Re-connection rejected, max connections reached", etConnectionRejected},
      {"address blocked", [](TConfigSettings& s) { s.BlockedAddresses = {"127.0.0.1"}; }, VARURU_REMOTEADDRESSBLOCK,
       "Re-connection rejected, address is blocked", etAddressBlocked},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    const TConfigSettings saved = server->GetConfiguration().GetConfig();
    TConfigSettings changed = saved;
    t.Change(changed);
    server->GetConfiguration().ModifyConfig(changed);
    TRawClient c = Raw();
    EXPECT_EQ(c.Reconnect(first.SessionId, first.Token), t.Result);
    EXPECT_TRUE(c.Closed());
    const TLogRecord entry = log.Find(t.Logged);
    EXPECT_EQ(entry.EventType, t.EventType);
    EXPECT_EQ(entry.Category, lcWarning);
    server->GetConfiguration().ModifyConfig(saved);
  }
  EXPECT_EQ(server->GetSessionCount(), 2);
  TRawClient again = Raw();
  EXPECT_EQ(again.Reconnect(first.SessionId, first.Token), 0);
}

TEST_F(ServerRequestsTest, DeadSessionKeepsItsLocksUntilSwept) {
  TRawClient first = Raw();
  ASSERT_EQ(first.Connect(), 0);
  ASSERT_EQ(first.Login("Admin", DefaultAdminPassword), 0);
  ASSERT_EQ(first.Call(REQUEST_OPENDATADIR, [](TMessageWriter& w) { w.WriteText("Main"); }), 0);
  const uint32_t directory = first.Reader.ReadU32();
  ASSERT_EQ(first.Call(REQUEST_STARTTRANS, [&](TMessageWriter& w) { w.WriteU32(directory); }), 0);
  first.Socket.Close();
  ASSERT_TRUE(WaitUntil([&] { return server->GetConnectedSessionCount() == 0; }));
  EXPECT_EQ(server->GetSessionCount(), 1);
  EXPECT_EQ(log.Find("Connection closed").EventType, etDisconnect);

  // Another client cannot take the transaction lock while the dead session holds it.
  TDataSession other(&clientEngine);
  Configure(other);
  other.Connect();
  other.Login();
  TDataDirectory* main = other.OpenDataDirectory("Main", "");
  EXPECT_NE(Raised([&] { main->StartTransaction(); }), 0);

  // With no dead session allowed, the sweep frees it and its locks.
  TConfigSettings s = server->GetConfiguration().GetConfig();
  s.MaxDeadSessions = 0;
  server->GetConfiguration().ModifyConfig(s);
  server->SweepDeadSessions();
  EXPECT_EQ(server->GetSessionCount(), 1);  // the other client's
  const TLogRecord removed = log.Find("Dead session removed");
  EXPECT_EQ(removed.EventType, etDeadSessionRemoved);
  EXPECT_EQ(removed.UserName, "Admin");
  EXPECT_EQ(removed.SessionId, first.SessionId);
  main->StartTransaction();
  main->RollbackTransaction();
  other.Logout();
}

TEST_F(ServerRequestsTest, ServerFactsAndOwnPassword) {
  TRawClient c = Raw();
  ASSERT_EQ(c.Connect(), 0);
  ASSERT_EQ(c.Login("Reader", "secret"), 0);
  ASSERT_EQ(c.Call(1090), 0);
  EXPECT_EQ(c.Reader.ReadText(), "Test server");
  ASSERT_EQ(c.Call(900), 0);
  ASSERT_EQ(c.Reader.ReadU32(), 1u);
  EXPECT_EQ(c.Reader.ReadText(), "Main");
  ASSERT_EQ(c.Call(1250), 0);
  EXPECT_GT(c.Reader.ReadF64(), 40000.0);
  // Only the user's own password can be changed.
  EXPECT_EQ(c.Call(840, [](TMessageWriter& w) {
    w.WriteText("Admin");
    w.WriteText("x");
  }), 11291);
  EXPECT_EQ(c.Call(840, [](TMessageWriter& w) {
    w.WriteText("reader");
    w.WriteText("changed");
  }), 0);
  EXPECT_TRUE(server->GetConfiguration().CheckLogin("Reader", "changed"));
  EXPECT_EQ(c.Call(770), VARURU_REMOTEINVREQUEST);
}

// The refusal names the user the request gave, where the message reads it.
TEST_F(ServerRequestsTest, OtherUsersPasswordRefusalNamesTheUser) {
  TDataSession session(&clientEngine);
  Configure(session, "Reader", "secret");
  session.Connect();
  session.Login();
  std::string message;
  try {
    session.RemoteRequest(840, [](TMessageWriter& w) {
      w.WriteText("Admin");
      w.WriteText("x");
    });
  } catch (const EVARURUEngineError& e) {
    message = e.what();
  }
  EXPECT_EQ(message,
            "VARURU Engine Error # 11291 The user 'Admin' does not exist on the database server at '127.0.0.1'");
  EXPECT_FALSE(server->GetConfiguration().CheckLogin("Admin", "x"));
  session.Logout();
}

// Another user's name that differs only in the second byte of a double-byte character ("ア"
// 83 41, "ヂ" 83 61, the second byte in the range of the letters) is another user: his
// password is not changed and his own rights entry is not told.
TEST_F(ServerRequestsTest, DoubleByteNamesOfOtherUsersAreOtherUsers) {
  const std::string mine = mbcs::Cp932Text("ア"), theirs = mbcs::Cp932Text("ヂ");
  TConfiguration& config = server->GetConfiguration();
  ASSERT_TRUE(config.AddUser(mine, "mine", false, ""));
  ASSERT_TRUE(config.AddUser(theirs, "theirs", false, ""));
  ASSERT_TRUE(config.AddDatabaseUser("Main", theirs, 5));
  TRawClient c = Raw();
  ASSERT_EQ(c.Connect(), 0);
  ASSERT_EQ(c.Login(mine, "mine"), 0);
  EXPECT_EQ(c.Call(840, [&](TMessageWriter& w) {
    w.WriteText(theirs);
    w.WriteText("taken");
  }), VARURU_REMOTENOUSER);
  EXPECT_TRUE(config.CheckLogin(theirs, "theirs"));
  EXPECT_EQ(c.Call(AdminRequest::GetDatabaseUser, [&](TMessageWriter& w) {
    w.WriteText("Main");
    w.WriteText(theirs);
  }), VARURU_REMOTENODBUSER);
  // His own name, in the other case of its letters, still changes his own password.
  ASSERT_TRUE(config.AddUser("Clerk", "old", false, ""));
  TRawClient clerk = Raw();
  ASSERT_EQ(clerk.Connect(), 0);
  ASSERT_EQ(clerk.Login("Clerk", "old"), 0);
  EXPECT_EQ(clerk.Call(840, [&](TMessageWriter& w) {
    w.WriteText("CLERK");
    w.WriteText("new");
  }), 0);
  EXPECT_TRUE(config.CheckLogin("Clerk", "new"));
}

TEST_F(ServerRequestsTest, HundredConcurrentSessions) {
  constexpr int Clients = 100;
  TConfigSettings s = server->GetConfiguration().GetConfig();
  s.MaxConnections = Clients;
  server->GetConfiguration().ModifyConfig(s);
  std::atomic<int> succeeded{0};
  std::vector<std::string> failures(Clients);
  std::vector<std::thread> threads;
  for (int i = 0; i < Clients; ++i) {
    threads.emplace_back([&, i] {
      try {
        TDataSession session(&clientEngine);
        Configure(session, i % 2 == 0 ? "Admin" : "Reader", i % 2 == 0 ? DefaultAdminPassword : "secret");
        session.Connect();
        session.Login();
        session.SendSessionParams();
        TDataDirectory* main = session.OpenDataDirectory("Main", "");
        for (int round = 0; round < 5; ++round) {
          if (main->TableExists("Nothing")) throw std::runtime_error("a table that is not there");
          TStringList names;
          main->GetTableNames(names);
        }
        session.CloseDataDirectory(main);
        session.Logout();
        ++succeeded;
      } catch (const std::exception& e) {
        failures[static_cast<size_t>(i)] = e.what();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < Clients; ++i) EXPECT_EQ(failures[static_cast<size_t>(i)], "") << "client " << i;
  EXPECT_EQ(succeeded, Clients);
  EXPECT_TRUE(WaitUntil([&] { return server->GetSessionCount() == 0; }));
}
