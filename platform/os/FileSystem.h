// Names in the file system: attributes and times, delete, move and copy, directories, the
// current and temporary folders, and listing by wildcard pattern.
//
// Paths are code page 932 with '/' as the delimiter and match existing names regardless of
// ASCII letter case (see Path.h and File.h). Failures set the thread's last error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

struct FileInfo {
  uint32_t attributes;    // FILE_ATTRIBUTE_* bits (File.h); FILE_ATTRIBUTE_NORMAL when none other
  uint64_t size;          // bytes; 0 for a directory
  int64_t lastWriteTime;  // seconds since 1970-01-01 00:00 UTC
};

// Attribute bits on Linux: DIRECTORY for a directory; READONLY for a file without any write
// permission bit; HIDDEN for a name that begins with '.'.
std::optional<FileInfo> GetFileInfo(std::string_view path);
// True when path names a file (not a directory).
bool FileExists(std::string_view path);
bool DirectoryExists(std::string_view path);
// The path of an existing file or directory as the file system spells it (letter case of every
// component as stored); nullopt when there is none. Names derived from it (adding a suffix, say)
// are the same in every process whatever case each was given.
std::optional<std::string> ActualPath(std::string_view path);
// True when a file of exactly this spelling exists: one look-up, no search regardless of case
// (for names made from ActualPath).
bool ExactFileExists(std::string_view path);
// Whether the file or directory has the read-only attribute; nullopt when it cannot be read.
std::optional<bool> IsReadOnly(std::string_view path);
// Sets the read-only attribute (clears every write permission bit) or clears it (gives the
// owner write permission).
bool SetReadOnly(std::string_view path, bool readOnly);
// Leaves the file readable and writable by its owner alone (mode 0600): for files that hold
// secrets, set before the secrets are written.
bool SetOwnerOnlyAccess(std::string_view path);

// A moment as a local DOS date-time: (year - 1980) << 25 | month << 21 | day << 16 |
// hour << 11 | minute << 5 | second / 2. nullopt outside the years 1980 to 2107.
std::optional<uint32_t> LocalDosDateTime(int64_t unixSeconds);
// The last-write time of a file as a local DOS date-time; nullopt when there is no such file,
// when the name is a directory (last error ERROR_FILE_NOT_FOUND), or the time does not fit
// (ERROR_INVALID_PARAMETER).
std::optional<uint32_t> FileAge(std::string_view path);

// Deletes a file. ERROR_SHARING_VIOLATION while any handle (this process or another) has it
// open; ERROR_ACCESS_DENIED for a directory or a read-only file; ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND when missing. A file the user may not even read cannot be checked for
// handles and is deleted unchecked (another user's private file in a shared folder).
bool DeleteFile(std::string_view path);
// Moves or renames a file or directory; never replaces: ERROR_ALREADY_EXISTS when the new
// name exists (in any case). A new name that differs from the old only in case renames the
// entry to that spelling. ERROR_SHARING_VIOLATION while any handle has the file open. Across
// file systems a file is copied, synced and renamed into place, then the original deleted;
// a directory there fails with ERROR_NOT_SAME_DEVICE.
bool MoveFile(std::string_view from, std::string_view to);
// Moves a file to a name in the same folder's file system, putting it in place of the file of
// that name (if any) in one step: whoever looks at the new name finds the old file or the moved
// one, never none. ERROR_SHARING_VIOLATION while any handle has either file open;
// ERROR_ACCESS_DENIED when the replaced file is read-only or either is a directory;
// ERROR_NOT_SAME_DEVICE across file systems.
bool MoveFileReplacing(std::string_view from, std::string_view to);
// Test hook for fault injection: when set, every MoveFile and MoveFileReplacing asks it first with both names. A
// non-zero answer is a Windows error number with which the move fails, moving nothing; 0 lets
// it go on. The hook may also end the process (a test's kill at the Nth rename). Set it only
// while no other thread moves files.
using RenameFaultHook = uint32_t (*)(void* context, std::string_view from, std::string_view to);
void SetRenameFaultHook(RenameFaultHook hook, void* context);
// Copies a file with its last-write time and read-only attribute. The source is read beside
// every handle that shares reading, even one open for writing (ERROR_SHARING_VIOLATION only
// while a handle denies reading). With failIfExists an existing target fails with
// ERROR_FILE_EXISTS; otherwise it is truncated and overwritten (a read-only target fails
// with ERROR_ACCESS_DENIED). A write that fails, also one the target's close reports (a full
// network drive), fails the copy.
bool CopyFile(std::string_view from, std::string_view to, bool failIfExists);

// ERROR_ALREADY_EXISTS when the name exists (in any case), ERROR_PATH_NOT_FOUND when its
// parent is missing.
bool CreateDirectory(std::string_view path);
// ERROR_DIR_NOT_EMPTY when the directory holds entries; ERROR_DIRECTORY for a file.
bool RemoveDirectory(std::string_view path);
// Carries the directory's entries (names made or removed in it) through to the device. A file
// system that cannot sync a directory counts as synced; any other failure fails (the names
// may not be on the device). The flush fault hook of File.h is asked first.
bool SyncDirectory(std::string_view path);

// The current directory without a trailing delimiter; nullopt (ERROR_INVALID_NAME) when it
// has no code page 932 form.
std::optional<std::string> CurrentDirectory();
bool SetCurrentDirectory(std::string_view path);
// The folder for temporary files, ending in '/': $TMPDIR when it is an absolute path of an
// existing directory with a code page 932 form, else "/tmp/".
std::string TempPath();
// This user's own folder under TempPath(): "varuru-" and the effective user id, ending in '/'.
// Made with access for the user alone when missing. Empty, with the last error set, when it
// cannot be made or when the name is taken by anything but a directory (not a link) that the
// user owns and nobody else may write to.
std::string UserTempPath();

struct FindEntry {
  std::string name;       // the entry's name (code page 932), without the directory
  uint32_t attributes;    // as GetFileInfo
  uint64_t size;          // bytes; 0 for a directory
  int64_t lastWriteTime;  // seconds since 1970-01-01 00:00 UTC
};

// The entries of a directory whose names match the pattern after the last delimiter (see
// MatchesFilePattern): "db/*.dat". Files and directories both, flagged; "." and ".." and
// names without a code page 932 form are left out. Sorted by folded name. An empty list when
// nothing matches; nullopt when the directory does not exist (ERROR_PATH_NOT_FOUND).
std::optional<std::vector<FindEntry>> FindFiles(std::string_view pattern);
// The names of the files (not directories) that match the pattern.
std::vector<std::string> ListFileNames(std::string_view pattern);

// Wildcard match as file names match: '*' any run of characters, '?' one character (a
// double-byte character counts as one), ASCII letters regardless of case; a pattern ending in
// ".*" also matches the names that match it without the ".*" ("*.*" matches every name).
bool MatchesFilePattern(std::string_view name, std::string_view pattern);

}  // namespace os
