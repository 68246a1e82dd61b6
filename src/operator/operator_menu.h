// The F10 menu: runs inside a poll point, blanks rows 20 to 23, shows its three
// lines, waits for 1, 2 or 3 and stores the choice in menuChoice. It never acts
// on the choice; the driver does at the top of the next pass. Nothing of the
// screen is restored: the lines stay and the cursor is left at row 23, column 1.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/steps.h"
#include "operator/key_trap.h"
#include "run/run_counters.h"

namespace kaldo {

class OperatorMenu : public TrapHandler {
 public:
  OperatorMenu(Steps& steps, RunCounters& counters) : steps_(steps), counters_(counters) {}

  void run() override;

  // The numeric value of a key text: the decimal number after leading blanks,
  // tabs and line feeds, 0 when no digit begins there, as a 16-bit integer.
  static std::int16_t numericValueOf(std::string_view keyText);

 private:
  Steps& steps_;
  RunCounters& counters_;
  std::int16_t menuKey_ = 0;
};

}  // namespace kaldo
