// Reading kaldo's status screen back from a PtySession, and the checks every
// end-to-end test shares: the options that start the plain program, the
// screen's states a test waits for, and the terminal given back at the end.
// Written from what the operator sees, independently of the code that draws it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <string_view>

#include "e2e/pty_harness.h"
#include "support/menu_rows.h"

namespace kaldo {

inline constexpr std::string_view kF10 = "\x1b[21~";  // F10 as xterm sends it
inline const std::string kTitle = "KALDO Burn-In Test Program v.1.21";
inline const std::string kHint = "Press the [F10] key for menu";

// The plain kaldo in UTC, so the screen's times read as the epoch's.
inline PtyOptions kaldoOptions() {
  PtyOptions options;
  options.argv = {KALDO_BINARY};
  options.env = {{"TZ", "UTC0"}};
  return options;
}

// What follows `label` on `row`, or empty when the row does not begin with it.
inline std::string afterLabel(const std::string& row, std::string_view label) {
  if (row.compare(0, label.size(), label) != 0) return {};
  return row.substr(label.size());
}

// "MM-DD-YYYY   hh:mm:ss"
inline bool isDateTimeText(const std::string& text) {
  static const std::regex form(R"(\d\d-\d\d-\d{4}   \d\d:\d\d:\d\d)");
  return std::regex_match(text, form);
}

inline std::string startText(const PtySession& s) { return afterLabel(s.rowText(4), "  Time Start: "); }
inline std::string endText(const PtySession& s) { return afterLabel(s.rowText(5), "    Time End: "); }
inline std::string currentText(const PtySession& s) { return afterLabel(s.rowText(6), "Current Time: "); }

// The pass count on row 12, or -1 while it is not shown.
inline double passCount(const PtySession& s) {
  const std::string value = afterLabel(s.rowText(12), "Current Pass:");
  if (value.empty()) return -1;
  char* end = nullptr;
  const double count = std::strtod(value.c_str(), &end);
  return end == value.c_str() ? -1 : count;
}

// The status screen is up and at least one pass has run (the F10 trap is on).
inline bool statusShown(const PtySession& s) {
  return s.rowText(1) == kTitle && isDateTimeText(startText(s)) && isDateTimeText(currentText(s)) &&
         passCount(s) >= 1 && s.rowText(20) == kHint;
}

inline bool menuShown(const PtySession& s) {
  return s.rowText(20) == kMenuRows[0] && s.rowText(21) == kMenuRows[1] && s.rowText(22) == kMenuRows[2];
}

// MM-DD-YYYY   hh:mm:ss in UTC, as seconds since the epoch.
inline std::time_t epochOf(const std::string& text) {
  std::tm t{};
  t.tm_mon = std::stoi(text.substr(0, 2)) - 1;
  t.tm_mday = std::stoi(text.substr(3, 2));
  t.tm_year = std::stoi(text.substr(6, 4)) - 1900;
  t.tm_hour = std::stoi(text.substr(13, 2));
  t.tm_min = std::stoi(text.substr(16, 2));
  t.tm_sec = std::stoi(text.substr(19, 2));
  return timegm(&t);
}

// The terminal as a shell expects it back: line discipline modes, pen, cursor,
// the normal screen, autowrap. The autowrap probe changes the screen: call last.
// After a death by SIGKILL the watchdog process restores it a moment later.
inline void expectTerminalRestored(PtySession& s) {
  s.waitFor([&] {
    return sameModes(s.modesBefore(), s.modesNow()) && s.cursorVisible() && s.penIsDefault() &&
           !s.altScreenActive();
  });
  EXPECT_TRUE(sameModes(s.modesBefore(), s.modesNow()))
      << "before: " << describeModes(s.modesBefore()) << "\nafter:  " << describeModes(s.modesNow());
  EXPECT_TRUE(s.cursorVisible());
  EXPECT_TRUE(s.penIsDefault());
  EXPECT_FALSE(s.altScreenActive());
  EXPECT_FALSE(s.altScreenEverUsed());
  EXPECT_TRUE(s.autowrapProbe()) << "autowrap left off";
}

}  // namespace kaldo
