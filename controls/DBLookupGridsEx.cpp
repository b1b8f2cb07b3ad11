#include "controls/DBLookupGridsEx.h"

#include <algorithm>
#include <type_traits>

#include "controls/ControlConsts.h"
#include "controls/DBCtrlsEx.h"
#include "controls/DBGridExText.h"
#include "platform/classlib/ComponentStreaming.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/dataset/DBCommon.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/ScrollBars.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/WindowCore.h"
#include "platform/text/Cp932.h"

namespace {

// The tick of the last search key of any lookup grid: a pause is measured across them all.
uint32_t g_lastSearchTick = 0;

// The timer of the auto-scroll while the left button is held outside (the base grid's own
// scroll timer is 1).
constexpr uintptr_t kAutoScrollTimer = 0x4C47;

}  // namespace

bool KeyValueFitsEx(const Variant& value, size_t keyFieldCount) {
  if (keyFieldCount == 1) return !VarIsArray(value);
  return keyFieldCount > 1 && VarIsArray(value) && value.ElementCount() == static_cast<int>(keyFieldCount);
}

Variant FieldsValueEx(const std::vector<TField*>& fields) {
  if (fields.empty()) return Null();
  if (fields.size() == 1) return fields[0]->Value();
  std::vector<Variant> values;
  for (TField* f : fields) values.push_back(f->Value());
  return VarArrayOf(std::span<const Variant>(values));
}

// --- TLookupGridDataLinkEx ---

void TLookupGridDataLinkEx::ActiveChanged() {
  grid_->BindListFields();
  if (Active()) grid_->SetKeyValueFromList();
}

void TLookupGridDataLinkEx::DataSetChanged() { grid_->BindListFields(); }

void TLookupGridDataLinkEx::LayoutChanged() { grid_->BindListFields(); }

void TLookupGridDataLinkEx::RecordChanged(TField* field) {
  // An edit of a key field of the selected row changes the key the grid holds.
  if (!field || grid_->specRowCurrent_) return;
  if (std::find(grid_->keyFields_.begin(), grid_->keyFields_.end(), field) == grid_->keyFields_.end()) return;
  grid_->keyValue_ = grid_->CurrentKey();
}

// --- TGridColumnSpecCellEx, TDBLookupGridColumnEx ---

TGridColumnSpecCellEx::TGridColumnSpecCellEx(TColumnEx* column) : column_(column) {
  font_.OnChange = [this](TObject*) {
    if (!assigningFont_) fontAssigned_ = true;
    if (TCustomDBGridEx* grid = column_->ColumnGrid()) grid->Invalidate();
  };
}

TSpecRowEx* TGridColumnSpecCellEx::GridSpecRow() const {
  auto* grid = dynamic_cast<TDBLookupGridEx*>(column_->ColumnGrid());
  return grid ? grid->SpecRow() : nullptr;
}

std::string TGridColumnSpecCellEx::Text() const {
  if (textAssigned_) return text_;
  TSpecRowEx* row = GridSpecRow();
  return row ? row->CellText(column_->Index()) : std::string();
}

void TGridColumnSpecCellEx::SetText(const std::string& value) {
  text_ = value;
  textAssigned_ = true;
  if (TCustomDBGridEx* grid = column_->ColumnGrid()) grid->Invalidate();
}

TColor TGridColumnSpecCellEx::Color() const {
  if (colorAssigned_) return color_;
  TSpecRowEx* row = GridSpecRow();
  return row ? row->Color() : color_;
}

void TGridColumnSpecCellEx::SetColor(TColor value) {
  color_ = value;
  colorAssigned_ = true;
  if (TCustomDBGridEx* grid = column_->ColumnGrid()) grid->Invalidate();
}

const TFont& TGridColumnSpecCellEx::Font() const {
  if (fontAssigned_) return font_;
  TSpecRowEx* row = GridSpecRow();
  return row ? row->Font() : font_;
}

void TGridColumnSpecCellEx::Assign(const TObject* source) {
  const auto* other = dynamic_cast<const TGridColumnSpecCellEx*>(source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  if (other->textAssigned_) SetText(other->text_);
  if (other->colorAssigned_) SetColor(other->color_);
  if (other->fontAssigned_) {
    assigningFont_ = true;
    font_.Assign(&other->font_);
    assigningFont_ = false;
    fontAssigned_ = true;
  }
}

TDBLookupGridColumnEx::TDBLookupGridColumnEx(TCollection* collection)
    : TColumnEx(collection), specCell_(std::make_unique<TGridColumnSpecCellEx>(this)) {}

void TDBLookupGridColumnEx::Assign(const TObject* source) {
  TColumnEx::Assign(source);
  if (const auto* other = dynamic_cast<const TDBLookupGridColumnEx*>(source)) specCell_->Assign(other->specCell_.get());
}

// --- TColumnDropDownBoxEx: the list grid's columns, kept in that grid ---

TDBGridColumnsEx* TColumnDropDownBoxEx::Columns() {
  TDBLookupGridEx* grid = listOwner_ ? listOwner_->DropDownListGrid(true) : nullptr;
  return grid ? grid->Columns() : nullptr;
}

TColumnDefValuesEx* TColumnDropDownBoxEx::ColumnDefValues() {
  TDBLookupGridEx* grid = listOwner_ ? listOwner_->DropDownListGrid(true) : nullptr;
  return grid ? grid->ColumnDefValues() : nullptr;
}

bool TColumnDropDownBoxEx::ColumnsCustomized() const {
  TDBLookupGridEx* grid = listOwner_ ? listOwner_->DropDownListGrid(false) : nullptr;
  return grid && grid->ColumnsCustomized();
}

TPersistent* ColumnDefValuesPersistent(TColumnDropDownBoxEx& box) { return box.ColumnDefValues(); }

bool TColumnDropDownBoxEx::ListGridMade() const { return listOwner_ && listOwner_->DropDownListGrid(false); }

void TColumnDropDownBoxEx::DefineProperties(TFiler& filer) {
  TPersistent::DefineProperties(filer);
  // A box without a list owner has no columns: a stream naming them is refused as naming an
  // unknown property.
  if (!listOwner_) return;
  filer.DefineProperty(
      "Columns", [this](TReader& reader) { reader.ReadCollection(*Columns()); },
      [this](TWriter& writer) { writer.WriteCollection(*Columns()); }, ColumnsCustomized());
}

void TColumnDropDownBoxEx::AssignColumns(const TColumnDropDownBoxEx& source) {
  if (&source == this || !listOwner_) return;
  if (source.ColumnsCustomized()) {
    Columns()->Assign(source.listOwner_->DropDownListGrid(false)->Columns());
  } else if (TDBLookupGridEx* grid = listOwner_->DropDownListGrid(false)) {
    grid->Columns()->Clear();
  }
}

// --- TDBLookupGridEx ---

TDBLookupGridEx::TDBLookupGridEx(TComponent* owner)
    : TCustomDBGridEx(owner),
      listLink_(std::make_unique<TLookupGridDataLinkEx>(this)),
      placeholder_(std::make_unique<TSpecRowEx>(this)) {
  specRow_ = placeholder_.get();
  UseColumnClass(CollectionItemClassOf<TDBLookupGridColumnEx>);
  std::remove_const_t<decltype(Options())> options;  // no titles, no indicator, no row lines, no editing
  options.Include(dgColLines);
  options.Include(dgRowSelect);
  SetOptions(options);
  SetReadOnly(true);
  SetTabStop(false);
  SetScrollBars(ssHorizontal);
}

TDBLookupGridEx::~TDBLookupGridEx() { listLink_->SetDataSource(nullptr); }

void TDBLookupGridEx::SetKeyField(const std::string& value) {
  if (DataLink()->DataSourceFixed()) DatabaseError(SNotReplicatable);
  if (keyFieldName_ == value) return;
  keyFieldName_ = value;
  BindListFields();
  Invalidate();
}

void TDBLookupGridEx::SetListField(const std::string& value) {
  if (listFieldName_ == value) return;
  listFieldName_ = value;
  BindListFields();
  Invalidate();
}

void TDBLookupGridEx::SetListFieldIndex(int value) {
  if (listFieldIndex_ == value) return;
  listFieldIndex_ = value;
  BindListFields();
  Invalidate();
}

void TDBLookupGridEx::SetListSource(TDataSource* value) {
  if (DataLink()->DataSourceFixed()) DatabaseError(SNotReplicatable);
  if (value == DataSource()) return;
  // The grid's window first, so that the rows are laid out before the key is sought.
  SetDataSource(value);
  listLink_->SetDataSource(value);
  if (!value) BindListFields();
}

void TDBLookupGridEx::BindListFields() {
  listActive_ = false;
  keyFields_.clear();
  listFields_.clear();
  listTextField_ = nullptr;
  TDataSet* ds = listLink_->Active() ? listLink_->DataSet() : nullptr;
  if (!ds || keyFieldName_.empty()) return;
  GetFieldsListEx(ds, this, keyFieldName_, keyFields_);
  if (keyFields_.size() == 1 && keyFields_[0]->Lookup()) {
    const std::string lookupKeys = keyFields_[0]->LookupKeyFields();
    keyFields_.clear();
    GetFieldsListEx(ds, this, lookupKeys, keyFields_);
  }
  GetFieldsListEx(ds, this, listFieldName_, listFields_);
  if (!listFields_.empty()) {
    listTextField_ = listFields_[static_cast<size_t>(TextIndex())];
  }
  listActive_ = true;
  // Customised columns are shown as they were given.
  if (ColumnsCustomized()) return;
  // The default columns are the list fields, in their order; they stay while the names do.
  bool same = Columns()->Count() == static_cast<int>(listFields_.size());
  for (size_t i = 0; same && i < listFields_.size(); ++i) {
    same = AnsiSameText(Columns()->Items(static_cast<int>(i))->FieldName(), listFields_[i]->FieldName());
  }
  if (!same) {
    BeginLayout();
    try {
      Columns()->Clear();
      for (TField* f : listFields_) Columns()->AddDefault()->SetFieldName(f->FieldName());
    } catch (...) {
      EndLayout();
      throw;
    }
    EndLayout();
  }
}

void TDBLookupGridEx::ColumnMoved(int32_t fromIndex, int32_t toIndex) {
  const int from = fromIndex - IndicatorOffset();
  const int to = toIndex - IndicatorOffset();
  if (from < 0 || to < 0 || from == to || from >= Columns()->Count() || to >= Columns()->Count()) return;
  if (ColumnsCustomized()) {
    // Given columns are not the list fields: the text keeps its field, and its special-row
    // cell is found by that field's column (SpecTextCell).
    Columns()->Items(from)->SetIndex(to);
    if (specRow_) specRow_->MoveCell(from, to);
    Invalidate();
    if (OnColumnMoved) OnColumnMoved(this, from, to);
    return;
  }
  // The columns follow ListField, never the list data set's field order: the column itself
  // moves (a default one may be laid out again in the fields' order; the binding below
  // puts it back).
  std::vector<std::string> names;
  for (int i = 0; i < Columns()->Count(); ++i) names.push_back(Columns()->Items(i)->FieldName());
  std::string moved = std::move(names[static_cast<size_t>(from)]);
  names.erase(names.begin() + from);
  names.insert(names.begin() + to, std::move(moved));
  Columns()->Items(from)->SetIndex(to);
  // The text keeps its field: its index moves as that column's place does. An index out of
  // range stands for the first column, so it is that column that is followed.
  const int shown = ListTextIndexEx(listFieldIndex_, names.size());
  int text = shown;
  if (text == from) {
    text = to;
  } else if (from < text && text <= to) {
    --text;
  } else if (to <= text && text < from) {
    ++text;
  }
  if (text != shown) listFieldIndex_ = text;
  listFieldName_.clear();
  for (const std::string& name : names) listFieldName_ += (listFieldName_.empty() ? "" : ";") + name;
  if (specRow_) specRow_->MoveCell(from, to);
  BindListFields();
  Invalidate();
  if (OnColumnMoved) OnColumnMoved(this, from, to);
}

void TDBLookupGridEx::SetKeyValueFromList() {
  keyValue_ = keyFields_.empty() ? Null() : CurrentKey();
  specRowCurrent_ = false;
  Invalidate();
}

Variant TDBLookupGridEx::CurrentKey() const {
  TDataSet* ds = listLink_->DataSet();
  if (!listActive_ || !ds || ds->IsEmpty()) return Null();
  return FieldsValueEx(keyFields_);
}

bool TDBLookupGridEx::LocateKey(const Variant& key) {
  if (!listActive_ || !KeyValueFitsEx(key, keyFields_.size())) return false;
  try {
    return listLink_->DataSet()->Locate(keyFieldName_, key, TLocateOptions{});
  } catch (const std::exception&) {
    return false;  // a key of the wrong type is not in the list
  }
}

void TDBLookupGridEx::SetKeyValue(const Variant& value) {
  if (VarEqualsEx(value, keyValue_)) return;
  keyValue_ = value;
  SelectKeyRow();
}

void TDBLookupGridEx::SelectKeyRow() {
  specRowCurrent_ = false;
  if (SpecRowVisible() && specRow_->LocateKey(keyValue_)) {
    specRowCurrent_ = true;
  } else if (listActive_ && !LocateKey(keyValue_)) {
    specRowCurrent_ = SpecRowVisible() && specRow_->ShowIfNotInKeyList();
    listLink_->DataSet()->First();
  }
  Invalidate();
}

int TDBLookupGridEx::SpecTextCell(const std::string& textFieldName, int listIndex) const {
  if (!ColumnsCustomized()) return listIndex;
  for (int i = 0; i < Columns()->Count(); ++i) {
    if (AnsiSameText(Columns()->Items(i)->FieldName(), textFieldName)) return i;
  }
  return listIndex;
}

std::string TDBLookupGridEx::LookupText() {
  if (specRowCurrent_ && specRow_) {
    return specRow_->CellText(SpecTextCell(listTextField_ ? listTextField_->FieldName() : "", TextIndex()));
  }
  TDataSet* ds = listLink_->DataSet();
  if (!listActive_ || !listTextField_ || !ds || ds->IsEmpty()) return "";
  return listTextField_->DisplayText();
}

void TDBLookupGridEx::ChangeKeyByUser(const Variant& key, bool specRow) {
  specRowCurrent_ = specRow;
  keyValue_ = key;
  Invalidate();
  if (OnKeyChanged) OnKeyChanged(this);
}

void TDBLookupGridEx::SelectCurrent() { ChangeKeyByUser(CurrentKey(), false); }

void TDBLookupGridEx::SelectSpecRow() {
  if (listActive_) listLink_->DataSet()->First();
  ChangeKeyByUser(specRow_->Value(), true);
}

// --- Size and rows ---

int32_t TDBLookupGridEx::RowLineWidth() const { return Options().Contains(dgRowLines) ? GridLineWidth() : 0; }

int32_t TDBLookupGridEx::TitleHeight() { return ShowTitles() ? RowHeights(0) + RowLineWidth() : 0; }

int32_t TDBLookupGridEx::BorderExtra() { return std::max<int32_t>(0, Height() - ClientHeight()); }

int32_t TDBLookupGridEx::HeightForRows(int n) {
  n = std::clamp(n, kLookupGridMinRows, kLookupGridMaxRows);
  return TitleHeight() + n * (DefaultRowHeight() + RowLineWidth()) + BorderExtra() + SpecRowHeight();
}

void TDBLookupGridEx::SetRowCount(int value) {
  rowCount_ = std::clamp(value, kLookupGridMinRows, kLookupGridMaxRows);
  TFlagScopeEx scope(settingBounds_);
  TCustomDBGridEx::SetBounds(Left(), Top(), Width(), HeightForRows(rowCount_));
  LayoutRows();
}

void TDBLookupGridEx::SetShowTitles(bool value) {
  if (ShowTitles() == value) return;
  auto options = Options();
  if (value) {
    options.Include(dgTitles);
  } else {
    options.Exclude(dgTitles);
  }
  SetOptions(options);
  SetRowCount(rowCount_);
}

void TDBLookupGridEx::SetSpecRow(TSpecRowEx* value) {
  // The same row given again (its cells changed, a column moved) stays selected.
  const bool same = value && value == specRow_;
  specRow_ = value ? value : placeholder_.get();
  specRowCurrent_ = same && specRowCurrent_ && SpecRowVisible();
  SetRowCount(rowCount_);
  Invalidate();
}

void TDBLookupGridEx::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  if (settingBounds_ || height == Height()) {
    TCustomDBGridEx::SetBounds(left, top, width, height);
    if (autoFit_) FitColumns();
    return;
  }
  // Any other change of the height snaps it to whole rows and takes their number.
  const int32_t rowHeight = std::max<int32_t>(1, DefaultRowHeight() + RowLineWidth());
  const int32_t room = height - BorderExtra() - TitleHeight() - SpecRowHeight();
  rowCount_ = std::clamp(static_cast<int>(room / rowHeight), kLookupGridMinRows, kLookupGridMaxRows);
  TFlagScopeEx scope(settingBounds_);
  TCustomDBGridEx::SetBounds(left, top, width, HeightForRows(rowCount_));
  if (autoFit_) FitColumns();
  LayoutRows();
}

void TDBLookupGridEx::ApplyDropDownBox(const TColumnDropDownBoxEx& box) {
  // Each box option switches one option of the grid's Options or OptionsEx.
  const auto map = [&](auto& set, TDBLookupGridExOption from, auto to) {
    if (box.Options().Contains(from)) {
      set.Include(to);
    } else {
      set.Exclude(to);
    }
  };
  auto options = Options();
  map(options, dlgColumnResizeEx, dgColumnResize);
  map(options, dlgColLinesEx, dgColLines);
  map(options, dlgRowLinesEx, dgRowLines);
  SetOptions(options);
  auto optionsEx = OptionsEx();
  map(optionsEx, dlgAutoSortMarkingEx, dghAutoSortMarking);
  map(optionsEx, dlgMultiSortMarkingEx, dghMultiSortMarking);
  SetOptionsEx(optionsEx);
  // With sort marking the titles that set nothing of their own are buttons, which mark the
  // sort when clicked; without it they are what the column defaults make them.
  TColumnTitleDefValuesEx* titles = ColumnDefValues()->Title();
  if (box.Options().Contains(dlgAutoSortMarkingEx)) {
    titleButtonsForSort_ = titleButtonsForSort_ || !titles->TitleButton();
    titles->SetTitleButton(true);
  } else if (titleButtonsForSort_) {
    titleButtonsForSort_ = false;
    titles->SetTitleButton(false);
  }
  SetUseMultiTitle(box.UseMultiTitle());
  SetAutoFitColWidths(box.AutoFitColWidths());
}

void TDBLookupGridEx::SetAutoFitColWidths(bool value) {
  if (autoFit_ == value) return;
  if (!value) KeepFittedWidths();
  autoFit_ = value;
  // The vertical bar is the list's own (UpdateListScrollBar); the base grid keeps only the
  // horizontal one, and not even that while the columns fill the width.
  SetScrollBars(value ? ssNone : ssHorizontal);
  if (value) FitColumns();
  SetRowCount(rowCount_);
}

int32_t TDBLookupGridEx::DisplayWidthUnit() { return DisplayWidthUnitEx(Canvas()); }

int32_t TDBLookupGridEx::ColumnsOwnWidth() {
  const int32_t line = Options().Contains(dgColLines) ? GridLineWidth() : 0;
  int32_t width = IndicatorOffset() > 0 ? std::max(0, ColWidths(0)) + line : 0;
  for (int i = 0; i < Columns()->Count(); ++i) {
    TColumnEx* column = Columns()->Items(i);
    if (column->Visible()) width += std::max<int32_t>(0, column->Width()) + line;
  }
  return width;
}

void TDBLookupGridEx::SetWidthToColumns(int32_t least) {
  SetWidth(std::max(ColumnsOwnWidth() + (Width() - ClientWidth()), least));
}

void TDBLookupGridEx::ColWidthsChanged() {
  // A fit to the window's width is not the columns' own width (nor their fields' display
  // width): those stay, for the next fit and for a drop-down sized to its columns.
  if (fitting_) {
    TCustomGrid::ColWidthsChanged();
    return;
  }
  TCustomDBGridEx::ColWidthsChanged();
}

void TDBLookupGridEx::KeepFittedWidths() {
  if (autoFit_) TCustomDBGridEx::ColWidthsChanged();
}

int32_t TDBLookupGridEx::ColumnsWidth() {
  const int32_t line = Options().Contains(dgColLines) ? GridLineWidth() : 0;
  int32_t width = 0;
  for (int c = 0; c < ColCount(); ++c) {
    // A hidden column is 0 wide and draws no line.
    const int dataCol = c - IndicatorOffset();
    if (dataCol >= 0 && dataCol < Columns()->Count() && !Columns()->Items(dataCol)->Visible()) continue;
    width += std::max(0, ColWidths(c)) + line;
  }
  return width;
}

void TDBLookupGridEx::FitColumns() {
  if (ColCount() < Columns()->Count() + IndicatorOffset()) return;
  // Hidden columns keep the width the layout gave them (none).
  std::vector<int> shown;
  for (int i = 0; i < Columns()->Count(); ++i) {
    if (Columns()->Items(i)->Visible()) shown.push_back(i);
  }
  const int n = static_cast<int>(shown.size());
  if (n == 0) return;
  TFlagScopeEx fitting(fitting_);
  const int32_t line = Options().Contains(dgColLines) ? GridLineWidth() : 0;
  int32_t total = 0;
  for (int i : shown) total += std::max<int32_t>(1, Columns()->Items(i)->Width());
  const int32_t room = std::max<int32_t>(n, ClientWidth() - n * line);
  // Shares of the room in proportion to the columns' own widths; the last takes the rest.
  int32_t used = 0;
  for (int k = 0; k < n; ++k) {
    const int32_t own = std::max<int32_t>(1, Columns()->Items(shown[k])->Width());
    const int32_t w = k + 1 == n ? room - used : static_cast<int32_t>(static_cast<int64_t>(room) * own / total);
    SetColWidths(shown[k] + IndicatorOffset(), std::max<int32_t>(1, w));
    used += w;
  }
}

void TDBLookupGridEx::LayoutRows() {
  if (layingOutRows_) {
    rowsPending_ = true;
    return;
  }
  TFlagScopeEx scope(layingOutRows_);
  // The base grid lays its own rows out again when a change of these (or of the bar) resizes
  // the window: the rows are laid out once more after it, a bounded number of times.
  for (int pass = 0; pass < 4; ++pass) {
    rowsPending_ = false;
    LayoutRowsOnce();
    if (!rowsPending_) break;
  }
}

void TDBLookupGridEx::LayoutRowsOnce() {
  const int fixed = FirstListRow();
  const int specialGridRow = SpecGridRow();
  int records = 1;
  if (DataLink()->Active()) {
    const int32_t rowHeight = std::max<int32_t>(1, DefaultRowHeight() + RowLineWidth());
    const int32_t room = ClientHeight() - TitleHeight() - SpecRowHeight();
    DataLink()->SetBufferCount(std::max(1, static_cast<int>(room / rowHeight)));
    records = std::max(1, DataLink()->RecordCount());
  }
  if (fixed < FixedRows()) SetFixedRows(fixed);
  TCustomGrid::SetRowCount(fixed + records);
  SetFixedRows(fixed);
  if (specialGridRow >= 0) SetRowHeights(specialGridRow, DefaultRowHeight());
  if (DataLink()->Active()) SetRow(fixed + DataLink()->ActiveRecord());
  if (autoFit_) FitColumns();
  UpdateListScrollBar();
  Invalidate();
}

void TDBLookupGridEx::UpdateListScrollBar() {
  if (!HandleAllocated() || updatingBar_) return;
  TFlagScopeEx scope(updatingBar_);
  TScrollInfo si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  TDataSet* ds = DataLink()->Active() ? DataLink()->DataSet() : nullptr;
  // A list whose rows are all on screen has nothing to scroll: its range stays empty and the
  // bar hidden (a list without record numbers still knows its count when it is full).
  const int shown = ds ? DataLink()->RecordCount() : 0;
  const bool allShown = !ds || shown < DataLink()->BufferCount() || ds->RecordCount() == shown;
  if (allShown) {
    si.nMax = 0;
  } else if (ds->IsSequenced()) {
    si.nMax = std::max(0, ds->RecordCount() - 1);
    si.nPage = static_cast<uint32_t>(std::max(1, DataLink()->BufferCount()));
    si.nPos = std::max(0, ds->RecNo() - 1 - DataLink()->ActiveRecord());
  } else {
    si.nMax = 4;
    si.nPos = ds->Bof() ? 0 : (ds->Eof() ? 4 : 2);
  }
  TScrollInfo now;
  now.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  if (GetScrollInfo(Handle(), SB_VERT, now) && now.nMin == si.nMin && now.nMax == si.nMax && now.nPage == si.nPage &&
      now.nPos == si.nPos) {
    return;
  }
  SetScrollInfo(Handle(), SB_VERT, si, true);
}

void TDBLookupGridEx::ScrollList(int distance) {
  searchText_.clear();
  if (!CanMoveList() || distance == 0) return;
  listLink_->DataSet()->MoveBy(distance);
}

void TDBLookupGridEx::WMVScroll(TWMScroll& message) {
  if (message.ScrollBar() != 0 || !CanMoveList()) {
    TCustomDBGridEx::WMVScroll(message);
    return;
  }
  TDataSet* ds = listLink_->DataSet();
  const int active = DataLink()->ActiveRecord();
  const int shown = DataLink()->RecordCount();
  const int page = std::max(1, DataLink()->BufferCount());
  searchText_.clear();
  switch (message.ScrollCode()) {
    case SB_LINEUP: ScrollList(-active - 1); break;
    case SB_LINEDOWN: ScrollList(shown - active); break;
    case SB_PAGEUP: ScrollList(-active - page); break;
    case SB_PAGEDOWN: ScrollList(shown - active - 1 + page); break;
    case SB_THUMBPOSITION: {
      TScrollInfo si;
      si.fMask = SIF_RANGE | SIF_POS;
      GetScrollInfo(Handle(), SB_VERT, si);
      const int32_t pos = message.Pos();
      if (pos <= si.nMin) {
        ds->First();
      } else if (pos >= si.nMax || (ds->IsSequenced() && pos + page > si.nMax)) {
        ds->Last();
      } else if (ds->IsSequenced()) {
        ds->SetRecNo(pos + 1);
      }
      break;
    }
    default:
      break;
  }
  UpdateListScrollBar();
}

void TDBLookupGridEx::UpdateAutoScroll(int32_t y) {
  const int direction = y < 0 ? -1 : (y >= ClientHeight() ? 1 : 0);
  if (direction == 0 || !HandleAllocated()) {
    StopAutoScroll();
    return;
  }
  const int32_t distance = direction < 0 ? -y : y - ClientHeight() + 1;
  const uint32_t interval = static_cast<uint32_t>(std::max<int64_t>(0, 200 - 15 * static_cast<int64_t>(distance)));
  if (direction == autoScroll_ && interval == autoScrollInterval_) return;
  autoScroll_ = direction;
  autoScrollInterval_ = interval;
  SetTimer(Handle(), kAutoScrollTimer, interval);
}

void TDBLookupGridEx::StopAutoScroll() {
  if (autoScroll_ == 0) return;
  autoScroll_ = 0;
  autoScrollInterval_ = 0;
  if (HandleAllocated()) KillTimer(Handle(), kAutoScrollTimer);
}

void TDBLookupGridEx::WMTimer(TWMTimer& message) {
  if (message.TimerID() != kAutoScrollTimer) {
    TCustomDBGridEx::WMTimer(message);
    return;
  }
  if (autoScroll_ == 0 || !tracking_) {
    StopAutoScroll();
    return;
  }
  uint16_t key = autoScroll_ < 0 ? VK_UP : VK_DOWN;
  KeyDown(key, {});
}

void TDBLookupGridEx::InternalLayout() {
  TCustomDBGridEx::InternalLayout();
  // The base layout shows its horizontal bar by its own fitting, which the list's leaves off:
  // while the list fits its columns the bar stays hidden, or it would take a row's room from
  // a pop-up sized for whole rows.
  if (autoFit_) SetScrollBars(ssNone);
  LayoutRows();
}

// The base grid sets its bar from its own rows; the list's bar is set after it.
void TDBLookupGridEx::CreateWnd() {
  TCustomDBGridEx::CreateWnd();
  UpdateListScrollBar();
}

void TDBLookupGridEx::LayoutChanged() {
  TCustomDBGridEx::LayoutChanged();
  UpdateListScrollBar();
}

void TDBLookupGridEx::TopLeftChanged() {
  TCustomDBGridEx::TopLeftChanged();
  UpdateListScrollBar();
}

void TDBLookupGridEx::LinkActive(bool value) {
  TCustomDBGridEx::LinkActive(value);
  LayoutRows();
}

// The rows of the window are this grid's own (the special row lies above them): the data
// grid's own row layout is not run for a change of the list or of the size.
void TDBLookupGridEx::DataChanged() {
  if (!HandleAllocated() && !DataLink()->Active()) return;
  LayoutRows();
}

void TDBLookupGridEx::Scroll(int) { LayoutRows(); }

void TDBLookupGridEx::Resize() {
  TCustomGrid::Resize();
  LayoutRows();
}

bool TDBLookupGridEx::SelectCell(int32_t, int32_t) {
  // The selected row follows the list (and the special row); the base grid's own cell
  // selection moves only when the rows are laid out.
  return layingOutRows_;
}

// --- Drawing ---

void TDBLookupGridEx::DrawCell(int32_t col, int32_t row, const TRect& rect, TGridDrawState state) {
  if (row < TitleOffset()) {
    TCustomDBGridEx::DrawCell(col, row, rect, state);
    return;
  }
  TCanvas& c = Canvas();
  const int dataCol = col - IndicatorOffset();
  TColumnEx* column = dataCol >= 0 && dataCol < Columns()->Count() ? Columns()->Items(dataCol) : nullptr;
  const TAlignment alignment = column ? column->Alignment() : taLeftJustify;
  if (row == SpecGridRow()) {
    // Each column's own special cell, else the special row's cell of that column.
    auto* specCell = dynamic_cast<TDBLookupGridColumnEx*>(column);
    c.Font().Assign(specCell ? &specCell->SpecCell()->Font() : &specRow_->Font());
    if (specRowCurrent_) {
      c.Brush().SetColor(clHighlight);
      c.Font().SetColor(clHighlightText);
    } else {
      c.Brush().SetColor(specCell ? specCell->SpecCell()->Color() : specRow_->Color());
    }
    c.FillRect(rect);
    const std::string text = specCell ? specCell->SpecCell()->Text() : specRow_->CellText(dataCol);
    WriteTextEx(c, rect, false, 0, 0, false, false, tlTopEx, alignment, text, 2, 2);
    if (specRowCurrent_ && col == ColCount() - 1) c.DrawFocusRect(BoxRect(FixedCols(), row, ColCount() - 1, row));
    return;
  }
  const int dataRow = row - FirstListRow();
  bool keyRow = false;
  if (listActive_ && !specRowCurrent_ && dataRow >= 0 && dataRow < DataLink()->RecordCount()) {
    const int saved = DataLink()->ActiveRecord();
    DataLink()->SetActiveRecord(dataRow);
    keyRow = VarEqualsEx(CurrentKey(), keyValue_);
    DataLink()->SetActiveRecord(saved);
  }
  c.Font().Assign(&Font());
  if (keyRow) {
    c.Brush().SetColor(clHighlight);
    c.Font().SetColor(clHighlightText);
  } else {
    c.Brush().SetColor(Color());
  }
  c.FillRect(rect);
  WriteTextEx(c, rect, false, 0, 0, false, false, tlTopEx, alignment, CellText(dataCol, dataRow), 2, 2);
}

// --- Keys ---

bool TDBLookupGridEx::CanMoveList() const {
  return listActive_ && listLink_->DataSet() && !listLink_->DataSet()->IsEmpty();
}

void TDBLookupGridEx::KeyDown(uint16_t& key, TShiftState shift) {
  if (!CanMoveList()) {
    TCustomDBGridEx::KeyDown(key, shift);
    return;
  }
  TDataSet* ds = listLink_->DataSet();
  // Left and Right move the list only when there is nothing to scroll sideways.
  const bool sideways = ColumnsWidth() <= ClientWidth();
  const int page = std::max(1, DataLink()->BufferCount() - 1);
  int step = 0;
  switch (key) {
    case VK_UP: step = -1; break;
    case VK_DOWN: step = 1; break;
    case VK_PRIOR: step = -page; break;
    case VK_NEXT: step = page; break;
    case VK_LEFT: step = sideways ? -1 : 0; break;
    case VK_RIGHT: step = sideways ? 1 : 0; break;
    case VK_HOME:
    case VK_END: break;
    default:
      TCustomDBGridEx::KeyDown(key, shift);
      return;
  }
  if (step == 0 && key != VK_HOME && key != VK_END) {
    TCustomDBGridEx::KeyDown(key, shift);
    return;
  }
  searchText_.clear();
  if (key == VK_END) {
    ds->Last();
    SelectCurrent();
  } else if (step < 0 || key == VK_HOME) {
    if (!specRowCurrent_) {
      if (key == VK_HOME) {
        ds->First();
      } else {
        ds->MoveBy(step);
      }
    }
    // Past the first row with the special row shown, the special row is next.
    if (SpecRowVisible() && (specRowCurrent_ || ds->Bof())) {
      SelectSpecRow();
    } else {
      SelectCurrent();
    }
  } else {
    if (specRowCurrent_) {
      ds->First();  // the first list row, whatever the step
    } else {
      ds->MoveBy(step);
    }
    SelectCurrent();
  }
  key = 0;
}

void TDBLookupGridEx::KeyPress(char& key) {
  // OnKeyPress only: the characters are this grid's search, not the data grid's.
  TCustomControl::KeyPress(key);
  const auto c = static_cast<uint8_t>(key);
  if (c == 8 || c == 27) {
    searchText_.clear();
    return;
  }
  const bool plainString = listTextField_ && listTextField_->DataType() == ftString &&
                           (listTextField_->FieldKind() == fkData || listTextField_->FieldKind() == fkInternalCalc);
  if (c < 32 || !plainString || !CanMoveList()) return;
  key = 0;
  const uint32_t now = GetTickCount();
  if (now - g_lastSearchTick > kLookupSearchPauseMs) searchText_.clear();
  g_lastSearchTick = now;
  std::string ch(1, static_cast<char>(c));
  TMsg next;
  if (mbcs::IsLeadByte(c) && HandleAllocated() && PeekMessage(next, Handle(), WM_CHAR, WM_CHAR, PM_REMOVE)) {
    ch += static_cast<char>(next.wParam & 0xFF);
  }
  // Whole characters only, and never past the limit.
  if (searchText_.size() + ch.size() > kLookupSearchMaxBytes) return;
  const std::string text = searchText_ + ch;
  try {
    if (listLink_->DataSet()->Locate(listTextField_->FieldName(), Variant(text), TLocateOptions{loCaseInsensitive, loPartialKey})) {
      SelectCurrent();
      searchText_ = text;
    }
  } catch (const std::exception&) {
    // A failed search is not the user's concern: the text is kept for the next key.
    searchText_ = text;
  }
}

void TDBLookupGridEx::WMGetDlgCode(TWMGetDlgCode& message) { message.Result() = DLGC_WANTARROWS | DLGC_WANTCHARS; }

void TDBLookupGridEx::WMSetFocus(TWMSetFocus& message) {
  searchText_.clear();
  TCustomDBGridEx::WMSetFocus(message);
  Invalidate();
}

// --- Mouse ---

int TDBLookupGridEx::RowHit(int32_t x, int32_t y) {
  const TGridCoord cell = MouseCoord(x, y);
  if (cell.X < 0 || cell.Y < 0) return kNoRowHit;
  if (cell.Y == SpecGridRow()) return kSpecRowHit;
  const int index = cell.Y - FirstListRow();
  if (index < 0 || !DataLink()->Active() || index >= DataLink()->RecordCount()) return kNoRowHit;
  return index;
}

void TDBLookupGridEx::SelectHit(int hit) {
  if (!CanMoveList()) return;
  if (hit == kSpecRowHit) {
    if (!specRowCurrent_) SelectSpecRow();
    return;
  }
  if (hit < 0) return;
  const int distance = hit - DataLink()->ActiveRecord();
  if (distance == 0 && !specRowCurrent_ && VarEqualsEx(CurrentKey(), keyValue_)) return;
  if (distance != 0) listLink_->DataSet()->MoveBy(distance);
  SelectCurrent();
}

void TDBLookupGridEx::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  const int hit = RowHit(x, y);
  if (hit == kNoRowHit && IsPopup()) {
    // The pop-up never takes the focus, which the data grid's presses need: its titles are
    // sized and moved by the base grid alone, and their buttons pressed for sort marking.
    TGridDrawInfo info;
    CalcDrawInfo(info);
    TGridState state = gsNormal;
    int32_t index = -1, pos = 0, ofs = 0;
    CalcSizingState(x, y, state, index, pos, ofs, info);
    if (state == gsNormal && PressTitleButton(button, x, y)) return;
    TCustomGrid::MouseDown(button, shift, x, y);
    return;
  }
  if (hit == kNoRowHit) {
    TCustomDBGridEx::MouseDown(button, shift, x, y);
    return;
  }
  TCustomControl::MouseDown(button, shift, x, y);  // OnMouseDown
  if (button != mbLeft) return;
  const bool onCurrent = hit == kSpecRowHit ? specRowCurrent_ : (!specRowCurrent_ && hit == DataLink()->ActiveRecord());
  if (shift.Contains(ssDouble) && onCurrent) {
    DblClick();
    return;
  }
  searchText_.clear();
  if (!IsPopup() && CanFocus() && !Focused()) SetFocus();
  SelectHit(hit);
  tracking_ = true;
}

void TDBLookupGridEx::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  if (tracking_ && shift.Contains(ssLeft)) UpdateAutoScroll(y);
  const bool buttons = shift.Contains(ssLeft) || shift.Contains(ssRight) || shift.Contains(ssMiddle);
  const bool follow = (IsPopup() && !buttons) || (tracking_ && shift.Contains(ssLeft));
  if (!follow || GridState() != gsNormal) {
    TCustomDBGridEx::MouseMove(shift, x, y);
    return;
  }
  TCustomControl::MouseMove(shift, x, y);  // OnMouseMove
  int hit = RowHit(x, y);
  // Below the last row counts as the last row shown.
  if (hit == kNoRowHit && DataLink()->Active() && x >= 0 && x < ClientWidth() && DataLink()->RecordCount() > 0) {
    const TRect last = CellRect(FixedCols(), FirstListRow() + DataLink()->RecordCount() - 1);
    if (!last.IsEmpty() && y >= last.Bottom) hit = DataLink()->RecordCount() - 1;
  }
  if (hit != kNoRowHit) SelectHit(hit);
}

void TDBLookupGridEx::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  if (button == mbLeft) {
    tracking_ = false;
    StopAutoScroll();
  }
  TCustomDBGridEx::MouseUp(button, shift, x, y);
}

bool TDBLookupGridEx::DoMouseWheelDown(TShiftState shift, TPoint mousePos) {
  if (TCustomControl::DoMouseWheelDown(shift, mousePos)) return true;
  // The row just below the last one shown; the key stays.
  ScrollList(DataLink()->RecordCount() - DataLink()->ActiveRecord());
  return true;
}

bool TDBLookupGridEx::DoMouseWheelUp(TShiftState shift, TPoint mousePos) {
  if (TCustomControl::DoMouseWheelUp(shift, mousePos)) return true;
  ScrollList(-DataLink()->ActiveRecord() - 1);
  return true;
}

// --- TPopupDataGridEx ---

TPopupDataGridEx::TPopupDataGridEx(TComponent* owner) : TDBLookupGridEx(owner) {
  SetVisible(false);
  SetBorderStyle(bsNone);
  grip_ = new TSizeGripEx(this);
  grip_->SetParent(this);
  grip_->SetVisible(false);
  grip_->OnParentResized = [this](TObject*) {
    userResized_ = true;
    KeepFittedWidths();
  };
}

void TPopupDataGridEx::CreateParams(TCreateParams& params) {
  TDBLookupGridEx::CreateParams(params);
  borderWidth_ = Ctl3D() ? 2 : 0;
  DropDownWindowParamsEx(params, Ctl3D());
}

void TPopupDataGridEx::WMNCCalcSize(TMessage& message) {
  TDBLookupGridEx::WMNCCalcSize(message);
  InsetDropDownClientEx(message, borderWidth_);
}

void TPopupDataGridEx::WMNCPaint(TMessage& message) {
  TDBLookupGridEx::WMNCPaint(message);
  if (borderWidth_ > 0) PaintDropDownFrameEx(*this, false);
}

void TPopupDataGridEx::Resize() {
  TDBLookupGridEx::Resize();
  if (grip_) grip_->UpdatePosition();
}

void TPopupDataGridEx::Dispatch(TMessage& message) {
  if (message.Msg == WM_MOUSEACTIVATE) {
    message.Result = MA_NOACTIVATE;
    return;
  }
  if (message.Msg == WM_SIZEGRIP_OR_LAYOUT) {
    grip_->Perform(message.Msg, message.WParam, message.LParam);
    return;
  }
  TDBLookupGridEx::Dispatch(message);
}

void TPopupDataGridEx::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  const bool busy = MouseStateBusy();
  TDBLookupGridEx::MouseUp(button, shift, x, y);
  if (busy || button != mbLeft) return;
  if (!PtInRect(ClientRect(), {x, y})) {
    if (OnCloseUpEx) OnCloseUpEx(this, false);
    return;
  }
  // Over the titles or empty space the release chooses nothing.
  if (RowHit(x, y) != kNoRowHit && OnCloseUpEx) OnCloseUpEx(this, true);
}
