// The pictures of the built-in resources: the grid's indicator glyphs (10 x 10, on white, the
// highlighted arrow on teal $808000), its sort markers (9 x 8, on magenta), its three cursors
// and the class library's own drag and split cursors (32 x 32, transparent around the shape).
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "platform/gui/Bitmaps.h"
#include "platform/gui/Resources.h"

// Fills the two maps it is given with pictures written out in code. A bitmap is stored as a
// painter that holds its rows and palette and draws them through PaintPixelArt when the resource
// is loaded, while a cursor is rasterised at once into a finished image. Cursor shapes are
// predicates that say whether a pixel belongs to the shape; ShapeCursor turns such a predicate
// into pixels and adds the outline. Turned cursors reuse one predicate with swapped or mirrored
// coordinates, so a change to DownArrow or HSplit changes each cursor built on it.
void RegisterBuiltInResources(std::map<std::string, TBitmapPainter>& bitmaps, std::map<std::string, TCursorImage>& cursors);

namespace {

constexpr TColorRef kBlack = RGB(0, 0, 0);
constexpr TColorRef kWhite = RGB(255, 255, 255);
// A TColor is written blue, green, red, so $808000 means red 0 with green and blue 128.
constexpr TColorRef kTeal = RGB(0, 128, 128);       // the TColor $808000
constexpr TColorRef kMagenta = RGB(255, 0, 255);    // the TColor $FF00FF
constexpr TColorRef kShadow = RGB(128, 128, 128);

TBitmapPainter Art(std::vector<std::string> rows, std::vector<std::pair<char, TColorRef>> palette) {
  // The painter outlives the call that made it, so it must own the rows and palette; capturing
  // them by reference would leave it reading destroyed locals.
  return [rows = std::move(rows), palette = std::move(palette)](TBitmap& bitmap) { PaintPixelArt(bitmap, rows, palette); };
}

// --- Cursors ---

constexpr int32_t kCursorSize = 32;

// A cursor of a shape given by a predicate over pixels: the shape black, a one-pixel white
// outline round it, transparent elsewhere.
template <typename Inside>
TCursorImage ShapeCursor(const std::string& name, TPoint hotSpot, Inside inside) {
  TCursorImage c;
  c.Name = name;
  c.Width = kCursorSize;
  c.Height = kCursorSize;
  c.HotSpot = hotSpot;
  c.Pixels.assign(static_cast<size_t>(kCursorSize * kCursorSize), 0);
  // Pixels beyond the grid count as outside, so the predicate is asked only about 0 to 31 and the
  // outline search below may step over the edge.
  auto in = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < kCursorSize && y < kCursorSize && inside(x, y); };
  for (int32_t y = 0; y < kCursorSize; ++y) {
    for (int32_t x = 0; x < kCursorSize; ++x) {
      uint32_t pixel = 0;
      if (in(x, y)) {
        pixel = 0xFF000000u;
      } else {
        // An outside pixel turns white when one of its eight neighbours is in the shape. The break
        // leaves only the inner loop; the test for pixel == 0 ends the outer one.
        for (int32_t dy = -1; dy <= 1 && pixel == 0; ++dy) {
          for (int32_t dx = -1; dx <= 1; ++dx) {
            if (in(x + dx, y + dy)) {
              pixel = 0xFFFFFFFFu;
              break;
            }
          }
        }
      }
      c.Pixels[static_cast<size_t>(y * kCursorSize + x)] = pixel;
    }
  }
  return c;
}

// A thick arrow pointing down, its tip at (16, 23); the others are it turned.
bool DownArrow(int32_t x, int32_t y) {
  // The shaft covers x 13 to 18, six pixels centred on the line between columns 15 and 16.
  if (y >= 4 && y < 16) return x >= 13 && x < 19;
  if (y >= 16 && y < 24) {
    const int32_t half = 23 - y;  // 7 at the base, 0 at the tip
    // The head narrows by one pixel on each side per row: x 8 to 23 at y = 16, down to x 15 and 16
    // at y = 23.
    return x >= 15 - half && x <= 16 + half;
  }
  return false;
}

// The class library's pointer: the arrow shape with its tip at (1, 1).
bool Pointer(int32_t x, int32_t y) {
  if (y < 1 || y > 17 || x < 1) return false;
  // Row 1 holds only x = 1 and row 12 holds x 1 to 12, which gives an upright left edge and a
  // slanted right one.
  if (y <= 12) return x <= y;              // the triangle
  // The tail is three pixels wide and moves right one pixel every two rows: x 3 to 5 at y = 13, x
  // 5 to 7 at y = 17.
  if (y <= 17) return x >= 3 + (y - 13) / 2 && x <= 5 + (y - 13) / 2;  // the tail
  return false;
}

bool HSplit(int32_t x, int32_t y) {
  if ((x == 14 || x == 17) && y >= 8 && y < 25) return true;                  // the two bars
  if (y == 16 && ((x >= 5 && x < 13) || (x >= 19 && x < 27))) return true;    // the arrow shafts
  const int32_t d = std::abs(y - 16);
  // d is the distance from the shaft's row. The tips are at x = 5 and x = 26 for d = 0, and the
  // heads open inwards to x = 8 and x = 23 for d = 3.
  if (d <= 3 && (x == 5 + d || x == 26 - d)) return true;                     // the heads
  return false;
}

}  // namespace

void RegisterBuiltInResources(std::map<std::string, TBitmapPainter>& bitmaps, std::map<std::string, TCursorImage>& cursors) {
  // Shared by the glyphs on white; each call to Art takes its own copy.
  const std::vector<std::pair<char, TColorRef>> onWhite{{'X', kBlack}, {'.', kWhite}};
  bitmaps["DBGARROWEH"] = Art(
      {
          "..........",
          "...X......",
          "...XX.....",
          "...XXX....",
          "...XXXX...",
          "...XXXX...",
          "...XXX....",
          "...XX.....",
          "...X......",
          "..........",
      },
      onWhite);
  bitmaps["DBEDITEH"] = Art(
      {
          "..........",
          "..XX.XX...",
          "....X.....",
          "....X.....",
          "....X.....",
          "....X.....",
          "....X.....",
          "....X.....",
          "..XX.XX...",
          "..........",
      },
      onWhite);
  bitmaps["DBINSERTEH"] = Art(
      {
          "..........",
          ".....X....",
          "..X..X..X.",
          "...X.X.X..",
          "....XXX...",
          "..XXXXXXX.",
          "....XXX...",
          "...X.X.X..",
          "..X..X..X.",
          ".....X....",
      },
      onWhite);
  bitmaps["DBMULTIDOTEH"] = Art(
      {
          "..........",
          "..........",
          "..........",
          "....XX....",
          "...XXXX...",
          "...XXXX...",
          "....XX....",
          "..........",
          "..........",
          "..........",
      },
      onWhite);
  bitmaps["DBMULTIARROWEH"] = Art(
      {
          "..........",
          "X.........",
          "XX........",
          "XXX...XX..",
          "XXXX.XXXX.",
          "XXXX.XXXX.",
          "XXX...XX..",
          "XX........",
          "X.........",
          "..........",
      },
      onWhite);
  // The same shape as DBGARROWEH, pixel for pixel, so the two need changing together. The
  // background must be 't' throughout, as a character outside the palette is painted white.
  bitmaps["DBGARROWEHW"] = Art(
      {
          "tttttttttt",
          "tttXtttttt",
          "tttXXttttt",
          "tttXXXtttt",
          "tttXXXXttt",
          "tttXXXXttt",
          "tttXXXtttt",
          "tttXXttttt",
          "tttXtttttt",
          "tttttttttt",
      },
      {{'X', kBlack}, {'t', kTeal}});
  // The white pixels run down the right-hand slope of the triangle as its lit edge.
  const std::vector<std::pair<char, TColorRef>> marker{{'m', kMagenta}, {'g', kShadow}, {'o', kWhite}};
  bitmaps["DBSMDOWNEH"] = Art(
      {
          "mmmmmmmmm",
          "mmmmmmmmm",
          "ggggggggo",
          "mggggggom",
          "mmggggomm",
          "mmmggommm",
          "mmmmgmmmm",
          "mmmmmmmmm",
      },
      marker);
  // These are the rows of DBSMDOWNEH in reverse order.
  bitmaps["DBSMUPEH"] = Art(
      {
          "mmmmmmmmm",
          "mmmmgmmmm",
          "mmmggommm",
          "mmggggomm",
          "mggggggom",
          "ggggggggo",
          "mmmmmmmmm",
          "mmmmmmmmm",
      },
      marker);

  cursors["DOWNCUREH"] = ShapeCursor("DOWNCUREH", {16, 23}, [](int32_t x, int32_t y) { return DownArrow(x, y); });
  // Swapping x and y mirrors the arrow across the diagonal, which moves the tip from (16, 23) to
  // (23, 16).
  cursors["RIGHTCUREH"] = ShapeCursor("RIGHTCUREH", {23, 16}, [](int32_t x, int32_t y) { return DownArrow(y, x); });
  // The swap combined with 31 - x points the arrow left: the tip row 23 is reached at x = 8, which
  // is why the hot spot is there.
  cursors["LEFTCUREH"] = ShapeCursor("LEFTCUREH", {8, 16}, [](int32_t x, int32_t y) { return DownArrow(y, 31 - x); });
  // The class library's own cursors (crDrag, crNoDrop, crHSplit, crVSplit, crMultiDrag).
  cursors["CRDRAG"] = ShapeCursor("CRDRAG", {1, 1}, [](int32_t x, int32_t y) {
    // The box is 11 x 8 pixels. Keeping only pixels with an even x + y below makes its border
    // dotted, and the outline fills the gaps with white.
    const bool box = (x >= 10 && x <= 20 && (y == 20 || y == 27)) || (y >= 20 && y <= 27 && (x == 10 || x == 20));
    return Pointer(x, y) || (box && (x + y) % 2 == 0);
  });
  cursors["CRMULTIDRAG"] = ShapeCursor("CRMULTIDRAG", {1, 1}, [](int32_t x, int32_t y) {
    // A solid frame of 9 x 7 pixels with its top-left corner at (l, t). The two frames overlap,
    // and both stay visible in full.
    auto box = [&](int32_t l, int32_t t) {
      return (x >= l && x <= l + 8 && (y == t || y == t + 6)) || (y >= t && y <= t + 6 && (x == l || x == l + 8));
    };
    return Pointer(x, y) || box(10, 19) || box(13, 23);
  });
  cursors["CRNODROP"] = ShapeCursor("CRNODROP", {16, 16}, [](int32_t x, int32_t y) {
    // The centre 15.5 lies between pixels 15 and 16, so the ring is symmetric in the 32-pixel
    // grid.
    const double d = std::hypot(x - 15.5, y - 15.5);
    const bool ring = d >= 8 && d <= 11;
    // The difference reduces to x - y, so the bar is the diagonal from top left to bottom right,
    // three pixels wide. It runs to radius 9, past the ring's inner radius of 8, so that no gap
    // shows between them.
    const bool bar = std::abs((x - 15.5) - (y - 15.5)) <= 1.5 && d <= 9;
    return ring || bar;
  });
  cursors["CRHSPLIT"] = ShapeCursor("CRHSPLIT", {16, 16}, [](int32_t x, int32_t y) { return HSplit(x, y); });
  cursors["CRVSPLIT"] = ShapeCursor("CRVSPLIT", {16, 16}, [](int32_t x, int32_t y) { return HSplit(y, x); });
}
