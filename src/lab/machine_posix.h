// What the records say about where the run takes place: the host's identity
// that every record carries (host name, this process's instance, the CPU the
// run is pinned to) and what the start record adds (the processors this
// process may use, the build and the C library). Read once, before the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kaldo {

struct Machine {
  std::string hostName;
  std::string allowedCpus;  // as cpuListText gives it
  int cpu = -1;             // the one CPU the process may run on; -1 when it may use more
  std::string instance;     // 16 hex digits, random, one per process
  std::string buildId;      // the binary's GNU build-id in hex; empty when it has none
  std::string libc;         // the C library's version, e.g. "2.36"

  // The real machine: gethostname(2), sched_getaffinity(2), getrandom(2),
  // the program's own ELF notes, gnu_get_libc_version(3).
  static Machine current();
};

// Processor numbers, ascending, as the kernel writes a CPU list: "0-3,6,8-9".
std::string cpuListText(const std::vector<int>& cpus);

}  // namespace kaldo
