// The whole machine side by side: kaldo-each-cpu over N CPUs (1, half and
// all of the CPUs this process may use, or KALDO_MACHINE_COUNTS), and on the
// same CPUs one bare loop each (bare_loop_main.cpp), interleaved in time.
// Each CPU runs its instance and its bare loop in alternating phases, every
// CPU stays loaded, and the two sides take turns often enough that the host's
// other work, as it comes and goes, slows both alike. The phases are in step
// on every CPU (the machine as a lab has it, with the instances' checks on
// each other's CPUs, then the machine of bare loops), or rotated from one CPU
// to the next (KALDO_MACHINE_TOGETHER=0). The terminal side (tmux's server
// and clients, the launcher's own processes) works as it does in a lab.
//
// A phase ends for an instance with SIGTSTP, on which kaldo paints its screen
// as it is and stops itself, and for a bare loop with SIGSTOP; the next phase
// continues the other. An instance's passes are read from its stopped screen
// (the "Current Pass:" row, 8 calculations a pass) at the first and the last
// stop, the bare loop's count from its memory; each side's time is the sum of
// its phases, from the continue to the stop seen in /proc. The per-CPU ratio
// is the instance's calculations a second against its bare loop's; beside it
// the same per second of processor time each side had, which the host's other
// work (that preempts either side) does not move.
//
// Before the phases, with every instance running: the start-up (from the
// launcher's start to every window showing its "Current Pass:" row), and the
// terminal side's CPU over a window, attached with the focus (a person looks
// at one window: it is painted at 60 frames a second), attached without it,
// and at the end detached; the instances' other threads' share of their CPU;
// memory (PSS, /proc/PID/smaps_rollup) of the terminal side and per instance.
//
// KALDO_MACHINE_WINDOWS (e.g. "64,128") adds, after them, the terminal side
// of more windows than there are CPUs: that many instances in one tmux
// session, and tmux's server's CPU.
//
// Environment: KALDO_MACHINE_COUNTS (e.g. "1,7,15"; "0" for none),
// KALDO_MACHINE_PHASE (seconds, 2), KALDO_MACHINE_PHASES (30),
// KALDO_MACHINE_WINDOW (seconds of each terminal-side window, 12),
// KALDO_MACHINE_LAUNCHER (kaldo-each-cpu), KALDO_MACHINE_WINDOWS,
// KALDO_MACHINE_KALDO (the program the launcher starts as kaldo: another
// build, or machine_ab_kaldo.sh for two builds side by side),
// KALDO_MACHINE_BARE (another bare loop program, on the same descriptor),
// KALDO_MACHINE_DEBUG (per CPU: the counts and times, the run thread's
// switches, the time from the stop signal to the stop, each other thread's
// processor time).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bare_loop.h"
#include "pinned_kaldo.h"

namespace {

using namespace kaldo::bench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const double kPhaseSeconds = numberFromEnvironment("KALDO_MACHINE_PHASE", 2);
const int kPhases = static_cast<int>(numberFromEnvironment("KALDO_MACHINE_PHASES", 30));
const double kWindowSeconds = numberFromEnvironment("KALDO_MACHINE_WINDOW", 12);
// 1 (the default): every CPU runs its instance in the same phases (the whole
// machine as the lab has it, then the whole machine of bare loops), so that
// what an instance does on other CPUs (kaldo --verify --cpu checks its work
// there) lands on instances, as in the lab; 0: the phases rotated from one
// CPU to the next, half the CPUs running instances at every moment, where an
// instance's checks would slow the bare loops beside it instead.
const bool kTogether = numberFromEnvironment("KALDO_MACHINE_TOGETHER", 1) != 0;

double now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }
void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- /proc -----------------------------------------------------------------

// Seconds a thread has been on a processor (schedstat, nanoseconds); 0 when gone.
double taskSeconds(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns * 1e-9;
}

// The thread's context switches so far: voluntary (it waited) and not (it was preempted).
std::pair<long, long> switchesOf(pid_t pid, pid_t tid) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status"));
  long voluntary = 0, involuntary = 0;
  for (std::string key; in >> key;) {
    if (key == "voluntary_ctxt_switches:") in >> voluntary;
    else if (key == "nonvoluntary_ctxt_switches:") in >> involuntary;
  }
  return {voluntary, involuntary};
}

std::vector<pid_t> threadsOf(pid_t pid) {
  std::vector<pid_t> tids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
    tids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  return tids;
}

// The fields of /proc/PID/stat after the command's closing parenthesis (field 3 first).
std::vector<std::string> statFields(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream in(stat.substr(close + 2));
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

char stateOf(pid_t pid) {
  const auto fields = statFields(pid);
  return fields.empty() ? 'X' : fields[0][0];
}

// Seconds of all threads, and of the children it has reaped (whose time
// would otherwise vanish with them); the latter only in clock ticks.
double processSeconds(pid_t pid) {
  double total = 0;
  for (pid_t tid : threadsOf(pid)) total += taskSeconds(pid, tid);
  const auto fields = statFields(pid);
  if (fields.size() > 14) total += (std::stod(fields[13]) + std::stod(fields[14])) / sysconf(_SC_CLK_TCK);
  return total;
}

std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (pid_t tid : threadsOf(pid)) {
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/children"));
    for (pid_t child; in >> child;) children.push_back(child);
  }
  return children;
}

std::string commOf(pid_t pid) {
  std::string comm = readFile("/proc/" + std::to_string(pid) + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// Proportional set size in KiB (smaps_rollup); 0 when gone.
double pssKiB(pid_t pid) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string key, unit; in >> key;) {
    if (key == "Pss:") {
      double kib = 0;
      in >> kib;
      return kib;
    }
    std::getline(in, unit);
  }
  return 0;
}

// ---- tmux and the launcher -----------------------------------------------------

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::string cpuList(const std::vector<int>& cpus) {
  std::string list;
  for (int c : cpus) {
    if (!list.empty()) list.push_back(',');
    list.append(std::to_string(c));
  }
  return list;
}

// Row 12 ("Current Pass: N") of every window, in one tmux command; -1 where not shown.
std::vector<double> shownPasses(const std::vector<int>& cpus) {
  std::string command = "tmux";
  for (std::size_t i = 0; i < cpus.size(); ++i)
    command += std::string(i ? " \\;" : "") + " capture-pane -p -S 11 -E 11 -t =kaldo:=cpu" + std::to_string(cpus[i]);
  std::istringstream out(run(command + " 2>/dev/null"));
  std::vector<double> passes;
  for (std::string line; std::getline(out, line) && passes.size() < cpus.size();) {
    const std::string label = "Current Pass:";
    passes.push_back(line.rfind(label, 0) == 0 ? std::atof(line.c_str() + label.size()) : -1);
  }
  passes.resize(cpus.size(), -1);
  return passes;
}

// The pass counts of stopped instances: their last screen was written before
// they stopped, and tmux shows it once it has read it, so the rows are read
// until two readings a fifth of a second apart agree.
std::vector<double> stoppedPasses(const std::vector<int>& cpus) {
  std::vector<double> last = shownPasses(cpus);
  for (int i = 0; i < 50; ++i) {
    sleepFor(0.2);
    std::vector<double> passes = shownPasses(cpus);
    if (passes == last) return passes;
    last = passes;
  }
  return last;
}

// The launcher attached in a pseudo-terminal of its own, as in a terminal
// emulator that a person started it in; what tmux's client writes is read and
// dropped on a thread of this process.
class AttachedLauncher {
 public:
  AttachedLauncher(const std::string& launcher, const std::vector<int>& cpus, const std::string& logDir) {
    winsize size{};
    size.ws_row = 26;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      execlp("sh", "sh", launcher.c_str(), "--cpus", cpuList(cpus).c_str(), "--log-dir", logDir.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    drain_ = std::thread([this] {
      char buffer[8192];
      while (!stop_.load()) {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, 100) > 0 && read(master_, buffer, sizeof buffer) <= 0) break;
      }
    });
  }
  ~AttachedLauncher() {
    stop_.store(true);
    if (drain_.joinable()) drain_.join();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  pid_t pid() const { return pid_; }
  // The terminal tells tmux that its window lost the focus, as xterm does when
  // the person turns to another window.
  void loseFocus() const { [[maybe_unused]] auto n = write(master_, "\x1b[O", 3); }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

// ---- the bare loops --------------------------------------------------------------

class BareLoop {
 public:
  explicit BareLoop(int cpu) {
    const int fd = memfd_create("kaldo-bare-loop", MFD_CLOEXEC);
    void* memory = MAP_FAILED;
    if (fd >= 0 && ftruncate(fd, sizeof(BareLoopShared)) == 0)
      memory = mmap(nullptr, sizeof(BareLoopShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) return;
    shared_ = new (memory) BareLoopShared;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      pinProcess(cpu);
      // A session of its own, as each instance has in its tmux pane: with the
      // kernel's autogroups every session is a group that the scheduler
      // shares a CPU between, and the loops together in this benchmark's
      // session would share one group's weight among them.
      setsid();
      const char* program = std::getenv("KALDO_MACHINE_BARE");
      if (!program || !*program) program = KALDO_BARE_LOOP;
      if (dup2(fd, kBareLoopShareFd) >= 0) execl(program, program, nullptr);
      _exit(127);
    }
    close(fd);
  }
  ~BareLoop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (shared_) munmap(shared_, sizeof(BareLoopShared));
  }
  pid_t pid() const { return pid_; }
  long count() const { return shared_ ? shared_->count.load(std::memory_order_relaxed) : 0; }

 private:
  BareLoopShared* shared_ = nullptr;
  pid_t pid_ = -1;
};

// Waits until every process is stopped (state T); the moment each was seen so.
std::vector<double> waitStopped(const std::vector<pid_t>& pids) {
  std::vector<double> at(pids.size(), 0);
  const double deadline = now() + 5;
  for (std::size_t left = pids.size(); left > 0 && now() < deadline;) {
    for (std::size_t i = 0; i < pids.size(); ++i) {
      if (at[i] == 0 && stateOf(pids[i]) == 'T') {
        at[i] = now();
        --left;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (double& t : at)
    if (t == 0) t = now();
  return at;
}

// ---- one N -----------------------------------------------------------------------

struct Instance {
  int cpu = 0;
  pid_t kaldo = -1;
  pid_t watchdog = -1;
};

struct TerminalSide {
  std::set<pid_t> pids;  // the tmux server, its keepers, the launcher's processes and clients
};

// The processes of the terminal side now: the tmux server and its children
// (the windows' keepers) but the instances, and the launcher with all of its
// descendants (its watcher, tmux's client, their waits).
std::set<pid_t> terminalSide(pid_t server, pid_t launcher, const std::vector<Instance>& instances) {
  std::set<pid_t> instancePids;
  for (const Instance& i : instances) instancePids.insert({i.kaldo, i.watchdog});
  std::set<pid_t> side;
  std::vector<pid_t> todo{server};
  if (launcher > 0) todo.push_back(launcher);
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    if (pid <= 0 || instancePids.count(pid) || !side.insert(pid).second) continue;
    for (pid_t child : childrenOf(pid)) todo.push_back(child);
  }
  return side;
}

double sideSeconds(const std::set<pid_t>& pids) {
  double total = 0;
  for (pid_t pid : pids) total += processSeconds(pid);
  return total;
}

struct Window {
  double terminalPercent = 0;       // of one CPU
  std::vector<double> otherThreads;  // per instance, % of one CPU: the keyboard reader, the record writer
  std::vector<double> checkers;      // per instance, % of one CPU: kaldo --verify --cpu's checking thread
};

// The terminal side's CPU and the instances' other threads over a window.
Window measure(pid_t server, pid_t launcher, const std::vector<Instance>& instances) {
  // Seconds of the threads but the run's (whose id is the process's), the checker's apart.
  auto others = [&](const Instance& i, bool checker) {
    double s = 0;
    for (pid_t tid : threadsOf(i.kaldo)) {
      const std::string comm = readFile("/proc/" + std::to_string(i.kaldo) + "/task/" + std::to_string(tid) + "/comm");
      if (tid != i.kaldo && (comm.rfind("kaldo-check", 0) == 0) == checker) s += taskSeconds(i.kaldo, tid);
    }
    return s;
  };
  const auto side0 = terminalSide(server, launcher, instances);
  std::vector<double> others0, checkers0;
  for (const Instance& i : instances) {
    others0.push_back(others(i, false));
    checkers0.push_back(others(i, true));
  }
  const double s0 = sideSeconds(side0), t0 = now();
  sleepFor(kWindowSeconds);
  auto side1 = terminalSide(server, launcher, instances);
  // A process gone meanwhile has its time in its parent's reaped children.
  const double s1 = sideSeconds(side1), t1 = now();
  Window w;
  w.terminalPercent = (s1 - s0) / (t1 - t0) * 100;
  for (std::size_t k = 0; k < instances.size(); ++k) {
    w.otherThreads.push_back((others(instances[k], false) - others0[k]) / (t1 - t0) * 100);
    w.checkers.push_back((others(instances[k], true) - checkers0[k]) / (t1 - t0) * 100);
  }
  return w;
}

std::string percent(double value, int digits = 2) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f %%", digits, value);
  return text;
}

int runOne(const std::string& launcher, const std::string& scratch, std::size_t count) {
  const std::vector<int> cpus = idlestCores(coresAtStart(), count);
  const std::string logDir = scratch + "/logs" + std::to_string(count);
  std::printf("\n## %zu CPUs (%s), load %s", cpus.size(), cpuList(cpus).c_str(), readFile("/proc/loadavg").c_str());

  // Start-up: from the launcher's start to every window showing its pass count.
  const double started = now();
  AttachedLauncher attached(launcher, cpus, logDir);
  double upAt = 0;
  while (now() - started < 30) {
    const auto passes = shownPasses(cpus);
    if (std::all_of(passes.begin(), passes.end(), [](double p) { return p >= 0; })) {
      upAt = now();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (upAt == 0) {
    std::printf("the screens did not come up within 30 s\n");
    return 1;
  }
  std::vector<Instance> instances;
  for (int cpu : cpus) {
    Instance i;
    i.cpu = cpu;
    i.kaldo = static_cast<pid_t>(std::atol(readFile(logDir + "/cpu" + std::to_string(cpu) + ".pid").c_str()));
    for (pid_t child : childrenOf(i.kaldo))
      if (commOf(child) == "tty-watchdog") i.watchdog = child;
    instances.push_back(i);
  }
  const pid_t server = static_cast<pid_t>(std::atol(run("tmux display-message -p '#{pid}'").c_str()));
  std::printf("start-up: every screen up %.2f s after the launcher's start\n", upAt - started);

  sleepFor(1);
  const Window focused = measure(server, attached.pid(), instances);
  attached.loseFocus();
  sleepFor(1);
  const Window unfocused = measure(server, attached.pid(), instances);

  // Memory, with every instance running and the launcher attached.
  double sidePss = 0, serverPss = pssKiB(server);
  for (pid_t pid : terminalSide(server, attached.pid(), instances)) sidePss += pssKiB(pid);
  std::vector<double> instancePss;
  for (const Instance& i : instances) instancePss.push_back(pssKiB(i.kaldo) + pssKiB(i.watchdog));

  // The phases: every instance stopped on its screen, a bare loop beside each.
  std::vector<pid_t> kaldos;
  for (const Instance& i : instances) kaldos.push_back(i.kaldo);
  for (pid_t pid : kaldos) kill(pid, SIGTSTP);
  waitStopped(kaldos);
  std::vector<std::unique_ptr<BareLoop>> bares;
  std::vector<pid_t> barePids;
  for (int cpu : cpus) {
    bares.push_back(std::make_unique<BareLoop>(cpu));
    barePids.push_back(bares.back()->pid());
  }
  for (pid_t pid : barePids) kill(pid, SIGSTOP);
  waitStopped(barePids);
  const std::vector<double> passes0 = stoppedPasses(cpus);
  std::vector<long> counts0;
  for (const auto& b : bares) counts0.push_back(b->count());
  std::vector<double> kaldoTime(cpus.size(), 0), bareTime(cpus.size(), 0);
  // Processor time: the run's thread's, and all of the instance's and the loop's.
  std::vector<double> runCpu0, kaldoCpu0, bareCpu0;
  std::vector<std::pair<long, long>> runSwitches0, bareSwitches0;
  std::vector<double> kaldoStopping(cpus.size(), 0), bareStopping(cpus.size(), 0);
  std::vector<std::map<pid_t, double>> threadCpu0(cpus.size());
  for (std::size_t k = 0; k < cpus.size(); ++k)
    for (pid_t tid : threadsOf(kaldos[k])) threadCpu0[k][tid] = taskSeconds(kaldos[k], tid);
  for (std::size_t k = 0; k < cpus.size(); ++k) {
    runSwitches0.push_back(switchesOf(kaldos[k], kaldos[k]));
    bareSwitches0.push_back(switchesOf(barePids[k], barePids[k]));
    runCpu0.push_back(taskSeconds(kaldos[k], kaldos[k]));
    kaldoCpu0.push_back(processSeconds(kaldos[k]));
    bareCpu0.push_back(processSeconds(barePids[k]));
  }
  for (int phase = 0; phase < kPhases; ++phase) {
    std::vector<pid_t> running(cpus.size());
    std::vector<double> from(cpus.size());
    for (std::size_t k = 0; k < cpus.size(); ++k) {
      const std::size_t offset = kTogether ? 0 : k;
      running[k] = (offset + static_cast<std::size_t>(phase)) % 2 == 0 ? kaldos[k] : barePids[k];
      from[k] = now();
      kill(running[k], SIGCONT);
    }
    sleepFor(kPhaseSeconds);
    std::vector<double> asked(cpus.size());
    for (std::size_t k = 0; k < cpus.size(); ++k) {
      asked[k] = now();
      kill(running[k], running[k] == kaldos[k] ? SIGTSTP : SIGSTOP);
    }
    const std::vector<double> to = waitStopped(running);
    for (std::size_t k = 0; k < cpus.size(); ++k) {
      (running[k] == kaldos[k] ? kaldoTime : bareTime)[k] += to[k] - from[k];
      (running[k] == kaldos[k] ? kaldoStopping : bareStopping)[k] += to[k] - asked[k];
    }
  }
  const std::vector<double> passes1 = stoppedPasses(cpus);
  std::vector<double> ratios, cpuRatios;
  for (std::size_t k = 0; k < cpus.size(); ++k) {
    const double calculations = 8 * (passes1[k] - passes0[k]);
    const double bareCalculations = static_cast<double>(bares[k]->count() - counts0[k]);
    ratios.push_back(calculations / kaldoTime[k] / (bareCalculations / bareTime[k]) * 100);
    const double kaldoCpu = processSeconds(kaldos[k]) - kaldoCpu0[k];
    const double bareCpu = processSeconds(barePids[k]) - bareCpu0[k];
    cpuRatios.push_back(calculations / kaldoCpu / (bareCalculations / bareCpu) * 100);
    if (std::getenv("KALDO_MACHINE_DEBUG"))
      std::printf("cpu %d: passes %.0f -> %.0f in %.3f s (run thread %.3f s, all %.3f s on a CPU); bare %ld -> %ld in %.3f s (%.3f s)\n",
                  cpus[k], passes0[k], passes1[k], kaldoTime[k], taskSeconds(kaldos[k], kaldos[k]) - runCpu0[k], kaldoCpu,
                  counts0[k], bares[k]->count(), bareTime[k], bareCpu);
    if (std::getenv("KALDO_MACHINE_DEBUG")) {
      const auto runSwitches = switchesOf(kaldos[k], kaldos[k]), bareSwitches = switchesOf(barePids[k], barePids[k]);
      std::printf("  switches, voluntary/preempted: run thread %ld/%ld, bare %ld/%ld; from the stop signal to the stop: "
                  "instance %.1f ms, bare %.1f ms in all\n",
                  runSwitches.first - runSwitches0[k].first, runSwitches.second - runSwitches0[k].second,
                  bareSwitches.first - bareSwitches0[k].first, bareSwitches.second - bareSwitches0[k].second,
                  kaldoStopping[k] * 1e3, bareStopping[k] * 1e3);
      std::printf("  threads:");
      for (pid_t tid : threadsOf(kaldos[k]))
        if (tid != kaldos[k])
          std::printf(" %s %.1f ms", commOf(tid).c_str(),
                      (taskSeconds(kaldos[k], tid) - threadCpu0[k][tid]) * 1e3);
      std::printf("\n");
    }
  }
  bares.clear();  // the loops end
  for (pid_t pid : kaldos) kill(pid, SIGCONT);
  sleepFor(1);

  // Detached: nobody attached, the launcher gone (it reports RUNNING and ends).
  run("tmux detach-client -s =kaldo 2>/dev/null");
  for (int i = 0; i < 100 && kill(attached.pid(), 0) == 0 && stateOf(attached.pid()) != 'Z'; ++i) sleepFor(0.05);
  sleepFor(1);
  const Window detached = measure(server, -1, instances);
  run("tmux kill-server 2>/dev/null");

  // The instances' other threads where nobody looks; the one a client shows apart.
  std::vector<double> others, checkers;
  for (const Window* w : {&unfocused, &detached}) {
    others.insert(others.end(), w->otherThreads.begin(), w->otherThreads.end());
    checkers.insert(checkers.end(), w->checkers.begin(), w->checkers.end());
  }
  const double watched = *std::max_element(focused.otherThreads.begin(), focused.otherThreads.end());
  std::vector<double> sorted = ratios;
  std::sort(sorted.begin(), sorted.end());
  std::printf("per-CPU ratio, instance against bare loop: median %s, min %s, max %s (%d phases of %.1f s, %s, "
              "each side %.0f s a CPU)\n",
              percent(median(ratios)).c_str(), percent(sorted.front()).c_str(), percent(sorted.back()).c_str(), kPhases,
              kPhaseSeconds, kTogether ? "every CPU in step" : "rotated from CPU to CPU", kPhases * kPhaseSeconds / 2);
  std::sort(cpuRatios.begin(), cpuRatios.end());
  std::printf("the same per second of processor time each side had (all of the instance's threads): median %s, min %s, max %s\n",
              percent(median(cpuRatios)).c_str(), percent(cpuRatios.front()).c_str(), percent(cpuRatios.back()).c_str());
  std::printf("per CPU:");
  for (std::size_t k = 0; k < cpus.size(); ++k) std::printf(" %d:%.2f", cpus[k], ratios[k]);
  std::printf("\nterminal side, %% of one CPU: attached and focused (one window at 60 frames a second) %s, "
              "attached without the focus %s, detached %s\n",
              percent(focused.terminalPercent).c_str(), percent(unfocused.terminalPercent).c_str(),
              percent(detached.terminalPercent).c_str());
  std::printf("terminal side, memory (PSS): %.1f MiB in all, of which the tmux server %.1f MiB\n", sidePss / 1024,
              serverPss / 1024);
  std::sort(others.begin(), others.end());
  std::printf("an instance's keyboard and record threads, %% of one CPU: median %s, max %s; "
              "the window a client shows (60 frames a second) %s\n",
              percent(median(others), 3).c_str(), percent(others.back(), 3).c_str(), percent(watched, 3).c_str());
  std::sort(checkers.begin(), checkers.end());
  std::printf("an instance's checking thread (kaldo --cpu: on another CPU), %% of one CPU: median %s, max %s\n",
              percent(median(checkers), 3).c_str(), percent(checkers.back(), 3).c_str());
  std::sort(instancePss.begin(), instancePss.end());
  std::printf("memory per instance, kaldo and its watchdog (PSS): median %.2f MiB, max %.2f MiB\n",
              median(instancePss) / 1024, instancePss.back() / 1024);
  std::fflush(stdout);
  return 0;
}

// More windows than CPUs: `count` instances started in windows of one tmux
// session directly (the launcher takes one per CPU), pinned in turn to the
// CPUs there are, painted as the launcher has them painted; tmux's server's
// CPU over a window. What the terminal side would cost a machine of that many
// CPUs; the instances here share CPUs, so it says nothing of their rate.
int runWindows(std::size_t count) {
  const std::vector<int>& cpus = coresAtStart();
  std::printf("\n## %zu windows on %zu CPUs, load %s", count, cpus.size(), readFile("/proc/loadavg").c_str());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string command = i == 0 ? "tmux new-session -d -s many -x 80 -y 25 -n w0 -- "
                                       : "tmux new-window -d -t =many: -n w" + std::to_string(i) + " -- ";
    // The server of the run before may still be on its way out: the first window is tried again.
    for (int attempt = 0; attempt < 20; ++attempt) {
      run(command + "taskset -c " + std::to_string(cpus[i % cpus.size()]) + " " KALDO_BINARY
          " --verify --frames-per-second 4 --focused-frames-per-second 60 2>/dev/null");
      if (i > 0 || !run("tmux has-session -t =many 2>/dev/null && echo up").empty()) break;
      sleepFor(0.25);
    }
    if (i == 0) run("tmux set-option -s focus-events on");
  }
  sleepFor(3);
  const pid_t server = static_cast<pid_t>(std::atol(run("tmux display-message -p '#{pid}'").c_str()));
  const double s0 = processSeconds(server), t0 = now();
  sleepFor(kWindowSeconds);
  const double s1 = processSeconds(server), t1 = now();
  run("tmux kill-server 2>/dev/null");
  const double cpu = (s1 - s0) / (t1 - t0) * 100;
  std::printf("tmux's server: %s of one CPU, %s a window\n", percent(cpu).c_str(), percent(cpu / count, 4).c_str());
  return 0;
}

}  // namespace

int main() {
  const char* launcher = std::getenv("KALDO_MACHINE_LAUNCHER");
  const std::string launcherPath = launcher && *launcher ? launcher : KALDO_EACH_CPU;
  char scratchTemplate[] = "/tmp/kaldo-machine-bench.XXXXXX";
  if (!mkdtemp(scratchTemplate)) return 1;
  const std::string scratch = scratchTemplate;
  // A tmux server of its own, and kaldo found on the PATH as the launcher wants it.
  fs::create_directories(scratch + "/tmux");
  fs::create_directories(scratch + "/bin");
  const char* kaldo = std::getenv("KALDO_MACHINE_KALDO");
  // Absolute: a relative target would be read from the scratch directory's bin.
  fs::create_symlink(fs::absolute(kaldo && *kaldo ? kaldo : KALDO_BINARY), scratch + "/bin/kaldo");
  setenv("TMUX_TMPDIR", (scratch + "/tmux").c_str(), 1);
  unsetenv("TMUX");
  setenv("PATH", (scratch + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
  signal(SIGPIPE, SIG_IGN);

  const std::size_t all = coresAtStart().size();
  std::vector<std::size_t> counts;
  if (const char* list = std::getenv("KALDO_MACHINE_COUNTS"); list && *list) {
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
      if (std::stoul(item) > 0) counts.push_back(std::min<std::size_t>(std::stoul(item), all));
  } else {
    counts = {1, std::max<std::size_t>(1, all / 2), all};
  }
  std::string model = "unknown";
  std::istringstream cpuinfo(readFile("/proc/cpuinfo"));
  for (std::string line; std::getline(cpuinfo, line);)
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  const std::time_t t = std::time(nullptr);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
  std::printf("# kaldo-each-cpu against bare loops, side by side: %s, %zu CPUs allowed, %s\n", model.c_str(), all, date);
  int failures = 0;
  for (std::size_t count : counts) failures += runOne(launcherPath, scratch, count);
  if (const char* list = std::getenv("KALDO_MACHINE_WINDOWS"); list && *list) {
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');) failures += runWindows(std::stoul(item));
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return failures == 0 ? 0 : 1;
}
