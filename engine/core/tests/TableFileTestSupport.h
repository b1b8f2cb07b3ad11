// Helpers shared by the tests of the table files: the engine code an operation raises, hex
// images of byte ranges, and raw access to a file's bytes past the cache.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/core/EngineFile.h"

namespace tabletest {

// The engine error code call raises; 0 when it returns. Any other exception fails the test.
inline uint16_t Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const EVARURUEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

// "0a 1b ..." of n bytes.
inline std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
    s += b;
  }
  return s;
}

// count bytes of the file at position, read through the handle (not the cache).
inline std::vector<uint8_t> Bytes(TEngineFile& f, uint64_t position, uint32_t count) {
  std::vector<uint8_t> b(count);
  f.ReadAt(position, b.data(), count);
  return b;
}

inline void Poke(TEngineFile& f, uint64_t position, const std::vector<uint8_t>& bytes) {
  f.WriteAt(position, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace tabletest
