/*
 * Checks the text layout of a GUID and that new ones are distinct, random-style identifiers.
 */
#include "platform/classlib/Guid.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Guid, TextIsBracedUpperCaseHex) {
  TGUID g;
  g.D1 = 0x0123ABCD;
  g.D2 = 0x00EF;
  g.D3 = 0x4A5B;
  const uint8_t d4[8] = {0x80, 0x01, 0x02, 0x03, 0xFE, 0xDC, 0xBA, 0x09};
  for (int i = 0; i < 8; ++i) g.D4[i] = d4[i];
  EXPECT_EQ(GUIDToString(g), "{0123ABCD-00EF-4A5B-8001-0203FEDCBA09}");
}

TEST(Guid, NewGuidsDifferAndCarryTheirVersion) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    TGUID g = CreateGUID();
    std::string s = GUIDToString(g);
    ASSERT_EQ(s.size(), 38u);
    // Index 15 follows the brace, eight digits, a dash, four digits and a dash, so it is the
    // version digit; the top bits of D4[0] hold the variant, binary 10.
    EXPECT_EQ(s[15], '4');
    EXPECT_EQ(g.D4[0] & 0xC0, 0x80);
    EXPECT_TRUE(seen.insert(s).second);
  }
}

}  // namespace
