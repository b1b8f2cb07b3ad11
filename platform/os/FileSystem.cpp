/*
 * Carries out Windows-style file operations with POSIX calls: a caller's path goes through
 * detail::ResolvePath to a NativePath, the system call works on its path member, and a failing
 * errno becomes the thread's last error. Deletes and moves resolve the name, read its status, take
 * a ChangeHold on a regular file and only then change the name; when the name vanished or came to
 * mean another inode meanwhile, they start again from the resolving. MoveFile and
 * MoveFileReplacing share ResolveMove, which consults the fault hook before anything else. Listing
 * converts each entry name to code page 932 and filters it through the folded-name matcher.
 */
#include "platform/os/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include "platform/os/Clock.h"
#include "platform/os/Errors.h"
#include "platform/os/File.h"
#include "platform/os/FileLocks.h"
#include "platform/os/NativePath.h"
#include "platform/os/Path.h"
#include "platform/text/Cp932.h"

namespace os {

namespace {

using detail::NativePath;

// Attempts of a delete or move whose name was replaced while it was being checked.
constexpr int ChangeAttempts = 8;

// 1 MiB (1,048,576 bytes), allocated on the heap by both copy loops because it is large for a
// thread's stack.
constexpr size_t CopyBlock = 1 << 20;

// Judges the mode bits alone, not whether this user could write: 0444 is read-only, 0464 is not,
// since the group may write.
bool IsReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

uint32_t AttributesOf(const struct stat& st, std::string_view name) {
  uint32_t a = 0;
  if (S_ISDIR(st.st_mode)) {
    // A directory does not get READONLY here even with mode 0555; only the other branch tests the
    // write bits.
    a |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (IsReadOnlyMode(st.st_mode)) {
    a |= FILE_ATTRIBUTE_READONLY;
  }
  if (!name.empty() && name.front() == '.' && name != "." && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  // NORMAL stands alone: a file ".x" with mode 0444 gives READONLY | HIDDEN, a plain "x" with mode
  // 0644 gives NORMAL.
  return a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
}

// The result is a view into path, so the string behind it must outlive it. "/a/b//" gives "b"; "/"
// keeps its one slash in the loop and gives an empty name, which AttributesOf allows for.
std::string_view LastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The directory part of a UTF-8 path, for calls that need it ("." for a bare name).
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/x" the slash is at 0 and the general case would return an empty string instead of the
  // root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Drops the nanoseconds, so times passed on through FileInfo have whole seconds.
int64_t ModifiedSeconds(const struct stat& st) { return static_cast<int64_t>(st.st_mtim.tv_sec); }

// A probe descriptor on a regular file, its guard taken, for a change of its name (delete,
// move) that must not happen while any handle has the file open.
class ChangeHold {
 public:
  // Takes over fd, which the caller must no longer close. The object exists even when the guard
  // was not obtained, so Held() has to be asked before relying on it.
  explicit ChangeHold(int fd, bool writable) : fd_{fd}, guard_(fd, writable) {}
  // A copy would close the same descriptor twice.
  ChangeHold(const ChangeHold&) = delete;
  ChangeHold& operator=(const ChangeHold&) = delete;

  int Fd() const { return fd_.fd; }
  bool Held() const { return guard_.Held(); }

 private:
  struct Descriptor {
    int fd;
    ~Descriptor() { close(fd); }
  };
  Descriptor fd_;             // owned probe descriptor; declared first, so closed last
  detail::ShareGuard guard_;  // released while fd_ is still open
};

// Held: the guard is taken and the change may go on. Failed: the last error is set and the caller
// gives up. With NoProbe the hold stays null, which MoveFile later uses to tell that it must open
// the source itself.
enum class HoldResult { Held, Failed, Replaced, NoProbe };

// Opens a probe on np and checks that nobody has the file open. Replaced: the name no longer
// names the inode expected (retry). NoProbe: the file cannot be opened to check (no read
// permission); the change then goes ahead unchecked.
HoldResult HoldFile(const NativePath& np, const struct stat& expected, std::unique_ptr<ChangeHold>& hold) {
  bool writable = false;
  int fd = detail::OpenDescriptor(np.path.c_str(), false, writable);
  if (fd < 0) {
    if (errno == ENOENT) return HoldResult::Replaced;
    if (errno == EACCES || errno == EPERM) return HoldResult::NoProbe;
    detail::FailOn(np, errno);
    return HoldResult::Failed;
  }
  // From here hold owns the descriptor, so the returns below need no close: it goes when the
  // caller's hold does.
  hold = std::make_unique<ChangeHold>(fd, writable);
  if (!hold->Held()) return HoldResult::Failed;
  struct stat st;
  // The name may have been given to another file between the caller's lstat and the open; the
  // guard would then be on the wrong file. Device and inode together identify a file, an inode
  // number alone does not.
  if (fstat(fd, &st) != 0 || st.st_dev != expected.st_dev || st.st_ino != expected.st_ino) return HoldResult::Replaced;
  // Asked last, with the guard held and the inode confirmed, so that the answer concerns the very
  // file whose name is about to change.
  if (detail::OpenedByOthers(fd)) {
    Fail(ERROR_SHARING_VIOLATION);
    return HoldResult::Failed;
  }
  return HoldResult::Held;
}

// Copies everything from the start of one descriptor to the current offset of the other. A failure
// can leave part of the data written, so the caller has to discard the target.
bool CopyDescriptor(int from, int to) {
  std::unique_ptr<char[]> buffer(new char[CopyBlock]);
  if (lseek(from, 0, SEEK_SET) < 0) return FailWithErrno();
  for (;;) {
    ssize_t n = read(from, buffer.get(), CopyBlock);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailWithErrno();
    }
    if (n == 0) return true;
    // write may take fewer bytes than offered: with n = 1048576 and a first write of 4096, the
    // next one starts at offset 4096 with 1044480 bytes left.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, buffer.get() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return FailWithErrno();
      }
      done += w;
    }
  }
}

// Renames without replacing; where the file system does not know RENAME_NOREPLACE, a file is
// linked to the new name and unlinked from the old (link refuses an existing name), and a
// directory is renamed after checking that the name is free.
bool RenameNoReplace(const std::string& from, const std::string& to, bool isDirectory) {
  // The kernel checks the new name and renames in one step, so no file that appears at the last
  // moment is overwritten.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int error = errno;
  // EINVAL also comes from moving a directory into itself; the plain rename further down then
  // fails with the same error, which is the one reported.
  if (error == EINVAL) {
    struct stat st;
    if (!isDirectory) {
      if (link(from.c_str(), to.c_str()) == 0) {
        if (unlink(from.c_str()) == 0) return true;
        // Saved first because the unlink that takes back the new name may change errno. Taking it
        // back leaves the file with its old name only.
        error = errno;
        unlink(to.c_str());
        return FailWithErrno(error);
      }
      error = errno;
      // These two errors are what a file system without hard links answers; such a file goes on to
      // the check and plain rename below, as a directory does.
      if (error != EPERM && error != EOPNOTSUPP) {
        return error == EEXIST ? Fail(ERROR_ALREADY_EXISTS) : FailWithErrno(error);
      }
    }
    if (lstat(to.c_str(), &st) == 0) return Fail(ERROR_ALREADY_EXISTS);
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    error = errno;
  }
  // ENOTEMPTY is another way for a rename to say that a directory of that name is there.
  if (error == EEXIST || error == ENOTEMPTY) return Fail(ERROR_ALREADY_EXISTS);
  return FailWithErrno(error);
}

// A move of a file to another file system: copy into a new file beside the target, sync it,
// rename it to the target name, then delete the original.
bool MoveAcrossDevices(int sourceFd, const std::string& from, const struct stat& st, const std::string& to) {
  // In the target's own directory, so that the final rename stays within one file system. mkostemp
  // writes the unique name over the X's in this string.
  std::string temp = DirectoryOf(to) + "/.move-XXXXXX";
  int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) return FailWithErrno();
  bool ok = CopyDescriptor(sourceFd, out);
  if (ok) {
    // Set after the data, since writing would move the modification time again, and before fsync,
    // so that mode and times are synced with the contents.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    fchmod(out, st.st_mode & 07777);  // best effort, as a copy's mode is
    futimens(out, times);
    ok = fsync(out) == 0 || FailWithErrno();
  }
  close(out);
  // Refuses an existing name once more: the copy may have taken long enough for someone to create
  // the target.
  if (ok) ok = RenameNoReplace(temp, to, false);
  if (!ok) {
    const uint32_t error = LastError();
    unlink(temp.c_str());
    return Fail(error);
  }
  // The original goes only after the complete, synced copy bears its final name, so an
  // interruption before this point loses nothing.
  if (unlink(from.c_str()) != 0) {
    const int error = errno;
    unlink(to.c_str());  // keep one file, not two
    return FailWithErrno(error);
  }
  return true;
}

// Characters of a folded name: the start of each (1 or 2 bytes).
std::vector<std::string_view> Characters(std::string_view s) {
  // The views point into s, which must outlive them. In code page 932 the second byte of a
  // character can equal an ASCII letter, so names are compared by character, not by byte.
  std::vector<std::string_view> r;
  for (size_t i = 0; i < s.size();) {
    size_t n = mbcs::CharLength(s, i);
    r.push_back(s.substr(i, n));
    i += n;
  }
  return r;
}

// Matches greedily and on a mismatch goes back to the last '*', letting it take one more
// character. Name "abcbd", pattern "a*bd": the star first takes nothing, "b" fits but "d" meets
// "c"; the star grows to "b", then "bc", and "bd" fits the rest.
bool Glob(const std::vector<std::string_view>& name, const std::vector<std::string_view>& pattern) {
  size_t n = 0, p = 0;
  size_t starP = std::string_view::npos, starN = 0;  // the last '*' and where its run ends
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == "*") {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == "?" || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      // Going back to the last star is enough: an earlier one took the shortest run that worked,
      // and lengthening it would only leave less of the name for the rest.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == "*") ++p;
  // Stars left over match nothing, so "abc" fits "abc**"; any other remainder wants characters the
  // name does not have. An empty name fits only an empty pattern or one of stars.
  return p == pattern.size();
}

}  // namespace

std::optional<FileInfo> GetFileInfo(std::string_view path) {
  auto np = detail::ResolvePath(path);
  if (!np) return std::nullopt;
  struct stat st;
  // Follows a link, so size, time and mode are those of what it points to, while HIDDEN depends on
  // the link's own name. A dangling link fails here.
  if (stat(np->path.c_str(), &st) != 0) {
    detail::FailOn(*np, errno);
    return std::nullopt;
  }
  FileInfo info;
  info.attributes = AttributesOf(st, LastComponent(np->path));
  info.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  info.lastWriteTime = ModifiedSeconds(st);
  return info;
}

// Anything but a directory counts, a device or a pipe too. For a directory the result is false
// without an error being set here.
bool FileExists(std::string_view path) {
  auto info = GetFileInfo(path);
  return info && (info->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::string> ActualPath(std::string_view path) {
  auto np = detail::ResolvePath(path);
  if (!np) return std::nullopt;
  // Relies on what the resolving found, without a further status call.
  if (!np->exists) {
    Fail(detail::MissingError(*np));
    return std::nullopt;
  }
  auto cp = mbcs::Utf8ToCp932(np->path);
  if (!cp) Fail(ERROR_INVALID_NAME);
  return cp;
}

bool ExactFileExists(std::string_view path) {
  // Converts the spelling as given and bypasses ResolvePath, so a name in another letter case is
  // not found on a case-sensitive file system.
  auto utf8 = mbcs::Cp932ToUtf8(path);
  if (!utf8) return Fail(ERROR_INVALID_NAME);
  struct stat st;
  if (stat(utf8->c_str(), &st) != 0) return FailWithErrno();
  return !S_ISDIR(st.st_mode) || Fail(ERROR_FILE_NOT_FOUND);
}

bool DirectoryExists(std::string_view path) {
  auto info = GetFileInfo(path);
  return info && (info->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Unlike the READONLY attribute of GetFileInfo, this answers for directories as well: one with
// mode 0555 gives true. nullopt must not be taken for false.
std::optional<bool> IsReadOnly(std::string_view path) {
  auto np = detail::ResolvePath(path);
  if (!np) return std::nullopt;
  struct stat st;
  if (stat(np->path.c_str(), &st) != 0) {
    detail::FailOn(*np, errno);
    return std::nullopt;
  }
  return IsReadOnlyMode(st.st_mode);
}

bool SetReadOnly(std::string_view path, bool readOnly) {
  auto np = detail::ResolvePath(path);
  if (!np) return false;
  struct stat st;
  if (stat(np->path.c_str(), &st) != 0) return detail::FailOn(*np, errno);
  mode_t mode = st.st_mode & 07777;
  // Setting and clearing is not a round trip: 0664 becomes 0444, then 0644, as only the owner's
  // bit comes back. The set-id and sticky bits are carried along.
  mode = readOnly ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  return chmod(np->path.c_str(), mode) == 0 || detail::FailOn(*np, errno);
}

bool SetOwnerOnlyAccess(std::string_view path) {
  auto np = detail::ResolvePath(path);
  if (!np) return false;
  return chmod(np->path.c_str(), S_IRUSR | S_IWUSR) == 0 || detail::FailOn(*np, errno);
}

std::optional<uint32_t> LocalDosDateTime(int64_t unixSeconds) {
  const SystemTime t = LocalTimeOf(unixSeconds);
  // The year has seven bits: 1980 + 127 = 2107.
  if (t.year < 1980 || t.year > 2107) return std::nullopt;
  // Example: 2024-03-15 13:45:31 gives date 44 << 9 | 3 << 5 | 15 = 22639 and time 13 << 11 | 45
  // << 5 | 15 = 28079. With the year on top, results compare as numbers in the order of local
  // time.
  const uint32_t date = (static_cast<uint32_t>(t.year - 1980) << 9) | (uint32_t{t.month} << 5) | t.day;
  // Five bits hold only two-second steps, so an odd second is rounded down: 31 becomes 15, read
  // back as 30.
  const uint32_t time = (uint32_t{t.hour} << 11) | (uint32_t{t.minute} << 5) | (t.second / 2u);
  return date << 16 | time;
}

// Depends on the local time zone: the same file can give another value under another zone.
std::optional<uint32_t> FileAge(std::string_view path) {
  auto info = GetFileInfo(path);
  if (!info) return std::nullopt;
  if (info->attributes & FILE_ATTRIBUTE_DIRECTORY) {
    Fail(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  auto age = LocalDosDateTime(info->lastWriteTime);
  if (!age) Fail(ERROR_INVALID_PARAMETER);
  return age;
}

bool DeleteFile(std::string_view path) {
  for (int attempt = 0; attempt < ChangeAttempts; ++attempt) {
    auto np = detail::ResolvePath(path);
    if (!np) return false;
    if (!np->exists) return Fail(detail::MissingError(*np));
    struct stat st;
    // Looks at the name itself, so a link is deleted rather than its target. Links, pipes and
    // sockets skip the read-only and open-handle checks below.
    if (lstat(np->path.c_str(), &st) != 0) {
      // The name went after it was resolved. The next round resolves afresh and either finds a new
      // file or reports the name as missing.
      if (errno == ENOENT) continue;
      return detail::FailOn(*np, errno);
    }
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    std::unique_ptr<ChangeHold> hold;
    if (S_ISREG(st.st_mode)) {
      // unlink asks only for write permission on the directory, so without this test a read-only
      // file would be deleted.
      if (IsReadOnlyMode(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
      HoldResult r = HoldFile(*np, st, hold);
      if (r == HoldResult::Failed) return false;
      if (r == HoldResult::Replaced) continue;
    }
    // hold is still in scope, so the guard covers the unlink.
    if (unlink(np->path.c_str()) == 0) return true;
    if (errno == ENOENT) continue;
    return detail::FailOn(*np, errno);
  }
  // Reached when every attempt found the name changed under it.
  return Fail(ERROR_SHARING_VIOLATION);
}

namespace {
std::atomic<RenameFaultHook> RenameHook{nullptr};
std::atomic<void*> RenameHookContext{nullptr};

// The two ends of a move, resolved, and the source's status.
struct TMoveEnds {
  detail::NativePath Source;
  detail::NativePath Target;
  // From lstat: for a link it describes the link, not what it points to.
  struct stat Status {};
};

// Go: the ends are filled in. Stop: the last error says why. Again: no error is set and the ends
// must not be used.
enum class TMoveStep { Go, Stop, Again };

// Resolves a move's ends: Stop with the error set when it cannot be made (the fault hook
// refusing it too), Again when the source went meanwhile (the caller tries again).
TMoveStep ResolveMove(std::string_view from, std::string_view to, TMoveEnds& ends) {
  // Asked once for each attempt, so a move that has to retry asks the hook again; a hook that
  // counts renames counts attempts.
  if (const RenameFaultHook hook = RenameHook.load(std::memory_order_acquire)) {
    if (const uint32_t error = hook(RenameHookContext.load(std::memory_order_acquire), from, to)) {
      Fail(error);
      return TMoveStep::Stop;
    }
  }
  auto src = detail::ResolvePath(from);
  if (!src) return TMoveStep::Stop;
  if (!src->exists) {
    Fail(detail::MissingError(*src));
    return TMoveStep::Stop;
  }
  auto dst = detail::ResolvePath(to);
  if (!dst) return TMoveStep::Stop;
  // Only the parent is required here. What an existing target means is left to the callers, which
  // differ on it.
  if (!dst->parentExists) {
    Fail(ERROR_PATH_NOT_FOUND);
    return TMoveStep::Stop;
  }
  if (lstat(src->path.c_str(), &ends.Status) != 0) {
    if (errno == ENOENT) return TMoveStep::Again;
    detail::FailOn(*src, errno);
    return TMoveStep::Stop;
  }
  ends.Source = std::move(*src);
  ends.Target = std::move(*dst);
  return TMoveStep::Go;
}

}  // namespace

void SetRenameFaultHook(RenameFaultHook hook, void* context) {
  // The context is stored before the hook: a thread that sees the new hook through its acquire
  // load then also sees the context that belongs to it.
  RenameHookContext.store(context, std::memory_order_release);
  RenameHook.store(hook, std::memory_order_release);
}

bool MoveFile(std::string_view from, std::string_view to) {
  for (int attempt = 0; attempt < ChangeAttempts; ++attempt) {
    TMoveEnds ends;
    const TMoveStep step = ResolveMove(from, to, ends);
    if (step == TMoveStep::Stop) return false;
    if (step == TMoveStep::Again) continue;
    const detail::NativePath& src = ends.Source;
    const detail::NativePath& dst = ends.Target;
    const struct stat& st = ends.Status;
    // The target's directory as resolved, with the new name spelt as the caller spelt it.
    std::string target = dst.path;
    if (dst.exists) {
      struct stat tst;
      // An existing target is acceptable only when it is the source itself, by device and inode.
      // One whose status cannot be read counts as taken.
      if (lstat(dst.path.c_str(), &tst) != 0 || tst.st_dev != st.st_dev || tst.st_ino != st.st_ino) {
        return Fail(ERROR_ALREADY_EXISTS);
      }
      // The new name is the old one in another case: rename to the spelling asked for.
      const std::string cp = NormalizePath(to);
      auto name = mbcs::Cp932ToUtf8(std::string_view(cp).substr(FileNameStart(cp)));
      if (!name || name->empty()) return Fail(ERROR_ALREADY_EXISTS);
      const size_t slash = dst.path.rfind('/');
      // For "/data/Report.txt" to "/data/REPORT.TXT" both ends resolve to the stored "Report.txt";
      // the directory "/data/" comes from there and "REPORT.TXT" from the caller's path.
      target = (slash == std::string::npos ? std::string() : dst.path.substr(0, slash + 1)) + *name;
      if (LastComponent(target) == LastComponent(src.path)) return true;  // nothing to change
    }
    const bool isDirectory = S_ISDIR(st.st_mode);
    std::unique_ptr<ChangeHold> hold;
    // Directories and links are renamed without a check for open handles.
    if (S_ISREG(st.st_mode)) {
      HoldResult r = HoldFile(src, st, hold);
      if (r == HoldResult::Failed) return false;
      if (r == HoldResult::Replaced) continue;
    }
    if (RenameNoReplace(src.path, target, isDirectory)) return true;
    // Only a regular file can be moved by copying; for the rest the error of the rename stands.
    if (LastError() != ERROR_NOT_SAME_DEVICE || !S_ISREG(st.st_mode)) return false;
    // hold is null when the file could not be probed. The descriptor opened here then belongs to
    // this function, while one from hold is closed by hold.
    int fd = hold ? hold->Fd() : open(src.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FailWithErrno();
    bool ok = MoveAcrossDevices(fd, src.path, st, target);
    if (!hold) close(fd);
    return ok;
  }
  return Fail(ERROR_SHARING_VIOLATION);
}

bool MoveFileReplacing(std::string_view from, std::string_view to) {
  for (int attempt = 0; attempt < ChangeAttempts; ++attempt) {
    TMoveEnds ends;
    const TMoveStep step = ResolveMove(from, to, ends);
    if (step == TMoveStep::Stop) return false;
    if (step == TMoveStep::Again) continue;
    const detail::NativePath& src = ends.Source;
    const detail::NativePath& dst = ends.Target;
    const struct stat& st = ends.Status;
    // Stricter than MoveFile: links and other special files are refused along with directories.
    if (!S_ISREG(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    std::unique_ptr<ChangeHold> hold;
    HoldResult r = HoldFile(src, st, hold);
    if (r == HoldResult::Failed) return false;
    if (r == HoldResult::Replaced) continue;
    // An existing target keeps its spelling on disk; a new one is spelt as asked.
    std::unique_ptr<ChangeHold> targetHold;
    if (dst.exists) {
      struct stat tst;
      if (lstat(dst.path.c_str(), &tst) != 0) {
        if (errno == ENOENT) continue;
        return detail::FailOn(dst, errno);
      }
      // Succeeds without renaming, so this function does not change the letter case of a name;
      // MoveFile does.
      if (tst.st_dev == st.st_dev && tst.st_ino == st.st_ino) return true;  // the same file
      // rename would replace a read-only file without asking, as it needs permission on the
      // directory only.
      if (!S_ISREG(tst.st_mode) || IsReadOnlyMode(tst.st_mode)) return Fail(ERROR_ACCESS_DENIED);
      HoldResult t = HoldFile(dst, tst, targetHold);
      if (t == HoldResult::Failed) return false;
      if (t == HoldResult::Replaced) continue;
    }
    // Both holds are still in force here, where they were obtained. There is no copying as in
    // MoveFile, because a copy and delete would not be one step.
    if (rename(src.path.c_str(), dst.path.c_str()) == 0) return true;
    return FailWithErrno();
  }
  return Fail(ERROR_SHARING_VIOLATION);
}

bool CopyFile(std::string_view from, std::string_view to, bool failIfExists) {
  // The copy only reads: it stands beside any handle that shares reading, writers included,
  // and only an open that shares nothing keeps it out.
  auto src = File::Open(from, FileAccess::Read, FileShare::ReadWrite);
  if (!src) return false;
  auto info = GetFileInfo(from);
  if (!info) return false;
  // Shares nothing, so that no one else opens the target through File while it is half written.
  auto dst = File::Open(to, FileAccess::Write, FileShare::None,
                        failIfExists ? FileDisposition::CreateNew : FileDisposition::CreateAlways);
  if (!dst) return false;
  std::unique_ptr<char[]> buffer(new char[CopyBlock]);
  for (;;) {
    int64_t n = src->Read(buffer.get(), CopyBlock);
    if (n < 0) return false;
    if (n == 0) break;
    // A short write counts as a failure; it is not continued.
    if (dst->Write(buffer.get(), static_cast<size_t>(n)) != n) return false;
  }
  // A network file system may report only here that the copy did not fit.
  if (!dst->Close()) return false;
  // Resolved only now, when the target exists, to get the spelling it has on disk.
  auto np = detail::ResolvePath(to);
  if (!np) return false;
  // UTIME_OMIT leaves the access time alone. Set after the close because writing moves the
  // modification time; the fraction of a second is lost.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(info->lastWriteTime), 0}};
  if (utimensat(AT_FDCWD, np->path.c_str(), times, 0) != 0) return detail::FailOn(*np, errno);
  // Last, when contents and time are in place. The other permission bits of the source are not
  // carried over.
  if (info->attributes & FILE_ATTRIBUTE_READONLY) return SetReadOnly(to, true);
  return true;
}

bool CreateDirectory(std::string_view path) {
  auto np = detail::ResolvePath(path);
  if (!np) return false;
  if (np->exists) return Fail(ERROR_ALREADY_EXISTS);
  if (!np->parentExists) return Fail(ERROR_PATH_NOT_FOUND);
  // The process's umask narrows 0777.
  if (mkdir(np->path.c_str(), 0777) == 0) return true;
  // Someone else may have made the name since it was resolved; that is reported like a name found
  // at first.
  return errno == EEXIST ? Fail(ERROR_ALREADY_EXISTS) : detail::FailOn(*np, errno);
}

bool RemoveDirectory(std::string_view path) {
  auto np = detail::ResolvePath(path);
  if (!np) return false;
  if (!np->exists) return Fail(detail::MissingError(*np));
  if (rmdir(np->path.c_str()) == 0) return true;
  switch (errno) {
    case ENOTEMPTY:
    // POSIX lets rmdir answer with either number for a directory that still has entries.
    case EEXIST: return Fail(ERROR_DIR_NOT_EMPTY);
    case ENOTDIR: return Fail(ERROR_DIRECTORY);
    default: return detail::FailOn(*np, errno);
  }
}

bool SyncDirectory(std::string_view path) {
  if (const uint32_t fault = detail::InjectedFlushFault(path, false)) return Fail(fault);
  auto np = detail::ResolvePath(path);
  if (!np) return false;
  if (!np->exists) return Fail(detail::MissingError(*np));
  int fd;
  do fd = open(np->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return detail::FailOn(*np, errno);
  const bool synced = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a directory
  // Kept because close may change errno before it is reported.
  const int error = errno;
  close(fd);
  return synced || FailWithErrno(error);
}

std::optional<std::string> CurrentDirectory() {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      FailWithErrno();
      return std::nullopt;
    }
    // ERANGE means only that the path did not fit: 256 bytes become 512, then 1024, until it does.
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  auto cp = mbcs::Utf8ToCp932(buffer);
  if (!cp) Fail(ERROR_INVALID_NAME);
  return cp;
}

// The current directory belongs to the process, so relative paths change for every thread at once.
bool SetCurrentDirectory(std::string_view path) {
  auto np = detail::ResolvePath(path);
  if (!np) return false;
  return chdir(np->path.c_str()) == 0 || detail::FailOn(*np, errno);
}

std::string TempPath() {
  const char* env = getenv("TMPDIR");
  // A relative TMPDIR would mean a different folder after each change of the current directory. An
  // unusable value falls back to "/tmp/" without an error.
  if (env != nullptr && env[0] == '/') {
    struct stat st;
    auto cp = mbcs::Utf8ToCp932(env);
    if (cp && stat(env, &st) == 0 && S_ISDIR(st.st_mode)) {
      // back() is valid since the value begins with '/' and so is not empty.
      if (cp->back() != '/') *cp += '/';
      return *cp;
    }
  }
  return "/tmp/";
}

std::string UserTempPath() {
  const std::string folder = TempPath() + "varuru-" + std::to_string(geteuid());
  auto native = mbcs::Cp932ToUtf8(folder);  // without a trailing '/', which lstat would follow
  if (!native) {
    Fail(ERROR_INVALID_NAME);
    return {};
  }
  // An existing name passes for now; the checks below apply to a new and an old folder alike.
  if (mkdir(native->c_str(), 0700) != 0 && errno != EEXIST) {
    FailWithErrno(errno);
    return {};
  }
  // The folder may have been there before: made by someone else in a shared temporary folder,
  // it must not be trusted with this user's files.
  struct stat st;
  if (lstat(native->c_str(), &st) != 0) {
    FailWithErrno(errno);
    return {};
  }
  // lstat shows a link as a link, so it fails the first test. Mode 0755 passes and 0775 does not:
  // others may be able to read the folder, but not write to it.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    Fail(ERROR_ACCESS_DENIED);
    return {};
  }
  return folder + "/";
}

std::optional<std::vector<FindEntry>> FindFiles(std::string_view pattern) {
  const std::string cp = NormalizePath(pattern);
  const size_t nameAt = FileNameStart(cp);
  const std::string_view namePattern = std::string_view(cp).substr(nameAt);
  const std::string dirPart = cp.substr(0, nameAt);
  auto np = detail::ResolvePath(dirPart.empty() ? std::string(".") : dirPart);
  if (!np) return std::nullopt;
  struct stat st;
  if (!np->exists || stat(np->path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Fail(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  DIR* d = opendir(np->path.c_str());
  if (d == nullptr) {
    detail::FailOn(*np, errno);
    return std::nullopt;
  }
  std::vector<FindEntry> entries;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    auto cpName = mbcs::Utf8ToCp932(name);
    if (!cpName || !MatchesFilePattern(*cpName, namePattern)) continue;
    struct stat est;
    // Looked up relative to the open directory, and through links: a link to a directory is listed
    // as a directory.
    if (fstatat(dirfd(d), e->d_name, &est, 0) != 0) continue;  // gone, or a dangling link
    FindEntry f;
    f.attributes = AttributesOf(est, name);
    f.size = S_ISDIR(est.st_mode) ? 0 : static_cast<uint64_t>(est.st_size);
    f.lastWriteTime = ModifiedSeconds(est);
    f.name = std::move(*cpName);
    entries.push_back(std::move(f));
  }
  closedir(d);
  // Names that differ only in case fold alike; comparing them as stored then gives the same order
  // on every run, whatever order readdir used.
  std::sort(entries.begin(), entries.end(), [](const FindEntry& a, const FindEntry& b) {
    const std::string fa = mbcs::FoldFileName(a.name), fb = mbcs::FoldFileName(b.name);
    return fa != fb ? fa < fb : a.name < b.name;
  });
  return entries;
}

// A failed search and one without matches both give an empty list; use FindFiles where the
// difference matters.
std::vector<std::string> ListFileNames(std::string_view pattern) {
  std::vector<std::string> names;
  if (auto entries = FindFiles(pattern)) {
    for (FindEntry& e : *entries) {
      if ((e.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(std::move(e.name));
    }
  }
  return names;
}

bool MatchesFilePattern(std::string_view name, std::string_view pattern) {
  const std::string fn = mbcs::FoldFileName(name), fp = mbcs::FoldFileName(pattern);
  const auto chars = Characters(fn);
  if (Glob(chars, Characters(fp))) return true;
  // The second try removes one ".*": "readme.*" becomes "readme" and fits a name without a suffix,
  // "*.*" becomes "*". Comparing bytes is enough, as neither '.' nor '*' can be the second byte of
  // a code page 932 character.
  if (fp.size() >= 2 && fp.compare(fp.size() - 2, 2, ".*") == 0) {
    return Glob(chars, Characters(std::string_view(fp).substr(0, fp.size() - 2)));
  }
  return false;
}

}  // namespace os
