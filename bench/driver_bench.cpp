// What the run's driver costs the load, in one thread: the real RunDriver
// makes its passes (every step, every row of the screen model, no terminal),
// and after every 200 passes the same thread makes as many calculations of a
// bare kernel (a loop of CalcKernel::calculate, as bench/bare_loop_main.cpp
// runs it), each block timed. The two sides take turns every few
// milliseconds on one core, so neither placement nor the other CPUs' work
// comes into the ratio; what the host does to this core in the meantime
// still does (presumably another guest's thread on the same physical core:
// the guest itself was idle when it was measured), and the driver's integer
// work suffers more from it than the kernel's x87 chains, so the ratio is
// itself a reading of the hour (README, "Performance").
//
// The driver sees the passes through its observer seam, as `kaldo --verify`'s
// run does: each calculation then goes through the observer's calculate and
// addValue calls, which the plain program makes inline. The clock is a
// counter (a second every 34000 readings, about one a pass), so the second's
// texts change as often as in a real run. KALDO_DRIVER_BLOCKS: the blocks
// of each side (1500, some 20 s).
#include <benchmark/benchmark.h>

#include <time.h>

#include <string_view>
#include <vector>

#include "console/display.h"
#include "console/steps.h"
#include "operator/key_trap.h"
#include "pinned_kaldo.h"
#include "run/run_driver.h"
#include "workload/calc_kernel.h"
#include "workload/memory_block.h"

namespace {

using namespace kaldo;

constexpr int kPassesPerBlock = 200;

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A second every 34000 readings from 01:00:00 on; once `ended`, the end
// moment of a run started at 01:00:00, so that the driver's end test ends it.
class CountingClock final : public Clock {
 public:
  ClockReading now() override {
    if (ended) return {2026, 12, 26, 1, 0, 0, 0};
    const long s = 3600 + readings_++ / 34000;
    return {2026, 12, 25, static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60), 0};
  }
  bool ended = false;

 private:
  long readings_ = 0;
};

class ReturningHost final : public Host {
 public:
  void startKeyboard() override {}
  void endProgram(int) override {}
  void outOfMemory(std::string_view) override { failed = true; }
  bool failed = false;
};

// Times the driver's blocks of passes and, between them, the bare kernel's.
class BlockTimer final : public RunObserver {
 public:
  BlockTimer(CountingClock& clock, int blocks) : clock_(clock), blocks_(blocks) { bare_.reseed(1234.5f); }

  void runSetUp(const RunCounters&) override { from_ = now(); }
  double calculate(CalcKernel& kernel, const RunCounters&) override { return kernel.calculate(); }
  void addValue(MemoryBlock& block, const RunCounters& c, double value) override { block.addValue(c.blockIndex, value); }
  void passEnded(const RunCounters&) override {
    if (clock_.ended || ++passes_ < kPassesPerBlock) return;
    passes_ = 0;
    const double driverEnd = now();
    driver_.push_back(driverEnd - from_);
    for (int i = 0; i < kPassesPerBlock * RunDriver::kCalculationsPerPass; ++i) sink_ += bare_.calculate();
    bare.push_back(now() - driverEnd);
    if (static_cast<int>(bare.size()) == blocks_) clock_.ended = true;
    from_ = now();
  }
  int exitStatus(const RunCounters&, bool) override { return 0; }

  const std::vector<double>& driver() const { return driver_; }
  std::vector<double> bare;
  double sink() const { return sink_; }

 private:
  CountingClock& clock_;
  int blocks_;
  CalcKernel bare_;
  int passes_ = 0;
  double from_ = 0;
  double sink_ = 0;
  std::vector<double> driver_;
};

void BM_DriverInOneThread(benchmark::State& state) {
  const int blocks = static_cast<int>(bench::numberFromEnvironment("KALDO_DRIVER_BLOCKS", 1500));
  for (auto _ : state) {
    TextConsole console;
    PollSignals signals;
    NullDisplay display;
    KeyTrap trap{signals, display};
    Steps steps{signals, trap, console};
    CountingClock clock;
    ReturningHost host;
    BlockTimer timer(clock, blocks);
    RunDriver driver(steps, trap, clock, host);
    driver.setObserver(&timer);
    driver.run();
    benchmark::DoNotOptimize(timer.sink());
    if (host.failed || timer.bare.empty()) {
      state.SkipWithError("the driver made no blocks of passes");
      return;
    }
    double driverSeconds = 0, bareSeconds = 0;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < timer.bare.size(); ++i) {
      driverSeconds += timer.driver()[i];
      bareSeconds += timer.bare[i];
      ratios.push_back(timer.bare[i] / timer.driver()[i]);
    }
    const double passes = static_cast<double>(timer.bare.size()) * kPassesPerBlock;
    state.counters["driver_over_kernel_pct"] = 100 * bareSeconds / driverSeconds;
    state.counters["median_block_pct"] = 100 * bench::median(ratios);
    state.counters["driver_ns_per_pass"] = (driverSeconds - bareSeconds) / passes * 1e9;
    // The kernel's own rate: how fast the host lets this core run at the time.
    state.counters["kernel_calcs_per_s"] = passes * RunDriver::kCalculationsPerPass / bareSeconds;
  }
}
BENCHMARK(BM_DriverInOneThread)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
