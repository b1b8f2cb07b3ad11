// scripts/run.sh in a scratch copy of a checkout, with stand-ins for the package check, the
// build and the program: the first run checks, builds and starts; a second run with nothing
// changed only starts; a changed, added or removed file builds again; a failed build leaves
// the next run building.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/os/tests/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class RunScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(dir.Path()) / "checkout";
    fs::create_directories(root / "scripts");
    fs::copy_file(fs::path(OVARET_SOURCE_DIR) / "scripts/run.sh", root / "scripts/run.sh");
    Write(root / "scripts/setup.sh", "echo setup >> \"$LOG\"\n");
    // The build fails while the file "broken" exists.
    Write(root / "scripts/build.sh",
          "echo build >> \"$LOG\"\n"
          "[ -e broken ] && exit 1\n"
          "mkdir -p build/release/app\n"
          "printf '#!/bin/sh\\necho started >> \"$LOG\"\\n' > build/release/app/ovaret\n"
          "chmod +x build/release/app/ovaret\n");
    Write(root / "app/main.cpp", "int main() {}\n");
  }
  // The steps of one run, and whether it succeeded.
  std::string Run(bool succeeds = true) {
    fs::remove(log());
    const std::string command = "cd '" + root.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY LOG='" +
                                log().string() + "' QT_QPA_PLATFORM=offscreen bash scripts/run.sh >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()) == 0, succeeds) << command;
    std::string steps = Contents(log());
    for (char& c : steps) {
      if (c == '\n') c = ' ';
    }
    return steps;
  }
  // Makes the file or folder the only entry of the checkout newer than the last build's
  // stamp, as an edit after that build would, without waiting for the clock: the times are
  // moved back rather than forward, so the next build's stamp is newer than all of them.
  void Edited(const fs::path& path) {
    const fs::path stamp = root / "build/release/.run-stamp";
    const fs::file_time_type built = fs::last_write_time(stamp);
    fs::last_write_time(root, built - std::chrono::seconds(20));
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == root / "build") {
        it.disable_recursion_pending();
        continue;
      }
      fs::last_write_time(it->path(), built - std::chrono::seconds(20));
    }
    fs::last_write_time(path, built - std::chrono::seconds(10));
    fs::last_write_time(stamp, built - std::chrono::seconds(15));
  }
  fs::path log() const { return fs::path(dir.Path()) / "log"; }

  ostest::ScratchDir dir;
  fs::path root;
};

TEST_F(RunScriptTest, BuildsOnlyWhenSomethingChanged) {
  EXPECT_EQ(Run(), "setup build started ");
  EXPECT_EQ(Run(), "started ") << "nothing changed";
  Edited(root / "app/main.cpp");
  EXPECT_EQ(Run(), "setup build started ") << "an edited source";
  EXPECT_EQ(Run(), "started ");
  Write(root / "app/Added.cpp", "");
  Edited(root / "app/Added.cpp");
  EXPECT_EQ(Run(), "setup build started ") << "an added source";
  fs::remove(root / "app/Added.cpp");
  Edited(root / "app");
  EXPECT_EQ(Run(), "setup build started ") << "a removed source";
  Edited(root / "scripts/setup.sh");
  EXPECT_EQ(Run(), "setup build started ") << "another package to install";
  // What lies under build/ does not count.
  Write(root / "build/screenshots/a.png", "");
  for (const fs::path& p : {root / "build", root / "build/screenshots", root / "build/screenshots/a.png"})
    fs::last_write_time(p, fs::last_write_time(root / "build/release/.run-stamp") + std::chrono::seconds(5));
  EXPECT_EQ(Run(), "started ");
  fs::remove(root / "build/release/app/ovaret");
  EXPECT_EQ(Run(), "setup build started ") << "the program is gone";
}

TEST_F(RunScriptTest, AFailedBuildIsTriedAgainNextTime) {
  EXPECT_EQ(Run(), "setup build started ");
  Write(root / "broken", "");
  Edited(root / "broken");
  EXPECT_EQ(Run(false), "setup build ");
  EXPECT_EQ(Run(false), "setup build ") << "still failing, still tried";
  fs::remove(root / "broken");
  EXPECT_EQ(Run(), "setup build started ");
  EXPECT_EQ(Run(), "started ");
  for (const auto& entry : fs::directory_iterator(root / "build/release"))
    EXPECT_EQ(entry.path().filename().string().rfind(".run-stamp.", 0), std::string::npos) << "no stamp left half-made";
}

}  // namespace
