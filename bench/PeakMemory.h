// The process's peak resident memory, for the benchmarks that report it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// VmHWM of /proc/self/status in KB; 0 where it cannot be read.
inline double PeakResidentKB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtod(line + 6, nullptr);
  std::fclose(f);
  return kb;
}
