// Helpers of the SQL engine's tests: the engine object they run against, conversions of the
// tests' readable UTF-8 texts to and from code page 932, and a catcher for engine errors.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/core/EngineErrors.h"

// UTF-8 test text as code page 932 bytes, and back (a test fails on a text that cannot
// convert).
std::string Cp932(std::string_view utf8);
std::string Utf8(std::string_view cp932);

// Runs f and returns the engine error it raises; fails the test when it raises none.
EVARURUEngineError CatchEngineError(const std::function<void()>& f);
