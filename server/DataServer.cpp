/*
 * Runs a server with two ports: it builds the listeners, configuration, timers and event runner,
 * starts and stops the ports, and keeps the list of main-port sessions. A connection is admitted
 * under MainLock by AdmitConnection, whose attach callback runs in the same hold of the lock. When
 * the connection ends, RemoveSession frees a session without a user name and keeps a logged-in one
 * as dead, for a re-connect or the timer's sweep. MainLock guards the sessions, LogLock the
 * engine's log calls, MainPortLock starting and stopping the main port, and TimerLock the timer
 * pointers. Log records are written with MainLock or MainPortLock held, so LogLock comes after
 * them.
 */
#include "server/DataServer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/core/Md5.h"
#include "engine/core/StringRoutines.h"
#include "engine/tables/DataSession.h"
#include "platform/classlib/DateTime.h"
#include "server/AdminRequests.h"
#include "server/ServerListener.h"
#include "server/ServerRequests.h"

namespace {

// Date-times count days, so half a day gives 43200.
double SecondsSince(double dateTime) { return (Now() - dateTime) * 86400.0; }

TDataServer* CreateServer(TDataEngine* engine, const TServerSettings& settings) {
  return new TDataServer(engine, settings);
}
void FreeServer(TDataServer* server) { delete server; }
void StartAdmin(TDataServer* server) { server->StartAdminServer(); }
void StartMain(TDataServer* server) { server->StartMainServer(); }

// Registers the layer while this file's static objects are initialised; the comma expression only
// supplies a value to store.
[[maybe_unused]] const bool FactoryInstalled = (RegisterServerLayer(), true);

}  // namespace

void RegisterServerLayer() {
  TServerFactory factory;
  factory.Create = &CreateServer;
  factory.Free = &FreeServer;
  factory.StartAdminServer = &StartAdmin;
  factory.StartMainServer = &StartMain;
  RegisterServerFactory(factory);
}

namespace {
// Admin connections that have not logged in, at most: the admin port has no connection limit,
// and each connection has a thread.
constexpr int AdminPendingLimit = 8;
// Main-port connections not yet admitted by a connect, at most, beyond the connection limit's
// own: a burst of clients that the limit admits never meets this bound, and the room above it
// is for those refused or re-connecting meanwhile. Connections that send nothing hold a thread
// each until the login deadline otherwise.
constexpr int MainWaitingMargin = 8;
}  // namespace

// The listeners are made before Config although their callbacks use it: they are only built here,
// and the callbacks read Config when they are called. The timers come last because their handlers
// need Config, Events and the session lists.
TDataServer::TDataServer(TDataEngine* engine, const TServerSettings& settings) : Engine(engine), Settings(settings) {
  Settings.ServerName = ToShortString(Settings.ServerName);
  Settings.ServerDescription = ToShortString(Settings.ServerDescription);
  const auto listenerLog = [this](const std::string& message) {
    LogConfigurationEvent(lcWarning, etConnectionRejected, message);
  };
  // With MaxConnections at 100 the bound is 109: 100, the one more that CanAcceptConnection lets
  // in, and the margin of 8. It is worked out at each call, so a changed setting counts without a
  // restart.
  MainListener = std::make_unique<TServerListener>(
      [this] { return std::unique_ptr<TBaseThread>(std::make_unique<TServerThread>(this)); },
      [this] { return Config->GetConfig().MaxConnections + 1 + MainWaitingMargin; }, listenerLog);
  AdminListener = std::make_unique<TServerListener>(
      [this] { return std::unique_ptr<TBaseThread>(std::make_unique<TAdminThread>(this)); },
      [] { return AdminPendingLimit; }, listenerLog);
  const std::string password =
      Settings.ServerEncryptionPassword.empty() ? DefaultRemoteEncryptionPassword : Settings.ServerEncryptionPassword;
  // Hashing gives a 16-byte key whatever the length of the password.
  TMD5Digest digest{};
  MD5String(password, digest);
  Crypto = Engine->InitCrypto(digest.data(), digest.size());

  Config = std::make_unique<TConfiguration>(Engine, this);
  Config->SetFileName(Settings.ServerConfigFileName);  // "dbsrvr" when empty, extension ".scf"
  Config->SetConfigPassword(Settings.ServerConfigPassword.empty() ? DefaultRemoteEncryptionPassword
                                                                  : Settings.ServerConfigPassword);
  Config->LoadConfiguration();
  Config->ApplyConfiguration();
  // The event runner holds a reference to the configuration, so Config must exist before it and
  // outlast it; the destructor resets them in the reverse order.
  Events = std::make_unique<TScheduledEvents>(*Config, this, [this](const std::string& name, bool& completed) {
    Engine->DoServerScheduledEvent(name, completed);
  });

  // The interval is the one at creation (a later change of the setting does not re-arm it).
  DeadTimer = std::make_unique<TThreadTimer>();
  DeadTimer->SetOnTimer(TThreadTimerEvent::Of<&TDataServer::DeadSessionTimer>(this));
  // Widened before multiplying: the largest 16-bit setting, 65535 seconds, gives 65535000 ms,
  // which fits 32 bits. SetDeadSessionInterval sets a new interval on this timer under TimerLock.
  DeadTimer->SetInterval(uint32_t{Config->GetConfig().DeadSessionInterval} * 1000);
  DeadTimer->SetEnabled(true);
  EventTimer = std::make_unique<TThreadTimer>();
  EventTimer->SetOnTimer(TThreadTimerEvent::Of<&TDataServer::ScheduledEventTimer>(this));
  EventTimer->SetInterval(60000);
  EventTimer->SetEnabled(true);
}

TDataServer::~TDataServer() {
  // Timers first, with no server lock held: each waits for a handler that takes the locks.
  {
    // The admin port still runs here, and a request may call SetDeadSessionInterval. Under
    // TimerLock it finds either a live timer or a null pointer, which it skips.
    std::lock_guard<std::mutex> guard(TimerLock);
    EventTimer.reset();
    DeadTimer.reset();
  }
  // The admin port first: once its threads are gone no admin request can start the main port
  // again behind this destructor.
  try {
    StopAdminServer();
  } catch (...) {
    // Logged by StopAdminServer; a destructor goes on.
  }
  try {
    StopMainServer();
  } catch (...) {
  }
  try {
    // Saved after both ports have stopped, so that the last changes made by admin requests are
    // included. A failed save is logged and the teardown continues.
    Config->SaveConfiguration();
  } catch (const std::exception& e) {
    LogConfigurationEvent(lcError, etConfiguration, std::string("Error saving configuration [") + e.what() + "]");
  }
  {
    std::lock_guard<std::recursive_mutex> guard(MainLock);
    while (!Sessions.empty()) Sessions.pop_back();
  }
  {
    std::lock_guard<std::recursive_mutex> guard(AdminLock);
    while (!AdminSessions.empty()) AdminSessions.pop_back();
  }
  Events.reset();  // waits for every run, which uses the configuration
  Config.reset();
}

// An empty address means every interface: prefix "Starting server on " with port 5000 gives
// "Starting server on all addresses and port 5000".
std::string TDataServer::StartText(const char* prefix, const std::string& address, int32_t port) const {
  if (address.empty()) return std::string(prefix) + "all addresses and port " + std::to_string(port);
  return std::string(prefix) + "address " + address + " and port " + std::to_string(port);
}

namespace {
void LogSimple(TDataServer& server, uint8_t category, uint8_t eventType, const std::string& message) {
  TLogRecord record;
  record.Category = category;
  record.EventType = eventType;
  record.Message = message;
  server.LogServerEvent(record);
}
}  // namespace

void TDataServer::StartListener(TServerListener& listener, const char* what, const std::string& address,
                                int32_t port, int32_t cacheSize) {
  LogSimple(*this, lcInformation, etServerStart, StartText(("Starting " + std::string(what) + " on ").c_str(), address, port));
  try {
    // The range is tested before the cast, which would turn 65536 into 0. A listener that returns
    // false becomes an exception here, so that both kinds of failure are logged by the one handler
    // below.
    if (port < 0 || port > 65535 || !listener.Start(address, static_cast<uint16_t>(port), cacheSize))
      throw std::runtime_error(StartText("Cannot listen on ", address, port));
  } catch (const std::exception& e) {
    LogSimple(*this, lcError, etServerStart, "Internal error starting " + std::string(what) + " [" + e.what() + "]");
    // Passed on so that StartMainServer leaves the start time and the stopped flag as they were
    // and does not report a start to the engine.
    throw;
  }
}

void TDataServer::StopListener(TServerListener& listener, const char* what, const std::string& address,
                               int32_t port) {
  LogSimple(*this, lcInformation, etServerStop, StartText(("Stopping " + std::string(what) + " on ").c_str(), address, port));
  try {
    listener.Stop();
  } catch (const std::exception& e) {
    LogSimple(*this, lcError, etServerStop, "Internal error stopping " + std::string(what) + " [" + e.what() + "]");
    throw;
  }
}

// Does nothing when the port is already active. The engine's start and stop notifications run with
// MainPortLock held, and it is not recursive, so their handlers must not call StartMainServer or
// StopMainServer on the same thread.
void TDataServer::StartMainServer() {
  std::lock_guard<std::mutex> guard(MainPortLock);  // the owner and admin requests may both call
  if (MainListener->IsActive()) return;
  StartListener(*MainListener, "server", Settings.ServerMainAddress, Settings.ServerMainPort,
                Settings.ServerMainThreadCacheSize);
  // Set before the flag: GetUptime tests MainStopped without this lock, and would otherwise
  // measure from the previous start.
  StartTime = Now();
  MainStopped = false;
  Engine->DoServerStart();
}

void TDataServer::StopMainServer() {
  std::lock_guard<std::mutex> guard(MainPortLock);
  if (!MainListener->IsActive()) return;
  // Set before the listener stops, so the uptime reads -1 during the shutdown too, and remains so
  // if stopping throws.
  MainStopped = true;
  StopListener(*MainListener, "server", Settings.ServerMainAddress, Settings.ServerMainPort);
  Engine->DoServerStop();
}

void TDataServer::StartAdminServer() {
  if (AdminListener->IsActive()) return;
  StartListener(*AdminListener, "admin server", Settings.ServerAdminAddress, Settings.ServerAdminPort,
                Settings.ServerAdminThreadCacheSize);
}

void TDataServer::StopAdminServer() {
  if (!AdminListener->IsActive()) return;
  StopListener(*AdminListener, "admin server", Settings.ServerAdminAddress, Settings.ServerAdminPort);
}

uint16_t TDataServer::GetMainPort() const { return MainListener->GetPort(); }
uint16_t TDataServer::GetAdminPort() const { return AdminListener->GetPort(); }

// Takes the record by value, so filling in and escaping leave the caller's copy alone. A DateTime
// of 0 means not set and becomes the current time. LogLock is recursive, so an engine log handler
// may log again on its own thread.
void TDataServer::LogServerEvent(TLogRecord record) {
  if (record.DateTime == 0) record.DateTime = Now();
  record.ServerVersion = ServerEngineVersion;
  record.RequestName = GetRequestName(record.RequestCode);
  // Messages and user names carry what clients sent (names, table names, engine texts): the
  // file and the records of requests 1070 and 1080 get them with their control characters
  // escaped.
  record.Message = EscapeControlCharacters(record.Message);
  record.UserName = EscapeControlCharacters(record.UserName);
  record.Address = EscapeControlCharacters(record.Address);
  std::lock_guard<std::recursive_mutex> guard(LogLock);
  Engine->DoServerLogEvent(PackLogRecord(record));
}

void TDataServer::LogConfigurationEvent(uint8_t category, uint8_t eventType, const std::string& message) {
  LogSimple(*this, category, eventType, message);
}

int32_t TDataServer::GetLogCount() {
  std::lock_guard<std::recursive_mutex> guard(LogLock);
  return Engine->DoServerLogCount();
}

TServerLogRecord TDataServer::GetLogRecord(int32_t number) {
  std::lock_guard<std::recursive_mutex> guard(LogLock);
  return Engine->DoServerLogRecord(number);
}

// Whole seconds, rounded down: 90.7 gives 90. A server up for less than a second gives 0, which
// differs from the -1 of a stopped one.
int64_t TDataServer::GetUptime() const {
  if (MainStopped) return -1;
  return static_cast<int64_t>(std::floor(SecondsSince(StartTime)));
}

double TDataServer::GetUTCDateTime() const {
  using namespace std::chrono;
  const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
  // 25569 is the number of days from 1899-12-30 to 1970-01-01. Noon on 1970-01-02 is 129600
  // seconds, thus 1.5 days, and gives 25570.5.
  return seconds / 86400.0 + 25569.0;  // days since 1899-12-30
}

uint32_t TDataServer::GetConnectionTimeoutMs() const {
  // A setting below the minimum is raised at each read; the stored value is not changed.
  return uint32_t{std::max(Config->GetConfig().ConnectionTimeout, MinConnectionTimeout)} * 1000;
}

// ---- Main session list ---------------------------------------------------------------------

TServerSession* TDataServer::AddSession(TBaseThread* thread) {
  // Adding and attaching share one hold of the lock; between them the session has no connection,
  // and a sweep could take it for a dead one. The list owns the session, and the returned pointer
  // stays valid when the list grows, until the session is freed.
  std::lock_guard<std::recursive_mutex> guard(MainLock);
  Sessions.push_back(std::make_unique<TServerSession>(this));
  TServerSession* session = Sessions.back().get();
  AttachSession(session, thread);
  session->ConnectHook();
  return session;
}

bool TDataServer::ReconnectSession(TBaseThread* thread, uint32_t sessionId, const std::string& token, bool& busy) {
  // Cleared first, so an unknown session id is reported as not busy; only MayReconnect may change
  // it.
  busy = false;
  std::lock_guard<std::recursive_mutex> guard(MainLock);
  TServerSession* session = nullptr;
  for (auto& s : Sessions)
    if (s->GetSessionId() == sessionId) session = s.get();
  if (!session || !MayReconnect(session, thread, token, busy)) return false;
  AttachSession(session, thread);
  session->ReconnectHook();
  return true;
}

void TDataServer::FreeSessionAt(size_t index) {
  Sessions.erase(Sessions.begin() + static_cast<std::ptrdiff_t>(index));
}

// The pointer is only compared until it matches a list entry, and false means it is not in the
// list. True means it was found, even if removing it failed and was logged.
bool TDataServer::RemoveSession(TBaseSession* session) {
  std::lock_guard<std::recursive_mutex> guard(MainLock);
  for (size_t i = 0; i < Sessions.size(); ++i) {
    if (Sessions[i].get() != session) continue;
    try {
      // A session an admin removed goes with its connection, as a logout would end it.
      if (session->Removed) session->UserName.clear();
      DetachSession(session);
      // An empty name means never logged in, logged out or removed by an admin. After this the
      // caller's pointer is invalid.
      if (session->UserName.empty()) FreeSessionAt(i);
    } catch (const std::exception& e) {
      LogSimple(*this, lcError, etDisconnect, std::string("Internal error removing session [") + e.what() + "]");
    }
    return true;
  }
  return false;
}

// Clearing the name is what makes RemoveSession free the session instead of keeping it as dead.
// MainLock is recursive, so the nested call can take it again.
bool TDataServer::EndSession(TBaseSession* session) {
  std::lock_guard<std::recursive_mutex> guard(MainLock);
  for (auto& s : Sessions) {
    if (s.get() == session) {
      session->UserName.clear();
      break;
    }
  }
  return RemoveSession(session);
}

void TDataServer::RemoveAllSessions() {
  std::lock_guard<std::recursive_mutex> guard(MainLock);
  // Walks down because freeing an entry shifts those after it. Testing before the decrement lets
  // the unsigned index end at 0, and an empty list is passed over.
  for (size_t i = Sessions.size(); i-- > 0;) {
    if (Sessions[i]->Connection) {
      // Its thread frees it when the connection ends; a handler it runs keeps its session.
      Sessions[i]->Removed = true;
      Sessions[i]->Connection->EndConnection();
    } else {
      FreeSessionAt(i);
    }
  }
}

int TDataServer::GetSessionCount() {
  std::lock_guard<std::recursive_mutex> guard(MainLock);
  return static_cast<int>(Sessions.size());
}

// An evicted session still has its connection until its thread ends, but its place is already
// given away, so it is not counted.
int TDataServer::GetConnectedSessionCount() {
  if (!MainListener->IsActive()) return 0;
  std::lock_guard<std::recursive_mutex> guard(MainLock);
  int count = 0;
  for (auto& s : Sessions)
    if (s->IsConnected() && !s->Evicted) ++count;
  return count;
}

// The caller must hold MainLock. Only sessions without a login whose grace period has passed
// qualify, and the one attached earliest goes; false means there was none.
bool TDataServer::CloseLongestWaiting() {
  TServerSession* oldest = nullptr;
  for (auto& s : Sessions) {
    if (!s->IsConnected() || s->Evicted || s->Removed || !s->UserName.empty()) continue;
    if (!s->Connection->PastLoginGrace(LoginGraceMs)) continue;
    if (oldest == nullptr || s->LastAttach < oldest->LastAttach) oldest = s.get();
  }
  if (oldest == nullptr) return false;
  // Lowers the connected count at once, so AdmitConnection need not wait for the thread to end.
  oldest->Evicted = true;
  oldest->Connection->EndConnection();
  return true;
}

bool TDataServer::CanAcceptConnection() {
  // The count is taken before the new session is attached: with a limit of 10, a connection is let
  // in while 10 are connected and refused at 11.
  return GetConnectedSessionCount() <= Config->GetConfig().MaxConnections;
}

// One hold of MainLock covers the limit check and the attach, so two threads cannot take the same
// last place. The limit is checked before the address, which decides the error a client gets when
// both apply; 0 means admitted.
uint16_t TDataServer::AdmitConnection(bool addressAllowed, const std::function<bool()>& attach) {
  std::lock_guard<std::recursive_mutex> guard(MainLock);
  // Ends because each pass either marks one more session as evicted, lowering the count by one, or
  // finds none and refuses.
  while (!CanAcceptConnection())
    if (!CloseLongestWaiting()) return VARURU_REMOTEMAXCONNECT;
  if (OnLimitChecked) OnLimitChecked();
  if (!addressAllowed) return VARURU_REMOTEADDRESSBLOCK;
  return attach() ? 0 : VARURU_REMOTECONNECT;
}

// The number is a position from 1, not an identity: freeing a session moves later ones down. When
// it is out of range the output arguments keep their values.
bool TDataServer::GetSessionInfo(int number, uint32_t& sessionId, double& created, double& lastAttach,
                                 std::string& userName, std::string& address, bool& encrypted,
                                 std::string& lastAddress) {
  std::lock_guard<std::recursive_mutex> guard(MainLock);
  if (number < 1 || number > static_cast<int>(Sessions.size())) return false;
  const TServerSession& s = *Sessions[static_cast<size_t>(number - 1)];
  sessionId = s.GetSessionId();
  created = s.Created;
  lastAttach = s.LastAttach;
  userName = s.UserName;
  address = s.ConnectAddress;
  encrypted = s.Encrypted;
  lastAddress = s.LastConnectAddress;
  return true;
}

void TDataServer::SweepDeadSessions() {
  const TConfigSettings settings = Config->GetConfig();
  std::lock_guard<std::recursive_mutex> guard(MainLock);
  try {
    // Scans again from the start after each removal, since the indexes and the dead count have
    // changed. With MaxDeadSessions at 2 and three unexpired dead sessions, the third in list
    // order is removed and the next scan finds nothing.
    for (;;) {
      int dead = 0;
      size_t picked = Sessions.size();
      for (size_t i = 0; i < Sessions.size(); ++i) {
        TServerSession& s = *Sessions[i];
        if (s.IsConnected()) continue;
        ++dead;
        const bool overCount = dead > settings.MaxDeadSessions;
        // An expiry of 0 turns ageing off; the count limit still applies.
        const bool expired = settings.DeadSessionExpiry != 0 && SecondsSince(s.LastAttach) > settings.DeadSessionExpiry;
        if (overCount || expired) {
          picked = i;
          break;
        }
      }
      if (picked == Sessions.size()) break;
      TServerSession& s = *Sessions[picked];
      // Runs while the session is still whole and listed. If it throws, the session stays and this
      // sweep ends; the next tick starts afresh.
      s.LogoutHook();
      TLogRecord record;
      record.Category = lcWarning;
      record.EventType = etDeadSessionRemoved;
      record.Message = "Dead session removed";
      record.UserName = s.UserName;
      record.Address = s.LastConnectAddress;
      record.SessionId = s.GetSessionId();
      // The reference is invalid from here on, which is why the record was filled in first.
      FreeSessionAt(picked);
      LogServerEvent(record);
    }
  } catch (const std::exception& e) {
    LogSimple(*this, lcError, etDeadSessionRemoved, std::string("Internal error removing dead session [") + e.what() + "]");
  }
}

// The two sweeps take MainLock and AdminLock one after the other, not together.
void TDataServer::DeadSessionTimer(TThreadTimer*) {
  SweepDeadSessions();
  SweepDeadAdminSessions();
}

void TDataServer::ScheduledEventTimer(TThreadTimer*) {
  // The timer's thread has no handler of its own: an event whose thread cannot be made (the
  // system out of threads) is logged, and the next tick tries again.
  try {
    // One time is taken per tick, so all events are judged against the same moment.
    Events->CheckScheduledEvents(Now());
  } catch (const std::exception& e) {
    LogSimple(*this, lcError, etScheduledEvent, std::string("Scheduled event error [") + e.what() + "]");
  }
}

bool TDataServer::StartScheduledEvent(const std::string& eventName) { return Events->StartScheduledEvent(eventName); }
