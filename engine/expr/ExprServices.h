// What the expression parser needs of the layers above it, as interfaces that those layers
// implement and register at start-up (a lower layer never includes a higher one):
//
// - TQueryServices, the SQL engine: sub-selects inside IN ( ... ) and the parameter list of a
//   query statement. Without it, a sub-select is refused with a syntax error and '?'
//   parameters are kept in the tree only.
// - TCustomFunctionCatalog, whoever defines the custom functions whose names the engine
//   registers (TDataEngine::CustomFunctionNames): each function's argument count and result
//   type. Without a definition, a registered name takes any number of comma-separated
//   arguments and leaves its result type to the checker.
//
// Registration happens once, before any parsing thread starts; the registered objects live
// as long as the process parses (the registry does not own them).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/classlib/System.h"

class TDataQuery;
class TExpToken;
class TExpressionParser;

class TQueryServices {
 public:
  virtual ~TQueryServices() = default;

  // A new query object owned by owner, appended to statement's sub-queries and marked as a
  // sub-select (the statement owns it from then on).
  virtual TDataQuery* CreateSubQuery(TObject* owner, TDataQuery* statement) = 0;
  // Parses the SELECT statement that starts at the parser's current token into query, with
  // parent the statement it is part of; leaves the parser at the first token after it.
  // Syntax errors are raised through the parser's own error code and context.
  virtual void ParseStatement(TDataQuery* query, TDataQuery* parent, TExpressionParser& parser) = 0;
  // A '?' parameter node met while parsing for owner: appended to owner's parameter list
  // when owner is a query statement, else nothing. The node belongs to the tree being
  // parsed: when the parse fails, the tree is freed with it, and the owner drops its
  // parameter list together with the failed statement.
  virtual void AddParameter(TObject* owner, TExpToken* node) = 0;
};

// The definition of one custom function.
struct TCustomFunctionDefinition {
  struct TArgument {
    uint8_t DataType = 0;
    uint8_t SubType = 0;
  };
  std::vector<TArgument> Arguments;  // in order; their count is what a call must pass
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
};

class TCustomFunctionCatalog {
 public:
  virtual ~TCustomFunctionCatalog() = default;
  // The definition of the function of that name (compared without regard to case), or false.
  virtual bool FindCustomFunctionDefinition(std::string_view name, TCustomFunctionDefinition& definition) = 0;
};

void RegisterQueryServices(TQueryServices* services);  // null removes them
TQueryServices* QueryServices();
void RegisterCustomFunctionCatalog(TCustomFunctionCatalog* catalog);
TCustomFunctionCatalog* CustomFunctionCatalog();
