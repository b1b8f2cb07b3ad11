// Locale-aware comparison and case mapping of code page 932 text.
//
// Locale 0 ("ANSI Standard") compares bytes, unsigned, a shorter string before a longer one
// it begins, and maps the case of single-byte ASCII letters only.
//
// Any other locale id collates through ICU: the id names an ICU locale (IcuLocaleName, then
// ICU's own table of ids, then the root collation for an id neither knows). Text converts to
// UTF-16 character by character; a byte that is not code page 932 becomes a private-use code
// point of its own value, so such strings still compare deterministically: their invalid
// bytes sort after every character and among themselves by byte value.
//
// What the flags mean here:
//  - case counts unless kIgnoreCase is given; ignoring case compares the strings upper-cased
//    by MapCaseLocale, so it agrees with keys the engine upper-cases for case-insensitive
//    indexes.
//  - kStringSort: punctuation and symbols are significant characters and sort before letters
//    and digits (ICU's non-ignorable order).
//  - kIgnoreNonSpace: code page 932 has no combining marks, so there is nothing for it to
//    ignore; letters that carry a mark (が, ё) are letters of their own and stay distinct.
//  - beyond the collation's levels, strings compare equal only when they are the same bytes
//    (ICU identical strength, then the bytes): kana type, width and voicing all count, and
//    the NEC and IBM forms of one character differ by their bytes, so the order is total and
//    equality under a locale never merges two different keys or words of a filter.
// The order is ICU's for the locale: in Japanese, kana (hiragana before katakana of the same
// sound) before kanji.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mbcs {

// Comparison flags, with the values the engine passes.
inline constexpr uint32_t kIgnoreCase = 0x0001;                          // case does not count
inline constexpr uint32_t kIgnoreNonSpace = 0x0002;                      // see above
inline constexpr uint32_t kStringSort = 0x1000;                          // symbols significant
inline constexpr uint32_t kCompareCase = kStringSort | kIgnoreNonSpace;  // 0x1002
inline constexpr uint32_t kCompareNoCase = kCompareCase | kIgnoreCase;   // 0x1003

// Case-mapping flags.
inline constexpr uint32_t kLowerCase = 0x0100;
inline constexpr uint32_t kUpperCase = 0x0200;

// Compares a and b under a locale: -1, 0 or 1. Never fails; any bytes compare.
int CompareLocale(uint32_t locale, uint32_t flags, std::string_view a, std::string_view b);

// CompareLocale(locale, flags, a, b) == 0, without collating: under every locale two
// strings are equal exactly when their bytes are, or their upper-cased bytes when ignoring
// case. For the hot loops of pattern matching.
bool EqualLocale(uint32_t locale, uint32_t flags, std::string_view a, std::string_view b);

// Maps s[0..n) to upper case (kUpperCase) or lower case (kLowerCase) in place, whole
// characters only. A character changes only to one of the same byte length, so the text
// keeps its length; one whose other case has no code page 932 form of that length keeps its
// locale-independent mapping when that has one, else stays as it is (Turkish dotted and
// dotless i, say). Under locale 0 only single-byte ASCII letters change.
void MapCaseLocale(uint32_t locale, uint32_t flags, char* s, size_t n);
inline void MapCaseLocale(uint32_t locale, uint32_t flags, std::string& s) { MapCaseLocale(locale, flags, s.data(), s.size()); }

}  // namespace mbcs
