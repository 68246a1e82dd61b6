// Where the machine's descriptions and counters are read from: the real
// /proc and /sys, or the same paths below a root of a test's own (a fake tree
// with a /proc/cpuinfo, a /sys/class/dmi/id, EDAC counters ...).
#pragma once

#include <string>

namespace kaldo {

struct SystemPaths {
  std::string root;  // "" for the real system; else a directory holding proc/ and sys/

  static SystemPaths real() { return {}; }
  // `absolute` ("/proc/cpuinfo") below the root.
  std::string operator()(const std::string& absolute) const { return root + absolute; }
};

// The whole of a small file (at most `limit` bytes), empty when it cannot be read.
std::string readSmallFile(const std::string& path, std::size_t limit = 1 << 20);
// The file's text without the blanks and line ends around it.
std::string readTrimmed(const std::string& path);

}  // namespace kaldo
