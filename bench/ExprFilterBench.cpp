// Evaluations per second of a typical filter, A = 5 AND NAME LIKE 'x%', against one record:
// as checked (LIKE through the pattern matcher) and as a filter prepares it (the LIKE made a
// partial comparison). Each iteration evaluates the tree a million times.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string_view>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/expr/EvaluationServices.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/OperatorEvaluation.h"
#include "engine/expr/SemanticChecker.h"

namespace {

// Times one million evaluations of the same filter tree per iteration, with building kept outside
// the timed loop. Build parses the text, has the checker bind column names through TRecordTable,
// and on request swaps in the prepared tree. Run then evaluates that tree against one fixed
// record, with Fetch supplying field values by the numbers ResolveColumn assigned. Both benchmarks
// share this path and differ only in the prepared flag.
constexpr int kEvaluations = 1000000;

// A record of two fields, A INTEGER and NAME VARCHAR(20).
class TRecordTable : public TObject, public TColumnResolver {
 public:
  struct TRecord {
    int32_t A;
    char Name[21];
  };

  // The field numbers set here are what Fetch switches on, so the two must change together.
  // Returning false reports an unknown column.
  bool ResolveColumn(TExpToken& column) override {
    if (column.ColumnName == "A") {
      column.FieldNumber = 1;
      column.DataType = dtInteger;
      column.SetValueSize(4);
      return true;
    }
    if (column.ColumnName == "NAME") {
      column.FieldNumber = 2;
      column.DataType = dtString;
      column.SetValueSize(21);
      return true;
    }
    return false;
  }

  static void Fetch(TObject*, const void* record, TExpToken& node) {
    const auto* r = static_cast<const TRecord*>(record);
    node.IsNull = false;
    if (node.FieldNumber == 1) {
      node.SetInt32Value(r->A);
    } else {
      // Any number other than 1 lands here. The size is set before copying all 21 bytes,
      // terminator included.
      node.SetValueSize(21);
      std::memcpy(node.Value(), r->Name, sizeof r->Name);
    }
  }
};

TExpTreePtr Build(TRecordTable& table, bool prepared) {
  TExpressionParser parser(nullptr);
  parser.ErrorCode = VARURU_INVALIDFILTER;
  parser.ErrorContext = "filter expression";
  parser.SetText("A = 5 AND NAME LIKE 'x%'");
  parser.NextToken();
  TExpTreePtr tree(parser.ParseExpression(pfExtendedPredicates));
  CheckExpression(VARURU_INVALIDFILTER, "", "Bench", "filter expression", tree.get(), nullptr, &table, true, true);
  // The old tree is freed once PrepareExpression returns, so the result must not point into it.
  if (prepared) tree.reset(PrepareExpression(tree.get(), &table, &TRecordTable::Fetch, false, false, 0));
  return tree;
}

void Run(benchmark::State& state, bool prepared) {
  CreateDataEngine();
  TRecordTable table;
  TExpTreePtr tree = Build(table, prepared);
  // Both conditions hold for this record, so a false A = 5 can never spare the LIKE its work.
  TRecordTable::TRecord record{5, "xylophone"};
  int64_t matches = 0;
  for (auto _ : state) {
    for (int i = 0; i < kEvaluations; ++i) {
      TResultPtr result(EvaluateExpression(tree.get(), &record, &table, 0, &TRecordTable::Fetch));
      matches += result->WordValue();
    }
  }
  benchmark::DoNotOptimize(matches);
  // Ten iterations in 2 s would show as 5,000,000 per second.
  state.counters["evaluations/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kEvaluations, benchmark::Counter::kIsRate);
}

void BM_FilterChecked(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_FilterChecked)->Unit(benchmark::kMillisecond);

void BM_FilterPrepared(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_FilterPrepared)->Unit(benchmark::kMillisecond);

}  // namespace
