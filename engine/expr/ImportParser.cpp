/*
 * Cuts one line into tokens in a single forward scan. SetLine resets the positions and must come
 * first. NextToken then skips blanks and leaves the token's bounds and type in the members, and
 * GetTokenText reads those, so it describes the latest token until the next call moves them. With
 * ',' as the delimiter, the line a b,'c' gives a bare value, a stop character, a quoted value and
 * then itEnd.
 */
#include "engine/expr/ImportParser.h"

#include <algorithm>

#include "engine/core/DataEngine.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/StringRoutines.h"
#include "platform/text/Cp932.h"

TImportParser::TImportParser(TObject* owner) : Owner(owner) {}

TImportParser::~TImportParser() = default;

void TImportParser::SetLine(std::string_view line) {
  line_ = line.substr(0, line.find('\0'));
  position_ = 0;
  tokenStart_ = 0;
  tokenEnd_ = 0;
  prevEnd_ = 0;
  tokenType_ = itEnd;
}

bool TImportParser::IsStop(size_t i) const {
  if (i >= line_.size()) return true;
  const char c = line_[i];
  return c == '\r' || c == '\n' || c == Delimiter;
}

uint8_t TImportParser::NextToken() {
  prevEnd_ = position_;
  while (position_ < line_.size() && line_[position_] == ' ') ++position_;
  tokenStart_ = position_;
  tokenEnd_ = position_;
  if (position_ >= line_.size()) return tokenType_ = itEnd;

  const char c = line_[position_];
  if (c == '\'' || c == '"') {
    tokenType_ = c == '\'' ? itSingleQuoted : itDoubleQuoted;
    ++position_;
    for (;;) {
      const size_t close = line_.find(c, position_);
      if (close == std::string_view::npos) {
        // Position and the token end stand on the last character of the line.
        const size_t last = mbcs::CharStartAt(line_, line_.size() - 1);
        position_ = last;
        tokenEnd_ = last;
        std::string message = c == '\'' ? "Missing single quote after '" : "Missing double quote after '";
        message += GetTokenText();
        message += "' in ";
        message += ErrorContext;
        RaiseError(DataEngine(), ErrorCode, {}, {}, ErrorName1, ErrorName2, {}, {}, message);
      }
      // A doubled quote belongs to the value: in 'it''s' the search stops at byte 3, sees its twin
      // at 4, goes on from 5 and closes at byte 6, so tokenEnd_ becomes 7.
      if (close + 1 < line_.size() && line_[close + 1] == c) {
        position_ = close + 2;
        continue;
      }
      position_ = close + 1;
      tokenEnd_ = position_;
      return tokenType_;
    }
  }
  // An empty field yields no value token: it shows as two stop characters in a row.
  if (IsStop(position_)) {
    ++position_;
    return tokenType_ = static_cast<uint8_t>(c);
  }
  // A byte below 0x80 is a whole character: only double-byte ones need the stepping.
  while (!IsStop(position_))
    position_ = static_cast<unsigned char>(line_[position_]) < 0x80 ? position_ + 1 : mbcs::NextCharPos(line_, position_);
  return tokenType_ = itValue;
}

size_t TImportParser::InnerEnd() const {
  // The lower bound keeps the end from falling before the inner text's start, where the caller's
  // subtraction would wrap around.
  if (tokenEnd_ <= tokenStart_ + 1) return tokenStart_ + 1;
  const size_t end = mbcs::PrevCharPos(line_, tokenEnd_);
  return end < tokenStart_ + 1 ? tokenStart_ + 1 : end;
}

std::string_view TImportParser::GetTokenText(std::string& scratch) const {
  std::string_view raw;
  char quote = '\0';
  if (tokenType_ == itSingleQuoted || tokenType_ == itDoubleQuoted) {
    const size_t begin = tokenStart_ + 1;
    raw = line_.substr(begin, InnerEnd() - begin);
    quote = tokenType_ == itSingleQuoted ? '\'' : '"';
  } else if (tokenType_ != itEnd) {
    // tokenEnd_ is moved for quoted values only; other tokens end at position_, which the scan
    // left just past them.
    raw = line_.substr(tokenStart_, position_ - tokenStart_);
  }
  // A quote byte is never a trail byte: without one there is nothing to undo.
  if (std::none_of(raw.begin(), raw.end(), [](char c) { return c == '"' || c == '\''; })) return raw;
  scratch = UnescapeQuotes(quote, raw);
  return scratch;
}

std::string TImportParser::GetTokenText() const {
  std::string scratch;
  return std::string(GetTokenText(scratch));
}
