/*
 * Runs an engine session on behalf of a component and keeps the databases bound to it. Settings
 * are stored in fields first; starting copies them into the engine session, and handle_ being
 * non-null is what counts as active from then on. Data sets reach their databases through
 * OpenDatabase and CloseDatabase, which must be paired because they count references. Start and
 * stop run under the engine-wide critical section, which LockSession may already hold, so that
 * section has to be re-entrant. Engine callbacks come back through the Do... methods, which pass
 * them to the component's events.
 */
#include "data/VaruruSession.h"

#include <algorithm>
#include <mutex>

#include "data/DataMessages.h"
#include "data/VaruruClasses.h"
#include "data/VaruruDBDataSet.h"
#include "data/VaruruDatabase.h"
#include "data/VaruruEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/dataset/DBCommon.h"

TVARURUSession::TVARURUSession(TComponent* owner) : TComponent(owner) {
  RegisterVaruruClasses();
  // A throw from the constructor skips the destructor, so this check comes before AddSession; the
  // other way round, the engine would keep a pointer to a session that was never completed.
  if (owner != nullptr) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TVARURUSession*>(owner->Components(i));
      if (other != nullptr && other != this && other->AutoSessionName()) DatabaseError(SAutoSessionExists);
    }
  }
  Engine->AddSession(this);
}

// Destroying comes first so that StopSession sees csDestroying and closes permanent databases with
// DoClose(true). Exceptions are swallowed on the way because none may leave a destructor.
TVARURUSession::~TVARURUSession() {
  Destroying();
  try {
    SetActive(false);
  } catch (...) {
    // A failing stop cannot stop the destruction; the engine session is gone either way.
  }
  // autoNumber_ is -1 unless a number was taken, so sessions without an automatic name release
  // nothing.
  if (autoNumber_ >= 0) Engine->ReleaseAutoSessionNumber(autoNumber_);
  // Databases owned elsewhere fall back to the default session; those it owns go with it.
  for (TVARURUDatabase* d : std::vector<TVARURUDatabase*>(databases_)) {
    // Databases owned by this session are freed by the TComponent destructor, after this body and
    // the members are gone. Clearing session_ now keeps them from reaching back into a
    // half-destroyed session.
    if (d->Owner() == this) {
      d->session_ = nullptr;
    } else if (!default_) {
      try {
        d->SessionGone();
      } catch (...) {
        // Its name is taken in the default session: it stays without one until renamed.
        d->session_ = nullptr;
      }
    } else {
      // The default session is itself the fallback, so its databases have nowhere to go and are
      // left without a session.
      d->session_ = nullptr;
    }
  }
  databases_.clear();
  Engine->RemoveSession(this);
}

std::string TVARURUSession::EngineVersion() const { return SEngineVersionText; }

// ---- Start and stop --------------------------------------------------------------------------

void TVARURUSession::Loaded() {
  // The base call has to come first: while csLoading is set, SetActive only stores the flag again.
  // The names are spread before the session opens, so the owner's data sets and databases carry
  // the right one by then.
  TComponent::Loaded();
  if (autoSessionName_) UpdateOwnerSessionNames();
  if (streamedActive_) SetActive(true);
}

// During loading the properties arrive in no order this code can rely on, so the wish to be active
// is kept in streamedActive_ and carried out by Loaded.
void TVARURUSession::SetActive(bool value) {
  if (ComponentState().Contains(csLoading)) {
    streamedActive_ = value;
    return;
  }
  if (value != Active()) SetSessionActive(value);
}

void TVARURUSession::SetSessionActive(bool value) {
  std::lock_guard<os::CriticalSection> guard(EngineCriticalSection());
  if (value == Active()) return;  // another thread got here first
  if (value) {
    StartSession();
  } else {
    StopSession();
  }
}

// Expects the critical section to be held by SetSessionActive. Up to the creation of the engine
// session a failure needs no undoing here, as handle_ is still null; after that the catch block
// takes everything back.
void TVARURUSession::StartSession() {
  if (sessionType_ == stRemote && Engine->EngineType() == etServer) DatabaseError(SRemoteOnServerEngine);
  Engine->SetActive(true);
  // The handler runs while Active() is still false, so it may change the name and the remote
  // settings. That is why the check for an empty name follows it.
  if (OnStartup) OnStartup(this);
  if (sessionName_.empty()) DatabaseError(SSessionNameMissing);
  TDataEngine* engine = Engine->EngineObject();
  // The default session is started ahead of any other one. This enters the critical section a
  // second time on the same thread.
  if (!default_) {
    TVARURUSession* first = Engine->DefaultSession();
    if (first != nullptr && !first->Active()) first->SetActive(true);
  }
  // The default session borrows the engine's own object, while others create one that must go back
  // through FreeSession. Both clean-up paths test default_ for this reason.
  TDataSession* session = default_ ? engine->GetDefaultSession() : engine->CreateSession();
  try {
    // Active() is true from here on, so a handler called during connection or login finds the
    // remote settings closed to changes by CheckInactive.
    handle_ = session;
    ApplySettings();
    handle_->OnPassword = TPasswordEvent::Of<&TVARURUSession::DoPassword>(this);
    handle_->SetInProcedure(true);
    handle_->SetSessionType(sessionType_);
    if (sessionType_ == stRemote) {
      handle_->SetRemoteEncryption(remoteEncryption_);
      handle_->SetRemoteEncryptionPassword(remoteEncryptionPassword_);
      handle_->RemoteCompression = remoteCompression_;
      handle_->RemoteHost = remoteHost_;
      handle_->RemoteAddress = remoteAddress_;
      handle_->RemotePort = remotePort_;
      handle_->RemoteService = remoteService_;
      handle_->RemoteTrace = remoteTrace_;
      handle_->RemoteUser = remoteUser_;
      handle_->RemotePassword = remotePassword_;
      handle_->RemoteTimeout = remoteTimeout_;
      handle_->SetRemotePing(remotePing_);
      handle_->SetRemotePingInterval(remotePingInterval_);
      // Installed before Connect because the login event is needed during Login, and progress or
      // trace events can come with the first request.
      InstallRemoteEvents(true);
      handle_->Connect();
      handle_->Login();
      handle_->SendSessionParams();
      handle_->OnRemoteLogin = {};
    }
  } catch (...) {
    // These calls all go through handle_, so it is cleared last. Callbacks and session type are
    // reset even though most sessions are freed next, because the default engine session lives on
    // and would keep pointers to this component.
    handle_->Disconnect();  // a refused login leaves no connection behind
    InstallRemoteEvents(false);
    handle_->SetInProcedure(false);
    handle_->OnPassword = {};
    handle_->SetSessionType(stLocal);
    if (!default_) engine->FreeSession(session);
    handle_ = nullptr;
    throw;
  }
}

void TVARURUSession::StopSession() {
  // An attached session belongs to someone else: only the password callback is removed, and
  // neither the databases nor the engine session are closed.
  if (attached_) {
    attached_ = false;
    handle_->OnPassword = {};
  } else {
    TDataEngine* engine = Engine->EngineObject();
    // Closing works on the engine's current session, so this one is made current before its
    // databases are closed.
    engine->SetCurrentSession(handle_);
    // The loop walks a copy, last bound first, because deleting a database changes databases_.
    // Each pointer is looked up in the live list before it is used, as the copy may still hold one
    // that has been freed.
    const std::vector<TVARURUDatabase*> list(databases_);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      TVARURUDatabase* d = *it;
      // Closing one database may have freed another (a temporary one of its data sets).
      if (std::find(databases_.begin(), databases_.end(), d) == databases_.end()) continue;
      if (d->Temporary()) {
        delete d;  // leaves the list itself
      } else if (ComponentState().Contains(csDestroying)) {
        d->DoClose(true);  // its directory goes with the engine session
      } else {
        d->Close();
      }
    }
    if (sessionType_ == stRemote) {
      // Logout needs the connection, so it precedes Disconnect; the callbacks stay installed until
      // both are done.
      try {
        handle_->Logout();
      } catch (...) {
        // A server that has gone cannot be told; the session stops all the same.
      }
      handle_->Disconnect();
      InstallRemoteEvents(false);
      handle_->SetSessionType(stLocal);
    }
    handle_->SetInProcedure(false);
    handle_->OnPassword = {};
    if (!default_) {
      engine->FreeSession(handle_);
      // The current session was set to the one just freed, so the engine is pointed back at the
      // default session, or at null when there is none or it is not active.
      TVARURUSession* first = Engine->DefaultSession();
      engine->SetCurrentSession(first != nullptr ? first->Handle() : nullptr);
    }
  }
  handle_ = nullptr;
  // The handler runs with handle_ already null, so it sees Active() false, but still inside the
  // critical section.
  if (OnShutdown) OnShutdown(this);
}

// Hands over what was set while there was no engine session. A new setting of this kind belongs in
// three places: here, in its own setter, and in Attach, which copies the other way.
void TVARURUSession::ApplySettings() {
  handle_->SetPrivateDir(privateDir_);
  handle_->SetStrictChangeDetection(strictChangeDetection_);
  handle_->SetForceBufferFlush(forceBufferFlush_);
  handle_->SetLockRetryCount(lockRetryCount_);
  handle_->SetLockWaitTime(lockWaitTime_);
  handle_->SetLockProtocol(lockProtocol_);
  handle_->SetProgressSteps(progressSteps_);
}

void TVARURUSession::Attach(TDataSession* session, const std::string& name) {
  std::lock_guard<os::CriticalSection> guard(EngineCriticalSection());
  handle_ = session;
  attached_ = true;
  // Written directly, since handle_ is already set and SetSessionName would refuse the change; its
  // test for duplicates is skipped as well.
  sessionName_ = name;
  privateDir_ = session->GetPrivateDirSetting();
  strictChangeDetection_ = session->GetStrictChangeDetection();
  forceBufferFlush_ = session->GetForceBufferFlush();
  lockRetryCount_ = session->GetLockRetryCount();
  lockWaitTime_ = session->GetLockWaitTime();
  lockProtocol_ = session->GetLockProtocol();
  progressSteps_ = session->GetProgressSteps();
  session->OnPassword = TPasswordEvent::Of<&TVARURUSession::DoPassword>(this);
}

bool TVARURUSession::DoPassword(TDataSession* /*session*/) {
  // Starts as false, so a missing handler, or one that leaves it alone, gives up. The login event
  // below starts from true instead.
  bool continueOpen = false;
  if (onPassword_) onPassword_(this, continueOpen);
  return continueOpen;
}

void TVARURUSession::SetOnPassword(TPasswordComponentEvent event) { onPassword_ = std::move(event); }

// ---- Remote trampolines ----------------------------------------------------------------------

void TVARURUSession::InstallRemoteEvents(bool install) {
  TDataSession& s = *handle_;
  if (!install) {
    s.OnRemoteLogin = {};
    s.OnRemoteTimeout = {};
    s.OnRemoteSendProgress = {};
    s.OnRemoteReceiveProgress = {};
    s.OnRemoteTrace = {};
    s.OnRemoteReconnect = {};
    s.OnRemoteProcedureProgress = {};
    return;
  }
  s.OnRemoteLogin = TRemoteLoginEvent::Of<&TVARURUSession::DoRemoteLogin>(this);
  s.OnRemoteTimeout = TRemoteTimeoutEvent::Of<&TVARURUSession::DoRemoteTimeout>(this);
  s.OnRemoteSendProgress = TRemoteProgressEvent::Of<&TVARURUSession::DoRemoteSendProgress>(this);
  s.OnRemoteReceiveProgress = TRemoteProgressEvent::Of<&TVARURUSession::DoRemoteReceiveProgress>(this);
  s.OnRemoteTrace = TRemoteTraceEvent::Of<&TVARURUSession::DoRemoteTrace>(this);
  s.OnRemoteReconnect = TRemoteReconnectEvent::Of<&TVARURUSession::DoRemoteReconnect>(this);
  s.OnRemoteProcedureProgress = TProcedureProgressEvent::Of<&TVARURUSession::DoRemoteProcedureProgress>(this);
}

// The strings are references, so what the handler writes goes back to the engine session. Without
// a handler the login is given up.
bool TVARURUSession::DoRemoteLogin(std::string& userName, std::string& password) {
  if (!OnRemoteLogin) return false;
  bool continueLogin = true;
  OnRemoteLogin(this, userName, password, continueLogin);
  return continueLogin;  // the engine session cuts each to its short string
}

// Without a handler the flag keeps the value the engine session passed in; the reconnect and
// procedure events below treat theirs the same way.
void TVARURUSession::DoRemoteTimeout(bool& stayConnected) {
  if (OnRemoteTimeout) OnRemoteTimeout(this, stayConnected);
}
void TVARURUSession::DoRemoteSendProgress(int32_t bytes, uint16_t percentDone) {
  if (OnRemoteSendProgress) OnRemoteSendProgress(this, bytes, percentDone);
}
void TVARURUSession::DoRemoteReceiveProgress(int32_t bytes, uint16_t percentDone) {
  if (OnRemoteReceiveProgress) OnRemoteReceiveProgress(this, bytes, percentDone);
}
void TVARURUSession::DoRemoteTrace(const TRemoteTraceRecord& record) {
  if (OnRemoteTrace) OnRemoteTrace(this, record);
}
void TVARURUSession::DoRemoteReconnect(bool& continueReconnect) {
  if (OnRemoteReconnect) OnRemoteReconnect(this, continueReconnect);
}
void TVARURUSession::DoRemoteProcedureProgress(const std::string& status, uint16_t percentDone, bool& abort) {
  if (OnRemoteProcedureProgress) OnRemoteProcedureProgress(this, status, percentDone, abort);
}

// Two locks and two unlocks take the count through 1, 2, 1, 0: the critical section is entered
// once and left once. If starting fails, it is left again and the count stays 0, so the caller
// must not unlock.
void TVARURUSession::LockSession() {
  if (lockCount_ == 0) {
    EngineCriticalSection().Enter();
    try {
      if (!Active()) SetActive(true);
      Engine->EngineObject()->SetCurrentSession(handle_);
    } catch (...) {
      EngineCriticalSection().Leave();
      throw;
    }
  }
  ++lockCount_;
}

void TVARURUSession::UnlockSession() {
  // An unlock without a lock is ignored, as leaving a section that was not entered would upset its
  // owner.
  if (lockCount_ == 0) return;
  if (--lockCount_ == 0) EngineCriticalSection().Leave();
}

// ---- Settings --------------------------------------------------------------------------------

void TVARURUSession::CheckInactive() const {
  // Loading is let through so that streamed properties can be stored.
  if (Active() && !ComponentState().Contains(csLoading)) DatabaseError(SSessionActive);
}

void TVARURUSession::SetForceBufferFlush(bool value) {
  forceBufferFlush_ = value;
  if (handle_) handle_->SetForceBufferFlush(value);
}
void TVARURUSession::SetStrictChangeDetection(bool value) {
  strictChangeDetection_ = value;
  if (handle_) handle_->SetStrictChangeDetection(value);
}
void TVARURUSession::SetLockRetryCount(uint8_t value) {
  lockRetryCount_ = value;
  if (handle_) handle_->SetLockRetryCount(value);
}
void TVARURUSession::SetLockWaitTime(uint16_t value) {
  lockWaitTime_ = value;
  if (handle_) handle_->SetLockWaitTime(value);
}
void TVARURUSession::SetLockProtocol(TLockProtocol value) {
  lockProtocol_ = value;
  if (handle_) handle_->SetLockProtocol(value);
}
void TVARURUSession::SetPrivateDir(const std::string& value) {
  privateDir_ = value;
  if (handle_) handle_->SetPrivateDir(value);
}
void TVARURUSession::SetProgressSteps(uint16_t value) {
  // 100 is accepted, 101 leaves the old value in place; nothing is raised.
  if (value > 100) return;
  progressSteps_ = value;
  if (handle_) handle_->SetProgressSteps(value);
}
void TVARURUSession::SetRemoteCompression(uint8_t value) {
  remoteCompression_ = value;
  if (handle_) handle_->RemoteCompression = value;
}
void TVARURUSession::SetRemoteTrace(bool value) {
  remoteTrace_ = value;
  if (handle_) handle_->RemoteTrace = value;
}
void TVARURUSession::SetRemoteTimeout(uint16_t value) {
  // 10 is stored as 60, 300 stays 300. The engine session receives the raised value, not the
  // argument.
  remoteTimeout_ = std::max<uint16_t>(value, 60);
  if (handle_) handle_->RemoteTimeout = remoteTimeout_;
}
void TVARURUSession::SetRemotePing(bool value) {
  remotePing_ = value;
  if (handle_) handle_->SetRemotePing(value);
}
void TVARURUSession::SetRemotePingInterval(uint16_t value) {
  remotePingInterval_ = std::max<uint16_t>(value, 30);
  if (handle_) handle_->SetRemotePingInterval(remotePingInterval_);
}

void TVARURUSession::SetSessionType(bool remote) {
  // StopSession and OpenDatabase also read the type, so it must not change between start and stop:
  // a session started as remote would otherwise end without logout.
  CheckInactive();
  sessionType_ = remote;
}
void TVARURUSession::SetRemoteEncryption(bool value) {
  CheckInactive();
  remoteEncryption_ = value;
}
void TVARURUSession::SetRemoteEncryptionPassword(const std::string& value) {
  CheckInactive();
  remoteEncryptionPassword_ = value;
}
void TVARURUSession::SetRemoteHost(const std::string& value) {
  CheckInactive();
  remoteHost_ = value;
}
void TVARURUSession::SetRemoteAddress(const std::string& value) {
  CheckInactive();
  remoteAddress_ = value;
}
void TVARURUSession::SetRemotePort(int32_t value) {
  CheckInactive();
  remotePort_ = value;
}
void TVARURUSession::SetRemoteService(const std::string& value) {
  CheckInactive();
  remoteService_ = value;
}
void TVARURUSession::SetRemoteUser(const std::string& value) {
  CheckInactive();
  remoteUser_ = value;
}
void TVARURUSession::SetRemotePassword(const std::string& value) {
  CheckInactive();
  remotePassword_ = value;
}

// ---- Passwords -------------------------------------------------------------------------------

void TVARURUSession::AddPassword(const std::string& password) {
  // Passwords are not stored in the component but go straight to the engine session, so without a
  // handle there is nowhere to put them.
  if (!Active()) DatabaseError(SSessionInactive);
  handle_->AddPassword(password);
}
void TVARURUSession::RemovePassword(const std::string& password) {
  if (!Active()) DatabaseError(SSessionInactive);
  handle_->DeletePassword(password);
}
void TVARURUSession::RemoveAllPasswords() {
  if (!Active()) DatabaseError(SSessionInactive);
  handle_->DeleteAllPasswords();
}

// ---- Names -----------------------------------------------------------------------------------

void TVARURUSession::SetSessionName(const std::string& value) {
  // An automatic name can only be changed by MakeAutoSessionName, which raises updatingName_
  // around its call.
  if (autoSessionName_ && !updatingName_) DatabaseError(SAutoSessionActive);
  CheckInactive();
  // An empty name is accepted here and refused only by StartSession. Setting the name the session
  // already has is no duplicate, since the search then finds this session itself.
  if (!value.empty()) {
    TVARURUSession* other = Engine->FindSession(value);
    if (other != nullptr && other != this) DatabaseErrorFmt(SDuplicateSessionName, {value});
  }
  sessionName_ = value;
}

void TVARURUSession::SetAutoSessionName(bool value) {
  if (value == autoSessionName_) return;
  if (value) {
    CheckInactive();
    // Stricter than the constructor: any other session of the owner is refused, automatic or not,
    // because the automatic name is pushed to all data sets and databases of that owner.
    if (Owner() != nullptr) {
      for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TVARURUSession*>(Owner()->Components(i));
        if (other != nullptr && other != this) DatabaseError(SAutoSessionExclusive);
      }
    }
    autoNumber_ = Engine->TakeAutoSessionNumber();
    autoSessionName_ = true;
    MakeAutoSessionName();
  } else {
    // The number goes back to the engine, but the last automatic name stays and can now be edited.
    if (autoNumber_ >= 0) Engine->ReleaseAutoSessionNumber(autoNumber_);
    autoNumber_ = -1;
    autoSessionName_ = false;
  }
}

void TVARURUSession::SetName(const std::string& newName) {
  TComponent::SetName(newName);
  // The automatic name is built from Name(), so it is made again once the base class has stored
  // the new one.
  if (autoSessionName_) MakeAutoSessionName();
}

void TVARURUSession::MakeAutoSessionName() {
  updatingName_ = true;
  try {
    // Numbers count from 0 and names from 1: a component named Session1 with autoNumber_ 0 becomes
    // Session1_1.
    SetSessionName(Name() + "_" + std::to_string(autoNumber_ + 1));
  } catch (...) {
    updatingName_ = false;
    throw;
  }
  updatingName_ = false;
  UpdateOwnerSessionNames();
}

void TVARURUSession::UpdateOwnerSessionNames() {
  if (Owner() == nullptr) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    TComponent* c = Owner()->Components(i);
    if (auto* ds = dynamic_cast<TVARURUDBDataSet*>(c)) {
      // Names that already match are skipped, so a repeated pass, as from Loaded, calls no setter
      // needlessly.
      if (ds->SessionName() != sessionName_) ds->SetSessionName(sessionName_);
    } else if (auto* db = dynamic_cast<TVARURUDatabase*>(c)) {
      if (db->SessionName() != sessionName_) db->SetSessionName(sessionName_);
    }
  }
}

void TVARURUSession::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Only components newly added to the same owner take the automatic name; those already open keep
  // the session they are using.
  if (operation != opInsert || !autoSessionName_ || component == this || component->Owner() != Owner()) return;
  if (auto* ds = dynamic_cast<TVARURUDBDataSet*>(component)) {
    if (!ds->Active()) ds->SetSessionName(sessionName_);
  } else if (auto* db = dynamic_cast<TVARURUDatabase*>(component)) {
    if (!db->Connected()) db->SetSessionName(sessionName_);
  }
}

// ---- Databases -------------------------------------------------------------------------------

void TVARURUSession::AddDatabase(TVARURUDatabase* database) {
  // Adding twice has no effect, which keeps the list free of duplicates. Order matters too: the
  // searches below return the first match.
  if (std::find(databases_.begin(), databases_.end(), database) == databases_.end()) databases_.push_back(database);
}

void TVARURUSession::RemoveDatabase(TVARURUDatabase* database) {
  databases_.erase(std::remove(databases_.begin(), databases_.end(), database), databases_.end());
}

TVARURUDatabase* TVARURUSession::FindDatabase(const std::string& name, TComponent* owner) {
  for (TVARURUDatabase* d : databases_)
    if (d->Owner() == owner && d->HandleShared() && d->MatchesName(name)) return d;
  // The second pass drops the conditions on owner and sharing, so the result may belong to another
  // owner.
  for (TVARURUDatabase* d : databases_)
    if (d->MatchesName(name)) return d;
  return nullptr;
}

// Passing itself as except lets a database look for a handle to share without finding its own.
TVARURUDatabase* TVARURUSession::FindSharedHandle(const std::string& name, const TVARURUDatabase* except) {
  for (TVARURUDatabase* d : databases_)
    if (d != except && d->HandleShared() && d->Connected() && d->MatchesName(name)) return d;
  return nullptr;
}

TVARURUDatabase* TVARURUSession::OpenDatabase(const std::string& name, TComponent* owner) {
  // Stands outside the try block because a failed lock is already undone; every way out after it
  // unlocks once.
  LockSession();
  try {
    TVARURUDatabase* d = FindDatabase(name, owner);
    if (d == nullptr) {
      d = new TVARURUDatabase(this);
      try {
        d->SetTemporary(true);
        d->SetDatabaseName(name);
        // Read back after the setter, so the steps below use the name as the database holds it.
        const std::string& fixed = d->DatabaseName();
        if (sessionType_ == stRemote) {
          d->SetRemoteDatabase(fixed);
        } else if (fixed.find('/') != std::string::npos && !IsMemoryPath(fixed)) {
          d->SetDirectory(fixed);
        }
        d->SetKeepConnection(keepConnections_);
      } catch (...) {
        delete d;
        throw;
      }
    }
    try {
      d->Open();
    } catch (...) {
      // FindDatabase may have returned a temporary database that others still use; only one with
      // no references is freed.
      if (d->Temporary() && d->RefCount() == 0) delete d;
      throw;
    }
    // Counted only after a successful open, so a caller that got an exception has nothing to
    // close.
    d->AddRef();
    UnlockSession();
    return d;
  } catch (...) {
    UnlockSession();
    throw;
  }
}

void TVARURUSession::CloseDatabase(TVARURUDatabase* database) {
  if (database == nullptr) return;
  database->DropRef();
  // Opened twice, the count is 2 and the first close leaves 1, so nothing happens yet. With
  // KeepConnection even a temporary database stays open at 0, until StopSession deletes it.
  // Closing() stops a database that is already on its way down from being closed again.
  if (database->Closing() || database->RefCount() > 0 || database->KeepConnection()) return;
  if (!database->Temporary()) {
    database->Close();
  } else if (!database->ComponentState().Contains(csDestroying)) {
    delete database;
  }
}
