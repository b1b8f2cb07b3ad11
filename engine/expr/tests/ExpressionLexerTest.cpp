/*
 * Runs TExpressionParser as a bare scanner, with no owner, and checks which tokens, marked text
 * and errors come from SetText followed by repeated NextToken calls. SetText loads the text
 * without reading it, so the first token exists only after the first NextToken. Tokens flattens a
 * whole text into one string for table-driven comparison, while the error tests read codes and
 * messages from the caught engine error.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/expr/ExpressionParser.h"
#include "engine/expr/tests/ExprTestSupport.h"

namespace {

// Every token of text as "type:text", blank-separated.
std::string Tokens(const std::string& text) {
  TExpressionParser p(nullptr);
  p.ErrorCode = VARURU_INVALIDFILTER;
  p.ErrorContext = "filter expression";
  p.SetText(text);
  std::string out;
  // The guard stops after 100 tokens, so a scanner that never reports ttEnd fails the comparison
  // instead of hanging the test.
  for (int guard = 0; guard < 100 && p.NextToken() != ttEnd; ++guard) {
    if (!out.empty()) out += ' ';
    // The type prints as a number, and a one-character symbol has its own character code as its
    // type: '+' gives 43:+.
    out += std::to_string(p.TokenType()) + ":" + p.GetTokenText();
  }
  return out;
}

struct TokenCase {
  const char* text;
  const char* tokens;
};

// Comments vanish between tokens, and a sign is a token of its own except inside an exponent: 1-2
// gives three tokens, but 1e-2 gives one.
TEST(ExpressionLexerTest, Tokens) {
  const TokenCase cases[] = {
      {"a--x\n+1", "1:a 43:+ 6:1"},
      {"a /* note */ b -- rest", "1:a 1:b"},
      {"/**/a/*x*/", "1:a"},
      {"'It''s'", "3:It's"},
      {"''", "3:"},
      {"[Order Details]", "2:Order Details"},
      {"[It''s]", "2:It's"},  // both kinds of doubled quotes collapse in names
      {"\"a\"\"b\"", "4:a\"b"},
      {"12", "6:12"},
      {"12.5 1e10 1E+5 .5", "7:12.5 7:1e10 7:1E+5 7:.5"},
      {"1-2", "6:1 45:- 6:2"},
      {"1e-2", "7:1e-2"},
      {"1.2.3", "7:1.2.3"},  // the scanner does not check the shape
      {".5.5", "7:.5 7:.5"},
      {"12abc", "6:12 1:abc"},
      {"#13 #", "5:#13 5:#"},
      {"x$y@ $x", "1:x$y@ 36:$ 1:x"},
      {"_a1!", "1:_a1!"},
      {"a<=b", "1:a 60:< 61:= 1:b"},
      {"t.c", "1:t 46:. 1:c"},
      {"\tSELECT\r\n*\x01", "1:SELECT 42:*"},
      // Japanese names: a trail byte that looks like '[', ']' or '\\' stays inside.
      {"\x83\x66\x81\x5B\x83\x5E", "1:\x83\x66\x81\x5B\x83\x5E"},   // データ, ー is 81 5B
      {"\x83\x5C\x83\x74\x83\x67=1", "1:\x83\x5C\x83\x74\x83\x67 61:= 6:1"},
      {"[\x83\x5D]", "2:\x83\x5D"},                                   // ゾ is 83 5D
      {"'\x83\x5C'", "3:\x83\x5C"},
      {"\xFF", "255:\xFF"},
  };
  for (const TokenCase& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(ExpressionLexerTest, EndOfTextDoesNotMove) {
  TExpressionParser p(nullptr);
  EXPECT_EQ(p.NextToken(), ttEnd);  // no text at all
  p.SetText("a");
  EXPECT_EQ(p.NextToken(), ttSymbol);
  EXPECT_EQ(p.NextToken(), ttEnd);
  EXPECT_EQ(p.NextToken(), ttEnd);
  EXPECT_EQ(p.Position(), 1u);
  EXPECT_EQ(p.GetTokenText(), "");
  // The length 3 is needed, since building the string from the literal alone would stop at the NUL
  // before SetText saw it.
  p.SetText(std::string("a\0b", 3));  // the text ends at its first NUL
  EXPECT_EQ(p.Text(), "a");
}

TEST(ExpressionLexerTest, TokenTests) {
  TExpressionParser p(nullptr);
  p.SetText("SeLeCt [select] 'x' \"n\"");
  p.NextToken();
  EXPECT_TRUE(p.TokenIsSymbol("select"));
  EXPECT_TRUE(p.TokenIsName());
  // The whole word must match regardless of case; a prefix such as selec does not count.
  EXPECT_FALSE(p.TokenIsSymbol("selec"));
  p.NextToken();
  EXPECT_FALSE(p.TokenIsSymbol("select"));
  EXPECT_TRUE(p.TokenIsName());
  EXPECT_TRUE(p.TokenIs(ttBracketName));
  p.NextToken();
  EXPECT_TRUE(p.TokenIsString());
  EXPECT_FALSE(p.TokenIsName());
  p.NextToken();
  EXPECT_TRUE(p.TokenIsName());
  EXPECT_TRUE(p.TokenIs(ttQuotedName));
}

TEST(ExpressionLexerTest, MarkedTextEndsAtThePreviousTokenWithoutLineBreaks) {
  TExpressionParser p(nullptr);
  p.SetText("SELECT a +\r\n b  /* c */ , d");
  EXPECT_EQ(p.GetMarkedText(), "");
  p.NextToken();
  p.NextToken();
  // The current token is now a, so the mark lies at its start and SELECT stays out of the marked
  // text.
  p.SetMark();
  while (!p.TokenIs(',')) p.NextToken();
  // The current token is the comma, so the text ends after b and leaves out the comment. The CR
  // and LF are dropped but the blank after them stays, giving "a + b".
  EXPECT_EQ(p.GetMarkedText(), "a + b");
}

struct ErrorCase {
  const char* text;
  const char* message;
};

TEST(ExpressionLexerTest, UnclosedTokensRaiseWithTheOwnersCodeAndNames) {
  // The quoted part leaves off the last two characters: 'abc' shows a, and two double-byte
  // characters show nothing. In [a]]b[ the first bracket closes after a, so the error belongs to
  // the last '[' with no text behind it.
  const ErrorCase cases[] = {
      {"a /* never", "Missing ending comment slash and asterisk in filter expression"},
      {"'abc", "Missing single quote after 'a' in filter expression"},
      {"\"abc", "Missing double quote after 'a' in filter expression"},
      {"[abc", "Missing right bracket after 'a' in filter expression"},
      {"x = 'unclosed text", "Missing single quote after 'unclosed te' in filter expression"},
      {"'", "Missing single quote after '' in filter expression"},
      {"'\x83\x41\x83\x43", "Missing single quote after '' in filter expression"},  // never half a character
      {"[a]]b[", "Missing right bracket after '' in filter expression"},
  };
  for (const ErrorCase& c : cases) {
    TExpressionParser p(nullptr);
    p.ErrorCode = VARURU_INVALIDFILTER;
    p.ErrorName1 = "db";
    p.ErrorName2 = "Orders";
    p.ErrorContext = "filter expression";
    p.SetText(c.text);
    const EVARURUEngineError e = CatchEngineError([&] {
      // Ten calls reach the bad token in each row; the longest way is [a]]b[, where the fifth call
      // raises.
      for (int i = 0; i < 10; ++i) p.NextToken();
    });
    EXPECT_EQ(e.ErrorCode, VARURU_INVALIDFILTER) << c.text;
    // Context[6] holds the bare message, while slots 2 and 3 hold ErrorName1 and ErrorName2.
    EXPECT_EQ(e.Context[6], c.message) << c.text;
    EXPECT_EQ(e.Context[2], "db");
    EXPECT_EQ(e.Context[3], "Orders");
    EXPECT_EQ(e.Message, std::string("VARURU Engine Error # 10051 Filter error for the table 'Orders' - '") +
                             c.message + "'");
  }
}

TEST(ExpressionLexerTest, SqlErrorsCarryTheSqlCode) {
  TExpressionParser p(nullptr);
  p.ErrorCode = VARURU_SQLPARSE;
  p.ErrorContext = "SQL statement";
  p.SetText("SELECT 'x");
  // This call stands outside the catch because SELECT itself must scan without an error.
  p.NextToken();
  const EVARURUEngineError e = CatchEngineError([&] { p.NextToken(); });
  EXPECT_EQ(e.ErrorCode, VARURU_SQLPARSE);
  EXPECT_EQ(e.Message, "VARURU Engine Error # 11949 SQL error - 'Missing single quote after '' in SQL statement'");
}

}  // namespace
