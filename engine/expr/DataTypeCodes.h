// Engine data type and subtype codes as the expression engine uses them, and the size of a
// value of each type in an expression node. The codes are those stored in table field
// definitions; 0 is the expression engine's "type not yet known" (a NULL constant, an
// unbound column, a parameter).
#pragma once

#include <cstdint>

// Data types (8-bit codes).
inline constexpr uint8_t dtUnknown = 0;
inline constexpr uint8_t dtString = 1;
inline constexpr uint8_t dtDate = 2;       // signed 32-bit day number, 0001-01-01 is day 1
inline constexpr uint8_t dtBlob = 3;
inline constexpr uint8_t dtBoolean = 4;    // 16-bit word, 0 or 1
inline constexpr uint8_t dtSmallInt = 5;   // signed 16-bit
inline constexpr uint8_t dtInteger = 6;    // signed 32-bit
inline constexpr uint8_t dtFloat = 7;      // 64-bit IEEE double
inline constexpr uint8_t dtBcd = 8;        // 34-byte packed decimal, precision 32
inline constexpr uint8_t dtBytes = 9;
inline constexpr uint8_t dtTime = 10;      // signed 32-bit milliseconds since midnight
inline constexpr uint8_t dtTimeStamp = 11; // double milliseconds since the start of day 1
inline constexpr uint8_t dtWord = 12;      // unsigned 16-bit
inline constexpr uint8_t dtVarBytes = 15;
inline constexpr uint8_t dtLargeInt = 18;  // signed 64-bit

// Subtypes (8-bit codes).
inline constexpr uint8_t stNone = 0;
inline constexpr uint8_t stMoney = 21;
inline constexpr uint8_t stMemo = 22;
inline constexpr uint8_t stGraphic = 26;
inline constexpr uint8_t stAutoInc = 29;
inline constexpr uint8_t stFixedChar = 31;
inline constexpr uint8_t stWideString = 32;  // two bytes per character
inline constexpr uint8_t stGuid = 50;        // 38 characters and the terminator

// Bytes of a value of the type in an expression node: text, BLOB and byte values take the
// 513-byte text buffer (39 bytes for a GUID); an unknown code has no value size.
inline constexpr int32_t DataTypeSize(uint8_t dataType, uint8_t subType) {
  switch (dataType) {
    case dtString: return subType == stGuid ? 39 : 513;
    case dtBlob:
    case dtBytes:
    case dtVarBytes: return 513;
    case dtDate:
    case dtInteger:
    case dtTime: return 4;
    case dtBoolean:
    case dtSmallInt:
    case dtWord: return 2;
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt: return 8;
    case dtBcd: return 34;
    default: return 0;
  }
}
