// TVARURUDatabase: names one database for the data sets of a session: a folder of table files
// (Directory) or the in-memory database ("Memory"). Opening it opens the engine's database
// directory in its session; data sets that name it by DatabaseName use that directory; the
// transactions over all tables of the database are started, committed and rolled back here.
//
// Shared handles: a database with HandleShared whose name matches another open one with
// HandleShared borrows that one's directory instead of opening its own. The borrowed mark lasts
// until close, so closing the borrower never releases the directory; closing the owner while
// a borrower still uses the directory hands it to the borrower instead of releasing it.
//
// Paths: "\" is normalised to "/" (double-byte aware); a name "with a directory part" is one
// holding "/".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/VaruruDataSet.h"
#include "platform/classlib/Classes.h"

class TDataDirectory;
class TVARURUDBDataSet;
class TVARURUSession;

class TVARURUDatabase : public TComponent {
 public:
  // With a session as owner that session, else the default session; joins its list.
  explicit TVARURUDatabase(TComponent* owner);
  ~TVARURUDatabase() override;

  TDataDirectory* Handle() const { return handle_; }
  TVARURUSession* Session() const { return session_; }
  bool Connected() const { return handle_ != nullptr; }
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  std::string EngineVersion() const;

  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& value);
  const std::string& Directory() const { return directory_; }
  void SetDirectory(const std::string& value);
  const std::string& RemoteDatabase() const { return remoteDatabase_; }
  void SetRemoteDatabase(const std::string& value);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& value);
  bool HandleShared() const { return handleShared_; }
  void SetHandleShared(bool value);
  bool KeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool value);
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool value) { temporary_ = value; }
  bool Borrowed() const { return borrowed_; }
  // Inside Close: the data sets it closes must not close or free it again.
  bool Closing() const { return closing_; }
  int32_t RefCount() const { return refCount_; }
  void AddRef() { ++refCount_; }
  void DropRef() {
    if (refCount_ > 0) --refCount_;
  }

  // True while connected and the directory runs a transaction.
  bool InTransaction() const;
  virtual void StartTransaction();
  virtual void Commit(bool forceFlush);
  virtual void Rollback();

  // Finds the session named by SessionName (raising "Session name '%s' is not valid" when
  // raise is set) and moves the database into it; with raise the session is started.
  void BindSession(bool raise);
  // Whether the database answers to name (the session's name matching rule).
  bool MatchesName(const std::string& name) const;

  void CheckActive() const;
  void CheckInactive() const;
  // Its session component is going: closed, and bound to the default session.
  void SessionGone();

  // The data sets using the database (each adds and removes itself).
  void AddDataSet(TVARURUDBDataSet* dataSet);
  void RemoveDataSet(TVARURUDBDataSet* dataSet);
  int DataSetCount() const { return static_cast<int>(dataSets_.size()); }

  TNotifyEvent BeforeConnect;
  // Kept for stored layouts and programs that assign them; the database component itself runs
  // no backup or restore, so nothing here raises them.
  TSteppedProgressEvent OnBackupProgress;
  TLogEvent OnBackupLog;
  TSteppedProgressEvent OnRestoreProgress;
  TLogEvent OnRestoreLog;

 protected:
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TVARURUSession;
  void DoOpen();
  // forGood: the component or its session goes, and no data set may stay open on it.
  void DoClose(bool forGood);
  void DisconnectForGood(TVARURUDBDataSet* dataSet);
  void EndTransaction(bool commit, bool forceFlush);
  // "Database name '%s' already exists" unless the name is free in the session.
  void CheckUniqueName(const std::string& name);

  std::vector<TVARURUDBDataSet*> dataSets_;  // not owned
  bool keepConnection_ = true;
  bool temporary_ = false;          // made by a session's OpenDatabase, freed by it
  bool streamedConnected_ = false;  // Connected written while loading
  bool borrowed_ = false;           // the directory is another database component's
  bool handleShared_ = false;
  bool closing_ = false;            // DoClose runs
  int32_t refCount_ = 0;            // OpenDatabase users
  TDataDirectory* handle_ = nullptr;
  TVARURUSession* session_ = nullptr;  // not owned
  std::string sessionName_;
  std::string databaseName_;
  std::string directory_;
  std::string remoteDatabase_;
};
