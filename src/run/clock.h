// One reading of the local clock: date and time of day with hundredths of a
// second, all belonging to the same instant.
#pragma once

namespace kaldo {

// Local calendar fields: month 1-12, day 1-31, hour 0-23, minute 0-59,
// second 0-59, hundredths 0-99.
struct ClockReading {
  int year, month, day, hour, minute, second, hundredths;
};

// Abstract so the driver runs in tests with a fake time; the real one reads CLOCK_REALTIME once.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockReading now() = 0;
};

}  // namespace kaldo
