/*
 * Builds a table of the allowed CPUs and their kinds of core from sysfs text and looks CPUs up in
 * it by binary search. read() starts with one kind for all, then assigns kinds through setKind(),
 * from the types lists or else from capacities; setKind() ends in describe(), which recomputes the
 * kind count and its text. The lookups rely on allowed_ being sorted without duplicates and on
 * kindOfAllowed_ matching it index by index, which the constructor sets up.
 */
#include "lab/cpu_topology.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>

#include "lab/machine_posix.h"

namespace kaldo {

namespace {

std::string firstLine(const std::filesystem::path& path) { return readTrimmed(path.string()); }

bool readNumber(std::string_view text, int& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end != text.data();
}

}  // namespace

std::vector<int> parseCpuList(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::vector<int> cpus;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    // The last item has no comma: substr took all the rest, and the text becomes empty, which ends
    // the loop.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t dash = item.find('-');
    int first = 0, last = 0;
    if (!readNumber(item.substr(0, dash), first)) return {};
    // A lone "6" is a range of one, first and last both 6.
    last = first;
    if (dash != std::string_view::npos && !readNumber(item.substr(dash + 1), last)) return {};
    // One bad item empties the whole result, as "0-3,7-5" does. The span limit bounds what the
    // loop below can push.
    if (first < 0 || last < first || last - first > 65536) return {};
    for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
  }
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  return cpus;
}

CpuTopology::CpuTopology(std::vector<int> allowed) : allowed_(std::move(allowed)) {
  std::sort(allowed_.begin(), allowed_.end());
  allowed_.erase(std::unique(allowed_.begin(), allowed_.end()), allowed_.end());
  // Kind 0 stands for CPUs that setKind() has not named.
  kindOfAllowed_.assign(allowed_.size(), 0);
  describe();
}

CpuTopology CpuTopology::read(const SystemPaths& paths, std::vector<int> allowed) {
  CpuTopology topology(std::move(allowed));
  const std::filesystem::path cpuDir = paths("/sys/devices/system/cpu");
  std::error_code error;
  std::vector<std::pair<std::string, std::vector<int>>> types;
  // With the error code passed, a missing directory gives no iterations instead of an exception,
  // and the capacities are tried.
  for (const auto& entry : std::filesystem::directory_iterator(cpuDir / "types", error)) {
    const std::vector<int> cpus = parseCpuList(firstLine(entry.path() / "cpulist"));
    if (!cpus.empty()) types.emplace_back(entry.path().filename().string(), cpus);
  }
  if (!types.empty()) {
    // Directory order is the file system's: name the kinds in a fixed order.
    std::sort(types.begin(), types.end());
    // Done before the lists, so that a CPU they leave out keeps a kind of its own. With CPUs 0-2
    // allowed and one list "a" of 0-1, CPU 2 stays "unlisted2" and "a" becomes kind 4.
    for (const int cpu : topology.allowed_) topology.setKind(cpu, "unlisted" + std::to_string(cpu));
    for (const auto& [name, cpus] : types)
      for (const int cpu : cpus)
        if (topology.isAllowed(cpu)) topology.setKind(cpu, name);
    return topology;
  }
  // No types: tell kinds apart by capacity where the kernel gives one to every CPU.
  std::map<int, int> capacity;
  for (const int cpu : topology.allowed_) {
    int value = 0;
    // Capacities are gathered before any kind is set, so one unreadable value leaves all CPUs in
    // one kind.
    if (!readNumber(firstLine(cpuDir / ("cpu" + std::to_string(cpu)) / "cpu_capacity"), value)) return topology;
    capacity[cpu] = value;
  }
  // Comparing neighbours is enough: values that all equal their neighbour are all equal.
  const bool differ = std::adjacent_find(capacity.begin(), capacity.end(), [](const auto& a, const auto& b) {
                        return a.second != b.second;
                      }) != capacity.end();
  if (differ)
    for (const auto& [cpu, value] : capacity) topology.setKind(cpu, "capacity" + std::to_string(value));
  return topology;
}

void CpuTopology::setKind(int cpu, const std::string& name) {
  const auto at = std::lower_bound(allowed_.begin(), allowed_.end(), cpu);
  if (at == allowed_.end() || *at != cpu) return;
  auto known = std::find(kindNames_.begin(), kindNames_.end(), name);
  if (known == kindNames_.end()) {
    kindNames_.push_back(name);
    known = kindNames_.end() - 1;
  }
  kindOfAllowed_[at - allowed_.begin()] = static_cast<int>(known - kindNames_.begin()) + 1;
  describe();
}

void CpuTopology::describe() {
  std::vector<int> used = kindOfAllowed_;
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  // At least one kind, even with no allowed CPU.
  kinds_ = std::max<int>(1, static_cast<int>(used.size()));
  kindsText_.clear();
  if (kinds_ < 2) return;
  for (const int kind : used) {
    std::vector<int> cpus;
    for (std::size_t i = 0; i < allowed_.size(); ++i)
      if (kindOfAllowed_[i] == kind) cpus.push_back(allowed_[i]);
    if (!kindsText_.empty()) kindsText_ += ' ';
    kindsText_ += (kind > 0 ? kindNames_[kind - 1] : std::string("cpu")) + ":" + cpuListText(cpus);
  }
}

bool CpuTopology::isAllowed(int cpu) const { return std::binary_search(allowed_.begin(), allowed_.end(), cpu); }

int CpuTopology::kindOf(int cpu) const {
  const auto at = std::lower_bound(allowed_.begin(), allowed_.end(), cpu);
  if (at == allowed_.end() || *at != cpu) return -1;
  return kindOfAllowed_[at - allowed_.begin()];
}

std::vector<int> CpuTopology::sameKind(int cpu) const {
  std::vector<int> out;
  const int kind = kindOf(cpu);
  if (kind < 0) return out;
  for (std::size_t i = 0; i < allowed_.size(); ++i)
    if (kindOfAllowed_[i] == kind) out.push_back(allowed_[i]);
  return out;
}

}  // namespace kaldo
