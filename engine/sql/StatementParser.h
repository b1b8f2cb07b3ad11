// TStatementParser: the hand-written recursive-descent parser that turns SQL text into a
// filled TDataQuery, on the lexer and expression parser of TExpressionParser. This unit holds
// the conventions that every statement kind shares, the dispatch on the leading keywords, the
// end-of-statement rule and the whole SELECT grammar (with UNION, JOIN, ORDER BY and the
// options); INSERT, UPDATE and DELETE are in DmlGrammar.h, the table statements and the
// transaction statements in DdlGrammar.h.
//
// Conventions:
// - A keyword matches an unquoted symbol only, without regard to the case of single-byte
//   letters (a trail byte is never folded). A quoted or bracketed word is a name, never a
//   keyword.
// - A name token is a symbol, a [bracketed] or a "double-quoted" name; its text is the inner
//   text.
// - A table reference is a name token, optionally followed by "\" and a second name token
//   (a database, then a table); the two are then stored joined by "\".
// - Every error is engine error 11949 ("SQL error - '%s'") with the rule's message as the
//   detail text. A message ending in "instead found '" is completed with the current token's
//   text (empty at the end of the text) and "'".
// - Expressions are parsed by the expression parser under a context name that its own messages
//   end with (" in WHERE clause"); the context is "SQL statement" between clauses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionParser.h"

class TDataQuery;
class TSourceTable;

class TStatementParser {
 public:
  // Parses into query with the parser's current token as the statement's first token.
  TStatementParser(TExpressionParser& parser, TDataQuery& query) : P(parser), Q(query) {}
  TStatementParser(const TStatementParser&) = delete;
  TStatementParser& operator=(const TStatementParser&) = delete;

  // TDataQuery::ParseStatement: stores parent, picks the statement kind from the leading
  // keywords and runs that kind's parser. Nothing when the query has been executed.
  void ParseStatement(TDataQuery* parent);

  // ---- Shared conventions (used by the grammar units) -------------------------------------
  using TWords = std::span<const char* const>;

  bool IsKeyword(const char* keyword) const { return P.TokenIsSymbol(keyword); }
  bool IsAnyKeyword(TWords keywords) const;
  void Next() { P.NextToken(); }
  std::string TokenText() const { return P.GetTokenText(); }
  // Reads past the current token when it is the keyword; else raises message + token + "'".
  void ExpectKeyword(const char* keyword, std::string_view message);
  // The same for a one-character token.
  void ExpectChar(char c, std::string_view message);

  [[noreturn]] void RaiseMessage(std::string_view message) const;
  // message + the current token's text + "'".
  [[noreturn]] void RaiseFound(std::string_view message) const;

  // The current integer token's value when it lies within [min, max], read past; else raises
  // message + token + "'" (a value that does not fit its field is refused, never wrapped).
  int64_t ReadInteger(std::string_view message, int64_t min, int64_t max);
  // The text of the current name token, read past; else raises message + token + "'".
  std::string ReadName(std::string_view message);
  // A table reference; "Table name expected, instead found '" when it is missing.
  std::string ReadTableReference();
  // A correlation name: AS and a name token, or a bare name token that is none of the
  // reserved words (nor extraReserved, when given). False, reading nothing, when there is none.
  bool ReadCorrelationName(TWords reserved, std::string& name, const char* extraReserved = nullptr);

  // Parses one expression with the clause's context name and flags, by the parser's level
  // (ParseExpression, ParseAdditive or ParsePrimary); raises emptyMessage when no expression
  // starts at the current token. The context is "SQL statement" again afterwards.
  TExpTreePtr ParseClause(const char* context, uint32_t flags, std::string_view emptyMessage,
                          TExpToken* (TExpressionParser::*level)(uint32_t) = &TExpressionParser::ParseExpression);
  // Sets the context name for reads that are not whole clauses (a data type).
  void SetContext(const char* context) { P.ErrorContext = context; }
  void ResetContext() { P.ErrorContext = kStatementContext; }
  // A column node without a correlation name, else the column-name messages.
  void CheckPlainColumn(const TExpToken& node) const;

  // A FROM list: items separated by ",", each with its JOIN rule. reserved (and extraReserved)
  // are the words that a bare correlation name may not be. With updated set (UPDATE ... FROM),
  // the first item must name that table again and adds no source table.
  void ParseTableList(TWords reserved, TSourceTable* updated = nullptr, const char* extraReserved = nullptr);
  // WHERE: sets HasWhere and parses WhereTree (extended predicates, parameters, sub-selects).
  void ParseWhereRule();
  // LOCALE and ENCRYPTED WITH of the options and the table options; the current token is the
  // keyword.
  void ParseLocale();
  void ParseEncryption();
  // End of statement: ";" (nothing after it is read), the end of the text, or the message
  // "End of <kind> statement expected, instead found '<token>'".
  void CheckStatementEnd();
  // Parses a nested statement (UNION member, INSERT source) into query with Q as its parent,
  // the expression parser's callback object pointing at it meanwhile.
  void ParseNested(TDataQuery& query);

  static constexpr const char* kStatementContext = "SQL statement";

  TExpressionParser& P;  // the lexer and expression parser; its Statement is Q while Q parses
  TDataQuery& Q;         // the query being filled

 private:
  bool ExpressionStarts() const;
  void ParseSelect();
  void ParseSelectColumn();
  void ParseGroupBy();
  void ParseOrderBy();
  void ParseOptions();
  bool ParseUnions();
  void ParseFromItem(TWords reserved, TSourceTable* updated, const char* extraReserved);
  void ParseJoins(int& openParentheses);
};

// SELECT's select-list flags and the other clause flags, by use.
inline constexpr uint32_t kSelectColumnFlags = pfAggregates | pfAllColumns | pfExtendedPredicates;
inline constexpr uint32_t kJoinFlags = pfExtendedPredicates | pfParameters;
inline constexpr uint32_t kWhereFlags = pfExtendedPredicates | pfParameters | pfSubSelects;
inline constexpr uint32_t kHavingFlags = pfAggregates;
inline constexpr uint32_t kValueFlags = pfParameters;
