#include "engine/sql/QueryStatement.h"

#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "engine/sql/SqlServices.h"

TQueryStatement::TQueryStatement() : Parser(std::make_unique<TExpressionParser>(this)) { RegisterSqlServices(); }

// Query goes before Parser (members are destroyed in reverse), and Params, which points into
// Query's trees, before both.
TQueryStatement::~TQueryStatement() = default;

void TQueryStatement::ParseSQL(std::string_view sql) {
  Params.clear();
  ParamCount = 0;
  StatementKind = 0;
  Query.reset();
  Query = std::make_unique<TDataQuery>(*this);

  TExpressionParser& parser = *Parser;
  parser.ErrorCode = VARURU_SQLPARSE;
  parser.ErrorContext = "SQL statement";
  parser.ErrorName1.clear();
  parser.ErrorName2.clear();
  parser.Statement = Query.get();
  try {
    parser.SetText(sql);
    parser.NextToken();
    Query->ParseStatement(nullptr);
  } catch (...) {
    // The failed parse freed the trees under construction: their parameter nodes are gone.
    Params.clear();
    throw;
  }

  StatementKind = Query->StatementKind;
  if (StatementKind == skSelect) {
    Query->RequestLive = RequestLive && Query->TargetTable.empty();
    Query->MaxRowCount = MaxRowCount;
  } else {
    Query->RequestLive = true;
    Query->MaxRowCount = -1;
  }
  ParamCount = static_cast<uint32_t>(Params.size());
}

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
