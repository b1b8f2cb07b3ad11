// An X screen of the test program's own: Xvfb started on a display it picks itself, for the
// controls' tests that need a real X server (another X program reading the clipboard, what
// the X window shows after a repaint). Included by one source file of each test program.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

// The session bus library that Qt's X platform loads keeps a buffer to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

inline std::string g_skipReason;  // set when the test cannot have what it needs
inline pid_t g_xvfb = -1;

inline bool HasCommand(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts Xvfb on a display it picks itself; false when none started within 20 seconds.
inline bool StartXvfb() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const std::string fd = std::to_string(fds[1]);
  // -noreset: after the last client leaves, a resetting server refuses the next test's
  // connection for a moment ("could not connect to display").
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Neither output is the test's: an Xvfb outliving a test that aborted would otherwise hold
  // the test runner's output pipe, and the runner would wait on it.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&g_xvfb, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return false;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 100) > 0) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1) break;
      number += c;
    }
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) return false;
  setenv("DISPLAY", (":" + number.substr(0, number.find('\n'))).c_str(), 1);
  return true;
}

// Stops the Xvfb this program started, if any.
inline void StopXvfb() {
  if (g_xvfb <= 0) return;
  kill(g_xvfb, SIGTERM);
  waitpid(g_xvfb, nullptr, 0);
  g_xvfb = -1;
}

// Sets up the X screen for a test main: none while only listing the tests (discovery at build
// time needs no X server), else Xvfb and Qt's X platform; g_skipReason says why not.
inline void PrepareXScreen(int argc, char** argv, const char* what) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::string(argv[i]) == "--gtest_list_tests";
  if (listing) {
    g_skipReason = "listing only";
  } else if (!HasCommand("Xvfb")) {
    g_skipReason = std::string("Xvfb is not installed: no X screen for ") + what;
  } else if (!StartXvfb()) {
    g_skipReason = "Xvfb did not start";
  } else {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
}
