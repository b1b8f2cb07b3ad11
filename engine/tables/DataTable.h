// TDataTable: one open table of a database directory, shared by the cursors and statements of
// one session on that table. It owns the table's three files (data, index and BLOB file) and
// its password object, opens, creates, deletes, renames and empties the files as a unit,
// brackets every read and every change with the lock file's table locks, re-reads the file
// headers and drops stale buffers when another process (or another session of this process)
// changed the table, flushes or discards the buffers at the end of a write or a transaction,
// and holds the record, table and semaphore locks of its session on the table.
//
// Lock regions of the data file (B = the engine's record-lock base, M = its maximum record
// count, both fixed by StartEngine; all ranges lie far beyond any file's end):
//   record n (1 .. M)     the byte B - n
//   table lock            the M bytes [B - M, B - 1]: it overlaps every record's byte
//   semaphore s (1..1024) the byte B - M - s
// The byte-range locks belong to the shared file object of the file registry, so they exclude
// every other holder: another process, and another session of this process with its own table
// object on the same file. In the process, the table keeps bitmaps of what its session holds;
// a release names only what the bitmaps say is held, so one session never releases another's
// lock.
//
// Change detection: each file header carries a change counter, raised at every header write.
// BeginRead and BeginWrite compare the counters with the stored ones only at the moment they
// newly take the lock file's lock (RefreshHeaders); a file whose counter moved has its header
// re-read and its cached units dropped.
//
// Locks: the object has no lock of its own; it is used by one session thread at a time. The
// files guard their own caches.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/BlobFile.h"
#include "engine/core/DataFile.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/IndexFile.h"
#include "engine/core/Md5.h"
#include "engine/core/RecordsBitmap.h"
#include "engine/core/TableJournal.h"
#include "engine/core/TableFileOwner.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/DirectoryMembers.h"

class TDataDirectory;
class TDataEngine;
class TDataTableLocks;

// Bits of the table option byte an opener passes through the directory.
inline constexpr uint8_t TableOptionTemporary = 1;  // the files are opened as temporary files

// What a new table is made of (TDataTable::CreateTable).
struct TTableCreateInfo {
  std::vector<TFieldDefinition> Fields;   // stored sizes and offsets set, the first offset 25
  // Index 0 is the primary index (the default RecordID index when empty), the next
  // SecondaryIndexCount entries the secondary indexes.
  std::vector<TIndexDefinition> Indexes;
  uint8_t SecondaryIndexCount = 0;
  TIndexDefinition TextIndex = TIndexDefinition::TextIndex();  // slot 31; no key fields: no text index
  std::string Description;                // at most 100 bytes
  uint32_t LocaleID = 0;
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;                   // the password of an encrypted table
  uint32_t IndexPageSize = 4096;
  uint32_t BlobBlockSize = 512;
  uint32_t LastAutoInc = 0;
};

class TDataTable final : public TDirectoryTable, public TTableFileOwner {
 public:
  // A closed table of the directory. readOnly: the directory is read-only.
  TDataTable(TDataDirectory* directory, std::string tableName, bool exclusive, uint8_t option, bool readOnly);
  // Closes the table (discarding only a temporary table's changes), releasing every lock it
  // still holds.
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // ---- As the directory sees it ----
  std::string GetTableName() const override { return TableName; }
  uint16_t GetUseCount() const override { return UseCount; }
  void IncUseCount() override;
  void DecUseCount() override;
  uint16_t GetOpenCount() const override { return OpenCount; }
  bool GetExclusive() const override { return Exclusive; }
  void SetExclusive(bool exclusive) override { Exclusive = exclusive; }
  void SetTableOption(uint8_t option) override { Option = option; }
  bool InTransaction() const override { return InTrans; }
  bool KeepsUndoImages() const override;

  // One more opener; the first opens the files: the data file, the index file (recreated empty
  // when it is missing), the BLOB file when the table has BLOB fields. A table that is neither
  // exclusive nor marked read-only by the file system takes its lock-file entry. A failing open
  // closes again (discarding) before the error passes on.
  void OpenTable() override;
  // One opener less. The last one outside a transaction writes an exclusive table's changes
  // (a temporary one's are dropped when discard is set), releases every record, table,
  // semaphore and lock-file lock and closes the files. A failing write leaves the files open.
  void CloseTable(bool discard) override;
  // Deletes the data file (11010 when it is missing: nothing else is touched), then the index
  // and BLOB files that exist.
  void DeleteTable() override;
  // Gives the files the new name in the target directory (the backup extensions when toBackup
  // is set: an existing backup of that name is deleted first). 11010 when the data file is
  // missing. A rename that fails puts the files already renamed back.
  void RenameTable(const std::string& targetDirectory, const std::string& newName, bool toBackup) override;

  // Makes the three files (the BLOB file only with BLOB fields) and counts one opener; the
  // files stay open. A temporary table's files are made new-only. A failing create closes and
  // deletes what it made. complete runs on the made table before an old table of the name
  // goes: when it fails, the old table comes back as it was.
  void CreateTable(const TTableCreateInfo& info, const std::function<void()>& complete = {});
  // Cuts every open file after its header and drops its buffers; the headers are written by the
  // next flush.
  void EmptyTable();
  void EmptyIndexFile();
  // Writes the table's changes, then a compressed image of the index file into the table's
  // ".ibk" file in directory.
  void BackupIndexFile(const std::string& directory);
  // Unless keep, the index file becomes the image in directory's ".ibk" file. Then that file is
  // deleted (deleteBackup) or, when directory is not the table's own, moved into the table's
  // own directory.
  void RestoreIndexFile(const std::string& directory, bool keep, bool deleteBackup);

  // ---- Read and write brackets ----
  // Takes the lock file's read lock of the table when it has an entry, is not table-locked and
  // the entry holds none of its locks; then the result of RefreshHeaders. False otherwise.
  bool BeginRead();
  void EndRead();
  // Takes the write lock (and, outside a transaction, the change lock); true when the change
  // lock was newly taken and a header had changed.
  bool BeginWrite();
  void EndWrite();
  // Re-reads each file header whose change counter moved and drops that file's buffers (the
  // index header moving forces the data header to be re-read too). True when any moved.
  bool RefreshHeaders();
  uint32_t GetDataChangeCount();
  uint32_t GetIndexChangeCount();
  uint32_t GetBlobChangeCount();  // 0 without BLOB fields

  // ---- Transactions (called by the directory) ----
  void StartTransaction() override;
  // end: the transaction is over. forceFlush: the writes go to the device.
  void CommitTransaction(bool forceFlush, bool end) override;
  void RollbackTransaction() override;
  std::string GetJournalPath() const override;
  void SetCommitGroup(uint64_t id) override;
  void EndCommitGroup(bool committed) override;

  // ---- The rollback journal (engine/core/TableJournal.h) ----
  // A change begins its journal at its first write to a table file and ends it once the
  // change is in the files: at the end of a flush outside a transaction, or, in a commit over
  // several tables, when the commit record is gone. A write bracket that ends with the journal
  // still open (its change failed half-way) puts the files back.
  //
  // Settles a journal that an interrupted change left: when one is there and its writer is
  // gone, takes the table's write lock (leaving a read lock first, taking it again after),
  // rolls the files back and re-reads the headers, whose change counters it raises past both
  // the journaled and the stored values. Opening the table and entering a read or write
  // bracket call it. 11013 naming the journal when it cannot be rolled back here (read-only
  // files, a folder without a lock file). True when a journal was rolled back.
  bool CheckJournal();
  // For every operation that replaces, renames, deletes or makes anew a table's files (delete,
  // rename, create, optimize, restore, alteration, upgrade): call it first. filesStay: the
  // files are kept (renamed, or read to be rebuilt), so a journal is rolled back onto them,
  // the table being opened for that when it is closed; otherwise the files go or are replaced
  // and a journal is removed unapplied. 11013 naming the journal while a living writer holds
  // it. A swap of the files left unfinished (SettleSwap) ends before anything else.
  void SettleJournal(bool filesStay) override;
  // Ends a swap of this table's files left unfinished (SettleTableSwap); 11013 while one runs.
  void SettleSwap();

  // ---- Buffers ----
  // Outside a transaction: writes the changed units, the headers (a header whose flag is set is
  // written even when unchanged, which raises its change counter) and the definitions; forced
  // to the device with force or the session's ForceBufferFlush; then trims the caches when
  // asked. Inside a transaction nothing is written: the flagged files' headers are marked
  // changed. Nothing on a read-only table.
  void FlushBuffers(bool trim, bool writeDataHeader, bool force, bool writeBlobHeader, bool writeIndexHeader);
  void DiscardBuffers(bool trim, bool rereadHeaders, bool rereadIndexDefinitions);
  void FlushOSBuffers();
  void MarkHeadersChanged(bool data, bool index, bool blob);

  // ---- Record, table and semaphore locks (TableLocks.cpp) ----
  // Returns whether the headers were re-read on the way (the caller re-positions). 10258 for
  // record 0 or beyond the engine's record count, a record this session holds, or when the
  // retries (the session's LockRetryCount and LockWaitTime) run out. The read bracket it takes
  // stays held; the caller ends it. Nothing (false) while the table is locked.
  bool LockRecord(uint32_t record);
  // 10242 for a record this session does not hold or an unlock the system refuses. In a
  // transaction the system lock is kept until the transaction ends.
  void UnlockRecord(uint32_t record);
  // deferred false: every held record, then the table lock; true: every record and the table
  // lock whose release a transaction deferred.
  void UnlockAllRecords(bool deferred);
  // A statement that changes records one after another, in ascending order, takes the records
  // it will change next together: first to last with one system call, refused (false, nothing
  // held) while any of them or the table is held, by this session or another. LockRecord of
  // one of them then hands it over without asking the system; those it passes over are let go
  // then, and ReleaseRecordsAhead lets go of the rest (also at close, or when a new run is
  // taken beyond them).
  bool LockRecordsAhead(uint32_t first, uint32_t last);
  void ReleaseRecordsAhead();
  bool IsRecordLockedAhead(uint32_t record) const {
    return AheadFirst != 0 && record >= AheadFirst && record <= AheadLast;
  }
  // 10241 while this session holds the table or any record lock, or when the retries run out.
  bool LockTable();
  void UnlockTable();  // 10242 when not held
  // Never raise: false for numbers outside 1 to the engine's maximum, one this session holds
  // already, or when the retries run out.
  bool LockSemaphore(int64_t number);
  bool UnlockSemaphore(int64_t number);  // false when not held by this session
  void UnlockAllSemaphores();
  void MarkRecordLocked(uint32_t record);
  bool IsRecordLocked(uint32_t record);
  bool IsRecordUnlockDeferred(uint32_t record);
  bool IsTableLocked() const { return TableLocked; }
  bool IsTableUnlockDeferred() const { return TableUnlockDeferred; }
  bool IsSemaphoreLocked(int64_t number) const;

  // ---- State ----
  TDataDirectory* GetDirectory() const { return Directory; }
  TDataSession* GetSession() const;
  TDataEngine* GetEngine() const;
  uint8_t GetTableOption() const { return Option; }
  bool IsOpen() const { return Open; }
  bool IsReadOnly() const { return ReadOnly; }
  bool HasReadOnlyAttribute() const { return ReadOnlyAttribute; }
  bool IsTemporary() const { return Temporary; }
  // Set before the files are created or opened: they are made new-only and opened as
  // temporary files (deleted after their last close).
  void SetTemporary(bool temporary) { Temporary = temporary; }
  // The files that CreateTable makes keep their contents in memory up to the spill limit.
  void SetMemoryFirst(bool memoryFirst) { MemoryFirst = memoryFirst; }
  bool IsIndexFileRecreated() const { return IndexFileRecreated; }
  // Whether the last OpenTable opened the files, rather than found them open (kept by the
  // directory's transaction after their last opener closed, or by another opener).
  bool OpenedTheFiles() const { return FilesOpenedNow; }
  TDataTableLocks* GetLockEntry() const { return Entry; }

  // ---- The files ----
  TDataFile& GetDataFile() { return *Data; }
  TIndexFile& GetIndexFile() { return *Index; }
  TBlobFile& GetBlobFile() { return *Blob; }
  bool HasBlobFields() const { return Data->GetBlobFieldCount() > 0; }
  uint32_t GetRecordCount() const { return Data->GetRecordCount(); }
  uint32_t GetBlobBlockDataSize() const { return Blob->GetBlockDataSize(); }
  uint32_t GetIndexPageDataSize() const { return Index->GetPageDataSize(); }
  uint64_t GetDataFileSize();
  uint64_t GetIndexFileSize();
  uint64_t GetBlobFileSize();  // 0 without BLOB fields
  // Each file's header verification; the BLOB file counts as sound without BLOB fields.
  void VerifyHeaders(TTableFileCursor* cursor, bool verifyOnly, bool& dataSound, bool& indexSound, bool& blobSound);
  // The data file's, the index file's (not while it was recreated at the open) and, with BLOB
  // fields, the BLOB file's header validation.
  void ValidateHeaders();

  // ---- Passwords ----
  // The digest a data file header stores for password: found in the session's list (the
  // password event asked while it is missing; 10498 when it gives none), taken as the table's
  // password, its digest enciphered with its own key.
  TMD5Digest MakePasswordDigest(const std::string& password);
  // New table information for the data file (alter and upgrade).
  void SetTableInfo(uint32_t localeID, uint16_t userMajor, uint16_t userMinor, bool encrypted,
                    const std::string& password, const std::string& description, uint32_t indexPageSize,
                    uint32_t blobBlockSize, uint32_t lastAutoInc);
  const std::string& GetPassword() const { return Password.GetPassword(); }

  // ---- As the table's files see it ----
  std::string GetDatabaseName() const override;
  bool IsRemote() const override;
  bool GetFilesWritten() const override { return FilesWritten; }
  void SetFilesWritten() override { FilesWritten = true; }
  bool ForceBufferFlush() const override;
  void BeforeFileWrite(TBufferedFile& file, uint64_t position, uint64_t count, const void* bytes) override;
  void BeginFileWrites() override;
  void EndFileWrites(bool proceed) override;
  uint32_t GetIndexPageSize() const override { return Data->GetIndexPageSize(); }
  uint32_t GetBlobBlockSize() const override { return Data->GetBlobBlockSize(); }
  bool IsEncrypted() const override { return Data->IsEncrypted(); }
  void EncryptBuffer(uint8_t* buffer, size_t length) override { Password.EncryptBuffer(buffer, length); }
  void DecryptBuffer(uint8_t* buffer, size_t length) override { Password.DecryptBuffer(buffer, length); }
  // The first session password whose key opens the block becomes the table's; the password
  // event is asked while none does; 10498 when it gives none.
  void CheckPassword(const uint8_t block[16]) override;
  // Remote tables only: the table-information block of an open's reply (RemoteMessage.h).
  void ReadRemoteHeaders();
  // Remote tables only: the next block of the session's reply, exactly count bytes (else 15002).
  void ReadReply(void* destination, size_t count) override;
  const TFieldDefinition* FindFieldByNumber(uint16_t number) const override {
    return Data->FindFieldByNumber(number);
  }

 private:
  // Before a flush writes any file: announces the first units of every file together, so
  // that the journal takes them (and its header) with one write.
  void AnnounceFlush();
  // Each file's name (directory, table name, the kind's extension) and flags; the temporary
  // flag only when the files are being opened.
  void SetFileNames(bool opening);
  std::string BackupIndexName(const std::string& directory) const;
  // Recreates a missing index file with the definitions the index object holds (the default
  // primary index in an empty slot 0, the text index's own definition in an empty slot 31).
  void RecreateIndexFile();
  // OpenTable's part that opens the three files (those not open yet) and reads and checks
  // their headers and definitions.
  void OpenFiles();
  // The last opener's close: writes an exclusive table's changes (a failure leaves the files
  // open), then ReleaseAndCloseFiles.
  void CloseFiles(bool discard);
  // Releases every lock of the table and closes the files, without writing anything; every
  // step runs, and the first failure passes on.
  void ReleaseAndCloseFiles();
  // The change lock is covered by a transaction: the table's or the directory's (the directory
  // marks every entry's change lock held while its transaction runs).
  bool ChangeLockCovered() const;
  bool BlobOpen() const { return HasBlobFields() && Blob->IsOpen; }
  // Grows the record bitmaps to the data file's record capacity plus one, and to record.
  void GrowRecordBitmaps(uint32_t record = 0);
  bool IsValidSemaphore(int64_t number) const;
  [[noreturn]] void RaiseTableError(uint16_t code) const;
  // Whether the table's changes go through a journal: a local, writable, lasting table on disk.
  bool Journaled() const;
  // Whether a write of any of the three files failed since the last call; clears it.
  bool TakeWriteFailures();
  // The journal's name: while open the one fixed at the open, else made from the data file.
  std::string JournalPath() const;
  TJournalFiles JournalFiles();
  // Starts the journal of a change unless it runs already.
  void BeginJournal();
  // After the headers were taken anew at a transaction's start: they serve as its journal's
  // images of the headers.
  void KeepHeaderImages();
  // The change is in the files (synced to the device when the change is durable): the journal
  // goes and the caches forget what they wrote.
  void FinishChange();
  // A change failed: the files are put back as the journal holds them and their counters
  // raised. keepCache: the units the change wrote are marked modified again (a commit that
  // failed keeps its transaction); otherwise, or when any of them has left the cache, the
  // caches are dropped and the headers re-read. Never raises: a journal that cannot be
  // applied stays for recovery.
  void RollBackChange(bool keepCache) noexcept;
  // Rolls back the journal left at the table's journal path; under the write lock. True when
  // the files were rolled back.
  bool RecoverJournal();
  // Raises each open file's stored change counter past before[k] and the restored value.
  void RaiseChangeCounters(const std::array<uint32_t, JournalFileCount>& before);
  std::array<uint32_t, JournalFileCount> StoredChangeCounters();
  [[noreturn]] void RaiseJournalError(uint16_t code) const;
  // A password found through the session (by block or by text), asking the password event
  // while there is none; 10498 when it gives none.
  template <typename Find>
  TDataPassword& FindSessionPassword(Find find);

  TDataDirectory* Directory;         // the owning directory; not owned
  uint16_t OpenCount = 0;            // openers of the files
  uint16_t UseCount = 0;             // holders of the object in the directory
  std::string TableName;             // without extension, at most 255 bytes
  uint8_t Option = 0;                // the opener's table option, kept for the cursor
  bool Open = false;                 // the files are open
  bool Exclusive = false;            // opened or created for exclusive use
  bool ReadOnly = false;             // no changes: the directory or a file is read-only
  bool ReadOnlyAttribute = false;    // a file carries the read-only attribute
  bool Temporary = false;            // the files are temporary files
  bool MemoryFirst = false;          // created files start in memory
  bool IndexFileRecreated = false;   // the open made a new empty index file
  bool FilesOpenedNow = false;       // the last OpenTable opened the files
  bool InTrans = false;              // the directory's transaction includes the table
  bool FilesWritten = false;         // a file was written since the open
  TDataTableLocks* Entry = nullptr;  // the lock-file entry; null when exclusive or marked read-only
  TRecordsBitmap LockedRecords;      // records this session holds locked
  TRecordsBitmap DeferredUnlocks;    // records released in a transaction, system lock kept
  TRecordsBitmap Semaphores;         // semaphores this session holds
  uint32_t AheadFirst = 0;           // records AheadFirst to AheadLast are locked ahead (0: none)
  uint32_t AheadLast = 0;
  bool TableLocked = false;          // this session holds the table lock
  bool TableUnlockDeferred = false;  // the table lock was released in a transaction, system lock kept
  TDataPassword Password;            // the table's password (shares the session entry's key)
  std::unique_ptr<TDataFile> Data;   // owned; the files live as long as the table
  std::unique_ptr<TIndexFile> Index;
  std::unique_ptr<TBlobFile> Blob;
  TTableJournal Journal;             // the journal of the change in progress
  std::string JournalName;           // its name, from the data file's spelling on disk (while open)
  uint64_t CommitGroup = 0;          // the commit record's id while a commit over several tables runs
  bool GroupCommitted = false;       // this table's part of that commit is written
  bool GroupEnd = false;             // and it ended the transaction
  bool CommitRunning = false;        // CommitTransaction is flushing
  // The write bracket took the change lock itself and the headers anew under it (BeginWrite):
  // the units it reads and the headers read then are the files' bytes until its own writes.
  bool BracketOwnsChangeLock = false;
  bool DurableChange = false;        // the change in progress is forced to the device
  bool JournalOff = false;           // files being made: nothing of them to put back
};

// The directory's table factory (RegisterTablesLayer installs it).
std::unique_ptr<TDirectoryTable> CreateDataTable(TDataDirectory& directory, const std::string& tableName,
                                                 bool exclusive, uint8_t option, bool readOnly);
