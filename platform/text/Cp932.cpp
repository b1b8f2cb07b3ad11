#include "platform/text/Cp932.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace mbcs {

namespace {

// glibc's "CP932" keeps 0x5C as the backslash, knows the NEC and IBM extension rows (which the
// plain "SJIS" table does not), and maps the control codes to themselves (ICU's "windows-31j"
// swaps 0x1A, 0x1C and 0x7F).
constexpr const char* kCodePage = "CP932";

std::optional<std::string> Convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.resize(in.size() * 3 + 8);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  size_t done = 0;
  bool ok = true;
  while (srcLeft > 0) {
    char* dst = out.data() + done;
    size_t dstLeft = out.size() - done;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    done = out.size() - dstLeft;
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      ok = false;  // EILSEQ or EINVAL: not convertible
      break;
    }
    if (r != 0) {  // irreversible conversions mean a character was replaced
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(done);
  return out;
}

// Code of a character: the byte for a single byte, lead * 256 + trail for a pair. Single
// bytes stay below 0x100 and pairs start at 0x8140, so one table holds both.
unsigned CharCode(std::string_view ch) {
  auto b0 = static_cast<unsigned char>(ch[0]);
  return ch.size() == 2 ? (b0 << 8) | static_cast<unsigned char>(ch[1]) : b0;
}

// The UTF-16 form of every code page 932 character, read once from the converter: collation
// converts whole strings character by character, and a table lookup cannot fail midway.
class DecodeTable {
 public:
  DecodeTable() {
    table_.fill(kNoChar);
    iconv_t cd = iconv_open("UTF-16LE", kCodePage);
    if (cd == reinterpret_cast<iconv_t>(-1)) return;  // every character then counts as invalid
    for (unsigned b = 0; b < 0x100; ++b) {
      if (IsLeadByte(static_cast<unsigned char>(b))) continue;
      char in[1] = {static_cast<char>(b)};
      table_[b] = DecodeOne(cd, in, 1);
    }
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
      if (!IsLeadByte(static_cast<unsigned char>(lead))) continue;
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
        char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        table_[(lead << 8) | trail] = DecodeOne(cd, in, 2);
      }
    }
    iconv_close(cd);
  }
  char16_t operator[](unsigned code) const { return table_[code]; }

 private:
  static char16_t DecodeOne(iconv_t cd, char* in, size_t n) {
    char out[8];
    char* src = in;
    size_t srcLeft = n;
    char* dst = out;
    size_t dstLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (r != 0 || srcLeft != 0 || sizeof out - dstLeft != 2) return kNoChar;  // not one BMP unit
    auto u = static_cast<char16_t>(static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8));
    return u == kNoChar ? kNoChar : u;
  }

  std::array<char16_t, 0x10000> table_;  // indexed by CharCode; kNoChar where no character
};

const DecodeTable& Decoder() {
  static const auto table = std::make_unique<DecodeTable>();
  return *table;
}

}  // namespace

size_t CharStartAt(std::string_view s, size_t i) {
  // Bytes outside the lead range end a character wherever they stand, so the character
  // containing s[i] is decided by the parity of the lead-range run just before it.
  size_t run = 0;
  while (run < i && IsLeadByte(static_cast<unsigned char>(s[i - 1 - run]))) ++run;
  return (run % 2 == 1) ? i - 1 : i;
}

size_t FitLength(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s.size();
  return CharStartAt(s, maxBytes);
}

size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i = NextCharPos(s, i)) ++n;
  return n;
}

void UpperAscii(char* s, size_t n) {
  for (size_t i = 0; i < n;) {
    if (i + 1 < n && IsLeadByte(static_cast<unsigned char>(s[i]))) {
      i += 2;
      continue;
    }
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
    ++i;
  }
}

void LowerAscii(char* s, size_t n) {
  for (size_t i = 0; i < n;) {
    if (i + 1 < n && IsLeadByte(static_cast<unsigned char>(s[i]))) {
      i += 2;
      continue;
    }
    if (s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] - 'A' + 'a');
    ++i;
  }
}

std::optional<std::string> Cp932ToUtf8(std::string_view cp932) { return Convert("UTF-8", kCodePage, cp932); }

std::optional<std::string> Utf8ToCp932(std::string_view utf8) {
  // Each byte below 0x80 is its own character in both, the same in each.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(utf8);
  std::optional<std::string> cp932 = Convert(kCodePage, "UTF-8", utf8);
  // The converter puts a look-alike in place of a few characters (the yen sign becomes the
  // backslash, the wave dash the full-width tilde) without counting it as a replacement: only
  // a text that comes back as it was has a code page 932 form. A file name read from the disk
  // must never turn into a delimiter or into another file's name.
  if (cp932 && Convert("UTF-8", kCodePage, *cp932) != utf8) return std::nullopt;
  return cp932;
}

const char* Cp932Text(const char* utf8) {
  // Keyed by the text, so a text written in several places is held once; the map's nodes
  // never move, so the pointers handed out stay valid.
  static std::mutex lock;
  static std::unordered_map<std::string, std::string> texts;
  std::lock_guard<std::mutex> guard(lock);
  auto found = texts.find(utf8);
  if (found == texts.end()) {
    std::optional<std::string> cp932 = Utf8ToCp932(utf8);
    if (!cp932) throw std::logic_error(std::string("text without a code page 932 form: ") + utf8);
    found = texts.emplace(utf8, std::move(*cp932)).first;
  }
  return found->second.c_str();
}

char16_t CharToUtf16(std::string_view ch) {
  if (ch.empty() || ch.size() > 2) return kNoChar;
  if (ch.size() == 2 && !IsLeadByte(static_cast<unsigned char>(ch[0]))) return kNoChar;
  return Decoder()[CharCode(ch)];
}

std::string Utf16ToChar(char16_t u) {
  if (u == kNoChar || (u >= 0xD800 && u <= 0xDFFF)) return {};
  char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  char out[4];
  {
    static std::mutex lock;  // one converter shared by all threads; iconv_t is not thread-safe
    static iconv_t cd = iconv_open(kCodePage, "UTF-16LE");
    std::lock_guard<std::mutex> guard(lock);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    char* src = in;
    size_t srcLeft = 2;
    char* dst = out;
    size_t dstLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (r != 0 || srcLeft != 0) return {};
    std::string bytes(out, sizeof out - dstLeft);
    // glibc maps a few code points to a look-alike ("best fit"); only a true round trip counts.
    if (bytes.empty() || CharToUtf16(bytes) != u) return {};
    return bytes;
  }
}

void Cp932ToUtf16Lenient(std::string_view s, std::u16string& out) {
  const DecodeTable& table = Decoder();
  out.reserve(out.size() + s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = CharLength(s, i);
    char16_t u = table[CharCode(s.substr(i, n))];
    if (u != kNoChar) {
      out.push_back(u);
    } else {
      for (size_t k = 0; k < n; ++k) out.push_back(static_cast<char16_t>(kInvalidByteBase + static_cast<unsigned char>(s[i + k])));
    }
    i += n;
  }
}

std::string FoldFileName(std::string_view s) {
  std::string r(s);
  UpperAscii(r);
  return r;
}

}  // namespace mbcs
