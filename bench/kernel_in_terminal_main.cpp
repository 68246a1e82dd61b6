// The bare kernel as a program of its own in a terminal: what the in-terminal
// benchmarks measure a program against when they ask what being a program
// that shows a count costs by itself. The main thread does nothing but
// calculations; a second thread writes "Current Pass: N" on row 12 sixty
// times a second, N counting eight calculations a pass, as kaldo shows it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "workload/calc_kernel.h"

namespace {

// On a line of its own: the shower's reads never meet the run thread's other stores.
alignas(64) std::atomic<long> g_passes{0};

void showPasses() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
    char text[48];
    const int n = std::snprintf(text, sizeof text, "\x1b[12;1HCurrent Pass: %ld ", g_passes.load(std::memory_order_relaxed));
    if (write(STDOUT_FILENO, text, static_cast<std::size_t>(n)) < 0) return;
  }
}

}  // namespace

int main() {
  if (write(STDOUT_FILENO, "\x1b[2J", 4) < 0) return 1;
  std::thread(showPasses).detach();
  kaldo::CalcKernel kernel;
  kernel.reseed(45296.25f);
  double sink = 0;
  for (long passes = 1;; ++passes) {
    for (int i = 0; i < 8; ++i) sink += kernel.calculate();
    g_passes.store(passes, std::memory_order_relaxed);
    // Keeps the sum alive without a store the compiler could drop.
    asm volatile("" : : "x"(sink));
  }
}
