// Server sessions: the server's record of one client, kept apart from its connection so that a
// logged-in client whose connection breaks keeps its session (a dead session), with its open
// databases, cursors and statements, until it re-connects or the sweep removes it.
//
// Ownership and threads: the server's session list owns every session. A session's engine
// objects are used only by the connection thread attached to it, and freed either by that
// thread (logout, the end of a connection that never logged in) or, once the session is dead,
// under the session-list lock. Attach and Detach run under the session-list lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/core/SafeObject.h"
#include "engine/tables/RemoteMessage.h"

class TDataServer;
class TBaseThread;
class TDataSession;
class TDataDirectory;
class TDataCursor;
class TQueryStatement;

using TReconnectToken = std::array<uint8_t, ReconnectTokenSize>;

class TBaseSession : public TSafeObject {
 public:
  explicit TBaseSession(TDataServer* server);
  ~TBaseSession() override;

  bool IsConnected() const { return Connection != nullptr; }
  uint32_t GetSessionId() const { return SafeHandle(); }

  // The five hooks; empty here (admin sessions call nothing out of the server).
  virtual void ConnectHook() {}
  virtual void ReconnectHook() {}
  virtual void LoginHook() {}
  virtual void LogoutHook() {}
  virtual void DisconnectHook() {}

  TDataServer* Server;              // not owned
  double Created = 0;               // when the session was made
  double LastAttach = 0;            // last attach or detach; the dead-session expiry counts from it
  TBaseThread* Connection = nullptr;  // none while the session is dead
  std::string UserName;             // empty until login
  std::string ConnectAddress;       // of the current connection; emptied on detach
  std::string LastConnectAddress;   // of the last connection; kept after detach
  std::string ClientName;           // computer name and process id from request 0
  bool Encrypted = false;           // the current connection is encrypted
  TReconnectToken Token{};          // given with the login reply; a re-connect must send it
  bool HasToken = false;            // a login has made Token
  bool Removed = false;             // an admin removed it: freed when its connection ends
  // Its connection was closed before its login to make room for another (set under the list's
  // lock; read by its own thread as it ends): it no longer counts as attached.
  std::atomic<bool> Evicted{false};
};

// Attach (session, thread): the thread serves the session from now on.
void AttachSession(TBaseSession* session, TBaseThread* thread);
// Detach (session): the end of the session's connection (the logout hook for a session that
// never logged in, else the disconnect hook), the connection ended and cleared.
void DetachSession(TBaseSession* session);
// Whether the thread may take the session over by re-connecting (under the session's list
// lock): same client name, the login's token, not removed. busy: the session was attached to
// another connection, which has just been ended; the caller tries again when that has let go.
bool MayReconnect(TBaseSession* session, const TBaseThread* thread, const std::string& token, bool& busy);

// The main server's session: an engine session on which the client's databases, cursors and
// statements live, and the handles the client was given for them.
class TServerSession final : public TBaseSession {
 public:
  explicit TServerSession(TDataServer* server);
  ~TServerSession() override;

  void ConnectHook() override;
  void ReconnectHook() override;
  void LoginHook() override;
  void LogoutHook() override;
  void DisconnectHook() override;

  TDataSession* GetEngineSession() const { return EngineSession.get(); }

  // Handles given to the client. A handle is accepted only when this session gave it out and
  // the object it names is still alive as the same object: another session's objects, freed
  // ones and objects of another kind are refused (11308), and nothing is dereferenced first.
  uint32_t AddDirectory(TDataDirectory* directory);
  uint32_t AddCursor(TDataCursor* cursor);
  uint32_t AddStatement(TQueryStatement* statement);
  TDataDirectory* FindDirectory(uint32_t handle);
  TDataCursor* FindCursor(uint32_t handle);
  TQueryStatement* FindStatement(uint32_t handle);
  void ForgetCursor(uint32_t handle) { Cursors.erase(handle); }
  void ForgetStatement(uint32_t handle) { Statements.erase(handle); }
  void ForgetDirectory(uint32_t handle) { Directories.erase(handle); }

  void* UserData = nullptr;  // what the connect hook returned; passed to every later hook

 private:
  // The engine session's hooks, answered for this session's user.
  void GetDatabaseDirectory(const std::string& databaseName, std::string& directory);
  void GetDatabaseRights(const std::string& databaseName, uint32_t& rights);
  // A file name of the client's (import, export, backup, restore, IMPORT and EXPORT TABLE): a
  // plain name inside the database's folder naming no table or lock file, made its path; else
  // 11013.
  void ConfineFileName(TDataDirectory* directory, std::string& fileName);
  bool CheckRights(const std::string& databaseName, uint8_t rightsCode);
  // The rights mask of a database the client opened by that name (request 60); false when
  // none is open.
  bool OpenDatabaseRights(const std::string& databaseName, uint32_t& rights);
  bool AskPassword(TDataSession* session);
  void ProcedureProgress(const std::string& status, uint16_t percentDone, bool& abort);

  std::unique_ptr<TDataSession> EngineSession;         // owned; freed with the session
  std::map<uint32_t, TDataDirectory*> Directories;     // handle -> object, as given out
  std::map<uint32_t, TDataCursor*> Cursors;
  std::map<uint32_t, TQueryStatement*> Statements;
};

// The admin server's session: the base hooks, no engine session.
class TAdminSession final : public TBaseSession {
 public:
  explicit TAdminSession(TDataServer* server) : TBaseSession(server) {}
};

// "Memory" in any case: the session's in-memory database.
bool IsMemoryName(const std::string& name);
// A name without a directory part: no '/', '\', no ".." and no NUL, not empty.
bool IsPlainName(const std::string& name);

// Makes a fresh random re-connect token.
TReconnectToken MakeReconnectToken();
// Equal tokens, compared in constant time.
bool SameToken(const uint8_t* a, const uint8_t* b);
