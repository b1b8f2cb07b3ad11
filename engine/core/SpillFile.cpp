#include "engine/core/SpillFile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/core/OSWrappers.h"
#include "platform/os/Errors.h"
#include "platform/os/FileSystem.h"

namespace {

using Guard = std::lock_guard<os::CriticalSection>;

std::atomic<uint64_t> Limit{DefaultSpillLimit};
std::atomic<uint64_t> Budget{DefaultSpillBudget};
std::atomic<uint64_t> HeldTotal{0};

constexpr uint64_t MaxPosition = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// The blocks that hold n bytes.
uint64_t BlocksFor(uint64_t n) { return (n + MemoryFileBlockSize - 1) / MemoryFileBlockSize; }

// The blocks spill files gave back, for the next ones to take (SpillPoolBytes at most). Never
// destroyed: a spill file may go after the process's static objects.
struct TBlockPool {
  std::mutex Lock;                                // guards Free
  std::vector<std::unique_ptr<uint8_t[]>> Free;   // each MemoryFileBlockSize bytes
};

TBlockPool& Pool() {
  static TBlockPool* const pool = new TBlockPool;
  return *pool;
}

// A zeroed block; throws std::bad_alloc when memory runs out.
std::unique_ptr<uint8_t[]> TakeBlock() {
  {
    TBlockPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.Lock);
    if (!pool.Free.empty()) {
      std::unique_ptr<uint8_t[]> block = std::move(pool.Free.back());
      pool.Free.pop_back();
      std::memset(block.get(), 0, MemoryFileBlockSize);
      return block;
    }
  }
  return std::make_unique<uint8_t[]>(MemoryFileBlockSize);  // zeroed
}

void GiveBlock(std::unique_ptr<uint8_t[]> block) {
  TBlockPool& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.Lock);
  if (uint64_t{MemoryFileBlockSize} * (pool.Free.size() + 1) > SpillPoolBytes) return;
  pool.Free.push_back(std::move(block));
}

}  // namespace

uint64_t SpillLimit() { return Limit.load(std::memory_order_relaxed); }

void SetSpillLimit(uint64_t bytes) { Limit.store(bytes, std::memory_order_relaxed); }

uint64_t SpillBudget() { return Budget.load(std::memory_order_relaxed); }

void SetSpillBudget(uint64_t bytes) { Budget.store(bytes, std::memory_order_relaxed); }

uint64_t SpillBytesHeld() { return HeldTotal.load(std::memory_order_relaxed); }

TSpillFile::TSpillFile(TDataEngine* engine, std::string name) : TBaseFile(engine, std::move(name)) {}

TSpillFile::~TSpillFile() { ReleaseBlocks(); }

bool TSpillFile::Cover(uint64_t n) {
  const uint64_t wanted = BlocksFor(n);
  const size_t had = Blocks.size();
  try {
    while (Blocks.size() < wanted) Blocks.push_back(TakeBlock());
  } catch (const std::bad_alloc&) {
    while (Blocks.size() > had) {
      GiveBlock(std::move(Blocks.back()));
      Blocks.pop_back();
    }
    os::SetLastError(os::ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  Hold();
  return true;
}

void TSpillFile::ReleaseBlocks(size_t keep) {
  while (Blocks.size() > keep) {
    GiveBlock(std::move(Blocks.back()));
    Blocks.pop_back();
  }
  Hold();
}

void TSpillFile::Hold() {
  const uint64_t bytes = uint64_t{MemoryFileBlockSize} * Blocks.size();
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
  // The name is the folder's: a new-only create fails on a disk file of exactly that name. A
  // statement's result names have no letter but the extension's, so the exact look-up answers
  // without listing the folder; a file that takes the name in another spelling is still
  // refused by the spill's own new-only create, before anything is written.
  if (newOnly && os::ExactFileExists(Name)) return -static_cast<int32_t>(VARURU_OSEACCES);
  if (Disk) {
    // Emptied again: the spilled copy is this object's own file.
    if (DiskHandle > 0) Disk->CloseFile(DiskHandle);
    DiskHandle = 0;
    const int32_t deleted = Disk->DeleteFile();
    if (deleted < 0) return deleted;
    Disk.reset();
  }
  ReleaseBlocks();
  Size = 0;
  InMemory = true;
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
  if (!InMemory && !Disk) return -static_cast<int32_t>(VARURU_OSENOENT);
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
  ReleaseBlocks();
  InMemory = false;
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
  for (uint64_t at = 0; at < Size; at += MemoryFileBlockSize) {
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(MemoryFileBlockSize, Size - at));
    if (disk->WriteAt(handle, at, Blocks[at / MemoryFileBlockSize].get(), count) != count) {
      const uint32_t error = os::LastError();
      disk->CloseFile(handle);
      disk->DeleteFile();
      os::SetLastError(error);
      return false;
    }
  }
  Disk = std::move(disk);
  DiskHandle = handle;
  ReleaseBlocks();
  InMemory = false;
  return true;
}

int64_t TSpillFile::TransferAt(uint64_t position, void* buffer, uint32_t count) {
  if (position > MaxPosition) {
    os::SetLastError(os::ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (Disk) return Disk->ReadAt(DiskHandle, position, buffer, count);
  // A position at or beyond the size reads nothing; otherwise up to the size.
  if (position >= Size) return 0;
  const uint64_t n = std::min<uint64_t>(count, Size - position);
  CopyFromBlocks(Blocks, position, static_cast<uint8_t*>(buffer), n);
  return static_cast<int64_t>(n);
}

int64_t TSpillFile::StoreAt(uint64_t position, const void* buffer, uint32_t count) {
  if (position > MaxPosition - count) {
    os::SetLastError(os::ERROR_INVALID_PARAMETER);
    return -1;
  }
  const uint64_t end = position + count;
  // The budget counts the blocks held, whatever part of them the contents fill.
  const uint64_t blocks = BlocksFor(end);
  const uint64_t growth = uint64_t{MemoryFileBlockSize} * (blocks - std::min<uint64_t>(blocks, Blocks.size()));
  if (!Disk && (end > SpillLimit() || SpillBytesHeld() + growth > SpillBudget()) && !Spill()) return -1;
  if (!Disk) {
    if (end > MaxMemoryFileSize) {
      os::SetLastError(os::ERROR_FILE_TOO_LARGE);
      return -1;
    }
    if (count == 0) {
      // Cut or extended at the position; the bytes past the new size read zero again. A cut
      // gives back the blocks past the new size: an emptied result (a statement run again)
      // keeps no memory it does not use.
      if (!Cover(end)) return -1;
      ReleaseBlocks(BlocksFor(end));
      if (end < Size) ZeroBlockRange(Blocks, end, Size);
      Size = end;
    } else {
      if (end > Size && !Cover(end)) return -1;
      CopyToBlocks(Blocks, position, static_cast<const uint8_t*>(buffer), count);
      Size = std::max(Size, end);
    }
    return count;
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
