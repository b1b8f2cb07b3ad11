// The record, table and semaphore locks of TDataTable (DataTable.h has the lock regions).
//
// Each lock has three states: free; held (a bit in the locked-records bitmap, or the table-locked
// flag, or a bit in the semaphores bitmap, with the system's byte-range lock); and, for records
// and the table, deferred: released inside a transaction, the bit moved to the deferred-unlock
// bitmap (or the deferred flag set) while the byte-range lock is kept until commit or rollback.
// Tries are counted in a type wider than any retry setting, so a count of 255 still ends.
#include <algorithm>
#include <cstdint>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/DataSession.h"
#include "engine/tables/DataTable.h"
#include "engine/tables/FirstFailure.h"
#include "engine/tables/LockFile.h"
#include "platform/os/LockWait.h"

void TDataTable::GrowRecordBitmaps(uint32_t record) {
  // Never past what the engine can number (and never shrunk: bits of held records stay).
  const uint64_t limit = std::min<uint64_t>(GetEngine()->Limits.MaxRecordCount64 + 1, TRecordsBitmap::kMaxRecordCount);
  const uint64_t capacity = (Data->IsOpen ? uint64_t{Data->GetBufferCount()} : 0) + 1;
  const auto wanted = static_cast<int32_t>(std::min(std::max<uint64_t>(capacity, record), limit));
  if (wanted > LockedRecords.RecordCount()) LockedRecords.SetSize(wanted);
  if (wanted > DeferredUnlocks.RecordCount()) DeferredUnlocks.SetSize(wanted);
}

// ---- Records ----------------------------------------------------------------------------------

bool TDataTable::LockRecord(uint32_t record) {
  if (TableLocked || TableUnlockDeferred) return false;  // the table lock covers every record
  if (record == 0 || record > GetEngine()->Limits.MaxRecordCount64) RaiseTableError(VARURU_RECLOCKFAILED);
  GrowRecordBitmaps(record);
  const auto r = static_cast<int32_t>(record);
  // Held through another cursor of this session: refused without asking the system.
  if (LockedRecords.IsSet(r)) RaiseTableError(VARURU_RECLOCKFAILED);
  if (IsRecordLockedAhead(record)) {
    // Locked ahead: its lock was taken with its neighbours' and is the one held from now on.
    if (record > AheadFirst && !Data->UnlockRecords(AheadFirst, record - 1)) RaiseTableError(VARURU_UNLOCKFAILED);
    AheadFirst = record < AheadLast ? record + 1 : 0;
    MarkRecordLocked(record);
    return false;
  }
  bool refreshed = false;
  // A deferred record's byte-range lock is still held.
  if (!DeferredUnlocks.IsSet(r) && !IsRemote()) {
    const TDataSession* session = GetSession();
    if (!session->GetStrictChangeDetection()) refreshed = BeginRead();
    os::LockRetry retry(session->GetLockRetryCount(), session->GetLockWaitTime());
    for (uint64_t mark = retry.Mark(); !Data->LockRecord(record); mark = retry.Mark()) {
      // The read bracket is let go while waiting, so that the holder can take the write bracket
      // and finish; a statement's write run too, so that readers do not wait on this wait.
      EndRead();
      if (Entry != nullptr) Entry->PauseWriteRun();
      if (!retry.Wait(mark)) RaiseTableError(VARURU_RECLOCKFAILED);
      const bool again = BeginRead();
      refreshed = refreshed || again;
    }
  }
  MarkRecordLocked(record);
  return refreshed;
}

void TDataTable::UnlockRecord(uint32_t record) {
  if (TableLocked || TableUnlockDeferred) return;
  GrowRecordBitmaps();
  const bool known = record != 0 && record <= GetEngine()->Limits.MaxRecordCount64;
  const auto r = static_cast<int32_t>(known ? record : 0);
  if (!known || (!LockedRecords.IsSet(r) && !DeferredUnlocks.IsSet(r))) RaiseTableError(VARURU_UNLOCKFAILED);
  if (!InTrans) {
    if (!IsRemote() && !Data->UnlockRecord(record)) RaiseTableError(VARURU_UNLOCKFAILED);
    DeferredUnlocks.ClearBit(r);
  } else {
    DeferredUnlocks.SetBit(r);
  }
  LockedRecords.ClearBit(r);
}

bool TDataTable::LockRecordsAhead(uint32_t first, uint32_t last) {
  // A run the walk has passed whole is no longer wanted.
  if (AheadFirst != 0 && AheadLast < first) ReleaseRecordsAhead();
  if (AheadFirst != 0 || TableLocked || TableUnlockDeferred || IsRemote()) return false;
  if (first == 0 || first > last || last > GetEngine()->Limits.MaxRecordCount64) return false;
  // A record this session holds (or whose release waits for the transaction's end) has its
  // system lock already: the system call is refused for it as for another's.
  if (!Data->LockRecords(first, last)) return false;
  AheadFirst = first;
  AheadLast = last;
  return true;
}

void TDataTable::ReleaseRecordsAhead() {
  if (AheadFirst == 0) return;
  const uint32_t first = AheadFirst;
  AheadFirst = 0;
  if (!Data->UnlockRecords(first, AheadLast)) RaiseTableError(VARURU_UNLOCKFAILED);
}

void TDataTable::UnlockAllRecords(bool deferred) {
  TFirstFailure failures;
  if (!deferred) failures.Run([&] { ReleaseRecordsAhead(); });
  TRecordsBitmap& records = deferred ? DeferredUnlocks : LockedRecords;
  GrowRecordBitmaps();
  // Neighbouring records go with one system call: they are released together, as the loop
  // below would release them one after another. Only where each release would reach the
  // system at once (outside a transaction, locally, no table lock covering them).
  const bool together = !InTrans && !IsRemote() && !TableLocked && !TableUnlockDeferred;
  // From the highest record down: record n is the byte base - n, so each release meets the
  // lowest of the handle's locks, which the system finds first; upwards it would walk past every
  // lock still held below on each call. A record whose release fails keeps its bit; the search
  // goes on below it.
  for (int32_t r = records.RecordCount() + 1; records.FindPrior(r);) {
    int32_t first = r;
    if (together) {
      for (int32_t prior = r; records.FindPrior(prior) && prior == first - 1;) first = prior;
    }
    if (first < r && Data->UnlockRecords(static_cast<uint32_t>(first), static_cast<uint32_t>(r))) {
      for (int32_t n = first; n <= r; ++n) {
        DeferredUnlocks.ClearBit(n);
        LockedRecords.ClearBit(n);
      }
      r = first;
      continue;
    }
    failures.Run([&] { UnlockRecord(static_cast<uint32_t>(r)); });
  }
  if (deferred ? TableUnlockDeferred : TableLocked) failures.Run([&] { UnlockTable(); });
  failures.Rethrow();
}

void TDataTable::MarkRecordLocked(uint32_t record) {
  GrowRecordBitmaps(record);
  const auto r = static_cast<int32_t>(record);
  LockedRecords.SetBit(r);
  DeferredUnlocks.ClearBit(r);
}

bool TDataTable::IsRecordLocked(uint32_t record) {
  GrowRecordBitmaps();
  return record <= static_cast<uint32_t>(LockedRecords.RecordCount()) && LockedRecords.IsSet(static_cast<int32_t>(record));
}

bool TDataTable::IsRecordUnlockDeferred(uint32_t record) {
  GrowRecordBitmaps();
  return record <= static_cast<uint32_t>(DeferredUnlocks.RecordCount()) &&
         DeferredUnlocks.IsSet(static_cast<int32_t>(record));
}

// ---- The table --------------------------------------------------------------------------------

bool TDataTable::LockTable() {
  GrowRecordBitmaps();
  if (TableLocked || LockedRecords.CountSet() > 0 || DeferredUnlocks.CountSet() > 0) RaiseTableError(VARURU_LOCKED);
  bool refreshed = false;
  if (!TableUnlockDeferred && !IsRemote()) {
    const TDataSession* session = GetSession();
    os::LockRetry retry(session->GetLockRetryCount(), session->GetLockWaitTime());
    for (uint64_t mark = retry.Mark(); !Data->LockTable(); mark = retry.Mark())
      if (!retry.Wait(mark)) RaiseTableError(VARURU_LOCKED);
    if (Entry != nullptr && Entry->GetLockState() == 0) {
      try {
        refreshed = RefreshHeaders();
      } catch (...) {
        Data->UnlockTable();  // a failed lock leaves nothing held
        throw;
      }
    }
  }
  // Held again: the lock no longer waits for the transaction's end to go, as a record locked
  // again in a transaction does not.
  TableUnlockDeferred = false;
  TableLocked = true;
  return refreshed;
}

void TDataTable::UnlockTable() {
  if (!TableLocked && !TableUnlockDeferred) RaiseTableError(VARURU_UNLOCKFAILED);
  if (!InTrans) {
    if (!IsRemote() && !Data->UnlockTable()) RaiseTableError(VARURU_UNLOCKFAILED);
    TableUnlockDeferred = false;
  } else {
    TableUnlockDeferred = true;
  }
  TableLocked = false;
}

// ---- Semaphores -------------------------------------------------------------------------------

bool TDataTable::IsValidSemaphore(int64_t number) const {
  return number >= 1 && static_cast<uint64_t>(number) <= GetEngine()->Limits.MaxSemaphoreNumber &&
         number <= Semaphores.RecordCount();
}

bool TDataTable::IsSemaphoreLocked(int64_t number) const {
  return IsValidSemaphore(number) && Semaphores.IsSet(static_cast<int32_t>(number));
}

bool TDataTable::LockSemaphore(int64_t number) {
  if (!IsValidSemaphore(number)) return false;
  const auto n = static_cast<int32_t>(number);
  if (Semaphores.IsSet(n)) return false;  // this session holds it: no wait for itself
  if (!IsRemote()) {
    const TDataSession* session = GetSession();
    os::LockRetry retry(session->GetLockRetryCount(), session->GetLockWaitTime());
    for (uint64_t mark = retry.Mark(); !Data->LockSemaphore(static_cast<uint32_t>(n)); mark = retry.Mark())
      if (!retry.Wait(mark)) return false;
  }
  Semaphores.SetBit(n);
  return true;
}

bool TDataTable::UnlockSemaphore(int64_t number) {
  if (!IsValidSemaphore(number)) return false;
  const auto n = static_cast<int32_t>(number);
  // Only what this session holds: the byte-range lock of another session of the process lies
  // on the same shared file and would go too.
  if (!Semaphores.IsSet(n)) return false;
  if (!IsRemote() && !Data->UnlockSemaphore(static_cast<uint32_t>(n))) return false;
  Semaphores.ClearBit(n);
  return true;
}

void TDataTable::UnlockAllSemaphores() {
  for (int32_t n = 0; Semaphores.FindNext(n);) UnlockSemaphore(n);
}
