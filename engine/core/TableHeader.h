// The 512-byte header at the start of each of a table's three files (data, index and BLOB
// file), and TTableFile, the buffered table file that owns one. All integers little-endian;
// a unit number is the 1-based number of a record, index page or BLOB block, 0 for none.
//
// Common part (all three files):
//   OFFSET SIZE FIELD
//        0    4 u32 change counter: +1 at every header write and every MarkHeaderChanged, so
//               that other processes see the table changed and drop their cached units
//        4    4 reserved, zero
//        8    1 u8 table format version: 6 (0 to 5 only for the upgrade; above 6 refused)
//        9   16 signature digest: MD5 of the writing engine's signature
//       25    4 u32 first free unit: head of the chain of freed units (0 = empty chain)
//       29    4 u32 next unit number: units in the file + 1 (1 for an empty file)
//
// Data file, from 33 (DataFile.h has the definitions and records that follow):
//       33    4 u32 last RecordID given out
//       37    4 u32 last auto-increment value
//       41    4 u32 record count (active records)
//       45    2 u16 record length, the 25-byte record prefix included, a multiple of 8
//       47    2 u16 field count (at most 1024)
//       49    2 u16 BLOB field count (at most 128)
//       51    4 u32 BLOB block size
//       55    4 u32 last BLOB version number given out
//       59    4 u32 index page size
//       63    8 f64 time of the last header write: the date-time value minus 693594.0
//       71  101 description: length byte + up to 100 characters
//      172    1 u8 encrypted flag
//      173   16 password block: the password's MD5 digest enciphered with its own key
//      189    4 u32 locale id (0 = byte order)
//      193    2 u16 user major version
//      195    2 u16 user minor version
//      197    1 u8 header-modified flag (below)
//      198  314 zero
//
// Index file, from 33 (IndexFile.h has the definitions and pages that follow):
//       33    1 u8 number of secondary indexes (0 to 30)
//       34  128 32 x u32 root page of index n (0 primary, 1-30 secondary, 31 text index)
//      162  128 32 x u32 first parameter page of index n (the text index uses it)
//      290    1 u8 header-modified flag
//      291  221 zero
//
// BLOB file, from 33 (BlobFile.h has the blocks that follow):
//       33    1 u8 header-modified flag
//       34  478 zero
//
// The header-modified flag is the in-memory "header changed" flag, kept in the image and
// written with it: 1 when the header was written because it had changed, 0 when a forced write
// found it unchanged. Readers ignore it and clear it after every read.
//
// The index and BLOB file headers are enciphered whole (8-byte blocks, the table password's
// key) when the table is encrypted; the data file header never is, since it holds the
// encrypted flag and the password block.
//
// A unit pointer (free-chain head, root page, parameter page) is valid when it is 0 or, in a
// file that has units, between 1 and the unit count.
//
// Locks: the header image is read and changed under the shared table's read or write bracket;
// the buffer cache reaches the counters (GetBufferCount, IncBufferCount, GetChangeCount) under
// its own lock within those brackets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/core/BufferCache.h"

inline constexpr uint32_t TableHeaderSize = 512;
inline constexpr uint8_t TableFormatVersion = 6;

// Offsets of the common part.
struct TTableHeaderLayout {
  static constexpr size_t ChangeCount = 0;
  static constexpr size_t Version = 8;
  static constexpr size_t Signature = 9;
  static constexpr size_t FirstFree = 25;
  static constexpr size_t NextUnit = 29;
  static constexpr size_t KindPart = 33;  // where each file kind's own fields begin
};

// The version and signature test of an opened header image (512 bytes): 0 when it is
// accepted, 12035 for a version below 6, 12036 for one above 6 or for a signature digest that
// is neither the engine's own nor that of the default signature.
uint16_t TestTableHeader(const TDataEngine& engine, const uint8_t* image);

// Whether a unit pointer is valid in a file whose next unit number is nextUnit.
bool IsValidUnitPointer(uint32_t unit, uint32_t nextUnit);

// A table file with its header: the header operations the three file classes share.
class TTableFile : public TBufferedFile {
 public:
  // modifiedFlagOffset: where this kind keeps its header-modified byte (197, 290 or 33).
  TTableFile(TDataEngine* engine, TTableFileOwner* table, size_t modifiedFlagOffset);

  // Reads the 512 bytes at offset 0 (a short read raises 9217), deciphers them when this
  // kind's header is enciphered, takes them and clears header-changed.
  void ReadHeader() override;
  // Nothing (false) unless force or header-changed. Otherwise one more change, the image
  // stamped (the data file's time), written at offset 0 (enciphered where the kind is), the
  // table's files-written flag set, header-changed cleared: true.
  bool WriteHeader(bool force) override;
  // One more change; header-changed; the table's files-written flag.
  void MarkHeaderChanged() override;
  // Reads the stored header; when its change counter differs from the one held, takes it
  // (header-changed cleared) and answers true.
  bool RefreshHeader() override;
  // Cuts the file after its header and definitions, then resets this kind's counters;
  // header-changed.
  void EmptyFile() override;
  uint32_t GetChangeCount() override;
  uint32_t GetBufferCount() override;  // next unit number - 1
  void IncBufferCount() override;      // next unit number + 1, header-changed

  // The change counter of the header on disk, and a new one written into it (the rest of the
  // stored header kept, not journaled): the last step of a rollback, so that every process
  // that cached either the old or the half-written state sees a change.
  uint32_t ReadStoredChangeCount();
  void WriteStoredChangeCount(uint32_t count);
  // Takes count as the held header's counter and marks the header changed (a rolled-back
  // commit whose changes stay in the cache writes the header again).
  void AdoptChangeCount(uint32_t count);

  // The 512-byte image as held (plain).
  void GetHeaderImage(uint8_t* dst) const;
  // A remote table's header: 512 bytes from the table's reply instead of the disk.
  virtual void ReadRemoteHeader();

  bool IsHeaderChanged() const { return Header[ModifiedFlagOffset] != 0; }
  uint8_t GetVersion() const { return Header[TTableHeaderLayout::Version]; }
  // IsValidUnitPointer against this file's next unit number.
  bool IsValidUnit(uint32_t unit) const;

 protected:
  // Whether this kind's header (and definitions) are enciphered: the table's encryption for
  // the index and BLOB file, never for the data file.
  virtual bool HeaderEnciphered() const { return Table->IsEncrypted(); }
  // Called by WriteHeader just before the image is written.
  virtual void StampHeader() {}
  // EmptyFile's reset of this kind's counters.
  virtual void ResetHeaderCounters() = 0;

  // A new file's header: zero, version 6, the engine's signature digest, next unit number 1,
  // header-changed.
  void InitHeader();
  // The version and signature test of an opened file; raises 12035 or 12036.
  void CheckHeader();
  void SetHeaderChanged(bool changed) { Header[ModifiedFlagOffset] = changed ? 1 : 0; }

  // The first free unit, or the next unit number when the chain is empty.
  uint32_t GetFirstFreeUnit() const;
  void SetFirstFreeUnit(uint32_t unit);  // header-changed when it differs
  uint32_t GetNextUnit() const { return GetU32At(TTableHeaderLayout::NextUnit); }
  void SetNextUnit(uint32_t unit) { SetU32At(TTableHeaderLayout::NextUnit, unit); }
  void SetVersion(uint8_t version);

  uint16_t GetU16At(size_t offset) const;
  uint32_t GetU32At(size_t offset) const;
  // Store a field of the image; header-changed only when the value differs.
  void SetU16At(size_t offset, uint16_t value);
  void SetU32At(size_t offset, uint32_t value);

  // Reads 512 bytes at offset 0 into image, deciphered where the kind is.
  void ReadStoredHeader(uint8_t* image);

  std::array<uint8_t, TableHeaderSize> Header{};  // the header image, plain

 private:
  const size_t ModifiedFlagOffset;  // this kind's header-modified byte in Header
};
