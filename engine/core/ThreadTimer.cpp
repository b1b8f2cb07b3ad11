#include "engine/core/ThreadTimer.h"

#include <atomic>
#include <thread>

#include "platform/os/Sync.h"

// The worker's state, shared between the timer and the thread so that a thread told to stop
// from inside its own OnTimer can finish without touching the timer again.
struct TTimerThread {
  os::Event StartEvent{true, false};  // set once the timer holds this thread and its handle
  os::Event WakeEvent{true, false};   // manual reset; signalled to stop the thread
  std::atomic<bool> Terminated{false};
  TThreadTimer* Timer = nullptr;      // read only while not Terminated
  uint32_t Interval = 0;
  std::thread Worker;
};

namespace {

void Execute(const std::shared_ptr<TTimerThread>& self) {
  // A handler that stops its own timer must find the timer holding this thread already.
  self->StartEvent.Wait(os::INFINITE);
  while (!self->Terminated.load()) {
    os::WaitResult r = self->WakeEvent.Wait(self->Interval);
    self->WakeEvent.Reset();
    if (r != os::WaitResult::Timeout || self->Terminated.load()) break;
    TThreadTimerEvent handler = self->Timer->GetOnTimer();
    if (!handler) continue;
    try {
      handler(self->Timer);
    } catch (...) {
      // A failed tick is the handler's own: it must not end the process (nothing above this
      // thread could catch it), and the next time-out calls the handler again.
    }
  }
}

}  // namespace

TThreadTimer::~TThreadTimer() {
  Enabled = false;
  Restart();
}

void TThreadTimer::SetEnabled(bool value) {
  if (value == Enabled) return;
  Enabled = value;
  Restart();
}

void TThreadTimer::SetInterval(uint32_t value) {
  if (value == Interval) return;
  Interval = value;
  Restart();
}

void TThreadTimer::SetOnTimer(const TThreadTimerEvent& value) {
  // The running worker reads the handler at each time-out: it ends before the handler changes.
  StopThread();
  OnTimer = value;
  Restart();
}

void TThreadTimer::Restart() {
  StopThread();
  if (Interval == 0 || !Enabled || !OnTimer) return;
  auto t = std::make_shared<TTimerThread>();
  t->Timer = this;
  t->Interval = Interval;
  Thread = t;
  try {
    t->Worker = std::thread(Execute, t);
  } catch (...) {
    Thread = nullptr;  // no worker to stop
    throw;
  }
  t->StartEvent.Set();
}

void TThreadTimer::StopThread() {
  if (!Thread) return;
  std::shared_ptr<TTimerThread> t = std::move(Thread);
  Thread = nullptr;
  t->Terminated.store(true);
  t->WakeEvent.Set();
  if (t->Worker.get_id() == std::this_thread::get_id())
    t->Worker.detach();  // called from OnTimer: the thread ends when the handler returns
  else
    t->Worker.join();
}
