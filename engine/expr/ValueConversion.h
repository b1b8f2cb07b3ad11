// Which engine data types may meet in an expression and what comes out, and the one in-place
// conversion of a value between data types.
//
// Value forms (a node's value buffer, and the 513-byte work buffer of ConvertValue), stored
// little-endian from offset 0:
//
//   TYPE            FORM
//    1 string       NUL-terminated text; a size counts the terminator
//    2 date         int32 day number (0001-01-01 is day 1; 1899-12-30 is day 693,594)
//    4 boolean      uint16 0 or 1
//    5, 6, 12, 18   int16, int32, uint16, int64
//    7 float        IEEE double
//    8 BCD          34-byte TBcd of precision 32; its scale is carried beside the value
//    9, 15 bytes    raw bytes, size long
//   10 time         int32 milliseconds since midnight
//   11 timestamp    double: day number x 86,400,000 + milliseconds of the day
//
// Families: numeric {5, 6, 7, 8, 12, 18}; integer {5, 6, 12, 18}; string-like a string or a
// memo (BLOB of subtype 22); date-time {2, 10, 11}. Type 0 is "not yet known" (a NULL constant,
// an open parameter, an unbound column); every test takes AllowUnknown, which lets type 0 pass
// wherever the other side could be anything at all.
//
// Subtraction is order-sensitive: the pairs for which operator evaluation has no rule
// (integer - date, integer - time, integer - timestamp, date - timestamp, time - timestamp)
// are refused here, so the checker never lets through a value nobody computes.
#pragma once

#include "engine/core/ValueTextCheck.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/classlib/Currency.h"
#include "platform/classlib/FormatSettings.h"

class TExpToken;

// Bytes of ConvertValue's buffer: 512 bytes of text and the terminator.
inline constexpr size_t kConvertBufferSize = 513;
// The largest text value, terminator included, that the checker sizes or an expression
// computes: a longer REPEAT is refused when checked and a longer computed text is NULL.
inline constexpr int32_t kMaxExpTextSize = 16 * 1024 * 1024;

// ---- Conversion ---------------------------------------------------------------------------

// Converts the value in buffer (kConvertBufferSize bytes at least), of sourceType and
// sourceSize bytes, into targetType in place; targetScale is the decimals of a BCD result
// (sourceScale is not used). Never raises: a text that does not parse, a float beyond the
// 64-bit range or a currency overflow gives false with the target's zero value (the buffer all
// zero); a pair without a rule gives false with the buffer all zero. Same types, and sources
// without a rule (0, 3, ...), leave the value as it is (a string or bytes value is cut to
// targetSize) and give true.
bool ConvertValue(uint8_t sourceType, uint16_t sourceSize, uint8_t sourceScale, uint8_t targetType,
                  uint16_t targetSize, uint8_t targetScale, uint8_t* buffer);

// IsValidValueText (whether a field's default, minimum or maximum value text suits its type)
// lives with the table files, which check their headers with it.

// A default value text of an older table version in the current SQL text form (keywords such
// as NOW become CURRENT_TIMESTAMP; local date and time texts become SQL texts), read with the
// given settings (the table's locale) or the process's. A float or BCD text that does not parse
// raises EConvertError. The settings are passed, never put in place of the process's: other
// threads read those meanwhile.
std::string UpgradeDefaultText(std::string_view text, uint16_t dataType, const TFormatSettings& settings);
std::string UpgradeDefaultText(std::string_view text, uint16_t dataType);

// 0 and 1 unchanged, any other value 1.
constexpr uint16_t WordToBool(uint16_t value) { return value == 0 ? 0 : 1; }

// ---- Type families ------------------------------------------------------------------------

bool IsStringType(uint8_t dataType, uint8_t subType, bool allowUnknown);  // 1 or a memo
bool IsMemoType(uint8_t dataType, uint8_t subType, bool allowUnknown);    // 3 of subtype 22
bool IsNumericType(uint8_t dataType, uint8_t subType, bool allowUnknown);
bool IsIntegerType(uint8_t dataType, uint8_t subType, bool allowUnknown);
bool IsDateTimeType(uint8_t dataType, uint8_t subType, bool allowUnknown);

// ---- Operand and result rules (operator codes of ExpToken.h) -------------------------------

// Unary: 1 and 2 (null tests) and 9 (NOT) take a Boolean; 15 (minus) 2, 5, 6, 7, 8, 10, 11, 18;
// 16 (plus) also 12.
bool UnaryOperandAllowed(uint8_t op, uint8_t operandType, bool allowUnknown);
uint8_t UnaryResultType(uint8_t op, uint8_t operandType);
uint8_t UnaryResultSubType(uint8_t op, uint8_t operandType, uint8_t operandSubType);

// Whether the binary operator takes the pair; every operator but subtraction takes a pair in
// either order.
bool OperandTypesAllowed(uint8_t op, uint8_t leftType, uint8_t leftSubType, uint8_t rightType,
                         uint8_t rightSubType, bool allowUnknown);
uint8_t BinaryResultType(uint8_t op, uint8_t leftType, uint8_t rightType);
uint8_t BinaryResultSubType(uint8_t op, uint8_t leftType, uint8_t leftSubType, uint8_t rightType,
                            uint8_t rightSubType);

// Whether two values may meet in an IN list, BETWEEN, the result arguments of IF, IFNULL and
// COALESCE, or a custom function argument (the = rule, either order).
bool TypesCompatible(uint8_t type1, uint8_t subType1, uint8_t type2, uint8_t subType2, bool allowUnknown);

// Whether a value of sourceType may be cast to targetType.
bool CanConvertType(uint8_t sourceType, uint8_t targetType, bool allowUnknown);

// The value size of a result of the type: 4 for 2, 6, 10; 2 for 4, 5, 12; 8 for 3, 7, 11, 18;
// 34 for 8; -1 for the types whose size comes from elsewhere (texts, bytes, unknown).
int32_t FixedValueSize(uint8_t dataType);

// ---- Unary operators ----------------------------------------------------------------------

// Writes result's value and null flag for a unary node (only the low 7 bits of op count);
// result's type and size were set by the checker.
void EvaluateUnaryOperator(uint8_t op, const TExpToken& operand, TExpToken& result);

// ---- Values of BCD nodes ------------------------------------------------------------------

// The 34-byte BCD at value as currency (rounded half away from zero to four decimals; 0 for
// precision 0); nullopt for a malformed BCD or one beyond the currency range.
std::optional<Currency> ReadBcdCurrency(const uint8_t* value);
// Writes c as a 34-byte BCD of precision 32 with scale decimals; false, nothing written, when
// it does not fit.
bool WriteBcdCurrency(Currency c, uint8_t scale, uint8_t* value);
