// Nothing outside kaldo may stall the burn-in or leave the terminal broken:
// a terminal that stops reading, a print spooler that is slow, never reads,
// ends at once or is missing, and a storm of resizes. Each fault
// is injected into the real binary. Rates are only compared with the same
// run's rate before the fault, loosely.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/kaldo_screen.h"
#include "e2e/processes.h"
#include "e2e/pty_harness.h"
#include "support/fake_spoolers.h"

namespace kaldo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kBinary = KALDO_BINARY;
constexpr std::string_view kPrintSwitch = "\x1b[57361;5u";  // Ctrl+Print Screen as kitty sends it

// Every row of the status screen in its form: what a screen that equals some
// state of the model shows. Values vary, and a shorter value leaves the end of
// a longer one behind it, so rows with values are known by their label and
// the value's first character.
std::string statusFormMismatch(const PtySession& s, bool menu) {
  static const std::regex forms[] = {
      std::regex(R"(KALDO Burn-In Test Program v\.1\.21)"),
      std::regex(R"(=======================================)"),
      std::regex(""),
      std::regex(R"(  Time Start: \d\d-\d\d-\d{4}   \d\d:\d\d:\d\d)"),
      std::regex(R"(    Time End: \d\d-\d\d-\d{4}   \d\d:\d\d:\d\d)"),
      std::regex(R"(Current Time: \d\d-\d\d-\d{4}   \d\d:\d\d:\d\d)"),
      std::regex(R"(Elapsed Time: \d+ hr\(s\)  \d+ min\(s\)  \d+ sec\(s\).*)"),
      std::regex(R"( {14}[ \d.ED+-]+ ?% completed)"),
      std::regex(""),
      std::regex(R"(  # of Calcs: \d+  \(completed\))"),
      std::regex(R"(  Calc\. Rate: \d.*)"),
      std::regex(R"(Current Pass: \d+)"),
      std::regex(R"(   Pass Rate: \d.*)"),
      std::regex(""),
      std::regex(R"(Sample value: -?[.\d].*)"),
      std::regex(""),
      std::regex(R"(Filling into 256K memory block \.\.\.  \d+ bytes.*)"),
      std::regex(R"(Flushing out 256K memory block \.\.\.  \d+ bytes.*)"),
      std::regex(""),
  };
  for (int row = 1; row <= 19; ++row)
    if (!std::regex_match(s.rowText(row), forms[row - 1])) return "row " + std::to_string(row) + ": " + s.rowText(row);
  const std::string want20 = menu ? std::string(kMenuRows[0]) : kHint;
  if (s.rowText(20) != want20) return "row 20: " + s.rowText(20);
  for (int row = menu ? 23 : 21; row <= 25; ++row)
    if (!s.rowText(row).empty()) return "row " + std::to_string(row) + ": " + s.rowText(row);
  return {};
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Passes a second, from two readings of the screen `window` apart.
double passRate(const PtySession& s, std::chrono::milliseconds window) {
  s.waitFor([&] { return passCount(s) >= 1; });
  const double before = passCount(s);
  const auto start = Clock::now();
  std::this_thread::sleep_for(window);
  s.waitFor([&] { return passCount(s) > before; });
  return (passCount(s) - before) / secondsSince(start);
}

// The process's processor time in seconds, all threads together.
double cpuSeconds(pid_t pid) {
  const std::string text = statAfterName(pid);
  if (text.empty()) return -1;
  std::istringstream fields(text);
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The share of one processor the process had over `window`.
double cpuShare(pid_t pid, std::chrono::milliseconds window) {
  const double before = cpuSeconds(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(window);
  return (cpuSeconds(pid) - before) / secondsSince(start);
}

// The children of pid that have ended and are not reaped.
int zombieChildren(pid_t pid) {
  int zombies = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  while (dirent* entry = readdir(proc)) {
    const pid_t child = static_cast<pid_t>(std::atoi(entry->d_name));
    if (child <= 0) continue;
    const std::string text = statAfterName(child);
    if (text.empty()) continue;
    std::istringstream fields(text);
    char state = 0;
    pid_t parent = 0;
    if (fields >> state >> parent && parent == pid && state == 'Z') ++zombies;
  }
  closedir(proc);
  return zombies;
}

// The number behind `key` in a /proc file of "key value" lines, read in
// `base` (8 or 10), or -1 when the file or the key is not there.
long procNumber(const std::string& path, const std::string& wanted, int base) {
  std::ifstream file(path);
  std::string key, value;
  while (file >> key >> value)
    if (key == wanted) return std::stol(value, nullptr, base);
  return -1;
}

// The file status flags of a descriptor of pid (O_NONBLOCK among them), or -1.
long descriptorFlags(pid_t pid, int fd) {
  return procNumber("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd), "flags:", 8);
}

// Write calls a thread of the process has made, or -1.
long writeCalls(pid_t pid, pid_t tid) {
  return procNumber("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/io", "syscw:", 10);
}

long writeCallsOfAllThreads(pid_t pid) {
  long total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    const long calls = writeCalls(pid, static_cast<pid_t>(std::stol(entry.path().filename().string())));
    if (calls > 0) total += calls;  // a thread that ended meanwhile counts nothing
  }
  return total;
}

// ---------------------------------------------------------------------------
// Frames written off the run's thread: the write, and the wake-up of the
// terminal's side it brings, cost the load's core nothing.

TEST(E2eFrames, TheRunsThreadWritesNothingWhileTheScreenGoesOn) {
  PtySession s(kaldoOptions());
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  if (writeCalls(s.pid(), s.pid()) < 0) GTEST_SKIP() << "no per-thread I/O accounting in /proc";
  std::this_thread::sleep_for(300ms);
  const double passesBefore = passCount(s);
  const long runBefore = writeCalls(s.pid(), s.pid());  // the run's thread's id is the process's
  const long allBefore = writeCallsOfAllThreads(s.pid());
  std::this_thread::sleep_for(1500ms);
  const long runAfter = writeCalls(s.pid(), s.pid());
  const long allAfter = writeCallsOfAllThreads(s.pid());
  ASSERT_TRUE(s.waitFor([&] { return passCount(s) > passesBefore; })) << s.dump();
  EXPECT_EQ(runAfter - runBefore, 0);
  EXPECT_GE(allAfter - allBefore, 30) << "the frames went out from some other thread, about 60 a second";
}

// ---------------------------------------------------------------------------
// A terminal that stops reading.

constexpr auto kStall = 5s;

TEST(E2eStalledTerminal, TheRunKeepsItsRateAndTheScreenCatchesUp) {
  PtySession s(kaldoOptions());
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  // The descriptors kaldo shares with the shell stay blocking: its own is another.
  for (int fd : {0, 1, 2}) EXPECT_EQ(descriptorFlags(s.pid(), fd) & O_NONBLOCK, 0) << "descriptor " << fd;
  const double rateBefore = passRate(s, 1500ms);
  const double cpuBefore = cpuShare(s.pid(), 1500ms);
  const double passesAtStall = passCount(s);
  const auto stallStart = Clock::now();
  s.pauseReading(true);
  // The pty fills within the first seconds; the last two show whether the run still runs.
  std::this_thread::sleep_for(kStall - 2s);
  const double cpuStalled = cpuShare(s.pid(), 2000ms);
  s.pauseReading(false);
  ASSERT_TRUE(s.waitFor([&] { return passCount(s) > passesAtStall; })) << s.dump();
  std::this_thread::sleep_for(300ms);
  const double rateStalled = (passCount(s) - passesAtStall) / secondsSince(stallStart);
  std::printf("[ stall    ] passes/s %.0f before, %.0f across the stall; cpu %.2f before, %.2f stalled\n", rateBefore,
              rateStalled, cpuBefore, cpuStalled);
  EXPECT_GE(rateStalled, rateBefore / 2);
  EXPECT_GE(cpuStalled, cpuBefore / 2);

  // Caught up: the menu holds the model still, and the screen shows exactly it.
  s.send(kF10);
  ASSERT_TRUE(s.waitFor([&] { return menuShown(s) && s.cursor() == CursorPos{23, 1}; })) << s.dump();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(statusFormMismatch(s, true), "") << s.dump();
  s.send("1");
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value()) << s.dump();
  EXPECT_EQ(status->code, 0);
  expectTerminalRestored(s);
}

struct StalledEnding {
  const char* name;
  int signo;  // 0: F10 then 1
  int code;
};

void PrintTo(const StalledEnding& ending, std::ostream* out) { *out << ending.name; }

class E2eStalledEnding : public ::testing::TestWithParam<StalledEnding> {};

TEST_P(E2eStalledEnding, EndsPromptlyWithTheModesGivenBackFirst) {
  const StalledEnding& ending = GetParam();
  PtySession s(kaldoOptions());
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  s.pauseReading(true);
  std::this_thread::sleep_for(kStall);
  const auto start = Clock::now();
  if (ending.signo == 0) {
    s.send(kF10);
    std::this_thread::sleep_for(500ms);  // the menu comes up in the model; the screen shows nothing new
    s.send("1");
  } else {
    s.kill(ending.signo);
  }
  s.waitFor([&] { return processEnded(s.pid()); }, 15s);
  const double seconds = secondsSince(start);
  const auto status = s.waitExit(1s);
  // The modes are back while the terminal still reads nothing.
  const bool modesBack = sameModes(s.modesBefore(), s.modesNow());
  s.pauseReading(false);
  ASSERT_TRUE(status.has_value()) << "did not end while the terminal read nothing\n" << s.dump();
  std::printf("[ stall    ] %s ended %.2f s after the request\n", ending.name, seconds);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, ending.code);
  EXPECT_LT(seconds, 8.0) << "the way out waited for the terminal";
  EXPECT_TRUE(modesBack) << describeModes(s.modesNow());
  // The watchdog offers the restoring bytes once the terminal reads again.
  expectTerminalRestored(s);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, E2eStalledEnding,
                         ::testing::Values(StalledEnding{"MenuExit", 0, 0}, StalledEnding{"Sigterm", SIGTERM, 128 + SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

// kaldo's own child in a shell, as an operator starts it; the shell prints its status.
PtyOptions kaldoUnderShell(const std::string& before = "", const std::string& prefix = "") {
  PtyOptions options = kaldoOptions();
  options.argv = {"/bin/sh", "-c", before + prefix + "'" + kBinary + "'; echo \"rc=$?\"; exec sleep 60"};
  return options;
}

bool screenHas(const PtySession& s, const std::string& text) {
  for (int row = 1; row <= 25; ++row)
    if (s.rowText(row).find(text) != std::string::npos) return true;
  return false;
}

TEST(E2eStalledTerminal, SigkillWhileStalledTheWatchdogGivesTheModesBack) {
  PtySession s(kaldoUnderShell());
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  const pid_t kaldo = onlyChild(s.pid());
  ASSERT_GT(kaldo, 0);
  s.pauseReading(true);
  std::this_thread::sleep_for(kStall);
  ASSERT_EQ(kill(kaldo, SIGKILL), 0);
  const bool modesBack = s.waitFor([&] { return sameModes(s.modesBefore(), s.modesNow()); }, 10s);
  s.pauseReading(false);
  EXPECT_TRUE(modesBack) << "the watchdog did not give the modes back while the terminal read nothing: "
                         << describeModes(s.modesNow());
  ASSERT_TRUE(s.waitFor([&] { return screenHas(s, "rc=137"); })) << s.dump();
  expectTerminalRestored(s);
}

// ---------------------------------------------------------------------------
// A print spooler that is slow, never reads, ends at once, or is missing.

class E2ePrinter : public ::testing::TestWithParam<FakeSpooler> {};
}  // namespace
void PrintTo(FakeSpooler kind, std::ostream* out) { *out << nameOf(kind); }
namespace {

TEST_P(E2ePrinter, TheRunKeepsItsRateTheMenuComesAndTheExitIsPrompt) {
  const FakeSpooler kind = GetParam();
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string script = fakeSpoolerScript(kind);
  if (!script.empty()) dir.write("lp", script, 0755);
  PtyOptions options = kaldoOptions();
  options.env.emplace_back("PATH", dir.path);
  options.env.emplace_back("KALDO_FAKE_LP_DIR", dir.path);
  PtySession s(options);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  const double rateBefore = passRate(s, 1500ms);

  // Switched on and off and on again: a spooler each time.
  for (int i = 0; i < 3; ++i) {
    s.send(kPrintSwitch);
    std::this_thread::sleep_for(300ms);
  }
  const double rateCopying = passRate(s, 1500ms);
  std::printf("[ printer  ] %s: passes/s %.0f before the switch, %.0f after\n", nameOf(kind), rateBefore, rateCopying);
  EXPECT_GE(rateCopying, rateBefore / 2);
  EXPECT_EQ(zombieChildren(s.pid()), 0);

  s.send(kF10);
  ASSERT_TRUE(s.waitFor([&] { return menuShown(s); })) << "no menu\n" << s.dump();
  const auto start = Clock::now();
  s.send("1");
  s.waitFor([&] { return processEnded(s.pid()); }, 15s);
  const double seconds = secondsSince(start);
  const auto status = s.waitExit(1s);
  ASSERT_TRUE(status.has_value()) << "did not end\n" << s.dump();
  std::printf("[ printer  ] %s: ended %.2f s after F10, 1\n", nameOf(kind), seconds);
  EXPECT_EQ(status->code, 0);
  EXPECT_LT(seconds, 8.0) << "the exit waited for the spooler";
  expectTerminalRestored(s);

  // Left to finish on its own, the spooler does, and nothing of kaldo's stays.
  const std::string pidText = dir.read("pid");
  if (kind != FakeSpooler::Missing) {
    ASSERT_FALSE(pidText.empty()) << "the spooler never ran";
    const pid_t spooler = static_cast<pid_t>(std::stoi(pidText));
    EXPECT_TRUE(s.waitFor([&] { return processEnded(spooler); }, 30s)) << "the spooler is still there";
  }
}

INSTANTIATE_TEST_SUITE_P(Spoolers, E2ePrinter,
                         ::testing::Values(FakeSpooler::Slow, FakeSpooler::NeverReads, FakeSpooler::ExitsAtOnce,
                                           FakeSpooler::Missing),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// ---------------------------------------------------------------------------
// A storm of resizes.

TEST(E2eResizeStorm, AfterTheStormTheScreenEqualsTheModelAndRow25StaysBlank) {
  PtySession s(kaldoOptions());
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  std::srand(9);
  for (int storm = 0; storm < 5; ++storm) {
    SCOPED_TRACE("storm " + std::to_string(storm));
    for (int i = 0; i < 100; ++i) {
      s.resize(10 + std::rand() % 40, 30 + std::rand() % 100);
      std::this_thread::sleep_for(10ms);
    }
    s.resize(25, 80);
    s.send(kF10);
    ASSERT_TRUE(s.waitFor([&] { return menuShown(s) && s.cursor() == CursorPos{23, 1}; })) << s.dump();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(statusFormMismatch(s, true), "") << s.dump();
    s.send("2");
    ASSERT_TRUE(s.waitFor([&] { return statusShown(s) && s.rowText(21).empty(); })) << s.dump();
  }
}

}  // namespace
}  // namespace kaldo
