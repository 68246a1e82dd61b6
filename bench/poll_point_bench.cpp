// The cost of a poll point with nothing pending, and of a whole pass's worth of
// status rows written into the screen model (what the run does besides the
// calculations).
#include <benchmark/benchmark.h>

#include "console/display.h"
#include "console/steps.h"
#include "console/status_screen.h"
#include "operator/key_trap.h"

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

void BM_StatusRowsOfOnePass(benchmark::State& state) {
  Rig rig;
  double results[9] = {0, 1234.5678, 3.0464e36, 0, 1, 2, 3, 4, 5};
  StatusScreen status(rig.steps, results);
  RunCounters c;
  c.startText = DateTimeText("07-04-1994   23:15:09");
  c.endText = DateTimeText("07-05-1994   23:15:09");
  c.currentText = DateTimeText("07-05-1994   01:02:03");
  status.drawFixedText(c);
  for (auto _ : state) {
    c.elapsedSeconds += 1;
    c.calcCount += 16;
    c.passCount += 1;
    status.showCurrentTime(c);
    status.showPercent(c);
    status.showCalcCount(c);
    status.showPassCount(c);
    status.showElapsed(c);
    status.showCalcRate(c);
    status.showPassRate(c);
    for (c.calcIndex = 1; c.calcIndex <= 8; ++c.calcIndex) {
      status.showSample(c);
      status.showBlockBytes(c);
    }
  }
}
BENCHMARK(BM_StatusRowsOfOnePass);

}  // namespace
