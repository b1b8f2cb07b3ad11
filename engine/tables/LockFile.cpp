#include "engine/tables/LockFile.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <stdexcept>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/OSWrappers.h"
#include "engine/core/StringRoutines.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/DataSession.h"
#include "platform/classlib/StringList.h"
#include "platform/os/Clock.h"
#include "platform/os/LockWait.h"

namespace {

constexpr uint64_t DefaultRegionSize = 65535;  // lock-file region and one slot
constexpr uint64_t DefaultTransRegionSize = 4096;
constexpr uint32_t MaxChangeCounter = 2147483647;
constexpr uint32_t HeaderSize = 8;  // counter and L
constexpr uint16_t OpenAttempts = 11;
constexpr uint32_t OpenAttemptWaitMs = 100;

uint64_t Setting(uint64_t value, uint64_t fallback) { return value != 0 ? value : fallback; }

// r for a random read lock: 1..65534. Each thread draws from its own generator, seeded again
// after a fork so that parent and child do not draw the same bytes.
uint16_t RandomReadOffset() {
  thread_local std::minstd_rand generator;
  thread_local uint32_t seededFor = 0;
  const uint32_t process = GetProcessIdent();
  if (seededFor != process) {
    std::random_device device;
    generator.seed(device() ^ process ^ (GetThreadIdent() << 16));
    seededFor = process;
  }
  const uint32_t value = static_cast<uint32_t>(generator() % 65535);  // 0..65534
  return static_cast<uint16_t>(std::max<uint32_t>(1, value));
}

std::string Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return std::string(s);
}

bool SameTableName(const std::string& a, const std::string& b) { return LocaleCompare(0, a, b, true) == 0; }

}  // namespace

// ---- TDataTableLocks ----------------------------------------------------------------------

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks* owner, int32_t slot, std::string tableName)
    : Owner(owner), Slot(slot), TableName(std::move(tableName)) {}

std::string TDataTableLocks::GetDatabaseName() const { return Owner->GetDatabaseName(); }

bool TDataTableLocks::ReadLock() {
  if ((LockState & (lsRead | lsWrite | lsChange)) != 0) return false;
  const TDataEngine* e = Owner->Engine();
  uint16_t r = 0;
  if (!Owner->TryReadLock(Owner->SlotStart(Slot), e->TableReadLockRetryCount, e->TableReadLockWaitTime, r))
    RaiseError(Owner->Engine(), VARURU_READLOCK, {}, {}, GetDatabaseName(), TableName);
  ReadOffset = r;
  LockState |= lsRead;
  return true;
}

void TDataTableLocks::ReadUnlock() {
  if ((LockState & lsRead) == 0) return;
  LockState &= static_cast<uint8_t>(~lsRead);
  if (!Owner->UnlockRange(Owner->SlotStart(Slot) + ReadOffset - 1, 1))
    RaiseError(Owner->Engine(), VARURU_READUNLOCK, {}, {}, GetDatabaseName(), TableName);
}

bool TDataTableLocks::WriteLock(bool withChangeLock) {
  if ((LockState & lsWrite) != 0) {
    RunKeeps = false;  // the bracket now holds what the run kept
    return false;
  }
  RunKeeps = false;
  const TDataEngine* e = Owner->Engine();
  const uint32_t retries = e->TableWriteLockRetryCount;
  const uint16_t wait = e->TableWriteLockWaitTime;
  bool changeTaken = false;
  if (withChangeLock && (LockState & lsChange) == 0) {
    if (!Owner->TryLockRange(Owner->ChangeLockByte(Slot), 1, retries, wait))
      RaiseError(Owner->Engine(), VARURU_WRITELOCK, {}, {}, GetDatabaseName(), TableName);
    LockState |= lsChange;
    changeTaken = true;
  }
  if (!Owner->TryLockRange(Owner->SlotStart(Slot), Setting(e->Limits.LockFileSlotSize, DefaultRegionSize), retries,
                           wait)) {
    if (changeTaken) {
      // A failed write lock leaves no change lock of its own behind; should even this release
      // fail, the write lock's failure is still the one reported.
      Owner->UnlockRange(Owner->ChangeLockByte(Slot), 1);
      LockState &= static_cast<uint8_t>(~lsChange);
    }
    RaiseError(Owner->Engine(), VARURU_WRITELOCK, {}, {}, GetDatabaseName(), TableName);
  }
  LockState |= lsWrite;
  return changeTaken;
}

void TDataTableLocks::WriteUnlock(bool releaseChangeLock) {
  if (RunOpen && !releaseChangeLock && (LockState & lsWrite) != 0) {
    RunKeeps = true;
    return;
  }
  RunKeeps = false;
  const TDataEngine* e = Owner->Engine();
  bool failed = false;
  if ((LockState & lsWrite) != 0) {
    LockState &= static_cast<uint8_t>(~lsWrite);
    failed = !Owner->UnlockRange(Owner->SlotStart(Slot), Setting(e->Limits.LockFileSlotSize, DefaultRegionSize));
  }
  if (releaseChangeLock && (LockState & lsChange) != 0) {
    LockState &= static_cast<uint8_t>(~lsChange);
    failed = !Owner->UnlockRange(Owner->ChangeLockByte(Slot), 1) || failed;
  }
  if (failed) RaiseError(Owner->Engine(), VARURU_WRITEUNLOCK, {}, {}, GetDatabaseName(), TableName);
}

void TDataTableLocks::EndWriteRun() {
  RunOpen = false;
  PauseWriteRun();
}

void TDataTableLocks::PauseWriteRun() {
  if (!RunKeeps) return;
  RunKeeps = false;
  if ((LockState & lsWrite) == 0) return;
  LockState &= static_cast<uint8_t>(~lsWrite);
  if (!Owner->UnlockRange(Owner->SlotStart(Slot), Setting(Owner->Engine()->Limits.LockFileSlotSize, DefaultRegionSize)))
    RaiseError(Owner->Engine(), VARURU_WRITEUNLOCK, {}, {}, GetDatabaseName(), TableName);
}

void TDataTableLocks::MarkChangeLock(bool held) {
  if (held)
    LockState |= lsChange;
  else
    LockState &= static_cast<uint8_t>(~lsChange);
}

// ---- TDataDirectoryLocks ------------------------------------------------------------------

TDataDirectoryLocks::TDataDirectoryLocks(TDataDirectory* directory)
    : Directory(directory), File(directory->GetEngine()) {}

TDataDirectoryLocks::~TDataDirectoryLocks() {
  ReleaseAll();
  File.CloseFile();
}

TDataEngine* TDataDirectoryLocks::Engine() const { return Directory->GetEngine(); }

std::string TDataDirectoryLocks::GetDatabaseName() const { return Directory->GetDatabaseName(); }

void TDataDirectoryLocks::RaiseDatabaseError(uint16_t code) const {
  RaiseError(Engine(), code, {}, {}, GetDatabaseName());
}

// ---- Positions ----

uint64_t TDataDirectoryLocks::LockBase() const {
  const TDataEngine* e = Engine();
  // The engine fixes the base when it starts; before that it follows the large-file setting.
  return Setting(e->Limits.LockFileLockBase, e->LargeFileSupport ? 0x7FFFFFFFFFFFFFFFull : 0xFFFFFFFFull);
}

uint64_t TDataDirectoryLocks::LockFileRegionStart() const {
  return LockBase() - Setting(Engine()->Limits.LockFileRegionSize, DefaultRegionSize);
}

uint64_t TDataDirectoryLocks::TransRegionStart() const {
  return LockFileRegionStart() - Setting(Engine()->Limits.TransRegionSize, DefaultTransRegionSize);
}

uint64_t TDataDirectoryLocks::ChangeLockByte(int32_t slot) const {
  return LockFileRegionStart() - static_cast<uint64_t>(static_cast<uint32_t>(slot));
}

uint64_t TDataDirectoryLocks::SlotStart(int32_t slot) const {
  return TransRegionStart() -
         Setting(Engine()->Limits.LockFileSlotSize, DefaultRegionSize) * static_cast<uint32_t>(slot);
}

uint64_t TDataDirectoryLocks::AllSlotsStart() const { return SlotStart(MaxLockFileTables); }

// ---- Primitives ----

// A wait between tries ends early when a thread of this process lets a lock go, and at once
// when the thread's waits are cancelled (a stopping server): the lock is then refused.
// A read lock refused by a byte another session of this process holds does not wait for that
// byte: it draws another after the wait time, as it does when another process holds it. The
// holder may keep its byte for a whole scan, or wait in its turn for a byte this thread holds.
bool TDataDirectoryLocks::TryReadLock(uint64_t start, uint32_t retries, uint16_t waitMs, uint16_t& r) {
  os::LockRetry retry(retries, waitMs, false);
  for (;;) {
    const uint16_t offset = RandomReadOffset();
    if (NoFile) {
      r = offset;
      return true;
    }
    const uint64_t mark = retry.Mark();
    if (File.SetRegionLock(true, start + offset - 1, 1)) {
      r = offset;
      return true;
    }
    if (!retry.Wait(mark)) return false;
  }
}

bool TDataDirectoryLocks::TryLockRange(uint64_t position, uint64_t length, uint32_t retries, uint16_t waitMs) {
  if (NoFile) return true;
  os::LockRetry retry(retries, waitMs);
  for (;;) {
    const uint64_t mark = retry.Mark();
    if (File.SetRegionLock(true, position, length)) return true;
    if (!retry.Wait(mark)) return false;
  }
}

bool TDataDirectoryLocks::UnlockRange(uint64_t position, uint64_t length) {
  return NoFile || File.SetRegionLock(false, position, length);
}

// ---- Lock-file locks ----

void TDataDirectoryLocks::LockFileReadLock() {
  uint16_t r = 0;
  if (!TryReadLock(LockFileRegionStart(), LockFileRetryCount, LockFileWaitTime, r))
    RaiseDatabaseError(VARURU_LOCKREADLOCK);
  ReadOffset = r;
}

void TDataDirectoryLocks::LockFileReadUnlock() {
  if (!UnlockRange(LockFileRegionStart() + ReadOffset - 1, 1)) RaiseDatabaseError(VARURU_LOCKREADUNLOCK);
}

void TDataDirectoryLocks::LockFileWriteLock() {
  if (!TryLockRange(LockFileRegionStart(), Setting(Engine()->Limits.LockFileRegionSize, DefaultRegionSize),
                    LockFileRetryCount, LockFileWaitTime))
    RaiseDatabaseError(VARURU_LOCKWRITELOCK);
}

void TDataDirectoryLocks::LockFileWriteUnlock() {
  if (!UnlockRange(LockFileRegionStart(), Setting(Engine()->Limits.LockFileRegionSize, DefaultRegionSize)))
    RaiseDatabaseError(VARURU_LOCKWRITEUNLOCK);
}

void TDataDirectoryLocks::TransactionLock() {
  const TDataEngine* e = Engine();
  if (!TryLockRange(TransRegionStart(), Setting(e->Limits.TransRegionSize, DefaultTransRegionSize),
                    e->TableTransLockRetryCount, e->TableTransLockWaitTime))
    RaiseDatabaseError(VARURU_TRANSLOCK);
  TransactionHeld = !NoFile;
  for (auto& t : Tables) t->MarkChangeLock(true);
}

void TDataDirectoryLocks::TransactionUnlock() {
  const bool released = UnlockRange(TransRegionStart(), Setting(Engine()->Limits.TransRegionSize, DefaultTransRegionSize));
  TransactionHeld = false;
  for (auto& t : Tables) t->MarkChangeLock(false);
  if (!released) RaiseDatabaseError(VARURU_TRANSUNLOCK);
}

void TDataDirectoryLocks::AllTablesWriteLock() {
  const TDataEngine* e = Engine();
  const uint64_t length = Setting(e->Limits.LockFileSlotSize, DefaultRegionSize) * MaxLockFileTables;
  if (!TryLockRange(AllSlotsStart(), length, e->TableWriteLockRetryCount, e->TableWriteLockWaitTime))
    RaiseDatabaseError(VARURU_TRANSLOCK);
  AllTablesHeld = !NoFile;
  for (auto& t : Tables) t->LockState |= TDataTableLocks::lsWrite;
}

void TDataDirectoryLocks::AllTablesWriteUnlock() {
  const uint64_t length = Setting(Engine()->Limits.LockFileSlotSize, DefaultRegionSize) * MaxLockFileTables;
  const bool released = UnlockRange(AllSlotsStart(), length);
  AllTablesHeld = false;
  for (auto& t : Tables) t->LockState &= static_cast<uint8_t>(~TDataTableLocks::lsWrite);
  if (!released) RaiseDatabaseError(VARURU_TRANSUNLOCK);
}

void TDataDirectoryLocks::ReleaseAll() noexcept {
  if (NoFile || !File.IsOpen) return;
  const uint64_t slotSize = Setting(Engine()->Limits.LockFileSlotSize, DefaultRegionSize);
  if (AllTablesHeld) {
    File.SetRegionLock(false, AllSlotsStart(), slotSize * MaxLockFileTables);
    for (auto& t : Tables) t->LockState &= static_cast<uint8_t>(~TDataTableLocks::lsWrite);
    AllTablesHeld = false;
  }
  if (TransactionHeld) {
    File.SetRegionLock(false, TransRegionStart(), Setting(Engine()->Limits.TransRegionSize, DefaultTransRegionSize));
    for (auto& t : Tables) t->MarkChangeLock(false);
    TransactionHeld = false;
  }
  // What is left set is held for real. Failures cannot be reported from here; a lock that
  // will not go is one this handle no longer has.
  for (auto& t : Tables) {
    if (t->LockState & TDataTableLocks::lsRead) File.SetRegionLock(false, SlotStart(t->Slot) + t->ReadOffset - 1, 1);
    if (t->LockState & TDataTableLocks::lsWrite) File.SetRegionLock(false, SlotStart(t->Slot), slotSize);
    if (t->LockState & TDataTableLocks::lsChange) File.SetRegionLock(false, ChangeLockByte(t->Slot), 1);
    t->LockState = 0;
    t->RunKeeps = false;
  }
}

// ---- The file ----

void TDataDirectoryLocks::ReadLockFile() {
  if (NoFile) return;
  struct TSection {
    TEngineFile& F;
    explicit TSection(TEngineFile& f) : F(f) { F.EnterFileSection(); }
    ~TSection() { F.LeaveFileSection(); }
  } section(File);

  // A file cut short (a writer that died, or one just made) reads as far as it goes: missing
  // header bytes count as zero, and only whole names inside both L and the file are taken.
  uint8_t header[HeaderSize] = {};
  const uint32_t got = File.ReadAt(0, header, HeaderSize, true);
  const uint32_t counter = got >= 4 ? GetU32(header) : 0;
  if (counter == ChangeCounter) return;
  const uint32_t blockLength = got >= HeaderSize ? GetU32(header + 4) : 4;
  const uint64_t size = File.GetSize();
  uint64_t namesLength = blockLength >= 4 ? blockLength - 4 : 0;
  namesLength = std::min<uint64_t>(namesLength, size > HeaderSize ? size - HeaderSize : 0);
  namesLength = std::min<uint64_t>(namesLength, uint64_t{MaxLockFileTables} * 256);
  std::vector<uint8_t> names(static_cast<size_t>(namesLength));
  const uint32_t read =
      namesLength == 0 ? 0 : File.ReadAt(HeaderSize, names.data(), static_cast<uint32_t>(namesLength), true);

  ChangeCounter = counter;
  size_t pos = 0;
  for (int32_t slot = 1; slot <= MaxLockFileTables && pos < read; ++slot) {
    const size_t length = names[pos];
    if (pos + 1 + length > read) break;
    if (static_cast<size_t>(slot) > Tables.size()) {
      Tables.push_back(std::make_unique<TDataTableLocks>(
          this, slot, std::string(reinterpret_cast<const char*>(names.data() + pos + 1), length)));
    }
    pos += length + 1;
  }
}

void TDataDirectoryLocks::WriteLockFile() {
  if (NoFile) return;
  const uint32_t counter = ChangeCounter >= MaxChangeCounter ? 1 : ChangeCounter + 1;
  std::vector<uint8_t> image(HeaderSize);
  for (const auto& t : Tables) {
    image.push_back(static_cast<uint8_t>(t->TableName.size()));  // names are kept to 255 bytes
    image.insert(image.end(), t->TableName.begin(), t->TableName.end());
  }
  PutU32(image.data(), counter);
  PutU32(image.data() + 4, static_cast<uint32_t>(image.size() - HeaderSize + 4));
  File.WriteAt(0, image.data(), static_cast<uint32_t>(image.size()));
  File.Flush();
  ChangeCounter = counter;
}

void TDataDirectoryLocks::OpenLockFile() {
  File.FileName = Directory->GetDirectory() + LockFileName;
  File.InMemory = Directory->IsMemory();
  File.Exclusive = false;

  if (!File.FileExists()) {
    // Made only when absent: of two processes that both saw no file, the second fails here
    // and opens the one the first filled, instead of emptying it.
    try {
      File.CreateNew = true;
      File.CreateFile();
      File.CreateNew = false;
      ChangeCounter = 0;
      TStringList names;
      Directory->GetTableNames(names);
      for (int i = 0; i < names.Count() && i < MaxLockFileTables; ++i)
        Tables.push_back(std::make_unique<TDataTableLocks>(this, i + 1, ToShortString(names[i])));
      WriteLockFile();
      File.CloseFile();
    } catch (...) {
      // Not an error: when another process made the file first it is opened below; a folder
      // that takes no file leaves the directory without a lock file.
      File.CreateNew = false;
      File.CloseFile();
      Tables.clear();
      ChangeCounter = 0;
      NoFile = true;
    }
  }
  if (!File.FileExists()) {
    NoFile = true;
    return;
  }

  for (uint16_t attempt = 0; attempt < OpenAttempts && File.FileExists(); ++attempt) {
    try {
      File.ReadOnly = false;
      File.OpenFile();
      if (File.ReadOnly && !File.ReadOnlyAttribute) {
        // Opened for reading only without the attribute asking for it: the writing open was
        // refused, most likely while the maker still held the new file. Tried again; a file
        // that stays unwritable leaves the directory without a lock file.
        File.CloseFile();
        throw std::runtime_error("lock file opened for reading only");
      }
      NoFile = File.ReadOnlyAttribute;
      if (Tables.empty()) {
        LockFileReadLock();
        try {
          ReadLockFile();
        } catch (...) {
          LockFileReadUnlock();
          throw;
        }
        LockFileReadUnlock();
        if (!NoFile && ChangeCounter == 0) FillNewLockFile();
      }
      break;
    } catch (...) {
      // Counted and tried again: the maker may still hold the new file exclusively.
      os::Sleep(OpenAttemptWaitMs);
    }
  }
  if (!File.IsOpen) NoFile = true;
}

void TDataDirectoryLocks::FillNewLockFile() {
  LockFileWriteLock();
  try {
    ReadLockFile();
    if (ChangeCounter == 0 && Tables.empty()) {
      TStringList names;
      Directory->GetTableNames(names);
      for (int i = 0; i < names.Count() && i < MaxLockFileTables; ++i)
        Tables.push_back(std::make_unique<TDataTableLocks>(this, i + 1, ToShortString(names[i])));
      WriteLockFile();
    }
  } catch (...) {
    Tables.clear();
    ChangeCounter = 0;
    try {
      LockFileWriteUnlock();
    } catch (...) {
    }
    throw;
  }
  LockFileWriteUnlock();
}

TDataTableLocks* TDataDirectoryLocks::FindOrAddTable(const std::string& tableName) {
  const std::string name = ToShortString(Trimmed(tableName));
  LockFileWriteLock();
  TDataTableLocks* entry = nullptr;
  try {
    ReadLockFile();
    for (const auto& t : Tables) {
      if (SameTableName(t->TableName, name)) {
        entry = t.get();
        break;
      }
    }
    if (entry == nullptr) {
      if (Tables.size() >= static_cast<size_t>(MaxLockFileTables)) RaiseDatabaseError(VARURU_DATABASEFULL);
      Tables.push_back(std::make_unique<TDataTableLocks>(this, static_cast<int32_t>(Tables.size() + 1), name));
      try {
        WriteLockFile();
      } catch (...) {
        Tables.pop_back();
        throw;
      }
      entry = Tables.back().get();
    }
  } catch (...) {
    // The failure that ended the work is the one reported, not a failing release after it.
    try {
      LockFileWriteUnlock();
    } catch (...) {
    }
    throw;
  }
  LockFileWriteUnlock();
  return entry;
}
