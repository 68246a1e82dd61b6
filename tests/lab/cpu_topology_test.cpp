// The CPU kinds read from a sysfs tree of the test's own: the kernel's types
// lists, differing capacities, neither; and the CPU lists they are written in.
#include "lab/cpu_topology.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kaldo {
namespace {

namespace fs = std::filesystem;

// Each topology test writes a few files into a temporary tree, hands its root to CpuTopology::read
// with the allowed CPUs, and checks the grouping that comes back. The tree must be filled before
// the read and lives as long as its FakeSysfs, whose destructor deletes it. The list parser is
// tested on plain strings and needs no tree.
class FakeSysfs {
 public:
  FakeSysfs() {
    char pattern[] = "/tmp/kaldo_sysfs_XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the name of the directory made.
    root_ = mkdtemp(pattern) ? pattern : "";
  }
  ~FakeSysfs() {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, error);
  }
  void write(const std::string& path, const std::string& text) {
    const fs::path file = fs::path(root_) / "sys/devices/system/cpu" / path;
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // test reads it.
    std::ofstream(file) << text;
  }
  SystemPaths root() const { return SystemPaths{root_}; }

 private:
  std::string root_;
};

// The result is sorted and free of duplicates: "6,2,2" gives 2 and 6. A backward range or a
// non-number adds no CPU, while a trailing comma keeps what came before it.
TEST(CpuList, ReadsTheKernelsForm) {
  struct Case {
    const char* text;
    std::vector<int> cpus;
  } cases[] = {
      {"0", {0}},
      {"0-3\n", {0, 1, 2, 3}},
      {"0-1,4,6-7", {0, 1, 4, 6, 7}},
      {"6,2,2", {2, 6}},
      {"", {}},
      {"x", {}},
      {"3-1", {}},
      {"1,", {1}},
      {"-1", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseCpuList(c.text), c.cpus) << "'" << c.text << "'";
}

TEST(CpuTopology, KindsFromTheKernelsTypesLists) {
  FakeSysfs sys;
  sys.write("types/intel_core_0/cpulist", "0-3\n");
  sys.write("types/intel_atom_0/cpulist", "4-7\n");
  // CPUs 0, 3 and 4 are listed but not allowed, so the kinds shrink to 1-2 and 5-7.
  const CpuTopology t = CpuTopology::read(sys.root(), {1, 2, 5, 6, 7});
  EXPECT_TRUE(t.mixedKinds());
  EXPECT_EQ(t.sameKind(1), (std::vector<int>{1, 2}));
  EXPECT_EQ(t.sameKind(7), (std::vector<int>{5, 6, 7}));
  EXPECT_NE(t.kindOf(1), t.kindOf(5));
  EXPECT_EQ(t.kindOf(3), -1) << "not allowed";
  // Kinds come in order of name, not of CPU number.
  EXPECT_EQ(t.kindsText(), "intel_atom_0:5-7 intel_core_0:1-2");
}

TEST(CpuTopology, CpuLeftOutOfTheTypesListsIsComparedWithNone) {
  FakeSysfs sys;
  sys.write("types/intel_core_0/cpulist", "0-1\n");
  const CpuTopology t = CpuTopology::read(sys.root(), {0, 1, 2, 3});
  EXPECT_EQ(t.sameKind(0), (std::vector<int>{0, 1}));
  // CPUs 2 and 3 are both unlisted, yet they are not grouped with each other either.
  EXPECT_EQ(t.sameKind(2), (std::vector<int>{2}));
  EXPECT_EQ(t.sameKind(3), (std::vector<int>{3}));
}

TEST(CpuTopology, KindsFromDifferingCapacities) {
  FakeSysfs sys;
  for (int cpu = 0; cpu < 6; ++cpu) sys.write("cpu" + std::to_string(cpu) + "/cpu_capacity", cpu < 2 ? "1024\n" : "446\n");
  const CpuTopology t = CpuTopology::read(sys.root(), {0, 1, 2, 3, 4, 5});
  EXPECT_TRUE(t.mixedKinds());
  EXPECT_EQ(t.sameKind(0), (std::vector<int>{0, 1}));
  EXPECT_EQ(t.sameKind(4), (std::vector<int>{2, 3, 4, 5}));
}

TEST(CpuTopology, OneKindWhenTheCapacitiesAgreeOrAreMissing) {
  FakeSysfs same;
  for (int cpu = 0; cpu < 3; ++cpu) same.write("cpu" + std::to_string(cpu) + "/cpu_capacity", "1024\n");
  FakeSysfs partly;
  partly.write("cpu0/cpu_capacity", "1024\n");
  partly.write("cpu1/cpu_capacity", "512\n");  // cpu2 has none: the capacities say nothing
  FakeSysfs none;
  // Pointers, since a copied FakeSysfs would delete the original's tree when destroyed.
  for (const FakeSysfs* sys : {&same, &partly, &none}) {
    const CpuTopology t = CpuTopology::read(sys->root(), {0, 1, 2});
    EXPECT_FALSE(t.mixedKinds()) << sys->root().root;
    EXPECT_EQ(t.sameKind(1), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(t.kindsText(), "");
  }
}

}  // namespace
}  // namespace kaldo
