#include "run/test_schedule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "support/fake_clock.h"

namespace kaldo {
namespace {

// A DateTimeText from a literal; a literal of the wrong length is a test typo.
DateTimeText text(std::string_view chars) {
  EXPECT_EQ(chars.size(), DateTimeText::kLength) << '"' << chars << '"';
  return DateTimeText(chars);
}

std::string str(const DateTimeText& t) { return std::string(t.view()); }

// ---------------------------------------------------------------------------

TEST(TestScheduleText, EmptyUntilSetAndComparedByCharacters) {
  const DateTimeText empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(empty.view().empty());

  const DateTimeText real = text("03-15-2024   10:20:30");
  EXPECT_FALSE(real.empty());
  EXPECT_EQ(real.view(), "03-15-2024   10:20:30");
  EXPECT_NE(empty, real);

  const DateTimeText copy = real;
  EXPECT_EQ(copy, real);

  // Only a text of exactly 21 characters is taken.
  EXPECT_TRUE(DateTimeText("03-15-2024  10:20:30").empty());
  EXPECT_TRUE(DateTimeText("03-15-2024   10:20:300").empty());
}

// ---------------------------------------------------------------------------

struct ReadingCase {
  ClockReading reading;
  const char* expected;
};

TEST(TestScheduleReadClock, FormatsAndRoundsToTheNearestSecond) {
  const ReadingCase cases[] = {
      {{2024, 1, 2, 3, 4, 5, 0}, "01-02-2024   03:04:05"},  // leading zeros
      {{2024, 12, 31, 0, 0, 0, 0}, "12-31-2024   00:00:00"},
      {{1999, 12, 31, 8, 15, 0, 0}, "12-31-1999   08:15:00"},
      {{2024, 3, 15, 10, 20, 30, 49}, "03-15-2024   10:20:30"},
      {{2024, 3, 15, 10, 20, 30, 50}, "03-15-2024   10:20:31"},
      {{2024, 3, 15, 10, 20, 59, 50}, "03-15-2024   10:21:00"},  // carry into minutes
      {{2024, 3, 15, 10, 59, 59, 50}, "03-15-2024   11:00:00"},  // and into hours
      {{2024, 3, 15, 9, 59, 59, 99}, "03-15-2024   10:00:00"},
      {{2024, 3, 15, 23, 59, 59, 49}, "03-15-2024   23:59:59"},
      // The last half second of a day: hours not wrapped, date not carried.
      {{2024, 3, 15, 23, 59, 59, 50}, "03-15-2024   24:00:00"},
      {{2024, 3, 15, 23, 59, 59, 60}, "03-15-2024   24:00:00"},
      {{2024, 12, 31, 23, 59, 59, 99}, "12-31-2024   24:00:00"},
  };
  for (const ReadingCase& c : cases) {
    const ClockReading& r = c.reading;
    SCOPED_TRACE(::testing::Message() << r.year << '-' << r.month << '-' << r.day << ' ' << r.hour
                                      << ':' << r.minute << ':' << r.second << '.' << r.hundredths);
    EXPECT_EQ(str(TestSchedule::timeTextOf(r)), c.expected);

    FakeClock clock(r);
    EXPECT_EQ(str(TestSchedule::readClock(clock)), c.expected);
    EXPECT_EQ(clock.reads(), 1);
  }
}

// ---------------------------------------------------------------------------

struct EndCase {
  const char* start;
  const char* end;
};

TEST(TestScheduleEndMoment, SameTimeOfDayOnTheNextCalendarDay) {
  const EndCase cases[] = {
      {"06-15-2024   00:00:00", "06-16-2024   00:00:00"},
      {"12-31-1999   08:15:00", "01-01-2000   08:15:00"},
      {"12-31-2024   23:59:59", "01-01-2025   23:59:59"},
      {"12-30-2024   12:00:00", "12-31-2024   12:00:00"},
      {"11-30-2024   12:00:00", "12-01-2024   12:00:00"},
      // Month ends.
      {"01-31-2024   10:11:12", "02-01-2024   10:11:12"},
      {"04-30-2024   10:11:12", "05-01-2024   10:11:12"},
      {"03-30-2024   10:11:12", "03-31-2024   10:11:12"},
      // February in leap and common years.
      {"02-28-2024   07:00:00", "02-29-2024   07:00:00"},
      {"02-29-2024   07:00:00", "03-01-2024   07:00:00"},
      {"02-28-2023   07:00:00", "03-01-2023   07:00:00"},
      {"02-28-2000   07:00:00", "02-29-2000   07:00:00"},
      {"02-28-2100   07:00:00", "03-01-2100   07:00:00"},
      // Leading zeros survive the carry.
      {"09-09-2024   01:02:03", "09-10-2024   01:02:03"},
      {"09-30-2024   01:02:03", "10-01-2024   01:02:03"},
      // The time part is kept as it stands.
      {"03-15-2024   24:00:00", "03-16-2024   24:00:00"},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(str(TestSchedule::endMomentOf(text(c.start))), c.end);
  }
}

// Walking a year day by day from 01-01 visits every date once, each exactly
// 86400 seconds after the one before, and arrives at 01-01 of the next year.
TEST(TestScheduleEndMoment, StepsThroughEveryDayOfAYear) {
  struct YearCase {
    int year;
    int days;
  };
  const YearCase years[] = {{1999, 365}, {2000, 366}, {2023, 365}, {2024, 366}, {2100, 365}};
  for (const YearCase& y : years) {
    SCOPED_TRACE(y.year);
    char first[32];
    char next[32];
    std::snprintf(first, sizeof first, "01-01-%04d   07:08:09", y.year);
    std::snprintf(next, sizeof next, "01-01-%04d   07:08:09", y.year + 1);

    DateTimeText day = text(first);
    int steps = 0;
    while (day != text(next) && steps <= 366) {
      const DateTimeText following = TestSchedule::endMomentOf(day);
      ASSERT_EQ(TestSchedule::secondsOf(following) - TestSchedule::secondsOf(day), 86400.0)
          << str(day) << " -> " << str(following);
      day = following;
      ++steps;
    }
    EXPECT_EQ(steps, y.days);
  }
}

// ---------------------------------------------------------------------------

struct ElapsedCase {
  const char* start;
  const char* current;
  double elapsed;
};

TEST(TestScheduleSeconds, ElapsedFollowsTheCalendar) {
  const ElapsedCase cases[] = {
      {"03-15-2024   10:00:00", "03-15-2024   10:00:00", 0},
      {"03-15-2024   00:00:00", "03-15-2024   12:34:56", 45296},
      {"03-15-2024   10:00:00", "03-16-2024   10:00:00", 86400},
      // Across midnight, a month end and a year end.
      {"03-15-2024   23:59:59", "03-16-2024   00:00:01", 2},
      {"01-31-2024   23:00:00", "02-01-2024   01:00:00", 7200},
      {"12-31-2023   23:59:59", "01-01-2024   00:00:00", 1},
      // February 29 exists only in leap years.
      {"02-28-2024   00:00:00", "03-01-2024   00:00:00", 172800},
      {"02-28-2023   00:00:00", "03-01-2023   00:00:00", 86400},
      {"02-28-2000   00:00:00", "03-01-2000   00:00:00", 172800},
      {"02-28-2100   00:00:00", "03-01-2100   00:00:00", 86400},
      // A whole leap year.
      {"01-01-2024   00:00:00", "01-01-2025   00:00:00", 366 * 86400.0},
      // 24:00:00 is midnight of the next day.
      {"03-16-2024   00:00:00", "03-15-2024   24:00:00", 0},
      // The clock set back below the start, and set forward.
      {"03-15-2024   10:00:00", "03-15-2024   09:59:00", -60},
      {"03-01-2024   00:00:10", "02-29-2024   23:59:50", -20},
      {"03-15-2024   10:00:00", "03-20-2024   10:00:00", 5 * 86400.0},
  };
  for (const ElapsedCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << " -> " << c.current);
    EXPECT_EQ(TestSchedule::secondsOf(text(c.current)) - TestSchedule::secondsOf(text(c.start)),
              c.elapsed);
  }
}

// A run started in the last half second of a day ends at 24:00:00 of the next.
TEST(TestScheduleSeconds, RunStartedAtTwentyFourHundred) {
  FakeClock clock({2024, 3, 15, 23, 59, 59, 60});
  const DateTimeText start = TestSchedule::readClock(clock);
  EXPECT_EQ(str(start), "03-15-2024   24:00:00");

  const DateTimeText end = TestSchedule::endMomentOf(start);
  EXPECT_EQ(str(end), "03-16-2024   24:00:00");
  EXPECT_EQ(TestSchedule::secondsOf(end), TestSchedule::secondsOf(start) + 86400);
  EXPECT_EQ(TestSchedule::secondsOf(end), TestSchedule::secondsOf(text("03-17-2024   00:00:00")));

  clock.set({2024, 3, 16, 23, 59, 59, 70});
  EXPECT_TRUE(TestSchedule::isEndMoment(TestSchedule::readClock(clock), end));
}

// ---------------------------------------------------------------------------

struct EndTestCase {
  const char* current;
  bool isEnd;
};

TEST(TestScheduleEndTest, OnlyTheSameTextIsTheEndMoment) {
  const DateTimeText end = text("03-16-2024   10:00:00");
  const EndTestCase cases[] = {
      {"03-16-2024   10:00:00", true},
      // One blank differs, or the text is shifted by a blank.
      {"03-16-2024  010:00:00", false},
      {"03-16-2024    10:00:0", false},
      // One digit differs.
      {"03-16-2024   10:00:01", false},
      {"03-16-2024   10:00:10", false},
      {"03-16-2025   10:00:00", false},
      {"04-16-2024   10:00:00", false},
      // Beyond the end is not the end.
      {"03-16-2024   10:00:02", false},
      {"03-17-2024   10:00:00", false},
  };
  for (const EndTestCase& c : cases) {
    SCOPED_TRACE(c.current);
    EXPECT_EQ(TestSchedule::isEndMoment(text(c.current), end), c.isEnd);
  }
}

TEST(TestScheduleEndTest, EqualSecondsAreNotEnough) {
  const DateTimeText end = text("03-16-2024   24:00:00");
  const DateTimeText sameInstant = text("03-17-2024   00:00:00");
  ASSERT_EQ(TestSchedule::secondsOf(sameInstant), TestSchedule::secondsOf(end));
  EXPECT_FALSE(TestSchedule::isEndMoment(sameInstant, end));
}

TEST(TestScheduleEndTest, EmptyTextNeverMatchesARealOne) {
  const DateTimeText empty;
  const DateTimeText end = text("03-16-2024   10:00:00");
  EXPECT_FALSE(TestSchedule::isEndMoment(empty, end));
  EXPECT_FALSE(TestSchedule::isEndMoment(end, empty));
}

// ---------------------------------------------------------------------------

struct MidnightCase {
  ClockReading reading;
  float seconds;
};

TEST(TestScheduleSecondsSinceMidnight, KeepsTheHundredthsUnrounded) {
  const MidnightCase cases[] = {
      {{2024, 3, 15, 0, 0, 0, 0}, 0.0f},
      {{2024, 3, 15, 0, 0, 0, 1}, 0.01f},
      {{2024, 3, 15, 1, 0, 0, 50}, 3600.5f},
      {{2024, 3, 15, 12, 34, 56, 25}, 45296.25f},
      {{1999, 12, 31, 12, 34, 56, 25}, 45296.25f},  // the date plays no part
      {{2024, 3, 15, 23, 59, 59, 60}, 86399.6f},    // not the 24:00:00 of the text
      {{2024, 3, 15, 23, 59, 59, 99}, 86399.99f},
  };
  for (const MidnightCase& c : cases) {
    const ClockReading& r = c.reading;
    SCOPED_TRACE(::testing::Message() << r.hour << ':' << r.minute << ':' << r.second << '.'
                                      << r.hundredths);
    EXPECT_EQ(TestSchedule::secondsSinceMidnight(r), c.seconds);
  }
}

}  // namespace
}  // namespace kaldo
