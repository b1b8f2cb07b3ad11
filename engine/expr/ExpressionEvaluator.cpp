/*
 * Computes the value of an expression node for one record and decides whether a condition holds.
 * EvaluateExpression copies the node's fields into a pool node, and TEvaluator::Compute then
 * overwrites the value by kind, evaluating the operands it needs through Evaluate, so control
 * recurses down the tree and results come back up. ConditionHolds takes a shorter path: TJudge
 * compares stored bytes in place where it can and otherwise falls back to Evaluate. The two paths
 * must agree on the order of evaluation, the outcome and the null flag, so a change to
 * TEvaluator::Binary has to be matched in TJudge::Judge. The remaining functions convert values
 * for a cast and copy, compare or search whole trees.
 */
#include "engine/expr/ExpressionEvaluator.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "engine/expr/FunctionLibrary.h"
#include "engine/expr/OperatorEvaluation.h"
#include "engine/expr/ValueConversion.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/text/Cp932.h"

namespace {

// A new result node: node's fields and value, no children, no arguments.
TExpToken* NewResult(const TExpToken& node) {
  TExpToken* result = NewExpToken();  // reset: zero value, no links
  result->Text = node.Text;
  result->Kind = node.Kind;
  result->Code = node.Code;
  result->OptimizeLevel = node.OptimizeLevel;
  result->ColumnName = node.ColumnName;
  result->FieldNumber = node.FieldNumber;
  result->CorrelationName = node.CorrelationName;
  result->SourceTable = node.SourceTable;
  result->SubQuery = node.SubQuery;
  result->IsNull = node.IsNull;
  result->AuxValue = node.AuxValue;
  result->AuxByte1 = node.AuxByte1;
  result->AuxByte2 = node.AuxByte2;
  result->DataType = node.DataType;
  result->SubType = node.SubType;
  result->TypeExtra = node.TypeExtra;
  // The size is set first, so that the copy below stays within the size the result has been given.
  result->SetValueSize(node.ValueSize());
  std::memcpy(result->Value(), node.Value(), static_cast<size_t>(node.ValueSize()));
  return result;
}

void SetBoolean(TExpToken& result, bool value) {
  result.SetWordValue(value ? 1 : 0);
}

// Does not return, which InSelect relies on: it uses the services pointer right after the check
// without testing it again.
[[noreturn]] void RaiseNoSubSelect() {
  RaiseError(DataEngine(), VARURU_SQLPARSE, {}, {}, {}, {}, {}, {},
             "Sub-select queries are not available without an SQL statement");
}

// Holds the context by reference, so the context must outlive the evaluator. Each branch starts
// from a result that already carries the node's own fields and writes only what differs.
class TEvaluator {
 public:
  explicit TEvaluator(const TEvaluationContext& context) : c_(context) {}

  void Compute(const TExpToken& node, TExpToken& result);

 private:
  void Binary(const TExpToken& node, TExpToken& result);
  void Predicate(const TExpToken& node, TExpToken& result);
  void Like(const TExpToken& node, TExpToken& result);
  void InSelect(const TExpToken& node, TExpToken& result);

  // Turns an absent operand into an engine error, so callers can dereference the result without a
  // test of their own.
  const TExpToken& Child(const TExpToken* child) const {
    if (child == nullptr)
      RaiseError(DataEngine(), VARURU_SQLPARSE, {}, {}, {}, {}, {}, {}, "Internal error: operand missing");
    return *child;
  }
  // The holder returns the operand to the pool when it goes out of scope, also when a later
  // operand or the operator raises.
  TResultPtr Eval(const TExpToken* node) const { return Evaluate(Child(node), c_); }

  const TEvaluationContext& c_;
};

void TEvaluator::Compute(const TExpToken& node, TExpToken& result) {
  switch (node.Kind) {
    case nkUnary: {
      const TResultPtr operand = Eval(node.Left);
      EvaluateUnaryOperator(node.Code, *operand, result);
      break;
    }
    case nkBinary:
      Binary(node, result);
      break;
    // The right operand is passed ahead of the left one. When the left value is neither text nor
    // BLOB, the result keeps the value copied from the node.
    case nkWildcard: {
      const TResultPtr left = Eval(node.Left);
      const TResultPtr right = Eval(node.Right);
      if (left->DataType == dtString || left->DataType == dtBlob)
        WildcardCompare(node.Code, node.AuxValue, node.AuxByte1 != 0, c_.LocaleId, result, *right, *left);
      break;
    }
    case nkColumn:
      if (node.ColumnName == "*") break;  // all columns: no value of its own
      if (c_.Fetch == nullptr)
        RaiseError(DataEngine(), VARURU_SQLPARSE, {}, {}, {}, {}, {}, {},
                   "Internal error: Column '" + node.ColumnName + "'" + " specified illegally");
      // The result is the only argument that tells which column is wanted: it carries the name and
      // field number copied by NewResult.
      c_.Fetch(c_.Owner, c_.Record, result);
      break;
    case nkFunction:
      EvaluateFunction(node, result, c_);
      break;
    case nkPredicate:
      Predicate(node, result);
      break;
    case nkSubSelect:
      // A column kind is left alone by the last step of EvaluateExpression, which turns other
      // kinds into constants; InSelect uses this node as the column side of its condition.
      result.Kind = nkColumn;
      break;
    // A constant needs no work: NewResult has already copied its value.
    default:
      break;
  }
}

void TEvaluator::Binary(const TExpToken& node, TExpToken& result) {
  if (node.Code == opAnd || node.Code == opOr) {
    const TResultPtr right = Eval(node.Right);
    // A zero right side settles AND and a non-zero one settles OR. For "x AND FALSE" the left side
    // is therefore not evaluated, and an error it would raise does not come up.
    const bool decided = node.Code == opAnd ? right->WordValue() == 0 : right->WordValue() != 0;
    if (decided) {
      result.SetWordValue(WordToBool(right->WordValue()));
      // The deciding operand hands on its null flag as well: a NULL right side with a zero word
      // makes the AND result NULL, whatever the left side holds.
      result.IsNull = right->IsNull;
      return;
    }
    const TResultPtr left = Eval(node.Left);
    EvaluateOperator(node.Code, *left, *right, c_.LocaleId, result);
    return;
  }
  const TResultPtr left = Eval(node.Left);
  const TResultPtr right = Eval(node.Right);
  const auto isText = [](const TExpToken& n) { return n.DataType == dtString || n.DataType == dtBlob; };
  if (node.Code == opAdd && isText(*left) && isText(*right)) {
    // Both sizes count a terminator and the joined text needs one: 'ab' (3) and 'cde' (4) give 3 +
    // 4 - 1 = 6. The sum is taken in 64 bits so that two large sizes cannot overflow before the
    // clamp, and the result must have this size before EvaluateOperator fills it.
    const int64_t size = int64_t{left->ValueSize()} + right->ValueSize() - 1;
    result.SetValueSize(static_cast<int32_t>(std::clamp<int64_t>(size, 1, kMaxExpTextSize)));
    result.TypeExtra = 0;
  }
  EvaluateOperator(node.Code, *left, *right, c_.LocaleId, result);
}

void TEvaluator::Predicate(const TExpToken& node, TExpToken& result) {
  bool outcome = false;
  switch (node.Code) {
    case opLike:
    case opNotLike:
      Like(node, result);
      return;
    case opInSelect:
    case opNotInSelect:
      InSelect(node, result);
      return;
    case opInList:
    case opNotInList: {
      const TResultPtr value = Eval(node.GetArgument(0));
      // Argument 0 is the tested value, evaluated once, so the list items start at index 1.
      for (size_t i = 1; i < node.Arguments.size() && !outcome; ++i) {
        const TResultPtr item = Eval(node.Arguments[i]);
        // The result serves as scratch space for each comparison; SetBoolean overwrites the word
        // at the end.
        EvaluateOperator(opEqual, *value, *item, c_.LocaleId, result);
        outcome = result.WordValue() != 0;
      }
      // Equal flags mean true: for 5 NOT IN (1, 2) the code is not opInList and the outcome is
      // false, so the word becomes 1.
      SetBoolean(result, (node.Code == opInList) == outcome);
      return;
    }
    case opBetween:
    case opNotBetween: {
      const TResultPtr value = Eval(node.GetArgument(0));
      {
        // The inner scope returns the lower bound to the pool before the upper one is evaluated.
        const TResultPtr low = Eval(node.GetArgument(1));
        EvaluateOperator(opGreaterEqual, *value, *low, c_.LocaleId, result);
      }
      outcome = result.WordValue() != 0;
      // For 5 BETWEEN 7 AND 9 the lower test fails, so the upper bound is not evaluated; BETWEEN
      // gives 0 and NOT BETWEEN gives 1.
      if (outcome) {
        const TResultPtr high = Eval(node.GetArgument(2));
        EvaluateOperator(opLessEqual, *value, *high, c_.LocaleId, result);
        outcome = result.WordValue() != 0;
      }
      SetBoolean(result, (node.Code == opBetween) == outcome);
      return;
    }
    default:
      return;
  }
}

void TEvaluator::Like(const TExpToken& node, TExpToken& result) {
  const TResultPtr value = Eval(node.GetArgument(0));
  const TResultPtr pattern = Eval(node.GetArgument(1));
  bool match = false;
  // A NULL value or pattern skips the search and counts as no match.
  if (!value->IsNull && !pattern->IsNull) {
    std::string escape;
    if (const TExpToken* escapeNode = node.GetArgument(2)) {
      const TResultPtr e = Eval(escapeNode);
      const std::string_view text = e->StringValue();
      // Only the first character counts, which may be two bytes long. It is copied into a string
      // of its own because e goes back to the pool at the end of this block.
      if (!text.empty()) escape = text.substr(0, mbcs::CharLength(text, 0));
    }
    match = MatchLike(c_.LocaleId, value->StringValue(), pattern->StringValue(), escape);
  }
  SetBoolean(result, (node.Code == opLike) == match);
}

// Lets the sub-query do the matching: the outer value and the sub-select's column are joined into
// a temporary "=" node, and the count of rows that pass it decides the outcome. Both checks come
// before any operand is evaluated.
void TEvaluator::InSelect(const TExpToken& node, TExpToken& result) {
  TSubSelectServices* services = SubSelectServices();
  const TExpToken& subSelect = Child(node.GetArgument(1));
  if (services == nullptr || subSelect.SubQuery == nullptr) RaiseNoSubSelect();
  TResultPtr value = Eval(node.GetArgument(0));
  TResultPtr column = Eval(&subSelect);
  // The condition "outer value = sub-select column" that the query re-filters on.
  TResultPtr condition(NewExpToken());
  condition->Kind = nkBinary;
  condition->Code = opEqual;
  condition->Text = "=";
  condition->DataType = dtBoolean;
  condition->SetValueSize(2);
  // These links only borrow the nodes; value and column remain their owners.
  condition->Left = value.get();
  condition->Right = column.get();
  value->Parent = column->Parent = condition.get();
  uint32_t count = 0;
  try {
    count = services->RefilterSubQuery(subSelect.SubQuery, *condition);
  } catch (...) {
    // The links are cut on the error path too, so that releasing the condition cannot reach nodes
    // which their own holders release.
    condition->Left = condition->Right = nullptr;
    throw;
  }
  condition->Left = condition->Right = nullptr;
  SetBoolean(result, (node.Code == opInSelect) == (count > 0));
}

// ---- Conditions ------------------------------------------------------------------------------

// A condition's outcome as its result node would carry it: the word non-zero, the null flag.
struct TTruth {
  bool Word;
  bool IsNull;
};

// Answers a condition without building result nodes where possible. Only AND and OR recurse here;
// a comparison is tried on the stored bytes, and everything else is evaluated in the ordinary way.
class TJudge {
 public:
  explicit TJudge(const TEvaluationContext& context) : c_(context) {}

  // What Evaluate(node) gives, as TEvaluator::Binary and Compare decide it.
  TTruth Judge(const TExpToken& node) const {
    // A node with an absent operand is left to Evaluate, which raises the error for it.
    if (node.Kind == nkBinary && node.Left != nullptr && node.Right != nullptr) {
      if (node.Code == opAnd || node.Code == opOr) {
        const TTruth right = Judge(*node.Right);
        if (node.Code == opAnd ? !right.Word : right.Word) return right;  // the right decides
        const TTruth left = Judge(*node.Left);
        // With both sides judged, the null flag is the node's own; the operands' flags are not
        // consulted.
        return {node.Code == opAnd ? left.Word && right.Word : left.Word || right.Word, node.IsNull};
      }
      // Either operand being unreadable in place, or a comparison that CompareStored declines,
      // leads to the full evaluation below.
      TStoredOperand left, right;
      if (Operand(*node.Left, left) && Operand(*node.Right, right))
        if (const std::optional<bool> holds = CompareStored(node.Code, left, right, c_.LocaleId))
          return {*holds, node.IsNull};  // a comparison's result keeps the node's null flag
    }
    const TResultPtr result = Evaluate(node, c_);
    return {result->WordValue() != 0, result->IsNull};
  }

 private:
  // A non-null constant, or a non-null column the view reads in place.
  bool Operand(const TExpToken& node, TStoredOperand& operand) const {
    // False means "cannot be read in place", not "no match". NULL operands are turned down for
    // that reason, so that the full evaluation applies its own null rules.
    if (node.Kind == nkConstant) {
      if (node.IsNull) return false;
      // A text ends within the value size; a number is read from the buffer, as the typed
      // accessors read it.
      const bool text = node.DataType == dtString;
      operand = {node.DataType, node.Value(), static_cast<uint32_t>(text ? node.ValueSize() : node.ValueCapacity())};
      return true;
    }
    if (node.Kind != nkColumn || c_.View == nullptr || node.ColumnName == "*") return false;
    TColumnBytes view;
    if (!c_.View(c_.Owner, c_.Record, node, view) || view.IsNull) return false;
    // Points at the view's bytes without copying them, so the operand must be used while the
    // record stays in place.
    operand = {node.DataType, view.Bytes, view.Size};
    return true;
  }

  const TEvaluationContext& c_;
};

// ---- Whole trees ----------------------------------------------------------------------------

bool SameSubtree(const TExpToken* a, const TExpToken* b) {
  // True only when both are null; a subtree on one side alone makes the trees differ.
  if (a == nullptr || b == nullptr) return a == b;
  if (!a->SameNode(*b)) return false;
  // Custom functions share one code: their names tell them apart.
  if (a->Kind == nkFunction && a->Code == fnCustom && !AnsiSameText(a->Text, b->Text)) return false;
  // A sub-select is its query, which the node's own fields do not show.
  if (a->Kind == nkSubSelect && a->SubQuery != b->SubQuery) return false;
  if (!SameSubtree(a->Left, b->Left) || !SameSubtree(a->Right, b->Right)) return false;
  // Equal counts are a precondition of the loop, which indexes both lists with the same i.
  if (a->Arguments.size() != b->Arguments.size()) return false;
  for (size_t i = 0; i < a->Arguments.size(); ++i)
    if (!SameSubtree(a->Arguments[i], b->Arguments[i])) return false;
  return true;
}

}  // namespace

TExpToken* EvaluateExpression(const TExpToken& node, const TEvaluationContext& context) {
  // The holder returns the half-made result to the pool if Compute raises; release() then hands
  // the finished node to the caller.
  TResultPtr result(NewResult(node));
  TEvaluator(context).Compute(node, *result);
  if (result->Kind != nkColumn) result->Kind = nkConstant;
  return result.release();
}

TExpToken* EvaluateExpression(const TExpToken* node, const void* record, TObject* owner, uint32_t localeId,
                              TColumnFetch fetch) {
  if (node == nullptr) return nullptr;
  // View keeps its null default here.
  const TEvaluationContext context{record, owner, localeId, fetch};
  return EvaluateExpression(*node, context);
}

bool ConditionHolds(const TExpToken& node, const TEvaluationContext& context) {
  const TTruth truth = TJudge(context).Judge(node);
  return !truth.IsNull && truth.Word;
}

// The target's data type, value size and type extra must be set before the call, because they
// steer the conversion.
void AssignCastValue(TExpToken& target, const TExpToken& source) {
  if (source.IsNull) {
    // Only the flag changes; the target's old value bytes stay.
    target.IsNull = true;
    return;
  }
  target.IsNull = false;
  const auto fitText = [&target](std::string_view text) {
    // At most the value size less the terminator, whole characters only.
    const int32_t size = std::max<int32_t>(target.ValueSize(), 1);
    // With a size of 5, 'abcdef' keeps 4 bytes and one zero follows. If the fourth byte were the
    // first half of a double-byte character, only 3 would be kept.
    const size_t keep = mbcs::FitLength(text, static_cast<size_t>(size - 1));
    std::memcpy(target.Value(), text.data(), keep);
    std::memset(target.Value() + keep, 0, static_cast<size_t>(size) - keep);
    target.SetValueSize(size);
  };
  if (source.DataType == dtBlob || target.DataType == dtBlob) {
    if (target.DataType == dtString) {
      fitText(source.StringValue());
    } else {
      // Resized before the copy, since the source decides the length here.
      target.SetValueSize(source.ValueSize());
      std::memcpy(target.Value(), source.Value(), static_cast<size_t>(source.ValueSize()));
    }
    return;
  }
  if (source.DataType == dtString && target.DataType == dtString) {
    fitText(source.StringValue());  // the same rule as ConvertValue, without its 512-byte bound
    return;
  }
  std::array<uint8_t, kConvertBufferSize> buffer{};
  // ConvertValue takes its input from this buffer and leaves its output there, so the source node
  // stays unchanged. Longer values are cut to the buffer.
  std::memcpy(buffer.data(), source.Value(), std::min<size_t>(static_cast<size_t>(source.ValueSize()), buffer.size()));
  // ConvertValue takes 16-bit sizes: 70000 becomes 65535 instead of wrapping to 4464.
  const auto clamp16 = [](int32_t n) { return static_cast<uint16_t>(std::clamp<int32_t>(n, 0, UINT16_MAX)); };
  if (!ConvertValue(source.DataType, clamp16(source.ValueSize()), source.TypeExtra, target.DataType,
                    clamp16(target.ValueSize()), target.TypeExtra, buffer.data())) {
    std::memset(target.Value(), 0, static_cast<size_t>(target.ValueSize()));
    target.IsNull = true;
    return;
  }
  if (target.DataType == dtString) {
    const auto* text = reinterpret_cast<const char*>(buffer.data());
    // The scan for the terminator is bounded by the buffer, so text that fills it completely is
    // still read within it.
    fitText(std::string_view(text, ::strnlen(text, buffer.size())));
    return;
  }
  const size_t size = static_cast<size_t>(target.ValueSize());
  // Clearing first leaves zeros in the bytes beyond the buffer when the target is the larger of
  // the two.
  std::memset(target.Value(), 0, size);
  std::memcpy(target.Value(), buffer.data(), std::min(size, buffer.size()));
}

// ---- Whole trees ----------------------------------------------------------------------------

TExpToken* CopyExpTree(const TExpToken& node) {
  TExpTreePtr copy(NewExpToken());
  copy->Assign(node);
  copy->Parent = nullptr;
  // The links are cleared before any child is copied, so a failure deeper down releases nodes of
  // the copy only and leaves the source tree intact.
  copy->Left = copy->Right = nullptr;
  copy->Arguments.assign(node.Arguments.size(), nullptr);
  if (node.Left) {
    copy->Left = CopyExpTree(*node.Left);
    copy->Left->Parent = copy.get();
  }
  if (node.Right) {
    copy->Right = CopyExpTree(*node.Right);
    copy->Right->Parent = copy.get();
  }
  for (size_t i = 0; i < node.Arguments.size(); ++i) {
    // Empty places are kept, because an argument's index carries its meaning, as with the length
    // at index 1 of a CAST.
    if (node.Arguments[i] == nullptr) continue;
    copy->Arguments[i] = CopyExpTree(*node.Arguments[i]);
    copy->Arguments[i]->Parent = copy.get();
  }
  return copy.release();
}

TExpToken* CopyExpTreeOrNil(const TExpToken* node) { return node ? CopyExpTree(*node) : nullptr; }

bool SameExpTree(const TExpToken* a, const TExpToken* b) { return SameSubtree(a, b); }

// Returns a node inside the given tree, not a copy, so the caller must not release it. A
// sub-select is not searched.
const TExpToken* FirstColumnNode(const TExpToken* node) {
  if (node == nullptr) return nullptr;
  switch (node->Kind) {
    case nkUnary:
      return FirstColumnNode(node->Left);
    case nkBinary:
    case nkWildcard:
      if (const TExpToken* found = FirstColumnNode(node->Left)) return found;
      return FirstColumnNode(node->Right);
    case nkColumn:
      return node;
    case nkFunction:
    case nkPredicate:
      for (const TExpToken* a : node->Arguments)
        if (const TExpToken* found = FirstColumnNode(a)) return found;
      return nullptr;
    default:
      return nullptr;
  }
}

uint8_t AggregateCode(std::string_view name) {
  struct TName {
    const char* Name;
    uint8_t Code;
  };
  static constexpr TName kNames[] = {{"SUM", fnSum}, {"RUNSUM", fnRunSum}, {"COUNT", fnCount}, {"MIN", fnMin},
                                     {"MAX", fnMax}, {"AVG", fnAvg},       {"STDDEV", fnStdDev}};
  for (const TName& n : kNames)
    if (AnsiSameText(name, n.Name)) return n.Code;
  return 0;
}
