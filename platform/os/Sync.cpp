/*
 * Events made of a flag, a mutex and a condition variable: Set raises the flag and wakes waiters,
 * and Wait returns once it sees the flag.
 */
#include "platform/os/Sync.h"

#include <chrono>

namespace os {

void Event::Set() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    signaled_ = true;
  }
  if (manualReset_)
    changed_.notify_all();
  else
    changed_.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> g(mutex_);
  signaled_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> g(mutex_);
  return signaled_;
}

WaitResult Event::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> g(mutex_);
  auto ready = [this] { return signaled_; };
  if (timeoutMs == INFINITE) {
    changed_.wait(g, ready);
  } else if (!changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), ready)) {
    return WaitResult::Timeout;
  }
  // Cleared while the mutex is still held, so no second waiter can take the same signal.
  if (!manualReset_) signaled_ = false;
  return WaitResult::Signaled;
}

}  // namespace os
