// Names quoted into SQL and filter texts by the program's one quoting routine: whatever the
// bytes of a name, the quoted text reads back through the engine's lexer (shared by the SQL
// and filter parsers) as exactly one string token holding the name (a lead byte without its
// trail byte dropped), with the text after it read as it was written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/Module.h"
#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/expr/ExpressionParser.h"
#include "fuzz/QuotedNameKept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TDataEngine* const engine = CreateDataEngine();
  (void)engine;
  std::string name;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0) name += static_cast<char>(data[i]);  // the lexer stops at a NUL byte
  }
  const std::string text = "SHIMEI = " + QuotedSQLText(name) + " AND X = 1";
  TExpressionParser lexer(nullptr);
  lexer.ErrorCode = VARURU_INVALIDFILTER;
  lexer.ErrorContext = "filter expression";
  try {
    lexer.SetText(text);
    if (!(lexer.NextToken(), lexer.TokenIsName()) || lexer.GetTokenText() != "SHIMEI") __builtin_trap();
    lexer.NextToken();
    if (!lexer.TokenIs('=')) __builtin_trap();
    lexer.NextToken();
    if (!lexer.TokenIsString() || lexer.GetTokenText() != Kept(name)) __builtin_trap();
    lexer.NextToken();
    if (!lexer.TokenIsSymbol("AND")) __builtin_trap();
  } catch (const EVARURUEngineError&) {
    __builtin_trap();  // a quoted name never makes the text unreadable
  }
  return 0;
}
