/*
 * Serves the requests of a client connection: the dispatcher picks a handler by request code and
 * by how far the connection has got (no session, connected, logged in). A handler reads its blocks
 * from the request, works on the session's engine objects and writes a reply. The blocks have no
 * names, so reads and writes must keep the order the client uses. Handles sent by the client are
 * looked up in the session's own tables, and a failed check leaves the handler through RaiseError.
 * Requests that depend on a position bring the client's key and flags along, and the cursor's
 * resulting state goes back with the reply.
 */
#include "server/ServerRequests.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataFile.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/StringRoutines.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/LockFile.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/StringList.h"
#include "platform/text/Cp932.h"
#include "server/DataServer.h"
#include "server/ServerSession.h"

TServerThread::TServerThread(TDataServer* server) : TBaseThread(server->GetEngine(), server) {}

// The cast is unchecked: it relies on the session attached to this thread being a TServerSession,
// and it gives null before a connect.
TServerSession* TServerThread::MainSession() const { return static_cast<TServerSession*>(Session); }

std::string TServerThread::LogUserName() const { return Session ? Session->UserName : std::string(); }
uint32_t TServerThread::LogSessionId() const { return Session ? Session->GetSessionId() : 0; }

// The order matters: the log entries come first, while Session still supplies the user name and
// session id, then the session is taken from the server. Clearing Session and Admitted leaves the
// thread as it was before its first connect, ready to serve another connection.
void TServerThread::ConnectionEnd() {
  TBaseThread::ConnectionEnd();
  Admitted = false;
  // An evicted session gets this warning in addition to the ordinary disconnect entry that
  // follows.
  if (Session && Session->Evicted)
    LogEvent(lcWarning, etConnectionRejected, "Connection closed, no login before another connection needed its slot");
  LogEvent(lcInformation, etDisconnect, "Connection closed");
  if (Session) Server->RemoveSession(Session);
  Session = nullptr;
}

// ---- Dispatch ------------------------------------------------------------------------------

void TServerThread::DispatchRequest(uint16_t code) {
  // A ping passes at any stage, even before a connect, since it returns ahead of the session
  // tests.
  if (code == REQUEST_PING) return;
  if (code == REQUEST_RECONNECT || code == REQUEST_CONNECTPARAMS) {
    // One session per connection: a second connect would leave the first attached to nothing.
    if (Session) return ReplyUnknownRequest();
    const bool accepted = code == REQUEST_RECONNECT ? HandleReconnect() : HandleConnect();
    // A refused connect is still answered: the handler has written the result code by now, and the
    // connection ends only after that reply.
    if (!accepted) DisconnectAfterReply = true;
    return;
  }
  // What a connection may ask grows in stages. Without a session only a ping, a connect or a
  // re-connect gets through; with one, login does too; the requests below need a user name.
  if (!Session) return ReplyUnknownRequest();
  if (code == REQUEST_LOGIN) return HandleLogin();
  // An empty user name marks a session that has not logged in. The handlers below use the name to
  // look up rights and folders without testing it again.
  if (Session->UserName.empty()) return ReplyUnknownRequest();
  // Codes that share a handler are told apart there by the code passed on, and several handlers
  // take their last code in a default or else branch. A code added to such a group needs a branch
  // of its own: one added to the REQUEST_CLOSECURSOR group, for example, would otherwise run
  // SetToEnd.
  switch (code) {
    case REQUEST_LOGOUT: return HandleLogout();
    case REQUEST_SESSIONPARAMS: return HandleSessionParams();
    case REQUEST_GETTABLENAMES: return HandleGetTableNames();
    case REQUEST_OPENDATADIR: return HandleOpenDataDir();
    case REQUEST_CLOSEDATADIR: return HandleCloseDataDir();
    case REQUEST_ADDPASSWORD:
    case REQUEST_DELPASSWORD:
    case REQUEST_DELALLPASSWORDS: return HandlePassword(code);
    case REQUEST_STARTTRANS:
    case REQUEST_COMMITTRANS:
    case REQUEST_ROLLBACKTRANS: return HandleTransaction(code);
    case REQUEST_BACKUP: return HandleBackup();
    case REQUEST_BACKUPINFO: return HandleBackupInfo();
    case REQUEST_RESTORE: return HandleRestore();
    case REQUEST_CREATECURSOR: return HandleCreateCursor();
    case REQUEST_FREECURSOR: return HandleFreeCursor();
    case REQUEST_TABLEEXISTS: return HandleTableExists();
    case REQUEST_OPENCURSOR: return HandleOpenCursor();
    case REQUEST_CLOSECURSOR:
    case REQUEST_SETTOBEGIN:
    case REQUEST_SETTOEND:
    case REQUEST_CANCELRECORD:
    case REQUEST_TABLESIZE: return HandleCursorCall(code);
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD: return HandleStep(code);
    case REQUEST_APPENDRECORD:
    case REQUEST_DELETERECORD: return HandleAppendOrDelete(code);
    case REQUEST_MODIFYRECORD: return HandleModify();
    case REQUEST_SETINDEXNAME:
    case REQUEST_GETCURRECORD:
    case REQUEST_CLONECURRECORD:
    case REQUEST_REFRESH: return HandlePositioned(code);
    case REQUEST_SETTORECNO:
    case REQUEST_FLUSHBUFFERS:
    case REQUEST_FLUSHOSBUFFERS:
    case REQUEST_LOCKTABLE:
    case REQUEST_UNLOCKTABLE:
    case REQUEST_UNLOCKRECORD:
    case REQUEST_LOCKSEMAPHORE:
    case REQUEST_UNLOCKSEMAPHORE: return HandleLocks(code);
    case REQUEST_SETTOCURSOR: return HandleSetToCursor();
    case REQUEST_SETTOBOOKMARK: return HandleSetToBookmark();
    case REQUEST_FIND: return HandleFind();
    case REQUEST_LOCATE: return HandleLocate();
    case REQUEST_SETRANGE:
    case REQUEST_RESETRANGE: return HandleRange(code);
    case REQUEST_GETDATAHEADER: return HandleGetDataHeader();
    case REQUEST_CREATETABLE: return HandleCreateTable();
    case REQUEST_ALTERTABLE: return HandleAlterTable();
    case REQUEST_REPAIRTABLE: return HandleRepairTable();
    case REQUEST_EMPTYTABLE:
    case REQUEST_DELETETABLE:
    case REQUEST_RENAMETABLE:
    case REQUEST_OPTIMIZETABLE:
    case REQUEST_COPYTABLE: return HandleTableOperation(code);
    case REQUEST_UPGRADETABLE: return HandleUpgradeTable();
    case REQUEST_IMPORTTABLE:
    case REQUEST_EXPORTTABLE: return HandleExchange(code);
    case REQUEST_LOADFROMSTREAM:
    case REQUEST_SAVETOSTREAM: return HandleStream(code);
    case REQUEST_ADDPRIMARYINDEX:
    case REQUEST_ADDSECONDARYINDEX:
    case REQUEST_DELETEINDEX:
    case REQUEST_DELETEALLINDEXES: return HandleIndexChange(code);
    case REQUEST_TEXTINDEXPARAMS: return HandleTextIndexParams();
    case REQUEST_READNEXTRECORDBLOCK:
    case REQUEST_READPRIORRECORDBLOCK:
    case REQUEST_READFIRSTRECORDBLOCK:
    case REQUEST_READLASTRECORDBLOCK:
    case REQUEST_READABSOLUTERECORDBLOCK:
    case REQUEST_READBOOKMARKRECORDBLOCK: return HandleReadRecordBlock(code);
    case REQUEST_REFRESHRECORDBLOCK:
    case REQUEST_DELETERECORDBLOCK: return HandleRefreshOrDeleteBlock(code);
    case REQUEST_ADDRECORDBLOCK:
    case REQUEST_UPDATERECORDBLOCK: return HandleWriteRecordBlock(code);
    case REQUEST_OPENBLOB: return HandleOpenBlob();
    case REQUEST_FREEBLOB:
    case REQUEST_FREEALLBLOBS: return HandleFreeBlob(code);
    case REQUEST_GETBLOB:
    case REQUEST_PUTBLOB:
    case REQUEST_TRUNCATEBLOB:
    case REQUEST_GETBLOBSIZE: return HandleBlobPiece(code);
    case REQUEST_ADDEXPRFILTER:
    case REQUEST_ADDCALLBACKFILTER: return HandleAddFilter(code);
    case REQUEST_DROPFILTER:
    case REQUEST_ACTIVATEFILTER:
    case REQUEST_DEACTIVATEFILTER: return HandleFilterChange(code);
    case REQUEST_CREATESTMT: return HandleCreateStatement();
    case REQUEST_PREPARESTMT: return HandlePrepareStatement();
    case REQUEST_EXECUTESTMT: return HandleExecuteStatement();
    case REQUEST_FREESTMT: return HandleFreeStatement();
    case REQUEST_SAVERESULT: return HandleSaveResult();
    case REQUEST_PROCEDURE: return HandleProcedure();
    case 840: return HandleChangePassword();
    case 900:
    case 901: return HandleNameList(code);
    case 990: return HandleGetDatabaseUser();
    case 1090:
    case 1100: return HandleServerText(code);
    case 1240:
    case 1250: return HandleDateTime(code);
    default: return ReplyUnknownRequest();
  }
}

// ---- Connect, re-connect, login, logout ----------------------------------------------------

uint16_t TServerThread::CheckConnectionGates(const std::string& what, const std::function<bool()>& attach) {
  // Returns 0 when the connection may stay, else the error code for the reply. The encryption test
  // comes first and needs neither the address nor the connection count; attach is not run here but
  // handed to AdmitConnection with the verdict on the address.
  if (Server->IsEncryptedOnly() && !Encrypted) {
    LogEvent(lcWarning, etConnectionRejected, what + " rejected, encrypted connection required");
    return VARURU_REMOTEENCRYPTREQ;
  }
  // The address is looked up before the list lock: the configuration's lock is never taken
  // inside it.
  const bool allowed = Server->GetConfiguration().IsAddressAllowed(GetRemoteAddress());
  const uint16_t result = Server->AdmitConnection(allowed, attach);
  // Only these two refusals are logged here. Any other code goes back without an entry, such as
  // the unknown session that HandleReconnect logs itself.
  if (result == VARURU_REMOTEMAXCONNECT)
    LogEvent(lcWarning, etConnectionRejected, what + " rejected, max connections reached");
  else if (result == VARURU_REMOTEADDRESSBLOCK)
    LogEvent(lcWarning, etAddressBlocked, what + " rejected, address is blocked");
  return result;
}

bool TServerThread::HandleConnect() {
  ReadConnectParams();
  uint16_t result = 0;
  // The division keeps the major version: 40500 gives 4 and is accepted, while 39999 gives 3 and
  // 50000 gives 5, and both are refused. The parameters are read first because ClientVersion is
  // needed here.
  if (ClientVersion / 10000 != 4) {
    result = VARURU_REMOTEVERSION;
    LogEvent(lcWarning, etConnectionRejected, "Connection rejected, incorrect client version");
  } else {
    result = CheckConnectionGates("Connection", [this] {
      // A new session has nothing to look up, so attaching it reports success without a condition,
      // unlike the re-connect, which passes on the verdict of ReconnectSession.
      Server->AddSession(this);
      return true;
    });
  }
  if (result == 0) {
    // Until this is set the connection counts among the waiting ones, which the listener may close
    // to make room for a newer one.
    Admitted = true;
    LogEvent(lcInformation, etConnect, "Connection accepted");
  }
  ReplyConnect(result);
  return result == 0;
}

// Attaches this connection to a session that already exists, named by its id and proved by the
// token. The gates and the attaching are tried together, possibly several times; result is
// overwritten by each try, so the reply carries the outcome of the last one.
bool TServerThread::HandleReconnect() {
  uint32_t sessionId = 0;
  const std::string token = ReadReconnectParams(sessionId);
  uint16_t result = 0;
  // Each try runs the gates again (the count may have changed while the old connection let
  // go); the wait between tries holds no lock.
  const bool reconnected = RetryReconnect([&](bool& busy) {
    // Cleared on every try, because the gates can refuse before ReconnectSession is reached; a
    // true left from the try before would then wrongly say that the session is still held.
    busy = false;
    result = CheckConnectionGates("Re-connection", [&] {
      return Server->ReconnectSession(this, sessionId, token, busy);
    });
    return result == 0;
  });
  if (reconnected) {
    Admitted = true;
    // The outcome is logged after the tries are over, so a session that is not found gives one
    // entry however often it was looked for. The gates' own refusals are logged inside the try.
    LogEvent(lcInformation, etReconnect, "Re-connection accepted");
  } else if (result == VARURU_REMOTECONNECT) {
    LogEvent(lcWarning, etReconnectSessionNotFound, "Re-connection rejected, session not found");
  }
  BeginReply();
  SetResult(result);
  FinishReply();
  return result == 0;
}

// Goes through the reasons to refuse in a fixed order and replies with the first that holds, or 0.
// When logins are disabled the password is not checked at all, so the reply tells nothing about
// whether it was right.
void TServerThread::HandleLogin() {
  std::string userName, password;
  ReadLoginBlock(userName, password);
  uint16_t result = 0;
  TConfiguration& config = Server->GetConfiguration();
  if (config.GetConfig().LoginsDisabled) {
    result = VARURU_REMOTENOLOGIN;
    LogEvent(lcWarning, etLoginDenied, "Login denied", userName);
  } else if (!config.CheckLogin(userName, password)) {
    result = VARURU_REMOTEINVLOGIN;
    LogEvent(lcWarning, etInvalidLogin, "Invalid login", userName);
  } else if (!GrantLogin(Server->MainLock, userName)) {
    // Its connection was closed to make room while the password was checked: no reply arrives.
    result = VARURU_REMOTEMAXCONNECT;
  } else {
    // The hook runs only after GrantLogin has succeeded, and the entry for the login is written
    // after the hook has returned.
    Session->LoginHook();
    LogEvent(lcInformation, etLogin, "Login", userName);
  }
  ReplyLogin(result);
}

// The entry is logged while the session still exists, since its name and id come from it. With
// Session cleared, ConnectionEnd later finds nothing to remove and does not touch the freed
// session; no reply is sent because the connection goes with it.
void TServerThread::HandleLogout() {
  LogEvent(lcInformation, etLogout, "Logout");
  TBaseSession* session = Session;
  Server->EndSession(session);  // detaches (the connection ends) and frees the session
  Session = nullptr;
  SkipReply = true;
}

// ---- Reading and checking ------------------------------------------------------------------

TDataDirectory* TServerThread::ReadDirectory() {
  // The handle is searched in this connection's session only, so a number the session has
  // forgotten or was never given ends in an error. Callers use the result without a null test.
  TDataDirectory* directory = MainSession()->FindDirectory(Request().ReadU32());
  if (!directory) RaiseError(Engine, VARURU_REMOTEINVREQUEST);
  return directory;
}

TDataCursor* TServerThread::ReadCursor() {
  // The pointer is borrowed: the cursor stays with its owner, and callers other than
  // HandleFreeCursor must not delete it.
  TDataCursor* cursor = MainSession()->FindCursor(Request().ReadU32());
  if (!cursor) RaiseError(Engine, VARURU_REMOTEINVREQUEST);
  return cursor;
}

std::string TServerThread::ReadTableName(TDataDirectory* directory) {
  const std::string name = ReadShort();
  // Refused before the engine sees the name; the error carries the database and the table name.
  if (!IsPlainName(name)) RaiseError(Engine, VARURU_OSEACCES, {}, {}, directory->GetDatabaseName(), name);
  return name;
}

std::string TServerThread::ReadDatabaseName() {
  // A name the session's directory hook resolves (11294 for one the user may not use), never a
  // path.
  const std::string database = ReadShort();
  // The length 2 is given because the second delimiter is a zero byte, at which a plain literal
  // would end. Neither of the two can be the second byte of a double-byte character, so a bytewise
  // search is enough for them.
  bool delimited = database.find_first_of(std::string_view("/\0", 2)) != std::string::npos;
  // A 0x5C that is the second byte of a double-byte character ("表") is no delimiter.
  for (size_t i = 0; i < database.size(); i = mbcs::NextCharPos(database, i))
    delimited = delimited || database[i] == '\\';
  if (delimited) RaiseError(Engine, VARURU_REMOTENODB, {}, {}, database);
  return database;
}

std::string TServerThread::ReadFileName(TDataDirectory* directory) {
  // The session's file-name hook applies the rule, as it does for the SQL statements' names.
  return MainSession()->GetEngineSession()->ServerFileName(directory, ReadShort());
}

// bit is a position and not a mask, and must be below 32: bit 3 tests 0x08. The handlers here use
// 0 for opening a table, 1 to 3 for append, modify and delete, 9 for backup, and 10 for restore
// and backup information.
void TServerThread::CheckRight(TDataDirectory* directory, unsigned bit) {
  if ((directory->Rights & (uint32_t{1} << bit)) == 0)
    RaiseError(Engine, VARURU_REMOTENOTAUTH, {}, Session->UserName, directory->GetDatabaseName());
}

// Appends the names in the order sent and does not judge them; the callers test each one with
// IsPlainName before the engine gets the list.
void TServerThread::ReadNames(TStrings& names) {
  const uint32_t count = Request().ReadU32();
  for (uint32_t i = 0; i < count; ++i) {
    // Each name is a block of its own: a count beyond them ends in 15002 at the first missing.
    names.Add(ReadShort());
  }
}

// Runs a long operation with the directory's progress and log events sent to the client as
// callbacks. The events hold a pointer to senders, which lives in this call's stack frame, so they
// must be removed on both ways out.
void TServerThread::RunWithDirectoryCallbacks(TDataDirectory* directory, const std::function<void()>& operation) {
  struct TSenders {
    TServerThread* Thread;
    void Progress(const std::string& fileName, uint16_t percent) {
      Thread->SendCallback(cbProgress, [&](TMessageWriter& w) {
        w.WriteText(ToShortString(fileName));
        w.WriteU16(percent);
      }, false);
    }
    void Log(const std::string& text) {
      Thread->SendCallback(cbLog, [&](TMessageWriter& w) { w.WriteText(ToShortString(text)); }, false);
    }
  } senders{this};
  directory->SetProgressEvent(TDirectoryProgressEvent::Of<&TSenders::Progress>(&senders));
  directory->SetLogEvent(TDirectoryLogEvent::Of<&TSenders::Log>(&senders));
  try {
    operation();
  } catch (...) {
    // An operation that throws must not leave the events set: the directory outlives this call,
    // and its next event would reach a dead object. The exception then goes on to the caller.
    directory->SetProgressEvent({});
    directory->SetLogEvent({});
    throw;
  }
  directory->SetProgressEvent({});
  directory->SetLogEvent({});
}

// ---- Handlers ------------------------------------------------------------------------------

void TServerThread::HandleSessionParams() {
  TDataSession* session = MainSession()->GetEngineSession();
  const bool forceFlush = Request().ReadBool();
  const bool strict = Request().ReadBool();
  const uint8_t retries = Request().ReadU8();
  const uint16_t waitTime = Request().ReadU16();
  const uint8_t protocol = Request().ReadU8();
  const uint16_t steps = Request().ReadU16();
  // The number must be checked before the cast to the enum below. The whole request has been read
  // by now and no setter has run, so a refused request changes none of the session's settings.
  if (protocol > lpOptimistic) RaiseError(Engine, VARURU_UNCOMPRESS);
  session->SetForceBufferFlush(forceFlush);
  session->SetStrictChangeDetection(strict);
  session->SetLockRetryCount(retries);
  session->SetLockWaitTime(waitTime);
  session->SetLockProtocol(static_cast<TLockProtocol>(protocol));
  session->SetProgressSteps(steps);
  BeginReply();
  FinishReply();
}

void TServerThread::HandleGetTableNames() {
  TDataDirectory* directory = ReadDirectory();
  // The names are collected before the reply starts, since their count has to stand ahead of them.
  TStringList names;
  directory->GetTableNames(names);
  BeginReply();
  Reply().WriteU32(static_cast<uint32_t>(names.Count()));
  for (int i = 0; i < names.Count(); ++i) Reply().WriteText(names[i]);
  FinishReply();
}

void TServerThread::HandleOpenDataDir() {
  const std::string name = ReadShort();
  TServerSession* session = MainSession();
  TDataSession* engineSession = session->GetEngineSession();
  TDataDirectory* directory;
  uint32_t rights;
  // A memory database has no entry to look up in the configuration: the session's client name
  // takes the place of the folder, and the rights are complete. Any other name must lead to a
  // non-empty folder for this user, else it is reported as an unknown database.
  if (IsMemoryName(name)) {
    directory = engineSession->OpenDataDirectory(name, session->ClientName);
    rights = AllRights;
  } else {
    std::string folder;
    if (!Server->GetConfiguration().GetDatabaseDirectory(session->UserName, name, folder) || folder.empty())
      RaiseError(Engine, VARURU_REMOTENODB, {}, {}, name);
    directory = engineSession->OpenDataDirectory(name, folder);
    rights = Server->GetConfiguration().GetDatabaseRights(session->UserName, name);
  }
  // CheckRight reads this copy and not the configuration, so the rights must be in place before
  // the client learns the handle.
  directory->Rights = rights;
  const uint32_t handle = session->AddDirectory(directory);
  BeginReply();
  Reply().WriteU32(handle);
  Reply().WriteBool(directory->IsReadOnly());
  FinishReply();
}

void TServerThread::HandleCloseDataDir() {
  TDataDirectory* directory = ReadDirectory();
  // The handle and the use count are read before the close, which may free the directory. With a
  // count of 2 the directory stays open for its other use and keeps its handle; with 1 the handle
  // is forgotten, so that it cannot lead to a freed object.
  const uint32_t handle = directory->SafeHandle();
  TDataSession* session = MainSession()->GetEngineSession();
  const bool last = directory->GetUseCount() <= 1;
  session->CloseDataDirectory(directory);
  if (last) MainSession()->ForgetDirectory(handle);
  BeginReply();
  FinishReply();
}

void TServerThread::HandlePassword(uint16_t code) {
  TDataSession* session = MainSession()->GetEngineSession();
  if (code == REQUEST_DELALLPASSWORDS) {
    session->DeleteAllPasswords();
  } else {
    // Only the add and the delete carry a password block; reading one for the request that deletes
    // them all would look for a block the client does not send.
    const std::string password = ReadShort();
    if (code == REQUEST_ADDPASSWORD) session->AddPassword(password);
    else session->DeletePassword(password);
  }
  BeginReply();
  FinishReply();
}

void TServerThread::HandleTransaction(uint16_t code) {
  TDataDirectory* directory = ReadDirectory();
  if (code == REQUEST_STARTTRANS) {
    directory->StartTransaction();
  } else if (code == REQUEST_COMMITTRANS) {
    // Only a commit carries these two flags, and they must be read in this order.
    const bool flush = Request().ReadBool();
    const bool end = Request().ReadBool();
    directory->CommitTransaction(flush, end);
  } else {
    directory->RollbackTransaction();
  }
  BeginReply();
  FinishReply();
}

void TServerThread::HandleBackup() {
  TDataDirectory* directory = ReadDirectory();
  CheckRight(directory, 9);
  const std::string fileName = ReadFileName(directory);
  const std::string description = ReadShort();
  const uint8_t level = Request().ReadU8();
  // Levels 0 to 9 are accepted. The value comes from the client, so it is checked before anything
  // is passed to the engine.
  if (level > 9) RaiseError(Engine, VARURU_UNCOMPRESS);
  TStringList names;
  ReadNames(names);
  // The whole list is checked before the backup begins, so one bad name refuses the request and no
  // part of it is carried out.
  for (int i = 0; i < names.Count(); ++i)
    if (!IsPlainName(names[i])) RaiseError(Engine, VARURU_OSEACCES, {}, {}, directory->GetDatabaseName(), names[i]);
  const bool flagA = Request().ReadBool();
  const bool flagB = Request().ReadBool();
  bool done = false;
  RunWithDirectoryCallbacks(directory, [&] {
    done = directory->Backup(fileName, description, names, level, flagA, flagB);
  });
  // The reply starts only once the operation is over, because its progress and log callbacks are
  // sent to the client while it runs.
  BeginReply();
  Reply().WriteBool(done);
  FinishReply();
}

void TServerThread::HandleBackupInfo() {
  TDataDirectory* directory = ReadDirectory();
  // Looking into a backup asks for the same right as restoring it.
  CheckRight(directory, 10);
  const std::string fileName = ReadFileName(directory);
  std::string description;
  double dateTime = 0;
  TStringList names;
  const bool done = directory->GetBackupInfo(fileName, description, dateTime, names);
  BeginReply();
  Reply().WriteBool(done);
  // Cut to 255 bytes, the most that a length byte can count.
  Reply().WriteText(description.substr(0, 255));
  Reply().WriteF64(dateTime);
  Reply().WriteU32(static_cast<uint32_t>(names.Count()));
  for (int i = 0; i < names.Count(); ++i) Reply().WriteText(names[i]);
  FinishReply();
}

void TServerThread::HandleRestore() {
  TDataDirectory* directory = ReadDirectory();
  CheckRight(directory, 10);
  const std::string fileName = ReadFileName(directory);
  TStringList names;
  ReadNames(names);
  // As in HandleBackup, no table is restored when one of the names is refused.
  for (int i = 0; i < names.Count(); ++i)
    if (!IsPlainName(names[i])) RaiseError(Engine, VARURU_OSEACCES, {}, {}, directory->GetDatabaseName(), names[i]);
  const bool flagA = Request().ReadBool();
  const bool flagB = Request().ReadBool();
  bool done = false;
  RunWithDirectoryCallbacks(directory, [&] { done = directory->Restore(fileName, names, flagA, flagB); });
  BeginReply();
  Reply().WriteBool(done);
  FinishReply();
}

void TServerThread::HandleCreateCursor() {
  TDataDirectory* directory = ReadDirectory();
  // The directory owns the cursor (and frees it with itself); the handle table only names it.
  auto* cursor = new TDataCursor(directory);
  // The cursor has no table yet: the client names one with REQUEST_OPENCURSOR, using this handle.
  const uint32_t handle = MainSession()->AddCursor(cursor);
  BeginReply();
  Reply().WriteU32(handle);
  FinishReply();
}

void TServerThread::HandleFreeCursor() {
  TDataCursor* cursor = ReadCursor();
  // A statement's result belongs to its statement, which frees it.
  if (cursor->IsStatementCursor()) RaiseError(Engine, VARURU_REMOTEINVREQUEST);
  // The handle goes first, while the cursor can still be asked for it; after the delete no table
  // entry may lead to the freed cursor.
  MainSession()->ForgetCursor(cursor->SafeHandle());
  delete cursor;
  BeginReply();
  FinishReply();
}

void TServerThread::HandleTableExists() {
  TDataDirectory* directory = ReadDirectory();
  const std::string name = ReadTableName(directory);
  const bool exists = directory->TableExists(name);
  BeginReply();
  Reply().WriteBool(exists);
  FinishReply();
}

void TServerThread::HandleNameList(uint16_t code) {
  TStringList names;
  if (code == 900) Server->GetConfiguration().GetDatabaseNames(Session->UserName, true, names);
  else Server->GetConfiguration().GetProcedureNames(Session->UserName, true, names);
  BeginReply();
  Reply().WriteU32(static_cast<uint32_t>(names.Count()));
  for (int i = 0; i < names.Count(); ++i) Reply().WriteText(names[i]);
  FinishReply();
}

void TServerThread::HandleServerText(uint16_t code) {
  BeginReply();
  Reply().WriteText(code == 1090 ? Server->GetServerName() : Server->GetServerDescription());
  FinishReply();
}

void TServerThread::HandleDateTime(uint16_t code) {
  BeginReply();
  Reply().WriteF64(code == 1240 ? static_cast<double>(Now()) : Server->GetUTCDateTime());
  FinishReply();
}

void TServerThread::HandleChangePassword() {
  const std::string userName = ReadShort();
  const std::string password = ReadShort();
  // The comparison comes first, so SetUserPassword is reached only for the session's own user, in
  // whatever letter case the name was sent. Another user's name and a failed change end in the
  // same error.
  if (!SameText(userName, Session->UserName) ||
      !Server->GetConfiguration().SetUserPassword(userName, password))
    RaiseError(Engine, VARURU_REMOTENOUSER, {}, userName);  // the message reads the user from string 2
  BeginReply();
  FinishReply();
}

void TServerThread::HandleGetDatabaseUser() {
  const std::string database = ReadShort();
  const std::string userName = ReadShort();
  TConfiguration& config = Server->GetConfiguration();
  // A user asks only for his own entry: the mask stored under his name on the database, not
  // what a pattern or the admin flag would give him.
  if (!SameText(userName, Session->UserName)) RaiseError(Engine, VARURU_REMOTENODBUSER, {}, userName, database);
  // The database is looked up only after the user name has passed, so a request about somebody
  // else gets the same error whether or not the database exists.
  std::string description, folder;
  if (!config.GetDatabase(database, description, folder)) RaiseError(Engine, VARURU_REMOTENODB, {}, {}, database);
  uint32_t rights = 0;
  if (!config.GetDatabaseUser(database, userName, rights))
    RaiseError(Engine, VARURU_REMOTENODBUSER, {}, userName, database);
  BeginReply();
  Reply().WriteU32(rights);
  FinishReply();
}

// ---- Cursors -------------------------------------------------------------------------------

namespace {
constexpr uint32_t MaxReadAhead = 1000;  // steps one request may take

// A cursor's state as the replies carry it (RemoteMessage.h), its values taken from the cursor
// before a byte of it is written; then it goes into the reply as one run of blocks, since a
// read-ahead writes it once per row.
struct TCursorState {
  // The cursor must not move between building the state and Put: the other values are copied here,
  // but the key itself is fetched only in Put. KeySize is held so that Size and Put agree on the
  // length of its block.
  explicit TCursorState(TDataCursor* cursor)
      : Cursor(cursor),
        RecordNumber(cursor->GetRecordNumber()),
        Current(cursor->GetCurrentRecordID()),
        RecordCount(cursor->GetRecordCount()),
        LastPhysical(cursor->GetLastPhysicalRecord()),
        LastAutoInc(cursor->GetLastAutoInc()),
        LastUpdated(cursor->GetLastUpdated()),
        TableRecordCount(cursor->GetTableRecordCount()),
        KeySize(cursor->GetKeySize()),
        Eof(cursor->IsEof()),
        Bof(cursor->IsBof()) {}

  // Bytes of its twelve blocks.
  size_t Size() const {
    // The terms follow the order of Put: two numbers, two empty range keys, three numbers, the
    // double, the table's count, the key and two flags. A block added to Put must be counted here
    // too, since callers reserve exactly this many bytes for it.
    return 2 * BlockSize(4) + 2 * BlockSize(0) + 3 * BlockSize(4) + BlockSize(8) + BlockSize(4) + BlockSize(KeySize) +
           2 * BlockSize(1);
  }

  void Put(TBlockRun& into) const {
    // Filled through a copy of its own, whose position no byte written can alias.
    TBlockRun run = into;
    run.WriteI32(RecordNumber);
    run.WriteU32(Current);
    // Ranges are not set through this server: both range keys go empty (read as zeros).
    run.WriteText({});
    run.WriteText({});
    run.WriteI32(RecordCount);
    run.WriteU32(LastPhysical);
    run.WriteU32(LastAutoInc);
    run.WriteF64(LastUpdated);
    run.WriteU32(TableRecordCount);
    // The key goes straight into its block, which it fills (the key size of the active index,
    // 4 bytes in physical order).
    Cursor->GetCurrentKey(run.AppendBlock(KeySize));
    run.WriteBool(Eof);
    run.WriteBool(Bof);
    // Hands the advanced position back, so that the caller can go on behind the state, as
    // HandleStep does with the record.
    into = run;
  }

  TDataCursor* Cursor;
  int32_t RecordNumber;
  uint32_t Current;
  int32_t RecordCount;
  uint32_t LastPhysical;
  uint32_t LastAutoInc;
  double LastUpdated;
  uint32_t TableRecordCount;
  size_t KeySize;
  bool Eof;
  bool Bof;
};
}  // namespace

TDataCursor* TServerThread::ReadPositionedCursor() {
  TDataCursor* cursor = ReadCursor();
  // Once per request, so on the stack: a short key block leaves the rest of the key zero.
  std::array<uint8_t, MaxKeySize> key{};
  Request().Read(key.data(), key.size());
  // The request has bof before eof, while the state in the reply has them the other way round;
  // swapping the reads would exchange the two ends of the table.
  const bool bof = Request().ReadBool();
  const bool eof = Request().ReadBool();
  cursor->ClearSynced();
  // For a cursor that is not open the position is read but not applied. Reading it anyway keeps
  // the blocks that follow in step.
  if (cursor->IsOpen()) cursor->SyncPosition(key.data(), bof, eof);
  return cursor;
}

void TServerThread::WriteCursorState(TDataCursor* cursor) {
  // The state is built before the space is reserved, because the key size decides how much is
  // needed.
  const TCursorState state(cursor);
  TBlockRun run = Reply().AppendBlocks(state.Size());
  state.Put(run);
}

void TServerThread::WriteTableInfo(TDataCursor* cursor, TDataDirectory* directory) {
  TMessageWriter& w = Reply();
  // A database that grants none of insert, update and delete shows its tables read-only.
  const bool readOnly = (directory->Rights & 0x0E) == 0 || cursor->GetReadOnly();
  // The mask 0x0E covers bits 1 to 3, those that append, modify and delete check. Rights of 0x01
  // therefore show the table read-only, while 0x05 leaves bit 2 and does not by itself.
  w.WriteBool(readOnly);
  w.WriteBool(false);
  // One buffer serves the data, index and BLOB headers in turn, so each must be written before the
  // next is fetched. The field count is likewise taken from it while it holds the data header.
  std::array<uint8_t, TableHeaderSize> header{};
  uint8_t image[768];
  cursor->GetDataHeader(header);
  w.Write(header.data(), header.size());
  // The table's fields, as many as its header counts: a live result's cursor may show fewer.
  const uint16_t tableFields = GetU16(header.data() + TDataHeaderLayout::FieldCount);
  for (uint16_t n = 1; n <= tableFields; ++n) {
    cursor->GetTableFieldDefinition(n)->SaveImage(image);
    w.Write(image, sizeof image);
  }
  cursor->GetIndexHeader(header);
  w.Write(header.data(), header.size());
  // The bound is inclusive: with an index count of 2 the definitions 0, 1 and 2 go out, three
  // images. The text index's image follows in any case, outside the count.
  for (uint8_t n = 0; n <= cursor->GetIndexCount(); ++n) {
    cursor->GetIndexDefinition(n)->SaveImage(image);
    w.Write(image, sizeof image);
  }
  cursor->GetIndexDefinition(TextIndexNumber)->SaveImage(image);
  w.Write(image, sizeof image);
  cursor->GetBlobHeader(header);
  w.Write(header.data(), header.size());
}

void TServerThread::HandleOpenCursor() {
  TDataCursor* cursor = ReadCursor();
  TDataDirectory* directory = cursor->GetDirectory();
  CheckRight(directory, 0);
  const std::string table = ReadTableName(directory);
  const bool exclusive = Request().ReadBool();
  const bool readOnly = Request().ReadBool();
  cursor->SetExclusive(exclusive);
  // Missing rights override the client's wish: without any of the three change rights the cursor
  // is opened read-only even when the client asked to write. The mask must stay the same as the
  // one in WriteTableInfo.
  cursor->SetReadOnly(readOnly || (directory->Rights & 0x0E) == 0);
  cursor->SetTableName(table);
  cursor->OpenCursor();
  BeginReply();
  Reply().WriteBool(true);  // the table information follows every open
  WriteTableInfo(cursor, directory);
  WriteCursorState(cursor);
  Reply().WriteU8(cursor->GetActiveIndex());
  FinishReply();
}

void TServerThread::HandleCursorCall(uint16_t code) {
  TDataCursor* cursor = ReadCursor();
  // This request brings no position along, so the cursor is not synced from the client as
  // ReadPositionedCursor would do.
  cursor->ClearSynced();
  BeginReply();
  switch (code) {
    case REQUEST_CLOSECURSOR:
      // Same rule as in HandleFreeCursor: a statement's result is not the client's to close
      // through its cursor.
      if (cursor->IsStatementCursor()) RaiseError(Engine, VARURU_REMOTEINVREQUEST);
      cursor->CloseCursor();
      break;
    case REQUEST_CANCELRECORD: cursor->CancelRecord(); break;
    case REQUEST_TABLESIZE: Reply().WriteI64(static_cast<int64_t>(cursor->GetTableSize())); break;
    case REQUEST_SETTOBEGIN:
      cursor->SetToBegin();
      WriteCursorState(cursor);
      break;
    // REQUEST_SETTOEND, the one code of the group left over.
    default:
      cursor->SetToEnd();
      WriteCursorState(cursor);
      break;
  }
  FinishReply();
}

void TServerThread::HandleStep(uint16_t code) {
  TDataCursor* cursor = ReadPositionedCursor();
  // A count of 0 still takes one step, and 5000 is cut to 1000, which bounds the size of the reply
  // and the time one request takes.
  const uint32_t count = std::clamp<uint32_t>(Request().ReadU32(), 1, MaxReadAhead);
  std::vector<uint8_t> record(cursor->GetRecordSize(), 0);
  BeginReply();
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t status = code == REQUEST_GETNEXTRECORD ? cursor->GetNextRecord(record.data())
                                                          : cursor->GetPriorRecord(record.data());
    // Status, state and record (an empty block after a failed step) as one run per row. The
    // record is read into a buffer of its own first: a callback filter's exchange during the
    // step may move the reply's buffer.
    const TCursorState state(cursor);
    const size_t recordBytes = status == 0 ? record.size() : 0;
    TBlockRun run = Reply().AppendBlocks(BlockSize(2) + state.Size() + BlockSize(recordBytes));
    run.WriteU16(status);
    state.Put(run);
    run.Write(record.data(), recordBytes);
    // The failed step has its row in the reply too, so the client sees the end by its status. With
    // 10 rows asked for and 3 left, four rows go out, the last with a non-zero status and an empty
    // record block.
    if (status != 0) break;
  }
  FinishReply();
}

void TServerThread::HandleAppendOrDelete(uint16_t code) {
  TDataCursor* cursor = ReadPositionedCursor();
  // Bit 1 is asked for an append and bit 3 for a delete, before the cursor changes anything.
  CheckRight(cursor->GetDirectory(), code == REQUEST_APPENDRECORD ? 1 : 3);
  std::vector<uint8_t> record = ReadRecordImage(cursor);
  const bool reposition = Request().ReadBool();
  if (code == REQUEST_APPENDRECORD) {
    // The BLOBs are stored first, because putting them works on the record's fields, and the
    // append must write the record with the fields as they are then. A delete request carries
    // none.
    ReadBlobValues(cursor, record.data());
    cursor->AppendRecord(record.data(), reposition);
  } else {
    cursor->DeleteRecord(record.data(), reposition);
  }
  BeginReply();
  WriteCursorState(cursor);
  FinishReply();
}

std::vector<uint8_t> TServerThread::ReadRecordImage(TDataCursor* cursor) {
  // Never wider nor narrower than the cursor's record: a short image would leave fields unset.
  std::vector<uint8_t> record(cursor->GetRecordSize(), 0);
  if (Request().Read(record.data(), record.size()) != record.size()) RaiseError(Engine, VARURU_UNCOMPRESS);
  return record;
}

// Takes the BLOB contents that follow a record and stores them in the fields they belong to. The
// record from the client holds the negated handle in such a field, behind the has-value byte: the
// entry with handle 7 goes to the BLOB field whose number is -7. An entry that fits no field
// refuses the request.
void TServerThread::ReadBlobValues(TDataCursor* cursor, uint8_t* record) {
  const uint32_t count = Request().ReadU32();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t handle = Request().ReadU32();
    Request().ReadBool();  // whether the client's engine opened it: the client's own bookkeeping
    const uint32_t size = Request().ReadU32();
    // A size of 0 has no block of bytes after it; reading one would swallow the next entry's
    // handle.
    const std::string bytes = size != 0 ? Request().ReadText() : std::string();
    if (bytes.size() != size) RaiseError(Engine, VARURU_UNCOMPRESS);
    // The reference is only compared with the record's fields, never followed.
    const int64_t reference = -static_cast<int64_t>(handle);
    // 0 stands for not found, as fields count from 1. The comparison is made in 64 bits, so a
    // handle such as 0xFFFFFFF9 becomes -4294967289 and matches no field, instead of wrapping
    // round to 7.
    uint16_t field = 0;
    for (uint16_t n = 1; field == 0; ++n) {
      const TFieldDefinition* def = cursor->GetTableFieldDefinition(n);
      // The search has no field count to go by and ends at the first number without a definition.
      if (def == nullptr) break;
      // A BLOB's slot is taken as 9 bytes and must lie wholly inside the record before the
      // reference is read: in a record of 100 bytes an offset of 91 passes and 92 does not.
      if (def->DataType == dtBlob && def->Offset + 9u <= cursor->GetRecordSize() &&
          GetI32(record + def->Offset + 1) == reference)
        field = n;
      // Stops before n would wrap to 0 and the search would start over without end.
      if (n == UINT16_MAX) break;
    }
    // Handle 0 must be refused by itself: negated it stays 0 and would match a BLOB field that
    // holds no reference.
    if (handle == 0 || field == 0) RaiseError(Engine, VARURU_REMOTEINVREQUEST);
    // Emptied first, so that the bytes put at position 0 are the whole content and nothing of a
    // longer old value remains behind them.
    cursor->TruncateBlob(field, record, true, 0);
    cursor->PutBlob(field, record, true, 0, static_cast<int32_t>(bytes.size()),
                    reinterpret_cast<const uint8_t*>(bytes.data()));
  }
}

void TServerThread::HandleModify() {
  TDataCursor* cursor = ReadPositionedCursor();
  CheckRight(cursor->GetDirectory(), 2);
  std::vector<uint8_t> record = ReadRecordImage(cursor);
  const bool unlockAfter = Request().ReadBool();
  const bool reposition = Request().ReadBool();
  // The BLOBs stand behind both flags in the request, and they must be in the record before
  // ModifyRecord stores it.
  ReadBlobValues(cursor, record.data());
  cursor->ModifyRecord(record.data(), unlockAfter, reposition);
  BeginReply();
  WriteCursorState(cursor);
  FinishReply();
}

void TServerThread::HandlePositioned(uint16_t code) {
  TDataCursor* cursor = ReadPositionedCursor();
  std::vector<uint8_t> record(cursor->GetRecordSize(), 0);
  uint16_t status = 0;
  switch (code) {
    case REQUEST_SETINDEXNAME: cursor->SetIndexName(ReadShort()); break;
    case REQUEST_REFRESH: cursor->Refresh(); break;
    case REQUEST_GETCURRECORD: {
      // The client's own image replaces the zeroed buffer, and the engine call starts from it. The
      // other requests of this group send no record.
      record = ReadRecordImage(cursor);
      const bool lock = Request().ReadBool();
      status = cursor->GetCurrentRecord(record.data(), lock);
      break;
    }
    default: status = cursor->CloneCurrentRecord(record.data()); break;
  }
  BeginReply();
  // Only these two requests put a status ahead of the state and a record behind it. The record
  // goes out at its full size even when the status is not 0, unlike the empty block of HandleStep.
  const bool withRecord = code == REQUEST_GETCURRECORD || code == REQUEST_CLONECURRECORD;
  if (withRecord) Reply().WriteU16(status);
  WriteCursorState(cursor);
  if (withRecord) Reply().Write(record.data(), record.size());
  if (code == REQUEST_CLONECURRECORD && status == 0) WriteClonedBlobs(cursor, record.data());
  FinishReply();
}

// The clone's own BLOBs (a reference of this server's in the field), in field order: u32 size,
// then the bytes when there are any. The client's copies would read empty until the insert
// otherwise.
void TServerThread::WriteClonedBlobs(TDataCursor* cursor, uint8_t* record) {
  std::vector<uint8_t> bytes;
  for (uint16_t n = 1; n <= cursor->GetFieldCount(); ++n) {
    const TFieldDefinition& def = cursor->GetCursorFieldDefinition(n);
    // Only a negative number marks a BLOB of the clone's own. Fields holding 12, -3 and 0 give a
    // single entry, for the second; nothing in the reply names the field, so the order is all that
    // ties an entry to it.
    if (def.DataType != dtBlob || GetI32(record + def.Offset + 1) >= 0) continue;
    int32_t size = 0;
    cursor->GetBlobSize(n, record, false, size);
    // A negative size counts as none, since as a size_t it would ask for a huge buffer.
    bytes.resize(static_cast<size_t>(std::max(size, 0)));
    int32_t read = 0;
    if (size > 0) cursor->GetBlob(n, record, false, read, size, bytes.data(), 0);
    // The length sent is what was really read, not the size reported before, so it agrees with the
    // block that follows. For 0 there is no block, the same rule as in ReadBlobValues.
    Reply().WriteU32(static_cast<uint32_t>(read));
    if (read > 0) Reply().Write(bytes.data(), static_cast<size_t>(read));
  }
}

void TServerThread::HandleLocks(uint16_t code) {
  TDataCursor* cursor = ReadCursor();
  cursor->ClearSynced();
  BeginReply();
  switch (code) {
    case REQUEST_SETTORECNO:
      // The arguments are read while the reply is already under way; request and reply do not
      // share a buffer. Of this group only this code and the table lock send the cursor's state
      // back.
      cursor->SetToRecordNumber(Request().ReadI32());
      WriteCursorState(cursor);
      break;
    case REQUEST_FLUSHBUFFERS: {
      bool flags[5];
      // The flags are read one by one before the call: as arguments of the call itself the reads
      // could run in any order, and the flags would change places.
      for (bool& f : flags) f = Request().ReadBool();
      cursor->FlushBuffers(flags[0], flags[1], flags[2], flags[3], flags[4]);
      break;
    }
    case REQUEST_FLUSHOSBUFFERS: cursor->FlushOSBuffers(); break;
    case REQUEST_LOCKTABLE:
      cursor->LockTable();
      WriteCursorState(cursor);
      break;
    case REQUEST_UNLOCKTABLE: cursor->UnlockTable(); break;
    case REQUEST_UNLOCKRECORD: cursor->UnlockRecord(Request().ReadU32()); break;
    case REQUEST_LOCKSEMAPHORE: Reply().WriteBool(cursor->LockSemaphore(Request().ReadI32())); break;
    // REQUEST_UNLOCKSEMAPHORE, the last code of the group. Both semaphore requests answer with the
    // engine's yes or no instead of an error when it is refused.
    default: Reply().WriteBool(cursor->UnlockSemaphore(Request().ReadI32())); break;
  }
  FinishReply();
}
