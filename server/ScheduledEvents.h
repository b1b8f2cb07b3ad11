// Scheduled events: the server's timer asks every minute which configured events are due and
// runs each due one on a thread of its own. What an event does is not the server's business:
// running it means calling the host's handler (the engine's OnServerScheduledEvent) with the
// event's name and recording whether it completed.
//
// When an event is due (only the date part of the start and end dates and the time of day of
// the start and end times count; both ends of a window are inside it):
//   RunKind 0  once: never run yet (LastRun 0) and now inside the date and time window
//   RunKind 1  every Interval hours, 2 days, 3 weeks: at least Interval whole units (truncated)
//              since LastRun (never run: always), kind 3 only on a day whose flag is set
//              (Sunday first), and now inside the window
//   RunKind 4  calendar: now inside the time window, this month's flag set, today inside the
//              date window, and today is day DaySelector (1-31) of the month, or the first to
//              fourth (32-35) or last (36) Weekday (Sunday = 1) of the month. No interval: it
//              starts at every check inside the window while it is not running.
//   others     never
// An event already running is never started again: the check claims it (Running 1) before its
// thread starts, and the thread clears Running when it ends. LastRun is set only when a run
// completes, so a run that did not complete is due again at the next check.
//
// Threads: CheckScheduledEvents runs on the caller's thread (the server's timer); each run on
// its own thread, listed here until it ends. Destruction waits for every run, so the
// configuration and the handler outlive them. The list's lock is never held while a run's
// handler or the configuration is called.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/DateTimeTexts.h"
#include "platform/classlib/System.h"

class TConfiguration;
class TConfigurationLog;
struct TConfigEventSchedule;

// Whole hours, days and weeks between two date-times, truncated: the engine's ElapsedHours,
// ElapsedDays and ElapsedWeeks (engine/core/DateTimeTexts.h).

// Whether the event with this schedule and last run is due at now (see the table above).
bool IsEventDue(const TConfigEventSchedule& schedule, TDateTime lastRun, TDateTime now);

class TScheduledEvents {
 public:
  // Runs an event: completed is false on entry, the handler sets it.
  using TRunEvent = std::function<void(const std::string& name, bool& completed)>;
  using TClock = std::function<TDateTime()>;

  // clock gives the time recorded as LastRun when a run completes (the local time when empty).
  TScheduledEvents(TConfiguration& config, TConfigurationLog* log, TRunEvent run, TClock clock = {});
  ~TScheduledEvents();  // waits for every run
  TScheduledEvents(const TScheduledEvents&) = delete;
  TScheduledEvents& operator=(const TScheduledEvents&) = delete;

  // The timer's handler: every event, in name order, started when it is due at now. Returns
  // the number started.
  int CheckScheduledEvents(TDateTime now);
  // Starts a run of the event unless it is missing or already running; true when started.
  bool StartScheduledEvent(const std::string& name);
  // Waits until no run is under way (for at most timeoutMs); true when none is.
  bool WaitForRuns(uint32_t timeoutMs);
  int RunningCount();

 private:
  struct TRun {
    std::thread Thread;
    bool Done = false;  // set by the run's thread as its last step, under Lock
  };

  void Execute(const std::string& name, TRun* run);
  void Log(uint8_t category, const std::string& message);
  void JoinFinished();  // joins and drops the runs that have ended

  TConfiguration& Config;     // outlives this object
  TConfigurationLog* LogSink;  // the server's log; may be null
  TRunEvent Run;
  TClock Clock;
  std::mutex Lock;                  // guards Runs and every Done flag
  std::condition_variable RunEnded;  // signalled when a run sets Done
  std::list<TRun> Runs;             // every run not yet joined
};
