#include "engine/sql/QueryStatement.h"

#include "engine/core/StringRoutines.h"

TQueryStatement::TQueryStatement() : Parser(std::make_unique<TExpressionParser>(this)) {}

// Query goes before Parser (members are destroyed in reverse), and Params, which points into
// Query's trees, before both.
TQueryStatement::~TQueryStatement() = default;

void TQueryStatement::SetMaxRowCount(int32_t value) {
  if (value == MaxRowCount) return;
  MaxRowCount = value;
  if (Query) Query->MaxRowCount = value;
}

std::string TQueryStatement::SourceDatabaseName(const std::string& pathPart) const {
  if (pathPart.empty()) return DatabaseName;
  return IsMemoryPath(pathPart) ? std::string("Memory") : pathPart;
}

void TQueryStatement::CheckRights(int /*rightsCode*/, const std::string& /*databaseName*/) {}
