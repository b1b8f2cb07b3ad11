#include "platform/gui/Shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <optional>
#include <thread>

#include "platform/text/Cp932.h"

extern char** environ;

bool ShellOpen(const std::string& target) {
  if (target.empty() || target.find('\0') != std::string::npos) return false;
  std::optional<std::string> utf8 = mbcs::Cp932ToUtf8(target);
  if (!utf8) return false;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The handler gets no terminal input, writes nowhere, and lives in a session of its own so
  // that it outlasts the program and hears none of its signals.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string program = kShellOpenProgram;
  char* argv[] = {program.data(), utf8->data(), nullptr};
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  // Someone must collect the handler's exit; a thread of its own does, so nothing waits here.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}
