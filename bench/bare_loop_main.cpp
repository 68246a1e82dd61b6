// The bare kernel as a program of its own: the side the in-terminal
// benchmarks measure kaldo against. It maps the memory the benchmark shares on
// descriptor 3 and calculates until the benchmark sets the stop flag,
// publishing its count after every calculation. A program started anew each
// round rather than a loop forked from the benchmark: a fork keeps the
// benchmark's address-space layout, the same for every round, while a new
// program, like kaldo, draws a layout of its own (where its stack and
// libraries fall moves a loop of this kernel by up to a point).
#include <sys/mman.h>

#include "bare_loop.h"
#include "workload/calc_kernel.h"

int main() {
  using kaldo::bench::BareLoopShared;
  void* memory = mmap(nullptr, sizeof(BareLoopShared), PROT_READ | PROT_WRITE, MAP_SHARED,
                      kaldo::bench::kBareLoopShareFd, 0);
  if (memory == MAP_FAILED) return 1;
  auto& shared = *static_cast<BareLoopShared*>(memory);
  kaldo::CalcKernel kernel;
  kernel.reseed(1234.5f);
  long n = 0;
  double sink = 0;
  while (!shared.stop.load(std::memory_order_relaxed)) {
    sink += kernel.calculate();
    shared.count.store(++n, std::memory_order_relaxed);
  }
  // Keeps the sum alive without a store the compiler could drop.
  asm volatile("" : : "x"(sink));
  return 0;
}
