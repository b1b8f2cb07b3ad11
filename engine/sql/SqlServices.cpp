#include "engine/sql/SqlServices.h"

#include <memory>
#include <mutex>
#include <string>

#include "engine/expr/ExprServices.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/StatementParser.h"

namespace {

class TSqlQueryServices : public TQueryServices {
 public:
  TDataQuery* CreateSubQuery(TObject* /*owner*/, TDataQuery* statement) override {
    auto query = std::make_unique<TDataQuery>(*statement->Owner);
    query->IsSubSelect = true;
    return statement->AddSubQuery(std::move(query));
  }

  void ParseStatement(TDataQuery* query, TDataQuery* parent, TExpressionParser& parser) override {
    // The clause around the sub-select goes on under its own context name afterwards.
    const std::string context = parser.ErrorContext;
    TStatementParser(parser, *query).ParseStatement(parent);
    parser.ErrorContext = context;
  }

  void AddParameter(TObject* owner, TExpToken* node) override {
    if (auto* statement = dynamic_cast<TQueryStatement*>(owner)) statement->Params.push_back(node);
  }
};

}  // namespace

void RegisterSqlServices() {
  static TSqlQueryServices services;  // lives as long as the process parses
  static std::once_flag once;
  std::call_once(once, [] { RegisterQueryServices(&services); });
}
