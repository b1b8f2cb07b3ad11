/*
 * Maps a locale id to the ICU locale that collates it, using one fixed table. IcuLocaleName splits
 * the id into language and sort halves and searches the table; IsInstalledLocale asks it the same
 * question, so the two cannot disagree. The table is built on first use and is constant
 * afterwards.
 */
#include "platform/text/Locale.h"

namespace mbcs {

namespace {

// Puts the sublanguage above the ten bits of the primary language: Lang(0x11, 0x01) is 1024 + 17 =
// 0x0411, Japanese.
constexpr uint32_t Lang(uint32_t primary, uint32_t sub) { return sub * 1024 + primary; }

}  // namespace

const std::vector<LocaleInfo>& SystemLocales() {
  // Ordered by language id, as the system enumerates them.
  static const std::vector<LocaleInfo> list = {
      {Lang(0x04, 0x01), "Chinese (Taiwan)", "CHT", "zh_TW"},
      {Lang(0x04, 0x02), "Chinese (People's Republic of China)", "CHS", "zh_CN"},
      {Lang(0x05, 0x01), "Czech", "CSY", "cs_CZ"},
      {Lang(0x06, 0x01), "Danish", "DAN", "da_DK"},
      {Lang(0x07, 0x01), "German (Germany)", "DEU", "de_DE"},
      {Lang(0x08, 0x01), "Greek", "ELL", "el_GR"},
      {Lang(0x09, 0x01), "English (United States)", "ENU", "en_US"},
      {Lang(0x09, 0x02), "English (United Kingdom)", "ENG", "en_GB"},
      {Lang(0x0A, 0x03), "Spanish (Spain)", "ESN", "es_ES"},
      {Lang(0x0B, 0x01), "Finnish", "FIN", "fi_FI"},
      {Lang(0x0C, 0x01), "French (France)", "FRA", "fr_FR"},
      {Lang(0x0E, 0x01), "Hungarian", "HUN", "hu_HU"},
      {Lang(0x10, 0x01), "Italian (Italy)", "ITA", "it_IT"},
      {Lang(0x11, 0x01), "Japanese", "JPN", "ja_JP"},
      {Lang(0x12, 0x01), "Korean", "KOR", "ko_KR"},
      {Lang(0x13, 0x01), "Dutch (Netherlands)", "NLD", "nl_NL"},
      {Lang(0x14, 0x01), "Norwegian (Bokmal)", "NOR", "nb_NO"},
      {Lang(0x15, 0x01), "Polish", "PLK", "pl_PL"},
      {Lang(0x16, 0x01), "Portuguese (Brazil)", "PTB", "pt_BR"},
      {Lang(0x16, 0x02), "Portuguese (Portugal)", "PTG", "pt_PT"},
      {Lang(0x19, 0x01), "Russian", "RUS", "ru_RU"},
      {Lang(0x1D, 0x01), "Swedish", "SVE", "sv_SE"},
      {Lang(0x1F, 0x01), "Turkish", "TRK", "tr_TR"},
  };
  return list;
}

const char* IcuLocaleName(uint32_t id) {
  uint32_t lang = id & 0xFFFF;
  uint32_t sort = id >> 16;
  for (const LocaleInfo& l : SystemLocales()) {
    if (l.id != lang) continue;
    if (sort == 0) return l.icuName;
    // 0x10407 splits into language 0x0407 and sort id 1, which selects this order; another nonzero
    // sort id gives nullptr instead of falling back to the plain language.
    if (sort == 1 && lang == Lang(0x07, 0x01)) return "de_DE@collation=phonebook";
    return nullptr;
  }
  return nullptr;
}

bool IsInstalledLocale(uint32_t id) { return IcuLocaleName(id) != nullptr; }

}  // namespace mbcs
