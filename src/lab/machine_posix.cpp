#include "lab/machine_posix.h"

#include <elf.h>
#include <gnu/libc-version.h>
#include <limits.h>
#include <link.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace kaldo {

namespace {

// The GNU build-id note of the main program (the first object dl_iterate_phdr names).
int findBuildId(dl_phdr_info* info, std::size_t, void* out) {
  auto& hex = *static_cast<std::string*>(out);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
    const unsigned char* end = at + segment.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note;
      std::memcpy(&note, at, sizeof note);
      const unsigned char* name = at + sizeof note;
      const unsigned char* desc = name + ((note.n_namesz + 3) & ~3u);
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
          desc + note.n_descsz <= end) {
        static const char kDigits[] = "0123456789abcdef";
        for (unsigned j = 0; j < note.n_descsz; ++j) {
          hex += kDigits[desc[j] >> 4];
          hex += kDigits[desc[j] & 15];
        }
        return 1;
      }
      at = desc + ((note.n_descsz + 3) & ~3u);
    }
  }
  return 1;  // the main program has none: stop all the same
}

}  // namespace

Machine Machine::current() {
  Machine machine;
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) == 0) machine.hostName = name;
  if (machine.hostName.empty()) machine.hostName = "unknown";

  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  machine.allowedCpus = cpus.empty() ? "unknown" : cpuListText(cpus);

  std::ifstream cpuinfo("/proc/cpuinfo");
  std::ostringstream text;
  text << cpuinfo.rdbuf();
  machine.cpuModel = cpuModelOf(text.str());
  dl_iterate_phdr(findBuildId, &machine.buildId);
  machine.libc = gnu_get_libc_version();
  return machine;
}

std::string cpuModelOf(const std::string& cpuinfo) {
  std::string model, family, number, stepping;
  std::istringstream in(cpuinfo);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) break;  // the first processor's block ends
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    if (key == "model name") model = value;
    else if (key == "cpu family") family = value;
    else if (key == "model") number = value;
    else if (key == "stepping") stepping = value;
  }
  if (model.empty()) return "unknown";
  if (!family.empty()) model += " (family " + family + ", model " + number + ", stepping " + stepping + ")";
  return model;
}

std::string cpuListText(const std::vector<int>& cpus) {
  std::string text;
  for (std::size_t i = 0; i < cpus.size();) {
    std::size_t last = i;
    while (last + 1 < cpus.size() && cpus[last + 1] == cpus[last] + 1) ++last;
    if (!text.empty()) text += ',';
    text += std::to_string(cpus[i]);
    if (last > i) {
      text += '-';
      text += std::to_string(cpus[last]);
    }
    i = last + 1;
  }
  return text;
}

}  // namespace kaldo
