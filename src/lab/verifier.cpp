#include "lab/verifier.h"

#include <bit>

#include "workload/memory_block.h"

namespace kaldo {

namespace {

// Bit for bit: -0 differs from +0, and a NaN from itself only if its bits do.
bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace

Verifier::Verifier(RunRecords& records, std::uint32_t checkEvery, Evaluation evaluation)
    : records_(records), checkEvery_(checkEvery ? checkEvery : 1), evaluation_(evaluation), countdown_(checkEvery_) {}

void Verifier::runSetUp(const RunCounters& counters) {
  counters_ = &counters;
  records_.runSetUp(counters, tally_);
}

double Verifier::calculate(CalcKernel& kernel, const RunCounters& counters) {
  if (--countdown_ != 0) [[likely]]
    return kernel.calculate();
  countdown_ = checkEvery_;
  // The same eight draws, in the same order, that calculate() would make.
  RunRecords::Operands operands;
  for (auto& d : operands) d = kernel.drawOperand();
  // Two calls through a pointer: the compiler can neither merge nor drop the second.
  const double first = evaluation_(operands);
  const double second = evaluation_(operands);
  ++tally_.checks;
  if (!sameBits(first, second)) [[unlikely]] {
    ++tally_.errors;
    erred_.store(true, std::memory_order_relaxed);
    RunRecords::CalculationError error;
    error.kind = "repeat";
    error.suspect = records_.cpu();
    error.value = first;
    error.check = second;
    error.operands = &operands;
    records_.calculationError(counters, error, tally_);
  }
  return first;
}

void Verifier::addValue(MemoryBlock& block, const RunCounters& counters, double value) {
  const MemoryBlock::Added added = block.addValue(counters.blockIndex, value);
  // Read back from memory: the store must have reached it.
  const double held = block.element(static_cast<int>(counters.blockIndex));
  if (sameBits(added.before, 0.0) && sameBits(held, added.sum)) [[likely]]
    return;
  ++tally_.errors;
  erred_.store(true, std::memory_order_relaxed);
  records_.blockError(counters, {added.before, value, added.sum, held}, tally_);
}

void Verifier::passEnded(const RunCounters& counters) { records_.passEnded(counters, tally_); }

bool Verifier::erred() const { return tally_.errors != 0 || records_.healthErrors() != 0; }

int Verifier::exitStatus(const RunCounters& counters, bool endMomentReached) {
  records_.finalHealth(&counters, tally_);
  const int status = erred() ? kExitErrors : endMomentReached ? kExitPassed : kExitStopped;
  records_.ended(endMomentReached ? RunRecords::Ending::EndMoment : RunRecords::Ending::Operator, 0, &counters,
                 tally_, status);
  endRecorded_ = true;
  return status;
}

int Verifier::programEnding(int status, int signo) {
  if (!endRecorded_ && signo != 0) {
    records_.finalHealth(counters_, tally_);
    // The errors decide, however the run ended; the end record keeps the signal.
    if (erred()) status = kExitErrors;
    records_.ended(RunRecords::Ending::Signal, signo, counters_, tally_, status);
  }
  endRecorded_ = true;
  records_.flush(kFlushBound);
  return status;
}

int Verifier::forcedEndStatus(int status) const {
  return erred_.load(std::memory_order_relaxed) ? kExitErrors : status;
}

}  // namespace kaldo
