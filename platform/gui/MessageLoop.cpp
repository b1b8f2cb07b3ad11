/*
 * Supplies the program's messages from one process-wide queue, a timer list and the windows
 * waiting to be painted. PeekMessage is the point where all three meet: it serves queued messages
 * first, then makes up a WM_PAINT, then a WM_TIMER. ProcessMessage takes one message and offers it
 * to scroll bar tracking, then to the filters, and then translates and dispatches it. Only the
 * queue is guarded by the lock, because other threads may post; the rest of the state belongs to
 * the screen thread.
 */
#include "platform/gui/MessageLoop.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/classlib/AppHooks.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/gui/ScrollBars.h"
#include "platform/gui/WindowCore.h"
#include "platform/gui/WindowRecord.h"

namespace {

// The key change travels with its message and is applied when the message is removed, so a handler
// sees the key state of that moment in the input and not of keys typed ahead.
struct TQueued {
  TMsg Msg;
  uint16_t Vk = 0;     // key or button whose state changes when the message is taken
  bool Down = false;
};

// Window and Id together identify a timer; Due is a time on the 64-bit millisecond clock of Now.
struct TTimer {
  HWND Window = 0;
  uintptr_t Id = 0;
  uint32_t Interval = 0;
  uint64_t Due = 0;
};

struct TLoopState {
  std::mutex Lock;  // guards Queue (posting may come from other threads)
  std::deque<TQueued> Queue;
  std::vector<TTimer> Timers;  // screen thread only
  std::vector<std::pair<int, TMessageFilter>> Filters;
  int NextFilter = 1;
  uint32_t LastTime = 0;
  // Position of the last message taken; messages made up or posted on the screen thread are
  // stamped with it.
  TPoint LastPos;
  bool Terminated = false;
};

TLoopState& State() {
  static TLoopState state;
  return state;
}

uint64_t Now() { return ScreenDevice().Milliseconds(); }

bool InRange(uint32_t msg, uint32_t min, uint32_t max) {
  // A range of 0 to 0 means no filter; otherwise both ends are included.
  if (min == 0 && max == 0) return true;
  return msg >= min && msg <= max;
}

// A filter of 0 matches every message, while a message without a window matches no other filter.
bool WindowMatches(HWND filter, HWND window) { return filter == 0 || filter == window; }

void TakeMessage(const TMsg& msg) {
  State().LastTime = msg.time;
  State().LastPos = msg.pt;
}

}  // namespace

// Called by the window core when a window goes away.
void MessageLoopWindowDestroyed(HWND window) {
  TLoopState& s = State();
  s.Timers.erase(std::remove_if(s.Timers.begin(), s.Timers.end(), [window](const TTimer& t) { return t.Window == window; }),
                 s.Timers.end());
  // Collected under the lock and applied in queue order once it is released, so ApplyKeyTransition
  // never runs with the queue locked.
  std::vector<std::pair<uint16_t, bool>> transitions;
  {
    std::lock_guard<std::mutex> guard(s.Lock);
    for (auto it = s.Queue.begin(); it != s.Queue.end();) {
      if (it->Msg.hwnd != window) {
        ++it;
        continue;
      }
      // The key state still follows the keys whose messages are dropped.
      if (it->Vk != 0) transitions.emplace_back(it->Vk, it->Down);
      it = s.Queue.erase(it);
    }
  }
  for (const auto& [vk, down] : transitions) ApplyKeyTransition(vk, down);
}

intptr_t SendMessage(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  return SendToProc(window, msg, wParam, lParam);
}

bool PostMessage(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  // Only the screen thread may look at the windows and the clock; a message posted from another
  // thread to a window that is gone is dropped when it is dispatched.
  const bool screenThread = OnScreenThread();
  if (screenThread && window != 0 && !IsWindow(window)) return false;
  TMsg m;
  m.hwnd = window;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  IScreenDevice& screen = ScreenDevice();
  if (screenThread) {
    m.time = static_cast<uint32_t>(screen.Milliseconds());
    m.pt = State().LastPos;
  }
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    State().Queue.push_back({m, 0, false});
  }
  // Called after the message is in the queue, so a loop woken from WaitForInput finds it there.
  screen.WakeUp();
  return true;
}

// Time and position come from the caller in msg, and the key state is not touched yet.
void PostInputMessage(const TMsg& msg, uint16_t vk, bool down) {
  std::lock_guard<std::mutex> guard(State().Lock);
  State().Queue.push_back({msg, vk, down});
}

// The quit message joins the end of the queue, so messages posted earlier are still taken first.
void PostQuitMessage(int exitCode) {
  TMsg m;
  m.message = WM_QUIT;
  m.wParam = static_cast<uintptr_t>(exitCode);
  m.time = GetTickCount();
  std::lock_guard<std::mutex> guard(State().Lock);
  State().Queue.push_back({m, 0, false});
}

bool PeekMessage(TMsg& msg, HWND window, uint32_t min, uint32_t max, uint32_t remove) {
  TLoopState& s = State();
  {
    std::unique_lock<std::mutex> guard(s.Lock);
    for (auto it = s.Queue.begin(); it != s.Queue.end(); ++it) {
      if (!WindowMatches(window, it->Msg.hwnd) || !InRange(it->Msg.message, min, max)) continue;
      msg = it->Msg;
      // Without PM_REMOVE the message stays queued, and neither the key state nor the last time
      // and position change.
      if (remove & PM_REMOVE) {
        // Copied because erase invalidates the iterator and the key change is applied after that.
        const TQueued q = *it;
        s.Queue.erase(it);
        guard.unlock();
        if (q.Vk != 0) ApplyKeyTransition(q.Vk, q.Down);
        TakeMessage(msg);
      }
      return true;
    }
  }
  // Reached only when no queued message matches, so painting waits until the input is worked off.
  if (InRange(WM_PAINT, min, max)) {
    const HWND paint = NextWindowToPaint(window);
    if (paint) {
      msg = TMsg{};
      msg.hwnd = paint;
      msg.message = WM_PAINT;
      msg.time = GetTickCount();
      msg.pt = s.LastPos;
      // Taking a WM_PAINT does not validate the window; DispatchMessage does that afterwards.
      if (remove & PM_REMOVE) TakeMessage(msg);
      return true;
    }
  }
  if (InRange(WM_TIMER, min, max) && !s.Timers.empty()) {
    const uint64_t now = Now();
    for (TTimer& t : s.Timers) {
      if (t.Due > now || !WindowMatches(window, t.Window)) continue;
      msg = TMsg{};
      msg.hwnd = t.Window;
      msg.message = WM_TIMER;
      msg.wParam = t.Id;
      msg.time = static_cast<uint32_t>(now);
      msg.pt = s.LastPos;
      if (remove & PM_REMOVE) {
        // Counted from now, not from the old due time, so missed ticks merge into one: with an
        // interval of 100, a tick due at 1000 but taken at 1350 is next due at 1450.
        t.Due = now + t.Interval;
        TakeMessage(msg);
      }
      return true;
    }
  }
  return false;
}

// Waits until the next timer but at most a second: 250 ms when it is due in 250, 1000 when it is
// due in 10000, 0 when it is overdue. Taking the minimum before the cast keeps a long wait from
// being cut to 32 bits.
void WaitMessage() {
  uint64_t due = 0;
  uint32_t timeout = 1000;
  if (NextTimerDue(due)) {
    const uint64_t now = Now();
    timeout = due <= now ? 0 : static_cast<uint32_t>(std::min<uint64_t>(due - now, 1000));
  }
  ScreenDevice().WaitForInput(timeout);
}

bool GetMessage(TMsg& msg, HWND window, uint32_t min, uint32_t max) {
  while (!PeekMessage(msg, window, min, max, PM_REMOVE)) WaitMessage();
  // False only for WM_QUIT, which is still returned in msg with its exit code.
  return msg.message != WM_QUIT;
}

intptr_t DispatchMessage(const TMsg& msg) {
  if (msg.hwnd == 0) return 0;
  intptr_t result = 0;
  try {
    result = SendToProc(msg.hwnd, msg.message, msg.wParam, msg.lParam);
  } catch (...) {
    // The exception stops here, so the message loop goes on and the result is 0.
    ApplicationHandleException(nullptr);
  }
  // A window that did not paint is validated, so that it is not asked again and again.
  if (msg.message == WM_PAINT) ValidateAfterPaint(msg.hwnd);
  return result;
}

uint32_t GetMessageTime() { return State().LastTime; }
TPoint GetMessagePos() { return State().LastPos; }
// The cast wraps around after about 49.7 days; the timers compare the 64-bit clock instead.
uint32_t GetTickCount() { return static_cast<uint32_t>(Now()); }

uintptr_t SetTimer(HWND window, uintptr_t id, uint32_t intervalMs) {
  if (!IsWindow(window)) return 0;
  // An interval of 0 becomes 10 ms, so a timer is not due again at the very moment it is taken.
  const uint32_t interval = std::clamp<uint32_t>(intervalMs, 10, 0x7FFFFFFF);
  TLoopState& s = State();
  const uint64_t due = Now() + interval;
  for (TTimer& t : s.Timers) {
    // Setting an existing timer again changes its interval and restarts its wait instead of adding
    // a second one.
    if (t.Window == window && t.Id == id) {
      t.Interval = interval;
      t.Due = due;
      return id;
    }
  }
  s.Timers.push_back({window, id, interval, due});
  return id;
}

// PeekMessage makes ticks up from this list on demand, so a stopped timer leaves none of them
// waiting in the queue.
bool KillTimer(HWND window, uintptr_t id) {
  TLoopState& s = State();
  auto it = std::find_if(s.Timers.begin(), s.Timers.end(), [&](const TTimer& t) { return t.Window == window && t.Id == id; });
  if (it == s.Timers.end()) return false;
  s.Timers.erase(it);
  return true;
}

// Leaves due unchanged when there is no timer.
bool NextTimerDue(uint64_t& due) {
  const auto& timers = State().Timers;
  if (timers.empty()) return false;
  due = std::min_element(timers.begin(), timers.end(), [](const TTimer& a, const TTimer& b) { return a.Due < b.Due; })->Due;
  return true;
}

// Filters run in the order they were added. Ids count up from 1 and are not reused after a
// removal.
int AddMessageFilter(TMessageFilter filter) {
  const int id = State().NextFilter++;
  State().Filters.emplace_back(id, std::move(filter));
  return id;
}

void RemoveMessageFilter(int id) {
  auto& filters = State().Filters;
  filters.erase(std::remove_if(filters.begin(), filters.end(), [id](const auto& f) { return f.first == id; }), filters.end());
}

// True means a message was taken, also when it was WM_QUIT, which only sets Terminated.
bool ProcessMessage() {
  TMsg msg;
  if (!PeekMessage(msg, 0, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) {
    State().Terminated = true;
    return true;
  }
  // A scroll bar being dragged takes its own mouse messages and timer first.
  if (ScrollTrackingMessage(msg)) return true;
  bool handled = false;
  // Filters may add filters; a copy keeps the iteration safe.
  const auto filters = State().Filters;
  for (const auto& [id, f] : filters) {
    try {
      if (f(msg)) {
        handled = true;
        break;
      }
    } catch (...) {
      ApplicationHandleException(nullptr);
      // A message whose filter threw counts as handled and is not dispatched.
      handled = true;
      break;
    }
  }
  if (!handled) {
    TranslateMessage(msg);
    DispatchMessage(msg);
  }
  return true;
}

void ProcessMessages() {
  while (ProcessMessage()) {
    // Stops right after the quit message, leaving later messages in the queue.
    if (State().Terminated) break;
  }
}

void HandleMessage() {
  if (!ProcessMessage()) WaitMessage();
}

bool Terminated() { return State().Terminated; }
void ResetTerminated() { State().Terminated = false; }

// Message filters stay registered, as do the last message time and position.
void ResetMessageQueue() {
  TLoopState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.Lock);
    s.Queue.clear();
  }
  s.Timers.clear();
  s.Terminated = false;
}

// Counts stored messages only; pending paints and due timers are not in the queue.
size_t QueuedMessageCount() {
  std::lock_guard<std::mutex> guard(State().Lock);
  return State().Queue.size();
}
