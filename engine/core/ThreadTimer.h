// TThreadTimer: a timer that needs no window or message loop. While it is enabled, has an
// interval and a handler, one worker thread of its own sleeps for the interval and calls
// OnTimer on every time-out. Used for the ping of remote sessions and the server's sweeps.
//
// OnTimer runs on the timer's thread. An exception it lets out is dropped: the timer fires
// again at the next time-out. Disabling, re-arming or freeing the timer stops that
// thread and waits for it to end (unless called from OnTimer itself), so no OnTimer call runs
// after the change or after destruction returns. Because of that wait, an OnTimer handler
// must not take a lock that a caller of those operations may hold.
//
// The setters and the destructor are called from the owning thread (or from OnTimer).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/classlib/Method.h"

class TThreadTimer;
struct TTimerThread;

using TThreadTimerEvent = TMethod<void(TThreadTimer* sender)>;

class TThreadTimer {
 public:
  TThreadTimer() = default;
  ~TThreadTimer();
  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  uint32_t GetInterval() const { return Interval; }
  bool GetEnabled() const { return Enabled; }
  const TThreadTimerEvent& GetOnTimer() const { return OnTimer; }

  // An unchanged value does nothing; a changed one restarts the thread.
  void SetEnabled(bool value);
  void SetInterval(uint32_t value);
  // Always restarts.
  void SetOnTimer(const TThreadTimerEvent& value);

  // True while a worker thread runs (Interval not 0, Enabled, OnTimer assigned).
  bool HasThread() const { return Thread != nullptr; }

 private:
  void Restart();
  void StopThread();

  uint32_t Interval = 1000;               // milliseconds
  std::shared_ptr<TTimerThread> Thread;   // the running worker, or none
  TThreadTimerEvent OnTimer;
  bool Enabled = false;
};
