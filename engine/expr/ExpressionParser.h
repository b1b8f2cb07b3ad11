// TExpressionParser: the lexer shared by table filters and SQL, and the recursive-descent
// parser that turns filter and SQL expression text into TExpToken trees.
//
// The owner (a cursor for its filters, a query statement for its SQL text) sets the error
// code of every syntax error (10051 for filters, 11949 for SQL) and the phrase that names
// what is parsed (ErrorContext: "filter expression", "SQL statement", ...). Every error is
// an engine error with that code, the English message ending in " in " (or " found in ") and
// the context, ErrorName1 and ErrorName2 as the database and table names.
//
// Tokens: a symbol (letters, digits, '_', '!', '$', '@' and the bytes 128 to 254, starting
// with no digit, '!', '$' or '@'); a name in [brackets] or "double quotes"; a 'string' with
// doubled quotes inside; '#' and digits; integer and float numbers; any other character
// alone. Blanks are the bytes 1 to 32; "--" comments run to the line's end, "/* */" ones to
// their close. Text is code page 932 and is scanned by characters: the trail byte of a
// double-byte character never ends a symbol or a bracketed name.
//
// Nesting is bounded: parentheses, function calls, signs and sub-selects nest at most
// kMaxNesting deep, and no tree is higher than kMaxExpTreeHeight nodes, so neither this
// parser nor any later walk of its trees can exhaust the stack.
//
// One parser serves one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/ExpToken.h"
#include "platform/classlib/System.h"

class TDataQuery;

// Token types; any other value is a one-character token whose type is its byte.
inline constexpr uint8_t ttEnd = 0;
inline constexpr uint8_t ttSymbol = 1;
inline constexpr uint8_t ttBracketName = 2;
inline constexpr uint8_t ttString = 3;
inline constexpr uint8_t ttQuotedName = 4;
inline constexpr uint8_t ttCharCode = 5;
inline constexpr uint8_t ttInteger = 6;
inline constexpr uint8_t ttFloat = 7;

// Parse flags: what a clause allows.
inline constexpr uint32_t pfAggregates = 1;
inline constexpr uint32_t pfAllColumns = 2;          // '*' and a.*
inline constexpr uint32_t pfExtendedPredicates = 4;  // LIKE, BETWEEN, IN, IS [NOT] NULL, NOT ...
inline constexpr uint32_t pfParameters = 8;          // '?'
inline constexpr uint32_t pfSubSelects = 16;         // IN (SELECT ...)

class TExpressionParser : public TObject {
 public:
  static constexpr size_t kMaxNesting = 256;

  explicit TExpressionParser(TObject* owner);
  ~TExpressionParser() override;
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  // ---- Lexer ------------------------------------------------------------------------------
  // Holds a copy of text (up to its first NUL byte); no token is read yet.
  void SetText(std::string_view text);
  // Reads the next token; returns and keeps its type. Raises for an unclosed comment,
  // string, double-quoted or bracketed name.
  uint8_t NextToken();
  // The text of the current token: for names and strings the characters between the
  // delimiters; doubled quotes undone (single quotes only, for a string).
  std::string GetTokenText() const;
  bool TokenIsName() const { return tokenType_ == ttSymbol || tokenType_ == ttBracketName || tokenType_ == ttQuotedName; }
  bool TokenIsString() const { return tokenType_ == ttString; }
  // A symbol equal to keyword, ignoring the case of single-byte letters.
  bool TokenIsSymbol(std::string_view keyword) const;
  bool TokenIs(uint8_t typeOrChar) const { return tokenType_ == typeOrChar; }
  uint8_t TokenType() const { return tokenType_; }
  // Marks the start of the current token.
  void SetMark() { mark_ = tokenStart_; }
  // The source text from the mark to the end of the token before the current one, without
  // CR and LF bytes; empty without a mark.
  std::string GetMarkedText() const;

  const std::string& Text() const { return text_; }
  size_t Position() const { return position_; }      // next byte to read
  size_t TokenStart() const { return tokenStart_; }  // first byte of the current token

  // Raises ErrorCode with message (complete, context included).
  [[noreturn]] void RaiseParseError(std::string_view message) const;

  // ---- Parser -----------------------------------------------------------------------------
  // Each parses from the current token and leaves the first token after what it read as the
  // current one; the caller owns the tree (FreeExpTree). On an error nothing is leaked.
  TExpToken* ParseExpression(uint32_t flags);  // OR level
  TExpToken* ParseAdditive(uint32_t flags);    // '+', '-', '||' level (function arguments)
  TExpToken* ParsePrimary(uint32_t flags);
  // Reads an SQL data type name and its length and scale into node (DataType, SubType,
  // arguments 1 and 2). False, reading nothing, when the token names no type and optional
  // is set.
  bool ParseDataType(TExpToken* node, uint32_t flags, bool optional);

  TObject* Owner;                   // the creating cursor or query statement
  uint16_t ErrorCode = 0;           // of every error raised
  std::string ErrorName1;           // database name of the errors
  std::string ErrorName2;           // table name of the errors
  std::string ErrorContext;         // what is parsed, appended after " in "
  TDataQuery* Statement = nullptr;  // the query that sub-selects attach to

 private:
  class TLevel;  // counts nesting and marks the outermost parse call

  // Lexer helpers.
  void SkipBlanksAndComments();
  size_t InnerEnd() const;  // end of the text between a quoted token's delimiters
  [[noreturn]] void RaiseUnclosed(const char* message);

  // Error helpers: message + context; message + token + "'" + " in " / " found in " + context.
  [[noreturn]] void RaiseIn(std::string_view message) const;
  [[noreturn]] void RaiseToken(std::string_view message) const;
  [[noreturn]] void RaiseTokenFoundIn(std::string_view message) const;

  // Grammar levels.
  TExpToken* ParseOr(uint32_t flags);
  TExpToken* ParseAnd(uint32_t flags);
  TExpToken* ParseNot(uint32_t flags);
  TExpToken* ParseComparison(uint32_t flags);
  TExpToken* ParsePredicate(TExpToken* operand, uint32_t flags, bool negated, const std::string& notText);
  TExpToken* ParseIn(TExpToken* operand, uint32_t flags, bool negated, const std::string& opText);
  TExpToken* ParseMultiplicative(uint32_t flags);
  TExpToken* ParseUnary(uint32_t flags);
  TExpToken* ParsePrimaryToken(uint32_t flags);
  TExpToken* ParseNumber();
  TExpToken* ParseName(uint32_t flags);
  TExpToken* ParseFunction(const std::string& name, uint32_t flags);
  TExpToken* ParseCustomFunction(const std::string& name, uint32_t flags);
  void ExpectSeparator(std::string_view keyword, std::string_view message);
  void ExpectFunctionEnd(const std::string& name);

  std::string text_;            // the owned copy; text_.c_str() is NUL-terminated
  size_t position_ = 0;         // next byte to read
  size_t tokenStart_ = 0;       // first byte of the current token
  size_t tokenEnd_ = 0;         // just past the closing delimiter of a quoted token
  size_t mark_ = std::string::npos;     // SetMark's position; npos for none
  size_t prevEnd_ = std::string::npos;  // where the current token's scan began
  uint8_t tokenType_ = ttEnd;
  size_t nesting_ = 0;          // nested primaries and sub-selects now open
  size_t level_ = 0;            // open public parse calls (0 on entry: the outermost one)
};
