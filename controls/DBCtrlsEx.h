// The data-aware edit of the control family: TCustomDBEditEx (published as TDBEditEx), a
// single-line mask-capable edit bound to one field through TFieldDataLinkEx, or working
// without a field (data-independent) and then holding its own Value. It carries edit buttons
// at its right edge (ToolCtrlsEx.h), an optional image at its left edge (TEditImageEx), a
// most-recently-used list that drops down under it, flat drawing, and paints right- or
// centre-aligned text itself while it is not focused. In a grid it talks to its holder
// through IInplaceEditHolderEx. The date-time edit is in DBDateTimeEditEx.h.
//
// Messages it handles besides the edit's: WM_IMAGE_OR_CLOSEUP (1125, the image changed: lay
// out again), WM_DROPDOWN_CLOSED (1126, posted when a drop-down closed so that the press that
// closed it does not reopen it; taken from the queue by the next button press), key-down,
// character and system-key-down messages (routed to the open MRU list), CM_WANTSPECIALKEY,
// WM_GETDLGCODE, CM_ENTER/CM_EXIT, CM_MOUSEENTER/LEAVE (the border-active state), CM_CANCELMODE
// and WM_KILLFOCUS (close the MRU list), WM_NCCALCSIZE/WM_NCPAINT (the flat frame),
// WM_CUT/WM_PASTE/WM_UNDO (edit state first), WM_SIZE (button layout).
//
// Data-link notifications: active change and layout change rebind the fields; record change
// shows the field (DataChanged); editing change refreshes the read-only state; the update
// request writes the text (UpdateDataWrapper); a focus request focuses the control.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/ToolCtrlsEx.h"
#include "controls/ToolCtrlsExPopups.h"
#include "platform/classlib/Variants.h"
#include "platform/dataset/DataSource.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/ImgList.h"
#include "platform/gui/Mask.h"

// Sets a flag for a scope and puts its old value back, whatever leaves the scope.
class TFlagScopeEx {
 public:
  explicit TFlagScopeEx(bool& flag) : flag_(flag), old_(flag) { flag = true; }
  ~TFlagScopeEx() { flag_ = old_; }
  TFlagScopeEx(const TFlagScopeEx&) = delete;
  TFlagScopeEx& operator=(const TFlagScopeEx&) = delete;

 private:
  bool& flag_;
  bool old_;
};

// What an in-place editor asks its holder (the grid's filter row or cell editor).
class IInplaceEditHolderEx {
 public:
  virtual bool InplaceEditorReadOnly() = 0;
  // Screen position and message time of the holder's last left-button press.
  virtual void GetMouseDownInfo(TPoint& Pos, uint32_t& Time) = 0;
  // Every window message before the editor's own handling; true when the holder handled it.
  virtual bool InplaceEditWndProc(TMessage& Message) = 0;
  virtual void InplaceEditKeyDown(uint16_t& Key, TShiftState Shift) = 0;
  virtual void InplaceEditKeyPress(char& Key) = 0;
  virtual void InplaceEditKeyUp(uint16_t& Key, TShiftState Shift) = 0;

 protected:
  ~IInplaceEditHolderEx() = default;
};

class TFieldDataLinkEx : public TDataLink {
 public:
  TFieldDataLinkEx();

  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& value);
  // Several ";"-separated fields may be bound (the lookup combo box).
  bool MultiFields() const { return multiFields_; }
  void SetMultiFields(bool value) { multiFields_ = value; }
  TField* Field() const { return fields_.empty() ? nullptr : fields_[0]; }
  const std::vector<TField*>& Fields() const { return fields_; }
  TWinControl* Control() const { return control_; }
  void SetControl(TWinControl* value) { control_ = value; }
  // No data source and no field name: the control holds its own Value.
  bool DataIndependent() const { return dataIndependent_; }
  // Recomputes DataIndependent (after DataSource or FieldName changed).
  void UpdateDataIndependent();
  void SetDataSourceEx(TDataSource* value);

  // The field (or, data-independent, the link) can be changed.
  bool CanModify() const;
  bool Editing() const { return dataIndependent_ ? independentEditing_ : editing_; }
  // Edit state: the data set's when bound, the link's own when data-independent.
  bool Edit();
  void Modified() { modified_ = true; }
  bool IsModified() const { return modified_; }
  // Shows the stored value again.
  void Reset() { RecordChanged(nullptr); }
  // The data-independent value.
  const Variant& Value() const { return value_; }
  // The control's text into the field (or the data-independent value).
  void SetText(const std::string& text);
  void SetValue(const Variant& value);

  TNotifyEvent OnDataChange;
  TNotifyEvent OnEditingChange;
  TNotifyEvent OnUpdateData;
  TNotifyEvent OnActiveChange;
  // Before the bound fields change (the edit releases a MaxLength taken from the field).
  TNotifyEvent OnFieldChanging;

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

  std::string fieldName_;
  bool multiFields_ = false;
  std::vector<TField*> fields_;     // not owned; fields of the data set
  TWinControl* control_ = nullptr;  // not owned
  bool dataIndependent_ = true;
  bool editing_ = false;            // bound: the data set edits and the field can change
  bool independentEditing_ = false;
  bool modified_ = false;
  Variant value_ = Null();
};

class TCustomDBEditEx;

class TEditImageEx : public TPersistent {
 public:
  explicit TEditImageEx(TWinControl* owner) : owner_(owner) {}
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int value);
  TCustomImageList* Images() const { return images_; }
  void SetImages(TCustomImageList* value);
  bool UseImageHeight() const { return useImageHeight_; }
  void SetUseImageHeight(bool value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  int32_t Width() const { return width_; }
  void SetWidth(int32_t value);
  void Assign(const TObject* source) override;

 private:
  void Changed();
  TWinControl* owner_;               // not owned
  int imageIndex_ = -1;
  TCustomImageList* images_ = nullptr;  // not owned; the owner hears of its removal
  bool useImageHeight_ = true;
  bool visible_ = false;
  int32_t width_ = 0;
};

using TUpdateDataEventEx = std::function<void(TObject* Sender, bool& Handled)>;

class TCustomDBEditEx : public TCustomMaskEdit, public IDropDownOwnerEx {
 public:
  explicit TCustomDBEditEx(TComponent* owner);
  ~TCustomDBEditEx() override;

  // --- Properties ---
  // The field's alignment until assigned.
  TAlignment Alignment() const;
  void SetAlignment(TAlignment value);
  bool AlignmentAssigned() const { return alignmentAssigned_; }
  bool AlwaysShowBorder() const { return alwaysShowBorder_; }
  void SetAlwaysShowBorder(bool value);
  bool Flat() const { return flat_; }
  void SetFlat(bool value);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  bool WantTabs() const { return wantTabs_; }
  void SetWantTabs(bool value) { wantTabs_ = value; }
  bool WantReturns() const { return wantReturns_; }
  void SetWantReturns(bool value) { wantReturns_ = value; }
  TEditButtonEx& EditButton() { return *editButton_; }
  TEditButtonsEx& EditButtons() { return *editButtons_; }
  // The button control of a pair (0 the main button), or nullptr before the layout.
  TEditButtonControlEx* ButtonControl(int index) const;
  // The width the buttons take at the right edge.
  int32_t ButtonsWidth() const { return buttonsWidth_; }
  TEditImageEx& EditImage() { return *editImage_; }
  TMRUListEx& MRUList() { return *mruList_; }
  TMRUListboxEx* MRUListBox() const { return mruListBox_; }
  // The field's edit mask until assigned (assigning marks it).
  void SetEditMask(const std::string& value);
  bool EditMaskAssigned() const { return editMaskAssigned_; }

  // --- Binding ---
  TDataSource* DataSource() const { return GetDataSource(); }
  void SetDataSource(TDataSource* value) { SetDataSourceEx(value); }
  std::string DataField() const { return GetDataField(); }
  void SetDataField(const std::string& value) { SetDataFieldEx(value); }
  TField* Field() const { return dataLink_->Field(); }
  TFieldDataLinkEx& DataLink() { return *dataLink_; }

  // --- Text and value ---
  // When bound, the data set is put into edit state first; the text is then written.
  void SetText(const std::string& value);
  Variant Value() { return GetVariantValue(); }
  void SetValue(const Variant& value) { SetValueEx(value); }
  // The text into the field (or the own value).
  void UpdateData() { InternalUpdateData(); }
  // Whether a drop-down of the control (not the MRU list) is open.
  bool DroppedDown() const { return droppedDown_; }
  bool BorderActive() const { return borderActive_; }

  // --- In-place use ---
  TComponent* InplaceEditHolder() const { return holderComponent_; }
  // Raises Exception when the component lacks IInplaceEditHolderEx.
  void SetInplaceEditHolder(TComponent* value);
  // Hides (empty rectangle) or shows the editor at a rectangle of its parent.
  void Move(const TRect& r);
  bool InplaceVisible();
  void SetInplaceVisible(bool value);

  TUpdateDataEventEx OnUpdateData;
  TButtonClickEventEx OnButtonClick;
  TButtonDownEventEx OnButtonDown;

  // IDropDownOwnerEx
  void CloseUp(bool Accept) override;

  void WndProc(TMessage& message) override;
  void Dispatch(TMessage& message) override;
  // An action aimed at the bound data source (a data-set action) works here too.
  bool ExecuteAction(TBasicAction* action) override;
  bool UpdateAction(TBasicAction* action) override;

 protected:
  // The arrow over the buttons and the image, which take no text.
  void WMSetCursor(TWMSetCursor& message) override;
  // --- Overridable operations, in their slot order ---
  virtual bool ButtonsEnabled();
  virtual TFieldDataLinkEx* CreateDataLink();
  // The main button: hidden in a plain edit (it would drop nothing down); the edits that drop
  // something down make a TVisibleEditButtonEx and call MakeEditButton from their constructor.
  virtual TEditButtonEx* CreateEditButton();
  void MakeEditButton();
  virtual TEditButtonControlEx* CreateEditButtonControl();
  virtual TEditButtonsEx* CreateEditButtons();
  virtual TEditImageEx* CreateEditImage();
  virtual TMRUListboxEx* CreateMRUListBox();
  virtual bool DataIndependent() const;
  virtual TAlignment FieldAlignment() const;
  virtual std::string FieldEditMask() const;
  virtual std::string GetDataField() const;
  virtual TDataSource* GetDataSource() const;
  virtual std::string GetDisplayText();
  virtual Variant GetVariantValue();
  virtual bool IsValidChar(char key);
  virtual void ActiveChange(TObject* sender);
  virtual void AdjustHeightEx();
  // The main button was pressed (topButton: its upper half).
  virtual void EditButtonDown(bool topButton, bool& autoRepeat);
  virtual TRect GetEditRect();
  virtual void CloseUpEx(bool accept);
  virtual void DataChanged();
  virtual void DropDown();
  virtual void EditButtonClickEx(TObject* sender);
  virtual void EditButtonDownEx(TObject* sender, bool topButton, bool& autoRepeat, bool& handled);
  virtual void EditButtonMouseMove(TObject* sender, TShiftState shift, int32_t x, int32_t y);
  virtual void EditButtonMouseUp(TObject* sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y);
  virtual void UpdateReadOnlyState();
  virtual void FilterMRUItem(const std::string& item, bool& accept);
  virtual void InternalSetText(const std::string& value);
  virtual void InternalSetValue(const Variant& value);
  virtual void InternalUpdateData();
  virtual void MRUListBoxResized(TObject* sender);
  virtual void ReleaseMaxLength();
  virtual void SetDataFieldEx(const std::string& value);
  virtual void SetDataSourceEx(TDataSource* value);
  virtual void SetFocusedEx(bool value);
  virtual void SetValueEx(const Variant& value);
  virtual void UpdateReadOnly();
  virtual void UpdateFixedHeight();
  virtual void TextChanged();
  virtual void UpdateDataWrapper();

  // --- The mask edit's hooks ---
  bool EditCanModify() override;
  bool TakeTrailByte(uint8_t lead, uint8_t& trail) override;
  void Reset() override;
  void ValidateEdit() override;

  // --- Handlers ---
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void Paint() override;
  void Change() override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char& key) override;
  void KeyUp(uint16_t& key, TShiftState shift) override;
  bool DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) override;
  void Notification(TComponent* component, TOperation operation) override;
  void CMEnter(TMessage& message) override;
  void CMExit(TMessage& message) override;
  void CMMouseEnter(TMessage& message) override;
  void CMMouseLeave(TMessage& message) override;
  void CMEnabledChanged(TMessage& message) override;
  void CMColorChanged(TMessage& message) override;
  void CMFontChanged(TMessage& message) override;
  void CMSysColorChange(TMessage& message) override;
  void CMCancelMode(TCMCancelMode& message) override;
  void CMWantSpecialKey(TWMKey& message) override;
  void WMGetDlgCode(TWMGetDlgCode& message) override;
  void WMChar(TWMKey& message) override;
  void WMKillFocus(TWMKillFocus& message) override;
  void WMSize(TWMSize& message) override;
  void WMNCPaint(TMessage& message) override;
  void WMCut(TMessage& message) override;
  void WMPaste(TMessage& message) override;
  void WMUndo(TMessage& message) override;

  // --- For descendants ---
  // Lays out the buttons again and updates the edit rectangle.
  void LayoutButtons();
  void UpdateEditRect();
  void UpdateBorderActive();
  bool FocusedEx() const { return focused_; }
  IInplaceEditHolderEx* Holder() const { return holder_; }
  // Marks a drop-down open or closed (the main button is held down while open).
  void SetDroppedDown(bool value);
  // Closes the MRU list.
  void CloseMRUList(bool accept);
  // Drops the MRU list down (or refreshes it) with the items passing the filter.
  void DropDownMRUList();
  // The text shown for a value of the data-independent link.
  bool SettingText() const { return settingText_; }
  // The main button control (nullptr before the layout).
  TEditButtonControlEx* MainButton() const { return ButtonControl(0); }
  // The press that opened the drop-down is still going on.
  bool DroppedByThisPress() const { return droppedByPress_; }
  // Installs a mask as the control's own doing (no change of the user's, EditMask unassigned).
  void InternalSetEditMask(const std::string& mask);
  // The character message of a key that just closed a drop-down is dropped.
  void DropCharOfKey(uint16_t key) { mruClosedBy_ = key; }
  // The rectangle of the image at the left edge (empty without one).
  TRect ImageRect();

 private:
  struct TButtonPair {
    TShape* Separator = nullptr;             // owned by the edit (component)
    TEditButtonControlEx* Button = nullptr;  // owned by the edit (component)
  };
  int ButtonIndexOf(TObject* sender) const;
  TEditButtonEx* DescriptionOf(int index);
  void PopupButtonMenu(int index);
  bool HasCustomPaint();
  void DrawFlatFrame();
  bool MRUListShowing() const;
  void LeadByteWithTrail(TWMKey& message);

  std::unique_ptr<TFieldDataLinkEx> dataLink_;
  std::unique_ptr<TEditButtonEx> editButton_;
  std::unique_ptr<TEditButtonsEx> editButtons_;
  std::unique_ptr<TEditImageEx> editImage_;
  std::unique_ptr<TMRUListEx> mruList_;
  TMRUListboxEx* mruListBox_ = nullptr;  // owned; made on the first drop-down
  std::vector<TButtonPair> pairs_;
  int32_t buttonsWidth_ = 0;
  TAlignment alignment_ = taLeftJustify;
  bool alignmentAssigned_ = false;
  bool alwaysShowBorder_ = false;
  bool flat_ = false;
  bool wordWrap_ = false;
  bool readOnly_ = false;
  bool wantTabs_ = false;
  bool wantReturns_ = false;
  bool editMaskAssigned_ = false;
  bool borderActive_ = false;
  bool focused_ = false;
  bool mouseOver_ = false;
  bool droppedDown_ = false;
  bool droppedByPress_ = false;   // the drop-down opened during the press now going on
  bool settingText_ = false;      // the control writes its own text
  bool mruAccepting_ = false;     // a text chosen from the MRU list is being written
  bool updating_ = false;         // inside the update-data wrapper
  bool layingOut_ = false;
  uint16_t mruClosedBy_ = 0;
  int pendingTrail_ = -1;         // the trail byte taken from the queue with its lead byte      // the key that closed the MRU list (its character is dropped)
  TComponent* holderComponent_ = nullptr;  // not owned
  IInplaceEditHolderEx* holder_ = nullptr;
  TPoint lastDownPos_{-100, -100};
  uint32_t lastDownTime_ = 0;
};

// The published properties of the bound edits with their storing rules, for form streams.
void RegisterDBEditExClasses();

class TDBEditEx : public TCustomDBEditEx {
 public:
  explicit TDBEditEx(TComponent* owner) : TCustomDBEditEx(owner) {}
};
