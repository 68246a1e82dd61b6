// The system's only main loop and the owner of all run state.
//
// Program start allocates `results` and the memory block, then run setups and
// passes follow in their fixed order of steps until the end test finds the end
// moment or the operator's menu choice leads to the exit. Every step has a poll
// point in front, so the F10 menu can come up between any two steps; the driver
// looks at menuChoice only at the top of a pass, in the order 1, 2, 3.
#pragma once

#include <memory>

#include "console/status_screen.h"
#include "console/steps.h"
#include "operator/info_screen.h"
#include "operator/key_trap.h"
#include "operator/operator_menu.h"
#include "run/clock.h"
#include "run/host.h"
#include "run/run_counters.h"
#include "run/run_observer.h"
#include "run/time_text_memo.h"
#include "workload/calc_kernel.h"
#include "workload/memory_block.h"

namespace kaldo {

class RunDriver {
 public:
  static constexpr int kResults = 9;           // indexes 0 to 8; 0 is never used
  static constexpr int kCalculationsPerPass = 8;
  static constexpr double kCountedPerPass = 16;  // the calculation count grows by 16 a pass

  RunDriver(Steps& steps, KeyTrap& trap, Clock& clock, Host& host);

  // Program start, then run setups and passes. Never returns in the program:
  // it ends inside exitProgram. Returns only when a test's host does.
  void run();

  // A verifying run's checks and records; none (nullptr) in the plain program.
  void setObserver(RunObserver* observer) { observer_ = observer; }

  const RunCounters& counters() const { return counters_; }
  const double* results() const { return results_.get(); }
  const MemoryBlock* block() const { return block_.get(); }

 private:
  enum class Next { Pass, Setup, Info, Exit, EndMoment };

  bool allocate();
  void setUpRun();
  Next runPass();
  void calculation();
  void exitProgram(bool endMomentReached);

  struct FreeDeleter { void operator()(double* p) const; };

  Steps& steps_;
  KeyTrap& trap_;
  Clock& clock_;
  Host& host_;
  RunCounters counters_;
  std::unique_ptr<double[], FreeDeleter> results_;
  std::unique_ptr<MemoryBlock> block_;
  CalcKernel kernel_;
  TimeTextMemo timeText_;  // the pass's clock text and its seconds
  StatusScreen status_;
  OperatorMenu menu_;
  InfoScreen info_;
  RunObserver* observer_ = nullptr;
};

}  // namespace kaldo
