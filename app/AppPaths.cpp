#include "app/AppPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/os/FileSystem.h"
#include "platform/os/ProgramPath.h"
#include "platform/text/Cp932.h"

namespace apppaths {

namespace {

// An environment folder in code page 932; empty when unset, relative or not expressible.
std::string EnvFolder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::string();
  std::optional<std::string> cp = mbcs::Utf8ToCp932(value);
  return cp ? *cp : std::string();
}

// `xdgName`, else "$HOME/" + fallback.
std::string BaseFolder(const char* xdgName, const char* fallback) {
  std::string base = EnvFolder(xdgName);
  if (base.empty()) {
    std::string home = EnvFolder("HOME");
    if (home.empty()) {
      // Without HOME the account's own home folder, never the program's.
      const passwd* account = getpwuid(getuid());
      if (account != nullptr && account->pw_dir != nullptr && account->pw_dir[0] == '/')
        home = mbcs::Utf8ToCp932(account->pw_dir).value_or(std::string());
    }
    if (home.empty()) return std::string();
    base = home + "/" + fallback;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

// Makes every missing folder of an absolute path; true when it exists at the end.
bool MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!os::DirectoryExists(part)) os::CreateDirectory(part);
  }
  if (!os::DirectoryExists(path)) os::CreateDirectory(path);
  return os::DirectoryExists(path);
}

std::string WithoutExtension(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) return name.substr(0, dot);
  return name;
}

// The program's path without its extension: "<folder>/ovaret" for "<folder>/ovaret.exe".
std::string ProgramStem() {
  const std::string program = os::ProgramPath();
  return program.empty() ? std::string("ovaret") : WithoutExtension(program);
}

// The configuration folder, else (no folder of the user can be named or made) the program's
// own folder, as earlier builds had it; never the root of the file system by accident.
std::string SettingsFolder() {
  const std::string config = ConfigDir();
  if (!config.empty()) return config;
  const std::string stem = ProgramStem();
  const size_t slash = stem.rfind('/');
  return slash == std::string::npos ? std::string(".") : stem.substr(0, slash);
}

}  // namespace

std::string ConfigDir() {
  const std::string base = BaseFolder("XDG_CONFIG_HOME", ".config");
  if (base.empty()) return std::string();
  const std::string dir = base + "/ovaret";
  return MakeFolders(dir) ? dir : std::string();
}

std::string SettingsFileName() {
  const std::string stem = ProgramStem();
  const std::string beside = stem + ".ini";
  const std::string folder = ConfigDir();
  if (folder.empty()) return beside;
  const std::string settings = folder + "/" + stem.substr(stem.rfind('/') + 1) + ".ini";
  // Earlier builds kept the file beside the program: it moves here once, when this one is
  // still missing (a copy where the old folder refuses the move).
  if (!os::ProgramPath().empty() && !os::FileExists(settings) && os::FileExists(beside) &&
      !os::MoveFile(beside, settings))
    os::CopyFile(beside, settings, true);
  return settings;
}

std::string RegistryIniFileName(const std::string& regDir) {
  std::string name;
  for (size_t i = 0; i < regDir.size();) {
    const size_t n = mbcs::CharLength(regDir, i);
    const char c = regDir[i];
    if (n == 1 && (c == '\\' || c == '/' || c == ':')) {
      if (!name.empty() && name.back() != '_') name += '_';
    } else {
      name.append(regDir, i, n);
    }
    i += n;
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  if (name.empty()) name = "default";
  const std::string dir = SettingsFolder() + "/registry";
  MakeFolders(dir);
  return dir + "/" + name + ".ini";
}

std::string DefaultDatabaseDir() {
  const std::string base = BaseFolder("XDG_DATA_HOME", ".local/share");
  if (base.empty()) return std::string();
  const std::string dir = base + "/ovaret/Tallybok";
  return MakeFolders(dir) ? dir : std::string();
}

}  // namespace apppaths
