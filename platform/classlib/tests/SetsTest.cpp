/*
 * Checks a set of enum elements kept as single bits of a 64-bit word.
 */
#include "platform/classlib/Sets.h"

#include <gtest/gtest.h>

namespace {

enum TFlag { fA, fB, fC, fFar = 63, fBeyond = 64 };

TEST(Sets, ElementsAndOperators) {
  TSet<TFlag> s{fA, fC};
  EXPECT_TRUE(s.Contains(fA));
  EXPECT_FALSE(s.Contains(fB));
  // fA is bit 0 and fC is bit 2.
  EXPECT_EQ(s.Bits(), 0b101u);
  s.Include(fFar).Exclude(fA);
  EXPECT_EQ(s.Bits(), (uint64_t{1} << 63) | 0b100u);
  // The operators give union, difference and intersection, in this order.
  EXPECT_EQ((TSet<TFlag>{fA, fB} + TSet<TFlag>{fC}), (TSet<TFlag>{fA, fB, fC}));
  EXPECT_EQ((TSet<TFlag>{fA, fB} - TSet<TFlag>{fA}), TSet<TFlag>{fB});
  EXPECT_EQ((TSet<TFlag>{fA, fB} * TSet<TFlag>{fB, fC}), TSet<TFlag>{fB});
  EXPECT_TRUE(TSet<TFlag>().Empty());
  // An element beyond 63 cannot be held and is ignored.
  EXPECT_TRUE(TSet<TFlag>{fBeyond}.Empty());
  EXPECT_FALSE(TSet<TFlag>::FromBits(~uint64_t{0}).Contains(fBeyond));
}

}  // namespace
