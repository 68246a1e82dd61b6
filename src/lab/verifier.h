// kaldo --verify: a run that checks itself and gives a verdict.
//
// Every checkEvery-th calculation is evaluated a second time from the same
// eight operands and the two values compared bit for bit: the x87 evaluation
// is deterministic, so any difference is a fault of the machine. Every block
// step checks that the element held 0 before the add and holds the sum after
// the store. A difference is an error: it is counted and recorded, and the run
// goes on. The exit status then says how it went (0, 3 or 4 below); errors
// decide it however the run ended, a signal from another process included
// (the end record keeps the signal). Uncorrected errors that the machine's own
// counters report during the run (machine checks, EDAC) are errors too.
//
// The screen and the steps stay the described ones: the value shown is the
// first evaluation, which is what CalcKernel::calculate gives.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "lab/run_records.h"
#include "platform/program_end_listener.h"
#include "run/run_observer.h"
#include "workload/calc_kernel.h"

#ifndef KALDO_CHECK_EVERY
#define KALDO_CHECK_EVERY 1024
#endif

namespace kaldo {

class Verifier : public RunObserver, public ProgramEndListener {
 public:
  static constexpr int kExitPassed = 0;   // the end moment reached, no error
  static constexpr int kExitErrors = 3;   // at least one error, however the run ended
  static constexpr int kExitStopped = 4;  // the operator's exit before the end moment, no error
  // One calculation in this many is checked: the second evaluation then costs
  // about 0.1 % of the load (measured side by side; see the README). A build
  // may set another for measuring (cmake -DKALDO_CHECK_EVERY=1).
  static constexpr std::uint32_t kCheckEvery = KALDO_CHECK_EVERY;
  // How long the end waits for the last records to reach the log.
  static constexpr std::chrono::milliseconds kFlushBound{1000};

  // The expression as a pure function of its operands. A seam for tests: a
  // faulty one stands in for a faulty machine.
  using Evaluation = double (*)(const RunRecords::Operands&);

  explicit Verifier(RunRecords& records, std::uint32_t checkEvery = kCheckEvery,
                    Evaluation evaluation = &CalcKernel::burnIn);

  void runSetUp(const RunCounters& counters) override;
  double calculate(CalcKernel& kernel, const RunCounters& counters) override;
  void addValue(MemoryBlock& block, const RunCounters& counters, double value) override;
  void passEnded(const RunCounters& counters) override;
  int exitStatus(const RunCounters& counters, bool endMomentReached) override;
  int programEnding(int status, int signo) override;
  int forcedEndStatus(int status) const override;

  const RunRecords::Tally& tally() const { return tally_; }

 private:
  RunRecords& records_;
  const std::uint32_t checkEvery_;
  const Evaluation evaluation_;
  std::uint32_t countdown_;
  RunRecords::Tally tally_;
  const RunCounters* counters_ = nullptr;
  bool endRecorded_ = false;
  // Whether an error was found, for an end forced from another thread.
  std::atomic<bool> erred_{false};

  bool erred() const;
};

}  // namespace kaldo
