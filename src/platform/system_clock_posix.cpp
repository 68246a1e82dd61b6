#include "platform/system_clock_posix.h"

#include <time.h>

namespace kaldo {

ClockReading SystemClock::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The breakdown of a second is the same for every reading within it, so the
  // zone arithmetic runs once a second rather than once a pass.
  if (ts.tv_sec != brokenDownSecond_) {
    tm local{};
    // localtime_r rather than localtime: glibc then does not recheck the zone file each time.
    localtime_r(&ts.tv_sec, &local);
    brokenDown_ = ClockReading{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                               local.tm_min,         local.tm_sec,     0};
    brokenDownSecond_ = ts.tv_sec;
  }
  ClockReading reading = brokenDown_;
  reading.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  return reading;
}

}  // namespace kaldo
