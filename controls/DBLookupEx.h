// The lookup combo box: TCustomDBLookupComboboxEx (published as TDBLookupComboboxEx), the
// data-aware edit turned into a lookup. It shows a text taken from a list data set (the text
// field, one of ListField) while it holds, and writes to its own data fields, a key value from
// the same row (KeyField). Its drop-down button opens a TPopupDataGridEx over the list; typing
// searches the list. Three ways of use:
//   bound          DataSource/DataField name the fields that receive the key (master fields)
//   unbound        no DataSource: the field link holds the key itself (read KeyValue)
//   lookup field   DataField names one lookup field: the key fields, the list and the text
//                  field come from that field's own lookup definition
// With nothing set at all it is a plain text edit (plain-edit mode).
//
// Notices: the field link's data change shows the key of the master fields (DataChanged); its
// active change binds the data fields again; the list link (TListSourceLinkEx, a TDataLink on
// the effective list source) binds the list fields again on active and layout change.
// Messages besides the edit's: key down (the special row's shortcut, Up and Down through the
// list, Delete clearing the key, the pop-up's keys while it is open), characters (incremental
// search, Enter and Escape closing the pop-up), mouse buttons (kept from the edit window in
// the drop-down-list style), the wheel, WM_KILLFOCUS and CM_CANCELMODE (close the pop-up),
// CM_WANTSPECIALKEY (Enter and Escape while the pop-up is open).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/DBCtrlsEx.h"
#include "controls/DBLookupGridsEx.h"

class TCustomDBLookupComboboxEx;

enum TDBLookupComboboxExStyle { csDropDownListEx = 0, csDropDownEx = 1 };
enum TDropDownAlign { daLeft, daRight, daCenter };

using TCloseUpEventEx = std::function<void(TObject* Sender, bool Accept)>;
// TNotInListEventEx comes with the grid's columns (DBGridEx.h), which share it.

// The combo's drop-down settings. Changes of its special row reach the combo.
class TLookupComboboxDropDownBoxEx : public TColumnDropDownBoxEx {
 public:
  explicit TLookupComboboxDropDownBoxEx(TControl* owner, IDropDownListOwnerEx* listOwner = nullptr)
      : TColumnDropDownBoxEx(owner, listOwner) {}

  TDropDownAlign Align() const { return align_; }
  void SetAlign(TDropDownAlign value) { align_ = value; }
  // A printable key opens the drop-down first.
  bool AutoDrop() const { return autoDrop_; }
  void SetAutoDrop(bool value) { autoDrop_ = value; }
  // The rows the drop-down shows (fewer when the list has fewer records).
  int Rows() const { return rows_; }
  void SetRows(int value) { rows_ = value; }
  bool ShowTitles() const { return showTitles_; }
  void SetShowTitles(bool value) { showTitles_ = value; }
  // The drop-down has a size grip; the size the user gives it is kept here on close-up.
  bool Sizable() const { return sizable_; }
  void SetSizable(bool value) { sizable_ = value; }
  // -1: the width of the columns; 0 (or below 1): the control's width; else this width.
  int32_t Width() const { return width_; }
  void SetWidth(int32_t value) { width_ = value; }

  void Assign(const TObject* source) override;

 private:
  TDropDownAlign align_ = daLeft;
  bool autoDrop_ = false;
  int rows_ = 7;
  bool showTitles_ = false;
  bool sizable_ = false;
  int32_t width_ = 0;
};

// The link on the effective list source.
class TListSourceLinkEx : public TDataLink {
 public:
  explicit TListSourceLinkEx(TCustomDBLookupComboboxEx* combo) : combo_(combo) {}

 protected:
  void ActiveChanged() override;
  void LayoutChanged() override;
  // The combo moves the list itself while it searches: moves and changes of the list are
  // not echoed back to it.
  void DataSetChanged() override {}
  void DataSetScrolled(int) override {}
  void RecordChanged(TField*) override {}

 private:
  TCustomDBLookupComboboxEx* combo_;  // not owned; owns this link
};

// The drop-down box's columns are those of the combo's pop-up grid.
class TCustomDBLookupComboboxEx : public TCustomDBEditEx, private IDropDownListOwnerEx {
 public:
  explicit TCustomDBLookupComboboxEx(TComponent* owner);
  ~TCustomDBLookupComboboxEx() override;

  // --- The list ---
  // Read as empty text in lookup-field mode. Setting raises SPropDefByLookup in lookup-field
  // mode and SNotReplicatable when the field link's source is fixed.
  std::string KeyField() const { return lookupMode_ ? std::string() : keyFieldName_; }
  void SetKeyField(const std::string& value);
  const std::string& ListField() const { return listFieldName_; }
  void SetListField(const std::string& value);
  int ListFieldIndex() const { return listFieldIndex_; }
  void SetListFieldIndex(int value);
  // The list field the text comes from: ListFieldIndex or the first.
  int TextIndex() const { return ListTextIndexEx(listFieldIndex_, listFields_.size()); }
  // The special-row cell the text comes from: TextIndex, or with the drop-down box's
  // customised columns the cell of the text field's column.
  int SpecTextIndex() const;
  // Read as nil in lookup-field mode; setting runs the checks of SetKeyField.
  TDataSource* ListSource() const { return lookupMode_ ? nullptr : listSource_; }
  void SetListSource(TDataSource* value);
  TDBLookupComboboxExStyle Style() const { return style_; }
  void SetStyle(TDBLookupComboboxExStyle value);
  TLookupComboboxDropDownBoxEx& DropDownBox() { return *dropDownBox_; }
  TPopupDataGridEx* PopupGrid() const { return grid_; }

  // --- State ---
  bool ListActive() const { return listActive_; }
  bool ListVisible() const { return listVisible_; }
  bool LookupFieldMode() const { return lookupMode_; }
  bool PlainEditMode() const { return plainEdit_; }
  TField* ListTextField() const { return listTextField_; }
  // The master fields: those that receive the key.
  const std::vector<TField*>& MasterFields() const { return masterFields_; }

  // --- The key ---
  const Variant& KeyValue() const { return keyValue_; }
  // Only a changed value is stored; then KeyValueChanged runs.
  void SetKeyValue(const Variant& value);
  // Sets the text: in plain-edit mode only stored; else searched in the list (whole text).
  void SetText(const std::string& value);

  void DropDown() override;

  // The pop-up grid's events, kept in the grid itself (their Sender is the grid).
  TCheckTitleExBtnEvent& OnDropDownBoxCheckButton() { return grid_->OnCheckButton; }
  TTitleExClickEvent& OnDropDownBoxTitleBtnClick() { return grid_->OnTitleBtnClick; }
  TNotifyEvent& OnDropDownBoxSortMarkingChanged() { return grid_->OnSortMarkingChanged; }
  TGetCellExParamsEvent& OnDropDownBoxGetCellParams() { return grid_->OnGetCellParams; }
  TDrawColumnExCellEvent& OnDropDownBoxDrawColumnCell() { return grid_->OnDrawColumnCell; }

  TCloseUpEventEx OnCloseUp;
  TNotifyEvent OnDropDown;
  TNotifyEvent OnKeyValueChanged;
  TNotInListEventEx OnNotInList;

  void WndProc(TMessage& message) override;
  void DefaultHandler(TMessage& message) override;

 protected:
  friend class TListSourceLinkEx;

  // --- Added operations, in their slot order ---
  // Whether the key may change (keyChange: a change is meant, which puts a bound data set
  // into edit state).
  // A painted copy (PaintTo) shows the list's text for the key, as the window does, not the
  // data field's key.
  std::string GetDisplayText() override;
  virtual bool CanModifyEx(bool keyChange);
  virtual bool KeyFits(const Variant& value) const;
  virtual int32_t ListFieldsWidth();
  // Searches the list for text on the text field; answers whether found.
  virtual bool LocateStr(const std::string& text, bool partial);
  virtual void KeyValueChanged();
  virtual void UpdateDataHook() {}
  virtual void ProcessSearchKey(const std::string& key);
  // The user picked a key: stored (unbound) or written to the master fields (bound).
  virtual void SelectKeyValue(const Variant& value);
  virtual void SpecRowChanged(TObject* sender);
  virtual void UpdateDataFields();
  virtual void UpdateListFields();
  virtual void UpdateListSource();
  virtual bool KeyInList();

  // --- The edit's slots ---
  TEditButtonEx* CreateEditButton() override;
  // The text shown is the list field's, so its alignment is too (not the key field's).
  TAlignment FieldAlignment() const override;
  void DataChanged() override;
  void CloseUpEx(bool accept) override;
  Variant GetVariantValue() override;
  void SetValueEx(const Variant& value) override;
  void InternalUpdateData() override;
  void UpdateDataWrapper() override;
  void SetDataFieldEx(const std::string& value) override;
  void SetDataSourceEx(TDataSource* value) override;
  void ActiveChange(TObject* sender) override;

  void Change() override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& key) override;
  void KeyUp(uint16_t& key, TShiftState shift) override;
  bool DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) override;
  void EditButtonMouseMove(TObject* sender, TShiftState shift, int32_t x, int32_t y) override;
  void Notification(TComponent* component, TOperation operation) override;
  void WMChar(TWMKey& message) override;
  void WMKillFocus(TWMKillFocus& message) override;
  void CMCancelMode(TCMCancelMode& message) override;
  void CMWantSpecialKey(TWMKey& message) override;
  void WMCut(TMessage& message) override;
  void WMPaste(TMessage& message) override;

 private:
  TDBLookupGridEx* DropDownListGrid(bool) override { return grid_; }
  // The source the list comes from: the lookup field's, the user's.
  TDataSource* EffectiveListSource() const { return lookupMode_ ? internalSource_.get() : listSource_; }
  TDataSet* ListDataSet() const { return listLink_->Active() ? listLink_->DataSet() : nullptr; }
  // Raises SPropDefByLookup or SNotReplicatable for KeyField and ListSource.
  void CheckListSetter() const;
  // Raises SCircularDataLink when the list follows the control's own data source.
  void CheckNotCircular() const;
  void UpdatePlainEditMode();
  // The text for KeyValue (the special row's, the list's, or empty).
  std::string TextForKey();
  // Step 1 of the text rule: the special row stands for the key.
  bool SpecRowForKey();
  // Shows text as the control's own (no OnChange).
  void ShowText(const std::string& text);
  // Up or Down through the list (the keyboard's and the wheel's).
  void StepList(int distance);
  // The key and text names the list is bound by (the lookup field's in lookup-field mode).
  std::string KeyNames() const;
  std::string ListNames() const;
  void SelectAfterLocate(const std::string& typed, bool caretRule, size_t caret);
  // The whole text searched after an edit changed it; when found, the selection runs from the
  // end back to where the caret was.
  void SearchWholeText(const std::string& text, size_t caret);

  std::vector<TField*> dataFields_;    // not owned; fields of the data source's data set
  std::vector<TField*> masterFields_;  // not owned
  bool updatingFields_ = false;        // guard against re-entrant binding
  TPopupDataGridEx* grid_ = nullptr;   // owned (component of the control)
  std::unique_ptr<TLookupComboboxDropDownBoxEx> dropDownBox_;
  std::vector<TField*> listFields_;    // not owned; fields of the list data set
  std::vector<TField*> keyFields_;     // not owned
  std::string keyFieldName_;
  std::string listFieldName_;
  int listFieldIndex_ = 0;
  TField* listTextField_ = nullptr;    // not owned
  Variant keyValue_ = Null();
  bool listActive_ = false;
  bool listVisible_ = false;
  bool lookupMode_ = false;
  TField* lookupField_ = nullptr;      // not owned; the DataField in lookup-field mode
  std::unique_ptr<TDataSource> internalSource_;  // the list source in lookup-field mode
  TDataSource* listSource_ = nullptr;  // not owned; the user's
  std::unique_ptr<TListSourceLinkEx> listLink_;
  TDBLookupComboboxExStyle style_ = csDropDownListEx;
  bool plainEdit_ = true;
  bool linkHoldsText_ = false;         // the unbound link holds typed text, not a key
  bool changeHeld_ = false;            // OnChange waits while a search sets the text
  bool textChangedInSearch_ = false;
};

class TDBLookupComboboxEx : public TCustomDBLookupComboboxEx {
 public:
  explicit TDBLookupComboboxEx(TComponent* owner) : TCustomDBLookupComboboxEx(owner) {}
};

// The lookup combo box and its drop-down settings as a form stream writes and reads them (the
// combo's construction registers them, once).
void RegisterDBLookupComboboxExClasses();
