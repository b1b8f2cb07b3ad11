/*
 * Keeps a table file's 512-byte header as a plain image in memory and moves it to and from the
 * disk, deciphering on the way in and enciphering a copy on the way out where the file kind asks
 * for it. Field setters change the image and raise its header-changed byte, which WriteHeader
 * consults and then clears. The change counter ties processes together: writers raise it, and
 * RefreshHeader compares the stored value with the held one to decide whether to replace the
 * image. Unit counts and free-unit lookups are derived from the same image.
 */
#include "engine/core/TableHeader.h"

#include <cstring>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/Md5.h"

// The version is judged before the signature, so a version 5 image yields VARURU_OLDVERSION
// whatever its digest holds.
uint16_t TestTableHeader(const TDataEngine& engine, const uint8_t* image) {
  const uint8_t version = image[TTableHeaderLayout::Version];
  if (version < TableFormatVersion) return VARURU_OLDVERSION;
  if (version > TableFormatVersion) return VARURU_BADSIGNATURE;
  TMD5Digest stored;
  std::memcpy(stored.data(), image + TTableHeaderLayout::Signature, stored.size());
  if (MD5Equal(stored, engine.SignatureDigest())) return 0;
  TMD5Digest standard;
  MD5String(DefaultEngineSignature, standard);
  return MD5Equal(stored, standard) ? 0 : VARURU_BADSIGNATURE;
}

bool IsValidUnitPointer(uint32_t unit, uint32_t nextUnit) {
  if (unit == 0) return true;
  // Testing nextUnit > 1 first keeps the subtraction from wrapping: with nextUnit 0 the bound
  // would become 4294967295 and let every unit pass. With nextUnit 5, units 1 to 4 pass.
  return nextUnit > 1 && unit <= nextUnit - 1;
}

TTableFile::TTableFile(TDataEngine* engine, TTableFileOwner* table, size_t modifiedFlagOffset)
    : TBufferedFile(engine, table), ModifiedFlagOffset(modifiedFlagOffset) {}

uint16_t TTableFile::GetU16At(size_t offset) const { return GetU16(Header.data() + offset); }
uint32_t TTableFile::GetU32At(size_t offset) const { return GetU32(Header.data() + offset); }

void TTableFile::SetU16At(size_t offset, uint16_t value) {
  if (GetU16At(offset) == value) return;
  PutU16(Header.data() + offset, value);
  SetHeaderChanged(true);
}

void TTableFile::SetU32At(size_t offset, uint32_t value) {
  if (GetU32At(offset) == value) return;
  PutU32(Header.data() + offset, value);
  SetHeaderChanged(true);
}

void TTableFile::SetVersion(uint8_t version) {
  if (Header[TTableHeaderLayout::Version] == version) return;
  Header[TTableHeaderLayout::Version] = version;
  SetHeaderChanged(true);
}

void TTableFile::InitHeader() {
  Header.fill(0);
  Header[TTableHeaderLayout::Version] = TableFormatVersion;
  const auto& digest = Engine()->SignatureDigest();
  std::memcpy(Header.data() + TTableHeaderLayout::Signature, digest.data(), digest.size());
  PutU32(Header.data() + TTableHeaderLayout::NextUnit, 1);
  SetHeaderChanged(true);
}

void TTableFile::CheckHeader() {
  if (const uint16_t code = TestTableHeader(*Engine(), Header.data())) RaiseTableError(code);
}

void TTableFile::ReadStoredHeader(uint8_t* image) {
  ReadAt(0, image, TableHeaderSize);
  // NoteHeaderRead gets the bytes exactly as stored, so it must come before the deciphering.
  NoteHeaderRead(image, TableHeaderSize);
  if (HeaderEnciphered()) Table->DecryptBuffer(image, TableHeaderSize);
}

void TTableFile::ReadHeader() {
  std::array<uint8_t, TableHeaderSize> image;
  // Reading into a local image leaves the held header untouched when the read raises.
  ReadStoredHeader(image.data());
  Header = image;
  SetHeaderChanged(false);
}

bool TTableFile::WriteHeader(bool force) {
  if (!force && !IsHeaderChanged()) return false;
  PutU32(Header.data() + TTableHeaderLayout::ChangeCount, GetU32At(TTableHeaderLayout::ChangeCount) + 1);
  StampHeader();
  // Copied after the counter and stamp are set, so both reach the disk; enciphering the copy keeps
  // Header plain for the getters.
  std::array<uint8_t, TableHeaderSize> image = Header;
  if (HeaderEnciphered()) Table->EncryptBuffer(image.data(), image.size());
  WriteTableBytes(0, image.data(), TableHeaderSize);
  Table->SetFilesWritten();
  SetHeaderChanged(false);
  return true;
}

void TTableFile::MarkHeaderChanged() {
  // Nothing is written here, and a later WriteHeader counts again: 10 becomes 11 now and 12 at the
  // write.
  PutU32(Header.data() + TTableHeaderLayout::ChangeCount, GetU32At(TTableHeaderLayout::ChangeCount) + 1);
  SetHeaderChanged(true);
  Table->SetFilesWritten();
}

bool TTableFile::RefreshHeader() {
  std::array<uint8_t, TableHeaderSize> image;
  ReadStoredHeader(image.data());
  // Tested for inequality, not order, so a counter that wrapped or was set lower still counts as a
  // change.
  if (GetU32(image.data() + TTableHeaderLayout::ChangeCount) == GetU32At(TTableHeaderLayout::ChangeCount)) return false;
  Header = image;
  SetHeaderChanged(false);
  return true;
}

void TTableFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  ResetHeaderCounters();
  SetHeaderChanged(true);
}

uint32_t TTableFile::GetChangeCount() { return GetU32At(TTableHeaderLayout::ChangeCount); }

// A corrupt next unit number of 0 counts as an empty file rather than wrapping around.
uint32_t TTableFile::GetBufferCount() {
  const uint32_t next = GetNextUnit();
  return next == 0 ? 0 : next - 1;
}

void TTableFile::IncBufferCount() {
  // The next unit number is the count plus 1, so one more unit makes it the count plus 2: from 4
  // (3 units) to 5. A stored 0 becomes 2, as for an empty file.
  PutU32(Header.data() + TTableHeaderLayout::NextUnit, GetBufferCount() + 2);
  SetHeaderChanged(true);
}

uint32_t TTableFile::ReadStoredChangeCount() {
  std::array<uint8_t, TableHeaderSize> image;
  ReadStoredHeader(image.data());
  return GetU32(image.data() + TTableHeaderLayout::ChangeCount);
}

void TTableFile::WriteStoredChangeCount(uint32_t count) {
  std::array<uint8_t, TableHeaderSize> image;
  ReadStoredHeader(image.data());
  PutU32(image.data() + TTableHeaderLayout::ChangeCount, count);
  if (HeaderEnciphered()) Table->EncryptBuffer(image.data(), image.size());
  WriteAt(0, image.data(), TableHeaderSize);
}

void TTableFile::AdoptChangeCount(uint32_t count) {
  // Marks the header changed even when count equals the held value, which SetU32At would not do.
  PutU32(Header.data() + TTableHeaderLayout::ChangeCount, count);
  SetHeaderChanged(true);
}

void TTableFile::GetHeaderImage(uint8_t* dst) const { std::memcpy(dst, Header.data(), TableHeaderSize); }

void TTableFile::ReadRemoteHeader() {
  Table->ReadReply(Header.data(), TableHeaderSize);
  SetHeaderChanged(false);
}

bool TTableFile::IsValidUnit(uint32_t unit) const { return IsValidUnitPointer(unit, GetNextUnit()); }

uint32_t TTableFile::GetFirstFreeUnit() const {
  const uint32_t head = GetU32At(TTableHeaderLayout::FirstFree);
  // With an empty chain and next unit number 8 the answer is 8, one past the last unit, which
  // IsValidUnit rejects until the count grows.
  return head != 0 ? head : GetNextUnit();
}

void TTableFile::SetFirstFreeUnit(uint32_t unit) { SetU32At(TTableHeaderLayout::FirstFree, unit); }
