// TVARURUSession: the component face of one engine session (TDataSession). It carries the
// session's lock, buffer and progress settings and its remote settings, starts and stops the
// engine session under the engine-wide critical section, names itself (or takes an automatic
// name "<Name>_<n>"), keeps its database components and hands them to data sets by name
// (making temporary ones for folder names), and turns the engine session's password callback
// into the OnPassword event, and a remote session's callbacks (login, time-out, send and
// receive progress, trace, reconnect, procedure progress) into the OnRemote... events.
//
// No password or login dialog is installed: without OnPassword a missing table password simply
// fails, and without OnRemoteLogin missing credentials end the login. Starting a remote session
// connects, logs in and sends the session's settings; stopping it logs out.
//
// Locks: start, stop, auto-numbering and the LockSession bracket run inside the engine-wide
// critical section; everything else on the program's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/tables/DataSession.h"
#include "platform/classlib/Classes.h"

class TVARURUDatabase;
class TVARURUEngine;

// Asked for a table password: leave Continue false to give up, set it after AddPassword to
// try again.
using TPasswordComponentEvent = std::function<void(TObject* sender, bool& continueOpen)>;
// Remote sessions. Login: the user name and password to try (preset to the session's), continue
// preset true; clear it to give up.
using TRemoteLoginComponentEvent =
    std::function<void(TObject* sender, std::string& userName, std::string& password, bool& continueLogin)>;
using TRemoteTimeoutComponentEvent = std::function<void(TObject* sender, bool& stayConnected)>;
using TRemoteProgressComponentEvent = std::function<void(TObject* sender, int32_t bytes, uint16_t percentDone)>;
using TRemoteTraceComponentEvent = std::function<void(TObject* sender, const TRemoteTraceRecord& record)>;
using TRemoteReconnectComponentEvent = std::function<void(TObject* sender, bool& continueReconnect)>;
using TRemoteProcedureProgressComponentEvent =
    std::function<void(TObject* sender, const std::string& status, uint16_t percentDone, bool& abort)>;

class TVARURUSession : public TComponent {
 public:
  // Raises "This auto-session already exists" when another session of the owner has
  // AutoSessionName set.
  explicit TVARURUSession(TComponent* owner);
  ~TVARURUSession() override;

  TDataSession* Handle() const { return handle_; }
  bool Active() const { return handle_ != nullptr; }
  void SetActive(bool value);
  std::string EngineVersion() const;
  bool IsDefault() const { return default_; }
  void MarkDefault() { default_ = true; }

  bool AutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool value);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& value);
  void SetName(const std::string& newName) override;

  bool KeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool value) { keepConnections_ = value; }
  // Stored; while active a change goes to the engine session at once.
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool value);
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool value);
  uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(uint8_t value);
  uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(uint16_t value);
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol value);
  const std::string& PrivateDir() const { return privateDir_; }
  void SetPrivateDir(const std::string& value);
  // Values above 100 are ignored.
  uint16_t ProgressSteps() const { return progressSteps_; }
  void SetProgressSteps(uint16_t value);

  // ---- Remote settings ----
  // Refused while active ("Cannot perform this operation on an active session").
  bool SessionType() const { return sessionType_; }
  void SetSessionType(bool remote);
  bool RemoteEncryption() const { return remoteEncryption_; }
  void SetRemoteEncryption(bool value);
  const std::string& RemoteEncryptionPassword() const { return remoteEncryptionPassword_; }
  void SetRemoteEncryptionPassword(const std::string& value);
  const std::string& RemoteHost() const { return remoteHost_; }
  void SetRemoteHost(const std::string& value);
  const std::string& RemoteAddress() const { return remoteAddress_; }
  void SetRemoteAddress(const std::string& value);
  int32_t RemotePort() const { return remotePort_; }
  void SetRemotePort(int32_t value);
  const std::string& RemoteService() const { return remoteService_; }
  void SetRemoteService(const std::string& value);
  const std::string& RemoteUser() const { return remoteUser_; }
  void SetRemoteUser(const std::string& value);
  const std::string& RemotePassword() const { return remotePassword_; }
  void SetRemotePassword(const std::string& value);
  // Stored at any time; while active a change goes to the engine session.
  uint8_t RemoteCompression() const { return remoteCompression_; }
  void SetRemoteCompression(uint8_t value);
  bool RemoteTrace() const { return remoteTrace_; }
  void SetRemoteTrace(bool value);
  // Below 60 becomes 60.
  uint16_t RemoteTimeout() const { return remoteTimeout_; }
  void SetRemoteTimeout(uint16_t value);
  bool RemotePing() const { return remotePing_; }
  void SetRemotePing(bool value);
  // Below 30 becomes 30.
  uint16_t RemotePingInterval() const { return remotePingInterval_; }
  void SetRemotePingInterval(uint16_t value);

  // ---- Table passwords (the session must be active) ----
  void AddPassword(const std::string& password);
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();

  // ---- Databases ----
  // Among the databases owned by owner with HandleShared first, then among all, the first
  // whose name matches (a folder path compared as a path); nullptr when none.
  TVARURUDatabase* FindDatabase(const std::string& name, TComponent* owner);
  // An open database with HandleShared and the name, other than except; nullptr when none.
  TVARURUDatabase* FindSharedHandle(const std::string& name, const TVARURUDatabase* except);
  // FindDatabase, else a temporary database named so (its Directory the name when that is a
  // folder path); opened, its reference count raised.
  TVARURUDatabase* OpenDatabase(const std::string& name, TComponent* owner);
  // Lowers the reference count; at 0 without KeepConnection a permanent database is closed,
  // a temporary one freed.
  void CloseDatabase(TVARURUDatabase* database);
  int DatabaseCount() const { return static_cast<int>(databases_.size()); }
  TVARURUDatabase* Databases(int index) const { return databases_[static_cast<size_t>(index)]; }
  void AddDatabase(TVARURUDatabase* database);
  void RemoveDatabase(TVARURUDatabase* database);

  // The first lock enters the engine-wide critical section, starts the session when needed
  // and makes its engine session the engine's current one; nested locks only count.
  void LockSession();
  void UnlockSession();

  // Takes an engine session it does not own (a server procedure's caller): its settings are
  // copied from it and the password trampoline installed; stopping only lets it go.
  void Attach(TDataSession* session, const std::string& name);
  bool Attached() const { return attached_; }

  TNotifyEvent OnStartup;
  TNotifyEvent OnShutdown;
  void SetOnPassword(TPasswordComponentEvent event);
  // Remote events: called on the thread of the request (the ping thread for a ping's trace).
  TRemoteLoginComponentEvent OnRemoteLogin;
  TRemoteTimeoutComponentEvent OnRemoteTimeout;
  TRemoteProgressComponentEvent OnRemoteSendProgress;
  TRemoteProgressComponentEvent OnRemoteReceiveProgress;
  TRemoteTraceComponentEvent OnRemoteTrace;
  TRemoteReconnectComponentEvent OnRemoteReconnect;
  TRemoteProcedureProgressComponentEvent OnRemoteProcedureProgress;

 protected:
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void SetSessionActive(bool value);
  void StartSession();
  void StopSession();
  void CheckInactive() const;
  void ApplySettings();
  void MakeAutoSessionName();
  void UpdateOwnerSessionNames();
  bool DoPassword(TDataSession* session);
  // The remote trampolines: installed before the connection, the login one only until logged in.
  void InstallRemoteEvents(bool install);
  bool DoRemoteLogin(std::string& userName, std::string& password);
  void DoRemoteTimeout(bool& stayConnected);
  void DoRemoteSendProgress(int32_t bytes, uint16_t percentDone);
  void DoRemoteReceiveProgress(int32_t bytes, uint16_t percentDone);
  void DoRemoteTrace(const TRemoteTraceRecord& record);
  void DoRemoteReconnect(bool& continueReconnect);
  void DoRemoteProcedureProgress(const std::string& status, uint16_t percentDone, bool& abort);

  TDataSession* handle_ = nullptr;  // the engine session while active
  bool attached_ = false;           // the engine session is not this component's
  std::vector<TVARURUDatabase*> databases_;  // bound to this session; temporary ones owned
  bool streamedActive_ = false;
  bool keepConnections_ = true;
  bool default_ = false;
  bool autoSessionName_ = false;
  bool updatingName_ = false;       // the session is changing its own name
  std::string sessionName_;
  int32_t autoNumber_ = -1;         // taken from the engine's auto-session numbers
  std::string privateDir_;
  uint16_t progressSteps_ = 20;
  int32_t lockCount_ = 0;           // nesting of LockSession
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  uint8_t lockRetryCount_ = 15;
  uint16_t lockWaitTime_ = 100;
  TLockProtocol lockProtocol_ = lpPessimistic;
  bool sessionType_ = stLocal;
  bool remoteEncryption_ = false;
  std::string remoteEncryptionPassword_ = DefaultRemoteEncryptionPassword;
  uint8_t remoteCompression_ = 0;
  std::string remoteHost_;
  std::string remoteAddress_ = "127.0.0.1";
  int32_t remotePort_ = 12005;
  std::string remoteService_;
  bool remoteTrace_ = false;
  std::string remoteUser_;
  std::string remotePassword_;
  uint16_t remoteTimeout_ = 300;
  bool remotePing_ = false;
  uint16_t remotePingInterval_ = 60;
  TPasswordComponentEvent onPassword_;
};
