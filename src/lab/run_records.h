// The records a verifying run leaves in the system log, one line each of
// key=value fields (doc/records.md; values without blanks; moments as local
// YYYY-MM-DDThh:mm:ss, as the screen's clock texts give them):
//
//   event=start host= version= cpus= cpu= start= end= checks= cross_every=
//               reference_every= [cross_off=]
//   event=restart start= end= checks= errors=            (a restart from the menu)
//   event=digest at= elapsed= digest_cpu= model= build= libc= count= digest=
//   event=hourly at= elapsed= passes= evaluations_per_second= checks= errors=
//                check_faults= unchecked= dropped=
//   event=error kind=repeat|cross|reference|digest at= elapsed= pass= calculation=
//               cpu= check_cpu= suspect= value= check= [third= third_cpu=]
//               [reference= bound=] operands= errors= check_faults= unrecorded=
//   event=check_fault  (the same fields; the suspect is the checking CPU)
//   event=error kind=block at= elapsed= pass= calculation= cpu= check_cpu= suspect=-
//               element= before= value= sum= held= errors= check_faults= unrecorded=
//   event=end how=end_moment|operator|signal [signal=] at= elapsed= passes=
//             evaluations_per_second= checks= errors= check_faults= unchecked= dropped= exit=
//
// A CPU is its number, `-` where it is not known (the run not pinned, a thread
// that moved during the evaluation) or, for a suspect, not decided. Floating
// values are C99 hexadecimal floats, exact to the bit (80-bit values as long
// doubles). The first ten errors each get a record, and the first ten check
// faults; after them at most one of each a minute (of the run's clock), whose
// `unrecorded` counts those since the previous one. An hourly record follows
// each full hour of a run's elapsed time.
//
// Everything runs on the run's thread and only formats into a buffer on the
// stack and posts it: nothing here waits for the log.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "lab/check_finding.h"
#include "lab/machine_posix.h"
#include "lab/record_log.h"
#include "run/run_counters.h"
#include "workload/calc_kernel.h"

namespace kaldo {

class RunRecords {
 public:
  static constexpr int kFreeErrorRecords = 10;
  static constexpr double kErrorRecordGap = 60;  // seconds
  static constexpr double kHour = 3600;          // seconds

  struct Tally {
    std::uint64_t checks = 0;       // calculations evaluated a second time and compared
    std::uint64_t errors = 0;       // this instance's: they decide its exit status 3
    std::uint64_t checkFaults = 0;  // checks of this instance's work that found the checking CPU wrong
    std::uint64_t unchecked = 0;    // samples dropped before they were checked
  };
  // What the start record says about the checks.
  struct Checks {
    std::string names = "repeat,block";  // comma-separated, as doc/records.md lists them
    std::uint32_t crossEvery = 1024;     // one calculation in this many is evaluated again
    std::uint64_t referenceEvery = 0;    // one in this many against the reference; 0: none
    std::string crossOff;                // why the cross-core check is off; empty when it is on
    int cpu = kUnknownCpu;               // the CPU the run's thread is pinned to
  };
  enum class Ending { EndMoment, Operator, Signal };
  using Operands = CalcKernel::Operands;

  RunRecords(RecordLog& log, Machine machine);

  // Before the first runSetUp.
  void describeChecks(Checks checks) { checks_ = std::move(checks); }
  void runSetUp(const RunCounters& c, const Tally& tally);
  void passEnded(const RunCounters& c, const Tally& tally);
  // A check found a calculation wrong: an error of this instance, or a
  // check_fault when the suspect is the checking CPU.
  void checkFinding(const RunCounters& c, const CheckFinding& finding, const Tally& tally);
  void blockError(const RunCounters& c, int cpu, double before, double value, double sum, double held,
                  const Tally& tally);
  // The known-answer digest of KnownAnswer::kCount sets, evaluated on `cpu`.
  void digest(const RunCounters& c, std::uint64_t digest, int cpu, int count);
  // `c` is nullptr when the program ends before its first run setup.
  void ended(Ending how, int signo, const RunCounters* c, const Tally& tally, int exitStatus);
  // Gives the writer up to `bound` to pass on what was posted.
  bool flush(std::chrono::milliseconds bound) { return log_.drain(bound); }

 private:
  class Line;
  // The first ten records of a kind, then at most one a minute.
  struct Limiter {
    int records = 0;
    double lastAt = 0;
    std::uint64_t unrecorded = 0;
  };
  // Whether this one gets a record; counts it as unrecorded if not.
  bool recordDue(Limiter& limiter, const RunCounters& c);
  void errorHead(Line& line, const char* event, const char* kind, const RunCounters& c);
  void errorTail(Line& line, Limiter& limiter, const Tally& tally);
  void counts(Line& line, const Tally& tally);

  RecordLog& log_;
  Machine machine_;
  Checks checks_;
  bool started_ = false;
  double hoursRecorded_ = 0;
  Limiter errorLimiter_;
  Limiter faultLimiter_;
};

}  // namespace kaldo
