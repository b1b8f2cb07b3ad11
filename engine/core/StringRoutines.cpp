#include "engine/core/StringRoutines.h"

#include <algorithm>
#include <cstring>

#include "platform/text/Collation.h"
#include "platform/text/Cp932.h"
#include "platform/text/Locale.h"

namespace {

constexpr char kDelimiter = '/';

// True when the character at s[i] is the single byte c (a trail byte never is).
bool IsSingle(std::string_view s, size_t i, char c) { return s[i] == c && mbcs::CharLength(s, i) == 1; }

// Position of the first occurrence of sub in s that starts and ends on character boundaries,
// searching from the character start `from`; npos when none.
size_t FindChars(std::string_view sub, std::string_view s, size_t from) {
  if (sub.empty() || sub.size() > s.size()) return std::string_view::npos;
  for (size_t i = from; i + sub.size() <= s.size(); i = mbcs::NextCharPos(s, i)) {
    if (s.compare(i, sub.size(), sub) != 0) continue;
    size_t end = i;
    while (end < i + sub.size()) end = mbcs::NextCharPos(s, end);
    if (end == i + sub.size()) return i;
  }
  return std::string_view::npos;
}

// The whole characters of s that lie within the byte range [begin, end).
std::string WholeCharsWithin(std::string_view s, size_t begin, size_t end) {
  if (end > s.size()) end = s.size();
  if (begin >= end) return {};
  size_t b = mbcs::CharStartAt(s, begin);
  if (b != begin) b = mbcs::NextCharPos(s, b);
  size_t e = mbcs::FitLength(s, end);
  if (b >= e) return {};
  return std::string(s.substr(b, e - b));
}

// The class library's Trim: leading and trailing bytes of code 32 and below dropped. Such
// bytes are never trail bytes, so a character is never split.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

bool SameFileText(std::string_view a, std::string_view b) { return a.size() == b.size() && mbcs::FoldFileName(a) == mbcs::FoldFileName(b); }

// Position of the extension's '.' (after the last delimiter), npos when the name has none.
size_t ExtensionDot(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return dot;
  size_t slash = name.rfind(kDelimiter);
  return (slash == std::string_view::npos || dot > slash) ? dot : std::string_view::npos;
}

// Length of the NUL-terminated character at p: 0 at the terminator, 2 for a lead byte with a
// byte after it.
size_t CharLengthAt(const char* p) {
  if (*p == 0) return 0;
  return (mbcs::IsLeadByte(static_cast<unsigned char>(*p)) && p[1] != 0) ? 2 : 1;
}

}  // namespace

// ---- Short strings ------------------------------------------------------------------------

std::string ToShortString(std::string_view s) { return std::string(s.substr(0, mbcs::FitLength(s, kMaxShortString))); }

// ---- Locale comparison and case mapping ---------------------------------------------------

int LocaleCompare(uint32_t locale, const char* a, const char* b, bool ignoreCase, size_t n) {
  // Bytes after a terminator are not part of a string: a count beyond it stops there.
  std::string_view va = n != 0 ? std::string_view(a, strnlen(a, n)) : std::string_view(a);
  std::string_view vb = n != 0 ? std::string_view(b, strnlen(b, n)) : std::string_view(b);
  return LocaleCompare(locale, va, vb, ignoreCase);
}

int LocaleCompare(uint32_t locale, std::string_view a, std::string_view b, bool ignoreCase) {
  return mbcs::CompareLocale(locale, ignoreCase ? mbcs::kCompareNoCase : mbcs::kCompareCase, a, b);
}

// The platform never changes a text's length when mapping case, so every locale maps in place.
void LocaleUpper(uint32_t locale, char* s) { mbcs::MapCaseLocale(locale, mbcs::kUpperCase, s, strlen(s)); }
void LocaleLower(uint32_t locale, char* s) { mbcs::MapCaseLocale(locale, mbcs::kLowerCase, s, strlen(s)); }
void LocaleUpper(uint32_t locale, std::string& s) { mbcs::MapCaseLocale(locale, mbcs::kUpperCase, s); }
void LocaleLower(uint32_t locale, std::string& s) { mbcs::MapCaseLocale(locale, mbcs::kLowerCase, s); }

int CompareCharsLocale(uint32_t locale, std::string_view a, std::string_view b) { return mbcs::CompareLocale(locale, mbcs::kCompareCase, a, b); }

int CompareCharsLocale(uint32_t locale, const char* a, const char* b) {
  return CompareCharsLocale(locale, std::string_view(a, CharLengthAt(a)), std::string_view(b, CharLengthAt(b)));
}

int SameShortText(std::string_view a, std::string_view b) { return mbcs::CompareLocale(mbcs::kUserDefaultLocale, mbcs::kCompareNoCase, a, b); }

bool SameStringLists(uint32_t locale, const std::vector<std::string>* a, const std::vector<std::string>* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i) {
    if (LocaleCompare(locale, (*a)[i], (*b)[i], true) != 0) return false;
  }
  return true;
}

// ---- Pattern matching ---------------------------------------------------------------------
// Both matchers keep one backtrack point, at the last wildcard: on a mismatch the wildcard
// takes one more character of text and matching resumes after it. With '_' matching exactly
// one character this finds a match whenever there is one, in time bounded by text length
// times pattern length.

bool MatchLike(uint32_t locale, std::string_view text, std::string_view pattern, std::string_view escape) {
  std::string_view esc = escape.substr(0, escape.empty() ? 0 : mbcs::CharLength(escape, 0));
  auto isWild = [&](size_t p, char w) { return IsSingle(pattern, p, w) && !(esc.size() == 1 && esc[0] == w); };
  size_t t = 0;
  size_t p = 0;
  bool haveBack = false;
  size_t backP = 0;  // the '%' of the backtrack point
  size_t backT = 0;  // the text position that '%' matched up to
  for (;;) {
    // A pattern rest made only of '%' matches whatever text is left, the empty text included.
    size_t q = p;
    while (q < pattern.size() && isWild(q, '%')) ++q;
    if (q == pattern.size() && (q > p || t == text.size())) return true;
    bool mismatch = false;
    if (t == text.size()) {
      mismatch = true;
    } else {
      size_t pc = p;
      bool literal = false;
      if (!esc.empty() && pattern.compare(p, esc.size(), esc) == 0 && mbcs::CharLength(pattern, p) == esc.size()) {
        pc = p + esc.size();
        literal = true;
      }
      size_t tl = mbcs::CharLength(text, t);
      if (pc == pattern.size()) {
        mismatch = true;  // an escape that ends the pattern, or text left over
      } else if (!literal && isWild(pc, '%')) {
        haveBack = true;
        backP = pc;
        backT = t;
        p = pc + 1;
      } else if (!literal && isWild(pc, '_')) {
        t += tl;
        p = pc + 1;
      } else {
        size_t pl = mbcs::CharLength(pattern, pc);
        if (mbcs::EqualLocale(locale, mbcs::kCompareCase, text.substr(t, tl), pattern.substr(pc, pl))) {
          t += tl;
          p = pc + pl;
        } else {
          mismatch = true;
        }
      }
    }
    if (!mismatch) continue;
    if (!haveBack || backT >= text.size()) return false;
    backT = mbcs::NextCharPos(text, backT);
    t = backT;
    p = backP + 1;
  }
}

bool MatchWildcard(std::string_view text, std::string_view pattern, bool percentMode, std::string_view escape, bool caseSensitive) {
  const char wild = percentMode ? '%' : '*';
  const uint32_t flags = caseSensitive ? mbcs::kCompareCase : mbcs::kCompareNoCase;
  size_t t = 0;
  size_t p = 0;
  bool haveBack = false;
  size_t backP = 0;  // pattern position after the wildcard of the backtrack point
  size_t backT = 0;  // the text position that wildcard matched up to
  for (;;) {
    bool mismatch = false;
    if (t == text.size()) {
      // Giving a wildcard more text cannot help once the text is used up: what is left of the
      // pattern must be wildcards only.
      while (p < pattern.size() && IsSingle(pattern, p, wild)) ++p;
      return p == pattern.size();
    }
    if (p == pattern.size()) {
      mismatch = true;
    } else if (!escape.empty() && pattern.compare(p, escape.size(), escape) == 0 && p + escape.size() < pattern.size()) {
      size_t pc = p + escape.size();
      size_t pl = mbcs::CharLength(pattern, pc);
      size_t tl = mbcs::CharLength(text, t);
      if (mbcs::EqualLocale(mbcs::kUserDefaultLocale, flags, text.substr(t, tl), pattern.substr(pc, pl))) {
        t += tl;
        p = pc + pl;
      } else {
        mismatch = true;
      }
    } else if (IsSingle(pattern, p, wild)) {
      haveBack = true;
      backP = p + 1;
      backT = t;
      p = backP;
    } else if (percentMode && IsSingle(pattern, p, '_')) {
      t = mbcs::NextCharPos(text, t);
      ++p;
    } else {
      size_t pl = mbcs::CharLength(pattern, p);
      size_t tl = mbcs::CharLength(text, t);
      if (mbcs::EqualLocale(mbcs::kUserDefaultLocale, flags, text.substr(t, tl), pattern.substr(p, pl))) {
        t += tl;
        p += pl;
      } else {
        mismatch = true;
      }
    }
    if (!mismatch) continue;
    if (!haveBack) return false;
    backT = mbcs::NextCharPos(text, backT);
    t = backT;
    p = backP;
  }
}

// ---- Character classes --------------------------------------------------------------------

bool IsIdentStart(char c) {
  auto b = static_cast<unsigned char>(c);
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
}

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigitChar(c); }

bool IsIdentExtraChar(char c) { return c == '!' || c == '$' || c == '@'; }

bool IsOperatorChar(char c) { return c != 0 && std::strchr("*+,-./:;<=>\\`", c) != nullptr; }

// ---- Bits and character sets --------------------------------------------------------------

bool BitIsSet(uint32_t mask, unsigned n) { return n < 32 && ((mask >> n) & 1u) != 0; }

void SetBitTo(uint32_t& mask, unsigned n, bool on) {
  if (n >= 32) return;
  if (on) {
    mask |= 1u << n;
  } else {
    mask &= ~(1u << n);
  }
}

TCharSet StringToCharSet(std::string_view s) {
  TCharSet set{};
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    set[b >> 3] = static_cast<uint8_t>(set[b >> 3] | (1u << (b & 7)));
  }
  return set;
}

std::string CharSetToString(const TCharSet& set) {
  std::string s;
  for (unsigned c = 1; c < 256; ++c) {
    if (CharInSet(set, static_cast<unsigned char>(c))) s.push_back(static_cast<char>(c));
  }
  return s;
}

// ---- String routines ----------------------------------------------------------------------

void SplitFirst(std::string& s, char separator, std::string& token) {
  for (size_t i = 0; i < s.size(); i = mbcs::NextCharPos(s, i)) {
    if (IsSingle(s, i, separator)) {
      token = s.substr(0, i);
      s.erase(0, i + 1);
      return;
    }
  }
  token = std::move(s);
  s.clear();
}

void SplitWords(std::string_view text, std::vector<std::string>& list) {
  list.clear();
  std::string rest(text);
  std::string word;
  while (!rest.empty()) {
    SplitFirst(rest, ' ', word);
    list.push_back(word);
  }
}

std::string PadLeft(std::string_view s, size_t width, char c) {
  if (s.size() >= width) return std::string(s);
  return std::string(width - s.size(), c) + std::string(s);
}

std::string CopyLeft(std::string_view s, size_t n) { return WholeCharsWithin(s, 0, n); }

std::string CopyTail(std::string_view s, size_t n) { return WholeCharsWithin(s, n >= s.size() ? 0 : s.size() - n, s.size()); }

std::string CopyMid(std::string_view s, size_t start, size_t n) {
  size_t begin = start == 0 ? 0 : start - 1;
  if (begin >= s.size()) return {};
  size_t end = n > s.size() - begin ? s.size() : begin + n;
  return WholeCharsWithin(s, begin, end);
}

size_t PosStr(std::string_view sub, std::string_view s) {
  size_t i = FindChars(sub, s, 0);
  return i == std::string_view::npos ? 0 : i + 1;
}

size_t LastPosStr(std::string_view sub, std::string_view s) {
  size_t last = 0;
  for (size_t i = FindChars(sub, s, 0); i != std::string_view::npos; i = FindChars(sub, s, mbcs::NextCharPos(s, i))) last = i + 1;
  return last;
}

std::string RemoveLineBreaks(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s) {
    if (c != '\r' && c != '\n') r.push_back(c);
  }
  return r;
}

std::string UnescapeQuotes(char quote, std::string_view s) {
  // Most values hold no quote at all; a quote byte is never a trail byte, so none means no change.
  if (std::none_of(s.begin(), s.end(), [](char c) { return c == '"' || c == '\''; })) return std::string(s);
  auto handled = [quote](char c) {
    if (quote == '"') return c == '"';
    if (quote == '\'') return c == '\'';
    return c == '"' || c == '\'';
  };
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); i = mbcs::NextCharPos(s, i)) starts.push_back(i);
  std::vector<bool> drop(s.size(), false);
  for (size_t k = starts.size(); k >= 2;) {
    size_t i = starts[k - 1];
    size_t j = starts[k - 2];
    if (i == j + 1 && s[i] == s[j] && handled(s[i]) && mbcs::CharLength(s, i) == 1) {
      drop[i] = true;
      k -= 2;
    } else {
      k -= 1;
    }
  }
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (!drop[i]) r.push_back(s[i]);
  }
  return r;
}

// ---- Routines of the expression function library -----------------------------------------

void StrTrimLeftChar(char* s, char c) {
  std::string_view v(s);
  size_t i = 0;
  while (i < v.size() && IsSingle(v, i, c)) ++i;
  if (i > 0) std::memmove(s, s + i, v.size() - i + 1);
}

void StrTrimRightChar(char* s, char c) {
  std::string_view v(s);
  size_t keep = 0;  // end of the last character that is not c
  for (size_t i = 0; i < v.size(); i = mbcs::NextCharPos(v, i)) {
    if (!IsSingle(v, i, c)) keep = mbcs::NextCharPos(v, i);
  }
  s[keep] = 0;
}

void StrTrimChar(char* s, char c) {
  StrTrimRightChar(s, c);
  StrTrimLeftChar(s, c);
}

std::string StrLeftChars(std::string_view s, size_t n) { return CopyLeft(s, n); }

std::string StrRightChars(std::string_view s, size_t n) { return CopyTail(s, n); }

std::string StrRepeat(std::string_view s, int32_t n, size_t maxBytes) {
  std::string r(s);
  for (int32_t i = 1; i < n && !s.empty() && r.size() < maxBytes; ++i) r += s;
  r.resize(mbcs::FitLength(r, maxBytes));
  return r;
}

size_t StrPosition(std::string_view sub, std::string_view s) { return PosStr(sub, s); }

size_t StrOccurs(std::string_view sub, std::string_view s) {
  size_t count = 0;
  for (size_t i = FindChars(sub, s, 0); i != std::string_view::npos; i = FindChars(sub, s, i + sub.size())) ++count;
  return count;
}

size_t StrReplacedLength(std::string_view oldText, std::string_view newText, std::string_view s) {
  if (oldText.empty() || oldText == newText) return s.size();
  size_t count = StrOccurs(oldText, s);
  return s.size() - count * oldText.size() + count * newText.size();
}

std::string StrReplaceAll(std::string_view oldText, std::string_view newText, std::string_view s) {
  if (oldText.empty() || oldText == newText) return std::string(s);
  std::string r;
  size_t from = 0;
  for (size_t i = FindChars(oldText, s, 0); i != std::string_view::npos; i = FindChars(oldText, s, from)) {
    r.append(s.substr(from, i - from));
    r.append(newText);
    from = i + oldText.size();
  }
  r.append(s.substr(from));
  return r;
}

// ---- Path routines ------------------------------------------------------------------------

std::string FixPathDelimiters(std::string_view path) {
  std::string r(path);
  for (size_t i = 0; i < r.size(); i = mbcs::NextCharPos(r, i)) {
    if (IsSingle(r, i, '\\')) r[i] = kDelimiter;
  }
  return ToShortString(r);
}

std::string AddTrailingBackslash(std::string_view path) {
  std::string r(Trim(path));
  if (!r.empty() && r.back() != kDelimiter) r.push_back(kDelimiter);
  return ToShortString(r);
}

// '/' (0x2F) is never a trail byte, so the delimiter tests below may look at single bytes.
std::string RemoveTrailingBackslash(std::string_view path) {
  std::string_view r = Trim(path);
  if (!r.empty() && r.back() == kDelimiter) r.remove_suffix(1);
  return ToShortString(r);
}

std::string RemoveLeadingBackslash(std::string_view path) {
  std::string_view r = Trim(path);
  if (!r.empty() && r.front() == kDelimiter) r.remove_prefix(1);
  return ToShortString(r);
}

std::string StripTrailingBackslashes(std::string_view path) {
  std::string r = RemoveTrailingBackslash(path);
  while (!Trim(r).empty() && Trim(r).back() == kDelimiter) r = RemoveTrailingBackslash(r);
  return r;
}

std::string StripLeadingBackslashes(std::string_view path) {
  std::string r = RemoveLeadingBackslash(path);
  while (!Trim(r).empty() && Trim(r).front() == kDelimiter) r = RemoveLeadingBackslash(r);
  return r;
}

std::string StripBackslashes(std::string_view path) { return StripTrailingBackslashes(StripLeadingBackslashes(path)); }

bool HasPathPart(std::string_view name) {
  for (size_t i = 0; i < name.size(); i = mbcs::NextCharPos(name, i)) {
    if (IsSingle(name, i, ':') || IsSingle(name, i, '/') || IsSingle(name, i, '\\')) return true;
  }
  return false;
}

bool IsMemoryPath(std::string_view path) { return SameFileText(StripBackslashes(FixPathDelimiters(path)), "Memory"); }

std::string RemoveFileExt(std::string_view name, std::string_view ext) {
  size_t dot = ExtensionDot(name);
  if (dot != std::string_view::npos && (ext.empty() || SameFileText(name.substr(dot), ext))) name = name.substr(0, dot);
  return ToShortString(name);
}

std::string FileNameNoExt(std::string_view path, std::string_view ext) {
  size_t cut = path.find_last_of(":/");
  return RemoveFileExt(cut == std::string_view::npos ? path : path.substr(cut + 1), ext);
}

std::string ForceFileExt(std::string_view name, std::string_view expected, std::string_view newExt) {
  std::string_view t = Trim(name);
  size_t dot = ExtensionDot(t);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : t.substr(dot);
  std::string r(SameFileText(ext, expected) && dot != std::string_view::npos ? t.substr(0, dot) : t);
  r.append(newExt);
  return ToShortString(r);
}

// ---- Scrambling ---------------------------------------------------------------------------

void XorScramble(uint8_t* buffer, uint16_t count, uint8_t keyA, uint8_t keyB) {
  for (uint16_t i = 0; i < count; ++i) {
    buffer[i] = static_cast<uint8_t>(buffer[i] ^ keyA ^ keyB);
    keyA = static_cast<uint8_t>(keyA + 1);
    keyB = static_cast<uint8_t>(keyB - 1);
  }
}
