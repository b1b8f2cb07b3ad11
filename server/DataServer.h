// TDataServer: the database server object the engine makes when it runs as a server. It holds
// the main listener (client connections) and the admin listener, the configuration, the session
// lists, the connections' key, the dead-session and scheduled-event timers and the log entry
// point. Everything it tells the outside world goes through the engine's server events.
//
// Listeners: an accept thread per port, and one thread per connection taken from a cache of
// idle threads (the port's thread cache size); port 0 binds an ephemeral port (GetMainPort and
// GetAdminPort answer the bound one).
//
// Locks, outermost first: MainLock (main session list), AdminLock (admin session list),
// CallbackLock (around every hook that calls an engine event; taken inside a list lock when a
// list operation runs a hook), LogLock (around the log calls, innermost). The configuration has
// its own lock. ProcedureLock keeps the host's procedures one at a time apart from the hooks: a
// procedure may wait long for its client's answer, and the other clients' connects, logins and
// disconnects must not wait behind it. Timers are re-armed and freed with no server lock held
// (a timer waits for its handler, which takes the locks).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineHooks.h"
#include "engine/core/ThreadTimer.h"
#include "server/ServerConfig.h"
#include "server/ScheduledEvents.h"
#include "server/ServerLog.h"
#include "server/ServerSession.h"
#include "server/ServerThread.h"

class TServerListener;

inline constexpr uint16_t MinConnectionTimeout = 60;  // seconds

class TDataServer final : public TConfigurationLog {
 public:
  TDataServer(TDataEngine* engine, const TServerSettings& settings);
  ~TDataServer();
  TDataServer(const TDataServer&) = delete;
  TDataServer& operator=(const TDataServer&) = delete;

  // Each does nothing while its listener already runs (or is already stopped). A failure is
  // logged and raised.
  void StartMainServer();
  void StopMainServer();
  void StartAdminServer();
  void StopAdminServer();
  bool IsMainStopped() const { return MainStopped; }
  // The bound ports (0 while stopped).
  uint16_t GetMainPort() const;
  uint16_t GetAdminPort() const;

  // A log entry: the date-time and request name are filled in here; handed to the engine's
  // OnServerLogEvent under the log lock.
  void LogServerEvent(TLogRecord record);
  void LogConfigurationEvent(uint8_t category, uint8_t eventType, const std::string& message) override;
  int32_t GetLogCount();
  TServerLogRecord GetLogRecord(int32_t number);
  // -1 while the main server is stopped, else seconds since it started.
  int64_t GetUptime() const;
  double GetUTCDateTime() const;

  TDataEngine* GetEngine() const { return Engine; }
  TConfiguration& GetConfiguration() { return *Config; }
  const std::string& GetServerName() const { return Settings.ServerName; }
  const std::string& GetServerDescription() const { return Settings.ServerDescription; }
  bool IsEncryptedOnly() const { return Settings.ServerEncryptedOnly; }
  // A connection's own copy of the key made from the encryption password.
  TCryptoContext CopyCrypto() const { return Crypto.Clone(); }
  // The configured time-out, never below MinConnectionTimeout: the admin request raises a lower
  // value, and one that came from a file would close every connection at once.
  uint32_t GetConnectionTimeoutMs() const;

  // ---- Main session list (each takes MainLock) ----
  // A new session attached to the thread; the connect hook has run.
  TServerSession* AddSession(TBaseThread* thread);
  // Puts the thread under the session with that id when the client's name and token match.
  // busy: the session was attached to another connection, which has just been ended; the
  // caller tries again when that connection has let go.
  bool ReconnectSession(TBaseThread* thread, uint32_t sessionId, const std::string& token, bool& busy);
  // The end of the session's connection: detached, and freed when it never logged in.
  bool RemoveSession(TBaseSession* session);
  // Logout: the user name cleared first, so the session is always freed.
  bool EndSession(TBaseSession* session);
  void RemoveAllSessions();
  int GetSessionCount();
  int GetConnectedSessionCount();
  bool CanAcceptConnection();
  // Lets a connection in, all under one hold of MainLock so that concurrent connects cannot pass
  // the limit together: VARURU_REMOTEMAXCONNECT when the limit is reached, else
  // VARURU_REMOTEADDRESSBLOCK when the address is not allowed, else attach's outcome (false:
  // VARURU_REMOTECONNECT); 0 when it is in. At the limit, connections that have not logged in
  // LoginGraceMs after their start make room first, the one attached longest ago first:
  // otherwise connections that only connect would keep every real client out until the login
  // deadline; one within its grace is never closed for another (the newcomer is refused).
  uint16_t AdmitConnection(bool addressAllowed, const std::function<bool()>& attach);
  // Runs inside AdmitConnection between the limit's check and attach; empty in service (a test
  // holds connects there to show that no other one passes the limit meanwhile).
  std::function<void()> OnLimitChecked;
  // How long a connection may take to log in before another may take its room (tests set it:
  // 0 makes every connection that has not logged in give way, a large value none).
  std::atomic<uint32_t> LoginGraceMs{TBaseThread::LoginGraceMs};
  // The nth session (1-based, list order); false past the list.
  bool GetSessionInfo(int number, uint32_t& sessionId, double& created, double& lastAttach, std::string& userName,
                      std::string& address, bool& encrypted, std::string& lastAddress);
  // One sweep of dead sessions (the timer's handler; tests call it directly).
  void SweepDeadSessions();
  // Starts a run of the scheduled event unless it is missing or running.
  bool StartScheduledEvent(const std::string& eventName);
  TScheduledEvents& GetScheduledEvents() { return *Events; }

  // ---- What the admin port asks of the server (AdminSessions.cpp) ----
  // The admin session list: the main list's operations without hooks (each takes AdminLock).
  TAdminSession* AddAdminSession(TBaseThread* thread);
  bool ReconnectAdminSession(TBaseThread* thread, uint32_t sessionId, const std::string& token, bool& busy);
  bool RemoveAdminSession(TBaseSession* session);
  bool EndAdminSession(TBaseSession* session);
  // Frees every admin session without a connection; the others have their connection ended
  // and go with it.
  void RemoveAllAdminSessions();
  // The main sweep's rules applied to dead admin sessions (a logged-in admin whose connection
  // broke), so that they do not pile up; the dead-session timer runs both.
  void SweepDeadAdminSessions();
  int GetAdminSessionCount();
  // Main sessions named by id. Disconnect ends the session's connection (a logged-in session
  // stays, dead); false when it has none. Remove frees a dead session at once; a connected one
  // has its connection ended and is freed by its own thread when that ends, so a handler it
  // is running never loses its session. Both false for an unknown id.
  bool DisconnectSessionById(uint32_t sessionId);
  bool RemoveSessionById(uint32_t sessionId);
  // The allocator's bytes in use, in MiB.
  double GetMemoryUsage() const;
  // Re-arms the dead-session sweep (interval in seconds); called with no server lock held.
  void SetDeadSessionInterval(uint16_t seconds);
  const std::string& GetMainAddress() const { return Settings.ServerMainAddress; }
  const std::string& GetAdminAddress() const { return Settings.ServerAdminAddress; }
  // The bound port while listening, else the configured one.
  int32_t GetServerMainPort() const;
  int32_t GetServerAdminPort() const;

  std::recursive_mutex MainLock;      // the main session list
  std::recursive_mutex AdminLock;     // the admin session list
  std::recursive_mutex CallbackLock;  // around hooks that call engine events
  std::mutex ProcedureLock;           // around the host's procedure handler
  std::recursive_mutex LogLock;       // around the log calls

 private:
  void DeadSessionTimer(TThreadTimer* sender);
  void ScheduledEventTimer(TThreadTimer* sender);
  // Frees a session of the main list (found at index) and removes it from the list.
  void FreeSessionAt(size_t index);
  // Closes the connection of the attached session that has waited longest for its login, past
  // LoginGraceMs (it stops counting as attached at once; its thread frees it as the connection
  // ends); false when no attached session is past its grace without login. MainLock held.
  bool CloseLongestWaiting();
  std::string StartText(const char* prefix, const std::string& address, int32_t port) const;
  // Starts or stops one port with its log entries ("Starting " + what + " on ...", "Internal
  // error starting " + what + " [...]"); a failure is logged and raised.
  void StartListener(TServerListener& listener, const char* what, const std::string& address, int32_t port,
                     int32_t cacheSize);
  void StopListener(TServerListener& listener, const char* what, const std::string& address, int32_t port);

  TDataEngine* Engine;                        // not owned
  TServerSettings Settings;                   // the engine's twelve server settings
  std::unique_ptr<TConfiguration> Config;     // owned
  std::unique_ptr<TScheduledEvents> Events;   // the runs of scheduled events; freed before Config
  TCryptoContext Crypto;                      // made from the MD5 of the encryption password
  std::unique_ptr<TServerListener> MainListener;
  std::unique_ptr<TServerListener> AdminListener;
  std::unique_ptr<TThreadTimer> DeadTimer;    // dead-session sweep
  std::unique_ptr<TThreadTimer> EventTimer;   // scheduled events, every minute
  std::mutex TimerLock;                       // serialises re-arming DeadTimer against its end
  std::mutex MainPortLock;                    // serialises starting and stopping the main port
  std::atomic<double> StartTime{0};           // when the main server last started
  std::atomic<bool> MainStopped{true};
  std::vector<std::unique_ptr<TServerSession>> Sessions;     // under MainLock
  std::vector<std::unique_ptr<TAdminSession>> AdminSessions;  // under AdminLock
};

// Registers the server factory with the engine: an engine started as a server makes its
// TDataServer through it. Linking the server library's unit installs it once at start-up.
void RegisterServerLayer();
