#include <sys/utsname.h>

#include <cstdlib>
#include <string_view>

#include "lab/machine_description.h"
#include "lab/system_paths.h"

namespace kaldo {

namespace {

// The value of the first "key<tabs>: value" line of /proc/cpuinfo's first processor.
std::string cpuinfoValue(std::string_view cpuinfo, std::string_view key) {
  for (std::size_t at = 0; at < cpuinfo.size();) {
    const std::size_t end = std::min(cpuinfo.find('\n', at), cpuinfo.size());
    const std::string_view line = cpuinfo.substr(at, end - at);
    if (line.empty()) break;  // the first processor's block ends
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      if (name == key) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return std::string(value);
      }
    }
    at = end + 1;
  }
  return {};
}

}  // namespace

MachineDescription readMachineDescription(const SystemPaths& paths) {
  MachineDescription d;
  const std::string cpuinfo = readSmallFile(paths("/proc/cpuinfo"));
  d.cpuModel = cpuinfoValue(cpuinfo, "model name");
  d.microcode = cpuinfoValue(cpuinfo, "microcode");
  const std::string family = cpuinfoValue(cpuinfo, "cpu family");
  const std::string model = cpuinfoValue(cpuinfo, "model");
  const std::string stepping = cpuinfoValue(cpuinfo, "stepping");
  if (!family.empty()) d.cpuSignature = "family " + family + " model " + model + " stepping " + stepping;

  // A processor of more than one kind of core lists each kind's CPUs apart.
  for (const char* kind : {"cpu_core", "cpu_atom"}) {
    const std::string cpus = readTrimmed(paths(std::string("/sys/devices/") + kind + "/cpus"));
    if (cpus.empty()) continue;
    if (!d.cpuKinds.empty()) d.cpuKinds += ';';
    d.cpuKinds += std::string(kind + 4) + ":" + cpus;
  }
  if (d.cpuKinds.find(';') == std::string::npos) d.cpuKinds.clear();

  const std::string release = readTrimmed(paths("/proc/sys/kernel/osrelease"));
  const std::string version = readTrimmed(paths("/proc/sys/kernel/version"));
  if (!release.empty()) {
    d.kernel = release + (version.empty() ? "" : " " + version);
  } else if (paths.root.empty()) {
    utsname u{};
    if (uname(&u) == 0) d.kernel = std::string(u.release) + " " + u.version;
  }

  const std::string meminfo = readSmallFile(paths("/proc/meminfo"), 65536);
  if (const std::size_t at = meminfo.find("MemTotal:"); at != std::string::npos)
    d.memoryBytes = std::strtoull(meminfo.c_str() + at + 9, nullptr, 10) * 1024;

  // The firmware's tables, as the kernel gives them; the serials only root may read.
  const std::string dmi = paths("/sys/class/dmi/id/");
  d.sysVendor = readTrimmed(dmi + "sys_vendor");
  d.product = readTrimmed(dmi + "product_name");
  d.serial = readTrimmed(dmi + "product_serial");
  d.boardVendor = readTrimmed(dmi + "board_vendor");
  d.board = readTrimmed(dmi + "board_name");
  d.boardSerial = readTrimmed(dmi + "board_serial");
  d.firmware = readTrimmed(dmi + "bios_version");
  d.firmwareDate = readTrimmed(dmi + "bios_date");
  // What the firmware and the processor say is kept to 48 bytes a field (the
  // kernel's version to 96), so that the machine record fits in 1024 bytes.
  for (std::string* text : {&d.cpuModel, &d.microcode, &d.cpuKinds, &d.sysVendor, &d.product, &d.serial,
                            &d.boardVendor, &d.board, &d.boardSerial, &d.firmware, &d.firmwareDate})
    if (text->size() > kMachineTextBytes) text->resize(kMachineTextBytes);
  if (d.kernel.size() > kKernelTextBytes) d.kernel.resize(kKernelTextBytes);
  return d;
}

}  // namespace kaldo
