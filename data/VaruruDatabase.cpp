/*
 * Ties a database component to a session and to the engine directory it opens or borrows there,
 * and passes transactions on to that directory. While the component loads, the setters only store
 * their values; Loaded then opens the database or just binds its session. Opening binds and starts
 * the session first, then looks for a directory to share, and opens its own only when there is
 * none. Closing disconnects the data sets before it gives the directory up. A non-null handle_ is
 * the sole sign of being connected, and most settings refuse to change while it is set.
 */
#include "data/VaruruDatabase.h"

#include <algorithm>
#include <utility>

#include "data/DataMessages.h"
#include "data/VaruruClasses.h"
#include "data/VaruruDBDataSet.h"
#include "data/VaruruEngine.h"
#include "data/VaruruSession.h"
#include "engine/core/StringRoutines.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/AppHooks.h"
#include "platform/dataset/DBCommon.h"

namespace {

bool HasDirectoryPart(const std::string& name) { return name.find('/') != std::string::npos; }

// Two folder names for the same folder: delimiters and a trailing "/" aside, letter case
// ignored as the system's file names are.
bool SamePath(const std::string& a, const std::string& b) {
  return AnsiSameText(StripTrailingBackslashes(FixPathDelimiters(a)), StripTrailingBackslashes(FixPathDelimiters(b)));
}

}  // namespace

TVARURUDatabase::TVARURUDatabase(TComponent* owner) : TComponent(owner) {
  RegisterVaruruClasses();
  session_ = dynamic_cast<TVARURUSession*>(owner);
  // An owner that is no session, or no owner at all, ends up here, so Engine must exist before any
  // database is created.
  if (session_ == nullptr) session_ = Engine->DefaultSession();
  if (session_ != nullptr) {
    sessionName_ = session_->SessionName();
    session_->AddDatabase(this);
  }
  NotifyInserted();  // the owner's auto-session binds it now that it is whole
}

TVARURUDatabase::~TVARURUDatabase() {
  // Sets csDestroying before Close, which makes DoClose take the DisconnectForGood path for the
  // data sets still attached.
  Destroying();
  // An exception leaving a destructor would end the program, so a failing close is swallowed and
  // the session still drops its pointer below.
  try {
    Close();
  } catch (...) {
    // The directory is released by its session at the latest.
  }
  if (session_ != nullptr) session_->RemoveDatabase(this);
}

std::string TVARURUDatabase::EngineVersion() const { return SEngineVersionText; }

void TVARURUDatabase::Loaded() {
  // Must run before Open: it ends the loading state, and while csLoading is set SetConnected would
  // only store the flag again.
  TComponent::Loaded();
  if (streamedConnected_) {
    Open();
  } else {
    BindSession(false);
  }
}

void TVARURUDatabase::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // The default session is exempt because SessionGone ends by moving the database to the default
  // session, which would be the very one that is going.
  if (operation == opRemove && component == session_ && session_ != nullptr && !session_->IsDefault()) SessionGone();
}

void TVARURUDatabase::SessionGone() {
  // Closing comes first, while session_ is still set, because DoClose reaches the engine's session
  // through it to release the directory.
  Close();
  if (session_ != nullptr) session_->RemoveDatabase(this);
  session_ = nullptr;
  sessionName_.clear();
  BindSession(false);  // the default session
}

void TVARURUDatabase::CheckActive() const {
  if (handle_ == nullptr) DatabaseError(SDatabaseClosed);
}

void TVARURUDatabase::CheckInactive() const {
  if (handle_ != nullptr) DatabaseError(SDatabaseOpen);
}

// ---- Names -----------------------------------------------------------------------------------

bool TVARURUDatabase::MatchesName(const std::string& name) const {
  // A database without a name answers to nothing, not even to an empty name, unless it is
  // temporary.
  if (databaseName_.empty() && !temporary_) return false;
  // With databaseName_ "C:/Data", the name "c:/data/" matches here; the plain comparison below
  // would fail on the trailing "/".
  if (HasDirectoryPart(name) && !IsMemoryPath(name)) return SamePath(databaseName_, name);
  return AnsiSameText(databaseName_, name);
}

void TVARURUDatabase::CheckUniqueName(const std::string& name) {
  if (session_ == nullptr || name.empty()) return;
  for (int i = 0; i < session_->DatabaseCount(); ++i) {
    TVARURUDatabase* other = session_->Databases(i);
    if (other == this || !other->MatchesName(name)) continue;
    // Two sharing databases may carry one name, since the later one to open borrows the directory
    // of the other.
    if (other->HandleShared() && handleShared_) continue;
    // One that is inside DoClose is spared, as deleting it would pull the object from under its
    // own running method.
    if (other->Temporary() && other->RefCount() == 0 && !other->Closing()) {
      delete other;  // an idle temporary database gives way
      // The destructor took the deleted entry off the session's list, so the next one has moved
      // into index i and would be skipped.
      --i;
      continue;
    }
    DatabaseErrorFmt(SDuplicateDatabaseName, {name});
  }
}

void TVARURUDatabase::SetDatabaseName(const std::string& value) {
  const std::string fixed = FixPathDelimiters(value);
  if (ComponentState().Contains(csLoading)) {
    databaseName_ = fixed;
    return;
  }
  // An unchanged name returns before CheckInactive, so assigning the same value to an open
  // database is no error.
  if (fixed == databaseName_) return;
  CheckInactive();
  // Only temporary databases may use a path or a memory path as their name; the others keep their
  // folder in directory_.
  if (!temporary_ && (HasDirectoryPart(fixed) || IsMemoryPath(fixed))) DatabaseErrorFmt(SInvalidDatabaseName, {fixed});
  CheckUniqueName(fixed);
  databaseName_ = fixed;
}

void TVARURUDatabase::SetDirectory(const std::string& value) {
  const std::string fixed = FixPathDelimiters(value);
  if (!ComponentState().Contains(csLoading) && fixed != directory_) CheckInactive();
  directory_ = fixed;
}

void TVARURUDatabase::SetRemoteDatabase(const std::string& value) {
  const std::string fixed = StripBackslashes(FixPathDelimiters(value));
  if (!ComponentState().Contains(csLoading) && fixed != remoteDatabase_) CheckInactive();
  remoteDatabase_ = fixed;
}

void TVARURUDatabase::SetSessionName(const std::string& value) {
  if (ComponentState().Contains(csLoading)) {
    sessionName_ = value;
    return;
  }
  // A move between sessions needs a closed database, because an open directory belongs to the
  // engine session that opened it.
  CheckInactive();
  if (value == sessionName_) return;
  // BindSession reads sessionName_, so the new name has to be in place before the call. An unknown
  // name is not refused here: the database stays in its present session until DoOpen binds with
  // raise set.
  const std::string old = std::exchange(sessionName_, value);
  try {
    BindSession(false);
  } catch (...) {
    sessionName_ = old;  // the move was refused: the database stays where it was
    throw;
  }
}

void TVARURUDatabase::SetHandleShared(bool value) {
  if (!ComponentState().Contains(csLoading) && value != handleShared_) CheckInactive();
  handleShared_ = value;
}

void TVARURUDatabase::SetKeepConnection(bool value) {
  if (value == keepConnection_) return;
  keepConnection_ = value;
  // Without users nothing else would trigger the close, so turning the setting off closes at once;
  // with users left the handle stays.
  if (!value && refCount_ == 0) Close();
}

void TVARURUDatabase::BindSession(bool raise) {
  TVARURUSession* s = raise ? Engine->SessionByName(sessionName_) : Engine->FindSession(sessionName_);
  if (s != nullptr && s != session_) {
    TVARURUSession* old = session_;
    if (old != nullptr) old->RemoveDatabase(this);
    s->AddDatabase(this);
    // Has to precede CheckUniqueName, which searches the list of session_ and skips this database
    // itself.
    session_ = s;
    try {
      CheckUniqueName(databaseName_);
    } catch (...) {
      // Its name is taken there: it goes back to the session it came from (none when that one
      // has gone), so that no list keeps a database that is not its own.
      s->RemoveDatabase(this);
      if (old != nullptr) old->AddDatabase(this);
      session_ = old;
      throw;
    }
  }
  if (raise && session_ != nullptr) session_->SetActive(true);
}

// ---- Open and close --------------------------------------------------------------------------

void TVARURUDatabase::SetConnected(bool value) {
  if (ComponentState().Contains(csLoading)) {
    streamedConnected_ = value;
    return;
  }
  if (value) {
    DoOpen();
  } else {
    DoClose(false);
  }
}

void TVARURUDatabase::DoOpen() {
  if (handle_ != nullptr) return;
  // Runs ahead of the name check and the binding, so a handler can still supply the database name,
  // session or folder.
  if (BeforeConnect) BeforeConnect(this);
  if (databaseName_.empty() && !temporary_) DatabaseError(SDatabaseNameMissing);
  // With raise set an unknown session name throws, so session_ can be used without a test from
  // here on.
  BindSession(true);
  if (handleShared_) {
    if (TVARURUDatabase* owner = session_->FindSharedHandle(databaseName_, this)) {
      handle_ = owner->handle_;
      borrowed_ = true;  // kept until close: the directory stays the owner's
      return;
    }
  }
  session_->LockSession();
  try {
    TDataSession* s = session_->Handle();
    // The session type decides first: in a remote session directory_ is ignored, and a memory path
    // as name changes nothing.
    if (session_->SessionType() == stRemote) {
      handle_ = s->OpenDataDirectory(remoteDatabase_, std::string());
    } else if (IsMemoryPath(databaseName_)) {
      handle_ = s->OpenDataDirectory("Memory", std::string());
    } else {
      handle_ = s->OpenDataDirectory(std::string(), directory_);
    }
  } catch (...) {
    // Without this a failed open would leave the session locked; handle_ stays null, so the
    // database still counts as closed.
    session_->UnlockSession();
    throw;
  }
  session_->UnlockSession();
}

void TVARURUDatabase::DoClose(bool forGood) {
  // Closing a data set can lead back here; closing_ turns that nested call into a no-op.
  if (handle_ == nullptr || closing_) return;
  closing_ = true;
  try {
    // Reads the list afresh on each turn, because disconnecting a data set may remove it, or
    // others, from dataSets_.
    while (!dataSets_.empty()) {
      TVARURUDBDataSet* ds = dataSets_.back();
      if (forGood || ComponentState().Contains(csDestroying)) {
        DisconnectForGood(ds);
      } else {
        ds->Disconnect();
      }
      RemoveDataSet(ds);  // in case the data set held no flag
    }
  } catch (...) {
    // The directory stays open and a later close can try again, though data sets already
    // disconnected stay so.
    closing_ = false;
    throw;
  }
  if (!borrowed_) {
    // A borrower still using the directory takes it over instead of it being released.
    TVARURUDatabase* heir = nullptr;
    for (int i = 0; session_ != nullptr && i < session_->DatabaseCount() && heir == nullptr; ++i) {
      TVARURUDatabase* other = session_->Databases(i);
      if (other != this && other->handle_ == handle_ && other->borrowed_) heir = other;
    }
    if (heir != nullptr) {
      // With three databases on one directory, the first borrower found becomes the owner and the
      // other still borrows, now from the heir.
      heir->borrowed_ = false;
    } else if (session_ != nullptr && session_->Handle() != nullptr) {
      session_->Handle()->CloseDataDirectory(handle_);
    }
  }
  borrowed_ = false;
  handle_ = nullptr;
  refCount_ = 0;
  closing_ = false;
}

// The component goes: its data sets cannot stay open on it. A refusal to close (a pending
// record that cannot be posted, the data set's own or a detail's its closing checks) is
// reported, the records that cannot be posted are given up, and the data set closes.
void TVARURUDatabase::DisconnectForGood(TVARURUDBDataSet* dataSet) {
  try {
    dataSet->Disconnect();
    return;
  } catch (...) {
    ApplicationHandleException(this);
  }
  // Walks a copy, since posting or cancelling may change dataSets_ during the loop.
  for (TVARURUDBDataSet* other : std::vector<TVARURUDBDataSet*>(dataSets_)) {
    if (!other->Active()) continue;
    try {
      other->CheckBrowseMode();
    } catch (...) {
      other->Cancel();
    }
  }
  // Second and last attempt: if this one throws too, the exception goes through DoClose to the
  // caller.
  dataSet->Disconnect();
}

void TVARURUDatabase::AddDataSet(TVARURUDBDataSet* dataSet) {
  if (std::find(dataSets_.begin(), dataSets_.end(), dataSet) == dataSets_.end()) dataSets_.push_back(dataSet);
}

void TVARURUDatabase::RemoveDataSet(TVARURUDBDataSet* dataSet) {
  dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), dataSet), dataSets_.end());
}

// ---- Transactions ----------------------------------------------------------------------------

bool TVARURUDatabase::InTransaction() const { return handle_ != nullptr && handle_->InTransaction(); }

void TVARURUDatabase::StartTransaction() {
  CheckActive();
  // Transactions do not nest: a second start raises an error and leaves the running one untouched.
  if (handle_->InTransaction()) DatabaseErrorFmt(SActiveTransaction, {databaseName_});
  handle_->StartTransaction();
}

void TVARURUDatabase::Commit(bool forceFlush) {
  CheckActive();
  EndTransaction(true, forceFlush);
}

void TVARURUDatabase::Rollback() {
  CheckActive();
  EndTransaction(false, false);
}

void TVARURUDatabase::EndTransaction(bool commit, bool forceFlush) {
  // Commit and Rollback have already refused a closed database with its own message, so through
  // them this reports an open one without a transaction.
  if (handle_ == nullptr || !handle_->InTransaction()) DatabaseErrorFmt(SNoActiveTransaction, {databaseName_});
  if (commit) {
    handle_->CommitTransaction(forceFlush, true);
  } else {
    handle_->RollbackTransaction();
  }
}
