// The data grid: a TCustomGrid that shows the records of a data set, one column per field
// (default columns built from the data set's fields) or per customised column.
//
// Map of the unit:
//   TColumnTitleEx, TColumnEx         a column: its field binding by name, the title, and the
//                                     properties that are either assigned on the column or
//                                     read from the field or the grid (AssignedValues)
//   TDBGridColumnsEx                  the Columns collection: default or customised, and the
//                                     rebuild of default columns from the data set's fields
//   TGridDataLinkEx                   the data link: the field map (grid data column -> field
//                                     index) and the notifications turned into grid operations
//   TCustomDBGridEx / TDBGridEx       the control
//
// Data-link notifications the grid reacts to: ActiveChanged (lay out again), DataSetChanged
// (rows of the window), DataSetScrolled (current row), LayoutChanged (columns and field map
// again), RecordChanged and EditingChanged (repaint), FocusControl (the field's column).
// Window messages: those of TCustomGrid; the grid draws its cells itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classlib/Collections.h"
#include "platform/classlib/Sets.h"
#include "platform/classlib/SysUtils.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSource.h"
#include "platform/classlib/StringList.h"
#include "platform/gui/ActnList.h"
#include "platform/gui/Grids.h"
#include "platform/gui/ImgList.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/ScrollBars.h"
#include "platform/gui/StdLists.h"
#include "controls/DBCtrlsEx.h"
#include "controls/DBDateTimeEditEx.h"
#include "controls/DBGridExTitles.h"
#include "controls/DbUtilsEx.h"
#include "controls/ToolCtrlsEx.h"
#include "controls/ToolCtrlsExPopups.h"
#include "controls/DBSumLst.h"
#include "platform/text/Cp932.h"

class TCustomDBGridEx;
class TPopupDataGridEx;
class TDBGridColumnsEx;
class TColumnEx;

// A refused grid operation (Japanese message).
class EInvalidGridOperation : public Exception {
 public:
  using Exception::Exception;
};

// "The grid's column limit was exceeded."
inline const std::string SGridColumnLimit =
    mbcs::Utf8ToCp932("グリッドのカラム数の限界を超えました").value();
// "Field name '%s' does not exist."
inline const std::string SFieldNameNotFound =
    mbcs::Utf8ToCp932("項目名 '%s' が存在しません。").value();

// "The data set is closed, so this operation cannot be done."
inline const std::string SDataSetClosed =
    mbcs::Utf8ToCp932("データセットは閉じているため, この操作は実行できません").value();

enum TColumnAssignedValue {
  avColor, avWidth, avFont, avAlignment, avReadOnly, avTitleColor, avTitleCaption, avTitleAlignment,
  avTitleFont, avTitleButton, avTitleEndEllipsis, avTitleToolTips, avTitleOrientation, avImeMode,
  avImeName, avWordWrap, avLookupDisplayFields, avCheckboxes, avAlwaysShowEditButton, avEndEllipsis,
  avAutoDropDown, avDblClickNextVal, avToolTips, avDropDownSizing, avDropDownShowTitles,
};
using TColumnAssignedValues = TSet<TColumnAssignedValue>;

enum TDBGridColumnsStateEx { cstDefault, cstCustomized };

// What a column shows and edits (see TColumnEx::ColumnType).
enum TColumnKindEx { ckText, ckPickList, ckLookup, ckKeyPickList, ckKeyImages, ckCheckbox };
enum TTextOrientationEx : uint8_t { tohHorizontal, tohVertical };
enum TSortMarkerEx : uint8_t { smNoneEx, smDownEx, smUpEx };

// The column's choice of edit button (cbsAuto: by the field, see TCustomDBGridEx::ColumnEditStyle).
enum TColumnButtonStyleEx : uint8_t { cbsAuto, cbsEllipsis, cbsNone, cbsUpDown, cbsDropDown };
// The in-place editor's style for a column.
enum TEditStyleEx : uint8_t { esText, esEllipsis, esPickList, esLookupList, esCalendar, esUpDown, esDropDown };
// Text typed into a list column that the list does not hold.
using TNotInListEventEx = std::function<void(TObject* Sender, const std::string& NewText, bool& RecheckInList)>;
enum TDBGridExEditAction { geaCutEx, geaCopyEx, geaPasteEx, geaDeleteEx, geaSelectAllEx };
using TDBGridExEditActions = TSet<TDBGridExEditAction>;

// The column's write-back hook: may change the text or value, or take the write over (Handled).
using TColumnUpdateDataEventEx =
    std::function<void(TObject* Sender, std::string& Text, Variant& Value, bool& UseText, bool& Handled)>;

// The parameters of one cell, filled before it is drawn or edited and handed to the
// cell-parameter events (one record per grid, reused).
class TColCellParamsEx {
 public:
  TAlignment Alignment = taLeftJustify;
  TColor Background = clWindow;
  TCheckBoxState CheckState = cbUnchecked;
  int32_t Col = -1;
  TFont* Font = nullptr;  // not owned: the canvas's font while a cell is drawn
  int32_t ImageIndex = -1;
  bool ReadOnly = false;
  int32_t Row = -1;
  TGridDrawState State;
  std::string Text;
};
using TColCellParamsEventEx = std::function<void(TObject* Sender, bool EditMode, TColCellParamsEx& Params)>;

enum TFooterValueType : uint8_t { fvtNon, fvtSum, fvtAvg, fvtCount, fvtFieldValue, fvtStaticText };

// One footer cell of a column: what it shows, and for a sum, an average or a count the item
// of the grid's sum list that keeps the total (it exists exactly while the value type needs
// it and the column belongs to a grid).
class TColumnFooterEx : public TCollectionItem {
 public:
  // In a column's Footers (collection) or as the column's own Footer (column).
  explicit TColumnFooterEx(TCollection* collection);
  TColumnFooterEx(TColumnEx* column, std::nullptr_t);
  ~TColumnFooterEx() override;

  TColumnEx* Column() const { return column_; }
  TAlignment Alignment();
  void SetAlignment(TAlignment value);
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const std::string& value);
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& value);
  const std::string& Value() const { return value_; }
  void SetValue(const std::string& value);
  TFooterValueType ValueType() const { return valueType_; }
  void SetValueType(TFooterValueType value);
  TDBSum* SumItem() const { return sumItem_; }
  void RestoreDefaults();
  void Assign(const TObject* source) override;

  // The assigned colour and font, else the grid's FooterColor and FooterFont.
  TColor Color();
  void SetColor(TColor value);
  TFont& Font();
  void SetFont(const TFont& value);
  bool EndEllipsis() const { return endEllipsis_; }
  void SetEndEllipsis(bool value);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool value);
  bool AlignmentAssigned() const { return alignmentAssigned_; }
  bool ColorAssigned() const { return colorAssigned_; }
  bool FontAssigned() const { return fontAssigned_; }

 private:
  friend class TColumnEx;
  void UpdateSumItem();
  void NotifyColumn();
  TFont& OwnFont();
  TColor color_ = clWindow;       // when colorAssigned_
  bool colorAssigned_ = false;
  std::unique_ptr<TFont> font_;   // the assigned font, or a copy of the default
  bool fontAssigned_ = false;
  bool copyingFont_ = false;      // the default is being copied into font_
  bool endEllipsis_ = false;
  bool wordWrap_ = false;

  TAlignment alignment_ = taLeftJustify;
  bool alignmentAssigned_ = false;
  TColumnEx* column_ = nullptr;   // not owned
  std::string displayFormat_;
  std::string fieldName_;
  std::string value_;
  TFooterValueType valueType_ = fvtNon;
  TDBSum* sumItem_ = nullptr;     // owned by the grid's sum collection
};

class TColumnDefValuesEx;

// The grid's default title settings (ColumnDefValues.Title), read by titles that do not set
// their own.
class TColumnTitleDefValuesEx : public TPersistent {
 public:
  explicit TColumnTitleDefValuesEx(TColumnDefValuesEx* owner) : owner_(owner) {}
  // taCenter with multi-level titles, else taLeftJustify, until assigned.
  TAlignment Alignment() const;
  void SetAlignment(TAlignment value);
  bool AlignmentAssigned() const { return alignmentAssigned_; }
  // The grid's FixedColor until assigned.
  TColor Color() const;
  void SetColor(TColor value);
  bool ColorAssigned() const { return colorAssigned_; }
  bool EndEllipsis() const { return endEllipsis_; }
  void SetEndEllipsis(bool value);
  TTextOrientationEx Orientation() const { return orientation_; }
  void SetOrientation(TTextOrientationEx value);
  bool TitleButton() const { return titleButton_; }
  void SetTitleButton(bool value) { titleButton_ = value; }
  bool ToolTips() const { return toolTips_; }
  void SetToolTips(bool value) { toolTips_ = value; }

 private:
  TAlignment alignment_ = taLeftJustify;
  bool alignmentAssigned_ = false;
  TColor color_ = clBtnFace;
  bool colorAssigned_ = false;
  TColumnDefValuesEx* owner_;  // not owned; owns these defaults
  bool endEllipsis_ = false;
  TTextOrientationEx orientation_ = tohHorizontal;
  bool titleButton_ = false;
  bool toolTips_ = false;
};

// The grid's column defaults (ColumnDefValues), read by columns that do not set their own.
class TColumnDefValuesEx : public TPersistent {
 public:
  explicit TColumnDefValuesEx(TCustomDBGridEx* grid) : grid_(grid), title_(this) {}
  TCustomDBGridEx* Grid() const { return grid_; }
  bool AlwaysShowEditButton() const { return alwaysShowEditButton_; }
  void SetAlwaysShowEditButton(bool value);
  bool AutoDropDown() const { return autoDropDown_; }
  void SetAutoDropDown(bool value) { autoDropDown_ = value; }
  bool DblClickNextVal() const { return dblClickNextVal_; }
  void SetDblClickNextVal(bool value) { dblClickNextVal_ = value; }
  bool DropDownShowTitles() const { return dropDownShowTitles_; }
  void SetDropDownShowTitles(bool value) { dropDownShowTitles_ = value; }
  bool DropDownSizing() const { return dropDownSizing_; }
  void SetDropDownSizing(bool value) { dropDownSizing_ = value; }
  bool EndEllipsis() const { return endEllipsis_; }
  void SetEndEllipsis(bool value);
  TColumnTitleDefValuesEx* Title() { return &title_; }
  const TColumnTitleDefValuesEx* Title() const { return &title_; }
  bool ToolTips() const { return toolTips_; }
  void SetToolTips(bool value) { toolTips_ = value; }

 private:
  bool alwaysShowEditButton_ = false;
  bool autoDropDown_ = false;
  bool dblClickNextVal_ = false;
  bool dropDownShowTitles_ = false;
  bool dropDownSizing_ = false;
  bool endEllipsis_ = false;
  TCustomDBGridEx* grid_;  // not owned; owns these defaults
  TColumnTitleDefValuesEx title_;
  bool toolTips_ = false;
};

// The class the grid makes for its ColumnDefValues.
class TDBGridExColumnDefValuesEx : public TColumnDefValuesEx {
 public:
  using TColumnDefValuesEx::TColumnDefValuesEx;
};

class TColumnFootersEx : public TCollection {
 public:
  explicit TColumnFootersEx(TColumnEx* column);
  TColumnFooterEx* Add() { return static_cast<TColumnFooterEx*>(TCollection::Add()); }
  TColumnFooterEx* Items(int index) const { return static_cast<TColumnFooterEx*>(TCollection::Items(index)); }
  TColumnEx* Column() const { return column_; }
  TPersistent* GetOwner() const override;

 private:
  TColumnEx* column_;  // not owned; owns this collection
};

class TColumnTitleEx : public TPersistent {
 public:
  explicit TColumnTitleEx(TColumnEx* column) : column_(column) {}
  // The assigned caption, else the field's DisplayLabel, else the column's FieldName.
  std::string Caption() const;
  // A default column bound to a field of an active grid writes the field's DisplayLabel.
  void SetCaption(const std::string& value);
  TColumnEx* Column() const { return column_; }
  void RestoreDefaults();
  void Assign(const TObject* source) override;

  // The assigned colour, else the grid's FixedColor (clBtnFace without a grid).
  TColor Color() const;
  void SetColor(TColor value);
  TAlignment Alignment() const;
  void SetAlignment(TAlignment value);
  TTextOrientationEx Orientation() const;
  void SetOrientation(TTextOrientationEx value);
  bool EndEllipsis() const;
  void SetEndEllipsis(bool value);
  // Without dghMultiSortMarking one column carries a marker: a marker set here clears the
  // others' (SortIndex 1). With it each newly marked column takes the next SortIndex, and a
  // cleared one closes the gap.
  TSortMarkerEx SortMarker() const { return sortMarker_; }
  void SetSortMarker(TSortMarkerEx value);
  int32_t SortIndex() const { return sortIndex_; }
  // Swaps places with the marked column that holds `value`; ignored when none does.
  void SetSortIndex(int32_t value);
  // The image of TitleImages drawn in the title (-1: none).
  int32_t ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int32_t value);
  // The assigned font, else the grid's TitleFont (copied into the title's font object on read).
  TFont& Font();
  void SetFont(const TFont& value);

 private:
  TFont& OwnFont();
  TColumnEx* column_;      // not owned; owns this title
  std::unique_ptr<TFont> font_;                    // the assigned font, or a copy of the grid's
  bool copyingFont_ = false;                       // the default is being copied into font_
  std::string caption_;    // when avTitleCaption
  TColor color_ = clBtnFace;                       // when avTitleColor
  TAlignment alignment_ = taLeftJustify;           // when avTitleAlignment
  TTextOrientationEx orientation_ = tohHorizontal; // when avTitleOrientation
  bool endEllipsis_ = false;                       // when avTitleEndEllipsis
  TSortMarkerEx sortMarker_ = smNoneEx;
  int32_t sortIndex_ = 0;                          // place among the marked columns, 0 unmarked
  int32_t imageIndex_ = -1;

  // --- Input and editing (DBGridExEditor.cpp) ---
 public:
  // A title button is pressed and released like a button (OnTitleBtnClick, sort marking).
  bool TitleButton() const;
  void SetTitleButton(bool value);
  // A tool tip shows a caption that does not fit.
  bool ToolTips() const;
  void SetToolTips(bool value);
  // The title's own hint ("short|long"); it wins over the tool tip.
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& value) { hint_ = value; }

 private:
  bool AssignedOrDefault(TColumnAssignedValue flag, bool value, bool (TColumnTitleDefValuesEx::*byDefault)() const) const;
  bool titleButton_ = false;                       // when avTitleButton
  bool toolTips_ = false;                          // when avTitleToolTips
  std::string hint_;
};

// The column holds the lookup list grid its drop-down box sets up (IDropDownListOwnerEx).
class TColumnEx : public TCollectionItem, private IDropDownListOwnerEx {
 public:
  explicit TColumnEx(TCollection* collection);
  ~TColumnEx() override;

  // The grid of the collection (nullptr outside a grid's columns).
  TCustomDBGridEx* ColumnGrid() const;
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& value);
  // The bound field, found by name on first read (nullptr when missing).
  TField* Field();
  virtual void SetField(TField* value);
  // Columns built by the grid from the fields are not stored.
  bool Stored() const { return stored_; }
  void SetStored(bool value) { stored_ = value; }
  virtual bool IsDefaultColumn() const { return !stored_; }
  TColumnAssignedValues AssignedValues() const { return assigned_; }
  // A form stream keeps an assigned value only when it differs from what the column would
  // show without it (the grid's, the field's); fonts and Checkboxes whenever assigned.
  bool StoresAssigned(TColumnAssignedValue flag);

  TAlignment Alignment();
  virtual void SetAlignment(TAlignment value);
  bool ReadOnly();
  virtual void SetReadOnly(bool value);
  // The assigned width, else one computed from the field's DisplayWidth.
  int32_t Width();
  virtual void SetWidth(int32_t value);
  int32_t MinWidth() const { return minWidth_; }
  void SetMinWidth(int32_t value);
  int32_t MaxWidth() const { return maxWidth_; }
  void SetMaxWidth(int32_t value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  TColumnTitleEx* Title() const { return title_.get(); }
  TColumnFooterEx* Footer() const { return footer_.get(); }
  TColumnFootersEx* Footers() const { return footers_.get(); }
  // The footer of a footer row: item row of Footers, else Footer.
  TColumnFooterEx* UsedFooter(int row) const;

  // Forgets every assigned value (width, visibility and auto-fit stay).
  virtual void RestoreDefaults();
  std::string GetDisplayName() const override;
  void Assign(const TObject* source) override;

  // --- Look (assigned, else from the grid or the field) ---
  TColor Color();
  void SetColor(TColor value);
  // The assigned font, else the grid's (copied into the column's font object on read).
  TFont& Font();
  void SetFont(const TFont& value);
  bool Checkboxes();
  void SetCheckboxes(bool value);
  bool WordWrap();
  void SetWordWrap(bool value);
  bool EndEllipsis();
  void SetEndEllipsis(bool value);
  bool AlwaysShowEditButton();
  void SetAlwaysShowEditButton(bool value);
  // The editor's mask in this column; when empty the field's.
  const std::string& EditMask() const { return editMask_; }
  void SetEditMask(const std::string& value);
  // A number the program keeps with the column.
  int64_t Tag() const { return tag_; }
  void SetTag(int64_t value) { tag_ = value; }
  // The input-method mode and name the grid switches to when the cursor enters the column:
  // the column's own when assigned, else the grid's.
  TImeMode ImeMode();
  void SetImeMode(TImeMode value);
  std::string ImeName();
  void SetImeName(const std::string& value);
  bool AutoFitColWidth() const { return autoFitColWidth_; }
  void SetAutoFitColWidth(bool value);
  // The width auto-fit shares the room by.
  int32_t BaseWidth() const { return baseWidth_; }

  // --- Values ---
  // Key values and the texts shown for them (created on first read).
  TStrings* KeyList();
  void SetKeyList(const TStrings* value);
  TStrings* PickList();
  void SetPickList(const TStrings* value);
  bool HasKeyList() const { return keyList_ && keyList_->Count() > 0; }
  bool HasPickList() const { return pickList_ && pickList_->Count() > 0; }
  // Whether the list exists at all (an empty pick list still makes a key-list column one
  // that picks, see ColumnType).
  bool KeyListMade() const { return keyList_ != nullptr; }
  bool PickListMade() const { return pickList_ != nullptr; }
  int32_t NotInKeyListIndex() const { return notInKeyListIndex_; }
  void SetNotInKeyListIndex(int32_t value);
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const std::string& value);
  double Increment() const { return increment_; }
  void SetIncrement(double value) { increment_ = value; }
  TCustomImageList* ImageList() const { return imageList_; }
  void SetImageList(TCustomImageList* value);
  TColumnKindEx ColumnType();
  // The text a cell of the data set's active record shows.
  std::string DisplayText();
  TCheckBoxState CheckboxState();
  // Writes the state through UpdateDataValues (null for grayed).
  void SetCheckboxState(TCheckBoxState value);
  // Whether the cell may be changed now; explicit also puts the data link in edit mode.
  bool ColumnCanModify(bool explicitEdit);
  // The one write-back funnel: OnUpdateData first, then the field (by text or by value).
  void UpdateDataValues(const std::string& text, const Variant& value, bool useText);
  // Steps the value (check box, key list, pick list, lookup, number) forward (1.0) or back.
  void SetNextFieldValue(double increment);
  // The data set a lookup column lists: its drop-down box's list source when set, else the
  // lookup field's own list (none without a field).
  TDataSet* LookupListDataSet();
  // The image of a key-image cell: the value's index in KeyList, else NotInKeyListIndex.
  int32_t ImageIndexOfValue();
  // Calls OnGetCellParams.
  virtual void GetColCellParams(bool editMode, TColCellParamsEx& params);

  TColumnUpdateDataEventEx OnUpdateData;
  TColCellParamsEventEx OnGetCellParams;

 private:
  friend class TColumnTitleEx;
  friend class TDBGridColumnsEx;
  friend class TCustomDBGridEx;
  friend class TColumnFooterEx;
  // Brings every footer's sum item in line with its value type and field.
  void UpdateFooterSums();
  int32_t DefaultWidth();
  bool DefaultColumnOfActiveGrid();
  void MarkChanged(bool allItems) { Changed(allItems); }
  TFont& OwnFont();

  TAlignment alignment_ = taLeftJustify;  // when avAlignment
  TColumnAssignedValues assigned_;
  TField* field_ = nullptr;               // cached; not owned
  std::string fieldName_;
  int32_t maxWidth_ = 0;                  // 0: no limit
  int32_t minWidth_ = 0;
  bool readOnly_ = false;                 // when avReadOnly
  bool stored_ = true;
  std::unique_ptr<TColumnTitleEx> title_;
  std::unique_ptr<TColumnFooterEx> footer_;
  std::unique_ptr<TColumnFootersEx> footers_;
  bool visible_ = true;
  int32_t width_ = 0;                     // when avWidth
  TColor color_ = clWindow;               // when avColor
  std::unique_ptr<TFont> font_;           // the assigned font, or a copy of the grid's
  bool copyingFont_ = false;              // the default is being copied into font_
  bool checkboxes_ = false;               // when avCheckboxes
  bool wordWrap_ = false;                 // when avWordWrap
  bool endEllipsis_ = false;              // when avEndEllipsis
  bool alwaysShowEditButton_ = false;     // when avAlwaysShowEditButton
  TImeMode imeMode_ = imDontCare;         // when avImeMode
  std::string imeName_;                   // when avImeName
  std::string editMask_;
  int64_t tag_ = 0;
  bool autoFitColWidth_ = true;
  int32_t baseWidth_ = 0;                 // width before auto-fit
  bool fixedByLimits_ = false;            // auto-fit: the column's limits gave its width
  std::unique_ptr<TStringList> keyList_;
  std::unique_ptr<TStringList> pickList_;
  int32_t notInKeyListIndex_ = -1;
  std::string displayFormat_;
  double increment_ = 1.0;
  TCustomImageList* imageList_ = nullptr; // not owned

  // --- Input and editing: what the in-place editor and the mouse read (DBGridExEditor.cpp) ---
 public:
  TColumnButtonStyleEx ButtonStyle() const { return buttonStyle_; }
  void SetButtonStyle(TColumnButtonStyleEx value);
  // Rows and width of the drop-down list (width 0: the editor's, -1: fitted to the items).
  uint32_t DropDownRows() const { return dropDownRows_; }
  void SetDropDownRows(uint32_t value) { dropDownRows_ = value; }
  int32_t DropDownWidth() const { return dropDownWidth_; }
  void SetDropDownWidth(int32_t value);
  bool DropDownSizing() const;
  void SetDropDownSizing(bool value);
  bool AutoDropDown() const;
  void SetAutoDropDown(bool value);
  bool DblClickNextVal() const;
  void SetDblClickNextVal(bool value);
  // A tool tip shows a cell text that does not fit.
  bool ToolTips() const;
  void SetToolTips(bool value);

  // The default edit button was clicked (Handled stops nothing further here).
  TButtonClickEventEx OnEditButtonClick;
  // The default edit button went down (TopButton: the upper half of an up-down button).
  TButtonDownEventEx OnEditButtonDown;
  // Typed text that is not in the list: the handler may accept it (NewText, RecheckInList).
  TNotInListEventEx OnNotInList;

 private:
  bool AssignedOrDefault(TColumnAssignedValue flag, bool value, bool (TColumnDefValuesEx::*byDefault)() const) const;
  TColumnButtonStyleEx buttonStyle_ = cbsAuto;
  uint32_t dropDownRows_ = 7;
  int32_t dropDownWidth_ = 0;
  bool dropDownSizing_ = false;           // when avDropDownSizing
  bool autoDropDown_ = false;             // when avAutoDropDown
  bool dblClickNextVal_ = false;          // when avDblClickNextVal
  bool toolTips_ = false;                 // when avToolTips

  // --- The filter-row cell (DbUtilsEx.h, DBGridExFilter.cpp) ---
 public:
  TSTColumnFilterEx* STFilter() const { return stFilter_.get(); }
  void SetSTFilter(const TSTColumnFilterEx* value) { stFilter_->Assign(value); }

 private:
  friend class TSTColumnFilterEx;
  friend class TColumnExPropertyInterceptor;  // restores the width auto-fit starts from
  std::unique_ptr<TSTColumnFilterEx> stFilter_ = std::make_unique<TSTColumnFilterEx>(this);
  // --- The lookup list a lookup-field column drops down (DBGridExEditor.cpp) ---
 public:
  // The ";"-separated fields the list shows; the lookup field's result field until assigned.
  std::string LookupDisplayFields();
  void SetLookupDisplayFields(const std::string& value);
  // The list shows its title row (the grid's column defaults until assigned).
  bool DropDownShowTitles() const;
  void SetDropDownShowTitles(bool value);
  // The list's settings (its options, own list source, fitted columns), made on first use.
  TColumnDropDownBoxEx* DropDownBox();
  // The row above the list rows standing for a value of its own, made on first use.
  TSpecRowEx* DropDownSpecRow();
  bool DropDownBoxMade() const { return dropDownBox_ != nullptr; }
  bool DropDownSpecRowMade() const { return dropDownSpecRow_ != nullptr; }
  // The list grid that drops down, made on first use and owned by the column.
  TPopupDataGridEx* LookupPopupGrid();
  // The texts posted in this column, offered by the editor as its text is typed (made on first
  // use; nullptr from MRUListIfMade until then).
  TMRUListEx* MRUList();
  TMRUListEx* MRUListIfMade() const { return mruList_.get(); }
  // Buttons the editor shows beside its default one (made on first use).
  TEditButtonsEx* EditButtons();
  TEditButtonsEx* EditButtonsIfMade() const { return editButtons_.get(); }

 private:
  void FreeLookupDropDown();
  TDBLookupGridEx* DropDownListGrid(bool make) override;
  std::string lookupDisplayFields_;       // when avLookupDisplayFields
  bool dropDownShowTitles_ = false;       // when avDropDownShowTitles
  std::unique_ptr<TColumnDropDownBoxEx> dropDownBox_;
  std::unique_ptr<TSpecRowEx> dropDownSpecRow_;
  TPopupDataGridEx* lookupPopup_ = nullptr;  // owned; freed with the column
  std::unique_ptr<TMRUListEx> mruList_;
  std::unique_ptr<TEditButtonsEx> editButtons_;

  // --- The column's own popup menu (DBGridExInput.cpp) ---
 public:
  // Popped up by a right click on the column's cells in place of the grid's menu (not owned;
  // cleared when it goes away).
  TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* value);

 private:
  TPopupMenu* popupMenu_ = nullptr;
};

class TDBGridColumnEx : public TColumnEx {
 public:
  using TColumnEx::TColumnEx;
};

class TDBGridColumnsEx : public TCollection {
 public:
  explicit TDBGridColumnsEx(TCustomDBGridEx* grid);
  // Columns of a descendant's own class (the lookup list grid's).
  TDBGridColumnsEx(TCustomDBGridEx* grid, TCollectionItemClass itemClass);
  // A user's column (Stored).
  TColumnEx* Add();
  // A column built from a field (not Stored).
  TColumnEx* AddDefault();
  TColumnEx* Items(int index) const { return static_cast<TColumnEx*>(TCollection::Items(index)); }
  TDBGridColumnsStateEx State() const;
  TCustomDBGridEx* Grid() const { return grid_; }
  TPersistent* GetOwner() const override;

 protected:
  void Update(TCollectionItem* item) override;
  void Notify(TCollectionItem* item, TCollectionNotification action) override;

 private:
  TCustomDBGridEx* grid_;  // not owned; owns this collection
};

class TGridDataLinkEx : public TDataLink {
 public:
  explicit TGridDataLinkEx(TCustomDBGridEx* grid) : grid_(grid) {}
  ~TGridDataLinkEx() override { ClearMapping(); }

  // Maps the next grid data column to the field of that name (see SparseMap); raises
  // EInvalidGridOperation at the column limit.
  bool AddMapping(const std::string& fieldName);
  void ClearMapping();
  // The field shown in grid data column i; nullptr outside the map or for an unmapped column.
  TField* GetMappedField(int i) const;
  int FieldCount() const { return fieldCount_; }
  int MapCapacity() const { return static_cast<int>(fieldMap_.size()); }
  // Whether the columns are the data set's default fields (all mapped, in sparse mode).
  bool DefaultFields() const;
  // A missing field maps to -1 instead of raising.
  bool SparseMap() const { return sparseMap_; }
  void SetSparseMap(bool value) { sparseMap_ = value; }
  void Modified() { modified_ = true; }
  bool IsModified() const { return modified_; }
  // Escape: reloads an edited editor text, else cancels the data set's edit.
  void Reset();

  static constexpr int kMaxMapSize = 0x0FFFFFFF;

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int distance) override;
  void EditingChanged() override;
  void FocusControl(TField** field) override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  int fieldCount_ = 0;
  std::vector<int> fieldMap_;     // capacity = size; entries past fieldCount_ unused
  TCustomDBGridEx* grid_;         // not owned; owns this link
  bool inUpdateData_ = false;
  bool modified_ = false;
  bool sparseMap_ = false;
};

// The grid's selected records: their bookmarks sorted in the data set's bookmark order (not
// by text), searched by halves with a one-entry cache that every change of the list empties.
class TBookmarkListEx {
 public:
  explicit TBookmarkListEx(TCustomDBGridEx* grid) : grid_(grid) {}
  ~TBookmarkListEx();
  TBookmarkListEx(const TBookmarkListEx&) = delete;
  TBookmarkListEx& operator=(const TBookmarkListEx&) = delete;

  void Clear();
  int Count() const { return static_cast<int>(list_.size()); }
  const TBookmark& Items(int index) const { return list_.at(static_cast<size_t>(index)); }
  // The data set's current bookmark; raises EInvalidGridOperation when the link is inactive.
  TBookmark CurrentRow() const;
  bool CurrentRowSelected();
  void SetCurrentRowSelected(bool value);
  // Whether the bookmark is listed; index: where it is, or where it would be inserted.
  bool Find(const TBookmark& item, int& index);
  int IndexOf(const TBookmark& item);
  // Deletes every selected record from the data set, last first; an error stops it with the
  // records done so far gone from both.
  void Delete();
  void LinkActive(bool value);
  // The grid cells of the visible selected rows (all -1 when none).
  TGridRect SelectionRect();

 private:
  void ListChanged() {
    cacheKey_.clear();
    cacheIndex_ = -1;
  }

  TBookmark cacheKey_;            // the bookmark last searched
  bool cacheFound_ = false;
  int cacheIndex_ = -1;           // -1: no cache
  TCustomDBGridEx* grid_;         // not owned; owns this list
  bool linked_ = false;
  std::vector<TBookmark> list_;   // sorted by CompareBookmarks
};

enum TDBGridExSelectionType : uint8_t { gstNon, gstRecordBookmarks, gstRectangle, gstColumns, gstAll };
using TDBGridExAllowedSelections = TSet<TDBGridExSelectionType>;

class TDBGridExSelection;

// The columns of a column selection, kept sorted by index, with the anchor of plain and Ctrl
// clicks and the end of the last Shift extension.
class TDBGridExSelectionCols {
 public:
  explicit TDBGridExSelectionCols(TDBGridExSelection* owner) : owner_(owner) {}
  int Count() const { return static_cast<int>(list_.size()); }
  TColumnEx* Items(int index) const { return list_.at(static_cast<size_t>(index)); }
  bool Contains(TColumnEx* column) const;
  void Select(TColumnEx* column, bool addSel);
  void InvertColumn(TColumnEx* column);
  void SelectShift(TColumnEx* column);
  // Drops columns no longer in the grid and sorts by index.
  void Refresh();
  // A column is going away.
  void Forget(TColumnEx* column);
  void Clear();

 private:
  void Add(TColumnEx* column);
  void Remove(TColumnEx* column);
  void Sort();
  void Changed(TColumnEx* column);
  void Apply(TColumnEx* column);
  void Undo(TColumnEx* column);

  TDBGridExSelection* owner_;                // not owned; owns this list
  std::vector<TColumnEx*> list_;             // sorted by Index(); columns owned by the grid
  TColumnEx* anchor_ = nullptr;
  TColumnEx* shiftCol_ = nullptr;
  std::vector<TColumnEx*> shiftSelected_;    // columns the current Shift extension changed
};

// A rectangle of cells: columns by data-column index, rows by bookmark (so it survives
// scrolling).
class TDBGridExSelectionRect {
 public:
  explicit TDBGridExSelectionRect(TDBGridExSelection* owner) : owner_(owner) {}
  void Select(int dataCol, const TBookmark& bookmark, bool shift);
  bool CellSelected(int dataCol, const TBookmark& bookmark) const;
  TBookmark GetTopRow() const;
  TBookmark GetBottomRow() const;
  int GetLeftCol() const;
  int GetRightCol() const;
  void Clear();
  TGridRect SelectionToGridRect() const;
  int AnchorCol() const { return anchorCol_; }

 private:
  void CheckActive(const char* operation) const;
  int Compare(const TBookmark& a, const TBookmark& b) const;

  TDBGridExSelection* owner_;  // not owned; owns this rectangle
  int anchorCol_ = -1;
  TBookmark anchorBookmark_;
  int shiftCol_ = -1;
  TBookmark shiftBookmark_;
};

// The grid's one selection: nothing, records (the grid's bookmark list), a rectangle,
// columns, or everything.
class TDBGridExSelection {
 public:
  explicit TDBGridExSelection(TCustomDBGridEx* grid);
  TDBGridExSelection(const TDBGridExSelection&) = delete;
  TDBGridExSelection& operator=(const TDBGridExSelection&) = delete;

  TCustomDBGridEx* Grid() const { return grid_; }
  TDBGridExSelectionCols* Columns() { return &columns_; }
  TDBGridExSelectionRect* Rect() { return &rect_; }
  TDBGridExSelectionType SelectionType() const { return selectionType_; }
  void SetSelectionType(TDBGridExSelectionType value);
  bool DataCellSelected(int dataCol, const TBookmark& bookmark);
  void Clear();
  void SelectAll();
  void UpdateState();
  TGridRect SelectionToGridRect();
  void LinkActive(bool value);

 private:
  TDBGridExSelectionCols columns_;
  TCustomDBGridEx* grid_;  // not owned; owns this selection
  TDBGridExSelectionRect rect_;
  TDBGridExSelectionType selectionType_ = gstNon;
};

enum TDBGridOption {
  dgEditing, dgAlwaysShowEditor, dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines,
  dgTabs, dgRowSelect, dgAlwaysShowSelection, dgConfirmDelete, dgCancelOnExit, dgMultiSelect,
};
using TDBGridOptions = TSet<TDBGridOption>;

enum TDBGridExOption {
  dghFixed3D, dghFrozen3D, dghFooter3D, dghData3D, dghResizeWholeRightPart, dghHighlightFocus,
  dghClearSelection, dghFitRowHeightToText, dghAutoSortMarking, dghMultiSortMarking, dghEnterAsTab,
  dghTraceColSizing, dghIncSearch, dghPreferIncSearch, dghRowHighlight, dghDblClickOptimizeColWidth,
};
using TDBGridExOptions = TSet<TDBGridExOption>;

enum TDBGridExAllowedOperation { alopInsertEx, alopUpdateEx, alopDeleteEx, alopAppendEx };
using TDBGridExAllowedOperations = TSet<TDBGridExAllowedOperation>;


enum TScrollBarVisibleModeEx { sbAlwaysShowEx, sbNeverShowEx, sbAutoShowEx };

// A scroll bar of the grid: whether the grid shows it, whether the view follows the thumb while
// it is dragged, and an external scroll-bar control that may stand in for the window's own bar.
// An attached bar's window procedure is replaced so that its scroll notifications reach the
// grid first; detaching (or the grid's destruction) gives it back.
class TDBGridExScrollBar : public TPersistent {
 public:
  explicit TDBGridExScrollBar(TCustomDBGridEx* grid, int kind) : grid_(grid), kind_(kind) {}
  TDBGridExScrollBar(const TDBGridExScrollBar&) = delete;
  TDBGridExScrollBar& operator=(const TDBGridExScrollBar&) = delete;
  // True unless VisibleMode is sbNeverShowEx; writing sets sbAutoShowEx or sbNeverShowEx and
  // shows or hides the external bar.
  bool Visible() const { return visibleMode_ != sbNeverShowEx; }
  void SetVisible(bool value);
  TScrollBarVisibleModeEx VisibleMode() const { return visibleMode_; }
  void SetVisibleMode(TScrollBarVisibleModeEx value);
  bool Tracking() const { return tracking_; }
  void SetTracking(bool value) { tracking_ = value; }
  int Kind() const { return kind_; }  // SB_HORZ or SB_VERT
  TScrollBar* ExtScrollBar() const { return extScrollBar_; }
  // Raises when another control already replaced the bar's window procedure.
  void SetExtScrollBar(TScrollBar* value);
  // The external bar's visibility, else whether the grid window shows its own bar.
  bool IsScrollBarShowing() const;
  // The scroll information of the external bar (SB_CTL), else of the grid window's bar.
  bool GetScrollInfo(TScrollInfo& info) const;
  // Copies Visible, Tracking and ExtScrollBar of another grid scroll bar.
  void Assign(const TObject* source) override;
  TPersistent* GetOwner() const override;

 private:
  friend class TCustomDBGridEx;
  void ExtScrollBarWndProc(TMessage& message);
  // Gives the external bar its window procedure back and forgets it.
  void Detach();
  TCustomDBGridEx* grid_;  // not owned; owns this bar
  int kind_;
  TScrollBarVisibleModeEx visibleMode_ = sbAutoShowEx;
  bool tracking_ = false;
  TScrollBar* extScrollBar_ = nullptr;  // not owned; watched for removal
  TWndMethodRef extOldWindowProc_;      // the external bar's own window procedure
};

// The grid's vertical bar: a form stream keeps its VisibleMode too.
class TVertDBGridExScrollBar : public TDBGridExScrollBar {
 public:
  explicit TVertDBGridExScrollBar(TCustomDBGridEx* grid) : TDBGridExScrollBar(grid, SB_VERT) {}
};

using TGetCellExParamsEvent = std::function<void(TObject* Sender, TColumnEx* Column, TFont& AFont, TColor& Background,
                                                 TGridDrawState State)>;
using TGetBtnExParamsEvent = std::function<void(TObject* Sender, TColumnEx* Column, TFont& AFont, TColor& Background,
                                                TSortMarkerEx& SortMarker, bool IsDown)>;
using TDrawColumnExCellEvent = std::function<void(TObject* Sender, const TRect& Rect, int DataCol, TColumnEx* Column,
                                                  TGridDrawState State)>;
// A default column's cell was drawn (the field it shows).
using TDrawDataCellEvent = std::function<void(TObject* Sender, const TRect& Rect, TField* Field, TGridDrawState State)>;
// Whether a title acts as a button now (Enabled starts as the title's TitleButton).
using TCheckTitleExBtnEvent = std::function<void(TObject* Sender, int ACol, TColumnEx* Column, bool& Enabled)>;
using TGetFooterParamsEvent = std::function<void(TObject* Sender, int DataCol, int Row, TColumnEx* Column, TFont& AFont,
                                                 TColor& Background, TAlignment& Alignment, TGridDrawState State,
                                                 std::string& Text)>;
using TDrawFooterCellEvent = std::function<void(TObject* Sender, int DataCol, int Row, TColumnEx* Column,
                                                const TRect& Rect, TGridDrawState State)>;

// Where a base-grid cell lies: column kind 0 indicator, 1 data; row area 0 titles, 1 further
// fixed rows, 2 data, 3 the row after the data, 4 footers; local indexes within them.
struct TCellTypeEx {
  int ColKind = 0;
  int RowArea = 0;
  int DataCol = 0;
  int LocalRow = 0;
};

// Decides the highlight colours of grid cells. One default style serves every grid; the
// display's colour count (-1: more than 256 colours) decides whether colours are blended.
class TDBGridExStyle : public TPersistent {
 public:
  TDBGridExStyle();
  ~TDBGridExStyle() override;
  void RegisterGrid(TCustomDBGridEx* grid);
  bool IsGridRegistered(TCustomDBGridEx* grid) const;
  void UnregisterGrid(TCustomDBGridEx* grid);
  bool BlendedColors() const { return blendedColors_; }
  void SetBlendedColors(bool value) { blendedColors_ = value; }
  int32_t ColorCount() const { return colorCount_; }
  // Re-reads the colour count (a system colour change).
  virtual void SysColorChanged();
  // Whether a data cell is highlighted, and its background and font colour when it is.
  virtual bool HighlightDataCellColor(TCustomDBGridEx* grid, int dataCol, int dataRow, bool isCurrentRow,
                                      bool isCurrentCell, TColor& background, TFont& font, TGridDrawState state,
                                      bool inMultiSelection);
  // The other highlighted cells (titles, indicator, filter row) by their area codes.
  virtual bool HighlightNoDataCellColor(TCustomDBGridEx* grid, bool highlight, int colKind, int rowArea,
                                        TColor& background, TFont& font);

  // Where the colour count comes from (tests inject 256); nullptr: the screen's, true colour.
  static void SetColorCountSource(std::function<int32_t()> source);

 private:
  std::vector<TCustomDBGridEx*> grids_;  // registered, not owned
  bool blendedColors_ = true;
  int32_t colorCount_ = -1;
};

// A data set that holds all its records itself and lets the grid show every one of them as
// a row of its own (the whole-data-set row mode), found on the data set by dynamic_cast. The
// grid then positions through it instead of the data link's buffer window.
class IMemTableEx {
 public:
  virtual ~IMemTableEx() = default;
  // Makes `count` more records available beyond those held; answers how many came.
  virtual int FetchRecords(int count) = 0;
  // The current record's index (0-based), -1 for none.
  virtual int GetActiveRecNo() = 0;
  virtual int GetRecordsCount() = 0;
  // Selects the record of an index for reading while a row is painted; the leave ends it.
  virtual void InstantReadEnter(int index) = 0;
  virtual void InstantReadLeave() = 0;
};

// The style every grid registers with (made on first use).
TDBGridExStyle* DBGridExDefaultStyle();
// The blend of two colours of the highlight: halfway, lightened, darkened in dark mode.
TColor BlendColorEx(TColor color1, TColor color2, bool dark);

// The grid's private message: lay out again (posted at most once at a time).
inline constexpr uint32_t WM_DEFERREDLAYOUTEX = 1124;

// A click on a data cell or a title (the column).
using TDBGridExClickEventEx = std::function<void(TColumnEx* Column)>;
// A click on a title button (the grid column and the column).
using TTitleExClickEvent = std::function<void(TObject* Sender, int ACol, TColumnEx* Column)>;

// The edit the grid opens over a filter cell: a data-independent date-time edit whose holder
// is the grid. It takes any text (its edit format is empty, so there is no mask); its Value
// is the date-time the text reads as, null for any other text. The grid keeps its calendar
// button hidden.
class TInplaceFilterEditEx : public TCustomDBDateTimeEditEx {
 public:
  explicit TInplaceFilterEditEx(TComponent* owner);

 protected:
  // The text starts a pixel lower than in a plain edit.
  TRect GetEditRect() override;
  // A text that is no date-time is kept as it is, with a null value.
  void InternalSetText(const std::string& value) override;
  // The own value shown again as text (the date-time edit would read it as a date-time).
  void DataChanged() override;
};

// The grid's data service: applies sorting and the filter row to a data set through the
// feature object registered for its class, or through the service's own event when set.
class TDBGridExDataService {
 public:
  using TApplyEvent = std::function<void(TCustomDBGridEx* Grid, TDataSet* DataSet, bool IsReopen)>;
  // Each runs its event when set, else the feature object of the data set's class, if any.
  void ApplySorting(TCustomDBGridEx* grid, TDataSet* dataSet, bool isReopen);
  void ApplyFilter(TCustomDBGridEx* grid, TDataSet* dataSet, bool isReopen);
  TApplyEvent OnApplySorting;
  TApplyEvent OnApplyFilter;
};
// The one data service (made with the grid unit).
TDBGridExDataService& DBGridExDataService();

class TCustomDBGridEx : public TCustomGrid, public IEditActionTarget, public IInplaceEditHolderEx {
 public:
  explicit TCustomDBGridEx(TComponent* owner);
  ~TCustomDBGridEx() override;

  TDataSource* DataSource() const { return dataLink_->DataSource(); }
  void SetDataSource(TDataSource* value);
  TGridDataLinkEx* DataLink() const { return dataLink_.get(); }
  TDBGridColumnsEx* Columns() const { return columns_.get(); }
  TBookmarkListEx* SelectedRows() const { return selectedRows_.get(); }
  // Footer totals over the data source's data set, followed whenever the link changes.
  TDBGridExSumList* SumList() const { return sumList_.get(); }
  TDBGridOptions Options() const { return options_; }
  void SetOptions(TDBGridOptions value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  // Title captions split at "|" into levels (the title tree is rebuilt with the layout).
  bool UseMultiTitle() const { return useMultiTitle_; }
  void SetUseMultiTitle(bool value);
  THeadTreeNode* HeadTree() const { return headTree_.get(); }
  // The pixels of one unit of a field's display width in a default column's width: the
  // width of "0" in the grid's font.
  virtual int32_t DisplayWidthUnit();
  // The title-tree leaf of a data column (nullptr without multi-level titles).
  THeadTreeNode* ColumnLeaf(int dataCol) const;
  // Grid column of the first data column (1 with the indicator).
  int IndicatorOffset() const { return options_.Contains(dgIndicator) ? 1 : 0; }
  // Grid row of the first data row (1 with titles, 1 more with the filter row).
  int TitleOffset() const { return (options_.Contains(dgTitles) ? 1 : 0) + FilterRowCount(); }
  // The last column bound to the field name (letter case ignored); raises
  // EInvalidGridOperation "項目名 '%s' が存在しません。" when none.
  TColumnEx* FieldColumns(std::string_view fieldName) const;
  // Selected data column (0-based) and its field.
  int SelectedIndex() const { return Col() - IndicatorOffset(); }
  void SetSelectedIndex(int value);
  TField* SelectedField() const;
  // The text of the footer of footer row `row` of a column.
  virtual std::string GetFooterValue(int row, TColumnEx* column);
  // Inside the data link's LayoutChanged: columns do not keep widths read from fields.
  bool InLayoutChange() const { return inLayoutChange_; }
  // Holds back layout passes; the last EndLayout lays out once.
  void BeginLayout();
  void EndLayout();
  // The text a data cell shows (the field's display text; "" without a field).
  std::string CellText(int dataCol, int dataRow);

  // --- Properties of the grid (each setter lays out or repaints as needed) ---
  TDBGridExOptions OptionsEx() const { return optionsEx_; }
  void SetOptionsEx(TDBGridExOptions value);
  TDBGridExAllowedOperations AllowedOperations() const { return allowedOperations_; }
  void SetAllowedOperations(TDBGridExAllowedOperations value) { allowedOperations_ = value; }
  TDBGridExAllowedSelections AllowedSelections() const { return allowedSelections_; }
  void SetAllowedSelections(TDBGridExAllowedSelections value);
  bool CanSelectType(TDBGridExSelectionType type) const;
  TDBGridExSelection* Selection() const { return selection_.get(); }
  int FooterRowCount() const { return footerRowCount_; }
  void SetFooterRowCount(int value);
  TColor FooterColor() const { return footerColor_; }
  void SetFooterColor(TColor value);
  TFont& FooterFont() { return *footerFont_; }
  TFont& TitleFont() { return *titleFont_; }
  int FrozenCols() const { return frozenCols_; }
  void SetFrozenCols(int value);
  int RowHeight() const { return rowHeight_; }
  void SetRowHeight(int value);
  int RowLines() const { return rowLines_; }
  void SetRowLines(int value);
  int TitleHeight() const { return titleHeight_; }
  void SetTitleHeight(int value);
  int TitleLines() const { return titleLines_; }
  void SetTitleLines(int value);
  int VTitleMargin() const { return vTitleMargin_; }
  void SetVTitleMargin(int value);
  bool Flat() const { return flat_; }
  void SetFlat(bool value);
  bool AutoFitColWidths() const { return autoFitColWidths_; }
  void SetAutoFitColWidths(bool value);
  int MinAutoFitWidth() const { return minAutoFitWidth_; }
  void SetMinAutoFitWidth(int value);
  bool DrawMemoText() const { return drawMemoText_; }
  void SetDrawMemoText(bool value);
  TDBGridExScrollBar* HorzScrollBar() const { return horzScrollBar_.get(); }
  TDBGridExScrollBar* VertScrollBar() const { return vertScrollBar_.get(); }
  TColumnDefValuesEx* ColumnDefValues() const { return columnDefValues_.get(); }
  TDBGridExStyle* Style() const { return style_; }
  void SetStyle(TDBGridExStyle* value) { style_ = value; }

  // --- Layout (DBGridExLayout.cpp) ---
  // Lays out at once when no lock is held, else at the end of the outermost lock.
  void GridLayoutChanged();
  // Ends a layout lock without laying out.
  void CancelLayout();
  // Posts the deferred layout (message 1124) unless one is waiting.
  void DeferLayout();
  void BeginUpdate() { ++updateLock_; }
  void EndUpdate() { if (updateLock_ > 0) --updateLock_; }
  bool InUpdate() const { return updateLock_ > 0; }
  int LayoutPasses() const { return layoutPasses_; }
  // Rows above the data (the title row) and the row of a data-link record.
  int DataRowOffset() const { return TitleOffset(); }
  int EditButtonWidth() const { return editButtonWidth_; }
  bool MultiLine() const { return multiLine_; }
  // The visible columns, in order.
  const std::vector<TColumnEx*>& VisibleColumns() const { return visibleColumns_; }
  // Where a base-grid cell lies (raises for a row in no area).
  TCellTypeEx GetCellType(int32_t col, int32_t row) const;
  // A descendant's grid makes its columns of its own class (while it has none).
  void UseColumnClass(TCollectionItemClass itemClass);
  // The data rows the window holds room for.
  int VisibleDataRowCount() const;
  // Keeps the current record's row current in the base grid.
  void UpdateActiveRow() { UpdateActive(); }
  // Vertical bar: record numbers when the data set is sequenced, else three positions.
  void UpdateVertScrollBar();
  // Fits the columns' widths to their contents (titles, every record's text, footers).
  void OptimizeColsWidth(const std::vector<TColumnEx*>& columns);

  // --- Drawing (DBGridExDraw.cpp) ---
  // Whether a cell lies in the selection (raw grid column and row).
  virtual bool CellIsSelected(int32_t col, int32_t row, const TBookmark& bookmark, int dataCol);
  TColCellParamsEx& CellParams() { return cellParams_; }

  // --- Whole-data-set row mode (DBGridExLayout.cpp) ---
  // The interface in use: the data set's IMemTableEx while the grid has no footers (nullptr
  // otherwise); asked for again when the link or the footers change.
  IMemTableEx* MemTable() const { return memTable_; }
  bool UseMemTable() const { return useMemTable_; }
  void SetUseMemTable(bool value);

  // --- Values and posting (DBGridExLayout.cpp) ---
  // Makes each column bound to the field current.
  void SelectField(TField* field);

  TGetCellExParamsEvent OnGetCellParams;
  TGetBtnExParamsEvent OnGetBtnParams;
  TNotifyEvent OnSumListRecalcAll;
  TNotifyEvent OnSumListAfterRecalcAll;
  TDrawColumnExCellEvent OnDrawColumnCell;
  TDrawDataCellEvent OnDrawDataCell;
  TGetFooterParamsEvent OnGetFooterParams;
  TDrawFooterCellEvent OnDrawFooterCell;
  TNotifyEvent OnSelectionChanged;

 protected:
  friend class TGridDataLinkEx;
  friend class TDBGridColumnsEx;
  friend class TBookmarkListEx;

  // The selected records changed (repaint).
  virtual void SelectionChanged();
  // Grid operations the data link calls.
  virtual void LinkActive(bool value);
  virtual void DataChanged();
  virtual void Scroll(int distance);
  virtual void EditingChanged();
  virtual void DataLayoutChanged();
  virtual void RecordChanged(TField* field);
  virtual void UpdateData();
  // Whether a change of this field (nullptr: the whole record) leaves the text the user is
  // typing in the editor alone, still to be posted: a change of another field than the
  // cell's does (a lookup cell's own key fields excepted).
  bool KeepsTypedText(TField* field) const;

  // Lays the grid out: default columns, the field map, column and row counts and widths.
  virtual void InternalLayout();
  void DrawCell(int32_t col, int32_t row, const TRect& rect, TGridDrawState state) override;
  void Notification(TComponent* component, TOperation operation) override;
  void Resize() override;
  void Loaded() override;
  // "Columns" in a form stream: kept only when customised (default columns come from the
  // fields again).
  void DefineProperties(TFiler& filer) override;

  // Keeps the spacer and footer rows at the bottom: data rows scroll above them.
  void CalcDrawInfoXY(TGridDrawInfo& info, int32_t useWidth, int32_t useHeight) override;
  void Paint() override;
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void WndProc(TMessage& message) override;
  void WMNCCalcSize(TMessage& message) override;
  void WMNCPaint(TMessage& message) override;
  void WMVScroll(TWMScroll& message) override;
  void CMFontChanged(TMessage& message) override;
  void CMParentFontChanged(TMessage& message) override;
  void CMParentColorChanged(TMessage& message) override;
  void CMSysColorChange(TMessage& message) override;
  void TopLeftChanged() override;
  std::string GetEditText(int32_t col, int32_t row) override;
  std::string GetEditMask(int32_t col, int32_t row) override;
  void SetEditText(int32_t col, int32_t row, const std::string& value) override;
  bool CanEditShow() override;
  bool CanEditModify() override;
  // Writes the editor's text into the current column's field, by the column's kind.
  virtual void PostEditText(TColumnEx* column, const std::string& text);
  // The parts of a cell's painting.
  virtual void DrawTitleCell(int dataCol, const TRect& rect, TGridDrawState state);
  virtual void DrawDataCell(int dataCol, int dataRow, const TRect& rect, TGridDrawState state);
  virtual void DrawFooterCell(int dataCol, int footerRow, const TRect& rect, TGridDrawState state);
  virtual void DrawIndicatorCell(int32_t row, const TCellTypeEx& type, const TRect& rect);
  // Binds the columns to the data link's fields before each layout: customised columns by
  // their names (MapColumnsByName), default ones made anew from the visible fields.
  virtual void RebuildColumns();
  void MapColumnsByName();

 private:
  friend class TDBGridExSelection;
  friend class TDBGridExSelectionCols;
  friend class TDBGridExScrollBar;
  void UpdateRowCount();
  void UpdateActive();
  void EditorFollowsLayout();
  void FocusBeforeEditorCloses();
  void UpdateRowHeights();
  void UpdateTitleHeight();
  // The title row's height measured on the columns' title fonts (without multi-level titles).
  int32_t MeasuredTitleHeight();
  void SetColumnAttributes();
  void AutoFitWidths();
  void DrawLines(const TGridDrawInfo& info);
  void DrawMultiTitleParents(THeadTreeNode* leaf, const TRect& leafRect);
  int32_t FooterBandHeight() const;
  int32_t TitleLineTop(int dataCol) const;
  void UpdateMemTable();
  // The record index of the current record (window row or, in the whole-data-set mode, the
  // data set's index) and the number of data rows.
  int CurrentDataRow() const;
  int DataRowCount() const;
  // Runs f with the record of a data row selected for reading, restoring afterwards.
  void WithDataRow(int dataRow, const std::function<void()>& f);
  void FetchForView();
  int32_t LineWidth(bool rows) const;
  // The room a grid column takes before its line: its width, or minus the line width for a
  // hidden data column, which so takes no room at all (the base grid keeps no negative width).
  int32_t ColExtent(int32_t col) const;

  std::unique_ptr<TGridDataLinkEx> dataLink_;
  std::unique_ptr<TDBGridColumnsEx> columns_;
  std::unique_ptr<TBookmarkListEx> selectedRows_;
  std::unique_ptr<TDBGridExSumList> sumList_;
  std::unique_ptr<THeadTreeNode> headTree_;  // root "Root"
  std::vector<THeadTreeNode*> leaves_;       // per data column; nodes owned by the tree
  bool useMultiTitle_ = false;
  TDBGridOptions options_;
  bool readOnly_ = false;
  bool inLayoutChange_ = false;
  int layoutLock_ = 0;
  bool layoutPending_ = false;
  bool layingOut_ = false;
  TDBGridExOptions optionsEx_;
  TDBGridExAllowedOperations allowedOperations_;
  TDBGridExAllowedSelections allowedSelections_;
  std::unique_ptr<TDBGridExSelection> selection_;
  std::unique_ptr<TFont> titleFont_;
  std::unique_ptr<TFont> footerFont_;
  std::unique_ptr<TDBGridExScrollBar> horzScrollBar_;
  std::unique_ptr<TVertDBGridExScrollBar> vertScrollBar_;
  bool useMemTable_ = true;                // the use-interface flag
  IMemTableEx* memTable_ = nullptr;        // the data set's interface in use; not owned
  bool instantReading_ = false;            // a row's record is selected through memTable_
  TDBGridExStyle* style_ = nullptr;        // the style this grid is registered with; not owned
  std::vector<TColumnEx*> visibleColumns_; // rebuilt by the layout; columns owned by columns_
  TColCellParamsEx cellParams_;
  int footerRowCount_ = 0;
  TColor footerColor_ = clWindow;
  int frozenCols_ = 0;
  int rowHeight_ = 0;
  int rowLines_ = 0;
  int titleHeight_ = 0;
  int titleLines_ = 0;
  int vTitleMargin_ = 10;
  bool flat_ = false;
  bool OwnBorder() const;
  bool autoFitColWidths_ = false;
  int minAutoFitWidth_ = 0;
  bool drawMemoText_ = false;
  int updateLock_ = 0;
  int layoutPasses_ = 0;                   // passes run, for tests of the lock
  int editButtonWidth_ = 0;
  bool multiLine_ = false;
  bool deferredLayoutPosted_ = false;
  bool inDataChanged_ = false;
  int32_t indicatorRow_ = -1;              // grid row whose indicator shows the current record
  bool updatingVertBar_ = false;
  bool focusRectDue_ = false;              // the data cell being painted is the focused one
  bool vertThumbTracked_ = false;          // a thumb track moved the data set; its release will not
  std::unique_ptr<TDBGridExColumnDefValuesEx> columnDefValues_;

  // --- Input and editing: keys, mouse, window messages, the two timers and the incremental
  // search (DBGridExInput.cpp); the in-place editor (DBGridExEditor.cpp). ---
  friend class TDBGridInplaceEdit;

 public:
  // The three ways the incremental search looks for its text.
  enum TIncSearchModeEx { ismNewTextEx, ismFindNextEx, ismFindPriorEx };
  bool InplaceSearching() const { return incSearching_; }
  const std::string& InplaceSearchText() const { return incSearchText_; }
  // Ctrl+F: an active search with an empty text.
  void StartInplaceSearch();
  // Ends the search, empties its text and repaints the row.
  void StopInplaceSearch();
  // Tests the current record (new text) or scans for the running text plus `text`; a match
  // keeps the text, none drops the typed part; the search ends after `timeOut` ms idle.
  void InplaceSearch(const std::string& text, uint32_t timeOut, TIncSearchModeEx mode);
  // The confirmed delete of Ctrl+Delete (the current record, or every selected one).
  void DeleteConfirmed();

  TDBGridExClickEventEx OnCellClick;
  TDBGridExClickEventEx OnTitleClick;
  TTitleExClickEvent OnTitleBtnClick;
  TCheckTitleExBtnEvent OnCheckButton;
  // Sorting is meant to happen in the grid's own data (a stored flag the program reads).
  bool SortLocal() const { return sortLocal_; }
  void SetSortLocal(bool value) { sortLocal_ = value; }
  TNotifyEvent OnSortMarkingChanged;
  TNotifyEvent OnColWidthsChanged;
  TNotifyEvent OnEditButtonClick;
  TNotifyEvent OnColEnter;
  TNotifyEvent OnColExit;
  // Rows may be sized with the mouse in the indicator column; the new height is every row's.
  bool RowSizingAllowed() const { return TCustomGrid::Options().Contains(goRowSizing); }
  void SetRowSizingAllowed(bool value);
  // The clipboard and select-all keys they allow (none by default).
  TDBGridExEditActions EditActions() const { return editActions_; }
  void SetEditActions(TDBGridExEditActions value) { editActions_ = value; }
  // The edit style of a column: by ButtonStyle, and with cbsAuto by the field (lookup list,
  // pick list, calendar) and whether the column can be changed.
  TEditStyleEx ColumnEditStyle(TColumnEx* column);
  // The buttons a data cell of the column shows at its right, left to right: with
  // AlwaysShowEditButton the main button of the column's edit style (none for esText), then
  // each visible extra edit button with its own width (the edit-button width when it has none).
  struct TCellEditButtonEx {
    TDrawButtonControlStyleEx Style;
    int32_t Width;
  };
  std::vector<TCellEditButtonEx> CellEditButtons(TColumnEx* column);
  // Their widths together: what the cell's text loses, its tool tip leaves out and the fitting
  // of widths to contents adds.
  int32_t CellEditButtonsWidth(TColumnEx* column);
  // Switches the input method to the current column's (the grid's own where the column sets
  // none), for the grid and its editor.
  void ApplyColumnIme();
  // The focus left the grid and its editor: their input-method settings and the screen's go
  // back to the defaults, so that the next control does not inherit a column's.
  void LeaveColumnIme();

  // Mouse operations of the grid itself (the base grid keeps its own sizing and moving).
  enum TDBGridExMouseStateEx { gmsNoneEx = 0, gmsSelectingRowsEx = 1, gmsSelectingColsEx = 2, gmsSelectingRectEx = 3,
                               gmsTitleSizingEx = 6 };
  TDBGridExMouseStateEx MouseState() const { return mouseState_; }

 protected:
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& key) override;
  void KeyUp(uint16_t& key, TShiftState shift) override;
  void WMChar(TWMKey& message) override;
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  bool DoMouseWheelDown(TShiftState shift, TPoint mousePos) override;
  bool DoMouseWheelUp(TShiftState shift, TPoint mousePos) override;
  void ColWidthsChanged() override;
  void RowHeightsChanged() override;
  void ColumnMoved(int32_t fromIndex, int32_t toIndex) override;
  bool CanEditAcceptKey(char key) override;
  TInplaceEdit* CreateEditor() override;
  void WMTimer(TWMTimer& message) override;
  void WMSetCursor(TWMSetCursor& message) override;
  void WMSetFocus(TWMSetFocus& message) override;
  void WMKillFocus(TWMKillFocus& message) override;
  void WMCancelMode(TMessage& message) override;
  void WMGetDlgCode(TWMGetDlgCode& message) override;
  void WMImeStartComposition(TMessage& message) override;
  void CMExit(TMessage& message) override;
  void CMHintShow(TCMHintShow& message) override;
  void CMHintShowPause(TCMHintShowPause& message) override;
  void CalcSizingState(int32_t x, int32_t y, TGridState& state, int32_t& index, int32_t& sizingPos, int32_t& sizingOfs,
                       TGridDrawInfo& fixedInfo) override;
  // The sort markers changed by a title button: OnSortMarkingChanged, else the data service.
  virtual void DoSortMarkingChanged();
  // Applies the sort markers to the data set when no OnSortMarkingChanged is assigned: hands
  // the grid to the data service's sorting.
  virtual void ApplySortingEx();
  // The clipboard operations of the keys and the edit actions (DBGridExImpExpGrid.cpp).
  virtual bool CanCopySelectionEx();
  virtual bool CanCutSelectionEx();
  virtual bool CanPasteEx();
  virtual bool CanDeleteSelectionEx();
  virtual void CopySelectionEx();
  virtual void CutSelectionEx();
  virtual void PasteEx();
  virtual void DeleteSelectionEx();
  // Up into the filter row (DBGridExFilter.cpp): true when the key was taken.
  virtual bool EnterFilterRowEx(TShiftState shift);
  // A left press on a data column's title whose TitleButton is set presses that button (the
  // release clicks it): true when it did. Needs no focus, so a pop-up grid presses too.
  bool PressTitleButton(TMouseButton button, int32_t x, int32_t y);
  // A title released with Ctrl held waits for Ctrl to go up; this raises it now.
  void ReleasePendingSortMarking();

 private:
  bool LinkActiveForInput() const;
  bool DataSetCanInsert();
  // The key table's record moves; `extend` selects the records passed over.
  void MoveRecords(int distance, bool extend);
  void KeyUpRule(bool extend);
  void KeyDownRule(bool extend);
  void TabStep(bool back);
  void CopyFromRowAbove();
  void ClearSelectionByKey();
  void MoveToColumn(int gridCol, int step, bool extend);
  int DataRowsOnScreen();
  bool IsCheckColumn(TColumnEx* column);
  void IncSearchTimerStart(uint32_t timeOut);
  void AutoScrollTimerSet(int32_t interval);
  void AutoScrollTimerStop();
  void AutoScrollStep();
  bool OnTitleSizingZone(int32_t x, int32_t y, int32_t& col);
  void CycleSortMarker(TColumnEx* column, bool keepOthers);
  // A double click on a column's border fits it to its contents (OptimizeColsWidth), with the
  // selected columns, or every column when the whole grid is selected.
  void OptimizeColumnWidth(int32_t gridCol);
  HCURSOR GridCursorEx(const char* name);
  // Where the column-selection cursor shows: the lowest pixels of a title (multi-select).
  bool OnColumnSelectBand(int32_t x, int32_t y);
  TColumnEx* DataColumnAt(int32_t gridCol) const;
  bool IsDataRow(int32_t gridRow);
  void CommitPendingEdit();
  // A press moves the data set to the pressed row (unless Shift extends a selection).
  void MoveToRowOf(const TGridCoord& cell, TShiftState shift);
  void SelectRecordsBetween(const TBookmark& from);
  bool OnCellEditButton(const TGridCoord& cell, int32_t x);
  void PressEditorButton();
  int32_t RoomRightOf(int32_t gridCol);
  // The base widths take a column's change of width from oldWidth (its width until now when
  // -1) to newWidth; the caller refits.
  void ResizeAutoFitColumn(int dataCol, int32_t newWidth, int32_t oldWidth = -1);

  bool incSearching_ = false;
  uint32_t incSearchTimeOut_ = 0;       // the running search's idle time-out (ms)
  bool pairConsumed_ = false;           // the trail byte queued after a lead byte was taken
  bool selectingValue_ = true;          // a row drag selects (true) or unselects
  int32_t traceStartWidth_ = 0;         // live sizing: the column's width at the press
  std::string incSearchText_;           // code page 932; Backspace drops a whole character
  bool keepSelection_ = false;          // set by every key-down
  char charPair_[2] = {0, 0};           // the last character message (lead and trail byte)
  TDBGridExMouseStateEx mouseState_ = gmsNoneEx;
  TPoint pressPoint_;                   // client coordinates of the last press
  TPoint lastMousePoint_;
  bool titlePressed_ = false;
  bool titlePressedLook_ = false;       // drawn pressed (the mouse is over the title)
  int pressedTitleCol_ = -1;            // grid column of the pressed title
  TGridCoord checkPressCell_{-1, -1};   // the check box pressed, toggled on release
  bool pendingRowPress_ = false;        // a press on a selected row: drag or release
  bool sortMarkingPending_ = false;     // a title released with Ctrl: raised when Ctrl goes up
  bool inColExit_ = false;              // guards OnColExit against re-entry
  bool sortLocal_ = false;
  bool takingParentFont_ = false;        // the title and footer fonts follow the parent's (keeps ParentFont)
  TImeMode ownImeMode_ = imDontCare;     // the grid's own input-method mode, taken at window creation
  std::string ownImeName_;               // and name: what a column without its own gets
  bool columnImeApplied_ = false;        // a column asked the screen for a mode since the focus came
  int32_t autoScrollInterval_ = -1;     // timer 1; -1 while stopped
  int32_t titleSizingCol_ = -1;         // grid column sized in the titles
  int32_t titleSizingOfs_ = 0;          // press offset from the column's right border
  TDBGridExEditActions editActions_;

  // --- Export, import and the clipboard (DBGridExImpExp*.cpp) ---
 public:
  // Remembers the current record's place in the data link's window (its offset from the
  // window's middle row and the bookmark of that row); the restore brings the view back.
  void SaveViewPosition();
  void RestoreViewPosition();
  // The standard edit actions, each served while EditActions holds its flag.
  bool CanCut() override { return CanCutSelectionEx(); }
  bool CanCopy() override { return CanCopySelectionEx(); }
  bool CanPaste() override { return CanPasteEx(); }
  bool CanDelete() override { return CanDeleteSelectionEx(); }
  bool CanSelectAll() override;
  void CutToClipboard() override { CutSelectionEx(); }
  void CopyToClipboard() override { CopySelectionEx(); }
  void PasteFromClipboard() override { PasteEx(); }
  void ClearSelection() override { DeleteSelectionEx(); }
  void SelectAll() override;
  bool ExecuteAction(TBasicAction* action) override;
  bool UpdateAction(TBasicAction* action) override;

 private:
  bool ServesEditAction(TBasicAction* action) const;
  TBookmark viewBookmark_;              // the window's middle row at SaveViewPosition
  int viewOffset_ = 0;                  // the current record's distance below it
  // --- The filter row: its settings, the filter editor and its keys (DBGridExFilter.cpp) ---
 public:
  TSTDBGridExFilter* STFilter() const { return stFilter_.get(); }
  void SetSTFilter(const TSTDBGridExFilter* value) { stFilter_->Assign(value); }
  // Raised by the filter row's apply in place of the default apply.
  TNotifyEvent OnApplyFilter;
  // Stores the editor's text into its column's filter, then OnApplyFilter or the default
  // apply; the editor is put back in place and the footers recalculated.
  void ApplyFilter();
  // The data service's filter operation over the grid's data set.
  void DefaultApplyFilter();
  // Empties every column's filter and applies that.
  void ResetFilter();
  // The row was shown or hidden: lay out again (the editor closes with a hidden row).
  void FilterRowVisibleChanged();
  // Rows of the filter row above the data (0 or 1).
  int FilterRowCount() const;
  // A visible column whose own filter is Visible has a filter cell.
  bool ColumnHasFilterCell(TColumnEx* column) const;
  // What a column's filter cell shows ("" without a field).
  std::string ColumnFilterText(TColumnEx* column);
  // The filter row's background: FixedColor lightened by an eighth.
  TColor FilterColor() const;
  // The data column whose filter cell is edited (-1 none) and whether the editor is shown.
  int FilterCol() const { return filterCol_; }
  bool FilterEditing() const { return filterEditing_; }
  TInplaceFilterEditEx* FilterEdit() const { return filterEdit_.get(); }
  // The editor's text differs from its column's filter since the last store.
  bool FilterTextChanged() const { return filterTextChanged_; }
  // Opens the filter editor on a data column that has a filter cell.
  void StartEditFilter(int dataCol);
  // Closes the filter editor, storing its text into the column's filter (a text that does not
  // parse raises after the editor closed, with the text kept).
  void StopEditFilter();
  // Puts the editor on its cell (updateText: with the column's filter text), or closes it.
  void UpdateFilterEdit(bool updateText);

  // Held while the user moves a column: the filter editor stays with its column.
  class TFilterColumnMoveScopeEx {
   public:
    explicit TFilterColumnMoveScopeEx(TCustomDBGridEx* grid);
    ~TFilterColumnMoveScopeEx();
    TFilterColumnMoveScopeEx(const TFilterColumnMoveScopeEx&) = delete;
    TFilterColumnMoveScopeEx& operator=(const TFilterColumnMoveScopeEx&) = delete;

   private:
    TCustomDBGridEx* grid_;   // not owned
    TColumnEx* column_;       // the filter column before the move; nullptr for none
  };

  // IInplaceEditHolderEx, for the filter editor.
  bool InplaceEditorReadOnly() override { return false; }
  void GetMouseDownInfo(TPoint& Pos, uint32_t& Time) override;
  bool InplaceEditWndProc(TMessage&) override { return false; }
  void InplaceEditKeyDown(uint16_t& Key, TShiftState Shift) override;
  void InplaceEditKeyPress(char&) override {}
  void InplaceEditKeyUp(uint16_t&, TShiftState) override {}

 protected:
  // Paints a filter cell (row area 1).
  virtual void DrawFilterCell(int dataCol, const TRect& rect, TGridDrawState state);
  // Window messages of the filter row: before the base grid (true: handled) and after it.
  bool FilterRowMessageEx(TMessage& message);
  void FilterRowAfterMessageEx(TMessage& message);

 private:
  // Opens the filter cell next to the filter column (step -1 or 1), or the first or last one.
  void StepFilterCell(int step, bool toEnd);
  TRect FilterCellRect(int dataCol);
  void InvalidateFilterCell(int dataCol);
  void StoreFilterText();

  std::unique_ptr<TSTDBGridExFilter> stFilter_ = std::make_unique<TSTDBGridExFilter>(this);
  std::unique_ptr<TInplaceFilterEditEx> filterEdit_;  // made on first use; a child window of the grid
  int filterCol_ = -1;
  bool filterEditing_ = false;
  bool filterTextChanged_ = false;
  bool filterColumnMoving_ = false;      // a column moves: the editor waits where it is
  int lastFilterCol_ = 0;                 // data column where the filter row was last entered
  TPoint filterDownPos_;                  // screen position of the last left press
  uint32_t filterDownTime_ = 0;           // its message time, handed out once
  // --- Title images and sort-index numbers (DBGridExDraw.cpp) ---
 public:
  // Images drawn in titles by their ImageIndex (not owned; cleared when it goes away).
  TCustomImageList* TitleImages() const { return titleImages_; }
  void SetTitleImages(TCustomImageList* value);
  // Columns whose title carries a sort marker.
  int SortMarkedColumnCount() const;

 private:
  // What a title's text gives up at its right for the marker and the sort-index number.
  struct TSortMarkerRoomEx {
    int32_t Width = 0;      // pixels reserved at the right
    bool Marker = false;    // the marker glyph is drawn
    bool Number = false;    // the sort index is drawn beside it
  };
  TSortMarkerRoomEx SortMarkerRoom(TColumnEx* column, TSortMarkerEx marker, const TRect& rect, int32_t imageWidth);
  void DrawIncSearchMatch(const TRect& content, int32_t offset, TColumnEx* column, const std::string& text);
  // The highlight of a data cell and of a fixed cell (titles, filter row, indicator): decided
  // by the grid style when one is registered, else by the grid's own rules.
  bool HighlightDataCell(int dataCol, int dataRow, bool isCurrentRow, bool isCurrentCell, TColor& background,
                         TFont& font, TGridDrawState state, bool inMultiSelection);
  bool HighlightFixedCell(bool highlight, int colKind, int rowArea, TColor& background, TFont& font);
  // Whether a cell gets a raised edge, by its column kind, row area and grid column.
  bool CellRaised(int colKind, int rowArea, int32_t col) const;
  // Narrows box, a data column's cell in that row area, to where its text may go and answers
  // the text's offset from the box's top-left.
  int32_t CellTextBox(int rowArea, int32_t col, TRect& box) const;
  TCustomImageList* titleImages_ = nullptr;  // not owned
  TChangeLink titleImagesLink_;              // repaints when the images change

  // --- Per-column popup menus (DBGridExInput.cpp) ---
 protected:
  // A right-button release over a column with its own auto-popup menu pops that menu up.
  void WMRButtonUp(TWMMouse& message) override;

  // --- External scroll bars (DBGridExLayout.cpp) ---
 public:
  // Brings the external horizontal bar and the vertical bar up to date.
  void UpdateScrollBars();

 protected:
  void WMHScroll(TWMScroll& message) override;

 private:
  // The external horizontal bar: 0..127 over the left columns (0..0 when all are in view).
  void UpdateHorzExtScrollBar();
  // The largest left column that still fills the view.
  int32_t LargestLeftCol();
};

// The questions of a delete: one record, several records, a rectangle of cells.
inline const std::string SDeleteRecordEx =
    mbcs::Utf8ToCp932("レコードを削除してもよいですか？").value();
inline const std::string SDeleteMultipleRecordsEx =
    mbcs::Utf8ToCp932("選択されたレコードをすべて削除してよいですか？").value();
inline const std::string SClearSelectedCellsEx =
    mbcs::Utf8ToCp932("選択セルをクリアーしますか？").value();
inline const std::string SConfirmCaptionEx =
    mbcs::Utf8ToCp932("確認").value();

// A footer's number text by the field's type: its DisplayFormat (after footerFormat when that
// is not empty), else the plain conversion of the field's kind; "" for other field types.
std::string FooterNumberTextEx(TField* field, Currency value, const std::string& footerFormat);
// A field's text under a display format, as a cell or a field-value footer shows it: the
// display text without a format; with one, empty for null, the number or the date-time in
// that format, and empty for any other kind of field.
std::string FormattedFieldTextEx(TField* field, const std::string& displayFormat);

class TDBGridEx : public TCustomDBGridEx {
 public:
  using TCustomDBGridEx::TCustomDBGridEx;
};

// The grid, its columns and what they own, as a form stream writes and reads them (the grid's
// construction registers them, once).
void RegisterDBGridExClasses();
