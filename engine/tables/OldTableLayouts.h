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

// Old field definition, after the header one after another (versions 0 to 2: 265 bytes,
// versions 3 to 5: 768 bytes; the rest of each unused):
//   OFFSET (0-2) OFFSET (3-5) SIZE FIELD
//        0            0          2 u16 field number
//        2            2         31 short string, name (up to 30 characters)
//       33           33         51 short string, description (up to 50)
//       84           84          1 u8 data type
//       85           85          1 u8 subtype
//       86           86          1 u8 declared size
//       87           87          1 u8 declared decimals
//        -           89          1 u8 stored decimals (the decimals of a BCD field)
//       88           90          2 u16 offset of the field in the old record
//       90           92          1 u8 required flag
//        -           93          1 u8 option byte (versions 4 and 5)
//       92           94         51 short string, default value
//      143          145         51 short string, minimum value
//      194          196         51 short string, maximum value
// Old record (the header's record length): 0 status, 1 u32 own number or next free, 5 u32
// RecordID, then each field at its offset: a flag byte and the data, except an auto-increment
// field (type 6, subtype 29), whose data stands at its offset without a flag. A BCD field
// (versions 0 to 4) holds an i64 whose last decimal digit counts the decimals of the digits
// before it; a BLOB field a flag and a u32 link (versions 0 to 4: byte offset of the first
// block, version 5: block number), versions 4 and 5 then a u32 BLOB identifier.
struct TOldFieldLayout {
  static size_t Size(uint8_t version) { return version < 3 ? 265 : 768; }
  static constexpr size_t FieldNo = 0;
  static constexpr size_t Name = 2;
  static constexpr size_t NameMax = 30;
  static constexpr size_t Description = 33;
  static constexpr size_t DescriptionMax = 50;
  static constexpr size_t DataType = 84;
  static constexpr size_t SubType = 85;
  static constexpr size_t Size_ = 86;
  static constexpr size_t Decimals = 87;
  static constexpr size_t StoredDecimals = 89;  // versions 3 to 5
  static constexpr size_t OptionByte = 93;      // versions 4 and 5
  static constexpr size_t TextMax = 50;
  static size_t Offset(uint8_t version) { return version < 3 ? 88 : 90; }
  static size_t Required(uint8_t version) { return version < 3 ? 90 : 92; }
  static size_t DefaultValue(uint8_t version) { return version < 3 ? 92 : 94; }
  static size_t MinValue(uint8_t version) { return version < 3 ? 143 : 145; }
  static size_t MaxValue(uint8_t version) { return version < 3 ? 194 : 196; }
};

// Old index file: a header of 2560 bytes (versions 0 to 2) or 4096 (3 to 5), then pages of
// 4096 bytes, page n at n x 4096. Header: 0 u32 change counter; 13 u8 secondary index count;
// from 14 the definitions, the primary first (76 bytes each in versions 0 to 2, 120 in 3 to 5);
// versions 3 to 5: 3891 u8 text index option (version 5), 3908 sixteen u16 text-indexed field
// numbers (version 5), 3950 u32 first text-index parameter page (version 5, 0 none), 3978 u8
// set when the table has no primary key of its own.
// Old index definition:
//   OFFSET (0-2) OFFSET (3-5) SIZE FIELD
//        0            0         31 short string, name (up to 30 characters)
//       31           31        1/2 key size (u8 in versions 0 to 2, u16 in 3 to 5)
//       32           33          1 u8 descending
//       33-35        34-37     3/4 option bytes, carried to 127, 128, (129,) 130 of the new one
//       36           54         32 sixteen u16 field numbers
// The page at offset 7 of a text-index parameter page names the next (0 ends the chain).
struct TOldIndexLayout {
  static constexpr size_t PageSize = 4096;
  static size_t HeaderSize(uint8_t version) { return version < 3 ? 2560 : 4096; }
  static size_t DefinitionSize(uint8_t version) { return version < 3 ? 76 : 120; }
  static constexpr size_t ChangeCount = 0;
  static constexpr size_t SecondaryCount = 13;
  static constexpr size_t Definitions = 14;
  static constexpr size_t TextOption = 3891;
  static constexpr size_t TextFields = 3908;
  static constexpr size_t TextParamsPage = 3950;
  static constexpr size_t NoPrimaryKey = 3978;
  static constexpr size_t ParamsNextPage = 7;  // in a parameter page
  static constexpr size_t NameMax = 30;
  static constexpr size_t KeySize = 31;
  static size_t Descending(uint8_t version) { return version < 3 ? 32 : 33; }
  static size_t Options(uint8_t version) { return version < 3 ? 33 : 34; }
  static size_t FieldNumbers(uint8_t version) { return version < 3 ? 36 : 54; }
};

// Old BLOB file: a 512-byte header (0 u32 change counter, 9 u32 first free block, 13 u32 next
// unused block), then blocks of the old block size from 512, each opening with an 18-byte
// header whose u32 at 0 and 4 link the chain. Versions 0 to 4 give the header's two values and
// the links as byte offsets into the file (0 none), version 5 as block numbers.
struct TOldBlobLayout {
  static constexpr size_t HeaderSize = 512;
  static constexpr size_t ChangeCount = 0;
  static constexpr size_t FirstFree = 9;
  static constexpr size_t NextBlock = 13;
  static constexpr size_t BlockHeaderSize = 18;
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
