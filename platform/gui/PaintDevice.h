// What a canvas draws on: the paint device. A device is a surface of pixels (a window's
// backing store on a screen, a bitmap's pixels) or a recording of the drawing; the screen
// decides which. The canvas (Graphics.h) keeps the drawing state (font, pen, brush, origin,
// clip) and lays out text, edges and frame controls itself, so that every screen draws the same
// pixels in the same places; a device only carries out the primitives below, in device
// coordinates, clipped to the clip it was last given.
//
// Besides the primitives, the canvas reports each of its own operations to Annotate before
// carrying it out, so a recording device can show both what a control asked for (a sunken
// edge round a rectangle, a text drawn with these flags) and the primitives that resulted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classlib/Sets.h"
#include "platform/gui/Colors.h"
#include "platform/gui/Messages.h"
#include "platform/gui/Types.h"

class TBitmap;

// --- Fonts ---
enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;
enum TFontPitch { fpDefault, fpVariable, fpFixed };

inline constexpr uint8_t ANSI_CHARSET = 0;
inline constexpr uint8_t DEFAULT_CHARSET = 1;
inline constexpr uint8_t SHIFTJIS_CHARSET = 128;

// What a font is: the face name (code page 932), the height in pixels (negative: the height of
// the characters; positive: the height of the character cell, leading included), style,
// character set, pitch and orientation (tenths of a degree counter-clockwise; 900 runs the text
// upwards).
struct TFontDesc {
  std::string Name;
  int32_t Height = -12;
  TFontStyles Style;
  uint8_t Charset = SHIFTJIS_CHARSET;
  TFontPitch Pitch = fpDefault;
  int32_t Orientation = 0;

  friend bool operator==(const TFontDesc&, const TFontDesc&) = default;
};

// The measures of a font, in pixels.
struct TTextMetric {
  int32_t Height = 0;           // character cell: Ascent + Descent
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t InternalLeading = 0;  // part of the cell above the characters (accent room)
  int32_t ExternalLeading = 0;  // room the font suggests between lines
  int32_t AveCharWidth = 0;
  int32_t MaxCharWidth = 0;
  int32_t Overhang = 0;         // extra width of synthesised bold or italic text
};

// --- Pens, brushes, raster operations ---
enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame, psAlternate };
// How a pen's (or a fill's) colour P combines with the pixel D already there.
enum TPenMode {
  pmBlack,        // 0
  pmWhite,        // 1
  pmNop,          // D
  pmNot,          // not D
  pmCopy,         // P
  pmNotCopy,      // not P
  pmMergePenNot,  // P or not D
  pmMaskPenNot,   // P and not D
  pmMergeNotPen,  // not P or D
  pmMaskNotPen,   // not P and D
  pmMerge,        // P or D
  pmNotMerge,     // not (P or D)
  pmMask,         // P and D
  pmNotMask,      // not (P and D)
  pmXor,          // P xor D
  pmNotXor,       // not (P xor D)
};
enum TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };

struct TPenDesc {
  TColorRef Color = 0;
  int32_t Width = 1;
  TPenStyle Style = psSolid;
  TPenMode Mode = pmCopy;

  friend bool operator==(const TPenDesc&, const TPenDesc&) = default;
};

struct TBrushDesc {
  TColorRef Color = 0xFFFFFF;
  TBrushStyle Style = bsSolid;

  friend bool operator==(const TBrushDesc&, const TBrushDesc&) = default;
};

// Combines a pen or fill colour with a pixel by a pen mode (24-bit RGB).
TColorRef ApplyPenMode(TPenMode mode, TColorRef pen, TColorRef pixel);

// Raster operations of bitmap copies (CopyMode): how the source S combines with the pixel D.
using TCopyMode = uint32_t;
inline constexpr TCopyMode cmBlackness = 0x00000042;
inline constexpr TCopyMode cmDstInvert = 0x00550009;
inline constexpr TCopyMode cmMergePaint = 0x00BB0226;
inline constexpr TCopyMode cmNotSrcCopy = 0x00330008;
inline constexpr TCopyMode cmNotSrcErase = 0x001100A6;
inline constexpr TCopyMode cmSrcAnd = 0x008800C6;
inline constexpr TCopyMode cmSrcCopy = 0x00CC0020;
inline constexpr TCopyMode cmSrcErase = 0x00440328;
inline constexpr TCopyMode cmSrcInvert = 0x00660046;
inline constexpr TCopyMode cmSrcPaint = 0x00EE0086;
inline constexpr TCopyMode cmWhiteness = 0x00FF0062;

// Combines a source pixel with a destination pixel by a copy mode; an unknown mode copies.
TColorRef ApplyCopyMode(TCopyMode mode, TColorRef source, TColorRef dest);

// How a bitmap is copied onto a device.
struct TBlitParams {
  TCopyMode Rop = cmSrcCopy;
  // Source pixels of this colour are left out (transparent drawing).
  bool Transparent = false;
  TColorRef TransparentColor = 0;
  // A mask of the source's size (1 = draw the pixel, 0 = leave it out); nullptr for none.
  const std::vector<uint8_t>* Mask = nullptr;
  // Drawn pixels are blended with this colour, BlendPercent of it (selected images).
  bool Blend = false;
  TColorRef BlendColor = 0;
  int32_t BlendPercent = 50;
};

// --- Recording of drawing ---

enum TDrawOpKind {
  // The canvas's own operations (Depth 0), in the canvas's logical coordinates.
  dkFillRect,
  dkFrameRect,
  dkRectangle,
  dkLine,  // LineTo from the pen position: Points[0] to Points[1]
  dkPolyline,
  dkPolygon,
  dkEllipse,
  dkTextOut,
  dkTextRect,
  dkDrawText,
  dkDrawEdge,
  dkDrawFrameControl,
  dkDrawFocusRect,
  dkInvertRect,
  dkDraw,         // a bitmap at its size
  dkStretchDraw,  // a bitmap stretched into Rect
  dkCopyRect,     // part of another canvas's bitmap
  dkDrawImage,    // an image of an image list
  dkSetPixel,
  dkScrollRect,   // ScrollWindowEx moved the pixels of Rect by Dx, Dy
  // Device primitives (Depth 1 inside a canvas operation, 0 when called directly), in device
  // coordinates.
  dkPrimFill,
  dkPrimLine,
  dkPrimPolygon,
  dkPrimEllipse,
  dkPrimText,
  dkPrimBlit,
  dkPrimPixel,
  dkPrimScroll,
};

// Name of a kind ("FillRect", "PrimText", ...), for test output.
const char* DrawOpKindName(TDrawOpKind kind);

// A text that a bitmap carried when it was copied onto a recording device (so that text drawn
// off-screen and then copied stays readable in a recording), in destination coordinates.
struct TRecordedText {
  TPoint Origin;
  std::string Text;
  TFontDesc Font;
  TColorRef Color = 0;
};

// One recorded operation. Fields that the kind does not use keep their defaults.
struct TDrawOp {
  TDrawOpKind Kind = dkFillRect;
  int32_t Depth = 0;
  HWND Window = 0;        // the window whose device context drew it (0 for a bitmap)
  TPoint Origin;          // device position of the canvas's logical (0, 0)
  TRect Rect;             // the rectangle the operation names
  TRect SourceRect;       // dkCopyRect, dkStretchDraw, dkPrimBlit: the source part
  std::vector<TPoint> Points;
  std::string Text;       // code page 932
  uint32_t Flags = 0;     // DT_* of dkDrawText, BDR_*/BF_* of dkDrawEdge, DFC/DFCS of frames
  uint32_t Flags2 = 0;    // the second flag word (the DFCS_* state of a frame control)
  TPenDesc Pen;
  TBrushDesc Brush;
  TFontDesc Font;
  TColorRef TextColor = 0;
  bool Opaque = false;    // text drawn on a filled background of BkColor
  TColorRef BkColor = 0;
  TColorRef Color = 0;    // the colour of dkSetPixel and of primitive fills
  TPenMode Mode = pmCopy; // primitive fills
  TCopyMode CopyMode = cmSrcCopy;
  int32_t Dx = 0, Dy = 0; // scroll distance
  int32_t ImageIndex = -1;
  bool Clipped = false;   // a clip was in force
  TRect ClipBounds;       // its bounds (device coordinates)
  std::vector<TRecordedText> SourceText;  // dkPrimBlit of a bitmap that carried text
};

// --- The device ---

class TPaintDevice {
 public:
  TPaintDevice() = default;
  TPaintDevice(const TPaintDevice&) = delete;
  TPaintDevice& operator=(const TPaintDevice&) = delete;
  virtual ~TPaintDevice() = default;

  // The pixel area of the device (0, 0, width, height).
  virtual TRect Bounds() const = 0;
  // Restricts later primitives to the region (device coordinates); nullptr removes the clip.
  virtual void SetClip(const TRegion* clip) = 0;

  // Fills a rectangle with a colour combined with the pixels by the mode.
  virtual void FillRect(const TRect& r, TColorRef color, TPenMode mode) = 0;
  // A line from a to b, b itself not drawn, with the pen's width, style and mode.
  virtual void Line(TPoint a, TPoint b, const TPenDesc& pen) = 0;
  // A closed polygon: filled with the brush when brush is given, outlined when pen is given.
  virtual void Polygon(const std::vector<TPoint>& points, const TPenDesc* pen, const TBrushDesc* brush) = 0;
  // An ellipse inside r, filled and outlined the same way.
  virtual void Ellipse(const TRect& r, const TPenDesc* pen, const TBrushDesc* brush) = 0;
  // Text whose character cell starts at origin (top-left; for rotated fonts the top-left of
  // the cell before rotation, which the rotation turns about). With opaque, the rectangle
  // opaqueRect is first filled with bkColor.
  virtual void Text(TPoint origin, std::string_view cp932, const TFontDesc& font, TColorRef color, bool opaque,
                    TColorRef bkColor, const TRect& opaqueRect) = 0;
  // Copies the source part of a bitmap into dest (stretched when the sizes differ).
  virtual void Blit(const TRect& dest, const TBitmap& source, const TRect& sourceRect, const TBlitParams& params) = 0;
  virtual void SetPixel(TPoint p, TColorRef color) = 0;
  // The pixel's colour; 0 outside the device or on a device without pixels.
  virtual TColorRef GetPixel(TPoint p) const = 0;
  // Moves the pixels inside area by (dx, dy); what moves outside area is lost, what is
  // uncovered keeps its old pixels (the caller repaints it). Not clipped.
  virtual void Scroll(const TRect& area, int32_t dx, int32_t dy) = 0;

  // The canvas is about to carry out this operation (see the file comment); ignored by
  // devices that do not record.
  virtual void Annotate(const TDrawOp& /*op*/) {}
  // Brackets the primitives of one canvas operation (recording devices count the depth).
  virtual void BeginOperation() {}
  virtual void EndOperation() {}
};
