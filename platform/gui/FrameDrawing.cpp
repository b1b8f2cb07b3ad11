/*
 * Draws the classic edges, bevels, scroll arrows, check boxes, radio buttons, button faces and
 * size grips of Windows controls out of solid fills, lines and ellipses. DrawEdge and
 * DrawFrameControl first record the call on the canvas through Annotate, then take the device from
 * PrepareDevice and paint between BeginOperation and EndOperation. Rectangles stay in logical
 * coordinates until the moment of drawing, when the canvas handle converts them. Edges are painted
 * from the outside in: each line shrinks the rectangle that the next one uses, and the caller can
 * get the remainder back through r. The device may be null, so it is tested before anything is
 * painted.
 */
#include "platform/gui/FrameDrawing.h"

#include <algorithm>

namespace {

// Fills a rectangle given in the canvas's logical coordinates straight on the device.
void Fill(TCanvas& canvas, TPaintDevice& device, const TRect& logical, TColor color) {
  // Callers pass clipped or shrunken rectangles unchecked and rely on empty ones being dropped
  // here.
  if (logical.IsEmpty()) return;
  device.FillRect(canvas.Handle()->ToDevice(logical), ColorToRGB(color), pmCopy);
}

struct TEdgeColors {
  TColor TopLeft;
  TColor BottomRight;
};

// The colours of one line of an edge: `kind` holds the bits of that line (outer or inner).
TEdgeColors LineColors(uint32_t kind, bool outer, uint32_t flags) {
  // BF_MONO is tested before BF_FLAT, so it wins when both are set; either one makes the raised
  // and sunken bits irrelevant.
  if (flags & BF_MONO) return outer ? TEdgeColors{clWindowFrame, clWindowFrame} : TEdgeColors{clWindow, clWindow};
  if (flags & BF_FLAT) return outer ? TEdgeColors{clBtnShadow, clBtnShadow} : TEdgeColors{clBtnFace, clBtnFace};
  if (outer) {
    // With both outer bits set, raised wins over sunken.
    if (kind & BDR_RAISEDOUTER) return {cl3DLight, cl3DDkShadow};
    return {clBtnShadow, clBtnHighlight};  // sunken outer
  }
  if (kind & BDR_RAISEDINNER) return {clBtnHighlight, clBtnShadow};
  return {cl3DDkShadow, cl3DLight};  // sunken inner
}

// One line of an edge on the chosen sides; r shrinks on those sides.
void EdgeLine(TCanvas& canvas, TPaintDevice& device, TRect& r, TEdgeColors colors, uint32_t flags) {
  if (r.IsEmpty()) return;
  // Right and bottom are filled after left and top, so the top-right and bottom-left corner pixels
  // end up in the BottomRight colour. r must not shrink until all four fills are done, or the
  // lines would no longer meet at the corners.
  if (flags & BF_LEFT) Fill(canvas, device, {r.Left, r.Top, r.Left + 1, r.Bottom}, colors.TopLeft);
  if (flags & BF_TOP) Fill(canvas, device, {r.Left, r.Top, r.Right, r.Top + 1}, colors.TopLeft);
  if (flags & BF_RIGHT) Fill(canvas, device, {r.Right - 1, r.Top, r.Right, r.Bottom}, colors.BottomRight);
  if (flags & BF_BOTTOM) Fill(canvas, device, {r.Left, r.Bottom - 1, r.Right, r.Bottom}, colors.BottomRight);
  if (flags & BF_LEFT) ++r.Left;
  if (flags & BF_TOP) ++r.Top;
  if (flags & BF_RIGHT) --r.Right;
  if (flags & BF_BOTTOM) --r.Bottom;
}

// The edge without annotation (frame controls use it inside their own operation).
TRect PaintEdge(TCanvas& canvas, TPaintDevice& device, TRect r, uint32_t edge, uint32_t flags) {
  // The outer line goes first because it moves r inwards for the inner one. EDGE_RAISED with
  // BF_RECT on (0,0,20,20) paints two rings and returns (2,2,18,18). Without BF_MIDDLE the inside
  // is left unpainted.
  if (edge & BDR_OUTER) EdgeLine(canvas, device, r, LineColors(edge & BDR_OUTER, true, flags), flags);
  if (edge & BDR_INNER) EdgeLine(canvas, device, r, LineColors(edge & BDR_INNER, false, flags), flags);
  if ((flags & BF_MIDDLE) && !r.IsEmpty()) Fill(canvas, device, r, (flags & BF_MONO) ? clWindow : clBtnFace);
  return r;
}

// Builds a filled triangle from one-pixel strips, the widest first and the one-pixel tip last. For
// a 12 by 12 rectangle at the origin, half is min(12, 24) / 3 / 2 = 2, giving three strips 5, 3
// and 1 pixels wide; pointing down they lie at y = 5, 6 and 7.
void PaintArrow(TCanvas& canvas, TPaintDevice& device, const TRect& r, uint32_t direction, TColor color) {
  const int32_t w = r.Width(), h = r.Height();
  if (w <= 0 || h <= 0) return;
  // Directions are compared as whole values, not tested as bits, because DFCS_SCROLLUP is zero.
  const bool vertical = direction == DFCS_SCROLLUP || direction == DFCS_SCROLLDOWN || direction == DFCS_SCROLLCOMBOBOX;
  const int32_t across = vertical ? w : h;  // room for the triangle's base
  const int32_t along = vertical ? h : w;   // room for its height
  // Half the base: a third of the smaller side, so the triangle keeps clear of the edges.
  const int32_t half = std::max(1, std::min(across, along * 2) / 3 / 2);
  const int32_t rows = half + 1;            // the tip row is one pixel wide
  const int32_t cx = r.Left + w / 2, cy = r.Top + h / 2;
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t span = half - i;  // half width of this row
    TRect line;
    switch (direction) {
      case DFCS_SCROLLUP: {
        // Counts upwards from the base, so the widest strip gets the largest y and the tip the
        // smallest.
        const int32_t y = cy - rows / 2 + (rows - 1 - i);
        line = {cx - span, y, cx + span + 1, y + 1};
        break;
      }
      case DFCS_SCROLLLEFT: {
        const int32_t x = cx - rows / 2 + (rows - 1 - i);
        line = {x, cy - span, x + 1, cy + span + 1};
        break;
      }
      case DFCS_SCROLLRIGHT: {
        const int32_t x = cx - rows / 2 + i;
        line = {x, cy - span, x + 1, cy + span + 1};
        break;
      }
      default: {  // down and the combo box
        const int32_t y = cy - rows / 2 + i;
        line = {cx - span, y, cx + span + 1, y + 1};
        break;
      }
    }
    // half is at least 1, so in a tiny rectangle the triangle can be larger than r; the
    // intersection keeps it inside.
    Fill(canvas, device, Intersection(line, r), color);
  }
}

TDrawOp FrameOp(TDrawOpKind kind, const TRect& r, uint32_t flags, uint32_t flags2) {
  TDrawOp op;
  op.Kind = kind;
  op.Rect = r;
  op.Flags = flags;
  op.Flags2 = flags2;
  return op;
}

// Pairs BeginOperation with EndOperation on every way out of a block. It is not copyable, since a
// copy would end the same operation twice.
class TScope {
 public:
  explicit TScope(TPaintDevice* d) : d_(d) {
    if (d_) d_->BeginOperation();
  }
  TScope(const TScope&) = delete;
  TScope& operator=(const TScope&) = delete;
  ~TScope() {
    if (d_) d_->EndOperation();
  }

 private:
  TPaintDevice* d_;
};

// Draws a short stroke down from a to b and a long one up from b to c, repeated one pixel lower
// for each step of thickness. An inside of (2,2,11,11) gives a = (3,6), b = (5,8), c = (9,3) and a
// thickness of 1. Under 3 pixels either way nothing is drawn.
void PaintCheckMark(TCanvas& canvas, TPaintDevice& device, const TRect& inside, TColor color) {
  const int32_t w = inside.Width(), h = inside.Height();
  if (w < 3 || h < 3) return;
  const TPoint a{inside.Left + w / 5, inside.Top + h / 2};
  const TPoint b{inside.Left + (2 * w) / 5, inside.Top + (7 * h) / 10};
  const TPoint c{inside.Left + (4 * w) / 5, inside.Top + h / 5};
  const int32_t thickness = std::max(1, h / 5);
  const TPenDesc pen{ColorToRGB(color), 1, psSolid, pmCopy};
  HDC dc = canvas.Handle();
  for (int32_t t = 0; t < thickness; ++t) {
    device.Line(dc->ToDevice(TPoint{a.X, a.Y + t}), dc->ToDevice(TPoint{b.X, b.Y + t}), pen);
    device.Line(dc->ToDevice(TPoint{b.X, b.Y + t}), dc->ToDevice(TPoint{c.X + 1, c.Y + t - 1}), pen);
  }
}

}  // namespace

bool DrawEdge(TCanvas& canvas, TRect& r, uint32_t edge, uint32_t flags) {
  // Recorded before the diagonal test, so a refused call is annotated too, with the rectangle as
  // it was before any adjustment.
  canvas.Annotate(FrameOp(dkDrawEdge, r, edge, flags));
  if (flags & BF_DIAGONAL) return false;
  TPaintDevice* device = canvas.PrepareDevice();
  TRect inside = r;
  if (device) {
    TScope scope(device);
    inside = PaintEdge(canvas, *device, r, edge, flags);
  } else {
    // Nothing to draw on; the adjusted rectangle is still computed.
    if (edge & BDR_OUTER) {
      if (flags & BF_LEFT) ++inside.Left;
      if (flags & BF_TOP) ++inside.Top;
      if (flags & BF_RIGHT) --inside.Right;
      if (flags & BF_BOTTOM) --inside.Bottom;
    }
    if (edge & BDR_INNER) {
      if (flags & BF_LEFT) ++inside.Left;
      if (flags & BF_TOP) ++inside.Top;
      if (flags & BF_RIGHT) --inside.Right;
      if (flags & BF_BOTTOM) --inside.Bottom;
    }
  }
  if (flags & BF_ADJUST) r = inside;
  return true;
}

// r is the caller's own rectangle and shrinks by one pixel a side per ring, with or without a
// device: width 2 turns (0,0,10,10) into (2,2,8,8). The loop stops early once r is empty.
void Frame3D(TCanvas& canvas, TRect& r, TColor topColor, TColor bottomColor, int32_t width) {
  TPaintDevice* device = canvas.PrepareDevice();
  for (int32_t i = 0; i < width && !r.IsEmpty(); ++i) {
    if (device) {
      Fill(canvas, *device, {r.Left, r.Top, r.Left + 1, r.Bottom}, topColor);
      Fill(canvas, *device, {r.Left, r.Top, r.Right, r.Top + 1}, topColor);
      Fill(canvas, *device, {r.Right - 1, r.Top, r.Right, r.Bottom}, bottomColor);
      Fill(canvas, *device, {r.Left, r.Bottom - 1, r.Right, r.Bottom}, bottomColor);
    }
    r = InflateRectBy(r, -1, -1);
  }
}

void DrawArrow(TCanvas& canvas, const TRect& r, uint32_t direction, TColor color) {
  TPaintDevice* device = canvas.PrepareDevice();
  if (!device) return;
  TScope scope(device);
  PaintArrow(canvas, *device, r, direction, color);
}

bool DrawFrameControl(TCanvas& canvas, TRect& r, uint32_t kind, uint32_t state) {
  if (kind != DFC_BUTTON && kind != DFC_SCROLL && kind != DFC_CAPTION && kind != DFC_MENU) return false;
  canvas.Annotate(FrameOp(dkDrawFrameControl, r, kind, state));
  TPaintDevice* device = canvas.PrepareDevice();
  // The low byte holds the kind's own part or direction; pushed, checked, inactive and the other
  // shared states lie above it.
  const uint32_t part = state & 0xFF;
  const bool pushed = (state & DFCS_PUSHED) != 0;
  const bool inactive = (state & DFCS_INACTIVE) != 0;
  const bool flat = (state & DFCS_FLAT) != 0;
  const bool mono = (state & DFCS_MONO) != 0;
  const uint32_t edgeStyle = mono ? BF_MONO : (flat ? BF_FLAT : 0);
  TRect inside = r;
  if (device) {
    TScope scope(device);
    // DFCS_BUTTONCHECK is zero, so a check box is recognised by the absence of the push and radio
    // bits.
    if (kind == DFC_BUTTON && (part & (DFCS_BUTTONPUSH | DFCS_BUTTONRADIO)) == 0) {
      // Check box (two- or three-state): a sunken square with the mark.
      const bool grayed = (part & DFCS_BUTTON3STATE) != 0 && (state & DFCS_CHECKED) != 0;
      inside = PaintEdge(canvas, *device, r, EDGE_SUNKEN, BF_RECT | edgeStyle);
      const TColor face = (inactive || pushed || grayed) ? clBtnFace : clWindow;
      Fill(canvas, *device, inside, face);
      if (state & DFCS_CHECKED) PaintCheckMark(canvas, *device, inside, (inactive || grayed) ? clBtnShadow : clWindowText);
    } else if (kind == DFC_BUTTON && (part & DFCS_BUTTONRADIO)) {
      const TPenDesc pen{ColorToRGB(clBtnShadow), 1, psSolid, pmCopy};
      const TBrushDesc brush{ColorToRGB((inactive || pushed) ? clBtnFace : clWindow), bsSolid};
      device->Ellipse(canvas.Handle()->ToDevice(r), &pen, &brush);
      if (state & DFCS_CHECKED) {
        // The dot is inset by a third on each side, at least one pixel: a 12-pixel circle gets a
        // 4-pixel dot.
        const TRect dot = InflateRectBy(r, -std::max(1, r.Width() / 3), -std::max(1, r.Height() / 3));
        const TBrushDesc ink{ColorToRGB(inactive ? clBtnShadow : clWindowText), bsSolid};
        device->Ellipse(canvas.Handle()->ToDevice(dot), nullptr, &ink);
      }
      inside = InflateRectBy(r, -2, -2);
    } else if (kind == DFC_SCROLL && part == DFCS_SCROLLSIZEGRIP) {
      if (!(state & DFCS_TRANSPARENT)) Fill(canvas, *device, r, clBtnFace);
      // Three pairs of diagonal lines in the bottom-right corner.
      const int32_t size = std::min(r.Width(), r.Height());
      for (int32_t k = 0; k < 3; ++k) {
        // Each group starts 4 pixels nearer the corner: a size of 16 gives offsets 15, 11 and 7,
        // while a size of 8 gives 7 and 3 and then stops.
        const int32_t off = size - 1 - 4 * k;
        if (off < 2) break;
        const TPenDesc light{ColorToRGB(clBtnHighlight), 1, psSolid, pmCopy};
        const TPenDesc dark{ColorToRGB(clBtnShadow), 1, psSolid, pmCopy};
        HDC dc = canvas.Handle();
        device->Line(dc->ToDevice(TPoint{r.Right - off, r.Bottom}), dc->ToDevice(TPoint{r.Right, r.Bottom - off}), light);
        device->Line(dc->ToDevice(TPoint{r.Right - off + 1, r.Bottom}), dc->ToDevice(TPoint{r.Right, r.Bottom - off + 1}), dark);
        device->Line(dc->ToDevice(TPoint{r.Right - off + 2, r.Bottom}), dc->ToDevice(TPoint{r.Right, r.Bottom - off + 2}), dark);
      }
    } else {
      // Push buttons, scroll arrows, the combo-box arrow, caption and menu buttons: a button
      // face with a raised edge (sunken, or flat for scroll arrows, while pushed).
      uint32_t edge = EDGE_RAISED;
      uint32_t flags = BF_RECT | edgeStyle;
      if (pushed) {
        if (kind == DFC_SCROLL && !flat && !mono) {
          // BF_FLAT overrides the raised colours, so a pushed scroll arrow gets a shadow line with
          // a face-coloured line inside it.
          flags = BF_RECT | BF_FLAT;
        } else {
          edge = EDGE_SUNKEN;
        }
      }
      inside = PaintEdge(canvas, *device, r, edge, flags);
      if (!(state & DFCS_TRANSPARENT)) Fill(canvas, *device, inside, clBtnFace);
      if (kind == DFC_SCROLL) {
        TRect arrow = inside;
        if (pushed) OffsetRect(arrow, 1, 1);
        const uint32_t direction = part == DFCS_SCROLLCOMBOBOX ? DFCS_SCROLLDOWN : part;
        if (inactive) {
          // The highlight copy, one pixel down and right, must go first so that the shadow arrow
          // covers it and leaves just an embossed rim.
          PaintArrow(canvas, *device, OffsetRectBy(arrow, 1, 1), direction, clBtnHighlight);
          PaintArrow(canvas, *device, arrow, direction, clBtnShadow);
        } else {
          PaintArrow(canvas, *device, arrow, direction, clBtnText);
        }
      }
    }
  }
  if (state & DFCS_ADJUSTRECT) r = inside;
  return true;
}
