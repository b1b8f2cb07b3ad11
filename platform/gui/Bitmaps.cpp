/*
 * Holds a picture as rows of 32-bit pixels in one vector, with a canvas that is created on first
 * use and draws through a device context bound to the bitmap. Resizing and assigning release that
 * device first, then replace size and pixels, and finally call Changed. Transparency is worked out
 * on demand from the stored mode, color and pixels.
 */
#include "platform/gui/Bitmaps.h"

#include <algorithm>

#include "platform/classlib/ClasslibMessages.h"
#include "platform/gui/GuiErrors.h"
#include "platform/gui/GuiMessages.h"
#include "platform/gui/Resources.h"
#include "platform/gui/ScreenDevice.h"

// --- TBitmapCanvas ---

TBitmapCanvas::~TBitmapCanvas() { FreeHandle(); }

void TBitmapCanvas::FreeHandle() {
  // The canvas holds a raw pointer to the context in owned_, so the handle must be cleared before
  // the context is destroyed.
  ClearHandle();
  owned_.reset();
}

void TBitmapCanvas::CreateHandle() {
  owned_ = std::make_unique<TDeviceContext>(ScreenDevice().CreateBitmapDevice(bitmap_));
  SetHandle(owned_.get());
}

// --- TBitmap ---

TBitmap::TBitmap() = default;

TBitmap::TBitmap(int32_t width, int32_t height) { SetSize(width, height); }

TBitmap::~TBitmap() = default;

void TBitmap::SetSize(int32_t width, int32_t height) {
  // Checked before anything changes, so a rejected size leaves the bitmap as it was. The product
  // is taken in 64 bits so that it cannot wrap past the limit test.
  if (width < 0 || height < 0 || width > kMaxCoord || height > kMaxCoord ||
      int64_t{width} * height > kMaxPixels) {
    throw EInvalidGraphic(FormatText(SBitmapTooLarge, {std::to_string(width), std::to_string(height)}));
  }
  if (width == width_ && height == height_) return;
  // The device was made for the old size and pixels, so it goes before they are replaced.
  if (canvas_) canvas_->FreeHandle();
  std::vector<uint32_t> next(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFFFFFFFFu);
  // Only the overlap is kept, copied row by row because the row lengths differ. Going from 4x3 to
  // 6x2 gives w = 4 and h = 2, and row 1 moves from offset 4 to offset 6. The rest keeps the fill
  // value.
  const int32_t w = std::min(width, width_);
  const int32_t h = std::min(height, height_);
  for (int32_t y = 0; y < h; ++y) {
    std::copy_n(pixels_.begin() + static_cast<ptrdiff_t>(y) * width_, w, next.begin() + static_cast<ptrdiff_t>(y) * width);
  }
  pixels_.swap(next);
  width_ = width;
  height_ = height;
  text_.clear();
  Changed();
}

TCanvas& TBitmap::Canvas() {
  if (!canvas_) canvas_ = std::make_unique<TBitmapCanvas>(*this);
  return *canvas_;
}

TColorRef TBitmap::PixelRGB(int32_t x, int32_t y) const {
  // Outside the bitmap the result is 0, which a caller cannot tell from a black pixel.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return PixelToRGB(pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)]);
}

void TBitmap::SetPixelRGB(int32_t x, int32_t y, TColorRef color) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = RGBToPixel(color);
}

TColor TBitmap::TransparentColor() const {
  if (transparentMode_ == tmFixed && transparentColor_ != clDefault) return transparentColor_;
  // An empty bitmap has no pixel to sample. Otherwise the color comes from the first pixel of the
  // last row, (0, 15) in a 16x16 bitmap.
  if (Empty()) return clDefault;
  return static_cast<TColor>(PixelRGB(0, height_ - 1));
}

void TBitmap::SetTransparentColor(TColor color) {
  transparentColor_ = color;
  // Passing clDefault returns to sampling the color from the pixels.
  transparentMode_ = color == clDefault ? tmAuto : tmFixed;
  Changed();
}

std::vector<uint8_t> TBitmap::MaskOf(TColorRef color) const {
  std::vector<uint8_t> mask(pixels_.size());
  const uint32_t key = RGBToPixel(color & 0xFFFFFF);
  // 0 marks a pixel of the given color and 1 any other, in the same order as pixels_.
  for (size_t i = 0; i < pixels_.size(); ++i) mask[i] = pixels_[i] == key ? 0 : 1;
  return mask;
}

TBlitParams TBitmap::BlitParams(TCopyMode rop) const {
  TBlitParams params;
  params.Rop = rop;
  if (Transparent() && !Empty()) {
    params.Transparent = true;
    params.TransparentColor = ColorToRGB(TransparentColor());
  }
  return params;
}

void TBitmap::LoadFromResourceName(const std::string& name) {
  if (!LoadBitmapResource(name, *this)) throw EResNotFound(FormatText(SResNotFound, {name}));
}

void TBitmap::Assign(const TObject* source) {
  if (source == this) return;
  if (auto* b = dynamic_cast<const TBitmap*>(source)) {
    if (canvas_) canvas_->FreeHandle();
    width_ = b->width_;
    height_ = b->height_;
    pixels_ = b->pixels_;
    transparentColor_ = b->transparentColor_;
    transparentMode_ = b->transparentMode_;
    text_ = b->text_;
    SetTransparent(b->Transparent());
    Changed();
    return;
  }
  // A null source empties the bitmap to 0x0 but leaves its transparency settings alone.
  if (source == nullptr) {
    SetSize(0, 0);
    return;
  }
  TGraphic::Assign(source);
}

void TBitmap::Draw(TCanvas& canvas, const TRect& r) const { canvas.StretchDraw(r, *this); }
