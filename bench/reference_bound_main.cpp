// Measures the reference's bound (src/lab/reference_mpfr.h): evaluates a
// large sample of operand sets both in x87 extended precision, as the run
// does, and in MPFR, and reports the largest relative error seen against the
// derived bound of each set, and how many sets the bound used would have
// failed (a false alarm on a sound machine; there must be none).
//
// The sets are the kernel's own draws (its generator, one stream a thread),
// and one in kNearOneEvery has the innermost bases next to 1, where ln p is
// near 0 and the error is amplified most. MPFR is slow (tens of microseconds
// a set), so the sample is spread over threads, each pinned to a CPU of its
// own among those this process may use.
//
//   kaldo_reference_bound [--sets N] [--threads T]   (defaults 10^8 and the CPUs less one)
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "lab/cpu_placement.h"
#include "lab/reference_mpfr.h"
#include "workload/calc_kernel.h"

namespace {

using kaldo::CalcKernel;
using kaldo::Reference;

constexpr int kNearOneEvery = 16;
constexpr int kBins = 8;
constexpr double kBinEdges[kBins - 1] = {0.01, 0.03, 0.1, 0.2, 0.3, 0.5, 1.0};

struct Tally {
  std::uint64_t sets = 0, exact = 0, falseAlarms = 0, nearOne = 0;
  double largest = 0, largestNearOne = 0;
  CalcKernel::Operands worst{};
  double worstError = 0, worstDerived = 0;
  std::uint64_t bins[kBins] = {};

  void add(const Tally& t) {
    sets += t.sets;
    exact += t.exact;
    falseAlarms += t.falseAlarms;
    nearOne += t.nearOne;
    largestNearOne = std::max(largestNearOne, t.largestNearOne);
    if (t.largest > largest) {
      largest = t.largest;
      worst = t.worst;
      worstError = t.worstError;
      worstDerived = t.worstDerived;
    }
    for (int i = 0; i < kBins; ++i) bins[i] += t.bins[i];
  }
};

std::atomic<std::uint64_t> g_done{0};

void pinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

void measure(int index, int cpu, std::uint64_t sets, Tally& out) {
  if (cpu >= 0) pinTo(cpu);
  Reference reference;
  CalcKernel kernel;
  kernel.reseed(static_cast<float>(1000 + 37 * index) + 0.25f);
  Tally t;
  for (std::uint64_t n = 0; n < sets; ++n) {
    CalcKernel::Operands d;
    for (auto& x : d) x = kernel.drawOperand();
    const bool nearOne = n % kNearOneEvery == 0;
    if (nearOne) {
      d[3] = 1 + 6.0L * (1 + kernel.drawBits() % 256) * 0x1p-24L;
      d[7] = 1 + 6.0L * (1 + kernel.drawBits() % 65536) * 0x1p-24L;
    }
    const long double x87 = CalcKernel::burnInExtended(d);
    const Reference::Result r = reference.evaluate(d);
    ++t.sets;
    if (!reference.agrees(x87, r)) ++t.falseAlarms;
    if (r.exact) {
      ++t.exact;
      continue;
    }
    const double error = reference.relativeError(x87);
    const double ratio = error / r.derived;
    int bin = 0;
    while (bin < kBins - 1 && ratio >= kBinEdges[bin]) ++bin;
    ++t.bins[bin];
    if (nearOne) {
      ++t.nearOne;
      t.largestNearOne = std::max(t.largestNearOne, ratio);
    }
    if (ratio > t.largest) {
      t.largest = ratio;
      t.worst = d;
      t.worstError = error;
      t.worstDerived = r.derived;
    }
    if ((n & 4095) == 4095) g_done.fetch_add(4096, std::memory_order_relaxed);
  }
  out = t;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t sets = 100000000;
  const std::vector<int> cpus = kaldo::allowedCpus();
  int threads = std::max(1, static_cast<int>(cpus.size()) - 1);
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--sets") == 0) sets = std::strtoull(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--threads") == 0) threads = std::max(1, std::atoi(argv[i + 1]));
    else {
      std::fprintf(stderr, "usage: %s [--sets N] [--threads T]\n", argv[0]);
      return 2;
    }
  }
  std::printf("%llu operand sets on %d threads, MPFR at %ld bits, bound used = %.0f x derived\n",
              static_cast<unsigned long long>(sets), threads, Reference::kPrecision, Reference::kBoundFactor);
  const auto start = std::chrono::steady_clock::now();
  std::vector<Tally> tallies(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    const std::uint64_t share = sets / threads + (static_cast<std::uint64_t>(i) < sets % threads ? 1 : 0);
    const int cpu = cpus.empty() ? -1 : cpus[(cpus.size() - 1 - i % cpus.size())];
    workers.emplace_back(measure, i, cpu, share, std::ref(tallies[i]));
  }
  std::atomic<bool> finished{false};
  std::thread progress([&] {
    while (!finished.load()) {
      for (int i = 0; i < 600 && !finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (finished.load()) break;
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::fprintf(stderr, "  %.1f %% after %.0f s\n", 100.0 * g_done.load() / sets, seconds);
    }
  });
  for (auto& w : workers) w.join();
  finished = true;
  progress.join();
  Tally all;
  for (const Tally& t : tallies) all.add(t);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("sets %llu (%llu with bases next to 1, %llu exact cases) in %.1f s, %.1f us a set on a thread "
              "(x87 and reference)\n",
              static_cast<unsigned long long>(all.sets), static_cast<unsigned long long>(all.nearOne),
              static_cast<unsigned long long>(all.exact), seconds, seconds * threads / all.sets * 1e6);
  std::printf("largest error / derived bound: %.4f (bases next to 1: %.4f)\n", all.largest, all.largestNearOne);
  std::printf("margin of the bound used over the largest seen: %.1f x\n", Reference::kBoundFactor / all.largest);
  std::printf("outside the bound used (false alarms): %llu\n", static_cast<unsigned long long>(all.falseAlarms));
  std::printf("at the largest: relative error %.3e, derived bound %.3e, operands", all.worstError, all.worstDerived);
  for (const long double x : all.worst) std::printf(" %La", x);
  std::printf("\nerror / derived bound:");
  for (int i = 0; i < kBins; ++i) {
    if (i < kBins - 1) std::printf(" <%g: %.4f%%", kBinEdges[i], 100.0 * all.bins[i] / (all.sets - all.exact));
    else std::printf(" >=1: %.4f%%", 100.0 * all.bins[i] / (all.sets - all.exact));
  }
  std::printf("\n");
  return all.falseAlarms == 0 ? 0 : 1;
}
