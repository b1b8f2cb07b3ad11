// Memory of cache buffers: each buffer object with its data right behind it (one piece per
// unit), data that outgrew that room, and the scratch a flush writes its images from
// (TFlushScratch, at the end). Small pieces (at most MaxPooledChunk bytes) are
// carved out of blocks of BufferBlockSize bytes, so that filling a large cache costs one heap
// allocation per block instead of one per unit, and the units of one fill lie close together
// in memory. Larger pieces come from the heap. A piece the caller fills at once (a new
// buffer, cleared when handed out) is taken without zero fill.
//
// A block:
//
//   OFFSET                 SIZE              DESCRIPTION
//   0                      BlockHeaderSize   header: chunk size, live chunks, carved chunks, the
//                                            free chunks' chain, the neighbours among the blocks
//                                            of its size that have room
//   BlockHeaderSize + i*s  ChunkHeaderSize   chunk i's block (its address), s = ChunkHeaderSize
//                                            + chunk size, i = 0 .. (BufferBlockSize -
//                                            BlockHeaderSize) div s - 1; written when
//                                            the chunk is first carved (i < carved chunks)
//   ... + ChunkHeaderSize  chunk size        chunk i; a free one holds the next free chunk's
//                                            address in its first bytes
//
// Blocks are plain heap memory (an alignment to their size would leave holes in the heap
// that later blocks cannot use).
//
// Chunks of one size (a multiple of 16) share blocks. A block whose chunks are all free goes
// back to the heap unless it is the last of its size with room, which the next fill takes.
// Thread-safe (one lock for all sizes): scratch buffers are made and sized outside any cache
// lock.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t BufferBlockSize = 64u << 10;
constexpr size_t MaxPooledChunk = 4096;

// size bytes, zeroed unless zero is false; never null (std::bad_alloc when the heap is out of
// memory).
void* AllocateBufferMemory(size_t size, bool zero = true);
// count pieces of size bytes each, not zeroed, into out, under one taking of the pool's lock
// (a cache that fills takes its new buffers' memory a batch at a time); each one is given back
// by FreeBufferMemory with the same size. All or none: std::bad_alloc leaves out untouched.
void AllocateBufferMemoryBatch(size_t size, void** out, size_t count);
// Gives back what AllocateBufferMemory gave for the same size; null is ignored.
void FreeBufferMemory(void* chunk, size_t size) noexcept;
// Blocks held at present (pooled chunks only), for tests.
size_t BufferMemoryBlockCount();

// Scratch bytes of one flush (the images it writes), not zeroed: every image is written whole
// before it is used. The process keeps the last scratch given back, up to MaxSpareScratch
// bytes, for the next flush of any file, so that a commit of a table opened anew writes from
// memory already mapped instead of having the system map and zero megabytes each time. One
// scratch is used by one thread at a time; the spare is shared under its own lock.
constexpr size_t MaxSpareScratch = 8u << 20;

class TFlushScratch {
 public:
  TFlushScratch() = default;
  ~TFlushScratch();  // gives the bytes back as the spare, or frees them
  TFlushScratch(const TFlushScratch&) = delete;
  TFlushScratch& operator=(const TFlushScratch&) = delete;
  // Room for size bytes (rounded up to whole pages); what was in the scratch is not kept.
  uint8_t* Reserve(size_t size);
  uint8_t* Data() { return Bytes; }
  // Bytes held by the process's spare at present, for tests.
  static size_t SpareSize();

 private:
  uint8_t* Bytes = nullptr;  // owned, Size bytes long
  size_t Size = 0;
};
