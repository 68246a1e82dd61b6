// The local clock of a POSIX system: one CLOCK_REALTIME reading per call,
// broken down into local date and time by the system's time zone rules.
#pragma once

#include "run/clock.h"

namespace kaldo {

class SystemClock : public Clock {
 public:
  // Date, time and hundredths all come from the same single reading, so a
  // date from before midnight is never joined with a time from after it.
  ClockReading now() override;

 private:
  long long brokenDownSecond_ = -1;  // the second that brokenDown_ holds
  ClockReading brokenDown_{};
};

}  // namespace kaldo
