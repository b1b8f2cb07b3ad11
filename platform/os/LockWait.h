// Waits between two tries of a byte-range lock (File::Lock). A lock that another thread of
// this process holds is let go through File::Unlock or a close, and each such release wakes the
// waiters at once, so a thread waiting on a neighbour thread's lock takes it as soon as it is
// free instead of at its next poll. A lock held by another process gives no such signal: its
// waiters still look again after each wait time.
//
// A thread may name a flag that cancels its waits (a server connection's end): set from another
// thread and followed by WakeLockWaiters, it ends the thread's wait at once, and the lock is
// given up as if its tries were used up.
//
// Threads: every function may be called from any thread; the cancel flag is the calling
// thread's own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace os {

// Releases of byte-range locks in this process so far.
uint64_t LockReleaseCount();
// Counts a release and wakes every waiter (called by File's unlock and close).
void NoteLockRelease();
// The calling thread's waits end when *flag is true; null: they are never cancelled.
void SetLockWaitCancel(const std::atomic<bool>* flag);
bool LockWaitCancelled();
// Makes every waiting thread look at its cancel flag.
void WakeLockWaiters();

// The tries of one lock: Mark before each try, Wait after a failed one. There are as many waits
// as retries: Wait returns false at once when none is left or the waits are cancelled, else it
// waits until the next release in this process (a wait that counts only once (retries + 1)
// wait times have passed in all) or for waitMs (a wait that counts), or until cancelled (false).
class LockRetry {
 public:
  LockRetry(uint64_t retries, uint32_t waitMs);
  uint64_t Mark() const { return LockReleaseCount(); }
  bool Wait(uint64_t mark);

 private:
  uint64_t Retries;
  uint64_t Failures = 0;
  uint32_t WaitMs;
  std::chrono::steady_clock::time_point Limit;
};

}  // namespace os
