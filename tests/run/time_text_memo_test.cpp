#include "run/time_text_memo.h"

#include <gtest/gtest.h>

#include <string>

#include "run/test_schedule.h"

namespace kaldo {
namespace {

// One reading after another, each differing from the one before in one field
// only, so a memo that overlooks a field answers with the text before.
TEST(TimeTextMemo, AnswersAsTheScheduleDoesForEveryChangeOfOneField) {
  const ClockReading readings[] = {
      {2024, 3, 15, 10, 20, 30, 0},
      {2024, 3, 15, 10, 20, 30, 49},  // the same text
      {2024, 3, 15, 10, 20, 30, 50},  // rounded up
      {2024, 3, 15, 10, 20, 30, 99},
      {2024, 3, 15, 10, 20, 31, 99},  // the second
      {2024, 3, 15, 10, 21, 31, 99},  // the minute
      {2024, 3, 15, 11, 21, 31, 99},  // the hour
      {2024, 3, 16, 11, 21, 31, 99},  // the day
      {2024, 4, 16, 11, 21, 31, 99},  // the month
      {2025, 4, 16, 11, 21, 31, 99},  // the year
      {2025, 4, 16, 11, 21, 31, 10},  // rounded down again
      {2025, 4, 16, 23, 59, 59, 50},  // 24:00:00
      {2025, 4, 16, 23, 59, 59, 49},
  };
  TimeTextMemo memo;
  for (const ClockReading& r : readings) {
    SCOPED_TRACE(::testing::Message() << r.year << '-' << r.month << '-' << r.day << ' ' << r.hour << ':'
                                      << r.minute << ':' << r.second << '.' << r.hundredths);
    const DateTimeText expected = TestSchedule::timeTextOf(r);
    const DateTimeText& text = memo.textOf(r);
    EXPECT_EQ(std::string(text.view()), std::string(expected.view()));
    EXPECT_EQ(memo.secondsOf(text), TestSchedule::secondsOf(expected));
  }
}

// A fresh memo holds no reading, not the all-zero one its fields start as.
TEST(TimeTextMemo, FirstAnswerIsMadeEvenForTheReadingItsFieldsStartAs) {
  TimeTextMemo memo;
  const ClockReading zero{};
  EXPECT_EQ(std::string(memo.textOf(zero).view()), std::string(TestSchedule::timeTextOf(zero).view()));
}

TEST(TimeTextMemo, SecondsFollowTheTextAskedAbout) {
  TimeTextMemo memo;
  const DateTimeText start("12-25-2026   20:00:00");
  const DateTimeText later("12-25-2026   20:00:01");
  EXPECT_EQ(memo.secondsOf(later) - memo.secondsOf(start), 1);
  EXPECT_EQ(memo.secondsOf(later), TestSchedule::secondsOf(later));
  EXPECT_EQ(memo.secondsOf(start), TestSchedule::secondsOf(start));
}

}  // namespace
}  // namespace kaldo
