// A whole program on the test rig: the run driver with its screen model, trap,
// keyboard side and fake clock, plus what sequence tests ask of it at a poll
// point (the counters, the trap's state, the cursor, a menu brought up here).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "run/run_driver.h"
#include "support/hang_guard.h"
#include "support/test_rig.h"

namespace kaldo {

class DriverFixture : public ::testing::Test {
 protected:
  const RunCounters& c() const { return driver.counters(); }
  bool trapOn() const { return rig.trap.state() == KeyTrap::State::On; }
  bool cursorAt(int row, int column) const {
    return rig.console.cursorRow() == row && rig.console.cursorColumn() == column;
  }
  // Brings up the menu at this poll point, with `keys` already typed for it.
  void menuHere(std::string_view keys) { ASSERT_TRUE(rig.menuHere(keys)); }
  // The clock is set so that its second reading, the run's start text, is `start`.
  void startAt(const ClockReading& start, std::int64_t step) {
    rig.clock.set(FakeClock::shifted(start, -step));
    rig.clock.setStep(step);
  }
  void run() {
    HangGuard dog("the run");
    driver.run();
  }
  std::string row(int r) const { return rig.console.rowText(r); }

  TestRig rig;
  RunDriver driver{rig.steps, rig.trap, rig.clock, rig.host};
};

}  // namespace kaldo
