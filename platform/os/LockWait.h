// Waits between two tries of a byte-range lock (File::Lock). A lock that another thread of
// this process holds is let go through File::Unlock or a close, and such a release wakes a
// waiter at once, so a thread waiting on a neighbour thread's lock takes it as soon as it is
// free instead of at its next poll. A lock held by another process gives no such signal: its
// waiters still look again after each wait time.
//
// A release wakes only waiters whose refused range (of the same file) it overlaps, oldest
// refusal first, and of those only the ones whose ranges do not overlap each other: of many
// threads waiting for one table's write lock one is woken, and the others sleep on until the
// one woken lets the lock go in its turn (or their wait time passes). Waking them all would let
// them queue on the file's locks together, the releasing thread behind them. A release is not
// lost on the one it wakes: should that thread leave without trying again (cancelled, or its
// LockRetry ended), the next waiter for the bytes is woken instead; should its try be refused
// again (it wants more bytes, some of which another holder keeps), the release goes on to the
// waiters that do not want that holder's bytes.
//
// A lock refused because a handle of this process holds the bytes is let go with a wake-up, so
// its waiter does not look again after each wait time: it sleeps until woken, or until the time
// its waits may take in all (retries x wait time) has passed; then each further wait counts one
// without sleeping, so a lock that stays taken is given up after as many tries as before and
// about the same time. Of many threads of a server waiting for one table's write lock, only the
// one whose turn it is runs, instead of every one looking again every few milliseconds. A
// LockRetry made not to wait for its holder (a table's read lock, which tries another byte after
// each wait time) waits for such bytes as for another process's: at most the wait time, woken
// early by their release.
//
// The hand-over of such a lock does not wait for a sleeping thread to be scheduled, most of the
// time: the waiter next in line for bytes held in this process (the one a release would wake)
// stays on the processor, yielding it, for a short while before it sleeps; and when a waiter
// leaves the list having waited for such bytes (it most likely holds them now), the two
// waiters behind it are nudged to do the same. A nudge is no release: the nudged thread does
// not try the lock before one. The first of the two is most often on the processor already;
// the second, asleep, is then woken by the first, so that the new holder makes no system call
// for either while it holds the bytes.
//
// A thread may name a flag that cancels its waits (a server connection's end): set from another
// thread and followed by WakeLockWaiters, it ends the thread's wait at once, and the lock is
// given up as if its tries were used up.
//
// A thread other than the main one is named "lock wait" while it waits (its name is put back
// when its LockRetry ends, or later: DeferLockWaitName), so that one can see from outside, in
// the process's thread list, that a thread waits for a lock rather than works. The main
// thread's name is the process's.
//
// Threads: every function may be called from any thread; the cancel flag and the LockRetry of
// a thread are the calling thread's own. The waiters' list has one mutex, taken after File's
// lock table's (NoteLockRefused and NoteLockRelease are called under that).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>

namespace os {

// The range [First, Last] a handle of this process holds.
struct LockHolder {
  uint64_t First;
  uint64_t Last;
};

// A lock of [first, last] of the file (device, inode) was refused to the calling thread: its
// LockRetry, if it has one, waits for a release that overlaps the range. heldHere: the bytes of
// a handle of this process that refused it (their release will be noted); null when another
// process holds bytes of the range.
void NoteLockRefused(uint64_t device, uint64_t inode, uint64_t first, uint64_t last, const LockHolder* heldHere);
// [first, last] of the file was let go: wakes its waiters as said above.
void NoteLockRelease(uint64_t device, uint64_t inode, uint64_t first, uint64_t last);
// The calling thread's waits end when *flag is true; null: they are never cancelled.
void SetLockWaitCancel(const std::atomic<bool>* flag);
bool LockWaitCancelled();
// Makes every waiting thread look at its cancel flag.
void WakeLockWaiters();
// With deferred true, the calling thread keeps the waiting name after a wait until
// RestoreLockWaitName (a server connection's thread, once its request is answered), so that
// taking the name back is no system call made while the lock just taken is held. False: the
// name comes back when each wait ends (and now, if it is still borne).
void DeferLockWaitName(bool deferred);
void RestoreLockWaitName();
// How many times a waiter was nudged since the process started.
uint64_t LockWaitNudges();

// The tries of one lock: Mark before each try, Wait after a failed one. There are as many waits
// as retries: Wait returns false at once when none is left or the waits are cancelled, else it
// waits until a release in this process wakes it (a wait that counts only once (retries + 1)
// wait times have passed in all) or for waitMs (a wait that counts), or until cancelled (false).
// A lock held in this process is waited for as said above: until a release wakes the thread, or
// until the waits' time in all has passed (a wait that counts).
// A LockRetry lives on its thread's stack; one made while another waits (a lock taken between
// two tries of another) stands for the thread until it ends.
// waitsForHolder false: a lock held in this process is waited for as one held by another
// process, each wait at most waitMs (the caller tries other bytes next, which another holder
// of this process need not hold).
class LockRetry {
 public:
  LockRetry(uint64_t retries, uint32_t waitMs, bool waitsForHolder = true);
  ~LockRetry();
  LockRetry(const LockRetry&) = delete;
  LockRetry& operator=(const LockRetry&) = delete;

  uint64_t Mark();
  bool Wait(uint64_t mark);

 private:
  friend struct LockWaiters;

  uint64_t Retries;
  uint64_t Failures = 0;
  uint32_t WaitMs;
  bool WaitsForHolder;  // a refusal by a handle of this process is waited out until its release
  std::chrono::steady_clock::time_point Limit;
  std::chrono::steady_clock::time_point Spent;  // when retries x waitMs will have passed
  LockRetry* Outer;  // the thread's LockRetry before this one, again its own once this one ends

  // Under the waiters' mutex:
  bool Listed = false;   // in the waiters' list (from its first refusal on)
  bool Waiting = false;  // refused since its last Mark: a release of an overlapping range wakes it
  bool HeldHere = false;  // its last refusal was by a handle of this process, waited out (WaitsForHolder)
  bool Woke = false;      // a release chose it since its last Mark: it owes that release a try
  bool Trying = false;    // its try since the last Mark is the one owed to a release
  uint64_t Device = 0;   // the refused range and its file
  uint64_t Inode = 0;
  uint64_t First = 0;
  uint64_t Last = 0;
  uint64_t ReleasedFirst = 0;  // the release that woke it, handed on should it leave (Woke)
  uint64_t ReleasedLast = 0;
  bool Nudged = false;    // its turn came: it stays on the processor a while before it sleeps
  bool Spinning = false;  // it stays on the processor now
  // A nudged waiter behind it, asleep, that it wakes (set under the mutex, looked at without it
  // while the thread stays on the processor).
  std::atomic<LockRetry*> WakeBehind = nullptr;
  // Releases that woke it (Mark returns it, Wait waits for it to change); changed under the
  // mutex, read without it while the thread stays on the processor.
  std::atomic<uint64_t> Wakes = 0;
  std::condition_variable Woken;
};

}  // namespace os
