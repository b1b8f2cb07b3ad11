/*
 * Evaluates one function node of an expression tree. EvaluateFunction picks a group by the node's
 * code, and the group evaluates the arguments it needs through Arg, which calls back into Evaluate
 * for nested expressions, and writes value and NULL state into result. Except for the aggregates,
 * the groups work with the data type that result already has on entry, so that must be set first.
 * Texts are cut and searched by code page 932 characters, with the exception of the length
 * function, which counts bytes. Custom functions take another path: their arguments are packed
 * into one flat record that is handed to the engine's hook.
 */
#include "engine/expr/FunctionLibrary.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/KeyEncoding.h"
#include "engine/core/StringRoutines.h"
#include "engine/expr/ExprServices.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/OperatorEvaluation.h"
#include "engine/expr/SemanticChecker.h"
#include "engine/expr/ValueConversion.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/DateTime.h"
#include "platform/text/Cp932.h"

namespace {

// Further arguments of a custom function are dropped without being evaluated.
constexpr size_t kMaxCustomArguments = 64;
// The largest value of a uint16_t: EvaluateCustomFunction stores field sizes and offsets in 16
// bits, so a longer record could not be described.
constexpr size_t kMaxParameterRecord = 65535;

// ---- Reading arguments ----------------------------------------------------------------------

TResultPtr Arg(const TExpToken& node, size_t i, const TEvaluationContext& c) {
  // Evaluates argument i at the moment of the call, not before, which lets ChoiceFunction skip the
  // branches it does not take. Callers keep the returned pointer in a local for as long as they
  // use a view of its text.
  const TExpToken* a = node.GetArgument(i);
  if (a == nullptr)
    RaiseError(DataEngine(), VARURU_SQLPARSE, {}, {}, {}, {}, {}, {},
               "Internal error: argument missing for " + UpperCase(node.Text) + " function");
  return Evaluate(*a, c);
}

// These two convert by the node's own data type, so a function can take a number in whatever type
// the argument was evaluated to.
int32_t IntOf(const TExpToken& n) { return NodeValueAsInteger(n.DataType, n.Value()); }
long double FloatOf(const TExpToken& n) { return NodeValueAsFloat(n.DataType, n.Value()); }

// Blobs count as text here, so AssignResult also makes room for a blob that goes into a string
// result.
bool IsTextType(uint8_t t) { return t == dtString || t == dtBlob; }

// ---- Writing results ------------------------------------------------------------------------

void SetNull(TExpToken& result) {
  // Clears the bytes as well as setting the flag. The value size stays as it is, so a caller that
  // needs a certain size, as the BCD branches do, has to set it before.
  std::memset(result.Value(), 0, static_cast<size_t>(result.ValueSize()));
  result.IsNull = true;
}

// The text as result's value, the value size at least what the checker gave; empty (when
// emptyIsNull) or beyond the largest text: NULL.
void PutText(TExpToken& result, std::string_view text, bool emptyIsNull = true) {
  // The extra byte is the terminating zero. A text that is too long is replaced by an empty one
  // and not cut off, as a cut text would look like a valid result.
  if (text.size() + 1 > static_cast<size_t>(kMaxExpTextSize)) text = {};
  const int32_t size = std::max<int32_t>(result.ValueSize(), static_cast<int32_t>(text.size() + 1));
  result.SetValueSize(size);
  if (!text.empty()) std::memcpy(result.Value(), text.data(), text.size());
  // Zeroes everything after the text, which gives the terminator and removes bytes left from an
  // earlier, longer value.
  std::memset(result.Value() + text.size(), 0, static_cast<size_t>(size) - text.size());
  result.IsNull = emptyIsNull && text.empty();
}

// Copies size, bytes and NULL state but not the data type; the caller must see to it that both
// nodes have the same type, as EvaluateFunction does for the aggregates.
void CopyValue(TExpToken& result, const TExpToken& source) {
  result.SetValueSize(source.ValueSize());
  std::memcpy(result.Value(), source.Value(), static_cast<size_t>(source.ValueSize()));
  result.IsNull = source.IsNull;
}

// Stores a long double as a double. Where long double has the wider range, casting a value beyond
// the range of double is undefined, so such values are turned into infinities first. A NaN fails
// both comparisons and goes through the cast as a NaN.
void PutDouble(TExpToken& result, long double v) {
  double d;
  if (v > DBL_MAX)
    d = HUGE_VAL;
  else if (v < -DBL_MAX)
    d = -HUGE_VAL;
  else
    d = static_cast<double>(v);
  result.SetDoubleValue(d);
}

// ---- Characters -----------------------------------------------------------------------------

// The byte position n characters after from (the end when the text is shorter).
size_t SkipChars(std::string_view s, size_t from, int64_t n) {
  // Steps from character to character, so from must be the start of one. With a single-byte, a
  // double-byte and another single-byte character, skipping 2 from 0 gives byte 3. An n of 0 or
  // less returns from itself.
  size_t i = from;
  for (int64_t k = 0; k < n && i < s.size(); ++k) i = mbcs::NextCharPos(s, i);
  return i;
}

// A trim function removes one character only, so the rest of a longer trim text is ignored. The
// character may be two bytes long.
std::string_view FirstChar(std::string_view s) { return s.empty() ? s : s.substr(0, mbcs::CharLength(s, 0)); }

// Removes the character c from the chosen ends; an empty c leaves the text unchanged.
std::string_view Trim(std::string_view text, std::string_view c, bool leading, bool trailing) {
  if (c.empty()) return text;
  size_t begin = 0;
  if (leading)
    while (begin < text.size() && text.substr(begin, mbcs::CharLength(text, begin)) == c) begin = mbcs::NextCharPos(text, begin);
  size_t end = text.size();
  if (trailing) {
    // The trailing end is found by scanning forward, because in code page 932 a byte seen from
    // behind may be the trail byte of a double-byte character. end moves past each character that
    // differs from c and so stops after the last such one: for "xxabx" and "x", begin is 2, end
    // becomes 3, then 4, and "ab" remains. If all characters match, the result is empty.
    end = begin;
    for (size_t i = begin; i < text.size(); i = mbcs::NextCharPos(text, i))
      if (text.substr(i, mbcs::CharLength(text, i)) != c) end = mbcs::NextCharPos(text, i);
  }
  return text.substr(begin, end - begin);
}

// ---- Function groups ------------------------------------------------------------------------

void TextFunction(const TExpToken& node, TExpToken& result, const TEvaluationContext& c) {
  // Apart from the upper and lower case functions, the cases here do not look at the IsNull of
  // their arguments; they work on the text and numbers the arguments hold. An empty result text
  // mostly becomes NULL through PutText.
  switch (node.Code) {
    case fnUpper:
    case fnLower: {
      const TResultPtr a = Arg(node, 0, c);
      std::string text(a->StringValue());
      if (node.Code == fnUpper)
        LocaleUpper(c.LocaleId, text);
      else
        LocaleLower(c.LocaleId, text);
      // An empty text stays a non-NULL empty text here, since the NULL state is taken from the
      // argument on the next line.
      PutText(result, text, false);
      result.IsNull = a->IsNull;
      break;
    }
    case fnSubstring: {
      const TResultPtr a = Arg(node, 0, c);
      const std::string_view text = a->StringValue();
      const TResultPtr from = Arg(node, 1, c);
      // Positions count characters from 1, and a lower start is moved to 1 without shortening the
      // length: start -1 with length 2 gives the first two characters.
      const int64_t start = std::max<int32_t>(IntOf(*from), 1);
      int64_t length;
      if (node.GetArgument(2)) {
        const TResultPtr count = Arg(node, 2, c);
        length = IntOf(*count);
      } else {
        // Without a length the rest of the text is taken: 5 characters from start 3 give 5 - 3 + 1
        // = 3. A start of 8 gives -2, which the next step raises to 0, so the result is empty and
        // becomes NULL.
        length = static_cast<int64_t>(mbcs::CharCount(text)) - start + 1;
      }
      length = std::max<int64_t>(length, 0);
      // Turns character counts into byte positions; the end is searched from begin, not from the
      // start of the text again.
      const size_t begin = SkipChars(text, 0, start - 1);
      const size_t end = SkipChars(text, begin, length);
      PutText(result, text.substr(begin, end - begin));
      break;
    }
    case fnReplace: {
      const TResultPtr search = Arg(node, 0, c);
      const TResultPtr with = Arg(node, 1, c);
      const TResultPtr in = Arg(node, 2, c);
      const std::string_view s = search->StringValue(), w = with->StringValue(), t = in->StringValue();
      // The final length is worked out before the text is built, so an oversized replacement costs
      // no memory and gives NULL.
      if (StrReplacedLength(s, w, t) + 1 > static_cast<size_t>(kMaxExpTextSize)) {
        PutText(result, {});
        break;
      }
      PutText(result, StrReplaceAll(s, w, t));
      break;
    }
    case fnPosition: {
      const TResultPtr sub = Arg(node, 0, c);
      const TResultPtr in = Arg(node, 1, c);
      const std::string_view text = in->StringValue();
      // StrPosition gives a byte position from 1, or 0 when nothing is found. The result counts
      // characters: a match at byte 3, after one double-byte character, has one character before
      // it and gives 2.
      const size_t at = StrPosition(sub->StringValue(), text);
      result.SetInt32Value(at == 0 ? 0 : static_cast<int32_t>(mbcs::CharCount(text.substr(0, at - 1)) + 1));
      result.IsNull = false;
      break;
    }
    case fnOccurs: {
      const TResultPtr sub = Arg(node, 0, c);
      const TResultPtr in = Arg(node, 1, c);
      result.SetInt32Value(static_cast<int32_t>(StrOccurs(sub->StringValue(), in->StringValue())));
      result.IsNull = false;
      break;
    }
    case fnTrimLeading:
    case fnTrimTrailing:
    case fnTrimBoth: {
      const TResultPtr what = Arg(node, 0, c);
      const TResultPtr a = Arg(node, 1, c);
      PutText(result, Trim(a->StringValue(), FirstChar(what->StringValue()), node.Code != fnTrimTrailing,
                           node.Code != fnTrimLeading));
      break;
    }
    case fnLength: {
      const TResultPtr a = Arg(node, 0, c);
      // Counts bytes and not characters, unlike the position and substring functions: a single
      // double-byte character has length 2.
      result.SetInt32Value(static_cast<int32_t>(std::min<size_t>(a->StringValue().size(), INT32_MAX)));
      result.IsNull = false;
      break;
    }
    case fnLeft:
    case fnRight: {
      const TResultPtr a = Arg(node, 0, c);
      const TResultPtr n = Arg(node, 1, c);
      const std::string_view text = a->StringValue();
      // A negative count is treated as 0, which gives an empty text and so NULL.
      const int64_t count = std::max<int32_t>(IntOf(*n), 0);
      if (node.Code == fnLeft) {
        PutText(result, text.substr(0, SkipChars(text, 0, count)));
      } else {
        // The right part is found by skipping characters from the front: 5 characters with count 2
        // skip 3. A count of 9 would skip -4, is held at 0 and returns the whole text.
        const int64_t skip = std::max<int64_t>(static_cast<int64_t>(mbcs::CharCount(text)) - count, 0);
        PutText(result, text.substr(SkipChars(text, 0, skip)));
      }
      break;
    }
    case fnRepeat: {
      const TResultPtr a = Arg(node, 0, c);
      const TResultPtr n = Arg(node, 1, c);
      const std::string_view text = a->StringValue();
      const int64_t count = IntOf(*n);
      // The size is computed in 64 bits and tested before anything is reserved, so a huge count
      // ends as NULL instead of a huge allocation.
      if (count <= 0 || text.empty() ||
          static_cast<int64_t>(text.size()) * count + 1 > static_cast<int64_t>(kMaxExpTextSize)) {
        PutText(result, {});
        break;
      }
      std::string out;
      out.reserve(text.size() * static_cast<size_t>(count));
      for (int64_t i = 0; i < count; ++i) out += text;
      PutText(result, out);
      break;
    }
    case fnConcat: {
      const TResultPtr a = Arg(node, 0, c);
      const TResultPtr b = Arg(node, 1, c);
      // Both value sizes include a terminator and the result needs one: sizes 3 and 4, for "ab"
      // and "cde", give 6. The sum is taken in 64 bits and then held between 1 and the largest
      // text size.
      const int64_t size = int64_t{a->ValueSize()} + b->ValueSize() - 1;
      result.SetValueSize(static_cast<int32_t>(std::clamp<int64_t>(size, 1, kMaxExpTextSize)));
      result.TypeExtra = 0;
      EvaluateOperator(opAdd, *a, *b, c.LocaleId, result);
      break;
    }
    default:
      break;
  }
}

// IF, IFNULL and COALESCE: source into result, a text result sized to hold the text.
void AssignResult(TExpToken& result, const TExpToken& source) {
  // Only ever enlarges the result, up to the largest text size, because the branch chosen at run
  // time may hold a longer text than the result has room for. This must come before the assignment
  // that fills the value.
  if (result.DataType == dtString && IsTextType(source.DataType) && !source.IsNull) {
    const int64_t needed = static_cast<int64_t>(source.StringValue().size()) + 1;
    result.SetValueSize(static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(result.ValueSize(), needed),
                                                               kMaxExpTextSize)));
  }
  AssignCastValue(result, source);
}

// Evaluates only the arguments that decide the result, so an error in a branch that is not taken
// is never raised.
void ChoiceFunction(const TExpToken& node, TExpToken& result, const TEvaluationContext& c) {
  switch (node.Code) {
    case fnIf: {
      const TResultPtr condition = Arg(node, 0, c);
      // Only the condition's word value decides; its IsNull is not looked at.
      const TResultPtr chosen = Arg(node, condition->WordValue() != 0 ? 1 : 2, c);
      AssignResult(result, *chosen);
      break;
    }
    case fnIfNull: {
      const TResultPtr value = Arg(node, 0, c);
      // This function has three arguments: the tested value, the result when it is NULL, and the
      // result when it is not. The tested value itself is not returned.
      const TResultPtr chosen = Arg(node, value->IsNull ? 1 : 2, c);
      AssignResult(result, *chosen);
      break;
    }
    case fnCoalesce:
      // Stops at the first argument that is not NULL; later ones are not evaluated. NULL results
      // only when the loop runs to its end.
      for (size_t i = 0; i < node.Arguments.size(); ++i) {
        const TResultPtr a = Arg(node, i, c);
        if (!a->IsNull) {
          AssignResult(result, *a);
          return;
        }
      }
      SetNull(result);
      break;
    default:
      break;
  }
}

// The caller has already dealt with NULL. The integer cases negate in unsigned arithmetic, because
// negating the lowest signed value is undefined; that value has no positive counterpart and comes
// back unchanged, so a 16-bit -32768 stays -32768.
void Absolute(const TExpToken& a, TExpToken& result) {
  switch (a.DataType) {
    case dtSmallInt: {
      const auto v = static_cast<uint16_t>(a.WordValue());
      result.SetWordValue(static_cast<int16_t>(v) < 0 ? static_cast<uint16_t>(0u - v) : v);
      break;
    }
    case dtInteger: {
      const auto v = static_cast<uint32_t>(a.Int32Value());
      result.SetInt32Value(static_cast<int32_t>(a.Int32Value() < 0 ? 0u - v : v));
      break;
    }
    case dtLargeInt: {
      const auto v = static_cast<uint64_t>(a.Int64Value());
      result.SetInt64Value(static_cast<int64_t>(a.Int64Value() < 0 ? 0u - v : v));
      break;
    }
    case dtWord:
      result.SetWordValue(a.WordValue());
      break;
    case dtFloat:
      result.SetDoubleValue(std::fabs(a.DoubleValue()));
      break;
    case dtBCD: {
      // Goes through Currency. The result is NULL when the value cannot be read as one, when it is
      // the lowest 64-bit number, which must be ruled out before the negation, or when it cannot
      // be written back. The size is set first so that SetNull clears the whole value.
      const auto cur = ReadBcdCurrency(a.Value());
      result.SetValueSize(static_cast<int32_t>(FixedValueSize(dtBCD)));
      if (!cur || cur->Value == INT64_MIN ||
          !WriteBcdCurrency(Currency::FromScaled(cur->Value < 0 ? -cur->Value : cur->Value), a.TypeExtra,
                            result.Value()))
        SetNull(result);
      break;
    }
    default:
      break;
  }
}

// ROUND and TRUNCATE.
void RoundOrTruncate(const TExpToken& node, TExpToken& result, const TEvaluationContext& c) {
  const TResultPtr a = Arg(node, 0, c);
  if (a->IsNull) return SetNull(result);
  // Without a second argument the value is rounded or truncated to a whole number.
  uint8_t decimals = 0;
  if (node.GetArgument(1)) {
    const TResultPtr d = Arg(node, 1, c);
    decimals = static_cast<uint8_t>(IntOf(*d));
  }
  const bool round = node.Code == fnRound;
  switch (a->DataType) {
    case dtFloat:
      result.SetDoubleValue(round ? RoundFloat(decimals, a->DoubleValue()) : TruncateFloat(decimals, a->DoubleValue()));
      break;
    case dtBCD: {
      const auto cur = ReadBcdCurrency(a->Value());
      result.SetValueSize(static_cast<int32_t>(FixedValueSize(dtBCD)));
      if (!cur) return SetNull(result);
      const Currency v = round ? RoundCurrency(decimals, *cur) : TruncateCurrency(decimals, *cur);
      // Rounding writes with the scale that result already has, truncating with the scale of the
      // argument.
      if (!WriteBcdCurrency(v, round ? result.TypeExtra : a->TypeExtra, result.Value())) SetNull(result);
      break;
    }
    default:  // whole numbers stay as they are
      CopyValue(result, *a);
      break;
  }
}

// The first switch holds the functions with no argument, two arguments or their own handling of
// types and NULL. The others leave it by the default case and share the code after it, where one
// argument is read as a long double and NULL gives NULL.
void NumericFunction(const TExpToken& node, TExpToken& result, const TEvaluationContext& c) {
  switch (node.Code) {
    case fnAbs: {
      const TResultPtr a = Arg(node, 0, c);
      if (a->IsNull) return SetNull(result);
      Absolute(*a, result);
      return;
    }
    case fnRound:
    case fnTruncate:
      return RoundOrTruncate(node, result, c);
    case fnMod: {
      const TResultPtr a = Arg(node, 0, c);
      const TResultPtr b = Arg(node, 1, c);
      EvaluateOperator(opMod, *a, *b, c.LocaleId, result);
      return;
    }
    case fnPi:
      result.SetDoubleValue(std::numbers::pi);
      return;
    case fnRand: {
      // A NULL argument counts as no argument: the result is then a fraction and not NULL.
      std::optional<int32_t> range;
      if (node.GetArgument(0)) {
        const TResultPtr a = Arg(node, 0, c);
        if (!a->IsNull) range = IntOf(*a);
      }
      const uint32_t seed = NextRandomSeed();
      if (!range) {
        // Dividing a 32-bit number by 2 to the power of 32 gives a value from 0 up to but not
        // including 1.
        result.SetDoubleValue(static_cast<double>(seed) / 4294967296.0);
      } else {
        // An integer in [0, range); a range of 0 or less gives 0.
        const uint64_t r = *range > 0 ? static_cast<uint64_t>(*range) : 0;
        // Scales the seed to the range by a multiplication and a shift, with no division: seed
        // 2147483648 and range 10 give 21474836480, and shifted right by 32 bits that is 5. The
        // product of two 32-bit numbers fits 64 bits. The whole number is still stored as a
        // double.
        result.SetDoubleValue(static_cast<double>((static_cast<uint64_t>(seed) * r) >> 32));
      }
      result.IsNull = false;
      return;
    }
    case fnATan2:
    case fnPower: {
      const TResultPtr a = Arg(node, 0, c);
      const TResultPtr b = Arg(node, 1, c);
      if (a->IsNull || b->IsNull) return SetNull(result);
      const long double x = FloatOf(*a), y = FloatOf(*b);
      PutDouble(result, node.Code == fnATan2 ? std::atan2(x, y) : std::pow(x, y));
      return;
    }
    default:
      break;
  }
  const TResultPtr a = Arg(node, 0, c);
  if (a->IsNull) return SetNull(result);
  const long double x = FloatOf(*a);
  switch (node.Code) {
    case fnCeiling:
    case fnFloor: {
      // In 64 bits; a value beyond them is NULL.
      const auto whole = TruncExtendedToInt64(node.Code == fnCeiling ? std::ceil(x) : std::floor(x));
      if (!whole) return SetNull(result);
      result.SetInt64Value(*whole);
      return;
    }
    case fnSign:
      result.SetInt32Value(x < 0 ? -1 : x > 0 ? 1 : 0);
      return;
    // Arguments outside a function's domain are not turned into NULL from here on: the NaN or
    // infinity of the math library goes to PutDouble, such as a NaN for the arc cosine of 2.
    case fnACos:
      return PutDouble(result, std::acos(x));
    case fnASin:
      return PutDouble(result, std::asin(x));
    case fnATan:
      return PutDouble(result, std::atan(x));
    case fnCos:
      return PutDouble(result, std::cos(x));
    case fnCot:
      return PutDouble(result, 1.0L / std::tan(x));
    case fnDegrees:
      return PutDouble(result, x * 180.0L / std::numbers::pi_v<long double>);
    case fnExp:
      return PutDouble(result, std::exp(x));
    case fnLog:
      return PutDouble(result, std::log(x));
    case fnLog10:
      return PutDouble(result, std::log10(x));
    case fnRadians:
      return PutDouble(result, x * std::numbers::pi_v<long double> / 180.0L);
    case fnSin:
      return PutDouble(result, std::sin(x));
    case fnSqrt:
      return PutDouble(result, std::sqrt(x));
    case fnTan:
      return PutDouble(result, std::tan(x));
    default:
      return;
  }
}

// Cuts the argument to whole milliseconds, so 1999.9 counts as 1999, and lets the helper for the
// node's code derive the part. NULL, or a number beyond 64 bits, gives NULL.
void MSecsFunction(const TExpToken& node, TExpToken& result, const TEvaluationContext& c) {
  const TResultPtr a = Arg(node, 0, c);
  if (a->IsNull) return SetNull(result);
  const auto ms = TruncExtendedToInt64(FloatOf(*a));
  if (!ms) return SetNull(result);
  int64_t v = 0;
  switch (node.Code) {
    case fnYearsFromMSecs:
      v = YearsFromMSecs(*ms);
      break;
    case fnDaysFromMSecs:
      v = DaysFromMSecs(*ms);
      break;
    case fnHoursFromMSecs:
      v = HoursFromMSecs(*ms);
      break;
    case fnMinsFromMSecs:
      v = MinsFromMSecs(*ms);
      break;
    case fnSecsFromMSecs:
      v = SecsFromMSecs(*ms);
      break;
    default:
      v = MSecsFromMSecs(*ms);
      break;
  }
  result.SetInt32Value(static_cast<int32_t>(v));
}

// The cursor or source table a text search or counter goes to.
TExpressionTable* TableOf(TObject* sourceTable, TObject* owner) {
  // The column's own source table goes first; the owner serves when there is none or it is not a
  // TExpressionTable. Neither may fit, so callers must test for null.
  if (auto* table = dynamic_cast<TExpressionTable*>(sourceTable)) return table;
  return dynamic_cast<TExpressionTable*>(owner);
}

void TableFunction(const TExpToken& node, TExpToken& result, const TEvaluationContext& c) {
  switch (node.Code) {
    case fnTextSearch:
    case fnTextOccurs: {
      const TResultPtr words = Arg(node, 0, c);
      // The search needs the column node as well as its value, since field number, column name and
      // source table are read from the node. Arg raises an error for an absent argument, so it
      // must run before columnNode is dereferenced.
      const TExpToken* columnNode = node.GetArgument(1);
      const TResultPtr column = Arg(node, 1, c);
      TExpressionTable* table = TableOf(columnNode->SourceTable, c.Owner);
      // Stays 0 when no table is found, which gives false or a count of 0 and not NULL.
      int32_t found = 0;
      if (table) {
        found = node.Code == fnTextSearch
                    ? table->TextSearch(columnNode->FieldNumber, columnNode->ColumnName, column->StringValue(),
                                        words->StringValue())
                    : table->TextOccurs(columnNode->FieldNumber, columnNode->ColumnName, column->StringValue(),
                                        words->StringValue());
      }
      if (node.Code == fnTextSearch)
        result.SetWordValue(found > 0 ? 1 : 0);
      else
        result.SetInt32Value(found);
      result.IsNull = false;
      break;
    }
    case fnLastAutoInc:
    case fnIdentCurrent: {
      // Here only the node's own source table counts, with no fallback to the owner; without one
      // the result is 0.
      auto* table = dynamic_cast<TExpressionTable*>(node.SourceTable);
      result.SetInt32Value(table ? static_cast<int32_t>(table->GetLastRecordID()) : 0);
      result.IsNull = false;
      break;
    }
    default:
      break;
  }
}

}  // namespace

// ---- The library ----------------------------------------------------------------------------

void EvaluateFunction(const TExpToken& node, TExpToken& result, const TEvaluationContext& c) {
  // Dispatches by function code. A code that no case and no range covers leaves result untouched,
  // so a new function has to be added here as well as in its group.
  switch (node.Code) {
    case fnSum:
    case fnRunSum:
    case fnCount:
    case fnMin:
    case fnMax:
    case fnAvg:
    case fnStdDev: {
      // The argument as it is: the SQL engine accumulates it in its own type.
      const TResultPtr a = Arg(node, 0, c);
      // The type must be taken over together with the value, since CopyValue copies only size,
      // bytes and NULL state.
      result.DataType = a->DataType;
      result.SubType = a->SubType;
      result.TypeExtra = a->TypeExtra;
      CopyValue(result, *a);
      break;
    }
    case fnUpper:
    case fnLower:
    case fnSubstring:
    case fnReplace:
    case fnPosition:
    case fnOccurs:
    case fnTrimLeading:
    case fnTrimTrailing:
    case fnTrimBoth:
    case fnLength:
    case fnLeft:
    case fnRight:
    case fnRepeat:
    case fnConcat:
      TextFunction(node, result, c);
      break;
    case fnCast: {
      const TResultPtr a = Arg(node, 0, c);
      // The target type is the one result already carries; only the source value comes from the
      // argument.
      AssignCastValue(result, *a);
      break;
    }
    case fnExtractYear:
    case fnExtractMonth:
    case fnExtractWeek:
    case fnExtractDay:
    case fnExtractDayOfWeek:
    case fnExtractDayOfYear:
    case fnExtractHour:
    case fnExtractMinute:
    case fnExtractSecond:
    case fnExtractMSecond: {
      const TResultPtr a = Arg(node, 0, c);
      ExtractDatePart(node, *a, result);
      break;
    }
    case fnYearsFromMSecs:
    case fnDaysFromMSecs:
    case fnHoursFromMSecs:
    case fnMinsFromMSecs:
    case fnSecsFromMSecs:
    case fnMSecsFromMSecs:
      MSecsFunction(node, result, c);
      break;
    case fnIf:
    case fnCoalesce:
    case fnIfNull:
      ChoiceFunction(node, result, c);
      break;
    case fnTextSearch:
    case fnTextOccurs:
    case fnLastAutoInc:
    case fnIdentCurrent:
      TableFunction(node, result, c);
      break;
    case fnCustom:
      EvaluateCustomFunction(node, result, c);
      break;
    default:
      // Relies on the numeric codes lying between fnAbs and fnTruncate; a numeric function
      // numbered outside them would never be reached.
      if (node.Code >= fnAbs && node.Code <= fnTruncate) NumericFunction(node, result, c);
      break;
  }
}

// Brings each of the three date and time types into one form, a day number and the milliseconds of
// that day, checks it once and then decodes it. NULL, other types and values out of range give
// NULL.
void ExtractDatePart(const TExpToken& function, const TExpToken& argument, TExpToken& result) {
  if (argument.IsNull) return SetNull(result);
  TTimeStamp stamp;
  switch (argument.DataType) {
    case dtDate:
      // A plain date gets time 0, so its hour, minute, second and millisecond are 0.
      stamp = {0, argument.Int32Value()};
      break;
    case dtTime:
      // A plain time has no day; DateDelta fills the place so that the value can be decoded like
      // the others.
      stamp = {argument.Int32Value(), DateDelta};
      break;
    case dtTimeStamp: {
      // A time stamp is a count of milliseconds in a double. With 86400000 to a day, 176400000
      // splits into day 2 and 3600000 milliseconds, which is 1 o'clock. Negative counts are
      // refused because the remainder would be negative too, and the day is tested before it is
      // cut to 32 bits.
      const auto ms = RoundExtendedToInt64(argument.DoubleValue());
      if (!ms || *ms < 0 || *ms / MSecsPerDay > INT32_MAX) return SetNull(result);
      stamp = {static_cast<int32_t>(*ms % MSecsPerDay), static_cast<int32_t>(*ms / MSecsPerDay)};
      break;
    }
    default:
      return SetNull(result);
  }
  // Must stand before the conversion: the decoding below is done without any check of its own
  // here.
  if (stamp.Date < 1 || stamp.Date > MaxDateNumber || stamp.Time < 0 || stamp.Time >= MSecsPerDay)
    return SetNull(result);
  const TDateTime value = TimeStampToDateTime(stamp);
  uint16_t year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
  int32_t part = 0;
  switch (function.Code) {
    case fnExtractYear:
      part = year;
      break;
    case fnExtractMonth:
      part = month;
      break;
    case fnExtractWeek:
      part = IsoWeekOfYear(value);
      break;
    case fnExtractDay:
      part = day;
      break;
    case fnExtractDayOfWeek:
      part = IsoDayOfWeek(value);
      break;
    case fnExtractDayOfYear:
      part = DayOfYear(value);
      break;
    case fnExtractHour:
      part = hour;
      break;
    case fnExtractMinute:
      part = minute;
      break;
    case fnExtractSecond:
      part = second;
      break;
    // Any other code yields the milliseconds; from EvaluateFunction only fnExtractMSecond gets
    // this far.
    default:
      part = msec;
      break;
  }
  result.SetInt32Value(part);
  result.IsNull = false;
}

// Calls a custom function through the engine. The arguments are evaluated first, because the
// record can be allocated only when all their sizes are known; then each is written with a field
// definition that describes it. Without an engine, or when the engine does not know the name,
// result is left as it is.
void EvaluateCustomFunction(const TExpToken& function, TExpToken& result, const TEvaluationContext& c) {
  TDataEngine* engine = DataEngine();
  if (engine == nullptr || engine->FindCustomFunction(function.Text) == nullptr) return;
  TCustomFunctionCall call;
  call.Name = UpperCase(function.Text);
  TCustomFunctionDefinition definition;
  TCustomFunctionCatalog* catalog = CustomFunctionCatalog();
  // The call's own arguments and type apply unless the catalog has a definition. If that
  // definition lists more arguments than the call has, Arg raises an error for the first one
  // absent.
  size_t count = function.Arguments.size();
  call.ResultType = function.DataType;
  if (catalog && catalog->FindCustomFunctionDefinition(function.Text, definition)) {
    count = definition.Arguments.size();
    call.ResultType = definition.ResultType;
  }
  count = std::min(count, kMaxCustomArguments);

  std::vector<TResultPtr> arguments;
  arguments.reserve(count);
  size_t recordSize = 0;
  for (size_t i = 0; i < count; ++i) {
    arguments.push_back(Arg(function, i, c));
    // Each field takes one flag byte and then its value: values of 4 and 11 bytes lie at offsets 0
    // and 5 and make a record of 17 bytes.
    recordSize += static_cast<size_t>(arguments.back()->ValueSize()) + 1;
  }
  if (recordSize > kMaxParameterRecord) return SetNull(result);

  call.ArgumentCount = static_cast<uint16_t>(count);
  // The zero fill matters for texts: what a trimmed text does not cover in its field stays zero.
  call.Parameters.assign(recordSize, 0);
  size_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    const TExpToken& a = *arguments[i];
    const auto size = static_cast<size_t>(a.ValueSize());
    TFieldDefinition field;
    field.FieldNo = static_cast<uint16_t>(i + 1);
    field.DataType = a.DataType;
    field.SubType = a.SubType;
    field.Size = field.DataSize = static_cast<uint16_t>(size);
    field.Decimals = field.DataDecimals = a.TypeExtra;
    field.Offset = static_cast<uint16_t>(offset);
    // The definition is stored as a byte image of fixed size, which TCustomFunctionCall::Field
    // turns back into a definition.
    call.FieldDefinitions.emplace_back(TFieldDefinition::ImageSize, 0);
    field.SaveImage(call.FieldDefinitions.back().data());

    // The flag is 1 for a value and 0 for NULL. The bytes of the value are copied in both cases,
    // so a reader has to look at the flag first.
    uint8_t flag = a.IsNull ? 0 : 1;
    uint8_t* value = call.Parameters.data() + offset + 1;
    // Texts that are not fixed-length lose their trailing spaces, and one of spaces only is passed
    // as NULL. Removing single bytes from the end is possible because a space is never a trail
    // byte in code page 932.
    if (a.DataType == dtString && a.SubType != stFixedChar) {
      std::string_view text = a.StringValue();
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      if (text.empty()) flag = 0;
      std::memcpy(value, text.data(), std::min(text.size(), size));
    } else {
      std::memcpy(value, a.Value(), size);
    }
    call.Parameters[offset] = flag;
    offset += size + 1;
  }
  arguments.clear();  // back to the pool before the hook runs

  int32_t code = 0;
  engine->DoCustomFunction(call, code);
  if (!call.Result) return SetNull(result);
  // The returned bytes are taken over as they are, and their count becomes the value size. The
  // data type of result is not changed, so the hook must deliver the bytes in the form of that
  // type.
  result.SetValueSize(static_cast<int32_t>(std::min<size_t>(call.Result->size(), INT32_MAX)));
  if (result.ValueSize() > 0) std::memcpy(result.Value(), call.Result->data(), static_cast<size_t>(result.ValueSize()));
  result.IsNull = false;
}

// An index out of range or an image that is too short gives a default definition instead of an
// error.
TFieldDefinition TCustomFunctionCall::Field(size_t i) const {
  TFieldDefinition field;
  if (i < FieldDefinitions.size() && FieldDefinitions[i].size() >= TFieldDefinition::ImageSize)
    field.LoadImage(FieldDefinitions[i].data());
  return field;
}

