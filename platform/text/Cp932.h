// Code page 932 (Shift-JIS as the system uses it): the byte classes, and conversion to and
// from UTF-8 at the boundaries where text leaves the system (file names, the screen).
//
// Lead bytes are 0x81-0x9F and 0xE0-0xFC; a trail byte is 0x40-0x7E or 0x80-0xFC, which
// includes 'A'-'Z', 'a'-'z', '\\', '[' and '_': code scanning text must step over a lead byte
// and its trail byte together.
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

// Converts code page 932 text to UTF-8; nullopt when the bytes are not valid code page 932.
std::optional<std::string> Cp932ToUtf8(std::string_view cp932);
// Converts UTF-8 text to code page 932; nullopt when a character has no code page 932 form
// (an accented Latin letter, say) or the input is not valid UTF-8.
std::optional<std::string> Utf8ToCp932(std::string_view utf8);

// File-name case folding: ASCII letters to upper case, every double-byte character kept as
// it is (its trail byte is never folded). Two names that fold equal name one file.
std::string FoldFileName(std::string_view cp932);

}  // namespace mbcs
