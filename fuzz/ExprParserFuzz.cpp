// libFuzzer target for the expression parser and the tree-stream reader. The first byte
// picks the subject: even, the rest is expression text parsed with every clause flag (a
// tree that parses is also streamed and read back); odd, the rest is a tree stream from a
// remote client. Either may be refused with an engine error; nothing else may happen.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpTreeStream.h"
#include "engine/expr/ExpressionParser.h"

namespace {

constexpr uint32_t kAllFlags = pfAggregates | pfAllColumns | pfExtendedPredicates | pfParameters | pfSubSelects;

void ParseText(std::string_view text) {
  TExpressionParser parser(nullptr);
  parser.ErrorCode = VARURU_INVALIDFILTER;
  parser.ErrorContext = "filter expression";
  try {
    parser.SetText(text);
    parser.NextToken();
    TExpTreePtr tree(parser.ParseExpression(kAllFlags));
    std::vector<uint8_t> stream;
    const size_t size = WriteExpTree(tree.get(), stream);
    TExpToken* back = nullptr;
    if (ReadExpTree(stream.data(), stream.size(), back) != size) __builtin_trap();
    FreeExpTree(back);
  } catch (const EVARURUEngineError&) {
  }
}

void ReadStream(const uint8_t* data, size_t size) {
  TExpToken* root = nullptr;
  try {
    ReadExpTree(data, size, root);
    std::vector<uint8_t> again;
    WriteExpTree(root, again);
  } catch (const EVARURUEngineError&) {
  }
  FreeExpTree(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TDataEngine* const engine = CreateDataEngine();  // nodes come from its pool
  (void)engine;
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    ParseText(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  } else {
    ReadStream(data + 1, size - 1);
  }
  return 0;
}
