// Scheduled events: the due test on a given time, and the runs on their own threads.
#include "server/ScheduledEvents.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

#include "platform/classlib/DateTime.h"
#include "platform/classlib/StringList.h"
#include "server/ServerConfig.h"

namespace {

// Decides from a schedule, the last run and a given time whether an event is due, and carries out
// each started run on its own thread. A check joins the ended runs, goes through the configured
// events and hands the due ones to StartScheduledEvent, which claims the run, lists it in Runs and
// starts Execute. Execute calls the handler, logs the outcome, gives the claim back and sets Done
// under Lock. The thread itself is joined later, by the next check or by the destructor.
constexpr int64_t MsPerDay = 86400000;

// A date-time as whole milliseconds since 1899-12-30 (the whole part counts days; the time
// of day is the fraction, also for negative values).
int64_t ToMs(TDateTime value) { return std::llround(value * static_cast<double>(MsPerDay)); }

int64_t DayOf(TDateTime value) { return static_cast<int64_t>(std::floor(value)); }

// The time of day in milliseconds, 0 to 86399999.
int64_t TimeOfDayMs(TDateTime value) {
  int64_t ms = ToMs(value - std::floor(value));
  // Rounding can reach a full day: a fraction of 0.999999999 makes 86399999.91 ms, which rounds to
  // 86400000 and is held at 86399999.
  return ms >= MsPerDay ? MsPerDay - 1 : ms;
}

bool InTimeWindow(const TConfigEventSchedule& s, TDateTime now) {
  int64_t time = TimeOfDayMs(now);
  // Both bounds lie within one day, so a window does not wrap past midnight: a start of 22:00 with
  // an end of 06:00 matches no time.
  return time >= TimeOfDayMs(s.StartTime) && time <= TimeOfDayMs(s.EndTime);
}

bool InDateWindow(const TConfigEventSchedule& s, TDateTime now) {
  int64_t today = DayOf(now);
  return today >= DayOf(s.StartDate) && today <= DayOf(s.EndDate);
}

// Whether today is the nth (selector 32-35: first to fourth) or the last (36) of its weekday
// in its month.
bool IsWeekdayOccurrence(uint8_t selector, uint16_t year, uint16_t month, uint16_t day) {
  // The last one is the day whose next week falls outside the month: with 30 days, day 24 gives 31
  // and passes, day 23 gives 30 and does not.
  if (selector == 36) return day + 7 > DaysInAMonth(year, month);
  // Day 8 gives 7 / 7 = 1, which is selector 33. Days 29 to 31 give 4 and match none of 32 to 35.
  return (day - 1) / 7 == selector - 32;
}

bool IsCalendarDue(const TConfigEventSchedule& s, TDateTime now) {
  if (!InTimeWindow(s, now)) return false;
  uint16_t year = 0, month = 0, day = 0, weekday = 0;
  DecodeDateFully(now, year, month, day, weekday);
  // The range test comes first because month - 1 indexes the flags.
  if (month < 1 || month > 12 || s.Months[month - 1] == 0) return false;
  if (s.DaySelector >= 1 && s.DaySelector <= 31) {
    if (day != s.DaySelector) return false;
  } else if (s.DaySelector >= 32 && s.DaySelector <= 36) {
    if (weekday != s.Weekday || !IsWeekdayOccurrence(s.DaySelector, year, month, day)) return false;
  } else {
    return false;
  }
  return InDateWindow(s, now);
}

}  // namespace

bool IsEventDue(const TConfigEventSchedule& s, TDateTime lastRun, TDateTime now) {
  switch (s.RunKind) {
    case 0:
      if (lastRun != 0) return false;
      break;
    case 1:
    case 2:
    case 3: {
      if (lastRun != 0) {
        int64_t elapsed = s.RunKind == 1   ? ElapsedHours(lastRun, now)
                          : s.RunKind == 2 ? ElapsedDays(lastRun, now)
                                           : ElapsedWeeks(lastRun, now);
        // Elapsed units are truncated: with kind 1 and Interval 2, a run 1 hour 59 minutes ago
        // counts as 1 and is not due.
        if (elapsed < s.Interval) return false;
      }
      if (s.RunKind == 3) {
        int weekday = DayOfWeek(now);
        if (weekday < 1 || weekday > 7 || s.Days[weekday - 1] == 0) return false;
      }
      break;
    }
    case 4:
      // Returns directly because the calendar test checks both windows itself; lastRun plays no
      // part in it.
      return IsCalendarDue(s, now);
    default:
      return false;
  }
  return InDateWindow(s, now) && InTimeWindow(s, now);
}

TScheduledEvents::TScheduledEvents(TConfiguration& config, TConfigurationLog* log, TRunEvent run, TClock clock)
    : Config(config), LogSink(log), Run(std::move(run)), Clock(clock ? std::move(clock) : TClock(&Now)) {}

TScheduledEvents::~TScheduledEvents() {
  std::list<TRun> runs;
  {
    std::lock_guard<std::mutex> lock(Lock);
    // The runs are taken out under the lock and joined without it, since Execute needs Lock to
    // finish. Swapping keeps the list nodes in place, so each thread's TRun pointer stays good.
    runs.swap(Runs);
  }
  for (TRun& run : runs) run.Thread.join();
}

void TScheduledEvents::Log(uint8_t category, const std::string& message) {
  if (LogSink != nullptr) LogSink->LogConfigurationEvent(category, ConfigLog::EventScheduled, message);
}

void TScheduledEvents::JoinFinished() {
  std::list<TRun> finished;
  {
    std::lock_guard<std::mutex> lock(Lock);
    for (auto it = Runs.begin(); it != Runs.end();) {
      // Taken before the splice, after which the iterator belongs to the other list.
      auto next = std::next(it);
      if (it->Done) finished.splice(finished.end(), Runs, it);
      it = next;
    }
  }
  for (TRun& run : finished) run.Thread.join();
}

int TScheduledEvents::CheckScheduledEvents(TDateTime now) {
  JoinFinished();
  TStringList names;
  Config.GetEventNames(names);
  int started = 0;
  for (int i = 0; i < names.Count(); ++i) {
    const std::string name = names.Get(i);
    TConfigEventSchedule schedule;
    TDateTime lastRun = 0;
    uint32_t running = 0;
    // This test only skips needless work; the claim in StartScheduledEvent is what decides between
    // two starters.
    if (!Config.GetEvent(name, schedule, lastRun, running) || running != 0) continue;
    if (IsEventDue(schedule, lastRun, now) && StartScheduledEvent(name)) ++started;
  }
  return started;
}

bool TScheduledEvents::StartScheduledEvent(const std::string& name) {
  // Claimed before the thread exists, so that no later check can start it a second time.
  if (!Config.ClaimEventRun(name)) return false;
  // Held until Thread is assigned, so JoinFinished cannot meet a half-made entry and a very short
  // run cannot set Done before that.
  std::lock_guard<std::mutex> lock(Lock);
  TRun& run = Runs.emplace_back();
  try {
    run.Thread = std::thread(&TScheduledEvents::Execute, this, name, &run);
  } catch (...) {
    // An entry without a thread could not be joined, and a claim left standing would keep the
    // event from starting again.
    Runs.pop_back();
    Config.SetEventRunning(name, 0);
    throw;
  }
  return true;
}

// The name refers to the copy std::thread keeps for this thread, not to the caller's string.
void TScheduledEvents::Execute(const std::string& name, TRun* run) {
  Config.SetEventRunning(name, 1);
  Log(ConfigLog::Information, "Scheduled event " + name + " started");
  try {
    bool completed = false;
    if (Run) Run(name, completed);
    if (completed) {
      // Read after the handler returns, so the next interval counts from the end of the run, not
      // its start.
      Config.SetEventLastRun(name, Clock());
      Log(ConfigLog::Information, "Scheduled event " + name + " completed");
    } else {
      Log(ConfigLog::Warning, "Scheduled event " + name + " did not complete");
    }
  } catch (const std::exception& e) {
    Log(ConfigLog::Error, "Scheduled event " + name + " error [" + e.what() + "]");
  } catch (...) {
    // An exception that left the thread function would end the whole process.
    Log(ConfigLog::Error, "Scheduled event " + name + " error [unknown exception]");
  }
  // Cleared before Done is set, so whoever sees the run as ended can already claim the event
  // again.
  Config.SetEventRunning(name, 0);
  std::lock_guard<std::mutex> lock(Lock);
  run->Done = true;
  RunEnded.notify_all();
}

bool TScheduledEvents::WaitForRuns(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(Lock);
  // The condition is tested before any waiting, so an idle list answers at once. Ended runs that
  // are not yet joined count as idle.
  bool idle = RunEnded.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
    for (const TRun& run : Runs) {
      if (!run.Done) return false;
    }
    return true;
  });
  return idle;
}

int TScheduledEvents::RunningCount() {
  std::lock_guard<std::mutex> lock(Lock);
  int count = 0;
  for (const TRun& run : Runs) count += run.Done ? 0 : 1;
  return count;
}
