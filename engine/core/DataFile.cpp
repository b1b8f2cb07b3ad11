/*
 * Keeps a table's data file: a fixed header, the field definitions behind it, then records of
 * equal length numbered from 1. TRecord is one cached record, with a prefix of status, number or
 * free link, record ID and hash; it is plain in memory, and the table's cipher runs only as images
 * are loaded or saved. TDataFile opens the file in a fixed order (header, checks, password,
 * definitions, cache), because each step relies on the one before. Changes to header and
 * definitions are made in memory and only marked; WriteFieldDefinitions stores the latter. Record,
 * table and semaphore locks are single bytes counted down from the engine's limits, and the header
 * checks either raise, log or repair.
 */
#include "engine/core/DataFile.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/StringRoutines.h"
#include "engine/core/ValueTextCheck.h"
#include "platform/classlib/DateTime.h"

namespace {

constexpr uint32_t FieldImageSize = TFieldDefinition::ImageSize;
constexpr uint32_t MaxCounter = 2147483647;  // RecordIDs and BLOB versions wrap to 1 after it

// Gives 32 for both 25 and 32. Record lengths are thus a multiple of 8, the size of the engine's
// cipher blocks.
uint32_t RoundUp8(uint32_t n) { return (n + 7) / 8 * 8; }

// The counter after value: value + 1, or 1 after the largest.
uint32_t NextCounter(uint32_t value) { return value >= MaxCounter ? 1 : value + 1; }

// Describes a prefix slot as if it were a field, so that callers can treat RecordID and RecordHash
// like the table's own columns.
TFieldDefinition SystemField(uint16_t number, const char* name, uint8_t type, uint8_t subType, uint16_t size,
                             uint16_t offset) {
  TFieldDefinition d;
  d.FieldNo = number;
  d.Name = name;
  d.DataType = type;
  d.SubType = subType;
  // Size is the declared length, which only sized types have; for other types the header check
  // demands 0. DataSize is the room really taken.
  d.Size = type == dtBytes ? size : 0;
  d.DataSize = size;
  d.Offset = offset;
  return d;
}

bool SameName(const std::string& a, const std::string& b) { return SameShortText(a, b) == 0; }

// Whether the stored sizes and offsets of the definitions, as read, lay out whole records:
// each offset follows from the stored sizes before it and the last gives the record length.
bool StoredLayoutIsWhole(const std::vector<TFieldDefinition>& fields, uint32_t recordLength) {
  uint32_t offset = RecordPrefixSize;
  for (const TFieldDefinition& d : fields) {
    // A stored field takes DataSize + 1 bytes. After fields of 4 and 20 bytes the offset has moved
    // by 5 + 21 = 26. A computed field takes no room, so the field after it must have the same
    // offset.
    if (d.Offset != offset) return false;
    if (!d.Computed) offset += uint32_t{d.DataSize} + 1;
  }
  return RoundUp8(offset) == recordLength;
}

// The declared size (1 to most) whose stored size is stored, for a string or bytes field.
std::optional<uint16_t> DeclaredSizeOfStored(const TFieldDefinition& d, uint16_t stored, uint16_t most) {
  // Stored 21 gives 20 for a plain string and 10 for a wide one, since a string takes one byte
  // beyond its text and a wide character takes two. Stored 22 fits no wide string, because 21 is
  // odd. A bytes field's stored size is its declared size.
  uint32_t size = stored;
  if (d.DataType == dtString) {
    if (stored < 1) return std::nullopt;
    size = stored - 1u;
    if (d.SubType == stWideString) {
      if (size % 2 != 0) return std::nullopt;
      size /= 2;
    }
  }
  if (size < 1 || size > most) return std::nullopt;
  return static_cast<uint16_t>(size);
}

}  // namespace

// ---- TRecord ------------------------------------------------------------------------------

TRecord::TRecord(TDataFile* owner, TBufferRoom room) : TBuffer(owner, room) {}

// The cast holds because the constructor accepts only a TDataFile as owner.
TDataFile* TRecord::File() const { return static_cast<TDataFile*>(Owner); }

void TRecord::SetBufferNo(uint32_t n) {
  TBuffer::SetBufferNo(n);
  // Status 0 means the record is in use, and bytes 1 to 4 then hold its own number. With any other
  // status they hold the link to the next free record, which must not be overwritten.
  if (HasPrefix() && Data()[0] == 0) PutU32(Data() + 1, n);
}

// src has to be laid out like a whole record: its prefix bytes are skipped, so status, ID and hash
// stay as they are. The hash is not recomputed; that takes CalcRecordHash and SetRecordHash.
void TRecord::SetData(const uint8_t* src, size_t length) {
  const size_t n = std::min<size_t>(Size(), length);
  if (n > RecordPrefixSize) std::memcpy(Data() + RecordPrefixSize, src + RecordPrefixSize, n - RecordPrefixSize);
  Modified = true;
}

// The prefix part of dst is left untouched, so a caller that reads it has to fill it itself.
void TRecord::GetData(uint8_t* dst, size_t length) const {
  const size_t n = std::min<size_t>(Size(), length);
  if (n > RecordPrefixSize) std::memcpy(dst + RecordPrefixSize, Data() + RecordPrefixSize, n - RecordPrefixSize);
}

void TRecord::Clear(uint8_t arg) {
  SetSize(File()->GetBufferSize());  // a spare may stem from before the record length changed
  TBuffer::Clear(arg);
  // Written after the base class's clearing, so the number stands whatever that left in these
  // bytes.
  if (HasPrefix()) PutU32(Data() + 1, BufferNo);
}

void TRecord::LoadImage(const uint8_t* image, size_t length) {
  // The loading writes into bytes 1 to 4, so a record too short for its prefix is refused before
  // anything is touched.
  if (!HasPrefix()) File()->RaiseHeaderCorrupt();
  TBuffer::LoadImage(image, length);
  MakeMemoryForm(Data(), Size(), BufferNo, File()->GetTable()->IsEncrypted());
}

void TRecord::LoadImagesInPlace(uint32_t first, uint8_t* units, uint32_t count, size_t length) {
  if (length != Size()) {  // not the unit size the loading assumes: the general way
    TBuffer::LoadImagesInPlace(first, units, count, length);
    return;
  }
  if (count == 0) return;
  if (!HasPrefix()) File()->RaiseHeaderCorrupt();
  // The table is asked once for the whole run.
  const bool encrypted = File()->GetTable()->IsEncrypted();
  // Image i of the run becomes record first + i. The 64-bit product keeps the byte position from
  // overflowing in a long run.
  for (uint32_t i = 0; i < count; ++i) MakeMemoryForm(units + uint64_t{i} * length, length, first + i, encrypted);
}

void TRecord::MakeMemoryForm(uint8_t* bytes, size_t size, uint32_t number, bool encrypted) const {
  // Decryption comes first because the status byte can be read only in plain form. A free record
  // keeps the link that was stored in it.
  if (encrypted) File()->GetTable()->DecryptBuffer(bytes, size);
  if (bytes[0] == 0) PutU32(bytes + 1, number);
}

void TRecord::SaveImage(uint8_t* image, size_t length) {
  TBuffer::SaveImage(image, length);
  // Encrypts the copy in image, never the record itself, which stays readable in the cache. The
  // span has to match the one decrypted on loading.
  if (File()->GetTable()->IsEncrypted()) File()->GetTable()->EncryptBuffer(image, std::min<size_t>(Size(), length));
}

void TRecord::SetStatus(uint8_t status) {
  if (!HasPrefix()) return;
  // Bytes 1 to 4 are not adapted, although their meaning changes with the status. A caller that
  // frees a record has to set the link with SetNextFree as well.
  Data()[0] = status;
  Modified = true;
}

// 0 for a record in use, whose bytes 1 to 4 are its own number and not a link. 0 also ends the
// chain.
uint32_t TRecord::GetNextFree() const { return HasPrefix() && Data()[0] != 0 ? GetU32(Data() + 1) : 0; }

void TRecord::SetNextFree(uint32_t next) {
  if (!HasPrefix()) return;
  PutU32(Data() + 1, next);
  Modified = true;
}

uint32_t TRecord::GetRecordID() const { return HasPrefix() ? GetU32(Data() + 5) : 0; }

void TRecord::SetRecordID(uint32_t id) {
  if (!HasPrefix()) return;
  PutU32(Data() + 5, id);
  Modified = true;
}

// Returns the hash stored in bytes 9 to 24, or all zeros without a prefix. CalcRecordHash computes
// a new one from the data.
TMD5Digest TRecord::GetRecordHash() const {
  TMD5Digest hash{};
  if (HasPrefix()) std::memcpy(hash.data(), Data() + 9, hash.size());
  return hash;
}

void TRecord::SetRecordHash(const TMD5Digest& hash) {
  if (!HasPrefix()) return;
  std::memcpy(Data() + 9, hash.data(), hash.size());
  Modified = true;
}

TMD5Digest TRecord::CalcRecordHash() const {
  TMD5Digest hash{};
  // Only the bytes behind the prefix count, so a change of status, number, ID or stored hash
  // leaves the result alone. The padding at the record's end is included.
  const size_t n = HasPrefix() ? Size() - RecordPrefixSize : 0;
  MD5Buffer(n ? Data() + RecordPrefixSize : nullptr, n, hash);
  return hash;
}

// ---- TDataFile: life, names and cache values ----------------------------------------------

TDataFile::TDataFile(TDataEngine* engine, TTableFileOwner* table)
    : TTableFile(engine, table, TDataHeaderLayout::Modified),
      RecordIDField(SystemField(TFieldDefinition::RecordIDNumber, "RecordID", dtInteger, stNone, 4, 5)),
      RecordHashField(SystemField(TFieldDefinition::RecordHashNumber, "RecordHash", dtBytes, 100, 16, 9)) {}

// Once this destructor has finished, a virtual call from a base class can no longer reach this
// class's CloseFile, so it is called here.
TDataFile::~TDataFile() { CloseFile(); }

std::string TDataFile::GetFileName() const { return Table->GetTableName() + Engine()->TableDataExtension; }

void TDataFile::OpenFile() {
  // What an earlier open left behind is dropped first, so a failure below leaves no old fields in
  // place.
  Header.fill(0);
  Fields.clear();
  DefinitionsDirty = false;
  TBufferedFile::OpenFile();
  ReadHeader();
  CheckHeader();
  // The count comes from the file and sizes the buffer in ReadFieldDefinitions, so it is bounded
  // before that call.
  if (GetFieldCount() > MaxFieldCount) RaiseHeaderCorrupt();
  // The definitions are encrypted too. The password has to be accepted before they are read and
  // decrypted.
  if (IsEncrypted()) Table->CheckPassword(Header.data() + TDataHeaderLayout::PasswordBlock);
  ReadFieldDefinitions();
  // Last, because the cache is laid out by the record length, which is known only from the header.
  ResetCache();
}

void TDataFile::CloseFile() {
  // Definitions still marked dirty when this returns are discarded below.
  TBufferedFile::CloseFile();
  Fields.clear();
  DefinitionsDirty = false;
}

void TDataFile::CreateFile() {
  // Goes to TEngineFile directly. The new file has a header and no fields until BuildHeader gives
  // it some.
  TEngineFile::CreateFile();
  InitHeader();
  Fields.clear();
  DefinitionsDirty = false;
  ResetCache();
}

// Every buffer this file makes is a TRecord, the counterpart to the cast in TRecord::File.
std::unique_ptr<TBuffer> TDataFile::CreateBuffer() { return MakeBuffer<TRecord>(this); }

void TDataFile::RaiseBuffersCorrupt() { RaiseTableError(VARURU_FILECORRUPT); }

void TDataFile::CheckFileSize() {
  if (GetRecordLength() < RecordPrefixSize) RaiseHeaderCorrupt();
  const uint64_t records = GetBufferCount();
  // Asks whether one more record fits. With a limit of 4000000000 bytes and records of 400, a file
  // of 3999999600 may still grow to exactly the limit, but not beyond it. The record count is
  // refused once it has reached its maximum.
  if (records >= Engine()->Limits.MaxRecordCount64 || CalcFileSize() + GetRecordLength() > GetMaxFileSize())
    RaiseTableError(VARURU_TABLEFULL);
}

uint32_t TDataFile::GetCacheCapacity() {
  return CacheCapacityFor(Engine()->MaxTableDataBufferSize, Engine()->MaxTableDataBufferCount, GetRecordLength());
}

// Half the cache, but at least one record: capacity 9 gives 4 and capacity 1 gives 1.
uint32_t TDataFile::GetReadAheadLimit() { return std::max<uint32_t>(GetCacheCapacity() / 2, 1); }

// The first record starts here, so a change in the number of fields moves every record. The 64-bit
// factor keeps the product from wrapping.
uint64_t TDataFile::GetHeaderSize() { return TableHeaderSize + uint64_t{FieldImageSize} * GetFieldCount(); }

uint32_t TDataFile::GetReadAheadCount(TTableFileCursor* cursor, uint8_t direction) {
  // Only a cursor knows which records follow in its order. Without one, just the single record is
  // read.
  return cursor ? cursor->CountRecordsAhead(CurrentReadRunLimit(), direction) : 1;
}

uint32_t TDataFile::GetRunAheadCount(TTableFileCursor* cursor, uint8_t direction) {
  return cursor ? cursor->CountRecordsAhead(CurrentOwnRunLimit(cursor->UsesRunAtOnce()), direction) : 1;
}

void TDataFile::ListUnitsAhead(TTableFileCursor* cursor, uint8_t direction, std::vector<uint32_t>& units) {
  if (cursor)
    cursor->ListRecordsAhead(CurrentScatteredLimit(), direction, units);
  else
    units.clear();
}

// ---- Header fields ------------------------------------------------------------------------

void TDataFile::IncRecordCount() {
  PutU32(Header.data() + TDataHeaderLayout::RecordCount, GetRecordCount() + 1);
  SetHeaderChanged(true);
}

void TDataFile::DecRecordCount() {
  const uint32_t count = GetRecordCount();
  // Stops at 0, as the unsigned count would otherwise wrap to 4294967295.
  PutU32(Header.data() + TDataHeaderLayout::RecordCount, count == 0 ? 0 : count - 1);
  SetHeaderChanged(true);
}

uint32_t TDataFile::IncLastRecordID() {
  // After 2147483647 comes 1, so 0 is never given out as an ID.
  const uint32_t id = NextCounter(GetLastRecordID());
  PutU32(Header.data() + TDataHeaderLayout::LastRecordID, id);
  SetHeaderChanged(true);
  return id;
}

uint32_t TDataFile::IncLastBlobID() {
  const uint32_t id = NextCounter(GetU32At(TDataHeaderLayout::LastBlobID));
  PutU32(Header.data() + TDataHeaderLayout::LastBlobID, id);
  SetHeaderChanged(true);
  return id;
}

std::string TDataFile::GetDescription() const {
  return GetShortString(Header.data() + TDataHeaderLayout::Description, TFieldDefinition::MaxTextLength);
}

TMD5Digest TDataFile::GetPasswordBlock() const {
  TMD5Digest block;
  std::memcpy(block.data(), Header.data() + TDataHeaderLayout::PasswordBlock, block.size());
  return block;
}

// The file holds the time less LastUpdatedBias. StampHeader and ReadState subtract the same
// constant, so the three have to change together.
double TDataFile::GetLastUpdated() const { return GetF64(Header.data() + TDataHeaderLayout::LastUpdated) + LastUpdatedBias; }

void TDataFile::SetTableInfo(uint32_t localeID, uint16_t userMajor, uint16_t userMinor, bool encrypted,
                             const TMD5Digest& passwordBlock, const std::string& description, uint32_t indexPageSize,
                             uint32_t blobBlockSize, uint32_t lastAutoInc) {
  uint8_t* h = Header.data();
  PutU32(h + TDataHeaderLayout::LocaleID, localeID);
  PutU16(h + TDataHeaderLayout::UserMajorVersion, userMajor);
  PutU16(h + TDataHeaderLayout::UserMinorVersion, userMinor);
  // Sets the flag and the password block in the header only. Definitions and records already in
  // the file are not re-encrypted here.
  h[TDataHeaderLayout::Encrypted] = encrypted ? 1 : 0;
  std::memcpy(h + TDataHeaderLayout::PasswordBlock, passwordBlock.data(), passwordBlock.size());
  PutShortString(h + TDataHeaderLayout::Description, CopyLeft(description, TFieldDefinition::MaxTextLength),
                 TFieldDefinition::MaxTextLength);
  PutU32(h + TDataHeaderLayout::IndexPageSize, indexPageSize);
  PutU32(h + TDataHeaderLayout::BlobBlockSize, blobBlockSize);
  PutU32(h + TDataHeaderLayout::LastAutoInc, lastAutoInc);
  SetHeaderChanged(true);
}

// Changes the bytes only and does not mark the header as changed; that is left to the caller.
void TDataFile::StampHeader() { PutF64(Header.data() + TDataHeaderLayout::LastUpdated, Now() - LastUpdatedBias); }

void TDataFile::ResetHeaderCounters() {
  uint8_t* h = Header.data();
  PutU32(h + TTableHeaderLayout::ChangeCount, 0);
  PutU32(h + TTableHeaderLayout::FirstFree, 0);
  // Units count from 1, so an empty table's next unit is 1, while 0 in FirstFree stands for an
  // empty chain.
  PutU32(h + TTableHeaderLayout::NextUnit, 1);
  PutU32(h + TDataHeaderLayout::LastRecordID, 0);
  PutU32(h + TDataHeaderLayout::LastAutoInc, 0);
  PutU32(h + TDataHeaderLayout::RecordCount, 0);
}

// ---- Field definitions --------------------------------------------------------------------

const TFieldDefinition* TDataFile::GetFieldDefinition(uint32_t n) const {
  // n is a position counted from 1, not a stored FieldNo. This test comes first, so every number
  // from RecordIDNumber upwards gives RecordID.
  if (n >= TFieldDefinition::RecordIDNumber) return &RecordIDField;
  if (n == TFieldDefinition::RecordHashNumber) return &RecordHashField;
  if (n == 0 || n > Fields.size()) return nullptr;
  // Points into Fields. The pointer becomes invalid when the definitions are read or built again,
  // or the file is closed.
  return &Fields[n - 1];
}

// Compares the stored FieldNo, unlike GetFieldDefinition, which goes by position. The two agree
// only while each number equals its place, a rule CheckHeaderFields enforces.
const TFieldDefinition* TDataFile::FindFieldByNumber(uint16_t number) const {
  if (number == TFieldDefinition::RecordIDNumber) return &RecordIDField;
  if (number == TFieldDefinition::RecordHashNumber) return &RecordHashField;
  for (const TFieldDefinition& d : Fields)
    if (d.FieldNo == number) return &d;
  return nullptr;
}

const TFieldDefinition* TDataFile::FindFieldByName(const std::string& name) const {
  const int16_t n = GetFieldNumberByName(name);
  if (n == -1) return &RecordIDField;
  if (n == -2) return &RecordHashField;
  return n > 0 ? &Fields[static_cast<size_t>(n) - 1] : nullptr;
}

// Gives -1 for RecordID, -2 for RecordHash, the position from 1 for a table field and 0 for an
// unknown name. The system names are tried first and win over a table field of the same name.
int16_t TDataFile::GetFieldNumberByName(const std::string& name) const {
  if (SameName(name, RecordIDField.Name)) return -1;
  if (SameName(name, RecordHashField.Name)) return -2;
  for (size_t i = 0; i < Fields.size(); ++i)
    if (SameName(name, Fields[i].Name)) return static_cast<int16_t>(i + 1);
  return 0;
}

void TDataFile::SetFieldDefinition(uint32_t n, const TFieldDefinition& def) {
  // A position outside the list is ignored without an error.
  if (n == 0 || n > Fields.size()) return;
  TFieldDefinition& d = Fields[n - 1];
  d.FieldNo = def.FieldNo;
  d.Name = def.Name;
  d.Description = def.Description;
  // Stored type, sizes and offset are not taken over, so records already in the file keep their
  // layout. The change reaches the disk with WriteFieldDefinitions.
  d.SubType = def.SubType;
  d.Required = def.Required;
  d.MinValue = def.MinValue;
  d.MaxValue = def.MaxValue;
  d.DefaultValue = def.DefaultValue;
  DefinitionsDirty = true;
}

void TDataFile::BuildHeader(std::span<const TFieldDefinition> defs) {
  // All limits are tested before the first assignment, so a raised error leaves the earlier fields
  // and header as they were.
  if (defs.size() > MaxFieldCount) RaiseTableError(VARURU_FLDLIMIT);
  uint32_t offset = RecordPrefixSize;
  uint16_t blobs = 0;
  for (const TFieldDefinition& d : defs) {
    if (d.DataType == dtBlob) {
      // Tested before counting, so exactly MaxBlobFieldCount fields are still accepted.
      if (blobs == MaxBlobFieldCount) RaiseTableError(VARURU_BLOBLIMIT);
      ++blobs;
    }
    if (!d.Computed) offset += uint32_t{d.DataSize} + 1;
  }
  const uint32_t length = RoundUp8(offset);
  if (length > MaxRecordLength) RaiseTableError(VARURU_RECTOOBIG);

  // defs must not be a view of Fields, since assign replaces the elements it would be reading. The
  // offsets are copied as given and not computed here.
  Fields.assign(defs.begin(), defs.end());
  // The copies must not point at expression objects that belong to the caller's definitions.
  for (TFieldDefinition& d : Fields) d.Expression = nullptr;
  uint8_t* h = Header.data();
  PutU16(h + TDataHeaderLayout::FieldCount, static_cast<uint16_t>(defs.size()));
  PutU16(h + TDataHeaderLayout::BlobFieldCount, blobs);
  PutU16(h + TDataHeaderLayout::RecordLength, static_cast<uint16_t>(length));
  SetHeaderChanged(true);
  DefinitionsDirty = true;
  // The record length may have changed, and buffers cached under the old one would no longer fit.
  ResetCache();
}

void TDataFile::ReadFieldDefinitions() {
  const size_t count = GetFieldCount();
  std::vector<uint8_t> image(count * FieldImageSize);
  Fields.assign(count, TFieldDefinition{});
  DefinitionsDirty = false;
  if (count == 0) return;
  ReadAt(TableHeaderSize, image.data(), static_cast<uint32_t>(image.size()));
  // Decrypted in one piece, just as WriteFieldDefinitions encrypts it. The engine's cipher chains
  // its blocks, so both sides have to cover the same span.
  if (Table->IsEncrypted()) Table->DecryptBuffer(image.data(), image.size());
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = image.data() + i * FieldImageSize;
    Fields[i].LoadImage(p);
    // A name whose length byte passes its slot is kept whole (it still lies inside the 768-byte
    // image), so that the header checks see it as too long and a repair can cut it.
    if (p[2] > TFieldDefinition::MaxNameLength) Fields[i].Name.assign(reinterpret_cast<const char*>(p + 3), p[2]);
  }
}

bool TDataFile::WriteFieldDefinitions() {
  // False tells the caller that nothing had changed and nothing was written.
  if (!DefinitionsDirty) return false;
  std::vector<uint8_t> image(Fields.size() * FieldImageSize);
  for (size_t i = 0; i < Fields.size(); ++i) Fields[i].SaveImage(image.data() + i * FieldImageSize);
  if (Table->IsEncrypted()) Table->EncryptBuffer(image.data(), image.size());
  if (!image.empty()) WriteTableBytes(TableHeaderSize, image.data(), static_cast<uint32_t>(image.size()));
  if (Table->ForceBufferFlush()) Flush();
  Table->SetFilesWritten();
  NoteDefinitionsWritten();
  // Cleared only after everything above succeeded. If a write raises, the definitions stay marked
  // and can be written again.
  DefinitionsDirty = false;
  return true;
}

// ---- Remote tables ------------------------------------------------------------------------

void TDataFile::ReadRemoteHeader() {
  TTableFile::ReadRemoteHeader();
  // Checked before the count decides how many images are read from the reply.
  if (GetFieldCount() > MaxFieldCount) RaiseHeaderCorrupt();
  Fields.assign(GetFieldCount(), TFieldDefinition{});
  uint8_t image[FieldImageSize];
  for (TFieldDefinition& d : Fields) {
    // The images follow one another in the reply, so each has to be read in full, or the next read
    // would begin inside a definition.
    Table->ReadReply(image, FieldImageSize);
    d.LoadImage(image);
  }
  DefinitionsDirty = false;
}

// Reads the 20 bytes of state in a fixed order: last record number (4), last auto-increment (4),
// update time (8), record count (4). The reader is a parameter because the same bytes arrive
// through the table or through a cursor.
template <class TRead>
void TDataFile::ReadState(TRead&& read) {
  uint8_t v[8];
  read(v, 4);
  // The reply carries the highest number in use and the header the one after it: 100 is stored as
  // 101.
  PutU32(Header.data() + TTableHeaderLayout::NextUnit, GetU32(v) + 1);
  read(v, 4);
  PutU32(Header.data() + TDataHeaderLayout::LastAutoInc, GetU32(v));
  read(v, 8);
  PutF64(Header.data() + TDataHeaderLayout::LastUpdated, GetF64(v) - LastUpdatedBias);
  read(v, 4);
  PutU32(Header.data() + TDataHeaderLayout::RecordCount, GetU32(v));
}

void TDataFile::ReadRemoteState() {
  ReadState([&](uint8_t* d, size_t n) { Table->ReadReply(d, n); });
}

void TDataFile::ReadCursorRemoteState(TTableFileCursor* cursor) {
  ReadState([&](uint8_t* d, size_t n) { cursor->ReadReply(d, n); });
}

// ---- Locks --------------------------------------------------------------------------------

bool TDataFile::RecordLock(bool lock, uint32_t n) {
  const TEngineLimits& l = Engine()->Limits;
  // Number 0 and numbers past the limit are refused without touching the file. Before StartEngine
  // the limits are 0, so every lock is refused.
  if (n == 0 || n > l.MaxRecordCount64) return false;
  // One byte per record: with small files record 1 is byte 4294967294 and record 200000000 is byte
  // 4094967295.
  return SetRegionLock(lock, l.RecordLockBase - n, 1);
}

bool TDataFile::SemaphoreLock(bool lock, uint32_t n) {
  const TEngineLimits& l = Engine()->Limits;
  if (n == 0 || n > l.MaxSemaphoreNumber) return false;
  // With small files semaphore 1 is byte 4094967294, directly below the byte of the highest
  // record.
  return SetRegionLock(lock, l.SemaphoreBase - n, 1);
}

bool TDataFile::LockRecord(uint32_t n) { return RecordLock(true, n); }
bool TDataFile::UnlockRecord(uint32_t n) { return RecordLock(false, n); }

bool TDataFile::UnlockRecords(uint32_t first, uint32_t last) {
  const TEngineLimits& l = Engine()->Limits;
  // For first 5 and last 8 the run starts at base - 8 and is 4 bytes long. An empty or reversed
  // range is refused.
  if (first == 0 || first > last || last > l.MaxRecordCount64) return false;
  // Record n is the byte base - n: the run's bytes go down from base - first to base - last.
  return UnlockRegionRun(l.RecordLockBase - last, uint64_t{last} - first + 1);
}

bool TDataFile::LockRecords(uint32_t first, uint32_t last) {
  const TEngineLimits& l = Engine()->Limits;
  if (first == 0 || first > last || last > l.MaxRecordCount64) return false;
  // The same span that UnlockRecords works out for the same pair of numbers.
  return LockRegionRun(l.RecordLockBase - last, uint64_t{last} - first + 1);
}
bool TDataFile::LockSemaphore(uint32_t n) { return SemaphoreLock(true, n); }
bool TDataFile::UnlockSemaphore(uint32_t n) { return SemaphoreLock(false, n); }

bool TDataFile::LockTable() {
  const TEngineLimits& l = Engine()->Limits;
  // Covers the bytes of all possible records, base - maximum up to base - 1, so it collides with
  // any record lock of another user. The semaphore bytes lie just below and stay free.
  return SetRegionLock(true, l.RecordLockBase - l.MaxRecordCount64, l.MaxRecordCount64);
}

bool TDataFile::UnlockTable() {
  const TEngineLimits& l = Engine()->Limits;
  return SetRegionLock(false, l.RecordLockBase - l.MaxRecordCount64, l.MaxRecordCount64);
}

// ---- Header checks ------------------------------------------------------------------------

void TDataFile::ValidateHeader() {
  const uint32_t locale = GetLocaleID();
  // Tested first, so a locale this system lacks is reported as that and not as a damaged header.
  if (locale != 0 && !Engine()->IsValidLocaleID(locale)) RaiseTableError(VARURU_CANNOTLOADLDDRV);
  CheckHeaderFields(nullptr, true, true);
}

bool TDataFile::VerifyHeader(TTableFileCursor* cursor, bool verifyOnly) {
  return CheckHeaderFields(cursor, false, verifyOnly);
}

// The tests of ValidateHeader (strict: the first problem raises 8961) and VerifyHeader (each
// problem logged, and repaired unless verifyOnly). True when nothing was found.
bool TDataFile::CheckHeaderFields(TTableFileCursor* cursor, bool strict, bool verifyOnly) {
  const bool repair = !strict && !verifyOnly;
  bool found = false;
  auto problem = [&](const std::string& line) {
    // Raising leaves the function, so in strict mode each call of problem acts as an assertion.
    // Otherwise it is called before the repair, and the logged line shows the damaged value.
    if (strict) RaiseHeaderCorrupt();
    found = true;
    if (cursor) cursor->DoLog(line);
  };
  // A field's line: the beginning, the field's name (or number), and the ending.
  const std::string fieldEnd = repair ? " in table header, error fixed" : " in table header";
  const std::string unfixedEnd = repair ? " in table header, error cannot be fixed" : " in table header";
  auto sizeLine = [&](const std::string& label, uint16_t size, bool fixed) {
    return "Invalid field length for field " + label + " in table header (" + std::to_string(size) +
           (!repair ? ")" : fixed ? "), error fixed" : "), error cannot be fixed");
  };
  auto tableLine = [&](const char* text) { return std::string(text) + (repair ? ", error fixed" : ""); };

  // The records on disk keep the layout the definitions were written with. When that layout is
  // whole, a declared size or type that disagrees with it is the damage: the field keeps its
  // stored size (a string or bytes field takes its declared size from it), rather than every
  // later field moving and the file being cut to a new record length, which loses every record.
  const bool layoutWhole = !strict && StoredLayoutIsWhole(Fields, GetRecordLength());
  uint32_t offset = RecordPrefixSize;
  for (size_t i = 0; i < Fields.size(); ++i) {
    TFieldDefinition& d = Fields[i];
    const std::string number = std::to_string(i + 1);
    // Kept because SetFieldDataSize overwrites DataSize with the size that follows from the
    // declared type and length. The two are compared below.
    const uint16_t storedSize = d.DataSize;
    SetFieldDataSize(d);
    SetFieldDataDecimals(d);

    if (d.Name.empty()) {
      problem("Invalid field name (blank) for field # " + number + fieldEnd);
      if (repair) d.Name = "Repaired_Fld" + number;
    } else {
      if (!IsIdentStart(d.Name[0])) {
        problem("Invalid field name (first character) for field " + d.Name + fieldEnd);
        // Both cuts keep the name within its limit: at full length the '_' pushes out the last
        // character. The length test below then finds nothing more to report.
        if (repair) d.Name = CopyLeft("_" + CopyLeft(d.Name, TFieldDefinition::MaxNameLength), TFieldDefinition::MaxNameLength);
      }
      if (d.Name.size() > TFieldDefinition::MaxNameLength) {
        problem("Invalid field name (too long) for field " + d.Name + fieldEnd);
        if (repair) d.Name = CopyLeft(d.Name, TFieldDefinition::MaxNameLength);
      }
      // Of two fields with one name, the earlier is renamed; the later keeps its name. The new
      // name starts with '_' so that it passes the first-character test.
      const bool duplicate = std::any_of(Fields.begin() + static_cast<ptrdiff_t>(i) + 1, Fields.end(),
                                         [&](const TFieldDefinition& o) { return SameName(o.Name, d.Name); });
      // If fields 2, 4 and 7 are all called Code, a repair leaves _2Code, _4Code and Code. The
      // position in the name keeps the new names apart.
      if (duplicate) {
        problem("Invalid field name (duplicate) for field " + d.Name + fieldEnd);
        if (repair)
          d.Name = CopyLeft("_" + number + CopyLeft(d.Name, TFieldDefinition::MaxNameLength), TFieldDefinition::MaxNameLength);
      }
    }
    // Taken after the name repairs, so later lines show the new name. A blank name that was not
    // repaired is shown by its position.
    const std::string label = d.Name.empty() ? number : d.Name;

    if (d.DataType == dtUnknown) {
      problem("Invalid field data type (Unknown) for field " + label + unfixedEnd);
      // No size follows from an unknown type. The stored one keeps the fields behind it at their
      // offsets.
      if (layoutWhole) d.DataSize = storedSize;
    }
    const bool sized = d.DataType == dtString || d.DataType == dtBytes || d.DataType == dtVarBytes;
    if (!sized && d.Size != 0) {
      problem("Invalid field length for field " + label + fieldEnd);
      if (repair) {
        d.Size = 0;
        // The stored size was computed with the wrong length above and has to follow the corrected
        // one.
        SetFieldDataSize(d);
      }
    }
    if (sized) {
      // 256 wide characters and 512 plain ones take the same 512 bytes.
      const uint16_t most = d.DataType == dtString && d.SubType == stWideString ? 256 : 512;
      const std::optional<uint16_t> fromStored =
          layoutWhole && !d.Computed && d.DataSize != storedSize ? DeclaredSizeOfStored(d, storedSize, most)
                                                                 : std::nullopt;
      if (fromStored) {
        problem(sizeLine(label, d.Size, true));
        if (repair) d.Size = *fromStored;
        // For a string declared as 30 but stored in 21 bytes, a repair sets the length to 20 and
        // the stored size stays 21. It is put back when only verifying too, so one bad length does
        // not show up as a wrong offset in every later field.
        d.DataSize = storedSize;
      } else if (d.Size > most) {
        problem(sizeLine(label, d.Size, true));
        if (repair) {
          d.Size = most;
          SetFieldDataSize(d);
        }
      } else if (d.Size < 1) {
        // Without a usable stored size there is nothing to derive a length from, so 0 is reported
        // and left as it is.
        problem(sizeLine(label, d.Size, false));
      }
    }
    if (!IsValidValueText(d.DefaultValue, d.DataType)) {
      problem("Invalid default value for field " + label + fieldEnd);
      // An empty text takes the place of one that does not fit the field's type; the field then
      // has no default. Minimum and maximum are treated the same way.
      if (repair) d.DefaultValue.clear();
    }
    if (!IsValidValueText(d.MinValue, d.DataType)) {
      problem("Invalid minimum value for field " + label + fieldEnd);
      if (repair) d.MinValue.clear();
    }
    if (!IsValidValueText(d.MaxValue, d.DataType)) {
      problem("Invalid maximum value for field " + label + fieldEnd);
      if (repair) d.MaxValue.clear();
    }
    if (d.DataType != dtBCD && d.Decimals != 0) {
      problem("Invalid field decimals for field " + label + fieldEnd);
      if (repair) {
        d.Decimals = 0;
        SetFieldDataDecimals(d);
      }
    }
    if (d.Offset != offset) {
      problem("Invalid field offset for field " + label + fieldEnd);
      // Offsets are 16 bits wide while the running sum is not. A capped value comes with a record
      // length that is too large, which is reported below.
      if (repair) d.Offset = static_cast<uint16_t>(std::min<uint32_t>(offset, UINT16_MAX));
    }
    if (d.FieldNo != i + 1) {
      problem("Invalid field number for field " + label + fieldEnd);
      if (repair) d.FieldNo = static_cast<uint16_t>(i + 1);
    }
    if (!d.Computed) offset += uint32_t{d.DataSize} + 1;
  }

  const uint32_t computed = RoundUp8(offset);
  if (computed != GetRecordLength()) {
    // A length beyond what a record may be cannot be stored: the definitions need mending
    // first (or the table is lost).
    const bool fits = computed <= MaxRecordLength;
    problem(repair && !fits ? "Invalid physical record length in table header, error cannot be fixed"
                            : tableLine("Invalid physical record length in table header"));
    if (repair && fits) PutU16(Header.data() + TDataHeaderLayout::RecordLength, static_cast<uint16_t>(computed));
  }

  if (!Table->IsRemote()) {
    // Read only now, so a length corrected just above is the one the records are counted with.
    const uint32_t length = GetRecordLength();
    const uint64_t headerSize = GetHeaderSize();
    const uint64_t size = GetSize();
    // A file shorter than its header counts as having no records; the unsigned difference would
    // wrap otherwise.
    uint64_t bytes = size > headerSize ? size - headerSize : 0;
    if (length > 0) {  // a zero length was reported above and cannot number records
      const uint64_t remainder = bytes % length;
      if (remainder != 0) {
        problem(tableLine("Physical records not aligned on even record size boundaries"));
        if (repair) {
          // With records of 64 bytes and 1000 bytes behind the header, the last 40 are an
          // incomplete record. They are cut off and 15 whole records remain.
          WriteTableBytes(size - remainder, nullptr, 0);
          if (Table->ForceBufferFlush()) Flush();
          bytes -= remainder;
        }
      }
      const uint64_t records = bytes / length;
      if (records + 1 != GetNextUnit()) {
        problem(tableLine("Physical record count not correct"));
        // The next unit follows the last record present: 15 records give 16.
        if (repair) SetNextUnit(static_cast<uint32_t>(std::min<uint64_t>(records + 1, UINT32_MAX)));
      }
      // 0 means that no record is free. A larger number has to name a record that exists.
      if (GetU32At(TTableHeaderLayout::FirstFree) > records) {
        problem(tableLine("Invalid next free record pointer"));
        if (repair) SetFirstFreeUnit(0);
      }
    }
  }

  const auto blobs = static_cast<uint16_t>(
      std::count_if(Fields.begin(), Fields.end(), [](const TFieldDefinition& d) { return d.DataType == dtBlob; }));
  if (blobs != GetBlobFieldCount()) {
    problem(tableLine("Invalid BLOB field count in table header"));
    if (repair) SetU16At(TDataHeaderLayout::BlobFieldCount, blobs);
  }

  if (repair) {
    SetVersion(TableFormatVersion);
    // A repair gives up the chain of free records even when its start looked valid, since the
    // links inside the records are not checked here.
    SetFirstFreeUnit(0);
    MarkHeaderChanged();
    // The repaired definitions are so far only in memory, and WriteFieldDefinitions writes nothing
    // without this mark.
    DefinitionsDirty = true;
  }
  // False also when every problem was repaired: the result tells what was found, not what is left.
  return !found;
}
