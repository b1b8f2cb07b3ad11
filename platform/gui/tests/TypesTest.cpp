/*
 * Pins down the edge cases of the geometry types that window code builds on: half-open rectangles,
 * saturating arithmetic, MulDiv rounding and regions. Regions are compared by the pixels they
 * cover, through Area and SameArea, so the tests do not depend on how a region is cut up.
 */
#include "platform/gui/Types.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(TypesTest, RectanglesHoldTheirLeftAndTopButNotTheirRightAndBottom) {
  const TRect r = Rect(0, 0, 10, 5);
  EXPECT_TRUE(r.Contains({0, 0}));
  EXPECT_TRUE(r.Contains({9, 4}));
  EXPECT_FALSE(r.Contains({10, 4}));
  EXPECT_FALSE(r.Contains({9, 5}));
  EXPECT_TRUE(Rect(5, 5, 5, 9).IsEmpty());
  // Bounds takes a width and a height where Rect takes edges: 3 + 10 = 13 and 4 + 20 = 24.
  EXPECT_EQ(Bounds(3, 4, 10, 20), Rect(3, 4, 13, 24));
  TRect i;
  EXPECT_FALSE(IntersectRect(i, Rect(0, 0, 5, 5), Rect(5, 0, 9, 9))) << "touching edges share no pixel";
  EXPECT_EQ(i, TRect{});
  EXPECT_TRUE(IntersectRect(i, Rect(0, 0, 5, 5), Rect(3, 2, 9, 9)));
  EXPECT_EQ(i, Rect(3, 2, 5, 5));
  TRect u;
  // The empty rectangle is ignored; counting its corner would stretch the union to 0,0.
  EXPECT_TRUE(UnionRect(u, TRect{}, Rect(1, 1, 2, 2)));
  EXPECT_EQ(u, Rect(1, 1, 2, 2));
}

TEST(TypesTest, ArithmeticSaturatesInsteadOfOverflowing) {
  const TRect huge = Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  // The true width is 2^32 - 1, which does not fit in 32 bits.
  EXPECT_EQ(huge.Width(), INT32_MAX);
  EXPECT_EQ(OffsetRectBy(huge, 10, 10).Right, INT32_MAX);
  EXPECT_EQ(InflateRectBy(huge, 5, 5).Left, INT32_MIN);
  EXPECT_EQ(ClampCoord(int64_t{1} << 40), kMaxCoord);
  EXPECT_EQ(ClampCoord(-(int64_t{1} << 40)), -kMaxCoord);
}

TEST(TypesTest, MulDivRoundsHalfAwayFromZeroAndRefusesWhatItCannotGive) {
  // 30 / 4 = 7.5 gives 8 and -7.5 gives -8. INT32_MAX * 2 / 2 needs a product wider than 32 bits,
  // while a result that does not fit, or a zero divisor, gives -1.
  const struct {
    int32_t A, B, C, Result;
  } cases[] = {{10, 3, 4, 8},     {10, -3, 4, -8},   {5, 1, 2, 3},  {-5, 1, 2, -3}, {7, 1, 3, 2},
               {INT32_MAX, 2, 2, INT32_MAX}, {INT32_MAX, 2, 1, -1}, {1, 1, 0, -1}, {-9, 72, -96, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.A) + " * " + std::to_string(c.B) + " / " + std::to_string(c.C));
    EXPECT_EQ(MulDiv(c.A, c.B, c.C), c.Result);
  }
}

TEST(TypesTest, RegionsUniteSubtractAndIntersect) {
  TRegion r(Rect(0, 0, 10, 10));
  r.Union(Rect(5, 5, 15, 15));
  // The two squares share 5 x 5 pixels, which count once.
  EXPECT_EQ(r.Area(), 100 + 100 - 25);
  EXPECT_EQ(r.Bounds(), Rect(0, 0, 15, 15));
  r.Subtract(Rect(2, 2, 4, 4));
  EXPECT_FALSE(r.Contains({3, 3}));
  EXPECT_TRUE(r.Contains({1, 1}));
  EXPECT_EQ(r.Area(), 175 - 4);
  TRegion other(Rect(0, 0, 3, 3));
  r.Intersect(other);
  // Of the 3 x 3 corner only pixel 2,2 falls in the hole cut above.
  EXPECT_EQ(r.Area(), 9 - 1);
  EXPECT_TRUE(r.Intersects(Rect(0, 0, 1, 1)));
  EXPECT_FALSE(r.Intersects(Rect(2, 2, 3, 3)));
  // The same pixels cut into rectangles differently are the same area.
  TRegion a(Rect(0, 0, 4, 2));
  TRegion b(Rect(0, 0, 2, 2));
  b.Union(Rect(2, 0, 4, 2));
  EXPECT_TRUE(a.SameArea(b));
  a.Offset(1, 0);
  EXPECT_FALSE(a.SameArea(b));
  // Rectangles never overlap inside a region.
  TRegion many;
  for (int i = 0; i < 10; ++i) many.Union(Rect(i, i, i + 5, i + 5));
  int64_t sum = 0;
  // Pixels held by two rectangles would be counted twice in this sum.
  for (const TRect& x : many.Rects()) sum += int64_t{x.Width()} * x.Height();
  EXPECT_EQ(sum, many.Area());
  TRegion check;
  for (int i = 0; i < 10; ++i) check.Union(Rect(i, i, i + 5, i + 5));
  EXPECT_TRUE(check.SameArea(many));
}

}  // namespace
