// libFuzzer target for the semantic checker and the evaluator: the input is expression text,
// parsed with every clause flag, checked against a table with a field of every data type,
// then evaluated against a record, as written and as prepared for a filter. Parse and check
// errors are engine errors; evaluation must never raise for an expression the checker took
// (sub-selects and custom functions, which would, cannot be parsed here).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "engine/expr/EvaluationServices.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/OperatorEvaluation.h"
#include "engine/expr/SemanticChecker.h"
#include "platform/classlib/AnsiStrings.h"

namespace {

struct TField {
  const char* Name;
  uint8_t DataType;
  uint8_t SubType;
  int32_t Size;
  std::vector<uint8_t> Value;  // empty: NULL
};

class TFuzzTable : public TObject, public TColumnResolver, public TExpressionTable {
 public:
  TFuzzTable()
      : fields_{
            {"S", dtString, 0, 21, {'a', 'b', 0}},
            {"I", dtInteger, 0, 4, {0, 0, 0, 0x80}},
            {"SI", dtSmallInt, 0, 2, {0xFF, 0xFF}},
            {"W", dtWord, 0, 2, {0xFF, 0xFF}},
            {"L", dtLargeInt, 0, 8, {0, 0, 0, 0, 0, 0, 0, 0x80}},
            {"F", dtFloat, 0, 8, {0, 0, 0, 0, 0, 0, 0xF0, 0x7F}},  // infinity
            {"B", dtBCD, 0, 34, std::vector<uint8_t>(34, 0)},
            {"D", dtDate, 0, 4, {1, 0, 0, 0}},
            {"T", dtTime, 0, 4, {0xFF, 0xFF, 0xFF, 0xFF}},  // out of the day
            {"TS", dtTimeStamp, 0, 8, {0, 0, 0, 0, 0, 0, 0xF8, 0x7F}},  // NaN
            {"BO", dtBoolean, 0, 2, {1, 0}},
            {"M", dtBlob, stMemo, 8, {'m', 0}},
            {"P", dtBlob, 0, 8, {}},
            {"BY", dtBytes, 0, 4, {1, 2, 3, 4}},
            {"N", dtString, 0, 21, {}},
        } {}

  bool ResolveColumn(TExpToken& column) override {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (!AnsiSameText(fields_[i].Name, column.ColumnName)) continue;
      column.FieldNumber = static_cast<uint16_t>(i + 1);
      column.DataType = fields_[i].DataType;
      column.SubType = fields_[i].SubType;
      column.SetValueSize(fields_[i].Size);
      column.TypeExtra = fields_[i].DataType == dtBCD ? 2 : 0;
      return true;
    }
    return false;
  }
  int32_t TextSearch(uint16_t, std::string_view, std::string_view, std::string_view) override { return 1; }
  int32_t TextOccurs(uint16_t, std::string_view, std::string_view, std::string_view) override { return 2; }
  uint32_t GetLastRecordID() override { return 7; }

  static void Fetch(TObject* owner, const void*, TExpToken& node) {
    const auto& fields = static_cast<TFuzzTable*>(owner)->fields_;
    if (node.FieldNumber == 0 || node.FieldNumber > fields.size()) __builtin_trap();
    const TField& f = fields[node.FieldNumber - 1];
    node.SetValueSize(std::max<int32_t>(f.Size, static_cast<int32_t>(f.Value.size())));
    std::memset(node.Value(), 0, static_cast<size_t>(node.ValueSize()));
    if (!f.Value.empty()) std::memcpy(node.Value(), f.Value.data(), f.Value.size());
    node.IsNull = f.Value.empty();
  }

 private:
  std::vector<TField> fields_;
};

constexpr uint32_t kAllFlags = pfAggregates | pfAllColumns | pfExtendedPredicates | pfParameters | pfSubSelects;

void Run(std::string_view text, bool allowUnknown) {
  TFuzzTable table;
  TExpTreePtr tree;
  try {
    TExpressionParser parser(nullptr);
    parser.ErrorCode = VARURU_INVALIDFILTER;
    parser.ErrorContext = "filter expression";
    parser.SetText(text);
    parser.NextToken();
    tree.reset(parser.ParseExpression(kAllFlags));
    CheckExpression(VARURU_INVALIDFILTER, "", "Fuzz", "filter expression", tree.get(), nullptr, &table, true,
                    allowUnknown);
  } catch (const EVARURUEngineError&) {
    return;
  }
  const int record = 0;
  // A column of unknown type, or "*", can reach the evaluator only when unknown types pass.
  try {
    TResultPtr plain(EvaluateExpression(tree.get(), &record, &table, 0, &TFuzzTable::Fetch));
    TExpTreePtr prepared(PrepareExpression(tree.get(), &table, &TFuzzTable::Fetch, false, allowUnknown, 0));
    TResultPtr again(EvaluateExpression(prepared.get(), &record, &table, 0x0411, &TFuzzTable::Fetch));
    TExpTreePtr copy(CopyExpTree(*tree));
    if (!SameExpTree(copy.get(), tree.get())) __builtin_trap();
  } catch (const EVARURUEngineError&) {
    if (!allowUnknown) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TDataEngine* const engine = CreateDataEngine();  // nodes come from its pool
  (void)engine;
  if (size == 0) return 0;
  Run(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), (data[0] & 1) != 0);
  return 0;
}
