// The current time's text and the seconds it stands for, each made again only
// when it can differ: the run reads the clock once a pass, tens of thousands
// of times a second, and the text changes once a second. Every answer is
// exactly what TestSchedule gives for the same reading or text.
#pragma once

#include "run/clock.h"
#include "run/date_time_text.h"
#include "run/test_schedule.h"

namespace kaldo {

class TimeTextMemo {
 public:
  // TestSchedule::timeTextOf(reading); valid until the next call.
  const DateTimeText& textOf(const ClockReading& reading) {
    if (!sameText(reading)) [[unlikely]] {
      reading_ = reading;
      text_ = TestSchedule::timeTextOf(reading);
    }
    return text_;
  }

  // TestSchedule::secondsOf(text), for a real (non-empty) text.
  double secondsOf(const DateTimeText& text) {
    // The empty text held at first equals no real text.
    if (text != secondsText_) [[unlikely]] {
      secondsText_ = text;
      seconds_ = TestSchedule::secondsOf(text);
    }
    return seconds_;
  }

 private:
  // Two readings of one second, both before or both from its half, have one
  // text; the empty text held at first stands for no reading yet.
  bool sameText(const ClockReading& r) const {
    const ClockReading& l = reading_;
    constexpr int kHalf = TestSchedule::kRoundUpHundredths;
    return !text_.empty() && r.second == l.second && r.minute == l.minute && r.hour == l.hour && r.day == l.day &&
           r.month == l.month && r.year == l.year && (r.hundredths >= kHalf) == (l.hundredths >= kHalf);
  }

  ClockReading reading_{};
  DateTimeText text_;
  DateTimeText secondsText_;
  double seconds_ = 0;
};

}  // namespace kaldo
