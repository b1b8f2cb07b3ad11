/*
 * Connects the expression parser to the SQL engine through two service objects. While an
 * expression is parsed, the first creates a sub-query under the current statement, runs the
 * statement parser on it and collects parameter nodes. For a sub-select inside IN, the second
 * describes its first result column and then counts the result rows equal to the outer value,
 * using one filter on the result cursor whose expression is replaced for each new value.
 * Registration passes on pointers to function-level statics, so they stay valid after it returns.
 */
#include "engine/sql/SqlServices.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "engine/core/DataTypes.h"
#include "engine/expr/EvaluationServices.h"
#include "engine/expr/ExprServices.h"
#include "engine/tables/DataCursor.h"
#include "engine/sql/JoinPlanning.h"
#include "engine/sql/ParsedStatement.h"
#include "engine/sql/QueryExecution.h"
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
    // Nodes are kept in the order of the calls; an owner that is null or of another type fails the
    // cast and nothing is recorded.
    if (auto* statement = dynamic_cast<TQueryStatement*>(owner)) statement->Params.push_back(node);
  }
};

// IN (SELECT ...): the sub-select's first result column, and its result filtered on the outer
// value. Sub-queries run before the statement that holds them, so their result is there.
class TSqlSubSelectServices : public TSubSelectServices {
 public:
  int32_t SelectedColumnCount(TDataQuery* query) override { return static_cast<int32_t>(query->SelectList.size()); }

  bool ResolveColumn(TDataQuery* query, TExpToken& subSelect) override {
    if (query->SelectList.empty()) return false;
    const TResultField& first = *query->SelectList.front();
    subSelect.FieldNumber = 1;
    subSelect.DataType = first.ResultType;
    subSelect.SubType = first.ResultSubType;
    subSelect.TypeExtra = static_cast<uint8_t>(first.ResultDecimals);
    subSelect.SetValueSize(first.ResultSize);
    return true;
  }

  uint32_t RefilterSubQuery(TDataQuery* query, TExpToken& condition) override {
    // The result of a sub-select that refers to outer columns holds for one outer row only, so it
    // is run before its cursor is taken.
    if (!query->OuterReferences.empty()) RunForOuterRow(*query);
    TDataCursor* cursor = query->ResultCursor;
    if (cursor == nullptr || condition.Left == nullptr || query->SelectList.empty()) return 0;
    const TResultField& first = *query->SelectList.front();
    // "first result column = value": the result cursor's field 1 is the first result column.
    TExpToken* column = NewExpToken();
    column->Kind = nkColumn;
    column->Text = column->ColumnName = first.Alias;
    column->FieldNumber = 1;
    column->DataType = first.ResultType;
    column->SubType = first.ResultSubType;
    column->TypeExtra = static_cast<uint8_t>(first.ResultDecimals);
    column->SetValueSize(first.ResultSize);
    TExpToken* value = NewExpToken();
    const TExpToken& outer = *condition.Left;
    value->Kind = nkConstant;
    value->DataType = outer.DataType;
    value->SubType = outer.SubType;
    value->TypeExtra = outer.TypeExtra;
    value->IsNull = outer.IsNull;
    // The size is set before the copy, so that the value buffer has room for the bytes.
    value->SetValueSize(outer.ValueSize());
    std::memcpy(value->Value(), outer.Value(), static_cast<size_t>(outer.ValueSize()));
    TExpToken* tree = NewBooleanNode(opEqual, "=", column, value);
    // Handle 0 means no filter yet. For outer values 5 and then 7, the first call adds and
    // activates "column = 5" and the second puts "column = 7" under the same handle, so filters do
    // not pile up.
    if (query->SubSelectFilterHandle == 0) {
      TFilterOptions options;
      options.PartialCompare = false;
      query->SubSelectFilterHandle = cursor->AddFilterTree(tree, true, options);
      cursor->ActivateFilter(query->SubSelectFilterHandle);
    } else {
      cursor->ReplaceFilterExpression(tree, true, query->SubSelectFilterHandle);
    }
    // Clamped before the cast, which would turn -1 into 4294967295 matches.
    return static_cast<uint32_t>(std::max(0, cursor->GetRecordCount()));
  }
};

}  // namespace

void RegisterSqlServices() {
  static TSqlQueryServices services;  // lives as long as the process parses
  static TSqlSubSelectServices subSelects;
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterQueryServices(&services);
    RegisterSubSelectServices(&subSelects);
  });
}
