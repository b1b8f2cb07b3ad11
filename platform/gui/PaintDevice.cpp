/*
 * Combines colours bit by bit for drawing and copying, and gives draw operation kinds a printable
 * name. The two colour functions work on one pixel at a time and keep no state: both cut their
 * inputs to 24 bits, pick a formula by mode and cut the result again.
 */
#include "platform/gui/PaintDevice.h"

TColorRef ApplyPenMode(TPenMode mode, TColorRef pen, TColorRef pixel) {
  const TColorRef p = pen & 0xFFFFFF;
  const TColorRef d = pixel & 0xFFFFFF;
  TColorRef r = 0;
  switch (mode) {
    case pmBlack: r = 0; break;
    case pmWhite: r = 0xFFFFFF; break;
    case pmNop: r = d; break;
    case pmNot: r = ~d; break;
    case pmCopy: r = p; break;
    case pmNotCopy: r = ~p; break;
    case pmMergePenNot: r = p | ~d; break;
    case pmMaskPenNot: r = p & ~d; break;
    case pmMergeNotPen: r = ~p | d; break;
    case pmMaskNotPen: r = ~p & d; break;
    case pmMerge: r = p | d; break;
    case pmNotMerge: r = ~(p | d); break;
    case pmMask: r = p & d; break;
    case pmNotMask: r = ~(p & d); break;
    // Drawing twice with the same pen restores the pixel: 0xFFFFFF over 0x123456 gives 0xEDCBA9,
    // then 0x123456 again.
    case pmXor: r = p ^ d; break;
    case pmNotXor: r = ~(p ^ d); break;
  }
  // Complements also set the bits above the colour, so they are cleared here: pmNot on 0x0000FF
  // must give 0xFFFF00.
  return r & 0xFFFFFF;
}

TColorRef ApplyCopyMode(TCopyMode mode, TColorRef source, TColorRef dest) {
  const TColorRef s = source & 0xFFFFFF;
  const TColorRef d = dest & 0xFFFFFF;
  TColorRef r = s;
  switch (mode) {
    case cmBlackness: r = 0; break;
    case cmWhiteness: r = 0xFFFFFF; break;
    case cmDstInvert: r = ~d; break;
    case cmMergePaint: r = ~s | d; break;
    case cmNotSrcCopy: r = ~s; break;
    case cmNotSrcErase: r = ~(s | d); break;
    case cmSrcAnd: r = s & d; break;
    case cmSrcCopy: r = s; break;
    // Source bits survive only where the destination bit is 0: 0xFFFFFF over 0x00FF00 gives
    // 0xFF00FF.
    case cmSrcErase: r = s & ~d; break;
    case cmSrcInvert: r = s ^ d; break;
    case cmSrcPaint: r = s | d; break;
    // A mode not listed above acts as a plain copy.
    default: r = s; break;
  }
  return r & 0xFFFFFF;
}

const char* DrawOpKindName(TDrawOpKind kind) {
  switch (kind) {
    case dkFillRect: return "FillRect";
    case dkFrameRect: return "FrameRect";
    case dkRectangle: return "Rectangle";
    case dkLine: return "Line";
    case dkPolyline: return "Polyline";
    case dkPolygon: return "Polygon";
    case dkEllipse: return "Ellipse";
    case dkTextOut: return "TextOut";
    case dkTextRect: return "TextRect";
    case dkDrawText: return "DrawText";
    case dkDrawEdge: return "DrawEdge";
    case dkDrawFrameControl: return "DrawFrameControl";
    case dkDrawFocusRect: return "DrawFocusRect";
    case dkInvertRect: return "InvertRect";
    case dkDraw: return "Draw";
    case dkStretchDraw: return "StretchDraw";
    case dkCopyRect: return "CopyRect";
    case dkDrawImage: return "DrawImage";
    case dkSetPixel: return "SetPixel";
    case dkScrollRect: return "ScrollRect";
    case dkPrimFill: return "PrimFill";
    case dkPrimLine: return "PrimLine";
    case dkPrimPolygon: return "PrimPolygon";
    case dkPrimEllipse: return "PrimEllipse";
    case dkPrimText: return "PrimText";
    case dkPrimBlit: return "PrimBlit";
    case dkPrimPixel: return "PrimPixel";
    case dkPrimScroll: return "PrimScroll";
  }
  // Reached only by a value outside the listed kinds; callers get a string literal either way,
  // never null and never to be freed.
  return "?";
}
