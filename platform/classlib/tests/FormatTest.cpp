/*
 * Checks Format, which fills a Delphi-style format string from a list of typed arguments, by
 * comparing exact results and exact error messages. Settings are passed in where separators or
 * currency matter.
 */
#include "platform/classlib/Format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/classlib/SysUtils.h"

namespace {

// Returns the message of an EConvertError, or a fixed text when nothing is raised, so a missing
// error shows up as a failed comparison. Exceptions of other types pass through.
template <typename F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const EConvertError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Format, TheTextsOfTheProgram) {
  const TFormatSettings fs = JapaneseFormatSettings();
  EXPECT_EQ(Format("%s_%d", {"Session1", 0 + 1}, fs), "Session1_1");
  EXPECT_EQ(Format("%.0n", {12345.0}, fs) + " byte", "12,345 byte");
  EXPECT_EQ(Format("%m", {1234.0}, fs), "\\1,234");
  EXPECT_EQ(Format("%m", {-1234.0}, fs), "-\\1,234");
  EXPECT_EQ(Format("+%m", {500.0}, fs), "+\\500");
  // Currency is scaled by 10000, so -15000 is -1.5; with no currency decimals it rounds away from
  // zero to -2.
  EXPECT_EQ(Format("%m", {Currency::FromScaled(-15000)}, fs), "-\\2");
}

TEST(Format, SpecifiersWidthsAndIndexes) {
  TFormatSettings fs = JapaneseFormatSettings();
  struct Case {
    const char* format;
    std::vector<TFormatArg> args;
    std::string expected;
  };
  const std::string s = "abc";
  // An index also moves the position for what follows: after "%0:s" a plain "%s" takes argument 1,
  // hence "b a b". Each '*' uses up an argument ahead of the value, so 4, 1 give "   1" and 6, 2,
  // 1.5 give "1.50  ". The precision of %e counts significant digits, that of %s counts bytes.
  const std::vector<Case> cases = {
      {"%d|%5d|%-5d|%.3d", {7, 7, 7, -7}, "7|    7|7    |-007"},
      {"%d", {int64_t{-9223372036854775807} - 1}, "-9223372036854775808"},
      {"%u", {-1}, "4294967295"},
      {"%u", {uint64_t{18446744073709551615u}}, "18446744073709551615"},
      {"%x|%.4X", {255, 10}, "FF|000A"},
      {"%s|%5s|%-5s|%.2s", {s, "ab", "ab", "abc"}, "abc|   ab|ab   |ab"},
      {"%.3s", {"a\x95\x5C"}, "a\x95\x5C"},
      {"%.2s", {"a\x95\x5C"}, "a"},  // never half a character
      {"%f|%.1f|%.0f", {1.25, 1.25, 2.5}, "1.25|1.3|3"},
      {"%e", {1234.5}, "1.23450000000000E+003"},
      {"%.3e", {1234.5}, "1.23E+003"},
      {"%g|%g", {0.1, 1e20}, "0.1|1E20"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%*d|%-*.*f", {4, 1, 6, 2, 1.5}, "   1|1.50  "},
      {"100%%", {}, "100%"},
  };
  for (const Case& c : cases) {
    std::string got;
    // The arguments are written out as a braced list, so a row's vector is unpacked by its size. A
    // row with more than five needs a new case here.
    switch (c.args.size()) {
      case 0: got = Format(c.format, {}, fs); break;
      case 1: got = Format(c.format, {c.args[0]}, fs); break;
      case 2: got = Format(c.format, {c.args[0], c.args[1]}, fs); break;
      case 3: got = Format(c.format, {c.args[0], c.args[1], c.args[2]}, fs); break;
      case 4: got = Format(c.format, {c.args[0], c.args[1], c.args[2], c.args[3]}, fs); break;
      case 5: got = Format(c.format, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4]}, fs); break;
      default: FAIL() << c.format;
    }
    EXPECT_EQ(got, c.expected) << c.format;
  }
  int x = 0;
  EXPECT_EQ(Format("%p", {static_cast<const void*>(&x)}).size(), 16u);
}

// Types are not converted: a double is refused for %d and an integer for %f or %s. A specifier cut
// short, an unknown letter and a huge width are errors too.
TEST(Format, MismatchesAreRefused) {
  EXPECT_EQ(ErrorOf([] { Format("%d", {1.5}); }), "Format '%d' invalid or incompatible with argument");
  EXPECT_EQ(ErrorOf([] { Format("%f", {1}); }), "Format '%f' invalid or incompatible with argument");
  EXPECT_EQ(ErrorOf([] { Format("%s", {1}); }), "Format '%s' invalid or incompatible with argument");
  EXPECT_EQ(ErrorOf([] { Format("%d %d", {1}); }), "No argument for format '%d'");
  EXPECT_EQ(ErrorOf([] { Format("%5", {1}); }), "Format '%5' invalid or incompatible with argument");
  EXPECT_EQ(ErrorOf([] { Format("%k", {1}); }), "Format '%k' invalid or incompatible with argument");
  EXPECT_EQ(ErrorOf([] { Format("%99999999d", {1}); }).substr(0, 8), "Format '");
  EXPECT_EQ(Format("plain", {}), "plain");
}

}  // namespace
