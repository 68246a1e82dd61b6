/*
 * Gathers the host and process details by asking the system and turning its raw answers into text.
 * current() drives the helpers: the random instance and the build-id both become text through
 * hexOf, the CPU numbers through cpuListText. A host name or CPU list that cannot be had reads
 * "unknown", while a build-id that is not found stays empty.
 */
#include "lab/machine_posix.h"

#include <elf.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "lab/cpu_placement.h"

namespace kaldo {
namespace {

std::string hexOf(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// The NT_GNU_BUILD_ID note of the main program (the first object
// dl_iterate_phdr reports).
int findBuildId(dl_phdr_info* info, std::size_t, void* data) {
  auto& out = *static_cast<std::string*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    const unsigned char* end = at + ph.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
      const unsigned char* name = at + sizeof *note;
      // Name and descriptor are each padded to a multiple of four: a size of 5 takes 8 bytes, a
      // size of 4 stays 4. The step to the next note rounds the same way.
      const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
          desc + note->n_descsz <= end) {
        out = hexOf(desc, note->n_descsz);
        return 1;
      }
      at = desc + ((note->n_descsz + 3) & ~3u);
    }
  }
  // A nonzero result ends dl_iterate_phdr, so no shared library's build-id can take the place of a
  // missing one.
  return 1;  // only the main program
}

std::string randomInstance() {
  unsigned char bytes[8] = {};
  // With GRND_NONBLOCK the call fails rather than waits when the kernel's random pool is not ready
  // yet; all eight bytes then come from random_device.
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  return hexOf(bytes, sizeof bytes);
}

}  // namespace

Machine Machine::current() {
  Machine machine;
  // The last byte is kept from gethostname and stays zero, so the name is terminated even when it
  // fills the rest.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) == 0) machine.hostName = name;
  if (machine.hostName.empty()) machine.hostName = "unknown";

  const std::vector<int> cpus = kaldo::allowedCpus();
  machine.allowedCpus = cpus.empty() ? "unknown" : cpuListText(cpus);
  if (cpus.size() == 1) machine.cpu = cpus.front();
  machine.instance = randomInstance();
  dl_iterate_phdr(findBuildId, &machine.buildId);
  machine.libc = gnu_get_libc_version();
  return machine;
}

std::string cpuListText(const std::vector<int>& cpus) {
  std::string text;
  for (std::size_t i = 0; i < cpus.size();) {
    // `last` moves to the end of a run of consecutive numbers. For 4,5,7 the first turn writes
    // "4-5" and goes on at index 2, the second writes ",7".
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
