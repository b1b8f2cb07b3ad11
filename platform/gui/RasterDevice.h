// A paint device that draws into a bitmap's pixels in software: fills, lines with pen styles
// and modes, polygons, ellipses, bitmap copies with masks, transparency and blending, pixels,
// scrolling. Text is drawn as one solid block per character cell in the text colour (the
// headless screen's glyphs: exact and screen-independent), and every text drawn is added to
// the bitmap's text record so that a recording that later copies the bitmap can still read it.
//
// The headless screen uses it for bitmaps and for the surfaces of its windows.
#pragma once

#include <optional>

#include "platform/gui/Bitmaps.h"
#include "platform/gui/PaintDevice.h"

class TRasterDevice : public TPaintDevice {
 public:
  // Draws into target, which must outlive the device and keep its size while it exists.
  explicit TRasterDevice(TBitmap& target) : target_(target) {}

  TRect Bounds() const override { return {0, 0, target_.Width(), target_.Height()}; }
  void SetClip(const TRegion* clip) override;
  void FillRect(const TRect& r, TColorRef color, TPenMode mode) override;
  void Line(TPoint a, TPoint b, const TPenDesc& pen) override;
  void Polygon(const std::vector<TPoint>& points, const TPenDesc* pen, const TBrushDesc* brush) override;
  void Ellipse(const TRect& r, const TPenDesc* pen, const TBrushDesc* brush) override;
  void Text(TPoint origin, std::string_view cp932, const TFontDesc& font, TColorRef color, bool opaque, TColorRef bkColor,
            const TRect& opaqueRect) override;
  void Blit(const TRect& dest, const TBitmap& source, const TRect& sourceRect, const TBlitParams& params) override;
  void SetPixel(TPoint p, TColorRef color) override;
  TColorRef GetPixel(TPoint p) const override;
  void Scroll(const TRect& area, int32_t dx, int32_t dy) override;

 private:
  bool Visible(int32_t x, int32_t y) const;
  void Plot(int32_t x, int32_t y, TColorRef color, TPenMode mode);
  // The parts of r inside the device and the clip.
  std::vector<TRect> ClipRects(const TRect& r) const;
  void FillSpan(int32_t y, int32_t x1, int32_t x2, TColorRef color);  // [x1, x2)

  TBitmap& target_;
  std::optional<TRegion> clip_;  // nullopt: the whole bitmap
};
