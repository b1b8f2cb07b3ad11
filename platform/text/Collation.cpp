#include "platform/text/Collation.h"

#include <array>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include "platform/text/Cp932.h"
#include "platform/text/Locale.h"

namespace mbcs {

namespace {

// Code of a character as the decode table indexes it: the byte, or lead * 256 + trail.
unsigned CharCode(const char* ch, size_t n) {
  auto b0 = static_cast<unsigned char>(ch[0]);
  return n == 2 ? (b0 << 8) | static_cast<unsigned char>(ch[1]) : b0;
}

int CompareBytes(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// For each character code, the code of its upper- or lower-case form (itself when none).
using CaseTable = std::array<uint16_t, 0x10000>;

std::unique_ptr<CaseTable> BuildCaseTable(const std::string& icuName, bool upper) {
  auto table = std::make_unique<CaseTable>();
  for (unsigned code = 0; code < table->size(); ++code) (*table)[code] = static_cast<uint16_t>(code);
  for (unsigned code = 0; code < table->size(); ++code) {
    char ch[2];
    size_t n;
    if (code < 0x100) {
      if (IsLeadByte(static_cast<unsigned char>(code))) continue;
      ch[0] = static_cast<char>(code);
      n = 1;
    } else {
      if (!IsLeadByte(static_cast<unsigned char>(code >> 8))) continue;
      ch[0] = static_cast<char>(code >> 8);
      ch[1] = static_cast<char>(code & 0xFF);
      n = 2;
    }
    char16_t u = CharToUtf16(std::string_view(ch, n));
    if (u == kNoChar) continue;
    if (!u_hasBinaryProperty(u, upper ? UCHAR_CHANGES_WHEN_UPPERCASED : UCHAR_CHANGES_WHEN_LOWERCASED)) continue;
    // The locale's own mapping first, then the locale-independent one.
    char16_t candidates[2] = {kNoChar, kNoChar};
    UChar src[1] = {u};
    UChar dst[4];
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = upper ? u_strToUpper(dst, 4, src, 1, icuName.c_str(), &err) : u_strToLower(dst, 4, src, 1, icuName.c_str(), &err);
    if (U_SUCCESS(err) && len == 1) candidates[0] = dst[0];
    UChar32 simple = upper ? u_toupper(u) : u_tolower(u);
    if (simple <= 0xFFFF) candidates[1] = static_cast<char16_t>(simple);
    for (char16_t m : candidates) {
      if (m == kNoChar || m == u) continue;
      std::string bytes = Utf16ToChar(m);
      if (bytes.size() != n) continue;
      (*table)[code] = static_cast<uint16_t>(CharCode(bytes.data(), n));
      break;
    }
  }
  return table;
}

std::string IcuNameFor(uint32_t id) {
  if (const char* name = IcuLocaleName(id)) return name;
  char buf[ULOC_FULLNAME_CAPACITY];
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = uloc_getLocaleForLCID(id, buf, sizeof buf, &err);
  if (U_SUCCESS(err) && err != U_STRING_NOT_TERMINATED_WARNING && len > 0) return std::string(buf, static_cast<size_t>(len));
  return "";  // ICU's root collation and case mapping
}

// What one locale id needs: its collator and, built on first use, its two case tables.
struct LocaleServices {
  std::string icuName;                     // ICU locale, "" for root
  UCollator* collator = nullptr;           // identical strength; shared read-only by all threads
  std::atomic<const CaseTable*> upper{};   // set once under the registry lock, then read freely
  std::atomic<const CaseTable*> lower{};
  std::unique_ptr<CaseTable> upperOwned;   // owners of the two tables
  std::unique_ptr<CaseTable> lowerOwned;

  ~LocaleServices() {
    if (collator != nullptr) ucol_close(collator);
  }
};

// Locale services by id, created on first use and kept for the life of the process.
// Guarded by lock_; a LocaleServices never moves or dies once made, so its pointer is used
// without the lock.
class Registry {
 public:
  LocaleServices& Get(uint32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    auto& slot = services_[id];
    if (!slot) {
      slot = std::make_unique<LocaleServices>();
      slot->icuName = IcuNameFor(id);
      UErrorCode err = U_ZERO_ERROR;
      slot->collator = ucol_open(slot->icuName.c_str(), &err);
      if (U_FAILURE(err)) {
        if (slot->collator != nullptr) ucol_close(slot->collator);
        err = U_ZERO_ERROR;
        slot->collator = ucol_open("", &err);
        if (U_FAILURE(err)) slot->collator = nullptr;
      }
      if (slot->collator != nullptr) ucol_setStrength(slot->collator, UCOL_IDENTICAL);
    }
    return *slot;
  }

  const CaseTable& Table(LocaleServices& s, bool upper) {
    std::atomic<const CaseTable*>& ref = upper ? s.upper : s.lower;
    if (const CaseTable* t = ref.load(std::memory_order_acquire)) return *t;
    std::lock_guard<std::mutex> guard(lock_);
    if (const CaseTable* t = ref.load(std::memory_order_relaxed)) return *t;
    std::unique_ptr<CaseTable>& owned = upper ? s.upperOwned : s.lowerOwned;
    owned = BuildCaseTable(s.icuName, upper);
    ref.store(owned.get(), std::memory_order_release);
    return *owned;
  }

 private:
  std::mutex lock_;
  std::unordered_map<uint32_t, std::unique_ptr<LocaleServices>> services_;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// The services of a locale, through a one-entry cache per thread so that a run of
// comparisons under one locale takes no lock.
LocaleServices& ServicesFor(uint32_t id) {
  thread_local uint32_t lastId = 0;
  thread_local LocaleServices* last = nullptr;
  if (last == nullptr || lastId != id) {
    last = &TheRegistry().Get(id);
    lastId = id;
  }
  return *last;
}

}  // namespace

int CompareLocale(uint32_t locale, uint32_t flags, std::string_view a, std::string_view b) {
  std::string ua;
  std::string ub;
  if (flags & kIgnoreCase) {
    ua.assign(a);
    ub.assign(b);
    MapCaseLocale(locale, kUpperCase, ua);
    MapCaseLocale(locale, kUpperCase, ub);
    a = ua;
    b = ub;
  }
  if (locale == 0 || a == b) return CompareBytes(a, b);
  LocaleServices& services = ServicesFor(locale);
  thread_local std::u16string wa;
  thread_local std::u16string wb;
  wa.clear();
  wb.clear();
  Cp932ToUtf16Lenient(a, wa);
  Cp932ToUtf16Lenient(b, wb);
  if (services.collator == nullptr || wa.size() > INT32_MAX || wb.size() > INT32_MAX) return CompareBytes(a, b);
  UCollationResult r = ucol_strcoll(services.collator, reinterpret_cast<const UChar*>(wa.data()), static_cast<int32_t>(wa.size()),
                                    reinterpret_cast<const UChar*>(wb.data()), static_cast<int32_t>(wb.size()));
  if (r == UCOL_EQUAL) return CompareBytes(a, b);  // two forms of one character: bytes decide
  return r == UCOL_LESS ? -1 : 1;
}

bool EqualLocale(uint32_t locale, uint32_t flags, std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;  // case mapping keeps the length
  if (a == b) return true;
  if ((flags & kIgnoreCase) == 0) return false;
  std::string ua(a);
  std::string ub(b);
  MapCaseLocale(locale, kUpperCase, ua);
  MapCaseLocale(locale, kUpperCase, ub);
  return ua == ub;
}

void MapCaseLocale(uint32_t locale, uint32_t flags, char* s, size_t n) {
  bool upper = (flags & kUpperCase) != 0;
  if (!upper && (flags & kLowerCase) == 0) return;
  if (locale == 0) {
    if (upper) {
      UpperAscii(s, n);
    } else {
      LowerAscii(s, n);
    }
    return;
  }
  const CaseTable& table = TheRegistry().Table(ServicesFor(locale), upper);
  for (size_t i = 0; i < n;) {
    size_t len = (i + 1 < n && IsLeadByte(static_cast<unsigned char>(s[i]))) ? 2 : 1;
    unsigned code = CharCode(s + i, len);
    unsigned mapped = table[code];
    if (mapped != code) {
      if (len == 2) {
        s[i] = static_cast<char>(mapped >> 8);
        s[i + 1] = static_cast<char>(mapped & 0xFF);
      } else {
        s[i] = static_cast<char>(mapped);
      }
    }
    i += len;
  }
}

}  // namespace mbcs
