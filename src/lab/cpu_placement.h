// Where a thread runs: the CPU it is on now, and pinning it to one. Abstract
// so that the checks run in tests on CPUs of a test's own making; the real
// one is ThreadPlacement (cpu_placement_linux.cpp).
//
// Each call is about the calling thread. currentCpu is cheap enough for a
// sample of the run's calculations (sched_getcpu reads it from the vDSO or
// the restartable-sequence area, no system call); pinTo is a system call and
// never made on the run's thread but once at its setup.
#pragma once

#include <vector>

namespace kaldo {

class CpuPlacement {
 public:
  virtual ~CpuPlacement() = default;
  // The CPU the calling thread is on now; -1 when it cannot be told.
  virtual int currentCpu() = 0;
  // Pins the calling thread to `cpu` alone, and moves it there; false when
  // the system refuses.
  virtual bool pinTo(int cpu) = 0;
  // Lowers the calling thread's priority to the least there is, for good: it
  // gets a CPU only when nothing else there wants it. False when refused.
  virtual bool giveWay() = 0;
};

class ThreadPlacement : public CpuPlacement {
 public:
  int currentCpu() override;
  bool pinTo(int cpu) override;
  bool giveWay() override;
};

// The CPUs this process may run on (sched_getaffinity), ascending; empty when
// the system does not say.
std::vector<int> allowedCpus();

}  // namespace kaldo
