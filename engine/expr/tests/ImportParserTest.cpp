/*
 * Checks how a line of import data is cut into tokens and how an unclosed quote is reported.
 * Tokens runs one parser over one line and joins every token's type number and text, so a table
 * row holds the outcome of a whole line in a single string. The other tests step a parser by hand
 * to look at the end of the line and at the error.
 */
#include "engine/expr/ImportParser.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/expr/tests/ExprTestSupport.h"

namespace {

// Every token of the line as "type:text", blank-separated, up to the end of the line.
std::string Tokens(const std::string& line, char delimiter = ',') {
  TImportParser p(nullptr);
  p.Delimiter = delimiter;
  p.ErrorCode = VARURU_IMPORTERROR;
  p.ErrorContext = "import data";
  p.SetLine(line);
  std::string out;
  // The limit of 100 tokens ends the loop if the parser stops advancing, so that shows as a wrong
  // string and not as a hang.
  for (int guard = 0; guard < 100 && p.NextToken() != itEnd; ++guard) {
    if (!out.empty()) out += ' ';
    out += std::to_string(p.TokenType()) + ":" + p.GetTokenText();
  }
  return out;
}

struct LineCase {
  const char* line;
  char delimiter;
  const char* tokens;
};

TEST(ImportParserTest, Tokens) {
  const LineCase cases[] = {
      {"'a,b',12, x y ,\"q\"\"r\"", ',', "3:a,b 44:, 1:12 44:, 1:x y  44:, 4:q\"r"},
      {"a,,b", ',', "1:a 44:, 44:, 1:b"},
      {"a\tb,c", ',', "1:a\tb 44:, 1:c"},
      {"  lead", ',', "1:lead"},
      {"a\r\n", ',', "1:a 13:\r 10:\n"},
      {"'It''s';x", ';', "3:It's 59:; 1:x"},
      {"\"say \"\"hi\"\"\"", ',', "4:say \"hi\""},
      {"a''b\"\"c", ',', "1:a'b\"c"},
      {"", ',', ""},
      // A delimiter byte that is the trail byte of a double-byte character does not cut the
      // value: '|' is the trail byte of 83 7C, '\\' that of 83 5C.
      {"\x83\x7C|b", '|', "1:\x83\x7C 124:| 1:b"},
      {"\x83\x5C\\x", '\\', "1:\x83\x5C 92:\\ 1:x"},
  };
  for (const LineCase& c : cases) EXPECT_EQ(Tokens(c.line, c.delimiter), c.tokens) << c.line;
}

TEST(ImportParserTest, TheLineEndsAtItsFirstNul) {
  // The explicit length of 6 carries the NUL and the two bytes after it into the string. Built
  // from the literal alone, the string would already end at "a,b" and prove nothing.
  EXPECT_EQ(Tokens(std::string("a,b\0,c", 6)), "1:a 44:, 1:b");
}

TEST(ImportParserTest, EndOfLineDoesNotMove) {
  TImportParser p(nullptr);
  p.SetLine("x");
  EXPECT_EQ(p.NextToken(), itValue);
  EXPECT_EQ(p.NextToken(), itEnd);
  EXPECT_EQ(p.NextToken(), itEnd);
  EXPECT_TRUE(p.TokenIs(itEnd));
  EXPECT_EQ(p.GetTokenText(), "");
}

TEST(ImportParserTest, UnclosedQuotesRaiseTheImportError) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"1,'abc", "Missing single quote after 'a' in import data"},
      {"\"abcd", "Missing double quote after 'ab' in import data"},
      {"'", "Missing single quote after '' in import data"},
  };
  for (const Case& c : cases) {
    TImportParser p(nullptr);
    p.ErrorCode = VARURU_IMPORTERROR;
    p.ErrorName2 = "Items";
    p.ErrorContext = "import data";
    p.SetLine(c.line);
    const EVARURUEngineError e = CatchEngineError([&] {
      // The first row needs three calls to reach its open quote (1, comma, quote). The exception
      // then leaves the loop early.
      for (int i = 0; i < 5; ++i) p.NextToken();
    });
    EXPECT_EQ(e.ErrorCode, VARURU_IMPORTERROR);
    EXPECT_EQ(e.Context[6], c.message) << c.line;
    EXPECT_EQ(e.Context[3], "Items");
  }
}

}  // namespace
