// What the records say about where the run takes place: the host name, the
// processors this process may run on, and what a known-answer digest is
// compared by (the processor model, the build, the C library). Read once,
// before the run.
#pragma once

#include <string>
#include <vector>

namespace kaldo {

struct Machine {
  std::string hostName;
  std::string allowedCpus;  // as cpuListText gives it
  std::string cpuModel;     // "model name" of /proc/cpuinfo with family, model and stepping
  std::string buildId;      // the binary's GNU build-id in hex; empty when it has none
  std::string libc;         // the C library's version, e.g. "2.36"

  // The real machine: gethostname(2), sched_getaffinity(2), /proc/cpuinfo,
  // the program's own ELF notes, gnu_get_libc_version(3).
  static Machine current();
};

// Processor numbers, ascending, as the kernel writes a CPU list: "0-3,6,8-9".
std::string cpuListText(const std::vector<int>& cpus);

// "AMD EPYC (family 23, model 49, stepping 0)" from the text of /proc/cpuinfo
// (its first processor); "unknown" when it names none.
std::string cpuModelOf(const std::string& cpuinfo);

}  // namespace kaldo
