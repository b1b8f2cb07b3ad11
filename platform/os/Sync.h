// In-process synchronisation: critical sections and events.
//
// A critical section is a recursive mutex: the thread that holds it may enter it again, and
// must leave it as often as it entered. An event is a flag with waiters; a manual-reset event
// stays signalled until reset, an auto-reset one lets exactly one waiter through per signal.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace os {

// The time-out meaning "wait as long as it takes".
inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;

class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }

  // For std::lock_guard and std::unique_lock.
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
};

enum class WaitResult {
  Signaled,   // the event was (or became) signalled
  Abandoned,  // kept for the Windows vocabulary; our events are never abandoned
  Timeout,    // the time-out ran out first
  Failed,     // the wait itself failed
};

class Event {
 public:
  explicit Event(bool manualReset = true, bool initiallySignaled = false)
      : manualReset_(manualReset), signaled_(initiallySignaled) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits at most timeoutMs milliseconds (INFINITE: without limit). A zero time-out only
  // tests the flag.
  WaitResult Wait(uint32_t timeoutMs);

 private:
  const bool manualReset_;                // stays signalled until Reset when true
  mutable std::mutex mutex_;              // guards signaled_
  std::condition_variable changed_;       // notified by Set
  bool signaled_;
};

}  // namespace os
