// The recording canvas of the headless screen: a paint device that writes down every canvas
// operation (as the canvas annotates it) and every primitive, and passes the primitives on to
// another device (a raster, so that pixels can be read back too). Tests read the list.
#pragma once

#include <functional>
#include <vector>

#include "platform/gui/PaintDevice.h"

class TRecordingDevice : public TPaintDevice {
 public:
  // inner receives the primitives; it must outlive this device.
  explicit TRecordingDevice(TPaintDevice& inner) : inner_(inner) {}

  const std::vector<TDrawOp>& Ops() const { return ops_; }
  void Clear() { ops_.clear(); }
  // The recorded operations of one kind (optionally only those of one window).
  std::vector<TDrawOp> OpsOfKind(TDrawOpKind kind, HWND window = 0) const;
  // The canvas operations (depth 0, not primitives) of a window, or of all windows.
  std::vector<TDrawOp> CanvasOps(HWND window = 0) const;
  // Every text that reached the device as a primitive or inside a copied bitmap, in order.
  std::vector<std::string> Texts() const;

  TRect Bounds() const override { return inner_.Bounds(); }
  void SetClip(const TRegion* clip) override;
  void FillRect(const TRect& r, TColorRef color, TPenMode mode) override;
  void Line(TPoint a, TPoint b, const TPenDesc& pen) override;
  void Polygon(const std::vector<TPoint>& points, const TPenDesc* pen, const TBrushDesc* brush) override;
  void Ellipse(const TRect& r, const TPenDesc* pen, const TBrushDesc* brush) override;
  void Text(TPoint origin, std::string_view cp932, const TFontDesc& font, TColorRef color, bool opaque, TColorRef bkColor,
            const TRect& opaqueRect) override;
  void Blit(const TRect& dest, const TBitmap& source, const TRect& sourceRect, const TBlitParams& params) override;
  void SetPixel(TPoint p, TColorRef color) override;
  TColorRef GetPixel(TPoint p) const override { return inner_.GetPixel(p); }
  void Scroll(const TRect& area, int32_t dx, int32_t dy) override;
  void Annotate(const TDrawOp& op) override;
  void BeginOperation() override { ++depth_; }
  void EndOperation() override {
    if (depth_ > 0) --depth_;
  }

 private:
  TDrawOp& Add(TDrawOpKind kind);

  TPaintDevice& inner_;
  std::vector<TDrawOp> ops_;
  int32_t depth_ = 0;
  HWND window_ = 0;       // window of the last canvas operation, given to its primitives
  bool clipped_ = false;  // a clip is in force
  TRect clipBounds_;
};
