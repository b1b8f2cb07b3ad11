/*
 * Keeps the named field and index definitions of a data set and builds live fields from the field
 * definitions. Both collections share a name search that ignores case, and renaming an item checks
 * the collection for duplicates. Field definitions are loaded from the data set once per setting
 * of the updated flag, while index definitions are requested again on each Update. Index searches
 * by field list refresh the definitions first and prefer an exact match to a longer index.
 */
#include "platform/dataset/FieldDefs.h"

#include "platform/classlib/AnsiStrings.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/FieldTypes.h"

// ---- TNamedItem ----

void TNamedItem::SetName(const std::string& value) {
  if (value == name_) return;
  // An empty name, or an item outside such a collection, is taken without a duplicate check.
  if (auto* defs = dynamic_cast<TDefCollection*>(Collection()); defs != nullptr && !value.empty()) {
    // The item itself may be found when only the letter case changes, which is allowed. A
    // duplicate is reported before name_ is touched.
    if (TNamedItem* other = defs->Find(value); other != nullptr && other != this) defs->DuplicateNameError(value);
  }
  name_ = value;
  Changed(false);
}

std::string TNamedItem::GetDisplayName() const {
  return name_.empty() ? TCollectionItem::GetDisplayName() : name_;
}

// ---- TDefCollection ----

TDefCollection::TDefCollection(TDataSet* dataSet, TCollectionItemClass itemClass)
    : TOwnedCollection(dataSet, itemClass), dataSet_(dataSet) {}

TNamedItem* TDefCollection::Find(std::string_view name) const {
  const int i = IndexOf(name);
  // The cast relies on each collection being constructed with an item class derived from
  // TNamedItem.
  return i < 0 ? nullptr : static_cast<TNamedItem*>(Items(i));
}

int TDefCollection::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    if (AnsiSameText(static_cast<TNamedItem*>(Items(i))->Name(), name)) return i;
  }
  return -1;
}

void TDefCollection::GetItemNames(TStrings& list) const {
  list.BeginUpdate();
  list.Clear();
  for (int i = 0; i < Count(); ++i) list.Add(static_cast<TNamedItem*>(Items(i))->Name());
  list.EndUpdate();
}

// ---- TFieldDef ----

TFieldDef::TFieldDef(TCollection* collection) : TNamedItem(collection) {}

// Like the other setters here, it reports a change even when the value is the same.
void TFieldDef::SetDataType(TFieldType value) {
  dataType_ = value;
  Changed(false);
}

void TFieldDef::SetSize(int value) {
  size_ = value;
  Changed(false);
}

void TFieldDef::SetPrecision(int value) {
  precision_ = value;
  Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes value) {
  attributes_ = value;
  Changed(false);
}

// The flag has no storage of its own but lives in attributes_, so a later SetAttributes overwrites
// it.
void TFieldDef::SetRequired(bool value) {
  if (value) {
    attributes_.Include(faRequired);
  } else {
    attributes_.Exclude(faRequired);
  }
  Changed(false);
}

// Sets up the field while it belongs to no data set, because the size and kind setters refuse to
// work in an open one. Joining comes last and can still fail on a duplicate name or an open data
// set.
TField* TFieldDef::CreateField(TComponent* owner) {
  if (dataType_ == ftUnknown) DatabaseErrorFmt(SUnknownFieldType, {Name()});
  TField* field = CreateFieldOfType(dataType_, owner);
  if (field == nullptr) DatabaseErrorFmt(SUnsupportedFieldType, {Name()});
  try {
    field->SetFieldName(Name());
    if (field->HasSize() && dataType_ != ftGuid) field->SetSize(size_);  // a GUID's size is fixed
    // A precision of 0 or less keeps the one the new field started with.
    if (auto* bcd = dynamic_cast<TBCDField*>(field); bcd != nullptr && precision_ > 0) bcd->SetPrecision(precision_);
    field->SetRequired(attributes_.Contains(faRequired));
    field->SetReadOnly(attributes_.Contains(faReadonly));
    if (internalCalcField_) field->SetFieldKind(fkInternalCalc);
    auto* defs = dynamic_cast<TDefCollection*>(Collection());
    if (defs != nullptr) field->SetDataSet(defs->DataSet());
  } catch (...) {
    // The caller has not received the pointer yet, so a half-built field must be destroyed here.
    delete field;
    throw;
  }
  return field;
}

void TFieldDef::Assign(const TObject* source) {
  if (const auto* other = dynamic_cast<const TFieldDef*>(source)) {
    if (other == this) return;
    // Runs first because a duplicate name raises, leaving the other settings as they were. The
    // rest is copied directly and reported by one Changed call.
    SetName(other->Name());
    dataType_ = other->dataType_;
    size_ = other->size_;
    precision_ = other->precision_;
    attributes_ = other->attributes_;
    internalCalcField_ = other->internalCalcField_;
    Changed(false);
    return;
  }
  TNamedItem::Assign(source);
}

// ---- TFieldDefs ----

TFieldDefs::TFieldDefs(TDataSet* dataSet) : TDefCollection(dataSet, CollectionItemClassOf<TFieldDef>) {}

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required) {
  if (name.empty()) DatabaseError(SFieldNameMissing, DataSet());
  // Tested before the item is created, so a refused name leaves no blank definition behind.
  if (TDefCollection::Find(name) != nullptr) DuplicateNameError(name);
  TFieldDef* def = AddFieldDef();
  def->SetName(name);
  def->SetDataType(dataType);
  def->SetSize(size);
  def->SetRequired(required);
  return def;
}

// Unlike the inherited search it raises instead of returning nullptr, which is why Add tests for a
// name through TDefCollection::Find.
TFieldDef* TFieldDefs::Find(std::string_view name) const {
  auto* def = static_cast<TFieldDef*>(TDefCollection::Find(name));
  if (def == nullptr) DatabaseErrorFmt(SFieldNotFound, {name}, DataSet());
  return def;
}

void TFieldDefs::Update() {
  if (DataSet() != nullptr && !Updated()) {
    DataSet()->InitFieldDefs();
    // Set only after the load succeeds, so a load that raises is tried again on the next call.
    SetUpdated(true);
  }
}

void TFieldDefs::DuplicateNameError(const std::string& name) const {
  DatabaseErrorFmt(SDuplicateFieldName, {name}, DataSet());
}

// ---- TIndexDef ----

void TIndexDef::Assign(const TObject* source) {
  if (const auto* other = dynamic_cast<const TIndexDef*>(source)) {
    if (other == this) return;
    // The name goes first, so a duplicate stops the copy before the index settings change.
    SetName(other->Name());
    fields_ = other->fields_;
    descFields_ = other->descFields_;
    caseInsFields_ = other->caseInsFields_;
    options_ = other->options_;
    expression_ = other->expression_;
    Changed(false);
    return;
  }
  TNamedItem::Assign(source);
}

// ---- TIndexDefs ----

TIndexDefs::TIndexDefs(TDataSet* dataSet) : TDefCollection(dataSet, CollectionItemClassOf<TIndexDef>) {}

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  // An empty name is not refused as such, but a second unnamed index counts as a duplicate of the
  // first.
  if (TDefCollection::Find(name) != nullptr) DuplicateNameError(name);
  TIndexDef* def = AddIndexDef();
  def->SetName(name);
  def->SetFields(fields);
  def->SetOptions(options);
  return def;
}

TIndexDef* TIndexDefs::Find(std::string_view name) const {
  auto* def = static_cast<TIndexDef*>(TDefCollection::Find(name));
  if (def == nullptr) DatabaseErrorFmt(SIndexNotFound, {name}, DataSet());
  return def;
}

TIndexDef* TIndexDefs::FindIndexForFields(std::string_view fields, bool caseInsensitive) {
  Update();
  // A case-insensitive request needs an index with that option, while an ordinary request accepts
  // either sort. Descending and expression indexes are left out in both cases.
  const auto usable = [caseInsensitive](const TIndexDef* def) {
    const TIndexOptions options = def->Options();
    if (options.Contains(ixDescending) || options.Contains(ixExpression)) return false;
    return !caseInsensitive || options.Contains(ixCaseInsensitive);
  };
  // The exact pass runs first so that a request for "CITY" gets the index on "CITY" even when one
  // on "CITY;NAME" stands before it.
  for (int i = 0; i < Count(); ++i) {
    TIndexDef* def = Items(i);
    if (usable(def) && AnsiSameText(def->Fields(), fields)) return def;
  }
  for (int i = 0; i < Count(); ++i) {
    TIndexDef* def = Items(i);
    if (!usable(def)) continue;
    const std::string& text = def->Fields();
    // Keeps the character test below within the text.
    if (text.size() < fields.size()) continue;
    if (!AnsiSameText(std::string_view(text).substr(0, fields.size()), fields)) continue;
    // The match must end at a whole field name: "NO" fits "NO;DATE", where position 2 holds a
    // semicolon, but not "NOTE", where it holds T.
    if (text.size() == fields.size() || text[fields.size()] == ';') return def;
  }
  return nullptr;
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) {
  TIndexDef* def = FindIndexForFields(fields, caseInsensitive);
  if (def == nullptr) DatabaseErrorFmt(SNoIndexForFields, {fields}, DataSet());
  return def;
}

// No updated flag is consulted here, so each call reaches the data set, including the one at the
// start of every search by fields.
void TIndexDefs::Update() {
  if (DataSet() != nullptr) DataSet()->UpdateIndexDefs();
}

void TIndexDefs::DuplicateNameError(const std::string& name) const {
  DatabaseErrorFmt(SDuplicateIndexName, {name}, DataSet());
}
