// The binary field classes (fixed bytes kept in the record buffer) and the BLOB field
// classes (contents kept outside it and reached through the data set's BLOB streams).
#pragma once

#include <string>
#include <string_view>

#include "platform/classlib/Streams.h"
#include "platform/dataset/Field.h"

// Bytes kept in the record buffer: Size of them (1..65535, default 16). Values are byte
// arrays; as a string the bytes themselves.
class TBinaryField : public TField {
 public:
  bool HasSize() const override { return true; }
  int DataSize() const override { return Size(); }

 protected:
  TBinaryField(TComponent* owner, TFieldType type);
  void CheckTypeSize(int value) const override;
  int GetDefaultWidth() const override { return 10; }
  bool GetValue(std::string& bytes) const;
  // At most Size bytes are kept; fewer are padded with zeros.
  void StoreValue(std::string_view bytes);
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  // "(Bytes)" for display, the bytes for editing.
  std::string GetText(bool displayText) const override;
};

class TBytesField : public TBinaryField {
 public:
  explicit TBytesField(TComponent* owner);
};

// Variable bytes as the engine keeps them: Size bytes without a length.
class TVarBytesField : public TBinaryField {
 public:
  explicit TVarBytesField(TComponent* owner);
};

class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner);
  bool HasSize() const override { return true; }
  bool IsBlob() const override { return true; }
  // The contents' size in bytes (through a read stream).
  int64_t BlobSize() const;
  // The contents were written since the record was read.
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }

  // Replace the contents with the whole stream (from its start) or file; write the contents
  // (a short write raises the stream's write error, and so does one the file's close reports
  // failed).
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(std::string_view fileName);
  void SaveToFile(std::string_view fileName) const;
  // Empties the contents (a null BLOB).
  void Clear() override;

 protected:
  TBlobField(TComponent* owner, TFieldType type);
  void CheckTypeSize(int value) const override;
  // The whole contents.
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& value) override;
  // A byte array (a memo: a string); Null when empty.
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  // "(BLOB)" when it holds something, "(blob)" when empty (a memo: "(MEMO)"/"(memo)", a
  // graphic "(GRAPHIC)"/"(graphic)"); the edit text is the contents.
  std::string GetText(bool displayText) const override;
  virtual std::string_view DisplayTag() const { return "BLOB"; }

 private:
  bool modified_ = false;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner);

 protected:
  Variant GetAsVariant() const override;
  std::string_view DisplayTag() const override { return "MEMO"; }
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner);

 protected:
  std::string_view DisplayTag() const override { return "GRAPHIC"; }
};
