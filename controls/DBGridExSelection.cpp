// The data grid's selection: records (the grid's bookmark list), a rectangle of cells with its
// rows held as bookmarks, whole columns (sorted by index, extended with Shift from an anchor),
// or everything. Drawing asks it whether a cell is selected; every change repaints.
#include <algorithm>

#include "controls/DBGridEx.h"
#include "platform/gui/WindowPaint.h"

// ---- TDBGridExSelection ----

TDBGridExSelection::TDBGridExSelection(TCustomDBGridEx* grid) : columns_(this), grid_(grid), rect_(this) {}

// Setting the current type again returns early, so SelectionChanged runs only on a change of type;
// adding a column to a column selection relies on Changed for its repaint.
void TDBGridExSelection::SetSelectionType(TDBGridExSelectionType value) {
  if (selectionType_ == value) return;
  selectionType_ = value;
  grid_->SelectionChanged();
}

bool TDBGridExSelection::DataCellSelected(int dataCol, const TBookmark& bookmark) {
  switch (selectionType_) {
    case gstRecordBookmarks: return grid_->SelectedRows()->IndexOf(bookmark) >= 0;
    case gstRectangle: return dataCol >= 0 && rect_.CellSelected(dataCol, bookmark);
    case gstColumns:
      // The range test must come before Items, so an out-of-range dataCol answers false without
      // being looked up.
      return dataCol >= 0 && dataCol < grid_->Columns()->Count() && columns_.Contains(grid_->Columns()->Items(dataCol));
    case gstAll: return true;
    case gstNon: break;
  }
  return false;
}

// Empties only the store belonging to the current type, so the type must still be the old one
// during the switch and is reset to gstNon afterwards.
void TDBGridExSelection::Clear() {
  switch (selectionType_) {
    case gstRecordBookmarks: grid_->SelectedRows()->Clear(); break;
    case gstRectangle: rect_.Clear(); break;
    case gstColumns: columns_.Clear(); break;
    case gstAll: grid_->Invalidate(); break;
    case gstNon: break;
  }
  SetSelectionType(gstNon);
  if (grid_->Options().Contains(dgAlwaysShowEditor) && grid_->CanEditShow()) grid_->ShowEditor();
}

void TDBGridExSelection::SelectAll() {
  if (selectionType_ == gstAll) return;
  // Clearing first empties the old kind's store, which would otherwise keep its entries while the
  // type says gstAll.
  if (selectionType_ != gstNon) Clear();
  SetSelectionType(gstAll);
  grid_->Invalidate();
}

// Falls back to gstNon once the record or column list has been emptied without the type being
// changed. A rectangle is not checked here.
void TDBGridExSelection::UpdateState() {
  if ((selectionType_ == gstRecordBookmarks && grid_->SelectedRows()->Count() == 0) ||
      (selectionType_ == gstColumns && columns_.Count() == 0)) {
    SetSelectionType(gstNon);
    grid_->Invalidate();
  }
}

TGridRect TDBGridExSelection::SelectionToGridRect() {
  switch (selectionType_) {
    case gstRecordBookmarks: return grid_->SelectedRows()->SelectionRect();
    case gstRectangle: return rect_.SelectionToGridRect();
    case gstColumns: {
      if (columns_.Count() == 0) break;
      const int offset = grid_->IndicatorOffset();
      // The list is sorted by index, so its ends give the outer columns. With columns 2 and 5
      // selected and an offset of 1 the result spans 3 to 6, including unselected columns between
      // them.
      return {columns_.Items(0)->Index() + offset, 0, columns_.Items(columns_.Count() - 1)->Index() + offset,
              grid_->RowCount()};
    }
    case gstAll: return {0, 0, grid_->ColCount(), grid_->RowCount()};
    case gstNon: break;
  }
  // A Left of -1 means there is no rectangle; test it before using the result.
  return {-1, -1, -1, -1};
}

void TDBGridExSelection::LinkActive(bool value) {
  grid_->SelectedRows()->LinkActive(value);
  Clear();
}

// ---- TDBGridExSelectionCols ----

bool TDBGridExSelectionCols::Contains(TColumnEx* column) const {
  return std::find(list_.begin(), list_.end(), column) != list_.end();
}

void TDBGridExSelectionCols::Add(TColumnEx* column) {
  if (Contains(column)) return;
  list_.push_back(column);
  Sort();
}

void TDBGridExSelectionCols::Remove(TColumnEx* column) {
  list_.erase(std::remove(list_.begin(), list_.end(), column), list_.end());
}

// Order reflects each column's Index at the time of the call, so columns that move later need
// another sort, which Refresh does.
void TDBGridExSelectionCols::Sort() {
  std::sort(list_.begin(), list_.end(), [](TColumnEx* a, TColumnEx* b) { return a->Index() < b->Index(); });
}

void TDBGridExSelectionCols::Changed(TColumnEx* column) {
  TCustomDBGridEx* grid = owner_->Grid();
  if (grid->HandleAllocated()) grid->InvalidateCol(column->Index() + grid->IndicatorOffset());
}

// The column becomes both anchor and Shift end. These are set after Clear, which nulls them, and
// emptying shiftSelected_ stops a later Shift move from undoing earlier choices.
void TDBGridExSelectionCols::Select(TColumnEx* column, bool addSel) {
  if (owner_->SelectionType() != gstColumns) owner_->Clear();
  if (!addSel) Clear();
  Add(column);
  Changed(column);
  anchor_ = column;
  shiftCol_ = column;
  owner_->SetSelectionType(gstColumns);
  shiftSelected_.clear();
}

// The column becomes the anchor even when it was just deselected; a following Shift range then
// deselects columns instead of selecting them, because Apply copies the anchor's state.
void TDBGridExSelectionCols::InvertColumn(TColumnEx* column) {
  if (owner_->SelectionType() != gstColumns) owner_->Clear();
  if (Contains(column)) {
    Remove(column);
  } else {
    Add(column);
  }
  Changed(column);
  anchor_ = column;
  shiftCol_ = column;
  owner_->SetSelectionType(list_.empty() ? gstNon : gstColumns);
  shiftSelected_.clear();
}

// Gives the column the anchor's state, selected or not. Only columns actually altered are recorded
// in shiftSelected_, so Undo leaves alone those that already had that state. Hidden columns are
// never added.
void TDBGridExSelectionCols::Apply(TColumnEx* column) {
  const bool anchorSelected = Contains(anchor_);
  if (anchorSelected) {
    if (Contains(column) || !column->Visible()) return;
    Add(column);
  } else {
    if (!Contains(column) || column == anchor_) return;
    Remove(column);
  }
  Changed(column);
  if (std::find(shiftSelected_.begin(), shiftSelected_.end(), column) == shiftSelected_.end()) {
    shiftSelected_.push_back(column);
  }
}

// Toggling restores the earlier state because Apply records a column only when it flipped it;
// unrecorded columns are left untouched.
void TDBGridExSelectionCols::Undo(TColumnEx* column) {
  auto it = std::find(shiftSelected_.begin(), shiftSelected_.end(), column);
  if (it == shiftSelected_.end()) return;
  shiftSelected_.erase(it);
  if (Contains(column)) {
    Remove(column);
  } else {
    Add(column);
  }
  Changed(column);
}

// Moves the Shift end from e to n around the fixed anchor a, undoing what the range leaves and
// applying what it gains. The loops include an end already handled, which is harmless since Apply
// skips columns already in the right state.
void TDBGridExSelectionCols::SelectShift(TColumnEx* column) {
  if (owner_->SelectionType() != gstColumns) owner_->Clear();
  if (!anchor_) {
    Select(column, true);
    return;
  }
  TDBGridColumnsEx* columns = owner_->Grid()->Columns();
  const int a = anchor_->Index();
  const int e = shiftCol_ ? shiftCol_->Index() : a;
  const int n = column->Index();
  auto at = [columns](int i) { return columns->Items(i); };
  if (a == e) {
    if (n >= a) {
      for (int i = a; i <= n; ++i) Apply(at(i));
    } else {
      for (int i = a; i >= n; --i) Apply(at(i));
    }
  } else if (a < e) {
    if (n > e) {
      for (int i = e; i <= n; ++i) Apply(at(i));
    } else if (n < e) {
      // The new end crossed the anchor: with a=2, e=5, n=0, columns 5, 4, 3 are undone, then 2, 1,
      // 0 applied.
      if (n < a) {
        for (int i = e; i > a; --i) Undo(at(i));
        for (int i = a; i >= n; --i) Apply(at(i));
      } else {
        // The range only shrinks: with a=2, e=6, n=4, columns 6 and 5 are undone and 4 stays.
        for (int i = e; i > n; --i) Undo(at(i));
      }
    }
  } else {
    if (n < e) {
      for (int i = e; i >= n; --i) Apply(at(i));
    } else if (n > e) {
      // Mirror case: with a=5, e=2, n=7, columns 2, 3, 4 are undone, then 5, 6, 7 applied.
      if (n > a) {
        for (int i = e; i < a; ++i) Undo(at(i));
        for (int i = a; i <= n; ++i) Apply(at(i));
      } else {
        for (int i = e; i < n; ++i) Undo(at(i));
      }
    }
  }
  shiftCol_ = column;
  owner_->SetSelectionType(list_.empty() ? gstNon : gstColumns);
}

// Keeps only columns the grid still holds. Stored pointers are compared, not dereferenced, until
// the list is filtered; sorting comes last because it reads Index.
void TDBGridExSelectionCols::Refresh() {
  TDBGridColumnsEx* columns = owner_->Grid()->Columns();
  std::vector<TColumnEx*> kept;
  for (TColumnEx* column : list_) {
    for (int i = 0; i < columns->Count(); ++i) {
      if (columns->Items(i) == column) {
        kept.push_back(column);
        break;
      }
    }
  }
  list_ = std::move(kept);
  if (anchor_ && !Contains(anchor_)) anchor_ = nullptr;
  shiftSelected_.clear();
  Sort();
}

// Drops the column from the list, the Shift record and both range ends without dereferencing it.
// The selection type is left alone, so UpdateState is what turns an emptied list into gstNon.
void TDBGridExSelectionCols::Forget(TColumnEx* column) {
  Remove(column);
  shiftSelected_.erase(std::remove(shiftSelected_.begin(), shiftSelected_.end(), column), shiftSelected_.end());
  if (anchor_ == column) anchor_ = nullptr;
  if (shiftCol_ == column) shiftCol_ = nullptr;
}

void TDBGridExSelectionCols::Clear() {
  // Repaint requests must precede list_.clear(), as the list says which columns to redraw.
  for (TColumnEx* column : list_) Changed(column);
  list_.clear();
  anchor_ = nullptr;
  shiftCol_ = nullptr;
  shiftSelected_.clear();
}

// ---- TDBGridExSelectionRect ----

void TDBGridExSelectionRect::CheckActive(const char* operation) const {
  if (!owner_->Grid()->DataLink()->Active()) throw EInvalidGridOperation(operation);
}

int TDBGridExSelectionRect::Compare(const TBookmark& a, const TBookmark& b) const {
  return owner_->Grid()->DataLink()->DataSet()->CompareBookmarks(a, b);
}

// The anchor may lie below the Shift end, so the dataset's bookmark order decides which corner is
// on top.
TBookmark TDBGridExSelectionRect::GetTopRow() const {
  CheckActive("Error in TDBGridExSelectionRect.GetTopRow");
  return Compare(anchorBookmark_, shiftBookmark_) <= 0 ? anchorBookmark_ : shiftBookmark_;
}

TBookmark TDBGridExSelectionRect::GetBottomRow() const {
  CheckActive("Error in TDBGridExSelectionRect.GetBottomRow");
  return Compare(anchorBookmark_, shiftBookmark_) <= 0 ? shiftBookmark_ : anchorBookmark_;
}

int TDBGridExSelectionRect::GetLeftCol() const {
  CheckActive("Error in TDBGridExSelectionRect.GetLeftCol");
  return std::min(anchorCol_, shiftCol_);
}

int TDBGridExSelectionRect::GetRightCol() const {
  CheckActive("Error in TDBGridExSelectionRect.GetRightCol");
  return std::max(anchorCol_, shiftCol_);
}

// Both ends are inclusive: anchor column 4 and Shift column 2 cover 2 to 4. An inactive link
// throws even when no rectangle is set.
bool TDBGridExSelectionRect::CellSelected(int dataCol, const TBookmark& bookmark) const {
  CheckActive("Error in function TDBGridExSelectionRect.CellSelected");
  if (anchorCol_ < 0 || shiftCol_ < 0) return false;
  return Compare(GetTopRow(), bookmark) <= 0 && Compare(bookmark, GetBottomRow()) <= 0 && GetLeftCol() <= dataCol &&
         dataCol <= GetRightCol();
}

void TDBGridExSelectionRect::Select(int dataCol, const TBookmark& bookmark, bool shift) {
  TCustomDBGridEx* grid = owner_->Grid();
  if (owner_->SelectionType() != gstRectangle) owner_->Clear();
  // Taken before the corners move, so the area being left can still be repainted.
  const TGridRect before = SelectionToGridRect();
  if (anchorCol_ < 0 || !shift) {
    anchorCol_ = dataCol;
    anchorBookmark_ = bookmark;
  }
  shiftCol_ = dataCol;
  shiftBookmark_ = bookmark;
  // One cell does not count as a rectangle, so the type becomes gstNon, yet the corners stay
  // stored. The owner's Clear does nothing for gstNon, so a later Shift call can still extend from
  // this anchor.
  const bool single = anchorCol_ == shiftCol_ && Compare(anchorBookmark_, shiftBookmark_) == 0;
  if (single) {
    if (owner_->SelectionType() == gstRectangle) owner_->SetSelectionType(gstNon);
  } else {
    owner_->SetSelectionType(gstRectangle);
  }
  if (!grid->HandleAllocated()) return;
  // Repaint where the old and the new rectangles differ: the bounding box of both, as strips.
  const TGridRect after = SelectionToGridRect();
  for (const TGridRect& r : {before, after}) {
    if (r.Left < 0) continue;
    const TRect box = grid->BoxRect(r.Left, r.Top, r.Right, r.Bottom);
    ::InvalidateRect(grid->Handle(), &box, false);
  }
}

void TDBGridExSelectionRect::Clear() {
  anchorCol_ = -1;
  anchorBookmark_.clear();
  shiftCol_ = -1;
  shiftBookmark_.clear();
  owner_->Grid()->Invalidate();
}

// Finds the rectangle's rows among the link's buffered records, clipping to them. If the selection
// runs from the 10th to the 30th record and the buffer holds the 20th to 29th, topRow is 0 and
// bottomRow 9, before TitleOffset is added.
TGridRect TDBGridExSelectionRect::SelectionToGridRect() const {
  TCustomDBGridEx* grid = owner_->Grid();
  TGridDataLinkEx* link = grid->DataLink();
  if (anchorCol_ < 0 || shiftCol_ < 0 || !link->Active()) return {-1, -1, -1, -1};
  const TBookmark top = GetTopRow();
  const TBookmark bottom = GetBottomRow();
  int topRow = -1;
  int bottomRow = -1;
  // Reading each bookmark means moving the link's active record, so the old position is restored
  // on both the normal and the exception path.
  const int saved = link->ActiveRecord();
  try {
    for (int i = 0; i < link->RecordCount(); ++i) {
      link->SetActiveRecord(i);
      const TBookmark b = link->DataSet()->GetBookmark();
      if (topRow < 0 && Compare(b, top) >= 0) topRow = i;
      if (Compare(b, bottom) <= 0) bottomRow = i;
    }
  } catch (...) {
    link->SetActiveRecord(saved);
    throw;
  }
  link->SetActiveRecord(saved);
  // A selection wholly above the buffer leaves bottomRow at -1, one wholly below leaves topRow at
  // -1, and one falling between two buffered records gives bottomRow less than topRow.
  if (topRow < 0 || bottomRow < 0 || bottomRow < topRow) return {-1, -1, -1, -1};
  const int offset = grid->IndicatorOffset();
  return {GetLeftCol() + offset, topRow + grid->TitleOffset(), GetRightCol() + offset, bottomRow + grid->TitleOffset()};
}
