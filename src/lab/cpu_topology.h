// Which CPUs a verifying run may compare with each other: the CPUs this
// process may use, each with its kind of core.
//
// On a processor with cores of different kinds (performance and efficiency
// cores) the x87 transcendental instructions need not agree in the last bit
// between kinds, so only CPUs of one kind are ever compared. The kernel lists
// the kinds under /sys/devices/system/cpu/types/<name>/cpulist; where it
// does not, differing /sys/devices/system/cpu/cpuN/cpu_capacity values tell
// them apart; with neither, every CPU is of one kind. A CPU that a types list
// leaves out is a kind of its own, compared with none.
//
// Read once, before the run, below a root that tests replace with a tree of
// their own (SystemPaths).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lab/system_paths.h"

namespace kaldo {

class CpuTopology {
 public:
  CpuTopology() = default;
  // Every CPU in `allowed` of one kind.
  explicit CpuTopology(std::vector<int> allowed);

  // `allowed` (the process's CPUs) with the kinds read below `paths`.
  static CpuTopology read(const SystemPaths& paths, std::vector<int> allowed);

  // The CPUs this process may use, ascending.
  const std::vector<int>& allowed() const { return allowed_; }
  bool isAllowed(int cpu) const;
  // The kind of an allowed CPU (0, 1, ...), -1 for one not allowed.
  int kindOf(int cpu) const;
  // The allowed CPUs of `cpu`'s kind, `cpu` itself included, ascending.
  std::vector<int> sameKind(int cpu) const;
  // More than one kind among the allowed CPUs.
  bool mixedKinds() const { return kinds_ > 1; }
  // "name:0-7 name:8-15" where there is more than one kind, else empty.
  const std::string& kindsText() const { return kindsText_; }

  // Gives `cpu` the kind named `name` (a tree's reader, and tests).
  void setKind(int cpu, const std::string& name);

 private:
  std::vector<int> allowed_;
  std::vector<int> kindOfAllowed_;  // parallel to allowed_
  std::vector<std::string> kindNames_;
  int kinds_ = 1;
  std::string kindsText_;
  void describe();
};

// "0-3,6,8-9" as the kernel writes a CPU list; an empty list for text it
// cannot read.
std::vector<int> parseCpuList(std::string_view text);

}  // namespace kaldo
