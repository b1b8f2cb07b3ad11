// Waits between tries of a byte-range lock: a release by another thread of this process ends the
// wait of a thread waiting for its bytes at once, however long the wait time, and no other
// wait; a wake-up is not lost when the thread woken leaves, nor are free bytes kept from a
// waiter behind one still refused; a cancelled thread gives the lock up at once; a lock that
// stays taken is given up after its tries; a retry that does not wait for its holder waits its
// wait time; a waiting thread is named so.
#include "platform/os/LockWait.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/os/File.h"
#include "platform/os/tests/TestSupport.h"

using namespace os;

namespace {

constexpr auto Bound = std::chrono::seconds(20);  // far below the minute a wait may take

// A handle of the file locks.dat; the first one creates it.
std::unique_ptr<File> OpenShared(const ostest::ScratchDir& dir, FileDisposition how = FileDisposition::OpenExisting) {
  return File::Open(dir / "locks.dat", FileAccess::ReadWrite, FileShare::ReadWrite, how);
}

// Tries to lock [first, first + length) (by default [0, 10)) through its own handle, waiting a
// minute between tries: true when it got the lock.
bool LockWithLongWaits(const ostest::ScratchDir& dir, const std::atomic<bool>* cancel, std::promise<void>& waiting,
                       uint64_t first = 0, uint64_t length = 10) {
  SetLockWaitCancel(cancel);
  auto file = OpenShared(dir);
  LockRetry retry(1000, 60000);
  bool told = false;
  for (;;) {
    const uint64_t mark = retry.Mark();
    if (file->Lock(first, length)) {
      file->Unlock(first, length);
      SetLockWaitCancel(nullptr);
      return true;
    }
    if (!told) {
      waiting.set_value();
      told = true;
    }
    if (!retry.Wait(mark)) {
      SetLockWaitCancel(nullptr);
      return false;
    }
  }
}

// LockWithLongWaits on a thread of its own, returned once its first try was refused.
std::future<bool> StartWaiter(const ostest::ScratchDir& dir, const std::atomic<bool>* cancel, uint64_t first = 0,
                              uint64_t length = 10) {
  auto waiting = std::make_shared<std::promise<void>>();
  std::future<void> isWaiting = waiting->get_future();
  auto result = std::async(std::launch::async, [&dir, cancel, waiting, first, length] {
    return LockWithLongWaits(dir, cancel, *waiting, first, length);
  });
  EXPECT_EQ(isWaiting.wait_for(Bound), std::future_status::ready) << "the waiter was not refused";
  return result;
}

// Whether a thread of this process is named "lock wait", asked until wanted or the bound.
bool SomeThreadNamedLockWait(bool wanted) {
  ostest::PollUntil([wanted] { return ostest::HasThreadNamed(getpid(), "lock wait") == wanted; }, Bound);
  return ostest::HasThreadNamed(getpid(), "lock wait");
}

}  // namespace

TEST(LockWaitTest, ReleaseInThisProcessEndsTheWait) {
  ostest::ScratchDir dir;
  auto holder = OpenShared(dir, FileDisposition::CreateNew);
  ASSERT_TRUE(holder && holder->Lock(0, 10));
  // Several waiters for the same bytes: each one's release (it lets the lock go at once) is the
  // next one's wake-up.
  constexpr int Waiters = 3;
  std::promise<void> waiting[Waiters];
  std::future<bool> results[Waiters];
  for (int i = 0; i < Waiters; ++i) {
    std::future<void> isWaiting = waiting[i].get_future();
    results[i] = std::async(std::launch::async, [&, i] { return LockWithLongWaits(dir, nullptr, waiting[i]); });
    ASSERT_EQ(isWaiting.wait_for(Bound), std::future_status::ready);
  }
  EXPECT_TRUE(holder->Unlock(0, 10));
  for (auto& result : results) {
    ASSERT_EQ(result.wait_for(Bound), std::future_status::ready) << "a waiter slept through a release";
    EXPECT_TRUE(result.get());
  }
}

// Bytes let go reach a waiter for them even when the older waiter the release wakes does not
// take them: it leaves without trying again (its connection ended), or it wants more bytes, one
// of which another holder of this process keeps. The waiter behind it is not left sleeping
// through its whole wait while the bytes are free.
TEST(LockWaitTest, FreedBytesReachTheWaiterBehindOneThatDoesNotTakeThem) {
  struct Case {
    const char* name;
    uint64_t firstWants;   // bytes from 0 the older waiter wants
    bool firstCancelled;   // its waits are cancelled before the release (seen once it is woken)
  };
  for (const Case& c : {Case{"the older waiter leaves", 10, true}, Case{"the older waiter wants more", 30, false}}) {
    SCOPED_TRACE(c.name);
    ostest::ScratchDir dir;
    auto holder = OpenShared(dir, FileDisposition::CreateNew);
    ASSERT_TRUE(holder && holder->Lock(0, 10));
    auto otherHolder = OpenShared(dir);
    ASSERT_TRUE(otherHolder && otherHolder->Lock(20, 10));
    std::atomic<bool> cancel{false};
    auto first = StartWaiter(dir, &cancel, 0, c.firstWants);
    auto second = StartWaiter(dir, nullptr, 0, 10);
    cancel = c.firstCancelled;
    EXPECT_TRUE(holder->Unlock(0, 10));
    ASSERT_EQ(second.wait_for(Bound), std::future_status::ready) << "the free bytes did not reach their waiter";
    EXPECT_TRUE(second.get());
    cancel = true;
    WakeLockWaiters();
    ASSERT_EQ(first.wait_for(Bound), std::future_status::ready);
    EXPECT_FALSE(first.get());
    EXPECT_TRUE(otherHolder->Unlock(20, 10));
  }
}

// A release of other bytes of the file does not end a wait: the waiter here is refused, sees a
// lock of other bytes come and go, and waits its whole wait time, which uses up its one retry.
TEST(LockWaitTest, ReleaseOfOtherBytesLeavesTheWaiterWaiting) {
  ostest::ScratchDir dir;
  auto holder = OpenShared(dir, FileDisposition::CreateNew);
  ASSERT_TRUE(holder && holder->Lock(0, 10));
  auto waiter = OpenShared(dir);
  auto other = OpenShared(dir);
  LockRetry retry(1, 300);
  int tries = 0;
  for (;;) {
    const uint64_t mark = retry.Mark();
    ++tries;
    if (waiter->Lock(0, 10)) break;
    ASSERT_TRUE(other->Lock(100, 10));
    ASSERT_TRUE(other->Unlock(100, 10));
    if (!retry.Wait(mark)) break;
  }
  EXPECT_EQ(tries, 2);
  EXPECT_TRUE(holder->Unlock(0, 10));
}

TEST(LockWaitTest, CancelledWaitGivesTheLockUp) {
  ostest::ScratchDir dir;
  auto holder = OpenShared(dir, FileDisposition::CreateNew);
  ASSERT_TRUE(holder && holder->Lock(0, 10));
  std::atomic<bool> cancel{false};
  std::promise<void> waiting;
  std::future<void> isWaiting = waiting.get_future();
  auto result = std::async(std::launch::async, [&] { return LockWithLongWaits(dir, &cancel, waiting); });
  ASSERT_EQ(isWaiting.wait_for(Bound), std::future_status::ready);
  cancel = true;
  WakeLockWaiters();
  ASSERT_EQ(result.wait_for(Bound), std::future_status::ready) << "the cancel did not end the wait";
  EXPECT_FALSE(result.get());
  EXPECT_TRUE(holder->Unlock(0, 10));
}

// A LockRetry made not to wait for its holder waits for bytes this process holds as for another
// process's, each wait its wait time: a few tries end while the holder keeps the bytes, where
// waiting for the holder's release would take the waits' whole time (about 17 minutes here).
TEST(LockWaitTest, ARetryThatDoesNotWaitForItsHolderWaitsItsWaitTime) {
  ostest::ScratchDir dir;
  auto holder = OpenShared(dir, FileDisposition::CreateNew);
  ASSERT_TRUE(holder && holder->Lock(0, 10));
  std::atomic<bool> cancel{false};
  auto tries = std::async(std::launch::async, [&] {
    SetLockWaitCancel(&cancel);
    auto other = OpenShared(dir);
    LockRetry retry(1000000, 1, false);
    int count = 0;
    for (; count < 5; ++count) {
      const uint64_t mark = retry.Mark();
      if (other->Lock(0, 10) || !retry.Wait(mark)) break;
    }
    SetLockWaitCancel(nullptr);
    return count;
  });
  const bool ended = tries.wait_for(Bound) == std::future_status::ready;
  if (!ended) {
    cancel = true;
    WakeLockWaiters();
  }
  EXPECT_TRUE(ended) << "it waited for the holder";
  EXPECT_EQ(tries.get(), ended ? 5 : 0);
  EXPECT_TRUE(holder->Unlock(0, 10));
}

// A thread that waits bears the name "lock wait", and its own name again once its tries end.
TEST(LockWaitTest, AWaitingThreadIsNamedSo) {
  ostest::ScratchDir dir;
  auto holder = OpenShared(dir, FileDisposition::CreateNew);
  ASSERT_TRUE(holder && holder->Lock(0, 10));
  ASSERT_FALSE(SomeThreadNamedLockWait(false));
  std::atomic<bool> cancel{false};
  std::promise<void> waiting;
  std::future<void> isWaiting = waiting.get_future();
  std::promise<void> ended;
  std::future<void> hasEnded = ended.get_future();
  std::atomic<bool> renamedBack{false};
  std::thread waiter([&] {
    char before[16] = {};
    pthread_getname_np(pthread_self(), before, sizeof before);
    LockWithLongWaits(dir, &cancel, waiting);
    char after[16] = {};
    pthread_getname_np(pthread_self(), after, sizeof after);
    renamedBack = std::string(before) == after;
    ended.set_value();
  });
  ASSERT_EQ(isWaiting.wait_for(Bound), std::future_status::ready);
  EXPECT_TRUE(SomeThreadNamedLockWait(true));
  cancel = true;
  WakeLockWaiters();
  EXPECT_EQ(hasEnded.wait_for(Bound), std::future_status::ready);
  waiter.join();
  EXPECT_TRUE(renamedBack.load());
  EXPECT_FALSE(SomeThreadNamedLockWait(false));
  EXPECT_TRUE(holder->Unlock(0, 10));
}

// A thread that defers its name (a server connection's) keeps "lock wait" after the wait that
// took the lock, until it asks for its own name back; then it has it, and later waits end as
// before once it stops deferring.
TEST(LockWaitTest, ADeferredNameComesBackWhenAsked) {
  ostest::ScratchDir dir;
  auto holder = OpenShared(dir, FileDisposition::CreateNew);
  ASSERT_TRUE(holder && holder->Lock(0, 10));
  ASSERT_FALSE(SomeThreadNamedLockWait(false));
  std::promise<void> waiting;
  std::future<void> isWaiting = waiting.get_future();
  std::promise<void> holds;
  std::future<void> doesHold = holds.get_future();
  std::promise<void> restore;
  std::shared_future<void> mayRestore = restore.get_future().share();
  std::promise<void> restored;
  std::future<void> isRestored = restored.get_future();
  std::atomic<bool> ownNameBack{false};
  std::thread waiter([&] {
    char before[16] = {};
    pthread_getname_np(pthread_self(), before, sizeof before);
    DeferLockWaitName(true);
    auto file = OpenShared(dir);
    {
      LockRetry retry(1000, 60000);
      bool told = false;
      for (uint64_t mark = retry.Mark(); !file->Lock(0, 10); mark = retry.Mark()) {
        if (!told) waiting.set_value();
        told = true;
        if (!retry.Wait(mark)) break;
      }
    }
    holds.set_value();
    mayRestore.wait();
    RestoreLockWaitName();
    char after[16] = {};
    pthread_getname_np(pthread_self(), after, sizeof after);
    ownNameBack = std::string(before) == after;
    DeferLockWaitName(false);
    EXPECT_TRUE(file->Unlock(0, 10));
    restored.set_value();
  });
  ASSERT_EQ(isWaiting.wait_for(Bound), std::future_status::ready);
  EXPECT_TRUE(holder->Unlock(0, 10));
  ASSERT_EQ(doesHold.wait_for(Bound), std::future_status::ready) << "the waiter slept through a release";
  EXPECT_TRUE(ostest::HasThreadNamed(getpid(), "lock wait")) << "the name came back before it was asked for";
  restore.set_value();
  EXPECT_EQ(isRestored.wait_for(Bound), std::future_status::ready);
  waiter.join();
  EXPECT_TRUE(ownNameBack.load());
  EXPECT_FALSE(SomeThreadNamedLockWait(false));
}

TEST(LockWaitTest, TriesEndWhileTheLockStaysTaken) {
  ostest::ScratchDir dir;
  auto holder = OpenShared(dir, FileDisposition::CreateNew);
  ASSERT_TRUE(holder && holder->Lock(0, 10));
  auto other = OpenShared(dir);
  for (const uint32_t waitMs : {0u, 1u}) {
    SCOPED_TRACE(waitMs);
    LockRetry retry(3, waitMs);
    int tries = 0;
    for (;;) {
      const uint64_t mark = retry.Mark();
      ++tries;
      if (other->Lock(0, 10)) break;
      if (!retry.Wait(mark)) break;
    }
    EXPECT_EQ(tries, 4);
  }
}

// Of threads waiting for bytes held in this process, the two behind the first are nudged when
// the first takes them, so that one is running when they are let go, and no more than two; a
// nudge is no release: a nudged thread does not take the bytes while the first holds them, and
// takes them once they are let go.
TEST(LockWaitTest, TheNextWaitersAreNudgedWhenTheOneBeforeThemTakesTheLock) {
  ostest::ScratchDir dir;
  auto holder = OpenShared(dir, FileDisposition::CreateNew);
  ASSERT_TRUE(holder && holder->Lock(0, 10));
  std::promise<void> firstWaiting;
  std::future<void> isFirstWaiting = firstWaiting.get_future();
  std::promise<void> firstHolds;
  std::future<void> doesFirstHold = firstHolds.get_future();
  std::promise<void> letGo;
  std::shared_future<void> mayLetGo = letGo.get_future().share();
  auto first = std::async(std::launch::async, [&] {
    auto file = OpenShared(dir);
    bool told = false;
    {
      LockRetry retry(1000, 60000);
      for (uint64_t mark = retry.Mark(); !file->Lock(0, 10); mark = retry.Mark()) {
        if (!told) firstWaiting.set_value();
        told = true;
        if (!retry.Wait(mark)) return false;
      }
    }
    firstHolds.set_value();
    mayLetGo.wait();
    return file->Unlock(0, 10);
  });
  ASSERT_EQ(isFirstWaiting.wait_for(Bound), std::future_status::ready);
  constexpr int Behind = 3;
  std::future<bool> behind[Behind];
  for (auto& waiter : behind) waiter = StartWaiter(dir, nullptr);
  const uint64_t nudges = LockWaitNudges();
  EXPECT_TRUE(holder->Unlock(0, 10));
  ASSERT_EQ(doesFirstHold.wait_for(Bound), std::future_status::ready) << "the first waiter slept through a release";
  EXPECT_EQ(LockWaitNudges(), nudges + 2) << "not the two waiters behind were nudged";
  // The first holds the bytes until told: none behind it can have them yet.
  for (auto& waiter : behind) EXPECT_NE(waiter.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  letGo.set_value();
  ASSERT_EQ(first.wait_for(Bound), std::future_status::ready);
  EXPECT_TRUE(first.get());
  for (auto& waiter : behind) {
    ASSERT_EQ(waiter.wait_for(Bound), std::future_status::ready) << "a waiter slept through a release";
    EXPECT_TRUE(waiter.get());
  }
}
