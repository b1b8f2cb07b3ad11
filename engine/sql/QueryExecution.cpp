#include "engine/sql/QueryExecution.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/FieldDefinition.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/OperatorEvaluation.h"
#include "engine/expr/SemanticChecker.h"
#include "engine/expr/ValueConversion.h"
#include "engine/sql/DataChange.h"
#include "engine/sql/JoinExpression.h"
#include "engine/sql/JoinPlanning.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryPreparation.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/ResultTable.h"
#include "engine/sql/SourceTable.h"
#include "engine/sql/AlterTableExecution.h"
#include "engine/sql/TableCreation.h"
#include "engine/sql/TableMaintenance.h"
#include "engine/tables/DataCursor.h"
#include "engine/tables/DataDirectory.h"
#include "platform/os/Clock.h"

// ---- Event forwarding and progress --------------------------------------------------------------

TCursorEventForwarding::TCursorEventForwarding(TQueryStatement& statement, TDataCursor& cursor) : Cursor(cursor) {
  cursor.SetProgressEvent(TCursorProgressEvent{
      [](void* data, TDataCursor*, uint16_t percent) { static_cast<TQueryStatement*>(data)->DoProgress(percent); },
      &statement});
  cursor.SetSteppedProgressEvent(TCursorSteppedProgressEvent{
      [](void* data, TDataCursor*, const std::string& step, uint16_t percent) {
        static_cast<TQueryStatement*>(data)->DoSteppedProgress(step, percent);
      },
      &statement});
  cursor.SetDataLostEvent(TCursorDataLostEvent{
      [](void* data, TDataCursor*, uint8_t cause, const std::string& context, bool& proceed, bool& stopAsking) {
        static_cast<TQueryStatement*>(data)->DoDataLost(cause, context, proceed, stopAsking);
      },
      &statement});
  cursor.SetLogEvent(TCursorLogEvent{
      [](void* data, TDataCursor*, const std::string& line) { static_cast<TQueryStatement*>(data)->DoLog(line); },
      &statement});
}

TCursorEventForwarding::~TCursorEventForwarding() {
  Cursor.SetProgressEvent({});
  Cursor.SetSteppedProgressEvent({});
  Cursor.SetDataLostEvent({});
  Cursor.SetLogEvent({});
}

TScanProgress::TScanProgress(TDataQuery& query) : Q(query) {
  TSourceTable* first = Q.GetFirstSourceTable();
  if (first != nullptr && first->Cursor) {
    driving_ = first->Cursor.get();
    total_ = static_cast<uint32_t>(std::max(0, driving_->GetRecordCount()));
  }
  step_ = std::max<uint16_t>(1, Q.Owner->GetProgressPercent());
}

TScanProgress::TScanProgress(TDataQuery& query, TDataCursor& driving) : Q(query), driving_(&driving) {
  total_ = static_cast<uint32_t>(std::max(0, driving.GetRecordCount()));
  step_ = std::max<uint16_t>(1, Q.Owner->GetProgressPercent());
}

bool TScanProgress::Step() {
  const uint32_t id = driving_ ? driving_->GetCurrentRecordID() : 0;
  if (id == lastRecord_) return false;
  lastRecord_ = id;
  ++rows_;
  if (total_ == 0) return false;
  const auto percent = static_cast<uint16_t>(std::min<uint64_t>(100, uint64_t{rows_} * 100 / total_));
  if (percent < reported_ + step_) return false;
  reported_ = percent;
  bool abort = false;
  Q.Owner->DoAbortProgress(percent, abort);
  aborted_ = abort;
  return abort;
}

void TScanProgress::Finish() {
  if (aborted_ || reported_ >= 100) return;
  reported_ = 100;
  bool abort = false;
  Q.Owner->DoAbortProgress(100, abort);
}

namespace {

// ---- Field values as expression nodes -----------------------------------------------------------

// A field of a record of the cursor's table in node: type, scale, value and null flag.
void LoadField(TDataCursor& cursor, uint16_t field, const uint8_t* record, TExpToken& node) {
  const TFieldDefinition* def = cursor.GetTableFieldDefinition(field);
  if (def == nullptr) return;
  node.DataType = def->DataType;
  node.SubType = def->SubType;
  node.TypeExtra = def->DataDecimals;
  ReadFieldIntoNode(cursor, *def, record, node);
}

void StoreNull(TDataCursor& cursor, uint16_t field, uint8_t* record) { cursor.SetTableFieldValue(field, record, nullptr); }

constexpr size_t kFieldBufferSize = kConvertBufferSize + 8;

// node's value in buffer (kFieldBufferSize bytes, of any content before), converted to the
// field's type when it differs; false when it is null or does not convert. Past the value, the
// bytes the field takes are cleared, not the whole buffer (that was a tenth of a grouped scan):
// a conversion clears its own result.
bool ConvertForField(const TFieldDefinition& def, const TExpToken& node, uint8_t* buffer) {
  if (node.IsNull) return false;
  const auto size = static_cast<size_t>(std::clamp<int32_t>(node.ValueSize(), 0, kConvertBufferSize));
  const size_t cleared = std::min<size_t>(kFieldBufferSize, std::max<size_t>(size, def.DataSize) + 8);
  std::memcpy(buffer, node.Value(), size);
  if (cleared > size) std::memset(buffer + size, 0, cleared - size);
  if (node.DataType != def.DataType &&
      !ConvertValue(node.DataType, static_cast<uint16_t>(size), node.TypeExtra, def.DataType, def.DataSize,
                    def.DataDecimals, buffer))
    return false;
  if (def.DataType == dtString) buffer[std::min<size_t>(def.DataSize > 0 ? def.DataSize - 1 : 0, kConvertBufferSize)] = 0;
  return true;
}

// node's value stored in the field, converted to the field's type when it differs.
void StoreConverted(TDataCursor& cursor, uint16_t field, uint8_t* record, const TExpToken& node) {
  const TFieldDefinition* def = cursor.GetTableFieldDefinition(field);
  if (def == nullptr) return;
  uint8_t buffer[kFieldBufferSize];
  cursor.SetTableFieldValue(field, record, ConvertForField(*def, node, buffer) ? buffer : nullptr);
}

// node's value written into a new BLOB of the field (BlobValueLength of its bytes); the record's
// field then holds the open BLOB's handle.
void StoreBlob(TDataCursor& cursor, uint16_t field, uint8_t* record, const TExpToken& node) {
  int32_t size = 0;
  cursor.OpenBlob(field, record, false, size, false, true, 2);
  const int32_t count = BlobValueLength(node);
  if (count > 0) cursor.PutBlob(field, record, true, 0, count, node.Value());
}

void StoreInt32(TDataCursor& cursor, uint16_t field, uint8_t* record, int32_t value) {
  // The bytes the field takes are cleared (an unknown field raises before any is read).
  const TFieldDefinition* def = cursor.GetTableFieldDefinition(field);
  uint8_t buffer[kFieldBufferSize];
  std::memset(buffer, 0, std::min<size_t>(kFieldBufferSize, std::max<size_t>(def != nullptr ? def->DataSize : 0, 8)));
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  cursor.SetTableFieldValue(field, record, buffer);
}

void StoreDouble(TDataCursor& cursor, uint16_t field, uint8_t* record, double value) {
  TExpToken node;
  node.DataType = dtFloat;
  node.SetDoubleValue(value);
  StoreConverted(cursor, field, record, node);
}

double NodeDouble(const TExpToken& node) { return static_cast<double>(NodeValueAsFloat(node.DataType, node.Value())); }

// ---- Building result records ---------------------------------------------------------------------

// The read bracket of every source table held across a canned SELECT's refresh and scan: each
// cursor call inside it then skips the table's lock and its change check, which the bracket
// made once, so a re-run pays for one bracket, not one for the refresh and one for the scan.
// Other processes may change the tables again once the scan is over. A table's read lock is
// one per process, and another cursor's bracket ending would end it: not held when other
// cursors read during the scan (a sub-select that runs per row, LASTAUTOINC's tables).
class TScanBracket {
 public:
  explicit TScanBracket(TDataQuery& q) {
    if (!q.LastAutoIncTables.empty() || (q.HasWhere && HasCorrelatedSubSelect(q.WhereTree.get()))) return;
    try {
      for (auto& t : q.SourceTables) {
        if (!t->Cursor || !t->Cursor->IsOpen()) continue;
        t->Cursor->BeginRead();
        held_.push_back(t.get());
        t->Steady = true;
      }
    } catch (...) {
      End();
      throw;
    }
  }
  ~TScanBracket() {
    try {
      End();
    } catch (...) {
      // The scan's own failure, or none, is the one reported.
    }
  }
  TScanBracket(const TScanBracket&) = delete;
  TScanBracket& operator=(const TScanBracket&) = delete;

  // Lets the tables go once the scan is over: what follows reads the result only.
  void End() {
    while (!held_.empty()) {
      TSourceTable* table = held_.back();
      held_.pop_back();
      table->Steady = false;
      table->ForgetKeptImages();
      table->Cursor->EndRead();
    }
  }

 private:
  std::vector<TSourceTable*> held_;
};

class TResultBuilder {
 public:
  explicit TResultBuilder(TDataQuery& q) : Q(q), R(*q.ResultCursor) {}

  // The record of the current combination of rows.
  void Build(uint8_t* record) {
    if (copies_.size() != Q.SelectList.size()) PlanCopies();
    R.InitRecord(record);
    for (size_t i = 0; i < copies_.size(); ++i) {
      const TDirectCopy& c = copies_[i];
      uint8_t* to = record + c.To;
      switch (c.Kind) {
        case ckNone:
          Store(*Q.SelectList[i], record);
          continue;
        case ckOne:  // COUNT(*): 1 per row
          to[0] = 1;
          PutI32(to + 1, 1);
          continue;
        case ckText: {
          // The stored text up to its last byte, which a value read for the field ends at;
          // the field's own write cuts and trims it as it would the value read.
          const uint8_t* from = c.Table->RecordBuffer.data() + c.From;
          const bool value = !c.Table->NullRow && from[0] == 1;
          uint8_t text[kFieldBufferSize];
          if (value) {
            std::memcpy(text, from + 1, c.Bytes);
            text[c.Bytes - 1] = 0;
          }
          R.SetTableFieldValue(c.Field, record, value ? text : nullptr);
          continue;
        }
        default:
          break;
      }
      const uint8_t* from = c.Table->RecordBuffer.data() + c.From;
      const bool value = !c.Table->NullRow && from[0] == 1;
      to[0] = value ? 1 : 0;
      if (!value)
        std::memset(to + 1, 0, c.Bytes);
      else if (c.Kind == ckWiden)  // an integer into a SUM's 64 bits
        PutI64(to + 1, int64_t{GetI32(from + 1)});
      else
        std::memcpy(to + 1, from + 1, c.Bytes);
    }
  }

 private:
  // A plain column whose stored form is the result field's, for a type stored as its bytes
  // (numbers, dates, times): its null flag and bytes are copied as reading it into a value and
  // storing that would leave them (ckCopy); an integer column into a 64-bit field is widened
  // as the conversion widens it (ckWiden); COUNT(*) stores its 1 (ckOne); a text column into a
  // text field of its own size and kind is stored from its bytes without a value node between
  // (ckText). ckNone: any other select-list item, stored the general way.
  enum TCopyKind : uint8_t { ckNone, ckCopy, ckWiden, ckOne, ckText };
  struct TDirectCopy {
    TCopyKind Kind = ckNone;
    const TSourceTable* Table = nullptr;
    uint32_t From = 0, To = 0;  // the fields' offsets in the records
    uint32_t Bytes = 0;         // the result field's
    uint16_t Field = 0;         // the result field's number (ckText)
  };

  static bool StoredAsBytes(uint8_t type) {
    switch (type) {
      case dtDate:
      case dtTime:
      case dtTimeStamp:
      case dtSmallInt:
      case dtWord:
      case dtInteger:
      case dtLargeInt:
      case dtFloat:
        return true;
      default:
        return false;
    }
  }

  void PlanCopies() {
    copies_.assign(Q.SelectList.size(), TDirectCopy{});
    for (size_t i = 0; i < copies_.size(); ++i) {
      const TResultField& f = *Q.SelectList[i];
      const TFieldDefinition* to = R.GetTableFieldDefinition(f.ResultFieldNumber);
      if (to == nullptr || to->Computed || to->FieldNo >= TFieldDefinition::RecordHashNumber ||
          size_t{to->Offset} + 1 + to->DataSize > R.GetRecordSize())
        continue;
      if (f.CountStar) {
        if (f.AggregateKind == akCount && to->DataType == dtInteger && to->DataSize == 4)
          copies_[i] = {ckOne, nullptr, 0, to->Offset, 4};
        continue;
      }
      if (f.Computed || f.SourceTable == nullptr || f.SourceTable->Cursor == nullptr) continue;
      if (f.AggregateKind == akCount || f.AggregateKind == akAvg || f.AggregateKind == akStdDev) continue;
      const bool text = f.InputType == dtString && f.AggregateKind == akNone;
      if (f.SourceFieldNumber >= TFieldDefinition::RecordHashNumber || !(text || StoredAsBytes(f.InputType))) continue;
      const TDataCursor& source = *f.SourceTable->Cursor;
      const TFieldDefinition* from = source.GetTableFieldDefinition(f.SourceFieldNumber);
      if (from == nullptr || from->FieldNo >= TFieldDefinition::RecordHashNumber || from->DataType != f.InputType)
        continue;
      const size_t sourceSize = std::min<size_t>(f.SourceTable->RecordBuffer.size(), source.GetRecordSize());
      if (size_t{from->Offset} + 1 + from->DataSize > sourceSize) continue;
      TCopyKind kind = ckNone;
      if (text) {
        if (to->DataType == dtString && to->SubType == from->SubType && from->SubType != stWideString &&
            from->DataSize == to->DataSize && to->DataSize >= 1 && to->DataSize <= kConvertBufferSize) {
          copies_[i] = {ckText, f.SourceTable, from->Offset, to->Offset, to->DataSize, f.ResultFieldNumber};
        }
        continue;
      }
      if (to->DataType == f.InputType && from->DataSize == to->DataSize)
        kind = ckCopy;
      else if (f.InputType == dtInteger && from->DataSize == 4 && to->DataType == dtLargeInt && to->DataSize == 8)
        kind = ckWiden;
      if (kind != ckNone) copies_[i] = {kind, f.SourceTable, from->Offset, to->Offset, to->DataSize, 0};
    }
  }

  void Store(const TResultField& f, uint8_t* record) {
    TResultPtr evaluated;
    const TExpToken* value = nullptr;
    if (f.CountStar) {
      scratch_.IsNull = false;
      scratch_.DataType = dtInteger;
      scratch_.SetInt32Value(1);
      value = &scratch_;
    } else if (!f.Computed) {
      scratch_.Kind = nkColumn;
      scratch_.SourceTable = f.SourceTable;
      scratch_.FieldNumber = f.SourceFieldNumber;
      scratch_.DataType = f.InputType;
      scratch_.SubType = f.InputSubType;
      scratch_.TypeExtra = static_cast<uint8_t>(f.InputDecimals);
      TSourceTable::FetchColumn(nullptr, nullptr, scratch_);
      value = &scratch_;
    } else {
      const TExpToken* expression = f.AggregateKind != akNone ? f.Expression->GetArgument(0) : f.Expression.get();
      TSourceTable* owner = Q.GetFirstSourceTable();
      evaluated.reset(EvaluateExpression(expression, nullptr, owner, Q.LocaleID, &TSourceTable::FetchColumn));
      value = evaluated.get();
    }
    const uint16_t field = f.ResultFieldNumber;
    if (value->IsNull) {
      StoreNull(R, field, record);
      return;
    }
    if (f.ResultType == dtBlob) {
      StoreBlob(R, field, record, *value);
      return;
    }
    switch (f.AggregateKind) {
      case akCount:
        StoreInt32(R, field, record, 1);
        break;
      case akAvg:
        StoreConverted(R, field, record, *value);
        StoreInt32(R, f.CountFieldNumber, record, 1);
        if (f.SumFieldNumber != 0) StoreDouble(R, f.SumFieldNumber, record, 0);
        break;
      case akStdDev: {
        const double x = NodeDouble(*value);
        StoreDouble(R, field, record, x * x);
        StoreInt32(R, f.CountFieldNumber, record, 1);
        StoreDouble(R, f.SumFieldNumber, record, x);
        break;
      }
      default:
        StoreConverted(R, field, record, *value);
        break;
    }
  }

  TDataQuery& Q;
  TDataCursor& R;
  TExpToken scratch_;
  std::vector<TDirectCopy> copies_;  // per select-list item, planned at the first record
};

// ---- Accumulating and finalising ------------------------------------------------------------------

class TAccumulator {
 public:
  explicit TAccumulator(TDataQuery& q) : Q(q), R(*q.ResultCursor) {}

  // Adds the aggregates of record a into record b.
  void Accumulate(const uint8_t* a, uint8_t* b) {
    for (auto& owned : Q.SelectList) {
      const TResultField& f = *owned;
      if (f.AggregateKind == akNone) continue;
      if (AddIntegers(f, a, b)) continue;
      LoadField(R, f.ResultFieldNumber, a, va_);
      if (va_.IsNull) continue;
      LoadField(R, f.ResultFieldNumber, b, vb_);
      if (vb_.IsNull) {
        // The first value that is not NULL starts the accumulator.
        R.SetTableFieldValue(f.ResultFieldNumber, b, va_.Value());
        CopyHidden(f, a, b, true);
        continue;
      }
      switch (f.AggregateKind) {
        case akMin:
        case akMax: {
          const uint8_t op = f.AggregateKind == akMin ? opLess : opGreater;
          result_.DataType = dtBoolean;
          result_.SetValueSize(2);
          result_.IsNull = false;
          EvaluateOperator(op, va_, vb_, Q.LocaleID, result_);
          if (!result_.IsNull && result_.WordValue() != 0) R.SetTableFieldValue(f.ResultFieldNumber, b, va_.Value());
          break;
        }
        default:
          if (f.AggregateKind == akAvg && f.SumFieldNumber != 0)
            AddDistances(f, a, b);
          else
            Add(f.ResultFieldNumber, b);
          break;
      }
      CopyHidden(f, a, b, false);
    }
  }

  // AVG and STDDEV from their hidden columns; COUNT that counted nothing is 0.
  void Finalize(uint8_t* record) {
    for (auto& owned : Q.SelectList) {
      const TResultField& f = *owned;
      switch (f.AggregateKind) {
        case akCount:
          LoadField(R, f.ResultFieldNumber, record, va_);
          if (va_.IsNull) StoreInt32(R, f.ResultFieldNumber, record, 0);
          break;
        case akAvg: {
          const int32_t n = LoadCounted(f, record);
          if (n == 0) break;
          if (va_.DataType == dtBCD) {
            TExpToken divisor;
            divisor.DataType = dtInteger;
            divisor.SetInt32Value(n);
            result_.DataType = dtBCD;
            result_.TypeExtra = va_.TypeExtra;
            result_.SetValueSize(va_.ValueSize());
            result_.IsNull = false;
            EvaluateOperator(opDivide, va_, divisor, Q.LocaleID, result_);
            StoreConverted(R, f.ResultFieldNumber, record, result_);
          } else if (f.SumFieldNumber != 0) {
            // The first value plus the mean distance from it; of a date or a time the integer
            // part of that mean (never negative), the distances' sum divided rounding down.
            LoadField(R, f.SumFieldNumber, record, vb_);
            const double distances = vb_.IsNull ? 0 : NodeDouble(vb_);
            if (va_.DataType == dtTimeStamp) {
              va_.SetDoubleValue(va_.DoubleValue() + distances / n);
              StoreConverted(R, f.ResultFieldNumber, record, va_);
            } else {
              const auto d = static_cast<int64_t>(distances);
              const int64_t mean = d / n - (d % n < 0 ? 1 : 0);
              StoreInt32(R, f.ResultFieldNumber, record, static_cast<int32_t>(va_.Int32Value() + mean));
            }
          } else {
            StoreDouble(R, f.ResultFieldNumber, record, NodeDouble(va_) / n);
          }
          break;
        }
        case akStdDev: {
          const int32_t n = LoadCounted(f, record);
          if (n == 0) break;
          if (n == 1) {
            StoreDouble(R, f.ResultFieldNumber, record, 0);
            break;
          }
          LoadField(R, f.SumFieldNumber, record, vb_);
          const double s = NodeDouble(vb_);
          const double q = NodeDouble(va_);
          const double variance = std::max(0.0, (q - s * s / n) / (n - 1));
          StoreDouble(R, f.ResultFieldNumber, record, std::sqrt(variance));
          break;
        }
        default:
          break;
      }
    }
    // A union's duplicate test hashes a record's whole field data, and the other members'
    // rows leave the hidden columns empty: a final row's are emptied too, or it would never
    // equal one of theirs.
    if (Q.UnionQueries.empty()) return;
    for (auto& f : Q.SelectList) {
      if (f->CountFieldNumber != 0) StoreNull(R, f->CountFieldNumber, record);
      if (f->SumFieldNumber != 0) StoreNull(R, f->SumFieldNumber, record);
    }
  }

  // The rows an AVG or STDDEV column counted, its accumulated value in va_; with none the
  // column is made NULL and 0 returned.
  int32_t LoadCounted(const TResultField& f, uint8_t* record) {
    LoadField(R, f.CountFieldNumber, record, vb_);
    const int32_t n = vb_.IsNull ? 0 : vb_.Int32Value();
    LoadField(R, f.ResultFieldNumber, record, va_);
    if (n != 0 && !va_.IsNull) return n;
    StoreNull(R, f.ResultFieldNumber, record);
    return 0;
  }

  // Whether the aggregates need a finishing pass over the result.
  bool NeedsFinish() const {
    if (Q.NeedsCount || Q.HasRunSum || Q.HasHaving) return true;
    return std::any_of(Q.SelectList.begin(), Q.SelectList.end(),
                       [](const auto& f) { return f->AggregateKind == akCount; });
  }

  // Running sums along the records in primary-index order. A record that keep refuses, once
  // it holds its running values, is deleted after the walk: its values still count for the
  // records after it.
  void RunningSums(std::vector<uint8_t>& record, const std::function<bool(const uint8_t*)>& keep) {
    if (!Q.HasRunSum) return;
    R.SetIndexNumber(0);
    R.SetToBegin();
    std::vector<TExpToken> running(Q.SelectList.size());
    bool first = true;
    std::vector<uint32_t> ids, refused;
    while (R.GetNextRecord(record.data()) == CursorOK) ids.push_back(TDataCursor::GetBufferRecordID(record.data()));
    R.SetToBegin();
    for (size_t row = 0; row < ids.size() && R.GetNextRecord(record.data()) == CursorOK; ++row) {
      bool changed = false;
      for (size_t i = 0; i < Q.SelectList.size(); ++i) {
        const TResultField& f = *Q.SelectList[i];
        if (f.AggregateKind != akRunSum) continue;
        LoadField(R, f.ResultFieldNumber, record.data(), va_);
        TExpToken& sum = running[i];
        if (first) {
          sum.DataType = va_.DataType;
          sum.TypeExtra = va_.TypeExtra;
          sum.SetValueSize(va_.ValueSize());
          std::memcpy(sum.Value(), va_.Value(), static_cast<size_t>(va_.ValueSize()));
          sum.IsNull = va_.IsNull;
          continue;
        }
        if (!va_.IsNull && !sum.IsNull) {
          result_.DataType = sum.DataType;
          result_.TypeExtra = sum.TypeExtra;
          result_.SetValueSize(sum.ValueSize());
          result_.IsNull = false;
          EvaluateOperator(opAdd, sum, va_, Q.LocaleID, result_);
          std::memcpy(sum.Value(), result_.Value(), static_cast<size_t>(sum.ValueSize()));
        } else if (!va_.IsNull) {
          // Groups before it summed nothing: the running sum starts at the first value.
          sum.SetValueSize(va_.ValueSize());
          std::memcpy(sum.Value(), va_.Value(), static_cast<size_t>(va_.ValueSize()));
          sum.IsNull = false;
        }
        if (!sum.IsNull) {
          R.SetTableFieldValue(f.ResultFieldNumber, record.data(), sum.Value());
          changed = true;
        }
      }
      first = false;
      if (changed) R.ModifyRecord(record.data(), true, false);
      if (!keep(record.data())) refused.push_back(TDataCursor::GetBufferRecordID(record.data()));
    }
    if (refused.empty()) return;
    // Deleted in physical order once the walk is over: a delete does not move that walk.
    std::sort(refused.begin(), refused.end());
    R.SetIndexNumber(NoIndex);
    R.SetToBegin();
    while (R.GetNextRecord(record.data()) == CursorOK)
      if (std::binary_search(refused.begin(), refused.end(), TDataCursor::GetBufferRecordID(record.data())))
        R.DeleteRecord(record.data(), false);
    R.SetIndexNumber(0);
  }

 private:
  // A SUM, RUNSUM or COUNT column of 32- or 64-bit integers without hidden columns adds in
  // the records' own bytes, as the generic path would through value nodes: a NULL in a adds
  // nothing, a NULL in b takes a's value, else b becomes a + b, wrapping as the operator's
  // integer sum does. False for any other column, which goes the generic way.
  bool AddIntegers(const TResultField& f, const uint8_t* a, uint8_t* b) {
    if (f.AggregateKind != akSum && f.AggregateKind != akRunSum && f.AggregateKind != akCount) return false;
    if (f.CountFieldNumber != 0 || f.SumFieldNumber != 0) return false;
    const TFieldDefinition* def = R.GetTableFieldDefinition(f.ResultFieldNumber);
    if (def == nullptr || def->Computed) return false;
    const bool large = def->DataType == dtLargeInt;
    if (!large && def->DataType != dtInteger) return false;
    const size_t size = large ? 8 : 4;
    if (def->DataSize != size || size_t{def->Offset} + 1 + size > R.GetRecordSize()) return false;
    const uint8_t* x = a + def->Offset;  // the null flag (1: a value), then the value
    uint8_t* y = b + def->Offset;
    if (x[0] != 1) return true;
    if (y[0] != 1) {
      std::memcpy(y + 1, x + 1, size);
      y[0] = 1;
    } else if (large) {
      PutU64(y + 1, GetU64(x + 1) + GetU64(y + 1));
    } else {
      PutU32(y + 1, GetU32(x + 1) + GetU32(y + 1));
    }
    return true;
  }

  void Add(uint16_t field, uint8_t* b) {
    result_.DataType = vb_.DataType;
    result_.SubType = vb_.SubType;
    result_.TypeExtra = vb_.TypeExtra;
    result_.SetValueSize(vb_.ValueSize());
    result_.IsNull = false;
    EvaluateOperator(opAdd, vb_, va_, Q.LocaleID, result_);
    StoreConverted(R, field, b, result_);
  }

  // An AVG of dates, times or timestamps keeps its group's first value in the column and sums
  // in its hidden sum the distances of the values from it (in days or milliseconds): a sum of
  // the values themselves overflowed a date's or time's 32 bits, and a timestamp's float sum
  // soon dropped milliseconds. b's sum takes a's count times the distance of a's first value
  // from b's (va_ and vb_ hold the two); a's own sum is added with the hidden columns.
  void AddDistances(const TResultField& f, const uint8_t* a, uint8_t* b) {
    const auto number = [](const TExpToken& v) {
      return v.DataType == dtTimeStamp ? v.DoubleValue() : static_cast<double>(v.Int32Value());
    };
    const double distance = number(va_) - number(vb_);
    LoadField(R, f.CountFieldNumber, a, va_);
    const double count = va_.IsNull ? 0 : va_.Int32Value();
    LoadField(R, f.SumFieldNumber, b, vb_);
    StoreDouble(R, f.SumFieldNumber, b, (vb_.IsNull ? 0 : NodeDouble(vb_)) + count * distance);
  }

  void CopyHidden(const TResultField& f, const uint8_t* a, uint8_t* b, bool assign) {
    for (uint16_t hidden : {f.CountFieldNumber, f.SumFieldNumber}) {
      if (hidden == 0) continue;
      LoadField(R, hidden, a, va_);
      if (va_.IsNull) continue;
      LoadField(R, hidden, b, vb_);
      if (assign || vb_.IsNull)
        R.SetTableFieldValue(hidden, b, va_.Value());
      else
        Add(hidden, b);
    }
  }

  TDataQuery& Q;
  TDataCursor& R;
  TExpToken va_, vb_, result_;
};

// ---- HAVING -----------------------------------------------------------------------------------

// The owner of a HAVING evaluation: the result cursor whose record is tested.
struct THavingOwner : TObject {
  TDataCursor* Cursor = nullptr;
};

void FetchResultColumn(TObject* owner, const void* record, TExpToken& node) {
  auto* having = static_cast<THavingOwner*>(owner);
  if (node.SourceTable != nullptr || record == nullptr) return;
  LoadField(*having->Cursor, node.FieldNumber, static_cast<const uint8_t*>(record), node);
}

bool MatchHaving(TDataQuery& q, const uint8_t* record) {
  if (!q.HavingTree) return true;
  THavingOwner owner;
  owner.Cursor = q.ResultCursor;
  TResultPtr result(EvaluateExpression(q.HavingTree.get(), record, &owner, q.LocaleID, &FetchResultColumn));
  return !result->IsNull && result->WordValue() != 0;
}

// ---- The strategies ---------------------------------------------------------------------------

bool Grouped(const TDataQuery& q) { return q.HasGroupBy && !q.AllAggregates; }

bool TestsUnionMember(const TDataQuery& q, size_t i) {
  const bool lastAll = q.UnionQueries.back()->UnionKind == ukUnionAll;
  return !(q.UnionQueries[i]->UnionKind == ukUnionAll && lastAll);
}

bool DistinctRowsWanted(const TDataQuery& q) {
  return q.DistinctIndex != NoIndex && !Grouped(q);
}

class TSelectRun {
 public:
  // The bracket is the caller's, taken before the sources' refresh; the scan ends it.
  TSelectRun(TDataQuery& q, TScanBracket& bracket)
      : Q(q),
        R(*q.ResultCursor),
        bracket_(bracket),
        builder_(q),
        accumulator_(q),
        a_(R.GetRecordSize(), 0),
        b_(R.GetRecordSize(), 0) {}

  void Run() {
    if (R.GetFilterCount() > 0) R.DropFilter(0);
    Q.SubSelectFilterHandle = 0;
    R.EmptyTable();
    // The result is this cursor's alone (opened exclusively): it is filled as a maintenance
    // cursor fills a table, without a write to the files per record, and written once at the
    // end.
    R.SetMaintenance(true);
    struct TEndMaintenance {
      TDataCursor& C;
      ~TEndMaintenance() { C.SetMaintenance(false); }
    } endMaintenance{R};
    MatchDistinctIndex();
    if (DistinctRowsWanted(Q))
      R.SetIndexNumber(Q.DistinctIndex);
    else if (Grouped(Q))
      R.SetIndexNumber(Q.GroupByIndex);
    else if (!Q.AllAggregates)
      R.SetIndexNumber(Q.IsInsertSource || Q.UnionKind != ukNone ? NoIndex : 0);
    ChooseScanIndex();
    bool finished;
    PushDownWhere(Q);
    if (Q.AllAggregates)
      finished = AggregateAll();
    else if (Grouped(Q))
      finished = GroupRows();
    else
      finished = PlainRows(DistinctRowsWanted(Q));
    Q.ScanAborted = !finished;
    bracket_.End();
    if (finished) UnionRows();
    if (Q.TopCount >= 0) TrimToTop();
    R.FlushBuffers(true, false, true, true, true);
    R.SetIndexNumber(Q.IsInsertSource || Q.UnionKind != ukNone ? NoIndex : 0);
    R.SetToBegin();
  }

 private:
  // Whether the single source table's rows may be read in any order: every row is kept and
  // the result's primary index alone orders them, so the order they come in shows nowhere.
  bool AnyOrder() const {
    if (Q.SourceTables.size() != 1 || Q.TopCount >= 0 || Q.MaxRowCount >= 0 || Q.IsInsertSource ||
        Q.UnionKind != ukNone || !Q.UnionQueries.empty())
      return false;
    if (Grouped(Q)) return GroupsInAnyOrder();
    return Q.ResultOrderFixed && !Q.AllAggregates && !DistinctRowsWanted(Q) && !Q.OrderByIndexFound;
  }

  // Grouped rows may come in any order when the result's primary index is the group keys alone
  // (no ORDER BY, whose ties the order met would break) and every column is a group column or
  // an aggregate whose value does not depend on the order its rows come in: a group column of
  // integers or dates (a key equal exactly when its value is), COUNT, and SUM, MIN and MAX of
  // such values (integer sums wrap alike in any order). A plain column that is no group column
  // shows its group's first row, and a float sum rounds by the order of its terms.
  bool GroupsInAnyOrder() const {
    if (Q.HasOrderBy || Q.HasHaving || Q.HasRunSum || Q.HasBlobColumns || Q.GroupBy.empty()) return false;
    auto exactValues = [](uint8_t type) {
      return type == dtSmallInt || type == dtWord || type == dtInteger || type == dtLargeInt || type == dtDate ||
             type == dtTime;
    };
    for (size_t i = 0; i < Q.SelectList.size(); ++i) {
      const TResultField& f = *Q.SelectList[i];
      switch (f.AggregateKind) {
        case akNone: {
          const bool grouping = std::any_of(Q.GroupBy.begin(), Q.GroupBy.end(),
                                            [&](const auto& g) { return g->ResultColumn == i + 1; });
          if (!grouping || f.Computed || f.SourceTable == nullptr || !exactValues(f.InputType)) return false;
          break;
        }
        case akCount:
          break;
        case akSum:
        case akMin:
        case akMax:
          if (!exactValues(f.InputType) || !exactValues(f.ResultType)) return false;
          break;
        default:
          return false;
      }
    }
    return true;
  }

  // The first table's index for the scan, set before the WHERE's filters go in so that they
  // are built once, for that order. A table read in any order is read in physical order: each
  // record once, without a key list and a descent per record; else the table keeps the index
  // it opened with (an ORDER BY index for plain rows).
  void ChooseScanIndex() {
    if (Q.SourceTables.size() != 1) return;
    TDataCursor& source = *Q.GetFirstSourceTable()->Cursor;
    constexpr uint8_t unseen = 254;
    if (AnyOrder()) {
      if (Q.SourceScanIndex == unseen) Q.SourceScanIndex = source.GetActiveIndex();
      source.SetIndexNumber(NoIndex);
      return;
    }
    if (Q.SourceScanIndex != unseen) {
      source.SetIndexNumber(Q.SourceScanIndex);
      Q.SourceScanIndex = unseen;
    }
    if (Q.OrderByIndexFound && !Q.AllAggregates && !Grouped(Q)) source.SetIndexNumber(Q.OrderByIndexNumber);
  }

  // Scans the combinations of rows; work runs for each that passes. False when aborted.
  template <typename F>
  bool Scan(bool stopOnTop, F&& work) {
    TScanProgress progress(Q);
    int64_t passed = 0;
    for (bool more = FirstRow(Q); more; more = NextRow(Q)) {
      if (progress.Step()) return false;
      if (!MatchRowWhere(Q)) continue;
      if (Q.MaxRowCount >= 0 && passed >= Q.MaxRowCount) break;
      if (stopOnTop && Q.TopCount >= 0 && passed >= Q.TopCount) break;
      work();
      ++passed;
      if (Q.HasBlobColumns)
        for (auto& t : Q.SourceTables) t->Cursor->FreeAllBlobs(false, false);
    }
    progress.Finish();
    return true;
  }

  // hashed: the record already carries its hash (the Distinct test computed it).
  void Append(uint8_t* record, bool hashed = false) {
    R.AppendRecord(record, false, !hashed);
    if (Q.HasBlobColumns) R.FreeAllBlobs(true, false);
  }

  // TOP's bounded insertion: the record goes in, and when that makes one too many the last of
  // the primary index (the largest ORDER BY key) goes out, so that the TOP smallest keys stay.
  void TopInsert(uint8_t* record, bool hashed) {
    Append(record, hashed);
    if (R.GetRecordCount() <= Q.TopCount) return;
    const uint8_t active = R.GetActiveIndex();
    R.SetIndexNumber(0);
    R.SetToEnd();
    if (R.GetPriorRecord(b_.data()) == CursorOK) R.DeleteRecord(b_.data(), false);
    R.SetIndexNumber(active);
  }

  void Insert(uint8_t* record, bool bounded, bool hashed = false) {
    if (bounded)
      TopInsert(record, hashed);
    else
      Append(record, hashed);
  }

  // Whether new records go through TopInsert: TOP without UNION members, and an order that is
  // final when a record is made (no ORDER BY index feeding the scan in order instead).
  bool Bounded() const {
    return Q.TopCount >= 0 && Q.UnionQueries.empty() && !(Q.HasOrderBy && Q.OrderByIndexFound);
  }

  class TGroupCache;

  // Inserts the record unless its field data is already in the Distinct index (whose key is
  // the record's hash). seen, when given, holds the keys this run inserted (while it has
  // room): a row repeating one of them is known to be there without a search of the index.
  void AppendDistinct(uint8_t* record, bool bounded, TGroupCache* seen = nullptr) {
    TDataCursor::SetBufferRecordHash(record, R.CalcRecordHash(record));
    if (seen != nullptr && seen->Find(record) != nullptr) return;
    if (R.FindRecord(record, b_.data())) return;
    Insert(record, bounded, true);
    if (seen != nullptr) seen->Add(record);
  }

  bool PlainRows(bool distinct) {
    TSourceTable& first = *Q.GetFirstSourceTable();
    if (Q.OrderByIndexFound) first.Cursor->SetIndexNumber(Q.OrderByIndexNumber);
    const bool keepOrder = Q.KeepSourceOrder && Q.SourceTables.size() == 1 && Q.UnionQueries.empty();
    const bool stopOnTop = Q.UnionQueries.empty() && !Q.HasHaving && !distinct && (!Q.HasOrderBy || Q.OrderByIndexFound);
    R.SetPreserveRecordIDs(keepOrder);
    struct TRestore {
      TDataCursor& C;
      ~TRestore() { C.SetPreserveRecordIDs(false); }
    } restore{R};
    const bool bounded = Bounded() && !stopOnTop;
    // TOP's bounded insertion takes records out again, so only without it does a key once
    // inserted stay in the index (the Distinct index is active meanwhile).
    std::unique_ptr<TGroupCache> seen;
    if (distinct && !bounded && !Q.HasBlobColumns) seen = std::make_unique<TGroupCache>(R);
    return Scan(stopOnTop, [&] {
      builder_.Build(a_.data());
      if (keepOrder) TDataCursor::SetBufferRecordID(a_.data(), TDataCursor::GetBufferRecordID(first.RecordBuffer.data()));
      if (distinct)
        AppendDistinct(a_.data(), bounded, seen.get());
      else
        Insert(a_.data(), bounded);
    });
  }

  // Whether ORDER BY names an aggregate: a group's place is known only after the scan.
  bool OrderedByAggregate() const {
    for (const auto& o : Q.OrderBy)
      if (o->ResultColumn >= 1 && o->ResultColumn <= Q.SelectList.size() &&
          Q.SelectList[o->ResultColumn - 1]->AggregateKind != akNone)
        return true;
    return false;
  }

  // The groups met so far, held in memory while they fit: keyed as the group index keys them
  // (the result cursor's own key comparison, so that two rows share a group exactly when the
  // index would find one's record for the other), kept in the order they were met. Where the
  // group index ends in RecordID, that part of the key is the same for every row: a row's
  // record is built afresh, its RecordID 0.
  class TGroupCache {
   public:
    explicit TGroupCache(TDataCursor& r)
        : R(r), bytewise_(r.KeysCompareAsBytes()), groups_(TKeyLess{&r}), scratch_(MaxKeySize, 0) {}

    // The group's record for the row's record, or null when the row starts a new group.
    uint8_t* Find(const uint8_t* record) {
      BuildKey(record);
      if (bytewise_) {
        auto it = hashed_.find(text_);
        return it == hashed_.end() ? nullptr : records_[it->second].data();
      }
      auto it = groups_.find(key_);
      return it == groups_.end() ? nullptr : records_[it->second].data();
    }
    // A new group (after Find missed it); false once the cache is full.
    bool Add(const uint8_t* record) {
      if (bytes_ + R.GetRecordSize() > Limit) return false;
      BuildKey(record);
      if (bytewise_)
        hashed_.emplace(text_, records_.size());
      else
        groups_.emplace(key_, records_.size());
      records_.emplace_back(record, record + R.GetRecordSize());
      bytes_ += R.GetRecordSize() + (bytewise_ ? text_.size() : key_.size());
      return true;
    }
    // The groups in the order met; the cache is empty afterwards.
    template <typename F>
    void Drain(F&& store) {
      for (auto& record : records_) store(record.data());
      records_.clear();
      groups_.clear();
      hashed_.clear();
      bytes_ = 0;
    }

   private:
    static constexpr size_t Limit = size_t{32} << 20;
    struct TKeyLess {
      TDataCursor* R;
      bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
        return R->CompareKeys(a.data(), b.data(), R->GetKeySize()) < 0;
      }
    };
    // The key is built in a scratch buffer of the largest key's size, of which only the key's
    // own bytes are cleared per row (clearing all of it was a tenth of a grouped scan).
    void BuildKey(const uint8_t* record) {
      const size_t size = std::min<size_t>(R.GetKeySize(), MaxKeySize);
      std::fill_n(scratch_.begin(), size, uint8_t{0});
      R.BuildKey(record, scratch_.data());
      if (bytewise_)
        text_.assign(reinterpret_cast<const char*>(scratch_.data()), size);
      else
        key_.assign(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(size));
    }

    TDataCursor& R;
    // Keys that compare as their bytes are equal exactly when their bytes are: they are
    // hashed (an ordered map's comparisons were a sixth of a grouped scan); others go by the
    // index's own comparison.
    const bool bytewise_;
    std::map<std::vector<uint8_t>, size_t, TKeyLess> groups_;
    std::unordered_map<std::string, size_t> hashed_;
    std::vector<std::vector<uint8_t>> records_;
    std::vector<uint8_t> key_;
    std::string text_;
    std::vector<uint8_t> scratch_;  // MaxKeySize bytes
    size_t bytes_ = 0;
  };

  // The group of the row's record, read into group. A union's group index ends in RecordID
  // (ResultTable.h), which the row's record has not got yet: the search by the group columns
  // lands on the first record at or after them, the row's group when the two keys compare
  // equal under one RecordID (by the index's own comparison, as the cache compares them).
  bool FindGroup(const uint8_t* record, uint8_t* group) {
    if (Q.UnionQueries.empty()) return R.FindRecord(record, group);
    R.FindKey(false, record, group, 0, false, Q.GroupKeyFields);
    if (R.GetRecordCount() == 0) return false;
    const uint32_t id = TDataCursor::GetBufferRecordID(group);
    TDataCursor::SetBufferRecordID(group, TDataCursor::GetBufferRecordID(record));
    rowKey_.assign(MaxKeySize, 0);
    groupKey_.assign(MaxKeySize, 0);
    R.BuildKey(record, rowKey_.data());
    R.BuildKey(group, groupKey_.data());
    TDataCursor::SetBufferRecordID(group, id);
    return R.CompareKeys(rowKey_.data(), groupKey_.data(), R.GetKeySize()) == 0;
  }

  bool GroupRows() {
    // A new group's keys are final, so the TOP smallest stay among the groups met so far; a
    // group dropped now could only fall further. With HAVING or an aggregate in ORDER BY the
    // groups are judged after the scan (TrimToTop).
    const bool bounded = Bounded() && !Q.HasHaving && !OrderedByAggregate();
    // Without TOP's bounded insertion and BLOB columns (their data lives in the result's
    // files) the groups are accumulated in memory and written once each, in the order met, as
    // the table would have held them; a cache that fills up is written out and the table
    // takes the rest. A group met counts as inserted: when an abort or an error ends the scan
    // the result keeps the groups met so far, as it keeps the rows of a plain SELECT.
    std::unique_ptr<TGroupCache> cache;
    if (!bounded && !Q.HasBlobColumns) cache = std::make_unique<TGroupCache>(R);
    auto spill = [&] {
      // Taken out first: a write that fails part-way is not made again.
      const std::unique_ptr<TGroupCache> groups = std::move(cache);
      if (groups) groups->Drain([&](uint8_t* record) { Append(record); });
    };
    bool finished = false;
    try {
      finished = Scan(false, [&] {
        builder_.Build(a_.data());
        if (cache) {
          if (uint8_t* group = cache->Find(a_.data())) {
            accumulator_.Accumulate(a_.data(), group);
            return;
          }
          if (cache->Add(a_.data())) return;
          spill();
        }
        if (FindGroup(a_.data(), b_.data())) {
          accumulator_.Accumulate(a_.data(), b_.data());
          R.ModifyRecord(b_.data(), true, false);
        } else {
          Insert(a_.data(), bounded);
        }
      });
    } catch (...) {
      try {
        spill();
      } catch (...) {
        // The scan's own failure is the one reported.
      }
      throw;
    }
    spill();
    if (!finished) return false;
    if (accumulator_.NeedsFinish()) FinishGroups();
    return true;
  }

  // Finalises every group and applies HAVING, in physical order (a change of an ORDER BY key
  // cannot move a record into the walk's way), then the running sums in result order. With
  // running sums HAVING waits for them: it judges the values the rows show.
  void FinishGroups() {
    R.SetIndexNumber(NoIndex);
    R.SetToBegin();
    while (R.GetNextRecord(a_.data()) == CursorOK) {
      accumulator_.Finalize(a_.data());
      if (!Q.HasRunSum && !MatchHaving(Q, a_.data()))
        R.DeleteRecord(a_.data(), false);
      else
        R.ModifyRecord(a_.data(), true, false);
    }
    accumulator_.RunningSums(a_, [&](const uint8_t* record) { return MatchHaving(Q, record); });
  }

  bool AggregateAll() {
    TSourceTable& first = *Q.GetFirstSourceTable();
    const TResultField& only = *Q.SelectList.front();
    const bool direct = Q.DirectAggregate && Q.RowWhere.empty() && !first.RowCondition;
    if (direct && only.CountStar) {
      R.InitRecord(b_.data());
      StoreInt32(R, only.ResultFieldNumber, b_.data(), first.Cursor->GetRecordCount());
      Append(b_.data());
      return true;
    }
    if (direct) {
      // One end of the index, passing over the NULL keys that sort before every value.
      const TIndexDefinition* index = first.Cursor->GetIndexDefinition(Q.DirectAggregateIndex);
      const bool descending = index != nullptr && index->FieldDescending[0] != 0;
      const bool forward = (only.AggregateKind == akMin) != descending;
      first.Cursor->SetIndexNumber(Q.DirectAggregateIndex);
      struct TRestore {
        TDataCursor& C;
        ~TRestore() { C.SetIndexNumber(NoIndex); }
      } restore{*first.Cursor};
      bool found = forward ? first.FirstValid() : first.LastValid();
      TExpToken value;
      while (found) {
        value.Kind = nkColumn;
        value.SourceTable = &first;
        value.FieldNumber = only.SourceFieldNumber;
        TSourceTable::FetchColumn(nullptr, nullptr, value);
        if (!value.IsNull) break;
        found = forward ? first.NextValid() : first.PriorValid();
      }
      if (found) {
        builder_.Build(b_.data());
      } else {
        R.InitRecord(b_.data());
      }
      Append(b_.data());
      return true;
    }
    bool any = false;
    const bool finished = Scan(false, [&] {
      if (!any) {
        builder_.Build(b_.data());
        any = true;
        return;
      }
      builder_.Build(a_.data());
      accumulator_.Accumulate(a_.data(), b_.data());
    });
    if (!finished) return false;
    if (!any) {
      R.InitRecord(b_.data());
      for (auto& f : Q.SelectList)
        if (f->AggregateKind == akNone && f->Computed) {
          TResultPtr v(EvaluateExpression(f->Expression.get(), nullptr, &first, Q.LocaleID, &TSourceTable::FetchColumn));
          StoreConverted(R, f->ResultFieldNumber, b_.data(), *v);
        }
    }
    accumulator_.Finalize(b_.data());
    if (MatchHaving(Q, b_.data())) Append(b_.data());
    return true;
  }

  // The UNION members of an earlier run may have added or dropped the "Distinct" index; for
  // the first SELECT's own rows DISTINCT alone decides whether it is there.
  void MatchDistinctIndex() {
    if (Q.UnionQueries.empty()) return;
    const bool present = R.IndexExists("Distinct");
    if (Q.Distinct && !present) {
      R.AddSecondaryIndex(DistinctIndexDefinition());
      Q.DistinctIndex = static_cast<uint8_t>(R.GetIndexCount());
    } else if (!Q.Distinct && present) {
      R.SetIndexNumber(0);
      R.DeleteIndex("Distinct");
      Q.DistinctIndex = NoIndex;
    }
  }

  void UnionRows() {
    if (Q.UnionQueries.empty()) return;
    for (size_t m = 0; m < Q.UnionQueries.size(); ++m) {
      TDataQuery& member = *Q.UnionQueries[m];
      const bool tested = TestsUnionMember(Q, m);
      if (!tested && R.IndexExists("Distinct")) {
        R.SetIndexNumber(0);
        R.DeleteIndex("Distinct");
        Q.DistinctIndex = NoIndex;
      }
      if (tested && !R.IndexExists("Distinct")) {
        // Building the unique index over the rows already there removes their duplicates
        // (the data-lost path of an index build): the earlier members' rows count as tested.
        R.AddSecondaryIndex(DistinctIndexDefinition());
        Q.DistinctIndex = static_cast<uint8_t>(R.GetIndexCount());
      }
      if (tested) R.SetIndexNumber(Q.DistinctIndex);
      TDataCursor& source = *member.ResultCursor;
      std::vector<uint8_t> record(source.GetRecordSize(), 0);
      TExpToken value;
      source.SetToBegin();
      while (source.GetNextRecord(record.data()) == CursorOK) {
        R.InitRecord(a_.data());
        for (uint16_t i = 1; i <= Q.ResultColumnCount; ++i) {
          const TFieldDefinition& def = source.GetCursorFieldDefinition(i);
          value.DataType = def.DataType;
          value.SubType = def.SubType;
          value.TypeExtra = def.DataDecimals;
          ReadFieldIntoNode(source, def, record.data(), value);
          const uint16_t field = Q.SelectList[i - 1]->ResultFieldNumber;
          if (def.DataType == dtBlob && !value.IsNull)
            StoreBlob(R, field, a_.data(), value);
          else
            StoreConverted(R, field, a_.data(), value);
        }
        if (tested)
          AppendDistinct(a_.data(), false);
        else
          Append(a_.data());
      }
    }
  }

  void TrimToTop() {
    R.SetIndexNumber(0);
    while (R.GetRecordCount() > Q.TopCount) {
      R.SetToEnd();
      if (R.GetPriorRecord(a_.data()) != CursorOK) break;
      R.DeleteRecord(a_.data(), false);
    }
  }

  TDataQuery& Q;
  TDataCursor& R;
  TScanBracket& bracket_;
  TResultBuilder builder_;
  TAccumulator accumulator_;
  std::vector<uint8_t> a_, b_;  // record buffers of the result table
  std::vector<uint8_t> rowKey_, groupKey_;  // FindGroup's keys, MaxKeySize bytes
};

// ---- Live results -----------------------------------------------------------------------------

bool LiveWherePasses(void* userData, TDataCursor*, const uint8_t* record, uint32_t) {
  auto& q = *static_cast<TDataQuery*>(userData);
  if (!q.LiveWhere) return true;
  TSourceTable* first = q.GetFirstSourceTable();
  // The record is the first table's own record: its columns are read from it.
  const std::vector<uint8_t> saved = first->RecordBuffer;
  std::memcpy(first->RecordBuffer.data(), record, std::min<size_t>(first->RecordBuffer.size(), first->Cursor->GetRecordSize()));
  TResultPtr result(EvaluateExpression(q.LiveWhere.get(), nullptr, first, q.LocaleID, &TSourceTable::FetchColumn));
  first->RecordBuffer = saved;
  return !result->IsNull && result->WordValue() != 0;
}

// Renumbers the table columns of a prepared WHERE to the fields of a live result's own field
// map, which lists the result's columns in select-list order. False when a column is not among
// the result's plain columns (or is a BLOB, or RecordID or RecordHash): the cursor's filter
// could not read it.
bool MapToResultFields(TExpToken* node, const TDataQuery& q, const TSourceTable& first) {
  if (node == nullptr) return true;
  if (node->Kind == nkColumn) {
    if (node->SourceTable != &first || node->FieldNumber >= TFieldDefinition::RecordHashNumber) return false;
    const TFieldDefinition* def = first.Cursor->GetTableFieldDefinition(node->FieldNumber);
    if (def == nullptr || def->DataType == dtBlob) return false;
    for (size_t i = 0; i < q.SelectList.size(); ++i) {
      const TResultField& f = *q.SelectList[i];
      if (f.Computed || f.AggregateKind != akNone || f.SourceFieldNumber != node->FieldNumber) continue;
      node->FieldNumber = static_cast<uint16_t>(i + 1);
      return true;
    }
    return false;
  }
  if (node->Kind == nkSubSelect) return false;
  if (!MapToResultFields(node->Left, q, first) || !MapToResultFields(node->Right, q, first)) return false;
  for (TExpToken* a : node->Arguments)
    if (!MapToResultFields(a, q, first)) return false;
  return true;
}

void RunLiveSelect(TDataQuery& q) {
  TSourceTable& first = *q.GetFirstSourceTable();
  TDataCursor& cursor = *first.Cursor;
  if (q.HasWhere && q.WhereTree) {
    TFilterOptions options;
    options.PartialCompare = false;
    // A WHERE over the result's plain columns only is the cursor's own filter, which indexes
    // can answer; any other is evaluated record by record through the query, and so is one
    // whose sub-select reads the record: the query's buffer must hold it.
    const bool byCallback = q.LiveFilterByCallback || HasCorrelatedSubSelect(q.WhereTree.get());
    TExpTreePtr mapped;
    if (byCallback) {
      mapped.reset(PrepareExpression(q.WhereTree.get(), &first, &TSourceTable::FetchColumn, true, false, q.LocaleID));
      if (MapToResultFields(mapped.get(), q, first)) {
        q.LiveFilterHandle = cursor.AddFilterTree(mapped.release(), true, options);
        cursor.ActivateFilter(q.LiveFilterHandle);
        cursor.SetToBegin();
        return;
      }
    }
    if (byCallback) {
      q.LiveWhere.reset(PrepareExpression(q.WhereTree.get(), &first, &TSourceTable::FetchColumn, true, false, q.LocaleID));
      q.LiveFilterHandle = cursor.AddCallbackFilter(&LiveWherePasses, &q, options);
    } else {
      TExpToken* tree = PrepareExpression(q.WhereTree.get(), &first, &TSourceTable::FetchColumn, true, false, q.LocaleID);
      q.LiveFilterHandle = cursor.AddFilterTree(tree, true, options);
    }
    cursor.ActivateFilter(q.LiveFilterHandle);
  }
  cursor.SetToBegin();
}

void RefreshSources(TDataQuery& q) {
  for (auto& t : q.SourceTables)
    if (t->Cursor && t->Cursor->IsOpen()) t->Cursor->Refresh();
  for (auto& t : q.LastAutoIncTables) {
    if (!t->Cursor || !t->Cursor->IsOpen()) RaiseSqlError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    t->Cursor->Refresh();
  }
}

void ExecuteSelect(TDataQuery& q) {
  q.ScanAborted = false;
  ResetSourceTables(q);
  // A sub-select's filter of the last run would hide rows of this one.
  if (q.SubSelectFilterHandle != 0 && q.ResultCursor != nullptr && q.ResultCursor->IsOpen())
    q.ResultCursor->DropFilter(q.SubSelectFilterHandle);
  q.SubSelectFilterHandle = 0;
  RecheckParameters(q);
  if (q.LiveResult) {
    RefreshSources(q);
    RunLiveSelect(q);
  } else {
    // The refresh's change check and the scan share one bracket; a refresh inside it leaves
    // it open.
    TScanBracket bracket(q);
    RefreshSources(q);
    TSelectRun(q, bracket).Run();
  }
  q.RowsAffected = static_cast<uint32_t>(std::max(0, q.ResultCursor->GetRecordCount()));
  q.Executed = true;
}

void RunTransactionStatement(TDataQuery& q) {
  TDataDirectory* directory = q.Owner->Directory;
  if (directory == nullptr) RaiseSqlError("Statement has no database");
  const std::string name = directory->GetDatabaseName();
  switch (q.StatementKind) {
    case skStartTransaction:
      if (directory->InTransaction()) RaiseSqlError("Transaction already in progress for database '" + name + "'");
      directory->StartTransaction();
      break;
    case skRollback:
      if (!directory->InTransaction()) RaiseSqlError("Transaction not in progress for database '" + name + "'");
      directory->RollbackTransaction();
      break;
    default:
      if (!directory->InTransaction()) RaiseSqlError("Transaction not in progress for database '" + name + "'");
      directory->CommitTransaction(q.CommitFlush, true);
      break;
  }
}

}  // namespace

void RecheckParameters(TDataQuery& q) {
  if (q.Owner->Params.empty()) return;
  if (q.StatementKind == skInsert || q.StatementKind == skUpdate) CheckValues(q, true);
  if (q.StatementKind == skInsert) return;
  if (q.HasWhere && q.WhereTree)
    CheckCondition(q, q.WhereTree.get(), "WHERE clause", "WHERE clause must be a boolean expression");
  for (auto& j : q.JoinExpressions)
    CheckCondition(q, j->Condition.get(), "JOIN clause", "JOIN clause must be a boolean expression");
}

int32_t BlobValueLength(const TExpToken& value) {
  const int32_t size = std::max<int32_t>(value.ValueSize(), 0);
  const auto* bytes = reinterpret_cast<const char*>(value.Value());
  if (value.DataType == dtString) return static_cast<int32_t>(strnlen(bytes, static_cast<size_t>(size)));
  if (value.DataType != dtBlob || value.SubType != stMemo) return size;
  int32_t count = size;
  while (count > 0 && bytes[count - 1] == 0) --count;
  return count;
}

void ExecuteQuery(TDataQuery& q, TDataCursor*& resultCursor) {
  const uint32_t start = os::TickCount();
  TDataCursor* ignored = nullptr;
  for (auto& member : q.UnionQueries) ExecuteQuery(*member, ignored);
  for (auto& sub : q.SubQueries) {
    // A correlated sub-select runs for the rows that need it.
    if (!sub->OuterReferences.empty()) {
      sub->OuterResultValid = false;
      continue;
    }
    ExecuteQuery(*sub, ignored);
  }
  resultCursor = nullptr;
  q.RowsAffected = 0;
  switch (q.StatementKind) {
    case skSelect:
      ExecuteSelect(q);
      resultCursor = q.ResultCursor;
      break;
    case skInsert:
    case skUpdate:
    case skDelete:
      ExecuteDataChange(q);
      break;
    case skStartTransaction:
    case skRollback:
    case skCommit:
      RunTransactionStatement(q);
      break;
    case skCreateTable:
      ExecuteCreateTable(q);
      break;
    case skCreateIndex:
      ExecuteCreateIndex(q);
      break;
    case skAlterTable:
      ExecuteAlterTable(q);
      break;
    case skEmptyTable:
    case skOptimizeTable:
    case skExportTable:
    case skImportTable:
    case skVerifyTable:
    case skRepairTable:
    case skUpgradeTable:
    case skDropTable:
    case skRenameTable:
    case skDropIndex:
      ExecuteTableMaintenance(q);
      break;
    default:
      RaiseSqlError(std::string(StatementKindName(q.StatementKind)) + " statements cannot be executed by this engine");
  }
  const uint32_t now = os::TickCount();
  q.ExecutionTime = now != start ? os::ElapsedTicks(start, now) / 1000.0 : 0.0;
}

void RunForOuterRow(TDataQuery& q) {
  bool changed = !q.OuterResultValid;
  for (TOuterReference& r : q.OuterReferences) {
    TExpToken& probe = *r.Probe;
    TSourceTable::FetchColumn(nullptr, nullptr, probe);
    std::string value;
    if (!probe.IsNull) value.assign(reinterpret_cast<const char*>(probe.Value()), static_cast<size_t>(probe.ValueSize()));
    if (probe.IsNull != r.LastNull || value != r.LastValue) changed = true;
    r.LastNull = probe.IsNull;
    r.LastValue = std::move(value);
  }
  if (!changed) return;
  for (TOuterReference& r : q.OuterReferences) {
    if (r.Node == nullptr) continue;
    r.Node->IsNull = r.LastNull;
    if (r.LastNull) continue;
    r.Node->SetValueSize(static_cast<int32_t>(r.LastValue.size()));
    std::memcpy(r.Node->Value(), r.LastValue.data(), r.LastValue.size());
  }
  q.OuterResultValid = false;
  TDataCursor* ignored = nullptr;
  ExecuteQuery(q, ignored);
  q.OuterResultValid = true;
}

void ComputeLiveFields(void* query, TDataCursor& cursor, uint8_t* record) {
  TDataQuery& q = *static_cast<TDataQuery*>(query);
  TSourceTable& table = *q.GetFirstSourceTable();
  // The expressions read the source table's buffer: the record's table part goes there.
  const size_t length = std::min<size_t>(table.RecordBuffer.size(), cursor.GetRecordSize());
  std::memcpy(table.RecordBuffer.data(), record, length);
  table.NullRow = false;
  uint8_t buffer[kFieldBufferSize];
  for (size_t i = 0; i < q.SelectList.size(); ++i) {
    const TResultField& f = *q.SelectList[i];
    const auto field = static_cast<uint16_t>(i + 1);
    // A plain column that repeats another's field is computed in the map as well.
    if (!cursor.GetCursorFieldDefinition(field).Computed) continue;
    TResultPtr value(EvaluateExpression(f.Expression.get(), nullptr, &table, q.LocaleID, &TSourceTable::FetchColumn));
    std::memset(buffer, 0, sizeof buffer);
    const bool stored = ConvertForField(cursor.GetCursorFieldDefinition(field), *value, buffer);
    cursor.SetFieldValue(field, record, stored ? buffer : nullptr, true);
  }
}
