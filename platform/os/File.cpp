#include "platform/os/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <optional>

#include "platform/os/Errors.h"
#include "platform/os/FileLocks.h"
#include "platform/text/Cp932.h"
#include "platform/os/NativePath.h"

namespace os {

namespace {

// How often an open starts over when the name was deleted or replaced between the open and
// taking the share bytes; only a file replaced again and again runs out of attempts.
constexpr int OpenAttempts = 8;

constexpr int CreateFlags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;

bool IsReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Sets the last error and returns the -1 of a failed count or position.
int64_t FailCount(uint32_t error) {
  Fail(error);
  return -1;
}

void CloseAndFail(int fd, uint32_t error) {
  close(fd);
  Fail(error);
}

std::atomic<WriteFaultHook> FaultHook{nullptr};
std::atomic<void*> FaultContext{nullptr};

// The error a write of count bytes at position should fail with, 0 when it may go on; a
// negative position stands for the file pointer.
uint32_t InjectedFault(int fd, int64_t position, size_t count) {
  const WriteFaultHook hook = FaultHook.load(std::memory_order_acquire);
  if (hook == nullptr) return 0;
  if (position < 0) position = lseek(fd, 0, SEEK_CUR);
  struct stat st;
  const int64_t size = fstat(fd, &st) == 0 ? st.st_size : -1;
  return hook(FaultContext.load(std::memory_order_acquire), position < 0 ? 0 : static_cast<uint64_t>(position), count,
              size);
}

std::atomic<FlushFaultHook> FlushHook{nullptr};
std::atomic<void*> FlushHookContext{nullptr};

constexpr int64_t AtFilePointer = -1;

// A transfer of count bytes starting at position must end by 2^63 - 1.
bool PositionFits(uint64_t position, size_t count) {
  constexpr uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return position <= limit && count <= limit - position;
}

// Repeats a transfer (transfer(done) moves at most the bytes from done to count) until count
// bytes have moved. A read stops at the end of the file; a write that moves nothing fails with
// ERROR_DISK_FULL. The bytes moved, or -1 with the last error set.
template <typename Transfer>
int64_t TransferWhole(size_t count, bool writing, Transfer transfer) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = transfer(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailCount(ErrorFromErrno(errno));
    }
    if (n == 0) {
      if (writing) return FailCount(ERROR_DISK_FULL);
      break;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

std::unique_ptr<File> File::Open(std::string_view path, FileAccess access, FileShare share,
                                 FileDisposition disposition, uint32_t /*attributes*/) {
  // Values outside the enumerations (from a cast) are refused rather than guessed at.
  const auto a = static_cast<unsigned>(access), s = static_cast<unsigned>(share);
  const auto d = static_cast<unsigned>(disposition);
  if (a > static_cast<unsigned>(FileAccess::ReadWrite) || s > static_cast<unsigned>(FileShare::ReadWrite) ||
      d > static_cast<unsigned>(FileDisposition::CreateNewExact)) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const detail::ShareRequest request{
      access != FileAccess::Write,
      access != FileAccess::Read,
      share == FileShare::Read || share == FileShare::ReadWrite,
      share == FileShare::Write || share == FileShare::ReadWrite,
  };
  const bool wantsWrite = access != FileAccess::Read || disposition == FileDisposition::CreateAlways;

  for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
    const bool exact = disposition == FileDisposition::CreateNewExact;
    auto np = exact ? detail::ExactPath(path) : detail::ResolvePath(path);
    if (!np) return nullptr;

    int fd = -1;
    bool created = false;
    bool writable = true;
    if (disposition == FileDisposition::CreateNew || exact ||
        (disposition == FileDisposition::CreateAlways && !np->exists)) {
      if (np->exists) {
        Fail(ERROR_FILE_EXISTS);
        return nullptr;
      }
      do fd = open(np->path.c_str(), CreateFlags, 0666);
      while (fd < 0 && errno == EINTR);
      if (fd < 0) {
        struct stat link;
        if (errno == EEXIST && disposition == FileDisposition::CreateAlways) {
          // Another creator came first, unless the name is a link that leads nowhere.
          if (lstat(np->path.c_str(), &link) != 0 || stat(np->path.c_str(), &link) == 0) continue;
          Fail(ERROR_ACCESS_DENIED);
          return nullptr;
        }
        if (errno == EEXIST) {
          Fail(ERROR_FILE_EXISTS);
        } else {
          detail::FailOn(*np, errno);
        }
        return nullptr;
      }
      created = true;
    } else {
      if (!np->exists) {
        Fail(detail::MissingError(*np));
        return nullptr;
      }
      fd = detail::OpenDescriptor(np->path.c_str(), wantsWrite, writable);
      if (fd < 0) {
        if (errno == ENOENT) continue;  // deleted since it was resolved
        detail::FailOn(*np, errno);
        return nullptr;
      }
    }

    struct stat st;
    if (fstat(fd, &st) != 0) {
      CloseAndFail(fd, ErrorFromErrno(errno));
      return nullptr;
    }
    if (!S_ISREG(st.st_mode) || (!created && wantsWrite && IsReadOnlyMode(st.st_mode))) {
      CloseAndFail(fd, ERROR_ACCESS_DENIED);
      return nullptr;
    }

    // The guard is released before the descriptor closes: unlocking through a closed (and
    // perhaps reused) descriptor number would drop someone else's guard.
    bool admitted = false;
    bool replaced = false;
    {
      detail::ShareGuard guard(fd, writable);
      if (guard.Held() && detail::TakeShareBytes(fd, request)) {
        admitted = true;
        // A delete or rename that held the guard before us has changed what the name means.
        struct stat now;
        if (stat(np->path.c_str(), &now) != 0 || !SameFile(now, st)) {
          detail::ReleaseShareBytes(fd);
          replaced = true;
        }
      }
    }
    if (!admitted || replaced) {
      close(fd);
      if (!admitted) return nullptr;
      continue;
    }

    if (disposition == FileDisposition::CreateAlways && !created && st.st_size != 0) {
      int r;
      do r = ftruncate(fd, 0);
      while (r != 0 && errno == EINTR);
      if (r != 0) {
        CloseAndFail(fd, ErrorFromErrno(errno));
        return nullptr;
      }
    }
    return std::unique_ptr<File>(new File(fd, access, writable, st.st_dev, st.st_ino, path, std::move(np->path)));
  }
  Fail(ERROR_SHARING_VIOLATION);
  return nullptr;
}

File::File(int fd, FileAccess access, bool writableFd, dev_t dev, ino_t ino, std::string_view path,
           std::string native)
    : fd_(fd), access_(access), writableFd_(writableFd), dev_(dev), ino_(ino), path_(path), native_(std::move(native)) {}

File::~File() {
  if (fd_ >= 0) detail::CloseWithLocks(this, fd_, dev_, ino_);
}

bool File::Close() {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  const uint32_t fault = detail::InjectedFlushFault(path_, true);
  const int error = detail::CloseWithLocks(this, fd_, dev_, ino_);
  fd_ = -1;
  if (fault != 0) return Fail(fault);
  return error == 0 || FailWithErrno(error);
}

int64_t File::Read(void* buffer, size_t count) {
  if (access_ == FileAccess::Write) return FailCount(ERROR_ACCESS_DENIED);
  if (count > static_cast<size_t>(std::numeric_limits<int64_t>::max())) return FailCount(ERROR_INVALID_PARAMETER);
  char* p = static_cast<char*>(buffer);
  return TransferWhole(count, false, [&](size_t done) { return read(fd_, p + done, count - done); });
}

int64_t File::Write(const void* buffer, size_t count) {
  if (access_ == FileAccess::Read) return FailCount(ERROR_ACCESS_DENIED);
  if (count > static_cast<size_t>(std::numeric_limits<int64_t>::max())) return FailCount(ERROR_INVALID_PARAMETER);
  if (const uint32_t fault = InjectedFault(fd_, AtFilePointer, count)) return FailCount(fault);
  const char* p = static_cast<const char*>(buffer);
  return TransferWhole(count, true, [&](size_t done) { return write(fd_, p + done, count - done); });
}

int64_t File::ReadAt(uint64_t position, void* buffer, size_t count) {
  if (access_ == FileAccess::Write) return FailCount(ERROR_ACCESS_DENIED);
  if (!PositionFits(position, count)) return FailCount(ERROR_INVALID_PARAMETER);
  char* p = static_cast<char*>(buffer);
  return TransferWhole(count, false, [&](size_t done) {
    return pread(fd_, p + done, count - done, static_cast<off_t>(position + done));
  });
}

int64_t File::WriteAt(uint64_t position, const void* buffer, size_t count) {
  if (access_ == FileAccess::Read) return FailCount(ERROR_ACCESS_DENIED);
  if (!PositionFits(position, count)) return FailCount(ERROR_INVALID_PARAMETER);
  if (const uint32_t fault = InjectedFault(fd_, static_cast<int64_t>(position), count)) return FailCount(fault);
  const char* p = static_cast<const char*>(buffer);
  return TransferWhole(count, true, [&](size_t done) {
    return pwrite(fd_, p + done, count - done, static_cast<off_t>(position + done));
  });
}

bool File::SetSizeAt(uint64_t size) {
  if (access_ == FileAccess::Read) return Fail(ERROR_ACCESS_DENIED);
  if (!PositionFits(size, 0)) return Fail(ERROR_INVALID_PARAMETER);
  if (const uint32_t fault = InjectedFault(fd_, static_cast<int64_t>(size), 0)) return Fail(fault);
  int r;
  do r = ftruncate(fd_, static_cast<off_t>(size));
  while (r != 0 && errno == EINTR);
  return r == 0 || FailWithErrno();
}

int64_t File::Seek(int64_t distance, SeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case SeekOrigin::Begin: break;
    case SeekOrigin::Current: {
      off_t cur = lseek(fd_, 0, SEEK_CUR);
      if (cur < 0) return FailCount(ErrorFromErrno(errno));
      base = cur;
      break;
    }
    case SeekOrigin::End: {
      base = Size();
      if (base < 0) return -1;
      break;
    }
    default: return FailCount(ERROR_INVALID_PARAMETER);
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, distance, &target)) {
    // base is never negative, so only a positive distance can overflow.
    return FailCount(ERROR_INVALID_PARAMETER);
  }
  if (target < 0) return FailCount(ERROR_NEGATIVE_SEEK);
  off_t r = lseek(fd_, static_cast<off_t>(target), SEEK_SET);
  if (r < 0) return FailCount(ErrorFromErrno(errno));
  return r;
}

int64_t File::Size() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return FailCount(ErrorFromErrno(errno));
  return st.st_size;
}

bool File::SetEnd() {
  if (access_ == FileAccess::Read) return Fail(ERROR_ACCESS_DENIED);
  if (const uint32_t fault = InjectedFault(fd_, AtFilePointer, 0)) return Fail(fault);
  off_t cur = lseek(fd_, 0, SEEK_CUR);
  if (cur < 0) return FailWithErrno();
  int r;
  do r = ftruncate(fd_, cur);
  while (r != 0 && errno == EINTR);
  return r == 0 || FailWithErrno();
}

bool File::Flush() {
  if (const uint32_t fault = detail::InjectedFlushFault(path_, false)) return Fail(fault);
  return fsync(fd_) == 0 || FailWithErrno();
}

bool File::Lock(uint64_t offset, uint64_t length) {
  return detail::LockRange(this, fd_, writableFd_, dev_, ino_, offset, length);
}

bool File::LockRun(uint64_t offset, uint64_t count) {
  return detail::LockRun(this, fd_, writableFd_, dev_, ino_, offset, count);
}

bool File::Unlock(uint64_t offset, uint64_t length) {
  return detail::UnlockRange(this, fd_, dev_, ino_, offset, length);
}

bool File::UnlockRun(uint64_t offset, uint64_t length) {
  return detail::UnlockRun(this, fd_, dev_, ino_, offset, length);
}

bool File::RemoveName(std::string_view path) {
  struct stat st;
  // The name this handle was opened by still leading to its file: no need to resolve it again.
  if (path == path_ && lstat(native_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
    return unlink(native_.c_str()) == 0 || errno == ENOENT || FailWithErrno();
  auto np = detail::ResolvePath(path);
  if (!np) return false;
  if (!np->exists) return true;
  if (lstat(np->path.c_str(), &st) != 0) return errno == ENOENT || FailWithErrno();
  if (st.st_dev != dev_ || st.st_ino != ino_) return true;
  return unlink(np->path.c_str()) == 0 || errno == ENOENT || FailWithErrno();
}

bool File::OpenedByOthers() const { return fd_ < 0 || detail::OpenedByOthers(fd_); }

void SetWriteFaultHook(WriteFaultHook hook, void* context) {
  FaultContext.store(context, std::memory_order_release);
  FaultHook.store(hook, std::memory_order_release);
}

uint32_t detail::InjectedFlushFault(std::string_view path, bool closing) {
  const FlushFaultHook hook = FlushHook.load(std::memory_order_acquire);
  return hook == nullptr ? 0 : hook(FlushHookContext.load(std::memory_order_acquire), path, closing);
}

void SetFlushFaultHook(FlushFaultHook hook, void* context) {
  FlushHookContext.store(context, std::memory_order_release);
  FlushHook.store(hook, std::memory_order_release);
}

namespace {

FileIdentity IdentityOf(const struct statx& st) {
  FileIdentity id;
  id.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  id.inode = st.stx_ino;
  id.birth = (st.stx_mask & STATX_BTIME) != 0
                 ? static_cast<uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec
                 : 0;
  id.size = st.stx_size;
  return id;
}

}  // namespace

bool File::GetIdentity(FileIdentity& identity) const {
  struct statx st;
  if (statx(fd_, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME | STATX_SIZE, &st) != 0) return FailWithErrno();
  identity = IdentityOf(st);
  return true;
}

bool GetExactFileIdentity(std::string_view path, FileIdentity& identity) {
  // A name of ASCII characters alone is spelled alike in code page 932 and UTF-8 (each byte
  // below 0x80 is its own character in both), so it is passed on without a conversion; the
  // engine asks about its journals' names at every change.
  const bool ascii = std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::optional<std::string> utf8 = ascii ? std::optional<std::string>(path) : mbcs::Cp932ToUtf8(path);
  if (!utf8) return Fail(ERROR_INVALID_NAME);
  struct statx st;
  if (statx(AT_FDCWD, utf8->c_str(), 0, STATX_TYPE | STATX_INO | STATX_BTIME | STATX_SIZE, &st) != 0)
    return FailWithErrno();
  if (S_ISDIR(st.stx_mode)) return Fail(ERROR_FILE_NOT_FOUND);
  identity = IdentityOf(st);
  return true;
}

bool GetFileIdentity(std::string_view path, uint64_t& device, uint64_t& inode, uint64_t* birth) {
  auto np = detail::ResolvePath(path);
  if (!np) return false;
  if (!np->exists) return Fail(detail::MissingError(*np));
  struct statx st;
  if (statx(AT_FDCWD, np->path.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return FailWithErrno();
  const FileIdentity id = IdentityOf(st);
  device = id.device;
  inode = id.inode;
  if (birth != nullptr) *birth = id.birth;
  return true;
}

}  // namespace os
