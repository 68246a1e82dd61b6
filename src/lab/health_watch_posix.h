// The machine's own evidence beside a burn-in's verdict, read from /proc and
// /sys below a SystemPaths root:
//
// - machine checks: the MCE row of /proc/interrupts (machine-check exceptions,
//   which the processor raises for errors it could not correct), the THR row
//   (threshold interrupts: corrected errors past a bank's threshold) and the
//   MCP row (machine-check polls, which find corrected errors; a count of
//   polls, not of errors);
// - EDAC: every memory controller's ce_count and ue_count
//   (/sys/devices/system/edac/mc/mc*/), and which csrow or DIMM counted a new
//   uncorrected error;
// - the highest temperature the kernel reports (/sys/class/hwmon/*/temp*_input,
//   /sys/class/thermal/thermal_zone*/temp) and the run CPU's clock frequency
//   (cpufreq's scaling_cur_freq, else the "cpu MHz" of /proc/cpuinfo).
//
// Counts are since the first reading. What the machine does not have is left
// out of the records. read() and appendFields() on the record log's writer
// thread only; uncorrected() and lastPlace() from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "lab/health_source.h"
#include "lab/system_paths.h"

namespace kaldo {

class HealthWatch : public HealthSource {
 public:
  // `cpu` is the CPU whose frequency is read; -1 (not pinned): none.
  HealthWatch(SystemPaths paths, int cpu);

  void read() override;
  void appendFields(Record& record) const override;
  std::uint64_t uncorrected(Kind kind) const override;
  void lastPlace(Kind kind, char* out, std::size_t size) const override;

 private:
  struct Reading {
    std::optional<std::uint64_t> mce, threshold, polls;  // /proc/interrupts rows
    std::optional<std::uint64_t> edacCorrected, edacUncorrected;
    std::map<std::string, std::uint64_t> edacUncorrectedAt;  // "mc0/csrow1" -> ue_count
    std::optional<double> temperature;                        // degrees Celsius
    std::optional<double> frequencyMhz;
  };
  Reading readNow() const;
  void setPlace(Kind kind, const std::string& place);

  const SystemPaths paths_;
  const int cpu_;
  bool haveBaseline_ = false;
  Reading baseline_;
  Reading last_;
  std::atomic<std::uint64_t> uncorrected_[2] = {0, 0};
  // Written by the writer before the count it explains; read from any thread.
  std::array<std::array<std::atomic<char>, 64>, 2> places_{};
};

}  // namespace kaldo
