// Sequence tests of the run driver: whole runs with a stepping fake clock, the
// end test, the counts of a pass and the order of the run setup, all read back
// from the screen model and the counters. The menu is brought up through the
// poll-point probe; every run is guarded so that a wait that never ends fails.
#include "run/run_driver.h"

#include <gtest/gtest.h>

#include "support/hang_guard.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "run/test_schedule.h"
#include "support/driver_fixture.h"
#include "support/test_rig.h"

namespace kaldo {
namespace {


constexpr std::int64_t kSecond = 100;  // clock steps are in hundredths

using RunDriverTest = DriverFixture;

// ---------------------------------------------------------------------------
// A run that meets its end second ends by itself.

struct EndCase {
  const char* name;
  ClockReading start;     // the reading that becomes startText
  const char* startText;
  const char* endText;
};
void PrintTo(const EndCase& k, std::ostream* os) { *os << k.name; }

class RunDriverEnd : public RunDriverTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RunDriverEnd, EndsByItselfInTheEndSecondWithFinalStatusOnScreen) {
  const EndCase& k = GetParam();
  startAt(k.start, 100 * kSecond);  // 864 passes later a reading lands exactly on the end second
  run();

  EXPECT_EQ(rig.host.endStatus, 0);
  EXPECT_EQ(rig.host.keyboardStarts, 1);
  EXPECT_EQ(c().startText.view(), k.startText);
  EXPECT_EQ(c().endText.view(), k.endText);
  EXPECT_EQ(c().currentText, c().endText);
  EXPECT_EQ(c().passCount, 864);
  EXPECT_EQ(rig.clock.reads(), 2 + 864) << "two readings in the setup, then one per pass";

  // The final status stays; rows 20 to 23 are blank, the cursor waits on row 23.
  EXPECT_EQ(row(1), "KALDO Burn-In Test Program v.1.21");
  EXPECT_EQ(row(4), std::string("  Time Start: ") + k.startText);
  EXPECT_EQ(row(5), std::string("    Time End: ") + k.endText);
  EXPECT_EQ(row(6), std::string("Current Time: ") + k.endText);
  EXPECT_EQ(row(7), "Elapsed Time: 24 hr(s)  0 min(s)  0 sec(s)");
  // " 100 " over the " 99.884 " of the pass before: its "84 " stays.
  EXPECT_EQ(row(8), "               100 84  completed");
  EXPECT_EQ(row(10), "  # of Calcs: 13824  (completed)");
  EXPECT_EQ(row(11), "  Calc. Rate: 0  calcs/sec.");
  EXPECT_EQ(row(12), "Current Pass: 864");
  EXPECT_EQ(row(13), "   Pass Rate: .01     passes/sec.");
  EXPECT_EQ(row(15).rfind("Sample value: ", 0), 0u) << row(15);
  EXPECT_EQ(row(17), "Filling into 256K memory block ...  110592 bytes");
  EXPECT_EQ(row(18), "Flushing out 256K memory block ...  145408 bytes");
  for (int r = 20; r <= 23; ++r) EXPECT_EQ(row(r), "") << "row " << r;
  EXPECT_EQ(rig.console.cursorRow(), 23);
  EXPECT_EQ(rig.console.cursorColumn(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    RunDriver, RunDriverEnd,
    ::testing::Values(EndCase{"Evening", {1994, 7, 4, 23, 15, 9, 0}, "07-04-1994   23:15:09", "07-05-1994   23:15:09"},
                      // The last half second of a day reads 24:00:00, and so does the end moment.
                      EndCase{"LastHalfSecondOfDay", {1994, 7, 4, 23, 59, 59, 60}, "07-04-1994   24:00:00",
                              "07-05-1994   24:00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunDriverTest, FirstPassBeginningInEndSecondIsTheLastAndRunsItsCalculations) {
  // Readings 0.4 s apart; once pass 3 has read it, the clock jumps to 2 s before the end.
  startAt({1994, 7, 4, 23, 15, 9, 0}, 40);
  rig.probeEachPoll([&](long) {
    if (c().passCount == 3 && rig.clock.current().day == 4)
      rig.clock.set({1994, 7, 5, 23, 15, 7, 0});
  });
  run();

  // Pass 4 reads :07.00, 5 :07.40, 6 :07.80 (:08), 7 :08.20, 8 :08.60 (:09, the end second).
  EXPECT_EQ(rig.host.endStatus, 0);
  EXPECT_EQ(c().passCount, 8);
  EXPECT_EQ(c().currentText.view(), "07-05-1994   23:15:09");
  EXPECT_EQ(rig.clock.reads(), 2 + 8) << "the pass at :09.00 that would also begin in the end second never starts";
  // The ending pass ran all eight calculations and the block advance.
  EXPECT_EQ(c().calcIndex, 9);
  EXPECT_EQ(c().blockIndex, 8);
  EXPECT_NE(driver.results()[8], 0);
  EXPECT_EQ(row(17), "Filling into 256K memory block ...  1024 bytes");
}

TEST_F(RunDriverTest, EndSecondSkippedByTheClockRunsOnUntilTheOperatorExits) {
  startAt({1994, 7, 4, 23, 15, 9, 0}, 101 * kSecond);  // 855 * 101 < 86400 < 856 * 101
  bool asked = false;
  rig.probeEachPoll([&](long) {
    if (!asked && c().passCount == 900) {
      asked = true;
      rig.pressF10();  // through the keyboard side, as the operator would
      rig.pressChar('1');
    }
  });
  run();

  EXPECT_EQ(rig.host.endStatus, 0);
  EXPECT_EQ(c().passCount, 900);
  EXPECT_EQ(c().elapsedSeconds, 900 * 101);
  EXPECT_GT(c().percentCompleted, 100.0f);
  EXPECT_EQ(row(7), "Elapsed Time: 25 hr(s)  15 min(s)  0 sec(s)");
  EXPECT_EQ(row(8), "               105.208 completed");
  for (int r = 20; r <= 23; ++r) EXPECT_EQ(row(r), "") << "row " << r;
  EXPECT_TRUE(cursorAt(23, 1));
}

TEST_F(RunDriverTest, ChoiceMadeInTheLastPassIsOverriddenByTheEndTest) {
  startAt({1994, 7, 4, 23, 15, 9, 0}, 100 * kSecond);
  bool asked = false;
  rig.probeEachPoll([&](long) {
    if (!asked && c().passCount == 864) {
      asked = true;
      menuHere("3x");  // x would end an information screen
    }
  });
  run();

  EXPECT_EQ(rig.host.endStatus, 0);
  EXPECT_EQ(c().menuChoice, 3);
  EXPECT_EQ(c().passCount, 864);
  EXPECT_EQ(row(5), "    Time End: 07-05-1994   23:15:09") << "the information screen never came";
  EXPECT_EQ(rig.console.pollKey(), KeyText::character('x'));
}

// ---------------------------------------------------------------------------
// What one pass does.

TEST_F(RunDriverTest, EveryPassCountsSixteenReadsTheClockOnceAndLeavesResultZeroAlone) {
  // Readings 0.1 s apart from a whole second: passes 1 to 4 read the start second.
  startAt({1994, 7, 4, 23, 15, 9, 0}, 10);
  constexpr int kPasses = 50;
  int checked = 0;
  std::int16_t lastCalcIndex = 0;
  std::string rateRowsAfterPass4;
  rig.probeEachPoll([&](long) {
    // The first poll point after a pass's eighth calculation.
    const bool calculationsDone = c().calcIndex == 9 && lastCalcIndex != 9;
    lastCalcIndex = c().calcIndex;
    if (!calculationsDone) return;
    ++checked;
    EXPECT_EQ(c().calcCount, 16 * c().passCount);
    EXPECT_EQ(rig.clock.reads(), 2 + c().passCount);
    EXPECT_EQ(driver.results()[0], 0) << "results element 0 is never used";
    EXPECT_NE(driver.results()[1], 0);
    if (c().passCount <= 4) {
      EXPECT_EQ(c().elapsedSeconds, 0);
      EXPECT_EQ(c().calcRate, 0);
      EXPECT_EQ(c().passRate, 0);
    }
    if (c().passCount == 4) rateRowsAfterPass4 = row(11) + "|" + row(13);
    if (c().passCount == 5) {
      EXPECT_EQ(c().elapsedSeconds, 1) << "pass 5 reads :09.50, the next second";
    }
    if (c().passCount == kPasses) menuHere("1");
  });
  run();

  EXPECT_EQ(checked, kPasses);
  EXPECT_EQ(rateRowsAfterPass4, "  Calc. Rate: 0  calcs/sec.|   Pass Rate: 0       passes/sec.");
  EXPECT_EQ(c().passCount, kPasses);
  EXPECT_EQ(rig.host.endStatus, 0);
}

// A clock that notes how deep in the stack each reading is asked for; the
// driver reads it at the same step of every pass.
class StackDepthClock : public Clock {
 public:
  explicit StackDepthClock(FakeClock& inner) : inner_(inner) {}
  ClockReading now() override {
    volatile char marker = 0;
    const auto here = reinterpret_cast<std::uintptr_t>(&marker);
    ++reads;
    if (reads > 2 && reads <= 12) earliest = std::min(earliest, here);  // passes 1 to 10
    if (reads > 2) deepest = std::min(deepest, here);
    return inner_.now();
  }
  int reads = 0;
  std::uintptr_t earliest = UINTPTR_MAX;
  std::uintptr_t deepest = UINTPTR_MAX;

 private:
  FakeClock& inner_;
};

TEST_F(RunDriverTest, DayOfHundredThousandPassesEndsByItselfWithoutGrowingTheStack) {
  // 0.86 s a reading: pass 100465 reads 0.10 s before the end moment, which rounds to the end second.
  startAt({1994, 7, 4, 23, 15, 9, 0}, 86);
  StackDepthClock clock(rig.clock);
  RunDriver longRun(rig.steps, rig.trap, clock, rig.host);
  {
    HangGuard dog("the day of 100465 passes");
    longRun.run();
  }

  EXPECT_EQ(rig.host.endStatus, 0);
  EXPECT_EQ(longRun.counters().passCount, 100465);
  EXPECT_EQ(longRun.counters().currentText, longRun.counters().endText);
  EXPECT_EQ(clock.deepest, clock.earliest) << "the clock of a late pass is read " << (clock.earliest - clock.deepest)
                                           << " bytes deeper in the stack than in the first passes";
}

// ---------------------------------------------------------------------------
// Run setup order.

struct SetupMenuCase {
  const char* name;
  int pollAfterDrawing;   // 1: in front of the setup's second reset; 2: in front of the pass's first step
  double passesOfNewRun;  // at the program's end
};
void PrintTo(const SetupMenuCase& k, std::ostream* os) { *os << k.name; }

class RunDriverSetup : public RunDriverTest, public ::testing::WithParamInterface<SetupMenuCase> {};

TEST_P(RunDriverSetup, ChoiceOfAMenuDuringSetupIsDroppedByTheSecondReset) {
  const SetupMenuCase& k = GetParam();
  enum { kFirstRun, kRestarting, kNewRun } phase = kFirstRun;
  int pollsAfterDrawing = 0;
  bool stopAsked = false;
  rig.probeEachPoll([&](long) {
    if (phase == kFirstRun && c().passCount == 1) {
      menuHere("2");
      phase = kRestarting;
    } else if (phase == kRestarting && c().calcCount == 0 && cursorAt(21, 1) && trapOn()) {
      // Cursor behind the F10 hint: drawFixedText is done.
      if (++pollsAfterDrawing == k.pollAfterDrawing) {
        menuHere("1");
        phase = kNewRun;
      }
    } else if (phase == kNewRun && !stopAsked && c().passCount == 2) {
      stopAsked = true;
      menuHere("1");
    }
  });
  run();

  EXPECT_EQ(phase, kNewRun);
  EXPECT_EQ(rig.host.endStatus, 0);
  EXPECT_EQ(c().passCount, k.passesOfNewRun);
}

INSTANTIATE_TEST_SUITE_P(
    RunDriver, RunDriverSetup,
    ::testing::Values(SetupMenuCase{"BeforeSecondResetIsDropped", 1, 2},
                      SetupMenuCase{"AfterSecondResetExitsAtPassTop", 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kaldo
