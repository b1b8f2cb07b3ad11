// The custom SQL functions of the engine component: TVARURUFunctions, a registry of functions
// each with a name, a result type and the types of its arguments; the 260-byte signature
// records the engine is given (BuildFunctionList); and the catalog through which the
// expression engine learns each function's argument and result types.
//
// Signature record (one per function, 260 bytes):
//   OFFSET SIZE FIELD
//        0  129 name: length byte + up to 128 characters
//      129    1 u8 result engine data type
//      130    1 u8 result engine subtype
//      131    1 u8 argument count (at most 64)
//      132  128 per argument two bytes, engine data type then subtype; zero after the last
//
// The registry cannot change while the engine is active (unless the component is being read
// from its form file).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/expr/ExprServices.h"
#include "platform/classlib/Collections.h"
#include "platform/classlib/DBTypes.h"

class TComponent;
class TVARURUFunction;

inline constexpr size_t FunctionRecordSize = 260;
inline constexpr size_t MaxFunctionArguments = 64;
using TFunctionRecord = std::array<uint8_t, FunctionRecordSize>;

class TVARURUFunctionParam : public TCollectionItem {
 public:
  explicit TVARURUFunctionParam(TCollection* collection) : TCollectionItem(collection) {}
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType value);
  void Assign(const TObject* source) override;

 private:
  TFieldType dataType_ = ftUnknown;
};

class TVARURUFunctionParams : public TOwnedCollection {
 public:
  explicit TVARURUFunctionParams(TVARURUFunction* function);
  ~TVARURUFunctionParams() override { Clear(); }
  TVARURUFunctionParam* Items(int index) const { return static_cast<TVARURUFunctionParam*>(TCollection::Items(index)); }
  TVARURUFunctionParam* Add() { return static_cast<TVARURUFunctionParam*>(TCollection::Add()); }
  // Refused while the engine is active.
  void Assign(const TObject* source) override;
  // The engine component's check ("Cannot perform this operation when the engine is active").
  void CheckEngineInactive() const;

 private:
  TVARURUFunction* function_;
};

class TVARURUFunction : public TCollectionItem {
 public:
  explicit TVARURUFunction(TCollection* collection);
  ~TVARURUFunction() override;

  const std::string& Name() const { return name_; }
  void SetName(const std::string& value);
  TFieldType ResultType() const { return resultType_; }
  void SetResultType(TFieldType value);
  TVARURUFunctionParams* Params() const { return params_.get(); }
  void SetParams(const TVARURUFunctionParams& value);
  // Result type, name and argument list.
  void Assign(const TObject* source) override;
  std::string GetDisplayName() const override;
  void CheckEngineInactive() const;

 private:
  std::string name_;
  TFieldType resultType_ = ftUnknown;
  std::unique_ptr<TVARURUFunctionParams> params_;
};

class TVARURUFunctions : public TOwnedCollection {
 public:
  // owner: the engine component.
  explicit TVARURUFunctions(TComponent* owner);
  ~TVARURUFunctions() override { Clear(); }

  TVARURUFunction* Items(int index) const { return static_cast<TVARURUFunction*>(TCollection::Items(index)); }
  TVARURUFunction* Add() { return static_cast<TVARURUFunction*>(TCollection::Add()); }
  // The first function whose name equals name ignoring case; else "Function '%s' not found".
  TVARURUFunction* FindFunction(const std::string& name) const;
  void Assign(const TObject* source) override;
  void CheckEngineInactive() const;
  TComponent* OwnerComponent() const { return owner_; }

 private:
  TComponent* owner_;
};

// One signature record per function, in order; returns the count. Raises "No function result
// type for function '%s'", "Function parameter data type missing for function '%s'" and, for
// more than 64 arguments, "Too many parameters for function '%s' (at most 64)".
size_t BuildFunctionList(const TVARURUFunctions& functions, std::vector<TFunctionRecord>& records);

// The expression engine's catalog of the functions of one signature list.
class TVARURUFunctionCatalog : public TCustomFunctionCatalog {
 public:
  // Replaces the definitions with those of the records.
  void Load(const std::vector<TFunctionRecord>& records);
  bool FindCustomFunctionDefinition(std::string_view name, TCustomFunctionDefinition& definition) override;

 private:
  std::mutex lock_;
  std::vector<std::pair<std::string, TCustomFunctionDefinition>> definitions_;
};
