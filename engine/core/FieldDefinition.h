// TFieldDefinition: one field of a table, as the data file stores it after its header.
//
// Field definition image (768 bytes, little-endian; the same image travels to remote clients):
//   OFFSET SIZE FIELD
//        0    2 u16 field number: 1-based position (0xFFFF RecordID, 0xFFFE RecordHash)
//        2   61 field name: length byte + up to 60 characters
//       63  101 description: length byte + up to 100 characters
//      164    1 u8 data type (DataTypes.h)
//      165    1 u8 subtype (0x20 marks a wide string)
//      166    2 u16 declared size: characters of a string, bytes of a bytes type, else 0
//      168    1 u8 declared decimals (BCD only)
//      169    2 u16 stored size in the record, without the flag byte
//      171    1 u8 stored decimals
//      172    2 u16 offset of the field's flag byte in the record
//      174    1 u8 required flag
//      175    1 u8 option byte, stored as passed
//      176  101 minimum value text: length byte + up to 100 characters
//      277  101 maximum value text
//      378  101 default value text
//      479    1 u8 BLOB compression level (0 none, 1-9)
//      480    1 u8 computed-field flag (0 when stored)
//      481    1 u8 hidden flag: 1 on a working column of a temporary query result (the
//               hidden columns of AVG and STDDEV), which no component shows as a field;
//               0 in every other table
//      482  286 zero
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TExpToken;

struct TFieldDefinition {
  static constexpr size_t ImageSize = 768;
  static constexpr size_t MaxNameLength = 60;
  static constexpr size_t MaxTextLength = 100;
  static constexpr uint16_t RecordIDNumber = 0xFFFF;
  static constexpr uint16_t RecordHashNumber = 0xFFFE;

  uint16_t FieldNo = 0;
  std::string Name;          // at most 60 bytes
  std::string Description;   // at most 100 bytes
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint16_t Size = 0;         // declared size
  uint8_t Decimals = 0;      // declared decimals
  uint16_t DataSize = 0;     // stored size
  uint8_t DataDecimals = 0;  // stored decimals
  uint16_t Offset = 0;       // of the flag byte in the record
  uint8_t Required = 0;
  uint8_t Options = 0;
  std::string MinValue;      // at most 100 bytes each
  std::string MaxValue;
  std::string DefaultValue;
  uint8_t CompressionLevel = 0;
  uint8_t Computed = 0;
  uint8_t Hidden = 0;               // a working column of a temporary query result
  TExpToken* Expression = nullptr;  // a computed field's expression; in memory only

  // Writes the 768-byte image (texts cut to their slots, the tail zero).
  void SaveImage(uint8_t* image) const;
  // Reads a 768-byte image. A text whose length byte exceeds its slot is cut to the slot and
  // makes the result false (a corrupt definition), so nothing is read past the image.
  bool LoadImage(const uint8_t* image);
};
