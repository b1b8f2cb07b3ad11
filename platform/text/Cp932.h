// Code page 932 (Shift-JIS as the system uses it): the byte classes, stepping over whole
// characters, and conversion to UTF-8 and UTF-16 at the boundaries where text leaves the
// system (file names, the screen, the collator).
//
// Lead bytes are 0x81-0x9F and 0xE0-0xFC; a trail byte is 0x40-0x7E or 0x80-0xFC, which
// includes 'A'-'Z', 'a'-'z', '\\', '[' and '_': code scanning text must step over a lead byte
// and its trail byte together.
//
// A character is a lead byte with the byte after it, or any other single byte. A lead byte
// that ends the text stands alone. Positions passed to the stepping routines are character
// starts unless a routine says otherwise.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mbcs {

inline bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
inline bool IsTrailByte(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// Bytes of the character that starts at s[i]: 2 for a lead byte followed by a byte, else 1.
inline size_t CharLength(std::string_view s, size_t i) {
  return (i + 1 < s.size() && IsLeadByte(static_cast<unsigned char>(s[i]))) ? 2 : 1;
}

// Start of the character after the one that starts at s[i] (i < s.size()).
inline size_t NextCharPos(std::string_view s, size_t i) { return i + CharLength(s, i); }

// Start of the character that holds the byte s[i] (any i < s.size()): i, or i - 1 when s[i]
// is the second byte of a character. Looks back only over the run of lead-range bytes.
size_t CharStartAt(std::string_view s, size_t i);

// Start of the character before position i (0 < i <= s.size(), i a character start).
inline size_t PrevCharPos(std::string_view s, size_t i) { return CharStartAt(s, i - 1); }

// True when a character starts at i; 0 and s.size() are boundaries.
inline bool IsCharBoundary(std::string_view s, size_t i) { return i == 0 || i >= s.size() || CharStartAt(s, i) == i; }

// Length of the longest prefix of s made of whole characters and not longer than maxBytes:
// truncation to a byte limit that never splits a character.
size_t FitLength(std::string_view s, size_t maxBytes);

// Number of characters in s.
size_t CharCount(std::string_view s);

// Case mapping for locale 0: single-byte ASCII letters only; a trail byte is never changed.
void UpperAscii(char* s, size_t n);
void LowerAscii(char* s, size_t n);
inline void UpperAscii(std::string& s) { UpperAscii(s.data(), s.size()); }
inline void LowerAscii(std::string& s) { LowerAscii(s.data(), s.size()); }

// Converts code page 932 text to UTF-8; nullopt when the bytes are not valid code page 932.
std::optional<std::string> Cp932ToUtf8(std::string_view cp932);
// Converts UTF-8 text to code page 932; nullopt when a character has no code page 932 form
// (an accented Latin letter, say; also the yen sign, the wave dash and the other characters
// that would only become a look-alike) or the input is not valid UTF-8.
std::optional<std::string> Utf8ToCp932(std::string_view utf8);

// A text of the program written in UTF-8 where it stands in the source, in code page 932:
// converted on its first use and kept for the life of the process (the pointer stays valid
// and may be held anywhere, also by constants made before main). A text without a code page
// 932 form is a fault of the program: std::logic_error.
const char* Cp932Text(const char* utf8);

// Marks "no character" in the UTF-16 routines below (a noncharacter, never code page 932).
inline constexpr char16_t kNoChar = 0xFFFF;
// First of 256 private-use code points that stand for bytes which are not code page 932
// (U+F700 + byte); the user-defined rows of code page 932 use U+E000-U+E757, below it.
inline constexpr char16_t kInvalidByteBase = 0xF700;

// UTF-16 form of one character (1 or 2 bytes); kNoChar when the bytes are not a character.
char16_t CharToUtf16(std::string_view ch);
// Code page 932 bytes of one UTF-16 code unit; empty when it has no code page 932 form. For a
// character with two code page 932 forms (the NEC and IBM rows), the one the platform prefers.
std::string Utf16ToChar(char16_t u);
// UTF-16 form of any byte string, total and deterministic: each character converts, and each
// byte of a character that does not becomes kInvalidByteBase + byte. Appends to out.
void Cp932ToUtf16Lenient(std::string_view s, std::u16string& out);

// File-name case folding: ASCII letters to upper case, every double-byte character kept as
// it is (its trail byte is never folded). Two names that fold equal name one file.
std::string FoldFileName(std::string_view cp932);

}  // namespace mbcs
