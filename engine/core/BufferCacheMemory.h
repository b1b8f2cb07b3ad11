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
// Chunks of one size (a multiple of 16) share blocks. A block whose chunks are all free is
// kept for the next fill when it is the last of its size with room; otherwise it becomes a
// spare, up to MaxSpareBlockBytes of them for the process, and beyond that goes back to the
// heap. A new block of any size is a spare when there is one: each statement opens its tables
// anew and drops their caches at its end, and the heap would otherwise hand the same memory
// back to the system and map it again, page by page, for the next statement (unmapping stops
// every processor that ran the process to drop its address translations).
// Thread-safe (one lock for all sizes): scratch buffers are made and sized outside any cache
// lock.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t BufferBlockSize = 64u << 10;
constexpr size_t MaxPooledChunk = 4096;
constexpr size_t MaxSpareBlockBytes = 4u << 20;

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
// Empty blocks kept as spares at present, for tests.
size_t BufferMemorySpareBlockCount();

// Scratch bytes of one flush (the images it writes) or of one read (the run of units it brings
// in), not zeroed: every byte is written before it is used. The process keeps the last scratch
// given back for each use, up to MaxSpareScratch bytes, for the next flush or read of any file,
// so that a table opened anew (each statement opens its tables anew) works in memory already
// mapped: the system would otherwise map and zero the pages each time, and unmapping them again
// stops every processor that ran the process to drop its address translations. A read and a
// flush have a spare each: a read that makes room in the cache may flush while its run is out.
// One scratch is used by one thread at a time; each spare is shared under its own lock.
// A whole file's image (TBufferedFile::OpenFileImage) has two spares, together at most
// MaxSpareScratch bytes: a join reads two inner tables so at once.
constexpr size_t MaxSpareScratch = 8u << 20;

enum class TScratchUse : uint8_t {
  Flush,  // a flush's images
  Read,   // a read's run of units
  Image,  // a whole file's units
};

class TScratchBytes {
 public:
  explicit TScratchBytes(TScratchUse use) : Use(use) {}
  ~TScratchBytes();  // gives the bytes back as its use's spare, or frees them
  TScratchBytes(const TScratchBytes&) = delete;
  TScratchBytes& operator=(const TScratchBytes&) = delete;
  // Room for size bytes (rounded up to whole pages); what was in the scratch is not kept.
  uint8_t* Reserve(size_t size);
  uint8_t* Data() { return Bytes; }
  // Bytes held by the process's spares for use at present, for tests.
  static size_t SpareSize(TScratchUse use);

 private:
  uint8_t* Bytes = nullptr;  // owned, Size bytes long
  size_t Size = 0;
  TScratchUse Use;           // which spare the bytes come from and go back to
};

class TFlushScratch : public TScratchBytes {
 public:
  TFlushScratch() : TScratchBytes(TScratchUse::Flush) {}
  static size_t SpareSize() { return TScratchBytes::SpareSize(TScratchUse::Flush); }
};

class TReadScratch : public TScratchBytes {
 public:
  TReadScratch() : TScratchBytes(TScratchUse::Read) {}
  static size_t SpareSize() { return TScratchBytes::SpareSize(TScratchUse::Read); }
};
