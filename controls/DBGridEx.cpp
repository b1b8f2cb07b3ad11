#include "controls/DBGridEx.h"

#include <algorithm>

#include "controls/DBGridExText.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/FormatSettings.h"
#include "platform/classlib/NumberText.h"
#include "platform/dataset/FieldTypes.h"

namespace {

constexpr int32_t kIndicatorWidth = 11;

}  // namespace

// ---- TColumnFooterEx ----

TColumnFooterEx::TColumnFooterEx(TCollection* collection) : TCollectionItem(collection) {
  if (auto* footers = dynamic_cast<TColumnFootersEx*>(collection)) column_ = footers->Column();
}

TColumnFooterEx::TColumnFooterEx(TColumnEx* column, std::nullptr_t) : TCollectionItem(nullptr), column_(column) {}

TColumnFooterEx::~TColumnFooterEx() {
  delete sumItem_;
  sumItem_ = nullptr;
}

TAlignment TColumnFooterEx::Alignment() {
  if (alignmentAssigned_) return alignment_;
  TField* field = column_ ? column_->Field() : nullptr;
  return field ? field->Alignment() : taLeftJustify;
}

void TColumnFooterEx::SetAlignment(TAlignment value) {
  if (alignmentAssigned_ && alignment_ == value) return;
  alignment_ = value;
  alignmentAssigned_ = true;
  NotifyColumn();
}

void TColumnFooterEx::SetDisplayFormat(const std::string& value) {
  if (displayFormat_ == value) return;
  displayFormat_ = value;
  NotifyColumn();
}

void TColumnFooterEx::SetFieldName(const std::string& value) {
  fieldName_ = value;
  if (column_) column_->UpdateFooterSums();
  NotifyColumn();
}

void TColumnFooterEx::SetValue(const std::string& value) {
  value_ = value;
  NotifyColumn();
}

void TColumnFooterEx::SetValueType(TFooterValueType value) {
  if (valueType_ == value) return;
  valueType_ = value;
  if (column_) column_->UpdateFooterSums();
  NotifyColumn();
}

void TColumnFooterEx::RestoreDefaults() {
  alignmentAssigned_ = false;
  NotifyColumn();
}

void TColumnFooterEx::Assign(const TObject* source) {
  if (const auto* other = dynamic_cast<const TColumnFooterEx*>(source)) {
    if (other->alignmentAssigned_) SetAlignment(other->alignment_);
    SetValueType(other->valueType_);
    SetFieldName(other->fieldName_);
    SetValue(other->value_);
    SetDisplayFormat(other->displayFormat_);
    return;
  }
  TCollectionItem::Assign(source);
}

void TColumnFooterEx::NotifyColumn() {
  if (column_) column_->MarkChanged(false);
}

void TColumnFooterEx::UpdateSumItem() {
  TCustomDBGridEx* grid = column_ ? column_->ColumnGrid() : nullptr;
  if (!grid) return;
  const bool needsSum = valueType_ == fvtSum || valueType_ == fvtAvg || valueType_ == fvtCount;
  if (!needsSum) {
    delete sumItem_;
    sumItem_ = nullptr;
    return;
  }
  TDBSumCollection* sums = grid->SumList()->SumCollection();
  sums->BeginUpdate();
  try {
    if (!sumItem_) sumItem_ = sums->Add();
    if (valueType_ == fvtCount) {
      sumItem_->SetGroupOperation(goCount);
      sumItem_->SetFieldName("");
    } else {
      sumItem_->SetGroupOperation(valueType_ == fvtSum ? goSum : goAvg);
      sumItem_->SetFieldName(fieldName_.empty() ? column_->FieldName() : fieldName_);
    }
  } catch (...) {
    sums->EndUpdate();
    throw;
  }
  sums->EndUpdate();  // the sum list recalculates
}

TColumnFootersEx::TColumnFootersEx(TColumnEx* column)
    : TCollection(CollectionItemClassOf<TColumnFooterEx>), column_(column) {}

TPersistent* TColumnFootersEx::GetOwner() const { return column_; }

// ---- TColumnTitleEx ----

std::string TColumnTitleEx::Caption() const {
  if (column_->assigned_.Contains(avTitleCaption)) return caption_;
  if (TField* field = column_->Field()) return field->DisplayLabel();
  return column_->FieldName();
}

void TColumnTitleEx::SetCaption(const std::string& value) {
  if (column_->DefaultColumnOfActiveGrid() && column_->Field()) {
    column_->Field()->SetDisplayLabel(value);
    return;
  }
  if (column_->assigned_.Contains(avTitleCaption) && caption_ == value) return;
  caption_ = value;
  column_->assigned_.Include(avTitleCaption);
  column_->MarkChanged(false);
}

void TColumnTitleEx::RestoreDefaults() {
  for (TColumnAssignedValue v : {avTitleColor, avTitleCaption, avTitleAlignment, avTitleFont, avTitleButton,
                                 avTitleEndEllipsis, avTitleToolTips, avTitleOrientation}) {
    column_->assigned_.Exclude(v);
  }
  caption_.clear();
}

void TColumnTitleEx::Assign(const TObject* source) {
  if (const auto* other = dynamic_cast<const TColumnTitleEx*>(source)) {
    if (other->column_->assigned_.Contains(avTitleCaption)) SetCaption(other->caption_);
    return;
  }
  TPersistent::Assign(source);
}

// ---- TColumnEx ----

TColumnEx::TColumnEx(TCollection* collection)
    : TCollectionItem(collection),
      title_(std::make_unique<TColumnTitleEx>(this)),
      footer_(std::make_unique<TColumnFooterEx>(this, nullptr)),
      footers_(std::make_unique<TColumnFootersEx>(this)) {}

TColumnEx::~TColumnEx() {
  // The footers' sum items leave the grid's sum list with them.
  footers_->Clear();
  footer_.reset();
}

TColumnFooterEx* TColumnEx::UsedFooter(int row) const {
  return row >= 0 && row < footers_->Count() ? footers_->Items(row) : footer_.get();
}

void TColumnEx::UpdateFooterSums() {
  if (!ColumnGrid()) return;
  footer_->UpdateSumItem();
  for (int i = 0; i < footers_->Count(); ++i) footers_->Items(i)->UpdateSumItem();
}

TCustomDBGridEx* TColumnEx::ColumnGrid() const {
  auto* columns = dynamic_cast<TDBGridColumnsEx*>(Collection());
  return columns ? columns->Grid() : nullptr;
}

bool TColumnEx::DefaultColumnOfActiveGrid() {
  TCustomDBGridEx* grid = ColumnGrid();
  return IsDefaultColumn() && grid && grid->DataLink()->Active();
}

TField* TColumnEx::Field() {
  TCustomDBGridEx* grid = ColumnGrid();
  if (!field_ && !fieldName_.empty() && grid && grid->DataLink()->DataSet()) {
    TDataSet* ds = grid->DataLink()->DataSet();
    if (!ds->Active() && ds->DefaultFields()) return nullptr;
    TField* found = ds->FindField(fieldName_);
    if (found != field_) {
      field_ = found;
      if (found) fieldName_ = found->FieldName();
      UpdateFooterSums();
    }
  }
  return field_;
}

void TColumnEx::SetFieldName(const std::string& value) {
  TField* found = nullptr;
  TCustomDBGridEx* grid = ColumnGrid();
  if (grid && grid->DataLink()->DataSet() && !grid->ComponentState().Contains(csLoading) && !value.empty()) {
    found = grid->DataLink()->DataSet()->FindField(value);
  }
  fieldName_ = value;
  SetField(found);
  Changed(false);
}

void TColumnEx::SetField(TField* value) {
  if (field_ == value) return;
  field_ = value;
  if (value) fieldName_ = value->FieldName();
  if (IsDefaultColumn()) {
    if (!value) fieldName_.clear();
    RestoreDefaults();
  }
  UpdateFooterSums();
  Changed(false);
}

TAlignment TColumnEx::Alignment() {
  if (assigned_.Contains(avAlignment)) return alignment_;
  TField* field = Field();
  return field ? field->Alignment() : taLeftJustify;
}

void TColumnEx::SetAlignment(TAlignment value) {
  if (DefaultColumnOfActiveGrid() && Field()) {
    Field()->SetAlignment(value);
    return;
  }
  if (assigned_.Contains(avAlignment) && alignment_ == value) return;
  alignment_ = value;
  assigned_.Include(avAlignment);
  Changed(false);
}

bool TColumnEx::ReadOnly() {
  if (assigned_.Contains(avReadOnly)) return readOnly_;
  TCustomDBGridEx* grid = ColumnGrid();
  if (grid && grid->ReadOnly()) return true;
  TField* field = Field();
  return field && field->ReadOnly();
}

void TColumnEx::SetReadOnly(bool value) {
  if (DefaultColumnOfActiveGrid() && Field()) {
    Field()->SetReadOnly(value);
    return;
  }
  if (assigned_.Contains(avReadOnly) && readOnly_ == value) return;
  readOnly_ = value;
  assigned_.Include(avReadOnly);
  Changed(false);
}

int32_t TColumnEx::DefaultWidth() {
  TCustomDBGridEx* grid = ColumnGrid();
  if (!grid) return 64;
  TField* field = Field();
  if (!field) return grid->DefaultColWidth();
  // The field's DisplayWidth in the grid font's digit width, plus the cell's margins.
  const int32_t digit = grid->Canvas().TextWidth("0");
  return digit * field->DisplayWidth() + 4;
}

int32_t TColumnEx::Width() { return assigned_.Contains(avWidth) ? width_ : DefaultWidth(); }

void TColumnEx::SetWidth(int32_t value) {
  TCustomDBGridEx* grid = ColumnGrid();
  if (IsDefaultColumn() && grid) {
    if (grid->HandleAllocated() && Field()) {
      const int32_t digit = std::max<int32_t>(1, grid->Canvas().TextWidth("0"));
      Field()->SetDisplayWidth(std::max<int32_t>(0, (value - 4 + digit / 2 - 3) / digit));
    }
    if (grid->InLayoutChange() && !assigned_.Contains(avWidth)) return;
  }
  if (!assigned_.Contains(avWidth) && value == DefaultWidth()) {
    Changed(false);
    return;
  }
  if (value != -1) {
    width_ = value;
    assigned_.Include(avWidth);
    if (maxWidth_ >= 1 && maxWidth_ < width_) width_ = maxWidth_;
    if (minWidth_ > width_) width_ = minWidth_;
  }
  Changed(false);
}

void TColumnEx::SetMinWidth(int32_t value) {
  minWidth_ = value;
  if (value > 0 && Width() < value) SetWidth(value);
}

void TColumnEx::SetMaxWidth(int32_t value) {
  maxWidth_ = value;
  if (value > 0 && Width() > value) SetWidth(value);
}

void TColumnEx::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  Changed(true);
}

void TColumnEx::RestoreDefaults() {
  title_->RestoreDefaults();
  const bool keepWidth = assigned_.Contains(avWidth);
  assigned_ = TColumnAssignedValues();
  // The width is not among the values defaults restore.
  if (keepWidth) assigned_.Include(avWidth);
  Changed(false);
}

std::string TColumnEx::GetDisplayName() const {
  return fieldName_.empty() ? TCollectionItem::GetDisplayName() : fieldName_;
}

void TColumnEx::Assign(const TObject* source) {
  auto* other = const_cast<TColumnEx*>(dynamic_cast<const TColumnEx*>(source));
  if (!other) {
    TCollectionItem::Assign(source);
    return;
  }
  if (Collection()) Collection()->BeginUpdate();
  try {
    RestoreDefaults();
    SetFieldName(other->fieldName_);
    if (other->assigned_.Contains(avWidth)) SetWidth(other->width_);
    if (other->assigned_.Contains(avAlignment)) SetAlignment(other->alignment_);
    if (other->assigned_.Contains(avReadOnly)) SetReadOnly(other->readOnly_);
    title_->Assign(other->title_.get());
    SetVisible(other->visible_);
    minWidth_ = other->minWidth_;
    maxWidth_ = other->maxWidth_;
  } catch (...) {
    if (Collection()) Collection()->EndUpdate();
    throw;
  }
  if (Collection()) Collection()->EndUpdate();
}

// ---- TDBGridColumnsEx ----

TDBGridColumnsEx::TDBGridColumnsEx(TCustomDBGridEx* grid)
    : TCollection(CollectionItemClassOf<TDBGridColumnEx>), grid_(grid) {}

TColumnEx* TDBGridColumnsEx::Add() {
  // A user's column turns a default set into a customised one: the columns built from the
  // fields are kept as they stand rather than rebuilt around it.
  BeginUpdate();
  TColumnEx* column = nullptr;
  try {
    for (int i = 0; i < Count(); ++i) Items(i)->stored_ = true;
    column = static_cast<TColumnEx*>(TCollection::Add());
    column->stored_ = true;
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return column;
}

TColumnEx* TDBGridColumnsEx::AddDefault() {
  BeginUpdate();
  TColumnEx* column = nullptr;
  try {
    column = static_cast<TColumnEx*>(TCollection::Add());
    column->stored_ = false;
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return column;
}

TDBGridColumnsStateEx TDBGridColumnsEx::State() const {
  return Count() == 0 || !Items(0)->Stored() ? cstDefault : cstCustomized;
}

TPersistent* TDBGridColumnsEx::GetOwner() const { return grid_; }

void TDBGridColumnsEx::Update(TCollectionItem* item) {
  TCollection::Update(item);
  if (!grid_ || grid_->ComponentState().Contains(csLoading) || grid_->layingOut_) return;
  if (item) {
    auto* column = static_cast<TColumnEx*>(item);
    const int gridCol = column->Index() + grid_->IndicatorOffset();
    if (gridCol < grid_->ColCount()) {
      const int32_t width = column->Visible() ? column->Width() : (grid_->Options().Contains(dgColLines) ? -1 : 0);
      if (grid_->ColWidths(gridCol) != width) grid_->SetColWidths(gridCol, width);
      grid_->InvalidateCol(gridCol);
      return;
    }
  }
  grid_->InternalLayout();
}

// ---- TGridDataLinkEx ----

bool TGridDataLinkEx::AddMapping(const std::string& fieldName) {
  if (fieldCount_ >= kMaxMapSize) throw EInvalidGridOperation(SGridColumnLimit);
  TField* field = nullptr;
  // A column without a field name (just added, not bound yet) is unbound, not an error.
  if (DataSet() && !fieldName.empty()) {
    field = sparseMap_ ? DataSet()->FindField(fieldName) : DataSet()->FieldByName(fieldName);
  }
  if (fieldCount_ == static_cast<int>(fieldMap_.size())) {
    size_t capacity = fieldMap_.empty() ? 8 : fieldMap_.size() * 2;
    capacity = std::max<size_t>(capacity, static_cast<size_t>(fieldCount_) + 1);
    capacity = std::min<size_t>(capacity, kMaxMapSize);
    fieldMap_.resize(capacity, -1);
  }
  fieldMap_[fieldCount_] = field ? field->Index() : -1;
  if (field) field->FreeNotification(grid_);
  ++fieldCount_;
  return true;
}

void TGridDataLinkEx::ClearMapping() {
  fieldMap_.clear();
  fieldMap_.shrink_to_fit();
  fieldCount_ = 0;
}

TField* TGridDataLinkEx::GetMappedField(int i) const {
  if (i < 0 || i >= fieldCount_ || fieldMap_[i] < 0 || !DataSet()) return nullptr;
  const int index = fieldMap_[i];
  return index < DataSet()->FieldCount() ? DataSet()->Fields()->Fields(index) : nullptr;
}

bool TGridDataLinkEx::DefaultFields() const {
  if (!DataSet()) return true;
  if (!DataSet()->DefaultFields()) return false;
  if (!sparseMap_) return true;
  for (int i = 0; i < fieldCount_; ++i) {
    if (fieldMap_[i] < 0) return false;
  }
  return true;
}

void TGridDataLinkEx::Reset() {
  if (modified_) {
    RecordChanged(nullptr);
  } else if (DataSet()) {
    DataSet()->Cancel();
  }
}

void TGridDataLinkEx::ActiveChanged() {
  grid_->LinkActive(Active());
  modified_ = false;
}

void TGridDataLinkEx::DataSetChanged() {
  grid_->DataChanged();
  modified_ = false;
}

void TGridDataLinkEx::DataSetScrolled(int distance) { grid_->Scroll(distance); }

void TGridDataLinkEx::EditingChanged() { grid_->EditingChanged(); }

void TGridDataLinkEx::FocusControl(TField** field) {
  if (!field || !*field) return;
  TField* target = *field;
  for (int i = 0; i < grid_->Columns()->Count(); ++i) {
    if (grid_->Columns()->Items(i)->Field() == target) grid_->SetSelectedIndex(i);
  }
  if (grid_->SelectedField() == target && grid_->CanFocus()) {
    *field = nullptr;
    grid_->SetEditorMode(true);
  }
}

void TGridDataLinkEx::LayoutChanged() {
  const bool saved = grid_->inLayoutChange_;
  grid_->inLayoutChange_ = true;
  try {
    grid_->DataLayoutChanged();
  } catch (...) {
    grid_->inLayoutChange_ = saved;
    throw;
  }
  grid_->inLayoutChange_ = saved;
  TDataLink::LayoutChanged();
}

void TGridDataLinkEx::RecordChanged(TField* field) {
  grid_->RecordChanged(field);
  modified_ = false;
}

void TGridDataLinkEx::UpdateData() {
  if (inUpdateData_) return;
  inUpdateData_ = true;
  try {
    if (modified_) grid_->UpdateData();
  } catch (...) {
    inUpdateData_ = false;
    throw;
  }
  inUpdateData_ = false;
  modified_ = false;
}

// ---- TBookmarkListEx ----

TBookmarkListEx::~TBookmarkListEx() {
  list_.clear();
  // The grid is going too: nothing to repaint.
}

void TBookmarkListEx::Clear() {
  if (list_.empty()) return;
  list_.clear();
  ListChanged();
  grid_->SelectionChanged();
}

TBookmark TBookmarkListEx::CurrentRow() const {
  if (!linked_ || !grid_->DataLink()->DataSet()) throw EInvalidGridOperation(SDataSetClosed);
  return grid_->DataLink()->DataSet()->GetBookmark();
}

bool TBookmarkListEx::CurrentRowSelected() {
  int index = 0;
  return Find(CurrentRow(), index);
}

void TBookmarkListEx::SetCurrentRowSelected(bool value) {
  TBookmark current = CurrentRow();
  if (current.empty()) return;  // a record being inserted has no bookmark to select
  int index = 0;
  if (Find(current, index) == value) return;
  if (value) {
    list_.insert(list_.begin() + index, std::move(current));
  } else {
    list_.erase(list_.begin() + index);
  }
  ListChanged();
  grid_->InvalidateRow(grid_->Row());
  grid_->SelectionChanged();
}

bool TBookmarkListEx::Find(const TBookmark& item, int& index) {
  if (item == cacheKey_ && cacheIndex_ >= 0) {
    index = cacheIndex_;
    return cacheFound_;
  }
  TDataSet* ds = grid_->DataLink()->DataSet();
  bool found = false;
  int low = 0;
  int high = Count() - 1;
  while (low <= high && ds) {
    const int middle = low + (high - low) / 2;
    const int cmp = ds->CompareBookmarks(list_[middle], item);
    if (cmp >= 0) {
      high = middle - 1;
      if (cmp == 0) {
        found = true;
        low = middle;
      }
    } else {
      low = middle + 1;
    }
  }
  index = low;
  cacheKey_ = item;
  cacheIndex_ = low;
  cacheFound_ = found;
  return found;
}

int TBookmarkListEx::IndexOf(const TBookmark& item) {
  int index = 0;
  return Find(item, index) ? index : -1;
}

void TBookmarkListEx::Delete() {
  TDataSet* ds = grid_->DataLink()->DataSet();
  if (!ds || list_.empty()) return;
  ds->DisableControls();
  try {
    while (!list_.empty()) {
      ds->GotoBookmark(list_.back());
      ds->Delete();
      list_.pop_back();
      ListChanged();
    }
  } catch (...) {
    ListChanged();
    ds->EnableControls();
    grid_->SelectionChanged();
    throw;
  }
  ds->EnableControls();
  grid_->SelectionChanged();
}

void TBookmarkListEx::LinkActive(bool value) {
  Clear();
  grid_->SelectionChanged();
  linked_ = value;
}

TGridRect TBookmarkListEx::SelectionRect() {
  TGridRect rect{-1, -1, -1, -1};
  TGridDataLinkEx* link = grid_->DataLink();
  if (!linked_ || !link->Active() || list_.empty()) return rect;
  TDataSet* ds = link->DataSet();
  const int saved = link->ActiveRecord();
  try {
    for (int i = 0; i < link->RecordCount(); ++i) {
      link->SetActiveRecord(i);
      int index = 0;
      if (!Find(ds->GetBookmark(), index)) continue;
      const int row = i + grid_->TitleOffset();
      if (rect.Top < 0) rect.Top = row;
      rect.Bottom = row;
    }
  } catch (...) {
    link->SetActiveRecord(saved);
    throw;
  }
  link->SetActiveRecord(saved);
  if (rect.Top >= 0) {
    rect.Left = 0;
    rect.Right = grid_->ColCount() - 1;
  }
  return rect;
}

// ---- TCustomDBGridEx ----

TCustomDBGridEx::TCustomDBGridEx(TComponent* owner)
    : TCustomGrid(owner),
      dataLink_(std::make_unique<TGridDataLinkEx>(this)),
      columns_(std::make_unique<TDBGridColumnsEx>(this)),
      selectedRows_(std::make_unique<TBookmarkListEx>(this)),
      sumList_(std::make_unique<TDBGridExSumList>(this)),
      headTree_(std::make_unique<THeadTreeNode>()) {
  options_ = TDBGridExOptions{dgEditing, dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines, dgTabs,
                              dgConfirmDelete, dgCancelOnExit};
  SetOptions(options_);
  // New totals repaint the footers.
  sumList_->SumListChanged = [this](TObject*) {
    if (HandleAllocated()) Invalidate();
  };
  InternalLayout();
}

TCustomDBGridEx::~TCustomDBGridEx() {
  layingOut_ = true;  // the columns go without laying the grid out
  sumList_->SetActive(false);  // gives the data set its handlers back
  columns_->Clear();
  sumList_.reset();
  dataLink_->SetDataSource(nullptr);
}

void TCustomDBGridEx::SetDataSource(TDataSource* value) {
  if (value == dataLink_->DataSource()) return;
  dataLink_->SetDataSource(value);
  if (value) value->FreeNotification(this);
  InternalLayout();
}

void TCustomDBGridEx::SetOptions(TDBGridExOptions value) {
  options_ = value;
  TGridOptions base = TCustomGrid::Options();
  auto map = [&](TDBGridExOption from, TGridOption to) {
    if (value.Contains(from)) {
      base.Include(to);
    } else {
      base.Exclude(to);
    }
  };
  map(dgColLines, goVertLine);
  map(dgColLines, goFixedVertLine);
  map(dgRowLines, goHorzLine);
  map(dgRowLines, goFixedHorzLine);
  map(dgEditing, goEditing);
  map(dgAlwaysShowEditor, goAlwaysShowEditor);
  map(dgTabs, goTabs);
  map(dgRowSelect, goRowSelect);
  map(dgColumnResize, goColSizing);
  TCustomGrid::SetOptions(base);
  InternalLayout();
}

void TCustomDBGridEx::SetUseMultiTitle(bool value) {
  if (useMultiTitle_ == value) return;
  useMultiTitle_ = value;
  InternalLayout();
}

THeadTreeNode* TCustomDBGridEx::ColumnLeaf(int dataCol) const {
  return dataCol >= 0 && dataCol < static_cast<int>(leaves_.size()) ? leaves_[dataCol] : nullptr;
}

void TCustomDBGridEx::SetReadOnly(bool value) {
  readOnly_ = value;
  Invalidate();
}

TColumnEx* TCustomDBGridEx::FieldColumns(std::string_view fieldName) const {
  for (int i = columns_->Count() - 1; i >= 0; --i) {
    if (AnsiSameText(columns_->Items(i)->FieldName(), fieldName)) return columns_->Items(i);
  }
  throw EInvalidGridOperation(Format(SFieldNameNotFound, {std::string(fieldName)}));
}

std::string TCustomDBGridEx::GetFooterValue(int row, TColumnEx* column) {
  TColumnFooterEx* footer = column->UsedFooter(row);
  TDataSet* ds = DataSource() ? DataSource()->DataSet() : nullptr;
  switch (footer->ValueType()) {
    case fvtSum:
    case fvtAvg: {
      if (!ds) return "0";
      TField* field = ds->FindField(footer->FieldName().empty() ? column->FieldName() : footer->FieldName());
      if (!field) return "0";
      TDBSum* sum = sumList_->SumCollection()->FindSum(footer->ValueType() == fvtAvg ? goAvg : goSum, field->FieldName());
      if (!sum) return "0";
      const Currency value = sum->SumValue();
      const double asFloat = value.ToDouble();
      const auto* numeric = dynamic_cast<TNumericField*>(field);
      const std::string& fieldFormat = numeric ? numeric->DisplayFormat() : std::string();
      const int currencyDecimals = FormatSettings().CurrencyDecimals;
      switch (field->DataType()) {
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc:
          if (!footer->DisplayFormat().empty()) return FormatFloat(footer->DisplayFormat(), asFloat);
          if (!fieldFormat.empty()) return FormatFloat(fieldFormat, asFloat);
          return std::to_string(value.Value / Currency::Scale);
        case ftFloat:
        case ftCurrency: {
          if (!footer->DisplayFormat().empty()) return FormatFloat(footer->DisplayFormat(), asFloat);
          if (!fieldFormat.empty()) return FormatFloat(fieldFormat, asFloat);
          const auto* f = dynamic_cast<TFloatField*>(field);
          const int precision = f ? f->Precision() : 15;
          if (f && f->Currency()) return FloatToStrF(asFloat, ffCurrency, precision, currencyDecimals);
          return FloatToStrF(asFloat, ffGeneral, precision, 0);
        }
        case ftBCD:
        case ftFMTBcd: {
          if (!footer->DisplayFormat().empty()) return FormatFloat(footer->DisplayFormat(), asFloat);
          if (!fieldFormat.empty()) return FormatFloat(fieldFormat, asFloat);
          const auto* f = dynamic_cast<TBCDField*>(field);
          if (f && f->Currency()) return CurrToStrF(value, ffCurrency, currencyDecimals);
          return CurrToStrF(value, ffGeneral, 0);
        }
        default:
          return "";
      }
    }
    case fvtCount: {
      TDBSum* sum = sumList_->SumCollection()->FindSum(goCount, "");
      const double count = sum ? sum->SumValue().ToDouble() : 0.0;
      if (!footer->DisplayFormat().empty()) return FormatFloat(footer->DisplayFormat(), count);
      return FloatToStrF(count, ffGeneral, 15, 0);
    }
    case fvtFieldValue: {
      if (!ds || !ds->Active() || footer->FieldName().empty()) return "";
      TField* field = ds->FieldByName(footer->FieldName());
      if (!footer->DisplayFormat().empty() && dynamic_cast<TNumericField*>(field) && !field->IsNull()) {
        return FormatFloat(footer->DisplayFormat(), field->AsFloat());
      }
      return field->DisplayText();
    }
    case fvtStaticText:
      return footer->Value();
    case fvtNon:
      break;
  }
  return "";
}

void TCustomDBGridEx::SetSelectedIndex(int value) {
  const int col = value + IndicatorOffset();
  if (value >= 0 && col < ColCount()) SetCol(col);
}

TField* TCustomDBGridEx::SelectedField() const {
  const int index = SelectedIndex();
  if (index < 0 || index >= columns_->Count()) return nullptr;
  return columns_->Items(index)->Field();
}

void TCustomDBGridEx::BeginLayout() { ++layoutLock_; }

void TCustomDBGridEx::EndLayout() {
  if (layoutLock_ > 0 && --layoutLock_ == 0 && layoutPending_) InternalLayout();
}

std::string TCustomDBGridEx::CellText(int dataCol, int dataRow) {
  if (!dataLink_->Active() || dataCol < 0 || dataCol >= columns_->Count()) return "";
  if (dataRow < 0 || dataRow >= dataLink_->RecordCount()) return "";
  TField* field = columns_->Items(dataCol)->Field();
  if (!field) return "";
  const int saved = dataLink_->ActiveRecord();
  dataLink_->SetActiveRecord(dataRow);
  std::string text;
  try {
    text = field->DisplayText();
  } catch (...) {
    dataLink_->SetActiveRecord(saved);
    throw;
  }
  dataLink_->SetActiveRecord(saved);
  return text;
}

void TCustomDBGridEx::RebuildColumns() {
  dataLink_->ClearMapping();
  TDataSet* ds = dataLink_->DataSet();
  const bool active = dataLink_->Active();
  if (columns_->State() == cstCustomized) {
    for (int i = 0; i < columns_->Count(); ++i) {
      TColumnEx* column = columns_->Items(i);
      column->field_ = nullptr;  // found again by name on the next read
      if (active) dataLink_->AddMapping(column->FieldName());
    }
    return;
  }
  if (!active) {
    if (ds && ds->DefaultFields()) columns_->Clear();
    return;
  }
  // Default columns: one per visible field, in field order.
  std::vector<TField*> fields;
  for (int i = 0; i < ds->FieldCount(); ++i) {
    TField* field = ds->Fields()->Fields(i);
    if (field->Visible()) fields.push_back(field);
  }
  for (TField* field : fields) dataLink_->AddMapping(field->FieldName());
  for (int i = columns_->Count() - 1; i >= 0; --i) {
    TColumnEx* column = columns_->Items(i);
    TField* field = column->field_;
    if (!field || std::find(fields.begin(), fields.end(), field) == fields.end()) columns_->Delete(i);
  }
  const size_t positions = std::max<size_t>(fields.size(), columns_->Count() == 0 ? 1 : 0);
  for (size_t i = 0; i < positions; ++i) {
    TField* field = i < fields.size() ? fields[i] : nullptr;
    TColumnEx* column = nullptr;
    for (int j = static_cast<int>(i); j < columns_->Count(); ++j) {
      if (field && columns_->Items(j)->field_ == field) {
        column = columns_->Items(j);
        break;
      }
    }
    if (!column) {
      column = columns_->AddDefault();
      column->SetField(field);
    }
    column->SetIndex(static_cast<int>(i));
  }
}

void TCustomDBGridEx::InternalLayout() {
  if (layoutLock_ > 0 || layingOut_) {
    layoutPending_ = true;
    return;
  }
  layoutPending_ = false;
  layingOut_ = true;
  try {
    RebuildColumns();
    const int indicator = IndicatorOffset();
    const int dataCols = std::max(1, columns_->Count());
    SetColCount(indicator + dataCols);
    SetFixedCols(indicator);
    if (indicator) SetColWidths(0, kIndicatorWidth);
    for (int i = 0; i < columns_->Count(); ++i) {
      TColumnEx* column = columns_->Items(i);
      SetColWidths(i + indicator, column->Visible() ? column->Width() : (options_.Contains(dgColLines) ? -1 : 0));
    }
    leaves_.clear();
    headTree_->Union();
    if (useMultiTitle_) {
      const int32_t lineWidth = options_.Contains(dgColLines) ? 1 : 0;
      std::vector<TTitleLeafInfo> infos;
      for (int i = 0; i < columns_->Count(); ++i) {
        TColumnEx* column = columns_->Items(i);
        const int32_t width = column->Visible() ? column->Width() : (lineWidth ? -1 : 0);
        infos.push_back({column->Title()->Caption(), width, false, column});
      }
      leaves_ = BuildTitleTree(*headTree_, infos, RowHeights(0), lineWidth);
    }
    UpdateRowCount();
  } catch (...) {
    layingOut_ = false;
    throw;
  }
  layingOut_ = false;
  Invalidate();
}

void TCustomDBGridEx::UpdateRowCount() {
  const int titles = TitleOffset();
  if (!dataLink_->Active()) {
    SetRowCount(titles + 1);
    SetFixedRows(titles);
    return;
  }
  // The window holds as many records as rows fit in the client area.
  const int32_t rowHeight = std::max<int32_t>(1, DefaultRowHeight() + (options_.Contains(dgRowLines) ? GridLineWidth() : 0));
  const int32_t dataHeight = ClientHeight() - titles * rowHeight;
  dataLink_->SetBufferCount(std::max(1, dataHeight / rowHeight));
  SetRowCount(titles + std::max(1, dataLink_->RecordCount()));
  SetFixedRows(titles);
  UpdateActive();
}

void TCustomDBGridEx::UpdateActive() {
  if (!dataLink_->Active()) return;
  const int row = TitleOffset() + dataLink_->ActiveRecord();
  if (row < RowCount() && row != Row()) SetRow(row);
}

void TCustomDBGridEx::SelectionChanged() { Invalidate(); }

void TCustomDBGridEx::LinkActive(bool value) {
  if (!value) HideEditor();
  selectedRows_->LinkActive(value);
  if (sumList_) sumList_->SetDataSet(DataSource() ? DataSource()->DataSet() : nullptr);
  InternalLayout();
}

void TCustomDBGridEx::DataChanged() {
  if (!HandleAllocated() && !dataLink_->Active()) return;
  UpdateRowCount();
  Invalidate();
}

void TCustomDBGridEx::Scroll(int /*distance*/) {
  UpdateRowCount();
  Invalidate();
}

void TCustomDBGridEx::EditingChanged() {
  if (options_.Contains(dgIndicator)) InvalidateCell(0, Row());
}

void TCustomDBGridEx::DataLayoutChanged() { InternalLayout(); }

void TCustomDBGridEx::RecordChanged(TField* /*field*/) {
  InvalidateRow(Row());
  if (EditorMode()) InvalidateEditor();
}

void TCustomDBGridEx::UpdateData() {}

void TCustomDBGridEx::DrawCell(int32_t col, int32_t row, const TRect& rect, TGridDrawState state) {
  TCanvas& c = Canvas();
  const bool fixed = state.Contains(gdFixed);
  c.Brush().SetColor(fixed ? FixedColor() : Color());
  c.FillRect(rect);
  const int dataCol = col - IndicatorOffset();
  if (dataCol < 0 || dataCol >= columns_->Count()) return;
  TColumnEx* column = columns_->Items(dataCol);
  if (row < TitleOffset()) {
    WriteTextEx(c, rect, false, 0, 0, true, false, tlTopEx, taLeftJustify, column->Title()->Caption(), 2, 2);
    return;
  }
  WriteTextEx(c, rect, false, 0, 0, false, false, tlTopEx, column->Alignment(), CellText(dataCol, row - TitleOffset()),
              2, 2);
}

void TCustomDBGridEx::Notification(TComponent* component, TOperation operation) {
  TCustomGrid::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == dataLink_->DataSource()) {
    dataLink_->SetDataSource(nullptr);
    InternalLayout();
    return;
  }
  if (dynamic_cast<TField*>(component)) {
    for (int i = 0; i < columns_->Count(); ++i) {
      if (columns_->Items(i)->field_ == component) columns_->Items(i)->field_ = nullptr;
    }
  }
}

void TCustomDBGridEx::Loaded() {
  TCustomGrid::Loaded();
  sumList_->Loaded();
  InternalLayout();
}

void TCustomDBGridEx::Resize() {
  TCustomGrid::Resize();
  if (dataLink_->Active()) UpdateRowCount();
}
