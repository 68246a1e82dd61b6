// What goes between the run's thread and the checker: a sample of the run's
// calculations to be checked elsewhere, and what a check found wrong.
// Plain values, copied whole through the two queues.
#pragma once

#include <cstdint>
#include <limits>

#include "workload/calc_kernel.h"

namespace kaldo {

inline constexpr int kUnknownCpu = -1;

// One calculation of the run as the run's thread evaluated it.
struct CheckSample {
  CalcKernel::Operands operands{};
  long double value = 0;      // the run's 80-bit result
  double pass = 0;            // the run counters' pass and calculation at the time
  std::uint64_t serial = 0;   // samples taken before this one, dropped ones too
  std::int16_t calculation = 0;
  std::int16_t cpuBefore = kUnknownCpu;  // the run thread's CPU before the evaluation
  std::int16_t cpuAfter = kUnknownCpu;   // and after it

  // The CPU the value was computed on; unknown when the thread moved meanwhile.
  int cpu() const { return cpuBefore == cpuAfter ? cpuBefore : kUnknownCpu; }
};

// The run's known-answer digest, handed to the checker to compare with the
// other CPUs' (doc/records.md, event=digest).
struct DigestNote {
  std::uint64_t digest = 0;
  int cpu = kUnknownCpu;                // the CPU it was evaluated on; unknown when it moved
  bool atStart = false;                 // the start's, whose values follow
  const long double* values = nullptr;  // atStart: the run's KnownAnswer::kCount results
};

// A check that found two values apart, or a value away from the reference.
struct CheckFinding {
  enum class Kind : std::uint8_t { Repeat, Cross, Reference, Digest };

  Kind kind = Kind::Repeat;
  // The suspect is a CPU other than the run's, and the run's value was
  // confirmed: a fault of the checking CPU, not of this instance.
  bool checkFault = false;
  int cpu = kUnknownCpu;       // where the run's value was computed
  int checkCpu = kUnknownCpu;  // where the check's value was computed
  int suspect = kUnknownCpu;   // the CPU found wrong; unknown: undecided
  double pass = 0;             // the calculation's (a digest's: 0)
  int calculation = 0;         // a digest's: the stream's first set that differs
  long double value = 0;       // the run's
  bool hasCheck = false;
  long double check = 0;
  bool hasThird = false;
  int thirdCpu = kUnknownCpu;
  long double third = 0;       // a third evaluation that decided between the two
  bool hasReference = false;
  long double reference = 0;
  double bound = std::numeric_limits<double>::quiet_NaN();  // the reference's, relative
  CalcKernel::Operands operands{};
};

inline const char* kindName(CheckFinding::Kind kind) {
  switch (kind) {
    case CheckFinding::Kind::Repeat: return "repeat";
    case CheckFinding::Kind::Cross: return "cross";
    case CheckFinding::Kind::Reference: return "reference";
    case CheckFinding::Kind::Digest: return "digest";
  }
  return "unknown";
}

// A finding about the run's calculation `s`, checked on `checkCpu` with the
// value `check`: what every check of a calculation records alike. The caller
// adds the suspect, a third evaluation and the reference.
inline CheckFinding findingOf(CheckFinding::Kind kind, const CheckSample& s, int checkCpu, long double check) {
  CheckFinding f;
  f.kind = kind;
  f.cpu = s.cpu();
  f.checkCpu = checkCpu;
  f.pass = s.pass;
  f.calculation = s.calculation;
  f.value = s.value;
  f.hasCheck = true;
  f.check = check;
  f.operands = s.operands;
  return f;
}

}  // namespace kaldo
