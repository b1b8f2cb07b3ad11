/*
 * Tests a string list that orders and searches its entries by a locale id. Except for the
 * duplicates test, the lists come from a helper that sets the locale first, adds the strings
 * unsorted and turns sorting on last. The searches return whether they matched and pass a position
 * through their index argument.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/LocaleStringList.h"

namespace {

std::unique_ptr<TLocaleStringList> MakeSorted(uint32_t locale, std::initializer_list<const char*> items) {
  auto l = std::make_unique<TLocaleStringList>();
  l->SetLocaleID(locale);
  for (const char* s : items) l->Add(s);
  l->SetSorted(true);
  return l;
}

TEST(LocaleStringListTest, FindIgnoresCaseUnderTheLocale) {
  for (uint32_t locale : {0u, 0x0409u, 0x0411u}) {
    auto list = MakeSorted(locale, {"Pear", "Apple", "banana"});
    TLocaleStringList& l = *list;
    int index = -1;
    EXPECT_TRUE(l.Find("apple", index)) << locale;
    EXPECT_EQ(l[index], "Apple");
    EXPECT_FALSE(l.Find("cherry", index));
  }
}

TEST(LocaleStringListTest, LocaleZeroOrdersByUpperCasedBytes) {
  auto list = MakeSorted(0, {"b", "_x", "A", "a1"});
    TLocaleStringList& l = *list;
  // Upper-cased: "B", "_X", "A", "A1"; bytes: 'A' (0x41) < 'A1' < 'B' (0x42) < '_' (0x5F).
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l[0], "A");
  EXPECT_EQ(l[1], "a1");
  EXPECT_EQ(l[2], "b");
  EXPECT_EQ(l[3], "_x");
}

TEST(LocaleStringListTest, WildcardEntries) {
  auto list = MakeSorted(0x0409, {"abc*", "xyz"});
    TLocaleStringList& l = *list;
  // The star may stand for nothing and case is ignored, so "ABC" matches "abc*", while "ab" is too
  // short.
  int index = 0;
  EXPECT_TRUE(l.FindWildcard("abcdef", index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(l.FindWildcard("ABC", index));
  EXPECT_FALSE(l.FindWildcard("ab", index));
  EXPECT_TRUE(l.FindWildcard("xyz", index));
  EXPECT_FALSE(l.FindWildcard("xyzz", index)) << "only a star entry matches a longer word";
}

TEST(LocaleStringListTest, PrefixSearchStartsAtTheGivenIndex) {
  auto list = MakeSorted(0, {"alpha", "beta", "betamax", "gamma"});
    TLocaleStringList& l = *list;
  int index = 0;
  EXPECT_TRUE(l.FindPrefix("bet", index, 3));
  EXPECT_EQ(l[index].substr(0, 3), "bet");
  // The "bet" entries sit at 1 and 2, so a start of 3 leaves just "gamma" to compare.
  index = 3;
  EXPECT_FALSE(l.FindPrefix("bet", index, 3)) << "entries before the start are not searched";
  index = 0;
  EXPECT_TRUE(l.FindPrefix("gamma", index, 0)) << "0 compares whole strings";
}

TEST(LocaleStringListTest, EmptyListFindsNothing) {
  auto list = MakeSorted(0x0411, {});
    TLocaleStringList& l = *list;
  // Nonzero starts show who writes the index on failure: Find and FindWildcard set it to 0, while
  // FindPrefix leaves its 5.
  int index = 7;
  EXPECT_FALSE(l.Find("a", index));
  EXPECT_EQ(index, 0);
  index = 7;
  EXPECT_FALSE(l.FindWildcard("a", index));
  EXPECT_EQ(index, 0);
  index = 5;
  EXPECT_FALSE(l.FindPrefix("a", index, 1));
  EXPECT_EQ(index, 5);
}

TEST(LocaleStringListTest, DuplicatesAcceptedFindTheFirst) {
  TLocaleStringList l;
  l.Duplicates = dupAccept;
  l.SetSorted(true);
  // Sorting is already on, so Add itself places each string: "a", three entries equal to "B", then
  // "c". The first equal one is at 1.
  for (const char* s : {"b", "a", "B", "b", "c"}) l.Add(s);
  int index = -1;
  EXPECT_TRUE(l.Find("B", index));
  EXPECT_EQ(index, 1);
}

}  // namespace
