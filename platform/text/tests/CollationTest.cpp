#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/Collation.h"
#include "platform/text/Cp932.h"

namespace {

using mbcs::CompareLocale;
using mbcs::kCompareCase;
using mbcs::kCompareNoCase;

constexpr uint32_t kJapanese = 0x0411;
constexpr uint32_t kEnglishUS = 0x0409;
constexpr uint32_t kTurkish = 0x041F;
constexpr uint32_t kGermanPhoneBook = 0x10407;

std::string Sjis(const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); }

TEST(CollationTest, LocaleZeroComparesUnsignedBytes) {
  struct Case {
    std::string a, b;
    uint32_t flags;
    int expected;
  } cases[] = {
      {"abc", "abc", kCompareCase, 0},
      {"abc", "abd", kCompareCase, -1},
      {"ab", "abc", kCompareCase, -1},
      {"b", "abc", kCompareCase, 1},
      {"a", "\x83\x41", kCompareCase, -1},    // 0x83 is above 'a' unsigned
      {"\x83\x41", "\x83\x43", kCompareCase, -1},
      {"abc", "ABC", kCompareCase, 1},
      {"abc", "ABC", kCompareNoCase, 0},
      {"\x83" "a", "\x83" "A", kCompareNoCase, 1},  // trail bytes are not letters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareLocale(0, c.flags, c.a, c.b), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(CompareLocale(0, c.flags, c.b, c.a), -c.expected) << c.b << " / " << c.a;
  }
}

TEST(CollationTest, EnglishIgnoresCaseOnlyWhenAsked) {
  EXPECT_EQ(CompareLocale(kEnglishUS, kCompareNoCase, "abc", "ABC"), 0);
  EXPECT_NE(CompareLocale(kEnglishUS, kCompareCase, "abc", "ABC"), 0);
  // Letters sort alphabetically before case decides: a < B < c whatever the case.
  EXPECT_EQ(CompareLocale(kEnglishUS, kCompareCase, "a", "B"), -1);
  EXPECT_EQ(CompareLocale(kEnglishUS, kCompareCase, "B", "c"), -1);
  EXPECT_EQ(CompareLocale(kEnglishUS, kCompareCase, "abc", "ABC"), -1) << "lower case first";
  // String sort: punctuation is significant and sorts before letters.
  EXPECT_EQ(CompareLocale(kEnglishUS, kCompareCase, "a-b", "ab"), -1);
  EXPECT_EQ(CompareLocale(kEnglishUS, kCompareCase, "-z", "a"), -1);
  EXPECT_EQ(CompareLocale(kEnglishUS, kCompareCase, "9", "a"), -1);
}

TEST(CollationTest, JapaneseOrderIsIcus) {
  // Each string sorts before the next one under Japanese.
  // Voicing outranks kana type (カ before が); kanji follow in JIS order (稼 89D2, 機 8B40).
  const char* order[] = {"a", "B", "あ", "ア", "ｱ", "い", "イ", "か", "カ", "が", "ガ", "亜", "稼働", "機械"};
  std::vector<std::string> s;
  for (const char* u : order) s.push_back(Sjis(u));
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    EXPECT_EQ(CompareLocale(kJapanese, kCompareCase, s[i], s[i + 1]), -1) << order[i] << " < " << order[i + 1];
    EXPECT_EQ(CompareLocale(kJapanese, kCompareCase, s[i + 1], s[i]), 1) << order[i + 1] << " > " << order[i];
  }
  // Byte order puts hiragana (82 xx) before all katakana (83 xx).
  EXPECT_EQ(CompareLocale(0, kCompareCase, Sjis("い"), Sjis("ア")), -1);
}

TEST(CollationTest, DistinctStringsNeverCompareEqual) {
  // Kana type, width, voicing and the case of full-width letters all count; so do the NEC
  // and IBM forms of one character (bytes decide between them).
  const char* pairs[][2] = {{"あ", "ア"}, {"ア", "ｱ"}, {"か", "が"}, {"A", "Ａ"}, {"ａ", "Ａ"}, {"е", "ё"}};
  for (auto& p : pairs) EXPECT_NE(CompareLocale(kJapanese, kCompareCase, Sjis(p[0]), Sjis(p[1])), 0) << p[0] << p[1];
  EXPECT_EQ(CompareLocale(kJapanese, kCompareNoCase, Sjis("ａｂｃ"), Sjis("ＡＢＣ")), 0);
  EXPECT_NE(CompareLocale(kJapanese, kCompareNoCase, Sjis("abc"), Sjis("ＡＢＣ")), 0) << "width still counts";
  const std::string nec = "\xED\x40", ibm = "\xFA\x5C";  // one kanji, two forms
  EXPECT_EQ(CompareLocale(kJapanese, kCompareCase, nec, ibm), -1);
  EXPECT_EQ(CompareLocale(kJapanese, kCompareCase, ibm, nec), 1);
}

TEST(CollationTest, InvalidBytesCompareDeterministically) {
  // Invalid bytes sort after every character, among themselves by value; the valid part
  // before them collates as usual.
  EXPECT_EQ(CompareLocale(kJapanese, kCompareCase, "a\x80", "a\xA0"), -1);
  EXPECT_EQ(CompareLocale(kJapanese, kCompareCase, "a\xA0", "a\x80"), 1);
  EXPECT_EQ(CompareLocale(kJapanese, kCompareCase, "a\x80", Sjis("a亜")), 1);
  EXPECT_EQ(CompareLocale(kJapanese, kCompareCase, "\x81", "\x81"), 0);
  EXPECT_EQ(CompareLocale(kJapanese, kCompareCase, "b", "a\xFF"), 1);
  EXPECT_EQ(CompareLocale(kJapanese, kCompareNoCase, "\x85\x40z", "\x85\x40Z"), 0);
}

TEST(CollationTest, RandomBytesGiveATotalOrder) {
  // Random strings over a mix of ASCII, kana, kanji and invalid bytes: sorting must agree
  // with the comparison (antisymmetric, transitive) and equality must mean equal bytes.
  std::mt19937 rng(932);
  const std::vector<std::string> pieces = {"a", "A", "b", "-", "\x82\xA0", "\x83\x41", "\xB1", "\x88\x9F",
                                           "\x80", "\xFF", "\x85\x40", "\x81", "\xED\x40", "\xFA\x5C", " "};
  std::vector<std::string> strings;
  for (int i = 0; i < 300; ++i) {
    std::string s;
    int n = static_cast<int>(rng() % 5);
    for (int k = 0; k < n; ++k) s += pieces[rng() % pieces.size()];
    strings.push_back(s);
  }
  for (uint32_t flags : {kCompareCase, kCompareNoCase}) {
    std::vector<std::string> sorted = strings;
    std::sort(sorted.begin(), sorted.end(), [&](const std::string& a, const std::string& b) { return CompareLocale(kJapanese, flags, a, b) < 0; });
    for (size_t i = 0; i + 1 < sorted.size(); ++i) {
      int r = CompareLocale(kJapanese, flags, sorted[i], sorted[i + 1]);
      EXPECT_LE(r, 0);
      EXPECT_EQ(CompareLocale(kJapanese, flags, sorted[i + 1], sorted[i]), -r);
      std::string a = sorted[i], b = sorted[i + 1];
      if (flags == kCompareNoCase) {
        mbcs::MapCaseLocale(kJapanese, mbcs::kUpperCase, a);
        mbcs::MapCaseLocale(kJapanese, mbcs::kUpperCase, b);
      }
      EXPECT_EQ(r == 0, a == b) << "equal exactly when the (upper-cased) bytes are";
      EXPECT_EQ(mbcs::EqualLocale(kJapanese, flags, sorted[i], sorted[i + 1]), r == 0);
    }
  }
}

TEST(CollationTest, UnknownLocaleIdsStillCollate) {
  EXPECT_EQ(CompareLocale(kGermanPhoneBook, kCompareCase, Sjis("b"), Sjis("c")), -1);
  EXPECT_EQ(CompareLocale(0x7777, kCompareNoCase, "abc", "ABC"), 0);
  EXPECT_EQ(CompareLocale(0x7777, kCompareCase, "abc", "abd"), -1);
}

struct CaseMapping {
  uint32_t locale;
  uint32_t flags;
  const char* in;   // UTF-8, converted to code page 932
  const char* out;
};

TEST(CollationTest, CaseMappingKeepsLengthAndTrailBytes) {
  const CaseMapping cases[] = {
      {0, mbcs::kUpperCase, "abcソz", "ABCソZ"},                  // ソ = 83 5C
      {0, mbcs::kUpperCase, "ａｂ", "ａｂ"},                        // locale 0: single bytes only
      {0, mbcs::kLowerCase, "ABCア", "abcア"},                    // ア = 83 41
      {kJapanese, mbcs::kUpperCase, "abcａｂｃ", "ABCＡＢＣ"},
      {kJapanese, mbcs::kLowerCase, "ABCＡＢＣ", "abcａｂｃ"},
      {kJapanese, mbcs::kUpperCase, "αβγ ёж", "ΑΒΓ ЁЖ"},
      {kJapanese, mbcs::kLowerCase, "ΑΒΓ ЁЖ", "αβγ ёж"},
      {kJapanese, mbcs::kUpperCase, "アイウｱｲｳあ亜", "アイウｱｲｳあ亜"},  // kana and kanji have no case
      {kJapanese, mbcs::kUpperCase, "ⅰⅱ", "ⅠⅡ"},                  // IBM row to NEC row 13, both 2 bytes
      {kEnglishUS, mbcs::kUpperCase, "file", "FILE"},
      {kTurkish, mbcs::kUpperCase, "file", "FILE"},  // İ has no code page 932 form: the plain mapping
      {kTurkish, mbcs::kLowerCase, "FILE", "file"},  // and ı neither
  };
  for (const CaseMapping& c : cases) {
    std::string s = Sjis(c.in);
    size_t n = s.size();
    mbcs::MapCaseLocale(c.locale, c.flags, s);
    EXPECT_EQ(s, Sjis(c.out)) << c.in;
    EXPECT_EQ(s.size(), n);
  }
}

TEST(CollationTest, CaseMappingLeavesInvalidBytes) {
  std::string s = "a\x80\x85\x40z\x81";
  mbcs::MapCaseLocale(kJapanese, mbcs::kUpperCase, s);
  EXPECT_EQ(s, "A\x80\x85\x40Z\x81");
  std::string t = "abc";
  mbcs::MapCaseLocale(kJapanese, 0, t);
  EXPECT_EQ(t, "abc") << "no mapping flag, no change";
}

TEST(CollationTest, ThreadsShareTheCaches) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      uint32_t locale = (t % 2) ? kJapanese : 0x0809;
      for (int i = 0; i < 200; ++i) {
        std::string s = "abc";
        mbcs::MapCaseLocale(locale, mbcs::kUpperCase, s);
        if (s != "ABC" || CompareLocale(locale, kCompareNoCase, "abc", "ABC") != 0) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
