/*
 * Supplies what the expression tests share: an engine object that lives for the whole test run, a
 * compact text form of trees, and a catcher for engine errors. The environment is registered while
 * static objects are initialized, so the engine exists before the first test starts. TreeText
 * walks a tree recursively and leaves constants to ConstantText.
 */
#include "engine/expr/tests/ExprTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "engine/core/DataEngine.h"
#include "engine/core/DataTypes.h"
#include "engine/expr/ExpToken.h"

namespace {

// Every test of this library runs with the engine object, so nodes come from its pool.
class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { CreateDataEngine(); }
  void TearDown() override { FreeDataEngine(); }
};

// The test framework takes ownership of the environment, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// The order counts: a "?" is shown as such whatever its type, then come untyped NULLs. Among typed
// constants only strings show that they are NULL.
std::string ConstantText(const TExpToken& n) {
  if (n.Text == "?") return "?";
  if (n.IsNull && n.DataType == dtUnknown) return "NULL";
  char buffer[64];
  switch (n.DataType) {
    case dtString:
      return n.IsNull ? "NULL:str" : "'" + std::string(n.StringValue()) + "'";
    case dtBoolean:
      return n.WordValue() ? "true" : "false";
    case dtInteger:
      return std::to_string(n.Int32Value());
    case dtLargeInt:
      return std::to_string(n.Int64Value()) + "L";
    case dtFloat:
      std::snprintf(buffer, sizeof buffer, "%gf", n.DoubleValue());
      return buffer;
    case dtDate:
      return "date";
    case dtTime:
      return "time";
    case dtTimeStamp:
      return "timestamp";
    default:
      return "const" + std::to_string(n.DataType);
  }
}

}  // namespace

std::string TreeText(const TExpToken* node) {
  if (node == nullptr) return "nil";
  const TExpToken& n = *node;
  switch (n.Kind) {
    case nkUnary:
      return n.Text + "(" + TreeText(n.Left) + ")";
    case nkBinary:
    case nkWildcard:
      return "(" + TreeText(n.Left) + " " + n.Text + " " + TreeText(n.Right) + ")";
    case nkColumn:
      return n.CorrelationName.empty() ? n.ColumnName : n.CorrelationName + "." + n.ColumnName;
    case nkConstant:
      return ConstantText(n);
    case nkSubSelect:
      return "SUBSELECT";
    case nkFunction:
    case nkPredicate: {
      // The code is part of the text, so two functions of one name but different codes do not look
      // alike.
      std::string s = n.Text + "#" + std::to_string(n.Code) + "(";
      for (size_t i = 0; i < n.Arguments.size(); ++i) {
        if (i > 0) s += ", ";
        s += TreeText(n.Arguments[i]);
      }
      return s + ")";
    }
    default:
      return "kind" + std::to_string(n.Kind);
  }
}

EVARURUEngineError CatchEngineError(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVARURUEngineError& e) {
    return e;
  }
  // This failure does not end the function, so an error with an empty context is returned for the
  // caller's checks.
  ADD_FAILURE() << "no engine error was raised";
  return EVARURUEngineError(TEngineErrorContext{});
}
