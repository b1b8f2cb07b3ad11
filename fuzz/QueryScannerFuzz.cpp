// Feeds arbitrary SQL text to the query component's statement scanner: every run must end,
// read nothing past the text, and create no more parameters than it wrote markers; the
// parameters then go through a parameter block and back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data/VaruruParams.h"
#include "engine/sql/QueryParamBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No "?" of its own, so every "?" of a statement is a marker the scanner wrote.
  std::string sql(reinterpret_cast<const char*>(data), size);
  std::replace(sql.begin(), sql.end(), '?', ' ');
  const auto colons = static_cast<size_t>(std::count(sql.begin(), sql.end(), ':'));
  TVARURUParams params;
  size_t position = 1;
  size_t markers = 0;
  size_t created = 0;
  while (position <= sql.size()) {
    const size_t before = position;
    std::string statement;
    ParseSQLParams(&params, sql, position, statement, true);
    if (position <= before || statement.size() > sql.size()) std::abort();
    markers += static_cast<size_t>(std::count(statement.begin(), statement.end(), '?'));
    created += static_cast<size_t>(params.Count());
    if (params.Count() > 0 && params.Count() <= 1023) {
      for (int i = 0; i < params.Count(); ++i) params.Items(i)->SetAsString(params.Items(i)->Name());
      TQueryParamBlock block;
      try {
        const uint16_t count = BuildParamBlock(params, block);
        TVARURUParams back;
        ReadParamBlock(back, count, block);
        if (back.Count() != params.Count()) std::abort();
      } catch (const std::exception&) {
        // A block over its limits is refused; nothing else may go wrong.
      }
    }
  }
  if (created > markers || markers > colons) std::abort();
  return 0;
}
