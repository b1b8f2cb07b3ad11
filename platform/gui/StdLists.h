// The list controls: TListBox (items in rows: one or several selected, drawn by the control or
// by its owner at a fixed item height, scrolled by its own vertical scroll bar or by none),
// TComboBox (a drop-down list under an edit or under a static text for the drop-down-list
// style) and TScrollBar (the scroll-bar control).
//
// As with the system controls, a user's choice notifies the parent (WM_COMMAND LBN_SELCHANGE,
// CBN_SELCHANGE, ...), which passes it back as CN_COMMAND: a list box then runs Click, a combo
// box Click and Select (OnSelect, or OnChange without it). Setting ItemIndex from the program
// notifies nothing. The text of items is code page 932; typing a character selects the next
// item that begins with it. Owner-drawn variable rows (lbOwnerDrawVariable, csOwnerDrawVariable)
// are drawn at the fixed item height.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/Sets.h"
#include "platform/classlib/StringList.h"
#include "platform/gui/Controls.h"

class TCustomEdit;

// List-box notices and messages.
inline constexpr uint16_t LBN_SELCHANGE = 1;
inline constexpr uint16_t LBN_DBLCLK = 2;
inline constexpr uint32_t LB_SETCURSEL = 0x0186;
inline constexpr uint32_t LB_GETCURSEL = 0x0188;
inline constexpr uint32_t LB_GETCOUNT = 0x018B;
inline constexpr uint32_t LB_GETTOPINDEX = 0x018E;
inline constexpr uint32_t LB_SETTOPINDEX = 0x0197;
inline constexpr uint32_t LB_GETITEMRECT = 0x0198;
inline constexpr uint32_t LB_SETITEMHEIGHT = 0x01A0;
inline constexpr uint32_t LB_GETITEMHEIGHT = 0x01A1;
inline constexpr uint32_t LB_ITEMFROMPOINT = 0x01A9;
// Combo-box notices.
inline constexpr uint16_t CBN_SELCHANGE = 1;
inline constexpr uint16_t CBN_DBLCLK = 2;
inline constexpr uint16_t CBN_EDITCHANGE = 5;
inline constexpr uint16_t CBN_DROPDOWN = 7;
inline constexpr uint16_t CBN_CLOSEUP = 8;

// The error of a scroll bar given a minimum above its maximum or a page larger than its range.
inline constexpr char SScrollBarRange[] = "Scroll bar property out of range";

enum TListBoxStyle { lbStandard, lbOwnerDrawFixed, lbOwnerDrawVariable };
enum TOwnerDrawStateFlag { odSelected, odGrayed, odDisabled, odChecked, odFocused, odDefault, odHotLight, odInactive, odNoAccel, odNoFocusRect, odComboBoxEdit };
using TOwnerDrawState = TSet<TOwnerDrawStateFlag>;
using TDrawItemEvent = std::function<void(TWinControl* Control, int Index, TRect Rect, TOwnerDrawState State)>;
using TMeasureItemEvent = std::function<void(TWinControl* Control, int Index, int32_t& Height)>;

// What a list of items tells the control that shows it.
class IItemsOwner {
 public:
  virtual void ItemInserted(int index) = 0;
  virtual void ItemDeleted(int index) = 0;
  virtual void ItemsCleared() = 0;
  virtual void ItemChanged(int index) = 0;

 protected:
  ~IItemsOwner() = default;
};

// The items of a list or combo box, each a text and an object (not owned). Sorted lists insert
// in order (code page 932, single-byte letters without case).
class TControlItems : public TStrings {
 public:
  explicit TControlItems(IItemsOwner& owner) : owner_(owner) {}
  int Count() const override { return static_cast<int>(items_.size()); }
  std::string Get(int index) const override;
  TObject* GetObject(int index) const override;
  void Put(int index, const std::string& s) override;
  void PutObject(int index, TObject* object) override;
  void Clear() override;
  void Delete(int index) override;
  void Insert(int index, const std::string& s) override;
  int Add(const std::string& s) override;
  bool Sorted() const { return sorted_; }
  void SetSorted(bool value);
  // The first item at or after start (wrapping) that begins with prefix, without case; -1.
  int FindPrefix(const std::string& prefix, int start) const;

 private:
  struct TItem {
    std::string Text;
    TObject* Object = nullptr;  // not owned
  };
  void Check(int index) const;
  std::vector<TItem> items_;
  bool sorted_ = false;
  IItemsOwner& owner_;  // owns this list
};

class TCustomListBox : public TCustomControl, protected IItemsOwner {
 public:
  explicit TCustomListBox(TComponent* owner);
  ~TCustomListBox() override;

  TStrings& Items() { return *items_; }
  int Count() const { return items_->Count(); }
  // The selected item (with MultiSelect: the item with the focus rectangle); -1 for none.
  int ItemIndex() const { return itemIndex_; }
  void SetItemIndex(int value);
  // The first item shown.
  int TopIndex() const { return topIndex_; }
  void SetTopIndex(int value);
  // Rows of an owner-drawn list; a standard list's rows are the font's height.
  int32_t ItemHeight();
  void SetItemHeight(int32_t value);
  TListBoxStyle Style() const { return style_; }
  void SetStyle(TListBoxStyle value);
  bool MultiSelect() const { return multiSelect_; }
  void SetMultiSelect(bool value);
  // With MultiSelect: Shift and Ctrl extend the selection (off: a click toggles an item).
  bool ExtendedSelect() const { return extendedSelect_; }
  void SetExtendedSelect(bool value) { extendedSelect_ = value; }
  bool Selected(int index) const;
  void SetSelected(int index, bool value);
  int SelCount() const;
  bool Sorted() const;
  void SetSorted(bool value);
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle value);
  // Rows that fit in the client area (at least 1).
  int VisibleRowCount();
  // The item at a client point (-1 past the last item when existing, else Count()).
  int ItemAtPos(TPoint p, bool existing);
  // The rectangle of an item's row (client coordinates; it may lie outside the client area).
  TRect ItemRect(int index);
  void Clear();
  void ClearSelection();
  void SelectAll();

  TDrawItemEvent OnDrawItem;
  TMeasureItemEvent OnMeasureItem;

  void DefaultHandler(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWindowHandle(const TCreateParams& params) override;
  void Paint() override;
  // Draws one item; the canvas comes with the item's colours (the highlight when selected).
  // The base calls OnDrawItem, or fills the row and writes the text.
  virtual void DrawItem(int index, TRect rect, TOwnerDrawState state);
  virtual void MeasureItem(int index, int32_t& height);
  void CNCommand(TWMCommand& message) override;
  void CMFontChanged(TMessage& message) override;
  void WMSize(TWMSize& message) override;
  void WMEraseBkgnd(TMessage& message) override;
  // Sends a notice (LBN_*) to the parent.
  void NotifyParent(uint16_t code);
  // Whether the window was made with its own vertical scroll bar.
  bool HasOwnScrollBar() const { return ownScrollBar_; }
  void UpdateScrollBar();
  // Selects index as the user does (the anchor and, with a multiple selection, the keys
  // held decide); notifies LBN_SELCHANGE when the selection changed.
  void SelectByUser(int index, bool shift, bool ctrl);

  // IItemsOwner
  void ItemInserted(int index) override;
  void ItemDeleted(int index) override;
  void ItemsCleared() override;
  void ItemChanged(int index) override;

 private:
  void ListKeyDown(uint16_t key);
  void ListChar(uint8_t c);
  void ListMouse(TMessage& message);
  void ListScroll(uint16_t code);
  void MakeVisible(int index);

  std::unique_ptr<TControlItems> items_;
  std::vector<bool> selected_;  // with MultiSelect, per item
  int itemIndex_ = -1;
  int anchor_ = -1;
  int topIndex_ = 0;
  int32_t itemHeight_ = 16;
  TListBoxStyle style_ = lbStandard;
  bool multiSelect_ = false;
  bool extendedSelect_ = true;
  TBorderStyle borderStyle_ = bsSingle;
  bool ownScrollBar_ = true;
  bool tracking_ = false;  // the left button is held on the list
};

class TListBox : public TCustomListBox {
 public:
  explicit TListBox(TComponent* owner) : TCustomListBox(owner) {}
};

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

class TComboListBox;

class TCustomComboBox : public TCustomControl, protected IItemsOwner {
 public:
  explicit TCustomComboBox(TComponent* owner);
  ~TCustomComboBox() override;

  TStrings& Items() { return *items_; }
  int ItemIndex() const { return itemIndex_; }
  // Also sets the text (the item's, or empty).
  void SetItemIndex(int value);
  // csDropDown and csSimple edit their text; the other styles show the selected item (owner
  // drawn for the csOwnerDraw styles).
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle value);
  // Rows the drop-down list shows at most.
  int DropDownCount() const { return dropDownCount_; }
  void SetDropDownCount(int value) { dropDownCount_ = value < 1 ? 1 : value; }
  bool DroppedDown() const { return dropped_; }
  void SetDroppedDown(bool value);
  int32_t ItemHeight();
  void SetItemHeight(int32_t value);
  bool Sorted() const;
  void SetSorted(bool value);
  // The limit in bytes of the edit of csDropDown (0: none).
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int value);
  // The edit of csDropDown and csSimple (nullptr for the other styles).
  TCustomEdit* EditControl() const;
  // The drop-down list while it exists (for tests and descendants).
  TComboListBox* ListControl() const { return list_; }

  TNotifyEvent OnChange;
  TNotifyEvent OnSelect;
  TNotifyEvent OnDropDown;
  TNotifyEvent OnCloseUp;
  TDrawItemEvent OnDrawItem;
  TMeasureItemEvent OnMeasureItem;

  void DefaultHandler(TMessage& message) override;
  // Focuses the edit of the styles that have one.
  void SetFocus() override;
  // Draws an item (in the list, or in the control with odComboBoxEdit).
  virtual void DrawItem(int index, TRect rect, TOwnerDrawState state);

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void Paint() override;
  virtual void Change();
  virtual void Select();
  virtual void DropDown();
  virtual void CloseUp();
  std::string GetText() const override;
  void SetTextValue(const std::string& value) override;
  void CNCommand(TWMCommand& message) override;
  void CMFontChanged(TMessage& message) override;
  void CMEnabledChanged(TMessage& message) override;
  void CMCancelMode(TCMCancelMode& message) override;
  void WMSize(TWMSize& message) override;
  void WMEraseBkgnd(TMessage& message) override;
  void NotifyParent(uint16_t code);
  // Closes the list; with accept, the highlighted item becomes the selection.
  void CloseList(bool accept);
  // The keys of the control (and of its edit): true when taken.
  bool ComboKey(uint16_t key, TShiftState shift);
  bool ComboChar(uint8_t c);
  TRect ButtonRect();
  TRect EditArea();

  void ItemInserted(int index) override;
  void ItemDeleted(int index) override;
  void ItemsCleared() override;
  void ItemChanged(int index) override;

 private:
  friend class TComboEdit;
  friend class TComboListBox;
  void AdjustHeight();
  void LayoutEdit();
  // Makes index the selection as the user does (text, CBN_SELCHANGE).
  void SelectByUser(int index);
  void ComboMouse(TMessage& message);
  void EditTextChanged();

  std::unique_ptr<TControlItems> items_;
  int itemIndex_ = -1;
  TComboBoxStyle style_ = csDropDown;
  int dropDownCount_ = 8;
  int32_t itemHeight_ = 16;
  int maxLength_ = 0;
  bool dropped_ = false;
  bool tracking_ = false;     // a press on the control opened the list and is held
  bool settingText_ = false;  // the program sets the edit's text (no edit-change notice)
  bool movingTabStop_ = false;  // the tab stop is being handed to the edit
  std::string text_;          // the text of the styles without an edit
  TCustomEdit* edit_ = nullptr;      // a child (csDropDown, csSimple); deleted with the control
  TComboListBox* list_ = nullptr;    // owned: the drop-down list
};

class TComboBox : public TCustomComboBox {
 public:
  explicit TComboBox(TComponent* owner) : TCustomComboBox(owner) {}
};

// The drop-down list of a combo box: a top-level list that never takes the focus.
class TComboListBox : public TCustomListBox {
 public:
  explicit TComboListBox(TCustomComboBox& combo);

 protected:
  void CreateParams(TCreateParams& params) override;
  void DrawItem(int index, TRect rect, TOwnerDrawState state) override;
  void WMNCHitTest(TWMNCHitTest& message) override;

 private:
  TCustomComboBox& combo_;  // owns this list
};

enum TScrollBarKind { sbHorizontal, sbVertical };
enum TScrollCode { scLineUp, scLineDown, scPageUp, scPageDown, scPosition, scTrack, scTop, scBottom, scEndScroll };
using TScrollEvent = std::function<void(TObject* Sender, TScrollCode ScrollCode, int32_t& ScrollPos)>;

class TScrollBar : public TWinControl {
 public:
  explicit TScrollBar(TComponent* owner);

  TScrollBarKind Kind() const { return kind_; }
  void SetKind(TScrollBarKind value);
  int32_t Min() const { return min_; }
  int32_t Max() const { return max_; }
  int32_t Position() const { return position_; }
  void SetMin(int32_t value) { SetParams(position_, value, max_); }
  void SetMax(int32_t value) { SetParams(position_, min_, value); }
  // Clamped to Min .. Max - max(PageSize - 1, 0); a change fires OnChange.
  void SetPosition(int32_t value) { SetParams(value, min_, max_); }
  void SetParams(int32_t position, int32_t min, int32_t max);
  int32_t PageSize() const { return pageSize_; }
  void SetPageSize(int32_t value);
  int32_t SmallChange() const { return smallChange_; }
  void SetSmallChange(int32_t value) { smallChange_ = value; }
  int32_t LargeChange() const { return largeChange_; }
  void SetLargeChange(int32_t value) { largeChange_ = value; }

  TNotifyEvent OnChange;
  TScrollEvent OnScroll;

  void DefaultHandler(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  virtual void Change();
  virtual void Scroll(TScrollCode code, int32_t& position);
  void CNHScroll(TWMScroll& message) override;
  void CNVScroll(TWMScroll& message) override;

 private:
  void DoScroll(TWMScroll& message);
  void UpdateBar();
  int32_t MaxPosition() const;

  TScrollBarKind kind_ = sbHorizontal;
  int32_t min_ = 0;
  int32_t max_ = 100;
  int32_t position_ = 0;
  int32_t pageSize_ = 0;
  int32_t smallChange_ = 1;
  int32_t largeChange_ = 1;
};
