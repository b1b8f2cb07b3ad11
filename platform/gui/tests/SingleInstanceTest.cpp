/*
 * Checks that a second start of a program finds the running copy, asks it to raise its window and
 * ends. For real separate processes, SingleInstanceTest starts this same test binary again with a
 * filter that selects SingleInstanceChild.Run. Parent and child communicate through environment
 * variables and files in a temporary folder: the child appends its steps to a record, the parent
 * polls it, and a stop file ends the child. The folder also serves as the children's runtime
 * folder, which keeps each test's marker apart from others. The remaining tests use marker objects
 * inside one process to check the marker's folder, files and message queue.
 */
#include "platform/gui/SingleInstance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/gui/Forms.h"
#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/WindowCore.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

constexpr char kMarker[] = "Pelko_Tallybok_Mutex";

// --- The test program: this binary run with --gtest_filter=SingleInstanceChild.Run ---
//
// SINGLE_INSTANCE_CHILD selects what it does once it is the running copy: "window" shows a
// minimised main form, "starting" shows none. It records its steps, one per line, in the file
// SINGLE_INSTANCE_RECORD: "first" when it runs, "second" when another copy ran, "asked" when it
// was asked to raise its window, then "raised" or "no window". It ends when the file
// SINGLE_INSTANCE_STOP appears (or after a minute, so that a failed test leaves nothing behind).

void Record(const std::string& path, const std::string& line) {
  // Opened and closed for each line, so that a step is in the file, visible to the polling parent,
  // before the child goes on.
  std::ofstream out(path, std::ios::app);
  out << line << '\n';
}

TEST(SingleInstanceChild, Run) {
  // Unset in a normal run of all tests, in which case the test skips itself.
  const char* mode = std::getenv("SINGLE_INSTANCE_CHILD");
  if (!mode) GTEST_SKIP() << "the program that SingleInstanceTest starts; it does nothing on its own";
  const std::string record = std::getenv("SINGLE_INSTANCE_RECORD");
  const std::string stop = std::getenv("SINGLE_INSTANCE_STOP");
  THeadlessScreen screen;
  TApplication app(nullptr);
  TSingleInstance single(kMarker);
  // Assigned before Start, so the handler is in place for the first request that can arrive.
  single.OnRaiseRequest = [&] {
    Record(record, "asked");
    Record(record, app.RestoreMainForm() ? "raised" : "no window");
  };
  const TSingleInstance::TStartResult started = single.Start();
  if (started == TSingleInstance::srOtherRunning) {
    Record(record, "second");
    // Returning passes the test, so the process exits with 0, which the parent checks for.
    return;
  }
  ASSERT_EQ(started, TSingleInstance::srFirst) << single.Error();
  if (std::string(mode) == "window") {
    TForm* main = nullptr;
    app.CreateForm(main);
    main->Show();
    main->SetWindowState(wsMinimized);
  }
  // Runs the queue before "first" is recorded, so a parent that waits for that line finds the main
  // form already shown and minimised.
  app.ProcessMessages();
  Record(record, "first");
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(stop) && std::chrono::steady_clock::now() < end) {
    // Raise requests are delivered by this call; without it "asked" would never be recorded.
    app.ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// --- The tests that start it ---

class SingleInstanceTest : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  // Children that have not been waited for yet. WaitExit takes a process out once it has ended,
  // and TearDown kills the rest.
  std::vector<pid_t> running;

  void SetUp() override {
    char templ[] = "/tmp/single-instance-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    // The marker passes over a runtime folder that others may enter, so these tests need a private
    // one.
    chmod(templ, 0700);
  }
  void TearDown() override {
    // The children go first, because they still write into the folder that is removed afterwards.
    for (pid_t pid : running) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
  }

  // Starts a child in the given mode and returns at once, without waiting for it. The name becomes
  // the stem of its record, stop and log files, so it must differ for each child of a test.
  pid_t Start(const std::string& mode, const std::string& name) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      // Drops what the child must not inherit: the values set anew below, and the GTEST_ settings
      // of this run, which could change what the child executes or where it reports.
      if (v.rfind("XDG_RUNTIME_DIR=", 0) == 0 || v.rfind("SINGLE_INSTANCE_", 0) == 0 || v.rfind("GTEST_", 0) == 0) continue;
      env.push_back(v);
    }
    env.push_back("XDG_RUNTIME_DIR=" + dir.string());
    env.push_back("SINGLE_INSTANCE_CHILD=" + mode);
    env.push_back("SINGLE_INSTANCE_RECORD=" + (dir / (name + ".txt")).string());
    env.push_back("SINGLE_INSTANCE_STOP=" + (dir / (name + ".stop")).string());
    std::vector<char*> envp;
    // These pointers lead into the strings of env, so the list may no longer change once they are
    // taken.
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    // The link leads to the running binary, so the child is the same program wherever it was
    // started from.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SingleInstanceChild.Run";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    // Its own test output goes to a file beside its record.
    const std::string log = (dir / (name + ".log")).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order counts: descriptor 1 is opened on the log first, and only then is 2 made a copy of
    // it.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    running.push_back(pid);
    return pid;
  }

  // Reads the whole record afresh on each call. A child that has not written yet has no file,
  // which gives an empty list.
  std::vector<std::string> Lines(const std::string& name) {
    std::ifstream in(dir / (name + ".txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Waits until the record holds the line (false after the time).
  bool WaitFor(const std::string& name, const std::string& line, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      const auto lines = Lines(name);
      // The entire line has to match, so "first" is not found in a longer text.
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Waits for the process to end; its exit status, or -1 when it still runs after the time.
  int WaitExit(pid_t pid, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      // With WNOHANG the call returns 0 at once while the child still runs, which lets the loop
      // keep its time limit.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // A collected process id may be given to a new process, so TearDown must not signal it any
        // more.
        running.erase(std::find(running.begin(), running.end(), pid));
        // This is the raw wait status: 0 means a normal exit with code 0, and a child ended by a
        // signal gives another value.
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  void Stop(pid_t pid, const std::string& name) {
    // The child looks only for the file's existence, about every 10 ms, and then leaves its loop
    // and passes.
    std::ofstream(dir / (name + ".stop")).put('x');
    EXPECT_EQ(WaitExit(pid), 0);
  }
};

TEST_F(SingleInstanceTest, ASecondStartRaisesTheFirstCopysWindowAndEnds) {
  const pid_t first = Start("window", "a");
  // The second copy may start only when the first holds the marker, or either could become the
  // first.
  ASSERT_TRUE(WaitFor("a", "first"));
  const pid_t second = Start("window", "b");
  EXPECT_EQ(WaitExit(second), 0);
  EXPECT_EQ(Lines("b"), std::vector<std::string>{"second"}) << "it ended without a window of its own";
  ASSERT_TRUE(WaitFor("a", "raised"));
  // The exact list also shows that a single start sends a single request.
  EXPECT_EQ(Lines("a"), (std::vector<std::string>{"first", "asked", "raised"}));
  Stop(first, "a");

  // Once the first copy has ended, a new start runs.
  const pid_t third = Start("window", "c");
  ASSERT_TRUE(WaitFor("c", "first"));
  Stop(third, "c");
}

TEST_F(SingleInstanceTest, ACopyThatIsStillStartingMakesTheSecondOneEndWithoutEffect) {
  // This mode creates no main form, so there is nothing that RestoreMainForm could raise.
  const pid_t first = Start("starting", "a");
  ASSERT_TRUE(WaitFor("a", "first"));
  const pid_t second = Start("window", "b");
  EXPECT_EQ(WaitExit(second), 0);
  EXPECT_EQ(Lines("b"), std::vector<std::string>{"second"});
  // The request still reaches the first copy, which records that it had no window; the second has
  // ended successfully all the same.
  ASSERT_TRUE(WaitFor("a", "no window"));
  EXPECT_EQ(Lines("a"), (std::vector<std::string>{"first", "asked", "no window"}));
  Stop(first, "a");
}

TEST_F(SingleInstanceTest, AKilledCopyLeavesNothingThatBlocksTheNextStart) {
  const pid_t first = Start("window", "a");
  ASSERT_TRUE(WaitFor("a", "first"));
  kill(first, SIGKILL);
  // Only -1 would mean that it still runs; the status of a process ended by SIGKILL is neither 0
  // nor -1.
  EXPECT_NE(WaitExit(first), -1);
  // A killed process cannot clean up, so a socket file on its own must not count as a running
  // copy.
  EXPECT_TRUE(std::filesystem::exists(dir / (std::string(kMarker) + ".sock"))) << "the killed copy's socket is left";
  const pid_t next = Start("window", "b");
  ASSERT_TRUE(WaitFor("b", "first"));
  // And the new copy answers a third one.
  const pid_t third = Start("window", "c");
  // The new copy has to replace the stale socket with one that works, which only a further start
  // can show.
  EXPECT_EQ(WaitExit(third), 0);
  EXPECT_EQ(Lines("c"), std::vector<std::string>{"second"});
  EXPECT_TRUE(WaitFor("b", "raised"));
  Stop(next, "b");
}

// --- In one process: the marker's folder and files ---

class SingleInstanceFolderTest : public SingleInstanceTest {
 protected:
  std::string savedRuntime;
  // Tells an unset variable from an empty one, so that TearDown can restore either.
  bool hadRuntime = false;
  void SetUp() override {
    SingleInstanceTest::SetUp();
    if (const char* r = std::getenv("XDG_RUNTIME_DIR")) {
      hadRuntime = true;
      savedRuntime = r;
    }
  }
  void TearDown() override {
    if (hadRuntime) {
      setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    SingleInstanceTest::TearDown();
  }
};

TEST_F(SingleInstanceFolderTest, TwoMarkersOfOneNameInOneProcessMeetAndTheRequestArrivesThroughTheQueue) {
  THeadlessScreen screen;
  // These tests run the marker in this process, so they change its own environment instead of a
  // child's.
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  TSingleInstance first("Ovaret/Test Marker");
  int asked = 0;
  first.OnRaiseRequest = [&] { ++asked; };
  ASSERT_EQ(first.Start(), TSingleInstance::srFirst) << first.Error();
  EXPECT_EQ(first.Folder(), dir.string());
  // The slash and the space in the name become underscores, which keeps the file directly inside
  // the folder.
  EXPECT_TRUE(std::filesystem::exists(dir / "Ovaret_Test_Marker.lock"));
  const auto lockMode = std::filesystem::status(dir / "Ovaret_Test_Marker.lock").permissions();
  // None of the group's or others' permission bits may be set on the lock file.
  EXPECT_EQ(lockMode & (std::filesystem::perms::group_all | std::filesystem::perms::others_all), std::filesystem::perms::none);
  {
    // The second marker is gone before the queue is processed, so the request must not depend on
    // its sender still existing.
    TSingleInstance second("Ovaret/Test Marker");
    EXPECT_EQ(second.Start(), TSingleInstance::srOtherRunning);
  }
  EXPECT_EQ(asked, 0) << "the request waits in the queue of the screen thread";
  ProcessMessages();
  EXPECT_EQ(asked, 1);
}

TEST_F(SingleInstanceFolderTest, ARuntimeFolderOthersMayEnterIsNotUsed) {
  THeadlessScreen screen;
  // Others may now enter and read the folder, which is enough for the marker to pass it over.
  chmod(dir.c_str(), 0755);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  // The folder used instead is shared by all runs of this user; the process id keeps this marker
  // apart from theirs.
  const std::string name = "Ovaret_Folder_Test_" + std::to_string(getpid());
  std::string folder;
  {
    TSingleInstance marker(name);
    ASSERT_EQ(marker.Start(), TSingleInstance::srFirst) << marker.Error();
    // Kept outside the block because the marker has to be gone before its lock file is removed.
    folder = marker.Folder();
  }
  EXPECT_NE(folder, dir.string());
  EXPECT_EQ(folder.substr(folder.rfind('/')), "/varuru-" + std::to_string(geteuid())) << "the user's own temporary folder";
  // This folder lies outside dir, so TearDown would not remove the file.
  std::filesystem::remove(std::filesystem::path(folder) / (name + ".lock"));
}

TEST_F(SingleInstanceFolderTest, ALinkInPlaceOfTheLockFileIsRefused) {
  THeadlessScreen screen;
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  // The link's target does not exist. If the marker followed the link when creating its lock file,
  // "elsewhere" would appear, and the last check would see it.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "Linked.lock");
  TSingleInstance marker("Linked");
  EXPECT_EQ(marker.Start(), TSingleInstance::srNoMarker);
  EXPECT_FALSE(marker.Error().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

}  // namespace
