// kaldo --verify end to end: the real binary in a pseudo-terminal, its records
// read from the real /dev/log path (verify_harness.h: a private mount
// namespace with a /dev/log of the test's own). Time is moved with
// libfaketime; a machine that errs is a preloaded powl that is off now and
// then (verify_faults_e2e_test.cpp has each class of fault).
#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/kaldo_screen.h"
#include "e2e/pty_harness.h"
#include "e2e/shifted_clock.h"
#include "e2e/verify_harness.h"
#include "support/record_fields.h"

namespace kaldo {
namespace {

using namespace std::chrono_literals;

class E2eVerify : public VerifyE2e {};

TEST_F(E2eVerify, CleanShortDayExitsZeroAndTheWallClocksJumpGivesNoHourlyRecord) {
  const std::string clockFile = log.dir() + "/clock";
  setClockOffset(clockFile, 0);
  // The wall clock jumps; the monotonic clock, which the records' times follow, does not.
  PtySession s(log.options({"--verify"}, {"LD_PRELOAD=" + std::string(kFaketime),
                                          "FAKETIME_TIMESTAMP_FILE=" + clockFile, "FAKETIME_NO_CACHE=1",
                                          "FAKETIME_DONT_FAKE_MONOTONIC=1"}));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return running(s); })) << s.dump();
  const std::string start = startText(s), end = endText(s);
  // Under three seconds before the end: the end second then lasts a real second.
  setClockOffset(clockFile, static_cast<double>(epochOf(end)) - 2.75 - realNow());
  ASSERT_NO_FATAL_FAILURE(expectExitCode(s, 0));

  const auto records = log.recordsUntilEnd();
  ASSERT_GE(records.size(), 2u) << ::testing::PrintToString(log.raw());
  const std::string& first = records.front();
  EXPECT_EQ(recordField(first, "event"), "start");
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(recordField(first, "host"), host);
  const auto version = runWithPipes({kBinary, "--version"});  // "kaldo 1.0.0\n..."
  EXPECT_EQ("kaldo " + recordField(first, "version"), version.out.substr(0, version.out.find('\n')));
  EXPECT_NE(recordField(first, "cpus"), "<none>");
  EXPECT_EQ(recordField(first, "start"), isoOf(start));
  EXPECT_EQ(recordField(first, "end"), isoOf(end));
  EXPECT_EQ(recordField(first, "seq"), "0");
  EXPECT_EQ(recordField(first, "instance").size(), 16u);
  EXPECT_EQ(recordField(records.at(1), "event"), "machine");
  for (const auto& datagram : log.raw()) std::printf("[ record   ] %s\n", datagram.c_str());
  // The wall clock's jump over the day is no real hour: no hourly record, and
  // the rates and elapsed times are those of the few real seconds.
  EXPECT_EQ(recordsOf(records, "hourly").size(), 0u) << ::testing::PrintToString(records);
  const std::string& last = records.back();
  EXPECT_EQ(recordField(last, "event"), "end");
  EXPECT_EQ(recordField(last, "how"), "end_moment");
  EXPECT_LT(std::stod(recordField(last, "elapsed")), 120) << last;
  EXPECT_GT(std::stod(recordField(last, "evaluations_per_second")), 1000) << last;
  EXPECT_EQ(recordField(last, "errors"), "0");
  EXPECT_EQ(recordField(last, "exit"), "0");
  EXPECT_EQ(recordsOf(records, "error").size(), 0u);
  // Records travel as syslog(3) writes them: "<priority>... kaldo[pid]: ", user facility, info.
  EXPECT_EQ(log.raw().front().rfind("<14>", 0), 0u) << log.raw().front();
  EXPECT_NE(log.raw().front().find(" kaldo[" + std::to_string(s.pid()) + "]: "), std::string::npos)
      << log.raw().front();
  EXPECT_EQ(s.rowText(7), "Elapsed Time: 24 hr(s)  0 min(s)  0 sec(s)") << "the screen is the described one";
}

TEST_F(E2eVerify, OperatorsExitBeforeTheEndIsFour) {
  PtySession s(log.options({"--verify"}));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return running(s); })) << s.dump();
  exitThroughMenu(s);
  ASSERT_NO_FATAL_FAILURE(expectExitCode(s, 4));
  const auto records = log.recordsUntilEnd();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(recordField(records.back(), "how"), "operator");
  EXPECT_EQ(recordField(records.back(), "exit"), "4");
}

// Pinned by taskset to one CPU, the start record names that CPU: the
// process's own set, not the machine's or another process's.
TEST_F(E2eVerify, UnderTasksetTheStartRecordNamesThePinnedCpus) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "needs two CPUs to pin to one of them";
  int last = CPU_SETSIZE - 1;
  while (!CPU_ISSET(last, &all)) --last;
  PtyOptions options = log.options({"--verify"});
  const auto binary = std::find(options.argv.begin(), options.argv.end(), kBinary);
  ASSERT_NE(binary, options.argv.end());
  options.argv.insert(binary, {onPath("taskset"), "-c", std::to_string(last)});
  PtySession s(options);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return running(s); })) << s.dump();
  exitThroughMenu(s);
  ASSERT_NO_FATAL_FAILURE(expectExitCode(s, 4));
  const auto records = log.recordsUntilEnd();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(recordField(records.front(), "event"), "start");
  EXPECT_EQ(recordField(records.front(), "cpus"), std::to_string(last)) << records.front();
}

TEST_F(E2eVerify, SignalEndsAsItAlwaysDidWithoutErrorsAndIsRecorded) {
  PtySession s(log.options({"--verify"}));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return running(s); })) << s.dump();
  s.kill(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expectExitCode(s, 128 + SIGTERM));
  const auto records = log.recordsUntilEnd();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(recordField(records.back(), "how"), "signal");
  EXPECT_EQ(recordField(records.back(), "signal"), std::to_string(SIGTERM));
  EXPECT_EQ(recordField(records.back(), "exit"), std::to_string(128 + SIGTERM));
}

TEST_F(E2eVerify, ErrorsDecideTheStatusWhenASignalEndsTheRun) {
  PtySession s(log.options({"--verify"}, {"LD_PRELOAD=" KALDO_FAULTY_POWL}));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return running(s); })) << s.dump();
  std::vector<std::string> errors;
  const auto deadline = std::chrono::steady_clock::now() + kE2eWait;
  while (errors.empty() && std::chrono::steady_clock::now() < deadline)
    errors = recordsOf(log.recordsUntilEnd(100ms), "error");
  ASSERT_FALSE(errors.empty()) << ::testing::PrintToString(log.raw());
  s.kill(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expectExitCode(s, 3, "errors decide, however the run ended"));
  const auto records = log.recordsUntilEnd();
  EXPECT_EQ(recordField(records.back(), "how"), "signal");
  EXPECT_EQ(recordField(records.back(), "signal"), std::to_string(SIGTERM));
  EXPECT_EQ(recordField(records.back(), "exit"), "3");
}

TEST_F(E2eVerify, MachineThatErrsIsCountedRecordedAndRunsOnToThree) {
  PtySession s(log.options({"--verify"}, {"LD_PRELOAD=" KALDO_FAULTY_POWL}));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return running(s); })) << s.dump();
  // The ten error records that the first ten errors always get, then the run
  // still making passes.
  std::vector<std::string> errors;
  const auto deadline = std::chrono::steady_clock::now() + kE2eWait;
  while (errors.size() < 10 && std::chrono::steady_clock::now() < deadline)
    errors = recordsOf(log.recordsUntilEnd(100ms), "error");
  ASSERT_GE(errors.size(), 10u) << ::testing::PrintToString(log.raw());
  const double passes = passCount(s);
  ASSERT_TRUE(s.waitFor([&] { return passCount(s) > passes + 1000; })) << "the run goes on\n" << s.dump();
  exitThroughMenu(s);
  ASSERT_NO_FATAL_FAILURE(expectExitCode(s, 3));

  const auto records = log.recordsUntilEnd();
  const std::string& end = records.back();
  EXPECT_EQ(recordField(end, "how"), "operator") << ::testing::PrintToString(records);
  EXPECT_EQ(recordField(end, "exit"), "3");
  EXPECT_GE(std::stod(recordField(end, "errors")), 10) << end;
  const auto all = recordsOf(records, "error");
  EXPECT_GE(all.size(), 10u);
  // Another CPU's check, a repeat on this one, or the reference (which sees a
  // value that two evaluations got wrong alike).
  const std::string kind = recordField(all.front(), "kind");
  EXPECT_TRUE(kind == "cross" || kind == "repeat" || kind == "reference") << all.front();
  if (kind != "reference") {
    EXPECT_NE(recordField(all.front(), "value"), recordField(all.front(), "check"));
  }
  EXPECT_EQ(log.raw().front().rfind("<14>", 0), 0u);
}

TEST_F(E2eVerify, LogThatTakesNothingNeverHoldsUpTheRunOrItsEnd) {
  log.clog();  // syslog(3) now hangs in its send, on kaldo's writer thread
  PtySession s(log.options({"--verify"}));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return running(s); })) << s.dump();
  const double passes = passCount(s);
  ASSERT_TRUE(s.waitFor([&] { return passCount(s) > passes + 1000; })) << s.dump();
  exitThroughMenu(s);
  // The end gives the log a bounded while, then goes.
  ASSERT_NO_FATAL_FAILURE(expectExitCode(s, 4, "the end waited for a log that takes nothing"));
}

TEST_F(E2eVerify, NoSystemLogAtAllChangesNothing) {
  unlink((log.dir() + "/log").c_str());  // /dev/log now leads nowhere
  PtySession s(log.options({"--verify"}));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return running(s); })) << s.dump();
  exitThroughMenu(s);
  ASSERT_NO_FATAL_FAILURE(expectExitCode(s, 4));
}

// The lines of a file.
std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The top-level keys of each JSON line of `path` as python3's json module
// reads them, in order, comma-separated, a line each.
std::vector<std::string> jsonKeysOf(const std::string& path) {
  const auto r = runWithPipes({onPath("python3"), "-c",
                               "import json,sys\nfor l in open(sys.argv[1]): print(','.join(json.loads(l)))", path});
  std::vector<std::string> keys;
  for (std::size_t at = 0; at < r.out.size();) {
    const std::size_t end = r.out.find('\n', at);
    keys.push_back(r.out.substr(at, end - at));
    at = end == std::string::npos ? r.out.size() : end + 1;
  }
  return keys;
}

std::string keysText(const std::string& logfmtLine) {
  std::string out;
  for (const auto& key : recordKeys(logfmtLine)) out += (out.empty() ? "" : ",") + key;
  return out;
}

// A verified run with a result file over real hours (sped up by libfaketime)
// on a machine that errs: the file holds JSON Lines that python3 -m json.tool
// takes, line by line, with the start, machine, hourly, error and end records,
// each with the keys of its system-log twin in the same order.
TEST_F(E2eVerify, LogFileHoldsTheSameRecordsAsJsonLines) {
  const std::string file = log.dir() + "/records.jsonl";
  PtySession s(log.options({"--verify", "--log-file", file},
                           {"LD_PRELOAD=" + std::string(kFaketime) + ":" KALDO_FAULTY_POWL, "FAKETIME=+0 x1800"}));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return running(s); })) << s.dump();
  std::vector<std::string> hourly;
  const auto deadline = std::chrono::steady_clock::now() + kE2eWait;
  while (hourly.empty() && std::chrono::steady_clock::now() < deadline)
    hourly = recordsOf(log.recordsUntilEnd(100ms), "hourly");
  ASSERT_FALSE(hourly.empty()) << ::testing::PrintToString(log.raw());
  exitThroughMenu(s);
  ASSERT_NO_FATAL_FAILURE(expectExitCode(s, 3));
  const auto records = log.recordsUntilEnd();

  const auto lines = linesOf(file);
  // The file holds every record. Under libfaketime's speed-up the system log's
  // wait for a full socket shrinks with the clock, so on a busy machine the log
  // may lose a few: exactly those its own end record counts as dropped.
  ASSERT_FALSE(records.empty());
  ASSERT_EQ(recordField(records.back(), "event"), "end") << records.back();
  const std::size_t droppedByLog = std::stoul(recordField(records.back(), "dropped"));
  ASSERT_EQ(lines.size(), records.size() + droppedByLog) << "every record in the file, the log's losses counted";
  // json.tool reads each line as an object of its own.
  const auto tool = runWithPipes({onPath("python3"), "-m", "json.tool", "--json-lines", file});
  ASSERT_TRUE(tool.status && tool.status->exited);
  EXPECT_EQ(tool.status->code, 0) << tool.err;
  const auto keys = jsonKeysOf(file);
  ASSERT_EQ(keys.size(), lines.size());
  // Each line is the record of its seq: the system log's twin has the same keys in the same order.
  std::vector<std::string> events;
  std::size_t twin = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(lines[i].rfind("{\"event\":", 0), 0u);
    EXPECT_NE(lines[i].find(",\"seq\":" + std::to_string(i) + ","), std::string::npos) << "seq in order, none missing";
    if (twin < records.size() && recordField(records[twin], "seq") == std::to_string(i)) {
      EXPECT_EQ(keys[i], keysText(records[twin])) << records[twin];
      events.push_back(recordField(records[twin], "event"));
      ++twin;
    }
  }
  EXPECT_EQ(twin, records.size()) << "every record of the system log has its line";
  for (const char* event : {"start", "machine", "hourly", "error", "end"})
    EXPECT_NE(std::find(events.begin(), events.end(), event), events.end()) << event;
  EXPECT_EQ(events.at(0), "start");
  EXPECT_EQ(events.at(1), "machine");
  EXPECT_EQ(events.back(), "end");
  EXPECT_NE(lines.back().find("\"exit\":3"), std::string::npos) << lines.back();
  EXPECT_NE(lines.front().find("\"log_file\":\"" + file + "\""), std::string::npos) << lines.front();
}

// No system log at all: the log loses every record and says so; the file loses none.
TEST_F(E2eVerify, WithoutASystemLogTheLogFileLosesNothing) {
  unlink((log.dir() + "/log").c_str());
  const std::string file = log.dir() + "/records.jsonl";
  PtySession s(log.options({"--verify", "--log-file=" + file}));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return running(s); })) << s.dump();
  exitThroughMenu(s);
  ASSERT_NO_FATAL_FAILURE(expectExitCode(s, 4));
  // Start, machine, the start's digest when the run lasted its eight passes, end: every one.
  const auto lines = linesOf(file);
  ASSERT_GE(lines.size(), 3u) << ::testing::PrintToString(lines);
  ASSERT_LE(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("{\"event\":\"start\",\"seq\":0,", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("{\"event\":\"machine\",\"seq\":1,", 0), 0u) << lines[1];
  if (lines.size() == 4) {
    EXPECT_EQ(lines[2].rfind("{\"event\":\"digest\",\"seq\":2,", 0), 0u) << lines[2];
  }
  const std::string& end = lines.back();
  EXPECT_EQ(end.rfind("{\"event\":\"end\",\"seq\":" + std::to_string(lines.size() - 1) + ",", 0), 0u) << end;
  EXPECT_NE(end.find("\"dropped\":0,"), std::string::npos) << end;
}

// A result file that cannot be opened refuses the start before the terminal
// is taken.
TEST_F(E2eVerify, AnUnopenableLogFileRefusesTheStartWithStatusTwo) {
  const std::string file = log.dir() + "/no/such/dir/records.jsonl";
  PtySession s(log.options({"--verify", "--log-file", file}));
  ASSERT_TRUE(s.started());
  ASSERT_NO_FATAL_FAILURE(expectExitCode(s, 2));
  // The message is longer than a row: the terminal wraps it.
  const std::string message = "kaldo: cannot open log file '" + file + "': No such file or directory";
  EXPECT_EQ(s.rowText(1) + s.rowText(2), message) << s.dump();
  EXPECT_TRUE(sameModes(s.modesBefore(), s.modesNow()));
  EXPECT_FALSE(s.altScreenEverUsed());
  EXPECT_TRUE(log.recordsUntilEnd(300ms).empty());
}

// Over the October change to winter time (Berlin, 03:00 summer time is 02:00
// again) the hourly records still come every real hour, and the moments they
// name, read with their offsets, are as far apart as the monotonic clock says.
TEST_F(E2eVerify, HourlyRecordsKeepRealHoursOverTheChangeToWinterTime) {
  PtyOptions o = log.options({"--verify"}, {"LD_PRELOAD=" + std::string(kFaketime),
                                            "FAKETIME=@2026-10-25 00:40:00 x900"});
  o.env = {{"TZ", "Europe/Berlin"}};
  PtySession s(o);
  ASSERT_TRUE(s.started());
  std::vector<std::string> hourly;
  const auto deadline = std::chrono::steady_clock::now() + kE2eWait + kE2eWait;
  while (hourly.size() < 4 && std::chrono::steady_clock::now() < deadline)
    hourly = recordsOf(log.recordsUntilEnd(100ms), "hourly");
  ASSERT_GE(hourly.size(), 4u) << ::testing::PrintToString(log.raw()) << s.dump();
  s.kill(SIGTERM);
  s.waitExit();
  // "2026-10-25T02:40:03+01:00" as seconds since the epoch.
  const auto utc = [](const std::string& at) {
    std::tm t{};
    strptime(at.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &t);
    const int sign = at[19] == '-' ? -1 : 1;
    return static_cast<double>(timegm(&t)) - sign * (std::stoi(at.substr(20, 2)) * 3600 + std::stoi(at.substr(23, 2)) * 60);
  };
  bool sawSummer = false, sawWinter = false;
  for (std::size_t i = 0; i < hourly.size(); ++i) {
    SCOPED_TRACE(hourly[i]);
    const std::string at = recordField(hourly[i], "at");
    sawSummer = sawSummer || at.ends_with("+02:00");
    sawWinter = sawWinter || at.ends_with("+01:00");
    const double elapsed = std::stod(recordField(hourly[i], "elapsed"));
    EXPECT_GE(elapsed, 3600.0 * (i + 1));
    EXPECT_LT(elapsed, 3600.0 * (i + 2)) << "one record for each real hour";
    if (i == 0) continue;
    const double apart = std::stod(recordField(hourly[i], "elapsed")) - std::stod(recordField(hourly[i - 1], "elapsed"));
    EXPECT_NEAR(utc(at) - utc(recordField(hourly[i - 1], "at")), apart, 5) << "the moments agree with real time";
  }
  EXPECT_TRUE(sawSummer && sawWinter) << "the change fell within the records";
}

}  // namespace
}  // namespace kaldo
