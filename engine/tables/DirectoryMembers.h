// What a database directory keeps in its lists and calls: the shared open table, the cursors
// and the SQL statements of the database. They are built above the directory (the shared table
// beside it, the cursor and the statements in their own units), so the directory sees each
// through one of these small interfaces, which those classes implement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TDataDirectory;

// The shared open table, as the directory sees it. One object per table name in the
// directory; the directory owns it and frees it once nobody uses or opens it and no
// transaction holds it.
class TDirectoryTable {
 public:
  virtual ~TDirectoryTable() = default;  // closes the table when still open

  // Without the data-file extension. By value: the shared table also answers it to its files.
  virtual std::string GetTableName() const = 0;

  // Holders of the object in the directory (cursors and statements); never below zero.
  virtual uint16_t GetUseCount() const = 0;
  virtual void IncUseCount() = 0;
  virtual void DecUseCount() = 0;
  // Openers of the files: OpenTable and CreateTable add one, CloseTable takes one away.
  virtual uint16_t GetOpenCount() const = 0;

  virtual bool GetExclusive() const = 0;
  // Set by the directory before it opens an unused table again.
  virtual void SetExclusive(bool exclusive) = 0;
  virtual void SetTableOption(uint8_t option) = 0;
  virtual bool InTransaction() const = 0;

  virtual void OpenTable() = 0;
  virtual void CloseTable(bool discard) = 0;
  virtual void DeleteTable() = 0;
  // Gives the table's files the new name in the target directory (their backup names when
  // toBackup is set).
  virtual void RenameTable(const std::string& targetDirectory, const std::string& newName, bool toBackup) = 0;

  // The directory's transaction: join, write (ending it when end is set) or discard.
  virtual void StartTransaction() = 0;
  virtual void CommitTransaction(bool forceFlush, bool end) = 0;
  virtual void RollbackTransaction() = 0;

  // A commit over several tables (engine/core/TableJournal.h): the journal the table's part of
  // the commit would use (empty when the table keeps none), the commit record's id set before
  // CommitTransaction, and the end of the commit: committed (the record is gone: the journal
  // goes, the deferred unlocks are released) or not (the files are put back in this process
  // and the transaction stays open with its changes).
  virtual std::string GetJournalPath() const { return {}; }
  // Settles or removes a rollback journal left by a dead writer before the table's files are
  // replaced (filesStay false) or kept under another name (true).
  virtual void SettleJournal(bool /*filesStay*/) {}
  virtual void SetCommitGroup(uint64_t /*id*/) {}
  virtual void EndCommitGroup(bool /*committed*/) {}
};

// Makes the shared table object of a name in a directory, closed. Registered by the layer that
// builds the shared table (RegisterTableFactory).
using TTableFactory = std::unique_ptr<TDirectoryTable> (*)(TDataDirectory& directory, const std::string& tableName,
                                                           bool exclusive, uint8_t option, bool readOnly);
void RegisterTableFactory(TTableFactory factory);
TTableFactory GetTableFactory();

// A cursor or statement opened on a database. It adds itself to its directory when made and
// removes itself when freed; a directory freed first frees those still listed.
class TDirectoryCursor {
 public:
  virtual ~TDirectoryCursor() = default;
  // Replaces the object part of each of its assigned events.
  virtual void SetEventData(void* object) = 0;
  // The database's transaction was rolled back: the tables are as they were before it.
  virtual void TransactionRolledBack() {}
};

class TDirectoryStatement {
 public:
  virtual ~TDirectoryStatement() = default;
  virtual void SetEventData(void* object) = 0;
};
