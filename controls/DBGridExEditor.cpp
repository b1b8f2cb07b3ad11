/*
 * Runs the in-place cell editor of a database grid and holds the column and grid code it reads its
 * settings from. UpdateContents loads the selected cell: it asks the grid for an edit style,
 * SetEditStyle turns that into the active drop-down, and LayoutButtons places the buttons.
 * DropDown fills and shows that list, and CloseUp takes the choice back into the column or the
 * editor's text. Keys pass through KeyDown first, which offers them to the open lists and may tell
 * KeyPress, by dropCharOf_, to swallow the character that follows. Typed and pasted text is
 * completed or refused against the column's list. The keyboard focus is meant to stay in the
 * editor, so open lists get their keys and wheel turns from it.
 */
#include "controls/DBGridExEditor.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "controls/DBCtrlsEx.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/classlib/NumberText.h"
#include "platform/classlib/SysUtils.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/Cursors.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/SysMetrics.h"
#include "platform/text/Cp932.h"

namespace {

constexpr uint16_t kCopyAboveKey = VK_OEM_7;

// Decides in SetEditStyle whether a drop-down style column gets the calculator; any other field
// type leaves that style without a list.
bool IsNumericFieldEx(TField* field) {
  switch (field->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftLargeint:
    case ftAutoInc: return true;
    default: return false;
  }
}

// The texts of a list that begin with `prefix` (letter case ignored): the first index, or -1.
int FirstStartingWith(const TStrings& items, const std::string& prefix) {
  // The wanted text is folded once, and each item is cut to the same number of bytes before
  // folding. With "ab" the item "Abacus" matches and "A" is passed over as too short. An empty
  // prefix matches the first item, so it gives 0 for any list that is not empty.
  const std::string wanted = AnsiUpperCase(prefix);
  for (int i = 0; i < items.Count(); ++i) {
    const std::string item = items.Strings(i);
    if (item.size() >= prefix.size() && AnsiUpperCase(item.substr(0, prefix.size())) == wanted) return i;
  }
  return -1;
}

// Where the lookup's result field stands among the fields its list shows (0 when absent).
int LookupTextIndex(TColumnEx* column) {
  TField* field = column->Field();
  if (!field) return 0;
  const std::string shown = column->LookupDisplayFields();
  int i = 0;
  // The bound is <= so that an empty string still gets one pass, with an empty name. For
  // "Code;Name" the passes cut 0..4 and 5..9; then from is 10, past the size of 9, and the loop
  // ends. With "Name" as the result field the answer is 1.
  for (size_t from = 0; from <= shown.size(); ++i) {
    const size_t to = std::min(shown.find(';', from), shown.size());
    if (AnsiUpperCase(Trim(shown.substr(from, to - from))) == AnsiUpperCase(field->LookupResultField())) return i;
    from = to + 1;
  }
  return 0;
}

// The special-row cell that gives the lookup's text: the result field's column when the list's
// columns are customised, else the result field's place among the fields the list shows.
int LookupSpecCell(TColumnEx* column) {
  const int index = LookupTextIndex(column);
  TField* field = column->Field();
  // Without customised columns the special row's cells follow the shown fields, so the index
  // serves directly; with them it is only the fallback handed to SpecTextCell.
  if (!field || !column->DropDownBox()->ColumnsCustomized()) return index;
  return column->LookupPopupGrid()->SpecTextCell(field->LookupResultField(), index);
}

}  // namespace

// The default button is created hidden and LayoutButtons shows it when the edit style calls for
// one. listSource_ is the editor's own data source, which PrepareLookupGrid uses when the column's
// drop-down box names none.
TDBGridInplaceEdit::TDBGridInplaceEdit(TComponent* owner)
    : TInplaceEdit(owner), listSource_(std::make_unique<TDataSource>(nullptr)) {
  button_ = new TEditButtonControlEx(this);
  button_->SetVisible(false);
  button_->SetParent(this);
  button_->OnDown = [this](TObject* sender, bool topButton, bool& autoRepeat, bool& handled) {
    ButtonDown(sender, topButton, autoRepeat, handled);
  };
  button_->OnClick = [this](TObject* sender) { ButtonClick(sender); };
}

TDBGridInplaceEdit::~TDBGridInplaceEdit() {
  // The drop-downs are owned components; their owner links go first.
  if (calendar_) calendar_->SetDropDownOwner(nullptr);
  if (calculator_) calculator_->SetDropDownOwner(nullptr);
  // The list grid comes from the column and has no owner, so it can outlive the editor. Its
  // close-up handler holds this editor's pointer and its list source may be the editor's own
  // listSource_, so both are cut here.
  if (lookupGrid_) {
    lookupGrid_->OnCloseUpEx = nullptr;
    lookupGrid_->SetListSource(nullptr);
    lookupGrid_->RemoveFreeNotification(this);
  }
}

void TDBGridInplaceEdit::Notification(TComponent* component, TOperation operation) {
  TInplaceEdit::Notification(component, operation);
  // Only the removal of the list grid now in use matters. Its pointers are dropped without a
  // CloseUp, because nothing on the dying grid may be called any more.
  if (operation != opRemove || component != lookupGrid_) return;
  // The column went away with its list grid.
  if (activeList_ == lookupGrid_) activeList_ = nullptr;
  lookupGrid_ = nullptr;
  listVisible_ = false;
}

TCustomDBGridEx* TDBGridInplaceEdit::DBGrid() const { return dynamic_cast<TCustomDBGridEx*>(Grid()); }

// Gives null when there is no such grid or the selected index lies outside the columns. The
// callers take null as having no cell to edit, so it has to be tested before use.
TColumnEx* TDBGridInplaceEdit::CurrentColumn() const {
  TCustomDBGridEx* grid = DBGrid();
  if (!grid) return nullptr;
  const int i = grid->SelectedIndex();
  return i >= 0 && i < grid->Columns()->Count() ? grid->Columns()->Items(i) : nullptr;
}

// True for the column kinds whose shown text stands for a key. KeyDown then clears the text whole
// instead of cutting it, and ListTakesText refuses text the list does not complete.
bool TDBGridInplaceEdit::ColumnKeyList(TColumnEx* column) const {
  if (!column) return false;
  const TColumnKindEx kind = column->ColumnType();
  return kind == ckLookup || kind == ckKeyPickList;
}

// ---- Drop-downs ----

TPopupListboxEx* TDBGridInplaceEdit::PickListBox() {
  // Created on first use and kept hidden between uses. Releasing the mouse over it ends in CloseUp
  // through ListMouseUp.
  if (!pickList_) {
    pickList_ = new TPopupListboxEx(this);
    pickList_->SetVisible(false);
    pickList_->SetParent(this);
    pickList_->OnMouseUp = [this](TObject* sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
      ListMouseUp(sender, button, shift, x, y);
    };
  }
  return pickList_;
}

TPopupMonthCalendarEx* TDBGridInplaceEdit::CalendarBox() {
  if (!calendar_) {
    calendar_ = new TPopupMonthCalendarEx(this);
    calendar_->SetVisible(false);
    calendar_->SetParent(this);
    // The calendar reports to the editor through this link, which the destructor takes back first.
    // The calculator below is tied in the same way.
    calendar_->SetDropDownOwner(this);
  }
  return calendar_;
}

TPopupCalculatorEx* TDBGridInplaceEdit::CalculatorBox() {
  if (!calculator_) {
    calculator_ = new TPopupCalculatorEx(this);
    calculator_->SetVisible(false);
    calculator_->SetParent(this);
    calculator_->SetDropDownOwner(this);
  }
  return calculator_;
}

// Picks the list that DropDown will open and places the buttons to match. Styles without a list
// (plain text, ellipsis, up-down) leave activeList_ null, and DropDown then does nothing.
void TDBGridInplaceEdit::SetEditStyle(TEditStyleEx value) {
  editStyle_ = value;
  TColumnEx* column = CurrentColumn();
  switch (value) {
    case esPickList: activeList_ = PickListBox(); break;
    case esCalendar: activeList_ = CalendarBox(); break;
    case esDropDown: {
      TField* field = column ? column->Field() : nullptr;
      // A drop-down column with a non-numeric field has no list of its own; its button still
      // raises the grid's and the column's events in ButtonClick.
      activeList_ = field && IsNumericFieldEx(field) ? CalculatorBox() : nullptr;
      break;
    }
    case esLookupList: {
      TPopupDataGridEx* grid = column ? column->LookupPopupGrid() : nullptr;
      if (grid != lookupGrid_) {
        if (lookupGrid_) lookupGrid_->RemoveFreeNotification(this);
        lookupGrid_ = grid;
        if (grid) {
          // Free notification is what brings the grid's destruction to Notification. Without it
          // lookupGrid_ and activeList_ would dangle once the column frees its list.
          grid->FreeNotification(this);
          grid->OnCloseUpEx = [this](TPopupDataGridEx*, bool accept) { CloseUp(accept); };
        }
      }
      activeList_ = lookupGrid_;
      break;
    }
    default: activeList_ = nullptr; break;
  }
  if (column) SetReadOnly(column->ReadOnly());
  LayoutButtons();
}

// Places any of the lists, the MRU box included, against the editor. The host rectangle is in
// screen coordinates, as is the work area it is fitted into.
void TDBGridInplaceEdit::PlaceList(TWinControl& list, int32_t width, int32_t height) {
  const TPoint topLeft = ClientToScreen({0, 0});
  const TRect host{topLeft.X, topLeft.Y, topLeft.X + Width(), topLeft.Y + Height()};
  const TRect work = GetDesktopWorkArea();
  TDropDownPlaceEx place = PlaceDropDownEx(host, {width, height}, work, taLeftJustify);
  // Left of the work area the list stays where the editor is.
  if (host.Left < work.Left && place.Pos.X > host.Left) place.Pos.X = host.Left;
  list.SetBounds(place.Pos.X, place.Pos.Y, place.Size.cx, place.Size.cy);
  // The list grid keeps its grip itself (and reads this message number as its own layout).
  if (&list != lookupGrid_) {
    list.Perform(WM_SIZEGRIP_OR_LAYOUT, static_cast<uintptr_t>(place.GripVertical), 0);
    list.Perform(WM_SIZEGRIP_OR_LAYOUT, static_cast<uintptr_t>(place.GripHorizontal), 0);
  }
  // The size actually given is kept, not the one asked for. CloseUp compares the pick list with it
  // to tell whether the user has dragged the list to another size.
  listStartWidth_ = place.Size.cx;
  listStartHeight_ = place.Size.cy;
}

// Loads the column's settings into the shared list grid before each opening; false means there is
// no list to show. The column's own list source wins, and otherwise the field's lookup dataset is
// attached through listSource_.
bool TDBGridInplaceEdit::PrepareLookupGrid(TColumnEx* column) {
  TField* field = column->Field();
  TDataSource* source = column->DropDownBox()->ListSource();
  if (!source) {
    TDataSet* list = field ? field->LookupDataSet() : nullptr;
    if (!list) return false;
    listSource_->SetDataSet(list);
    source = listSource_.get();
  }
  TPopupDataGridEx& g = *lookupGrid_;
  g.HandleNeeded();  // its frame is known before it is sized by rows
  // The key of the last use is cleared before fields and source change. The cell's present key is
  // set at the end, when the list has the key field and the records to find it in.
  g.SetKeyValue(Null());
  g.SetSpecRow(column->DropDownSpecRow());
  g.SetColor(Color());
  g.Font().Assign(&Font());
  g.SetShowTitles(column->DropDownShowTitles());
  int rows = static_cast<int>(column->DropDownRows());
  // The list shrinks to the number of records only when the dataset can tell it. With 7 rows
  // wanted, 3 records give 3 rows, while 0 records or a dataset that is not sequenced keep 7.
  if (TDataSet* ds = source->DataSet(); ds && ds->Active() && ds->IsSequenced()) {
    const int count = ds->RecordCount();
    if (count >= 1 && count < rows) rows = count;
  }
  g.SetRowCount(rows);
  g.SetKeyField(field ? field->LookupKeyFields() : "");
  const std::string shown = column->LookupDisplayFields();
  g.SetListField(shown);
  g.SetListFieldIndex(LookupTextIndex(column));
  g.SetListSource(source);
  g.ApplyDropDownBox(*column->DropDownBox());
  // The key is read from the record being edited, through the field's key fields, so the list
  // opens on the current choice.
  if (field && field->DataSet()) g.SetKeyValue(field->DataSet()->FieldValues(field->KeyFields()));
  return true;
}

// Fills the active list from the column, sizes and places it, then shows it. The state flags
// change only at the end, so a return on the way leaves the editor closed.
void TDBGridInplaceEdit::DropDown() {
  if (listVisible_ || !activeList_) return;
  TCustomDBGridEx* grid = DBGrid();
  TColumnEx* column = CurrentColumn();
  if (!grid || !column) return;
  // The MRU box and a drop-down are not shown together; the typed text stays as it is.
  CloseMRUList(false);
  if (activeList_ == lookupGrid_) {
    if (!PrepareLookupGrid(column)) return;
    TPopupDataGridEx& g = *lookupGrid_;
    int32_t width = column->DropDownWidth() > 0 ? column->DropDownWidth() : Width();
    // A width of -1 means as wide as the list's own columns, plus the frame (Width less
    // ClientWidth). Columns of 180 with a frame of 20 give 200. A positive width is taken as
    // given, 0 means the editor's width, and in each case the list is at least as wide as the
    // editor.
    if (column->DropDownWidth() == -1) width = g.ColumnsOwnWidth() + (g.Width() - g.ClientWidth());
    PlaceList(g, std::max(width, Width()), g.Height());
    g.SizeGrip()->SetVisible(column->DropDownSizing());
    // Cleared after the placing, so the sizes set here are not later taken for the user's and
    // stored in the column by CloseUp.
    g.ClearUserResized();
  } else if (activeList_ == pickList_) {
    TPopupListboxEx& list = *pickList_;
    list.SetColor(Color());
    list.SetFont(Font());
    list.Items().Assign(*column->PickList());
    const int count = list.Items().Count();
    // An empty pick list still gets one row. With 3 items and DropDownRows of 7 the list has 3
    // rows; with an item height of 16 its height is 16 * 3 + 4 = 52.
    const int rows = std::max(1, std::min<int>(count, static_cast<int>(column->DropDownRows())));
    list.UpdateItemHeight();
    const int32_t height = list.ItemHeight() * rows + 4;
    TField* field = column->Field();
    // A null field selects no item, even if the list has an entry equal to the empty text.
    list.SetItemIndex(field && field->IsNull() ? -1 : list.Items().IndexOf(Text()));
    int32_t width = column->DropDownWidth() > 0 ? column->DropDownWidth() : Width();
    // The list widens to its longest item, so a set DropDownWidth is a minimum here and not a
    // fixed width.
    for (int i = 0; i < count; ++i) width = std::max(width, list.Canvas().TextWidth(list.Items().Strings(i)) + 4);
    width = std::max(width, Width());
    PlaceList(list, width, height);
    if (list.SizeGrip()) list.SizeGrip()->SetVisible(column->DropDownSizing());
  } else if (activeList_ == calendar_) {
    TPopupMonthCalendarEx& cal = *calendar_;
    cal.SetColor(Color());
    cal.SetFont(Font());
    // Today is the starting point for an empty text. A text that parses as a date wins over it;
    // one that does not parse falls back to the field's value, unless that is null or 0.
    TDateTime date = cal.TodayDate();
    if (!Text().empty()) {
      TDateTime parsed;
      if (TryStrToDateTime(Text(), parsed)) {
        date = parsed;
      } else if (TField* field = column->Field(); field && !field->IsNull() && field->AsDateTime() != 0) {
        date = field->AsDateTime();
      }
    }
    cal.SetDate(date);
    cal.UpdateSize();
    PlaceList(cal, cal.Width(), cal.Height());
  } else if (activeList_ == calculator_) {
    TPopupCalculatorEx& calc = *calculator_;
    calc.SetFlat(grid->Flat());
    double value = 0;
    if (!Text().empty()) TryStrToFloat(Text(), value);
    calc.OpenWithValue(value);
    PlaceList(calc, calc.Width(), calc.Height());
  }
  // Moving through a pick list or lookup list writes its items into the editor, so the text is
  // remembered here for CloseUp to restore on a cancel.
  textAtDropDown_ = Text();
  activeList_->SetVisible(true);
  if (activeList_ == lookupGrid_) {
    lookupGrid_->SetRowCount(lookupGrid_->RowCount());  // snapped once shown
    if (column->DropDownWidth() == -1) lookupGrid_->SetWidthToColumns(Width());
  }
  listVisible_ = true;
  button_->SetAlwaysDown(true);
  // The editor keeps the focus while the list is open: it gets the keys and passes them on, and
  // losing the focus closes the list.
  if (CanFocus() && !Focused()) SetFocus();
}

// Closes the open drop-down and, when accepted, takes its choice. The choice and the user's size
// are read first, then the list is hidden, and only then are values written, since writing may
// re-fill this editor.
void TDBGridInplaceEdit::CloseUp(bool Accept) {
  // inCloseUp_ stops a second call that arrives while the list is closing. keepOpen_ is held by
  // CompleteText while it writes a key, so that the refill this causes does not shut the list.
  if (!listVisible_ || inCloseUp_ || keepOpen_) return;
  inCloseUp_ = true;
  TCustomDBGridEx* grid = DBGrid();
  TColumnEx* column = CurrentColumn();
  button_->SetAlwaysDown(false);
  std::string chosen;
  bool haveChoice = false;
  int chosenIndex = -1;
  if (activeList_ == pickList_ && pickList_) {
    chosenIndex = pickList_->ItemIndex();
    if (column && chosenIndex >= 0) {
      haveChoice = true;
      // With a key list the choice is the key at the item's index; an index beyond the keys falls
      // back to the item's own text.
      chosen = column->HasKeyList() && chosenIndex < column->KeyList()->Count() ? column->KeyList()->Strings(chosenIndex)
                                                                                : pickList_->Items().Strings(chosenIndex);
    }
    // A size the user gave the list is the column's from now on, accepted or not.
    if (column && (pickList_->Width() != listStartWidth_ || pickList_->Height() != listStartHeight_)) {
      // The item height is held to at least 1 because it divides here. A client height of 100 with
      // items of 16 gives 6 whole rows, and a list dragged very small still gives 1.
      const int32_t itemHeight = std::max<int32_t>(1, pickList_->ItemHeight());
      column->SetDropDownRows(static_cast<uint32_t>(std::max(1, (pickList_->ClientHeight()) / itemHeight)));
      column->SetDropDownWidth(pickList_->Width());
    }
  }
  Variant lookupKey;
  std::string lookupText;
  if (activeList_ == lookupGrid_ && lookupGrid_) {
    if (lookupGrid_->MouseCapture()) lookupGrid_->SetMouseCapture(false);
    // Key and text are copied now, because the list source is taken away further down.
    lookupKey = lookupGrid_->KeyValue();
    lookupText = lookupGrid_->LookupText();
    if (column && lookupGrid_->UserResized()) {
      column->SetDropDownRows(static_cast<uint32_t>(lookupGrid_->RowCount()));
      column->SetDropDownWidth(lookupGrid_->Width());
      lookupGrid_->ClearUserResized();
    }
  }
  activeList_->SetVisible(false);
  listVisible_ = false;
  // Reset before anything is written: listVisible_ is already false, so a refill caused by the
  // write finds no list to close.
  inCloseUp_ = false;
  if (activeList_ == lookupGrid_ && lookupGrid_) lookupGrid_->SetListSource(nullptr);
  if (!grid || !column) return;
  if (!Accept) {
    // The list's moves showed their items in the editor: its text goes back to what it was.
    if (activeList_ == pickList_ || (activeList_ && activeList_ == lookupGrid_)) SetText(textAtDropDown_);
    return;
  }
  // ColumnCanModify gets true right before a write and false where only the answer is wanted, here
  // and in the other methods of the editor.
  if (!column->ColumnCanModify(true)) return;
  if (activeList_ == lookupGrid_) {
    TField* field = column->Field();
    if (!field || !field->DataSet()) return;
    std::vector<TField*> keys;
    field->DataSet()->GetFieldList(keys, field->KeyFields());
    // The choice is written through the key fields, so one key field that cannot be modified
    // rejects all of it; a compound key is not written in part.
    if (std::any_of(keys.begin(), keys.end(), [](TField* key) { return !key->CanModify(); })) return;
    column->UpdateDataValues(lookupText, lookupKey, false);
    SetText(lookupText);
    SetModified(false);  // the key fields hold the choice already
    SelectAll();
    return;
  }
  if (activeList_ == pickList_) {
    if (!haveChoice) return;
    // The editor takes the item's shown text even when the column has a key list.
    const std::string text = column->HasKeyList() ? pickList_->Items().Strings(chosenIndex) : chosen;
    TakeText(text);
  } else if (activeList_ == calendar_) {
    // The date goes straight to the column, and UpdateContents then reloads the editor, so that
    // the text appears as the grid formats it.
    column->UpdateDataValues(DateTimeToStr(calendar_->Date()), Variant::FromDate(calendar_->Date()), false);
    UpdateContents();
    SelectAll();
  } else if (activeList_ == calculator_) {
    const Variant value = calculator_->Value();
    // A calculator result that is no number is dropped, and the cell's text stays as it was.
    if (!VarIsNumeric(value)) return;
    TakeText(FloatToStr(value.AsFloat()));
    SelectAll();
  }
}

// Puts a chosen text in the editor as if it had been typed: marked modified and handed to the
// grid's edit text too. Lookup choices do not come this way, because their key fields are written
// at once.
void TDBGridInplaceEdit::TakeText(const std::string& text) {
  SetText(text);
  SetModified(true);
  if (TCustomDBGridEx* grid = DBGrid()) grid->SetEditText(grid->Col(), grid->Row(), text);
}

void TDBGridInplaceEdit::ListMouseUp(TObject*, TMouseButton button, TShiftState, int32_t x, int32_t y) {
  if (button != mbLeft || !pickList_) return;
  const TRect r = pickList_->ClientRect();
  // A release inside the list accepts the item; one outside it closes the list and restores the
  // text.
  CloseUp(x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom);
}

// Passes a key to the open list, which does not have the focus, and then shows the list's new item
// in the editor. The text is not marked modified here: the choice counts only when CloseUp accepts
// it.
void TDBGridInplaceEdit::SendKeyToList(uint16_t key, TShiftState shift) {
  if (!activeList_) return;
  activeList_->Perform(WM_KEYDOWN, key, 0);
  (void)shift;
  if (activeList_ == lookupGrid_) {
    ShowLookupChoice();
    return;
  }
  if (activeList_ == pickList_ && pickList_->ItemIndex() >= 0) {
    const std::string item = pickList_->Items().Strings(pickList_->ItemIndex());
    if (item != Text()) {
      SetText(item);
      SelectAll();
    }
  }
}

// Handles the keys that open, close or move the drop-down. True means the key is used up, and
// KeyDown then sets it to 0.
bool TDBGridInplaceEdit::DropDownKeys(uint16_t& key, TShiftState shift) {
  if (!activeList_) return false;
  const bool alt = shift.Contains(ssAlt);
  const bool ctrlOnly = shift == TShiftState{ssCtrl};
  // While the calculator is open only Enter and Escape are taken here. Digits and signs arrive as
  // characters and reach it from KeyPress.
  if (listVisible_ && activeList_ == calculator_) {
    if (key == VK_RETURN || key == VK_ESCAPE) {
      calculator_->Perform(WM_KEYDOWN, key, 0);
      return true;
    }
    return false;
  }
  // Alt with Up or Down toggles the list, and closing it this way accepts the choice as Enter
  // does.
  if (alt && (key == VK_UP || key == VK_DOWN)) {
    if (listVisible_) {
      CloseUp(true);
    } else {
      DropDown();
    }
    return true;
  }
  if (listVisible_ && !alt && (key == VK_RETURN || key == VK_ESCAPE)) {
    CloseUp(key == VK_RETURN);
    return true;
  }
  // This is tested before the Ctrl+Enter branch of KeyDown, so a column that has a list opens it,
  // and one without a list gets the button event.
  if (!listVisible_ && ctrlOnly && key == VK_RETURN) {
    DropDown();
    return true;
  }
  if (listVisible_) {
    // Home and End go to the list only with Ctrl, and Left and Right only to the calendar;
    // otherwise they go on moving the caret in the text. Shift leaves the vertical keys to the
    // editor.
    const bool nav = ((key == VK_PRIOR || key == VK_NEXT || key == VK_UP || key == VK_DOWN) && !shift.Contains(ssShift)) ||
                     (shift.Contains(ssCtrl) && (key == VK_HOME || key == VK_END)) ||
                     (activeList_ == calendar_ && (key == VK_LEFT || key == VK_RIGHT));
    if (nav) {
      SendKeyToList(key, shift);
      return true;
    }
  }
  return false;
}

void TDBGridInplaceEdit::ShowLookupChoice() {
  if (!lookupGrid_) return;
  const std::string text = lookupGrid_->LookupText();
  // An unchanged text is left alone, so the caret and selection are not disturbed by keys that do
  // not move the list.
  if (text == Text()) return;
  SetText(text);
  SelectAll();
}

bool TDBGridInplaceEdit::SpecRowShortCut(TColumnEx* column, uint16_t key, TShiftState shift) {
  TSpecRowEx* specialRow = column->DropDownSpecRow();
  // ColumnCanModify(true) stands last, so it is asked only once the shortcut is known to match in
  // a lookup column with a visible special row.
  if (!specialRow->Visible() || editStyle_ != esLookupList ||
      ShortCut(key, shift) != specialRow->ShortCut() || !column->ColumnCanModify(true)) {
    return false;
  }
  const std::string text = specialRow->CellText(LookupSpecCell(column));
  // Text and key are written together, as for a choice from the list. An open list is then moved
  // to the same value, so that accepting it later does not bring back the old key.
  column->UpdateDataValues(text, specialRow->Value(), false);
  SetText(text);
  SetModified(false);
  if (listVisible_ && lookupGrid_) lookupGrid_->SetKeyValue(specialRow->Value());
  SelectAll();
  return true;
}

// ---- MRU list ----

void TDBGridInplaceEdit::Change() {
  TInplaceEdit::Change();
  // Text set by the program, on loading a cell or taking an MRU choice, must not open the MRU
  // list.
  if (fillingContents_) return;
  // A masked editor is not empty when nothing is typed: it holds the mask's own empty text, so
  // that is what the comparisons use.
  const std::string empty = IsMasked() ? Mask().EmptyText() : std::string();
  if (mruShown_ && Text() == empty) {
    CloseMRUList(false);
    return;
  }
  TColumnEx* column = CurrentColumn();
  TMRUListEx* mru = column ? column->MRUListIfMade() : nullptr;
  // Only what the user types drops the list down (the editor has the focus then).
  if (mru && mru->Active() && !listVisible_ && Text() != empty && Focused()) DropDownMRUList(*mru);
}

// Runs again on each change of the text, rebuilding the box from the items that still match. If
// none is left, the box closes.
void TDBGridInplaceEdit::DropDownMRUList(TMRUListEx& mru) {
  const std::string text = Text();
  std::vector<std::string> items;
  for (int i = 0; i < mru.Items().Count(); ++i) {
    const std::string item = mru.Items().Get(i);
    // An item must begin with the whole typed text, and one equal to it counts as well. The filter
    // event sees only items that passed this test, so it can turn items away but not bring back
    // others.
    bool accept = item.size() >= text.size() &&
                  (mru.CaseSensitive() ? item.compare(0, text.size(), text) == 0
                                       : AnsiSameText(std::string_view(item).substr(0, text.size()), text));
    if (accept && mru.OnFilterItem) mru.OnFilterItem(&mru, item, accept);
    if (accept) items.push_back(item);
  }
  if (items.empty()) {
    CloseMRUList(false);
    return;
  }
  if (!mruBox_) {
    mruBox_ = new TMRUListboxEx(this);
    mruBox_->SetCtl3D(false);
    mruBox_->OnMouseUp = [this](TObject*, TMouseButton button, TShiftState, int32_t x, int32_t y) {
      if (button == mbLeft) CloseMRUList(mruBox_ && PtInRect(mruBox_->ClientRect(), {x, y}));
    };
  }
  TMRUListboxEx& box = *mruBox_;
  box.Items().Clear();
  for (const std::string& item : items) box.Items().Add(item);
  box.SetColor(Color());
  box.Font().Assign(&Font());
  box.UpdateItemHeight();
  box.SetWidth(Width());
  // The box has at least one row and no more than it has items. With 12 matches and Rows of 7 it
  // shows 7; with Rows of 0 it shows 1.
  box.SetRowCount(std::min(static_cast<int>(items.size()), std::max(mru.Rows(), 1)));
  PlaceList(box, Width(), box.Height());
  box.UpdateScrollBar();
  box.SetVisible(true);
  mruShown_ = true;
  mru.SetDroppedDown(true);
}

void TDBGridInplaceEdit::CloseMRUList(bool accept) {
  if (!mruShown_ || !mruBox_) return;
  // Cleared first, so a call that comes back here while the box is being hidden returns at once.
  mruShown_ = false;
  TColumnEx* column = CurrentColumn();
  if (column && column->MRUListIfMade()) column->MRUListIfMade()->SetDroppedDown(false);
  if (mruBox_->MouseCapture()) mruBox_->SetMouseCapture(false);
  mruBox_->SetVisible(false);
  const int index = mruBox_->ItemIndex();
  // A refused or empty choice still closes the box; only the text is left untouched.
  if (!accept || index < 0 || !column || !column->ColumnCanModify(true)) return;
  {
    TFlagScopeEx taking(fillingContents_);  // the chosen text does not drop the list again
    TakeText(mruBox_->Items().Get(index));
  }
  SelectAll();
}

bool TDBGridInplaceEdit::MRUListKeys(uint16_t key, TShiftState shift) {
  if (!mruShown_ || !mruBox_) return false;
  if ((key == VK_RETURN || key == VK_ESCAPE) && !shift.Contains(ssAlt)) {
    // Closed here, before the grid sees the key; its character is dropped.
    dropCharOf_ = key == VK_RETURN ? '\r' : '\x1B';
    CloseMRUList(key == VK_RETURN);
    return true;
  }
  // Moving in the MRU box does not change the editor's text, unlike in a drop-down list: a changed
  // text would filter the items again. The choice is taken when the box closes.
  const bool nav = ((key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT) && !shift.Contains(ssAlt)) ||
                   (shift.Contains(ssCtrl) && (key == VK_HOME || key == VK_END));
  if (!nav) return false;
  mruBox_->Perform(WM_KEYDOWN, key, 0);
  return true;
}

// ---- Keys ----

void TDBGridInplaceEdit::KeyDown(uint16_t& key, TShiftState shift) {
  // The branches are tried in order and the first that takes the key sets it to 0 and returns. The
  // open lists come first, so Enter, Escape and the arrows act on them before the editor or the
  // grid sees them.
  TCustomDBGridEx* grid = DBGrid();
  TColumnEx* column = CurrentColumn();
  if (!grid || !column) {
    TInplaceEdit::KeyDown(key, shift);
    return;
  }
  if (MRUListKeys(key, shift) || DropDownKeys(key, shift)) {
    key = 0;
    return;
  }
  const bool ctrlOnly = shift == TShiftState{ssCtrl};
  // 1. Ctrl+Enter in an ellipsis column: the grid's button event, and no line break.
  if (ctrlOnly && key == VK_RETURN && (editStyle_ == esEllipsis || editStyle_ == esDropDown)) {
    // The character of the key is already queued when the key-down arrives. It is removed here, or
    // it would come after the button event as a line break.
    if (HandleAllocated()) {
      TMsg pending;
      PeekMessage(pending, Handle(), WM_CHAR, WM_CHAR, PM_REMOVE);
    }
    if (grid->OnEditButtonClick) grid->OnEditButtonClick(grid);
    key = 0;
    return;
  }
  const std::string text = Text();
  // Also true for an empty text, where both the start and the length are 0.
  const bool wholeSelected = SelStart() == 0 && SelLength() == static_cast<int>(text.size());
  // 2, 3. Delete and Backspace in key-list columns: a key is cleared whole, never cut.
  if (ColumnKeyList(column) && shift.Empty() && (key == VK_DELETE || key == VK_BACK)) {
    // The key does all a Backspace does here: its character must not delete a second time.
    if (key == VK_BACK) dropCharOf_ = '\b';
    if (key == VK_DELETE && wholeSelected && column->ColumnCanModify(false)) {
      // The key goes whole (null key fields), never a part of its text.
      if (column->ColumnCanModify(true)) {
        column->UpdateDataValues("", Null(), false);
        SetText("");
        SetModified(false);
      }
      key = 0;
      return;
    }
    // Without a not-in-list handler a partial text could not be resolved to a key, so nothing is
    // cut: Backspace only moves the caret left and Delete on part of the text does nothing.
    if (!column->OnNotInList) {
      if (key == VK_BACK) {
        key = VK_LEFT;
        TInplaceEdit::KeyDown(key, shift);
        return;
      }
      key = 0;
      return;
    }
    // With a not-in-list handler the selected part goes, and the list follows the rest; the
    // record goes into edit with the cut, as for any change of the text.
    const int start = SelStart();
    const int length = SelLength();
    // This is asked only if something is selected, because only then does the text change.
    if (length > 0 && (ReadOnly() || !EditCanModify())) {
      key = 0;
      return;
    }
    std::string rest = text;
    if (length > 0) {
      // With "Tokyo" and the last three letters selected, start is 2 and length 3: "To" remains,
      // with the caret at 2. An open pick list then moves to its first item beginning with "To".
      rest.erase(static_cast<size_t>(start), static_cast<size_t>(length));
      SetText(rest);
      SetSelStart(start);
      SetModified(true);
    }
    // When no item begins with the rest, the index is -1 and the list shows no selection.
    if (listVisible_ && pickList_ && activeList_ == pickList_) pickList_->SetItemIndex(FirstStartingWith(pickList_->Items(), rest));
    key = 0;
    return;
  }
  // 4. In word-wrap mode Up and Down move between the text's lines. The grid takes them (a row
  // change) only when it always shows its editor and the caret is on the first line (Up) or the
  // last (Down), or the whole text is selected.
  if (wordWrap_ && (key == VK_UP || key == VK_DOWN)) {
    const intptr_t line = Perform(EM_LINEFROMCHAR, static_cast<uintptr_t>(-1));
    const intptr_t lines = Perform(EM_GETLINECOUNT);
    const bool atEdge = key == VK_UP ? line <= 0 : line >= lines - 1;
    if (!grid->Options().Contains(dgAlwaysShowEditor) || !(atEdge || wholeSelected)) {
      // Goes past TInplaceEdit to the mask edit, so the key moves the caret and is not offered to
      // the grid as a row change.
      TCustomMaskEdit::KeyDown(key, shift);
      return;
    }
  }
  // 5. Enter as Tab and copy-from-above belong to the grid.
  if ((key == VK_RETURN && shift.Empty() && grid->OptionsEx().Contains(dghEnterAsTab)) ||
      (ctrlOnly && key == kCopyAboveKey)) {
    // The grid gets a copy, because it may change the key it is given; the editor's own key is set
    // to 0 whatever the grid did.
    uint16_t k = key;
    grid->KeyDown(k, shift);
    key = 0;
    return;
  }
  // 7. The special row's shortcut writes its value.
  if (SpecRowShortCut(column, key, shift)) {
    key = 0;
    return;
  }
  // 8. An extra button's shortcut clicks it.
  if (TEditButtonsEx* buttons = column->EditButtonsIfMade()) {
    const TShortCut pressed = ShortCut(key, shift);
    // Both bounds are needed: the column's collection may have changed since the controls in
    // extras_ were last matched to it.
    for (int i = 0; i < buttons->Count() && static_cast<size_t>(i) < extras_.size(); ++i) {
      // A shortcut of 0 means the button has none, so it must not match a key that also gives 0.
      if (buttons->Items(i)->ShortCut() != 0 && buttons->Items(i)->ShortCut() == pressed) {
        ButtonClick(extras_[static_cast<size_t>(i)].Button);
        key = 0;
        return;
      }
    }
  }
  // 6. Ctrl+F: the grid's incremental search.
  if (ctrlOnly && key == 'F' && grid->OptionsEx().Contains(dghIncSearch)) {
    // The editor is hidden first, since the search takes its keys in the grid.
    grid->HideEditor();
    grid->StartInplaceSearch();
    key = 0;
    return;
  }
  // 9. Insert alone inserts a record, as it does in the grid: an editor that is always shown
  // would otherwise never let it through.
  if (key == VK_INSERT && shift.Empty()) {
    uint16_t k = key;
    grid->KeyDown(k, shift);
    key = 0;
    return;
  }
  TInplaceEdit::KeyDown(key, shift);
}

void TDBGridInplaceEdit::KeyUp(uint16_t& key, TShiftState shift) {
  // The list grid has no focus of its own, so it learns from here that Ctrl was released.
  if (key == VK_CONTROL && listVisible_ && activeList_ && activeList_ == lookupGrid_) lookupGrid_->KeyUp(key, shift);
  TInplaceEdit::KeyUp(key, shift);
}

// Tries to complete the text from the column's list. True with handled set means completed; false
// with handled set means refused; true with handled cleared leaves the text to be typed as usual;
// false with handled cleared means the column does no completing or cannot be modified.
// ListTakesText reads the pair.
bool TDBGridInplaceEdit::CompleteText(const std::string& typed, bool& handled) {
  handled = false;
  TCustomDBGridEx* grid = DBGrid();
  TColumnEx* column = CurrentColumn();
  if (!grid || !column) return false;
  const bool pickStyle = editStyle_ == esPickList || column->ColumnType() == ckKeyPickList;
  const bool lookupStyle = editStyle_ == esLookupList;
  if ((!pickStyle && !lookupStyle) || !column->ColumnCanModify(false)) return false;
  handled = true;
  const std::string text = Text();
  const size_t start = std::min<size_t>(static_cast<size_t>(std::max(0, SelStart())), text.size());
  const size_t length = std::min<size_t>(static_cast<size_t>(std::max(0, SelLength())), text.size() - start);
  // The candidate is the text as it would be after typing. With "Tokyo", the last three letters
  // selected and "y" typed, it is "Toy" and the caret goes to 3.
  const std::string candidate = text.substr(0, start) + typed + text.substr(start + length);
  const int caret = static_cast<int>(start + typed.size());
  if (lookupStyle) {
    // The lookup list's record whose result text begins with the candidate gives text and key.
    TField* field = column->Field();
    TDataSet* list = field ? column->LookupListDataSet() : nullptr;
    if (list && list->Active() &&
        list->Locate(field->LookupResultField(), Variant(candidate), {loCaseInsensitive, loPartialKey})) {
      if (!column->ColumnCanModify(true)) return false;
      const std::string item = list->FieldByName(field->LookupResultField())->Text();
      {
        // An open list follows the match: the new key re-fills the editor, which must not
        // close it meanwhile.
        std::optional<TFlagScopeEx> keep;
        if (listVisible_) keep.emplace(keepOpen_);
        // Locate has moved the lookup dataset to the matching record, so the key is read from the
        // same record as the text.
        const Variant key = list->FieldValues(field->LookupKeyFields());
        column->UpdateDataValues(item, key, false);
        if (listVisible_ && activeList_ == lookupGrid_ && lookupGrid_) lookupGrid_->SetKeyValue(key);
      }
      SetText(item);
      SetModified(false);  // the key fields hold the choice already
      SetSelStart(caret);
      // The completed tail is selected, so the next character replaces it. For the candidate "Toy"
      // and the item "Toyama" the caret is at 3 and the 3 letters "ama" are selected.
      SetSelLength(static_cast<int>(item.size()) - caret);
      return true;
    }
    if (column->OnNotInList) {
      // With a not-in-list handler the unknown text is typed as usual instead of being refused.
      handled = false;
      return true;
    }
    return false;
  }
  const int found = FirstStartingWith(*column->PickList(), candidate);
  if (found >= 0) {
    if (!column->ColumnCanModify(true)) return false;
    const std::string item = column->PickList()->Strings(found);
    SetText(item);
    SetModified(true);
    // A pick-list text is not yet written to the field, so the grid's edit text has to follow the
    // editor. The lookup branch above has already written its key.
    grid->SetEditText(grid->Col(), grid->Row(), item);
    SetSelStart(caret);
    SetSelLength(static_cast<int>(item.size()) - caret);
    if (listVisible_ && activeList_ == pickList_) pickList_->SetItemIndex(found);
    return true;
  }
  if (column->ColumnType() == ckPickList) {
    handled = false;  // free text
    return true;
  }
  if (column->OnNotInList) {
    handled = false;
    return true;
  }
  return false;  // refused: the text stays
}

void TDBGridInplaceEdit::KeyPress(char& key) {
  const char dropped = dropCharOf_;
  // The mark holds for one character only. Cleared before the test, it cannot swallow a later key
  // if the expected character never came.
  dropCharOf_ = 0;
  if (dropped != 0 && key == dropped) {
    key = 0;
    return;
  }
  TCustomDBGridEx* grid = DBGrid();
  TColumnEx* column = CurrentColumn();
  const auto byte = static_cast<uint8_t>(key);
  // Characters for the open calculator are taken before the field's own test, so operators reach
  // it even where the field would refuse them.
  if (listVisible_ && activeList_ == calculator_ && (key == '\r' || key == 27 || (byte >= 32 && byte <= 126))) {
    calculator_->CalcKey(key);
    key = 0;
    return;
  }
  // A character the cell's field cannot hold (a letter in a number) is refused as the grid
  // refuses it before the editor opens; a refused lead byte takes its trail byte with it.
  if (grid && byte >= 32 && byte != 0x7F && !grid->CanEditAcceptKey(key)) {
    TMsg trail;
    if (mbcs::IsLeadByte(byte) && HandleAllocated()) PeekMessage(trail, Handle(), WM_CHAR, WM_CHAR, PM_REMOVE);
    key = 0;
    MessageBeep(0);
    return;
  }
  if (grid && column && byte >= 32) {
    // The list opens before the completion is tried, so that CompleteText can move it to the
    // match. The calculator is left out: it does not open by typing.
    if (activeList_ && column->AutoDropDown() && !listVisible_ && activeList_ != calculator_) DropDown();
    std::string typed(1, key);
    bool pair = false;
    if (mbcs::IsLeadByte(byte) && HandleAllocated()) {
      TMsg next;
      // A double-byte character arrives as two messages. The second is only looked at here,
      // because the edit control still needs it if the character is typed as usual.
      if (PeekMessage(next, Handle(), WM_CHAR, WM_CHAR, PM_NOREMOVE)) {
        typed.push_back(static_cast<char>(next.wParam & 0xFF));
        pair = true;
      }
    }
    // A character the list completed or refused is done with, its trail byte too; any other
    // is typed as usual, and the edit joins its two bytes itself.
    if (ListTakesText(column, typed)) {
      if (pair && HandleAllocated()) {
        TMsg trail;
        PeekMessage(trail, Handle(), WM_CHAR, WM_CHAR, PM_REMOVE);
      }
      key = 0;
      return;
    }
  }
  TInplaceEdit::KeyPress(key);
}

// True means the text is dealt with and must not be inserted as well. Completed text gives true,
// and free typing gives false. Text that is neither completed nor allowed gives true for key
// columns and pick lists, which swallows it; elsewhere it is false and the edit takes it.
bool TDBGridInplaceEdit::ListTakesText(TColumnEx* column, const std::string& text) {
  bool handled = false;
  const bool taken = CompleteText(text, handled);
  return (handled || !taken) && (taken || ColumnKeyList(column) || editStyle_ == esPickList);
}

// Pasted text is completed from the list, or refused, as typed text is; a single-line edit
// takes the first line of the clipboard's text.
void TDBGridInplaceEdit::WMPaste(TMessage& message) {
  TColumnEx* column = CurrentColumn();
  if (DBGrid() && column && !ReadOnly()) {
    std::string pasted = Clipboard().AsText();
    // When there is no line break the search gives the largest size value, so the minimum keeps
    // the whole text. "Tokyo\r\nOsaka" is cut to "Tokyo".
    pasted.resize(std::min(pasted.size(), pasted.find_first_of("\r\n")));
    // An empty first line, or text the list leaves alone, goes on to the ordinary paste, which
    // reads the clipboard itself.
    if (!pasted.empty() && ListTakesText(column, pasted)) return;
  }
  TInplaceEdit::WMPaste(message);
}

// ---- Buttons ----

TEditButtonControlEx* TDBGridInplaceEdit::ExtraButton(int index) const {
  return index >= 0 && static_cast<size_t>(index) < extras_.size() ? extras_[static_cast<size_t>(index)].Button : nullptr;
}

// Finds the column's description of the button control that sent an event, by its place in
// extras_. Null means the default button, and that is how ButtonDown and ButtonClick tell the two
// apart.
TEditButtonEx* TDBGridInplaceEdit::ExtraDescription(TObject* sender) const {
  TColumnEx* column = CurrentColumn();
  TEditButtonsEx* buttons = column ? column->EditButtonsIfMade() : nullptr;
  for (size_t i = 0; buttons && i < extras_.size() && i < static_cast<size_t>(buttons->Count()); ++i) {
    if (extras_[i].Button == sender) return buttons->Items(static_cast<int>(i));
  }
  return nullptr;
}

// Brings the number of extra controls to the count by adding or deleting at the end; those that
// stay are reused. Their looks are set by LayoutButtons, so new ones start hidden.
void TDBGridInplaceEdit::MatchExtraButtons(size_t count) {
  while (extras_.size() > count) {
    delete extras_.back().Button;
    delete extras_.back().Separator;
    extras_.pop_back();
  }
  while (extras_.size() < count) {
    TButtonPairEx pair;
    pair.Separator = new TShape(this);
    pair.Separator->SetVisible(false);
    pair.Separator->SetParent(this);
    pair.Separator->Pen().SetColor(clBtnFace);
    pair.Separator->Brush().SetColor(clBtnFace);
    pair.Button = new TEditButtonControlEx(this);
    pair.Button->SetVisible(false);
    pair.Button->SetParent(this);
    pair.Button->OnDown = [this](TObject* sender, bool topButton, bool& autoRepeat, bool& handled) {
      ButtonDown(sender, topButton, autoRepeat, handled);
    };
    pair.Button->OnClick = [this](TObject* sender) { ButtonClick(sender); };
    extras_.push_back(pair);
  }
}

// Matches the button controls to the current column and places them, then narrows the text area.
// It runs on a new edit style and on each change of bounds.
void TDBGridInplaceEdit::LayoutButtons() {
  TCustomDBGridEx* grid = DBGrid();
  TColumnEx* column = CurrentColumn();
  TEditButtonsEx* buttons = grid && column ? column->EditButtonsIfMade() : nullptr;
  MatchExtraButtons(buttons ? static_cast<size_t>(buttons->Count()) : 0);
  const bool flat = grid && grid->Flat();
  // The default button first, then the column's: the placement puts the last outermost.
  defaultLook_.SetVisible(editStyle_ != esText && grid);
  switch (editStyle_) {
    case esEllipsis: defaultLook_.SetStyle(ebsEllipsisEx); break;
    case esUpDown: defaultLook_.SetStyle(ebsUpDownEx); break;
    default: defaultLook_.SetStyle(ebsDropDownEx); break;
  }
  std::vector<const TEditButtonEx*> looks{&defaultLook_};
  // Without a collection MatchExtraButtons has just emptied extras_, so buttons is not null
  // whenever this loop runs.
  for (size_t i = 0; i < extras_.size(); ++i) looks.push_back(buttons->Items(static_cast<int>(i)));
  int32_t width = 0;
  const auto places = PlaceEditButtonsEx(looks, flat, ClientRect(), width);
  for (size_t i = 0; i < looks.size(); ++i) {
    // Place 0 is the default button, so the column's button i sits at i - 1 in extras_.
    TEditButtonControlEx* b = i == 0 ? button_ : extras_[i - 1].Button;
    b->SetStyle(looks[i]->Style());
    if (i > 0) {
      b->Glyph().Assign(&looks[i]->Glyph());
      b->SetNumGlyphs(looks[i]->NumGlyphs());
      b->SetHint(looks[i]->Hint());
      TShape* separator = extras_[i - 1].Separator;
      separator->SetBoundsRect(places[i].Separator);
      separator->SetVisible(places[i].SeparatorVisible);
    }
    b->SetFlat(flat);
    b->SetBoundsRect(places[i].Button);
    b->SetVisible(looks[i]->Visible());
  }
  buttonWidth_ = width;
  // The text keeps clear of the button area.
  TRect r{2, flat ? 1 : 2, std::max(2, Width() - 2 - width), flat ? Height() - 1 : Height()};
  // The right edge of the text is the editor's width less 2 and less the button area: a width of
  // 120 with 18 of buttons gives 100. It does not fall below 2, so a very narrow cell gets an
  // empty area and not a reversed one.
  if (HandleAllocated()) Perform(EM_SETRECT, 0, reinterpret_cast<intptr_t>(&r));
}

void TDBGridInplaceEdit::BoundsChanged() {
  // A menu closed at the old place no longer stands for a press here.
  TMsg stale;
  while (HandleAllocated() && PeekMessage(stale, Handle(), WM_DROPDOWN_CLOSED, WM_DROPDOWN_CLOSED, PM_REMOVE)) {
  }
  LayoutButtons();
  TInplaceEdit::BoundsChanged();
}

// A press first moves the focus to the editor. After that an extra button runs its own handler and
// menu, while the default button asks the column's handler and then acts through EditButtonClick.
void TDBGridInplaceEdit::ButtonDown(TObject* sender, bool topButton, bool& autoRepeat, bool& handled) {
  if (CanFocus() && !Focused()) SetFocus();
  TMsg closed;
  if (HandleAllocated() && PeekMessage(closed, Handle(), WM_DROPDOWN_CLOSED, WM_DROPDOWN_CLOSED, PM_NOREMOVE) &&
      closed.lParam == reinterpret_cast<intptr_t>(sender)) {
    // This button's menu closed during this same press: it is not opened again.
    PeekMessage(closed, Handle(), WM_DROPDOWN_CLOSED, WM_DROPDOWN_CLOSED, PM_REMOVE);
    handled = true;
    return;
  }
  if (TEditButtonEx* extra = ExtraDescription(sender)) {
    if (extra->OnDown) extra->OnDown(extra, topButton, autoRepeat, handled);
    TPopupMenu* menu = extra->DropdownMenu();
    // A handler that set handled suppresses the menu.
    if (handled || !menu) return;
    auto* b = static_cast<TEditButtonControlEx*>(sender);
    const TPoint p = b->ClientToScreen(menu->Alignment() == paRight ? TPoint{b->Width(), b->Height()} : TPoint{0, b->Height()});
    menu->SetPopupComponent(this);
    menu->Popup(p.X, p.Y);
    // Posted after the menu has closed and tagged with the button. If the press that closed the
    // menu lands on the same button, the check at the top still finds the message in the queue; a
    // change of bounds removes it.
    if (HandleAllocated()) PostMessage(Handle(), WM_DROPDOWN_CLOSED, 0, reinterpret_cast<intptr_t>(sender));
    b->Release();
    handled = true;
    return;
  }
  TColumnEx* column = CurrentColumn();
  if (column && column->OnEditButtonDown) {
    bool autoRepeat = false;
    column->OnEditButtonDown(this, topButton, autoRepeat, handled);
    if (handled) return;
  }
  EditButtonClick(!topButton);
  handled = true;
}

// An extra button raises only its own event. The default button raises the grid's event for
// ellipsis and drop-down styles, and then the column's event for any style.
void TDBGridInplaceEdit::ButtonClick(TObject* sender) {
  if (TEditButtonEx* extra = ExtraDescription(sender)) {
    bool handled = false;
    if (extra->OnClick) extra->OnClick(extra, handled);
    return;
  }
  TCustomDBGridEx* grid = DBGrid();
  TColumnEx* column = CurrentColumn();
  if (grid && (editStyle_ == esEllipsis || editStyle_ == esDropDown) && grid->OnEditButtonClick) grid->OnEditButtonClick(grid);
  if (column && column->OnEditButtonClick) {
    bool handled = false;
    column->OnEditButtonClick(this, handled);
  }
}

// Acts for the default button: an up-down column steps its value, while other styles open their
// list if it is not open yet.
void TDBGridInplaceEdit::EditButtonClick(bool down) {
  TCustomDBGridEx* grid = DBGrid();
  TColumnEx* column = CurrentColumn();
  if (!grid || !column) return;
  if (editStyle_ == esUpDown) {
    if (!column->ColumnCanModify(true)) return;
    // Text typed but not yet stored is written to the record first, so that the step starts from
    // what the user sees.
    if (Text() != grid->GetEditText(grid->Col(), grid->Row())) {
      grid->SetEditText(grid->Col(), grid->Row(), Text());
      grid->DataLink()->UpdateRecord();
    }
    double step = column->Increment();
    if (down) step = -step;
    // Outside plain text columns the direction is reversed. With an increment of 1, the down
    // button gives -1 in a text column and +1 in the other kinds.
    if (column->ColumnType() != ckText) step = -step;
    column->SetNextFieldValue(step);
    UpdateContents();
    SelectAll();
    return;
  }
  if (!listVisible_) DropDown();
}

// ---- Contents, mouse, focus ----

void TDBGridInplaceEdit::UpdateContents() {
  // Loads the current cell into the editor. Open lists are closed, then come style, font and input
  // method, then the column's cell handler has its say, and its results are applied last, so they
  // win over what the earlier steps set.
  TCustomDBGridEx* grid = DBGrid();
  TColumnEx* column = CurrentColumn();
  loadedField_ = column ? column->Field() : nullptr;
  if (!grid || !column) {
    TInplaceEdit::UpdateContents();
    return;
  }
  // Has to come before SetEditStyle, which may replace activeList_; CloseUp needs the list that is
  // really open.
  if (listVisible_) CloseUp(false);
  CloseMRUList(false);
  SetEditStyle(grid->ColumnEditStyle(column));
  SetFont(column->Font());
  // The input method the grid switched to for this column (the editor takes the focus).
  SetImeName(grid->ImeName());
  SetImeMode(grid->ImeMode());
  // The column's cell parameters in edit mode: its handler may colour the editor, make this
  // one cell read-only (or writable) and change the text the editor starts from.
  const bool canModify = column->ColumnCanModify(false);
  // Taken first: the grid fills the same parameters object while it answers.
  std::string editText = grid->GetEditText(grid->Col(), grid->Row());
  TColCellParamsEx& params = grid->CellParams();
  // The object is shared with the grid, so it is reset to defaults to keep values of the last cell
  // out of this one.
  params = TColCellParamsEx();
  params.Alignment = column->Alignment();
  params.Background = column->Color();
  params.Col = grid->Col();
  params.Row = grid->Row();
  // The parameters point at the editor's own font, already set from the column, so a handler that
  // changes the font changes the editor directly.
  params.Font = &Font();
  params.ReadOnly = !canModify;
  params.State = TGridDrawState{gdFocused};
  params.Text = std::move(editText);
  const TColumnKindEx kind = column->ColumnType();
  params.ImageIndex = kind == ckKeyImages ? column->ImageIndexOfValue() : -1;
  params.CheckState = kind == ckCheckbox ? column->CheckboxState() : cbUnchecked;
  column->GetColCellParams(true, params);
  // Kept apart: the grid refills its parameters whenever it is asked for an edit text.
  const bool readOnly = params.ReadOnly;
  const std::string text = params.Text;
  SetColor(params.Background);
  const bool wordWrap = column->WordWrap() && grid->MultiLine();
  // The window style is touched only when wrapping really changes between cells.
  if (wordWrap != wordWrap_) {
    wordWrap_ = wordWrap;
    ApplyPropertyStyle(ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL);
  }
  {
    TFlagScopeEx filling(fillingContents_);
    // The base loads the cell's plain text first, and the handler's text then replaces it. The
    // flag keeps Change from opening the MRU list for either, and the loaded text does not count
    // as an edit.
    TInplaceEdit::UpdateContents();
    SetText(text);
    SetModified(false);
  }
  // Records whether the handler overruled the column. A modifiable column made read-only gives
  // true, as does the opposite; an unchanged answer gives false.
  readOnlyFromParams_ = readOnly != !canModify;
  SetReadOnly(readOnly);
  TField* field = column->Field();
  // A length of 0 sets no limit. It is used with key lists, whose shown texts may be longer than
  // the stored key, and for fields that are not strings.
  SetMaxLength(column->HasKeyList() || !field || field->DataType() != ftString ? 0 : field->Size());
}

uint32_t TDBGridInplaceEdit::PropertyStyle() const {
  const uint32_t style = TInplaceEdit::PropertyStyle();
  // A multi-line edit control wraps its lines only without horizontal auto-scroll, so that bit is
  // removed. CreateParams makes the same change for a newly created window, and the two must
  // agree.
  return wordWrap_ ? (style & ~ES_AUTOHSCROLL) | ES_MULTILINE | ES_AUTOVSCROLL : style;
}

void TDBGridInplaceEdit::CreateParams(TCreateParams& params) {
  TInplaceEdit::CreateParams(params);  // which scrolls sideways always
  if (wordWrap_) params.Style = (params.Style & ~ES_AUTOHSCROLL) | ES_MULTILINE | ES_AUTOVSCROLL;
}

bool TDBGridInplaceEdit::DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) {
  // The wheel reaches the focused editor: an open list scrolls by it, as under the edit
  // control and the combo box, and the cell's value stays.
  TWinControl* open = listVisible_ ? activeList_ : mruShown_ ? mruBox_ : nullptr;
  if (open) {
    SendWheelEx(*open, wheelDelta);
    return true;
  }
  if (listVisible_) return true;
  return TInplaceEdit::DoMouseWheel(shift, wheelDelta, mousePos);
}

void TDBGridInplaceEdit::WMLButtonDblClk(TWMMouse& message) {
  TColumnEx* column = CurrentColumn();
  if (column && column->DblClickNextVal()) {
    // A double click steps the value forward by one, or back with Shift, and the editor is then
    // reloaded from the field.
    column->SetNextFieldValue(GetShiftState().Contains(ssShift) ? -1.0 : 1.0);
    UpdateContents();
    return;
  }
  TInplaceEdit::WMLButtonDblClk(message);
}

void TDBGridInplaceEdit::WMKillFocus(TWMKillFocus& message) {
  if (listVisible_) CloseUp(false);
  CloseMRUList(false);
  TInplaceEdit::WMKillFocus(message);
  TCustomDBGridEx* grid = DBGrid();
  // When the focus only moves from the editor to its own grid, the column's input method stays in
  // force; anywhere else it is given up.
  if (grid && !(grid->HandleAllocated() && message.FocusedWnd() == grid->Handle())) grid->LeaveColumnIme();
}

void TDBGridInplaceEdit::Dispatch(TMessage& message) {
  if (message.Msg == CM_CANCELMODE && listVisible_) {
    // A press in the open drop-down itself (which cancels the modes of the focused control)
    // leaves it open for the release to pick.
    TControl* sender = TCMCancelMode{message}.Sender();
    // The sender may be the list itself or a control inside it, such as a size grip, and both
    // count as the list's own.
    const bool own = sender && activeList_ && (sender == activeList_ || activeList_->ContainsControl(sender));
    if (!own) CloseUp(false);
  }
  TInplaceEdit::Dispatch(message);
}

TInplaceEdit* TCustomDBGridEx::CreateEditor() { return new TDBGridInplaceEdit(this); }

// ---- What the editor reads from the column ----

// An assigned value wins; otherwise the grid's column defaults answer (false without a grid).
bool TColumnTitleEx::AssignedOrDefault(TColumnAssignedValue flag, bool value,
                                       bool (TColumnTitleDefValuesEx::*byDefault)() const) const {
  if (column_->AssignedValues().Contains(flag)) return value;
  TCustomDBGridEx* grid = column_->ColumnGrid();
  return grid && (grid->ColumnDefValues()->Title()->*byDefault)();
}

bool TColumnEx::AssignedOrDefault(TColumnAssignedValue flag, bool value, bool (TColumnDefValuesEx::*byDefault)() const) const {
  if (assigned_.Contains(flag)) return value;
  TCustomDBGridEx* grid = ColumnGrid();
  return grid && (grid->ColumnDefValues()->*byDefault)();
}

bool TColumnTitleEx::TitleButton() const {
  return AssignedOrDefault(avTitleButton, titleButton_, &TColumnTitleDefValuesEx::TitleButton);
}

// Setting the value also marks it as assigned, so from then on the column keeps it, even an
// explicit false, and no longer follows the grid's defaults. The other setters that include a flag
// work in the same way.
void TColumnTitleEx::SetTitleButton(bool value) {
  titleButton_ = value;
  column_->assigned_.Include(avTitleButton);
  column_->MarkChanged(false);
}

bool TColumnTitleEx::ToolTips() const {
  return AssignedOrDefault(avTitleToolTips, toolTips_, &TColumnTitleDefValuesEx::ToolTips);
}

void TColumnTitleEx::SetToolTips(bool value) {
  toolTips_ = value;
  column_->assigned_.Include(avTitleToolTips);
}

bool TColumnEx::ToolTips() const { return AssignedOrDefault(avToolTips, toolTips_, &TColumnDefValuesEx::ToolTips); }
void TColumnEx::SetToolTips(bool value) {
  toolTips_ = value;
  assigned_.Include(avToolTips);
}

void TColumnEx::SetButtonStyle(TColumnButtonStyleEx value) {
  if (buttonStyle_ == value) return;
  buttonStyle_ = value;
  Changed(false);
}

// CloseUp stores the width the user dragged a list to through here, which replaces a 0 or -1 with
// a fixed width.
void TColumnEx::SetDropDownWidth(int32_t value) {
  if (dropDownWidth_ == value) return;
  dropDownWidth_ = value;
  Changed(false);
}

bool TColumnEx::DropDownSizing() const {
  return AssignedOrDefault(avDropDownSizing, dropDownSizing_, &TColumnDefValuesEx::DropDownSizing);
}
void TColumnEx::SetDropDownSizing(bool value) {
  dropDownSizing_ = value;
  assigned_.Include(avDropDownSizing);
}
bool TColumnEx::AutoDropDown() const {
  return AssignedOrDefault(avAutoDropDown, autoDropDown_, &TColumnDefValuesEx::AutoDropDown);
}
void TColumnEx::SetAutoDropDown(bool value) {
  autoDropDown_ = value;
  assigned_.Include(avAutoDropDown);
}
bool TColumnEx::DblClickNextVal() const {
  return AssignedOrDefault(avDblClickNextVal, dblClickNextVal_, &TColumnDefValuesEx::DblClickNextVal);
}
void TColumnEx::SetDblClickNextVal(bool value) {
  dblClickNextVal_ = value;
  assigned_.Include(avDblClickNextVal);
}

// An explicit button style decides at once. With cbsAuto the field decides: lookup fields come
// first, then pick lists, then dates, and anything else is plain text.
TEditStyleEx TCustomDBGridEx::ColumnEditStyle(TColumnEx* column) {
  if (!column) return esText;
  switch (column->ButtonStyle()) {
    case cbsEllipsis: return esEllipsis;
    case cbsNone: return esText;
    case cbsUpDown: return esUpDown;
    case cbsDropDown: return esDropDown;
    case cbsAuto: break;
  }
  TField* field = column->Field();
  if (!field) return esText;
  if (field->FieldKind() == fkLookup) {
    TDataSet* ds = field->DataSet();
    const std::string keys = field->KeyFields();
    if (!ds || keys.empty()) return esText;
    std::vector<TField*> keyFields;
    ds->GetFieldList(keyFields, keys);
    for (TField* key : keyFields) {
      // A choice in a lookup column is stored in its key fields, so one that cannot be modified is
      // enough to leave the cell without a list.
      if (!key->CanModify()) return esText;
    }
    if (column->AssignedValues().Contains(avReadOnly) && column->ReadOnly()) return esText;
    if (ReadOnly() || !DataLink()->Active() || DataLink()->ReadOnly()) return esText;
    return esLookupList;
  }
  // A column that shows images for its values gets no pick list here, even if it has one.
  if (column->HasPickList() && !column->ReadOnly() && !column->ImageList()) return esPickList;
  const TFieldType type = field->DataType();
  if ((type == ftDate || type == ftDateTime || type == ftTimeStamp) && !column->ReadOnly()) return esCalendar;
  return esText;
}

// Passes a mouse press made on the grid to the editor's default button, so one click can both open
// the editor and press its button. Nothing happens if the editor or the button is not visible.
void TCustomDBGridEx::PressEditorButton() {
  auto* editor = dynamic_cast<TDBGridInplaceEdit*>(InplaceEditor());
  if (!editor || !editor->Visible() || !editor->DefaultButton()->Visible()) return;
  // The press goes on to the button, which holds the mouse until the release.
  TEditButtonControlEx* button = editor->DefaultButton();
  // The cursor's place on the screen is turned into the button's own coordinates, which its mouse
  // messages expect.
  const TPoint p = button->ScreenToClient(::GetCursorPos());
  button->Perform(WM_LBUTTONDOWN, MK_LBUTTON, PointToLParam(p));
  // A quick click's release was aimed at the grid before the button held the mouse: the button
  // takes it here, or it would keep the mouse and the list just opened would get no click.
  if (GetAsyncKeyState(VK_LBUTTON) >= 0 && button->MouseCapture()) button->Perform(WM_LBUTTONUP, 0, PointToLParam(p));
}

// ---- The lookup list of a lookup-field column ----

std::string TColumnEx::LookupDisplayFields() {
  // An assigned value wins, even an empty one. Otherwise a lookup column shows just its result
  // field, and any other column gives an empty string.
  if (assigned_.Contains(avLookupDisplayFields)) return lookupDisplayFields_;
  TField* field = Field();
  return field && field->FieldKind() == fkLookup ? field->LookupResultField() : std::string();
}

void TColumnEx::SetLookupDisplayFields(const std::string& value) {
  lookupDisplayFields_ = value;
  assigned_.Include(avLookupDisplayFields);
  Changed(false);
}

bool TColumnEx::DropDownShowTitles() const {
  return AssignedOrDefault(avDropDownShowTitles, dropDownShowTitles_, &TColumnDefValuesEx::DropDownShowTitles);
}

void TColumnEx::SetDropDownShowTitles(bool value) {
  dropDownShowTitles_ = value;
  assigned_.Include(avDropDownShowTitles);
}

TColumnDropDownBoxEx* TColumnEx::DropDownBox() {
  // Made on first use. The change handler registers the grid for the list source's removal,
  // because the box only refers to that source.
  if (!dropDownBox_) {
    dropDownBox_ = std::make_unique<TColumnDropDownBoxEx>(ColumnGrid(), static_cast<IDropDownListOwnerEx*>(this));
    // The grid hears of the box's list source going away.
    dropDownBox_->OnChanged = [this](TObject*) {
      TCustomDBGridEx* grid = ColumnGrid();
      if (grid && dropDownBox_->ListSource()) dropDownBox_->ListSource()->FreeNotification(grid);
    };
  }
  return dropDownBox_.get();
}

TSpecRowEx* TColumnEx::DropDownSpecRow() {
  if (!dropDownSpecRow_) dropDownSpecRow_ = std::make_unique<TSpecRowEx>(ColumnGrid());
  return dropDownSpecRow_.get();
}

TPopupDataGridEx* TColumnEx::LookupPopupGrid() {
  if (!lookupPopup_) {
    // Created without an owner, so the column has to delete it in FreeLookupDropDown. The editor
    // that uses it only registers for its removal.
    lookupPopup_ = new TPopupDataGridEx(nullptr);
    lookupPopup_->SetCtl3D(true);
    lookupPopup_->SetParentCtl3D(false);
  }
  return lookupPopup_;
}

// With make false the result may be null: it reports the list grid without creating one.
TDBLookupGridEx* TColumnEx::DropDownListGrid(bool make) { return make ? LookupPopupGrid() : lookupPopup_; }

void TColumnEx::FreeLookupDropDown() {
  // Deleting the grid notifies an editor that still holds it, which forgets it in Notification.
  // The pointer is then cleared, so the next request makes a new one.
  delete lookupPopup_;
  lookupPopup_ = nullptr;
}

TMRUListEx* TColumnEx::MRUList() {
  if (!mruList_) mruList_ = std::make_unique<TMRUListEx>(ColumnGrid());
  return mruList_.get();
}

TEditButtonsEx* TColumnEx::EditButtons() {
  if (!editButtons_) {
    editButtons_ = std::make_unique<TEditButtonsEx>(this, CollectionItemClassOf<TVisibleEditButtonEx>);
    // The open editor lays its buttons out again.
    editButtons_->OnChange = [this] { Changed(false); };
  }
  return editButtons_.get();
}
