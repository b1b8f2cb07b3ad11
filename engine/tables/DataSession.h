// TDataSession: the engine's unit of work. It carries the lock and progress settings that every
// table operation of the session obeys, the table passwords the user has given, and the
// database directories the session has opened. The engine object makes one default session
// through the factory that RegisterTablesLayer installs; the session component and the server
// make one each.
//
// A remote session forwards its work to a database server over one connection
// (RemoteConnection.h, RemoteConnection.cpp): the session component connects, logs in and sends
// the session parameters; passwords, databases and their requests then travel as messages.
//
// A session belongs to one thread at a time; its session lock serialises the requests of a
// remote session. Each session owns its own directory objects, and with them its own lock-file
// handles, so two sessions of one process exclude each other as two processes do.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/EngineHooks.h"
#include "engine/core/Md5.h"
#include "platform/classlib/Method.h"
#include "platform/os/Sync.h"

class TDataEngine;
class TDataDirectory;
class TDataSession;
class TMessageWriter;
class TMessageReader;
struct TRemoteLink;
class TThreadTimer;
struct TRemoteTraceRecord;  // the client's trace record (RemoteConnection.h)

enum TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// SessionType values.
inline constexpr bool stLocal = false;
inline constexpr bool stRemote = true;

// The engine's default remote password: the key of an encrypted connection when none is set.
inline constexpr const char* DefaultRemoteEncryptionPassword = "quintbarrow";

using TRemoteLoginEvent = TMethod<bool(std::string& userName, std::string& password)>;  // returns continue
using TRemoteTimeoutEvent = TMethod<void(bool& stayConnected)>;
using TRemoteProgressEvent = TMethod<void(int32_t bytes, uint16_t percentDone)>;
using TRemoteTraceEvent = TMethod<void(const TRemoteTraceRecord& record)>;
using TRemoteReconnectEvent = TMethod<void(bool& continueReconnect)>;
using TGetDatabaseDirectoryEvent = TMethod<void(const std::string& databaseName, std::string& directory)>;
using TGetDatabaseRightsEvent = TMethod<void(const std::string& databaseName, uint32_t& rights)>;
// A file name a client gave a server session (import, export, backup, restore): the server's
// hook answers the path within the database's folder, or raises.
using TGetServerFileNameEvent = TMethod<void(TDataDirectory* directory, std::string& fileName)>;
// Answers whether the right is granted (a server's hook raises instead of answering false).
using TCheckRightsEvent = TMethod<bool(const std::string& databaseName, uint8_t rightsCode)>;
// Asked for another table password; returns whether to try again.
using TPasswordEvent = TMethod<bool(TDataSession* session)>;
using TProcedureProgressEvent = TMethod<void(const std::string& status, uint16_t percentDone, bool& abort)>;

// One table password of a session: its text, the MD5 digest of the text and the cipher context
// keyed with that digest. Copies made by Assign (a table's password object) share the context
// with the original; it is freed with the last holder, so deleting the session's entry never
// leaves an open table with a dangling key.
class TDataPassword {
 public:
  explicit TDataPassword(TDataSession* owner);
  TDataPassword(const TDataPassword&) = delete;
  TDataPassword& operator=(const TDataPassword&) = delete;

  // Stores the text (cut to 255 bytes), computes its digest and makes the context; an error of
  // the engine's crypto hook passes on and leaves the password as it was.
  void SetPassword(std::string_view text);
  // True when this password's key decrypts a copy of the 16-byte block into its digest.
  bool Check(const uint8_t block[16]) const;
  // Equal texts, compared byte for byte (letter case counts).
  bool SameAs(std::string_view text) const;
  // Text, digest and context of source; the owner stays.
  void Assign(const TDataPassword& source);

  // The block a table header stores for this password: the digest encrypted with the password's
  // own key. Zeros when the password has no context.
  std::array<uint8_t, 16> EncryptedDigest() const;
  // A table buffer in place, whole 8-byte blocks, with this password's key; nothing without one.
  void EncryptBuffer(uint8_t* buffer, size_t length) const;
  void DecryptBuffer(uint8_t* buffer, size_t length) const;

  const std::string& GetPassword() const { return Password; }
  const TMD5Digest& GetDigest() const { return Digest; }
  bool HasContext() const { return Context != nullptr; }
  TDataSession* GetOwner() const { return Owner; }

 private:
  TDataSession* Owner;                      // the session that holds it; not owned
  std::string Password;                     // at most 255 bytes
  TMD5Digest Digest{};                      // MD5 of Password
  std::shared_ptr<TCryptoContext> Context;  // keyed with Digest; shared with copies; null when none
};

class TDataSession {
 public:
  // engine: the engine whose settings, files and errors the session uses; owner: the object
  // that made the session (engine, session component or server session), not owned.
  explicit TDataSession(TDataEngine* engine, void* owner = nullptr);
  // Frees every directory still open and every password. What a directory lists may belong to
  // a statement of another directory (a canned result in the private folder, a source table of
  // another database, a remote result's cursor), so the order spans the directories: every
  // transaction rolled back, then every statement, then the cursors left, then the directories,
  // last opened first; closes on the way only count down.
  ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TDataEngine* GetEngine() const { return Engine; }
  void* GetOwner() const { return Owner; }

  // ---- Settings (an unchanged value does nothing) ----
  uint16_t GetProgressSteps() const { return ProgressSteps; }
  void SetProgressSteps(uint16_t value);
  // The percentage by which progress must advance between two progress events: 100 div
  // ProgressSteps, 100 when ProgressSteps is 0.
  uint16_t GetProgressPercent() const;
  bool GetForceBufferFlush() const { return ForceBufferFlush; }
  void SetForceBufferFlush(bool value);
  bool GetStrictChangeDetection() const { return StrictChangeDetection; }
  void SetStrictChangeDetection(bool value);
  uint8_t GetLockRetryCount() const { return LockRetryCount; }
  void SetLockRetryCount(uint8_t value);
  uint16_t GetLockWaitTime() const { return LockWaitTime; }  // milliseconds
  void SetLockWaitTime(uint16_t value);
  TLockProtocol GetLockProtocol() const { return LockProtocol; }
  void SetLockProtocol(TLockProtocol value);

  // The folder of temporary tables and files: PrivateDir, or the current folder with a
  // trailing '/' when PrivateDir is empty.
  std::string GetPrivateDir() const;
  // An empty path is stored empty; any other is normalised, trimmed and given a trailing '/'.
  void SetPrivateDir(std::string_view path);
  const std::string& GetPrivateDirSetting() const { return PrivateDir; }
  // The private folder as an open directory, its use count raised like OpenDataDirectory's.
  // The session itself keeps one use of it until the folder changes or the session ends, so
  // that its lock file is made and read once rather than for every temporary table. A local
  // session's object is its own (IsSessionPrivate), apart from a database opened on the same
  // folder: the kept use never keeps a database, and its transaction, open.
  TDataDirectory* OpenPrivateDirectory();
  // Gives up the session's own use of the private folder (the folder closes unless something
  // else still uses it); the next OpenPrivateDirectory opens it again. The engine's stop calls
  // it before it frees the files the folder's lock file lives in.
  void ReleasePrivateDirectory();

  // ---- Remote settings (type, encryption and its password are frozen while connected) ----
  bool GetSessionType() const { return Remote; }
  bool IsRemote() const { return Remote; }
  void SetSessionType(bool remote);
  bool GetRemoteEncryption() const { return RemoteEncryption; }
  void SetRemoteEncryption(bool value);
  const std::string& GetRemoteEncryptionPassword() const { return RemoteEncryptionPassword; }
  void SetRemoteEncryptionPassword(std::string_view value);
  bool GetRemotePing() const { return RemotePing; }
  // A change starts (true) or stops (false) the ping.
  void SetRemotePing(bool value);
  uint16_t GetRemotePingInterval() const { return RemotePingInterval; }
  // A change restarts a running ping with the new interval.
  void SetRemotePingInterval(uint16_t seconds);
  bool IsConnected() const { return Connected; }
  // Written directly by the session component.
  uint8_t RemoteCompression = 0;           // compression level of requests, 0 none
  std::string RemoteHost;                  // at most 255 bytes
  std::string RemoteAddress = "127.0.0.1";
  int32_t RemotePort = 12005;
  std::string RemoteService;
  std::string RemoteUser;
  std::string RemotePassword;
  bool RemoteTrace = false;
  uint16_t RemoteTimeout = 300;            // seconds

  // ---- Events (object and code); see the event types above ----
  TRemoteLoginEvent OnRemoteLogin;
  TRemoteTimeoutEvent OnRemoteTimeout;
  TRemoteProgressEvent OnRemoteSendProgress;
  TRemoteProgressEvent OnRemoteReceiveProgress;
  TRemoteTraceEvent OnRemoteTrace;
  TRemoteReconnectEvent OnRemoteReconnect;
  TGetDatabaseDirectoryEvent OnGetDatabaseDirectory;
  TGetDatabaseRightsEvent OnGetDatabaseRights;
  TGetServerFileNameEvent OnGetServerFileName;
  TCheckRightsEvent OnCheckRights;
  TPasswordEvent OnPassword;
  TPasswordEvent SavedPasswordEvent;  // the password event kept while a server procedure runs
  TProcedureProgressEvent OnRemoteProcedureProgress;

  // Replaces the object part of every assigned event but OnRemoteTimeout (of the two password
  // events the live one: the saved one while a server procedure runs), then of every open
  // directory's events.
  void SetEventData(void* object);
  // Set: the password event is saved; cleared: the saved one is put back and cleared.
  void SetInProcedure(bool value);
  bool GetInProcedure() const { return InProcedure; }
  // True when the engine runs as a server and the session is not inside a server procedure;
  // messages then name databases instead of folders.
  bool IsServerSession() const;
  // The server's hooks, each asked only when assigned. DoCheckRights answers true without one.
  void DoGetDatabaseDirectory(const std::string& databaseName, std::string& directory);
  void DoGetDatabaseRights(const std::string& databaseName, uint32_t& rights);
  // On a server session, the path the server's hook answers for a file of the directory's
  // database (11013 when there is no hook); elsewhere the name as it stands.
  std::string ServerFileName(TDataDirectory* directory, const std::string& fileName);
  bool DoCheckRights(const std::string& databaseName, uint8_t rightsCode);
  // A database as the server's hooks give it: opened in the folder they answer, given the
  // user's rights on it, and rightsCode checked. Null, with nothing left open, when the check
  // refuses; a hook's own error closes it too.
  TDataDirectory* OpenHookedDatabase(const std::string& databaseName, uint8_t rightsCode);

  // ---- Table passwords (compared with SameAs) ----
  // Nothing for an empty text or one already held.
  void AddPassword(std::string_view text);
  // Removes the first entry with that text; nothing when none has it.
  void DeletePassword(std::string_view text);
  void DeleteAllPasswords();
  bool FindPassword(std::string_view text) const;
  TDataPassword* FindPasswordObject(std::string_view text) const;
  // The first password of that text in any letter case, or null: an old table's password.
  TDataPassword* FindPasswordIgnoringCase(std::string_view text) const;
  // The first password whose key opens the table header's password block, or null.
  TDataPassword* FindPasswordForBlock(const uint8_t block[16]) const;
  int PasswordCount() const { return static_cast<int>(Passwords.size()); }

  // ---- Database directories ----
  // The open directory of that path (the in-memory database when databaseName is "Memory"),
  // its use count raised, or a new one with use count 1. An empty directory means the current
  // folder (for "Memory": the in-memory root). The session's private object is never it.
  TDataDirectory* OpenDataDirectory(std::string_view databaseName, std::string_view directory,
                                    bool noRequest = false);
  // Lowers the directory's use count and frees it at 0; nothing for a directory that is not
  // this session's.
  void CloseDataDirectory(TDataDirectory* directory, bool noRequest = false);
  int DirectoryCount() const { return static_cast<int>(Directories.size()); }
  TDataDirectory* GetDirectory(int index) const { return Directories[static_cast<size_t>(index)].get(); }

  void Lock() { SessionLock.Enter(); }
  void Unlock() { SessionLock.Leave(); }

  // ---- Remote connection (RemoteConnection.cpp) ----
  // Opens the connection and exchanges the connect parameters; nothing when connected.
  // Socket failures raise ESocketError; a refusal raises the server's code.
  void Connect();
  // Opens a new connection for a lost one and sends the reconnect parameters.
  void Reconnect();
  void Disconnect();
  // Reconnects a logged-in session that lost its connection; 11276 when OnRemoteReconnect
  // declines, 11280 for a session that was never logged in or has logged out.
  void CheckConnection();
  // Asks OnRemoteLogin when the credentials are missing or refused, at most three attempts;
  // 11287 after the third refusal; a declined or missing handler aborts silently.
  void Login();
  void SendSessionParams();
  void Logout();
  bool IsLoggedIn() const;
  uint32_t GetConnectionId() const;
  int64_t GetServerVersion() const;
  // RemoteHost when set, else RemoteAddress: the first argument of every connection error.
  std::string GetRemoteName() const;

  // The request layer, used under the session lock. SetRequestCode and BeginRequest start a
  // request; blocks go through Request(); FinishRequest seals it for sending.
  void SetRequestCode(uint16_t code);
  void BeginRequest();
  TMessageWriter& Request();
  void FinishRequest();
  // Sends the finished request in 64 KiB chunks with progress; false when it did not go out.
  bool SendMessage();
  // Receives one message (TReceiveResult).
  int ReceiveMessage();
  // SendMessage, or Disconnect and 11276.
  void SendChecked();
  // Waits for the reply, serving callbacks 0 and 7; returns -1 for a reply, or the kind of a
  // callback it does not serve (the rest of the callback is still to be read).
  int32_t ReceiveReply();
  // One round trip. A request that did not go out whole is sent once more on a new connection;
  // one that went out is never sent again. serve answers the callbacks the reply loop leaves.
  void SendRequest(const std::function<bool(uint16_t kind)>& serve = {});
  // Answers a callback with request 780 carrying what write appends (no reply is awaited
  // for the answer itself; the reply loop goes on waiting).
  void AnswerCallback(const std::function<void(TMessageWriter&)>& write);
  // The callbacks a cursor's or a statement's request turns into its owner's events: progress
  // (2), stepped progress (4), log (5) and data lost (6, answered with what the event left).
  // An event left empty still has its blocks read. False for any other kind.
  struct TCallbackEvents {
    std::function<void(uint16_t percent)> Percent;
    std::function<void(const std::string& step, uint16_t percent)> Stepped;
    std::function<void(const std::string& line)> Log;
    std::function<void(uint8_t cause, const std::string& context, bool& proceed, bool& stopAsking)> DataLost;
  };
  bool ServeEventCallback(uint16_t kind, const TCallbackEvents& events);
  // The events of an owner with DoProgress, DoSteppedProgress, DoLog and DoDataLost.
  template <typename T>
  static TCallbackEvents EventsOf(T* owner) {
    return {[owner](uint16_t percent) { owner->DoProgress(percent); },
            [owner](const std::string& step, uint16_t percent) { owner->DoSteppedProgress(step, percent); },
            [owner](const std::string& line) { owner->DoLog(line); },
            [owner](uint8_t cause, const std::string& context, bool& proceed, bool& stopAsking) {
              owner->DoDataLost(cause, context, proceed, stopAsking);
            }};
  }
  // Raises the engine error a non-zero result carries (its eight texts as arguments 2 to 9).
  void CheckReply();
  TMessageReader& Reply();
  uint16_t GetReplyCode() const;
  // The whole shape of a remote operation: lock, CheckConnection, the request with the blocks
  // write appends, SendRequest (serve as there), CheckReply, read for the results, unlock.
  void RemoteRequest(uint16_t code, const std::function<void(TMessageWriter&)>& write,
                     const std::function<void(TMessageReader&)>& read = {},
                     const std::function<bool(uint16_t kind)>& serve = {});
  // The same for a request that names a server object (database, cursor, statement): its
  // 4-byte handle first, then what write appends.
  void HandleRequest(uint16_t code, uint32_t handle, const std::function<void(TMessageWriter&)>& write,
                     const std::function<void(TMessageReader&)>& read, const std::function<bool(uint16_t kind)>& serve);
  void StartPing();
  void StopPing();

 private:
  [[noreturn]] void RaiseNotConnected() const;  // 11280 with the remote name
  TDataDirectory* OpenRemoteDirectory(std::string_view databaseName, bool noRequest);
  // The listed local directory of that path and kind (memory; the session's private object or
  // not); null when none.
  TDataDirectory* FindLocalDirectory(const std::string& path, bool memory, bool sessionPrivate) const;
  // Lists a new directory with use count 1.
  TDataDirectory* AddDirectory(std::string_view path, std::string_view databaseName, bool sessionPrivate);
  [[noreturn]] void RaiseConnectionLost();  // Disconnect, then 11276
  void OpenSocket(uint8_t traceKind);
  void ExchangeConnectParams(uint16_t code);
  void ResendSessionParams();  // after a setting changed in a logged-in remote session
  void Trace(uint8_t kind, uint32_t started, uint16_t code, uint32_t size);
  int ReceiveBytes(uint8_t* destination, uint32_t count, bool first);
  void PingTick(TThreadTimer* sender);
  void PingExecute();

  TDataEngine* Engine;  // not owned
  void* Owner;          // not owned
  std::vector<std::unique_ptr<TDataDirectory>> Directories;  // open directories, owned
  std::string PrivateDir;       // with a trailing '/', or empty
  TDataDirectory* PrivateDirectory = nullptr;  // the kept use of the private folder, or null
  bool Ending = false;          // the destructor runs: CloseDataDirectory only counts down
  uint16_t ProgressSteps = 20;
  std::vector<std::unique_ptr<TDataPassword>> Passwords;     // owned, in the order added
  bool ForceBufferFlush = false;
  bool StrictChangeDetection = false;
  uint8_t LockRetryCount = 15;
  uint16_t LockWaitTime = 100;  // milliseconds
  TLockProtocol LockProtocol = lpPessimistic;
  bool Remote = false;          // SessionType
  bool InProcedure = false;     // a server procedure runs in the session
  os::CriticalSection SessionLock;
  bool RemotePing = false;
  uint16_t RemotePingInterval = 0;  // seconds
  bool RemoteEncryption = false;
  std::string RemoteEncryptionPassword = DefaultRemoteEncryptionPassword;
  bool Connected = false;       // a remote session's connection is open
  std::unique_ptr<TRemoteLink> Link;  // the connection's state, owned; made with the session
};

// Installs the session factory of the engine object (its default session and CreateSession) and
// the directories' shared-table factory.
// Linking this library's session unit also installs it once at start-up; calling it again does
// no harm.
void RegisterTablesLayer();
