// The server command as a test runs it: the binary (VARURUSV_PATH) started as a child process
// with its output read through a pipe, every wait bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/tests/TestSupport.h"

namespace servertest {

// The command running as a child process, its output read through a pipe.
class TCommand {
 public:
  explicit TCommand(const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(VARURUSV_PATH));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VARURUSV_PATH, argv.data());
      _exit(127);
    }
    close(out[1]);
    Output = out[0];
  }
  ~TCommand() {
    if (Pid > 0 && !Exited) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    if (Output >= 0) close(Output);
  }
  // Reads output until it holds text (or the output ends, or the bound runs out).
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 600 && Text.find(text) == std::string::npos; ++i) {
      pollfd p{Output, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t n = read(Output, buffer, sizeof buffer);
      if (n <= 0) break;
      Text.append(buffer, static_cast<size_t>(n));
    }
    return Text.find(text) != std::string::npos;
  }
  // The exit status, waiting at most boundMs (about a minute by default); -1 when it did not
  // end. The output is read to its end first (the command closes it as it exits), then the
  // process's own descriptor tells when it has ended.
  int Wait(int boundMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    const auto left = [&] {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      return static_cast<int>(std::max<int64_t>(0, ms.count()));
    };
    for (pollfd p{Output, POLLIN, 0}; left() > 0 && poll(&p, 1, left()) > 0;) {
      char buffer[512];
      const ssize_t n = read(Output, buffer, sizeof buffer);
      if (n <= 0) break;
      Text.append(buffer, static_cast<size_t>(n));
    }
    const std::optional<int> status = ostest::WaitForExit(Pid, std::max(1, left()));
    if (!status) return -1;
    Exited = true;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  }
  uint16_t PortAfter(const std::string& label) const {
    const size_t at = Text.find(label);
    if (at == std::string::npos) return 0;
    const size_t port = Text.find(" port ", at);
    return static_cast<uint16_t>(std::stoi(Text.substr(port + 6)));
  }

  pid_t Pid = -1;
  int Output = -1;
  bool Exited = false;
  std::string Text;
};

}  // namespace servertest
