/*
 * Moves binary contents between fields and their storage. The fixed-size fields copy DataSize
 * bytes at a time through GetData and SetData, with GetValue and StoreValue as the common path for
 * strings and variants. The BLOB fields open a stream from the data set for each access, release
 * it at the end of the call, and report an error first if no data set is attached. Their string
 * accessors carry the variant ones.
 */
#include "platform/dataset/BlobFields.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSetMessages.h"

// ---- TBinaryField ----

TBinaryField::TBinaryField(TComponent* owner, TFieldType type) : TField(owner) {
  SetDataType(type);
  SetSize(16);
}

void TBinaryField::CheckTypeSize(int value) const {
  if (value < 1 || value > 65535) DatabaseError(SInvalidFieldSize, DataSet());
}

// Returns false when GetData has no value and then leaves bytes untouched. On success the result
// is DataSize long, padding included.
bool TBinaryField::GetValue(std::string& bytes) const {
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(buf.data())) return false;
  bytes = std::move(buf);
  return true;
}

void TBinaryField::StoreValue(std::string_view bytes) {
  // SetData gets no length, so the buffer must have the full field size. With Size 4, "ab" is
  // stored as a, b, 0, 0 and "abcdef" is cut to "abcd".
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  std::memcpy(buf.data(), bytes.data(), std::min(bytes.size(), buf.size()));
  SetData(buf.data());
}

std::string TBinaryField::GetAsString() const {
  std::string bytes;
  // The result is ignored on purpose: bytes stays empty when there is no value. GetAsVariant keeps
  // the difference by returning Null.
  GetValue(bytes);
  return bytes;
}

void TBinaryField::SetAsStringValue(const std::string& value) { StoreValue(value); }

Variant TBinaryField::GetAsVariant() const {
  std::string bytes;
  if (!GetValue(bytes)) return Null();
  return VarByteArrayOf(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void TBinaryField::SetVarValue(const Variant& value) {
  if (value.VType() == (varArray | varByte)) {
    const auto bytes = value.ByteData();
    StoreValue(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } else {
    // Other variants are stored as their text, so the integer 12 becomes the characters "12" and
    // then zeros.
    StoreValue(VarToStr(value));
  }
}

std::string TBinaryField::GetText(bool displayText) const {
  if (displayText) return IsNull() ? std::string() : std::string("(Bytes)");
  return GetAsString();
}

TBytesField::TBytesField(TComponent* owner) : TBinaryField(owner, ftBytes) {}

TVarBytesField::TVarBytesField(TComponent* owner) : TBinaryField(owner, ftVarBytes) {}

// ---- TBlobField ----

TBlobField::TBlobField(TComponent* owner) : TBlobField(owner, ftBlob) {}

TBlobField::TBlobField(TComponent* owner, TFieldType type) : TField(owner) { SetDataType(type); }

void TBlobField::CheckTypeSize(int value) const {
  if (value < 0) DatabaseError(SInvalidFieldSize, DataSet());
}

int64_t TBlobField::BlobSize() const {
  if (DataSet() == nullptr) DatabaseErrorFmt(SFieldNoDataSet, {DisplayName()});
  // Reading leaves the field alone, but CreateBlobStream takes a non-const field, hence the cast
  // here and in the other const readers.
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  return stream->Size();
}

void TBlobField::LoadFromStream(TStream& stream) {
  if (DataSet() == nullptr) DatabaseErrorFmt(SFieldNoDataSet, {DisplayName()});
  std::unique_ptr<TStream> blob = DataSet()->CreateBlobStream(this, bmWrite);
  // A count of 0 means the whole source from its start, whatever its current position.
  blob->CopyFrom(stream, 0);
}

void TBlobField::SaveToStream(TStream& stream) const {
  if (DataSet() == nullptr) DatabaseErrorFmt(SFieldNoDataSet, {DisplayName()});
  std::unique_ptr<TStream> blob = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  // With empty contents the target stream is not touched at all.
  if (blob->Size() > 0) stream.CopyFrom(*blob, 0);
}

void TBlobField::LoadFromFile(std::string_view fileName) {
  // Other programs may read the file during the copy but not write to it.
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TBlobField::SaveToFile(std::string_view fileName) const {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
  // Closed explicitly so that a failure at this point can still be raised; a destructor could not
  // report it.
  file.Close();
}

void TBlobField::Clear() {
  if (DataSet() == nullptr) DatabaseErrorFmt(SFieldNoDataSet, {DisplayName()});
  // Opening for writing and closing again without writing anything is what empties the contents.
  DataSet()->CreateBlobStream(this, bmWrite).reset();
}

std::string TBlobField::GetAsString() const {
  if (DataSet() == nullptr) DatabaseErrorFmt(SFieldNoDataSet, {DisplayName()});
  std::unique_ptr<TStream> blob = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  std::string text;
  char chunk[8192];
  // Reads until nothing more comes and so does not depend on the stream's Size. With full reads,
  // 20000 bytes arrive as 8192, 8192 and 3616.
  for (;;) {
    const int32_t n = blob->Read(chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

void TBlobField::SetAsStringValue(const std::string& value) {
  if (DataSet() == nullptr) DatabaseErrorFmt(SFieldNoDataSet, {DisplayName()});
  std::unique_ptr<TStream> blob = DataSet()->CreateBlobStream(this, bmWrite);
  blob->WriteBuffer(value.data(), value.size());
}

Variant TBlobField::GetAsVariant() const {
  if (IsNull()) return Null();
  const std::string bytes = GetAsString();
  return VarByteArrayOf(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void TBlobField::SetVarValue(const Variant& value) {
  if (value.VType() == (varArray | varByte)) {
    const auto bytes = value.ByteData();
    SetAsStringValue(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } else {
    SetAsStringValue(VarToStr(value));
  }
}

std::string TBlobField::GetText(bool displayText) const {
  if (!displayText) return GetAsString();
  std::string tag(DisplayTag());
  // Shifts each character by the distance from 'A' to 'a', which is right only for capital ASCII
  // letters. A DisplayTag override must therefore return nothing else; a blank would turn into
  // '@'.
  if (IsNull()) std::transform(tag.begin(), tag.end(), tag.begin(), [](char c) { return static_cast<char>(c - 'A' + 'a'); });
  return "(" + tag + ")";
}

// ---- TMemoField, TGraphicField ----

TMemoField::TMemoField(TComponent* owner) : TBlobField(owner, ftMemo) {}

// Gives text where the base class gives a byte array. Writing needs no override, as the inherited
// SetVarValue takes both forms.
Variant TMemoField::GetAsVariant() const {
  if (IsNull()) return Null();
  return Variant(GetAsString());
}

TGraphicField::TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}
