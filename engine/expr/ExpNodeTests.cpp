/*
 * Recognises call shapes by kind as well as code, because a code alone is ambiguous: 72 is both
 * opMod and fnMod.
 */
#include "engine/expr/ExpNodeTests.h"

#include "engine/expr/ExpToken.h"

bool IsUpperCall(const TExpToken* node) { return node && node->Kind == nkFunction && node->Code == fnUpper; }

bool IsCaseFunctionOfColumn(const TExpToken* node) {
  if (!node || node->Kind != nkFunction || (node->Code != fnUpper && node->Code != fnLower)) return false;
  if (node->Arguments.size() != 1) return false;
  const TExpToken* argument = node->Arguments[0];
  // An argument slot can be null, as SetArgument fills gaps with null.
  return argument && argument->Kind == nkColumn;
}

bool IsTextSearchNode(const TExpToken* node) {
  return node && node->Kind == nkFunction && node->Code == fnTextSearch;
}
