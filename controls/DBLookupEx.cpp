/*
 * Implements an edit control that shows the text of a list row while it holds and stores that
 * row's key. Binding runs from UpdateDataFields through UpdateListSource to UpdateListFields,
 * which resolves the list's fields and shows the text for the key. Data comes in through
 * DataChanged; a user's choice comes through SelectKeyValue or a search in LocateStr, and
 * InternalUpdateData writes the key back. Key checks and searches move the cursor of the list's
 * dataset, so field values must be read right after a successful one. DropDown fills the pop-up
 * grid, and CloseUpEx takes the picked key from it before unlinking it. While plainEdit_ is set,
 * input and data handling are left to the base class.
 */
#include "controls/DBLookupEx.h"

#include <algorithm>
#include <mutex>

#include "controls/ControlConsts.h"
#include "controls/DBGridExText.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/ClasslibMessages.h"
#include "platform/classlib/Rtti.h"
#include "platform/dataset/DBCommon.h"
#include "platform/gui/Clipboard.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/ShortCuts.h"
#include "platform/gui/WindowCore.h"
#include "platform/text/Cp932.h"

namespace {

// Fields A and B give "A;B", the form in which SetFieldValues and the pop-up's ListField take
// several names.
std::string JoinFieldNames(const std::vector<TField*>& fields) {
  std::string names;
  for (TField* f : fields) {
    if (!names.empty()) names += ';';
    names += f->FieldName();
  }
  return names;
}

// Decides whether ProcessSearchKey may search by typed characters; a null field answers false.
bool IsStringDataField(const TField* f) {
  return f && (f->DataType() == ftString || f->DataType() == ftWideString) &&
         (f->FieldKind() == fkData || f->FieldKind() == fkInternalCalc);
}

TAlignment AlignmentOf(TDropDownAlign align) {
  switch (align) {
    case daRight: return taRightJustify;
    case daCenter: return taCenter;
    case daLeft: break;
  }
  return taLeftJustify;
}

}  // namespace

// --- TLookupComboboxDropDownBoxEx ---

void TLookupComboboxDropDownBoxEx::Assign(const TObject* source) {
  // A source of another type leaves these settings as they are; the base Assign runs in both
  // cases.
  if (const auto* other = dynamic_cast<const TLookupComboboxDropDownBoxEx*>(source)) {
    align_ = other->align_;
    autoDrop_ = other->autoDrop_;
    rows_ = other->rows_;
    showTitles_ = other->showTitles_;
    sizable_ = other->sizable_;
    width_ = other->width_;
  }
  TColumnDropDownBoxEx::Assign(source);
}

// --- TListSourceLinkEx ---

void TListSourceLinkEx::ActiveChanged() { combo_->UpdateListFields(); }

// The field pointers kept by the combo can become stale when the list's layout changes, so they
// are resolved again just as on opening and closing.
void TListSourceLinkEx::LayoutChanged() { combo_->UpdateListFields(); }

// --- In a form stream ---

void RegisterDBLookupComboboxExClasses() {
  // Each combo's constructor calls this; the flag makes the registration happen once, even with
  // several threads.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterEditButtonClasses();
    using B = TLookupComboboxDropDownBoxEx;
    // The combo has its own list source and always fits the list's columns: of the column
    // settings it descends from it publishes the list's options, titles and column defaults.
    RegisterClass<B, TPersistent>("TLookupComboboxDropDownBoxEx")
        .Enum("Align", {"daLeft", "daRight", "daCenter"}, &B::Align, &B::SetAlign)
        .Default(static_cast<int64_t>(daLeft))
        .Boolean("AutoDrop", &B::AutoDrop, &B::SetAutoDrop)
        .Default(false)
        .Object("ColumnDefValues", [](const B& b) { return ColumnDefValuesPersistent(const_cast<B&>(b)); })
        .Stored([](const B& b) { return b.ListGridMade(); })
        .Set("Options", kDBLookupGridExOptionNames, &B::Options, &B::SetOptions)
        .Default(int64_t{1} << dlgColLinesEx)
        // Sizes beyond any screen are refused (the stream may come from an edited file).
        .Integer("Rows", &B::Rows, [](B& b, int32_t v) {
          if (v < 0 || v > 8191) throw EConvertError(SInvalidPropertyValue);
          b.SetRows(v);
        })
        .Default(7)
        .Boolean("ShowTitles", &B::ShowTitles, &B::SetShowTitles)
        .Default(false)
        .Boolean("Sizable", &B::Sizable, &B::SetSizable)
        .Default(false)
        .Object("SpecRow", [](const B& b) { return &b.SpecRow(); })
        .Boolean("UseMultiTitle", &B::UseMultiTitle, &B::SetUseMultiTitle)
        .Default(false)
        .Integer("Width", &B::Width, [](B& b, int32_t v) {
          // -1 fits the pop-up to its columns, 0 gives it the combo's width, and a positive value
          // is its width, though DropDown never makes it narrower than the combo.
          if (v < -1 || v > 8191) throw EConvertError(SInvalidPropertyValue);
          b.SetWidth(v);
        })
        .Default(0);
    using C = TDBLookupComboboxEx;
    // The text is the list's for the key, so it is not kept; in lookup-field mode KeyField
    // and ListSource read empty and come from the field again.
    RegisterClass<C, TComponent>("TDBLookupComboboxEx")
        .Enum("Alignment", {"taLeftJustify", "taRightJustify", "taCenter"}, &C::Alignment, &C::SetAlignment)
        .Stored([](const C& c) { return c.AlignmentAssigned(); })
        .Boolean("AlwaysShowBorder", &C::AlwaysShowBorder, &C::SetAlwaysShowBorder)
        .Default(false)
        .String("DataField", &C::DataField, &C::SetDataField)
        .Reference("DataSource", &C::DataSource, &C::SetDataSource)
        .Object("DropDownBox", [](const C& c) { return &const_cast<C&>(c).DropDownBox(); })
        .Object("EditButton", [](const C& c) { return &const_cast<C&>(c).EditButton(); })
        .Object("EditButtons", [](const C& c) { return &const_cast<C&>(c).EditButtons(); })
        .Boolean("Flat", &C::Flat, &C::SetFlat)
        .Default(false)
        .String("KeyField", &C::KeyField, &C::SetKeyField)
        .String("ListField", &C::ListField, &C::SetListField)
        .Integer("ListFieldIndex", &C::ListFieldIndex, &C::SetListFieldIndex)
        .Default(0)
        .Reference("ListSource", &C::ListSource, &C::SetListSource)
        .Boolean("ReadOnly", &C::ReadOnly, &C::SetReadOnly)
        .Default(false)
        .Enum("Style", {"csDropDownListEx", "csDropDownEx"}, &C::Style, &C::SetStyle)
        .Default(static_cast<int64_t>(csDropDownListEx));
  });
}

// --- TCustomDBLookupComboboxEx: construction and binding ---

TCustomDBLookupComboboxEx::TCustomDBLookupComboboxEx(TComponent* owner)
    : TCustomDBEditEx(owner),
      dropDownBox_(std::make_unique<TLookupComboboxDropDownBoxEx>(this, static_cast<IDropDownListOwnerEx*>(this))),
      internalSource_(std::make_unique<TDataSource>(nullptr)),
      listLink_(std::make_unique<TListSourceLinkEx>(this)) {
  RegisterDBLookupComboboxExClasses();
  // The field link binds every ";"-separated name of DataField (several master fields).
  DataLink().SetMultiFields(true);
  // Created without an owner, so the destructor has to delete it.
  grid_ = new TPopupDataGridEx(nullptr);
  grid_->SetCtl3D(true);
  grid_->SetParentCtl3D(false);
  grid_->OnCloseUpEx = [this](TPopupDataGridEx*, bool accept) { CloseUp(accept); };
  dropDownBox_->SpecRow().OnChanged = [this](TObject* sender) { SpecRowChanged(sender); };
  // Called in this constructor's body, where virtual calls already reach this class's overrides;
  // from the base constructor they would not.
  MakeEditButton();
}

TEditButtonEx* TCustomDBLookupComboboxEx::CreateEditButton() { return new TVisibleEditButtonEx(nullptr); }

// The text shown is the list field's, so its alignment counts: a name found for a numeric key is
// aligned as a name, not as a number.
TAlignment TCustomDBLookupComboboxEx::FieldAlignment() const {
  if (!plainEdit_ && listActive_ && listTextField_) return listTextField_->Alignment();
  return TCustomDBEditEx::FieldAlignment();
}

TCustomDBLookupComboboxEx::~TCustomDBLookupComboboxEx() {
  // The pop-up goes first, because it was given the address of the special row, which dropDownBox_
  // owns.
  delete grid_;
  grid_ = nullptr;
  listFields_.clear();
  keyFields_.clear();
  listTextField_ = nullptr;
  // The link calls back into this combo, so it is released while the combo's members still exist.
  listLink_.reset();
  dropDownBox_.reset();
}

// The user can move the pop-up's columns, and the special row's cells move with them. The grid
// therefore looks the cell up by field name, with TextIndex() as the fallback.
int TCustomDBLookupComboboxEx::SpecTextIndex() const {
  return listTextField_ && grid_ ? grid_->SpecTextCell(listTextField_->FieldName(), TextIndex()) : TextIndex();
}

// In lookup mode the key field and the list source come from the lookup field and cannot be set.
// The setters call this first, so a refused value changes nothing, and even setting the same value
// raises.
void TCustomDBLookupComboboxEx::CheckListSetter() const {
  if (lookupMode_) DatabaseError(SPropDefByLookup);
  if (const_cast<TCustomDBLookupComboboxEx*>(this)->DataLink().DataSourceFixed()) DatabaseError(SNotReplicatable);
}

// A list that depends on the combo's own data source would change with the very record it is meant
// to serve. Both the data side and the list side check this before resolving their fields.
void TCustomDBLookupComboboxEx::CheckNotCircular() const {
  TDataSet* list = ListDataSet();
  TDataSource* own = const_cast<TCustomDBLookupComboboxEx*>(this)->DataSource();
  if (list && own && list->IsLinkedTo(own)) DatabaseError(SCircularDataLinkEx);
}

void TCustomDBLookupComboboxEx::SetKeyField(const std::string& value) {
  CheckListSetter();
  if (keyFieldName_ == value) return;
  keyFieldName_ = value;
  grid_->SetKeyField(value);
  UpdateListFields();
}

// There is no CheckListSetter here: in lookup mode a list field may still be set, and ListNames
// then prefers it to the lookup's result field.
void TCustomDBLookupComboboxEx::SetListField(const std::string& value) {
  if (listFieldName_ == value) return;
  listFieldName_ = value;
  grid_->SetListField(value);
  UpdateListFields();
}

void TCustomDBLookupComboboxEx::SetListFieldIndex(int value) {
  if (listFieldIndex_ == value) return;
  listFieldIndex_ = value;
  UpdateListFields();
}

void TCustomDBLookupComboboxEx::SetListSource(TDataSource* value) {
  CheckListSetter();
  listSource_ = value;
  // Asks to be told when the source is destroyed; Notification then clears the pointer.
  if (value) value->FreeNotification(this);
  UpdateListSource();
}

void TCustomDBLookupComboboxEx::SetStyle(TDBLookupComboboxExStyle value) {
  if (style_ == value) return;
  style_ = value;
  Invalidate();
}

std::string TCustomDBLookupComboboxEx::KeyNames() const {
  return lookupMode_ && lookupField_ ? lookupField_->LookupKeyFields() : keyFieldName_;
}

std::string TCustomDBLookupComboboxEx::ListNames() const {
  if (!lookupMode_ || !lookupField_) return listFieldName_;
  return listFieldName_.empty() ? lookupField_->LookupResultField() : listFieldName_;
}

// Only when all five bindings are unset does the control act as an ordinary edit. UpdateListFields
// calls this on every pass, so the mode follows each change of binding.
void TCustomDBLookupComboboxEx::UpdatePlainEditMode() {
  plainEdit_ = DataSource() == nullptr && DataField().empty() && listSource_ == nullptr && listFieldName_.empty() &&
               keyFieldName_.empty();
}

void TCustomDBLookupComboboxEx::UpdateDataFields() {
  // Resolving the fields can bring further change events; the flag stops them from starting a
  // second pass inside this one.
  if (updatingFields_) return;
  TFlagScopeEx guard(updatingFields_);
  // Remembered before the reset below, so that leaving lookup mode can be told from never having
  // been in it.
  const bool wasLookup = lookupMode_;
  dataFields_.clear();
  masterFields_.clear();
  lookupMode_ = false;
  lookupField_ = nullptr;
  TDataSet* ds = DataLink().Active() ? DataLink().DataSet() : nullptr;
  if (ds && !DataField().empty()) {
    CheckNotCircular();
    dataFields_ = DataLink().Fields();
    if (dataFields_.size() == 1 && dataFields_[0]->FieldKind() == fkLookup) {
      // The lookup field names the master fields, the list and the key fields itself.
      lookupMode_ = true;
      lookupField_ = dataFields_[0];
      GetFieldsListEx(ds, this, lookupField_->KeyFields(), masterFields_);
      internalSource_->SetDataSet(lookupField_->LookupDataSet());
      // Overwrites the combo's own key field name, which is why it is cleared below when lookup
      // mode ends.
      keyFieldName_ = lookupField_->LookupKeyFields();
    } else {
      // For ordinary fields the key is stored in the bound fields themselves. A lookup field
      // CityName over CityId would instead have CityId as its master field.
      masterFields_ = dataFields_;
    }
  }
  // The names and the dataset taken from the lookup field must go before UpdateListSource runs, or
  // the combo would stay tied to the old list.
  if (wasLookup && !lookupMode_) {
    keyFieldName_.clear();
    internalSource_->SetDataSet(nullptr);
  }
  UpdateListSource();
}

void TCustomDBLookupComboboxEx::UpdateListSource() {
  listLink_->SetDataSource(EffectiveListSource());
  // Called directly as well, because the names can have changed while the link's source stayed the
  // same.
  UpdateListFields();
}

void TCustomDBLookupComboboxEx::UpdateListFields() {
  // Everything is reset first, so if a name cannot be resolved and an exception leaves this
  // method, the list stays inactive and no old field pointer is used.
  listActive_ = false;
  listFields_.clear();
  keyFields_.clear();
  listTextField_ = nullptr;
  TDataSet* ds = ListDataSet();
  const std::string keyNames = KeyNames();
  if (ds && !keyNames.empty()) {
    CheckNotCircular();
    GetFieldsListEx(ds, this, keyNames, keyFields_);
    GetFieldsListEx(ds, this, ListNames(), listFields_);
    if (lookupMode_) {
      listTextField_ = ds->FieldByName(lookupField_->LookupResultField());
      // The text field must be among the list fields, since DropDown looks up its position there.
      // A ListField of "Code;City" with the result field Name gives three fields, the text coming
      // from the third.
      if (std::find(listFields_.begin(), listFields_.end(), listTextField_) == listFields_.end()) {
        listFields_.push_back(listTextField_);
      }
    } else if (!listFields_.empty()) {
      // Relies on TextIndex() answering a position within listFields_, which has just been filled.
      listTextField_ = listFields_[static_cast<size_t>(TextIndex())];
    }
    listActive_ = listTextField_ != nullptr;
  }
  UpdatePlainEditMode();
  if (!plainEdit_) ShowText(TextForKey());
}

void TCustomDBLookupComboboxEx::SetDataFieldEx(const std::string& value) {
  TCustomDBEditEx::SetDataFieldEx(value);
  UpdateDataFields();
}

void TCustomDBLookupComboboxEx::SetDataSourceEx(TDataSource* value) {
  TCustomDBEditEx::SetDataSourceEx(value);
  UpdateDataFields();
}

// The base class goes first here and in the setters above, so that the link is up to date when its
// fields are read.
void TCustomDBLookupComboboxEx::ActiveChange(TObject* sender) {
  TCustomDBEditEx::ActiveChange(sender);
  UpdateDataFields();
}

void TCustomDBLookupComboboxEx::Notification(TComponent* component, TOperation operation) {
  TCustomDBEditEx::Notification(component, operation);
  if (operation == opRemove && component == listSource_) {
    listSource_ = nullptr;
    UpdateListSource();
  }
}

void TCustomDBLookupComboboxEx::SpecRowChanged(TObject*) {
  // While the form is loading, the other properties may not be set yet.
  if (ComponentState().Contains(csLoading)) return;
  // An unbound control's key lives in the control until its data is updated.
  if (!DataLink().DataIndependent()) DataChanged();
  UpdateListFields();
  // An open pop-up is given the changed row again.
  if (listVisible_) grid_->SetSpecRow(&dropDownBox_->SpecRow());
}

// --- The key and the text ---

bool TCustomDBLookupComboboxEx::KeyFits(const Variant& value) const { return KeyValueFitsEx(value, keyFields_.size()); }

// On success the list's dataset stands on the row of the key, and callers read listTextField_ from
// there. A call can therefore move the list even when only the answer is wanted.
bool TCustomDBLookupComboboxEx::KeyInList() {
  if (!listActive_ || !KeyFits(keyValue_)) return false;
  try {
    return ListDataSet()->Locate(KeyNames(), keyValue_, TLocateOptions{});
  } catch (const std::exception&) {
    return false;  // a key of another type is not in the list
  }
}

bool TCustomDBLookupComboboxEx::SpecRowForKey() {
  const TSpecRowEx& specialRow = dropDownBox_->SpecRow();
  if (!specialRow.Visible()) return false;
  // The special row stands for its own key and, if so set, for any key the list lacks. KeyInList
  // is asked last, so a key that matches the special row does not move the list.
  return specialRow.LocateKey(keyValue_) || (specialRow.ShowIfNotInKeyList() && !KeyInList());
}

std::string TCustomDBLookupComboboxEx::TextForKey() {
  // Without an active list the designer shows the control's name and a running program shows
  // nothing.
  if (!listActive_) return ComponentState().Contains(csDesigning) ? Name() : std::string();
  if (SpecRowForKey()) return dropDownBox_->SpecRow().CellText(SpecTextIndex());
  if (KeyInList()) return listTextField_->DisplayText();
  return "";
}

std::string TCustomDBLookupComboboxEx::GetDisplayText() {
  // When a copy is painted the text is worked out from the key, not taken from the edit.
  if (!plainEdit_ && ControlState().Contains(csPaintCopy)) return TextForKey();
  return TCustomDBEditEx::GetDisplayText();
}

void TCustomDBLookupComboboxEx::ShowText(const std::string& text) { InternalSetText(text); }

void TCustomDBLookupComboboxEx::SetKeyValue(const Variant& value) {
  // Stops here for an equal key, so reading the same key again neither marks the control as
  // modified nor fires OnKeyValueChanged.
  if (VarEqualsEx(value, keyValue_)) return;
  keyValue_ = value;
  KeyValueChanged();
}

// Marks the control as modified for every new key, also one read from the data; DataChanged
// therefore clears the mark afterwards.
void TCustomDBLookupComboboxEx::KeyValueChanged() {
  DataLink().Modified();
  SetModified(true);
  if (!plainEdit_ && listActive_) {
    // A key that belongs to the special row is left to the next branch, where TextForKey shows the
    // special row's cell. In the editable style neither branch may apply, and the typed text then
    // stays.
    if (KeyInList() && !dropDownBox_->SpecRow().LocateKey(keyValue_)) {
      ShowText(listTextField_->DisplayText());
    } else if (style_ == csDropDownListEx) {
      // The text of this style is always the list's: a key it lacks never keeps an old text.
      ShowText(TextForKey());
    }
  }
  if (listVisible_) grid_->SetKeyValue(keyValue_);
  if (style_ == csDropDownListEx && Focused()) SelectAll();
  if (OnKeyValueChanged) OnKeyValueChanged(this);
}

// Sets the key and stores it at once. Without master fields it goes through the control and its
// link; otherwise it is written to the master fields and read back by DataChanged. If the dataset
// refuses to edit, the key stays as it was.
void TCustomDBLookupComboboxEx::SelectKeyValue(const Variant& value) {
  if (masterFields_.empty()) {
    SetKeyValue(value);
    UpdateDataWrapper();
  } else if (lookupMode_ ? static_cast<TDataLink&>(DataLink()).Edit() : DataLink().Edit()) {
    DataLink().DataSet()->SetFieldValues(JoinFieldNames(masterFields_), value);
    // A lookup field's link does not hear its master fields change: show the key here.
    DataChanged();
  }
  // A key the list lacks also replaces the typed text of the editable style, with the special
  // row's cell or with nothing.
  if (listActive_ && !KeyInList()) ShowText(SpecRowForKey() ? dropDownBox_->SpecRow().CellText(SpecTextIndex()) : "");
}

// With keyChange false this only asks, as searches and DropDown need. With true it also puts a
// bound dataset into edit state, so it belongs right before a write.
bool TCustomDBLookupComboboxEx::CanModifyEx(bool keyChange) {
  if (ReadOnly()) return false;
  if (DataLink().DataIndependent()) return !DataLink().ReadOnly();
  if (!DataLink().Active() || masterFields_.empty()) return false;
  // A key of several fields is written as a whole, so one field that cannot be changed blocks it.
  for (TField* f : masterFields_) {
    if (!f->CanModify()) return false;
  }
  if (!keyChange) return true;
  return lookupMode_ ? static_cast<TDataLink&>(DataLink()).Edit() : DataLink().Edit();
}

void TCustomDBLookupComboboxEx::DataChanged() {
  // The link may have bound other fields since the last pass; the cached pointers are renewed
  // before they are read.
  if (!updatingFields_ && DataLink().Fields() != dataFields_) UpdateDataFields();
  if (plainEdit_) {
    TCustomDBEditEx::DataChanged();
    return;
  }
  if (DataLink().Active() && !masterFields_.empty()) {
    SetKeyValue(FieldsValueEx(masterFields_));
  } else if (DataSource()) {
    // A data source without active fields has no key to give, and the one from the last record
    // must not remain.
    SetKeyValue(Null());
  } else if (linkHoldsText_) {
    // The unbound link keeps a text that was typed: the key is what the list finds for it.
    const std::string text = VarToStr(DataLink().Value());
    // Shown before the search, because a miss in the editable style clears the key but leaves the
    // text standing.
    ShowText(text);
    LocateStr(text, false);
    SetModified(false);
    return;
  } else {
    SetKeyValue(DataLink().Value());
  }
  ShowText(TextForKey());
  // The key came from the data and not from the user, so the mark set by KeyValueChanged is taken
  // back.
  SetModified(false);
}

Variant TCustomDBLookupComboboxEx::GetVariantValue() {
  return plainEdit_ ? TCustomDBEditEx::GetVariantValue() : keyValue_;
}

void TCustomDBLookupComboboxEx::SetValueEx(const Variant& value) {
  if (plainEdit_) {
    TCustomDBEditEx::SetValueEx(value);
    return;
  }
  SetKeyValue(value);
}

void TCustomDBLookupComboboxEx::SetText(const std::string& value) {
  if (plainEdit_) {
    TCustomDBEditEx::SetText(value);
    return;
  }
  // The editable style keeps the given text even when no row matches; in the list style the text
  // changes only if the search finds a row.
  if (style_ == csDropDownEx) ShowText(value);
  LocateStr(value, false);
}

void TCustomDBLookupComboboxEx::UpdateDataWrapper() {
  if (!plainEdit_ && listActive_ && OnNotInList && !Text().empty()) {
    const std::string text = Text();
    // A hit leaves the list on the row found, which is what lets the key be read from keyFields_
    // after the second call.
    const auto inList = [&] {
      try {
        return ListDataSet()->Locate(listTextField_->FieldName(), Variant(text), TLocateOptions{loCaseInsensitive});
      } catch (const std::exception&) {
        return false;
      }
    };
    if (!inList()) {
      bool recheck = false;
      OnNotInList(this, text, recheck);
      // The handler may have added the row or closed the list, so both are tested again before the
      // key is taken.
      if (recheck && listActive_ && inList()) SetKeyValue(FieldsValueEx(keyFields_));
    }
  }
  TCustomDBEditEx::UpdateDataWrapper();
}

void TCustomDBLookupComboboxEx::InternalUpdateData() {
  if (plainEdit_) {
    TCustomDBEditEx::InternalUpdateData();
    return;
  }
  if (DataLink().DataIndependent()) {
    // An unbound editable combo stores the text itself when the list has no row for the key and no
    // special row is visible. If "Osaka" is typed and not listed, the link holds "Osaka", and
    // linkHoldsText_ tells DataChanged to treat it as a text and not as a key.
    const bool typedText = listActive_ && style_ == csDropDownEx && !Text().empty() &&
                           !dropDownBox_->SpecRow().Visible() && !KeyInList();
    linkHoldsText_ = typedText;
    DataLink().SetValue(typedText ? Variant(Text()) : keyValue_);
    return;
  }
  linkHoldsText_ = false;
  // If the fields already hold this key, the dataset is not put into edit state for nothing.
  if (masterFields_.empty() || VarEqualsEx(FieldsValueEx(masterFields_), keyValue_)) return;
  if (lookupMode_ ? static_cast<TDataLink&>(DataLink()).Edit() : DataLink().Edit()) {
    DataLink().DataSet()->SetFieldValues(JoinFieldNames(masterFields_), keyValue_);
  }
}

// --- Searching ---

void TCustomDBLookupComboboxEx::Change() {
  // During a search the change is only noted; LocateStr raises OnChange after the text is in
  // place.
  if (changeHeld_) {
    textChangedInSearch_ = true;
    return;
  }
  TCustomDBEditEx::Change();
}

void TCustomDBLookupComboboxEx::SelectAfterLocate(const std::string& typed, bool caretRule, size_t caret) {
  const std::string text = Text();
  if (caretRule) {
    // The part after the typed characters is selected, the caret after them.
    SelectRange(text.size(), std::min(typed.size(), text.size()));
  } else {
    SelectRange(text.size(), std::min(caret, text.size()));
  }
}

// Looks for a row by its text, ignoring case, and takes over its key, text and selection. With
// partial set the beginning is enough. Answers false, without searching, when the list is inactive
// or the value may not be changed.
bool TCustomDBLookupComboboxEx::LocateStr(const std::string& text, bool partial) {
  if (!listActive_ || !CanModifyEx(false)) return false;
  TLocateOptions options{loCaseInsensitive};
  if (partial) options.Include(loPartialKey);
  try {
    if (!ListDataSet()->Locate(listTextField_->FieldName(), Variant(text), options)) {
      // The typed text no longer names a row, so the old key must not be stored with it. The list
      // style keeps its key and text on a miss.
      if (style_ == csDropDownEx) SetKeyValue(Null());
      return false;
    }
    SetKeyValue(FieldsValueEx(keyFields_));
    const std::string shown = listTextField_->DisplayText();
    textChangedInSearch_ = false;
    {
      // The block ends the hold before OnChange is called, so a change made by the handler is
      // reported normally.
      TFlagScopeEx hold(changeHeld_);
      ShowText(shown);
    }
    if (textChangedInSearch_ && OnChange) OnChange(this);
    textChangedInSearch_ = false;
    SelectAfterLocate(text, true, 0);
    return true;
  } catch (const std::exception&) {
    // A failed search changes nothing the user sees but the caret (or, editable, the key).
    if (style_ == csDropDownListEx) {
      const std::string same = Text();
      ShowText(same);
      SelectRange(same.size(), same.size());
    } else {
      SetKeyValue(Null());
    }
    return false;
  }
}

void TCustomDBLookupComboboxEx::SearchWholeText(const std::string& text, size_t caret) {
  // LocateStr leaves the caret behind the sought text; after an edit in the middle it is put back
  // where the user was.
  if (LocateStr(text, false)) SelectAfterLocate(text, false, caret);
}

void TCustomDBLookupComboboxEx::ProcessSearchKey(const std::string& key) {
  if (!listActive_ || !IsStringDataField(listTextField_) || !CanModifyEx(false)) return;
  const std::string text = Text();
  if (key == "\b") {
    if (text.empty()) return;
    // The selection from the end grows backwards by one character.
    const size_t start = static_cast<size_t>(SelStart());
    // With "Tokyo" fully selected the count starts at the end: the first Backspace selects "o",
    // the next "yo". Once the whole text is selected it starts over. Neither the text nor the key
    // changes.
    const bool all = start == 0 && static_cast<size_t>(SelLength()) == text.size();
    const size_t from = all ? text.size() : std::min(start, text.size());
    // Steps back by whole characters, so the selection does not start inside a double-byte one.
    SelectRange(text.size(), from == 0 ? 0 : mbcs::PrevCharPos(text, from));
    return;
  }
  // The text before the selection is what has been typed so far. With "Tokyo" and "kyo" selected,
  // "r" seeks "Tor"; if no row begins so, the text and selection stay and the key is ignored.
  LocateStr(text.substr(0, std::min(static_cast<size_t>(SelStart()), text.size())) + key, true);
}

int32_t TCustomDBLookupComboboxEx::ListFieldsWidth() {
  const int32_t digit = DisplayWidthUnitEx(Canvas());
  int32_t width = 0;
  // The extra 4 is added for each field: display widths of 10 and 20 with a unit of 7 give 74 +
  // 144 = 218.
  for (TField* f : listFields_) width += f->DisplayWidth() * digit + 4;
  return width;
}

// --- Keys ---

void TCustomDBLookupComboboxEx::StepList(int distance) {
  if (!listActive_ || listVisible_ || !CanModifyEx(false)) return;
  TDataSet* ds = ListDataSet();
  // KeyInList also puts the list on the current row, from which MoveBy steps. At either end MoveBy
  // stays on the last row it can reach; a key not listed starts at the first row.
  if (KeyInList()) {
    ds->MoveBy(distance);
  } else {
    ds->First();
  }
  if (!ds->IsEmpty()) SelectKeyValue(FieldsValueEx(keyFields_));
  SelectAll();
}

void TCustomDBLookupComboboxEx::KeyDown(uint16_t& key, TShiftState shift) {
  if (plainEdit_) {
    TCustomDBEditEx::KeyDown(key, shift);
    return;
  }
  const TSpecRowEx& specialRow = dropDownBox_->SpecRow();
  // The shortcut picks the special row whether or not the pop-up is open, so it is tested before
  // the navigation keys.
  if (listActive_ && specialRow.Visible() && specialRow.ShortCut() != 0 && ShortCut(key, shift) == specialRow.ShortCut()) {
    SelectKeyValue(specialRow.Value());
    ShowText(specialRow.CellText(SpecTextIndex()));
    SelectAll();
    key = 0;
    return;
  }
  const bool ctrl = shift.Contains(ssCtrl);
  if (listVisible_) {
    // The focus stays in the combo while the list is open, so the keys that move in the list are
    // handed on. Ctrl goes along because the grid uses it when titles are clicked.
    if (key == VK_CONTROL || key == VK_PRIOR || key == VK_NEXT || key == VK_UP || key == VK_DOWN ||
        (ctrl && (key == VK_HOME || key == VK_END))) {
      grid_->KeyDown(key, shift);
      key = 0;
      return;
    }
  } else if ((key == VK_UP || key == VK_DOWN) && !shift.Contains(ssAlt) && listActive_ && CanModifyEx(false)) {
    StepList(key == VK_UP ? -1 : 1);
    key = 0;
    return;
  }
  if (key == VK_DELETE && style_ == csDropDownListEx) {
    if (CanModifyEx(true)) {
      const std::string text = Text();
      const bool all = SelStart() == 0 && static_cast<size_t>(SelLength()) == text.size();
      const bool required = std::any_of(masterFields_.begin(), masterFields_.end(), [](TField* f) { return f->Required(); });
      // With the whole text selected, Delete clears the key of a bound combo even if a field is
      // required. With part of it selected, it clears only when no master field is required, which
      // also holds for an unbound combo.
      if ((all && !masterFields_.empty()) || !required) {
        SelectKeyValue(Null());
        ShowText("");
      }
    }
    // Consumed even when nothing was cleared, as the edit must not delete from a text that belongs
    // to the list.
    key = 0;
    return;
  }
  TCustomDBEditEx::KeyDown(key, shift);
}

void TCustomDBLookupComboboxEx::KeyUp(uint16_t& key, TShiftState shift) {
  // The counterpart of the Ctrl press handed on in KeyDown: the grid must also learn of its
  // release.
  if (listVisible_ && key == VK_CONTROL) {
    grid_->KeyUp(key, shift);
    key = 0;
    return;
  }
  TCustomDBEditEx::KeyUp(key, shift);
}

void TCustomDBLookupComboboxEx::KeyPress(char& key) {
  if (plainEdit_) {
    TCustomDBEditEx::KeyPress(key);
    return;
  }
  const auto c = static_cast<uint8_t>(key);
  if (listVisible_ && (c == 13 || c == 27)) {
    // Enter (13) accepts the row, Escape (27) closes without taking it.
    CloseUp(c == 13);
    key = 0;
    return;
  }
  if (c >= 32 && dropDownBox_->AutoDrop() && listActive_ && !listVisible_) DropDown();
  if (style_ == csDropDownListEx && (c == 8 || c >= 32)) {
    // The text is the list's: a typed character searches instead of editing.
    if (OnKeyPress) OnKeyPress(this, key);
    if (key == 0) return;
    std::string typed(1, key);
    uint8_t trail = 0;
    // A double-byte character arrives in two parts, and half of it would match nothing sensible;
    // the second byte is fetched before searching.
    if (mbcs::IsLeadByte(c) && TakeTrailByte(c, trail)) typed += static_cast<char>(trail);
    key = 0;
    ProcessSearchKey(typed);
    return;
  }
  TCustomDBEditEx::KeyPress(key);
}

void TCustomDBLookupComboboxEx::WMChar(TWMKey& message) {
  if (plainEdit_ || style_ != csDropDownEx) {
    TCustomDBEditEx::WMChar(message);
    return;
  }
  const auto c = static_cast<uint8_t>(message.CharCode() & 0xFF);
  const bool ctrlOrAlt = GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0;
  const bool wasEnterOrEscape = c == 13 || c == 27;
  // The edit takes the character first; the text and caret read below already include it.
  TCustomDBEditEx::WMChar(message);
  if (c == 0 || c == 46 || ctrlOrAlt || wasEnterOrEscape || !listActive_) return;
  const std::string text = Text();
  const size_t caret = CaretPosition();
  // Backspace must not complete: with "To" typed and "kyo" selected it removes the completion, and
  // a partial search would put it straight back.
  if (c != 8 && caret == text.size() && SelLength() == 0) {
    LocateStr(text, true);  // completes what was typed at the end
  } else {
    SearchWholeText(text, caret);
  }
}

void TCustomDBLookupComboboxEx::WMCut(TMessage& message) {
  // The list's text is not the user's to cut.
  if (!plainEdit_ && style_ == csDropDownListEx) return;
  TCustomDBEditEx::WMCut(message);
  if (!plainEdit_ && listActive_) SearchWholeText(Text(), CaretPosition());
}

void TCustomDBLookupComboboxEx::WMPaste(TMessage& message) {
  if (!plainEdit_ && style_ == csDropDownListEx) {
    const std::string pasted = Clipboard().AsText();
    // Pasted text is sought like typed characters, after the part in front of the selection.
    if (!pasted.empty()) ProcessSearchKey(pasted);
    return;
  }
  TCustomDBEditEx::WMPaste(message);
  if (!plainEdit_ && listActive_) SearchWholeText(Text(), CaretPosition());
}

void TCustomDBLookupComboboxEx::CMWantSpecialKey(TWMKey& message) {
  if (listVisible_ && (message.CharCode() == VK_RETURN || message.CharCode() == VK_ESCAPE)) {
    // Claims Enter and Escape while the list is open, so that they reach KeyPress and close the
    // list instead of pressing a dialog's default or cancel button.
    message.Result() = 1;
    return;
  }
  TCustomDBEditEx::CMWantSpecialKey(message);
}

// --- Drop-down ---

void TCustomDBLookupComboboxEx::DropDown() {
  if (listVisible_ || !listActive_) return;
  if (!Focused() && CanFocus()) SetFocus();
  // Raised before the pop-up is set up, so settings changed by the handler count for this opening.
  if (OnDropDown) OnDropDown(this);
  TLookupComboboxDropDownBoxEx& box = *dropDownBox_;
  TPopupDataGridEx& g = *grid_;
  g.HandleNeeded();  // its frame is known before it is sized by rows
  // The key is cleared while fields and source are exchanged; the real one follows once the
  // columns and the width are set.
  g.SetKeyValue(Null());
  g.SetSpecRow(&box.SpecRow());
  g.SetColor(Color());
  g.Font().Assign(&Font());
  g.SetShowTitles(box.ShowTitles());
  g.SetReadOnly(!CanModifyEx(false));
  int rows = box.Rows();
  if (TDataSet* ds = ListDataSet()) {
    const int count = ds->RecordCount();
    // With Rows at 7 and three records the pop-up opens three rows high; a count below 1 leaves
    // Rows as it is.
    if (count >= 1 && count < rows) rows = count;
  }
  // Rows of 0 (set from an empty list's count) still open one row, as an empty list does.
  g.SetRowCount(std::max(1, rows));
  g.SetKeyField(KeyNames());
  g.SetListField(JoinFieldNames(listFields_));
  const auto text = std::find(listFields_.begin(), listFields_.end(), listTextField_);
  // The text field is found in any active list, since UpdateListFields either took it from
  // listFields_ or added it there.
  g.SetListFieldIndex(static_cast<int>(text - listFields_.begin()));
  g.SetListSource(EffectiveListSource());
  g.ApplyDropDownBox(box);
  int32_t width = box.Width() > 0 ? box.Width() : Width();
  // The difference between the outer and the client width makes room for the frame, which the
  // columns' own width does not include.
  if (box.Width() == -1) width = g.ColumnsOwnWidth() + (g.Width() - g.ClientWidth());
  g.SetWidth(std::max(width, Width()));
  g.SetKeyValue(keyValue_);
  const TPoint origin = ClientToScreen({0, 0});
  const TPoint p = AlignDropDownWindowEx(Bounds(origin.X, origin.Y, Width(), Height()), g, AlignmentOf(box.Align()));
  g.SetBounds(p.X, p.Y, g.Width(), g.Height());
  g.SizeGrip()->SetVisible(box.Sizable());
  g.ClearUserResized();
  g.SetVisible(true);
  g.SetRowCount(g.RowCount());
  if (box.Width() == -1) g.SetWidthToColumns(Width());
  listVisible_ = true;
  TCustomDBEditEx::DropDown();
  Invalidate();
}

void TCustomDBLookupComboboxEx::CloseUpEx(bool accept) {
  // Returns if the list is closed already. As listVisible_ is cleared before the events below, a
  // second call made from one of them ends here.
  if (!listVisible_) return;
  if (grid_->MouseCapture()) grid_->SetMouseCapture(false);
  grid_->SetVisible(false);
  listVisible_ = false;
  TLookupComboboxDropDownBoxEx& box = *dropDownBox_;
  if (box.Sizable() && grid_->UserResized()) {
    // A size the user dragged is kept in the drop-down settings and used at the next opening.
    box.SetRows(grid_->RowCount());
    box.SetWidth(grid_->Width());
    grid_->ClearUserResized();
  }
  // Titles clicked with Ctrl held sort the list now, while the pop-up still has it.
  grid_->ReleasePendingSortMarking();
  // Read before the grid loses its list source, since without a list it may no longer have a row
  // to answer for.
  const Variant picked = grid_->KeyValue();
  grid_->SetListSource(nullptr);
  if (grid_->ListField() != JoinFieldNames(listFields_)) {
    // The user moved the list's columns: the combo's list follows (the special row's cells
    // moved with them already).
    SetListField(grid_->ListField());
    SetListFieldIndex(grid_->ListFieldIndex());
  }
  TCustomDBEditEx::CloseUpEx(accept);
  // CanModifyEx comes second, so a cancelled list does not put the dataset into edit state.
  if (accept && CanModifyEx(true)) {
    SelectKeyValue(picked);
    if (listActive_ && SpecRowForKey()) ShowText(box.SpecRow().CellText(SpecTextIndex()));
    SelectAll();
  }
  if (style_ == csDropDownEx && Focused()) SelectAll();
  if (OnCloseUp) OnCloseUp(this, accept);
}

// --- Mouse and focus ---

void TCustomDBLookupComboboxEx::EditButtonMouseMove(TObject* sender, TShiftState shift, int32_t x, int32_t y) {
  TCustomDBEditEx::EditButtonMouseMove(sender, shift, x, y);
  auto* button = dynamic_cast<TEditButtonControlEx*>(sender);
  if (!listVisible_ || button != MainButton() || !shift.Contains(ssLeft)) return;
  // Dragged from the pressed button into the list: the list takes the press there.
  const TPoint p = grid_->ScreenToClient(button->ClientToScreen({x, y}));
  if (!PtInRect(grid_->ClientRect(), p)) return;
  grid_->SetMouseCapture(true);
  grid_->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(p.X, p.Y));
}

bool TCustomDBLookupComboboxEx::DoMouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) {
  if (listVisible_) {
    SendWheelEx(*grid_, wheelDelta);
    return true;
  }
  if (TCustomDBEditEx::DoMouseWheel(shift, wheelDelta, mousePos)) return true;
  if (plainEdit_ || shift.Contains(ssShift) || shift.Contains(ssCtrl) || shift.Contains(ssAlt)) return false;
  // A wheel turn is about to change the value, so the dataset is put into edit state here; the
  // closed list is then stepped by one row, to the next one for a negative delta.
  if (ReadOnly() || !CanModifyEx(true)) return false;
  StepList(wheelDelta < 0 ? 1 : -1);
  return true;
}

void TCustomDBLookupComboboxEx::WndProc(TMessage& message) {
  const uint32_t msg = message.Msg;
  if (!plainEdit_ && listActive_ && msg == EM_REPLACESEL) {
    const std::string text = Text();
    const size_t start = std::min(static_cast<size_t>(SelStart()), text.size());
    const size_t end = std::min(start + static_cast<size_t>(SelLength()), text.size());
    // LParam carries the address of a std::string here, not of a character array; whoever sends
    // this message to the control must keep to that. Zero counts as an empty replacement.
    const std::string replacement = message.LParam ? *reinterpret_cast<const std::string*>(message.LParam) : std::string();
    if (style_ == csDropDownListEx) {
      // Not applied: the text it would make is sought instead.
      SearchWholeText(text.substr(0, start) + replacement + text.substr(end), start + replacement.size());
      return;
    }
    TCustomDBEditEx::WndProc(message);
    // The edit has applied the replacement, so the text and caret are read afresh.
    SearchWholeText(Text(), CaretPosition());
    return;
  }
  if (!plainEdit_ && listActive_ && style_ == csDropDownEx && msg == WM_KEYDOWN && message.WParam == VK_DELETE) {
    // The edit deletes first; the whole text is sought after.
    DataLink().Edit();
    TCustomDBEditEx::WndProc(message);
    SearchWholeText(Text(), CaretPosition());
    return;
  }
  TCustomDBEditEx::WndProc(message);
}

void TCustomDBLookupComboboxEx::DefaultHandler(TMessage& message) {
  const uint32_t msg = message.Msg;
  if (!plainEdit_ && style_ == csDropDownListEx && msg >= WM_LBUTTONDOWN && msg <= WM_MBUTTONDBLCLK &&
      !ComponentState().Contains(csDesigning)) {
    // The text is not the user's to select: presses never reach the edit window (the
    // buttons have had theirs).
    if ((msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK) && CanFocus() && !Focused()) SetFocus();
    // The right button's release is held back from the edit window, which would otherwise bring up
    // the context menu, so the message is sent here with the point in screen coordinates.
    if (msg == WM_RBUTTONUP && HandleAllocated()) {
      const TPoint p = ClientToScreen(LParamToPoint(message.LParam));
      Perform(WM_CONTEXTMENU, static_cast<uintptr_t>(Handle()), MakeLParam(p.X, p.Y));
    }
    return;
  }
  TCustomDBEditEx::DefaultHandler(message);
}

void TCustomDBLookupComboboxEx::WMKillFocus(TWMKillFocus& message) {
  const HWND to = message.FocusedWnd();
  // Focus moving to the pop-up itself must not close it. The list is closed before the base class
  // handles the loss of focus.
  if (listVisible_ && !(grid_->HandleAllocated() && to == grid_->Handle())) CloseUp(false);
  TCustomDBEditEx::WMKillFocus(message);
}

void TCustomDBLookupComboboxEx::CMCancelMode(TCMCancelMode& message) {
  TControl* sender = message.Sender();
  // A press on the combo, on the pop-up or on a control inside either leaves the list open. Any
  // other sender, a null one included, closes it without accepting.
  const bool own = sender == this || (sender && ContainsControl(sender)) ||
                   (sender && (sender == grid_ || grid_->ContainsControl(sender)));
  if (listVisible_ && !own) CloseUp(false);
  TCustomDBEditEx::CMCancelMode(message);
}
