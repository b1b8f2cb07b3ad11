// Helpers of the platform/os tests: a scratch folder per test, a forked child process that
// talks to the test through pipes, and bounded waits on what /proc shows.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace ostest {

// A fresh folder (plain ASCII path, ending in '/') removed with everything in it at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const char* base = "/tmp") {
    std::string tmpl = std::string(base) + "/os_test_XXXXXX";
    char* made = mkdtemp(tmpl.data());
    if (made == nullptr) {
      ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
      return;
    }
    path_ = std::string(made) + "/";
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The folder with name appended.
  std::string operator/(const std::string& name) const { return path_ + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Waits until the child pid has ended, at most timeoutMs, on the process's own descriptor (it
// becomes readable when the process ends), and collects it. The wait status, or nullopt when
// the child did not end in time or cannot be waited for.
inline std::optional<int> WaitForExit(pid_t pid, int timeoutMs) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return std::nullopt;
  pollfd p{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  close(fd);
  int status = 0;
  if (ready != 1 || waitpid(pid, &status, 0) != pid) return std::nullopt;
  return status;
}

// A child process made by fork that runs body and ends with _exit, so that it never returns
// into the test framework. Both sides exchange 32-bit values; every wait is bounded, and a
// child that outlives its test is killed.
class Child {
 public:
  // A bound for a wait that only a fault can reach: generous, since a loaded machine may
  // give a child little time.
  static constexpr int TimeoutMs = 120000;

  explicit Child(const std::function<void(Child&)>& body) {
    // A child that died early must show as a failed exchange, not end the test program
    // silently on the next write into its pipe.
    signal(SIGPIPE, SIG_IGN);
    int toChild[2], toParent[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(toParent, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(toChild[1]);
      close(toParent[0]);
      in_ = toChild[0];
      out_ = toParent[1];
      try {
        body(*this);
      } catch (...) {
        _exit(98);
      }
      _exit(0);
    }
    close(toChild[0]);
    close(toParent[1]);
    in_ = toParent[0];
    out_ = toChild[1];
    if (pid_ < 0) ADD_FAILURE() << "fork failed";
  }

  ~Child() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Send(uint32_t value) {
    if (write(out_, &value, sizeof value) != static_cast<ssize_t>(sizeof value) && pid_ == 0) _exit(97);
  }

  // The next value from the other side; nullopt on time-out or a closed pipe. In the child a
  // missing value ends the process.
  std::optional<uint32_t> Receive() {
    pollfd p{in_, POLLIN, 0};
    uint32_t value = 0;
    if (poll(&p, 1, TimeoutMs) == 1 && read(in_, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
      return value;
    }
    if (pid_ == 0) _exit(96);
    return std::nullopt;
  }

  // The child's exit code (-1 when it did not end in time or was killed).
  int Wait() {
    const std::optional<int> status = WaitForExit(pid_, TimeoutMs);
    if (!status) return -1;
    waited_ = true;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

 private:
  pid_t pid_ = -1;     // the child's id in the parent, 0 in the child
  int in_ = -1;        // read end of the pipe from the other side
  int out_ = -1;       // write end of the pipe to the other side
  bool waited_ = false;  // the parent has collected the child's status
};

// Asks condition until it holds or bound has passed, for what gives no event to wait on (what
// /proc shows of another thread or process); the condition's last answer.
inline bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether a thread of process pid bears the name (as /proc shows it).
inline bool HasThreadNamed(pid_t pid, const std::string& name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::string seen;
    std::getline(std::ifstream(task.path() / "comm"), seen);
    if (seen == name) return true;
  }
  return false;
}

}  // namespace ostest
