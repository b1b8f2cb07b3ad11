/*
 * Holds named, typed statement parameters as collection items whose values are variants. The typed
 * setters tag the data type and pass through SetTyped to SetValue, which decides whether the
 * parameter is bound; the typed getters convert the variant when read and turn null into a zero or
 * empty result. The collection finds items by name, and the list calls build on that lookup, so an
 * unknown name raises there but is skipped when values are copied from another collection. The
 * constructors make sure both classes are registered before an instance is used.
 */
#include "platform/classlib/Params.h"

#include <mutex>
#include <vector>

#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/ClasslibMessages.h"
#include "platform/classlib/Rtti.h"
#include "platform/classlib/StringList.h"

namespace {

// The ';'-separated names of a list, blanks around each removed; empty names skipped.
std::vector<std::string> SplitNames(std::string_view names) {
  std::vector<std::string> out;
  size_t start = 0;
  // Start may equal the size, which still gives a valid empty piece; after the last piece it
  // becomes size + 1 and ends the loop. "A; B;" yields "A", "B" and an empty tail that is dropped.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    std::string name = Trim(names.substr(start, end - start));
    if (!name.empty()) out.push_back(std::move(name));
    start = end + 1;
  }
  return out;
}

}  // namespace

// Called from the constructors, so it runs often; the once flag keeps the registration to a single
// pass, also when threads create parameters together.
void RegisterParamClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterClass<TParam, TCollectionItem>("TParam")
        .Enum("DataType", FieldTypeIdents(), &TParam::DataType, &TParam::SetDataType)
        .Default(static_cast<int64_t>(ftUnknown))
        .String("Name", &TParam::Name, &TParam::SetName)
        .Integer("NumericScale", &TParam::NumericScale, &TParam::SetNumericScale)
        .Default(0)
        .Enum("ParamType", ParamTypeIdents(), &TParam::ParamType, &TParam::SetParamType)
        .Default(static_cast<int64_t>(ptUnknown))
        .Integer("Precision", &TParam::Precision, &TParam::SetPrecision)
        .Default(0)
        .Integer("Size", &TParam::Size, &TParam::SetSize)
        .Default(0)
        .Var("Value", &TParam::Value, &TParam::SetValue)
        .Stored([](const TParam& p) { return p.Bound(); });
    RegisterClass<TParams, TCollection>("TParams");
  });
}

// ---- TParam ----

TParam::TParam(TCollection* params) : TCollectionItem(params) { RegisterParamClasses(); }

TParam::TParam(TParams* params, TParamType paramType) : TCollectionItem(params), paramType_(paramType) {
  RegisterParamClasses();
}

// Copies the whole parameter, name included, not just its value. A string list becomes memo text,
// and any other source is left to the base class.
void TParam::Assign(const TObject* source) {
  if (const auto* other = dynamic_cast<const TParam*>(source)) {
    if (other == this) return;
    dataType_ = other->dataType_;
    if (other->IsNull()) {
      Clear();
    } else {
      value_ = other->value_;
    }
    // Copied directly, since neither Clear nor the plain value copy updates it; a null source that
    // was bound leaves this parameter bound too.
    bound_ = other->bound_;
    name_ = other->name_;
    paramType_ = other->paramType_;
    size_ = other->size_;
    precision_ = other->precision_;
    numericScale_ = other->numericScale_;
    return;
  }
  if (const auto* strings = dynamic_cast<const TStrings*>(source)) {
    SetAsMemo(strings->Text());
    return;
  }
  TCollectionItem::Assign(source);
}

// Drops the value only: data type, name and the bound flag stay as they were.
void TParam::Clear() { value_ = Variant(); }

// An empty variant unbinds the parameter. The data type is derived from the value only while it is
// still unknown, so a type set earlier survives values of another kind.
void TParam::SetValue(const Variant& value) {
  bound_ = !value.IsEmpty();
  if (dataType_ == ftUnknown) dataType_ = FieldTypeOfVarType(value.VType());
  value_ = value;
}

// The type goes in first so that SetValue finds it known and doesn't derive one from the variant.
// This is how memo, blob and plain string stay distinct although all three hold a string variant.
void TParam::SetTyped(TFieldType type, const Variant& value) {
  dataType_ = type;
  SetValue(value);
}

std::string TParam::AsString() const { return IsNull() ? std::string() : value_.AsString(); }

// A byte array is copied by length, so zero bytes inside it are kept; other values go through
// their text form.
std::string TParam::AsBlob() const {
  if (IsNull()) return {};
  if (value_.VType() == (varArray | varByte)) {
    const auto bytes = value_.ByteData();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return value_.AsString();
}

int32_t TParam::AsInteger() const { return IsNull() ? 0 : value_.AsInteger(); }
int64_t TParam::AsLargeInt() const { return IsNull() ? 0 : value_.AsInt64(); }
bool TParam::AsBoolean() const { return IsNull() ? false : value_.AsBoolean(); }
double TParam::AsFloat() const { return IsNull() ? 0.0 : value_.AsFloat(); }
Currency TParam::AsCurrency() const { return IsNull() ? Currency{} : value_.AsCurrency(); }
TDateTime TParam::AsDateTime() const { return IsNull() ? 0.0 : value_.AsDateTime(); }

void TParam::SetAsString(const std::string& value) { SetTyped(ftString, Variant(value)); }
void TParam::SetAsMemo(const std::string& value) { SetTyped(ftMemo, Variant(value)); }
void TParam::SetAsBlob(const std::string& bytes) { SetTyped(ftBlob, Variant(bytes)); }
void TParam::SetAsInteger(int32_t value) { SetTyped(ftInteger, Variant(static_cast<int>(value))); }
void TParam::SetAsSmallInt(int16_t value) { SetTyped(ftSmallint, Variant::FromSmallint(value)); }
void TParam::SetAsWord(uint16_t value) { SetTyped(ftWord, Variant::FromWord(value)); }
void TParam::SetAsLargeInt(int64_t value) { SetTyped(ftLargeint, Variant(value)); }
void TParam::SetAsBoolean(bool value) { SetTyped(ftBoolean, Variant(value)); }
void TParam::SetAsFloat(double value) { SetTyped(ftFloat, Variant(value)); }
void TParam::SetAsCurrency(Currency value) { SetTyped(ftCurrency, Variant(value)); }
// Builds the same variant as SetAsCurrency, so the value has the four decimals of a currency; only
// the data type differs.
void TParam::SetAsBCD(Currency value) { SetTyped(ftBCD, Variant(value)); }
void TParam::SetAsDate(TDateTime value) { SetTyped(ftDate, Variant::FromDate(value)); }
void TParam::SetAsTime(TDateTime value) { SetTyped(ftTime, Variant::FromDate(value)); }
void TParam::SetAsDateTime(TDateTime value) { SetTyped(ftDateTime, Variant::FromDate(value)); }

std::string TParam::GetDisplayName() const { return name_.empty() ? TCollectionItem::GetDisplayName() : name_; }

// ---- TParams ----

TParams::TParams(TPersistent* owner) : TCollection(&CollectionItemClassOf<TParam>), owner_(owner) {
  RegisterParamClasses();
}

// Linear search in index order: with duplicate names the lowest index wins. Returns null when
// nothing matches.
TParam* TParams::FindParam(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    TParam* p = Items(i);
    if (AnsiSameText(p->Name(), name)) return p;
  }
  return nullptr;
}

TParam* TParams::ParamByName(std::string_view name) const {
  if (TParam* p = FindParam(name)) return p;
  std::string message = FormatText(SParamNotFound, {name});
  // The owner may be null or not a component; the cast then gives null and the message goes out
  // without a prefix.
  if (const auto* component = dynamic_cast<const TComponent*>(owner_); component != nullptr && !component->Name().empty()) {
    message = component->Name() + ": " + message;
  }
  throw EDatabaseError(message);
}

// Does not look for an existing parameter of that name, so a repeated call adds another item.
TParam* TParams::CreateParam(TFieldType dataType, const std::string& name, TParamType paramType) {
  TParam* p = Add();
  p->SetDataType(dataType);
  p->SetName(name);
  p->SetParamType(paramType);
  return p;
}

// Matches by name, not position, and takes over type, size and direction along with the value.
// Names absent here are skipped, and parameters without a counterpart in the source keep their
// state.
void TParams::AssignValues(const TParams& source) {
  for (int i = 0; i < source.Count(); ++i) {
    const TParam* from = source.Items(i);
    if (TParam* to = FindParam(from->Name())) to->Assign(from);
  }
}

// Compares by position, so the same parameters in another order are unequal. Variant types must
// match exactly: an integer 1 and a float 1.0 differ. Direction, size, precision and scale are not
// compared.
bool TParams::IsEqual(const TParams& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    const TParam* a = Items(i);
    const TParam* b = other.Items(i);
    if (a->Value().VType() != b->Value().VType()) return false;
    if (!(a->Value().IsEmpty() && b->Value().IsEmpty())) {
      try {
        if (!(a->Value() == b->Value())) return false;
      } catch (const EVariantError&) {
        return false;  // arrays and values without a common type are not equal
      }
    }
    if (a->Name() != b->Name() || a->DataType() != b->DataType() || a->IsNull() != b->IsNull() ||
        a->Bound() != b->Bound()) {
      return false;
    }
  }
  return true;
}

// One name gives the bare value; "A;B" gives a variant array with bounds 0 to 1, in the order of
// the names. An unknown name raises through ParamByName.
Variant TParams::ParamValues(std::string_view names) const {
  const std::vector<std::string> list = SplitNames(names);
  if (list.size() == 1) return ParamByName(list[0])->Value();
  Variant values = VarArrayCreate({0, static_cast<int>(list.size()) - 1}, varVariant);
  for (size_t i = 0; i < list.size(); ++i) values.PutElement(static_cast<int>(i), ParamByName(list[i])->Value());
  return values;
}

void TParams::SetParamValues(std::string_view names, const Variant& values) {
  const std::vector<std::string> list = SplitNames(names);
  // A single name takes a non-array value whole; given an array, it falls through to the loop and
  // receives the first element.
  if (list.size() == 1 && !values.IsArray()) {
    ParamByName(list[0])->SetValue(values);
    return;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    // Offset from the array's own low bound, so arrays that don't start at 0 work: with low bound
    // 1, the second name reads element 2. Names are looked up one at a time, so an unknown one
    // raises after the earlier parameters have been set.
    ParamByName(list[i])->SetValue(values.GetElement(values.LowBound(1) + static_cast<int>(i)));
  }
}
