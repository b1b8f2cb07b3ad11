/*
 * Implements a variant as a type tag plus one stored value, where the tag decides how the stored
 * value is read. Ordinals, booleans, error codes and scaled currency share a 64-bit integer;
 * singles, doubles and dates share a double. The factories store the value through a plain
 * constructor and then overwrite the tag. The As methods convert on reading, VarAsType adds range
 * checks on top of them, and writes to typed arrays pass through VarAsType so that elements keep
 * the array's type. Comparisons first choose a common kind for both sides and then read them with
 * the same As methods.
 */
#include "platform/classlib/Variants.h"

#include <cmath>
#include <limits>

#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/ClasslibMessages.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/classlib/NumberText.h"
#include "platform/text/Cp932.h"

// The elements of an array variant. Elements are laid out with the first index varying
// fastest, so that changing the high bound of the last dimension only grows or cuts the tail.
struct TVarArrayData {
  // Decides which of the two vectors holds the data; the code that reads, writes or resizes
  // elements has to branch on it.
  TVarType ElementType = varVariant;
  std::vector<int> Low;            // low bound of each dimension
  std::vector<int> Count;          // element count of each dimension
  std::vector<Variant> Elements;   // every element, unless the element type is varByte
  std::vector<uint8_t> Bytes;      // every element of a byte array

  size_t Size() const { return ElementType == varByte ? Bytes.size() : Elements.size(); }

  // Position of an element; raises for a wrong index count or an index out of bounds.
  size_t FlatIndex(std::initializer_list<int> indices) const {
    // Must come first: the loop indexes Low and Count by position and relies on there being one
    // index per dimension.
    if (indices.size() != Low.size()) throw EVariantArrayError(SVarBadIndex);
    size_t flat = 0;
    size_t stride = 1;
    size_t dim = 0;
    for (int index : indices) {
      // Taken in 64 bits, because an index near the top of int minus a negative low bound does not
      // fit in an int.
      const int64_t offset = int64_t{index} - Low[dim];
      if (offset < 0 || offset >= Count[dim]) throw EVariantArrayError(SVarBadIndex);
      // With bounds 0..2 and 1..2 the counts are 3 and 2. Indices (1, 2) have offsets 1 and 1, so
      // the position is 1 * 1 + 1 * 3 = 4.
      flat += static_cast<size_t>(offset) * stride;
      stride *= static_cast<size_t>(Count[dim]);
      ++dim;
    }
    return flat;
  }
};

namespace {

constexpr int kMaxDims = 64;
constexpr int64_t kMaxVariantElements = int64_t{1} << 24;  // elements that are variants
// Kept within int, so that ElementCount and the flat indexes can be plain ints.
constexpr int64_t kMaxByteElements = std::numeric_limits<int32_t>::max();

// Being noreturn lets the conversions end a case with this call without returning a value.
[[noreturn]] void CastError(TVarType from, TVarType to) {
  throw EVariantTypeCastError(FormatText(SVarTypeCastError, {VarTypeAsText(from), VarTypeAsText(to)}));
}

[[noreturn]] void OverflowError(TVarType from, TVarType to) {
  throw EVariantOverflowError(FormatText(SVarOverflow, {VarTypeAsText(from), VarTypeAsText(to)}));
}

// Currency and error codes are also stored as 64-bit integers but are left out: the integer held
// for a currency is 10000 times its value, and an error code is not a number to compare with
// others.
bool IsOrdinalType(TVarType t) {
  switch (t) {
    case varSmallint: case varInteger: case varBoolean: case varShortInt: case varByte:
    case varWord: case varLongWord: case varInt64:
      return true;
    default:
      return false;
  }
}

// Currency counts as a float here although it is stored as an integer. A date does not, so
// VarIsNumeric is false for it.
bool IsFloatType(TVarType t) { return t == varSingle || t == varDouble || t == varCurrency; }
bool IsStrType(TVarType t) { return t == varString || t == varOleStr; }

// The element types a typed array may have. Empty and Null are not among them, and varVariant is
// admitted separately by VarArrayCreate.
bool IsScalarElementType(TVarType t) {
  return IsOrdinalType(t) || IsFloatType(t) || IsStrType(t) || t == varDate || t == varError;
}

std::string WideToString(const std::u16string& w) {
  std::string out;
  out.reserve(w.size());
  for (char16_t u : w) {
    // A unit in the 256 values from kInvalidByteBase carries a raw byte: base + 0x81 becomes the
    // single byte 0x81 again, without going through the code page.
    if (u >= mbcs::kInvalidByteBase && u <= mbcs::kInvalidByteBase + 0xFF) {
      out += static_cast<char>(u - mbcs::kInvalidByteBase);
      continue;
    }
    std::string ch = mbcs::Utf16ToChar(u);
    // A unit the code page has no character for becomes "?" instead of vanishing. Units are
    // converted one at a time, so the halves of a surrogate pair are looked up separately.
    out += ch.empty() ? std::string("?") : ch;
  }
  return out;
}

std::u16string StringToWide(std::string_view s) {
  std::u16string out;
  mbcs::Cp932ToUtf16Lenient(s, out);
  return out;
}

// Rounds half to even and checks the 64-bit range; nullopt when it does not fit.
bool RoundToInt64(double d, int64_t& out) {
  // Follows the current rounding mode, by default to nearest with ties to even: 2.5 gives 2 and
  // 3.5 gives 4.
  const double r = std::nearbyint(d);
  // Written as a negated range so that NaN, which fails every comparison, is refused too. The
  // upper bound is exclusive because 2^63 is an exact double but one more than int64_t can hold.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return false;
  out = static_cast<int64_t>(r);
  return true;
}

// The initial value of array elements. It carries the element type's own tag, so an element never
// written still reads back with the right type; for varVariant it is Empty.
Variant ZeroOf(TVarType t) {
  switch (t) {
    case varSmallint: return Variant::FromSmallint(0);
    case varInteger: return Variant(0);
    case varSingle: return Variant::FromSingle(0);
    case varDouble: return Variant(0.0);
    case varCurrency: return Variant(Currency{});
    case varDate: return Variant::FromDate(0);
    case varOleStr: return Variant(std::u16string());
    case varError: return Variant::FromError(0);
    case varBoolean: return Variant(false);
    case varShortInt: return Variant::FromShortInt(0);
    case varByte: return Variant::FromByte(0);
    case varWord: return Variant::FromWord(0);
    case varLongWord: return Variant::FromLongWord(0);
    case varInt64: return Variant(int64_t{0});
    case varString: return Variant(std::string());
    default: return Variant();
  }
}

}  // namespace

// ---- construction ----

Variant::Variant(bool value) : type_(varBoolean), value_(int64_t{value ? 1 : 0}) {}
Variant::Variant(int value) : type_(varInteger), value_(int64_t{value}) {}
Variant::Variant(int64_t value) : type_(varInt64), value_(value) {}
Variant::Variant(double value) : type_(varDouble), value_(value) {}
Variant::Variant(Currency value) : type_(varCurrency), value_(value.Value) {}
Variant::Variant(std::string value) : type_(varString), value_(std::move(value)) {}
Variant::Variant(std::string_view value) : type_(varString), value_(std::string(value)) {}
// A null pointer is accepted and gives an empty string, as it does for the char16_t constructor.
Variant::Variant(const char* value) : type_(varString), value_(std::string(value ? value : "")) {}
Variant::Variant(std::u16string value) : type_(varOleStr), value_(std::move(value)) {}
Variant::Variant(const char16_t* value) : type_(varOleStr), value_(std::u16string(value ? value : u"")) {}

// Null differs from a default-constructed variant in its tag alone.
Variant Variant::MakeNull() {
  Variant v;
  v.type_ = varNull;
  return v;
}

// The int64_t constructor tags the value varInt64, so the tag must be replaced afterwards. The
// parameter type keeps the value in range; the other ordinal factories and FromError work the same
// way.
Variant Variant::FromSmallint(int16_t value) {
  Variant v(int64_t{value});
  v.type_ = varSmallint;
  return v;
}
Variant Variant::FromShortInt(int8_t value) {
  Variant v(int64_t{value});
  v.type_ = varShortInt;
  return v;
}
Variant Variant::FromByte(uint8_t value) {
  Variant v(int64_t{value});
  v.type_ = varByte;
  return v;
}
Variant Variant::FromWord(uint16_t value) {
  Variant v(int64_t{value});
  v.type_ = varWord;
  return v;
}
Variant Variant::FromLongWord(uint32_t value) {
  Variant v(int64_t{value});
  v.type_ = varLongWord;
  return v;
}
// Widening to double is exact, so the value stays the nearest float, not the decimal it was
// written as. AsString allows for that by printing fewer digits.
Variant Variant::FromSingle(float value) {
  Variant v(static_cast<double>(value));
  v.type_ = varSingle;
  return v;
}
Variant Variant::FromDate(TDateTime value) {
  Variant v(value);
  v.type_ = varDate;
  return v;
}
Variant Variant::FromError(int32_t code) {
  Variant v(int64_t{code});
  v.type_ = varError;
  return v;
}

Variant::ArrayBox::ArrayBox(std::unique_ptr<TVarArrayData> data) : Data(std::move(data)) {}
// Copying clones the elements, so a copied array variant is independent: writing to one leaves the
// other unchanged. It also makes passing large arrays by value costly.
Variant::ArrayBox::ArrayBox(const ArrayBox& other)
    : Data(other.Data ? std::make_unique<TVarArrayData>(*other.Data) : nullptr) {}
Variant::ArrayBox& Variant::ArrayBox::operator=(const ArrayBox& other) {
  if (this != &other) Data = other.Data ? std::make_unique<TVarArrayData>(*other.Data) : nullptr;
  return *this;
}
// The moves and the destructor are defined here because destroying the held pointer needs the full
// definition of TVarArrayData.
Variant::ArrayBox::ArrayBox(ArrayBox&& other) noexcept = default;
Variant::ArrayBox& Variant::ArrayBox::operator=(ArrayBox&& other) noexcept = default;
Variant::ArrayBox::~ArrayBox() = default;

Variant::Variant(const Variant& other) = default;
Variant& Variant::operator=(const Variant& other) = default;
Variant::~Variant() = default;

// The gate for the array methods: a variant that is not an array raises here, before its stored
// value is read as one.
const TVarArrayData& Variant::Array() const {
  if (!IsArray()) throw EVariantArrayError(SVarNotArray);
  return *std::get<ArrayBox>(value_).Data;
}

TVarArrayData& Variant::Array() {
  if (!IsArray()) throw EVariantArrayError(SVarNotArray);
  return *std::get<ArrayBox>(value_).Data;
}

// ---- conversions ----

int64_t Variant::AsInt64() const {
  switch (type_) {
    case varEmpty:
      return 0;
    case varBoolean:
      // True is stored as 1 but reads as -1. AsFloat and AsCurrency take the value from here, so
      // they see -1 as well.
      return std::get<int64_t>(value_) != 0 ? -1 : 0;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
      return std::get<int64_t>(value_);
    case varSingle: case varDouble: case varDate: {
      int64_t out = 0;
      if (!RoundToInt64(std::get<double>(value_), out)) OverflowError(type_, varInt64);
      return out;
    }
    case varCurrency: {
      // Scaled by 10000: round half to even on the exact integer.
      const int64_t scaled = std::get<int64_t>(value_);
      int64_t q = scaled / Currency::Scale;
      // The remainder has the sign of the value, hence the absolute value and the signed step.
      // 25000 (2.5) gives q 2 and a tie, and 2 is even, so the result is 2; 35000 gives 4 and
      // -35000 gives -4. Integer arithmetic avoids the digits a double would lose.
      const int64_t r = scaled % Currency::Scale;
      const int64_t twice = (r < 0 ? -r : r) * 2;
      if (twice > Currency::Scale || (twice == Currency::Scale && (q % 2) != 0)) q += (r < 0 ? -1 : 1);
      return q;
    }
    case varString: case varOleStr: {
      const std::string s = AsString();
      int64_t i = 0;
      // Tried before the float parse so that integers beyond 2^53 keep all their digits. Text such
      // as "2.5" falls through to the float and is rounded to 2.
      if (TryStrToInt64(s, i)) return i;
      double d = 0;
      if (TryStrToFloat(s, d)) {
        if (!RoundToInt64(d, i)) OverflowError(type_, varInt64);
        return i;
      }
      CastError(type_, varInt64);
    }
    default:
      CastError(type_, varInt64);
  }
}

// Errors from AsInt64 are raised again so that the message names Integer as the target instead of
// Int64. A value such as 3000000000 passes AsInt64 and is caught by the range check below.
int32_t Variant::AsInteger() const {
  int64_t v = 0;
  try {
    v = AsInt64();
  } catch (const EVariantTypeCastError&) {
    CastError(type_, varInteger);
  } catch (const EVariantOverflowError&) {
    OverflowError(type_, varInteger);
  }
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    OverflowError(type_, varInteger);
  }
  return static_cast<int32_t>(v);
}

double Variant::AsFloat() const {
  switch (type_) {
    case varEmpty:
      return 0;
    case varBoolean: case varSmallint: case varInteger: case varShortInt: case varByte:
    case varWord: case varLongWord: case varInt64:
      // Magnitudes above 2^53 may be rounded to the nearest double.
      return static_cast<double>(AsInt64());
    case varSingle: case varDouble: case varDate:
      return std::get<double>(value_);
    case varCurrency:
      return Currency::FromScaled(std::get<int64_t>(value_)).ToDouble();
    case varString: case varOleStr: {
      double d = 0;
      if (TryStrToFloat(AsString(), d)) return d;
      CastError(type_, varDouble);
    }
    default:
      CastError(type_, varDouble);
  }
}

Currency Variant::AsCurrency() const {
  switch (type_) {
    case varCurrency:
      return Currency::FromScaled(std::get<int64_t>(value_));
    case varString: case varOleStr: {
      Currency c;
      if (TryStrToCurr(AsString(), c)) return c;
      // A number that parses but does not fit is an overflow, not a bad text.
      double d = 0;
      if (TryStrToFloat(AsString(), d)) OverflowError(type_, varCurrency);
      CastError(type_, varCurrency);
    }
    case varEmpty: case varBoolean: case varSmallint: case varInteger: case varShortInt:
    case varByte: case varWord: case varLongWord: case varInt64: {
      const int64_t i = AsInt64();
      // The largest whole amount that can be multiplied by 10000 without overflow: 922337203685477
      // is accepted, 922337203685478 raises.
      constexpr int64_t limit = std::numeric_limits<int64_t>::max() / Currency::Scale;
      if (i > limit || i < -limit) OverflowError(type_, varCurrency);
      return Currency::FromScaled(i * Currency::Scale);
    }
    case varSingle: case varDouble: case varDate: {
      int64_t scaled = 0;
      // Keeps four decimals: 1.23456 becomes 12345.6 and is rounded to 12346, which is 1.2346. NaN
      // and infinities end as an overflow error.
      if (!RoundToInt64(std::get<double>(value_) * Currency::Scale, scaled)) OverflowError(type_, varCurrency);
      return Currency::FromScaled(scaled);
    }
    default:
      CastError(type_, varCurrency);
  }
}

// Text is parsed as a date and time, while numbers are taken as a count of days, so the integer 2
// is day 2. Failures are reported with Date as the target, not the Double that AsFloat would name.
TDateTime Variant::AsDateTime() const {
  switch (type_) {
    case varString: case varOleStr: {
      TDateTime d = 0;
      if (TryStrToDateTime(AsString(), d)) return d;
      CastError(type_, varDate);
    }
    case varError: case varNull:
      CastError(type_, varDate);
    default:
      if (IsArray()) CastError(type_, varDate);
      try {
        return AsFloat();
      } catch (const EVariantTypeCastError&) {
        CastError(type_, varDate);
      }
  }
}

bool Variant::AsBoolean() const {
  switch (type_) {
    case varEmpty:
      return false;
    case varBoolean: case varSmallint: case varInteger: case varShortInt: case varByte:
    case varWord: case varLongWord: case varInt64: case varCurrency:
      // Currency is tested on its scaled integer, so 0.0001 is already true.
      return std::get<int64_t>(value_) != 0;
    case varSingle: case varDouble: case varDate:
      return std::get<double>(value_) != 0;
    case varString: case varOleStr: {
      const std::string s = AsString();
      // The words are tried before numbers, ignoring case and surrounding blanks. Other text must
      // parse as a number: "0" is false, "2.5" is true, and anything else raises.
      if (SameText(Trim(s), "True")) return true;
      if (SameText(Trim(s), "False")) return false;
      double d = 0;
      if (TryStrToFloat(s, d)) return d != 0;
      CastError(type_, varBoolean);
    }
    default:
      CastError(type_, varBoolean);
  }
}

std::string Variant::AsString() const {
  switch (type_) {
    case varEmpty:
      return {};
    case varBoolean:
      return std::get<int64_t>(value_) != 0 ? "True" : "False";
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
      return IntToStr(std::get<int64_t>(value_));
    case varSingle:
      // Seven significant digits are about what a float holds; more would show the widening error,
      // such as 0.1 printed as 0.100000001.
      return FloatToStrF(std::get<double>(value_), ffGeneral, 7, 0);
    case varDouble:
      return FloatToStr(std::get<double>(value_));
    case varDate:
      return DateTimeToStr(std::get<double>(value_));
    case varCurrency:
      return CurrToStr(Currency::FromScaled(std::get<int64_t>(value_)));
    case varString:
      return std::get<std::string>(value_);
    case varOleStr:
      return WideToString(std::get<std::u16string>(value_));
    // Null, error codes and arrays have no text and raise. Callers that want a default for Null
    // use VarToStrDef.
    default:
      CastError(type_, varString);
  }
}

std::u16string Variant::AsWideString() const {
  // Returned directly, since a trip through AsString would turn characters outside the code page
  // into "?".
  if (type_ == varOleStr) return std::get<std::u16string>(value_);
  try {
    return StringToWide(AsString());
  } catch (const EVariantTypeCastError&) {
    CastError(type_, varOleStr);
  }
}

// Does not convert: any type but varError raises, integers included.
int32_t Variant::ErrorCode() const {
  if (type_ != varError) CastError(type_, varError);
  return static_cast<int32_t>(std::get<int64_t>(value_));
}

// ---- arrays ----

int Variant::DimCount() const { return static_cast<int>(Array().Low.size()); }

int Variant::LowBound(int dim) const {
  const TVarArrayData& a = Array();
  // Dimensions are numbered from 1, as opposed to the positions in Low and Count.
  if (dim < 1 || dim > static_cast<int>(a.Low.size())) throw EVariantArrayError(SVarBadIndex);
  return a.Low[static_cast<size_t>(dim - 1)];
}

int Variant::HighBound(int dim) const {
  const TVarArrayData& a = Array();
  if (dim < 1 || dim > static_cast<int>(a.Low.size())) throw EVariantArrayError(SVarBadIndex);
  const size_t d = static_cast<size_t>(dim - 1);
  // An empty dimension reports a high bound one below its low bound: low 0 and count 0 give -1. A
  // loop from low to high then runs zero times.
  return static_cast<int>(int64_t{a.Low[d]} + a.Count[d] - 1);
}

int Variant::ElementCount() const { return static_cast<int>(Array().Size()); }

Variant Variant::GetElement(std::initializer_list<int> indices) const {
  const TVarArrayData& a = Array();
  const size_t i = a.FlatIndex(indices);
  // Byte arrays hold no variants, so one is made for each read.
  if (a.ElementType == varByte) return FromByte(a.Bytes[i]);
  return a.Elements[i];
}

void Variant::PutElement(std::initializer_list<int> indices, const Variant& value) {
  TVarArrayData& a = Array();
  // The index is checked before the value is converted, and the conversion finishes before the
  // store, so a call that raises leaves the element as it was.
  const size_t i = a.FlatIndex(indices);
  if (a.ElementType == varByte) {
    // VarAsType raises for anything outside 0..255, so the cast below loses nothing.
    const int64_t b = VarAsType(value, varByte).AsInt64();
    a.Bytes[i] = static_cast<uint8_t>(b);
    return;
  }
  // An array of variants takes the value as it is, even Null or another array. A typed array
  // converts it, and raises for Null.
  a.Elements[i] = a.ElementType == varVariant ? value : VarAsType(value, a.ElementType);
}

// Counts through all dimensions in storage order, first index fastest, whatever the low bounds:
// with bounds 0..2 and 1..2, position 4 is element (1, 2).
Variant Variant::ElementAt(int flatIndex) const {
  const TVarArrayData& a = Array();
  if (flatIndex < 0 || static_cast<size_t>(flatIndex) >= a.Size()) throw EVariantArrayError(SVarBadIndex);
  if (a.ElementType == varByte) return FromByte(a.Bytes[static_cast<size_t>(flatIndex)]);
  return a.Elements[static_cast<size_t>(flatIndex)];
}

void Variant::PutElementAt(int flatIndex, const Variant& value) {
  TVarArrayData& a = Array();
  if (flatIndex < 0 || static_cast<size_t>(flatIndex) >= a.Size()) throw EVariantArrayError(SVarBadIndex);
  const size_t i = static_cast<size_t>(flatIndex);
  if (a.ElementType == varByte) {
    a.Bytes[i] = static_cast<uint8_t>(VarAsType(value, varByte).AsInt64());
  } else {
    a.Elements[i] = a.ElementType == varVariant ? value : VarAsType(value, a.ElementType);
  }
}

// The span points into the array's own storage, so Redim or assigning to the variant can leave it
// dangling.
std::span<uint8_t> Variant::ByteData() {
  TVarArrayData& a = Array();
  if (a.ElementType != varByte) throw EVariantArrayError(SVarNotArray);
  return {a.Bytes.data(), a.Bytes.size()};
}

std::span<const uint8_t> Variant::ByteData() const {
  const TVarArrayData& a = Array();
  if (a.ElementType != varByte) throw EVariantArrayError(SVarNotArray);
  return {a.Bytes.data(), a.Bytes.size()};
}

// Changes only the last dimension and keeps its low bound. With bounds 0..2 and 0..1 there are 3 *
// 2 = 6 elements; Redim(3) makes 3 * 4 = 12, and the first 6 keep their places. A high bound one
// below the low bound empties the array.
void Variant::Redim(int highBound) {
  TVarArrayData& a = Array();
  const int64_t count = int64_t{highBound} - a.Low.back() + 1;
  int64_t rest = 1;
  for (size_t d = 0; d + 1 < a.Count.size(); ++d) rest *= a.Count[d];
  const int64_t limit = a.ElementType == varByte ? kMaxByteElements : kMaxVariantElements;
  // Dividing the limit avoids overflow in rest * count, and testing rest first avoids dividing by
  // zero when another dimension is empty.
  if (count < 0 || (rest != 0 && count > limit / rest)) throw EVariantArrayError(SVarArrayCreate);
  a.Count.back() = static_cast<int>(count);
  const size_t total = static_cast<size_t>(rest * count);
  if (a.ElementType == varByte) {
    a.Bytes.resize(total, 0);
  } else {
    a.Elements.resize(total, ZeroOf(a.ElementType));
  }
}

Variant VarArrayCreate(std::initializer_list<int> bounds, TVarType elementType) {
  return VarArrayCreate(std::span<const int>(bounds.begin(), bounds.size()), elementType);
}

Variant VarArrayCreate(std::span<const int> bounds, TVarType elementType) {
  // Bounds come as low, high pairs, one pair per dimension.
  if (bounds.empty() || bounds.size() % 2 != 0 || bounds.size() / 2 > kMaxDims) {
    throw EVariantArrayError(SVarArrayCreate);
  }
  if (elementType != varVariant && !IsScalarElementType(elementType)) throw EVariantArrayError(SVarArrayCreate);
  auto data = std::make_unique<TVarArrayData>();
  data->ElementType = elementType;
  const int64_t limit = elementType == varByte ? kMaxByteElements : kMaxVariantElements;
  int64_t total = 1;
  for (size_t i = 0; i < bounds.size(); i += 2) {
    const int64_t count = int64_t{bounds[i + 1]} - bounds[i] + 1;
    // A high bound one below the low gives an empty dimension; anything lower raises. For variants
    // the limit is 16777216: two dimensions of 4096 just fit, as 4096 is not above 16777216 /
    // 4096, but a third of 2 raises since 16777216 exceeds 8388608.
    if (count < 0 || count > limit || (count != 0 && total > limit / count)) throw EVariantArrayError(SVarArrayCreate);
    total *= count;
    data->Low.push_back(bounds[i]);
    data->Count.push_back(static_cast<int>(count));
  }
  if (elementType == varByte) {
    data->Bytes.assign(static_cast<size_t>(total), 0);
  } else {
    data->Elements.assign(static_cast<size_t>(total), ZeroOf(elementType));
  }
  Variant v;
  // An array's tag is the array flag combined with its element type; VarTypeAsText takes the two
  // apart again.
  v.type_ = static_cast<TVarType>(varArray | elementType);
  v.value_ = Variant::ArrayBox(std::move(data));
  return v;
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
  return VarArrayOf(std::span<const Variant>(values.begin(), values.size()));
}

Variant VarArrayOf(std::span<const Variant> values) {
  // No values give bounds 0..-1, which VarArrayCreate accepts as an empty array.
  Variant v = VarArrayCreate({0, static_cast<int>(values.size()) - 1}, varVariant);
  for (size_t i = 0; i < values.size(); ++i) v.PutElement(static_cast<int>(i), values[i]);
  return v;
}

Variant VarByteArrayOf(std::span<const uint8_t> bytes) {
  // Checked before the size is cast to int for the high bound.
  if (bytes.size() > static_cast<size_t>(kMaxByteElements)) throw EVariantArrayError(SVarArrayCreate);
  Variant v = VarArrayCreate({0, static_cast<int>(bytes.size()) - 1}, varByte);
  std::span<uint8_t> out = v.ByteData();
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return v;
}

// ---- queries and helpers ----

bool VarIsStr(const Variant& v) { return IsStrType(v.VType()); }
bool VarIsOrdinal(const Variant& v) { return IsOrdinalType(v.VType()); }
bool VarIsFloat(const Variant& v) { return IsFloatType(v.VType()); }
bool VarIsNumeric(const Variant& v) { return VarIsOrdinal(v) || VarIsFloat(v); }

std::string VarToStr(const Variant& v) { return VarToStrDef(v, ""); }

std::string VarToStrDef(const Variant& v, std::string_view defaultText) {
  if (v.IsNull() || v.IsEmpty()) return std::string(defaultText);
  return v.AsString();
}

TDateTime VarToDateTime(const Variant& v) { return v.AsDateTime(); }

Variant VarAsType(const Variant& v, TVarType varType) {
  // Comes before the rejections below, so Null to Null, or an array to its own exact type, returns
  // a copy instead of raising.
  if (v.VType() == varType) return v;
  // Empty and Null as targets discard the value, whatever its type, arrays included.
  if (varType == varEmpty) return Variant();
  if (varType == varNull) return Null();
  if (v.IsNull() || v.IsArray() || (varType & varArray) != 0) CastError(v.VType(), varType);
  // Reads the value as a 64-bit integer and checks it against the target's range, naming the real
  // target in errors. A double of 40000 asked for as Smallint reads as 40000, exceeds 32767 and
  // raises an overflow. The narrowing casts below depend on this check.
  auto ranged = [&](int64_t lo, int64_t hi) {
    int64_t i = 0;
    try {
      i = v.AsInt64();
    } catch (const EVariantTypeCastError&) {
      CastError(v.VType(), varType);
    } catch (const EVariantOverflowError&) {
      OverflowError(v.VType(), varType);
    }
    if (i < lo || i > hi) OverflowError(v.VType(), varType);
    return i;
  };
  switch (varType) {
    case varSmallint: return Variant::FromSmallint(static_cast<int16_t>(ranged(INT16_MIN, INT16_MAX)));
    case varInteger: return Variant(static_cast<int>(ranged(INT32_MIN, INT32_MAX)));
    case varShortInt: return Variant::FromShortInt(static_cast<int8_t>(ranged(INT8_MIN, INT8_MAX)));
    case varByte: return Variant::FromByte(static_cast<uint8_t>(ranged(0, UINT8_MAX)));
    case varWord: return Variant::FromWord(static_cast<uint16_t>(ranged(0, UINT16_MAX)));
    case varLongWord: return Variant::FromLongWord(static_cast<uint32_t>(ranged(0, UINT32_MAX)));
    case varInt64: return Variant(v.AsInt64());
    case varSingle: {
      const double d = v.AsFloat();
      // Only finite values can overflow; infinities and NaN have a float form and pass through.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) OverflowError(v.VType(), varType);
      return Variant::FromSingle(static_cast<float>(d));
    }
    case varDouble: return Variant(v.AsFloat());
    case varCurrency: return Variant(v.AsCurrency());
    case varDate: return Variant::FromDate(v.AsDateTime());
    case varBoolean: return Variant(v.AsBoolean());
    case varString: return Variant(v.AsString());
    case varOleStr: return Variant(v.AsWideString());
    case varVariant: return v;
    default: CastError(v.VType(), varType);
  }
}

std::string VarTypeAsText(TVarType varType) {
  // Names the element type by calling itself with the flag removed: varArray combined with varByte
  // gives "Array Byte".
  if ((varType & varArray) != 0) return "Array " + VarTypeAsText(static_cast<TVarType>(varType & varTypeMask));
  switch (varType) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varError: return "Error";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varString: return "String";
    default: return "$" + IntToHex(varType, 4);
  }
}

namespace {

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// -1, 0 or 1 for two values that are neither arrays, Null nor Empty.
int CompareValues(const Variant& a, const Variant& b) {
  const TVarType ta = a.VType();
  const TVarType tb = b.VType();
  // An error code compares only with another error code.
  if (ta == varError || tb == varError) {
    if (ta != tb) throw EVariantInvalidOpError(SVarInvalidOp);
    return Order(a.ErrorCode(), b.ErrorCode());
  }
  if (IsStrType(ta) && IsStrType(tb)) {
    // Wide text is converted to the code page first, so both sides are compared in the same
    // encoding.
    const std::string sa = a.AsString();
    const std::string sb = b.AsString();
    return AnsiCompareStr(sa, sb);
  }
  // A text against a value of another kind is read as that kind.
  if (IsStrType(ta) || IsStrType(tb)) {
    const Variant& other = IsStrType(ta) ? b : a;
    // True counts as -1 and so orders before False, in line with AsInt64.
    if (other.VType() == varBoolean) return Order(a.AsBoolean() ? -1 : 0, b.AsBoolean() ? -1 : 0);
    if (other.VType() == varDate) return Order(a.AsDateTime(), b.AsDateTime());
    // Text is compared by its number: "10" is greater than 9, although it would sort first as
    // text. Text that is not a number raises a cast error.
    return Order(a.AsFloat(), b.AsFloat());
  }
  // Kept in integers so that large values compare exactly. A boolean takes part as -1 or 0, so
  // True equals -1 and not 1.
  if (IsOrdinalType(ta) && IsOrdinalType(tb)) return Order(a.AsInt64(), b.AsInt64());
  if (ta == varCurrency && tb == varCurrency) return Order(a.AsCurrency().Value, b.AsCurrency().Value);
  // Mixed kinds, such as currency against an integer, meet as doubles and may lose digits beyond
  // 2^53.
  return Order(a.AsFloat(), b.AsFloat());
}

}  // namespace

bool operator==(const Variant& a, const Variant& b) {
  if (a.IsArray() || b.IsArray()) throw EVariantInvalidOpError(SVarInvalidOp);
  // Null equals only Null, not Empty; VarCompareValue treats the two as equal.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.IsEmpty() && b.IsEmpty()) return true;
  if (a.IsEmpty() || b.IsEmpty()) {
    // Empty reads as the other side's zero: "" for a text, 0 or False otherwise.
    const Variant& other = a.IsEmpty() ? b : a;
    if (VarIsStr(other)) return other.AsString().empty();
    // Without this line AsFloat below would raise for an error code.
    if (other.VType() == varError) return false;
    return other.AsFloat() == 0;
  }
  return CompareValues(a, b) == 0;
}

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  if (a.IsArray() || b.IsArray()) throw EVariantInvalidOpError(SVarInvalidOp);
  const bool missingA = VarIsNullOrEmpty(a);
  const bool missingB = VarIsNullOrEmpty(b);
  // A missing value has no order, so against a present one the answer is vrNotEqual and never less
  // or greater. Empty against 0 is therefore vrNotEqual here, while operator== calls them equal.
  if (missingA || missingB) return (missingA && missingB) ? vrEqual : vrNotEqual;
  const int order = CompareValues(a, b);
  return order < 0 ? vrLessThan : (order > 0 ? vrGreaterThan : vrEqual);
}
