// The frame rates end to end: kaldo with --frames-per-second paints that often,
// at the same moments as every other instance, and its reader thread wakes no
// more often than its frames need; with
// --focused-frames-per-second it asks the terminal for focus reports, paints
// at the focused rate while the terminal has the focus, and switches the
// reports off again on every way out (the watchdog's after SIGKILL included).
// The plain program asks for no focus reports. Counts are bounded above where
// a slow machine could only give fewer, and below only loosely.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/kaldo_screen.h"
#include "e2e/pty_harness.h"

namespace kaldo {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kFocusIn = "\x1b[I";
constexpr std::string_view kFocusOut = "\x1b[O";
const std::string kFocusOnShown = "\\x1b[?1004h";  // as outputTail shows the bytes
const std::string kFocusOffShown = "\\x1b[?1004l";

PtyOptions withRates(std::vector<std::string> rates) {
  PtyOptions options = kaldoOptions();
  options.argv.insert(options.argv.end(), rates.begin(), rates.end());
  return options;
}

std::vector<pid_t> threadsOf(pid_t pid) {
  std::vector<pid_t> tids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
    tids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  return tids;
}

// "syscw:" (write calls) of /proc/PID/task/TID/io, or the voluntary context
// switches of its status (one per sleep, so one per wake-up; a preemption by
// other work on a busy machine is an involuntary one and not counted); -1 when
// not there.
long taskNumber(pid_t pid, pid_t tid, bool wakes) {
  const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
  if (wakes) {
    std::ifstream file(task + "/status");
    for (std::string line; std::getline(file, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return -1;
  }
  std::ifstream file(task + "/io");
  std::string key, value;
  while (file >> key >> value)
    if (key == "syscw:") return std::stol(value);
  return -1;
}

// Write calls of all of kaldo's threads, or wake-ups of all but the run's
// thread (whose id is the process's), over `window`. -1 without the counters.
long countOver(pid_t pid, bool wakes, std::chrono::milliseconds window) {
  auto total = [&] {
    long sum = 0;
    for (const pid_t tid : threadsOf(pid)) {
      if (wakes && tid == pid) continue;
      const long n = taskNumber(pid, tid, wakes);
      if (n < 0) return -1L;
      sum += n;
    }
    return sum;
  };
  const long before = total();
  std::this_thread::sleep_for(window);
  const long after = total();
  return before < 0 || after < 0 ? -1 : after - before;
}

bool outputHas(const PtySession& s, const std::string& shown) {
  return s.outputTail(64 * 1024).find(shown) != std::string::npos;
}

TEST(E2eFrameRate, ASetRatePaintsThatOftenAndTheReaderSleepsBetweenFrames) {
  PtySession s(withRates({"--frames-per-second", "2"}));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  if (countOver(s.pid(), false, 1ms) < 0 || countOver(s.pid(), true, 1ms) < 0)
    GTEST_SKIP() << "no per-thread I/O or scheduler accounting in /proc";
  const double passes = passCount(s);
  const long writes = countOver(s.pid(), false, 3000ms);
  EXPECT_LE(writes, 3 * 2 + 3) << "2 frames a second, 3 seconds";
  EXPECT_TRUE(s.waitFor([&] { return passCount(s) > passes; })) << "the screen still goes on";
  // A frame costs the reader two wake-ups: the frame falls due, and its bytes go out.
  const long wakes = countOver(s.pid(), true, 3000ms);
  EXPECT_LE(wakes, 3 * 2 * 2 + 4) << "the reader woke while nothing was due";
  EXPECT_FALSE(outputHas(s, kFocusOnShown)) << "focus reports asked for without a focused rate";
}

TEST(E2eFrameRate, ThePlainProgramAsksForNoFocusReportsAndKeepsItsRate) {
  PtySession s(kaldoOptions());
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  s.send(kFocusOut);  // a terminal that reports its focus unasked changes nothing
  const long writes = countOver(s.pid(), false, 1500ms);
  if (writes < 0) GTEST_SKIP() << "no per-thread I/O accounting in /proc";
  EXPECT_GE(writes, 30) << "about 60 frames a second";
  EXPECT_FALSE(outputHas(s, kFocusOnShown));
}

TEST(E2eFrameRate, TheFocusedRateFollowsTheTerminalsFocusReports) {
  PtySession s(withRates({"--frames-per-second=2", "--focused-frames-per-second=60"}));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  ASSERT_TRUE(s.waitFor([&] { return outputHas(s, kFocusOnShown); })) << s.outputTail(400);
  if (countOver(s.pid(), false, 1ms) < 0) GTEST_SKIP() << "no per-thread I/O accounting in /proc";
  EXPECT_LE(countOver(s.pid(), false, 2000ms), 2 * 2 + 3) << "no focus reported yet: 2 frames a second";

  s.send(kFocusIn);
  std::this_thread::sleep_for(200ms);
  EXPECT_GE(countOver(s.pid(), false, 2000ms), 20) << "focused: about 60 frames a second";

  s.send(kFocusOut);
  std::this_thread::sleep_for(200ms);
  EXPECT_LE(countOver(s.pid(), false, 2000ms), 2 * 2 + 3) << "the focus went: 2 frames a second again";

  kill(s.pid(), SIGTERM);
  const auto status = s.waitExit();
  ASSERT_TRUE(status && status->exited) << s.dump();
  EXPECT_EQ(status->code, 128 + SIGTERM);
  EXPECT_TRUE(outputHas(s, kFocusOffShown)) << "focus reports left on: " << s.outputTail(200);
  expectTerminalRestored(s);
}

// A focus that comes shows the screen as it is now, not as it was a frame ago.
TEST(E2eFrameRate, AFrameFollowsTheFocusAtOnce) {
  PtySession s(withRates({"--frames-per-second=1", "--focused-frames-per-second=60"}));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s) && outputHas(s, kFocusOnShown); })) << s.dump();
  // Right after a frame, the next is a second away.
  const double shown = passCount(s);
  ASSERT_TRUE(s.waitFor([&] { return passCount(s) != shown; }, 5s)) << s.dump();
  const double after = passCount(s);
  s.send(kFocusIn);
  EXPECT_TRUE(s.waitFor([&] { return passCount(s) != after; }, 500ms))
      << "no frame within half a second of the focus";
}

// The moments (ms from now) at which output from a arrived over `window`, and
// into momentsOfB those from b.
std::vector<double> outputMoments(const PtySession& a, const PtySession& b, std::chrono::milliseconds window,
                                  std::vector<double>& momentsOfB) {
  std::vector<double> moments;
  std::uint64_t seenA = a.bytesRead(), seenB = b.bytesRead();
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < window) {
    const double at = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (a.bytesRead() != seenA) moments.push_back(at), seenA = a.bytesRead();
    if (b.bytesRead() != seenB) momentsOfB.push_back(at), seenB = b.bytesRead();
    std::this_thread::sleep_for(1ms);
  }
  return moments;
}

// Instances with a rate set paint together: their frames fall on whole
// multiples of the frame's length of the one monotonic clock, however far
// apart they started, so that a multiplexer holding them all wakes once.
TEST(E2eFrameRate, InstancesWithARateSetPaintAtTheSameMoments) {
  PtySession a(withRates({"--frames-per-second=2"}));
  std::this_thread::sleep_for(250ms);  // half a frame apart
  PtySession b(withRates({"--frames-per-second=2"}));
  ASSERT_TRUE(a.started() && b.started());
  ASSERT_TRUE(a.waitFor([&] { return statusShown(a); }) && b.waitFor([&] { return statusShown(b); }));
  std::vector<double> ofB;
  const std::vector<double> ofA = outputMoments(a, b, 3000ms, ofB);
  ASSERT_GE(ofA.size(), 3u);
  ASSERT_GE(ofB.size(), 3u);
  std::vector<double> apart;
  for (double t : ofA) {
    double nearest = 1e9;
    for (double u : ofB) nearest = std::min(nearest, std::abs(t - u));
    apart.push_back(nearest);
  }
  std::sort(apart.begin(), apart.end());
  // Aligned, the frames fall together; each at its own moments, the two started
  // half a frame apart would paint 250 ms apart. The bound lies halfway, so a busy
  // machine's lateness in waking either side is not taken for the fault.
  EXPECT_LT(apart[apart.size() / 2], 125) << "the median distance of a frame of one to the nearest of the other, in ms";
}

TEST(E2eFrameRate, AfterSigkillTheWatchdogSwitchesFocusReportsOff) {
  PtyOptions options = withRates({"--frames-per-second=2", "--focused-frames-per-second=60"});
  const std::string command = "'" + options.argv[0] + "' --frames-per-second=2 --focused-frames-per-second=60";
  options.argv = {"/bin/sh", "-c", command + "; echo \"rc=$?\"; exec sleep 60"};
  PtySession s(options);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s) && outputHas(s, kFocusOnShown); })) << s.dump();
  std::ifstream children("/proc/" + std::to_string(s.pid()) + "/task/" + std::to_string(s.pid()) + "/children");
  pid_t kaldo = 0;
  children >> kaldo;
  ASSERT_GT(kaldo, 0);
  ASSERT_EQ(kill(kaldo, SIGKILL), 0);
  ASSERT_TRUE(s.waitFor([&] { return s.rowText(25).find("rc=137") != std::string::npos ||
                                     s.dump().find("rc=137") != std::string::npos; }))
      << s.dump();
  EXPECT_TRUE(s.waitFor([&] { return outputHas(s, kFocusOffShown); })) << s.outputTail(200);
  expectTerminalRestored(s);
}

}  // namespace
}  // namespace kaldo
