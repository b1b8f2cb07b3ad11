/*
 * Exercises the message queue, timers, filters and quit handling through a window procedure that
 * logs what reaches it. SendMessage runs the procedure at once, while PostMessage queues until
 * screen.Process() or ProcessMessages() dispatches. Time comes from the screen's fake clock:
 * AdvanceClock fires timers as it goes, while JumpClock only moves the time and leaves the firing
 * to the next Process().
 */
#include "platform/gui/MessageLoop.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/gui/HeadlessScreen.h"
#include "platform/gui/tests/TestWindows.h"

namespace {

class MessageLoopTest : public ::testing::Test {
 protected:
  TLoggingProc proc;  // outlives the screen, which destroys the windows
  THeadlessScreen screen;
  HWND window = MakeTopWindow(&proc, Rect(10, 10, 110, 60));
  void SetUp() override {
    // Runs whatever creating the window left pending and then empties the log, so that counts in
    // the tests start from zero.
    screen.Process();
    proc.Log.clear();
  }
};

TEST_F(MessageLoopTest, SentMessagesRunAtOnceAndAnswer) {
  // Returning true marks the message as handled, and Result becomes what SendMessage returns: 21 *
  // 2 = 42.
  proc.Handler = [](HWND, TMessage& m) {
    if (m.Msg != WM_USER + 1) return false;
    m.Result = static_cast<intptr_t>(m.WParam * 2);
    return true;
  };
  EXPECT_EQ(SendMessage(window, WM_USER + 1, 21, 0), 42);
  EXPECT_EQ(SendMessage(window + 12345, WM_USER + 1, 21, 0), 0) << "a stale window answers 0";
}

TEST_F(MessageLoopTest, PostedMessagesWaitForTheLoopInOrder) {
  ASSERT_TRUE(PostMessage(window, WM_USER + 1, 1, 0));
  ASSERT_TRUE(PostMessage(window, WM_USER + 2, 2, 0));
  EXPECT_FALSE(PostMessage(window + 12345, WM_USER, 0, 0));
  // Posting alone must not reach the procedure.
  EXPECT_EQ(proc.Count(WM_USER + 1), 0);
  screen.Process();
  auto first = proc.Of(WM_USER + 1), second = proc.Of(WM_USER + 2);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].WParam, 1u);
  // The first was dispatched before the second.
  auto pos = [&](uint32_t msg) {
    // Index of the first log entry with this number. A missing message would give the log's size,
    // which the size checks above rule out.
    return std::find_if(proc.Log.begin(), proc.Log.end(), [&](const TMessage& m) { return m.Msg == msg; }) - proc.Log.begin();
  };
  EXPECT_LT(pos(WM_USER + 1), pos(WM_USER + 2));
}

TEST_F(MessageLoopTest, PeekFindsByWindowAndRangeAndRemovesOnlyWhenAsked) {
  TLoggingProc otherProc;
  const HWND other = MakeTopWindow(&otherProc, Rect(200, 10, 300, 60));
  screen.Process();
  // The queue, oldest first, is now 126 for the other window, then 100 and 126 for this one. The
  // checks below depend on that order.
  PostMessage(other, WM_USER + 126, 7, 0);
  PostMessage(window, WM_USER + 100, 1, 0);
  PostMessage(window, WM_USER + 126, 2, 0);

  TMsg msg;
  // By window and exact number: the second message of this window, not the other window's.
  ASSERT_TRUE(PeekMessage(msg, window, WM_USER + 126, WM_USER + 126, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_EQ(QueuedMessageCount(), 3u) << "PM_NOREMOVE leaves it";
  ASSERT_TRUE(PeekMessage(msg, window, WM_USER + 126, WM_USER + 126, PM_REMOVE));
  EXPECT_EQ(QueuedMessageCount(), 2u);
  EXPECT_FALSE(PeekMessage(msg, window, WM_USER + 126, WM_USER + 126, PM_REMOVE)) << "removed once";
  // Any window: the other window's message is first in the queue.
  ASSERT_TRUE(PeekMessage(msg, 0, WM_USER + 126, WM_USER + 126, PM_NOREMOVE));
  EXPECT_EQ(msg.hwnd, other);
  // Dispatches the two messages still queued, one for each window.
  screen.Process();
  EXPECT_EQ(proc.Count(WM_USER + 126), 0) << "the removed message never reached the window";
  EXPECT_EQ(proc.Count(WM_USER + 100), 1);
  EXPECT_EQ(otherProc.Count(WM_USER + 126), 1);
  // otherProc is a local and dies before the fixture's screen, so its window has to be destroyed
  // first.
  DestroyWindow(other);
}

TEST_F(MessageLoopTest, ProcessingInsideAHandlerRunsWhatIsPending) {
  std::vector<int> order;
  proc.Handler = [&](HWND w, TMessage& m) {
    if (m.Msg == WM_USER + 1) {
      order.push_back(1);
      PostMessage(w, WM_USER + 2, 0, 0);
      ProcessMessages();  // the posted message runs inside this handler
      // Reached only after the nested loop has dispatched the second message, which is why 2
      // stands between 1 and 3.
      order.push_back(3);
      return true;
    }
    if (m.Msg == WM_USER + 2) {
      order.push_back(2);
      return true;
    }
    return false;
  };
  PostMessage(window, WM_USER + 1, 0, 0);
  screen.Process();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MessageLoopTest, TimersFireOnTheFakeClockOncePerDueTime) {
  ASSERT_EQ(SetTimer(window, 7, 100), 7u);
  screen.AdvanceClock(99);
  EXPECT_EQ(proc.Count(WM_TIMER), 0);
  screen.AdvanceClock(1);
  ASSERT_EQ(proc.Count(WM_TIMER), 1);
  EXPECT_EQ(proc.Of(WM_TIMER)[0].WParam, 7u);
  // AdvanceClock stops at each due time on the way.
  screen.AdvanceClock(1000);
  // 1000 / 100 gives ten more messages on top of the first.
  EXPECT_EQ(proc.Count(WM_TIMER), 11);
  // Restarting changes the interval; killing stops it.
  SetTimer(window, 7, 400);
  // Setting the same id again replaces the timer. Had the old interval of 100 lived on, it would
  // have fired within these 399.
  screen.AdvanceClock(399);
  EXPECT_EQ(proc.Count(WM_TIMER), 11);
  screen.AdvanceClock(1);
  EXPECT_EQ(proc.Count(WM_TIMER), 12);
  EXPECT_TRUE(KillTimer(window, 7));
  // The id is gone after the first call, so the second answers false.
  EXPECT_FALSE(KillTimer(window, 7));
  screen.AdvanceClock(5000);
  EXPECT_EQ(proc.Count(WM_TIMER), 12);
}

TEST_F(MessageLoopTest, ALateTimerFiresOnceNotOncePerMissedInterval) {
  SetTimer(window, 1, 50);
  // Twenty intervals of 50 pass in one jump, yet one message comes out.
  screen.JumpClock(1000);
  screen.Process();
  EXPECT_EQ(proc.Count(WM_TIMER), 1);
  // The message was taken at 1000, so the next is due at 1050: nothing at 1049, one at 1050.
  screen.JumpClock(49);
  screen.Process();
  EXPECT_EQ(proc.Count(WM_TIMER), 1) << "the interval restarts when the message is taken";
  screen.JumpClock(1);
  screen.Process();
  EXPECT_EQ(proc.Count(WM_TIMER), 2);
}

TEST_F(MessageLoopTest, DestroyingAWindowDropsItsTimersAndQueuedMessages) {
  SetTimer(window, 1, 10);
  PostMessage(window, WM_USER, 0, 0);
  DestroyWindow(window);
  // The posted message must be gone although it was never dispatched, and the timer must leave no
  // due time behind.
  EXPECT_EQ(QueuedMessageCount(), 0u);
  uint64_t due = 0;
  EXPECT_FALSE(NextTimerDue(due));
  screen.AdvanceClock(100);  // nothing reaches the destroyed window's procedure
}

TEST_F(MessageLoopTest, QuitEndsTheLoopWithTheCode) {
  PostQuitMessage(3);
  TMsg msg;
  // A quit makes GetMessage answer false, with the exit code in wParam.
  EXPECT_FALSE(GetMessage(msg, 0, 0, 0));
  EXPECT_EQ(msg.wParam, 3u);
  PostQuitMessage(0);
  ProcessMessages();
  EXPECT_TRUE(Terminated());
  // The flag belongs to no fixture object, so it would stay set for later tests.
  ResetTerminated();
}

TEST_F(MessageLoopTest, AFilterSeesMessagesBeforeDispatch) {
  int seen = 0;
  const int id = AddMessageFilter([&](TMsg& m) {
    if (m.message != WM_USER + 50) return false;
    ++seen;
    return true;  // handled: not dispatched
  });
  PostMessage(window, WM_USER + 50, 0, 0);
  screen.Process();
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(proc.Count(WM_USER + 50), 0);
  // The filter refers to the local counter and must not stay registered after the test ends.
  RemoveMessageFilter(id);
  PostMessage(window, WM_USER + 50, 0, 0);
  screen.Process();
  EXPECT_EQ(proc.Count(WM_USER + 50), 1);
}

TEST_F(MessageLoopTest, AnExceptionInAHandlerIsReportedNotThrown) {
  proc.Handler = [](HWND, TMessage& m) {
    if (m.Msg == WM_USER + 9) throw std::runtime_error("boom");
    return false;
  };
  PostMessage(window, WM_USER + 9, 0, 0);
  testing::internal::CaptureStderr();
  // The exception stops inside the loop, and its text goes to the captured error stream.
  EXPECT_NO_THROW(screen.Process());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("boom"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(MessageLoopTest, OtherThreadsMayPostAndTheLoopDispatches) {
  // The thread takes its own copy of the handle. It is joined before Process(), so the hundred
  // messages are queued by then and must arrive in posting order.
  std::thread worker([w = window] {
    for (int i = 0; i < 100; ++i) PostMessage(w, WM_USER + 3, static_cast<uintptr_t>(i), 0);
  });
  worker.join();
  screen.Process();
  const auto got = proc.Of(WM_USER + 3);
  ASSERT_EQ(got.size(), 100u);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].WParam, i);
}

}  // namespace
