// The class library's data-aware controls on the data-set layer: TFieldDataLink (the link of a
// control to one field: it finds the field by name, tells the control when the field's value
// or the editing state changes, and asks it to write its value back), TDBNavigator (buttons
// that move through a data set, insert, delete, edit, post, cancel and refresh; the buttons
// shown can change at run time) and TDBCheckBox (a check box on a field: checked when the
// field holds one of ValueChecked, unchecked for one of ValueUnchecked, grayed when null or
// neither).
//
// The texts the user sees (the delete question and the buttons' hints) are in the program's
// language; SConfirmCaption is the caption of the question box.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/StringList.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSource.h"
#include "platform/gui/Buttons.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/StdButtons.h"

// レコードを削除しますか?
inline constexpr char SDeleteRecordQuestion[] = "\x83\x8C\x83R\x81[\x83h\x82\xF0\x8D\xED\x8F\x9C\x82\xB5\x82\xDC\x82\xB7\x82\xA9?";
// 確認
inline constexpr char SConfirmCaption[] = "\x8Am\x94\x46";

class TFieldDataLink : public TDataLink {
 public:
  TFieldDataLink() = default;

  // The control the field's focus requests go to (not owned).
  TWinControl* Control() const { return control_; }
  void SetControl(TWinControl* control) { control_ = control; }
  const std::string& FieldName() const { return fieldName_; }
  // Binds the field of that name when the link is active (a name the data set lacks raises
  // the class library's field-not-found error, naming the control).
  void SetFieldName(const std::string& value);
  TField* Field() const { return field_; }
  // The field can be changed through the link.
  bool CanModify() const;
  // The data set is editing and the field can be changed.
  bool Editing() const { return editing_; }
  // Puts the data set into edit state when the field can be changed; answers Editing.
  bool Edit();
  // The control changed its value (UpdateData will write it).
  void Modified() { modified_ = true; }
  bool IsModified() const { return modified_; }
  // Shows the field's value again (the control's change is dropped).
  void Reset();

  TNotifyEvent OnDataChange;
  TNotifyEvent OnEditingChange;
  TNotifyEvent OnUpdateData;
  TNotifyEvent OnActiveChange;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void FocusControl(TField** field) override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  void UpdateField();
  void SetEditing(bool value);

  TWinControl* control_ = nullptr;  // not owned
  std::string fieldName_;
  TField* field_ = nullptr;         // not owned; a field of the data set
  bool editing_ = false;
  bool modified_ = false;
};

enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
using TNavButtonSet = TSet<TNavigateBtn>;
inline constexpr int kNavButtonCount = 10;
using ENavClick = std::function<void(TObject* Sender, TNavigateBtn Button)>;

// The hint a navigator button has when Hints gives none.
const char* NavigatorHint(TNavigateBtn button);

class TDBNavigator;

// A button of a navigator: a speed button that draws its symbol.
class TNavButton : public TSpeedButton {
 public:
  TNavButton(TDBNavigator& navigator, TNavigateBtn index);
  TNavigateBtn Index() const { return index_; }

 protected:
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;

 private:
  TDBNavigator& navigator_;  // the parent
  TNavigateBtn index_;
};

class TDBNavigator : public TCustomPanel {
 public:
  explicit TDBNavigator(TComponent* owner);
  ~TDBNavigator() override;

  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* value);
  TNavButtonSet VisibleButtons() const { return visible_; }
  // Shows those buttons, laid out again across the navigator.
  void SetVisibleButtons(TNavButtonSet value);
  // Delete asks the user first (SDeleteRecordQuestion, OK and Cancel).
  bool ConfirmDelete() const { return confirmDelete_; }
  void SetConfirmDelete(bool value) { confirmDelete_ = value; }
  bool Flat() const { return flat_; }
  void SetFlat(bool value);
  // Line i, when not empty, is the hint of button i.
  TStrings& Hints() { return hints_; }
  TNavButton* Buttons(TNavigateBtn button) const { return buttons_[button]; }
  // The button Space presses while the navigator has the focus.
  TNavigateBtn FocusedButton() const { return focused_; }
  // What a press of the button does: BeforeAction, the data set's operation, OnClick.
  virtual void BtnClick(TNavigateBtn button);

  ENavClick BeforeAction;
  ENavClick OnClick;

 protected:
  friend class TNavButton;
  void Notification(TComponent* component, TOperation operation) override;
  void WMSize(TWMSize& message) override;
  void CMEnabledChanged(TMessage& message) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void WMGetDlgCode(TWMGetDlgCode& message) override;
  void WMSetFocus(TWMSetFocus& message) override;
  void WMKillFocus(TWMKillFocus& message) override;
  void DataChanged();
  void EditingChanged();
  void ActiveChanged();

 private:
  class TNavDataLink : public TDataLink {
   public:
    explicit TNavDataLink(TDBNavigator& navigator) : navigator_(navigator) {}

   protected:
    void ActiveChanged() override { navigator_.ActiveChanged(); }
    void EditingChanged() override { navigator_.EditingChanged(); }
    void DataSetChanged() override { navigator_.DataChanged(); }

   private:
    TDBNavigator& navigator_;
  };

  void LayoutButtons();
  void UpdateHints();

  TNavDataLink link_;
  TNavButton* buttons_[kNavButtonCount] = {};  // children; deleted with the navigator
  TNavButtonSet visible_{nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh};
  bool confirmDelete_ = true;
  bool flat_ = false;
  TStringList hints_;
  TNavigateBtn focused_ = nbFirst;
};

class TDBCheckBox : public TCustomCheckBox {
 public:
  explicit TDBCheckBox(TComponent* owner);
  ~TDBCheckBox() override;

  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* value);
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& value);
  TField* Field() const { return link_.Field(); }
  bool ReadOnly() const { return link_.ReadOnly(); }
  void SetReadOnly(bool value) { link_.SetReadOnly(value); }
  // ';'-separated texts (compared without letter case); the first is what a click writes.
  const std::string& ValueChecked() const { return valueChecked_; }
  void SetValueChecked(const std::string& value);
  const std::string& ValueUnchecked() const { return valueUnchecked_; }
  void SetValueUnchecked(const std::string& value);

 protected:
  // A click changes the field only when the data set can be edited.
  void Toggle() override;
  void KeyPress(char& key) override;
  void CMExit(TMessage& message) override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TCheckBoxState FieldState() const;
  void DataChange();
  void UpdateData();

  TFieldDataLink link_;
  std::string valueChecked_ = "True";
  std::string valueUnchecked_ = "False";
};
