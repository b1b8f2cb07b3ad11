/*
 * Pins down the string routines with tables of inputs and expected results, over plain ASCII and
 * code page 932 text. S() converts UTF-8 literals to 932 bytes, which lets the cases use
 * characters whose second byte equals an ASCII character, such as ソ (83 5C) and ア (83 41). A
 * routine that walks bytes instead of characters gives a wrong answer on them. The two pattern
 * matchers are also compared with Reference, a small recursive matcher that takes its input from
 * Chars and Tokens. The tests share only constants and helpers without state, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/StringRoutines.h"
#include "platform/text/Cp932.h"

namespace {

// These are Windows locale identifiers. The tests also pass 0, which selects plain comparison by
// byte value instead of a language's order.
constexpr uint32_t kJapanese = 0x0411;
constexpr uint32_t kEnglishUS = 0x0409;

// Code page 932 text written as UTF-8 in the tests.
std::string S(const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); }

// ---- Locale comparison and case mapping ---------------------------------------------------

TEST(StringRoutinesTest, LocaleCompareTable) {
  // The same pair can order differently by locale: by bytes 'a' (61) is above 'A' (41) and gives
  // 1, while US English puts lower case first and gives -1. The Japanese rows order kana by sound,
  // hiragana before katakana of the same sound, and kanji after them. So ア comes before い although
  // its bytes (83 41) are higher than 82 A2.
  struct Case {
    uint32_t locale;
    std::string a, b;
    bool ignoreCase;
    int expected;
  } cases[] = {
      {0, "abc", "abc", false, 0},
      {0, "abc", "abd", false, -1},
      {0, "ab", "abc", false, -1},
      {0, "abc", "ABC", false, 1},
      {0, "abc", "ABC", true, 0},
      {0, "\xB1", "a", false, 1},  // bytes compare unsigned
      {0, S("ア"), S("イ"), false, -1},
      {kEnglishUS, "abc", "ABC", true, 0},
      {kEnglishUS, "abc", "ABC", false, -1},
      {kEnglishUS, "a", "B", false, -1},
      {kJapanese, S("ａｂｃ"), S("ＡＢＣ"), true, 0},
      {kJapanese, S("あ"), S("ア"), false, -1},
      {kJapanese, S("ア"), S("い"), false, -1},
      {kJapanese, S("い"), S("亜"), false, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocaleCompare(c.locale, c.a, c.b, c.ignoreCase), c.expected) << c.locale << " " << c.a << " " << c.b;
    // Swapping the operands must negate the result, which a sort relies on. This call also passes
    // NUL-terminated pointers where the one above passes strings.
    EXPECT_EQ(LocaleCompare(c.locale, c.b.c_str(), c.a.c_str(), c.ignoreCase), -c.expected) << c.locale << " " << c.b << " " << c.a;
  }
}

TEST(StringRoutinesTest, LocaleCompareOverACount) {
  // The count limits the comparison to the first two characters, so the differing third is not
  // reached.
  EXPECT_EQ(LocaleCompare(0, "abc", "abd", false, 2), 0);
  EXPECT_EQ(LocaleCompare(0, "abc", "ABD", true, 2), 0);
  EXPECT_EQ(LocaleCompare(kJapanese, "abc", "abd", false, 2), 0);
  EXPECT_EQ(LocaleCompare(kJapanese, "abc", "abd", false, 3), -1);
  // A count longer than the text is allowed: "ab" ends first and therefore sorts below "abc".
  EXPECT_EQ(LocaleCompare(0, "ab", "abc", false, 3), -1);
  // Bytes after the terminators are not compared, however large the count.
  const char a[] = "ab\0XYZ";
  const char b[] = "ab\0QRS";
  for (uint32_t locale : {0u, kJapanese}) {
    // sizeof a is 7: two letters, the inner NUL, three more letters and the closing NUL. A
    // comparison that trusted the count would reach X against Q and return nonzero.
    EXPECT_EQ(LocaleCompare(locale, a, b, false, sizeof a), 0) << locale;
    EXPECT_EQ(LocaleCompare(locale, a, b, true, sizeof a), 0) << locale;
  }
}

TEST(StringRoutinesTest, CaseMappingOfCp932Text) {
  struct Case {
    uint32_t locale;
    bool upper;
    const char* in;
    const char* out;
  } cases[] = {
      {0, true, "abcソdefア", "ABCソDEFア"},  // ソ = 83 5C, ア = 83 41: trail bytes untouched
      {0, true, "ａｂｃ", "ａｂｃ"},            // locale 0: single-byte letters only
      {0, false, "ABCアZ", "abcアz"},
      {kJapanese, true, "abcａｂｃソ", "ABCＡＢＣソ"},
      {kJapanese, false, "ABCＡＢＣ", "abcａｂｃ"},
      {kJapanese, true, "αω яё", "ΑΩ ЯЁ"},
      {kJapanese, true, "機械稼働時間", "機械稼働時間"},
      {kEnglishUS, true, "Tab1", "TAB1"},
  };
  for (const Case& c : cases) {
    // The mapping changes the string in place, so each case starts from a fresh conversion.
    std::string s = S(c.in);
    if (c.upper) {
      LocaleUpper(c.locale, s);
    } else {
      LocaleLower(c.locale, s);
    }
    EXPECT_EQ(s, S(c.out)) << c.in;
    // The NUL-terminated form maps in place to the same bytes.
    const std::string in = S(c.in);
    // The pointer form writes into its argument, so it needs a writable copy. The 0 added below
    // marks its end, as the vector holds none by itself.
    std::vector<char> buf(in.begin(), in.end());
    buf.push_back(0);
    if (c.upper) {
      LocaleUpper(c.locale, buf.data());
    } else {
      LocaleLower(c.locale, buf.data());
    }
    EXPECT_EQ(std::string(buf.data()), S(c.out)) << c.in;
  }
}

TEST(StringRoutinesTest, CharactersCompareWhole) {
  // At locale 0 both bytes count: ア (83 41) and イ (83 43) differ.
  EXPECT_EQ(CompareCharsLocale(0, S("ア"), S("イ")), -1);
  // The lead bytes are equal (83), so the order comes from the trail bytes 43 and 41. Comparing
  // first bytes alone would give 0.
  EXPECT_EQ(CompareCharsLocale(0, S("イ"), S("ア")), 1);
  EXPECT_EQ(CompareCharsLocale(0, S("ア"), S("ア")), 0);
  EXPECT_EQ(CompareCharsLocale(kJapanese, S("ア"), S("イ")), -1);
  // Case counts here: the Japanese order puts 'a' before 'A', the reverse of their byte values.
  EXPECT_EQ(CompareCharsLocale(kJapanese, "a", "A"), -1);
  // Pointer form: a lead byte before the terminator stands alone; the terminator is least.
  EXPECT_EQ(CompareCharsLocale(0, S("アx").c_str(), S("イx").c_str()), -1);
  // The literal on the left holds a lone lead byte and then the terminator. The terminator must
  // not be taken as its trail byte, and the lone byte sorts below the complete character.
  EXPECT_EQ(CompareCharsLocale(0, "\x83", "\x83\x41"), -1);
  EXPECT_EQ(CompareCharsLocale(0, "", "a"), -1);
  // Half a character has no place in a language's order, yet it must still compare equal to
  // itself.
  EXPECT_EQ(CompareCharsLocale(kJapanese, "\x83", "\x83"), 0);
}

TEST(StringRoutinesTest, SameTextAndLists) {
  // Zero means the same text here, as in a comparison, whereas SameStringLists below returns true
  // for a match. Case is ignored, for full-width letters too.
  EXPECT_EQ(SameShortText("Memory", "MEMORY"), 0);
  EXPECT_EQ(SameShortText(S("ｍｅｍｏ"), S("ＭＥＭＯ")), 0);
  EXPECT_NE(SameShortText("Memo", "Memory"), 0);
  std::vector<std::string> a = {"Apple", "b"};
  std::vector<std::string> b = {"APPLE", "B"};
  std::vector<std::string> c = {"APPLE"};
  std::vector<std::string> d = {"Apple", "c"};
  // Lists match when they have the same length and their items agree pair by pair, ignoring case.
  EXPECT_TRUE(SameStringLists(kEnglishUS, &a, &b));
  EXPECT_TRUE(SameStringLists(0, &a, &b));
  EXPECT_FALSE(SameStringLists(0, &a, &c));
  EXPECT_FALSE(SameStringLists(0, &a, &d));
  // A null list differs from a list that exists, whichever side it is on; two nulls count as the
  // same.
  EXPECT_FALSE(SameStringLists(0, &a, nullptr));
  EXPECT_FALSE(SameStringLists(0, nullptr, &a));
  EXPECT_TRUE(SameStringLists(0, nullptr, nullptr));
}

// ---- Pattern matching ---------------------------------------------------------------------

struct LikeCase {
  uint32_t locale;
  std::string text;
  std::string pattern;
  // An empty string means that the pattern has no escape character, so a backslash in it is then
  // an ordinary character.
  std::string escape;
  bool expected;
};

TEST(StringRoutinesTest, MatchLikeTable) {
  const std::string aiu = S("アイウ");  // 83 41 83 43 83 45
  // An escape makes the next pattern character literal: with "\\" as escape, a\%b matches a%b but
  // not axb. The rows with 亜亜 need character boundaries: its bytes are 88 9F 88 9F, so a byte
  // search would find 9F 88 at the second byte, half in one character and half in the next.
  const LikeCase cases[] = {
      {0, "abc", "a%", "", true},
      {0, "abc", "%c", "", true},
      {0, "abc", "a_c", "", true},
      {0, "abc", "%", "", true},
      {0, "abc", "abc", "", true},
      {0, "abc", "ab", "", false},
      {0, "ab", "a_c", "", false},
      {0, "a%b", "a\\%b", "\\", true},
      {0, "axb", "a\\%b", "\\", false},
      {0, "a_b", "a\\_b", "\\", true},
      {0, "axb", "a\\_b", "\\", false},
      {0, "a\\b", "a\\\\b", "\\", true},
      {0, "", "%", "", true},
      {0, "", "_", "", false},
      {0, "", "", "", true},
      {0, "a", "", "", false},
      {0, "abcbcd", "%bcd", "", true},
      {0, "axbyc", "a%b%c", "", true},
      {0, "axbyd", "a%b%c", "", false},
      {0, "abc", "a%%", "", true},   // a run of '%' may match the empty rest
      {0, "", "%%", "", true},
      {0, "ab", "ab\\", "\\", false},  // an escape at the end matches nothing
      {kJapanese, "ABC", "abc", "", false},  // case-sensitive under a locale
      {0, "ABC", "abc", "", false},
      {kJapanese, "abc", "abc", "", true},
      // Japanese text: whole characters at every locale.
      {0, aiu, "%A%", "", false},  // the trail byte of ア is not 'A'
      {kJapanese, aiu, "%A%", "", false},
      {0, aiu, "%C%", "", false},
      {0, aiu, S("%イ%"), "", true},
      {0, aiu, "___", "", true},   // '_' is one character, not one byte
      {0, aiu, "______", "", false},
      {0, aiu, S("ア_ウ"), "", true},
      {kJapanese, aiu, S("_イ%"), "", true},
      {0, S("亜亜"), "%\x9F\x88%", "", false},  // bytes 9F 88 straddle the two characters
      {0, S("ソ"), S("ソ"), "\\", true},        // ソ's trail byte 5C is not the escape
      {0, S("ソabc"), S("ソ%"), "\\", true},
      {0, S("ソ"), "_", "\\", true},
      {0, S("表示%"), S("表示\\%"), "\\", true},
      {0, S("機械稼働時間"), S("%稼働%"), "", true},
      {0, S("機械稼働時間"), S("%稼動%"), "", false},
      {kJapanese, S("ア"), S("ｱ"), "", false},
  };
  for (const LikeCase& c : cases) {
    EXPECT_EQ(MatchLike(c.locale, c.text, c.pattern, c.escape), c.expected) << c.locale << " '" << c.text << "' LIKE '" << c.pattern << "'";
  }
}

TEST(StringRoutinesTest, MatchLikeStaysFastOnManyWildcards) {
  // One backtrack point: time grows with text times pattern, never exponentially.
  std::string text(255, 'a');
  // The text has no 'b', so the match can only fail. A matcher that went back to every earlier '%'
  // would try all ways of sharing the 255 letters among the wildcards before giving up.
  EXPECT_FALSE(MatchLike(0, text, "%a%a%a%a%a%a%a%a%a%a%b", ""));
  EXPECT_TRUE(MatchLike(0, text + "b", "%a%a%a%a%a%a%a%a%a%a%b", ""));
  // The same load for the '*' form; the arguments after the pattern are percent mode off, no
  // escape and case-sensitive.
  EXPECT_FALSE(MatchWildcard(text, "*a*a*a*a*a*a*a*a*a*a*b", false, "", true));
}

// A plain recursive matcher over whole characters, to check the one-backtrack-point
// matchers against on random texts and patterns.
struct Token {
  // kRun matches any number of characters, including none, and kOne exactly one. kNever stands for
  // an escape with nothing after it, which makes the whole pattern fail.
  enum Kind { kRun, kOne, kLiteral, kNever } kind;
  // Set only for kLiteral: one whole character, which can be two bytes long.
  std::string ch;
};

// Splits text into whole characters, so that Reference can step by index without thinking about
// lead and trail bytes: "アa" (83 41 61) becomes two items, not three.
std::vector<std::string> Chars(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size(); i = mbcs::NextCharPos(s, i)) out.push_back(s.substr(i, mbcs::CharLength(s, i)));
  return out;
}

// Turns a pattern into tokens, so that Reference need not know about escapes or which characters
// are wildcards. Passing 0 for one means there is no single-character wildcard. With escape "\\"
// and run '%', the pattern a\%% gives literal a, literal % and a run.
std::vector<Token> Tokens(const std::string& pattern, const std::string& escape, char run, char one) {
  std::vector<Token> out;
  std::vector<std::string> cs = Chars(pattern);
  for (size_t i = 0; i < cs.size(); ++i) {
    // The escape is tested before the wildcards, and against a whole character. ソ therefore stays
    // a literal although its second byte is 5C.
    if (!escape.empty() && cs[i] == escape) {
      if (i + 1 == cs.size()) {
        out.push_back({Token::kNever, ""});
      } else {
        // Stepping i past the escaped character keeps the loop from reading it again as a wildcard
        // or as another escape.
        out.push_back({Token::kLiteral, cs[++i]});
      }
    } else if (cs[i] == std::string(1, run)) {
      out.push_back({Token::kRun, ""});
    } else if (one != 0 && cs[i] == std::string(1, one)) {
      out.push_back({Token::kOne, ""});
    } else {
      out.push_back({Token::kLiteral, cs[i]});
    }
  }
  return out;
}

// Says whether the characters from ti on match the tokens from pi on, both to their ends. For "ab"
// against %b the run first takes nothing and 'b' fails on 'a'; then it takes 'a', 'b' matches and
// both sides are used up. The time can explode with many runs, which is acceptable only because
// the generated texts and patterns have at most five characters.
bool Reference(const std::vector<std::string>& t, size_t ti, const std::vector<Token>& p, size_t pi) {
  // Using up the pattern is a match only if the text is used up too, so "abc" against "ab" is
  // false.
  if (pi == p.size()) return ti == t.size();
  switch (p[pi].kind) {
    case Token::kRun:
      // k may equal t.size(), which lets a run swallow all the rest; with < a trailing '%' could
      // not match remaining text.
      for (size_t k = ti; k <= t.size(); ++k) {
        if (Reference(t, k, p, pi + 1)) return true;
      }
      return false;
    case Token::kOne:
      return ti < t.size() && Reference(t, ti + 1, p, pi + 1);
    case Token::kLiteral:
      // The bounds test must come first, because t[ti] does not exist at the end of the text.
      return ti < t.size() && t[ti] == p[pi].ch && Reference(t, ti + 1, p, pi + 1);
    case Token::kNever:
      return false;
  }
  return false;
}

TEST(StringRoutinesTest, MatchersAgreeWithAPlainRecursiveMatcher) {
  const std::vector<std::string> textChars = {"a", "b", S("ア"), S("イ"), S("ソ"), "A", "%", "*"};
  // The backslash is listed twice, so it is drawn two times in ten and escapes turn up more often.
  const std::vector<std::string> patternChars = {"a", "b", S("ア"), S("ソ"), "A", "%", "_", "*", "\\", "\\"};
  // A fixed seed gives the same 4000 rounds in each run, so a mismatch can be reproduced.
  uint32_t seed = 144;
  auto next = [&seed](size_t n) {
    // The multiplication wraps modulo 2^32, which is well defined for unsigned values. The result
    // is taken from the upper 16 bits, because the low bits of such a generator repeat after short
    // cycles.
    seed = seed * 1103515245u + 12345u;
    return static_cast<size_t>((seed >> 16) % n);
  };
  for (int round = 0; round < 4000; ++round) {
    std::string text, pattern;
    // next(6) runs once, at the start of the loop, and gives a length of 0 to 5. Empty texts and
    // empty patterns are therefore among the inputs.
    for (size_t k = next(6); k > 0; --k) text += textChars[next(textChars.size())];
    for (size_t k = next(6); k > 0; --k) pattern += patternChars[next(patternChars.size())];
    // Even rounds have no escape, so there the backslashes in the pattern must match as ordinary
    // characters.
    std::string escape = (round % 2) ? "\\" : "";
    bool like = Reference(Chars(text), 0, Tokens(pattern, escape, '%', '_'), 0);
    ASSERT_EQ(MatchLike(0, text, pattern, escape), like) << "'" << text << "' LIKE '" << pattern << "' escape '" << escape << "'";
    // In this mode '*' is the only wildcard; the 0 makes '_' a literal, and '%' is one as well.
    bool star = Reference(Chars(text), 0, Tokens(pattern, escape, '*', 0), 0);
    ASSERT_EQ(MatchWildcard(text, pattern, false, escape, true), star) << "'" << text << "' ~ '" << pattern << "' escape '" << escape << "'";
    // These are the tokens used for like, so MatchWildcard in percent mode must give the same
    // answer as MatchLike.
    bool percent = Reference(Chars(text), 0, Tokens(pattern, escape, '%', '_'), 0);
    ASSERT_EQ(MatchWildcard(text, pattern, true, escape, true), percent) << "'" << text << "' ~% '" << pattern << "' escape '" << escape << "'";
  }
}

struct WildcardCase {
  std::string text;
  std::string pattern;
  // True makes '%' and '_' the wildcards and '*' a plain character; false makes '*' the only
  // wildcard.
  bool percentMode;
  std::string escape;
  bool caseSensitive;
  bool expected;
};

TEST(StringRoutinesTest, MatchWildcardTable) {
  // アイ is 83 41 83 43 in bytes, so *A* and *C would match if trail bytes were taken for letters
  // (41 is 'A', 43 is 'C'). For the same reason two '_' match it and four do not.
  const WildcardCase cases[] = {
      {"Tab1", "T*", false, "", true, true},
      {"Tab1", "T%", false, "", true, false},
      {"T%", "T%", false, "", true, true},  // '%' is a plain character with percent mode off
      {"Tab1", "", false, "", true, false},
      {"", "*", false, "", true, true},
      {"", "**", false, "", true, true},  // only wildcards: the empty text matches
      {"", "", false, "", true, true},
      {"", "a", false, "", true, false},
      {"Tab1", "*1", false, "", true, true},
      {"Tab1", "*b*", false, "", true, true},
      {"Tab1", "*c*", false, "", true, false},
      {"Tab1", "T_b1", false, "", true, false},  // '_' is plain with percent mode off
      {"T_b1", "T_b1", false, "", true, true},
      {"Tab1", "T%", true, "", true, true},
      {"Tab1", "T_b1", true, "", true, true},
      {"Tab1", "T_1", true, "", true, false},
      {"Tab1", "T*", true, "", true, false},
      {"T*", "T\\*", false, "\\", true, true},
      {"Tx", "T\\*", false, "\\", true, false},
      {"T_", "T\\_", true, "\\", true, true},
      {"Tx", "T\\_", true, "\\", true, false},
      {"TAB1", "t*", false, "", false, true},
      {"TAB1", "t*", false, "", true, false},
      {S("ＴＡＢ"), S("ｔ*"), false, "", false, true},
      {S("アイ"), S("*イ"), false, "", true, true},
      {S("アイ"), "*A*", false, "", true, false},
      {S("アイ"), "*C", false, "", true, false},
      {S("アイ"), S("_イ"), true, "", true, true},
      {S("アイ"), "__", true, "", true, true},
      {S("アイ"), "____", true, "", true, false},
      {S("ソx"), S("ソ*"), false, "\\", true, true},
  };
  for (const WildcardCase& c : cases) {
    EXPECT_EQ(MatchWildcard(c.text, c.pattern, c.percentMode, c.escape, c.caseSensitive), c.expected)
        << "'" << c.text << "' ~ '" << c.pattern << "' percent " << c.percentMode << " case " << c.caseSensitive;
  }
}

// ---- Character classes, bits and sets -----------------------------------------------------

TEST(StringRoutinesTest, CharacterClasses) {
  struct Case {
    char c;
    // The classes overlap only in ident, which is true here for the identifier starts and the
    // digit. The characters in extra are not part of ident, so a caller that accepts them must
    // test both.
    bool identStart, digit, ident, extra, op;
  } cases[] = {
      {'A', true, false, true, false, false},   {'z', true, false, true, false, false},
      {'_', true, false, true, false, false},   {'5', false, true, true, false, false},
      {'!', false, false, false, true, false},  {'$', false, false, false, true, false},
      {'@', false, false, false, true, false},  {'*', false, false, false, false, true},
      {'\\', false, false, false, false, true}, {'`', false, false, false, false, true},
      {'/', false, false, false, false, true},  {'(', false, false, false, false, false},
      {' ', false, false, false, false, false}, {'\x80', true, false, true, false, false},
      {'\xFE', true, false, true, false, false}, {'\xFF', false, false, false, false, false},
      {'\0', false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // int() prints the character code, because NUL and bytes above 7F would be unreadable in a
    // failure message.
    EXPECT_EQ(IsIdentStart(c.c), c.identStart) << int(c.c);
    EXPECT_EQ(IsDigitChar(c.c), c.digit) << int(c.c);
    EXPECT_EQ(IsIdentChar(c.c), c.ident) << int(c.c);
    EXPECT_EQ(IsIdentExtraChar(c.c), c.extra) << int(c.c);
    EXPECT_EQ(IsOperatorChar(c.c), c.op) << int(c.c);
  }
  // Runs through a longer list than the table does, to cover operators that have no row of their
  // own.
  for (char c : std::string("*+,-./:;<=>\\`")) EXPECT_TRUE(IsOperatorChar(c)) << c;
}

TEST(StringRoutinesTest, BitsAndCharacterSets) {
  uint32_t mask = 0;
  SetBitTo(mask, 31, true);
  SetBitTo(mask, 0, true);
  EXPECT_EQ(mask, 0x80000001u);
  EXPECT_TRUE(BitIsSet(mask, 31));
  EXPECT_FALSE(BitIsSet(mask, 30));
  SetBitTo(mask, 31, false);
  EXPECT_EQ(mask, 1u);
  SetBitTo(mask, 32, true);  // out of range: nothing
  EXPECT_EQ(mask, 1u);
  // Shifting a 32-bit value by 32 is undefined in C++, so this index needs an answer of its own:
  // false, even with all bits set.
  EXPECT_FALSE(BitIsSet(0xFFFFFFFFu, 32));

  // The explicit length of 6 keeps the NUL and the 'a' after it, where a plain literal would stop.
  // The second 'a' changes nothing, as a set holds each member once.
  TCharSet set = StringToCharSet(std::string("ba\x01\xFF\0a", 6));
  EXPECT_TRUE(CharInSet(set, 0));
  EXPECT_TRUE(CharInSet(set, 'a'));
  EXPECT_FALSE(CharInSet(set, 'c'));
  // 'a' is 61 hex, or 97: 97 div 8 is 12 and 97 mod 8 is 1. 'b' falls in the same byte at bit 2,
  // so byte 12 holds 6.
  EXPECT_EQ(set[0x61 / 8], 1u << (0x61 % 8) | 1u << (0x62 % 8)) << "bit c mod 8 of byte c div 8";
  // The expected literal is written in two parts because a hex escape takes all the hex digits
  // that follow it: "\x01ab" would be read as a single, too large character.
  EXPECT_EQ(CharSetToString(set), "\x01" "ab\xFF") << "members 1 to 255 in order, never 0";
  EXPECT_EQ(CharSetToString(TCharSet{}), "");
}

// ---- String routines ----------------------------------------------------------------------

TEST(StringRoutinesTest, SplitFirstAndWords) {
  std::string s = "key=value=x";
  std::string token;
  // The part before the first delimiter goes to token and the rest stays in s, without the
  // delimiter. Later delimiters are left for the next call.
  SplitFirst(s, '=', token);
  EXPECT_EQ(token, "key");
  EXPECT_EQ(s, "value=x");
  // Without a delimiter the whole text becomes the token and s ends up empty, so repeated calls
  // use the text up.
  SplitFirst(s, ';', token);
  EXPECT_EQ(token, "value=x");
  EXPECT_EQ(s, "");
  s = S("ソ\\x");  // the first 5C is ソ's trail byte
  SplitFirst(s, '\\', token);
  EXPECT_EQ(token, S("ソ"));
  EXPECT_EQ(s, "x");

  // Each space ends a word. Two spaces in a row or a leading one therefore give an empty word,
  // while a trailing space adds nothing after the word it ended.
  struct Case {
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"a  b", {"a", "", "b"}},
      {"a b ", {"a", "b"}},
      {" a", {"", "a"}},
      {"", {}},
      {S("機械 稼働"), {S("機械"), S("稼働")}},
  };
  for (const Case& c : cases) {
    // The list starts with an old entry to show that SplitWords replaces the contents and does not
    // append.
    std::vector<std::string> list = {"old"};
    SplitWords(c.text, list);
    EXPECT_EQ(list, c.words) << c.text;
  }
}

TEST(StringRoutinesTest, CopiesKeepWholeCharacters) {
  const std::string s = S("aアb");  // 61 83 41 62
  // Counts are in bytes, but a character that would be cut is left out. CopyLeft(s, 2) would end
  // inside ア and gives "a"; CopyTail(s, 2) would begin at its trail byte 41 and gives "b".
  // StrLeftChars counts bytes too: 3 gives aア, not three characters. CopyMid counts positions from
  // 1, and the largest size_t as its length means up to the end, so adding it to the position must
  // not wrap.
  struct Case {
    std::string got, expected;
  } cases[] = {
      {PadLeft("7", 3, '0'), "007"},
      {PadLeft("1234", 3, '0'), "1234"},
      {CopyLeft(s, 0), ""},
      {CopyLeft(s, 2), "a"},
      {CopyLeft(s, 3), S("aア")},
      {CopyLeft(s, 99), s},
      {CopyTail(s, 1), "b"},
      {CopyTail(s, 2), "b"},
      {CopyTail(s, 3), S("アb")},
      {CopyTail(s, 99), s},
      {CopyMid(s, 2, 2), S("ア")},
      {CopyMid(s, 3, 2), "b"},
      {CopyMid(s, 1, 1), "a"},
      {CopyMid(s, 0, 2), "a"},
      {CopyMid(s, 5, 1), ""},
      {CopyMid(s, 2, static_cast<size_t>(-1)), S("アb")},
      {StrLeftChars(s, 3), S("aア")},
      {StrRightChars(s, 3), S("アb")},
      {RemoveLineBreaks("a\r\nb\nc\r"), "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(StringRoutinesTest, SearchesStartOnCharacters) {
  // Positions are in bytes and count from 1, with 0 for not found. ア fills bytes 1 and 2, so the
  // real 'A' is at 3, where a byte search would report 2.
  const std::string s = S("アA");  // 83 41 41
  EXPECT_EQ(PosStr("A", s), 3u);
  EXPECT_EQ(StrPosition("A", s), 3u);
  EXPECT_EQ(LastPosStr("A", s), 3u);
  EXPECT_EQ(StrOccurs("A", s), 1u);
  EXPECT_EQ(PosStr("b", "abcb"), 2u);
  EXPECT_EQ(LastPosStr("b", "abcb"), 4u);
  EXPECT_EQ(PosStr("x", "abc"), 0u);
  EXPECT_EQ(PosStr("", "abc"), 0u);
  EXPECT_EQ(PosStr("\\", S("ソ\\")), 3u);
  EXPECT_EQ(PosStr("\x83", S("アA")), 0u) << "half a character never matches";
  // Matches do not overlap: they are found at 1 and 3, and the last 'a' is left over.
  EXPECT_EQ(StrOccurs("aa", "aaaaa"), 2u);
  // An empty search text counts as not found, so it cannot match endlessly without moving forward.
  EXPECT_EQ(StrOccurs("", "abc"), 0u);
  EXPECT_EQ(StrOccurs(S("稼働"), S("稼働稼働x稼働")), 3u);
}

TEST(StringRoutinesTest, ReplaceAll) {
  // The search goes on after the inserted text, so replacing "a" by "a" comes to an end. Matches
  // are taken from the left: "aaaaa" holds two "aa" and a single 'a', which gives "bba". An empty
  // old text leaves the string unchanged.
  struct Case {
    std::string oldText, newText, s, expected;
  } cases[] = {
      {"a", "xyz", "banana", "bxyznxyznxyz"},
      {"aa", "b", "aaaaa", "bba"},
      {"A", "B", S("アA"), S("アB")},  // ア's trail byte stays
      {"a", "a", "banana", "banana"},
      {"", "x", "abc", "abc"},
      {"abc", "", "xabcyabc", "xy"},
      {S("稼働"), S("停止"), S("稼働時間"), S("停止時間")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrReplaceAll(c.oldText, c.newText, c.s), c.expected) << c.s;
    // The length routine must agree with the real result: "banana" with each of its three 'a'
    // replaced by "xyz" is 6 + 3 * 2 = 12 bytes.
    EXPECT_EQ(StrReplacedLength(c.oldText, c.newText, c.s), c.expected.size()) << c.s;
  }
}

TEST(StringRoutinesTest, RepeatIsBounded) {
  EXPECT_EQ(StrRepeat("ab", 3, 512), "ababab");
  EXPECT_EQ(StrRepeat("ab", 1, 512), "ab");
  // A count below 1 gives the text once, not an empty string.
  EXPECT_EQ(StrRepeat("ab", 0, 512), "ab");
  EXPECT_EQ(StrRepeat("ab", -7, 512), "ab");
  // The third argument is a limit in bytes, and it stops the work as well as the result: two
  // copies and one more byte make 5. Multiplying length by count first would overflow 32 bits.
  EXPECT_EQ(StrRepeat("ab", 2147483647, 5), "ababa");
  // Three copies need 6 bytes; at 5 the cut would split the third character, so the result has 4.
  EXPECT_EQ(StrRepeat(S("ア"), 3, 5), S("アア")) << "never half a character";
  // Empty text never grows towards the limit, so it must not be left to the limit to end the loop.
  EXPECT_EQ(StrRepeat("", 2147483647, 512), "");
}

TEST(StringRoutinesTest, UnescapeQuotesTable) {
  // With a quote character given, only doubled quotes of that kind become one; with 'x', which is
  // neither quote, pairs of both kinds do. Pairs are read from the left and not looked at again,
  // so ''' turns into ''.
  struct Case {
    char quote;
    std::string in, out;
  } cases[] = {
      {'\'', "it''s", "it's"},
      {'\'', "''", "'"},
      {'\'', "'''", "''"},
      {'\'', "''''", "''"},
      {'"', "say \"\"hi\"\"", "say \"hi\""},
      {'"', "it''s", "it''s"},
      {'\'', "a\"\"b", "a\"\"b"},
      {'x', "a''b\"\"c", "a'b\"c"},
      {'x', "'\"", "'\""},  // two different quotes are not a pair
      {'\'', S("表''示"), S("表'示")},
      {'\'', "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UnescapeQuotes(c.quote, c.in), c.out) << c.in;
}

TEST(StringRoutinesTest, TrimsInPlace) {
  // Trimming from the right needs the character boundaries, because a byte equal to c can be the
  // second half of a character. ア followed by AA is 83 41 41 41, and only the last two bytes may
  // go.
  struct Case {
    std::string in;
    char c;
    std::string left, right, both;
  } cases[] = {
      {"xxabcxx", 'x', "abcxx", "xxabc", "abc"},
      {"xxxx", 'x', "", "", ""},
      {"", 'x', "", "", ""},
      {"abc", 'x', "abc", "abc", "abc"},
      {S("ソ\\\\"), '\\', S("ソ\\\\"), S("ソ"), S("ソ")},  // ソ's trail 5C is not trimmed
      {S("ア") + "AA", 'A', S("ア") + "AA", S("ア"), S("ア")},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.in.begin(), c.in.end());
    buf.push_back(0);
    // Each routine changes its buffer, so each gets a copy of its own.
    std::vector<char> b1 = buf, b2 = buf, b3 = buf;
    StrTrimLeftChar(b1.data(), c.c);
    StrTrimRightChar(b2.data(), c.c);
    StrTrimChar(b3.data(), c.c);
    EXPECT_EQ(std::string(b1.data()), c.left) << c.in;
    EXPECT_EQ(std::string(b2.data()), c.right) << c.in;
    EXPECT_EQ(std::string(b3.data()), c.both) << c.in;
  }
}

// ---- Paths --------------------------------------------------------------------------------

TEST(StringRoutinesTest, PathRoutinesTable) {
  // Despite their names, the backslash routines produce and remove '/' here, and they trim blanks
  // at the ends. Adding to an empty path leaves it empty, since "/" would mean the root. The
  // Remove forms take off one delimiter, the Strip forms all of them. An empty extension argument
  // stands for whatever extension is there; otherwise only a matching one is removed, ignoring
  // case. ForceFileExt appends when the old extension does not match: a.idx becomes a.idx.dat.
  struct Case {
    std::string got, expected;
  } cases[] = {
      {FixPathDelimiters("C:\\data\\db\\"), "C:/data/db/"},
      {FixPathDelimiters(S("\\表\\ソ\\x")), S("/表/ソ/x")},  // ソ keeps its 5C trail byte
      {AddTrailingBackslash(" /data/db "), "/data/db/"},
      {AddTrailingBackslash("/data/db/"), "/data/db/"},
      {AddTrailingBackslash(""), ""},
      {AddTrailingBackslash(S("/表")), S("/表/")},
      {RemoveTrailingBackslash("/data/db// "), "/data/db/"},
      {RemoveTrailingBackslash("db"), "db"},
      {RemoveLeadingBackslash(" //db"), "/db"},
      {StripTrailingBackslashes("/db// / "), "/db"},
      {StripLeadingBackslashes("// /db/"), "db/"},
      {StripBackslashes("//db//"), "db"},
      {StripBackslashes("///"), ""},
      {RemoveFileExt("c:/dir.x/name", ""), "c:/dir.x/name"},
      {RemoveFileExt("a.dat", ".DAT"), "a"},
      {RemoveFileExt("a.idx", ".dat"), "a.idx"},
      {RemoveFileExt("a.idx", ""), "a"},
      {RemoveFileExt("dir/a.b.c", ".c"), "dir/a.b"},
      {RemoveFileExt("noext", ""), "noext"},
      {RemoveFileExt(S("/表.dat"), ".dat"), S("/表")},
      {FileNameNoExt("/data/db/cust.dat", ".dat"), "cust"},
      {FileNameNoExt("c:cust.dat", ""), "cust"},
      {FileNameNoExt("/d/cust.idx", ".dat"), "cust.idx"},
      {FileNameNoExt(S("/d/作業.DAT"), ".dat"), S("作業")},
      {ForceFileExt(" a.txt ", ".txt", ".dat"), "a.dat"},
      {ForceFileExt("a.TXT", ".txt", ".dat"), "a.dat"},
      {ForceFileExt("a", ".txt", ".dat"), "a.dat"},
      {ForceFileExt("a", "", ".dat"), "a.dat"},
      {ForceFileExt("a.idx", ".txt", ".dat"), "a.idx.dat"},
      {ForceFileExt("dir.x/a", ".x", ".dat"), "dir.x/a.dat"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);

  // A colon counts as a path part just as a delimiter does. A path is a memory path only if
  // nothing but the word is left once blanks and delimiters are taken off the ends, so /memory/x
  // is not one.
  struct Flag {
    const char* path;
    bool hasPath, memory;
  } flags[] = {
      {"table", false, false},        {"c:table", true, false},     {"dir/t", true, false},
      {"dir\\t", true, false},        {"\\memory\\", true, true},   {"/MEMORY", true, true},
      {"Memory", false, true},        {" //memory// ", true, true}, {"/memory/x", true, false},
      {"Memo", false, false},         {"", false, false},
  };
  for (const Flag& f : flags) {
    EXPECT_EQ(HasPathPart(f.path), f.hasPath) << f.path;
    EXPECT_EQ(IsMemoryPath(f.path), f.memory) << f.path;
  }
  EXPECT_FALSE(HasPathPart(S("表ソ"))) << "a 5C trail byte is no delimiter";
}

TEST(StringRoutinesTest, ShortStringsStopAt255BytesOnACharacter) {
  std::string a254(254, 'a');
  // 255 bytes is the longest result, so this one fits exactly and the next loses its last byte.
  EXPECT_EQ(ToShortString(a254 + "b"), a254 + "b");
  EXPECT_EQ(ToShortString(a254 + "bc"), a254 + "b");
  EXPECT_EQ(ToShortString(a254 + S("ア")), a254) << "the character at 254-255 would not fit whole";
  std::string a255(255, 'a');
  // There is no room for a 256th byte, so the path comes back without the delimiter; a caller
  // cannot count on one being there.
  EXPECT_EQ(AddTrailingBackslash(a255), a255);
  // 表 would take bytes 255 and 256, so it is dropped whole. A size of 254 also shows that no
  // delimiter is put in the byte left free.
  EXPECT_EQ(AddTrailingBackslash(a254 + S("表")).size(), 254u);
  // 252 + 4 is 256, one too many, so the extension itself is cut short.
  EXPECT_EQ(ForceFileExt(std::string(252, 'n'), ".txt", ".dat"), std::string(252, 'n') + ".da");
  EXPECT_EQ(FixPathDelimiters(std::string(300, '\\')), std::string(255, '/'));
}

// ---- Scrambling ---------------------------------------------------------------------------

TEST(StringRoutinesTest, XorScrambleIsItsOwnInverse) {
  // A byte XORed with 0 is the key byte, so zeros bring out the key stream itself.
  uint8_t zeros[4] = {0, 0, 0, 0};
  XorScramble(zeros, 4, 1, 2);
  // Key A runs 1, 2, 3, 4 and key B 2, 1, 0 and then FF, as it wraps below zero.
  const uint8_t expected[4] = {0x1 ^ 0x2, 0x2 ^ 0x1, 0x3 ^ 0x0, 0x4 ^ 0xFF};
  EXPECT_EQ(std::memcmp(zeros, expected, 4), 0) << "key A counts up, key B down, both mod 256";

  std::vector<uint8_t> data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> copy = data;
  // 60000 bytes take both keys through their 256 values many times. The keys start again from the
  // arguments in each call, so a second call applies the same stream and restores the data.
  XorScramble(data.data(), 60000, 0xF0, 0x0F);
  // Without this check a routine that did nothing would pass the comparison after the second call.
  EXPECT_NE(data, copy);
  XorScramble(data.data(), 60000, 0xF0, 0x0F);
  EXPECT_EQ(data, copy);
  // A length of 0 leaves the data alone, whatever the keys are.
  XorScramble(data.data(), 0, 0x12, 0x34);
  EXPECT_EQ(data, copy);
}

}  // namespace
