// What the start record says about where the run takes place: the host name
// and the processors this process may run on. Read once, before the run.
#pragma once

#include <string>
#include <vector>

namespace kaldo {

struct Machine {
  std::string hostName;
  std::string allowedCpus;  // as cpuListText gives it

  // The real machine: gethostname(2) and sched_getaffinity(2).
  static Machine current();
};

// Processor numbers, ascending, as the kernel writes a CPU list: "0-3,6,8-9".
std::string cpuListText(const std::vector<int>& cpus);

}  // namespace kaldo
