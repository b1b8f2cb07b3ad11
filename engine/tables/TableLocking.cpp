// TDataCursor: whole-table locks, the table's semaphores, writing the table's buffers and
// headers back, and the size of its files.
#include <algorithm>

#include "engine/core/EngineErrors.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"

// Locks, semaphores and flushes go out as requests when the cursor is remote and straight to its
// TDataTable when it is local. A remote table lock or unlock also updates the table's own flags.
// Taking a local table lock can show that the data has changed, so the cursor's key and end flags
// are saved beforehand, and its range and position are rebuilt from them. Change counters are
// saved again after a local flush.
void TDataCursor::LockTable() {
  RequireOpen();
  if (SkipsBrackets()) return;
  if (IsRemote()) {
    StateRequest(REQUEST_LOCKTABLE, false);
    Table->LockTable();  // the server holds the lock; the table keeps count of it
    return;
  }
  std::vector<uint8_t> key(MaxKeySize, 0);
  GetCurrentKey(key.data());
  const bool wasBof = Bof;
  const bool wasEof = Eof;
  const bool changed = Table->LockTable();
  // True from the table means the lock re-read the headers; only if it did not is TableChanged
  // asked. With neither, range and position still stand.
  if (!changed && !TableChanged()) return;
  TBusy busy(*this);
  SaveChangeCounters();
  RefreshRangeAndFilter();
  ResyncOnKey(key.data(), wasBof, wasEof);
}

void TDataCursor::UnlockTable() {
  RequireOpen();
  if (SkipsBrackets()) return;
  // No return here: for a remote table the call below changes only the lock flags, deferring the
  // release inside a transaction.
  if (IsRemote()) RemoteRequest(REQUEST_UNLOCKTABLE);
  Table->UnlockTable();
}

bool TDataCursor::LockSemaphore(int32_t n) {
  if (IsRemote()) return SemaphoreRequest(REQUEST_LOCKSEMAPHORE, n);
  // False covers a closed cursor, a number out of range, a semaphore this session already holds,
  // and retries that ran out.
  return Open && Table != nullptr && Table->LockSemaphore(n);
}

bool TDataCursor::UnlockSemaphore(int32_t n) {
  if (IsRemote()) return SemaphoreRequest(REQUEST_UNLOCKSEMAPHORE, n);
  return Open && Table != nullptr && Table->UnlockSemaphore(n);
}

void TDataCursor::FlushBuffers(bool force, bool trim, bool dataChanged, bool indexChanged, bool blobsChanged) {
  if (!Open || Table == nullptr) return;
  if (IsRemote()) {
    RemoteRequest(REQUEST_FLUSHBUFFERS, [&](TMessageWriter& w) {
      for (const bool flag : {force, trim, dataChanged, indexChanged, blobsChanged}) w.WriteBool(flag);
    });
    return;
  }
  // Under Maintenance the headers are only marked, until a forced call such as the one ending
  // OptimizeTable's copy. The two calls take the index and BLOB flags in opposite order.
  if (Maintenance && !force)
    Table->MarkHeadersChanged(dataChanged, indexChanged, blobsChanged);
  else
    Table->FlushBuffers(trim, dataChanged, false, blobsChanged, indexChanged);
  // The cursor's own writes are not another session's change.
  SaveChangeCounters();
}

void TDataCursor::FlushOSBuffers() {
  if (!Open || Table == nullptr) return;
  if (IsRemote()) return RemoteRequest(REQUEST_FLUSHOSBUFFERS);
  Table->FlushOSBuffers();
}

bool TDataCursor::SemaphoreRequest(uint16_t code, int32_t n) {
  bool done = false;
  RemoteRequest(code, [&](TMessageWriter& w) { w.WriteI32(n); }, [&](TMessageReader& r) { done = r.ReadBool(); });
  return done;
}

uint64_t TDataCursor::GetDataFileSize() { return Open && Table ? DataFile().CalcFileSize() : 0; }
uint64_t TDataCursor::GetIndexFileSize() { return Open && Table ? IndexFile().CalcFileSize() : 0; }

uint64_t TDataCursor::GetBlobFileSize() {
  // Without BLOB fields the size counts as 0, so GetTableSize can add it unconditionally.
  if (!Open || Table == nullptr || !Table->HasBlobFields()) return 0;
  return Table->GetBlobFile().CalcFileSize();
}

uint64_t TDataCursor::GetTableSize() {
  if (!Open) return 0;
  if (IsRemote()) {
    int64_t size = 0;
    RemoteRequest(REQUEST_TABLESIZE, {}, [&](TMessageReader& r) { size = r.ReadI64(); });
    return static_cast<uint64_t>(size);
  }
  return GetDataFileSize() + GetIndexFileSize() + GetBlobFileSize();
}
