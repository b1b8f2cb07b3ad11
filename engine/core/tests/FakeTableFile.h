// Stand-ins for what the buffer cache and the table files need around them, for their tests,
// benchmarks and fuzz targets: a table (TTableFileOwner), a cursor (TTableFileCursor) and a file
// class with a 16-byte header:
//
//   OFFSET SIZE DESCRIPTION
//        0    4 change counter (u32, little-endian): one more at every header write
//        4    4 next unit number (u32, little-endian): units in the file + 1
//        8    8 zero
//
// followed by units of a fixed size numbered from 1.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/BufferCache.h"
#include "engine/core/DataEngine.h"

namespace fakes {

class TFakeTable final : public TTableFileOwner {
 public:
  std::string GetTableName() const override { return "T"; }
  std::string GetDatabaseName() const override { return "DB"; }
  bool IsRemote() const override { return false; }
  bool InTransaction() const override { return Transaction; }
  bool KeepsUndoImages() const override { return Transaction || WriteBracket; }
  bool GetFilesWritten() const override { return FilesWritten; }
  void SetFilesWritten() override {
    FilesWritten = true;
    ++Writes;
  }
  bool ForceBufferFlush() const override { return ForceFlush; }
  void BeforeFileWrite(TBufferedFile&, uint64_t, uint64_t, const void*) override {}
  uint32_t GetIndexPageSize() const override { return IndexPageSize; }
  uint32_t GetBlobBlockSize() const override { return BlobBlockSize; }
  bool IsEncrypted() const override { return Encrypted; }
  // A stand-in cipher with the real one's shape: whole 8-byte blocks change, the tail stays.
  void EncryptBuffer(uint8_t* buffer, size_t length) override {
    Scramble(buffer, length);
    ++Encryptions;
  }
  void DecryptBuffer(uint8_t* buffer, size_t length) override {
    Scramble(buffer, length);
    ++Decryptions;
  }
  void CheckPassword(const uint8_t* block) override {
    PasswordBlock.assign(block, block + 16);
    if (RefusePassword && Engine) RaiseError(Engine, VARURU_NOTSUFFTABLERIGHTS, {}, {}, GetDatabaseName(), GetTableName());
  }
  // Hands out Reply from ReplyPosition on; past its end, zeros.
  void ReadReply(void* destination, size_t count) override {
    auto* d = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < count; ++i) d[i] = ReplyPosition < Reply.size() ? Reply[ReplyPosition++] : 0;
  }
  const TFieldDefinition* FindFieldByNumber(uint16_t number) const override {
    return Fields ? Fields(number) : nullptr;
  }

  static void Scramble(uint8_t* buffer, size_t length) {
    for (size_t i = 0; i + 8 <= length; i += 8)
      for (size_t j = 0; j < 8; ++j) buffer[i + j] ^= static_cast<uint8_t>(0xA5 + j);
  }

  bool Transaction = false;
  bool WriteBracket = false;  // a write bracket holds the change lock it took itself
  bool FilesWritten = false;
  bool ForceFlush = false;
  int Writes = 0;  // calls of SetFilesWritten: one per write of a run or a header
  uint32_t IndexPageSize = 4096;
  uint32_t BlobBlockSize = 512;
  bool Encrypted = false;
  int Encryptions = 0;
  int Decryptions = 0;
  TDataEngine* Engine = nullptr;  // for the refusal of CheckPassword
  bool RefusePassword = false;    // CheckPassword raises 10498
  std::vector<uint8_t> PasswordBlock;  // the block CheckPassword was last given
  std::vector<uint8_t> Reply;     // what ReadReply hands out
  size_t ReplyPosition = 0;
  std::function<const TFieldDefinition*(uint16_t)> Fields;  // answers FindFieldByNumber
};

class TFakeCursor final : public TTableFileCursor {
 public:
  bool StrictChangeDetection() const override { return Strict; }
  // Like the real cursor: a header that moved makes the table drop the file's buffers.
  bool RefreshIfChanged() override {
    ++Refreshes;
    if (!Refresh) return false;
    return Refresh();
  }
  uint32_t CountRecordsAhead(uint32_t limit, uint8_t) override { return IgnoreLimit ? Ahead : std::min(Ahead, limit); }
  bool UsesRunAtOnce() const override { return AtOnce; }
  void ListRecordsAhead(uint32_t limit, uint8_t, std::vector<uint32_t>& records) override {
    records = AheadList;
    if (!IgnoreLimit && records.size() > limit) records.resize(limit);
  }
  void DoLog(const std::string& line) override { Log.push_back(line); }
  void ReadReply(void* destination, size_t count) override {
    auto* d = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < count; ++i) d[i] = ReplyPosition < Reply.size() ? Reply[ReplyPosition++] : 0;
  }

  bool Strict = false;
  uint32_t Ahead = 1;        // records the cursor expects to read
  std::vector<uint32_t> AheadList;  // scattered records it expects to read, the wanted one first
  bool IgnoreLimit = false;  // answers Ahead whatever the limit (a careless cursor)
  bool AtOnce = false;       // uses its run at once (a filter's pass)
  int Refreshes = 0;         // cache misses it was asked about
  std::function<bool()> Refresh;
  std::vector<std::string> Log;
  std::vector<uint8_t> Reply;  // what ReadReply hands out
  size_t ReplyPosition = 0;
};

class TUnitFile final : public TBufferedFile {
 public:
  static constexpr uint32_t HeaderSize = 16;

  TUnitFile(TDataEngine* engine, TTableFileOwner* table, uint32_t unitSize)
      : TBufferedFile(engine, table), UnitSize(unitSize) {}
  ~TUnitFile() override { CloseFile(); }

  void Create() {
    TEngineFile::CreateFile();
    ChangeCount = 0;
    NextUnit = 1;
    HeaderChanged = true;
    WriteHeader(true);
    ResetCache();
  }
  void Open() {
    OpenFile();
    ReadHeader();
    ResetCache();
  }

  std::unique_ptr<TBuffer> CreateBuffer() override {
    return MakeBuffer ? MakeBuffer(this) : ::MakeBuffer<TBuffer>(this);
  }
  [[noreturn]] void RaiseBuffersCorrupt() override { RaiseTableError(VARURU_FILECORRUPT); }
  void CheckFileSize() override {
    if (CalcFileSize() + GetBufferSize() > GetMaxFileSize()) RaiseTableError(VARURU_TABLEFULL);
  }
  void IncBufferCount() override {
    ++NextUnit;
    HeaderChanged = true;
  }
  uint32_t GetCacheCapacity() override { return Capacity; }
  uint32_t GetReadAheadLimit() override { return ReadAheadSetting; }
  uint64_t GetMissWindowBytes() override { return MissWindow; }
  uint32_t GetBufferSize() override { return UnitSize; }
  uint16_t GetAllocationBlock() override { return 64; }
  uint64_t GetHeaderSize() override { return HeaderSize; }
  uint32_t GetBufferCount() override { return NextUnit - 1; }
  uint32_t GetChangeCount() override { return ChangeCount; }
  uint8_t GetSpareBufferLimit() override { return 8; }
  uint8_t GetRecentSearchDepth() override { return 4; }
  uint8_t GetCacheGrowth() override { return Growth; }
  uint32_t GetReadAheadCount(TTableFileCursor* cursor, uint8_t direction) override {
    return cursor ? cursor->CountRecordsAhead(CurrentReadAheadLimit(), direction) : 1;
  }
  void ListUnitsAhead(TTableFileCursor* cursor, uint8_t direction, std::vector<uint32_t>& units) override {
    units.clear();
    if (cursor) cursor->ListRecordsAhead(CurrentReadAheadLimit(), direction, units);
  }
  void ReadHeader() override {
    uint8_t h[HeaderSize];
    ReadAt(0, h, HeaderSize);
    ChangeCount = Get32(h);
    NextUnit = Get32(h + 4);
    HeaderChanged = false;
  }
  bool WriteHeader(bool force) override {
    if (!force && !HeaderChanged) return false;
    ++ChangeCount;
    uint8_t h[HeaderSize] = {};
    Put32(h, ChangeCount);
    Put32(h + 4, NextUnit);
    WriteAt(0, h, HeaderSize);
    Table->SetFilesWritten();
    HeaderChanged = false;
    return true;
  }
  void MarkHeaderChanged() override {
    ++ChangeCount;
    HeaderChanged = true;
    Table->SetFilesWritten();
  }
  void EmptyFile() override {
    TBufferedFile::EmptyFile();
    NextUnit = 1;
    HeaderChanged = true;
  }
  void ValidateHeader() override {}
  bool VerifyHeader(TTableFileCursor*, bool) override { return true; }
  bool RefreshHeader() override {
    uint8_t h[HeaderSize];
    ReadAt(0, h, HeaderSize);
    if (Get32(h) == ChangeCount) return false;
    ChangeCount = Get32(h);
    NextUnit = Get32(h + 4);
    return true;
  }

  using TBufferedFile::CacheCapacityFor;

  uint32_t UnitSize;
  uint32_t Capacity = 8;          // the cache limit, in units
  uint32_t ReadAheadSetting = 8;  // most units one read brings in
  uint64_t MissWindow = 0;        // bytes of the miss window (0: none)
  uint8_t Growth = 2;
  uint32_t ChangeCount = 0;
  uint32_t NextUnit = 1;
  bool HeaderChanged = false;
  std::function<std::unique_ptr<TBuffer>(TBufferedFile*)> MakeBuffer;  // the buffer class, when not TBuffer

 private:
  static uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
  static void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

}  // namespace fakes
