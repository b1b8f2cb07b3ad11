/*
 * Keeps the index definitions of a table, and the page numbers where each index starts, in the
 * index file. Slots holds the definitions in memory, while Header holds the index count and the
 * root and parameter pages by the same slot numbers, so both must change together. Slot 0 is the
 * primary index, the slots from 1 to the count are the secondary ones, and the text index has a
 * slot of its own. Opening loads header and definitions; later changes stay in memory and set
 * flags until WriteIndexDefinitions stores the slots. CheckHeaderFields tests both against the
 * table's fields and can repair them.
 */
#include "engine/core/IndexFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/IndexPage.h"
#include "engine/core/StringRoutines.h"

namespace {

// The + 1 is the extra byte of each key field, which ComputeKeySize adds for ordinary fields too.
constexpr uint32_t RecordIDKeySize = 4 + 1;
constexpr uint32_t RecordHashKeySize = 16 + 1;
constexpr uint16_t TextIndexKeySize = 68;
constexpr uint8_t TextIndexCompression = 3;

bool SameName(const std::string& a, const std::string& b) { return SameShortText(a, b) == 0; }

std::string CutName(const std::string& name) { return CopyLeft(name, TIndexDefinition::MaxNameLength); }

}  // namespace

// ---- TIndexDefinition ---------------------------------------------------------------------

void TIndexDefinition::SaveImage(uint8_t* p) const {
  // Zeroing makes the image depend on the members alone; IsDefaultPrimary and the comparison with
  // StoredDefinitions rely on that.
  std::memset(p, 0, IndexDefinitionSize);
  PutShortString(p, Name, MaxNameLength);
  PutU16(p + 61, KeySize);
  p[126] = Descending;
  p[127] = CaseInsensitive;
  p[128] = Unique;
  p[129] = Compression;
  p[130] = KeyFieldCount;
  std::memcpy(p + 131, FieldDescending.data(), MaxKeyFields);
  // Two bytes for each key field: entry 3 lies at 259 + 6 = 265.
  for (size_t i = 0; i < MaxKeyFields; ++i) PutU16(p + 259 + 2 * i, FieldNumbers[i]);
  p[515] = NoKeyStatistics;
  p[517] = RemovalMark;
}

// A name longer than its slot is kept whole and reported by the result. The callers in this class
// go on regardless, and CheckHeaderFields later finds the name by its size.
bool TIndexDefinition::LoadImage(const uint8_t* p) {
  // A length byte beyond the slot still lies inside the image (1 + 255 bytes of 768).
  Name.assign(reinterpret_cast<const char*>(p + 1), p[0]);
  KeySize = GetU16(p + 61);
  Descending = p[126];
  CaseInsensitive = p[127];
  Unique = p[128];
  Compression = p[129];
  KeyFieldCount = p[130];
  std::memcpy(FieldDescending.data(), p + 131, MaxKeyFields);
  for (size_t i = 0; i < MaxKeyFields; ++i) FieldNumbers[i] = GetU16(p + 259 + 2 * i);
  NoKeyStatistics = p[515];
  RemovalMark = p[517];
  return p[0] <= MaxNameLength;
}

// The size is what ComputeKeySize gives for a unique index on the RecordID: 5 bytes, without the 4
// of an index that is not unique.
TIndexDefinition TIndexDefinition::DefaultPrimary() {
  TIndexDefinition d;
  d.KeySize = RecordIDKeySize;
  d.Unique = 1;
  d.KeyFieldCount = 1;
  d.FieldNumbers[0] = TFieldDefinition::RecordIDNumber;
  return d;
}

// CheckHeaderFields compares these same four members with the same constants. The key size is
// fixed and does not follow from the fields.
TIndexDefinition TIndexDefinition::TextIndex() {
  TIndexDefinition d;
  d.Name = TextIndexName;
  d.KeySize = TextIndexKeySize;
  d.Compression = TextIndexCompression;
  d.NoKeyStatistics = 1;
  return d;
}

// Comparing whole images covers each stored member, the removal mark included, so a marked default
// index does not count as the default.
bool TIndexDefinition::IsDefaultPrimary() const {
  uint8_t a[IndexDefinitionSize];
  uint8_t b[IndexDefinitionSize];
  SaveImage(a);
  DefaultPrimary().SaveImage(b);
  return std::memcmp(a, b, IndexDefinitionSize) == 0;
}

// ---- TIndexFile: life, names and cache values ---------------------------------------------

TIndexFile::TIndexFile(TDataEngine* engine, TTableFileOwner* table)
    : TTableFile(engine, table, TIndexHeaderLayout::Modified) {}

// Closing has to happen here, while Slots and StoredDefinitions still exist; the base destructor
// runs after they are gone.
TIndexFile::~TIndexFile() { CloseFile(); }

std::string TIndexFile::GetFileName() const { return Table->GetTableName() + Engine()->TableIndexExtension; }

// Pages are sized by the table's setting; one no table may be created with is a damaged data
// file header, refused before any page is sized by it.
void TIndexFile::CheckPageSize(uint16_t code) {
  // The caller chooses the error: OpenFile reports a damaged header, CreateFile a limit exceeded.
  const uint32_t size = Table->GetIndexPageSize();
  if (size < MinIndexPageSize || size > MaxIndexPageSize) RaiseTableError(code);
}

// State of an earlier opening is cleared first, as a step below may raise before new definitions
// are loaded. The header comes before the definitions because its index count decides how many are
// loaded, and the page size is accepted before the cache is reset.
void TIndexFile::OpenFile() {
  Header.fill(0);
  Slots.fill(TIndexDefinition{});
  DefinitionsDirty = false;
  StoredDefinitions.clear();
  TBufferedFile::OpenFile();
  ReadHeader();
  CheckHeader();
  if (GetIndexCount() > MaxSecondaryIndexes) RaiseTableError(VARURU_HEADERCORRUPT);
  CheckPageSize(VARURU_HEADERCORRUPT);
  ReadIndexDefinitions();
  ResetCache();
}

void TIndexFile::CloseFile() {
  TBufferedFile::CloseFile();
  Slots.fill(TIndexDefinition{});
  DefinitionsDirty = false;
  StoredDefinitions.clear();
}

void TIndexFile::CreateFile() {
  // Tested before the file is made, so a refused page size leaves no new file behind.
  CheckPageSize(VARURU_INDEXLIMIT);
  TEngineFile::CreateFile();
  InitHeader();
  Slots.fill(TIndexDefinition{});
  // A new file has no definitions stored yet; the flag makes the next WriteIndexDefinitions write
  // them even without force.
  DefinitionsDirty = true;
  StoredDefinitions.clear();
  ResetCache();
}

std::unique_ptr<TBuffer> TIndexFile::CreateBuffer() { return MakeBuffer<TPage>(this); }

void TIndexFile::RaiseBuffersCorrupt() { RaiseTableError(VARURU_INDEXCORRUPT); }

void TIndexFile::CheckFileSize() {
  // Tests the size the file would have with one more page, before it grows.
  if (CalcFileSize() + GetBufferSize() > GetMaxFileSize()) RaiseTableError(VARURU_TABLEFULL);
}

uint32_t TIndexFile::GetCacheCapacity() {
  return CacheCapacityFor(Engine()->MaxTableIndexBufferSize, Engine()->MaxTableIndexBufferCount, GetBufferSize());
}

uint32_t TIndexFile::GetPageDataSize() const {
  const uint32_t size = Table->GetIndexPageSize();
  // A page size no larger than the page header gives 0; the unsigned subtraction would wrap to a
  // huge number and lift the third-of-a-page limit in CheckHeaderFields.
  return size > PageHeaderSize ? size - PageHeaderSize : 0;
}

// Puts the counters of a file without pages into the header: the next page is 1, since 0 stands
// for no page. The header is not flagged as changed here.
void TIndexFile::ResetHeaderCounters() {
  uint8_t* h = Header.data();
  h[TTableHeaderLayout::Version] = TableFormatVersion;
  PutU32(h + TTableHeaderLayout::NextUnit, 1);
  PutU32(h + TTableHeaderLayout::FirstFree, 0);
  std::memset(h + TIndexHeaderLayout::RootPages, 0, 4 * IndexSlotCount);
  std::memset(h + TIndexHeaderLayout::ParamsPages, 0, 4 * IndexSlotCount);
}

// ---- Header fields ------------------------------------------------------------------------

void TIndexFile::SetIndexCount(uint8_t count) {
  // An unchanged count must not flag the header for writing.
  if (GetIndexCount() == count) return;
  Header[TIndexHeaderLayout::IndexCount] = count;
  SetHeaderChanged(true);
}

// One u32 for each slot: slot 3 lies 12 bytes after RootPages. A slot number out of range reads as
// 0, no page, and SetRootPage ignores it.
uint32_t TIndexFile::GetRootPage(uint32_t n) const {
  return n < IndexSlotCount ? GetU32At(TIndexHeaderLayout::RootPages + 4 * n) : 0;
}

void TIndexFile::SetRootPage(uint32_t n, uint32_t page) {
  if (n < IndexSlotCount) SetU32At(TIndexHeaderLayout::RootPages + 4 * n, page);
}

// Same layout and range rule as the root pages; the two arrays are shifted together when an index
// is deleted.
uint32_t TIndexFile::GetParamsPage(uint32_t n) const {
  return n < IndexSlotCount ? GetU32At(TIndexHeaderLayout::ParamsPages + 4 * n) : 0;
}

void TIndexFile::SetParamsPage(uint32_t n, uint32_t page) {
  if (n < IndexSlotCount) SetU32At(TIndexHeaderLayout::ParamsPages + 4 * n, page);
}

// ---- Definitions --------------------------------------------------------------------------

TIndexDefinition* TIndexFile::GetIndexDefinitionPtr(uint32_t n) { return n < IndexSlotCount ? &Slots[n] : nullptr; }

// The pointer belongs to the slot, not to the index: after DeleteIndexDefinition has shifted the
// slots, it shows the index that followed. Changes made through the pointer of the other overload
// do not set DefinitionsDirty.
const TIndexDefinition* TIndexFile::GetIndexDefinitionPtr(uint32_t n) const {
  return n < IndexSlotCount ? &Slots[n] : nullptr;
}

bool TIndexFile::IndexNameExists(const std::string& name) const {
  // Covers the primary index and the secondary ones, not the slot of the text index.
  const uint32_t last = std::min<uint32_t>(GetIndexCount(), MaxSecondaryIndexes);
  for (uint32_t n = 0; n <= last; ++n)
    if (SameName(Slots[n].Name, name)) return true;
  return false;
}

// Adds up the key bytes of the listed fields; a number of 0 or of an unknown field adds nothing.
// CheckHeaderFields works out the same sum on its own and compares it with KeySize, so the two
// must stay in step.
uint32_t TIndexFile::ComputeKeySize(const TIndexDefinition& def) const {
  uint32_t size = 0;
  for (uint32_t i = 0; i < std::min<uint32_t>(def.KeyFieldCount, MaxKeyFields); ++i) {
    const uint16_t number = def.FieldNumbers[i];
    if (number == TFieldDefinition::RecordIDNumber) {
      size += RecordIDKeySize;
    } else if (number == TFieldDefinition::RecordHashNumber) {
      size += RecordHashKeySize;
    } else if (const TFieldDefinition* field = number ? Table->FindFieldByNumber(number) : nullptr) {
      size += FieldKeySize(*field) + 1u;
    }
  }
  // An index on the RecordID alone takes 5 bytes when unique, and 5 + 4 = 9 when not.
  return size + (def.Unique ? 0 : 4);
}

// Fills the slot as an index without pages: the root page goes to 0. The removal mark is cleared
// because one copied with def would make a later repair delete the index. A slot number out of
// range changes nothing.
uint8_t TIndexFile::SetIndexDefinition(uint8_t n, const TIndexDefinition& def) {
  if (n >= IndexSlotCount) return n;
  TIndexDefinition& slot = Slots[n];
  slot = def;
  slot.RemovalMark = 0;
  SetRootPage(n, 0);
  SetHeaderChanged(true);
  DefinitionsDirty = true;
  return n;
}

// Takes over the name and the key field lists only. Key size, flags and root page stay, so the
// pages already built are kept and the new lists must still suit them.
void TIndexFile::UpdateIndexDefinition(uint8_t n, const TIndexDefinition& def) {
  if (n >= IndexSlotCount) return;
  Slots[n].Name = def.Name;
  Slots[n].FieldNumbers = def.FieldNumbers;
  Slots[n].FieldDescending = def.FieldDescending;
  DefinitionsDirty = true;
}

void TIndexFile::RaiseIndexError(uint16_t code, const std::string& field, const std::string& index) const {
  RaiseError(Engine(), code, {}, {}, GetDatabaseName(), GetTableName(), field, index);
}

void TIndexFile::CheckBlobKeyFields(const TIndexDefinition& def) const {
  for (uint32_t i = 0; i < std::min<uint32_t>(def.KeyFieldCount, MaxKeyFields); ++i) {
    const uint16_t number = def.FieldNumbers[i];
    // 0 is an empty entry and the two system numbers are no fields of the table, so none of them
    // is looked up.
    if (number == 0 || number == TFieldDefinition::RecordIDNumber || number == TFieldDefinition::RecordHashNumber)
      continue;
    const TFieldDefinition* field = Table->FindFieldByNumber(number);
    if (field && field->DataType == dtBlob) RaiseIndexError(VARURU_SEARCHCOLREQD, field->Name, def.Name);
  }
}

// A primary index can be set only over an empty slot (key size 0) or over the default one. Any
// other has to go through DeleteIndexDefinition first, which puts the default back.
void TIndexFile::ValidatePrimaryIndex(const TIndexDefinition& def) {
  if (Slots[0].KeySize != 0 && !Slots[0].IsDefaultPrimary()) RaiseTableError(VARURU_PRIMARYKEYREDEFINE);
  if (def.KeyFieldCount > MaxKeyFields) RaiseTableError(VARURU_INDEXLIMIT);
  CheckBlobKeyFields(def);
  SetIndexDefinition(0, def);
}

// Appends the index after the last one in use: with a count of 2 it gets slot 3, which is
// returned. The tests come before the first change, so a refused definition leaves count and slots
// untouched.
uint8_t TIndexFile::ValidateSecondaryIndex(const TIndexDefinition& def) {
  const uint8_t count = GetIndexCount();
  if (count >= MaxSecondaryIndexes || def.KeyFieldCount > MaxKeyFields) RaiseTableError(VARURU_INDEXLIMIT);
  if (def.Name.empty()) RaiseTableError(VARURU_INDEXNAMEREQUIRED);
  if (!IsIdentStart(def.Name[0])) RaiseIndexError(VARURU_INVALIDINDEXNAME, {}, def.Name);
  for (uint32_t n = 1; n <= count; ++n)
    if (SameName(Slots[n].Name, def.Name)) RaiseIndexError(VARURU_INDEXEXISTS, {}, def.Name);
  CheckBlobKeyFields(def);
  const uint8_t n = static_cast<uint8_t>(count + 1);
  SetIndexCount(n);
  SetIndexDefinition(n, def);
  // SetIndexDefinition clears only the root page; the parameter page of the slot has to be reset
  // separately.
  SetParamsPage(n, 0);
  return n;
}

// With shift, a secondary index disappears and those above move down: deleting 2 of 4 puts index 3
// in slot 2 and index 4 in slot 3, so slot numbers above n held elsewhere are one too high
// afterwards. Without shift, or for slot 0, only the root page is cleared and the count stays.
void TIndexFile::DeleteIndexDefinition(uint8_t n, bool shift) {
  if (n >= IndexSlotCount) return;
  if (n >= 1 && n <= MaxSecondaryIndexes && shift) {
    // Going upward copies each slot before the next pass overwrites it. The page numbers must move
    // with the definitions, or an index would point at its neighbour's pages.
    for (uint32_t i = n; i < MaxSecondaryIndexes; ++i) {
      Slots[i] = Slots[i + 1];
      PutU32(Header.data() + TIndexHeaderLayout::RootPages + 4 * i, GetRootPage(i + 1));
      PutU32(Header.data() + TIndexHeaderLayout::ParamsPages + 4 * i, GetParamsPage(i + 1));
    }
    // The top slot has no successor to copy from; left alone, it would repeat the last index of a
    // full table.
    Slots[MaxSecondaryIndexes] = TIndexDefinition{};
    PutU32(Header.data() + TIndexHeaderLayout::RootPages + 4 * MaxSecondaryIndexes, 0);
    PutU32(Header.data() + TIndexHeaderLayout::ParamsPages + 4 * MaxSecondaryIndexes, 0);
    // The guard keeps a count of 0 from wrapping to 255.
    if (GetIndexCount() > 0) Header[TIndexHeaderLayout::IndexCount] = static_cast<uint8_t>(GetIndexCount() - 1);
  } else {
    SetRootPage(n, 0);
    // Only the primary index falls back to the default one; another index's slot stays.
    if (n == 0 && !Slots[0].IsDefaultPrimary()) Slots[0] = TIndexDefinition::DefaultPrimary();
  }
  SetHeaderChanged(true);
  DefinitionsDirty = true;
}

void TIndexFile::ReadIndexDefinitions() {
  std::vector<uint8_t> image(IndexDefinitionsSize);
  ReadAt(TableHeaderSize, image.data(), IndexDefinitionsSize);
  // The block is decrypted in one piece because WriteIndexDefinitions encrypts it in one piece,
  // unused slots included.
  if (Table->IsEncrypted()) Table->DecryptBuffer(image.data(), image.size());
  // Kept in decrypted form, the form in which WriteIndexDefinitions compares.
  StoredDefinitions = image;
  Slots.fill(TIndexDefinition{});
  const uint32_t last = std::min<uint32_t>(GetIndexCount(), MaxSecondaryIndexes);
  for (uint32_t n = 0; n <= last; ++n) Slots[n].LoadImage(image.data() + n * IndexDefinitionSize);
  Slots[TextIndexSlot].LoadImage(image.data() + TextIndexSlot * IndexDefinitionSize);
  DefinitionsDirty = false;
}

// Returns whether bytes were written. With DefinitionsDirty set it writes in any case; with force
// alone it compares the new image with the stored one, which catches changes made directly in a
// slot without the flag.
bool TIndexFile::WriteIndexDefinitions(bool force) {
  if (!force && !DefinitionsDirty) return false;
  // Slots beyond the count stay zero, which wipes the stored definitions of deleted indexes.
  std::vector<uint8_t> image(IndexDefinitionsSize, 0);
  const uint32_t last = std::min<uint32_t>(GetIndexCount(), MaxSecondaryIndexes);
  for (uint32_t n = 0; n <= last; ++n) Slots[n].SaveImage(image.data() + n * IndexDefinitionSize);
  Slots[TextIndexSlot].SaveImage(image.data() + TextIndexSlot * IndexDefinitionSize);
  if (!DefinitionsDirty && image == StoredDefinitions) return false;  // the bytes there already
  // Emptied before the write: should that raise, the content of the file is uncertain, and a later
  // forced call must not take the old bytes for the stored ones.
  StoredDefinitions.clear();
  // Copied first, as the encryption changes image in place.
  std::vector<uint8_t> stored = image;
  if (Table->IsEncrypted()) Table->EncryptBuffer(image.data(), image.size());
  WriteTableBytes(TableHeaderSize, image.data(), IndexDefinitionsSize);
  StoredDefinitions = std::move(stored);
  if (Table->ForceBufferFlush()) Flush();
  Table->SetFilesWritten();
  NoteDefinitionsWritten();
  // Cleared only at the end, so after a failed write or flush the next call tries again.
  DefinitionsDirty = false;
  return true;
}

// The reply carries the image of the primary index, then one for each secondary index, then the
// text index, and must be read in exactly that order. The count is tested first because it drives
// the loop and the index into Slots.
void TIndexFile::ReadRemoteHeader() {
  TTableFile::ReadRemoteHeader();
  if (GetIndexCount() > MaxSecondaryIndexes) RaiseTableError(VARURU_HEADERCORRUPT);
  Slots.fill(TIndexDefinition{});
  uint8_t image[IndexDefinitionSize];
  for (uint32_t n = 0; n <= GetIndexCount(); ++n) {
    Table->ReadReply(image, IndexDefinitionSize);
    Slots[n].LoadImage(image);
  }
  Table->ReadReply(image, IndexDefinitionSize);
  Slots[TextIndexSlot].LoadImage(image);
  DefinitionsDirty = false;
}

// ---- Header checks ------------------------------------------------------------------------

void TIndexFile::ValidateHeader() { CheckHeaderFields(nullptr, true, true); }

bool TIndexFile::VerifyHeader(TTableFileCursor* cursor, bool verifyOnly) {
  return CheckHeaderFields(cursor, false, verifyOnly);
}

// The tests of ValidateHeader (strict: the first problem raises 8961) and VerifyHeader (each
// problem logged, and repaired unless verifyOnly). True when nothing was found.
bool TIndexFile::CheckHeaderFields(TTableFileCursor* cursor, bool strict, bool verifyOnly) {
  const bool repair = !strict && !verifyOnly;
  bool found = false;
  // In strict mode this raises, so the repairs that follow its calls run only for VerifyHeader.
  // Without a cursor the problem is still counted, just not logged.
  auto problem = [&](const std::string& line, const char* fixed = ", error fixed") {
    if (strict) RaiseTableError(VARURU_HEADERCORRUPT);
    found = true;
    if (cursor) cursor->DoLog(repair ? line + fixed : line);
  };
  const uint32_t pageDataSize = GetPageDataSize();

  if (!IsValidUnit(GetU32At(TTableHeaderLayout::FirstFree))) {
    problem("Invalid free index page pointer");
    if (repair) SetFirstFreeUnit(0);
  }

  const uint32_t count = std::min<uint32_t>(GetIndexCount(), MaxSecondaryIndexes);
  auto checkSlot = [&](uint32_t n) {
    // A reference, so a repair changes the slot itself and the tests after it see the repaired
    // value.
    TIndexDefinition& d = Slots[n];
    const bool text = n == TextIndexSlot;
    if (n >= 1 && !text) {
      if (d.Name.empty() || !IsIdentStart(d.Name[0])) {
        problem("Invalid index name for index " + d.Name);
        // An underscore in front makes the name valid and keeps it recognisable: 2nd becomes _2nd.
        // CutName drops the end if the name outgrows its slot.
        if (repair) d.Name = CutName("_" + d.Name);
      }
      if (d.Name.size() > TIndexDefinition::MaxNameLength) {
        problem("Invalid index name (too long) for index " + d.Name);
        if (repair) d.Name = CutName(d.Name);
      }
      // Of two secondary indexes with one name, the one in the lower slot is renamed.
      for (uint32_t m = n + 1; m <= count; ++m) {
        if (!SameName(Slots[m].Name, d.Name)) continue;
        problem("Duplicate index name for index " + d.Name);
        if (repair) d.Name = CutName("_" + d.Name);
        break;
      }
    }
    // The primary index carries no name, is unique and has at least one field; when one of these
    // fails, the whole definition gives way to the default one.
    if (n == 0 && (!d.Name.empty() || !d.Unique || d.FieldNumbers[0] == 0)) {
      problem("Invalid primary index definition");
      if (repair) d = TIndexDefinition::DefaultPrimary();
    }
    if (text && (d.Name != TextIndexName || d.KeySize != TextIndexKeySize || d.Compression != TextIndexCompression ||
                 !d.NoKeyStatistics)) {
      problem("Invalid index definition for index " + d.Name);
      if (repair) {
        d.Name = TextIndexName;
        d.KeySize = TextIndexKeySize;
        d.Compression = TextIndexCompression;
        d.NoKeyStatistics = 1;
      }
    }

    // Key fields: a 0 ends the list, so one followed by a field is a gap; every field must be
    // a system field or an existing field that may be in the key (not a BLOB; for the text
    // index a string or a memo).
    std::array<uint16_t, MaxKeyFields> numbers{};
    std::array<uint8_t, MaxKeyFields> descending{};
    // Good entries are packed from the front, each with its direction: the numbers 3, 0, 5 become
    // 3, 5 with kept at 2. counted sums their key bytes, without the 4 of an index that is not
    // unique.
    uint32_t kept = 0;
    uint32_t counted = 0;
    bool ended = false;
    bool gapReported = false;
    for (uint32_t i = 0; i < MaxKeyFields; ++i) {
      const uint16_t number = d.FieldNumbers[i];
      if (number == 0) {
        ended = true;
        continue;
      }
      if (ended && !gapReported) {
        // Logged once for an index, however many fields follow the gap.
        gapReported = true;
        problem("Invalid field number 0 in index " + d.Name, ", error fixed and field removed from index");
      }
      uint32_t size = 0;
      bool fits = true;
      if (number == TFieldDefinition::RecordIDNumber || number == TFieldDefinition::RecordHashNumber) {
        size = number == TFieldDefinition::RecordIDNumber ? RecordIDKeySize : RecordHashKeySize;
        fits = !text;
      } else {
        const TFieldDefinition* field = Table->FindFieldByNumber(number);
        fits = field && (text ? field->DataType == dtString || (field->DataType == dtBlob && field->SubType == stMemo)
                              : field->DataType != dtBlob);
        // Only a field that was found and fits has a size to read.
        if (fits) size = FieldKeySize(*field) + 1u;
      }
      if (!fits) {
        problem("Invalid field number " + std::to_string(number) + " in index " + d.Name,
                ", error fixed and field removed from index");
        continue;
      }
      numbers[kept] = number;
      descending[kept] = d.FieldDescending[i];
      ++kept;
      counted += size;
    }
    if (repair) {
      d.FieldNumbers = numbers;
      d.FieldDescending = descending;
    }

    // The text index has a fixed key size, already tested above.
    if (!text) {
      const uint32_t computed = counted + (d.Unique ? 0 : 4);
      // A key may take at most a third of the page data: with 900 bytes the limit is 300, so 301
      // is refused. The limits apply to the fields alone, while the message shows the size with
      // the 4 extra bytes.
      if (counted < 1 || counted > MaxKeySize || counted > pageDataSize / 3) {
        problem("Invalid key size of " + std::to_string(computed) + " for index " + d.Name,
                ", error fixed and index removed");
        // Only marked here: deleting now would shift the next index into this slot, and the loop
        // over the slots would pass it by.
        if (repair) d.RemovalMark = 1;
      } else if (d.KeySize != computed) {
        problem("Invalid key size of " + std::to_string(d.KeySize) + " for index " + d.Name);
        if (repair) d.KeySize = static_cast<uint16_t>(computed);
      }
    }
    if (d.KeyFieldCount != kept) {
      problem("Invalid key field count of " + std::to_string(d.KeyFieldCount) + " for index " + d.Name);
      if (repair) d.KeyFieldCount = static_cast<uint8_t>(kept);
    }
    if (!IsValidUnit(GetRootPage(n))) {
      problem("Invalid root page pointer for index " + d.Name);
      // 0 means no page, the state in which SetIndexDefinition leaves an index.
      if (repair) SetRootPage(n, 0);
    }
    if (!IsValidUnit(GetParamsPage(n))) {
      problem("Invalid data root page pointer for index " + d.Name);
      if (repair) SetParamsPage(n, 0);
    }
  };
  for (uint32_t n = 0; n <= count; ++n) checkSlot(n);
  checkSlot(TextIndexSlot);

  if (repair) {
    // From the top down, since a deletion moves only the slots above it. With 2 and 3 marked,
    // going upward would delete 2, move 3 into its place and step past it.
    for (uint32_t n = count; n >= 1; --n)
      if (Slots[n].RemovalMark) DeleteIndexDefinition(static_cast<uint8_t>(n), true);
    // The mark is part of the image, so a marked slot never equals the default primary index and
    // is replaced by an unmarked one.
    if (Slots[0].RemovalMark) DeleteIndexDefinition(0, false);
    SetVersion(TableFormatVersion);
    MarkHeaderChanged();
    DefinitionsDirty = true;
  }
  // Repaired problems count too: false means that something was wrong, not that it still is.
  return !found;
}
