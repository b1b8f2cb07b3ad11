// The field classes of the text, numeric, Boolean and date-time types (the BLOB and binary
// classes are in BlobFields.h), and the factory that picks the class for a field type.
// Native buffer forms: the table in Field.h.
//
// Display and edit text: numeric and date-time fields format the display text with
// DisplayFormat when it is set. The edit text of a numeric field uses EditFormat when set
// and otherwise the plain number, so that the edit text always reads back through Text;
// a date-time field edits in the short date and long time formats.
//
// Range checks: a numeric field whose MinValue or MaxValue is not 0 refuses a value outside
// MinValue..MaxValue with "%s is out of range for field '%s': ..."; the 16-bit and 32-bit
// integer fields also refuse values their type cannot hold.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/Currency.h"
#include "platform/dataset/Field.h"

// A field of the class that suits the type (owned by owner); nullptr for a type that has no
// field class (ftUnknown, ftADT, ftArray, ftReference, ftDataSet, ftCursor, ...).
TField* CreateFieldOfType(TFieldType type, TComponent* owner);

class TStringField : public TField {
 public:
  // Size 20.
  explicit TStringField(TComponent* owner);
  bool HasSize() const override { return true; }
  int DataSize() const override { return Size() + 1; }
  // A fixed-width text (ftFixedChar): trailing blanks are not part of the value.
  bool FixedChar() const { return DataType() == ftFixedChar; }
  void SetFixedChar(bool value);

 protected:
  void CheckTypeSize(int value) const override;
  int GetDefaultWidth() const override { return Size(); }
  // The stored text; false when null.
  virtual bool GetValue(std::string& value) const;
  std::string GetAsString() const override;
  // Cut to Size bytes without splitting a double-byte character.
  void SetAsStringValue(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  // True when the text begins with T, t, Y or y; written as "T" or "F".
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool value) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
};

// UTF-16 text of Size characters; read and written as code page 932 (characters without a
// code page 932 form read as '?').
class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* owner);
  int DataSize() const override { return 2 * Size() + 2; }

 protected:
  bool GetValue(std::string& value) const override;
  void SetAsStringValue(const std::string& value) override;
  Variant GetAsVariant() const override;
};

// A GUID in its braced text form; Size is always 38.
class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* owner);

 protected:
  void CheckTypeSize(int value) const override;
};

class TNumericField : public TField {
 public:
  explicit TNumericField(TComponent* owner);
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const std::string& value);
  const std::string& EditFormat() const { return editFormat_; }
  void SetEditFormat(const std::string& value);
  // Digits and signs.
  bool IsValidChar(char c) const override;

 private:
  std::string displayFormat_;
  std::string editFormat_;
};

class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* owner);
  int DataSize() const override { return 4; }
  int32_t MinValue() const { return minValue_; }
  void SetMinValue(int32_t value) { minValue_ = value; }
  int32_t MaxValue() const { return maxValue_; }
  void SetMaxValue(int32_t value) { maxValue_ = value; }

 protected:
  TIntegerField(TComponent* owner, TFieldType type, int64_t typeMin, int64_t typeMax);
  int GetDefaultWidth() const override { return 11; }
  // The stored value; false when null.
  virtual bool GetValue(int64_t& value) const;
  virtual void StoreValue(int64_t value);
  // Raises the range error for a value outside the type's or MinValue..MaxValue.
  void CheckRange(int64_t value) const;
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override;
  double GetAsFloat() const override;
  // Rounded half to even; a value beyond the type's range raises the range error.
  void SetAsFloatValue(double value) override;
  Currency GetAsCurrency() const override;
  void SetAsCurrencyValue(Currency value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  std::string GetText(bool displayText) const override;

 private:
  int64_t typeMin_;
  int64_t typeMax_;
  int32_t minValue_ = 0;
  int32_t maxValue_ = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner);
  int DataSize() const override { return 2; }

 protected:
  int GetDefaultWidth() const override { return 6; }
  bool GetValue(int64_t& value) const override;
  void StoreValue(int64_t value) override;
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner);
  int DataSize() const override { return 2; }
  bool IsValidChar(char c) const override;

 protected:
  int GetDefaultWidth() const override { return 5; }
  bool GetValue(int64_t& value) const override;
  void StoreValue(int64_t value) override;
};

// An integer the store numbers itself.
class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner);
};

class TLargeintField : public TNumericField {
 public:
  explicit TLargeintField(TComponent* owner);
  int DataSize() const override { return 8; }
  int64_t MinValue() const { return minValue_; }
  void SetMinValue(int64_t value) { minValue_ = value; }
  int64_t MaxValue() const { return maxValue_; }
  void SetMaxValue(int64_t value) { maxValue_ = value; }

 protected:
  int GetDefaultWidth() const override { return 15; }
  bool GetValue(int64_t& value) const;
  void CheckRange(int64_t value) const;
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  std::string GetText(bool displayText) const override;

 private:
  int64_t minValue_ = 0;
  int64_t maxValue_ = 0;
};

class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* owner);
  int DataSize() const override { return 8; }
  // Shown as money (currency string and decimals of the format settings).
  bool Currency() const { return currency_; }
  void SetCurrency(bool value);
  // Significant digits of the default text forms (2..15, default 15).
  int Precision() const { return precision_; }
  void SetPrecision(int value);
  double MinValue() const { return minValue_; }
  void SetMinValue(double value) { minValue_ = value; }
  double MaxValue() const { return maxValue_; }
  void SetMaxValue(double value) { maxValue_ = value; }
  // Digits, signs, the decimal separator and the exponent letters.
  bool IsValidChar(char c) const override;

 protected:
  bool GetValue(double& value) const;
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override;
  double GetAsFloat() const override;
  // Not-a-number and values outside MinValue..MaxValue raise the range error.
  void SetAsFloatValue(double value) override;
  ::Currency GetAsCurrency() const override;
  void SetAsCurrencyValue(::Currency value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  std::string GetText(bool displayText) const override;

 private:
  bool currency_ = false;
  int precision_ = 15;
  double minValue_ = 0;
  double maxValue_ = 0;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner);
};

// A packed decimal: Size is the number of decimals (0..32, default 4); values travel as
// Currency.
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(TComponent* owner);
  bool HasSize() const override { return true; }
  int DataSize() const override { return 34; }
  bool Currency() const { return currency_; }
  void SetCurrency(bool value);
  // Total digits (0 means the stored precision, 32).
  int Precision() const { return precision_; }
  void SetPrecision(int value);
  ::Currency MinValue() const { return minValue_; }
  void SetMinValue(::Currency value) { minValue_ = value; }
  ::Currency MaxValue() const { return maxValue_; }
  void SetMaxValue(::Currency value) { maxValue_ = value; }
  bool IsValidChar(char c) const override;

 protected:
  void CheckTypeSize(int value) const override;
  int GetDefaultWidth() const override { return 17; }
  // The stored value; false when null. Raises "Field '%s' holds an invalid BCD value".
  bool GetValue(::Currency& value) const;
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  ::Currency GetAsCurrency() const override;
  void SetAsCurrencyValue(::Currency value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  std::string GetText(bool displayText) const override;

 private:
  bool currency_ = false;
  int precision_ = 0;
  ::Currency minValue_;
  ::Currency maxValue_;
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner);
  int DataSize() const override { return 2; }
  // The texts of True and False, "True;False" by default. Raises "'%s' is not a valid pair
  // of Boolean texts" for a text without both parts.
  const std::string& DisplayValues() const { return displayValues_; }
  void SetDisplayValues(const std::string& value);

 protected:
  int GetDefaultWidth() const override;
  bool GetValue(bool& value) const;
  // The text of True or False.
  std::string GetAsString() const override;
  // An empty text clears; a text that begins either display value (ignoring case) sets it;
  // anything else raises "'%s' is not a valid Boolean value for field '%s'".
  void SetAsStringValue(const std::string& value) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;

 private:
  std::string displayValues_ = "True;False";
  std::string trueText_ = "True";
  std::string falseText_ = "False";
};

class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner);
  int DataSize() const override { return 8; }
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const std::string& value);

 protected:
  TDateTimeField(TComponent* owner, TFieldType type);
  int GetDefaultWidth() const override { return 18; }
  // The stored value as a TDateTime; false when null.
  virtual bool GetValue(TDateTime& value) const;
  virtual void StoreValue(TDateTime value);
  // The format for empty DisplayFormat or edit text: "c" here.
  virtual std::string DefaultFormat(bool displayText) const;
  std::string GetAsString() const override;
  // An empty text clears; else read by the format settings (EConvertError when it fails).
  void SetAsStringValue(const std::string& value) override;
  virtual TDateTime ParseText(const std::string& value) const;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  std::string GetText(bool displayText) const override;

 private:
  std::string displayFormat_;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner);
  int DataSize() const override { return 4; }

 protected:
  int GetDefaultWidth() const override { return 10; }
  bool GetValue(TDateTime& value) const override;
  void StoreValue(TDateTime value) override;
  std::string DefaultFormat(bool displayText) const override;
  TDateTime ParseText(const std::string& value) const override;
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner);
  int DataSize() const override { return 4; }

 protected:
  int GetDefaultWidth() const override { return 10; }
  bool GetValue(TDateTime& value) const override;
  void StoreValue(TDateTime value) override;
  std::string DefaultFormat(bool displayText) const override;
  TDateTime ParseText(const std::string& value) const override;
};
