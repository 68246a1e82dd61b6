#include "platform/system_clock_posix.h"

#include <time.h>

namespace kaldo {

ClockReading SystemClock::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  // localtime_r rather than localtime: glibc then does not recheck the zone file on every pass.
  localtime_r(&ts.tv_sec, &local);
  return ClockReading{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min,         local.tm_sec,     static_cast<int>(ts.tv_nsec / 10000000)};
}

}  // namespace kaldo
