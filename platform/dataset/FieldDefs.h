// Field and index definitions: what a data set's store holds (TFieldDef: name, type, size,
// attributes, number) and which indexes it keeps (TIndexDef), each in a collection that
// belongs to the data set. Fields (Field.h) are created from field definitions and bound to
// them by name when the data set opens.
#pragma once

#include <string>
#include <string_view>

#include "platform/classlib/Collections.h"
#include "platform/classlib/DBTypes.h"
#include "platform/classlib/StringList.h"
#include "platform/dataset/DBCommon.h"

// A collection item with a name, unique in its collection ignoring case.
class TNamedItem : public TCollectionItem {
 public:
  explicit TNamedItem(TCollection* collection) : TCollectionItem(collection) {}

  const std::string& Name() const { return name_; }
  // Raises the collection's duplicate-name error when another item has the name.
  virtual void SetName(const std::string& value);
  // The name, or the collection item's default when it has none.
  std::string GetDisplayName() const override;

 private:
  std::string name_;
};

// A collection of named definitions belonging to a data set.
class TDefCollection : public TOwnedCollection {
 public:
  TDefCollection(TDataSet* dataSet, TCollectionItemClass itemClass);

  TDataSet* DataSet() const { return dataSet_; }
  // The first item of that name ignoring case; nullptr when none.
  TNamedItem* Find(std::string_view name) const;
  int IndexOf(std::string_view name) const;
  // Every item's name, in order.
  void GetItemNames(TStrings& list) const;

  // Whether the definitions reflect the data set's store; cleared by property changes.
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }

  // Raises the error for a name that another item already has.
  [[noreturn]] virtual void DuplicateNameError(const std::string& name) const = 0;

 private:
  TDataSet* dataSet_;     // not owned; may be nullptr
  bool updated_ = false;  // set when read from the store
};

class TFieldDefs;

class TFieldDef : public TNamedItem {
 public:
  explicit TFieldDef(TCollection* collection);

  TFieldType DataType() const { return dataType_; }
  virtual void SetDataType(TFieldType value);
  // Characters of a string, bytes of a binary field, decimals of a BCD field; else 0.
  int Size() const { return size_; }
  virtual void SetSize(int value);
  int Precision() const { return precision_; }
  void SetPrecision(int value);
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes value);
  bool Required() const { return attributes_.Contains(faRequired); }
  void SetRequired(bool value);
  // The number of the field in the store; a stored value of 0 or less stands for the
  // item's position plus 1.
  int FieldNo() const { return fieldNo_ > 0 ? fieldNo_ : Index() + 1; }
  void SetFieldNo(int value) { fieldNo_ = value; }
  // The store computes the value itself (an internal-calc field).
  bool InternalCalcField() const { return internalCalcField_; }
  void SetInternalCalcField(bool value) { internalCalcField_ = value; }

  // A field of the class that suits the data type, named after the definition, owned by
  // owner and joined to the collection's data set. Raises "項目 '%s' の型がわかりません" for
  // ftUnknown and "項目 '%s' はサポートされていない種類です。" for a type without a field class.
  TField* CreateField(TComponent* owner);

  // From another field definition: name, type, size, precision, attributes, internal-calc.
  void Assign(const TObject* source) override;

 private:
  TFieldType dataType_ = ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  TFieldAttributes attributes_;
  int fieldNo_ = 0;
  bool internalCalcField_ = false;
};

class TFieldDefs : public TDefCollection {
 public:
  explicit TFieldDefs(TDataSet* dataSet);

  TFieldDef* Items(int index) const { return static_cast<TFieldDef*>(TCollection::Items(index)); }
  // A definition at the end; raises "項目名がありません" for an empty name and the duplicate
  // error for a name already held.
  TFieldDef* Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false);
  TFieldDef* AddFieldDef() { return static_cast<TFieldDef*>(TCollection::Add()); }
  // The definition of that name; raises "項目 '%s' が見つかりません".
  TFieldDef* Find(std::string_view name) const;
  // Re-reads the definitions from the data set's store unless they are up to date.
  void Update();
  using TDefCollection::Update;  // the collection's notification stays callable beside it

  [[noreturn]] void DuplicateNameError(const std::string& name) const override;

 protected:
  // For a descendant whose items are of a class derived from TFieldDef.
  TFieldDefs(TDataSet* dataSet, TCollectionItemClass itemClass) : TDefCollection(dataSet, itemClass) {}
};

class TIndexDef : public TNamedItem {
 public:
  explicit TIndexDef(TCollection* collection) : TNamedItem(collection) {}

  // The indexed fields, ";"-separated.
  const std::string& Fields() const { return fields_; }
  void SetFields(const std::string& value) { fields_ = value; }
  // The fields (a subset of Fields) ordered descending.
  const std::string& DescFields() const { return descFields_; }
  void SetDescFields(const std::string& value) { descFields_ = value; }
  // The fields compared without regard to case.
  const std::string& CaseInsFields() const { return caseInsFields_; }
  void SetCaseInsFields(const std::string& value) { caseInsFields_ = value; }
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions value) { options_ = value; }
  const std::string& Expression() const { return expression_; }
  void SetExpression(const std::string& value) { expression_ = value; }

  // From another index definition: every property.
  void Assign(const TObject* source) override;

 private:
  std::string fields_;
  std::string descFields_;
  std::string caseInsFields_;
  TIndexOptions options_;
  std::string expression_;
};

class TIndexDefs : public TDefCollection {
 public:
  explicit TIndexDefs(TDataSet* dataSet);

  TIndexDef* Items(int index) const { return static_cast<TIndexDef*>(TCollection::Items(index)); }
  // A definition at the end; raises "インデックス名 '%s' が重複しています" for a name already held.
  TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
  TIndexDef* AddIndexDef() { return static_cast<TIndexDef*>(TCollection::Add()); }
  // The definition of that name; raises "インデックス '%s' が見つかりません".
  TIndexDef* Find(std::string_view name) const;
  // The first usable index (neither descending nor an expression, case-insensitive when
  // asked) whose Fields equal the text ignoring case; else the first whose Fields begin with
  // the text followed by ";" or nothing. nullptr when none.
  TIndexDef* FindIndexForFields(std::string_view fields, bool caseInsensitive = false);
  // The same, raising "項目 '%s' のインデックスを持っていません" when none.
  TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive = false);
  // Asks the data set to re-read its index definitions (TDataSet::UpdateIndexDefs).
  void Update();
  using TDefCollection::Update;  // the collection's notification stays callable beside it

  [[noreturn]] void DuplicateNameError(const std::string& name) const override;

 protected:
  // For a descendant whose items are of a class derived from TIndexDef.
  TIndexDefs(TDataSet* dataSet, TCollectionItemClass itemClass) : TDefCollection(dataSet, itemClass) {}
};
