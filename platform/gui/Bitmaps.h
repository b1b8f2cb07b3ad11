// Off-screen bitmaps: TBitmap holds its own pixels (32 bits each, 0xFFRRGGBB, row by row) and
// draws on them through its canvas, whose device the screen makes (the headless screen a
// software rasteriser that also keeps the text drawn, so that text copied from a bitmap stays
// readable in a recording).
//
// A bitmap belongs to the screen thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/Graphics.h"

class TBitmap;

// The canvas of a bitmap: its context is made on first use and released when the bitmap's
// size changes.
class TBitmapCanvas : public TCanvas {
 public:
  explicit TBitmapCanvas(TBitmap& bitmap) : bitmap_(bitmap) {}
  ~TBitmapCanvas() override;

  TBitmap& Bitmap() const { return bitmap_; }
  // Releases the context (the next drawing makes a new one).
  void FreeHandle();

 protected:
  void CreateHandle() override;

 private:
  TBitmap& bitmap_;
  std::unique_ptr<TDeviceContext> owned_;  // the context, owning the bitmap's device
};

enum TTransparentMode { tmAuto, tmFixed };

class TBitmap : public TGraphic {
 public:
  // The largest number of pixels a bitmap may hold.
  static constexpr int64_t kMaxPixels = int64_t{1} << 26;

  TBitmap();
  TBitmap(int32_t width, int32_t height);
  ~TBitmap() override;

  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }
  bool Empty() const override { return width_ == 0 || height_ == 0; }
  // New pixels are white; pixels inside both sizes are kept. Raises EInvalidGraphic "A bitmap
  // of %d x %d pixels is too large" for negative sizes or more than kMaxPixels pixels.
  void SetSize(int32_t width, int32_t height);
  void SetWidth(int32_t width) { SetSize(width, height_); }
  void SetHeight(int32_t height) { SetSize(width_, height); }

  TCanvas& Canvas();

  // The pixel as RGB (0x00BBGGRR); 0 outside the bitmap.
  TColorRef PixelRGB(int32_t x, int32_t y) const;
  // Ignored outside the bitmap.
  void SetPixelRGB(int32_t x, int32_t y, TColorRef color);
  // Raw pixels 0xFFRRGGBB, row by row (Width() * Height() of them).
  const std::vector<uint32_t>& Pixels() const { return pixels_; }
  std::vector<uint32_t>& MutablePixels() { return pixels_; }

  // The colour left out when drawn transparently: with tmAuto the bottom-left pixel, with
  // tmFixed the colour set.
  TColor TransparentColor() const;
  void SetTransparentColor(TColor color);
  TTransparentMode TransparentMode() const { return transparentMode_; }
  void SetTransparentMode(TTransparentMode mode) { transparentMode_ = mode; }

  // A mask of the bitmap's size: 0 where the pixel has the colour, 1 elsewhere.
  std::vector<uint8_t> MaskOf(TColorRef color) const;
  // How the canvas copies this bitmap (transparency included).
  TBlitParams BlitParams(TCopyMode rop) const;

  // Loads a bitmap the program carries by name (Resources.h); raises EResNotFound
  // "Resource %s not found" for a name it does not carry.
  void LoadFromResourceName(const std::string& name);

  void Assign(const TObject* source) override;
  void Draw(TCanvas& canvas, const TRect& r) const override;

  // Text drawn into the bitmap so far (kept by recording screens; emptied by SetSize).
  std::vector<TRecordedText>& TextRecord() { return text_; }
  const std::vector<TRecordedText>& TextRecord() const { return text_; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint32_t> pixels_;  // width_ * height_, 0xFFRRGGBB
  TColor transparentColor_ = clDefault;
  TTransparentMode transparentMode_ = tmAuto;
  std::unique_ptr<TBitmapCanvas> canvas_;  // made on first use
  std::vector<TRecordedText> text_;
};

// Pixel conversions between the bitmap layout and RGB.
inline uint32_t RGBToPixel(TColorRef c) {
  return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
inline TColorRef PixelToRGB(uint32_t p) { return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16); }
