// The grid's in-place editor (TDBGridInplaceEdit): the edit box the grid keeps over its current
// data cell. Per column it chooses an edit style (plain, ellipsis button, pick list, lookup
// list, calendar, up-down, calculator), shows the default edit button at its right edge,
// opens the matching drop-down in the desktop's work area, completes typed text from the pick
// list, steps values with the up-down button and double clicks, and writes chosen values back
// through the column (TColumnEx::UpdateDataValues, SetNextFieldValue).
//
// Keys it takes before the edit box: the drop-down keys (Alt+Up/Down, Enter and Escape while a
// list is open, Ctrl+Enter, the list's navigation keys), Ctrl+Enter of an ellipsis column,
// Delete and Backspace in key-list columns, Enter with dghEnterAsTab and Ctrl+quote (handed to
// the grid), Ctrl+F (the grid's incremental search). Losing the focus or a cancel-mode closes an
// open drop-down without accepting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controls/CalculatorEx.h"
#include "controls/DBGridEx.h"
#include "controls/DBLookupGridsEx.h"
#include "controls/ToolCtrlsEx.h"
#include "controls/ToolCtrlsExPopups.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/Grids.h"

class TDBGridInplaceEdit : public TInplaceEdit, public IDropDownOwnerEx {
 public:
  explicit TDBGridInplaceEdit(TComponent* owner);
  ~TDBGridInplaceEdit() override;
  TDBGridInplaceEdit(const TDBGridInplaceEdit&) = delete;
  TDBGridInplaceEdit& operator=(const TDBGridInplaceEdit&) = delete;

  TEditStyleEx EditStyle() const { return editStyle_; }
  // Chooses the drop-down of the style, follows the column's read-only state, lays out.
  void SetEditStyle(TEditStyleEx value);
  bool ListVisible() const { return listVisible_; }
  // The open or last used drop-down control (nullptr for styles without one).
  TWinControl* ActiveList() const { return activeList_; }
  // The default edit button (hidden in esText style).
  TEditButtonControlEx* DefaultButton() const { return button_; }
  // The control of the column's extra edit button `index` (nullptr beyond them).
  TEditButtonControlEx* ExtraButton(int index) const;
  int32_t ButtonAreaWidth() const { return buttonWidth_; }
  // The drop-downs, made on first use.
  TPopupListboxEx* PickListBox();
  TPopupMonthCalendarEx* CalendarBox();
  TPopupCalculatorEx* CalculatorBox();
  // The column's lookup list grid while the style is esLookupList (the column owns it).
  TPopupDataGridEx* LookupGrid() const { return lookupGrid_; }
  // The MRU list box (made on first use) and whether it is shown.
  TMRUListboxEx* MRUListBox() const { return mruBox_; }
  bool MRUListShowing() const { return mruShown_; }
  // The grid sets it while it moves the editor with the list open.
  void SetKeepOpen(bool value) { keepOpen_ = value; }

  // Opens the style's drop-down under the editor.
  void DropDown();
  // Closes it; Accept writes the chosen value (sizes resized by the user are kept either way).
  void CloseUp(bool Accept) override;
  // The field the text was last loaded from (compared only: it may be gone since).
  const TField* LoadedField() const { return loadedField_; }

 protected:
  // Down: the lower half of an up-down button. Steps the value, or opens the drop-down.
  virtual void EditButtonClick(bool down);
  // Autocompletion of typed or pasted text in list columns: true when the text was taken
  // (completed, or accepted as not in the list), false when refused; `handled` false leaves
  // the key to the edit box (free text in a plain pick-list column).
  virtual bool CompleteText(const std::string& typed, bool& handled);

  void BoundsChanged() override;
  void UpdateContents() override;
  // In word-wrap mode the editor is a multi-line box without horizontal scrolling.
  uint32_t PropertyStyle() const override;
  void CreateParams(TCreateParams& params) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& key) override;
  void KeyUp(uint16_t& key, TShiftState shift) override;
  bool DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) override;
  void WMKillFocus(TWMKillFocus& message) override;
  void WMLButtonDblClk(TWMMouse& message) override;
  void WMPaste(TMessage& message) override;
  void Dispatch(TMessage& message) override;
  void Notification(TComponent* component, TOperation operation) override;
  // Every change of the text (EN_CHANGE reflected from the grid): the MRU list follows it.
  void Change() override;

 private:
  TCustomDBGridEx* DBGrid() const;
  TColumnEx* CurrentColumn() const;
  bool ColumnKeyList(TColumnEx* column) const;
  // Typed or pasted text in a list column: true when the list completed or refused it (the
  // edit must not take it), false when it is ordinary text for the edit.
  bool ListTakesText(TColumnEx* column, const std::string& text);
  // The drop-down keys; true when the key was used.
  bool DropDownKeys(uint16_t& key, TShiftState shift);
  void SendKeyToList(uint16_t key, TShiftState shift);
  // The editor text and the grid's edit text of the cell take `text`.
  void TakeText(const std::string& text);
  void LayoutButtons();
  void ButtonDown(TObject* sender, bool topButton, bool& autoRepeat, bool& handled);
  void ButtonClick(TObject* sender);
  // The column's extra button that a control shows (nullptr for the default one).
  TEditButtonEx* ExtraDescription(TObject* sender) const;
  // Holds as many extra button controls as the column has buttons.
  void MatchExtraButtons(size_t count);
  void ListMouseUp(TObject* sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y);
  // Shows the drop-down in the desktop work area under (or over) the editor.
  void PlaceList(TWinControl& list, int32_t width, int32_t height);
  // Binds the column's lookup list grid to the list and sizes it; false when there is no list.
  bool PrepareLookupGrid(TColumnEx* column);
  // The special row's shortcut: its value becomes the key; true when it was used.
  bool SpecRowShortCut(TColumnEx* column, uint16_t key, TShiftState shift);
  // The open lookup list's choice is shown in the editor (the key fields are untouched).
  void ShowLookupChoice();
  // The MRU list box under the editor with the column's entries that begin with the text.
  void DropDownMRUList(TMRUListEx& mru);
  // Hides it; accept takes its selected entry as the editor's text.
  void CloseMRUList(bool accept);
  // Its keys while shown; true when the key was used.
  bool MRUListKeys(uint16_t key, TShiftState shift);

  TEditStyleEx editStyle_ = esText;
  TWinControl* activeList_ = nullptr;      // one of the three below, or nullptr
  TEditButtonControlEx* button_ = nullptr; // child, owned as a component
  // The extra buttons' controls and their one-pixel separators (children, owned here).
  struct TButtonPairEx {
    TEditButtonControlEx* Button = nullptr;
    TShape* Separator = nullptr;
  };
  std::vector<TButtonPairEx> extras_;
  TVisibleEditButtonEx defaultLook_{nullptr};  // the default button as the placement reads it
  int32_t buttonWidth_ = 0;                // the button area at the right edge
  bool listVisible_ = false;
  bool keepOpen_ = false;
  bool inCloseUp_ = false;
  TPopupListboxEx* pickList_ = nullptr;        // owned as components, made on first use
  TPopupMonthCalendarEx* calendar_ = nullptr;
  TPopupCalculatorEx* calculator_ = nullptr;
  bool readOnlyFromParams_ = false;        // OnGetCellParams decided the read-only state
  const TField* loadedField_ = nullptr;    // the text's field, set by UpdateContents
  bool wordWrap_ = false;                  // a word-wrapped column in a grid of multi-line rows
  int32_t listStartWidth_ = 0;             // the list's size when it opened: a change is the user's
  int32_t listStartHeight_ = 0;
  std::string textAtDropDown_;             // put back when the list closes without accepting
  TPopupDataGridEx* lookupGrid_ = nullptr;  // the column's; cleared when it goes away
  TMRUListboxEx* mruBox_ = nullptr;         // owned as a component, made on first use
  bool mruShown_ = false;
  bool fillingContents_ = false;            // UpdateContents sets the text: no MRU list then
  char dropCharOf_ = 0;                     // the character of a key already acted on (MRU close, Backspace)
  std::unique_ptr<TDataSource> listSource_; // over the lookup field's list data set
};
