// Helpers of the SQL engine's tests: the engine object they run against, text forms of trees
// and of parsed queries, conversions of the tests' readable UTF-8 texts to and from code
// page 932, and catchers for engine errors.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/EngineErrors.h"

class TDataQuery;
class TExpToken;
class TQueryStatement;

// A tree as compact text: (left op right), OP(operand), NAME(arguments), 'string', t.c, ?,
// NULL, true and false, numbers as written.
std::string TreeText(const TExpToken* node);

// The parsed query as lines of text: the kind and its flags first, then one line for each
// part that is not at its default ("from:", "join:", "select:", "where:", ...).
std::string ModelText(const TDataQuery& query);

// UTF-8 test text as code page 932 bytes, and back (a test fails on a text that cannot
// convert).
std::string Cp932(std::string_view utf8);
std::string Utf8(std::string_view cp932);

// A statement that has parsed sql (a test fails when it raises).
std::unique_ptr<TQueryStatement> ParsedStatement(const std::string& sql);
// The ModelText of sql's parse, in UTF-8.
std::string ParseModel(const std::string& sql);

// Runs f and returns the engine error it raises; fails the test when it raises none.
EVARURUEngineError CatchEngineError(const std::function<void()>& f);
// The detail text (context string 7) of the 11949 error that parsing sql raises; fails the test
// when parsing raises nothing or another code.
std::string ParseError(const std::string& sql);
