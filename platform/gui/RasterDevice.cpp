/*
 * Carries out the drawing primitives in software on the bitmap the device was given. Shapes are
 * reduced either to rectangles, which ClipRects cuts to the bitmap and the clip before they are
 * written, or to single pixels, which Plot tests with Visible. Both ways combine the new colour
 * with the pixel already there. The clip set last stays in force for later primitives, but Scroll
 * and GetPixel pay no regard to it. Text and Blit also append to the bitmap's text record,
 * whatever the clip hides.
 */
#include "platform/gui/RasterDevice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/gui/ScreenDevice.h"
#include "platform/text/Cp932.h"

namespace {

// Whether the n-th pixel of a line (counted from its start) is drawn by a pen style; x and y
// are the pixel's position (psAlternate draws the pixels whose x + y is even, wherever the line
// starts, so that a dotted frame drawn twice cancels out).
bool PenDraws(TPenStyle style, int64_t n, int32_t x, int32_t y) {
  // A dash is 6 pixels drawn and 2 left out, a dot 2 and 2. With psDash, n = 5 is drawn, 6 and 7
  // are gaps and 8 starts the next dash.
  switch (style) {
    case psClear: return false;
    case psDash: return n % 8 < 6;
    case psDot: return n % 4 < 2;
    case psDashDot: return n % 12 < 6 || (n % 12 >= 8 && n % 12 < 10);
    case psDashDotDot: {
      const int64_t m = n % 16;
      return m < 6 || (m >= 8 && m < 10) || (m >= 12 && m < 14);
    }
    case psAlternate: return ((static_cast<int64_t>(x) + y) & 1) == 0;
    default: return true;
  }
}

// Mixes each channel in whole numbers, rounding down: 200 and 101 at 50 percent give 15050 / 100 =
// 150. Without the clamp, a percentage above 100 would make 100 - p wrap round when cast to
// unsigned.
TColorRef Blend(TColorRef a, TColorRef b, int32_t percentOfB) {
  const int32_t p = std::clamp(percentOfB, 0, 100);
  auto mix = [p](uint32_t x, uint32_t y) { return (x * static_cast<uint32_t>(100 - p) + y * static_cast<uint32_t>(p)) / 100; };
  return mix(GetRValue(a), GetRValue(b)) | (mix(GetGValue(a), GetGValue(b)) << 8) | (mix(GetBValue(a), GetBValue(b)) << 16);
}

// A character cell of the block glyphs, rotated about the text origin by the orientation.
TRect RotateCell(TPoint origin, const TRect& r, int32_t orientation) {
  // Where a coordinate is negated, the opposite edge is taken, so that Left stays below Right and
  // Top below Bottom. With origin (100, 100) and 900, the cell {1, 1, 5, 11} becomes {101, 95,
  // 111, 99}. Angles without a case leave the cell unrotated.
  switch (orientation) {
    case 900: return {origin.X + r.Top, origin.Y - r.Right, origin.X + r.Bottom, origin.Y - r.Left};
    case 1800: return {origin.X - r.Right, origin.Y - r.Bottom, origin.X - r.Left, origin.Y - r.Top};
    case 2700: return {origin.X - r.Bottom, origin.Y + r.Left, origin.X - r.Top, origin.Y + r.Right};
    default: return OffsetRectBy(r, origin.X, origin.Y);
  }
}

bool IsBlankChar(std::string_view ch) { return ch == " " || ch == "\t" || ch == "\x81\x40"; }

}  // namespace

// No clip and an empty clip differ: the first opens the whole bitmap, the second leaves ClipRects
// nothing to return.
void TRasterDevice::SetClip(const TRegion* clip) {
  if (clip) {
    clip_ = *clip;
  } else {
    clip_.reset();
  }
}

bool TRasterDevice::Visible(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= target_.Width() || y >= target_.Height()) return false;
  return !clip_ || clip_->Contains({x, y});
}

void TRasterDevice::Plot(int32_t x, int32_t y, TColorRef color, TPenMode mode) {
  if (!Visible(x, y)) return;
  target_.SetPixelRGB(x, y, ApplyPenMode(mode, color, target_.PixelRGB(x, y)));
}

// Cuts to the bitmap first, so callers can walk the result with no further bounds test. The clip's
// rectangles must not overlap: a pixel in two of them would be combined twice, and pmXor would
// undo itself.
std::vector<TRect> TRasterDevice::ClipRects(const TRect& r) const {
  std::vector<TRect> out;
  const TRect inside = Intersection(r, Bounds());
  if (inside.IsEmpty()) return out;
  if (!clip_) {
    out.push_back(inside);
    return out;
  }
  TRect common;
  for (const TRect& c : clip_->Rects()) {
    if (IntersectRect(common, c, inside)) out.push_back(common);
  }
  return out;
}

void TRasterDevice::FillRect(const TRect& r, TColorRef color, TPenMode mode) {
  for (const TRect& part : ClipRects(r)) {
    for (int32_t y = part.Top; y < part.Bottom; ++y) {
      for (int32_t x = part.Left; x < part.Right; ++x) {
        target_.SetPixelRGB(x, y, ApplyPenMode(mode, color, target_.PixelRGB(x, y)));
      }
    }
  }
}

void TRasterDevice::FillSpan(int32_t y, int32_t x1, int32_t x2, TColorRef color) {
  if (x2 > x1) FillRect({x1, y, x2, y + 1}, color, pmCopy);
}

namespace {

// Cuts the segment a-b to the part inside r (Liang-Barsky); false when none. skipped tells how
// many pixels of the line lie before the new start (for the pen pattern's phase).
bool ClipSegment(TPoint& a, TPoint& b, const TRect& r, int64_t& skipped) {
  skipped = 0;
  if (r.Contains(a) && r.Contains(b)) return true;
  const double x0 = a.X, y0 = a.Y, dx = double(b.X) - a.X, dy = double(b.Y) - a.Y;
  double t0 = 0, t1 = 1;
  // Each i stands for one side of r. Where p is negative the segment enters across that side and
  // may raise t0; where it is positive the segment leaves and may lower t1. Zero means parallel to
  // the side, and is handled before the division.
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - r.Left, r.Right - 1 - x0, y0 - r.Top, r.Bottom - 1 - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    if (t0 > t1) return false;
  }
  const double steps = std::max(std::fabs(dx), std::fabs(dy));
  // Line takes one step per pixel along the longer axis, so t0 of the steps is the number of
  // pixels left out. From (-130, 5) to (126, 5) with r.Left = -2, t0 is 128 / 256 = 0.5, so 128
  // pixels are skipped and the walk starts at x = -2.
  skipped = static_cast<int64_t>(std::floor(steps * t0));
  const TPoint na{static_cast<int32_t>(std::lround(x0 + dx * t0)), static_cast<int32_t>(std::lround(y0 + dy * t0))};
  // The end is moved one pixel past the clipped end so that it is still drawn.
  const double tEnd = std::min(1.0, t1 + (steps > 0 ? 1.0 / steps : 0));
  const TPoint nb{static_cast<int32_t>(std::lround(x0 + dx * tEnd)), static_cast<int32_t>(std::lround(y0 + dy * tEnd))};
  a = na;
  b = nb;
  return true;
}

}  // namespace

void TRasterDevice::Line(TPoint a, TPoint b, const TPenDesc& pen) {
  if (pen.Style == psClear) return;
  int64_t skipped = 0;
  if (!ClipSegment(a, b, InflateRectBy(Bounds(), pen.Width + 1, pen.Width + 1), skipped)) return;
  int64_t x = a.X, y = a.Y;
  const int64_t dx = std::llabs(int64_t{b.X} - a.X), dy = -std::llabs(int64_t{b.Y} - a.Y);
  const int64_t sx = a.X < b.X ? 1 : -1, sy = a.Y < b.Y ? 1 : -1;
  // Integer Bresenham with dy held negative; one round may step on both axes. From (0, 0) to (4,
  // 2) err starts at 2 and the pixels are (0, 0), (1, 1), (2, 1) and (3, 2). The loop ends on
  // reaching b, before drawing it.
  int64_t err = dx + dy;
  const int32_t w = std::max(1, pen.Width);
  const int32_t before = (w - 1) / 2;
  // Only the part of the line near the device is walked.
  const TRect reach = InflateRectBy(Bounds(), w, w);
  for (int64_t n = skipped; !(x == b.X && y == b.Y); ++n) {
    const int32_t px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
    if (reach.Contains({px, py}) && PenDraws(pen.Style, n, px, py)) {
      if (w == 1) {
        Plot(px, py, pen.Color, pen.Mode);
      } else {
        FillRect(::Bounds(px - before, py - before, w, w), pen.Color, pen.Mode);
      }
    }
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void TRasterDevice::Polygon(const std::vector<TPoint>& points, const TPenDesc* pen, const TBrushDesc* brush) {
  if (points.size() < 2) return;
  if (brush && brush->Style != bsClear && points.size() >= 3) {
    int32_t top = points[0].Y, bottom = points[0].Y;
    for (TPoint p : points) {
      top = std::min(top, p.Y);
      bottom = std::max(bottom, p.Y);
    }
    top = std::max(top, 0);
    bottom = std::min(bottom, target_.Height());
    for (int32_t y = top; y < bottom; ++y) {
      // Rows are sampled at their centres. Vertices have whole coordinates, so none lies on a
      // sample line and a closed outline gives an even number of crossings to pair up.
      const double cy = y + 0.5;
      std::vector<double> xs;
      for (size_t i = 0; i < points.size(); ++i) {
        const TPoint p = points[i];
        const TPoint q = points[(i + 1) % points.size()];
        // Holds when the edge's ends lie on opposite sides of cy. A horizontal edge never
        // qualifies, so the division below can't be by zero.
        if ((p.Y <= cy && q.Y > cy) || (q.Y <= cy && p.Y > cy)) {
          xs.push_back(p.X + (cy - p.Y) * (double(q.X) - p.X) / (double(q.Y) - p.Y));
        }
      }
      std::sort(xs.begin(), xs.end());
      for (size_t i = 0; i + 1 < xs.size(); i += 2) {
        // Fills the pixels whose centres lie in the span: crossings at 0 and 4 give pixels 0 to 3.
        // The clamp keeps far-off crossings within the range of the cast to int32_t.
        const double x1 = std::clamp(std::ceil(xs[i] - 0.5), -1.0, double(target_.Width()) + 1);
        const double x2 = std::clamp(std::ceil(xs[i + 1] - 0.5), -1.0, double(target_.Width()) + 1);
        FillSpan(y, static_cast<int32_t>(x1), static_cast<int32_t>(x2), brush->Color);
      }
    }
  }
  if (pen && pen->Style != psClear) {
    for (size_t i = 0; i < points.size(); ++i) {
      const TPoint p = points[i];
      const TPoint q = points[(i + 1) % points.size()];
      Line(p, q, *pen);
      // Line leaves out its end, but q is drawn as the start of the next edge. Plotting it again
      // with pmCopy also fills a corner that psAlternate left out; with pmXor a second drawing
      // would cancel the first, hence pmNop.
      Plot(q.X, q.Y, pen->Color, pen->Mode == pmCopy ? pmCopy : pmNop);
    }
  }
}

void TRasterDevice::Ellipse(const TRect& r, const TPenDesc* pen, const TBrushDesc* brush) {
  if (r.IsEmpty()) return;
  const double cx = (double(r.Left) + r.Right) / 2, cy = (double(r.Top) + r.Bottom) / 2;
  const double rx = r.Width() / 2.0, ry = r.Height() / 2.0;
  // Tests the pixel's centre, so a 4 by 4 ellipse lacks just its corner pixels: a corner gives
  // 0.5625 + 0.5625 = 1.125, above 1.
  auto inside = [&](int32_t x, int32_t y) {
    if (x < r.Left || x >= r.Right || y < r.Top || y >= r.Bottom) return false;
    const double nx = (x + 0.5 - cx) / rx, ny = (y + 0.5 - cy) / ry;
    return nx * nx + ny * ny <= 1.0;
  };
  const TRect area = Intersection(r, InflateRectBy(Bounds(), 1, 1));
  for (int32_t y = area.Top; y < area.Bottom; ++y) {
    for (int32_t x = area.Left; x < area.Right; ++x) {
      if (!inside(x, y)) continue;
      const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
      if (edge && pen && pen->Style != psClear) {
        Plot(x, y, pen->Color, pen->Mode);
      } else if (brush && brush->Style != bsClear) {
        Plot(x, y, brush->Color, pmCopy);
      }
    }
  }
}

void TRasterDevice::Text(TPoint origin, std::string_view cp932, const TFontDesc& font, TColorRef color, bool opaque,
                         TColorRef bkColor, const TRect& opaqueRect) {
  if (opaque) FillRect(opaqueRect, bkColor, pmCopy);
  IScreenDevice& screen = ScreenDevice();
  const TTextMetric tm = screen.GetTextMetrics(font);
  TFontDesc flat = font;
  flat.Orientation = 0;
  int32_t x = 0;
  for (size_t i = 0; i < cp932.size();) {
    const size_t n = mbcs::CharLength(cp932, i);
    const std::string_view ch = cp932.substr(i, n);
    const int32_t w = screen.TextExtent(flat, ch).cx;
    // The block is inset by one pixel on each side, so it needs more than 2 pixels each way.
    // Characters that get no block still advance x.
    if (!IsBlankChar(ch) && w > 2 && tm.Height > 2) {
      FillRect(RotateCell(origin, {x + 1, 1, x + w - 1, tm.Height - 1}, font.Orientation), color, pmCopy);
    }
    x = SaturateInt(int64_t{x} + w);
    i += n;
  }
  if (font.Style.Contains(fsUnderline)) {
    FillRect(RotateCell(origin, {0, tm.Ascent + 1, x, tm.Ascent + 2}, font.Orientation), color, pmCopy);
  }
  if (font.Style.Contains(fsStrikeOut)) {
    FillRect(RotateCell(origin, {0, tm.Height / 2, x, tm.Height / 2 + 1}, font.Orientation), color, pmCopy);
  }
  target_.TextRecord().push_back({origin, std::string(cp932), font, color});
}

void TRasterDevice::Blit(const TRect& dest, const TBitmap& source, const TRect& sourceRect, const TBlitParams& params) {
  if (dest.IsEmpty() || sourceRect.IsEmpty() || source.Empty()) return;
  // A copy within the same bitmap reads from a snapshot.
  TBitmap snapshot;
  const TBitmap* src = &source;
  if (&source == &target_) {
    snapshot.Assign(&source);
    src = &snapshot;
  }
  const int64_t dw = dest.Width(), dh = dest.Height(), sw = sourceRect.Width(), sh = sourceRect.Height();
  const bool maskOk = params.Mask && params.Mask->size() == src->Pixels().size();
  for (const TRect& part : ClipRects(dest)) {
    for (int32_t y = part.Top; y < part.Bottom; ++y) {
      // Measured from the uncut dest, so that a clip doesn't shift the scaling. Stretching 2 rows
      // to 4, offsets 0, 1, 2, 3 read source rows 0, 0, 1, 1.
      const int64_t sy = sourceRect.Top + (int64_t{y} - dest.Top) * sh / dh;
      if (sy < 0 || sy >= src->Height()) continue;
      for (int32_t x = part.Left; x < part.Right; ++x) {
        const int64_t sx = sourceRect.Left + (int64_t{x} - dest.Left) * sw / dw;
        if (sx < 0 || sx >= src->Width()) continue;
        const size_t index = static_cast<size_t>(sy) * static_cast<size_t>(src->Width()) + static_cast<size_t>(sx);
        // A mask whose size differs from the source's pixel count hides every pixel, which also
        // keeps the index within the mask.
        if (params.Mask && (!maskOk || (*params.Mask)[index] == 0)) continue;
        TColorRef pixel = PixelToRGB(src->Pixels()[index]);
        // Compared before blending, since a blended pixel might no longer match the transparent
        // colour.
        if (params.Transparent && pixel == (params.TransparentColor & 0xFFFFFF)) continue;
        if (params.Blend) pixel = Blend(pixel, params.BlendColor, params.BlendPercent);
        target_.SetPixelRGB(x, y, ApplyCopyMode(params.Rop, pixel, target_.PixelRGB(x, y)));
      }
    }
  }
  // Text the source carried goes along, placed by the same mapping.
  for (const TRecordedText& t : src->TextRecord()) {
    // Only the origin decides: text starting left of sourceRect isn't carried, even if part of its
    // pixels is copied.
    if (!sourceRect.Contains(t.Origin)) continue;
    TRecordedText moved = t;
    moved.Origin = {SaturateInt(dest.Left + (int64_t{t.Origin.X} - sourceRect.Left) * dw / sw),
                    SaturateInt(dest.Top + (int64_t{t.Origin.Y} - sourceRect.Top) * dh / sh)};
    target_.TextRecord().push_back(std::move(moved));
  }
}

void TRasterDevice::SetPixel(TPoint p, TColorRef color) { Plot(p.X, p.Y, color, pmCopy); }

TColorRef TRasterDevice::GetPixel(TPoint p) const { return target_.PixelRGB(p.X, p.Y); }

void TRasterDevice::Scroll(const TRect& area, int32_t dx, int32_t dy) {
  const TRect a = Intersection(area, Bounds());
  if (a.IsEmpty() || (dx == 0 && dy == 0)) return;
  // The old and new places of the pixels can overlap, so all are saved before the first is
  // written.
  std::vector<TColorRef> copy(static_cast<size_t>(a.Width()) * static_cast<size_t>(a.Height()));
  for (int32_t y = a.Top; y < a.Bottom; ++y) {
    for (int32_t x = a.Left; x < a.Right; ++x) {
      copy[static_cast<size_t>(y - a.Top) * static_cast<size_t>(a.Width()) + static_cast<size_t>(x - a.Left)] = target_.PixelRGB(x, y);
    }
  }
  for (int32_t y = a.Top; y < a.Bottom; ++y) {
    for (int32_t x = a.Left; x < a.Right; ++x) {
      const int64_t sx = int64_t{x} - dx, sy = int64_t{y} - dy;
      // In an area 10 wide with dx = 3, columns 3 to 9 take the old columns 0 to 6, and columns 0
      // to 2 have no source and stay.
      if (sx < a.Left || sx >= a.Right || sy < a.Top || sy >= a.Bottom) continue;
      target_.SetPixelRGB(x, y, copy[static_cast<size_t>(sy - a.Top) * static_cast<size_t>(a.Width()) + static_cast<size_t>(sx - a.Left)]);
    }
  }
}
