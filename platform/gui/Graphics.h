// The graphics objects and the canvas: TFont, TPen, TBrush (drawing state objects that report
// their changes) and TCanvas, which draws through a device context (DeviceContext.h) with them.
// The canvas lays out text (TextLayout.h), edges and frame controls (FrameDrawing.h) itself and
// hands the device only primitives, so every screen draws alike.
//
// A canvas belongs to the screen thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classlib/Classes.h"
#include "platform/gui/Colors.h"
#include "platform/gui/DeviceContext.h"
#include "platform/gui/PaintDevice.h"
#include "platform/gui/TextLayout.h"
#include "platform/gui/Types.h"

class TBitmap;
class TGraphic;

// The face the class library gives a font that names none: "ＭＳ Ｐゴシック" (code page 932).
extern const char kDefaultFontName[];
// The proportional and fixed-pitch Japanese faces the forms name.
extern const char kMSPGothic[];  // "ＭＳ Ｐゴシック"
extern const char kMSGothic[];   // "ＭＳ ゴシック"

// Base of the drawing state objects: tells its owner when it changed.
class TGraphicsObject : public TPersistent {
 public:
  TNotifyEvent OnChange;

 protected:
  void Changed();
};

class TFont : public TGraphicsObject {
 public:
  TFont();

  const std::string& Name() const { return desc_.Name; }
  void SetName(const std::string& value);
  // Pixels: negative for the height of the characters, positive for the cell height.
  int32_t Height() const { return desc_.Height; }
  void SetHeight(int32_t value);
  // Points at PixelsPerInch: Size = -Height * 72 / PixelsPerInch, rounded.
  int32_t Size() const;
  void SetSize(int32_t value);
  TFontStyles Style() const { return desc_.Style; }
  void SetStyle(TFontStyles value);
  TColor Color() const { return color_; }
  void SetColor(TColor value);
  uint8_t Charset() const { return desc_.Charset; }
  void SetCharset(uint8_t value);
  TFontPitch Pitch() const { return desc_.Pitch; }
  void SetPitch(TFontPitch value);
  // Tenths of a degree, counter-clockwise (900: text runs upwards).
  int32_t Orientation() const { return desc_.Orientation; }
  void SetOrientation(int32_t value);
  int32_t PixelsPerInch() const { return pixelsPerInch_; }
  void SetPixelsPerInch(int32_t value);

  // What the device draws with: the name "Default" becomes kDefaultFontName.
  TFontDesc Desc() const;
  void Assign(const TObject* source) override;

 private:
  TFontDesc desc_;
  TColor color_ = clWindowText;
  int32_t pixelsPerInch_ = 96;
};

// Makes TFont known to form streams (Charset, Color, Height, Name, Pitch, Style; the size
// follows the height). Owners of a streamed font call it; once is enough.
void RegisterFontClass();

class TPen : public TGraphicsObject {
 public:
  TColor Color() const { return color_; }
  void SetColor(TColor value);
  int32_t Width() const { return width_; }
  void SetWidth(int32_t value);  // at least 1
  TPenStyle Style() const { return style_; }
  void SetStyle(TPenStyle value);
  TPenMode Mode() const { return mode_; }
  void SetMode(TPenMode value);

  TPenDesc Desc() const { return {ColorToRGB(color_), width_, style_, mode_}; }
  void Assign(const TObject* source) override;

 private:
  TColor color_ = clBlack;
  int32_t width_ = 1;
  TPenStyle style_ = psSolid;
  TPenMode mode_ = pmCopy;
};

class TBrush : public TGraphicsObject {
 public:
  TColor Color() const { return color_; }
  // A colour makes a clear brush solid again.
  void SetColor(TColor value);
  TBrushStyle Style() const { return style_; }
  void SetStyle(TBrushStyle value);

  TBrushDesc Desc() const { return {ColorToRGB(color_), style_}; }
  void Assign(const TObject* source) override;

 private:
  TColor color_ = clWhite;
  TBrushStyle style_ = bsSolid;
};

// TextRect options.
inline constexpr uint32_t ETO_OPAQUE = 0x0002;
inline constexpr uint32_t ETO_CLIPPED = 0x0004;

class TCanvas : public TPersistent {
 public:
  TCanvas();
  ~TCanvas() override;

  TFont& Font() { return font_; }
  TPen& Pen() { return pen_; }
  TBrush& Brush() { return brush_; }
  const TFont& Font() const { return font_; }
  const TPen& Pen() const { return pen_; }
  const TBrush& Brush() const { return brush_; }

  TPoint PenPos() const { return penPos_; }
  void SetPenPos(TPoint p) { penPos_ = p; }
  TCopyMode CopyMode() const { return copyMode_; }
  void SetCopyMode(TCopyMode mode) { copyMode_ = mode; }
  // Extra ExtTextOut options of TextRect (ETO_OPAQUE, ETO_CLIPPED); see TextRect.
  uint32_t TextFlags() const { return textFlags_; }
  void SetTextFlags(uint32_t flags) { textFlags_ = flags; }

  // The device context; a canvas without one makes it on first use (CreateHandle) and raises
  // EInvalidGraphicOperation "Canvas does not allow drawing" when it cannot.
  HDC Handle();
  // Draws through a context the caller owns (nullptr: none).
  void SetHandle(HDC dc);
  bool HandleAllocated() const { return dc_ != nullptr; }

  // --- Drawing ---
  void FillRect(const TRect& r);
  void FrameRect(const TRect& r);
  void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
  void Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Ellipse(const TRect& r) { Ellipse(r.Left, r.Top, r.Right, r.Bottom); }
  void MoveTo(int32_t x, int32_t y);
  void LineTo(int32_t x, int32_t y);
  void Polyline(const std::vector<TPoint>& points);
  void Polygon(const std::vector<TPoint>& points);
  // The dotted rectangle that marks the focus, drawn by inverting pixels (twice removes it).
  void DrawFocusRect(const TRect& r);
  // Inverts the pixels of r.
  void InvertRect(const TRect& r);
  TColor Pixel(int32_t x, int32_t y);
  void SetPixel(int32_t x, int32_t y, TColor color);

  // Text at (x, y), the top-left of its cell, in the font; on a background of the brush colour
  // when the brush is solid and the context's background mode is opaque. Moves PenPos past it.
  void TextOut(int32_t x, int32_t y, std::string_view text);
  // Text at (x, y) clipped to r; with a solid brush r is filled first.
  void TextRect(const TRect& r, int32_t x, int32_t y, std::string_view text);
  TSize TextExtent(std::string_view text);
  int32_t TextWidth(std::string_view text) { return TextExtent(text).cx; }
  int32_t TextHeight(std::string_view text) { return TextExtent(text).cy; }
  TTextMetric TextMetrics();
  // DrawText: lays text out in r under DT_* flags; with DT_CALCRECT only r is updated. Answers
  // the height (see TTextLayout::Result).
  int32_t DrawText(std::string_view text, TRect& r, uint32_t flags);
  int32_t DrawTextEx(std::string_view text, TRect& r, uint32_t flags, const TDrawTextParams& params);

  // Bitmaps: at their size, stretched, or part of another canvas's bitmap (CopyMode applies).
  void Draw(int32_t x, int32_t y, const TGraphic& graphic);
  void StretchDraw(const TRect& r, const TGraphic& graphic);
  void CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect);
  // Copies a bitmap with every pixel of the given colour left out.
  void BrushCopy(const TRect& dest, const TBitmap& bitmap, const TRect& sourceRect, TColor transparentColor);
  // Copies part of a bitmap with explicit blit parameters (masks, blending); image lists draw
  // their images through it (reported as dkDrawImage with the image's index).
  void DrawImage(const TRect& dest, const TBitmap& bitmap, const TRect& sourceRect, const TBlitParams& params, int32_t imageIndex);

  // --- Clip ---
  // The bounds that drawing can reach (logical coordinates).
  TRect ClipRect();
  void IntersectClipRect(const TRect& r);
  void ExcludeClipRect(const TRect& r);
  // Replaces the drawer's clip (nullptr removes it).
  void SelectClipRect(const TRect* r);
  void SelectClipRegion(const TRegion* logical);
  // Saves and restores the context's origin, clip and background mode.
  int SaveState();
  void RestoreState(int level);
  // Moves the logical origin (like a window origin change).
  void MoveOrigin(int32_t dx, int32_t dy);
  void SetBkMode(TBkMode mode);

  // Lets a subclass or a painter draw primitives straight on the context's device with the
  // context's clip applied; nullptr when there is nothing to draw on.
  TPaintDevice* PrepareDevice();
  // Reports an operation to the device (the drawing helpers of FrameDrawing.h use it).
  void Annotate(TDrawOp op);

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  // Makes a context when drawing needs one; the base cannot.
  virtual void CreateHandle() {}
  // Forgets the context (owned ones are released by the subclass).
  void ClearHandle() { dc_ = nullptr; }
  void Changing();
  void Changed();

 private:
  // The device with the clip applied, or nullptr; raises when no context can be had.
  TPaintDevice* Device();
  void FillOpaque(TPaintDevice& device, const TRect& deviceRect);
  void LineSegment(TPaintDevice& device, TPoint a, TPoint b);
  void DrawTextLines(const TTextLayout& layout, uint32_t flags, const TRect& clip);
  void Blit(TDrawOpKind kind, const TRect& dest, const TBitmap& bitmap, const TRect& sourceRect, const TBlitParams& params,
            int32_t imageIndex = -1);

  TFont font_;
  TPen pen_;
  TBrush brush_;
  TPoint penPos_;
  TCopyMode copyMode_ = cmSrcCopy;
  uint32_t textFlags_ = 0;
  HDC dc_ = nullptr;  // not owned
};

// The colour a context really draws for an RGB value: every screen here draws true colour, so
// it is the value itself (the text writer of the grid tests for "pure" colours with it).
inline TColorRef GetNearestColor(HDC /*dc*/, TColorRef color) { return color & 0xFFFFFF; }

// Something that can be drawn on a canvas: bitmaps (and, later, other images).
class TGraphic : public TPersistent {
 public:
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual bool Empty() const = 0;
  virtual bool Transparent() const { return transparent_; }
  virtual void SetTransparent(bool value);
  // Draws itself stretched into r.
  virtual void Draw(TCanvas& canvas, const TRect& r) const = 0;

  TNotifyEvent OnChange;

 protected:
  void Changed();

 private:
  bool transparent_ = false;
};
