// Helpers of the expression engine's tests: the engine object they run against, a compact
// text form of trees, and a catcher for engine errors.
#pragma once

#include <functional>
#include <string>

#include "engine/core/EngineErrors.h"

class TExpToken;

// The tree as compact text: (left op right) for binary nodes, OP(operand) for unary ones,
// NAME#code(arguments) for functions and predicates, 'text' for strings, t.c for columns,
// true and false for Boolean constants, 5L for 64-bit integers, 1.5f for floats.
std::string TreeText(const TExpToken* node);

// Runs f and returns the engine error it raises; fails the test when it raises none.
EVARURUEngineError CatchEngineError(const std::function<void()>& f);
