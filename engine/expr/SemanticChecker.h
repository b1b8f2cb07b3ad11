// The semantic checker: one walk over a parsed expression tree before it is prepared and
// evaluated. It binds columns through the caller's resolver, sets every node's data type,
// subtype, value size and scale, turns text constants that meet a date, time or timestamp into
// values of that type and, in conditions, rewrites a bare Boolean operand into "= True". A
// fault raises an engine error with the caller's code (10051 filters, 11949 SQL) whose detail
// text names the offending operator, function or operand and the place ("filter expression",
// "WHERE or JOIN clause", ...); the database and table names go into context strings 3 and 4.
//
// The checker keeps no state between calls; it changes the tree it is given (nodes made by a
// Boolean rewrite come from the engine's pool and belong to the tree). After a fault the
// nodes checked so far keep what was set on them, and the caller discards the tree.
//
// Where the rules leave a choice, this checker:
// - takes the result type of IF, IFNULL and COALESCE from the first result argument whose
//   type is known (so COALESCE(NULL, 3) is an integer), and tests each argument of known type
//   against the one before it (NULLs in between neither hide a mismatch nor cause one);
// - checks the count argument of LEFT, RIGHT and REPEAT like any other argument;
// - tests CAST with the argument's type as the source and the AS type as the target (an
//   argument of unknown type passes when unknown types are allowed);
// - refuses a REPEAT whose constant count makes a text longer than kMaxExpTextSize;
// - accepts an ESCAPE text of one character, double-byte ones included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/EvaluationServices.h"

class TExpToken;

// What a check reports its faults with and how it treats types; one per call.
struct TCheckContext {
  uint16_t ErrorCode = 0;           // 10051 filters, 11949 SQL, 11309 import
  std::string DatabaseName;         // context string 3
  std::string TableName;            // context string 4
  std::string Place;                // appended to every message after " in "
  TColumnResolver* Resolver = nullptr;  // null: columns stay unbound
  bool RewriteBooleans = false;     // conditions: a bare Boolean becomes "= True"
  bool AllowUnknown = false;        // type 0 passes where the other side accepts anything

  // Raises the context's error with message (cut to 255 bytes) as the detail text.
  [[noreturn]] void Raise(std::string_view message) const;
};

// Checks node and everything below it; parent is null for the root. Raises on the first fault.
void CheckExpression(const TCheckContext& context, TExpToken* node, TExpToken* parent);
void CheckExpression(uint16_t errorCode, std::string_view databaseName, std::string_view tableName,
                     std::string_view place, TExpToken* node, TExpToken* parent, TColumnResolver* resolver,
                     bool rewriteBooleans, bool allowUnknown);

// The shared rule of IF (first 1), IFNULL (first 1) and COALESCE (first 0): at least one
// non-NULL result argument, compatible types, and the result's type, size and scale.
void CheckResultArguments(const TCheckContext& context, std::string_view name, TExpToken& node, size_t first);

// Value size and scale of a node that names a data type (arguments: 0 the expression, 1 the
// length or precision, 2 the scale), as CAST and column definitions need them.
void CheckTypeLengthScale(const TCheckContext& context, TExpToken& node);

// When other is a date, time or timestamp and target a text constant, the text is read as a
// value of other's type (the SQL text forms) and target takes that type and size; a text that
// does not read raises.
void CoerceDateConstant(const TCheckContext& context, const TExpToken& other, TExpToken& target);

// node becomes "copy = True": the copy (from the pool) takes node's fields and children.
void RewriteBareBoolean(TExpToken& node);

// ---- Tree tests ---------------------------------------------------------------------------

bool IsOrNode(const TExpToken* node);   // a binary OR, looking down through NOT nodes
bool IsAndNode(const TExpToken* node);  // a binary AND, likewise
// A unary node: whether it is NOT; a binary node: whether its parent is under NOT.
bool IsUnderNot(const TExpToken* node);
bool ExpressionHasColumn(const TExpToken* node);
bool HasAggregate(const TExpToken* node);  // SUM ... STDDEV anywhere

// A constant's value read as a number: integers exactly, a float as stored, a BCD as its
// currency value; any other type 0.
long double NodeValueAsFloat(uint8_t dataType, const uint8_t* value);
// The same as a 32-bit integer: a largeint by its low 32 bits; floats, BCD and others 0.
int32_t NodeValueAsInteger(uint8_t dataType, const uint8_t* value);
// The same with a 64-bit integer read whole: lengths, scales and counts are checked on the
// value written, never on its low 32 bits.
int64_t NodeValueAsInt64(uint8_t dataType, const uint8_t* value);
