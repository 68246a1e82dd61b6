// The status screen as row texts of the screen model: the fixed text, the
// per-pass rows with their derived values, and what stays of a longer earlier
// text when a shorter one is written over it (nothing is ever erased).
#include "console/status_screen.h"

#include <gtest/gtest.h>

#include "support/hang_guard.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run/test_schedule.h"
#include "support/test_rig.h"
#include "workload/memory_block.h"

namespace kaldo {
namespace {


// This reading and kStartText name the same moment. kEndText lies exactly 24 hours later, so the
// percentage is taken of 86400 seconds: one percent is 864 seconds.
const ClockReading kStart{1994, 7, 4, 23, 15, 9, 0};
const char* const kStartText = "07-04-1994   23:15:09";
const char* const kEndText = "07-05-1994   23:15:09";

// One screen and one set of counters live through a whole test, so a second pass() writes over
// what the first one left. The tests for leftover characters depend on that; a new screen for each
// pass would hide them.
class StatusScreenTest : public ::testing::Test {
 protected:
  StatusScreenTest() {
    // Both texts must be set before the fixed text is drawn, because rows 4 and 5 show them and
    // pass() does not write those rows again.
    c.startText = DateTimeText(kStartText);
    c.endText = DateTimeText(kEndText);
    screen.drawFixedText(c);
  }

  // One pass's refresh in the driver's order, then the rows of one calculation.
  void pass(double elapsed, double calcCount, double passCount, double sample = 0.5) {
    // The seconds are cut to a whole number and then scaled to hundredths, the unit of the shift.
    // A negative value puts the clock before the start.
    c.currentText = TestSchedule::timeTextOf(FakeClock::shifted(kStart, static_cast<std::int64_t>(elapsed) * 100));
    screen.showCurrentTime(c);
    c.elapsedSeconds = elapsed;
    c.calcCount = calcCount;
    // One pass of 16 calculations gives 16 * 8 = 128 bytes, and a count of 32000 wraps to 0. Row
    // 18 shows the rest of 32000 * 8 = 256000, here 255872.
    c.blockBytes = static_cast<std::int32_t>(static_cast<long long>(calcCount) % 32000 * 8);  // the rule, not the code
    screen.showPercent(c);
    screen.showCalcCount(c);
    c.passCount = passCount;
    screen.showPassCount(c);
    screen.showElapsed(c);
    screen.showCalcRate(c);
    screen.showPassRate(c);
    // The sample shown is the result at calcIndex, so the index and its cell are both set before
    // the call.
    c.calcIndex = 1;
    results[1] = sample;
    screen.showSample(c);
    screen.showBlockBytes(c);
  }
  // Rows count from 1. Trailing blanks are not part of the text, so a blank row reads as an empty
  // string.
  std::string row(int r) const { return rig.console.rowText(r); }

  TestRig rig;
  double results[9] = {};
  RunCounters c;
  // Members are built in the order of declaration, and the screen takes rig.steps and results, so
  // it has to stand after both.
  StatusScreen screen{rig.steps, results};
};

TEST_F(StatusScreenTest, FixedTextRowByRowOverWhateverTheScreenShowed) {
  // Filling every row with a visible character first proves that the fixed text blanks what lies
  // behind its own words in rows 1 to 24. On an empty screen a missing blank would go unnoticed.
  for (int r = 1; r <= 25; ++r) rig.console.presetRow(r, std::string(80, '#'));
  screen.drawFixedText(c);

  const std::vector<std::string> want = {
      "KALDO Burn-In Test Program v.1.21",
      "=======================================",
      "",
      "  Time Start: 07-04-1994   23:15:09",
      "    Time End: 07-05-1994   23:15:09",
      "Current Time:",
      "Elapsed Time:",
      "                     % completed",
      "",
      "  # of Calcs:",
      "  Calc. Rate:",
      "Current Pass:",
      "   Pass Rate:         passes/sec.",
      "",
      "",
      "",
      "Filling into 256K memory block ...",
      "Flushing out 256K memory block ...",
      "",
      "Press the [F10] key for menu",
      "", "", "", "",
      std::string(80, '#'),  // row 25 is never touched
  };
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(row(r), want[r - 1]) << "row " << r;
  EXPECT_EQ(rig.console.cursorRow(), 21);
  EXPECT_EQ(rig.console.cursorColumn(), 1);
}

TEST_F(StatusScreenTest, FirstPassInTheStartSecond) {
  // With no second elapsed there is nothing to divide by, and both rates show the 0 they started
  // with.
  pass(0, 16, 1);
  EXPECT_EQ(row(6), "Current Time: 07-04-1994   23:15:09");
  EXPECT_EQ(row(7), "Elapsed Time: 0 hr(s)  0 min(s)  0 sec(s)");
  EXPECT_EQ(row(8), "               0     % completed");
  EXPECT_EQ(row(10), "  # of Calcs: 16  (completed)");
  EXPECT_EQ(row(11), "  Calc. Rate: 0  calcs/sec.");
  EXPECT_EQ(row(12), "Current Pass: 1");
  EXPECT_EQ(row(13), "   Pass Rate: 0       passes/sec.");
  EXPECT_EQ(row(15), "Sample value: .5");
  EXPECT_EQ(row(17), "Filling into 256K memory block ...  128 bytes");
  EXPECT_EQ(row(18), "Flushing out 256K memory block ...  255872 bytes");
  for (int r : {9, 14, 16, 19}) EXPECT_EQ(row(r), "") << "row " << r;
  EXPECT_EQ(rig.console.cursorRow(), 19) << "behind row 18";
}

TEST_F(StatusScreenTest, AnHourTwoMinutesFiveSeconds) {
  // 3725 s is 3600 + 2 * 60 + 5. The percentage 3725 / 864 = 4.3113 is cut to three decimals,
  // 80000 / 3725 = 21.47 to a whole number, and 5000 / 3725 comes out as 1.34.
  pass(3725, 80000, 5000);
  EXPECT_EQ(row(7), "Elapsed Time: 1 hr(s)  2 min(s)  5 sec(s)");
  EXPECT_EQ(row(8), "               4.311 % completed");
  EXPECT_EQ(row(11), "  Calc. Rate: 21  calcs/sec.");
  EXPECT_EQ(row(13), "   Pass Rate: 1.34    passes/sec.");
  // The test never sets these three fields itself: the show calls store the derived values in the
  // counters as well as writing them on the screen.
  EXPECT_EQ(c.percentCompleted, 4.311f);
  EXPECT_EQ(c.calcRate, 21);
  EXPECT_EQ(c.passRate, 1.34);
}

TEST_F(StatusScreenTest, PastTheDayNeitherHoursWrapNorPercentStopsAt100) {
  pass(86401, 16, 1);
  EXPECT_EQ(row(7), "Elapsed Time: 24 hr(s)  0 min(s)  1 sec(s)");
  // The number is written with a blank on each side, nine characters from column 15. They cover
  // the fixed "%" in column 22, which is why the whole row below lacks it.
  EXPECT_EQ(row(8).substr(14, 9), " 100.001 ") << "columns 15 to 23";
  EXPECT_EQ(row(8), "               100.001 completed");
}

TEST_F(StatusScreenTest, AClockSetBackShowsNegativeValues) {
  // -864 s is exactly -1 %, a value the percent text's cache must not mistake for "none yet".
  pass(-864, 16, 1);
  // The sign takes the place of the leading blank in column 15, so the digits start in column 16
  // as they do for positive values.
  EXPECT_EQ(row(8), "              -1     % completed");
  // Rounding down gives -864 = -1 * 3600 + 45 * 60 + 36, so only the hours carry the sign.
  EXPECT_EQ(row(7), "Elapsed Time:-1 hr(s)  45 min(s)  36 sec(s)");  // floor, not truncation
}

// One pass and the full row expected after it. The steps of a table run on the same screen, so
// their order is part of the expectation.
struct RowStep {
  double elapsed, calcCount, passCount;
  const char* text;  // the checked row afterwards
};

TEST_F(StatusScreenTest, PercentAcrossATenthOfTheDayKeepsLeftoversOfLongerTexts) {
  const std::vector<RowStep> steps = {
      {8639, 16, 1, "               9.998 % completed"},
      {8640, 32, 2, "               10 98 % completed"},   // " 10 " leaves "98" of " 9.998 "
      {8641, 48, 3, "               10.001  completed"},   // its trailing blank replaced the "%"
  };
  for (const RowStep& s : steps) {
    pass(s.elapsed, s.calcCount, s.passCount);
    EXPECT_EQ(row(8), s.text) << "elapsed " << s.elapsed;
  }
}

TEST_F(StatusScreenTest, PassRateRunsIntoItsLabelAndAShorterOneLeavesTheRest) {
  const std::vector<RowStep> steps = {
      {100, 1600, 56, "   Pass Rate: .5600000000000001 ."},  // 0.56 in sixteen digits, up to column 32
      {100, 3200, 200, "   Pass Rate: 2 600000000000001 ."},
  };
  for (const RowStep& s : steps) {
    pass(s.elapsed, s.calcCount, s.passCount);
    EXPECT_EQ(row(13), s.text) << "passes " << s.passCount;
  }
}

// Each row follows its own value, whichever others stay: the rates change
// within one second as the counts grow, and the time and the percentage
// change while a count (here, artificially) stands still.
TEST_F(StatusScreenTest, EachRowFollowsItsOwnValue) {
  struct Step {
    double elapsed, calcCount, passCount;
    const char *elapsedRow, *calcRateRow, *passRateRow, *percentRow;
  };
  // The second step changes only the counts and the third only the time. 3200 / 101 = 31.68 shows
  // as 31 and 101 / 864 = .1169 as .116, so both are cut, not rounded. In the last step the blank
  // behind .05 covers the last digit of 1.98.
  const Step steps[] = {
      {100, 1600, 100, "Elapsed Time: 0 hr(s)  1 min(s)  40 sec(s)", "  Calc. Rate: 16  calcs/sec.",
       "   Pass Rate: 1       passes/sec.", "               .115  % completed"},
      {100, 3200, 200, "Elapsed Time: 0 hr(s)  1 min(s)  40 sec(s)", "  Calc. Rate: 32  calcs/sec.",
       "   Pass Rate: 2       passes/sec.", "               .115  % completed"},
      {101, 3200, 200, "Elapsed Time: 0 hr(s)  1 min(s)  41 sec(s)", "  Calc. Rate: 31  calcs/sec.",
       "   Pass Rate: 1.98    passes/sec.", "               .116  % completed"},
      {3701, 3200, 200, "Elapsed Time: 1 hr(s)  1 min(s)  41 sec(s)", "  Calc. Rate: 0  calcs/sec.",
       "   Pass Rate: .05     passes/sec.", "               4.283 % completed"},
  };
  for (const Step& s : steps) {
    pass(s.elapsed, s.calcCount, s.passCount);
    SCOPED_TRACE(testing::Message() << "elapsed " << s.elapsed << ", passes " << s.passCount);
    EXPECT_EQ(row(7), s.elapsedRow);
    EXPECT_EQ(row(11), s.calcRateRow);
    EXPECT_EQ(row(13), s.passRateRow);
    EXPECT_EQ(row(8), s.percentRow);
  }
}

TEST_F(StatusScreenTest, ByteCounterRowsAroundThe2000thPass) {
  struct Bytes {
    double pass;
    const char* row17;
    const char* row18;
  };
  // The bytes text ends in two blanks. "0 bytes" and its blanks cover nine of the twelve
  // characters of "255872 bytes" and leave "tes"; "128 bytes" covers eleven and leaves "s"; "1024
  // bytes" covers all twelve.
  const std::vector<Bytes> passes = {
      {1999, "Filling into 256K memory block ...  255872 bytes", "Flushing out 256K memory block ...  128 bytes"},
      {2000, "Filling into 256K memory block ...  0 bytes  tes", "Flushing out 256K memory block ...  256000 bytes"},
      {2001, "Filling into 256K memory block ...  128 bytes  s", "Flushing out 256K memory block ...  255872 bytes"},
      {2007, "Filling into 256K memory block ...  896 bytes  s", "Flushing out 256K memory block ...  255104 bytes"},
      {2008, "Filling into 256K memory block ...  1024 bytes", "Flushing out 256K memory block ...  254976 bytes"},
  };
  for (const Bytes& p : passes) {
    pass(100, 16 * p.pass, p.pass);
    EXPECT_EQ(row(17), p.row17) << "pass " << p.pass;
    EXPECT_EQ(row(18), p.row18) << "pass " << p.pass;
  }
}

TEST_F(StatusScreenTest, SampleValueRowAndTheRowItPassesOver) {
  struct Sample {
    double value;
    const char* row15;
  };
  const std::vector<Sample> samples = {
      {3.0464e36, "Sample value: 3.0464D+36"},  // 10^16 and more in exponent form
      {0, "Sample value: 0    4D+36"},         // a shrink of nine characters leaves the tail
  };
  for (const Sample& s : samples) {
    c.calcIndex = 4;
    results[4] = s.value;
    screen.showSample(c);
    EXPECT_EQ(row(15), s.row15);
    EXPECT_EQ(row(16), "");
    // The cursor ends on row 17, so row 16 is passed by a line end and not written.
    EXPECT_EQ(rig.console.cursorRow(), 17);
    EXPECT_EQ(rig.console.cursorColumn(), 1);
  }
}

TEST_F(StatusScreenTest, ZeroSampleOnAFreshRow) {
  c.calcIndex = 8;
  results[8] = 0;
  screen.showSample(c);
  EXPECT_EQ(row(15), "Sample value: 0");
  // The row text drops trailing blanks, so the cell behind the zero is read directly.
  EXPECT_EQ(rig.console.cell(15, 16), ' ');
}

// ---------------------------------------------------------------------------
// Through the driver: a restart in the first second of the new run.

TEST(StatusScreenRun, RestartInTheFirstSecondShowsTheRatesOfThePreviousRun) {
  TestRig rig;  // the clock stands still unless a test moves it
  RunDriver driver(rig.steps, rig.trap, rig.clock, rig.host);
  // This refers to the driver's live counters, so each poll sees the values of that moment.
  const RunCounters& c = driver.counters();
  enum { kFirstRun, kRestarting, kNewRun } phase = kFirstRun;
  bool moved = false, stopAsked = false;
  std::int16_t lastCalcIndex = 0;
  std::string ratesAfterFirstPassOfNewRun, countsAfterFirstPassOfNewRun;
  // The probe runs inside driver.run() and steps through the phases by watching the counters. It
  // captures the locals above by reference, so they have to outlive the run.
  rig.probeEachPoll([&](long) {
    if (rig.trap.state() != KeyTrap::State::On) return;
    // This holds only at the first poll that sees 9. The old index must be compared before the
    // next line overwrites it.
    const bool calculationsDone = c.calcIndex == 9 && lastCalcIndex != 9;  // a pass's rows are all written
    lastCalcIndex = c.calcIndex;
    // The pass count stays 1 over many polls; the flag lets the clock move only once.
    if (phase == kFirstRun && c.passCount == 1 && !moved) {
      moved = true;
      rig.clock.advance(10 * 100);  // pass 2 reads 10 s on: 32 calcs in 10 s, 2 passes in 10 s
    } else if (phase == kFirstRun && c.passCount == 2 && calculationsDone) {
      phase = kRestarting;
      rig.menuHere("2");
    } else if (phase == kRestarting && c.passCount == 0) {
      phase = kNewRun;
    } else if (phase == kNewRun && c.passCount == 1 && calculationsDone) {
      // The rows are copied now because the next pass overwrites them. The clock has not moved
      // since the restart, so they still hold 32 / 10 = 3.2, cut to 3, and 2 / 10 = .2.
      ratesAfterFirstPassOfNewRun = rig.console.rowText(11) + "|" + rig.console.rowText(13);
      countsAfterFirstPassOfNewRun = rig.console.rowText(10) + "|" + rig.console.rowText(12);
      EXPECT_EQ(c.elapsedSeconds, 0);
      rig.clock.advance(2 * 100);  // pass 2 of the new run: 32 calcs, 2 passes in 2 s
    } else if (phase == kNewRun && c.passCount == 2 && !stopAsked) {
      stopAsked = true;
      rig.menuHere("1");
    }
  });
  {
    HangGuard dog("the run");
    driver.run();
  }

  EXPECT_EQ(rig.host.endStatus, 0);
  EXPECT_EQ(countsAfterFirstPassOfNewRun, "  # of Calcs: 16  (completed)|Current Pass: 1");
  EXPECT_EQ(ratesAfterFirstPassOfNewRun, "  Calc. Rate: 3  calcs/sec.|   Pass Rate: .2      passes/sec.");
  // 32 calculations and 2 passes in 2 seconds give 16 and 1, and ending the run leaves both rows
  // standing.
  EXPECT_EQ(rig.console.rowText(11), "  Calc. Rate: 16  calcs/sec.");
  EXPECT_EQ(rig.console.rowText(13), "   Pass Rate: 1       passes/sec.");
}

}  // namespace
}  // namespace kaldo
