// The clocks the records read: the monotonic clock for every elapsed time, the
// hourly records and the error-record limit (a step or a daylight-saving
// change of the wall clock moves none of them), and the wall clock for the
// moments a record names (`at`, `start`, `end`: local time with its UTC offset,
// RFC 3339). Abstract so that the records are tested with clocks of their own;
// the real one is SystemRecordClock.
//
// Read on the run's thread only when a record is made or an error counted,
// never at every pass.
#pragma once

#include <cstddef>
#include <string_view>

#include "run/date_time_text.h"

namespace kaldo {

// "2026-12-25T10:02:25+01:00": at most 25 characters.
struct MomentText {
  char text[32] = {};
  std::size_t size = 0;
  std::string_view view() const { return {text, size}; }
};

class RecordClock {
 public:
  virtual ~RecordClock() = default;
  // Seconds on a clock that only goes forward at the rate of real time.
  virtual double monotonicSeconds() = 0;
  // The wall clock's moment now.
  virtual MomentText now() = 0;
  // The moment that a local date and time of the schedule names ("MM-DD-YYYY
  // hh:mm:ss"), with the UTC offset it has there; empty for the empty text.
  virtual MomentText momentOf(const DateTimeText& local) = 0;
};

class SystemRecordClock : public RecordClock {
 public:
  double monotonicSeconds() override;
  MomentText now() override;
  MomentText momentOf(const DateTimeText& local) override;
};

}  // namespace kaldo
