// The class library's GUIDs: new random identifiers and their braced text.
#pragma once

#include <cstdint>
#include <string>

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
};

// A new random (version 4) GUID from the system's random source.
TGUID CreateGUID();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters, upper-case hexadecimal.
std::string GUIDToString(const TGUID& guid);
