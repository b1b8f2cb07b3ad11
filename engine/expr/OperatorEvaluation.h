// Binary operators of the expression language on evaluated operand nodes: arithmetic, text
// concatenation, comparison and the Boolean connectives; the partial (wildcard) text
// comparison of table filters; the preparation of a checked tree for repeated evaluation
// (constant subtrees folded, prefix patterns turned into partial comparisons); and the small
// tree rearrangements of the filter optimiser and the SQL engine.
//
// The result node's type, subtype, value size and scale were set by the checker; these
// routines compute its value in the representation the operand types select. Nothing here
// raises: an arithmetic fault (division by zero, a BCD result out of range) and arithmetic on
// NULL give NULL, integer results wrap, and a type pair without a rule leaves the result as
// it was. Text comparison is case-sensitive under the locale with trailing blanks significant.
//
// Arithmetic by operand types (smallint sign-extended, word zero-extended):
//   both in {5, 6, 12}            32-bit two's complement, low 32 bits kept
//   18 with an integer            64-bit two's complement, low 64 bits kept
//   7 with a number               extended precision, stored as a double
//   8 with 8 or an integer        currency (value x 10,000): exact, rounded to four decimals
//                                 (ties to even), a BCD with the BCD operand's scale (the left
//                                 one's when both are BCD); out of the currency range: NULL
// Division of two non-BCD numbers gives a double, also for two integers; MOD keeps the
// dividend's sign, and the smallest integer MOD -1 is 0. A zero divisor gives NULL.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/expr/EvaluationServices.h"

class TExpToken;
class TObject;

// Applies operator op (its low 7 bits) to left and right, writing result's value and, where
// a rule says so, its null flag. localeId collates text (0 compares bytes).
void EvaluateOperator(uint8_t op, const TExpToken& left, const TExpToken& right, uint32_t localeId,
                      TExpToken& result);

// One operand of a comparison as typed bytes: a constant's value or a column's bytes as the
// record holds them (numbers little-endian, a text up to its first NUL within Size).
struct TStoredOperand {
  uint8_t DataType = 0;
  const uint8_t* Bytes = nullptr;
  uint32_t Size = 0;
};
// For two non-null operands whose types compare without conversion (integers of any width,
// date with date, time with time, float with float, text with text): whether the comparison
// op holds, exactly as EvaluateOperator decides it; nullopt for any other pair or operator, or
// when an operand has fewer bytes than its type reads.
std::optional<bool> CompareStored(uint8_t op, const TStoredOperand& left, const TStoredOperand& right,
                                  uint32_t localeId);

// The partial text comparison of a wildcard-comparison node: op 3 (=) or 4 (<>), over the first
// compareLength characters of each text (0: the whole texts), ignoring case when asked.
void WildcardCompare(uint8_t op, uint32_t compareLength, bool caseInsensitive, uint32_t localeId,
                     TExpToken& result, const TExpToken& right, const TExpToken& left);

// A new tree (nodes from the engine's pool, Parent links set) for repeated evaluation of the
// checked tree node: subtrees without a column folded into constants of the type they meet,
// = and <> with a trailing-'*' text and LIKE with a trailing-'%' pattern made partial
// comparisons (kind 3). Filters pass their options; SQL passes noPartialCompare true and
// caseInsensitive false. Engine errors of the folding evaluation pass through.
TExpToken* PrepareExpression(const TExpToken* node, TObject* owner, TColumnFetch fetch, bool noPartialCompare,
                             bool caseInsensitive, uint32_t localeId);

// Evaluates subtree (no column, no record) and returns the result node, converted to target's
// type when the conversion loses nothing (else it keeps its own type). The caller owns it.
TExpToken* FoldConstant(const TExpToken& target, const TExpToken& subtree, TObject* owner, uint32_t localeId,
                        TColumnFetch fetch);

// Writes sourceValue, of source's type, into dest in target's type (numeric, date and
// timestamp pairs only; any other pair writes nothing and gives false). True when the
// converted value stands for exactly the same value (no fraction cut, no bits lost).
bool ConvertConstantValue(const TExpToken& source, const uint8_t* sourceValue, const TExpToken& target,
                          uint8_t* dest);

// Whether text ends in one unbroken run of the wildcard character, holds no other wildcard,
// does not begin with it (unless it is also the escape) and has no escape just before the
// run. The wildcard alone is false. escape 0 means none. Scanned by characters.
bool IsTrailingWildcardPattern(std::string_view text, char wildcard, char escape);

// ---- Tree rearrangement ---------------------------------------------------------------------

// > and <, >= and <= exchanged; other codes unchanged.
void MirrorOperator(TExpToken& node);
// Left and Right exchanged.
void SwapOperands(TExpToken& node);
// MirrorOperator then SwapOperands (a < b becomes b > a); returns node.
TExpToken* MirrorComparison(TExpToken* node);
// a and b trade places under their parents (the Left or Right link that held each now holds
// the other) and take each other's Parent.
void ExchangeExpNodes(TExpToken* a, TExpToken* b);
// root := condition when root is null; otherwise a new Boolean binary node (the text and code
// of condition's parent, else "AND" and 10) over the old root and condition. Returns the old
// root.
TExpToken* CombineConditions(TExpToken*& root, TExpToken* condition);
