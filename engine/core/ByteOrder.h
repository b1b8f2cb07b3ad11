// Little-endian fields of the engine's files and messages, read and written one field at a
// time (never by copying structs), so images are byte-exact on any host.
//
// TByteReader keeps the end of the buffer it reads and checks every read against it: a short
// or corrupt image makes the reader fail (Ok() false, zeros returned) instead of reading past
// the buffer. TByteWriter appends to a byte vector.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t GetU64(const uint8_t* p) { return static_cast<uint64_t>(GetU32(p)) | (static_cast<uint64_t>(GetU32(p + 4)) << 32); }
inline int16_t GetI16(const uint8_t* p) { return static_cast<int16_t>(GetU16(p)); }
inline int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }
inline int64_t GetI64(const uint8_t* p) { return static_cast<int64_t>(GetU64(p)); }
inline double GetF64(const uint8_t* p) { return std::bit_cast<double>(GetU64(p)); }

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutI16(uint8_t* p, int16_t v) { PutU16(p, static_cast<uint16_t>(v)); }
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }
inline void PutI64(uint8_t* p, int64_t v) { PutU64(p, static_cast<uint64_t>(v)); }
inline void PutF64(uint8_t* p, double v) { PutU64(p, std::bit_cast<uint64_t>(v)); }

// A short string stored in a fixed slot: a length byte, then up to max characters. A length
// byte above max marks a corrupt slot: the text is cut to max.
inline std::string GetShortString(const uint8_t* p, size_t max) {
  size_t n = p[0];
  if (n > max) n = max;
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}
// Writes the length byte and the text (cut to max bytes), zero-filling the rest of the slot.
inline void PutShortString(uint8_t* p, std::string_view s, size_t max) {
  size_t n = s.size() < max ? s.size() : max;
  p[0] = static_cast<uint8_t>(n);
  std::memcpy(p + 1, s.data(), n);
  std::memset(p + 1 + n, 0, max - n);
}

class TByteReader {
 public:
  TByteReader(const uint8_t* data, size_t size) : pos_(data), end_(data + size) {}
  explicit TByteReader(const std::vector<uint8_t>& v) : TByteReader(v.data(), v.size()) {}

  bool Ok() const { return ok_; }
  size_t Remaining() const { return static_cast<size_t>(end_ - pos_); }
  const uint8_t* Position() const { return pos_; }

  // Each read fails (and returns zero or empty) when fewer bytes remain than it needs.
  uint8_t U8() { return Take(1) ? pos_[-1] : 0; }
  uint16_t U16() { return Take(2) ? GetU16(pos_ - 2) : 0; }
  uint32_t U32() { return Take(4) ? GetU32(pos_ - 4) : 0; }
  uint64_t U64() { return Take(8) ? GetU64(pos_ - 8) : 0; }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }
  double F64() { return std::bit_cast<double>(U64()); }
  bool Bytes(void* out, size_t n) {
    if (!Take(n)) return false;
    std::memcpy(out, pos_ - n, n);
    return true;
  }
  bool Skip(size_t n) { return Take(n); }
  // A length byte and that many characters.
  std::string ShortString() {
    size_t n = U8();
    if (!Take(n)) return {};
    return std::string(reinterpret_cast<const char*>(pos_ - n), n);
  }
  void Fail() { ok_ = false; }

 private:
  bool Take(size_t n) {
    if (!ok_ || Remaining() < n) {
      ok_ = false;
      pos_ = end_;
      return false;
    }
    pos_ += n;
    return true;
  }

  const uint8_t* pos_;  // next byte to read
  const uint8_t* end_;  // one past the last byte: no read goes beyond it
  bool ok_ = true;      // false once any read ran short
};

class TByteWriter {
 public:
  explicit TByteWriter(std::vector<uint8_t>& out) : out_(out) {}
  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) { PutU16(Grow(2), v); }
  void U32(uint32_t v) { PutU32(Grow(4), v); }
  void U64(uint64_t v) { PutU64(Grow(8), v); }
  void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
  void F64(double v) { U64(std::bit_cast<uint64_t>(v)); }
  void Bytes(const void* p, size_t n) {
    if (n) std::memcpy(Grow(n), p, n);
  }
  // A length byte and at most 255 characters.
  void ShortString(std::string_view s) {
    size_t n = s.size() < 255 ? s.size() : 255;
    U8(static_cast<uint8_t>(n));
    Bytes(s.data(), n);
  }

 private:
  uint8_t* Grow(size_t n) {
    out_.resize(out_.size() + n);
    return out_.data() + out_.size() - n;
  }
  std::vector<uint8_t>& out_;
};
