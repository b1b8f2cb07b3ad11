// Engine data types: the codes that describe every value of the engine (field definitions,
// index keys, expressions, SQL, table streams, the client/server protocol), the size each
// type takes in a record and in an expression, and the key bytes each type encodes to.
//
// Key encodings are sortable: compared as unsigned bytes they order as the values do.
#pragma once

#include <cstdint>

struct TFieldDefinition;

// Data types (8-bit codes).
inline constexpr uint8_t dtUnknown = 0;
inline constexpr uint8_t dtString = 1;  // text, NUL-terminated in the record
inline constexpr uint8_t dtDate = 2;  // 32-bit day number, day 1 = 0001-01-01
inline constexpr uint8_t dtBlob = 3;  // 8-byte reference into the BLOB file
inline constexpr uint8_t dtBoolean = 4;  // 16-bit 0 or 1
inline constexpr uint8_t dtSmallInt = 5;  // 16-bit signed
inline constexpr uint8_t dtInteger = 6;  // 32-bit signed
inline constexpr uint8_t dtFloat = 7;  // 64-bit float
inline constexpr uint8_t dtBCD = 8;  // 34-byte packed decimal
inline constexpr uint8_t dtBytes = 9;  // fixed bytes
inline constexpr uint8_t dtTime = 10;  // 32-bit milliseconds of the day
inline constexpr uint8_t dtTimeStamp = 11;  // 64-bit float milliseconds
inline constexpr uint8_t dtWord = 12;  // 16-bit unsigned
inline constexpr uint8_t dtVarBytes = 15;  // variable bytes
inline constexpr uint8_t dtLargeInt = 18;  // 64-bit signed

// Subtypes (8-bit codes).
inline constexpr uint8_t stNone = 0;
inline constexpr uint8_t stMoney = 21;
inline constexpr uint8_t stMemo = 22;
inline constexpr uint8_t stGraphic = 26;
inline constexpr uint8_t stAutoInc = 29;
inline constexpr uint8_t stFixedChar = 31;
inline constexpr uint8_t stWideString = 32;  // two bytes per character
inline constexpr uint8_t stGuid = 50;  // a 38-character string plus terminator

// Size of a value of the type in an expression: 513 for strings (39 for a GUID), BLOBs and
// byte types; the fixed sizes otherwise; 0 for unknown types.
uint32_t DataTypeSize(uint8_t dataType, uint8_t subType);

// Stored size from declared size and type: strings declared size + 1 (doubled first for a
// wide string); fixed sizes 4, 8, 2, 34, 8 for a BLOB; others keep the declared size.
void SetFieldDataSize(TFieldDefinition& def);
// Stored decimals := declared decimals.
void SetFieldDataDecimals(TFieldDefinition& def);
// Key bytes of a field: 8 for BCD, otherwise the stored size.
uint16_t FieldKeySize(const TFieldDefinition& def);

// Writes the key bytes of a stored field value from key[1] on (key[0] is the caller's
// null-flag byte). value holds the field's stored bytes; a string is upper-cased in place
// under the locale first when upperCase is set, then copied with its terminator.
// keyCapacity bounds what may be written after key[0]; the bytes written are returned.
uint16_t EncodeFieldKey(const TFieldDefinition& def, uint8_t* value, uint8_t* key, uint32_t localeID, bool upperCase);
