// TImportParser: cuts one line of delimited text into values for the table import: values in
// single or double quotes (a doubled quote inside stands for one), bare values running up to
// the next delimiter, and the delimiters and line ends themselves. Errors are raised as the
// expression lexer raises them: ErrorCode (11309 for the import), a message ending in " in "
// and ErrorContext ("import data"), ErrorName1 and ErrorName2 as database and table names.
//
// The line is the caller's and is not copied; it ends at its end or at its first NUL byte.
// Bare values are scanned by code page 932 characters, so a delimiter byte that is the trail
// byte of a double-byte character (say '|' or '\\') does not cut the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/classlib/System.h"

// Token types besides the stop characters, which are their own byte: the delimiter, CR, LF.
inline constexpr uint8_t itEnd = 0;
inline constexpr uint8_t itValue = 1;         // a bare value
inline constexpr uint8_t itSingleQuoted = 3;  // 'value'
inline constexpr uint8_t itDoubleQuoted = 4;  // "value"

class TImportParser : public TObject {
 public:
  explicit TImportParser(TObject* owner);
  ~TImportParser() override;
  TImportParser(const TImportParser&) = delete;
  TImportParser& operator=(const TImportParser&) = delete;

  // Starts on a line; it must stay alive while tokens are read.
  void SetLine(std::string_view line);
  // Skips blanks (' ' only, not tabs) and reads the next token; raises for an unclosed quote.
  uint8_t NextToken();
  // A quoted value's inner text, its doubled quotes undone; otherwise the token's bytes with
  // doubled single and double quotes undone.
  std::string GetTokenText() const;
  // The same text without a copy where nothing is to be undone (a view of the line); else
  // built in scratch, which the view then shows.
  std::string_view GetTokenText(std::string& scratch) const;
  bool TokenIs(uint8_t typeOrChar) const { return tokenType_ == typeOrChar; }
  uint8_t TokenType() const { return tokenType_; }

  TObject* Owner;             // the importing cursor
  char Delimiter = ',';       // the field delimiter
  uint16_t ErrorCode = 0;     // of every error raised
  std::string ErrorName1;     // database name of the errors
  std::string ErrorName2;     // table name of the errors
  std::string ErrorContext;   // appended after " in "

 private:
  bool IsStop(size_t i) const;  // the terminator, CR, LF or the delimiter at i
  size_t InnerEnd() const;

  std::string_view line_;     // up to the first NUL
  size_t position_ = 0;       // next byte to read
  size_t tokenStart_ = 0;
  size_t tokenEnd_ = 0;       // just past the closing quote of a quoted value
  size_t prevEnd_ = 0;        // where the current token's scan began
  uint8_t tokenType_ = itEnd;
};
