/*
 * Keeps a scrollable grid of cells with fixed rows and columns at the top and left: its counts and
 * sizes, the current cell, the selection, the view and the painting. Geometry is not cached:
 * CalcDrawInfo works out both axes from the client size, topLeft_ and the cell sizes when asked,
 * and hit tests, cell rectangles, scrolling and Paint start from it. Changes of the current cell
 * pass through MoveColRow, scrolling through MoveTopLeft, and changes of size through
 * LayoutChanged. The derived grids hook in through virtual methods, adding events and then stored
 * strings.
 */
#include "platform/gui/Grids.h"

#include <algorithm>
#include <limits>

#include "platform/gui/GuiErrors.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/ScrollBars.h"
#include "platform/gui/TextLayout.h"
#include "platform/gui/WindowPaint.h"

namespace {

// Pixel positions stop growing here: nothing beyond is ever on screen, and sums stay far from
// overflow however many fixed cells there are.
constexpr int64_t kFarAway = std::numeric_limits<int32_t>::max() / 4;

// Caps only large values: 5,000,000,000 becomes 536,870,911. Positions are never negative here, so
// there is no lower bound.
int32_t Clip(int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, kFarAway)); }

}  // namespace

// --- TGridAxisDrawInfo ---

int32_t TGridAxisDrawInfo::CellAt(int32_t pos) const {
  // Finds the cell under a pixel, or -1 for none. The line after a cell belongs to that cell: with
  // cells 64 wide and lines of 1, pixels 0 to 64 are cell 0 and pixel 65 is cell 1.
  if (pos < 0) return -1;
  int64_t start = 0;
  if (pos < FixedBoundary) {
    for (int32_t i = 0; i < FixedCellCount; ++i) {
      start += GetExtent(i) + FixedLineWidth;
      if (pos < start) return i;
    }
    return -1;
  }
  if (pos >= GridBoundary) return -1;
  // Past the fixed cells, counting goes on with the first scrolled cell; those in between are not
  // on the screen.
  start = FixedBoundary;
  for (int32_t i = FirstGridCell; i < GridCellCount && start < GridBoundary; ++i) {
    start += GetExtent(i) + EffectiveLineWidth;
    if (pos < start) return i;
  }
  return -1;
}

int32_t TGridAxisDrawInfo::CellStart(int32_t cell) const {
  // The reverse of CellAt: the pixel where a cell begins, or -1 when it is not on the screen. With
  // the fixed boundary at 65, first cell 3 and cells of 64 + 1, cell 5 begins at 65 + 65 + 65 =
  // 195.
  if (cell < 0 || cell >= GridCellCount) return -1;
  int64_t start = 0;
  if (cell < FixedCellCount) {
    for (int32_t i = 0; i < cell && start < kFarAway; ++i) start += GetExtent(i) + FixedLineWidth;
    return Clip(start);
  }
  // The cell is scrolled away before the view.
  if (cell < FirstGridCell) return -1;
  start = FixedBoundary;
  for (int32_t i = FirstGridCell; i < cell; ++i) {
    start += GetExtent(i) + EffectiveLineWidth;
    // Stopping at the edge keeps the walk to the cells on the screen, however far off the wanted
    // cell is.
    if (start >= GridBoundary) return -1;
  }
  return start < GridBoundary ? static_cast<int32_t>(start) : -1;
}

// --- TCustomGrid: counts and sizes ---

TCustomGrid::TCustomGrid(TComponent* owner) : TCustomControl(owner) {
  // Mouse capture keeps moves coming when a drag leaves the window, which scrolling by drag
  // depends on. Opaque fits because Paint covers the client area.
  SetControlStyle(ControlStyle() + TControlStyle{csCaptureMouse, csOpaque, csDoubleClicks, csClickEvents});
  SetBounds(0, 0, 320, 120);
  SetTabStop(true);
  SetColor(clWindow);
  options_ = {goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect};
  // Both size lists must have as many entries as there are columns and rows; ColWidths and
  // RowHeights index them on that assumption.
  SetSizes(colWidths_, colCount_, defaultColWidth_);
  SetSizes(rowHeights_, rowCount_, defaultRowHeight_);
  // The current cell, the anchor and the view begin at the first cell that is not fixed, and never
  // go before it.
  current_ = {fixedCols_, fixedRows_};
  anchor_ = current_;
  topLeft_ = current_;
}

TCustomGrid::~TCustomGrid() {
  // The editor goes first: while the grid is being taken apart it must not call back.
  if (editor_) {
    // The editor's handlers test grid_ for null, so this cuts them off while it is being deleted.
    editor_->SetGrid(nullptr);
    delete editor_;
    editor_ = nullptr;
  }
}

void TCustomGrid::SetSizes(std::vector<int32_t>& sizes, int32_t count, int32_t defaultSize) {
  // Sizes already set are kept and new entries get the default. Entries cut off are forgotten:
  // shrinking and growing again gives default sizes.
  sizes.resize(static_cast<size_t>(count), defaultSize);
}

// Makes sure at least one cell is left to scroll: 2 fixed of 3 pass, 2 of 2 throw. Callers check
// before they store anything, so a refused value leaves the grid unchanged.
void TCustomGrid::CheckCount(int32_t value, int32_t fixed, const char* what) const {
  if (value < 0) throw EInvalidOperation(std::string(what) + " count must not be negative");
  if (fixed < 0) throw EInvalidOperation(std::string("Fixed ") + what + " count must not be negative");
  if (value > 0 && fixed >= value) {
    throw EInvalidOperation(std::string("Fixed ") + what + " count must be less than " + what + " count");
  }
}

void TCustomGrid::SetColCount(int32_t value) {
  if (value == colCount_) return;
  if (value < 1) value = 1;
  // Shrinking lowers the fixed count too rather than failing: with 2 fixed columns, a count of 2
  // leaves 1 fixed, and a count of 1 leaves none.
  const int32_t fixed = std::min(fixedCols_, value - 1);
  CheckCount(value, fixed, "column");
  fixedCols_ = fixed;
  ChangeSize(value, rowCount_);
}

void TCustomGrid::SetRowCount(int32_t value) {
  if (value == rowCount_) return;
  if (value < 1) value = 1;
  const int32_t fixed = std::min(fixedRows_, value - 1);
  CheckCount(value, fixed, "row");
  fixedRows_ = fixed;
  ChangeSize(colCount_, value);
}

void TCustomGrid::SetFixedCols(int32_t value) {
  if (value == fixedCols_) return;
  // Here the column count is not adjusted, so too many fixed columns throw.
  CheckCount(colCount_, value, "column");
  fixedCols_ = value;
  // The counts stay the same, but the call moves the current cell, the anchor and the view out of
  // the columns that have just become fixed.
  ChangeSize(colCount_, rowCount_);
}

void TCustomGrid::SetFixedRows(int32_t value) {
  if (value == fixedRows_) return;
  CheckCount(rowCount_, value, "row");
  fixedRows_ = value;
  ChangeSize(colCount_, rowCount_);
}

// The common path for changes of the counts and the fixed counts. It closes the editor, resizes
// the size lists, pulls the stored coordinates back into range, and then lets SizeChanged lay the
// grid out.
void TCustomGrid::ChangeSize(int32_t newColCount, int32_t newRowCount) {
  const int32_t oldCols = colCount_, oldRows = rowCount_;
  const bool wasEditing = editorMode_;
  // Done while current_ and the counts still have their old values, so the typed text goes to the
  // cell it was typed in.
  if (wasEditing) HideEditor();
  colCount_ = newColCount;
  rowCount_ = newRowCount;
  SetSizes(colWidths_, colCount_, defaultColWidth_);
  SetSizes(rowHeights_, rowCount_, defaultRowHeight_);
  auto clampCoord = [&](TGridCoord& c) {
    // The upper bound is kept from falling below the lower one, because std::clamp is undefined
    // for reversed bounds.
    c.X = std::clamp(c.X, fixedCols_, std::max(fixedCols_, colCount_ - 1));
    c.Y = std::clamp(c.Y, fixedRows_, std::max(fixedRows_, rowCount_ - 1));
  };
  clampCoord(current_);
  clampCoord(anchor_);
  clampCoord(topLeft_);
  // Comes after the clamping, so an override sees a consistent grid. It gets the old counts, since
  // the members already hold the new ones.
  SizeChanged(oldCols, oldRows);
  // HideEditor switched the mode off; ShowEditor switches it on again at the current cell, which
  // may be a different one now.
  if (wasEditing && options_.Contains(goAlwaysShowEditor)) ShowEditor();
}

void TCustomGrid::SizeChanged(int32_t, int32_t) { LayoutChanged(); }

void TCustomGrid::LayoutChanged() {
  // The top-left cell may now leave space unused at the end.
  MoveTopLeft(topLeft_.X, topLeft_.Y);
  // MoveTopLeft returns early when the view does not move, but a changed size or count still
  // alters the scroll bars.
  UpdateScrollRange();
  Invalidate();
  // The current cell may have moved or changed size, and the editor has to cover it exactly.
  UpdateEdit();
}

void TCustomGrid::SetDefaultColWidth(int32_t value) {
  defaultColWidth_ = std::max(0, value);
  // Overwrites widths that were set for single columns as well.
  std::fill(colWidths_.begin(), colWidths_.end(), defaultColWidth_);
  ColWidthsChanged();
}

void TCustomGrid::SetDefaultRowHeight(int32_t value) {
  defaultRowHeight_ = std::max(0, value);
  std::fill(rowHeights_.begin(), rowHeights_.end(), defaultRowHeight_);
  RowHeightsChanged();
}

int32_t TCustomGrid::ColWidths(int32_t col) const {
  // Reading outside the grid gives the default width, while setting a width there throws.
  if (col < 0 || col >= colCount_) return defaultColWidth_;
  return colWidths_[static_cast<size_t>(col)];
}

int32_t TCustomGrid::RowHeights(int32_t row) const {
  if (row < 0 || row >= rowCount_) return defaultRowHeight_;
  return rowHeights_[static_cast<size_t>(row)];
}

void TCustomGrid::SetColWidths(int32_t col, int32_t value) {
  if (col < 0 || col >= colCount_) throw EInvalidOperation("Grid index out of range");
  // A width of 0 is allowed and hides the column.
  value = std::clamp(value, 0, 32767);
  if (colWidths_[static_cast<size_t>(col)] == value) return;
  colWidths_[static_cast<size_t>(col)] = value;
  ColWidthsChanged();
}

void TCustomGrid::SetRowHeights(int32_t row, int32_t value) {
  if (row < 0 || row >= rowCount_) throw EInvalidOperation("Grid index out of range");
  value = std::clamp(value, 0, 32767);
  if (rowHeights_[static_cast<size_t>(row)] == value) return;
  rowHeights_[static_cast<size_t>(row)] = value;
  RowHeightsChanged();
}

void TCustomGrid::SetGridLineWidth(int32_t value) {
  value = std::clamp(value, 0, 100);
  if (value == gridLineWidth_) return;
  gridLineWidth_ = value;
  LayoutChanged();
}

void TCustomGrid::SetFixedColor(TColor value) {
  fixedColor_ = value;
  Invalidate();
}

void TCustomGrid::SetOptions(TGridOptions value) {
  if (value == options_) return;
  // Editing one cell and selecting whole rows exclude each other, and row select wins.
  if (value.Contains(goRowSelect)) value -= TGridOptions{goAlwaysShowEditor};
  options_ = value;
  // Text still in the editor is stored on the way out.
  if (!options_.Contains(goEditing) && editorMode_) HideEditor();
  // The mode is only marked here; UpdateEdit, reached through LayoutChanged, creates and shows the
  // editor.
  if (options_.Contains(goAlwaysShowEditor) && options_.Contains(goEditing)) editorMode_ = true;
  LayoutChanged();
}

void TCustomGrid::SetScrollBars(TScrollStyle value) {
  if (value == scrollBars_) return;
  scrollBars_ = value;
  // Scroll bars and border are window styles set in CreateParams, so the window has to be made
  // again.
  RecreateWnd();
}

void TCustomGrid::SetBorderStyle(TBorderStyle value) {
  if (value == borderStyle_) return;
  borderStyle_ = value;
  RecreateWnd();
}

void TCustomGrid::ColWidthsChanged() { LayoutChanged(); }
void TCustomGrid::RowHeightsChanged() { LayoutChanged(); }
// Hooks for derived grids, called once the sizes, the current cell and the anchor have taken their
// new places.
void TCustomGrid::ColumnMoved(int32_t, int32_t) {}
void TCustomGrid::RowMoved(int32_t, int32_t) {}
void TCustomGrid::TopLeftChanged() {}

// --- Geometry ---

void TCustomGrid::InitAxisInfo(TGridDrawInfo& info, int32_t useWidth, int32_t useHeight) {
  // Fills in what is known before measuring. Fixed cells and scrolled cells have separate line
  // options, so the two line widths may differ, and either is 0 when its lines are switched off.
  const int32_t lw = gridLineWidth_;
  TGridAxisDrawInfo& h = info.Horz;
  h.EffectiveLineWidth = options_.Contains(goVertLine) ? lw : 0;
  h.FixedLineWidth = options_.Contains(goFixedVertLine) ? lw : 0;
  h.GridExtent = std::max(0, useWidth);
  h.ScrollBoundary = h.GridExtent;
  h.FixedCellCount = fixedCols_;
  h.FirstGridCell = topLeft_.X;
  h.GridCellCount = colCount_;
  // The info reads widths from the live grid, so it must not outlive the grid, and its computed
  // boundaries are stale once a size or topLeft_ changes.
  h.GetExtent = [this](int32_t i) { return ColWidths(i); };
  TGridAxisDrawInfo& v = info.Vert;
  v.EffectiveLineWidth = options_.Contains(goHorzLine) ? lw : 0;
  v.FixedLineWidth = options_.Contains(goFixedHorzLine) ? lw : 0;
  v.GridExtent = std::max(0, useHeight);
  v.ScrollBoundary = v.GridExtent;
  v.FixedCellCount = fixedRows_;
  v.FirstGridCell = topLeft_.Y;
  v.GridCellCount = rowCount_;
  v.GetExtent = [this](int32_t i) { return RowHeights(i); };
}

// Measures one axis, columns or rows alike. Example: extent 320, one fixed cell of 64, lines of 1.
// FixedBoundary is 65, and the next cells end at 130, 195, 260 and 325. The third is the last to
// fit, so FullVisBoundary is 260 and LastFullVisibleCell is FirstGridCell + 2, while GridBoundary
// is cut from 325 to 320.
void TCustomGrid::CalcAxis(TGridAxisDrawInfo& a) {
  int64_t pos = 0;
  for (int32_t i = 0; i < a.FixedCellCount && pos < kFarAway; ++i) pos += a.GetExtent(i) + a.FixedLineWidth;
  a.FixedBoundary = Clip(pos);
  a.GridBoundary = a.FixedBoundary;
  a.FullVisBoundary = a.FixedBoundary;
  // If not even the first cell fits, it still counts as the last wholly visible one, so visible
  // counts and pages do not drop to 0.
  a.LastFullVisibleCell = a.FirstGridCell;
  bool anyFull = false;
  for (int32_t i = a.FirstGridCell; i < a.GridCellCount && pos < a.ScrollBoundary; ++i) {
    pos += a.GetExtent(i) + a.EffectiveLineWidth;
    // The line after the cell must fit too for the cell to count as wholly visible.
    if (pos <= a.ScrollBoundary) {
      a.FullVisBoundary = static_cast<int32_t>(pos);
      a.LastFullVisibleCell = i;
      anyFull = true;
    }
    a.GridBoundary = Clip(pos);
  }
  if (!anyFull) a.LastFullVisibleCell = a.FirstGridCell;
  // When the fixed cells alone fill the window, the boundary is the end of the fixed cells rather
  // than the window's edge.
  a.GridBoundary = std::min(a.GridBoundary, a.ScrollBoundary > a.FixedBoundary ? a.ScrollBoundary : a.FixedBoundary);
}

void TCustomGrid::CalcDrawInfoXY(TGridDrawInfo& info, int32_t useWidth, int32_t useHeight) {
  InitAxisInfo(info, useWidth, useHeight);
  CalcAxis(info.Horz);
  CalcAxis(info.Vert);
}

void TCustomGrid::CalcDrawInfo(TGridDrawInfo& info) {
  // Needs the present client size, so the result holds only until the next resize or scroll.
  const TRect r = ClientRect();
  CalcDrawInfoXY(info, r.Width(), r.Height());
}

int32_t TCustomGrid::VisibleColCount() {
  TGridDrawInfo info;
  CalcDrawInfo(info);
  // Fixed columns and a column cut off at the edge are not counted: with the view at 1 and the
  // last whole column 3, the result is 3.
  return std::max(0, info.Horz.LastFullVisibleCell - topLeft_.X + 1);
}

int32_t TCustomGrid::VisibleRowCount() {
  TGridDrawInfo info;
  CalcDrawInfo(info);
  return std::max(0, info.Vert.LastFullVisibleCell - topLeft_.Y + 1);
}

namespace {

// The pixel span [start, end) of cells first..last of an axis as far as they are visible.
bool AxisSpan(const TGridAxisDrawInfo& a, int32_t first, int32_t last, int32_t& start, int32_t& end) {
  // The ends may come in either order and may lie outside the grid; they are swapped and cut to
  // real cells first.
  if (first > last) std::swap(first, last);
  first = std::max(first, 0);
  last = std::min(last, a.GridCellCount - 1);
  if (first > last) return false;
  int32_t lo = first;
  // A range that begins in cells scrolled away starts with the first one shown. With cells 5 to 12
  // on the screen, the range 1 to 50 gives the span from the start of 5 to the end of 12.
  if (lo >= a.FixedCellCount && lo < a.FirstGridCell) lo = a.FirstGridCell;
  if (lo > last) return false;
  start = a.CellStart(lo);
  if (start < 0) return false;
  // The last visible cell of the range: walk back from its end.
  int32_t hi = last;
  if (hi >= a.FixedCellCount) {
    // The cell under the last used pixel is the last one shown, even if only in part.
    const int32_t lastShown = a.CellAt(a.GridBoundary - 1);
    if (lastShown >= a.FixedCellCount) hi = std::min(hi, lastShown);
    else if (lastShown >= 0 || a.GridBoundary <= a.FixedBoundary) hi = std::min(hi, a.FixedCellCount - 1);
  }
  if (hi < lo) hi = std::min(last, a.FixedCellCount - 1);
  const int32_t hiStart = a.CellStart(hi);
  if (hiStart < 0) return false;
  end = Clip(static_cast<int64_t>(hiStart) + a.GetExtent(hi));
  // A cell cut off at the edge gives a span that ends at the edge.
  end = std::min(end, a.GridExtent);
  // Cells without any size report false, the same as cells out of view.
  return end > start;
}

}  // namespace

TRect TCustomGrid::BoxRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  TGridDrawInfo info;
  CalcDrawInfo(info);
  TRect r;
  // If either axis shows nothing of the range, the rectangle is empty, and callers test IsEmpty
  // for that.
  if (!AxisSpan(info.Horz, left, right, r.Left, r.Right)) return {};
  if (!AxisSpan(info.Vert, top, bottom, r.Top, r.Bottom)) return {};
  return r;
}

// The line after the cell is not part of the rectangle. UpdateEdit uses this as the editor's
// bounds, so over a cell cut off at the edge the editor is cut as well.
TRect TCustomGrid::CellRect(int32_t col, int32_t row) { return BoxRect(col, row, col, row); }

TGridCoord TCustomGrid::MouseCoord(int32_t x, int32_t y) {
  TGridDrawInfo info;
  CalcDrawInfo(info);
  TGridCoord c{info.Horz.CellAt(x), info.Vert.CellAt(y)};
  // A miss on one axis makes both -1, so callers need not handle half a cell.
  if (c.X < 0 || c.Y < 0) return {-1, -1};
  return c;
}

// --- The current cell, the selection and the view ---

TGridRect TCustomGrid::Selection() const {
  // The anchor may lie on either side of the current cell, so the corners are put in order.
  TGridRect r{std::min(current_.X, anchor_.X), std::min(current_.Y, anchor_.Y), std::max(current_.X, anchor_.X),
              std::max(current_.Y, anchor_.Y)};
  if (options_.Contains(goRowSelect)) {
    // Under row select the stored columns do not matter: the selection covers all columns that are
    // not fixed.
    r.Left = fixedCols_;
    r.Right = colCount_ - 1;
  }
  return r;
}

void TCustomGrid::SetSelection(const TGridRect& value) {
  // The old selection is marked for repaint before the anchor changes, since Selection() is
  // computed from it.
  InvalidateRect(Selection());
  anchor_ = {std::clamp(value.Left, fixedCols_, colCount_ - 1), std::clamp(value.Top, fixedRows_, rowCount_ - 1)};
  // The current cell becomes the right bottom corner and the anchor is kept. Without
  // goRangeSelect, a move takes the anchor along and one cell remains selected.
  MoveColRow(value.Right, value.Bottom, false, true);
  InvalidateRect(Selection());
}

void TCustomGrid::SetCol(int32_t value) { FocusCell(value, current_.Y, true); }
void TCustomGrid::SetRow(int32_t value) { FocusCell(current_.X, value, true); }
// Scrolls the view alone; the current cell may end up out of sight.
void TCustomGrid::SetLeftCol(int32_t value) { MoveTopLeft(value, topLeft_.Y); }
void TCustomGrid::SetTopRow(int32_t value) { MoveTopLeft(topLeft_.X, value); }

void TCustomGrid::FocusCell(int32_t col, int32_t row, bool moveAnchor) { MoveColRow(col, row, moveAnchor, true); }

// Moves the current cell: asks SelectCell, stores or closes the editor, repaints, scrolls the cell
// into view, opens the editor again if it should show, and reports a click. The order matters, as
// the editor's text belongs to the old current_ and its new place depends on the scrolled view.
void TCustomGrid::MoveColRow(int32_t col, int32_t row, bool moveAnchor, bool show) {
  if (colCount_ <= fixedCols_ || rowCount_ <= fixedRows_) return;
  // Callers such as the arrow keys rely on this and pass targets beyond the edge.
  col = std::clamp(col, fixedCols_, colCount_ - 1);
  row = std::clamp(row, fixedRows_, rowCount_ - 1);
  const TGridCoord target{col, row};
  const bool moves = !(target == current_);
  // Asked before anything changes, so a refusal leaves the cell, the selection and the view as
  // they were.
  if (moves && !SelectCell(col, row)) return;
  // The second case is a plain move that ends on the same cell, such as Down on the last row. The
  // cell stays, but a range selected before shrinks to it.
  if (moves || (moveAnchor && !(anchor_ == current_))) {
    if (moves && editorMode_) {
      if (options_.Contains(goAlwaysShowEditor)) {
        // Both branches store the typed text, and must do so before current_ changes or it would
        // land in the new cell.
        UpdateText();
      } else {
        HideEditor();
      }
    }
    // Marked once before and once after the change, so that both the old and the new selection are
    // redrawn.
    InvalidateRect(Selection());
    current_ = target;
    if (moveAnchor || !options_.Contains(goRangeSelect)) anchor_ = current_;
    InvalidateRect(Selection());
  }
  // Done even without a move, so that a cell scrolled out of sight comes back when it is chosen
  // again.
  if (show) ClampInView(current_);
  // Clicks and editor updates follow real moves only; choosing the same cell again does not reload
  // the editor.
  if (moves) {
    UpdateEdit();
    Click();
  }
}

bool TCustomGrid::SelectCell(int32_t, int32_t) { return true; }

// Scrolls as little as needed to show the cell whole. Fixed cells need no scrolling, and a cell
// before the view becomes its first.
void TCustomGrid::ClampInView(const TGridCoord& coord) {
  if (!HandleAllocated()) return;
  TGridDrawInfo info;
  CalcDrawInfo(info);
  TGridCoord top = topLeft_;
  auto clampAxis = [](const TGridAxisDrawInfo& a, int32_t cell, int32_t first) {
    if (cell < a.FixedCellCount) return first;
    if (cell < first) return cell;
    if (cell <= a.LastFullVisibleCell) return first;
    // The first cell from which the target is the last wholly shown.
    int64_t room = static_cast<int64_t>(a.ScrollBoundary) - a.FixedBoundary;
    // Sizes can differ, so the loop goes back from the target, adding cells while they fit. With
    // 255 pixels of room and cells of 64 + 1, target 10 takes 65, 130 and 195; a fourth would make
    // 260, so the view starts at 8.
    int32_t newFirst = cell;
    int64_t used = a.GetExtent(cell) + a.EffectiveLineWidth;
    while (newFirst > a.FixedCellCount) {
      const int64_t next = used + a.GetExtent(newFirst - 1) + a.EffectiveLineWidth;
      if (next > room) break;
      used = next;
      --newFirst;
    }
    return newFirst;
  };
  top.X = clampAxis(info.Horz, coord.X, top.X);
  top.Y = clampAxis(info.Vert, coord.Y, top.Y);
  MoveTopLeft(top.X, top.Y);
}

namespace {

// The largest first cell that still fills the scrolling band (the last cell wholly shown).
int32_t MaxFirst(const TGridAxisDrawInfo& a) {
  // The same walk back as in ClampInView, begun at the last cell. With 10 cells of 64 + 1 and 255
  // pixels of room, the result is 7. A last cell larger than the room is still returned, so it can
  // be reached.
  const int64_t room = static_cast<int64_t>(a.ScrollBoundary) - a.FixedBoundary;
  int32_t first = a.GridCellCount - 1;
  if (first < a.FixedCellCount) return a.FixedCellCount;
  int64_t used = a.GetExtent(first) + a.EffectiveLineWidth;
  while (first > a.FixedCellCount) {
    const int64_t next = used + a.GetExtent(first - 1) + a.EffectiveLineWidth;
    if (next > room) break;
    used = next;
    --first;
  }
  return first;
}

}  // namespace

void TCustomGrid::MoveTopLeft(int32_t left, int32_t top) {
  TGridDrawInfo info;
  CalcDrawInfo(info);
  // Any value may be passed in; it is cut to the range from the first scrollable cell to the last
  // view that leaves no needless gap at the end.
  left = std::clamp(left, fixedCols_, std::max(fixedCols_, MaxFirst(info.Horz)));
  top = std::clamp(top, fixedRows_, std::max(fixedRows_, MaxFirst(info.Vert)));
  // Returning here keeps TopLeftChanged for real scrolling, and ends the chain when LayoutChanged
  // passes in the present position.
  if (left == topLeft_.X && top == topLeft_.Y) return;
  topLeft_ = {left, top};
  UpdateScrollPos();
  Invalidate();
  UpdateEdit();
  // Comes last, when the scroll bars and the editor already match the new view.
  TopLeftChanged();
}

// At least 1, so that paging always makes progress.
int32_t TCustomGrid::PageRows() { return std::max(1, VisibleRowCount()); }
int32_t TCustomGrid::PageCols() { return std::max(1, VisibleColCount()); }

namespace {

// Moves one element so that it ends up exactly at index to, in either direction: a b c d moved
// from 0 to 2 gives b c a d. Indexes beyond the vector are ignored.
template <typename T>
void MoveItem(std::vector<T>& v, int32_t from, int32_t to) {
  if (from < 0 || to < 0 || static_cast<size_t>(from) >= v.size() || static_cast<size_t>(to) >= v.size()) return;
  T item = std::move(v[static_cast<size_t>(from)]);
  v.erase(v.begin() + from);
  v.insert(v.begin() + to, std::move(item));
}

// Where an index goes when the item at from moves to to.
int32_t MovedIndex(int32_t index, int32_t from, int32_t to) {
  // Matches what MoveItem does to the elements. Moving 1 to 3 turns index 1 into 3, 2 into 1 and 3
  // into 2; the rest keep their place.
  if (index == from) return to;
  if (from < to && index > from && index <= to) return index - 1;
  if (to < from && index >= to && index < from) return index + 1;
  return index;
}

}  // namespace

void TCustomGrid::MoveColumn(int32_t fromIndex, int32_t toIndex) {
  if (fromIndex == toIndex || fromIndex < 0 || toIndex < 0 || fromIndex >= colCount_ || toIndex >= colCount_) return;
  MoveItem(colWidths_, fromIndex, toIndex);
  // The current cell and the anchor go along with their columns, so the user stays on the same
  // contents.
  current_.X = MovedIndex(current_.X, fromIndex, toIndex);
  anchor_.X = MovedIndex(anchor_.X, fromIndex, toIndex);
  // Must come before UpdateEdit, which reads the cell's text: a derived grid moves its contents in
  // this call.
  ColumnMoved(fromIndex, toIndex);
  Invalidate();
  UpdateEdit();
}

void TCustomGrid::MoveRow(int32_t fromIndex, int32_t toIndex) {
  if (fromIndex == toIndex || fromIndex < 0 || toIndex < 0 || fromIndex >= rowCount_ || toIndex >= rowCount_) return;
  MoveItem(rowHeights_, fromIndex, toIndex);
  current_.Y = MovedIndex(current_.Y, fromIndex, toIndex);
  anchor_.Y = MovedIndex(anchor_.Y, fromIndex, toIndex);
  RowMoved(fromIndex, toIndex);
  Invalidate();
  UpdateEdit();
}

// --- Scroll bars ---

void TCustomGrid::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  params.Style |= WS_TABSTOP;
  if (scrollBars_ == ssVertical || scrollBars_ == ssBoth) params.Style |= WS_VSCROLL;
  if (scrollBars_ == ssHorizontal || scrollBars_ == ssBoth) params.Style |= WS_HSCROLL;
  if (borderStyle_ == bsSingle) {
    // With Ctl3D the single border is a sunken edge, otherwise a thin line; both take space from
    // the client area.
    if (Ctl3D()) {
      params.ExStyle |= WS_EX_CLIENTEDGE;
    } else {
      params.Style |= WS_BORDER;
    }
  }
}

void TCustomGrid::CreateWnd() {
  TCustomControl::CreateWnd();
  // Calls made before the window existed returned without effect, so the bars are set up here.
  UpdateScrollRange();
}

void TCustomGrid::UpdateScrollRange() {
  if (!HandleAllocated()) return;
  UpdateScrollPos();
}

void TCustomGrid::UpdateScrollPos() {
  if (!HandleAllocated()) return;
  TGridDrawInfo info;
  CalcDrawInfo(info);
  auto setBar = [&](int bar, const TGridAxisDrawInfo& a) {
    TScrollInfo si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    // The bar counts scrollable cells from 0. With 100 rows, 1 fixed and rows 21 to 30 wholly
    // shown, the maximum is 98, the page 10 and the position 20. Windows stops the box at 98 - 10
    // + 1 = 89, which is row 90 at the top and row 99 at the bottom.
    si.nMax = std::max(0, a.GridCellCount - a.FixedCellCount - 1);
    si.nPage = static_cast<uint32_t>(std::max(1, a.LastFullVisibleCell - a.FirstGridCell + 1));
    si.nPos = a.FirstGridCell - a.FixedCellCount;
    SetScrollInfo(Handle(), bar, si, true);
  };
  if (scrollBars_ == ssHorizontal || scrollBars_ == ssBoth) setBar(SB_HORZ, info.Horz);
  if (scrollBars_ == ssVertical || scrollBars_ == ssBoth) setBar(SB_VERT, info.Vert);
}

void TCustomGrid::ModifyScrollBar(int bar, uint16_t code, int32_t pos) {
  const bool vert = bar == SB_VERT;
  // The new first cell may fall outside the grid in the steps below; MoveTopLeft clamps it.
  int32_t first = vert ? topLeft_.Y : topLeft_.X;
  const int32_t page = vert ? PageRows() : PageCols();
  const int32_t fixed = vert ? fixedRows_ : fixedCols_;
  const int32_t count = vert ? rowCount_ : colCount_;
  switch (code) {
    case SB_LINEUP: --first; break;
    case SB_LINEDOWN: ++first; break;
    case SB_PAGEUP: first -= page; break;
    case SB_PAGEDOWN: first += page; break;
    case SB_TOP: first = fixed; break;
    // This asks for the last cell at the top, which MoveTopLeft turns into the last full view.
    case SB_BOTTOM: first = count - 1; break;
    case SB_THUMBTRACK:
      // Without the option the view stays still during the drag and moves when the box is let go.
      if (!options_.Contains(goThumbTracking)) return;
      [[fallthrough]];
    case SB_THUMBPOSITION: {
      // The message carries 16 bits; a dragged box's 32-bit place is the track position.
      TScrollInfo si;
      si.fMask = SIF_TRACKPOS | SIF_POS;
      // The message's position is the fallback. For a box at 70000 it would hold 70000 - 65536 =
      // 4464, which is why a track position that differs from nPos replaces it.
      first = fixed + pos;
      if (HandleAllocated() && GetScrollInfo(Handle(), bar, si) && si.nTrackPos != si.nPos) first = fixed + si.nTrackPos;
      break;
    }
    default: return;
  }
  if (vert) {
    MoveTopLeft(topLeft_.X, first);
  } else {
    MoveTopLeft(first, topLeft_.Y);
  }
}

void TCustomGrid::WMHScroll(TWMScroll& message) {
  // Not 0 means the message comes from a separate scroll bar control, not from the grid's own
  // bars.
  if (message.ScrollBar() != 0) {
    TCustomControl::WMHScroll(message);
    return;
  }
  ModifyScrollBar(SB_HORZ, message.ScrollCode(), message.Pos());
}

void TCustomGrid::WMVScroll(TWMScroll& message) {
  if (message.ScrollBar() != 0) {
    TCustomControl::WMVScroll(message);
    return;
  }
  ModifyScrollBar(SB_VERT, message.ScrollCode(), message.Pos());
}

void TCustomGrid::Resize() {
  // The view is corrected before the base class runs, so what it calls sees the new layout.
  LayoutChanged();
  TCustomControl::Resize();
}

void TCustomGrid::CMFontChanged(TMessage& message) {
  TCustomControl::CMFontChanged(message);
  // The font is otherwise passed on only when the editor is created.
  if (editor_) editor_->SetFont(Font());
  Invalidate();
}

// --- Drawing ---

void TCustomGrid::InvalidateRect(const TGridRect& r) {
  // Takes cells, not pixels. BoxRect cuts the range to what is on the screen, so whole rows,
  // columns or selections can be passed whatever their length.
  if (!HandleAllocated()) return;
  const TRect box = BoxRect(r.Left, r.Top, r.Right, r.Bottom);
  if (box.IsEmpty()) return;
  // With the lines after the cells, which focus and selection marks touch.
  const TRect area{box.Left, box.Top, box.Right + gridLineWidth_, box.Bottom + gridLineWidth_};
  ::InvalidateRect(Handle(), &area, false);
}

void TCustomGrid::InvalidateCell(int32_t col, int32_t row) { InvalidateRect({col, row, col, row}); }
// Starts at row 0, so the fixed cells of the column are redrawn too.
void TCustomGrid::InvalidateCol(int32_t col) { InvalidateRect({col, 0, col, rowCount_ - 1}); }
void TCustomGrid::InvalidateRow(int32_t row) { InvalidateRect({0, row, colCount_ - 1, row}); }

void TCustomGrid::DrawCellText(const TRect& rect, const std::string& text) {
  TCanvas& c = Canvas();
  // Two pixels are left free on each side; text wider than the rest is shortened with an ellipsis.
  const int32_t room = rect.Width() - 4;
  const std::string shown = EllipsisText(text, room, [&c](std::string_view s) { return c.TextWidth(s); });
  c.TextRect(rect, rect.Left + 2, rect.Top + 2, shown);
}

// Paints in layers: cells, grid lines, the empty space after them, the focus frame of a selected
// row, and the sizing line on top.
void TCustomGrid::Paint() {
  TCanvas& c = Canvas();
  TGridDrawInfo info;
  CalcDrawInfo(info);
  const TGridRect sel = Selection();
  // While a cell is being edited, the editor holds the focus, and the grid should still look
  // focused.
  const bool focused = Focused() || (editor_ && editor_->Focused());
  const bool editorShown = editor_ && editor_->Visible() && editorMode_;

  // One walk serves both the cells and the lines, so the two cannot drift apart. It visits fixed
  // cells first and then jumps to the first scrolled one.
  auto forEachCell = [](const TGridAxisDrawInfo& a, auto&& fn) {
    int64_t pos = 0;
    for (int32_t i = 0; i < a.FixedCellCount && pos < a.GridExtent; ++i) {
      fn(i, static_cast<int32_t>(pos));
      pos += a.GetExtent(i) + a.FixedLineWidth;
    }
    pos = a.FixedBoundary;
    for (int32_t i = a.FirstGridCell; i < a.GridCellCount && pos < a.GridBoundary; ++i) {
      fn(i, static_cast<int32_t>(pos));
      pos += a.GetExtent(i) + a.EffectiveLineWidth;
    }
  };

  forEachCell(info.Vert, [&](int32_t row, int32_t y) {
    forEachCell(info.Horz, [&](int32_t col, int32_t x) {
      const TRect rect{x, y, x + ColWidths(col), y + RowHeights(row)};
      TGridDrawState state;
      const bool fixed = col < fixedCols_ || row < fixedRows_;
      // Fixed cells are never marked focused or selected, so DrawCell can rely on the states not
      // mixing.
      if (fixed) {
        state.Include(gdFixed);
      } else {
        if (focused && col == current_.X && row == current_.Y) state.Include(gdFocused);
        if (sel.Contains(col, row)) state.Include(gdSelected);
      }
      if (!fixed && editorShown && col == current_.X && row == current_.Y) return;  // under the editor
      // Reset for each cell, because highlighting or DrawCell may have changed the font for the
      // cell before.
      c.Font().Assign(&Font());
      // The focused cell is normally drawn plain and marked by its frame. Without the focus,
      // gdFocused is not set, so the current cell is highlighted like the rest of the selection.
      const bool highlight = state.Contains(gdSelected) &&
                             (!state.Contains(gdFocused) || options_.Contains(goDrawFocusSelected) ||
                              options_.Contains(goRowSelect));
      if (fixed) {
        c.Brush().SetColor(fixedColor_);
      } else if (highlight) {
        c.Brush().SetColor(clHighlight);
        c.Font().SetColor(clHighlightText);
      } else {
        c.Brush().SetColor(Color());
      }
      // With default drawing off, the brush and font are still prepared, but filling the cell is
      // left to DrawCell.
      if (defaultDrawing_) c.FillRect(rect);
      DrawCell(col, row, rect, state);
      // Under row select a single frame round the whole row is drawn at the end instead.
      if (defaultDrawing_ && state.Contains(gdFocused) && !options_.Contains(goRowSelect)) {
        c.Brush().SetColor(Color());
        c.DrawFocusRect(rect);
      }
    });
  });

  // Grid lines: dark after fixed cells, light between the others.
  auto drawLines = [&](const TGridAxisDrawInfo& a, const TGridAxisDrawInfo& across, bool vertical) {
    forEachCell(a, [&](int32_t i, int32_t pos) {
      const int32_t lw = a.LineAfter(i);
      if (lw <= 0) return;
      const int32_t at = pos + a.GetExtent(i);
      c.Brush().SetColor(i < a.FixedCellCount ? clBlack : clSilver);
      // Lines end where the cells of the other axis end, and do not run into the empty space.
      const int32_t extent = across.GridBoundary;
      c.FillRect(vertical ? TRect{at, 0, at + lw, extent} : TRect{0, at, extent, at + lw});
    });
  };
  drawLines(info.Horz, info.Vert, true);
  drawLines(info.Vert, info.Horz, false);

  // The space past the last cells.
  c.Brush().SetColor(Color());
  const TRect client = ClientRect();
  // The right strip has the full height and the bottom strip stops where it begins, so no area is
  // filled twice.
  if (info.Horz.GridBoundary < client.Right) c.FillRect({info.Horz.GridBoundary, 0, client.Right, client.Bottom});
  if (info.Vert.GridBoundary < client.Bottom) c.FillRect({0, info.Vert.GridBoundary, info.Horz.GridBoundary, client.Bottom});

  if (focused && defaultDrawing_ && options_.Contains(goRowSelect)) {
    const TRect row = BoxRect(fixedCols_, current_.Y, colCount_ - 1, current_.Y);
    if (!row.IsEmpty()) {
      c.Brush().SetColor(Color());
      c.DrawFocusRect(row);
    }
  }
  if (gridState_ == gsColSizing || gridState_ == gsRowSizing) DrawSizingLine(info);
}

void TCustomGrid::DrawSizingLine(const TGridDrawInfo& info) {
  // -1 means that no line is being dragged.
  if (sizingLine_ < 0) return;
  TCanvas& c = Canvas();
  c.Brush().SetColor(clBlack);
  if (gridState_ == gsColSizing) {
    c.FillRect({sizingLine_, 0, sizingLine_ + 1, info.Vert.GridBoundary});
  } else {
    c.FillRect({0, sizingLine_, info.Horz.GridBoundary, sizingLine_ + 1});
  }
}

// --- TDrawGrid ---

void TDrawGrid::DrawCell(int32_t col, int32_t row, const TRect& rect, TGridDrawState state) {
  if (OnDrawCell) OnDrawCell(this, col, row, rect, state);
}

std::string TDrawGrid::GetEditText(int32_t col, int32_t row) {
  std::string value;
  // Without a handler the text is empty, and a handler that leaves value alone gives the same.
  if (OnGetEditText) OnGetEditText(this, col, row, value);
  return value;
}

std::string TDrawGrid::GetEditMask(int32_t col, int32_t row) {
  std::string value;
  if (OnGetEditMask) OnGetEditMask(this, col, row, value);
  return value;
}

void TDrawGrid::SetEditText(int32_t col, int32_t row, const std::string& value) {
  if (OnSetEditText) OnSetEditText(this, col, row, value);
}

void TDrawGrid::ColumnMoved(int32_t fromIndex, int32_t toIndex) {
  if (OnColumnMoved) OnColumnMoved(this, fromIndex, toIndex);
}

void TDrawGrid::RowMoved(int32_t fromIndex, int32_t toIndex) {
  if (OnRowMoved) OnRowMoved(this, fromIndex, toIndex);
}

void TDrawGrid::TopLeftChanged() {
  TCustomGrid::TopLeftChanged();
  if (OnTopLeftChanged) OnTopLeftChanged(this);
}

bool TDrawGrid::SelectCell(int32_t col, int32_t row) {
  // Moves are allowed unless the handler sets this to false; MoveColRow then leaves the cell where
  // it was.
  bool ok = true;
  if (OnSelectCell) OnSelectCell(this, col, row, ok);
  return ok;
}

// --- TStringGrid ---

std::string TStringGrid::Cells(int32_t col, int32_t row) const {
  // cells_ holds rows of strings that grow only as far as they are written, so a cell not yet
  // stored reads as empty instead of failing.
  if (row < 0 || col < 0 || static_cast<size_t>(row) >= cells_.size()) return {};
  const auto& line = cells_[static_cast<size_t>(row)];
  return static_cast<size_t>(col) < line.size() ? line[static_cast<size_t>(col)] : std::string{};
}

void TStringGrid::SetCells(int32_t col, int32_t row, const std::string& value) {
  // Unlike reading, writing outside the grid throws; otherwise a stray index would make the
  // storage grow.
  if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount()) throw EInvalidOperation("Grid index out of range");
  if (static_cast<size_t>(row) >= cells_.size()) cells_.resize(static_cast<size_t>(row) + 1);
  auto& line = cells_[static_cast<size_t>(row)];
  // A row grows just to the column written, so rows may differ in length.
  if (static_cast<size_t>(col) >= line.size()) line.resize(static_cast<size_t>(col) + 1);
  line[static_cast<size_t>(col)] = value;
  InvalidateCell(col, row);
}

void TStringGrid::DrawCell(int32_t col, int32_t row, const TRect& rect, TGridDrawState state) {
  // The text comes first, so an OnDrawCell handler can draw over it.
  if (DefaultDrawing()) DrawCellText(rect, Cells(col, row));
  TDrawGrid::DrawCell(col, row, rect, state);
}

std::string TStringGrid::GetEditText(int32_t col, int32_t row) {
  std::string value = Cells(col, row);
  // The handler receives the stored text and may replace it for editing.
  if (OnGetEditText) OnGetEditText(this, col, row, value);
  return value;
}

void TStringGrid::SetEditText(int32_t col, int32_t row, const std::string& value) {
  // Stored before the event, so a handler that reads Cells finds the new text.
  SetCells(col, row, value);
  TDrawGrid::SetEditText(col, row, value);
}

void TStringGrid::ColumnMoved(int32_t fromIndex, int32_t toIndex) {
  for (auto& line : cells_) {
    // MoveItem ignores indexes past the end, so a short row is filled out first. Otherwise a row
    // holding 2 strings would stay as it is when column 1 moves to 4, and its text would be under
    // the wrong column.
    if (line.size() < static_cast<size_t>(ColCount())) line.resize(static_cast<size_t>(ColCount()));
    MoveItem(line, fromIndex, toIndex);
  }
  TDrawGrid::ColumnMoved(fromIndex, toIndex);
}

void TStringGrid::RowMoved(int32_t fromIndex, int32_t toIndex) {
  // Rows not yet written need an entry for the same reason, or a move to or from them would be
  // skipped.
  if (cells_.size() < static_cast<size_t>(RowCount())) cells_.resize(static_cast<size_t>(RowCount()));
  MoveItem(cells_, fromIndex, toIndex);
  TDrawGrid::RowMoved(fromIndex, toIndex);
}
