/*
 * Fills message templates in a single left-to-right pass; inserted arguments are not scanned
 * again, so a '%' inside a file name comes out unchanged.
 */
#include "platform/classlib/ClasslibMessages.h"

std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      const char k = format[i + 1];
      if (k == '%') {
        out += '%';
        ++i;
        continue;
      }
      if ((k == 's' || k == 'd') && next != args.end()) {
        // Arguments left over at the end are dropped.
        out += *next++;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}
