// The README describes the system as it is: no build stages, one list of what the system does
// not do, the program's settings where the program keeps them, and how to see a first start
// on a machine without a display.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(Readme, DescribesTheSystemAsItIs) {
  std::ifstream in(std::string(OVARET_SOURCE_DIR) + "/README.md", std::ios::binary);
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(readme.empty());
  for (const char* gone : {"built so far", "built in stages", "being built", "Not built yet", "not built yet",
                           "beside the program when its folder is writable"}) {
    EXPECT_EQ(Occurrences(readme, gone), 0u) << gone;
  }
  EXPECT_EQ(Occurrences(readme, "## What the system does not do"), 1u);
  for (const char* said : {"    bash scripts/run.sh\n", "    bash scripts/test.sh\n", "$XDG_CONFIG_HOME/ovaret/ovaret.ini",
                           "### Watching and driving the program without a display",
                           "Enter accepts the highlighted row and\ncloses the list; the next Enter moves on"}) {
    EXPECT_EQ(Occurrences(readme, said), 1u) << said;
  }
}

}  // namespace
