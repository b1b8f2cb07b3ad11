// The admin port's dispatch and handlers. Every table handler has one shape: read the
// parameters in order (an empty name refused as soon as it is read, before the next one),
// run the other checks in order, call the configuration or the server, reply.
#include "server/AdminRequests.h"

#include <algorithm>
#include <climits>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/StringList.h"
#include "server/DataServer.h"
#include "server/ServerConfig.h"
#include "server/ServerLog.h"
#include "server/ServerSession.h"

namespace {

// The engine's table names no constants for these.
constexpr uint16_t ProcedureNameInvalid = 11299;
constexpr uint16_t ProcedureNotFound = 11300;
constexpr uint16_t ProcedureExists = 11301;
constexpr uint16_t ProcedureUserInvalid = 11302;
constexpr uint16_t ProcedureUserNotFound = 11303;
constexpr uint16_t ProcedureUserExists = 11304;
constexpr uint16_t EventNameInvalid = 11305;
constexpr uint16_t EventNotFound = 11306;
constexpr uint16_t EventExists = 11307;

// The database names a server database may not take: names the engine keeps for itself.
bool IsReservedDatabaseName(const std::string& name) {
  return SameText(name, "Memory") || SameText(name, "Remote_Query");
}

// Errors in the engine's context roles: user second, database third, procedure eighth, event
// ninth.
[[noreturn]] void RaiseUser(TDataEngine* engine, uint16_t code, const std::string& user) {
  RaiseError(engine, code, {}, user);
}
[[noreturn]] void RaiseDatabase(TDataEngine* engine, uint16_t code, const std::string& database,
                                const std::string& user = {}) {
  RaiseError(engine, code, {}, user, database);
}
// The context arguments are positional: the empty braces keep the places of roles that play no
// part, and dropping one would report the procedure's name in another role. The user is filled in
// when the failure concerns one user's entry on the procedure.
[[noreturn]] void RaiseProcedure(TDataEngine* engine, uint16_t code, const std::string& procedure,
                                 const std::string& user = {}) {
  RaiseError(engine, code, {}, user, {}, {}, {}, {}, {}, procedure);
}
[[noreturn]] void RaiseEvent(TDataEngine* engine, uint16_t code, const std::string& event) {
  RaiseError(engine, code, {}, {}, {}, {}, {}, {}, {}, {}, event);
}

}  // namespace

TAdminThread::TAdminThread(TDataServer* server) : TBaseThread(server->GetEngine(), server) {}

// Session is null before a handshake succeeds and again after a logout, so both methods answer an
// empty name or id 0 then. Between handshake and login the session exists but its user name is
// still empty.
std::string TAdminThread::LogUserName() const { return Session ? Session->UserName : std::string(); }
uint32_t TAdminThread::LogSessionId() const { return Session ? Session->GetSessionId() : 0; }

void TAdminThread::ConnectionEnd() {
  TBaseThread::ConnectionEnd();
  // Logged while Session is still set, so LogUserName and LogSessionId can still tell whose
  // connection it was. A connection whose handshake was refused, or which has logged out, has a
  // null Session and nothing to remove here.
  LogEvent(lcInformation, etDisconnect, "Admin connection closed");
  if (Session) Server->RemoveAdminSession(Session);
  Session = nullptr;
}

// ---- Dispatch ------------------------------------------------------------------------------

void TAdminThread::DispatchRequest(uint16_t code) {
  using namespace AdminRequest;
  // Tested ahead of the session and login checks, so a ping is accepted at any stage of the
  // connection.
  if (code == REQUEST_PING) return;
  if (code == REQUEST_RECONNECT || code == REQUEST_CONNECTPARAMS) {
    // One session per connection: a second handshake would leave the first attached to nothing.
    if (Session) return ReplyUnknownRequest();
    // Both handlers have already written their reply, with the result code in it, when they return
    // false. The connection is therefore marked to end after that reply instead of being cut here,
    // and the client still learns why it was refused.
    const bool accepted = code == REQUEST_RECONNECT ? HandleReconnect() : HandleConnect();
    if (!accepted) DisconnectAfterReply = true;
    return;
  }
  // The order of these tests makes the stages of a connection: without a session nothing but a
  // ping or handshake passes, and without a user name nothing more than a login does. A GetUptime
  // sent right after the handshake thus gets the unknown request reply. The handlers below rely on
  // this and use Session without testing it.
  if (!Session) return ReplyUnknownRequest();
  if (code == REQUEST_LOGIN) return HandleLogin();
  if (Session->UserName.empty()) return ReplyUnknownRequest();
  switch (code) {
    case REQUEST_LOGOUT: return HandleLogout();
    // Answered with an empty reply; nothing is read from the request.
    case REQUEST_SESSIONPARAMS:
      BeginReply();
      return FinishReply();
    // Each group shares one handler, which treats the code it does not test for as its last case:
    // HandleUser ends in GetUser, HandleDatabase in GetDatabase, HandleSessions in RemoveSession.
    // A code added to a group here needs its own branch there, or it would be carried out as that
    // last case.
    case GetUserNames:
    case AddUser:
    case ModifyUser:
    case DeleteUser:
    case GetUser: return HandleUser(code);
    case GetDatabaseNames:
    case AddDatabase:
    case ModifyDatabase:
    case DeleteDatabase:
    case GetDatabase:
    case GetDatabaseUserNames: return HandleDatabase(code);
    case AddDatabaseUser:
    case ModifyDatabaseUser:
    case DeleteDatabaseUser:
    case GetDatabaseUser: return HandleDatabaseUser(code);
    case GetProcedureNames:
    case AddProcedure:
    case ModifyProcedure:
    case DeleteProcedure:
    case GetProcedure:
    case GetProcedureUserNames: return HandleProcedure(code);
    case AddProcedureUser:
    case ModifyProcedureUser:
    case DeleteProcedureUser:
    case GetProcedureUser: return HandleProcedureUser(code);
    case GetEventNames:
    case AddEvent:
    case ModifyEvent:
    case DeleteEvent:
    case GetEvent: return HandleEvent(code);
    case ModifyConfig: return HandleModifyConfig();
    case GetConfig: return HandleGetConfig();
    case GetSessions:
    case GetConnectedSessions:
    case GetSessionInfo:
    case DisconnectSession:
    case RemoveSession: return HandleSessions(code);
    case GetLogCount:
    case GetLogRecord:
    case GetServerName:
    case GetServerDescription:
    case StartServer:
    case StopServer:
    case GetUptime:
    case GetMemoryUsage:
    case GetMainPort:
    case GetAdminPort:
    case GetMainAddress:
    case GetAdminAddress:
    case GetDateTime:
    case GetUTCDateTime: return HandleServerFacts(code);
    default: return ReplyUnknownRequest();
  }
}

// ---- Handshake -----------------------------------------------------------------------------

bool TAdminThread::HandleConnect() {
  // The checks run in a fixed order, version, encryption, then address, and the first to fail
  // gives the one code the client sees. A client that is both too old and unencrypted hears about
  // the version.
  ReadConnectParams();
  uint16_t result = 0;
  // Integer division keeps the leading part of the version: 40000 to 49999 give 4 and pass, while
  // 39999 gives 3 and 50000 gives 5, and both are refused.
  if (ClientVersion / 10000 != 4) {
    result = VARURU_REMOTEVERSION;
    LogEvent(lcWarning, etConnectionRejected, "Connection rejected, incorrect client version");
  } else if (!IsEncrypted()) {
    result = VARURU_REMOTEENCRYPTREQ;
    LogEvent(lcWarning, etConnectionRejected, "Admin connection rejected, encrypted connection required");
  } else if (!Server->GetConfiguration().IsAddressAllowed(GetRemoteAddress())) {
    result = VARURU_REMOTEADDRESSBLOCK;
    LogEvent(lcWarning, etAddressBlocked, "Admin connection rejected, address is blocked");
  } else {
    // The session is made after the last check has passed, so a refused connection leaves none
    // behind for ConnectionEnd to remove.
    Server->AddAdminSession(this);
    LogEvent(lcInformation, etConnect, "Admin connection accepted");
  }
  ReplyConnect(result);
  return result == 0;
}

bool TAdminThread::HandleReconnect() {
  uint32_t sessionId = 0;
  // The session id comes back through the reference and the token as the return value; the two
  // together are what the server is asked to match. Both are read before the checks, and there is
  // no version test on this path.
  const std::string token = ReadReconnectParams(sessionId);
  uint16_t result = 0;
  if (!IsEncrypted()) {
    result = VARURU_REMOTEENCRYPTREQ;
    LogEvent(lcWarning, etConnectionRejected, "Admin re-connection rejected, encrypted connection required");
  } else if (!Server->GetConfiguration().IsAddressAllowed(GetRemoteAddress())) {
    result = VARURU_REMOTEADDRESSBLOCK;
    LogEvent(lcWarning, etAddressBlocked, "Admin re-connection rejected, address is blocked");
  } else if (RetryReconnect(
                 [&](bool& busy) { return Server->ReconnectAdminSession(this, sessionId, token, busy); })) {
    // Reached when RetryReconnect succeeds. Its lambda passes busy on by reference, so
    // RetryReconnect sees what ReconnectAdminSession set there as well as the answer itself.
    LogEvent(lcInformation, etReconnect, "Admin re-connection accepted");
  } else {
    // Whatever the reason RetryReconnect gave up, the client gets this one code and, as
    // HandleReconnect returns false, loses the connection after the reply.
    result = VARURU_REMOTECONNECT;
    LogEvent(lcWarning, etReconnectSessionNotFound, "Admin re-connection rejected, session not found");
  }
  BeginReply();
  SetResult(result);
  FinishReply();
  return result == 0;
}

void TAdminThread::HandleLogin() {
  std::string userName, password;
  // A failed login does not end the connection: the session stays and the client may send another
  // login. Until one succeeds on a new session, DispatchRequest keeps refusing the table requests.
  ReadLoginBlock(userName, password);
  uint16_t result = 0;
  TConfiguration& config = Server->GetConfiguration();
  // The name and password are checked before the admin right, so the not-an-admin code goes only
  // to a user whose login was otherwise valid. The user name is passed to LogEvent explicitly
  // because a refused login leaves the session without that name.
  if (!config.CheckLogin(userName, password)) {
    result = VARURU_REMOTEINVLOGIN;
    LogEvent(lcWarning, etInvalidLogin, "Invalid admin login", userName);
  } else if (!config.IsAdminUser(userName)) {
    result = VARURU_REMOTENOTADMIN;
    LogEvent(lcWarning, etInvalidLogin, "Invalid admin login", userName);
  } else {
    GrantLogin(Server->AdminLock, userName);
    LogEvent(lcInformation, etLogin, "Admin login", userName);
  }
  ReplyLogin(result);
}

void TAdminThread::HandleLogout() {
  // Must come before EndAdminSession: the log entry takes its user and session id from Session,
  // which is freed there.
  LogEvent(lcInformation, etLogout, "Logout");
  TBaseSession* session = Session;
  Server->EndAdminSession(session);  // detaches (the connection ends) and frees the session
  // The session is gone by now. A pointer left here would have LogUserName, LogSessionId and
  // ConnectionEnd reach into freed memory.
  Session = nullptr;
  // The connection has ended with the session, so there is nothing left to carry a reply.
  SkipReply = true;
}

// ---- Reading and writing -------------------------------------------------------------------

std::string TAdminThread::ReadName(uint16_t emptyCode) {
  // Used for names that an add request is about to create. The other requests read with ReadShort
  // and leave it to the configuration to say whether the name is known; AddDatabase makes its own
  // test, which covers reserved names too.
  std::string name = ReadShort();
  if (name.empty()) RaiseError(Engine, emptyCode);
  return name;
}

void TAdminThread::ReadBytes(uint8_t* destination, size_t size) {
  // Read answers how many bytes it delivered. Fewer than asked for means the request ended early,
  // and raising here keeps a partly filled array from reaching the configuration.
  if (Request().Read(destination, size) != size) RaiseError(Engine, VARURU_UNCOMPRESS);
}

std::vector<std::string> TAdminThread::ReadNameList() {
  // The count is what the client claims, so the vector is not sized from it but grows with each
  // name really read. A count of 4000000000 followed by two names holds two entries when the third
  // read fails.
  const uint32_t count = Request().ReadU32();
  std::vector<std::string> names;
  // Each name is a block of its own: a count beyond them ends in 15002 at the first missing.
  for (uint32_t i = 0; i < count; ++i) names.push_back(ReadShort());
  return names;
}

void TAdminThread::ReadSchedule(TConfigEventSchedule& s) {
  // The order of these reads is the layout of the request, so a field moved here shifts the ones
  // after it. Days and Months travel as raw bytes with no length ahead of them: changing the size
  // of either array changes the message.
  s.Description = ReadShort();
  s.RunKind = Request().ReadU8();
  s.StartDate = Request().ReadF64();
  s.EndDate = Request().ReadF64();
  s.StartTime = Request().ReadF64();
  s.EndTime = Request().ReadF64();
  s.Interval = Request().ReadU16();
  ReadBytes(s.Days.data(), s.Days.size());
  s.DaySelector = Request().ReadU8();
  s.Weekday = Request().ReadU8();
  ReadBytes(s.Months.data(), s.Months.size());
}

void TAdminThread::WriteNames(const TStrings& names) {
  // The count is of names, not bytes. A name longer than 255 bytes is cut, a shorter one is
  // written whole: 300 bytes become 255, 10 stay 10.
  Reply().WriteU32(static_cast<uint32_t>(names.Count()));
  for (int i = 0; i < names.Count(); ++i) Reply().WriteText(names.Get(i).substr(0, 255));
}

// Writes the same layout as the overload for TStrings, for the address lists that HandleGetConfig
// holds in vectors.
void TAdminThread::WriteNames(const std::vector<std::string>& names) {
  Reply().WriteU32(static_cast<uint32_t>(names.size()));
  for (const std::string& name : names) Reply().WriteText(name.substr(0, 255));
}

// ---- Users, databases, procedures, events --------------------------------------------------

void TAdminThread::HandleUser(uint16_t code) {
  using namespace AdminRequest;
  TConfiguration& config = Server->GetConfiguration();
  // The list request carries no name, so it is answered before the read below, which would
  // otherwise fail on an empty request.
  if (code == GetUserNames) {
    TStringList names;
    config.GetUserNames(names);
    BeginReply();
    WriteNames(names);
    return FinishReply();
  }
  const std::string user = code == AddUser ? ReadName(VARURU_REMOTEINVUSER) : ReadShort();
  if (code == AddUser || code == ModifyUser) {
    // The whole request is read before the configuration is called, so one that is cut short ends
    // in an error with no user added or changed.
    const std::string password = ReadShort();
    const std::string description = ReadShort();
    const bool admin = Request().ReadBool();
    // The code is tested first and && stops there, so just one of the two calls is made. A false
    // answer means a name already taken for an add and an unknown name for a modify.
    if (code == AddUser && !config.AddUser(user, password, admin, description))
      RaiseUser(Engine, VARURU_REMOTEDUPUSER, user);
    if (code == ModifyUser && !config.ModifyUser(user, password, admin, description))
      RaiseUser(Engine, VARURU_REMOTENOUSER, user);
    // Reached only when the change succeeded, because RaiseUser does not return. Beginning the
    // reply this late keeps an error from leaving a half-written one; an empty reply is the sign
    // of success.
    BeginReply();
    return FinishReply();
  }
  if (code == DeleteUser) {
    if (!config.DeleteUser(user)) RaiseUser(Engine, VARURU_REMOTENOUSER, user);
    BeginReply();
    return FinishReply();
  }
  // What is left is GetUser. Its call takes the description before the admin flag, the reverse of
  // AddUser and ModifyUser, and the reply follows GetUser's order.
  std::string password, description;
  bool admin = false;
  if (!config.GetUser(user, password, description, admin)) RaiseUser(Engine, VARURU_REMOTENOUSER, user);
  BeginReply();
  Reply().WriteText(password.substr(0, 255));
  Reply().WriteText(description.substr(0, 255));
  Reply().WriteBool(admin);
  FinishReply();
}

void TAdminThread::HandleDatabase(uint16_t code) {
  using namespace AdminRequest;
  TConfiguration& config = Server->GetConfiguration();
  if (code == GetDatabaseNames) {
    TStringList names;
    // The list is asked for in the name of the logged-in user. DispatchRequest has made sure that
    // there is a session with a user name.
    config.GetDatabaseNames(Session->UserName, false, names);
    BeginReply();
    WriteNames(names);
    return FinishReply();
  }
  const std::string database = ReadShort();
  // An empty and a reserved name share one code. The test stands before the description and
  // directory are read, and applies to an add alone: a modify or delete goes to the configuration
  // with the name as it came.
  if (code == AddDatabase && (database.empty() || IsReservedDatabaseName(database)))
    RaiseError(Engine, VARURU_REMOTEINVDB);
  if (code == AddDatabase || code == ModifyDatabase) {
    const std::string description = ReadShort();
    const std::string directory = ReadShort();
    // A false answer from the configuration has two causes, and this flag tells them apart. When
    // it is set the directory was the trouble and the request ends as an invalid database;
    // otherwise the name was taken for an add, or unknown for a modify.
    bool directoryFailed = false;
    const bool done = code == AddDatabase ? config.AddDatabase(database, description, directory, directoryFailed)
                                          : config.ModifyDatabase(database, description, directory, directoryFailed);
    if (!done && directoryFailed) RaiseError(Engine, VARURU_REMOTEINVDB);
    if (!done) RaiseDatabase(Engine, code == AddDatabase ? VARURU_REMOTEDUPDB : VARURU_REMOTENODB, database);
    BeginReply();
    return FinishReply();
  }
  if (code == DeleteDatabase) {
    if (!config.DeleteDatabase(database)) RaiseDatabase(Engine, VARURU_REMOTENODB, database);
    BeginReply();
    return FinishReply();
  }
  if (code == GetDatabaseUserNames) {
    TStringList names;
    // False means that the database is unknown. A known database without users is no error and is
    // answered with a count of 0.
    if (!config.GetDatabaseUserNames(database, names)) RaiseDatabase(Engine, VARURU_REMOTENODB, database);
    BeginReply();
    WriteNames(names);
    return FinishReply();
  }
  std::string description, directory;
  if (!config.GetDatabase(database, description, directory)) RaiseDatabase(Engine, VARURU_REMOTENODB, database);
  BeginReply();
  Reply().WriteText(description.substr(0, 255));
  Reply().WriteText(directory.substr(0, 255));
  FinishReply();
}

void TAdminThread::HandleDatabaseUser(uint16_t code) {
  using namespace AdminRequest;
  TConfiguration& config = Server->GetConfiguration();
  const std::string database = ReadShort();
  const std::string pattern = code == AddDatabaseUser ? ReadName(VARURU_REMOTEINVDBUSER) : ReadShort();
  // Only the add and modify requests carry rights. Reading them for a delete or get would run past
  // the end of the request, so those codes use 0, which is then not passed on.
  const uint32_t rights = code == AddDatabaseUser || code == ModifyDatabaseUser ? Request().ReadU32() : 0;
  // These two are filled only because GetDatabase returns them; the call serves to check that the
  // database exists. Without it an unknown database would be reported as an unknown or duplicate
  // user.
  std::string description, directory;
  if (!config.GetDatabase(database, description, directory)) RaiseDatabase(Engine, VARURU_REMOTENODB, database);
  uint32_t held = 0;
  bool done = false;
  switch (code) {
    case AddDatabaseUser:
      // An add raises its own error because its failure means that the entry already exists. For
      // the other three codes false means that there is no such entry, which the shared test after
      // the switch reports; done is set to true here to get past that test.
      if (!config.AddDatabaseUser(database, pattern, rights))
        RaiseDatabase(Engine, VARURU_REMOTEDUPDBUSER, database, pattern);
      done = true;
      break;
    case ModifyDatabaseUser: done = config.ModifyDatabaseUser(database, pattern, rights); break;
    case DeleteDatabaseUser: done = config.DeleteDatabaseUser(database, pattern); break;
    default: done = config.GetDatabaseUser(database, pattern, held); break;
  }
  if (!done) RaiseDatabase(Engine, VARURU_REMOTENODBUSER, database, pattern);
  BeginReply();
  // Only the get has a value to return; for the other codes the reply stays empty.
  if (code == GetDatabaseUser) Reply().WriteU32(held);
  FinishReply();
}

void TAdminThread::HandleProcedure(uint16_t code) {
  using namespace AdminRequest;
  TConfiguration& config = Server->GetConfiguration();
  if (code == GetProcedureNames) {
    TStringList names;
    config.GetProcedureNames(Session->UserName, true, names);
    BeginReply();
    WriteNames(names);
    return FinishReply();
  }
  // The name is the first parameter of every request still to be handled here. Only an add refuses
  // an empty one, before the description is read.
  const std::string procedure = code == AddProcedure ? ReadName(ProcedureNameInvalid) : ReadShort();
  if (code == AddProcedure || code == ModifyProcedure) {
    const std::string description = ReadShort();
    if (code == AddProcedure && !config.AddProcedure(procedure, description))
      RaiseProcedure(Engine, ProcedureExists, procedure);
    if (code == ModifyProcedure && !config.ModifyProcedure(procedure, description))
      RaiseProcedure(Engine, ProcedureNotFound, procedure);
    BeginReply();
    return FinishReply();
  }
  if (code == DeleteProcedure) {
    if (!config.DeleteProcedure(procedure)) RaiseProcedure(Engine, ProcedureNotFound, procedure);
    BeginReply();
    return FinishReply();
  }
  if (code == GetProcedureUserNames) {
    TStringList names;
    // As with databases, an unknown procedure is an error while a known one without users gives an
    // empty list.
    if (!config.GetProcedureUserNames(procedure, names)) RaiseProcedure(Engine, ProcedureNotFound, procedure);
    BeginReply();
    WriteNames(names);
    return FinishReply();
  }
  std::string description;
  if (!config.GetProcedure(procedure, description)) RaiseProcedure(Engine, ProcedureNotFound, procedure);
  BeginReply();
  Reply().WriteText(description.substr(0, 255));
  FinishReply();
}

void TAdminThread::HandleProcedureUser(uint16_t code) {
  using namespace AdminRequest;
  TConfiguration& config = Server->GetConfiguration();
  const std::string procedure = ReadShort();
  const std::string pattern = code == AddProcedureUser ? ReadName(ProcedureUserInvalid) : ReadShort();
  const uint32_t rights = code == AddProcedureUser || code == ModifyProcedureUser ? Request().ReadU32() : 0;
  // Fetched only to learn whether the procedure exists, so that a wrong procedure name is not
  // reported as a wrong user.
  std::string description;
  if (!config.GetProcedure(procedure, description)) RaiseProcedure(Engine, ProcedureNotFound, procedure);
  uint32_t held = 0;
  bool done = false;
  switch (code) {
    case AddProcedureUser:
      // The error names both the procedure and the user entry, since it is the pair that already
      // exists.
      if (!config.AddProcedureUser(procedure, pattern, rights)) RaiseProcedure(Engine, ProcedureUserExists, procedure, pattern);
      done = true;
      break;
    case ModifyProcedureUser: done = config.ModifyProcedureUser(procedure, pattern, rights); break;
    case DeleteProcedureUser: done = config.DeleteProcedureUser(procedure, pattern); break;
    default: done = config.GetProcedureUser(procedure, pattern, held); break;
  }
  if (!done) RaiseProcedure(Engine, ProcedureUserNotFound, procedure, pattern);
  BeginReply();
  if (code == GetProcedureUser) Reply().WriteU32(held);
  FinishReply();
}

void TAdminThread::HandleEvent(uint16_t code) {
  using namespace AdminRequest;
  TConfiguration& config = Server->GetConfiguration();
  if (code == GetEventNames) {
    TStringList names;
    config.GetEventNames(names);
    BeginReply();
    WriteNames(names);
    return FinishReply();
  }
  const std::string event = code == AddEvent ? ReadName(EventNameInvalid) : ReadShort();
  if (code == AddEvent || code == ModifyEvent) {
    // The complete schedule is read before the configuration is called, so a truncated request
    // cannot leave an event with half of its fields changed.
    TConfigEventSchedule schedule;
    ReadSchedule(schedule);
    if (code == AddEvent && !config.AddEvent(event, schedule)) RaiseEvent(Engine, EventExists, event);
    if (code == ModifyEvent && !config.ModifyEvent(event, schedule)) RaiseEvent(Engine, EventNotFound, event);
    BeginReply();
    return FinishReply();
  }
  if (code == DeleteEvent) {
    if (!config.DeleteEvent(event)) RaiseEvent(Engine, EventNotFound, event);
    BeginReply();
    return FinishReply();
  }
  TConfigEventSchedule s;
  TDateTime lastRun = 0;
  uint32_t running = 0;
  if (!config.GetEvent(event, s, lastRun, running)) RaiseEvent(Engine, EventNotFound, event);
  BeginReply();
  // The schedule goes out field by field in the order ReadSchedule takes it in, so a change to one
  // side needs the same change to the other. The time of the last run follows at the end and has
  // no counterpart in the add and modify requests.
  TMessageWriter& w = Reply();
  w.WriteText(s.Description.substr(0, 255));
  w.WriteU8(s.RunKind);
  w.WriteF64(s.StartDate);
  w.WriteF64(s.EndDate);
  w.WriteF64(s.StartTime);
  w.WriteF64(s.EndTime);
  w.WriteU16(s.Interval);
  w.Write(s.Days.data(), s.Days.size());
  w.WriteU8(s.DaySelector);
  w.WriteU8(s.Weekday);
  w.Write(s.Months.data(), s.Months.size());
  w.WriteF64(lastRun);
  FinishReply();
}

// ---- Configuration -------------------------------------------------------------------------

void TAdminThread::HandleModifyConfig() {
  // Settings are gathered in a local object and handed over in one call, so a read that fails part
  // of the way leaves the running configuration as it was.
  TConfigSettings settings;
  settings.LoginsDisabled = Request().ReadBool();
  settings.MaxConnections = Request().ReadU16();
  // A timeout below the minimum is raised to it, not refused, so the value put in force can be
  // larger than the one sent. std::max needs both arguments to have the same type, so the constant
  // must keep the type that ReadU16 returns.
  settings.ConnectionTimeout = std::max(Request().ReadU16(), MinConnectionTimeout);
  settings.DeadSessionInterval = Request().ReadU16();
  settings.DeadSessionExpiry = Request().ReadU16();
  settings.MaxDeadSessions = Request().ReadU16();
  settings.TempDirectory = ReadShort();
  // Two lists of the same form stand back to back, each with its own count, and only their order
  // tells allowed from blocked.
  settings.AllowedAddresses = ReadNameList();
  settings.BlockedAddresses = ReadNameList();
  TConfiguration& config = Server->GetConfiguration();
  config.ModifyConfig(settings);
  // A temporary folder that does not exist yet is made now, as at start: the sessions made
  // from here on keep their temporary tables there.
  config.ApplyConfiguration();
  // The server is given the interval by a call of its own, after the configuration has taken the
  // new settings.
  Server->SetDeadSessionInterval(settings.DeadSessionInterval);
  BeginReply();
  FinishReply();
}

void TAdminThread::HandleGetConfig() {
  // Held as a copy, so the whole reply comes from one state of the settings even if another admin
  // connection changes them meanwhile. The fields are written in the order HandleModifyConfig
  // reads them; keep the two in step.
  const TConfigSettings settings = Server->GetConfiguration().GetConfig();
  BeginReply();
  TMessageWriter& w = Reply();
  w.WriteBool(settings.LoginsDisabled);
  w.WriteU16(settings.MaxConnections);
  w.WriteU16(settings.ConnectionTimeout);
  w.WriteU16(settings.DeadSessionInterval);
  w.WriteU16(settings.DeadSessionExpiry);
  w.WriteU16(settings.MaxDeadSessions);
  w.WriteText(settings.TempDirectory.substr(0, 255));
  WriteNames(settings.AllowedAddresses);
  WriteNames(settings.BlockedAddresses);
  FinishReply();
}

// ---- The server and its sessions -----------------------------------------------------------

void TAdminThread::HandleServerFacts(uint16_t code) {
  using namespace AdminRequest;
  // Reads before the reply begins: a short parameter is refused with nothing written.
  const uint32_t number = code == GetLogRecord ? Request().ReadU32() : 0;
  // Done before the reply begins, so a start or stop that raises an error leaves no reply half
  // written.
  if (code == StartServer) Server->StartMainServer();
  if (code == StopServer) Server->StopMainServer();
  BeginReply();
  TMessageWriter& w = Reply();
  switch (code) {
    // A negative count would turn into a huge number in the cast, -1 into 4294967295, so it is
    // sent as 0.
    case GetLogCount: w.WriteU32(static_cast<uint32_t>(std::max(Server->GetLogCount(), 0))); break;
    case GetLogRecord: {
      // The record number arrives unsigned but is passed on signed. 2147483647 goes through
      // unchanged, while 3000000000, which would turn negative in the cast, is passed as 0.
      const TServerLogRecord record = Server->GetLogRecord(number > INT32_MAX ? 0 : static_cast<int32_t>(number));
      // The record's bytes go out as they are, with no length written ahead of them.
      w.Write(record.Bytes.data(), record.Bytes.size());
      break;
    }
    case GetServerName: w.WriteText(Server->GetServerName()); break;
    case GetServerDescription: w.WriteText(Server->GetServerDescription()); break;
    case GetUptime: w.WriteI64(Server->GetUptime()); break;
    case GetMemoryUsage: w.WriteF64(Server->GetMemoryUsage()); break;
    case GetMainPort: w.WriteU32(static_cast<uint32_t>(Server->GetServerMainPort())); break;
    case GetAdminPort: w.WriteU32(static_cast<uint32_t>(Server->GetServerAdminPort())); break;
    case GetMainAddress: w.WriteText(Server->GetMainAddress().substr(0, 255)); break;
    case GetAdminAddress: w.WriteText(Server->GetAdminAddress().substr(0, 255)); break;
    case GetDateTime: w.WriteF64(Now()); break;
    case GetUTCDateTime: w.WriteF64(Server->GetUTCDateTime()); break;
    default: break;  // start and stop: an empty reply
  }
  FinishReply();
}

void TAdminThread::HandleSessions(uint16_t code) {
  using namespace AdminRequest;
  // The number means different things: for GetSessionInfo it is a position, for DisconnectSession
  // and RemoveSession a session id. The id to send for those two is the first field that
  // GetSessionInfo returns after its flag.
  const uint32_t number = code == GetSessions || code == GetConnectedSessions ? 0 : Request().ReadU32();
  BeginReply();
  TMessageWriter& w = Reply();
  switch (code) {
    case GetSessions: w.WriteU32(static_cast<uint32_t>(Server->GetSessionCount())); break;
    case GetConnectedSessions: w.WriteU32(static_cast<uint32_t>(Server->GetConnectedSessionCount())); break;
    case GetSessionInfo: {
      uint32_t sessionId = 0;
      double created = 0, lastAttach = 0;
      std::string userName, address, lastAddress;
      bool encrypted = false;
      // A number above INT32_MAX, such as 2147483648, counts as not found without asking the
      // server, because the cast to int would make it negative.
      const bool found = number <= INT32_MAX &&
                         Server->GetSessionInfo(static_cast<int>(number), sessionId, created, lastAttach, userName,
                                                address, encrypted, lastAddress);
      // The flag comes first and tells the client whether any fields follow. Sessions may come and
      // go between a count and this request, so a position that no longer exists is an ordinary
      // answer, not an error.
      w.WriteBool(found);
      if (!found) break;
      w.WriteU32(sessionId);
      w.WriteF64(created);
      w.WriteF64(lastAttach);
      w.WriteText(userName.substr(0, 255));
      w.WriteText(address.substr(0, 255));
      w.WriteBool(encrypted);
      w.WriteText(lastAddress.substr(0, 255));
      break;
    }
    // Both this and the removal below report their outcome as a flag in the reply, where the table
    // handlers would raise an error.
    case DisconnectSession: w.WriteBool(Server->DisconnectSessionById(number)); break;
    default: w.WriteBool(Server->RemoveSessionById(number)); break;
  }
  FinishReply();
}
