// A Clock that gives whatever reading the test set, and counts its readings.
#pragma once

#include "run/clock.h"

namespace kaldo {

class FakeClock : public Clock {
 public:
  FakeClock() = default;
  explicit FakeClock(const ClockReading& reading) : reading_(reading) {}

  void set(const ClockReading& reading) { reading_ = reading; }
  ClockReading now() override {
    ++reads_;
    return reading_;
  }
  int reads() const { return reads_; }

 private:
  ClockReading reading_{2024, 1, 1, 0, 0, 0, 0};
  int reads_ = 0;
};

}  // namespace kaldo
