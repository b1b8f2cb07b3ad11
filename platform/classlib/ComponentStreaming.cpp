/*
 * Turns persistent objects and component trees into a tagged binary stream and back. TWriter emits
 * a signature, then for a component its class name, name, property list and children; TReader
 * walks the same layout, finding or creating each component by name. Property lists end with an
 * empty name, which is a single zero byte, so both sides must emit and consume exactly the same
 * bytes in the same order. References between components are read as names, collected in fixups_
 * and assigned once the whole tree exists. Both sides buffer the stream, and the reader keeps
 * left_, the count of bytes not yet consumed, to check lengths before it allocates.
 */
#include "platform/classlib/ComponentStreaming.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/ClasslibMessages.h"
#include "platform/classlib/Collections.h"
#include "platform/classlib/StringList.h"

namespace {

constexpr int kMaxDepth = 64;         // nesting of components, objects, collections, arrays
constexpr size_t kReadAhead = 4096;   // bytes the reader takes from the stream at a time
constexpr size_t kWriteBuffer = 4096;

// A function-local static is constructed on first use, so setting the hook works even during
// another file's static initialisation. The reference lets SetFindGlobalComponent and
// ResolveFixups share one object.
TFindGlobalComponent& GlobalHook() {
  static TFindGlobalComponent hook;
  return hook;
}

// Bytes that one element of an array of this type takes at least in the stream.
uint64_t MinElementSize(TVarType elementType) {
  // ReadVariantValue divides the bytes left by this to reject an impossible element count before
  // it allocates. Strings count their 4-byte length and variants their 2-byte type. With 7999
  // bytes left, 1000 doubles are refused because 7999 / 8 is 999. The default of 1 keeps the
  // divisor from being zero.
  switch (elementType) {
    case varVariant: return 2;
    case varSmallint: case varWord: return 2;
    case varInteger: case varSingle: case varError: case varLongWord: case varString: case varOleStr: return 4;
    case varDouble: case varCurrency: case varDate: case varInt64: return 8;
    default: return 1;
  }
}

// A null object answers false, because dynamic_cast of null gives null, so WriteProperties leaves
// out a class property that holds nothing.
bool IsStreamableObject(const TObject* object) {
  return dynamic_cast<const TCollection*>(object) != nullptr || dynamic_cast<const TStrings*>(object) != nullptr ||
         dynamic_cast<const TPersistent*>(object) != nullptr;
}

// Keeps a collection or string list inside its update bracket for a scope.
template <typename T>
class TUpdateGuard {
 public:
  explicit TUpdateGuard(T& target) : target_(target) { target_.BeginUpdate(); }
  // Runs during unwinding too, so a read that fails halfway does not leave the target's notices
  // held back.
  ~TUpdateGuard() { target_.EndUpdate(); }
  TUpdateGuard(const TUpdateGuard&) = delete;
  TUpdateGuard& operator=(const TUpdateGuard&) = delete;

 private:
  T& target_;
};

}  // namespace

// An empty hook is allowed: ResolveFixups tests it before the call, and references into other
// roots then stay unassigned.
void SetFindGlobalComponent(TFindGlobalComponent hook) { GlobalHook() = std::move(hook); }

// ==== TWriter ====

TWriter::TWriter(TStream& stream) : TFiler(stream) {}

TWriter::~TWriter() {
  try {
    // WriteRootComponent and WriteObject have already flushed when they succeed, so this sends
    // only what a failed write or direct use of the other methods left behind.
    FlushBuffer();
  } catch (...) {
    // Callers that care flush themselves; a destructor must not raise.
  }
}

void TWriter::FlushBuffer() {
  if (buffer_.empty()) return;
  std::string pending;
  // The buffer is emptied before the write, so if WriteBuffer raises, the destructor's flush does
  // not send the same bytes a second time.
  pending.swap(buffer_);
  stream_.WriteBuffer(pending.data(), pending.size());
}

void TWriter::WriteBytes(const void* data, size_t count) {
  // A large block is appended whole before the size is tested, so the buffer can grow past
  // kWriteBuffer for a moment.
  buffer_.append(static_cast<const char*>(data), count);
  if (buffer_.size() >= kWriteBuffer) FlushBuffer();
}

void TWriter::WriteByte(uint8_t b) { WriteBytes(&b, 1); }

// Emits the low byte first whatever the host's byte order; bytes must be 1 to 8. Negative values
// keep their two's complement form: -2 in two bytes becomes FE FF.
void TWriter::WriteLE(uint64_t value, int bytes) {
  uint8_t out[8];
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  WriteBytes(out, static_cast<size_t>(bytes));
}

void TWriter::WriteShortString(std::string_view s) {
  // The length has one byte to live in. An empty string is therefore a lone zero byte, the mark
  // that ends property lists and sets.
  if (s.size() > 255) throw EWriteError(SWriteError);
  WriteByte(static_cast<uint8_t>(s.size()));
  WriteBytes(s.data(), s.size());
}

// Picks the smallest tag that holds the value, and ReadInteger accepts all four. 127 takes vaInt8,
// 128 takes vaInt16 with bytes 80 00, and -129 takes vaInt16 with bytes 7F FF.
void TWriter::WriteInteger(int64_t value) {
  if (value >= INT8_MIN && value <= INT8_MAX) {
    WriteValueType(vaInt8);
    WriteLE(static_cast<uint64_t>(value), 1);
  } else if (value >= INT16_MIN && value <= INT16_MAX) {
    WriteValueType(vaInt16);
    WriteLE(static_cast<uint64_t>(value), 2);
  } else if (value >= INT32_MIN && value <= INT32_MAX) {
    WriteValueType(vaInt32);
    WriteLE(static_cast<uint64_t>(value), 4);
  } else {
    WriteValueType(vaInt64);
    WriteLE(static_cast<uint64_t>(value), 8);
  }
}

// The tag itself carries the value; no payload follows.
void TWriter::WriteBoolean(bool value) { WriteValueType(value ? vaTrue : vaFalse); }

void TWriter::WriteFloat(double value) {
  WriteValueType(vaDouble);
  // Stores the bit pattern, so the value comes back exactly, with no rounding through text.
  WriteLE(std::bit_cast<uint64_t>(value), 8);
}

void TWriter::WriteString(std::string_view value) {
  // The length field is four bytes. A longer string would have its length cut off, and the reader
  // would lose its place in the stream.
  if (value.size() > std::numeric_limits<uint32_t>::max()) throw EWriteError(SWriteError);
  WriteValueType(vaString);
  WriteLE(value.size(), 4);
  WriteBytes(value.data(), value.size());
}

void TWriter::WriteIdent(std::string_view ident) {
  WriteValueType(vaIdent);
  WriteShortString(ident);
}

void TWriter::WriteListBegin() { WriteValueType(vaList); }
void TWriter::WriteListEnd() { WriteValueType(vaEnd); }

void TWriter::WriteVariant(const Variant& value) {
  WriteValueType(vaVariant);
  // The type goes ahead of the value because WriteVariantValue does not write it; the reader needs
  // it to choose the payload's layout.
  WriteLE(value.VType(), 2);
  WriteVariantValue(value);
}

// Writes only the payload. For an array that is a dimension count, a low bound and element count
// per dimension, then the elements in flat index order.
void TWriter::WriteVariantValue(const Variant& value) {
  const TVarType type = value.VType();
  if (value.IsArray()) {
    const TVarType element = type & varTypeMask;
    const int dims = value.DimCount();
    WriteByte(static_cast<uint8_t>(dims));
    for (int d = 1; d <= dims; ++d) {
      WriteLE(static_cast<uint32_t>(value.LowBound(d)), 4);
      // Computed in 64 bits because the difference of two int bounds can overflow an int. Bounds
      // -1 to 3 give a count of 5; an empty dimension, with its high bound one below the low,
      // gives 0.
      WriteLE(static_cast<uint32_t>(int64_t{value.HighBound(d)} - value.LowBound(d) + 1), 4);
    }
    // Byte arrays go out as one block, with no Variant made per element; the reader has the
    // matching branch.
    if (element == varByte) {
      const auto bytes = value.ByteData();
      WriteBytes(bytes.data(), bytes.size());
      return;
    }
    const int count = value.ElementCount();
    for (int i = 0; i < count; ++i) {
      const Variant item = value.ElementAt(i);
      // Only arrays of variants can mix types, so only they carry a type before each element.
      // Otherwise the array's own type covers them all.
      if (element == varVariant) WriteLE(item.VType(), 2);
      WriteVariantValue(item);
    }
    return;
  }
  switch (type) {
    // These two have no payload: the type written by the caller says everything.
    case varEmpty: case varNull: return;
    case varSmallint: case varWord: WriteLE(static_cast<uint64_t>(value.AsInt64()), 2); return;
    case varInteger: case varLongWord: WriteLE(static_cast<uint64_t>(value.AsInt64()), 4); return;
    case varError: WriteLE(static_cast<uint32_t>(value.ErrorCode()), 4); return;
    case varShortInt: case varByte: WriteLE(static_cast<uint64_t>(value.AsInt64()), 1); return;
    case varBoolean: WriteByte(value.AsBoolean() ? 1 : 0); return;
    case varInt64: WriteLE(static_cast<uint64_t>(value.AsInt64()), 8); return;
    // Writes the scaled integer rather than a float, so no digits are lost; the reader rebuilds it
    // with Currency::FromScaled.
    case varCurrency: WriteLE(static_cast<uint64_t>(value.AsCurrency().Value), 8); return;
    case varSingle: WriteLE(std::bit_cast<uint32_t>(static_cast<float>(value.AsFloat())), 4); return;
    case varDouble: case varDate: WriteLE(std::bit_cast<uint64_t>(value.AsFloat()), 8); return;
    case varString: {
      const std::string s = value.AsString();
      if (s.size() > std::numeric_limits<uint32_t>::max()) throw EWriteError(SWriteError);
      WriteLE(s.size(), 4);
      WriteBytes(s.data(), s.size());
      return;
    }
    case varOleStr: {
      const std::u16string w = value.AsWideString();
      if (w.size() > std::numeric_limits<uint32_t>::max()) throw EWriteError(SWriteError);
      // The length counts 16-bit units, not bytes, which is why the reader asks for twice as many
      // bytes.
      WriteLE(w.size(), 4);
      for (char16_t u : w) WriteLE(u, 2);
      return;
    }
    default:
      // A type without a defined layout is refused, since the reader could not find where its
      // payload ends.
      throw EWriteError(SWriteError);
  }
}

void TWriter::WriteRootComponent(TComponent* component) {
  // References are named relative to the root. For an owned component that is its owner, so
  // references to its siblings are written as plain names; ReadRootComponent picks the root by the
  // same rule.
  root_ = component->Owner() != nullptr ? component->Owner() : component;
  WriteBytes(kComponentStreamSignature, sizeof kComponentStreamSignature);
  WriteComponent(component);
  // Flushing here lets a stream error reach the caller, as the destructor swallows it.
  FlushBuffer();
}

// Writes the signature and the property list only: no class name, name or children. The result
// must be read by ReadObject, not ReadRootComponent.
void TWriter::WriteObject(const TPersistent* instance) {
  const auto* component = dynamic_cast<const TComponent*>(instance);
  root_ = component == nullptr ? nullptr
          : component->Owner() != nullptr ? component->Owner()
                                          : const_cast<TComponent*>(component);
  WriteBytes(kComponentStreamSignature, sizeof kComponentStreamSignature);
  WriteProperties(instance);
  FlushBuffer();
}

void TWriter::WriteComponent(TComponent* component) {
  // The counter is shared by all writers on the thread, so a nested writer started from a property
  // or DefineProperties counts towards the same limit.
  static thread_local int depth = 0;
  if (depth >= kMaxDepth) throw EWriteError(SStreamTooDeep);
  ++depth;
  struct DepthGuard {
    ~DepthGuard() { --depth; }
  } guard;
  const TClassInfo* info = ClassInfoOf(component);
  // The registered class name is preferred. ReadComponent compares names obtained the same way, so
  // the two choices must stay alike.
  WriteShortString(info != nullptr ? info->ClassName : ClassNameOf(component));
  WriteShortString(component->Name());
  component->IncludeState(csWriting);
  try {
    WriteProperties(component);
    // Each child is written as a complete record by recursion. The children carry no count, so the
    // vaEnd after them is what stops the reader.
    component->GetChildren([this](TComponent* child) { WriteComponent(child); }, root_);
    WriteValueType(vaEnd);
  } catch (...) {
    // csWriting must come off on failure as well, or the component would go on believing it is
    // being written.
    component->ExcludeState(csWriting);
    throw;
  }
  component->ExcludeState(csWriting);
}

// Has a depth counter of its own because objects and collection items nest through here without
// passing WriteComponent.
void TWriter::WriteProperties(const TPersistent* instance) {
  static thread_local int depth = 0;
  if (depth >= kMaxDepth) throw EWriteError(SStreamTooDeep);
  ++depth;
  struct DepthGuard {
    ~DepthGuard() { --depth; }
  } guard;
  for (const TPropInfo* prop : GetPropList(instance)) {
    if (prop->Kind == tkClass) {
      // A property its class does not store is not asked for its object: a getter may make it.
      if (prop->Stored && !prop->Stored(*instance)) continue;
      // Class properties need no setter: the reader fills the object that is already there rather
      // than assigning a new one.
      if (!IsStreamableObject(prop->GetObj(*instance))) continue;
    } else if (!prop->IsWritable()) {
      // A read-only property is left out because ReadPropValue raises an error when it meets one.
      continue;
    }
    if (!IsStoredProp(instance, *prop)) continue;
    WriteShortString(prop->Name);
    WriteProperty(instance, *prop);
  }
  // DefineProperties is not const, hence the cast. It calls back into DefineProperty and
  // DefineBinaryProperty, so its entries join the same list and must come before the closing zero
  // byte.
  const_cast<TPersistent*>(instance)->DefineProperties(*this);
  WriteByte(0);
}

void TWriter::WriteProperty(const TPersistent* instance, const TPropInfo& prop) {
  switch (prop.Kind) {
    case tkInteger: case tkInt64:
      WriteInteger(prop.GetOrd(*instance));
      return;
    case tkBoolean:
      WriteBoolean(prop.GetOrd(*instance) != 0);
      return;
    case tkEnumeration: {
      const int64_t value = prop.GetOrd(*instance);
      const std::string name = GetEnumName(prop, value);
      if (name.empty()) {
        // A value without a name is kept as its number. On reading, the number still has to lie
        // within the range of names.
        WriteInteger(value);
      } else {
        WriteIdent(name);
      }
      return;
    }
    case tkSet: {
      const auto bits = static_cast<uint64_t>(prop.GetOrd(*instance));
      WriteValueType(vaSet);
      // Bit i stands for Names[i]: bits 5 (binary 101) writes Names[0] and Names[2]. The limit of
      // 64 keeps the shift within the width of the value.
      for (size_t i = 0; i < prop.Names.size() && i < 64; ++i) {
        if ((bits >> i) & 1) WriteShortString(prop.Names[i]);
      }
      WriteByte(0);
      return;
    }
    case tkFloat:
      WriteFloat(prop.GetFloat(*instance));
      return;
    case tkString:
      WriteString(prop.GetStr(*instance));
      return;
    case tkVariant:
      WriteVariant(prop.GetVar(*instance));
      return;
    case tkClass:
      WriteObjectValue(prop.GetObj(*instance));
      return;
    case tkReference: {
      const auto* target = dynamic_cast<const TComponent*>(prop.GetObj(*instance));
      if (target == nullptr || target->Name().empty()) {
        // A target without a name could not be looked up on reading, so it is written like a null
        // reference.
        WriteValueType(vaNil);
      } else if (target == root_ || target->Owner() == root_ || target->Owner() == nullptr) {
        WriteIdent(target->Name());
      } else {
        // A target owned by another root gets its owner's name in front; ResolveFixups splits the
        // two at the first dot.
        WriteIdent(target->Owner()->Name() + "." + target->Name());
      }
      return;
    }
    default:
      throw EWriteError(SWriteError);
  }
}

void TWriter::WriteObjectValue(const TObject* object) {
  // Collections are tested first because they are also TPersistent and would otherwise be written
  // as plain objects, without their items.
  if (const auto* collection = dynamic_cast<const TCollection*>(object)) {
    WriteCollection(*collection);
  } else if (const auto* strings = dynamic_cast<const TStrings*>(object)) {
    WriteStrings(*strings);
  } else {
    WriteValueType(vaObject);
    WriteProperties(dynamic_cast<const TPersistent*>(object));
  }
}

void TWriter::WriteCollection(const TCollection& collection) {
  WriteValueType(vaCollection);
  for (int i = 0; i < collection.Count(); ++i) {
    // A byte of 1 announces each item, so an item with no stored properties still takes a place:
    // 1, then the zero that ends its empty property list.
    WriteByte(1);
    WriteProperties(collection.Items(i));
  }
  WriteValueType(vaEnd);
}

void TWriter::WriteStrings(const TStrings& strings) {
  WriteListBegin();
  for (int i = 0; i < strings.Count(); ++i) WriteString(strings.Get(i));
  WriteListEnd();
}

void TWriter::DefineProperty(const std::string& name, const TReaderProc& /*readData*/, const TWriterProc& writeData,
                             bool hasData) {
  // With no data not even the name is written, so the reader does not meet the property and the
  // instance keeps what it has.
  if (!hasData || !writeData) return;
  WriteShortString(name);
  // No size is recorded for the value, so writeData must produce exactly what the matching
  // readData consumes.
  writeData(*this);
}

void TWriter::DefineBinaryProperty(const std::string& name, const TStreamProc& /*readData*/,
                                   const TStreamProc& writeData, bool hasData) {
  if (!hasData || !writeData) return;
  // The data is collected in memory first because its length has to precede it in the stream.
  TMemoryStream data;
  writeData(data);
  if (data.Size() > std::numeric_limits<uint32_t>::max()) throw EWriteError(SWriteError);
  WriteShortString(name);
  WriteValueType(vaBinary);
  WriteLE(static_cast<uint64_t>(data.Size()), 4);
  WriteBytes(data.Memory(), static_cast<size_t>(data.Size()));
}

// ==== TReader ====

TReader::TReader(TStream& stream) : TFiler(stream) {
  // Fixes the reader's budget at the bytes between the current position and the end, so the stream
  // must report Size and Position. A position past the end gives 0.
  const int64_t left = stream.Size() - stream.Position();
  left_ = left > 0 ? static_cast<uint64_t>(left) : 0;
}

TReader::~TReader() {
  const size_t unread = buffer_.size() - bufferPos_;
  if (unread == 0) return;
  try {
    // Hands back what was read ahead: with 4096 bytes buffered and 100 used, the stream moves back
    // 3996. It then stands right after the last consumed byte, where further data may begin.
    stream_.Seek(-static_cast<int64_t>(unread), soCurrent);
  } catch (...) {
    // The stream's position is only a courtesy to the caller; a destructor must not raise.
  }
}

// left_ includes bytes already buffered but not consumed. Call this before allocating from a
// length found in the stream, so that a wrong length costs nothing.
void TReader::Need(uint64_t count) const {
  if (count > left_) throw EReadError(SStreamTruncated);
}

void TReader::ReadBytes(void* out, size_t count) {
  // Checked for the whole request up front, so a short stream fails before any byte is consumed.
  // It also makes sure that the chunk below is not zero.
  Need(count);
  auto* dest = static_cast<uint8_t*>(out);
  while (count > 0) {
    if (bufferPos_ == buffer_.size()) {
      // Only stream bytes remain counted in left_ now.
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left_, kReadAhead));
      buffer_.resize(chunk);
      bufferPos_ = 0;
      try {
        stream_.ReadBuffer(buffer_.data(), chunk);
      } catch (...) {
        // With the buffer empty and bufferPos_ at 0 nothing counts as unread, so the destructor
        // does not seek back over bytes that never arrived.
        buffer_.clear();
        throw;
      }
    }
    const size_t n = std::min(count, buffer_.size() - bufferPos_);
    std::memcpy(dest, buffer_.data() + bufferPos_, n);
    bufferPos_ += n;
    dest += n;
    count -= n;
    // Counts down on consumption, not when the buffer is filled, so PeekByte leaves it unchanged.
    left_ -= n;
  }
}

uint8_t TReader::ReadByte() {
  uint8_t b = 0;
  ReadBytes(&b, 1);
  return b;
}

// Fills the buffer as ReadBytes does, but moves neither bufferPos_ nor left_, so the next read
// returns the same byte.
uint8_t TReader::PeekByte() {
  if (bufferPos_ == buffer_.size()) {
    Need(1);
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left_, kReadAhead));
    buffer_.resize(chunk);
    bufferPos_ = 0;
    try {
      stream_.ReadBuffer(buffer_.data(), chunk);
    } catch (...) {
      buffer_.clear();
      throw;
    }
  }
  return buffer_[bufferPos_];
}

uint64_t TReader::ReadLE(int bytes) {
  uint8_t in[8] = {};
  ReadBytes(in, static_cast<size_t>(bytes));
  uint64_t value = 0;
  // Each byte is widened before the shift; shifting a plain int by 32 or more would be undefined.
  // The result is not sign-extended, so callers cast to the signed type of the same width: FF FF
  // is 65535 here and -1 as int16_t.
  for (int i = 0; i < bytes; ++i) value |= uint64_t{in[i]} << (8 * i);
  return value;
}

std::string TReader::ReadShortString() {
  const uint8_t length = ReadByte();
  std::string s(length, '\0');
  ReadBytes(s.data(), length);
  return s;
}

void TReader::ReadSignature() {
  char signature[sizeof kComponentStreamSignature];
  // A stream too short for the signature is reported as a wrong format rather than as truncated
  // data.
  if (left_ < sizeof signature) throw EReadError(SInvalidStreamFormat);
  ReadBytes(signature, sizeof signature);
  if (std::memcmp(signature, kComponentStreamSignature, sizeof signature) != 0) {
    throw EReadError(SInvalidStreamFormat);
  }
}

void TReader::CheckDepth(int depth) const {
  if (depth > kMaxDepth) throw EReadError(SStreamTooDeep);
}

// Does not return. Callers rely on that and carry on as if the failed check had passed, so it must
// keep raising.
void TReader::PropertyError(const TPersistent* instance, std::string_view prop, std::string_view reason) const {
  throw EReadError(FormatText(SErrorReading, {instance->GetNamePath(), prop, reason}));
}

TValueType TReader::NextValue() { return static_cast<TValueType>(PeekByte()); }

int64_t TReader::ReadInteger() {
  const uint8_t tag = ReadByte();
  switch (tag) {
    case vaInt8: return static_cast<int8_t>(ReadLE(1));
    // The narrowing cast restores the sign before the value widens to 64 bits.
    case vaInt16: return static_cast<int16_t>(ReadLE(2));
    case vaInt32: return static_cast<int32_t>(ReadLE(4));
    case vaInt64: return static_cast<int64_t>(ReadLE(8));
    default: throw EReadError(FormatText(SInvalidValueTag, {std::to_string(tag)}));
  }
}

bool TReader::ReadBoolean() {
  const uint8_t tag = ReadByte();
  if (tag == vaTrue) return true;
  if (tag == vaFalse) return false;
  throw EReadError(FormatText(SInvalidValueTag, {std::to_string(tag)}));
}

double TReader::ReadFloat() {
  // Only peeks at the tag, since ReadInteger reads its own. Integer tags are accepted, so a float
  // property can take a whole number.
  if (NextValue() == vaDouble) {
    ReadByte();
    return std::bit_cast<double>(ReadLE(8));
  }
  return static_cast<double>(ReadInteger());
}

std::string TReader::ReadString() {
  const uint8_t tag = ReadByte();
  if (tag != vaString) throw EReadError(FormatText(SInvalidValueTag, {std::to_string(tag)}));
  const uint64_t length = ReadLE(4);
  // The length can claim up to 4 GB, so it is checked against the bytes left before the string is
  // allocated.
  Need(length);
  std::string s(static_cast<size_t>(length), '\0');
  ReadBytes(s.data(), s.size());
  return s;
}

std::string TReader::ReadIdent() {
  const uint8_t tag = ReadByte();
  if (tag != vaIdent) throw EReadError(FormatText(SInvalidValueTag, {std::to_string(tag)}));
  return ReadShortString();
}

void TReader::ReadListBegin() {
  const uint8_t tag = ReadByte();
  if (tag != vaList) throw EReadError(FormatText(SInvalidValueTag, {std::to_string(tag)}));
}

bool TReader::EndOfList() { return NextValue() == vaEnd; }

void TReader::ReadListEnd() {
  const uint8_t tag = ReadByte();
  if (tag != vaEnd) throw EReadError(FormatText(SInvalidValueTag, {std::to_string(tag)}));
}

void TReader::ReadCollection(TCollection& collection) {
  // The tag is only peeked because ReadObjectValue consumes it. That call also clears the
  // collection before filling it.
  const uint8_t tag = NextValue();
  if (tag != vaCollection) throw EReadError(FormatText(SInvalidValueTag, {std::to_string(tag)}));
  ReadObjectValue(&collection, 1);
}

Variant TReader::ReadVariant() {
  const uint8_t tag = ReadByte();
  if (tag != vaVariant) throw EReadError(FormatText(SInvalidValueTag, {std::to_string(tag)}));
  return ReadVariantValue(static_cast<TVarType>(ReadLE(2)), 0);
}

// Mirrors WriteVariantValue. The caller has read the type already; depth rises by one for each
// array level.
Variant TReader::ReadVariantValue(TVarType type, int depth) {
  CheckDepth(depth);
  if ((type & varArray) != 0) {
    const TVarType element = type & varTypeMask;
    // Only the array flag and the element type may be set; any other bit is refused.
    if ((type & ~(varArray | varTypeMask)) != 0) throw EReadError(SInvalidPropertyValue);
    const uint8_t dims = ReadByte();
    if (dims == 0 || dims > 64) throw EReadError(SInvalidPropertyValue);
    std::vector<int> bounds;
    uint64_t total = 1;
    for (int d = 0; d < dims; ++d) {
      const auto low = static_cast<int32_t>(ReadLE(4));
      const auto count = static_cast<int32_t>(ReadLE(4));
      // Done in 64 bits so that an extreme low bound cannot overflow. Low 1 with count 3 gives
      // high 3, and count 0 gives a high bound one below the low.
      const int64_t high = int64_t{low} + count - 1;
      if (count < 0 || high > std::numeric_limits<int32_t>::max()) throw EReadError(SInvalidPropertyValue);
      // Every element takes bytes, so more elements than bytes left cannot be right.
      if (count != 0 && total > left_ / static_cast<uint64_t>(count)) throw EReadError(SStreamTruncated);
      total *= static_cast<uint64_t>(count);
      bounds.push_back(low);
      bounds.push_back(static_cast<int>(high));
    }
    // The loop above assumed one byte per element; this applies the real minimum for the type,
    // still before VarArrayCreate allocates.
    if (total > left_ / MinElementSize(element)) throw EReadError(SStreamTruncated);
    Variant v;
    try {
      v = VarArrayCreate(std::span<const int>(bounds), element);
    } catch (const EVariantArrayError&) {
      // Bounds or an element type that VarArrayCreate refuses came from the stream, so they are
      // reported as a reading error.
      throw EReadError(SInvalidPropertyValue);
    }
    if (element == varByte) {
      auto bytes = v.ByteData();
      ReadBytes(bytes.data(), bytes.size());
      return v;
    }
    for (uint64_t i = 0; i < total; ++i) {
      const TVarType itemType = element == varVariant ? static_cast<TVarType>(ReadLE(2)) : element;
      v.PutElementAt(static_cast<int>(i), ReadVariantValue(itemType, depth + 1));
    }
    return v;
  }
  switch (type) {
    case varEmpty: return Variant();
    case varNull: return Null();
    case varSmallint: return Variant::FromSmallint(static_cast<int16_t>(ReadLE(2)));
    case varInteger: return Variant(static_cast<int>(static_cast<int32_t>(ReadLE(4))));
    case varSingle: return Variant::FromSingle(std::bit_cast<float>(static_cast<uint32_t>(ReadLE(4))));
    case varDouble: return Variant(std::bit_cast<double>(ReadLE(8)));
    case varCurrency: return Variant(Currency::FromScaled(static_cast<int64_t>(ReadLE(8))));
    case varDate: return Variant::FromDate(std::bit_cast<double>(ReadLE(8)));
    case varError: return Variant::FromError(static_cast<int32_t>(ReadLE(4)));
    case varBoolean: {
      const uint8_t b = ReadByte();
      // The writer emits only 0 or 1, so any other byte means the data is damaged or out of step.
      if (b > 1) throw EReadError(SInvalidPropertyValue);
      return Variant(b == 1);
    }
    case varShortInt: return Variant::FromShortInt(static_cast<int8_t>(ReadLE(1)));
    case varByte: return Variant::FromByte(static_cast<uint8_t>(ReadLE(1)));
    case varWord: return Variant::FromWord(static_cast<uint16_t>(ReadLE(2)));
    case varLongWord: return Variant::FromLongWord(static_cast<uint32_t>(ReadLE(4)));
    case varInt64: return Variant(static_cast<int64_t>(ReadLE(8)));
    case varString: {
      const uint64_t length = ReadLE(4);
      Need(length);
      std::string s(static_cast<size_t>(length), '\0');
      ReadBytes(s.data(), s.size());
      return Variant(std::move(s));
    }
    case varOleStr: {
      const uint64_t count = ReadLE(4);
      // count comes from four bytes, so doubling it cannot overflow 64 bits.
      Need(count * 2);
      std::u16string w(static_cast<size_t>(count), u'\0');
      for (char16_t& u : w) u = static_cast<char16_t>(ReadLE(2));
      return Variant(std::move(w));
    }
    default:
      throw EReadError(SInvalidPropertyValue);
  }
}

// Consumes one complete value of any known kind without storing it. Values carry no overall size,
// so nested ones have to be walked tag by tag.
void TReader::SkipValue() {
  int depth = 0;
  // An explicit walk would need a stack; values nest rarely, so recurse with a bound.
  std::function<void()> skip = [&]() {
    CheckDepth(++depth);
    const uint8_t tag = ReadByte();
    switch (tag) {
      case vaInt8: ReadLE(1); break;
      case vaInt16: ReadLE(2); break;
      case vaInt32: ReadLE(4); break;
      case vaInt64: case vaDouble: ReadLE(8); break;
      case vaFalse: case vaTrue: case vaNil: break;
      case vaString: case vaBinary: {
        const uint64_t n = ReadLE(4);
        Need(n);
        // Long data passes through a small buffer: 10000 bytes go as 4096, 4096 and 1808. For
        // length 0 the buffer is empty and the loop does not run.
        std::vector<uint8_t> sink(static_cast<size_t>(std::min<uint64_t>(n, kReadAhead)));
        for (uint64_t left = n; left > 0;) {
          const size_t k = static_cast<size_t>(std::min<uint64_t>(left, sink.size()));
          ReadBytes(sink.data(), k);
          left -= k;
        }
        break;
      }
      case vaIdent: ReadShortString(); break;
      case vaSet:
        while (!ReadShortString().empty()) {
        }
        break;
      case vaList:
        while (NextValue() != vaEnd) skip();
        ReadByte();
        break;
      case vaCollection:
        for (uint8_t more = ReadByte(); more != 0; more = ReadByte()) {
          if (more != 1) throw EReadError(FormatText(SInvalidValueTag, {std::to_string(more)}));
          while (!ReadShortString().empty()) skip();
        }
        break;
      case vaObject:
        while (!ReadShortString().empty()) skip();
        break;
      case vaVariant:
        // The variant is built and dropped. Passing the current depth makes nested arrays count
        // towards the same limit.
        ReadVariantValue(static_cast<TVarType>(ReadLE(2)), depth);
        break;
      default:
        throw EReadError(FormatText(SInvalidValueTag, {std::to_string(tag)}));
    }
    --depth;
  };
  skip();
}

void TReader::ReadRootComponent(TComponent* component) {
  // Must match the writer's choice of root, because the plain names in the stream are looked up in
  // it.
  root_ = component->Owner() != nullptr ? component->Owner() : component;
  try {
    ReadSignature();
    ReadComponent(component, nullptr, 0);
    ResolveFixups();
  } catch (...) {
    // Undoes the creations, newest first. Each component leaves loaded_ before it is deleted, so
    // the loop below touches only components that existed before the read. Those survive, with any
    // property values they have already received.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      loaded_.erase(std::remove(loaded_.begin(), loaded_.end(), *it), loaded_.end());
      delete *it;
    }
    for (TComponent* c : loaded_) {
      c->ExcludeState(csReading);
      c->ExcludeState(csLoading);
    }
    loaded_.clear();
    created_.clear();
    throw;
  }
  // csReading comes off every component before the first EndLoading call, so none of them finds a
  // neighbour still being read.
  for (TComponent* c : loaded_) c->ExcludeState(csReading);
  std::vector<TComponent*> loaded;
  // The lists are emptied before EndLoading runs. From here on a failure no longer deletes the
  // created components.
  loaded.swap(loaded_);
  created_.clear();
  for (TComponent* c : loaded) c->EndLoading();
}

// Sets no loading states and undoes nothing: if reading fails, the properties already read keep
// their new values.
void TReader::ReadObject(TPersistent* instance) {
  auto* component = dynamic_cast<TComponent*>(instance);
  root_ = component == nullptr ? nullptr : component->Owner() != nullptr ? component->Owner() : component;
  ReadSignature();
  ReadProperties(instance, 0);
  ResolveFixups();
}

void TReader::ReadComponent(TComponent* existing, TComponent* parent, int depth) {
  CheckDepth(depth);
  const std::string className = ReadShortString();
  if (className.empty()) throw EReadError(SInvalidStreamFormat);
  const std::string name = ReadShortString();
  // existing is passed only for the root. Any other component is first sought by name, so one that
  // is already there is updated instead of created twice.
  TComponent* component = existing != nullptr ? existing : root_->FindComponent(name);
  if (component != nullptr) {
    const TClassInfo* info = ClassInfoOf(component);
    const std::string actual = info != nullptr ? info->ClassName : ClassNameOf(component);
    // Guards against applying one class's properties to a component of another class that happens
    // to have the same name.
    if (!AnsiSameText(actual, className)) throw EReadError(FormatText(SClassMismatch, {className, actual}));
  } else {
    const TClassInfo* info = FindClass(className);
    if (!info->CreateComponent) throw EReadError(FormatText(SNotComponentClass, {className}));
    component = info->CreateComponent(root_);
    // Recorded before SetName, so that a component whose name is refused is still deleted by
    // ReadRootComponent.
    created_.push_back(component);
    try {
      component->SetName(name);
    } catch (const EComponentError& e) {
      throw EReadError(e.Message);
    }
  }
  if (parent != nullptr && component->HasParent()) component->SetParentComponent(parent);
  // The stream may name the same component more than once; the check keeps EndLoading from being
  // called twice for it.
  if (std::find(loaded_.begin(), loaded_.end(), component) == loaded_.end()) {
    component->IncludeState(csLoading);
    component->IncludeState(csReading);
    loaded_.push_back(component);
  }
  ReadProperties(component, depth);
  while (PeekByte() != 0) ReadComponent(nullptr, component, depth + 1);
  // Consumes the zero byte that ended the child list and was only peeked at by the loop.
  ReadByte();
}

void TReader::ReadProperties(TPersistent* instance, int depth) {
  CheckDepth(depth);
  for (std::string name = ReadShortString(); !name.empty(); name = ReadShortString()) {
    ReadProperty(instance, name, depth);
  }
}

void TReader::ReadProperty(TPersistent* instance, const std::string& name, int depth) {
  if (const TPropInfo* prop = GetPropInfo(instance, name)) {
    ReadPropValue(instance, *prop, depth);
    return;
  }
  // Saved because a readData callback may read a nested object, which comes through here again
  // with a name of its own.
  const std::string* savedName = pendingName_;
  const bool savedHandled = pendingHandled_;
  pendingName_ = &name;
  pendingHandled_ = false;
  bool handled = false;
  try {
    // The instance offers each of its custom properties through DefineProperty or
    // DefineBinaryProperty. The one that matches pendingName_ reads its value and sets
    // pendingHandled_.
    instance->DefineProperties(*this);
    handled = pendingHandled_;
  } catch (...) {
    pendingName_ = savedName;
    pendingHandled_ = savedHandled;
    throw;
  }
  pendingName_ = savedName;
  pendingHandled_ = savedHandled;
  // An unknown property stops the read; its value is not skipped.
  if (!handled) PropertyError(instance, name, SPropertyNotFound);
}

void TReader::ReadPropValue(TPersistent* instance, const TPropInfo& prop, int depth) {
  // Peeked, since most branches call a Read method that consumes the tag. The set and variant
  // branches read it off themselves.
  const uint8_t tag = PeekByte();
  auto bad = [&]() { PropertyError(instance, prop.Name, SInvalidPropertyValue); };
  // Class properties are exempt because their object is filled in place.
  if (prop.Kind != tkClass && !prop.IsWritable()) PropertyError(instance, prop.Name, SPropertyReadOnly);
  try {
    switch (prop.Kind) {
      case tkInteger: case tkInt64: {
        // These range tests need vaInt8, vaInt16, vaInt32 and vaInt64 to stay adjacent and in that
        // order.
        if (tag < vaInt8 || tag > vaInt64) bad();
        const int64_t value = ReadInteger();
        // A value of 2147483648 fits a tkInt64 property but is refused for tkInteger instead of
        // being cut to 32 bits.
        if (prop.Kind == tkInteger && (value < INT32_MIN || value > INT32_MAX)) bad();
        prop.SetOrd(*instance, value);
        return;
      }
      case tkBoolean:
        if (tag != vaFalse && tag != vaTrue) bad();
        prop.SetOrd(*instance, ReadBoolean() ? 1 : 0);
        return;
      case tkEnumeration: {
        // Stays -1 when the tag is neither an identifier nor an integer, so the range check below
        // also catches a wrong tag.
        int64_t value = -1;
        if (tag == vaIdent) {
          value = GetEnumValue(prop, ReadIdent());
        } else if (tag >= vaInt8 && tag <= vaInt64) {
          value = ReadInteger();
        }
        if (value < 0 || static_cast<uint64_t>(value) >= prop.Names.size()) bad();
        prop.SetOrd(*instance, value);
        return;
      }
      case tkSet: {
        if (tag != vaSet) bad();
        ReadByte();
        uint64_t bits = 0;
        for (std::string element = ReadShortString(); !element.empty(); element = ReadShortString()) {
          const int64_t bit = GetEnumValue(prop, element);
          if (bit < 0 || bit >= 64) bad();
          // The reverse of the writer: the names at positions 0 and 2 give 1 | 4 = 5. Order and
          // repeats do not matter.
          bits |= uint64_t{1} << bit;
        }
        prop.SetOrd(*instance, static_cast<int64_t>(bits));
        return;
      }
      case tkFloat:
        if (tag != vaDouble && (tag < vaInt8 || tag > vaInt64)) bad();
        prop.SetFloat(*instance, ReadFloat());
        return;
      case tkString:
        if (tag != vaString) bad();
        prop.SetStr(*instance, ReadString());
        return;
      case tkVariant:
        if (tag != vaVariant) bad();
        ReadByte();
        prop.SetVar(*instance, ReadVariantValue(static_cast<TVarType>(ReadLE(2)), depth + 1));
        return;
      case tkClass: {
        TObject* object = prop.GetObj(*instance);
        // The tag must suit the object the property holds now, because ReadObjectValue casts
        // without checking. A null object suits no tag, and a collection does not accept vaObject.
        const bool fits = (tag == vaCollection && dynamic_cast<TCollection*>(object) != nullptr) ||
                          (tag == vaList && dynamic_cast<TStrings*>(object) != nullptr) ||
                          (tag == vaObject && dynamic_cast<TPersistent*>(object) != nullptr &&
                           dynamic_cast<TCollection*>(object) == nullptr);
        if (!fits) bad();
        ReadObjectValue(object, depth + 1);
        return;
      }
      case tkReference:
        if (tag == vaNil) {
          ReadByte();
          prop.SetObj(*instance, nullptr);
          return;
        }
        if (tag != vaIdent) bad();
        // The target may come later in the stream, so only its name is kept. The instance and the
        // property record must stay alive until ResolveFixups runs.
        fixups_.push_back(TFixup{instance, &prop, ReadIdent()});
        return;
      default:
        bad();
    }
  } catch (const EFilerError&) {
    // Reading errors pass unchanged, so an error from a nested object keeps its own path and is
    // not wrapped again by each outer property.
    throw;
  } catch (const Exception& e) {
    // A setter that refused the value (a conversion, a state check).
    PropertyError(instance, prop.Name, e.Message);
  }
}

// The caller must have matched the tag to the object's type, since the casts below are not
// checked.
void TReader::ReadObjectValue(TObject* object, int depth) {
  CheckDepth(depth);
  const uint8_t tag = ReadByte();
  if (tag == vaCollection) {
    auto& collection = *dynamic_cast<TCollection*>(object);
    TUpdateGuard<TCollection> update(collection);
    // The stored items replace the present ones. The guard above is already active, so clearing
    // and refilling stay within one update.
    collection.Clear();
    for (uint8_t more = ReadByte(); more != 0; more = ReadByte()) {
      if (more != 1) throw EReadError(FormatText(SInvalidValueTag, {std::to_string(more)}));
      ReadProperties(collection.Add(), depth + 1);
    }
  } else if (tag == vaList) {
    auto& strings = *dynamic_cast<TStrings*>(object);
    TUpdateGuard<TStrings> update(strings);
    strings.Clear();
    while (NextValue() != vaEnd) strings.Add(ReadString());
    ReadByte();
  } else {
    ReadProperties(dynamic_cast<TPersistent*>(object), depth + 1);
  }
}

void TReader::ResolveFixups() {
  std::vector<TFixup> fixups;
  // Takes the list over before any setter runs, so fixups_ is empty again even if one raises.
  fixups.swap(fixups_);
  for (const TFixup& fixup : fixups) {
    TComponent* target = nullptr;
    // A name such as "Main.Table1" splits at its first dot into the root Main and the component
    // Table1.
    const size_t dot = fixup.Name.find('.');
    if (dot != std::string::npos) {
      const std::string_view rootName = std::string_view(fixup.Name).substr(0, dot);
      const std::string_view name = std::string_view(fixup.Name).substr(dot + 1);
      TComponent* otherRoot = nullptr;
      // The root being read is tried before the hook, so a qualified name that points back into
      // the same tree needs no global lookup.
      if (root_ != nullptr && AnsiSameText(root_->Name(), rootName)) {
        otherRoot = root_;
      } else if (GlobalHook()) {
        otherRoot = GlobalHook()(rootName);
      }
      if (otherRoot != nullptr) target = otherRoot->FindComponent(name);
    } else if (root_ != nullptr) {
      // A plain name may mean the root itself, which is compared separately from the components it
      // owns.
      target = AnsiSameText(root_->Name(), fixup.Name) ? root_ : root_->FindComponent(fixup.Name);
    }
    // A reference to a component that is not there stays unassigned, as a missing target of
    // a form's link would.
    if (target == nullptr) continue;
    try {
      fixup.Prop->SetObj(*fixup.Instance, target);
    } catch (const Exception& e) {
      PropertyError(fixup.Instance, fixup.Prop->Name, e.Message);
    }
  }
}

void TReader::DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc& /*writeData*/,
                             bool /*hasData*/) {
  // Does nothing unless ReadProperty is waiting for exactly this name, ignoring case. The first
  // match wins, so a name defined again by another class in the hierarchy is not read twice.
  if (pendingName_ == nullptr || pendingHandled_ || !readData || !AnsiSameText(name, *pendingName_)) return;
  // Set before the callback runs; a nested ReadProperty saves and restores it.
  pendingHandled_ = true;
  readData(*this);
}

void TReader::DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                                   const TStreamProc& /*writeData*/, bool /*hasData*/) {
  if (pendingName_ == nullptr || pendingHandled_ || !readData || !AnsiSameText(name, *pendingName_)) return;
  pendingHandled_ = true;
  const uint8_t tag = ReadByte();
  if (tag != vaBinary) throw EReadError(FormatText(SInvalidValueTag, {std::to_string(tag)}));
  const uint64_t length = ReadLE(4);
  Need(length);
  // The callback gets its own copy of the data. It cannot run past the value, and if it reads
  // less, this reader still stands right after it.
  TMemoryStream data;
  data.SetSize(static_cast<int64_t>(length));
  ReadBytes(data.Memory(), static_cast<size_t>(length));
  // Rewinds, so that readData starts at the first byte.
  data.SetPosition(0);
  readData(data);
}

// ==== entry points ====

void WriteComponentToStream(TComponent* component, TStream& stream) {
  TWriter writer(stream);
  writer.WriteRootComponent(component);
}

void ReadComponentFromStream(TStream& stream, TComponent* component) {
  TReader reader(stream);
  // When the reader is destroyed it moves the stream back to the end of this component, so several
  // written in a row can be read by repeated calls.
  reader.ReadRootComponent(component);
}

void WriteObjectProperties(const TPersistent* instance, TStream& stream) {
  TWriter writer(stream);
  writer.WriteObject(instance);
}

void ReadObjectProperties(TStream& stream, TPersistent* instance) {
  TReader reader(stream);
  // The data names no class, so the caller must supply an instance whose properties match those
  // that were written.
  reader.ReadObject(instance);
}
