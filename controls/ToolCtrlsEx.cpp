/*
 * Describes the buttons inside an edit control, places them, draws them and handles presses on
 * them. TEditButtonEx items hold the settings, and a changed setting is reported through Changed
 * to a direct listener or to the owning collection. PlaceEditButtonsEx turns a list of items into
 * rectangles, while TEditButtonControlEx tracks which part is held down and repeats OnDown from a
 * timer. Except for glyph buttons, painting goes from the control through PaintButtonControlEx to
 * DrawButtonImageEx, normally by way of a shared bitmap cache.
 */
#include "controls/ToolCtrlsEx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/classlib/ClasslibMessages.h"
#include "platform/classlib/Rtti.h"
#include "platform/gui/Controls.h"
#include "platform/gui/FrameDrawing.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/gui/SysMetrics.h"

TDrawButtonControlStyleEx EditButtonDrawStyle(TEditButtonStyleEx style) {
  switch (style) {
    case ebsEllipsisEx: return bcsEllipsisEx;
    case ebsUpDownEx: return bcsUpDownEx;
    case ebsPlusEx: return bcsPlusEx;
    case ebsMinusEx: return bcsMinusEx;
    // Also reached by ebsGlyphEx, which has no drawn symbol of its own;
    // TEditButtonControlEx::Paint deals with that style before it would ask here.
    default: return bcsDropDownEx;
  }
}

// --- TEditButtonEx ---

TEditButtonEx::TEditButtonEx(TCollection* collection) : TCollectionItem(collection) {}

void RegisterEditButtonClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    using B = TEditButtonEx;
    // The stream delivers 32 bits, so the range is tested before the cast; a value such as 65537
    // would otherwise be cut down to another shortcut without notice.
    auto shortCut = [](B& b, int32_t v) {
      if (v < 0 || v > 0xFFFF) throw EConvertError("A shortcut is a 16-bit value");
      b.SetShortCut(static_cast<TShortCut>(v));
    };
    auto shortCutOf = [](const B& b) { return static_cast<int32_t>(b.ShortCut()); };
    RegisterClass<B, TCollectionItem>("TEditButtonEx")
        .Reference("DropdownMenu", &B::DropdownMenu, &B::SetDropdownMenu)
        .String("Hint", &B::Hint, &B::SetHint)
        .Integer("NumGlyphs", &B::NumGlyphs, &B::SetNumGlyphs)
        .Default(1)
        .Integer("ShortCut", shortCutOf, shortCut)
        .Default(0)
        .Enum("Style", {"ebsDropDownEx", "ebsEllipsisEx", "ebsGlyphEx", "ebsUpDownEx", "ebsPlusEx", "ebsMinusEx"},
              &B::Style, &B::SetStyle)
        .Default(static_cast<int64_t>(ebsDropDownEx))
        .Boolean("Visible", &B::Visible, &B::SetVisible)
        .Default(false)
        // A width beyond any screen is refused (the stream may come from an edited file).
        .Integer("Width", &B::Width,
                 [](B& b, int32_t v) {
                   // Zero is let through because PlaceEditButtonsEx takes a width below 1 to mean
                   // the default width.
                   if (v < 0 || v > 8191) throw EConvertError(SInvalidPropertyValue);
                   b.SetWidth(v);
                 })
        .Default(0);
    // The main button of an edit starts visible, with Alt+Down.
    RegisterClass<TVisibleEditButtonEx, B>("TVisibleEditButtonEx")
        .Integer("ShortCut", shortCutOf, shortCut)
        .Default(static_cast<int32_t>(::ShortCut(40, TShiftState{ssAlt})))
        .Boolean("Visible", &B::Visible, &B::SetVisible)
        .Default(true);
  });
}

TEditButtonEx::~TEditButtonEx() = default;

void TEditButtonEx::Changed() {
  // A direct listener replaces the collection's notification, it does not add to it: with
  // onChange_ set, the collection is not told from here.
  if (onChange_) {
    onChange_();
  } else {
    TCollectionItem::Changed(false);
  }
}

void TEditButtonEx::SetDropdownMenu(TPopupMenu* value) {
  if (dropdownMenu_ == value) return;
  dropdownMenu_ = value;
  WatchDropdownMenu();
  Changed();
}

void TEditButtonEx::WatchDropdownMenu() {
  if (!dropdownMenu_) return;
  // A menu of another owner (a data module, another form) is freed without the edit hearing
  // of it otherwise, and the button would pop up a freed menu.
  TComponent* edit = editControl_;
  // An item is not a component and cannot receive the notice itself, so it goes to the edit, or
  // failing that to the collection's owner. That component has to drop the pointer when the menu
  // goes. With neither present no notice is requested.
  if (!edit && Collection()) edit = dynamic_cast<TComponent*>(Collection()->GetOwner());
  if (edit) dropdownMenu_->FreeNotification(edit);
}

void TEditButtonEx::SetGlyph(const TBitmap& value) {
  // Unlike the other setters this one makes no comparison, so assigning an identical picture still
  // reports a change.
  glyph_.Assign(&value);
  Changed();
}

void TEditButtonEx::SetHint(const std::string& value) {
  if (hint_ == value) return;
  hint_ = value;
  Changed();
}

void TEditButtonEx::SetNumGlyphs(int value) {
  // Clamping comes before the comparison, so asking for 9 when the value is already 4 counts as no
  // change.
  value = std::clamp(value, 1, 4);
  if (numGlyphs_ == value) return;
  numGlyphs_ = value;
  Changed();
}

void TEditButtonEx::SetShortCut(TShortCut value) {
  if (shortCut_ == value) return;
  shortCut_ = value;
  Changed();
}

void TEditButtonEx::SetStyle(TEditButtonStyleEx value) {
  if (style_ == value) return;
  style_ = value;
  Changed();
}

void TEditButtonEx::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  Changed();
}

void TEditButtonEx::SetWidth(int32_t value) {
  if (width_ == value) return;
  width_ = value;
  Changed();
}

void TEditButtonEx::Assign(const TObject* source) {
  const auto* other = dynamic_cast<const TEditButtonEx*>(source);
  if (!other) {
    TCollectionItem::Assign(source);
    return;
  }
  // The fields are written directly instead of through the setters, so that listeners hear one
  // change at the end and not one for each property. The listener and the edit reference are left
  // alone, as they belong to the receiving item.
  dropdownMenu_ = other->dropdownMenu_;
  // The source's menu may be watched by a different edit, so this item must ask for its own
  // notice.
  WatchDropdownMenu();
  glyph_.Assign(&other->glyph_);
  hint_ = other->hint_;
  numGlyphs_ = other->numGlyphs_;
  shortCut_ = other->shortCut_;
  style_ = other->style_;
  visible_ = other->visible_;
  width_ = other->width_;
  OnClick = other->OnClick;
  OnDown = other->OnDown;
  Changed();
}

TVisibleEditButtonEx::TVisibleEditButtonEx(TCollection* collection) : TEditButtonEx(collection) {
  // Both values repeat the defaults that RegisterEditButtonClasses declares for this class; change
  // them together, or the declared default no longer describes a new button.
  visible_ = true;
  shortCut_ = ::ShortCut(40, TShiftState{ssAlt});  // Alt+Down
}

// --- TEditButtonsEx ---

TEditButtonsEx::TEditButtonsEx(TPersistent* owner, TCollectionItemClass itemClass) : TOwnedCollection(owner, itemClass) {}

TEditButtonsEx::~TEditButtonsEx() {
  // Clearing the items can report changes through Update, so the handler is dropped first and the
  // owner is not called back during destruction.
  OnChange = nullptr;
  Clear();
}

void TEditButtonsEx::Update(TCollectionItem* item) {
  TOwnedCollection::Update(item);
  if (OnChange) OnChange();
}

// --- TEditButtonControlEx ---

TEditButtonControlEx::TEditButtonControlEx(TComponent* owner) : TSpeedButton(owner) {
  SetControlStyle(ControlStyle() + TControlStyle{csReplicatable});
  SetBounds(0, 0, 10, 17);
  SetVisible(true);
  SetTransparent(false);
}

TEditButtonControlEx::~TEditButtonControlEx() = default;

void TEditButtonControlEx::SetActive(bool value) {
  if (active_ == value) return;
  active_ = value;
  Invalidate();
}

void TEditButtonControlEx::SetStyle(TEditButtonStyleEx value) {
  if (style_ == value) return;
  style_ = value;
  Invalidate();
}

void TEditButtonControlEx::SetAlwaysDown(bool value) {
  if (alwaysDown_ == value) return;
  alwaysDown_ = value;
  if (value) {
    // The order matters: a speed button with group index 0 does not stay down, so the group is set
    // before SetDown.
    SetGroupIndex(1);
    SetDown(true);
    SetAllowAllUp(false);
    SetPressedPart(1);
  } else {
    // The reverse order for the same kind of reason: a grouped button that is down refuses to come
    // up until AllowAllUp permits it, and the group is given up last.
    SetAllowAllUp(true);
    SetDown(false);
    SetGroupIndex(0);
    SetPressedPart(0);
  }
}

void TEditButtonControlEx::Release() {
  StopTimer();
  if (!Down() && State() != bsUp) {
    SetState(bsUp);
    Invalidate();
  }
  // A button latched by SetAlwaysDown is still down here and keeps its pressed part; otherwise the
  // part is cleared.
  SetPressedPart(IsDown() ? pressedPart_ : 0);
}

// Answers 0 for no part, 1 for the upper half or a whole button, and 2 for the lower half. An
// up-down button 17 high gives 1 for y below 8, 0 for 8 and 9, and 2 from 10 on.
int TEditButtonControlEx::PartAt(int32_t y) const {
  if (!IsDown()) return 0;
  if (style_ != ebsUpDownEx) return 1;
  const int32_t h = Height();
  if (y < h / 2) return 1;
  if (y > h - h / 2) return 2;
  return 0;
}

void TEditButtonControlEx::SetPressedPart(int value) {
  if (pressedPart_ == value) return;
  pressedPart_ = value;
  Invalidate();
}

bool TEditButtonControlEx::CallOnDown() {
  // Up-down buttons repeat by default, even without a handler. The flag is read again after the
  // call, so a handler can turn repeating on or off for any style.
  bool autoRepeat = style_ == ebsUpDownEx;
  bool handled = false;
  if (OnDown) OnDown(this, pressedPart_ == 1, autoRepeat, handled);
  return autoRepeat;
}

void TEditButtonControlEx::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  leftHalf_ = false;
  // The inherited call comes first because it puts the button into its down state, which PartAt
  // tests.
  TSpeedButton::MouseDown(button, shift, x, y);
  if (button != mbLeft) return;
  SetPressedPart(PartAt(y));
  if (pressedPart_ == 0) return;
  if (CallOnDown()) {
    if (!timer_) {
      timer_ = new TTimer(this);
      timer_->SetEnabled(false);
      timer_->SetOnTimer([this](TObject* sender) { TimerTick(sender); });
    }
    // Set anew on each press, since the previous one may have left the interval at 100. A button
    // held for a second thus calls OnDown at about 0, 400, 500 and so on up to 1000 ms.
    timer_->SetInterval(400);
    timer_->SetEnabled(true);
  }
}

void TEditButtonControlEx::TimerTick(TObject*) {
  // The timer is left running while the button is not down, so repeating resumes when the pointer
  // is dragged back onto it.
  if (!IsDown() || pressedPart_ == 0) return;
  if (timer_->Interval() == 400) timer_->SetInterval(100);
  if (!CallOnDown()) StopTimer();
}

void TEditButtonControlEx::StopTimer() {
  if (timer_) timer_->SetEnabled(false);
}

void TEditButtonControlEx::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  // After the pointer has crossed to the other half, the press is given up until the next
  // MouseDown or MouseUp. The speed button's own move handling is bypassed because it would press
  // the button again while the pointer is inside.
  if (leftHalf_) {
    TControl::MouseMove(shift, x, y);
    return;
  }
  TSpeedButton::MouseMove(shift, x, y);
  if (style_ != ebsUpDownEx || !Dragging() || !IsDown() || Down()) return;
  const int32_t h = Height();
  // At a height of 17 a press on the upper half is lost from y = 9 on and one on the lower half
  // below y = 8; the middle row 8 ends neither.
  const bool left = (pressedPart_ == 1 && y >= h / 2 + h % 2) || (pressedPart_ == 2 && y < h / 2);
  if (left) {
    leftHalf_ = true;
    SetState(bsUp);
    StopTimer();
    Invalidate();
  }
}

void TEditButtonControlEx::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  // Decided before the inherited call, which changes the state and may itself call Click. A press
  // given up by crossing halves ends inside the button's bounds and would otherwise count as a
  // click.
  suppressClick_ = style_ == ebsUpDownEx && !IsDown();
  TSpeedButton::MouseUp(button, shift, x, y);
  suppressClick_ = false;
  leftHalf_ = false;
  SetPressedPart(PartAt(y));
  StopTimer();
}

void TEditButtonControlEx::Click() {
  if (!suppressClick_) TSpeedButton::Click();
}

void TEditButtonControlEx::Paint() {
  TCanvas& canvas = Canvas();
  const TRect r = ClientRect();
  const TColor parentColor = Parent() ? Parent()->Color() : clBtnFace;
  if (style_ == ebsGlyphEx) {
    if (!Flat()) {
      TSpeedButton::Paint();
      return;
    }
    const int saved = canvas.SaveState();
    // Keeps the speed button's painting off the outermost pixel, where the frame for the active or
    // inactive state is drawn afterwards.
    canvas.IntersectClipRect(InflateRectBy(r, -1, -1));
    TSpeedButton::Paint();
    canvas.RestoreState(saved);
    if (active_) {
      TRect edge = r;
      DrawEdge(canvas, edge, IsDown() ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
    } else {
      canvas.Brush().SetColor(parentColor);
      canvas.FrameRect(r);
    }
    return;
  }
  PaintButtonControlEx(canvas, r, parentColor, EditButtonDrawStyle(style_), IsDown() ? pressedPart_ : 0, Flat(), active_,
                       Enabled(), cbUnchecked);
}

// --- Drawing ---

bool UseButtonsBitmapCache = true;

TButtonsBitmapCache& ButtonsBitmapCache() {
  static TButtonsBitmapCache cache;
  return cache;
}

namespace {

void FillBox(TCanvas& canvas, int32_t x, int32_t y, int32_t w, int32_t h, TColor color) {
  canvas.Brush().SetColor(color);
  canvas.Brush().SetStyle(bsSolid);
  canvas.FillRect(Bounds(x, y, w, h));
}

// The ellipsis, plus and minus background; answers the inside left for the symbol.
TRect DrawFaceBackground(TCanvas& canvas, TRect r, bool pressed, bool flat) {
  // The flat face looks the same pressed or not; only the one-pixel shift of the symbol, made by
  // the callers, shows the press.
  if (flat) {
    canvas.Brush().SetColor(clBtnFace);
    canvas.Brush().SetStyle(bsSolid);
    canvas.FillRect(r);
    return InflateRectBy(r, -1, -1);
  }
  TRect edge = r;
  DrawEdge(canvas, edge, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE);
  return InflateRectBy(r, -2, -2);
}

// A box of the symbol in the symbol colours: a highlight copy beneath a disabled one.
void SymbolBox(TCanvas& canvas, int32_t x, int32_t y, int32_t w, int32_t h, bool enabled) {
  if (enabled) {
    FillBox(canvas, x, y, w, h, clBtnText);
  } else {
    FillBox(canvas, x + 1, y + 1, w, h, clBtnHighlight);
    FillBox(canvas, x, y, w, h, clBtnShadow);
  }
}

void DrawEllipsis(TCanvas& canvas, TRect r, bool pressed, bool flat, bool enabled) {
  r = DrawFaceBackground(canvas, r, pressed, flat);
  const int32_t w = r.Width(), h = r.Height();
  // Dots and gaps shrink with the space: an inside width of 13 gives dots of 2 and gaps of 2, 10
  // pixels in all, starting 1 pixel from the left.
  const int32_t side = w < 8 ? 1 : 2;
  const int32_t gap = w < 12 ? 1 : 2;
  int32_t x = r.Left + (w - (3 * side + 2 * gap)) / 2;
  int32_t y = r.Top + (h - side) / 2;
  if (pressed) {
    ++x;
    ++y;
  }
  // Disabled dots: all highlight copies first, so that no copy covers a dot.
  for (int i = 0; i < 3; ++i) {
    const int32_t dx = x + i * (side + gap);
    if (!enabled) FillBox(canvas, dx + 1, y + 1, side, side, clBtnHighlight);
  }
  for (int i = 0; i < 3; ++i) FillBox(canvas, x + i * (side + gap), y, side, side, enabled ? clBtnText : clBtnShadow);
}

void DrawPlusMinus(TCanvas& canvas, TRect r, bool plus, bool pressed, bool flat, bool enabled) {
  r = DrawFaceBackground(canvas, r, pressed, flat);
  const int32_t w = r.Width(), h = r.Height();
  const int32_t s = std::min(w, h);
  int32_t length = std::max(s * 4 / 7, 1);
  const int32_t thick = std::max(length / 3, 1);
  if (flat) --length;
  // Centring needs the bar to be odd or even like the space around it. For a plus, matching the
  // bar's thickness takes precedence, so that the two bars cross evenly. With s = 13 the length
  // starts at 7 and the thickness is 2; a minus stays 7 long and a plus becomes 6.
  if ((length & 1) != (s & 1)) ++length;
  if (plus && (length & 1) != (thick & 1)) length += s < 12 ? 1 : -1;
  const int32_t shift = pressed ? 1 : 0;
  const int32_t hx = r.Left + (w - length) / 2 + shift, hy = r.Top + (h - thick) / 2 + shift;
  SymbolBox(canvas, hx, hy, length, thick, enabled);
  if (plus) {
    const int32_t vx = r.Left + (w - thick) / 2 + shift, vy = r.Top + (h - length) / 2 + shift;
    SymbolBox(canvas, vx, vy, thick, length, enabled);
  }
}

void DrawCheckBox(TCanvas& canvas, TRect r, bool pressed, bool flat, bool active, bool enabled, TCheckBoxState state) {
  uint32_t flags = DFCS_BUTTONCHECK;
  if (state == cbChecked) flags |= DFCS_CHECKED;
  if (state == cbGrayed) flags |= DFCS_CHECKED | DFCS_BUTTON3STATE;
  if (!enabled) flags |= DFCS_INACTIVE;
  if (pressed) flags |= DFCS_PUSHED;
  if (!flat) {
    DrawFrameControl(canvas, r, DFC_BUTTON, flags);
    return;
  }
  const int saved = canvas.SaveState();
  // The box is drawn one pixel larger than r but clipped one pixel inside it, which cuts off the
  // outer two pixels of its 3-D border. The plain frame below takes their place.
  canvas.IntersectClipRect(InflateRectBy(r, -1, -1));
  TRect big = InflateRectBy(r, 1, 1);
  DrawFrameControl(canvas, big, DFC_BUTTON, flags);
  canvas.RestoreState(saved);
  canvas.Brush().SetColor(active ? clBtnFace : clBtnShadow);
  canvas.FrameRect(r);
}

// The largest centred square of r (an odd pixel left over goes to the far side).
TRect CentredSquare(const TRect& r) {
  const int32_t w = r.Width(), h = r.Height();
  if (w > h) return Bounds(r.Left + (w - h) / 2, r.Top, h, h);
  return Bounds(r.Left, r.Top + (h - w) / 2, w, w);
}

void DrawImage(TCanvas& canvas, const TRect& r, TDrawButtonControlStyleEx style, int half, bool pressed, bool flat,
               bool active, bool enabled, TCheckBoxState state) {
  if (UseButtonsBitmapCache) {
    // The bitmap has the size of r, so StretchDraw copies it without scaling.
    TBitmap& bmp = ButtonsBitmapCache().GetButtonBitmap(r.Width(), r.Height(), style, half, pressed, flat, active, enabled, state);
    canvas.StretchDraw(r, bmp);
  } else {
    DrawButtonImageEx(canvas, r, style, half, pressed, flat, active, enabled, state);
  }
}

}  // namespace

void DrawButtonImageEx(TCanvas& canvas, TRect rect, TDrawButtonControlStyleEx style, int half, bool pressed, bool flat,
                       bool active, bool enabled, TCheckBoxState state) {
  switch (style) {
    case bcsCheckboxEx:
      DrawCheckBox(canvas, rect, pressed, flat, active, enabled, state);
      return;
    case bcsEllipsisEx:
      DrawEllipsis(canvas, rect, pressed, flat, enabled);
      return;
    case bcsPlusEx:
    case bcsMinusEx:
      DrawPlusMinus(canvas, rect, style == bcsPlusEx, pressed, flat, enabled);
      return;
    case bcsDropDownEx:
    case bcsUpDownEx:
      break;
  }
  uint32_t part = DFCS_SCROLLCOMBOBOX;
  // Only 2 selects the down arrow; any other half gives the up arrow.
  if (style == bcsUpDownEx) part = half == 2 ? DFCS_SCROLLDOWN : DFCS_SCROLLUP;
  uint32_t flags = part;
  if (pressed) flags |= DFCS_PUSHED;
  if (flat) flags |= DFCS_FLAT;
  if (!enabled) flags |= DFCS_INACTIVE;
  if (!flat) {
    DrawFrameControl(canvas, rect, DFC_SCROLL, flags);
    return;
  }
  // The frame control's own 3-D border falls outside the rectangle.
  TRect big = InflateRectBy(rect, active ? 1 : 2, active ? 1 : 2);
  // The overhang is not clipped here: a cached image is cut by the edge of its bitmap, and direct
  // drawing relies on the clip set by PaintButtonControlEx.
  if (!active) {
    DrawFrameControl(canvas, big, DFC_SCROLL, flags);
    return;
  }
  const int saved = canvas.SaveState();
  canvas.IntersectClipRect(InflateRectBy(rect, -1, -1));
  DrawFrameControl(canvas, big, DFC_SCROLL, flags);
  canvas.RestoreState(saved);
  TRect edge = rect;
  DrawEdge(canvas, edge, pressed ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
}

void PaintButtonControlEx(TCanvas& canvas, TRect rect, TColor parentColor, TDrawButtonControlStyleEx style, int downButton,
                          bool flat, bool active, bool enabled, TCheckBoxState state) {
  if (style == bcsCheckboxEx) {
    DrawImage(canvas, CentredSquare(rect), style, 0, downButton != 0, flat, active, enabled, state);
    return;
  }
  const bool borderless = flat && !active;
  const int saved = canvas.SaveState();
  if (borderless) canvas.IntersectClipRect(InflateRectBy(rect, -1, -1));
  if (style == bcsUpDownEx) {
    // For a height of 17 each half gets 8 rows and row 8 between them is the band. An even height
    // leaves no band, except that a borderless button widens it by a row each way to cover the
    // inner edges of both halves. It must therefore be filled after they are drawn.
    const int32_t h = rect.Height(), halfH = h / 2;
    const TRect upper = Rect(rect.Left, rect.Top, rect.Right, rect.Top + halfH);
    const TRect lower = Rect(rect.Left, rect.Bottom - halfH, rect.Right, rect.Bottom);
    DrawImage(canvas, upper, style, 1, downButton == 1, flat, active, enabled, state);
    DrawImage(canvas, lower, style, 2, downButton == 2, flat, active, enabled, state);
    TRect band = Rect(rect.Left, upper.Bottom, rect.Right, lower.Top);
    if (borderless) band = Rect(rect.Left, band.Top - 1, rect.Right, band.Bottom + 1);
    if (!band.IsEmpty()) {
      canvas.Brush().SetColor(parentColor);
      canvas.Brush().SetStyle(bsSolid);
      canvas.FillRect(band);
    }
  } else {
    DrawImage(canvas, rect, style, 0, downButton != 0, flat, active, enabled, state);
  }
  // The clip has to go before the frame is painted, as it shuts out exactly the outermost pixels
  // the frame covers.
  canvas.RestoreState(saved);
  if (borderless) {
    canvas.Brush().SetColor(parentColor);
    canvas.FrameRect(rect);
  }
}

TBitmap& TButtonsBitmapCache::GetButtonBitmap(int32_t width, int32_t height, TDrawButtonControlStyleEx style, int half,
                                              bool pressed, bool flat, bool active, bool enabled, TCheckBoxState state) {
  // Negative sizes are treated as 0 and share one cached empty bitmap per remaining combination,
  // on which nothing is drawn.
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Width and height take four bytes each, lowest first, followed by one byte per option. A plain
  // byte array has no padding, so memcmp can compare it whole. Anything new that alters the image
  // needs a place in this key, or the wrong picture would be found.
  uint8_t key[15];
  for (int i = 0; i < 4; ++i) {
    key[i] = static_cast<uint8_t>(static_cast<uint32_t>(width) >> (8 * i));
    key[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(height) >> (8 * i));
  }
  key[8] = static_cast<uint8_t>(style);
  key[9] = flat;
  key[10] = pressed;
  key[11] = active;
  key[12] = enabled;
  key[13] = static_cast<uint8_t>(half);
  key[14] = static_cast<uint8_t>(state);
  for (TEntry& e : entries_) {
    if (std::memcmp(e.Key, key, sizeof key) == 0) return *e.Bitmap;
  }
  TEntry entry;
  std::memcpy(entry.Key, key, sizeof key);
  entry.Bitmap = std::make_unique<TBitmap>(width, height);
  if (width > 0 && height > 0) {
    DrawButtonImageEx(entry.Bitmap->Canvas(), Rect(0, 0, width, height), style, half, pressed, flat, active, enabled, state);
  }
  // The list may move its entries as it grows, but each bitmap is held by pointer, so references
  // returned earlier stay valid while their entry exists.
  entries_.push_back(std::move(entry));
  return *entries_.back().Bitmap;
}

bool IsDoubleClickEx(TPoint p1, uint32_t time1, TPoint p2, uint32_t time2) {
  // The unsigned difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 it is 32
  // ms. Swapping the two times would give a huge value and no double click.
  return time2 - time1 <= GetDoubleClickTime() && std::abs(p2.X - p1.X) <= GetSystemMetrics(SM_CXDOUBLECLK) &&
         std::abs(p2.Y - p1.Y) <= GetSystemMetrics(SM_CYDOUBLECLK);
}

TSize DefaultCheckBoxSize() {
  return {GetSystemMetrics(SM_CXMENUCHECK), GetSystemMetrics(SM_CYMENUCHECK)};
}

int32_t FlatButtonWidth() {
  // Before a screen device is installed a text height of 13 is assumed: 13 * 2 / 3 rounds to 9. A
  // height of 15 gives 10, which the next step lowers to 9.
  const int32_t textHeight = ScreenDeviceInstalled() ? ScreenDevice().GetTextMetrics(TFont().Desc()).Height : 13;
  auto width = static_cast<int32_t>(std::nearbyint(textHeight * 2.0 / 3.0));
  if (width % 2 == 0) --width;
  return std::min(width, GetSystemMetrics(SM_CXVSCROLL));
}

std::vector<TEditButtonPlaceEx> PlaceEditButtonsEx(const std::vector<const TEditButtonEx*>& buttons, bool flat,
                                                   const TRect& client, int32_t& areaWidth) {
  const int32_t clientHeight = client.Height();
  std::vector<int32_t> widths;
  int32_t height = -1;
  // The first pass settles the widths and one common height, the smallest that a visible button
  // asks for. Hidden buttons get width 0 and have no say in the height.
  for (const TEditButtonEx* b : buttons) {
    int32_t w = 0;
    if (b->Visible()) {
      w = b->Width() >= 1 ? b->Width() : flat ? FlatButtonWidth() : GetSystemMetrics(SM_CXVSCROLL);
      const auto tall = static_cast<int32_t>(std::nearbyint(w * 1.5));
      // A button stays square once the client is more than one and a half times as high as it is
      // wide. For a width of 17 the limit is 26: a client of 30 gives height 17, one of 21 is
      // filled.
      const int32_t h = clientHeight > tall ? w : clientHeight;
      height = height < 0 ? h : std::min(height, h);
    }
    widths.push_back(w);
  }
  if (height < 0) height = clientHeight;
  std::vector<TEditButtonPlaceEx> places(buttons.size());
  int32_t x = client.Right;
  // Runs from the last button to the first because places are handed out from the right edge, yet
  // each result keeps its button's index. Two flat buttons of width 9 in a client ending at 100
  // start at 91 and 81, with separators at 90 and 80, and areaWidth becomes 20.
  for (size_t i = buttons.size(); i-- > 0;) {
    TEditButtonPlaceEx& p = places[i];
    p.Button = Bounds(x - widths[i], client.Top, widths[i], height);
    x -= widths[i];
    p.SeparatorVisible = flat && buttons[i]->Visible();
    const int32_t sw = p.SeparatorVisible ? 1 : 0;
    p.Separator = Bounds(x - sw, client.Top, sw, height);
    x -= sw;
  }
  areaWidth = client.Right - x;
  return places;
}
