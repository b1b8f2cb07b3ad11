// TDataDirectory: one open database of a session, a folder on disk or the in-memory database
// "Memory". It keeps the shared open tables of the database (one object per table name, shared
// by the session's cursors and statements), owns the lock file of the folder, lists and tests
// tables, runs the database-level steps of create, delete and rename, and runs the database's
// transaction.
//
// In a remote session the object is a thin proxy: it keeps the server's handle of the database
// and forwards table names, table existence, transactions, backup and restore as requests.
//
// Locks: one session thread uses a directory. Other processes, and other sessions of this
// process (each with directory objects of its own), are kept apart by the lock file's locks:
// the transaction lock for the whole transaction, the all-tables write lock while a commit
// writes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/SafeObject.h"
#include "engine/tables/DirectoryMembers.h"
#include "platform/classlib/Method.h"

class TDataDirectoryLocks;
class TDataEngine;
class TDataSession;
class TEngineFile;
class TMessageReader;
class TMessageWriter;
class TStrings;

using TDirectoryProgressEvent = TMethod<void(const std::string& fileName, uint16_t percentDone)>;
using TDirectoryLogEvent = TMethod<void(const std::string& text)>;

inline constexpr size_t MaxDatabaseNameLength = 60;

class TDataDirectory : public TSafeObject {
 public:
  // directory: the folder with a trailing '/' (empty for the in-memory root). Opens the lock
  // file; a folder without one is read-only.
  TDataDirectory(TDataSession* session, std::string_view directory, std::string_view databaseName);
  // Rolls back a running transaction, then frees the statements, cursors and tables still
  // listed and the lock file (a session that ends frees the statements and cursors of all its
  // directories before it frees the first directory: see ~TDataSession).
  ~TDataDirectory() override;

  TDataSession* GetSession() const { return Session; }
  TDataEngine* GetEngine() const;
  const std::string& GetDirectory() const { return Directory; }
  const std::string& GetDatabaseNameSetting() const { return DatabaseName; }  // at most 60 bytes
  // The name for messages: the folder without its trailing '/' for a local database on disk
  // outside a server session, else the database name.
  std::string GetDatabaseName() const;
  bool IsMemory() const { return Memory; }
  bool IsReadOnly() const { return ReadOnly; }
  bool InTransaction() const { return InTrans; }
  uint16_t GetUseCount() const { return UseCount; }
  TDataDirectoryLocks* GetLocks() const { return Locks.get(); }

  // Clears the list, then adds the name of every table (data file) of the database, without
  // the extension.
  void GetTableNames(TStrings& list);
  // An open table of that name (see FindTable), or the table's data file exists; the name may
  // carry the data-file extension, and letter case does not matter.
  bool TableExists(std::string_view tableName);
  // A name with the data-file extension that names no table of the database and no file that
  // any open table of the process holds, in memory or on disk: process id, thread id and the
  // first counter from 0 that is free. Without a table made in between, the same thread gets
  // the same name again; the table's files are to be created new-only.
  std::string GetTempTableName();

  // ---- Shared open tables ----
  // The listed table whose trimmed name equals the trimmed name (extension removed), ignoring
  // case; null when none.
  TDirectoryTable* FindTable(std::string_view tableName) const;
  // Opens the table, sharing the object already listed. flagA and flagB are the opener's mode
  // flags (the cursor's statement and physical-order flags): the opener counts as a user only
  // when both or neither are set, and a table made while a transaction runs joins it unless
  // flagB is set. 11013 when exclusive use conflicts.
  TDirectoryTable* OpenTable(std::string_view tableName, bool exclusive, bool flagA, bool flagB, uint8_t option);
  // Closes one opening of the table (flags as at the open); the object is freed when nobody
  // uses or opens it and no transaction holds it. table becomes null. 11010 when the table is
  // not this directory's.
  void CloseTable(TDirectoryTable*& table, bool discard, bool flagA, bool flagB);
  int TableCount() const { return static_cast<int>(Tables.size()); }
  TDirectoryTable* GetTable(int index) const { return Tables[static_cast<size_t>(index)].get(); }

  // Database-level steps of create, delete and rename: 11013 on a read-only database or while
  // the table is in use, open or held by the transaction in this database; otherwise the step
  // runs on a short-lived table object made for it (create: made exclusive, which the step may
  // change).
  void CreateTable(std::string_view tableName, const std::function<void(TDirectoryTable&)>& create);
  void DeleteTable(std::string_view tableName);
  void RenameTable(std::string_view tableName, std::string_view newName);

  // ---- Transactions (nothing on a read-only database) ----
  // Takes the transaction lock (10229) and enrols every open table; nothing when one runs.
  void StartTransaction(bool noRequest = false);
  // Writes every table's changes under the all-tables write lock (10229; released in any case,
  // 10230). With end set the transaction lock is released and the tables nobody uses closed;
  // without it the transaction stays open with its locks. Nothing without a transaction.
  void CommitTransaction(bool forceFlush, bool end, bool noRequest = false);
  // Discards every table's changes, releases the transaction lock (10230) and closes the tables
  // nobody uses. Nothing without a transaction.
  void RollbackTransaction(bool noRequest = false);

  // ---- Backup and restore (DatabaseBackup.cpp; the file's layout opens that unit) ----
  // Each logs its steps and answers false, after logging the failure, when anything fails.
  // The tables (names without directory or extension) into one backup file, under the
  // transaction lock; a failed backup deletes its file.
  bool Backup(const std::string& fileName, const std::string& description, const TStrings& tableNames,
              uint8_t compression, bool flagA, bool flagB);
  // The description, date-time and table names of a backup file; false without an exception for
  // a file that cannot be read or is not a backup.
  bool GetBackupInfo(const std::string& fileName, std::string& description, double& dateTime, TStrings& tableNames);
  // Replaces the files of the requested tables that the backup holds, each table whole or not
  // at all; 11013 on a read-only database.
  bool Restore(const std::string& fileName, const TStrings& tableNames, bool flagA, bool flagB);

  // ---- Cursors and statements (each adds and removes itself) ----
  void AddCursor(TDirectoryCursor* cursor);
  void RemoveCursor(TDirectoryCursor* cursor);
  void AddStatement(TDirectoryStatement* statement);
  void RemoveStatement(TDirectoryStatement* statement);
  int CursorCount() const { return static_cast<int>(Cursors.size()); }
  int StatementCount() const { return static_cast<int>(Statements.size()); }

  // ---- Events ----
  // Replaces the object part of the progress and log events, then of every listed cursor's and
  // statement's events.
  void SetEventData(void* object);
  void SetProgressEvent(const TDirectoryProgressEvent& event) { OnProgress = event; }
  void SetLogEvent(const TDirectoryLogEvent& event) { OnLog = event; }
  void DoProgress(const std::string& fileName, uint16_t percentDone);
  void DoLog(const std::string& text);

  bool IsRemote() const;  // the session is remote
  // One request of this database: the server handle first, then what write appends; the
  // progress and log callbacks of backup and restore reach DoProgress and DoLog.
  void RemoteRequest(uint16_t code, const std::function<void(TMessageWriter&)>& write = {},
                     const std::function<void(TMessageReader&)>& read = {});

  uint32_t ServerHandle = 0;  // the server's handle of the database (remote databases)
  uint32_t Rights = 0;        // the user's rights mask, written by the server after opening

 private:
  friend class TDataSession;  // keeps the use count

  using TTableList = std::vector<std::unique_ptr<TDirectoryTable>>;

  // The steps of the directory's end, in this order (each also run by its ending session):
  // the transaction rolled back, a failure ignored (whatever lock it keeps goes with the lock
  // file); the statements still listed freed (each frees its query, its cursors and its uses of
  // other directories); then the cursors still listed.
  void RollbackAtEnd() noexcept;
  void FreeStatements();
  void FreeCursors();
  TTableList::iterator FindListed(const TDirectoryTable* table);
  std::unique_ptr<TDirectoryTable> MakeTable(const std::string& tableName, bool exclusive, uint8_t option);
  // Frees the table when nobody uses or opens it and no transaction holds it.
  void FreeIfUnused(TTableList::iterator it);
  // 11013 on a read-only database or while the table is in use, opened or held by the
  // transaction; frees an idle listed object.
  void PrepareTableChange(const std::string& tableName);
  // After a transaction: every table nobody uses or opens, last first, through CloseTable.
  void CloseUnusedTables();
  // Backup and restore of one table (DatabaseBackup.cpp).
  void BackupTable(TEngineFile& file, const std::string& tableName, uint8_t compression);
  void CloseBackedUpTable(TDirectoryTable*& table);
  void RestoreSection(TEngineFile& file, const std::string& tableName, const std::vector<std::string>& wanted);
  // Puts a table's restored files (data, index, BLOB; a name that names no file is passed
  // over) in place of its files so that a failure or a crash at any point leaves the table whole,
  // old or new (TableOperations.cpp).
  void PutRestoredFiles(const std::array<std::string, 3>& newFiles, const std::string& tableName);
  // 11013 (or another code) with the table's and the database's names.
  [[noreturn]] void RaiseTableError(uint16_t code, std::string_view tableName) const;
  std::string TableNameOf(std::string_view tableName) const;  // trimmed, data extension removed

  TDataSession* Session;      // the owning session; not owned
  std::string DatabaseName;   // at most 60 bytes
  bool Memory;                // the in-memory database: asked at every journaled write
  std::string Directory;      // with a trailing '/', or empty
  bool ReadOnly = false;      // no lock file
  // The session's own object of its private folder, for temporary tables only; never the
  // object of a database opened on the same folder (set by TDataSession::OpenPrivateDirectory).
  bool SessionPrivate = false;
  std::unique_ptr<TDataDirectoryLocks> Locks;
  TTableList Tables;          // the shared open tables, owned
  std::vector<TDirectoryCursor*> Cursors;        // freed with the directory when still listed
  std::vector<TDirectoryStatement*> Statements;  // the same
  uint16_t UseCount = 0;      // openers of the directory in its session
  bool InTrans = false;       // a transaction runs
  TDirectoryProgressEvent OnProgress;  // backup and restore progress
  TDirectoryLogEvent OnLog;            // backup and restore log lines
};
