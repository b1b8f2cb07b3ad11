/*
 * Binds and type-checks expression trees before evaluation: CheckExpression walks a tree from its
 * root, sets the Parent links, resolves columns through the caller's resolver and derives result
 * type, subtype, scale and value size from the operands upwards. A mismatch ends the walk with an
 * engine error naming the place held in TCheckContext. The walk also edits the tree: date texts
 * beside date operands become date values, and bare Boolean terms become comparisons with True
 * when the context asks for it. Operands come before their parent, which reads the types they have
 * just been given. The remaining functions are tests of tree shape and readers that turn a node's
 * stored bytes into numbers.
 */
#include "engine/expr/SemanticChecker.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExprServices.h"
#include "engine/expr/ValueConversion.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/text/Cp932.h"

namespace {

// Bounds the length argument of a string, which a wide string counts twice, and the size of a
// bytes type. A string's terminator comes on top, so a length of 512 gives a value size of 513.
constexpr int32_t kMaxCastLength = 512;

// Used in mismatch messages. Kinds not named here, such as predicates and sub-selects, give an
// empty word.
const char* KindWord(const TExpToken& node) {
  switch (node.Kind) {
    case nkUnary:
    case nkBinary:
      return "expression";
    case nkColumn:
      return "column";
    case nkConstant:
      return "constant";
    case nkFunction:
      return "function";
    default:
      return "";
  }
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Subtype and scale are cleared so that whatever the node held before does not survive under the
// new type.
void SetResult(TExpToken& node, uint8_t type, int32_t size) {
  node.DataType = type;
  node.SubType = 0;
  node.TypeExtra = 0;
  node.SetValueSize(size);
}

// Takes over the type description only; the value and the null flag of the node stay as they are.
void SameAs(TExpToken& node, const TExpToken& source) {
  node.DataType = source.DataType;
  node.SubType = source.SubType;
  node.TypeExtra = source.TypeExtra;
  node.SetValueSize(source.ValueSize());
}

// A text function's result: a memo for a BLOB argument, else the argument's type.
void TextResultOf(TExpToken& node, const TExpToken& source) {
  if (source.DataType == dtBlob) {
    node.DataType = dtBlob;
    node.SubType = stMemo;
  } else {
    node.DataType = source.DataType;
    node.SubType = source.SubType;
  }
  // The scale is dropped because a text result has none. The source's size is kept even where the
  // result will be shorter: LEFT(x, 3) of a text with value size 11 still reports 11.
  node.TypeExtra = 0;
  node.SetValueSize(source.ValueSize());
}

// Callers add sizes in 64 bits so that two large ones cannot wrap before the clamp. The lower
// bound of 1 leaves room for the terminator of an empty text.
int32_t ClampTextSize(int64_t size) {
  return static_cast<int32_t>(std::clamp<int64_t>(size, 1, kMaxExpTextSize));
}

// The functions that check every argument before testing any: a fault inside a later argument
// (an unknown column) is what they report, not a type mismatch of an earlier one. CAST checks
// its expression only (its length and scale are not expressions), a custom function as many
// arguments as it is registered with.
bool ChecksArgumentsFirst(uint8_t code) {
  // Tests ranges of codes, so it depends on the numeric order of the fn constants: a new function
  // code placed inside or outside these ranges changes when its arguments are checked.
  return (code >= fnSum && code <= fnStdDev) || code == fnUpper || code == fnLower ||
         (code >= fnSubstring && code <= fnIdentCurrent && code != fnCast);
}

// One walk over one tree. Each Check routine first checks the operands it needs, then tests their
// types, then writes the node's own result type, so a parent finds its operands finished.
class TChecker {
 public:
  explicit TChecker(const TCheckContext& context) : c_(context) {}

  void Check(TExpToken* node, TExpToken* parent);

 private:
  // Must not return: callers go on to use the operand they have just tested, without a branch of
  // their own for the failed case.
  [[noreturn]] void Raise(const std::string& message) const { c_.Raise(message + " in " + c_.Place); }

  // Turns a missing operand into an error message, so that the operator routines can work with
  // references.
  TExpToken& Child(TExpToken* child, const TExpToken& node) const {
    if (child == nullptr) Raise("Operand missing for " + Quoted(node.Text) + " operator");
    return *child;
  }
  // For required arguments. Optional ones, such as the FOR part of SUBSTRING, are read with
  // GetArgument directly and tested for null.
  TExpToken& Arg(TExpToken& node, size_t i) const {
    TExpToken* a = node.GetArgument(i);
    if (a == nullptr) Raise("Argument missing for " + UpperCase(node.Text) + " function");
    return *a;
  }
  // Binds a single argument on demand, for nodes whose arguments CheckFunction has not already
  // checked as a group.
  TExpToken& CheckArg(TExpToken& node, size_t i) {
    TExpToken& a = Arg(node, i);
    Check(&a, &node);
    return a;
  }

  void CheckUnary(TExpToken& node);
  void CheckBinary(TExpToken& node);
  void CheckWildcard(TExpToken& node);
  [[noreturn]] void RaiseOperandMismatch(const TExpToken& left, const TExpToken& right) const;
  void CheckColumn(TExpToken& node);
  void CheckSubSelect(TExpToken& node);
  void CheckPredicate(TExpToken& node);
  void CheckFunction(TExpToken& node);
  void CheckCast(TExpToken& node);
  void CheckExtract(TExpToken& node);
  void CheckRepeat(TExpToken& node);
  void CheckCustomFunction(TExpToken& node);
  void RewriteRule(TExpToken& node) const;

  // Type tests with the caller's AllowUnknown.
  bool IsString(const TExpToken& n) const { return IsStringType(n.DataType, n.SubType, c_.AllowUnknown); }
  bool IsNumeric(const TExpToken& n) const { return IsNumericType(n.DataType, n.SubType, c_.AllowUnknown); }
  bool IsInteger(const TExpToken& n) const { return IsIntegerType(n.DataType, n.SubType, c_.AllowUnknown); }
  bool IsDateTime(const TExpToken& n) const { return IsDateTimeType(n.DataType, n.SubType, c_.AllowUnknown); }

  // Held by reference, so the context has to outlive the checker; CheckExpression uses a temporary
  // checker within a single statement.
  const TCheckContext& c_;
};

// Makes a Boolean term standing alone as a condition into "term = True". It reads DataType and
// Parent, so it has to run after the node's type is known and its Parent link is set.
void TChecker::RewriteRule(TExpToken& node) const {
  if (!c_.RewriteBooleans || node.DataType != dtBoolean) return;
  const TExpToken* parent = node.Parent;
  // A term counts as a condition at the root or directly under NOT, AND or OR. After the rewrite
  // the term's parent is an = node, so checking the same tree a second time does not wrap it
  // again.
  if (parent == nullptr ||
      ((parent->Kind == nkUnary || parent->Kind == nkBinary) &&
       (parent->Code == opNot || parent->Code == opAnd || parent->Code == opOr)))
    RewriteBareBoolean(node);
}

void TChecker::Check(TExpToken* node, TExpToken* parent) {
  if (node == nullptr) return;
  // Set before the kind is examined, because RewriteRule decides by the parent.
  node->Parent = parent;
  switch (node->Kind) {
    case nkUnary:
      CheckUnary(*node);
      break;
    case nkBinary:
      CheckBinary(*node);
      break;
    case nkWildcard:
      CheckWildcard(*node);
      break;
    case nkColumn:
      CheckColumn(*node);
      break;
    case nkConstant:
      // A constant already has its type; all that may be left to do is the rewrite, which turns a
      // lone True used as a filter into True = True.
      RewriteRule(*node);
      break;
    case nkSubSelect:
      CheckSubSelect(*node);
      break;
    case nkPredicate:
      CheckPredicate(*node);
      break;
    case nkFunction:
      CheckFunction(*node);
      break;
    default:
      break;
  }
}

// Result type and subtype come from the operator tables, the scale from the operand.
void TChecker::CheckUnary(TExpToken& node) {
  TExpToken& operand = Child(node.Left, node);
  Check(&operand, &node);
  if (!UnaryOperandAllowed(node.Code, operand.DataType, c_.AllowUnknown))
    Raise("Type mismatch between " + Quoted(node.Text) + " operator and " + Quoted(operand.Text));
  node.DataType = UnaryResultType(node.Code, operand.DataType);
  node.SubType = UnaryResultSubType(node.Code, operand.DataType, operand.SubType);
  node.TypeExtra = operand.TypeExtra;
  const int32_t fixed = FixedValueSize(node.DataType);
  // An operator that changes the type takes the new type's fixed size. If the type is unchanged,
  // or has no fixed size (a negative FixedValueSize), the operand's own size is passed on.
  node.SetValueSize(fixed >= 0 && node.DataType != operand.DataType ? fixed : operand.ValueSize());
}

// The references to both operands stay good throughout, since checking rewrites a node in place
// and does not replace it under its parent.
void TChecker::CheckBinary(TExpToken& node) {
  TExpToken& left = Child(node.Left, node);
  TExpToken& right = Child(node.Right, node);
  Check(&left, &node);
  Check(&right, &node);
  // Has to come before the type test, which would otherwise see a date beside a string. Both
  // directions are tried, and at most one changes anything: once a text has become a date, neither
  // operand is a string constant beside a date any more.
  CoerceDateConstant(c_, left, right);
  CoerceDateConstant(c_, right, left);
  if (!OperandTypesAllowed(node.Code, left.DataType, left.SubType, right.DataType, right.SubType, c_.AllowUnknown))
    RaiseOperandMismatch(left, right);
  node.DataType = BinaryResultType(node.Code, left.DataType, right.DataType);
  node.SubType = BinaryResultSubType(node.Code, left.DataType, left.SubType, right.DataType, right.SubType);
  node.TypeExtra = 0;
  const bool text = (left.DataType == dtString || left.DataType == dtBlob) &&
                    (right.DataType == dtString || right.DataType == dtBlob);
  if (node.Code == opAdd && text) {
    // Each value size includes a terminator and the result needs just one: sizes 3 and 4 (two and
    // three bytes of text) give 3 + 4 - 1 = 6.
    node.SetValueSize(ClampTextSize(int64_t{left.ValueSize()} + right.ValueSize() - 1));
    return;
  }
  // The result keeps the finer of the two scales: operands with scales 2 and 4 give 4.
  if (node.DataType == dtBCD) node.TypeExtra = std::max(left.TypeExtra, right.TypeExtra);
  const int32_t fixed = FixedValueSize(node.DataType);
  // A type without a fixed size leaves the value size the node already had.
  if (fixed >= 0) node.SetValueSize(fixed);
}

// Only the preparation makes wildcard comparisons, but a prepared tree is checked again where
// it is installed (a filter sent to a server is): its operands are bound and tested as those
// of the comparison it came from, and it compares texts only.
void TChecker::CheckWildcard(TExpToken& node) {
  // Works unchanged because the node carries the code of = or <> and its operands in Left and
  // Right, and the result is the type of that comparison.
  CheckBinary(node);
  const TExpToken& left = *node.Left;
  const TExpToken& right = *node.Right;
  // Needed in addition to the test in CheckBinary, which also lets = and <> compare operands that
  // are not texts.
  if (!IsString(left) || !IsString(right)) RaiseOperandMismatch(left, right);
}

void TChecker::RaiseOperandMismatch(const TExpToken& left, const TExpToken& right) const {
  Raise("Type mismatch between " + std::string(KindWord(left)) + " " + Quoted(left.Text) + " and " +
        KindWord(right) + " " + Quoted(right.Text));
}

// The resolver gives the column its type, which is why the Boolean rewrite comes last.
void TChecker::CheckColumn(TExpToken& node) {
  // The star of COUNT(*) names no single column and is left alone. Without a resolver the node
  // keeps the type it came with, and no rewrite takes place.
  if (node.ColumnName == "*" || c_.Resolver == nullptr) return;
  if (!c_.Resolver->ResolveColumn(node))
    Raise("Invalid column name " + Quoted(node.ColumnName) + " or table correlation name " +
          Quoted(node.CorrelationName) + " specified");
  RewriteRule(node);
}

// A sub-select used as a value takes the type of its selected column, which the SQL side writes
// into the node. More than one selected column is refused because there would be no single type to
// compare with.
void TChecker::CheckSubSelect(TExpToken& node) {
  TSubSelectServices* services = SubSelectServices();
  if (services == nullptr || node.SubQuery == nullptr)
    c_.Raise("Sub-select queries are not available without an SQL statement in " + c_.Place);
  if (services->SelectedColumnCount(node.SubQuery) > 1) c_.Raise("More than 1 column for sub-select  specified in " + c_.Place);
  if (!services->ResolveColumn(node.SubQuery, node))
    Raise("Invalid column name " + Quoted(node.ColumnName) + " or table correlation name " +
          Quoted(node.CorrelationName) + " specified");
}

// Predicates keep their operands in Arguments, with the tested value at index 0. Once the operands
// pass, the result is a Boolean.
void TChecker::CheckPredicate(TExpToken& node) {
  const std::string op = UpperCase(node.Text);
  const auto mismatch = [&](const TExpToken& argument) {
    Raise("Type mismatch between " + op + " operator and expression " + Quoted(argument.Text));
  };
  switch (node.Code) {
    case opLike:
    case opNotLike: {
      TExpToken& value = CheckArg(node, 0);
      TExpToken& pattern = CheckArg(node, 1);
      TExpToken* escape = node.GetArgument(2);
      // All parts of LIKE are bound before any type is tested, so an unknown column in the pattern
      // is reported ahead of a mismatch in the value.
      if (escape) Check(escape, &node);
      if (!IsString(value)) mismatch(value);
      if (!IsString(pattern)) mismatch(pattern);
      if (escape) {
        // Length is counted in characters, not bytes, so a two-byte character is accepted as the
        // escape. A count of zero also passes.
        if (escape->Kind != nkConstant || escape->DataType != dtString || mbcs::CharCount(escape->StringValue()) > 1)
          Raise("ESCAPE clause of " + op + " operator must be a character constant, instead found " +
                Quoted(escape->Text));
      }
      break;
    }
    case opInList:
    case opNotInList:
    case opBetween:
    case opNotBetween: {
      TExpToken& value = CheckArg(node, 0);
      // Items are handled one at a time from index 1, each against the value and not against its
      // neighbours. For BETWEEN these are the two bounds.
      for (size_t i = 1; i < node.Arguments.size(); ++i) {
        TExpToken& item = CheckArg(node, i);
        // Lets a date column be compared with quoted dates in the list. The conversion goes one
        // way, from the value's type to the item.
        CoerceDateConstant(c_, value, item);
        if (!TypesCompatible(value.DataType, value.SubType, item.DataType, item.SubType, c_.AllowUnknown))
          mismatch(item);
      }
      break;
    }
    case opInSelect:
    case opNotInSelect: {
      TExpToken& value = CheckArg(node, 0);
      TExpToken& subSelect = CheckArg(node, 1);
      // The sub-select has its column's type by now, because CheckArg went through CheckSubSelect.
      if (!TypesCompatible(value.DataType, value.SubType, subSelect.DataType, subSelect.SubType, c_.AllowUnknown))
        mismatch(subSelect);
      break;
    }
    default:
      // Other predicate codes keep the result type they came with.
      return;
  }
  SetResult(node, dtBoolean, 2);
}

// Tests argument types by function code and sets the result type. The stringArg, numericArg and
// integerArg helpers test but do not bind, so they rely on the arguments having been checked in
// the loop below.
void TChecker::CheckFunction(TExpToken& node) {
  const std::string name = UpperCase(node.Text);
  // Null entries pass through here without an error, as Check ignores them; Arg reports those that
  // a function requires.
  if (ChecksArgumentsFirst(node.Code))
    for (TExpToken* a : node.Arguments) Check(a, &node);
  const auto raise = [&](const std::string& message) { Raise(message); };
  const auto stringArg = [&](size_t i, const std::string& message) -> TExpToken& {
    TExpToken& a = Arg(node, i);
    if (!IsString(a)) raise(message);
    return a;
  };
  const auto numericArg = [&](size_t i, const std::string& message) -> TExpToken& {
    TExpToken& a = Arg(node, i);
    if (!IsNumeric(a)) raise(message);
    return a;
  };
  const auto integerArg = [&](size_t i, const std::string& message) -> TExpToken& {
    TExpToken& a = Arg(node, i);
    if (!IsInteger(a)) raise(message);
    return a;
  };
  const std::string mathMessage = name + " function must contain a numeric expression";

  switch (node.Code) {
    case fnSum:
    case fnRunSum: {
      TExpToken& a = numericArg(0, name + " aggregate function must contain a numeric expression");
      // Sums get the next wider integer, since a total soon outgrows its terms: smallint and word
      // add up to an integer, integer to a 64-bit one. Other numeric types keep their own type and
      // scale.
      if (a.DataType == dtSmallInt || a.DataType == dtWord)
        SetResult(node, dtInteger, 4);
      else if (a.DataType == dtInteger)
        SetResult(node, dtLargeInt, 8);
      else
        SameAs(node, a);
      break;
    }
    case fnCount:
      // Any type can be counted; the argument just has to be there.
      Arg(node, 0);
      SetResult(node, dtInteger, 4);
      break;
    case fnMin:
    case fnMax: {
      TExpToken& a = Arg(node, 0);
      // Plain strings are accepted here but BLOBs are not, unlike in the text functions, which go
      // by IsString.
      const bool text = a.DataType == dtString || (c_.AllowUnknown && a.DataType == dtUnknown);
      if (!IsNumeric(a) && !IsDateTime(a) && !text)
        raise(name + " aggregate function must contain a string, numeric, date, time, or timestamp expression");
      SameAs(node, a);
      // The largest value of an autoincrement column is an ordinary number, so the result must not
      // carry that subtype.
      if (node.SubType == stAutoInc) node.SubType = 0;
      break;
    }
    case fnAvg: {
      TExpToken& a = Arg(node, 0);
      if (!IsNumeric(a) && !IsDateTime(a))
        raise(name + " aggregate function must contain a numeric, date, time, or timestamp expression");
      // The mean of integers is seldom whole: 1 and 2 average 1.5, hence a float. Other types keep
      // their own, so the average of dates is a date.
      if (IsIntegerType(a.DataType, 0, false))
        SetResult(node, dtFloat, 8);
      else
        SameAs(node, a);
      break;
    }
    case fnStdDev:
      numericArg(0, name + " aggregate function must contain a numeric expression");
      SetResult(node, dtFloat, 8);
      break;
    case fnUpper:
    case fnLower:
      TextResultOf(node, stringArg(0, name + " function must contain a string or memo expression"));
      break;
    case fnSubstring: {
      TExpToken& text = stringArg(0, "Expression argument of SUBSTRING function must be a string or memo expression");
      integerArg(1, "FROM argument of SUBSTRING function must be an integer expression");
      if (node.GetArgument(2)) integerArg(2, "FOR argument of SUBSTRING function must be an integer expression");
      TextResultOf(node, text);
      break;
    }
    case fnReplace: {
      stringArg(0, "Search argument of REPLACE function must be a string or memo expression");
      stringArg(1, "WITH argument of REPLACE function must be a string or memo expression");
      TextResultOf(node, stringArg(2, "IN argument of REPLACE function must be a string or memo expression"));
      break;
    }
    case fnPosition:
      stringArg(0, "Search argument of POS function must be a string or memo expression");
      stringArg(1, "IN argument of POS function must be a string or memo expression");
      SetResult(node, dtInteger, 4);
      break;
    case fnOccurs:
      stringArg(0, "Search argument of OCCURS function must be a string or memo expression");
      stringArg(1, "IN argument of OCCURSs function must be a string or memo expression");
      SetResult(node, dtInteger, 4);
      break;
    case fnTrimLeading:
    case fnTrimTrailing:
    case fnTrimBoth:
      stringArg(0, "Trim character argument of TRIM function must be a string or memo expression");
      TextResultOf(node, stringArg(1, "FROM argument of TRIM function must be a string or memo expression"));
      break;
    case fnLength:
      stringArg(0, "LENGTH function must contain a string or memo expression");
      SetResult(node, dtInteger, 4);
      break;
    case fnLeft:
    case fnRight: {
      TExpToken& text = stringArg(0, "First argument of " + name + " function must contain a string or memo expression");
      integerArg(1, "FOR argument of " + name + " function must be an integer expression");
      TextResultOf(node, text);
      break;
    }
    case fnRepeat:
      CheckRepeat(node);
      break;
    case fnConcat: {
      TExpToken& a = stringArg(0, "First argument of CONCAT function must contain a string or memo expression");
      TExpToken& b = stringArg(1, "Second argument of CONCAT function must contain a string or memo expression");
      // The same type and size rules as + on two texts in CheckBinary; a change to one belongs in
      // the other as well.
      node.DataType = BinaryResultType(opAdd, a.DataType, b.DataType);
      node.SubType = BinaryResultSubType(opAdd, a.DataType, a.SubType, b.DataType, b.SubType);
      node.TypeExtra = 0;
      node.SetValueSize(ClampTextSize(int64_t{a.ValueSize()} + b.ValueSize() - 1));
      break;
    }
    case fnCast:
      CheckCast(node);
      break;
    case fnExtractYear:
    case fnExtractMonth:
    case fnExtractWeek:
    case fnExtractDay:
    case fnExtractDayOfWeek:
    case fnExtractDayOfYear:
    case fnExtractHour:
    case fnExtractMinute:
    case fnExtractSecond:
    case fnExtractMSecond:
      CheckExtract(node);
      break;
    case fnYearsFromMSecs:
    case fnDaysFromMSecs:
    case fnHoursFromMSecs:
    case fnMinsFromMSecs:
    case fnSecsFromMSecs:
    case fnMSecsFromMSecs:
      numericArg(0, node.Text + " function must contain a numeric expression");
      SetResult(node, dtInteger, 4);
      break;
    case fnIf: {
      TExpToken& condition = Arg(node, 0);
      Arg(node, 1);
      Arg(node, 2);
      // A bare Boolean column passes here as it is: its parent is a function, so RewriteRule does
      // not wrap it.
      if (condition.DataType != dtBoolean) raise("First argument of IF function must be a boolean expression");
      // The result arguments start at index 1; the condition plays no part in the result type.
      CheckResultArguments(c_, "IF", node, 1);
      break;
    }
    case fnCoalesce:
      for (size_t i = 0; i < node.Arguments.size(); ++i) Arg(node, i);
      CheckResultArguments(c_, "COALESCE", node, 0);
      break;
    case fnIfNull:
      for (size_t i = 0; i < 3; ++i) Arg(node, i);
      // Argument 0 is the value being tested, so its type is not compared with those of the two
      // results.
      CheckResultArguments(c_, "IFNULL", node, 1);
      break;
    case fnAbs:
      SameAs(node, numericArg(0, "ABS function must contain a numeric expression"));
      break;
    case fnRound:
    case fnTruncate: {
      const bool round = node.Code == fnRound;
      TExpToken& a = numericArg(0, round ? "Source argument of ROUND function must be a numeric expression"
                                         : "First argument of TRUNCATE function must be a numeric expression");
      if (node.GetArgument(1))
        integerArg(1, round ? "Decimal places argument of ROUND function must be an integer expression"
                            : "Decimal places argument of TRUNCATE function must be an integer expression");
      SameAs(node, a);
      break;
    }
    case fnMod: {
      TExpToken& a = integerArg(0, "First MOD function argument must contain an integer expression");
      TExpToken& b = integerArg(1, "Second MOD function argument must contain an integer expression");
      node.DataType = BinaryResultType(opMod, a.DataType, b.DataType);
      node.SubType = BinaryResultSubType(opMod, a.DataType, a.SubType, b.DataType, b.SubType);
      node.TypeExtra = 0;
      // Both arguments are integers, so the result is a 64-bit, 32-bit or 16-bit one, of 8, 4 or 2
      // bytes.
      node.SetValueSize(node.DataType == dtLargeInt ? 8 : node.DataType == dtInteger ? 4 : 2);
      break;
    }
    case fnACos:
    case fnASin:
    case fnATan:
    case fnCos:
    case fnCot:
    case fnDegrees:
    case fnExp:
    case fnLog:
    case fnLog10:
    case fnRadians:
    case fnSin:
    case fnSqrt:
    case fnTan:
      numericArg(0, mathMessage);
      SetResult(node, dtFloat, 8);
      break;
    case fnATan2:
      numericArg(0, "First argument of ATAN2 function must be a numeric expression");
      numericArg(1, "Second argument of ATAN2 function must contain a numeric expression");
      SetResult(node, dtFloat, 8);
      break;
    case fnCeiling:
    case fnFloor:
      numericArg(0, mathMessage);
      SetResult(node, dtLargeInt, 8);
      break;
    case fnPi:
      SetResult(node, dtFloat, 8);
      break;
    case fnPower:
      numericArg(0, "First argument of POWER function must be a numeric expression");
      numericArg(1, "Second argument of POWER function must contain a numeric expression");
      SetResult(node, dtFloat, 8);
      break;
    case fnRand:
      if (node.GetArgument(0)) integerArg(0, "Seed argument of RAND function must be an integer expression");
      SetResult(node, dtFloat, 8);
      break;
    case fnSign:
      numericArg(0, "SIGN function must contain a numeric expression");
      SetResult(node, dtInteger, 4);
      break;
    case fnTextSearch:
    case fnTextOccurs: {
      const bool search = node.Code == fnTextSearch;
      stringArg(0, search ? "Search argument of TEXTSEARCH function must be a string or memo"
                          : "Search argument of TEXTOCCURS function must be a string or memo");
      TExpToken& column = Arg(node, 1);
      // A text expression is not enough: the search needs an actual column, so the node kind is
      // tested too.
      if (!IsString(column) || column.Kind != nkColumn)
        raise(search ? "Column argument of TEXTSEARCH function must be a string or memo column"
                     : "Column argument of TEXTOCCURS function must be a string or memo column");
      if (search) {
        SetResult(node, dtBoolean, 2);
        // The result is Boolean, so a search standing alone as a condition is rewritten like a
        // Boolean column.
        RewriteRule(node);
      } else {
        SetResult(node, dtInteger, 4);
      }
      break;
    }
    case fnLastAutoInc:
    case fnIdentCurrent: {
      TExpToken& table = Arg(node, 0);
      // The name has to be known during the check, because the table is registered with the
      // resolver right here and the node keeps what AddSourceTable returns.
      if (table.Kind != nkConstant || table.DataType != dtString)
        raise("Table name argument of " + name + " function must be a string constant");
      SetResult(node, dtInteger, 4);
      if (c_.Resolver) node.SourceTable = c_.Resolver->AddSourceTable(table.StringValue());
      break;
    }
    case fnCustom:
      CheckCustomFunction(node);
      break;
    default:
      break;
  }
}

// Only a constant count gives an exact size; with any other count the result keeps the size of the
// source text.
void TChecker::CheckRepeat(TExpToken& node) {
  TExpToken& text = Arg(node, 0);
  if (!IsString(text)) Raise("First argument of REPEAT function must contain a string or memo expression");
  TExpToken& count = Arg(node, 1);
  if (!IsInteger(count)) Raise("FOR argument of REPEAT function must be an integer expression");
  TextResultOf(node, text);
  if (count.Kind != nkConstant) return;
  // Read in 64 bits: a count of 4294967297 cut to 32 bits would look like 1 and pass the limit. A
  // NULL count is sized as zero repetitions, and so is a negative one.
  const int64_t n = count.IsNull ? 0 : NodeValueAsInt64(count.DataType, count.Value());
  const int64_t length = int64_t{text.ValueSize()} - 1;
  const int64_t times = std::max<int64_t>(n, 0);
  // Tested before multiplying: a 64-bit count would overflow the product.
  if (length > 0 && times > (kMaxExpTextSize - 1) / length)
    Raise("Result of REPEAT function must not be longer than " + std::to_string(kMaxExpTextSize - 1) + " bytes");
  // A text with value size 3 repeated 5 times gives 2 * 5 + 1 = 11: ten bytes of text and one
  // terminator.
  const int64_t size = length * times + 1;
  node.SetValueSize(static_cast<int32_t>(std::max<int64_t>(size, 1)));
}

// The target type is already in node.DataType when the check starts; what remains is to test the
// conversion and to settle length and scale.
void TChecker::CheckCast(TExpToken& node) {
  TExpToken& a = CheckArg(node, 0);
  // An untyped NULL has no value to convert, so it can be cast to any target without a type test.
  const bool nullConstant = a.Kind == nkConstant && a.IsNull && a.DataType == dtUnknown;
  if (!nullConstant) {
    // A BLOB is cast by copying its bytes, which only a text, BLOB or bytes target can take as
    // they are: its bytes read as a number, date or time would be no value at all.
    const bool rawOnly = a.DataType == dtBlob && node.DataType != dtString && node.DataType != dtBlob &&
                         node.DataType != dtBytes && node.DataType != dtVarBytes;
    // An operand of unknown type passes only if the caller allows unknowns, and is then judged by
    // the target type alone.
    const bool allowed = a.DataType == dtUnknown ? c_.AllowUnknown && CanConvertType(node.DataType, dtUnknown, true)
                                                 : CanConvertType(a.DataType, node.DataType, c_.AllowUnknown);
    if (!allowed || rawOnly)
      Raise("Type mismatch between " + std::string(KindWord(a)) + " " + Quoted(a.Text) + " and AS argument");
  }
  // Runs after the expression is checked, because a target without a length argument takes its
  // size from the expression.
  CheckTypeLengthScale(c_, node);
  RewriteRule(node);
}

void TChecker::CheckExtract(TExpToken& node) {
  TExpToken& a = Arg(node, 0);
  const std::string message = "FROM argument of EXTRACT function must be a date, time, or timestamp expression";
  // A text is converted in place, and the first of date, time and timestamp that can read it
  // decides the type.
  if (a.DataType == dtString) {
    const std::string text(a.StringValue());
    bool converted = false;
    for (const uint8_t type : {dtDate, dtTime, dtTimeStamp}) {
      // Filled afresh for each type, since the conversion works in this buffer and replaces the
      // text with the binary value. The last byte is left zero, so the text is terminated however
      // long it was.
      std::array<char, ValueTextBufferSize> buffer{};
      std::memcpy(buffer.data(), text.data(), std::min(text.size(), buffer.size() - 1));
      if (!ConvertSQLDateTimeText(type, buffer.data())) continue;
      const int32_t size = FixedValueSize(type);
      // The whole storage is cleared first, so that no bytes of the longer text remain behind the
      // shorter binary value.
      std::memset(a.Value(), 0, static_cast<size_t>(a.ValueCapacity()));
      std::memcpy(a.Value(), buffer.data(), static_cast<size_t>(size));
      a.DataType = type;
      a.SubType = 0;
      a.TypeExtra = 0;
      a.SetValueSize(size);
      converted = true;
      break;
    }
    if (!converted) Raise(message);
  }
  if (!IsDateTime(a)) Raise(message);
  SetResult(node, dtInteger, 4);
}

// Tests the arguments against the registered definition; the node's own result type is not changed
// here.
void TChecker::CheckCustomFunction(TExpToken& node) {
  const TDataEngine* engine = DataEngine();
  if (engine == nullptr || engine->FindCustomFunction(node.Text) == nullptr) return;
  TCustomFunctionDefinition definition;
  TCustomFunctionCatalog* catalog = CustomFunctionCatalog();
  if (catalog == nullptr || !catalog->FindCustomFunctionDefinition(node.Text, definition)) {
    // No types to test against: the arguments are still bound.
    for (size_t i = 0; i < node.Arguments.size(); ++i) Check(node.Arguments[i], &node);
    return;
  }
  const std::string name = UpperCase(node.Text);
  // Runs over the registered arguments, not the given ones, so a call with too few fails at the
  // first missing one, with an empty expression in the message.
  for (size_t i = 0; i < definition.Arguments.size(); ++i) {
    TExpToken* a = node.GetArgument(i);
    if (a) Check(a, &node);
    const auto& registered = definition.Arguments[i];
    if (a == nullptr ||
        !TypesCompatible(registered.DataType, registered.SubType, a->DataType, a->SubType, c_.AllowUnknown))
      Raise("Type mismatch between " + name + " function argument and expression " + Quoted(a ? a->Text : ""));
  }
}

}  // namespace

// ---- Context --------------------------------------------------------------------------------

void TCheckContext::Raise(std::string_view message) const {
  const std::string detail = ToShortString(message);
  RaiseError(DataEngine(), ErrorCode, {}, {}, DatabaseName, TableName, {}, {}, detail);
}

// ---- Checking -------------------------------------------------------------------------------

void CheckExpression(const TCheckContext& context, TExpToken* node, TExpToken* parent) {
  // Trees from the parser and the tree stream are bounded; one made any other way is refused
  // before the walk could exhaust the stack.
  if (parent == nullptr && ExpTreeHeight(node, kMaxExpTreeHeight) > kMaxExpTreeHeight)
    context.Raise("Expression holds more than 1024 levels of operators and functions in " + context.Place);
  // Callers that pass a parent skip the height test above, so a subtree they hand in has to be of
  // bounded depth already.
  TChecker(context).Check(node, parent);
}

void CheckExpression(uint16_t errorCode, std::string_view databaseName, std::string_view tableName,
                     std::string_view place, TExpToken* node, TExpToken* parent, TColumnResolver* resolver,
                     bool rewriteBooleans, bool allowUnknown) {
  TCheckContext context;
  context.ErrorCode = errorCode;
  context.DatabaseName = databaseName;
  context.TableName = tableName;
  context.Place = place;
  context.Resolver = resolver;
  context.RewriteBooleans = rewriteBooleans;
  context.AllowUnknown = allowUnknown;
  CheckExpression(context, node, parent);
}

// Derives one result type for IF, COALESCE and IFNULL from the arguments at index first and after.
// The first argument of known type decides; later ones have to be compatible but do not widen it.
void CheckResultArguments(const TCheckContext& context, std::string_view name, TExpToken& node, size_t first) {
  const std::string place = context.Place;
  const size_t count = node.Arguments.size();
  // COALESCE(NULL, NULL) is refused here. The test also guarantees at least one argument from
  // first on, so the indexed access further down stays within the list.
  bool anyValue = false;
  for (size_t i = first; i < count; ++i)
    if (node.Arguments[i] && !node.Arguments[i]->IsNull) anyValue = true;
  if (!anyValue)
    context.Raise("At least one of the " + std::string(name) + " expression arguments in " + place +
                  " must be a non-NULL value");
  // Each argument of known type against the one of known type before it.
  const TExpToken* previous = nullptr;
  const TExpToken* chosen = nullptr;  // the first argument of known type
  for (size_t i = first; i < count; ++i) {
    const TExpToken* a = node.Arguments[i];
    // Untyped NULLs are skipped, so they neither decide the type nor break the chain of
    // comparisons.
    if (a == nullptr || a->DataType == dtUnknown) continue;
    // Neighbours are compared, not every pair: for three typed arguments, the first with the
    // second and the second with the third.
    if (previous && !TypesCompatible(previous->DataType, previous->SubType, a->DataType, a->SubType, true))
      context.Raise("Type mismatch between " + std::string(name) + " expression arguments in " + place);
    previous = a;
    if (chosen == nullptr) chosen = a;
  }
  // Reached when no argument has a known type; the result is then of unknown type as well.
  if (chosen == nullptr) chosen = node.Arguments[first];
  node.DataType = chosen->DataType;
  node.SubType = chosen->SubType;
  int32_t size = chosen->ValueSize();
  uint8_t scale = chosen->TypeExtra;
  // Any of the strings may be the result, so the size has to hold the longest: value sizes 11 and
  // 21 give 21. If a BLOB is among the arguments, the size of the deciding argument stays.
  if (chosen->DataType == dtString) {
    bool memo = false;
    int32_t largest = 0;
    uint8_t largestScale = 0;
    for (size_t i = first; i < count; ++i) {
      const TExpToken* a = node.Arguments[i];
      if (a == nullptr) continue;
      memo = memo || a->DataType == dtBlob;
      largest = std::max(largest, a->ValueSize());
      largestScale = std::max(largestScale, a->TypeExtra);
    }
    if (!memo) {
      size = largest;
      scale = largestScale;
    }
  }
  node.SetValueSize(size);
  node.TypeExtra = scale;
  // The same condition as TChecker::RewriteRule, repeated because this function can be called
  // without a checker; the two have to agree.
  if (context.RewriteBooleans && node.DataType == dtBoolean) {
    const TExpToken* parent = node.Parent;
    if (parent == nullptr || ((parent->Kind == nkUnary || parent->Kind == nkBinary) &&
                              (parent->Code == opNot || parent->Code == opAnd || parent->Code == opOr)))
      RewriteBareBoolean(node);
  }
}

// Expects the type in DataType and reads argument 0 as the expression, 1 as the length and 2 as
// the scale, where any may be absent. Sizes fall back to the expression's, or to 10 when there is
// no expression either.
void CheckTypeLengthScale(const TCheckContext& context, TExpToken& node) {
  const std::string& place = context.Place;
  const TExpToken* expression = node.GetArgument(0);
  const TExpToken* length = node.GetArgument(1);
  const TExpToken* scale = node.GetArgument(2);
  const auto lengthValue = [&]() -> int64_t {
    // Tested before the value is read, because NodeValueAsInt64 gives 0 for types that are not
    // integers.
    if (!IsIntegerType(length->DataType, length->SubType, false))
      context.Raise("Length argument must be an integer in " + place);
    return NodeValueAsInt64(length->DataType, length->Value());
  };
  const auto lengthError = [&]() {
    context.Raise("Length argument must be an integer greater than 0 and less than or equal to " +
                  std::to_string(kMaxCastLength) + " in " + place);
  };
  // Only a BCD has a scale; one left over from elsewhere is cleared.
  if (node.DataType != dtBCD) node.TypeExtra = 0;
  switch (node.DataType) {
    case dtString: {
      if (node.SubType == stGuid) {
        node.SetValueSize(39);
        break;
      }
      if (length == nullptr) {
        node.SetValueSize(expression ? expression->ValueSize() : 10);
        break;
      }
      const int64_t n = lengthValue();
      // The length is bounded before it is doubled: a 64-bit length would overflow.
      if (n < 1 || n > kMaxCastLength || (node.SubType == stWideString && n * 2 > kMaxCastLength)) lengthError();
      // One byte more than the length, for the terminator: a length of 20 gives 21. A wide string
      // may have at most 256, as 257 * 2 = 514 exceeds the limit.
      node.SetValueSize(static_cast<int32_t>(n + 1));
      break;
    }
    case dtBlob:
      if (expression) node.SetValueSize(expression->ValueSize());
      break;
    case dtBCD:
      node.SetValueSize(static_cast<int32_t>(FixedValueSize(dtBCD)));
      if (length && scale) {
        if (!IsIntegerType(scale->DataType, scale->SubType, false))
          context.Raise("Scale argument must be an integer in " + place);
        const int64_t s = NodeValueAsInt64(scale->DataType, scale->Value());
        // The range is tested on the 64-bit value, before it is narrowed: a scale of 256 stored in
        // one byte would become 0 and pass.
        if (s < 0 || s > 4)
          context.Raise(
              "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD "
              "data type " +
              place);
        node.TypeExtra = static_cast<uint8_t>(s);
      }
      // Covers a scale that was already in the node and did not come from the arguments tested
      // above.
      if (node.TypeExtra > 4)
        context.Raise(
            "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD "
            "data type " +
            place);
      break;
    case dtBytes:
    case dtVarBytes: {
      // Bytes have no terminator, so 20 means exactly 20. A size taken from the expression is held
      // to the same limit as a written length.
      int64_t n = length ? lengthValue() : (expression ? expression->ValueSize() : 10);
      if (n < 1 || n > kMaxCastLength) lengthError();
      node.SetValueSize(static_cast<int32_t>(n));
      break;
    }
    default: {
      const int32_t fixed = FixedValueSize(node.DataType);
      if (fixed >= 0) node.SetValueSize(fixed);
      break;
    }
  }
}

// Converts a string constant in place to the date, time or timestamp type of the operand it meets;
// any other pair is left alone. A text that cannot be read as that type is an error here, not a
// mismatch found later.
void CoerceDateConstant(const TCheckContext& context, const TExpToken& other, TExpToken& target) {
  if (other.DataType != dtDate && other.DataType != dtTime && other.DataType != dtTimeStamp) return;
  if (target.Kind != nkConstant || target.DataType != dtString) return;
  std::array<char, ValueTextBufferSize> buffer{};
  const std::string_view text = target.StringValue();
  // The text lives in the target's own storage, so it is converted in a separate buffer and
  // written back only once the conversion has succeeded.
  std::memcpy(buffer.data(), text.data(), std::min(text.size(), buffer.size() - 1));
  if (!ConvertSQLDateTimeText(other.DataType, buffer.data()))
    context.Raise("Date, time, or timestamp expression expected, instead found " + Quoted(target.Text) + " in " +
                  context.Place);
  const int32_t size = FixedValueSize(other.DataType);
  std::memset(target.Value(), 0, static_cast<size_t>(target.ValueCapacity()));
  std::memcpy(target.Value(), buffer.data(), static_cast<size_t>(size));
  // From here on the node is an ordinary date constant, so a second call leaves it untouched.
  target.DataType = other.DataType;
  target.SubType = 0;
  target.TypeExtra = other.TypeExtra;
  target.SetValueSize(size);
  target.IsNull = false;
}

// The node itself becomes the = and a copy takes its former content. Its address stays the same,
// so the link from its parent and any reference a caller holds remain valid.
void RewriteBareBoolean(TExpToken& node) {
  TExpToken* copy = NewExpToken();
  // Has to come before the fields of node are overwritten below. The children named their old
  // parent, so their Parent links are moved to the copy.
  copy->Assign(node);
  copy->Parent = &node;
  if (copy->Left) copy->Left->Parent = copy;
  if (copy->Right) copy->Right->Parent = copy;
  for (TExpToken* a : copy->Arguments)
    if (a) a->Parent = copy;

  TExpToken* truth = NewExpToken();
  truth->Text = "True";
  truth->Kind = nkConstant;
  truth->DataType = dtBoolean;
  truth->SetWordValue(1);
  truth->Parent = &node;

  node.Text = "=";
  node.Kind = nkBinary;
  node.Code = opEqual;
  node.DataType = dtBoolean;
  node.SubType = 0;
  node.TypeExtra = 0;
  // The flag belonged to the term, which keeps it in the copy; the comparison gets its own when it
  // is evaluated.
  node.IsNull = false;
  node.SetValueSize(2);
  // The arguments now hang under the copy; left here as well, they would be reachable by two
  // paths.
  node.Arguments.clear();
  node.Left = copy;
  node.Right = truth;
}

// ---- Tree tests ---------------------------------------------------------------------------

namespace {

// Skips any number of leading NOTs and may return null when a NOT has no operand, which the
// callers test for.
const TExpToken* BelowNots(const TExpToken* node) {
  while (node && node->Kind == nkUnary && node->Code == opNot) node = node->Left;
  return node;
}

}  // namespace

// Tells the connective, not its effect: NOT (a OR b) also counts as an OR node, although it holds
// just when both terms are false.
bool IsOrNode(const TExpToken* node) {
  node = BelowNots(node);
  return node && node->Kind == nkBinary && node->Code == opOr;
}

bool IsAndNode(const TExpToken* node) {
  node = BelowNots(node);
  return node && node->Kind == nkBinary && node->Code == opAnd;
}

// Climbs the Parent links, so it needs a checked tree. It starts at node itself and passes through
// binary operators until the first unary one decides: NOT gives true, another unary operator
// false. Any other kind on the way, including node itself, gives false.
bool IsUnderNot(const TExpToken* node) {
  while (node) {
    if (node->Kind == nkUnary) return node->Code == opNot;
    if (node->Kind != nkBinary) return false;
    node = node->Parent;
  }
  return false;
}

// Decides whether a subtree depends on the current record. Constants and sub-selects fall under
// the default and give false.
bool ExpressionHasColumn(const TExpToken* node) {
  if (node == nullptr) return false;
  switch (node->Kind) {
    case nkUnary:
      return ExpressionHasColumn(node->Left);
    case nkBinary:
    case nkWildcard:
      return ExpressionHasColumn(node->Left) || ExpressionHasColumn(node->Right);
    case nkColumn:
      return true;
    case nkFunction:
    case nkPredicate:
      return std::any_of(node->Arguments.begin(), node->Arguments.end(),
                         [](const TExpToken* a) { return ExpressionHasColumn(a); });
    default:
      return false;
  }
}

// Stops at the first aggregate found. A sub-select gives false, so aggregates inside it do not
// count for the surrounding expression.
bool HasAggregate(const TExpToken* node) {
  if (node == nullptr) return false;
  switch (node->Kind) {
    case nkUnary:
      return HasAggregate(node->Left);
    case nkBinary:
      return HasAggregate(node->Left) || HasAggregate(node->Right);
    case nkFunction:
      // Relies on the aggregate codes being contiguous from fnSum to fnStdDev. Other functions go
      // on to search their arguments, so ABS(SUM(x)) is found as well.
      if (node->Code >= fnSum && node->Code <= fnStdDev) return true;
      [[fallthrough]];
    case nkPredicate:
      return std::any_of(node->Arguments.begin(), node->Arguments.end(),
                         [](const TExpToken* a) { return HasAggregate(a); });
    default:
      return false;
  }
}

// Types that are not numeric read as 0, so callers have to test the type first.
long double NodeValueAsFloat(uint8_t dataType, const uint8_t* value) {
  const auto le = [value](int bytes) {
    uint64_t u = 0;
    // Put together byte by byte, so the result depends neither on the host's byte order nor on the
    // alignment of value.
    for (int i = 0; i < bytes; ++i) u |= static_cast<uint64_t>(value[i]) << (8 * i);
    return u;
  };
  switch (dataType) {
    case dtSmallInt:
      // The cast restores the sign: bytes FE FF are -2 as a smallint, but 65534 as a word.
      return static_cast<int16_t>(le(2));
    case dtWord:
      return static_cast<uint16_t>(le(2));
    case dtInteger:
      return static_cast<int32_t>(le(4));
    case dtLargeInt:
      return static_cast<int64_t>(le(8));
    case dtFloat:
      return std::bit_cast<double>(le(8));
    case dtBCD: {
      // The currency holds the value times 10,000, so 12.5 is read as 125000 and divided back. A
      // BCD that does not convert to a currency gives 0.
      const auto c = ReadBcdCurrency(value);
      return c ? static_cast<long double>(c->Value) / Currency::Scale : 0.0L;
    }
    default:
      return 0;
  }
}

// Only the 64-bit type needs all eight bytes; narrower integers are read by NodeValueAsInteger and
// widened. A float or BCD gives 0 and is not truncated to its whole part.
int64_t NodeValueAsInt64(uint8_t dataType, const uint8_t* value) {
  if (dataType != dtLargeInt) return NodeValueAsInteger(dataType, value);
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(value[i]) << (8 * i);
  return static_cast<int64_t>(u);
}

int32_t NodeValueAsInteger(uint8_t dataType, const uint8_t* value) {
  const auto le = [value](int bytes) {
    uint32_t u = 0;
    for (int i = 0; i < bytes; ++i) u |= static_cast<uint32_t>(value[i]) << (8 * i);
    return u;
  };
  switch (dataType) {
    case dtSmallInt:
      return static_cast<int16_t>(le(2));
    case dtWord:
      return static_cast<uint16_t>(le(2));
    case dtInteger:
    // Takes the low 32 bits of a 64-bit value, so 4294967297 comes back as 1. Where the full range
    // matters, NodeValueAsInt64 is the one to call.
    case dtLargeInt:
      return static_cast<int32_t>(le(4));
    default:
      return 0;
  }
}
