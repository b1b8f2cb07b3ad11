// One page of an index B-tree (IndexFile.h holds the pages): packed on disk, an array of
// fixed-size entry slots in memory that the cursor's B-tree code reads and changes by position.
//
// Page types (byte 0): 0 root page, inner level; 1 inner page below the root; 2 leaf page
// below the root; 3 root page that is also the only leaf; 4 parameter page (raw data of an
// index's stored parameters: the text index's stop words and character sets).
//
// Page image (index page size bytes; integers little-endian; enciphered whole when the table
// is encrypted):
//   OFFSET SIZE FIELD
//        0    1 u8 page type
//        1    2 u16 number of entries
//        3    4 u32 prior page: left neighbour on the same level (0 = none)
//        7    4 u32 next page: right neighbour, or the next page of the free-page chain
//       11    2 u16 packed size: bytes of packed entries on a compressed leaf (0 otherwise)
//       13    . packed entries, then bytes without meaning up to the page size
// The page data size (page size - 13) is what entries may fill.
//
// Packed entries (K = the index's key size):
//   inner page          key (K), u32 child page, u32 keys in the child's subtree (unless the
//                       index keeps no key statistics)
//   leaf, mode 0        key (K), u32 record number
//   leaf, mode 1        u8 p, key bytes p .. K-1, u32 record number
//   leaf, mode 2        u8 t, key bytes 0 .. K-t-1 (unique) or 0 .. K-t-5 and the last 4 key
//                       bytes (not unique), u32 record number
//   leaf, mode 3        u8 p, u8 t, key bytes p .. K-t-1 (unique, or not unique with K-p below
//                       5) or p .. K-t-5 and the last 4 key bytes (not unique), u32 record number
//   parameter page      the page data size bytes as they are
// p (prefix): leading bytes equal to the previous key's, at most 254, 0 for the first entry.
// t (trailing): zero bytes at the end of the key after the prefix, at most 254; a key that is
// not unique keeps its last 4 bytes (the record number) out of it, and has t = 0 when K - p is
// below 5. Unpacking copies p bytes of the previous key, the stored bytes, t zeros (before the
// last 4 bytes of a key that is not unique). A compression code above 3 is taken as 0.
//
// In memory the data holds one slot of K + 10 bytes per entry (entries numbered from 1):
//   key (K), u32 pointer (child page or record number), u32 key count (inner pages with key
//   statistics), u8 p, u8 t
// A parameter page's data is the page data size bytes.
//
// A page image is checked as it is unpacked: its type, its entry count, and every prefix and
// trailing count against the key and the page; a page that does not hold together raises 8965
// and nothing is read past the image.
#pragma once

#include <array>
#include <cstdint>

#include "engine/core/BufferCache.h"

inline constexpr uint32_t PageHeaderSize = 13;

enum : uint8_t { ptRootInner = 0, ptInner = 1, ptLeaf = 2, ptRootLeaf = 3, ptParameters = 4 };

// Clear's index numbers that mean no index.
inline constexpr uint8_t NoIndexNumber = 255;
inline constexpr uint8_t ParamsIndexNumber = 128;

class TIndexFile;

class TPage final : public TBuffer {
 public:
  explicit TPage(TIndexFile* owner, TBufferRoom room = {});

  // Number, page header, key size and options, entries and modified flag of another page.
  void Assign(const TBuffer& other) override;
  // Zeroes data and page header; key size and options from index definition indexNumber (0 to
  // 31), zero for any other number (128 and 255 are used for no index).
  void Clear(uint8_t indexNumber) override;
  // Deciphers, checks and unpacks an image (8965 for one that does not hold together).
  void LoadImage(const uint8_t* image, size_t length) override;
  // Packs the entries into an image and enciphers it; 8965 when they do not fit the page.
  void SaveImage(uint8_t* image, size_t length) override;

  uint8_t GetPageType() const { return PageHeader[0]; }
  void SetPageType(uint8_t type);
  bool IsLeaf() const { return GetPageType() == ptLeaf || GetPageType() == ptRootLeaf; }
  uint16_t GetKeyCount() const;
  void SetKeyCount(uint16_t n);  // the entry array resized to n slots
  uint32_t GetPriorPage() const;
  void SetPriorPage(uint32_t page);
  uint32_t GetNextPage() const;
  void SetNextPage(uint32_t page);
  uint16_t GetPackedSize() const;

  // Entries, 1 to GetKeyCount(); any other number raises 8965. Setters mark the page modified.
  uint8_t* GetEntryKey(uint32_t n);
  void SetEntryKey(uint32_t n, const uint8_t* key);  // KeySize bytes
  uint32_t GetEntryPointer(uint32_t n) const;        // 0 on an empty page
  void SetEntryPointer(uint32_t n, uint32_t pointer);
  // Key counts: an inner entry's own, 1 on a leaf. The setters act only on a non-empty inner
  // page of an index with key statistics.
  uint32_t GetEntryKeyCount(uint32_t n) const;
  void SetEntryKeyCount(uint32_t n, uint32_t count);
  void IncEntryKeyCount(uint32_t n);
  void DecEntryKeyCount(uint32_t n);
  uint8_t GetEntryPrefix(uint32_t n) const;    // p of a compressed leaf entry
  uint8_t GetEntryTrailing(uint32_t n) const;  // t
  // Leaf: the entry count; inner: the sum of the entry key counts.
  uint32_t GetTotalKeyCount() const;
  // Leaf: n - 1; inner: the key counts of entries 1 to n - 1.
  uint32_t GetKeysBefore(uint32_t n) const;

  // A new entry after position (0 to the count): later entries move up, the key goes into slot
  // position + 1 (pointer and counts zero, for the caller to set), and position moves to it.
  void InsertEntry(const uint8_t* key, uint32_t& position);
  // Removes entry position; later entries move down; position is clamped to the new count.
  void DeleteEntry(uint32_t& position);

  // Entries that fit the page data size: div (KeySize + 8) on an inner page with key
  // statistics, else div (KeySize + 4).
  uint32_t GetCapacity() const;
  // A compressed leaf: the packed size passes the page data size; any other page: the entry
  // count passes the capacity.
  bool IsOverfull() const;
  // On a compressed leaf, keeps p, t and the packed size right around entry n after it was
  // inserted or its key changed (inserted) or before it is removed; elsewhere packed size 0.
  void UpdatePackedSize(uint32_t n, bool inserted);
  // p and t of every entry and the packed size computed afresh (0 unless a compressed leaf).
  void ComputePackedSize();
  // A parameter page's data: the page data size bytes.
  void ResizeToPageSize();

  uint16_t KeySize = 0;         // the index's key size
  uint8_t Unique = 0;           // the index is unique
  uint8_t NoKeyStatistics = 0;  // inner entries carry no key counts
  uint8_t Compression = 0;      // key-compression mode 0 to 3

 private:
  uint32_t SlotSize() const { return uint32_t{KeySize} + 10; }
  uint8_t Mode() const;  // the compression that applies: 0 unless a leaf with mode 1 to 3
  uint8_t* Slot(uint32_t n);
  const uint8_t* Slot(uint32_t n) const;
  uint8_t CalcPrefix(uint32_t n) const;
  uint8_t CalcTrailing(uint32_t n, uint8_t prefix) const;
  void UpdateCounts(uint32_t n);  // p and t of entry n from its key and the previous one
  uint32_t EntryPackedSize(uint32_t n) const;
  void SetPackedSize(int64_t size);
  void SetHeaderU16(size_t offset, uint16_t value);
  void SetHeaderU32(size_t offset, uint32_t value);
  [[noreturn]] void Corrupt() const;

  TIndexFile* const File;                         // the owner, as the index file
  std::array<uint8_t, PageHeaderSize> PageHeader{};  // bytes 0 to 12 of the image
};
