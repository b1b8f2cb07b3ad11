/*
 * Walks code page 932 text a character at a time, with mbcs::CharLength giving each step, so case
 * folding and quote matching touch only single-byte characters. Upper and lower casing share one
 * mapping loop and differ just in the function passed in. Plain comparison and trimming work on
 * raw bytes instead.
 */
#include "platform/classlib/AnsiStrings.h"

#include "platform/text/Cp932.h"

namespace {

unsigned char FoldUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

// Copies s, applying map to every single-byte character and stepping over double-byte ones.
template <typename Map>
std::string MapSingleBytes(std::string_view s, Map map) {
  std::string out(s);
  for (size_t i = 0; i < out.size();) {
    size_t len = mbcs::CharLength(out, i);
    if (len == 1) out[i] = static_cast<char>(map(static_cast<unsigned char>(out[i])));
    i += len;
  }
  return out;
}

int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

int AnsiCompareText(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la = mbcs::CharLength(a, i);
    size_t lb = mbcs::CharLength(b, j);
    // Compare the characters byte by byte; a single-byte character is folded, a double-byte
    // one is not (its trail byte may look like a letter).
    for (size_t k = 0; k < la || k < lb; ++k) {
      // A character out of bytes counts as -1, below any byte value, so the shorter one orders
      // first. With "ab" and "AC", a folds to A and ties, then B (66) against C (67) returns -1.
      int ca = k < la ? static_cast<unsigned char>(a[i + k]) : -1;
      int cb = k < lb ? static_cast<unsigned char>(b[j + k]) : -1;
      if (la == 1 && ca >= 0) ca = FoldUpper(static_cast<unsigned char>(ca));
      if (lb == 1 && cb >= 0) cb = FoldUpper(static_cast<unsigned char>(cb));
      if (ca != cb) return ca < cb ? -1 : 1;
    }
    i += la;
    j += lb;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// compare promises only the sign of its result, so Sign narrows it to -1, 0 or 1.
int AnsiCompareStr(std::string_view a, std::string_view b) { return Sign(a.compare(b)); }

std::string AnsiUpperCase(std::string_view s) { return MapSingleBytes(s, FoldUpper); }

std::string AnsiLowerCase(std::string_view s) {
  return MapSingleBytes(s, [](unsigned char c) -> unsigned char {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  });
}

std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(0, e));
}

// In all-blank text b reaches e, the second loop stops at once and the result is empty.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

std::string AnsiQuotedStr(std::string_view s, char quote) {
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  for (size_t i = 0; i < s.size();) {
    size_t len = mbcs::CharLength(s, i);
    // A trail byte can equal a quote such as the backquote (0x60); the length test keeps it from
    // being doubled.
    if (len == 1 && s[i] == quote) out += quote;
    out.append(s.substr(i, len));
    i += len;
  }
  out += quote;
  return out;
}

std::string AnsiExtractQuotedStr(std::string_view s, size_t& pos, char quote) {
  std::string out;
  if (pos >= s.size() || s[pos] != quote) return out;
  size_t i = pos + 1;
  while (i < s.size()) {
    size_t len = mbcs::CharLength(s, i);
    if (len == 1 && s[i] == quote) {
      // For 'a''b' from pos 0, the quotes at 2 and 3 add one quote and i moves to 4; the quote at
      // 5 closes, leaving pos at 6.
      if (i + 1 < s.size() && s[i + 1] == quote) {
        out += quote;
        i += 2;
        continue;
      }
      ++i;  // the closing quote
      pos = i;
      return out;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  pos = s.size();
  return out;
}
