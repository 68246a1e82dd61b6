/*
 * Turns clock readings into fixed-width texts and reads numbers back out of them by position. The
 * writing and reading sides share one layout: month at 0, day at 3, year at 6, blanks from 10,
 * hour at 13, minute at 16 and second at 19, so a change to one needs the same change in the
 * other. The end moment is compared as text, which works because both texts come from the same
 * formatting.
 */
#include "run/test_schedule.h"

#include <array>
#include <chrono>
#include <string_view>

namespace kaldo {

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Writes `value` as `width` decimal digits with leading zeros.
void putDigits(char* out, int value, int width) {
  // Fills from the right, so 7 in width 2 becomes "07"; a value too wide for its field would lose
  // its leading digits.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// The number written in `count` digits from position `first` (0-based).
int digitsAt(std::string_view text, std::size_t first, std::size_t count) {
  // Builds the value left to right: "2024" goes 2, 20, 202, 2024. Characters are not checked, so
  // the positions must hold digits.
  int value = 0;
  for (std::size_t i = first; i < first + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// The date part "MM-DD-YYYY" into the first 10 characters of `out`.
void putDate(char* out, int month, int day, int year) {
  putDigits(out, month, 2);
  out[2] = '-';
  putDigits(out + 3, day, 2);
  out[5] = '-';
  putDigits(out + 6, year, 4);
}

int monthOf(std::string_view text) { return digitsAt(text, 0, 2); }
int dayOf(std::string_view text) { return digitsAt(text, 3, 2); }
int yearOf(std::string_view text) { return digitsAt(text, 6, 4); }

// The calendar library settles leap years: February gives 29 for 2024 and 28 for 2023. `month`
// must be 1 to 12, which is why endMomentOf calls this before it moves the month on.
int daysInMonth(int year, int month) {
  using namespace std::chrono;
  const year_month_day_last last{std::chrono::year{year},
                                 month_day_last{std::chrono::month{static_cast<unsigned>(month)}}};
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

}  // namespace

DateTimeText TestSchedule::readClock(Clock& clock) { return timeTextOf(clock.now()); }

DateTimeText TestSchedule::timeTextOf(const ClockReading& reading) {
  int hour = reading.hour;
  int minute = reading.minute;
  int second = reading.second;
  // Seconds carry before minutes so that one carry can trigger the next: 10:59:59.50 becomes
  // second 60, then minute 60, then 11:00:00.
  if (reading.hundredths >= kRoundUpHundredths) ++second;
  if (second == 60) {
    second = 0;
    ++minute;
  }
  if (minute == 60) {
    minute = 0;
    ++hour;
  }
  // No carry into the date: the last half second of a day reads 24:00:00.

  std::array<char, DateTimeText::kLength> chars;
  putDate(chars.data(), reading.month, reading.day, reading.year);
  chars[10] = chars[11] = chars[12] = ' ';
  putDigits(chars.data() + 13, hour, 2);
  chars[15] = ':';
  putDigits(chars.data() + 16, minute, 2);
  chars[18] = ':';
  putDigits(chars.data() + 19, second, 2);
  return DateTimeText(std::string_view(chars.data(), chars.size()));
}

// Works on the date fields alone. From 12-31-2024 the day becomes 32, which exceeds 31, so day 1
// of month 13 results, and that turns into 01-01-2025.
DateTimeText TestSchedule::endMomentOf(const DateTimeText& start) {
  const std::string_view text = start.view();
  int month = monthOf(text);
  int day = dayOf(text);
  int year = yearOf(text);

  day = day + 1;
  if (day > daysInMonth(year, month)) {
    day = 1;
    month = month + 1;
  }
  if (month == 13) {
    month = 1;
    year = year + 1;
  }

  std::array<char, DateTimeText::kLength> chars;
  putDate(chars.data(), month, day, year);
  // Copied rather than formatted again, so a start at 24:00:00 keeps that spelling and can equal
  // the text a reading gives a day later.
  text.substr(10).copy(chars.data() + 10, 11);
  return DateTimeText(std::string_view(chars.data(), chars.size()));
}

// For "01-02-1970   01:00:05" the day number is 1, giving 86400 + 3600 + 5 = 90005.
double TestSchedule::secondsOf(const DateTimeText& text) {
  using namespace std::chrono;
  const std::string_view t = text.view();
  const year_month_day date{std::chrono::year{yearOf(t)},
                            std::chrono::month{static_cast<unsigned>(monthOf(t))},
                            std::chrono::day{static_cast<unsigned>(dayOf(t))}};
  // Days since 1970-01-01; any origin would do, since only differences are used.
  const double dayNumber = static_cast<double>(sys_days{date}.time_since_epoch().count());
  const int hours = digitsAt(t, 13, 2);
  const int minutes = digitsAt(t, 16, 2);
  const int seconds = digitsAt(t, 19, 2);
  return dayNumber * kSecondsPerDay + hours * 3600.0 + minutes * 60.0 + seconds;
}

bool TestSchedule::isEndMoment(const DateTimeText& current, const DateTimeText& end) {
  return current == end;
}

// Near the end of the day singles lie 1/128 apart, so 23:59:59.99 becomes 86399.9921875 and stays
// below 86400.
float TestSchedule::secondsSinceMidnight(const ClockReading& reading) {
  // Formed in double and rounded once to single.
  const double seconds = reading.hour * 3600.0 + reading.minute * 60.0 + reading.second +
                         reading.hundredths / 100.0;
  return static_cast<float>(seconds);
}

}  // namespace kaldo
