// Two kaldo programs side by side, for the cost of a small difference between
// them (the checks of --verify, the driver's observer seam): each runs in a
// pseudo-terminal of its own, pinned to a core of its own among the idlest
// cores this process may use, while this thread, on a third, plays both
// outputs into libvterm. The cores rotate from round to round, so a slow core
// or a busy neighbour does not always hit the same side; the result is the
// median over the rounds of B's passes against A's over the same window.
//
// A shared machine preempts either side now and then, which moves the ratio of
// passes by whole percents from round to round. So each round also gives the
// ratio of passes per second of the run's thread's own time on a processor
// (from /proc/PID/schedstat, in nanoseconds), which a preemption does not move.
//
// KALDO_SIDE_A and KALDO_SIDE_B are the two command lines (blank-separated;
// default: the kaldo built beside this benchmark, plain and with --verify);
// KALDO_SIDE_ROUNDS and KALDO_SIDE_SECONDS the rounds and each window.
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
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

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kWarmUpSeconds = 3;

std::vector<std::string> commandOf(const char* variable, const std::string& fallback) {
  const char* text = std::getenv(variable);
  std::istringstream words(text && *text ? text : fallback);
  std::vector<std::string> argv;
  for (std::string word; words >> word;) argv.push_back(word);
  return argv;
}

double numberOf(const char* variable, double fallback) {
  const char* text = std::getenv(variable);
  return text && *text ? std::atof(text) : fallback;
}

// Busy and total jiffies of every core, from /proc/stat.
std::vector<std::pair<unsigned long long, unsigned long long>> coreTimes() {
  std::vector<std::pair<unsigned long long, unsigned long long>> times;
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    unsigned core = 0;
    unsigned long long v[8] = {};
    fields >> core;
    for (auto& x : v) fields >> x;
    if (times.size() <= core) times.resize(core + 1);
    const unsigned long long idle = v[3] + v[4];
    unsigned long long total = 0;
    for (auto x : v) total += x;
    times[core] = {total - idle, total};
  }
  return times;
}

// The three cores of `set` that were idlest over half a second, in core order.
std::vector<int> idlestThree(const cpu_set_t& set) {
  const auto before = coreTimes();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto after = coreTimes();
  std::vector<std::pair<double, int>> ranked;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set) || static_cast<std::size_t>(c) >= after.size()) continue;
    const double total = static_cast<double>(after[c].second - before[c].second);
    const double busy = static_cast<double>(after[c].first - before[c].first);
    ranked.emplace_back(total > 0 ? busy / total : 1, c);
  }
  std::sort(ranked.begin(), ranked.end());
  std::vector<int> cores;
  for (std::size_t i = 0; i < ranked.size() && cores.size() < 3; ++i) cores.push_back(ranked[i].second);
  std::sort(cores.begin(), cores.end());
  return cores;
}

void pinTo(int core, bool wholeProcess) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  if (wholeProcess) sched_setaffinity(0, sizeof set, &set);
  else pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// One program in its pseudo-terminal, its screen played into libvterm.
struct Side {
  pid_t child = -1;
  int master = -1;
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;

  bool start(const std::vector<std::string>& argv, int core) {
    winsize size{25, 80, 0, 0};
    child = forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) return false;
    if (child == 0) {
      pinTo(core, true);
      setenv("TERM", "xterm-256color", 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    return true;
  }
  void pump() {
    char buffer[8192];
    for (;;) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return;
      vterm_input_write(vt, buffer, static_cast<std::size_t>(n));
    }
  }
  // "Current Pass: 54323" on row 12, or -1 before it is drawn.
  double passes() const {
    std::string row;
    for (int c = 0; c < 80; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{11, c}, &cell);
      row += cell.chars[0] ? static_cast<char>(cell.chars[0]) : ' ';
    }
    if (row.rfind("Current Pass:", 0) != 0) return -1;
    return std::atof(row.c_str() + 13);
  }
  // Nanoseconds the run's thread (the main thread) has spent on a processor.
  double runTime() const {
    std::ifstream stat("/proc/" + std::to_string(child) + "/task/" + std::to_string(child) + "/schedstat");
    double nanoseconds = -1;
    stat >> nanoseconds;
    return nanoseconds;
  }
  ~Side() {
    if (child > 0) {
      kill(child, SIGTERM);
      waitpid(child, nullptr, 0);
    }
    if (master >= 0) close(master);
    if (vt) vterm_free(vt);
  }
};

struct Ratios {
  double passes = -1;         // B's passes over A's in the window
  double perProcessor = -1;   // B's passes per second of processor time over A's
};

// The two ratios of one window; -1 when a side showed no count.
Ratios runRound(const std::vector<std::string>& a, const std::vector<std::string>& b, int coreA, int coreB,
                int coreReader, double seconds) {
  pinTo(coreReader, false);
  Side sideA, sideB;
  if (!sideA.start(a, coreA) || !sideB.start(b, coreB)) return {};
  for (int fd : {sideA.master, sideB.master}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const auto start = Clock::now();
  double a0 = -1, b0 = -1, a1 = -1, b1 = -1;
  double ta0 = 0, tb0 = 0, ta1 = 0, tb1 = 0;
  bool started = false;
  for (;;) {
    pollfd fds[2] = {{sideA.master, POLLIN, 0}, {sideB.master, POLLIN, 0}};
    poll(fds, 2, 20);
    sideA.pump();
    sideB.pump();
    const double spent = std::chrono::duration<double>(Clock::now() - start).count();
    if (!started && spent >= kWarmUpSeconds) {
      a0 = sideA.passes();
      b0 = sideB.passes();
      ta0 = sideA.runTime();
      tb0 = sideB.runTime();
      started = true;
    }
    if (spent >= kWarmUpSeconds + seconds) {
      a1 = sideA.passes();
      b1 = sideB.passes();
      ta1 = sideA.runTime();
      tb1 = sideB.runTime();
      break;
    }
  }
  if (a0 <= 0 || b0 <= 0 || a1 <= a0 || b1 <= b0) return {};
  Ratios r;
  r.passes = (b1 - b0) / (a1 - a0);
  if (ta1 > ta0 && tb1 > tb0) r.perProcessor = ((b1 - b0) / (tb1 - tb0)) / ((a1 - a0) / (ta1 - ta0));
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_SideBySide(benchmark::State& state) {
  const auto a = commandOf("KALDO_SIDE_A", KALDO_BINARY);
  const auto b = commandOf("KALDO_SIDE_B", std::string(KALDO_BINARY) + " --verify");
  const int rounds = static_cast<int>(numberOf("KALDO_SIDE_ROUNDS", 6));
  const double seconds = numberOf("KALDO_SIDE_SECONDS", 20);
  // Taken before this thread is pinned to a reader's core.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  for (auto _ : state) {
    std::vector<double> ratios, perProcessor;
    for (int round = 0; round < rounds; ++round) {
      const auto cores = idlestThree(allowed);
      if (cores.size() < 3) {
        state.SkipWithError("needs three cores it may use");
        return;
      }
      // Every placement of A, B and the reader in turn; A and B trade cores every round.
      static constexpr int kPlaces[6][3] = {{0, 1, 2}, {1, 0, 2}, {1, 2, 0}, {2, 1, 0}, {2, 0, 1}, {0, 2, 1}};
      const int* place = kPlaces[round % 6];
      const int coreA = cores[place[0]], coreB = cores[place[1]], coreReader = cores[place[2]];
      const Ratios r = runRound(a, b, coreA, coreB, coreReader, seconds);
      if (r.passes < 0) {
        state.SkipWithError("a side showed no pass count");
        return;
      }
      std::fprintf(stderr,
                   "  round %d: A on core %d, B on core %d, reader on core %d: passes B/A %+.3f %%,"
                   " per processor second %+.3f %%\n",
                   round + 1, coreA, coreB, coreReader, 100 * (r.passes - 1), 100 * (r.perProcessor - 1));
      ratios.push_back(r.passes);
      perProcessor.push_back(r.perProcessor);
    }
    const double m = median(ratios), p = median(perProcessor);
    std::fprintf(stderr, "  median: passes B/A %+.3f %%, per processor second %+.3f %%\n", 100 * (m - 1),
                 100 * (p - 1));
    state.counters["median_B_over_A_pct"] = 100 * (m - 1);
    state.counters["median_per_cpu_s_B_over_A_pct"] = 100 * (p - 1);
  }
}
BENCHMARK(BM_SideBySide)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
