// scripts/run.sh in a scratch copy of a checkout, with stand-ins for the package check, the
// build and the program: the first run checks, builds and starts; a second run with nothing
// changed only starts; a changed, added or removed file builds again; a failed build leaves
// the next run building. run.sh builds the program alone, while scripts/test.sh builds the
// whole tree: build.sh passes the targets it is given to the build tool (a stand-in for cmake
// shows what it was asked), and builds everything when none is given.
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

// The steps of a run that builds: the package check, the build of the program alone, the start.
const char kBuiltAndStarted[] = "setup build release ovaret started ";
const char kBuildFailed[] = "setup build release ovaret ";

class RunScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(dir.Path()) / "checkout";
    fs::create_directories(root / "scripts");
    fs::copy_file(fs::path(OVARET_SOURCE_DIR) / "scripts/run.sh", root / "scripts/run.sh");
    Write(root / "scripts/setup.sh", "echo setup >> \"$LOG\"\n");
    // The build fails while the file "broken" exists.
    Write(root / "scripts/build.sh",
          "echo build \"$@\" >> \"$LOG\"\n"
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
  EXPECT_EQ(Run(), kBuiltAndStarted);
  EXPECT_EQ(Run(), "started ") << "nothing changed";
  Edited(root / "app/main.cpp");
  EXPECT_EQ(Run(), kBuiltAndStarted) << "an edited source";
  EXPECT_EQ(Run(), "started ");
  Write(root / "app/Added.cpp", "");
  Edited(root / "app/Added.cpp");
  EXPECT_EQ(Run(), kBuiltAndStarted) << "an added source";
  fs::remove(root / "app/Added.cpp");
  Edited(root / "app");
  EXPECT_EQ(Run(), kBuiltAndStarted) << "a removed source";
  Edited(root / "scripts/setup.sh");
  EXPECT_EQ(Run(), kBuiltAndStarted) << "another package to install";
  // What lies under build/ does not count.
  Write(root / "build/screenshots/a.png", "");
  for (const fs::path& p : {root / "build", root / "build/screenshots", root / "build/screenshots/a.png"})
    fs::last_write_time(p, fs::last_write_time(root / "build/release/.run-stamp") + std::chrono::seconds(5));
  EXPECT_EQ(Run(), "started ");
  fs::remove(root / "build/release/app/ovaret");
  EXPECT_EQ(Run(), kBuiltAndStarted) << "the program is gone";
}

TEST_F(RunScriptTest, AFailedBuildIsTriedAgainNextTime) {
  EXPECT_EQ(Run(), kBuiltAndStarted);
  Write(root / "broken", "");
  Edited(root / "broken");
  EXPECT_EQ(Run(false), kBuildFailed);
  EXPECT_EQ(Run(false), kBuildFailed) << "still failing, still tried";
  fs::remove(root / "broken");
  EXPECT_EQ(Run(), kBuiltAndStarted);
  EXPECT_EQ(Run(), "started ");
  for (const auto& entry : fs::directory_iterator(root / "build/release"))
    EXPECT_EQ(entry.path().filename().string().rfind(".run-stamp.", 0), std::string::npos) << "no stamp left half-made";
}

// The real build.sh over a stand-in cmake: the targets named are the only ones built.
TEST_F(RunScriptTest, TheBuildScriptBuildsTheTargetsItIsGivenOrEverything) {
  fs::copy_file(fs::path(OVARET_SOURCE_DIR) / "scripts/build.sh", root / "scripts/build.sh",
                fs::copy_options::overwrite_existing);
  // It notes each build it is asked for, without the job count.
  Write(root / "bin/cmake",
        "#!/bin/bash\n"
        "[ \"$1\" = --build ] || exit 0\n"
        "said=()\n"
        "while [ $# -gt 0 ]; do\n"
        "  if [ \"$1\" = --parallel ]; then shift 2; else said+=(\"$1\"); shift; fi\n"
        "done\n"
        "echo \"${said[*]}\" >> \"$LOG\"\n");
  fs::permissions(root / "bin/cmake", fs::perms::owner_all);
  const auto build = [&](const std::string& arguments) {
    fs::remove(log());
    const std::string command = "cd '" + root.string() + "' && PATH='" + (root / "bin").string() + ":'\"$PATH\" LOG='" +
                                log().string() + "' bash scripts/build.sh " + arguments + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return Contents(log());
  };
  EXPECT_EQ(build("release ovaret"), "--build build/release --target ovaret\n");
  EXPECT_EQ(build("release ovaret varurusv"), "--build build/release --target ovaret varurusv\n");
  EXPECT_EQ(build("release"), "--build build/release\n");
  EXPECT_EQ(build("sanitize"), "--build build/sanitize\n");
  EXPECT_EQ(build(""), "--build build/release\n");
}

// The real test.sh with stand-ins for what it runs: its release build names no target, so the
// benchmarks are built there as before.
TEST_F(RunScriptTest, TheTestScriptStillBuildsEverything) {
  fs::copy_file(fs::path(OVARET_SOURCE_DIR) / "scripts/test.sh", root / "scripts/test.sh");
  Write(root / "scripts/build.sh", "echo build \"$@\" >> \"$LOG\"\nmkdir -p build/sanitize\n");
  Write(root / "scripts/fuzz.sh", "echo fuzz >> \"$LOG\"\n");
  for (const char* tool : {"ctest", "xvfb-run"}) {
    Write(root / "bin" / tool, std::string("#!/bin/sh\necho ") + tool + " >> \"$LOG\"\n");
    fs::permissions(root / "bin" / tool, fs::perms::owner_all);
  }
  const std::string command = "cd '" + root.string() + "' && PATH='" + (root / "bin").string() + ":'\"$PATH\" LOG='" +
                              log().string() + "' bash scripts/test.sh </dev/null >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(Contents(log()), "setup\nbuild release\nbuild sanitize\nctest\nxvfb-run\nfuzz\n");
}

}  // namespace
