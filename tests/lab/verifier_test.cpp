// Sequence tests of a verifying run: whole runs of the driver with a stepping
// fake clock and a Verifier as its observer, with faults planted through the
// seams (an evaluation that is wrong once, a block element changed behind the
// step's back); the verdict read from the host's exit status, the records from
// a test log sink.
#include "lab/verifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lab/record_log.h"
#include "lab/run_records.h"
#include "run/run_driver.h"
#include "run/test_schedule.h"
#include "support/hang_guard.h"
#include "support/fake_record_clock.h"
#include "support/record_fields.h"
#include "support/test_log_sink.h"
#include "support/test_rig.h"
#include "workload/memory_block.h"

namespace kaldo {
namespace {

constexpr std::int64_t kSecond = 100;  // clock steps are in hundredths
constexpr ClockReading kStart{1994, 7, 4, 23, 15, 9, 0};
constexpr int kDayPasses = 864;        // at 100 s a pass

// The evaluation seam: the real expression, made wrong by one unit in the last
// place at chosen calls (counted from 1).
int g_evaluations = 0;
int g_wrongAt = 0;        // this call only; 0: none
bool g_secondWrong = false;  // every second evaluation of a check

Machine testMachine(const char* cpus) {
  Machine m;
  m.hostName = "testbox";
  m.allowedCpus = cpus;
  m.instance = "0123456789abcdef";
  return m;
}

double faultyEvaluation(const RunRecords::Operands& operands) {
  const double value = CalcKernel::burnIn(operands);
  ++g_evaluations;
  const bool wrong = g_evaluations == g_wrongAt || (g_secondWrong && g_evaluations % 2 == 0);
  return wrong ? std::nextafter(value, INFINITY) : value;
}

// Changes the block element behind the step's back once, just before the add
// of calculation `calc` of pass `pass`, through the block's own add.
class MeddlingObserver : public RunObserver {
 public:
  MeddlingObserver(RunObserver& inner, double pass, int calc) : inner_(inner), pass_(pass), calc_(calc) {}
  void runSetUp(const RunCounters& c) override { inner_.runSetUp(c); }
  double calculate(CalcKernel& kernel, const RunCounters& c) override { return inner_.calculate(kernel, c); }
  void addValue(MemoryBlock& block, const RunCounters& c, double value) override {
    if (c.passCount == pass_ && c.calcIndex == calc_) block.addValue(c.blockIndex, 42.0);
    inner_.addValue(block, c, value);
  }
  void passEnded(const RunCounters& c) override { inner_.passEnded(c); }
  int exitStatus(const RunCounters& c, bool reached) override { return inner_.exitStatus(c, reached); }

 private:
  RunObserver& inner_;
  double pass_;
  int calc_;
};

class VerifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_evaluations = 0;
    g_wrongAt = 0;
    g_secondWrong = false;
    rig.clock.set(FakeClock::shifted(kStart, -100 * kSecond));
    rig.clock.setStep(100 * kSecond);
  }
  void verify(std::uint32_t checkEvery) {
    verifier = std::make_unique<Verifier>(records, checkEvery, &faultyEvaluation);
    driver.setObserver(verifier.get());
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

  RunRecords::Settings settings(std::uint32_t repeatEvery) {
    RunRecords::Settings s;
    s.repeatEvery = repeatEvery;
    return s;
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
  RunRecords records{log, recordClock, testMachine("0-3"), settings(64)};
  std::unique_ptr<Verifier> verifier;
  std::vector<std::string> lines;
};

// ---------------------------------------------------------------------------
// The verdict: every way a verifying run ends, with and without a fault.

enum class Fault { None, CalculationOnce, BlockOnce };
struct VerdictCase {
  const char* name;
  Fault fault;
  double operatorExitAtPass;  // 0: the run meets its end moment
  int status;
  const char* how;
};
void PrintTo(const VerdictCase& k, std::ostream* os) { *os << k.name; }

class VerifierVerdict : public VerifierTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(VerifierVerdict, ExitStatusAndEndRecordSayHowTheRunWent) {
  const VerdictCase& k = GetParam();
  verify(64);
  MeddlingObserver meddler(*verifier, 40, 3);
  if (k.fault == Fault::CalculationOnce) g_wrongAt = 2 * 5;  // the second evaluation of the fifth check
  if (k.fault == Fault::BlockOnce) driver.setObserver(&meddler);
  if (k.operatorExitAtPass > 0) exitAtPass(k.operatorExitAtPass);
  run();

  EXPECT_EQ(rig.host.endStatus, k.status);
  const double passes = k.operatorExitAtPass > 0 ? k.operatorExitAtPass : kDayPasses;
  EXPECT_EQ(driver.counters().passCount, passes) << "the run goes on after an error";
  const std::uint64_t errors = k.fault == Fault::None ? 0 : 1;
  EXPECT_EQ(verifier->tally().errors, errors);
  EXPECT_EQ(verifier->tally().checks, static_cast<std::uint64_t>(passes * 8 / 64));
  EXPECT_EQ(recordsOf(lines, "error").size(), errors);

  const std::string end = only("end");
  EXPECT_EQ(recordField(end, "how"), k.how);
  EXPECT_EQ(recordField(end, "exit"), std::to_string(k.status));
  EXPECT_EQ(recordField(end, "errors"), std::to_string(errors));
  EXPECT_EQ(recordField(end, "passes"), std::to_string(static_cast<int>(passes)));
  EXPECT_EQ(recordField(end, "dropped"), "0");
  EXPECT_EQ(lines.back(), end) << "the end record is the last";
  for (int i = 0; i < MemoryBlock::kElements; ++i) ASSERT_EQ(driver.block()->element(i), 0.0) << i;
}

INSTANTIATE_TEST_SUITE_P(
    , VerifierVerdict,
    ::testing::Values(VerdictCase{"CleanDay", Fault::None, 0, 0, "end_moment"},
                      VerdictCase{"CleanOperatorExit", Fault::None, 100, 4, "operator"},
                      VerdictCase{"CalculationFaultDay", Fault::CalculationOnce, 0, 3, "end_moment"},
                      VerdictCase{"CalculationFaultOperatorExit", Fault::CalculationOnce, 100, 3, "operator"},
                      VerdictCase{"BlockFaultDay", Fault::BlockOnce, 0, 3, "end_moment"},
                      VerdictCase{"BlockFaultOperatorExit", Fault::BlockOnce, 100, 3, "operator"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VerifierTest, ExitThroughTheMenuInTheLastPassStillMeetsTheEndMoment) {
  verify(64);
  exitAtPass(kDayPasses);  // the end test of that pass comes first
  run();
  EXPECT_EQ(rig.host.endStatus, 0);
  EXPECT_EQ(recordField(only("end"), "how"), "end_moment");
}

// ---------------------------------------------------------------------------
// What the records say.

TEST_F(VerifierTest, CleanDayLeavesStartHourlyAndEndRecords) {
  verify(64);
  run();
  ASSERT_EQ(lines.size(), 2u + 24 + 1) << ::testing::PrintToString(lines);

  const std::string start = lines.front();
  EXPECT_EQ(recordField(start, "event"), "start");
  EXPECT_EQ(recordField(start, "host"), "testbox");
  EXPECT_EQ(recordField(start, "version"), KALDO_VERSION);
  EXPECT_EQ(recordField(start, "cpus"), "0-3");
  EXPECT_EQ(recordField(start, "start"), "1994-07-04T23:15:09+00:00");
  EXPECT_EQ(recordField(start, "end"), "1994-07-05T23:15:09+00:00");
  EXPECT_EQ(recordField(start, "repeat_every"), "64");
  EXPECT_EQ(recordField(start, "seq"), "0");
  EXPECT_EQ(recordField(lines[1], "event"), "machine");
  EXPECT_EQ(recordField(lines[1], "seq"), "1");
  for (const std::string& line : lines) {
    const auto keys = recordKeys(line);
    ASSERT_GE(keys.size(), 5u) << line;
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5),
              (std::vector<std::string>{"event", "seq", "host", "instance", "cpu"}))
        << line;
    EXPECT_EQ(recordField(line, "instance"), "0123456789abcdef");
    EXPECT_EQ(recordField(line, "cpu"), "-") << "not pinned";
  }

  const auto hourly = recordsOf(lines, "hourly");
  ASSERT_EQ(hourly.size(), 24u);
  EXPECT_EQ(recordField(hourly[0], "elapsed"), "3600.0");
  EXPECT_EQ(recordField(hourly[0], "passes"), "36");
  EXPECT_EQ(recordField(hourly[0], "run"), "1");
  EXPECT_EQ(recordField(hourly[0], "at"), "1994-07-05T00:15:09+00:00");
  EXPECT_EQ(recordField(hourly[0], "evaluations_per_second"), "0.1");  // 288 in 3600 s
  EXPECT_EQ(recordField(hourly[0], "errors"), "0");
  EXPECT_EQ(recordField(hourly[0], "dropped"), "0");
  EXPECT_EQ(recordField(hourly[23], "elapsed"), "86400.0");

  const std::string end = lines.back();
  EXPECT_EQ(recordField(end, "at"), "1994-07-05T23:15:09+00:00");
  EXPECT_EQ(recordField(end, "elapsed"), "86400.0");
  EXPECT_EQ(recordField(end, "checks"), "108");
  for (const auto& [severity, line] : sink.entries()) EXPECT_EQ(severity, RecordSink::Severity::Info) << line;
}

TEST_F(VerifierTest, CalculationErrorRecordGivesBothValuesAndTheOperandsExactly) {
  verify(64);
  g_wrongAt = 2 * 5;  // check 5 is calculation 320: pass 40, calculation 8
  run();
  const std::string error = only("error");
  EXPECT_EQ(recordField(error, "kind"), "repeat");
  EXPECT_EQ(recordField(error, "pass"), "40");
  EXPECT_EQ(recordField(error, "calculation"), "8");
  EXPECT_EQ(recordField(error, "at"), "1994-07-05T00:21:49+00:00");
  EXPECT_EQ(recordField(error, "errors"), "1");
  EXPECT_EQ(recordField(error, "check_cpu"), "-");
  EXPECT_EQ(recordField(error, "suspect"), "-");
  const long double first = std::strtold(recordField(error, "value").c_str(), nullptr);
  const long double second = std::strtold(recordField(error, "check").c_str(), nullptr);
  EXPECT_EQ(static_cast<double>(second), std::nextafter(static_cast<double>(first), INFINITY));
  // The operands give the first value again, on any machine that is sound.
  RunRecords::Operands operands{};
  std::string list = recordField(error, "operands");
  for (auto& d : operands) {
    char* next = nullptr;
    d = std::strtold(list.c_str(), &next);
    list = *next == ',' ? next + 1 : next;
  }
  EXPECT_EQ(list, "");
  EXPECT_EQ(CalcKernel::burnIn(operands), static_cast<double>(first));
  for (const auto& [severity, line] : sink.entries()) {
    if (recordField(line, "event") == "error" || recordField(line, "event") == "end") {
      EXPECT_EQ(severity, RecordSink::Severity::Error) << line;
    }
  }
}

TEST_F(VerifierTest, BlockErrorRecordGivesWhatTheElementHeld) {
  verify(64);
  MeddlingObserver meddler(*verifier, 40, 3);
  driver.setObserver(&meddler);
  run();
  const std::string error = only("error");
  EXPECT_EQ(recordField(error, "kind"), "block");
  EXPECT_EQ(recordField(error, "pass"), "40");
  EXPECT_EQ(recordField(error, "calculation"), "3");
  EXPECT_EQ(recordField(error, "element"), "39");  // the first pass uses element 0
  EXPECT_EQ(recordField(error, "before"), "0x1.5p+5");
  const double value = std::strtod(recordField(error, "value").c_str(), nullptr);
  const double sum = std::strtod(recordField(error, "sum").c_str(), nullptr);
  EXPECT_EQ(sum, static_cast<double>(42.0L + value));
  EXPECT_EQ(recordField(error, "held"), recordField(error, "sum"));
}

TEST_F(VerifierTest, AfterTenErrorRecordsAtMostOneAMinuteCarriesTheCount) {
  verify(1);
  g_secondWrong = true;  // every calculation errs: 8 errors a pass
  rig.clock.set(FakeClock::shifted(kStart, -kSecond));
  rig.clock.setStep(kSecond);  // a pass a second
  exitAtPass(300);
  run();

  EXPECT_EQ(rig.host.endStatus, 3);
  EXPECT_EQ(verifier->tally().errors, 300u * 8);
  const auto errors = recordsOf(lines, "error");
  // Passes 1 and 2 give the ten; then one in each minute that follows: passes 62, 122, 182, 242.
  ASSERT_EQ(errors.size(), 14u) << ::testing::PrintToString(errors);
  EXPECT_EQ(recordField(errors[9], "pass"), "2");
  EXPECT_EQ(recordField(errors[9], "unrecorded"), "0");
  EXPECT_EQ(recordField(errors[10], "pass"), "62");
  EXPECT_EQ(recordField(errors[10], "unrecorded"), "478");  // 6 of pass 2, 8 in each of passes 3 to 61
}

TEST_F(VerifierTest, RestartRecordKeepsTheErrorsOfTheProgram) {
  verify(64);
  g_wrongAt = 2 * 1;
  rig.probeEachPoll([this, restarted = false, stopped = false](long) mutable {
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
    RunRecords caseRecords{caseLog, clock, testMachine("0-3"), settings(1)};
    g_evaluations = 0;
    g_wrongAt = k.erred ? 2 : 0;
    Verifier v{caseRecords, 1, &faultyEvaluation};
    RunCounters counters;
    counters.startText = DateTimeText("07-04-1994   23:15:09");
    v.runSetUp(counters);
    CalcKernel kernel;
    v.calculate(kernel, counters);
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
  RunRecords::Settings settings;
  settings.repeatEvery = 1;
  RunRecords records{log, clock, testMachine("0"), settings};
  Verifier verifier{records, 1};  // every calculation checked, with the real expression
  verified.setObserver(&verifier);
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
