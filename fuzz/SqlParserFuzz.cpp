// libFuzzer target for the SQL statement parser: the input is statement text, parsed into a
// statement's query as a prepared statement would be. It may be refused with an engine error;
// nothing else may happen. A parsed query is also walked the way execution will read it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"

namespace {

void Walk(TDataQuery& query) {
  for (size_t i = 0; i < query.CreateFields.size(); ++i) query.CreateFields[i]->FillFromDefinition(static_cast<uint16_t>(i + 1));
  for (auto& index : query.CreateIndexes) index->FillFieldList();
  if (query.TextIndex) query.TextIndex->FillFieldList();
  for (auto& sub : query.SubQueries) Walk(*sub);
  for (auto& member : query.UnionQueries) Walk(*member);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TDataEngine* const engine = CreateDataEngine();  // nodes and locales come from it
  (void)engine;
  TQueryStatement statement;
  try {
    statement.ParseSQL(std::string_view(reinterpret_cast<const char*>(data), size));
    if (statement.ParamCount != statement.Params.size()) __builtin_trap();
    for (const TExpToken* parameter : statement.Params)
      if (parameter->Text != "?") __builtin_trap();  // every listed marker is alive
    Walk(*statement.Query);
  } catch (const EVARURUEngineError&) {
    if (!statement.Params.empty()) __builtin_trap();
  }
  return 0;
}
