// The grid's keyboard, mouse, scroll timer and in-place editor.
#include <algorithm>

#include "platform/gui/Grids.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/WindowPaint.h"
#include "platform/text/Cp932.h"

namespace {

// WMTimer compares incoming timer ids with this one and passes other ids to the base class.
constexpr uintptr_t kScrollTimer = 1;
// In milliseconds, so a drag held outside the cells scrolls about 16 times a second (1000 / 60).
constexpr uint32_t kScrollInterval = 60;
// How far from a line the mouse may be to size a column or row.
constexpr int32_t kSizingMargin = 2;

}  // namespace

// --- Editor support in the grid ---

bool TCustomGrid::CanEditShow() {
  // The editor's own focus counts as the grid's: once the editor has taken the focus, Focused() on
  // the grid is false, and without the last test the next UpdateEdit would hide the editor under
  // the user's hands.
  return options_.Contains(goEditing) && !options_.Contains(goRowSelect) && editorMode_ && HandleAllocated() &&
         (options_.Contains(goAlwaysShowEditor) || Focused() || (editor_ && editor_->Focused()));
}

bool TCustomGrid::CanEditAcceptKey(char) { return true; }
bool TCustomGrid::CanEditModify() { return true; }
std::string TCustomGrid::GetEditText(int32_t, int32_t) { return {}; }
std::string TCustomGrid::GetEditMask(int32_t, int32_t) { return {}; }
void TCustomGrid::SetEditText(int32_t, int32_t, const std::string&) {}

// UpdateEdit calls this once, when editor_ is still null, and then sets the grid, font and parent
// itself. The grid owns the result and deletes it in its destructor.
TInplaceEdit* TCustomGrid::CreateEditor() { return new TInplaceEdit(this); }

// Turning the mode off does nothing under goAlwaysShowEditor, where the editor is meant to stay.
void TCustomGrid::SetEditorMode(bool value) {
  if (value) {
    ShowEditor();
  } else if (!options_.Contains(goAlwaysShowEditor)) {
    HideEditor();
  }
}

void TCustomGrid::ShowEditor() {
  // With goRowSelect there is no single selected cell to edit, so the mode is not even entered.
  if (!options_.Contains(goEditing) || options_.Contains(goRowSelect)) return;
  // Set before UpdateEdit, which returns at once while the mode is off. The mode stays on even
  // when the editor cannot show yet, so a later UpdateEdit can bring it up.
  editorMode_ = true;
  UpdateEdit();
}

void TCustomGrid::HideEditor() {
  const bool had = editorMode_;
  // Cleared before the text is stored and the focus moved, so that an UpdateEdit reached from
  // either of them returns at once instead of showing the editor again.
  editorMode_ = false;
  if (!editor_ || !editor_->Visible()) return;
  // Must come while the editor is still visible, since UpdateText ignores a hidden one, and while
  // current_ is still the edited cell.
  UpdateText();
  // The focus goes back to the grid before the editor goes: hidden while focused, the editor
  // would hand the focus to the form, and the grid, left, would end the row being entered.
  if (editor_->Focused() && CanFocus()) SetFocus();
  // This is the editor's own method, which just hides the window; storing the text was done above.
  editor_->HideEditor();
  // Paint skips the cell under the editor, so the cell has to be drawn anew once it is uncovered.
  if (had) InvalidateCell(current_.X, current_.Y);
}

void TCustomGrid::UpdateText() {
  // An editor that was opened but not changed writes nothing back, so looking at a cell does not
  // count as an edit.
  if (!editor_ || !editor_->Visible() || !editor_->Modified()) return;
  // The text goes to current_, so a caller that moves the current cell must call this before it
  // changes current_.
  SetEditText(current_.X, current_.Y, editor_->Text());
  // Cleared after the write: a second call stores nothing twice, and if SetEditText throws, the
  // text still counts as modified.
  editor_->SetModified(false);
}

void TCustomGrid::InvalidateEditor() {
  // UpdateEditor reads the cell again, so text typed but not yet stored by UpdateText is replaced.
  if (editor_ && editor_->Visible()) editor_->UpdateEditor();
}

// Brings the editor into line with the current cell: creates it on first use, loads the text,
// places it over the cell and passes it the focus. It is called after moves, scrolling and layout
// changes, and does nothing while editorMode_ is off.
void TCustomGrid::UpdateEdit() {
  if (!editorMode_) return;
  if (!CanEditShow()) {
    // Only the window is hidden; editorMode_ stays on, so the editor returns when CanEditShow
    // allows it again.
    if (editor_ && editor_->Visible()) editor_->HideEditor();
    return;
  }
  if (!editor_) {
    editor_ = CreateEditor();
    editor_->SetGrid(this);
    editor_->SetFont(Font());
    editor_->SetParent(this);
  }
  const TRect cell = CellRect(current_.X, current_.Y);
  // The rectangle is empty when the current cell is scrolled out of view or has no size.
  // editorMode_ is kept, and the UpdateEdit call in MoveTopLeft shows the editor again when the
  // cell scrolls back.
  if (cell.IsEmpty()) {
    editor_->HideEditor();
    return;
  }
  // Loaded before Move, which may show the window, so the editor never appears with the text of
  // the cell it was on before. This also clears the modified flag, so text worth keeping must have
  // been stored by now.
  editor_->UpdateContents();
  editor_->Move(cell);
  // The focus is handed on only when the grid holds it; an editor that is always shown must not
  // pull it away from another control.
  if (Focused()) editor_->SetFocusFromGrid();
}

void TCustomGrid::ShowEditorChar(char ch) {
  ShowEditor();
  // ShowEditor may have left the editor hidden, for instance when CanEditShow refuses or the cell
  // is out of view; the character is then dropped.
  if (!editor_ || !editor_->Visible() || !editor_->HandleAllocated()) return;
  // With the whole text selected, the typed character replaces the old contents.
  editor_->SelectAll();
  // Posted so that a double-byte character's trail byte, already queued, follows its lead.
  PostMessage(editor_->Handle(), WM_CHAR, static_cast<uint8_t>(ch), 0);
}

// --- Keys ---

void TCustomGrid::WMGetDlgCode(TWMGetDlgCode& message) {
  // Without these flags the form's dialog handling would use the arrow keys to move between
  // controls.
  message.Result() = DLGC_WANTARROWS | DLGC_WANTCHARS;
  // When goTabs is off, Tab stays with the form and leaves the grid.
  if (options_.Contains(goTabs)) message.Result() |= DLGC_WANTTAB;
}

// Works out a target cell from the key and lets MoveColRow carry it out. A key set to 0 has been
// used up; keys the grid does not know are left as they are for the caller.
void TCustomGrid::KeyDown(uint16_t& key, TShiftState shift) {
  TCustomControl::KeyDown(key, shift);
  // The base class may have consumed the key already.
  if (key == 0) return;
  const bool ctrl = shift.Contains(ssCtrl);
  const bool extend = shift.Contains(ssShift) && options_.Contains(goRangeSelect) && !options_.Contains(goRowSelect);
  const bool rowSelect = options_.Contains(goRowSelect);
  // The target may run outside the grid, since MoveColRow clamps it. With one fixed row, Up on row
  // 1 asks for row 0, is clamped back to 1, and nothing moves.
  TGridCoord to = current_;
  TGridCoord top = topLeft_;
  bool move = true;
  switch (key) {
    case VK_UP: --to.Y; break;
    case VK_DOWN: ++to.Y; break;
    case VK_LEFT:
      if (rowSelect) {
        MoveTopLeft(topLeft_.X - 1, topLeft_.Y);
        move = false;
      } else {
        --to.X;
      }
      break;
    case VK_RIGHT:
      if (rowSelect) {
        MoveTopLeft(topLeft_.X + 1, topLeft_.Y);
        move = false;
      } else {
        ++to.X;
      }
      break;
    case VK_PRIOR:
      // The cell and the view move by the same number of rows, so the current cell keeps its place
      // on the screen until an end is reached. With 10 rows to a page, top row 1 and current row 4
      // become 11 and 14.
      to.Y -= PageRows();
      top.Y -= PageRows();
      break;
    case VK_NEXT:
      to.Y += PageRows();
      top.Y += PageRows();
      break;
    case VK_HOME:
      // Home goes to the first column that is not fixed, with Ctrl to the first such row as well.
      // Under row select the column means nothing, so the row alone changes.
      if (ctrl || rowSelect) to.Y = fixedRows_;
      if (!rowSelect) to.X = fixedCols_;
      break;
    case VK_END:
      if (ctrl || rowSelect) to.Y = rowCount_ - 1;
      if (!rowSelect) to.X = colCount_ - 1;
      break;
    case VK_TAB:
      if (!options_.Contains(goTabs) || shift.Contains(ssAlt)) return;
      // Tab runs through the scrollable cells row by row. With five columns, the first fixed, Tab
      // on column 4 of row 2 goes to column 1 of row 3, and Shift+Tab goes back. At the last or
      // first cell the target stays put, yet the key is still consumed.
      if (shift.Contains(ssShift)) {
        if (to.X > fixedCols_) {
          --to.X;
        } else if (to.Y > fixedRows_) {
          to.X = colCount_ - 1;
          --to.Y;
        }
      } else if (to.X < colCount_ - 1) {
        ++to.X;
      } else if (to.Y < rowCount_ - 1) {
        to.X = fixedCols_;
        ++to.Y;
      }
      // The anchor always follows here, so Shift+Tab moves back without extending the selection
      // although Shift is down.
      MoveColRow(to.X, to.Y, true, true);
      key = 0;
      return;
    case VK_F2:
      SetEditorMode(true);
      key = 0;
      return;
    case VK_ESCAPE:
      if (editorMode_ && editor_ && editor_->Visible()) {
        // Clearing the flag keeps HideEditor from storing the rejected text, and UpdateContents
        // brings back the cell's own. With no editor showing, the key is left alone.
        editor_->SetModified(false);
        editor_->UpdateContents();
        if (!options_.Contains(goAlwaysShowEditor)) HideEditor();
        key = 0;
      }
      return;
    default: return;
  }
  if (!(top == topLeft_)) MoveTopLeft(top.X, top.Y);
  // With Shift held and range selection on, the anchor stays behind and the selection stretches
  // from it to the new cell.
  if (move) MoveColRow(to.X, to.Y, !extend, true);
  key = 0;
}

void TCustomGrid::KeyPress(char& key) {
  TCustomControl::KeyPress(key);
  if (key == 0) return;
  // Enter opens and closes the editor. An editor that always shows cannot be closed, so there
  // Enter just stores its text.
  if (key == '\r') {
    if (!options_.Contains(goAlwaysShowEditor)) {
      if (editorMode_) {
        HideEditor();
      } else {
        ShowEditor();
      }
    } else {
      UpdateText();
    }
    key = 0;
    return;
  }
  if (editor_ && editor_->Visible() && editorMode_ && editor_->HandleAllocated()) {
    // The rest of a character that opened the editor.
    PostMessage(editor_->Handle(), WM_CHAR, static_cast<uint8_t>(key), 0);
    key = 0;
    return;
  }
  // Compared as unsigned: where char is signed, a byte such as 0x81 would be -127 and fail the
  // test against 0x20.
  const auto byte = static_cast<uint8_t>(key);
  // Control characters below 0x20, and 0x7F, do not open the editor.
  if (options_.Contains(goEditing) && !options_.Contains(goRowSelect) && byte >= 0x20 && byte != 0x7F &&
      CanEditAcceptKey(key)) {
    ShowEditorChar(key);
    key = 0;
  } else if (options_.Contains(goEditing) && !options_.Contains(goRowSelect) && mbcs::IsLeadByte(byte) &&
             HandleAllocated()) {
    // A refused character goes whole: its second byte ('E' of ・, 81 45) would open the editor.
    TMsg trail;
    // A lead byte lies above 0x7F and so passes the range test, which means this point is reached
    // only after CanEditAcceptKey refused it. If no second byte is queued, nothing is removed.
    PeekMessage(trail, Handle(), WM_CHAR, WM_CHAR, PM_REMOVE);
  }
}

// --- Mouse ---

void TCustomGrid::CalcSizingState(int32_t x, int32_t y, TGridState& state, int32_t& index, int32_t& sizingPos,
                                  int32_t& sizingOfs, TGridDrawInfo& fixedInfo) {
  // Reports whether the point lies on a line that can be dragged, and which cell that line ends.
  // Columns are sized within the fixed rows and rows within the fixed columns, so a grid without
  // fixed rows offers no column sizing. On a miss, sizingPos and sizingOfs are left untouched.
  state = gsNormal;
  index = -1;
  // The line nearest the point on one axis, when within the margin.
  auto nearLine = [&](const TGridAxisDrawInfo& a, int32_t pos, int32_t& found, int32_t& linePos) {
    int64_t start = 0;
    auto check = [&](int32_t i) {
      const int64_t end = start + a.GetExtent(i);
      const int32_t lw = a.LineAfter(i);
      if (pos >= end - kSizingMargin && pos < end + std::max(lw, 1) + kSizingMargin) {
        // A later match replaces an earlier one. This lets a column of width 0 be pulled open
        // again: its line lies just after its neighbour's, and in the overlap it wins.
        found = i;
        linePos = static_cast<int32_t>(end);
      }
      start = end + lw;
    };
    for (int32_t i = 0; i < a.FixedCellCount && start < a.GridExtent; ++i) check(i);
    // Cells between the fixed ones and FirstGridCell are scrolled away, so the walk resumes at the
    // fixed boundary.
    start = a.FixedBoundary;
    for (int32_t i = a.FirstGridCell; i < a.GridCellCount && start < a.GridBoundary; ++i) check(i);
  };
  if (options_.Contains(goColSizing) && y >= 0 && y < fixedInfo.Vert.FixedBoundary) {
    int32_t found = -1, at = 0;
    nearLine(fixedInfo.Horz, x, found, at);
    if (found >= 0) {
      state = gsColSizing;
      index = found;
      sizingPos = at;
      // Kept so the line does not jump to the mouse: caught at 66, a line at 64 has offset 2,
      // which is taken off later mouse positions.
      sizingOfs = x - at;
      return;
    }
  }
  if (options_.Contains(goRowSizing) && x >= 0 && x < fixedInfo.Horz.FixedBoundary) {
    int32_t found = -1, at = 0;
    nearLine(fixedInfo.Vert, y, found, at);
    if (found >= 0) {
      state = gsRowSizing;
      index = found;
      sizingPos = at;
      sizingOfs = y - at;
    }
  }
}

void TCustomGrid::SelectAt(int32_t x, int32_t y, bool extend) {
  const TGridCoord cell = MouseCoord(x, y);
  // This also drops points outside the cells, for which MouseCoord gives -1.
  if (cell.X < fixedCols_ || cell.Y < fixedRows_) return;
  MoveColRow(cell.X, cell.Y, !extend, true);
}

void TCustomGrid::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  // If the editor has the focus it keeps it, as the click may be meant to open it again at the
  // same cell.
  if (!Focused() && CanFocus() && !(editor_ && editor_->Focused())) SetFocus();
  // The second press of a double click is handled apart, below, so it starts no new drag.
  if (button == mbLeft && !shift.Contains(ssDouble)) {
    TGridDrawInfo info;
    CalcDrawInfo(info);
    TGridState state = gsNormal;
    int32_t index = -1, pos = 0, ofs = 0;
    CalcSizingState(x, y, state, index, pos, ofs, info);
    if (state != gsNormal) {
      // Sizing ends in UpdateEdit, which loads the cell's text again, so what was typed is stored
      // first.
      if (editorMode_) UpdateText();
      gridState_ = state;
      sizingIndex_ = index;
      sizingPos_ = pos;
      sizingOfs_ = ofs;
      sizingLine_ = pos;
      Invalidate();
    } else {
      const TGridCoord cell = MouseCoord(x, y);
      if (cell.X >= 0 && cell.Y >= 0) {
        if (cell.Y < fixedRows_ && cell.X >= fixedCols_ && options_.Contains(goColMoving)) {
          if (editorMode_) HideEditor();
          gridState_ = gsColMoving;
          // moveIndex_ keeps the column being dragged while movePos_ follows the mouse; the
          // columns change order only on release.
          moveIndex_ = movePos_ = cell.X;
        } else if (cell.X < fixedCols_ && cell.Y >= fixedRows_ && options_.Contains(goRowMoving)) {
          if (editorMode_) HideEditor();
          gridState_ = gsRowMoving;
          moveIndex_ = movePos_ = cell.Y;
        } else if (cell.X >= fixedCols_ && cell.Y >= fixedRows_) {
          // A click on the cell that is already current opens the editor. A click elsewhere
          // selects, and may begin a drag.
          if (options_.Contains(goEditing) && cell == current_ && !shift.Contains(ssShift)) {
            ShowEditor();
          } else {
            gridState_ = gsSelecting;
            // WMTimer steers by lastMouse_, so it is set before the timer starts.
            lastMouse_ = {x, y};
            ScrollTimerStart();
            SelectAt(x, y, shift.Contains(ssShift) && options_.Contains(goRangeSelect));
          }
        }
      }
    }
  } else if (button == mbLeft && shift.Contains(ssDouble) && options_.Contains(goEditing)) {
    const TGridCoord cell = MouseCoord(x, y);
    // The first press of the pair has normally made the cell current. If SelectCell refused it,
    // the cells differ and no editor opens.
    if (cell == current_) ShowEditor();
  }
  TCustomControl::MouseDown(button, shift, x, y);
}

void TCustomGrid::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  switch (gridState_) {
    case gsSelecting: {
      lastMouse_ = {x, y};
      const TGridCoord cell = MouseCoord(x, y);
      // Positions over fixed cells or outside are left to the scroll timer, and staying within the
      // current cell causes no work.
      if (cell.X >= fixedCols_ && cell.Y >= fixedRows_ && !(cell == current_)) {
        MoveColRow(cell.X, cell.Y, !options_.Contains(goRangeSelect), true);
      }
      break;
    }
    case gsColSizing:
    case gsRowSizing:
      // The line alone follows the mouse; the size itself changes in MouseUp.
      sizingLine_ = (gridState_ == gsColSizing ? x : y) - sizingOfs_;
      Invalidate();
      break;
    case gsColMoving:
    case gsRowMoving: {
      const TGridCoord cell = MouseCoord(x, y);
      // Outside the scrollable columns the last valid target is kept, so letting go there still
      // drops the column at that place.
      if (gridState_ == gsColMoving && cell.X >= fixedCols_) movePos_ = cell.X;
      if (gridState_ == gsRowMoving && cell.Y >= fixedRows_) movePos_ = cell.Y;
      break;
    }
    default: break;
  }
  TCustomControl::MouseMove(shift, x, y);
}

void TCustomGrid::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  // The state is reset first, so that whatever the steps below call finds the grid no longer in a
  // drag.
  const TGridState state = gridState_;
  gridState_ = gsNormal;
  switch (state) {
    case gsSelecting: ScrollTimerStop(); break;
    case gsColSizing:
    case gsRowSizing: {
      sizingLine_ = -1;
      TGridDrawInfo info;
      CalcDrawInfo(info);
      const bool cols = state == gsColSizing;
      const TGridAxisDrawInfo& a = cols ? info.Horz : info.Vert;
      const int32_t start = a.CellStart(sizingIndex_);
      // CellStart gives -1 when the cell is out of view, and the size is then left as it was.
      if (start >= 0) {
        // The new size reaches from the cell's start to the dragged line. With the start at 65, an
        // offset of 1 and a release at 161, it is 161 - 1 - 65 = 95.
        const int64_t size = static_cast<int64_t>(cols ? x : y) - sizingOfs_ - start;
        // At least 1, so a drag cannot make a cell vanish; the upper limit is the one the setters
        // use.
        const int32_t newSize = static_cast<int32_t>(std::clamp<int64_t>(size, 1, 32767));
        if (cols) {
          SetColWidths(sizingIndex_, newSize);
        } else {
          SetRowHeights(sizingIndex_, newSize);
        }
      }
      Invalidate();
      break;
    }
    case gsColMoving:
      if (movePos_ != moveIndex_) MoveColumn(moveIndex_, movePos_);
      break;
    case gsRowMoving:
      if (movePos_ != moveIndex_) MoveRow(moveIndex_, movePos_);
      break;
    default: break;
  }
  // The cell may have a new place or size, so the editor is placed over it again.
  if (state != gsNormal) UpdateEdit();
  TCustomControl::MouseUp(button, shift, x, y);
}

void TCustomGrid::WMCancelMode(TMessage& message) {
  TCustomControl::WMCancelMode(message);
  // A cancelled drag is dropped without applying the new size or order.
  if (gridState_ == gsSelecting) ScrollTimerStop();
  if (gridState_ != gsNormal) {
    gridState_ = gsNormal;
    sizingLine_ = -1;
    Invalidate();
  }
}

bool TCustomGrid::DoMouseWheelDown(TShiftState shift, TPoint mousePos) {
  if (TCustomControl::DoMouseWheelDown(shift, mousePos)) return true;
  // The wheel moves the current cell, and the view follows through MoveColRow. At the last row the
  // message still counts as handled.
  if (current_.Y < rowCount_ - 1) SetRow(current_.Y + 1);
  return true;
}

bool TCustomGrid::DoMouseWheelUp(TShiftState shift, TPoint mousePos) {
  if (TCustomControl::DoMouseWheelUp(shift, mousePos)) return true;
  if (current_.Y > fixedRows_) SetRow(current_.Y - 1);
  return true;
}

void TCustomGrid::WMSetCursor(TWMSetCursor& message) {
  // During a drag the mouse may cross lines that have nothing to do with it, so they are tested
  // only at rest.
  if (message.CursorWnd() == Handle() && message.HitTest() == HTCLIENT && gridState_ == gsNormal) {
    const TPoint p = ScreenToClient(::GetCursorPos());
    TGridDrawInfo info;
    CalcDrawInfo(info);
    TGridState state = gsNormal;
    int32_t index = -1, pos = 0, ofs = 0;
    CalcSizingState(p.X, p.Y, state, index, pos, ofs, info);
    if (state != gsNormal) {
      ::SetCursor(CursorHandleOf(state == gsColSizing ? crHSplit : crVSplit));
      // A result of 1 tells Windows the cursor is set, so it is not replaced with the default one.
      message.Result() = 1;
      return;
    }
  }
  TCustomControl::WMSetCursor(message);
}

void TCustomGrid::WMSetFocus(TWMSetFocus& message) {
  TCustomControl::WMSetFocus(message);
  // Paint draws the current cell differently with and without the focus.
  InvalidateRect(Selection());
  if (editorMode_ && options_.Contains(goAlwaysShowEditor)) UpdateEdit();
}

void TCustomGrid::WMKillFocus(TWMKillFocus& message) {
  TCustomControl::WMKillFocus(message);
  InvalidateRect(Selection());
}

// --- The scroll timer ---

void TCustomGrid::ScrollTimerStart() {
  // Starting twice is harmless, and without a window there is nothing to attach the timer to.
  if (scrollTimer_ || !HandleAllocated()) return;
  scrollTimer_ = SetTimer(Handle(), kScrollTimer, kScrollInterval) != 0;
}

void TCustomGrid::ScrollTimerStop() {
  if (!scrollTimer_) return;
  scrollTimer_ = false;
  if (HandleAllocated()) KillTimer(Handle(), kScrollTimer);
}

void TCustomGrid::WMTimer(TWMTimer& message) {
  if (message.TimerID() != kScrollTimer) {
    TCustomControl::WMTimer(message);
    return;
  }
  // A tick may still be queued after the drag has ended.
  if (gridState_ != gsSelecting) {
    ScrollTimerStop();
    return;
  }
  // A mouse held still sends no moves, so the direction is worked out at every tick from its last
  // known place. Both axes are tested, which allows diagonal scrolling. Being over the fixed cells
  // counts as left or up.
  TGridDrawInfo info;
  CalcDrawInfo(info);
  TGridScrollDirection dir;
  if (lastMouse_.X < info.Horz.FixedBoundary) dir.Include(sdLeft);
  else if (lastMouse_.X >= info.Horz.FullVisBoundary && lastMouse_.X >= info.Horz.GridBoundary) dir.Include(sdRight);
  if (lastMouse_.Y < info.Vert.FixedBoundary) dir.Include(sdUp);
  else if (lastMouse_.Y >= info.Vert.ScrollBoundary || lastMouse_.Y >= info.Vert.GridBoundary) dir.Include(sdDown);
  if (!dir.Empty()) TimedScroll(dir);
}

// Picks the cell just past the visible edge and makes it current, and MoveColRow scrolls it into
// view. If column 9 is the last wholly shown, sdRight goes to column 10. At the end of the grid
// the target no longer changes and the call does nothing.
void TCustomGrid::TimedScroll(TGridScrollDirection direction) {
  TGridCoord to = current_;
  if (direction.Contains(sdLeft)) to.X = std::max(fixedCols_, topLeft_.X - 1);
  if (direction.Contains(sdRight)) {
    TGridDrawInfo info;
    CalcDrawInfo(info);
    to.X = std::min(colCount_ - 1, info.Horz.LastFullVisibleCell + 1);
  }
  if (direction.Contains(sdUp)) to.Y = std::max(fixedRows_, topLeft_.Y - 1);
  if (direction.Contains(sdDown)) {
    TGridDrawInfo info;
    CalcDrawInfo(info);
    to.Y = std::min(rowCount_ - 1, info.Vert.LastFullVisibleCell + 1);
  }
  if (!(to == current_)) MoveColRow(to.X, to.Y, !options_.Contains(goRangeSelect), true);
}

// --- TInplaceEdit ---

TInplaceEdit::TInplaceEdit(TComponent* owner) : TCustomMaskEdit(owner) {
  // The editor has no frame so that it fills its cell exactly, and no tab stop because the grid is
  // the one Tab reaches. It stays hidden until Move shows it.
  SetParentCtl3D(false);
  SetCtl3D(false);
  SetTabStop(false);
  SetBorderStyle(bsNone);
  SetVisible(false);
}

void TInplaceEdit::CreateParams(TCreateParams& params) {
  TCustomMaskEdit::CreateParams(params);
  // Without this style an edit control takes no more text than fits its width, which in a narrow
  // column is very little.
  params.Style |= ES_AUTOHSCROLL;
}

void TInplaceEdit::BoundsChanged() {}

void TInplaceEdit::UpdateContents() {
  if (!grid_) return;
  const int32_t col = grid_->Col(), row = grid_->Row();
  SetEditMask(grid_->GetEditMask(col, row));
  SetText(grid_->GetEditText(col, row));
  // Text loaded from the cell is not a change by the user, so UpdateText must not write it back.
  SetModified(false);
}

void TInplaceEdit::UpdateEditor() {
  UpdateContents();
  SelectAll();
}

void TInplaceEdit::Move(const TRect& loc) {
  // Guards against re-entry: a nested call made while the bounds change or the window shows
  // returns at once.
  if (moving_) return;
  moving_ = true;
  SetBounds(loc.Left, loc.Top, loc.Width(), loc.Height());
  if (!Visible()) Show();
  BoundsChanged();
  moving_ = false;
}

void TInplaceEdit::HideEditor() {
  // Does not store the text; that is up to the grid's HideEditor, which calls this last.
  if (!Visible()) return;
  Hide();
}

void TInplaceEdit::SetFocusFromGrid() {
  if (!Visible() || Focused() || !CanFocus()) return;
  SetFocus();
  // Everything is selected on entry, so typing replaces the text, and Left or Right leaves the
  // cell straight away (see KeyDown).
  SelectAll();
}

// The grid is asked at the first real change of the text, not when the editor shows: a data
// grid puts its record into edit there, and an editor only looked at leaves it unchanged.
bool TInplaceEdit::EditCanModify() {
  if (!grid_) return true;
  try {
    return grid_->CanEditModify();
  } catch (...) {
    // The cell refused with an error (its record cannot go into edit now): the editor closes
    // over the cell as it stands, and opens afresh when the user comes back to change it.
    if (!grid_->Options().Contains(goAlwaysShowEditor)) grid_->HideEditor();
    // Thrown on so that the caller still learns of the error after the editor has closed.
    throw;
  }
}

bool TInplaceEdit::CanChangeText() { return EditCanModify(); }

void TInplaceEdit::WMGetDlgCode(TWMGetDlgCode& message) {
  TCustomMaskEdit::WMGetDlgCode(message);
  message.Result() |= DLGC_WANTARROWS | DLGC_WANTCHARS;
  if (grid_ && grid_->Options().Contains(goTabs)) message.Result() |= DLGC_WANTTAB;
}

void TInplaceEdit::WMKillFocus(TWMKillFocus& message) {
  TCustomMaskEdit::WMKillFocus(message);
  // While the editor has the focus, Paint treats the grid as focused, so the selection must be
  // redrawn when that ends.
  if (grid_) grid_->InvalidateRect(grid_->Selection());
}

// Sorts keys between the text and the grid: those that move between cells go to the grid's
// KeyDown, the rest edit the text.
void TInplaceEdit::KeyDown(uint16_t& key, TShiftState shift) {
  if (!grid_) {
    TCustomMaskEdit::KeyDown(key, shift);
    return;
  }
  const int len = static_cast<int>(EditText().size());
  bool toGrid = false;
  switch (key) {
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_ESCAPE:
    case VK_F2: toGrid = true; break;
    case VK_TAB: toGrid = grid_->Options().Contains(goTabs); break;
    case VK_HOME:
    case VK_END: toGrid = shift.Contains(ssCtrl); break;
    // Ctrl+Delete is the grid's (it deletes the record); Delete alone edits the text.
    case VK_DELETE: toGrid = shift.Contains(ssCtrl); break;
    // At the ends of the text Left and Right leave the cell.
    case VK_LEFT: toGrid = SelStart() == 0 && (SelLength() == 0 || SelLength() == len); break;
    // In a text of length 5, Right leaves the cell with the caret at 5 or with all 5 selected.
    // With 2 of the 5 selected it stays in the text, even when the selection touches the end.
    case VK_RIGHT: toGrid = SelStart() + SelLength() >= len && (SelLength() == 0 || SelLength() == len); break;
    default: break;
  }
  if (toGrid) {
    // The editor is open already, so F2 has nothing to do.
    if (key == VK_F2) {
      key = 0;
      return;
    }
    TCustomGrid* grid = grid_;
    grid->KeyDown(key, shift);
    // Cleared even if the grid did not use the key, so the edit control does not act on it too.
    key = 0;
    return;
  }
  TCustomMaskEdit::KeyDown(key, shift);
}

void TInplaceEdit::KeyPress(char& key) {
  if (grid_ && (key == '\r' || key == 27 || (key == '\t' && grid_->Options().Contains(goTabs)))) {
    // Enter closes the editor or stores its text through the grid. Escape and Tab were dealt with
    // in KeyDown, and their characters are swallowed here so that they do not reach the text.
    if (key == '\r') grid_->KeyPress(key);
    key = 0;
    return;
  }
  TCustomMaskEdit::KeyPress(key);
}
