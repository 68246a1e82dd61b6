/*
 * Turns the kernel's error counters and sensors into counts since the first reading. read() takes
 * a whole Reading through readNow(), keeps the first as baseline_, publishes growth in uncorrected
 * errors through atomics and leaves the newest in last_, from which appendFields() writes. A value
 * that cannot be read stays an empty optional and so yields no field. baseline_ and last_ are
 * plain members, so read() and appendFields() must not overlap, while uncorrected() and
 * lastPlace() touch atomics only.
 */
#include "lab/health_watch_posix.h"

#include <dirent.h>

#include <algorithm>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace kaldo {
namespace {

// The entries of `dir` whose names begin with `prefix`, sorted.
std::vector<std::string> entries(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.starts_with(prefix) && name != "." && name != "..") names.emplace_back(name);
  }
  closedir(d);
  // Directory order is not fixed; sorting makes the first place that grew the same choice each
  // time. The order is by text: "mc10" comes before "mc2".
  std::sort(names.begin(), names.end());
  return names;
}

// Text without a leading number gives nullopt, which keeps "cannot be read" apart from a count of
// 0.
std::optional<std::uint64_t> number(const std::string& path) {
  const std::string text = readTrimmed(path);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str()) return std::nullopt;
  return value;
}

// Temperatures can be below zero, which the unsigned parse in number() would wrap to a huge value.
std::optional<double> signedNumber(const std::string& path) {
  const std::string text = readTrimmed(path);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return std::nullopt;
  return value;
}

// The sum over every CPU of the /proc/interrupts row named `name` ("MCE").
std::optional<std::uint64_t> interruptRow(std::string_view interrupts, std::string_view name) {
  for (std::size_t at = 0; at < interrupts.size();) {
    // A last line without a newline ends at the text's size, and the next start then lies past the
    // end.
    const std::size_t end = std::min(interrupts.find('\n', at), interrupts.size());
    std::string_view line = interrupts.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    // The colon must follow the name directly, so a longer row name with the same beginning does
    // not match.
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
    // strtoull skips newlines as white space, so it needs a copy that ends with the row; otherwise
    // it could run on into the next one. A row "MCE: 3 4 Machine check exceptions" gives 7.
    std::string row(line.substr(name.size() + 1));
    std::uint64_t sum = 0;
    const char* p = row.c_str();
    for (;;) {
      char* next = nullptr;
      const unsigned long long value = std::strtoull(p, &next, 10);
      if (next == p) break;  // the row's description
      sum += value;
      p = next;
    }
    return sum;
  }
  return std::nullopt;
}

// The total stays empty until one value is present, so a machine without the counter gets no field
// rather than a zero.
void addTo(std::optional<std::uint64_t>& total, std::optional<std::uint64_t> value) {
  if (value) total = total.value_or(0) + *value;
}

void maxOf(std::optional<double>& best, std::optional<double> value) {
  if (value && (!best || *value > *best)) best = value;
}

// A counter that was absent at the baseline counts from 0: now 3 and then empty gives 3.
std::uint64_t since(std::optional<std::uint64_t> now, std::optional<std::uint64_t> then) {
  if (!now) return 0;
  const std::uint64_t base = then.value_or(0);
  return *now >= base ? *now - base : 0;  // a counter reset: none new
}

}  // namespace

HealthWatch::HealthWatch(SystemPaths paths, int cpu) : paths_(std::move(paths)), cpu_(cpu) {}

HealthWatch::Reading HealthWatch::readNow() const {
  Reading r;
  const std::string interrupts = readSmallFile(paths_("/proc/interrupts"));
  r.mce = interruptRow(interrupts, "MCE");
  r.threshold = interruptRow(interrupts, "THR");
  r.polls = interruptRow(interrupts, "MCP");

  const std::string edac = paths_("/sys/devices/system/edac/mc/");
  for (const std::string& mc : entries(edac, "mc")) {
    // Keeps "mc0" and skips names with no digit after "mc".
    if (mc.size() < 3 || mc[2] < '0' || mc[2] > '9') continue;
    addTo(r.edacCorrected, number(edac + mc + "/ce_count"));
    addTo(r.edacUncorrected, number(edac + mc + "/ue_count"));
    // Which row or DIMM: the older csrow layout and the newer dimm/rank one.
    for (const std::string& row : entries(edac + mc, "csrow"))
      if (const auto n = number(edac + mc + "/" + row + "/ue_count")) r.edacUncorrectedAt[mc + "/" + row] = *n;
    for (const char* kind : {"dimm", "rank"})
      for (const std::string& dimm : entries(edac + mc, kind))
        if (const auto n = number(edac + mc + "/" + dimm + "/dimm_ue_count")) r.edacUncorrectedAt[mc + "/" + dimm] = *n;
  }

  const std::string hwmon = paths_("/sys/class/hwmon/");
  // The "_input" ending picks the measured values and passes over limits such as temp1_max.
  for (const std::string& dev : entries(hwmon, "hwmon"))
    for (const std::string& input : entries(hwmon + dev, "temp"))
      if (input.ends_with("_input")) maxOf(r.temperature, signedNumber(hwmon + dev + "/" + input));
  const std::string thermal = paths_("/sys/class/thermal/");
  for (const std::string& zone : entries(thermal, "thermal_zone"))
    maxOf(r.temperature, signedNumber(thermal + zone + "/temp"));
  // Divided once, after the maximum over both trees: 45500 becomes 45.5.
  if (r.temperature) *r.temperature /= 1000;  // the kernel's millidegrees

  if (cpu_ >= 0) {
    const std::string cpufreq = paths_("/sys/devices/system/cpu/cpu" + std::to_string(cpu_) + "/cpufreq/scaling_cur_freq");
    if (const auto khz = number(cpufreq)) {
      r.frequencyMhz = static_cast<double>(*khz) / 1000;
    } else {
      // /proc/cpuinfo: the block of "processor : N", its "cpu MHz".
      const std::string cpuinfo = readSmallFile(paths_("/proc/cpuinfo"), 4 << 20);
      // The newline closes the number, so that processor 1 does not match the block of processor
      // 10.
      const std::string head = "processor\t: " + std::to_string(cpu_) + "\n";
      const std::size_t block = cpuinfo.find(head);
      if (block != std::string::npos) {
        const std::size_t end = cpuinfo.find("\n\n", block);
        const std::size_t mhz = cpuinfo.find("cpu MHz", block);
        // A "cpu MHz" after the blank line belongs to a later processor. The last block may have
        // no blank line after it.
        if (mhz != std::string::npos && (end == std::string::npos || mhz < end)) {
          const std::size_t colon = cpuinfo.find(':', mhz);
          if (colon != std::string::npos) r.frequencyMhz = std::strtod(cpuinfo.c_str() + colon + 1, nullptr);
        }
      }
    }
  }
  return r;
}

void HealthWatch::setPlace(Kind kind, const std::string& place) {
  auto& out = places_[static_cast<std::size_t>(kind)];
  std::size_t i = 0;
  // Stops one short of the array to leave room for the final zero: at most 63 characters are kept.
  for (; i + 1 < out.size() && i < place.size(); ++i) out[i].store(place[i], std::memory_order_relaxed);
  out[i].store(0, std::memory_order_relaxed);
}

void HealthWatch::read() {
  Reading now = readNow();
  if (!haveBaseline_) {
    // The first reading is its own baseline, so it counts no errors as new.
    baseline_ = now;
    haveBaseline_ = true;
  }
  // Where the new uncorrected EDAC errors were counted: the first row or DIMM that grew.
  const std::uint64_t edac = since(now.edacUncorrected, baseline_.edacUncorrected);
  // The published count only rises. With a baseline of 2, a reading of 5 stores 3; a later reading
  // of 4 gives 2 and changes nothing.
  if (edac > uncorrected_[1].load(std::memory_order_relaxed)) {
    for (const auto& [place, count] : now.edacUncorrectedAt) {
      const auto before = last_.edacUncorrectedAt.find(place);
      // Compared with the previous reading, not the baseline, so a row that grew earlier is not
      // named again. If csrow0 stays at 1 while csrow1 goes from 0 to 1, csrow1 is named.
      const std::uint64_t then = before != last_.edacUncorrectedAt.end() ? before->second
                                 : baseline_.edacUncorrectedAt.count(place) ? baseline_.edacUncorrectedAt.at(place)
                                                                            : 0;
      if (count > then) {
        setPlace(Kind::Edac, place);
        break;
      }
    }
    // Stored after the place, with release: a thread that sees this count through uncorrected()
    // also sees the place written before it.
    uncorrected_[1].store(edac, std::memory_order_release);
  }
  const std::uint64_t mce = since(now.mce, baseline_.mce);
  if (mce > uncorrected_[0].load(std::memory_order_relaxed)) {
    // The interrupt row tells no location, so its own name stands as the place.
    setPlace(Kind::MachineCheck, "MCE");
    uncorrected_[0].store(mce, std::memory_order_release);
  }
  // Last, because the search above needs the previous reading.
  last_ = std::move(now);
}

void HealthWatch::appendFields(Record& record) const {
  if (last_.temperature) record.decimal("temperature", *last_.temperature, 1);
  if (last_.frequencyMhz) record.decimal("frequency_mhz", *last_.frequencyMhz, 0);
  if (last_.threshold) record.number("mce_corrected", since(last_.threshold, baseline_.threshold));
  if (last_.mce) record.number("mce_uncorrected", since(last_.mce, baseline_.mce));
  if (last_.polls) record.number("mce_polls", since(last_.polls, baseline_.polls));
  if (last_.edacCorrected) record.number("edac_corrected", since(last_.edacCorrected, baseline_.edacCorrected));
  if (last_.edacUncorrected)
    record.number("edac_uncorrected", since(last_.edacUncorrected, baseline_.edacUncorrected));
}

std::uint64_t HealthWatch::uncorrected(Kind kind) const {
  return uncorrected_[static_cast<std::size_t>(kind)].load(std::memory_order_acquire);
}

void HealthWatch::lastPlace(Kind kind, char* out, std::size_t size) const {
  if (size == 0) return;
  const auto& place = places_[static_cast<std::size_t>(kind)];
  std::size_t i = 0;
  for (; i + 1 < size && i < place.size(); ++i) {
    out[i] = place[i].load(std::memory_order_relaxed);
    // The stored name's own zero has just been copied, so the text is complete.
    if (out[i] == 0) return;
  }
  // Reached when `out` fills first: a size of 4 turns "mc0/csrow1" into "mc0".
  out[i] = 0;
}

}  // namespace kaldo
