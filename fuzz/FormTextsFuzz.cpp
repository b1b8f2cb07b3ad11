// The texts the job, master and aggregation forms build around a name: the job search's LIKE
// conditions, the worker filters, the machine-class check, the aggregation's worker filter and
// its "f" + class-name column alias. Whatever the bytes of the name, each reads back through the
// engine's lexer (shared by the SQL and filter parsers) with the name as exactly one literal or
// one quoted name (a lead byte without its trail byte dropped), and the text after it as written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/MasterForm.h"
#include "app/ProductForm.h"
#include "app/QueryForm.h"
#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/expr/ExpressionParser.h"
#include "fuzz/QuotedNameKept.h"

namespace {

// The text holds exactly one quoted token (a string literal, or a quoted name), holding
// `expected`; the tokens right after it are `after` (symbols, or one-character tokens).
void Check(const std::string& text, uint8_t kind, const std::string& expected, const std::vector<std::string>& after) {
  TExpressionParser lexer(nullptr);
  lexer.ErrorCode = VARURU_INVALIDFILTER;
  lexer.ErrorContext = "filter expression";
  try {
    lexer.SetText(text);
    int quoted = 0;
    size_t next = after.size();
    for (lexer.NextToken(); !lexer.TokenIs(ttEnd); lexer.NextToken()) {
      if (lexer.TokenIs(ttString) || lexer.TokenIs(ttQuotedName)) {
        if (!lexer.TokenIs(kind) || lexer.GetTokenText() != expected) __builtin_trap();
        ++quoted;
        next = 0;
        continue;
      }
      if (next >= after.size()) continue;
      const std::string& want = after[next++];
      const bool symbol = want.size() > 1 || (want[0] >= 'A' && want[0] <= 'Z');
      if (symbol ? !lexer.TokenIsSymbol(want) : !lexer.TokenIs(static_cast<uint8_t>(want[0]))) __builtin_trap();
    }
    if (quoted != 1 || next != after.size()) __builtin_trap();
  } catch (const EVARURUEngineError&) {
    __builtin_trap();  // a quoted name never makes the text unreadable
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TDataEngine* const engine = CreateDataEngine();
  (void)engine;
  std::string name;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0) name += static_cast<char>(data[i]);  // the lexer stops at a NUL byte
  }
  const std::string kept = Kept(name);
  // Job search: the name and note parts, inside the searched list's SQL.
  Check(SearchedJobsSQL(LikeCondition("PRODUCT_NAME", name)), ttString, "%" + kept + "%", {"ORDER", "BY"});
  Check(SearchedJobsSQL(LikeCondition("PRODUCT_NOTE", name)), ttString, "%" + kept + "%", {"ORDER", "BY"});
  // Master form: the worker filter of the rename and the reference check, the machine check.
  Check(ShimeiFilter(name) + " AND X = 1", ttString, kept, {"AND", "X"});
  Check(MachineClassUseSQL(name, 3), ttString, kept, {")", "AND", "("});
  // Aggregation: the worker filter and the class column's alias.
  Check(WorkerFilter(name) + " AND (STATE_ID = 2)", ttString, kept, {")", "AND", "("});
  Check("SELECT A AS " + ClassColumnAlias(name) + " FROM T", ttQuotedName, "f" + kept, {"FROM", "T"});
  return 0;
}
