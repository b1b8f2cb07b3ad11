// The cursor's filter list and its filtered view: filters added inactive, activated,
// deactivated, given a new tree and dropped by handle; the view combined from the range and
// the active filters' bitmaps and kept current as records change.
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "platform/classlib/AnsiStrings.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/OperatorEvaluation.h"
#include "engine/expr/SemanticChecker.h"
#include "engine/tables/CursorInternals.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/RemoteMessage.h"

namespace {

constexpr size_t MaxFilters = 64;

// A filter's pass over its candidates: the records it reads next are the candidates that
// follow the wanted one without a gap (a key list's reads take their neighbours too). The pass
// judges (or lists) each record as it reads it, within the rebuild's read bracket.
class TCandidateReader final : public TRecordReader {
 public:
  TCandidateReader(TDataCursor& cursor, const TRecordsBitmap& candidates) : TRecordReader(cursor), Candidates(candidates) {}

  bool UsesRunAtOnce() const override { return true; }

  // At least this many records from the wanted one on are read together, candidates or not,
  // up to the record Last (see BuildFilterKeyList).
  uint32_t AtLeast = 1;
  uint32_t Last = 0;

  uint32_t CountRecordsAhead(uint32_t limit, uint8_t direction) override {
    if (direction > 1) return 1;
    const uint32_t counted = CountCandidatesAhead(limit);
    if (counted >= AtLeast || Wanted == 0 || Wanted > Last) return counted;
    return std::max(counted, std::min({AtLeast, limit, Last - Wanted + 1}));
  }

 private:
  uint32_t CountCandidatesAhead(uint32_t limit) const {
    uint32_t count = 1;
    // Record r is bit r - 1: the candidates from Wanted + 1 on, a word at a time.
    const uint32_t* words = Candidates.Bits();
    const int64_t size = Candidates.RecordCount();
    for (int64_t bit = Wanted; count < limit && bit < size;) {
      const auto shift = static_cast<uint32_t>(bit % 32);
      const auto ones = static_cast<uint32_t>(std::countr_one(words[bit / 32] >> shift));
      const auto taken = static_cast<uint32_t>(std::min<int64_t>({ones, size - bit, limit - count}));
      count += taken;
      bit += taken;
      if (ones < 32 - shift) break;  // a candidate missing
    }
    return count;
  }

  const TRecordsBitmap& Candidates;
};

// The bytes a key list's read takes at least: about what one read of a record costs anyway.
constexpr uint32_t KeyListReadBytes = 4096;

bool ReferencesColumn(const TExpToken* n) {
  if (n == nullptr) return false;
  if (n->Kind == nkColumn) return true;
  if (ReferencesColumn(n->Left) || ReferencesColumn(n->Right)) return true;
  return std::any_of(n->Arguments.begin(), n->Arguments.end(), [](const TExpToken* a) { return ReferencesColumn(a); });
}

// True when judging n reads nothing but the record's own fields: no memo (read from its own
// file), sub-select, text search or other function that may read through the cursor.
bool ReadsOnlyTheRecord(const TExpToken& n) {
  switch (n.Kind) {
    case nkColumn:
      if (n.DataType == dtBlob) return false;
      break;
    case nkConstant:
    case nkUnary:
    case nkBinary:
    case nkWildcard:
      break;
    case nkPredicate:
      if (n.Code == opInSelect || n.Code == opNotInSelect) return false;
      break;
    default:
      return false;
  }
  if ((n.Left != nullptr && !ReadsOnlyTheRecord(*n.Left)) || (n.Right != nullptr && !ReadsOnlyTheRecord(*n.Right)))
    return false;
  return std::all_of(n.Arguments.begin(), n.Arguments.end(),
                     [](const TExpToken* a) { return a == nullptr || ReadsOnlyTheRecord(*a); });
}

// A constant on the left of a comparison with a column on the right changes sides, so that the
// optimiser meets every such condition as column-operator-constant.
void NormalizeFilterComparisons(TExpToken* n) {
  if (n == nullptr) return;
  if (n->Kind == nkBinary && n->Code >= opEqual && n->Code <= opLessEqual && !ReferencesColumn(n->Left) &&
      ReferencesColumn(n->Right)) {
    std::swap(n->Left, n->Right);
    switch (n->Code) {
      case opGreater: n->Code = opLess; break;
      case opLess: n->Code = opGreater; break;
      case opGreaterEqual: n->Code = opLessEqual; break;
      case opLessEqual: n->Code = opGreaterEqual; break;
      default: break;
    }
  }
  NormalizeFilterComparisons(n->Left);
  NormalizeFilterComparisons(n->Right);
  for (TExpToken* a : n->Arguments) NormalizeFilterComparisons(a);
}

bool IndexedNumber(uint8_t n) { return n != NoIndex && n != ChoosingIndex; }

constexpr uint8_t DefaultIndexThreshold = 1;

}  // namespace

// ---- The list ----------------------------------------------------------------------------------

TFilter* TDataCursor::FilterByHandle(uint32_t handle) const {
  for (const auto& f : Filters)
    if (f->Handle == handle) return f.get();
  return nullptr;
}

TFilter& TDataCursor::FindFilter(uint32_t handle) {
  TFilter* f = FilterByHandle(handle);
  if (f == nullptr) {
    UpdateFiltersActive();
    RaiseCursorError(VARURU_NOSUCHFILTER);
  }
  return *f;
}

uint32_t TDataCursor::InsertFilter(std::unique_ptr<TFilter> filter) {
  const uint32_t handle = filter->Handle;
  auto at = Filters.end();
  if (!filter->Options.EvaluateAfterOthers)
    at = std::find_if(Filters.begin(), Filters.end(), [](const auto& f) { return f->Options.EvaluateAfterOthers; });
  Filters.insert(at, std::move(filter));
  ++NextFilterHandle;
  if (NextFilterHandle == 0) NextFilterHandle = 1;
  return handle;
}

uint32_t TDataCursor::AddFilter(std::string_view expression, const TFilterOptions& options) {
  RequireOpen();
  if (Filters.size() >= MaxFilters) RaiseCursorError(VARURU_INTERNALLIMIT);
  auto raise = [&](std::string_view detail) {
    RaiseError(GetEngine(), VARURU_INVALIDFILTER, {}, {}, GetDatabaseName(), TableName, {}, {}, detail);
  };
  if (Trim(expression).empty()) raise("filter expression is empty");
  auto filter = std::make_unique<TFilter>(*this, NextFilterHandle, options);
  TExpressionParser parser(filter.get());
  parser.ErrorCode = VARURU_INVALIDFILTER;
  parser.ErrorName1 = GetDatabaseName();
  parser.ErrorName2 = TableName;
  parser.ErrorContext = "filter expression";
  parser.SetText(std::string(expression));
  parser.NextToken();
  TExpTreePtr parsed(parser.ParseExpression(pfExtendedPredicates));
  if (!parsed) raise("filter expression is empty");
  // Text after a whole expression is no part of it: a filter must not quietly mean less.
  if (!parser.TokenIs(ttEnd))
    parser.RaiseParseError("Unknown or unexpected symbol '" + parser.GetTokenText() + "' in filter expression");
  CheckExpression(VARURU_INVALIDFILTER, GetDatabaseName(), TableName, "filter expression", parsed.get(), nullptr,
                  filter.get(), true, true);
  if (parsed->GetDataType() != dtBoolean) raise("filter expression must be a boolean expression");
  NormalizeFilterComparisons(parsed.get());
  // The server binds the tree to its own table and keeps the view. The options travel in the
  // tree (wildcard comparisons, their case flag and prefix length), so it goes prepared.
  if (IsRemote())
    return AddRemoteFilter(std::move(filter),
                           PrepareExpression(parsed.get(), filter.get(), &TFilter::FetchColumn, !options.PartialCompare,
                                             options.CaseInsensitive, LocaleID),
                           true);
  return InsertCheckedFilter(std::move(filter), *parsed);
}

uint32_t TDataCursor::AddReceivedFilter(TExpToken* tree, const TFilterOptions& options) {
  TExpTreePtr received(tree);
  RequireOpen();
  if (Filters.size() >= MaxFilters) RaiseCursorError(VARURU_INTERNALLIMIT);
  if (!received)
    RaiseError(GetEngine(), VARURU_INVALIDFILTER, {}, {}, GetDatabaseName(), TableName, {}, {},
               "invalid filter specified");
  auto filter = std::make_unique<TFilter>(*this, NextFilterHandle, options);
  // The sender's binding does not travel: the columns are bound to this table again.
  CheckExpression(VARURU_INVALIDFILTER, GetDatabaseName(), TableName, "filter expression", received.get(), nullptr,
                  filter.get(), true, true);
  if (received->GetDataType() != dtBoolean)
    RaiseError(GetEngine(), VARURU_INVALIDFILTER, {}, {}, GetDatabaseName(), TableName, {}, {},
               "filter expression must be a boolean expression");
  NormalizeFilterComparisons(received.get());
  return InsertCheckedFilter(std::move(filter), *received);
}

uint32_t TDataCursor::InsertCheckedFilter(std::unique_ptr<TFilter> filter, const TExpToken& checked) {
  const TFilterOptions& options = filter->Options;
  TExpToken* prepared = PrepareExpression(&checked, filter.get(), &TFilter::FetchColumn, !options.PartialCompare,
                                          options.CaseInsensitive, LocaleID);
  filter->SetTree(prepared, true);
  filter->Bits = GetEngine()->PopRecordsBitmap();
  OptimizeNewFilter(*filter);
  return InsertFilter(std::move(filter));
}

uint32_t TDataCursor::AddFilterTree(TExpToken* tree, bool ownsTree, const TFilterOptions& options) {
  RequireOpen();
  if (Filters.size() >= MaxFilters) RaiseCursorError(VARURU_INTERNALLIMIT);
  if (tree == nullptr)
    RaiseError(GetEngine(), VARURU_INVALIDFILTER, {}, {}, GetDatabaseName(), TableName, {}, {},
               "invalid filter specified");
  auto filter = std::make_unique<TFilter>(*this, NextFilterHandle, options);
  if (IsRemote()) return AddRemoteFilter(std::move(filter), tree, ownsTree);
  filter->SetTree(tree, ownsTree);
  filter->Bits = GetEngine()->PopRecordsBitmap();
  OptimizeNewFilter(*filter);
  return InsertFilter(std::move(filter));
}

uint32_t TDataCursor::AddCallbackFilter(TFilterCallback callback, void* userData, const TFilterOptions& options) {
  RequireOpen();
  if (Filters.size() >= MaxFilters) RaiseCursorError(VARURU_INTERNALLIMIT);
  if (callback == nullptr)
    RaiseError(GetEngine(), VARURU_INVALIDFILTER, {}, {}, GetDatabaseName(), TableName, {}, {},
               "invalid filter specified");
  auto filter = std::make_unique<TFilter>(*this, NextFilterHandle, options);
  filter->SetCallback(callback, userData);
  if (IsRemote()) return AddRemoteFilter(std::move(filter), nullptr, false);
  filter->Bits = GetEngine()->PopRecordsBitmap();
  return InsertFilter(std::move(filter));
}

void TDataCursor::OptimizeNewFilter(TFilter& filter) {
  TExpToken& tree = *filter.GetTree();
  InReadBracket([&] {
    filter.Level = OptimizeFilter(tree, filter.Options.Estimate, filter.Options.UseThreshold);
    ReorderFilterConditions(tree);
  });
}

const TExpToken* TDataCursor::GetFilterTree(uint32_t handle) const {
  const TFilter* f = FilterByHandle(handle);
  if (f == nullptr) RaiseCursorError(VARURU_NOSUCHFILTER);
  return f->IsCallback ? nullptr : f->GetTree();
}

uint8_t TDataCursor::GetFilterLevel(uint32_t handle) const {
  const TFilter* f = FilterByHandle(handle);
  if (f == nullptr) RaiseCursorError(VARURU_NOSUCHFILTER);
  return f->Level;
}

void TDataCursor::UpdateFiltersActive() {
  if (HasActiveFilters() || !IndexedNumber(ActiveIndex)) {
    Filtered = true;
    return;
  }
  Filtered = false;
  if (View) View->SetSize(0);
  if (RangeBits) RangeBits->SetSize(0);
  ClearKeyList();
  KeyListIndex = NoIndex;
}

void TDataCursor::DropFilter(uint32_t handle) {
  RequireOpen();
  if (IsRemote()) FilterRequest(REQUEST_DROPFILTER, handle);
  if (handle == 0) {
    Filters.clear();
  } else {
    FindFilter(handle);
    std::erase_if(Filters, [handle](const auto& f) { return f->Handle == handle; });
  }
  UpdateFiltersActive();
  if (IsRemote()) return;  // the server keeps the view
  InReadBracket([&] {
    RebuildFilterView();
    ResyncPosition();
  });
}

void TDataCursor::DropFiltersBeforeRefresh() {
  RequireOpen();
  if (IsRemote()) return DropFilter(0);
  // Refresh rebuilds the view under the bracket it takes anyway; a bracket here would only
  // read the record after the old position, which the caller then leaves.
  Filters.clear();
  UpdateFiltersActive();
}

void TDataCursor::ActivateFilter(uint32_t handle) {
  RequireOpen();
  if (IsRemote()) FilterRequest(REQUEST_ACTIVATEFILTER, handle);
  if (handle == 0)
    for (auto& f : Filters) f->Active = true;
  else
    FindFilter(handle).Active = true;
  UpdateFiltersActive();
  if (IsRemote()) return;  // the server keeps the view
  InReadBracket([&] {
    RebuildFilterView();
    ResyncPosition();
  });
}

void TDataCursor::DeactivateFilter(uint32_t handle) {
  RequireOpen();
  if (IsRemote()) FilterRequest(REQUEST_DEACTIVATEFILTER, handle);
  if (handle == 0)
    for (auto& f : Filters) f->Active = false;
  else
    FindFilter(handle).Active = false;
  UpdateFiltersActive();
  if (IsRemote()) return;  // the server keeps the view
  InReadBracket([&] {
    RebuildFilterView();
    ResyncPosition();
  });
}

void TDataCursor::ReplaceFilterExpression(TExpToken* tree, bool ownsTree, uint32_t handle) {
  RequireOpen();
  TFilter& f = FindFilter(handle);
  if (tree == nullptr)
    RaiseError(GetEngine(), VARURU_INVALIDFILTER, {}, {}, GetDatabaseName(), TableName, {}, {},
               "invalid filter specified");
  if (IsRemote()) {
    ReplaceRemoteFilter(f, tree, ownsTree);
    return;
  }
  f.SetTree(tree, ownsTree);
  InReadBracket([&] {
    f.Level = OptimizeFilter(*tree, false, false);
    ReorderFilterConditions(*tree);
    // Re-run once per row above it in a join: the cursor's other filters are not judged again.
    if (Filtered && View && f.Active)
      RebuildFilters(&f);
    else
      RebuildFilterView();
    ResyncPosition();
  });
}

void TDataCursor::RebindFilterValues(uint32_t handle) {
  RequireOpen();
  TFilter& f = FindFilter(handle);
  if (f.IsCallback || f.GetTree() == nullptr)
    RaiseError(GetEngine(), VARURU_INVALIDFILTER, {}, {}, GetDatabaseName(), TableName, {}, {},
               "invalid filter specified");
  if (IsRemote()) {
    ReplaceRemoteFilter(f, f.GetTree(), f.OwnsItsTree());
    SetToBegin();
    return;
  }
  // The levels stand: the values only move the ranges, and building the records falls back
  // to evaluation wherever a value bounds no range. The position goes to the beginning, where
  // the caller reads from next, instead of being looked for again in the new view.
  InReadBracket([&] {
    if (Filtered && View && f.Active)
      RebuildFilters(&f);
    else
      RebuildFilterView();
    SetToBeginLocal();
  });
}

void TDataCursor::FreeAllFilters() { Filters.clear(); }

bool TDataCursor::HasActiveFilters() const {
  return std::any_of(Filters.begin(), Filters.end(), [](const auto& f) { return f->Active; });
}

// ---- The view ----------------------------------------------------------------------------------

void TDataCursor::MarkActiveRecords(TRecordsBitmap& bits) {
  bits.SetAll();
  KeepActiveRecords(bits);
}

void TDataCursor::KeepActiveRecords(TRecordsBitmap& bits) {
  int32_t r = 0;
  while (bits.FindNext(r))
    if (!RecordIsActive(static_cast<uint32_t>(r))) bits.ClearBit(r);
}

void TDataCursor::EvaluateFilterRecords(const TFilter& filter, const TExpToken* node, TRecordsBitmap& bits) {
  // Without computed fields the cursor's record is the stored one: a tree that reads nothing
  // but the record is judged on the cached bytes, without a copy.
  const TExpToken* tree = node != nullptr ? node : filter.IsCallback ? nullptr : filter.GetTree();
  const bool inPlace = tree != nullptr && RecordSize == GetRecordLength() && ReadsOnlyTheRecord(*tree);
  // Columns compared with constants (joined by AND) skip the evaluator's walk, but for NULLs.
  TComparisonConjunction comparison;
  const bool compared = inPlace && comparison.Prepare(*this, *tree);
  std::vector<uint8_t> image;
  std::vector<uint8_t> runImage(inPlace ? RecordSize : 0);
  uint32_t last = 0;  // the last record as last asked: the pass never shrinks the table
  TBufferedFile::TRunSpan span;
  // The candidates ahead of a record are read with it; a judged record's bit changes behind
  // the reader only.
  TCandidateReader reader(*this, bits);
  auto judgeRecord = [&](int32_t r) {
    const auto number = static_cast<uint32_t>(r);
    reader.Wanted = number;
    bool passes = false;
    if (!inPlace) {
      passes = ReadStoredRecord(number, image, &reader) &&
               (node != nullptr ? filter.PassesNode(*node, image.data()) : filter.Passes(image.data(), number));
    } else if (number != 0 && (number <= last || number <= (last = GetLastPhysicalRecord()))) {
      auto judge = [&](const uint8_t* bytes) {
        const std::optional<bool> judged = compared ? comparison.Judge(bytes) : std::nullopt;
        return judged ? *judged : filter.PassesNode(*tree, bytes);
      };
      // A record of the pass's current run is judged where the run holds it (or on a copy when
      // the unit is shorter), without the cache, which holds no newer one: no buffer is handed
      // out and given back per record. The run's span is asked for once: judging reads nothing
      // else, so the span stays current until the next read of the run.
      const uint8_t* held = span.Unit(number);
      if (held == nullptr && DataFile().RunSpanAt(StepRun, number, RecordSize, span)) held = span.Bytes;
      if (held != nullptr) {
        passes = TRecord::StatusOf(held, RecordSize) == 0 && judge(held);
      } else if (DataFile().CopyFromRun(StepRun, number, runImage.data(), runImage.size())) {
        passes = TRecord::StatusOf(runImage.data(), runImage.size()) == 0 && judge(runImage.data());
      } else {
        span = {};  // the read below may refill the run
        TRecordHold record(GetRecordBuffer(number, 1, true, &reader));
        if (record->GetStatus() == 0) {
          const uint8_t* bytes = record->Data();
          if (record->Size() < RecordSize) {  // a short buffer reads as its copy would, zeros after
            image.assign(RecordSize, 0);
            std::memcpy(image.data(), bytes, record->Size());
            bytes = image.data();
          }
          passes = judge(bytes);
        }
      }
    }
    if (!passes) bits.ClearBit(r);
  };
  // One search per word of candidates: the rest of a found record's word is taken bit by bit
  // (judging clears bits of the word taken already only).
  const uint32_t* words = bits.Bits();
  int32_t r = 0;
  while (bits.FindNext(r)) {
    const int32_t w = (r - 1) / 32;
    for (uint32_t word = words[w] >> ((r - 1) % 32) << ((r - 1) % 32); word != 0; word &= word - 1)
      judgeRecord(w * 32 + std::countr_zero(word) + 1);
    r = w * 32 + 32;
  }
}

bool TDataCursor::UseFilterIndex(const TExpToken& node, const TRecordsBitmap& bits) const {
  if (node.OptimizeLevel == 0) return false;
  if (node.CostEstimate < 0) return true;
  // Reading the candidates left costs about a record length each. The index wins once that
  // many candidates are found: a search stops there instead of counting a large set whole.
  const int64_t length = GetRecordLength();
  if (node.CostEstimate == 0) return true;
  if (length == 0) return false;
  const int64_t wanted = (int64_t{node.CostEstimate} + length - 1) / length;
  int32_t record = 0;
  return wanted <= bits.RecordCount() && bits.FindNext(record, static_cast<int32_t>(wanted));
}

bool TDataCursor::BuildNodeBits(const TFilter& filter, const TExpToken& node, TRecordsBitmap& bits, bool exact) {
  if (!ReferencesColumn(&node)) {
    TEvaluationContext context;
    TResultPtr result = Evaluate(node, context);
    if (!result->IsNull && result->WordValue() != 0) return exact;
    bits.ClearAll();
    return true;
  }
  // Keeps the candidates that mark selects; false (bits untouched) when mark cannot tell.
  auto keepMarked = [&](auto&& mark) {
    std::unique_ptr<TRecordsBitmap> marked = GetEngine()->PopRecordsBitmap();
    marked->SetSize(bits.RecordCount());
    const bool ok = mark(*marked);
    if (ok) bits.AndWith(*marked);
    GetEngine()->PushRecordsBitmap(marked);
    return ok;
  };
  if (UseFilterIndex(node, bits)) {
    // Two bounds of one indexed column: one walk over the entries between them.
    if (node.Kind == nkBinary && node.Code == opAnd && node.OptimizeLevel == 2 &&
        keepMarked([&](TRecordsBitmap& marked) { return MarkBoundedRange(node, marked); }))
      return true;
    if (node.Kind == nkBinary && node.Code == opAnd) {
      // The left narrows the candidates the right is judged on.
      exact = BuildNodeBits(filter, *node.Left, bits, exact);
      return BuildNodeBits(filter, *node.Right, bits, exact);
    }
    if (node.OptimizeLevel == 2 && node.Kind == nkBinary && node.Code == opOr) {
      // Each side judged on the candidates, the two results joined.
      std::unique_ptr<TRecordsBitmap> other = GetEngine()->PopRecordsBitmap();
      other->SetSize(bits.RecordCount());
      other->Assign(bits);
      const bool leftExact = BuildNodeBits(filter, *node.Left, bits, exact);
      const bool rightExact = BuildNodeBits(filter, *node.Right, *other, exact);
      bits.OrWith(*other);
      GetEngine()->PushRecordsBitmap(other);
      return leftExact && rightExact;
    }
    if (node.OptimizeLevel == 2 && keepMarked([&](TRecordsBitmap& marked) { return MarkNodeRecords(node, marked); }))
      return true;
  }
  EvaluateFilterRecords(filter, &node, bits);
  return true;
}

void TDataCursor::BuildFilterBits(TFilter& filter) {
  TRecordsBitmap& bits = *filter.Bits;
  const int32_t size = View->RecordCount();
  bits.SetSize(size);
  if (size == 0) return;
  // The candidates: the range's records, or every slot (deleted ones are weeded out as the
  // records are judged).
  bool exact = false;
  if (RangeSet && IndexedNumber(ActiveIndex) && RangeBits && RangeBits->RecordCount() == size) {
    bits.Assign(*RangeBits);
    exact = RangeBitsExact;
  } else {
    bits.SetAll();
  }
  if (filter.Options.EvaluateAfterOthers && filter.Level != 2) {
    for (const auto& f : Filters) {
      if (f.get() == &filter) break;
      if (f->Active && f->Bits->RecordCount() == size) {
        bits.AndWith(*f->Bits);
        exact = true;
      }
    }
  }
  const TExpToken* tree = filter.IsCallback ? nullptr : filter.GetTree();
  if (tree == nullptr) {
    EvaluateFilterRecords(filter, nullptr, bits);
    return;
  }
  if (!BuildNodeBits(filter, *tree, bits, exact)) KeepActiveRecords(bits);
}

void TDataCursor::CombineFilterView() {
  if (!Filtered || !View) return;
  if (View->RecordCount() == 0) {
    FilteredCount = 0;
    return;
  }
  // Every active filter's bitmap holds active records only (index entries and evaluated
  // records), so their intersection needs no pass over the records.
  if (RangeSet && IndexedNumber(ActiveIndex) && RangeBits && RangeBits->RecordCount() == View->RecordCount())
    View->Assign(*RangeBits);
  else
    View->SetAll();
  for (const auto& f : Filters)
    if (f->Active && f->Bits->RecordCount() == View->RecordCount()) View->AndWith(*f->Bits);
  FilteredCount = View->CountSet();
}

void TDataCursor::CombineFilterViewBit(int32_t record) {
  if (!Filtered || !View || record < 1 || record > View->RecordCount()) return;
  // The same rule as CombineFilterView, for one record.
  bool in = true;
  if (RangeSet && IndexedNumber(ActiveIndex) && RangeBits && RangeBits->RecordCount() == View->RecordCount())
    in = RangeBits->IsSet(record);
  for (const auto& f : Filters)
    if (in && f->Active && f->Bits->RecordCount() == View->RecordCount()) in = f->Bits->IsSet(record);
  if (in == View->IsSet(record)) return;
  if (in) {
    View->SetBit(record);
    ++FilteredCount;
  } else {
    View->ClearBit(record);
    --FilteredCount;
  }
}

bool TDataCursor::MarkRangeBits() {
  const int64_t inside = RangeFirst >= 1 && RangeLast >= 1 ? std::max<int64_t>(0, int64_t{RangeLast} - RangeFirst + 1) : 0;
  const int64_t outside = int64_t{GetTableRecordCount()} - inside;
  if (LocaleID != 0 || inside <= outside) {
    MarkKeyRange(RangeStartKey.data(), RangeEndKey.data(), *RangeBits);
    return true;
  }
  // Every record but those keyed below the start or above the end. The bounds themselves are
  // marked with the outside and belong to the range: their entries are set again.
  std::vector<uint8_t> lowest(MaxKeySize, 0), highest(MaxKeySize, 0);
  PadKeyLow(lowest.data(), 0);
  PadKeyHigh(highest.data(), 0);
  MarkKeyRange(lowest.data(), RangeStartKey.data(), *RangeBits);
  std::unique_ptr<TRecordsBitmap> above = GetEngine()->PopRecordsBitmap();
  above->SetSize(RangeBits->RecordCount());
  MarkKeyRange(RangeEndKey.data(), highest.data(), *above);
  RangeBits->OrWith(*above);
  GetEngine()->PushRecordsBitmap(above);
  RangeBits->Invert();
  for (const std::vector<uint8_t>* bound : {&RangeStartKey, &RangeEndKey}) {
    TPageHold page;
    uint32_t entry = 0;
    int32_t recno = 0;
    bool found = false;
    if (CompareKeys(RangeStartKey.data(), RangeEndKey.data(), KeySize) > 0) break;
    if (!Descend(bound->data(), TSearch::Exact, page, entry, recno, found) || !found) continue;
    const uint32_t record = page->GetEntryPointer(entry);
    if (record >= 1 && record <= static_cast<uint32_t>(RangeBits->RecordCount()))
      RangeBits->SetBit(static_cast<int32_t>(record));
  }
  return false;
}

void TDataCursor::BuildFilterKeyList() {
  ClearKeyList();
  KeyListIndex = NoIndex;
  if (!Filtered || FilterRebuilding || BoundsBusy || !View) return;
  if (!IndexedNumber(ActiveIndex) || ActiveIndex == TextIndexNumber || RangeSet) return;
  const int32_t size = View->RecordCount();
  if (size < 1 || FilteredCount < 1) return;
  uint8_t percent = GetEngine()->TableFilterIndexThreshhold;
  if (percent > 100) percent = DefaultIndexThreshold;  // not a percentage: the setting stands as it was
  // count / size * 100 <= percent, in whole numbers.
  if (uint64_t(uint32_t(FilteredCount)) * 100u > uint64_t{percent} * uint32_t(size)) return;
  std::vector<uint8_t> image;
  // Each key is built in one buffer of the largest key's size and kept at its own size (a
  // buffer of the largest size per record cost more than the rest of a small list).
  std::vector<uint8_t> built(MaxKeySize, 0);
  const auto keyBytes = static_cast<std::ptrdiff_t>(std::min<size_t>(KeySize, MaxKeySize));
  // Records of the view that lie side by side are read in one go, with their neighbours up to
  // a few kilobytes: the lookups of a join, which list a few records per row above them, mostly
  // find the next rows' records in the run the cursor read for this one.
  TCandidateReader reader(*this, *View);
  reader.AtLeast = std::max<uint32_t>(KeyListReadBytes / std::max<uint32_t>(GetRecordLength(), 1), 1);
  reader.Last = GetLastPhysicalRecord();
  int32_t r = 0;
  KeyList.reserve(static_cast<size_t>(FilteredCount));
  while (View->FindNext(r)) {
    reader.Wanted = static_cast<uint32_t>(r);
    if (!ReadStoredRecord(static_cast<uint32_t>(r), image, &reader)) continue;
    BuildKey(image.data(), built.data());
    KeyList.emplace_back(built.begin(), built.begin() + keyBytes);
  }
  std::sort(KeyList.begin(), KeyList.end(), [this](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return CompareKeys(a.data(), b.data(), KeySize) < 0;
  });
  KeyListIndex = ActiveIndex;
}

bool TDataCursor::OtherFiltersCurrent(const TFilter& only, int32_t size) const {
  if (!only.Active || !View || size == 0 || View->RecordCount() != size) return false;
  if (RangeSet && IndexedNumber(ActiveIndex) && (!RangeBits || RangeBits->RecordCount() != size)) return false;
  bool after = false;
  for (const auto& f : Filters) {
    if (f.get() == &only) {
      after = true;
      continue;
    }
    if (!f->Active) continue;
    if (f->Bits->RecordCount() != size) return false;
    // A filter judged on the candidates the changed one left must be judged again.
    if (after && f->Options.EvaluateAfterOthers && f->Level != 2) return false;
  }
  return true;
}

void TDataCursor::RebuildFilters(TFilter* only) {
  if (FilterRebuilding || BoundsBusy || !View) return;
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{FilterRebuilding};
  Restartable([&] {
    FilterRebuilding = true;
    ClearKeyList();
    KeyListIndex = NoIndex;
    const uint32_t last = GetLastPhysicalRecord();
    const auto size = static_cast<int32_t>(std::min<uint32_t>(last, TRecordsBitmap::kMaxRecordCount));
    if (only != nullptr && OtherFiltersCurrent(*only, size)) {
      // The other filters' records stand (a table change rebuilds them all): only the
      // changed filter is judged again.
      BuildFilterBits(*only);
    } else {
      View->SetSize(size);
      if (View->RecordCount() == 0) {
        if (RangeBits) RangeBits->SetSize(0);
        FilteredCount = 0;
        return;
      }
      RangeBitsExact = true;
      if (RangeSet && IndexedNumber(ActiveIndex)) {
        RangeBits->SetSize(View->RecordCount());
        RangeBitsExact = MarkRangeBits();
      } else {
        RangeBits->SetSize(0);
      }
      for (auto& f : Filters)
        if (f->Active) BuildFilterBits(*f);
    }
    FilterRebuilding = false;
    CombineFilterView();
    // A record that cannot be read while listing starts the whole rebuild over.
    BuildFilterKeyList();
  });
}

void TDataCursor::FilterRecordChanged(uint32_t record, const uint8_t* image, const uint8_t* oldImage, bool deleted) {
  if (!View || record == 0 || record > TRecordsBitmap::kMaxRecordCount) return;
  const auto r = static_cast<int32_t>(record);
  // Unless a bitmap changes size, the view differs from its last combination in this record's
  // bit only: a change then costs one bit, not a pass over every record's.
  bool oneBit = r <= View->RecordCount();
  if (r > View->RecordCount()) View->SetSize(r);
  const int32_t size = View->RecordCount();
  if (RangeSet && IndexedNumber(ActiveIndex)) {
    oneBit = oneBit && RangeBits->RecordCount() == size;
    RangeBits->SetSize(size);
    bool in = false;
    if (!deleted) {
      std::vector<uint8_t> key(MaxKeySize, 0);
      BuildKey(image, key.data());
      in = InRangeForward(key.data()) && InRangeBackward(key.data());
    }
    if (in)
      RangeBits->SetBit(r);
    else
      RangeBits->ClearBit(r);
  }
  for (auto& f : Filters) {
    if (!f->Active) continue;
    oneBit = oneBit && f->Bits->RecordCount() == size;
    f->Bits->SetSize(size);
    if (!deleted && f->Passes(image, record))
      f->Bits->SetBit(r);
    else
      f->Bits->ClearBit(r);
  }
  if (oneBit)
    CombineFilterViewBit(r);
  else
    CombineFilterView();
  if (KeyList.empty() || KeyListIndex != ActiveIndex) {
    // A view that was empty (or listed for another index) and is small now gets its list, so
    // that navigation does not walk the whole index for a few records.
    BuildFilterKeyList();
    return;
  }
  if (deleted)
    FilterKeyListRemove(image);
  else
    FilterRecordModified(record, image, oldImage);
}

void TDataCursor::FilterKeyListRemove(const uint8_t* image) {
  if (KeyList.empty()) return;
  std::vector<uint8_t> key(MaxKeySize, 0);
  BuildKey(image, key.data());
  int32_t position = 0;
  if (!SearchKeyList(key.data(), position)) return;
  KeyList.erase(KeyList.begin() + position);
  if (KeyListPos > position) --KeyListPos;
  KeyListPos = std::clamp<int32_t>(KeyListPos, 0, std::max<int32_t>(0, static_cast<int32_t>(KeyList.size()) - 1));
}

void TDataCursor::FilterRecordModified(uint32_t record, const uint8_t* image, const uint8_t* oldImage) {
  if (KeyList.empty()) return;
  // An insert passes the new record as its old one: nothing of it is listed yet.
  FilterKeyListRemove(oldImage);
  if (!InView(record)) return;
  std::vector<uint8_t> key(MaxKeySize, 0);
  BuildKey(image, key.data());
  int32_t position = 0;
  if (SearchKeyList(key.data(), position)) return;
  key.resize(KeySize);
  KeyList.insert(KeyList.begin() + position, std::move(key));
  if (position <= KeyListPos && KeyList.size() > 1) ++KeyListPos;
}
