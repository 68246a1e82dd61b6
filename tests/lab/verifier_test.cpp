// Sequence tests of a verifying run: whole runs of the driver with a stepping
// fake clock and a Verifier as its observer, on CPUs of the test's own making
// (fake placements for the run's thread and the checker, the checker's rounds
// run at the end of every pass), with faults planted through the seams: an
// evaluation that is wrong the way a faulty machine is (once in a while, by a
// factor every time, for a window of inputs, on one CPU), a block element
// changed behind the step's back. The verdict is read from the host's exit
// status, the records from a test log sink.
#include "lab/verifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "lab/record_log.h"
#include "lab/run_records.h"
#include "run/run_driver.h"
#include "run/test_schedule.h"
#include "support/fake_record_clock.h"
#include "support/hang_guard.h"
#include "support/record_fields.h"
#include "support/test_log_sink.h"
#include "support/test_rig.h"
#include "workload/memory_block.h"

namespace kaldo {
namespace {

constexpr std::int64_t kSecond = 100;  // clock steps are in hundredths
constexpr ClockReading kStart{1994, 7, 4, 23, 15, 9, 0};
constexpr int kDayPasses = 864;        // at 100 s a pass

// ---------------------------------------------------------------------------
// The machine: where each evaluation runs, and how it errs.

int g_cpu = 0;  // the CPU of the next evaluation: whichever placement its thread asked last

// The run's thread: on `cpu`, or moved by a script at every reading.
class FakeRunPlacement : public CpuPlacement {
 public:
  int currentCpu() override {
    if (script) cpu = script();
    return g_cpu = cpu;
  }
  bool pinTo(int to) override {
    pins.push_back(to);
    return g_cpu = cpu = to, true;
  }
  bool giveWay() override { return ++gaveWay, true; }
  int cpu = 0;
  std::function<int()> script;
  std::vector<int> pins;
  int gaveWay = 0;
};

// The checker: wherever it was pinned last.
class FakeCheckPlacement : public CpuPlacement {
 public:
  int currentCpu() override { return g_cpu = cpu; }
  bool pinTo(int to) override {
    pins.push_back(to);
    return g_cpu = cpu = to, true;
  }
  bool giveWay() override {
    if (onGiveWay) onGiveWay();
    return true;
  }
  int cpu = kUnknownCpu;
  std::vector<int> pins;
  std::function<void()> onGiveWay;
};

enum class Fault {
  None,
  OnceInAThousand,  // one power in about a thousand one ulp high: does not repeat
  EveryTime,        // every power high by a factor 1 + 2^-30, on every CPU
  Window,           // a power that gives 0 for exponents in [3, 3.25), every time
  OneCpu,           // every power one ulp high on g_badCpu alone
  OneCpuLarge,      // every power high by 1 + 2^-30 on g_badCpu alone
  OtherKind,        // one ulp high on CPUs 2 and 3 (cores of another kind)
};
Fault g_fault = Fault::None;
int g_badCpu = 1;
bool g_faultOn = true;
unsigned long g_powers = 0;

long double faultyPower(long double x, long double y) {
  const long double v = CalcKernel::power(x, y);
  if (!g_faultOn) return v;
  ++g_powers;
  switch (g_fault) {
    case Fault::None: return v;
    case Fault::OnceInAThousand: return g_powers % 997 == 0 ? std::nextafter(v, INFINITY) : v;
    case Fault::EveryTime: return v * (1 + 0x1p-30L);
    case Fault::Window: return y >= 3 && y < 3.25L ? 0 : v;
    case Fault::OneCpu: return g_cpu == g_badCpu ? std::nextafter(v, INFINITY) : v;
    case Fault::OneCpuLarge: return g_cpu == g_badCpu ? v * (1 + 0x1p-30L) : v;
    case Fault::OtherKind: return g_cpu >= 2 ? std::nextafter(v, INFINITY) : v;
  }
  return v;
}

// The kernel's expression with the machine's power.
long double faultyEvaluation(const CalcKernel::Operands& d) {
  const auto root = [](long double a, long double b, long double c, long double base) {
    long double p = faultyPower(base, c);
    p = faultyPower(p, b);
    p = faultyPower(p, a);
    return sqrtl(logl(p));
  };
  const long double t = root(d[0], d[1], d[2], d[3]);
  const long double u = root(d[4], d[5], d[6], d[7]);
  return faultyPower(u, t);
}

// The checker's rounds at the end of every pass, before the verifier takes the findings.
class RoundsAtPassEnd : public RunObserver {
 public:
  explicit RoundsAtPassEnd(Verifier& inner) : inner_(inner) {}
  void runSetUp(const RunCounters& c) override { inner_.runSetUp(c); }
  double calculate(CalcKernel& kernel, const RunCounters& c) override { return inner_.calculate(kernel, c); }
  void addValue(MemoryBlock& block, const RunCounters& c, double value) override {
    if (meddle && c.passCount == meddlePass && c.calcIndex == meddleCalc) block.addValue(c.blockIndex, 42.0);
    inner_.addValue(block, c, value);
  }
  void passEnded(const RunCounters& c) override {
    inner_.checker().round();
    inner_.passEnded(c);
  }
  int exitStatus(const RunCounters& c, bool reached) override { return inner_.exitStatus(c, reached); }

  // Changes the block element behind the step's back once, through the block's own add.
  bool meddle = false;
  double meddlePass = 40;
  int meddleCalc = 3;

 private:
  Verifier& inner_;
};

Machine testMachine(const char* cpus, int cpu) {
  Machine m;
  m.hostName = "testbox";
  m.allowedCpus = cpus;
  m.cpu = cpu;
  m.instance = "0123456789abcdef";
  m.buildId = "ab12";
  m.libc = "2.36";
  return m;
}

RunRecords::Settings recordSettings() {
  RunRecords::Settings s;
  s.description.cpuModel = "Test CPU";
  s.description.cpuSignature = "family 6 model 1 stepping 2";
  return s;
}

class VerifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_cpu = 0;
    g_fault = Fault::None;
    g_badCpu = 1;
    g_faultOn = true;
    g_powers = 0;
    rig.clock.set(FakeClock::shifted(kStart, -100 * kSecond));
    rig.clock.setStep(100 * kSecond);
  }
  // A verifier on `cpus` (one kind unless `topology` is given), the run pinned to `runCpu`.
  void verify(std::uint32_t checkEvery, std::vector<int> cpus = {0, 1, 2}, int runCpu = 0,
              std::uint32_t referenceEvery = 4, const CpuTopology* topology = nullptr) {
    runPlacement.cpu = runCpu == kUnknownCpu ? cpus.front() : runCpu;
    records = std::make_unique<RunRecords>(log, recordClock, testMachine("0-3", runCpu), recordSettings());
    Verifier::Settings s;
    s.checkEvery = checkEvery;
    s.referenceEvery = referenceEvery;
    s.evaluation = &faultyEvaluation;
    s.topology = topology ? *topology : CpuTopology(cpus);
    s.runCpu = runCpu;
    s.runPlacement = &runPlacement;
    s.checkPlacement = &checkPlacement;
    s.checkerThread = false;
    verifier = std::make_unique<Verifier>(*records, std::move(s));
    rounds = std::make_unique<RoundsAtPassEnd>(*verifier);
    driver.setObserver(rounds.get());
  }
  void exitAtPass(double pass, char choice = '1') {
    rig.probeEachPoll([this, pass, choice, asked = false](long) mutable {
      if (!asked && driver.counters().passCount == pass) {
        asked = true;
        rig.pressF10();
        rig.pressChar(choice);
      }
    });
  }
  // Runs to the end and lets the end's flush pass every record on, as the terminal does.
  void run() {
    {
      HangGuard dog("the run");
      driver.run();
    }
    verifier->programEnding(rig.host.endStatus, 0);
    lines = sink.lines();
  }
  std::string only(const std::string& event) {
    const auto found = recordsOf(lines, event);
    EXPECT_EQ(found.size(), 1u) << event;
    return found.empty() ? std::string() : found.front();
  }
  // The records of `event` whose `key` is `value`.
  std::vector<std::string> where(const std::string& event, const std::string& key, const std::string& value) {
    std::vector<std::string> out;
    for (const auto& line : recordsOf(lines, event))
      if (recordField(line, key) == value) out.push_back(line);
    return out;
  }

  TestRig rig;
  RunDriver driver{rig.steps, rig.trap, rig.clock, rig.host};
  TestLogSink sink;
  // Ticked at every pass; the monotonic clock is the fake wall clock's last
  // reading (a world without steps or summer time), moments its texts.
  RecordLog log{{&sink}, RecordLog::Options{std::chrono::milliseconds(0), nullptr}};
  const DateTimeText& lastReading() const {
    const RunCounters& c = driver.counters();
    return c.currentText.empty() ? c.startText : c.currentText;
  }
  FakeRecordClock recordClock{[this] { return TestSchedule::secondsOf(lastReading()); },
                              [this] { return FakeRecordClock::utcText(lastReading()); }};
  std::unique_ptr<RunRecords> records;
  FakeRunPlacement runPlacement;
  FakeCheckPlacement checkPlacement;
  std::unique_ptr<Verifier> verifier;
  std::unique_ptr<RoundsAtPassEnd> rounds;
  std::vector<std::string> lines;
};

CalcKernel::Operands operandsOf(const std::string& record) {
  CalcKernel::Operands operands{};
  std::string list = recordField(record, "operands");
  for (auto& d : operands) {
    char* next = nullptr;
    d = std::strtold(list.c_str(), &next);
    list = *next == ',' ? next + 1 : next;
  }
  EXPECT_EQ(list, "") << record;
  return operands;
}

long double valueOf(const std::string& record, const std::string& key) {
  return std::strtold(recordField(record, key).c_str(), nullptr);
}

TEST_F(VerifierTest, TheTestsMachineWithoutAFaultIsTheKernel) {
  CalcKernel kernel;
  kernel.reseed(1234.5f);
  for (int i = 0; i < 1000; ++i) {
    CalcKernel::Operands d;
    for (auto& x : d) x = kernel.drawOperand();
    ASSERT_EQ(faultyEvaluation(d), CalcKernel::burnInExtended(d)) << i;
  }
}

// ---------------------------------------------------------------------------
// The verdict: every way a verifying run ends, with and without a fault.

enum class Planted { None, RunCpuWrong, BlockOnce };
struct VerdictCase {
  const char* name;
  Planted fault;
  double operatorExitAtPass;  // 0: the run meets its end moment
  int status;
  const char* how;
};
void PrintTo(const VerdictCase& k, std::ostream* os) { *os << k.name; }

class VerifierVerdict : public VerifierTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(VerifierVerdict, ExitStatusAndEndRecordSayHowTheRunWent) {
  const VerdictCase& k = GetParam();
  verify(64, {0, 1, 2}, 1);
  if (k.fault == Planted::RunCpuWrong) {
    g_fault = Fault::OneCpu;  // the run's own CPU, for the first ten passes only
    rig.probeEachPoll([this](long) { g_faultOn = driver.counters().passCount <= 10; });
  }
  rounds->meddle = k.fault == Planted::BlockOnce;
  if (k.operatorExitAtPass > 0) exitAtPass(k.operatorExitAtPass);
  run();

  EXPECT_EQ(rig.host.endStatus, k.status);
  const double passes = k.operatorExitAtPass > 0 ? k.operatorExitAtPass : kDayPasses;
  EXPECT_EQ(driver.counters().passCount, passes) << "the run goes on after an error";
  EXPECT_EQ(verifier->tally().errors > 0, k.fault != Planted::None);
  EXPECT_EQ(verifier->tally().checkFaults, 0u);
  EXPECT_EQ(verifier->tally().checks, static_cast<std::uint64_t>(passes * 8 / 64));
  EXPECT_EQ(recordsOf(lines, "error").empty(), k.fault == Planted::None);

  const std::string end = only("end");
  EXPECT_EQ(recordField(end, "how"), k.how);
  EXPECT_EQ(recordField(end, "exit"), std::to_string(k.status));
  EXPECT_EQ(recordField(end, "errors"), std::to_string(verifier->tally().errors));
  EXPECT_EQ(recordField(end, "passes"), std::to_string(static_cast<int>(passes)));
  EXPECT_EQ(recordField(end, "dropped"), "0");
  EXPECT_EQ(recordField(end, "unchecked"), "0");
  EXPECT_EQ(lines.back(), end) << "the end record is the last";
  for (int i = 0; i < MemoryBlock::kElements; ++i) ASSERT_EQ(driver.block()->element(i), 0.0) << i;
}

INSTANTIATE_TEST_SUITE_P(
    , VerifierVerdict,
    ::testing::Values(VerdictCase{"CleanDay", Planted::None, 0, 0, "end_moment"},
                      VerdictCase{"CleanOperatorExit", Planted::None, 100, 4, "operator"},
                      VerdictCase{"CalculationFaultDay", Planted::RunCpuWrong, 0, 3, "end_moment"},
                      VerdictCase{"CalculationFaultOperatorExit", Planted::RunCpuWrong, 100, 3, "operator"},
                      VerdictCase{"BlockFaultDay", Planted::BlockOnce, 0, 3, "end_moment"},
                      VerdictCase{"BlockFaultOperatorExit", Planted::BlockOnce, 100, 3, "operator"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VerifierTest, ExitThroughTheMenuInTheLastPassStillMeetsTheEndMoment) {
  verify(64);
  exitAtPass(kDayPasses);  // the end test of that pass comes first
  run();
  EXPECT_EQ(rig.host.endStatus, 0);
  EXPECT_EQ(recordField(only("end"), "how"), "end_moment");
}

// ---------------------------------------------------------------------------
// Each class of fault, and what the records say of it.

struct FaultCase {
  const char* name;
  Fault fault;
  std::vector<int> cpus;
  int runCpu;
  int badCpu;
  int status;
  const char* event;     // the records that must name the fault: error or check_fault
  const char* kind;
  const char* cpu;       // their cpu, check_cpu and suspect ("*": any)
  const char* checkCpu;
  const char* suspect;
};
void PrintTo(const FaultCase& k, std::ostream* os) { *os << k.name; }

class VerifierFaults : public VerifierTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(VerifierFaults, EachFaultEndsTheRunWithTheRightVerdictAndNamesTheCpu) {
  const FaultCase& k = GetParam();
  verify(8, k.cpus, k.runCpu);
  g_fault = k.fault;
  g_badCpu = k.badCpu;
  run();

  EXPECT_EQ(rig.host.endStatus, k.status);
  std::vector<std::string> named;
  for (const auto& line : where(k.event, "kind", k.kind)) {
    const auto matches = [&](const char* key, const char* want) {
      return std::string(want) == "*" || recordField(line, key) == want;
    };
    if (matches("cpu", k.cpu) && matches("check_cpu", k.checkCpu) && matches("suspect", k.suspect))
      named.push_back(line);
  }
  ASSERT_FALSE(named.empty()) << ::testing::PrintToString(lines);
  const std::string& first = named.front();
  if (std::string(k.kind) != "repeat") {
    EXPECT_NE(recordField(first, "check_cpu"), recordField(first, "cpu")) << "checked on another CPU: " << first;
  }
  if (k.status == 0) {
    EXPECT_EQ(recordsOf(lines, "error").size(), 0u) << ::testing::PrintToString(recordsOf(lines, "error"));
    EXPECT_GT(verifier->tally().checkFaults, 0u);
    EXPECT_EQ(recordField(only("end"), "check_faults"), std::to_string(verifier->tally().checkFaults));
  }
  // A check fault's record holds this instance's right value, exactly.
  if (std::string(k.event) == "check_fault" && std::string(k.kind) == "cross") {
    EXPECT_EQ(valueOf(first, "value"), CalcKernel::burnInExtended(operandsOf(first))) << first;
  }
}

INSTANTIATE_TEST_SUITE_P(
    , VerifierFaults,
    ::testing::Values(
        // (a) now and then, one ulp: the cross-core check, a third CPU names the run's.
        FaultCase{"OnceInAThousandSeenByAnotherCore", Fault::OnceInAThousand, {0, 1, 2}, 0, -1, 3, "error", "cross",
                  "0", "*", "0"},
        // (a) with one CPU: the second evaluation is a repeat there.
        FaultCase{"OnceInAThousandOnOneCpuSeenByARepeat", Fault::OnceInAThousand, {0}, 0, -1, 3, "error", "repeat",
                  "0", "0", "0"},
        // (b) every core alike: only the reference sees it.
        FaultCase{"EveryPowerOffByAFactorSeenByTheReference", Fault::EveryTime, {0, 1, 2}, 0, -1, 3, "error",
                  "reference", "0", "*", "0"},
        // (c) a window of inputs on every core: the reference again.
        FaultCase{"WindowOfInputsSeenByTheReference", Fault::Window, {0, 1, 2}, 0, -1, 3, "error", "reference", "0",
                  "*", "0"},
        // (d) one CPU of three: the instance on it fails, named...
        FaultCase{"BadCpuFailsItsOwnInstance", Fault::OneCpu, {0, 1, 2}, 1, 1, 3, "error", "cross", "1", "*", "1"},
        FaultCase{"BadCpuFailsItsOwnDigest", Fault::OneCpu, {0, 1, 2}, 1, 1, 3, "error", "digest", "1", "*", "1"},
        // ...the instance on a good CPU passes, its check faults naming the bad one.
        FaultCase{"BadCheckingCpuIsACheckFault", Fault::OneCpu, {0, 1, 2}, 0, 1, 0, "check_fault", "cross", "0", "1",
                  "1"},
        FaultCase{"BadCheckingCpuDigestIsACheckFault", Fault::OneCpu, {0, 1, 2}, 0, 1, 0, "check_fault", "digest",
                  "0", "1", "1"},
        // Two CPUs: no third; the reference decides a fault above its bound...
        FaultCase{"TwoCpusReferenceNamesTheBadChecker", Fault::OneCpuLarge, {0, 1}, 0, 1, 0, "check_fault", "cross",
                  "0", "1", "1"},
        FaultCase{"TwoCpusReferenceNamesTheBadRunCpu", Fault::OneCpuLarge, {0, 1}, 1, 1, 3, "error", "cross", "1",
                  "0", "1"},
        // ...and cannot below it: undecided, an error all the same.
        FaultCase{"TwoCpusFaultBelowTheBoundIsUndecided", Fault::OneCpu, {0, 1}, 0, 1, 3, "error", "cross", "0", "1",
                  "-"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VerifierTest, CoresOfAnotherKindAreNeverComparedWithTheRunsOwn) {
  // CPUs 2 and 3 are cores of another kind whose x87 differs in the last bit.
  CpuTopology mixed({0, 1, 2, 3});
  mixed.setKind(2, "efficiency");
  mixed.setKind(3, "efficiency");
  g_fault = Fault::OtherKind;
  int next = 0;
  runPlacement.script = [&] { return (next++ / 2) % 4; };  // each sample on the next CPU, all four in turn
  verify(8, {0, 1, 2, 3}, kUnknownCpu, 4, &mixed);
  run();
  EXPECT_EQ(rig.host.endStatus, 0) << ::testing::PrintToString(recordsOf(lines, "error"));
  EXPECT_EQ(recordsOf(lines, "check_fault").size(), 0u) << ::testing::PrintToString(recordsOf(lines, "check_fault"));
  EXPECT_GT(verifier->tally().checks, kDayPasses * 8u / 8 / 2);
}

TEST_F(VerifierTest, SampleWhoseThreadMovedBlamesNoCpu) {
  // Every evaluation begins on CPU 0 (which is wrong) and ends on CPU 1.
  g_fault = Fault::OneCpu;
  g_badCpu = 0;
  int reading = 0;
  runPlacement.script = [&] { return reading++ % 2; };
  verify(8, {0, 1, 2, 3}, kUnknownCpu);
  run();
  EXPECT_EQ(rig.host.endStatus, 3);
  const auto cross = where("error", "kind", "cross");
  ASSERT_FALSE(cross.empty());
  for (const auto& line : cross) {
    EXPECT_EQ(recordField(line, "cpu"), "-") << line;
    EXPECT_EQ(recordField(line, "suspect"), "-") << line;
    EXPECT_NE(recordField(line, "third_cpu"), "0") << "the third is neither end of the move: " << line;
    EXPECT_NE(recordField(line, "third_cpu"), "1") << line;
  }
}

TEST_F(VerifierTest, RunsCpuThatChangesItsKnownAnswerWithinTheDayFailsOnTheHourlyDigest) {
  verify(64, {0, 1, 2}, 1);
  g_fault = Fault::OneCpu;  // CPU 1, the run's, and only in the steps at the passes' ends of hour one's digest
  rig.probeEachPoll([this](long) {
    const RunCounters& c = driver.counters();
    g_faultOn = c.calcIndex > RunDriver::kCalculationsPerPass && c.passCount > 36 && c.passCount <= 44;
  });
  run();
  EXPECT_EQ(rig.host.endStatus, 3);
  const auto digest = where("error", "kind", "digest");
  ASSERT_EQ(digest.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(recordField(digest[0], "cpu"), "1");
  EXPECT_EQ(recordField(digest[0], "check_cpu"), "1") << "the start's digest on the same CPU";
  EXPECT_EQ(recordField(digest[0], "suspect"), "1");
  EXPECT_EQ(recordsOf(lines, "error").size(), 1u) << "no sample met the fault";
}

TEST_F(VerifierTest, ChecksRotateOverEveryOtherCpuAndNeverTheRunsOwn) {
  verify(8, {0, 1, 2, 3, 4}, 2);
  run();
  EXPECT_EQ(rig.host.endStatus, 0);
  EXPECT_EQ(runPlacement.pins, std::vector<int>{2}) << "the run's thread is pinned once, at its setup";
  const std::set<int> used(checkPlacement.pins.begin(), checkPlacement.pins.end());
  EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3, 4})) << "the start's digests go to every CPU of the kind";
  // After the digests (the first five rounds), only the others.
  const std::set<int> checking(checkPlacement.pins.begin() + 5, checkPlacement.pins.end());
  EXPECT_EQ(checking, (std::set<int>{0, 1, 3, 4}));
}

TEST_F(VerifierTest, TheCheckerGivesWayOnceTheStartsDigestsAreComparedAndTheRunNever) {
  // The run's CPU is wrong every time, and no sample is checked early: only
  // the start's digests, the run's (eight passes) against the checker's (one
  // CPU a pass), name it.
  g_fault = Fault::OneCpu;
  g_badCpu = 2;
  verify(1u << 30, {0, 1, 2, 3, 4}, 2);
  int calls = 0;
  std::size_t pinsThen = 0;
  std::uint64_t errorsThen = 0;
  checkPlacement.onGiveWay = [&] {
    ++calls;
    pinsThen = checkPlacement.pins.size();
    errorsThen = verifier->checker().errors();
  };
  run();
  EXPECT_EQ(rig.host.endStatus, Verifier::kExitErrors);
  EXPECT_EQ(calls, 1);
  EXPECT_GE(pinsThen, 5u) << "not before the start's digests on all five CPUs";
  EXPECT_GE(errorsThen, 1u) << "not before the run's own start digest was compared with them";
  EXPECT_EQ(runPlacement.gaveWay, 0) << "the run's thread keeps its priority";
}

// ---------------------------------------------------------------------------
// What the records say.

struct StartCase {
  const char* name;
  std::vector<int> cpus;
  std::vector<int> otherKind;  // CPUs of a second kind
  int runCpu;
  const char* checks;
  const char* every;  // cross_every, or repeat_every when the second evaluation is a repeat
  const char* crossOff;
  const char* cpu;
};
void PrintTo(const StartCase& k, std::ostream* os) { *os << k.name; }

class VerifierStart : public VerifierTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(VerifierStart, StartRecordSaysWhichChecksAreOnAndWhy) {
  const StartCase& k = GetParam();
  CpuTopology topology(k.cpus);
  for (const int cpu : k.otherKind) topology.setKind(cpu, "efficiency");
  verify(64, k.cpus, k.runCpu, 16, &topology);
  exitAtPass(2);
  run();
  const std::string start = lines.front();
  EXPECT_EQ(recordField(start, "event"), "start");
  EXPECT_EQ(recordField(start, "checks"), k.checks);
  EXPECT_EQ(recordField(start, k.every), "64");
  EXPECT_EQ(recordField(start, std::string(k.every) == "cross_every" ? "repeat_every" : "cross_every"), "<none>");
  EXPECT_EQ(recordField(start, "reference_every"), "1024");
  EXPECT_EQ(recordField(start, "cross_off"), k.crossOff);
  EXPECT_EQ(recordField(start, "cpu"), k.cpu);
}

INSTANTIATE_TEST_SUITE_P(
    , VerifierStart,
    ::testing::Values(
        StartCase{"Pinned", {0, 1, 2}, {}, 1, "cross,reference,digest,block", "cross_every", "<none>", "1"},
        StartCase{"NotPinned", {0, 1, 2}, {}, kUnknownCpu, "cross,reference,digest,block", "cross_every", "<none>",
                  "-"},
        StartCase{"OneCpu", {0}, {}, 0, "repeat,reference,digest,block", "repeat_every", "one_cpu", "0"},
        StartCase{"NoPeerOfItsKind", {0, 1, 2}, {2}, 2, "repeat,reference,digest,block", "repeat_every",
                  "no_peer_of_kind", "2"},
        StartCase{"PeerOfItsKind", {0, 1, 2}, {2}, 1, "cross,reference,digest,block", "cross_every", "<none>", "1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VerifierTest, CleanDayLeavesStartDigestHourlyAndEndRecords) {
  verify(64);
  run();
  const auto digests = recordsOf(lines, "digest");
  const auto hourly = recordsOf(lines, "hourly");
  // The start's digest, and one each full hour but the 24th, at whose end the run ends.
  ASSERT_EQ(digests.size(), 24u) << ::testing::PrintToString(lines);
  ASSERT_EQ(lines.size(), 2u + 24 + 24 + 1) << ::testing::PrintToString(lines);

  const std::string start = lines.front();
  EXPECT_EQ(recordField(start, "event"), "start");
  EXPECT_EQ(recordField(start, "host"), "testbox");
  EXPECT_EQ(recordField(start, "version"), KALDO_VERSION);
  EXPECT_EQ(recordField(start, "cpus"), "0-3");
  EXPECT_EQ(recordField(start, "start"), "1994-07-04T23:15:09+00:00");
  EXPECT_EQ(recordField(start, "end"), "1994-07-05T23:15:09+00:00");
  EXPECT_EQ(recordField(lines[1], "event"), "machine");
  for (const std::string& line : lines) {
    const auto keys = recordKeys(line);
    ASSERT_GE(keys.size(), 5u) << line;
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5),
              (std::vector<std::string>{"event", "seq", "host", "instance", "cpu"}))
        << line;
    EXPECT_EQ(recordField(line, "cpu"), "0") << "pinned";
  }

  // The digest is the stream's, the same on every sound CPU and every hour.
  KnownAnswer stream;
  stream.step(&CalcKernel::burnInExtended, KnownAnswer::kCount);
  char expected[17];
  std::snprintf(expected, sizeof expected, "%016llx", static_cast<unsigned long long>(stream.digest()));
  for (const auto& d : digests) {
    EXPECT_EQ(recordField(d, "digest"), expected) << d;
    EXPECT_EQ(recordField(d, "count"), "4096");
    EXPECT_EQ(recordField(d, "digest_cpu"), "0");
    EXPECT_EQ(recordField(d, "model"), "Test CPU, family 6 model 1 stepping 2");
    EXPECT_EQ(recordField(d, "build"), "ab12");
    EXPECT_EQ(recordField(d, "libc"), "2.36");
  }
  EXPECT_EQ(recordField(digests[0], "elapsed"), "800.0") << "eight passes' steps after the start";
  EXPECT_EQ(recordField(digests[1], "elapsed"), "4300.0") << "eight passes' steps from the first hour";

  ASSERT_EQ(hourly.size(), 24u);
  EXPECT_EQ(recordField(hourly[0], "elapsed"), "3600.0");
  EXPECT_EQ(recordField(hourly[0], "passes"), "36");
  EXPECT_EQ(recordField(hourly[0], "at"), "1994-07-05T00:15:09+00:00");
  EXPECT_EQ(recordField(hourly[0], "evaluations_per_second"), "0.1");  // 288 in 3600 s
  EXPECT_EQ(recordField(hourly[0], "errors"), "0");
  EXPECT_EQ(recordField(hourly[0], "check_faults"), "0");
  EXPECT_EQ(recordField(hourly[23], "elapsed"), "86400.0");

  const std::string end = lines.back();
  EXPECT_EQ(recordField(end, "at"), "1994-07-05T23:15:09+00:00");
  EXPECT_EQ(recordField(end, "elapsed"), "86400.0");
  EXPECT_EQ(recordField(end, "checks"), "108");
  for (const auto& [severity, line] : sink.entries()) EXPECT_EQ(severity, RecordSink::Severity::Info) << line;
}

TEST_F(VerifierTest, ErrorRecordGivesTheValuesAndTheOperandsExactly) {
  verify(64, {0, 1, 2}, 1);
  g_fault = Fault::OneCpu;
  rig.probeEachPoll([this](long) {  // sample 5 alone: calculation 320
    g_faultOn = driver.counters().passCount == 40 && driver.counters().calcIndex == 8;
  });
  run();
  const auto errors = where("error", "kind", "cross");
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(lines);
  const std::string& error = errors.front();
  EXPECT_EQ(recordField(error, "pass"), "40");
  EXPECT_EQ(recordField(error, "calculation"), "8");  // check 5 is calculation 320
  EXPECT_EQ(recordField(error, "at"), "1994-07-05T00:21:49+00:00");
  EXPECT_EQ(recordField(error, "cpu"), "1");
  EXPECT_EQ(recordField(error, "suspect"), "1");
  EXPECT_EQ(recordField(error, "errors"), "1");
  const std::string checkCpu = recordField(error, "check_cpu"), thirdCpu = recordField(error, "third_cpu");
  EXPECT_TRUE((checkCpu == "0" && thirdCpu == "2") || (checkCpu == "2" && thirdCpu == "0")) << error;
  // The operands give the check's and the third's value again, on any machine that is sound.
  const CalcKernel::Operands operands = operandsOf(error);
  const long double right = CalcKernel::burnInExtended(operands);
  EXPECT_EQ(valueOf(error, "check"), right);
  EXPECT_EQ(valueOf(error, "third"), right);
  EXPECT_NE(valueOf(error, "value"), right);
  // Wrong in the 80-bit value's last places, yet the same double: only the whole result shows it.
  EXPECT_EQ(static_cast<double>(valueOf(error, "value")), static_cast<double>(right)) << error;
  for (const auto& [severity, line] : sink.entries()) {
    if (recordField(line, "event") == "error" || recordField(line, "event") == "end") {
      EXPECT_EQ(severity, RecordSink::Severity::Error) << line;
    }
  }
}

TEST_F(VerifierTest, BlockErrorRecordGivesWhatTheElementHeld) {
  verify(64);
  rounds->meddle = true;
  run();
  const std::string error = only("error");
  EXPECT_EQ(recordField(error, "kind"), "block");
  EXPECT_EQ(recordField(error, "pass"), "40");
  EXPECT_EQ(recordField(error, "calculation"), "3");
  EXPECT_EQ(recordField(error, "cpu"), "0");
  EXPECT_EQ(recordField(error, "check_cpu"), "0");
  EXPECT_EQ(recordField(error, "suspect"), "-");
  EXPECT_EQ(recordField(error, "element"), "39");  // the first pass uses element 0
  EXPECT_EQ(recordField(error, "before"), "0x1.5p+5");
  const double value = std::strtod(recordField(error, "value").c_str(), nullptr);
  const double sum = std::strtod(recordField(error, "sum").c_str(), nullptr);
  EXPECT_EQ(sum, static_cast<double>(42.0L + value));
  EXPECT_EQ(recordField(error, "held"), recordField(error, "sum"));
}

TEST_F(VerifierTest, AfterTenErrorRecordsAtMostOneAMinuteCarriesTheCount) {
  verify(1, {0, 1, 2}, 1, 0);
  g_fault = Fault::OneCpu;  // the run's CPU: every calculation errs, 8 errors a pass
  rig.clock.set(FakeClock::shifted(kStart, -kSecond));
  rig.clock.setStep(kSecond);  // a pass a second
  exitAtPass(300);
  run();

  EXPECT_EQ(rig.host.endStatus, 3);
  EXPECT_EQ(verifier->tally().errors, 300u * 8 + 1) << "and the start's digest";
  const auto errors = recordsOf(lines, "error");
  // Passes 1 and 2 give the ten; then one in each minute that follows: passes 62, 122, 182, 242.
  ASSERT_EQ(errors.size(), 14u) << ::testing::PrintToString(errors);
  EXPECT_EQ(recordField(errors[9], "pass"), "2");
  EXPECT_EQ(recordField(errors[9], "unrecorded"), "0");
  EXPECT_EQ(recordField(errors[10], "pass"), "62");
  // 6 of pass 2, 8 in each of passes 3 to 61, and the digest's.
  EXPECT_EQ(recordField(errors[10], "unrecorded"), "479");
}

TEST_F(VerifierTest, RestartRecordKeepsTheErrorsOfTheProgram) {
  verify(64, {0, 1, 2}, 1);
  g_fault = Fault::OneCpu;
  rig.probeEachPoll([this, restarted = false, stopped = false](long) mutable {
    // The first sample alone: calculation 64.
    g_faultOn = !restarted && driver.counters().passCount == 8 && driver.counters().calcIndex == 8;
    if (!restarted && driver.counters().passCount == 20) {
      restarted = true;
      rig.pressF10();
      rig.pressChar('2');
    }
    if (restarted && !stopped && driver.counters().passCount == 5 && driver.counters().calcIndex == 9) {
      stopped = true;
      rig.pressF10();
      rig.pressChar('1');
    }
  });
  run();
  EXPECT_EQ(rig.host.endStatus, 3) << "an error of an earlier run still counts";
  const std::string restart = only("restart");
  EXPECT_EQ(recordField(restart, "run"), "2");
  EXPECT_EQ(recordField(restart, "errors"), "1");
  EXPECT_EQ(recordField(restart, "passes"), "20") << "the first run's";
  EXPECT_EQ(recordField(restart, "start"), "1994-07-04T23:51:49+00:00");
  const std::string end = only("end");
  EXPECT_EQ(recordField(end, "run"), "2");
  EXPECT_EQ(recordField(end, "run_passes"), "5");
  EXPECT_EQ(recordField(end, "passes"), "25") << "passes, checks and errors all cover every run";
  EXPECT_EQ(recordField(end, "checks"), std::to_string(25 * 8 / 64));
  EXPECT_EQ(recordField(end, "errors"), "1");
}

// A signal from another process: 128+N, unless an error was found, which
// decides the status however the run ended; the end record keeps the signal.
TEST_F(VerifierTest, SignalEndsWithItsOwnRecordAndTheErrorsDecideTheStatus) {
  struct Case {
    bool erred;
    int status;
  };
  for (const Case k : {Case{false, 143}, Case{true, 3}}) {
    SCOPED_TRACE(k.erred);
    TestLogSink caseSink;
    RecordLog caseLog{{&caseSink}, RecordLog::Options{std::chrono::milliseconds(0), nullptr}};
    FakeRecordClock clock;
    RunRecords caseRecords{caseLog, clock, testMachine("0-2", 1), recordSettings()};
    g_fault = k.erred ? Fault::OneCpu : Fault::None;  // the run's own CPU
    Verifier::Settings s;
    s.checkEvery = 1;
    s.evaluation = &faultyEvaluation;
    s.topology = CpuTopology({0, 1, 2});
    s.runCpu = 1;
    s.runPlacement = &runPlacement;
    s.checkPlacement = &checkPlacement;
    s.checkerThread = false;
    Verifier v{caseRecords, std::move(s)};
    RunCounters counters;
    counters.startText = DateTimeText("07-04-1994   23:15:09");
    v.runSetUp(counters);
    CalcKernel kernel;
    v.calculate(kernel, counters);
    v.checker().round();
    v.checker().round();
    EXPECT_EQ(v.forcedEndStatus(143), k.status) << "an end forced from the reader thread too";
    clock.advance(300);
    counters.passCount = 1000;
    EXPECT_EQ(v.programEnding(128 + 15, 15), k.status);
    ASSERT_TRUE(caseLog.drain(std::chrono::seconds(10)));
    const auto ends = recordsOf(caseSink.lines(), "end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(recordField(ends[0], "how"), "signal");
    EXPECT_EQ(recordField(ends[0], "signal"), "15");
    EXPECT_EQ(recordField(ends[0], "exit"), std::to_string(k.status));
    EXPECT_EQ(recordField(ends[0], "elapsed"), "300.0");
    EXPECT_EQ(recordField(ends[0], "evaluations_per_second"), "26.7");
  }
}

// ---------------------------------------------------------------------------
// The screen and the values stay those of the plain program.

TEST(VerifierScreen, VerifyingRunShowsExactlyWhatThePlainRunShows) {
  TestRig plainRig, verifiedRig;
  for (TestRig* r : {&plainRig, &verifiedRig}) {
    r->clock.set(FakeClock::shifted(kStart, -100 * kSecond));
    r->clock.setStep(100 * kSecond);
  }
  RunDriver plain{plainRig.steps, plainRig.trap, plainRig.clock, plainRig.host};
  RunDriver verified{verifiedRig.steps, verifiedRig.trap, verifiedRig.clock, verifiedRig.host};
  TestLogSink sink;
  RecordLog log{sink};
  FakeRecordClock clock;
  RunRecords records{log, clock, testMachine("0-1", 0), recordSettings()};
  FakeRunPlacement runPlacement;
  FakeCheckPlacement checkPlacement;
  Verifier::Settings s;
  s.checkEvery = 1;  // every calculation a sample, with the real expression
  s.topology = CpuTopology({0, 1});
  s.runCpu = 0;
  s.runPlacement = &runPlacement;
  s.checkPlacement = &checkPlacement;
  s.checkerThread = false;
  Verifier verifier{records, std::move(s)};
  RoundsAtPassEnd rounds{verifier};
  verified.setObserver(&rounds);
  {
    HangGuard dog("the runs");
    plain.run();
    verified.run();
  }
  EXPECT_EQ(verifiedRig.host.endStatus, 0);
  EXPECT_EQ(verifier.tally().errors, 0u);
  EXPECT_EQ(verifier.tally().checks, kDayPasses * 8u);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(verifiedRig.console.rowText(r), plainRig.console.rowText(r)) << "row " << r;
  for (int i = 0; i < RunDriver::kResults; ++i) EXPECT_EQ(verified.results()[i], plain.results()[i]) << i;
}

}  // namespace
}  // namespace kaldo
