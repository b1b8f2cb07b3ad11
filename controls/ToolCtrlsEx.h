// Edit buttons and their drawing: the description of one button inside an edit's right edge
// (TEditButtonEx, its collection TEditButtonsEx, and TVisibleEditButtonEx, the edit's main
// button), the button control that paints and clicks (TEditButtonControlEx, published as
// TSpeedButtonEx), the painting routine the grid's cells share, the process-wide cache of
// drawn button images, and the layout of the buttons inside their edit.
//
// Drop-down windows, the MRU list and the special row are in ToolCtrlsExPopups.h.
//
// The button control handles: left press (pressed part, OnDown, auto-repeat timer of 400 ms
// then 100 ms), mouse move (an up-down button held on one half is released when the mouse
// leaves that half), release (no click for an up-down button that is no longer down).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/classlib/Collections.h"
#include "platform/gui/Bitmaps.h"
#include "platform/gui/Buttons.h"
#include "platform/gui/Menus.h"
#include "platform/gui/ShortCuts.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/Timer.h"

enum TEditButtonStyleEx { ebsDropDownEx, ebsEllipsisEx, ebsGlyphEx, ebsUpDownEx, ebsPlusEx, ebsMinusEx };

// What the drawing routines draw (ebsGlyphEx has none: the speed button draws its glyph).
enum TDrawButtonControlStyleEx { bcsDropDownEx, bcsEllipsisEx, bcsUpDownEx, bcsCheckboxEx, bcsPlusEx, bcsMinusEx };

TDrawButtonControlStyleEx EditButtonDrawStyle(TEditButtonStyleEx style);

using TButtonClickEventEx = std::function<void(TObject* Sender, bool& Handled)>;
using TButtonDownEventEx = std::function<void(TObject* Sender, bool TopButton, bool& AutoRepeat, bool& Handled)>;

class TWinControl;

class TEditButtonEx : public TCollectionItem {
 public:
  // collection nullptr: a button standing alone (an edit's main button).
  explicit TEditButtonEx(TCollection* collection);
  ~TEditButtonEx() override;

  TPopupMenu* DropdownMenu() const { return dropdownMenu_; }
  void SetDropdownMenu(TPopupMenu* value);
  TBitmap& Glyph() { return glyph_; }
  const TBitmap& Glyph() const { return glyph_; }
  void SetGlyph(const TBitmap& value);
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& value);
  int NumGlyphs() const { return numGlyphs_; }
  // Clamped to 1 .. 4.
  void SetNumGlyphs(int value);
  TShortCut ShortCut() const { return shortCut_; }
  void SetShortCut(TShortCut value);
  TEditButtonStyleEx Style() const { return style_; }
  void SetStyle(TEditButtonStyleEx value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  // 0: automatic (see PlaceEditButtonsEx).
  int32_t Width() const { return width_; }
  void SetWidth(int32_t value);

  TButtonClickEventEx OnClick;
  TButtonDownEventEx OnDown;

  // The edit the button belongs to (not owned).
  TWinControl* EditControl() const { return editControl_; }
  void SetEditControl(TWinControl* value) { editControl_ = value; }
  // Where a change is reported instead of the collection (the main button's edit).
  void SetOnChange(std::function<void()> value) { onChange_ = std::move(value); }

  void Assign(const TObject* source) override;

 protected:
  // Reports a change to the change callback, or to the collection.
  void Changed();
  // Has the owning edit told when the drop-down menu is freed (it then forgets the menu).
  void WatchDropdownMenu();

  TPopupMenu* dropdownMenu_ = nullptr;  // not owned
  TBitmap glyph_;
  std::string hint_;
  int numGlyphs_ = 1;
  TShortCut shortCut_ = 0;
  TEditButtonStyleEx style_ = ebsDropDownEx;
  bool visible_ = false;
  int32_t width_ = 0;
  TWinControl* editControl_ = nullptr;  // not owned
  std::function<void()> onChange_;
};

// The main button of an edit: visible, with the shortcut Alt+Down.
class TVisibleEditButtonEx : public TEditButtonEx {
 public:
  explicit TVisibleEditButtonEx(TCollection* collection);
};

// Makes the edit buttons known to form streams (their glyph bitmaps are not kept there).
void RegisterEditButtonClasses();

class TEditButtonsEx : public TOwnedCollection {
 public:
  TEditButtonsEx(TPersistent* owner, TCollectionItemClass itemClass);
  ~TEditButtonsEx() override;
  TEditButtonEx* Items(int index) const { return static_cast<TEditButtonEx*>(TCollection::Items(index)); }
  TEditButtonEx* Add() { return static_cast<TEditButtonEx*>(TCollection::Add()); }
  // Called after every change (the edit lays its buttons out again).
  std::function<void()> OnChange;

 protected:
  void Update(TCollectionItem* item) override;
};

class TEditButtonControlEx : public TSpeedButton {
 public:
  explicit TEditButtonControlEx(TComponent* owner);
  ~TEditButtonControlEx() override;

  // The owner's border is active: a flat button shows its edge.
  bool Active() const { return active_; }
  void SetActive(bool value);
  TEditButtonStyleEx Style() const { return style_; }
  void SetStyle(TEditButtonStyleEx value);
  // On while the owner's drop-down is open: the button stays down.
  bool AlwaysDown() const { return alwaysDown_; }
  void SetAlwaysDown(bool value);
  // 0 none, 1 the whole button or the upper half of an up-down button, 2 the lower half.
  int PressedPart() const { return pressedPart_; }
  // Down or exclusive.
  bool IsDown() const { return State() == bsDown || State() == bsExclusive; }
  // Releases a held button (state up, repeat stopped) without a click.
  void Release();
  // The repeat timer (nullptr until the first repeat).
  TTimer* RepeatTimer() const { return timer_; }

  TButtonDownEventEx OnDown;

  void Click() override;

 protected:
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;

 private:
  int PartAt(int32_t y) const;
  void SetPressedPart(int value);
  // Calls OnDown for the pressed part; answers whether it asks to repeat.
  bool CallOnDown();
  void TimerTick(TObject* sender);
  void StopTimer();

  bool active_ = false;
  bool alwaysDown_ = false;
  int pressedPart_ = 0;
  bool suppressClick_ = false;
  bool leftHalf_ = false;     // the mouse left the held half: the press no longer counts
  TEditButtonStyleEx style_ = ebsDropDownEx;
  TTimer* timer_ = nullptr;   // owned (as component); made on the first repeat
};

class TSpeedButtonEx : public TEditButtonControlEx {
 public:
  explicit TSpeedButtonEx(TComponent* owner) : TEditButtonControlEx(owner) {}
};

// --- Drawing ---

// The painting routine of buttons in edits, grid cells and drop-downs. downButton is the
// pressed part (0, 1 or 2); state is used by the check box only.
void PaintButtonControlEx(TCanvas& canvas, TRect rect, TColor parentColor, TDrawButtonControlStyleEx style, int downButton,
                          bool flat, bool active, bool enabled, TCheckBoxState state);

// One image drawn directly, without the cache (the cache draws its bitmaps with it). half is 0
// for a whole button, 1 the upper arrow, 2 the lower arrow of an up-down button.
void DrawButtonImageEx(TCanvas& canvas, TRect rect, TDrawButtonControlStyleEx style, int half, bool pressed, bool flat,
                       bool active, bool enabled, TCheckBoxState state);

// The cache of drawn images: one bitmap per size, style and state, drawn on first use.
class TButtonsBitmapCache {
 public:
  TButtonsBitmapCache() = default;
  TButtonsBitmapCache(const TButtonsBitmapCache&) = delete;
  TButtonsBitmapCache& operator=(const TButtonsBitmapCache&) = delete;

  // The bitmap for that size and state (negative sizes count as 0).
  TBitmap& GetButtonBitmap(int32_t width, int32_t height, TDrawButtonControlStyleEx style, int half, bool pressed, bool flat,
                           bool active, bool enabled, TCheckBoxState state);
  void Clear() { entries_.clear(); }
  int Count() const { return static_cast<int>(entries_.size()); }

 private:
  struct TEntry {
    uint8_t Key[15];                  // width, height (i32 each), style, then the six state bytes
    std::unique_ptr<TBitmap> Bitmap;  // owned
  };
  std::vector<TEntry> entries_;
};

// The one cache of the process (screen thread only) and the switch that tells the drawing
// routines to use it.
TButtonsBitmapCache& ButtonsBitmapCache();
extern bool UseButtonsBitmapCache;

// Two clicks are a double click: close enough in time and on each axis.
bool IsDoubleClickEx(TPoint p1, uint32_t time1, TPoint p2, uint32_t time2);
// A cell of the system check-box bitmap.
TSize DefaultCheckBoxSize();
// Width of a button in a flat edit: two thirds of the system font's height, odd, at most the
// scroll bar's width.
int32_t FlatButtonWidth();

// --- Layout inside an edit ---

struct TEditButtonPlaceEx {
  TRect Button;           // client coordinates of the edit; width 0 for an invisible button
  TRect Separator;        // the 1-pixel line left of it in a flat edit
  bool SeparatorVisible = false;
};

// Places the buttons (index 0 the main button, then the collection's) from the right edge of
// client inwards, the last outermost; areaWidth receives the width they take.
std::vector<TEditButtonPlaceEx> PlaceEditButtonsEx(const std::vector<const TEditButtonEx*>& buttons, bool flat,
                                                   const TRect& client, int32_t& areaWidth);
