// varurusv --config FILE: hosts the database server in the foreground until SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/os/System.h"
#include "server/command/ServerHost.h"

namespace {
constexpr int ServerHeapArenas = 8;  // shared by the connection threads
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--config") != 0) {
    std::fprintf(stderr, "usage: varurusv --config FILE\n");
    return 2;
  }
  // Files the server makes (configuration, its backups, the log) are the owner's alone.
  umask(077);
  // Each connection thread would otherwise get a heap arena of its own, up to eight per
  // processor, and keep it and what it holds after its connection ends: after a burst of
  // connections (clients that never log in, say) the server would stay megabytes larger.
  os::LimitHeapArenas(ServerHeapArenas);
  // The signals wait for the main thread: every thread made from here on has them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  THostSettings settings;
  const std::string error = ReadHostSettings(argv[2], settings);
  if (!error.empty()) {
    std::fprintf(stderr, "varurusv: %s\n", error.c_str());
    return 1;
  }
  TServerHost host(settings);
  if (host.LogOpenError() != 0) {
    std::fprintf(stderr, "varurusv: Cannot write the log file %s: %s\n", host.LogFile().c_str(),
                 std::strerror(host.LogOpenError()));
    return 1;
  }
  try {
    host.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varurusv: %s\n", e.what());
    return 1;
  }
  std::fputs(host.ReadyText().c_str(), stdout);
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  try {
    host.Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varurusv: %s\n", e.what());
    return 1;
  }
  return 0;
}
