// What the machine record says about the machine a run took place on: the
// processor, the kernel, the memory, and where the firmware tells it the
// system's and the board's maker, product and serial number and the firmware's
// version and date. Read once, before the run, by readMachineDescription
// (machine_description_posix.cpp) from a tree that tests make of their own.
#pragma once

#include <cstdint>
#include <string>

#include "lab/system_paths.h"

namespace kaldo {

inline constexpr std::size_t kMachineTextBytes = 48;  // as long as the processor's brand string
inline constexpr std::size_t kKernelTextBytes = 96;

struct MachineDescription {
  std::string cpuModel;      // "model name" of /proc/cpuinfo
  std::string cpuSignature;  // "family 25 model 1 stepping 1"
  std::string microcode;
  std::string cpuKinds;      // "core:0-15;atom:16-23" where the processor has more than one kind of core
  std::string kernel;     // uname: release and version
  std::uint64_t memoryBytes = 0;
  std::string sysVendor, product, serial;
  std::string boardVendor, board, boardSerial;
  std::string firmware, firmwareDate;
};

// Reads the description below `paths`; what cannot be read stays empty (0).
MachineDescription readMachineDescription(const SystemPaths& paths);

}  // namespace kaldo
