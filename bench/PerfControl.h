// A profiler's control fifo for the benchmarks that profile one step alone: the fifo named by
// the environment variable (perf record -D -1 --control fifo:<fifo>) gets "enable\n" and
// "disable\n" around the profiled work.
#pragma once

#include <cstdio>
#include <cstdlib>

// Writes command to the fifo named by variable; nothing when it is not set. The fifo is opened
// once, by the first call.
inline void PerfControl(const char* variable, const char* command) {
  static FILE* control = [variable] {
    const char* path = std::getenv(variable);
    return path != nullptr ? std::fopen(path, "w") : nullptr;
  }();
  if (control == nullptr) return;
  std::fputs(command, control);
  std::fflush(control);
}
