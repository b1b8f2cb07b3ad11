// Component streaming: a component, its published properties (Rtti.h) and its children
// written to a stream and read back into components, and the published properties of any
// persistent object written and read on their own (for property stores).
//
// Stream format (integers little-endian, no padding):
//
//   OFFSET  SIZE  DESCRIPTION
//        0     4  signature "CSF1" (43 53 46 31)
//        4     .  Component, the one written (or, for an object's properties alone, its
//                 Properties)
//
//   Component   ShortString class name (registered name, not empty)
//               ShortString component name (may be empty)
//               Properties
//               Component* children (GetChildren), then one 0 byte (an empty class name)
//   Properties  { ShortString name (not empty), Value }*, then one 0 byte (an empty name)
//   ShortString 1-byte length n, then n bytes
//
//   Value: a 1-byte tag, then
//     00 End         nothing; ends a List or a Collection
//     01 Int8        1 byte        02 Int16   2 bytes       03 Int32   4 bytes
//     04 Int64       8 bytes       05 Double  8 bytes (IEEE 754 binary64)
//     06 False       07 True
//     08 String      4-byte length n, n bytes (code page 932)
//     09 Ident       ShortString: an enumeration value's name, a referenced component's name
//                    ("Name", or "OwnerName.Name" for a component of another root)
//     0A Set         ShortString element names, then an empty ShortString
//     0B Nil         no component referenced
//     0C List        Values, then End (a string list: one String per line)
//     0D Collection  per item: one 01 byte, then the item's Properties; then End
//     0E Object      the owned object's Properties
//     0F Binary      4-byte length n, n bytes (a property defined with DefineBinaryProperty)
//     10 Variant     2-byte TVarType, then the variant's value:
//                      Empty, Null nothing; Smallint 2; Integer 4; Single 4; Double 8;
//                      Currency 8 (the value times 10000); Date 8 (a double); Error 4;
//                      Boolean 1 (0 or 1); ShortInt 1; Byte 1; Word 2; LongWord 4; Int64 8;
//                      String: 4-byte length n, n bytes; OleStr: 4-byte count n, n UTF-16
//                      code units of 2 bytes;
//                      Array (varArray | element type): 1-byte dimension count d (1..64),
//                      d x (4-byte low bound, 4-byte element count), then every element,
//                      the first index varying fastest, as the element type's value (for
//                      varVariant: 2-byte type, then the value; for Byte: the bytes).
//
// Reading checks every length against the bytes left in the stream before it reads or
// allocates, limits nesting to 64 levels, and refuses a wrong signature, an unknown tag, a
// value that does not fit its property and a class it cannot create with EReadError (or
// EClassNotFound), naming the object and the property.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classlib/Classes.h"
#include "platform/classlib/Rtti.h"
#include "platform/classlib/Streams.h"
#include "platform/classlib/Variants.h"

class TStrings;
class TCollection;

// Value tags of the stream format above.
enum TValueType : uint8_t {
  vaEnd = 0x00,
  vaInt8 = 0x01,
  vaInt16 = 0x02,
  vaInt32 = 0x03,
  vaInt64 = 0x04,
  vaDouble = 0x05,
  vaFalse = 0x06,
  vaTrue = 0x07,
  vaString = 0x08,
  vaIdent = 0x09,
  vaSet = 0x0A,
  vaNil = 0x0B,
  vaList = 0x0C,
  vaCollection = 0x0D,
  vaObject = 0x0E,
  vaBinary = 0x0F,
  vaVariant = 0x10,
};

inline constexpr char kComponentStreamSignature[4] = {'C', 'S', 'F', '1'};

class TReader;
class TWriter;

// The side of streaming that DefineProperties sees: a reader or a writer.
class TFiler {
 public:
  using TReaderProc = std::function<void(TReader&)>;
  using TWriterProc = std::function<void(TWriter&)>;
  using TStreamProc = std::function<void(TStream&)>;

  explicit TFiler(TStream& stream) : stream_(stream) {}
  virtual ~TFiler() = default;
  TFiler(const TFiler&) = delete;
  TFiler& operator=(const TFiler&) = delete;

  // A property outside the published ones. Writing: when hasData, writes the name and lets
  // writeData write exactly one value. Reading: when the stream's property has this name,
  // readData reads its one value.
  virtual void DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc& writeData,
                              bool hasData) = 0;
  // The same with the value as a block of bytes (vaBinary): writeData writes it into a stream,
  // readData reads it from a stream holding exactly those bytes.
  virtual void DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                                    const TStreamProc& writeData, bool hasData) = 0;

  // The component that names are relative to (nullptr for properties written on their own).
  TComponent* Root() const { return root_; }

 protected:
  TStream& stream_;
  TComponent* root_ = nullptr;
};

class TWriter : public TFiler {
 public:
  explicit TWriter(TStream& stream);
  // Writes what is still buffered; a failure there is lost, so callers end with FlushBuffer.
  ~TWriter() override;

  // Signature, then the component with its properties and children; names are relative to
  // the component's owner (the component itself when it has none). Flushes.
  void WriteRootComponent(TComponent* component);
  // Signature, then the object's published and defined properties. Flushes.
  void WriteObject(const TPersistent* instance);
  void FlushBuffer();

  // For DefineProperty: one value each (a list is WriteListBegin, values, WriteListEnd).
  void WriteInteger(int64_t value);
  void WriteBoolean(bool value);
  void WriteFloat(double value);
  void WriteString(std::string_view value);
  void WriteIdent(std::string_view ident);
  void WriteListBegin();
  void WriteListEnd();
  void WriteVariant(const Variant& value);
  // A collection as one value: each item's published properties (a defined property's value).
  void WriteCollection(const TCollection& collection);

  void DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc& writeData,
                      bool hasData) override;
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData, const TStreamProc& writeData,
                            bool hasData) override;

 private:
  void WriteComponent(TComponent* component);
  void WriteProperties(const TPersistent* instance);
  void WriteProperty(const TPersistent* instance, const TPropInfo& prop);
  void WriteObjectValue(const TObject* object);
  void WriteStrings(const TStrings& strings);
  void WriteVariantValue(const Variant& value);
  void WriteShortString(std::string_view s);
  void WriteValueType(TValueType type) { WriteByte(type); }
  void WriteByte(uint8_t b);
  void WriteLE(uint64_t value, int bytes);
  void WriteBytes(const void* data, size_t count);

  std::string buffer_;  // bytes not yet written to the stream
};

class TReader : public TFiler {
 public:
  explicit TReader(TStream& stream);
  // Steps the stream back over bytes read ahead but not used.
  ~TReader() override;

  // Reads the signature and a component into `component`: the stream's class must be the
  // component's class; its properties are set, its children are found by name among the
  // components of the root (the component's owner, or itself) or created there from their
  // class name. Every component read is loading (csLoading, csReading) until all are read and
  // references are resolved; then each gets Loaded, in reading order. On failure the
  // components it created are destroyed, the others lose their loading flags without Loaded,
  // and the error is raised.
  void ReadRootComponent(TComponent* component);
  // Reads the signature and the properties of an object written by TWriter::WriteObject.
  void ReadObject(TPersistent* instance);

  // For DefineProperty: one value each, of the kind written.
  TValueType NextValue();
  int64_t ReadInteger();
  bool ReadBoolean();
  double ReadFloat();  // also reads integers
  std::string ReadString();
  std::string ReadIdent();
  void ReadListBegin();
  bool EndOfList();
  void ReadListEnd();
  Variant ReadVariant();
  // A value written by TWriter::WriteCollection, replacing the collection's items; any other
  // kind of value raises EReadError.
  void ReadCollection(TCollection& collection);
  void SkipValue();

  void DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc& writeData,
                      bool hasData) override;
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData, const TStreamProc& writeData,
                            bool hasData) override;

 private:
  struct TFixup {
    TPersistent* Instance;  // the object whose reference property waits
    const TPropInfo* Prop;
    std::string Name;       // the component name read
  };

  void ReadSignature();
  void ReadComponent(TComponent* existing, TComponent* parent, int depth);
  void ReadProperties(TPersistent* instance, int depth);
  void ReadProperty(TPersistent* instance, const std::string& name, int depth);
  void ReadPropValue(TPersistent* instance, const TPropInfo& prop, int depth);
  void ReadObjectValue(TObject* object, int depth);
  Variant ReadVariantValue(TVarType type, int depth);
  void ResolveFixups();
  void CheckDepth(int depth) const;
  [[noreturn]] void PropertyError(const TPersistent* instance, std::string_view prop, std::string_view reason) const;

  std::string ReadShortString();
  uint8_t ReadByte();
  uint64_t ReadLE(int bytes);
  void ReadBytes(void* out, size_t count);
  void Need(uint64_t count) const;  // raises when fewer bytes are left
  uint8_t PeekByte();

  std::vector<uint8_t> buffer_;  // bytes read ahead from the stream
  size_t bufferPos_ = 0;         // next unread byte of buffer_
  uint64_t left_ = 0;            // bytes left: unread buffered ones and those still in the stream
  std::vector<TComponent*> loaded_;   // components read, in order
  std::vector<TComponent*> created_;  // components this reader created
  std::vector<TFixup> fixups_;
  // The property being read when DefineProperties is asked for it.
  const std::string* pendingName_ = nullptr;
  bool pendingHandled_ = false;
};

// WriteComponentToStream: the signature and the component (TWriter::WriteRootComponent) at the
// stream's position. ReadComponentFromStream: the reverse, into an existing component
// (TReader::ReadRootComponent), from the stream's position.
void WriteComponentToStream(TComponent* component, TStream& stream);
void ReadComponentFromStream(TStream& stream, TComponent* component);

// The published and defined properties of any persistent object, for property stores.
void WriteObjectProperties(const TPersistent* instance, TStream& stream);
void ReadObjectProperties(TStream& stream, TPersistent* instance);

// Resolves "Root.Name" references to components of other roots; the default finds nothing.
// The application registers a hook that searches its forms and data modules.
using TFindGlobalComponent = std::function<TComponent*(std::string_view name)>;
void SetFindGlobalComponent(TFindGlobalComponent hook);
