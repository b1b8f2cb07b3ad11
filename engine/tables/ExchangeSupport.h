// What the table exchange units share (table streams and backup files): the test of a
// signature digest read from outside.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TDataDirectory;
class TDataEngine;

// The digest (16 bytes) of the engine's own signature or of the default signature "WCOKGL_RUA".
bool IsAcceptedSignature(const TDataEngine& engine, const uint8_t* digest);

// Whether an existing file is one of the database's own: a table's data, index or BLOB file in
// its folder, or its lock file. A backup or export file may not be one: creating it would empty
// that file.
bool IsDatabaseFile(TDataDirectory& directory, const std::string& fileName);

struct TFieldDefinition;

// ConvertValue into the field's type, size and decimals, in place in a 513-byte buffer; false
// also for an integer the field cannot hold, which ConvertValue would wrap.
bool ConvertToField(uint8_t sourceType, uint16_t sourceSize, uint8_t sourceDecimals, const TFieldDefinition& target,
                    uint8_t* buffer);

// ImportTextToNumber for a float field, where the text in the 513-byte buffer is a plain
// decimal: an optional minus, digits, and at most one separator followed by digits. The same
// value, without the general parser's copies; false, with the buffer untouched, for any other
// text (the caller then takes the general path).
bool PlainDecimalToFloat(char* buffer, char decimalSeparator);

// The value of a delimited text's column (at most 512 bytes) for an integer, float or string
// field in the common plain forms, with what the general conversions give for it (a string
// cut to the field's size between characters, NUL-terminated; a number in its type's bytes),
// into value (at least text size + 1 and 8 bytes) as SetFieldValue reads it. False for any
// other text or field type, and for an integer the type cannot hold: the caller then takes the
// general path, which decides.
bool PlainTextToField(std::string_view text, const TFieldDefinition& target, char decimalSeparator, uint8_t* value);
