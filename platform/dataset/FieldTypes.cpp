/*
 * Creates the field object for a data type, gives the byte size of each type's native form, and
 * converts values between that form and numbers, text, dates and variants. A read runs from a
 * typed getter or GetText to GetValue, which has GetData fill a little-endian buffer and returns
 * false for a null. A write runs from a typed setter through parsing, rounding and range checks to
 * a step that fills a buffer and hands it to SetData, so a check that raises leaves nothing
 * written. The narrower integer, date and time classes inherit their parent's conversions and
 * bring their own GetValue and StoreValue. The buffers used there and the sizes in NativeDataSize
 * describe the same layouts and have to change together.
 */
#include "platform/dataset/FieldTypes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/Bcd.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/classlib/FormatSettings.h"
#include "platform/classlib/NumberText.h"
#include "platform/dataset/BlobFields.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSetMessages.h"
#include "platform/text/Cp932.h"

namespace {

// Little-endian reads and writes of the native forms (Field.h); p holds at least n bytes.
uint64_t GetLE(const uint8_t* p, int n) {
  // Starting at the highest byte lets each shift push the earlier bytes up: 34 12 (hex) gives 12,
  // then 1234. The result is zero-extended, so callers reading a signed form narrow it to the
  // signed type of that width themselves.
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Writes the low n bytes and drops the rest without notice, so the value must already fit the
// width. Negative numbers arrive in two's complement, which keeps their low bytes right: -2 in two
// bytes becomes FE FF.
void PutLE(uint8_t* p, int n, uint64_t v) {
  for (int i = 0; i < n; ++i) {
    p[i] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

// The bit pattern is moved through an integer, so the byte order in the buffer stays little-endian
// whatever the machine's own order is.
double GetDouble(const uint8_t* p) { return std::bit_cast<double>(GetLE(p, 8)); }
void PutDouble(uint8_t* p, double v) { PutLE(p, 8, std::bit_cast<uint64_t>(v)); }

// Rounds half to even into a 64-bit integer; false for NaN or a value beyond the range.
bool RoundToInt64(double value, int64_t& out) {
  if (!std::isfinite(value)) return false;
  const double r = std::nearbyint(value);
  // -2^63 is a valid result, but 2^63 is one past the largest int64. The largest value, 2^63 - 1,
  // has no exact double, so the upper bound must be tested with >= against 2^63; letting 2^63
  // through would make the cast below undefined.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(r);
  return true;
}

std::string FloatText(double v) { return FloatToStr(v); }

}  // namespace

// Returns nullptr for a type without a field class, so a caller must test the result before using
// it. Five blob types share TBlobField and three memo types share TMemoField; for these the
// requested type is not passed on to the new object.
TField* CreateFieldOfType(TFieldType type, TComponent* owner) {
  switch (type) {
    case ftString:
      return new TStringField(owner);
    case ftFixedChar: {
      auto* f = new TStringField(owner);
      // ftString and ftFixedChar share one class, and its constructor sets ftString, so the fixed
      // form has to be switched on after construction.
      f->SetFixedChar(true);
      return f;
    }
    case ftWideString:
      return new TWideStringField(owner);
    case ftGuid:
      return new TGuidField(owner);
    case ftSmallint:
      return new TSmallintField(owner);
    case ftInteger:
      return new TIntegerField(owner);
    case ftWord:
      return new TWordField(owner);
    case ftAutoInc:
      return new TAutoIncField(owner);
    case ftLargeint:
      return new TLargeintField(owner);
    case ftBoolean:
      return new TBooleanField(owner);
    case ftFloat:
      return new TFloatField(owner);
    case ftCurrency:
      return new TCurrencyField(owner);
    case ftBCD:
      return new TBCDField(owner);
    case ftDate:
      return new TDateField(owner);
    case ftTime:
      return new TTimeField(owner);
    case ftDateTime:
      return new TDateTimeField(owner);
    case ftBytes:
      return new TBytesField(owner);
    case ftVarBytes:
      return new TVarBytesField(owner);
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
      return new TBlobField(owner);
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob:
      return new TMemoField(owner);
    case ftGraphic:
      return new TGraphicField(owner);
    default:
      return nullptr;
  }
}

// Bytes a value takes in its native form, where size is the definition's size. Text types add a
// terminator: size 20 gives 21 bytes for ftString and 42 for ftWideString, whose units take two
// bytes each. Blob and memo types give 0, which is distinct from the -1 for a type not handled
// here.
int NativeDataSize(TFieldType type, int size) {
  switch (type) {
    case ftString:
    case ftFixedChar:
      return size + 1;
    case ftWideString:
      return 2 * size + 2;
    case ftGuid:
      return 39;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      return 8;
    case ftBCD:
      return static_cast<int>(TBcd::Size);
    case ftBytes:
    case ftVarBytes:
      return size;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
      return 0;
    default:
      return -1;
  }
}

// ---- TStringField ----

TStringField::TStringField(TComponent* owner) : TField(owner) {
  SetDataType(ftString);
  SetSize(20);
}

// The choice is kept as the data type itself. CheckInactive comes first, so when it raises the
// type stays as it was.
void TStringField::SetFixedChar(bool value) {
  CheckInactive();
  SetDataType(value ? ftFixedChar : ftString);
}

// Accepts 1 to 32767, so an empty size is refused. TGuidField has a stricter rule of its own.
void TStringField::CheckTypeSize(int value) const {
  if (value < 1 || value > 32767) DatabaseError(SInvalidFieldSize, DataSet());
}

// On a null it returns false and leaves value untouched, which the getters rely on when they start
// from an empty string. The text ends at the first zero byte or after Size() bytes, whichever
// comes first. A fixed-length value loses its trailing padding: "AB" stored with three blanks
// reads as "AB".
bool TStringField::GetValue(std::string& value) const {
  std::vector<char> buf(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(buf.data())) return false;
  const size_t len = strnlen(buf.data(), static_cast<size_t>(Size()));
  value.assign(buf.data(), len);
  if (FixedChar()) value = TrimRight(value);
  return true;
}

std::string TStringField::GetAsString() const {
  std::string s;
  GetValue(s);
  return s;
}

void TStringField::SetAsStringValue(const std::string& value) {
  // The buffer starts out all zero, so whatever the copied text does not fill is already the
  // terminator that GetValue looks for. Text longer than Size() is shortened to the length
  // FitLength gives, without an error.
  std::vector<char> buf(static_cast<size_t>(DataSize()), '\0');
  const size_t n = mbcs::FitLength(value, static_cast<size_t>(Size()));
  std::memcpy(buf.data(), value.data(), n);
  SetData(buf.data());
}

// A null gives 0 without any parsing. An empty string that is not null still goes to StrToInt, so
// the two cases are not the same here; the large integer, float and date getters follow the same
// pattern.
int32_t TStringField::GetAsInteger() const {
  std::string s;
  return GetValue(s) ? StrToInt(s) : 0;
}

void TStringField::SetAsIntegerValue(int32_t value) { SetAsStringValue(IntToStr(value)); }

int64_t TStringField::GetAsLargeInt() const {
  std::string s;
  return GetValue(s) ? StrToInt64(s) : 0;
}

void TStringField::SetAsLargeIntValue(int64_t value) { SetAsStringValue(IntToStr(value)); }

double TStringField::GetAsFloat() const {
  std::string s;
  return GetValue(s) ? StrToFloat(s) : 0.0;
}

void TStringField::SetAsFloatValue(double value) { SetAsStringValue(FloatText(value)); }

// Only the first character counts, in either case: "True" and "yes" are true, while "1", an empty
// string and a null are false. SetAsBooleanValue writes "T" or "F", which read back correctly
// through this test.
bool TStringField::GetAsBoolean() const {
  std::string s;
  if (!GetValue(s) || s.empty()) return false;
  const char c = s[0];
  return c == 'T' || c == 't' || c == 'Y' || c == 'y';
}

void TStringField::SetAsBooleanValue(bool value) { SetAsStringValue(value ? "T" : "F"); }

TDateTime TStringField::GetAsDateTime() const {
  std::string s;
  return GetValue(s) ? StrToDateTime(s) : 0.0;
}

void TStringField::SetAsDateTimeValue(TDateTime value) { SetAsStringValue(DateTimeToStr(value)); }

// Keeps a null apart from an empty string, which GetAsString cannot do because it returns "" for
// both.
Variant TStringField::GetAsVariant() const {
  std::string s;
  if (!GetValue(s)) return Null();
  return Variant(std::move(s));
}

void TStringField::SetVarValue(const Variant& value) { SetAsStringValue(VarToStr(value)); }

// ---- TWideStringField ----

TWideStringField::TWideStringField(TComponent* owner) : TStringField(owner) { SetDataType(ftWideString); }

bool TWideStringField::GetValue(std::string& value) const {
  std::vector<uint8_t> buf(static_cast<size_t>(DataSize()), 0);
  if (!GetData(buf.data())) return false;
  value.clear();
  // Size() counts 16-bit units here, so unit i starts at byte 2 * i. Each unit is converted by
  // itself, and one for which Utf16ToChar returns nothing becomes "?", so the text keeps a visible
  // mark in its place.
  for (int i = 0; i < Size(); ++i) {
    const auto unit = static_cast<char16_t>(GetLE(buf.data() + 2 * i, 2));
    if (unit == 0) break;
    std::string ch = mbcs::Utf16ToChar(unit);
    value += ch.empty() ? std::string("?") : ch;
  }
  return true;
}

void TWideStringField::SetAsStringValue(const std::string& value) {
  std::u16string units;
  mbcs::Cp932ToUtf16Lenient(value, units);
  // The limit applies after conversion, in UTF-16 units rather than in bytes of the incoming text.
  // With size 20, at most 40 bytes are filled, and the last two of the 42 that NativeDataSize
  // gives stay zero as the terminator.
  if (units.size() > static_cast<size_t>(Size())) units.resize(static_cast<size_t>(Size()));
  std::vector<uint8_t> buf(static_cast<size_t>(DataSize()), 0);
  for (size_t i = 0; i < units.size(); ++i) PutLE(buf.data() + 2 * i, 2, units[i]);
  SetData(buf.data());
}

Variant TWideStringField::GetAsVariant() const {
  std::string s;
  if (!GetValue(s)) return Null();
  return Variant(std::move(s));
}

// ---- TGuidField ----

TGuidField::TGuidField(TComponent* owner) : TStringField(owner) {
  SetDataType(ftGuid);
  SetSize(38);
}

// The size is fixed: 38 characters plus a terminator make the 39 bytes that NativeDataSize returns
// for ftGuid without looking at its size argument. Another size here would no longer match that
// buffer.
void TGuidField::CheckTypeSize(int value) const {
  if (value != 38) DatabaseError(SInvalidFieldSize, DataSet());
}

// ---- TNumericField ----

TNumericField::TNumericField(TComponent* owner) : TField(owner) { SetAlignment(taRightJustify); }

void TNumericField::SetDisplayFormat(const std::string& value) {
  // An unchanged format returns early, so PropertyChanged is called only for a real change. The
  // other property setters that compare first do so for the same reason.
  if (value == displayFormat_) return;
  displayFormat_ = value;
  PropertyChanged(false);
}

void TNumericField::SetEditFormat(const std::string& value) {
  if (value == editFormat_) return;
  editFormat_ = value;
  PropertyChanged(false);
}

// Judges one character without its position, so it lets through the pieces of "1-2+". Whether the
// whole text is a number is decided later, when SetAsStringValue parses it.
bool TNumericField::IsValidChar(char c) const { return (c >= '0' && c <= '9') || c == '+' || c == '-'; }

// ---- TIntegerField ----

TIntegerField::TIntegerField(TComponent* owner)
    : TIntegerField(owner, ftInteger, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}

// For this class and its descendants: the data type and the limits that the type's native form can
// hold. CheckRange never lets a value outside typeMin and typeMax through, whatever MinValue and
// MaxValue say.
TIntegerField::TIntegerField(TComponent* owner, TFieldType type, int64_t typeMin, int64_t typeMax)
    : TNumericField(owner), typeMin_(typeMin), typeMax_(typeMax) {
  SetDataType(type);
}

bool TIntegerField::GetValue(int64_t& value) const {
  uint8_t buf[4] = {};
  if (!GetData(buf)) return false;
  // The cast to int32_t restores the sign: FF FF FF FF is read as 4294967295 and becomes -1.
  // Widening it directly to 64 bits would leave it positive.
  value = static_cast<int32_t>(static_cast<uint32_t>(GetLE(buf, 4)));
  return true;
}

// Keeps just the low 32 bits, so it must run after CheckRange; SetAsLargeIntValue holds to that
// order.
void TIntegerField::StoreValue(int64_t value) {
  uint8_t buf[4];
  PutLE(buf, 4, static_cast<uint64_t>(value));
  SetData(buf);
}

void TIntegerField::CheckRange(int64_t value) const {
  int64_t lo = typeMin_;
  int64_t hi = typeMax_;
  // Both limits at 0 mean that none is set. Once either differs from 0 both apply, the zero one
  // included: -5 and 0 accept -5 to 0. The max and min calls let the limits narrow the type's
  // range but not widen it, so a maximum of 100000 on a smallint field still stops at 32767.
  if (minValue_ != 0 || maxValue_ != 0) {
    lo = std::max<int64_t>(lo, minValue_);
    hi = std::min<int64_t>(hi, maxValue_);
  }
  if (value < lo || value > hi) {
    DatabaseErrorFmt(SFieldRangeError, {IntToStr(value), DisplayName(), IntToStr(lo), IntToStr(hi)});
  }
}

std::string TIntegerField::GetAsString() const {
  int64_t v = 0;
  return GetValue(v) ? IntToStr(v) : std::string();
}

void TIntegerField::SetAsStringValue(const std::string& value) {
  const std::string text = Trim(value);
  // Blank text clears the field to null instead of storing 0. The error below quotes the text as
  // it was given, before trimming.
  if (text.empty()) {
    Clear();
    return;
  }
  int64_t v = 0;
  if (!TryStrToInt64(text, v)) DatabaseErrorFmt(SInvalidIntegerValue, {value, DisplayName()});
  SetAsLargeIntValue(v);
}

int32_t TIntegerField::GetAsInteger() const {
  int64_t v = 0;
  return GetValue(v) ? static_cast<int32_t>(v) : 0;
}

void TIntegerField::SetAsIntegerValue(int32_t value) { SetAsLargeIntValue(value); }

int64_t TIntegerField::GetAsLargeInt() const {
  int64_t v = 0;
  return GetValue(v) ? v : 0;
}

void TIntegerField::SetAsLargeIntValue(int64_t value) {
  CheckRange(value);
  StoreValue(value);
}

double TIntegerField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }

// Rounding comes before the range check, so with a maximum of 100 the value 100.4 is stored as 100
// and 100.6 is refused. NaN and values beyond 64 bits have no integer to check and raise here,
// with the type's own limits in the message.
void TIntegerField::SetAsFloatValue(double value) {
  int64_t v = 0;
  if (!RoundToInt64(value, v)) {
    DatabaseErrorFmt(SFieldRangeError, {FloatText(value), DisplayName(), IntToStr(typeMin_), IntToStr(typeMax_)});
  }
  SetAsLargeIntValue(v);
}

Currency TIntegerField::GetAsCurrency() const {
  // |value| < 2^32, so times 10000 stays far inside 64 bits.
  return Currency::FromScaled(GetAsLargeInt() * Currency::Scale);
}

void TIntegerField::SetAsCurrencyValue(Currency value) {
  // Rounded half to even to whole units.
  const int64_t q = value.Value / Currency::Scale;
  const int64_t r = value.Value % Currency::Scale;
  int64_t v = q;
  // The remainder has the sign of the value, so each direction needs its own test. With a scale of
  // 10000, 2.5 is 25000: q is 2 and even, so it stays 2. 3.5 has q = 3, which is odd, and goes to
  // 4; -3.5 goes to -4 through the next line.
  if (r > Currency::Scale / 2 || (r == Currency::Scale / 2 && (q & 1) != 0)) ++v;
  if (r < -Currency::Scale / 2 || (r == -Currency::Scale / 2 && (q & 1) != 0)) --v;
  SetAsLargeIntValue(v);
}

Variant TIntegerField::GetAsVariant() const {
  int64_t v = 0;
  if (!GetValue(v)) return Null();
  return Variant(static_cast<int>(v));
}

void TIntegerField::SetVarValue(const Variant& value) {
  // Text and floating-point variants take their own setters so that blank text clears the field
  // and fractions are rounded half to even. All routes end in SetAsLargeIntValue and its range
  // check, apart from the blank text.
  if (VarIsStr(value)) {
    SetAsStringValue(value.AsString());
  } else if (VarIsFloat(value)) {
    SetAsFloatValue(value.AsFloat());
  } else {
    SetAsLargeIntValue(value.AsInt64());
  }
}

std::string TIntegerField::GetText(bool displayText) const {
  int64_t v = 0;
  // A null shows as empty text even when a format is set. The display and edit formats are
  // independent: if the one asked for is empty, the plain digits are used, not the other format.
  if (!GetValue(v)) return {};
  const std::string& format = displayText ? DisplayFormat() : EditFormat();
  if (format.empty()) return IntToStr(v);
  return FormatFloat(format, static_cast<double>(v));
}

// ---- TSmallintField, TWordField, TAutoIncField ----

TSmallintField::TSmallintField(TComponent* owner) : TIntegerField(owner, ftSmallint, -32768, 32767) {}

bool TSmallintField::GetValue(int64_t& value) const {
  uint8_t buf[2] = {};
  if (!GetData(buf)) return false;
  // Narrowing to int16_t restores the sign, so FF FF reads as -1. TWordField reads the same bytes
  // without that cast and gets 65535.
  value = static_cast<int16_t>(static_cast<uint16_t>(GetLE(buf, 2)));
  return true;
}

void TSmallintField::StoreValue(int64_t value) {
  uint8_t buf[2];
  PutLE(buf, 2, static_cast<uint64_t>(value));
  SetData(buf);
}

TWordField::TWordField(TComponent* owner) : TIntegerField(owner, ftWord, 0, 65535) {}

// The minus sign that TNumericField allows is left out, because the range of this type starts at
// 0.
bool TWordField::IsValidChar(char c) const { return (c >= '0' && c <= '9') || c == '+'; }

bool TWordField::GetValue(int64_t& value) const {
  uint8_t buf[2] = {};
  if (!GetData(buf)) return false;
  value = static_cast<int64_t>(GetLE(buf, 2));
  return true;
}

void TWordField::StoreValue(int64_t value) {
  uint8_t buf[2];
  PutLE(buf, 2, static_cast<uint64_t>(value));
  SetData(buf);
}

TAutoIncField::TAutoIncField(TComponent* owner)
    : TIntegerField(owner, ftAutoInc, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}

// ---- TLargeintField ----

TLargeintField::TLargeintField(TComponent* owner) : TNumericField(owner) { SetDataType(ftLargeint); }

bool TLargeintField::GetValue(int64_t& value) const {
  uint8_t buf[8] = {};
  if (!GetData(buf)) return false;
  value = static_cast<int64_t>(GetLE(buf, 8));
  return true;
}

void TLargeintField::CheckRange(int64_t value) const {
  // No limits of the type are needed, since every int64_t fits the native form. As in
  // TIntegerField, both limits at 0 mean unlimited.
  if ((minValue_ != 0 || maxValue_ != 0) && (value < minValue_ || value > maxValue_)) {
    DatabaseErrorFmt(SFieldRangeError, {IntToStr(value), DisplayName(), IntToStr(minValue_), IntToStr(maxValue_)});
  }
}

std::string TLargeintField::GetAsString() const {
  int64_t v = 0;
  return GetValue(v) ? IntToStr(v) : std::string();
}

void TLargeintField::SetAsStringValue(const std::string& value) {
  const std::string text = Trim(value);
  if (text.empty()) {
    Clear();
    return;
  }
  int64_t v = 0;
  if (!TryStrToInt64(text, v)) DatabaseErrorFmt(SInvalidIntegerValue, {value, DisplayName()});
  SetAsLargeIntValue(v);
}

int32_t TLargeintField::GetAsInteger() const {
  const int64_t v = GetAsLargeInt();
  // A value that does not fit raises instead of wrapping: 3000000000 can be read as a large
  // integer or as text, but not through this getter.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    DatabaseErrorFmt(SFieldRangeError, {IntToStr(v), DisplayName(), IntToStr(std::numeric_limits<int32_t>::min()),
                                        IntToStr(std::numeric_limits<int32_t>::max())});
  }
  return static_cast<int32_t>(v);
}

void TLargeintField::SetAsIntegerValue(int32_t value) { SetAsLargeIntValue(value); }

int64_t TLargeintField::GetAsLargeInt() const {
  int64_t v = 0;
  return GetValue(v) ? v : 0;
}

void TLargeintField::SetAsLargeIntValue(int64_t value) {
  CheckRange(value);
  uint8_t buf[8];
  PutLE(buf, 8, static_cast<uint64_t>(value));
  SetData(buf);
}

double TLargeintField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }

void TLargeintField::SetAsFloatValue(double value) {
  int64_t v = 0;
  if (!RoundToInt64(value, v)) {
    DatabaseErrorFmt(SFieldRangeError, {FloatText(value), DisplayName(), IntToStr(std::numeric_limits<int64_t>::min()),
                                        IntToStr(std::numeric_limits<int64_t>::max())});
  }
  SetAsLargeIntValue(v);
}

Variant TLargeintField::GetAsVariant() const {
  int64_t v = 0;
  if (!GetValue(v)) return Null();
  return Variant(v);
}

void TLargeintField::SetVarValue(const Variant& value) {
  if (VarIsStr(value)) {
    SetAsStringValue(value.AsString());
  } else if (VarIsFloat(value)) {
    SetAsFloatValue(value.AsFloat());
  } else {
    SetAsLargeIntValue(value.AsInt64());
  }
}

std::string TLargeintField::GetText(bool displayText) const {
  int64_t v = 0;
  if (!GetValue(v)) return {};
  const std::string& format = displayText ? DisplayFormat() : EditFormat();
  if (format.empty()) return IntToStr(v);
  return FormatFloat(format, static_cast<double>(v));
}

// ---- TFloatField ----

TFloatField::TFloatField(TComponent* owner) : TNumericField(owner) { SetDataType(ftFloat); }

// The flag affects how GetText writes the number when no format is set; the stored value and
// GetAsString do not depend on it.
void TFloatField::SetCurrency(bool value) {
  if (value == currency_) return;
  currency_ = value;
  PropertyChanged(false);
}

void TFloatField::SetPrecision(int value) {
  // Clamping comes before the comparison, so asking for 20 when the precision is already 15 counts
  // as no change. 15 is the number of decimal digits a double is sure to keep.
  value = std::clamp(value, 2, 15);
  if (value == precision_) return;
  precision_ = value;
  PropertyChanged(false);
}

bool TFloatField::IsValidChar(char c) const {
  // The separator is read from the format settings at each call, so where it is a comma, a point
  // is not accepted.
  return TNumericField::IsValidChar(c) || c == FormatSettings().DecimalSeparator || c == 'E' || c == 'e';
}

bool TFloatField::GetValue(double& value) const {
  uint8_t buf[8] = {};
  if (!GetData(buf)) return false;
  value = GetDouble(buf);
  return true;
}

std::string TFloatField::GetAsString() const {
  double v = 0;
  return GetValue(v) ? FloatText(v) : std::string();
}

void TFloatField::SetAsStringValue(const std::string& value) {
  const std::string text = Trim(value);
  if (text.empty()) {
    Clear();
    return;
  }
  double v = 0;
  if (!TryStrToFloat(text, v)) DatabaseErrorFmt(SInvalidFloatValue, {value, DisplayName()});
  SetAsFloatValue(v);
}

int32_t TFloatField::GetAsInteger() const {
  int64_t v = 0;
  const double d = GetAsFloat();
  // Rounds half to even, so 2.5 gives 2 and 3.5 gives 4. The 64-bit step comes first because v can
  // only be compared with the 32-bit limits once the rounding has succeeded. A null arrives as 0.0
  // and gives 0.
  if (!RoundToInt64(d, v) || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    DatabaseErrorFmt(SFieldRangeError, {FloatText(d), DisplayName(), IntToStr(std::numeric_limits<int32_t>::min()),
                                        IntToStr(std::numeric_limits<int32_t>::max())});
  }
  return static_cast<int32_t>(v);
}

void TFloatField::SetAsIntegerValue(int32_t value) { SetAsFloatValue(value); }

int64_t TFloatField::GetAsLargeInt() const {
  int64_t v = 0;
  const double d = GetAsFloat();
  if (!RoundToInt64(d, v)) {
    DatabaseErrorFmt(SFieldRangeError, {FloatText(d), DisplayName(), IntToStr(std::numeric_limits<int64_t>::min()),
                                        IntToStr(std::numeric_limits<int64_t>::max())});
  }
  return v;
}

void TFloatField::SetAsLargeIntValue(int64_t value) { SetAsFloatValue(static_cast<double>(value)); }

double TFloatField::GetAsFloat() const {
  double v = 0;
  return GetValue(v) ? v : 0.0;
}

void TFloatField::SetAsFloatValue(double value) {
  const bool limited = minValue_ != 0 || maxValue_ != 0;
  // NaN needs its own test: it compares false with both limits and would otherwise pass as in
  // range. The number, text and currency setters all end here, so this is the one place where the
  // limits are enforced.
  if (std::isnan(value) || (limited && (value < minValue_ || value > maxValue_))) {
    DatabaseErrorFmt(SFieldRangeError, {FloatText(value), DisplayName(), FloatText(minValue_), FloatText(maxValue_)});
  }
  uint8_t buf[8];
  PutDouble(buf, value);
  SetData(buf);
}

::Currency TFloatField::GetAsCurrency() const {
  int64_t scaled = 0;
  const double d = GetAsFloat();
  // A Currency is a 64-bit count of ten-thousandths, so 12.5 becomes 125000. The limits in the
  // message are the 64-bit limits divided by 10000, written as text so that all their digits
  // appear.
  if (!RoundToInt64(d * Currency::Scale, scaled)) {
    DatabaseErrorFmt(SFieldRangeError, {FloatText(d), DisplayName(), "-922337203685477.5808", "922337203685477.5807"});
  }
  return ::Currency::FromScaled(scaled);
}

void TFloatField::SetAsCurrencyValue(::Currency value) { SetAsFloatValue(value.ToDouble()); }

Variant TFloatField::GetAsVariant() const {
  double v = 0;
  if (!GetValue(v)) return Null();
  return Variant(v);
}

void TFloatField::SetVarValue(const Variant& value) {
  if (VarIsStr(value)) {
    SetAsStringValue(value.AsString());
  } else {
    SetAsFloatValue(value.AsFloat());
  }
}

std::string TFloatField::GetText(bool displayText) const {
  double v = 0;
  if (!GetValue(v)) return {};
  const std::string& format = displayText ? DisplayFormat() : EditFormat();
  // An explicit format wins over the currency flag, and that over the general form. For editing,
  // ffFixed replaces ffCurrency, which leaves out the currency symbol and the thousands
  // separators.
  if (!format.empty()) return FormatFloat(format, v);
  if (currency_) {
    const int digits = FormatSettings().CurrencyDecimals;
    return FloatToStrF(v, displayText ? ffCurrency : ffFixed, precision_, digits);
  }
  return FloatToStrF(v, ffGeneral, precision_, 0);
}

TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner) {
  // The base constructor has already set ftFloat, so the type is replaced here. Storage and
  // conversions stay those of TFloatField.
  SetDataType(ftCurrency);
  SetCurrency(true);
}

// ---- TBCDField ----

TBCDField::TBCDField(TComponent* owner) : TNumericField(owner) {
  SetDataType(ftBCD);
  SetSize(4);
}

void TBCDField::SetCurrency(bool value) {
  if (value == currency_) return;
  currency_ = value;
  PropertyChanged(false);
}

void TBCDField::SetPrecision(int value) {
  // Unlike the precision of a float field, this one can be changed only while CheckInactive allows
  // it, and out-of-range values are clamped to 0 to 32 instead of raising.
  CheckInactive();
  precision_ = std::clamp(value, 0, 32);
}

void TBCDField::CheckTypeSize(int value) const {
  if (value < 0 || value > 32) DatabaseError(SInvalidFieldSize, DataSet());
}

bool TBCDField::IsValidChar(char c) const {
  return TNumericField::IsValidChar(c) || c == FormatSettings().DecimalSeparator;
}

bool TBCDField::GetValue(::Currency& value) const {
  uint8_t buf[TBcd::Size] = {};
  if (!GetData(buf)) return false;
  const TBcd bcd = TBcd::FromBytes(std::span<const uint8_t, TBcd::Size>(buf, TBcd::Size));
  // Every getter of this class works on a Currency, so a stored number that cannot be turned into
  // one raises here. Returning false instead would make it look like a null.
  const std::optional<::Currency> c = BcdToCurr(bcd);
  if (!c) DatabaseErrorFmt(SInvalidBcdData, {DisplayName()});
  value = *c;
  return true;
}

std::string TBCDField::GetAsString() const {
  ::Currency v;
  return GetValue(v) ? CurrToStr(v) : std::string();
}

void TBCDField::SetAsStringValue(const std::string& value) {
  const std::string text = Trim(value);
  if (text.empty()) {
    Clear();
    return;
  }
  ::Currency v;
  if (!TryStrToCurr(text, v)) DatabaseErrorFmt(SInvalidFloatValue, {value, DisplayName()});
  SetAsCurrencyValue(v);
}

// GetAsLargeInt drops the decimals before the 32-bit check, so 2.9 gives 2 and -2.9 gives -2,
// where TFloatField::GetAsInteger rounds to 3 and -3.
int32_t TBCDField::GetAsInteger() const {
  const int64_t v = GetAsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    DatabaseErrorFmt(SFieldRangeError, {IntToStr(v), DisplayName(), IntToStr(std::numeric_limits<int32_t>::min()),
                                        IntToStr(std::numeric_limits<int32_t>::max())});
  }
  return static_cast<int32_t>(v);
}

// The value is widened before the multiplication: 300000 times 10000 is 3000000000, which would
// overflow 32 bits. The largest 32-bit value times 10000 stays well inside 64 bits.
void TBCDField::SetAsIntegerValue(int32_t value) { SetAsCurrencyValue(::Currency::FromScaled(int64_t{value} * Currency::Scale)); }

int64_t TBCDField::GetAsLargeInt() const {
  ::Currency v;
  if (!GetValue(v)) return 0;
  return v.Value / Currency::Scale;  // truncated toward zero
}

void TBCDField::SetAsLargeIntValue(int64_t value) {
  // The check has to precede the multiplication below, which could otherwise overflow. The limit
  // is 922337203685477 in either direction, the largest whole number whose ten-thousandths fit in
  // 64 bits.
  const int64_t limit = std::numeric_limits<int64_t>::max() / Currency::Scale;
  if (value > limit || value < -limit) {
    DatabaseErrorFmt(SFieldRangeError, {IntToStr(value), DisplayName(), IntToStr(-limit), IntToStr(limit)});
  }
  SetAsCurrencyValue(::Currency::FromScaled(value * Currency::Scale));
}

double TBCDField::GetAsFloat() const {
  ::Currency v;
  return GetValue(v) ? v.ToDouble() : 0.0;
}

void TBCDField::SetAsFloatValue(double value) {
  int64_t scaled = 0;
  if (!RoundToInt64(value * Currency::Scale, scaled)) {
    DatabaseErrorFmt(SFieldRangeError, {FloatText(value), DisplayName(), "-922337203685477.5808", "922337203685477.5807"});
  }
  SetAsCurrencyValue(::Currency::FromScaled(scaled));
}

::Currency TBCDField::GetAsCurrency() const {
  ::Currency v;
  return GetValue(v) ? v : ::Currency{};
}

void TBCDField::SetAsCurrencyValue(::Currency value) {
  // All setters of this class that store a value come through here, so the limits and the
  // conversion to BCD are applied once for all of them. As elsewhere, both limits at 0 mean none.
  if ((minValue_.Value != 0 || maxValue_.Value != 0) && (value < minValue_ || value > maxValue_)) {
    DatabaseErrorFmt(SFieldRangeError, {CurrToStr(value), DisplayName(), CurrToStr(minValue_), CurrToStr(maxValue_)});
  }
  const std::optional<TBcd> bcd = CurrToBcd(value, 32, Size());
  // No configured limit is involved when the value has no BCD form with Size() decimals, so the
  // message shows "-" for both bounds.
  if (!bcd) DatabaseErrorFmt(SFieldRangeError, {CurrToStr(value), DisplayName(), "-", "-"});
  uint8_t buf[TBcd::Size];
  bcd->ToBytes(std::span<uint8_t, TBcd::Size>(buf, TBcd::Size));
  SetData(buf);
}

Variant TBCDField::GetAsVariant() const {
  ::Currency v;
  if (!GetValue(v)) return Null();
  return Variant(v);
}

void TBCDField::SetVarValue(const Variant& value) {
  if (VarIsStr(value)) {
    SetAsStringValue(value.AsString());
  } else {
    SetAsCurrencyValue(value.AsCurrency());
  }
}

std::string TBCDField::GetText(bool displayText) const {
  ::Currency v;
  if (!GetValue(v)) return {};
  const std::string& format = displayText ? DisplayFormat() : EditFormat();
  // The same order as in TFloatField: format, currency flag, plain text. The plain text comes from
  // CurrToStr and does not depend on the precision.
  if (!format.empty()) return FormatFloat(format, v.ToDouble());
  if (currency_) {
    const int digits = FormatSettings().CurrencyDecimals;
    return CurrToStrF(v, displayText ? ffCurrency : ffFixed, digits);
  }
  return CurrToStr(v);
}

// ---- TBooleanField ----

TBooleanField::TBooleanField(TComponent* owner) : TField(owner) { SetDataType(ftBoolean); }

void TBooleanField::SetDisplayValues(const std::string& value) {
  const size_t sep = value.find(';');
  // Both texts must be present: "Yes;No" splits into "Yes" for true and "No" for false, while
  // "Yes", ";No" and "Yes;" raise. The split is at the first semicolon, so a later one belongs to
  // the false text. The check runs before any member changes, so a refused value leaves the old
  // texts in place.
  if (sep == std::string::npos || sep == 0 || sep + 1 >= value.size()) {
    DatabaseErrorFmt(SInvalidDisplayValues, {value}, DataSet());
  }
  displayValues_ = value;
  trueText_ = value.substr(0, sep);
  falseText_ = value.substr(sep + 1);
  // Passes true where the format setters pass false; the two texts also determine the result of
  // GetDefaultWidth.
  PropertyChanged(true);
}

int TBooleanField::GetDefaultWidth() const {
  return static_cast<int>(std::max(trueText_.size(), falseText_.size()));
}

bool TBooleanField::GetValue(bool& value) const {
  uint8_t buf[2] = {};
  if (!GetData(buf)) return false;
  // Any nonzero value counts as true, although SetAsBooleanValue writes only 1 or 0.
  value = GetLE(buf, 2) != 0;
  return true;
}

std::string TBooleanField::GetAsString() const {
  bool v = false;
  if (!GetValue(v)) return {};
  return v ? trueText_ : falseText_;
}

void TBooleanField::SetAsStringValue(const std::string& value) {
  const std::string text = Trim(value);
  if (text.empty()) {
    Clear();
    return;
  }
  // Accepts any leading part of a text, ignoring case: with "Yes;No", "n" is false and "ye" is
  // true, while "yess" is longer than the text and raises. The size test comes first so that
  // longer input cannot match.
  const auto begins = [&text](const std::string& full) {
    return text.size() <= full.size() && AnsiSameText(std::string_view(full).substr(0, text.size()), text);
  };
  // The false text is tried first, so input that begins both texts means false: with "On;Off", "o"
  // gives false and "on" gives true.
  if (begins(falseText_)) {
    SetAsBooleanValue(false);
  } else if (begins(trueText_)) {
    SetAsBooleanValue(true);
  } else {
    DatabaseErrorFmt(SInvalidBoolValue, {value, DisplayName()});
  }
}

bool TBooleanField::GetAsBoolean() const {
  bool v = false;
  // The result can be ignored because v keeps its initial false when the field is null.
  GetValue(v);
  return v;
}

void TBooleanField::SetAsBooleanValue(bool value) {
  uint8_t buf[2];
  PutLE(buf, 2, value ? 1 : 0);
  SetData(buf);
}

Variant TBooleanField::GetAsVariant() const {
  bool v = false;
  if (!GetValue(v)) return Null();
  return Variant(v);
}

void TBooleanField::SetVarValue(const Variant& value) {
  if (VarIsStr(value)) {
    SetAsStringValue(value.AsString());
  } else {
    SetAsBooleanValue(value.AsBoolean());
  }
}

// ---- TDateTimeField ----

TDateTimeField::TDateTimeField(TComponent* owner) : TDateTimeField(owner, ftDateTime) {}

TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type) : TField(owner) { SetDataType(type); }

void TDateTimeField::SetDisplayFormat(const std::string& value) {
  if (value == displayFormat_) return;
  displayFormat_ = value;
  PropertyChanged(false);
}

bool TDateTimeField::GetValue(TDateTime& value) const {
  uint8_t buf[8] = {};
  if (!GetData(buf)) return false;
  // The native form is a double counting milliseconds, whereas a TDateTime counts days with the
  // time as a fraction. Both directions go through TTimeStamp, whose time part is whole
  // milliseconds, so anything finer is not kept.
  value = TimeStampToDateTime(MSecsToTimeStamp(GetDouble(buf)));
  return true;
}

void TDateTimeField::StoreValue(TDateTime value) {
  uint8_t buf[8];
  PutDouble(buf, TimeStampToMSecs(DateTimeToTimeStamp(value)));
  SetData(buf);
}

// Format used when no display format applies. The date and time classes replace it, and ParseText
// with it, so that each writes and reads just its own part.
std::string TDateTimeField::DefaultFormat(bool /*displayText*/) const { return "c"; }

// Asks for the edit text, so a display format never affects the string value.
std::string TDateTimeField::GetAsString() const { return GetText(false); }

void TDateTimeField::SetAsStringValue(const std::string& value) {
  // Trimming serves only to detect blank input, which clears the field; ParseText receives the
  // text unchanged.
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  StoreValue(ParseText(value));
}

TDateTime TDateTimeField::ParseText(const std::string& value) const { return StrToDateTime(value); }

double TDateTimeField::GetAsFloat() const { return GetAsDateTime(); }

// The number is taken as a TDateTime, in days, not as the milliseconds of the native form: 1.5 is
// noon of day 1.
void TDateTimeField::SetAsFloatValue(double value) { StoreValue(value); }

TDateTime TDateTimeField::GetAsDateTime() const {
  TDateTime v = 0;
  return GetValue(v) ? v : 0.0;
}

void TDateTimeField::SetAsDateTimeValue(TDateTime value) { StoreValue(value); }

Variant TDateTimeField::GetAsVariant() const {
  TDateTime v = 0;
  if (!GetValue(v)) return Null();
  return VarFromDateTime(v);
}

void TDateTimeField::SetVarValue(const Variant& value) {
  if (VarIsStr(value)) {
    SetAsStringValue(value.AsString());
  } else {
    StoreValue(VarToDateTime(value));
  }
}

std::string TDateTimeField::GetText(bool displayText) const {
  TDateTime v = 0;
  if (!GetValue(v)) return {};
  // The display format is used for display text only. Edit text takes the default format, which
  // matches what ParseText of the same class reads.
  if (displayText && !displayFormat_.empty()) return FormatDateTime(displayFormat_, v);
  return FormatDateTime(DefaultFormat(displayText), v);
}

// ---- TDateField ----

TDateField::TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}

bool TDateField::GetValue(TDateTime& value) const {
  uint8_t buf[4] = {};
  if (!GetData(buf)) return false;
  const int32_t day = static_cast<int32_t>(static_cast<uint32_t>(GetLE(buf, 4)));
  // The stored day number is counted from another origin than TDateTime, and DateDelta is the
  // distance between them: a stored DateDelta + 1 reads as 1.0. Widening to 64 bits first keeps
  // the subtraction from overflowing for extreme stored values.
  value = static_cast<double>(int64_t{day} - DateDelta);
  return true;
}

void TDateField::StoreValue(TDateTime value) {
  const TTimeStamp ts = DateTimeToTimeStamp(value);
  uint8_t buf[4];
  // Only the date half of the time stamp is written, so a time of day in the assigned value is
  // dropped and reads back as midnight.
  PutLE(buf, 4, static_cast<uint32_t>(ts.Date));
  SetData(buf);
}

std::string TDateField::DefaultFormat(bool /*displayText*/) const { return "ddddd"; }

TDateTime TDateField::ParseText(const std::string& value) const { return StrToDate(value); }

// ---- TTimeField ----

TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}

bool TTimeField::GetValue(TDateTime& value) const {
  uint8_t buf[4] = {};
  if (!GetData(buf)) return false;
  const int32_t ms = static_cast<int32_t>(static_cast<uint32_t>(GetLE(buf, 4)));
  // Turns milliseconds since midnight into a fraction of a day: 43200000 / 86400000 gives 0.5,
  // which is noon.
  value = static_cast<double>(ms) / MSecsPerDay;
  return true;
}

void TTimeField::StoreValue(TDateTime value) {
  const TTimeStamp ts = DateTimeToTimeStamp(value);
  uint8_t buf[4];
  // The counterpart of TDateField: only the milliseconds of the day are kept, and the date of the
  // assigned value is lost.
  PutLE(buf, 4, static_cast<uint32_t>(ts.Time));
  SetData(buf);
}

std::string TTimeField::DefaultFormat(bool /*displayText*/) const { return "tt"; }

TDateTime TTimeField::ParseText(const std::string& value) const { return StrToTime(value); }
