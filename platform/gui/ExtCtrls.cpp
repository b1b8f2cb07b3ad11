/*
 * Implements the panel, bevel, shape, image, paint box and radio group controls, and the picture
 * object the image draws. Setters store a value and then ask for a repaint or a new layout, and
 * the drawing is done later in Paint from the stored state and the current size. A picture reports
 * its changes through OnChange, and the image control answers by working out its size and opacity
 * again. The radio group keeps its item list, its button vector and its checked index in step,
 * with a flag that shuts out click handling while the buttons are rebuilt.
 */
#include "platform/gui/ExtCtrls.h"

#include <algorithm>

#include "platform/classlib/ClasslibMessages.h"
#include "platform/gui/FrameDrawing.h"
#include "platform/gui/ScreenDevice.h"

namespace {

// Light falls from the top left, so a raised edge is bright above and dark below, and a lowered
// one the reverse. Any other cut gets the face colour on both sides: bvSpace takes up the bevel's
// width without showing a line.
void BevelColors(TBevelCut cut, TColor face, TColor& top, TColor& bottom) {
  switch (cut) {
    case bvLowered:
      top = clBtnShadow;
      bottom = clBtnHighlight;
      break;
    case bvRaised:
      top = clBtnHighlight;
      bottom = clBtnShadow;
      break;
    default:
      top = bottom = face;
      break;
  }
}

}  // namespace

// --- TCustomPanel ---

TCustomPanel::TCustomPanel(TComponent* owner) : TCustomControl(owner) {
  SetControlStyle(TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csOpaque, csDoubleClicks, csReplicatable});
  SetBounds(0, 0, 185, 41);
  SetColor(clBtnFace);
}

void TCustomPanel::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  if (borderStyle_ == bsSingle) {
    if (Ctl3D()) {
      params.ExStyle |= WS_EX_CLIENTEDGE;
    } else {
      params.Style |= WS_BORDER;
    }
  }
}

// The bevels and border feed AdjustClientRect, so aligned children must be placed again as well as
// the panel repainted.
void TCustomPanel::Changed3D() {
  Realign();
  Invalidate();
}

void TCustomPanel::SetAlignment(TAlignment value) {
  if (alignment_ == value) return;
  alignment_ = value;
  Invalidate();
}

void TCustomPanel::SetBevelInner(TBevelCut value) {
  if (bevelInner_ == value) return;
  bevelInner_ = value;
  Changed3D();
}

void TCustomPanel::SetBevelOuter(TBevelCut value) {
  if (bevelOuter_ == value) return;
  bevelOuter_ = value;
  Changed3D();
}

void TCustomPanel::SetBevelWidth(int32_t value) {
  // A bevel is at least one pixel wide; to have none, the cut is set to bvNone.
  value = std::max(1, value);
  if (bevelWidth_ == value) return;
  bevelWidth_ = value;
  Changed3D();
}

void TCustomPanel::SetBorderWidth(int32_t value) {
  // A negative width would make AdjustClientRect grow the client area instead of shrinking it.
  value = std::max(0, value);
  if (borderWidth_ == value) return;
  borderWidth_ = value;
  Changed3D();
}

void TCustomPanel::SetBorderStyle(TBorderStyle value) {
  if (borderStyle_ == value) return;
  borderStyle_ = value;
  // The border is a window style chosen in CreateParams, so an existing window has to be made
  // again. Without a window the stored value is enough, as the next creation reads it.
  if (HandleAllocated()) RecreateWnd();
}

// Takes off the same widths that Paint draws, so the two must change together. With both bevels
// on, a bevel width of 2 and a border width of 3, size is 3 + 2 + 2 = 7, and a 185 by 41 area
// leaves 171 by 27 for children.
void TCustomPanel::AdjustClientRect(TRect& rect) {
  TCustomControl::AdjustClientRect(rect);
  int32_t size = borderWidth_;
  if (bevelOuter_ != bvNone) size += bevelWidth_;
  if (bevelInner_ != bvNone) size += bevelWidth_;
  InflateRect(rect, -size, -size);
}

// Works from the outside in: each Frame3D call draws along the edge of r and leaves r smaller, so
// the order of the calls is the order of the rings. What remains of r is filled and holds the
// caption.
void TCustomPanel::Paint() {
  TCanvas& c = Canvas();
  TRect r = ClientRect();
  TColor top = clBtnHighlight, bottom = clBtnShadow;
  if (bevelOuter_ != bvNone) {
    BevelColors(bevelOuter_, Color(), top, bottom);
    Frame3D(c, r, top, bottom, bevelWidth_);
  }
  Frame3D(c, r, Color(), Color(), borderWidth_);
  if (bevelInner_ != bvNone) {
    BevelColors(bevelInner_, Color(), top, bottom);
    Frame3D(c, r, top, bottom, bevelWidth_);
  }
  c.Brush().SetColor(Color());
  c.FillRect(r);
  const std::string caption = Caption();
  if (caption.empty()) return;
  // The text goes over the face colour just filled, so it is drawn without a background of its
  // own.
  c.Brush().SetStyle(bsClear);
  c.Font().Assign(&Font());
  // DT_VCENTER takes effect only together with DT_SINGLELINE. Left alignment adds no flag because
  // it is the default.
  uint32_t flags = DT_EXPANDTABS | DT_VCENTER | DT_SINGLELINE;
  if (alignment_ == taCenter) flags |= DT_CENTER;
  if (alignment_ == taRightJustify) flags |= DT_RIGHT;
  c.DrawText(caption, r, flags);
  // The clear brush was meant for the caption only; later drawing on this canvas starts with a
  // solid one.
  c.Brush().SetStyle(bsSolid);
}

void TCustomPanel::CMTextChanged(TMessage& message) {
  TCustomControl::CMTextChanged(message);
  Invalidate();
}

// --- TBevel ---

TBevel::TBevel(TComponent* owner) : TGraphicControl(owner) {
  SetControlStyle(ControlStyle() + TControlStyle{csReplicatable});
  SetBounds(0, 0, 50, 50);
}

void TBevel::SetShape(TBevelShape value) {
  if (shape_ == value) return;
  shape_ = value;
  Invalidate();
}

void TBevel::SetStyle(TBevelStyle value) {
  if (style_ == value) return;
  style_ = value;
  Invalidate();
}

void TBevel::Paint() {
  TCanvas& c = Canvas();
  // The first colour is used for the left and top sides and the second for the right and bottom,
  // so swapping them turns a sunken look into a raised one.
  TColor color1 = style_ == bsLowered ? clBtnShadow : clBtnHighlight;
  TColor color2 = style_ == bsLowered ? clBtnHighlight : clBtnShadow;
  c.Pen().SetWidth(1);
  // LineTo leaves out its end point, which is why callers pass w or h as the end to reach the last
  // pixel.
  auto line = [&c](TColor color, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    c.Pen().SetColor(color);
    c.MoveTo(x1, y1);
    c.LineTo(x2, y2);
  };
  auto box = [&c](TColor first, TColor second, const TRect& r) {
    c.Pen().SetColor(first);
    c.Polyline({{r.Left, r.Bottom}, {r.Left, r.Top}, {r.Right, r.Top}});
    c.Pen().SetColor(second);
    c.Polyline({{r.Right, r.Top}, {r.Right, r.Bottom}, {r.Left, r.Bottom}});
  };
  const int32_t w = Width();
  const int32_t h = Height();
  switch (shape_) {
    // The box takes pixel positions, not an outer edge: a width of 50 has its last column at 49.
    case bsBox: box(color1, color2, Rect(0, 0, w - 1, h - 1)); break;
    // Two boxes of one colour each, set one pixel apart, make a groove or a ridge. In a 50 by 50
    // control the first spans 1 to 49 and the second 0 to 48; the second is drawn later and wins
    // where they cross.
    case bsFrame:
      box(color2, color2, Rect(1, 1, w - 1, h - 1));
      box(color1, color1, Rect(0, 0, w - 2, h - 2));
      break;
    case bsTopLine:
      line(color1, 0, 0, w, 0);
      line(color2, 0, 1, w, 1);
      break;
    case bsBottomLine:
      line(color1, 0, h - 2, w, h - 2);
      line(color2, 0, h - 1, w, h - 1);
      break;
    case bsLeftLine:
      line(color1, 0, 0, 0, h);
      line(color2, 1, 0, 1, h);
      break;
    case bsRightLine:
      line(color1, w - 2, 0, w - 2, h);
      line(color2, w - 1, 0, w - 1, h);
      break;
    // A spacer only takes up room in the layout.
    case bsSpacer: break;
  }
}

// --- TShape ---

TShape::TShape(TComponent* owner) : TGraphicControl(owner) {
  SetControlStyle(ControlStyle() + TControlStyle{csReplicatable});
  SetBounds(0, 0, 65, 65);
  // Pen() and Brush() hand out the members themselves, so these handlers are what turns a change
  // made through them into a repaint.
  pen_.OnChange = [this](TObject*) { Invalidate(); };
  brush_.OnChange = [this](TObject*) { Invalidate(); };
}

void TShape::SetShape(TShapeType value) {
  if (shape_ == value) return;
  shape_ = value;
  Invalidate();
}

// The pen is centred on the outline, so the outline moves in by half the pen's width to keep the
// whole stroke inside. In a 65 pixel wide control with a pen of 5, x is 2 and w is 61; the right
// edge at 63 is exclusive, so the stroke covers pixels 0 to 64.
void TShape::Paint() {
  TCanvas& c = Canvas();
  c.Pen().Assign(&pen_);
  c.Brush().Assign(&brush_);
  const int32_t pw = pen_.Width();
  int32_t x = pw / 2;
  int32_t y = x;
  int32_t w = Width() - pw + 1;
  int32_t h = Height() - pw + 1;
  const int32_t s = std::min(w, h);
  // These shapes take the smaller side and are centred along the longer one. At 100 by 40 with a
  // pen of 1, s is 40 and x becomes (100 - 40) / 2 = 30.
  if (shape_ == stSquare || shape_ == stRoundSquare || shape_ == stCircle) {
    x += (w - s) / 2;
    y += (h - s) / 2;
    w = h = s;
  }
  if (shape_ == stEllipse || shape_ == stCircle) {
    c.Ellipse(x, y, x + w, y + h);
  } else {
    c.Rectangle(x, y, x + w, y + h);
  }
}

// --- TPicture ---

TBitmap& TPicture::Bitmap() {
  // The handler is attached when the bitmap is made, so edits made directly to the bitmap also
  // reach the picture's OnChange. A reference returned here is good only until SetGraphic(nullptr)
  // frees the bitmap.
  if (!bitmap_) {
    bitmap_ = std::make_unique<TBitmap>();
    bitmap_->OnChange = [this](TObject*) { Changed(); };
  }
  return *bitmap_;
}

void TPicture::SetGraphic(const TGraphic* graphic) {
  if (!graphic) {
    bitmap_.reset();
    Changed();
    return;
  }
  Bitmap().Assign(graphic);
  Changed();
}

void TPicture::Assign(const TObject* source) {
  if (!source) {
    SetGraphic(nullptr);
    return;
  }
  // A source picture that holds nothing has a null Graphic(), so assigning it empties this one
  // too.
  if (const auto* picture = dynamic_cast<const TPicture*>(source)) {
    SetGraphic(picture->Graphic());
    return;
  }
  if (const auto* graphic = dynamic_cast<const TGraphic*>(source)) {
    SetGraphic(graphic);
    return;
  }
  TPersistent::Assign(source);
}

void TPicture::LoadFromResourceName(const std::string& name) {
  Bitmap().LoadFromResourceName(name);
  Changed();
}

void TPicture::Changed() {
  if (OnChange) OnChange(this);
}

// --- TImage ---

TImage::TImage(TComponent* owner) : TGraphicControl(owner) {
  SetControlStyle(ControlStyle() + TControlStyle{csReplicatable});
  SetBounds(0, 0, 105, 105);
  picture_.OnChange = [this](TObject*) { PictureChanged(); };
}

// The picture's changes and the setters below all end here. The resize comes first because the
// opacity test compares the picture with the control's size.
void TImage::PictureChanged() {
  // An empty picture measures 0 by 0 and leaves the control's size alone.
  if (autoSize_ && picture_.Width() > 0 && picture_.Height() > 0) SetBounds(Left(), Top(), picture_.Width(), picture_.Height());
  if (TGraphic* g = picture_.Graphic()) g->SetTransparent(transparent_);
  if (transparent_) {
    SetControlStyle(ControlStyle() - TControlStyle{csOpaque});
  } else if (picture_.Graphic() && !stretch_ && !center_ && picture_.Width() >= Width() && picture_.Height() >= Height()) {
    SetControlStyle(ControlStyle() + TControlStyle{csOpaque});
  } else {
    SetControlStyle(ControlStyle() - TControlStyle{csOpaque});
  }
  Invalidate();
}

void TImage::SetAutoSize(bool value) {
  // There is no test for an unchanged value, so setting true again brings a resized control back
  // to the picture's size.
  autoSize_ = value;
  PictureChanged();
}

void TImage::SetCenter(bool value) {
  if (center_ == value) return;
  center_ = value;
  PictureChanged();
}

void TImage::SetStretch(bool value) {
  if (stretch_ == value) return;
  stretch_ = value;
  PictureChanged();
}

void TImage::SetProportional(bool value) {
  if (proportional_ == value) return;
  proportional_ = value;
  PictureChanged();
}

void TImage::SetTransparent(bool value) {
  if (transparent_ == value) return;
  transparent_ = value;
  PictureChanged();
}

// Plain stretching fills the client area; proportional alone acts only on a picture larger than
// that area; otherwise the picture keeps its size. The sums use 64 bits because a product such as
// cw * h can pass the 32-bit range.
TRect TImage::DestRect() {
  int64_t w = picture_.Width();
  int64_t h = picture_.Height();
  const int64_t cw = ClientWidth();
  const int64_t ch = ClientHeight();
  if (stretch_ || (proportional_ && (w > cw || h > ch))) {
    // The test for positive sizes keeps the divisions below from dividing by zero.
    if (proportional_ && w > 0 && h > 0) {
      // Fit the longer side, then shrink the other way if it still overflows (integer ratios).
      if (w > h) {
        // A 200 by 150 picture in a 105 by 60 area first gets a height of 105 * 150 / 200 = 78,
        // which is too tall, so the height becomes 60 and the width 60 * 200 / 150 = 80.
        int64_t nh = cw * h / w;
        int64_t nw = cw;
        if (nh > ch) {
          nh = ch;
          nw = ch * w / h;
        }
        w = nw;
        h = nh;
      } else {
        // A 100 by 200 picture in a 60 by 90 area gets a width of 90 * 100 / 200 = 45, which fits,
        // so it is drawn 45 by 90.
        int64_t nw = ch * w / h;
        int64_t nh = ch;
        if (nw > cw) {
          nw = cw;
          nh = cw * h / w;
        }
        w = nw;
        h = nh;
      }
    } else {
      w = cw;
      h = ch;
    }
  }
  TRect r = Rect(0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h));
  // For a picture larger than the area the offset is negative, so its middle part shows: 200
  // pixels in 105 start at -47.
  if (center_) OffsetRect(r, static_cast<int32_t>((cw - w) / 2), static_cast<int32_t>((ch - h) / 2));
  return r;
}

void TImage::Paint() {
  TCanvas& c = Canvas();
  TGraphic* g = picture_.Graphic();
  // An image with nothing in it would be invisible in the designer, so a dashed outline marks its
  // place.
  if (ComponentState().Contains(csDesigning) && (!g || g->Empty())) {
    c.Pen().SetStyle(psDash);
    c.Brush().SetStyle(bsClear);
    c.Rectangle(0, 0, Width(), Height());
    return;
  }
  if (!g || g->Empty()) return;
  const TRect dest = DestRect();
  // Without a change of size the picture is copied as it is, with no scaling.
  if (dest.Width() == g->Width() && dest.Height() == g->Height()) {
    c.Draw(dest.Left, dest.Top, *g);
  } else {
    c.StretchDraw(dest, *g);
  }
}

// --- TPaintBox ---

TPaintBox::TPaintBox(TComponent* owner) : TGraphicControl(owner) {
  SetControlStyle(ControlStyle() + TControlStyle{csReplicatable});
  SetBounds(0, 0, 105, 105);
}

void TPaintBox::Paint() {
  TCanvas& c = Canvas();
  // The OnPaint handler starts from the control's own font and colour.
  c.Font().Assign(&Font());
  c.Brush().SetColor(Color());
  if (ComponentState().Contains(csDesigning)) {
    c.Pen().SetStyle(psDash);
    c.Brush().SetStyle(bsClear);
    c.Rectangle(0, 0, Width(), Height());
  }
  if (OnPaint) OnPaint(this);
}

// --- TGroupButton ---

TGroupButton::TGroupButton(TCustomRadioGroup& group, int index) : TRadioButton(nullptr), group_(group) {
  // The button has no owner component; the group frees it, either in ItemsChanged or as a child.
  // The index must name an existing item, which holds because ItemsChanged adds buttons only while
  // there are fewer of them than items.
  SetCaption(group.Items()[index]);
  SetParentShowHint(true);
}

void TGroupButton::Click() {
  // The group goes first, so its ItemIndex is already up to date when the button's own click
  // handling runs.
  group_.ButtonClick(this);
  TRadioButton::Click();
}

// --- TCustomRadioGroup ---

TCustomRadioGroup::TCustomRadioGroup(TComponent* owner) : TCustomGroupBox(owner) {
  SetControlStyle(TControlStyle{csSetCaption, csDoubleClicks, csReplicatable});
  items_.OnChange = [this](TObject*) { ItemsChanged(); };
}

TCustomRadioGroup::~TCustomRadioGroup() {
  // The list outlives this body, so its handler is removed to keep any late change from running
  // ItemsChanged on a group that is being destroyed.
  items_.OnChange = nullptr;
  // The buttons are children: the control's destructor deletes them.
  buttons_.clear();
}

TGroupButton* TCustomRadioGroup::Buttons(int index) const {
  if (index < 0 || index >= ButtonCount()) throw EListError(FormatText(SListIndexError, {std::to_string(index)}));
  return buttons_[static_cast<size_t>(index)];
}

// Matches buttons to items by position: spare buttons go from the end, missing ones are added
// there, and every caption is written again. The selection is a position too, so it does not
// follow an item that moves. With item 2 checked, going from three items to two sets the index to
// -1.
void TCustomRadioGroup::ItemsChanged() {
  // Checking a button can run its Click, and ButtonClick must not take that for the user's choice.
  updating_ = true;
  while (static_cast<int>(buttons_.size()) > items_.Count()) {
    delete buttons_.back();
    buttons_.pop_back();
  }
  while (static_cast<int>(buttons_.size()) < items_.Count()) {
    auto* button = new TGroupButton(*this, static_cast<int>(buttons_.size()));
    button->SetEnabled(Enabled());
    button->SetParent(this);
    buttons_.push_back(button);
  }
  for (int i = 0; i < items_.Count(); ++i) buttons_[static_cast<size_t>(i)]->SetCaption(items_[i]);
  if (itemIndex_ >= items_.Count()) itemIndex_ = -1;
  for (int i = 0; i < items_.Count(); ++i) buttons_[static_cast<size_t>(i)]->SetChecked(i == itemIndex_);
  updating_ = false;
  ArrangeButtons();
}

// Fills the columns from top to bottom. Five buttons in two columns give perColumn (5 + 1) / 2 =
// 3, so button 4 is in column 1, row 1. In a 185 by 105 group with text 13 high, buttons are 87
// wide and 29 high with a top margin of 14, which puts button 4 at 95, 43.
void TCustomRadioGroup::ArrangeButtons() {
  // The font cannot be measured without a screen device, and an empty group would make perColumn
  // zero, a divisor below.
  if (buttons_.empty() || !ScreenDeviceInstalled()) return;
  const int32_t textHeight = std::max(1, ScreenDevice().GetTextMetrics(Font().Desc()).Height);
  const int count = static_cast<int>(buttons_.size());
  const int perColumn = (count + columns_ - 1) / columns_;
  const int32_t buttonWidth = (Width() - 10) / columns_;
  const int32_t room = Height() - textHeight - 5;
  const int32_t buttonHeight = std::max(0, room / perColumn);
  const int32_t topMargin = textHeight + 1 + (room % perColumn) / 2;
  for (int i = 0; i < count; ++i) {
    buttons_[static_cast<size_t>(i)]->SetBounds((i / perColumn) * buttonWidth + 8, (i % perColumn) * buttonHeight + topMargin,
                                                 std::max(0, buttonWidth), buttonHeight);
  }
}

void TCustomRadioGroup::SetItemIndex(int value) {
  // Out-of-range values are pulled in: with three items 7 becomes 2, and with no items every value
  // becomes -1.
  if (value < -1) value = -1;
  if (value >= items_.Count()) value = items_.Count() - 1;
  if (value == itemIndex_) return;
  if (itemIndex_ >= 0) buttons_[static_cast<size_t>(itemIndex_)]->SetChecked(false);
  // Stored before the new button is checked, so code run by that check already reads the new
  // index.
  itemIndex_ = value;
  if (value >= 0) buttons_[static_cast<size_t>(value)]->SetChecked(true);
}

void TCustomRadioGroup::SetColumns(int value) {
  // ArrangeButtons divides by the column count, so it must not fall below 1.
  value = std::clamp(value, 1, 16);
  if (columns_ == value) return;
  columns_ = value;
  ArrangeButtons();
  Invalidate();
}

// Finds the item by the button's place in the vector and stores it before Changed and Click run,
// so their handlers read the new ItemIndex.
void TCustomRadioGroup::ButtonClick(TGroupButton* button) {
  if (updating_) return;
  const auto it = std::find(buttons_.begin(), buttons_.end(), button);
  if (it == buttons_.end()) return;
  itemIndex_ = static_cast<int>(it - buttons_.begin());
  Changed();
  Click();
}

void TCustomRadioGroup::WMSize(TWMSize& message) {
  TCustomGroupBox::WMSize(message);
  ArrangeButtons();
}

void TCustomRadioGroup::CMEnabledChanged(TMessage& message) {
  TCustomGroupBox::CMEnabledChanged(message);
  // The buttons hold their own enabled state, so the group's is copied to each; ItemsChanged does
  // the same for new ones.
  for (TGroupButton* b : buttons_) b->SetEnabled(Enabled());
}

void TCustomRadioGroup::CMFontChanged(TMessage& message) {
  TCustomGroupBox::CMFontChanged(message);
  // The top margin and the button height come from the font's height.
  ArrangeButtons();
}
