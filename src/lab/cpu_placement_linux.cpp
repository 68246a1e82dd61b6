#include "lab/cpu_placement.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kaldo {

int ThreadPlacement::currentCpu() { return sched_getcpu(); }

bool ThreadPlacement::pinTo(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  // The kernel moves the thread before the call returns when its CPU left the set.
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

bool ThreadPlacement::giveWay() {
  // Linux's nice is a thread's own: the process's other threads keep theirs.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19) == 0;
}

std::vector<int> allowedCpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

}  // namespace kaldo
