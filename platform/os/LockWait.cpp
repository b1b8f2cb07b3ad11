#include "platform/os/LockWait.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace os {

namespace {

thread_local const std::atomic<bool>* CancelFlag = nullptr;
thread_local LockRetry* Current = nullptr;  // the calling thread's innermost LockRetry

// The thread's waiting name: whether it bears it, its own name meanwhile, and whether the name
// comes back only when RestoreLockWaitName is called rather than when the wait ends.
thread_local bool NamedWaiting = false;
thread_local char OwnName[16] = {};
thread_local bool NameDeferred = false;
thread_local int MainThread = -1;  // 1: the process's main thread; -1: not asked yet

bool Overlap(uint64_t first1, uint64_t last1, uint64_t first2, uint64_t last2) {
  return first1 <= last2 && first2 <= last1;
}

// How long the next waiter for bytes held in this process stays on the processor before it
// sleeps: longer than a write bracket of a small change usually holds a table, so that the
// hand-over rarely waits for a sleeping thread to be scheduled; short enough that a lock kept
// for long (a transaction, a slow disk) costs a core only briefly.
constexpr auto SpinTime = std::chrono::microseconds(1000);

}  // namespace

// The waiters of this process, in the order of their first refusal.
struct LockWaiters {
  std::mutex Mutex;
  std::vector<LockRetry*> List;  // under Mutex
  std::vector<LockRetry*> Chosen;  // under Mutex: those woken by the release being handed out
  uint64_t Nudges = 0;  // under Mutex: waiters told to stay on the processor, since the start

  static LockWaiters& Get() {
    static LockWaiters* waiters = new LockWaiters;  // never destroyed: handles may close during exit
    return *waiters;
  }

  void Refused(LockRetry& w, uint64_t device, uint64_t inode, uint64_t first, uint64_t last, const LockHolder* held) {
    std::lock_guard<std::mutex> guard(Mutex);
    if (!w.Listed) {
      List.push_back(&w);
      w.Listed = true;
    }
    // Woken by a release and refused again: the released bytes go on to the waiters that do not
    // want what refused this one (all others when another process refused it).
    if (w.Trying) Choose(w.Device, w.Inode, w.ReleasedFirst, w.ReleasedLast, held);
    w.Trying = false;
    w.Waiting = true;
    w.HeldHere = held != nullptr && w.WaitsForHolder;
    w.Device = device;
    w.Inode = inode;
    w.First = first;
    w.Last = last;
  }

  // Under Mutex: wakes the waiters for [first, last] as the release of those bytes does, passing
  // over those that want bytes of taken.
  void Choose(uint64_t device, uint64_t inode, uint64_t first, uint64_t last, const LockHolder* taken = nullptr) {
    Chosen.clear();
    for (LockRetry* w : List) {
      if (!w->Waiting || w->Device != device || w->Inode != inode || !Overlap(w->First, w->Last, first, last))
        continue;
      if (taken != nullptr && Overlap(w->First, w->Last, taken->First, taken->Last)) continue;
      // One waiter for each part of the range: a second one wanting bytes the first wants too
      // would only find them taken again.
      const bool hidden = std::any_of(Chosen.begin(), Chosen.end(),
                                      [w](const LockRetry* o) { return Overlap(o->First, o->Last, w->First, w->Last); });
      if (hidden) continue;
      w->Waiting = false;
      w->Woke = true;
      w->ReleasedFirst = first;
      w->ReleasedLast = last;
      ++w->Wakes;
      Chosen.push_back(w);
      // Under the mutex: a waiter leaves the list under it too, so it is still there.
      w->Woken.notify_one();
    }
  }

  // Under Mutex: whether w is the waiter a release of its bytes would wake first (no waiter
  // refused before it wants bytes it wants).
  bool Next(const LockRetry& w) const {
    for (const LockRetry* o : List) {
      if (o == &w) return true;
      if (o->Waiting && o->Device == w.Device && o->Inode == w.Inode && Overlap(o->First, o->Last, w.First, w.Last))
        return false;
    }
    return false;
  }

  // Under Mutex: the bytes w waited for are most likely its own now (w leaves the list once its
  // tries end): the two waiters next in line for them, refused by a holder of this process, are
  // woken to stay on the processor, so that one is running when w lets them go. Two: a thread
  // woken on a busy machine may take longer to be scheduled than a holder keeps the bytes.
  void Nudge(const LockRetry& w) {
    int left = 2;
    LockRetry* spinning = nullptr;  // a nudged waiter already on the processor, ahead of the next
    for (LockRetry* o : List) {
      if (!o->Waiting || !o->HeldHere || o->Device != w.Device || o->Inode != w.Inode ||
          !Overlap(o->First, o->Last, w.First, w.Last))
        continue;
      if (!o->Nudged) {
        o->Nudged = true;
        ++Nudges;
        // A waiter on the processor needs no wake-up; one asleep is woken by the waiter ahead of
        // it when that one is on the processor (the system call is then made while it waits,
        // not by w while it holds the bytes), else by w.
        if (o->Spinning) {
          spinning = o;
        } else if (spinning != nullptr && spinning->WakeBehind == nullptr) {
          spinning->WakeBehind = o;
        } else {
          o->Woken.notify_one();
        }
      } else if (o->Spinning) {
        spinning = o;
      }
      if (--left == 0) return;
    }
  }

  // Under Mutex: w, on the processor, makes the wake-up a nudge left to it.
  void WakeFor(LockRetry& w) {
    LockRetry* o = w.WakeBehind.exchange(nullptr);
    // Still listed (a waiter leaves the list under the mutex), and not yet past that nudge.
    if (o != nullptr && std::find(List.begin(), List.end(), o) != List.end() && o->Nudged) o->Woken.notify_one();
  }

  void Released(uint64_t device, uint64_t inode, uint64_t first, uint64_t last) {
    std::lock_guard<std::mutex> guard(Mutex);
    Choose(device, inode, first, last);
  }

  void WakeAll() {
    std::lock_guard<std::mutex> guard(Mutex);
    for (LockRetry* w : List) w->Woken.notify_one();
  }

  void Leave(LockRetry& w) {
    std::lock_guard<std::mutex> guard(Mutex);
    if (!w.Listed) return;
    List.erase(std::find(List.begin(), List.end(), &w));
    // Woken for bytes it will not try again: the next waiter for them gets the wake-up instead,
    // else it would sleep on while they are free.
    if (w.Woke) Choose(w.Device, w.Inode, w.ReleasedFirst, w.ReleasedLast);
    else if (w.HeldHere) Nudge(w);
  }
};

void NoteLockRefused(uint64_t device, uint64_t inode, uint64_t first, uint64_t last, const LockHolder* heldHere) {
  if (Current != nullptr) LockWaiters::Get().Refused(*Current, device, inode, first, last, heldHere);
}

void NoteLockRelease(uint64_t device, uint64_t inode, uint64_t first, uint64_t last) {
  LockWaiters::Get().Released(device, inode, first, last);
}

void SetLockWaitCancel(const std::atomic<bool>* flag) { CancelFlag = flag; }

bool LockWaitCancelled() { return CancelFlag != nullptr && CancelFlag->load(); }

void WakeLockWaiters() { LockWaiters::Get().WakeAll(); }

void DeferLockWaitName(bool deferred) {
  NameDeferred = deferred;
  if (!deferred) RestoreLockWaitName();
}

void RestoreLockWaitName() {
  if (!NamedWaiting) return;
  NamedWaiting = false;
  pthread_setname_np(pthread_self(), OwnName);
}

uint64_t LockWaitNudges() {
  LockWaiters& waiters = LockWaiters::Get();
  std::lock_guard<std::mutex> guard(waiters.Mutex);
  return waiters.Nudges;
}

LockRetry::LockRetry(uint64_t retries, uint32_t waitMs, bool waitsForHolder)
    : Retries(retries),
      WaitMs(waitMs),
      WaitsForHolder(waitsForHolder),
      Limit(std::chrono::steady_clock::now() + std::chrono::milliseconds((retries + 1) * uint64_t{waitMs})),
      Spent(Limit - std::chrono::milliseconds(waitMs)),
      Outer(Current) {
  Current = this;
}

LockRetry::~LockRetry() {
  // Only a thread with waits lists itself: the uncontended lock never takes the waiters' mutex.
  if (Listed) LockWaiters::Get().Leave(*this);
  if (!NameDeferred) RestoreLockWaitName();
  Current = Outer;
}

uint64_t LockRetry::Mark() {
  // From here to its next refusal the thread tries rather than waits: a release now is seen by
  // the try itself (a lock is refused and its release noted under one lock of File's table).
  if (!Listed) return Wakes;
  LockWaiters& waiters = LockWaiters::Get();
  std::lock_guard<std::mutex> guard(waiters.Mutex);
  Waiting = false;
  Nudged = false;
  Trying = Woke;
  Woke = false;
  return Wakes;
}

bool LockRetry::Wait(uint64_t mark) {
  // As many waits as retries, as before: with none left (a retry count of 0 among them) the
  // lock is given up without a wait.
  if (LockWaitCancelled() || Failures >= Retries) return false;
  // The main thread keeps its name: it is the process's name to ps and kill by name.
  if (MainThread < 0) MainThread = gettid() == getpid() ? 1 : 0;
  if (!NamedWaiting && MainThread == 0 && pthread_getname_np(pthread_self(), OwnName, sizeof OwnName) == 0)
    NamedWaiting = pthread_setname_np(pthread_self(), "lock wait") == 0;
  bool released = false;
  {
    LockWaiters& waiters = LockWaiters::Get();
    std::unique_lock<std::mutex> guard(waiters.Mutex);
    const auto woken = [&] { return Wakes != mark || LockWaitCancelled(); };
    if (!HeldHere) {
      released = Woken.wait_for(guard, std::chrono::milliseconds(WaitMs), woken);
    } else {
      // Its holder's release wakes it. The next in line stays on the processor a while first,
      // and again when nudged (its turn has come): a holder of this process is most likely at
      // work and lets the bytes go soon.
      bool spin = waiters.Next(*this);
      while (!(released = woken()) && std::chrono::steady_clock::now() < Spent) {
        if (spin || Nudged) {
          spin = false;
          Nudged = false;
          Spinning = true;
          waiters.WakeFor(*this);
          guard.unlock();
          const auto until = std::min(Spent, std::chrono::steady_clock::now() + SpinTime);
          while (Wakes == mark && !LockWaitCancelled() && std::chrono::steady_clock::now() < until) {
            if (WakeBehind != nullptr) {
              guard.lock();
              waiters.WakeFor(*this);
              guard.unlock();
            }
            sched_yield();
          }
          guard.lock();
          Spinning = false;
          waiters.WakeFor(*this);
          continue;
        }
        Woken.wait_until(guard, Spent, [&] { return woken() || Nudged; });
      }
      // Once all the waits' time has passed the waits left are counted without sleeping.
    }
  }
  if (LockWaitCancelled()) return false;
  // A wake-up by a release counts only once the time of all the waits has passed.
  if (!released || std::chrono::steady_clock::now() > Limit) ++Failures;
  return true;
}

}  // namespace os
