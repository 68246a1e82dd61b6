// What other processes and the terminal do to a running kaldo: a stop and a
// continue, a crash while the terminal reads nothing, a kill of its whole
// process group, a terminal that speaks the kitty keyboard protocol, and a
// key sequence longer than any key's. Each is made to happen to the real
// binary in a pseudo-terminal; the terminal must come back as it was found.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "e2e/kaldo_screen.h"
#include "e2e/processes.h"
#include "e2e/pty_harness.h"

namespace kaldo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kKittyPush = "\x1b[>11u";
constexpr std::string_view kKittyPop = "\x1b[<u";
// How long a termination may wait for the run before the keyboard thread
// carries it out (KeyReader::kEndGraceMs), with room to spare: a stop and
// continue that left a termination pending ends the program within it.
constexpr auto kPastTheEndGrace = 4s;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

PtyOptions kittyOptions() {
  PtyOptions options = kaldoOptions();
  options.kittyKeyboard = true;
  return options;
}

// ---------------------------------------------------------------------------

TEST(E2eKeys, AfterASequenceTooLongToKeepF10StillBringsTheMenu) {
  PtySession s(kaldoOptions());
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  s.send("\x1b[" + std::string(200, '1') + "~");
  s.send(kF10);
  ASSERT_TRUE(s.waitFor([&] { return menuShown(s); })) << "no menu after the long sequence\n" << s.dump();
  s.send("1");
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value()) << s.dump();
  EXPECT_EQ(status->code, 0);
  expectTerminalRestored(s);
}

// ---------------------------------------------------------------------------
// Stopped from outside and continued: the terminal is the shell's while it is
// stopped, the run's again after, the run goes on as long as it likes, and the
// watchdog still stands behind it.

TEST(E2eStopAndContinue, TheRunGoesOnAndASigkillLaterStillGivesTheTerminalBack) {
  PtySession s(kittyOptions());
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s) && s.timesWritten(kKittyPush) == 1; })) << s.dump();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("stop " + std::to_string(round));
    s.kill(SIGTSTP);
    ASSERT_TRUE(s.waitFor([&] { return s.childStopped(); })) << s.dump();
    EXPECT_TRUE(sameModes(s.modesBefore(), s.modesNow())) << "stopped with the terminal raw";
    EXPECT_TRUE(s.waitFor([&] { return s.timesWritten(kKittyPop) == round; })) << "the kitty flags stay pushed while stopped";
    s.kill(SIGCONT);
    ASSERT_TRUE(s.waitFor([&] { return !s.childStopped() && !sameModes(s.modesBefore(), s.modesNow()); }))
        << "the terminal was not taken again\n" << s.dump();
    EXPECT_TRUE(s.waitFor([&] { return s.timesWritten(kKittyPush) == round + 1; })) << "the kitty flags not pushed again";
    // Long past the moment a termination left pending would be carried out.
    const auto continued = Clock::now();
    const double passes = passCount(s);
    std::this_thread::sleep_for(kPastTheEndGrace);
    ASSERT_FALSE(processEnded(s.pid())) << "kaldo ended itself " << secondsSince(continued)
                                        << " s after the continue\n" << s.dump();
    EXPECT_TRUE(s.waitFor([&] { return passCount(s) > passes; })) << "the run stands still\n" << s.dump();
  }
  s.kill(SIGKILL);
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGKILL);
  expectTerminalRestored(s);
  EXPECT_TRUE(s.waitFor([&] { return s.timesWritten(kKittyPop) == 3; })) << "the watchdog left the kitty flags pushed";
}

// ---------------------------------------------------------------------------
// A crash while the terminal reads nothing: the crash path gives the modes
// back, gives up on the bytes within its bound, and the process dies by its
// signal; the watchdog offers the bytes once the terminal reads again.

TEST(E2eCrash, WhileTheTerminalIsStalledTheProcessDiesInTimeAndTheWatchdogTakesOver) {
  PtySession s(kittyOptions());
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s) && s.timesWritten(kKittyPush) == 1; })) << s.dump();
  s.pauseReading(true);
  std::this_thread::sleep_for(5s);  // the pty is full long before
  const auto start = Clock::now();
  s.kill(SIGSEGV);  // what a fault of its own would raise
  s.waitFor([&] { return processEnded(s.pid()); }, 15s);
  const double seconds = secondsSince(start);
  const auto status = s.waitExit(1s);
  const bool modesBack = sameModes(s.modesBefore(), s.modesNow());
  s.pauseReading(false);
  ASSERT_TRUE(status.has_value()) << "the crash path waits for a terminal that reads nothing\n" << s.dump();
  std::printf("[ crash    ] ended %.2f s after the fault\n", seconds);
  EXPECT_EQ(status->signal, SIGSEGV) << "not killed by its own signal";
  EXPECT_LT(seconds, 8.0);
  EXPECT_TRUE(modesBack) << describeModes(s.modesNow());
  expectTerminalRestored(s);
  EXPECT_TRUE(s.waitFor([&] { return s.timesWritten(kKittyPop) >= 1; })) << "the kitty flags stay pushed";
}

// ---------------------------------------------------------------------------
// kill -KILL -PGID, as a job control shell or a supervisor ends a job: the
// watchdog is in no group of kaldo's, so it outlives the kill.

TEST(E2eKillGroup, AKillOfTheProcessGroupLeavesTheWatchdogToGiveTheTerminalBack) {
  PtySession s(kittyOptions());
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s) && s.timesWritten(kKittyPush) == 1; })) << s.dump();
  ASSERT_EQ(getpgid(s.pid()), s.pid()) << "kaldo leads its own group here";
  ASSERT_EQ(kill(-s.pid(), SIGKILL), 0);
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGKILL);
  expectTerminalRestored(s);
  EXPECT_TRUE(s.waitFor([&] { return s.timesWritten(kKittyPop) == 1; })) << "the kitty flags stay pushed";
}

// ---------------------------------------------------------------------------
// A terminal that answers the kitty keyboard query gets the flags pushed, and
// popped again on every way out.

struct WayOut {
  const char* name;
  int signo;  // 0: F10 then 1
};

void PrintTo(const WayOut& way, std::ostream* out) { *out << way.name; }

class E2eKittyKeyboard : public ::testing::TestWithParam<WayOut> {};

TEST_P(E2eKittyKeyboard, TheFlagsArePushedOnceAnsweredAndPoppedOnTheWayOut) {
  PtySession s(kittyOptions());
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  EXPECT_TRUE(s.waitFor([&] { return s.timesWritten(kKittyPush) == 1; })) << "never pushed\n" << s.dump();
  EXPECT_EQ(s.timesWritten(kKittyPop), 0);
  if (GetParam().signo == 0) {
    s.send(kF10);
    ASSERT_TRUE(s.waitFor([&] { return menuShown(s); })) << s.dump();
    s.send("\x1b[49u");  // "1" as kitty reports it with every key as an escape code
  } else {
    s.kill(GetParam().signo);
  }
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value()) << s.dump();
  expectTerminalRestored(s);
  EXPECT_TRUE(s.waitFor([&] { return s.timesWritten(kKittyPop) == 1; })) << "popped " << s.timesWritten(kKittyPop)
                                                                          << " times\n" << s.outputTail(200);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, E2eKittyKeyboard,
                         ::testing::Values(WayOut{"Menu", 0}, WayOut{"Sigterm", SIGTERM}, WayOut{"Sigkill", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kaldo
