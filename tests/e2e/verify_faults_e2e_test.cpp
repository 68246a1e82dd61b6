// kaldo --verify against each class of fault, end to end: the real binary on
// CPUs chosen with taskset, a powl of the tests' own preloaded
// (tests/lab/faulty_powl.cpp, the fault chosen by KALDO_FAULT), its records
// read from a /dev/log of the test's own (verify_harness.h), its clock moved to
// the end moment with libfaketime once the fault has been found. Each case
// prints how long the run took to find its fault. A case that needs more CPUs
// than this process may use is skipped, saying so.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/kaldo_screen.h"
#include "e2e/pty_harness.h"
#include "e2e/shifted_clock.h"
#include "e2e/verify_harness.h"
#include "support/record_fields.h"

namespace kaldo {
namespace {

using namespace std::chrono_literals;
using Fields = std::map<std::string, std::string>;  // key -> value; "*": any value

// A wait for a fault is counted in the run's passes, not in seconds: the
// checks that find it come with the run's work, and a busy machine (or a
// checking thread kept waiting by it) only makes them come later. A powl wrong
// once in a thousand calls, the rarest fault here, was found after 1 to 78 s
// at a load of 50 on 15 cores (up to about 350 000 passes; 30 000 passes a
// second unloaded): two million passes leave a sound build no chance to miss.
constexpr double kFindPasses = 2e6;
// Only a bound for a run that stopped making passes, below the case's timeout.
constexpr auto kFindHang = 240s;

std::vector<int> usableCpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

std::string listOf(const std::vector<int>& cpus) {
  std::string text;
  for (const int cpu : cpus) text += (text.empty() ? "" : ",") + std::to_string(cpu);
  return text;
}

bool matches(const std::string& record, const std::string& event, const Fields& want) {
  if (recordField(record, "event") != event) return false;
  for (const auto& [key, value] : want) {
    const std::string got = recordField(record, key);
    if (got == "<none>" || (value != "*" && got != value)) return false;
  }
  return true;
}

// One kaldo --verify on `cpus` (taskset), pinned to `runCpu` unless it is -1,
// with `fault` in its environment (no fault: no preloaded powl).
class VerifiedRun {
 public:
  VerifiedRun(const std::vector<int>& cpus, int runCpu, const std::string& fault) {
    clockFile_ = log_.dir() + "/clock";
    setClockOffset(clockFile_, 0);
    std::string preload = kFaketime;
    if (!fault.empty()) preload += std::string(":") + KALDO_FAULTY_POWL;
    std::vector<std::string> environment = {"LD_PRELOAD=" + preload, "FAKETIME_TIMESTAMP_FILE=" + clockFile_,
                                            "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"};
    if (!fault.empty()) environment.push_back("KALDO_FAULT=" + fault);
    for (const auto& extra : extraEnvironment_) environment.push_back(extra);
    std::vector<std::string> arguments = {"--verify"};
    if (runCpu >= 0) arguments.insert(arguments.end(), {"--cpu", std::to_string(runCpu)});
    session_ = std::make_unique<PtySession>(log_.options(arguments, environment, {"taskset", "-c", listOf(cpus)}));
    started_ = std::chrono::steady_clock::now();
  }
  static void alsoSet(std::vector<std::string> environment) { extraEnvironment_ = std::move(environment); }

  bool ready() const { return log_.ready() && session_->started(); }
  PtySession& session() { return *session_; }

  // The first record of `event` with `want`'s fields, waiting while the run
  // makes up to kFindPasses passes; empty when none came. secondsToFind() then
  // says when it was seen (for a record that came before the call: at the call).
  std::string await(const std::string& event, const Fields& want) {
    const auto deadline = std::chrono::steady_clock::now() + kFindHang;
    double made = 0, last = std::max(0.0, passCount(*session_));
    for (;;) {
      const std::vector<std::string> records = log_.recordsUntilEnd(100ms);
      for (const std::string& record : records) {
        if (!matches(record, event, want)) continue;
        found_ = std::chrono::steady_clock::now();
        return record;
      }
      const double now = passCount(*session_);
      if (now >= 0) {
        made += now >= last ? now - last : now;  // (a restart counts from 0 again)
        last = now;
      }
      if (made >= kFindPasses || std::chrono::steady_clock::now() >= deadline || ended(records)) {
        std::printf("[ waited   ] %.0f passes for %s\n", made, event.c_str());
        return {};
      }
    }
  }
  double secondsToFind() const { return std::chrono::duration<double>(found_ - started_).count(); }

  // Moves kaldo's clock to under three seconds before its end moment and waits
  // for its end; the exit status, or -1 when it did not exit.
  int runToTheEnd() {
    if (!session_->waitFor([&] { return endText(*session_).size() == 21; })) return -1;
    setClockOffset(clockFile_, static_cast<double>(epochOf(endText(*session_))) - 2.75 - realNow());
    const auto status = session_->waitExit();
    if (!status || !status->exited) return -1;
    return status->code;
  }
  // Every record, once kaldo has ended.
  std::vector<std::string> records() { return log_.recordsUntilEnd(); }

 private:
  static bool ended(const std::vector<std::string>& records) {
    return !records.empty() && recordField(records.back(), "event") == "end";
  }

  TestSyslog log_;
  std::string clockFile_;
  std::unique_ptr<PtySession> session_;
  std::chrono::steady_clock::time_point started_, found_;
  static inline std::vector<std::string> extraEnvironment_;
};

class E2eVerifyFaults : public VerifyE2e {
 protected:
  void TearDown() override { VerifiedRun::alsoSet({}); }
  // The first `count` CPUs this process may use, or a skip.
  bool takeCpus(std::size_t count) {
    const std::vector<int> all = usableCpus();
    if (all.size() < count) return false;
    cpus.assign(all.begin(), all.begin() + static_cast<long>(count));
    return true;
  }
  static void report(const char* what, const VerifiedRun& run) {
    std::printf("[ found    ] %s after %.2f s\n", what, run.secondsToFind());
  }
  std::vector<int> cpus;
};

#define NEED_CPUS(n)                                                                          \
  if (!takeCpus(n)) GTEST_SKIP() << "needs " << (n) << " CPUs; this process may use " \
                                 << usableCpus().size()

struct FaultCase {
  const char* name;
  const char* fault;
  const char* kind;  // the error record that must name the run's CPU
};
void PrintTo(const FaultCase& k, std::ostream* os) { *os << k.name; }

class E2eVerifyFault : public E2eVerifyFaults, public ::testing::WithParamInterface<FaultCase> {};

// Every core wrong alike, or one core wrong now and then: the instance fails,
// and its error records name its own CPU as the one that computed wrong.
TEST_P(E2eVerifyFault, IsFoundAndTheRunsCpuIsNamed) {
  NEED_CPUS(3);
  const FaultCase& k = GetParam();
  const std::string a = std::to_string(cpus[0]);
  VerifiedRun run(cpus, cpus[0], k.fault);
  ASSERT_TRUE(run.ready());
  // The first error of any kind that names the run's CPU, then the one of this case's check.
  ASSERT_FALSE(run.await("error", {{"cpu", a}, {"suspect", a}}).empty()) << ::testing::PrintToString(run.records());
  report((std::string(k.name) + ", first").c_str(), run);
  const std::string error = run.await("error", {{"kind", k.kind}, {"cpu", a}, {"suspect", a}});
  ASSERT_FALSE(error.empty()) << run.session().dump() << ::testing::PrintToString(run.records());
  report((std::string(k.name) + " by " + k.kind).c_str(), run);
  const std::string checkCpu = recordField(error, "check_cpu");
  EXPECT_TRUE(checkCpu == std::to_string(cpus[1]) || checkCpu == std::to_string(cpus[2])) << error;
  EXPECT_NE(recordField(error, "operands"), "<none>") << error;
  ASSERT_EQ(run.runToTheEnd(), 3) << run.session().dump();
  const std::string end = run.records().back();
  EXPECT_EQ(recordField(end, "how"), "end_moment") << end;
  EXPECT_EQ(recordField(end, "exit"), "3") << end;
}

INSTANTIATE_TEST_SUITE_P(, E2eVerifyFault,
                         ::testing::Values(
                             // One powl in a thousand one ulp high: the start's digest on the
                             // run's CPU sees it at once, another core's check a little later.
                             FaultCase{"OnceInAThousand", "once", "cross"},
                             // Every power off by 1 + 2^-30 on every core: the reference.
                             FaultCase{"EveryPowerByAFactor", "factor", "reference"},
                             // A power that gives 0 for a window of exponents: the reference.
                             FaultCase{"WindowOfInputs", "window", "reference"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One CPU of three wrong every time: the instance on it fails, naming it; an
// instance on a good CPU whose checks ran on the bad one passes, with check
// faults that name the bad CPU.
TEST_F(E2eVerifyFaults, OneCpuOfThreeFailsItsOwnInstanceAlone) {
  NEED_CPUS(3);
  const std::string good = std::to_string(cpus[0]), bad = std::to_string(cpus[1]);
  VerifiedRun::alsoSet({"KALDO_FAULT_CPU=" + bad});
  VerifiedRun onBad(cpus, cpus[1], "cpu");
  VerifiedRun onGood(cpus, cpus[0], "cpu");
  ASSERT_TRUE(onBad.ready() && onGood.ready());

  const std::string error = onBad.await("error", {{"kind", "cross"}, {"cpu", bad}, {"suspect", bad}});
  ASSERT_FALSE(error.empty()) << ::testing::PrintToString(onBad.records());
  report("the bad CPU by its own instance", onBad);
  EXPECT_NE(recordField(error, "check_cpu"), bad) << error;
  EXPECT_NE(recordField(error, "third_cpu"), bad) << error;

  const std::string fault =
      onGood.await("check_fault", {{"kind", "cross"}, {"cpu", good}, {"check_cpu", bad}, {"suspect", bad}});
  ASSERT_FALSE(fault.empty()) << ::testing::PrintToString(onGood.records());
  report("the bad CPU by a good CPU's checks", onGood);
  EXPECT_EQ(recordField(fault, "third_cpu"), std::to_string(cpus[2])) << fault;
  const std::string digestFault = onGood.await("check_fault", {{"kind", "digest"}, {"suspect", bad}});
  EXPECT_FALSE(digestFault.empty()) << "the start's digest on the bad CPU differs";

  EXPECT_EQ(onBad.runToTheEnd(), 3) << onBad.session().dump();
  EXPECT_EQ(onGood.runToTheEnd(), 0) << onGood.session().dump();
  const auto records = onGood.records();
  EXPECT_TRUE(recordsOf(records, "error").empty()) << ::testing::PrintToString(recordsOf(records, "error"));
  const std::string end = records.back();
  EXPECT_EQ(recordField(end, "errors"), "0") << end;
  EXPECT_NE(recordField(end, "check_faults"), "0") << end;
}

// One CPU: the second evaluation is a repeat there, and the start record says why.
TEST_F(E2eVerifyFaults, OnOneCpuTheRepeatFindsAFaultThatDoesNotRepeat) {
  NEED_CPUS(1);
  const std::string a = std::to_string(cpus[0]);
  VerifiedRun run(cpus, -1, "once");
  ASSERT_TRUE(run.ready());
  const std::string start = run.await("start", {});
  EXPECT_EQ(recordField(start, "cross_off"), "one_cpu") << start;
  EXPECT_EQ(recordField(start, "repeat_every"), "2048") << start;
  EXPECT_EQ(recordField(start, "cpu"), a) << "taskset -c N pins it: " << start;
  ASSERT_FALSE(run.await("error", {{"cpu", a}, {"suspect", a}}).empty()) << ::testing::PrintToString(run.records());
  report("a one-off fault on one CPU, first", run);
  const std::string error = run.await("error", {{"kind", "repeat"}, {"cpu", a}, {"check_cpu", a}, {"suspect", a}});
  ASSERT_FALSE(error.empty()) << ::testing::PrintToString(run.records());
  report("a one-off fault on one CPU by repeat", run);
  EXPECT_EQ(run.runToTheEnd(), 3) << run.session().dump();
}

// A sound machine: no error, no check fault; the start record says which
// checks are on, the digest is there.
TEST_F(E2eVerifyFaults, SoundCpusPassWithEveryCheckOn) {
  NEED_CPUS(3);
  const std::string a = std::to_string(cpus[0]);
  VerifiedRun run(cpus, cpus[0], "");
  ASSERT_TRUE(run.ready());
  const std::string start = run.await("start", {});
  EXPECT_EQ(recordField(start, "checks"), "cross,reference,digest,block,health") << start;
  EXPECT_EQ(recordField(start, "cross_every"), "2048");
  EXPECT_EQ(recordField(start, "reference_every"), "65536");
  EXPECT_EQ(recordField(start, "cross_off"), "<none>");
  EXPECT_EQ(recordField(start, "cpu"), a);
  const std::string digest = run.await("digest", {{"digest_cpu", a}, {"count", "4096"}});
  ASSERT_FALSE(digest.empty());
  EXPECT_EQ(recordField(digest, "digest").size(), 16u) << digest;
  EXPECT_EQ(recordField(digest, "build"), recordField(start, "build"));
  // Long enough for every CPU of the rotation to check, and for some references.
  const double passes = passCount(run.session());
  ASSERT_TRUE(run.session().waitFor([&] { return passCount(run.session()) > passes + 40000; }));
  EXPECT_EQ(run.runToTheEnd(), 0) << run.session().dump();
  const auto records = run.records();
  EXPECT_TRUE(recordsOf(records, "error").empty()) << ::testing::PrintToString(records);
  EXPECT_TRUE(recordsOf(records, "check_fault").empty()) << ::testing::PrintToString(records);
  EXPECT_GT(std::stod(recordField(records.back(), "checks")), 100) << records.back();
}

TEST_F(E2eVerifyFaults, CpuOutsideTheMaskIsRefused) {
  NEED_CPUS(1);
  const std::string other = std::to_string(usableCpus().back() + 1);
  const auto r = runWithPipes({onPath("taskset"), "-c", std::to_string(cpus[0]), kBinary, "--verify", "--cpu", other});
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(r.status->code, 2);
  EXPECT_EQ(r.err, "kaldo: CPU " + other + " is not one this process may run on (" + std::to_string(cpus[0]) +
                       ")\nTry 'kaldo --help' for more information.\n");
  const auto plain = runWithPipes({kBinary, "--cpu", "0"});
  ASSERT_TRUE(plain.status.has_value());
  EXPECT_EQ(plain.status->code, 2);
  EXPECT_EQ(plain.err, "kaldo: option '--cpu' needs '--verify'\nTry 'kaldo --help' for more information.\n");
}

}  // namespace
}  // namespace kaldo
