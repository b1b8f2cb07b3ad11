// The engine's text toolkit: locale comparison and case mapping, the LIKE and wildcard
// matchers, the lexers' character classes, character sets, the string routines of the
// expression function library, and the path routines that normalise table and directory
// names.
//
// Text is code page 932 bytes. Every routine that scans text steps over whole characters,
// under every locale id, 0 included: the trail byte of ア (83 41) is never taken for 'A', nor
// that of ソ (83 5C) for a backslash. Counts and positions are bytes (1-based where a routine
// says so); a routine that cuts text to a byte count never splits a character.
//
// Three forms of string, as the callers hold them: std::string for reference-counted
// strings; short strings (names and paths, at most 255 bytes), also std::string, which every
// short-string result respects (ToShortString); and NUL-terminated buffers of the expression
// engine, passed as char* where a routine changes them in place and as std::string_view
// otherwise. Results that the expression engine copies into its value buffers come back as
// std::string; the caller fits them to its buffer with mbcs::FitLength.
//
// Paths use '/' as the delimiter: "Backslash" in a routine's name stands for that delimiter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- Short strings ------------------------------------------------------------------------

inline constexpr size_t kMaxShortString = 255;  // bytes of a short string

// s cut to at most 255 bytes at a character boundary.
std::string ToShortString(std::string_view s);

// ---- Locale comparison and case mapping ---------------------------------------------------
// Locale 0 compares unsigned bytes and maps single-byte ASCII letters only; any other id goes
// through the platform's collation (platform/text/Collation.h).

// Compares two NUL-terminated strings: -1, 0 or 1. With n not 0, at most the first n bytes of
// each take part, and never a byte after a terminator.
int LocaleCompare(uint32_t locale, const char* a, const char* b, bool ignoreCase, size_t n = 0);
// Compares two whole strings.
int LocaleCompare(uint32_t locale, std::string_view a, std::string_view b, bool ignoreCase);

// Upper- or lower-cases a NUL-terminated string, or a std::string, in place; its length in
// bytes never changes.
void LocaleUpper(uint32_t locale, char* s);
void LocaleLower(uint32_t locale, char* s);
void LocaleUpper(uint32_t locale, std::string& s);
void LocaleLower(uint32_t locale, std::string& s);

// Compares two characters, both bytes of a double-byte one at every locale: -1, 0 or 1.
// a and b hold one character each (an empty view stands for the terminator).
int CompareCharsLocale(uint32_t locale, std::string_view a, std::string_view b);
// The same for the characters that start at a and b in NUL-terminated text (a lead byte
// followed by the terminator is a character of its own).
int CompareCharsLocale(uint32_t locale, const char* a, const char* b);

// Case-insensitive comparison under the user's default locale (Japanese): 0 when equal.
int SameShortText(std::string_view a, std::string_view b);

// True when both lists hold the same number of strings and each pair at one index compares
// equal ignoring case under the locale. False when exactly one list is null; true when both
// are.
bool SameStringLists(uint32_t locale, const std::vector<std::string>* a, const std::vector<std::string>* b);

// ---- Pattern matching ---------------------------------------------------------------------

// SQL LIKE: '%' matches any run of characters (the empty one too), '_' any one character; the
// first character of escape, when escape is not empty, makes the pattern character after it
// literal (an escape that ends the pattern matches nothing). Characters compare whole and
// case-sensitively under the locale.
bool MatchLike(uint32_t locale, std::string_view text, std::string_view pattern, std::string_view escape);

// Wildcard match of short strings: '*' (or '%' in percent mode) matches any run of characters,
// in percent mode '_' matches one character, and escape (when not empty) makes the character
// after it literal. Characters compare under the user's default locale, case-sensitively or
// not. A pattern made only of wildcards matches the empty text; any other pattern needs text.
bool MatchWildcard(std::string_view text, std::string_view pattern, bool percentMode, std::string_view escape, bool caseSensitive);

// ---- Character classes of the lexers (bytes) ----------------------------------------------

bool IsIdentStart(char c);      // A-Z, a-z, '_', bytes 128 to 254
bool IsDigitChar(char c);       // 0-9
bool IsIdentChar(char c);       // IsIdentStart or IsDigitChar
bool IsIdentExtraChar(char c);  // '!', '$', '@'
bool IsOperatorChar(char c);    // * + , - . / : ; < = > \ `

// ---- Bits and character sets --------------------------------------------------------------

// Bit n (0-31) of a mask; bits from 32 on are never set.
bool BitIsSet(uint32_t mask, unsigned n);
// Sets or clears bit n (0-31); nothing for n from 32 on.
void SetBitTo(uint32_t& mask, unsigned n, bool on);

// A set of byte values: bit (c mod 8) of byte (c div 8) is set when c is a member.
using TCharSet = std::array<uint8_t, 32>;

inline bool CharInSet(const TCharSet& set, unsigned char c) { return (set[c >> 3] >> (c & 7)) & 1; }
// The set of the bytes of s.
TCharSet StringToCharSet(std::string_view s);
// The members 1 to 255 in byte order (0 is never listed).
std::string CharSetToString(const TCharSet& set);

// ---- String routines ----------------------------------------------------------------------

// Separator (a single-byte character) absent: token = s and s becomes empty. Otherwise
// token = the text before its first occurrence and s = the text after it.
void SplitFirst(std::string& s, char separator, std::string& token);
// Clears the list, then adds the blank-separated words of text: two blanks in a row give an
// empty word, a trailing blank none.
void SplitWords(std::string_view text, std::vector<std::string>& list);

// s with c put before it until it is width bytes long (unchanged when already as long).
std::string PadLeft(std::string_view s, size_t width, char c);
// The first n bytes, the last n bytes, or n bytes from the 1-based start; only the whole
// characters within that byte range.
std::string CopyLeft(std::string_view s, size_t n);
std::string CopyTail(std::string_view s, size_t n);
std::string CopyMid(std::string_view s, size_t start, size_t n);
// 1-based position of the first or the last occurrence of sub at a character start; 0 when
// absent or when sub is empty.
size_t PosStr(std::string_view sub, std::string_view s);
size_t LastPosStr(std::string_view sub, std::string_view s);
// s without any CR or LF byte.
std::string RemoveLineBreaks(std::string_view s);
// Scanning from the last character back to the second: wherever two equal quote characters
// stand together, one goes and the scan skips the pair. quote '"' undoes doubled double
// quotes, '\'' doubled single quotes, any other value both kinds.
std::string UnescapeQuotes(char quote, std::string_view s);

// ---- Routines of the expression function library -----------------------------------------

// In place on NUL-terminated text: every leading, every trailing, or both, occurrence of the
// single-byte character c removed.
void StrTrimLeftChar(char* s, char c);
void StrTrimRightChar(char* s, char c);
void StrTrimChar(char* s, char c);
// The first or the last n bytes of s, whole characters only.
std::string StrLeftChars(std::string_view s, size_t n);
std::string StrRightChars(std::string_view s, size_t n);
// s written n times (n below 2 gives one copy), cut at a character boundary to maxBytes.
std::string StrRepeat(std::string_view s, int32_t n, size_t maxBytes);
// 1-based position of sub in s at a character start; 0 when absent or when sub is empty.
size_t StrPosition(std::string_view sub, std::string_view s);
// Number of non-overlapping occurrences, the search going on after each match; 0 for an
// empty sub.
size_t StrOccurs(std::string_view sub, std::string_view s);
// Length of s after every oldText is replaced by newText.
size_t StrReplacedLength(std::string_view oldText, std::string_view newText, std::string_view s);
// s with every non-overlapping oldText replaced by newText, left to right; a plain copy when
// oldText is empty or equals newText.
std::string StrReplaceAll(std::string_view oldText, std::string_view newText, std::string_view s);

// ---- Path routines (short strings) --------------------------------------------------------
// Each routine that trims drops leading and trailing bytes of code 32 and below.

// Every '\\' that is a character of its own (not the trail byte of ソ, say) becomes '/':
// the one normalisation of a path received from a caller, SQL or the network.
std::string FixPathDelimiters(std::string_view path);
// Trimmed; a '/' appended unless empty or already ending in '/'.
std::string AddTrailingBackslash(std::string_view path);
// Trimmed; one final '/' removed.
std::string RemoveTrailingBackslash(std::string_view path);
// Trimmed; one leading '/' removed.
std::string RemoveLeadingBackslash(std::string_view path);
// The one-delimiter removals repeated until none is left; StripBackslashes does leading, then
// trailing.
std::string StripTrailingBackslashes(std::string_view path);
std::string StripLeadingBackslashes(std::string_view path);
std::string StripBackslashes(std::string_view path);
// True when the name has a drive or directory part: a ':', '/' or '\\' character.
bool HasPathPart(std::string_view name);
// True when the path, delimiters normalised and stripped, is "Memory" in any case.
bool IsMemoryPath(std::string_view path);
// When the last '.' stands after the last '/' and ext is empty or equals the extension (dot
// included, ignoring case): name without its extension; otherwise name unchanged.
std::string RemoveFileExt(std::string_view name, std::string_view ext);
// RemoveFileExt of the part after the last '/' or ':'.
std::string FileNameNoExt(std::string_view path, std::string_view ext);
// The trimmed name; its extension replaced by newExt when it equals expected (ignoring case),
// otherwise newExt appended.
std::string ForceFileExt(std::string_view name, std::string_view expected, std::string_view newExt);

// ---- Scrambling ---------------------------------------------------------------------------

// XORs each of count bytes with key A and key B, then adds one to key A and takes one from
// key B (mod 256). Applying it twice with the same keys restores the bytes.
void XorScramble(uint8_t* buffer, uint16_t count, uint8_t keyA, uint8_t keyB);
// The two start-value pairs that tables of format versions 0 to 5 were scrambled with: the
// header pair over the password and the description, the data pair over everything else.
struct TScrambleKeys {
  uint8_t A;  // key A's start value
  uint8_t B;  // key B's start value
};
inline constexpr TScrambleKeys OldHeaderScrambleKeys{0x5D, 0xA7};
inline constexpr TScrambleKeys OldDataScrambleKeys{0x3B, 0xC9};
