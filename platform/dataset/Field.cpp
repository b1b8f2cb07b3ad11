/*
 * Ties each field to its data set, guards its definition while that data set is open, and routes
 * values between the typed accessors, the event handlers and the data set's buffers. Reads end in
 * GetData and writes in SetData; around a write the data set calls Validate, during which GetData
 * answers from the pending buffer instead. A lookup field computes its value from a second data
 * set, either by asking it directly or through a cached list guarded by lookupListValid_. TFields
 * holds plain pointers, which SetDataSet and the field's destructor keep in step with the field's
 * own dataSet_.
 */
#include "platform/dataset/Field.h"

#include <algorithm>
#include <cstring>

#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/ClasslibMessages.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSetClasses.h"
#include "platform/dataset/DataSetMessages.h"

namespace {

// Array keys match only with equal element counts and every pair equal, so a two-part key matches
// neither a single value nor a three-part key.
bool SameKey(const Variant& a, const Variant& b) {
  if (a.IsArray() != b.IsArray()) return false;
  try {
    if (a.IsArray()) {
      if (a.ElementCount() != b.ElementCount()) return false;
      for (int i = 0; i < a.ElementCount(); ++i) {
        if (VarCompareValue(a.ElementAt(i), b.ElementAt(i)) != vrEqual) return false;
      }
      return true;
    }
    return VarCompareValue(a, b) == vrEqual;
  } catch (const EVariantError&) {
    return false;  // values of types that do not compare are not the same key
  }
}

}  // namespace

// Cuts at each semicolon and trims the piece: "A; ;B" yields "A" and "B", the blank middle entry
// being dropped. An empty input gives an empty list.
std::vector<std::string> SplitFieldNames(std::string_view names) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    std::string name = Trim(names.substr(start, end - start));
    if (!name.empty()) result.push_back(std::move(name));
    // When no semicolon was left, end is the length, so start passes it and the loop stops.
    start = end + 1;
  }
  return result;
}

// ---- TLookupList ----

void TLookupList::Add(const Variant& key, const Variant& value) { items_.emplace_back(key, value); }

// A linear search in the order of adding, so the earlier of two equal keys wins. A key that is
// missing and a key stored with a Null value give the same answer.
Variant TLookupList::ValueOfKey(const Variant& key) const {
  if (VarIsNullOrEmpty(key)) return Null();
  for (const auto& [k, v] : items_) {
    if (SameKey(k, key)) return v;
  }
  return Null();
}

// ---- TField ----

TField::TField(TComponent* owner) : TComponent(owner) { RegisterDataSetClasses(); }

TField::~TField() {
  Destroying();
  // Withdrawn first, so that the lookup data set does not later notify a destroyed field.
  if (lookupDataSet_ != nullptr) lookupDataSet_->RemoveFreeNotification(this);
  if (dataSet_ != nullptr) {
    // The data set's buffers and calc area were laid out with this field in them.
    try {
      dataSet_->Close();
    } catch (...) {
      // An exception that left a destructor would end the program, so a failed close is handed to
      // the data set's handler and the destruction goes on.
      dataSet_->InternalHandleException();
    }
    // Follows the close, which still needs the field in the list to match the buffers.
    dataSet_->fields_->Remove(this);
    dataSet_ = nullptr;
  }
}

void TField::CheckInactive() const {
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
}

// Every check comes before the first change, so a refused move leaves the field in its old data
// set. Each data set is told only after its own list has changed.
void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  if (dataSet != nullptr) {
    dataSet->CheckInactive();
    // A field read from a stored layout joins its data set before its name is read; the
    // name is checked when it is set.
    if (!fieldName_.empty()) dataSet->Fields()->CheckFieldName(fieldName_);
  }
  if (dataSet_ != nullptr) {
    dataSet_->fields_->Remove(this);
    dataSet_->DataEvent(deFieldListChange, 0);
  }
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) {
    dataSet_->fields_->Add(this);
    dataSet_->DataEvent(deFieldListChange, 0);
  }
}

void TField::SetFieldName(const std::string& value) {
  if (value == fieldName_) return;
  if (dataSet_ != nullptr) {
    dataSet_->CheckInactive();
    // A change of letter case alone, such as "Id" to "ID", skips the check: the name search
    // ignores case and would report this very field as the duplicate.
    if (!AnsiSameText(value, fieldName_)) dataSet_->Fields()->CheckFieldName(value);
  }
  fieldName_ = value;
  // A label equal to the new name is stored as empty, so it follows later renames.
  if (displayLabel_ == value) displayLabel_.clear();
}

void TField::SetFieldKind(TFieldKind value) {
  if (value == fieldKind_) return;
  CheckInactive();
  fieldKind_ = value;
}

int TField::Index() const { return dataSet_ == nullptr ? -1 : dataSet_->fields_->IndexOf(this); }

void TField::SetIndex(int value) {
  if (dataSet_ != nullptr) dataSet_->fields_->SetFieldIndex(this, value);
}

// An unchanged size returns before the checks, so setting it again is accepted even while the data
// set is open.
void TField::SetSize(int value) {
  if (value == size_) return;
  CheckInactive();
  CheckTypeSize(value);
  size_ = value;
}

void TField::CheckTypeSize(int value) const {
  if (value != 0) DatabaseError(SInvalidFieldSize, dataSet_);
}

void TField::PropertyChanged(bool layoutAffected) {
  if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->DataEvent(layoutAffected ? deLayoutChange : deDataSetChange, 0);
}

void TField::SetDisplayLabel(const std::string& value) {
  // The comparison below uses the stored form: giving the field name as label when none is stored
  // changes nothing and sends no event.
  const std::string stored = value == fieldName_ ? std::string() : value;
  if (stored == displayLabel_) return;
  displayLabel_ = stored;
  PropertyChanged(true);
}

void TField::SetDisplayWidth(int value) {
  if (value == displayWidth_) return;
  displayWidth_ = value;
  PropertyChanged(true);
}

void TField::SetAlignment(TAlignment value) {
  if (value == alignment_) return;
  alignment_ = value;
  PropertyChanged(false);
}

void TField::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  PropertyChanged(true);
}

void TField::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  readOnly_ = value;
  PropertyChanged(false);
}

void TField::SetEditMask(const std::string& value) {
  if (value == editMask_) return;
  editMask_ = value;
  PropertyChanged(false);
}

void TField::SetLookupDataSet(TDataSet* value) {
  if (value == lookupDataSet_) return;
  CheckInactive();
  // Refused before either registration is touched, so the previous lookup data set stays fully
  // connected.
  if (value != nullptr && value == dataSet_) DatabaseError(SCircularDataLink, dataSet_);
  if (lookupDataSet_ != nullptr) lookupDataSet_->RemoveFreeNotification(this);
  lookupDataSet_ = value;
  if (lookupDataSet_ != nullptr) lookupDataSet_->FreeNotification(this);
  // Only the flag is reset here; the old entries stay until the next refresh clears them, and
  // CalcLookupValue does not read them before that.
  lookupListValid_ = false;
}

void TField::SetKeyFields(const std::string& value) {
  CheckInactive();
  keyFields_ = value;
}

void TField::SetLookupKeyFields(const std::string& value) {
  CheckInactive();
  lookupKeyFields_ = value;
  lookupListValid_ = false;
}

void TField::SetLookupResultField(const std::string& value) {
  CheckInactive();
  lookupResultField_ = value;
  lookupListValid_ = false;
}

// Has no check for an open data set, so caching can be switched at any time; the next cached
// lookup refills the list.
void TField::SetLookupCache(bool value) {
  lookupCache_ = value;
  lookupListValid_ = false;
  lookupList_.Clear();
}

// The list counts as valid only after a complete walk. With the lookup data set missing or closed
// it stays empty and invalid, so the next cached lookup tries again.
void TField::RefreshLookupList() {
  lookupList_.Clear();
  lookupListValid_ = false;
  if (lookupDataSet_ == nullptr || !lookupDataSet_->Active()) return;
  TDataSet* ds = lookupDataSet_;
  std::vector<TField*> keys;
  ds->GetFieldList(keys, lookupKeyFields_);
  // Looked up before the controls are disabled, so an error here leaves nothing to undo.
  TField* result = ds->FieldByName(lookupResultField_);
  // Must be matched by one EnableControls on both the normal and the failing path, or the controls
  // would stay disabled.
  ds->DisableControls();
  const TBookmark bookmark = ds->GetBookmark();
  try {
    ds->First();
    while (!ds->Eof()) {
      lookupList_.Add(ds->FieldValues(lookupKeyFields_), result->Value());
      ds->Next();
    }
    if (!bookmark.empty()) ds->GotoBookmark(bookmark);
  } catch (...) {
    ds->EnableControls();
    // Drops the rows read so far; the flag is still false from the start, so a partial list is
    // never used.
    lookupList_.Clear();
    throw;
  }
  ds->EnableControls();
  lookupListValid_ = true;
}

void TField::CalcLookupValue() {
  if (dataSet_ == nullptr) return;
  const Variant keys = dataSet_->FieldValues(keyFields_);
  Variant result = Null();
  if (lookupCache_) {
    // If the refresh finds the lookup data set closed, the list is empty and the result is Null,
    // as in the uncached branch.
    if (!lookupListValid_) RefreshLookupList();
    result = lookupList_.ValueOfKey(keys);
  } else if (lookupDataSet_ != nullptr && lookupDataSet_->Active()) {
    bool anyKey = !VarIsNullOrEmpty(keys);
    if (keys.IsArray()) {
      anyKey = false;
      // One part with a value is enough to search: a key of 5 and Null is looked up, while Null
      // and Null gives Null without asking the lookup data set.
      for (int i = 0; i < keys.ElementCount(); ++i) anyKey = anyKey || !VarIsNullOrEmpty(keys.ElementAt(i));
    }
    if (anyKey) result = lookupDataSet_->Lookup(lookupKeyFields_, keys, lookupResultField_);
  }
  // A Null result ends in Clear, so a record without a match does not keep a value computed
  // earlier.
  SetValue(result);
}

// Unbinding drops the cached rows, so they are read afresh after the data set is bound again.
// Binding needs nothing here.
void TField::Bind(bool binding) {
  if (!binding) {
    lookupListValid_ = false;
    lookupList_.Clear();
  }
}

// Passing no buffer asks for the null test alone. Inside OnValidate it therefore tests the pending
// value.
bool TField::IsNull() const { return !GetData(nullptr); }

bool TField::CanModify() const {
  if (readOnly_ || dataSet_ == nullptr || fieldNo_ <= 0) return false;
  // In key editing the index decides alone; the data set's own CanModify is not asked.
  if (dataSet_->State() == dsSetKey) return IsIndexField();
  return dataSet_->CanModify();
}

bool TField::IsIndexField() const {
  return dataSet_ != nullptr && fieldNo_ > 0 && dataSet_->GetIsIndexField(this);
}

bool TField::IsValidChar(char /*c*/) const { return true; }

void TField::SetAsVariant(const Variant& value) {
  if (VarIsNullOrEmpty(value)) {
    Clear();
  } else {
    SetVarValue(value);
  }
}

// The handler replaces the type's text completely. It starts from an empty string, so one that
// leaves text untouched yields an empty result.
std::string TField::Text() const {
  std::string text;
  if (OnGetText) {
    OnGetText(const_cast<TField*>(this), text, false);
  } else {
    text = GetText(false);
  }
  return text;
}

std::string TField::DisplayText() const {
  std::string text;
  if (OnGetText) {
    OnGetText(const_cast<TField*>(this), text, true);
  } else {
    text = GetText(true);
  }
  return text;
}

// With a handler assigned, the type's conversion is not run, so the handler must store the value
// itself.
void TField::SetText(const std::string& value) {
  if (OnSetText) {
    OnSetText(this, value);
  } else {
    SetTextValue(value);
  }
}

std::string TField::GetText(bool /*displayText*/) const { return GetAsString(); }

void TField::SetTextValue(const std::string& value) { SetAsStringValue(value); }

Variant TField::OldValue() const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SFieldNoDataSet, {DisplayName()});
  return dataSet_->GetStateFieldValue(dsOldValue, const_cast<TField*>(this));
}

Variant TField::NewValue() const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SFieldNoDataSet, {DisplayName()});
  return dataSet_->GetStateFieldValue(dsNewValue, const_cast<TField*>(this));
}

void TField::SetNewValue(const Variant& value) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SFieldNoDataSet, {DisplayName()});
  dataSet_->SetStateFieldValue(dsNewValue, this, value);
}

Variant TField::CurValue() const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SFieldNoDataSet, {DisplayName()});
  return dataSet_->GetStateFieldValue(dsCurValue, const_cast<TField*>(this));
}

void TField::Clear() { SetData(nullptr); }

void TField::Assign(const TObject* source) {
  if (source == nullptr) {
    Clear();
    return;
  }
  if (const auto* other = dynamic_cast<const TField*>(source)) {
    if (other == this) return;
    // The value travels as a Variant, so this field's own conversion adapts it to its type, and a
    // null source value ends in Clear.
    SetValue(other->Value());
    return;
  }
  TComponent::Assign(source);
}

void TField::FocusControl() {
  if (dataSet_ == nullptr || !dataSet_->Active()) return;
  // The event carries the address of this local pointer, so receivers may use it only during the
  // call.
  TField* field = this;
  dataSet_->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(&field));
}

bool TField::GetData(void* buffer) const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SFieldNoDataSet, {DisplayName()});
  // Lets a handler read the value under test rather than the stored one. A null validateBuffer_
  // means that the field is being set to null. A caller's buffer must hold DataSize bytes.
  if (validating_) {
    if (validateBuffer_ == nullptr) return false;
    if (buffer != nullptr) std::memcpy(buffer, validateBuffer_, static_cast<size_t>(DataSize()));
    return true;
  }
  return dataSet_->GetFieldData(const_cast<TField*>(this), buffer);
}

void TField::SetData(const void* buffer) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SFieldNoDataSet, {DisplayName()});
  dataSet_->SetFieldData(this, buffer);
}

void TField::Validate(const void* buffer) {
  // A nested call from within the handler returns at once, which keeps the outer call's buffer in
  // place.
  if (!OnValidate || validating_) return;
  validating_ = true;
  // The buffer is only borrowed from the caller, so it is forgotten on both exits; GetData would
  // otherwise read memory that may be gone.
  validateBuffer_ = buffer;
  try {
    OnValidate(this);
  } catch (...) {
    validating_ = false;
    validateBuffer_ = nullptr;
    // The exception travels on to the caller, which is how a handler refuses a value.
    throw;
  }
  validating_ = false;
  validateBuffer_ = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

void TField::AccessError(std::string_view typeName) const {
  DatabaseErrorFmt(SFieldAccessError, {DisplayName(), typeName});
}

// Each type overrides the conversions it supports. These bodies need no return because AccessError
// never comes back; the message names the field and the type asked for.
std::string TField::GetAsString() const { AccessError("String"); }
void TField::SetAsStringValue(const std::string&) { AccessError("String"); }
int32_t TField::GetAsInteger() const { AccessError("Integer"); }
void TField::SetAsIntegerValue(int32_t) { AccessError("Integer"); }
int64_t TField::GetAsLargeInt() const { AccessError("Largeint"); }
void TField::SetAsLargeIntValue(int64_t) { AccessError("Largeint"); }
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloatValue(double) { AccessError("Float"); }
Currency TField::GetAsCurrency() const { AccessError("Currency"); }
void TField::SetAsCurrencyValue(Currency) { AccessError("Currency"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBooleanValue(bool) { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTimeValue(TDateTime) { AccessError("DateTime"); }
Variant TField::GetAsVariant() const { AccessError("Variant"); }
void TField::SetVarValue(const Variant&) { AccessError("Variant"); }

TComponent* TField::GetParentComponent() const { return dataSet_; }

void TField::SetParentComponent(TComponent* parent) {
  // A parent that is null or not a data set is ignored, and the field stays where it was.
  if (auto* ds = dynamic_cast<TDataSet*>(parent)) SetDataSet(ds);
}

void TField::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == lookupDataSet_ && component != nullptr) {
    // The component is already being removed, so the pointer is simply dropped; later lookups then
    // give Null.
    lookupDataSet_ = nullptr;
    lookupListValid_ = false;
    lookupList_.Clear();
  }
}

// ---- TFields ----

TField* TFields::Fields(int index) const {
  if (index < 0 || index >= Count()) throw EListError(FormatText(SListIndexError, {std::to_string(index)}));
  return list_[static_cast<size_t>(index)];
}

int TFields::IndexOf(const TField* field) const {
  auto it = std::find(list_.begin(), list_.end(), field);
  return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

TField* TFields::FindField(std::string_view name) const {
  for (TField* f : list_) {
    if (AnsiSameText(f->FieldName(), name)) return f;
  }
  return nullptr;
}

TField* TFields::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseErrorFmt(SFieldNotFound, {name}, dataSet_);
  return f;
}

// Only positive numbers identify a single field. Calculated and lookup fields share -1 and unbound
// ones 0, for which the first in the list is returned.
TField* TFields::FieldByNumber(int fieldNo) const {
  for (TField* f : list_) {
    if (f->FieldNo() == fieldNo) return f;
  }
  return nullptr;
}

void TFields::GetFieldNames(TStrings& list) const {
  list.BeginUpdate();
  list.Clear();
  for (TField* f : list_) list.Add(f->FieldName());
  list.EndUpdate();
}

// The search covers all fields held, so a field already in the list must not be checked against
// its own name.
void TFields::CheckFieldName(std::string_view name) const {
  if (name.empty()) DatabaseError(SFieldNameMissing, dataSet_);
  if (FindField(name) != nullptr) DatabaseErrorFmt(SDuplicateFieldName, {name}, dataSet_);
}

void TFields::Clear() {
  while (!list_.empty()) {
    TField* f = list_.back();
    delete f;  // the field's destructor removes it from the list
    // A destructor whose dataSet_ is null leaves the list alone, so the entry is popped here to
    // keep the loop moving. Only the address is compared; the field is gone.
    if (!list_.empty() && list_.back() == f) list_.pop_back();
  }
}

void TFields::Add(TField* field) { list_.push_back(field); }

// Changes the list alone; the caller must update the field's dataSet_ to match. A field not in the
// list is ignored.
void TFields::Remove(TField* field) { list_.erase(std::remove(list_.begin(), list_.end(), field), list_.end()); }

void TFields::SetFieldIndex(TField* field, int index) {
  const int current = IndexOf(field);
  if (current < 0) return;
  // The field was found, so Count is at least 1 and the range is valid. In a list of four, index 9
  // becomes 3.
  index = std::clamp(index, 0, Count() - 1);
  if (index == current) return;
  list_.erase(list_.begin() + current);
  // The index counts positions after the removal, so it is the final one: moving A to 2 in A, B,
  // C, D leaves B, C, D and then gives B, C, A, D.
  list_.insert(list_.begin() + index, field);
  if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->DataEvent(deLayoutChange, 0);
}
