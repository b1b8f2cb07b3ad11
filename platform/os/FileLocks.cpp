#include "platform/os/FileLocks.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/os/Errors.h"
#include "platform/os/LockWait.h"

namespace os::detail {

namespace {

constexpr uint64_t MaxOffset = static_cast<uint64_t>(INT64_MAX);  // the last lockable byte

// How long an opener waits for another's guard: the guard is held for a few system calls, so
// running out of this means the holder is stopped; the open then fails as a sharing violation.
constexpr int GuardWaitMs = 2000;

int SetLock(int fd, short type, uint64_t start, uint64_t length) {
  struct flock f {};
  f.l_type = type;
  f.l_whence = SEEK_SET;
  f.l_start = static_cast<off_t>(start);
  f.l_len = static_cast<off_t>(length);
  int r;
  do r = fcntl(fd, F_OFD_SETLK, &f);
  while (r != 0 && errno == EINTR);
  return r;
}

// True when another open file description holds a lock on any of count bytes from b (or the
// query failed, which is taken as held: a conflict is the safe answer).
bool HeldByOthers(int fd, ShareByte b, uint64_t count = 1) {
  struct flock f {};
  f.l_type = F_WRLCK;
  f.l_whence = SEEK_SET;
  f.l_start = static_cast<off_t>(ReservedLockBase + static_cast<uint64_t>(b));
  f.l_len = static_cast<off_t>(count);
  if (fcntl(fd, F_OFD_GETLK, &f) != 0) return true;
  return f.l_type != F_UNLCK;
}

// The share bytes from Open to DenyWrite, as a set; neighbours in it are locked or queried
// with one call.
using ShareBytes = std::array<bool, static_cast<size_t>(ShareByte::DenyWrite) + 1>;

// Calls run(first, count) for each run of neighbouring bytes in wanted; stops at the first
// call that returns false, and returns false then.
template <typename Run>
bool ForEachRun(const ShareBytes& wanted, Run run) {
  for (size_t i = 0; i < wanted.size();) {
    if (!wanted[i]) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < wanted.size() && wanted[end]) ++end;
    if (!run(static_cast<ShareByte>(i), static_cast<uint64_t>(end - i))) return false;
    i = end;
  }
  return true;
}

struct HeldRange {
  uint64_t last;      // last locked byte (the first is the map key)
  const void* owner;  // the handle that holds it
};

using FileKey = std::pair<dev_t, ino_t>;
// The ranges held in one file by first byte. They never overlap (an overlapping lock is
// refused), so only the range starting last at or before a new range's end can meet it.
using HeldRanges = std::map<uint64_t, HeldRange>;

struct HeldFile {
  HeldRanges ranges;
  // The range taken last (ranges.end() when none or erased since): records are locked one
  // after another, each beside or near the last, so the next range's place is looked for
  // there before the whole tree is searched.
  HeldRanges::iterator recent = ranges.end();
};

// Ranges held by the handles of this process, per file; guarded by the mutex.
struct RangeTable {
  std::mutex mutex;
  std::map<FileKey, HeldFile> files;
};

// The first held range starting after last (upper_bound), found beside the recent range when
// it is there.
HeldRanges::iterator FirstAfter(HeldFile& file, uint64_t last) {
  HeldRanges& held = file.ranges;
  const auto recent = file.recent;
  if (recent != held.end()) {
    if (recent->first > last) {
      if (recent == held.begin() || std::prev(recent)->first <= last) return recent;
    } else if (recent == std::prev(held.end())) {
      // The highest range (records locked in falling order, as inserts reusing the deleted
      // slots do): its successor is the end, known at once, where a step would climb the tree.
      return held.end();
    } else if (const auto next = std::next(recent); next->first > last) {
      return next;
    }
  }
  return held.upper_bound(last);
}

// The held range that overlaps [first, last] given the first range after last, or end.
HeldRanges::const_iterator Overlapping(const HeldRanges& held, HeldRanges::const_iterator after, uint64_t first) {
  if (after == held.begin()) return held.end();
  const auto it = std::prev(after);
  return it->second.last >= first ? it : held.end();
}

RangeTable& Table() {
  static RangeTable* table = new RangeTable;  // never destroyed: handles may close during exit
  return *table;
}

// The last byte of [offset, offset + length), or false when the range is empty, does not fit
// below 2^63, or touches the reserved bytes.
bool RangeEnd(uint64_t offset, uint64_t length, uint64_t& last) {
  if (length == 0 || offset > MaxOffset || length - 1 > MaxOffset - offset) return false;
  last = offset + (length - 1);
  return last < ReservedLockBase || offset >= ReservedLockBase + ReservedLockBytes;
}

}  // namespace

int OpenDescriptor(const char* path, bool mustWrite, bool& writable) {
  constexpr int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd;
  do fd = open(path, O_RDWR | flags);
  while (fd < 0 && errno == EINTR);
  writable = fd >= 0;
  if (fd < 0 && !mustWrite && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
    do fd = open(path, O_RDONLY | flags);
    while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return -1;
  // O_NONBLOCK only kept open() from waiting on a FIFO; regular files ignore it, but clear it.
  // The open set no other status flag that F_SETFL changes, so none needs reading first.
  fcntl(fd, F_SETFL, 0);
  return fd;
}

ShareGuard::ShareGuard(int fd, bool writable) : fd_(fd), held_(false) {
  const short type = writable ? F_WRLCK : F_RDLCK;
  const uint64_t at = ReservedLockBase + static_cast<uint64_t>(ShareByte::Guard);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int attempt = 0;; ++attempt) {
    if (SetLock(fd, type, at, 1) == 0) {
      held_ = true;
      return;
    }
    if (errno != EAGAIN && errno != EACCES) {
      FailWithErrno();
      return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t waitedMs = (static_cast<int64_t>(now.tv_sec) - start.tv_sec) * 1000 +
                             (static_cast<int64_t>(now.tv_nsec) - start.tv_nsec) / 1000000;
    if (waitedMs >= GuardWaitMs) {
      Fail(ERROR_SHARING_VIOLATION);
      return;
    }
    timespec pause{0, attempt < 20 ? 20000 : 200000};
    nanosleep(&pause, nullptr);
  }
}

ShareGuard::~ShareGuard() {
  if (held_) SetLock(fd_, F_UNLCK, ReservedLockBase + static_cast<uint64_t>(ShareByte::Guard), 1);
}

bool TakeShareBytes(int fd, const ShareRequest& q) {
  ShareBytes take{};
  take[static_cast<size_t>(ShareByte::Open)] = true;
  take[static_cast<size_t>(ShareByte::Reading)] = q.read;
  take[static_cast<size_t>(ShareByte::Writing)] = q.write;
  take[static_cast<size_t>(ShareByte::DenyRead)] = !q.shareRead;
  take[static_cast<size_t>(ShareByte::DenyWrite)] = !q.shareWrite;
  int error = 0;
  if (!ForEachRun(take, [&](ShareByte b, uint64_t count) {
        if (SetLock(fd, F_RDLCK, ReservedLockBase + static_cast<uint64_t>(b), count) == 0) return true;
        error = errno;
        return false;
      })) {
    ReleaseShareBytes(fd);
    return FailWithErrno(error);
  }
  // Another handle's byte conflicts with this open: it denies what this one does, or does
  // what this one denies.
  ShareBytes check{};
  check[static_cast<size_t>(ShareByte::DenyRead)] = q.read;
  check[static_cast<size_t>(ShareByte::DenyWrite)] = q.write;
  check[static_cast<size_t>(ShareByte::Reading)] = !q.shareRead;
  check[static_cast<size_t>(ShareByte::Writing)] = !q.shareWrite;
  const bool conflict = !ForEachRun(check, [&](ShareByte b, uint64_t count) { return !HeldByOthers(fd, b, count); });
  if (conflict) {
    ReleaseShareBytes(fd);
    return Fail(ERROR_SHARING_VIOLATION);
  }
  return true;
}

void ReleaseShareBytes(int fd) {
  SetLock(fd, F_UNLCK, ReservedLockBase + static_cast<uint64_t>(ShareByte::Open),
          static_cast<uint64_t>(ShareByte::DenyWrite) - static_cast<uint64_t>(ShareByte::Open) + 1);
}

bool OpenedByOthers(int fd) { return HeldByOthers(fd, ShareByte::Open); }

namespace {

// Locks [offset, offset + length) with one system call, entered in the table as ranges of unit
// bytes each (unit divides length), so that each can be let go on its own later.
bool TakeRanges(const void* owner, int fd, bool writable, dev_t dev, ino_t ino, uint64_t offset, uint64_t length,
                uint64_t unit) {
  uint64_t last = 0;
  if (!RangeEnd(offset, length, last) || unit == 0 || length % unit != 0) return Fail(ERROR_INVALID_PARAMETER);
  RangeTable& t = Table();
  {
    std::lock_guard<std::mutex> g(t.mutex);
    HeldFile& file = t.files[FileKey(dev, ino)];
    HeldRanges& held = file.ranges;
    const auto after = FirstAfter(file, last);
    if (const auto taken = Overlapping(held, after, offset); taken != held.end()) {
      const LockHolder holder{taken->first, taken->second.last};
      NoteLockRefused(dev, ino, offset, last, &holder);
      return Fail(ERROR_LOCK_VIOLATION);
    }
    // The ranges are entered before the system is asked, and the table's mutex is not held
    // while it answers: the other threads of the process (a server's sessions) go on taking
    // and letting go their own locks meanwhile. A thread of this process wanting these bytes
    // is refused as by a holder here, which is the answer it would get a moment later.
    auto at = after;
    for (uint64_t first = last - (unit - 1);; first -= unit) {
      at = held.emplace_hint(at, first, HeldRange{first + (unit - 1), owner});
      if (first == offset) break;
    }
    file.recent = at;
  }
  if (SetLock(fd, writable ? F_WRLCK : F_RDLCK, offset, length) == 0) return true;
  const int error = errno;
  std::lock_guard<std::mutex> g(t.mutex);
  const auto file = t.files.find(FileKey(dev, ino));
  HeldRanges& held = file->second.ranges;
  held.erase(held.find(offset), held.upper_bound(last));
  file->second.recent = held.end();
  if (held.empty()) t.files.erase(file);
  // Threads refused by the entries try again (and meet the system's answer themselves).
  NoteLockRelease(dev, ino, offset, last);
  if (error != EAGAIN && error != EACCES) return FailWithErrno(error);
  NoteLockRefused(dev, ino, offset, last, nullptr);
  return Fail(ERROR_LOCK_VIOLATION);
}

}  // namespace

bool LockRange(const void* owner, int fd, bool writable, dev_t dev, ino_t ino, uint64_t offset, uint64_t length) {
  return TakeRanges(owner, fd, writable, dev, ino, offset, length, length);
}

bool LockRun(const void* owner, int fd, bool writable, dev_t dev, ino_t ino, uint64_t offset, uint64_t count) {
  return TakeRanges(owner, fd, writable, dev, ino, offset, count, 1);
}

namespace {

// Releases the ranges of owner that make up exactly [offset, offset + length): one range, or
// with several, any number of neighbouring ones; with one system call either way.
bool ReleaseRanges(const void* owner, int fd, dev_t dev, ino_t ino, uint64_t offset, uint64_t length, bool several) {
  uint64_t last = 0;
  if (!RangeEnd(offset, length, last)) return Fail(ERROR_INVALID_PARAMETER);
  RangeTable& t = Table();
  {
    std::lock_guard<std::mutex> g(t.mutex);
    auto file = t.files.find(FileKey(dev, ino));
    if (file == t.files.end()) return Fail(ERROR_NOT_LOCKED);
    HeldRanges& held = file->second.ranges;
    // The ranges must follow each other without a gap from offset to last.
    auto it = held.find(offset);
    for (uint64_t at = offset;;) {
      if (it == held.end() || it->first != at || it->second.owner != owner || it->second.last > last)
        return Fail(ERROR_NOT_LOCKED);
      if (it->second.last == last) break;
      if (!several) return Fail(ERROR_NOT_LOCKED);
      at = it->second.last + 1;
      ++it;
    }
  }
  // One unlock of the whole span frees every lock this description holds in it. The ranges
  // stay in the table until the system has let them go (without the mutex held meanwhile, as
  // in LockRange): a thread of this process refused by them in between is woken below. Only
  // their owner's thread takes them out, so they are still there.
  if (SetLock(fd, F_UNLCK, offset, length) != 0) return FailWithErrno();
  std::lock_guard<std::mutex> g(t.mutex);
  const auto file = t.files.find(FileKey(dev, ino));
  HeldRanges& held = file->second.ranges;
  held.erase(held.find(offset), held.upper_bound(last));
  file->second.recent = held.end();
  if (held.empty()) t.files.erase(file);
  NoteLockRelease(dev, ino, offset, last);
  return true;
}

}  // namespace

bool UnlockRange(const void* owner, int fd, dev_t dev, ino_t ino, uint64_t offset, uint64_t length) {
  return ReleaseRanges(owner, fd, dev, ino, offset, length, false);
}

bool UnlockRun(const void* owner, int fd, dev_t dev, ino_t ino, uint64_t offset, uint64_t length) {
  return ReleaseRanges(owner, fd, dev, ino, offset, length, true);
}

int CloseWithLocks(const void* owner, int fd, dev_t dev, ino_t ino) {
  RangeTable& t = Table();
  std::lock_guard<std::mutex> g(t.mutex);
  // Never retried: the descriptor is gone whatever close reports.
  const int closed = close(fd) == 0 ? 0 : errno;
  auto file = t.files.find(FileKey(dev, ino));
  if (file == t.files.end()) return closed;
  HeldRanges& held = file->second.ranges;
  file->second.recent = held.end();
  for (auto it = held.begin(); it != held.end();) {
    if (it->second.owner != owner) {
      ++it;
      continue;
    }
    NoteLockRelease(dev, ino, it->first, it->second.last);
    it = held.erase(it);
  }
  if (held.empty()) t.files.erase(file);
  return closed;
}

}  // namespace os::detail
