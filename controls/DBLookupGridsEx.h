// The lookup list grid: TDBLookupGridEx, a data grid over a list data set that tracks a key
// value instead of editing data, and TPopupDataGridEx, the same grid as a borderless pop-up
// window with a size grip, which the lookup combo box (DBLookupEx.h) drops down.
//
// Rows of the grid, top to bottom: the title row (ShowTitles), the special row (when the
// SpecRow it is given is visible; a fixed row whose cells are SpecRow's cell texts), then the
// list rows of the data link's window. The selected row is the special row (SpecRowCurrent)
// or the list's current record; KeyValue is the special row's Value or that record's key.
//
// Notices: the list link (TLookupGridDataLinkEx, on the same data source as the grid's own
// link) re-binds the key and text fields on active change and data-set change; a record change
// takes the key again when a key field changed. Messages: key presses (navigation, incremental
// search), mouse presses and releases (selection; the pop-up accepts or cancels on release),
// moves (hot tracking in the pop-up), WM_GETDLGCODE (arrows and characters), WM_SETFOCUS
// (clears the search text), WM_MOUSEACTIVATE in the pop-up (never activates).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/DBGridEx.h"
#include "controls/ToolCtrlsExPopups.h"
#include "platform/classlib/Variants.h"
#include "platform/text/Cp932.h"

class TDBLookupGridEx;

// Bounds of RowCount, the number of list rows the grid is high.
inline constexpr int kLookupGridMinRows = 1;
inline constexpr int kLookupGridMaxRows = 100;
// A search key after a longer pause than this starts a new search text (one clock for every
// lookup grid), and the search text never grows past kLookupSearchMaxBytes.
inline constexpr uint32_t kLookupSearchPauseMs = 2000;
inline constexpr size_t kLookupSearchMaxBytes = 32;

// "The property is already given by the lookup field." (KeyField or ListSource set while
// DataField names a lookup field)
inline const std::string SPropDefByLookup =
    mbcs::Utf8ToCp932("指定したプロパティは Lookup フィールドで指定済みです").value();
// "The operation is not supported in a DBCtrlGrid." (the field link's source is fixed)
inline const std::string SNotReplicatable =
    mbcs::Utf8ToCp932("指定された動作は DBCtrlGrid ではサポートされていません").value();
// "Circular references between data are not allowed." (the list follows the control's source)
inline const std::string SCircularDataLinkEx =
    mbcs::Utf8ToCp932("データ間の循環参照は許されません").value();

// Whether a value fits n key fields: a scalar for one, a variant array of n for several.
bool KeyValueFitsEx(const Variant& value, size_t keyFieldCount);
// The values of the fields: one field's value, or a variant array of several.
Variant FieldsValueEx(const std::vector<TField*>& fields);

class TLookupGridDataLinkEx : public TDataLink {
 public:
  explicit TLookupGridDataLinkEx(TDBLookupGridEx* grid) : grid_(grid) {}

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  TDBLookupGridEx* grid_;  // not owned; owns this link
};

// The cell a lookup list column shows in the special row: its own text, colour and font once
// assigned, else the grid's special row's (the cell text at the column's index).
class TGridColumnSpecCellEx : public TPersistent {
 public:
  explicit TGridColumnSpecCellEx(TColumnEx* column);
  TColumnEx* Column() const { return column_; }
  std::string Text() const;
  void SetText(const std::string& value);
  bool TextAssigned() const { return textAssigned_; }
  TColor Color() const;
  void SetColor(TColor value);
  bool ColorAssigned() const { return colorAssigned_; }
  // The grid's special row's font until this one is changed.
  const TFont& Font() const;
  TFont& OwnFont() { return font_; }
  bool FontAssigned() const { return fontAssigned_; }
  void Assign(const TObject* source) override;

 private:
  TSpecRowEx* GridSpecRow() const;
  TColumnEx* column_;  // not owned; owns this cell
  std::string text_;
  bool textAssigned_ = false;
  TColor color_ = clWindow;
  bool colorAssigned_ = false;
  TFont font_;
  bool fontAssigned_ = false;
  bool assigningFont_ = false;  // the font is being set from another cell
};

// A column of the lookup list grid: a data-grid column with its special-row cell. The columns
// the grid makes from its list fields are not stored (the grid's default columns), yet, like
// the customised ones, they stay bound by name: a width or alignment set on them is their own
// and never reaches the list's fields.
class TDBLookupGridColumnEx : public TColumnEx {
 public:
  explicit TDBLookupGridColumnEx(TCollection* collection);
  TGridColumnSpecCellEx* SpecCell() const { return specCell_.get(); }
  bool IsDefaultColumn() const override { return false; }
  void Assign(const TObject* source) override;

 private:
  std::unique_ptr<TGridColumnSpecCellEx> specCell_;
};

class TDBLookupGridEx : public TCustomDBGridEx {
 public:
  explicit TDBLookupGridEx(TComponent* owner);
  ~TDBLookupGridEx() override;

  // --- The list ---
  // The ";"-separated key fields and list fields of the list data set.
  const std::string& KeyField() const { return keyFieldName_; }
  void SetKeyField(const std::string& value);
  const std::string& ListField() const { return listFieldName_; }
  void SetListField(const std::string& value);
  // Which list field gives the text (the first when out of range).
  int ListFieldIndex() const { return listFieldIndex_; }
  void SetListFieldIndex(int value);
  // The list field the text comes from: ListFieldIndex or the first.
  int TextIndex() const { return ListTextIndexEx(listFieldIndex_, listFields_.size()); }
  TDataSource* ListSource() const { return DataSource(); }
  // The columns were given (customised), not made one per list field (the default).
  bool ColumnsCustomized() const { return Columns()->State() == cstCustomized; }
  // The special-row cell that gives the text of the text field named: the cell of the first
  // column showing that field when the columns are customised, else listIndex (the text
  // field's place among the list fields, where its column stands by default).
  int SpecTextCell(const std::string& textFieldName, int listIndex) const;
  void SetListSource(TDataSource* value);
  // The list link is active and the key and text fields exist.
  bool ListActive() const { return listActive_; }
  // The field that gives the text (nullptr while the list is inactive).
  TField* ListTextField() const { return listTextField_; }

  // --- The key ---
  const Variant& KeyValue() const { return keyValue_; }
  // Stored only when it differs from the current value; then selects its row.
  void SetKeyValue(const Variant& value);
  // The text of the selected row: the special row's cell at ListFieldIndex, else the text
  // field's display text.
  std::string LookupText();
  bool SpecRowCurrent() const { return specRowCurrent_; }
  const std::string& SearchText() const { return searchText_; }

  // --- Size ---
  // The list rows the grid is high (1..100); setting sets the height for that many.
  int RowCount() const { return rowCount_; }
  void SetRowCount(int value);
  // The height that shows n list rows (n clamped to 1..100).
  int32_t HeightForRows(int n);
  bool ShowTitles() const { return TitleOffset() > 0; }
  void SetShowTitles(bool value);

  // --- The special row (not owned; the combo's drop-down box has it) ---
  TSpecRowEx* SpecRow() const { return specRow_; }
  void SetSpecRow(TSpecRowEx* value);
  // The special row shows (given and visible).
  bool SpecRowVisible() const { return specRow_ && specRow_->Visible(); }
  // The grid row of the special row (-1 when not shown), of the first list row.
  int SpecGridRow() const { return SpecRowVisible() ? TitleOffset() : -1; }
  int FirstListRow() const { return TitleOffset() + (SpecRowVisible() ? 1 : 0); }

  // The drop-down box's settings: column sizing, lines, and fitting the columns to the width.
  void ApplyDropDownBox(const TColumnDropDownBoxEx& box);
  bool AutoFitColWidths() const { return autoFit_; }
  void SetAutoFitColWidths(bool value);
  // The sum of the column widths and their lines (the client width that shows them all).
  int32_t ColumnsWidth();
  // The client width that shows every visible column at its own width (a fit to the window
  // leaves these alone): the width of a drop-down sized to its columns.
  int32_t ColumnsOwnWidth();
  // Sized to show the columns at their own widths (not narrower than least); the frame
  // counts once the window is shown.
  void SetWidthToColumns(int32_t least);
  // A list shows its fields' full display width of double-byte text too.
  int32_t DisplayWidthUnit() override;

  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;

  // The key changed by the user's doing (a move, a press, a search).
  TNotifyEvent OnKeyChanged;

 protected:
  friend class TLookupGridDataLinkEx;
  friend class TCustomDBLookupComboboxEx;

  // A list move done: the key and text follow the new current row.
  void SelectCurrent();
  // Makes the special row the selected one; the list goes to its first row.
  void SelectSpecRow();
  // Re-binds the key and text fields to the list (after a change of the list or the names).
  void BindListFields();
  // KeyValue := the key of the list's current row (Null without key fields).
  void SetKeyValueFromList();
  // Puts the list on the row of KeyValue (or its first row), or selects the special row.
  void SelectKeyRow();
  // The fitted widths become the columns' own (the user sized the pop-up, or auto-fit ends).
  void KeepFittedWidths();
  // Whether this grid is the pop-up (which never takes the focus).
  virtual bool IsPopup() const { return false; }
  // Answers whether a mouse state (sizing, moving) was going on at the release.
  bool MouseStateBusy() const { return GridState() != gsNormal; }
  // The client row under y inside the list rows or the special row: a list row index of
  // the data link's window, kSpecRowHit, or kNoRowHit.
  static constexpr int kSpecRowHit = -2;
  static constexpr int kNoRowHit = -1;
  int RowHit(int32_t x, int32_t y);
  // Selects the list row of the window (or the special row) that a press or move points at.
  void SelectHit(int hit);

  // The default columns are the list fields' (BindListFields makes them), never the list
  // data set's own fields: every column is bound by its name.
  void RebuildColumns() override { MapColumnsByName(); }
  void InternalLayout() override;
  void CreateWnd() override;
  void LayoutChanged() override;
  void TopLeftChanged() override;
  // A column moved by the user: the special row's cells follow it, and so, with the default
  // columns, do the list fields and the text field's index.
  void ColumnMoved(int32_t fromIndex, int32_t toIndex) override;
  void LinkActive(bool value) override;
  void DataChanged() override;
  void Scroll(int distance) override;
  void Resize() override;
  void DrawCell(int32_t col, int32_t row, const TRect& rect, TGridDrawState state) override;
  bool SelectCell(int32_t col, int32_t row) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& key) override;
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  bool DoMouseWheelDown(TShiftState shift, TPoint mousePos) override;
  bool DoMouseWheelUp(TShiftState shift, TPoint mousePos) override;
  void WMGetDlgCode(TWMGetDlgCode& message) override;
  void WMSetFocus(TWMSetFocus& message) override;
  void WMVScroll(TWMScroll& message) override;
  void WMTimer(TWMTimer& message) override;

 private:
  // Lays out the rows: titles, the special row, then the window of list rows that fits.
  void LayoutRows();
  void LayoutRowsOnce();
  // The vertical bar over the list: record numbers when the list knows them, else three
  // positions (first row, between, at the end).
  void UpdateListScrollBar();
  // Moves the list without changing the key (scroll bar, wheel); the search text goes.
  void ScrollList(int distance);
  // The left button is held with the pointer above (negative) or below the client area:
  // one row per tick, faster the farther out.
  void UpdateAutoScroll(int32_t y);
  void StopAutoScroll();
  // Fits the columns to the client width (auto-fit) or gives them their own widths.
  void FitColumns();
  void ColWidthsChanged() override;
  int32_t RowLineWidth() const;
  int32_t TitleHeight();
  int32_t SpecRowHeight() { return SpecRowVisible() ? DefaultRowHeight() + RowLineWidth() : 0; }
  int32_t BorderExtra();
  // The key of the list's current record (a variant array for several key fields).
  Variant CurrentKey() const;
  bool CanMoveList() const;
  // The data set key KeyValue's row is found on (Locate on the key fields, no options).
  bool LocateKey(const Variant& key);
  void ChangeKeyByUser(const Variant& key, bool specRow);

  std::unique_ptr<TLookupGridDataLinkEx> listLink_;
  std::string keyFieldName_;
  std::string listFieldName_;
  int listFieldIndex_ = 0;
  std::vector<TField*> keyFields_;   // not owned; fields of the list data set
  std::vector<TField*> listFields_;  // not owned
  TField* listTextField_ = nullptr;  // not owned; one of listFields_
  bool listActive_ = false;
  Variant keyValue_ = Null();
  bool specRowCurrent_ = false;
  TSpecRowEx* specRow_ = nullptr;     // not owned: the drop-down box's, or the placeholder
  std::unique_ptr<TSpecRowEx> placeholder_;  // an invisible special row until one is given
  int rowCount_ = 7;
  bool autoFit_ = false;
  bool fitting_ = false;             // FitColumns is setting the grid's column widths
  bool titleButtonsForSort_ = false;  // the drop-down box's sort marking made the default titles buttons
  std::string searchText_;
  bool tracking_ = false;            // the left button went down in the rows and is held
  int autoScroll_ = 0;               // -1 up, 1 down, 0 no auto-scroll timer
  uint32_t autoScrollInterval_ = 0;
  bool settingBounds_ = false;       // the grid sizes itself
  bool layingOutRows_ = false;
  bool rowsPending_ = false;         // the base grid laid its rows out during LayoutRows
  bool updatingBar_ = false;         // the bar's own resize must not set it again
};

// The grid as a drop-down window. Its owner (the combo) gives the close-up handler, which a
// release calls: accepting over a list row or the special row, cancelling outside the window.
class TPopupDataGridEx : public TDBLookupGridEx {
 public:
  explicit TPopupDataGridEx(TComponent* owner);

  TSizeGripEx* SizeGrip() const { return grip_; }
  // The user resized the window with its grip since the flag was last cleared.
  bool UserResized() const { return userResized_; }
  void ClearUserResized() { userResized_ = false; }

  std::function<void(TPopupDataGridEx* grid, bool accept)> OnCloseUpEx;

  void Dispatch(TMessage& message) override;

 protected:
  bool IsPopup() const override { return true; }
  void CreateParams(TCreateParams& params) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void Resize() override;
  void WMNCCalcSize(TMessage& message) override;
  void WMNCPaint(TMessage& message) override;
  bool ShowsAsTopLevel() const override { return true; }

 public:
  // A press on it leaves the focus with its owner, which hands it its keys.
  bool CanFocus() override { return false; }

 private:
  TSizeGripEx* grip_ = nullptr;  // a child
  bool userResized_ = false;
  int32_t borderWidth_ = 0;      // the 3-D frame outside the client area
};
