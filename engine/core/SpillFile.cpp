#include "engine/core/SpillFile.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/core/OSWrappers.h"
#include "platform/os/Errors.h"

namespace {

using Guard = std::lock_guard<os::CriticalSection>;

std::atomic<uint64_t> Limit{DefaultSpillLimit};
std::atomic<uint64_t> Budget{DefaultSpillBudget};
std::atomic<uint64_t> HeldTotal{0};

constexpr uint64_t MaxPosition = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

}  // namespace

uint64_t SpillLimit() { return Limit.load(std::memory_order_relaxed); }

void SetSpillLimit(uint64_t bytes) { Limit.store(bytes, std::memory_order_relaxed); }

uint64_t SpillBudget() { return Budget.load(std::memory_order_relaxed); }

void SetSpillBudget(uint64_t bytes) { Budget.store(bytes, std::memory_order_relaxed); }

uint64_t SpillBytesHeld() { return HeldTotal.load(std::memory_order_relaxed); }

TSpillFile::TSpillFile(TDataEngine* engine, std::string name) : TBaseFile(engine, std::move(name)) {}

TSpillFile::~TSpillFile() { Hold(0); }

void TSpillFile::Hold(uint64_t bytes) {
  if (bytes >= Held)
    HeldTotal.fetch_add(bytes - Held, std::memory_order_relaxed);
  else
    HeldTotal.fetch_sub(Held - bytes, std::memory_order_relaxed);
  Held = bytes;
}

bool TSpillFile::Spilled() const {
  Guard g(const_cast<TSpillFile*>(this)->Section());
  return Disk != nullptr;
}

bool TSpillFile::Resident() const { return !Spilled(); }

int64_t TSpillFile::GetSize() {
  Guard g(Section());
  return static_cast<int64_t>(Size);
}

bool TSpillFile::GetIdentity(os::FileIdentity& identity) {
  Guard g(Section());
  return Disk != nullptr && DiskHandle > 0 && Disk->GetIdentity(identity);
}

int32_t TSpillFile::CreateFile(bool newOnly) {
  Guard g(Section());
  // The name is the folder's: a new-only create fails on a disk file of that name as a disk
  // file's create would.
  if (newOnly && OSFileExists(Name)) return -static_cast<int32_t>(VARURU_OSEACCES);
  if (Disk) {
    // Emptied again: the spilled copy is this object's own file.
    if (DiskHandle > 0) Disk->CloseFile(DiskHandle);
    DiskHandle = 0;
    const int32_t deleted = Disk->DeleteFile();
    if (deleted < 0) return deleted;
    Disk.reset();
  }
  Hold(0);
  Memory = std::make_unique<TMemoryFile>(Engine, Name);
  MemoryHandle = Memory->CreateFile(false);
  if (MemoryHandle < 0) {
    const int32_t failed = MemoryHandle;
    Memory.reset();
    MemoryHandle = 0;
    return failed;
  }
  return TBaseFile::CreateFile(newOnly);
}

bool TSpillFile::ReopenDisk() {
  Disk->Exclusive = true;
  Disk->Temporary = Temporary;
  Disk->Hidden = Hidden;
  Disk->ReadOnly = false;
  const int32_t handle = Disk->OpenFile();
  if (handle < 0) return false;
  DiskHandle = handle;
  return true;
}

int32_t TSpillFile::OpenFile() {
  Guard g(Section());
  if (!Memory && !Disk) return -static_cast<int32_t>(VARURU_OSENOENT);
  if (Disk && DiskHandle == 0 && !ReopenDisk()) return -static_cast<int32_t>(MapOSError());
  return AddHandle();
}

void TSpillFile::CloseFile(int32_t handle) {
  Guard g(Section());
  TBaseFile::CloseFile(handle);
  if (UserCount() == 0 && Disk && DiskHandle > 0) {
    Disk->CloseFile(DiskHandle);
    DiskHandle = 0;
  }
}

int32_t TSpillFile::RenameFile(const std::string& newName) {
  Guard g(Section());
  if (Disk) {
    const int32_t result = Disk->RenameFile(newName);
    if (result < 0) return result;
  }
  return TBaseFile::RenameFile(newName);
}

int32_t TSpillFile::DeleteFile() {
  Guard g(Section());
  if (Disk) {
    if (DiskHandle > 0) Disk->CloseFile(DiskHandle);
    DiskHandle = 0;
    const int32_t result = Disk->DeleteFile();
    if (result < 0) return result;
    Disk.reset();
  }
  Memory.reset();
  MemoryHandle = 0;
  Hold(0);
  Size = 0;
  return 0;
}

bool TSpillFile::Spill() {
  auto disk = std::make_unique<TPhysicalFile>(Engine, Name);
  disk->Exclusive = true;
  disk->Temporary = Temporary;
  disk->Hidden = Hidden;
  // New-only: a file that took the name on disk since the name was chosen is not ours to
  // overwrite.
  const int32_t handle = disk->CreateFile(true);
  if (handle < 0) {
    if (handle == -static_cast<int32_t>(VARURU_OSEACCES)) os::SetLastError(os::ERROR_FILE_EXISTS);
    return false;
  }
  std::vector<uint8_t> buffer(MemoryFileBlockSize);
  for (uint64_t at = 0; at < Size; at += buffer.size()) {
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), Size - at));
    if (Memory->ReadAt(MemoryHandle, at, buffer.data(), count) != count ||
        disk->WriteAt(handle, at, buffer.data(), count) != count) {
      const uint32_t error = os::LastError();
      disk->CloseFile(handle);
      disk->DeleteFile();
      os::SetLastError(error);
      return false;
    }
  }
  Disk = std::move(disk);
  DiskHandle = handle;
  Memory.reset();
  MemoryHandle = 0;
  Hold(0);
  return true;
}

int64_t TSpillFile::TransferAt(uint64_t position, void* buffer, uint32_t count) {
  if (position > MaxPosition) {
    os::SetLastError(os::ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (Disk) return Disk->ReadAt(DiskHandle, position, buffer, count);
  return Memory->ReadAt(MemoryHandle, position, buffer, count);
}

int64_t TSpillFile::StoreAt(uint64_t position, const void* buffer, uint32_t count) {
  if (position > MaxPosition - count) {
    os::SetLastError(os::ERROR_INVALID_PARAMETER);
    return -1;
  }
  const uint64_t end = position + count;
  const uint64_t growth = end > Size ? end - Size : 0;
  if (!Disk && (end > SpillLimit() || SpillBytesHeld() + growth > SpillBudget()) && !Spill()) return -1;
  if (!Disk) {
    const int64_t n = Memory->WriteAt(MemoryHandle, position, buffer, count);
    if (n >= 0) Size = static_cast<uint64_t>(Memory->GetSize());
    Hold(Size);
    return n;
  }
  const int64_t n = Disk->WriteAt(DiskHandle, position, buffer, count);
  if (n >= 0) Size = count == 0 ? position : std::max(Size, end);
  return n;
}

int64_t TSpillFile::Read(int32_t handle, void* buffer, uint32_t count) {
  Guard g(Section());
  uint64_t* position = HandlePosition(handle);
  if (!position) return 0;
  const int64_t n = TransferAt(*position, buffer, count);
  if (n > 0) *position += static_cast<uint64_t>(n);
  return n;
}

int64_t TSpillFile::Write(int32_t handle, const void* buffer, uint32_t count) {
  Guard g(Section());
  uint64_t* position = HandlePosition(handle);
  if (!position) return 0;
  const int64_t n = StoreAt(*position, buffer, count);
  if (n > 0) *position += static_cast<uint64_t>(n);
  return n;
}

int64_t TSpillFile::ReadAt(int32_t handle, uint64_t position, void* buffer, uint32_t count) {
  Guard g(Section());
  if (!HandlePosition(handle)) return 0;
  return TransferAt(position, buffer, count);
}

int64_t TSpillFile::WriteAt(int32_t handle, uint64_t position, const void* buffer, uint32_t count) {
  Guard g(Section());
  if (!HandlePosition(handle)) return 0;
  return StoreAt(position, buffer, count);
}

bool TSpillFile::Flush() {
  Guard g(Section());
  return Disk == nullptr || Disk->Flush();
}
