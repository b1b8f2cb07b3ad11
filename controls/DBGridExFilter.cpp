// The grid's filter row: the row of filter cells above the data (shown while STFilter is
// Visible), the edit the grid opens over one of them, the keys that move it between the cells,
// and the apply that hands the typed conditions to the application or the data service.
//
// The grid is the filter editor's holder (IInplaceEditHolderEx): the editor asks it for the
// last press (to make a double click of a quick second press) and hands it its key-downs.
// The editor's key-press and exit events come to the grid too. Messages the grid takes for the
// filter row, beside those of the base grid: WM_LBUTTONDOWN and WM_RBUTTONDOWN in a filter cell
// (open the editor there; the left press goes on to the editor), a press in the data area
// (closes the editor), WM_COMMAND EN_CHANGE from the editor (the text differs from the
// filter), WM_SETFOCUS not from the editor (closes it), CM_CANCELMODE (passed to the editor).
//
// The filter editor is never shown while STFilter is being updated or while a selection
// exists; the layout pass, scrolling and sizing put it back on its cell or close it.
#include <algorithm>

#include "controls/DBGridEx.h"
#include "controls/DBGridExText.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/gui/MessageLoop.h"

// ---- The filter editor ----

TInplaceFilterEditEx::TInplaceFilterEditEx(TComponent* owner) : TCustomDBDateTimeEditEx(owner) { SetEditFormat(""); }

TRect TInplaceFilterEditEx::GetEditRect() {
  TRect r = TCustomDBDateTimeEditEx::GetEditRect();
  r.Top = std::min(r.Bottom, r.Top + 1);
  return r;
}

void TInplaceFilterEditEx::InternalSetText(const std::string& value) {
  TDateTime date = 0;
  if (value.empty() || TryStrToDateTime(value, date)) {
    TCustomDBDateTimeEditEx::InternalSetText(value);
    return;
  }
  // A date-time left from an earlier text goes first.
  if (!VarIsNullOrEmpty(Value())) TCustomDBDateTimeEditEx::InternalSetText(std::string());
  TCustomDBEditEx::InternalSetText(value);
}

void TInplaceFilterEditEx::DataChanged() { TCustomDBEditEx::DataChanged(); }

// ---- The data service ----

namespace {

// The service's event when set, else the operation of the data set's feature object.
void ApplyThroughService(const TDBGridExDataService::TApplyEvent& event,
                         void (TDatasetFeaturesEx::*operation)(TCustomDBGridEx*, TDataSet*, bool),
                         TCustomDBGridEx* grid, TDataSet* dataSet, bool isReopen) {
  if (event) {
    event(grid, dataSet, isReopen);
    return;
  }
  if (TDatasetFeaturesEx* features = GetDatasetFeaturesForDataSetEx(dataSet)) {
    (features->*operation)(grid, dataSet, isReopen);
  }
}

}  // namespace

void TDBGridExDataService::ApplySorting(TCustomDBGridEx* grid, TDataSet* dataSet, bool isReopen) {
  ApplyThroughService(OnApplySorting, &TDatasetFeaturesEx::ApplySorting, grid, dataSet, isReopen);
}

void TDBGridExDataService::ApplyFilter(TCustomDBGridEx* grid, TDataSet* dataSet, bool isReopen) {
  ApplyThroughService(OnApplyFilter, &TDatasetFeaturesEx::ApplyFilter, grid, dataSet, isReopen);
}

void TCustomDBGridEx::ApplySortingEx() { DBGridExDataService().ApplySorting(this, dataLink_->DataSet(), true); }

TDBGridExDataService& DBGridExDataService() {
  static TDBGridExDataService service;
  return service;
}

// ---- Settings and cells ----

int TCustomDBGridEx::FilterRowCount() const { return stFilter_ && stFilter_->Visible() ? 1 : 0; }

bool TCustomDBGridEx::ColumnHasFilterCell(TColumnEx* column) const {
  return column && column->Visible() && column->STFilter()->Visible();
}

std::string TCustomDBGridEx::ColumnFilterText(TColumnEx* column) {
  return column && column->Field() ? column->STFilter()->ExpressionStr() : std::string();
}

TColor TCustomDBGridEx::FilterColor() const {
  const TColorRef rgb = ColorToRGB(FixedColor());
  auto lighter = [](uint32_t c) { return std::min<uint32_t>(255, c + c / 8); };
  return static_cast<TColor>(RGB(lighter(GetRValue(rgb)), lighter(GetGValue(rgb)), lighter(GetBValue(rgb))));
}

TRect TCustomDBGridEx::FilterCellRect(int dataCol) {
  if (FilterRowCount() == 0) return TRect();
  return CellRect(dataCol + IndicatorOffset(), TitleOffset() - 1);
}

void TCustomDBGridEx::InvalidateFilterCell(int dataCol) {
  if (FilterRowCount() == 0 || dataCol < 0 || !HandleAllocated()) return;
  InvalidateCell(dataCol + IndicatorOffset(), TitleOffset() - 1);
}

void TCustomDBGridEx::DrawFilterCell(int dataCol, const TRect& rect, TGridDrawState /*state*/) {
  TCanvas& c = Canvas();
  c.Font().Assign(&Font());
  c.Font().SetColor(static_cast<TColor>(RGB(0, 0, 255)));
  c.Pen().SetColor(clBlack);
  TColor background = FilterColor();
  TColumnEx* column = dataCol >= 0 && dataCol < columns_->Count() ? columns_->Items(dataCol) : nullptr;
  if (column) {
    const bool selected = CellIsSelected(dataCol + IndicatorOffset(), TitleOffset() - 1, TBookmark(), dataCol);
    HighlightFixedCell(selected, 1, 1, background, c.Font());
  }
  c.Brush().SetColor(background);
  c.FillRect(rect);
  if (!ColumnHasFilterCell(column)) return;
  TRect textRect = rect;
  // Left-aligned, the text stands as far in on a raised cell (inside its edge) as on a plain
  // one; only the flat look brings it a pixel closer.
  const int32_t offset = flat_ ? 1 : 2;
  // Room for the drop-down button of a filter that offers a list of values.
  if (column->STFilter()->ListSource()) {
    const int32_t button = (flat_ ? FlatButtonWidth() : editButtonWidth_) + 1;
    textRect.Right = std::max(textRect.Left, textRect.Right - button);
  }
  WriteTextEx(c, textRect, false, 0, 0, false, false, tlTopEx, taLeftJustify, ColumnFilterText(column), offset,
              offset);
}

// ---- Applying ----

void TCustomDBGridEx::StoreFilterText() {
  if (!filterEdit_ || filterCol_ < 0 || filterCol_ >= columns_->Count()) return;
  filterTextChanged_ = false;
  columns_->Items(filterCol_)->STFilter()->SetExpressionStr(filterEdit_->Text());
}

void TCustomDBGridEx::DefaultApplyFilter() {
  DBGridExDataService().ApplyFilter(this, dataLink_->DataSet(), true);
}

void TCustomDBGridEx::ApplyFilter() {
  const int32_t leftCol = LeftCol();
  if (filterEditing_) StoreFilterText();
  if (OnApplyFilter) {
    OnApplyFilter(this);
  } else {
    DefaultApplyFilter();
  }
  // Fewer records may have widened the columns on screen: the old left column comes back.
  if (LeftCol() > leftCol) SetLeftCol(std::max(FixedCols(), leftCol));
  UpdateFilterEdit(false);
  if (sumList_->Active()) sumList_->RecalcAll();
  Invalidate();
}

void TCustomDBGridEx::ResetFilter() {
  for (int i = 0; i < columns_->Count(); ++i) columns_->Items(i)->STFilter()->Clear();
  filterTextChanged_ = false;
  if (filterEdit_) filterEdit_->SetText(std::string());
  if (OnApplyFilter) {
    OnApplyFilter(this);
  } else {
    DefaultApplyFilter();
  }
}

void TCustomDBGridEx::FilterRowVisibleChanged() {
  if (!stFilter_->Visible()) {
    // The row is gone with the texts it held (or kept, inside an update): nothing to store.
    filterEditing_ = false;
    if (filterEdit_) filterEdit_->Move(TRect());
  }
  GridLayoutChanged();
  if (dataLink_->Active() && HandleAllocated()) DataChanged();
}

// ---- Opening, moving and closing the editor ----

void TCustomDBGridEx::StartEditFilter(int dataCol) {
  if (!stFilter_->Visible() || stFilter_->Updating()) return;
  if (dataCol < 0 || dataCol >= columns_->Count() || !ColumnHasFilterCell(columns_->Items(dataCol))) return;
  if (selection_->SelectionType() != gstNon) return;
  if (dataLink_->Active()) dataLink_->DataSet()->CheckBrowseMode();
  if (!filterEdit_) {
    // Visible as a control, its window shown and hidden by Move.
    filterEdit_ = std::make_unique<TInplaceFilterEditEx>(nullptr);
    filterEdit_->SetBounds(0, 0, 0, 0);
    filterEdit_->SetParent(this);
    filterEdit_->Move(TRect());
    filterEdit_->SetInplaceEditHolder(this);
    filterEdit_->SetBorderStyle(bsNone);
    filterEdit_->EditButton().SetVisible(false);
    filterEdit_->OnKeyPress = [this](TObject*, char& key) {
      if (key != '\r') return;
      key = 0;
      ApplyFilter();
    };
    filterEdit_->OnExit = [this](TObject*) { InvalidateFilterCell(filterCol_); };
  }
  filterEdit_->Font().Assign(&Font());
  filterEdit_->Font().SetColor(static_cast<TColor>(RGB(0, 0, 255)));
  filterEdit_->SetColor(FilterColor());
  filterEdit_->SetWantTabs(options_.Contains(dgTabs));
  if (filterCol_ >= 0 && filterCol_ != dataCol && filterEdit_->InplaceVisible()) StopEditFilter();
  const int previous = filterCol_;
  filterCol_ = dataCol;
  lastFilterCol_ = dataCol;
  filterEditing_ = true;
  HideEditor();
  const int gridCol = dataCol + IndicatorOffset();
  BeginUpdate();
  try {
    if (!options_.Contains(dgRowSelect)) {
      SetSelectedIndex(dataCol);
    } else if (gridCol >= FixedCols()) {
      // Scrolled into view: the left column moves when the column lies right of the visible
      // part or within the frozen part.
      if (gridCol >= LeftCol() + VisibleColCount()) {
        int32_t left = gridCol;
        int32_t room = ClientWidth();
        auto pitch = [&](int32_t c) { return ColExtent(c) + LineWidth(false); };
        for (int i = 0; i < FixedCols(); ++i) room -= pitch(i);
        while (left > FixedCols() && room - pitch(left) >= pitch(left - 1)) {
          room -= pitch(left);
          --left;
        }
        SetLeftCol(left);
      } else if (gridCol < LeftCol()) {
        SetLeftCol(gridCol);
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  InvalidateFilterCell(dataCol);
  if (previous >= 0 && previous != dataCol) InvalidateFilterCell(previous);
  UpdateFilterEdit(true);
}

void TCustomDBGridEx::StopEditFilter() {
  const bool wasEditing = filterEditing_;
  filterEditing_ = false;
  if (!filterEdit_) return;
  const bool visible = filterEdit_->InplaceVisible();
  const std::string text = filterEdit_->Text();
  // Hidden first (the focus comes back to the grid when the editor had it), so that a text
  // that does not parse leaves a closed editor behind its message.
  filterEdit_->Move(TRect());
  if (!(visible || wasEditing) || filterCol_ < 0 || filterCol_ >= columns_->Count()) return;
  InvalidateFilterCell(filterCol_);
  TSTColumnFilterEx* filter = columns_->Items(filterCol_)->STFilter();
  if (!visible && text == filter->ExpressionStr()) return;
  filterTextChanged_ = false;
  filter->SetExpressionStr(text);
}

void TCustomDBGridEx::UpdateFilterEdit(bool updateText) {
  if (!filterEdit_ || filterColumnMoving_) return;
  TColumnEx* column = filterCol_ >= 0 && filterCol_ < columns_->Count() ? columns_->Items(filterCol_) : nullptr;
  if (stFilter_->Visible() && !stFilter_->Updating() && filterEditing_ && ColumnHasFilterCell(column) &&
      selection_->SelectionType() == gstNon && HandleAllocated()) {
    if (updateText) {
      filterEdit_->SetValue(Null());
      filterEdit_->EditButton().SetVisible(false);
      filterEdit_->SetText(ColumnFilterText(column));
      filterTextChanged_ = false;
    }
    filterEdit_->Move(FilterCellRect(filterCol_));
    if (filterEdit_->HandleAllocated()) filterEdit_->Perform(EM_SCROLLCARET, 0, 0);
    return;
  }
  if (!filterEditing_ && !filterEdit_->InplaceVisible()) return;
  // Closed by the layout, not by the user: a text that does not parse stays in its column's
  // filter (the apply raises it again), so its message is not shown here.
  try {
    StopEditFilter();
  } catch (const Exception&) {
  }
}

void TCustomDBGridEx::StepFilterCell(int step, bool toEnd) {
  const int count = columns_->Count();
  if (count == 0) return;
  int start = filterCol_;
  if (toEnd) start = step > 0 ? -1 : count;  // just outside the far end, stepping inward
  if (start < -1 || start > count) return;
  int col = start;
  for (int i = 0; i < count + 1; ++i) {
    col += step;
    if (!toEnd) {
      if (col >= count) col = 0;
      if (col < 0) col = count - 1;
    } else if (col < 0 || col >= count) {
      return;
    }
    if (col == start) return;
    if (ColumnHasFilterCell(columns_->Items(col))) {
      if (col == filterCol_ && !toEnd) return;
      StartEditFilter(col);
      return;
    }
  }
}

bool TCustomDBGridEx::EnterFilterRowEx(TShiftState shift) {
  if (!stFilter_->Visible() || !dataLink_->Active()) return false;
  TDataSet* ds = dataLink_->DataSet();
  // On the first record (Bof stays clear when Prior came back to it), or with Ctrl.
  if (!shift.Contains(ssCtrl) && !ds->Bof() && ds->RecNo() != 1) return false;
  int dataCol = SelectedIndex();
  if (options_.Contains(dgRowSelect)) {
    // From the column last used in the filter row, when it is in view; else the current one.
    auto firstFrom = [this](int from) {
      for (int i = std::max(0, from); i < columns_->Count(); ++i) {
        if (ColumnHasFilterCell(columns_->Items(i))) return i;
      }
      return -1;
    };
    int found = firstFrom(lastFilterCol_);
    const int gridCol = found + IndicatorOffset();
    if (found < 0 || gridCol < FixedCols() || gridCol < IndicatorOffset() || gridCol >= LeftCol() + VisibleColCount() ||
        (gridCol >= FixedCols() && gridCol < LeftCol())) {
      found = firstFrom(SelectedIndex());
    }
    dataCol = found;
  }
  if (dataCol < 0) return false;
  StartEditFilter(dataCol);
  return filterEditing_;
}

TCustomDBGridEx::TFilterColumnMoveScopeEx::TFilterColumnMoveScopeEx(TCustomDBGridEx* grid)
    : grid_(grid), column_(nullptr) {
  const int col = grid->filterCol_;
  if (col >= 0 && col < grid->columns_->Count()) column_ = grid->columns_->Items(col);
  grid->filterColumnMoving_ = true;
}

TCustomDBGridEx::TFilterColumnMoveScopeEx::~TFilterColumnMoveScopeEx() {
  grid_->filterColumnMoving_ = false;
  // Found by identity: a layout during the move may have replaced default columns.
  for (int i = 0; column_ && i < grid_->columns_->Count(); ++i) {
    if (grid_->columns_->Items(i) == column_) grid_->filterCol_ = i;
  }
  // Putting the editor back only moves a window; nothing of the user's is at stake here.
  try {
    grid_->UpdateFilterEdit(false);
  } catch (...) {
  }
}

// ---- The holder's side ----

void TCustomDBGridEx::GetMouseDownInfo(TPoint& Pos, uint32_t& Time) {
  Pos = filterDownPos_;
  Time = filterDownTime_;
  // Handed out once: a later press of the editor's own is not paired with this one again.
  filterDownPos_ = {-100, -100};
  filterDownTime_ = 0;
}

void TCustomDBGridEx::InplaceEditKeyDown(uint16_t& Key, TShiftState Shift) {
  if (!filterEdit_) return;
  const bool ctrl = Shift.Contains(ssCtrl);
  const int length = static_cast<int>(filterEdit_->Text().size());
  const bool atStart = filterEdit_->SelStart() == 0 && filterEdit_->SelLength() == 0;
  const bool atEnd = filterEdit_->SelStart() >= length && filterEdit_->SelLength() == 0;
  switch (Key) {
    case VK_LEFT:
      if (!ctrl && !atStart) return;
      Key = 0;
      StepFilterCell(ctrl ? 1 : -1, ctrl);
      return;
    case VK_RIGHT:
      if (!ctrl && !atEnd) return;
      Key = 0;
      StepFilterCell(ctrl ? -1 : 1, ctrl);
      return;
    case VK_HOME:
      if (!ctrl && !atStart) return;
      Key = 0;
      StepFilterCell(1, true);
      return;
    case VK_END:
      if (!ctrl && !atEnd) return;
      Key = 0;
      StepFilterCell(-1, true);
      return;
    case VK_TAB:
      if (!options_.Contains(dgTabs)) return;
      Key = 0;
      StepFilterCell(Shift.Contains(ssShift) ? -1 : 1, false);
      return;
    case VK_UP:
      Key = 0;
      return;
    case VK_DOWN: {
      if (Shift.Contains(ssShift) || Shift.Contains(ssAlt)) return;
      Key = 0;
      if (!dataLink_->Active()) return;
      const int column = filterCol_;
      if (column >= 0) SetSelectedIndex(column);
      if (!ctrl) {
        // To the record at the top of the view.
        const int top = memTable_ ? TopRow() - TitleOffset() - memTable_->GetActiveRecNo() : -dataLink_->ActiveRecord();
        if (top != 0) dataLink_->DataSet()->MoveBy(top);
      }
      StopEditFilter();
      return;
    }
    case VK_F2:
      Key = 0;
      filterEdit_->SetSelStart(length);
      filterEdit_->SetSelLength(0);
      return;
    default:
      return;
  }
}

// ---- Messages ----

bool TCustomDBGridEx::FilterRowMessageEx(TMessage& message) {
  const uint32_t msg = message.Msg;
  if (msg != WM_LBUTTONDOWN && msg != WM_RBUTTONDOWN) return false;
  const TPoint p = LParamToPoint(message.LParam);
  const TGridCoord cell = MouseCoord(p.X, p.Y);
  const int dataCol = cell.X - IndicatorOffset();
  const bool inFilterRow = FilterRowCount() > 0 && cell.Y == TitleOffset() - 1 && dataCol >= 0 &&
                           dataCol < columns_->Count() && ColumnHasFilterCell(columns_->Items(dataCol));
  if (inFilterRow && !ComponentState().Contains(csDesigning) && selection_->SelectionType() == gstNon) {
    if (!Focused() && CanFocus()) SetFocus();
    StartEditFilter(dataCol);
    if (msg == WM_LBUTTONDOWN && filterEditing_ && filterEdit_->HandleAllocated()) {
      const TRect r = filterEdit_->BoundsRect();
      // The editor sees the press that opened it as a first press; the next quick one on it
      // makes a double click.
      filterDownPos_ = {-100, -100};
      filterDownTime_ = 0;
      SendMessage(filterEdit_->Handle(), WM_LBUTTONDOWN, message.WParam, MakeLParam(p.X - r.Left, p.Y - r.Top));
      filterDownPos_ = ClientToScreen(p);
      filterDownTime_ = GetMessageTime();
    }
    message.Result = 0;
    return true;
  }
  if (msg == WM_LBUTTONDOWN) {
    filterDownPos_ = ClientToScreen(p);
    filterDownTime_ = GetMessageTime();
  }
  // A press in the data area closes the editor.
  if (filterEditing_ && cell.Y >= TitleOffset() && cell.X >= IndicatorOffset()) StopEditFilter();
  return false;
}

void TCustomDBGridEx::FilterRowAfterMessageEx(TMessage& message) {
  if (!filterEdit_) return;
  switch (message.Msg) {
    case WM_COMMAND:
      if (filterEdit_->HandleAllocated() && static_cast<HWND>(message.LParam) == filterEdit_->Handle() &&
          HiWord(message.WParam) == EN_CHANGE && filterCol_ >= 0 && filterCol_ < columns_->Count() &&
          filterEdit_->Text() != ColumnFilterText(columns_->Items(filterCol_))) {
        filterTextChanged_ = true;
      }
      return;
    case WM_SETFOCUS:
      if (filterEditing_ && !(filterEdit_->HandleAllocated() && static_cast<HWND>(message.WParam) == filterEdit_->Handle())) {
        StopEditFilter();
      }
      return;
    case CM_CANCELMODE:
      filterEdit_->Perform(CM_CANCELMODE, message.WParam, message.LParam);
      return;
    default:
      return;
  }
}
