/*
 * Holds a database open for as long as the data set needs it. Each reason to hold it is a bit in
 * dbFlags_: the first bit set finds the session and opens the database, the last one cleared gives
 * it back. OpenCursor and CloseCursor wrap the base class's work in the dbfOpened bit.
 */
#include "data/VaruruDBDataSet.h"

#include "data/DataMessages.h"
#include "data/VaruruDatabase.h"
#include "data/VaruruEngine.h"
#include "data/VaruruSession.h"
#include "engine/core/StringRoutines.h"

TVARURUDBDataSet::TVARURUDBDataSet(TComponent* owner) : TVARURUDataSet(owner) {
  NotifyInserted();  // the owner's auto-session names it now that it is whole
}

TVARURUDBDataSet::~TVARURUDBDataSet() {
  Destroying();
  try {
    Close();
  } catch (...) {
    InternalHandleException();
  }
  // A flag left by a failed operation still gives the database back.
  if (database_ != nullptr) {
    // Whatever bits remain become bit 0 alone, so clearing flag 0 surely reaches the release; with
    // 6 (bits 1 and 2), clearing one would leave the other.
    dbFlags_ = 1;
    try {
      SetDBFlag(0, false);
    } catch (...) {
      InternalHandleException();
    }
  }
}

void TVARURUDBDataSet::SetDatabaseName(const std::string& value) {
  const std::string fixed = FixPathDelimiters(value);
  if (ComponentState().Contains(csLoading)) {
    databaseName_ = fixed;
    return;
  }
  if (fixed == databaseName_) return;
  CheckInactive();
  if (database_ != nullptr) DatabaseError(SDatabaseOpen, this);
  databaseName_ = fixed;
  DataEvent(dePropertyChange, 0);
}

void TVARURUDBDataSet::SetSessionName(const std::string& value) {
  CheckInactive();
  sessionName_ = value;
  DataEvent(dePropertyChange, 0);
}

void TVARURUDBDataSet::SetDBFlag(int flag, bool value) {
  const auto bit = static_cast<uint16_t>(1u << flag);
  if (value) {
    if (dbFlags_ == 0) {
      if (!sessionName_.empty() && !databaseName_.empty()) {
        // A database component named so but left in the default session moves to the
        // session it names itself.
        TVARURUSession* named = Engine->FindSession(sessionName_);
        TVARURUSession* first = Engine->DefaultSession();
        if (named != nullptr && named != first && named->FindDatabase(databaseName_, Owner()) == nullptr &&
            first != nullptr) {
          if (TVARURUDatabase* d = first->FindDatabase(databaseName_, Owner())) d->BindSession(false);
        }
      }
      TVARURUSession* session = Engine->SessionByName(sessionName_);
      database_ = session->OpenDatabase(databaseName_, Owner());
      database_->AddDataSet(this);
    }
    // Set last: if opening throws, dbFlags_ stays 0 and the next call tries again.
    dbFlags_ = static_cast<uint16_t>(dbFlags_ | bit);
    return;
  }
  if ((dbFlags_ & bit) == 0) return;
  dbFlags_ = static_cast<uint16_t>(dbFlags_ & ~bit);
  if (dbFlags_ != 0 || database_ == nullptr) return;
  TVARURUDatabase* d = database_;
  // Cleared before the calls below, so an error there cannot lead to a second release.
  database_ = nullptr;
  d->RemoveDataSet(this);
  if (d->Session() != nullptr) d->Session()->CloseDatabase(d);
}

void TVARURUDBDataSet::Disconnect() { Close(); }

void TVARURUDBDataSet::OpenCursor(bool infoQuery) {
  SetDBFlag(dbfOpened, true);
  TVARURUDataSet::OpenCursor(infoQuery);
}

void TVARURUDBDataSet::CloseCursor() {
  // The cursor goes first, since clearing the flag may close the database.
  TVARURUDataSet::CloseCursor();
  SetDBFlag(dbfOpened, false);
}
