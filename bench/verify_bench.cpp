// What --verify adds on the run's thread, a calculation at a time: the
// countdown's test on every calculation, and at a sample the draws, two
// readings of the CPU, the evaluation through the seam and the push into the
// checker's queue. The checker's own work (its rounds) runs with the timing
// paused: it is not the run thread's. Compare BM_VerifiedCalculation with
// BM_Calculate (kernel_bench.cpp) of the same run; BM_SampledCalculation is
// the sample path alone, every calculation a sample. The whole cost, the
// checker's included, is measured side by side (BM_SideBySide).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "lab/cpu_placement.h"
#include "lab/record_log.h"
#include "lab/run_records.h"
#include "lab/verifier.h"
#include "lab/record_clock.h"

namespace {

using namespace kaldo;

// The checker's side in the benchmark: it "is" on the other CPU, no real pin.
class OtherCpu : public CpuPlacement {
 public:
  int currentCpu() override { return 1; }
  bool pinTo(int) override { return true; }
  bool giveWay() override { return true; }
};

class NullSink : public RecordSink {
 public:
  bool write(Severity, std::string_view) override { return true; }
};

void verifiedCalculations(benchmark::State& state, std::uint32_t checkEvery) {
  NullSink sink;
  RecordLog log({&sink}, RecordLog::Options{std::chrono::milliseconds(1000), nullptr});
  SystemRecordClock clock;
  RunRecords records(log, clock, Machine{}, RunRecords::Settings{});
  ThreadPlacement run;  // the real reading of the CPU, never pinned (no --cpu)
  OtherCpu check;
  Verifier::Settings s;
  s.checkEvery = checkEvery;
  s.topology = CpuTopology({0, 1});
  s.runPlacement = &run;
  s.checkPlacement = &check;
  s.checkerThread = false;
  Verifier verifier(records, std::move(s));
  RunCounters counters;
  verifier.runSetUp(counters);
  CalcKernel kernel;
  kernel.reseed(45296.25f);
  const std::uint64_t roundEvery = std::uint64_t{256} * checkEvery;  // half the queue
  std::uint64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(verifier.calculate(kernel, counters));
    if (++n % roundEvery == 0) {
      state.PauseTiming();
      verifier.checker().round();
      state.ResumeTiming();
    }
  }
  state.counters["calcs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_VerifiedCalculation(benchmark::State& state) { verifiedCalculations(state, Verifier::kCheckEvery); }
BENCHMARK(BM_VerifiedCalculation);

void BM_SampledCalculation(benchmark::State& state) { verifiedCalculations(state, 1); }
BENCHMARK(BM_SampledCalculation);

}  // namespace
