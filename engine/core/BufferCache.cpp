#include "engine/core/BufferCache.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "engine/core/BaseFile.h"
#include "engine/core/DataEngine.h"

namespace {

using Guard = std::lock_guard<os::CriticalSection>;

// Longest run one flush writes at once, and longest run of neighbours one read brings in:
// merging saves system calls, and the scratch buffers stay small even after a large
// transaction. A read run is placed unit by unit right after it arrives, and a pass reuses the
// buffers of its previous run for the next one: both stay in the processor's cache while runs
// are this short, and a system call per run is then a small part of the run's cost.
constexpr uint64_t MaxReadRun = 32u << 10;
// Longest run of neighbours a stepping reader reads into its own run (TUnitRun): the run takes
// no room in the cache, so it may be as long as the cache rather than the read-ahead limit; a
// pass then makes fewer system calls, and the run still fits the processor's second-level
// cache.
constexpr uint64_t MaxOwnRun = 128u << 10;
constexpr uint64_t MaxWriteRun = 1u << 20;
// Single-unit misses read one by one before the miss window is made: a statement that looks
// up a few keys reads its few pages alone, one that keeps missing reads chunks.
constexpr uint32_t MissesBeforeWindow = 4;
// The most bytes one flush announces to the table before it writes them: the table journals
// a batch with one write, not one per run.
constexpr uint64_t MaxWriteBatch = 4 * MaxWriteRun;
// Whole units of unitSize bytes within bytes, at least one.
uint64_t UnitsWithin(uint64_t bytes, uint32_t unitSize) {
  return std::max<uint64_t>(bytes / std::max<uint32_t>(unitSize, 1), 1);
}
// Units of a scattered read that lie at most this many bytes apart share one read of at most
// MaxScatteredRead bytes: copying the bytes between them from the system's file cache costs
// less than another system call.
constexpr uint64_t MaxReadGap = 16u << 10;
constexpr uint64_t MaxScatteredRead = 128u << 10;
// Most units one scattered read places: the pass consumes the named ones in another order than
// they lie in, so they had better stay within the processor's cache until it does, whatever
// the size of the buffer cache. The units it keeps besides them count too, which bounds the
// work of one miss.
constexpr size_t MaxScatteredUnits = 8192;
// How many placements ahead a reused buffer and a hash entry are fetched.
constexpr uint32_t VictimPrefetchDistance = 8;
// How many units ahead a scattered read looks up the named units' hash entries while it
// leaves out those already cached.
constexpr size_t ScatteredPrefetchDistance = 16;
// How many units ahead a reader's run looks up its units' hash entries: eight groups.
constexpr uint32_t RunPrefetchDistance = 64;
// How many units of a scattered read's list ahead of the pass its units' hash entries are
// fetched (FollowPass); their buffers are fetched half as far ahead, their data and recency
// neighbours a quarter as far.
constexpr size_t PassPrefetchDistance = 8;
// Fewest hits on kept units between two look-aheads (FetchUnitsAhead).
constexpr uint32_t MinLookAheadSpacing = 64;
// Most new buffers' memory taken from the pool at once while the cache fills.
constexpr size_t FreshChunkBatch = 64;
// How many new buffers ahead their memory is fetched for writing.
constexpr size_t FreshPrefetchDistance = 4;
// Most units the hash table of a cache is sized for when it takes its first unit: enough for
// a scan of a table of this size never to rebuild it, and at most a few megabytes zeroed up
// front for a cache whose settings allow far more than one read will fill.
constexpr size_t MaxPresizedUnits = size_t{1} << 17;
// Most units a file held whole keeps: each costs a buffer object and an entry besides its
// bytes, which for short records is more than the bytes themselves.
constexpr uint32_t MaxHeldUnits = 32768;


}  // namespace

// ---- TBuffer ------------------------------------------------------------------------------

static_assert(sizeof(void*) != 8 || sizeof(TBuffer) <= 72, "a buffer object takes more memory lines than it need");

TBuffer::TBuffer(TBufferedFile* owner, TBufferRoom room)
    : Owner(owner), Bytes(room.Bytes), AllocatedBytes(room.Size), ChunkBytes(room.ChunkBytes) {
  if (room.Bytes != nullptr && room.Used <= AllocatedBytes)
    UsedBytes = room.Used;  // zeroed by the Clear that hands the buffer out (a fill, read over it)
  else
    SetSize(owner->GetBufferSize());
}

TBuffer::~TBuffer() {
  if (OwnsBytes) FreeBufferMemory(Bytes, AllocatedBytes);
}

void TBuffer::operator delete(TBuffer* p, std::destroying_delete_t) noexcept {
  const uint32_t chunk = p->ChunkBytes;
  p->~TBuffer();
  if (chunk != 0)
    FreeBufferMemory(p, chunk);
  else
    ::operator delete(static_cast<void*>(p));
}

void TBuffer::SetSize(uint32_t n) {
  if (n == UsedBytes) return;
  if (n > AllocatedBytes) {
    const uint32_t step = std::max<uint32_t>(Owner->GetAllocationBlock(), 1);
    const uint64_t allocated = std::min<uint64_t>((uint64_t{n} + step - 1) / step * step, UINT32_MAX);
    auto* bytes = static_cast<uint8_t*>(AllocateBufferMemory(allocated));  // zeroed
    if (UsedBytes > 0) std::memcpy(bytes, Bytes, UsedBytes);
    if (OwnsBytes) FreeBufferMemory(Bytes, AllocatedBytes);
    Bytes = bytes;
    AllocatedBytes = static_cast<uint32_t>(allocated);
    OwnsBytes = true;
  } else if (n > UsedBytes) {
    std::memset(Bytes + UsedBytes, 0, n - UsedBytes);
  }
  UsedBytes = n;
}

void TBuffer::SetBufferNo(uint32_t n) { BufferNo = n; }

void TBuffer::Assign(const TBuffer& other) {
  Modified = other.Modified;
  BufferNo = other.BufferNo;
  const uint32_t n = std::min(UsedBytes, other.UsedBytes);
  if (n > 0) std::memcpy(Bytes, other.Bytes, n);
}

void TBuffer::SetData(const uint8_t* src, size_t length) {
  const size_t n = std::min<size_t>(UsedBytes, length);
  if (n > 0) std::memcpy(Bytes, src, n);
  Modified = true;
}

void TBuffer::GetData(uint8_t* dst, size_t length) const {
  const size_t n = std::min<size_t>(UsedBytes, length);
  if (n > 0) std::memcpy(dst, Bytes, n);
}

void TBuffer::Clear(uint8_t) {
  if (AllocatedBytes > 0) std::memset(Bytes, 0, AllocatedBytes);
  Modified = false;
}

void TBuffer::LoadImage(const uint8_t* image, size_t length) {
  const size_t n = std::min<size_t>(UsedBytes, length);
  if (n > 0) std::memcpy(Bytes, image, n);
  if (n < UsedBytes) std::memset(Bytes + n, 0, UsedBytes - n);
  Modified = false;
}

void TBuffer::LoadImagesInPlace(uint32_t first, uint8_t* units, uint32_t count, size_t length) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* unit = units + uint64_t{i} * length;
    SetBufferNo(first + i);
    LoadImage(unit, length);
    std::memcpy(unit, Bytes, std::min<size_t>(UsedBytes, length));
  }
}

void TBuffer::SaveImage(uint8_t* image, size_t length) {
  const size_t n = std::min<size_t>(UsedBytes, length);
  if (n > 0) std::memcpy(image, Bytes, n);
  if (n < length) std::memset(image + n, 0, length - n);
  Modified = false;
}

bool TBuffer::SameAs(const TBuffer& other) const {
  return UsedBytes == other.UsedBytes && (UsedBytes == 0 || std::memcmp(Bytes, other.Bytes, UsedBytes) == 0);
}

bool TBuffer::SameData(const uint8_t* mem, size_t length) const {
  return length >= UsedBytes && (UsedBytes == 0 || std::memcmp(Bytes, mem, UsedBytes) == 0);
}

// ---- TBufferStack -------------------------------------------------------------------------

std::unique_ptr<TBuffer> TBufferStack::Pop(uint8_t arg) {
  std::unique_ptr<TBuffer> buffer;
  if (!Spares.empty()) {
    buffer = std::move(Spares.back());
    Spares.pop_back();
  } else {
    buffer = Owner->CreateBuffer();
    ++Made;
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
    buffer->Streamed = false;
    buffer->KeptAhead = false;
    buffer->RunImage = false;
    Spares.push_back(std::move(buffer));
  }
  buffer.reset();
}

// ---- TBufferIndex -------------------------------------------------------------------------

// Multiplicative hashing of the group (the number without its low bits): groups land far
// apart, the top bits pick one, and the low bits the entry inside it.
size_t TBufferIndex::Home(uint32_t number) const {
  const uint64_t group = (uint64_t{number / GroupSize} * 0x9E3779B97F4A7C15ull) >> Shift;
  return static_cast<size_t>(group * GroupSize + number % GroupSize);
}

void TBufferIndex::Prefetch(uint32_t number) const {
  if (!Entries.empty()) __builtin_prefetch(&Entries[Home(number)]);
}

TBuffer* TBufferIndex::Find(uint32_t number) const {
  if (Entries.empty()) return nullptr;
  const size_t mask = Entries.size() - 1;
  for (size_t i = Home(number);; i = (i + 1) & mask) {
    const TEntry& e = Entries[i];
    if (e.Number == number) return e.Buffer;
    if (e.Number == 0) return nullptr;
  }
}

void TBufferIndex::Insert(TBuffer* buffer) {
  if ((Count + 1) * 2 > Entries.size()) Rebuild(std::max<size_t>(Entries.size() * 2, 2 * GroupSize));
  const size_t mask = Entries.size() - 1;
  size_t i = Home(buffer->BufferNo);
  while (Entries[i].Number != 0) i = (i + 1) & mask;
  Entries[i] = {buffer->BufferNo, buffer};
  ++Count;
}

// Backward-shift deletion: the entries after the hole that could sit in it move up, so that no
// probe sequence is ever broken and no tombstones pile up.
void TBufferIndex::Erase(uint32_t number) {
  if (Entries.empty() || number == 0) return;
  const size_t mask = Entries.size() - 1;
  size_t hole = Home(number);
  while (Entries[hole].Number != number) {
    if (Entries[hole].Number == 0) return;
    hole = (hole + 1) & mask;
  }
  for (size_t i = (hole + 1) & mask; Entries[i].Number != 0; i = (i + 1) & mask) {
    const size_t home = Home(Entries[i].Number);
    // The entry at i may move to the hole when its home is not in the cyclic range (hole, i].
    if (((i - home) & mask) >= ((i - hole) & mask)) {
      Entries[hole] = Entries[i];
      hole = i;
    }
  }
  Entries[hole] = TEntry{};
  --Count;
}

void TBufferIndex::Fit() {
  size_t size = Entries.size();
  while (size > 64 && Count * 8 < size) size /= 2;
  if (size != Entries.size()) Rebuild(size);
}

void TBufferIndex::Reserve(size_t count) {
  const size_t wanted = std::bit_ceil(std::max<size_t>(count * 2, 2 * GroupSize));
  if (wanted > Entries.size()) Rebuild(wanted);
}

void TBufferIndex::Clear() {
  Entries.clear();
  Entries.shrink_to_fit();
  Count = 0;
  Shift = 0;
}

void TBufferIndex::Rebuild(size_t capacity) {
  std::vector<TEntry> old = std::move(Entries);
  Entries.assign(capacity, TEntry{});
  Shift = 64 - static_cast<unsigned>(std::countr_zero(capacity / GroupSize));
  Count = 0;
  const size_t mask = capacity - 1;
  for (const TEntry& e : old) {
    if (e.Number == 0) continue;
    size_t i = Home(e.Number);
    while (Entries[i].Number != 0) i = (i + 1) & mask;
    Entries[i] = e;
    ++Count;
  }
}

// ---- TBufferedFile: life and names --------------------------------------------------------

TBufferedFile::TBufferedFile(TDataEngine* engine, TTableFileOwner* table)
    : TEngineFile(engine), Table(table), BufferStack(this) {}

TBufferedFile::~TBufferedFile() {
  // No virtual call from here on: the file class is gone. The buffers go with the members.
  if (IsOpen) TEngineFile::CloseFile();
  ReleaseFreshChunks();
}

void TBufferedFile::OpenFile() {
  if (!IsOpen) TEngineFile::OpenFile();
}

void TBufferedFile::CloseFile() {
  if (IsOpen) FreeBuffers();
  Window.reset();  // back to the spare for the next statement
  WindowCount = 0;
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

TBufferedFile::TCacheCounts TBufferedFile::GetCacheCounts() const {
  Guard g(CacheLock);
  return TCacheCounts{ReadCount, ReadBytes, BufferStack.MadeCount()};
}

uint32_t TBufferedFile::GetReadAheadCount(TTableFileCursor*, uint8_t) { return 1; }

uint32_t TBufferedFile::GetRunAheadCount(TTableFileCursor* cursor, uint8_t direction) {
  return GetReadAheadCount(cursor, direction);
}

uint32_t TBufferedFile::CurrentOwnRunLimit(bool atOnce) {
  const uint64_t longest = std::max<uint64_t>(MaxOwnRun / std::max<uint32_t>(GetBufferSize(), 1), 1);
  if (atOnce) return static_cast<uint32_t>(longest);
  // Twice the read-ahead limit, the cache's size: a reader passes over no more units unasked
  // (without a miss, where it notices another process's change) than the cache would let it.
  const uint64_t cache = 2 * uint64_t{std::max<uint32_t>(CurrentReadAheadLimit(), 1)};
  return static_cast<uint32_t>(std::min(longest, cache));
}

uint32_t TBufferedFile::CurrentReadRunLimit() {
  const uint64_t longest = MaxReadRun / std::max<uint32_t>(GetBufferSize(), 1);
  return static_cast<uint32_t>(std::clamp<uint64_t>(longest, 1, CurrentReadAheadLimit()));
}

uint32_t TBufferedFile::CurrentScatteredLimit() const {
  return static_cast<uint32_t>(std::clamp<uint64_t>(CurrentReadAheadLimit(), 1, MaxScatteredUnits));
}

void TBufferedFile::ListUnitsAhead(TTableFileCursor*, uint8_t, std::vector<uint32_t>& units) { units.clear(); }

void TBufferedFile::ResetCache() {
  Guard g(CacheLock);
  NewContentStamp();
  CacheCapacity = CapacityTarget();
  NoVictim = false;
  ReadAheadLimit.store(std::max<uint32_t>(GetReadAheadLimit(), 1), std::memory_order_relaxed);
}

void TBufferedFile::WriteTableBytes(uint64_t position, const void* buffer, uint32_t count) {
  try {
    Table->BeforeFileWrite(*this, position, count == 0 ? UINT64_MAX : count, count == 0 ? nullptr : buffer);
    {
      Guard g(CacheLock);
      ForgetUndoImages(position, count == 0 ? UINT64_MAX : count);
    }
    WriteAt(position, buffer, count);
  } catch (...) {
    WriteFailed = true;
    throw;
  }
}

void TBufferedFile::NoteDefinitionsWritten() {
  Guard g(CacheLock);
  if (TrackWrites) DefinitionsWritten = true;
}

void TBufferedFile::TrackWrittenUnits(bool on) {
  Guard g(CacheLock);
  TrackWrites = on;
  DefinitionsWritten = false;
  WrittenUnits.clear();
  if (!on) WrittenUnits.shrink_to_fit();
}

bool TBufferedFile::RemarkWrittenUnits() {
  Guard g(CacheLock);
  bool all = true;
  for (const uint32_t n : WrittenUnits) {
    if (TBuffer* b = CacheIndex.Find(n)) {
      b->Modified = true;
      ListChanged(b);
    } else
      all = false;
  }
  WrittenUnits.clear();
  NewContentStamp();  // the file went back under the units kept outside the cache
  MayHoldChanged = true;
  if (DefinitionsWritten) RemarkDefinitions();
  DefinitionsWritten = false;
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

// The most recent few, and the least recent one: a pass that reads a unit twice in a row
// finds it there once it has consumed it.
TBuffer* TBufferedFile::FindRecentBuffer(uint32_t number) {
  uint32_t depth = GetRecentSearchDepth();
  for (TBuffer* b = RecentHead; b && depth > 0; b = b->Older, --depth)
    if (b->BufferNo == number) return b;
  if (RecentTail && RecentTail->BufferNo == number) return RecentTail;
  return nullptr;
}

TBuffer* TBufferedFile::FindCachedBuffer(uint32_t number) const { return CacheIndex.Find(number); }

void TBufferedFile::LinkRecent(TBuffer* b) {
  b->Newer = nullptr;
  b->Older = RecentHead;
  if (RecentHead) RecentHead->Newer = b;
  RecentHead = b;
  if (!RecentTail) RecentTail = b;
}

void TBufferedFile::LinkOldest(TBuffer* b) {
  b->Older = nullptr;
  b->Newer = RecentTail;
  if (RecentTail) RecentTail->Older = b;
  RecentTail = b;
  if (!RecentHead) RecentHead = b;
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

// A found unit taken by a read: a streamed one that a stepping read consumes goes to the least
// recently used end, anything else to the most recent one as an ordinary unit.
void TBufferedFile::TakeFound(TBuffer* b, bool stepping) {
  if (stepping && b->Streamed) {
    if (b != RecentTail) {
      UnlinkRecent(b);
      LinkOldest(b);
    }
  } else {
    b->Streamed = false;
    b->KeptAhead = false;
    TouchBuffer(b);
  }
  b->AddUse();
  ++UsesOut;
  CountHandOut();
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

void* TBufferedFile::TakeBufferChunk(uint32_t chunkBytes) {
  if (FreshNext == FreshChunks.size() || FreshChunkBytes != chunkBytes) {
    ReleaseFreshChunks();
    // A batch only while the cache has room for that many new buffers.
    const size_t room = CacheCapacity > CacheList.size() ? CacheCapacity - CacheList.size() : 0;
    const size_t batch = std::min(room, FreshChunkBatch);
    if (batch <= 1) return AllocateBufferMemory(chunkBytes, false);
    FreshChunks.resize(batch);
    try {
      AllocateBufferMemoryBatch(chunkBytes, FreshChunks.data(), batch);
    } catch (...) {
      FreshChunks.clear();
      throw;
    }
    FreshChunkBytes = chunkBytes;
  }
  // A large cache's first fill writes memory it never touched: the chunks a few new buffers
  // ahead are asked for meanwhile, so that the waits for them overlap.
  if (FreshNext + FreshPrefetchDistance < FreshChunks.size()) {
    const auto* ahead = static_cast<const uint8_t*>(FreshChunks[FreshNext + FreshPrefetchDistance]);
    for (uint32_t offset = 0; offset < chunkBytes; offset += 64) __builtin_prefetch(ahead + offset, 1);
  }
  return FreshChunks[FreshNext++];
}

void TBufferedFile::ReleaseFreshChunks() {
  for (size_t i = FreshNext; i < FreshChunks.size(); ++i) FreeBufferMemory(FreshChunks[i], FreshChunkBytes);
  FreshChunks.clear();
  FreshNext = 0;
}

// A cached buffer for number, which must not be cached yet (knownAbsent: the caller has just
// looked), linked as the most recent. While the cache is below its limit the buffer is a new
// one; at the limit it is the least recently used one that may be reused, which keeps its
// place in the cache list.
TBuffer* TBufferedFile::ObtainBuffer(uint8_t arg, uint32_t number, bool knownAbsent) {
  if (!knownAbsent && CacheIndex.Find(number)) RaiseBuffersCorrupt();  // a unit cached twice
  TBuffer* victim = nullptr;
  if (CacheList.size() >= CacheCapacity) {
    victim = FindVictim();
    if (!victim && !Table->InTransaction() && FlushBuffers()) victim = FindVictim();
    // Everything is changed or in use, or a transaction keeps its changes here: grow.
    if (!victim) CacheCapacity += GetCacheGrowth();
  }
  CountHandOut();
  TBuffer* b = victim;
  if (b) {
    ForgetUndoImage(b->BufferNo);
    CacheIndex.Erase(b->BufferNo);
    TouchBuffer(b);
  } else {
    // The hash table and the list of an empty cache are sized at once for as many units as
    // the file can bring in (within the cache's capacity): a pass that fills them then never
    // rebuilds nor moves them.
    if (CacheList.empty()) {
      const auto units = static_cast<size_t>(
          std::min<uint64_t>({CacheCapacity, uint64_t{GetBufferCount()} + 1, MaxPresizedUnits}));
      CacheIndex.Reserve(units);
      CacheList.reserve(units);
    }
    std::unique_ptr<TBuffer> fresh = BufferStack.Pop(arg);
    b = fresh.get();
    b->Slot = static_cast<uint32_t>(CacheList.size());
    CacheList.push_back(std::move(fresh));
    LinkRecent(b);
  }
  b->Streamed = false;
  b->KeptAhead = false;
  b->Listed = false;
  try {
    b->SetBufferNo(number);
    if (victim) b->Clear(arg);
    CacheIndex.Insert(b);
  } catch (...) {
    CacheIndex.Erase(number);
    DropCached(b);
    throw;
  }
  return b;
}

void TBufferedFile::ReserveUnits(uint32_t units) {
  Guard g(CacheLock);
  const size_t wanted = CacheList.size() + std::min<size_t>(units, 2 * MaxPresizedUnits);
  CacheIndex.Reserve(wanted);
  CacheList.reserve(wanted);
}

// Takes a cached buffer out of the list, the hash table and the recent-use list; the caller
// gets it.
std::unique_ptr<TBuffer> TBufferedFile::RemoveCached(TBuffer* b) {
  if (b->Slot >= CacheList.size() || CacheList[b->Slot].get() != b) RaiseBuffersCorrupt();
  std::unique_ptr<TBuffer> owned = std::move(CacheList[b->Slot]);
  if (b->Slot + 1 != CacheList.size()) {
    CacheList[b->Slot] = std::move(CacheList.back());
    CacheList[b->Slot]->Slot = b->Slot;
  }
  CacheList.pop_back();
  ForgetUndoImage(b->BufferNo);
  CacheIndex.Erase(b->BufferNo);
  UnlinkRecent(b);
  return owned;
}

// Takes a cached buffer out of the cache; one still in use waits for its release.
void TBufferedFile::DropCached(TBuffer* b) {
  std::unique_ptr<TBuffer> owned = RemoveCached(b);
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
  if (buffer->RunImage) {
    // Outside the cache, and used by its reader's thread alone: nothing here to guard.
    buffer->DropUse();
    return;
  }
  Guard g(CacheLock);
  if (buffer->UseCount > 0 && UsesOut > 0) --UsesOut;
  buffer->DropUse();
  if (buffer->Modified) {  // changed by its holder
    MayHoldChanged = true;
    ListChanged(buffer);
  }
  if (buffer->UseCount == 0 && !buffer->Modified) NoVictim = false;
  if (!buffer->Orphaned || buffer->UseCount > 0) return;
  const auto it = std::find_if(Orphans.begin(), Orphans.end(),
                               [&](const std::unique_ptr<TBuffer>& b) { return b.get() == buffer; });
  if (it == Orphans.end()) return;
  std::unique_ptr<TBuffer> owned = std::move(*it);
  Orphans.erase(it);
  Recycle(owned);
}

void TBufferedFile::ListChanged(TBuffer* buffer) {
  if (buffer->Listed || buffer->Orphaned || buffer->RunImage || buffer->BufferNo == 0) return;
  buffer->Listed = true;
  ChangedUnits.push_back(buffer->BufferNo);
}

// ---- Reading ------------------------------------------------------------------------------

bool TBufferedFile::GetBuffer(TTableFileCursor* cursor, uint8_t arg, TBuffer*& buffer, uint8_t direction,
                              bool readAhead, uint32_t number, TUnitRun* run) {
  buffer = nullptr;
  if (number == 0) RaiseBuffersCorrupt();
  const bool stepping = readAhead && direction != 0;
  bool passingOver = false;
  // A unit of the reader's own run that the cache is known not to hold needs no lock: the run
  // is the reader's, and a change of the file or of the cache's contents shows in the two
  // counters it checks.
  if (stepping && run) {
    buffer = TakeFromRun(*run, number, false);
    if (buffer) return true;
  }
  bool lookAhead = false;
  {
    Guard g(CacheLock);
    if (uint64_t{number} == uint64_t{GetBufferCount()} + 1) {
      // A unit appended at the end: it exists only here until a flush writes it.
      CheckFileSize();
      TBuffer* b = ObtainBuffer(arg, number);
      b->AddUse();
      ++UsesOut;
      IncBufferCount();
      buffer = b;
      return true;
    }
    if (stepping && run) {
      buffer = TakeFromRun(*run, number, true);
      if (buffer) return true;
    }
    TBuffer* b = FindRecentBuffer(number);
    if (!b) b = FindCachedBuffer(number);
    // A scan that steps past the end of its run reads the next one even when the cache holds
    // the unit as the file has it (the same bytes), as it would an uncached one: the units it
    // passes over keep their place in the recent-use list.
    passingOver = b && stepping && run && !b->Modified && b->UseCount == 0 && RunEndsBefore(*run, number, direction);
    if (b && !passingOver) {
      TakeFound(b, stepping);
      if (stepping && CacheList.size() > 2 * MaxScatteredUnits) FollowPass(number);
      buffer = b;
      // A pass taking units kept ahead of it: see FetchUnitsAhead.
      if (!b->KeptAhead) return true;
      b->KeptAhead = false;
      lookAhead = stepping && !run && cursor && ++KeptHits >= LookAheadSpacing;
      if (!lookAhead) return true;
      KeptHits = 0;
    }
  }
  if (lookAhead) {
    FetchUnitsAhead(cursor, direction);
    return true;
  }

  // A miss. The cursor is asked without the cache lock: refreshing may touch the other files.
  if (cursor && !cursor->StrictChangeDetection() && cursor->RefreshIfChanged()) return false;
  uint64_t count = 1;
  std::vector<uint32_t> scattered;
  if (stepping) {
    count = run ? GetRunAheadCount(cursor, direction) : GetReadAheadCount(cursor, direction);
    if (count <= 1 && !passingOver) ListUnitsAhead(cursor, direction, scattered);
  }

  Guard g(CacheLock);
  TBuffer* b = FindCachedBuffer(number);
  if (!b && WholeHolds > 0 && ReadWholeFile(arg)) b = FindCachedBuffer(number);
  if (!b && scattered.size() > 1 && scattered.front() == number) {
    ReadScattered(arg, scattered);
    b = FindCachedBuffer(number);
  }
  passingOver = passingOver && b && !b->Modified && b->UseCount == 0;
  if (!b || passingOver) {
    const uint64_t units = GetBufferCount();
    count = number <= units ? std::min<uint64_t>(count, units + 1 - number) : 1;
    if (direction > 1) count = std::min<uint64_t>(count, number);  // never before unit 1
    if (stepping && run && count > 1) {
      buffer = ReadIntoRun(arg, *run, number, direction, static_cast<uint32_t>(count));
      if (buffer) return true;
    }
    count = std::clamp<uint64_t>(count, 1, std::max<uint32_t>(ReadAheadLimit.load(std::memory_order_relaxed), 1));
    if (passingOver) {  // no run after all: the cache's copy
      TakeFound(b, stepping);
      buffer = b;
      return true;
    }
    ReadBuffers(arg, number, direction, static_cast<uint32_t>(count), stepping);
    b = FindCachedBuffer(number);
    if (!b) RaiseBuffersCorrupt();
  }
  if (b->BufferNo != number) RaiseBuffersCorrupt();
  // The wanted unit is the most recent, even when the pass reads it once more (the next
  // stepping read sends it to the other end).
  TouchBuffer(b);
  b->AddUse();
  ++UsesOut;
  CountHandOut();
  buffer = b;
  return true;
}

void TBufferedFile::CopyBuffer(uint32_t number, TBuffer& scratch) {
  const uint32_t unitSize = GetBufferSize();
  if (number == 0 || unitSize == 0) RaiseBuffersCorrupt();
  Guard g(CacheLock);
  if (const TBuffer* b = FindCachedBuffer(number)) {
    scratch.Assign(*b);
    return;
  }
  if (const uint8_t* image = WindowUnit(number, unitSize)) {
    scratch.SetBufferNo(number);
    scratch.LoadImage(image, unitSize);
    return;
  }
  ReadRun(GetHeaderSize() + uint64_t{number - 1} * unitSize, unitSize, [&](const uint8_t* bytes, uint32_t n) {
    if (n < unitSize) RaiseBuffersCorrupt();
    scratch.SetBufferNo(number);
    scratch.LoadImage(bytes, unitSize);
  });
}

bool TBufferedFile::ShortReadAllowed() const {
  return (Exclusive || Table->InTransaction()) && Table->GetFilesWritten();
}

// Reads size bytes of units at position into data, counted (TCacheCounts); the bytes read. A
// short read is an error unless this process may have written past the file's end, or the
// caller takes it (mayBeShort); it is the file's read error, naming the file as every other
// read and write failure of it does.
uint32_t TBufferedFile::ReadUnits(uint64_t position, uint8_t* data, uint64_t size, bool mayBeShort) {
  ++ReadCount;
  ReadBytes += size;
  const uint32_t n = ReadAt(position, data, static_cast<uint32_t>(size), true);
  if (n < size && !mayBeShort && !ShortReadAllowed()) RaiseFileError(VARURU_READERR);
  return n;
}

// Reads size bytes (at most MaxScatteredRead) at position into a read scratch and hands place
// the scratch and the count of bytes read, with the run marked in progress meanwhile: a flush
// made to find room for its units leaves them alone.
template <typename F>
void TBufferedFile::ReadRun(uint64_t position, uint64_t size, F&& place) {
  TReadScratch scratch;
  uint8_t* bytes = scratch.Reserve(size);
  struct TRunMark {
    TBufferedFile& File;
    ~TRunMark() {
      File.ReadSize = 0;
      File.ReadPosition = 0;
    }
  } mark{*this};
  ReadSize = static_cast<uint32_t>(size);
  ReadPosition = position;
  place(bytes, ReadUnits(position, bytes, size));
}

// The buffers the next placements will reuse: once the cache outgrows the processor's, they
// lie cold and far apart in memory, so their object, data and hash entry are fetched a few
// placements ahead, and the waits overlap the work between. Null while the cache is not full.
TBuffer* TBufferedFile::VictimLookahead() {
  if (CacheList.size() < CacheCapacity) return nullptr;
  TBuffer* b = RecentTail;
  for (uint32_t i = 0; b && i < VictimPrefetchDistance; ++i) b = b->Newer;
  return b;
}

void TBufferedFile::PrefetchVictim(TBuffer*& ahead) const {
  if (!ahead) return;
  const TBuffer* b = ahead;
  ahead = ahead->Newer;
  if (ahead) __builtin_prefetch(ahead);
  __builtin_prefetch(b->Bytes);
  CacheIndex.Prefetch(b->BufferNo);
}

// The run's in-memory image of number when the run holds it, the file has not changed since
// it was read (the stamp moves with anything that could change the unit size too) and the
// cache has no changed copy (which wins); null otherwise. Without the cache lock (locked
// false), also null when the cache may hold a changed copy.
const uint8_t* TBufferedFile::RunImageOf(const TUnitRun& run, uint32_t number, bool locked) const {
  if (run.Stamp == 0 || run.Stamp != ContentStamp() || number < run.First || number - run.First >= run.Count)
    return nullptr;
  const uint32_t i = number - run.First;
  if (run.HandOuts != HandOuts.load(std::memory_order_acquire) || (run.Held[i / 64] >> (i % 64) & 1) != 0) {
    // One the cache holds as the file has it gives the same bytes as the run, which the pass
    // takes without touching the cache.
    if (!locked) return nullptr;
    const TBuffer* cached = FindCachedBuffer(number);
    if (cached && (cached->Modified || cached->UseCount > 0)) return nullptr;
  }
  return run.Data() + uint64_t{i} * run.UnitSize;
}

// Whether number is the unit right after the run's last in the direction (a pass going on).
bool TBufferedFile::RunEndsBefore(const TUnitRun& run, uint32_t number, uint8_t direction) {
  if (run.Stamp == 0 || run.Count == 0) return false;
  return direction <= 1 ? uint64_t{run.First} + run.Count == number : uint64_t{number} + 1 == run.First;
}

// The run's copy of number in the run's buffer, with one use; null as RunImageOf, or while
// the buffer is held still.
TBuffer* TBufferedFile::TakeFromRun(TUnitRun& run, uint32_t number, bool locked) {
  TBuffer* b = run.Image.get();
  if (!b || b->UseCount > 0) return nullptr;
  const uint8_t* image = RunImageOf(run, number, locked);
  if (!image) return nullptr;
  b->SetBufferNo(number);
  std::memcpy(b->Data(), image, run.UnitSize);  // made in memory form already: no LoadImage
  b->Modified = false;
  b->AddUse();
  return b;
}

const uint8_t* TBufferedFile::RunUnit(const TUnitRun& run, uint32_t number, size_t length) const {
  return run.UnitSize >= length ? RunImageOf(run, number, false) : nullptr;
}

bool TBufferedFile::RunSpanAt(const TUnitRun& run, uint32_t number, size_t length, TRunSpan& span) const {
  span = TRunSpan{};
  // As RunImageOf without the lock: current, and no unit of the span held by the cache.
  if (run.UnitSize < length || run.Stamp == 0 || run.Stamp != ContentStamp() || number < run.First ||
      number - run.First >= run.Count || run.HandOuts != HandOuts.load(std::memory_order_acquire))
    return false;
  const uint32_t from = number - run.First;
  uint32_t to = from;  // the first held unit at or after from, or the run's end
  for (uint32_t w = from / 64; to < run.Count; w = to / 64) {
    const uint64_t held = run.Held[w] >> (to % 64);
    if (held != 0) {
      to += static_cast<uint32_t>(std::countr_zero(held));
      break;
    }
    to = (w + 1) * 64;
  }
  to = std::min(to, run.Count);
  if (to == from) return false;
  span.Bytes = run.Data() + uint64_t{from} * run.UnitSize;
  span.First = number;
  span.Count = to - from;
  span.Stride = run.UnitSize;
  return true;
}

bool TBufferedFile::CopyFromRun(const TUnitRun& run, uint32_t number, uint8_t* dst, size_t length) const {
  const uint8_t* image = RunImageOf(run, number, false);
  if (!image) return false;
  const size_t n = std::min<size_t>(run.UnitSize, length);
  std::memcpy(dst, image, n);
  if (n < length) std::memset(dst + n, 0, length - n);
  return true;
}

// Reads count neighbours of number (from it forward, or backward up to it) into the run
// instead of the cache, and hands out number from there; null when the run cannot take them
// (a run of one unit, its buffer still held, the wanted unit not in the file), and the
// caller reads the ordinary way.
TBuffer* TBufferedFile::ReadIntoRun(uint8_t arg, TUnitRun& run, uint32_t number, uint8_t direction, uint32_t count) {
  const uint32_t unitSize = GetBufferSize();
  if (unitSize == 0) RaiseBuffersCorrupt();
  count = static_cast<uint32_t>(std::clamp<uint64_t>(MaxOwnRun / unitSize, 1, count));
  if (count <= 1 || (run.Image && run.Image->UseCount > 0)) return nullptr;
  const uint32_t first = direction <= 1 ? number : number - (count - 1);
  const uint64_t size = uint64_t{count} * unitSize;
  run.Stamp = 0;
  run.Count = 0;
  // The buffer of an earlier run may be another file's: this file makes its own.
  run.Image.reset();
  run.Image = BufferStack.Pop(arg);
  run.Image->RunImage = true;
  if (!FillRun(run, first, size)) return nullptr;
  return TakeFromRun(run, number, true);
}

// Reads size bytes of units from first on into the run (its Image made by the caller), in
// memory form and current; false when the run's buffer cannot make them.
bool TBufferedFile::FillRun(TUnitRun& run, uint32_t first, uint64_t size) {
  const uint32_t unitSize = GetBufferSize();
  if (run.Bytes.size() < size) run.Bytes.resize(size);
  // Taken before the read: a write meanwhile leaves the run stale, never current.
  const uint64_t stamp = ContentStamp();
  const uint32_t n = ReadUnits(GetHeaderSize() + uint64_t{first - 1} * unitSize, run.Bytes.data(), size);
  run.First = first;
  run.Count = n / unitSize;
  run.UnitSize = unitSize;
  MarkRunHeld(run);
  // The units in memory form, made once here rather than at every step that takes one.
  TBuffer* image = run.Image.get();
  if (image->Size() != unitSize) return false;
  image->LoadImagesInPlace(first, run.Bytes.data(), run.Count, unitSize);
  run.HandOuts = HandOuts.load(std::memory_order_relaxed);
  run.Stamp = stamp;
  return true;
}

// Which of the run's units the cache holds changed or in use (none while no buffer is out and
// every change is written), looked up together now rather than one at each step.
void TBufferedFile::MarkRunHeld(TUnitRun& run) {
  run.Held.assign((run.Count + 63) / 64, 0);
  if (CacheList.empty() || (UsesOut == 0 && !MayHoldChanged)) return;
  if (run.Count > CacheList.size()) {
    // A run longer than the cache (a whole file's image): the cache's buffers are fewer.
    for (const auto& cached : CacheList) {
      const uint32_t i = cached->BufferNo - run.First;  // below First wraps past Count
      if (i < run.Count && (cached->Modified || cached->UseCount > 0)) run.Held[i / 64] |= uint64_t{1} << (i % 64);
    }
    return;
  }
  // The hash groups of the units several groups ahead are fetched meanwhile, then the buffers
  // found, so that the waits for a large cache's cold memory overlap.
  RunFound.clear();
  for (uint32_t i = 0; i < run.Count; ++i) {
    if (i + RunPrefetchDistance < run.Count) CacheIndex.Prefetch(run.First + i + RunPrefetchDistance);
    if (const TBuffer* cached = FindCachedBuffer(run.First + i)) {
      __builtin_prefetch(cached);
      RunFound.emplace_back(i, cached);
    }
  }
  for (const auto& [i, cached] : RunFound)
    if (cached->Modified || cached->UseCount > 0) run.Held[i / 64] |= uint64_t{1} << (i % 64);
}

bool TBufferedFile::OpenFileImage(uint8_t arg, TUnitRun& run, uint64_t maxBytes) {
  run.Clear();
  const uint32_t unitSize = GetBufferSize();
  Guard g(CacheLock);
  const uint32_t units = GetBufferCount();
  const uint64_t size = uint64_t{units} * unitSize;
  if (unitSize == 0 || units == 0 || size > maxBytes) return false;
  run.Image = BufferStack.Pop(arg);
  run.Image->RunImage = true;
  if (run.Image->Size() != unitSize) {
    run.Clear();
    return false;
  }
  run.Whole = std::make_unique<TScratchBytes>(TScratchUse::Image);
  run.Whole->Reserve(size);
  run.First = 1;
  run.Count = units;
  run.UnitSize = unitSize;
  run.ChunkUnits = static_cast<uint32_t>(std::max<uint64_t>(MaxOwnRun / unitSize, 1));
  run.Loaded.assign((units / run.ChunkUnits + 64) / 64, 0);
  run.Made.assign((units + 63) / 64, 0);
  MarkRunHeld(run);
  run.HandOuts = HandOuts.load(std::memory_order_relaxed);
  // Every chunk is read while the stamp stands: a write or a drop of the cache meanwhile
  // leaves the image stale, never current.
  run.Stamp = ContentStamp();
  return true;
}

bool TBufferedFile::CopyFromImage(TUnitRun& run, uint32_t number, uint8_t* dst, size_t length) {
  if (!run.Whole || !run.Spans(number)) return false;
  const uint32_t chunk = (number - run.First) / run.ChunkUnits;
  const uint32_t unitSize = run.UnitSize;
  if ((run.Loaded[chunk / 64] >> (chunk % 64) & 1) == 0) {
    Guard g(CacheLock);
    if (run.Stamp != ContentStamp()) return false;
    const uint32_t first = run.First + chunk * run.ChunkUnits;
    const uint32_t count = std::min(run.ChunkUnits, run.Count - chunk * run.ChunkUnits);
    uint8_t* bytes = run.Whole->Data() + uint64_t{first - run.First} * unitSize;
    const uint64_t size = uint64_t{count} * unitSize;
    // Short where units this process added are not written yet: they, and from then on all
    // units, come the ordinary way, which knows them.
    if (ReadUnits(GetHeaderSize() + uint64_t{first - 1} * unitSize, bytes, size, true) < size) {
      run.Stamp = 0;
      return false;
    }
    run.Loaded[chunk / 64] |= uint64_t{1} << (chunk % 64);
  }
  // Each unit is made into memory form as it is first taken: a long read leaves the bytes it
  // brought in outside the processor's caches, and most of them may never be taken.
  if (const uint32_t i = number - run.First; (run.Made[i / 64] >> (i % 64) & 1) == 0) {
    run.Image->LoadImagesInPlace(number, run.Whole->Data() + uint64_t{i} * unitSize, 1, unitSize);
    run.Made[i / 64] |= uint64_t{1} << (i % 64);
  }
  const uint8_t* image = RunImageOf(run, number, false);
  if (!image) {
    Guard g(CacheLock);
    image = RunImageOf(run, number, true);
  }
  if (!image) return false;
  const size_t n = std::min<size_t>(unitSize, length);
  std::memcpy(dst, image, n);
  if (n < length) std::memset(dst + n, 0, length - n);
  return true;
}

// Units a stepping read brings in with others are streamed.
void TBufferedFile::ReadBuffers(uint8_t arg, uint32_t number, uint8_t direction, uint32_t count, bool stepping) {
  const uint32_t unitSize = GetBufferSize();
  if (unitSize == 0) RaiseBuffersCorrupt();
  count = static_cast<uint32_t>(std::clamp<uint64_t>(MaxReadRun / unitSize, 1, count));
  if (count == 1)
    if (const uint8_t* image = WindowUnit(number, unitSize)) {
      // A flush made to find room for it writes only cached units (this one is not), and the
      // stamp it moves ends the window, not these bytes.
      PlaceUnit(arg, number, image, unitSize, false);
      return;
    }
  const bool streamed = stepping && count > 1;
  const bool forward = direction <= 1;
  const uint32_t first = forward ? number : number - (count - 1);
  const uint64_t position = GetHeaderSize() + uint64_t{first - 1} * unitSize;
  ReadRun(position, uint64_t{count} * unitSize, [&](const uint8_t* bytes, uint32_t n) {
    // The bytes read belong to the run's units from its first on; the wanted unit comes last
    // so that it is the most recent.
    const uint32_t units = n / unitSize;
    TBuffer* ahead = VictimLookahead();
    // The hash entries of the units placed a few steps later are fetched meanwhile too.
    constexpr uint32_t distance = VictimPrefetchDistance;
    if (forward) {
      for (uint32_t i = units; i-- > 0;) {
        PrefetchVictim(ahead);
        if (i >= distance) CacheIndex.Prefetch(first + i - distance);
        PlaceUnit(arg, first + i, bytes + uint64_t{i} * unitSize, unitSize, streamed);
      }
    } else {
      for (uint32_t i = 0; i < units; ++i) {
        PrefetchVictim(ahead);
        if (i + distance < units) CacheIndex.Prefetch(first + i + distance);
        PlaceUnit(arg, first + i, bytes + uint64_t{i} * unitSize, unitSize, streamed);
      }
    }
  });
}

// The raw bytes of unit number for a single-unit miss from the miss window, its chunk read
// first (one read of MaxOwnRun bytes) when it is not in yet; null when the caller reads the
// unit alone: no window for this file, too few misses yet to pay for chunks, a transaction or
// a bracket that keeps undo images (a unit read there keeps one whose proof is a read under
// the change lock, which bytes read earlier lack), or a unit the file does not hold yet. The
// bytes are as current as a unit cached at the same read: another session's change found, or
// any write or drop here, moves the content stamp, and the window goes with the cache.
const uint8_t* TBufferedFile::WindowUnit(uint32_t number, uint32_t unitSize) {
  const uint64_t maxBytes = GetMissWindowBytes();
  if (maxBytes < MaxOwnRun || unitSize == 0 || unitSize > MaxOwnRun || Table->InTransaction() ||
      (TrackWrites && Table->KeepsUndoImages()))
    return nullptr;
  if (WindowStamp != ContentStamp() || WindowUnitSize != unitSize || number < WindowFirst ||
      number - WindowFirst >= WindowCount) {
    WindowCount = 0;
    const uint32_t units = GetBufferCount();
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(maxBytes / unitSize, units));
    // Only misses that keep falling within a window's reach of one of the two before pay for a
    // chunk: a walk, or searches in key order, also while two indexes of the file take turns.
    // Lookups scattered over a large file (one row by key, again and again) would read a whole
    // chunk for each page they need.
    const auto near = [&](uint32_t miss) {
      return miss != 0 && (number >= miss ? number - miss : miss - number) < count;
    };
    const uint32_t previous = LastMiss;
    SingleMisses = near(previous) || near(MissBefore) ? SingleMisses + 1 : 1;
    MissBefore = previous;
    LastMiss = number;
    if (SingleMisses < MissesBeforeWindow || number > units) return nullptr;
    // The whole file when it fits, else as much from the unit on in the way the misses go (a
    // walk over the leaves of a tree built in key order goes so through the file).
    const uint32_t start = number >= previous ? number : number - std::min(number - 1, count - 1);
    const uint32_t first = std::min(start, units - count + 1);
    const uint64_t size = uint64_t{count} * unitSize;
    if (!Window) Window = std::make_unique<TScratchBytes>(TScratchUse::Image);
    Window->Reserve(size);  // not zeroed: only chunks read are taken
    WindowFirst = first;
    WindowCount = count;
    WindowUnitSize = unitSize;
    WindowChunkUnits = static_cast<uint32_t>(MaxOwnRun / unitSize);
    WindowLoaded.assign((count / WindowChunkUnits + 64) / 64, 0);
    WindowStamp = ContentStamp();  // before any read: a write meanwhile leaves it stale
  }
  if (LastMiss != number) {
    MissBefore = LastMiss;
    LastMiss = number;
  }
  const uint32_t chunk = (number - WindowFirst) / WindowChunkUnits;
  const uint64_t offset = uint64_t{number - WindowFirst} * unitSize;
  if ((WindowLoaded[chunk / 64] >> (chunk % 64) & 1) == 0) {
    const uint32_t first = WindowFirst + chunk * WindowChunkUnits;
    const uint64_t size = uint64_t{std::min(WindowChunkUnits, WindowCount - chunk * WindowChunkUnits)} * unitSize;
    uint8_t* bytes = Window->Data() + uint64_t{first - WindowFirst} * unitSize;
    // Short where units this process added are not written yet: those come the ordinary way.
    if (ReadUnits(GetHeaderSize() + uint64_t{first - 1} * unitSize, bytes, size, true) < size) {
      WindowCount = 0;
      return nullptr;
    }
    WindowLoaded[chunk / 64] |= uint64_t{1} << (chunk % 64);
  }
  return Window->Data() + offset;
}

// A held file's every unit, in runs of MaxOwnRun bytes; false when the cache cannot keep them
// all (the file grew past what was held), and nothing is read.
bool TBufferedFile::ReadWholeFile(uint8_t arg) {
  const uint32_t unitSize = GetBufferSize();
  const uint32_t units = GetBufferCount();
  if (unitSize == 0 || units == 0 || units > CacheCapacity) return false;
  const uint32_t step = static_cast<uint32_t>(std::max<uint64_t>(MaxOwnRun / unitSize, 1));
  for (uint32_t first = 1; first <= units;) {
    const uint32_t count = std::min(step, units + 1 - first);
    ReadRun(GetHeaderSize() + uint64_t{first - 1} * unitSize, uint64_t{count} * unitSize, [&](const uint8_t* bytes, uint32_t n) {
      const uint32_t got = std::min(n / unitSize, count);
      for (uint32_t i = 0; i < got; ++i) PlaceUnit(arg, first + i, bytes + uint64_t{i} * unitSize, unitSize, false);
    });
    first += count;
  }
  return true;
}

bool TBufferedFile::HoldWholeFile(uint64_t maxBytes) {
  Guard g(CacheLock);
  const uint32_t units = GetBufferCount();
  if (uint64_t{units} * GetBufferSize() > maxBytes || units > MaxHeldUnits) return false;
  ++WholeHolds;
  WholeUnits = std::max(WholeUnits, units);
  CacheCapacity = std::max(CacheCapacity, WholeUnits);
  return true;
}

void TBufferedFile::ReleaseWholeFile() {
  Guard g(CacheLock);
  if (WholeHolds == 0 || --WholeHolds > 0) return;
  WholeUnits = 0;
  const uint32_t target = GetCacheCapacity();
  const size_t before = CacheList.size();
  DropOldest(target);
  CacheCapacity = std::max(static_cast<uint32_t>(CacheList.size()), target);
  if (CacheList.size() < before) CacheIndex.Fit();
  ReleaseFreshChunks();
}

uint32_t TBufferedFile::CapacityTarget() {
  return std::max(GetCacheCapacity(), WholeHolds > 0 ? WholeUnits : 0u);
}

// Brings in the units named (the wanted one first) that are in the file and not cached, at
// most the read-ahead limit and MaxScatteredUnits, in ascending order: units at most
// MaxReadGap apart share one read of at most MaxScatteredRead bytes, and only the named ones
// are placed, streamed.
void TBufferedFile::ReadScattered(uint8_t arg, std::vector<uint32_t>& units) {
  const uint32_t unitSize = GetBufferSize();
  if (unitSize == 0) RaiseBuffersCorrupt();
  const uint32_t last = GetBufferCount();
  const size_t limit = CurrentScatteredLimit();
  if (units.size() > limit) units.resize(limit);
  // The pass takes them in this order; the first, the wanted one, the caller hands out now.
  // Only a cache that can grow past two lists follows a pass (FollowPass).
  if (CacheCapacity > 2 * MaxScatteredUnits) {
    PassOrder.assign(units.begin(), units.end());
    PassNext = 1;
  } else {
    PassOrder.clear();
  }
  // Those the cache holds already are left out. The hash entries a few units ahead are
  // fetched meanwhile: in a cache larger than the processor's, each named unit's entry lies
  // in a memory line of its own, and looked up one after the other their waits would not
  // overlap.
  size_t kept = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    if (i + ScatteredPrefetchDistance < units.size()) CacheIndex.Prefetch(units[i + ScatteredPrefetchDistance]);
    const uint32_t n = units[i];
    if (n != 0 && n <= last && FindCachedBuffer(n) == nullptr) units[kept++] = n;
  }
  units.resize(kept);
  std::sort(units.begin(), units.end());
  units.erase(std::unique(units.begin(), units.end()), units.end());

  const uint64_t headerSize = GetHeaderSize();
  const uint64_t maxRunUnits = std::max<uint64_t>(MaxScatteredRead / unitSize, 1);
  const uint64_t maxGapUnits = MaxReadGap / unitSize;
  // Units read besides the named ones that this call may keep (PlaceOthers).
  // None in a cache that never has room for them (HasRoomForOthers).
  size_t others =
      CacheCapacity > 2 * uint64_t{limit} ? MaxScatteredUnits - std::min(units.size(), MaxScatteredUnits) : 0;
  size_t i = 0;
  while (i < units.size()) {
    size_t j = i;
    while (j + 1 < units.size() && units[j + 1] - units[j] - 1 <= maxGapUnits &&
           units[j + 1] - units[i] < maxRunUnits)
      ++j;
    const uint32_t first = units[i];
    const size_t namedLater = units.size() - (j + 1);  // in the reads after this one
    // While the cache has room to keep others, the read goes on past its last named unit (up
    // to the longest read, short of the next read's first unit), as a read in file order would.
    const bool keepOthers = others > 0 && HasRoomForOthers(units.size() - i);
    uint64_t end = units[j];
    if (keepOthers) {
      const uint64_t next = j + 1 < units.size() ? units[j + 1] : uint64_t{last} + 1;
      end = std::max(end, std::min({uint64_t{first} + maxRunUnits, next, uint64_t{units[j]} + others + 1}) - 1);
    }
    ReadRun(headerSize + uint64_t{first - 1} * unitSize, (end - first + 1) * unitSize, [&](const uint8_t* bytes, uint32_t n) {
      TBuffer* ahead = VictimLookahead();
      for (size_t k = i; k <= j; ++k) {
        PrefetchVictim(ahead);
        // Across reads: one read names only a few units, fewer than the distance.
        if (k + VictimPrefetchDistance < units.size()) CacheIndex.Prefetch(units[k + VictimPrefetchDistance]);
        const uint64_t offset = uint64_t{units[k] - first} * unitSize;
        if (offset + unitSize <= n) PlaceUnit(arg, units[k], bytes + offset, unitSize, true);
      }
      if (keepOthers) PlaceOthers(arg, bytes, first, n / unitSize, units.data() + i, j + 1 - i, namedLater, others);
    });
    i = j + 1;
  }
}

// Whether the cache can take another unit besides the named ones still to come and still
// leave room for two more scattered reads (the most each may name): the units kept besides the
// named ones then never push out a named unit the pass has not reached yet. A cache of twice a
// read's list or less (the default settings) keeps none: it would drop them again before the
// pass came to them.
bool TBufferedFile::HasRoomForOthers(size_t namedToCome) const {
  return uint64_t{CacheList.size()} + namedToCome + 2 * uint64_t{CurrentScatteredLimit()} < CacheCapacity;
}

// A pass that has read a scattered list takes its units from the cache in the list's order,
// while the read placed them in file order, and the reads' bytes have streamed through the
// processor's caches since: by the time the pass comes to a unit, its hash entry, buffer and
// data are cold again in a cache larger than the processor's. So as the pass takes the list's
// next unit, the entries of one further ahead are fetched, the buffer of one nearer (its entry
// in by then), and the data and recency neighbours of a nearer one still (its buffer in by
// then): the waits overlap the pass's work. A step that does not follow the list (another
// reader, a unit taken twice) fetches nothing. Only a hint: a unit dropped meanwhile is simply
// not found. A cache of at most two scattered reads' units is not followed: little enough of
// it leaves the processor's caches that the look-ups ahead cost a step more than they save.
void TBufferedFile::FollowPass(uint32_t number) {
  if (PassNext >= PassOrder.size() || PassOrder[PassNext] != number) return;
  const size_t next = ++PassNext;
  const size_t count = PassOrder.size();
  if (next + PassPrefetchDistance < count) CacheIndex.Prefetch(PassOrder[next + PassPrefetchDistance]);
  if (next + PassPrefetchDistance / 2 < count)
    if (const TBuffer* b = FindCachedBuffer(PassOrder[next + PassPrefetchDistance / 2])) {
      __builtin_prefetch(b);
      __builtin_prefetch(reinterpret_cast<const uint8_t*>(b) + sizeof(TBuffer) - 1);
    }
  if (next + PassPrefetchDistance / 4 < count)
    if (const TBuffer* b = FindCachedBuffer(PassOrder[next + PassPrefetchDistance / 4])) {
      __builtin_prefetch(b->Bytes);
      if (b->Older) __builtin_prefetch(b->Older);
      if (b->Newer) __builtin_prefetch(b->Newer);
    }
}

// A pass that takes units the cache kept for it well ahead (the others of a scattered read,
// KeptAhead until taken) finds them cold in memory in a large cache: a look-up, a hand-out and
// the copy would each wait in turn at every step. So every few hundred such hits the units the
// pass will take next are asked for and their hash entries, buffers and data fetched together,
// the waits overlapping. Only a hint: nothing here fails the read.
void TBufferedFile::FetchUnitsAhead(TTableFileCursor* cursor, uint8_t direction) noexcept {
  try {
    std::vector<uint32_t> units;
    ListUnitsAhead(cursor, direction, units);  // without the cache lock, as at a miss
    Guard g(CacheLock);
    if (units.size() > MaxScatteredUnits) units.resize(MaxScatteredUnits);
    for (size_t i = 0; i < units.size(); ++i) {
      if (i + ScatteredPrefetchDistance < units.size()) CacheIndex.Prefetch(units[i + ScatteredPrefetchDistance]);
      if (const TBuffer* b = FindCachedBuffer(units[i])) {
        __builtin_prefetch(b);
        __builtin_prefetch(b->Bytes);
      }
    }
    // The next time when most of these are taken.
    LookAheadSpacing = static_cast<uint32_t>(std::max<size_t>(units.size() / 4 * 3, MinLookAheadSpacing));
  } catch (...) {
  }
}

// The units of a scattered read that were not named lie in its bytes too. While the
// cache has room for them beside the named units still to come, they are kept, streamed, so
// that the pass finds them when it names them instead of reading them once more: a cache that
// can hold the whole file then reads each part of it once. Only room is filled: nothing cached
// is pushed out for them, and a cache without room drops them as before. One that cannot be
// placed (its image refused, memory short) ends the keeping; the named units are in already.
void TBufferedFile::PlaceOthers(uint8_t arg, const uint8_t* bytes, uint32_t first, uint32_t count,
                                const uint32_t* named, size_t namedCount, size_t namedLater, size_t& budget) {
  const uint32_t unitSize = GetBufferSize();
  size_t k = 0;
  for (uint32_t i = 0; i < count && budget > 0; ++i) {
    const uint32_t number = first + i;
    if (k < namedCount && named[k] == number) {
      ++k;
      continue;
    }
    if (!HasRoomForOthers(namedLater)) return;
    // Eight neighbouring numbers share a hash group: the group eight ahead is fetched.
    if (number % 8 == 0) CacheIndex.Prefetch(number + 64);
    if (FindCachedBuffer(number)) continue;
    try {
      if (TBuffer* b = PlaceUnit(arg, number, bytes + uint64_t{i} * unitSize, unitSize, true))
        b->KeptAhead = true;
    } catch (...) {
      budget = 0;
      return;
    }
    --budget;
  }
}

// A unit already cached keeps its place and kind; a new one is streamed or ordinary as said.
// The buffer that holds the image now; null for one left as it was.
TBuffer* TBufferedFile::PlaceUnit(uint8_t arg, uint32_t number, const uint8_t* image, uint32_t unitSize,
                                  bool streamed) {
  TBuffer* b = FindCachedBuffer(number);
  if (b) {
    if (b->Modified || b->UseCount > 0) return nullptr;  // its contents are newer than the file's
  } else {
    b = ObtainBuffer(arg, number, true);
    b->Streamed = streamed;
  }
  try {
    b->LoadImage(image, unitSize);
  } catch (...) {
    DropCached(b);  // a unit whose image was refused is not kept
    throw;
  }
  NoVictim = false;
  // Only a journaled table (TrackWrites) has a use for the copy.
  if (TrackWrites && Table->KeepsUndoImages()) KeepUndoImage(number, image, unitSize);
  return b;
}

// ---- Undo images --------------------------------------------------------------------------

namespace {
// Bytes of undo images a file may keep however small its cache: the units a short transaction
// changes (index pages at each level for each key, a few records) fit, and reading them again at
// the commit would cost one read each.
constexpr uint64_t UndoImageBudget = uint64_t{1} << 20;
// Forgotten images kept for reuse: a short transaction's units, within the same budget.
constexpr size_t SpareImageCount = 64;
}  // namespace

void TBufferedFile::SpareUndoImage(TUndoImages::node_type node) {
  if (node.empty() || UndoImageSize == 0) return;
  if (SpareImageSize != UndoImageSize) {
    SpareImages.clear();
    SpareImageSize = UndoImageSize;
  }
  if (SpareImages.size() < std::min<uint64_t>(SpareImageCount, UndoImageBudget / SpareImageSize))
    SpareImages.push_back(std::move(node));
}

void TBufferedFile::KeepUndoImage(uint32_t number, const uint8_t* image, uint32_t unitSize) {
  if (UndoImageSize != unitSize) {
    ForgetAllUndoImages();
    UndoImageSize = unitSize;
  }
  CopyUndoImage(UndoImages, number, image, unitSize);
}

bool TBufferedFile::CopyUndoImage(std::unordered_map<uint32_t, std::unique_ptr<uint8_t[]>>& images, uint32_t number,
                                  const uint8_t* image, uint32_t unitSize) {
  auto found = images.find(number);
  if (found == images.end()) {
    // Within the cache's own size, or a small budget where that is smaller than a short
    // transaction's units: a long transaction reads the rest from the file again.
    if (uint64_t{images.size()} >= std::max<uint64_t>(GetCacheCapacity(), UndoImageBudget / unitSize)) return false;
    if (!SpareImages.empty() && SpareImageSize == unitSize) {
      TUndoImages::node_type node = std::move(SpareImages.back());
      SpareImages.pop_back();
      node.key() = number;
      found = images.insert(std::move(node)).position;
    } else {
      std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[unitSize]);
      if (!copy) return false;
      found = images.emplace(number, std::move(copy)).first;
    }
  }
  std::memcpy(found->second.get(), image, unitSize);
  return true;
}

void TBufferedFile::SettleUndoImages() {
  if (!Table->InTransaction()) HeaderUndo = false;
  if (!Table->InTransaction() || (!WrittenImages.empty() && UndoImageSize != GetBufferSize())) {
    while (!UndoImages.empty()) SpareUndoImage(UndoImages.extract(UndoImages.begin()));
    // A long transaction's table goes; a short one's is kept for the next.
    if (UndoImages.bucket_count() > 4 * SpareImageCount) UndoImages.rehash(0);
  }
  if (WrittenImages.empty()) return;
  UndoImageSize = GetBufferSize();
  if (UndoImages.empty()) {
    UndoImages.swap(WrittenImages);
    return;
  }
  while (!WrittenImages.empty()) {
    auto placed = UndoImages.insert(WrittenImages.extract(WrittenImages.begin()));
    if (placed.inserted) continue;
    std::swap(placed.position->second, placed.node.mapped());
    SpareUndoImage(std::move(placed.node));
  }
}

void TBufferedFile::DropUndoImages() {
  Guard g(CacheLock);
  ForgetAllUndoImages();
}

void TBufferedFile::ForgetUndoImage(uint32_t number) {
  if (!UndoImages.empty()) SpareUndoImage(UndoImages.extract(number));
}

void TBufferedFile::NoteHeaderRead(const uint8_t* image, uint32_t count) {
  Guard g(CacheLock);
  // Only a journaled file (TrackWrites) has a use for the copy; a read outside the transaction
  // is no copy of it.
  if (!Table->InTransaction()) HeaderUndo = false;
  if (!TrackWrites) return;
  HeaderRead.assign(image, image + count);
  HeaderReadStamp = ContentStamp();
}

void TBufferedFile::KeepHeaderUndoImage() {
  Guard g(CacheLock);
  HeaderUndo = TrackWrites && !HeaderRead.empty() && HeaderReadStamp == ContentStamp();
}

void TBufferedFile::ForgetHeaderUndoImage() {
  Guard g(CacheLock);
  HeaderUndo = false;
}

void TBufferedFile::ForgetAllUndoImages() {
  HeaderUndo = false;
  UndoImages.clear();
  UndoImages.rehash(0);
  WrittenImages.clear();
  SpareImages.clear();
}

void TBufferedFile::ForgetUndoImages(uint64_t position, uint64_t count) {
  if (UndoImages.empty()) return;
  const uint64_t header = GetHeaderSize();
  const uint64_t unitSize = UndoImageSize;
  if (unitSize == 0 || count == UINT64_MAX || count > uint64_t{UndoImages.size()} * unitSize) {
    // Long or open-ended: each kept image is looked at once.
    const uint64_t end = count >= UINT64_MAX - position ? UINT64_MAX : position + count;
    std::erase_if(UndoImages, [&](const auto& entry) {
      const uint64_t at = header + uint64_t{entry.first - 1} * unitSize;
      return at < end && at + unitSize > position;
    });
    return;
  }
  const uint64_t end = position + count;
  const uint64_t from = position <= header ? 1 : (position - header) / unitSize + 1;
  for (uint64_t n = from; header + (n - 1) * unitSize < end && n <= UINT32_MAX; ++n)
    UndoImages.erase(static_cast<uint32_t>(n));
}

void TBufferedFile::ReadUndoImage(uint64_t position, uint8_t* buffer, uint32_t count) {
  {
    Guard g(CacheLock);
    if (position == 0 && HeaderUndo && count <= HeaderRead.size() && HeaderReadStamp == ContentStamp()) {
      // Read under the change lock held since, and not written here meanwhile: the file's bytes.
      std::memcpy(buffer, HeaderRead.data(), count);
      return;
    }
    const uint64_t header = GetHeaderSize();
    const uint32_t unitSize = UndoImageSize;
    if (!UndoImages.empty() && unitSize == GetBufferSize() && unitSize > 0 && count > 0 && position >= header &&
        (position - header) % unitSize == 0 && count % unitSize == 0) {
      const uint64_t first = (position - header) / unitSize + 1;
      const uint32_t units = count / unitSize;
      bool all = first + units - 1 <= UINT32_MAX;
      for (uint32_t i = 0; all && i < units; ++i) all = UndoImages.contains(static_cast<uint32_t>(first + i));
      if (all) {
        for (uint32_t i = 0; i < units; ++i)
          std::memcpy(buffer + uint64_t{i} * unitSize, UndoImages.find(static_cast<uint32_t>(first + i))->second.get(),
                      unitSize);
        return;
      }
    }
  }
  ReadAt(position, buffer, count);
}

// ---- Writing and dropping -----------------------------------------------------------------

// Whether unit number lies in the reader's run that a read fills (ReadPosition), whose reader
// may still take the bytes it held: a flush leaves such a unit for later.
bool TBufferedFile::InReaderRun(uint32_t number) {
  const uint64_t position = GetHeaderSize() + uint64_t{number - 1} * GetBufferSize();
  return ReadSize > 0 && position >= ReadPosition && position < ReadPosition + ReadSize;
}

bool TBufferedFile::PrepareAnnouncement(size_t maxUnits) {
  Guard g(CacheLock);
  Announced = TAnnounced::None;
  const uint32_t unitSize = GetBufferSize();
  // The units FlushBuffers would write, chosen as it chooses them (it unlists them; this
  // leaves the list as it is).
  FlushList.clear();
  for (const uint32_t n : ChangedUnits) {
    TBuffer* b = CacheIndex.Find(n);
    if (b == nullptr || !b->Listed || !b->Modified || b->UseCount > 0 || InReaderRun(b->BufferNo)) continue;
    FlushList.push_back(b);
  }
  std::sort(FlushList.begin(), FlushList.end(),
            [](const TBuffer* a, const TBuffer* b) { return a->BufferNo < b->BufferNo; });
  FlushList.erase(std::unique(FlushList.begin(), FlushList.end()), FlushList.end());
  // All of them in FlushBuffers' first batch, or none.
  const uint64_t maxBatch = UnitsWithin(MaxWriteBatch, unitSize);
  if (FlushList.empty() || FlushList.size() > std::min<uint64_t>(maxUnits, maxBatch)) {
    FlushList.clear();
    return false;
  }
  const size_t bytes = FlushList.size() * size_t{unitSize};
  if (AnnouncedImages.size() < bytes) AnnouncedImages.resize(bytes);
  AnnouncedUnits.clear();
  for (size_t k = 0; k < FlushList.size(); ++k) {
    FlushList[k]->SaveImage(AnnouncedImages.data() + k * unitSize, unitSize);
    FlushList[k]->Modified = true;  // not written yet (an image made is taken as written)
    AnnouncedUnits.push_back(FlushList[k]->BufferNo);
  }
  FlushList.clear();
  Announced = TAnnounced::Prepared;
  return true;
}

void TBufferedFile::AnnouncePrepared() {
  Guard g(CacheLock);
  if (Announced != TAnnounced::Prepared) return;
  const uint32_t unitSize = GetBufferSize();
  const uint64_t maxRun = UnitsWithin(MaxWriteRun, unitSize);
  for (size_t i = 0; i < AnnouncedUnits.size();) {
    size_t j = i;
    while (j + 1 < AnnouncedUnits.size() && j + 1 - i < maxRun && AnnouncedUnits[j + 1] == AnnouncedUnits[j] + 1) ++j;
    Table->BeforeFileWrite(*this, GetHeaderSize() + uint64_t{AnnouncedUnits[i] - 1} * unitSize,
                           uint64_t{j - i + 1} * unitSize, AnnouncedImages.data() + i * unitSize);
    i = j + 1;
  }
  Announced = TAnnounced::Sent;
  AnnouncedToken = ChangeToken();
}

void TBufferedFile::ForgetAnnounced() {
  Guard g(CacheLock);
  Announced = TAnnounced::None;
}

void TBufferedFile::AnnouncementFailed() {
  Guard g(CacheLock);
  if (Announced != TAnnounced::None) WriteFailed = true;
  Announced = TAnnounced::None;
}

bool TBufferedFile::FlushBuffers() {
  Guard g(CacheLock);
  const uint32_t unitSize = GetBufferSize();
  const uint64_t headerSize = GetHeaderSize();
  FlushList.clear();
  // Changed units left unwritten: those in use show in UsesOut (their release lists them
  // again), and only these others keep MayHoldChanged set, and their place in the list.
  bool skippedChanged = false;
  size_t kept = 0;
  for (const uint32_t n : ChangedUnits) {
    TBuffer* b = CacheIndex.Find(n);
    if (b == nullptr || !b->Listed) continue;
    if (!b->Modified || b->UseCount > 0) {
      b->Listed = false;
      continue;
    }
    if (InReaderRun(b->BufferNo)) {
      skippedChanged = true;
      ChangedUnits[kept++] = n;
      continue;
    }
    b->Listed = false;
    FlushList.push_back(b);
  }
  ChangedUnits.resize(kept);
  if (FlushList.empty()) {
    if (!skippedChanged) MayHoldChanged = false;
    SettleUndoImages();
    return false;
  }
  std::sort(FlushList.begin(), FlushList.end(),
            [](const TBuffer* a, const TBuffer* b) { return a->BufferNo < b->BufferNo; });

  const uint64_t maxRun = UnitsWithin(MaxWriteRun, unitSize);
  const uint64_t maxBatch = UnitsWithin(MaxWriteBatch, unitSize);
  // A batch of runs: all their images are made, all announced to the table (which journals
  // them together), and only then written.
  struct TRun {
    size_t First, Last;  // indexes into FlushList
  };
  std::vector<TRun> runs;
  TFlushScratch scratch;
  size_t i = 0;
  while (i < FlushList.size()) {
    runs.clear();
    size_t units = 0;
    while (i < FlushList.size() && units < maxBatch) {
      size_t j = i;
      while (j + 1 < FlushList.size() && j + 1 - i < maxRun && FlushList[j + 1]->BufferNo == FlushList[j]->BufferNo + 1)
        ++j;
      runs.push_back({i, j});
      units += j - i + 1;
      i = j + 1;
    }
    const size_t first = runs.front().First;
    const size_t last = runs.back().Last;
    // The batch the table announced before any file of it was written (PrepareAnnouncement):
    // the same units, none changed since (the change token stands), so the same images, whose
    // entries the journal holds already.
    bool announced = false;
    if (first == 0 && Announced == TAnnounced::Sent) {
      announced = AnnouncedToken == ChangeToken() && AnnouncedUnits.size() == last + 1;
      for (size_t k = 0; announced && k <= last; ++k) announced = FlushList[k]->BufferNo == AnnouncedUnits[k];
    }
    Announced = TAnnounced::None;
    uint8_t* const images = announced ? AnnouncedImages.data() : scratch.Reserve(uint64_t{last - first + 1} * unitSize);
    auto image = [&](const TRun& r) { return images + (r.First - first) * unitSize; };
    auto position = [&](const TRun& r) { return headerSize + uint64_t{FlushList[r.First]->BufferNo - 1} * unitSize; };
    auto bytes = [&](const TRun& r) { return static_cast<uint32_t>(uint64_t{r.Last - r.First + 1} * unitSize); };
    // What is not on disk when a step fails stays changed.
    auto stillChanged = [&](size_t from) {
      for (size_t k = from; k <= last; ++k) {
        FlushList[k]->Modified = true;
        ListChanged(FlushList[k]);
      }
      // The batches after this one were taken off the list too.
      for (size_t k = last + 1; k < FlushList.size(); ++k) ListChanged(FlushList[k]);
      MayHoldChanged = true;
    };
    try {
      // An image refused (or a cipher hook failing) part-way leaves the whole batch changed too.
      if (announced)
        for (size_t k = first; k <= last; ++k) FlushList[k]->Modified = false;  // as the images' making does
      else
        for (size_t k = first; k <= last; ++k) FlushList[k]->SaveImage(images + (k - first) * unitSize, unitSize);
    } catch (...) {
      stillChanged(first);
      throw;
    }
    if (!announced) {
      try {
        Table->BeginFileWrites();
        for (const TRun& r : runs) Table->BeforeFileWrite(*this, position(r), bytes(r), image(r));
        Table->EndFileWrites(true);
      } catch (...) {
        try {
          Table->EndFileWrites(false);
        } catch (...) {
          // The announcement's own failure is the one reported.
        }
        WriteFailed = true;
        stillChanged(first);
        throw;
      }
    }
    // The file's bytes are about to change: their copies are no longer theirs.
    for (size_t k = first; k <= last; ++k) ForgetUndoImage(FlushList[k]->BufferNo);
    for (const TRun& r : runs) {
      try {
        WriteAt(position(r), image(r), bytes(r));
      } catch (...) {
        WriteFailed = true;
        stillChanged(r.First);
        throw;
      }
      NoVictim = false;
      Table->SetFilesWritten();
      if (TrackWrites)
        for (size_t k = r.First; k <= r.Last; ++k) {
          WrittenUnits.push_back(FlushList[k]->BufferNo);
          // What the file holds now: the undo image of the unit's next change.
          CopyUndoImage(WrittenImages, FlushList[k]->BufferNo, image(r) + uint64_t{k - r.First} * unitSize, unitSize);
        }
    }
  }
  if (!skippedChanged) MayHoldChanged = false;
  // The commit's flush was the last use of the copies taken in its transaction.
  SettleUndoImages();
  return true;
}

// Drops the least recently used buffers that are neither changed nor in use, flushing once
// when too few are, until the cache is within its limit.
void TBufferedFile::TrimBuffers() {
  Guard g(CacheLock);
  const uint32_t target = CapacityTarget();
  const size_t before = CacheList.size();
  for (bool flushed = false; CacheList.size() > target; flushed = true) {
    DropOldest(target);
    if (CacheList.size() <= target || flushed || !FlushBuffers()) break;
  }
  CacheCapacity = std::max(static_cast<uint32_t>(CacheList.size()), target);
  // A cache that a transaction grew gives the memory back once it is trimmed.
  if (CacheList.size() < before) CacheIndex.Fit();
  ReleaseFreshChunks();
}

void TBufferedFile::DropOldest(uint32_t target) {
  for (TBuffer* b = RecentTail; b && CacheList.size() > target;) {
    TBuffer* newer = b->Newer;
    if (!b->Modified && b->UseCount == 0) DropCached(b);
    b = newer;
  }
}

void TBufferedFile::FreeBuffers(bool headerJustRead) {
  Guard g(CacheLock);
  // The header's copy was read after the change that drops the cache: it is still the file's.
  const bool headerCurrent = headerJustRead && !HeaderRead.empty() && HeaderReadStamp == ContentStamp();
  NewContentStamp();  // what readers keep of the file outside the cache goes too
  if (headerCurrent) HeaderReadStamp = ContentStamp();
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
  CacheIndex.Clear();
  ChangedUnits.clear();
  ForgetAllUndoImages();
  ReleaseFreshChunks();
  PassOrder.clear();
  PassNext = 0;
  RecentHead = RecentTail = nullptr;
  NoVictim = false;
  MayHoldChanged = false;
}
