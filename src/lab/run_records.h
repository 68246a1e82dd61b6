// The records a verifying run leaves (doc/records.md is their contract):
// start, machine, digest, hourly, error, check_fault, restart and end, each
// with the fields every
// record carries (event, seq, host, instance, cpu), built here as a Record and
// posted to the record log, which writes it to the system log and the result
// file.
//
// Time: every elapsed time, the hourly records and the error-record limit go
// by the monotonic clock (RecordClock), so that neither a step of the wall
// clock nor a change to or from summer time moves them; the wall clock only
// names moments. The record log's writer raises a tick once a second; only at
// a tick does passEnded read the clock, to see whether an hour is due.
//
// Counts: `passes`, `checks` and `errors` count every run of the program;
// `run_passes` and `run_elapsed` the current run, numbered by `run` (1 the
// first, one more at each restart from the menu).
//
// Everything runs on the run's thread and only formats into a buffer on the
// stack and posts it: nothing here waits for the log, except the end
// (finalHealth and flush), which waits a bounded while after the run.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "lab/check_finding.h"
#include "lab/health_source.h"
#include "lab/machine_description.h"
#include "lab/machine_posix.h"
#include "lab/record_clock.h"
#include "lab/record_log.h"
#include "run/run_counters.h"
#include "workload/calc_kernel.h"

namespace kaldo {

class RunRecords {
 public:
  static constexpr int kFreeErrorRecords = 10;
  static constexpr double kErrorRecordGap = 60;  // seconds, monotonic
  static constexpr double kHour = 3600;          // seconds, monotonic
  static constexpr int kEvaluationsPerPass = 8;

  struct Tally {
    std::uint64_t checks = 0;       // evaluations checked again and compared
    std::uint64_t errors = 0;       // this instance's errors found by the checks
    std::uint64_t checkFaults = 0;  // checks of this instance's work that found the checking CPU wrong
    std::uint64_t unchecked = 0;    // samples dropped before they were checked (a full queue)
  };
  enum class Ending { EndMoment, Operator, Signal };
  using Operands = CalcKernel::Operands;

  // A block step that did not read back what it stored.
  struct BlockError {
    double before = 0, value = 0, sum = 0, held = 0;
  };

  // A known-answer digest over a fixed operand stream (doc/records.md, `digest`).
  struct Digest {
    int cpu = -1;             // where it was evaluated
    std::uint64_t count = 0;  // operand sets evaluated
    std::uint64_t value = 0;  // written as 16 hex digits
  };

  struct Settings {
    // What the start record says of the checks; the verifier may set them
    // anew at its first run setup (describeChecks), when it knows which it
    // could start.
    std::uint32_t repeatEvery = 1024;   // one calculation in this many again on its own CPU; 0: no field
    std::uint32_t crossEvery = 0;       // on another CPU; 0: no such check, no field
    std::uint32_t referenceEvery = 0;   // against the reference; 0: none
    std::string crossOff;               // why the cross-core check is off; empty: it is on (or absent)
    std::string checks = "repeat,block";
    std::string logFile;                // the result file's path, empty without one
    MachineDescription description;
    HealthSource* health = nullptr;     // the one the record log reads; none: no health fields
    long pid = 0;
  };

  RunRecords(RecordLog& log, RecordClock& clock, Machine machine, Settings settings);

  // Before the first runSetUp: which checks are on, for the start record
  // (Settings' fields of the same names).
  void describeChecks(std::string checks, std::uint32_t repeatEvery, std::uint32_t crossEvery,
                      std::uint32_t referenceEvery, std::string crossOff);
  // Whether the machine's health counters are read (the "health" check).
  bool readsHealth() const { return settings_.health != nullptr; }
  // After every run setup: the start and machine records (the first), a
  // restart record (the others).
  void runSetUp(const RunCounters& c, const Tally& tally);
  // After every pass: one store and, once a second, a look at the clock.
  void passEnded(const RunCounters& c, const Tally& tally) {
    runPasses_ = c.passCount;
    if (log_.takeTick()) [[unlikely]]
      tick(c, tally);
  }
  // What a check found: an error of this instance, or a check_fault when the
  // suspect is the checking CPU and this instance's value was confirmed.
  void checkFinding(const RunCounters& c, const CheckFinding& finding, const Tally& tally);
  void blockError(const RunCounters& c, const BlockError& error, const Tally& tally);
  // The digest record (on the run's thread, or any one thread at a time that
  // owns the records then).
  void digest(const Digest& digest);
  // The end: a fresh health reading (bounded wait), whose new uncorrected
  // errors are recorded and counted. Call before the end's verdict.
  void finalHealth(const RunCounters* c, const Tally& tally);
  // Hourly records posted so far (a known-answer digest follows each).
  std::uint64_t hoursRecorded() const { return hoursRecorded_; }
  // Uncorrected machine errors recorded so far: errors of this instance too.
  std::uint64_t healthErrors() const { return healthErrors_; }
  // `c` is nullptr when the program ends before its first run setup.
  void ended(Ending how, int signo, const RunCounters* c, const Tally& tally, int exitStatus);
  // The CPU the run is pinned to, -1 when it is not.
  int cpu() const { return machine_.cpu; }
  // Gives the writer up to `bound` to pass on what was posted.
  bool flush(std::chrono::milliseconds bound) { return log_.drain(bound); }

 private:
  // A record of `event` with the fields every record has; `cpu` for the
  // common field where it is not the pinned CPU (a finding's).
  Record begin(const char* event) { return begin(event, machine_.cpu); }
  Record begin(const char* event, int cpu);
  void tick(const RunCounters& c, const Tally& tally);
  void hourly(const RunCounters& c, const Tally& tally, double now);
  void recordHealthErrors(const RunCounters* c, const Tally& tally);
  // The first ten records of a kind (errors, check faults), then at most one a minute.
  struct Limiter {
    int records = 0;
    double lastAt = 0;
    std::uint64_t unrecorded = 0;
  };
  // Whether this one gets a record; counts it as unrecorded if not.
  bool recordDue(Limiter& limiter, double now);
  // kind, at, elapsed, run, pass and (when not negative) calculation.
  void errorHead(Record& r, const char* kind, double pass, int calculation, double now);
  void findingFields(Record& r, const CheckFinding& finding);
  void errorTail(Record& r, Limiter& limiter, const Tally& tally);
  void cpuField(Record& r, const char* key, int cpu);
  double passes() const { return passesBefore_ + runPasses_; }
  std::uint64_t errors(const Tally& tally) const { return tally.errors + healthErrors_; }
  double rate(double evaluations, double seconds) const;

  RecordLog& log_;
  RecordClock& clock_;
  const Machine machine_;
  Settings settings_;  // the checks' fields set anew by describeChecks, the rest as given
  std::string cpuText_;  // the `cpu` field: the number, or "-"
  bool started_ = false;
  int run_ = 0;
  double startedAt_ = 0;      // monotonic, the first run's setup
  double runStartedAt_ = 0;   // monotonic, this run's setup
  double passesBefore_ = 0;   // passes of the runs before this one
  double runPasses_ = 0;      // this run's, as of its last pass
  std::uint64_t hoursRecorded_ = 0;
  double lastHourAt_ = 0;     // monotonic, the last hourly record (or the start)
  double lastHourPasses_ = 0;
  Limiter errorLimiter_;
  Limiter faultLimiter_;
  std::uint64_t healthErrors_ = 0;
  std::uint64_t recordedUncorrected_[2] = {0, 0};  // per HealthSource::Kind
};

}  // namespace kaldo
