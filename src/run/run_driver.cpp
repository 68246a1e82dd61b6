/*
 * Drives the burn-in from start to exit as a small state machine: run() allocates once and starts
 * the keyboard, then each state's work names the state that follows. A setup has to come before a
 * pass, because the pass measures elapsed time from startSeconds and tests its end against
 * endText. counters_ ties the parts together, since the menu leaves its choice there and the
 * status screen and observer are handed the same record.
 */
#include "run/run_driver.h"

#include "run/test_schedule.h"
#include "workload/zeroed_memory.h"

namespace kaldo {

void RunDriver::FreeDeleter::operator()(double* p) const { releaseZeroed(p); }

// status_ starts with a null results pointer because results_ does not exist until allocate()
// hands it over.
RunDriver::RunDriver(Steps& steps, KeyTrap& trap, Clock& clock, Host& host)
    : steps_(steps),
      trap_(trap),
      clock_(clock),
      host_(host),
      status_(steps, nullptr),
      menu_(steps, counters_),
      info_(steps, status_) {}

// False comes back only when the host's outOfMemory returns; run() then ends before the keyboard
// is started.
bool RunDriver::allocate() {
  // The location names which allocation failed: 0001 the results, 0002 the block.
  results_.reset(allocateZeroed(kResults));
  if (!results_) {
    host_.outOfMemory("0001:0000");
    return false;
  }
  block_ = MemoryBlock::create();
  if (!block_) {
    host_.outOfMemory("0002:0000");
    return false;
  }
  status_.setResults(results_.get());
  return true;
}

void RunDriver::run() {
  // The trap is prepared off, with no handler, by its construction.
  if (!allocate()) return;
  host_.startKeyboard();
  Next next = Next::Setup;
  for (;;) {
    switch (next) {
      case Next::Setup:
        setUpRun();
        next = Next::Pass;
        break;
      // Leaving the information screen does not resume the old run: setup zeroes the counts and
      // takes a new start moment, just as a restart does.
      case Next::Info:
        info_.run();
        setUpRun();
        next = Next::Pass;
        break;
      case Next::Pass:
        next = runPass();
        break;
      case Next::Exit:
      case Next::EndMoment:
        exitProgram(next == Next::EndMoment);
        return;
    }
  }
}

void RunDriver::setUpRun() {
  auto& c = counters_;
  steps_.step([&] { kernel_.reseed(TestSchedule::secondsSinceMidnight(clock_.now())); });
  steps_.step([&] { c.menuChoice = 0; });
  // The end moment and startSeconds both derive from this one text, so they describe the same
  // instant.
  steps_.step([&] { c.startText = TestSchedule::readClock(clock_); });
  steps_.step([&] { c.endText = TestSchedule::endMomentOf(c.startText); });
  steps_.step([&] { c.startSeconds = TestSchedule::secondsOf(c.startText); });
  steps_.step([&] { c.calcCount = 0; });
  steps_.step([&] { c.passCount = 0; });
  status_.drawFixedText(c);
  // A choice made in a menu that ran during this setup is dropped.
  steps_.step([&] { c.menuChoice = 0; });
  if (observer_) observer_->runSetUp(c);
}

RunDriver::Next RunDriver::runPass() {
  Steps steps = steps_;
  auto& c = counters_;
  // The handler goes in before the trap is enabled, so a press finds the menu ready.
  steps.step([&] { trap_.setHandler(&menu_); });
  steps.step([&] { trap_.enable(); });
  // A choice made during a pass waits until here, so that pass is finished first, and its end test
  // can still end the program before the choice is seen.
  if (steps.test([&] { return c.menuChoice == 1; })) return Next::Exit;
  if (steps.test([&] { return c.menuChoice == 2; })) return Next::Setup;
  if (steps.test([&] { return c.menuChoice == 3; })) return Next::Info;

  // One clock reading serves the whole pass: the elapsed time and the end test both use this text.
  steps.step([&] { c.currentText = timeText_.textOf(clock_.now()); });
  status_.showCurrentTime(c);
  steps.step([&] { c.elapsedSeconds = timeText_.secondsOf(c.currentText) - c.startSeconds; });
  // Counted ahead of the work: the first pass shows 16 before its first calculation has run.
  steps.step([&] { c.calcCount += kCountedPerPass; });
  steps.step([&] { MemoryBlock::updateByteCounter(c.calcCount, c.blockBytes); });
  status_.showPercent(c);
  status_.showCalcCount(c);
  steps.step([&] { c.passCount += 1; });
  status_.showPassCount(c);
  status_.showElapsed(c);
  status_.showCalcRate(c);
  status_.showPassRate(c);

  // The index stays within 1 to 8 inside the body, matching the nine slots of results_; it is left
  // at 9 afterwards.
  for (c.calcIndex = 1; c.calcIndex <= kCalculationsPerPass; ++c.calcIndex) calculation();

  // Advancing after the loop gives all eight calculations of a pass the same block index.
  MemoryBlock::advance(c.blockIndex, [&] { steps.poll(); });

  if (observer_) observer_->passEnded(c);
  if (steps.test([&] { return TestSchedule::isEndMoment(c.currentText, c.endText); })) return Next::EndMoment;
  return Next::Pass;
}

void RunDriver::calculation() {
  Steps steps = steps_;
  auto& c = counters_;
  steps.step([&] { results_[c.calcIndex] = observer_ ? observer_->calculate(kernel_, c) : kernel_.calculate(); });
  steps.step([&] {
    if (observer_) observer_->addValue(*block_, c, results_[c.calcIndex]);
    else block_->addValue(c.blockIndex, results_[c.calcIndex]);
  });
  steps.step([&] { block_->clearElement(c.blockIndex); });
  status_.showSample(c);
  status_.showBlockBytes(c);
}

void RunDriver::exitProgram(bool endMomentReached) {
  steps_.place(20, 1);
  for (int i = 0; i < 4; ++i) steps_.writeLine(TextConsole::blanks(79));
  steps_.place(23, 1);
  // From here no poll point delivers a press any more.
  host_.endProgram(observer_ ? observer_->exitStatus(counters_, endMomentReached) : 0);
}

}  // namespace kaldo
