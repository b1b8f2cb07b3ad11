// The program's pictures, drawn pixel by pixel from simple shapes.
#include "app/Pictures.h"

#include <cstdlib>

#include "platform/gui/Bitmaps.h"

namespace {

constexpr TColorRef kMoneyGreen = RGB(192, 220, 192);
constexpr TColorRef kBoard = RGB(160, 96, 40);
constexpr TColorRef kClip = RGB(128, 128, 128);
constexpr TColorRef kPaper = RGB(255, 255, 255);
constexpr TColorRef kLine = RGB(0, 0, 128);
constexpr TColorRef kOutline = RGB(0, 0, 0);
constexpr TColorRef kPencil = RGB(255, 200, 0);
constexpr TColorRef kTip = RGB(64, 64, 64);
constexpr TColorRef kArrow = RGB(0, 96, 160);
constexpr TColorRef kTransparent = RGB(255, 0, 255);

void Fill(TBitmap& b, int left, int top, int right, int bottom, TColorRef color) {
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) b.SetPixelRGB(x, y, color);
  }
}

}  // namespace

void PaintEmblem(TBitmap& b) {
  b.SetSize(kEmblemSize, kEmblemSize);
  Fill(b, 0, 0, kEmblemSize, kEmblemSize, kMoneyGreen);
  Fill(b, 6, 4, 38, 46, kOutline);
  Fill(b, 7, 5, 37, 45, kBoard);
  Fill(b, 10, 9, 34, 42, kPaper);
  Fill(b, 16, 2, 28, 8, kClip);
  for (int row = 0; row < 5; ++row) Fill(b, 13, 15 + row * 5, 31, 16 + row * 5, kLine);
  // The pencil lies across the lower right corner, its tip down to the left.
  for (int i = 0; i < 18; ++i) {
    const int x = 44 - i;
    const int y = 22 + i;
    Fill(b, x - 1, y - 1, x + 2, y + 2, i < 15 ? kPencil : kTip);
  }
}

void PaintArrowGlyph(TBitmap& b, bool next) {
  b.SetSize(kArrowGlyphSize, kArrowGlyphSize);
  Fill(b, 0, 0, kArrowGlyphSize, kArrowGlyphSize, kTransparent);
  const int mid = kArrowGlyphSize / 2;
  for (int y = 2; y < kArrowGlyphSize - 2; ++y) {
    // The head: a triangle from the point at the edge to its base at 15; the shaft behind it.
    const int reach = mid - 2 - std::abs(y - mid);
    for (int d = 0; d <= reach; ++d) {
      const int x = 2 + d + (mid - 2 - reach);
      b.SetPixelRGB(next ? kArrowGlyphSize - 1 - x : x, y, kArrow);
    }
    if (std::abs(y - mid) <= 5) {
      for (int x = mid; x < kArrowGlyphSize - 3; ++x) b.SetPixelRGB(next ? kArrowGlyphSize - 1 - x : x, y, kArrow);
    }
  }
}
