// The class library's Variant: a value that carries its own type, as data-set fields, query
// parameters, lookup keys and data-aware controls hand values around. It holds nothing
// (Empty), Null, one of the scalar types below, or an array of them (with byte arrays kept as
// plain bytes, for BLOB and binary field data).
//
// Conversions follow the class library: Empty reads as 0, "" or False; Null converts to
// nothing and raises EVariantTypeCastError; Booleans are -1 and 0 as numbers and "True" and
// "False" as text; texts convert to numbers, dates and Booleans by the process-wide format
// settings; floating values convert to integers rounded half to even. Text is code page 932.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/classlib/Currency.h"
#include "platform/classlib/SysUtils.h"
#include "platform/classlib/System.h"

// Type codes, as the class library numbers them.
using TVarType = uint16_t;
inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;  // 16-bit signed
inline constexpr TVarType varInteger = 0x0003;   // 32-bit signed
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;      // TDateTime
inline constexpr TVarType varOleStr = 0x0008;    // UTF-16 text
inline constexpr TVarType varError = 0x000A;     // a 32-bit error code
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;   // element type of arrays of mixed variants
inline constexpr TVarType varShortInt = 0x0010;  // 8-bit signed
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varWord = 0x0012;
inline constexpr TVarType varLongWord = 0x0013;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varString = 0x0100;    // code page 932 text
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;     // or'ed with the element type

// Base of the variant errors.
class EVariantError : public Exception {
 public:
  using Exception::Exception;
};
// "Could not convert variant of type (%s) into type (%s)".
class EVariantTypeCastError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};
// "Overflow while converting variant of type (%s) into type (%s)".
class EVariantOverflowError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};
// "Invalid variant operation": comparing arrays, or values that have no common type.
class EVariantInvalidOpError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};
// Array errors: an index out of bounds, array operations on a non-array, bad bounds.
class EVariantArrayError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};

struct TVarArrayData;

class Variant {
 public:
  Variant() noexcept = default;  // Empty
  Variant(bool value);           // varBoolean
  Variant(int value);            // varInteger
  Variant(int64_t value);        // varInt64
  Variant(double value);         // varDouble
  Variant(Currency value);       // varCurrency
  Variant(std::string value);    // varString
  Variant(std::string_view value);
  Variant(const char* value);
  Variant(std::u16string value);  // varOleStr
  Variant(const char16_t* value);

  static Variant MakeNull();
  static Variant FromSmallint(int16_t value);
  static Variant FromShortInt(int8_t value);
  static Variant FromByte(uint8_t value);
  static Variant FromWord(uint16_t value);
  static Variant FromLongWord(uint32_t value);
  static Variant FromInteger(int32_t value) { return Variant(static_cast<int>(value)); }
  static Variant FromSingle(float value);
  static Variant FromDate(TDateTime value);
  static Variant FromError(int32_t code);

  Variant(const Variant& other);
  Variant(Variant&& other) noexcept = default;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept = default;
  ~Variant();

  TVarType VType() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }
  bool IsArray() const { return (type_ & varArray) != 0; }

  // Conversions; raise EVariantTypeCastError or EVariantOverflowError as described above.
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  std::string AsString() const;  // Null raises; see VarToStr for the lenient form
  std::u16string AsWideString() const;
  int32_t ErrorCode() const;     // varError only, else EVariantTypeCastError

  // Arrays (dimensions are counted from 1, as VarArrayLowBound does). Raise
  // EVariantArrayError on a non-array, a wrong number of indexes or an index out of bounds.
  int DimCount() const;
  int LowBound(int dim) const;
  int HighBound(int dim) const;
  int ElementCount() const;  // all elements of all dimensions
  Variant GetElement(std::initializer_list<int> indices) const;
  Variant GetElement(int index) const { return GetElement({index}); }
  // Stores the value converted to the element type (as it is for varVariant arrays).
  void PutElement(std::initializer_list<int> indices, const Variant& value);
  void PutElement(int index, const Variant& value) { PutElement({index}, value); }
  // Elements in storage order, the first index varying fastest (0..ElementCount()-1).
  Variant ElementAt(int flatIndex) const;
  void PutElementAt(int flatIndex, const Variant& value);
  // The bytes of a one-dimensional byte array (varArray | varByte).
  std::span<uint8_t> ByteData();
  std::span<const uint8_t> ByteData() const;
  // Changes the high bound of the last dimension, keeping the elements that remain.
  void Redim(int highBound);

  // Equality by value. Empty equals Empty, 0, "" and False; Null equals only Null; texts
  // compare byte for byte; a text against a number converts the text (which may raise);
  // arrays raise EVariantInvalidOpError.
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  // The array and its elements, deep-copied with the variant.
  struct ArrayBox {
    std::unique_ptr<TVarArrayData> Data;
    ArrayBox() = default;
    explicit ArrayBox(std::unique_ptr<TVarArrayData> data);
    ArrayBox(const ArrayBox& other);
    ArrayBox(ArrayBox&& other) noexcept;
    ArrayBox& operator=(const ArrayBox& other);
    ArrayBox& operator=(ArrayBox&& other) noexcept;
    ~ArrayBox();
  };

  friend Variant VarArrayCreate(std::initializer_list<int> bounds, TVarType elementType);
  friend Variant VarArrayCreate(std::span<const int> bounds, TVarType elementType);
  friend struct TVarArrayData;

  const TVarArrayData& Array() const;
  TVarArrayData& Array();

  TVarType type_ = varEmpty;
  // int64_t: integers, Boolean (0 or 1), currency (scaled), error code; double: single,
  // double, date; std::string: varString; std::u16string: varOleStr; ArrayBox: arrays.
  std::variant<int64_t, double, std::string, std::u16string, ArrayBox> value_;
};

inline Variant Null() { return Variant::MakeNull(); }
inline Variant Unassigned() { return Variant(); }
inline Variant VarFromDateTime(TDateTime value) { return Variant::FromDate(value); }

inline TVarType VarType(const Variant& v) { return v.VType(); }
inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsClear(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsArray(const Variant& v) { return v.IsArray(); }
// Null or Empty.
inline bool VarIsNullOrEmpty(const Variant& v) { return v.IsNull() || v.IsEmpty(); }
bool VarIsStr(const Variant& v);      // varString, varOleStr
bool VarIsOrdinal(const Variant& v);  // the integer types and varBoolean
bool VarIsFloat(const Variant& v);    // varSingle, varDouble, varCurrency
bool VarIsNumeric(const Variant& v);  // ordinal or float

// The text of a variant; "" for Null and Empty.
std::string VarToStr(const Variant& v);
std::string VarToStrDef(const Variant& v, std::string_view defaultText);
TDateTime VarToDateTime(const Variant& v);
// The value converted to another scalar type (varEmpty and varNull give Empty and Null).
Variant VarAsType(const Variant& v, TVarType varType);
// "Integer", "String", "Array Byte", ... as in the conversion error texts.
std::string VarTypeAsText(TVarType varType);

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };
// Orders two values as operator== compares them; one Null or Empty against a value that is
// not gives vrNotEqual, two of them vrEqual.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);

// An array with the given bounds (low, high pairs, one per dimension) whose elements are of
// elementType (a scalar type or varVariant), each zero, "" or Empty. Raises
// EVariantArrayError for an odd number of bounds, a high bound below low - 1, more than 64
// dimensions, an element count beyond 2^28 or an unusable element type.
Variant VarArrayCreate(std::initializer_list<int> bounds, TVarType elementType);
Variant VarArrayCreate(std::span<const int> bounds, TVarType elementType);
// A one-dimensional varVariant array from 0 holding the values.
Variant VarArrayOf(std::initializer_list<Variant> values);
Variant VarArrayOf(std::span<const Variant> values);
// A one-dimensional byte array from 0 holding the bytes.
Variant VarByteArrayOf(std::span<const uint8_t> bytes);
inline int VarArrayDimCount(const Variant& v) { return v.IsArray() ? v.DimCount() : 0; }
inline int VarArrayLowBound(const Variant& v, int dim) { return v.LowBound(dim); }
inline int VarArrayHighBound(const Variant& v, int dim) { return v.HighBound(dim); }
inline void VarArrayRedim(Variant& v, int highBound) { v.Redim(highBound); }
