#include "platform/os/Path.h"

#include <gtest/gtest.h>

namespace {

TEST(PathTest, NormalizeTurnsBackslashDelimitersIntoSlashes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"C:\\data\\work.dat", "C:/data/work.dat"},
      {"a/b\\c", "a/b/c"},
      {"", ""},
      // "表" is 0x95 0x5C: its trail byte is no delimiter.
      {"\x95\x5C\\x.dat", "\x95\x5C/x.dat"},
      {"dir\\\x95\x5C", "dir/\x95\x5C"},
      // "ソ" (0x83 0x5C) followed by a delimiter, twice.
      {"\x83\x5C\\\x83\x5C\\", "\x83\x5C/\x83\x5C/"},
      // A lone lead byte at the end stays as it is.
      {"a\\\x95", "a/\x95"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::NormalizePath(c.in), c.out) << c.in;
}

TEST(PathTest, FileNameStartIsAfterTheLastDelimiter) {
  EXPECT_EQ(os::FileNameStart("dir/name.dat"), 4u);
  EXPECT_EQ(os::FileNameStart("name.dat"), 0u);
  EXPECT_EQ(os::FileNameStart("/"), 1u);
  EXPECT_EQ(os::FileNameStart("a/b/"), 4u);
  EXPECT_EQ(os::FileNameStart("d/\x95\x5C.dat"), 2u);
}

}  // namespace
