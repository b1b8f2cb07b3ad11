// The lock file "varuru.lck" of a database directory and the locks taken on it.
//
// Several processes (and several sessions of one process) may open one directory at once.
// They coordinate through this file: its contents give every table a fixed slot number, and
// byte-range locks at positions computed from the slots serve as table read and write locks,
// the transaction lock of the whole database and the lock that guards the file's own contents.
//
// File image (little-endian):
//   OFFSET  SIZE   FIELD
//        0     4   change counter: raised by one on every rewrite, after 2147483647 back to 1;
//                  a new file is written with 1. A reader whose remembered counter equals it
//                  skips the rest.
//        4     4   L: 4 plus the bytes of the names that follow
//        8  L - 4  the table names, each a length byte and that many characters (no padding)
// The file is L + 4 bytes. The n-th name has slot n (from 1). Names are only ever appended: a
// slot keeps its name for the life of the file, also when the table is deleted or renamed. At
// most 4096 names; a table that would need slot 4097 cannot be opened (9480).
//
// Lock regions (B = the engine's lock-file lock base, 2^32 - 1, or 2^63 - 1 with large files):
//   [B - 65535, B - 1]            lock-file region: read lock = one random byte B - 65535 + r - 1
//                                 (r in 1..65534); write lock = all 65535 bytes
//   [B - 69631, B - 65536]        transaction region (4096 bytes): the transaction lock is all of
//                                 it; the change lock of slot s is the byte B - 65535 - s
//   [Ps, Ps + 65534]              slot s, Ps = B - 69631 - 65535 * s: table read lock = one
//                                 random byte Ps + r - 1; table write lock = all 65535 bytes
//   [P4096, P4096 + 4096*65535)   all slots: the write lock of every table, taken by commit
// Readers almost never collide with each other (random bytes), while a writer's lock of a whole
// region conflicts with every reader. A transaction holds the transaction region, so no other
// process can take a change lock and begin a change; a process holding a change lock keeps
// others from starting a transaction. The transaction holder marks every entry's change lock
// as held and so skips the per-table change locks.
//
// A directory whose lock file cannot be made or opened, or whose lock file carries the
// read-only attribute, has no lock file: every lock succeeds without locking, the file is
// neither read nor written, and the directory is read-only.
//
// Locks: one session thread uses a TDataDirectoryLocks and its entries. Reads and writes of the
// file run under the shared file's critical section; between processes and between sessions
// the byte-range locks are the only synchronisation, which is why every directory object opens
// a handle of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/EngineFile.h"

class TDataDirectory;
class TDataDirectoryLocks;
class TDataEngine;

inline constexpr const char* LockFileName = "varuru.lck";
inline constexpr int32_t MaxLockFileTables = 4096;

// One table's slot in the lock file and the locks this directory object holds on it.
class TDataTableLocks {
 public:
  // Lock state bits.
  static constexpr uint8_t lsRead = 1;
  static constexpr uint8_t lsWrite = 2;
  static constexpr uint8_t lsChange = 4;

  TDataTableLocks(TDataDirectoryLocks* owner, int32_t slot, std::string tableName);
  TDataTableLocks(const TDataTableLocks&) = delete;
  TDataTableLocks& operator=(const TDataTableLocks&) = delete;

  // False, doing nothing, when any lock of the entry is held; otherwise takes the slot's read
  // lock (10225 when the engine's read retries run out) and returns true.
  bool ReadLock();
  // Releases the read lock when held (10226 when the release fails).
  void ReadUnlock();
  // False at once when the write lock is held. With withChangeLock and the change lock not yet
  // held, first takes the change lock; then the slot's whole range. When that fails, a change
  // lock taken by this call is released again before 10227 is raised. Returns true when this
  // call took the change lock.
  bool WriteLock(bool withChangeLock);
  // Releases the write lock when held, then the change lock when asked and held (10228 when a
  // release fails).
  void WriteUnlock(bool releaseChangeLock);
  // Marks the change lock as held or not without locking: a table that joins a transaction is
  // covered by the transaction lock.
  void MarkChangeLock(bool held);

  // A write run: a statement that changes row after row inside a transaction keeps the slot's
  // write lock from one row's bracket to the next instead of releasing and taking it again.
  // Other processes cannot change the table meanwhile anyway (the transaction lock keeps their
  // change locks out); readers only wait, so the statement keeps each run short. While a run
  // is open, a write unlock that leaves the change lock alone keeps the slot locked;
  // EndWriteRun releases what the run kept, and PauseWriteRun does so too without ending the
  // run (before a wait, so that readers are not held up by it). Neither touches a lock that a
  // bracket holds open at the time.
  void BeginWriteRun() { RunOpen = true; }
  void EndWriteRun();
  void PauseWriteRun();
  bool WriteRunOpen() const { return RunOpen; }

  std::string GetDatabaseName() const;
  int32_t GetSlot() const { return Slot; }
  const std::string& GetTableName() const { return TableName; }
  uint8_t GetLockState() const { return LockState; }

 private:
  friend class TDataDirectoryLocks;

  TDataDirectoryLocks* Owner;  // the directory's locks; not owned
  int32_t Slot;                // 1-based
  std::string TableName;       // as the lock file holds it, at most 255 bytes
  uint8_t LockState = 0;       // lsRead | lsWrite | lsChange
  uint16_t ReadOffset = 0;     // r of the read lock now held
  bool RunOpen = false;        // a write run is open
  bool RunKeeps = false;       // the write lock is held only because the run kept it
};

// The lock file of one open database directory.
class TDataDirectoryLocks {
 public:
  explicit TDataDirectoryLocks(TDataDirectory* directory);
  // Releases every lock still held (the shared file outlives this handle when another session
  // of the process has it open, and its locks with it), then closes the handle.
  ~TDataDirectoryLocks();
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  // Creates the file when it is missing (only then: create-new), filled with the tables found
  // in the directory, then opens it shared and reads it. Never raises: a file that cannot be
  // made or opened leaves the directory without a lock file.
  void OpenLockFile();
  bool NoLockFile() const { return NoFile; }

  // The entry of the table (names match regardless of case), appended to the file when
  // missing; all under the lock-file write lock. 9480 when the file is full.
  TDataTableLocks* FindOrAddTable(const std::string& tableName);
  int TableCount() const { return static_cast<int>(Tables.size()); }
  TDataTableLocks* GetTable(int index) const { return Tables[static_cast<size_t>(index)].get(); }

  // Re-reads the names when another writer changed the file; entries already known keep their
  // slots. Nothing without a lock file.
  void ReadLockFile();

  void LockFileReadLock();     // 10221
  void LockFileReadUnlock();   // 10222
  void LockFileWriteLock();    // 10223
  void LockFileWriteUnlock();  // 10224
  // The transaction region; they also set or clear the change bit of every entry.
  void TransactionLock();      // 10229
  void TransactionUnlock();    // 10230
  // The all-slots range; they also set or clear the write bit of every entry.
  void AllTablesWriteLock();   // 10229
  void AllTablesWriteUnlock(); // 10230

  std::string GetDatabaseName() const;
  TDataDirectory* GetDirectory() const { return Directory; }
  TDataEngine* Engine() const;
  uint32_t GetChangeCounter() const { return ChangeCounter; }

  // The lock-file locks wait and retry this way, whatever the engine's settings (tests lower
  // them: the defaults wait about 98 s before giving up).
  uint32_t LockFileRetryCount = 32768;
  uint16_t LockFileWaitTime = 3;  // milliseconds

  // ---- Positions (see the table at the top) ----
  uint64_t LockBase() const;
  uint64_t LockFileRegionStart() const;
  uint64_t TransRegionStart() const;
  uint64_t ChangeLockByte(int32_t slot) const;
  uint64_t SlotStart(int32_t slot) const;
  uint64_t AllSlotsStart() const;

 private:
  friend class TDataTableLocks;

  // Locks one random byte of the 65535 from start, trying retries + 1 times with a wait in
  // between and a new byte each time (a byte another handle of this process holds is waited for
  // no longer than one held by another process); r receives the byte's number (1-based). True
  // without a lock file.
  bool TryReadLock(uint64_t start, uint32_t retries, uint16_t waitMs, uint16_t& r);
  bool TryLockRange(uint64_t position, uint64_t length, uint32_t retries, uint16_t waitMs);
  bool UnlockRange(uint64_t position, uint64_t length);
  void WriteLockFile();
  // A file never written (counter 0: its maker lost it to an early opener, or died before
  // writing) gets the folder's tables, under the write lock, by whoever opens it next.
  void FillNewLockFile();
  void ReleaseAll() noexcept;
  [[noreturn]] void RaiseDatabaseError(uint16_t code) const;

  TDataDirectory* Directory;  // the owning directory; not owned
  TEngineFile File;           // this object's own handle on the lock file
  uint32_t ChangeCounter = 0; // the value last read from or written to the file
  uint16_t ReadOffset = 0;    // r of the lock-file read lock now held
  std::vector<std::unique_ptr<TDataTableLocks>> Tables;  // owned, in slot order
  bool NoFile = false;        // no lock file: locks succeed without locking
  bool TransactionHeld = false;  // the transaction region is locked by this object
  bool AllTablesHeld = false;    // the all-slots range is locked by this object
};
