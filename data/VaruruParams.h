// Query parameters: TVARURUParam and its collection TVARURUParams, the scanner that cuts one
// statement out of a query's SQL text (ParseSQLParams), and the parameter block a statement
// is executed with (BuildParamBlock, ReadParamBlock; the block's layout is in
// engine/sql/QueryParamBlock.h).
//
// Every read and write of a parameter's Value, DataType, Null and Bound goes through
// ParamRef, the first parameter of the collection with the same name (ignoring case), so all
// parameters of one name share one value. The typed writes (AsString, AsInteger, ...) store
// their data type on the item itself and then write Value.
//
// Scanner: the text is code page 932 and is stepped a whole character at a time, so a trail
// byte is never taken for "[", "]", a quote or the end of a parameter name.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/Collections.h"
#include "platform/classlib/DBTypes.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/Variants.h"

class TComponent;
class TStream;
struct TFieldDefinition;
struct TQueryParamBlock;
class TVARURUParams;

// Strings longer than this travel as memo BLOBs.
inline constexpr size_t MaxParamStringSize = 512;

class TVARURUParam : public TCollectionItem {
 public:
  explicit TVARURUParam(TCollection* collection);

  // The parameter that holds the value (see the file comment).
  TVARURUParam* ParamRef();
  const TVARURUParam* ParamRef() const { return const_cast<TVARURUParam*>(this)->ParamRef(); }
  void ResetRef() { ref_ = nullptr; }

  const std::string& Name() const { return name_; }
  void SetName(const std::string& value);
  TFieldType DataType() const { return ParamRef()->dataType_; }
  // Stored on ParamRef; in design mode a value that does not convert to the type is cleared.
  void SetDataType(TFieldType value);
  bool Bound() const { return ParamRef()->bound_; }
  void SetBound(bool value);
  bool IsNull() const { return ParamRef()->null_; }
  Variant Value() const { return ParamRef()->value_; }
  // Bound and Null follow the value; a parameter without a type takes it from the value.
  void SetValue(const Variant& value);
  // Null, with an empty value.
  void Clear();

  // Typed writes: the item's own data type, then the value.
  void SetAsString(const std::string& value);
  void SetAsMemo(const std::string& value);
  void SetAsBlob(const std::string& bytes);
  void SetAsInteger(int32_t value);
  void SetAsSmallInt(int16_t value);
  void SetAsWord(uint16_t value);
  void SetAsLargeInt(int64_t value);
  void SetAsBoolean(bool value);
  void SetAsFloat(double value);
  void SetAsCurrency(Currency value);
  void SetAsBCD(Currency value);
  void SetAsDate(TDateTime value);
  void SetAsTime(TDateTime value);
  void SetAsDateTime(TDateTime value);
  // Typed reads: the neutral value when null, else the value converted.
  std::string AsString() const;
  std::string AsMemo() const { return AsString(); }
  std::string AsBlob() const { return AsString(); }
  int32_t AsInteger() const;
  int16_t AsSmallInt() const { return static_cast<int16_t>(AsInteger()); }
  uint16_t AsWord() const { return static_cast<uint16_t>(AsInteger()); }
  int64_t AsLargeInt() const;
  bool AsBoolean() const;
  double AsFloat() const;
  Currency AsCurrency() const;
  Currency AsBCD() const { return AsCurrency(); }
  TDateTime AsDateTime() const;
  TDateTime AsDate() const { return AsDateTime(); }
  TDateTime AsTime() const { return AsDateTime(); }

  // The whole stream from its start as the value's bytes, with a BLOB data type.
  void LoadFromStream(TStream& stream, TFieldType blobType);

  // From a TVARURUParam or TParam, a field, a string list, a table or query component (its
  // stream image) or any object that saves itself to a stream.
  void Assign(const TObject* source) override;
  std::string GetDisplayName() const override;

 protected:
  // To a field, a TParam, or a table or query component (which loads the value's bytes).
  void AssignTo(TObject* dest) const override;

 private:
  void AssignParam(const TVARURUParam& source);
  void AssignField(const class TField& field);
  void SetTypedValue(TFieldType type, const Variant& value);

  TVARURUParam* ref_ = nullptr;  // resolved on first use
  Variant value_;
  bool null_ = true;
  std::string name_;
  TFieldType dataType_ = ftUnknown;
  bool bound_ = false;
};

class TVARURUParams : public TCollection {
 public:
  // owner: the component errors are raised in the name of (nullptr: none).
  explicit TVARURUParams(TComponent* owner = nullptr);
  ~TVARURUParams() override;

  TComponent* OwnerComponent() const { return owner_; }
  // Item index's ParamRef (a duplicate name answers with the first parameter).
  TVARURUParam* Items(int index) const;
  TVARURUParam* Add();
  TVARURUParam* FindParam(const std::string& name) const;
  // FindParam, else "パラメータ '%s' が見つかりません".
  TVARURUParam* ParamByName(const std::string& name) const;
  // Each parameter of source assigned to the one of the same name here, when there is one.
  void AssignValues(const TVARURUParams& source);
  // Same count; pairs in order of equal value, name (with case), type, null and bound state.
  bool IsEqual(const TVARURUParams& other) const;

  TPersistent* GetOwner() const override;
  // The legacy binary property "Data" (read only).
  void DefineProperties(TFiler& filer) override;

 protected:
  void Update(TCollectionItem* item) override;
  void Notify(TCollectionItem* item, TCollectionNotification action) override;

 private:
  TComponent* owner_;
};

// The class library's field type as the engine's type and subtype for a parameter (0: none).
void ParamEngineType(TFieldType type, uint8_t& dataType, uint8_t& subType);
// The engine's type and subtype as the class library's field type.
TFieldType FieldTypeOfEngineType(uint8_t dataType, uint8_t subType);

// Cuts the statement that begins at position (1-based) out of sql into statement, every
// parameter turned into "?", and moves position past its ";" and the blanks and comments
// after it. With createParams the collection is cleared and gets one parameter per named
// marker, in order.
void ParseSQLParams(TVARURUParams* params, const std::string& sql, size_t& position, std::string& statement,
                    bool createParams);

// Fills block from params and returns the count. Raises the type errors of the parameters,
// and refuses a block of more than 1023 parameters or 65,535 bytes before anything is written.
uint16_t BuildParamBlock(const TVARURUParams& params, TQueryParamBlock& block);
// The legacy "Data" image: u32 count, then per parameter u32 name length, the name, a
// TFieldType byte and, unless ftUnknown, u32 size and the value in the block's layout (BLOB
// kinds as their bytes), then a null byte (non-zero: null) and a bound byte. Every length is
// checked against the stream; a short stream raises EReadError.
void ReadLegacyParamData(TStream& stream, TVARURUParams& params);
// Re-creates count parameters from the block's descriptors and values.
void ReadParamBlock(TVARURUParams& params, uint16_t count, const TQueryParamBlock& block);
