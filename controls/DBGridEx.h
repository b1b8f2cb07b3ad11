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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classlib/Collections.h"
#include "platform/classlib/Sets.h"
#include "platform/classlib/SysUtils.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSource.h"
#include "platform/gui/Grids.h"
#include "controls/DBGridExTitles.h"
#include "controls/DBSumLst.h"

class TCustomDBGridEx;
class TDBGridColumnsEx;
class TColumnEx;

// A refused grid operation (Japanese message).
class EInvalidGridOperation : public Exception {
 public:
  using Exception::Exception;
};

// "The grid's column limit was exceeded."
inline constexpr char SGridColumnLimit[] =
    "\x83O\x83\x8A\x83" "b\x83h\x82\xCC\x83J\x83\x89\x83\x80\x90\x94\x82\xCC\x8C\xC0\x8A" "E\x82\xF0\x92\xB4\x82\xA6\x82\xDC\x82\xB5\x82\xBD";
// "Field name '%s' does not exist."
inline constexpr char SFieldNameNotFound[] =
    "\x8D\x80\x96\xDA\x96\xBC '%s' \x82\xAA\x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB9\x82\xF1\x81" "B";

// "The data set is closed, so this operation cannot be done."
inline constexpr char SDataSetClosed[] =
    "\x83" "f\x81[\x83^\x83Z\x83" "b\x83g\x82\xCD\x95\xC2\x82\xB6\x82\xC4\x82\xA2\x82\xE9\x82\xBD\x82\xDF, "
    "\x82\xB1\x82\xCC\x91\x80\x8D\xEC\x82\xCD\x8E\xC0\x8Ds\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1";

enum TColumnAssignedValue {
  avColor, avWidth, avFont, avAlignment, avReadOnly, avTitleColor, avTitleCaption, avTitleAlignment,
  avTitleFont, avTitleButton, avTitleEndEllipsis, avTitleToolTips, avTitleOrientation, avImeMode,
  avImeName, avWordWrap, avLookupDisplayFields, avCheckboxes, avAlwaysShowEditButton, avEndEllipsis,
  avAutoDropDown, avDblClickNextVal, avToolTips, avDropDownSizing, avDropDownShowTitles,
};
using TColumnAssignedValues = TSet<TColumnAssignedValue>;

enum TDBGridColumnsStateEx { cstDefault, cstCustomized };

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

 private:
  friend class TColumnEx;
  void UpdateSumItem();
  void NotifyColumn();

  TAlignment alignment_ = taLeftJustify;
  bool alignmentAssigned_ = false;
  TColumnEx* column_ = nullptr;   // not owned
  std::string displayFormat_;
  std::string fieldName_;
  std::string value_;
  TFooterValueType valueType_ = fvtNon;
  TDBSum* sumItem_ = nullptr;     // owned by the grid's sum collection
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

 private:
  TColumnEx* column_;      // not owned; owns this title
  std::string caption_;    // when avTitleCaption
};

class TColumnEx : public TCollectionItem {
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
};

class TDBGridColumnEx : public TColumnEx {
 public:
  using TColumnEx::TColumnEx;
};

class TDBGridColumnsEx : public TCollection {
 public:
  explicit TDBGridColumnsEx(TCustomDBGridEx* grid);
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

enum TDBGridExOption {
  dgEditing, dgAlwaysShowEditor, dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines,
  dgTabs, dgRowSelect, dgAlwaysShowSelection, dgConfirmDelete, dgCancelOnExit, dgMultiSelect,
};
using TDBGridExOptions = TSet<TDBGridExOption>;

class TCustomDBGridEx : public TCustomGrid {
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
  TDBGridExOptions Options() const { return options_; }
  void SetOptions(TDBGridExOptions value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  // Title captions split at "|" into levels (the title tree is rebuilt with the layout).
  bool UseMultiTitle() const { return useMultiTitle_; }
  void SetUseMultiTitle(bool value);
  THeadTreeNode* HeadTree() const { return headTree_.get(); }
  // The title-tree leaf of a data column (nullptr without multi-level titles).
  THeadTreeNode* ColumnLeaf(int dataCol) const;
  // Grid column of the first data column (1 with the indicator).
  int IndicatorOffset() const { return options_.Contains(dgIndicator) ? 1 : 0; }
  // Grid row of the first data row (1 with titles).
  int TitleOffset() const { return options_.Contains(dgTitles) ? 1 : 0; }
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

  // Lays the grid out: default columns, the field map, column and row counts and widths.
  virtual void InternalLayout();
  void DrawCell(int32_t col, int32_t row, const TRect& rect, TGridDrawState state) override;
  void Notification(TComponent* component, TOperation operation) override;
  void Resize() override;
  void Loaded() override;

 private:
  void RebuildColumns();
  void UpdateRowCount();
  void UpdateActive();

  std::unique_ptr<TGridDataLinkEx> dataLink_;
  std::unique_ptr<TDBGridColumnsEx> columns_;
  std::unique_ptr<TBookmarkListEx> selectedRows_;
  std::unique_ptr<TDBGridExSumList> sumList_;
  std::unique_ptr<THeadTreeNode> headTree_;  // root "Root"
  std::vector<THeadTreeNode*> leaves_;       // per data column; nodes owned by the tree
  bool useMultiTitle_ = false;
  TDBGridExOptions options_;
  bool readOnly_ = false;
  bool inLayoutChange_ = false;
  int layoutLock_ = 0;
  bool layoutPending_ = false;
  bool layingOut_ = false;
};

class TDBGridEx : public TCustomDBGridEx {
 public:
  using TCustomDBGridEx::TCustomDBGridEx;
};
