/*
 * Steps through paths a whole character at a time, so a trail byte is never tested as a delimiter.
 */
#include "platform/os/Path.h"

#include "platform/text/Cp932.h"

namespace os {

std::string NormalizePath(std::string_view path) {
  std::string r(path);
  for (size_t i = 0; i < r.size();) {
    size_t n = mbcs::CharLength(r, i);
    if (n == 1 && r[i] == '\\') r[i] = PathDelimiter;
    i += n;
  }
  return r;
}

// Only '/' counts, so normalise first: "a/bc" gives 2.
size_t FileNameStart(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size();) {
    size_t n = mbcs::CharLength(path, i);
    if (n == 1 && path[i] == PathDelimiter) start = i + 1;
    i += n;
  }
  return start;
}

}  // namespace os
