/*
 * These tests pin down how TDataEngine::SplitIndexText breaks a text into index words. Each builds
 * a Split, whose constructor loads the default stop words and character sets, and calls Run, which
 * hands back the resulting list as pairs of word and number. That number is the word's byte offset
 * in plain mode and its number of occurrences in count mode. The filter test also hooks a handler
 * into the same engine before splitting.
 */
#include <gtest/gtest.h>

#include "engine/core/DataEngine.h"
#include "engine/core/StringRoutines.h"
#include "platform/classlib/StringList.h"

namespace {

struct Split {
  TDataEngine engine;
  TStringList stop;
  TCharSet space{}, include{};
  Split() { TDataEngine::GetTextIndexDefaults(stop, space, include); }

  // The number travels in the list's object slot as an integer, never as a real object. Pass a
  // list in into when its settings, such as sorting, matter; otherwise a fresh one serves for the
  // call.
  std::vector<std::pair<std::string, intptr_t>> Run(std::string_view text, bool count = false, bool wild = false,
                                                    TStringList* into = nullptr) {
    TStringList own;
    TStringList& list = into ? *into : own;
    engine.SplitIndexText("T", "F", text, list, space, include, count, wild);
    std::vector<std::pair<std::string, intptr_t>> out;
    for (int i = 0; i < list.Count(); ++i) out.emplace_back(list[i], reinterpret_cast<intptr_t>(list.GetObject(i)));
    return out;
  }
};

using Words = std::vector<std::pair<std::string, intptr_t>>;

TEST(TextIndexSplitTest, Defaults) {
  Split s;
  EXPECT_EQ(s.stop.Count(), 22);
  EXPECT_EQ(s.stop[0], "A");
  EXPECT_EQ(s.stop[21], "WILL");
  // The loop variable is unsigned so that bytes from 0x80 up index the set as 128 to 254 and not
  // as negative numbers.
  for (unsigned char c : std::string_view("\x01 *+,-./:;<=>\\`")) EXPECT_TRUE(CharInSet(s.space, c)) << int(c);
  EXPECT_FALSE(CharInSet(s.space, 0));
  EXPECT_FALSE(CharInSet(s.space, '!'));
  for (unsigned char c : std::string_view("AZaz09_\x80\xFE")) EXPECT_TRUE(CharInSet(s.include, c)) << int(c);
  EXPECT_FALSE(CharInSet(s.include, 0xFF));
  EXPECT_FALSE(CharInSet(s.include, '-'));
}

TEST(TextIndexSplitTest, ListModeKeepsPositionsAndStopWords) {
  Split s;
  EXPECT_EQ(s.Run("Hello, world and the WORLD"),
            (Words{{"Hello", 0}, {"world", 7}, {"and", 13}, {"the", 17}, {"WORLD", 21}}));
  EXPECT_EQ(s.Run("it's"), (Words{{"its", 0}})) << "a character of neither set is skipped";
}

TEST(TextIndexSplitTest, LongWordsAreCut) {
  Split s;
  auto words = s.Run(std::string(70, 'x') + " y");
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].first, std::string(61, 'x'));
  // Offset 71 is 70 letters plus the space: the cut-off tail is still consumed and does not become
  // a second word.
  EXPECT_EQ(words[1], (std::pair<std::string, intptr_t>{"y", 71}));
}

TEST(TextIndexSplitTest, Wildcards) {
  Split s;
  EXPECT_EQ(s.Run("abc* d", false, true), (Words{{"abc*", 0}, {"d", 5}}));
  // Without wildcards the asterisk is a space character, so it ends abc and d starts at 4.
  EXPECT_EQ(s.Run("abc*d", false, false), (Words{{"abc", 0}, {"d", 4}}));
}

TEST(TextIndexSplitTest, CountModeCountsEachWordOnce) {
  Split s;
  TStringList list;
  list.SetSorted(true);
  auto words = s.Run("b a b c b", true, false, &list);
  EXPECT_EQ(words, (Words{{"a", 1}, {"b", 3}, {"c", 1}}));
}

TEST(TextIndexSplitTest, CountModeStopsAt65535) {
  Split s;
  std::string text;
  // Two more than 65535, so a count that wrapped at 16 bits would show as 1.
  for (int i = 0; i < 65537; ++i) text += "a ";
  EXPECT_EQ(s.Run(text, true), (Words{{"a", 65535}}));
}

TEST(TextIndexSplitTest, DoubleByteCharactersStayWhole) {
  Split s;
  // 表 is 0x95 0x5C: its trail byte is the backslash, a space character on its own.
  const std::string hyou = "\x95\x5C";
  auto words = s.Run(hyou + "示 x");
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].first, hyou + "示");
  // A double-byte character that would cross the 61-byte limit is left out whole.
  std::string longWord = std::string(60, 'a') + hyou;
  // 60 bytes plus 2 would make 62, so the word ends at 60 and not at 61 with half a character.
  words = s.Run(longWord);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].first, std::string(60, 'a'));
}

struct Refuser {
  void Filter(const std::string&, const std::string&, const std::string& word, bool& include) {
    // Only this changes include; for boom the exception leaves it as the caller set it.
    if (word == "skip") include = false;
    if (word == "boom") throw std::runtime_error("hook failed");
  }
};

TEST(TextIndexSplitTest, TokenFilterDecides) {
  Split s;
  Refuser r;
  s.engine.OnTextIndexTokenFilter = TTextIndexTokenFilterEvent::Of<&Refuser::Filter>(&r);
  EXPECT_EQ(s.Run("keep skip boom"), (Words{{"keep", 0}, {"boom", 10}})) << "a failing filter keeps the word";
}

}  // namespace
