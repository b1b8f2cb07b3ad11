#include "platform/os/LockWait.h"

#include <condition_variable>
#include <mutex>

namespace os {

namespace {

struct ReleaseSignal {
  std::mutex mutex;
  std::condition_variable released;
  std::atomic<uint64_t> count{0};
};

ReleaseSignal& Signal() {
  static ReleaseSignal signal;
  return signal;
}

thread_local const std::atomic<bool>* CancelFlag = nullptr;

}  // namespace

uint64_t LockReleaseCount() { return Signal().count.load(std::memory_order_acquire); }

void NoteLockRelease() {
  ReleaseSignal& s = Signal();
  {
    // Under the mutex, so that a waiter between its check and its sleep cannot miss it.
    std::lock_guard<std::mutex> guard(s.mutex);
    s.count.fetch_add(1, std::memory_order_acq_rel);
  }
  s.released.notify_all();
}

void SetLockWaitCancel(const std::atomic<bool>* flag) { CancelFlag = flag; }

bool LockWaitCancelled() { return CancelFlag != nullptr && CancelFlag->load(); }

void WakeLockWaiters() {
  ReleaseSignal& s = Signal();
  { std::lock_guard<std::mutex> guard(s.mutex); }
  s.released.notify_all();
}

LockRetry::LockRetry(uint64_t retries, uint32_t waitMs)
    : Retries(retries),
      WaitMs(waitMs),
      Limit(std::chrono::steady_clock::now() + std::chrono::milliseconds((retries + 1) * uint64_t{waitMs})) {}

bool LockRetry::Wait(uint64_t mark) {
  // As many waits as retries, as before: with none left (a retry count of 0 among them) the
  // lock is given up without a wait.
  if (LockWaitCancelled() || Failures >= Retries) return false;
  ReleaseSignal& s = Signal();
  bool released = false;
  {
    std::unique_lock<std::mutex> guard(s.mutex);
    released = s.released.wait_for(guard, std::chrono::milliseconds(WaitMs), [&] {
      return s.count.load(std::memory_order_acquire) != mark || LockWaitCancelled();
    });
  }
  if (LockWaitCancelled()) return false;
  // A wake-up by a release counts only once the time of all the waits has passed.
  if (!released || std::chrono::steady_clock::now() > Limit) ++Failures;
  return true;
}

}  // namespace os
