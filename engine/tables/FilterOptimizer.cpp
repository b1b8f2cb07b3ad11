// The filter optimiser: which conditions of a prepared filter tree an index answers, and the
// records of those conditions marked from index key ranges. Whatever an index cannot answer
// exactly as the evaluator would stays at level 0 and is evaluated record by record, so a
// filter selects the same records with and without an index:
//   - only columns whose key bytes order as their values (whole numbers, dates, times) of an
//     ascending first key field are answered from an index; text keys pass through collation
//     and case folding the evaluator does not share;
//   - a range comparison with a NULL constant is evaluated (the evaluator answers it false);
//   - inversions (<>, NOT, NOT BETWEEN, NOT IN) are evaluated: a NULL field makes both the
//     condition and its inversion false, which no complement of a key range gives.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/IndexPage.h"
#include "engine/expr/ExpNodeTests.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ValueConversion.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"

namespace {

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

bool IsNullConstant(const TExpToken* n) { return n != nullptr && n->Kind == nkConstant && n->IsNull; }

}  // namespace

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
  if (!OrderedNumberType(def.DataType) || def.DataType != column.DataType) return false;
  const uint8_t saved = ActiveIndex;
  const bool savedFiltered = Filtered;
  const bool found = FindFilterIndex(def.FieldNo, false, true);
  SetActiveIndex(saved);
  Filtered = savedFiltered;
  return found;
}

uint8_t TDataCursor::OptimizeFilter(TExpToken& node, bool estimate, bool useThreshold) {
  uint8_t level = 0;
  if (!ReferencesColumn(&node)) {
    level = 2;
  } else if (IsTextIndexComparison(node)) {
    level = 2;  // TEXTSEARCH answered from the text index (TextIndex.cpp)
  } else if (node.Kind == nkUnary && (node.Code == opIsNull || node.Code == opIsNotNull)) {
    level = node.Left != nullptr && IndexableColumn(*node.Left) ? 2 : 0;
  } else if (node.Kind == nkBinary && (node.Code == opAnd || node.Code == opOr)) {
    const uint8_t l = OptimizeFilter(*node.Left, estimate, useThreshold);
    const uint8_t r = OptimizeFilter(*node.Right, estimate, useThreshold);
    if (l == 2 && r == 2)
      level = 2;
    else if (node.Code == opOr)
      level = 0;
    else if (l > 0)
      level = 1;
    else if (r > 0) {
      level = 1;
      std::swap(node.Left, node.Right);  // the indexed condition first
    }
  } else if (node.Kind == nkBinary && node.Code >= opEqual && node.Code <= opLessEqual) {
    uint8_t value[16] = {};
    const bool nullTest = IsNullConstant(node.Right) && (node.Code == opEqual || node.Code == opNotEqual);
    if (node.Left != nullptr && IndexableColumn(*node.Left) &&
        (nullTest || (node.Code != opNotEqual && ColumnValue(*node.Left, node.Right, value))))
      level = 2;
  } else if (node.Kind == nkPredicate && (node.Code == opBetween || node.Code == opInList) &&
             !node.Arguments.empty() && node.Arguments[0] != nullptr && IndexableColumn(*node.Arguments[0])) {
    uint8_t value[16] = {};
    const size_t wanted = node.Code == opBetween ? 3 : node.Arguments.size();
    bool constants = node.Arguments.size() >= 2 && node.Arguments.size() >= wanted;
    for (size_t i = 1; constants && i < wanted; ++i)
      constants = ColumnValue(*node.Arguments[0], node.Arguments[i], value);
    level = constants ? 2 : 0;
  }
  node.OptimizeLevel = level;
  return level;
}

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
  const uint8_t saved = ActiveIndex;
  const bool savedFiltered = Filtered;
  struct TRestore {
    TDataCursor& C;
    uint8_t Index;
    bool Filtered;
    ~TRestore() {
      try {
        C.SetActiveIndex(Index);
      } catch (...) {
        // The index was active before; loading it again cannot fail short of corruption,
        // which the next operation reports.
      }
      C.Filtered = Filtered;
    }
  } restore{*this, saved, savedFiltered};
  if (!FindFilterIndex(def.FieldNo, false, true)) return false;
  std::vector<uint8_t> low(MaxKeySize, 0);
  std::vector<uint8_t> high(MaxKeySize, 0);
  const bool isNull = op == opIsNull || (op == opEqual && IsNullConstant(constant));
  const bool notNull = op == opIsNotNull || (op == opNotEqual && IsNullConstant(constant));
  if (isNull || notNull) {
    low[0] = high[0] = notNull ? 1 : 0;
    PadKeyLow(low.data(), 1);
    PadKeyHigh(high.data(), 1);
    MarkKeyRange(low.data(), high.data(), bits);
    return true;
  }
  std::array<uint8_t, ValueTextBufferSize> value{};
  if (!ColumnValue(column, constant, value.data())) return false;
  std::vector<uint8_t> record(RecordSize, 0);
  WriteFieldValue(def, record.data(), value.data(), true, false);
  std::vector<uint8_t> key(MaxKeySize, 0);
  BuildKey(record.data(), key.data());
  const uint32_t significant = 1u + FieldKeySize(def);
  const bool lowFromKey = op == opEqual || op == opGreater || op == opGreaterEqual;
  const bool highFromKey = op == opEqual || op == opLess || op == opLessEqual;
  if (lowFromKey) {
    std::memcpy(low.data(), key.data(), KeySize);
  } else {
    low[0] = 1;
  }
  if (highFromKey) {
    std::memcpy(high.data(), key.data(), KeySize);
  } else {
    high[0] = 1;
  }
  // > starts after every key of the value, < ends before the first one.
  if (op == opGreater)
    PadKeyHigh(low.data(), significant);
  else
    PadKeyLow(low.data(), lowFromKey ? significant : 1);
  if (op == opLess)
    PadKeyLow(high.data(), significant);
  else
    PadKeyHigh(high.data(), highFromKey ? significant : 1);
  MarkKeyRange(low.data(), high.data(), bits);
  if (op == opGreater || op == opLess) {
    // The padded bound itself may be a key of the value: drop those.
    TPageHold page;
    uint32_t entry = 0;
    int32_t recno = 0;
    bool found = false;
    const uint8_t* edge = op == opGreater ? low.data() : high.data();
    if (Descend(edge, TSearch::Exact, page, entry, recno, found) && found &&
        std::memcmp(page->GetEntryKey(entry), key.data(), significant) == 0) {
      const uint32_t r = page->GetEntryPointer(entry);
      if (r >= 1 && r <= static_cast<uint32_t>(bits.RecordCount())) bits.ClearBit(static_cast<int32_t>(r));
    }
  }
  return true;
}

bool TDataCursor::MarkNodeRecords(const TExpToken& node, TRecordsBitmap& bits) {
  if (node.OptimizeLevel != 2) return false;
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
