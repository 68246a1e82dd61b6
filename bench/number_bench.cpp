// The written form of the kernel's values, our sixteen-digit conversion against
// the standard library's, on a ring of results made beforehand.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstddef>
#include <vector>

#include "console/number_renderer.h"
#include "workload/calc_kernel.h"

namespace {

std::vector<double> kernelResults() {
  kaldo::CalcKernel kernel;
  kernel.reseed(45296.25f);
  std::vector<double> values(4096);
  for (double& v : values) v = kernel.calculate();
  return values;
}

void BM_DoubleWrittenText(benchmark::State& state) {
  const std::vector<double> values = kernelResults();
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kaldo::NumberRenderer::writtenText(values[next]));
    next = (next + 1) % values.size();
  }
}
BENCHMARK(BM_DoubleWrittenText);

void BM_LibrarySixteenDigits(benchmark::State& state) {
  const std::vector<double> values = kernelResults();
  std::size_t next = 0;
  char buf[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, values[next], std::chars_format::scientific, 15));
    benchmark::ClobberMemory();
    next = (next + 1) % values.size();
  }
}
BENCHMARK(BM_LibrarySixteenDigits);

}  // namespace
