// The class library's parameters: TParam, a named value with a data type (a collection item),
// and TParams, the collection of them that queries and stored procedures carry. The engine
// components' own parameter classes assign to and from these.
#pragma once

#include <string>
#include <string_view>

#include "platform/classlib/Collections.h"
#include "platform/classlib/Currency.h"
#include "platform/classlib/DBTypes.h"
#include "platform/classlib/Variants.h"

class TParams;

class TParam : public TCollectionItem {
 public:
  // Joins the collection (nullptr: none); created through TParams::Add, CreateParam or here.
  explicit TParam(TCollection* params);
  TParam(TParams* params, TParamType paramType);

  // From a TParam: data type, value (cleared when the source is null), bound state, name,
  // parameter type, size, precision and scale. From a string list: AsMemo := its text.
  void Assign(const TObject* source) override;
  // The value becomes Empty (so the parameter is null); Bound stays.
  void Clear();

  const std::string& Name() const { return name_; }
  void SetName(const std::string& value) { name_ = value; }
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType value) { dataType_ = value; }
  TParamType ParamType() const { return paramType_; }
  void SetParamType(TParamType value) { paramType_ = value; }
  bool Bound() const { return bound_; }
  void SetBound(bool value) { bound_ = value; }
  int Size() const { return size_; }
  void SetSize(int value) { size_ = value; }
  int Precision() const { return precision_; }
  void SetPrecision(int value) { precision_ = value; }
  int NumericScale() const { return numericScale_; }
  void SetNumericScale(int value) { numericScale_ = value; }

  // True when the value is Null or Empty.
  bool IsNull() const { return VarIsNullOrEmpty(value_); }
  const Variant& Value() const { return value_; }
  // Bound := the value is not Empty; a parameter whose data type is still ftUnknown takes it
  // from the value's type (FieldTypeOfVarType); then the value is stored.
  void SetValue(const Variant& value);

  // Typed reads: the neutral value ("", 0, False, 0.0) when null, else the value converted
  // (conversion errors raise). AsString of a Boolean gives "True" or "False".
  std::string AsString() const;
  std::string AsMemo() const { return AsString(); }
  // The bytes of a byte array, or the value as text.
  std::string AsBlob() const;
  int32_t AsInteger() const;
  int32_t AsSmallInt() const { return AsInteger(); }
  int32_t AsWord() const { return AsInteger(); }
  int64_t AsLargeInt() const;
  bool AsBoolean() const;
  double AsFloat() const;
  Currency AsCurrency() const;
  Currency AsBCD() const { return AsCurrency(); }
  TDateTime AsDate() const { return AsDateTime(); }
  TDateTime AsTime() const { return AsDateTime(); }
  TDateTime AsDateTime() const;

  // Typed writes: set the data type named, then the value.
  void SetAsString(const std::string& value);     // ftString
  void SetAsMemo(const std::string& value);       // ftMemo
  void SetAsBlob(const std::string& bytes);       // ftBlob, the bytes as a string
  void SetAsInteger(int32_t value);               // ftInteger
  void SetAsSmallInt(int16_t value);              // ftSmallint
  void SetAsWord(uint16_t value);                 // ftWord
  void SetAsLargeInt(int64_t value);              // ftLargeint
  void SetAsBoolean(bool value);                  // ftBoolean
  void SetAsFloat(double value);                  // ftFloat
  void SetAsCurrency(Currency value);             // ftCurrency
  void SetAsBCD(Currency value);                  // ftBCD
  void SetAsDate(TDateTime value);                // ftDate
  void SetAsTime(TDateTime value);                // ftTime
  void SetAsDateTime(TDateTime value);            // ftDateTime

  // The name, or the inherited display name when it has none.
  std::string GetDisplayName() const override;

 private:
  void SetTyped(TFieldType type, const Variant& value);

  std::string name_;
  TFieldType dataType_ = ftUnknown;
  TParamType paramType_ = ptUnknown;
  Variant value_;       // Empty until a value is assigned
  bool bound_ = false;  // a value was assigned
  int size_ = 0;
  int precision_ = 0;
  int numericScale_ = 0;
};

class TParams : public TCollection {
 public:
  explicit TParams(TPersistent* owner = nullptr);

  TParam* Items(int index) const { return static_cast<TParam*>(TCollection::Items(index)); }
  TParam* Add() { return static_cast<TParam*>(TCollection::Add()); }
  // The first parameter whose name equals name ignoring case; nullptr when none.
  TParam* FindParam(std::string_view name) const;
  // FindParam, else EDatabaseError "Parameter '%s' not found" (prefixed "<owner name>: " when
  // the owner is a named component).
  TParam* ParamByName(std::string_view name) const;
  TParam* CreateParam(TFieldType dataType, const std::string& name, TParamType paramType);
  // Moves a parameter into this collection.
  void AddParam(TParam* param) { param->SetCollection(this); }
  // Moves a parameter out of this collection (the caller then owns it).
  void RemoveParam(TParam* param) { param->SetCollection(nullptr); }
  // For each parameter of source, the parameter of the same name here (if any) is assigned
  // from it.
  void AssignValues(const TParams& source);
  // Same count and, in order, the same value type and (unless both are Empty) equal values,
  // the same name (case-sensitive), data type, null state and bound state.
  bool IsEqual(const TParams& other) const;
  // The values of the ';'-separated parameters: one value, or a variant array of them.
  Variant ParamValues(std::string_view names) const;
  void SetParamValues(std::string_view names, const Variant& values);

  TPersistent* GetOwner() const override { return owner_; }

 private:
  TPersistent* owner_;  // not owned; nullptr for a free-standing collection
};

// Registers TParam and TParams with the run-time type registry (done on first construction).
void RegisterParamClasses();
