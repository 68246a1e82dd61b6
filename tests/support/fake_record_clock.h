// A RecordClock for tests: the monotonic reading is whatever the test says
// (a value it moves, or a function of the run, such as the driver's elapsed
// time); moments are the schedule's texts in UTC, or a text the test sets.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "lab/record_clock.h"

namespace kaldo {

class FakeRecordClock : public RecordClock {
 public:
  FakeRecordClock() = default;
  explicit FakeRecordClock(std::function<double()> monotonic, std::function<std::string()> now = {})
      : monotonic_(std::move(monotonic)), nowText_(std::move(now)) {}

  void setMonotonic(double seconds) { seconds_ = seconds; }
  void advance(double seconds) { seconds_ += seconds; }
  void setNow(std::string text) { now_ = std::move(text); }

  double monotonicSeconds() override { return monotonic_ ? monotonic_() : seconds_; }
  MomentText now() override { return of(nowText_ ? nowText_() : now_); }
  MomentText momentOf(const DateTimeText& local) override { return of(utcText(local)); }
  // "MM-DD-YYYY   hh:mm:ss" as "YYYY-MM-DDThh:mm:ss+00:00"; empty for the empty text.
  static std::string utcText(const DateTimeText& local) {
    const std::string_view t = local.view();
    if (t.empty()) return {};
    return std::string(t.substr(6, 4)) + "-" + std::string(t.substr(0, 2)) + "-" + std::string(t.substr(3, 2)) +
           "T" + std::string(t.substr(13, 8)) + "+00:00";
  }

  static MomentText of(const std::string& text) {
    MomentText m;
    m.size = std::min(text.size(), sizeof m.text - 1);
    text.copy(m.text, m.size);
    return m;
  }

 private:
  std::function<double()> monotonic_;
  std::function<std::string()> nowText_;
  double seconds_ = 0;
  std::string now_ = "2026-12-25T10:02:25+01:00";
};

}  // namespace kaldo
