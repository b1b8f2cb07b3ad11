/*
 * Turns a text into placed lines without drawing anything; widths come from the caller's measure
 * callback. LayoutText splits the text into paragraphs, takes out the '&' prefixes, breaks words
 * if asked, shortens lines that are too wide, and then places each line and its segments. Prefixes
 * go before anything is measured, so they take no width, and the underline travels as a byte
 * offset that is adjusted whenever a line is cut. Sums are made in 64 bits and saturated back to
 * 32.
 */
#include "platform/gui/TextLayout.h"

#include <algorithm>

#include "platform/text/Cp932.h"

namespace {

// A paragraph with its '&' prefix removed: the text and the byte position of the underlined
// character (npos when none).
struct TPrefixed {
  std::string Text;
  size_t Underline = std::string::npos;
};

// The underline position counts bytes of the output, not of the input: "S&ave" gives "Save" with
// 1. "&&" gives a plain '&', and after the first marked character later prefixes are removed
// without marking. With keep, the text stays as it is and nothing is underlined.
TPrefixed StripPrefix(std::string_view s, bool keep) {
  TPrefixed out;
  if (keep) {
    out.Text = std::string(s);
    return out;
  }
  for (size_t i = 0; i < s.size();) {
    const size_t n = mbcs::CharLength(s, i);
    if (n == 1 && s[i] == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') {
        out.Text += '&';
        i += 2;
        continue;
      }
      if (i + 1 < s.size() && out.Underline == std::string::npos) out.Underline = out.Text.size();
      ++i;  // the prefix itself is not shown; a trailing '&' is dropped
      continue;
    }
    out.Text.append(s.substr(i, n));
    i += n;
  }
  return out;
}

// Splits at CR LF, CR or LF.
std::vector<std::string_view> SplitParagraphs(std::string_view s) {
  // The views point into s, which must outlive them. A break at the end leaves an empty last
  // paragraph ("a\r\n" gives "a" and ""), and an empty text gives one empty paragraph, so there is
  // at least one line to lay out.
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t n = mbcs::CharLength(s, i);
    if (n == 1 && (s[i] == '\r' || s[i] == '\n')) {
      out.push_back(s.substr(start, i - start));
      size_t next = i + 1;
      if (s[i] == '\r' && next < s.size() && s[next] == '\n') ++next;
      i = start = next;
      continue;
    }
    i += n;
  }
  out.push_back(s.substr(start));
  return out;
}

struct TTabbing {
  bool Expand = false;
  int32_t Stop = 0;  // pixels between tab stops (> 0)
};

// Width of a line, tabs expanded from the line's start.
int32_t LineWidth(std::string_view line, const TTabbing& tabs, const TMeasureText& measure) {
  if (!tabs.Expand || line.find('\t') == std::string_view::npos) return measure(line);
  int64_t x = 0;
  size_t start = 0;
  // Runs one step past the end so that the piece after the last tab is measured too. Looking at
  // single bytes is enough, since a tab cannot be the second byte of a double-byte character.
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == '\t') {
      x += measure(line.substr(start, i - start));
      // Moves to the next stop strictly to the right: with stops every 40 pixels, 25 goes to 40,
      // and 40 goes to 80.
      if (i < line.size()) x = (x / tabs.Stop + 1) * tabs.Stop;
      start = i + 1;
    }
  }
  return SaturateInt(x);
}

// The segments of a line placed from left.
std::vector<TTextSegment> Segments(std::string_view line, int32_t left, const TTabbing& tabs, const TMeasureText& measure) {
  std::vector<TTextSegment> out;
  if (!tabs.Expand || line.find('\t') == std::string_view::npos) {
    out.push_back({std::string(line), left});
    return out;
  }
  // x is relative to the line's start and must advance exactly as in LineWidth, or the drawn
  // pieces would not match the measured width. With left 10, stops every 40 and an "a" 7 wide,
  // "a\tb" puts "a" at 10 and "b" at 50.
  int64_t x = 0;
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == '\t') {
      std::string_view piece = line.substr(start, i - start);
      if (!piece.empty()) out.push_back({std::string(piece), SaturateInt(left + x)});
      x += measure(piece);
      if (i < line.size()) x = (x / tabs.Stop + 1) * tabs.Stop;
      start = i + 1;
    }
  }
  return out;
}

// Breaks a paragraph into lines no wider than width where it can. Blanks at a break are dropped;
// a piece that cannot be broken and is wider than the width stands alone on its line.
std::vector<std::pair<size_t, size_t>> BreakWords(std::string_view p, int32_t width, const TTabbing& tabs,
                                                  const TMeasureText& measure) {
  std::vector<std::pair<size_t, size_t>> lines;  // byte ranges [begin, end)
  // Pieces: runs of non-blank single-byte characters, single double-byte characters, runs of
  // blanks.
  struct TPiece {
    size_t Begin, End;
    bool Blank;
  };
  // Cutting the paragraph into pieces first leaves the loop below one question per piece: does it
  // still fit? Each double-byte character is its own piece, which allows a break on either side of
  // it.
  std::vector<TPiece> pieces;
  for (size_t i = 0; i < p.size();) {
    const size_t n = mbcs::CharLength(p, i);
    if (n == 2) {
      pieces.push_back({i, i + 2, false});
      i += 2;
      continue;
    }
    const bool blank = p[i] == ' ' || p[i] == '\t';
    size_t j = i + 1;
    while (j < p.size() && mbcs::CharLength(p, j) == 1 && ((p[j] == ' ' || p[j] == '\t') == blank)) ++j;
    pieces.push_back({i, j, blank});
    i = j;
  }
  if (pieces.empty()) {
    // An empty paragraph still takes up one line.
    lines.push_back({0, 0});
    return lines;
  }
  size_t lineBegin = std::string::npos;
  size_t lineEnd = 0;  // end of the last non-blank piece on the line
  for (const TPiece& piece : pieces) {
    if (lineBegin == std::string::npos) {
      if (piece.Blank) continue;  // a line does not start with blanks
      lineBegin = piece.Begin;
      lineEnd = piece.End;
      continue;
    }
    if (piece.Blank) continue;  // kept between words; decided by the next word
    // Measures from the line's start rather than adding up piece widths, so the blanks between and
    // the tab stops count correctly.
    const int32_t w = LineWidth(p.substr(lineBegin, piece.End - lineBegin), tabs, measure);
    if (w <= width) {
      lineEnd = piece.End;
      continue;
    }
    // The line ends at its last word, which drops the blanks before the break. If only two
    // characters fit, "ab  cd" gives [0, 2) and [4, 6). The new line takes its first piece without
    // a width check, so a piece that is too wide still makes progress.
    lines.push_back({lineBegin, lineEnd});
    lineBegin = piece.Begin;
    lineEnd = piece.End;
  }
  if (lineBegin == std::string::npos) {
    lines.push_back({0, 0});  // blanks only
  } else {
    lines.push_back({lineBegin, lineEnd});
  }
  return lines;
}

}  // namespace

std::string EllipsisText(std::string_view text, int32_t maxWidth, const TMeasureText& measure) {
  if (measure(text) <= maxWidth) return std::string(text);
  // Longest start whose width with the ellipsis fits; found by walking forward.
  size_t best = 0;
  // Stops at the first start that is too wide. With 10 pixels per character and a limit of 60,
  // "abcdefgh" becomes "abc...". If not even one character fits, the result is "..." alone, which
  // may be wider than maxWidth.
  for (size_t i = 0; i < text.size();) {
    const size_t next = mbcs::NextCharPos(text, i);
    std::string candidate(text.substr(0, next));
    candidate += "...";
    if (measure(candidate) > maxWidth) break;
    best = next;
    i = next;
  }
  std::string out(text.substr(0, best));
  out += "...";
  return out;
}

TTextLayout LayoutText(std::string_view text, const TRect& rect, uint32_t flags, const TTextMetric& metric,
                       const TMeasureText& measure, const TDrawTextParams& params) {
  TTextLayout layout;
  layout.LineHeight = metric.Height + ((flags & DT_EXTERNALLEADING) ? metric.ExternalLeading : 0);
  if (layout.LineHeight < 1) layout.LineHeight = 1;

  TTabbing tabs;
  tabs.Expand = (flags & DT_EXPANDTABS) != 0;
  // At least 1, because the tab arithmetic divides by it. The default 8 with an average width of 6
  // gives a stop every 48 pixels.
  tabs.Stop = std::max<int32_t>(1, SaturateInt(int64_t{std::max(1, params.TabLength)} * std::max(1, metric.AveCharWidth)));

  const int32_t left = SaturateInt(int64_t{rect.Left} + params.LeftMargin);
  const int32_t right = SaturateInt(int64_t{rect.Right} - params.RightMargin);
  // Margins wider than the rectangle leave a width of 0, not a negative one.
  const int32_t available = std::max(0, SaturateInt(int64_t{right} - left));
  const bool singleLine = (flags & DT_SINGLELINE) != 0;
  const bool wordBreak = (flags & DT_WORDBREAK) != 0 && !singleLine;
  const bool ellipsis = (flags & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS)) != 0;

  // The lines as text with their underline position.
  struct TRawLine {
    std::string Text;
    size_t Underline;
  };
  std::vector<TRawLine> raw;
  std::vector<std::string_view> paragraphs;
  if (singleLine) {
    // A single line is not split at CR or LF, and word breaking is off for it as well.
    paragraphs.push_back(text);
  } else {
    paragraphs = SplitParagraphs(text);
  }
  for (std::string_view para : paragraphs) {
    TPrefixed p = StripPrefix(para, (flags & DT_NOPREFIX) != 0);
    if (!wordBreak) {
      raw.push_back({p.Text, p.Underline});
      continue;
    }
    for (auto [b, e] : BreakWords(p.Text, available, tabs, measure)) {
      size_t u = std::string::npos;
      // Rebases the mark to the line that holds it: in "ab cd" with the mark at 3, the line [3, 5)
      // gets 0. Lines without the marked character get none.
      if (p.Underline != std::string::npos && p.Underline >= b && p.Underline < e) u = p.Underline - b;
      raw.push_back({p.Text.substr(b, e - b), u});
    }
  }

  int64_t maxWidth = 0;
  int32_t y = rect.Top;
  for (TRawLine& r : raw) {
    if (ellipsis && LineWidth(r.Text, tabs, measure) > available) {
      r.Text = EllipsisText(r.Text, available, measure);
      // Drops a mark that falls on the dots or was cut away: in "abc..." a mark at 2 stays, one at
      // 3 goes.
      if (r.Underline != std::string::npos && r.Underline + 3 >= r.Text.size()) r.Underline = std::string::npos;
    }
    TTextLine line;
    line.Width = LineWidth(r.Text, tabs, measure);
    maxWidth = std::max<int64_t>(maxWidth, line.Width);
    int64_t x = left;
    if (flags & DT_CENTER) {
      // A line wider than the space sticks out on both sides: 120 in 100 starts 10 left of the
      // margin. DT_CENTER wins over DT_RIGHT.
      x = left + (int64_t{available} - line.Width) / 2;
    } else if (flags & DT_RIGHT) {
      x = int64_t{right} - line.Width;
    }
    line.Left = SaturateInt(x);
    line.Y = y;
    line.Segments = Segments(r.Text, line.Left, tabs, measure);
    if (r.Underline != std::string::npos && r.Underline < r.Text.size()) {
      // The length covers both bytes of a double-byte character, so the whole character is
      // underlined.
      const size_t n = mbcs::CharLength(r.Text, r.Underline);
      line.UnderlineX = SaturateInt(x + LineWidth(std::string_view(r.Text).substr(0, r.Underline), tabs, measure));
      line.UnderlineWidth = measure(std::string_view(r.Text).substr(r.Underline, n));
    }
    layout.Lines.push_back(std::move(line));
    y = SaturateInt(int64_t{y} + layout.LineHeight);
  }

  const int32_t total = SaturateInt(int64_t{layout.LineHeight} * static_cast<int64_t>(layout.Lines.size()));
  layout.Result = total;
  // Vertical alignment applies to a single line only. With a rectangle 40 high and a line of 16,
  // DT_VCENTER moves it down 12 and answers 28; DT_BOTTOM moves it down 24 and answers 40.
  if (singleLine && !layout.Lines.empty() && (flags & (DT_VCENTER | DT_BOTTOM))) {
    int64_t offset = 0;
    if (flags & DT_VCENTER) {
      offset = (int64_t{rect.Height()} - layout.LineHeight) / 2;
    } else {
      offset = int64_t{rect.Height()} - layout.LineHeight;
    }
    for (TTextLine& line : layout.Lines) line.Y = SaturateInt(line.Y + offset);
    layout.Result = SaturateInt(offset + layout.LineHeight);
  }
  layout.CalcRect = rect;
  // Left and top stay put, and the size comes from the widest line and the total height, whatever
  // the alignment: left 10, margins 2 and 3 and a widest line of 50 give a right edge of 65.
  layout.CalcRect.Right = SaturateInt(int64_t{rect.Left} + params.LeftMargin + maxWidth + params.RightMargin);
  layout.CalcRect.Bottom = SaturateInt(int64_t{rect.Top} + total);
  return layout;
}
