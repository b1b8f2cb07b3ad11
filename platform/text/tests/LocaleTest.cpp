/*
 * Checks how numeric locale ids map to ICU locale names, and that the list of installed locales is
 * strictly ordered and consistent.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/text/Locale.h"

namespace {

TEST(LocaleTest, IdsMapToIcuLocales) {
  EXPECT_STREQ(mbcs::IcuLocaleName(0x0411), "ja_JP");
  EXPECT_STREQ(mbcs::IcuLocaleName(0x0409), "en_US");
  EXPECT_STREQ(mbcs::IcuLocaleName(0x10407), "de_DE@collation=phonebook");
  EXPECT_EQ(mbcs::IcuLocaleName(0x20407), nullptr) << "German knows no sort id 2";
  EXPECT_EQ(mbcs::IcuLocaleName(0x10411), nullptr);
  EXPECT_EQ(mbcs::IcuLocaleName(0), nullptr) << "0 is no locale: bytes compare";
  EXPECT_TRUE(mbcs::IsInstalledLocale(0x0411));
  EXPECT_FALSE(mbcs::IsInstalledLocale(0x7777));
  EXPECT_EQ(mbcs::kUserDefaultLocale, 0x0411u);
}

TEST(LocaleTest, ListIsOrderedByPrimaryThenSubLanguage) {
  const auto& list = mbcs::SystemLocales();
  ASSERT_FALSE(list.empty());
  // Moves the low ten bits above the rest: 0x0409 gives 9 * 64 + 1 = 577 and 0x0411 gives 17 * 64
  // + 1 = 1089, so 0x0409 sorts first. Equal ids would fail the strict comparison.
  auto key = [](uint32_t id) { return ((id & 0x3FF) << 6) | (id >> 10); };
  for (size_t i = 0; i + 1 < list.size(); ++i) EXPECT_LT(key(list[i].id), key(list[i + 1].id)) << list[i].name;
  for (const auto& l : list) {
    EXPECT_EQ(l.abbreviation.size(), 3u) << l.name;
    EXPECT_TRUE(mbcs::IsInstalledLocale(l.id)) << l.name;
  }
}

}  // namespace
