/*
 * Keeps a string list ordered and searched by one locale-aware, case-blind comparison. Sorting and
 * every lookup use LocaleID, and the three public lookups differ only in the match mode and start
 * they hand to one binary search, so the list must already be sorted under the current LocaleID.
 */
#include "engine/core/LocaleStringList.h"

#include "engine/core/StringRoutines.h"

int TLocaleStringList::CompareStrings(std::string_view a, std::string_view b) const {
  return LocaleCompare(LocaleID, a, b, true);
}

void TLocaleStringList::Sort() {
  CustomSort([this](TStringList* list, int i, int j) { return CompareStrings(list->Get(i), list->Get(j)); });
}

bool TLocaleStringList::Find(const std::string& s, int& index) const { return Search(s, index, 0, TMatch::Whole, 0); }

bool TLocaleStringList::FindWildcard(const std::string& s, int& index) const {
  return Search(s, index, 0, TMatch::Wildcard, 0);
}

// The incoming index is passed by value as the lower bound before Search overwrites it with the
// result.
bool TLocaleStringList::FindPrefix(const std::string& s, int& index, uint16_t n) const {
  return Search(s, index, index, TMatch::Prefix, n);
}

bool TLocaleStringList::Search(const std::string& s, int& index, int low, TMatch match, uint16_t n) const {
  int high = Count() - 1;
  bool found = false;
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    const std::string entry = Get(mid);
    int c;
    if (match == TMatch::Wildcard && !entry.empty() && entry.back() == '*') {
      // Compare the entry without its star against as much of s.
      const size_t len = entry.size() - 1;
      c = LocaleCompare(LocaleID, std::string_view(entry).substr(0, len),
                        std::string_view(s).substr(0, len < s.size() ? len : s.size()), true);
    } else if (match == TMatch::Prefix && n != 0) {
      c = LocaleCompare(LocaleID, entry.c_str(), s.c_str(), true, n);
    } else {
      c = LocaleCompare(LocaleID, entry, s, true);
    }
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      // A hit has already moved high below mid. With dupAccept the search goes on leftwards to the
      // first equal entry; otherwise low = mid ends the loop with index on this one.
      if (c == 0) {
        found = true;
        if (Duplicates != dupAccept) low = mid;
      }
    }
  }
  // Without a hit, low is where s would be inserted.
  index = low;
  return found;
}
