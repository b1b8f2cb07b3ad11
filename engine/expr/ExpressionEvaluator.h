// The evaluator: the value of a checked expression tree for one record, as table filters test
// every record, the SQL engine computes its columns and conditions, and preparation folds
// constant subtrees. Every evaluation returns a new node from the engine's pool, a copy of the
// evaluated node's fields with its value computed (kind 5, or 4 for a sub-select; no children,
// no arguments), which the caller returns with ReleaseExpToken. Operand results go back to the
// pool as soon as their parent is computed.
//
// AND and OR evaluate their right operand first and skip the left one when the right decides;
// IN stops at the first match; BETWEEN skips its upper bound when the lower test fails; IF,
// IFNULL and COALESCE evaluate only what they return. Arithmetic and functions of NULL give
// NULL and never raise; engine errors of the column fetch, the text search, the sub-select and
// the custom-function hook pass through unchanged.
//
// Also here: the whole-tree operations of filters and the SQL engine (deep copy, structural
// comparison, the first column, aggregate names).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/expr/EvaluationServices.h"
#include "engine/expr/ExpToken.h"

// What every node of one evaluation shares.
struct TEvaluationContext {
  const void* Record = nullptr;  // the record tested, handed to Fetch; null when folding
  TObject* Owner = nullptr;      // the cursor or query object, handed to Fetch
  uint32_t LocaleId = 0;         // collation and case mapping of texts
  TColumnFetch Fetch = nullptr;  // null: a column raises
  TColumnView View = nullptr;    // optional: columns read in place by ConditionHolds
};

// A result node of the pool, returned to it when the holder goes.
struct TResultDeleter {
  void operator()(TExpToken* node) const { ReleaseExpToken(node); }
};
using TResultPtr = std::unique_ptr<TExpToken, TResultDeleter>;

// The value of node for the record; the caller owns the result node.
TExpToken* EvaluateExpression(const TExpToken& node, const TEvaluationContext& context);
TExpToken* EvaluateExpression(const TExpToken* node, const void* record, TObject* owner, uint32_t localeId,
                              TColumnFetch fetch);
inline TResultPtr Evaluate(const TExpToken& node, const TEvaluationContext& context) {
  return TResultPtr(EvaluateExpression(node, context));
}

// Whether node's value for the record is true and not NULL (!IsNull && WordValue() != 0 of
// its evaluation), the question every filter and WHERE asks per record. AND, OR and the
// comparisons of a column read through View with a constant or another such column, on
// types that compare without conversion, are judged in place, without result nodes; NULL
// operands and everything else go through EvaluateExpression. The same outcome, the same
// order of evaluation and the same errors as evaluating the node.
bool ConditionHolds(const TExpToken& node, const TEvaluationContext& context);

// Source's value into target in target's data type: NULL gives NULL; a BLOB on either side is
// taken byte for byte; anything else goes through ConvertValue, whose failure makes target a
// zeroed NULL. A text target is cut to its value size at a character boundary and terminated.
void AssignCastValue(TExpToken& target, const TExpToken& source);

// ---- Whole trees ----------------------------------------------------------------------------

// A deep copy (nodes from the pool, Parent links set within the copy; the root's Parent null).
TExpToken* CopyExpTree(const TExpToken& node);
TExpToken* CopyExpTreeOrNil(const TExpToken* node);
// Whether the two trees are equal node by node (TExpToken::SameNode, children and arguments in
// order, the same argument counts); two nils are equal.
bool SameExpTree(const TExpToken* a, const TExpToken* b);
// The first column node, depth first (left before right, arguments in order); null when none.
const TExpToken* FirstColumnNode(const TExpToken* node);
// SUM 21, RUNSUM 22, COUNT 23, MIN 24, MAX 25, AVG 26, STDDEV 27, ignoring case; else 0.
uint8_t AggregateCode(std::string_view name);
