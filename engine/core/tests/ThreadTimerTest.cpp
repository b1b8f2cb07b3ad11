#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "engine/core/ThreadTimer.h"
#include "platform/os/Sync.h"

namespace {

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
  int calls = c.calls.load();
  os::Event never;
  never.Wait(30);
  EXPECT_EQ(c.calls.load(), calls) << "no call after the timer is disabled";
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

TEST(ThreadTimerTest, FreeingARunningTimerStopsItsCalls) {
  auto c = std::make_shared<Counter>();
  {
    TThreadTimer t;
    t.SetInterval(1);
    t.SetOnTimer(Handler(*c));
    t.SetEnabled(true);
    EXPECT_EQ(c->fired.Wait(10000), os::WaitResult::Signaled);
  }
  int calls = c->calls.load();
  os::Event never;
  never.Wait(20);
  EXPECT_EQ(c->calls.load(), calls);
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
  TThreadTimer t;
  s.timer = &t;
  t.SetInterval(1);
  t.SetOnTimer(TThreadTimerEvent::Of<&SelfStopper::OnTimer>(&s));
  t.SetEnabled(true);
  EXPECT_EQ(s.done.Wait(10000), os::WaitResult::Signaled);
  os::Event never;
  never.Wait(20);
  EXPECT_EQ(s.calls.load(), 1);
  EXPECT_FALSE(t.HasThread());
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
