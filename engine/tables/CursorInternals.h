// What the units of TDataCursor share among themselves and nobody else uses: the holder of a
// file buffer, the busy mark, and the restart signal of an operation whose table changed under
// it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/core/BufferCache.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/IndexPage.h"
#include "engine/tables/DataCursor.h"

// Thrown when a file buffer could not be had because another session changed the table: the
// cursor has re-read the table's state meanwhile, and the operation starts over. Never leaves
// the cursor.
struct TCursorRestart {};

// A pass of the cursor over records as the data file sees it: which records follow the wanted
// one is the pass's to say (CountRecordsAhead), so that a run of them comes in one read instead
// of one read each; change detection and the rest are the cursor's own.
class TRecordReader : public TTableFileCursor {
 public:
  explicit TRecordReader(TDataCursor& cursor) : Cursor(cursor) {}
  TRecordReader(const TRecordReader&) = delete;
  TRecordReader& operator=(const TRecordReader&) = delete;

  uint32_t Wanted = 0;  // the record being read

  bool StrictChangeDetection() const override { return Cursor.StrictChangeDetection(); }
  bool RefreshIfChanged() override { return Cursor.RefreshIfChanged(); }
  void DoLog(const std::string& line) override { Cursor.DoLog(line); }
  void ReadReply(void* destination, size_t count) override { Cursor.ReadReply(destination, count); }

 protected:
  ~TRecordReader() = default;

 private:
  TDataCursor& Cursor;
};

// A pass over every record in file order (verification, repair, restructuring): all records up
// to the pass's last one follow the wanted one.
class TRecordPassReader final : public TRecordReader {
 public:
  TRecordPassReader(TDataCursor& cursor, uint32_t last) : TRecordReader(cursor), Last(last) {}

  uint32_t CountRecordsAhead(uint32_t limit, uint8_t direction) override {
    if (direction > 1 || Wanted == 0 || Wanted > Last) return 1;
    return std::max<uint32_t>(std::min(limit, Last - Wanted + 1), 1);
  }

 private:
  const uint32_t Last;  // the pass reads no record past this one (a file cut short ends before)
};

// Puts the files of a rebuilt table (workName in workDirectory, closed) in place of the
// table's own, so that a failure or a crash at any point leaves the table whole under its
// name, old or new: the new files come into the table's folder under a free name first, then
// the old index and BLOB files give way (to the backup names, or to a free name and then
// deleted with discardOldFiles; a backup keeps a copy of the old data file), then the new data
// file replaces the old in one step and the new index and BLOB files follow. A marker beside
// the data file (TableSwapPath) lives as long as the swap, holding a liveness lock
// (JournalLockOffset) for its writer's life; a failure settles the swap at once, a crash
// leaves the marker for SettleTableSwap.
//
// Marker file: the data file's name as the file system spells it, with "-swp" appended. No
// table uses that extension, and a plain copy of the table files leaves it out.
//   OFFSET SIZE FIELD
//        0    8 "VSWAPMK1"
//        8    1 phase: 0 the new files come in under the free name (the old ones stand),
//               1 the old files give way; written alone, so not under the CRC
//        9    1 1 when the old files are discarded, 0 when they go to the backup names
//       10    2 zero
//       12    4 u32 CRC-32 (JournalCrc32) of every byte but the phase and the CRC
//       16      u8 length and that many bytes: the free name of the new files (no folder or
//               extension); then the same for the old files' free name (the table's own name
//               when they go to the backup names)
void ReplaceTableFiles(TDataDirectory& directory, const std::string& workDirectory, const std::string& workName,
                       const std::string& tableName, bool discardOldFiles);

inline constexpr const char* TableSwapSuffix = "-swp";

// The swap marker of the table whose data file is dataFile.
std::string TableSwapPath(const std::string& dataFile);

enum class TSwapOutcome {
  None,     // no marker
  Settled,  // a swap whose writer was gone was undone or completed, the marker removed
  Live,     // a swap runs: its writer holds the marker's lock; nothing was touched
};

// Ends a swap of the table's files that its writer left unfinished: undone while the old data
// file still has the table's name, completed once the new one has it. Asked before anything
// else happens to the table (its existence, an open, a create, delete or rename over it).
// Raises when a file cannot be moved (the marker stays).
TSwapOutcome SettleTableSwap(TDataEngine* engine, const std::string& dataFile);

// The most times an operation starts over before the index counts as corrupt.
inline constexpr int MaxCursorRestarts = 64;

template <typename T>
class TDataCursor::THeld {
 public:
  THeld() = default;
  explicit THeld(T* buffer) : Buffer(buffer) {}
  ~THeld() { Release(); }
  THeld(const THeld&) = delete;
  THeld& operator=(const THeld&) = delete;
  THeld(THeld&& other) noexcept : Buffer(std::exchange(other.Buffer, nullptr)) {}
  THeld& operator=(THeld&& other) noexcept {
    if (this != &other) {
      Release();
      Buffer = std::exchange(other.Buffer, nullptr);
    }
    return *this;
  }

  void Reset(T* buffer = nullptr) {
    Release();
    Buffer = buffer;
  }
  void Release() {
    if (Buffer == nullptr) return;
    TBuffer* b = Buffer;
    Buffer = nullptr;
    b->Owner->ReleaseBuffer(b);
  }
  T* Get() const { return Buffer; }
  T* operator->() const { return Buffer; }
  T& operator*() const { return *Buffer; }
  explicit operator bool() const { return Buffer != nullptr; }

 private:
  T* Buffer = nullptr;  // one use of the buffer, held; null when none
};

class TDataCursor::TBusy {
 public:
  explicit TBusy(TDataCursor& cursor) : Cursor(cursor) { ++Cursor.Busy; }
  ~TBusy() { --Cursor.Busy; }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

 private:
  TDataCursor& Cursor;
};

// Puts the active index (and the filtered flag its change sets) back when it goes, or earlier
// through Now(), which reports its failure.
class TDataCursor::TIndexRestore {
 public:
  explicit TIndexRestore(TDataCursor& cursor) : Cursor(cursor), Index(cursor.ActiveIndex), Filtered(cursor.Filtered) {}
  ~TIndexRestore() {
    try {
      Now();
    } catch (...) {
      // The index was active before; loading it again cannot fail short of corruption, which
      // the next operation reports.
    }
  }
  TIndexRestore(const TIndexRestore&) = delete;
  TIndexRestore& operator=(const TIndexRestore&) = delete;

  void Now() {
    if (Done) return;
    Done = true;
    Cursor.SetActiveIndex(Index);
    Cursor.Filtered = Filtered;
  }

 private:
  TDataCursor& Cursor;
  uint8_t Index;
  bool Filtered;
  bool Done = false;
};

template <typename F>
auto TDataCursor::Restartable(F&& body) -> decltype(body()) {
  for (int tries = 0;; ++tries) {
    try {
      return body();
    } catch (const TCursorRestart&) {
      StepImageNo = 0;  // the table changed: a record image kept by a step is stale
      if (tries >= MaxCursorRestarts) RaiseCursorError(VARURU_INDEXCORRUPT);
    }
  }
}

// A key kept on the stack unfilled (only its first length bytes were written), zero-padded to
// the full key size for the resync that needs it.
inline std::vector<uint8_t> PaddedKey(const uint8_t* key, size_t length) {
  std::vector<uint8_t> saved(MaxKeySize, 0);
  std::memcpy(saved.data(), key, length);
  return saved;
}

// Unit checks that another process's change met half-way can fail.
inline bool IsUnitCheckError(uint16_t code) {
  return code == VARURU_FILECORRUPT || code == VARURU_MEMOCORRUPT || code == VARURU_INDEXCORRUPT;
}

template <typename F>
auto TDataCursor::RetriedUnderLock(F&& body) -> decltype(body()) {
  if (!ReadsUnlocked()) return body();
  // Taken for every read of a shared table, so the key is kept on the stack unfilled: only
  // the bytes GetCurrentKey writes count, and the retry (rare) gets them zero-padded.
  uint8_t key[MaxKeySize];
  const size_t keyLength = CurrentKeyLength();
  GetCurrentKey(key);
  const bool wasBof = Bof;
  const bool wasEof = Eof;
  std::exception_ptr failure;
  try {
    return body();
  } catch (const EVARURUEngineError& e) {
    if (!IsUnitCheckError(e.ErrorCode)) throw;
    failure = std::current_exception();
  }
  RereadUnderLock(PaddedKey(key, keyLength), wasBof, wasEof, failure);
  return body();
}

template <typename F>
auto TDataCursor::InReadBracket(F&& body) -> decltype(body()) {
  BeginRead();
  if constexpr (std::is_void_v<decltype(body())>) {
    try {
      RetriedUnderLock(body);
    } catch (...) {
      try {
        EndRead();
      } catch (...) {
        // The body's failure is the one reported.
      }
      throw;
    }
    EndRead();
  } else {
    try {
      auto result = RetriedUnderLock(body);
      EndRead();
      return result;
    } catch (...) {
      try {
        EndRead();
      } catch (...) {
      }
      throw;
    }
  }
}

template <typename F>
auto TDataCursor::InWriteBracket(F&& body) -> decltype(body()) {
  BeginWrite();
  if constexpr (std::is_void_v<decltype(body())>) {
    try {
      body();
    } catch (...) {
      try {
        EndWrite();
      } catch (...) {
        // The body's failure is the one reported.
      }
      throw;
    }
    EndWrite();
  } else {
    try {
      auto result = body();
      EndWrite();
      return result;
    } catch (...) {
      try {
        EndWrite();
      } catch (...) {
      }
      throw;
    }
  }
}
