// The records a verifying run leaves in the system log, one line each of
// key=value fields (values without blanks; moments as local
// YYYY-MM-DDThh:mm:ss, as the screen's clock texts give them):
//
//   event=start host= version= cpus= start= end= check_every=
//   event=restart start= end= checks= errors=            (a restart from the menu)
//   event=hourly at= elapsed= passes= evaluations_per_second= checks= errors= dropped=
//   event=error check=calculation at= elapsed= pass= calculation= first= second= operands= errors= unrecorded=
//   event=error check=block at= elapsed= pass= calculation= element= before= value= sum= held= errors= unrecorded=
//   event=end how=end_moment|operator|signal [signal=] at= elapsed= passes=
//             evaluations_per_second= checks= errors= dropped= exit=
//
// Floating values are C99 hexadecimal floats, exact to the bit. The first ten
// errors each get a record; after them at most one a minute (of the run's
// clock), whose `unrecorded` counts the errors since the previous one. An
// hourly record follows each full hour of a run's elapsed time.
//
// Everything runs on the run's thread and only formats into a buffer on the
// stack and posts it: nothing here waits for the log.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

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
    std::uint64_t checks = 0;  // calculations evaluated a second time and compared
    std::uint64_t errors = 0;
  };
  enum class Ending { EndMoment, Operator, Signal };
  using Operands = std::array<long double, CalcKernel::kOperands>;

  RunRecords(RecordLog& log, Machine machine, std::uint32_t checkEvery);

  void runSetUp(const RunCounters& c, const Tally& tally);
  void passEnded(const RunCounters& c, const Tally& tally);
  void calculationError(const RunCounters& c, const Operands& operands, double first, double second,
                        const Tally& tally);
  void blockError(const RunCounters& c, double before, double value, double sum, double held,
                  const Tally& tally);
  // `c` is nullptr when the program ends before its first run setup.
  void ended(Ending how, int signo, const RunCounters* c, const Tally& tally, int exitStatus);
  // Gives the writer up to `bound` to pass on what was posted.
  bool flush(std::chrono::milliseconds bound) { return log_.drain(bound); }

 private:
  class Line;
  // Whether this error gets a record; counts it as unrecorded if not.
  bool errorRecordDue(const RunCounters& c);
  void errorHead(Line& line, const char* check, const RunCounters& c);
  void errorTail(Line& line, const Tally& tally);

  RecordLog& log_;
  Machine machine_;
  std::uint32_t checkEvery_;
  bool started_ = false;
  double hoursRecorded_ = 0;
  int errorRecords_ = 0;
  double lastErrorRecordAt_ = 0;
  std::uint64_t unrecorded_ = 0;
};

}  // namespace kaldo
