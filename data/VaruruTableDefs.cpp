/*
 * Keeps field and index definitions consistent as they are edited, copied or loaded. For fields,
 * choosing a type brings a default size and later sizes are checked against it. For indexes, the
 * options and the list of descending fields are kept in agreement, whichever is set. Each rule
 * sits in an overriding or hiding setter, while the base setters store a value as given;
 * TVARURUTable uses those when it reads a table. Changes reach the table through Update and
 * DefChanged.
 */
#include "data/VaruruTableDefs.h"

#include "data/VaruruTable.h"
#include "platform/classlib/ComponentStreaming.h"
#include "platform/dataset/DataSetMessages.h"

// Without a size, only BCD and the types of the default branch pass: BCD accepts 0 as no decimals,
// while a string needs at least 1. A string of 512 passes and 513 raises.
void CheckFieldSize(TFieldType type, int size) {
  bool ok = false;
  switch (type) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
      ok = size >= 1 && size <= 512;
      break;
    case ftBCD:
      ok = size >= 0 && size <= 32;
      break;
    default:
      ok = size == 0;
      break;
  }
  if (!ok) DatabaseError(SInvalidFieldSize);
}

int DefaultFieldSize(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return 20;
    case ftBytes:
    case ftVarBytes:
      return 16;
    case ftBCD:
      return 4;
    case ftArray:
      return 10;
    case ftGuid:
      return 38;
    default:
      return 0;
  }
}

// Set the type before the size. SetDataType(ftString) gives 20 and SetSize(50) then gives 50; in
// the opposite order the 50 is replaced by 20.
void TVARURUFieldDef::SetDataType(TFieldType value) {
  TFieldDef::SetDataType(value);
  TFieldDef::SetSize(DefaultFieldSize(value));
}

void TVARURUFieldDef::SetSize(int value) {
  // With an unknown type there is no rule to check against, and 0 is let through for every type as
  // a size not given.
  if (DataType() != ftUnknown && value != 0) CheckFieldSize(DataType(), value);
  TFieldDef::SetSize(value);
}

void TVARURUFieldDef::Assign(const TObject* source) {
  // The derived class is tested first, since such an object would also match the TFieldDef test
  // below and lose its texts, character case and compression.
  if (const auto* other = dynamic_cast<const TVARURUFieldDef*>(source)) {
    TFieldDef::Assign(source);
    SetFieldNo(other->FieldNo());
    defaultValue_ = other->defaultValue_;
    minValue_ = other->minValue_;
    maxValue_ = other->maxValue_;
    description_ = other->description_;
    charCase_ = other->charCase_;
    compression_ = other->compression_;
    return;
  }
  if (const auto* def = dynamic_cast<const TFieldDef*>(source)) {
    SetName(def->Name());
    // The base setters copy type and size as a pair, without the default size or the check. The
    // texts, case and compression of this object are left as they were.
    TFieldDef::SetDataType(def->DataType());
    TFieldDef::SetSize(def->Size());
    SetAttributes(def->Attributes());
    return;
  }
  TFieldDef::Assign(source);
}

TVARURUFieldDefs::TVARURUFieldDefs(TDataSet* table) : TFieldDefs(table, CollectionItemClassOf<TVARURUFieldDef>) {}

void TVARURUFieldDefs::Update(TCollectionItem* item) {
  TCollection::Update(item);
  // A collection owned by another kind of data set has no StoreDefs to mark, so nothing more
  // happens.
  if (auto* table = dynamic_cast<TVARURUTable*>(DataSet())) table->DefChanged();
}

std::string TVARURUIndexDef::Fields() const {
  return Options().Contains(ixExpression) ? std::string() : TIndexDef::Fields();
}

void TVARURUIndexDef::SetFields(const std::string& value) {
  TIndexOptions options = Options();
  // The flag goes first: while ixExpression is set, Fields would read empty and hide the new list.
  options.Exclude(ixExpression);
  TIndexDef::SetOptions(options);
  TIndexDef::SetFields(value);
}

void TVARURUIndexDef::SetDescFields(const std::string& value) {
  TIndexOptions options = Options();
  if (value.empty()) {
    options.Exclude(ixDescending);
  } else {
    options.Include(ixDescending);
  }
  // The base setter is used because this class's SetOptions would itself rewrite DescFields.
  TIndexDef::SetOptions(options);
  TIndexDef::SetDescFields(value);
}

void TVARURUIndexDef::SetOptions(TIndexOptions value) {
  TIndexDef::SetOptions(value);
  if (!value.Contains(ixDescending)) {
    TIndexDef::SetDescFields(std::string());
  } else if (DescFields().empty()) {
    // A descending index without named fields descends on all of them: "A;B" becomes DescFields
    // "A;B". BuildCreateInfo takes each key field's direction from this list, not from the option.
    TIndexDef::SetDescFields(TIndexDef::Fields());
  }
}

std::string TVARURUIndexDef::GetDisplayName() const {
  if (Name().empty() && Options().Contains(ixPrimary)) return "<Primary>";
  return TIndexDef::GetDisplayName();
}

void TVARURUIndexDef::Assign(const TObject* source) {
  TIndexDef::Assign(source);
  // A plain TIndexDef has no compression, so the present value stays.
  if (const auto* other = dynamic_cast<const TVARURUIndexDef*>(source)) compression_ = other->compression_;
}

TVARURUIndexDefs::TVARURUIndexDefs(TDataSet* table) : TIndexDefs(table, CollectionItemClassOf<TVARURUIndexDef>) {}

void TVARURUIndexDefs::Update(TCollectionItem* item) {
  TCollection::Update(item);
  if (auto* table = dynamic_cast<TVARURUTable*>(DataSet())) table->DefChanged();
}

TVARURUIndexDef* TVARURUIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  auto* def = static_cast<TVARURUIndexDef*>(TIndexDefs::Add(name, fields, options));
  // The base stores the options as they are: a descending index given by its options alone
  // must still name its descending fields, or it would be created ascending.
  def->SetOptions(options);
  return def;
}

void TVARURUFieldDef::DefineProperties(TFiler& filer) {
  TFieldDef::DefineProperties(filer);
  filer.DefineProperty(
      "Required",
      [this](TReader& reader) {
        // Works on a copy of the current attributes, so that only faRequired changes and the
        // others survive the load.
        TFieldAttributes attributes = Attributes();
        if (reader.ReadBoolean()) {
          attributes.Include(faRequired);
        } else {
          attributes.Exclude(faRequired);
        }
        SetAttributes(attributes);
      },
      nullptr, false);
}
