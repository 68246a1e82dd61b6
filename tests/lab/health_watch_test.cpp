// The machine's description and health counters read from a fake /proc and
// /sys of the test's own: what is there gives its field, what is not (a
// serial only root may read, a machine without EDAC or sensors) leaves it out.
#include "lab/health_watch_posix.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lab/machine_description.h"
#include "support/record_fields.h"
#include "lab/record_encoding.h"

namespace kaldo {
namespace {

// These tests build a throwaway directory laid out like the kernel's trees, pass its root to the
// code under test through `SystemPaths`, and compare what comes back with text written by hand.
// The machine description is read in one call. `HealthWatch` keeps state: its first `read()` fixes
// the starting counts, later ones move on from there, and the fields, the uncorrected counts and
// the last place are asked for afterwards. Rewriting a file between two reads stands for a kernel
// counter that has advanced.
class FakeTree {
 public:
  FakeTree() {
    char pattern[] = "/tmp/kaldo_tree_XXXXXX";
    // `mkdtemp` fills in the X's in place, so the pattern has to be a writable array and not a
    // string literal.
    root_ = mkdtemp(pattern);
  }
  ~FakeTree() {
    // With an error code passed in, `remove_all` reports failure there and doesn't throw out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  void write(const std::string& path, const std::string& text) {
    // The strings are joined before a path is made of them: `/` between paths would let an
    // absolute right side replace the root and lead to the real /proc. `path` must therefore start
    // with a slash.
    const std::filesystem::path file = root_ + path;
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of the statement, so a read that follows sees
    // the whole text. Writing a path again replaces its content.
    std::ofstream(file) << text;
  }
  void remove(const std::string& path) { unlink((root_ + path).c_str()); }
  SystemPaths paths() const { return {root_}; }

 private:
  std::string root_;
};

// The second block is processor 3, not 1, and has its own clock, so a reader that counts blocks or
// takes the first one gives a wrong frequency.
constexpr const char* kCpuinfo =
    "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 151\n"
    "model name\t: 12th Gen Intel(R) Core(TM) i7-12700\nstepping\t: 2\nmicrocode\t: 0x2c\n"
    "cpu MHz\t\t: 4700.000\n\nprocessor\t: 3\nmodel name\t: 12th Gen Intel(R) Core(TM) i7-12700\n"
    "cpu MHz\t\t: 2100.500\n\n";

constexpr const char* kInterrupts =
    "           CPU0       CPU1\n  0:         10          0   IO-APIC    2-edge      timer\n"
    " THR:          1          2   Threshold APIC interrupts\n"
    " MCE:          0          0   Machine check exceptions\n"
    " MCP:         40         40   Machine check polls\n";

// Comparing the whole line checks names, order and absent fields together. It doesn't read the
// files again, so `read()` must come first.
std::string fieldsOf(const HealthWatch& watch) {
  Record r("hourly");
  watch.appendFields(r);
  return logfmtOf(r);
}

TEST(MachineDescription, ReadsWhatTheTreeHasAndLeavesOutWhatItHasNot) {
  FakeTree tree;
  tree.write("/proc/cpuinfo", kCpuinfo);
  tree.write("/proc/meminfo", "MemTotal:       32594444 kB\nMemFree:  1 kB\n");
  tree.write("/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  tree.write("/proc/sys/kernel/version", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)\n");
  tree.write("/sys/class/dmi/id/sys_vendor", "Dell Inc.\n");
  tree.write("/sys/class/dmi/id/product_name", "OptiPlex 7000\n");
  tree.write("/sys/class/dmi/id/board_vendor", "Dell Inc.\n");
  tree.write("/sys/class/dmi/id/board_name", "0C8MYW\n");
  tree.write("/sys/class/dmi/id/bios_version", "1.6.0\n");
  tree.write("/sys/class/dmi/id/bios_date", "02/23/2023\n");
  tree.write("/sys/class/dmi/id/board_serial", "  \n");  // blank: as good as none
  tree.write("/sys/devices/cpu_core/cpus", "0-15\n");
  tree.write("/sys/devices/cpu_atom/cpus", "16-19\n");
  const MachineDescription d = readMachineDescription(tree.paths());
  EXPECT_EQ(d.cpuModel, "12th Gen Intel(R) Core(TM) i7-12700");
  // The key `model` has to be told apart from `model name`, which starts the same way.
  EXPECT_EQ(d.cpuSignature, "family 6 model 151 stepping 2");
  EXPECT_EQ(d.microcode, "0x2c");
  EXPECT_EQ(d.cpuKinds, "core:0-15;atom:16-19");
  EXPECT_EQ(d.kernel, "6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)");
  // The file's kB are 1024 bytes: 32594444 becomes 33376710656, past 32 bits, hence the `ull`.
  EXPECT_EQ(d.memoryBytes, 32594444ull * 1024);
  EXPECT_EQ(d.sysVendor, "Dell Inc.");
  EXPECT_EQ(d.product, "OptiPlex 7000");
  EXPECT_EQ(d.board, "0C8MYW");
  EXPECT_EQ(d.firmware, "1.6.0");
  EXPECT_EQ(d.firmwareDate, "02/23/2023");
  EXPECT_EQ(d.serial, "") << "product_serial is root's: not there, not written";
  EXPECT_EQ(d.boardSerial, "");

  FakeTree empty;
  const MachineDescription none = readMachineDescription(empty.paths());
  EXPECT_EQ(none.cpuModel, "");
  EXPECT_EQ(none.cpuKinds, "");
  EXPECT_EQ(none.memoryBytes, 0u);
  EXPECT_EQ(none.sysVendor, "");
}

TEST(MachineDescription, OneKindOfCoreWritesNoKinds) {
  FakeTree tree;
  tree.write("/sys/devices/cpu_core/cpus", "0-15\n");
  EXPECT_EQ(readMachineDescription(tree.paths()).cpuKinds, "");
}

TEST(HealthWatch, CountsSinceTheFirstReadingAndNamesWhereAnUncorrectedErrorWasCounted) {
  FakeTree tree;
  tree.write("/proc/interrupts", kInterrupts);
  const std::string mc = "/sys/devices/system/edac/mc/mc0/";
  tree.write(mc + "ce_count", "5\n");
  tree.write(mc + "ue_count", "1\n");
  tree.write(mc + "csrow0/ue_count", "1\n");
  tree.write(mc + "csrow1/ue_count", "0\n");
  // Sensor files hold thousandths of a degree and the hottest one is reported: of 45, 67.5 and 52
  // that is 67.5, and later the thermal zone's 88.
  tree.write("/sys/class/hwmon/hwmon0/temp1_input", "45000\n");
  tree.write("/sys/class/hwmon/hwmon0/temp2_input", "67500\n");
  tree.write("/sys/class/hwmon/hwmon0/temp2_label", "Package id 0\n");
  tree.write("/sys/class/thermal/thermal_zone0/temp", "52000\n");
  tree.write("/sys/devices/system/cpu/cpu3/cpufreq/scaling_cur_freq", "3400000\n");
  HealthWatch watch(tree.paths(), 3);
  watch.read();  // the baseline
  EXPECT_EQ(fieldsOf(watch),
            "event=hourly temperature=67.5 frequency_mhz=3400 mce_corrected=0 mce_uncorrected=0 mce_polls=0 "
            "edac_corrected=0 edac_uncorrected=0");
  EXPECT_EQ(watch.uncorrected(HealthSource::Kind::Edac), 0u) << "an error from before the start is not the run's";

  // Counts are summed over the CPUs before the baseline is taken off: THR 6 - 3 = 3, MCE 1 - 0 =
  // 1, MCP 82 - 80 = 2.
  tree.write("/proc/interrupts",
             " THR:          2          4   Threshold APIC interrupts\n"
             " MCE:          0          1   Machine check exceptions\n"
             " MCP:         41         41   Machine check polls\n");
  tree.write(mc + "ce_count", "9\n");
  tree.write(mc + "ue_count", "3\n");
  // Only csrow1 moves, from 0 to 2, while csrow0 stays at its old 1, so the place must come from
  // the change and not from the first nonzero row.
  tree.write(mc + "csrow1/ue_count", "2\n");
  tree.write("/sys/class/thermal/thermal_zone0/temp", "88000\n");
  watch.read();
  EXPECT_EQ(fieldsOf(watch),
            "event=hourly temperature=88.0 frequency_mhz=3400 mce_corrected=3 mce_uncorrected=1 mce_polls=2 "
            "edac_corrected=4 edac_uncorrected=2");
  EXPECT_EQ(watch.uncorrected(HealthSource::Kind::MachineCheck), 1u);
  EXPECT_EQ(watch.uncorrected(HealthSource::Kind::Edac), 2u);
  char place[64];
  watch.lastPlace(HealthSource::Kind::Edac, place, sizeof place);
  EXPECT_STREQ(place, "mc0/csrow1");
  watch.lastPlace(HealthSource::Kind::MachineCheck, place, sizeof place);
  EXPECT_STREQ(place, "MCE");
}

TEST(HealthWatch, FrequencyFromCpuinfoWithoutCpufreqAndNothingWithoutTheFiles) {
  FakeTree tree;
  tree.write("/proc/cpuinfo", kCpuinfo);
  HealthWatch pinned(tree.paths(), 3);
  pinned.read();
  EXPECT_EQ(fieldsOf(pinned), "event=hourly frequency_mhz=2100") << "processor 3's own block";
  HealthWatch unpinned(tree.paths(), -1);
  unpinned.read();
  EXPECT_EQ(fieldsOf(unpinned), "event=hourly") << "no CPU of its own: no frequency";
  FakeTree empty;
  HealthWatch none(empty.paths(), 0);
  // The second read takes the path after the baseline, where missing files must still yield
  // neither fields nor errors.
  none.read();
  none.read();
  EXPECT_EQ(fieldsOf(none), "event=hourly");
  EXPECT_EQ(none.uncorrected(HealthSource::Kind::MachineCheck), 0u);
}

}  // namespace
}  // namespace kaldo
