// A CpuPlacement for tests that run a Verifier without caring where: the
// calling thread "is" on one CPU, and a pin moves it there, changing nothing
// of the real thread's affinity.
#pragma once

#include "lab/cpu_placement.h"

namespace kaldo {

class FixedCpuPlacement : public CpuPlacement {
 public:
  explicit FixedCpuPlacement(int cpu = 0) : cpu_(cpu) {}
  int currentCpu() override { return cpu_; }
  bool pinTo(int cpu) override {
    cpu_ = cpu;
    return true;
  }
  bool giveWay() override { return true; }

 private:
  int cpu_;
};

}  // namespace kaldo
