// Geometry of the screen layer: points, sizes, rectangles and regions (sets of rectangles) in
// pixels.
//
// A rectangle holds its left and top edges and the edges just past its right and bottom, so a
// rectangle (0, 0, 10, 5) is 10 pixels wide and holds the points with 0 <= x < 10. Coordinates
// are 32-bit; every computation here saturates at the 32-bit range instead of overflowing, and
// the window core clamps what callers hand it to +-kMaxCoord so that sums of two coordinates stay
// exact.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The largest coordinate or extent the window core accepts; larger values are clamped.
inline constexpr int32_t kMaxCoord = 1 << 24;

// A value clamped to -kMaxCoord..kMaxCoord.
int32_t ClampCoord(int64_t value);
// A value saturated to the 32-bit range.
int32_t SaturateInt(int64_t value);
// a * b / c over a 64-bit product, rounded half away from zero; -1 for a zero divisor or a
// result outside the 32-bit range (the screen's scaling routine).
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;

  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TSize {
  int32_t cx = 0;
  int32_t cy = 0;

  friend bool operator==(const TSize&, const TSize&) = default;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;

  int32_t Width() const { return SaturateInt(int64_t{Right} - Left); }
  int32_t Height() const { return SaturateInt(int64_t{Bottom} - Top); }
  TPoint TopLeft() const { return {Left, Top}; }
  TPoint BottomRight() const { return {Right, Bottom}; }
  // No pixel inside: the right edge at or left of the left edge, or the bottom at or above
  // the top.
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(TPoint p) const { return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom; }
  // Every pixel of r is inside this one (an empty r is inside any rectangle).
  bool ContainsRect(const TRect& r) const;

  friend bool operator==(const TRect&, const TRect&) = default;
};

inline TPoint Point(int32_t x, int32_t y) { return {x, y}; }
inline TRect Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) { return {left, top, right, bottom}; }
// A rectangle from its top-left corner and its size.
TRect Bounds(int32_t left, int32_t top, int32_t width, int32_t height);

inline bool PtInRect(const TRect& r, TPoint p) { return r.Contains(p); }
inline bool IsRectEmpty(const TRect& r) { return r.IsEmpty(); }
// The common part of a and b; an empty (0,0,0,0) rectangle and false when they do not meet.
bool IntersectRect(TRect& dest, const TRect& a, const TRect& b);
TRect Intersection(const TRect& a, const TRect& b);
// The smallest rectangle holding both; an empty operand is ignored. False when both are empty.
bool UnionRect(TRect& dest, const TRect& a, const TRect& b);
TRect OffsetRectBy(const TRect& r, int32_t dx, int32_t dy);
inline void OffsetRect(TRect& r, int32_t dx, int32_t dy) { r = OffsetRectBy(r, dx, dy); }
// Grows the rectangle by dx on the left and right and dy at the top and bottom (negative
// values shrink it).
TRect InflateRectBy(const TRect& r, int32_t dx, int32_t dy);
inline void InflateRect(TRect& r, int32_t dx, int32_t dy) { r = InflateRectBy(r, dx, dy); }
TPoint OffsetPoint(TPoint p, int32_t dx, int32_t dy);

// "(l,t,r,b)" for messages and test output.
std::string RectToText(const TRect& r);

// A set of pixels held as rectangles that do not overlap. Update regions of windows, the clip
// of a device context and the area exposed by scrolling are regions.
class TRegion {
 public:
  TRegion() = default;
  explicit TRegion(const TRect& r);

  bool IsEmpty() const { return rects_.empty(); }
  const std::vector<TRect>& Rects() const { return rects_; }
  // The smallest rectangle holding the region; (0,0,0,0) when empty.
  TRect Bounds() const;
  bool Contains(TPoint p) const;
  // True when the region has a pixel inside r.
  bool Intersects(const TRect& r) const;

  void Clear() { rects_.clear(); }
  void Union(const TRect& r);
  void Union(const TRegion& other);
  void Subtract(const TRect& r);
  void Subtract(const TRegion& other);
  void Intersect(const TRect& r);
  void Intersect(const TRegion& other);
  void Offset(int32_t dx, int32_t dy);

  // The same pixels (the rectangles may be cut differently).
  bool SameArea(const TRegion& other) const;
  // Number of pixels (for tests and sanity checks).
  int64_t Area() const;

 private:
  std::vector<TRect> rects_;  // pairwise disjoint, none empty
};
