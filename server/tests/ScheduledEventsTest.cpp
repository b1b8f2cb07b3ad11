/*
 * Tests which configured events are due at a given moment, and how due events are started, run and
 * recorded. The first two tests call IsEventDue and the elapsed-time functions directly with fixed
 * times. The others use a fixture in which TScheduledEvents reads events from a configuration,
 * hands each run to a scripted handler and gets the time from the fixture's clock. Such a test
 * starts runs with a check, releases the handler, waits for the runs to end, and then reads the
 * last run and the log.
 */
#include "server/ScheduledEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/classlib/DateTime.h"
#include "server/ServerConfig.h"
#include "server/tests/ServerConfigTestSupport.h"

using configtest::OpenConfig;
using configtest::TRecordingLog;

namespace {

// Upper bound for each wait, one minute in milliseconds. A passing test does not reach it; it only
// keeps a hung run from blocking the suite.
constexpr uint32_t WaitMs = 60000;

// A TDateTime counts days, with the time as a fraction of a day, so a date and a time simply add
// up and monday - 1 is the same time one day earlier.
TDateTime At(int year, int month, int day, int hour, int minute, int second = 0) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
}

// Every day and month, 2026-01-01 to 2027-12-31, 08:00 to 18:00.
TConfigEventSchedule Base(uint8_t runKind, uint16_t interval = 0) {
  TConfigEventSchedule s;
  // The cases below use 0 for once, 1 for hourly, 2 for daily, 3 for weekly and 4 for calendar.
  // Interval counts in the unit of the kind, so kind 1 with interval 2 means every two hours.
  s.RunKind = runKind;
  s.Interval = interval;
  s.StartDate = EncodeDate(2026, 1, 1);
  s.EndDate = EncodeDate(2027, 12, 31) + 0.5;  // the time part of a date does not count
  s.StartTime = EncodeDate(2020, 5, 5) + EncodeTime(8, 0, 0, 0);  // nor the date of a time
  s.EndTime = EncodeTime(18, 0, 0, 0);
  s.Days.fill(1);
  s.Months.fill(1);
  return s;
}

// Works on its own copy of the schedule. Monday is at index 1 here, while Weekday in a calendar
// schedule has 2 for Monday.
TConfigEventSchedule Days(TConfigEventSchedule s, std::array<uint8_t, 7> days) {
  s.Days = days;
  return s;
}

// A selector such as 14 is a day of the month and ignores weekday. Selectors 32, 33, 35 and 36
// pick the first, second, fourth and last such weekday of the month, with weekday 2 for Monday and
// 3 for Tuesday.
TConfigEventSchedule Calendar(uint8_t selector, uint8_t weekday = 0) {
  TConfigEventSchedule s = Base(4);
  s.DaySelector = selector;
  s.Weekday = weekday;
  return s;
}

// The month runs from 1 to 12 and the array from 0, so December clears Months[11].
TConfigEventSchedule WithoutMonth(TConfigEventSchedule s, int month) {
  s.Months[month - 1] = 0;
  return s;
}

// Each row is one IsEventDue call. March 2027 has Mondays on the 1st, 8th, 15th, 22nd and 29th, so
// "fourth" is due on the 22nd and "last" only on the 29th. The end time still counts to the
// second: 18:00:00 is due, 18:00:01 is not.
TEST(ScheduledEventsDueTest, RunKindsWindowsIntervalsAndDays) {
  const TDateTime monday = At(2026, 12, 14, 10, 0);  // 2026-12-14 is a Monday
  const std::array<uint8_t, 7> mondayOnly{0, 1, 0, 0, 0, 0, 0};
  struct Case {
    const char* Name;
    TConfigEventSchedule Schedule;
    // 0 means never run; an interval kind is then due at its first check inside the window.
    TDateTime LastRun;
    TDateTime Now;
    bool Due;
  } cases[] = {
      {"once, never run, inside", Base(0), 0, monday, true},
      {"once, run before", Base(0), monday - 30, monday, false},
      {"once, before the start time", Base(0), 0, At(2026, 12, 14, 7, 59, 59), false},
      {"once, at the end time", Base(0), 0, At(2026, 12, 14, 18, 0), true},
      {"once, after the end time", Base(0), 0, At(2026, 12, 14, 18, 0, 1), false},
      {"once, before the start date", Base(0), 0, At(2025, 12, 31, 10, 0), false},
      {"once, on the end date", Base(0), 0, At(2027, 12, 31, 10, 0), true},
      {"once, after the end date", Base(0), 0, At(2028, 1, 1, 10, 0), false},
      {"hourly 2, 1:59 after", Base(1, 2), monday - EncodeTime(1, 59, 0, 0), monday, false},
      {"hourly 2, 2:00 after", Base(1, 2), monday - EncodeTime(2, 0, 0, 0), monday, true},
      {"hourly 2, never run", Base(1, 2), 0, monday, true},
      {"hourly, outside the window", Base(1, 1), monday - 1, At(2026, 12, 14, 20, 0), false},
      {"daily 1, 23:59 after", Base(2, 1), monday - EncodeTime(23, 59, 0, 0), monday, false},
      {"daily 1, a day after", Base(2, 1), monday - 1, monday, true},
      {"daily 3, two days after", Base(2, 3), monday - 2, monday, false},
      {"weekly 1, a week after, Monday set", Days(Base(3, 1), mondayOnly), monday - 7, monday, true},
      {"weekly 1, 6 days after", Days(Base(3, 1), mondayOnly), monday - 6, monday, false},
      {"weekly 1, Tuesday not set", Days(Base(3, 1), mondayOnly), monday - 7, monday + 1, false},
      {"weekly, never run, Monday set", Days(Base(3, 2), mondayOnly), 0, monday, true},
      {"daily ignores day flags", Days(Base(2, 1), {0, 0, 0, 0, 0, 0, 0}), 0, monday, true},
      {"calendar day 14", Calendar(14), 0, monday, true},
      {"calendar day 14 on the 15th", Calendar(14), 0, monday + 1, false},
      {"calendar, month not set", WithoutMonth(Calendar(14), 12), 0, monday, false},
      {"calendar, outside the time", Calendar(14), 0, At(2026, 12, 14, 7, 0), false},
      {"calendar, outside the dates", Calendar(14), 0, At(2028, 12, 14, 10, 0), false},
      {"calendar ignores its last run", Calendar(14), monday, monday, true},
      {"first Tuesday", Calendar(32, 3), 0, At(2026, 12, 1, 10, 0), true},
      {"first Tuesday, on the second", Calendar(32, 3), 0, At(2026, 12, 8, 10, 0), false},
      {"second Monday", Calendar(33, 2), 0, monday, true},
      {"fourth Monday", Calendar(35, 2), 0, At(2026, 12, 28, 10, 0), true},
      {"fourth Monday, on the third", Calendar(35, 2), 0, At(2026, 12, 21, 10, 0), false},
      {"fourth Monday of a five-Monday month", Calendar(35, 2), 0, At(2027, 3, 22, 10, 0), true},
      {"fourth Monday, on the fifth", Calendar(35, 2), 0, At(2027, 3, 29, 10, 0), false},
      {"last Monday", Calendar(36, 2), 0, At(2027, 3, 29, 10, 0), true},
      {"last Monday, on the fourth", Calendar(36, 2), 0, At(2027, 3, 22, 10, 0), false},
      {"fourth Monday on a Tuesday", Calendar(35, 2), 0, At(2026, 12, 22, 10, 0), false},
      {"calendar selector 0", Calendar(0), 0, monday, false},
      {"calendar selector 37", Calendar(37, 2), 0, monday, false},
      {"run kind 5", Base(5), 0, monday, false},
  };
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(IsEventDue(c.Schedule, c.LastRun, c.Now), c.Due) << c.Name;
  }
}

TEST(ScheduledEventsDueTest, ElapsedUnitsAreWholeAndTruncated) {
  const TDateTime from = At(2026, 12, 1, 0, 0);
  // Two hours are 2/24 of a day, which has no exact binary fraction; plain truncation could turn a
  // full two hours into 1.
  EXPECT_EQ(ElapsedHours(from, from + EncodeTime(2, 0, 0, 0)), 2);
  EXPECT_EQ(ElapsedHours(from, from + EncodeTime(1, 59, 59, 999)), 1);
  EXPECT_EQ(ElapsedDays(from, from + 6.99), 6);
  // 13.9 days are 1.98 weeks, which count as 1.
  EXPECT_EQ(ElapsedWeeks(from, from + 13.9), 1);
  EXPECT_EQ(ElapsedWeeks(from, from + 14), 2);
  // With the clock set back the count is negative, so it cannot reach an interval. Only the sign
  // is checked.
  EXPECT_LT(ElapsedDays(from, from - 1), 0);
}

// A host handler the test drives: each run waits until the test lets it finish, with the
// outcome the test chose.
class TScriptedHandler {
 public:
  // Counts itself in before it blocks, so WaitEntered can see a run that is still under way.
  // Releases are counted too: one given before the run arrives is not lost, and each run uses up
  // one.
  void Run(const std::string&, bool& completed) {
    std::unique_lock<std::mutex> lock(Mutex);
    ++Entered;
    Changed.notify_all();
    Changed.wait_for(lock, std::chrono::milliseconds(WaitMs), [this] { return Released > 0; });
    // The wait can also end by timeout with no release given; lowering the count then would
    // swallow the next one.
    if (Released > 0) --Released;
    if (Throw) throw std::runtime_error("boom");
    completed = Complete;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(Mutex);
    ++Released;
    // Blocked runs and WaitEntered share one condition variable, so waking a single waiter could
    // pick the wrong one.
    Changed.notify_all();
  }
  // The count is of all runs since the fixture was made, not of those inside now, because Entered
  // is never lowered.
  bool WaitEntered(int count) {
    std::unique_lock<std::mutex> lock(Mutex);
    return Changed.wait_for(lock, std::chrono::milliseconds(WaitMs), [&] { return Entered >= count; });
  }

  // The tests set these two without the mutex, so they must change only while no run is under way.
  bool Complete = true;
  bool Throw = false;

 private:
  std::mutex Mutex;
  std::condition_variable Changed;
  int Entered = 0;
  int Released = 0;
};

class ScheduledEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config = OpenConfig(engine, log, dir / "server");
    // Takes the configuration by reference and calls back into the fixture, so events has to be
    // reset before config is replaced or destroyed.
    events = std::make_unique<TScheduledEvents>(
        *config, &log, [this](const std::string& name, bool& completed) { handler.Run(name, completed); },
        [this] { return clock; });
  }
  void TearDown() override {
    if (events) {
      // A test that stopped early may leave runs blocked in the handler. Spare releases let them
      // end at once, where the reset would otherwise wait out their timeouts.
      for (int i = 0; i < 8; ++i) handler.Release();
      events.reset();
    }
  }

  TDateTime LastRun(const std::string& name) {
    TConfigEventSchedule s;
    // Differs from 0, which is a real answer meaning never run.
    TDateTime lastRun = -1;
    uint32_t running = 0;
    EXPECT_TRUE(config->GetEvent(name, s, lastRun, running));
    return lastRun;
  }
  // Lets one run end and waits until no run is under way.
  void Finish() {
    // Meant for a single run under way: with two, the second would stay blocked and the wait below
    // would run out.
    handler.Release();
    ASSERT_TRUE(events->WaitForRuns(WaitMs));
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    // Take empties the log, so a second call returns only what was written since the first.
    for (const configtest::TLogEntry& entry : log.Take()) {
      if (entry.EventType == ConfigLog::EventScheduled) texts.push_back(entry.Message);
    }
    return texts;
  }

  TDataEngine engine;
  TRecordingLog log;
  ostest::ScratchDir dir;
  std::unique_ptr<TConfiguration> config;
  TScriptedHandler handler;
  // Half an hour later than the checks at 10:00, so a last run equal to clock shows that the time
  // came from the clock function and not from the check's argument.
  TDateTime clock = At(2026, 12, 14, 10, 30);
  std::unique_ptr<TScheduledEvents> events;
};

TEST_F(ScheduledEventsTest, AOnceEventRunsOnceAndRecordsItsRun) {
  ASSERT_TRUE(config->AddEvent("Once", Base(0)));
  log.Take();
  EXPECT_EQ(events->CheckScheduledEvents(At(2026, 12, 14, 10, 0)), 1);
  ASSERT_TRUE(handler.WaitEntered(1));
  EXPECT_EQ(LastRun("Once"), 0);  // not before completion
  Finish();
  EXPECT_EQ(LastRun("Once"), clock);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Scheduled event Once started", "Scheduled event Once completed"}));
  EXPECT_EQ(events->CheckScheduledEvents(At(2026, 12, 14, 10, 1)), 0);

  // The run survives a restart of the configuration.
  events.reset();
  // The new configuration is opened before the assignment destroys the old one, so it can find the
  // run only if recording it also stored it.
  config = OpenConfig(engine, log, dir / "server");
  EXPECT_EQ(LastRun("Once"), clock);
}

TEST_F(ScheduledEventsTest, ARunThatDidNotCompleteIsTriedAgain) {
  ASSERT_TRUE(config->AddEvent("Hourly", Base(1, 1)));
  handler.Complete = false;
  EXPECT_EQ(events->CheckScheduledEvents(At(2026, 12, 14, 10, 0)), 1);
  Finish();
  EXPECT_EQ(LastRun("Hourly"), 0);
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"Scheduled event Hourly started", "Scheduled event Hourly did not complete"}));
  handler.Complete = true;
  // One minute later and well within the hourly interval, yet due, because the unfinished run left
  // the last run at 0.
  EXPECT_EQ(events->CheckScheduledEvents(At(2026, 12, 14, 10, 1)), 1);
  Finish();
  EXPECT_EQ(LastRun("Hourly"), clock);
  // Within the hour it is not due.
  EXPECT_EQ(events->CheckScheduledEvents(clock + EncodeTime(0, 59, 0, 0)), 0);
  // The interval counts from the recorded 10:30: at 11:29 no whole hour has passed, at 11:30 one
  // has.
  EXPECT_EQ(events->CheckScheduledEvents(clock + EncodeTime(1, 0, 0, 0)), 1);
  Finish();
}

TEST_F(ScheduledEventsTest, ARunningEventIsNeverStartedTwice) {
  ASSERT_TRUE(config->AddEvent("Daily", Base(2, 1)));
  ASSERT_TRUE(config->AddEvent("Other", Base(2, 1)));
  EXPECT_EQ(events->CheckScheduledEvents(At(2026, 12, 14, 10, 0)), 2);
  ASSERT_TRUE(handler.WaitEntered(2));
  EXPECT_EQ(events->RunningCount(), 2);
  // Still running: neither the next check nor a direct start begins a second run.
  EXPECT_EQ(events->CheckScheduledEvents(At(2026, 12, 14, 10, 1)), 0);
  EXPECT_FALSE(events->StartScheduledEvent("Daily"));
  EXPECT_FALSE(events->StartScheduledEvent("Missing"));
  // One release for each of the two blocked runs; Finish would give only one.
  handler.Release();
  handler.Release();
  ASSERT_TRUE(events->WaitForRuns(WaitMs));
  EXPECT_EQ(events->RunningCount(), 0);
  EXPECT_EQ(LastRun("Daily"), clock);
}

TEST_F(ScheduledEventsTest, ACalendarEventStartsAtEveryCheckInItsWindow) {
  ASSERT_TRUE(config->AddEvent("Monthly", Calendar(14)));
  for (int minute = 0; minute < 3; ++minute) {
    EXPECT_EQ(events->CheckScheduledEvents(At(2026, 12, 14, 10, minute)), 1) << minute;
    // The run has to end before the next check, since a running event is not started again.
    Finish();
  }
  EXPECT_EQ(events->CheckScheduledEvents(At(2026, 12, 15, 10, 0)), 0);
}

TEST_F(ScheduledEventsTest, AHandlerErrorIsLoggedAndTheEventFreed) {
  ASSERT_TRUE(config->AddEvent("Faulty", Base(2, 1)));
  handler.Throw = true;
  EXPECT_EQ(events->CheckScheduledEvents(At(2026, 12, 14, 10, 0)), 1);
  Finish();
  // Read whole rather than through Messages, because the category of the entry is checked too.
  std::vector<configtest::TLogEntry> entries = log.Take();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().Category, ConfigLog::Error);
  EXPECT_EQ(entries.back().Message, "Scheduled event Faulty error [boom]");
  EXPECT_EQ(LastRun("Faulty"), 0);
  handler.Throw = false;
  EXPECT_EQ(events->CheckScheduledEvents(At(2026, 12, 14, 10, 1)), 1);  // Running was cleared
  Finish();
}

TEST_F(ScheduledEventsTest, DestructionWaitsForARun) {
  ASSERT_TRUE(config->AddEvent("Long", Base(0)));
  EXPECT_EQ(events->CheckScheduledEvents(At(2026, 12, 14, 10, 0)), 1);
  ASSERT_TRUE(handler.WaitEntered(1));
  // Drops the "started" line, so that only the completion is left to compare.
  log.Take();
  // The reset blocks this thread until the run ends, so the release has to come from another one.
  // It may arrive before or during the reset.
  std::thread releaser([this] { handler.Release(); });
  events.reset();  // returns only once the run has recorded itself in the configuration
  releaser.join();
  EXPECT_EQ(Messages(), std::vector<std::string>{"Scheduled event Long completed"});
  EXPECT_EQ(LastRun("Long"), clock);
}

}  // namespace
