#include "engine/core/DataLocale.h"

#include <algorithm>

#include "platform/text/Collation.h"

namespace {

// Orders two character codes as one-character strings under the locale; bytes at locale 0.
int CompareSortChars(uint32_t locale, uint8_t a, uint8_t b) {
  if (locale == 0) return a < b ? -1 : (a > b ? 1 : 0);
  const char sa = static_cast<char>(a);
  const char sb = static_cast<char>(b);
  return mbcs::CompareLocale(locale, mbcs::kCompareCase, std::string_view(&sa, 1), std::string_view(&sb, 1));
}

}  // namespace

void TDataLocale::GetSortTable(uint8_t table[256]) {
  std::call_once(Built, [this] {
    for (int i = 0; i < 256; ++i) SortTable[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    if (LocaleID != 0) {
      // Characters that compare equal keep their code order, so the table is the same on
      // every run.
      std::stable_sort(SortTable.begin(), SortTable.end(),
                       [this](uint8_t a, uint8_t b) { return CompareSortChars(LocaleID, a, b) < 0; });
    }
  });
  std::copy(SortTable.begin(), SortTable.end(), table);
}
