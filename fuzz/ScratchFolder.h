// The scratch folder of a fuzz process: made under /tmp at the first call, removed with all it
// holds when the process exits normally (libFuzzer ends a run with exit), so that CI leaves
// nothing behind. A crash leaves it as it was, for a look at the files the input made.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

// "/tmp/<prefix>XXXXXX/", with the trailing '/'; the same folder for every call of the process.
inline const std::string& ScratchFolder(const char* prefix) {
  static const std::string* const folder = [prefix] {
    std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) __builtin_trap();
    return new std::string(pattern + "/");  // never freed: the exit handler below reads it
  }();
  static const bool removed = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*folder, ec);
    });
    return true;
  }();
  (void)removed;
  return *folder;
}

}  // namespace fuzzsupport
