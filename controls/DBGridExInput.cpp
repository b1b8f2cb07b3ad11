// The grid's input: key-down, key-press and character messages, mouse presses, moves and
// releases, the window messages of focus, cursor, cancel mode and dialog codes, the two timers
// (1: automatic scrolling while a selection is dragged; 2: the end of the incremental search)
// and the incremental search itself.
//
// Records move through the data set (MoveBy, First, Last, Insert, Append, Cancel); the grid's
// row follows through the data link's DataSetScrolled. Every move of the current column goes
// through MoveToColumn, so OnColExit and OnColEnter fire once per change.
#include <algorithm>
#include <cstdlib>

#include "controls/DBGridEx.h"
#include "controls/DBGridExText.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/Cursors.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Hints.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/MessageLoop.h"
#include "platform/text/Cp932.h"

namespace {

// Both timers belong to the grid's window and are told apart by these numbers in WMTimer, so the
// two must differ.
constexpr uintptr_t kAutoScrollTimer = 1;
constexpr uintptr_t kIncSearchTimer = 2;
// The idle time after which a search started by typing ends.
constexpr uint32_t kIncSearchDelay = 1500;
// A title button dragged further than this (pixels, horizontally) starts moving its column.
constexpr int32_t kTitleDragThreshold = 3;
// The grab zone around a column's right border in the titles.
constexpr int32_t kSizingZone = 7;
// The lowest pixels of a title where the column-selection cursor shows.
constexpr int32_t kColumnSelectBand = 7;
// Used together with Ctrl. The character on this key depends on the keyboard layout; on a US
// keyboard it is the quote key.
constexpr uint16_t kCopyAboveKey = VK_OEM_7;
// The room a title keeps for its sort marker.
constexpr int32_t kSortMarkerRoomEx = 16;

// While one of these states lasts, typed characters belong to the record, and KeyPress does not
// let the incremental search move away from it.
bool InEditStates(TDataSet* ds) {
  const TDataSetState s = ds->State();
  return s == dsEdit || s == dsInsert || s == dsSetKey;
}

// The text without its last character (both bytes of a double-byte one).
std::string DropLastChar(const std::string& text) {
  if (text.empty()) return text;
  return text.substr(0, mbcs::PrevCharPos(text, text.size()));
}

}  // namespace

// ---- Helpers ----

bool TCustomDBGridEx::LinkActiveForInput() const { return dataLink_->Active() && dataLink_->DataSet(); }

bool TCustomDBGridEx::DataSetCanInsert() {
  return LinkActiveForInput() && dataLink_->DataSet()->CanModify() && !ReadOnly() && options_.Contains(dgEditing);
}

bool TCustomDBGridEx::IsCheckColumn(TColumnEx* column) {
  // Such cells are changed by the space bar or the mouse and not by typing, so MoveToColumn does
  // not open the editor on them.
  if (!column) return false;
  const TColumnKindEx kind = column->ColumnType();
  return kind == ckCheckbox || kind == ckKeyImages;
}

// The records on screen: the grid's own visible rows also count the footer band (and the
// row above it), which a page of records must not step over.
int TCustomDBGridEx::DataRowsOnScreen() {
  // At least one, so that a page key still moves when the grid is too low to show a whole row.
  return std::max(1, memTable_ ? VisibleRowCount() : VisibleDataRowCount());
}

// Without dghClearSelection nothing happens and the selection outlives moves and presses. The row
// list is cleared first; the second test then deals with whatever kind of selection is left.
void TCustomDBGridEx::ClearSelectionByKey() {
  if (!OptionsEx().Contains(dghClearSelection)) return;
  if (options_.Contains(dgMultiSelect) && selectedRows_->Count() > 0) selectedRows_->Clear();
  if (Selection()->SelectionType() != gstNon) {
    Selection()->Clear();
    Invalidate();
    if (EditorMode()) UpdateEdit();
  }
}

// A step of 1 or -1 tells in which direction hidden columns are skipped; 0 takes the column as
// given. The order matters: anchor the rectangle, commit the edit, fire OnColExit, move, stretch
// the rectangle, set the input method, fire OnColEnter.
void TCustomDBGridEx::MoveToColumn(int gridCol, int step, bool extend) {
  const bool rect = extend && !options_.Contains(dgRowSelect) && AllowedSelections().Contains(gstRectangle) &&
                    LinkActiveForInput();
  // A rectangle that starts with this move is anchored on the cell being left. Anchored after the
  // move, it would lack that cell.
  if (rect && Selection()->SelectionType() != gstRectangle) {
    Selection()->Rect()->Select(SelectedIndex(), dataLink_->DataSet()->GetBookmark(), false);
  }
  // Done while the editor still belongs to the old column, so that its text goes into the right
  // field.
  CommitPendingEdit();
  const int first = IndicatorOffset();
  const int last = ColCount() - 1;
  if (last < first) return;
  int col = std::clamp(gridCol, first, last);
  if (step != 0) {
    // Columns of no width are hidden: skip them in the direction of the step.
    while (col >= first && col <= last && ColWidths(col) <= 0) col += step;
    // Nothing visible lies in that direction, so the current column stays. With columns 4 and 5
    // hidden and 5 the last, a step right from 3 runs to 6 and ends here.
    if (col < first || col > last) return;
  }
  if (col == Col()) return;
  // While OnColExit runs, a move made by the handler comes through here again and skips the event,
  // which would otherwise call itself. The flag is put back when the handler throws.
  if (!inColExit_) {
    const int before = Col();
    inColExit_ = true;
    try {
      if (OnColExit) OnColExit(this);
    } catch (...) {
      inColExit_ = false;
      throw;
    }
    inColExit_ = false;
    if (Col() != before) return;  // the handler chose another column
  }
  if (!options_.Contains(dgAlwaysShowEditor)) HideEditor();
  if (!options_.Contains(dgRowSelect)) MoveColRow(col, Row(), true, true);
  if (options_.Contains(dgAlwaysShowEditor) && !IsCheckColumn(Columns()->Items(col - first))) ShowEditor();
  if (rect) Selection()->Rect()->Select(SelectedIndex(), dataLink_->DataSet()->GetBookmark(), true);
  ApplyColumnIme();
  if (OnColEnter) OnColEnter(this);
}

// Mode and name are chosen separately: the column's where it has one assigned, otherwise the
// grid's own. A column may therefore set the mode and still use the grid's name.
void TCustomDBGridEx::ApplyColumnIme() {
  const int index = SelectedIndex();
  TColumnEx* column = index >= 0 && index < Columns()->Count() ? Columns()->Items(index) : nullptr;
  const bool ownMode = column && column->AssignedValues().Contains(avImeMode);
  const bool ownName = column && column->AssignedValues().Contains(avImeName);
  const TImeMode mode = ownMode ? column->ImeMode() : ownImeMode_;
  const std::string name = ownName ? column->ImeName() : ownImeName_;
  // Stays up once a mode other than imDontCare has been set, even if later columns set none, so
  // that LeaveColumnIme knows there is something to undo.
  columnImeApplied_ = columnImeApplied_ || mode != imDontCare;
  SetImeName(name);
  SetImeMode(mode);
  // The keyboard may be with the grid or with its editor, so both get the same settings.
  if (TInplaceEdit* editor = InplaceEditor()) {
    editor->SetImeName(name);
    editor->SetImeMode(mode);
  }
}

void TCustomDBGridEx::MoveRecords(int distance, bool extend) {
  TDataSet* ds = dataLink_->DataSet();
  const bool select = extend && options_.Contains(dgMultiSelect);
  if (!select) {
    ds->MoveBy(distance);
    return;
  }
  // Every record passed over joins the selection, the start and the end included.
  selectedRows_->SetCurrentRowSelected(true);
  // The counter runs towards distance in its own direction: -3 gives the turns 0, -1 and -2, and 0
  // gives none. It goes one record at a time because a single long move would not mark the records
  // between.
  const int step = distance < 0 ? -1 : 1;
  for (int i = 0; i != distance; i += step) {
    // Zero records moved means the first or last record has been reached, so a longer distance
    // simply ends there.
    if (ds->MoveBy(step) == 0) break;
    selectedRows_->SetCurrentRowSelected(true);
  }
}

void TCustomDBGridEx::KeyUpRule(bool extend) {
  TDataSet* ds = dataLink_->DataSet();
  if (ds->State() == dsInsert && !ds->Modified() && !dataLink_->IsModified() && ds->Eof()) {
    // An untouched record added at the end is given up when the user moves up. The cancel already
    // leaves it, so a further move would go one record too far.
    ds->Cancel();
    return;
  }
  MoveRecords(-1, extend);
}

void TCustomDBGridEx::KeyDownRule(bool extend) {
  TDataSet* ds = dataLink_->DataSet();
  if (ds->State() == dsInsert && !ds->Modified() && !dataLink_->IsModified()) {
    // An untouched new record among others is dropped. At the end it stays, and the return keeps
    // repeated presses of Down from adding one empty record after another.
    if (!ds->Eof()) ds->Cancel();
    return;
  }
  MoveRecords(1, extend);
  // Eof rises when the move tries to go past the last record. On record 4 of 5 the move reaches 5
  // and nothing is added; pressed again on 5, it starts a new record if that is allowed.
  if (ds->Eof() && DataSetCanInsert() && AllowedOperations().Contains(alopAppendEx)) ds->Append();
}

// Walks the visible columns in reading order and wraps into the record before or after. The wrap
// uses the rules of the Up and Down keys, so tabbing out of the last cell can add a record.
void TCustomDBGridEx::TabStep(bool back) {
  const int start = Col();
  const int first = IndicatorOffset();
  const int last = ColCount() - 1;
  // No editor shows inside the layout lock: an editor that is always shown is closed for the
  // step, its text posted first (hidden while focused, it would leave the grid without the
  // keyboard), and shows again on the new cell once the lock ends.
  if (options_.Contains(dgAlwaysShowEditor) && EditorMode()) {
    CommitPendingEdit();
    HideEditor();
  }
  BeginLayout();
  try {
    int col = start;
    while (true) {
      if (back) {
        // Past the first column the record changes and the walk goes on from the last one, which
        // may be hidden and is then passed over below.
        if (--col < first) {
          KeyUpRule(false);
          col = last;
        }
      } else if (++col > last) {
        KeyDownRule(false);
        col = first;
      }
      // Back at the starting column: no other is visible. The record has changed by now, so there
      // is no column move left to make.
      if (col == start) break;
      if (ColWidths(col) > 0) {
        MoveToColumn(col, 0, false);
        break;
      }
    }
  } catch (...) {
    EndLayout();
    throw;
  }
  EndLayout();
  if (options_.Contains(dgAlwaysShowEditor) && CanEditShow()) ShowEditor();
}

void TCustomDBGridEx::CopyFromRowAbove() {
  // The index of the current record among those the data link holds. At 0 there is no row above to
  // read from.
  const int active = dataLink_->ActiveRecord();
  if (active <= 0 || SelectedIndex() < 0 || SelectedIndex() >= Columns()->Count()) return;
  TColumnEx* column = Columns()->Items(SelectedIndex());
  TField* field = column->Field();
  if (!field || !column->ColumnCanModify(false)) return;
  // A lookup cell shows what its key fields hold: the row above gives their values (its own
  // value, a text, would show until the record is posted and then be gone).
  const bool lookup = field->FieldKind() == fkLookup;
  if (lookup && field->KeyFields().empty()) return;
  TDataSet* ds = dataLink_->DataSet();
  // Points the data link at the row above, so that the field reads that row's value without a move
  // in the data set, which would post the current record. The index is put back before anything is
  // written.
  dataLink_->SetActiveRecord(active - 1);
  const bool isNull = field->IsNull();
  const Variant value = lookup ? ds->FieldValues(field->KeyFields()) : field->Value();
  dataLink_->SetActiveRecord(active);
  // Asked with true only now, with the value in hand and the active record back on the row that is
  // to be written.
  if (!column->ColumnCanModify(true)) return;
  if (lookup) {
    ds->SetFieldValues(field->KeyFields(), value);
  } else if (isNull) {
    field->Clear();
  } else {
    field->SetValue(value);
  }
}

void TCustomDBGridEx::DeleteConfirmed() {
  TDataSet* ds = dataLink_->DataSet();
  const int selected = selectedRows_->Count();
  if (options_.Contains(dgConfirmDelete)) {
    // One selected record gets the same question as the current one, but is still deleted through
    // the selection list below.
    const std::string& question = selected < 2 ? SDeleteRecordEx : SDeleteMultipleRecordsEx;
    if (MessageBox(question, SConfirmCaptionEx, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  }
  if (selected == 0) {
    ds->Delete();
  } else {
    selectedRows_->Delete();
  }
}

// ---- Tool tips ----

namespace {

// The font of the tool tip being shown (one at a time, screen thread only).
TFont& ToolTipFont() {
  // Static because CMHintShow hands its address to the hint window, which uses it after that call
  // has returned.
  static TFont font;
  return font;
}

// The grid's tool tips: measured and painted in the font handed in the hint data (the cell's
// or title's), in the window text colour, so that the window fits the text it shows.
class TToolTipsWindowEx : public THintWindow {
 public:
  using THintWindow::THintWindow;

  // Measures with the same word breaks as Paint draws. The extra 6 and 4 pixels cover the 2 that
  // Paint leaves free on every side, with 2 to spare in width: a text of 100 by 13 gives a window
  // of 106 by 17.
  TRect CalcHintRect(int32_t maxWidth, const std::string& hint, void* data) override {
    TakeFont(data);
    TRect r = Rect(0, 0, std::max(1, maxWidth), 0);
    Canvas().Font().Assign(&Font());
    Canvas().DrawText(hint, r, DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
    r.Right += 6;
    r.Bottom += 4;
    return r;
  }
  // The font is taken over before the base class shows the window, so that the first painting
  // already uses it.
  void ActivateHintData(const TRect& r, const std::string& hint, void* data) override {
    TakeFont(data);
    THintWindow::ActivateHintData(r, hint, data);
  }

 protected:
  void Paint() override {
    TRect r = GetClientRect();
    InflateRect(r, -2, -2);
    Canvas().Brush().SetColor(Color());
    Canvas().FillRect(GetClientRect());
    // The background is filled by now; with a clear brush the text is drawn over it without boxes
    // of its own.
    Canvas().Brush().SetStyle(bsClear);
    Canvas().Font().Assign(&Font());
    Canvas().DrawText(Caption(), r, DT_LEFT | DT_NOPREFIX | DT_WORDBREAK);
  }

 private:
  void TakeFont(void* data) {
    // Without data the present font stays. The colour is set afterwards in either case, because
    // Assign also brings the cell's text colour, which may not be readable on the hint's
    // background.
    if (data) Font().Assign(static_cast<const TFont*>(data));
    Font().SetColor(clWindowText);
  }
};

THintWindow* MakeToolTipsWindow(TComponent* owner) { return new TToolTipsWindowEx(owner); }

}  // namespace

// ---- Keys ----

void TCustomDBGridEx::KeyDown(uint16_t& key, TShiftState shift) {
  const bool ctrl = shift.Contains(ssCtrl);
  keepSelection_ = ctrl || !OptionsEx().Contains(dghClearSelection);
  TWinControl::KeyDown(key, shift);  // OnKeyDown
  // The OnKeyDown handler can use up a key by setting it to zero. The code below reports a handled
  // key in the same way.
  if (key == 0) return;
  // Tried before the data link is tested, so the way into the filter row does not depend on an
  // active data set here.
  if (key == VK_UP && EnterFilterRowEx(shift)) {
    key = 0;
    return;
  }
  if (!LinkActiveForInput()) return;
  TDataSet* ds = dataLink_->DataSet();
  const bool shiftOnly = shift.Contains(ssShift);
  const bool extend = shiftOnly && options_.Contains(dgMultiSelect);
  const bool rowSelect = options_.Contains(dgRowSelect);
  const TDBGridExOptions ex = OptionsEx();

  // Shortcuts.
  if (ctrl && key == kCopyAboveKey) {
    CopyFromRowAbove();
    key = 0;
    return;
  }
  if (ctrl && !shiftOnly && key == 'F' && ex.Contains(dghIncSearch)) {
    StartInplaceSearch();
    key = 0;
    return;
  }
  // During a search only these keys mean something else. Others, such as the arrows, go on to
  // their normal handling while the search stays on.
  if (incSearching_) {
    if ((key == VK_RETURN || key == VK_ESCAPE || key == VK_F2) && !shiftOnly && !ctrl) {
      StopInplaceSearch();
      key = 0;
      return;
    }
    if (key == VK_BACK && !shiftOnly) {
      // The text is shortened first and then searched again with nothing added. The current record
      // is tested first, so the grid stays there if it still begins with the shorter text; the
      // idle time starts anew.
      incSearchText_ = DropLastChar(incSearchText_);
      InplaceSearch("", incSearchTimeOut_, ismNewTextEx);
      key = 0;
      return;
    }
    if (key == VK_RETURN && ctrl) {
      InplaceSearch("", incSearchTimeOut_, shiftOnly ? ismFindPriorEx : ismFindNextEx);
      key = 0;
      return;
    }
    // A paste while searching goes into the search text, never into the records.
    if (ctrl && key == 'V') {
      if (Clipboard().HasFormat(CF_TEXT)) InplaceSearch(Clipboard().AsText(), incSearchTimeOut_, ismNewTextEx);
      key = 0;
      return;
    }
  }

  const int first = IndicatorOffset();
  const int last = ColCount() - 1;
  // A case that breaks has used the key, which is set to zero after the switch. A case that
  // returns leaves the key as it was, for the default handling.
  switch (key) {
    case VK_LEFT:
      if (ctrl) {
        // The step points inwards from the edge: if the first column is hidden, the move goes on
        // to the right until it finds a visible one. Ctrl+Right does the same from the last column
        // to the left.
        MoveToColumn(first, 1, false);
      } else if (rowSelect) {
        // With whole rows selected the current column has no meaning for the user, so the arrows
        // scroll the view sideways until its edge is reached.
        if (LeftCol() > FixedCols()) SetLeftCol(LeftCol() - 1);
      } else {
        if (!extend) ClearSelectionByKey();
        MoveToColumn(Col() - 1, -1, extend);
      }
      break;
    case VK_RIGHT:
      if (ctrl) {
        MoveToColumn(last, -1, false);
      } else if (rowSelect) {
        TGridDrawInfo info;
        CalcDrawInfo(info);
        // Scrolls only while the last column is not yet fully in view.
        if (info.Horz.LastFullVisibleCell < last) SetLeftCol(LeftCol() + 1);
      } else {
        if (!extend) ClearSelectionByKey();
        MoveToColumn(Col() + 1, 1, extend);
      }
      break;
    case VK_UP:
      if (ctrl) {
        ClearSelectionByKey();
        // The active index is also the number of records above the current one on screen, so this
        // goes to the top row shown and not to the first record of the data set.
        MoveRecords(-dataLink_->ActiveRecord(), extend);
      } else {
        KeyUpRule(extend);
      }
      break;
    case VK_DOWN:
      if (ctrl) {
        ClearSelectionByKey();
        // With 10 records held and index 4 current, 10 - 1 - 4 moves 5 down, to the last one
        // shown.
        MoveRecords(dataLink_->RecordCount() - 1 - dataLink_->ActiveRecord(), extend);
      } else {
        KeyDownRule(extend);
      }
      break;
    case VK_PRIOR:
    case VK_NEXT: {
      const int sign = key == VK_PRIOR ? -1 : 1;
      if (ctrl) {
        ClearSelectionByKey();
        if (sign < 0) {
          MoveRecords(-dataLink_->ActiveRecord(), extend);
        } else {
          MoveRecords(dataLink_->RecordCount() - 1 - dataLink_->ActiveRecord(), extend);
        }
      } else {
        if (!extend) ClearSelectionByKey();
        MoveRecords(sign * DataRowsOnScreen(), extend);
      }
      break;
    }
    case VK_HOME:
    case VK_END: {
      const bool home = key == VK_HOME;
      const bool toRecord = ctrl || rowSelect || Columns()->Count() <= 1;
      if (toRecord) {
        if (ctrl && !extend) ClearSelectionByKey();
        // Going record by record puts the ones passed into the selection; First or Last would jump
        // over them.
        if (extend) {
          // Select through to the first or last record.
          while (home ? !ds->Bof() : !ds->Eof()) MoveRecords(home ? -1 : 1, true);
        } else if (home) {
          ds->First();
        } else {
          ds->Last();
        }
      } else {
        MoveToColumn(home ? first : last, home ? 1 : -1, extend);
      }
      break;
    }
    case VK_TAB:
      // Left alone, because Alt+Tab belongs to the system.
      if (shift.Contains(ssAlt)) return;
      if (!options_.Contains(dgTabs)) return;
      TabStep(shiftOnly);
      break;
    case VK_RETURN:
      if (!ex.Contains(dghEnterAsTab)) return;
      TabStep(shiftOnly);
      break;
    case VK_ESCAPE:
      // Drops what was typed but not yet written to the record; the selection and the editor go
      // after it.
      dataLink_->Reset();
      ClearSelectionByKey();
      if (!options_.Contains(dgAlwaysShowEditor)) HideEditor();
      // Escape also ends a sizing or a column move under way. The mouse is released along with the
      // state, or later moves would still come to the grid.
      if (GridState() != gsNormal || mouseState_ == gmsTitleSizingEx) {
        SetMouseCapture(false);
        gridState_ = gsNormal;
        mouseState_ = gmsNoneEx;
        Invalidate();
      }
      break;
    case VK_INSERT:
      if (ctrl) {
        if (CanCopySelectionEx() && EditActions().Contains(geaCopyEx)) CopySelectionEx();
      } else if (shiftOnly) {
        if (CanPasteEx() && EditActions().Contains(geaPasteEx)) PasteEx();
      } else if (DataSetCanInsert()) {
        ClearSelectionByKey();
        // Where inserting is not allowed but appending is, the new record goes to the end instead.
        if (AllowedOperations().Contains(alopInsertEx)) {
          ds->Insert();
        } else if (AllowedOperations().Contains(alopAppendEx)) {
          ds->Append();
        }
      }
      break;
    case VK_DELETE:
      if (ctrl) {
        // A selection of any kind is what the user means to delete, never the current record.
        if (EditActions().Contains(geaDeleteEx) && Selection()->SelectionType() != gstNon) {
          if (CanDeleteSelectionEx()) DeleteSelectionEx();
        } else if (!ReadOnly() && !ds->IsEmpty() && ds->CanModify() && AllowedOperations().Contains(alopDeleteEx)) {
          DeleteConfirmed();
        }
      } else if (shiftOnly) {
        if (CanCutSelectionEx() && EditActions().Contains(geaCutEx)) CutSelectionEx();
      } else {
        // Delete clears the value of a check-box or image cell.
        TColumnEx* column = SelectedIndex() >= 0 && SelectedIndex() < Columns()->Count() ? Columns()->Items(SelectedIndex())
                                                                                      : nullptr;
        if (!rowSelect && IsCheckColumn(column) && column->Field() && !column->Field()->ReadOnly() &&
            column->ColumnCanModify(true)) {
          column->UpdateDataValues("", Null(), false);
        } else {
          // In other cells the key is not used up here, so that it keeps its usual meaning.
          return;
        }
      }
      break;
    case VK_F2:
      SetEditorMode(true);
      break;
    default:
      // Keys without Ctrl are left alone, so that they can arrive as characters in WMChar and
      // KeyPress.
      if (!ctrl) return;
      if (key == 'C') {
        if (CanCopySelectionEx() && EditActions().Contains(geaCopyEx)) CopySelectionEx();
      } else if (key == 'V') {
        if (CanPasteEx() && EditActions().Contains(geaPasteEx)) PasteEx();
      } else if (key == 'X') {
        if (CanCutSelectionEx() && EditActions().Contains(geaCutEx)) CutSelectionEx();
      } else if (key == 'A') {
        if (EditActions().Contains(geaSelectAllEx) && CanSelectAll()) Selection()->SelectAll();
      } else {
        return;
      }
      break;
  }
  key = 0;
}

void TCustomDBGridEx::KeyUp(uint16_t& key, TShiftState shift) {
  // Titles clicked with Ctrl held only collect their sort markers. Letting go of Ctrl sorts once
  // for all of them.
  if (key == VK_CONTROL) ReleasePendingSortMarking();
  TCustomGrid::KeyUp(key, shift);
}

bool TCustomDBGridEx::CanEditAcceptKey(char key) {
  if (LinkActiveForInput() && SelectedIndex() >= 0 && SelectedIndex() < Columns()->Count()) {
    TColumnEx* column = Columns()->Items(SelectedIndex());
    if (TField* field = column->Field()) {
      const bool editorReadOnly = InplaceEditor() && InplaceEditor()->Visible() && InplaceEditor()->ReadOnly();
      if (editorReadOnly) return false;
      // The user types one of the pick list's texts here and not the stored value, so the field's
      // own rule does not apply: a numeric field may well show words.
      if (column->HasKeyList()) return true;
      return field->IsValidChar(key);
    }
  }
  // Without a field to ask, a character is accepted only by an open editor that may be written in.
  return EditorMode() && InplaceEditor() && InplaceEditor()->Visible() && !InplaceEditor()->ReadOnly();
}

// A double-byte character arrives as two messages. This one keeps both bytes in charPair_, so that
// KeyPress can hand the whole character to the search, and pairConsumed_ reports back whether it
// did.
void TCustomDBGridEx::WMChar(TWMKey& message) {
  const auto byte = static_cast<uint8_t>(message.CharCode() & 0xFF);
  charPair_[0] = static_cast<char>(byte);
  charPair_[1] = 0;
  pairConsumed_ = false;
  if (mbcs::IsLeadByte(byte) && HandleAllocated()) {
    TMsg next;
    // Only looked at, not taken out: if the search does not want the character, the second byte
    // must still arrive as a message of its own.
    if (PeekMessage(next, Handle(), WM_CHAR, WM_CHAR, PM_NOREMOVE)) charPair_[1] = static_cast<char>(next.wParam & 0xFF);
  }
  TColumnEx* column =
      SelectedIndex() >= 0 && SelectedIndex() < Columns()->Count() ? Columns()->Items(SelectedIndex()) : nullptr;
  if (byte == ' ' && !options_.Contains(dgRowSelect) && column && column->ColumnType() == ckCheckbox &&
      LinkActiveForInput()) {
    char key = ' ';
    if (OnKeyPress) OnKeyPress(this, key);
    // The handler may have changed the key, and then the box stays as it is. Shift goes through
    // the values backwards.
    if (key == ' ') column->SetNextFieldValue(GetShiftState().Contains(ssShift) ? -1.0 : 1.0);
    return;
  }
  TCustomGrid::WMChar(message);
  // The search has already used the second byte. Left in the queue, it would be searched for once
  // more as a character by itself.
  if (pairConsumed_ && HandleAllocated()) {
    TMsg trail;
    PeekMessage(trail, Handle(), WM_CHAR, WM_CHAR, PM_REMOVE);
  }
  pairConsumed_ = false;
}

void TCustomDBGridEx::KeyPress(char& key) {
  const TDBGridExOptions ex = OptionsEx();
  if (ex.Contains(dghEnterAsTab) && key == '\r') key = '\t';
  // Enter writes the pending input to the record, except where the editor is shown permanently.
  if (key == '\r' && !options_.Contains(dgAlwaysShowEditor) && dataLink_->Active()) dataLink_->UpdateRecord();
  // Whether typing goes to the incremental search instead of the editor.
  bool searchTakes = incSearching_;
  if (!searchTakes) {
    TColumnEx* column =
        SelectedIndex() >= 0 && SelectedIndex() < Columns()->Count() ? Columns()->Items(SelectedIndex()) : nullptr;
    const bool columnEditable = column && column->ColumnCanModify(false) && options_.Contains(dgEditing);
    const bool editorOpen = EditorMode() && InplaceEditor() && InplaceEditor()->Visible();
    // With dghIncSearch, typing goes to the search in columns that cannot be edited. With
    // dghPreferIncSearch it does so even in editable ones, unless an editor is open or permanently
    // shown.
    const bool normal = (!ex.Contains(dghIncSearch) || columnEditable) &&
                        (!ex.Contains(dghPreferIncSearch) || options_.Contains(dgAlwaysShowEditor) || editorOpen);
    searchTakes = !normal;
  }
  const auto byte = static_cast<uint8_t>(key);
  // Bytes below 32 are control characters and no search text. A record being edited or inserted
  // keeps its typing, as the search would move away from it.
  if (searchTakes && byte >= 32 && LinkActiveForInput() && !InEditStates(dataLink_->DataSet())) {
    std::string typed(1, key);
    // The stored pair counts only if it belongs to this very key; a key changed by then is
    // searched as a single byte.
    if (mbcs::IsLeadByte(byte) && charPair_[0] == key && charPair_[1] != 0) {
      typed.push_back(charPair_[1]);
      pairConsumed_ = true;
    }
    // A search under way keeps its own idle time, one that begins by typing gets the default.
    InplaceSearch(typed, incSearching_ ? incSearchTimeOut_ : kIncSearchDelay, ismNewTextEx);
    key = 0;
    return;
  }
  TCustomGrid::KeyPress(key);
}

// ---- Incremental search ----

void TCustomDBGridEx::StartInplaceSearch() {
  // With no text yet, the current record matches at once. The call therefore moves nothing and
  // just switches the search on and starts its timer.
  incSearchText_.clear();
  InplaceSearch("", kIncSearchDelay, ismNewTextEx);
}

void TCustomDBGridEx::StopInplaceSearch() {
  if (HandleAllocated()) KillTimer(Handle(), kIncSearchTimer);
  const bool was = incSearching_;
  incSearching_ = false;
  incSearchText_.clear();
  // The row is painted again only if a search was on; calls without one, such as a late timer,
  // cost nothing.
  if (was) InvalidateRow(Row());
}

// Searches the displayed text of the selected column, record by record. New text is added to
// incSearchText_ and looked for from the first record; the find modes keep the text and go on from
// the current record without wrapping round.
void TCustomDBGridEx::InplaceSearch(const std::string& text, uint32_t timeOut, TIncSearchModeEx mode) {
  if (!LinkActiveForInput() || SelectedIndex() < 0 || SelectedIndex() >= Columns()->Count()) return;
  TDataSet* ds = dataLink_->DataSet();
  TColumnEx* column = Columns()->Items(SelectedIndex());
  const std::string candidate = incSearchText_ + text;
  const std::string wanted = AnsiUpperCase(candidate);
  // Compares the beginning of the cell, as many bytes as the wanted text has, with case ignored.
  // For "abc" the cell "ABCD" is cut to "ABC" and matches, while "AB" does not.
  auto matches = [&]() {
    const std::string shown = column->DisplayText();
    return AnsiUpperCase(shown.substr(0, candidate.size())) == wanted;
  };
  // New text is first tried on the current record, so the grid does not jump while what has been
  // typed still fits. Find next and find prior must leave the record and skip this test.
  bool found = mode == ismNewTextEx && matches();
  if (!found) {
    ds->DisableControls();
    try {
      const TBookmark start = ds->GetBookmark();
      if (mode == ismNewTextEx) {
        for (ds->First(); !ds->Eof(); ds->Next()) {
          if ((found = matches())) break;
        }
      } else {
        const bool forward = mode == ismFindNextEx;
        while (true) {
          if (forward) {
            ds->Next();
            if (ds->Eof()) break;
          } else {
            ds->Prior();
            if (ds->Bof()) break;
          }
          if ((found = matches())) break;
        }
      }
      // Nothing found: back to where the search began. Without a bookmark there is no such record
      // to return to.
      if (!found && !start.empty()) ds->GotoBookmark(start);
    } catch (...) {
      ds->EnableControls();
      throw;
    }
    ds->EnableControls();
  }
  // Set whether or not a record was found, so the user can go on typing after a miss.
  incSearching_ = true;
  incSearchTimeOut_ = timeOut;
  // The text grows only when it was found. If no record begins with "abx", the search stays at
  // "ab" and the x is forgotten.
  if (found) incSearchText_ = candidate;
  InvalidateRow(Row());
  IncSearchTimerStart(timeOut);
}

void TCustomDBGridEx::IncSearchTimerStart(uint32_t timeOut) {
  if (!HandleAllocated()) return;
  // The running timer is replaced, so the idle time counts from the last key and not from the
  // start of the search.
  KillTimer(Handle(), kIncSearchTimer);
  SetTimer(Handle(), kIncSearchTimer, timeOut);
}

// ---- Timers ----

void TCustomDBGridEx::AutoScrollTimerSet(int32_t interval) {
  if (!HandleAllocated()) return;
  // A timer that already runs at this pace is left alone, since setting it again would start its
  // wait from the beginning.
  if (autoScrollInterval_ == interval) return;
  KillTimer(Handle(), kAutoScrollTimer);
  SetTimer(Handle(), kAutoScrollTimer, static_cast<uint32_t>(std::max(interval, 0)));
  autoScrollInterval_ = interval;
}

void TCustomDBGridEx::AutoScrollTimerStop() {
  // A negative interval means that no timer runs. MouseMove can therefore call this on every move
  // inside the grid without cost.
  if (autoScrollInterval_ < 0) return;
  if (HandleAllocated()) KillTimer(Handle(), kAutoScrollTimer);
  autoScrollInterval_ = -1;
}

void TCustomDBGridEx::AutoScrollStep() {
  // The drag may have ended without the timer being told, so a tick outside the three selecting
  // states stops it.
  if (mouseState_ != gmsSelectingRowsEx && mouseState_ != gmsSelectingRectEx && mouseState_ != gmsSelectingColsEx) {
    AutoScrollTimerStop();
    return;
  }
  TGridDrawInfo info;
  CalcDrawInfo(info);
  // A mouse held still outside the grid sends no moves, so each tick works with the last point
  // seen.
  const TPoint p = lastMousePoint_;
  if (mouseState_ == gmsSelectingColsEx) {
    // Columns dragged over the titles: one column a tick, faster further out.
    int32_t dx = 0;
    if (p.X < info.Horz.FixedBoundary) dx = p.X - info.Horz.FixedBoundary;
    // The boundary is the first pixel outside, hence the + 1: with a boundary of 300, x = 300
    // counts as 1 out. Zero is left to mean inside.
    if (p.X >= info.Horz.GridBoundary) dx = p.X - info.Horz.GridBoundary + 1;
    if (dx == 0) {
      AutoScrollTimerStop();
      return;
    }
    // The column at the edge of the view and the one beyond it. That one is scrolled into view if
    // needed and joins the selection, so the selection grows along with the scrolling.
    const int32_t edge = dx < 0 ? std::max(LeftCol(), FixedCols()) : info.Horz.LastFullVisibleCell;
    const int32_t next = std::clamp(edge + (dx < 0 ? -1 : 1), FixedCols(), ColCount() - 1);
    if (dx < 0 ? next < LeftCol() : next > info.Horz.LastFullVisibleCell) {
      SetLeftCol(std::clamp(LeftCol() + (dx < 0 ? -1 : 1), FixedCols(), ColCount() - 1));
    }
    if (TColumnEx* column = DataColumnAt(next)) Selection()->Columns()->SelectShift(column);
    // The further out, the shorter the wait: 5 pixels give 150 ms, and from 20 pixels on it is 0.
    AutoScrollTimerSet(std::max(0, 200 - 10 * std::abs(dx)));
    return;
  }
  const int32_t top = info.Vert.FixedBoundary;
  const int32_t bottom = info.Vert.GridBoundary;
  int32_t dy = 0;
  if (p.Y < top) dy = p.Y - top;
  if (p.Y >= bottom) dy = p.Y - bottom + 1;
  int32_t dx = 0;
  if (p.X < info.Horz.FixedBoundary) dx = p.X - info.Horz.FixedBoundary;
  if (p.X >= info.Horz.GridBoundary) dx = p.X - info.Horz.GridBoundary + 1;
  if (dx == 0 && dy == 0) {
    AutoScrollTimerStop();
    return;
  }
  // The larger of the two distances sets the pace for both directions.
  const int32_t d = std::max(std::abs(dx), std::abs(dy));
  if (dy != 0 && LinkActiveForInput()) {
    // At least one row, so that a mouse just past the edge still scrolls.
    const int rows = std::max(1, std::min(d / 6, 8));
    // Rows a tick for a distance of 5, 30 and 100 pixels: 1, 5 and 8. In a row selection the
    // records passed over join it.
    MoveRecords(dy < 0 ? -rows : rows, options_.Contains(dgMultiSelect) && mouseState_ == gmsSelectingRowsEx);
  }
  if (dx != 0 && mouseState_ == gmsSelectingRectEx) {
    MoveToColumn(Col() + (dx < 0 ? -1 : 1), dx < 0 ? -1 : 1, true);
  }
  // Falls faster than for columns: 4 pixels out wait 140 ms, and from 14 on it is 0.
  AutoScrollTimerSet(std::max(0, 200 - 15 * d));
}

void TCustomDBGridEx::WMTimer(TWMTimer& message) {
  if (message.TimerID() == kAutoScrollTimer) {
    AutoScrollStep();
    return;
  }
  if (message.TimerID() == kIncSearchTimer) {
    StopInplaceSearch();
    // An editor that is permanently shown comes back once the search no longer takes the typing.
    if (options_.Contains(dgAlwaysShowEditor) && CanEditShow()) ShowEditor();
    return;
  }
  TCustomGrid::WMTimer(message);
}

// ---- Messages ----

void TCustomDBGridEx::WMGetDlgCode(TWMGetDlgCode& message) {
  TCustomGrid::WMGetDlgCode(message);
  // Asks a surrounding dialog to leave characters to the grid, where they feed the search, instead
  // of using them for its own shortcuts.
  if (OptionsEx().Contains(dghPreferIncSearch)) message.Result() |= DLGC_WANTCHARS;
}

void TCustomDBGridEx::WMImeStartComposition(TMessage& message) {
  // The editor opens first so that the committed text arrives in it.
  if (!EditorMode()) ShowEditor();
  TCustomGrid::WMImeStartComposition(message);
}

void TCustomDBGridEx::CMExit(TMessage& message) {
  // Leaving the grid: an untouched new record goes (dgCancelOnExit), anything typed is kept.
  if (LinkActiveForInput()) {
    TDataSet* ds = dataLink_->DataSet();
    try {
      if (options_.Contains(dgCancelOnExit) && ds->State() == dsInsert && !ds->Modified() && !dataLink_->IsModified()) {
        ds->Cancel();
      } else {
        CommitPendingEdit();
      }
    } catch (...) {
      // The record could not be written. The focus returns to it so that the user can correct the
      // value, and the rethrow skips the rest of the leaving.
      if (CanFocus()) SetFocus();
      throw;
    }
  }
  TCustomGrid::CMExit(message);
  // The editor belongs to the focused grid: a grid left with its editor open would show it over
  // a record that has moved on or been posted from elsewhere.
  if (!options_.Contains(dgAlwaysShowEditor)) HideEditor();
}

void TCustomDBGridEx::LeaveColumnIme() {
  SetImeName(std::string());
  SetImeMode(imDontCare);
  if (TInplaceEdit* editor = InplaceEditor()) {
    editor->SetImeName(std::string());
    editor->SetImeMode(imDontCare);
  }
  // A column switched the input method off or on: the next control finds it available again,
  // the screen's default, instead of inheriting the column's choice.
  if (columnImeApplied_ && HandleAllocated()) ScreenDevice().SetImeMode(Handle(), imOpen, std::string());
  // Down again, so that the next stay in the grid undoes only what it has set itself.
  columnImeApplied_ = false;
}

void TCustomDBGridEx::WMSetFocus(TWMSetFocus& message) {
  ApplyColumnIme();
  TCustomGrid::WMSetFocus(message);
  if (options_.Contains(dgRowSelect)) InvalidateRow(Row());
}

void TCustomDBGridEx::WMKillFocus(TWMKillFocus& message) {
  // Moving the focus to the grid's own editor is not leaving the grid: the waiting sort and the
  // column's input method stay as they are.
  const bool toEditor = InplaceEditor() && InplaceEditor()->HandleAllocated() && message.FocusedWnd() == InplaceEditor()->Handle();
  if (!toEditor) ReleasePendingSortMarking();
  if (options_.Contains(dgRowSelect)) InvalidateRow(Row());
  TCustomGrid::WMKillFocus(message);
  if (!toEditor) LeaveColumnIme();
}

// Breaks off whatever the mouse was doing, with the same states reset as in MouseUp but without a
// click event or a sort.
void TCustomDBGridEx::WMCancelMode(TMessage& message) {
  TCustomGrid::WMCancelMode(message);
  if (titlePressed_) {
    titlePressed_ = false;
    // Painted while the index is still known; the next line forgets it.
    if (pressedTitleCol_ >= 0) InvalidateCell(pressedTitleCol_, 0);
    pressedTitleCol_ = -1;
  }
  AutoScrollTimerStop();
  pendingRowPress_ = false;
  mouseState_ = gmsNoneEx;
  gridState_ = gsNormal;
}

void TCustomDBGridEx::WMSetCursor(TWMSetCursor& message) {
  if (message.HitTest() == HTCLIENT) {
    const TPoint p = ScreenToClient(::GetCursorPos());
    int32_t col = -1;
    // The sizing cursor is tested first and also holds during a sizing, when the mouse may be well
    // away from the border.
    if (mouseState_ == gmsTitleSizingEx || GridState() == gsColSizing || OnTitleSizingZone(p.X, p.Y, col)) {
      ::SetCursor(CursorHandleOf(crHSplit));
      // A result of 1 says that the cursor is set; the base handler, which would choose its own,
      // is not reached.
      message.Result() = 1;
      return;
    }
    if (LinkActiveForInput() && options_.Contains(dgMultiSelect)) {
      const TGridCoord cell = MouseCoord(p.X, p.Y);
      const int titles = TitleOffset();
      if (options_.Contains(dgIndicator) && cell.X == 0 && cell.Y >= titles &&
          AllowedSelections().Contains(gstRecordBookmarks) && !dataLink_->DataSet()->IsEmpty()) {
        ::SetCursor(GridCursorEx("RIGHTCUREH"));
        message.Result() = 1;
        return;
      }
      if (OnColumnSelectBand(p.X, p.Y)) {
        ::SetCursor(GridCursorEx("DOWNCUREH"));
        message.Result() = 1;
        return;
      }
    }
  }
  TCustomGrid::WMSetCursor(message);
}

HCURSOR TCustomDBGridEx::GridCursorEx(const char* name) { return LoadCursorResource(name); }

bool TCustomDBGridEx::OnColumnSelectBand(int32_t x, int32_t y) {
  if (!LinkActiveForInput() || !options_.Contains(dgMultiSelect) || !options_.Contains(dgTitles) ||
      options_.Contains(dgRowSelect) || !AllowedSelections().Contains(gstColumns)) {
    return false;
  }
  int32_t sizingCol = -1;
  // Near a border sizing wins over selecting, so the two zones never both claim a point.
  if (OnTitleSizingZone(x, y, sizingCol)) return false;
  const TGridCoord cell = MouseCoord(x, y);
  if (cell.Y != 0 || !DataColumnAt(cell.X)) return false;
  const TRect r = CellRect(cell.X, cell.Y);
  // In a title from 0 to 20 the band is y = 13 to 19. A title lower than the band is covered from
  // its top.
  return y >= std::max(r.Top, r.Bottom - kColumnSelectBand);
}

bool TCustomDBGridEx::OnTitleSizingZone(int32_t x, int32_t y, int32_t& col) {
  col = -1;
  if (!options_.Contains(dgColumnResize) || !options_.Contains(dgTitles)) return false;
  TGridDrawInfo info;
  CalcDrawInfo(info);
  if (y < 0 || y >= info.Vert.FixedBoundary) return false;
  const int32_t lineWidth = options_.Contains(dgColLines) ? GridLineWidth() : 0;
  const int32_t zone = std::max(lineWidth, kSizingZone);
  for (int32_t c = IndicatorOffset(); c < ColCount(); ++c) {
    const TRect r = CellRect(c, 0);
    // Columns that show nothing, hidden or scrolled out of view, have no border to grab.
    if (r.IsEmpty()) continue;
    // The zone is centred on the line after the cell.
    const int32_t start = r.Right + lineWidth / 2 - zone / 2;
    // With a right edge of 100, a line of 1 and a zone of 7, start is 97 and x from 97 to 103
    // takes hold of this column.
    if (x >= start && x < start + zone) {
      col = c;
      return true;
    }
  }
  return false;
}

// Puts the grid's own wide zone in place of the base grid's column test. MouseDown asks it for
// single and double clicks alike, so both agree on which border is meant.
void TCustomDBGridEx::CalcSizingState(int32_t x, int32_t y, TGridState& state, int32_t& index, int32_t& sizingPos,
                                      int32_t& sizingOfs, TGridDrawInfo& fixedInfo) {
  int32_t col = -1;
  if (OnTitleSizingZone(x, y, col)) {
    const TRect r = CellRect(col, 0);
    state = gsColSizing;
    index = col;
    sizingPos = r.Right;
    // The distance from the point grabbed to the real border, negative to the left of it.
    sizingOfs = x - r.Right;
    return;
  }
  state = gsNormal;
  index = -1;
  // Row sizing stays the base grid's (indicator column).
  if (RowSizingAllowed()) {
    TGridState baseState = gsNormal;
    TCustomGrid::CalcSizingState(x, y, baseState, index, sizingPos, sizingOfs, fixedInfo);
    if (baseState == gsRowSizing) state = gsRowSizing;
  }
}

void TCustomDBGridEx::ReleasePendingSortMarking() {
  if (!sortMarkingPending_) return;
  // Down before the sort runs, because the handler may take the focus away, and WMKillFocus calls
  // this method again.
  sortMarkingPending_ = false;
  DoSortMarkingChanged();
}

void TCustomDBGridEx::DoSortMarkingChanged() {
  if (!OptionsEx().Contains(dghAutoSortMarking)) return;
  // A handler takes the place of the built-in sort; the two do not both run.
  if (OnSortMarkingChanged) {
    OnSortMarkingChanged(this);
  } else {
    ApplySortingEx();
  }
}

// ---- Hints ----

void TCustomDBGridEx::CMHintShowPause(TCMHintShowPause& message) {
  TCustomGrid::CMHintShowPause(message);
  const TPoint p = ScreenToClient(::GetCursorPos());
  const TGridCoord cell = MouseCoord(p.X, p.Y);
  TColumnEx* column = DataColumnAt(cell.X);
  if (!column || cell.Y < 0) return;
  const bool title = cell.Y < TitleOffset();
  // Tool tips appear without the usual wait, as they show text that is cut off. A title with a
  // written hint keeps the normal pause.
  if ((title && column->Title()->ToolTips() && column->Title()->Hint().empty()) || (!title && column->ToolTips())) {
    *message.Pause() = 0;
  }
}

void TCustomDBGridEx::CMHintShow(TCMHintShow& message) {
  TCustomGrid::CMHintShow(message);
  // The base class has already dealt with the hint, so it is left as it stands.
  if (message.Result() != 0) return;
  THintInfo& info = *message.HintInfo();
  const TGridCoord cell = MouseCoord(info.CursorPos.X, info.CursorPos.Y);
  TColumnEx* column = DataColumnAt(cell.X);
  if (!column || cell.Y < 0) return;
  const TRect cellRect = CellRect(cell.X, cell.Y);
  // Each cell is a hint area of its own, so that the next cell is asked again.
  info.CursorRect = cellRect;
  const bool title = cell.Y < TitleOffset();
  // A written hint goes before the tool tip, whether or not the caption is cut off.
  if (title && !column->Title()->Hint().empty()) {
    info.HintStr = GetShortHint(column->Title()->Hint());
    return;
  }
  const bool tip = title ? column->Title()->ToolTips() : (IsDataRow(cell.Y) && LinkActiveForInput() && column->ToolTips());
  if (!tip) return;
  // No tool tip while the mouse is held by anyone or Ctrl is down.
  if (GetCaptureControl() || GetKeyState(VK_CONTROL) < 0) return;
  TRect r = cellRect;
  std::string text;
  TAlignment alignment = taLeftJustify;
  bool always = false;
  bool wrap = false;
  // Measured in the font the tool tip shows it in: the title's or the column's (as the cell's
  // parameter events leave it).
  TFont& font = ToolTipFont();
  font.Assign(title ? &column->Title()->Font() : &column->Font());
  if (title) {
    wrap = column->Title()->Orientation() != tohVertical && (useMultiTitle_ || titleHeight_ != 0 || titleLines_ != 0);
    text = column->Title()->Caption();
    // With multi-level titles only the lowest level's own caption, over its own band.
    if (THeadTreeNode* leaf = useMultiTitle_ ? ColumnLeaf(cell.X - IndicatorOffset()) : nullptr) {
      // Adds up the levels above the leaf, without the topmost node, which has no host. Two levels
      // of 20 and 18 put the leaf's band 38 pixels below the top of the cell.
      int32_t top = cellRect.Top;
      for (THeadTreeNode* up = leaf->Host; up && up->Host; up = up->Host) top += up->Height;
      // Each band is a hint area of its own.
      if (info.CursorPos.Y < top) {
        // Over an upper level there is no tip. The hint area ends at the leaf's band, so moving
        // down into it asks again.
        info.CursorRect.Bottom = top;
        return;
      }
      info.CursorRect.Top = top;
      r.Top = top;
      text = leaf->Text;
    }
    // The marker covers the right end of the title, so the caption counts as cut off that much
    // sooner.
    if (column->Title()->SortMarker() != smNoneEx) r.Right -= kSortMarkerRoomEx - 2;
  } else {
    if (const int32_t buttons = CellEditButtonsWidth(column)) {
      r.Right -= buttons;
      if (info.CursorPos.X >= r.Right) return;  // over the buttons
    }
    const TColumnKindEx kind = column->ColumnType();
    // These cells show a box or an image, so their text is offered even though nothing is cut off.
    always = kind == ckCheckbox || kind == ckKeyImages;
    wrap = column->WordWrap() && multiLine_;
    // The text the cell shows: the row's display text as the cell's parameter events make it.
    TColCellParamsEx params;
    params.Alignment = column->Alignment();
    params.Background = column->Color();
    params.Col = cell.X;
    params.Row = cell.Y;
    // The cell events work on the tool tip's font directly: a handler that makes the cell bold
    // also makes the tip bold.
    params.Font = &font;
    params.ReadOnly = column->ReadOnly();
    // The mouse may be over another row than the current one, so the text is worked out with that
    // row's record in place.
    WithDataRow(cell.Y - TitleOffset(), [&] {
      params.Text = column->DisplayText();
      TColor background = params.Background;
      if (OnGetCellParams) OnGetCellParams(this, column, font, background, params.State);
      params.Background = background;
      column->GetColCellParams(false, params);
    });
    text = params.Text;
    alignment = always ? taLeftJustify : params.Alignment;
  }
  // Taken over after the events, which may have changed the font that the text is measured in.
  Canvas().Font().Assign(&font);
  // A word-wrapped cell shows lines of its text: it needs no tool tip while they all fit.
  const int32_t margin = Flat() ? 2 : 4;
  int32_t textHeight = 0;
  int32_t textWidth = 0;
  const bool cutOff = TextNeedsHintEx(Canvas(), margin - 2, margin, textHeight, textWidth, wrap, r, text);
  if (!wrap) textWidth = Canvas().TextWidth(text);
  // A right-aligned cell that runs more than 2 pixels past the window's edge hides the end of its
  // text, though the text fits the cell itself.
  const bool cutByEdge = alignment == taRightJustify && cellRect.Right - ClientWidth() > 2;
  if (!always && !cutOff && !cutByEdge) return;
  if (wrap && !title) info.HintMaxWidth = r.Width() - 4;  // the lines as the cell breaks them
  int32_t left = r.Left - 1;
  if (alignment == taRightJustify) {
    // Lays the tip over the text in the cell, counting back from the right edge: with an edge of
    // 200 and a text 50 wide it starts at 144.
    left = r.Right + 1 - textWidth - 7;
  } else if (alignment == taCenter) {
    // The same for centred text: in a cell from 100 to 200 a text 50 wide gives 200 - 5 - 25 - 48
    // = 122.
    left = r.Right - 5 - (textWidth - textWidth / 2) - (r.Right - r.Left - 4) / 2;
  }
  const int32_t top = r.Top - (Flat() ? 2 : 1);
  info.HintStr = text;
  info.HintPos = ClientToScreen({left, top});
  info.HintWindowClass = MakeToolTipsWindow;
  // Only the address is passed on; the static font behind it outlives this call.
  info.HintData = &font;
}

// ---- Wheel ----

bool TCustomDBGridEx::DoMouseWheelDown(TShiftState shift, TPoint mousePos) {
  // The general wheel handling goes first, and if it uses the turn the record stays. Otherwise the
  // wheel moves the current record, not just the view.
  if (TControl::DoMouseWheelDown(shift, mousePos)) return true;
  if (!LinkActiveForInput()) return false;
  dataLink_->DataSet()->MoveBy(1);
  return true;
}

bool TCustomDBGridEx::DoMouseWheelUp(TShiftState shift, TPoint mousePos) {
  if (TControl::DoMouseWheelUp(shift, mousePos)) return true;
  if (!LinkActiveForInput()) return false;
  dataLink_->DataSet()->MoveBy(-1);
  return true;
}

// ---- Mouse ----

TColumnEx* TCustomDBGridEx::DataColumnAt(int32_t gridCol) const {
  // Null for the indicator and for positions outside the columns, so callers also use it to ask
  // whether a grid column holds data at all.
  const int dataCol = gridCol - IndicatorOffset();
  return dataCol >= 0 && dataCol < Columns()->Count() ? Columns()->Items(dataCol) : nullptr;
}

bool TCustomDBGridEx::IsDataRow(int32_t gridRow) {
  // An empty data set still counts as one data row, so a press on its blank line is treated as one
  // on a cell.
  return gridRow >= TitleOffset() && gridRow - TitleOffset() < std::max(1, dataLink_->RecordCount());
}

void TCustomDBGridEx::CommitPendingEdit() {
  // The editor hands over its text first; the update of the record after it can then include that
  // text.
  if (EditorMode()) UpdateText();
  if (dataLink_->Active()) dataLink_->UpdateRecord();
}

void TCustomDBGridEx::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  // A press elsewhere must not leave an old cell behind, or MouseUp could change a check box that
  // was not pressed.
  checkPressCell_ = {-1, -1};
  pressPoint_ = {x, y};
  lastMousePoint_ = {x, y};
  // Only a press into a grid that already had the focus may drag its selection: the press
  // that brings the focus selects as any other.
  const bool hadFocus = Focused() || (InplaceEditor() && InplaceEditor()->Focused());
  if (!Focused()) {
    if (!CanFocus()) return;
    const bool editorFocused = InplaceEditor() && InplaceEditor()->Focused();
    if (!editorFocused) SetFocus();
    // The focus can be refused, for instance when another control does not let go of it. The press
    // is then dropped, before it changes anything.
    if (!Focused() && !(InplaceEditor() && InplaceEditor()->Focused())) return;
  }
  const TGridCoord cell = MouseCoord(x, y);
  TColumnEx* column = DataColumnAt(cell.X);

  if (shift.Contains(ssDouble) && button == mbLeft) {
    TGridDrawInfo info;
    CalcDrawInfo(info);
    TGridState state = gsNormal;
    int32_t index = -1, pos = 0, ofs = 0;
    CalcSizingState(x, y, state, index, pos, ofs, info);
    if (state == gsColSizing && OptionsEx().Contains(dghDblClickOptimizeColWidth)) {
      if (DataColumnAt(index)) OptimizeColumnWidth(index);
    } else if (column && IsDataRow(cell.Y) && LinkActiveForInput() && IsCheckColumn(column) &&
               column->DblClickNextVal()) {
      // The record has to be current before its value is changed, as SetNextFieldValue is given no
      // row.
      MoveToRowOf(cell, shift);
      column->SetNextFieldValue(shift.Contains(ssShift) ? -1.0 : 1.0);
    }
    TControl::MouseDown(button, shift, x, y);  // OnMouseDown
    return;
  }

  if (button == mbLeft || button == mbRight) {
    TGridDrawInfo info;
    CalcDrawInfo(info);
    TGridState state = gsNormal;
    int32_t index = -1, pos = 0, ofs = 0;
    CalcSizingState(x, y, state, index, pos, ofs, info);
    if (state != gsNormal && button == mbLeft) {
      CommitPendingEdit();
      if (state == gsColSizing && OptionsEx().Contains(dghTraceColSizing)) {
        // Live sizing: the width follows every move.
        gridState_ = gsColSizing;
        sizingIndex_ = index;
        sizingPos_ = pos;
        sizingOfs_ = ofs;
        // MouseMove works out the width from this and the press point each time, so rounding or a
        // refused step does not add up during the drag.
        traceStartWidth_ = ColWidths(index);
        SetMouseCapture(true);
        return;
      }
      TCustomGrid::MouseDown(button, shift, x, y);
      return;
    }
  }

  const int titles = TitleOffset();
  if (button == mbLeft && column && OnColumnSelectBand(x, y)) {
    // The column-selection cursor: this column alone, Ctrl toggles it, Shift stretches to it.
    TDBGridExSelectionCols* cols = Selection()->Columns();
    if (shift.Contains(ssShift)) {
      cols->SelectShift(column);
    } else if (shift.Contains(ssCtrl)) {
      cols->InvertColumn(column);
    } else {
      cols->Select(column, false);
    }
    // From now on MouseMove stretches the column selection. Capturing the mouse keeps the moves
    // coming when it leaves the grid, which the automatic scrolling needs.
    mouseState_ = gmsSelectingColsEx;
    SetMouseCapture(true);
    return;
  }
  if (PressTitleButton(button, x, y)) return;
  if (cell.Y >= 0 && cell.Y < titles && options_.Contains(dgColumnResize) && (button == mbLeft || button == mbRight)) {
    // The corner above the indicator works as a switch: it selects everything, or clears a
    // selection of whatever kind is there.
    if (options_.Contains(dgIndicator) && cell.X == 0 && options_.Contains(dgMultiSelect) && LinkActiveForInput() &&
        AllowedSelections().Contains(gstAll)) {
      if (Selection()->SelectionType() != gstNon) {
        Selection()->Clear();
      } else {
        Selection()->SelectAll();
      }
    }
    CommitPendingEdit();
    HideEditor();
    TCustomGrid::MouseDown(mbLeft, shift, x, y);
    return;
  }
  if (!LinkActiveForInput() || cell.X < 0 || cell.Y < titles || !IsDataRow(cell.Y)) {
    TControl::MouseDown(button, shift, x, y);
    return;
  }

  // A data cell (or the indicator of a data row).
  const TGridCoord before{Col(), Row()};
  // This record and the cell in before are where the user was until this press. Shift stretches
  // from them, and before also tells below whether the pressed cell was already the current one.
  TBookmark startRecord;
  BeginUpdate();
  try {
    CommitPendingEdit();
    HideEditor();
    startRecord = dataLink_->DataSet()->GetBookmark();
    MoveToRowOf(cell, shift);
    if (column) MoveToColumn(cell.X, 0, false);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  TControl::MouseDown(button, shift, x, y);  // OnMouseDown
  if (button != mbLeft) return;

  const bool multi = options_.Contains(dgMultiSelect);
  const bool rowSelect = options_.Contains(dgRowSelect);
  TDataSet* ds = dataLink_->DataSet();
  const TBookmark here = ds->GetBookmark();
  const bool inSelection = (multi && selectedRows_->Count() > 0 && selectedRows_->CurrentRowSelected()) ||
                           (column && Selection()->SelectionType() == gstRectangle &&
                            Selection()->DataCellSelected(SelectedIndex(), here));
  if (hadFocus && !shift.Contains(ssShift) && column && inSelection) {
    // A press inside a selection may begin a drag, so the selection is left alone for now. The
    // next MouseMove starts the drag; a MouseUp without one settles the selection as for a click.
    pendingRowPress_ = true;
    return;
  }
  const bool keep = shift.Contains(ssCtrl) || shift.Contains(ssShift);
  if (column && !(multi && rowSelect) && AllowedSelections().Contains(gstRectangle)) {
    // A rectangle of cells: anchored here, or stretched from the anchor with Shift.
    if (!keep) ClearSelectionByKey();
    if (!shift.Contains(ssShift)) {
      Selection()->Rect()->Select(SelectedIndex(), here, false);
    } else {
      if (Selection()->SelectionType() != gstRectangle) {
        // Shift without a rectangle to stretch: one is started at the cell that was current before
        // the press, and then drawn out to the pressed one.
        Selection()->Rect()->Select(before.X - IndicatorOffset(), startRecord, false);
      }
      Selection()->Rect()->Select(SelectedIndex(), here, true);
    }
    mouseState_ = gmsSelectingRectEx;
    SetMouseCapture(true);
  } else if (multi && AllowedSelections().Contains(gstRecordBookmarks)) {
    // Read before the selection changes below, since Ctrl turns the row's state round.
    const bool wasSelected = selectedRows_->CurrentRowSelected();
    if (shift.Contains(ssShift) && !(before.Y == Row())) {
      SelectRecordsBetween(startRecord);
    } else {
      if (!shift.Contains(ssCtrl)) {
        ClearSelectionByKey();
        selectedRows_->SetCurrentRowSelected(true);
      } else {
        selectedRows_->SetCurrentRowSelected(!wasSelected);
      }
    }
    selectingValue_ = !wasSelected;
    mouseState_ = gmsSelectingRowsEx;
    SetMouseCapture(true);
  }
  if (column) {
    const bool onButton = OnCellEditButton(cell, x);
    // The editor opens when it is permanently shown, when the press hits the cell that was already
    // current, or on a cell button. A first press on another cell only goes there.
    if (options_.Contains(dgAlwaysShowEditor) || (before == TGridCoord{Col(), Row()} && before == cell) || onButton) {
      ShowEditor();
      // Passes the press on to the button of the editor just shown, so that one click both opens
      // the cell and pushes its button.
      if (onButton) PressEditorButton();
    }
    // MouseUp changes the value only if the button is released over this same cell.
    if (IsCheckColumn(column)) checkPressCell_ = cell;
  }
}

void TCustomDBGridEx::MoveToRowOf(const TGridCoord& cell, TShiftState shift) {
  // One grid row stands for one record: a press on row 7 with row 4 current moves 3 records down.
  const int rowDiff = cell.Y - Row();
  if (rowDiff == 0 || !IsDataRow(cell.Y)) return;
  const bool inDataCol = DataColumnAt(cell.X) != nullptr;
  if (!shift.Contains(ssShift) || !options_.Contains(dgMultiSelect) || (!options_.Contains(dgRowSelect) && inDataCol)) {
    dataLink_->DataSet()->MoveBy(rowDiff);
  }
}

// Marks the records from the given one to the current one, both included, in whichever direction
// they lie. The walk ends on the current record, so the position is the same afterwards.
void TCustomDBGridEx::SelectRecordsBetween(const TBookmark& from) {
  TDataSet* ds = dataLink_->DataSet();
  const TBookmark to = ds->GetBookmark();
  if (from.empty() || to.empty()) return;
  const int order = ds->CompareBookmarks(from, to);
  keepSelection_ = true;
  ds->DisableControls();
  try {
    ds->GotoBookmark(from);
    while (true) {
      selectedRows_->SetCurrentRowSelected(true);
      if (ds->CompareBookmarks(ds->GetBookmark(), to) == 0) break;
      // The way out if the end of the data is reached before the target record comes up.
      if (ds->MoveBy(order < 0 ? 1 : -1) == 0) break;
    }
  } catch (...) {
    ds->EnableControls();
    throw;
  }
  ds->EnableControls();
}

bool TCustomDBGridEx::OnCellEditButton(const TGridCoord& cell, int32_t x) {
  TColumnEx* column = DataColumnAt(cell.X);
  if (!column || cell.Y < TitleOffset()) return false;
  int32_t width = CellEditButtonsWidth(column);
  // Most columns draw no button in their cells, but an open editor may have one. The current cell
  // therefore counts as having it when its edit style is not plain text.
  if (width == 0 && cell.X == Col() && cell.Y == Row() && ColumnEditStyle(column) != esText) width = EditButtonWidth();
  const TRect r = CellRect(cell.X, cell.Y);
  // With a right edge of 200 and a width of 17 this is x = 183 to 199.
  return width > 0 && !r.IsEmpty() && x >= r.Right - width && x < r.Right;
}

bool TCustomDBGridEx::PressTitleButton(TMouseButton button, int32_t x, int32_t y) {
  const TGridCoord cell = MouseCoord(x, y);
  TColumnEx* column = DataColumnAt(cell.X);
  if (button != mbLeft || !column || cell.Y < 0 || cell.Y >= TitleOffset()) return false;
  bool enabled = column->Title()->TitleButton();
  // The handler sees the title's own setting and may overrule it either way for this one press.
  if (OnCheckButton) OnCheckButton(this, cell.X, column, enabled);
  if (!enabled) return false;
  pressPoint_ = {x, y};
  titlePressed_ = true;
  titlePressedLook_ = true;
  pressedTitleCol_ = cell.X;
  SetMouseCapture(true);
  InvalidateCell(cell.X, cell.Y);
  return true;
}

void TCustomDBGridEx::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  lastMousePoint_ = {x, y};
  if (pendingRowPress_) {
    // Cleared before the drag begins, so that further moves do not start a second one.
    pendingRowPress_ = false;
    BeginDrag(true);
    return;
  }
  if (titlePressed_) {
    const TGridCoord cell = MouseCoord(x, y);
    const bool inside = cell.X == pressedTitleCol_ && cell.Y >= 0 && cell.Y < TitleOffset();
    // Painted only when the mouse crosses the title's edge, not on every move. The title looks
    // released while the mouse is off it.
    if (inside != titlePressedLook_) {
      titlePressedLook_ = inside;
      InvalidateCell(pressedTitleCol_, 0);
    }
    if (std::abs(x - pressPoint_.X) > kTitleDragThreshold && options_.Contains(dgColumnResize)) {
      titlePressed_ = false;
      titlePressedLook_ = false;
      InvalidateCell(pressedTitleCol_, 0);
      pressedTitleCol_ = -1;
      HideEditor();
      // The press became a column move. The base grid has not seen it yet, so it gets it now at
      // the original point, followed by the present move.
      TCustomGrid::MouseDown(mbLeft, {}, pressPoint_.X, pressPoint_.Y);
      TCustomGrid::MouseMove(shift, x, y);
    }
    return;
  }
  if (mouseState_ == gmsSelectingColsEx) {
    TGridDrawInfo info;
    CalcDrawInfo(info);
    // A mouse beyond the columns is taken as being on the nearest edge, so the selection reaches
    // the last column shown and the timer carries it on from there.
    const int32_t cx = std::clamp(x, info.Horz.FixedBoundary, std::max(info.Horz.FixedBoundary, info.Horz.GridBoundary - 1));
    if (TColumnEx* column = DataColumnAt(MouseCoord(cx, 0).X)) Selection()->Columns()->SelectShift(column);
    const bool outside = x < info.Horz.FixedBoundary || x >= info.Horz.GridBoundary;
    if (outside) {
      // Starts the timer only if none runs. Setting 200 ms on every move would undo the quicker
      // pace that AutoScrollStep has chosen.
      if (autoScrollInterval_ < 0) AutoScrollTimerSet(200);
    } else {
      AutoScrollTimerStop();
    }
    return;
  }
  if (mouseState_ == gmsSelectingRowsEx || mouseState_ == gmsSelectingRectEx) {
    TGridDrawInfo info;
    CalcDrawInfo(info);
    const int32_t cx = std::clamp(x, 0, std::max(0, ClientWidth() - 1));
    const int32_t cy = std::clamp(y, info.Vert.FixedBoundary, std::max(info.Vert.FixedBoundary, info.Vert.GridBoundary - 1));
    const TGridCoord cell = MouseCoord(cx, cy);
    if (cell.Y >= TitleOffset() && IsDataRow(cell.Y) && cell.Y != Row()) {
      // A fast drag may jump over several rows between two messages. MoveRecords marks the ones
      // between as well in a row selection.
      MoveRecords(cell.Y - Row(), mouseState_ == gmsSelectingRowsEx);
      if (mouseState_ == gmsSelectingRectEx) {
        Selection()->Rect()->Select(SelectedIndex(), dataLink_->DataSet()->GetBookmark(), true);
      }
    }
    if (mouseState_ == gmsSelectingRectEx && DataColumnAt(cell.X) && cell.X != Col()) MoveToColumn(cell.X, 0, true);
    const bool outside = y < info.Vert.FixedBoundary || y >= info.Vert.GridBoundary || x < info.Horz.FixedBoundary ||
                         x >= info.Horz.GridBoundary;
    if (outside) {
      if (autoScrollInterval_ < 0) AutoScrollTimerSet(200);
    } else {
      AutoScrollTimerStop();
    }
    return;
  }
  if (GridState() == gsColSizing && OptionsEx().Contains(dghTraceColSizing)) {
    // A start width of 80 pressed at x = 200 becomes 95 at x = 215. At least 1 is kept, because a
    // width of 0 would hide the column.
    const int32_t width = std::max(1, traceStartWidth_ + (x - pressPoint_.X));
    if (TColumnEx* column = DataColumnAt(sizingIndex_)) {
      // When the columns are fitted to the grid, one may grow only by what those to its right can
      // give up; shrinking is not limited here.
      if (!AutoFitColWidths() || width <= ColWidths(sizingIndex_) || RoomRightOf(sizingIndex_) >= width - ColWidths(sizingIndex_)) {
        SetColWidths(sizingIndex_, width);
      }
      (void)column;
    }
    return;
  }
  TCustomGrid::MouseMove(shift, x, y);
}

void TCustomDBGridEx::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  const TGridCoord cell = MouseCoord(x, y);
  // The button came up without a drag, so the press was a click after all. Ctrl in a row-select
  // grid turns the row's mark round; otherwise the selection goes, if keys and clicks clear it.
  if (pendingRowPress_) {
    pendingRowPress_ = false;
    if (shift.Contains(ssCtrl) && options_.Contains(dgRowSelect)) {
      selectedRows_->SetCurrentRowSelected(!selectedRows_->CurrentRowSelected());
    } else if (OptionsEx().Contains(dghClearSelection)) {
      selectedRows_->Clear();
    }
  }
  if (GridState() == gsColSizing && OptionsEx().Contains(dghTraceColSizing)) {
    gridState_ = gsNormal;
    SetMouseCapture(false);
    mouseState_ = gmsNoneEx;
    return;
  }
  // Remembered before the state is reset, because it decides whether the mouse has to be released.
  const bool wasSelecting = mouseState_ != gmsNoneEx;
  mouseState_ = gmsNoneEx;
  AutoScrollTimerStop();
  if (wasSelecting) SetMouseCapture(false);

  if (titlePressed_) {
    // Copied first: the fields are reset before the click handler runs, so the handler finds no
    // press still open.
    const int col = pressedTitleCol_;
    titlePressed_ = false;
    titlePressedLook_ = false;
    pressedTitleCol_ = -1;
    SetMouseCapture(false);
    InvalidateCell(col, 0);
    // A click counts only if the button is released over the title that was pressed. Moving off it
    // first is the way to take the press back.
    if (cell.X == col && cell.Y >= 0 && cell.Y < TitleOffset()) {
      if (TColumnEx* column = DataColumnAt(col)) {
        if (OnTitleBtnClick) OnTitleBtnClick(this, col, column);
        const bool ctrl = shift.Contains(ssCtrl);
        if (OptionsEx().Contains(dghAutoSortMarking)) {
          CycleSortMarker(column, ctrl && OptionsEx().Contains(dghMultiSortMarking));
          if (ctrl) {
            // With Ctrl held the user may mark more titles, so the sort waits until KeyUp sees
            // Ctrl released or the focus leaves the grid.
            sortMarkingPending_ = true;
          } else {
            sortMarkingPending_ = false;
            DoSortMarkingChanged();
          }
        }
      }
    }
    TControl::MouseUp(button, shift, x, y);
    return;
  }

  // Read before the base class ends its sizing or moving and resets it; the end of such a drag is
  // no click.
  const TGridState baseState = GridState();
  TCustomGrid::MouseUp(button, shift, x, y);
  if (baseState != gsNormal) return;
  if (InplaceEditor() && InplaceEditor()->Visible()) {
    const TRect r = InplaceEditor()->BoundsRect();
    // The release belongs to the editor lying over this point, so the cell gets no click.
    if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) return;
  }
  TColumnEx* column = DataColumnAt(cell.X);
  if (button == mbLeft && column) {
    if (cell.Y >= 0 && cell.Y < TitleOffset()) {
      if (OnTitleClick) OnTitleClick(column);
    } else if (IsDataRow(cell.Y) && cell.Y >= TitleOffset()) {
      if (OnCellClick) OnCellClick(DataColumnAt(Col()));
    }
  }
  // Columns that change on a double click are left out, since MouseDown has dealt with them.
  if (button == mbLeft && cell == checkPressCell_ && column && IsCheckColumn(column) && !column->DblClickNextVal() &&
      !shift.Contains(ssDouble) && column->ColumnCanModify(false)) {
    column->SetNextFieldValue(shift.Contains(ssShift) ? -1.0 : 1.0);
  }
  checkPressCell_ = {-1, -1};
}

// The pixels the visible columns to the right could give up without going below their minimum.
// Widths of 80 and 50 with minimums of 30 and 0 give 50 + 50 = 100.
int32_t TCustomDBGridEx::RoomRightOf(int32_t gridCol) {
  int32_t room = 0;
  for (int32_t c = gridCol + 1; c < ColCount(); ++c) {
    TColumnEx* column = DataColumnAt(c);
    if (!column || !column->Visible()) continue;
    room += std::max(0, ColWidths(c) - std::max(column->MinWidth(), 0));
  }
  return room;
}

// ---- Column and row sizes, column moves ----

void TCustomDBGridEx::ColWidthsChanged() {
  // Widths set by the grid's own layout come from the columns already. Writing them back would
  // start the layout again, so this branch only tells the base grid.
  if ((!dataLink_->Active() && Columns()->State() == cstDefault) || layoutLock_ > 0 || layingOut_) {
    FocusBeforeEditorCloses();  // the base grid closes an editor whose cell lost its width
    TCustomGrid::ColWidthsChanged();
  } else {
    BeginLayout();
    try {
      const int first = IndicatorOffset();
      for (int i = 0; i < Columns()->Count(); ++i) {
        TColumnEx* column = Columns()->Items(i);
        if (!column->Visible()) continue;
        int32_t width = ColWidths(i + first);
        // The minimum is applied before the maximum, so the maximum wins if the two contradict
        // each other.
        if (column->MinWidth() > 0) width = std::max(width, column->MinWidth());
        if (column->MaxWidth() > 0) width = std::min(width, column->MaxWidth());
        if (width == column->Width()) continue;
        if (!AutoFitColWidths()) {
          column->SetWidth(width);
          continue;
        }
        // Changing one fitted column changes the base widths of others too, so the loop stops at
        // the first difference and the layout works out the rest.
        ResizeAutoFitColumn(i, width);
        break;
      }
    } catch (...) {
      EndLayout();
      throw;
    }
    EndLayout();
  }
  if (EditorMode()) UpdateEdit();
  if (OnColWidthsChanged) OnColWidthsChanged(this);
}

void TCustomDBGridEx::ResizeAutoFitColumn(int dataCol, int32_t newWidth, int32_t oldWidth) {
  TColumnEx* column = Columns()->Items(dataCol);
  // A negative old width means that the caller gives none, and the column's present width is
  // taken.
  if (oldWidth < 0) oldWidth = column->Width();
  if (oldWidth <= 0) return;
  const int32_t oldBase = column->BaseWidth();
  // Scales the base width by the change on screen: base 100, shown as 200 and dragged to 300,
  // becomes 150. The product is formed in 64 bits so that it does not overflow.
  const int32_t newBase = static_cast<int32_t>(static_cast<int64_t>(oldBase) * newWidth / oldWidth);
  column->baseWidth_ = newBase;
  const int32_t change = newBase - oldBase;
  std::vector<TColumnEx*> right;
  for (int i = dataCol + 1; i < Columns()->Count(); ++i) {
    if (Columns()->Items(i)->Visible()) right.push_back(Columns()->Items(i));
  }
  if (right.empty()) return;
  if (!OptionsEx().Contains(dghResizeWholeRightPart)) {
    TColumnEx* next = right.front();
    // The neighbour pays for the whole change, down to 0: in the example above it loses 50 of its
    // base width.
    next->baseWidth_ = std::max(0, next->BaseWidth() - change);
    return;
  }
  // The change is spread over every column to the right, in proportion to their widths.
  int64_t total = 0;
  for (TColumnEx* c : right) total += c->BaseWidth();
  int32_t left = change;
  for (size_t i = 0; i < right.size(); ++i) {
    TColumnEx* c = right[i];
    // The last column takes what is left, so that rounding loses nothing: 10 over three equal
    // columns goes as 3, 3 and 4. It also takes all of the change when the widths add up to 0.
    const int32_t share = i + 1 == right.size() || total <= 0
                              ? left
                              : static_cast<int32_t>(static_cast<int64_t>(change) * c->BaseWidth() / total);
    c->baseWidth_ = std::max(0, c->BaseWidth() - share);
    left -= share;
  }
}

void TCustomDBGridEx::SetRowSizingAllowed(bool value) {
  TGridOptions base = TCustomGrid::Options();
  if (value) {
    base.Include(goRowSizing);
  } else {
    base.Exclude(goRowSizing);
  }
  TCustomGrid::SetOptions(base);
}

void TCustomDBGridEx::RowHeightsChanged() {
  const int first = TitleOffset();
  // The footer rows and the row above them are left out: with 12 rows and 2 footers the last data
  // row is 12 - 1 - 3 = 8.
  const int last = RowCount() - 1 - (FooterRowCount() > 0 ? FooterRowCount() + 1 : 0);
  for (int r = first; r <= last; ++r) {
    if (RowHeights(r) != DefaultRowHeight()) {
      // The first row that differs from the default gives its height to all of them. It is read
      // before SetRowLines, which may change the rows.
      const int32_t height = RowHeights(r);
      SetRowLines(0);
      SetRowHeight(height);
      break;
    }
  }
  TCustomGrid::RowHeightsChanged();
}

void TCustomDBGridEx::ColumnMoved(int32_t fromIndex, int32_t toIndex) {
  // Lives until the method returns, so it also covers the OnColumnMoved handler.
  const TFilterColumnMoveScopeEx filterMove(this);
  const int first = IndicatorOffset();
  const int from = fromIndex - first;
  const int to = toIndex - first;
  if (from >= 0 && from < Columns()->Count() && to >= 0 && to < Columns()->Count()) {
    TColumnEx* moved = Columns()->Items(from);
    TField* field = moved->Field();
    TField* target = Columns()->Items(to)->Field();
    if (moved->IsDefaultColumn() && field && target) {
      // Default columns follow the field order: the field moves, and its column with it.
      field->SetIndex(target->Index());
    } else {
      moved->SetIndex(to);
    }
  }
  // The handler gets positions among the data columns, with the indicator column already taken
  // off.
  if (OnColumnMoved) OnColumnMoved(this, from, to);
}

void TCustomDBGridEx::CycleSortMarker(TColumnEx* column, bool keepOthers) {
  TColumnTitleEx* title = column->Title();
  // Down, up, then (keeping the others) off again; a lone column turns round to down.
  TSortMarkerEx next = smDownEx;
  if (title->SortMarker() == smDownEx) next = smUpEx;
  if (title->SortMarker() == smUpEx && keepOthers) next = smNoneEx;
  if (!keepOthers) {
    // Titles that carry no marker are passed over, so only those that change are set.
    for (int i = 0; i < Columns()->Count(); ++i) {
      TColumnEx* other = Columns()->Items(i);
      if (other != column && other->Title()->SortMarker() != smNoneEx) other->Title()->SetSortMarker(smNoneEx);
    }
  }
  title->SetSortMarker(next);
}

void TCustomDBGridEx::OptimizeColumnWidth(int32_t gridCol) {
  TColumnEx* clicked = DataColumnAt(gridCol);
  if (!clicked) return;
  std::vector<TColumnEx*> fitted{clicked};
  for (int i = 0; i < columns_->Count(); ++i) {
    TColumnEx* column = columns_->Items(i);
    const bool selected = selection_->SelectionType() == gstAll ||
                          (selection_->SelectionType() == gstColumns && selection_->Columns()->Contains(column));
    // The clicked column is in the list already. The other selected ones are fitted along with it,
    // even when the clicked one is not selected itself.
    if (column != clicked && selected) fitted.push_back(column);
  }
  OptimizeColsWidth(fitted);
}

// ---- Per-column popup menus ----

void TColumnEx::SetPopupMenu(TPopupMenu* value) {
  popupMenu_ = value;
  // The column keeps a bare pointer. The menu is asked to tell the grid when it is destroyed, so
  // that the pointer can be dropped in time.
  if (value && ColumnGrid()) value->FreeNotification(ColumnGrid());
}

void TCustomDBGridEx::WMRButtonUp(TWMMouse& message) {
  const TGridCoord cell = MouseCoord(message.XPos(), message.YPos());
  TColumnEx* column = cell.Y >= 0 ? DataColumnAt(cell.X) : nullptr;
  TPopupMenu* menu = column ? column->PopupMenu() : nullptr;
  if (!menu || !menu->AutoPopup()) {
    // The grid's own menu, through the context-menu message.
    TCustomGrid::WMRButtonUp(message);
    return;
  }
  // Ends a drag or press still under way before the menu takes over the mouse, since the matching
  // button release may not reach the grid.
  SendCancelMode(nullptr);
  menu->SetPopupComponent(this);
  const TPoint at = ClientToScreen({message.XPos(), message.YPos()});
  menu->Popup(at.X, at.Y);
  // Marks the message as handled. The base handler is not called on this path, so the grid's own
  // menu does not open as well.
  message.Result() = 1;
}
