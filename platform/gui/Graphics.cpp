/*
 * Keeps the state of fonts, pens and brushes and turns canvas calls into primitives on a paint
 * device. Setters store the value before they raise OnChange, and Desc() hands a snapshot of the
 * state to the device. A drawing call typically runs in a fixed order: Changing, Annotate with the
 * request in logical coordinates, Device() to apply the clip, primitives in device coordinates
 * inside a TOperationScope, then Changed. Text is measured on ScreenDevice() and not on the
 * canvas's own device, so its layout does not depend on the target. Bitmap copies of every kind
 * meet in Blit.
 */
#include "platform/gui/Graphics.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/classlib/ClasslibMessages.h"
#include "platform/classlib/Rtti.h"
#include "platform/gui/Bitmaps.h"
#include "platform/gui/GuiErrors.h"
#include "platform/gui/GuiMessages.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/text/Cp932.h"

// "ＭＳ Ｐゴシック" and "ＭＳ ゴシック" in code page 932.
const char kMSPGothic[] = "\x82\x6C\x82\x72 \x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";
const char kMSGothic[] = "\x82\x6C\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4E";
const char kDefaultFontName[] = "\x82\x6C\x82\x72 \x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";

namespace {

// Brackets the primitives of one canvas operation on a device.
class TOperationScope {
 public:
  // Accepts nullptr, in which case neither end of the bracket is sent.
  explicit TOperationScope(TPaintDevice* device) : device_(device) {
    if (device_) device_->BeginOperation();
  }
  // A copy would send EndOperation a second time for the same BeginOperation.
  TOperationScope(const TOperationScope&) = delete;
  TOperationScope& operator=(const TOperationScope&) = delete;
  // Ending in the destructor closes the operation on an early exit or an exception too.
  ~TOperationScope() {
    if (device_) device_->EndOperation();
  }

 private:
  TPaintDevice* device_;
};

}  // namespace

// --- TGraphicsObject ---

void TGraphicsObject::Changed() {
  // Setters call this after storing the new value, so a handler that reads the object back sees
  // the new state.
  if (OnChange) OnChange(this);
}

// --- TFont ---

TFont::TFont() { desc_.Name = kDefaultFontName; }

void RegisterFontClass() {
  static std::once_flag once;
  // Several owners may ask for the registration; call_once lets the first do the work and makes
  // concurrent callers wait until it is finished.
  std::call_once(once, [] {
    RegisterClass<TFont, TPersistent>("TFont")
        .Integer("Charset", [](const TFont& f) { return static_cast<int32_t>(f.Charset()); },
                 [](TFont& f, int32_t v) {
          // The range is checked before the cast, because narrowing to a byte would quietly turn
          // 256 into 0.
          if (v < 0 || v > 255) throw EConvertError("A character set is a byte");
          f.SetCharset(static_cast<uint8_t>(v));
        })
        .Integer("Color", &TFont::Color, &TFont::SetColor)
        .Integer("Height", &TFont::Height, &TFont::SetHeight)
        .String("Name", &TFont::Name, &TFont::SetName)
        .Enum("Pitch", {"fpDefault", "fpVariable", "fpFixed"}, &TFont::Pitch, &TFont::SetPitch)
        .Default(static_cast<int64_t>(fpDefault))
        .Set("Style", {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"}, &TFont::Style, &TFont::SetStyle)
        .Default(0);
  });
}

void TFont::SetName(const std::string& value) {
  // An unchanged value returns before Changed(), so owners do not react to assignments that alter
  // nothing. The other font setters follow the same pattern.
  if (value == desc_.Name) return;
  desc_.Name = value;
  Changed();
}

void TFont::SetHeight(int32_t value) {
  // Clamping comes before the comparison, so asking for 20000 when the height is already 10000
  // counts as no change.
  value = std::clamp<int32_t>(value, -10000, 10000);
  if (value == desc_.Height) return;
  desc_.Height = value;
  Changed();
}

// The inverse of SetSize. A height of -12 at 96 pixels per inch gives 12 * 72 / 96 = 9 points; a
// positive (cell) height gives a negative size.
int32_t TFont::Size() const { return -MulDiv(desc_.Height, 72, pixelsPerInch_); }

void TFont::SetSize(int32_t value) {
  // The limit matches the one in SetHeight at 96 pixels per inch: 7500 * 96 / 72 = 10000.
  value = std::clamp<int32_t>(value, -7500, 7500);
  // Only the height is stored, negated so that it means character height: 9 points at 96 pixels
  // per inch become -12. Rounding to whole pixels happens here, so 10 points become -13, which
  // Size() reads back as 9.75, rounded to 10.
  SetHeight(-MulDiv(value, pixelsPerInch_, 72));
}

void TFont::SetStyle(TFontStyles value) {
  if (value == desc_.Style) return;
  desc_.Style = value;
  Changed();
}

void TFont::SetColor(TColor value) {
  if (value == color_) return;
  color_ = value;
  Changed();
}

void TFont::SetCharset(uint8_t value) {
  if (value == desc_.Charset) return;
  desc_.Charset = value;
  Changed();
}

void TFont::SetPitch(TFontPitch value) {
  if (value == desc_.Pitch) return;
  desc_.Pitch = value;
  Changed();
}

void TFont::SetOrientation(int32_t value) {
  // Brings the angle into 0 to 3599, so that equal directions compare equal and TextCell can match
  // the quarter turns. The remainder keeps the sign of the value: -900 stays -900 and then becomes
  // 2700, while 4500 becomes 900.
  value %= 3600;
  if (value < 0) value += 3600;
  if (value == desc_.Orientation) return;
  desc_.Orientation = value;
  Changed();
}

void TFont::SetPixelsPerInch(int32_t value) {
  // Changes only how Size() and SetSize() convert. The stored pixel height stays and no change is
  // reported, so set this before SetSize when a point size is meant for the new resolution. Zero
  // and negative values are ignored, which keeps Size() from dividing by zero.
  if (value > 0) pixelsPerInch_ = value;
}

TFontDesc TFont::Desc() const {
  TFontDesc d = desc_;
  // The replacement is made in the copy, so Name() still returns what was set and a stored
  // "Default" stays "Default". The name is folded first so that the comparison does not depend on
  // its case.
  if (d.Name.empty() || mbcs::FoldFileName(d.Name) == "DEFAULT") d.Name = kDefaultFontName;
  return d;
}

void TFont::Assign(const TObject* source) {
  if (auto* f = dynamic_cast<const TFont*>(source)) {
    // The resolution is neither compared nor copied. A height of -12 taken from a font at 96
    // pixels per inch (9 points) reads as 6 points in a font at 144.
    if (f->desc_ == desc_ && f->color_ == color_) return;
    desc_ = f->desc_;
    color_ = f->color_;
    Changed();
    return;
  }
  TGraphicsObject::Assign(source);
}

// --- TPen ---

void TPen::SetColor(TColor value) {
  if (value == color_) return;
  color_ = value;
  Changed();
}

void TPen::SetWidth(int32_t value) {
  // The lower bound keeps a width of 0 from reaching the device or the outline arithmetic in
  // Rectangle.
  value = std::clamp<int32_t>(value, 1, 1000);
  if (value == width_) return;
  width_ = value;
  Changed();
}

void TPen::SetStyle(TPenStyle value) {
  if (value == style_) return;
  style_ = value;
  Changed();
}

void TPen::SetMode(TPenMode value) {
  if (value == mode_) return;
  mode_ = value;
  Changed();
}

void TPen::Assign(const TObject* source) {
  if (auto* p = dynamic_cast<const TPen*>(source)) {
    color_ = p->color_;
    width_ = p->width_;
    style_ = p->style_;
    mode_ = p->mode_;
    // Reported even when the source equals this pen, unlike TFont::Assign; an owner's handler must
    // cope with a change that altered nothing.
    Changed();
    return;
  }
  TGraphicsObject::Assign(source);
}

// --- TBrush ---

void TBrush::SetColor(TColor value) {
  // A clear brush goes on even if the colour is the same: setting white on a clear white brush
  // makes it solid and reports a change. To end up with a clear brush of a given colour, set the
  // colour first and bsClear after it.
  if (value == color_ && style_ != bsClear) return;
  color_ = value;
  if (style_ == bsClear) style_ = bsSolid;
  Changed();
}

void TBrush::SetStyle(TBrushStyle value) {
  if (value == style_) return;
  style_ = value;
  Changed();
}

void TBrush::Assign(const TObject* source) {
  if (auto* b = dynamic_cast<const TBrush*>(source)) {
    // Both fields are copied directly and not through SetColor, which would turn a clear source
    // brush into a solid one.
    color_ = b->color_;
    style_ = b->style_;
    Changed();
    return;
  }
  TGraphicsObject::Assign(source);
}

// --- TGraphic ---

void TGraphic::SetTransparent(bool value) {
  if (value == transparent_) return;
  transparent_ = value;
  Changed();
}

void TGraphic::Changed() {
  if (OnChange) OnChange(this);
}

// --- TCanvas ---

TCanvas::TCanvas() = default;
TCanvas::~TCanvas() = default;

HDC TCanvas::Handle() {
  // CreateHandle is virtual and the base version does nothing, so a plain canvas needs SetHandle
  // beforehand. An override has to store its context through SetHandle, because dc_ is private and
  // is tested again right after.
  if (!dc_) CreateHandle();
  if (!dc_) throw EInvalidGraphicOperation(SNoCanvasHandle);
  return dc_;
}

void TCanvas::SetHandle(HDC dc) { dc_ = dc; }

void TCanvas::Changing() {
  if (OnChanging) OnChanging(this);
}

void TCanvas::Changed() {
  if (OnChange) OnChange(this);
}

TPaintDevice* TCanvas::Device() {
  HDC dc = Handle();
  if (!dc->Device()) return nullptr;
  // The clip is applied on each request for the device, since it may have changed since the last
  // drawing call. Code that alters the clip must therefore do so before it calls Device().
  dc->ApplyClip();
  return dc->Device();
}

TPaintDevice* TCanvas::PrepareDevice() { return Device(); }

// Takes the operation by value because it stamps the window, origin and clip on it. The
// coordinates in the operation stay logical; the origin is what lets a reader place them. Drawing
// methods call this before their primitives, and also when nothing will be painted, as with a
// clear brush or an empty rectangle.
void TCanvas::Annotate(TDrawOp op) {
  HDC dc = Handle();
  TPaintDevice* device = dc->Device();
  if (!device) return;
  op.Window = dc->Window();
  op.Origin = dc->Origin();
  const std::optional<TRegion> clip = dc->EffectiveClip();
  op.Clipped = clip.has_value();
  // ClipBounds is filled only together with Clipped; without a clip it keeps its initial value and
  // carries no meaning.
  if (clip) op.ClipBounds = clip->Bounds();
  device->Annotate(op);
}

void TCanvas::FillRect(const TRect& r) {
  Changing();
  TDrawOp op;
  op.Kind = dkFillRect;
  op.Rect = r;
  op.Brush = brush_.Desc();
  Annotate(op);
  TPaintDevice* device = Device();
  if (device && brush_.Style() != bsClear) {
    TOperationScope scope(device);
    // Device() has already gone through Handle(), so dc_ is set here. The colour is resolved to
    // RGB at this point because brushes may hold system colours.
    device->FillRect(dc_->ToDevice(r), ColorToRGB(brush_.Color()), pmCopy);
  }
  Changed();
}

void TCanvas::FrameRect(const TRect& r) {
  Changing();
  TDrawOp op;
  op.Kind = dkFrameRect;
  op.Rect = r;
  op.Brush = brush_.Desc();
  Annotate(op);
  TPaintDevice* device = Device();
  if (device && !r.IsEmpty()) {
    TOperationScope scope(device);
    const TRect d = dc_->ToDevice(r);
    const TColorRef c = ColorToRGB(brush_.Color());
    // The frame is one pixel wide whatever the pen says, and it uses the brush colour. The top and
    // bottom rows take the corners and the sides run between them. The height and width tests keep
    // a frame one or two pixels high or one pixel wide from drawing a row or column twice.
    device->FillRect({d.Left, d.Top, d.Right, d.Top + 1}, c, pmCopy);
    if (d.Height() > 1) device->FillRect({d.Left, d.Bottom - 1, d.Right, d.Bottom}, c, pmCopy);
    if (d.Height() > 2) {
      device->FillRect({d.Left, d.Top + 1, d.Left + 1, d.Bottom - 1}, c, pmCopy);
      if (d.Width() > 1) device->FillRect({d.Right - 1, d.Top + 1, d.Right, d.Bottom - 1}, c, pmCopy);
    }
  }
  Changed();
}

void TCanvas::LineSegment(TPaintDevice& device, TPoint a, TPoint b) {
  // A clear pen draws nothing, but LineTo and Polyline still move the pen position.
  if (pen_.Style() == psClear) return;
  device.Line(dc_->ToDevice(a), dc_->ToDevice(b), pen_.Desc());
}

void TCanvas::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Changing();
  TDrawOp op;
  op.Kind = dkRectangle;
  op.Rect = {x1, y1, x2, y2};
  op.Pen = pen_.Desc();
  op.Brush = brush_.Desc();
  Annotate(op);
  TPaintDevice* device = Device();
  if (device && x2 > x1 && y2 > y1) {
    TOperationScope scope(device);
    const bool outline = pen_.Style() != psClear;
    const int32_t inset = outline ? 1 : 0;
    if (brush_.Style() != bsClear) {
      // With an outline the fill starts one pixel in, whatever the pen width; a wider outline is
      // painted over it afterwards. With a clear pen the fill covers the whole rectangle.
      device->FillRect(dc_->ToDevice(TRect{x1 + inset, y1 + inset, x2 - inset, y2 - inset}), ColorToRGB(brush_.Color()), pmCopy);
    }
    if (outline) {
      TPenDesc pen = pen_.Desc();
      const int32_t w = pen.Width;
      const TColorRef c = pen.Color;
      // A pen wider than one pixel takes this branch in any style, so a wide dashed pen gives an
      // unbroken outline.
      if (pen.Style == psSolid || pen.Style == psInsideFrame || w > 1) {
        // Solid outlines as fills so that wide pens stay inside the rectangle.
        const TRect d = dc_->ToDevice(TRect{x1, y1, x2, y2});
        // The thickness is held to half of each side, but at least 1, so opposite edges do not
        // overlap. A rectangle 20 by 10 with a pen of 3 has t = 3: rows 0 to 2, rows 7 to 9, and
        // sides over rows 3 to 6. With a pen of 8, t = 5 and the top and bottom already fill it,
        // so no sides are drawn.
        const int32_t t = std::min({w, std::max(1, d.Height() / 2), std::max(1, d.Width() / 2)});
        device->FillRect({d.Left, d.Top, d.Right, d.Top + t}, c, pen.Mode);
        if (d.Height() > t) device->FillRect({d.Left, d.Bottom - t, d.Right, d.Bottom}, c, pen.Mode);
        if (d.Height() > 2 * t) {
          // The sides leave out the corners, which matters in modes such as pmNot, where a pixel
          // painted twice would return to its old colour.
          device->FillRect({d.Left, d.Top + t, d.Left + t, d.Bottom - t}, c, pen.Mode);
          if (d.Width() > t) device->FillRect({d.Right - t, d.Top + t, d.Right, d.Bottom - t}, c, pen.Mode);
        }
      } else {
        // Thin patterned pens go round clockwise from the top-left, each line starting at the
        // point where the previous one ended. The -1 keeps the lines on the last column and row
        // inside the rectangle, as its right and bottom edges are exclusive.
        LineSegment(*device, {x1, y1}, {x2 - 1, y1});
        LineSegment(*device, {x2 - 1, y1}, {x2 - 1, y2 - 1});
        LineSegment(*device, {x2 - 1, y2 - 1}, {x1, y2 - 1});
        LineSegment(*device, {x1, y2 - 1}, {x1, y1});
      }
    }
  }
  Changed();
}

void TCanvas::Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Changing();
  TDrawOp op;
  op.Kind = dkEllipse;
  op.Rect = {x1, y1, x2, y2};
  op.Pen = pen_.Desc();
  op.Brush = brush_.Desc();
  Annotate(op);
  TPaintDevice* device = Device();
  if (device) {
    TOperationScope scope(device);
    const TPenDesc pen = pen_.Desc();
    const TBrushDesc brush = brush_.Desc();
    // A null pen or brush tells the device to leave out the outline or the inside. Both
    // descriptions are locals, so the pointers hold only for the length of the call.
    device->Ellipse(dc_->ToDevice(TRect{x1, y1, x2, y2}), pen_.Style() == psClear ? nullptr : &pen,
                    brush_.Style() == bsClear ? nullptr : &brush);
  }
  Changed();
}

void TCanvas::MoveTo(int32_t x, int32_t y) { penPos_ = {x, y}; }

void TCanvas::LineTo(int32_t x, int32_t y) {
  Changing();
  TDrawOp op;
  op.Kind = dkLine;
  op.Points = {penPos_, {x, y}};
  op.Pen = pen_.Desc();
  Annotate(op);
  TPaintDevice* device = Device();
  if (device) {
    TOperationScope scope(device);
    LineSegment(*device, penPos_, {x, y});
  }
  // The position moves even when the context has no device, so a chain of LineTo calls keeps its
  // course in a recording.
  penPos_ = {x, y};
  Changed();
}

void TCanvas::Polyline(const std::vector<TPoint>& points) {
  Changing();
  TDrawOp op;
  op.Kind = dkPolyline;
  op.Points = points;
  op.Pen = pen_.Desc();
  Annotate(op);
  TPaintDevice* device = Device();
  if (device) {
    TOperationScope scope(device);
    // Fewer than two points draw no line. A single point is still reported and becomes the pen
    // position.
    for (size_t i = 1; i < points.size(); ++i) LineSegment(*device, points[i - 1], points[i]);
  }
  if (!points.empty()) penPos_ = points.back();
  Changed();
}

void TCanvas::Polygon(const std::vector<TPoint>& points) {
  Changing();
  TDrawOp op;
  op.Kind = dkPolygon;
  op.Points = points;
  op.Pen = pen_.Desc();
  op.Brush = brush_.Desc();
  Annotate(op);
  TPaintDevice* device = Device();
  // A polygon of fewer than two points is reported but not drawn. Unlike Polyline, this method
  // leaves the pen position alone.
  if (device && points.size() >= 2) {
    TOperationScope scope(device);
    std::vector<TPoint> d;
    d.reserve(points.size());
    for (TPoint p : points) d.push_back(dc_->ToDevice(p));
    const TPenDesc pen = pen_.Desc();
    const TBrushDesc brush = brush_.Desc();
    device->Polygon(d, pen_.Style() == psClear ? nullptr : &pen, brush_.Style() == bsClear ? nullptr : &brush);
  }
  Changed();
}

void TCanvas::DrawFocusRect(const TRect& r) {
  Changing();
  TDrawOp op;
  op.Kind = dkDrawFocusRect;
  op.Rect = r;
  Annotate(op);
  TPaintDevice* device = Device();
  if (device && !r.IsEmpty()) {
    TOperationScope scope(device);
    const TRect d = dc_->ToDevice(r);
    // Every border pixel once, every other one inverted, so drawing it twice removes it.
    const TPenDesc dots{0xFFFFFF, 1, psAlternate, pmNot};
    device->Line({d.Left, d.Top}, {d.Right, d.Top}, dots);
    if (d.Height() > 1) device->Line({d.Left, d.Bottom - 1}, {d.Right, d.Bottom - 1}, dots);
    if (d.Height() > 2) {
      device->Line({d.Left, d.Top + 1}, {d.Left, d.Bottom - 1}, dots);
      if (d.Width() > 1) device->Line({d.Right - 1, d.Top + 1}, {d.Right - 1, d.Bottom - 1}, dots);
    }
  }
  Changed();
}

void TCanvas::InvertRect(const TRect& r) {
  Changing();
  TDrawOp op;
  op.Kind = dkInvertRect;
  op.Rect = r;
  Annotate(op);
  TPaintDevice* device = Device();
  if (device) {
    TOperationScope scope(device);
    // pmNot inverts what is already there, so the colour passed has no effect and a second call
    // restores the pixels.
    device->FillRect(dc_->ToDevice(r), 0, pmNot);
  }
  Changed();
}

TColor TCanvas::Pixel(int32_t x, int32_t y) {
  HDC dc = Handle();
  if (!dc->Device()) return 0;
  // Goes to the device directly and not through Device(), so reading applies no clip. It raises no
  // change events and answers 0 (black) when there is no device.
  return static_cast<TColor>(dc->Device()->GetPixel(dc->ToDevice(TPoint{x, y})));
}

void TCanvas::SetPixel(int32_t x, int32_t y, TColor color) {
  Changing();
  TDrawOp op;
  op.Kind = dkSetPixel;
  op.Points = {{x, y}};
  op.Color = ColorToRGB(color);
  Annotate(op);
  TPaintDevice* device = Device();
  if (device) {
    TOperationScope scope(device);
    device->SetPixel(dc_->ToDevice(TPoint{x, y}), ColorToRGB(color));
  }
  Changed();
}

TSize TCanvas::TextExtent(std::string_view text) {
  TFontDesc d = font_.Desc();
  // Measured as if unrotated, so cx is always the length along the line of text and cy its height;
  // callers turn the result themselves. No context is needed, so text can be measured before the
  // canvas has a handle.
  d.Orientation = 0;
  return ScreenDevice().TextExtent(d, text);
}

TTextMetric TCanvas::TextMetrics() { return ScreenDevice().GetTextMetrics(font_.Desc()); }

namespace {

// The rectangle a text of the given extent covers from origin, by the font's orientation.
TRect TextCell(TPoint origin, TSize extent, int32_t orientation) {
  // Only quarter turns are worked out; any other angle gets the unrotated cell. For origin (100,
  // 100) and an extent of 40 by 12, 900 gives (100, 60, 112, 100), 1800 gives (60, 88, 100, 100)
  // and 2700 gives (88, 100, 100, 140).
  switch (orientation) {
    case 900: return {origin.X, origin.Y - extent.cx, origin.X + extent.cy, origin.Y};
    case 1800: return {origin.X - extent.cx, origin.Y - extent.cy, origin.X, origin.Y};
    case 2700: return {origin.X - extent.cy, origin.Y, origin.X, origin.Y + extent.cx};
    default: return Bounds(origin.X, origin.Y, extent.cx, extent.cy);
  }
}

}  // namespace

void TCanvas::FillOpaque(TPaintDevice& device, const TRect& deviceRect) {
  device.FillRect(deviceRect, ColorToRGB(brush_.Color()), pmCopy);
}

void TCanvas::TextOut(int32_t x, int32_t y, std::string_view text) {
  Changing();
  const TFontDesc font = font_.Desc();
  const TSize extent = TextExtent(text);
  TDrawOp op;
  op.Kind = dkTextOut;
  op.Points = {{x, y}};
  op.Text = std::string(text);
  op.Font = font;
  op.TextColor = ColorToRGB(font_.Color());
  // Both the brush and the background mode must ask for a background. The device call below reuses
  // these fields, so what is recorded and what is drawn agree.
  op.Opaque = brush_.Style() != bsClear && Handle()->BkMode() == bkOpaque;
  op.BkColor = ColorToRGB(brush_.Color());
  op.Rect = TextCell({x, y}, extent, font.Orientation);
  Annotate(op);
  TPaintDevice* device = Device();
  if (device) {
    TOperationScope scope(device);
    device->Text(dc_->ToDevice(TPoint{x, y}), text, font, op.TextColor, op.Opaque, op.BkColor, dc_->ToDevice(op.Rect));
  }
  // The pen moves by the text's length in its running direction: a 40-pixel text at (100, 100)
  // leaves it at (140, 100), or at (100, 60) when it runs upwards.
  switch (font.Orientation) {
    case 900: penPos_ = {x, y - extent.cx}; break;
    case 2700: penPos_ = {x, y + extent.cx}; break;
    case 1800: penPos_ = {x - extent.cx, y}; break;
    default: penPos_ = {x + extent.cx, y}; break;
  }
  Changed();
}

void TCanvas::TextRect(const TRect& r, int32_t x, int32_t y, std::string_view text) {
  Changing();
  const TFontDesc font = font_.Desc();
  TDrawOp op;
  op.Kind = dkTextRect;
  op.Rect = r;
  op.Points = {{x, y}};
  op.Text = std::string(text);
  op.Font = font;
  op.TextColor = ColorToRGB(font_.Color());
  // The background mode has no say here, unlike in TextOut, and ETO_OPAQUE forces the fill even
  // with a clear brush.
  op.Opaque = brush_.Style() != bsClear || (textFlags_ & ETO_OPAQUE) != 0;
  op.BkColor = ColorToRGB(brush_.Color());
  op.Flags = ETO_CLIPPED | textFlags_ | (op.Opaque ? ETO_OPAQUE : 0);
  Annotate(op);
  HDC dc = Handle();
  if (dc->Device()) {
    const int saved = dc->Save();
    // The clip is narrowed before Device() is called, because that call is what applies it to the
    // device.
    dc->IntersectClip(r);
    TPaintDevice* device = Device();
    {
      TOperationScope scope(device);
      if (op.Opaque) FillOpaque(*device, dc->ToDevice(r));
      // The text is passed as not opaque, with an empty background rectangle, because FillOpaque
      // has already painted the whole of r.
      device->Text(dc->ToDevice(TPoint{x, y}), text, font, op.TextColor, false, op.BkColor, TRect{});
    }
    // The inner block has ended the operation by now, so its primitives are complete before the
    // old clip returns. The pen position is not moved.
    dc->Restore(saved);
  }
  Changed();
}

int32_t TCanvas::DrawText(std::string_view text, TRect& r, uint32_t flags) { return DrawTextEx(text, r, flags, TDrawTextParams{}); }

void TCanvas::DrawTextLines(const TTextLayout& layout, uint32_t flags, const TRect& clip) {
  HDC dc = Handle();
  if (!dc->Device()) return;
  const int saved = dc->Save();
  // Save and Restore stay paired even with DT_NOCLIP, when nothing was narrowed in between.
  if (!(flags & DT_NOCLIP)) dc->IntersectClip(clip);
  TPaintDevice* device = Device();
  const TFontDesc font = font_.Desc();
  const TColorRef color = ColorToRGB(font_.Color());
  const bool opaque = brush_.Style() != bsClear && dc->BkMode() == bkOpaque;
  const TColorRef bk = ColorToRGB(brush_.Color());
  const TTextMetric tm = TextMetrics();
  {
    TOperationScope scope(device);
    for (const TTextLine& line : layout.Lines) {
      for (const TTextSegment& seg : line.Segments) {
        const TPoint at = dc->ToDevice(TPoint{seg.X, line.Y});
        // Each segment is measured again because its background covers its own extent, not the
        // width of the line.
        const TSize extent = TextExtent(seg.Text);
        device->Text(at, seg.Text, font, color, opaque, bk, Bounds(at.X, at.Y, extent.cx, extent.cy));
      }
      if (line.UnderlineWidth > 0) {
        // The underline lies one row below the baseline: a line at Y 20 with an ascent of 11 is
        // underlined at row 32. It is a plain line in the text colour, whatever the canvas's pen
        // is set to.
        const int32_t uy = line.Y + tm.Ascent + 1;
        device->Line(dc->ToDevice(TPoint{line.UnderlineX, uy}), dc->ToDevice(TPoint{line.UnderlineX + line.UnderlineWidth, uy}),
                     TPenDesc{color, 1, psSolid, pmCopy});
      }
    }
  }
  dc->Restore(saved);
}

int32_t TCanvas::DrawTextEx(std::string_view text, TRect& r, uint32_t flags, const TDrawTextParams& params) {
  const TTextMetric tm = TextMetrics();
  TFontDesc measureFont = font_.Desc();
  measureFont.Orientation = 0;
  IScreenDevice& screen = ScreenDevice();
  // Layout works along an unrotated line, hence the font copy with orientation 0. The lambda
  // refers to locals by reference and must not outlive this call.
  const TMeasureText measure = [&](std::string_view s) { return screen.TextExtent(measureFont, s).cx; };
  const TTextLayout layout = LayoutText(text, r, flags, tm, measure, params);
  // Measuring ends here, before Changing(), so it raises no events, reports nothing to a device
  // and needs no context. Otherwise r is left as it was.
  if (flags & DT_CALCRECT) {
    r = layout.CalcRect;
    return layout.Result;
  }
  Changing();
  TDrawOp op;
  op.Kind = dkDrawText;
  op.Rect = r;
  op.Text = std::string(text);
  op.Flags = flags;
  op.Font = font_.Desc();
  op.TextColor = ColorToRGB(font_.Color());
  op.Opaque = brush_.Style() != bsClear && Handle()->BkMode() == bkOpaque;
  op.BkColor = ColorToRGB(brush_.Color());
  // The whole text is reported once with its flags; the separate lines and segments reach the
  // device only as primitives.
  Annotate(op);
  DrawTextLines(layout, flags, r);
  Changed();
  return layout.Result;
}

void TCanvas::Blit(TDrawOpKind kind, const TRect& dest, const TBitmap& bitmap, const TRect& sourceRect, const TBlitParams& params,
                   int32_t imageIndex) {
  Changing();
  TDrawOp op;
  op.Kind = kind;
  op.ImageIndex = imageIndex;
  op.Rect = dest;
  op.SourceRect = sourceRect;
  op.CopyMode = params.Rop;
  Annotate(op);
  TPaintDevice* device = Device();
  if (device) {
    TOperationScope scope(device);
    // Only dest goes through ToDevice; sourceRect is in the bitmap's own pixels and is passed on
    // as it is.
    device->Blit(dc_->ToDevice(dest), bitmap, sourceRect, params);
  }
  Changed();
}

void TCanvas::Draw(int32_t x, int32_t y, const TGraphic& graphic) {
  // An empty graphic returns at once, without events or a report.
  if (graphic.Empty()) return;
  const TRect dest = Bounds(x, y, graphic.Width(), graphic.Height());
  if (auto* bitmap = dynamic_cast<const TBitmap*>(&graphic)) {
    Blit(dkDraw, dest, *bitmap, Rect(0, 0, bitmap->Width(), bitmap->Height()), bitmap->BlitParams(copyMode_));
    return;
  }
  // Any other graphic draws itself through this canvas's public methods, so reports and events
  // come from whatever calls it makes there.
  graphic.Draw(*this, dest);
}

void TCanvas::StretchDraw(const TRect& r, const TGraphic& graphic) {
  if (graphic.Empty()) return;
  if (auto* bitmap = dynamic_cast<const TBitmap*>(&graphic)) {
    Blit(dkStretchDraw, r, *bitmap, Rect(0, 0, bitmap->Width(), bitmap->Height()), bitmap->BlitParams(copyMode_));
    return;
  }
  graphic.Draw(*this, r);
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect) {
  TBlitParams params;
  params.Rop = copyMode_;
  if (auto* bitmapCanvas = dynamic_cast<TBitmapCanvas*>(&source)) {
    // A bitmap canvas gives its bitmap directly, which avoids reading pixel by pixel.
    Blit(dkCopyRect, dest, bitmapCanvas->Bitmap(), sourceRect, params);
    return;
  }
  // Another canvas (a window's): its pixels are read one by one into a bitmap first.
  const TRect src = sourceRect;
  // A reversed source rectangle gives a size of 0 instead of a negative one, and the loops then do
  // nothing.
  TBitmap copy(std::max(0, src.Width()), std::max(0, src.Height()));
  for (int32_t y = 0; y < copy.Height(); ++y) {
    for (int32_t x = 0; x < copy.Width(); ++x) {
      copy.SetPixelRGB(x, y, ColorToRGB(source.Pixel(src.Left + x, src.Top + y)));
    }
  }
  // The copy starts at (0, 0), so the source rectangle is restated in its coordinates. All pixels
  // are read before the first is written, so source and destination may overlap on one canvas.
  Blit(dkCopyRect, dest, copy, Rect(0, 0, copy.Width(), copy.Height()), params);
}

void TCanvas::BrushCopy(const TRect& dest, const TBitmap& bitmap, const TRect& sourceRect, TColor transparentColor) {
  TBlitParams params;
  params.Transparent = true;
  // Resolved to RGB because a system colour value would not match pixel values. CopyMode is not
  // used here; the blit keeps its default operation.
  params.TransparentColor = ColorToRGB(transparentColor);
  Blit(dkCopyRect, dest, bitmap, sourceRect, params);
}

void TCanvas::DrawImage(const TRect& dest, const TBitmap& bitmap, const TRect& sourceRect, const TBlitParams& params,
                        int32_t imageIndex) {
  // Uses the caller's parameters unchanged, so the canvas's CopyMode does not apply.
  Blit(dkDrawImage, dest, bitmap, sourceRect, params, imageIndex);
}

TRect TCanvas::ClipRect() { return Handle()->ClipBox(); }

// This and the other clip calls change only the context; the device gets the new clip at the next
// drawing call, through Device().
void TCanvas::IntersectClipRect(const TRect& r) { Handle()->IntersectClip(r); }

void TCanvas::ExcludeClipRect(const TRect& r) { Handle()->ExcludeClip(r); }

void TCanvas::SelectClipRect(const TRect* r) {
  if (!r) {
    Handle()->SelectClip(nullptr);
    return;
  }
  const TRegion region(*r);
  Handle()->SelectClip(&region);
}

void TCanvas::SelectClipRegion(const TRegion* logical) { Handle()->SelectClip(logical); }

int TCanvas::SaveState() { return Handle()->Save(); }

// Takes a level that SaveState returned. The pen position, font, pen and brush belong to the
// canvas and are not brought back.
void TCanvas::RestoreState(int level) { Handle()->Restore(level); }

void TCanvas::MoveOrigin(int32_t dx, int32_t dy) { Handle()->MoveOrigin(dx, dy); }

void TCanvas::SetBkMode(TBkMode mode) { Handle()->SetBkMode(mode); }
