/*
 * Drives TTimer by moving the headless screen's clock by hand, so ticks can be counted exactly and
 * no real time passes.
 */
#include "platform/gui/Timer.h"

#include <gtest/gtest.h>

#include "platform/gui/HeadlessScreen.h"

namespace {

TEST(TimerTest, ATimerComponentTicksOnTheScreenClockWhileEnabled) {
  THeadlessScreen screen;
  TTimer timer(nullptr);
  int ticks = 0;
  timer.SetInterval(400);
  timer.SetOnTimer([&](TObject* sender) {
    EXPECT_EQ(sender, &timer);
    ++ticks;
    // The first tick switches to the shorter interval, as the edit buttons' repetition does.
    if (timer.Interval() == 400) timer.SetInterval(100);
  });
  screen.AdvanceClock(399);
  EXPECT_EQ(ticks, 0);
  screen.AdvanceClock(1);
  EXPECT_EQ(ticks, 1);
  // The interval set inside the handler counts from that first tick: 300 / 100 gives three more.
  screen.AdvanceClock(300);
  EXPECT_EQ(ticks, 4);
  timer.SetEnabled(false);
  screen.AdvanceClock(1000);
  EXPECT_EQ(ticks, 4);
  timer.SetEnabled(true);
  // Enabled is true again here, so only the zero interval holds the ticks back.
  timer.SetInterval(0);
  screen.AdvanceClock(1000);
  EXPECT_EQ(ticks, 4) << "an interval of 0 stops it";
}

TEST(TimerTest, AnExceptionInOnTimerIsReportedAndTheTimerGoesOn) {
  THeadlessScreen screen;
  TTimer timer(nullptr);
  int ticks = 0;
  timer.SetInterval(50);
  timer.SetOnTimer([&](TObject*) {
    ++ticks;
    throw Exception("tick failed");
  });
  // Capturing has to begin before the clock moves, because the handler throws, and is reported,
  // inside AdvanceClock.
  testing::internal::CaptureStderr();
  screen.AdvanceClock(100);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("tick failed"), std::string::npos);
  EXPECT_EQ(ticks, 2);
}

}  // namespace
