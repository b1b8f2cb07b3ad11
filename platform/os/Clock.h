// Time as the engine sees it: a millisecond tick count that wraps at 2^32, sleeping, and the
// wall clock in UTC and local time.
#pragma once

#include <cstdint>

namespace os {

// Milliseconds of the monotonic clock, wrapping at 2^32 (as a 32-bit tick counter does).
uint32_t TickCount();

// Milliseconds from start to now across one wrap of the tick counter.
inline uint32_t ElapsedTicks(uint32_t start, uint32_t now) { return now - start; }

void Sleep(uint32_t ms);

// A broken-down calendar time.
struct SystemTime {
  uint16_t year;          // 1601..30827
  uint16_t month;         // 1..12
  uint16_t dayOfWeek;     // 0 = Sunday
  uint16_t day;           // 1..31
  uint16_t hour;          // 0..23
  uint16_t minute;        // 0..59
  uint16_t second;        // 0..59
  uint16_t milliseconds;  // 0..999
};

SystemTime UtcNow();
SystemTime LocalNow();
// The local calendar time of a moment given in seconds since 1970-01-01 UTC.
SystemTime LocalTimeOf(int64_t unixSeconds);

}  // namespace os
