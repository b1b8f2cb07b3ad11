// TLocaleStringList: a sorted string list whose order and equality come from a table's
// locale (ignoring case) instead of the user's. Cursors keep field names, stop words and the
// words of a text search in such lists.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/StringList.h"

class TLocaleStringList : public TStringList {
 public:
  uint32_t GetLocaleID() const { return LocaleID; }
  void SetLocaleID(uint32_t id) { LocaleID = id; }

  // Binary search comparing whole strings.
  bool Find(const std::string& s, int& index) const override;
  // Sorts by the locale, ignoring case.
  void Sort() override;
  // As Find, but an entry ending in '*' matches every string that begins with the rest of it.
  bool FindWildcard(const std::string& s, int& index) const;
  // As Find, comparing the first n bytes only (0: whole strings), and searching from the index
  // passed in.
  bool FindPrefix(const std::string& s, int& index, uint16_t n) const;

 protected:
  int CompareStrings(std::string_view a, std::string_view b) const override;

 private:
  enum class TMatch { Whole, Wildcard, Prefix };
  bool Search(const std::string& s, int& index, int low, TMatch match, uint16_t n) const;

  uint32_t LocaleID = 0;  // 0: byte order of the upper-cased strings
};
