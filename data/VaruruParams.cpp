/*
 * Carries query parameters from SQL text to the byte block the engine reads, and back.
 * ParseSQLParams takes one statement off a script, puts ? for its named markers and can add a
 * parameter for each; parameters of the same name share the state of the first, found through
 * ParamRef and cached until the collection changes. BuildParamBlock plans the slots before it
 * writes flags, values and BLOBs, while ReadParamBlock and ReadLegacyParamData rebuild parameters,
 * both using DecodeValue. The encodings in WriteValue and DecodeValue must stay in step, as must
 * the two type maps.
 */
#include "data/VaruruParams.h"

#include <algorithm>
#include <cmath>

#include "data/DataMessages.h"
#include "data/VaruruDataSet.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/core/FieldDefinition.h"
#include "engine/sql/QueryParamBlock.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/Bcd.h"
#include "platform/classlib/ComponentStreaming.h"
#include "platform/classlib/Params.h"
#include "platform/classlib/StringList.h"
#include "platform/classlib/Streams.h"
#include "platform/dataset/DBCommon.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/dataset/Field.h"
#include "platform/text/Cp932.h"

// ---- TVARURUParam ----------------------------------------------------------------------------

TVARURUParam::TVARURUParam(TCollection* collection) : TCollectionItem(collection) {}

// Gives the item that holds the shared state: the first in the collection with this name, ignoring
// case, or the item itself when it is unnamed or alone. With two items called ID, setting the
// second writes to the first. The answer is cached, so whatever changes names or membership must
// lead to ResetRef.
TVARURUParam* TVARURUParam::ParamRef() {
  if (ref_ == nullptr) {
    auto* params = dynamic_cast<TVARURUParams*>(Collection());
    TVARURUParam* first = (params != nullptr && !name_.empty()) ? params->FindParam(name_) : nullptr;
    ref_ = first != nullptr ? first : this;
  }
  return ref_;
}

void TVARURUParam::SetName(const std::string& value) {
  name_ = value;
  // A new name can change which items share state; Changed(true) leads to Update, which drops the
  // cached references.
  Changed(true);
}

void TVARURUParam::SetDataType(TFieldType value) {
  TVARURUParam* p = ParamRef();
  p->dataType_ = value;
  auto* params = dynamic_cast<TVARURUParams*>(Collection());
  const TComponent* owner = params != nullptr ? params->OwnerComponent() : nullptr;
  // Outside a designer the stored value stays as it is under the new type; conversion is for a
  // non-null value of a component being designed.
  if (owner == nullptr || !owner->ComponentState().Contains(csDesigning) || p->null_) return;
  // A designer keeps the value only when it reads as the new type.
  try {
    switch (value) {
      case ftString: case ftFixedChar: case ftWideString: case ftMemo: p->value_ = Variant(p->value_.AsString()); break;
      case ftSmallint: case ftWord: case ftInteger: case ftAutoInc: p->value_ = Variant(p->value_.AsInteger()); break;
      case ftLargeint: p->value_ = Variant(p->value_.AsInt64()); break;
      case ftBoolean: p->value_ = Variant(p->value_.AsBoolean()); break;
      case ftFloat: p->value_ = Variant(p->value_.AsFloat()); break;
      case ftCurrency: case ftBCD: p->value_ = Variant(p->value_.AsCurrency()); break;
      case ftDate: case ftTime: case ftDateTime: p->value_ = VarFromDateTime(p->value_.AsDateTime()); break;
      default: p->Clear(); break;
    }
  } catch (const Exception&) {
    p->Clear();
  }
}

void TVARURUParam::SetBound(bool value) {
  TVARURUParam* p = ParamRef();
  p->bound_ = value;
}

void TVARURUParam::SetValue(const Variant& value) {
  TVARURUParam* p = ParamRef();
  if (p != this) {
    p->SetValue(value);
    return;
  }
  // An empty variant unbinds the parameter, while a Null variant binds it as null.
  bound_ = !value.IsEmpty();
  null_ = VarIsNullOrEmpty(value);
  // A declared type wins over the variant's: an ftString parameter given the integer 5 stays
  // ftString and is later sent as the text 5.
  if (dataType_ == ftUnknown) dataType_ = FieldTypeOfVarType(value.VType());
  value_ = value;
}

void TVARURUParam::Clear() {
  TVARURUParam* p = ParamRef();
  // Type and bound flag are kept, so BuildParamBlock can still describe a null by its type.
  p->null_ = true;
  p->value_ = Variant();
}

void TVARURUParam::SetTypedValue(TFieldType type, const Variant& value) {
  // Set before the value, because SetValue would otherwise derive a type from the variant, and the
  // string, memo and BLOB setters pass the same kind of text variant.
  dataType_ = type;
  SetValue(value);
}

void TVARURUParam::SetAsString(const std::string& value) { SetTypedValue(ftString, Variant(value)); }
void TVARURUParam::SetAsMemo(const std::string& value) { SetTypedValue(ftMemo, Variant(value)); }
void TVARURUParam::SetAsBlob(const std::string& bytes) { SetTypedValue(ftBlob, Variant(bytes)); }
void TVARURUParam::SetAsInteger(int32_t value) { SetTypedValue(ftInteger, Variant::FromInteger(value)); }
void TVARURUParam::SetAsSmallInt(int16_t value) { SetTypedValue(ftSmallint, Variant::FromSmallint(value)); }
void TVARURUParam::SetAsWord(uint16_t value) { SetTypedValue(ftWord, Variant::FromWord(value)); }
void TVARURUParam::SetAsLargeInt(int64_t value) { SetTypedValue(ftLargeint, Variant(value)); }
void TVARURUParam::SetAsBoolean(bool value) { SetTypedValue(ftBoolean, Variant(value)); }
void TVARURUParam::SetAsFloat(double value) { SetTypedValue(ftFloat, Variant(value)); }
void TVARURUParam::SetAsCurrency(Currency value) { SetTypedValue(ftCurrency, Variant(value)); }
void TVARURUParam::SetAsBCD(Currency value) { SetTypedValue(ftBCD, Variant(value)); }
void TVARURUParam::SetAsDate(TDateTime value) { SetTypedValue(ftDate, VarFromDateTime(value)); }
void TVARURUParam::SetAsTime(TDateTime value) { SetTypedValue(ftTime, VarFromDateTime(value)); }
void TVARURUParam::SetAsDateTime(TDateTime value) { SetTypedValue(ftDateTime, VarFromDateTime(value)); }

std::string TVARURUParam::AsString() const {
  const TVARURUParam* p = ParamRef();
  if (p->null_) return {};
  if (p->value_.VType() == varBoolean) return p->value_.AsBoolean() ? "True" : "False";
  return p->value_.AsString();
}
int32_t TVARURUParam::AsInteger() const { return IsNull() ? 0 : ParamRef()->value_.AsInteger(); }
int64_t TVARURUParam::AsLargeInt() const { return IsNull() ? 0 : ParamRef()->value_.AsInt64(); }
bool TVARURUParam::AsBoolean() const { return IsNull() ? false : ParamRef()->value_.AsBoolean(); }
double TVARURUParam::AsFloat() const { return IsNull() ? 0.0 : ParamRef()->value_.AsFloat(); }
Currency TVARURUParam::AsCurrency() const { return IsNull() ? Currency{} : ParamRef()->value_.AsCurrency(); }
TDateTime TVARURUParam::AsDateTime() const { return IsNull() ? TDateTime{} : ParamRef()->value_.AsDateTime(); }

void TVARURUParam::LoadFromStream(TStream& stream, TFieldType blobType) {
  dataType_ = blobType;
  // A repeated name stores in the first item, and SetValue keeps a type already known there, so
  // that item needs the BLOB type too.
  ParamRef()->dataType_ = blobType;
  stream.SetPosition(0);
  std::string bytes(static_cast<size_t>(stream.Size()), '\0');
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), bytes.size());
  SetValue(Variant(std::move(bytes)));
}

void TVARURUParam::AssignParam(const TVARURUParam& source) {
  // The type goes first so that SetValue does not derive one; the bound flag goes after the value
  // because SetValue sets it itself. The name is last, so the state lands in the item ParamRef
  // finds under the old name.
  SetDataType(source.DataType());
  if (source.IsNull()) {
    Clear();
  } else {
    SetValue(source.Value());
  }
  SetBound(source.Bound());
  name_ = source.Name();
}

void TVARURUParam::AssignField(const TField& field) {
  TFieldType type = field.DataType();
  if (type == ftMemo && field.Size() > static_cast<int>(MaxParamStringSize)) type = ftString;
  SetDataType(type);
  if (field.IsNull()) {
    Clear();
  } else {
    SetValue(field.Value());
  }
  SetBound(true);
  name_ = field.FieldName();
}

void TVARURUParam::Assign(const TObject* source) {
  if (const auto* param = dynamic_cast<const TVARURUParam*>(source)) {
    AssignParam(*param);
  } else if (const auto* other = dynamic_cast<const TParam*>(source)) {
    SetDataType(other->DataType());
    if (other->IsNull()) {
      Clear();
    } else {
      SetValue(other->Value());
    }
    SetBound(other->Bound());
    name_ = other->Name();
  } else if (const auto* field = dynamic_cast<const TField*>(source)) {
    AssignField(*field);
  } else if (const auto* strings = dynamic_cast<const TStrings*>(source)) {
    SetAsMemo(strings->Text());
  } else if (const auto* dataSet = dynamic_cast<const TVARURUDataSet*>(source)) {
    // A table or query: its stream image.
    TMemoryStream image;
    const_cast<TVARURUDataSet*>(dataSet)->SaveToStream(image);
    LoadFromStream(image, ftBlob);
  } else {
    TCollectionItem::Assign(source);
  }
}

void TVARURUParam::AssignTo(TObject* dest) const {
  if (auto* field = dynamic_cast<TField*>(dest)) {
    field->SetValue(Value());
  } else if (auto* other = dynamic_cast<TParam*>(dest)) {
    TCollection* owner = other->Collection();
    if (owner != nullptr) owner->BeginUpdate();
    other->SetDataType(DataType());
    if (IsNull()) {
      other->Clear();
    } else {
      other->SetValue(Value());
    }
    other->SetBound(Bound());
    other->SetName(name_);
    if (owner != nullptr) owner->EndUpdate();
  } else if (auto* dataSet = dynamic_cast<TVARURUDataSet*>(dest)) {
    // The parameter's bytes as the data set's stream image.
    const std::string bytes = AsBlob();
    TMemoryStream image;
    if (!bytes.empty()) image.WriteBuffer(bytes.data(), bytes.size());
    image.SetPosition(0);
    dataSet->LoadFromStream(image);
  } else {
    TCollectionItem::AssignTo(dest);
  }
}

std::string TVARURUParam::GetDisplayName() const {
  return name_.empty() ? TCollectionItem::GetDisplayName() : name_;
}

// ---- TVARURUParams ---------------------------------------------------------------------------

TVARURUParams::TVARURUParams(TComponent* owner)
    : TCollection(CollectionItemClassOf<TVARURUParam>), owner_(owner) {}

// Emptied here because, once the base destructor runs, calls to Notify and Update no longer reach
// the overrides of this class.
TVARURUParams::~TVARURUParams() { Clear(); }

TPersistent* TVARURUParams::GetOwner() const { return owner_; }

TVARURUParam* TVARURUParams::Items(int index) const {
  // Gives the holder of the shared state, not the raw item: for a repeated name, two indexes
  // return the same object, which is how BuildParamBlock writes one value into both slots.
  return static_cast<TVARURUParam*>(TCollection::Items(index))->ParamRef();
}

TVARURUParam* TVARURUParams::Add() { return static_cast<TVARURUParam*>(TCollection::Add()); }

TVARURUParam* TVARURUParams::FindParam(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    // Raw items, not Items(): that would call ParamRef, which calls FindParam, and the two would
    // recurse without end.
    auto* p = static_cast<TVARURUParam*>(TCollection::Items(i));
    if (AnsiSameText(p->Name(), name)) return p;
  }
  return nullptr;
}

TVARURUParam* TVARURUParams::ParamByName(const std::string& name) const {
  TVARURUParam* p = FindParam(name);
  if (p == nullptr) DatabaseErrorFmt(SQueryParamNotFound, {name}, owner_);
  return p;
}

void TVARURUParams::AssignValues(const TVARURUParams& source) {
  for (int i = 0; i < source.Count(); ++i) {
    auto* from = static_cast<TVARURUParam*>(source.TCollection::Items(i));
    // Matched by name, not position; a source parameter without a namesake is skipped, and
    // parameters here that the source lacks keep their values.
    if (TVARURUParam* to = FindParam(from->Name())) to->Assign(from);
  }
}

bool TVARURUParams::IsEqual(const TVARURUParams& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    const TVARURUParam* a = Items(i);
    const TVARURUParam* b = other.Items(i);
    const Variant va = a->Value();
    const Variant vb = b->Value();
    // Compared before the values, so the integer 1 and the text 1 count as different even where
    // Variant would convert one to the other.
    if (va.VType() != vb.VType()) return false;
    if (!(va.IsEmpty() && vb.IsEmpty())) {
      try {
        if (!(va == vb)) return false;
      } catch (const Exception&) {
        return false;  // arrays do not compare
      }
    }
    if (a->Name() != b->Name() || a->DataType() != b->DataType() || a->IsNull() != b->IsNull() ||
        a->Bound() != b->Bound()) {
      return false;
    }
  }
  return true;
}

void TVARURUParams::Update(TCollectionItem* /*item*/) {
  for (int i = 0; i < Count(); ++i) static_cast<TVARURUParam*>(TCollection::Items(i))->ResetRef();
}

void TVARURUParams::Notify(TCollectionItem* item, TCollectionNotification action) {
  // An item leaving must not stay anyone's ParamRef.
  for (int i = 0; i < Count(); ++i) static_cast<TVARURUParam*>(TCollection::Items(i))->ResetRef();
  if (action != cnAdded && item != nullptr) static_cast<TVARURUParam*>(item)->ResetRef();
}

// ---- Engine types ----------------------------------------------------------------------------

void ParamEngineType(TFieldType type, uint8_t& dataType, uint8_t& subType) {
  // Several field types fold into one engine type, and the subtype keeps some apart: ftCurrency
  // and ftFloat are both dtFloat, the first with stMoney. ftGuid gets the same pair as ftString,
  // so the two cannot be told apart when read back. A type without a case yields dtUnknown, which
  // PlanSlot and BuildFunctionList turn into an error.
  subType = 0;
  switch (type) {
    case ftString: case ftGuid: dataType = dtString; break;
    case ftSmallint: dataType = dtSmallInt; break;
    case ftInteger: dataType = dtInteger; break;
    case ftWord: dataType = dtWord; break;
    case ftBoolean: dataType = dtBoolean; break;
    case ftFloat: dataType = dtFloat; break;
    case ftCurrency: dataType = dtFloat; subType = stMoney; break;
    case ftBCD: dataType = dtBCD; break;
    case ftDate: dataType = dtDate; break;
    case ftTime: dataType = dtTime; break;
    case ftDateTime: dataType = dtTimeStamp; break;
    case ftBytes: dataType = dtBytes; break;
    case ftVarBytes: dataType = dtVarBytes; break;
    case ftAutoInc: dataType = dtInteger; subType = stAutoInc; break;
    case ftBlob: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: case ftOraBlob: case ftOraClob:
      dataType = dtBlob;
      break;
    case ftMemo: case ftFmtMemo: dataType = dtBlob; subType = stMemo; break;
    case ftGraphic: dataType = dtBlob; subType = stGraphic; break;
    case ftFixedChar: dataType = dtString; subType = stFixedChar; break;
    case ftWideString: dataType = dtString; subType = stWideString; break;
    case ftLargeint: dataType = dtLargeInt; break;
    case ftCursor: dataType = 17; break;
    case ftADT: dataType = 20; break;
    case ftArray: dataType = 21; break;
    case ftReference: dataType = 22; break;
    case ftDataSet: dataType = 23; break;
    default: dataType = dtUnknown; break;
  }
}

TFieldType FieldTypeOfEngineType(uint8_t dataType, uint8_t subType) {
  if (dataType == dtString || dataType == dtBytes || dataType == dtVarBytes) {
    if (subType == stFixedChar) return ftFixedChar;
    if (subType == stWideString) return ftWideString;
    if (subType == stGuid) return ftGuid;
  }
  switch (dataType) {
    case dtString: return ftString;
    case dtDate: return ftDate;
    case dtBlob:
      if (subType == stMemo || subType == 24 || subType == 33) return ftMemo;
      return subType == stGraphic ? ftGraphic : ftBlob;
    case dtBoolean: return ftBoolean;
    case dtSmallInt: return ftSmallint;
    case dtInteger: return subType == stAutoInc ? ftAutoInc : ftInteger;
    case dtFloat: return subType == stMoney ? ftCurrency : ftFloat;
    case dtBCD: return ftBCD;
    case dtBytes: return ftBytes;
    case dtTime: return ftTime;
    case dtTimeStamp: return ftDateTime;
    case dtWord: return ftWord;
    case 13: return ftInteger;
    case dtVarBytes: return ftVarBytes;
    case 18: case 19: return ftLargeint;
    case 20: return ftADT;
    case 21: return ftArray;
    case 22: return ftReference;
    case 23: return ftDataSet;
    default: return ftUnknown;
  }
}

// ---- The scanner -----------------------------------------------------------------------------

namespace {

bool IsNameChar(unsigned char c) {
  // Bytes from 128 up count as letters so that names in two-byte scripts work. The argument is
  // unsigned because a plain char may be negative there.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         (c >= 128 && c <= 254) || c == '!' || c == '$' || c == '@';
}

// The length of the character at i: 2 for a lead byte followed by another byte.
size_t CharLength(const std::string& s, size_t i) { return mbcs::CharLength(s, i); }

// Past any "/*" ... "*/" comments at i (an unterminated one runs to the end).
size_t SkipComments(const std::string& s, size_t i) {
  while (i + 1 < s.size() && s[i] == '/' && s[i + 1] == '*') {
    const size_t end = s.find("*/", i + 2);
    i = end == std::string::npos ? s.size() : end + 2;
  }
  return i;
}

// Copies the characters from i up to and including the closer (or to the end) into out;
// with doubled, two closers in a row are copied and go on. Returns the index after.
size_t CopyEnclosed(const std::string& s, size_t i, char closer, bool doubled, std::string& out) {
  out += s[i++];
  while (i < s.size()) {
    const size_t n = CharLength(s, i);
    // The length test matters: in code page 932 the second byte of a character can be 0x5D, the
    // code of ], and must not end the text.
    if (n == 1 && s[i] == closer) {
      // In 'it''s' the middle pair is copied whole and the scan stays inside the literal; the
      // quote after the s ends it.
      if (doubled && i + 1 < s.size() && s[i + 1] == closer) {
        out.append(2, closer);
        i += 2;
        continue;
      }
      out += closer;
      return i + 1;
    }
    out.append(s, i, n);
    i += n;
  }
  return i;
}

// The name after a ":" at i (just past the colon); returns the index after it.
size_t ReadParamName(const std::string& s, size_t i, std::string& name) {
  if (i < s.size() && (s[i] == '"' || s[i] == '[')) {
    const char closer = s[i] == '"' ? '"' : ']';
    const bool doubled = closer == '"';
    ++i;
    while (i < s.size()) {
      const size_t n = CharLength(s, i);
      if (n == 1 && s[i] == closer) {
        // Here the pair shrinks to one character, as the name is wanted without its quoting:
        // :"a""b" yields a"b.
        if (doubled && i + 1 < s.size() && s[i + 1] == closer) {
          name += closer;
          i += 2;
          continue;
        }
        return i + 1;
      }
      name.append(s, i, n);
      i += n;
    }
    return i;
  }
  // An unquoted name ends at the first byte that IsNameChar rejects: :ID) yields ID and leaves the
  // index at the bracket. A two-byte character is taken whole after a test of its first byte.
  while (i < s.size() && IsNameChar(static_cast<unsigned char>(s[i]))) {
    const size_t n = CharLength(s, i);
    name.append(s, i, n);
    i += n;
  }
  return i;
}

}  // namespace

// Takes one statement per call. position counts from 1, with 0 also meaning the start, and comes
// back pointing at the next statement. For "A; B" the first call gives A and position 4, the
// second gives B and position 5, one past the length, which tells a caller that the text is used
// up.
void ParseSQLParams(TVARURUParams* params, const std::string& sql, size_t& position, std::string& statement,
                    bool createParams) {
  if (createParams && params != nullptr) params->Clear();
  statement.clear();
  size_t i = position == 0 ? 0 : position - 1;
  while (i < sql.size()) {
    i = SkipComments(sql, i);
    if (i >= sql.size()) break;
    const char c = sql[i];
    const size_t n = CharLength(sql, i);
    // Two-byte characters go over whole, or a second byte equal to [ would start a bracketed name.
    if (n == 2) {
      statement.append(sql, i, 2);
      i += 2;
    } else if (c == ';') {
      // The semicolon is not copied. Spaces, line ends and comments after it are passed now, so
      // that position lands on the next statement's first character or past the end of the text.
      ++i;
      for (;;) {
        while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\r' || sql[i] == '\n')) ++i;
        const size_t after = SkipComments(sql, i);
        if (after == i) break;
        i = after;
      }
      break;
    } else if (c == '\'' || c == '"') {
      i = CopyEnclosed(sql, i, c, true, statement);
    } else if (c == '[') {
      i = CopyEnclosed(sql, i, ']', false, statement);
    } else if (c == ':') {
      std::string name;
      i = ReadParamName(sql, i + 1, name);
      statement += '?';
      // An item is added for a repeated name too: "a = :X or b = :X" becomes "a = ? or b = ?" with
      // two items X, one for each ?, and ParamRef makes them share a value.
      if (createParams && params != nullptr && !name.empty()) params->Add()->SetName(name);
    } else {
      statement += c;
      ++i;
    }
  }
  position = i + 1;
}

// ---- The parameter block ---------------------------------------------------------------------

namespace {

bool IsStringKind(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftWideString || t == ftGuid; }
// Depends on the order of TFieldType: a type moved into or out of this span changes how its value
// is stored.
bool IsBlobKind(TFieldType t) { return t >= ftBlob && t <= ftTypedBinary; }

// One parameter's place in the block, worked out before anything is written.
struct TSlotPlan {
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint32_t Size = 0;
  bool Blob = false;
  std::string Text;  // string kinds and BLOBs: the bytes
};

TSlotPlan PlanSlot(const TVARURUParam& p, const TComponent* owner) {
  TSlotPlan plan;
  const TFieldType type = p.DataType();
  if (IsStringKind(type) || IsBlobKind(type)) plan.Text = p.AsString();
  ParamEngineType(type, plan.DataType, plan.SubType);
  // Text too long for a string slot is sent as a memo BLOB, so ReadParamBlock brings the parameter
  // back as ftMemo and not ftString.
  if (IsStringKind(type) && plan.Text.size() > MaxParamStringSize) {
    plan.DataType = dtBlob;
    plan.SubType = stMemo;
    plan.Blob = true;
  } else if (IsBlobKind(type)) {
    plan.Blob = true;
  }
  if (plan.DataType == dtUnknown) DatabaseErrorFmt(SNoParameterType, {p.Name()}, owner);
  if (plan.Blob) {
    plan.Size = 8;
    return plan;
  }
  switch (type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid:
      // One more for the closing zero: "abc" plans 4 bytes and takes 5 with its flag.
      plan.Size = static_cast<uint32_t>(plan.Text.size()) + 1;
      break;
    case ftSmallint: case ftWord: case ftBoolean: plan.Size = 2; break;
    case ftInteger: case ftDate: case ftTime: case ftAutoInc: plan.Size = 4; break;
    case ftFloat: case ftCurrency: case ftDateTime: case ftLargeint: plan.Size = 8; break;
    case ftBCD: plan.Size = TBcd::Size; break;
    case ftBytes: case ftVarBytes: {
      const Variant v = p.Value();
      // Like strings, byte arrays get one spare byte at the end, which DecodeValue takes off
      // again. A value that is not an array gets size 0, which WriteValue treats as null.
      plan.Size = v.IsArray() ? static_cast<uint32_t>(v.ByteData().size()) + 1 : 0;
      break;
    }
    case ftUnknown: DatabaseErrorFmt(SUnknownFieldType, {p.Name()}, owner);
    default: DatabaseErrorFmt(SUnsupportedFieldType, {p.Name()}, owner);
  }
  return plan;
}

// The value of p after the flag byte at slot, by its data type; false when it has none to
// write (a null, or a string that is empty once its trailing blanks are cut).
bool WriteValue(const TVARURUParam& p, const TSlotPlan& plan, uint8_t* value, TQueryParamBlock& block) {
  if (p.IsNull()) return false;
  if (plan.Blob) {
    block.Blobs.push_back(plan.Text);
    PutU32(value, static_cast<uint32_t>(plan.Text.size()));
    // The slot holds the length and then this number, taken after the push, so the first BLOB is
    // number 1.
    PutU32(value + 4, static_cast<uint32_t>(block.Blobs.size()));
    return true;
  }
  switch (p.DataType()) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: {
      std::string text = plan.Text;
      // Trailing blanks are cut unless the type is fixed-length: "ab  " is stored as ab, with the
      // rest of its planned 5 bytes zero, and a string of blanks alone is sent as null.
      if (plan.SubType != stFixedChar) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (text.empty()) return false;
      }
      std::copy(text.begin(), text.end(), value);
      value[text.size()] = 0;
      return true;
    }
    case ftSmallint: PutI16(value, static_cast<int16_t>(p.AsInteger())); return true;
    case ftWord: PutU16(value, static_cast<uint16_t>(p.AsInteger())); return true;
    case ftBoolean: PutU16(value, p.AsBoolean() ? 0xFFFF : 0); return true;
    case ftInteger: case ftAutoInc: PutI32(value, p.AsInteger()); return true;
    case ftFloat: case ftCurrency: PutF64(value, p.AsFloat()); return true;
    case ftLargeint: PutI64(value, p.AsLargeInt()); return true;
    case ftBCD: {
      const std::optional<TBcd> bcd = CurrToBcd(p.AsCurrency(), 32, 4);
      if (!bcd) return false;
      bcd->ToBytes(std::span<uint8_t, TBcd::Size>(value, TBcd::Size));
      return true;
    }
    // A date is stored as a day count and a time as milliseconds since midnight, the two halves of
    // a TTimeStamp; ftDateTime joins them into one count of milliseconds held as a double.
    case ftDate: PutI32(value, DateTimeToTimeStamp(p.AsDateTime()).Date); return true;
    case ftTime: PutI32(value, DateTimeToTimeStamp(p.AsDateTime()).Time); return true;
    case ftDateTime: PutF64(value, TimeStampToMSecs(DateTimeToTimeStamp(p.AsDateTime()))); return true;
    case ftBytes: case ftVarBytes: {
      if (plan.Size == 0) return false;
      const Variant v = p.Value();
      const auto bytes = v.ByteData();
      std::copy(bytes.begin(), bytes.end(), value);
      return true;
    }
    default: return false;
  }
}

// The bytes a value of the type takes in a slot (0 for the sized kinds).
size_t FixedValueSize(TFieldType type) {
  // These sizes must match those in PlanSlot, since DecodeValue relies on them to tell whether a
  // slot is big enough to read.
  switch (type) {
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftFloat: case ftCurrency: case ftDateTime: case ftLargeint: return 8;
    case ftBCD: return TBcd::Size;
    default: return 0;
  }
}

// The value of a slot (after its flag byte) of size bytes, by data type; BLOB kinds are the
// callers' business.
void DecodeValue(TVARURUParam& p, TFieldType type, const uint8_t* v, size_t size) {
  if (size < FixedValueSize(type)) {
    p.Clear();  // a slot too small for its type holds nothing readable
    return;
  }
  switch (type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: {
      const auto* end = std::find(v, v + size, uint8_t{0});
      p.SetValue(Variant(std::string(v, end)));
      break;
    }
    case ftSmallint: p.SetValue(Variant::FromSmallint(GetI16(v))); break;
    case ftWord: p.SetValue(Variant::FromWord(GetU16(v))); break;
    case ftBoolean: p.SetValue(Variant(GetU16(v) != 0)); break;
    case ftInteger: case ftAutoInc: p.SetValue(Variant::FromInteger(GetI32(v))); break;
    case ftFloat: p.SetValue(Variant(GetF64(v))); break;
    // Rounded, not cut: a double can land a hair below the exact scaled amount, and cutting would
    // lose one unit of the last decimal.
    case ftCurrency: p.SetValue(Variant(Currency::FromScaled(std::llround(GetF64(v) * Currency::Scale)))); break;
    case ftLargeint: p.SetValue(Variant(GetI64(v))); break;
    case ftBCD: {
      const TBcd bcd = TBcd::FromBytes(std::span<const uint8_t, TBcd::Size>(v, TBcd::Size));
      const std::optional<Currency> c = BcdToCurr(bcd);
      if (c) p.SetValue(Variant(*c)); else p.Clear();
      break;
    }
    case ftDate: p.SetValue(VarFromDateTime(TimeStampToDateTime(TTimeStamp{0, GetI32(v)}))); break;
    // DateDelta is the day on which TDateTime counts zero, so the result carries a time of day and
    // no date.
    case ftTime: p.SetValue(VarFromDateTime(TimeStampToDateTime(TTimeStamp{GetI32(v), DateDelta}))); break;
    case ftDateTime: p.SetValue(VarFromDateTime(TimeStampToDateTime(MSecsToTimeStamp(GetF64(v))))); break;
    case ftBytes: case ftVarBytes: {
      // The last byte is the spare one, so 4 bytes of slot make an array of 3, with bounds 0 to 2,
      // and a slot of 1 byte has no data and reads as null.
      if (size < 2) {
        p.Clear();
        break;
      }
      Variant bytes = VarArrayCreate({0, static_cast<int>(size) - 2}, varByte);
      std::copy(v, v + size - 1, bytes.ByteData().begin());
      p.SetValue(bytes);
      break;
    }
    default: p.Clear(); break;
  }
}

}  // namespace

// Works in two passes over the parameters: PlanSlot sizes and checks the slots, then the buffer is
// laid out and filled. Type errors and an oversized block therefore surface before a value is
// written, though the old contents of block are already gone by then.
uint16_t BuildParamBlock(const TVARURUParams& params, TQueryParamBlock& block) {
  const TComponent* owner = params.OwnerComponent();
  block.Descriptors.clear();
  block.Buffer.clear();
  block.Blobs.clear();
  const auto count = static_cast<size_t>(params.Count());
  if (count > TQueryParamBlock::MaxParams) DatabaseError(SParamBlockTooLarge, owner);
  std::vector<TSlotPlan> plans;
  plans.reserve(count);
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    plans.push_back(PlanSlot(*params.Items(static_cast<int>(i)), owner));
    total += plans.back().Size + 1;
    // Offsets are 16-bit: a larger block would wrap them and slots would overlap.
    if (total > TQueryParamBlock::MaxBufferSize) DatabaseError(SParamBlockTooLarge, owner);
  }
  // Zero filling matters: it leaves the values of nulls, the spare byte of arrays and the tail of
  // shortened strings at zero. The buffer must keep its size from here on, as WriteValue gets a
  // pointer into it.
  block.Buffer.assign(total, 0);
  block.Descriptors.resize(count);
  size_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    const TVARURUParam& p = *params.Items(static_cast<int>(i));
    const TSlotPlan& plan = plans[i];
    TFieldDefinition& d = block.Descriptors[i];
    d.FieldNo = static_cast<uint16_t>(i + 1);
    d.Name = p.Name().substr(0, mbcs::FitLength(p.Name(), TFieldDefinition::MaxNameLength));
    d.DataType = plan.DataType;
    d.SubType = plan.SubType;
    d.Size = static_cast<uint16_t>(plan.Size);
    d.DataSize = static_cast<uint16_t>(plan.Size);
    d.Decimals = plan.DataType == dtBCD ? 4 : 0;
    // An ftInteger, the string "abc" and an ftFloat lie at 0, 5 and 10 and take 19 bytes together.
    d.Offset = static_cast<uint16_t>(offset);
    block.Buffer[offset] = WriteValue(p, plan, block.Buffer.data() + offset + 1, block) ? 1 : 0;
    offset += plan.Size + 1;
  }
  return static_cast<uint16_t>(count);
}

void ReadParamBlock(TVARURUParams& params, uint16_t count, const TQueryParamBlock& block) {
  params.Clear();
  for (size_t i = 0; i < count && i < block.Descriptors.size(); ++i) {
    const TFieldDefinition& d = block.Descriptors[i];
    TVARURUParam* p = params.Add();
    p->SetName(d.Name);
    const TFieldType type = FieldTypeOfEngineType(d.DataType, d.SubType);
    // The name is in place first, since SetDataType resolves ParamRef by it. With a repeated name,
    // type and value go to the first item, so the last slot decides what it holds.
    p->SetDataType(type);
    const size_t size = d.DataType == dtBlob ? 8 : d.Size;
    // The bounds test comes first and guards the flag read beside it; a slot that runs past the
    // buffer is read as null.
    if (d.Offset + size + 1 > block.Buffer.size() || block.Buffer[d.Offset] == 0) {
      p->Clear();
      continue;
    }
    const uint8_t* v = block.Buffer.data() + d.Offset + 1;
    if (d.DataType == dtBlob) {
      const std::string* bytes = block.Blob(GetU32(v + 4));
      const uint32_t length = GetU32(v);
      // A BLOB that is missing or shorter than its stated length is read as null, not cut short.
      if (bytes == nullptr || length > bytes->size()) {
        p->Clear();
      } else {
        p->SetValue(Variant(bytes->substr(0, length)));
      }
      continue;
    }
    DecodeValue(*p, type, v, size);
  }
}

// ---- The legacy "Data" property ----------------------------------------------------------------

void ReadLegacyParamData(TStream& stream, TVARURUParams& params) {
  const int64_t total = stream.Size();
  const auto take = [&](void* out, uint64_t count) {
    if (count > static_cast<uint64_t>(total - stream.Position())) throw EReadError("Parameter data is truncated");
    if (count > 0) stream.ReadBuffer(out, static_cast<size_t>(count));
  };
  const auto takeU32 = [&] {
    uint8_t b[4];
    take(b, 4);
    return GetU32(b);
  };
  const auto takeU8 = [&] {
    uint8_t b = 0;
    take(&b, 1);
    return b;
  };
  // Layout read below: a 32-bit count, then for each parameter a 32-bit name length, the name, a
  // type byte, a 32-bit value size and the value unless the type is unknown, a null byte and a
  // bound byte.
  params.BeginUpdate();
  try {
    params.Clear();
    const uint32_t count = takeU32();
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t nameLength = takeU32();
      // Tested before the string is allocated, so a damaged length cannot ask for up to 4 GB.
      if (nameLength > static_cast<uint64_t>(total - stream.Position())) throw EReadError("Parameter data is truncated");
      std::string name(nameLength, '\0');
      take(name.data(), nameLength);
      const uint8_t typeByte = takeU8();
      const TFieldType type = typeByte < kFieldTypeCount ? static_cast<TFieldType>(typeByte) : ftUnknown;
      TVARURUParam* p = params.Add();
      p->SetName(name);
      p->SetDataType(type);
      // With an unknown type no size or value is read; the null and bound bytes come next.
      if (type != ftUnknown) {
        const uint32_t size = takeU32();
        if (size > static_cast<uint64_t>(total - stream.Position())) throw EReadError("Parameter data is truncated");
        std::vector<uint8_t> bytes(size);
        take(bytes.data(), size);
        if (IsBlobKind(type)) {
          p->SetValue(Variant(std::string(bytes.begin(), bytes.end())));
        } else {
          DecodeValue(*p, type, bytes.data(), bytes.size());
        }
      }
      // Both flags are applied after the value, because SetValue would overwrite them.
      if (takeU8() != 0) p->Clear();
      p->SetBound(takeU8() != 0);
    }
  } catch (...) {
    params.EndUpdate();
    throw;
  }
  params.EndUpdate();
}

void TVARURUParams::DefineProperties(TFiler& filer) {
  TCollection::DefineProperties(filer);
  // Read only: older form files carry the values here.
  filer.DefineBinaryProperty("Data", [this](TStream& stream) { ReadLegacyParamData(stream, *this); }, nullptr, false);
}
