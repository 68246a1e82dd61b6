// Two kaldo programs side by side, for the cost of a small difference between
// them (the checks of --verify, the driver's observer seam): each runs in a
// pseudo-terminal of its own, pinned to a core of its own among the idlest
// cores this process may use, while this thread, on a third, plays both
// outputs into libvterm. A and B trade cores every half second within a
// round (which of them moves first alternates), and the placement rotates
// from round to round, so a slow core or a busy neighbour hits both sides
// alike; the result is the median over the rounds of B's passes against A's
// over the same window. The keyboard threads of both sides stay on the
// reader's core.
//
// A shared machine preempts either side now and then, which moves the ratio of
// passes by whole percents from round to round. So each round also gives the
// ratio of passes per second of the run's thread's own time on a processor
// (from /proc/PID/schedstat, in nanoseconds), which a preemption does not move.
//
// KALDO_SIDE_A and KALDO_SIDE_B are the two command lines (blank-separated;
// default: the kaldo built beside this benchmark, plain and with --verify);
// they may name two different builds, say with and without the hardening
// flags. A word "{core}" in a command line is replaced by the side's core,
// and that side may then use the reader's core as well: with
// "kaldo --verify --cpu {core}" its checks go to the reader's core and never
// to the other side's. Each round also gives the processor time of B's
// checking thread ("kaldo-check") and of all B's other threads beyond A's,
// as shares of one core over the window: the work --verify does off the
// run's thread. KALDO_SIDE_ROUNDS and KALDO_SIDE_SECONDS give the rounds and
// each window, KALDO_SIDE_TURN the seconds between two trades of cores.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "pinned_kaldo.h"

namespace {

using namespace kaldo::bench;
using Clock = std::chrono::steady_clock;
constexpr double kWarmUpSeconds = 3;

std::vector<std::string> commandOf(const char* variable, const std::string& fallback) {
  const char* text = std::getenv(variable);
  std::istringstream words(text && *text ? text : fallback);
  std::vector<std::string> argv;
  for (std::string word; words >> word;) argv.push_back(word);
  return argv;
}

struct Ratios {
  double passes = -1;         // B's passes over A's in the window
  double perProcessor = -1;   // B's passes per second of processor time over A's
  double checker = 0;         // B's checking thread's processor time over the window's
  double helpersBeyond = 0;   // B's other threads' processor time beyond A's, over the window's
};

// `argv` with "{core}" replaced by `core`; `placed` tells whether there was one.
std::vector<std::string> onCore(std::vector<std::string> argv, int core, bool& placed) {
  placed = false;
  for (auto& word : argv) {
    if (word != "{core}") continue;
    word = std::to_string(core);
    placed = true;
  }
  return argv;
}

// The two ratios of one window; -1 when a side showed no count.
Ratios runRound(const std::vector<std::string>& a, const std::vector<std::string>& b, int coreA, int coreB,
                int coreReader, double seconds, double turnSeconds) {
  pinThread(coreReader);
  PinnedKaldo sideA, sideB;
  bool wideA = false, wideB = false;
  const auto argvA = onCore(a, coreA, wideA), argvB = onCore(b, coreB, wideB);
  if (!sideA.start(argvA, coreA, wideA ? coreReader : -1) || !sideB.start(argvB, coreB, wideB ? coreReader : -1))
    return {};
  const auto start = Clock::now();
  int turn = 0;
  // Turn k puts A on coreA when k is even; the side that leaves the other's
  // core first alternates, so the short wait of a trade favours neither.
  const auto place = [&](int k) {
    const bool even = k % 2 == 0;
    const PinnedKaldo& first = even ? sideA : sideB;
    const PinnedKaldo& second = even ? sideB : sideA;
    first.moveTo(even ? coreA : coreB, coreReader);
    second.moveTo(even ? coreB : coreA, coreReader);
  };
  double a0 = -1, b0 = -1, a1 = -1, b1 = -1;
  double ta0 = 0, tb0 = 0, ta1 = 0, tb1 = 0;
  double ca0 = 0, ca1 = 0, ha0 = 0, ha1 = 0, hb0 = 0, hb1 = 0;
  bool started = false;
  for (;;) {
    pollfd fds[2] = {{sideA.master(), POLLIN, 0}, {sideB.master(), POLLIN, 0}};
    poll(fds, 2, 5);
    sideA.pump();
    sideB.pump();
    const double spent = std::chrono::duration<double>(Clock::now() - start).count();
    if (spent >= (turn + 1) * turnSeconds) place(++turn);
    if (!started && spent >= kWarmUpSeconds) {
      a0 = sideA.shownPasses();
      b0 = sideB.shownPasses();
      ta0 = sideA.runThreadSeconds();
      tb0 = sideB.runThreadSeconds();
      ca0 = sideB.helperSeconds("kaldo-check");
      ha0 = sideA.helperSeconds();
      hb0 = sideB.helperSeconds();
      started = true;
    }
    if (spent >= kWarmUpSeconds + seconds) {
      a1 = sideA.shownPasses();
      b1 = sideB.shownPasses();
      ta1 = sideA.runThreadSeconds();
      tb1 = sideB.runThreadSeconds();
      ca1 = sideB.helperSeconds("kaldo-check");
      ha1 = sideA.helperSeconds();
      hb1 = sideB.helperSeconds();
      break;
    }
  }
  if (a0 <= 0 || b0 <= 0 || a1 <= a0 || b1 <= b0) return {};
  Ratios r;
  r.passes = (b1 - b0) / (a1 - a0);
  if (ta1 > ta0 && tb1 > tb0) r.perProcessor = ((b1 - b0) / (tb1 - tb0)) / ((a1 - a0) / (ta1 - ta0));
  r.checker = (ca1 - ca0) / seconds;
  r.helpersBeyond = ((hb1 - hb0) - (ha1 - ha0)) / seconds;
  return r;
}

void BM_SideBySide(benchmark::State& state) {
  const auto a = commandOf("KALDO_SIDE_A", KALDO_BINARY);
  const auto b = commandOf("KALDO_SIDE_B", std::string(KALDO_BINARY) + " --verify");
  const int rounds = static_cast<int>(numberFromEnvironment("KALDO_SIDE_ROUNDS", 6));
  const double seconds = numberFromEnvironment("KALDO_SIDE_SECONDS", 20);
  const double turnSeconds = numberFromEnvironment("KALDO_SIDE_TURN", 0.5);
  const ThreadAffinityKeeper keeper;  // this thread is pinned to a reader's core below
  for (auto _ : state) {
    std::vector<double> ratios, perProcessor, checker, helpers;
    std::fprintf(stderr, "BM_SideBySide: %zu cores allowed\n", coresAtStart().size());
    for (int round = 0; round < rounds; ++round) {
      const auto cores = idlestCores(coresAtStart(), 3);
      if (cores.size() < 3) {
        state.SkipWithError("needs three cores it may use");
        return;
      }
      // Every placement of A, B and the reader in turn; A and B trade cores every round.
      static constexpr int kPlaces[6][3] = {{0, 1, 2}, {1, 0, 2}, {1, 2, 0}, {2, 1, 0}, {2, 0, 1}, {0, 2, 1}};
      const int* place = kPlaces[round % 6];
      const int coreA = cores[place[0]], coreB = cores[place[1]], coreReader = cores[place[2]];
      const Ratios r = runRound(a, b, coreA, coreB, coreReader, seconds, turnSeconds);
      if (r.passes < 0) {
        state.SkipWithError("a side showed no pass count");
        return;
      }
      std::fprintf(stderr,
                   "  round %d: A on core %d, B on core %d, reader on core %d: passes B/A %+.3f %%,"
                   " per processor second %+.3f %%; B's checker %.3f %% of a core, B's other threads"
                   " beyond A's %+.3f %%\n",
                   round + 1, coreA, coreB, coreReader, 100 * (r.passes - 1), 100 * (r.perProcessor - 1),
                   100 * r.checker, 100 * r.helpersBeyond);
      ratios.push_back(r.passes);
      perProcessor.push_back(r.perProcessor);
      checker.push_back(r.checker);
      helpers.push_back(r.helpersBeyond);
    }
    const double m = median(ratios), p = median(perProcessor), c = median(checker), h = median(helpers);
    std::fprintf(stderr,
                 "  median: passes B/A %+.3f %%, per processor second %+.3f %%; B's checker %.3f %% of a core,"
                 " B's other threads beyond A's %+.3f %%\n",
                 100 * (m - 1), 100 * (p - 1), 100 * c, 100 * h);
    state.counters["median_B_over_A_pct"] = 100 * (m - 1);
    state.counters["median_per_cpu_s_B_over_A_pct"] = 100 * (p - 1);
    state.counters["median_B_checker_pct_of_core"] = 100 * c;
    state.counters["median_B_helpers_beyond_A_pct_of_core"] = 100 * h;
  }
}
BENCHMARK(BM_SideBySide)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
