// The data file of a table: its structure and its records.
//
// File layout:
//   OFFSET                                        SIZE           CONTENTS
//   0                                             512            header (TableHeader.h)
//   512 + 768 * (n - 1)                           768            field definition n, n = 1 .. field count
//                                                                (FieldDefinition.h has the image)
//   512 + 768 * field count + (r - 1) * length    record length  record r, r = 1 ..
//
// Physical record (record length bytes, a multiple of 8; all integers little-endian):
//   OFFSET SIZE FIELD
//        0    1 u8 status: 0 active, any other value deleted
//        1    4 u32 an active record's own number; a deleted record's next record on the free
//               chain (0 = end)
//        5    4 u32 RecordID: the table-wide identifier given when the record was added
//        9   16 RecordHash: MD5 of record bytes 25 to the end
//       25    . the fields in definition order, each a flag byte (1 value, 0 null) at its
//               definition's offset followed by its stored bytes; zero up to the record length
// A BLOB field's 8 bytes refer into the BLOB file (BlobFile.h). RecordID and RecordHash have no
// flag byte; they are the system fields every data file knows without storing them: RecordID
// (number 0xFFFF, 32-bit integer at offset 5) and RecordHash (number 0xFFFE, 16 bytes of
// subtype 100 at offset 9). Field names compare without regard to case, and the names
// "RecordID" and "RecordHash" always mean these two.
//
// The chain of deleted records starts at the header's first free record and runs through
// bytes 1 to 4 of each deleted record; the cursor keeps it.
//
// Encryption (when the table is encrypted): each whole record in place over its length, and the
// field definitions as one block of 768 * field count bytes, with the table password's key in
// 8-byte blocks; the data file header never.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/Md5.h"
#include "engine/core/TableHeader.h"

inline constexpr uint32_t RecordPrefixSize = 25;
inline constexpr uint32_t MaxRecordLength = 32768;
inline constexpr uint16_t MaxFieldCount = 1024;
inline constexpr uint16_t MaxBlobFieldCount = 128;
// The difference between the date-time value and what the header stores of it.
inline constexpr double LastUpdatedBias = 693594.0;

// Offsets of the data file's own header fields.
struct TDataHeaderLayout {
  static constexpr size_t LastRecordID = 33;
  static constexpr size_t LastAutoInc = 37;
  static constexpr size_t RecordCount = 41;
  static constexpr size_t RecordLength = 45;
  static constexpr size_t FieldCount = 47;
  static constexpr size_t BlobFieldCount = 49;
  static constexpr size_t BlobBlockSize = 51;
  static constexpr size_t LastBlobID = 55;
  static constexpr size_t IndexPageSize = 59;
  static constexpr size_t LastUpdated = 63;
  static constexpr size_t Description = 71;
  static constexpr size_t Encrypted = 172;
  static constexpr size_t PasswordBlock = 173;
  static constexpr size_t LocaleID = 189;
  static constexpr size_t UserMajorVersion = 193;
  static constexpr size_t UserMinorVersion = 195;
  static constexpr size_t Modified = 197;
};

class TDataFile;

// One cached record. Its data is the whole record image, deciphered.
class TRecord final : public TBuffer {
 public:
  explicit TRecord(TDataFile* owner, TBufferRoom room = {});

  // Also stores the number in bytes 1 to 4 of an active record.
  void SetBufferNo(uint32_t n) override;
  // From and to a whole record image (length bytes): bytes 25 to the end only.
  void SetData(const uint8_t* src, size_t length) override;
  void GetData(uint8_t* dst, size_t length) const override;
  // Sized to the present record length and zeroed, with the number in bytes 1 to 4.
  void Clear(uint8_t arg) override;
  // Deciphers the image when the table is encrypted; an active record gets its own number in
  // bytes 1 to 4. A record length too short for the record prefix raises 8961.
  void LoadImage(const uint8_t* image, size_t length) override;
  void LoadImagesInPlace(uint32_t first, uint8_t* units, uint32_t count, size_t length) override;
  // The image, enciphered when the table is encrypted.
  void SaveImage(uint8_t* image, size_t length) override;

  // Prefix fields; each setter marks the record modified. A record too short for its prefix
  // (a corrupt record length) reads zeros and ignores writes.
  uint8_t GetStatus() const { return StatusOf(Data(), Size()); }
  // The status of a record image of size bytes held elsewhere (a reader's copy).
  static uint8_t StatusOf(const uint8_t* image, size_t size) { return size >= RecordPrefixSize ? image[0] : 0; }
  void SetStatus(uint8_t status);
  uint32_t GetNextFree() const;  // 0 for an active record
  void SetNextFree(uint32_t next);
  uint32_t GetRecordID() const;
  void SetRecordID(uint32_t id);
  TMD5Digest GetRecordHash() const;
  void SetRecordHash(const TMD5Digest& hash);
  // MD5 of bytes 25 to the end: what RecordHash holds for a record as written.
  TMD5Digest CalcRecordHash() const;

 private:
  bool HasPrefix() const { return Size() >= RecordPrefixSize; }
  // What loading makes of a record's on-disk bytes, in place: deciphered when encrypted, and
  // an active record's own number in bytes 1 to 4.
  void MakeMemoryForm(uint8_t* bytes, size_t size, uint32_t number, bool encrypted) const;
  // The owner, as the data file (kept nowhere else: the object stays small).
  TDataFile* File() const;
};

// Locks: as TTableFile; the field definitions are read and changed under the shared table's
// brackets like the header.
class TDataFile final : public TTableFile {
 public:
  TDataFile(TDataEngine* engine, TTableFileOwner* table);
  ~TDataFile() override;

  // The table name with the engine's data-file extension.
  std::string GetFileName() const override;
  // Zeroes header and definitions, opens (unless open), reads the header, tests version and
  // signature (12035, 12036) and the field count (8961 above 1024), has the table check the
  // password block of an encrypted table, reads the field definitions and resets the cache.
  void OpenFile() override;
  void CloseFile() override;  // drops the definitions too
  // A new file with a new header (no definitions until BuildHeader).
  void CreateFile() override;

  // ---- Cache values ----
  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;  // 8962
  // 9479 when the file holds the maximum record count already or one more record would pass
  // the engine's file-size limit; 8961 when the record length cannot hold a record prefix.
  void CheckFileSize() override;
  uint32_t GetCacheCapacity() override;
  uint32_t GetReadAheadLimit() override;  // half the cache capacity, at least 1
  uint32_t GetBufferSize() override { return GetRecordLength(); }
  // A transaction keeps a buffer per record it appends: little room past the record length.
  uint16_t GetAllocationBlock() override { return 16; }
  uint64_t GetHeaderSize() override;  // 512 + 768 * field count
  uint8_t GetSpareBufferLimit() override { return 64; }
  uint8_t GetRecentSearchDepth() override { return 4; }
  uint8_t GetCacheGrowth() override { return 64; }
  // Asks the cursor how many records it will read next (CountRecordsAhead), at most what one
  // read brings in; 1 without one.
  uint32_t GetReadAheadCount(TTableFileCursor* cursor, uint8_t direction) override;
  uint32_t GetRunAheadCount(TTableFileCursor* cursor, uint8_t direction) override;
  // Asks the cursor which scattered records it will read next (ListRecordsAhead), at most
  // what one scattered read brings in; none without one.
  void ListUnitsAhead(TTableFileCursor* cursor, uint8_t direction, std::vector<uint32_t>& units) override;

  // ---- Header checks ----
  // Raises 15878 for a locale the system does not know, else 8961 at the first inconsistency
  // of the definitions, the record length, the file size, the free-record pointer or the BLOB
  // field count.
  void ValidateHeader() override;
  // The same tests, each problem one line to the cursor's log; without verifyOnly each is
  // repaired as far as it can be, and afterwards the version becomes 6, the first free record
  // 0, and header and definitions are marked changed. False when anything was found.
  bool VerifyHeader(TTableFileCursor* cursor, bool verifyOnly) override;

  // ---- Header fields (setters mark the header changed only when the value differs) ----
  uint32_t GetRecordCount() const { return GetU32At(TDataHeaderLayout::RecordCount); }
  void SetRecordCount(uint32_t count) { SetU32At(TDataHeaderLayout::RecordCount, count); }
  void IncRecordCount();
  void DecRecordCount();  // never below 0
  uint32_t GetLastRecordID() const { return GetU32At(TDataHeaderLayout::LastRecordID); }
  void SetLastRecordID(uint32_t id) { SetU32At(TDataHeaderLayout::LastRecordID, id); }
  // The next RecordID (after 2147483647 comes 1), stored and returned.
  uint32_t IncLastRecordID();
  uint32_t GetLastAutoInc() const { return GetU32At(TDataHeaderLayout::LastAutoInc); }
  void SetLastAutoInc(uint32_t value) { SetU32At(TDataHeaderLayout::LastAutoInc, value); }
  // The next BLOB version number, wrapping as IncLastRecordID.
  uint32_t IncLastBlobID();
  uint16_t GetRecordLength() const { return GetU16At(TDataHeaderLayout::RecordLength); }
  uint16_t GetFieldCount() const { return GetU16At(TDataHeaderLayout::FieldCount); }
  uint16_t GetBlobFieldCount() const { return GetU16At(TDataHeaderLayout::BlobFieldCount); }
  uint32_t GetBlobBlockSize() const { return GetU32At(TDataHeaderLayout::BlobBlockSize); }
  uint32_t GetIndexPageSize() const { return GetU32At(TDataHeaderLayout::IndexPageSize); }
  uint32_t GetLocaleID() const { return GetU32At(TDataHeaderLayout::LocaleID); }
  uint16_t GetUserMajorVersion() const { return GetU16At(TDataHeaderLayout::UserMajorVersion); }
  uint16_t GetUserMinorVersion() const { return GetU16At(TDataHeaderLayout::UserMinorVersion); }
  std::string GetDescription() const;
  bool IsEncrypted() const { return Header[TDataHeaderLayout::Encrypted] != 0; }
  TMD5Digest GetPasswordBlock() const;
  double GetLastUpdated() const;  // the date-time value of the last header write
  uint32_t GetFirstFreeRecord() const { return GetFirstFreeUnit(); }
  void SetFirstFreeRecord(uint32_t record) { SetFirstFreeUnit(record); }

  // Header fields of a new table; header changed.
  void SetTableInfo(uint32_t localeID, uint16_t userMajor, uint16_t userMinor, bool encrypted,
                    const TMD5Digest& passwordBlock, const std::string& description, uint32_t indexPageSize,
                    uint32_t blobBlockSize, uint32_t lastAutoInc);

  // ---- Field definitions ----
  // Position n (1-based); 0xFFFF and above give RecordID, 0xFFFE RecordHash; null otherwise.
  const TFieldDefinition* GetFieldDefinition(uint32_t n) const;
  // The definition whose stored field number is number (system numbers included), or null.
  const TFieldDefinition* FindFieldByNumber(uint16_t number) const;
  // By name, without regard to case; "RecordID" and "RecordHash" give the system fields.
  const TFieldDefinition* FindFieldByName(const std::string& name) const;
  // The position, -1 for RecordID, -2 for RecordHash, 0 when absent.
  int16_t GetFieldNumberByName(const std::string& name) const;
  // Replaces number, name, description, subtype, required flag and the minimum, maximum and
  // default texts of definition n (type, sizes and offsets stay); nothing for a bad n.
  void SetFieldDefinition(uint32_t n, const TFieldDefinition& def);
  // A new or restructured table's definitions, whose stored sizes and offsets the caller has
  // set (first offset 25): 9492 above 1024 fields, 9498 for a 129th BLOB field, 9477 when the
  // record (rounded up to a multiple of 8) would exceed 32768 bytes; the file is unchanged
  // then. A computed field takes no room.
  void BuildHeader(std::span<const TFieldDefinition> defs);
  void ReadFieldDefinitions();
  // Writes the definitions when they changed: true. Flushed to the device when the session
  // forces flushes.
  bool WriteFieldDefinitions();
  bool DefinitionsChanged() const { return DefinitionsDirty; }

  // ---- Remote tables ----
  // The header, then each field definition, from the table's reply.
  void ReadRemoteHeader() override;
  // The unit count, last auto-increment value, last-updated date-time and record count, from
  // the table's reply, or from the cursor's fetched reply.
  void ReadRemoteState();
  void ReadCursorRemoteState(TTableFileCursor* cursor);

  // ---- Record, table and semaphore locks (the shared file's byte-range locks) ----
  // Each answers whether it succeeded; a record or semaphore number out of range fails.
  bool LockRecord(uint32_t n);
  bool UnlockRecord(uint32_t n);
  // Unlocks records first to last (each locked on its own) with one call; false, unlocking
  // none of them, unless every one of them is locked.
  bool UnlockRecords(uint32_t first, uint32_t last);
  // Locks records first to last with one call, each as LockRecord would (UnlockRecord lets one
  // go); false, locking none of them, when any of them is locked.
  bool LockRecords(uint32_t first, uint32_t last);
  bool LockTable();
  bool UnlockTable();
  bool LockSemaphore(uint32_t n);
  bool UnlockSemaphore(uint32_t n);

  // For the records: 8961 with the table and database name.
  [[noreturn]] void RaiseHeaderCorrupt() const { RaiseTableError(VARURU_HEADERCORRUPT); }

 protected:
  bool HeaderEnciphered() const override { return false; }
  void StampHeader() override;  // the time of the write at offset 63
  void ResetHeaderCounters() override;
  void RemarkDefinitions() override { DefinitionsDirty = true; }

 private:
  bool CheckHeaderFields(TTableFileCursor* cursor, bool strict, bool verifyOnly);
  bool RecordLock(bool lock, uint32_t n);
  bool SemaphoreLock(bool lock, uint32_t n);
  // read(destination, count) fills each value in turn; a plain callable, not a type-erased one,
  // since a read-ahead reads a state for every row.
  template <class TRead>
  void ReadState(TRead&& read);

  std::vector<TFieldDefinition> Fields;  // definition n at [n - 1]; as many as the field count
  bool DefinitionsDirty = false;         // the definitions differ from the file
  TFieldDefinition RecordIDField;        // the system definitions, never stored
  TFieldDefinition RecordHashField;
};
