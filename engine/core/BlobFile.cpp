/*
 * Keeps a table's BLOB contents in fixed-size blocks and supplies the block form, checks and
 * limits that the shared buffer cache works with. The cache loads a raw block through LoadImage,
 * callers read and change the plain copy under the block's header fields, and a flush turns it
 * back into file bytes through SaveImage. Setters only mark a block modified; nothing reaches the
 * disk before that flush. TBlobBuffer stands apart from the blocks: it holds one whole BLOB in
 * memory and converts it between plain and compressed form.
 */
#include "engine/core/BlobFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/FieldDefinition.h"

namespace {

constexpr size_t PriorAt = TBlockLayout::Prior;
constexpr size_t NextAt = TBlockLayout::Next;
constexpr size_t UsedAt = TBlockLayout::Used;
constexpr size_t BlobIDAt = TBlockLayout::BlobID;
constexpr size_t BlobSizeAt = TBlockLayout::BlobSize;

}  // namespace

// ---- TBlock -------------------------------------------------------------------------------

TBlock::TBlock(TBlobFile* owner, TBufferRoom room) : TBuffer(owner, room), File(owner) {}

void TBlock::Assign(const TBuffer& other) {
  const auto* block = dynamic_cast<const TBlock*>(&other);
  if (!block) {
    TBuffer::Assign(other);
    return;
  }
  BufferNo = block->BufferNo;
  Modified = block->Modified;
  BlockHeader = block->BlockHeader;
  // Resizing first lets the copy below take the whole source; the base Assign copies only the
  // shorter of the two sizes.
  TBuffer::SetSize(block->Size());
  if (Size() > 0) std::memcpy(Data(), block->Data(), Size());
}

void TBlock::Clear(uint8_t arg) {
  // A recycled block may have been shrunk by SetUsedSize, so the full data size is restored here,
  // while the used size in the zeroed header becomes 0.
  TBuffer::SetSize(File->GetBlockDataSize());
  TBuffer::Clear(arg);
  BlockHeader.fill(0);
}

void TBlock::LoadImage(const uint8_t* image, size_t length) {
  const uint32_t dataSize = File->GetBlockDataSize();
  if (length < BlockHeaderSize + uint64_t{dataSize}) File->RaiseBuffersCorrupt();
  // Deciphering works on a copy because the caller's bytes must stay as the file has them:
  // PlaceUnit may keep the same image for undo after this load, and the miss window may serve it
  // again.
  std::vector<uint8_t> plain(image, image + BlockHeaderSize + dataSize);
  if (File->GetTable()->IsEncrypted()) File->GetTable()->DecryptBuffer(plain.data(), plain.size());
  std::memcpy(BlockHeader.data(), plain.data(), BlockHeaderSize);
  TBuffer::SetSize(dataSize);
  if (dataSize > 0) std::memcpy(Data(), plain.data() + BlockHeaderSize, dataSize);
  Modified = false;
}

void TBlock::SaveImage(uint8_t* image, size_t length) {
  const uint32_t dataSize = File->GetBlockDataSize();
  if (length < BlockHeaderSize + uint64_t{dataSize}) File->RaiseBuffersCorrupt();
  // The image buffer may still hold an earlier flush, and the data may be shorter than the block,
  // so the tail is zeroed rather than left over.
  std::memset(image, 0, length);
  std::memcpy(image, BlockHeader.data(), BlockHeaderSize);
  const uint32_t n = std::min(Size(), dataSize);
  if (n > 0) std::memcpy(image + BlockHeaderSize, Data(), n);
  if (File->GetTable()->IsEncrypted()) File->GetTable()->EncryptBuffer(image, BlockHeaderSize + dataSize);
  // Cleared before the bytes are on disk; FlushBuffers sets it again when a later step fails, and
  // PrepareAnnouncement sets it again at once.
  Modified = false;
}

void TBlock::CheckRange(uint32_t offset, uint32_t count) const {
  const uint32_t dataSize = File->GetBlockDataSize();
  if (count > dataSize) RaiseError(File->Engine(), VARURU_INVALIDBLOBLEN, {}, {}, File->GetDatabaseName(), File->GetTableName());
  // The sum is taken in 64 bits so that a huge offset cannot wrap. With 512-byte blocks the data
  // size is 494, so offset 400 with count 100 is refused.
  if (uint64_t{offset} + count > dataSize) File->RaiseBuffersCorrupt();
}

uint32_t TBlock::ReadData(uint32_t offset, uint32_t count, uint8_t* dst) {
  CheckRange(offset, count);
  // A used size beyond the block (a damaged one) ends at the block's data.
  const uint32_t used = std::min<uint32_t>(GetUsedSize(), Size());
  // With 300 bytes used, offset 250 and count 100 copy 50 bytes; from offset 300 on the result is
  // 0, not an error.
  const uint32_t n = offset < used ? std::min(count, used - offset) : 0;
  if (n > 0) std::memcpy(dst, Data() + offset, n);
  return n;
}

uint32_t TBlock::WriteData(uint32_t offset, uint32_t count, const uint8_t* src) {
  CheckRange(offset, count);
  const uint32_t end = offset + count;
  if (Size() < end) TBuffer::SetSize(end);
  if (count > 0) std::memcpy(Data() + offset, src, count);
  // The write's end becomes the used size even when more was used before: 10 bytes written at
  // offset 0 of a block with 300 used leave 10. The cast loses nothing, since the largest block,
  // 65536 bytes, holds 65518 of data.
  SetUsedSize(static_cast<uint16_t>(end));
  return count;
}

uint16_t TBlock::GetUsedSize() const { return GetU16(BlockHeader.data() + UsedAt); }

void TBlock::SetUsedSize(uint16_t n) {
  if (n > File->GetBlockDataSize()) File->RaiseBuffersCorrupt();
  PutU16(BlockHeader.data() + UsedAt, n);
  TBuffer::SetSize(n);
  // ReleaseBuffer puts a block on the flush list only if it finds this flag set, so blocks must be
  // changed while held, not after their release.
  Modified = true;
}

uint32_t TBlock::GetBlobSize() const { return GetU32(BlockHeader.data() + BlobSizeAt); }

void TBlock::SetBlobSize(uint32_t size) {
  PutU32(BlockHeader.data() + BlobSizeAt, size);
  Modified = true;
}

uint32_t TBlock::GetBlobID() const { return GetU32(BlockHeader.data() + BlobIDAt); }

void TBlock::SetBlobID(uint32_t id) {
  PutU32(BlockHeader.data() + BlobIDAt, id);
  Modified = true;
}

uint32_t TBlock::GetPriorBlock() const { return GetU32(BlockHeader.data() + PriorAt); }

void TBlock::SetPriorBlock(uint32_t block) {
  PutU32(BlockHeader.data() + PriorAt, block);
  Modified = true;
}

uint32_t TBlock::GetNextBlock() const { return GetU32(BlockHeader.data() + NextAt); }

void TBlock::SetNextBlock(uint32_t block) {
  PutU32(BlockHeader.data() + NextAt, block);
  Modified = true;
}

// ---- TBlobFile ----------------------------------------------------------------------------

TBlobFile::TBlobFile(TDataEngine* engine, TTableFileOwner* table)
    : TTableFile(engine, table, TBlobHeaderLayout::Modified) {}

// Closing here, while this class's overrides still answer virtual calls, lets the cache be emptied
// properly. Cached changes are dropped, not written, so they must be flushed before.
TBlobFile::~TBlobFile() { CloseFile(); }

std::string TBlobFile::GetFileName() const { return Table->GetTableName() + Engine()->TableBlobExtension; }

// Blocks are sized by the table's setting; one no table may be created with is a damaged data
// file header, refused before any block is sized by it.
void TBlobFile::CheckBlockSize(uint16_t code) {
  const uint32_t size = Table->GetBlobBlockSize();
  if (size < MinBlobBlockSize || size > MaxBlobBlockSize) RaiseTableError(code);
}

void TBlobFile::OpenFile() {
  Header.fill(0);
  TBufferedFile::OpenFile();
  ReadHeader();
  CheckHeader();
  CheckBlockSize(VARURU_HEADERCORRUPT);
  ResetCache();
}

void TBlobFile::CreateFile() {
  // Tested before the file is made, so a refused block size leaves no new file behind.
  CheckBlockSize(VARURU_BLOBLIMIT);
  TEngineFile::CreateFile();
  InitHeader();
  ResetCache();
}

std::unique_ptr<TBuffer> TBlobFile::CreateBuffer() { return MakeBuffer<TBlock>(this); }

void TBlobFile::RaiseBuffersCorrupt() { RaiseTableError(VARURU_MEMOCORRUPT); }

void TBlobFile::CheckFileSize() {
  // GetBuffer asks this before it counts an appended block, hence the one extra block in the sum;
  // landing exactly on the limit is allowed.
  if (CalcFileSize() + GetBufferSize() > GetMaxFileSize()) RaiseTableError(VARURU_TABLEFULL);
}

uint32_t TBlobFile::GetCacheCapacity() {
  return CacheCapacityFor(Engine()->MaxTableBlobBufferSize, Engine()->MaxTableBlobBufferCount, GetBufferSize());
}

uint32_t TBlobFile::GetBlockDataSize() const {
  const uint32_t size = Table->GetBlobBlockSize();
  // A block's Size() is thus 18 less than GetBufferSize(), which makes FillRun and OpenFileImage
  // decline BLOB blocks.
  return size > BlockHeaderSize ? size - BlockHeaderSize : 0;
}

void TBlobFile::ResetHeaderCounters() {
  uint8_t* h = Header.data();
  h[TTableHeaderLayout::Version] = TableFormatVersion;
  // The next unit is one past the last block, so 1 stands for a file without blocks.
  PutU32(h + TTableHeaderLayout::NextUnit, 1);
  PutU32(h + TTableHeaderLayout::FirstFree, 0);
}

void TBlobFile::ValidateHeader() {
  if (!IsValidUnit(GetU32At(TTableHeaderLayout::FirstFree))) RaiseTableError(VARURU_HEADERCORRUPT);
}

bool TBlobFile::VerifyHeader(TTableFileCursor* cursor, bool verifyOnly) {
  const bool repair = !verifyOnly;
  bool found = false;
  auto problem = [&](const char* line) {
    found = true;
    if (cursor) cursor->DoLog(repair ? std::string(line) + ", error fixed" : std::string(line));
  };
  const uint32_t blockSize = GetBufferSize();
  if (!Table->IsRemote() && blockSize > 0) {
    const uint64_t size = GetSize();
    uint64_t bytes = size > TableHeaderSize ? size - TableHeaderSize : 0;
    const uint64_t remainder = bytes % blockSize;
    if (remainder != 0) {
      problem("BLOB blocks not aligned on even block size boundaries");
      if (repair) {
        // A count of 0 cuts the file at the given position. With 512-byte blocks and 2148 bytes,
        // 1636 follow the header; the 100 left over are cut, and the next unit comes out as 4.
        WriteTableBytes(size - remainder, nullptr, 0);
        if (Table->ForceBufferFlush()) Flush();
        bytes -= remainder;
      }
    }
    const uint64_t next = bytes / blockSize + 1;
    if (next != GetNextUnit()) {
      problem("Physical BLOB block count not correct");
      if (repair) SetNextUnit(static_cast<uint32_t>(std::min<uint64_t>(next, UINT32_MAX)));
    }
  }
  if (!IsValidUnit(GetU32At(TTableHeaderLayout::FirstFree))) {
    problem("Invalid free BLOB block pointer in header");
    // The free chain is given up whole; its blocks are not linked again here.
    if (repair) SetFirstFreeUnit(0);
  }
  if (repair) {
    SetVersion(TableFormatVersion);
    MarkHeaderChanged();
  }
  return !found;
}

// ---- TBlobBuffer --------------------------------------------------------------------------

TBlobBuffer::TBlobBuffer(TDataEngine* engine, TTableFileCursor* owner) : Owner(owner), Engine(engine) {}

void TBlobBuffer::SetSize(size_t n) {
  if (n == Data.size()) return;
  Data.resize(n, 0);
  // Set only by a change of length; whoever overwrites bytes at the same length must set the flag.
  Modified = true;
}

void TBlobBuffer::Compress() {
  if (!Field || Field->CompressionLevel == 0 || Data.empty()) return;
  // Nothing records that Data is now compressed, so a second call would compress it again. If the
  // engine throws, Data keeps its old contents.
  Data = Engine->CompressBuffer(Data.data(), Data.size(), Field->CompressionLevel);
}

void TBlobBuffer::Decompress() {
  if (!Field || Field->CompressionLevel == 0 || Data.empty()) return;
  Data = Engine->DecompressBuffer(Data.data(), Data.size());
}
