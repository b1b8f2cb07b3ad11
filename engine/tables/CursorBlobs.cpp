// BLOB access through the cursor: open BLOBs live in memory, named in record buffers by
// handles (negative ids of the cursor's list, never addresses), and are written back as block
// chains with their record.
//
// BLOB field in a record buffer:
//   OFFSET SIZE FIELD
//        0    1 u8  not-null flag
//        1    4 i32 reference: >= 0 first block of the stored chain (0 = none); < 0 a handle
//        5    4 u32 BLOB version (every block of the chain carries it)
#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "engine/core/BlobFile.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"

namespace {

constexpr size_t MaxOpenBlobs = 128;

// A block held from the BLOB file's cache, given back when the holder goes.
class TBlockHold {
 public:
  TBlockHold(TBlobFile& file, TBlock* block) : File(file), Block(block) {}
  ~TBlockHold() { File.ReleaseBuffer(Block); }
  TBlockHold(const TBlockHold&) = delete;
  TBlockHold& operator=(const TBlockHold&) = delete;
  TBlock* operator->() const { return Block; }
  TBlock* Get() const { return Block; }
  void Reset(TBlock* block) {
    File.ReleaseBuffer(Block);
    Block = block;
  }

 private:
  TBlobFile& File;
  TBlock* Block;
};

}  // namespace

// ---- Fields and handles -----------------------------------------------------------------------

const TFieldDefinition& TDataCursor::BlobField(uint16_t field, bool byTable) const {
  RequireOpen();
  uint16_t tableField = field;
  if (!byTable) {
    if (field == 0 || field > Fields.size()) RaiseCursorError(VARURU_NOTABLOB);
    tableField = Fields[field - 1].TableField;
  }
  const TFieldDefinition* def = tableField != 0 ? GetTableFieldDefinition(tableField) : nullptr;
  if (def == nullptr) RaiseCursorError(VARURU_NOTABLOB);
  if (def->DataType != dtBlob) RaiseCursorError(VARURU_NOTABLOB, def->Name);
  return *def;
}

TDataCursor::TOpenBlob* TDataCursor::FindOpenBlob(int32_t handle) {
  if (handle >= 0) return nullptr;
  for (TOpenBlob& b : OpenBlobs)
    if (b.Handle == handle) return &b;
  return nullptr;
}

TDataCursor::TOpenBlob& TDataCursor::BlobOfField(const TFieldDefinition& def, const uint8_t* record) {
  TOpenBlob* blob = FindOpenBlob(GetI32(record + def.Offset + 1));
  if (blob == nullptr) RaiseCursorError(VARURU_INVALIDBLOBHANDLE, def.Name);
  return *blob;
}

void TDataCursor::PutBlobHandle(const TFieldDefinition& def, uint8_t* record, const TOpenBlob& blob) {
  uint8_t* f = record + def.Offset;
  f[0] = blob.Buffer->Data.empty() ? 0 : 1;
  PutU32(f + 1, static_cast<uint32_t>(blob.Handle));
}

// ---- The caller's operations ------------------------------------------------------------------

void TDataCursor::OpenBlob(uint16_t field, uint8_t* record, bool noRequest, int32_t& size, bool internal,
                           bool byTable, uint8_t mode) {
  size = 0;
  RequireOpen();
  const TFieldDefinition& def = BlobField(field, byTable);
  const bool remote = IsRemote();
  auto body = [&] {
    uint8_t* f = record + def.Offset;
    const int32_t ref = GetI32(f + 1);
    TOpenBlob* open = ref < 0 ? FindOpenBlob(ref) : nullptr;
    // A remote open without a request takes over a buffer the server opened already.
    if (ref < 0 && open == nullptr && !(remote && noRequest)) RaiseCursorError(VARURU_INVALIDBLOBOFFSET, def.Name);
    if (open != nullptr) {
      if (mode == 2 && !internal && open->Internal)
        open->Internal = false;
      else
        open->Buffer->AddRef();
      if (mode == 2) open->Mode = 2;
      size = static_cast<int32_t>(open->Buffer->Data.size());
      return;
    }
    if (OpenBlobs.size() >= MaxOpenBlobs) RaiseCursorError(VARURU_OPENBLOBLIMIT, def.Name);
    // The server opens its own buffer; its data comes with the reply, which overwrites the
    // record (the server's reference in the field).
    std::string remoteData;
    int32_t serverRef = ref < 0 ? ref : 0;
    if (remote && !noRequest) {
      RemoteRequest(
          REQUEST_OPENBLOB,
          [&](TMessageWriter& w) {
            w.WriteU16(field);
            w.Write(record, RecordSize);
            w.WriteU8(mode);
            w.WriteBool(byTable);
            w.WriteBool(internal);
          },
          [&](TMessageReader& r) {
            ReadReply(record, RecordSize);
            serverRef = GetI32(f + 1);
            if (ref == 0) return;
            const uint32_t stored = r.ReadU32();
            if (stored > 0) remoteData = r.ReadText();
            if (remoteData.size() != stored) RaiseError(GetEngine(), VARURU_UNCOMPRESS);
          });
    }
    TOpenBlob blob;
    blob.Buffer = std::make_unique<TBlobBuffer>(GetEngine(), this);
    blob.Buffer->Field = &def;
    blob.FirstBlock = ref > 0 ? static_cast<uint32_t>(ref) : 0;
    blob.Mode = mode;
    blob.Internal = internal;
    blob.Version = GetU32(f + 5);
    blob.RecordNo = GetBufferRecordNumber(record);
    blob.TableField = def.FieldNo;
    blob.ServerHandle = -static_cast<int64_t>(serverRef);
    if (remote) {
      blob.Buffer->Data.assign(remoteData.begin(), remoteData.end());
      blob.Buffer->Modified = false;
    } else if (blob.FirstBlock != 0) {
      ReadBlobData(blob);
    }
    size = static_cast<int32_t>(blob.Buffer->Data.size());
    ListOpenBlob(std::move(blob), def, record);
  };
  if (remote)
    body();
  else
    InReadBracket(body);
}

TDataCursor::TOpenBlob& TDataCursor::ListOpenBlob(TOpenBlob blob, const TFieldDefinition& def, uint8_t* record) {
  blob.Buffer->OpenCount = 1;
  // Ids run 1 .. 2^31 - 1 and are never shared by two open BLOBs.
  do {
    blob.Handle = -static_cast<int32_t>(NextBlobId);
    NextBlobId = NextBlobId >= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ? 1 : NextBlobId + 1;
  } while (FindOpenBlob(blob.Handle) != nullptr);
  OpenBlobs.push_back(std::move(blob));
  PutBlobHandle(def, record, OpenBlobs.back());
  return OpenBlobs.back();
}

// The field holds the server's reference, which may equal a handle of this cursor's own: it is
// never looked up here, only kept as the server handle.
void TDataCursor::TakeClonedServerBlob(const TFieldDefinition& def, uint8_t* record, const uint8_t* data,
                                       size_t size) {
  if (OpenBlobs.size() >= MaxOpenBlobs) RaiseCursorError(VARURU_OPENBLOBLIMIT, def.Name);
  const int32_t serverRef = GetI32(record + def.Offset + 1);
  TOpenBlob blob;
  blob.Buffer = std::make_unique<TBlobBuffer>(GetEngine(), this);
  blob.Buffer->Field = &def;
  blob.Buffer->Data.assign(data, data + size);
  blob.Buffer->Modified = false;
  blob.Mode = 2;
  blob.Version = GetU32(record + def.Offset + 5);
  blob.TableField = def.FieldNo;
  blob.ServerHandle = static_cast<uint32_t>(-static_cast<int64_t>(serverRef));
  blob.Cloned = true;
  ListOpenBlob(std::move(blob), def, record);
}

void TDataCursor::GetBlob(uint16_t field, uint8_t* record, bool byTable, int32_t& read, int32_t count,
                          uint8_t* destination, int32_t offset) {
  read = 0;
  const TFieldDefinition& def = BlobField(field, byTable);
  TOpenBlob& blob = BlobOfField(def, record);
  if (offset < 0 || count < 0) RaiseCursorError(VARURU_INVALIDBLOBLEN, def.Name);
  const std::vector<uint8_t>& data = blob.Buffer->Data;
  const size_t at = static_cast<size_t>(offset);
  if (at >= data.size()) return;
  // The bytes that remain, the last one too, up to count.
  const size_t n = std::min(static_cast<size_t>(count), data.size() - at);
  if (n > 0) std::memcpy(destination, data.data() + at, n);
  read = static_cast<int32_t>(n);
}

void TDataCursor::PutBlob(uint16_t field, uint8_t* record, bool byTable, int32_t offset, int32_t count,
                          const uint8_t* source) {
  const TFieldDefinition& def = BlobField(field, byTable);
  TOpenBlob& blob = BlobOfField(def, record);
  if (offset < 0 || count < 0) RaiseCursorError(VARURU_INVALIDBLOBLEN, def.Name);
  const int64_t end = static_cast<int64_t>(offset) + count;
  if (end > std::numeric_limits<int32_t>::max()) RaiseCursorError(VARURU_INVALIDBLOBLEN, def.Name);
  std::vector<uint8_t>& data = blob.Buffer->Data;
  if (static_cast<size_t>(end) > data.size()) blob.Buffer->SetSize(static_cast<size_t>(end));
  if (count > 0) std::memcpy(data.data() + offset, source, static_cast<size_t>(count));
  blob.Buffer->Modified = true;
  PutBlobHandle(def, record, blob);
}

void TDataCursor::TruncateBlob(uint16_t field, uint8_t* record, bool byTable, int32_t newSize) {
  const TFieldDefinition& def = BlobField(field, byTable);
  TOpenBlob& blob = BlobOfField(def, record);
  if (newSize < 0) RaiseCursorError(VARURU_INVALIDBLOBLEN, def.Name);
  blob.Buffer->SetSize(static_cast<size_t>(newSize));
  blob.Buffer->Modified = true;
  PutBlobHandle(def, record, blob);
}

void TDataCursor::GetBlobSize(uint16_t field, uint8_t* record, bool byTable, int32_t& size) {
  const TFieldDefinition& def = BlobField(field, byTable);
  size = static_cast<int32_t>(BlobOfField(def, record).Buffer->Data.size());
}

void TDataCursor::FreeBlob(uint16_t field, uint8_t* record, bool byTable, bool passThrough) {
  const TFieldDefinition& def = BlobField(field, byTable);
  TOpenBlob& blob = BlobOfField(def, record);
  blob.Buffer->Release();
  if (blob.Buffer->OpenCount > 0) return;
  if (IsRemote()) {
    // The server frees its buffer by the reference it gave.
    PutI32(record + def.Offset + 1, static_cast<int32_t>(-static_cast<int64_t>(blob.ServerHandle)));
    RemoteRequest(REQUEST_FREEBLOB, [&](TMessageWriter& w) {
      w.WriteU16(field);
      w.Write(record, RecordSize);
      w.WriteBool(byTable);
      w.WriteBool(passThrough);
    });
  }
  const uint32_t first = blob.FirstBlock;
  OpenBlobs.erase(OpenBlobs.begin() + (&blob - OpenBlobs.data()));
  uint8_t* f = record + def.Offset;
  f[0] = first != 0 ? 1 : 0;
  PutU32(f + 1, first);
}

void TDataCursor::FreeAllBlobs(bool all, bool noRequest) {
  if (IsRemote() && !noRequest) RemoteRequest(REQUEST_FREEALLBLOBS, [&](TMessageWriter& w) { w.WriteBool(all); });
  for (size_t i = OpenBlobs.size(); i-- > 0;)
    if (all || OpenBlobs[i].Internal) OpenBlobs.erase(OpenBlobs.begin() + static_cast<ptrdiff_t>(i));
}

// A clone's copy goes too, modified as it is: the caller's field buffers free only what the
// user changed, and left open it would be written back with the next record the cursor posts.
void TDataCursor::FreeRecordBlobs(uint8_t* record) {
  TDataFile& data = DataFile();
  for (uint16_t n = 1; n <= data.GetFieldCount(); ++n) {
    const TFieldDefinition* def = GetTableFieldDefinition(n);
    if (def == nullptr || def->DataType != dtBlob) continue;
    const TOpenBlob* blob = FindOpenBlob(GetI32(record + def->Offset + 1));
    if (blob != nullptr && (!blob->Buffer->Modified || blob->Internal || blob->Cloned))
      FreeBlob(n, record, true, false);
  }
}

void TDataCursor::FreeClonedBlobs() {
  for (size_t i = OpenBlobs.size(); i-- > 0;)
    if (OpenBlobs[i].Cloned) OpenBlobs.erase(OpenBlobs.begin() + static_cast<ptrdiff_t>(i));
}

// ---- Write-back with the record ---------------------------------------------------------------

// A record is never stored with a handle in place of a block reference; inserts and modifies
// check before they change anything.
void TDataCursor::CheckBlobHandles(const uint8_t* record) {
  TDataFile& data = DataFile();
  for (uint16_t n = 1; n <= data.GetFieldCount(); ++n) {
    const TFieldDefinition* def = GetTableFieldDefinition(n);
    if (def == nullptr || def->DataType != dtBlob) continue;
    if (GetI32(record + def->Offset + 1) < 0) BlobOfField(*def, record);
  }
}

bool TDataCursor::WriteRecordBlobs(uint8_t* image, bool deleting) {
  if (deleting) EmptyRecordBlobs(image);
  CheckBlobHandles(image);
  AssignBlobVersions(image, true);
  const bool written = WriteModifiedBlobs();
  SetBlobHandles(image, true);
  FreeAllBlobs(true, true);
  return written;
}

void TDataCursor::EmptyRecordBlobs(uint8_t* record) {
  TDataFile& data = DataFile();
  for (uint16_t n = 1; n <= data.GetFieldCount(); ++n) {
    const TFieldDefinition* def = GetTableFieldDefinition(n);
    if (def == nullptr || def->DataType != dtBlob) continue;
    int32_t size = 0;
    OpenBlob(n, record, true, size, true, true, 2);
    TruncateBlob(n, record, true, 0);
  }
}

// Only the BLOBs the record names: an open BLOB of another record is not this record's.
void TDataCursor::AssignBlobVersions(uint8_t* record, bool /*byTable*/) {
  TDataFile& data = DataFile();
  for (uint16_t n = 1; n <= data.GetFieldCount(); ++n) {
    const TFieldDefinition* def = GetTableFieldDefinition(n);
    if (def == nullptr || def->DataType != dtBlob) continue;
    TOpenBlob* blob = FindOpenBlob(GetI32(record + def->Offset + 1));
    if (blob == nullptr || !blob->Buffer->Modified) continue;
    blob->Version = data.IncLastBlobID();
    PutU32(record + def->Offset + 5, blob->Version);
  }
}

bool TDataCursor::WriteModifiedBlobs() {
  const TOpenBlob* first = nullptr;
  for (const TOpenBlob& b : OpenBlobs) {
    if (!b.Buffer->Modified) continue;
    if (first == nullptr) first = &b;
    else if (b.RecordNo != first->RecordNo) RaiseCursorError(VARURU_MEMOCORRUPT);
  }
  // A write that fails here is rolled back with the rest of the change: each BLOB keeps the
  // chain it had, so that the next try writes it again from there.
  std::vector<std::pair<TOpenBlob*, uint32_t>> chains;
  for (TOpenBlob& b : OpenBlobs)
    if (b.Buffer->Modified) chains.emplace_back(&b, b.FirstBlock);
  try {
    for (auto& [b, first] : chains) {
      if (b->Buffer->Data.empty())
        FreeBlobData(*b);
      else
        WriteBlobData(*b);
    }
  } catch (...) {
    for (auto& [b, first] : chains) b->FirstBlock = first;
    throw;
  }
  return !chains.empty();
}

void TDataCursor::SetBlobHandles(uint8_t* record, bool /*byTable*/) {
  TDataFile& data = DataFile();
  for (uint16_t n = 1; n <= data.GetFieldCount(); ++n) {
    const TFieldDefinition* def = GetTableFieldDefinition(n);
    if (def == nullptr || def->DataType != dtBlob) continue;
    uint8_t* f = record + def->Offset;
    const TOpenBlob* blob = FindOpenBlob(GetI32(f + 1));
    if (blob == nullptr) continue;
    f[0] = blob->FirstBlock != 0 ? 1 : 0;
    PutU32(f + 1, blob->FirstBlock);
  }
}

// ---- Block chains -----------------------------------------------------------------------------

TBlock* TDataCursor::GetBlobBlock(uint32_t number) {
  TBlobFile& file = Table->GetBlobFile();
  if (number == 0 || number > file.GetBufferCount() + 1) RaiseCursorError(VARURU_MEMOCORRUPT);
  TBuffer* raw = nullptr;
  // Written inside the write bracket, where the file cannot change under the cursor.
  if (!file.GetBuffer(this, 0, raw, 0, false, number) || raw == nullptr) RaiseCursorError(VARURU_MEMOCORRUPT);
  return static_cast<TBlock*>(raw);
}

TBlock* TDataCursor::NewBlobBlock() {
  TBlobFile& file = Table->GetBlobFile();
  const uint32_t count = file.GetBufferCount();
  // An empty free chain reads as the next unused block number.
  const uint32_t head = file.GetFirstFreeBlock();
  TBlock* block = nullptr;
  if (head != 0 && head <= count) {
    block = GetBlobBlock(head);
    const uint32_t next = block->GetNextBlock();
    // A freed block is emptied, while every block of a BLOB's chain holds bytes: one that holds
    // some was reached by a damaged link and may be another record's. Refused, not overwritten.
    if (next > count || next == head || block->GetUsedSize() != 0) {
      file.ReleaseBuffer(block);
      RaiseCursorError(VARURU_MEMOCORRUPT);
    }
    file.SetFirstFreeBlock(next);
  } else {
    block = GetBlobBlock(count + 1);
  }
  block->SetPriorBlock(0);
  block->SetNextBlock(0);
  block->SetBlobSize(0);
  block->SetUsedSize(0);
  return block;
}

void TDataCursor::ReadBlobData(TOpenBlob& blob) {
  TBlobFile& file = Table->GetBlobFile();
  const uint32_t dataSize = file.GetBlockDataSize();
  for (int tries = 0;; ++tries) {
    if (tries > MaxCursorRestarts) RaiseCursorError(VARURU_MEMOCORRUPT);
    const uint32_t count = file.GetBufferCount();
    if (blob.FirstBlock > count || dataSize == 0) RaiseCursorError(VARURU_MEMOCORRUPT);
    std::vector<uint8_t> bytes;
    std::unordered_set<uint32_t> seen;
    uint64_t size = 0;
    uint64_t got = 0;
    bool restart = false;
    for (uint32_t block = blob.FirstBlock; block != 0;) {
      TBuffer* raw = nullptr;
      if (!file.GetBuffer(this, 0, raw, 0, false, block) || raw == nullptr) {
        restart = true;  // another session changed the file: load again from the start
        break;
      }
      TBlockHold hold(file, static_cast<TBlock*>(raw));
      seen.insert(block);
      if (hold->GetBlobID() != blob.Version) RaiseCursorError(VARURU_KEYORRECDELETED);
      if (got == 0 && block == blob.FirstBlock) {
        size = hold->GetBlobSize();
        // A size the whole file cannot hold is a chain that ends too soon.
        if (size > static_cast<uint64_t>(count) * dataSize) RaiseCursorError(VARURU_ENDOFBLOB);
        bytes.resize(static_cast<size_t>(size));
      }
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(dataSize, size - got));
      if (want == 0) break;
      const uint32_t n = hold->ReadData(0, want, bytes.data() + got);
      got += n;
      if (n < want || got == size) break;
      const uint32_t next = hold->GetNextBlock();
      if (next > count || seen.count(next) != 0) RaiseCursorError(VARURU_MEMOCORRUPT);
      block = next;
    }
    if (restart) continue;
    if (got < size) RaiseCursorError(VARURU_ENDOFBLOB);
    blob.Buffer->Data = std::move(bytes);
    blob.Buffer->Decompress();
    blob.Buffer->Modified = false;
    return;
  }
}

void TDataCursor::WriteBlobData(TOpenBlob& blob) {
  TBlobFile& file = Table->GetBlobFile();
  const uint32_t dataSize = file.GetBlockDataSize();
  if (dataSize == 0) RaiseCursorError(VARURU_MEMOCORRUPT);
  TBlobBuffer& buffer = *blob.Buffer;
  // The data stays as the caller wrote it; only what goes to the file is compressed.
  std::vector<uint8_t> plain;
  const bool compress = buffer.Field != nullptr && buffer.Field->CompressionLevel > 0;
  if (compress) {
    plain = buffer.Data;
    buffer.Compress();
  }
  struct TRestore {
    TBlobBuffer& Buffer;
    std::vector<uint8_t>& Plain;
    bool Active;
    ~TRestore() {
      if (Active) Buffer.Data.swap(Plain);
    }
  } restore{buffer, plain, compress};
  const std::vector<uint8_t>& data = buffer.Data;
  const uint64_t size = data.size();
  if (size > std::numeric_limits<uint32_t>::max()) RaiseCursorError(VARURU_ENDOFBLOB);

  std::unordered_set<uint32_t> seen;
  TBlockHold current(file, nullptr);
  if (blob.FirstBlock != 0) {
    if (blob.FirstBlock > file.GetBufferCount()) RaiseCursorError(VARURU_MEMOCORRUPT);
    current.Reset(GetBlobBlock(blob.FirstBlock));
  } else {
    current.Reset(NewBlobBlock());
    blob.FirstBlock = current->BufferNo;
  }
  seen.insert(current->BufferNo);
  current->SetBlobID(blob.Version);
  current->SetPriorBlock(0);
  current->SetBlobSize(static_cast<uint32_t>(size));
  uint64_t written = 0;
  for (;;) {
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(dataSize, size - written));
    const uint32_t n = current->WriteData(0, want, data.data() + written);
    written += n;
    if (n < want || written == size) break;
    const uint32_t next = current->GetNextBlock();
    TBlock* nextBlock = nullptr;
    if (next != 0) {
      if (next > file.GetBufferCount() || seen.count(next) != 0) RaiseCursorError(VARURU_MEMOCORRUPT);
      nextBlock = GetBlobBlock(next);
    } else {
      nextBlock = NewBlobBlock();
      current->SetNextBlock(nextBlock->BufferNo);
    }
    seen.insert(nextBlock->BufferNo);
    nextBlock->SetPriorBlock(current->BufferNo);
    nextBlock->SetBlobID(blob.Version);
    nextBlock->SetBlobSize(0);
    current.Reset(nextBlock);
  }
  if (written < size) RaiseCursorError(VARURU_ENDOFBLOB);
  const uint32_t rest = current->GetNextBlock();
  current->SetNextBlock(0);
  current.Reset(nullptr);
  if (rest != 0) FreeBlobChain(blob, rest);
  buffer.Modified = false;
}

void TDataCursor::FreeBlobData(TOpenBlob& blob) {
  if (blob.FirstBlock != 0) FreeBlobChain(blob, blob.FirstBlock);
  blob.FirstBlock = 0;
  blob.Buffer->Modified = false;
}

void TDataCursor::FreeBlobChain(TOpenBlob& blob, uint32_t first) {
  TBlobFile& file = Table->GetBlobFile();
  std::unordered_set<uint32_t> seen;
  for (uint32_t block = first; block != 0;) {
    if (block > file.GetBufferCount() || !seen.insert(block).second) RaiseCursorError(VARURU_MEMOCORRUPT);
    TBlockHold hold(file, GetBlobBlock(block));
    const uint32_t next = hold->GetNextBlock();
    hold->SetBlobID(blob.Version);
    hold->SetPriorBlock(0);
    hold->SetBlobSize(0);
    hold->SetUsedSize(0);
    const uint32_t head = file.GetFirstFreeBlock();
    hold->SetNextBlock(head <= file.GetBufferCount() ? head : 0);
    file.SetFirstFreeBlock(block);
    block = next;
  }
}
