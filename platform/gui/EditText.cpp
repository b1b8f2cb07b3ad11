#include "platform/gui/EditText.h"

#include "platform/text/Cp932.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsBreak(char c) { return c == '\r' || c == '\n'; }
bool IsWordChar(char c) { return !IsBlank(c) && !IsBreak(c); }

// Wraps the hard line text[start, end) into lines no wider than width.
void WrapLine(std::string_view text, size_t start, size_t end, int32_t width, const TEditMeasure& measure,
              std::vector<TEditLine>& out) {
  size_t lineStart = start;
  while (true) {
    // The longest run of whole characters from lineStart that fits (widths of characters
    // added one by one, so a long line costs one measure per character).
    size_t fit = lineStart;
    size_t lastBreak = 0;  // a position after which the line may end (0: none yet)
    int64_t used = 0;
    while (fit < end) {
      const size_t next = mbcs::NextCharPos(text, fit);
      const bool dbcs = next - fit == 2;
      // Breaking before a double-byte character is allowed.
      if (dbcs && fit > lineStart) lastBreak = fit;
      const int64_t w = used + measure(text.substr(fit, next - fit));
      if (w > width && fit > lineStart) break;
      used = w;
      fit = next;
      if (IsBlank(text[fit - 1]) || dbcs) lastBreak = fit;
    }
    if (fit >= end) {
      out.push_back({lineStart, end, end, false});
      return;
    }
    // A blank that does not fit still ends the line (blanks may run past the edge).
    if (IsBlank(text[fit])) lastBreak = fit;
    // Blanks that follow the break stay on this line.
    size_t cut = lastBreak > lineStart ? lastBreak : fit;
    while (cut < end && IsBlank(text[cut])) ++cut;
    if (cut >= end) {
      out.push_back({lineStart, end, end, false});
      return;
    }
    out.push_back({lineStart, cut, cut, false});
    lineStart = cut;
  }
}

}  // namespace

std::vector<TEditLine> BreakEditLines(std::string_view text, bool multiLine, int32_t wrapWidth, const TEditMeasure& measure) {
  std::vector<TEditLine> lines;
  if (!multiLine) {
    lines.push_back({0, text.size(), text.size(), false});
    return lines;
  }
  size_t start = 0;
  while (true) {
    const size_t brk = text.find("\r\n", start);
    const size_t end = brk == std::string_view::npos ? text.size() : brk;
    if (wrapWidth > 0 && end > start) {
      WrapLine(text, start, end, wrapWidth, measure, lines);
    } else {
      lines.push_back({start, end, end, false});
    }
    if (brk == std::string_view::npos) break;
    lines.back().HardBreak = true;
    lines.back().Next = brk + 2;
    start = brk + 2;
  }
  return lines;
}

size_t LineOfPosition(const std::vector<TEditLine>& lines, size_t pos) {
  size_t lo = 0;
  size_t hi = lines.size();
  // The last line with Start <= pos.
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    if (lines[mid].Start <= pos) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::string NormalizeLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view FirstLine(std::string_view text) {
  const size_t brk = text.find_first_of("\r\n");
  return brk == std::string_view::npos ? text : text.substr(0, brk);
}

size_t PreviousWordStart(std::string_view text, size_t pos) {
  if (pos > text.size()) pos = text.size();
  size_t p = pos;
  while (p > 0) {
    const size_t prev = mbcs::PrevCharPos(text, p);
    if (IsWordChar(text[prev])) break;
    p = prev;
  }
  while (p > 0) {
    const size_t prev = mbcs::PrevCharPos(text, p);
    if (!IsWordChar(text[prev])) break;
    p = prev;
  }
  return p;
}

size_t NextWordStart(std::string_view text, size_t pos) {
  size_t p = pos;
  while (p < text.size() && IsWordChar(text[p])) p = mbcs::NextCharPos(text, p);
  while (p < text.size() && !IsWordChar(text[p])) p = mbcs::NextCharPos(text, p);
  return p;
}

std::pair<size_t, size_t> WordAt(std::string_view text, size_t pos) {
  if (text.empty()) return {0, 0};
  if (pos >= text.size()) pos = mbcs::PrevCharPos(text, text.size());
  const bool word = IsWordChar(text[pos]);
  size_t a = pos;
  while (a > 0) {
    const size_t prev = mbcs::PrevCharPos(text, a);
    if (IsWordChar(text[prev]) != word || IsBreak(text[prev])) break;
    a = prev;
  }
  size_t b = pos;
  while (b < text.size() && IsWordChar(text[b]) == word && !IsBreak(text[b])) b = mbcs::NextCharPos(text, b);
  if (b == a) b = mbcs::NextCharPos(text, a);
  return {a, b};
}

std::string UpperText(std::string_view text) {
  std::string s(text);
  mbcs::UpperAscii(s);
  return s;
}

std::string LowerText(std::string_view text) {
  std::string s(text);
  mbcs::LowerAscii(s);
  return s;
}
