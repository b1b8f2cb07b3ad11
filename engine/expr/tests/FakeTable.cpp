/*
 * Lets expression tests parse, check, optionally prepare and evaluate a text against one in-memory
 * record. Fields and Values run in parallel: ResolveColumn gives a column its 1-based FieldNumber
 * during the check, and Fetch turns that number back into an index when the evaluator asks for the
 * value. The setters store raw little-endian bytes, which Fetch copies into the node. EvalText
 * runs the whole path and renders the result through ValueText, so tests compare plain strings.
 */
#include "engine/expr/tests/FakeTable.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <span>

#include "engine/core/DataTypes.h"
#include "engine/core/DateTimeTexts.h"
#include "engine/core/EngineErrors.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/OperatorEvaluation.h"
#include "engine/expr/SemanticChecker.h"
#include "engine/expr/tests/ExprTestSupport.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/Bcd.h"
#include "platform/classlib/DateTime.h"

// The order of these calls fixes the field numbers, Name being 1 and Kana 18. A string field takes
// 21 bytes: 20 characters and the closing zero.
TFakeTable::TFakeTable() {
  AddField("Name", dtString, 0, 21);
  AddField("Qty", dtInteger, 0, 4);
  AddField("Small", dtSmallInt, 0, 2);
  AddField("W", dtWord, 0, 2);
  AddField("Big", dtLargeInt, 0, 8);
  AddField("Price", dtFloat, 0, 8);
  AddField("Amount", dtBCD, 0, 34, 2);
  AddField("Born", dtDate, 0, 4);
  AddField("At", dtTime, 0, 4);
  AddField("Stamp", dtTimeStamp, 0, 8);
  AddField("Active", dtBoolean, 0, 2);
  AddField("Memo", dtBlob, stMemo, 8);
  AddField("Pic", dtBlob, 0, 8);
  AddField("Bin", dtBytes, 0, 4);
  AddField("Var", dtVarBytes, 0, 10);
  AddField("Auto", dtInteger, stAutoInc, 4);
  AddField("Cash", dtFloat, stMoney, 8);
  AddField("Kana", dtString, 0, 21);
}

// Appends to both vectors, which keeps a field and its value at the same index; the new value
// starts out NULL with no bytes.
void TFakeTable::AddField(std::string name, uint8_t type, uint8_t subType, int32_t size, uint8_t scale) {
  Fields.push_back({std::move(name), type, subType, size, scale});
  Values.emplace_back();
}

size_t TFakeTable::IndexOf(std::string_view field) const {
  for (size_t i = 0; i < Fields.size(); ++i)
    if (AnsiSameText(Fields[i].Name, field)) return i;
  // A misspelt name fails the test without stopping it; index 0 keeps the caller's access to
  // Values within bounds.
  ADD_FAILURE() << "no field " << field;
  return 0;
}

void TFakeTable::SetNull(std::string_view field) { Values[IndexOf(field)] = TValue{}; }

void TFakeTable::SetString(std::string_view field, std::string_view text) {
  TValue& v = Values[IndexOf(field)];
  v.Bytes.assign(text.begin(), text.end());
  // The closing zero counts as part of the value, so 'abc' is stored as 4 bytes. A text longer
  // than its field is not cut here.
  v.Bytes.push_back(0);
  v.IsNull = false;
}

namespace {
template <typename T>
std::vector<uint8_t> LE(T value) {
  std::vector<uint8_t> b(sizeof(T));
  // Shifting the unsigned form brings in zeros from the left; -5 as int32_t becomes FB FF FF FF.
  auto u = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
  return b;
}
}  // namespace

void TFakeTable::SetWord(std::string_view field, uint16_t v) { Values[IndexOf(field)] = {LE(v), false}; }
void TFakeTable::SetInt32(std::string_view field, int32_t v) { Values[IndexOf(field)] = {LE(v), false}; }
void TFakeTable::SetInt64(std::string_view field, int64_t v) { Values[IndexOf(field)] = {LE(v), false}; }
void TFakeTable::SetDouble(std::string_view field, double v) {
  Values[IndexOf(field)] = {LE(std::bit_cast<uint64_t>(v)), false};
}
void TFakeTable::SetBytes(std::string_view field, const std::vector<uint8_t>& bytes) {
  Values[IndexOf(field)] = {bytes, false};
}

void TFakeTable::Fetch(TObject* owner, const void* record, TExpToken& node) {
  auto* table = static_cast<TFakeTable*>(owner);
  // The record is the Values vector itself, not a byte buffer, so callers must pass &table.Values
  // and nothing else.
  const auto* values = static_cast<const std::vector<TValue>*>(record);
  ++table->FetchCount;
  // Numbers start at 1, so 0 means that the column was never resolved. The node is left as it was.
  if (values == nullptr || node.FieldNumber == 0 || node.FieldNumber > values->size()) {
    ADD_FAILURE() << "fetch of " << node.ColumnName << " without a record or field";
    return;
  }
  const TValue& v = (*values)[node.FieldNumber - 1];
  const TField& f = table->Fields[node.FieldNumber - 1];
  // A text longer than its field widens the node: 30 characters need 31 bytes, not 21. Shorter
  // values are padded with zeros, and a NULL gives a zeroed node of the declared size.
  const int32_t size = std::max<int32_t>(f.Size, static_cast<int32_t>(v.Bytes.size()));
  node.SetValueSize(size);
  std::memset(node.Value(), 0, static_cast<size_t>(size));
  if (!v.Bytes.empty()) std::memcpy(node.Value(), v.Bytes.data(), v.Bytes.size());
  node.IsNull = v.IsNull;
}

bool TFakeTable::ResolveColumn(TExpToken& column) {
  for (size_t i = 0; i < Fields.size(); ++i) {
    // Names match without regard to case, and the first match wins. An unknown name leaves the
    // column untouched.
    if (!AnsiSameText(Fields[i].Name, column.ColumnName)) continue;
    column.FieldNumber = static_cast<uint16_t>(i + 1);
    column.DataType = Fields[i].DataType;
    column.SubType = Fields[i].SubType;
    column.SetValueSize(Fields[i].Size);
    column.TypeExtra = Fields[i].Scale;
    return true;
  }
  return false;
}

TObject* TFakeTable::AddSourceTable(std::string_view tableName) {
  // Recorded before the mode is looked at, so a test can also see what was asked for outside SQL
  // mode.
  SourceTableNames.emplace_back(tableName);
  if (!SqlMode) return nullptr;
  // Unlike column names, table names must match in case here.
  auto found = SourceTables.find(std::string(tableName));
  return found == SourceTables.end() ? nullptr : found->second;
}

int32_t TFakeTable::TextSearch(uint16_t, std::string_view, std::string_view text, std::string_view words) {
  return text.find(words) != std::string_view::npos ? 1 : 0;
}

int32_t TFakeTable::TextOccurs(uint16_t, std::string_view, std::string_view text, std::string_view words) {
  // An empty search text would be found at the same place forever, since the loop advances by its
  // length.
  if (words.empty()) return 0;
  int32_t n = 0;
  for (size_t i = text.find(words); i != std::string_view::npos; i = text.find(words, i + words.size())) ++n;
  return n;
}

TExpTreePtr ParseAndCheck(std::string_view text, TFakeTable* table, bool allowUnknown, bool rewriteBooleans) {
  TExpressionParser parser(nullptr);
  // The parser gets the same code, name and context as the checker below, so CheckError can expect
  // one form from syntax and semantic errors alike.
  parser.ErrorCode = VARURU_INVALIDFILTER;
  parser.ErrorName2 = "Orders";
  parser.ErrorContext = "filter expression";
  parser.SetText(text);
  parser.NextToken();
  TExpTreePtr tree(parser.ParseExpression(kAllParseFlags));
  // Text left over after a complete expression fails the test, but the check still runs.
  EXPECT_TRUE(parser.TokenIs(ttEnd)) << text;
  TExpToken* root = tree.get();
  CheckExpression(VARURU_INVALIDFILTER, "", "Orders", "filter expression", root, nullptr, table, rewriteBooleans,
                  allowUnknown);
  return tree;
}

std::string CheckError(std::string_view text, TFakeTable* table, bool allowUnknown) {
  const EVARURUEngineError e = CatchEngineError([&] { ParseAndCheck(text, table, allowUnknown); });
  EXPECT_EQ(e.ErrorCode, VARURU_INVALIDFILTER) << text;
  EXPECT_EQ(e.Context[3], "Orders") << text;
  return e.Context[6];
}

std::string ValueText(const TExpToken& n) {
  if (n.IsNull) return "NULL";
  char buffer[64];
  switch (n.DataType) {
    case dtString:
    case dtBlob:
      return "'" + std::string(n.StringValue()) + "'";
    case dtBoolean:
      return n.WordValue() ? "true" : "false";
    case dtSmallInt:
      // The word is read back as signed: 0x8000 shows as -32768.
      return std::to_string(static_cast<int16_t>(n.WordValue()));
    case dtWord:
      return std::to_string(n.WordValue());
    case dtInteger:
      return std::to_string(n.Int32Value());
    case dtLargeInt:
      return std::to_string(n.Int64Value()) + "L";
    case dtFloat:
      // Seventeen digits tell any two different doubles apart, so expected texts pin down the
      // exact result.
      std::snprintf(buffer, sizeof buffer, "%.17gf", n.DoubleValue());
      return buffer;
    case dtBCD: {
      const TBcd bcd = TBcd::FromBytes(std::span<const uint8_t, TBcd::Size>(n.Value(), TBcd::Size));
      return "bcd:" + BcdToStr(bcd);
    }
    case dtDate:
      // The pair is milliseconds of the day, then day number. A date goes in with time 0, a time
      // with DateDelta as its day.
      return "date:" + DateToSQLText(TimeStampToDateTime({0, n.Int32Value()}));
    case dtTime:
      return "time:" + TimeToSQLText(TimeStampToDateTime({n.Int32Value(), DateDelta}), true);
    case dtTimeStamp:
      return "ts:" + TimestampToSQLText(TimeStampToDateTime(MSecsToTimeStamp(n.DoubleValue())), true);
    default:
      return "type" + std::to_string(n.DataType);
  }
}

std::string EvalText(std::string_view text, TFakeTable& table, bool prepared) {
  TExpTreePtr tree = ParseAndCheck(text, &table);
  if (prepared) tree.reset(PrepareExpression(tree.get(), &table, &TFakeTable::Fetch, false, false, 0));
  TResultPtr result(EvaluateExpression(tree.get(), &table.Values, &table, 0, &TFakeTable::Fetch));
  return ValueText(*result);
}
