// Throughput of the burn-in load: whole calculations (eight draws and the expression)
// and the expression alone on operand sets drawn beforehand.
#include "workload/calc_kernel.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <vector>

namespace {

using kaldo::CalcKernel;

void countCalculations(benchmark::State& state) {
  state.counters["calcs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Calculate(benchmark::State& state) {
  CalcKernel kernel;
  kernel.reseed(45296.25f);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel.calculate());
  }
  countCalculations(state);
}
BENCHMARK(BM_Calculate);

void BM_BurnIn(benchmark::State& state) {
  // A ring of operand sets, large enough that the values are not predictable and small
  // enough to stay in the first-level cache.
  constexpr std::size_t kSets = 128;  // 16 KiB
  CalcKernel kernel;
  kernel.reseed(45296.25f);
  std::vector<std::array<long double, CalcKernel::kOperands>> sets(kSets);
  for (auto& set : sets) {
    for (auto& d : set) d = kernel.drawOperand();
  }
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CalcKernel::burnIn(sets[next]));
    next = (next + 1) % kSets;
  }
  countCalculations(state);
}
BENCHMARK(BM_BurnIn);

void BM_DrawOperand(benchmark::State& state) {
  CalcKernel kernel;
  kernel.reseed(45296.25f);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel.drawOperand());
  }
  state.counters["draws_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrawOperand);

}  // namespace
