// The text side of the edit controls, without windows: where a text breaks into lines (hard
// breaks at CR LF, soft breaks by word wrapping to a width), word boundaries for Ctrl+arrows
// and double clicks, and the normalising of line breaks. Positions are byte offsets into code
// page 932 text and always fall between whole characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One line as the edit shows it: the bytes Start .. End are its characters; Next is where the
// following line starts (End + 2 after a CR LF, End after a soft break, End for the last line).
struct TEditLine {
  size_t Start = 0;
  size_t End = 0;
  size_t Next = 0;
  bool HardBreak = false;  // the line ends with CR LF

  friend bool operator==(const TEditLine&, const TEditLine&) = default;
};

// Width in pixels of a piece of one line.
using TEditMeasure = std::function<int32_t(std::string_view)>;

// The lines of a text. Single-line text is one line (line breaks inside it are shown as they
// are). Multi-line text breaks at every CR LF; with wrapWidth > 0 a line wider than that also
// breaks after the last blank that fits, or before a double-byte character, or (a word longer
// than the width) between characters; a line never breaks inside a character and always holds
// at least one. There is always at least one line.
std::vector<TEditLine> BreakEditLines(std::string_view text, bool multiLine, int32_t wrapWidth,
                                      const TEditMeasure& measure);

// The index of the line that shows position pos: the last line whose Start is at or before pos
// (so a position at a soft break belongs to the line after it).
size_t LineOfPosition(const std::vector<TEditLine>& lines, size_t pos);

// Every CR LF, lone CR and lone LF becomes CR LF (multi-line edits keep only CR LF breaks).
std::string NormalizeLineBreaks(std::string_view text);
// The text up to its first CR or LF (what a single-line edit takes from pasted lines).
std::string_view FirstLine(std::string_view text);

// Word boundaries: a word is a run of characters other than blanks, tabs and line breaks
// (a double-byte character counts as a word character).
// The start of the word before pos (skipping blanks first); 0 at the beginning.
size_t PreviousWordStart(std::string_view text, size_t pos);
// The start of the next word after pos (skipping the rest of the current word and the blanks);
// text.size() at the end.
size_t NextWordStart(std::string_view text, size_t pos);
// The word (or run of blanks) holding the character at pos: [first, second).
std::pair<size_t, size_t> WordAt(std::string_view text, size_t pos);

// Case mapping of typed text for ES_UPPERCASE / ES_LOWERCASE: single-byte letters only.
std::string UpperText(std::string_view text);
std::string LowerText(std::string_view text);
