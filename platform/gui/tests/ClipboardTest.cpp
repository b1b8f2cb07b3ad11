/*
 * Checks format registration, nested opening and the conversion between code page 932 text and
 * UTF-16. Data set while the clipboard is open reaches the screen when the outermost open is
 * closed; the tests then read it back through the clipboard functions and from the screen itself.
 */
#include "platform/gui/Clipboard.h"

#include <gtest/gtest.h>

#include "platform/gui/HeadlessScreen.h"
#include "platform/text/Cp932.h"

namespace {

// A string with no code page 932 form makes value() throw, so a bad literal fails the test.
std::string Sjis(const char* utf8) { return mbcs::Utf8ToCp932(utf8).value(); }

TEST(ClipboardTest, RegisteredFormatsAreNumberedOnceByName) {
  const uint32_t gridbif = RegisterClipboardFormat("GRIDBIF");
  EXPECT_GE(gridbif, 0xC000u);
  // Names are matched without regard to case, while the first spelling is the one kept.
  EXPECT_EQ(RegisterClipboardFormat("gridbif"), gridbif);
  EXPECT_NE(RegisterClipboardFormat("Csv"), gridbif);
  EXPECT_EQ(GetClipboardFormatName(gridbif), "GRIDBIF");
  EXPECT_EQ(RegisterClipboardFormat(""), 0u);
  EXPECT_EQ(RegisterClipboardFormat(std::string(300, 'x')), 0u);
}

TEST(ClipboardTest, FormatsWrittenTogetherReachTheScreenAtTheLastClose) {
  THeadlessScreen screen;
  const uint32_t gridbif = RegisterClipboardFormat("GRIDBIF");
  const uint32_t csv = RegisterClipboardFormat("Csv");
  ASSERT_TRUE(OpenClipboard(0));
  EmptyClipboard();
  SetClipboardData(CF_TEXT, std::string("a\tb\r\n") + '\0');
  SetClipboardData(csv, std::string("a,b\r\n") + '\0');
  // The explicit length keeps the zero byte in the middle; a plain literal would end there.
  SetClipboardData(gridbif, std::string("\x01\x00\x02", 3));
  OpenClipboard(0);  // nested
  CloseClipboard();
  EXPECT_TRUE(screen.ReadClipboard().empty()) << "not yet: still open";
  CloseClipboard();
  ASSERT_EQ(screen.ReadClipboard().size(), 3u);
  EXPECT_TRUE(IsClipboardFormatAvailable(gridbif));
  EXPECT_EQ(Clipboard().GetData(gridbif), std::string("\x01\x00\x02", 3)) << "binary data kept whole";
  EXPECT_EQ(Clipboard().AsText(), "a\tb\r\n");
  EXPECT_EQ(EnumClipboardFormats(), (std::vector<uint32_t>{CF_TEXT, csv, gridbif}));
  EXPECT_FALSE(SetClipboardData(CF_TEXT, "x")) << "only while open";
  EXPECT_FALSE(CloseClipboard());
}

TEST(ClipboardTest, TextStandsInForUnicodeTextAndBack) {
  THeadlessScreen screen;
  const std::string text = Sjis("日報");
  Clipboard().SetAsText(text);
  EXPECT_EQ(screen.ReadClipboard().at(0).Data, text + '\0');
  ASSERT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  const std::string wide = Clipboard().GetData(CF_UNICODETEXT).value();
  // Only CF_TEXT was stored; the UTF-16 form is made when it is asked for. U+65E5 becomes the
  // bytes E5 65.
  EXPECT_EQ(wide, std::string("\xE5\x65\x31\x58\0\0", 6)) << "U+65E5 U+5831, little-endian, zero-terminated";
  // Another program put only UTF-16 text there.
  screen.WriteClipboard({{CF_UNICODETEXT, "", std::string("\x42\x30\x41\x00\0\0", 6)}});
  EXPECT_EQ(Clipboard().AsText(), Sjis("あA"));
  screen.WriteClipboard({{CF_UNICODETEXT, "", std::string("\xe9\x00\0\0", 4)}});
  EXPECT_EQ(Clipboard().AsText(), "?") << "a character without a code page 932 form";
  Clipboard().Clear();
  EXPECT_FALSE(Clipboard().HasFormat(CF_TEXT));
  EXPECT_EQ(Clipboard().AsText(), "");
}

}  // namespace
