/*
 * Reads the system clocks and turns the results into a wrapping tick count or a broken-down
 * calendar time, with the calendar functions sharing one field conversion.
 */
#include "platform/os/Clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace os {

uint32_t TickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  // Keeps the low 32 bits: 4294967301 ms becomes 5. Unsigned subtraction in ElapsedTicks still
  // gives the right distance across that wrap.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {

SystemTime FromTm(const std::tm& t, unsigned ms) {
  SystemTime s{};
  // std::tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
  s.year = static_cast<uint16_t>(t.tm_year + 1900);
  s.month = static_cast<uint16_t>(t.tm_mon + 1);
  s.dayOfWeek = static_cast<uint16_t>(t.tm_wday);
  s.day = static_cast<uint16_t>(t.tm_mday);
  s.hour = static_cast<uint16_t>(t.tm_hour);
  s.minute = static_cast<uint16_t>(t.tm_min);
  s.second = static_cast<uint16_t>(t.tm_sec > 59 ? 59 : t.tm_sec);  // leap second
  s.milliseconds = static_cast<uint16_t>(ms);
  return s;
}

SystemTime Now(bool local) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm t{};
  if (local)
    localtime_r(&ts.tv_sec, &t);
  else
    gmtime_r(&ts.tv_sec, &t);
  // Division truncates, so 999999999 ns gives 999 and never 1000.
  return FromTm(t, static_cast<unsigned>(ts.tv_nsec / 1000000));
}

}  // namespace

SystemTime UtcNow() { return Now(false); }
SystemTime LocalNow() { return Now(true); }

SystemTime LocalTimeOf(int64_t unixSeconds) {
  time_t secs = static_cast<time_t>(unixSeconds);
  std::tm t{};
  localtime_r(&secs, &t);
  return FromTm(t, 0);
}

}  // namespace os
