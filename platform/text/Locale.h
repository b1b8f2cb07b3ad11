// Locale ids and the list of languages the system offers for collation.
//
// A locale id is 32 bits: the language id in the low word (sublanguage * 1024 + primary
// language) and the sort id in the high word. Id 0 is no locale: bytes compare as they are.
// Every id in the list maps to an ICU locale, through which its strings collate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mbcs {

struct LocaleInfo {
  uint32_t id;               // locale id (sort id 0)
  std::string name;          // English name as the system lists it, e.g. "Japanese"
  std::string abbreviation;  // three letters, e.g. "JPN"
  const char* icuName;       // the ICU locale that collates it, e.g. "ja_JP"
};

// The languages the system lists, in its order. Fixed: the platform has no such list of its own.
const std::vector<LocaleInfo>& SystemLocales();

// True for an id of the list, with sort id 0, or with a sort id the language knows
// (German (Germany) with sort id 1, the phone book order).
bool IsInstalledLocale(uint32_t id);

// The ICU locale name for an id, or nullptr when the id is not installed.
const char* IcuLocaleName(uint32_t id);

// Japanese (0x0411): the locale of the class library's "user's default locale" comparisons.
// Fixed rather than read from the environment, so that results do not depend on the machine.
inline constexpr uint32_t kUserDefaultLocale = 0x0411;

}  // namespace mbcs
