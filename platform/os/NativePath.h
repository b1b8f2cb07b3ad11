// Internal to platform/os: turns a code page 932 path into the UTF-8 path of the file system,
// resolving letter case as Windows does.
//
// A name that differs from an existing entry only in the case of ASCII letters names that
// entry: when the exact path is missing, each component is looked up in its directory by
// comparing mbcs::FoldFileName of the code page 932 form of every entry (entries without a
// code page 932 form never match). When several entries fold equal, the smallest name in byte
// order is taken, so the choice does not depend on the directory's order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace os::detail {

struct NativePath {
  std::string path;           // UTF-8, for the system calls
  bool exists = false;        // the path names an existing entry (exactly or by case)
  bool parentExists = false;  // every component before the last names an existing directory
};

// nullopt with the last error set when the path is empty (ERROR_PATH_NOT_FOUND) or has no
// UTF-8 form or holds a NUL byte (ERROR_INVALID_NAME). The path is normalised first.
std::optional<NativePath> ResolvePath(std::string_view cp932Path);
// The path as spelled, not looked up (exists false): for a name that the system derives from
// a file's spelling on disk and only ever looks up exactly. Errors as ResolvePath.
std::optional<NativePath> ExactPath(std::string_view cp932Path);

// The error for a path that was not found: ERROR_FILE_NOT_FOUND when its directory exists,
// else ERROR_PATH_NOT_FOUND.
uint32_t MissingError(const NativePath& p);

// Sets the last error for a failed system call on p: ENOENT becomes MissingError(p).
bool FailOn(const NativePath& p, int error);

}  // namespace os::detail
