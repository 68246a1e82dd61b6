// The whole program in a real terminal emulator, side by side with the bare
// kernel. Each round runs three things at once, each pinned to a core of its
// own, the three chosen among the idlest cores this process may use: a bare
// loop of CalcKernel::calculate (a program of its own, bare_loop_main.cpp,
// started anew each round), kaldo in a pseudo-terminal, and libvterm playing
// kaldo's output (this thread). The roles move on to the next core every half
// second, six times round in a round's window, so a slow core or a busy
// neighbour favours neither side. Each round starts a new kaldo and a new
// bare loop: one process runs a point or so faster or slower than the next
// for the whole of its life (where its stack and libraries fall), so the
// rounds, not the window, set the spread, and the median of five is reported.
//
// On a shared machine the bare rate moves by a fifth within a minute, so the
// two sides must be counted over the same window: the ratio is the growth of
// kaldo's "Current Pass:" (8 calculations a pass) against the growth of the
// bare loop's count between the same two moments. Each moment is taken right
// after a screen update arrives, so both ends see the same painting delay.
// The screen's own rate row is not used: it divides by whole clock seconds.
// kaldo's keyboard thread is moved to the terminal's core: a real run has
// idle cores for it, and beside the run thread it would preempt it.
//
// KALDO_BENCH_PROGRAM names another kaldo binary to measure (a hardened build,
// for example); the default is the one built beside this benchmark.
// KALDO_BENCH_ROUNDS, KALDO_BENCH_WINDOW and KALDO_BENCH_TURN set the rounds,
// each round's window and the seconds between two moves of the roles.
//
// BM_KernelInTerminal measures the bare kernel as a program of its own that
// shows only its pass count, the same way: the share that any program read
// off a terminal gets here, the ceiling against which kaldo's share is read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bare_loop.h"
#include "pinned_kaldo.h"

namespace {

using namespace kaldo::bench;

const int kRounds = static_cast<int>(numberFromEnvironment("KALDO_BENCH_ROUNDS", 5));
constexpr double kWarmUpSeconds = 2;
const double kWindowSeconds = numberFromEnvironment("KALDO_BENCH_WINDOW", 9);
const double kTurnSeconds = numberFromEnvironment("KALDO_BENCH_TURN", 0.5);  // the roles move on to the next core this often
constexpr int kAttempts = 4;        // runs of a round at most
constexpr double kFullCore = 0.98;  // share of its core a side must have had

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The bare loop: the kernel alone, a program of its own (bare_loop_main.cpp)
// started anew for every round, publishing its count after every calculation
// in memory shared with this process. One process runs a point or so faster
// or slower than the next for its whole life (where its stack and libraries
// fall), kaldo's as much as any: a loop forked from this process would keep
// this process's layout for every round, a new program draws one of its own
// each round, like kaldo.
class BareLoop {
 public:
  explicit BareLoop(int core) {
    const int fd = memfd_create("kaldo-bare-loop", MFD_CLOEXEC);
    if (fd < 0) return;
    void* memory = MAP_FAILED;
    if (ftruncate(fd, sizeof(BareLoopShared)) == 0)
      memory = mmap(nullptr, sizeof(BareLoopShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
      close(fd);
      return;
    }
    shared_ = new (memory) BareLoopShared;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      pinProcess(core);
      // The program finds the memory on its descriptor 3, open across the exec.
      const bool shared = fd == kBareLoopShareFd ? fcntl(fd, F_SETFD, 0) == 0 : dup2(fd, kBareLoopShareFd) >= 0;
      if (shared) execl(KALDO_BARE_LOOP, KALDO_BARE_LOOP, nullptr);
      _exit(127);
    }
    close(fd);
  }
  ~BareLoop() {
    if (pid_ > 0) {
      shared_->stop.store(true, std::memory_order_relaxed);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (shared_) munmap(shared_, sizeof(BareLoopShared));
  }
  bool started() const { return pid_ > 0; }
  long count() const { return shared_->count.load(std::memory_order_relaxed); }
  void moveTo(int core) const { pinTask(pid_, core); }
  // CPU seconds the loop has had so far.
  double cpuSeconds() const {
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

 private:
  BareLoopShared* shared_ = nullptr;
  pid_t pid_ = -1;
};

struct Roles {
  int bare, program, terminal;
};

// The roles of turn k on three cores: each core takes each role once in three turns.
Roles rolesOf(const std::vector<int>& cores, int turn) {
  return {cores[turn % 3], cores[(turn + 1) % 3], cores[(turn + 2) % 3]};
}

// Puts this thread (the terminal), the bare loop and kaldo's threads on their cores.
template <class Bare>
void take(const Roles& roles, Bare& bare, const PinnedKaldo& kaldo) {
  pinThread(roles.terminal);
  bare.moveTo(roles.bare);
  kaldo.moveTo(roles.program, roles.terminal);
}

struct RoundResult {
  std::vector<int> cores;
  double bareRate = 0;     // calculations per second
  double programRate = 0;  // calculations per second
  double share = 0;        // program / bare over the same window
  // The share of its core each side had: below 1 when something else ran there.
  double bareCore = 0, programCore = 0;
  double terminalBytesPerSecond = 0;
  const char* failure = nullptr;  // why the round compares nothing, or nullptr
};

const char* programPath() {
  const char* chosen = std::getenv("KALDO_BENCH_PROGRAM");
  return chosen && *chosen ? chosen : KALDO_BINARY;
}

// One round on three cores whose roles move on every kTurnSeconds, so that
// over the window each side spends the same time on each core: a core slowed
// by the host's other work (invisible from inside a virtual machine) then
// slows both sides alike.
RoundResult runRound(const char* path, const std::vector<int>& cores) {
  RoundResult result;
  result.cores = cores;
  const Roles roles = rolesOf(cores, 0);
  pinThread(roles.terminal);
  BareLoop bare(roles.bare);
  result.failure = "the bare loop did not start";
  if (!bare.started()) return result;

  PinnedKaldo program;
  result.failure = "the program did not start";
  if (!program.start({path}, roles.program)) return result;

  struct Reading {
    Clock::time_point at;
    double passes = -1;
    long bareCount = 0;
    double bareCpu = 0, programCpu = 0;
  };
  const auto start = Clock::now();
  Reading first, last;
  double seenPasses = -1;
  long bytes = 0, bytesAtFirst = 0;
  int turn = 0;
  for (;;) {
    if (first.passes >= 0 && secondsBetween(first.at, Clock::now()) >= (turn + 1) * kTurnSeconds)
      take(rolesOf(cores, ++turn), bare, program);
    pollfd fd{program.master(), POLLIN, 0};
    if (poll(&fd, 1, 5) > 0) {
      const long n = program.pump();
      if (n < 0) break;
      bytes += n;
    }
    if (secondsBetween(start, Clock::now()) > kWarmUpSeconds + kWindowSeconds + 5) break;  // kaldo stalled
    const double passes = program.shownPasses();
    if (passes == seenPasses) continue;
    seenPasses = passes;
    // A new count has just arrived: take the moment here at both ends of the window.
    const Reading now{Clock::now(), passes, bare.count(), bare.cpuSeconds(), program.runThreadSeconds()};
    const double spent = secondsBetween(start, now.at);
    if (first.passes < 0 && passes > 0 && spent >= kWarmUpSeconds) {
      take(roles, bare, program);
      first = now;
      bytesAtFirst = bytes;
    } else if (first.passes >= 0 && secondsBetween(first.at, now.at) >= kWindowSeconds) {
      last = now;
      break;
    }
  }
  result.failure = "the program showed no pass count in time";
  if (last.passes < 0) return result;

  const double window = secondsBetween(first.at, last.at);
  const double programCalcs = (last.passes - first.passes) * 8;
  const double bareCalcs = static_cast<double>(last.bareCount - first.bareCount);
  result.failure = "the bare loop counted nothing";
  if (bareCalcs <= 0) return result;
  result.bareRate = bareCalcs / window;
  result.programRate = programCalcs / window;
  result.share = programCalcs / bareCalcs;
  result.terminalBytesPerSecond = static_cast<double>(bytes - bytesAtFirst) / window;
  result.bareCore = (last.bareCpu - first.bareCpu) / window;
  result.programCore = (last.programCpu - first.programCpu) / window;
  result.failure = nullptr;
  return result;
}

void measureInTerminal(benchmark::State& state, const char* name, const char* path) {
  const std::vector<int>& allowed = coresAtStart();
  const ThreadAffinityKeeper keeper;  // this thread is pinned to a terminal's core below
  if (allowed.size() < 3) {
    state.SkipWithError("needs three cores it may use");
    return;
  }
  for (auto _ : state) {
    std::vector<double> shares, bytesPerSecond;
    std::fprintf(stderr, "%s: %s, %zu cores allowed\n", name, path, allowed.size());
    for (int round = 0; round < kRounds; ++round) {
      // The three idlest cores now. A round in which either side lost part of
      // its core to something else compares nothing and is run again, a few
      // times at most.
      RoundResult r;
      for (int attempt = 0; attempt < kAttempts; ++attempt) {
        r = runRound(path, idlestCores(allowed, 3));
        if (r.failure) {
          state.SkipWithError(r.failure);
          return;
        }
        if (r.bareCore >= kFullCore && r.programCore >= kFullCore) break;
        std::fprintf(stderr, "  round %d: a side had only %.1f %% of its core, again\n", round + 1,
                     100 * std::min(r.bareCore, r.programCore));
      }
      std::fprintf(stderr,
                   "  round %d on cores %d, %d, %d: bare %.0f calcs/s (%.1f %% of a core), program %.0f calcs/s "
                   "(run thread %.1f %% of a core): %.2f %%, %.0f bytes/s to the terminal\n",
                   round + 1, r.cores[0], r.cores[1], r.cores[2], r.bareRate, 100 * r.bareCore, r.programRate,
                   100 * r.programCore, 100 * r.share, r.terminalBytesPerSecond);
      state.counters["round" + std::to_string(round + 1) + "_pct"] = 100 * r.share;
      shares.push_back(r.share);
      bytesPerSecond.push_back(r.terminalBytesPerSecond);
    }
    double mean = 0;
    for (double share : shares) mean += share / static_cast<double>(shares.size());
    state.counters["median_pct"] = 100 * median(shares);
    state.counters["mean_pct"] = 100 * mean;
    state.counters["terminal_bytes_per_s"] = median(bytesPerSecond);
    std::fprintf(stderr, "  median: %.2f %% of the bare kernel's rate (mean %.2f %%), %.0f bytes/s to the terminal\n",
                 100 * median(shares), 100 * mean, median(bytesPerSecond));
  }
}
void BM_ProgramInTerminal(benchmark::State& state) { measureInTerminal(state, "BM_ProgramInTerminal", programPath()); }
BENCHMARK(BM_ProgramInTerminal)->Iterations(1)->Unit(benchmark::kSecond);

// The same measurement of the bare kernel as a program that only shows its
// pass count (from a thread of its own): what any program in a terminal loses
// against the loop in this process, the harness's own ceiling for kaldo.
void BM_KernelInTerminal(benchmark::State& state) {
  measureInTerminal(state, "BM_KernelInTerminal", KALDO_KERNEL_IN_TERMINAL);
}
BENCHMARK(BM_KernelInTerminal)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
