// Path conventions of the system: code page 932 byte strings with '/' as the delimiter.
//
// A path received from a caller, from SQL or from the network is normalised once with
// NormalizePath. The conversion to the file system's UTF-8 happens only inside platform/os, at
// the system call; a path that has no UTF-8 form is refused with ERROR_INVALID_NAME.
#pragma once

#include <string>
#include <string_view>

namespace os {

inline constexpr char PathDelimiter = '/';

// Every '\\' that is a character of its own becomes '/'; a '\\' (0x5C) that is the trail byte
// of a double-byte character is part of that character and stays.
std::string NormalizePath(std::string_view path);

// The position just after the last delimiter (0 when there is none), double-byte aware.
size_t FileNameStart(std::string_view path);

}  // namespace os
