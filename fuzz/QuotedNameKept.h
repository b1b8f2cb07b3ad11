// What the program's quoting keeps of a name: a lead byte stays only with a trail byte after it
// (shared by the fuzz targets of quoted names).
#pragma once

#include <string>

#include "platform/text/Cp932.h"

inline std::string Kept(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (!mbcs::IsLeadByte(c)) {
      out += name[i];
    } else if (i + 1 < name.size() && mbcs::IsTrailByte(static_cast<unsigned char>(name[i + 1]))) {
      out.append(name, i, 2);
      ++i;
    }
  }
  return out;
}
