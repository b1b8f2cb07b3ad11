/*
 * Converts stored values between the engine's data types inside one fixed-size buffer and answers
 * which operand types an operator takes and what type results. ConvertValue settles equal types,
 * raw bytes and types without a row itself; otherwise it copies the source aside, zeroes the
 * buffer and lets ConvertRow pick the From function of the source type, which writes the target
 * over the zeros. A row that returns false or throws leaves a zeroed buffer and a false result.
 * The operator rules are mostly tables read in one order that the public functions try again with
 * the operands swapped, while subtraction adds a check that depends on the order. Unary operators
 * are computed directly on expression nodes, whose result type and size must be set beforehand.
 */
#include "engine/expr/ValueConversion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <initializer_list>
#include <cmath>
#include <cstring>
#include <span>

#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/KeyEncoding.h"
#include "engine/expr/ExpToken.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/Bcd.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/classlib/NumberText.h"
#include "platform/text/Cp932.h"

namespace {

// Kept in 64 bits because FromTimeStamp divides whole millisecond counts by it, and these soon
// pass the 32-bit range: 25 days are already 2,160,000,000.
constexpr int64_t kMSecsPerDay = MSecsPerDay;

// ---- Little-endian values in a buffer -------------------------------------------------------

template <typename T>
T GetLE(const uint8_t* p) {
  // The bytes are gathered in the unsigned twin of T, so the top byte can move into the sign
  // position without signed overflow, and the last cast restores the sign. FE FF read as int16_t
  // gives 0xFFFE, which is -2. Reading byte by byte also makes alignment irrelevant.
  std::make_unsigned_t<T> u = 0;
  for (size_t i = 0; i < sizeof(T); ++i) u |= static_cast<std::make_unsigned_t<T>>(p[i]) << (8 * i);
  return static_cast<T>(u);
}

template <typename T>
void PutLE(uint8_t* p, T v) {
  // Each cast keeps the low eight bits of the shifted value, so 0x0102 is stored as 02 01 on a
  // machine of either byte order.
  const auto u = static_cast<std::make_unsigned_t<T>>(v);
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// Doubles travel as their 64-bit pattern, so they share the byte order and the alignment freedom
// of the integers.
double GetDouble(const uint8_t* p) { return std::bit_cast<double>(GetLE<uint64_t>(p)); }
void PutDouble(uint8_t* p, double v) { PutLE<uint64_t>(p, std::bit_cast<uint64_t>(v)); }

bool IsInteger(uint8_t t) { return t == dtSmallInt || t == dtInteger || t == dtWord || t == dtLargeInt; }
bool IsNumeric(uint8_t t) { return IsInteger(t) || t == dtFloat || t == dtBCD; }
// A string counts whatever its subtype, a Blob only when its subtype says memo; other Blobs are
// never text in these rules.
bool IsStringLike(uint8_t t, uint8_t s) { return t == dtString || (t == dtBlob && s == stMemo); }

// ---- ConvertValue rows ----------------------------------------------------------------------

// The work of one conversion: the source value copied out, the zeroed buffer to write into.
struct TConversion {
  // A copy is needed because Out is the very buffer the source came from. The zero padding lets a
  // row read its full width, 8 bytes for a double, even when SourceSize is smaller.
  std::array<uint8_t, kConvertBufferSize> Source{};  // the source value, zero-padded
  size_t SourceSize = 0;                              // bytes of it that count (<= 513)
  std::string_view Text() const {                     // a string source's text
    const auto* p = reinterpret_cast<const char*>(Source.data());
    // The scan stops at the first zero byte and never takes the last byte of the array, so a text
    // without a terminator still ends inside it.
    return {p, ::strnlen(p, std::min(SourceSize, kConvertBufferSize - 1))};
  }
  uint8_t* Out = nullptr;  // the caller's buffer, all zero
  uint16_t TargetSize = 0;
  uint8_t TargetScale = 0;
};

void PutText(uint8_t* out, std::string_view text) {
  // No terminator is written: at most kConvertBufferSize - 1 bytes are copied, and the zeroed
  // buffer supplies it. FitLength makes the cut fall between characters, so a double-byte one is
  // not split. The limit here is the buffer, not TargetSize.
  std::memcpy(out, text.data(), mbcs::FitLength(text, kConvertBufferSize - 1));
}

// The low 16, 32 or 64 bits of v as the integer target.
bool PutInteger(uint8_t* out, uint8_t target, int64_t v) {
  // There is no range test: 70000 stored as a dtSmallInt leaves 70000 - 65536 = 4464 and still
  // returns true. False means only that the target is not an integer type.
  switch (target) {
    case dtSmallInt:
    case dtWord:
      PutLE<uint16_t>(out, static_cast<uint16_t>(v));
      return true;
    case dtInteger:
      PutLE<uint32_t>(out, static_cast<uint32_t>(v));
      return true;
    case dtLargeInt:
      PutLE<int64_t>(out, v);
      return true;
    default:
      return false;
  }
}

bool PutRaw(TConversion& c) {
  // The stored bytes are taken as they are, not as text. A source shorter than the target leaves
  // zeros behind it, a longer one is cut to TargetSize.
  std::memcpy(c.Out, c.Source.data(), std::min<size_t>(c.SourceSize, c.TargetSize));
  return true;
}

bool IsRawTarget(uint8_t t) { return t == dtBytes || t == dtVarBytes; }

// An integer source (5, 6, 12, 18) already widened to 64 bits.
bool FromInteger(TConversion& c, uint8_t source, int64_t v, uint8_t target) {
  // Raw targets come first because they take the source's own stored bytes, not the value widened
  // to 64 bits.
  if (IsRawTarget(target)) return PutRaw(c);
  switch (target) {
    case dtString:
      PutText(c.Out, IntToStr(v));
      return true;
    case dtBoolean:  // only the 16-bit types have this row
      if (source != dtSmallInt && source != dtWord) return false;
      PutLE<uint16_t>(c.Out, v != 0 ? 1 : 0);
      return true;
    case dtFloat:
      PutDouble(c.Out, static_cast<double>(v));
      return true;
    case dtBCD: {
      // Currency is the bridge between numbers and BCD. An empty result means the value has no
      // currency form, and the row then fails instead of storing something else.
      const auto currency = ExtendedToCurrency(static_cast<long double>(v));
      return currency && WriteBcdCurrency(*currency, c.TargetScale, c.Out);
    }
    default:
      return PutInteger(c.Out, target, v);
  }
}

bool FromString(TConversion& c, uint8_t target) {
  const std::string_view text = c.Text();
  switch (target) {
    case dtDate:
      // A date is stored as the day number alone, so the Time half of the stamp is dropped. A text
      // the parser refuses raises, and ConvertValue turns that into false.
      PutLE<int32_t>(c.Out, DateTimeToTimeStamp(SQLTextToDate(text)).Date);
      return true;
    case dtBoolean:
      PutLE<uint16_t>(c.Out, SQLTextToBoolean(text) ? 1 : 0);
      return true;
    case dtSmallInt:
    case dtWord:
    case dtInteger: {
      int32_t v = 0;
      // The 16-bit targets are parsed as 32-bit integers too, so "70000" is accepted for
      // dtSmallInt and PutInteger keeps its low 16 bits, 4464.
      return TryStrToInt(text, v) && PutInteger(c.Out, target, v);
    }
    case dtLargeInt: {
      int64_t v = 0;
      return TryStrToInt64(text, v) && PutInteger(c.Out, target, v);
    }
    case dtFloat:
      PutDouble(c.Out, SQLTextToFloat(text));
      return true;
    case dtBCD: {
      Currency v;
      return TryStrToCurr(text, v) && WriteBcdCurrency(v, c.TargetScale, c.Out);
    }
    case dtTime:
      PutLE<int32_t>(c.Out, DateTimeToTimeStamp(SQLTextToTime(text)).Time);
      return true;
    case dtTimeStamp:
      // A timestamp is stored as a double that counts milliseconds, day number times kMSecsPerDay
      // plus the time of day; FromTimeStamp takes it apart again.
      PutDouble(c.Out, TimeStampToMSecs(DateTimeToTimeStamp(SQLTextToTimestamp(text))));
      return true;
    default:
      return IsRawTarget(target) && PutRaw(c);
  }
}

bool FromDate(TConversion& c, uint8_t target) {
  const int32_t day = GetLE<int32_t>(c.Source.data());
  switch (target) {
    case dtString:
      // A day outside the calendar has no text (its date would decode as 0000-00-00).
      if (day < 1 || day > MaxDateNumber) return false;
      // The braces fill Time first and Date second, so this is midnight at the start of that day.
      PutText(c.Out, DateToSQLText(TimeStampToDateTime({0, day})));
      return true;
    case dtTimeStamp:
      // The calendar test of the string case is not applied here; the day number is only scaled.
      // Day 2 becomes 172,800,000, which FromTimeStamp divides back to day 2 and time 0.
      PutDouble(c.Out, static_cast<double>(day) * static_cast<double>(kMSecsPerDay));
      return true;
    default:
      return IsRawTarget(target) && PutRaw(c);
  }
}

bool FromBoolean(TConversion& c, uint8_t target) {
  // Any nonzero word is true, so 1 and 0xFFFF read alike, and the integer targets below receive
  // exactly 1 or 0.
  const bool v = GetLE<uint16_t>(c.Source.data()) != 0;
  switch (target) {
    case dtString:
      PutText(c.Out, BooleanToSQLText(v));
      return true;
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
      return PutInteger(c.Out, target, v ? 1 : 0);
    case dtBCD:
      // FromScaled takes the value already multiplied by Currency::Scale, so passing Scale itself
      // means 1.
      return WriteBcdCurrency(Currency::FromScaled(v ? Currency::Scale : 0), c.TargetScale, c.Out);
    default:
      return IsRawTarget(target) && PutRaw(c);
  }
}

bool FromFloat(TConversion& c, uint8_t target) {
  const double v = GetDouble(c.Source.data());
  switch (target) {
    case dtString:
      PutText(c.Out, FloatToSQLText(v));
      return true;
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt: {
      // The fraction is dropped before the width is applied: 2.9 gives 2. An empty result fails
      // the row; a whole number too wide for the target is cut by PutInteger.
      const auto whole = TruncExtendedToInt64(v);
      return whole && PutInteger(c.Out, target, *whole);
    }
    case dtBCD: {
      const auto currency = ExtendedToCurrency(v);
      return currency && WriteBcdCurrency(*currency, c.TargetScale, c.Out);
    }
    default:
      return IsRawTarget(target) && PutRaw(c);
  }
}

bool FromBcd(TConversion& c, uint8_t target) {
  // Tested before decoding, so that bytes which do not decode as a currency can still be copied to
  // a raw target.
  if (IsRawTarget(target)) return PutRaw(c);
  const auto currency = ReadBcdCurrency(c.Source.data());
  if (!currency) return false;
  switch (target) {
    case dtString:
      PutText(c.Out, CurrToStr(*currency));
      return true;
    case dtFloat:
      // Value is an integer holding the amount times Scale; with a Scale of 10000, 25000 stands
      // for 2.5. The division is done in long double and narrowed once, while the integer targets
      // below divide whole numbers and get 2.
      PutDouble(c.Out, static_cast<double>(static_cast<long double>(currency->Value) / Currency::Scale));
      return true;
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
      return PutInteger(c.Out, target, currency->Value / Currency::Scale);  // toward zero
    default:
      return false;
  }
}

bool FromTime(TConversion& c, uint8_t target) {
  const int32_t ms = GetLE<int32_t>(c.Source.data());
  switch (target) {
    case dtString:
      // DateDelta is the day number of TDateTime's day zero, so the date part vanishes and only
      // the time of day reaches the text.
      PutText(c.Out, TimeToSQLText(TimeStampToDateTime({ms, DateDelta}), true));
      return true;
    case dtTimeStamp:
      // A time has no date of its own, so the timestamp lands on day DateDelta. Converting that
      // timestamp back to dtTime returns the same milliseconds.
      PutDouble(c.Out, static_cast<double>(DateDelta) * static_cast<double>(kMSecsPerDay) + ms);
      return true;
    default:
      return IsRawTarget(target) && PutRaw(c);
  }
}

bool FromTimeStamp(TConversion& c, uint8_t target) {
  if (IsRawTarget(target)) return PutRaw(c);
  // The stored double may carry a fraction of a millisecond, so it is rounded to a whole count
  // before it is split. An empty result, a count without a 64-bit form, fails the row.
  const auto whole = RoundExtendedToInt64(GetDouble(c.Source.data()));
  if (!whole) return false;
  // Floor division: a negative count lies on a day before day 1, which the texts refuse.
  int64_t day = *whole / kMSecsPerDay;
  int64_t ms = *whole % kMSecsPerDay;
  // C++ division rounds toward zero and leaves a negative remainder. For a count of -1 the day is
  // 0 and ms is -1; the correction gives ms 86,399,999 on day -1, so Time stays within 0 to
  // kMSecsPerDay - 1.
  if (ms < 0) {
    ms += kMSecsPerDay;
    --day;
  }
  // Must stand before the casts below: a day outside 32 bits would otherwise wrap and could pass
  // for a valid date.
  if (day < INT32_MIN || day > INT32_MAX) return false;
  const TTimeStamp stamp{static_cast<int32_t>(ms), static_cast<int32_t>(day)};
  switch (target) {
    case dtString:
      if (stamp.Date < 1 || stamp.Date > MaxDateNumber) return false;  // no calendar text
      PutText(c.Out, TimestampToSQLText(TimeStampToDateTime(stamp), true));
      return true;
    // Date and time targets take their half without the calendar test, so the count -1 yields day
    // -1 here although it has no text.
    case dtDate:
      PutLE<int32_t>(c.Out, stamp.Date);
      return true;
    case dtTime:
      PutLE<int32_t>(c.Out, stamp.Time);
      return true;
    default:
      return false;
  }
}

// Keep this list equal to the cases of ConvertRow. A type missing here never gets there, and
// ConvertValue reports success with the buffer unchanged; a type listed only here would fail and
// lose its value.
bool HasRow(uint8_t source) {
  switch (source) {
    case dtString:
    case dtDate:
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtFloat:
    case dtBCD:
    case dtTime:
    case dtTimeStamp:
    case dtWord:
    case dtLargeInt:
      return true;
    default:
      return false;
  }
}

// Width and sign of the source are settled here, before the From functions see the value: the
// bytes FF FF are -1 as a dtSmallInt and 65535 as a dtWord.
bool ConvertRow(TConversion& c, uint8_t source, uint8_t target) {
  const uint8_t* s = c.Source.data();
  switch (source) {
    case dtString:
      return FromString(c, target);
    case dtDate:
      return FromDate(c, target);
    case dtBoolean:
      return FromBoolean(c, target);
    case dtSmallInt:
      return FromInteger(c, source, GetLE<int16_t>(s), target);
    case dtInteger:
      if (target == dtBoolean) return false;
      return FromInteger(c, source, GetLE<int32_t>(s), target);
    case dtWord:
      return FromInteger(c, source, GetLE<uint16_t>(s), target);
    case dtLargeInt:
      if (target == dtBoolean) return false;
      return FromInteger(c, source, GetLE<int64_t>(s), target);
    case dtFloat:
      return FromFloat(c, target);
    case dtBCD:
      return FromBcd(c, target);
    case dtTime:
      return FromTime(c, target);
    case dtTimeStamp:
      return FromTimeStamp(c, target);
    default:
      return false;
  }
}

// A string rebuilt in place and cut to targetSize bytes at a character boundary.
void CutString(uint8_t* buffer, uint16_t sourceSize, uint16_t targetSize) {
  const size_t limit = std::min<size_t>(sourceSize, kConvertBufferSize);
  const auto* p = reinterpret_cast<const char*>(buffer);
  // The text is held in a separate string because the whole buffer is wiped before it is written
  // back. The wipe also clears whatever stood behind the old terminator.
  std::string text(p, ::strnlen(p, std::min(limit, kConvertBufferSize - 1)));
  const size_t keep = std::min<size_t>(limit, targetSize);
  // The cut may keep fewer bytes than targetSize: two double-byte characters (4 bytes) cut to 3
  // leave 2 bytes, one whole character.
  if (keep < text.size()) text.resize(mbcs::FitLength(text, keep));
  std::memset(buffer, 0, kConvertBufferSize);
  std::memcpy(buffer, text.data(), text.size());
}

void CutBytes(uint8_t* buffer, uint16_t sourceSize, uint16_t targetSize) {
  // The smallest of the three sizes counts and the rest of the buffer is zeroed. A source of 10
  // bytes with a target of 4 keeps 4; a source of 4 with a target of 10 keeps 4 followed by zeros.
  const size_t keep = std::min<size_t>({sourceSize, targetSize, kConvertBufferSize});
  std::memset(buffer + keep, 0, kConvertBufferSize - keep);
}

// ---- Operand rules --------------------------------------------------------------------------

bool EqualityPair(uint8_t l, uint8_t ls, uint8_t r, uint8_t rs, bool withBoolAndBytes) {
  // Each test reads the same from both sides. Dates and timestamps mix, a time meets only a time,
  // and dtVarBytes pairs with nothing, not even itself.
  if (IsStringLike(l, ls) && IsStringLike(r, rs)) return true;
  if ((l == dtDate || l == dtTimeStamp) && (r == dtDate || r == dtTimeStamp)) return true;
  if (IsNumeric(l) && IsNumeric(r)) return true;
  if (l == dtTime && r == dtTime) return true;
  // Boolean and bytes can be equal but have no order, so the ordering operators pass false here
  // and = and <> pass true.
  if (withBoolAndBytes && ((l == dtBoolean && r == dtBoolean) || (l == dtBytes && r == dtBytes))) return true;
  return false;
}

// The pairs of the addition table, read left first.
bool AdditionPair(uint8_t l, uint8_t ls, uint8_t r, uint8_t rs) {
  // Dates, times and timestamps meet only integers: date + float is refused in either order, and
  // so is date + date.
  if (IsStringLike(l, ls) && IsStringLike(r, rs)) return true;
  if (l == dtDate && IsInteger(r)) return true;
  if (IsInteger(l) && (r == dtDate || IsNumeric(r) || r == dtTime || r == dtTimeStamp)) return true;
  if ((l == dtFloat || l == dtBCD) && IsNumeric(r)) return true;
  if ((l == dtTime || l == dtTimeStamp) && IsInteger(r)) return true;
  return false;
}

// What the subtraction table accepts, read left first.
bool SubtractionPair(uint8_t l, uint8_t r) {
  // This table is wider than what is computed, since OperandTypesAllowed reads it in both orders.
  // A pair must also pass SubtractionComputed before it is allowed.
  if (l == dtDate && (r == dtDate || r == dtTimeStamp || IsInteger(r))) return true;
  if (IsInteger(l) && (r == dtDate || IsNumeric(r) || r == dtTime || r == dtTimeStamp)) return true;
  if ((l == dtFloat || l == dtBCD) && IsNumeric(r)) return true;
  if (l == dtTime && (r == dtTime || r == dtTimeStamp || IsInteger(r))) return true;
  if (l == dtTimeStamp && (r == dtDate || r == dtTime || r == dtTimeStamp || IsInteger(r))) return true;
  return false;
}

// The subtractions operator evaluation computes, left first.
bool SubtractionComputed(uint8_t l, uint8_t r) {
  // The order counts here, and this function is never tried with the operands swapped. Timestamp -
  // date passes; date - timestamp and integer - date are in the table above but stop here.
  if (IsNumeric(l) && IsNumeric(r)) return true;
  if (l == dtDate) return r == dtDate || IsInteger(r);
  if (l == dtTime) return r == dtTime || IsInteger(r);
  if (l == dtTimeStamp) return r == dtDate || r == dtTime || r == dtTimeStamp || IsInteger(r);
  return false;
}

// Answers for two known types in one order; the caller repeats it with types and subtypes swapped.
// Subtraction is missing because OperandTypesAllowed decides it earlier.
bool KnownPairOneWay(uint8_t op, uint8_t l, uint8_t ls, uint8_t r, uint8_t rs) {
  switch (op) {
    case opEqual:
    case opNotEqual:
      return EqualityPair(l, ls, r, rs, true);
    case opGreater:
    case opLess:
    case opGreaterEqual:
    case opLessEqual:
      return EqualityPair(l, ls, r, rs, false);
    case opAnd:
    case opOr:
      return l == dtBoolean && r == dtBoolean;
    case opAdd:
      return AdditionPair(l, ls, r, rs);
    case opMultiply:
    case opDivide:
      return IsNumeric(l) && IsNumeric(r);
    case opMod:
      return IsInteger(l) && IsInteger(r);
    default:
      return false;
  }
}

// Whether the type may stand beside an operand of unknown type under the operator.
bool AcceptedBesideUnknown(uint8_t op, uint8_t t) {
  // Expects t to be the known side. dtUnknown itself would pass the comparisons, so the caller
  // must first rule out two unknown operands.
  switch (op) {
    case opEqual:
    case opNotEqual:
      return t != dtVarBytes;
    case opGreater:
    case opLess:
    case opGreaterEqual:
    case opLessEqual:
      return t != dtBoolean && t != dtBytes && t != dtVarBytes;
    case opAnd:
    case opOr:
      return t == dtBoolean;
    case opAdd:
      return t == dtString || t == dtDate || t == dtBlob || IsNumeric(t) || t == dtTime || t == dtTimeStamp;
    case opSubtract:
      return t == dtDate || IsNumeric(t) || t == dtTime || t == dtTimeStamp;
    case opMultiply:
    case opDivide:
      return IsNumeric(t);
    case opMod:
      return IsInteger(t);
    default:
      return false;
  }
}

// The order of the tests is the precedence: BCD with dtLargeInt gives BCD, and either with float
// gives float. Two 16-bit operands widen to dtInteger.
uint8_t NumericRule(uint8_t l, uint8_t r) {
  if (l == dtFloat || r == dtFloat) return dtFloat;
  if (l == dtBCD || r == dtBCD) return dtBCD;
  if (l == dtLargeInt || r == dtLargeInt) return dtLargeInt;
  return dtInteger;
}

bool NumericOrUnknown(uint8_t t) { return t == dtUnknown || IsNumeric(t); }

// Returns 0 when this order has no rule, which tells BinaryResultType to try the other one. Cases
// that break, such as every multiplication, go on to the numeric rule at the end, which also types
// a number beside an unknown operand by the number alone.
uint8_t ResultOneWay(uint8_t op, uint8_t l, uint8_t r) {
  switch (op) {
    case opEqual:
    case opNotEqual:
    case opGreater:
    case opLess:
    case opGreaterEqual:
    case opLessEqual:
    case opAnd:
    case opOr:
      return dtBoolean;
    case opAdd:
      if (l == dtString && (r == dtString || r == dtUnknown)) return dtString;
      if (l == dtBlob && r == dtUnknown) return dtBlob;
      if (l == dtBlob && (r == dtString || r == dtBlob)) return dtBlob;
      if ((l == dtDate || l == dtTime || l == dtTimeStamp) && IsInteger(r)) return l;
      break;
    case opSubtract:
      if (l == dtDate && r == dtDate) return dtInteger;  // days
      if (l == dtDate && IsInteger(r)) return dtDate;
      // Also serves timestamp - date: that order finds no rule, so BinaryResultType swaps the
      // operands and arrives here with dtFloat.
      if (l == dtDate && r == dtTimeStamp) return dtFloat;
      if (l == dtTime && r == dtTime) return dtInteger;  // milliseconds
      if (l == dtTime && r == dtTimeStamp) return dtFloat;
      if (l == dtTimeStamp && r == dtTimeStamp) return dtFloat;
      if ((l == dtTime || l == dtTimeStamp) && IsInteger(r)) return l;
      break;
    case opMultiply:
      break;
    case opDivide:
      // Two integers divide to a float, so 7 / 2 keeps its half. That is why division returns by
      // itself; the numeric rule at the end would type the pair as an integer.
      if ((IsInteger(l) && IsInteger(r)) || l == dtFloat || r == dtFloat) return dtFloat;
      if (l == dtBCD || r == dtBCD) return dtBCD;
      return 0;
    case opMod:
      return (l == dtLargeInt || r == dtLargeInt) ? dtLargeInt : dtInteger;
    default:
      return 0;
  }
  // The numeric rule, for two numbers (an operand of unknown type may still be one).
  if (NumericOrUnknown(l) && NumericOrUnknown(r) && (l != dtUnknown || r != dtUnknown)) return NumericRule(l, r);
  return 0;
}

// ---- Unary operators ------------------------------------------------------------------------

void WriteZeroNull(TExpToken& result) {
  // Needs a ValueSize that is set and not negative, since the cast would turn a negative one into
  // a huge length. Zeroing keeps stale bytes out of a NULL value.
  std::memset(result.Value(), 0, static_cast<size_t>(result.ValueSize()));
  result.IsNull = true;
}

}  // namespace

// ---- Conversion ---------------------------------------------------------------------------

bool ConvertValue(uint8_t sourceType, uint16_t sourceSize, uint8_t /*sourceScale*/, uint8_t targetType,
                  uint16_t targetSize, uint8_t targetScale, uint8_t* buffer) {
  // Equal types succeed without a look at the content. Strings and raw bytes are cut to the target
  // size; other types keep the buffer as it is.
  if (sourceType == targetType) {
    if (sourceType == dtString) CutString(buffer, sourceSize, targetSize);
    if (IsRawTarget(sourceType)) CutBytes(buffer, sourceSize, targetSize);
    return true;
  }
  // Raw bytes are never decoded: for any target but a Blob they stay in place, cut to the target
  // size with zeros after them.
  if (IsRawTarget(sourceType)) {
    if (targetType == dtBlob) return false;
    CutBytes(buffer, sourceSize, targetSize);
    return true;
  }
  // Sources without a row, such as a Blob, report success and leave the buffer untouched.
  if (!HasRow(sourceType)) return true;
  if (sourceType == dtInteger && targetType == dtLargeInt && sourceSize >= 4) {
    // The widening of every SUM over an integer column: no scratch copy of the source.
    const int64_t v = GetLE<int32_t>(buffer);
    // The value has been read by now, so the wipe cannot harm it. Sources of fewer than 4 bytes
    // skip this path, because the general one copies only the bytes that count and pads them with
    // zeros.
    std::memset(buffer, 0, kConvertBufferSize);
    PutInteger(buffer, dtLargeInt, v);
    return true;
  }

  TConversion c;
  // The limit protects both the read from the buffer and the write into Source, which have the
  // same size.
  c.SourceSize = std::min<size_t>(sourceSize, kConvertBufferSize);
  std::memcpy(c.Source.data(), buffer, c.SourceSize);
  if (sourceType == dtString) {
    // The text up to its terminator, zero-padded.
    const size_t length = c.Text().size();
    // A raw target copies Source byte for byte, so leftovers behind the terminator would reach it.
    // "AB", a zero and old bytes become "AB" followed by zeros only.
    std::memset(c.Source.data() + length, 0, kConvertBufferSize - length);
  }
  // Must follow the copy above, and the rows depend on it: they write only their own bytes and
  // take the text terminator and unused bytes from these zeros.
  std::memset(buffer, 0, kConvertBufferSize);
  c.Out = buffer;
  c.TargetSize = targetSize;
  c.TargetScale = targetScale;
  bool ok = false;
  try {
    ok = ConvertRow(c, sourceType, targetType);
  } catch (...) {
    ok = false;  // a text that does not parse, a date outside the calendar: the false result
  }
  // The source is gone after a failure as well, so a caller that still needs it must keep its own
  // copy.
  if (!ok) std::memset(buffer, 0, kConvertBufferSize);
  return ok;
}

std::string UpgradeDefaultText(std::string_view text, uint16_t dataType) {
  return UpgradeDefaultText(text, dataType, FormatSettings());
}

std::string UpgradeDefaultText(std::string_view text, uint16_t dataType, const TFormatSettings& settings) {
  std::string result(text);
  // An empty default stays empty; the numeric cases below would otherwise try to parse it.
  if (text.empty()) return result;
  TDateTime value = 0;
  switch (dataType) {
    case dtDate:
      if (AnsiSameText(text, "DATE")) return "CURRENT_DATE";
      if (TryStrToDate(text, value, settings)) return DateToSQLText(value);
      return result;
    case dtFloat:
      // Numbers have no fallback to the original text as dates and times do: a text that
      // StrToFloat or StrToCurr cannot read raises to the caller.
      return FloatToSQLText(StrToFloat(text, settings));
    case dtBCD:
      return CurrencyToSQLText(StrToCurr(text, settings));
    case dtTime:
      if (AnsiSameText(text, "TIME")) return "CURRENT_TIME";
      if (TryStrToTime(text, value, settings)) return TimeToSQLText(value, true);
      return result;
    case dtTimeStamp:
      if (AnsiSameText(text, "NOW")) return "CURRENT_TIMESTAMP";
      if (AnsiSameText(text, "DATE")) return "CURRENT_DATE";
      if (AnsiSameText(text, "TIME")) return "CURRENT_TIME";
      // The fullest form is tried first, so a text with date and time keeps both parts; a date or
      // a time alone is tried after it. A text that fits none is returned unchanged.
      if (TryStrToDateTime(text, value, settings)) return TimestampToSQLText(value, true);
      if (TryStrToDate(text, value, settings)) return DateToSQLText(value);
      if (TryStrToTime(text, value, settings)) return TimeToSQLText(value, true);
      return result;
    default:
      return result;
  }
}

// ---- Type families ------------------------------------------------------------------------

bool IsStringType(uint8_t dataType, uint8_t subType, bool allowUnknown) {
  // As in the other family tests below, an unknown type passes only when the caller allows it.
  return IsStringLike(dataType, subType) || (allowUnknown && dataType == dtUnknown);
}

bool IsMemoType(uint8_t dataType, uint8_t subType, bool allowUnknown) {
  return (dataType == dtBlob && subType == stMemo) || (allowUnknown && dataType == dtUnknown);
}

bool IsNumericType(uint8_t dataType, uint8_t, bool allowUnknown) {
  return IsNumeric(dataType) || (allowUnknown && dataType == dtUnknown);
}

bool IsIntegerType(uint8_t dataType, uint8_t, bool allowUnknown) {
  return IsInteger(dataType) || (allowUnknown && dataType == dtUnknown);
}

bool IsDateTimeType(uint8_t dataType, uint8_t, bool allowUnknown) {
  return dataType == dtDate || dataType == dtTime || dataType == dtTimeStamp ||
         (allowUnknown && dataType == dtUnknown);
}

// ---- Operand and result rules ---------------------------------------------------------------

bool UnaryOperandAllowed(uint8_t op, uint8_t operandType, bool allowUnknown) {
  if (allowUnknown && operandType == dtUnknown)
    return op == opIsNull || op == opIsNotNull || op == opNot || op == opNegate || op == opUnaryPlus;
  switch (op) {
    case opIsNull:
    case opIsNotNull:
    case opNot:
      return operandType == dtBoolean;
    case opNegate:
      return operandType == dtDate || operandType == dtSmallInt || operandType == dtInteger ||
             operandType == dtFloat || operandType == dtBCD || operandType == dtTime ||
             operandType == dtTimeStamp || operandType == dtLargeInt;
    case opUnaryPlus:
      // Plus takes whatever negation takes and the unsigned dtWord besides. Passing false loses
      // nothing, because an allowed unknown operand has already returned above.
      return UnaryOperandAllowed(opNegate, operandType, false) || operandType == dtWord;
    default:
      return false;
  }
}

uint8_t UnaryResultType(uint8_t op, uint8_t operandType) {
  switch (op) {
    case opIsNull:
    case opIsNotNull:
    case opNot:
      return dtBoolean;
    case opNegate:
    case opUnaryPlus:
      return operandType;
    default:
      return 0;
  }
}

uint8_t UnaryResultSubType(uint8_t op, uint8_t, uint8_t operandSubType) {
  return (op == opNegate || op == opUnaryPlus) ? operandSubType : 0;
}

bool OperandTypesAllowed(uint8_t op, uint8_t leftType, uint8_t leftSubType, uint8_t rightType,
                         uint8_t rightSubType, bool allowUnknown) {
  if (leftType == dtUnknown || rightType == dtUnknown) {
    // One unknown side can be judged by the other; two unknown sides give nothing to judge by and
    // are refused even when unknown types are allowed.
    if (!allowUnknown || (leftType == dtUnknown && rightType == dtUnknown)) return false;
    return AcceptedBesideUnknown(op, leftType == dtUnknown ? rightType : leftType);
  }
  if (op == opSubtract) {
    const bool accepted = SubtractionPair(leftType, rightType) || SubtractionPair(rightType, leftType);
    return accepted && SubtractionComputed(leftType, rightType);
  }
  return KnownPairOneWay(op, leftType, leftSubType, rightType, rightSubType) ||
         KnownPairOneWay(op, rightType, rightSubType, leftType, leftSubType);
}

uint8_t BinaryResultType(uint8_t op, uint8_t leftType, uint8_t rightType) {
  // The swapped try can also name a type for a pair that is not permitted: integer - date finds
  // the rule of date - integer. Permission must therefore come from OperandTypesAllowed, not from
  // a nonzero result.
  const uint8_t t = ResultOneWay(op, leftType, rightType);
  return t != 0 ? t : ResultOneWay(op, rightType, leftType);
}

uint8_t BinaryResultSubType(uint8_t op, uint8_t leftType, uint8_t leftSubType, uint8_t rightType,
                            uint8_t rightSubType) {
  switch (op) {
    case opAdd:
      // A Blob operand decides first, so its sum is a memo whatever the other subtype is; two
      // strings have no subtype. Other sums share the money rule of multiplication.
      if (leftType == dtBlob || rightType == dtBlob) return stMemo;
      if (leftType == dtString && rightType == dtString) return 0;
      [[fallthrough]];
    case opMultiply:
      if ((leftSubType == stMoney && (rightSubType == 0 || IsNumeric(rightType))) ||
          (rightSubType == stMoney && (leftSubType == 0 || IsNumeric(rightType))))
        return stMoney;
      return 0;
    case opSubtract:
    case opDivide:
      return ((leftSubType == stMoney || rightSubType == stMoney) && IsNumeric(rightType)) ? stMoney : 0;
    default:
      return 0;
  }
}

bool TypesCompatible(uint8_t type1, uint8_t subType1, uint8_t type2, uint8_t subType2, bool allowUnknown) {
  if (type1 == dtUnknown || type2 == dtUnknown) {
    if (!allowUnknown || (type1 == dtUnknown && type2 == dtUnknown)) return false;
    return (type1 == dtUnknown ? type2 : type1) != dtVarBytes;
  }
  // Uses the pairs of = and <>, so dtSmallInt is compatible with dtBCD and a date with a
  // timestamp, but a date not with a time.
  return EqualityPair(type1, subType1, type2, subType2, true) || EqualityPair(type2, subType2, type1, subType1, true);
}

bool CanConvertType(uint8_t sourceType, uint8_t targetType, bool allowUnknown) {
  const auto in = [targetType](std::initializer_list<uint8_t> targets) {
    return std::find(targets.begin(), targets.end(), targetType) != targets.end();
  };
  // Kept apart from ok so that an unknown target can pass, when allowed, for a source that has a
  // row. A source without one, dtUnknown included, is refused in any case. The answer concerns
  // types only: a permitted string can still fail in ConvertValue when its text does not parse.
  bool hasRow = true;
  bool ok = false;
  switch (sourceType) {
    case dtString:
    case dtBlob:
    case dtBytes:
    case dtVarBytes:
      ok = targetType != dtUnknown;
      break;
    case dtDate:
      ok = in({1, 2, 9, 11, 15});
      break;
    case dtBoolean:
      ok = in({1, 4, 5, 6, 8, 9, 12, 15, 18});
      break;
    case dtSmallInt:
    case dtWord:
      ok = in({1, 4, 5, 6, 7, 8, 9, 12, 15, 18});
      break;
    case dtInteger:
    case dtFloat:
    case dtBCD:
    case dtLargeInt:
      ok = in({1, 5, 6, 7, 8, 9, 12, 15, 18});
      break;
    case dtTime:
      ok = in({1, 9, 10, 11, 15});
      break;
    case dtTimeStamp:
      ok = in({1, 2, 9, 10, 11, 15});
      break;
    default:
      hasRow = false;
      break;
  }
  return ok || (hasRow && allowUnknown && targetType == dtUnknown);
}

int32_t FixedValueSize(uint8_t dataType) {
  switch (dataType) {
    case dtDate:
    case dtInteger:
    case dtTime:
      return 4;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
      return 2;
    case dtBlob:
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
      return 8;
    case dtBCD:
      return static_cast<int32_t>(TBcd::Size);
    default:
      // Strings and raw bytes have no size of their own, so callers must test for -1 before using
      // the result as a length.
      return -1;
  }
}

// ---- Unary operators ----------------------------------------------------------------------

void EvaluateUnaryOperator(uint8_t op, const TExpToken& operand, TExpToken& result) {
  // Only the low seven bits select the operator; a set top bit is ignored.
  op &= 0x7F;
  const uint8_t* in = operand.Value();
  uint8_t* out = result.Value();
  switch (op) {
    case opIsNull:
      // Only the NULL flag is read, not the value. The 0xFFFF written here and below is an interim
      // true that the last step of the function normalizes.
      PutLE<uint16_t>(out, operand.IsNull ? 0xFFFF : 0);
      break;
    case opIsNotNull:
      PutLE<uint16_t>(out, operand.IsNull ? 0 : 0xFFFF);
      break;
    case opNot:
      PutLE<uint16_t>(out, GetLE<uint16_t>(in) == 0 ? 0xFFFF : 0);
      break;
    case opNegate:
    case opUnaryPlus: {
      if (operand.IsNull) {
        WriteZeroNull(result);
        break;
      }
      const bool negate = op == opNegate;
      switch (operand.DataType) {
        case dtSmallInt:
        case dtWord:
          // Unsigned subtraction wraps instead of overflowing: 1 becomes 0xFFFF, which is -1 as a
          // dtSmallInt, and -32768 (0x8000) stays -32768. The 32-bit and 64-bit cases work the
          // same way.
          PutLE<uint16_t>(out, negate ? static_cast<uint16_t>(0u - GetLE<uint16_t>(in)) : GetLE<uint16_t>(in));
          break;
        case dtDate:
        case dtInteger:
        case dtTime:
          PutLE<uint32_t>(out, negate ? 0u - GetLE<uint32_t>(in) : GetLE<uint32_t>(in));
          break;
        case dtLargeInt:
          PutLE<uint64_t>(out, negate ? 0u - GetLE<uint64_t>(in) : GetLE<uint64_t>(in));
          break;
        case dtFloat:
        case dtTimeStamp:
          PutDouble(out, negate ? -GetDouble(in) : GetDouble(in));
          break;
        case dtBCD: {
          auto c = ReadBcdCurrency(in);
          if (c && negate) {
            // INT64_MIN has no positive counterpart in 64 bits, so negating it would overflow.
            // Emptying c sends it to the NULL result below.
            if (c->Value == INT64_MIN)
              c.reset();
            else
              c->Value = -c->Value;
          }
          // A BCD that cannot be read, negated or written at the operand's scale becomes NULL
          // instead of raising. The test of c comes first, so it is never dereferenced when empty.
          if (!c || !WriteBcdCurrency(*c, operand.TypeExtra, out)) WriteZeroNull(result);
          break;
        }
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  // Relies on result.DataType having been set by the caller; without dtBoolean there, the interim
  // 0xFFFF would remain as the value.
  if (result.DataType == dtBoolean) PutLE<uint16_t>(out, WordToBool(GetLE<uint16_t>(out)));
}

// ---- Values of BCD nodes ------------------------------------------------------------------

std::optional<Currency> ReadBcdCurrency(const uint8_t* value) {
  const TBcd bcd = TBcd::FromBytes(std::span<const uint8_t, TBcd::Size>(value, TBcd::Size));
  // A BCD without digits counts as zero, not as a failure. An empty result is left to BcdToCurr
  // for values it cannot turn into a currency.
  if (bcd.Precision == 0) return Currency{};
  return BcdToCurr(bcd);
}

bool WriteBcdCurrency(Currency c, uint8_t scale, uint8_t* value) {
  TBcd bcd;
  // The bytes at value are written only after the conversion has succeeded, so a false result
  // leaves them as they were.
  if (!CurrencyToBcd(c, bcd, scale)) return false;
  bcd.ToBytes(std::span<uint8_t, TBcd::Size>(value, TBcd::Size));
  return true;
}
