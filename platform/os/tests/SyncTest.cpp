/*
 * Exercises event signalling, recursive locking and tick arithmetic, using zero timeouts to read
 * an event's state without blocking.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/os/Clock.h"
#include "platform/os/Sync.h"

namespace {

TEST(EventTest, WaitResults) {
  os::Event e;
  EXPECT_EQ(e.Wait(0), os::WaitResult::Timeout);
  e.Set();
  EXPECT_EQ(e.Wait(0), os::WaitResult::Signaled);
  EXPECT_EQ(e.Wait(os::INFINITE), os::WaitResult::Signaled) << "manual reset stays signalled";
  e.Reset();
  EXPECT_EQ(e.Wait(5), os::WaitResult::Timeout);
}

TEST(EventTest, AutoResetLetsOneWaiterThrough) {
  os::Event e(false);
  e.Set();
  EXPECT_EQ(e.Wait(0), os::WaitResult::Signaled);
  // The first wait used up the signal, so this one finds none.
  EXPECT_EQ(e.Wait(0), os::WaitResult::Timeout);
}

TEST(EventTest, WakesAWaiterOnAnotherThread) {
  os::Event e;
  std::thread t([&] { e.Set(); });
  EXPECT_EQ(e.Wait(10000), os::WaitResult::Signaled);
  t.join();
}

TEST(CriticalSectionTest, IsRecursive) {
  os::CriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
  bool otherGotIt = true;
  // One Enter is still held here; the attempt needs another thread, since the owner's own would
  // succeed.
  std::thread t([&] { otherGotIt = cs.TryEnter(); });
  t.join();
  EXPECT_FALSE(otherGotIt);
  cs.Leave();
}

TEST(ClockTest, ElapsedTicksAcrossTheWrap) {
  // 16 ticks reach the wrap to zero and 16 more follow: 32.
  EXPECT_EQ(os::ElapsedTicks(0xFFFFFFF0u, 0x10u), 32u);
  EXPECT_EQ(os::ElapsedTicks(100u, 250u), 150u);
}

}  // namespace
