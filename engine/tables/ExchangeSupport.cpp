#include "engine/tables/ExchangeSupport.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/Md5.h"
#include "engine/core/StringRoutines.h"
#include "engine/expr/ValueConversion.h"
#include "engine/tables/DataDirectory.h"
#include "engine/tables/LockFile.h"
#include "platform/text/Cp932.h"

bool IsAcceptedSignature(const TDataEngine& engine, const uint8_t* digest) {
  TMD5Digest stored;
  std::memcpy(stored.data(), digest, stored.size());
  if (MD5Equal(stored, engine.SignatureDigest())) return true;
  TMD5Digest standard;
  MD5String(DefaultEngineSignature, standard);
  return MD5Equal(stored, standard);
}

bool IsDatabaseFile(TDataDirectory& directory, const std::string& fileName) {
  if (directory.IsMemory()) return false;
  std::error_code error;
  const std::filesystem::path path(fileName);
  if (!std::filesystem::is_regular_file(path, error)) return false;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (!std::filesystem::equivalent(folder, directory.GetDirectory(), error)) return false;
  const TDataEngine& e = *directory.GetEngine();
  const std::string bare = path.filename().string();
  const std::string ext = path.extension().string();
  const auto same = [](std::string_view a, std::string_view b) { return LocaleCompare(0, a, b, true) == 0; };
  return same(ext, e.TableDataExtension) || same(ext, e.TableIndexExtension) || same(ext, e.TableBlobExtension) ||
         same(bare, LockFileName);
}

namespace {

// The integer range of a field type; false for a type that is no narrow integer.
bool IntegerRange(uint8_t type, double& low, double& high) {
  switch (type) {
    case dtSmallInt:
      low = std::numeric_limits<int16_t>::min();
      high = std::numeric_limits<int16_t>::max();
      return true;
    case dtInteger:
      low = std::numeric_limits<int32_t>::min();
      high = std::numeric_limits<int32_t>::max();
      return true;
    case dtWord:
      low = 0;
      high = std::numeric_limits<uint16_t>::max();
      return true;
    default:
      return false;
  }
}

// Whether the value in the buffer, of a numeric or string type, fits the integer type.
bool FitsInteger(uint8_t sourceType, const uint8_t* buffer, uint8_t targetType) {
  double low = 0, high = 0;
  if (!IntegerRange(targetType, low, high) && targetType != dtLargeInt) return true;
  double v = 0;
  switch (sourceType) {
    case dtSmallInt:
      v = GetI16(buffer);
      break;
    case dtInteger:
      v = GetI32(buffer);
      break;
    case dtWord:
      v = GetU16(buffer);
      break;
    case dtLargeInt:
      v = static_cast<double>(GetI64(buffer));
      break;
    case dtFloat:
      v = GetF64(buffer);
      if (std::isnan(v)) return false;
      break;
    case dtString: {
      const auto* text = reinterpret_cast<const char*>(buffer);
      const std::string_view s(text, strnlen(text, 512));
      switch (targetType) {
        case dtSmallInt:
          return IsValidSmallIntText(s);
        case dtInteger:
          return IsValidIntegerText(s);
        case dtWord:
          return IsValidWordText(s);
        default:
          return IsValidLargeIntText(s);
      }
    }
    default:
      return true;
  }
  return targetType == dtLargeInt || (v >= low && v <= high);
}

// A text of an optional minus and 1 to 18 decimal digits, the common form of an integer read
// from a file: its value, which ConvertValue would give too. False for any other text.
bool PlainDecimal(std::string_view text, int64_t& value) {
  const size_t length = text.size();
  const bool negative = length > 0 && text[0] == '-';
  const size_t first = negative ? 1 : 0;
  if (length == first || length - first > 18) return false;
  int64_t magnitude = 0;
  for (size_t i = first; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

bool PlainDecimal(const uint8_t* buffer, uint16_t sourceSize, int64_t& value) {
  const auto* text = reinterpret_cast<const char*>(buffer);
  const size_t length = strnlen(text, 512);
  if (length > sourceSize) return false;  // ConvertValue would read a shorter text
  return PlainDecimal(std::string_view(text, length), value);
}

// The integer in the field type's bytes at the front of buffer; false when the type cannot
// hold it.
bool PutFieldInteger(uint8_t type, int64_t value, uint8_t* buffer) {
  double low = 0, high = 0;
  if (IntegerRange(type, low, high) && (static_cast<double>(value) < low || static_cast<double>(value) > high))
    return false;
  switch (type) {
    case dtSmallInt:
    case dtWord:
      PutU16(buffer, static_cast<uint16_t>(value));
      break;
    case dtInteger:
      PutI32(buffer, static_cast<int32_t>(value));
      break;
    default:
      PutI64(buffer, value);
      break;
  }
  return true;
}

// The value of a plain decimal text (an optional minus, digits, at most one separator between
// digits) as the general number parser rounds it; false for any other text.
bool PlainDecimalValue(std::string_view source, char decimalSeparator, double& value) {
  if ((decimalSeparator >= '0' && decimalSeparator <= '9') || decimalSeparator == '-') return false;
  const size_t length = source.size();
  if (length == 0 || length > 400) return false;
  char text[512];
  size_t separator = 0;  // its position, 0 when none
  for (size_t i = 0; i < length; ++i) {
    const char c = source[i];
    if (c >= '0' && c <= '9') {
      text[i] = c;
    } else if (c == '-' && i == 0) {
      text[i] = c;
    } else if (c == decimalSeparator && separator == 0 && i > 0 && source[i - 1] != '-' && i + 1 < length) {
      text[i] = '.';
      separator = i;
    } else {
      return false;
    }
  }
  const size_t first = text[0] == '-' ? 1 : 0;
  if (first == length) return false;
  // Both this and the general parser round the same decimal value to the nearest double.
  const auto [end, error] = std::from_chars(text, text + length, value);
  return error == std::errc() && end == text + length && std::isfinite(value);
}

}  // namespace

bool ConvertToField(uint8_t sourceType, uint16_t sourceSize, uint8_t sourceDecimals, const TFieldDefinition& target,
                    uint8_t* buffer) {
  double low = 0, high = 0;
  const bool narrow = IntegerRange(target.DataType, low, high);
  int64_t value = 0;
  if (sourceType == dtString && (narrow || target.DataType == dtLargeInt) &&
      PlainDecimal(buffer, sourceSize, value)) {
    std::memset(buffer, 0, kConvertBufferSize);
    return PutFieldInteger(target.DataType, value, buffer);
  }
  if (!FitsInteger(sourceType, buffer, target.DataType)) return false;
  return ConvertValue(sourceType, sourceSize, sourceDecimals, target.DataType, target.DataSize, target.DataDecimals,
                      buffer);
}

bool PlainDecimalToFloat(char* buffer, char decimalSeparator) {
  double value = 0;
  if (!PlainDecimalValue(std::string_view(buffer, strnlen(buffer, 512)), decimalSeparator, value)) return false;
  std::memset(buffer, 0, ValueTextBufferSize);
  PutF64(reinterpret_cast<uint8_t*>(buffer), value);
  return true;
}

bool PlainTextToField(std::string_view text, const TFieldDefinition& target, char decimalSeparator,
                      uint8_t* value) {
  switch (target.DataType) {
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt: {
      int64_t number = 0;
      if (!PlainDecimal(text, number)) return false;
      std::memset(value, 0, 8);
      // Out of range: the general path gives the refusal.
      return PutFieldInteger(target.DataType, number, value);
    }
    case dtFloat: {
      double number = 0;
      if (!PlainDecimalValue(text, decimalSeparator, number)) return false;
      PutF64(value, number);
      return true;
    }
    case dtString: {
      // A wide string's value is read past its terminator.
      if (target.SubType == stWideString) return false;
      // Cut to the field's size between characters, as the string conversion cuts it.
      size_t length = text.size();
      if (length > target.DataSize) length = mbcs::FitLength(text, target.DataSize);
      std::memcpy(value, text.data(), length);
      value[length] = 0;
      return true;
    }
    default:
      return false;
  }
}
