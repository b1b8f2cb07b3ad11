// The README describes the system as it is, in its readers' order: setting up and starting the
// program, using it (its backup, restore and repair with it), the server, the engine for
// programmers, building and testing, and one list of what the system does not do. Texts are
// compared with their line breaks taken as blanks, so that a reflowed paragraph still counts.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string ReadReadme() {
  std::ifstream in(std::string(OVARET_SOURCE_DIR) + "/README.md", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each run of blanks and line ends as one blank.
std::string Flowed(const std::string& text) {
  std::string flowed;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank || flowed.empty() || flowed.back() != ' ') flowed.push_back(blank ? ' ' : c);
  }
  return flowed;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(start, 0) == 0) lines.push_back(line);
  return lines;
}

TEST(Readme, DescribesTheSystemAsItIs) {
  const std::string readme = ReadReadme();
  ASSERT_FALSE(readme.empty());
  const std::string flowed = Flowed(readme);
  for (const char* gone : {"built so far", "built in stages", "being built", "Not built yet", "not built yet",
                           "beside the program when its folder is writable", "a change acts on the next opening"}) {
    EXPECT_EQ(Occurrences(flowed, gone), 0u) << gone;
  }
  EXPECT_EQ(Occurrences(readme, "## What the system does not do"), 1u);
  for (const char* said : {"$XDG_CONFIG_HOME/ovaret/ovaret.ini", "### Watching and driving the program without a display",
                           "Enter accepts the highlighted row and closes the list; the next Enter moves on"}) {
    EXPECT_EQ(Occurrences(flowed, said), 1u) << said;
  }
}

// The two set-up commands stand as they are and are the only commands of the scripts the
// README sets apart as commands to type.
TEST(Readme, HasExactlyTheTwoSetUpCommands) {
  const std::string readme = ReadReadme();
  EXPECT_EQ(LinesStartingWith(readme, "    bash scripts/"),
            (std::vector<std::string>{"    bash scripts/run.sh", "    bash scripts/test.sh"}));
}

// The parts follow one another in their readers' order, and the program's part goes from
// starting it through the daily form to backup, restore and repair.
TEST(Readme, IsInItsReadersOrder) {
  const std::string readme = ReadReadme();
  EXPECT_EQ(LinesStartingWith(readme, "## "),
            (std::vector<std::string>{"## Set-up", "## The work-report program", "## The database server",
                                      "## The engine for programmers", "## Building and testing",
                                      "## What the system does not do"}));
  size_t last = 0;
  for (const char* section : {"## The work-report program", "### Starting it", "### Entering a day",
                              "### Backup, restore and damaged tables", "## The database server",
                              "### First: the administrator's password", "### Writing a client program"}) {
    const size_t at = readme.find(std::string(section) + "\n", last);
    ASSERT_NE(at, std::string::npos) << section << " missing or out of order";
    last = at;
  }
}

}  // namespace
