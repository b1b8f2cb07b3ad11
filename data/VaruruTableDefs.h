// The table component's published definitions: TVARURUFieldDefs and TVARURUIndexDefs, filled
// from the table (Update) or written by the program to create one (TVARURUTable::CreateTable).
// They extend the data-set layer's definitions with what the engine keeps per field (texts,
// character case, compression) and per index (key compression).
#pragma once

#include <cstdint>
#include <string>

#include "platform/dataset/FieldDefs.h"

enum TFieldCharCase : uint8_t { fcNoChange, fcLowerCase, fcUpperCase };
enum TIndexCompression : uint8_t { icNone, icDuplicateByte, icTrailingByte, icFull };

// Raises "項目の大きさが不正です" unless the size suits the type: 1 to 512 for the string,
// byte and GUID types, 0 to 32 for BCD, 0 for every other type.
void CheckFieldSize(TFieldType type, int size);
// A type's size when a definition takes that type: 20 for the string types, 16 for the byte
// types, 4 BCD, 10 array, 38 GUID, else 0.
int DefaultFieldSize(TFieldType type);

class TVARURUFieldDef : public TFieldDef {
 public:
  explicit TVARURUFieldDef(TCollection* collection) : TFieldDef(collection) {}

  // Also sets Size to the type's default size.
  void SetDataType(TFieldType value) override;
  // Checked against the type (CheckFieldSize) unless the type is ftUnknown or the size 0.
  void SetSize(int value) override;

  const std::string& DefaultValue() const { return defaultValue_; }
  void SetDefaultValue(const std::string& value) { defaultValue_ = value; }
  const std::string& MinValue() const { return minValue_; }
  void SetMinValue(const std::string& value) { minValue_ = value; }
  const std::string& MaxValue() const { return maxValue_; }
  void SetMaxValue(const std::string& value) { maxValue_ = value; }
  const std::string& Description() const { return description_; }
  void SetDescription(const std::string& value) { description_ = value; }
  TFieldCharCase CharCase() const { return charCase_; }
  void SetCharCase(TFieldCharCase value) { charCase_ = value; }
  uint8_t Compression() const { return compression_; }
  void SetCompression(uint8_t value) { compression_ = value; }

  // From another TVARURUFieldDef every property; from a TFieldDef name, type, size, attributes.
  void Assign(const TObject* source) override;

 protected:
  // Older streams wrote faRequired as a Boolean "Required": read, never written.
  void DefineProperties(TFiler& filer) override;

 private:
  std::string defaultValue_;
  std::string minValue_;
  std::string maxValue_;
  std::string description_;
  TFieldCharCase charCase_ = fcNoChange;
  uint8_t compression_ = 0;
};

class TVARURUFieldDefs : public TFieldDefs {
 public:
  explicit TVARURUFieldDefs(TDataSet* table);
  using TFieldDefs::Update;
  // A change of the definitions marks the table's StoreDefs.
  void Update(TCollectionItem* item) override;
  TVARURUFieldDef* Items(int index) const { return static_cast<TVARURUFieldDef*>(TCollection::Items(index)); }
  TVARURUFieldDef* Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false) {
    return static_cast<TVARURUFieldDef*>(TFieldDefs::Add(name, dataType, size, required));
  }
  TVARURUFieldDef* Find(std::string_view name) const { return static_cast<TVARURUFieldDef*>(TFieldDefs::Find(name)); }
};

class TVARURUIndexDef : public TIndexDef {
 public:
  explicit TVARURUIndexDef(TCollection* collection) : TIndexDef(collection) {}

  // Reads empty while ixExpression is set; setting it clears ixExpression.
  std::string Fields() const;
  void SetFields(const std::string& value);
  // A non-empty text adds ixDescending, an empty one removes it.
  void SetDescFields(const std::string& value);
  // Without ixDescending DescFields is cleared; with it and no DescFields, DescFields := Fields.
  void SetOptions(TIndexOptions value);
  TIndexCompression Compression() const { return compression_; }
  void SetCompression(TIndexCompression value) { compression_ = value; }
  // "<Primary>" for an unnamed primary index.
  std::string GetDisplayName() const override;
  void Assign(const TObject* source) override;

 private:
  TIndexCompression compression_ = icNone;
};

class TVARURUIndexDefs : public TIndexDefs {
 public:
  explicit TVARURUIndexDefs(TDataSet* table);
  using TIndexDefs::Update;
  // A change of the definitions marks the table's StoreDefs.
  void Update(TCollectionItem* item) override;
  TVARURUIndexDef* Items(int index) const { return static_cast<TVARURUIndexDef*>(TCollection::Items(index)); }
  TVARURUIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
  TVARURUIndexDef* Find(std::string_view name) const { return static_cast<TVARURUIndexDef*>(TIndexDefs::Find(name)); }
};
