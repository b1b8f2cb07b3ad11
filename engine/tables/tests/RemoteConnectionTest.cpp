#include "engine/tables/RemoteConnection.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "engine/core/ByteOrder.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/tests/RemoteTestPeer.h"
#include "engine/tables/tests/TablesTestSupport.h"
#include "platform/classlib/AppHooks.h"
#include "platform/classlib/SocketError.h"
#include "platform/classlib/StringList.h"

namespace {

using remotetest::I64;
using remotetest::TPeerRequest;
using remotetest::U16;
using remotetest::U32;
using remotetest::U8;
using remotetest::TTestPeer;
using tablestest::Raised;


// Events of the session, recorded.
struct Recorder {
  std::vector<std::pair<int32_t, uint16_t>> SendProgress;
  std::vector<std::pair<int32_t, uint16_t>> ReceiveProgress;
  std::vector<TRemoteTraceRecord> Traces;
  int LoginAsked = 0;
  int TimeoutAsked = 0;
  bool StayConnected = true;
  std::function<void()> OnTimeout;

  void Send(int32_t bytes, uint16_t percent) { SendProgress.emplace_back(bytes, percent); }
  void Receive(int32_t bytes, uint16_t percent) { ReceiveProgress.emplace_back(bytes, percent); }
  void Trace(const TRemoteTraceRecord& r) { Traces.push_back(r); }
  bool Login(std::string& user, std::string& password) {
    ++LoginAsked;
    user = "user";
    password = "wrong" + std::to_string(LoginAsked);
    return true;
  }
  void Timeout(bool& stay) {
    ++TimeoutAsked;
    stay = StayConnected;
    if (OnTimeout) OnTimeout();
  }
};

class RemoteConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tablestest::StartQuickEngine(engine);
    peer.Configure(session);
  }
  void Open() {
    session.Connect();
    session.Login();
  }

  TDataEngine engine;
  TTestPeer peer{&engine};
  TDataSession session{&engine};
  Recorder rec;
};

TEST_F(RemoteConnectionTest, ConnectLoginParametersLogout) {
  session.Connect();
  EXPECT_TRUE(session.IsConnected());
  EXPECT_EQ(session.GetConnectionId(), 77u);
  EXPECT_EQ(session.GetServerVersion(), 40500);
  session.Login();
  EXPECT_TRUE(session.IsLoggedIn());
  session.SetProgressSteps(10);  // a logged-in session sends its parameters again
  session.SendSessionParams();
  session.Logout();
  EXPECT_FALSE(session.IsConnected());
  EXPECT_FALSE(session.IsLoggedIn());
  ASSERT_TRUE(peer.WaitForRequests(5));

  const std::vector<TPeerRequest> got = peer.Requests();
  ASSERT_EQ(peer.Codes(), (std::vector<uint16_t>{0, 20, 40, 40, 30}));
  const TPeerRequest& connect = got[0];
  ASSERT_EQ(connect.Blocks.size(), 4u);
  EXPECT_EQ(connect.Blocks[0], I64(40500));
  EXPECT_EQ(connect.Blocks[1], U8(0));
  EXPECT_FALSE(connect.Blocks[2].empty());
  EXPECT_LE(connect.Blocks[2].size(), 255u);
  EXPECT_EQ(connect.Blocks[3].size(), 4u);
  const TPeerRequest& login = got[1];
  ASSERT_EQ(login.Blocks.size(), 2u);
  EXPECT_EQ(login.Blocks[0], U32(16));  // 1 + 4 + 1 + 6 rounded up to 16
  EXPECT_EQ(login.Blocks[1].size(), 16u);
  EXPECT_EQ(login.Blocks[1].find("secret"), std::string::npos);  // never in the clear
  EXPECT_EQ(peer.Credentials(login), (std::pair<std::string, std::string>{"user", "secret"}));
  EXPECT_EQ(got[3].Blocks, (std::vector<std::string>{U8(0), U8(0), U8(15), U16(100), U8(0), U16(10)}));
  EXPECT_TRUE(got[4].Blocks.empty());
}

// Credentials longer than a length byte holds go as their first 255 bytes of whole characters,
// each behind the length byte that names it.
TEST_F(RemoteConnectionTest, LongCredentialsAreKeptToTheirLengthByte) {
  const std::string so = "\x83\x5C";  // a double-byte character whose trail byte is a backslash
  session.RemoteUser = std::string(300, 'u');
  session.RemotePassword = std::string(254, 'p') + so;
  Open();
  EXPECT_TRUE(session.IsLoggedIn());
  ASSERT_TRUE(peer.WaitForRequests(2));
  EXPECT_EQ(peer.Credentials(peer.Requests()[1]),
            (std::pair<std::string, std::string>{std::string(255, 'u'), std::string(254, 'p')}));
}

// A setter given the value the session already has sends nothing; a changed value sends the
// session parameters again, once.
TEST_F(RemoteConnectionTest, AnUnchangedSettingSendsNothing) {
  Open();
  const size_t before = peer.Requests().size();
  session.SetProgressSteps(session.GetProgressSteps());
  session.SetForceBufferFlush(session.GetForceBufferFlush());
  session.SetStrictChangeDetection(session.GetStrictChangeDetection());
  session.SetLockRetryCount(session.GetLockRetryCount());
  session.SetLockWaitTime(session.GetLockWaitTime());
  session.SetLockProtocol(session.GetLockProtocol());
  session.SetLockWaitTime(static_cast<uint16_t>(session.GetLockWaitTime() + 1));
  ASSERT_TRUE(peer.WaitForRequests(before + 1));
  session.Logout();
  ASSERT_TRUE(peer.WaitForRequests(before + 2));
  std::vector<uint16_t> codes = peer.Codes();
  codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(codes, (std::vector<uint16_t>{REQUEST_SESSIONPARAMS, REQUEST_LOGOUT}));
}

// Every request code the session and database branches send: block order and widths as the
// layout table has them, and the results where they belong.
TEST_F(RemoteConnectionTest, RequestsOfSessionsAndDatabases) {
  peer.SetScript([](TTestPeer& p, const TPeerRequest& r) {
    switch (r.Code) {
      case REQUEST_OPENDATADIR:
        p.ReplyOpenDatabase(0x11223344, true);
        break;
      case REQUEST_GETTABLENAMES:
        p.Reply(0, [](TMessageWriter& w) {
          w.WriteU32(2);
          w.WriteText("alpha");
          w.WriteText("\x93\xfa\x95\xf1");
        });
        break;
      case REQUEST_TABLEEXISTS:
        p.Reply(0, [](TMessageWriter& w) { w.WriteBool(true); });
        break;
      case REQUEST_BACKUP:
      case REQUEST_RESTORE:
        p.Reply(0, [](TMessageWriter& w) { w.WriteBool(true); });
        break;
      case REQUEST_BACKUPINFO:
        p.Reply(0, [](TMessageWriter& w) {
          w.WriteBool(true);
          w.WriteText("monthly");
          w.WriteF64(46000.5);
          w.WriteU32(1);
          w.WriteText("report");
        });
        break;
      default:
        p.DefaultReply(r);
    }
  });
  Open();
  TDataDirectory* db = session.OpenDataDirectory(" Daily ", "");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->ServerHandle, 0x11223344u);
  EXPECT_TRUE(db->IsReadOnly());
  EXPECT_EQ(session.OpenDataDirectory("daily", ""), db);  // found by name: no second request
  const std::string h = U32(0x11223344);

  TStringList names;
  TStringList one;
  one.Add("report");
  std::string description;
  double when = 0;
  struct Case {
    std::function<void()> Run;
    uint16_t Code;
    std::vector<std::string> Blocks;
  };
  const Case cases[] = {
      {[&] { session.AddPassword("pw"); }, REQUEST_ADDPASSWORD, {"pw"}},
      {[&] { session.DeletePassword("pw"); }, REQUEST_DELPASSWORD, {"pw"}},
      {[&] { session.DeleteAllPasswords(); }, REQUEST_DELALLPASSWORDS, {}},
      {[&] { db->GetTableNames(names); }, REQUEST_GETTABLENAMES, {h}},
      {[&] { EXPECT_TRUE(db->TableExists("report")); }, REQUEST_TABLEEXISTS, {h, "report"}},
      {[&] { db->StartTransaction(); }, REQUEST_STARTTRANS, {h}},
      {[&] { db->CommitTransaction(true, false); }, REQUEST_COMMITTRANS, {h, U8(1), U8(0)}},
      {[&] { db->RollbackTransaction(); }, REQUEST_ROLLBACKTRANS, {h}},
      {[&] { EXPECT_TRUE(db->Backup("b.bak", "monthly", one, 6, true, false)); },
       REQUEST_BACKUP,
       {h, "b.bak", "monthly", U8(6), U32(1), "report", U8(1), U8(0)}},
      {[&] { EXPECT_TRUE(db->GetBackupInfo("b.bak", description, when, names)); }, REQUEST_BACKUPINFO, {h, "b.bak"}},
      {[&] { EXPECT_TRUE(db->Restore("b.bak", one, false, true)); },
       REQUEST_RESTORE,
       {h, "b.bak", U32(1), "report", U8(0), U8(1)}},
      {[&] { session.CloseDataDirectory(db); session.CloseDataDirectory(db); }, REQUEST_CLOSEDATADIR, {h}},
  };
  size_t expected = peer.Requests().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(GetRequestName(c.Code));
    c.Run();
    ++expected;
    ASSERT_TRUE(peer.WaitForRequests(expected));
    const std::vector<TPeerRequest> got = peer.Requests();
    ASSERT_EQ(got.size(), expected);
    EXPECT_EQ(got.back().Code, c.Code);
    EXPECT_EQ(got.back().Blocks, c.Blocks);
  }
  EXPECT_EQ(description, "monthly");
  EXPECT_EQ(when, 46000.5);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Get(0), "report");
  EXPECT_EQ(session.DirectoryCount(), 0);
  // The open request carried the trimmed name.
  EXPECT_EQ(peer.Requests()[2].Blocks, (std::vector<std::string>{"Daily"}));
}

TEST_F(RemoteConnectionTest, ServerErrorsCarryTheirTexts) {
  peer.SetScript([](TTestPeer& p, const TPeerRequest& r) {
    if (r.Code == REQUEST_OPENDATADIR) p.ReplyError(VARURU_REMOTEINVDB, {"Nowhere"});
    else p.DefaultReply(r);
  });
  Open();
  std::array<std::string, EngineErrorContextCount> context;
  EXPECT_EQ(Raised([&] { session.OpenDataDirectory("Nowhere", ""); }, nullptr, &context), VARURU_REMOTEINVDB);
  EXPECT_EQ(context[0], "127.0.0.1");
  EXPECT_EQ(context[1], "Nowhere");
  EXPECT_EQ(session.DirectoryCount(), 0);
  EXPECT_TRUE(session.IsConnected());  // an error reply leaves the connection as it was
}

TEST_F(RemoteConnectionTest, ThreeChunksProgressAndTrace) {
  session.RemoteTrace = true;
  session.OnRemoteSendProgress = TRemoteProgressEvent::Of<&Recorder::Send>(&rec);
  session.OnRemoteReceiveProgress = TRemoteProgressEvent::Of<&Recorder::Receive>(&rec);
  session.OnRemoteTrace = TRemoteTraceEvent::Of<&Recorder::Trace>(&rec);
  const std::string big(140000, 'z');  // 27 + 4 + 140000 -> 140032: 65536, 65536, 8960
  peer.SetScript([&](TTestPeer& p, const TPeerRequest& r) {
    if (r.Code == REQUEST_ADDPASSWORD) {
      EXPECT_EQ(r.Blocks, (std::vector<std::string>{big}));
      p.Reply(0, [&](TMessageWriter& w) { w.WriteText(big); });  // an equally long reply
    } else {
      p.DefaultReply(r);
    }
  });
  Open();
  rec.SendProgress.clear();
  rec.ReceiveProgress.clear();
  rec.Traces.clear();
  session.AddPassword(big);
  const std::vector<std::pair<int32_t, uint16_t>> steps{{0, 0}, {65536, 47}, {131072, 94}, {140032, 100}};
  EXPECT_EQ(rec.SendProgress, steps);
  EXPECT_EQ(rec.ReceiveProgress, steps);
  ASSERT_EQ(rec.Traces.size(), 2u);
  EXPECT_EQ(rec.Traces[0].EventKind, rtSend);
  EXPECT_EQ(rec.Traces[0].RequestCode, REQUEST_ADDPASSWORD);
  EXPECT_EQ(rec.Traces[0].RequestName, "REQUEST_ADDPASSWORD");
  EXPECT_EQ(rec.Traces[0].RequestSize, 140032u);
  EXPECT_EQ(rec.Traces[1].EventKind, rtReceive);
  EXPECT_EQ(rec.Traces[1].ReplyCode, 0);
  EXPECT_EQ(rec.Traces[1].ReplyName, "VARURU_NONE");
  EXPECT_EQ(rec.Traces[1].ReplySize, 27u + 4 + 140000);
  EXPECT_EQ(rec.Traces[1].RemoteAddress, "127.0.0.1");
  EXPECT_EQ(rec.Traces[1].RemoteUser, "user");
  session.Disconnect();
  ASSERT_EQ(rec.Traces.size(), 3u);
  EXPECT_EQ(rec.Traces[2].EventKind, rtDisconnect);
}

TEST_F(RemoteConnectionTest, EncryptedAndCompressedSession) {
  session.SetRemoteEncryption(true);
  session.RemoteCompression = 6;
  peer.SetScript([](TTestPeer& p, const TPeerRequest& r) {
    if (r.Code == REQUEST_TABLEEXISTS) {
      EXPECT_EQ(r.Level, 6);
      EXPECT_EQ(r.Blocks.at(1), std::string(5000, 'n'));
      p.Reply(0, [](TMessageWriter& w) { w.WriteBool(true); }, 9);
    } else if (r.Code == REQUEST_OPENDATADIR) {
      p.ReplyOpenDatabase(5);
    } else {
      p.DefaultReply(r);
    }
  });
  Open();
  TDataDirectory* db = session.OpenDataDirectory("Daily", "");
  EXPECT_TRUE(db->TableExists(std::string(5000, 'n')));
  EXPECT_EQ(peer.Codes(), (std::vector<uint16_t>{0, 20, 60, 450}));
}

// Replies a broken or hostile server could send: each ends in 11276 with the connection closed.
TEST_F(RemoteConnectionTest, BadRepliesCloseTheConnection) {
  TMessageWriter good;
  good.SetCode(0);
  good.Begin();
  good.WriteBool(true);
  good.Finish(&engine, 0, nullptr);
  const std::vector<uint8_t> valid(good.Data(), good.Data() + good.Total());
  struct Case {
    const char* Name;
    std::function<std::vector<uint8_t>()> Make;
  };
  const Case cases[] = {
      {"bad digest", [&] { auto m = valid; m[0] ^= 0xFF; return m; }},
      {"short", [&] { return std::vector<uint8_t>(valid.begin(), valid.begin() + 10); }},
      {"truncated", [&] { return std::vector<uint8_t>(valid.begin(), valid.end() - 3); }},
      {"total below header", [&] { auto m = valid; PutU32(m.data() + 16, 12); return m; }},
      {"over-long", [&] { auto m = valid; PutU32(m.data() + 16, 0xFFFFFFF0u); return m; }},
      {"payload past message", [&] { auto m = valid; PutU32(m.data() + 23, 4096); return m; }},
      {"corrupt compression", [&] { auto m = valid; m[20] = 6; return m; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<uint8_t> bytes = c.Make();
    peer.SetScript([bytes](TTestPeer& p, const TPeerRequest& r) {
      if (r.Code == REQUEST_TABLEEXISTS) {
        p.SendRaw(bytes.data(), bytes.size());
        p.Drop();
      } else if (r.Code == REQUEST_OPENDATADIR) {
        p.ReplyOpenDatabase(5);
      } else {
        p.DefaultReply(r);
      }
    });
    TDataSession s(&engine);
    peer.Configure(s);
    s.Connect();
    s.Login();
    TDataDirectory* db = s.OpenDataDirectory("Daily", "");
    std::string message;
    EXPECT_EQ(Raised([&] { db->TableExists("t"); }, &message), VARURU_REMOTECOMMLOST);
    EXPECT_NE(message.find("127.0.0.1"), std::string::npos);
    EXPECT_FALSE(s.IsConnected());
  }
}

// A server's messages that arrive together (callbacks and the reply in one segment) are read
// one by one: the bytes past the first wait for the next read, also across requests.
TEST_F(RemoteConnectionTest, MessagesArrivingTogetherAreReadOneByOne) {
  const auto message = [&](uint16_t code, const std::function<void(TMessageWriter&)>& write) {
    TMessageWriter w;
    w.SetCode(code);
    w.Begin();
    write(w);
    w.Finish(&engine, 0, nullptr);
    return std::string(reinterpret_cast<const char*>(w.Data()), w.Total());
  };
  const std::string progress = message(VARURU_REMOTECALLBACK, [](TMessageWriter& w) {
    w.WriteU16(cbProgress);
    w.WriteText("report.dat");
    w.WriteU16(50);
  });
  const std::string log = message(VARURU_REMOTECALLBACK, [](TMessageWriter& w) {
    w.WriteU16(cbLog);
    w.WriteText("Backup done");
  });
  const std::string result = message(0, [](TMessageWriter& w) { w.WriteBool(true); });
  // A reply large enough to need reads past the first: the inbox must not swallow its end.
  const std::string names = message(0, [](TMessageWriter& w) {
    w.WriteU32(3);
    w.WriteText(std::string(70000, 'a'));
    w.WriteText("b");
    w.WriteText(std::string(200000, 'c'));
  });
  const std::string exists = message(0, [](TMessageWriter& w) { w.WriteBool(true); });
  peer.SetScript([&](TTestPeer& p, const TPeerRequest& r) {
    switch (r.Code) {
      case REQUEST_OPENDATADIR:
        p.ReplyOpenDatabase(5);
        break;
      case REQUEST_BACKUP: {
        const std::string all = progress + log + result;
        p.SendRaw(all.data(), all.size());
        break;
      }
      case REQUEST_GETTABLENAMES: {
        // The names, and already the answer of the request that comes next.
        const std::string all = names + exists;
        p.SendRaw(all.data(), all.size());
        break;
      }
      case REQUEST_TABLEEXISTS:
        break;  // answered before it was asked
      default:
        p.DefaultReply(r);
    }
  });
  struct Events {
    std::vector<std::string> Seen;
    void DoLog(const std::string& line) { Seen.push_back("log " + line); }
    void DoProgress(const std::string& file, uint16_t percent) {
      Seen.push_back(file + " " + std::to_string(percent));
    }
  } ev;
  Open();
  TDataDirectory* db = session.OpenDataDirectory("Daily", "");
  db->SetLogEvent(TDirectoryLogEvent::Of<&Events::DoLog>(&ev));
  db->SetProgressEvent(TDirectoryProgressEvent::Of<&Events::DoProgress>(&ev));
  TStringList none;
  EXPECT_TRUE(db->Backup("b.bak", "", none, 0, false, false));
  EXPECT_EQ(ev.Seen, (std::vector<std::string>{"report.dat 50", "log Backup done"}));
  TStringList tables;
  db->GetTableNames(tables);
  ASSERT_EQ(tables.Count(), 3);
  EXPECT_EQ(tables[0], std::string(70000, 'a'));
  EXPECT_EQ(tables[1], "b");
  EXPECT_EQ(tables[2], std::string(200000, 'c'));
  EXPECT_TRUE(db->TableExists("t"));
  EXPECT_TRUE(session.IsConnected());
}

TEST_F(RemoteConnectionTest, BlockPastTheReplyEndIs15002) {
  peer.SetScript([](TTestPeer& p, const TPeerRequest& r) {
    if (r.Code == REQUEST_OPENDATADIR) p.Reply(0, [](TMessageWriter& w) { w.WriteU32(5); });  // no read-only byte
    else p.DefaultReply(r);
  });
  Open();
  EXPECT_EQ(Raised([&] { session.OpenDataDirectory("Daily", ""); }), VARURU_UNCOMPRESS);
  EXPECT_EQ(session.DirectoryCount(), 0);
}

TEST_F(RemoteConnectionTest, RefusedLogins) {
  peer.SetScript([](TTestPeer& p, const TPeerRequest& r) {
    if (r.Code == REQUEST_LOGIN) p.ReplyError(VARURU_REMOTEINVLOGIN);
    else p.DefaultReply(r);
  });
  session.OnRemoteLogin = TRemoteLoginEvent::Of<&Recorder::Login>(&rec);
  session.Connect();
  std::string message;
  EXPECT_EQ(Raised([&] { session.Login(); }, &message), VARURU_REMOTEINVLOGIN);
  EXPECT_EQ(rec.LoginAsked, 2);  // the given credentials first, then the handler twice
  EXPECT_FALSE(session.IsConnected());
  EXPECT_FALSE(session.IsLoggedIn());
  ASSERT_TRUE(peer.WaitForRequests(4));
  const std::vector<TPeerRequest> got = peer.Requests();
  EXPECT_EQ(peer.Codes(), (std::vector<uint16_t>{0, 20, 20, 20}));
  EXPECT_EQ(peer.Credentials(got[2]).second, "wrong1");
  EXPECT_EQ(peer.Credentials(got[3]).second, "wrong2");
}

// The server closes a connection that has not logged in within its deadline; a person at the
// login prompt may take longer, and the login then goes out on a new connection.
TEST_F(RemoteConnectionTest, ALoginPromptOutlastingTheServersDeadlineConnectsAnew) {
  session.RemotePassword.clear();
  struct SlowPerson {
    TTestPeer* Peer;
    int Asked = 0;
    bool Login(std::string& user, std::string& password) {
      ++Asked;
      Peer->Drop();  // the server's deadline passes while the person types
      EXPECT_TRUE(Peer->WaitForClosed(1));
      user = "user";
      password = "secret";
      return true;
    }
  } person{&peer};
  session.OnRemoteLogin = TRemoteLoginEvent::Of<&SlowPerson::Login>(&person);
  session.Connect();
  session.Login();
  EXPECT_EQ(person.Asked, 1);
  EXPECT_TRUE(session.IsLoggedIn());
  ASSERT_TRUE(peer.WaitForRequests(3));
  EXPECT_EQ(peer.Codes(), (std::vector<uint16_t>{0, 0, 20}));
  EXPECT_EQ(peer.Connections(), 2);
  EXPECT_EQ(peer.Credentials(peer.Requests()[2]).second, "secret");
}

// 128 katakana ア (83 41) are 256 bytes: the name sent is cut to 127 of them, not to 255 bytes
// ending in a lead byte.
TEST_F(RemoteConnectionTest, ALongDoubleByteUserNameIsCutBetweenCharacters) {
  session.RemotePassword.clear();
  struct LongName {
    bool Login(std::string& user, std::string& password) {
      user.clear();
      for (int i = 0; i < 128; ++i) user += "\x83\x41";
      password = "secret";
      return true;
    }
  } person;
  session.OnRemoteLogin = TRemoteLoginEvent::Of<&LongName::Login>(&person);
  session.Connect();
  session.Login();
  std::string expected;
  for (int i = 0; i < 127; ++i) expected += "\x83\x41";
  EXPECT_EQ(session.RemoteUser, expected);
  ASSERT_TRUE(peer.WaitForRequests(2));
  EXPECT_EQ(peer.Credentials(peer.Requests()[1]), (std::pair<std::string, std::string>{expected, "secret"}));
}

TEST_F(RemoteConnectionTest, NoCredentialsAndNoHandlerAbortsSilently) {
  session.RemotePassword.clear();
  session.Connect();
  EXPECT_THROW(session.Login(), EAbort);
  EXPECT_FALSE(session.IsConnected());
}

TEST_F(RemoteConnectionTest, ConnectRefusedAndSocketErrors) {
  peer.SetScript([](TTestPeer& p, const TPeerRequest& r) {
    if (r.Code == REQUEST_CONNECTPARAMS) p.ReplyError(VARURU_REMOTEMAXCONNECT);
  });
  EXPECT_EQ(Raised([&] { session.Connect(); }), VARURU_REMOTEMAXCONNECT);
  EXPECT_FALSE(session.IsConnected());

  os::Socket unused;
  ASSERT_TRUE(unused.Listen("127.0.0.1", 0));
  session.RemotePort = unused.LocalPort();
  unused.Close();
  try {
    session.Connect();
    ADD_FAILURE() << "connected to a closed port";
  } catch (const ESocketError& e) {
    EXPECT_EQ(std::string(e.what()), "Socket error: 10061");
  }
}

// The second value of the connect reply is 8 bytes from this server, 4 from others; either is
// taken, and the connection id before it.
TEST_F(RemoteConnectionTest, ConnectReplyWithA32BitSecondValue) {
  peer.SetScript([](TTestPeer& p, const TPeerRequest& r) {
    if (r.Code != REQUEST_CONNECTPARAMS) return p.DefaultReply(r);
    p.Reply(0, [](TMessageWriter& w) {
      w.WriteU32(91);
      w.WriteU32(3);
      w.WriteText("peer");
    });
  });
  Open();
  EXPECT_EQ(session.GetConnectionId(), 91u);
  EXPECT_TRUE(session.IsLoggedIn());
}

// A connect whose exchange fails before any reply (here the request cannot be compressed at
// the level asked for) leaves no connection behind: the next Connect makes a new one and the
// login goes out after its connect parameters.
TEST_F(RemoteConnectionTest, AFailedConnectExchangeLeavesNoConnection) {
  session.RemoteCompression = 12;
  EXPECT_EQ(Raised([&] { session.Connect(); }), VARURU_COMPRESS);
  EXPECT_FALSE(session.IsConnected());
  session.RemoteCompression = 0;
  Open();
  EXPECT_TRUE(session.IsLoggedIn());
  EXPECT_EQ(peer.Codes(), (std::vector<uint16_t>{0, 20}));
  EXPECT_EQ(peer.Requests()[0].Connection, 2);
}

// The peer holds the reply until the session has asked OnRemoteTimeout.
TEST_F(RemoteConnectionTest, TimeoutAnsweredBothWays) {
  session.RemoteTimeout = 1;
  session.OnRemoteTimeout = TRemoteTimeoutEvent::Of<&Recorder::Timeout>(&rec);
  std::mutex m;
  std::condition_variable cv;
  bool asked = false;
  rec.OnTimeout = [&] {
    std::lock_guard<std::mutex> g(m);
    asked = true;
    cv.notify_all();
  };
  peer.SetScript([&](TTestPeer& p, const TPeerRequest& r) {
    if (r.Code != REQUEST_ADDPASSWORD) return p.DefaultReply(r);
    std::unique_lock<std::mutex> g(m);
    if (cv.wait_for(g, std::chrono::seconds(20), [&] { return asked; })) p.Reply(0);
    asked = false;
  });
  Open();
  rec.StayConnected = true;
  session.AddPassword("a");  // waits once, then gets its reply
  EXPECT_GE(rec.TimeoutAsked, 1);
  EXPECT_TRUE(session.IsConnected());

  rec.StayConnected = false;
  EXPECT_THROW(session.AddPassword("b"), EAbort);
  EXPECT_FALSE(session.IsConnected());
  // The peer's script uses this test's locals: wait until it is done with the connection.
  ASSERT_TRUE(peer.WaitForClosed(1));
}

TEST_F(RemoteConnectionTest, CallbacksAnsweredAsTheyAsk) {
  struct Events {
    int PasswordAsked = 0;
    std::vector<std::string> Log;
    std::vector<std::pair<std::string, uint16_t>> Progress;
    std::string Status;
    bool Password(TDataSession*) {
      ++PasswordAsked;
      return true;
    }
    void Procedure(const std::string& status, uint16_t percent, bool& abort) {
      Status = status + ":" + std::to_string(percent);
      abort = true;
    }
    void DoLog(const std::string& line) { Log.push_back(line); }
    void DoProgress(const std::string& file, uint16_t percent) { Progress.emplace_back(file, percent); }
  } ev;
  session.OnPassword = TPasswordEvent::Of<&Events::Password>(&ev);
  session.OnRemoteProcedureProgress = TProcedureProgressEvent::Of<&Events::Procedure>(&ev);
  std::vector<std::string> answers;
  peer.SetScript([&](TTestPeer& p, const TPeerRequest& r) {
    switch (r.Code) {
      case REQUEST_OPENDATADIR:
        p.ReplyOpenDatabase(5);
        break;
      case REQUEST_ADDPASSWORD:  // a password, then a procedure progress
        p.Reply(VARURU_REMOTECALLBACK, [](TMessageWriter& w) { w.WriteU16(cbPassword); });
        break;
      case REQUEST_CALLBACKRESPONSE:
        answers.push_back(r.Blocks.at(0));
        if (answers.size() == 1) {
          p.Reply(VARURU_REMOTECALLBACK, [](TMessageWriter& w) {
            w.WriteU16(cbProcedureProgress);
            w.WriteText("step");
            w.WriteU16(40);
            w.WriteBool(false);
          });
        } else {
          p.Reply(0);
        }
        break;
      case REQUEST_BACKUP:  // progress and a log line, answered by nothing, then the result
        p.Reply(VARURU_REMOTECALLBACK, [](TMessageWriter& w) {
          w.WriteU16(cbProgress);
          w.WriteText("report.dat");
          w.WriteU16(50);
        });
        p.Reply(VARURU_REMOTECALLBACK, [](TMessageWriter& w) {
          w.WriteU16(cbLog);
          w.WriteText("Backup done");
        });
        p.Reply(0, [](TMessageWriter& w) { w.WriteBool(true); });
        break;
      case REQUEST_TABLEEXISTS:  // a kind this request cannot serve
        p.Reply(VARURU_REMOTECALLBACK, [](TMessageWriter& w) { w.WriteU16(cbFilter); });
        break;
      default:
        p.DefaultReply(r);
    }
  });
  Open();
  session.AddPassword("pw");
  EXPECT_EQ(ev.PasswordAsked, 1);
  EXPECT_EQ(ev.Status, "step:40");
  EXPECT_EQ(answers, (std::vector<std::string>{U8(1), U8(1)}));

  TDataDirectory* db = session.OpenDataDirectory("Daily", "");
  db->SetLogEvent(TDirectoryLogEvent::Of<&Events::DoLog>(&ev));
  db->SetProgressEvent(TDirectoryProgressEvent::Of<&Events::DoProgress>(&ev));
  TStringList none;
  EXPECT_TRUE(db->Backup("b.bak", "", none, 0, false, false));
  EXPECT_EQ(ev.Log, (std::vector<std::string>{"Backup done"}));
  EXPECT_EQ(ev.Progress, (std::vector<std::pair<std::string, uint16_t>>{{"report.dat", 50}}));

  EXPECT_EQ(Raised([&] { db->TableExists("t"); }), VARURU_REMOTECALLBACKERR);
  EXPECT_FALSE(session.IsConnected());
}

// A callback the client cannot answer, because it is malformed or the event serving it raised,
// leaves the server waiting for an answer in the middle of its operation: the connection is
// closed, so that the server's wait ends, and the error passes on. The next operation
// reconnects.
TEST_F(RemoteConnectionTest, ACallbackLeftUnansweredClosesTheConnection) {
  struct Refuser {
    bool Password(TDataSession*) { Abort(); }
  } refuser;
  struct Case {
    const char* Name;
    std::function<void(TMessageWriter&)> Callback;
    bool EventRaises;
    uint16_t Code;  // the error that passes on (0: EAbort)
  };
  const Case cases[] = {
      {"procedure progress without its abort byte",
       [](TMessageWriter& w) {
         w.WriteU16(cbProcedureProgress);
         w.WriteText("step");
         w.WriteU16(40);
       },
       false, VARURU_UNCOMPRESS},
      {"password event raises", [](TMessageWriter& w) { w.WriteU16(cbPassword); }, true, 0},
  };
  int connections = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    peer.SetScript([&c](TTestPeer& p, const TPeerRequest& r) {
      if (r.Code == REQUEST_ADDPASSWORD && r.Blocks.at(0) == "pw") p.Reply(VARURU_REMOTECALLBACK, c.Callback);
      else p.DefaultReply(r);
    });
    session.OnPassword = c.EventRaises ? TPasswordEvent::Of<&Refuser::Password>(&refuser) : TPasswordEvent();
    if (!session.IsLoggedIn()) Open();
    if (c.Code != 0) EXPECT_EQ(Raised([&] { session.AddPassword("pw"); }), c.Code);
    else EXPECT_THROW(session.AddPassword("pw"), EAbort);
    EXPECT_FALSE(session.IsConnected());
    ASSERT_TRUE(peer.WaitForClosed(connections));
    session.AddPassword("next");
    EXPECT_TRUE(session.IsConnected());
    ++connections;
  }
}

// Sets how long a reply keeps the connection from being checked for a hang-up, for one test:
// 0 acts out a connection that has sat idle, the most one whose server went away right after
// its reply.
class FreshReplyWindow {
 public:
  explicit FreshReplyWindow(uint32_t ms) : Saved(TRemoteLink::FreshReplyMs.exchange(ms)) {}
  ~FreshReplyWindow() { TRemoteLink::FreshReplyMs = Saved; }

 private:
  uint32_t Saved;
};

TEST_F(RemoteConnectionTest, IdleConnectionDroppedByServerReconnects) {
  const FreshReplyWindow idle(0);
  Open();
  peer.DropNow();
  ASSERT_TRUE(peer.WaitForClosed(1));
  session.AddPassword("pw");
  ASSERT_TRUE(peer.WaitForRequests(4));
  const std::vector<TPeerRequest> got = peer.Requests();
  EXPECT_EQ(peer.Codes(), (std::vector<uint16_t>{0, 20, 10, 80}));
  EXPECT_EQ(peer.Connections(), 2);
  const TPeerRequest& re = got[2];
  ASSERT_EQ(re.Blocks.size(), 6u);
  EXPECT_EQ(re.Blocks[0], I64(40500));
  EXPECT_EQ(re.Blocks[1], U32(77));
  EXPECT_EQ(re.Blocks[2], U8(0));
  EXPECT_EQ(re.Blocks[4].size(), 4u);
  EXPECT_EQ(re.Blocks[5], "0123456789ABCDEF");  // the token of the login, last
  EXPECT_EQ(got[3].Blocks, (std::vector<std::string>{"pw"}));
  EXPECT_EQ(got[3].Connection, 2);
}

// A connection that answered moments ago is taken as open: a server that hung up right after
// its reply is noticed by the request itself, which is reported lost (it has gone out, so it is
// not sent again); the next operation reconnects.
TEST_F(RemoteConnectionTest, HangUpRightAfterAReplyEndsTheNextRequestAsLost) {
  const FreshReplyWindow fresh(UINT32_MAX);
  Open();
  peer.DropNow();
  ASSERT_TRUE(peer.WaitForClosed(1));
  EXPECT_EQ(Raised([&] { session.AddPassword("pw"); }), VARURU_REMOTECOMMLOST);
  EXPECT_FALSE(session.IsConnected());
  session.AddPassword("again");
  ASSERT_TRUE(peer.WaitForRequests(4));
  EXPECT_EQ(peer.Codes(), (std::vector<uint16_t>{0, 20, 10, 80}));
  EXPECT_EQ(peer.Requests()[3].Blocks, (std::vector<std::string>{"again"}));
  EXPECT_EQ(peer.Connections(), 2);
}

TEST_F(RemoteConnectionTest, RequestThatWentOutIsNotResent) {
  peer.SetScript([](TTestPeer& p, const TPeerRequest& r) {
    if (r.Code == REQUEST_ADDPASSWORD) p.Drop();  // as if the server ran it and the reply was lost
    else p.DefaultReply(r);
  });
  Open();
  EXPECT_EQ(Raised([&] { session.AddPassword("pw"); }), VARURU_REMOTECOMMLOST);
  EXPECT_FALSE(session.IsConnected());
  ASSERT_TRUE(peer.WaitForClosed(1));
  EXPECT_EQ(peer.Codes(), (std::vector<uint16_t>{0, 20, 80}));
  // The next operation reconnects and runs once.
  peer.SetScript([](TTestPeer& p, const TPeerRequest& r) { p.DefaultReply(r); });
  session.AddPassword("other");
  EXPECT_EQ(peer.Codes(), (std::vector<uint16_t>{0, 20, 80, 10, 80}));
}

// A reconnect the handler declines ends the operation with 11276 at once: the handler is asked
// once, whether the connection was lost by an earlier operation or found closed by this one.
TEST_F(RemoteConnectionTest, ADeclinedReconnectIsAskedOnce) {
  const FreshReplyWindow idle(0);
  struct Decliner {
    int Asked = 0;
    void Reconnect(bool& proceed) {
      ++Asked;
      proceed = false;
    }
  } decliner;
  peer.SetScript([](TTestPeer& p, const TPeerRequest& r) {
    if (r.Code == REQUEST_ADDPASSWORD && r.Blocks.at(0) == "lost") p.Drop();
    else p.DefaultReply(r);
  });
  Open();
  session.OnRemoteReconnect = TRemoteReconnectEvent::Of<&Decliner::Reconnect>(&decliner);
  peer.DropNow();  // found closed by the next operation
  ASSERT_TRUE(peer.WaitForClosed(1));
  EXPECT_EQ(Raised([&] { session.AddPassword("pw"); }), VARURU_REMOTECOMMLOST);
  EXPECT_EQ(decliner.Asked, 1);
  EXPECT_EQ(Raised([&] { session.AddPassword("pw"); }), VARURU_REMOTECOMMLOST);  // lost before
  EXPECT_EQ(decliner.Asked, 2);
  EXPECT_FALSE(session.IsConnected());
  EXPECT_EQ(peer.Connections(), 1);
}

TEST_F(RemoteConnectionTest, PingRunsAlongsideRequests) {
  session.SetRemotePing(true);
  session.SetRemotePingInterval(1);
  Open();
  session.SetRemotePingInterval(2);
  session.SetRemotePingInterval(1);  // restarts: still one ping thread and one timer
  // Requests from this thread while pings go out: any interleaving would break the framing,
  // and the peer would close the connection.
  int pings = 0;
  for (int i = 0; i < 100000 && pings < 2; ++i) {
    session.AddPassword("p");
    pings = 0;
    for (uint16_t c : peer.Codes()) pings += c == REQUEST_PING ? 1 : 0;
  }
  EXPECT_GE(pings, 2);
  EXPECT_EQ(peer.Connections(), 1);
  // Logout joins the ping thread before its own request: the logout is the last message.
  session.Logout();
  ASSERT_TRUE(peer.WaitForClosed(1));
  EXPECT_EQ(peer.Codes().back(), REQUEST_LOGOUT);
  EXPECT_EQ(peer.Connections(), 1);
}

}  // namespace
