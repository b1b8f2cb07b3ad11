/*
 * Turns a log entry into its fixed 416-byte image and back, and makes control characters in text
 * visible. Packing and unpacking mirror each other over the same literal offsets, so a field that
 * moves or changes size must do so in both. Texts go through a pair of helpers that keep every
 * length within its field.
 */
#include "server/ServerLog.h"

#include <algorithm>
#include <cstring>

#include "engine/core/ByteOrder.h"
#include "platform/text/Cp932.h"

namespace {

// A short string into a field of capacity + 1 bytes; longer texts are cut after their last
// whole character.
void PutShort(uint8_t* field, const std::string& text, size_t capacity) {
  // With capacity 30 and a double-byte character in the 30th and 31st bytes, 29 bytes are kept.
  // The capacities used stay within 255, so n fits the length byte.
  const size_t n = mbcs::FitLength(text, capacity);
  field[0] = static_cast<uint8_t>(n);
  if (n != 0) std::memcpy(field + 1, text.data(), n);
}

// A length byte beyond the field's capacity (a record made elsewhere) is cut to the capacity.
std::string GetShort(const uint8_t* field, size_t capacity) {
  const size_t n = std::min<size_t>(field[0], capacity);
  return std::string(reinterpret_cast<const char*>(field + 1), n);
}

}  // namespace

std::string EscapeControlCharacters(const std::string& text) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The byte is tested unsigned, so the bytes of double-byte characters from 0x80 up pass
    // unchanged; a line feed comes out as the four characters \x0A.
    if (byte >= 0x20 && byte != 0x7F) {
      escaped.push_back(c);
      continue;
    }
    escaped += "\\x";
    escaped.push_back(Hex[byte >> 4]);
    escaped.push_back(Hex[byte & 15]);
  }
  return escaped;
}

TServerLogRecord PackLogRecord(const TLogRecord& r) {
  TServerLogRecord packed;
  uint8_t* p = packed.Bytes.data();
  PutF64(p + 0, r.DateTime);
  p[8] = r.Category;
  p[9] = r.EventType;
  // PutShort leaves the field's bytes behind a shorter text as the fresh record has them.
  PutShort(p + 10, r.Message, 255);
  PutI64(p + 266, r.ServerVersion);
  PutI64(p + 274, r.ClientVersion);
  PutShort(p + 282, r.Address, 60);
  p[343] = r.Encrypted ? 1 : 0;
  PutShort(p + 344, r.UserName, 30);
  PutU16(p + 375, r.RequestCode);
  PutShort(p + 377, r.RequestName, 30);
  PutU32(p + 408, r.ThreadId);
  PutU32(p + 412, r.SessionId);
  return packed;
}

TLogRecord UnpackLogRecord(const TServerLogRecord& packed) {
  const uint8_t* p = packed.Bytes.data();
  TLogRecord r;
  r.DateTime = GetF64(p + 0);
  r.Category = p[8];
  r.EventType = p[9];
  r.Message = GetShort(p + 10, 255);
  r.ServerVersion = GetI64(p + 266);
  r.ClientVersion = GetI64(p + 274);
  r.Address = GetShort(p + 282, 60);
  r.Encrypted = p[343] != 0;
  r.UserName = GetShort(p + 344, 30);
  r.RequestCode = GetU16(p + 375);
  r.RequestName = GetShort(p + 377, 30);
  r.ThreadId = GetU32(p + 408);
  r.SessionId = GetU32(p + 412);
  return r;
}
