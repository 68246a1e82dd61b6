// kaldo --verify end to end: the real binary in a pseudo-terminal, its records
// read from the real /dev/log path (verify_harness.h: a private mount
// namespace with a /dev/log of the test's own). Time is moved with
// libfaketime; a machine that errs is a preloaded powl that is off now and
// then (verify_faults_e2e_test.cpp has each class of fault).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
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

TEST_F(E2eVerify, CleanShortDayExitsZeroAndLeavesStartHourlyAndEndRecords) {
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

}  // namespace
}  // namespace kaldo
