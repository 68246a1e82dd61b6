// The records' times and counts against clocks of the test's own: hourly
// records and the error-record limit follow the monotonic clock whatever the
// wall clock does (a change to or from summer time, a step), rates are over
// real elapsed time and each hourly record has the last hour's beside the
// run's; the machine's uncorrected errors are errors with records of their
// own, and decide the verdict.
#include "lab/run_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "lab/verifier.h"
#include "support/fake_record_clock.h"
#include "support/fixed_cpu_placement.h"
#include "support/record_fields.h"
#include "support/test_log_sink.h"

namespace kaldo {
namespace {

using namespace std::chrono_literals;

// A health source whose counts the test sets; read() takes what was set.
class FakeHealth : public HealthSource {
 public:
  void read() override {
    ++reads;
    mce_.store(pendingMce.load());
    edac_.store(pendingEdac.load());
  }
  void appendFields(Record& r) const override {
    r.decimal("temperature", 71.5, 1);
    r.number("mce_uncorrected", mce_.load());
  }
  std::uint64_t uncorrected(Kind kind) const override {
    return kind == Kind::MachineCheck ? mce_.load() : edac_.load();
  }
  void lastPlace(Kind kind, char* out, std::size_t size) const override {
    std::snprintf(out, size, "%s", kind == Kind::MachineCheck ? "MCE" : "mc0/csrow1");
  }
  std::atomic<std::uint64_t> pendingMce{0}, pendingEdac{0};
  std::atomic<int> reads{0};

 private:
  std::atomic<std::uint64_t> mce_{0}, edac_{0};
};

// A verifier on CPU 3 alone whose checker has no thread: its rounds would be
// the test's, and these tests need none.
Verifier::Settings verifierSettings() {
  static FixedCpuPlacement runPlacement(3), checkPlacement(3);
  Verifier::Settings s;
  s.topology = CpuTopology({3});
  s.runCpu = 3;
  s.runPlacement = &runPlacement;
  s.checkPlacement = &checkPlacement;
  s.checkerThread = false;
  return s;
}

class RunRecordsTest : public ::testing::Test {
 protected:
  RunRecordsTest() {
    machine.hostName = "rig7";
    machine.allowedCpus = "3";
    machine.cpu = 3;
    machine.instance = "00000000000000ff";
    counters.startText = DateTimeText("10-25-2026   01:30:00");
    counters.endText = DateTimeText("10-26-2026   01:30:00");
  }
  RunRecords::Settings settings(HealthSource* health = nullptr) {
    RunRecords::Settings s;
    s.health = health;
    return s;
  }
  // `passes` passes over `seconds` of the monotonic clock, ticked at each.
  void runFor(RunRecords& records, double seconds, double passes) {
    const double step = seconds / passes;
    for (double i = 0; i < passes; ++i) {
      clock.advance(step);
      counters.passCount += 1;
      records.passEnded(counters, tally);
    }
  }
  std::vector<std::string> lines(RecordLog& log) {
    EXPECT_TRUE(log.drain(10s));
    return sink.lines();
  }

  Machine machine;
  TestLogSink sink;
  FakeRecordClock clock;
  RunCounters counters;
  RunRecords::Tally tally;
};

// Over the October change the wall clock goes back an hour and the day has 25
// hours; the records go by the monotonic clock alone.
TEST_F(RunRecordsTest, HourlyRecordsComeEveryRealHourWhateverTheWallClockDoes) {
  RecordLog log({&sink}, RecordLog::Options{0ms, nullptr});
  RunRecords records(log, clock, machine, settings());
  records.runSetUp(counters, tally);
  // The wall clock says whatever it says (here it steps back and forth); only
  // `at` reads it.
  for (int hour = 0; hour < 25; ++hour) {
    clock.setNow(hour % 2 ? "2026-10-25T02:30:00+01:00" : "2026-10-25T02:30:00+02:00");
    counters.elapsedSeconds = hour % 2 ? 0 : 7200;  // the wall clock's idea: never consulted
    runFor(records, 3600, 1000);
  }
  const auto hourly = recordsOf(lines(log), "hourly");
  ASSERT_EQ(hourly.size(), 25u) << "one for each real hour of a 25-hour day";
  for (std::size_t i = 0; i < hourly.size(); ++i) {
    const double elapsed = std::stod(recordField(hourly[i], "elapsed"));
    EXPECT_NEAR(elapsed, 3600.0 * (i + 1), 4) << i;
    // 1000 passes an hour: 8000 evaluations in 3600 s, never over 86400 s.
    EXPECT_EQ(recordField(hourly[i], "evaluations_per_second"), "2.2") << hourly[i];
  }
}

TEST_F(RunRecordsTest, EachHourlyRecordHasTheLastHoursRateBesideTheRuns) {
  RecordLog log({&sink}, RecordLog::Options{0ms, nullptr});
  RunRecords records(log, clock, machine, settings());
  records.runSetUp(counters, tally);
  runFor(records, 3600, 3600);  // 8 evaluations a second
  runFor(records, 3600, 1800);  // the processor throttles: 4
  const auto hourly = recordsOf(lines(log), "hourly");
  ASSERT_EQ(hourly.size(), 2u);
  EXPECT_EQ(recordField(hourly[0], "hour_evaluations_per_second"), "8.0");
  EXPECT_EQ(recordField(hourly[1], "hour_evaluations_per_second"), "4.0") << "the slow hour shows";
  EXPECT_EQ(recordField(hourly[1], "evaluations_per_second"), "6.0");
  EXPECT_EQ(recordField(hourly[1], "passes"), "5400");
}

// A restart: `passes`, `checks` and `errors` cover every run, `run_passes`
// and `run_elapsed` the current one, and `run` says which that is.
TEST_F(RunRecordsTest, CountsAfterARestartCoverEveryRunAndSayWhichRun) {
  RecordLog log({&sink}, RecordLog::Options{0ms, nullptr});
  RunRecords records(log, clock, machine, settings());
  records.runSetUp(counters, tally);
  runFor(records, 1800, 100);
  tally.checks = 12;
  tally.errors = 1;
  counters.passCount = 0;  // the driver's restart
  records.runSetUp(counters, tally);
  runFor(records, 1800, 50);
  records.ended(RunRecords::Ending::Operator, 0, &counters, tally, 3);
  const auto all = lines(log);
  const std::string restart = recordsOf(all, "restart").at(0);
  EXPECT_EQ(recordField(restart, "run"), "2");
  EXPECT_EQ(recordField(restart, "passes"), "100");
  const std::string hourly = recordsOf(all, "hourly").at(0);
  EXPECT_EQ(recordField(hourly, "run"), "2");
  EXPECT_EQ(recordField(hourly, "passes"), "150");
  EXPECT_EQ(recordField(hourly, "run_passes"), "50");
  EXPECT_NEAR(std::stod(recordField(hourly, "run_elapsed")), 1800, 1);
  EXPECT_NEAR(std::stod(recordField(hourly, "elapsed")), 3600, 1);
  const std::string end = recordsOf(all, "end").at(0);
  EXPECT_EQ(recordField(end, "run"), "2");
  EXPECT_EQ(recordField(end, "run_passes"), "50");
  EXPECT_EQ(recordField(end, "passes"), "150");
  EXPECT_EQ(recordField(end, "checks"), "12");
  EXPECT_EQ(recordField(end, "errors"), "1");
}

// A restart well past the first hour: the hourly records go on, one at each
// further full hour of the program, the restarted run's among them.
TEST_F(RunRecordsTest, HourlyRecordsGoOnAfterARestartPastTheFirstHour) {
  RecordLog log({&sink}, RecordLog::Options{0ms, nullptr});
  RunRecords records(log, clock, machine, settings());
  records.runSetUp(counters, tally);
  runFor(records, 9000, 900);  // two and a half hours
  counters.passCount = 0;      // the driver's restart
  records.runSetUp(counters, tally);
  runFor(records, 9000, 900);  // as long again
  const auto hourly = recordsOf(lines(log), "hourly");
  ASSERT_EQ(hourly.size(), 5u) << "hours 3, 4 and 5 come after the restart";
  for (std::size_t i = 0; i < hourly.size(); ++i) {
    EXPECT_NEAR(std::stod(recordField(hourly[i], "elapsed")), 3600.0 * (i + 1), 20) << hourly[i];
    EXPECT_EQ(recordField(hourly[i], "run"), i < 2 ? "1" : "2") << hourly[i];
  }
}

// After the first ten, one error record a minute of the monotonic clock: a
// wall clock put back an hour holds none back.
TEST_F(RunRecordsTest, TheErrorRecordLimitFollowsTheMonotonicClock) {
  RecordLog log({&sink}, RecordLog::Options{0ms, nullptr});
  RunRecords records(log, clock, machine, settings());
  records.runSetUp(counters, tally);
  CheckFinding f;  // a repeat on the pinned CPU
  f.cpu = f.checkCpu = f.suspect = 3;
  for (int second = 0; second < 130; ++second) {
    clock.setNow(second < 20 ? "2026-10-25T02:59:50+02:00" : "2026-10-25T02:00:10+01:00");
    ++tally.errors;
    records.checkFinding(counters, f, tally);
    clock.advance(1);
  }
  const auto errors = recordsOf(lines(log), "error");
  ASSERT_EQ(errors.size(), 12u) << "ten in the first ten seconds, then one a minute after the tenth";
  EXPECT_EQ(recordField(errors[10], "unrecorded"), "59");
  EXPECT_NEAR(std::stod(recordField(errors[10], "elapsed")), 69, 0.5);
  EXPECT_NEAR(std::stod(recordField(errors[11], "elapsed")), 129, 0.5);
  EXPECT_EQ(recordField(errors[0], "check_cpu"), "3");
}

// An uncorrected machine check seen by the writer's reading is an error: a
// record of its own at the next tick, counted in every later record, and the
// verdict is 3.
TEST_F(RunRecordsTest, AnUncorrectedMachineErrorIsAnErrorWithItsOwnRecord) {
  FakeHealth health;
  RecordLog log({&sink}, RecordLog::Options{0ms, &health});
  RunRecords records(log, clock, machine, settings(&health));
  Verifier verifier(records, verifierSettings());
  verifier.runSetUp(counters);
  runFor(records, 3600, 100);  // an hourly record: the writer reads the health fields
  ASSERT_TRUE(log.drain(10s));
  health.pendingMce = 2;
  health.pendingEdac = 1;
  clock.advance(3600);
  counters.passCount += 1;
  verifier.passEnded(counters);  // the hour: the writer reads, finds the new errors
  ASSERT_TRUE(log.drain(10s));
  verifier.passEnded(counters);  // the next tick records them
  EXPECT_EQ(records.healthErrors(), 3u);
  EXPECT_EQ(verifier.exitStatus(counters, true), Verifier::kExitErrors);
  const auto all = lines(log);
  const auto errors = recordsOf(all, "error");
  ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(all);
  EXPECT_EQ(recordField(errors[0], "kind"), "machine_check");
  EXPECT_EQ(recordField(errors[0], "count"), "2");
  EXPECT_EQ(recordField(errors[0], "place"), "MCE");
  EXPECT_EQ(recordField(errors[1], "kind"), "edac");
  EXPECT_EQ(recordField(errors[1], "place"), "mc0/csrow1");
  EXPECT_EQ(recordField(errors[1], "errors"), "3");
  const auto hourly = recordsOf(all, "hourly");
  ASSERT_EQ(hourly.size(), 2u);
  EXPECT_EQ(recordField(hourly[0], "temperature"), "71.5");
  EXPECT_EQ(recordField(hourly[0], "mce_uncorrected"), "0");
  EXPECT_EQ(recordField(hourly[1], "mce_uncorrected"), "2");
  const std::string end = recordsOf(all, "end").at(0);
  EXPECT_EQ(recordField(end, "exit"), "3");
  EXPECT_EQ(recordField(end, "errors"), "3");
  EXPECT_EQ(recordField(end, "mce_uncorrected"), "2");
}

// The end's own reading: an error the kernel counted in the run's last
// moments still decides the verdict.
TEST_F(RunRecordsTest, TheEndReadsTheHealthCountersOnceMore) {
  FakeHealth health;
  RecordLog log({&sink}, RecordLog::Options{0ms, &health});
  RunRecords records(log, clock, machine, settings(&health));
  Verifier verifier(records, verifierSettings());
  verifier.runSetUp(counters);
  ASSERT_TRUE(log.drain(10s));
  health.pendingEdac = 1;
  EXPECT_EQ(verifier.exitStatus(counters, true), Verifier::kExitErrors);
  const auto errors = recordsOf(lines(log), "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(recordField(errors[0], "kind"), "edac");
}

// The start record's fields of the checks another CPU or the reference make,
// and the digest record, as doc/records.md gives them.
TEST_F(RunRecordsTest, StartNamesEveryCheckAndTheDigestRecordItsModel) {
  RecordLog log({&sink}, RecordLog::Options{0ms, nullptr});
  RunRecords::Settings s = settings();
  s.crossEvery = 4096;
  s.referenceEvery = 65536;
  s.checks = "repeat,cross,reference,digest,block";
  s.description.cpuModel = "AMD EPYC 7763 64-Core Processor";
  s.description.cpuSignature = "family 25 model 1 stepping 1";
  machine.buildId = "79d62c05";
  machine.libc = "2.36";
  RunRecords records(log, clock, machine, s);
  records.runSetUp(counters, tally);
  records.digest({3, 1000, 0x0123456789abcdefull});
  const auto all = lines(log);
  const std::string start = recordsOf(all, "start").at(0);
  EXPECT_EQ(recordField(start, "cross_every"), "4096");
  EXPECT_EQ(recordField(start, "reference_every"), "65536");
  EXPECT_EQ(recordField(start, "cross_off"), "<none>");
  const std::string digest = recordsOf(all, "digest").at(0);
  EXPECT_EQ(recordKeys(digest), (std::vector<std::string>{"event", "seq", "host", "instance", "cpu", "at", "elapsed",
                                                         "digest_cpu", "model", "build", "libc", "count", "digest"}));
  EXPECT_EQ(recordField(digest, "model"), "AMD EPYC 7763 64-Core Processor, family 25 model 1 stepping 1");
  EXPECT_EQ(recordField(digest, "digest"), "0123456789abcdef");
  EXPECT_EQ(recordField(digest, "digest_cpu"), "3");
}

}  // namespace
}  // namespace kaldo
