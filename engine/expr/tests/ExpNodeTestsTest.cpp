/*
 * Checks three predicates on expression nodes against trees parsed from short texts. A table gives
 * the answers expected for each text, and null pointers and a tree altered by hand follow it.
 */
#include "engine/expr/ExpNodeTests.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/EngineErrors.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionParser.h"

namespace {

TExpTreePtr ParseTree(const std::string& text) {
  TExpressionParser p(nullptr);
  p.ErrorCode = VARURU_INVALIDFILTER;
  p.SetText(text);
  p.NextToken();
  return TExpTreePtr(p.ParseExpression(pfExtendedPredicates));
}

TEST(ExpNodeTestsTest, FunctionShapes) {
  struct Case {
    const char* text;
    bool upper;
    bool caseOfColumn;
    bool textSearch;
  };
  // Only the outermost node is judged: LOWER(UPPER(a)) fails all three tests although an UPPER of
  // a column sits inside it, while UPPER(a || b) is an upper call but not one of a plain column.
  const Case cases[] = {
      {"UPPER(a)", true, true, false},
      {"ucase(t.a)", true, true, false},
      {"LOWER(a)", false, true, false},
      {"UPPER(a || b)", true, false, false},
      {"UPPER('x')", true, false, false},
      {"LOWER(UPPER(a))", false, false, false},
      {"LENGTH(a)", false, false, false},
      {"a", false, false, false},
      {"TEXTSEARCH('w' IN memo)", false, false, true},
      {"TEXTOCCURS('w' IN memo)", false, false, false},
  };
  for (const Case& c : cases) {
    TExpTreePtr tree = ParseTree(c.text);
    EXPECT_EQ(IsUpperCall(tree.get()), c.upper) << c.text;
    EXPECT_EQ(IsCaseFunctionOfColumn(tree.get()), c.caseOfColumn) << c.text;
    EXPECT_EQ(IsTextSearchNode(tree.get()), c.textSearch) << c.text;
  }
  EXPECT_FALSE(IsUpperCall(nullptr));
  EXPECT_FALSE(IsCaseFunctionOfColumn(nullptr));
  EXPECT_FALSE(IsTextSearchNode(nullptr));

  // The parsed call already holds its column at index 0, so the pushed node lands at index 1. It
  // is a column too, which leaves the argument count as the reason for the refusal.
  TExpTreePtr twoArguments = ParseTree("UPPER(a)");
  twoArguments->Arguments.push_back(NewExpToken());
  twoArguments->Arguments[1]->Kind = nkColumn;
  EXPECT_FALSE(IsCaseFunctionOfColumn(twoArguments.get()));
}

}  // namespace
