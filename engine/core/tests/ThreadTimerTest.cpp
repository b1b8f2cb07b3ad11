#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "engine/core/ThreadTimer.h"
#include "platform/os/Sync.h"

namespace {

// Threads of this process now: a timer's worker shows as one more.
size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// True once the process runs at most count threads; false after a generous bound.
bool WaitForThreadCount(size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ThreadCount() > count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Counter {
  std::atomic<int> calls{0};
  os::Event fired{false};  // auto reset: one Wait per call
  void OnTimer(TThreadTimer*) {
    ++calls;
    fired.Set();
  }
};

TThreadTimerEvent Handler(Counter& c) { return TThreadTimerEvent::Of<&Counter::OnTimer>(&c); }

TEST(ThreadTimerTest, RunsOnlyWithIntervalEnabledAndHandler) {
  Counter c;
  const size_t before = ThreadCount();
  TThreadTimer t;
  EXPECT_EQ(t.GetInterval(), 1000u);
  EXPECT_FALSE(t.GetEnabled());
  t.SetEnabled(true);
  EXPECT_FALSE(t.HasThread()) << "no handler";
  t.SetOnTimer(Handler(c));
  EXPECT_TRUE(t.HasThread());
  t.SetInterval(0);
  EXPECT_FALSE(t.HasThread()) << "interval 0";
  t.SetInterval(5);
  EXPECT_TRUE(t.HasThread());
  EXPECT_EQ(c.fired.Wait(10000), os::WaitResult::Signaled);
  t.SetEnabled(false);
  EXPECT_FALSE(t.HasThread());
  // Disabling joins the worker: with no thread left, no call can follow.
  EXPECT_LE(ThreadCount(), before) << "the worker ended before SetEnabled returned";
}

TEST(ThreadTimerTest, UnchangedValueKeepsTheThread) {
  Counter c;
  TThreadTimer t;
  t.SetOnTimer(Handler(c));
  t.SetEnabled(true);
  EXPECT_TRUE(t.HasThread());
  t.SetEnabled(true);
  t.SetInterval(1000);
  EXPECT_TRUE(t.HasThread());
}

// Records the kernel id of the thread each call runs on: a restarted timer calls from a new
// worker, whose id differs (the kernel does not hand out a just-freed id again).
struct ThreadRecorder {
  std::atomic<long> tid{0};
  os::Event fired{false};
  void OnTimer(TThreadTimer*) {
    tid.store(syscall(SYS_gettid));
    fired.Set();
  }
  // The thread of the next call from now on.
  long NextCallThread() {
    fired.Reset();
    return fired.Wait(10000) == os::WaitResult::Signaled ? tid.load() : -1;
  }
};

TEST(ThreadTimerTest, OnlyAChangedValueReplacesTheWorker) {
  ThreadRecorder r;
  TThreadTimer t;
  t.SetInterval(1);
  t.SetOnTimer(TThreadTimerEvent::Of<&ThreadRecorder::OnTimer>(&r));
  t.SetEnabled(true);
  const long first = r.NextCallThread();
  ASSERT_GT(first, 0);
  t.SetEnabled(true);
  t.SetInterval(1);
  EXPECT_EQ(r.NextCallThread(), first) << "an unchanged value restarted the worker";
  t.SetInterval(2);
  // The old worker has ended when SetInterval returns: every later call is the new one's.
  const long second = r.NextCallThread();
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first) << "a new interval keeps the old worker";
}

TEST(ThreadTimerTest, FreeingARunningTimerStopsItsCalls) {
  auto c = std::make_shared<Counter>();
  const size_t before = ThreadCount();
  {
    TThreadTimer t;
    t.SetInterval(1);
    t.SetOnTimer(Handler(*c));
    t.SetEnabled(true);
    EXPECT_EQ(c->fired.Wait(10000), os::WaitResult::Signaled);
  }
  // The destructor joins the worker: with no thread left, no call can follow.
  EXPECT_LE(ThreadCount(), before);
}

struct SelfStopper {
  TThreadTimer* timer = nullptr;
  std::atomic<int> calls{0};
  os::Event done;
  void OnTimer(TThreadTimer* sender) {
    ++calls;
    EXPECT_EQ(sender, timer);
    timer->SetEnabled(false);  // stopping from the timer's own thread must not deadlock
    done.Set();
  }
};

TEST(ThreadTimerTest, HandlerMayStopItsOwnTimer) {
  SelfStopper s;
  const size_t before = ThreadCount();
  TThreadTimer t;
  s.timer = &t;
  t.SetInterval(1);
  t.SetOnTimer(TThreadTimerEvent::Of<&SelfStopper::OnTimer>(&s));
  t.SetEnabled(true);
  EXPECT_EQ(s.done.Wait(10000), os::WaitResult::Signaled);
  EXPECT_FALSE(t.HasThread());
  // The worker was detached from inside its handler: it ends once the handler has returned,
  // which is waited for before s (whose event the handler may still be setting) goes.
  EXPECT_TRUE(WaitForThreadCount(before)) << "the stopped timer's thread did not end";
  EXPECT_EQ(s.calls.load(), 1);
}

// The worker reads the handler at every time-out: replacing it stops the worker first, so the
// old handler is not called after the change and the worker never reads the handler while it
// is being written. The test waits for calls on a relaxed count, which does not order the
// worker's reads before the change, so that ThreadSanitizer sees such a race.
TEST(ThreadTimerTest, ReplacingTheHandlerOfARunningTimer) {
  Counter a, b;
  TThreadTimer t;
  t.SetInterval(1);
  t.SetOnTimer(Handler(a));
  t.SetEnabled(true);
  for (int i = 0; i < 20; ++i) {
    Counter& from = i % 2 == 0 ? a : b;
    Counter& to = i % 2 == 0 ? b : a;
    const int seen = from.calls.load(std::memory_order_relaxed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (from.calls.load(std::memory_order_relaxed) < seen + 2) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the timer stopped calling";
      std::this_thread::yield();
    }
    to.fired.Reset();
    t.SetOnTimer(Handler(to));
    const int before = from.calls.load();
    EXPECT_EQ(to.fired.Wait(10000), os::WaitResult::Signaled);
    EXPECT_EQ(from.calls.load(), before) << "the replaced handler was called again";
  }
}

// A handler that fails on one tick (a sweep meeting a full disk) must neither end the process
// nor stop the later ticks.
struct FailingOnce {
  std::atomic<int> calls{0};
  os::Event second{true, false};
  void OnTimer(TThreadTimer*) {
    if (++calls == 1) throw std::runtime_error("tick failed");
    second.Set();
  }
};

TEST(ThreadTimerTest, AFailingTickIsFollowedByTheNext) {
  FailingOnce f;
  TThreadTimer t;
  t.SetInterval(1);
  t.SetOnTimer(TThreadTimerEvent::Of<&FailingOnce::OnTimer>(&f));
  t.SetEnabled(true);
  EXPECT_EQ(f.second.Wait(10000), os::WaitResult::Signaled);
  EXPECT_TRUE(t.HasThread());
  t.SetEnabled(false);
  EXPECT_GE(f.calls.load(), 2);
}

TEST(ThreadTimerTest, RestartAfterStop) {
  Counter c;
  TThreadTimer t;
  t.SetInterval(1);
  t.SetOnTimer(Handler(c));
  t.SetEnabled(true);
  EXPECT_EQ(c.fired.Wait(10000), os::WaitResult::Signaled);
  t.SetEnabled(false);
  c.fired.Reset();
  t.SetEnabled(true);
  EXPECT_EQ(c.fired.Wait(10000), os::WaitResult::Signaled);
}

}  // namespace
