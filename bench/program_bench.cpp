// The whole program in a real terminal emulator, side by side with the bare
// kernel: kaldo runs in a pseudo-terminal whose output libvterm plays; its own
// status screen is read twice, kWarmUp and kWarmUp + kSeconds after the start,
// and the growth of "Current Pass:" over that real time gives the calculations
// it made (8 a pass). The screen's own rate row is not used: it divides by
// whole seconds of the clock texts, which is up to a second off either way.
// Every byte kaldo wrote in the window is counted.
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "workload/calc_kernel.h"

namespace {

constexpr int kSeconds = 10;
constexpr double kWarmUp = 2;

std::string rowText(VTermScreen* screen, int row) {
  std::string text;
  for (int c = 0; c < 80; ++c) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{row - 1, c}, &cell);
    text += cell.chars[0] ? static_cast<char>(cell.chars[0]) : ' ';
  }
  return text;
}

double kernelRate(double seconds) {
  kaldo::CalcKernel kernel;
  kernel.reseed(1234.5f);
  const auto start = std::chrono::steady_clock::now();
  long count = 0;
  double sink = 0;
  for (;;) {
    for (int i = 0; i < 1000; ++i) sink += kernel.calculate();
    count += 1000;
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (spent.count() >= seconds) {
      benchmark::DoNotOptimize(sink);
      return static_cast<double>(count) / spent.count();
    }
  }
}

void BM_ProgramInTerminal(benchmark::State& state) {
  for (auto _ : state) {
    const double bare = kernelRate(kSeconds);

    int master = -1;
    winsize size{25, 80, 0, 0};
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
      setenv("TERM", "xterm-256color", 1);
      execl(KALDO_BINARY, "kaldo", static_cast<char*>(nullptr));
      _exit(127);
    }
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    char buffer[4096];
    long bytes = 0;
    double firstPasses = -1, lastPasses = -1;
    Clock::time_point firstAt{}, lastAt{};
    for (;;) {
      const std::chrono::duration<double> spent = Clock::now() - start;
      if (firstPasses < 0 && spent.count() >= kWarmUp) {
        firstPasses = std::atof(rowText(screen, 12).c_str() + 13);  // "Current Pass: 54323"
        firstAt = Clock::now();
        bytes = 0;
      }
      if (spent.count() >= kWarmUp + kSeconds) {
        lastPasses = std::atof(rowText(screen, 12).c_str() + 13);
        lastAt = Clock::now();
        break;
      }
      pollfd fd{master, POLLIN, 0};
      if (poll(&fd, 1, 5) > 0) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes += n;
        vterm_input_write(vt, buffer, static_cast<std::size_t>(n));
      }
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    close(master);
    vterm_free(vt);

    const std::chrono::duration<double> window = lastAt - firstAt;
    const double made = (lastPasses - firstPasses) * 8 / window.count();
    state.counters["kernel_calcs_per_s"] = bare;
    state.counters["program_calcs_per_s"] = made;
    state.counters["program_share_pct"] = 100 * made / bare;
    state.counters["terminal_bytes_per_s"] = static_cast<double>(bytes) / window.count();
  }
}
BENCHMARK(BM_ProgramInTerminal)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
