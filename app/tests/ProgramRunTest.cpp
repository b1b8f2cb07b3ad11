// The real executable on the offscreen Qt screen: a second start asks the running copy to come
// to the front and ends; after the running copy is killed with kill -9 a new start runs; a copy
// under another name reads the settings of its own name.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/tests/TestSupport.h"

extern char** environ;

namespace {

class ProgramRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"prog", "db", "runtime", "data", "config"}) std::filesystem::create_directory(dir / d);
    chmod((dir / "runtime").c_str(), 0700);
    std::filesystem::copy_file(OVARET_EXE, dir / "prog/ovaret");
    std::filesystem::create_directory(dir / "config/ovaret");
    std::ofstream(dir / "config/ovaret/ovaret.ini") << "[Database]\r\nDirName=" << dir / "db" << "\r\n";
  }
  void TearDown() override {
    for (pid_t pid : started) {
      kill(pid, SIGKILL);
      ostest::WaitForExit(pid, ostest::Child::TimeoutMs);
    }
  }

  pid_t Start(const std::string& name = "ovaret") {
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + dir / "runtime",
                                    "XDG_DATA_HOME=" + dir / "data", "XDG_CONFIG_HOME=" + dir / "config",
                                    "HOME=" + dir.Path(), "ASAN_OPTIONS=detect_leaks=0"};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string exe = dir / ("prog/" + name);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    started.push_back(pid);
    return pid;
  }
  // Waits (bounded) until the copy holds the marker and answers on its socket, as a second
  // start would find it.
  bool WaitUntilRunning(bool withTables = true) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ostest::Child::TimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(dir / "runtime/Pelko_Tallybok_Mutex.sock") &&
          (!withTables || std::filesystem::exists(dir / "db/WORK_ADMIN_TBL.dat"))) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool Alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }
  int ExitCode(pid_t pid) {
    const std::optional<int> status = ostest::WaitForExit(pid, ostest::Child::TimeoutMs);
    std::erase(started, pid);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  ostest::ScratchDir dir;
  std::vector<pid_t> started;
};

TEST_F(ProgramRunTest, ASecondStartRaisesTheFirstAndAKilledCopyLeavesNoMarkerBehind) {
  const pid_t first = Start();
  ASSERT_TRUE(WaitUntilRunning());
  EXPECT_EQ(ExitCode(Start()), 0);  // the second copy ends at once
  EXPECT_TRUE(Alive(first));

  kill(first, SIGKILL);
  ExitCode(first);
  // The lock went with the killed process: a new start runs and becomes the running copy.
  // The killed copy's socket file stays behind; it is removed here so that its return shows
  // the new copy listening.
  std::filesystem::remove(dir / "runtime/Pelko_Tallybok_Mutex.sock");
  const pid_t third = Start();
  ASSERT_TRUE(WaitUntilRunning());
  const pid_t fourth = Start();
  EXPECT_EQ(ExitCode(fourth), 0);
  EXPECT_TRUE(Alive(third));
}

// A first start waits in its question where the database folder lies, its main form not made
// yet: a second start ends at once and leaves the question to the first copy.
TEST_F(ProgramRunTest, ASecondStartDuringTheFirstStartsQuestionEndsWithoutEffect) {
  std::filesystem::remove(dir / "config/ovaret/ovaret.ini");
  const pid_t first = Start();
  ASSERT_TRUE(WaitUntilRunning(false));
  EXPECT_EQ(ExitCode(Start()), 0);
  EXPECT_TRUE(Alive(first));
  EXPECT_FALSE(std::filesystem::exists(dir / "config/ovaret/ovaret.ini"));
  EXPECT_FALSE(std::filesystem::exists(dir / "db/WORK_ADMIN_TBL.dat"));
}

// The program installed under another name keeps its settings under that name: the folder
// named there is opened without the first start's question, whatever "ovaret.ini" says.
TEST_F(ProgramRunTest, AProgramOfAnotherNameReadsItsOwnSettingsFile) {
  std::filesystem::copy_file(OVARET_EXE, dir / "prog/tallybok");
  std::ofstream(dir / "config/ovaret/tallybok.ini") << "[Database]\r\nDirName=" << dir / "db" << "\r\n";
  std::ofstream(dir / "config/ovaret/ovaret.ini", std::ios::trunc) << "[Database]\r\nDirName=" << dir / "gone" << "\r\n";
  const pid_t first = Start("tallybok");
  EXPECT_TRUE(WaitUntilRunning());
  EXPECT_TRUE(Alive(first));
}

}  // namespace
