// The data file header of table format versions 0 to 5, as the closed-table information reads
// it (all integers little-endian; short strings a length byte and the characters).
//
// OldTableHeader (127 bytes at offset 0 of the old data file):
//   OFFSET SIZE FIELD
//        0    4 u32 header change counter
//        4    4 u32 BLOB block size
//        8    1 u8 table format version, 0 to 5
//        9    4 u32 first free record (head of the deleted-record chain)
//       13    4 u32 next unused record number (physical record count + 1)
//       17    4 u32 last RecordID, which is also the last auto-increment value
//       21    2 u16 record length
//       23    2 u16 field count
//       25    2 u16 BLOB field count
//       27    8 last-updated time stamp
//       35   51 short string, description (up to 50 characters)
//       86    1 u8 encrypted flag
//       87   16 short string, password (up to 15 characters)
//      103    2 u16 language id of the table's locale
//      105    2 u16 sort id of the table's locale
//      107    2 u16 user major version
//      109    2 u16 user minor version
//      111    1 unused
//      112    4 u32 last BLOB identifier (versions 4 and 5 only)
//      116   11 unused
//
// In an encrypted old table the characters of the password and of the description are
// scrambled (XorScramble with OldHeaderScrambleKeys, each text from the start values, the
// length byte in the clear).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint8_t OldestTableVersion = 0;
inline constexpr uint8_t LastOldTableVersion = 5;

struct TOldHeaderLayout {
  static constexpr size_t Size = 127;
  static constexpr size_t ChangeCount = 0;
  static constexpr size_t BlobBlockSize = 4;
  static constexpr size_t Version = 8;
  static constexpr size_t FirstFree = 9;
  static constexpr size_t NextRecord = 13;
  static constexpr size_t LastRecordID = 17;
  static constexpr size_t RecordLength = 21;
  static constexpr size_t FieldCount = 23;
  static constexpr size_t BlobFieldCount = 25;
  static constexpr size_t LastUpdated = 27;  // 8 bytes
  static constexpr size_t Description = 35;
  static constexpr size_t DescriptionMax = 50;
  static constexpr size_t Encrypted = 86;
  static constexpr size_t Password = 87;
  static constexpr size_t PasswordMax = 15;
  static constexpr size_t LanguageID = 103;
  static constexpr size_t SortID = 105;
  static constexpr size_t UserMajorVersion = 107;
  static constexpr size_t UserMinorVersion = 109;
  static constexpr size_t LastBlobID = 112;
};

// The texts of an old header, unscrambled when the table is encrypted.
struct TOldHeaderTexts {
  std::string Description;  // up to 50 characters
  std::string Password;     // up to 15 characters; empty when not encrypted
};

// Reads the description and password of an old header (the first 127 bytes).
TOldHeaderTexts ReadOldHeaderTexts(const uint8_t* old);
// The 512-byte header in the current layout that an old header stands for: the version kept,
// the engine's signature digest, the record count 0, the old record length, block size and
// counters; the description unscrambled.
void ConvertOldHeader(const uint8_t* old, const std::array<uint8_t, 16>& signatureDigest, uint8_t* header);
