#include <cstdio>
#include <ctime>

#include "lab/record_clock.h"

namespace kaldo {
namespace {

MomentText textOf(const std::tm& t) {
  MomentText m;
  const long offset = t.tm_gmtoff / 60;  // minutes east of UTC
  const long magnitude = offset < 0 ? -offset : offset;
  const int n = std::snprintf(m.text, sizeof m.text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", t.tm_year + 1900,
                              t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, offset < 0 ? '-' : '+',
                              magnitude / 60, magnitude % 60);
  m.size = n > 0 && n < static_cast<int>(sizeof m.text) ? static_cast<std::size_t>(n) : 0;
  return m;
}

int digits(std::string_view t, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (t[i] - '0');
  return value;
}

}  // namespace

double SystemRecordClock::monotonicSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

MomentText SystemRecordClock::now() {
  // The reading the screen's clock takes (CLOCK_REALTIME), not time(2).
  timespec reading{};
  clock_gettime(CLOCK_REALTIME, &reading);
  const std::time_t seconds = reading.tv_sec;
  std::tm t{};
  if (!localtime_r(&seconds, &t)) return {};
  return textOf(t);
}

MomentText SystemRecordClock::momentOf(const DateTimeText& local) {
  const std::string_view s = local.view();
  if (s.empty()) return {};
  std::tm t{};
  t.tm_mon = digits(s, 0, 2) - 1;
  t.tm_mday = digits(s, 3, 2);
  t.tm_year = digits(s, 6, 4) - 1900;
  t.tm_hour = digits(s, 13, 2);
  t.tm_min = digits(s, 16, 2);
  t.tm_sec = digits(s, 19, 2);
  t.tm_isdst = -1;  // the offset the zone's rules give that moment
  const std::tm asked = t;
  if (std::mktime(&t) == static_cast<std::time_t>(-1)) return {};
  // A local time that does not exist (skipped by a change to summer time):
  // mktime moves it; the record keeps the schedule's text with the offset mktime chose.
  t.tm_year = asked.tm_year;
  t.tm_mon = asked.tm_mon;
  t.tm_mday = asked.tm_mday;
  t.tm_hour = asked.tm_hour;
  t.tm_min = asked.tm_min;
  t.tm_sec = asked.tm_sec;
  return textOf(t);
}

}  // namespace kaldo
