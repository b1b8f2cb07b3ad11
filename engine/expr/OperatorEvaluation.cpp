/*
 * Computes the value of one operator from two evaluated operands, and prepares expression trees
 * for evaluation. EvaluateOperator writes into the caller's result node, and a helper with no rule
 * for the operand types leaves that node's value as it was. Numbers meet in the wider kind:
 * extended precision if one is a float, else 128-bit currency units if one is a BCD, else 64-bit
 * or 32-bit integers. CompareStored answers comparisons straight from stored bytes, or gives
 * nullopt where it has no rule. PrepareExpression copies a tree through TPreparer, which folds
 * column-free operands with FoldConstant and turns prefix comparisons into nkWildcard nodes,
 * leaving the source tree unchanged.
 */
#include "engine/expr/OperatorEvaluation.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/core/KeyEncoding.h"
#include "engine/core/StringRoutines.h"
#include "engine/expr/ExpNodeTests.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/SemanticChecker.h"
#include "engine/expr/ValueConversion.h"
#include "platform/classlib/DateTime.h"
#include "platform/text/Collation.h"
#include "platform/text/Cp932.h"

namespace {

using Int128 = __int128;

constexpr int64_t kMSecsPerDay = MSecsPerDay;
// The word written for a true result. Readers here test a boolean word against zero and do not
// compare it with this value.
constexpr uint16_t kTrue = 0xFFFF;

bool IsText(uint8_t t) { return t == dtString || t == dtBlob; }
bool IsInt(uint8_t t) { return t == dtSmallInt || t == dtInteger || t == dtWord || t == dtLargeInt; }
bool IsSmallInt(uint8_t t) { return t == dtSmallInt || t == dtInteger || t == dtWord; }  // 32-bit family
bool IsNumber(uint8_t t) { return IsInt(t) || t == dtFloat || t == dtBCD; }

// An integer operand (or a date or time) widened to 64 bits.
int64_t IntOf(const TExpToken& n) {
  // The type decides how the 16 bits widen: the word 0xFFFF is -1 as dtSmallInt but 65535 as
  // dtWord.
  switch (n.DataType) {
    case dtSmallInt:
      return static_cast<int16_t>(n.WordValue());
    case dtWord:
      return n.WordValue();
    case dtLargeInt:
      return n.Int64Value();
    default:  // 6, 2, 10
      return n.Int32Value();
  }
}

// A number as currency units (value x 10,000), exactly; nullopt for an unreadable BCD.
std::optional<Int128> ScaledOf(const TExpToken& n) {
  // Callers branch off dtFloat first, as a float would fall through to IntOf here. A 64-bit
  // integer times 10,000 can leave 64 bits, hence the 128-bit result.
  if (n.DataType == dtBCD) {
    const auto c = ReadBcdCurrency(n.Value());
    if (!c) return std::nullopt;
    return static_cast<Int128>(c->Value);
  }
  return static_cast<Int128>(IntOf(n)) * Currency::Scale;
}

// A number in extended precision; a BCD by its currency value.
std::optional<long double> ExtendedOf(const TExpToken& n) {
  switch (n.DataType) {
    case dtFloat:
    case dtTimeStamp:
      return static_cast<long double>(n.DoubleValue());
    case dtBCD: {
      const auto c = ReadBcdCurrency(n.Value());
      if (!c) return std::nullopt;
      return static_cast<long double>(c->Value) / Currency::Scale;
    }
    default:
      return static_cast<long double>(IntOf(n));
  }
}

// The double nearest x; beyond the double range the infinity of its sign.
double ToDouble(long double x) {
  // Converting a value beyond the double range is undefined in C++, so the limits are tested
  // first. A NaN fails both tests and passes through the cast.
  if (x > DBL_MAX) return std::numeric_limits<double>::infinity();
  if (x < -DBL_MAX) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(x);
}

bool FitsInt64(Int128 v) { return v >= INT64_MIN && v <= INT64_MAX; }

// num / den rounded to nearest, ties to even (den != 0).
Int128 RoundDivide(Int128 num, Int128 den) {
  // A positive divisor lets the tie test below compare against den directly.
  if (den < 0) {
    num = -num;
    den = -den;
  }
  Int128 q = num / den;
  Int128 r = num % den;  // the sign of num
  const Int128 twice = (r < 0 ? -r : r) * 2;
  // 25/10 leaves 5, a tie, and the even quotient 2 stays; 35/10 moves from 3 to 4. The direction
  // comes from num because a quotient of 0 has no sign: -7/10 starts at 0 and must become -1.
  if (twice > den || (twice == den && (q % 2) != 0)) q += (num < 0) ? -1 : 1;
  return q;
}

// Clears the value bytes as well as setting the flag, since some operators read a NULL operand's
// value without looking at its flag.
void SetNull(TExpToken& result) {
  std::memset(result.Value(), 0, static_cast<size_t>(result.ValueSize()));
  result.IsNull = true;
}

// The BCD result of currency arithmetic, or NULL when it leaves the currency range or the
// scale.
void PutCurrency(TExpToken& result, Int128 units, uint8_t scale) {
  // The size is set before the write because the BCD goes straight into the result's buffer. The
  // 64-bit range test has to precede the cast, which would otherwise cut the units down to a wrong
  // but valid-looking amount.
  result.SetValueSize(static_cast<int32_t>(FixedValueSize(dtBCD)));
  if (!FitsInt64(units) || !WriteBcdCurrency(Currency::FromScaled(static_cast<int64_t>(units)), scale, result.Value()))
    SetNull(result);
}

void PutText(TExpToken& result, std::string_view left, std::string_view right) {
  const size_t length = left.size() + right.size();
  // The added byte is the terminating NUL, which counts towards the limit.
  if (length + 1 > static_cast<size_t>(kMaxExpTextSize)) {
    result.SetStringValue("");
    result.IsNull = true;
    return;
  }
  // The buffer grows when needed but does not shrink below the result's present size. Everything
  // after the text is zeroed, at least one byte: "ab" and "c" in a 10-byte result fill bytes 0 to
  // 2 and clear 3 to 9.
  const int32_t size = std::max<int32_t>(result.ValueSize(), static_cast<int32_t>(length + 1));
  result.SetValueSize(size);
  uint8_t* out = result.Value();
  if (!left.empty()) std::memcpy(out, left.data(), left.size());
  if (!right.empty()) std::memcpy(out + left.size(), right.data(), right.size());
  std::memset(out + length, 0, static_cast<size_t>(size) - length);
}

// ---- Arithmetic -----------------------------------------------------------------------------

uint8_t BcdScale(const TExpToken& l, const TExpToken& r) { return l.DataType == dtBCD ? l.TypeExtra : r.TypeExtra; }

// The branches run from the widest type down, and their order carries the promotion rule: a float
// with a BCD is computed as float, a BCD with an integer as currency. The result setter used in
// each branch follows from that choice.
void NumericArithmetic(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const uint8_t lt = l.DataType, rt = r.DataType;
  if (lt == dtFloat || rt == dtFloat) {
    const auto a = ExtendedOf(l), b = ExtendedOf(r);
    if (!a || !b) return SetNull(result);
    const long double v = op == opAdd ? *a + *b : op == opSubtract ? *a - *b : *a * *b;
    result.SetDoubleValue(ToDouble(v));
  } else if (lt == dtBCD || rt == dtBCD) {
    const auto a = ScaledOf(l), b = ScaledOf(r);
    if (!a || !b) return SetNull(result);
    Int128 v;
    if (op == opAdd) {
      v = *a + *b;
    } else if (op == opSubtract) {
      v = *a - *b;
    } else if (lt == dtBCD && rt == dtBCD) {
      // Both factors carry the scale of 10,000, so the product carries it twice and one is divided
      // out: 1.5 x 2.25 is 15000 x 22500 = 337,500,000, which gives 33750 units or 3.375.
      v = RoundDivide(*a * *b, Currency::Scale);
    } else {  // an integer times a currency value is exact
      v = static_cast<Int128>(lt == dtBCD ? IntOf(r) : IntOf(l)) * (lt == dtBCD ? *a : *b);
    }
    PutCurrency(result, v, BcdScale(l, r));
  } else if (lt == dtLargeInt || rt == dtLargeInt) {
    // Unsigned arithmetic makes overflow wrap, where signed overflow would be undefined: in the
    // 32-bit branch below, 2147483647 + 1 gives -2147483648.
    const auto a = static_cast<uint64_t>(IntOf(l)), b = static_cast<uint64_t>(IntOf(r));
    result.SetInt64Value(static_cast<int64_t>(op == opAdd ? a + b : op == opSubtract ? a - b : a * b));
  } else {
    const auto a = static_cast<uint32_t>(IntOf(l)), b = static_cast<uint32_t>(IntOf(r));
    result.SetInt32Value(static_cast<int32_t>(op == opAdd ? a + b : op == opSubtract ? a - b : a * b));
  }
}

// Dates count days, times and timestamps milliseconds; 32-bit results wrap.
void DateTimeArithmetic(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const uint8_t lt = l.DataType, rt = r.DataType;
  // A 64-bit operand takes part with its low 32 bits: adding 4294967297 to a date moves it by one
  // day.
  const auto low32 = [](const TExpToken& n) { return static_cast<uint32_t>(IntOf(n)); };
  const auto put32 = [&](uint32_t v) { result.SetInt32Value(static_cast<int32_t>(v)); };
  if (op == opAdd) {
    if ((lt == dtDate || lt == dtTime) && IsInt(rt)) return put32(low32(l) + low32(r));
    if (IsInt(lt) && (rt == dtDate || rt == dtTime)) return put32(low32(l) + low32(r));
    if (IsInt(lt) && rt == dtTimeStamp)
      return result.SetDoubleValue(ToDouble(static_cast<long double>(IntOf(l)) + r.DoubleValue()));
    if (lt == dtTimeStamp && IsInt(rt))
      return result.SetDoubleValue(ToDouble(l.DoubleValue() + static_cast<long double>(IntOf(r))));
    // Sums of two dates, two times or two timestamps have no meaning here and leave the result as
    // it was.
    return;
  }
  // A date minus a date is a number of days, a date minus an integer is another date; both are the
  // same subtraction, and only the result's type tells them apart.
  if (lt == dtDate && (rt == dtDate || IsInt(rt))) return put32(low32(l) - low32(r));
  if (lt == dtTime && (rt == dtTime || IsInt(rt))) return put32(low32(l) - low32(r));
  // The subtrahend is brought to milliseconds first: a date of 2 counts as 172,800,000, while
  // integers, times and timestamps are taken as milliseconds already.
  if (lt == dtTimeStamp) {
    long double subtrahend;
    if (IsInt(rt) || rt == dtTime)
      subtrahend = static_cast<long double>(IntOf(r));
    else if (rt == dtTimeStamp)
      subtrahend = r.DoubleValue();
    else if (rt == dtDate)
      subtrahend = static_cast<long double>(r.Int32Value()) * kMSecsPerDay;
    else
      return;
    result.SetDoubleValue(ToDouble(l.DoubleValue() - subtrahend));
  }
}

void Arithmetic(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  // Text concatenation has to be decided before the NULL test below, which would turn a text
  // joined with NULL into NULL. A text with an operand that is neither text nor untyped leaves the
  // result as it was.
  if (op == opAdd && (IsText(l.DataType) || IsText(r.DataType))) {
    // Null flags are not consulted: a NULL text adds the text it holds, and an untyped NULL
    // none.
    const auto textOf = [](const TExpToken& n) { return IsText(n.DataType) ? n.StringValue() : std::string_view(); };
    if ((IsText(l.DataType) || l.DataType == dtUnknown) && (IsText(r.DataType) || r.DataType == dtUnknown))
      PutText(result, textOf(l), textOf(r));
    return;
  }
  if (l.IsNull || r.IsNull) return SetNull(result);
  if (IsNumber(l.DataType) && IsNumber(r.DataType)) return NumericArithmetic(op, l, r, result);
  if (op != opMultiply) DateTimeArithmetic(op, l, r, result);
}

void Divide(const TExpToken& l, const TExpToken& r, TExpToken& result) {
  if (l.IsNull || r.IsNull) return SetNull(result);
  const uint8_t lt = l.DataType, rt = r.DataType;
  if (!IsNumber(lt) || !IsNumber(rt)) return;
  // BCD division stays in currency units unless a float takes part. Two integers go to the
  // extended branch below, so 7 / 2 gives 3.5 and not 3.
  if ((lt == dtBCD || rt == dtBCD) && lt != dtFloat && rt != dtFloat) {
    const auto a = ScaledOf(l), b = ScaledOf(r);
    if (!a || !b) return SetNull(result);
    if (*b == 0) {
      result.IsNull = true;  // the value stays as it was
      return;
    }
    // Dividing units by units would cancel the scale, so the dividend is scaled once more: 1 / 3
    // is 100,000,000 / 30,000, rounded to 3333 units or 0.3333. The product still fits 128 bits
    // for a 64-bit integer dividend.
    PutCurrency(result, RoundDivide(*a * Currency::Scale, *b), BcdScale(l, r));
    return;
  }
  const auto a = ExtendedOf(l), b = ExtendedOf(r);
  if (!a || !b) return SetNull(result);
  if (*b == 0) {
    result.IsNull = true;
    return;
  }
  result.SetDoubleValue(ToDouble(*a / *b));
}

void Remainder(const TExpToken& l, const TExpToken& r, TExpToken& result) {
  if (l.IsNull || r.IsNull) return SetNull(result);
  const uint8_t lt = l.DataType, rt = r.DataType;
  if (!IsInt(lt) || !IsInt(rt)) return;
  // Two operands of the 32-bit family give a 32-bit result; one dtLargeInt makes it 64-bit. The
  // remainder takes the dividend's sign, so -7 and 3 give -1.
  if (IsSmallInt(lt) && IsSmallInt(rt)) {
    const auto a = static_cast<int32_t>(IntOf(l)), b = static_cast<int32_t>(IntOf(r));
    if (b == 0) {
      result.IsNull = true;
      return;
    }
    result.SetInt32Value(b == -1 ? 0 : a % b);  // INT32_MIN % -1 would trap
    return;
  }
  const int64_t a = IntOf(l), b = IntOf(r);
  if (b == 0) {
    result.IsNull = true;
    return;
  }
  result.SetInt64Value(b == -1 ? 0 : a % b);
}

// ---- Comparison -----------------------------------------------------------------------------

constexpr int kUnordered = 2;  // a NaN took part: equal to nothing, neither less nor greater
// Kept apart from the unordered code because the effect differs: this one leaves the result
// unwritten, while an unordered pair still gets an answer.
constexpr int kNoRule = 3;     // the pair is not compared

// Equality is tested explicitly and not assumed from the first two tests, because a NaN fails all
// three and must not count as equal.
template <typename T>
int Order(T a, T b) {
  if (a < b) return -1;
  if (a > b) return 1;
  if (a == b) return 0;
  return kUnordered;
}

// Returns -1, 0 or 1 for the left value against the right one, or one of the two codes above.
// Texts, numbers and dates have an order; booleans and byte values can only be equal or different.
// NULL flags are not looked at, so the caller settles them first.
int CompareValues(uint8_t op, const TExpToken& l, const TExpToken& r, uint32_t locale) {
  const uint8_t lt = l.DataType, rt = r.DataType;
  const bool equality = op == opEqual || op == opNotEqual;
  if (IsText(lt) && IsText(rt)) return LocaleCompare(locale, l.StringValue(), r.StringValue(), false);
  if (IsNumber(lt) && IsNumber(rt)) {
    if (lt == dtBCD || rt == dtBCD) {
      if (lt == dtFloat || rt == dtFloat) {
        const auto a = ExtendedOf(l), b = ExtendedOf(r);
        if (!a || !b) return kNoRule;
        // Both sides are compared as currency units in extended precision, so the BCD side takes
        // part with its four decimals.
        return Order(*a * Currency::Scale, *b * Currency::Scale);
      }
      const auto a = ScaledOf(l), b = ScaledOf(r);
      if (!a || !b) return kNoRule;
      return Order(*a, *b);
    }
    // Dereferencing without a test holds because only an unreadable BCD gives nullopt, and BCD
    // operands have returned above.
    if (lt == dtFloat || rt == dtFloat) return Order(*ExtendedOf(l), *ExtendedOf(r));
    // Comparing in 64 bits keeps mixed signedness right: a dtSmallInt of -1 is less than a dtWord
    // of 65535.
    return Order(IntOf(l), IntOf(r));
  }
  if ((lt == dtDate && rt == dtDate) || (lt == dtTime && rt == dtTime)) return Order(l.Int32Value(), r.Int32Value());
  // A date stands for its midnight in milliseconds, so it equals a timestamp only when that has no
  // time of day.
  const auto stampOf = [](const TExpToken& n) {
    return n.DataType == dtDate ? static_cast<double>(n.Int32Value()) * kMSecsPerDay : n.DoubleValue();
  };
  if ((lt == dtDate || lt == dtTimeStamp) && (rt == dtDate || rt == dtTimeStamp)) return Order(stampOf(l), stampOf(r));
  if (!equality) return kNoRule;
  // Truth is compared, not the words: 1 and 0xFFFF are equal. The 1 returned for a difference says
  // nothing about order, which is why only = and <> get this far.
  if (lt == dtBoolean && rt == dtBoolean) return ((l.WordValue() != 0) == (r.WordValue() != 0)) ? 0 : 1;
  if (lt == dtBytes && rt == dtBytes) {
    // The left value's size sets how many bytes are compared, and the capacity test keeps the
    // comparison from reading past the right value's buffer.
    const int32_t size = l.ValueSize();
    if (size > r.ValueCapacity()) return 1;  // the right value cannot hold as many bytes
    return std::memcmp(l.Value(), r.Value(), static_cast<size_t>(size)) == 0 ? 0 : 1;
  }
  return kNoRule;
}

// Tests for the exact codes, so a comparison used with it has to return -1, 0 or 1; a 2 counts as
// unordered. An unordered pair makes <> true and the other five operators false.
bool Decide(uint8_t op, int order) {
  switch (op) {
    case opEqual:
      return order == 0;
    case opNotEqual:
      return order != 0;
    case opGreater:
      return order == 1;
    case opLess:
      return order == -1;
    case opGreaterEqual:
      return order == 1 || order == 0;
    case opLessEqual:
      return order == -1 || order == 0;
    default:
      return false;
  }
}

// The NULL rules of = and <>, the untyped-operand rule included; true when they decided.
bool EqualityNullRules(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  // NULL equals NULL here: two NULLs make = true and <> false, and a single NULL makes = false and
  // <> true. The result is a plain boolean, not NULL.
  if (l.IsNull || r.IsNull) {
    const bool equal = l.IsNull && r.IsNull;
    result.SetWordValue((op == opEqual) == equal ? kTrue : 0);
    return true;
  }
  // Neither operand is NULL at this point, and an untyped one matches nothing, so only <> holds.
  if (l.DataType == dtUnknown || r.DataType == dtUnknown) {
    result.SetWordValue(op == opNotEqual ? kTrue : 0);
    return true;
  }
  return false;
}

// An ordering with exactly one NULL is false unless the left side is text. Two NULLs, and texts,
// go on to be compared by the values they hold, so >= is true for two NULL integers whose values
// are zero.
void Compare(uint8_t op, const TExpToken& l, const TExpToken& r, uint32_t locale, TExpToken& result) {
  if (op == opEqual || op == opNotEqual) {
    if (EqualityNullRules(op, l, r, result)) return;
  } else if (!IsText(l.DataType) && l.IsNull != r.IsNull) {
    result.SetWordValue(0);
    return;
  }
  const int order = CompareValues(op, l, r, locale);
  if (order == kNoRule) return;
  result.SetWordValue(Decide(op, order) ? kTrue : 0);
}

// Bytes of the first count characters of text (count 0: all of it).
size_t PrefixBytes(std::string_view text, uint32_t count) {
  // Steps by character, so a double-byte character counts once: the first two characters of one
  // followed by "ab" take 3 bytes. A text shorter than count gives its whole length.
  if (count == 0) return text.size();
  size_t i = 0;
  for (uint32_t n = 0; n < count && i < text.size(); ++n) i = mbcs::NextCharPos(text, i);
  return i;
}

void NormaliseBoolean(TExpToken& result) {
  if (result.DataType == dtBoolean) result.SetWordValue(WordToBool(result.WordValue()));
}

}  // namespace

// ---- Operators ----------------------------------------------------------------------------

void EvaluateOperator(uint8_t op, const TExpToken& left, const TExpToken& right, uint32_t localeId,
                      TExpToken& result) {
  // The high bit is dropped, so a code with it and one without it are evaluated alike.
  op &= 0x7F;
  switch (op) {
    case opEqual:
    case opNotEqual:
    case opGreater:
    case opLess:
    case opGreaterEqual:
    case opLessEqual:
      Compare(op, left, right, localeId, result);
      break;
    case opAnd:
      // AND and OR read the operands' words and not their NULL flags, so a NULL boolean counts as
      // the word it holds.
      result.SetWordValue(left.WordValue() != 0 && right.WordValue() != 0 ? kTrue : 0);
      break;
    case opOr:
      result.SetWordValue(left.WordValue() != 0 || right.WordValue() != 0 ? kTrue : 0);
      break;
    case opAdd:
    case opSubtract:
    case opMultiply:
      Arithmetic(op, left, right, result);
      break;
    case opDivide:
      Divide(left, right, result);
      break;
    case opMod:
      Remainder(left, right, result);
      break;
    default:
      break;
  }
  // Runs after each operator, including those that left the result untouched, so a boolean result
  // leaves here in one form.
  NormaliseBoolean(result);
}

namespace {

// A stored integer (or date or time) widened as IntOf widens it; nullopt when too short.
std::optional<int64_t> StoredInt(const TStoredOperand& n) {
  // Each size test comes before its read, so a field shorter than its type gives nullopt and is
  // not read past its end.
  const uint8_t* p = n.Bytes;
  switch (n.DataType) {
    case dtSmallInt:
      if (n.Size < 2) return std::nullopt;
      return GetI16(p);
    case dtWord:
      if (n.Size < 2) return std::nullopt;
      return GetU16(p);
    case dtLargeInt:
      if (n.Size < 8) return std::nullopt;
      return GetI64(p);
    default:  // 6, 2, 10
      if (n.Size < 4) return std::nullopt;
      return GetI32(p);
  }
}

}  // namespace

// Compares two stored values without building nodes. It covers two strings, integers of mixed
// width, two dates, two times and two floats. Other pairs, BCD and blobs among them, give nullopt,
// which means undecided and not false. No NULL rule is applied here.
std::optional<bool> CompareStored(uint8_t op, const TStoredOperand& left, const TStoredOperand& right,
                                  uint32_t localeId) {
  op &= 0x7F;
  // Relies on the six comparison codes being consecutive from opEqual to opLessEqual, as
  // IsComparison does further down.
  if (op < opEqual || op > opLessEqual) return std::nullopt;
  const uint8_t lt = left.DataType, rt = right.DataType;
  int order;
  if (lt == dtString && rt == dtString) {
    const auto text = [](const TStoredOperand& n) {
      const auto* p = reinterpret_cast<const char*>(n.Bytes);
      // The length is bounded by the field's size, so a text that fills its field needs no
      // terminating NUL.
      return std::string_view(p, ::strnlen(p, n.Size));
    };
    // Under every locale two texts are equal exactly when their bytes are: = and <> need no
    // collation.
    if (op == opEqual || op == opNotEqual)
      return (op == opEqual) == mbcs::EqualLocale(localeId, mbcs::kCompareCase, text(left), text(right));
    order = LocaleCompare(localeId, text(left), text(right), false);
  } else if ((IsInt(lt) && IsInt(rt)) || (lt == rt && (lt == dtDate || lt == dtTime))) {
    const auto a = StoredInt(left), b = StoredInt(right);
    if (!a || !b) return std::nullopt;
    order = Order(*a, *b);
  } else if (lt == dtFloat && rt == dtFloat) {
    if (left.Size < 8 || right.Size < 8) return std::nullopt;
    const double a = GetF64(left.Bytes), b = GetF64(right.Bytes);
    // Stored NaNs follow the rule for evaluated ones: Order finds them unordered, and only <> is
    // true.
    order = Order(static_cast<long double>(a), static_cast<long double>(b));
  } else {
    return std::nullopt;
  }
  return Decide(op, order);
}

// The right operand comes before the left in the parameter list. Both texts are cut to
// compareLength characters and then compared, so with 3 "abcdef" equals "abc"; a length of 0
// compares them whole. Operators other than = and <> leave the result as it was.
void WildcardCompare(uint8_t op, uint32_t compareLength, bool caseInsensitive, uint32_t localeId,
                     TExpToken& result, const TExpToken& right, const TExpToken& left) {
  op &= 0x7F;
  if (op != opEqual && op != opNotEqual) return;
  if (!EqualityNullRules(op, left, right, result) && IsText(left.DataType) && IsText(right.DataType)) {
    std::string_view a = left.StringValue(), b = right.StringValue();
    a = a.substr(0, PrefixBytes(a, compareLength));
    b = b.substr(0, PrefixBytes(b, compareLength));
    const bool equal = LocaleCompare(localeId, a, b, caseInsensitive) == 0;
    result.SetWordValue((op == opEqual) == equal ? kTrue : 0);
  }
  NormaliseBoolean(result);
}

// ---- Constants ----------------------------------------------------------------------------

bool ConvertConstantValue(const TExpToken& source, const uint8_t* sourceValue, const TExpToken& target,
                          uint8_t* dest) {
  // A node over the source value, read with the operand readers above.
  TExpToken value;
  value.DataType = source.DataType;
  // Types without a fixed value size, such as text, are not converted here.
  const int32_t fixed = FixedValueSize(source.DataType);
  if (fixed < 0) return false;
  value.SetValueSize(fixed);
  std::memcpy(value.Value(), sourceValue, static_cast<size_t>(fixed));
  const uint8_t st = source.DataType, tt = target.DataType;
  // Writes the low byte first whatever the host's byte order. Several branches below write dest
  // before they know whether the value was exact, so its contents count only when the function
  // returns true.
  const auto put = [dest](auto v) {
    const auto u = static_cast<std::make_unsigned_t<decltype(v)>>(v);
    for (size_t i = 0; i < sizeof v; ++i) dest[i] = static_cast<uint8_t>(u >> (8 * i));
  };

  if (tt == dtDate && st == dtTimeStamp) {
    const auto ms = RoundExtendedToInt64(value.DoubleValue());
    if (!ms) return false;
    // Division truncates towards zero, but a moment before day 0 belongs to the day before: -1 ms
    // gives 0 with remainder -1 and becomes day -1. The conversion succeeds only for an exact
    // midnight, so 86,400,000 gives day 1 and 86,400,001 is refused.
    int64_t day = *ms / kMSecsPerDay;
    if (*ms % kMSecsPerDay < 0) --day;
    put(static_cast<int32_t>(static_cast<uint32_t>(day)));
    return day >= INT32_MIN && day <= INT32_MAX && *ms - day * kMSecsPerDay == 0 &&
           static_cast<long double>(*ms) == static_cast<long double>(value.DoubleValue());
  }
  if (tt == dtTimeStamp && st == dtDate) {
    // Exact for each 32-bit day number: 86,400,000 is 84,375 x 1,024, so the product needs at most
    // 48 significant bits and a double holds 53.
    put(std::bit_cast<uint64_t>(static_cast<double>(value.Int32Value()) * kMSecsPerDay));
    return true;
  }
  if (!IsNumber(tt) || !IsNumber(st) || tt == st) return false;

  // The whole number a source stands for, and whether it was whole to begin with.
  int64_t whole = 0;
  bool exact = true;
  if (IsInt(st)) {
    whole = IntOf(value);
  } else if (st == dtFloat) {
    const double d = value.DoubleValue();
    const auto t = TruncExtendedToInt64(d);
    // A double without a 64-bit whole part is marked inexact, which the integer targets refuse.
    // The BCD target reads the double itself and does not use whole.
    if (!t) {
      whole = 0;
      exact = false;
    } else {
      whole = *t;
      exact = static_cast<double>(whole) == d;
    }
  } else {  // BCD
    const auto c = ReadBcdCurrency(sourceValue);
    if (!c) return false;
    // A BCD of 2.5 is 25000 units: whole becomes 2 and the remainder 5000 marks it inexact.
    whole = c->Value / Currency::Scale;
    exact = c->Value % Currency::Scale == 0;
  }

  switch (tt) {
    case dtSmallInt:
      // The low 16 bits are stored first and the range is judged afterwards: 40000 is refused for
      // dtSmallInt but accepted for dtWord.
      put(static_cast<uint16_t>(whole));
      return exact && whole >= INT16_MIN && whole <= INT16_MAX;
    case dtWord:
      put(static_cast<uint16_t>(whole));
      return exact && whole >= 0 && whole <= UINT16_MAX;
    case dtInteger:
      put(static_cast<uint32_t>(whole));
      return exact && whole >= INT32_MIN && whole <= INT32_MAX;
    case dtLargeInt:
      put(whole);
      return exact;
    case dtFloat: {
      double d;
      if (st == dtBCD) {
        // The BCD was already read successfully above, so the optional holds a value here.
        d = ToDouble(*ExtendedOf(value));
        put(std::bit_cast<uint64_t>(d));
        return true;  // a BCD is read to four decimals wherever it meets a float
      }
      d = static_cast<double>(whole);
      put(std::bit_cast<uint64_t>(d));
      // Integers beyond 53 bits can change as doubles: 9007199254740993 becomes 9007199254740992
      // and is refused. The comparison is made in extended precision because as doubles both sides
      // would round to the same value.
      return static_cast<long double>(d) == static_cast<long double>(whole);
    }
    case dtBCD: {
      std::optional<Currency> c;
      if (st == dtFloat)
        c = ExtendedToCurrency(value.DoubleValue());
      else
        c = ExtendedToCurrency(static_cast<long double>(whole));
      if (!c || !WriteBcdCurrency(*c, target.TypeExtra, dest)) return false;
      // Exact when the currency value reads back as the source value.
      if (st == dtFloat) return static_cast<long double>(c->Value) == static_cast<long double>(value.DoubleValue()) * Currency::Scale;
      return true;
    }
    default:
      return false;
  }
}

// True for a non-empty prefix followed by nothing but wildcards: "abc*" and "ab**" pass, while
// "abc", "*" and "a*c" do not. An escape of 0 means that there is none.
bool IsTrailingWildcardPattern(std::string_view text, char wildcard, char escape) {
  if (text.empty()) return false;
  if (text[0] == wildcard && wildcard != escape) return false;
  // Character starts: where the run of wildcards begins, and whether one stands before it.
  size_t runStart = std::string_view::npos;
  size_t previous = std::string_view::npos;  // start of the character before the run
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < text.size(); i = mbcs::NextCharPos(text, i)) {
    const bool isWildcard = mbcs::CharLength(text, i) == 1 && text[i] == wildcard;
    if (isWildcard) {
      if (runStart == std::string_view::npos) {
        runStart = i;
        previous = last;
      }
    } else if (runStart != std::string_view::npos) {
      return false;  // a wildcard before a character that is not one
    }
    last = i;
  }
  if (runStart == std::string_view::npos || runStart == 0) return false;
  // runStart is above 0 here, so previous is a valid character start. An escape before the run
  // makes its first wildcard a literal: with escape '\', "50\%" is no prefix pattern.
  return escape == 0 || !(mbcs::CharLength(text, previous) == 1 && text[previous] == escape);
}

// ---- Tree rearrangement -------------------------------------------------------------------

void MirrorOperator(TExpToken& node) {
  switch (node.Code) {
    case opGreater:
      node.Code = opLess;
      break;
    case opLess:
      node.Code = opGreater;
      break;
    case opGreaterEqual:
      node.Code = opLessEqual;
      break;
    case opLessEqual:
      node.Code = opGreaterEqual;
      break;
    default:
      break;
  }
}

void SwapOperands(TExpToken& node) { std::swap(node.Left, node.Right); }

// Both steps belong together, since either alone changes the condition: 5 > Col becomes Col < 5. A
// null node is passed through.
TExpToken* MirrorComparison(TExpToken* node) {
  if (node) {
    MirrorOperator(*node);
    SwapOperands(*node);
  }
  return node;
}

void ExchangeExpNodes(TExpToken* a, TExpToken* b) {
  if (a == nullptr || b == nullptr || a == b) return;
  const auto slotOf = [](TExpToken* node) -> TExpToken** {
    TExpToken* parent = node->Parent;
    if (parent == nullptr) return nullptr;
    if (parent->Left == node) return &parent->Left;
    if (parent->Right == node) return &parent->Right;
    return nullptr;
  };
  // Both slots are looked up before either is written. For two children of one parent, writing the
  // first would make the second lookup find the wrong slot.
  TExpToken** slotA = slotOf(a);
  TExpToken** slotB = slotOf(b);
  if (slotA) *slotA = b;
  if (slotB) *slotB = a;
  // The nodes keep their own children, so whole subtrees change places. Neither node may lie
  // inside the other's subtree, or the links would close into a cycle.
  std::swap(a->Parent, b->Parent);
}

// Makes condition part of the tree at root and returns the previous root, which is null when the
// tree was empty and condition became the root itself.
TExpToken* CombineConditions(TExpToken*& root, TExpToken* condition) {
  TExpToken* old = root;
  if (old == nullptr) {
    root = condition;
    return old;
  }
  TExpToken* node = NewExpToken();
  node->Kind = nkBinary;
  // The joining operator is taken from the condition's former parent, so a condition that stood
  // under an OR is joined with OR again; one without a parent is joined with AND.
  if (condition && condition->Parent) {
    node->Text = condition->Parent->Text;
    node->Code = condition->Parent->Code;
  } else {
    node->Text = "AND";
    node->Code = opAnd;
  }
  node->DataType = dtBoolean;
  node->SetValueSize(2);
  node->Left = old;
  node->Right = condition;
  root = node;
  return old;
}

// ---- Preparation --------------------------------------------------------------------------

namespace {

bool IsUpperOfColumn(const TExpToken* node) {
  return IsUpperCall(node) && node->Arguments.size() == 1 && node->Arguments[0] &&
         node->Arguments[0]->Kind == nkColumn;
}

bool IsComparison(uint8_t code) { return code >= opEqual && code <= opLessEqual; }

// Steps by character because '_' (0x5F) can also be the second byte of a double-byte character,
// which a plain byte search would report as a match.
bool HasChar(std::string_view text, std::string_view c) {
  for (size_t i = 0; i < text.size(); i = mbcs::NextCharPos(text, i))
    if (text.substr(i, mbcs::CharLength(text, i)) == c) return true;
  return false;
}

// text without its trailing run of the single-byte character c.
std::string_view CutTrailing(std::string_view text, char c) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == c && mbcs::IsCharBoundary(text, end - 1)) --end;
  return text.substr(0, end);
}

// Builds the prepared copy recursively. Copy handles the node's kind and passes comparisons and
// predicates to methods that choose between copying and folding their operands.
class TPreparer {
 public:
  TPreparer(TObject* owner, TColumnFetch fetch, bool noPartialCompare, bool caseInsensitive, uint32_t localeId)
      : owner_(owner), fetch_(fetch), noPartial_(noPartialCompare), caseInsensitive_(caseInsensitive),
        locale_(localeId) {}

  TExpToken* Copy(const TExpToken& node, TExpToken* parent);

 private:
  // node's fields without its children and arguments.
  static TExpTreePtr CopyNode(const TExpToken& node, TExpToken* parent) {
    TExpTreePtr copy(NewExpToken());
    copy->Assign(node);
    copy->Parent = parent;
    // The links are cleared so that the copy shares no child with the source tree; each caller
    // attaches freshly built children.
    copy->Left = copy->Right = nullptr;
    copy->Arguments.clear();
    return copy;
  }
  TExpToken* Child(const TExpToken* child, TExpToken* parent) { return child ? Copy(*child, parent) : nullptr; }
  // A copy when node holds a column, else node folded into target's type.
  TExpToken* CopyOrFold(const TExpToken& target, const TExpToken& node, TExpToken* parent) {
    // Folding evaluates without a record, so a subtree that reads a column has to stay a tree.
    if (ExpressionHasColumn(&node)) return Copy(node, parent);
    TExpToken* folded = FoldConstant(target, node, owner_, locale_, fetch_);
    folded->Parent = parent;
    return folded;
  }
  void KeepAValueArgument(const TExpToken& node, TExpToken& copy);
  void Comparison(const TExpToken& node, TExpToken& copy);
  void Predicate(const TExpToken& node, TExpToken& copy);
  void Like(const TExpToken& node, TExpToken& copy);

  TObject* owner_;
  TColumnFetch fetch_;
  bool noPartial_;
  bool caseInsensitive_;
  uint32_t locale_;
};

TExpToken* TPreparer::Copy(const TExpToken& node, TExpToken* parent) {
  TExpTreePtr copy = CopyNode(node, parent);
  // The owning pointer keeps hold of the copy until the end, so an error raised while folding does
  // not leak it.
  TExpToken* n = copy.get();
  switch (node.Kind) {
    case nkUnary:
      n->Left = Child(node.Left, n);
      break;
    case nkBinary:
      // Only a complete comparison is folded against its left side. AND, OR and arithmetic have
      // their children copied, and so has a comparison that lacks an operand.
      if (IsComparison(node.Code) && node.Left && node.Right) {
        Comparison(node, *n);
        break;
      }
      [[fallthrough]];
    case nkWildcard:
      n->Left = Child(node.Left, n);
      n->Right = Child(node.Right, n);
      break;
    case nkFunction:
      // Each argument is its own folding target, so it keeps its declared type. Null entries are
      // kept because the arguments are read by position.
      for (const TExpToken* a : node.Arguments) n->Arguments.push_back(a ? CopyOrFold(*a, *a, n) : nullptr);
      KeepAValueArgument(node, *n);
      break;
    case nkPredicate:
      Predicate(node, *n);
      break;
    default:
      break;
  }
  return copy.release();
}

// A prepared tree is checked again where it is installed (a filter sent to a server is), and
// IF, IFNULL and COALESCE refuse value arguments that are all NULL constants. When folding left
// nothing else, the first value argument that was not one is copied instead: it still gives
// NULL, and the tree still passes.
void TPreparer::KeepAValueArgument(const TExpToken& node, TExpToken& n) {
  // IF and IFNULL start at argument 1, as argument 0 is not counted among the value arguments;
  // COALESCE counts them all. In COALESCE(NULL, 1 / 0) the division folds to NULL, so the unfolded
  // division is put back.
  size_t first = 0;
  if (node.Code == fnIf || node.Code == fnIfNull) first = 1;
  else if (node.Code != fnCoalesce) return;
  const auto nullConstant = [](const TExpToken* a) { return a == nullptr || (a->Kind == nkConstant && a->IsNull); };
  for (size_t i = first; i < n.Arguments.size(); ++i)
    if (!nullConstant(n.Arguments[i])) return;
  for (size_t i = first; i < node.Arguments.size() && i < n.Arguments.size(); ++i) {
    if (nullConstant(node.Arguments[i])) continue;
    // The folded node is taken out of its slot before the copy is made, so an error during copying
    // leaves a null entry and not a pointer to a freed node.
    TExpTreePtr folded(std::exchange(n.Arguments[i], nullptr));
    n.Arguments[i] = Copy(*node.Arguments[i], &n);
    return;
  }
}

void TPreparer::Comparison(const TExpToken& node, TExpToken& n) {
  // Tested on the source node, because folding replaces the right side's UPPER call with its
  // value.
  if (IsUpperOfColumn(node.Left) && IsUpperCall(node.Right)) n.AuxByte1 = 1;
  n.Left = Copy(*node.Left, &n);
  // The right side is folded into the left side's type, so an integer column compared with 2.0
  // gets the integer 2, while 2.5 stays a float.
  n.Right = CopyOrFold(*node.Left, *node.Right, &n);
  TExpToken& right = *n.Right;
  if ((n.Code != opEqual && n.Code != opNotEqual) || right.Kind != nkConstant || right.DataType != dtString) return;
  // A copy of the text, because kept below is a view of it and is written back into the node that
  // StringValue reads from.
  const std::string text(right.StringValue());
  // Without a trailing '*' a case-sensitive comparison stays an ordinary one; a case-insensitive
  // one becomes a wildcard node even for a plain text.
  if (!IsTrailingWildcardPattern(text, '*', 0) && !caseInsensitive_) return;
  n.Kind = nkWildcard;
  n.AuxByte1 = caseInsensitive_ ? 1 : 0;
  n.AuxValue = 0;
  // With partial comparison switched off the '*' stays in the text as an ordinary character, and
  // the AuxValue of 0 set above remains.
  if (noPartial_) return;
  const std::string_view kept = CutTrailing(text, '*');
  if (kept.size() == text.size()) return;  // no trailing '*': the whole text
  const bool wasNull = right.IsNull;
  right.SetStringValue(kept);
  right.IsNull = wasNull;
  // Counted in characters, the unit PrefixBytes works in: 'Smi*' leaves the text 'Smi' and the
  // count 3.
  n.AuxValue = static_cast<uint32_t>(mbcs::CharCount(kept));
}

void TPreparer::Predicate(const TExpToken& node, TExpToken& n) {
  switch (node.Code) {
    case opInList:
    case opNotInList:
    case opBetween:
    case opNotBetween: {
      const TExpToken* value = node.GetArgument(0);
      if (value == nullptr) return;
      // The mark needs UPPER on the tested column and on each list entry or bound; a single one
      // without it leaves the mark unset.
      bool upper = IsUpperOfColumn(value);
      for (size_t i = 1; i < node.Arguments.size(); ++i) upper = upper && IsUpperCall(node.Arguments[i]);
      if (upper) n.AuxByte1 = 1;
      n.Arguments.push_back(Copy(*value, &n));
      for (size_t i = 1; i < node.Arguments.size(); ++i) {
        const TExpToken* a = node.Arguments[i];
        // Each entry is converted on its own: for an integer column, IN (1.0, 2.5) gets the
        // integer 1 and keeps 2.5 as a float.
        n.Arguments.push_back(a ? CopyOrFold(*value, *a, &n) : nullptr);
      }
      return;
    }
    case opInSelect:
    case opNotInSelect:
      // The operands of a subquery test are copied without folding, and at most the first two are
      // taken over.
      for (size_t i = 0; i < 2 && i < node.Arguments.size(); ++i) n.Arguments.push_back(Child(node.Arguments[i], &n));
      return;
    case opLike:
    case opNotLike:
      Like(node, n);
      return;
    default:
      return;
  }
}

// Copies the arguments first and then tries to turn the LIKE into a prefix comparison. Each early
// return after the copying leaves a complete LIKE node, so a pattern that does not qualify is
// still evaluated as LIKE.
void TPreparer::Like(const TExpToken& node, TExpToken& n) {
  const TExpToken* value = node.GetArgument(0);
  const TExpToken* pattern = node.GetArgument(1);
  if (value == nullptr || pattern == nullptr) return;
  if (IsUpperOfColumn(value) && IsUpperCall(pattern)) n.AuxByte1 = 1;
  n.Arguments.push_back(Copy(*value, &n));
  n.Arguments.push_back(CopyOrFold(*value, *pattern, &n));
  if (const TExpToken* escape = node.GetArgument(2)) n.Arguments.push_back(Copy(*escape, &n));

  std::string escapeChar;
  if (n.Arguments.size() > 2) {
    const std::string_view e = n.Arguments[2]->StringValue();
    if (!e.empty()) escapeChar = e.substr(0, mbcs::CharLength(e, 0));
  }
  TExpToken& p = *n.Arguments[1];
  if (p.Kind != nkConstant || p.DataType != dtString || p.IsNull) return;
  const std::string text(p.StringValue());
  // A prefix pattern: trailing '%' only, no '_', and no escape left in the prefix (an escaped
  // character there would be compared as written).
  if (escapeChar.size() > 1 || escapeChar == "%") return;
  // 'Smi%' qualifies, while 'S_i%', '%son' and 'S%h' stay LIKE.
  if (!IsTrailingWildcardPattern(text, '%', escapeChar.empty() ? 0 : escapeChar[0]) || HasChar(text, "_")) return;
  const std::string_view kept = CutTrailing(text, '%');
  if (!escapeChar.empty() && HasChar(kept, escapeChar)) return;

  // Name LIKE 'Smi%' becomes a wildcard = on 'Smi' with a count of 3, and NOT LIKE becomes <>.
  n.Kind = nkWildcard;
  n.Code = node.Code == opLike ? opEqual : opNotEqual;
  n.Left = n.Arguments[0];
  n.Right = n.Arguments[1];
  // The first two arguments now hang on Left and Right, so the list is emptied to keep them from
  // being held twice. The escape has no place in the new node and is freed before its pointer is
  // dropped.
  if (n.Arguments.size() > 2) FreeExpTree(n.Arguments[2]);
  n.Arguments.clear();
  // p still refers to the pattern node, which is now the right operand; only the pointer to it has
  // moved.
  p.SetStringValue(kept);
  p.IsNull = false;
  n.AuxValue = static_cast<uint32_t>(mbcs::CharCount(kept));
}

}  // namespace

TExpToken* PrepareExpression(const TExpToken* node, TObject* owner, TColumnFetch fetch, bool noPartialCompare,
                             bool caseInsensitive, uint32_t localeId) {
  // The caller owns the returned tree. It has no parent, and a null expression gives null.
  if (node == nullptr) return nullptr;
  return TPreparer(owner, fetch, noPartialCompare, caseInsensitive, localeId).Copy(*node, nullptr);
}

// Evaluates a column-free subtree to a constant node that the caller owns, then tries to give it
// target's type. NULLs and strings keep the type they were evaluated to.
TExpToken* FoldConstant(const TExpToken& target, const TExpToken& subtree, TObject* owner, uint32_t localeId,
                        TColumnFetch fetch) {
  TResultPtr result(EvaluateExpression(&subtree, nullptr, owner, localeId, fetch));
  if (!result->IsNull && result->DataType != dtString && result->DataType != target.DataType) {
    // The conversion goes to a separate buffer because it may write bytes and still fail; the
    // evaluated result then has to stay intact.
    std::array<uint8_t, kConvertBufferSize> converted{};
    // Only a conversion that loses nothing: IntCol < 2.5 must not become IntCol < 2.
    if (ConvertConstantValue(*result, result->Value(), target, converted.data())) {
      const int32_t fixed = FixedValueSize(target.DataType);
      const int32_t size = fixed >= 0 ? fixed : target.ValueSize();
      // Type and size are set before the bytes are copied, so that the value lands in a buffer of
      // the target's size.
      result->DataType = target.DataType;
      result->SubType = target.SubType;
      result->TypeExtra = target.TypeExtra;
      result->SetValueSize(size);
      std::memcpy(result->Value(), converted.data(), std::min<size_t>(static_cast<size_t>(size), converted.size()));
    }
  }
  return result.release();
}
