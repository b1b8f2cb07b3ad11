#include "platform/classlib/Guid.h"

#include <random>

#include "platform/classlib/NumberText.h"

TGUID CreateGUID() {
  // random_device reads the kernel's random source; a fresh one per call keeps this free of
  // shared state between threads.
  std::random_device source;
  auto next32 = [&] { return static_cast<uint32_t>(source()); };
  TGUID g;
  g.D1 = next32();
  uint32_t w = next32();
  g.D2 = static_cast<uint16_t>(w);
  g.D3 = static_cast<uint16_t>(((w >> 16) & 0x0FFF) | 0x4000);  // version 4
  uint32_t a = next32(), b = next32();
  for (int i = 0; i < 4; ++i) {
    g.D4[i] = static_cast<uint8_t>(a >> (8 * i));
    g.D4[4 + i] = static_cast<uint8_t>(b >> (8 * i));
  }
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);  // the standard variant
  return g;
}

std::string GUIDToString(const TGUID& g) {
  std::string s = "{" + IntToHex(g.D1, 8) + "-" + IntToHex(g.D2, 4) + "-" + IntToHex(g.D3, 4) + "-";
  for (int i = 0; i < 8; ++i) {
    if (i == 2) s += '-';
    s += IntToHex(g.D4[i], 2);
  }
  return s + "}";
}
