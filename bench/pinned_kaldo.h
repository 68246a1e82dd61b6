// What the in-terminal benchmarks share: kaldo started in a pseudo-terminal of
// its own, pinned to one core, its screen played into libvterm and its pass
// count read back; the choice of the idlest cores; the run thread's own time
// on a processor; the median of a series of rounds.
//
// A benchmark pins the thread it runs on; the cores a benchmark may choose
// from are the ones this process was given at its start, so one benchmark's
// pinning never narrows the next one's choice.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace kaldo::bench {

// The cores this process was allowed when it started, in core order.
const std::vector<int>& coresAtStart();

// The `count` cores of `allowed` that were idlest over half a second, in core order.
std::vector<int> idlestCores(const std::vector<int>& allowed, std::size_t count);

// Pins the calling thread, or the whole process (in a child before its exec), to one core.
void pinThread(int core);
void pinProcess(int core);
// Pins one thread (a thread id) or, before it starts others, a whole process (a process id).
void pinTask(pid_t task, int core);

// Gives the calling thread back the cores it had at construction.
class ThreadAffinityKeeper {
 public:
  ThreadAffinityKeeper();
  ~ThreadAffinityKeeper();
  ThreadAffinityKeeper(const ThreadAffinityKeeper&) = delete;
  ThreadAffinityKeeper& operator=(const ThreadAffinityKeeper&) = delete;

 private:
  std::vector<int> cores_;
};

// One kaldo in an 80x25 pseudo-terminal (TERM=xterm-256color), the whole
// process pinned to `core` from its start (and `helperCore` with it, when
// given, for a kaldo --verify whose checks go to another CPU than its run's).
// The destructor ends and reaps it.
class PinnedKaldo {
 public:
  PinnedKaldo() = default;
  ~PinnedKaldo();
  PinnedKaldo(const PinnedKaldo&) = delete;
  PinnedKaldo& operator=(const PinnedKaldo&) = delete;

  // argv[0] is the program's path. False when the pty or the fork failed.
  bool start(const std::vector<std::string>& argv, int core, int helperCore = -1);
  pid_t pid() const { return child_; }
  int master() const { return master_; }  // non-blocking

  // Puts the run thread (whose id is the process's) on `core` and every other
  // thread of kaldo (the keyboard reader) on `helperCore`. On a machine that is
  // not shared the reader wakes on some idle core 60 times a second; beside the
  // run thread it would preempt it, a cost the real run does not have.
  void moveTo(int core, int helperCore) const;

  // Plays whatever kaldo has written into the emulator without waiting: the
  // bytes read, or -1 once kaldo's side is closed and nothing was left.
  long pump();
  // "Current Pass: 54323" on row 12, or -1 before it is drawn.
  double shownPasses() const;
  // Seconds the run thread (the main thread, whose id is the process's) has
  // spent on a processor, from /proc/PID/task/PID/schedstat; -1 when unknown.
  double runThreadSeconds() const;
  // Seconds the other threads have spent on a processor: all of them, or
  // those named `name` (/proc/PID/task/TID/comm) alone.
  double helperSeconds(const char* name = nullptr) const;

 private:
  pid_t child_ = -1;
  int master_ = -1;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

double median(std::vector<double> values);

// The number in the environment variable, or `fallback` when it is unset or empty.
double numberFromEnvironment(const char* variable, double fallback);

}  // namespace kaldo::bench
