// The admin port of the server command as an administrator uses it: the binary started on
// 127.0.0.1 with ports 0 and its ini in a scratch folder, an admin client (a remote session on
// the admin port) going through the handler table, the handshake's refusals with their log
// entries, and changes that act on the main port at once and survive a restart.
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <tuple>

#include <gtest/gtest.h>

#include "engine/sql/QueryStatement.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "platform/classlib/DateTime.h"
#include "server/ServerConfig.h"
#include "server/tests/AdminClient.h"
#include "server/tests/CommandFixture.h"
#include "server/tests/ServerCommand.h"
#include "server/tests/ServerFixture.h"
#include "server/tests/ServerTestSupport.h"

using namespace servertest;
namespace ar = AdminRequest;

namespace {

// Every third day, 01:00 to 02:30, in 2026 and 2027; selector and weekday set to be read back.
TParams Event(const std::string& name, size_t daysSent = 7) {
  // The values are chosen to be told apart when GetEvent reads them back: an interval of 3, a
  // selector of 33 and a weekday of 2 cannot change places unnoticed.
  TConfigEventSchedule s;
  s.Description = "Nightly copy";
  s.RunKind = 2;
  // Dates and times travel as doubles and are later compared for exact equality. That holds
  // although 01:00 is 1/24 of a day and has no exact binary form, because the check calls the same
  // encoding functions with the same arguments.
  s.StartDate = EncodeDate(2026, 1, 1);
  s.EndDate = EncodeDate(2027, 12, 31);
  s.StartTime = EncodeTime(1, 0, 0, 0);
  s.EndTime = EncodeTime(2, 30, 0, 0);
  s.Interval = 3;
  s.Days.fill(1);
  s.DaySelector = 33;
  s.Weekday = 2;
  s.Months.fill(1);
  // daysSent reaches EventParams, which sends the smaller of it and the seven flags that exist.
  // With 6 the day flags go out one byte short and the other fields stay sound, so a refusal can
  // come from nothing but the flags.
  return EventParams(name, s, daysSent);
}

// Parameters of a ModifyConfig request in which the tests vary just the time-out and the blocked
// addresses. The 50 comes back as the first 16-bit value of GetConfig and the time-out as the
// second. Without a second argument the blocked list is empty, so such a call also lifts an
// earlier block.
TParams Config(uint16_t timeout, std::vector<std::string> blocked = {}) {
  return ConfigParams(50, timeout, std::move(blocked));
}

// Adds nothing to its base and gives these tests a suite name of their own. The admin client, the
// scratch folder, both port numbers and the Start and Stop used below are inherited.
class AdminCommandTest : public CommandFixture {};

// Every request of the handler table, in an order where each builds on the last: its success
// and reply, or its refusal with the code and the message its context strings fill.
TEST_F(AdminCommandTest, HandlerTable) {
  const std::string sales = scratch.Path + "/sales";
  // A plain file stands where a folder would be needed, so creating anything beneath it fails for
  // every user, root included; a folder without write permission would not stop root. The
  // temporary stream closes at the end of the statement, so the file is there before the first
  // request.
  std::ofstream(scratch.Path + "/afile") << "x";
  const std::string unmakeable = scratch.Path + "/afile/sub";
  // The tail that the "does not exist" and "already exists" messages share. It carries the address
  // the client connected to, so the checks also cover that context string.
  const std::string at = " on the database server at '127.0.0.1'";
  using TCheck = std::function<void(TMessageReader&)>;
  // The expected list is captured by value because the check is stored in the table and runs long
  // after this call has returned; a reference to the parameter would dangle. The comparison covers
  // the order of the names as well as their number.
  auto names = [](std::vector<std::string> expected) {
    return TCheck([expected](TMessageReader& r) { EXPECT_EQ(ReadNames(r), expected); });
  };
  auto u32 = [](uint32_t expected) { return TCheck([expected](TMessageReader& r) { EXPECT_EQ(r.ReadU32(), expected); }); };
  // One request with its expected outcome. Error must match exactly, while Says need only occur
  // somewhere in the message, so a row may quote just a part such as "invalid or blank". Check
  // matters for successes alone, since a refused call raises.
  struct TCase {
    const char* Name;
    uint16_t Code;
    TParams Params;
    uint16_t Error;       // 0: success
    std::string Says;     // in the error's message
    TCheck Check;         // the reply of a success
  };
  // The rows share one server and depend on their order: "add user twice" needs the Clerk of the
  // row before it, and the deletes at the end let the last row expect Admin alone. Names are
  // repeated in another case on purpose, as Clerk then clerk: the second is refused as a
  // duplicate, and the message shows the spelling of the request. Put a new row where the state it
  // needs exists, and undo what it adds before the closing lists.
  const TCase cases[] = {
      {"session parameters", REQUEST_SESSIONPARAMS, {}, 0, "", {}},
      {"user names", ar::GetUserNames, {}, 0, "", names({"Admin"})},
      {"add user, empty name", ar::AddUser, TParams().T(""), VARURU_REMOTEINVUSER,
       "The user name is either invalid or blank", {}},
      {"add user", ar::AddUser, TParams().T("Clerk").T("pw").T("Front desk").U8(0), 0, "", {}},
      {"add user twice", ar::AddUser, TParams().T("clerk").T("pw").T("").U8(0), VARURU_REMOTEDUPUSER,
       "The user 'clerk' already exists" + at, {}},
      {"modify user, empty name", ar::ModifyUser, TParams().T("").T("pw").T("").U8(0), VARURU_REMOTENOUSER,
       "The user '' does not exist" + at, {}},
      {"modify user", ar::ModifyUser, TParams().T("Clerk").T("pw2").T("Desk").U8(0), 0, "", {}},
      {"get user", ar::GetUser, TParams().T("CLERK"), 0, "",
       [](TMessageReader& r) {
         // The values are those of the modify row (pw2, Desk), not those the user was added with
         // (pw, Front desk), and they are found under CLERK although the user was added as Clerk.
         EXPECT_EQ(r.ReadText(), "pw2");
         EXPECT_EQ(r.ReadText(), "Desk");
         EXPECT_EQ(r.ReadU8(), 0);
       }},
      {"get missing user", ar::GetUser, TParams().T("Nobody"), VARURU_REMOTENOUSER,
       "The user 'Nobody' does not exist" + at, {}},
      {"delete missing user", ar::DeleteUser, TParams().T("Nobody"), VARURU_REMOTENOUSER,
       "The user 'Nobody' does not exist" + at, {}},
      {"add database Memory", ar::AddDatabase, TParams().T("memory"), VARURU_REMOTEINVDB,
       "The database name or directory is either invalid or blank", {}},
      {"add database Remote_Query", ar::AddDatabase, TParams().T("REMOTE_QUERY"), VARURU_REMOTEINVDB,
       "The database name or directory is either invalid or blank", {}},
      {"add database, empty name", ar::AddDatabase, TParams().T(""), VARURU_REMOTEINVDB, "invalid or blank", {}},
      {"add database", ar::AddDatabase, TParams().T("Sales").T("Orders").T(sales), 0, "", {}},
      {"add database twice", ar::AddDatabase, TParams().T("SALES").T("").T(sales), VARURU_REMOTEDUPDB,
       "The database 'SALES' already exists" + at, {}},
      {"add database, folder not made", ar::AddDatabase, TParams().T("Bad").T("").T(unmakeable), VARURU_REMOTEINVDB,
       "invalid or blank", {}},
      {"modify missing database", ar::ModifyDatabase, TParams().T("Nobody").T("").T(sales), VARURU_REMOTENODB,
       "The database 'Nobody' does not exist" + at, {}},
      {"get database", ar::GetDatabase, TParams().T("Sales"), 0, "",
       [&](TMessageReader& r) {
         // The description comes before the folder, the same order in which AddDatabase sent them
         // after the name.
         EXPECT_EQ(r.ReadText(), "Orders");
         EXPECT_EQ(r.ReadText(), sales);
       }},
      {"database names", ar::GetDatabaseNames, {}, 0, "", names({"Sales"})},
      {"database users of a missing one", ar::GetDatabaseUserNames, TParams().T("Nobody"), VARURU_REMOTENODB,
       "The database 'Nobody' does not exist" + at, {}},
      {"add database user, empty pattern first", ar::AddDatabaseUser, TParams().T("Nobody").T(""),
       VARURU_REMOTEINVDBUSER, "The database user name is either invalid or blank", {}},
      {"add database user, missing database", ar::AddDatabaseUser, TParams().T("Nobody").T("Cl*").U32(1),
       VARURU_REMOTENODB, "The database 'Nobody' does not exist" + at, {}},
      {"add database user", ar::AddDatabaseUser, TParams().T("Sales").T("Cl*").U32(1), 0, "", {}},
      {"add database user twice", ar::AddDatabaseUser, TParams().T("Sales").T("cl*").U32(1), VARURU_REMOTEDUPDBUSER,
       "The database user 'cl*' already exists for the database 'Sales'" + at, {}},
      {"modify missing database user", ar::ModifyDatabaseUser, TParams().T("Sales").T("X*").U32(3),
       VARURU_REMOTENODBUSER, "The database user 'X*' does not exist for the database 'Sales'" + at, {}},
      {"modify database user", ar::ModifyDatabaseUser, TParams().T("Sales").T("Cl*").U32(3), 0, "", {}},
      {"get database user", ar::GetDatabaseUser, TParams().T("Sales").T("Cl*"), 0, "", u32(3)},
      {"database users", ar::GetDatabaseUserNames, TParams().T("Sales"), 0, "", names({"Cl*"})},
      {"delete missing database user", ar::DeleteDatabaseUser, TParams().T("Sales").T("X*"), VARURU_REMOTENODBUSER,
       "The database user 'X*' does not exist for the database 'Sales'" + at, {}},
      {"add procedure, empty name", ar::AddProcedure, TParams().T(""), 11299,
       "The procedure name is either invalid or blank", {}},
      {"add procedure", ar::AddProcedure, TParams().T("Close").T("Month end"), 0, "", {}},
      {"add procedure twice", ar::AddProcedure, TParams().T("close").T(""), 11301,
       "The procedure 'close' already exists" + at, {}},
      {"get procedure", ar::GetProcedure, TParams().T("Close"), 0, "",
       [](TMessageReader& r) { EXPECT_EQ(r.ReadText(), "Month end"); }},
      {"modify missing procedure", ar::ModifyProcedure, TParams().T("Nobody").T(""), 11300,
       "The procedure 'Nobody' does not exist" + at, {}},
      {"add procedure user, empty pattern first", ar::AddProcedureUser, TParams().T("Nobody").T(""), 11302,
       "The procedure user name is either invalid or blank", {}},
      {"add procedure user, missing procedure", ar::AddProcedureUser, TParams().T("Nobody").T("Cl*").U32(1), 11300,
       "The procedure 'Nobody' does not exist" + at, {}},
      {"add procedure user", ar::AddProcedureUser, TParams().T("Close").T("Cl*").U32(1), 0, "", {}},
      {"add procedure user twice", ar::AddProcedureUser, TParams().T("Close").T("CL*").U32(1), 11304,
       "The procedure user 'CL*' already exists for the procedure 'Close'" + at, {}},
      {"modify missing procedure user", ar::ModifyProcedureUser, TParams().T("Close").T("X*").U32(1), 11303,
       "The procedure user 'X*' does not exist for the procedure 'Close'" + at, {}},
      {"get procedure user", ar::GetProcedureUser, TParams().T("Close").T("Cl*"), 0, "", u32(1)},
      {"procedure users", ar::GetProcedureUserNames, TParams().T("Close"), 0, "", names({"Cl*"})},
      {"procedure names", ar::GetProcedureNames, {}, 0, "", names({"Close"})},
      {"delete procedure user", ar::DeleteProcedureUser, TParams().T("Close").T("Cl*"), 0, "", {}},
      {"delete procedure", ar::DeleteProcedure, TParams().T("Close"), 0, "", {}},
      {"delete missing procedure", ar::DeleteProcedure, TParams().T("Close"), 11300,
       "The procedure 'Close' does not exist" + at, {}},
      {"add event, empty name", ar::AddEvent, Event(""), 11305, "The event name is either invalid or blank", {}},
      {"add event", ar::AddEvent, Event("Nightly"), 0, "", {}},
      {"add event twice", ar::AddEvent, Event("NIGHTLY"), 11307, "The event 'NIGHTLY' already exists" + at, {}},
      {"add event, day flags cut short", ar::AddEvent, Event("Short", 6), VARURU_UNCOMPRESS,
       "Error uncompressing data", {}},
      {"modify event, empty name", ar::ModifyEvent, Event(""), 11306, "The event '' does not exist" + at, {}},
      {"get event", ar::GetEvent, TParams().T("Nightly"), 0, "",
       [](TMessageReader& r) {
         EXPECT_EQ(r.ReadText(), "Nightly copy");
         EXPECT_EQ(r.ReadU8(), 2);
         EXPECT_EQ(r.ReadF64(), EncodeDate(2026, 1, 1));
         EXPECT_EQ(r.ReadF64(), EncodeDate(2027, 12, 31));
         EXPECT_EQ(r.ReadF64(), EncodeTime(1, 0, 0, 0));
         EXPECT_EQ(r.ReadF64(), EncodeTime(2, 30, 0, 0));
         EXPECT_EQ(r.ReadU16(), 3);
         // The buffer has room for one byte more than the seven flags, so the count returned is
         // the length the server really sent: an eighth flag would give 8, where a buffer of seven
         // would hide it. The months below are read the same way, with 13 bytes for 12 flags.
         uint8_t days[8] = {};
         EXPECT_EQ(r.Read(days, sizeof days), 7u);
         EXPECT_EQ(r.ReadU8(), 33);
         EXPECT_EQ(r.ReadU8(), 2);
         uint8_t months[13] = {};
         EXPECT_EQ(r.Read(months, sizeof months), 12u);
         EXPECT_EQ(r.ReadF64(), 0.0);  // never run
         // Proves that the last-run time is the final field; a field added to the reply would fail
         // here.
         EXPECT_TRUE(r.AtEnd());
       }},
      {"event names", ar::GetEventNames, {}, 0, "", names({"Nightly"})},
      {"delete missing event", ar::DeleteEvent, TParams().T("Nobody"), 11306, "The event 'Nobody' does not exist" + at,
       {}},
      {"configuration, time-out below 60", ar::ModifyConfig, Config(30), 0, "", {}},
      {"configuration", ar::GetConfig, {}, 0, "",
       [](TMessageReader& r) {
         // The reply follows the order of the ModifyConfig parameters. The row before sent 50 and
         // a time-out of 30; the 50 returns unchanged and the 30 returns as 60, so a low time-out
         // is raised to the minimum and not refused.
         EXPECT_EQ(r.ReadU8(), 0);
         EXPECT_EQ(r.ReadU16(), 50);
         EXPECT_EQ(r.ReadU16(), 60);
         EXPECT_EQ(r.ReadU16(), 15);
         EXPECT_EQ(r.ReadU16(), 600);
         EXPECT_EQ(r.ReadU16(), 8);
         EXPECT_EQ(r.ReadText(), "");
         // Two name lists close the reply: the first holds the single pattern "*", the second is
         // the blocked list, which Config left empty.
         EXPECT_EQ(ReadNames(r), std::vector<std::string>{"*"});
         EXPECT_EQ(ReadNames(r), std::vector<std::string>{});
       }},
      {"configuration, a name list cut short", ar::ModifyConfig,
       TParams().U8(0).U16(50).U16(300).U16(15).U16(600).U16(8).T("").U32(3).T("*"), VARURU_UNCOMPRESS,
       "Error uncompressing data", {}},
      {"server name", ar::GetServerName, {}, 0, "", [](TMessageReader& r) { EXPECT_EQ(r.ReadText(), "Office"); }},
      {"server description", ar::GetServerDescription, {}, 0, "",
       [](TMessageReader& r) { EXPECT_EQ(r.ReadText(), "Front office"); }},
      {"main port", ar::GetMainPort, {}, 0, "", u32(mainPort)},
      {"admin port", ar::GetAdminPort, {}, 0, "", u32(adminPort)},
      {"main address", ar::GetMainAddress, {}, 0, "", [](TMessageReader& r) { EXPECT_EQ(r.ReadText(), "127.0.0.1"); }},
      {"admin address", ar::GetAdminAddress, {}, 0, "",
       [](TMessageReader& r) { EXPECT_EQ(r.ReadText(), "127.0.0.1"); }},
      {"up-time", ar::GetUptime, {}, 0, "", [](TMessageReader& r) { EXPECT_GE(r.ReadI64(), 0); }},
      {"memory", ar::GetMemoryUsage, {}, 0, "", [](TMessageReader& r) { EXPECT_GE(r.ReadF64(), 0.0); }},
      {"local date-time", ar::GetDateTime, {}, 0, "",
       [](TMessageReader& r) { EXPECT_LT(std::fabs(r.ReadF64() - Now()), 1.0 / 24); }},
      {"UTC date-time", ar::GetUTCDateTime, {}, 0, "",
       [](TMessageReader& r) { EXPECT_LT(std::fabs(r.ReadF64() - Now()), 1.0); }},
      {"sessions", ar::GetSessions, {}, 0, "", u32(0)},
      {"connected sessions", ar::GetConnectedSessions, {}, 0, "", u32(0)},
      {"session 0", ar::GetSessionInfo, TParams().U32(0), 0, "",
       [](TMessageReader& r) {
         // A session number that leads nowhere is no error: the call succeeds and the reply is a
         // lone zero byte with nothing behind it.
         EXPECT_EQ(r.ReadU8(), 0);
         EXPECT_TRUE(r.AtEnd());
       }},
      {"session past the list", ar::GetSessionInfo, TParams().U32(0xFFFFFFFF), 0, "",
       [](TMessageReader& r) {
         // 0xFFFFFFFF is -1 as a signed 32-bit number and wraps to 0 when one is added, so a
         // careless bounds test would let it through. The expected reply is the same as for
         // session 0.
         EXPECT_EQ(r.ReadU8(), 0);
         EXPECT_TRUE(r.AtEnd());
       }},
      {"disconnect an unknown session", ar::DisconnectSession, TParams().U32(12345), 0, "",
       [](TMessageReader& r) { EXPECT_EQ(r.ReadU8(), 0); }},
      {"remove an unknown session", ar::RemoveSession, TParams().U32(12345), 0, "",
       [](TMessageReader& r) { EXPECT_EQ(r.ReadU8(), 0); }},
      {"a main-port request", REQUEST_CREATECURSOR, TParams().U32(1), VARURU_REMOTEINVREQUEST,
       "An invalid or unknown request was made to the database server at '127.0.0.1'", {}},
      {"callback answer", REQUEST_CALLBACKRESPONSE, {}, VARURU_REMOTEINVREQUEST, "invalid or unknown request", {}},
      {"1171", 1171, {}, VARURU_REMOTEINVREQUEST, "invalid or unknown request", {}},
      {"1181", 1181, {}, VARURU_REMOTEINVREQUEST, "invalid or unknown request", {}},
      {"a second connect", REQUEST_CONNECTPARAMS, {}, VARURU_REMOTEINVREQUEST, "invalid or unknown request", {}},
      {"delete event", ar::DeleteEvent, TParams().T("Nightly"), 0, "", {}},
      {"delete database user", ar::DeleteDatabaseUser, TParams().T("Sales").T("Cl*"), 0, "", {}},
      {"delete database", ar::DeleteDatabase, TParams().T("Sales"), 0, "", {}},
      {"delete missing database", ar::DeleteDatabase, TParams().T("Sales"), VARURU_REMOTENODB,
       "The database 'Sales' does not exist" + at, {}},
      {"delete user", ar::DeleteUser, TParams().T("Clerk"), 0, "", {}},
      {"user names at the end", ar::GetUserNames, {}, 0, "", names({"Admin"})},
  };
  // The checks in the loop are EXPECTs, so a failed row does not stop the run, and the trace names
  // the row. As later rows build on earlier ones, look at the first failure first; the rest may
  // just follow from it.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Try runs the row's Check on the reply within the call and turns an engine error into its
    // code, with the text left in admin->Message. After a success that text is empty.
    const uint16_t result = admin->Try(c.Code, c.Params, c.Check);
    EXPECT_EQ(result, c.Error) << admin->Message;
    if (c.Error == 0) continue;
    EXPECT_NE(admin->Message.find(c.Says), std::string::npos) << admin->Message;
  }
  // The log of the server has recorded the session's login and the refusals.
  const TLogRecord login = admin->LastLogged("Admin login");
  EXPECT_EQ(login.EventType, etLogin);
  // LastLogged returns an empty record when nothing matches, so this line would also fail if the
  // login had not been logged at all.
  EXPECT_EQ(login.UserName, "Admin");
  // Its line names the server at the address the client reached, as the client's message does.
  const TLogRecord refusal = admin->LastLogged("Engine error [VARURU Engine Error # 11306 The event 'Nobody' does "
                                               "not exist on the database server at '127.0.0.1']");
  // Exactly one row asks for an event named Nobody, the delete, so the record found by its full
  // text must carry that row's request code.
  EXPECT_EQ(refusal.Category, lcError);
  EXPECT_EQ(refusal.RequestCode, ar::DeleteEvent);
}

// Connect, re-connect and login: each refusal with its code and log entry; logout ends the
// session.
TEST_F(AdminCommandTest, HandshakeRefusalsAndTheirLog) {
  // One connect attempt with its expected result, and the text, event type and client version the
  // server should log for it. A Result of 0 means accepted.
  struct TCase {
    const char* Name;
    int64_t Version;
    bool Encrypted;
    int Result;
    const char* Logged;
    uint8_t EventType;
  } cases[] = {
      {"old client", 30000, true, VARURU_REMOTEVERSION, "Connection rejected, incorrect client version",
       etConnectionRejected},
      {"not encrypted", 40500, false, VARURU_REMOTEENCRYPTREQ, "Admin connection rejected, encrypted connection required",
       etConnectionRejected},
      {"accepted", 49999, true, 0, "Admin connection accepted", etConnect},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A raw client is used because TAdminClient turns encryption on in its constructor and leaves
    // no way to choose the client version. The fixture's admin stays logged in beside it and reads
    // the log.
    TRawClient raw(&clientEngine, adminPort);
    ASSERT_TRUE(raw.Connected);
    // Must be set before Connect, as the very first request already has to go out encrypted or
    // plain.
    raw.Encrypted = c.Encrypted;
    EXPECT_EQ(raw.Connect(c.Version), c.Result);
    // A refusal also ends the connection from the server's side; an accepted client stays
    // connected until raw leaves its scope.
    if (c.Result != 0) {
      EXPECT_TRUE(raw.Closed());
    }
    // LastLogged goes through the log once without waiting, so this relies on the server having
    // written the record by the time the client has its answer. The same holds for the other
    // refusals in this test; a logout has no answer and needs WaitLogged.
    const TLogRecord logged = admin->LastLogged(c.Logged);
    EXPECT_EQ(logged.EventType, c.EventType);
    // An accepted connection is logged as information, a refused one as a warning.
    EXPECT_EQ(logged.Category, c.Result == 0 ? lcInformation : lcWarning);
    EXPECT_EQ(logged.ClientVersion, c.Version);
  }

  // Before connect and before login only the handshake is served.
  {
    // Two stages are tried with the same request: raw has sent nothing before it, while connected
    // below has passed the connect step but has no login.
    TRawClient raw(&clientEngine, adminPort);
    raw.Encrypted = true;
    EXPECT_EQ(raw.Call(ar::GetUserNames), VARURU_REMOTEINVREQUEST);
    TRawClient connected(&clientEngine, adminPort);
    connected.Encrypted = true;
    ASSERT_EQ(connected.Connect(), 0);
    EXPECT_EQ(connected.Call(ar::GetUserNames), VARURU_REMOTEINVREQUEST);
    // Even a logout counts as an invalid request while nobody is logged in.
    EXPECT_EQ(connected.Call(REQUEST_LOGOUT), VARURU_REMOTEINVREQUEST);
  }

  // Login: a wrong password and a user who is no admin, both with the same warning.
  ASSERT_EQ(admin->Try(ar::AddUser, TParams().T("Clerk").T("pw").T("").U8(0)), 0);
  // The client can tell the two cases apart by the code: a wrong password gives
  // VARURU_REMOTEINVLOGIN, and valid credentials without admin rights give VARURU_REMOTENOTADMIN.
  // The log text is the same for both.
  for (const auto& [user, password, result] :
       {std::tuple<std::string, std::string, int>{"Admin", "wrong", VARURU_REMOTEINVLOGIN},
        {"Clerk", "pw", VARURU_REMOTENOTADMIN}}) {
    SCOPED_TRACE(user);
    TRawClient raw(&clientEngine, adminPort);
    raw.Encrypted = true;
    ASSERT_EQ(raw.Connect(), 0);
    EXPECT_EQ(raw.Login(user, password), result);
    const TLogRecord logged = admin->LastLogged("Invalid admin login");
    // Since the text is shared, the user name shows which attempt was found. LastLogged searches
    // from the newest record, so the second round gets Clerk's record and not the one Admin left
    // in the first.
    EXPECT_EQ(logged.UserName, user);
    EXPECT_EQ(logged.EventType, etInvalidLogin);
  }
  // Logins disabled are the main port's business: an admin still logs in.
  ASSERT_EQ(admin->Try(ar::ModifyConfig, TParams().U8(1).U16(50).U16(300).U16(30).U16(600).U16(8).T("").Names({"*"}).Names({})), 0);
  {
    TAdminClient second(&clientEngine, adminPort);
    EXPECT_NO_THROW(second.Open());
    // The logout is explicit because its log record is what the next check waits for.
    second.Session.Logout();
  }
  EXPECT_EQ(admin->WaitLogged("Logout").EventType, etLogout);

  // A blocked address is refused on connect and on re-connect; the admin logged in stays.
  ASSERT_EQ(admin->Try(ar::ModifyConfig, Config(300, {"127.0.0.*"})), 0);
  {
    // The pattern 127.0.0.* covers the address the test's own clients come from, so a new
    // connection from here is refused while the admin session, from the same address, must go on
    // serving the log requests below.
    TRawClient raw(&clientEngine, adminPort);
    raw.Encrypted = true;
    EXPECT_EQ(raw.Connect(), VARURU_REMOTEADDRESSBLOCK);
    EXPECT_EQ(admin->LastLogged("Admin connection rejected, address is blocked").EventType, etAddressBlocked);
    TRawClient again(&clientEngine, adminPort);
    again.Encrypted = true;
    // The token is made up, yet the answer is the blocked address and not VARURU_REMOTECONNECT,
    // which the same token earns from an allowed address. The address is therefore checked before
    // the session is looked up.
    EXPECT_EQ(again.Reconnect(admin->Session.GetConnectionId(), "0123456789abcdef"), VARURU_REMOTEADDRESSBLOCK);
    EXPECT_EQ(admin->LastLogged("Admin re-connection rejected, address is blocked").EventType, etAddressBlocked);
  }
  // Lifts the block through the surviving session. It has to come before the next step, which
  // expects the refusal for missing encryption and would otherwise risk meeting the one for the
  // address.
  ASSERT_EQ(admin->Try(ar::ModifyConfig, Config(300)), 0);
  {
    TRawClient raw(&clientEngine, adminPort);
    raw.Encrypted = false;
    // Here too the token is wrong but the missing encryption is what gets reported, so that check
    // also precedes the search for the session.
    EXPECT_EQ(raw.Reconnect(admin->Session.GetConnectionId(), "0123456789abcdef"), VARURU_REMOTEENCRYPTREQ);
    EXPECT_EQ(admin->LastLogged("Admin re-connection rejected, encrypted connection required").EventType,
              etConnectionRejected);
  }
}

// A lost admin connection comes back with its token; without it, or with another's, it is
// refused as not found.
TEST_F(AdminCommandTest, ReconnectWithTheLoginsToken) {
  // Kept for two uses: to ask for a live session with a wrong token, and to compare after the
  // genuine re-connect.
  const uint32_t id = admin->Session.GetConnectionId();
  {
    TRawClient raw(&clientEngine, adminPort);
    raw.Encrypted = true;
    // The id is that of an existing session, so the token alone decides. The refusal reads as if
    // there were no such session and does not reveal that the id is right.
    EXPECT_EQ(raw.Reconnect(id, "0123456789abcdef"), VARURU_REMOTECONNECT);
    EXPECT_EQ(admin->LastLogged("Admin re-connection rejected, session not found").EventType,
              etReconnectSessionNotFound);
  }
  // The session's own client, its connection lost, re-connects on its next request.
  admin->Session.Disconnect();
  // Nothing here connects explicitly: the request itself finds the connection gone and restores it
  // before it gets its reply.
  EXPECT_EQ(admin->Names(ar::GetUserNames), std::vector<std::string>{"Admin"});
  // An unchanged id shows that the old session was resumed; a fresh login would have made a new
  // one.
  EXPECT_EQ(admin->Session.GetConnectionId(), id);
  EXPECT_EQ(admin->LastLogged("Admin re-connection accepted").EventType, etReconnect);
}

// What an admin changes holds on the main port at once and, but for the descriptions, after
// a restart; stopping and starting the main port through the admin port.
TEST_F(AdminCommandTest, ChangesActOnTheMainPortAndSurviveARestart) {
  const std::string sales = scratch.Path + "/sales";
  ASSERT_EQ(admin->Try(ar::AddUser, TParams().T("Clerk").T("pw").T("Front desk").U8(0)), 0);
  ASSERT_EQ(admin->Try(ar::AddDatabase, TParams().T("Sales").T("Orders").T(sales)), 0);
  ASSERT_EQ(admin->Try(ar::AddDatabaseUser, TParams().T("Sales").T("Cl*").U32(1)), 0);
  ASSERT_EQ(admin->Try(ar::AddProcedure, TParams().T("Close").T("Month end")), 0);
  {
    // Clerk gets in through the pattern "Cl*" with the right 1; no row names the user in full.
    auto clerk = MainSession("Clerk", "pw");
    clerk->Connect();
    clerk->Login();
    TDataDirectory* directory = clerk->OpenDataDirectory("Sales", "");
    EXPECT_FALSE(directory->TableExists("orders"));
    // Closed before the right is changed, so that the open below is a new request and has to pass
    // the check again.
    clerk->CloseDataDirectory(directory);
    // The right is taken away: the next open is refused.
    ASSERT_EQ(admin->Try(ar::ModifyDatabaseUser, TParams().T("Sales").T("Cl*").U32(0)), 0);
    // Written as try and catch because the error code matters and not just that something is
    // raised; ADD_FAILURE covers the case where the open succeeds.
    try {
      clerk->OpenDataDirectory("Sales", "");
      ADD_FAILURE() << "opened without the right";
    } catch (const EVARURUEngineError& e) {
      // The code is the one for a database that does not exist, so a user without the right is not
      // told that Sales is there.
      EXPECT_EQ(e.ErrorCode, VARURU_REMOTENODB);
    }
    clerk->Logout();
  }
  // Gives the right back with the value 3, which differs from the earlier 1 and 0. The check after
  // the restart can thus tell the last change from the older ones.
  ASSERT_EQ(admin->Try(ar::ModifyDatabaseUser, TParams().T("Sales").T("Cl*").U32(3)), 0);

  // Stopped, the main port takes no connection and has no up-time; started, it serves again.
  ASSERT_EQ(admin->Try(ar::StopServer), 0);
  // -1 marks a stopped main port; while it runs the handler table expects 0 or more. The request
  // is answered at all because the admin port keeps running.
  admin->Call(ar::GetUptime, {}, [](TMessageReader& r) { EXPECT_EQ(r.ReadI64(), -1); });
  {
    auto refused = MainSession("Clerk", "pw");
    EXPECT_ANY_THROW(refused->Connect());
  }
  ASSERT_EQ(admin->Try(ar::StartServer), 0);
  // The ini asks for port 0, which lets the system pick a free port at each start, so the number
  // may differ from the one before the stop and must be asked for again before the next main
  // session.
  mainPort = static_cast<uint16_t>(admin->U32(ar::GetMainPort));
  {
    auto clerk = MainSession("Clerk", "pw");
    clerk->Connect();
    clerk->Login();
    clerk->Logout();
  }

  // Ends the server command and starts it again. From here on the answers must come from the saved
  // configuration, not from the memory of the first run.
  Stop();
  Start();
  admin->Call(ar::GetUser, TParams().T("Clerk"), [](TMessageReader& r) {
    // Both texts of a user are kept, the description included, unlike the descriptions of the
    // database and the procedure checked below.
    EXPECT_EQ(r.ReadText(), "pw");
    EXPECT_EQ(r.ReadText(), "Front desk");
  });
  admin->Call(ar::GetDatabase, TParams().T("Sales"), [&](TMessageReader& r) {
    EXPECT_EQ(r.ReadText(), "");  // descriptions live in memory only
    EXPECT_EQ(r.ReadText(), sales);
  });
  EXPECT_EQ(admin->U32(ar::GetDatabaseUser, TParams().T("Sales").T("Cl*")), 3u);
  // The call succeeds with an empty text: the procedure itself was kept and just its description
  // is gone. A lost procedure would raise an error instead.
  admin->Call(ar::GetProcedure, TParams().T("Close"), [](TMessageReader& r) { EXPECT_EQ(r.ReadText(), ""); });
  auto clerk = MainSession("Clerk", "pw");
  clerk->Connect();
  clerk->Login();
  // Uses the restored user, password, database and right together: the open succeeds only if each
  // of them came back.
  TDataDirectory* directory = clerk->OpenDataDirectory("Sales", "");
  clerk->CloseDataDirectory(directory);
  clerk->Logout();
}

// A temporary folder set by an administrator is made at once: the sessions that follow keep
// their temporary tables there (a sorted result needs one).
TEST_F(AdminCommandTest, ANewTemporaryFolderIsMadeAtOnce) {
  // Two levels are missing, temp and sessions within it, so the server has to make the parent
  // folder too.
  const std::string temp = scratch.Path + "/temp/sessions";
  ASSERT_EQ(admin->Try(ar::AddDatabase, TParams().T("Sales").T("").T(scratch.Path + "/sales")), 0);
  // ModifyConfig carries the complete configuration, so the other values go along although the
  // folder alone matters here. The two lists admit any address and block none.
  ASSERT_EQ(admin->Try(ar::ModifyConfig, TParams().U8(0).U16(100).U16(300).U16(30).U16(43200).U16(64).T(temp)
                                             .Names({"*"}).Names({})),
            0);
  struct stat info {};
  // Asked straight after the request returns and before any session opens on the main port, so a
  // folder made later, on first use, would fail here.
  EXPECT_EQ(stat(temp.c_str(), &info), 0);
  // The administrator logs in on the main port, so Sales can be opened although this test adds no
  // database user for it.
  auto clerk = MainSession(DefaultAdminName, DefaultAdminPassword);
  clerk->Connect();
  clerk->Login();
  TDataDirectory* directory = clerk->OpenDataDirectory("Sales", "");
  // The statements run in this order on one directory, since each needs the table or the rows of
  // those before it. No index exists on B, so the last one cannot take its order from the table.
  for (const char* sql : {"CREATE TABLE T (A INTEGER, B VARCHAR(10))", "INSERT INTO T VALUES (2, 'x')",
                          "INSERT INTO T VALUES (1, 'y')", "SELECT * FROM T ORDER BY B"}) {
    SCOPED_TRACE(sql);
    // A new statement object for each text, so nothing prepared for one carries over to the next.
    TQueryStatement statement(directory);
    TDataCursor* result = nullptr;
    EXPECT_NO_THROW({
      statement.Prepare(sql);
      statement.Execute(result);
    });
  }
  clerk->Logout();
}

}  // namespace
