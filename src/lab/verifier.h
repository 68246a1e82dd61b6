// kaldo --verify: a run that checks itself and gives a verdict.
//
// On the run's thread: one calculation in checkEvery is a sample: its eight
// draws are evaluated to the 80-bit value (the double of which is the step's
// result, exactly what CalcKernel::calculate gives), the CPU is read before
// and after, and the sample goes to the checker (checker.h), which evaluates
// it again on another CPU of the run's kind (or the same one, when there is no
// other) and, one sample in referenceEvery, against the reference; the run's
// thread neither waits for it nor allocates, locks or makes a system call for
// it. Every block step checks here that the element held 0 before the add and
// holds the sum after the store. At the start and after every hourly record
// the run's thread also evaluates the known-answer stream (known_answer.h),
// KnownAnswer::kStep sets at the end of a pass, and records its digest.
//
// The checker's findings come back at the end of a pass and are recorded: a
// finding whose suspect is the checking CPU (this instance's value was
// confirmed) is a check fault, counted apart; any other is an error. Errors
// decide the exit status (0, 3 or 4 below) however the run ended, a signal
// from another process included (the end record keeps the signal); the run
// goes on after them. Uncorrected errors that the machine's own counters
// report during the run (machine checks, EDAC) are errors too.
//
// The screen and the steps stay the described ones.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "lab/check_finding.h"
#include "lab/checker.h"
#include "lab/cpu_placement.h"
#include "lab/cpu_topology.h"
#include "lab/known_answer.h"
#include "lab/run_records.h"
#include "platform/program_end_listener.h"
#include "run/run_observer.h"
#include "workload/calc_kernel.h"

#ifndef KALDO_CHECK_EVERY
#define KALDO_CHECK_EVERY 2048
#endif

namespace kaldo {

class Verifier : public RunObserver, public ProgramEndListener {
 public:
  static constexpr int kExitPassed = 0;   // the end moment reached, no error
  static constexpr int kExitErrors = 3;   // at least one error, however the run ended
  static constexpr int kExitStopped = 4;  // the operator's exit before the end moment, no error
  // One calculation in this many is a sample, evaluated again by the checker:
  // with the reference below, the checker then takes about 0.15 % of a core
  // (README, Performance). A build may set another for measuring
  // (cmake -DKALDO_CHECK_EVERY=1).
  static constexpr std::uint32_t kCheckEvery = KALDO_CHECK_EVERY;
  // One sample in this many is also compared with the reference: at 2048 and
  // 32, one calculation in 65536, some 4.4 a second at 50 to 100 microseconds
  // each, under 0.05 % of a CPU (README, "What the checks find").
  static constexpr std::uint32_t kReferenceEvery = 32;
  // How long the end waits for the checker's last round, and for the last
  // records to reach the log.
  static constexpr std::chrono::milliseconds kFinishBound{1000};
  // A signal's end waits for no round of the checker: the terminal's reader
  // ends the process two seconds after the signal, and the end's health
  // reading and last records need that time; what the checker has found by
  // then counts.
  static constexpr std::chrono::milliseconds kSignalFinishBound{0};
  static constexpr std::chrono::milliseconds kFlushBound{1000};

  // The expression as a pure function of its operands, to the 80-bit value.
  // A seam for tests: a faulty one stands in for a faulty machine.
  using Evaluation = long double (*)(const CalcKernel::Operands&);

  struct Settings {
    std::uint32_t checkEvery = kCheckEvery;
    std::uint32_t referenceEvery = kReferenceEvery;  // 0: no reference
    Evaluation evaluation = &CalcKernel::burnInExtended;
    CpuTopology topology;                // the CPUs the process may use and their kinds
    int runCpu = kUnknownCpu;            // --cpu: the run's thread is pinned here at its setup
    CpuPlacement* runPlacement = nullptr;    // the run's thread's (required)
    CpuPlacement* checkPlacement = nullptr;  // the checker's (required)
    bool checkerThread = true;  // false (tests): the checker's rounds are the caller's, checker().round()
  };

  Verifier(RunRecords& records, Settings settings);

  void runSetUp(const RunCounters& counters) override;
  double calculate(CalcKernel& kernel, const RunCounters& counters) override {
    if (--countdown_ != 0) [[likely]]
      return kernel.calculate();
    return sample(kernel, counters);
  }
  void addValue(MemoryBlock& block, const RunCounters& counters, double value) override;
  void passEnded(const RunCounters& counters) override;
  int exitStatus(const RunCounters& counters, bool endMomentReached) override;
  int programEnding(int status, int signo) override;
  int forcedEndStatus(int status) const override;

  // The counts as of the last pass's end (or the end).
  const RunRecords::Tally& tally() const { return tally_; }
  Checker& checker() { return checker_; }

 private:
  double sample(CalcKernel& kernel, const RunCounters& counters);
  void checkInline(const CheckSample& s);
  void beginDigest(bool atStart);
  void digestStep();
  void takeFindings(const RunCounters& counters);
  void refreshTally();
  bool erred() const;
  void describeChecks();

  RunRecords& records_;
  const std::uint32_t checkEvery_;
  const Evaluation evaluation_;
  const int runCpu_;
  CpuPlacement& runPlacement_;
  std::uint32_t countdown_;
  std::uint64_t serial_ = 0;
  Checker checker_;
  RunRecords::Tally tally_;
  std::uint64_t ownErrors_ = 0;     // found on the run's thread: block steps, inline repeats
  std::atomic<bool> ownErred_{false};  // the same, for an end forced from another thread
  std::uint64_t ownChecks_ = 0;     // inline repeats (no checker thread)
  std::uint64_t fullQueue_ = 0;     // samples the checker's full queue did not take
  const RunCounters* counters_ = nullptr;
  const bool checkerThread_;
  bool started_ = false;     // the run's thread pinned and the checker started
  bool setUpBefore_ = false;
  bool endRecorded_ = false;

  // The known-answer stream: at the start (its values kept for the checker) and hourly.
  KnownAnswer digest_;
  bool digesting_ = false;
  bool digestIsStart_ = false;
  int digestCpu_ = kUnknownCpu;
  std::uint64_t digestHours_ = 0;  // the hourly records a digest was begun for
  std::unique_ptr<long double[]> startValues_;
};

}  // namespace kaldo
