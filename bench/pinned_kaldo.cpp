#include "pinned_kaldo.h"

#include <fcntl.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace kaldo::bench {
namespace {

std::vector<int> coresOf(const cpu_set_t& set) {
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  return cores;
}

std::vector<int> threadCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) return {};
  return coresOf(set);
}

cpu_set_t setOf(const std::vector<int>& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  return set;
}

// Read before main, before any benchmark has pinned the main thread.
const std::vector<int> kCoresAtStart = threadCores();

// Busy and total jiffies of every core, from /proc/stat.
std::vector<std::pair<unsigned long long, unsigned long long>> coreTimes() {
  std::vector<std::pair<unsigned long long, unsigned long long>> times;
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    unsigned core = 0;
    unsigned long long v[8] = {};  // user nice system idle iowait irq softirq steal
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

}  // namespace

const std::vector<int>& coresAtStart() { return kCoresAtStart; }

std::vector<int> idlestCores(const std::vector<int>& allowed, std::size_t count) {
  const auto before = coreTimes();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto after = coreTimes();
  std::vector<std::pair<double, int>> ranked;  // busy share, core
  for (int core : allowed) {
    const auto c = static_cast<std::size_t>(core);
    if (c >= before.size() || c >= after.size()) continue;
    const double total = static_cast<double>(after[c].second - before[c].second);
    const double busy = static_cast<double>(after[c].first - before[c].first);
    ranked.emplace_back(total > 0 ? busy / total : 1, core);
  }
  std::sort(ranked.begin(), ranked.end());
  std::vector<int> chosen;
  for (std::size_t i = 0; i < ranked.size() && chosen.size() < count; ++i) chosen.push_back(ranked[i].second);
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

void pinThread(int core) {
  const cpu_set_t set = setOf({core});
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

void pinProcess(int core) { pinTask(0, core); }

void pinTask(pid_t task, int core) {
  const cpu_set_t set = setOf({core});
  sched_setaffinity(task, sizeof set, &set);
}

ThreadAffinityKeeper::ThreadAffinityKeeper() : cores_(threadCores()) {}

ThreadAffinityKeeper::~ThreadAffinityKeeper() {
  if (cores_.empty()) return;
  const cpu_set_t set = setOf(cores_);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

bool PinnedKaldo::start(const std::vector<std::string>& argv, int core, int helperCore) {
  if (argv.empty()) return false;
  winsize size{25, 80, 0, 0};
  child_ = forkpty(&master_, nullptr, nullptr, &size);
  if (child_ < 0) return false;
  if (child_ == 0) {
    if (helperCore < 0) {
      pinProcess(core);
    } else {
      const cpu_set_t set = setOf({core, helperCore});
      sched_setaffinity(0, sizeof set, &set);
    }
    setenv("TERM", "xterm-256color", 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  vt_ = vterm_new(25, 80);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
  return true;
}

void PinnedKaldo::moveTo(int core, int helperCore) const {
  pinTask(child_, core);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(child_) + "/task", error)) {
    const pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    if (tid != child_) pinTask(tid, helperCore);
  }
}

long PinnedKaldo::pump() {
  char buffer[8192];
  long total = 0;
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      total += n;
      vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
      continue;
    }
    // EIO or end of file: kaldo's side of the terminal is closed.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return total;
    return total > 0 ? total : -1;
  }
}

double PinnedKaldo::shownPasses() const {
  std::string row;
  for (int c = 0; c < 80; ++c) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{11, c}, &cell);
    row += cell.chars[0] ? static_cast<char>(cell.chars[0]) : ' ';
  }
  if (row.rfind("Current Pass:", 0) != 0) return -1;
  char* end = nullptr;
  const double passes = std::strtod(row.c_str() + 13, &end);
  return end == row.c_str() + 13 ? -1 : passes;
}

double PinnedKaldo::runThreadSeconds() const {
  std::ifstream stat("/proc/" + std::to_string(child_) + "/task/" + std::to_string(child_) + "/schedstat");
  double nanoseconds = -1;
  if (!(stat >> nanoseconds)) return -1;
  return nanoseconds * 1e-9;
}

double PinnedKaldo::helperSeconds(const char* name) const {
  double total = 0;
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(child_) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
    if (entry.path().filename() == std::to_string(child_)) continue;
    if (name) {
      std::ifstream comm(entry.path() / "comm");
      std::string text;
      if (!std::getline(comm, text) || text != name) continue;
    }
    std::ifstream stat(entry.path() / "schedstat");
    double nanoseconds = 0;
    if (stat >> nanoseconds) total += nanoseconds * 1e-9;
  }
  return total;
}

PinnedKaldo::~PinnedKaldo() {
  if (child_ > 0) {
    kill(child_, SIGTERM);
    waitpid(child_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (vt_) vterm_free(vt_);
}

double numberFromEnvironment(const char* variable, double fallback) {
  const char* text = std::getenv(variable);
  return text && *text ? std::atof(text) : fallback;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace kaldo::bench
