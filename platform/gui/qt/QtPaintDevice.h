// The Qt screen's paint device: a bitmap's pixels (a window's surface or an off-screen bitmap)
// drawn by the software rasteriser of the headless screen for every primitive but text, so
// that fills, lines, edges and copies land on the same pixels on both screens, and text drawn
// by Qt with the real (IPA) fonts.
//
// The bitmap's pixel layout (0xFFRRGGBB, row by row) is Qt's 32-bit RGB image layout, so Qt
// draws straight into it.
#pragma once

#include <optional>

#include "platform/gui/RasterDevice.h"

class TQtPaintDevice : public TRasterDevice {
 public:
  // Draws into target, which must outlive the device and keep its size while it exists.
  explicit TQtPaintDevice(TBitmap& target) : TRasterDevice(target), target_(target) {}

  void SetClip(const TRegion* clip) override;
  void Text(TPoint origin, std::string_view cp932, const TFontDesc& font, TColorRef color, bool opaque, TColorRef bkColor,
            const TRect& opaqueRect) override;

 private:
  TBitmap& target_;
  std::optional<TRegion> clip_;  // nullopt: the whole bitmap
};
