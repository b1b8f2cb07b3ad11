// The token operations of TExpressionParser (the parser proper is ExpressionParser.cpp).

#include <cstring>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "engine/expr/ExpressionParser.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/text/Cp932.h"

namespace {

// Compares ASCII codes directly, so the result does not depend on the locale.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

TExpressionParser::TExpressionParser(TObject* owner) : Owner(owner) {}

TExpressionParser::~TExpressionParser() = default;

// The text ends at its first zero byte, if it has one. No token is read yet: the type stands at
// ttEnd until NextToken is called.
void TExpressionParser::SetText(std::string_view text) {
  const size_t nul = text.find('\0');
  text_.assign(text.substr(0, nul));
  position_ = 0;
  tokenStart_ = 0;
  tokenEnd_ = 0;
  tokenType_ = ttEnd;
  mark_ = std::string::npos;
  prevEnd_ = std::string::npos;
  nesting_ = 0;
  level_ = 0;
}

// The other raising methods end here, so that their errors carry the same code and names.
void TExpressionParser::RaiseParseError(std::string_view message) const {
  RaiseError(DataEngine(), ErrorCode, {}, {}, ErrorName1, ErrorName2, {}, {}, message);
}

void TExpressionParser::RaiseIn(std::string_view message) const {
  std::string m(message);
  m += ErrorContext;
  RaiseParseError(m);
}

// The message must end with an opening quote, which is closed after the token: "Right parentheses
// expected, instead found '" and the token ] give "... instead found ']' in " and the context.
void TExpressionParser::RaiseToken(std::string_view message) const {
  std::string m(message);
  m += GetTokenText();
  m += "' in ";
  m += ErrorContext;
  RaiseParseError(m);
}

void TExpressionParser::RaiseTokenFoundIn(std::string_view message) const {
  std::string m(message);
  m += GetTokenText();
  m += "' found in ";
  m += ErrorContext;
  RaiseParseError(m);
}

void TExpressionParser::SkipBlanksAndComments() {
  const size_t size = text_.size();
  // Blanks may follow a comment and another comment may follow those, so the loop starts over
  // after each comment.
  for (;;) {
    while (position_ < size && static_cast<unsigned char>(text_[position_]) <= 32) ++position_;
    if (position_ + 1 < size && text_[position_] == '-' && text_[position_ + 1] == '-') {
      position_ += 2;
      while (position_ < size && text_[position_] != '\r' && text_[position_] != '\n') ++position_;
      continue;
    }
    if (position_ + 1 < size && text_[position_] == '/' && text_[position_ + 1] == '*') {
      const size_t close = text_.find("*/", position_ + 2);
      if (close == std::string::npos) {
        position_ = size;
        tokenStart_ = size;
        RaiseIn("Missing ending comment slash and asterisk in ");
      }
      position_ = close + 2;
      continue;
    }
    return;
  }
}

void TExpressionParser::RaiseUnclosed(const char* message) {
  // Position and the token end stand on the last character of the text.
  const size_t last = text_.empty() ? 0 : mbcs::CharStartAt(text_, text_.size() - 1);
  // GetTokenText takes the token's text from tokenEnd_, so both positions must be set before the
  // message is built.
  position_ = last;
  tokenEnd_ = last;
  RaiseToken(message);
}

uint8_t TExpressionParser::NextToken() {
  // Recorded before blanks are skipped, so that GetMarkedText ends right after the previous token.
  prevEnd_ = position_;
  SkipBlanksAndComments();
  tokenStart_ = position_;
  // Moved on only for tokens with delimiters; the text of the others ends at position_.
  tokenEnd_ = position_;
  const size_t size = text_.size();
  if (position_ >= size) return tokenType_ = ttEnd;

  const char c = text_[position_];
  if (IsIdentStart(c)) {
    while (position_ < size) {
      const char d = text_[position_];
      if (mbcs::IsLeadByte(static_cast<unsigned char>(d)) && position_ + 1 < size) {
        position_ += 2;  // a double-byte character: its trail byte never ends the symbol
      } else if (IsIdentChar(d) || IsIdentExtraChar(d)) {
        ++position_;
      } else {
        break;
      }
    }
    return tokenType_ = ttSymbol;
  }
  // A '#' without digits is still a token here; ParsePrimaryToken rejects it.
  if (c == '#') {
    ++position_;
    while (position_ < size && IsDigit(text_[position_])) ++position_;
    return tokenType_ = ttCharCode;
  }
  if (c == '\'' || c == '"') {
    tokenType_ = c == '\'' ? ttString : ttQuotedName;
    ++position_;
    for (;;) {
      // Neither quote character can be a CP932 trail byte, so a byte search finds only real
      // quotes. In 'it''s' the doubled quote is stepped over and the whole text is one token.
      const size_t close = text_.find(c, position_);
      if (close == std::string::npos)
        RaiseUnclosed(c == '\'' ? "Missing single quote after '" : "Missing double quote after '");
      if (close + 1 < size && text_[close + 1] == c) {
        position_ = close + 2;  // a doubled quote stays part of the token
        continue;
      }
      position_ = close + 1;
      tokenEnd_ = position_;
      return tokenType_;
    }
  }
  if (c == '[') {
    tokenType_ = ttBracketName;
    // Stepping by characters is needed here, because ']' (0x5D) can be the trail byte of a
    // double-byte character.
    ++position_;
    while (position_ < size && text_[position_] != ']') position_ = mbcs::NextCharPos(text_, position_);
    if (position_ >= size) RaiseUnclosed("Missing right bracket after '");
    ++position_;
    tokenEnd_ = position_;
    return tokenType_;
  }
  if (IsDigit(c)) {
    tokenType_ = ttInteger;
    ++position_;
    while (position_ < size) {
      const char d = text_[position_];
      if (IsDigit(d)) {
        ++position_;
      } else if (d == '.' || d == 'E' || d == 'e') {
        tokenType_ = ttFloat;
        // Points and exponents are taken loosely: 1.2.3 becomes one float token, which the
        // parser's number check judges. A sign belongs to the number only right after an E, so 1-2
        // ends at the 1.
        ++position_;
      } else if ((d == '+' || d == '-') && (text_[position_ - 1] == 'E' || text_[position_ - 1] == 'e')) {
        tokenType_ = ttFloat;
        ++position_;
      } else {
        break;
      }
    }
    return tokenType_;
  }
  // A point without a digit behind it falls through to the single-character case, which is how the
  // separator in table.column arrives.
  if (c == '.' && position_ + 1 < size && IsDigit(text_[position_ + 1])) {
    position_ += 2;
    while (position_ < size) {
      const char d = text_[position_];
      if (IsDigit(d) || d == 'E' || d == 'e') {
        ++position_;
      } else if ((d == '+' || d == '-') && (text_[position_ - 1] == 'E' || text_[position_ - 1] == 'e')) {
        ++position_;
      } else {
        break;  // a second '.' among others
      }
    }
    return tokenType_ = ttFloat;
  }
  ++position_;
  // The character code itself is the token type, so TokenIs('(') works directly and the tt codes
  // must stay clear of the characters tested. Operators such as <= and || arrive as two tokens.
  return tokenType_ = static_cast<uint8_t>(c);
}

// The result is at least tokenStart_ + 1, so the length that GetTokenText computes from it cannot
// wrap below zero.
size_t TExpressionParser::InnerEnd() const {
  // Just before the closing delimiter; for an unclosed token (whose end stands on the last
  // character) before the character ahead of that one.
  if (tokenEnd_ <= tokenStart_ + 1) return tokenStart_ + 1;
  const size_t end = mbcs::PrevCharPos(text_, tokenEnd_);
  return end < tokenStart_ + 1 ? tokenStart_ + 1 : end;
}

std::string TExpressionParser::GetTokenText() const {
  switch (tokenType_) {
    case ttEnd:
      return {};
    case ttString:
    case ttQuotedName:
    case ttBracketName: {
      const size_t begin = tokenStart_ + 1;
      const std::string_view inner(text_.data() + begin, InnerEnd() - begin);
      return UnescapeQuotes(tokenType_ == ttString ? '\'' : '\0', inner);
    }
    default:
      return UnescapeQuotes('\0', std::string_view(text_).substr(tokenStart_, position_ - tokenStart_));
  }
}

bool TExpressionParser::TokenIsSymbol(std::string_view keyword) const {
  // Quoted and bracketed names do not count as keywords, so [OR] can name a column.
  if (tokenType_ != ttSymbol) return false;
  // A symbol holds no quotes, so its text is the source bytes themselves.
  return AnsiSameText(std::string_view(text_).substr(tokenStart_, position_ - tokenStart_), keyword);
}

std::string TExpressionParser::GetMarkedText() const {
  // Empty when no mark is set or no token has ended beyond it.
  if (mark_ == std::string::npos || prevEnd_ == std::string::npos || prevEnd_ <= mark_) return {};
  return RemoveLineBreaks(std::string_view(text_).substr(mark_, prevEnd_ - mark_));
}
