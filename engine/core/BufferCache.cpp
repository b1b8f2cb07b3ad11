#include "engine/core/BufferCache.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/core/BaseFile.h"
#include "engine/core/DataEngine.h"

namespace {

using Guard = std::lock_guard<os::CriticalSection>;

constexpr size_t ScratchStep = 4096;
// Longest run one flush writes at once, and longest run one read brings in: merging saves
// system calls, and the scratch buffers stay small even after a large transaction.
constexpr uint64_t MaxWriteRun = 1u << 20;
constexpr uint64_t MaxReadRun = 16u << 20;

void GrowScratch(std::vector<uint8_t>& buffer, uint64_t n) {
  if (buffer.size() < n) buffer.resize((n + ScratchStep - 1) / ScratchStep * ScratchStep);
}

}  // namespace

// ---- TBuffer ------------------------------------------------------------------------------

TBuffer::TBuffer(TBufferedFile* owner) : Owner(owner) { SetSize(owner->GetBufferSize()); }

TBuffer::~TBuffer() = default;

void TBuffer::SetSize(uint32_t n) {
  if (n == UsedBytes) return;
  if (n > AllocatedBytes) {
    const uint32_t step = std::max<uint32_t>(Owner->GetAllocationBlock(), 1);
    const uint64_t allocated = (uint64_t{n} + step - 1) / step * step;
    auto bytes = std::make_unique<uint8_t[]>(allocated);  // zeroed
    if (UsedBytes > 0) std::memcpy(bytes.get(), Bytes.get(), UsedBytes);
    Bytes = std::move(bytes);
    AllocatedBytes = static_cast<uint32_t>(std::min<uint64_t>(allocated, UINT32_MAX));
  } else if (n > UsedBytes) {
    std::memset(Bytes.get() + UsedBytes, 0, n - UsedBytes);
  }
  UsedBytes = n;
}

void TBuffer::SetBufferNo(uint32_t n) { BufferNo = n; }

void TBuffer::Assign(const TBuffer& other) {
  Modified = other.Modified;
  BufferNo = other.BufferNo;
  const uint32_t n = std::min(UsedBytes, other.UsedBytes);
  if (n > 0) std::memcpy(Bytes.get(), other.Bytes.get(), n);
}

void TBuffer::SetData(const uint8_t* src, size_t length) {
  const size_t n = std::min<size_t>(UsedBytes, length);
  if (n > 0) std::memcpy(Bytes.get(), src, n);
  Modified = true;
}

void TBuffer::GetData(uint8_t* dst, size_t length) const {
  const size_t n = std::min<size_t>(UsedBytes, length);
  if (n > 0) std::memcpy(dst, Bytes.get(), n);
}

void TBuffer::Clear(uint8_t) {
  if (AllocatedBytes > 0) std::memset(Bytes.get(), 0, AllocatedBytes);
  Modified = false;
}

void TBuffer::LoadImage(const uint8_t* image, size_t length) {
  const size_t n = std::min<size_t>(UsedBytes, length);
  if (n > 0) std::memcpy(Bytes.get(), image, n);
  if (n < UsedBytes) std::memset(Bytes.get() + n, 0, UsedBytes - n);
  Modified = false;
}

void TBuffer::SaveImage(uint8_t* image, size_t length) {
  const size_t n = std::min<size_t>(UsedBytes, length);
  if (n > 0) std::memcpy(image, Bytes.get(), n);
  if (n < length) std::memset(image + n, 0, length - n);
  Modified = false;
}

bool TBuffer::SameAs(const TBuffer& other) const {
  return UsedBytes == other.UsedBytes && (UsedBytes == 0 || std::memcmp(Bytes.get(), other.Bytes.get(), UsedBytes) == 0);
}

bool TBuffer::SameData(const uint8_t* mem, size_t length) const {
  return length >= UsedBytes && (UsedBytes == 0 || std::memcmp(Bytes.get(), mem, UsedBytes) == 0);
}

// ---- TBufferStack -------------------------------------------------------------------------

std::unique_ptr<TBuffer> TBufferStack::Pop(uint8_t arg) {
  std::unique_ptr<TBuffer> buffer;
  if (!Spares.empty()) {
    buffer = std::move(Spares.back());
    Spares.pop_back();
  } else {
    buffer = Owner->CreateBuffer();
  }
  buffer->Clear(arg);
  buffer->ClearUses();
  return buffer;
}

void TBufferStack::Push(std::unique_ptr<TBuffer>& buffer) {
  if (!buffer) return;
  if (Spares.size() < Owner->GetSpareBufferLimit()) {
    buffer->BufferNo = 0;
    buffer->Older = buffer->Newer = nullptr;
    buffer->Orphaned = false;
    Spares.push_back(std::move(buffer));
  }
  buffer.reset();
}

// ---- TBufferedFile: life and names --------------------------------------------------------

TBufferedFile::TBufferedFile(TDataEngine* engine, TTableFileOwner* table)
    : TEngineFile(engine), Table(table), BufferStack(this) {}

TBufferedFile::~TBufferedFile() {
  // No virtual call from here on: the file class is gone. The buffers go with the members.
  if (IsOpen) TEngineFile::CloseFile();
}

void TBufferedFile::OpenFile() {
  if (!IsOpen) TEngineFile::OpenFile();
}

void TBufferedFile::CloseFile() {
  if (IsOpen) FreeBuffers();
  TEngineFile::CloseFile();
}

std::string TBufferedFile::GetTableName() const { return Table->GetTableName(); }
std::string TBufferedFile::GetDatabaseName() const { return Table->GetDatabaseName(); }

void TBufferedFile::RaiseTableError(uint16_t code) const {
  RaiseError(Engine(), code, {}, {}, GetDatabaseName(), GetTableName());
}

uint64_t TBufferedFile::GetMaxFileSize() const {
  const uint64_t limit = Engine()->Limits.MaxFileSize;
  return InMemory ? std::min(limit, MaxMemoryFileSize) : limit;
}

uint32_t TBufferedFile::CacheCapacityFor(int32_t sizeSetting, int32_t countSetting, uint32_t unitSize) {
  const uint32_t count = static_cast<uint32_t>(std::max(countSetting, 0));
  if (unitSize == 0) return std::max<uint32_t>(count, 1);
  const uint32_t bySize = static_cast<uint32_t>(std::max(sizeSetting, 0)) / unitSize;
  return std::max<uint32_t>(std::min(bySize, count), 1);
}

uint64_t TBufferedFile::CalcFileSize() { return GetHeaderSize() + uint64_t{GetBufferCount()} * GetBufferSize(); }

uint32_t TBufferedFile::CachedCount() const {
  Guard g(CacheLock);
  return static_cast<uint32_t>(CacheList.size());
}

uint32_t TBufferedFile::CacheLimit() const {
  Guard g(CacheLock);
  return CacheCapacity;
}

uint32_t TBufferedFile::GetReadAheadCount(TTableFileCursor*, uint8_t) { return 1; }

void TBufferedFile::ResetCache() {
  Guard g(CacheLock);
  CacheCapacity = GetCacheCapacity();
  NoVictim = false;
  ReadAheadLimit.store(std::max<uint32_t>(GetReadAheadLimit(), 1), std::memory_order_relaxed);
}

void TBufferedFile::WriteTableBytes(uint64_t position, const void* buffer, uint32_t count) {
  Table->BeforeFileWrite(*this, position, count == 0 ? UINT64_MAX : count, count == 0 ? nullptr : buffer);
  WriteAt(position, buffer, count);
}

void TBufferedFile::TrackWrittenUnits(bool on) {
  Guard g(CacheLock);
  TrackWrites = on;
  WrittenUnits.clear();
  if (!on) WrittenUnits.shrink_to_fit();
}

bool TBufferedFile::RemarkWrittenUnits() {
  Guard g(CacheLock);
  bool all = true;
  for (const uint32_t n : WrittenUnits) {
    size_t position = 0;
    if (FindCachedBuffer(n, position))
      CacheList[position]->Modified = true;
    else
      all = false;
  }
  WrittenUnits.clear();
  NoVictim = false;
  return all;
}

void TBufferedFile::EmptyFile() {
  Guard g(CacheLock);
  WriteTableBytes(GetHeaderSize(), nullptr, 0);
  if (Table->ForceBufferFlush()) Flush();
  Table->SetFilesWritten();
}

// ---- Finding and linking ------------------------------------------------------------------

TBuffer* TBufferedFile::FindRecentBuffer(uint32_t number) {
  uint32_t depth = GetRecentSearchDepth();
  for (TBuffer* b = RecentHead; b && depth > 0; b = b->Older, --depth)
    if (b->BufferNo == number) return b;
  return nullptr;
}

bool TBufferedFile::FindCachedBuffer(uint32_t number, size_t& position) const {
  size_t low = 0;
  size_t high = CacheList.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const uint32_t n = CacheList[middle]->BufferNo;
    if (n == number) {
      position = middle;
      return true;
    }
    if (n < number)
      low = middle + 1;
    else
      high = middle;
  }
  position = low;
  return false;
}

void TBufferedFile::LinkRecent(TBuffer* b) {
  b->Newer = nullptr;
  b->Older = RecentHead;
  if (RecentHead) RecentHead->Newer = b;
  RecentHead = b;
  if (!RecentTail) RecentTail = b;
}

void TBufferedFile::UnlinkRecent(TBuffer* b) {
  if (b->Newer)
    b->Newer->Older = b->Older;
  else if (RecentHead == b)
    RecentHead = b->Older;
  if (b->Older)
    b->Older->Newer = b->Newer;
  else if (RecentTail == b)
    RecentTail = b->Newer;
  b->Older = b->Newer = nullptr;
}

void TBufferedFile::TouchBuffer(TBuffer* b) {
  if (b == RecentHead) return;
  UnlinkRecent(b);
  LinkRecent(b);
}

// The least recently used buffer that is neither changed nor in use.
TBuffer* TBufferedFile::FindVictim() {
  if (NoVictim) return nullptr;
  for (TBuffer* b = RecentTail; b; b = b->Newer)
    if (!b->Modified && b->UseCount == 0) return b;
  NoVictim = true;
  return nullptr;
}

// ---- Taking and dropping buffers ----------------------------------------------------------

void TBufferedFile::Recycle(std::unique_ptr<TBuffer>& buffer) { BufferStack.Push(buffer); }

std::unique_ptr<TBuffer> TBufferedFile::AllocBuffer(uint8_t arg, uint32_t number) {
  std::unique_ptr<TBuffer> b = BufferStack.Pop(arg);
  b->SetBufferNo(number);
  LinkRecent(b.get());
  return b;
}

// A buffer for number, linked as most recent but not yet in the sorted list.
std::unique_ptr<TBuffer> TBufferedFile::ObtainBuffer(uint8_t arg, uint32_t number) {
  if (CacheList.size() < CacheCapacity) return AllocBuffer(arg, number);
  TBuffer* victim = FindVictim();
  if (!victim && !Table->InTransaction() && FlushBuffers()) victim = FindVictim();
  if (!victim) {
    // Everything is changed or in use, or a transaction keeps its changes here: grow.
    CacheCapacity += GetCacheGrowth();
    return AllocBuffer(arg, number);
  }
  size_t position = 0;
  if (!FindCachedBuffer(victim->BufferNo, position) || CacheList[position].get() != victim) RaiseBuffersCorrupt();
  std::unique_ptr<TBuffer> b = std::move(CacheList[position]);
  CacheList.erase(CacheList.begin() + static_cast<ptrdiff_t>(position));
  TouchBuffer(victim);
  victim->SetBufferNo(number);
  victim->Clear(arg);
  return b;
}

TBuffer* TBufferedFile::InsertCached(std::unique_ptr<TBuffer> buffer) {
  size_t position = 0;
  if (FindCachedBuffer(buffer->BufferNo, position)) {
    UnlinkRecent(buffer.get());
    Recycle(buffer);
    RaiseBuffersCorrupt();  // a unit cached twice
  }
  TBuffer* b = buffer.get();
  CacheList.insert(CacheList.begin() + static_cast<ptrdiff_t>(position), std::move(buffer));
  return b;
}

// Takes a cached buffer out of the cache; one still in use waits for its release.
void TBufferedFile::DropCached(TBuffer* b) {
  size_t position = 0;
  if (!FindCachedBuffer(b->BufferNo, position) || CacheList[position].get() != b) RaiseBuffersCorrupt();
  std::unique_ptr<TBuffer> owned = std::move(CacheList[position]);
  CacheList.erase(CacheList.begin() + static_cast<ptrdiff_t>(position));
  UnlinkRecent(b);
  if (b->UseCount > 0) {
    b->Orphaned = true;
    Orphans.push_back(std::move(owned));
  } else {
    Recycle(owned);
  }
}

std::unique_ptr<TBuffer> TBufferedFile::NewBuffer(uint8_t arg) {
  Guard g(CacheLock);
  return BufferStack.Pop(arg);
}

void TBufferedFile::DisposeBuffer(std::unique_ptr<TBuffer>& buffer) {
  Guard g(CacheLock);
  Recycle(buffer);
}

void TBufferedFile::ReleaseBuffer(TBuffer* buffer) {
  if (!buffer) return;
  Guard g(CacheLock);
  buffer->DropUse();
  if (buffer->UseCount == 0 && !buffer->Modified) NoVictim = false;
  if (!buffer->Orphaned || buffer->UseCount > 0) return;
  const auto it = std::find_if(Orphans.begin(), Orphans.end(),
                               [&](const std::unique_ptr<TBuffer>& b) { return b.get() == buffer; });
  if (it == Orphans.end()) return;
  std::unique_ptr<TBuffer> owned = std::move(*it);
  Orphans.erase(it);
  Recycle(owned);
}

// ---- Reading ------------------------------------------------------------------------------

bool TBufferedFile::GetBuffer(TTableFileCursor* cursor, uint8_t arg, TBuffer*& buffer, uint8_t direction,
                              bool readAhead, uint32_t number) {
  buffer = nullptr;
  if (number == 0) RaiseBuffersCorrupt();
  {
    Guard g(CacheLock);
    if (uint64_t{number} == uint64_t{GetBufferCount()} + 1) {
      // A unit appended at the end: it exists only here until a flush writes it.
      CheckFileSize();
      TBuffer* b = InsertCached(ObtainBuffer(arg, number));
      b->AddUse();
      IncBufferCount();
      buffer = b;
      return true;
    }
    TBuffer* b = FindRecentBuffer(number);
    size_t position = 0;
    if (!b && FindCachedBuffer(number, position)) b = CacheList[position].get();
    if (b) {
      TouchBuffer(b);
      b->AddUse();
      buffer = b;
      return true;
    }
  }

  // A miss. The cursor is asked without the cache lock: refreshing may touch the other files.
  if (cursor && !cursor->StrictChangeDetection() && cursor->RefreshIfChanged()) return false;
  uint64_t count = 1;
  if (readAhead && direction != 0) count = GetReadAheadCount(cursor, direction);

  Guard g(CacheLock);
  size_t position = 0;
  if (!FindCachedBuffer(number, position)) {
    const uint64_t units = GetBufferCount();
    count = number <= units ? std::min<uint64_t>(count, units + 1 - number) : 1;
    if (direction > 1) count = std::min<uint64_t>(count, number);  // never before unit 1
    count = std::clamp<uint64_t>(count, 1, std::max<uint32_t>(ReadAheadLimit.load(std::memory_order_relaxed), 1));
    ReadBuffers(arg, number, direction, static_cast<uint32_t>(count));
    if (!FindCachedBuffer(number, position)) RaiseBuffersCorrupt();
  }
  TBuffer* b = CacheList[position].get();
  if (b->BufferNo != number) RaiseBuffersCorrupt();
  TouchBuffer(b);
  b->AddUse();
  buffer = b;
  return true;
}

bool TBufferedFile::ShortReadAllowed() const {
  return (Exclusive || Table->InTransaction()) && Table->GetFilesWritten();
}

void TBufferedFile::ReadBuffers(uint8_t arg, uint32_t number, uint8_t direction, uint32_t count) {
  const uint32_t unitSize = GetBufferSize();
  if (unitSize == 0) RaiseBuffersCorrupt();
  count = static_cast<uint32_t>(std::clamp<uint64_t>(MaxReadRun / unitSize, 1, count));
  const bool forward = direction <= 1;
  const uint32_t first = forward ? number : number - (count - 1);
  const uint64_t size = uint64_t{count} * unitSize;
  const uint64_t position = GetHeaderSize() + uint64_t{first - 1} * unitSize;
  GrowScratch(ReadBuffer, size);

  // The run in progress: a flush made to find room for its units leaves them alone.
  struct TRunMark {
    TBufferedFile& File;
    ~TRunMark() {
      File.ReadSize = 0;
      File.ReadPosition = 0;
    }
  } mark{*this};
  ReadSize = static_cast<uint32_t>(size);
  ReadPosition = position;

  const uint32_t n = ReadAt(position, ReadBuffer.data(), static_cast<uint32_t>(size), true);
  if (n < size && !ShortReadAllowed()) RaiseTableError(VARURU_READERR);
  // The bytes read belong to the run's units from its first on; the wanted unit comes last so
  // that it is the most recent.
  const uint32_t units = n / unitSize;
  if (forward) {
    for (uint32_t i = units; i-- > 0;) PlaceUnit(arg, first + i, ReadBuffer.data() + uint64_t{i} * unitSize, unitSize);
  } else {
    for (uint32_t i = 0; i < units; ++i)
      PlaceUnit(arg, first + i, ReadBuffer.data() + uint64_t{i} * unitSize, unitSize);
  }
}

void TBufferedFile::PlaceUnit(uint8_t arg, uint32_t number, const uint8_t* image, uint32_t unitSize) {
  size_t position = 0;
  TBuffer* b = nullptr;
  if (FindCachedBuffer(number, position)) {
    b = CacheList[position].get();
    if (b->Modified || b->UseCount > 0) return;  // its contents are newer than the file's
  } else {
    b = InsertCached(ObtainBuffer(arg, number));
  }
  try {
    b->LoadImage(image, unitSize);
  } catch (...) {
    DropCached(b);  // a unit whose image was refused is not kept
    throw;
  }
  NoVictim = false;
}

// ---- Writing and dropping -----------------------------------------------------------------

bool TBufferedFile::FlushBuffers() {
  Guard g(CacheLock);
  const uint32_t unitSize = GetBufferSize();
  const uint64_t headerSize = GetHeaderSize();
  FlushList.clear();
  FlushList.reserve(CacheCapacity);
  for (const std::unique_ptr<TBuffer>& b : CacheList) {
    if (!b->Modified || b->UseCount > 0) continue;
    const uint64_t position = headerSize + uint64_t{b->BufferNo - 1} * unitSize;
    if (ReadSize > 0 && position >= ReadPosition && position < ReadPosition + ReadSize) continue;
    FlushList.push_back(b.get());
  }
  if (FlushList.empty()) return false;

  const uint64_t maxRun = std::max<uint64_t>(MaxWriteRun / std::max<uint32_t>(unitSize, 1), 1);
  size_t i = 0;
  while (i < FlushList.size()) {
    size_t j = i;
    while (j + 1 < FlushList.size() && j + 1 - i < maxRun && FlushList[j + 1]->BufferNo == FlushList[j]->BufferNo + 1)
      ++j;
    const uint64_t runBytes = uint64_t{j - i + 1} * unitSize;
    GrowScratch(WriteBuffer, runBytes);
    try {
      // An image refused (or a cipher hook failing) part-way leaves the whole run changed too.
      for (size_t k = i; k <= j; ++k) FlushList[k]->SaveImage(WriteBuffer.data() + (k - i) * unitSize, unitSize);
      WriteTableBytes(headerSize + uint64_t{FlushList[i]->BufferNo - 1} * unitSize, WriteBuffer.data(),
                      static_cast<uint32_t>(runBytes));
    } catch (...) {
      for (size_t k = i; k <= j; ++k) FlushList[k]->Modified = true;  // still not on disk
      throw;
    }
    NoVictim = false;
    Table->SetFilesWritten();
    if (TrackWrites)
      for (size_t k = i; k <= j; ++k) WrittenUnits.push_back(FlushList[k]->BufferNo);
    i = j + 1;
  }
  return true;
}

// Drops the least recently used buffers that are neither changed nor in use, flushing once
// when too few are, until the cache is within its limit; all leave the sorted list in one pass,
// so trimming a cache that a transaction grew large costs no more than walking it.
void TBufferedFile::TrimBuffers() {
  Guard g(CacheLock);
  const uint32_t target = GetCacheCapacity();
  if (CacheList.size() > target) {
    const size_t excess = CacheList.size() - target;
    std::vector<TBuffer*> dropped;
    for (bool flushed = false;; flushed = true) {
      for (TBuffer* b = RecentTail; b && dropped.size() < excess;) {
        TBuffer* newer = b->Newer;
        if (!b->Modified && b->UseCount == 0) {
          UnlinkRecent(b);
          dropped.push_back(b);
        }
        b = newer;
      }
      if (dropped.size() >= excess || flushed || !FlushBuffers()) break;
    }
    std::sort(dropped.begin(), dropped.end(), [](const TBuffer* a, const TBuffer* b) { return a->BufferNo < b->BufferNo; });
    size_t kept = 0;
    size_t next = 0;  // the next dropped buffer in number order, as the list is
    for (std::unique_ptr<TBuffer>& b : CacheList) {
      if (next < dropped.size() && b.get() == dropped[next]) {
        ++next;
        Recycle(b);
      } else {
        if (&CacheList[kept] != &b) CacheList[kept] = std::move(b);
        ++kept;
      }
    }
    if (next != dropped.size()) RaiseBuffersCorrupt();
    CacheList.resize(kept);
  }
  CacheCapacity = std::max(static_cast<uint32_t>(CacheList.size()), target);
}

void TBufferedFile::FreeBuffers() {
  Guard g(CacheLock);
  while (!CacheList.empty()) {
    std::unique_ptr<TBuffer> b = std::move(CacheList.back());
    CacheList.pop_back();
    b->Older = b->Newer = nullptr;
    if (b->UseCount > 0) {
      b->Orphaned = true;
      Orphans.push_back(std::move(b));
    } else {
      Recycle(b);
    }
  }
  RecentHead = RecentTail = nullptr;
  NoVictim = false;
}
