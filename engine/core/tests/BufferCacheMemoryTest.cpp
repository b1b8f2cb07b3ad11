#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "engine/core/BufferCacheMemory.h"

namespace {

struct TChunk {
  uint8_t* P;
  size_t Size;
};

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Thousands of units take a block per thousand, not a heap allocation each; every chunk is
// zeroed, aligned and apart from the others, also when it is one given back and taken again.
TEST(BufferCacheMemory, ManyChunksShareFewBlocksAndComeBackZeroed) {
  const size_t before = BufferMemoryBlockCount();
  std::vector<TChunk> chunks;
  for (int i = 0; i < 10000; ++i) {
    auto* p = static_cast<uint8_t*>(AllocateBufferMemory(64));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    ASSERT_TRUE(AllZero(p, 64));
    std::memset(p, 0xA5, 64);
    chunks.push_back({p, 64});
  }
  const size_t perBlock = (BufferBlockSize - 64) / (16 + 64);  // a 64-byte header, 16 bytes before each chunk
  EXPECT_LE(BufferMemoryBlockCount() - before, 10000 / perBlock + 1);
  std::set<uint8_t*> distinct;
  for (const TChunk& c : chunks) distinct.insert(c.P);
  EXPECT_EQ(distinct.size(), chunks.size());

  // Every other chunk back, then taken again: the same memory, zeroed once more.
  for (size_t i = 0; i < chunks.size(); i += 2) FreeBufferMemory(chunks[i].P, 64);
  for (size_t i = 0; i < chunks.size(); i += 2) {
    chunks[i].P = static_cast<uint8_t*>(AllocateBufferMemory(64));
    EXPECT_TRUE(AllZero(chunks[i].P, 64));
  }
  for (size_t i = 1; i < chunks.size(); i += 2) EXPECT_EQ(chunks[i].P[63], 0xA5);  // neighbours untouched
  for (const TChunk& c : chunks) FreeBufferMemory(c.P, c.Size);
  // Emptied blocks go back to the heap; one per size may stay for the next fill.
  EXPECT_LE(BufferMemoryBlockCount(), before + 1);
}

// Sizes that are not multiples of 16, the largest pooled size and sizes past it (from the heap,
// no block): each readable and writable over its whole length.
TEST(BufferCacheMemory, OddAndLargeSizes) {
  const size_t before = BufferMemoryBlockCount();
  std::vector<TChunk> chunks;
  for (size_t size : {size_t{0}, size_t{1}, size_t{17}, size_t{100}, size_t{4095}, MaxPooledChunk,
                      MaxPooledChunk + 1, size_t{1} << 20}) {
    auto* p = static_cast<uint8_t*>(AllocateBufferMemory(size));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllZero(p, size));
    std::memset(p, 0x5A, size);
    chunks.push_back({p, size});
  }
  const size_t blocks = BufferMemoryBlockCount() - before;
  EXPECT_LE(blocks, 5u);  // 0 and 1 share a size; the two past MaxPooledChunk take none
  for (const TChunk& c : chunks) FreeBufferMemory(c.P, c.Size);
  FreeBufferMemory(nullptr, 64);
  EXPECT_LE(BufferMemoryBlockCount(), before + blocks);
}

// A batch: chunks apart from each other and from single ones, each its whole size long, given
// back one by one like any other; pooled sizes share blocks, larger ones come from the heap.
TEST(BufferCacheMemory, BatchesOfChunks) {
  const size_t before = BufferMemoryBlockCount();
  for (size_t size : {size_t{1}, size_t{176}, size_t{2000}, MaxPooledChunk, MaxPooledChunk + 1}) {
    SCOPED_TRACE(size);
    std::vector<void*> batch(300);
    AllocateBufferMemoryBatch(size, batch.data(), batch.size());
    auto* single = static_cast<uint8_t*>(AllocateBufferMemory(size));
    std::set<void*> distinct(batch.begin(), batch.end());
    distinct.insert(single);
    EXPECT_EQ(distinct.size(), batch.size() + 1);
    for (size_t i = 0; i < batch.size(); ++i) {
      ASSERT_EQ(reinterpret_cast<uintptr_t>(batch[i]) % 16, 0u);
      std::memset(batch[i], static_cast<int>(i % 251), size);
    }
    std::memset(single, 0xFF, size);
    for (size_t i = 0; i < batch.size(); ++i) {
      const auto* p = static_cast<const uint8_t*>(batch[i]);
      ASSERT_TRUE(p[0] == i % 251 && p[size - 1] == i % 251) << i;  // no neighbour wrote over it
    }
    AllocateBufferMemoryBatch(size, batch.data(), 0);  // nothing taken, nothing written
    for (void* p : batch) FreeBufferMemory(p, size);
    FreeBufferMemory(single, size);
  }
  // Four pooled sizes: at most one emptied block each stays.
  EXPECT_LE(BufferMemoryBlockCount(), before + 4);
}

// Threads taking and giving back chunks of their own sizes at once never share a chunk.
TEST(BufferCacheMemory, ThreadsTakeAndGiveBackAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> faults(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &faults] {
      const size_t size = 48 + 16 * static_cast<size_t>(t % 2);
      const auto mark = static_cast<uint8_t>(t + 1);
      std::vector<uint8_t*> held;
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 500; ++i) {
          auto* p = static_cast<uint8_t*>(AllocateBufferMemory(size));
          if (!AllZero(p, size)) ++faults[static_cast<size_t>(t)];
          std::memset(p, mark, size);
          held.push_back(p);
        }
        for (uint8_t* p : held) {
          if (p[0] != mark || p[size - 1] != mark) ++faults[static_cast<size_t>(t)];
          FreeBufferMemory(p, size);
        }
        held.clear();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int f : faults) EXPECT_EQ(f, 0);
}

// A flush's scratch: the room asked for, writable whole; given back, it serves the next flush
// of any file (the same memory, not mapped afresh); two flushes at once never share one; the
// larger of two given back stays, and one past MaxSpareScratch is freed, not kept.
TEST(BufferCacheMemory, FlushScratchServesTheNextFlush) {
  uint8_t* first = nullptr;
  {
    TFlushScratch scratch;
    first = scratch.Reserve(100000);
    ASSERT_NE(first, nullptr);
    std::memset(first, 0x3C, 100000);
    EXPECT_EQ(scratch.Reserve(50000), first) << "room enough already";
  }
  EXPECT_GE(TFlushScratch::SpareSize(), 100000u);
  {
    TFlushScratch a;
    TFlushScratch b;
    EXPECT_EQ(a.Reserve(60000), first) << "the spare, not new memory";
    uint8_t* other = b.Reserve(60000);
    EXPECT_NE(other, first);
    std::memset(other, 0x5A, 60000);
    EXPECT_EQ(first[99999], 0x3C) << "apart from the other flush's";
    EXPECT_EQ(TFlushScratch::SpareSize(), 0u) << "taken while in use";
  }
  EXPECT_GE(TFlushScratch::SpareSize(), 100000u) << "the larger one stays";
  {
    TFlushScratch big;
    std::memset(big.Reserve(MaxSpareScratch + 1), 1, MaxSpareScratch + 1);
  }
  EXPECT_LE(TFlushScratch::SpareSize(), MaxSpareScratch);
  EXPECT_GE(TFlushScratch::SpareSize(), 100000u);
}

// Whole files' images have two spares of their own, a join's two inner tables' images at once:
// both serve the next two images, each the smallest that fits; together they stay within
// MaxSpareScratch, a larger one displacing the smaller.
TEST(BufferCacheMemory, ImageScratchKeepsTwoSpares) {
  auto image = [] { return TScratchBytes(TScratchUse::Image); };
  uint8_t* large = nullptr;
  uint8_t* small = nullptr;
  {
    TScratchBytes a = image();
    TScratchBytes b = image();
    large = a.Reserve(3u << 20);
    small = b.Reserve(1u << 20);
    std::memset(large, 0x31, 3u << 20);
    std::memset(small, 0x32, 1u << 20);
  }
  EXPECT_EQ(TScratchBytes::SpareSize(TScratchUse::Image), size_t{4u << 20});
  {
    TScratchBytes a = image();
    TScratchBytes b = image();
    EXPECT_EQ(a.Reserve(512u << 10), small) << "the smallest that fits";
    EXPECT_EQ(b.Reserve(2u << 20), large);
    EXPECT_EQ(TScratchBytes::SpareSize(TScratchUse::Image), 0u) << "taken while in use";
  }
  {
    // 7 MiB with the 3 MiB one would be past the limit: it displaces neither...
    TScratchBytes big = image();
    std::memset(big.Reserve(7u << 20), 1, 7u << 20);
  }
  EXPECT_EQ(TScratchBytes::SpareSize(TScratchUse::Image), size_t{4u << 20});
  {
    // ...while 5 MiB with it stays within: it takes the smaller one's place.
    TScratchBytes big = image();
    std::memset(big.Reserve(5u << 20), 1, 5u << 20);
  }
  EXPECT_EQ(TScratchBytes::SpareSize(TScratchUse::Image), size_t{8u << 20});
  EXPECT_LE(TScratchBytes::SpareSize(TScratchUse::Image), MaxSpareScratch);
}

// A read's scratch has a spare of its own: a read that makes room in the cache by flushing
// holds its run while the flush takes the flush's spare, and each use finds its own memory
// again afterwards.
TEST(BufferCacheMemory, ReadScratchHasASpareOfItsOwn) {
  uint8_t* read = nullptr;
  {
    TReadScratch scratch;
    read = scratch.Reserve(128u << 10);
    std::memset(read, 0x11, 128u << 10);
  }
  EXPECT_GE(TReadScratch::SpareSize(), size_t{128u << 10});
  const size_t flushSpare = TFlushScratch::SpareSize();
  {
    TReadScratch run;
    EXPECT_EQ(run.Reserve(4096), read) << "a small read takes the spare too";
    EXPECT_EQ(TReadScratch::SpareSize(), 0u) << "taken while in use";
    TFlushScratch flush;
    uint8_t* images = flush.Reserve(64u << 10);
    EXPECT_NE(images, read);
    std::memset(images, 0x22, 64u << 10);
    EXPECT_EQ(read[(128u << 10) - 1], 0x11) << "apart from the read's run";
  }
  EXPECT_GE(TReadScratch::SpareSize(), size_t{128u << 10});
  EXPECT_GE(TFlushScratch::SpareSize(), std::min<size_t>(flushSpare, 64u << 10));
  {
    TReadScratch again;
    EXPECT_EQ(again.Reserve(100000), read) << "the next statement's read: the same memory";
  }
}

// Blocks emptied by caches that go (a statement's tables) stay as spares, at most
// MaxSpareBlockBytes of them, and the next fill of any chunk size takes them before the heap;
// a chunk carved from a spare is zeroed like any other.
TEST(BufferCacheMemory, EmptiedBlocksStayAsBoundedSpares) {
  const size_t maxSpares = MaxSpareBlockBytes / BufferBlockSize;
  const size_t perBlock = (BufferBlockSize - 64) / (16 + MaxPooledChunk);
  std::vector<uint8_t*> large;
  for (size_t i = 0; i < (maxSpares + 20) * perBlock; ++i) {
    auto* p = static_cast<uint8_t*>(AllocateBufferMemory(MaxPooledChunk, false));
    std::memset(p, 0xEE, MaxPooledChunk);
    large.push_back(p);
  }
  const size_t blocks = BufferMemoryBlockCount();
  for (uint8_t* p : large) FreeBufferMemory(p, MaxPooledChunk);
  EXPECT_EQ(BufferMemorySpareBlockCount(), maxSpares) << "the rest went back to the heap";
  EXPECT_LT(BufferMemoryBlockCount(), blocks);

  // Another size: its blocks come from the spares (at most one of its own may have room
  // already), and its chunks read as zero.
  const size_t spares = BufferMemorySpareBlockCount();
  const size_t smallPerBlock = (BufferBlockSize - 64) / (16 + 944);
  std::vector<uint8_t*> small;
  for (size_t i = 0; i < 3 * smallPerBlock; ++i) {
    auto* p = static_cast<uint8_t*>(AllocateBufferMemory(944));
    ASSERT_TRUE(AllZero(p, 944));
    small.push_back(p);
  }
  EXPECT_LE(BufferMemorySpareBlockCount(), spares - 2);
  for (uint8_t* p : small) FreeBufferMemory(p, 944);
  EXPECT_LE(BufferMemorySpareBlockCount(), maxSpares);
}

}  // namespace
