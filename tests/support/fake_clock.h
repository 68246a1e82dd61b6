// A Clock that gives whatever reading the test set, and counts its readings.
// With a step set, every reading moves the clock on by that many hundredths
// (across midnight, month and year ends), so a run can pass a whole day.
#pragma once

#include <chrono>
#include <cstdint>

#include "run/clock.h"

namespace kaldo {

class FakeClock : public Clock {
 public:
  FakeClock() = default;
  explicit FakeClock(const ClockReading& reading) : reading_(reading) {}

  void set(const ClockReading& reading) { reading_ = reading; }
  void setStep(std::int64_t hundredths) { step_ = hundredths; }
  void advance(std::int64_t hundredths) { reading_ = shifted(reading_, hundredths); }

  ClockReading now() override {
    ++reads_;
    const ClockReading reading = reading_;
    if (step_ != 0) advance(step_);
    return reading;
  }
  int reads() const { return reads_; }
  const ClockReading& current() const { return reading_; }

  static ClockReading shifted(const ClockReading& r, std::int64_t hundredths) {
    using namespace std::chrono;
    const sys_days day{year{r.year} / r.month / r.day};
    std::int64_t total = ((static_cast<std::int64_t>(r.hour) * 60 + r.minute) * 60 + r.second) * 100 + r.hundredths;
    total += hundredths;
    std::int64_t days = total / 8640000;
    total %= 8640000;
    if (total < 0) { total += 8640000; --days; }
    const year_month_day ymd{day + std::chrono::days{days}};
    return ClockReading{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                        static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(total / 360000),
                        static_cast<int>(total / 6000 % 60), static_cast<int>(total / 100 % 60),
                        static_cast<int>(total % 100)};
  }

 private:
  ClockReading reading_{2024, 1, 1, 0, 0, 0, 0};
  std::int64_t step_ = 0;
  int reads_ = 0;
};

}  // namespace kaldo
