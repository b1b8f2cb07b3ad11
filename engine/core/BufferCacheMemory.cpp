#include "engine/core/BufferCacheMemory.h"

#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "platform/os/System.h"

// GCC says the address sanitizer is on with a macro, clang through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARURU_POOL_POISONING 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VARURU_POOL_POISONING)
#include <sanitizer/asan_interface.h>
// Chunks given back (past their chain link) and chunks never carved stay unreadable, so that
// the address sanitizer still sees a buffer used after its release.
#define POISON_CHUNK(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define UNPOISON_CHUNK(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POISON_CHUNK(p, n) ((void)(p), (void)(n))
#define UNPOISON_CHUNK(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr size_t ChunkStep = 16;
constexpr size_t SizeClasses = MaxPooledChunk / ChunkStep;  // class k holds chunks of (k + 1) * 16 bytes

struct TBlockHeader {
  uint32_t ChunkSize = 0;      // bytes per chunk, a multiple of ChunkStep
  uint32_t Capacity = 0;       // chunks the block holds
  uint32_t Carved = 0;         // chunks handed out at least once; the rest were never touched
  uint32_t Live = 0;           // chunks handed out and not given back
  void* FreeHead = nullptr;    // chain of chunks given back, through their first bytes
  TBlockHeader* Prev = nullptr;  // neighbours among the blocks of this size that have room
  TBlockHeader* Next = nullptr;
  bool HasRoom = false;        // linked in its size's list of blocks with room
};

constexpr size_t BlockHeaderSize = 64;
constexpr size_t ChunkHeaderSize = 16;  // the chunk's block, kept 16 bytes so that chunks stay aligned
static_assert(sizeof(TBlockHeader) <= BlockHeaderSize);
static_assert(BufferBlockSize >= 2 * (ChunkHeaderSize + MaxPooledChunk) + BlockHeaderSize);

// Guarded by Lock.
struct TPool {
  std::mutex Lock;
  std::array<TBlockHeader*, SizeClasses> WithRoom{};  // per size: blocks that can give a chunk
  size_t Blocks = 0;
  TBlockHeader* Spares = nullptr;  // empty blocks of no size yet, chained through Next
  size_t SpareCount = 0;
};

constexpr size_t MaxSpareBlocks = MaxSpareBlockBytes / BufferBlockSize;

TPool& Pool() {
  static TPool* pool = new TPool;  // never destroyed: buffers may be freed during exit
  return *pool;
}

uint8_t* ChunkArea(TBlockHeader* block) { return reinterpret_cast<uint8_t*>(block) + BlockHeaderSize; }

TBlockHeader* BlockOf(void* chunk) {
  TBlockHeader* block = nullptr;
  std::memcpy(&block, static_cast<uint8_t*>(chunk) - ChunkHeaderSize, sizeof block);
  return block;
}

void LinkRoom(TPool& pool, size_t k, TBlockHeader* block) {
  block->Prev = nullptr;
  block->Next = pool.WithRoom[k];
  if (block->Next) block->Next->Prev = block;
  pool.WithRoom[k] = block;
  block->HasRoom = true;
}

void UnlinkRoom(TPool& pool, size_t k, TBlockHeader* block) {
  if (block->Prev)
    block->Prev->Next = block->Next;
  else
    pool.WithRoom[k] = block->Next;
  if (block->Next) block->Next->Prev = block->Prev;
  block->Prev = block->Next = nullptr;
  block->HasRoom = false;
}

TBlockHeader* NewBlock(TPool& pool, size_t k) {
  void* memory = nullptr;
  if (pool.Spares) {
    memory = pool.Spares;
    pool.Spares = pool.Spares->Next;
    --pool.SpareCount;
    static_cast<TBlockHeader*>(memory)->~TBlockHeader();
    UNPOISON_CHUNK(ChunkArea(static_cast<TBlockHeader*>(memory)), BufferBlockSize - BlockHeaderSize);
  } else {
    memory = ::operator new(BufferBlockSize);
    // A new block is filled soon, chunk by chunk: its pages in one call, not a fault per page.
    os::PrefaultPages(memory, BufferBlockSize);
  }
  auto* block = new (memory) TBlockHeader;
  block->ChunkSize = static_cast<uint32_t>((k + 1) * ChunkStep);
  const size_t stride = ChunkHeaderSize + block->ChunkSize;
  block->Capacity = static_cast<uint32_t>((BufferBlockSize - BlockHeaderSize) / stride);
  ++pool.Blocks;
  // A chunk's header is written when the chunk is carved (TakeChunk): a pass over the whole
  // block here would touch its memory once more, cold again by the time the chunks are used.
  for (size_t i = 0; i < block->Capacity; ++i)
    POISON_CHUNK(ChunkArea(block) + i * stride + ChunkHeaderSize, block->ChunkSize);
  LinkRoom(pool, k, block);
  return block;
}

// Puts a chunk of size class k back in its block; an empty block goes back to the heap, unless
// it is the only one of its size with room. Under the pool's lock.
void GiveChunkBack(TPool& pool, size_t k, void* chunk) {
  TBlockHeader* block = BlockOf(chunk);
  std::memcpy(chunk, &block->FreeHead, sizeof(void*));
  POISON_CHUNK(static_cast<uint8_t*>(chunk) + sizeof(void*), block->ChunkSize - sizeof(void*));
  block->FreeHead = chunk;
  --block->Live;
  if (!block->HasRoom) LinkRoom(pool, k, block);
  if (block->Live == 0 && (pool.WithRoom[k] != block || block->Next)) {
    UnlinkRoom(pool, k, block);
    --pool.Blocks;
    if (pool.SpareCount < MaxSpareBlocks) {
      // Its chunks unreadable as a whole until a size takes it again.
      POISON_CHUNK(ChunkArea(block), BufferBlockSize - BlockHeaderSize);
      block->Next = pool.Spares;
      pool.Spares = block;
      ++pool.SpareCount;
      return;
    }
    UNPOISON_CHUNK(ChunkArea(block), BufferBlockSize - BlockHeaderSize);
    block->~TBlockHeader();
    ::operator delete(static_cast<void*>(block));
  }
}

// One chunk of size class k from its blocks with room; under the pool's lock.
void* TakeChunk(TPool& pool, size_t k) {
  TBlockHeader* block = pool.WithRoom[k];
  if (!block) block = NewBlock(pool, k);
  void* chunk = nullptr;
  if (block->FreeHead) {
    chunk = block->FreeHead;
    UNPOISON_CHUNK(chunk, block->ChunkSize);
    std::memcpy(&block->FreeHead, chunk, sizeof(void*));
  } else {
    uint8_t* header = ChunkArea(block) + size_t{block->Carved} * (ChunkHeaderSize + block->ChunkSize);
    std::memcpy(header, &block, sizeof block);
    chunk = header + ChunkHeaderSize;
    UNPOISON_CHUNK(chunk, block->ChunkSize);
    ++block->Carved;
  }
  ++block->Live;
  if (!block->FreeHead && block->Carved == block->Capacity) UnlinkRoom(pool, k, block);
  return chunk;
}

}  // namespace

void* AllocateBufferMemory(size_t size, bool zero) {
  if (size == 0) size = 1;
  if (size > MaxPooledChunk) {
    void* memory = ::operator new(size);
    if (zero) std::memset(memory, 0, size);
    return memory;
  }
  TPool& pool = Pool();
  void* chunk = nullptr;
  {
    std::lock_guard<std::mutex> g(pool.Lock);
    chunk = TakeChunk(pool, (size - 1) / ChunkStep);
  }
  if (zero) std::memset(chunk, 0, size);
  return chunk;
}

void AllocateBufferMemoryBatch(size_t size, void** out, size_t count) {
  if (count == 0) return;
  if (size == 0) size = 1;
  if (size > MaxPooledChunk) {
    size_t i = 0;
    try {
      for (; i < count; ++i) out[i] = ::operator new(size);
    } catch (...) {
      while (i-- > 0) ::operator delete(out[i]);
      throw;
    }
    return;
  }
  const size_t k = (size - 1) / ChunkStep;
  TPool& pool = Pool();
  std::lock_guard<std::mutex> g(pool.Lock);
  size_t i = 0;
  try {
    for (; i < count; ++i) out[i] = TakeChunk(pool, k);
  } catch (...) {
    while (i-- > 0) GiveChunkBack(pool, k, out[i]);
    throw;
  }
}

void FreeBufferMemory(void* chunk, size_t size) noexcept {
  if (!chunk) return;
  if (size == 0) size = 1;
  if (size > MaxPooledChunk) {
    ::operator delete(chunk);
    return;
  }
  TPool& pool = Pool();
  std::lock_guard<std::mutex> g(pool.Lock);
  GiveChunkBack(pool, (size - 1) / ChunkStep, chunk);
}

namespace {

constexpr size_t ScratchPage = 4096;

// The scratches last given back for one use (one, or two for images); guarded by Lock.
struct TSpareScratch {
  std::mutex Lock;
  uint8_t* Bytes[2] = {};
  size_t Size[2] = {};
  size_t Slots = 1;
};

TSpareScratch& SpareScratch(TScratchUse use) {
  // Never destroyed: flushes and reads may run during exit.
  static TSpareScratch* flush = new TSpareScratch;
  static TSpareScratch* read = new TSpareScratch;
  static TSpareScratch* image = [] {
    auto* spare = new TSpareScratch;
    spare->Slots = 2;
    return spare;
  }();
  return use == TScratchUse::Read ? *read : use == TScratchUse::Image ? *image : *flush;
}

}  // namespace

TScratchBytes::~TScratchBytes() {
  if (!Bytes) return;
  if (Size <= MaxSpareScratch) {
    TSpareScratch& spare = SpareScratch(Use);
    std::lock_guard<std::mutex> g(spare.Lock);
    // The smaller spare gives way to a larger scratch: it serves the next one without a new
    // allocation. Two spares stay within MaxSpareScratch together.
    size_t slot = 0;
    for (size_t i = 1; i < spare.Slots; ++i)
      if (spare.Size[i] < spare.Size[slot]) slot = i;
    size_t others = 0;
    for (size_t i = 0; i < spare.Slots; ++i)
      if (i != slot) others += spare.Size[i];
    if (spare.Size[slot] < Size && others + Size <= MaxSpareScratch) {
      std::swap(spare.Bytes[slot], Bytes);
      std::swap(spare.Size[slot], Size);
    }
  }
  ::operator delete(Bytes);
}

uint8_t* TScratchBytes::Reserve(size_t size) {
  if (size <= Size) return Bytes;
  {
    TSpareScratch& spare = SpareScratch(Use);
    std::lock_guard<std::mutex> g(spare.Lock);
    // The smallest spare that serves.
    size_t slot = spare.Slots;
    for (size_t i = 0; i < spare.Slots; ++i)
      if (spare.Size[i] >= size && (slot == spare.Slots || spare.Size[i] < spare.Size[slot])) slot = i;
    if (slot < spare.Slots) {
      std::swap(spare.Bytes[slot], Bytes);
      std::swap(spare.Size[slot], Size);
    }
  }
  if (size <= Size) return Bytes;
  ::operator delete(Bytes);
  Bytes = nullptr;
  Size = 0;
  const size_t rounded = (size + ScratchPage - 1) / ScratchPage * ScratchPage;
  Bytes = static_cast<uint8_t*>(::operator new(rounded));
  Size = rounded;
  return Bytes;
}

size_t TScratchBytes::SpareSize(TScratchUse use) {
  TSpareScratch& spare = SpareScratch(use);
  std::lock_guard<std::mutex> g(spare.Lock);
  size_t size = 0;
  for (size_t i = 0; i < spare.Slots; ++i) size += spare.Size[i];
  return size;
}

size_t BufferMemoryBlockCount() {
  TPool& pool = Pool();
  std::lock_guard<std::mutex> g(pool.Lock);
  return pool.Blocks;
}

size_t BufferMemorySpareBlockCount() {
  TPool& pool = Pool();
  std::lock_guard<std::mutex> g(pool.Lock);
  return pool.SpareCount;
}
