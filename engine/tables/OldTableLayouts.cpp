/*
 * Turns the header of a table in the old layout into the current one, field by field between two
 * byte buffers, without touching a file. ConvertOldHeader gets the description through
 * ReadOldHeaderTexts, which also returns the password; the password is not written to the new
 * header, so a caller that needs it must call ReadOldHeaderTexts itself.
 */
#include "engine/tables/OldTableLayouts.h"

#include <algorithm>
#include <cstring>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataFile.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/OSWrappers.h"
#include "engine/core/StringRoutines.h"

namespace {

std::string ReadScrambled(const uint8_t* slot, size_t max, bool scrambled) {
  std::string text = GetShortString(slot, max);
  // Only the characters are scrambled: the length has already been read from the slot as it
  // stands.
  if (scrambled && !text.empty())
    XorScramble(reinterpret_cast<uint8_t*>(text.data()), static_cast<uint16_t>(text.size()),
                OldHeaderScrambleKeys.A, OldHeaderScrambleKeys.B);
  return text;
}

}  // namespace

TOldHeaderTexts ReadOldHeaderTexts(const uint8_t* old) {
  using L = TOldHeaderLayout;
  const bool encrypted = old[L::Encrypted] != 0;
  TOldHeaderTexts texts;
  texts.Description = ReadScrambled(old + L::Description, L::DescriptionMax, encrypted);
  // Without the encrypted flag the password stays empty, whatever bytes its slot holds.
  if (encrypted) texts.Password = ReadScrambled(old + L::Password, L::PasswordMax, true);
  return texts;
}

void ConvertOldHeader(const uint8_t* old, const std::array<uint8_t, 16>& signatureDigest, uint8_t* header) {
  using L = TOldHeaderLayout;
  using D = TDataHeaderLayout;
  // Fields not set below stay zero, so header must have room for TableHeaderSize bytes.
  std::memset(header, 0, TableHeaderSize);
  PutU32(header + TTableHeaderLayout::ChangeCount, GetU32(old + L::ChangeCount));
  header[TTableHeaderLayout::Version] = old[L::Version];
  std::memcpy(header + TTableHeaderLayout::Signature, signatureDigest.data(), signatureDigest.size());
  PutU32(header + TTableHeaderLayout::FirstFree, GetU32(old + L::FirstFree));
  PutU32(header + TTableHeaderLayout::NextUnit, GetU32(old + L::NextRecord));
  PutU32(header + D::LastRecordID, GetU32(old + L::LastRecordID));
  // Seeded from the last record ID: an old value of 57 gives 57 in both fields.
  PutU32(header + D::LastAutoInc, GetU32(old + L::LastRecordID));
  // The old count is not carried over.
  PutU32(header + D::RecordCount, 0);
  PutU16(header + D::RecordLength, GetU16(old + L::RecordLength));
  PutU16(header + D::FieldCount, GetU16(old + L::FieldCount));
  PutU16(header + D::BlobFieldCount, GetU16(old + L::BlobFieldCount));
  PutU32(header + D::BlobBlockSize, GetU32(old + L::BlobBlockSize));
  PutU32(header + D::LastBlobID, GetU32(old + L::LastBlobID));
  PutU32(header + D::IndexPageSize, 4096);
  std::memcpy(header + D::LastUpdated, old + L::LastUpdated, 8);
  // Stored unscrambled, even when the encrypted flag copied next is set.
  PutShortString(header + D::Description, ReadOldHeaderTexts(old).Description, TFieldDefinition::MaxTextLength);
  header[D::Encrypted] = old[L::Encrypted];
  PutU32(header + D::LocaleID, MakeLocaleId(GetU16(old + L::LanguageID), GetU16(old + L::SortID)));
  PutU16(header + D::UserMajorVersion, GetU16(old + L::UserMajorVersion));
  PutU16(header + D::UserMinorVersion, GetU16(old + L::UserMinorVersion));
}
