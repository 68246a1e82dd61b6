// What a verifying run adds at the driver's steps: the checks of the
// calculation and of the block step, and the moments a record is due.
//
// Abstract so that the checks and the records live beside the driver (src/lab/)
// and the plain program has none: with no observer the driver's steps are the
// described ones, at the cost of one test of a null pointer per calculation and
// per block step. Every call is made on the run's thread and adds no poll
// point: calculate and addValue inside the step they stand for, runSetUp and
// passEnded between two steps. None may block or wait.
#pragma once

#include "run/run_counters.h"

namespace kaldo {

class CalcKernel;
class MemoryBlock;

class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // After every run setup (program start and each restart).
  virtual void runSetUp(const RunCounters& counters) = 0;
  // The calculation step: one evaluation of the expression on `kernel`'s next
  // eight draws, as CalcKernel::calculate gives it.
  virtual double calculate(CalcKernel& kernel, const RunCounters& counters) = 0;
  // The add half of the block step: adds `value` into the element at
  // counters.blockIndex, as MemoryBlock::addValue does.
  virtual void addValue(MemoryBlock& block, const RunCounters& counters, double value) = 0;
  // After a pass's last step before its end test.
  virtual void passEnded(const RunCounters& counters) = 0;
  // The exit sequence is done: the status the program ends with.
  // `endMomentReached` is false when the operator chose to exit.
  virtual int exitStatus(const RunCounters& counters, bool endMomentReached) = 0;
};

}  // namespace kaldo
