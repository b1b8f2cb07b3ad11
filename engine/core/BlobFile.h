// The BLOB file of a table: the contents of its BLOB fields (memos, graphics, bytes) in
// fixed-size blocks, chained per BLOB.
//
// File layout:
//   OFFSET                            SIZE         CONTENTS
//   0                                 512          header (TableHeader.h)
//   512 + (n - 1) * block size        block size   block n, n = 1 ..
// The block size is the table's setting in the data file header.
//
// Block image (block size bytes; integers little-endian; enciphered whole when the table is
// encrypted):
//   OFFSET SIZE FIELD
//        0    4 u32 prior block of the chain (0 for the first block)
//        4    4 u32 next block of the chain (0 = last); in a freed block, the next free block
//        8    2 u16 used data bytes in this block
//       10    4 u32 version number of the BLOB that owns the block (the data file gives them
//               out; the cursor compares it with the record's to see another session's change)
//       14    4 u32 total size of the BLOB in bytes (kept in the chain's first block)
//       18    . data (block size - 18 bytes); bytes after the used ones are undefined
//
// A block is free (on the chain starting at the header's first free block, linked through its
// next field) or belongs to one BLOB's chain (the first block with prior 0, the total size and
// the version; later blocks linked both ways). Taking and freeing blocks and following chains
// are the cursor's. The used size of a loaded block is kept as stored, so that the chain check
// of a repair sees a damaged one, but no read or write goes past the block's data.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/SafeObject.h"
#include "engine/core/TableHeader.h"

struct TFieldDefinition;

inline constexpr uint32_t BlockHeaderSize = 18;
inline constexpr uint32_t MinBlobBlockSize = 64;  // the block sizes a table may be created with
inline constexpr uint32_t MaxBlobBlockSize = 65536;

// Offsets in a block's 18-byte header.
struct TBlockLayout {
  static constexpr size_t Prior = 0;
  static constexpr size_t Next = 4;
  static constexpr size_t Used = 8;
  static constexpr size_t BlobID = 10;
  static constexpr size_t BlobSize = 14;
};

// Offsets of the BLOB file's own header fields.
struct TBlobHeaderLayout {
  static constexpr size_t Modified = 33;
};

class TBlobFile;

// One cached block: the 18-byte block header and, as the buffer's data, the data area.
class TBlock final : public TBuffer {
 public:
  explicit TBlock(TBlobFile* owner, TBufferRoom room = {});

  // Number, block header, data and modified flag of another block.
  void Assign(const TBuffer& other) override;
  // Header and data zeroed; the data is the block data size.
  void Clear(uint8_t arg) override;
  // Deciphers the image when the table is encrypted, then takes the header and the data area.
  void LoadImage(const uint8_t* image, size_t length) override;
  // Header, then data, then enciphered when the table is encrypted.
  void SaveImage(uint8_t* image, size_t length) override;

  // Copies the bytes between offset and the used size, at most count, to dst; the number
  // copied. 10029 for a count above the block data size, 8963 when offset + count passes it.
  uint32_t ReadData(uint32_t offset, uint32_t count, uint8_t* dst);
  // Copies count bytes from src to offset; the used size becomes offset + count; modified.
  // The same refusals as ReadData.
  uint32_t WriteData(uint32_t offset, uint32_t count, const uint8_t* src);

  // Header fields; each setter marks the block modified.
  uint16_t GetUsedSize() const;  // as stored, even beyond the block
  // Also sizes the data to n bytes; 8963 above the block data size.
  void SetUsedSize(uint16_t n);
  uint32_t GetBlobSize() const;
  void SetBlobSize(uint32_t size);
  uint32_t GetBlobID() const;
  void SetBlobID(uint32_t id);
  uint32_t GetPriorBlock() const;
  void SetPriorBlock(uint32_t block);
  uint32_t GetNextBlock() const;
  void SetNextBlock(uint32_t block);

 private:
  void CheckRange(uint32_t offset, uint32_t count) const;

  TBlobFile* const File;                                // the owner, as the BLOB file
  std::array<uint8_t, BlockHeaderSize> BlockHeader{};   // bytes 0 to 17 of the image
};

// Locks: as TTableFile.
class TBlobFile final : public TTableFile {
 public:
  TBlobFile(TDataEngine* engine, TTableFileOwner* table);
  ~TBlobFile() override;

  // The table name with the engine's BLOB-file extension.
  std::string GetFileName() const override;
  // Opens (unless open), reads the header, tests version and signature (12035, 12036) and the
  // table's block size (8961 outside 64 to 65536) and resets the cache.
  void OpenFile() override;
  // A new file with a new header (its modified byte set). 9498 when the table's block size is
  // outside 64 to 65536.
  void CreateFile() override;

  // ---- Cache values ----
  std::unique_ptr<TBuffer> CreateBuffer() override;  // a TBlock
  [[noreturn]] void RaiseBuffersCorrupt() override;  // 8963
  void CheckFileSize() override;                     // 9479
  uint32_t GetCacheCapacity() override;
  uint32_t GetReadAheadLimit() override { return 1; }
  uint32_t GetBufferSize() override { return Table->GetBlobBlockSize(); }
  uint16_t GetAllocationBlock() override { return 512; }
  uint64_t GetHeaderSize() override { return TableHeaderSize; }
  uint8_t GetSpareBufferLimit() override { return 32; }
  uint8_t GetRecentSearchDepth() override { return 4; }
  uint8_t GetCacheGrowth() override { return 32; }
  // Block size - 18 (0 for a block too small to hold its header).
  uint32_t GetBlockDataSize() const;

  // ---- Header checks ----
  // 8961 when the first free block is not a valid block pointer.
  void ValidateHeader() override;
  // The file size in whole blocks, the block count and the first free block, each problem one
  // line to the cursor's log; without verifyOnly repaired, then the version set to 6 and the
  // header marked changed. False when anything was found.
  bool VerifyHeader(TTableFileCursor* cursor, bool verifyOnly) override;

  uint32_t GetFirstFreeBlock() const { return GetFirstFreeUnit(); }
  void SetFirstFreeBlock(uint32_t block) { SetFirstFreeUnit(block); }

 protected:
  void ResetHeaderCounters() override;

 private:
  void CheckBlockSize(uint16_t code);
};

// One open BLOB of a cursor's field, in memory: its current contents and a copy of them as
// read, with the field's compression. The cursor makes it when it opens a BLOB and fills it.
class TBlobBuffer final : public TSafeObject {
 public:
  TBlobBuffer(TDataEngine* engine, TTableFileCursor* owner);

  // The data resized to n bytes (new ones zero); modified when n differs.
  void SetSize(size_t n);
  void AddRef() { ++OpenCount; }
  void Release() {
    if (OpenCount > 0) --OpenCount;
  }
  // The as-read copy becomes a copy of the current data.
  void KeepOriginal() { Original = Data; }
  // Before writing and after reading: with a field whose compression level is above 0 and
  // data that is not empty, the data is replaced by its compressed (decompressed) form through
  // the engine's compression (hooks or zlib); 15001 or 15002 when that fails.
  void Compress();
  void Decompress();

  TTableFileCursor* const Owner;           // the cursor, not owned
  bool Modified = false;                   // the data differs from the BLOB as read
  const TFieldDefinition* Field = nullptr; // the BLOB field (its compression level), not owned
  std::vector<uint8_t> Data;               // the current contents
  std::vector<uint8_t> Original;           // the contents as read from the file
  uint16_t OpenCount = 0;                  // opens of this BLOB by the cursor

 private:
  TDataEngine* const Engine;  // for the compression, not owned
};
