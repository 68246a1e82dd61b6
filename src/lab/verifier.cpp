/*
 * Makes the checks that belong to the run's own thread and joins them with the checker's results
 * into records and an exit status. A sample leaves through checker_.offer, and what the checker
 * finds comes back in takeFindings, at the end of a pass or of the run. refreshTally merges both
 * sides' counts before a finding, a pass or a verdict is recorded. runSetUp has to come first: it
 * sets counters_, which checkInline dereferences.
 */
#include "lab/verifier.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "workload/memory_block.h"

namespace kaldo {

namespace {

// Bit for bit: -0 differs from +0, and a NaN from itself only if its bits do.
bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
// Ten bytes are the whole x87 extended value; the rest of a long double is padding with no set
// content, which could make equal values differ.
bool sameValue(long double a, long double b) { return std::memcmp(&a, &b, 10) == 0; }

Checker::Settings checkerSettings(const Verifier::Settings& s) {
  Checker::Settings c;
  c.topology = s.topology;
  c.runCpu = s.runCpu;
  c.referenceEvery = s.referenceEvery;
  c.evaluation = s.evaluation;
  c.placement = s.checkPlacement;
  return c;
}

}  // namespace

// A checkEvery of 0 becomes 1, because calculate decrements before it tests and a countdown from 0
// would wrap to 4294967295. countdown_ is initialised from checkEvery_, so it must stay declared
// after it.
Verifier::Verifier(RunRecords& records, Settings settings)
    : records_(records),
      checkEvery_(settings.checkEvery ? settings.checkEvery : 1),
      evaluation_(settings.evaluation),
      runCpu_(settings.runCpu),
      runPlacement_(*settings.runPlacement),
      countdown_(checkEvery_),
      checker_(checkerSettings(settings)),
      checkerThread_(settings.checkerThread),
      startValues_(std::make_unique<long double[]>(KnownAnswer::kCount)) {}

void Verifier::describeChecks() {
  const bool threaded = checker_.crossOff() != Checker::CrossOff::NoThread;
  const bool cross = checker_.crossOff() == Checker::CrossOff::On;
  std::string names = cross ? "cross" : "repeat";
  if (threaded && checker_.referenceEvery()) names += ",reference";
  if (threaded) names += ",digest";
  names += ",block";
  if (records_.readsHealth()) names += ",health";
  // Calculations from one reference comparison to the next: 2048 times 32 is 65536. The product is
  // taken in 64 bits and then capped, so huge settings give UINT32_MAX rather than wrap to a short
  // period.
  const std::uint64_t referenceEvery = threaded ? std::uint64_t{checkEvery_} * checker_.referenceEvery() : 0;
  records_.describeChecks(names, cross ? 0 : checkEvery_, cross ? checkEvery_ : 0,
                          static_cast<std::uint32_t>(std::min<std::uint64_t>(referenceEvery, UINT32_MAX)),
                          crossOffName(checker_.crossOff()));
}

void Verifier::runSetUp(const RunCounters& counters) {
  counters_ = &counters;
  if (!started_) {
    // The run's thread is pinned here, after the keyboard thread and the record
    // writer have started with the whole mask; the checker pins itself.
    if (runCpu_ != kUnknownCpu) runPlacement_.pinTo(runCpu_);
    if (checkerThread_) checker_.start();
    started_ = true;
  }
  // Later setups only record themselves; the checks are described and the start stream begun once.
  if (!setUpBefore_) {
    setUpBefore_ = true;
    describeChecks();
    beginDigest(true);
  }
  refreshTally();
  records_.runSetUp(counters, tally_);
}

void Verifier::beginDigest(bool atStart) {
  digest_.restart();
  digesting_ = true;
  digestIsStart_ = atStart;
  digestCpu_ = runPlacement_.currentCpu();
}

double Verifier::sample(CalcKernel& kernel, const RunCounters& counters) {
  // Reloaded for the next sample: with 2048, the 2048th calculation is sampled, then the 4096th.
  countdown_ = checkEvery_;
  CheckSample s;
  // The same eight draws, in the same order, that calculate() would make.
  for (auto& d : s.operands) d = kernel.drawOperand();
  s.cpuBefore = static_cast<std::int16_t>(runPlacement_.currentCpu());
  s.value = evaluation_(s.operands);
  s.cpuAfter = static_cast<std::int16_t>(runPlacement_.currentCpu());
  s.pass = counters.passCount;
  s.calculation = counters.calcIndex;
  s.serial = serial_++;
  // The step's result is already fixed here: a full queue costs the second evaluation, which is
  // counted as unchecked, and leaves the returned value alone.
  if (checker_.crossOff() == Checker::CrossOff::NoThread) [[unlikely]]
    checkInline(s);
  else if (!checker_.offer(s)) [[unlikely]]
    ++fullQueue_;
  return static_cast<double>(s.value);
}

void Verifier::checkInline(const CheckSample& s) {
  // No checker thread: the second evaluation on this thread, as a repeat.
  const long double check = evaluation_(s.operands);
  ++ownChecks_;
  if (sameValue(check, s.value)) [[likely]]
    return;
  ++ownErrors_;
  // An end forced from another thread cannot read the plain counters, so it reads this flag.
  // Relaxed order is enough, as the flag publishes no other data.
  ownErred_.store(true, std::memory_order_relaxed);
  CheckFinding f = findingOf(CheckFinding::Kind::Repeat, s, s.cpu(), check);
  f.suspect = s.cpu();
  refreshTally();
  records_.checkFinding(*counters_, f, tally_);
}

void Verifier::addValue(MemoryBlock& block, const RunCounters& counters, double value) {
  const MemoryBlock::Added added = block.addValue(counters.blockIndex, value);
  // Read back from memory: the store must have reached it.
  const double held = block.element(static_cast<int>(counters.blockIndex));
  // Both tests are needed: an element that held 1 and is given 2 sums to 3 and reads back as 3, so
  // only the first test catches it.
  if (sameBits(added.before, 0.0) && sameBits(held, added.sum)) [[likely]]
    return;
  ++ownErrors_;
  ownErred_.store(true, std::memory_order_relaxed);
  refreshTally();
  records_.blockError(counters, {added.before, value, added.sum, held}, tally_);
}

// erred and the records see the counts through tally_ alone, so a count raised after this call
// stays out of the verdict until the next one.
void Verifier::refreshTally() {
  tally_.checks = ownChecks_ + checker_.checks();
  tally_.errors = ownErrors_ + checker_.errors();
  tally_.checkFaults = checker_.checkFaults();
  tally_.unchecked = fullQueue_ + checker_.unchecked();
}

void Verifier::passEnded(const RunCounters& counters) {
  takeFindings(counters);
  refreshTally();
  records_.passEnded(counters, tally_);
  // digestHours_ moves on even while a stream is under way, so that stream is finished rather than
  // restarted.
  if (records_.hoursRecorded() != digestHours_) [[unlikely]] {
    digestHours_ = records_.hoursRecorded();
    if (!digesting_) beginDigest(false);
  }
  if (digesting_) [[unlikely]]
    digestStep();
}

void Verifier::takeFindings(const RunCounters& counters) {
  CheckFinding f;
  while (checker_.takeFinding(f)) [[unlikely]] {
    refreshTally();
    records_.checkFinding(counters, f, tally_);
  }
}

void Verifier::digestStep() {
  // A thread that moved between steps has a digest of no one CPU.
  if (runPlacement_.currentCpu() != digestCpu_) digestCpu_ = kUnknownCpu;
  // Only the start stream stores its values; hourly streams pass null, which leaves the array
  // already offered to the checker unchanged.
  long double* values = digestIsStart_ ? startValues_.get() : nullptr;
  const bool done = digest_.step(evaluation_, KnownAnswer::kStep, values);
  // Read again to catch a move during the step. kUnknownCpu then stays until the next beginDigest,
  // even if the thread returns to its first CPU.
  if (runPlacement_.currentCpu() != digestCpu_) digestCpu_ = kUnknownCpu;
  if (!done) return;
  digesting_ = false;
  records_.digest({digestCpu_, KnownAnswer::kCount, digest_.digest()});
  DigestNote note;
  note.digest = digest_.digest();
  note.cpu = digestCpu_;
  note.atStart = digestIsStart_;
  note.values = values;
  checker_.offerDigest(note);
}

bool Verifier::erred() const { return tally_.errors != 0 || records_.healthErrors() != 0; }

// The order matters: the last findings and the final health reading come before erred is asked. An
// error outranks the end moment, so a full run with one error returns 3.
int Verifier::exitStatus(const RunCounters& counters, bool endMomentReached) {
  checker_.finish(kFinishBound);
  takeFindings(counters);
  refreshTally();
  records_.finalHealth(&counters, tally_);
  const int status = erred() ? kExitErrors : endMomentReached ? kExitPassed : kExitStopped;
  records_.ended(endMomentReached ? RunRecords::Ending::EndMoment : RunRecords::Ending::Operator, 0, &counters,
                 tally_, status);
  endRecorded_ = true;
  return status;
}

// After exitStatus has recorded the end, or when signo is 0, this only flushes and returns the
// status as given. counters_ is still null if a signal comes before the first setup.
int Verifier::programEnding(int status, int signo) {
  if (!endRecorded_ && signo != 0) {
    checker_.finish(kSignalFinishBound);
    if (counters_) takeFindings(*counters_);
    refreshTally();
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
  const bool erred = ownErred_.load(std::memory_order_relaxed) || checker_.errors() != 0;
  return erred ? kExitErrors : status;
}

}  // namespace kaldo
