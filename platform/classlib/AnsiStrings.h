// The class library's string comparison, case mapping, trimming and quoting for code page
// 932 text, as the user's (Japanese) locale does them: letters are folded only where they
// stand as single-byte characters, never where a byte is the trail byte of a double-byte
// character, and the order is that of the bytes after folding.
#pragma once

#include <string>
#include <string_view>

// -1, 0 or 1 as a orders before, equal to or after b, ignoring the case of single-byte
// letters (both sides folded to upper case, then compared as unsigned bytes).
int AnsiCompareText(std::string_view a, std::string_view b);
// -1, 0 or 1 comparing the bytes as they are.
int AnsiCompareStr(std::string_view a, std::string_view b);
inline bool AnsiSameText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b) == 0; }
inline bool AnsiSameStr(std::string_view a, std::string_view b) { return a == b; }
inline int CompareText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b); }
inline bool SameText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b) == 0; }

// Single-byte 'a'-'z' to upper case (or 'A'-'Z' to lower case); double-byte characters are
// copied unchanged.
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
inline std::string UpperCase(std::string_view s) { return AnsiUpperCase(s); }
inline std::string LowerCase(std::string_view s) { return AnsiLowerCase(s); }

// Without leading and/or trailing bytes of code 32 and below (blanks and control characters;
// never part of a double-byte character, whose bytes are all above 0x3F).
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// s between two quote characters, every quote character inside doubled.
std::string AnsiQuotedStr(std::string_view s, char quote);
inline std::string QuotedStr(std::string_view s) { return AnsiQuotedStr(s, '\''); }

// Reads a quoted text that starts at s[pos] (which must be the quote character): the text up
// to the closing quote with doubled quotes made single. pos is left after the closing quote,
// or at the end when the text has none (the rest is then taken). Returns an empty string and
// leaves pos unchanged when s[pos] is not the quote.
std::string AnsiExtractQuotedStr(std::string_view s, size_t& pos, char quote);
