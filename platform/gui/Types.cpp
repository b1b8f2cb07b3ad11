/*
 * Computes in 64 bits and saturates on the way back, so coordinate sums do not wrap at the 32-bit
 * limits. The rectangle operations sit on that arithmetic, and TRegion builds on them: it keeps a
 * list of disjoint, non-empty rectangles that Union, Subtract and Intersect change piece by piece.
 * Adding and removing both rest on AppendDifference, which cuts one rectangle around another. Area
 * can simply add up the list because its rectangles do not overlap.
 */
#include "platform/gui/Types.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

int32_t ClampCoord(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, -kMaxCoord, kMaxCoord)); }

int32_t SaturateInt(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t p = int64_t{a} * b;
  // The sign is split off so that rounding works on magnitudes: for -7 * 1 / 2, p is -7 and d is
  // 2, (7 + 1) / 2 gives 4, and the result is -4.
  const bool negative = (p < 0) != (c < 0);
  const int64_t d = std::llabs(int64_t{c});
  const int64_t magnitude = (std::llabs(p) + d / 2) / d;
  const int64_t result = negative ? -magnitude : magnitude;
  if (result < std::numeric_limits<int32_t>::min() || result > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(result);
}

bool TRect::ContainsRect(const TRect& r) const {
  if (r.IsEmpty()) return true;
  return r.Left >= Left && r.Top >= Top && r.Right <= Right && r.Bottom <= Bottom;
}

TRect Bounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  return {left, top, SaturateInt(int64_t{left} + width), SaturateInt(int64_t{top} + height)};
}

bool IntersectRect(TRect& dest, const TRect& a, const TRect& b) {
  // Built in a local before dest is written, so dest may be the same object as a or b. Rectangles
  // that merely share an edge come out empty, because Right then equals Left.
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  if (r.IsEmpty()) {
    dest = TRect{};
    return false;
  }
  dest = r;
  return true;
}

TRect Intersection(const TRect& a, const TRect& b) {
  TRect r;
  IntersectRect(r, a, b);
  return r;
}

bool UnionRect(TRect& dest, const TRect& a, const TRect& b) {
  if (a.IsEmpty() && b.IsEmpty()) {
    dest = TRect{};
    return false;
  }
  if (a.IsEmpty()) {
    dest = b;
  } else if (b.IsEmpty()) {
    dest = a;
  } else {
    dest = {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right), std::max(a.Bottom, b.Bottom)};
  }
  return true;
}

TRect OffsetRectBy(const TRect& r, int32_t dx, int32_t dy) {
  return {SaturateInt(int64_t{r.Left} + dx), SaturateInt(int64_t{r.Top} + dy), SaturateInt(int64_t{r.Right} + dx),
          SaturateInt(int64_t{r.Bottom} + dy)};
}

TRect InflateRectBy(const TRect& r, int32_t dx, int32_t dy) {
  return {SaturateInt(int64_t{r.Left} - dx), SaturateInt(int64_t{r.Top} - dy), SaturateInt(int64_t{r.Right} + dx),
          SaturateInt(int64_t{r.Bottom} + dy)};
}

TPoint OffsetPoint(TPoint p, int32_t dx, int32_t dy) {
  return {SaturateInt(int64_t{p.X} + dx), SaturateInt(int64_t{p.Y} + dy)};
}

std::string RectToText(const TRect& r) {
  return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom) + ")";
}

// --- TRegion ---

namespace {

// Appends the parts of r outside cut (up to four rectangles, disjoint).
void AppendDifference(std::vector<TRect>& out, const TRect& r, const TRect& cut) {
  TRect common;
  if (!IntersectRect(common, r, cut)) {
    out.push_back(r);
    return;
  }
  // The strips above and below run the full width of r, while the side pieces cover just the
  // height of the common part, so no pixel lands in two pieces. Cutting (3,4,6,8) out of
  // (0,0,10,10) gives (0,0,10,4), (0,8,10,10), (0,4,3,8) and (6,4,10,8).
  if (r.Top < common.Top) out.push_back({r.Left, r.Top, r.Right, common.Top});
  if (common.Bottom < r.Bottom) out.push_back({r.Left, common.Bottom, r.Right, r.Bottom});
  if (r.Left < common.Left) out.push_back({r.Left, common.Top, common.Left, common.Bottom});
  if (common.Right < r.Right) out.push_back({common.Right, common.Top, r.Right, common.Bottom});
}

}  // namespace

TRegion::TRegion(const TRect& r) {
  if (!r.IsEmpty()) rects_.push_back(r);
}

TRect TRegion::Bounds() const {
  TRect b;
  // b starts empty and UnionRect ignores an empty operand, so the first rectangle is taken as it
  // is instead of being stretched to reach (0,0).
  for (const TRect& r : rects_) UnionRect(b, b, r);
  return b;
}

bool TRegion::Contains(TPoint p) const {
  return std::any_of(rects_.begin(), rects_.end(), [p](const TRect& r) { return r.Contains(p); });
}

bool TRegion::Intersects(const TRect& r) const {
  TRect common;
  return std::any_of(rects_.begin(), rects_.end(), [&](const TRect& x) { return IntersectRect(common, x, r); });
}

void TRegion::Union(const TRect& r) {
  if (r.IsEmpty()) return;
  // Add only the parts of r not yet covered, so the rectangles stay disjoint.
  std::vector<TRect> pieces{r};
  // pieces holds what is still uncovered after the rectangles seen so far. Once nothing is left, r
  // was already inside the region and the list stays untouched.
  for (const TRect& have : rects_) {
    std::vector<TRect> next;
    for (const TRect& p : pieces) AppendDifference(next, p, have);
    pieces.swap(next);
    if (pieces.empty()) return;
  }
  rects_.insert(rects_.end(), pieces.begin(), pieces.end());
}

void TRegion::Union(const TRegion& other) {
  for (const TRect& r : other.rects_) Union(r);
}

void TRegion::Subtract(const TRect& r) {
  if (r.IsEmpty() || rects_.empty()) return;
  std::vector<TRect> out;
  for (const TRect& have : rects_) AppendDifference(out, have, r);
  rects_.swap(out);
}

void TRegion::Subtract(const TRegion& other) {
  for (const TRect& r : other.rects_) Subtract(r);
}

void TRegion::Intersect(const TRect& r) {
  std::vector<TRect> out;
  TRect common;
  for (const TRect& have : rects_) {
    if (IntersectRect(common, have, r)) out.push_back(common);
  }
  rects_.swap(out);
}

void TRegion::Intersect(const TRegion& other) {
  std::vector<TRect> out;
  TRect common;
  // Both lists are disjoint within themselves, so no pixel can lie in two of the pairwise
  // intersections.
  for (const TRect& a : rects_) {
    for (const TRect& b : other.rects_) {
      if (IntersectRect(common, a, b)) out.push_back(common);
    }
  }
  rects_.swap(out);
}

void TRegion::Offset(int32_t dx, int32_t dy) {
  for (TRect& r : rects_) r = OffsetRectBy(r, dx, dy);
}

int64_t TRegion::Area() const {
  int64_t area = 0;
  for (const TRect& r : rects_) area += int64_t{r.Width()} * r.Height();
  return area;
}

bool TRegion::SameArea(const TRegion& other) const {
  // Two sets are equal when neither has a pixel outside the other, so the subtraction runs both
  // ways, on copies.
  TRegion a = *this;
  a.Subtract(other);
  if (!a.IsEmpty()) return false;
  TRegion b = other;
  b.Subtract(*this);
  return b.IsEmpty();
}
