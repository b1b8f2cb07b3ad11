// Fields: TField, the object through which code and controls read and write one column of a
// data set's active record, and TFields, a data set's ordered list of them. The field classes
// of each data type are in FieldTypes.h and BlobFields.h.
//
// A field moves its value through a buffer in the field's native form; the data set copies
// that buffer into and out of its record buffers (GetFieldData/SetFieldData). The native
// forms are the engine's value encodings, so a record buffer filled by the engine's cursor
// is read without conversion. All multi-byte values are little-endian.
//
//   TFieldType             DataSize     native form
//   ftString, ftFixedChar  Size + 1     code page 932 text, NUL-terminated (Size bytes at most)
//   ftWideString           2 * Size + 2 UTF-16 code units, ended by a zero unit
//   ftGuid                 39           "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and a NUL (Size 38)
//   ftSmallint             2            signed 16-bit integer
//   ftWord                 2            unsigned 16-bit integer
//   ftBoolean              2            16-bit word: 0 False, any other value True; written as 1
//   ftInteger, ftAutoInc   4            signed 32-bit integer
//   ftLargeint             8            signed 64-bit integer
//   ftFloat, ftCurrency    8            IEEE double (a currency field is a float shown as money)
//   ftBCD                  34           TBcd (Bcd.h) of precision 32 holding Size decimals
//   ftDate                 4            signed 32-bit day number, 1 January 0001 is day 1
//                                       (TDateTime + DateDelta)
//   ftTime                 4            signed 32-bit milliseconds since midnight, 0..86399999
//   ftDateTime             8            double: day number * 86400000 + milliseconds of the day
//   ftBytes, ftVarBytes    Size         the bytes, Size of them (the engine keeps no length)
//   ftBlob, ftMemo, ...    0            nothing in the record buffer: the contents are read and
//                                       written through the data set's BLOB streams
//
// Calculated and lookup fields (field numbers below 1) keep their value in the calc area of
// a record buffer: at the field's Offset a has-value byte (0 = null), then DataSize bytes.
//
// A field belongs to one thread at a time, as its data set does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/classlib/Classes.h"
#include "platform/classlib/Currency.h"
#include "platform/classlib/DBTypes.h"
#include "platform/classlib/StringList.h"
#include "platform/classlib/Variants.h"
#include "platform/dataset/DBCommon.h"

using TFieldNotifyEvent = std::function<void(TField* sender)>;
// Text for display (displayText true) or for editing (false).
using TFieldGetTextEvent = std::function<void(TField* sender, std::string& text, bool displayText)>;
using TFieldSetTextEvent = std::function<void(TField* sender, const std::string& text)>;

// The key-to-value table of a lookup field whose LookupCache is set.
class TLookupList {
 public:
  void Add(const Variant& key, const Variant& value);
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  // The value of the first entry whose key equals key (arrays element by element); Null
  // when none.
  Variant ValueOfKey(const Variant& key) const;

 private:
  std::vector<std::pair<Variant, Variant>> items_;
};

class TField : public TComponent {
 public:
  explicit TField(TComponent* owner);
  // Leaves its data set, which is closed first when it is open (its buffers hold this
  // field's slot).
  ~TField() override;

  // ---- identity and binding ----
  TDataSet* DataSet() const { return dataSet_; }
  // Joins another data set's field list (nullptr: none). Both data sets must be closed
  // ("データセットが開かれているため, この操作は実行できません"); the name, once given, must be free in
  // the new one.
  void SetDataSet(TDataSet* dataSet);
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& value);
  TFieldType DataType() const { return dataType_; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind value);
  bool Calculated() const { return fieldKind_ == fkCalculated; }
  bool Lookup() const { return fieldKind_ == fkLookup; }
  // The number of the bound field definition (from 1); -1 for calculated and lookup fields
  // while bound; 0 while unbound.
  int FieldNo() const { return fieldNo_; }
  // Position in the data set's field list (-1 without a data set); setting it moves the field.
  int Index() const;
  void SetIndex(int value);
  // Offset of the field's calc slot in the calc area (calculated and lookup fields).
  int Offset() const { return offset_; }
  // Characters, bytes or decimals as the type uses it; 0 for fixed-size types.
  int Size() const { return size_; }
  // Only while the data set is closed; raises "項目の大きさが不正です" for a size the type
  // does not take.
  void SetSize(int value);
  // Whether the type uses Size at all.
  virtual bool HasSize() const { return false; }
  // Bytes of the native form (see the table at the top).
  virtual int DataSize() const { return 0; }
  virtual bool IsBlob() const { return false; }

  // ---- display and editing properties ----
  // DisplayLabel falls back to the field name; setting the field name clears it.
  std::string DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(const std::string& value);
  std::string DisplayName() const { return DisplayLabel(); }
  // Characters a control gives the field; 0 stored means the type's default.
  int DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : GetDefaultWidth(); }
  void SetDisplayWidth(int value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  const std::string& EditMask() const { return editMask_; }
  void SetEditMask(const std::string& value);
  const std::string& Origin() const { return origin_; }
  void SetOrigin(const std::string& value) { origin_ = value; }
  const std::string& DefaultExpression() const { return defaultExpression_; }
  void SetDefaultExpression(const std::string& value) { defaultExpression_ = value; }

  // ---- lookup definition ----
  TDataSet* LookupDataSet() const { return lookupDataSet_; }
  // Raises "Circular data links are not allowed" for the field's own data set.
  void SetLookupDataSet(TDataSet* value);
  // The fields of this data set whose values are looked up, ";"-separated.
  const std::string& KeyFields() const { return keyFields_; }
  void SetKeyFields(const std::string& value);
  // The fields of the lookup data set matched against them.
  const std::string& LookupKeyFields() const { return lookupKeyFields_; }
  void SetLookupKeyFields(const std::string& value);
  // The field of the lookup data set whose value this field shows.
  const std::string& LookupResultField() const { return lookupResultField_; }
  void SetLookupResultField(const std::string& value);
  // Keep the lookup data set's keys and results in LookupList instead of asking it each time.
  bool LookupCache() const { return lookupCache_; }
  void SetLookupCache(bool value);
  TLookupList& LookupList() { return lookupList_; }
  // Refills LookupList from the lookup data set (which must be open); the lookup data set
  // is walked with its controls disabled and returned to its record.
  void RefreshLookupList();

  // ---- state ----
  bool IsNull() const;
  // Whether the field can take a value now: a data field that is not read-only, of a data
  // set that can be modified (in key editing: a field of the current index).
  bool CanModify() const;
  bool IsIndexField() const;
  // Whether a typed character suits the field (digits for numbers, ...).
  virtual bool IsValidChar(char c) const;

  // ---- values ----
  Variant Value() const { return GetAsVariant(); }
  void SetValue(const Variant& value) { SetAsVariant(value); }
  std::string AsString() const { return GetAsString(); }
  void SetAsString(const std::string& value) { SetAsStringValue(value); }
  int32_t AsInteger() const { return GetAsInteger(); }
  void SetAsInteger(int32_t value) { SetAsIntegerValue(value); }
  int64_t AsLargeInt() const { return GetAsLargeInt(); }
  void SetAsLargeInt(int64_t value) { SetAsLargeIntValue(value); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double value) { SetAsFloatValue(value); }
  Currency AsCurrency() const { return GetAsCurrency(); }
  void SetAsCurrency(Currency value) { SetAsCurrencyValue(value); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool value) { SetAsBooleanValue(value); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(TDateTime value) { SetAsDateTimeValue(value); }
  Variant AsVariant() const { return GetAsVariant(); }
  void SetAsVariant(const Variant& value);

  // The edit text (OnGetText with displayText false, else the type's edit form); setting
  // it goes through OnSetText, else the type's text conversion (an empty text clears).
  std::string Text() const;
  void SetText(const std::string& value);
  // The display text (OnGetText with displayText true, else the type's display form).
  std::string DisplayText() const;

  // The value before the current edit began, the pending new value, the stored value.
  Variant OldValue() const;
  Variant NewValue() const;
  void SetNewValue(const Variant& value);
  Variant CurValue() const;

  // Makes the value null.
  virtual void Clear();
  // From another field: its value (null when it is null).
  void Assign(const TObject* source) override;
  // Asks the control that shows this field for the focus (deFocusControl).
  void FocusControl();

  // ---- the raw buffer ----
  // Copies the native form (DataSize bytes) into buffer (nullptr: only the null test) and
  // answers whether the value is not null. Inside OnValidate this is the value being set.
  bool GetData(void* buffer) const;
  // Hands the native form (nullptr: null) to the data set.
  void SetData(const void* buffer);
  // Called by the data set before it stores a new value (buffer as given to SetData):
  // runs OnValidate, during which the field reads as that value.
  void Validate(const void* buffer);
  // Runs OnChange; called by the data set after a value changed.
  virtual void Change();

  // In stored layouts a field is written as a child of its data set, which is its parent.
  bool HasParent() const override { return true; }
  TComponent* GetParentComponent() const override;
  void SetParentComponent(TComponent* parent) override;

  // ---- events ----
  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

 protected:
  // The type of a field class is fixed by its constructor.
  void SetDataType(TFieldType value) { dataType_ = value; }
  // Raises the access error: the value cannot be read or written as typeName.
  [[noreturn]] void AccessError(std::string_view typeName) const;
  // Raises "データセットが開かれているため, この操作は実行できません" while the data set is open.
  void CheckInactive() const;
  // Tells an open data set that a display property changed (deLayoutChange when the layout
  // is affected, else deDataSetChange).
  void PropertyChanged(bool layoutAffected);
  // The size check of SetSize; the base accepts only 0.
  virtual void CheckTypeSize(int value) const;
  virtual int GetDefaultWidth() const { return 10; }
  // Called by the data set when it binds (true) or unbinds (false) its fields.
  virtual void Bind(bool binding);

  // The value conversions of each type; the base raises the access error for each.
  virtual std::string GetAsString() const;
  virtual void SetAsStringValue(const std::string& value);
  virtual int32_t GetAsInteger() const;
  virtual void SetAsIntegerValue(int32_t value);
  virtual int64_t GetAsLargeInt() const;
  virtual void SetAsLargeIntValue(int64_t value);
  virtual double GetAsFloat() const;
  virtual void SetAsFloatValue(double value);
  virtual Currency GetAsCurrency() const;
  virtual void SetAsCurrencyValue(Currency value);
  virtual bool GetAsBoolean() const;
  virtual void SetAsBooleanValue(bool value);
  virtual TDateTime GetAsDateTime() const;
  virtual void SetAsDateTimeValue(TDateTime value);
  virtual Variant GetAsVariant() const;
  // A value that is neither Null nor Empty (those clear the field before this is called).
  virtual void SetVarValue(const Variant& value);
  // The text of the value; the base gives AsString.
  virtual std::string GetText(bool displayText) const;
  // The text conversion of SetText; the base sets AsString.
  virtual void SetTextValue(const std::string& value);

  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TFields;

  // Computes a lookup field's value on the data set's calc buffer (dsCalcFields).
  void CalcLookupValue();

  TDataSet* dataSet_ = nullptr;        // not owned; the data set whose Fields list holds this field
  std::string fieldName_;
  TFieldType dataType_ = ftUnknown;
  TFieldKind fieldKind_ = fkData;
  int fieldNo_ = 0;                    // set by the data set's BindFields
  int offset_ = 0;                     // calc slot offset, set by BindFields
  int size_ = 0;
  std::string displayLabel_;           // empty: the field name
  int displayWidth_ = 0;               // 0: GetDefaultWidth
  TAlignment alignment_ = taLeftJustify;
  bool visible_ = true;
  bool readOnly_ = false;
  bool required_ = false;
  std::string editMask_;
  std::string origin_;
  std::string defaultExpression_;
  TDataSet* lookupDataSet_ = nullptr;  // not owned; free notification clears it
  std::string keyFields_;
  std::string lookupKeyFields_;
  std::string lookupResultField_;
  bool lookupCache_ = false;
  bool lookupListValid_ = false;       // LookupList holds the lookup data set's rows
  TLookupList lookupList_;
  bool validating_ = false;            // inside OnValidate: GetData reads validateBuffer_
  const void* validateBuffer_ = nullptr;
};

// A data set's fields in order. The list does not own the fields (their owner component
// does), but Clear destroys them, as a data set does with the fields it created itself.
class TFields : public TObject {
 public:
  explicit TFields(TDataSet* dataSet) : dataSet_(dataSet) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  TDataSet* DataSet() const { return dataSet_; }
  int Count() const { return static_cast<int>(list_.size()); }
  // Raises EListError "List index out of bounds (%d)".
  TField* Fields(int index) const;
  TField* operator[](int index) const { return Fields(index); }
  int IndexOf(const TField* field) const;
  // The field of that name ignoring case; nullptr when none.
  TField* FindField(std::string_view name) const;
  // The same; raises "項目 '%s' が見つかりません" in the data set's name.
  TField* FieldByName(std::string_view name) const;
  // The bound field with that field number; nullptr when none.
  TField* FieldByNumber(int fieldNo) const;
  void GetFieldNames(TStrings& list) const;
  // Raises "項目名がありません" for an empty name and the duplicate error for a name held.
  void CheckFieldName(std::string_view name) const;

  // Destroys every field in the list.
  void Clear();

 private:
  friend class TField;
  friend class TDataSet;

  void Add(TField* field);
  void Remove(TField* field);
  void SetFieldIndex(TField* field, int index);

  TDataSet* dataSet_;             // not owned
  std::vector<TField*> list_;     // not owned (see the class comment)
};

// Bytes of the native form of a value of the type and size (the table above); 0 for the
// BLOB types; -1 for a type without a field class.
int NativeDataSize(TFieldType type, int size);

// Splits a ";"-separated list of names, dropping blanks around each and empty entries.
std::vector<std::string> SplitFieldNames(std::string_view names);
