/*
 * Checks that opening an address starts the desktop's handler with the right argument, and that
 * unusable texts or a missing handler give false. SetUp puts a small script under the handler's
 * name in a fresh folder and places that folder first on PATH. ShellOpen then runs the script, and
 * Opened waits for the file it leaves behind.
 */
#include "platform/gui/Shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/text/Cp932.h"

namespace {

// A stand-in for the desktop's handler, first on PATH: it writes its arguments to a file.
class ShellTest : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  std::string savedPath;

  void SetUp() override {
    char templ[] = "/tmp/shell-open-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    const std::filesystem::path script = dir / kShellOpenProgram;
    // The script records its argument count and first argument, then renames the finished file
    // into place, so Opened cannot read a half-written one.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > \"" << (dir / "opened.tmp").string() << "\"\nmv \""
                          << (dir / "opened.tmp").string() << "\" \"" << (dir / "opened").string() << "\"\n";
    chmod(script.c_str(), 0700);
    savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The old PATH stays behind the new folder because the script itself needs mv.
    setenv("PATH", (dir.string() + ":" + savedPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath.c_str(), 1);
    std::filesystem::remove_all(dir);
  }

  std::string Opened() {
    // The handler runs as a separate process, so its result has to be polled for. After 30 seconds
    // the file is read anyway and a missing one gives an empty line.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(dir / "opened") && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(dir / "opened");
    std::string line;
    std::getline(in, line);
    return line;
  }
};

TEST_F(ShellTest, TheHandlerGetsTheAddressAsOneUtf8Argument) {
  // The space, ampersand and quotes would split or change the text if a shell read it; the leading
  // "1|" shows that it stayed a single argument.
  const std::string target = mbcs::Utf8ToCp932("https://example.com/作業 日報?a=1&b='x'").value();
  ASSERT_TRUE(ShellOpen(target));
  EXPECT_EQ(Opened(), "1|https://example.com/作業 日報?a=1&b='x'");
}

TEST_F(ShellTest, TextsThatNameNothingAreRefusedWithoutStartingAnything) {
  EXPECT_FALSE(ShellOpen(""));
  // The length is passed explicitly so that the zero byte is part of the string.
  EXPECT_FALSE(ShellOpen(std::string("a\0b", 3)));
  EXPECT_FALSE(ShellOpen("\x81"));  // a lone lead byte has no UTF-8 form
  // Gives a wrongly started handler time to leave its file before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(dir / "opened"));
}

TEST_F(ShellTest, AMissingHandlerIsReported) {
  setenv("PATH", "/nonexistent", 1);
  EXPECT_FALSE(ShellOpen("https://example.com/"));
}

}  // namespace
