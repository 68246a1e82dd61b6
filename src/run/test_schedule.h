// The run's calendar: reads the clock as a DateTimeText, derives the end moment
// one calendar day after the start, turns a text into seconds for the elapsed
// time and decides whether a pass has reached the end moment.
//
// Keeps no state; the run driver holds the texts and seconds values. Nothing
// here allocates; readClock costs one clock reading.
#pragma once

#include "run/clock.h"
#include "run/date_time_text.h"

namespace kaldo {

class TestSchedule {
 public:
  // One reading of `clock`, as timeTextOf gives it.
  static DateTimeText readClock(Clock& clock);

  // The hundredths from which a reading's text counts its second up.
  static constexpr int kRoundUpHundredths = 50;

  // "MM-DD-YYYY   hh:mm:ss" of `reading`, the time rounded to the nearest
  // second (50 hundredths or more count the second up, carrying into minutes
  // and hours). Hours are not wrapped and the date is never carried: from
  // 23:59:59.50 to midnight the time reads 24:00:00 with the ending day's date.
  static DateTimeText timeTextOf(const ClockReading& reading);

  // The same time of day on the next calendar day: the date counted on by one
  // day, the last 11 characters (blanks and time, 24:00:00 included) unchanged.
  // `start` is a real (non-empty) text.
  static DateTimeText endMomentOf(const DateTimeText& start);

  // Seconds on a time line without gaps across midnight, month and year ends;
  // only differences mean anything. An hours field of 24 adds a full day, so
  // 24:00:00 has the value of 00:00:00 of the next day. `text` is a real text.
  static double secondsOf(const DateTimeText& text);

  // True exactly when the two texts are equal; a moment beyond the end is not
  // the end moment.
  static bool isEndMoment(const DateTimeText& current, const DateTimeText& end);

  // Time of day of `reading` in seconds since midnight with its hundredths,
  // unrounded (45296.25 at 12:34:56.25): the kernel's reseed value.
  static float secondsSinceMidnight(const ClockReading& reading);
};

}  // namespace kaldo
