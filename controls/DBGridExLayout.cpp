// The data grid's geometry and its reactions to the data link: the layout pass (default
// columns, the field map, frozen and hidden columns, row and title heights, auto-fit widths),
// the row count with the footer band kept at the bottom, the scroll bars, the deferred layout
// (message 1124, one at a time), the data-link notifications, and the editor's text going
// back into the record by the column's kind.
//
// Locks: BeginLayout/EndLayout count a layout lock inside an update lock; whatever asks for a
// layout while a lock is held is laid out once, by the outermost EndLayout.
#include <algorithm>
#include <cstdlib>

#include "controls/DBGridEx.h"
#include "controls/DBGridExEditor.h"
#include "platform/dataset/FieldTypes.h"
#include "platform/gui/FrameDrawing.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/ScrollBars.h"
#include "platform/gui/SysMetrics.h"
#include "platform/gui/WindowCore.h"
#include "platform/gui/WindowPaint.h"

namespace {

constexpr int32_t kIndicatorWidth = 11;
constexpr int32_t kTextMargin = 4;

// The height of each level of a title tree: a node's caption measured word-wrapped in its
// width, plus the margin; a level takes its tallest node with that node's subtree; each node
// keeps the level's height less its own subtree's.
int32_t MeasureTitleLevel(THeadTreeNode* first, const std::function<int32_t(THeadTreeNode*)>& measure) {
  if (!first) return 0;
  int32_t level = 0;
  THeadTreeNode* node = first;
  do {
    level = std::max(level, measure(node) + MeasureTitleLevel(node->Child, measure));
    node = node->Next;
  } while (node != first);
  node = first;
  do {
    node->Height = level - MeasureTitleLevel(node->Child, measure);
    node = node->Next;
  } while (node != first);
  return level;
}

}  // namespace

// ---- Locks ----

void TCustomDBGridEx::BeginLayout() {
  ++updateLock_;
  if (layoutLock_ == 0) columns_->BeginUpdate();
  ++layoutLock_;
}

void TCustomDBGridEx::EndLayout() {
  if (layoutLock_ == 1) {
    // The collection's own end-of-update notice would lay out a second time.
    const bool wasLayingOut = layingOut_;
    layingOut_ = true;
    try {
      columns_->EndUpdate();
    } catch (...) {
      layingOut_ = wasLayingOut;
      layoutLock_ = 0;
      EndUpdate();
      throw;
    }
    layingOut_ = wasLayingOut;
    layoutLock_ = 0;
    EndUpdate();
    InternalLayout();
    return;
  }
  if (layoutLock_ > 0) --layoutLock_;
  EndUpdate();
}

void TCustomDBGridEx::CancelLayout() {
  if (layoutLock_ == 1) {
    const bool wasLayingOut = layingOut_;
    layingOut_ = true;
    columns_->EndUpdate();
    layingOut_ = wasLayingOut;
  }
  if (layoutLock_ > 0) --layoutLock_;
  EndUpdate();
}

void TCustomDBGridEx::GridLayoutChanged() {
  if (layoutLock_ > 0 || updateLock_ > 0 || layingOut_) return;
  BeginLayout();
  EndLayout();
}

void TCustomDBGridEx::DeferLayout() {
  if (!HandleAllocated()) return;
  TMsg waiting;
  if (!PeekMessage(waiting, Handle(), WM_DEFERREDLAYOUTEX, WM_DEFERREDLAYOUTEX, PM_NOREMOVE)) {
    PostMessage(Handle(), WM_DEFERREDLAYOUTEX, 0, 0);
  }
}

void TCustomDBGridEx::WndProc(TMessage& message) {
  if (message.Msg == WM_DEFERREDLAYOUTEX) {
    GridLayoutChanged();
    message.Result = 0;
    return;
  }
  if (FilterRowMessageEx(message)) return;
  TCustomGrid::WndProc(message);
  FilterRowAfterMessageEx(message);
}

// ---- The layout pass ----

void TCustomDBGridEx::MapColumnsByName() {
  dataLink_->ClearMapping();
  const bool active = dataLink_->Active();
  for (int i = 0; i < columns_->Count(); ++i) {
    TColumnEx* column = columns_->Items(i);
    column->field_ = nullptr;  // found again by name on the next read
    if (active) dataLink_->AddMapping(column->FieldName());
  }
}

void TCustomDBGridEx::RebuildColumns() {
  if (columns_->State() == cstCustomized) {
    MapColumnsByName();
    return;
  }
  dataLink_->ClearMapping();
  TDataSet* ds = dataLink_->DataSet();
  const bool active = dataLink_->Active();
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


int32_t TCustomDBGridEx::LineWidth(bool rows) const {
  return options_.Contains(rows ? dgRowLines : dgColLines) ? GridLineWidth() : 0;
}

int32_t TCustomDBGridEx::ColExtent(int32_t col) const {
  const int dataCol = col - IndicatorOffset();
  if (dataCol >= 0 && dataCol < columns_->Count() && !columns_->Items(dataCol)->Visible()) return -LineWidth(false);
  return ColWidths(col);
}

void TCustomDBGridEx::InternalLayout() {
  if (ComponentState().Contains(csLoading) || layingOut_) return;
  if (HandleAllocated()) {
    TMsg pending;
    PeekMessage(pending, Handle(), WM_DEFERREDLAYOUTEX, WM_DEFERREDLAYOUTEX, PM_REMOVE);
  }
  layingOut_ = true;
  ++layoutPasses_;
  try {
    RebuildColumns();
    visibleColumns_.clear();
    for (int i = 0; i < columns_->Count(); ++i) {
      if (columns_->Items(i)->Visible()) visibleColumns_.push_back(columns_->Items(i));
    }
    // Hidden columns inside the frozen area (and right after it) do not count as frozen ones.
    int hidden = 0;
    int visibleSeen = 0;
    for (int i = 0; i < columns_->Count(); ++i) {
      const bool visible = columns_->Items(i)->Visible();
      if (visibleSeen < frozenCols_) {
        if (visible) {
          ++visibleSeen;
        } else {
          ++hidden;
        }
      } else if (!visible) {
        ++hidden;
      } else {
        break;
      }
    }
    if (visibleColumns_.empty() && hidden > 0) --hidden;
    const int indicator = IndicatorOffset();
    const int dataCols = std::max(1, columns_->Count());
    SetColCount(indicator + dataCols);
    int fixed = !dataLink_->Active() && columns_->State() == cstDefault ? indicator + hidden
                                                                        : indicator + frozenCols_ + hidden;
    fixed = std::clamp(fixed, 0, ColCount() - 1);
    SetFixedCols(fixed);
    UpdateRowHeights();
    UpdateTitleHeight();
    // The horizontal bar: off while the widths fill the room.
    const bool horz = !autoFitColWidths_ && horzScrollBar_->Visible() && !horzScrollBar_->ExtScrollBar();
    SetScrollBars(horz ? ssHorizontal : ssNone);
    SetColumnAttributes();
    if (autoFitColWidths_ && HandleAllocated()) {
      AutoFitWidths();
      SetColumnAttributes();
    }
    leaves_.clear();
    headTree_->Union();
    if (useMultiTitle_ && options_.Contains(dgTitles)) {
      const int32_t lineWidth = LineWidth(false);
      std::vector<TTitleLeafInfo> infos;
      for (int i = 0; i < columns_->Count(); ++i) {
        TColumnEx* column = columns_->Items(i);
        infos.push_back({column->Title()->Caption(), ColExtent(i + indicator), column->Title()->SortMarker() != smNoneEx,
                         column});
      }
      leaves_ = BuildTitleTree(*headTree_, infos, RowHeights(0), lineWidth);
      TCanvas& c = Canvas();
      const int32_t measured = MeasureTitleLevel(headTree_->Child, [&](THeadTreeNode* node) -> int32_t {
        if (node->Width <= 0) return 0;
        // A column's own caption in its title font; a parent over several in the grid's.
        c.Font().Assign(node->Column ? &node->Column->Title()->Font() : titleFont_.get());
        if (node->Column && node->Column->Title()->Orientation() == tohVertical) {
          return c.TextWidth(node->Text) + 6;
        }
        TRect r{0, 0, std::max(1, node->Width - 4), 0};
        c.DrawText(node->Text.empty() ? " " : node->Text, r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        return r.Height() + vTitleMargin_;
      });
      SetRowHeights(0, std::max(1, measured - (optionsEx_.Contains(dghFixed3D) ? 1 : 3)));
    }
    UpdateRowCount();
    UpdateScrollBars();
    if (selection_->SelectionType() == gstColumns) {
      // Selected columns that are gone leave no column selection behind (it would keep the
      // editor closed while nothing shows selected).
      selection_->Columns()->Refresh();
      selection_->UpdateState();
    }
    UpdateFilterEdit(false);
  } catch (...) {
    layingOut_ = false;
    throw;
  }
  layingOut_ = false;
  EditorFollowsLayout();
  Invalidate();
}

// An editor that must close (its column hidden or gone, its cell no longer editable) hands
// the keyboard back to the grid first: hidden while focused, it would leave the focus nowhere.
void TCustomDBGridEx::FocusBeforeEditorCloses() {
  TInplaceEdit* editor = InplaceEditor();
  if (!editor || !editor->Visible() || !editor->Focused() || !CanFocus()) return;
  if (!CanEditShow() || CellRect(Col(), Row()).IsEmpty()) SetFocus();
}

// An open editor takes the new layout at once: its column may have changed its settings
// (read-only, pick list, colour), or the current cell may now be another field's, whose
// editor must not show, nor post, the old field's text. What the user typed stays while the
// cell is still the same field's.
void TCustomDBGridEx::EditorFollowsLayout() {
  auto* editor = dynamic_cast<TDBGridInplaceEdit*>(InplaceEditor());
  if (!EditorMode() || !editor || !editor->Visible()) return;
  const TField* field = SelectedField();
  const bool keepTyped = editor->Modified() && field && editor->LoadedField() == field;
  const std::string typed = editor->Text();
  FocusBeforeEditorCloses();
  UpdateEdit();
  if (keepTyped && editor->Visible() && !editor->ReadOnly()) {
    editor->SetText(typed);
    editor->SetModified(true);
  }
}

void TCustomDBGridEx::UpdateRowHeights() {
  TCanvas& c = Canvas();
  c.Font().Assign(&Font());
  const int32_t wg = std::max(1, c.TextHeight("Wg"));
  const TTextMetric tm = c.TextMetrics();
  const int32_t spacing = (flat_ ? 1 : 3) + LineWidth(true);
  int32_t height = 0;
  if (rowHeight_ < 1 && rowLines_ < 1) {
    height = wg + spacing;
  } else {
    height = (tm.Height + tm.ExternalLeading) * rowLines_ + rowHeight_;
  }
  if (optionsEx_.Contains(dghFitRowHeightToText)) {
    const int32_t available = height - spacing;
    const int32_t lines = available / wg;
    const int32_t rest = available % wg;
    height = rest <= wg / 2 && lines > 0 ? lines * wg + spacing : (lines + 1) * wg + spacing;
    rowLines_ = (height - spacing) / wg;
    rowHeight_ = spacing;
  }
  height = std::max(1, height);
  if (DefaultRowHeight() != height) SetDefaultRowHeight(height);
  // Edit buttons: a scroll bar wide, or as wide as a row too low for one.
  int32_t button = flat_ ? GetSystemMetrics(SM_CXVSCROLL) * 3 / 4 + 1 : GetSystemMetrics(SM_CXVSCROLL);
  if (height <= (button * 3 + 1) / 2) button = height;
  editButtonWidth_ = button;
  multiLine_ = height > tm.Height + tm.InternalLeading + tm.ExternalLeading + kTextMargin;
}

void TCustomDBGridEx::UpdateTitleHeight() {
  if (options_.Contains(dgTitles)) SetRowHeights(0, MeasuredTitleHeight());
}

int32_t TCustomDBGridEx::MeasuredTitleHeight() {
  // The tallest of the columns' title fonts sets the row, so that no title is cut; the
  // grid's own title font only when there is no column.
  TCanvas& c = Canvas();
  c.Font().Assign(titleFont_.get());
  int32_t text = c.TextHeight("Wg");
  TTextMetric tm = c.TextMetrics();
  for (int i = 0; i < columns_->Count(); ++i) {
    c.Font().Assign(&columns_->Items(i)->Title()->Font());
    const int32_t h = c.TextHeight("Wg");
    if (i == 0 || h > text) {
      text = h;
      tm = c.TextMetrics();
    }
  }
  int32_t height = text + kTextMargin;
  if (titleHeight_ != 0 || titleLines_ != 0) {
    height = titleLines_ * tm.Height + tm.ExternalLeading + 2 + titleHeight_ + (options_.Contains(dgRowLines) ? 1 : 0);
  }
  return std::max(1, height);
}

void TCustomDBGridEx::SetColumnAttributes() {
  const int indicator = IndicatorOffset();
  for (int i = 0; i < columns_->Count(); ++i) {
    TColumnEx* column = columns_->Items(i);
    // A hidden column is 0 wide (the base grid has no narrower width); ColExtent takes the
    // room of its line away as well, and the line is not drawn.
    const int32_t width = column->Visible() ? column->Width() : 0;
    if (i + indicator < ColCount() && ColWidths(i + indicator) != width) SetColWidths(i + indicator, width);
  }
  if (indicator && ColWidths(0) != kIndicatorWidth) SetColWidths(0, kIndicatorWidth);
}

void TCustomDBGridEx::AutoFitWidths() {
  std::vector<TColumnEx*> fitted;
  for (TColumnEx* column : visibleColumns_) {
    column->fixedByLimits_ = false;
    if (column->baseWidth_ <= 0) column->baseWidth_ = column->Width();
  }
  const int visibleCount = static_cast<int>(visibleColumns_.size());
  int32_t room = 0;
  int32_t given = 0;
  TColumnEx* last = nullptr;
  for (int pass = 0; pass <= visibleCount; ++pass) {
    int64_t sumBase = 0;
    int64_t others = 0;
    for (TColumnEx* column : visibleColumns_) {
      if (column->autoFitColWidth_ && !column->fixedByLimits_) {
        sumBase += column->baseWidth_;
      } else {
        others += column->Width();
      }
    }
    room = static_cast<int32_t>(std::max<int64_t>(0, std::max(ClientWidth(), minAutoFitWidth_) - others));
    if (options_.Contains(dgIndicator)) room -= kIndicatorWidth;
    if (options_.Contains(dgColLines)) room -= visibleCount;
    if (options_.Contains(dgIndicator) && options_.Contains(dgColLines)) room -= 1;
    room = std::max(0, room);
    given = 0;
    last = nullptr;
    bool newlyFixed = false;
    for (TColumnEx* column : visibleColumns_) {
      if (!column->autoFitColWidth_ || column->fixedByLimits_) continue;
      const int32_t width = sumBase > 0 ? MulDiv(room, column->baseWidth_, SaturateInt(sumBase)) : 0;
      int32_t limited = width;
      if (column->minWidth_ > 0 && limited < column->minWidth_) limited = column->minWidth_;
      if (column->maxWidth_ > 0 && limited > column->maxWidth_) limited = column->maxWidth_;
      column->width_ = limited;
      column->assigned_.Include(avWidth);
      if (limited != width) {
        column->fixedByLimits_ = true;
        newlyFixed = true;
      } else {
        given += limited;
        last = column;
      }
    }
    if (!newlyFixed) break;
  }
  if (last) last->width_ = std::max(0, last->width_ + room - given);
}

int32_t TCustomDBGridEx::FooterBandHeight() const {
  if (footerRowCount_ <= 0) return 0;
  const int32_t lw = LineWidth(true);
  return footerRowCount_ * (DefaultRowHeight() + lw);
}

void TCustomDBGridEx::UpdateRowCount() {
  const int titles = TitleOffset();
  const int32_t lw = LineWidth(true);
  const int footerRows = footerRowCount_ > 0 ? footerRowCount_ + 1 : 0;
  const int oldRowCount = RowCount();
  // The filter row is as high as a data row.
  auto fitFilterRow = [this, titles] {
    for (int i = titles - FilterRowCount(); i < titles && i < RowCount(); ++i) {
      if (RowHeights(i) != DefaultRowHeight()) SetRowHeights(i, DefaultRowHeight());
    }
  };
  fitFilterRow();
  int records = 1;
  if (memTable_) {
    records = std::max(1, dataLink_->Active() ? memTable_->GetRecordsCount() : 0);
    if (RowCount() <= titles) SetRowCount(titles + 1);
    SetFixedRows(titles);
    // The cursor first leaves rows that are about to go.
    if (Row() >= titles + records) MoveColRow(Col(), titles + records - 1, true, false);
    SetRowCount(titles + records);
    fitFilterRow();
    for (int i = titles; i < RowCount(); ++i) {
      if (RowHeights(i) != DefaultRowHeight()) SetRowHeights(i, DefaultRowHeight());
    }
    UpdateActive();
    FetchForView();
    if (oldRowCount != RowCount()) Invalidate();
    return;
  }
  if (dataLink_->Active()) {
    int32_t fixedHeight = FooterBandHeight() + (footerRowCount_ > 0 ? lw : 0);
    for (int i = 0; i < titles && i < RowCount(); ++i) fixedHeight += RowHeights(i) + lw;
    const int32_t pitch = std::max<int32_t>(1, DefaultRowHeight() + lw);
    dataLink_->SetBufferCount(std::max(1, (ClientHeight() - fixedHeight) / pitch));
    records = std::max(1, dataLink_->RecordCount());
  }
  // Fixed rows first: the base grid needs more rows than fixed ones.
  if (RowCount() <= titles) SetRowCount(titles + 1);
  SetFixedRows(titles);
  SetRowCount(titles + records + footerRows);
  fitFilterRow();
  // Rows that were the spacer before the record count changed get their height back.
  for (int i = titles; i < titles + records; ++i) {
    if (RowHeights(i) != DefaultRowHeight()) SetRowHeights(i, DefaultRowHeight());
  }
  if (footerRows > 0) {
    for (int i = titles + records; i < RowCount(); ++i) {
      if (RowHeights(i) != DefaultRowHeight()) SetRowHeights(i, DefaultRowHeight());
    }
    // The spacer row takes what is left, so the footers sit at the bottom.
    int64_t used = 0;
    for (int i = 0; i < RowCount(); ++i) {
      if (i != titles + records) used += RowHeights(i) + lw;
    }
    const int32_t spacer = static_cast<int32_t>(std::max<int64_t>(0, ClientHeight() - used - lw));
    if (RowHeights(titles + records) != spacer) SetRowHeights(titles + records, spacer);
  }
  UpdateActive();
  if (oldRowCount != RowCount()) Invalidate();
}

void TCustomDBGridEx::UpdateActive() {
  if (!dataLink_->Active() || !HandleAllocated()) return;
  if (memTable_) {
    const int index = memTable_->GetActiveRecNo();
    const int row = TitleOffset() + std::max(0, index);
    if (row >= RowCount() || row == Row()) return;
    InvalidateRow(Row());
    if (!options_.Contains(dgAlwaysShowEditor)) HideEditor();
    MoveColRow(Col(), row, true, true);  // brought into view
    InvalidateRow(row);
    if (EditorMode()) InvalidateEditor();
    return;
  }
  const int row = TitleOffset() + dataLink_->ActiveRecord();
  if (row >= RowCount() || row == Row()) return;
  if (!options_.Contains(dgAlwaysShowEditor)) HideEditor();
  MoveColRow(Col(), row, true, false);
  if (EditorMode()) InvalidateEditor();
}

int TCustomDBGridEx::VisibleDataRowCount() const {
  return dataLink_->Active() ? dataLink_->RecordCount() : 0;
}

// ---- Whole-data-set row mode ----

void TCustomDBGridEx::SetUseMemTable(bool value) {
  useMemTable_ = value;
  UpdateMemTable();
}

void TCustomDBGridEx::UpdateMemTable() {
  TDataSet* ds = dataLink_->DataSet();
  IMemTableEx* found = useMemTable_ && ds && footerRowCount_ == 0 ? dynamic_cast<IMemTableEx*>(ds) : nullptr;
  if (found == memTable_) return;
  memTable_ = found;
  if (found) ds->FreeNotification(this);
  GridLayoutChanged();
}

int TCustomDBGridEx::CurrentDataRow() const {
  if (memTable_) return memTable_->GetActiveRecNo();
  return dataLink_->ActiveRecord();
}

int TCustomDBGridEx::DataRowCount() const {
  if (!dataLink_->Active()) return 0;
  return memTable_ ? memTable_->GetRecordsCount() : dataLink_->RecordCount();
}

void TCustomDBGridEx::WithDataRow(int dataRow, const std::function<void()>& f) {
  if (memTable_) {
    instantReading_ = true;
    memTable_->InstantReadEnter(dataRow);
    try {
      f();
    } catch (...) {
      memTable_->InstantReadLeave();
      instantReading_ = false;
      throw;
    }
    memTable_->InstantReadLeave();
    instantReading_ = false;
    return;
  }
  const int saved = dataLink_->ActiveRecord();
  dataLink_->SetActiveRecord(dataRow);
  try {
    f();
  } catch (...) {
    dataLink_->SetActiveRecord(saved);
    throw;
  }
  dataLink_->SetActiveRecord(saved);
}

void TCustomDBGridEx::FetchForView() {
  if (!memTable_ || !HandleAllocated() || !dataLink_->Active() || instantReading_) return;
  TGridDrawInfo info;
  CalcDrawInfo(info);
  if (info.Vert.GridBoundary < info.Vert.GridExtent) {
    memTable_->FetchRecords((info.Vert.GridExtent - info.Vert.GridBoundary) / std::max(1, DefaultRowHeight()) + 1);
  } else if (info.Vert.LastFullVisibleCell >= RowCount() - 1) {
    memTable_->FetchRecords(1);
  }
}

void TCustomDBGridEx::TopLeftChanged() {
  TCustomGrid::TopLeftChanged();
  UpdateHorzExtScrollBar();
  UpdateFilterEdit(false);
  if (!memTable_) return;
  FetchForView();
  UpdateVertScrollBar();
}

void TCustomDBGridEx::CalcDrawInfoXY(TGridDrawInfo& info, int32_t useWidth, int32_t useHeight) {
  InitAxisInfo(info, useWidth, useHeight);
  info.Horz.GetExtent = [this](int32_t col) { return ColExtent(col); };
  info.Vert.ScrollBoundary = std::max(0, info.Vert.GridExtent - FooterBandHeight());
  CalcAxis(info.Horz);
  CalcAxis(info.Vert);
}

TCellTypeEx TCustomDBGridEx::GetCellType(int32_t col, int32_t row) const {
  TCellTypeEx type;
  const int indicator = IndicatorOffset();
  type.ColKind = col < indicator ? 0 : 1;
  type.DataCol = col - indicator;
  const int titles = TitleOffset();
  const int titleRows = titles - FilterRowCount();
  const int records = std::max(1, DataRowCount());
  if (row < titleRows) {
    type.RowArea = 0;
    type.LocalRow = row;
  } else if (row < titles) {
    type.RowArea = 1;
    type.LocalRow = row - titleRows;
  } else if (row < titles + records) {
    type.RowArea = 2;
    type.LocalRow = row - titles;
  } else if (footerRowCount_ > 0 && row == titles + records) {
    type.RowArea = 3;
    type.LocalRow = 0;
  } else if (footerRowCount_ > 0 && row < titles + records + 1 + footerRowCount_) {
    type.RowArea = 4;
    type.LocalRow = row - titles - records - 1;
  } else {
    throw Exception("Algorithm error in VUzavevOZOvodIr.GetCellType");
  }
  return type;
}

// ---- Scroll bars ----

void TCustomDBGridEx::UpdateVertScrollBar() {
  // Showing or hiding the bar resizes the client area, which comes back here.
  if (!HandleAllocated() || updatingVertBar_) return;
  updatingVertBar_ = true;
  try {
    TScrollInfo si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    si.nMax = 0;
    si.nPage = 0;
    si.nPos = 0;
    bool show = vertScrollBar_->Visible();
    if (show && memTable_ && dataLink_->Active()) {
      si.nMin = 1;
      si.nMax = RowCount() - FixedRows();
      si.nPage = static_cast<uint32_t>(std::max(1, VisibleRowCount()));
      si.nPos = TopRow() - FixedRows() + 1;
    } else if (show && dataLink_->Active()) {
      TDataSet* ds = dataLink_->DataSet();
      if (sumList_->IsSequenced()) {
        si.nMin = 1;
        si.nPage = static_cast<uint32_t>(std::max(1, VisibleDataRowCount()));
        si.nMax = sumList_->RecordCount() + static_cast<int32_t>(si.nPage) - 1;
        TScrollInfo current;
        current.fMask = SIF_POS;
        const bool inserting = ds->State() >= dsInsert;
        si.nPos = inserting && vertScrollBar_->GetScrollInfo(current) ? current.nPos : sumList_->GetRecNo();
      } else {
        si.nMax = 4;
        si.nPos = ds->Bof() ? 0 : ds->Eof() ? 4 : 2;
      }
    }
    if (TScrollBar* ext = vertScrollBar_->ExtScrollBar()) {
      // The bar stands in for the window's: same range and position, the page size last.
      const uint32_t page = std::min<uint32_t>(si.nPage, static_cast<uint32_t>(std::max(0, si.nMax - si.nMin + 1)));
      ext->SetPageSize(0);
      ext->SetParams(si.nPos, si.nMin, std::max(si.nMin, si.nMax));
      ext->SetPageSize(static_cast<int32_t>(page));
      show = false;
      si.nMin = si.nMax = si.nPos = 0;
      si.nPage = 0;
    }
    if (show) {
      ShowScrollBar(Handle(), SB_VERT, true);
      SetScrollInfo(Handle(), SB_VERT, si, true);
    } else {
      SetScrollInfo(Handle(), SB_VERT, si, false);
      EnableScrollBar(Handle(), SB_VERT, ESB_DISABLE_BOTH);
      ShowScrollBar(Handle(), SB_VERT, false);
    }
  } catch (...) {
    updatingVertBar_ = false;
    throw;
  }
  updatingVertBar_ = false;
}

void TCustomDBGridEx::WMVScroll(TWMScroll& message) {
  if (message.ScrollBar() != 0 || !dataLink_->Active()) {
    TCustomGrid::WMVScroll(message);
    return;
  }
  // A disabled or hidden grid does not move its records (its external bar may still be used).
  if (!CanFocus()) return;
  // A tracked thumb has taken the data set along already: where it is let go moves nothing
  // more.
  if (!memTable_ && message.ScrollCode() == SB_THUMBPOSITION && vertThumbTracked_) {
    vertThumbTracked_ = false;
    UpdateVertScrollBar();
    return;
  }
  if (message.ScrollCode() == SB_THUMBTRACK && vertScrollBar_->Tracking()) vertThumbTracked_ = !memTable_;
  // What the message asks for: a step of rows (lines or pages), an end, or a thumb position.
  const int32_t page = std::max(1, memTable_ ? VisibleRowCount() : VisibleDataRowCount());
  int32_t step = 0;
  int end = 0;  // -1 the first row, 1 the last
  bool thumb = false;
  int32_t pos = 0;
  switch (message.ScrollCode()) {
    case SB_LINEUP: step = -1; break;
    case SB_LINEDOWN: step = 1; break;
    case SB_PAGEUP: step = -page; break;
    case SB_PAGEDOWN: step = page; break;
    case SB_TOP: end = -1; break;
    case SB_BOTTOM: end = 1; break;
    case SB_THUMBTRACK:
      if (!vertScrollBar_->Tracking()) break;
      [[fallthrough]];
    case SB_THUMBPOSITION: {
      TScrollInfo si;
      si.fMask = SIF_TRACKPOS;
      thumb = true;
      pos = vertScrollBar_->GetScrollInfo(si) ? si.nTrackPos : message.Pos();
      break;
    }
    default: break;
  }
  if (memTable_) {
    // The view moves over the rows; the data set stays where it is.
    const int32_t fixed = FixedRows();
    const int32_t top = end < 0 ? fixed : end > 0 ? RowCount() - 1 : thumb ? fixed + pos - 1 : TopRow() + step;
    // Not past the top row that shows the last row at the bottom.
    int32_t largest = RowCount() - 1;
    int32_t room = ClientHeight();
    for (int32_t i = 0; i < fixed; ++i) room -= RowHeights(i) + LineWidth(true);
    for (int32_t i = RowCount() - 1; i >= fixed; --i) {
      room -= RowHeights(i) + LineWidth(true);
      if (room < 0) break;
      largest = i;
    }
    SetTopRow(std::clamp(top, fixed, std::max(fixed, largest)));
  } else {
    TDataSet* ds = dataLink_->DataSet();
    if (end < 0 || (thumb && !sumList_->IsSequenced() && pos <= 0)) {
      ds->First();
    } else if (end > 0 || (thumb && !sumList_->IsSequenced() && pos >= 4)) {
      ds->Last();
    } else if (thumb && sumList_->IsSequenced()) {
      sumList_->SetRecNo(pos);
    } else if (thumb && (pos == 1 || pos == 3)) {
      ds->MoveBy(pos == 1 ? -page : page);  // the three-position bar's quarter marks page
    } else if (message.ScrollCode() == SB_LINEUP) {
      ds->MoveBy(-dataLink_->ActiveRecord() - 1);  // the row above the first one shown
    } else if (message.ScrollCode() == SB_LINEDOWN) {
      ds->MoveBy(dataLink_->RecordCount() - dataLink_->ActiveRecord());  // the row below the last
    } else if (step != 0) {
      ds->MoveBy(step);
    }
  }
  UpdateVertScrollBar();
}

void TCustomDBGridEx::UpdateScrollBars() {
  UpdateHorzExtScrollBar();
  UpdateVertScrollBar();
}

int32_t TCustomDBGridEx::LargestLeftCol() {
  TGridDrawInfo info;
  CalcDrawInfo(info);
  const TGridAxisDrawInfo& a = info.Horz;
  // Walk from the last column while the columns passed still fit after the fixed ones.
  int64_t room = int64_t{a.GridExtent} + a.EffectiveLineWidth;
  int32_t largest = a.GridCellCount - 1;
  for (int32_t col = a.GridCellCount - 1; col >= a.FixedCellCount; --col) {
    const int32_t extent = a.GetExtent(col);
    if (extent <= 0) continue;
    room -= int64_t{extent} + a.EffectiveLineWidth;
    if (room < a.FixedBoundary) break;
    largest = col;
  }
  return std::max(largest, a.FixedCellCount);
}

void TCustomDBGridEx::UpdateHorzExtScrollBar() {
  TScrollBar* ext = horzScrollBar_->ExtScrollBar();
  if (!ext || !HandleAllocated()) return;
  const int32_t fixed = FixedCols();
  const int32_t max = VisibleColCount() + fixed >= ColCount() ? 0 : 127;
  const int32_t span = LargestLeftCol() - fixed;
  const int32_t pos = max == 0 || span <= 0 ? 0 : std::clamp(MulDiv(LeftCol() - fixed, 127, span), 0, max);
  if (ext->Min() == 0 && ext->Max() == max && ext->Position() == pos && ext->PageSize() == 0) return;
  ext->SetPageSize(0);
  ext->SetParams(pos, 0, max);
}

void TCustomDBGridEx::WMHScroll(TWMScroll& message) {
  if (message.ScrollBar() != 0) {
    TCustomGrid::WMHScroll(message);
    return;
  }
  const uint16_t code = message.ScrollCode();
  if (code == SB_THUMBPOSITION || (code == SB_THUMBTRACK && horzScrollBar_->Tracking())) {
    TScrollInfo si;
    si.fMask = SIF_TRACKPOS;
    const int32_t pos = horzScrollBar_->GetScrollInfo(si) ? si.nTrackPos : message.Pos();
    if (horzScrollBar_->ExtScrollBar()) {
      // The external bar's 0..127 spread over the left columns.
      const int32_t fixed = FixedCols();
      MoveTopLeft(fixed + MulDiv(std::clamp(pos, 0, 127), std::max(0, LargestLeftCol() - fixed), 127), TopRow());
    } else {
      ModifyScrollBar(SB_HORZ, SB_THUMBPOSITION, pos);
    }
  } else {
    TCustomGrid::WMHScroll(message);
  }
  UpdateScrollBars();
}

// ---- Window, size, font ----

// The flat grid's single border is one pixel wide and drawn by the grid itself.
bool TCustomDBGridEx::OwnBorder() const { return flat_ && BorderStyle() == bsSingle; }

void TCustomDBGridEx::CreateParams(TCreateParams& params) {
  TCustomGrid::CreateParams(params);
  if (!OwnBorder()) return;
  params.Style &= ~WS_BORDER;
  params.ExStyle &= ~WS_EX_CLIENTEDGE;
}

void TCustomDBGridEx::WMNCCalcSize(TMessage& message) {
  TCustomGrid::WMNCCalcSize(message);
  if (!OwnBorder() || message.LParam == 0) return;
  InflateRect(reinterpret_cast<TNCCalcSizeParams*>(message.LParam)->Rect, -1, -1);
}

void TCustomDBGridEx::WMNCPaint(TMessage& message) {
  TCustomGrid::WMNCPaint(message);
  if (!OwnBorder() || !HandleAllocated()) return;
  HDC dc = GetWindowDC(Handle());
  if (!dc) return;
  TCanvas c;
  c.SetHandle(dc);
  TRect r = Rect(0, 0, Width(), Height());
  if (Ctl3D()) {
    DrawEdge(c, r, BDR_SUNKENOUTER, BF_RECT);
  } else {
    c.Brush().SetColor(clWindowFrame);
    c.FrameRect(r);
  }
  c.SetHandle(nullptr);
  ReleaseDC(Handle(), dc);
}

void TCustomDBGridEx::CreateWnd() {
  BeginLayout();
  try {
    TCustomGrid::CreateWnd();
  } catch (...) {
    CancelLayout();
    throw;
  }
  EndLayout();
  ownImeMode_ = ImeMode();
  ownImeName_ = ImeName();
}

void TCustomDBGridEx::Resize() {
  TCustomGrid::Resize();
  if (autoFitColWidths_) {
    // A scroll bar shown or hidden by the layout itself changes the room: lay out once more,
    // later.
    if (layingOut_ || updatingVertBar_) {
      DeferLayout();
    } else {
      GridLayoutChanged();
    }
  } else if (dataLink_->Active()) {
    UpdateRowCount();
    UpdateVertScrollBar();
  } else if (footerRowCount_ > 0) {
    UpdateRowCount();
  }
}

void TCustomDBGridEx::CMFontChanged(TMessage& message) {
  TCustomGrid::CMFontChanged(message);
  GridLayoutChanged();
}

void TCustomDBGridEx::CMParentFontChanged(TMessage& message) {
  TCustomGrid::CMParentFontChanged(message);
  if (!ParentFont()) return;
  takingParentFont_ = true;
  titleFont_->Assign(&Font());
  footerFont_->Assign(&Font());
  takingParentFont_ = false;
  GridLayoutChanged();
}

void TCustomDBGridEx::CMParentColorChanged(TMessage& message) {
  TCustomGrid::CMParentColorChanged(message);
  if (!ParentColor()) return;
  footerColor_ = Color();
  Invalidate();
}

void TCustomDBGridEx::CMSysColorChange(TMessage& message) {
  TCustomGrid::CMSysColorChange(message);
  // The cached button images were drawn in the old system colours.
  ButtonsBitmapCache().Clear();
  // The display may have changed with them (its colour count decides the blending).
  if (style_) style_->SysColorChanged();
}

// ---- Data-link reactions ----

void TCustomDBGridEx::LinkActive(bool value) {
  if (!value) HideEditor();
  selectedRows_->LinkActive(value);
  selection_->LinkActive(value);
  if (sumList_) sumList_->SetDataSet(DataSource() ? DataSource()->DataSet() : nullptr);
  UpdateMemTable();
  GridLayoutChanged();
  if (value && options_.Contains(dgAlwaysShowEditor) && CanEditShow()) ShowEditor();
  UpdateVertScrollBar();
}

void TCustomDBGridEx::DataChanged() {
  if (!HandleAllocated() || inDataChanged_ || instantReading_) return;
  inDataChanged_ = true;
  try {
    UpdateRowCount();
    UpdateVertScrollBar();
    UpdateActive();
    InvalidateEditor();
    Invalidate();
  } catch (...) {
    inDataChanged_ = false;
    throw;
  }
  inDataChanged_ = false;
}

void TCustomDBGridEx::Scroll(int distance) {
  if (!HandleAllocated() || instantReading_) return;
  if (memTable_) {
    UpdateRowCount();
    UpdateVertScrollBar();
    return;
  }
  const int titles = TitleOffset();
  const int32_t oldIndicatorRow = Row();
  // The row left is repainted where it stood, even when the rows below it are gone (a new
  // record cancelled), and the row reached where it stands: the current row's marks move.
  const TRect oldRow = BoxRect(0, Row(), ColCount() - 1, Row());
  if (dataLink_->ActiveRecord() >= dataLink_->RecordCount() || titles + dataLink_->RecordCount() + (footerRowCount_ > 0 ? 1 + footerRowCount_ : 0) != RowCount()) {
    UpdateRowCount();
  }
  UpdateVertScrollBar();
  UpdateActive();
  const TRect newRow = BoxRect(0, Row(), ColCount() - 1, Row());
  for (const TRect& row : {oldRow, newRow}) {
    const TRect area{row.Left, row.Top, row.Right + GridLineWidth(), row.Bottom + GridLineWidth()};
    if (!row.IsEmpty()) ::InvalidateRect(Handle(), &area, false);
  }
  if (distance != 0) {
    if (VisibleDataRowCount() < std::abs(distance)) {
      Invalidate();
    } else {
      TGridDrawInfo info;
      CalcDrawInfo(info);
      const int32_t pitch = DefaultRowHeight() + LineWidth(true);
      const int32_t top = info.Vert.FixedBoundary;
      const int32_t bottom = std::min<int32_t>(info.Vert.ScrollBoundary, top + VisibleDataRowCount() * pitch);
      const TRect band{0, top, ClientWidth(), bottom};
      ScrollWindowEx(Handle(), 0, -distance * pitch, &band, &band, nullptr, nullptr, SW_INVALIDATE);
      if (options_.Contains(dgIndicator)) {
        InvalidateCell(0, oldIndicatorRow - distance);
        InvalidateCell(0, oldIndicatorRow);
        InvalidateCell(0, Row());
      }
    }
  }
  if (options_.Contains(dgAlwaysShowEditor) && CanEditShow()) ShowEditor();
  if (footerRowCount_ > 0) {
    const TRect client = ClientRect();
    const TRect footers{0, client.Bottom - FooterBandHeight(), client.Right, client.Bottom};
    ::InvalidateRect(Handle(), &footers, false);
  }
  if (!InUpdate()) Update();
}

void TCustomDBGridEx::EditingChanged() {
  if (options_.Contains(dgIndicator)) InvalidateCell(0, Row());
}

void TCustomDBGridEx::DataLayoutChanged() { GridLayoutChanged(); }

void TCustomDBGridEx::RecordChanged(TField* field) {
  if (!HandleAllocated() || instantReading_) return;
  if (field) {
    for (int i = 0; i < columns_->Count(); ++i) {
      if (columns_->Items(i)->Field() == field) InvalidateCell(i + IndicatorOffset(), Row());
    }
  } else {
    Invalidate();
  }
  if (footerRowCount_ > 0) Invalidate();
  // An untouched editor follows any change (a lookup's name after its key changed).
  if (!KeepsTypedText(field) && EditorMode() && InplaceEditor() && InplaceEditor()->Text() != GetEditText(Col(), Row())) {
    InplaceEditor()->UpdateEditor();
  }
}

bool TCustomDBGridEx::KeepsTypedText(TField* field) const {
  TField* selected = SelectedField();
  // A lookup cell writes its key fields itself: their change is its own choice, not another's.
  return dataLink_->IsModified() && field && selected && field != selected && selected->FieldKind() != fkLookup;
}

void TCustomDBGridEx::UpdateData() {
  if (!EditorMode() || !InplaceEditor() || !dataLink_->IsModified()) return;
  TColumnEx* column = SelectedIndex() >= 0 && SelectedIndex() < columns_->Count() ? columns_->Items(SelectedIndex()) : nullptr;
  if (!column) return;
  const std::string text = InplaceEditor()->Text();
  PostEditText(column, text);
  // A posted text joins the column's MRU list.
  if (TMRUListEx* mru = column->MRUListIfMade(); mru && mru->Active()) mru->Add(text);
}

// ---- The editor's text ----

std::string TCustomDBGridEx::GetEditText(int32_t col, int32_t /*row*/) {
  const int dataCol = col - IndicatorOffset();
  if (!dataLink_->Active() || dataCol < 0 || dataCol >= columns_->Count()) return "";
  TColumnEx* column = columns_->Items(dataCol);
  TField* field = column->Field();
  std::string text;
  if (field) {
    if (column->HasKeyList()) {
      const int index = column->KeyList()->IndexOf(field->Text());
      text = index >= 0 && index < column->PickList()->Count() ? column->PickList()->Strings(index) : field->Text();
    } else if (drawMemoText_ && field->DataType() == ftMemo) {
      text = field->AsString();
    } else {
      text = field->Text();
    }
  }
  cellParams_ = TColCellParamsEx();
  cellParams_.Font = &Font();
  cellParams_.Text = text;
  column->GetColCellParams(true, cellParams_);
  return cellParams_.Text;
}

std::string TCustomDBGridEx::GetEditMask(int32_t col, int32_t /*row*/) {
  const int dataCol = col - IndicatorOffset();
  if (dataCol < 0 || dataCol >= columns_->Count()) return "";
  TColumnEx* column = columns_->Items(dataCol);
  if (!column->EditMask().empty()) return column->EditMask();
  if (!dataLink_->Active()) return "";
  TField* field = column->Field();
  return field && !column->HasKeyList() ? field->EditMask() : std::string();
}

void TCustomDBGridEx::SetEditText(int32_t /*col*/, int32_t /*row*/, const std::string& /*value*/) {
  // The text reaches the record when the data link asks for it (UpdateData); here it only
  // marks the record as changed.
  if (!dataLink_->Active() || readOnly_) return;
  if (dataLink_->Editing()) dataLink_->Modified();
}

bool TCustomDBGridEx::CanEditShow() {
  if (layoutLock_ > 0 || !TCustomGrid::CanEditShow()) return false;
  const int dataCol = SelectedIndex();
  if (dataCol < 0 || dataCol >= columns_->Count()) return false;
  const TColumnKindEx kind = columns_->Items(dataCol)->ColumnType();
  if (kind == ckCheckbox || kind == ckKeyImages) return false;
  return selection_->SelectionType() == gstNon || !optionsEx_.Contains(dghClearSelection) ||
         !allowedSelections_.Contains(gstRectangle);
}

bool TCustomDBGridEx::CanEditModify() {
  const int dataCol = SelectedIndex();
  if (dataCol < 0 || dataCol >= columns_->Count()) return false;
  return columns_->Items(dataCol)->ColumnCanModify(true);
}

void TCustomDBGridEx::PostEditText(TColumnEx* column, const std::string& text) {
  TField* field = column->Field();
  if (!field) {
    column->UpdateDataValues(text, Variant(text), true);
    return;
  }
  const TColumnKindEx kind = column->ColumnType();
  // A text the column's list lacks goes to its not-in-list handler, which may add it to the
  // list and ask for the text to be looked up again.
  auto notInList = [column, &text]() {
    bool recheck = false;
    if (column->OnNotInList && !text.empty()) column->OnNotInList(column, text, recheck);
    return recheck;
  };
  if (kind == ckPickList) {
    if (column->PickList()->IndexOf(text) < 0) notInList();
  } else if (kind == ckKeyPickList || kind == ckKeyImages) {
    auto keyIndex = [column, &text]() {
      const int index = column->PickList()->IndexOf(text);
      return index >= 0 && index < column->KeyList()->Count() ? index : -1;
    };
    int index = keyIndex();
    if (index < 0 && !text.empty() && notInList()) index = keyIndex();
    if (index >= 0) {
      column->UpdateDataValues(text, Variant(column->KeyList()->Strings(index)), false);
    } else if (text.empty()) {
      column->UpdateDataValues(text, Null(), false);
    }
    return;
  }
  if (kind == ckLookup && column->LookupListDataSet() && !field->KeyFields().empty()) {
    TDataSet* lookup = column->LookupListDataSet();
    if (!lookup->Active()) return;
    auto find = [&]() { return lookup->Locate(field->LookupResultField(), Variant(text), TLocateOptions{loCaseInsensitive}); };
    bool found = find();
    if (!found && notInList()) found = find();
    if (found) {
      TField* key = lookup->FindField(field->LookupKeyFields());
      if (key) {
        dataLink_->Edit();
        column->UpdateDataValues(text, key->Value(), false);
      }
    }
    return;
  }
  column->UpdateDataValues(text, Variant(text), true);
}

// ---- Fitting widths to contents ----

void TCustomDBGridEx::OptimizeColsWidth(const std::vector<TColumnEx*>& columns) {
  TCanvas& c = Canvas();
  std::vector<int32_t> widths(columns.size(), 0);
  for (size_t i = 0; i < columns.size(); ++i) {
    c.Font().Assign(titleFont_.get());
    widths[i] = c.TextWidth(columns[i]->Title()->Caption()) + kTextMargin;
  }
  if (dataLink_->Active()) {
    std::vector<int32_t> buttons;
    for (TColumnEx* column : columns) buttons.push_back(CellEditButtonsWidth(column));
    TDataSet* ds = dataLink_->DataSet();
    ds->DisableControls();
    const TBookmark saved = ds->GetBookmark();
    try {
      ds->First();
      while (!ds->Eof()) {
        for (size_t i = 0; i < columns.size(); ++i) {
          TColumnEx* column = columns[i];
          // The cell's buttons beside what it shows, as it draws them.
          int32_t w = kTextMargin + buttons[i];
          const TColumnKindEx kind = column->ColumnType();
          if (kind == ckCheckbox) {
            w += GetSystemMetrics(SM_CXMENUCHECK);
          } else if (kind == ckKeyImages && column->ImageList()) {
            w += column->ImageList()->Width();
          } else {
            c.Font().Assign(&column->Font());
            w += c.TextWidth(column->DisplayText());
          }
          widths[i] = std::max(widths[i], w);
        }
        ds->Next();
      }
    } catch (...) {
      if (!saved.empty() && ds->BookmarkValid(saved)) ds->GotoBookmark(saved);
      ds->EnableControls();
      throw;
    }
    if (!saved.empty() && ds->BookmarkValid(saved)) ds->GotoBookmark(saved);
    ds->EnableControls();
  }
  c.Font().Assign(footerFont_.get());
  for (size_t i = 0; i < columns.size(); ++i) {
    for (int row = 0; row < footerRowCount_; ++row) {
      widths[i] = std::max(widths[i], c.TextWidth(GetFooterValue(row, columns[i])) + 5);
    }
  }
  BeginLayout();
  try {
    for (size_t i = 0; i < columns.size(); ++i) columns[i]->SetWidth(widths[i]);
  } catch (...) {
    EndLayout();
    throw;
  }
  EndLayout();
}

void TCustomDBGridEx::UseColumnClass(TCollectionItemClass itemClass) {
  if (columns_->Count() > 0 || columns_->ItemClass() == itemClass) return;
  columns_ = std::make_unique<TDBGridColumnsEx>(this, itemClass);
}
