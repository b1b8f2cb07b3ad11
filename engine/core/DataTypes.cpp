/*
 * Sizes a field's stored value and turns it into index key bytes, both chosen by data type.
 * FieldKeySize and EncodeFieldKey take their lengths from DataSize, so DataSize must be set first,
 * as SetFieldDataSize does. EncodeFieldKey then hands numbers to the KeyEncoding helpers and
 * copies text and raw bytes itself.
 */
#include "engine/core/DataTypes.h"

#include <cstring>

#include "engine/core/ByteOrder.h"
#include "engine/core/FieldDefinition.h"
#include "engine/core/KeyEncoding.h"
#include "platform/classlib/Bcd.h"
#include "platform/text/Collation.h"

uint32_t DataTypeSize(uint8_t dataType, uint8_t subType) {
  switch (dataType) {
    case dtString:
      return subType == stGuid ? 39 : 513;
    case dtBlob:
    case dtBytes:
    case dtVarBytes:
      return 513;
    case dtDate:
    case dtInteger:
    case dtTime:
      return 4;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
      return 2;
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
      return 8;
    case dtBCD:
      return 34;
    default:
      return 0;
  }
}

void SetFieldDataSize(TFieldDefinition& def) {
  switch (def.DataType) {
    case dtString: {
      // A declared size of 10 is stored in 11 bytes, or in 10 * 2 + 1 = 21 for a wide string.
      uint32_t chars = def.SubType == stWideString ? def.Size * 2u : def.Size;
      def.DataSize = static_cast<uint16_t>(chars + 1);
      break;
    }
    case dtDate:
    case dtInteger:
    case dtTime:
      def.DataSize = 4;
      break;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
      def.DataSize = 2;
      break;
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
    case dtBlob:
      def.DataSize = 8;
      break;
    case dtBCD:
      def.DataSize = 34;
      break;
    default:
      def.DataSize = def.Size;
      break;
  }
}

void SetFieldDataDecimals(TFieldDefinition& def) { def.DataDecimals = def.Decimals; }

uint16_t FieldKeySize(const TFieldDefinition& def) { return def.DataType == dtBCD ? 8 : def.DataSize; }

// The key buffer needs FieldKeySize + 1 bytes, because writing starts at key[1]; key[0] is left as
// it was.
uint16_t EncodeFieldKey(const TFieldDefinition& def, uint8_t* value, uint8_t* key, uint32_t localeID, bool upperCase) {
  uint8_t* out = key + 1;
  const uint16_t size = FieldKeySize(def);
  switch (def.DataType) {
    case dtString: {
      if (def.SubType == stWideString) {
        std::memcpy(out, value, size);
        break;
      }
      size_t len = 0;
      while (len < def.DataSize && value[len] != 0) ++len;
      // The mapping writes into value, so the caller's copy of the field changes too. Wide strings
      // have left the case above and ignore upperCase.
      if (upperCase) mbcs::MapCaseLocale(localeID, mbcs::kUpperCase, reinterpret_cast<char*>(value), len);
      std::memcpy(out, value, len);
      // Zeroing the tail keeps stale bytes behind the terminator out of the key, so equal strings
      // give equal keys.
      std::memset(out + len, 0, size - len);
      break;
    }
    case dtDate:
    case dtInteger:
    case dtTime:
      EncodeKeyInt32(GetI32(value), out);
      break;
    case dtSmallInt:
      EncodeKeyInt16(GetI16(value), out);
      break;
    case dtBoolean:
    case dtWord:
      EncodeKeyWord(GetU16(value), out);
      break;
    case dtFloat:
    case dtTimeStamp:
      EncodeKeyFloat(GetF64(value), out);
      break;
    case dtLargeInt:
      EncodeKeyInt64(GetI64(value), out);
      break;
    case dtBCD: {
      EncodeKeyBcd(TBcd::FromBytes(std::span<const uint8_t, TBcd::Size>(value, TBcd::Size)), out);
      break;
    }
    default:
      std::memcpy(out, value, size);
      break;
  }
  return size;
}
