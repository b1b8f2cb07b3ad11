#include "engine/core/DataLocale.h"

void TDataLocale::GetSortTable(uint8_t table[256]) {
  if (!Built) {
    for (int i = 0; i < 256; ++i) SortTable[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    Built = true;
  }
  for (int i = 0; i < 256; ++i) table[i] = SortTable[static_cast<size_t>(i)];
}
