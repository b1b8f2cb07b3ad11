/*
 * Answers the program's path from a mutex-guarded override, or while that is empty from the /proc
 * link.
 */
#include "platform/os/ProgramPath.h"

#include <unistd.h>

#include <mutex>
#include <optional>

#include "platform/text/Cp932.h"

namespace os {

namespace {

std::mutex pathMutex;
std::string setPath;  // under pathMutex; empty: the real path

std::string RealProgramPath() {
  char buffer[4096];
  // readlink writes no closing NUL, so n alone bounds the text.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  std::optional<std::string> cp = mbcs::Utf8ToCp932(std::string_view(buffer, static_cast<size_t>(n)));
  return cp ? *cp : std::string();
}

}  // namespace

std::string ProgramPath() {
  {
    std::lock_guard<std::mutex> lock(pathMutex);
    // Copied before the lock is released, so SetProgramPath cannot change it midway.
    if (!setPath.empty()) return setPath;
  }
  return RealProgramPath();
}

void SetProgramPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(pathMutex);
  setPath = path;
}

}  // namespace os
