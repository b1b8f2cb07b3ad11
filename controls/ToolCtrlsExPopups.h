// The drop-down windows the edits open under themselves, and what they share: the placement
// rule over the work area of the nearest monitor, the size grip in a corner of a resizable
// drop-down (TSizeGripEx), the drop-down list box (TPopupListboxEx) and the MRU list box
// (TMRUListboxEx), the drop-down month calendar (TPopupMonthCalendarEx), the close-up
// interface their owners implement, the most-recently-used list (TMRUListEx), the special row
// of drop-down lists (TSpecRowEx), the ";"-separated field list, a variant comparison that
// never raises, and image drawing from an image list.
//
// Messages: a drop-down handles WM_SIZEGRIP_OR_LAYOUT (1124) by handing it to its grip (the
// corner flip: 0 left, 1 right, 2 top, 3 bottom). The calendar posts itself
// WM_IMAGE_OR_CLOSEUP (1125) when it loses the focus and closes without accepting on it.
//
// The grip's window is a rectangle: the half away from its corner answers HTTRANSPARENT and is
// not painted, which stands for a triangular window region.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/Sets.h"
#include "platform/classlib/StringList.h"
#include "platform/classlib/Variants.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSource.h"
#include "platform/gui/ComCtrls.h"
#include "platform/gui/ImgList.h"
#include "platform/gui/ShortCuts.h"
#include "platform/gui/StdLists.h"

// --- Placement ---

// Where a drop-down of a size goes under (or over) a host rectangle inside a work area.
struct TDropDownPlaceEx {
  TPoint Pos;            // top-left, screen coordinates
  TSize Size;            // the size, shrunk to fit
  int GripVertical = 3;  // 2: the grip goes to the top, 3: to the bottom
  int GripHorizontal = 1;  // 0: to the left, 1: to the right
};
TDropDownPlaceEx PlaceDropDownEx(const TRect& host, TSize size, const TRect& workArea, TAlignment align);

// Places a drop-down under its host (a rectangle in screen coordinates) inside the work area
// of the monitor nearest to the host: shrinks it as needed, tells its grip where to go
// (message 1124) and answers its top-left point.
TPoint AlignDropDownWindowEx(const TRect& host, TWinControl& dropDown, TAlignment align);

// The window of a drop-down: a top-level pop-up tool window, topmost, saving the bits under
// it, with a plain border when not 3-D (the 3-D one is drawn by the drop-down).
void DropDownWindowParamsEx(TCreateParams& params, bool ctl3D);
// The 3-D frame of a drop-down (width 2, outside its client area): a raised double edge, or
// with darkOuter a frame in the dark 3-D shadow colour round a raised inner edge.
void InsetDropDownClientEx(TMessage& ncCalcSize, int32_t border);
void PaintDropDownFrameEx(TWinControl& dropDown, bool darkOuter);
// Hands a turn of the wheel to another control (an open drop-down).
void SendWheelEx(TWinControl& target, int32_t wheelDelta);

// --- The close-up interface of the owner of a drop-down calendar or calculator ---
class IDropDownOwnerEx {
 public:
  virtual void CloseUp(bool Accept) = 0;

 protected:
  ~IDropDownOwnerEx() = default;
};

// --- Size grip ---

enum TSizeGripPositionEx { sgpTopLeft, sgpTopRight, sgpBottomRight, sgpBottomLeft };

class TSizeGripEx : public TCustomControl {
 public:
  explicit TSizeGripEx(TComponent* owner);

  TSizeGripPositionEx Position() const { return position_; }
  void SetPosition(TSizeGripPositionEx value);
  // Only the triangle nearest the corner takes the mouse and is painted.
  bool TriangleWindow() const { return triangle_; }
  void SetTriangleWindow(bool value);
  // Moves the grip into its corner of the parent's client area.
  void UpdatePosition();
  // Whether a client point lies in the triangle (always, without the triangle flag).
  bool InGrip(TPoint p) const;

  // The parent's client size changed by a drag.
  TNotifyEvent OnParentResized;

  void Dispatch(TMessage& message) override;

 protected:
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void WMNCHitTest(TWMNCHitTest& message) override;

 private:
  void UpdateCursor();

  TPoint startPoint_;           // screen point where the drag started
  TRect startParent_;           // the parent's bounds then
  TPoint lastPoint_;            // the last point seen
  TSizeGripPositionEx position_ = sgpBottomRight;
  bool triangle_ = true;
  bool moving_ = false;         // it moves itself
  bool dragging_ = false;
};

// --- Drop-down list box ---

class TPopupListboxEx : public TCustomListBox {
 public:
  explicit TPopupListboxEx(TComponent* owner);
  ~TPopupListboxEx() override;

  // Height: rows of the item height plus the border.
  int Rows() const { return rows_; }
  void SetRowCount(int rows);
  int32_t BorderHeight() const { return 2 * borderWidth_; }
  TSizeGripEx* SizeGrip() const { return grip_; }
  TCustomImageList* Images() const { return images_; }
  void SetImages(TCustomImageList* value) { images_ = value; }
  // The incremental search text.
  const std::string& SearchText() const { return searchText_; }
  // Item height from the font.
  void UpdateItemHeight();

  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;
  void Dispatch(TMessage& message) override;
  // A press on it leaves the focus with the edit it drops from, which hands it its keys.
  bool CanFocus() override { return false; }

  // The user resized the list with its grip.
  TNotifyEvent OnUserResized;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void KeyPress(char& key) override;
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override;
  bool DoMouseWheelDown(TShiftState shift, TPoint mousePos) override;
  bool DoMouseWheelUp(TShiftState shift, TPoint mousePos) override;
  void DrawItem(int index, TRect rect, TOwnerDrawState state) override;
  void WMSize(TWMSize& message) override;
  void WMNCCalcSize(TMessage& message) override;
  void WMNCPaint(TMessage& message) override;
  void CMFontChanged(TMessage& message) override;
  // Shown and hidden through Visible, never activated.
  bool ShowsAsTopLevel() const override { return true; }
  virtual void GripResized();

 private:
  TSizeGripEx* grip_ = nullptr;  // a child
  int rows_ = 1;
  TPoint lastMouse_{-1, -1};
  std::string searchText_;
  uint32_t searchTime_ = 0;
  int32_t borderWidth_ = 2;
  TCustomImageList* images_ = nullptr;  // not owned
  bool sizing_ = false;
};

// --- MRU list box: its own scroll bar at the right edge ---

class TMRUListboxEx : public TPopupListboxEx {
 public:
  explicit TMRUListboxEx(TComponent* owner);
  TScrollBar* ScrollBar() const { return scrollBar_; }
  // Range, position and page from the items; shown only when they exceed the rows.
  void UpdateScrollBar();

 protected:
  void CreateParams(TCreateParams& params) override;
  void WMSize(TWMSize& message) override;
  void ItemInserted(int index) override;
  void ItemDeleted(int index) override;
  void ItemsCleared() override;
  void DefaultHandler(TMessage& message) override;

 private:
  TScrollBar* scrollBar_ = nullptr;  // a child
  bool repositioning_ = false;
};

// --- Drop-down month calendar ---

class TPopupMonthCalendarEx : public TMonthCalendar {
 public:
  explicit TPopupMonthCalendarEx(TComponent* owner);
  IDropDownOwnerEx* DropDownOwner() const { return owner_; }
  void SetDropDownOwner(IDropDownOwnerEx* value) { owner_ = value; }
  // Makes the control its minimum size plus the border.
  void UpdateSize();
  // Today as the calendar sees it (the screen's day).
  TDateTime TodayDate() { return Today(); }

  void Dispatch(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  bool DoMouseWheelDown(TShiftState shift, TPoint mousePos) override;
  bool DoMouseWheelUp(TShiftState shift, TPoint mousePos) override;
  void WMGetDlgCode(TWMGetDlgCode& message) override;
  void WMKillFocus(TWMKillFocus& message) override;
  void WMNCCalcSize(TMessage& message) override;
  void WMNCPaint(TMessage& message) override;
  void CMWantSpecialKey(TWMKey& message) override;
  bool ShowsAsTopLevel() const override { return true; }

 public:
  // A press on it does not take the focus from its owner, which hands it its keys.
  bool CanFocus() override { return false; }

 private:
  void Close(bool accept);
  IDropDownOwnerEx* owner_ = nullptr;  // not owned
  int32_t borderWidth_ = 2;
};

// --- MRU list ---

class TMRUListEx : public TPersistent {
 public:
  explicit TMRUListEx(TComponent* owner);
  ~TMRUListEx() override;

  bool Active() const { return active_; }
  void SetActive(bool value);
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool value) { caseSensitive_ = value; }
  TStrings& Items() { return items_; }
  int Limit() const { return limit_; }
  void SetLimit(int value);
  int Rows() const { return rows_; }
  void SetRows(int value) { rows_ = value; }
  // Empty after trimming: ignored; a known text (by CaseSensitive) moves to the end keeping
  // its stored case; else appended; then the oldest go while over the limit.
  void Add(const std::string& text);
  bool DroppedDown() const { return droppedDown_; }
  void SetDroppedDown(bool value) { droppedDown_ = value; }
  // Forwarded to the owner's events.
  void DropDown();
  void CloseUp(bool accept);

  TComponent* Owner() const { return owner_; }
  TNotifyEvent OnActiveChange;
  std::function<void(TObject* Sender, bool DropDown, bool Accept)> OnSetDropDown;
  // Lets the owner's user refuse an item of the drop-down.
  std::function<void(TObject* Sender, const std::string& Item, bool& Accept)> OnFilterItem;

  void Assign(const TObject* source) override;

 private:
  void Trim();

  TComponent* owner_;  // not owned: the control that owns this list
  bool active_ = false;
  bool caseSensitive_ = false;
  TStringList items_;
  int limit_ = 100;
  int rows_ = 7;
  bool droppedDown_ = false;
};

// --- Special row ---

class TSpecRowEx : public TPersistent {
 public:
  explicit TSpecRowEx(TControl* owner);

  const std::string& CellsText() const { return cellsText_; }
  void SetCellsText(const std::string& value);
  TColor Color() const;
  void SetColor(TColor value);
  bool ColorAssigned() const { return colorAssigned_; }
  // The owner's font until assigned.
  const TFont& Font() const;
  void SetFont(const TFont& value);
  bool FontAssigned() const { return fontAssigned_; }
  TShortCut ShortCut() const { return shortCut_; }
  void SetShortCut(TShortCut value);
  bool ShowIfNotInKeyList() const { return showIfNotInKeyList_; }
  void SetShowIfNotInKeyList(bool value);
  const Variant& Value() const { return value_; }
  void SetValue(const Variant& value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);

  // The cell's text (empty out of range).
  std::string CellText(int index) const;
  int CellCount() const { return static_cast<int>(cells_.size()); }
  // Moves a cell to another place (its column moved), rewriting CellsText.
  void MoveCell(int fromIndex, int toIndex);
  // Visible, and the key equals Value (VarEqualsEx).
  bool LocateKey(const Variant& key) const;

  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();
  TNotifyEvent OnChanged;

  void Assign(const TObject* source) override;

 private:
  void Changed();

  std::string cellsText_;
  std::vector<std::string> cells_;
  TColor color_ = clWindow;
  bool colorAssigned_ = false;
  TFont font_;
  bool fontAssigned_ = false;
  TShortCut shortCut_;
  bool showIfNotInKeyList_ = true;
  Variant value_ = Null();
  bool visible_ = false;
  int updateCount_ = 0;
  TControl* owner_;  // not owned
};

// --- Drop-down box settings of a lookup list (a grid column's, or a lookup combo box's) ---

enum TDBLookupGridExOption { dlgColumnResizeEx, dlgColLinesEx, dlgRowLinesEx, dlgAutoSortMarkingEx, dlgMultiSortMarkingEx };
using TDBLookupGridExOptions = TSet<TDBLookupGridExOption>;
// The options' names in a form stream.
inline const std::vector<std::string> kDBLookupGridExOptionNames = {
    "dlgColumnResizeEx", "dlgColLinesEx", "dlgRowLinesEx", "dlgAutoSortMarkingEx", "dlgMultiSortMarkingEx"};

class TDBLookupGridEx;
class TDBGridColumnsEx;
class TColumnDefValuesEx;

// What owns a drop-down box and the lookup list grid that drops down (a grid column, the
// lookup combo box): the box's Columns and ColumnDefValues are that grid's own.
class IDropDownListOwnerEx {
 public:
  // The list grid; made on first use when make is set, else nullptr until it is.
  virtual TDBLookupGridEx* DropDownListGrid(bool make) = 0;

 protected:
  ~IDropDownListOwnerEx() = default;
};

// What the lookup list grid that drops down takes over when it opens: its options, whether
// its columns fill its width, the list source of the column (the owner's own when nil), the
// multi-level titles and the special row. Each change reports to OnChanged. Its columns and
// column defaults are not kept here but in the list grid itself.
class TColumnDropDownBoxEx : public TPersistent {
 public:
  // owner: the control whose colour and font the special row falls back to; listOwner: the
  // holder of the list grid (none: the box has no columns).
  explicit TColumnDropDownBoxEx(TControl* owner, IDropDownListOwnerEx* listOwner = nullptr);
  ~TColumnDropDownBoxEx() override;
  TColumnDropDownBoxEx(const TColumnDropDownBoxEx&) = delete;
  TColumnDropDownBoxEx& operator=(const TColumnDropDownBoxEx&) = delete;

  bool AutoFitColWidths() const { return autoFitColWidths_; }
  void SetAutoFitColWidths(bool value);
  TDataSource* ListSource() const { return listSource_; }
  void SetListSource(TDataSource* value);
  TDBLookupGridExOptions Options() const { return options_; }
  void SetOptions(TDBLookupGridExOptions value);
  bool UseMultiTitle() const { return useMultiTitle_; }
  void SetUseMultiTitle(bool value);
  TSpecRowEx& SpecRow() { return *specRow_; }
  const TSpecRowEx& SpecRow() const { return *specRow_; }

  // --- The list grid's columns (DBLookupGridsEx.cpp; nullptr without a list owner) ---
  // Empty, the list shows one column per list field; once a column is added (customised) it
  // shows these columns as they are set: fields, titles, widths, order, visibility.
  TDBGridColumnsEx* Columns();
  // The defaults the list's columns read where they set nothing of their own.
  TColumnDefValuesEx* ColumnDefValues();
  // The list's columns are the ones given here, not made from the list fields.
  bool ColumnsCustomized() const;
  // The list grid was made: only then may its column defaults differ from a new one's.
  bool ListGridMade() const;

  TNotifyEvent OnChanged;

  // Copies every setting; the columns only when the source's are customised, else the
  // target's are cleared.
  void Assign(const TObject* source) override;

 protected:
  void Changed();
  // "Columns" in a form stream, written only when customised.
  void DefineProperties(TFiler& filer) override;

 private:
  void AssignColumns(const TColumnDropDownBoxEx& source);

  IDropDownListOwnerEx* listOwner_;  // not owned; owns this box
  bool autoFitColWidths_ = true;
  TDataSource* listSource_ = nullptr;  // not owned; the owner hears of its removal
  TDBLookupGridExOptions options_{dlgColLinesEx};
  bool useMultiTitle_ = false;
  std::unique_ptr<TSpecRowEx> specRow_;
};

// The box's column defaults as the form stream handles them (DBLookupGridsEx.cpp, where their
// class is known); nullptr without a list owner.
TPersistent* ColumnDefValuesPersistent(TColumnDropDownBoxEx& box);

// Makes the MRU list and the column's drop-down settings known to form streams.
void RegisterDropDownSettingsClasses();

// Splits a ";"-separated cell text (see TSpecRowEx).
std::vector<std::string> SplitCellsTextEx(const std::string& text);
// The text SplitCellsTextEx splits into these cells: joined with ";", a cell quoted when it
// holds a separator, a quote or a control character.
std::string JoinCellsTextEx(const std::vector<std::string>& cells);

// --- Shared routines ---

// The fields named in a ";"-separated list; a name the data set lacks raises the field-not-
// found database error naming the control.
void GetFieldsListEx(TDataSet* dataSet, const TComponent* control, const std::string& names, std::vector<TField*>& fields);
// The list field that gives a lookup's text: ListFieldIndex when it names one of count
// fields, else the first (0).
int ListTextIndexEx(int listFieldIndex, size_t count);
// The value of one named field, or a variant array of the values of several.
Variant GetFieldsValuesEx(TDataSet* dataSet, const std::string& names);
// Equal arrays (dimensions, bounds, elements) or equal scalars (both null or empty, or both
// not and equal); false whenever the comparison would raise.
bool VarEqualsEx(const Variant& a, const Variant& b);
// Image index of the list centred in the rectangle (clipped to it), blended as selected.
void DrawImageEx(TCanvas& canvas, const TRect& rect, TCustomImageList* images, int index, bool selected);
