// Helpers of the table exchange tests (streams, text import and export, backups, record
// blocks): a table with a field of every type, a recorder of progress events, and file bytes.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/expr/ValueConversion.h"
#include "engine/tables/tests/CursorTestSupport.h"

namespace exchangetest {

using cursortest::Field;

// S STRING(5), D DATE, B BLOB, L BOOLEAN, I16 SMALLINT, I32 INTEGER, F FLOAT, N BCD(2),
// Y BYTES(3), T TIME, TS TIMESTAMP, W WORD, LI LARGEINT, M MEMO.
inline TTableCreateInfo AllTypes() {
  TTableCreateInfo info;
  TFieldDefinition bcd = Field("N", dtBCD, 20);
  bcd.Decimals = 2;
  info.Fields = {
      Field("S", dtString, 5),  Field("D", dtDate),           Field("B", dtBlob),       Field("L", dtBoolean),
      Field("I16", dtSmallInt), Field("I32", dtInteger),      Field("F", dtFloat),      bcd,
      Field("Y", dtBytes, 3),   Field("T", dtTime),           Field("TS", dtTimeStamp), Field("W", dtWord),
      Field("LI", dtLargeInt),  Field("M", dtBlob, 0, stMemo)};
  info.Indexes = {TIndexDefinition::DefaultPrimary()};
  info.BlobBlockSize = 64;
  return info;
}

// The stored form of a text by ConvertValue (a 513-byte buffer, the first size bytes kept).
inline std::vector<uint8_t> Stored(uint8_t type, uint16_t size, uint8_t decimals, const std::string& text) {
  std::vector<uint8_t> buffer(kConvertBufferSize, 0);
  std::copy(text.begin(), text.end(), buffer.begin());
  EXPECT_TRUE(ConvertValue(dtString, static_cast<uint16_t>(text.size() + 1), 0, type, size, decimals, buffer.data()))
      << text;
  buffer.resize(size);
  return buffer;
}

// Sets a field of a record buffer from its stored bytes (null for an empty vector).
inline void SetRaw(TDataCursor& c, uint8_t* record, uint16_t field, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> value(4097, 0);
  std::copy(bytes.begin(), bytes.end(), value.begin());
  c.SetFieldValue(field, record, bytes.empty() ? nullptr : value.data());
}

inline std::vector<uint8_t> GetRaw(TDataCursor& c, const uint8_t* record, uint16_t field, bool& isNull) {
  std::vector<uint8_t> value(4097, 0);
  c.GetFieldValue(field, record, value.data(), isNull);
  value.resize(c.GetCursorFieldDefinition(field).DataSize);
  return value;
}

// Writes a whole BLOB of a record buffer (left open; the append frees it).
inline void PutBlobBytes(TDataCursor& c, uint8_t* record, uint16_t field, const std::string& bytes) {
  int32_t size = 0;
  c.OpenBlob(field, record, false, size, false, false, 2);
  c.TruncateBlob(field, record, false, 0);
  c.PutBlob(field, record, false, 0, static_cast<int32_t>(bytes.size()),
            reinterpret_cast<const uint8_t*>(bytes.data()));
}

inline std::string GetBlobBytes(TDataCursor& c, uint8_t* record, uint16_t field) {
  int32_t size = 0;
  c.OpenBlob(field, record, false, size, false, false, 1);
  std::string out(static_cast<size_t>(size), '\0');
  int32_t read = 0;
  c.GetBlob(field, record, false, read, size, reinterpret_cast<uint8_t*>(out.data()), 0);
  c.FreeBlob(field, record, false, false);
  return out;
}

// Every percent a cursor reports.
struct TProgressLog {
  std::vector<uint16_t> Percents;
  void OnProgress(TDataCursor*, uint16_t percent) { Percents.push_back(percent); }
  void Attach(TDataCursor& c) { c.SetProgressEvent(TCursorProgressEvent::Of<&TProgressLog::OnProgress>(this)); }
};

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian pieces of an expected byte image.
class TBytes {
 public:
  TBytes& U8(uint8_t v) { return Raw(&v, 1); }
  TBytes& U16(uint16_t v) {
    uint8_t b[2];
    PutU16(b, v);
    return Raw(b, 2);
  }
  TBytes& U32(uint32_t v) {
    uint8_t b[4];
    PutU32(b, v);
    return Raw(b, 4);
  }
  TBytes& I64(int64_t v) {
    uint8_t b[8];
    PutI64(b, v);
    return Raw(b, 8);
  }
  TBytes& F64(double v) {
    uint8_t b[8];
    PutF64(b, v);
    return Raw(b, 8);
  }
  TBytes& Text(const std::string& s) { return Raw(s.data(), s.size()); }
  TBytes& Short(const std::string& s) { return U8(static_cast<uint8_t>(s.size())).Text(s); }
  TBytes& Bytes(const std::vector<uint8_t>& v) { return Raw(v.data(), v.size()); }
  TBytes& Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    Data.insert(Data.end(), b, b + n);
    return *this;
  }
  std::vector<uint8_t> Data;
};

}  // namespace exchangetest
