// Internal to platform/os: Windows share modes and byte-range locks on Linux.
//
// Both are built from open-file-description locks (F_OFD_SETLK, F_OFD_GETLK): they belong to
// the descriptor's open file description, conflict between descriptions in one process as
// between processes, and go away only when that description is closed. Plain F_SETLK (dropped
// when any descriptor of the file closes) and flock are never used.
//
// Reserved bytes. Every open handle describes itself with shared locks on bytes far beyond any
// range the engine locks (its ranges end at 2^32 - 1 or 2^63 - 1 and stay below 2^63 - 2^29):
//
//   OFFSET          MEANING OF A LOCK HELD THERE
//   2^62 + 0        guard: held briefly (exclusive, or shared by a descriptor that cannot
//                   write) while a handle checks and takes its bytes or while a delete or
//                   rename checks that nobody holds the file
//   2^62 + 1        open: every handle holds it shared
//   2^62 + 2        opened for reading
//   2^62 + 3        opened for writing
//   2^62 + 4        denies reading (the handle does not share reading)
//   2^62 + 5        denies writing (the handle does not share writing)
//   2^62 + 6, + 7   reserved
//
// An open conflicts when it wants to read and someone denies reading, wants to write and
// someone denies writing, does not share reading and someone reads, or does not share writing
// and someone writes. A handle takes its bytes first and then looks for conflicts (F_OFD_GETLK
// reports only other descriptions' locks), all under the guard. After taking the guard the
// opener checks that the path still names the inode it opened, so that a delete or rename
// that won the guard is not missed.
//
// The guard is exclusive on a writable descriptor and shared on one that can only read (a file
// the user may not write; root can always write). Two read-only openers may hold it together;
// because each takes before it checks, a race between them can at worst refuse both, never
// admit both. A delete or rename made through a read-only descriptor holds the guard shared,
// so a read-only opener racing with it could slip in between its check and the change.
//
// Byte-range locks (Lock/Unlock) are exclusive OFD write locks plus an in-process table of the
// ranges each handle holds, per file (device and inode), under one mutex: locks of one open
// file description do not conflict with each other in the kernel, so the table is what makes a
// second lock of the same handle fail. A descriptor that cannot write takes a shared lock
// instead, which excludes writers' locks of other processes but not other shared ones.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace os::detail {

inline constexpr uint64_t ReservedLockBase = uint64_t{1} << 62;
inline constexpr uint64_t ReservedLockBytes = 8;

enum class ShareByte : uint64_t { Guard = 0, Open = 1, Reading = 2, Writing = 3, DenyRead = 4, DenyWrite = 5 };

// Opens path for reading and writing, or for reading only when writing is not permitted and
// mustWrite is false (writable tells which); O_CLOEXEC, O_NOCTTY, never blocking on a FIFO.
// Returns the descriptor, or -1 with errno set.
int OpenDescriptor(const char* path, bool mustWrite, bool& writable);

// Holds the guard byte of fd while alive; waits a bounded time for it (Held() false then,
// with the last error set to ERROR_SHARING_VIOLATION).
class ShareGuard {
 public:
  ShareGuard(int fd, bool writable);
  ~ShareGuard();
  ShareGuard(const ShareGuard&) = delete;
  ShareGuard& operator=(const ShareGuard&) = delete;

  bool Held() const { return held_; }

 private:
  int fd_;      // descriptor whose guard lock this is (not owned)
  bool held_;   // the guard lock is taken
};

struct ShareRequest {
  bool read;        // the handle reads
  bool write;       // the handle writes
  bool shareRead;   // others may read
  bool shareWrite;  // others may write
};

// Takes the handle's share bytes on fd (call under a ShareGuard). False with the last error
// ERROR_SHARING_VIOLATION (its bytes are released again) when the open conflicts with another
// handle, or with the mapped errno when a lock call fails.
bool TakeShareBytes(int fd, const ShareRequest& request);
// Drops every share byte of fd (not the guard).
void ReleaseShareBytes(int fd);
// True when a handle other than fd's description holds the file open.
bool OpenedByOthers(int fd);

// Byte-range locks of one handle. owner identifies the handle in the in-process table.
bool LockRange(const void* owner, int fd, bool writable, dev_t dev, ino_t ino, uint64_t offset, uint64_t length);
// Locks the count bytes from offset with one system call, each byte held as a range of its
// own (let go alone with UnlockRange, or together with UnlockRun); refuses all of them when any
// is held.
bool LockRun(const void* owner, int fd, bool writable, dev_t dev, ino_t ino, uint64_t offset, uint64_t count);
bool UnlockRange(const void* owner, int fd, dev_t dev, ino_t ino, uint64_t offset, uint64_t length);
// Unlocks, with one system call, the neighbouring ranges of owner that together make up
// exactly [offset, offset + length); refuses (releasing nothing) when any byte of it is not
// held by owner or a range held reaches out of it.
bool UnlockRun(const void* owner, int fd, dev_t dev, ino_t ino, uint64_t offset, uint64_t length);
// Closes fd and forgets the ranges of owner, together, so that no other handle of this
// process sees a range free in the table while the kernel still holds it. 0, or the errno
// with which the close failed (the descriptor is gone all the same).
int CloseWithLocks(const void* owner, int fd, dev_t dev, ino_t ino);

}  // namespace os::detail
