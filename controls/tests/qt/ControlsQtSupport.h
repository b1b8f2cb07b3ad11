// Helpers of the controls' Qt tests: ink read from a snapshot, the glyph-by-glyph ink check, a
// snapshot of a control, and a fixture with the Qt screen and an application object. The test
// main passes its arguments through g_argc and g_argv and runs Qt offscreen unless the caller
// chose a platform.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/Bitmaps.h"
#include "platform/gui/Forms.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/qt/QtScreen.h"
#include "platform/text/Cp932.h"

inline int g_argc = 0;
inline char** g_argv = nullptr;

inline std::string Sjis(const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); }

inline bool Dark(TColorRef p) { return (p & 0xFF) < 140 && ((p >> 8) & 0xFF) < 140 && ((p >> 16) & 0xFF) < 140; }

inline int Ink(const TBitmap& b, const TRect& r) {
  int ink = 0;
  for (int32_t y = std::max(0, r.Top); y < std::min(b.Height(), r.Bottom); ++y) {
    for (int32_t x = std::max(0, r.Left); x < std::min(b.Width(), r.Right); ++x) ink += Dark(b.PixelRGB(x, y)) ? 1 : 0;
  }
  return ink;
}

// A control painted into a bitmap of its size (its windowed children with it).
inline std::unique_ptr<TBitmap> Snapshot(TWinControl& c) {
  auto b = std::make_unique<TBitmap>(c.Width(), c.Height());
  b->Canvas().Brush().SetColor(clWhite);
  b->Canvas().FillRect(Rect(0, 0, c.Width(), c.Height()));
  c.PaintTo(b->Canvas().Handle(), 0, 0);
  return b;
}

// A PNG of the bitmap: 8-bit RGB rows without filtering, deflated by zlib.
inline void WritePng(const TBitmap& b, const std::string& path) {
  auto be32 = [](std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string raw;
  for (int32_t y = 0; y < b.Height(); ++y) {
    raw.push_back(0);
    for (int32_t x = 0; x < b.Width(); ++x) {
      const TColorRef p = b.PixelRGB(x, y);
      raw.push_back(static_cast<char>(p & 0xFF));
      raw.push_back(static_cast<char>((p >> 8) & 0xFF));
      raw.push_back(static_cast<char>((p >> 16) & 0xFF));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                      static_cast<uLong>(raw.size()), 6),
            Z_OK);
  packed.resize(size);
  std::string header;
  be32(header, static_cast<uint32_t>(b.Width()));
  be32(header, static_cast<uint32_t>(b.Height()));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  std::ofstream(path, std::ios::binary) << png;
}

// Every glyph of text, written in font in the band top .. top + height from the first ink
// column at or after left, leaves ink in its cell.
inline void ExpectGlyphInk(const TBitmap& b, const std::string& text, const TFont& font, int32_t left, int32_t top,
                           int32_t right, const std::string& what) {
  TBitmap measure(8, 8);
  measure.Canvas().Font().Assign(&font);
  const int32_t height = measure.Canvas().TextHeight(text);
  int32_t x = -1;
  for (int32_t cx = left; cx < right && x < 0; ++cx) {
    if (Ink(b, Rect(cx, top, cx + 1, top + height)) > 0) x = cx;
  }
  ASSERT_GE(x, 0) << what << ": no ink at all";
  int glyph = 0;
  for (size_t i = 0; i < text.size(); i = mbcs::NextCharPos(text, i), ++glyph) {
    const std::string ch = text.substr(i, mbcs::CharLength(text, i));
    const int32_t w = measure.Canvas().TextWidth(ch);
    // The first ink column may lie a pixel or two into the first glyph's cell.
    const TRect cell = Rect(glyph == 0 ? x : x - 1, top, x + w, top + height);
    EXPECT_GE(Ink(b, cell), 3) << what << ": glyph " << glyph << " left no ink";
    x += w;
  }
}

class ControlsQtFixture : public ::testing::Test {
 protected:
  TQtScreen screen{g_argc, g_argv};
  std::unique_ptr<TApplication> app = std::make_unique<TApplication>(nullptr);
  std::vector<std::string> errors;

  void SetUp() override {
    app->OnException = [this](TObject*, const std::exception& e) { errors.push_back(e.what()); };
  }
  void TearDown() override { app.reset(); }
  void Settle(int rounds = 10) {
    for (int i = 0; i < rounds; ++i) ProcessMessages();
  }
};

// Qt runs offscreen unless the caller chose a platform (a display under Xvfb, say).
inline int RunControlsQtTests(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  g_argc = argc;
  g_argv = argv;
  return RUN_ALL_TESTS();
}
