// The cost of a poll point with nothing pending, and of a whole pass's worth of
// status rows written into the screen model (what the run does besides the
// calculations).
#include <benchmark/benchmark.h>

#include "console/display.h"
#include "console/steps.h"
#include "console/status_screen.h"
#include "operator/key_trap.h"
#include "workload/calc_kernel.h"

namespace {

using namespace kaldo;

struct Rig {
  TextConsole console;
  PollSignals signals;
  NullDisplay display;
  KeyTrap trap{signals, display};
  Steps steps{signals, trap, console};
};

void BM_PollPointIdle(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    rig.steps.poll();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PollPointIdle);

// A run's fixed text, as at its setup, in the middle of its day.
void setUpRun(StatusScreen& status, RunCounters& c) {
  c.startText = DateTimeText("07-04-1994   23:15:09");
  c.endText = DateTimeText("07-05-1994   23:15:09");
  c.currentText = DateTimeText("07-05-1994   01:02:03");
  status.drawFixedText(c);
}

// The rows of one pass in their order; with `calculations`, the rows written
// after each of its eight calculations too.
void showPass(StatusScreen& status, RunCounters& c, bool calculations) {
  c.calcCount += 16;
  c.passCount += 1;
  status.showCurrentTime(c);
  status.showPercent(c);
  status.showCalcCount(c);
  status.showPassCount(c);
  status.showElapsed(c);
  status.showCalcRate(c);
  status.showPassRate(c);
  if (!calculations) return;
  for (c.calcIndex = 1; c.calcIndex <= 8; ++c.calcIndex) {
    status.showSample(c);
    status.showBlockBytes(c);
  }
}

void BM_StatusRowsOfOnePass(benchmark::State& state) {
  Rig rig;
  double results[9] = {0, 1234.5678, 3.0464e36, 0, 1, 2, 3, 4, 5};
  StatusScreen status(rig.steps, results);
  RunCounters c;
  setUpRun(status, c);
  for (auto _ : state) {
    c.elapsedSeconds += 1;
    showPass(status, c, true);
  }
}
BENCHMARK(BM_StatusRowsOfOnePass);

// The usual pass: the clock's second, and with it every per-second text,
// changes only once in some thirty thousand passes; the counts change every
// pass; the samples are the kernel's own results (their texts' lengths decide
// how many pending texts a read makes). Range 0 writes the rows of the pass
// alone, range 1 the eight calculations' rows too.
void BM_StatusRowsOfAUsualPass(benchmark::State& state) {
  Rig rig;
  double results[9] = {};
  CalcKernel kernel;
  kernel.reseed(45296.25f);
  for (int i = 1; i <= 8; ++i) results[i] = kernel.calculate();
  StatusScreen status(rig.steps, results);
  RunCounters c;
  setUpRun(status, c);
  c.elapsedSeconds = 6774;
  const bool calculations = state.range(0) != 0;
  for (auto _ : state) showPass(status, c, calculations);
}
BENCHMARK(BM_StatusRowsOfAUsualPass)->Arg(0)->Arg(1);

}  // namespace
