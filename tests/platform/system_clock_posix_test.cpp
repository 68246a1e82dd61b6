#include "platform/system_clock_posix.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <tuple>

#include "run/test_schedule.h"

namespace kaldo {
namespace {

std::tuple<int, int, int, int, int, int> fieldsOf(time_t t) {
  tm local{};
  localtime_r(&t, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

// The reading is a sane local date and time, lying between two readings of
// time() taken around it (a second of slack: time() may trail CLOCK_REALTIME).
TEST(TestScheduleSystemClock, ReadsTheLocalDateAndTime) {
  SystemClock clock;
  const time_t before = time(nullptr);
  const ClockReading r = clock.now();
  const time_t after = time(nullptr);

  using namespace std::chrono;
  const year_month_day date{year{r.year}, month{static_cast<unsigned>(r.month)},
                            day{static_cast<unsigned>(r.day)}};
  EXPECT_TRUE(date.ok()) << r.year << '-' << r.month << '-' << r.day;
  EXPECT_GE(r.year, 2000);
  EXPECT_GE(r.hour, 0);
  EXPECT_LE(r.hour, 23);
  EXPECT_GE(r.minute, 0);
  EXPECT_LE(r.minute, 59);
  EXPECT_GE(r.second, 0);
  EXPECT_LE(r.second, 59);
  EXPECT_GE(r.hundredths, 0);
  EXPECT_LE(r.hundredths, 99);

  const auto fields = std::make_tuple(r.year, r.month, r.day, r.hour, r.minute, r.second);
  EXPECT_LE(fieldsOf(before - 1), fields);
  EXPECT_LE(fields, fieldsOf(after + 1));

  // The text read through the schedule is well formed.
  const DateTimeText text = TestSchedule::readClock(clock);
  ASSERT_EQ(text.view().size(), 21u);
  const std::string_view v = text.view();
  EXPECT_EQ(v[2], '-');
  EXPECT_EQ(v[5], '-');
  EXPECT_EQ(v.substr(10, 3), "   ");
  EXPECT_EQ(v[15], ':');
  EXPECT_EQ(v[18], ':');
}

}  // namespace
}  // namespace kaldo
