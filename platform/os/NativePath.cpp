#include "platform/os/NativePath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/os/Errors.h"
#include "platform/os/Path.h"
#include "platform/text/Cp932.h"

namespace os::detail {

namespace {

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string r = dir;
  if (r.back() != '/') r += '/';
  r += name;
  return r;
}

// True when folding can change the component: it has an ASCII letter outside a double-byte
// character. Without one only the exact name can match.
bool HasFoldableLetter(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = mbcs::CharLength(s, i);
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (n == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return true;
    i += n;
  }
  return false;
}

// The UTF-8 name of the entry of dir whose code page 932 name folds equal to cp932Name.
std::optional<std::string> FindByCase(const std::string& dir, std::string_view cp932Name) {
  if (!HasFoldableLetter(cp932Name)) return std::nullopt;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::nullopt;
  const std::string wanted = mbcs::FoldFileName(cp932Name);
  std::optional<std::string> best;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    auto cp = mbcs::Utf8ToCp932(name);
    if (!cp || mbcs::FoldFileName(*cp) != wanted) continue;
    if (!best || name < *best) best = std::string(name);
  }
  closedir(d);
  return best;
}

}  // namespace

namespace {

// The normalised code page 932 path and its UTF-8 form; nullopt with the last error set.
std::optional<std::pair<std::string, std::string>> ConvertPath(std::string_view cp932Path) {
  if (cp932Path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  std::string cp = NormalizePath(cp932Path);
  if (cp.find('\0') != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  auto utf8 = mbcs::Cp932ToUtf8(cp);
  if (!utf8) {
    SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  return std::make_pair(std::move(cp), std::move(*utf8));
}

}  // namespace

std::optional<NativePath> ExactPath(std::string_view cp932Path) {
  auto converted = ConvertPath(cp932Path);
  if (!converted) return std::nullopt;
  NativePath r;
  r.path = std::move(converted->second);
  // Not looked at. Only creation uses the exact form, and a create that meets ENOENT lacks
  // its folder: the path is missing.
  r.parentExists = false;
  return r;
}

std::optional<NativePath> ResolvePath(std::string_view cp932Path) {
  auto converted = ConvertPath(cp932Path);
  if (!converted) return std::nullopt;
  const std::string& cp = converted->first;
  std::optional<std::string> utf8 = std::move(converted->second);

  NativePath r;
  struct stat st;
  if (stat(utf8->c_str(), &st) == 0) {
    r.path = std::move(*utf8);
    r.exists = r.parentExists = true;
    return r;
  }
  // Most often only the last component is missing (a file about to be made): its folder,
  // found as spelled, is the one place to look for it by case.
  const size_t slash = errno == ENOENT ? cp.find_last_of('/') : std::string::npos;
  if (slash != std::string::npos && slash > 0 && cp[slash - 1] != '/') {
    const std::string_view name = std::string_view(cp).substr(slash + 1);
    const std::string folder = *mbcs::Cp932ToUtf8(std::string_view(cp).substr(0, slash));
    if (!name.empty() && name != "." && name != ".." && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      r.parentExists = true;
      if (auto match = FindByCase(folder, name)) {
        r.path = Join(folder, *match);
        r.exists = stat(r.path.c_str(), &st) == 0;
      } else {
        r.path = std::move(*utf8);
      }
      return r;
    }
  }

  // Walk the components; '/' is never a trail byte, so splitting the code page 932 bytes at
  // it splits between characters.
  std::vector<std::string_view> parts;
  std::string_view rest = cp;
  std::string cur;
  if (rest.front() == '/') {
    cur = "/";
    rest.remove_prefix(1);
  }
  for (;;) {
    size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }

  size_t next = parts.size();  // first component not yet appended to cur
  bool complete = true;        // every component was found
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::string_view part = parts[i];
    std::string candidate = Join(cur, *mbcs::Cp932ToUtf8(part));  // convertible, as the whole was
    if (part.empty() || part == "." || part == "..") {
      cur = std::move(candidate);
      continue;
    }
    if (stat(candidate.c_str(), &st) == 0) {
      cur = std::move(candidate);
    } else if (auto match = errno == ENOENT ? FindByCase(cur, part) : std::nullopt) {
      cur = Join(cur, *match);
    } else {
      r.parentExists = last;
      cur = std::move(candidate);
      next = i + 1;
      complete = false;
      break;
    }
    if (!last && (stat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      next = i + 1;  // a file used as a directory: nothing below it exists
      complete = false;
      break;
    }
  }
  for (size_t j = next; j < parts.size(); ++j) cur = Join(cur, *mbcs::Cp932ToUtf8(parts[j]));
  if (complete) {
    r.parentExists = true;
    r.exists = stat(cur.c_str(), &st) == 0;
  }
  r.path = std::move(cur);
  return r;
}

uint32_t MissingError(const NativePath& p) {
  return p.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

bool FailOn(const NativePath& p, int error) {
  if (error == ENOENT) return Fail(MissingError(p));
  if (error == ENOTDIR) return Fail(ERROR_PATH_NOT_FOUND);
  return FailWithErrno(error);
}

}  // namespace os::detail
