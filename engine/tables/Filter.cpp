/*
 * Decides whether a record meets a filter condition. Binding comes first: ResolveColumn writes the
 * field's number, type and size into a column node, and the fetch and view functions later find
 * the field by that number. PassesNode hands both functions to the evaluator with the filter as
 * owner. For simple conditions, TColumnComparison and TComparisonConjunction resolve field and
 * constant once, then compare stored bytes, and give no answer where the evaluator has to decide.
 * They keep pointers into the expression tree, so it must outlive them unchanged.
 */
#include "engine/tables/Filter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/tables/DataCursor.h"

TFilter::TFilter(TDataCursor& cursor, uint32_t handle, const TFilterOptions& options)
    : Cursor(cursor), Handle(handle), Options(options) {}

TFilter::~TFilter() {
  // The pool is reached through the cursor, so the cursor must still be alive when its filters are
  // freed.
  if (Bits) Cursor.GetEngine()->PushRecordsBitmap(Bits);
  if (OwnsTree) FreeExpTree(Tree);
}

void TFilter::SetTree(TExpToken* tree, bool owns) {
  // Passing the current tree again does not free it, so a call can change the ownership alone.
  if (OwnsTree && Tree != tree) FreeExpTree(Tree);
  Tree = tree;
  OwnsTree = owns;
  IsCallback = false;
}

void TFilter::SetCallback(TFilterCallback callback, void* userData) {
  Callback = callback;
  UserData = userData;
  // An earlier tree is kept, and still freed later if owned, but Passes no longer looks at it.
  IsCallback = true;
}

bool TFilter::ResolveColumn(TExpToken& column) {
  const int16_t n = Cursor.GetFieldNumberByName(column.ColumnName);
  // Zero means no such field. A negative number leads to the table's definition, and the node then
  // takes that definition's FieldNo.
  if (n == 0) return false;
  const TFieldDefinition& def =
      n > 0 ? Cursor.GetCursorFieldDefinition(static_cast<uint16_t>(n)) : *Cursor.FindTableField(column.ColumnName);
  if (def.DataType == dtBlob && def.SubType != stMemo) return false;
  column.FieldNumber = n > 0 ? static_cast<uint16_t>(n) : def.FieldNo;
  column.DataType = def.DataType;
  column.SubType = def.SubType;
  column.TypeExtra = def.DataDecimals;
  column.SetValueSize(def.DataSize);
  column.SourceTable = this;
  return true;
}

void TFilter::FetchColumn(TObject* owner, const void* record, TExpToken& node) {
  auto* filter = static_cast<TFilter*>(owner);
  const TFieldDefinition& def = filter->Cursor.GetCursorFieldDefinition(node.FieldNumber);
  if (def.DataType == dtBlob) {
    const auto* bytes = static_cast<const uint8_t*>(record);
    // The byte at the field's offset is its null flag: 1 means a value is present.
    node.IsNull = bytes[def.Offset] != 1;
    node.SetStringValue(node.IsNull ? std::string() : filter->Cursor.ReadMemoText(def, bytes));
    return;
  }
  // ReadFieldValue writes up to the value-text buffer size.
  node.SetValueSize(std::max<int32_t>(def.DataSize, static_cast<int32_t>(ValueTextBufferSize)));
  bool isNull = false;
  filter->Cursor.ReadFieldValue(def, static_cast<const uint8_t*>(record), node.Value(), isNull);
  node.IsNull = isNull;
  if (def.DataType == dtString) {
    const auto* text = reinterpret_cast<const char*>(node.Value());
    // The size becomes the text plus its terminator, 4 for "ABC". Searching one byte less than the
    // capacity keeps it within the buffer.
    node.SetValueSize(static_cast<int32_t>(strnlen(text, static_cast<size_t>(node.ValueCapacity()) - 1)) + 1);
  } else {
    // Takes back the enlargement made for the read, so a 4-byte integer has size 4 again.
    node.SetValueSize(def.DataSize);
  }
}

bool ViewStoredField(const TFieldDefinition& def, uint8_t nodeType, const uint8_t* record, size_t recordSize,
                     TColumnBytes& view) {
  if (def.DataType == dtBlob || def.DataType != nodeType) return false;
  // A fetch reads a text up to its node's buffer less one byte: the whole field only below the
  // kept capacity.
  if (def.DataType == dtString && def.DataSize >= TExpToken::kKeptCapacity) return false;
  const bool system =
      def.FieldNo == TFieldDefinition::RecordIDNumber || def.FieldNo == TFieldDefinition::RecordHashNumber;
  // Skips the null flag. With offset 10 and size 4 the flag is byte 10 and the value bytes 11 to
  // 14, so the record needs at least 15 bytes.
  const uint32_t start = uint32_t{def.Offset} + (system ? 0u : 1u);
  if (start + def.DataSize > recordSize) return false;  // the fetch reports it
  view.IsNull = !system && record[def.Offset] != 1;
  // Points into the caller's record, so the view holds only as long as that buffer does.
  view.Bytes = record + start;
  view.Size = def.DataSize;
  return true;
}

bool TFilter::ViewColumn(TObject* owner, const void* record, const TExpToken& node, TColumnBytes& view) {
  const auto* filter = static_cast<const TFilter*>(owner);
  return ViewStoredField(filter->Cursor.GetCursorFieldDefinition(node.FieldNumber), node.DataType,
                         static_cast<const uint8_t*>(record), filter->Cursor.GetRecordSize(), view);
}

bool TColumnComparison::Prepare(TDataCursor& cursor, const TExpToken& node) {
  if (node.Kind != nkBinary || node.Left == nullptr || node.Right == nullptr) return false;
  const uint8_t op = node.Code & 0x7F;
  // The range test relies on the comparison codes lying together from opEqual to opLessEqual.
  if (op < opEqual || op > opLessEqual) return false;
  // Either order is accepted. With columns on both sides the right one is taken as the constant
  // and refused below.
  const bool columnLeft = node.Left->Kind == nkColumn;
  const TExpToken& column = columnLeft ? *node.Left : *node.Right;
  const TExpToken& constant = columnLeft ? *node.Right : *node.Left;
  // As the evaluator takes its operands in place: a non-null constant, a column of a field.
  if (column.Kind != nkColumn || column.ColumnName == "*" || constant.Kind != nkConstant || constant.IsNull)
    return false;
  const bool text = constant.DataType == dtString;
  Constant = {constant.DataType, constant.Value(),
              static_cast<uint32_t>(text ? constant.ValueSize() : constant.ValueCapacity())};
  // = and <> of texts are decided by their bytes up to the first zero: the constant's measured
  // once here.
  TextEquality = text && column.DataType == dtString && (op == opEqual || op == opNotEqual);
  ConstantLength = TextEquality ? ::strnlen(reinterpret_cast<const char*>(Constant.Bytes), Constant.Size) : 0;
  Node = &node;
  Column = &column;
  Field = &cursor.GetCursorFieldDefinition(column.FieldNumber);
  RecordSize = cursor.GetRecordSize();
  LocaleId = cursor.GetLocaleID();
  // Where ViewStoredField finds the field in every record of this size: its checks depend on
  // the field and the size only.
  std::vector<uint8_t> blank(RecordSize, 1);
  TColumnBytes view;
  // Only the distance from the start of the blank record is kept; the view's pointer dies with it.
  // A field that cannot be viewed still prepares successfully, and Holds then leaves every record
  // to the evaluator.
  Viewable = ViewStoredField(*Field, column.DataType, blank.data(), RecordSize, view);
  HasNullFlag = Viewable && !(Field->FieldNo == TFieldDefinition::RecordIDNumber ||
                              Field->FieldNo == TFieldDefinition::RecordHashNumber);
  NullFlagAt = Field->Offset;
  FieldAt = Viewable ? static_cast<uint32_t>(view.Bytes - blank.data()) : 0;
  FieldSize = Viewable ? static_cast<uint32_t>(view.Size) : 0;
  return true;
}

std::optional<bool> TColumnComparison::HoldsStored(const uint8_t* bytes) const {
  const TStoredOperand field{Column->DataType, bytes, FieldSize};
  // Operands go in the order written, because 5 < column and column < 5 differ while the operator
  // code stays the same.
  return Column == Node->Left ? CompareStored(Node->Code, field, Constant, LocaleId)
                              : CompareStored(Node->Code, Constant, field, LocaleId);
}

bool TComparisonConjunction::Prepare(TDataCursor& cursor, const TExpToken& node) {
  Parts.clear();
  Top = &node;
  if (Collect(cursor, node)) return true;
  // Drops the comparisons gathered before the one that failed. Judge must not be used after a
  // false result: with no parts it would answer from the top node's null flag alone.
  Parts.clear();
  return false;
}

bool TComparisonConjunction::Collect(TDataCursor& cursor, const TExpToken& node) {
  // Nested ANDs are flattened from left to right: (A AND B) AND C gives the parts A, B, C. One
  // unsuitable leaf, such as an OR, refuses the whole condition.
  if (node.Kind == nkBinary && node.Code == opAnd && node.Left != nullptr && node.Right != nullptr)
    return Collect(cursor, *node.Left) && Collect(cursor, *node.Right);
  TColumnComparison part;
  if (!part.Prepare(cursor, node)) return false;
  Parts.push_back(part);
  return true;
}

int32_t TFilter::TextSearch(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                            std::string_view words) {
  return Cursor.TextSearch(fieldNumber, columnName, text, words);
}

int32_t TFilter::TextOccurs(uint16_t fieldNumber, std::string_view columnName, std::string_view text,
                            std::string_view words) {
  return Cursor.TextOccurs(fieldNumber, columnName, text, words);
}

uint32_t TFilter::GetLastRecordID() { return Cursor.GetLastRecordID(); }

bool TFilter::PassesNode(const TExpToken& node, const uint8_t* record) const {
  TEvaluationContext context;
  context.Record = record;
  // FetchColumn and ViewColumn cast the owner back to TFilter, so it must be this object.
  context.Owner = const_cast<TFilter*>(this);
  context.LocaleId = Cursor.GetLocaleID();
  context.Fetch = &TFilter::FetchColumn;
  context.View = &TFilter::ViewColumn;
  return ConditionHolds(node, context);
}

bool TFilter::Passes(const uint8_t* record, uint32_t recordNo) const {
  // A filter without a callback, or below without a tree, lets every record pass.
  if (IsCallback) return Callback == nullptr || Callback(UserData, &Cursor, record, recordNo);
  return Tree == nullptr || PassesNode(*Tree, record);
}
