// The index file of a table: the definitions of its indexes and the pages of their B-trees.
//
// File layout:
//   OFFSET                          SIZE        CONTENTS
//   0                               512         header (TableHeader.h)
//   512 + 768 * s                   768         definition slot s, s = 0 .. 31
//   25088 + (n - 1) * page size     page size   index page n, n = 1 .. (IndexPage.h)
// Slot 0 is the primary index, slots 1 to the header's index count the secondary indexes
// (packed from 1 up), slot 31 the text index; the other slots are neither read nor defined.
// The definition area is enciphered as one block when the table is encrypted.
//
// Index definition (768 bytes; integers little-endian):
//   OFFSET SIZE FIELD
//        0   61 index name: length byte + up to 60 characters (empty for the primary index)
//       61    2 u16 key size in bytes
//       63   63 zero
//      126    1 u8 descending (the whole index)
//      127    1 u8 case-insensitive
//      128    1 u8 unique (always 1 for the primary index)
//      129    1 u8 key compression: 0 none, 1 prefix, 2 trailing zero bytes, 3 both
//      130    1 u8 number of key fields, 1 to 128
//      131  128 u8 per key field: 1 = descending (entry i - 1 for key field i)
//      259  256 128 x u16 field numbers of the key fields in key order (0xFFFF RecordID, 0xFFFE
//               RecordHash); 0 after the last
//      515    1 u8 no key statistics: inner entries carry no key counts
//      516    1 zero
//      517    1 u8 zero when stored (a repair marks an index for removal here)
//      518  250 zero
//
// Key size: the sum over the key fields of (field key size + 1) (RecordID 4 + 1, RecordHash
// 16 + 1), plus 4 when the index is not unique (the record number the cursor appends, which key
// compression never removes). The sum may not exceed 4106 bytes nor a third of the page data
// size (page size - 13), so that every page holds at least three keys.
//
// The default primary index (a table that defines none): no name, unique, one key field
// RecordID, key size 5, no compression, key statistics kept. The text index: "Sys Text", key
// size 68, compression 3, no key statistics, its key fields the text-indexed string and memo
// fields; its parameters lie in pages of type 4 chained from its parameter page.
//
// Locks: as TTableFile; the definition slots are read and changed under the shared table's
// brackets like the header.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TableHeader.h"

inline constexpr uint32_t IndexDefinitionSize = 768;
inline constexpr uint8_t IndexSlotCount = 32;
inline constexpr uint32_t IndexDefinitionsSize = IndexDefinitionSize * IndexSlotCount;  // 24576
inline constexpr uint64_t IndexFileHeaderSize = TableHeaderSize + IndexDefinitionsSize;  // 25088
inline constexpr uint8_t MaxSecondaryIndexes = 30;
inline constexpr uint8_t TextIndexSlot = 31;
inline constexpr uint8_t MaxKeyFields = 128;
inline constexpr uint32_t MaxKeySize = 4106;
inline constexpr uint32_t MinIndexPageSize = 1024;  // the page sizes a table may be created with
inline constexpr uint32_t MaxIndexPageSize = 16384;
inline constexpr const char* TextIndexName = "Sys Text";

// Offsets of the index file's own header fields.
struct TIndexHeaderLayout {
  static constexpr size_t IndexCount = 33;
  static constexpr size_t RootPages = 34;    // 32 x u32
  static constexpr size_t ParamsPages = 162; // 32 x u32
  static constexpr size_t Modified = 290;
};

struct TIndexDefinition {
  static constexpr size_t MaxNameLength = 60;

  std::string Name;         // at most 60 bytes (longer only as read from a damaged file)
  uint16_t KeySize = 0;     // bytes of a key, the record number of a non-unique index included
  uint8_t Descending = 0;   // the whole index runs backwards
  uint8_t CaseInsensitive = 0;
  uint8_t Unique = 0;
  uint8_t Compression = 0;  // leaf key compression, 0 to 3 (IndexPage.h)
  uint8_t KeyFieldCount = 0;
  std::array<uint8_t, MaxKeyFields> FieldDescending{};  // per key field, in key order
  std::array<uint16_t, MaxKeyFields> FieldNumbers{};    // key fields in key order, then 0
  uint8_t NoKeyStatistics = 0;  // inner entries carry no key counts
  uint8_t RemovalMark = 0;      // a repair's mark (byte 517)

  // Writes the 768-byte image (the name cut to its slot, unused bytes zero).
  void SaveImage(uint8_t* image) const;
  // Reads a 768-byte image. A name whose length byte passes its slot is read whole (it lies
  // inside the image) and makes the result false.
  bool LoadImage(const uint8_t* image);

  static TIndexDefinition DefaultPrimary();
  bool IsDefaultPrimary() const;
  // The text index's definition without key fields.
  static TIndexDefinition TextIndex();
};

class TIndexFile final : public TTableFile {
 public:
  TIndexFile(TDataEngine* engine, TTableFileOwner* table);
  ~TIndexFile() override;

  // The table name with the engine's index-file extension.
  std::string GetFileName() const override;
  // Zeroes header and slots, opens (unless open), reads the header, tests version and
  // signature (12035, 12036), the secondary index count (8961 above 30) and the table's page
  // size (8961 outside 1024 to 16384), reads the definitions and resets the cache.
  void OpenFile() override;
  void CloseFile() override;  // clears the slots too
  // A new file: new header, every slot zero. 9487 when the table's page size is outside 1024
  // to 16384.
  void CreateFile() override;

  // ---- Cache values ----
  std::unique_ptr<TBuffer> CreateBuffer() override;  // a TPage
  [[noreturn]] void RaiseBuffersCorrupt() override;  // 8965
  void CheckFileSize() override;                     // 9479
  uint32_t GetCacheCapacity() override;
  uint32_t GetReadAheadLimit() override { return 1; }
  // A statement that keeps missing (an aggregation's lookups, a walk ahead over leaves) reads
  // pages in chunks: one system call per page costs more than the page.
  uint64_t GetMissWindowBytes() override { return 128u << 10; }
  uint32_t GetBufferSize() override { return Table->GetIndexPageSize(); }
  uint16_t GetAllocationBlock() override { return 4096; }
  uint64_t GetHeaderSize() override { return IndexFileHeaderSize; }
  uint8_t GetSpareBufferLimit() override { return 4; }
  uint8_t GetRecentSearchDepth() override { return 2; }
  uint8_t GetCacheGrowth() override { return 4; }
  // What entries may fill of a page: page size - 13 (0 for a page too small to hold its header).
  uint32_t GetPageDataSize() const;

  // ---- Header checks ----
  // 8961 at the first fault of the free-page pointer, a definition, a key or a page pointer.
  void ValidateHeader() override;
  // The same tests, each problem one line to the cursor's log; without verifyOnly repaired,
  // indexes marked for removal deleted at the end, the version set to 6 and header and
  // definitions marked changed. False when anything was found.
  bool VerifyHeader(TTableFileCursor* cursor, bool verifyOnly) override;

  // ---- Header fields (setters mark the header changed when the value differs) ----
  uint8_t GetIndexCount() const { return Header[TIndexHeaderLayout::IndexCount]; }
  void SetIndexCount(uint8_t count);
  uint32_t GetRootPage(uint32_t n) const;  // 0 for n above 31
  void SetRootPage(uint32_t n, uint32_t page);
  uint32_t GetParamsPage(uint32_t n) const;
  void SetParamsPage(uint32_t n, uint32_t page);
  uint32_t GetFirstFreePage() const { return GetFirstFreeUnit(); }
  void SetFirstFreePage(uint32_t page) { SetFirstFreeUnit(page); }

  // ---- Definitions ----
  // Slot n (0 to 31), or null.
  TIndexDefinition* GetIndexDefinitionPtr(uint32_t n);
  const TIndexDefinition* GetIndexDefinitionPtr(uint32_t n) const;
  bool IsRecordIDPrimary() const { return Slots[0].FieldNumbers[0] == 0xFFFF; }
  // Whether slot 0 or one of the secondary slots has this name (case-insensitive).
  bool IndexNameExists(const std::string& name) const;
  // The key size the definition's fields give (unknown fields count nothing).
  uint32_t ComputeKeySize(const TIndexDefinition& def) const;
  // Stores the definition in slot n (its removal mark cleared); root page n := 0; header and
  // definitions changed. Returns n.
  uint8_t SetIndexDefinition(uint8_t n, const TIndexDefinition& def);
  // Name, field numbers and per-field flags of slot n only (after fields were renumbered).
  void UpdateIndexDefinition(uint8_t n, const TIndexDefinition& def);
  // A new primary index: 9993 when a primary index other than the default one is defined,
  // 9487 above 128 key fields, 12292 for a BLOB key field; then stored in slot 0.
  void ValidatePrimaryIndex(const TIndexDefinition& def);
  // A new secondary index: 9487 when 30 exist or above 128 key fields, 10010 without a name,
  // 10022 for a name that cannot start an identifier, 10027 for a name a secondary index has,
  // 12292 for a BLOB key field; then one more index, in the new slot (returned), with no root
  // and no parameter page. A refused definition leaves the file unchanged.
  uint8_t ValidateSecondaryIndex(const TIndexDefinition& def);
  // A secondary index (1 to 30) with shift: the later slots and their root and parameter pages
  // move down one and the count drops. Slot 0: its root page cleared and the default primary
  // index put in its place. Any other slot (or no shift): its root page cleared. Header and
  // definitions changed.
  void DeleteIndexDefinition(uint8_t n, bool shift);
  void ReadIndexDefinitions();
  // When changed or forced: slots 0 to the index count and 31 written at 512 (enciphered where
  // the table is), flushed to the device when the session forces flushes; true. A forced write
  // of an image byte for byte the one this object last read or wrote there is left out (false):
  // the header's write at the end of every change forces it, and the area is 24 KB.
  bool WriteIndexDefinitions(bool force);
  bool DefinitionsChanged() const { return DefinitionsDirty; }

  // A remote table's header, then slots 0 to the index count, then slot 31, from its reply.
  void ReadRemoteHeader() override;

 protected:
  void ResetHeaderCounters() override;
  void RemarkDefinitions() override {
    DefinitionsDirty = true;
    StoredDefinitions.clear();  // the rollback put older bytes back
  }

 private:
  bool CheckHeaderFields(TTableFileCursor* cursor, bool strict, bool verifyOnly);
  void CheckPageSize(uint16_t code);
  void RaiseIndexError(uint16_t code, const std::string& field, const std::string& index) const;
  void CheckBlobKeyFields(const TIndexDefinition& def) const;

  std::array<TIndexDefinition, IndexSlotCount> Slots;  // the definition slots
  bool DefinitionsDirty = false;                       // the slots differ from the file
  // The definition area (deciphered) as this object last read or wrote it; empty when unknown.
  // Nobody else writes the area while the table is open here: changing a definition takes the
  // table exclusively.
  std::vector<uint8_t> StoredDefinitions;
};
