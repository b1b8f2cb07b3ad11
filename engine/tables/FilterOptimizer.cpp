// The filter optimiser: which conditions of a prepared filter tree an index answers, what they
// select, and the records of those conditions marked from index key ranges. Whatever an index
// cannot answer exactly as the evaluator would stays at level 0 and is evaluated record by
// record, so a filter selects the same records with and without an index:
//   - only columns whose keys order as the evaluator compares their values are answered from
//     an ascending first key field: whole numbers, dates and times by their key bytes, and
//     texts (not wide) from a case-sensitive index, whose keys hold the whole text and are
//     compared by the very comparison the evaluator uses (bytes, or the table's collation
//     with ties broken by bytes, so that only equal texts compare equal). A case-insensitive
//     filter or an upper-cased comparison is evaluated;
//   - a text constant longer than the field is evaluated: its key would be cut;
//   - NULL fields: = never selects them, while <, >, <= and >= compare a NULL text as the
//     empty text it stores, so a text range takes the null keys (which sort first) exactly
//     when the empty text meets the condition;
//   - a range comparison with a NULL constant is evaluated (the evaluator answers it false for
//     numbers and compares the empty text for texts);
//   - inversions (<>, NOT, NOT BETWEEN, NOT IN) are evaluated: a NULL field makes both the
//     condition and its inversion false, which no complement of a key range gives.
// Estimates are exact counts of index entries, from two descents of the counted B-tree each;
// they never read a record.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/IndexPage.h"
#include "engine/core/StringRoutines.h"
#include "engine/expr/ExpNodeTests.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/OperatorEvaluation.h"
#include "engine/expr/ValueConversion.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/Filter.h"

namespace {

constexpr uint8_t DefaultScanThreshold = 90;

bool ReferencesColumn(const TExpToken* n) {
  if (n == nullptr) return false;
  if (n->Kind == nkColumn) return true;
  if (ReferencesColumn(n->Left) || ReferencesColumn(n->Right)) return true;
  return std::any_of(n->Arguments.begin(), n->Arguments.end(), [](const TExpToken* a) { return ReferencesColumn(a); });
}

bool OrderedNumberType(uint8_t type) {
  switch (type) {
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
    case dtDate:
    case dtTime:
      return true;
    default:
      return false;
  }
}

// One-byte texts; a wide string's key bytes are no text the evaluator compares, and a GUID
// column is left to evaluation.
bool TextType(uint8_t type, uint8_t subType) {
  return type == dtString && subType != stWideString && subType != stGuid;
}

bool TextColumn(const TFieldDefinition& def) { return TextType(def.DataType, def.SubType); }

// Indexes on text must be case-sensitive: any case setting serves the other types.
bool AnyCase(const TFieldDefinition& def) { return !TextColumn(def); }

// A column of a filter made case-insensitive: its texts are left to the evaluator.
bool CaseInsensitiveFilter(const TExpToken& column) {
  const auto* filter = dynamic_cast<const TFilter*>(column.SourceTable);
  return filter != nullptr && filter->Options.CaseInsensitive;
}

// The text of a string constant the field's key can hold whole (the key has room for the
// field's text and its terminator): the evaluator compares exactly this text.
bool TextConstant(const TFieldDefinition& def, const TExpToken* constant, std::string_view& text) {
  if (constant == nullptr || constant->Kind != nkConstant || constant->IsNull) return false;
  if (constant->DataType != dtString || !TextColumn(def)) return false;
  text = constant->StringValue();
  return text.size() < FieldKeySize(def);
}

// The constant in the column's own type, when it is exactly that type: other constants are
// compared by the evaluator's conversions, which an index range would not repeat.
bool ColumnValue(const TExpToken& column, const TExpToken* constant, uint8_t* value) {
  if (constant == nullptr || constant->Kind != nkConstant || constant->IsNull) return false;
  if (constant->DataType != column.DataType) return false;
  const int32_t size = FixedValueSize(column.DataType);
  if (size <= 0 || constant->ValueSize() < size) return false;
  std::memcpy(value, constant->Value(), static_cast<size_t>(size));
  return true;
}

// True when the constant can bound a key range of the field: a fitting text for a text
// column, a value of the column's own type otherwise.
bool UsableConstant(const TFieldDefinition& def, const TExpToken& column, const TExpToken* constant) {
  if (TextColumn(def)) {
    std::string_view text;
    return TextConstant(def, constant, text);
  }
  std::array<uint8_t, ValueTextBufferSize> value{};
  return ColumnValue(column, constant, value.data());
}

bool IsNullConstant(const TExpToken* n) { return n != nullptr && n->Kind == nkConstant && n->IsNull; }

bool IsAnd(const TExpToken* n) { return n != nullptr && n->Kind == nkBinary && n->Code == opAnd; }

int32_t CostOf(int64_t count, uint32_t keySize) {
  if (count < 0) return -1;
  return static_cast<int32_t>(std::min<int64_t>(count * keySize, INT32_MAX));
}

int32_t SumOfCosts(int32_t a, int32_t b) {
  if (a < 0 || b < 0) return -1;
  return static_cast<int32_t>(std::min<int64_t>(int64_t{a} + b, INT32_MAX));
}

// An AND selects no more than its smaller known side; an OR at least its larger side, and
// nothing is known of it while one side is unknown.
int32_t CombinedCount(bool isAnd, int32_t left, int32_t right) {
  if (isAnd) {
    if (left < 0) return right;
    if (right < 0) return left;
    return std::min(left, right);
  }
  if (left < 0 || right < 0) return -1;
  return std::max(left, right);
}

// The level of an AND from its operands' levels: 2 when both are answered from indexes, 1
// when one is at least partly, else 0.
uint8_t AndLevel(uint8_t left, uint8_t right) {
  if (left == 2 && right == 2) return 2;
  return left > 0 || right > 0 ? 1 : 0;
}

// ---- AND reordering ---------------------------------------------------------------------------

using TDepths = std::unordered_map<const TExpToken*, uint32_t>;

// The condition to meet first: the cheaper when both costs are known, else the one more of
// which comes from indexes; a tie keeps the first.
TExpToken* Better(TExpToken* a, TExpToken* b) {
  if (a->CostEstimate >= 0 && b->CostEstimate >= 0) return b->CostEstimate < a->CostEstimate ? b : a;
  if ((a->OptimizeLevel == 0 && b->OptimizeLevel > 0) || (a->OptimizeLevel == 1 && b->OptimizeLevel == 2)) return b;
  return a;
}

// Depths and parent links of an AND chain below node; the chain's best condition.
TExpToken* WalkConditions(TExpToken* node, uint32_t depth, TDepths& depths) {
  depths[node] = depth;
  if (!IsAnd(node) || node->Left == nullptr || node->Right == nullptr) return node;
  node->Left->Parent = node;
  node->Right->Parent = node;
  TExpToken* left = WalkConditions(node->Left, depth + 1, depths);
  TExpToken* right = WalkConditions(node->Right, depth + 1, depths);
  return Better(left, right);
}

// Brings the best condition of each AND chain to its leftmost, shallowest place. Conditions
// move only between operands of ANDs, which the evaluator's three-valued AND does not order.
void ReorderAnd(TExpToken* node, TDepths& depths) {
  if (!IsAnd(node) || node->Left == nullptr || node->Right == nullptr) return;
  const uint32_t depth = depths[node];
  TExpToken* left = WalkConditions(node->Left, depth + 1, depths);
  TExpToken* right = WalkConditions(node->Right, depth + 1, depths);
  if (Better(left, right) == left) {
    if (depths[left] > depths[right]) {
      ExchangeExpNodes(left, right);
      std::swap(depths[left], depths[right]);
      SwapOperands(*node);
    }
  } else if (depths[right] > depths[left]) {
    ExchangeExpNodes(right, left);
    std::swap(depths[left], depths[right]);
  } else {
    SwapOperands(*node);
  }
  ReorderAnd(node->Left, depths);
  ReorderAnd(node->Right, depths);
}

// The levels, counts and costs of the ANDs of a chain again, from their operands as they now
// stand.
void RecombineAnds(TExpToken* node) {
  if (!IsAnd(node) || node->Left == nullptr || node->Right == nullptr) return;
  RecombineAnds(node->Left);
  RecombineAnds(node->Right);
  node->OptimizeLevel = AndLevel(node->Left->OptimizeLevel, node->Right->OptimizeLevel);
  node->RecordEstimate = CombinedCount(true, node->Left->RecordEstimate, node->Right->RecordEstimate);
  node->CostEstimate = SumOfCosts(node->Left->CostEstimate, node->Right->CostEstimate);
}

}  // namespace


// ---- Indexes ----------------------------------------------------------------------------------

bool TDataCursor::FindFilterIndex(uint16_t field, bool caseInsensitive, bool anyCase) {
  const uint8_t saved = ActiveIndex;
  const bool savedFiltered = Filtered;
  if (!SelectIndexForField(field, caseInsensitive, anyCase)) return false;
  if (KeyDescending[0] == 0) return true;
  SetActiveIndex(saved);
  Filtered = savedFiltered;
  return false;
}

bool TDataCursor::IndexableColumn(const TExpToken& column) {
  if (column.Kind != nkColumn || column.FieldNumber == 0 || column.FieldNumber > GetFieldCount()) return false;
  const TFieldDefinition& def = GetCursorFieldDefinition(column.FieldNumber);
  if (def.DataType != column.DataType) return false;
  if (TextColumn(def)) {
    if (column.SubType != def.SubType || CaseInsensitiveFilter(column)) return false;
  } else if (!OrderedNumberType(def.DataType)) {
    return false;
  }
  TIndexRestore restore(*this);
  return FindFilterIndex(def.FieldNo, false, AnyCase(def));
}

// ---- Key ranges and counts --------------------------------------------------------------------

namespace {

// The key range of a text comparison in an ascending, case-sensitive index whose first field is
// def. The value key is written directly (flag, text, zeros up to the field's key size, as
// BuildKey writes a stored text): the field's write rules would trim and case-map the constant,
// which the evaluator compares as it is. Open ends run to the flag bytes: the first null key,
// the first non-null key, or past every key (flag 0xFF); the pad bytes of a text never bound
// a range, as the collation need not order them as bytes.
bool BuildTextKeyRange(const TDataCursor& cursor, uint32_t locale, uint8_t op, const TFieldDefinition& def,
                       const TExpToken* constant, uint8_t* low, uint8_t* high, uint8_t* valueKey,
                       uint32_t& significant) {
  std::string_view text;
  if (!TextConstant(def, constant, text)) return false;
  significant = 1u + FieldKeySize(def);
  if (significant > cursor.GetKeySize()) return false;
  valueKey[0] = 1;
  std::memcpy(valueKey + 1, text.data(), text.size());  // the rest stays zero
  if (op == opEqual) {
    std::memcpy(low, valueKey, significant);
    std::memcpy(high, valueKey, significant);
    cursor.PadKeyLow(low, significant);
    cursor.PadKeyHigh(high, significant);
    return true;
  }
  // A NULL field compares as the empty text it stores.
  const int order = LocaleCompare(locale, std::string_view(), text, false);
  if (op == opLess || op == opLessEqual) {
    const bool nulls = op == opLess ? order < 0 : order <= 0;
    low[0] = nulls ? 0 : 1;
    cursor.PadKeyLow(low, 1);
    std::memcpy(high, valueKey, significant);
    if (op == opLess)
      cursor.PadKeyLow(high, significant);  // an entry equal to this bound is dropped by EdgeRecord
    else
      cursor.PadKeyHigh(high, significant);
    return true;
  }
  if (op != opGreater && op != opGreaterEqual) return false;
  const bool nulls = op == opGreater ? order > 0 : order >= 0;
  if (nulls) {
    // Only >= '' takes the null keys, and with them every key.
    if (!text.empty()) return false;
    low[0] = 0;
    cursor.PadKeyLow(low, 1);
  } else {
    std::memcpy(low, valueKey, significant);
    if (op == opGreater)
      cursor.PadKeyHigh(low, significant);  // an entry equal to this bound is dropped by EdgeRecord
    else
      cursor.PadKeyLow(low, significant);
  }
  high[0] = 0xFF;
  cursor.PadKeyHigh(high, 1);
  return true;
}

}  // namespace

bool TDataCursor::BuildFilterKeyRange(uint8_t op, const TExpToken& column, const TExpToken* constant, uint8_t* low,
                                      uint8_t* high, uint8_t* valueKey, uint32_t& significant) {
  // Only the active index's key is built and compared: a join searches once per row above,
  // and clearing the whole buffers cost more than the rest.
  const size_t keyBytes = KeySize > 0 ? std::min<size_t>(KeySize, MaxKeySize) : MaxKeySize;
  std::memset(low, 0, keyBytes);
  std::memset(high, 0, keyBytes);
  std::memset(valueKey, 0, keyBytes);
  const bool isNull = op == opIsNull || (op == opEqual && IsNullConstant(constant));
  const bool notNull = op == opIsNotNull || (op == opNotEqual && IsNullConstant(constant));
  if (isNull || notNull) {
    // One null state: the first key field's flag byte.
    low[0] = high[0] = notNull ? 1 : 0;
    PadKeyLow(low, 1);
    PadKeyHigh(high, 1);
    significant = 1;
    return true;
  }
  if (op == opNotEqual) op = opEqual;  // the positive condition's range; the caller inverts
  if (op != opEqual && op != opGreater && op != opLess && op != opGreaterEqual && op != opLessEqual) return false;
  const TFieldDefinition& def = GetCursorFieldDefinition(column.FieldNumber);
  if (TextColumn(def)) return BuildTextKeyRange(*this, LocaleID, op, def, constant, low, high, valueKey, significant);
  std::array<uint8_t, ValueTextBufferSize> value{};
  if (!ColumnValue(column, constant, value.data())) return false;
  std::vector<uint8_t> record(RecordSize, 0);
  WriteFieldValue(def, record.data(), value.data(), true, false);
  BuildKey(record.data(), valueKey);
  significant = 1u + FieldKeySize(def);
  const bool lowFromKey = op == opEqual || op == opGreater || op == opGreaterEqual;
  const bool highFromKey = op == opEqual || op == opLess || op == opLessEqual;
  if (lowFromKey)
    std::memcpy(low, valueKey, KeySize);
  else
    low[0] = 1;
  if (highFromKey)
    std::memcpy(high, valueKey, KeySize);
  else
    high[0] = 1;
  // > starts after every key of the value, < ends before the first one; an entry equal to the
  // padded bound itself is dropped by EdgeRecord.
  if (op == opGreater)
    PadKeyHigh(low, significant);
  else
    PadKeyLow(low, lowFromKey ? significant : 1);
  if (op == opLess)
    PadKeyLow(high, significant);
  else
    PadKeyHigh(high, highFromKey ? significant : 1);
  return true;
}

uint32_t TDataCursor::EdgeRecord(uint8_t op, const uint8_t* low, const uint8_t* high, const uint8_t* valueKey,
                                 uint32_t significant) {
  if (op != opGreater && op != opLess) return 0;
  TPageHold page;
  uint32_t entry = 0;
  int32_t recno = 0;
  bool found = false;
  const uint8_t* edge = op == opGreater ? low : high;
  if (Descend(edge, TSearch::Exact, page, entry, recno, found) && found &&
      std::memcmp(page->GetEntryKey(entry), valueKey, significant) == 0)
    return page->GetEntryPointer(entry);
  return 0;
}

int32_t TDataCursor::CountKeyRange(const uint8_t* low, const uint8_t* high) {
  if (CompareKeys(low, high, KeySize) > 0) return 0;
  return Restartable([&]() -> int32_t {
    TPageHold page;
    uint32_t entry = 0;
    int32_t recno = 0;
    bool found = false;
    if (!Descend(low, TSearch::FirstAtOrAfter, page, entry, recno, found)) return 0;
    int64_t first = recno;
    if (CompareKeys(page->GetEntryKey(entry), low, KeySize) < 0) ++first;  // the next leaf's first
    if (!Descend(high, TSearch::LastAtOrBefore, page, entry, recno, found)) return 0;
    int64_t last = recno;
    if (CompareKeys(page->GetEntryKey(entry), high, KeySize) > 0) --last;
    if (first < 1 || last < 1) return 0;
    return static_cast<int32_t>(std::clamp<int64_t>(last - first + 1, 0, INT32_MAX));
  });
}

int32_t TDataCursor::CountCondition(uint8_t op, const TExpToken& column, const TExpToken* constant) {
  std::vector<uint8_t> low(MaxKeySize), high(MaxKeySize), value(MaxKeySize);
  uint32_t significant = 0;
  if (!BuildFilterKeyRange(op, column, constant, low.data(), high.data(), value.data(), significant)) return -1;
  const int32_t count = CountKeyRange(low.data(), high.data());
  if (count > 0 && Restartable([&] { return EdgeRecord(op, low.data(), high.data(), value.data(), significant); }) != 0)
    return count - 1;
  return count;
}

int32_t TDataCursor::CountNodeRange(const TExpToken& node) {
  if (node.Kind == nkUnary && node.Left != nullptr) return CountCondition(node.Code, *node.Left, nullptr);
  if (node.Kind == nkBinary && node.Left != nullptr) return CountCondition(node.Code, *node.Left, node.Right);
  if (node.Kind != nkPredicate || node.Arguments.size() < 2 || node.Arguments[0] == nullptr) return -1;
  const TExpToken& column = *node.Arguments[0];
  if ((node.Code == opBetween || node.Code == opNotBetween) && node.Arguments.size() >= 3) {
    // One range from the first bound's >= to the second's <=: exactly the records between.
    std::vector<uint8_t> low(MaxKeySize), high(MaxKeySize), unused(MaxKeySize), value(MaxKeySize);
    uint32_t significant = 0;
    if (!BuildFilterKeyRange(opGreaterEqual, column, node.Arguments[1], low.data(), unused.data(), value.data(),
                             significant) ||
        !BuildFilterKeyRange(opLessEqual, column, node.Arguments[2], unused.data(), high.data(), value.data(),
                             significant))
      return -1;
    return CountKeyRange(low.data(), high.data());
  }
  if (node.Code == opInList || node.Code == opNotInList) {
    // The list selects the union of its values: each distinct value counted once.
    const TFieldDefinition& def = GetCursorFieldDefinition(column.FieldNumber);
    const int32_t size = FixedValueSize(column.DataType);
    std::vector<std::string> seen;
    int64_t total = 0;
    for (size_t i = 1; i < node.Arguments.size(); ++i) {
      std::string bytes;
      if (TextColumn(def)) {
        std::string_view text;
        if (!TextConstant(def, node.Arguments[i], text)) return -1;
        bytes.assign(text);
      } else {
        std::array<uint8_t, ValueTextBufferSize> value{};
        if (size <= 0 || !ColumnValue(column, node.Arguments[i], value.data())) return -1;
        bytes.assign(value.begin(), value.begin() + size);
      }
      if (std::find(seen.begin(), seen.end(), bytes) != seen.end()) continue;
      seen.push_back(std::move(bytes));
      const int32_t count = CountCondition(opEqual, column, node.Arguments[i]);
      if (count < 0) return -1;
      total += count;
    }
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  }
  return -1;
}

int32_t TDataCursor::EstimateFilterCount(uint8_t op, const TExpToken& column, const TExpToken* constant,
                                         uint16_t partialLength) {
  // A partial text comparison is never answered from an index here.
  if (partialLength != 0 || !IndexableColumn(column)) return -1;
  return InReadBracket([&] {
    TIndexRestore restore(*this);
    const TFieldDefinition& def = GetCursorFieldDefinition(column.FieldNumber);
    if (!FindFilterIndex(def.FieldNo, false, AnyCase(def))) return int32_t{-1};
    return CountCondition(op, column, constant);
  });
}

// ---- Optimisation -----------------------------------------------------------------------------

int64_t TDataCursor::FilterScanLimit() const {
  const TDataEngine* engine = GetEngine();
  uint8_t percent = engine != nullptr ? engine->TableFilterScanThreshhold : DefaultScanThreshold;
  if (percent > 100) percent = DefaultScanThreshold;  // not a percentage: the setting stands as it was
  return static_cast<int64_t>(std::trunc(static_cast<double>(GetTableRecordCount()) * percent / 100.0));
}

uint8_t TDataCursor::IndexedCondition(TExpToken& node, const TExpToken& column, bool estimate, bool useThreshold) {
  if (!estimate) return 2;
  uint32_t keySize = 0;
  bool indexed = false;
  // The bracket first: a refresh on entering it positions the cursor in its own index.
  const int32_t count = InReadBracket([&] {
    TIndexRestore restore(*this);
    const TFieldDefinition& def = GetCursorFieldDefinition(column.FieldNumber);
    indexed = FindFilterIndex(def.FieldNo, false, AnyCase(def));
    keySize = KeySize;
    return indexed ? CountNodeRange(node) : int32_t{-1};
  });
  if (!indexed) return 0;
  node.RecordEstimate = count;
  node.CostEstimate = CostOf(count, keySize);
  if (!useThreshold || count < 0 || count <= FilterScanLimit()) return 2;
  node.ThresholdRejected = 1;
  return 0;
}

uint8_t TDataCursor::OptimizeAndOr(TExpToken& node, bool estimate, bool useThreshold) {
  if (node.Left == nullptr || node.Right == nullptr) return 0;
  TExpToken& left = *node.Left;
  TExpToken& right = *node.Right;
  uint8_t l = OptimizeFilter(left, estimate, useThreshold);
  uint8_t r = OptimizeFilter(right, estimate, useThreshold);
  const bool isAnd = node.Code == opAnd;
  node.RecordEstimate = CombinedCount(isAnd, left.RecordEstimate, right.RecordEstimate);
  node.CostEstimate = SumOfCosts(left.CostEstimate, right.CostEstimate);
  if (useThreshold) {
    // Beside a condition answered from an index, a rejected one is answered from its index too.
    if (l == 2 && r == 0 && right.ThresholdRejected != 0) {
      right.OptimizeLevel = r = 2;
      right.ThresholdRejected = 0;
    } else if (l == 0 && left.ThresholdRejected != 0 && r == 2) {
      left.OptimizeLevel = l = 2;
      left.ThresholdRejected = 0;
    }
  }
  if (!isAnd) return l == 2 && r == 2 ? 2 : 0;
  if (l == 2 && r == 2) return 2;
  if (l > 0 && r < 2) return 1;
  if (r > 0 && l < 2) {
    std::swap(node.Left, node.Right);  // the indexed condition first
    return 1;
  }
  return 0;
}

uint8_t TDataCursor::OptimizeFilter(TExpToken& node, bool estimate, bool useThreshold) {
  node.ThresholdRejected = 0;
  node.RecordEstimate = -1;
  node.CostEstimate = -1;
  uint8_t level = 0;
  if (!ReferencesColumn(&node)) {
    level = 2;
  } else if (IsTextIndexComparison(node)) {
    level = 2;  // TEXTSEARCH answered from the text index (TextIndex.cpp)
  } else if (node.Kind == nkUnary && (node.Code == opIsNull || node.Code == opIsNotNull)) {
    if (node.Left != nullptr && IndexableColumn(*node.Left))
      level = IndexedCondition(node, *node.Left, estimate, useThreshold);
  } else if (node.Kind == nkBinary && (node.Code == opAnd || node.Code == opOr)) {
    level = OptimizeAndOr(node, estimate, useThreshold);
  } else if (node.Kind == nkBinary && node.Code >= opEqual && node.Code <= opLessEqual) {
    // AuxByte1: both sides upper-cased, compared without case.
    const bool nullTest = IsNullConstant(node.Right) && (node.Code == opEqual || node.Code == opNotEqual);
    if (node.AuxByte1 == 0 && node.Left != nullptr && IndexableColumn(*node.Left) &&
        (nullTest || (node.Code != opNotEqual &&
                      UsableConstant(GetCursorFieldDefinition(node.Left->FieldNumber), *node.Left, node.Right))))
      level = IndexedCondition(node, *node.Left, estimate, useThreshold);
  } else if (node.Kind == nkPredicate && (node.Code == opBetween || node.Code == opInList) && node.AuxByte1 == 0 &&
             !node.Arguments.empty() && node.Arguments[0] != nullptr && IndexableColumn(*node.Arguments[0])) {
    const TExpToken& column = *node.Arguments[0];
    const TFieldDefinition& def = GetCursorFieldDefinition(column.FieldNumber);
    const size_t wanted = node.Code == opBetween ? 3 : node.Arguments.size();
    bool constants = node.Arguments.size() >= 2 && node.Arguments.size() >= wanted;
    for (size_t i = 1; constants && i < wanted; ++i) constants = UsableConstant(def, column, node.Arguments[i]);
    if (constants) level = IndexedCondition(node, column, estimate, useThreshold);
  }
  node.OptimizeLevel = level;
  return level;
}

void TDataCursor::ReorderFilterConditions(TExpToken& root) {
  if (!IsAnd(&root)) return;
  TDepths depths;
  depths[&root] = 1;
  ReorderAnd(&root, depths);
  RecombineAnds(&root);
}

// ---- Marking records from an index ------------------------------------------------------------

void TDataCursor::MarkKeyRange(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bits) {
  bits.ClearAll();
  if (CompareKeys(low, high, KeySize) > 0) return;
  TPageHold page;
  uint32_t entry = 0;
  int32_t recno = 0;
  bool found = false;
  if (!Descend(low, TSearch::FirstAtOrAfter, page, entry, recno, found)) return;
  if (CompareKeys(page->GetEntryKey(entry), low, KeySize) < 0 && !NextIndexEntry(page, entry, recno)) return;
  do {
    if (CompareKeys(page->GetEntryKey(entry), high, KeySize) > 0) break;
    const uint32_t record = page->GetEntryPointer(entry);
    if (record >= 1 && record <= static_cast<uint32_t>(bits.RecordCount())) bits.SetBit(static_cast<int32_t>(record));
  } while (NextIndexEntry(page, entry, recno));
}

bool TDataCursor::MarkComparison(uint8_t op, const TExpToken& column, const TExpToken* constant,
                                 TRecordsBitmap& bits) {
  const TFieldDefinition& def = GetCursorFieldDefinition(column.FieldNumber);
  TIndexRestore restore(*this);
  if (!FindFilterIndex(def.FieldNo, false, AnyCase(def))) return false;
  std::vector<uint8_t> low(MaxKeySize), high(MaxKeySize), value(MaxKeySize);
  uint32_t significant = 0;
  if (!BuildFilterKeyRange(op, column, constant, low.data(), high.data(), value.data(), significant)) return false;
  MarkKeyRange(low.data(), high.data(), bits);
  const uint32_t edge = EdgeRecord(op, low.data(), high.data(), value.data(), significant);
  if (edge >= 1 && edge <= static_cast<uint32_t>(bits.RecordCount())) bits.ClearBit(static_cast<int32_t>(edge));
  return true;
}

namespace {

// A comparison of a column with a constant that bounds one key range (not IS NULL, <> or a
// NULL constant, which have ranges of their own).
bool RangeBound(const TExpToken* n) {
  if (n == nullptr || n->Kind != nkBinary || n->OptimizeLevel != 2 || n->Left == nullptr) return false;
  if (n->Left->Kind != nkColumn || n->Right == nullptr || IsNullConstant(n->Right)) return false;
  return n->Code == opEqual || n->Code == opGreater || n->Code == opGreaterEqual || n->Code == opLess ||
         n->Code == opLessEqual;
}

}  // namespace

bool TDataCursor::MarkBoundedRange(const TExpToken& node, TRecordsBitmap& bits) {
  if (!IsAnd(&node) || !RangeBound(node.Left) || !RangeBound(node.Right)) return false;
  const TExpToken& a = *node.Left;
  const TExpToken& b = *node.Right;
  if (a.Left->FieldNumber != b.Left->FieldNumber) return false;
  const TFieldDefinition& def = GetCursorFieldDefinition(a.Left->FieldNumber);
  TIndexRestore restore(*this);
  if (!FindFilterIndex(def.FieldNo, false, AnyCase(def))) return false;
  // Each record has one entry in the index, so the records meeting both conditions are the
  // entries in both key ranges: from the higher start to the lower end, less either edge.
  struct TBound {
    std::vector<uint8_t> Low = std::vector<uint8_t>(MaxKeySize), High = std::vector<uint8_t>(MaxKeySize),
                         Value = std::vector<uint8_t>(MaxKeySize);
    uint32_t Significant = 0;
  } ra, rb;
  if (!BuildFilterKeyRange(a.Code, *a.Left, a.Right, ra.Low.data(), ra.High.data(), ra.Value.data(), ra.Significant) ||
      !BuildFilterKeyRange(b.Code, *b.Left, b.Right, rb.Low.data(), rb.High.data(), rb.Value.data(), rb.Significant))
    return false;
  const uint8_t* low = CompareKeys(ra.Low.data(), rb.Low.data(), KeySize) >= 0 ? ra.Low.data() : rb.Low.data();
  const uint8_t* high = CompareKeys(ra.High.data(), rb.High.data(), KeySize) <= 0 ? ra.High.data() : rb.High.data();
  MarkKeyRange(low, high, bits);
  for (const auto& [op, r] : {std::pair<uint8_t, const TBound*>{a.Code, &ra}, {b.Code, &rb}}) {
    const uint32_t edge = EdgeRecord(op, r->Low.data(), r->High.data(), r->Value.data(), r->Significant);
    if (edge >= 1 && edge <= static_cast<uint32_t>(bits.RecordCount())) bits.ClearBit(static_cast<int32_t>(edge));
  }
  return true;
}

bool TDataCursor::MarkNodeRecords(const TExpToken& node, TRecordsBitmap& bits) {
  if (node.OptimizeLevel != 2) return false;
  if (MarkBoundedRange(node, bits)) return true;
  if (!ReferencesColumn(&node)) {
    TEvaluationContext context;
    TResultPtr result = Evaluate(node, context);
    if (!result->IsNull && result->WordValue() != 0)
      MarkActiveRecords(bits);
    else
      bits.ClearAll();
    return true;
  }
  if (node.Kind == nkUnary) return MarkComparison(node.Code, *node.Left, nullptr, bits);
  if (node.Kind == nkBinary && (node.Code == opAnd || node.Code == opOr)) {
    if (!MarkNodeRecords(*node.Left, bits)) return false;
    std::unique_ptr<TRecordsBitmap> other = GetEngine()->PopRecordsBitmap();
    other->SetSize(bits.RecordCount());
    const bool ok = MarkNodeRecords(*node.Right, *other);
    if (ok) {
      if (node.Code == opAnd)
        bits.AndWith(*other);
      else
        bits.OrWith(*other);
    }
    GetEngine()->PushRecordsBitmap(other);
    return ok;
  }
  if (node.Kind == nkBinary && IsTextSearchNode(node.Left)) return MarkTextSearchRecords(node, bits);
  if (node.Kind == nkBinary) return MarkComparison(node.Code, *node.Left, node.Right, bits);
  if (node.Kind == nkPredicate) {
    const TExpToken& column = *node.Arguments[0];
    std::unique_ptr<TRecordsBitmap> other = GetEngine()->PopRecordsBitmap();
    other->SetSize(bits.RecordCount());
    bool ok = true;
    if (node.Code == opBetween) {
      ok = MarkComparison(opGreaterEqual, column, node.Arguments[1], bits) &&
           MarkComparison(opLessEqual, column, node.Arguments[2], *other);
      if (ok) bits.AndWith(*other);
    } else {
      bits.ClearAll();
      for (size_t i = 1; ok && i < node.Arguments.size(); ++i) {
        ok = MarkComparison(opEqual, column, node.Arguments[i], *other);
        if (ok) bits.OrWith(*other);
      }
    }
    GetEngine()->PushRecordsBitmap(other);
    return ok;
  }
  return false;
}
