// The function library of the expression language: text, date and time, numeric and
// mathematical functions, CAST, IF, IFNULL and COALESCE, text search, LASTAUTOINC and
// IDENT_CURRENT, and the call of custom functions through the engine's hook.
//
// Texts are code page 932 and counted in characters where a function counts characters
// (SUBSTRING, LEFT, RIGHT, POS and the trim character, which may be a double-byte one such
// as the full-width blank); LENGTH counts bytes. A text result is sized from its actual
// length; one longer than kMaxExpTextSize is NULL. Text results that come out empty are NULL.
//
// Custom-function call: the arguments travel as one parameter record in the layout of a
// physical record (per argument a flag byte, 1 when not NULL, then the value), described by
// one 768-byte field definition image per argument (field number, data type, subtype, size,
// decimals, offset of the flag byte; FieldDefinition.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/FieldDefinition.h"
#include "engine/core/RandomGenerator.h"  // the generator RAND reads

class TExpToken;
struct TEvaluationContext;

// The arguments of one custom-function call as OnCustomFunction receives them.
struct TCustomFunctionCall {
  std::string Name;                // the function's name, upper-cased
  uint16_t ArgumentCount = 0;
  uint8_t ResultType = 0;          // the registered result type
  std::vector<uint8_t> Parameters;  // the parameter record
  // One image per argument, TFieldDefinition::ImageSize bytes each.
  std::vector<std::vector<uint8_t>> FieldDefinitions;
  // Set by the hook: the result's value bytes; left empty for a NULL result.
  std::optional<std::vector<uint8_t>> Result;

  // Argument i's definition read back from its image.
  TFieldDefinition Field(size_t i) const;
};

// Computes the function node's value into result (a copy of the node); arguments are
// evaluated with context as the function needs them.
void EvaluateFunction(const TExpToken& node, TExpToken& result, const TEvaluationContext& context);

// EXTRACT's part (the function node's code, 51 YEAR to 60 MSECOND) of a date, time or
// timestamp argument as a 32-bit integer; NULL, or a value outside the calendar, gives NULL.
// WEEK is the ISO week, DAYOFWEEK runs from Monday 1 to Sunday 7; a time lies on 1899-12-30.
void ExtractDatePart(const TExpToken& function, const TExpToken& argument, TExpToken& result);

// Calls the registered custom function of the node's name with its evaluated arguments; the
// hook's result becomes result's value, none makes it NULL. A name no longer registered leaves
// result as it is; arguments that do not fit one 65,535-byte parameter record give NULL.
void EvaluateCustomFunction(const TExpToken& function, TExpToken& result, const TEvaluationContext& context);

