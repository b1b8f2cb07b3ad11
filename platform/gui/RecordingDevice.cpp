/*
 * Writes each primitive down as a TDrawOp and then hands it unchanged to the inner device, which
 * does the drawing and clipping. Annotate adds the canvas's own operation and remembers its
 * window; primitives recorded between BeginOperation and EndOperation take that window, so
 * Annotate has to come before them. The queries filter the one list that results, in the order of
 * recording.
 */
#include "platform/gui/RecordingDevice.h"

#include "platform/gui/Bitmaps.h"

std::vector<TDrawOp> TRecordingDevice::OpsOfKind(TDrawOpKind kind, HWND window) const {
  std::vector<TDrawOp> out;
  for (const TDrawOp& op : ops_) {
    if (op.Kind == kind && (window == 0 || op.Window == window)) out.push_back(op);
  }
  return out;
}

// Selects by kind alone, not by Depth, so this relies on every canvas kind being declared before
// dkPrimFill in TDrawOpKind.
std::vector<TDrawOp> TRecordingDevice::CanvasOps(HWND window) const {
  std::vector<TDrawOp> out;
  for (const TDrawOp& op : ops_) {
    if (op.Kind < dkPrimFill && (window == 0 || op.Window == window)) out.push_back(op);
  }
  return out;
}

std::vector<std::string> TRecordingDevice::Texts() const {
  std::vector<std::string> out;
  for (const TDrawOp& op : ops_) {
    // The canvas's own text operations are passed over, since the primitives they result in would
    // list the same text again.
    if (op.Kind == dkPrimText) out.push_back(op.Text);
    for (const TRecordedText& t : op.SourceText) out.push_back(t.Text);
  }
  return out;
}

// The reference points into ops_ and lasts only until the next append. Outside an operation Window
// is 0, because window_ still holds the window of an earlier one.
TDrawOp& TRecordingDevice::Add(TDrawOpKind kind) {
  TDrawOp& op = ops_.emplace_back();
  op.Kind = kind;
  op.Depth = depth_;
  op.Window = depth_ > 0 ? window_ : 0;
  op.Clipped = clipped_;
  op.ClipBounds = clipBounds_;
  return op;
}

// The list keeps only the clip's bounds. clipped_ tells an empty clip from none, as both can leave
// empty bounds.
void TRecordingDevice::SetClip(const TRegion* clip) {
  clipped_ = clip != nullptr;
  clipBounds_ = clip ? clip->Bounds() : TRect{};
  inner_.SetClip(clip);
}

void TRecordingDevice::FillRect(const TRect& r, TColorRef color, TPenMode mode) {
  TDrawOp& op = Add(dkPrimFill);
  op.Rect = r;
  op.Color = color;
  op.Mode = mode;
  inner_.FillRect(r, color, mode);
}

void TRecordingDevice::Line(TPoint a, TPoint b, const TPenDesc& pen) {
  TDrawOp& op = Add(dkPrimLine);
  op.Points = {a, b};
  op.Pen = pen;
  inner_.Line(a, b, pen);
}

void TRecordingDevice::Polygon(const std::vector<TPoint>& points, const TPenDesc* pen, const TBrushDesc* brush) {
  TDrawOp& op = Add(dkPrimPolygon);
  op.Points = points;
  if (pen) op.Pen = *pen;
  if (brush) op.Brush = *brush;
  inner_.Polygon(points, pen, brush);
}

void TRecordingDevice::Ellipse(const TRect& r, const TPenDesc* pen, const TBrushDesc* brush) {
  TDrawOp& op = Add(dkPrimEllipse);
  op.Rect = r;
  if (pen) op.Pen = *pen;
  if (brush) op.Brush = *brush;
  inner_.Ellipse(r, pen, brush);
}

void TRecordingDevice::Text(TPoint origin, std::string_view cp932, const TFontDesc& font, TColorRef color, bool opaque,
                            TColorRef bkColor, const TRect& opaqueRect) {
  TDrawOp& op = Add(dkPrimText);
  op.Points = {origin};
  op.Text = std::string(cp932);
  op.Font = font;
  op.TextColor = color;
  op.Opaque = opaque;
  op.BkColor = bkColor;
  op.Rect = opaqueRect;
  inner_.Text(origin, cp932, font, color, opaque, bkColor, opaqueRect);
}

void TRecordingDevice::Blit(const TRect& dest, const TBitmap& source, const TRect& sourceRect, const TBlitParams& params) {
  TDrawOp& op = Add(dkPrimBlit);
  op.Rect = dest;
  op.SourceRect = sourceRect;
  op.CopyMode = params.Rop;
  const int64_t dw = dest.Width(), dh = dest.Height(), sw = sourceRect.Width(), sh = sourceRect.Height();
  if (dw > 0 && dh > 0 && sw > 0 && sh > 0) {
    // Uses the same mapping as TRasterDevice::Blit; the two must stay alike. It runs before
    // inner_.Blit, which may add the moved texts to this very record when source is the bitmap
    // being drawn on.
    for (const TRecordedText& t : source.TextRecord()) {
      if (!sourceRect.Contains(t.Origin)) continue;
      TRecordedText moved = t;
      moved.Origin = {SaturateInt(dest.Left + (int64_t{t.Origin.X} - sourceRect.Left) * dw / sw),
                      SaturateInt(dest.Top + (int64_t{t.Origin.Y} - sourceRect.Top) * dh / sh)};
      op.SourceText.push_back(std::move(moved));
    }
  }
  inner_.Blit(dest, source, sourceRect, params);
}

void TRecordingDevice::SetPixel(TPoint p, TColorRef color) {
  TDrawOp& op = Add(dkPrimPixel);
  op.Points = {p};
  op.Color = color;
  inner_.SetPixel(p, color);
}

void TRecordingDevice::Scroll(const TRect& area, int32_t dx, int32_t dy) {
  TDrawOp& op = Add(dkPrimScroll);
  op.Rect = area;
  op.Dx = dx;
  op.Dy = dy;
  inner_.Scroll(area, dx, dy);
}

// Depth is overwritten with the device's own count; the other fields, clip state included, stay as
// the caller filled them.
void TRecordingDevice::Annotate(const TDrawOp& op) {
  TDrawOp& added = ops_.emplace_back(op);
  added.Depth = depth_;
  window_ = op.Window;
}
