// The whole program in a real terminal emulator, side by side with the bare
// kernel. Each round runs three things at once, each pinned to a core of its
// own, the three chosen once among the idlest cores this process may use: a
// bare loop of CalcKernel::calculate, kaldo in a pseudo-terminal, and libvterm
// playing kaldo's output (this thread). The roles rotate over the three cores
// from round to round, so a slow core or a busy neighbour favours neither side.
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
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "workload/calc_kernel.h"

namespace {

constexpr int kRounds = 3;
constexpr double kWarmUpSeconds = 2;
constexpr double kWindowSeconds = 10;
constexpr int kAttempts = 4;        // runs of a round at most
constexpr double kFullCore = 0.98;  // share of its core a side must have had

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::vector<int> allowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  return cores;
}

// Idle and total jiffies of every core, from /proc/stat.
struct CoreTimes {
  std::vector<unsigned long long> idle, total;
};

CoreTimes readCoreTimes() {
  CoreTimes times;
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    unsigned core = 0;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    fields >> core >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    if (times.idle.size() <= core) {
      times.idle.resize(core + 1);
      times.total.resize(core + 1);
    }
    times.idle[core] = idle + iowait;
    times.total[core] = user + nice + system + idle + iowait + irq + softirq + steal;
  }
  return times;
}

// The `count` allowed cores that were idlest over a short look, in core order.
std::vector<int> idlestCores(const std::vector<int>& allowed, std::size_t count) {
  const CoreTimes before = readCoreTimes();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const CoreTimes after = readCoreTimes();
  std::vector<std::pair<double, int>> ranked;
  for (int core : allowed) {
    const auto c = static_cast<std::size_t>(core);
    double idle = 0;
    if (c < before.total.size() && c < after.total.size() && after.total[c] > before.total[c])
      idle = static_cast<double>(after.idle[c] - before.idle[c]) / static_cast<double>(after.total[c] - before.total[c]);
    ranked.emplace_back(-idle, core);
  }
  std::sort(ranked.begin(), ranked.end());
  std::vector<int> chosen;
  for (std::size_t i = 0; i < ranked.size() && chosen.size() < count; ++i) chosen.push_back(ranked[i].second);
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

void pinThread(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

void pinProcess(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  sched_setaffinity(0, sizeof set, &set);
}

std::string rowText(VTermScreen* screen, int row) {
  std::string text;
  for (int c = 0; c < 80; ++c) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{row - 1, c}, &cell);
    text += cell.chars[0] ? static_cast<char>(cell.chars[0]) : ' ';
  }
  return text;
}

// The pass count shown on row 12 ("Current Pass: 54323"), or -1 before it is drawn.
double shownPasses(VTermScreen* screen) {
  const std::string row = rowText(screen, 12);
  if (row.rfind("Current Pass:", 0) != 0) return -1;
  char* end = nullptr;
  const double passes = std::strtod(row.c_str() + 13, &end);
  return end == row.c_str() + 13 ? -1 : passes;
}

// The bare loop: the kernel alone, publishing its count after every calculation.
class BareLoop {
 public:
  explicit BareLoop(int core) : thread_([this, core] { run(core); }), handle_(thread_.native_handle()) {}
  ~BareLoop() {
    stop_.store(true, std::memory_order_relaxed);
    thread_.join();
  }
  long count() const { return count_.load(std::memory_order_relaxed); }
  // CPU seconds the loop's thread has had so far.
  double cpuSeconds() const {
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(handle_, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

 private:
  void run(int core) {
    pinThread(core);
    kaldo::CalcKernel kernel;
    kernel.reseed(1234.5f);
    long n = 0;
    double sink = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
      sink += kernel.calculate();
      count_.store(++n, std::memory_order_relaxed);
    }
    benchmark::DoNotOptimize(sink);
  }

  std::atomic<bool> stop_{false};
  std::atomic<long> count_{0};
  std::thread thread_;
  pthread_t handle_;
};

// Moves every thread of kaldo but its run thread (the keyboard reader) to the
// terminal's core. On a machine that is not shared they wake on some idle core
// 60 times a second; pinned beside the run thread they would preempt it, a
// cost the real run does not have.
void pinHelperThreads(pid_t pid, int core) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
    const pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    if (tid != pid) sched_setaffinity(tid, sizeof set, &set);
  }
}

// CPU seconds kaldo's run thread (the main thread, whose id is the process's) has had so far.
double runThreadCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {  // fields 14 and 15: utime, stime
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Roles {
  int bare, program, terminal;
};

struct RoundResult {
  Roles roles{};
  double bareRate = 0;     // calculations per second
  double programRate = 0;  // calculations per second
  double share = 0;        // program / bare over the same window
  // The share of its core each side had: below 1 when something else ran there.
  double bareCore = 0, programCore = 0;
  double terminalBytesPerSecond = 0;
  bool ok = false;
};

const char* programPath() {
  const char* chosen = std::getenv("KALDO_BENCH_PROGRAM");
  return chosen && *chosen ? chosen : KALDO_BINARY;
}

RoundResult runRound(const Roles& roles) {
  RoundResult result;
  result.roles = roles;
  pinThread(roles.terminal);
  BareLoop bare(roles.bare);

  int master = -1;
  winsize size{25, 80, 0, 0};
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) return result;
  if (child == 0) {
    pinProcess(roles.program);
    setenv("TERM", "xterm-256color", 1);
    execl(programPath(), "kaldo", static_cast<char*>(nullptr));
    _exit(127);
  }
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);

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
  char buffer[4096];
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 50) > 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes += n;
      vterm_input_write(vt, buffer, static_cast<std::size_t>(n));
    }
    if (secondsBetween(start, Clock::now()) > kWarmUpSeconds + kWindowSeconds + 5) break;  // kaldo stalled
    const double passes = shownPasses(screen);
    if (passes == seenPasses) continue;
    seenPasses = passes;
    // A new count has just arrived: take the moment here at both ends of the window.
    const Reading now{Clock::now(), passes, bare.count(), bare.cpuSeconds(), runThreadCpuSeconds(child)};
    const double spent = secondsBetween(start, now.at);
    if (first.passes < 0 && passes > 0 && spent >= kWarmUpSeconds) {
      pinHelperThreads(child, roles.terminal);
      first = now;
      bytesAtFirst = bytes;
    } else if (first.passes >= 0 && secondsBetween(first.at, now.at) >= kWindowSeconds) {
      last = now;
      break;
    }
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  close(master);
  vterm_free(vt);
  if (last.passes < 0) return result;

  const double window = secondsBetween(first.at, last.at);
  const double programCalcs = (last.passes - first.passes) * 8;
  const double bareCalcs = static_cast<double>(last.bareCount - first.bareCount);
  result.bareRate = bareCalcs / window;
  result.programRate = programCalcs / window;
  result.share = programCalcs / bareCalcs;
  result.terminalBytesPerSecond = static_cast<double>(bytes - bytesAtFirst) / window;
  result.bareCore = (last.bareCpu - first.bareCpu) / window;
  result.programCore = (last.programCpu - first.programCpu) / window;
  result.ok = true;
  return result;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_ProgramInTerminal(benchmark::State& state) {
  const std::vector<int> allowed = allowedCores();
  if (allowed.size() < 3) {
    state.SkipWithError("needs three cores it may use");
    return;
  }
  for (auto _ : state) {
    std::vector<double> shares, bytesPerSecond;
    std::fprintf(stderr, "BM_ProgramInTerminal: %s, %zu cores allowed\n", programPath(), allowed.size());
    // The three idlest cores, each taking each role once over three rounds,
    // so that a faster or slower core favours neither side.
    const std::vector<int> cores = idlestCores(allowed, 3);
    for (int round = 0; round < kRounds; ++round) {
      // A round in which either side lost part of its core to something else
      // compares nothing and is run again, a few times at most.
      RoundResult r;
      for (int attempt = 0; attempt < kAttempts; ++attempt) {
        r = runRound({cores[round % 3], cores[(round + 1) % 3], cores[(round + 2) % 3]});
        if (!r.ok) {
          state.SkipWithError("kaldo showed no pass count in time");
          return;
        }
        if (r.bareCore >= kFullCore && r.programCore >= kFullCore) break;
        std::fprintf(stderr, "  round %d: a side had only %.1f %% of its core, again\n", round + 1,
                     100 * std::min(r.bareCore, r.programCore));
      }
      const Roles& roles = r.roles;
      std::fprintf(stderr,
                   "  round %d: bare on core %d %.0f calcs/s (%.1f %% of the core), kaldo on core %d %.0f calcs/s "
                   "(run thread %.1f %% of the core), terminal on core %d: %.2f %%, %.0f bytes/s to the terminal\n",
                   round + 1, roles.bare, r.bareRate, 100 * r.bareCore, roles.program, r.programRate,
                   100 * r.programCore, roles.terminal, 100 * r.share, r.terminalBytesPerSecond);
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
BENCHMARK(BM_ProgramInTerminal)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
