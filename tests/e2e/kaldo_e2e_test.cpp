// The shipped binary end to end: in a pseudo-terminal read back through libvterm,
// and without a terminal through plain pipes.
#include <gtest/gtest.h>

#include "support/info_screen_rows.h"
#include <signal.h>
#include <unistd.h>
#include <pty.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "e2e/kaldo_screen.h"
#include "e2e/pty_harness.h"
#include "e2e/shifted_clock.h"

namespace kaldo {
namespace {

using namespace std::chrono_literals;

const std::string kBinary = KALDO_BINARY;
const std::string kRule(39, '=');

// ---------------------------------------------------------------------------
// Reading the status screen.

bool rowsBlank(const PtySession& s, int from, int to) {
  for (int row = from; row <= to; ++row)
    if (!s.rowText(row).empty()) return false;
  return true;
}

// The same time of day on the next calendar date.
std::string nextDayOf(const std::string& text) {
  std::tm t{};
  t.tm_mon = std::stoi(text.substr(0, 2)) - 1;
  t.tm_mday = std::stoi(text.substr(3, 2)) + 1;
  t.tm_year = std::stoi(text.substr(6, 4)) - 1900;
  t.tm_hour = 12;
  timegm(&t);  // normalises the day count into the month and the year
  char date[48];
  std::snprintf(date, sizeof date, "%02d-%02d-%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
  return date + text.substr(10);
}

// ---------------------------------------------------------------------------
// Without a terminal.

TEST(E2eWithoutTerminal, RefusesOrAnswersOptions) {
  int ptyMaster = -1, ptySlave = -1;
  ASSERT_EQ(openpty(&ptyMaster, &ptySlave, nullptr, nullptr, nullptr), 0);
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int stdinFd;
    int code;
    std::string out;  // a regular expression
    std::string err;  // exact
  };
  const std::string refusal = "kaldo: standard input and output must be a terminal\n";
  const Case cases[] = {
      {"stdin /dev/null", {kBinary}, -1, 2, "", refusal},
      {"stdin a terminal, stdout a pipe", {kBinary}, ptySlave, 2, "", refusal},
      {"--help", {kBinary, "--help"}, -1, 0, R"(Usage: kaldo [^]*F10[^]*)", ""},
      {"-h", {kBinary, "-h"}, -1, 0, R"(Usage: kaldo [^]*F10[^]*)", ""},
      {"--version", {kBinary, "--version"}, -1, 0, R"(kaldo [0-9]+\.[0-9]+\.[0-9]+\nCopyright [^]*NO WARRANTY[^]*)", ""},
      {"-V", {kBinary, "-V"}, -1, 0, R"(kaldo [0-9]+\.[0-9]+\.[0-9]+\n[^]*)", ""},
      {"unknown short option", {kBinary, "-x"}, -1, 2, "",
       "kaldo: unrecognized option '-x'\nTry 'kaldo --help' for more information.\n"},
      {"unknown long option", {kBinary, "--hlep"}, -1, 2, "",
       "kaldo: unrecognized option '--hlep'\nTry 'kaldo --help' for more information.\n"},
      {"an operand", {kBinary, "24"}, -1, 2, "",
       "kaldo: extra operand '24'\nTry 'kaldo --help' for more information.\n"},
      // The text that did not reach its output is an error, as GNU tools say it.
      {"--help into a full device", {"/bin/sh", "-c", "exec \"$0\" --help >/dev/full", kBinary}, -1, 1, "",
       "kaldo: write error: No space left on device\n"},
      {"--version into a full device", {"/bin/sh", "-c", "exec \"$0\" --version >/dev/full", kBinary}, -1, 1, "",
       "kaldo: write error: No space left on device\n"},
      {"--log-file without --verify", {kBinary, "--log-file", "/tmp/x.jsonl"}, -1, 2, "",
       "kaldo: option '--log-file' needs '--verify'\nTry 'kaldo --help' for more information.\n"},
      {"--log-file without its file", {kBinary, "--verify", "--log-file"}, -1, 2, "",
       "kaldo: option '--log-file' requires an argument\nTry 'kaldo --help' for more information.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PipedResult result = runWithPipes(c.argv, c.stdinFd);
    ASSERT_TRUE(result.status.has_value()) << "did not end";
    EXPECT_TRUE(result.status->exited);
    EXPECT_EQ(result.status->code, c.code);
    EXPECT_TRUE(std::regex_match(result.out, std::regex(c.out))) << result.out;
    EXPECT_EQ(result.err, c.err);
  }
  close(ptyMaster);
  close(ptySlave);
}

// A refused long option followed by --help or --version: the refusal, never
// the help or version text with status 0.
TEST(E2eWithoutTerminal, ALongOptionRefusedBeforeHelpOrVersionIsRefused) {
  const std::pair<std::string, std::string> refusals[] = {
      {"--foo", "unrecognized option '--foo'"},
      {"--ver", "option '--ver' is ambiguous; possibilities: '--verify' '--version'"},
      {"--verify=1", "option '--verify' doesn't allow an argument"},
  };
  for (const auto& [argument, error] : refusals) {
    for (const char* deciding : {"--help", "--version"}) {
      SCOPED_TRACE(argument + " " + deciding);
      const PipedResult result = runWithPipes({kBinary, argument, deciding});
      ASSERT_TRUE(result.status.has_value()) << "did not end";
      EXPECT_TRUE(result.status->exited);
      EXPECT_EQ(result.status->code, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "kaldo: " + error + "\nTry 'kaldo --help' for more information.\n");
    }
  }
}

// On a terminal a refused command line does nothing else: no screen, the modes
// untouched, no run that would hold the terminal for a day.
TEST(E2eCommandLine, RefusalOnATerminalStartsNothing) {
  PtyOptions options = kaldoOptions();
  options.argv = {kBinary, "-x"};
  PtySession s(options);
  ASSERT_TRUE(s.started());
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value()) << "still running after a refused command line\n" << s.dump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 2);
  EXPECT_EQ(s.rowText(1), "kaldo: unrecognized option '-x'");
  EXPECT_EQ(s.rowText(2), "Try 'kaldo --help' for more information.");
  EXPECT_TRUE(rowsBlank(s, 3, 25)) << s.dump();
  EXPECT_TRUE(sameModes(s.modesBefore(), s.modesNow()));
  EXPECT_FALSE(s.altScreenEverUsed());
}

// ---------------------------------------------------------------------------
// The first screen.

TEST(E2eScreen, FirstScreenClearsTheTextAreaKeepsRow25AndDrawsTheFixedText) {
  PtyOptions options = kaldoOptions();
  options.fakeTime = "@2024-02-28 12:00:00";
  // What the terminal showed before: text on every row, row 25 included.
  for (int row = 1; row <= 24; ++row)
    options.preFeed += "\x1b[" + std::to_string(row) + ";1HOLD TEXT ROW " + std::to_string(row);
  options.preFeed += "\x1b[25;1HROW25 KEPT";
  PtySession s(options);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s) && s.rowText(15).rfind("Sample value: ", 0) == 0; })) << s.dump();

  for (int row = 1; row <= 24; ++row) EXPECT_EQ(s.rowText(row).find("OLD TEXT"), std::string::npos) << s.dump();
  EXPECT_EQ(s.rowText(25), "ROW25 KEPT");

  EXPECT_EQ(s.rowText(1), kTitle);
  EXPECT_EQ(s.rowText(2), kRule);
  EXPECT_EQ(s.rowText(3), "");
  // The fake clock starts at 12:00:00; a slow start may read a second or two later.
  const std::string start = startText(s);
  EXPECT_TRUE(std::regex_match(start, std::regex(R"(02-28-2024   12:00:0\d)"))) << start;
  EXPECT_EQ(s.rowText(5), "    Time End: " + nextDayOf(start));
  EXPECT_EQ(endText(s).substr(0, 10), "02-29-2024");
  EXPECT_TRUE(isDateTimeText(currentText(s))) << s.rowText(6);
  EXPECT_TRUE(std::regex_match(s.rowText(7), std::regex(R"(Elapsed Time: \d+ hr\(s\)  \d+ min\(s\)  \d+ sec\(s\))")))
      << s.rowText(7);
  const std::string row8 = s.rowText(8);
  EXPECT_EQ(row8.substr(0, 14), std::string(14, ' '));
  EXPECT_EQ(row8.substr(21), "% completed") << row8;
  EXPECT_EQ(s.rowText(9), "");
  EXPECT_TRUE(std::regex_match(s.rowText(10), std::regex(R"(  # of Calcs: \d+  \(completed\))"))) << s.rowText(10);
  EXPECT_TRUE(std::regex_match(s.rowText(11), std::regex(R"(  Calc. Rate: \d+  calcs/sec\.)"))) << s.rowText(11);
  EXPECT_TRUE(std::regex_match(s.rowText(12), std::regex(R"(Current Pass: \d+)"))) << s.rowText(12);
  const std::string row13 = s.rowText(13);
  EXPECT_EQ(row13.substr(0, 13), "   Pass Rate:");
  EXPECT_EQ(row13.substr(22), "passes/sec.") << row13;
  EXPECT_EQ(s.rowText(14), "");
  EXPECT_EQ(s.rowText(16), "");
  EXPECT_TRUE(std::regex_match(s.rowText(17), std::regex(R"(Filling into 256K memory block \.\.\.  \d+ bytes)")))
      << s.rowText(17);
  EXPECT_TRUE(std::regex_match(s.rowText(18), std::regex(R"(Flushing out 256K memory block \.\.\.  \d+ bytes)")))
      << s.rowText(18);
  EXPECT_EQ(s.rowText(19), "");
  EXPECT_EQ(s.rowText(20), kHint);
  EXPECT_TRUE(rowsBlank(s, 21, 24)) << s.dump();
}

// ---------------------------------------------------------------------------
// The run ends by itself.

TEST(E2eRun, EndsByItselfInThePassThatBeginsInTheEndSecond) {
  char dir[] = "/tmp/kaldo_e2e_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string clockFile = std::string(dir) + "/clock";
  std::tm t0{};
  t0.tm_year = 2024 - 1900;
  t0.tm_mon = 1;
  t0.tm_mday = 28;
  t0.tm_hour = 12;
  setClockOffset(clockFile, static_cast<double>(timegm(&t0)) - realNow());

  PtyOptions options = kaldoOptions();
  options.fakeTimeFile = clockFile;
  PtySession s(options);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  const std::string start = startText(s);
  ASSERT_EQ(start.substr(0, 10), "02-28-2024");
  const std::string end = nextDayOf(start);
  ASSERT_EQ(endText(s), end);

  // Move the clock to under three seconds before the end; the end second then lasts a real second.
  const auto realStart = std::chrono::steady_clock::now();
  const std::uint64_t bytesBefore = s.bytesRead();
  setClockOffset(clockFile, static_cast<double>(epochOf(end)) - 2.75 - realNow());
  const auto status = s.waitExit();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
  ASSERT_TRUE(status.has_value()) << "the run went past its end moment\n" << s.dump();
  std::printf("[ bytes    ] %.0f bytes/s while running\n", static_cast<double>(s.bytesRead() - bytesBefore) / seconds);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);

  ASSERT_TRUE(s.waitFor([&] { return rowsBlank(s, 20, 23) && s.cursor() == CursorPos{23, 1}; })) << s.dump();
  // The final status stays: the last pass read the end moment itself.
  EXPECT_EQ(s.rowText(1), kTitle);
  EXPECT_EQ(startText(s), start);
  EXPECT_EQ(endText(s), end);
  EXPECT_EQ(currentText(s), end);
  EXPECT_EQ(s.rowText(7), "Elapsed Time: 24 hr(s)  0 min(s)  0 sec(s)");
  EXPECT_EQ(s.rowText(24), "");
  expectTerminalRestored(s);

  std::remove(clockFile.c_str());
  rmdir(dir);
}

TEST(E2eRun, GoesOnWhenNoPassBeginsInTheEndSecond) {
  char dir[] = "/tmp/kaldo_e2e_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string clockFile = std::string(dir) + "/clock";
  setClockOffset(clockFile, 0);

  PtyOptions options = kaldoOptions();
  options.fakeTimeFile = clockFile;
  PtySession s(options);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  const std::string end = endText(s);
  const std::time_t endEpoch = epochOf(end);

  // The clock jumps over the whole end second: the run goes on past its end.
  setClockOffset(clockFile, static_cast<double>(endEpoch) + 5.25 - realNow());
  ASSERT_TRUE(s.waitFor([&] {
    const std::string now = currentText(s);
    return isDateTimeText(now) && epochOf(now) > endEpoch;
  })) << s.dump();
  const double passes = passCount(s);
  EXPECT_FALSE(s.waitExit(1500ms).has_value()) << "ended after its end moment had passed\n" << s.dump();
  EXPECT_GT(passCount(s), passes);
  const std::string percent = s.rowText(8).substr(14);
  EXPECT_GT(std::strtod(percent.c_str(), nullptr), 100.0) << s.rowText(8);

  std::remove(clockFile.c_str());
  rmdir(dir);
}

// ---------------------------------------------------------------------------
// Every way out gives the terminal back.

struct Ending {
  const char* name;
  int signo;  // sent from another process; 0: F10 then 1
  bool exited;
  int result;  // the exit status, or the signal it dies by
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class E2eEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(E2eEnding, RestoresTheTerminal) {
  const Ending& ending = GetParam();
  PtySession s(kaldoOptions());
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  if (ending.signo == 0) {
    s.send(kF10);
    ASSERT_TRUE(s.waitFor([&] { return menuShown(s); })) << s.dump();
    s.send("1");
  } else {
    s.kill(ending.signo);
  }
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value()) << "did not end\n" << s.dump();
  EXPECT_EQ(status->exited, ending.exited);
  EXPECT_EQ(ending.exited ? status->code : status->signal, ending.result);
  if (ending.signo == 0) {
    ASSERT_TRUE(s.waitFor([&] { return rowsBlank(s, 20, 23) && s.cursor() == CursorPos{23, 1}; })) << s.dump();
    // The final status stays. A menu that came up between the sample row's
    // placement and its write scrolls the text area up one row, so its rows are
    // looked for rather than counted.
    bool startShown = false;
    for (int row = 1; row <= 19; ++row)
      startShown = startShown || isDateTimeText(afterLabel(s.rowText(row), "  Time Start: "));
    EXPECT_TRUE(startShown) << s.dump();
  }
  expectTerminalRestored(s);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, E2eEnding,
                         ::testing::Values(Ending{"MenuExit", 0, true, 0},
                                           Ending{"Sigterm", SIGTERM, true, 128 + SIGTERM},
                                           Ending{"Sighup", SIGHUP, true, 128 + SIGHUP},
                                           Ending{"Sigint", SIGINT, true, 128 + SIGINT},
                                           Ending{"Sigquit", SIGQUIT, true, 128 + SIGQUIT},
                                           Ending{"Sigsegv", SIGSEGV, false, SIGSEGV}),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGKILL leaves kaldo no moment to act: its watchdog process gives the terminal
// back. Started from a shell, as an operator would, so kaldo is not the session
// leader whose death hangs up the terminal's foreground group.
TEST(E2eWatchdog, RestoresTheTerminalAfterSigkill) {
  PtyOptions options = kaldoOptions();
  options.argv = {"/bin/sh", "-c", "'" + kBinary + "'; echo \"rc=$?\"; exec sleep 60"};
  PtySession s(options);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  // kaldo is the shell's one child.
  std::ifstream children("/proc/" + std::to_string(s.pid()) + "/task/" + std::to_string(s.pid()) + "/children");
  pid_t kaldo = 0;
  ASSERT_TRUE(children >> kaldo) << "no child of the shell";
  ASSERT_EQ(kill(kaldo, SIGKILL), 0);
  auto shellSaw = [&] {
    for (int row = 1; row <= 25; ++row)
      if (s.rowText(row).find("rc=137") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(s.waitFor(shellSaw)) << s.dump();
  expectTerminalRestored(s);
}

// ---------------------------------------------------------------------------
// Keys that end many programs end nothing here.

TEST(E2eKeys, CtrlCCtrlBackslashCtrlZAndEscEndNothing) {
  PtyOptions options = kaldoOptions();
  // The answer to kaldo's start-up query comes late, among the keys: it must
  // not become keys (its "1" would choose exit at the menu below).
  options.replyDelay = 200ms;
  PtySession s(options);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  const std::pair<const char*, std::string_view> keys[] = {
      {"Ctrl+C", "\x03"}, {"Ctrl+\\", "\x1c"}, {"Ctrl+Z", "\x1a"}, {"Esc", "\x1b"}};
  for (const auto& [name, bytes] : keys) {
    SCOPED_TRACE(name);
    s.send(bytes);
    // Long enough for a lone Esc to be told from a sequence, and for a signal to act.
    std::this_thread::sleep_for(150ms);
    const double before = passCount(s);
    ASSERT_TRUE(s.waitFor([&] { return passCount(s) > before && statusShown(s); })) << s.dump();
    ASSERT_FALSE(s.waitExit(0ms).has_value()) << "ended";
  }
  // The keys wait in the type-ahead; the menu's wait reads and discards them all.
  s.send(kF10);
  ASSERT_TRUE(s.waitFor([&] { return menuShown(s); })) << s.dump();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(menuShown(s));
  EXPECT_FALSE(s.waitExit(0ms).has_value());
  s.send("1");
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

// ---------------------------------------------------------------------------
// The F10 menu and the information screen.

// Waits until the clock shows a later second than the run's start, so that a
// restart from now on has a start text of its own.
void waitPastStartSecond(const PtySession& s) {
  const std::string start = startText(s);
  ASSERT_TRUE(s.waitFor([&] {
    const std::string now = currentText(s);
    return isDateTimeText(now) && now != start;
  })) << s.dump();
}

void expectMenu(const PtySession& s) {
  EXPECT_EQ(s.rowText(20), kMenuRows[0]);
  EXPECT_EQ(s.rowText(21), kMenuRows[1]);
  EXPECT_EQ(s.rowText(22), kMenuRows[2]);
  EXPECT_EQ(s.rowText(23), "");
  EXPECT_EQ(s.cursor(), (CursorPos{23, 1}));
}

void expectRestartedAfter(const PtySession& s, const std::string& oldStart) {
  ASSERT_TRUE(s.waitFor([&] {
    return statusShown(s) && startText(s) != oldStart && rowsBlank(s, 21, 24);
  })) << s.dump();
  const std::string start = startText(s);
  EXPECT_GT(start, oldStart);  // same date: the text orders as the time
  EXPECT_EQ(endText(s), nextDayOf(start));
}

TEST(E2eMenu, EveryFormOfF10ShowsTheMenuAndTwoRestarts) {
  PtyOptions options = kaldoOptions();
  options.fakeTime = "@2024-02-28 12:00:00 x10";  // a second of run time in a tenth of a real one
  PtySession s(options);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();

  const std::pair<const char*, std::string_view> forms[] = {
      {"F10", "\x1b[21~"}, {"Shift+F10", "\x1b[21;2~"}, {"Ctrl+F10", "\x1b[21;5~"}, {"Alt+F10", "\x1b[21;3~"}};
  bool first = true;
  for (const auto& [name, bytes] : forms) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(waitPastStartSecond(s));
    const std::string oldStart = startText(s);
    s.send(bytes);
    ASSERT_TRUE(s.waitFor([&] { return menuShown(s) && s.cursor() == CursorPos{23, 1}; })) << s.dump();
    expectMenu(s);
    if (first) {
      // Other keys are discarded, and while the menu waits the run stands still.
      const std::string passRow = s.rowText(12), timeRow = s.rowText(6);
      s.send("4");
      s.send("0");
      s.send("x");
      s.send("\x1bOP");  // F1
      s.send("\r");
      std::this_thread::sleep_for(300ms);
      expectMenu(s);
      EXPECT_EQ(s.rowText(12), passRow);
      EXPECT_EQ(s.rowText(6), timeRow);
      first = false;
    }
    s.send("2");
    ASSERT_NO_FATAL_FAILURE(expectRestartedAfter(s, oldStart));
  }

  // 3: the information screen; any key then restarts.
  ASSERT_NO_FATAL_FAILURE(waitPastStartSecond(s));
  const std::string oldStart = startText(s);
  s.send(kF10);
  ASSERT_TRUE(s.waitFor([&] { return menuShown(s); })) << s.dump();
  s.send("3");

  ASSERT_TRUE(s.waitFor([&] { return s.rowText(21) == kInfoScreenRows[20] && s.cursor() == CursorPos{21, 32}; })) << s.dump();
  for (int row = 1; row <= 21; ++row) EXPECT_EQ(s.rowText(row), kInfoScreenRows[row - 1]) << "row " << row;
  EXPECT_TRUE(rowsBlank(s, 22, 25)) << s.dump();
  EXPECT_EQ(s.cursor(), (CursorPos{21, 32}));
  // The screen waits for a key: nothing changes meanwhile.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(s.rowText(21), kInfoScreenRows[20]);
  s.send("x");
  ASSERT_NO_FATAL_FAILURE(expectRestartedAfter(s, oldStart));

  s.send(kF10);
  ASSERT_TRUE(s.waitFor([&] { return menuShown(s); })) << s.dump();
  s.send("1");
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value()) << s.dump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

// ---------------------------------------------------------------------------
// The screen after the terminal lost it, and on terminals of other sizes.

// Every row and the cursor, as one text to compare.
std::string wholeScreen(const PtySession& s, int rows) {
  std::string text;
  for (int row = 1; row <= rows; ++row) text += s.rowText(row) + "\n";
  const CursorPos cursor = s.cursor();
  return text + "cursor " + std::to_string(cursor.row) + "," + std::to_string(cursor.column);
}

// Waits until `rows` rows of the screen have not changed for half a second:
// the run stands still behind the menu.
std::string settledScreen(const PtySession& s, int rows) {
  std::string last = wholeScreen(s, rows);
  auto since = std::chrono::steady_clock::now();
  s.waitFor([&] {
    const std::string now = wholeScreen(s, rows);
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - since >= 500ms;
  });
  return last;
}

struct LostScreen {
  const char* name;
  int signo;  // SIGWINCH; or SIGTSTP or SIGSTOP, then SIGCONT
};
void PrintTo(const LostScreen& l, std::ostream* out) { *out << l.name; }

class E2eRepaint : public ::testing::TestWithParam<LostScreen> {};

// The emulator's screen is blanked behind kaldo's back; the signal must bring
// every cell back, not only the ones that change from now on.
TEST_P(E2eRepaint, BringsBackTheWholeScreen) {
  const LostScreen& l = GetParam();
  PtySession s(kaldoOptions());
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  s.send(kF10);
  ASSERT_TRUE(s.waitFor([&] { return menuShown(s); })) << s.dump();
  const std::string shown = settledScreen(s, 25);

  if (l.signo == SIGTSTP || l.signo == SIGSTOP) {
    s.kill(l.signo);
    ASSERT_TRUE(s.waitFor([&] { return s.childStopped(); })) << "did not stop";
    // A stop that kaldo sees gives the terminal back first; SIGSTOP it cannot see.
    if (l.signo == SIGTSTP) {
      EXPECT_TRUE(sameModes(s.modesBefore(), s.modesNow())) << "the terminal is not given back while stopped";
    }
    s.clearScreenBehindChild();
    s.kill(SIGCONT);
  } else {
    s.clearScreenBehindChild();
    s.kill(l.signo);
  }
  EXPECT_TRUE(s.waitFor([&] { return wholeScreen(s, 25) == shown; }))
      << "before:\n" << shown << "\nnow:\n" << wholeScreen(s, 25);

  s.send("1");
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value()) << s.dump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

INSTANTIATE_TEST_SUITE_P(LostScreen, E2eRepaint,
                         ::testing::Values(LostScreen{"Resize", SIGWINCH}, LostScreen{"StopAndContinue", SIGTSTP},
                                           LostScreen{"ForcedStopAndContinue", SIGSTOP}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TerminalSize {
  const char* name;
  int rows, columns;
};
void PrintTo(const TerminalSize& t, std::ostream* out) { *out << t.name; }

class E2eTerminalSize : public ::testing::TestWithParam<TerminalSize> {};

// kaldo starts on a terminal of another size than 80x25: what fits shows the
// screen, nothing is written outside it. The menu then holds the run still, and
// the terminal grows to 80x25, where the whole screen shows; what the small one
// showed must be its top left corner.
TEST_P(E2eTerminalSize, ShowsWhatFitsAndWritesNothingOutside) {
  const TerminalSize& t = GetParam();
  PtyOptions options = kaldoOptions();
  options.rows = t.rows;
  options.columns = t.columns;
  // Marks where kaldo must never write: beyond column 80 and below row 24.
  for (int row = 1; row <= t.rows; ++row) {
    if (t.columns > 80) options.preFeed += "\x1b[" + std::to_string(row) + ";81HBEYOND";
    if (row >= 25) options.preFeed += "\x1b[" + std::to_string(row) + ";1HBELOW";
  }
  PtySession s(options);
  ASSERT_TRUE(s.started());
  // The model's columns of a row, trailing blanks dropped.
  auto left = [&](int row) {
    std::string text = s.rowText(row).substr(0, 80);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  };
  // Row 1 and the calculation count of row 10: the first pass has run.
  ASSERT_TRUE(s.waitFor([&] {
    return left(1) == kTitle.substr(0, static_cast<std::size_t>(t.columns)) &&
           std::regex_match(left(10), std::regex(R"(  # of Calcs: [1-9]\d*  \(completed\))"));
  })) << s.dump();
  s.send(kF10);
  std::vector<std::string> small;
  if (t.rows >= 22) {
    ASSERT_TRUE(s.waitFor([&] { return left(20) == kMenuRows[0] && left(22) == kMenuRows[2]; })) << s.dump();
  }
  // The menu's rows do not fit on a smaller terminal; the run stands still behind it all the same.
  settledScreen(s, t.rows);
  for (int row = 1; row <= t.rows; ++row) small.push_back(s.rowText(row));

  s.resize(25, 80);
  ASSERT_TRUE(s.waitFor([&] { return menuShown(s) && s.rowText(1) == kTitle; })) << s.dump();
  const std::string big = settledScreen(s, 25);
  // Beyond column 80 and below row 24 the marks stay.
  auto shownOnSmall = [&](const std::string& model) {
    const std::string fits = model.substr(0, std::min<std::size_t>(model.size(), static_cast<std::size_t>(t.columns)));
    return t.columns > 80 ? fits + std::string(80 - fits.size(), ' ') + "BEYOND" : fits;
  };
  for (int row = 1; row <= t.rows; ++row) {
    EXPECT_EQ(small[static_cast<std::size_t>(row - 1)], shownOnSmall(row >= 25 ? "BELOW" : s.rowText(row)))
        << "row " << row;
  }
  for (int row = 20; row <= std::min(22, t.rows); ++row) {
    EXPECT_EQ(small[static_cast<std::size_t>(row - 1)], shownOnSmall(std::string(kMenuRows[static_cast<std::size_t>(row - 20)])))
        << "row " << row;
  }
  EXPECT_NE(big.find(std::string(kMenuRows[2])), std::string::npos) << big;

  s.send("1");
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value()) << s.dump();
  EXPECT_EQ(status->code, 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, E2eTerminalSize,
                         ::testing::Values(TerminalSize{"Tmux80x24", 24, 80}, TerminalSize{"Wide100x30", 30, 100},
                                           TerminalSize{"Small40x10", 10, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Too little memory at program start.

// What a start under an address-space limit came to.
enum class LimitedStart { LoadFailed, EndedOtherwise, Message, StatusScreen };

struct OomRows {
  int message = 0;
  int prompt = 0;
  bool statusDrawn = false;
};

OomRows oomRows(const PtySession& s) {
  OomRows rows;
  for (int row = 1; row <= 25; ++row) {
    const std::string text = s.rowText(row);
    if (text.find("Out of memory") != std::string::npos) rows.message = row;
    if (text.find("Hit any key to return to system") != std::string::npos) rows.prompt = row;
    if (text.find("KALDO Burn-In") != std::string::npos || text.find("Time Start") != std::string::npos)
      rows.statusDrawn = true;
  }
  return rows;
}

LimitedStart classifyStart(PtySession& s, std::uint64_t limit, std::string& outcomes) {
  std::optional<ExitStatus> ended;
  const bool settled = s.waitFor([&] {
    const OomRows rows = oomRows(s);
    if (rows.prompt || rows.statusDrawn) return true;
    ended = s.waitExit(0ms);
    return ended.has_value();
  });
  char outcome[64];
  std::snprintf(outcome, sizeof outcome, "%lluK:", static_cast<unsigned long long>(limit >> 10));
  outcomes += outcome;
  if (!settled) {
    outcomes += "no outcome ";
    return LimitedStart::EndedOtherwise;
  }
  if (ended) {
    std::snprintf(outcome, sizeof outcome, "%s%d ", ended->exited ? "exit " : "signal ",
                  ended->exited ? ended->code : ended->signal);
    outcomes += outcome;
    if (ended->exited && ended->code == 127) return LimitedStart::LoadFailed;
    return oomRows(s).message ? LimitedStart::Message : LimitedStart::EndedOtherwise;
  }
  const OomRows rows = oomRows(s);
  outcomes += rows.statusDrawn ? "ran " : "message ";
  return rows.statusDrawn ? LimitedStart::StatusScreen : LimitedStart::Message;
}

// `location` empty: any of the three allocations may be the one that failed.
void expectOutOfMemoryEnd(PtySession& s, const std::string& location = "") {
  const OomRows rows = oomRows(s);
  ASSERT_NE(rows.message, 0) << s.dump();
  const std::string message = s.rowText(rows.message);
  if (location.empty()) {
    EXPECT_TRUE(message == "Out of memory in module KALDO    at address 0001:0000" ||
                message == "Out of memory in module KALDO    at address 0002:0000" ||
                message == "Out of memory in module KALDO    at address 0003:0000")
        << message;
  } else {
    EXPECT_EQ(message, "Out of memory in module KALDO    at address " + location);
  }
  EXPECT_FALSE(rows.statusDrawn) << s.dump();
  ASSERT_NE(rows.prompt, 0) << "no key prompt on a terminal\n" << s.dump();
  EXPECT_EQ(s.rowText(rows.prompt), "Hit any key to return to system");
  EXPECT_EQ(rows.prompt, rows.message + 2) << "one more line end between the message and the prompt\n" << s.dump();
  // Neither the key typed before the message nor the terminal's late answer to
  // the start-up query counts as the key: it still waits.
  std::this_thread::sleep_for(1000ms);
  std::optional<ExitStatus> status = s.waitExit(0ms);
  EXPECT_FALSE(status.has_value()) << "ended before any key was pressed\n" << s.dump();
  // The pause before the wait is brief; keep pressing until it reads a key.
  if (!status) {
    ASSERT_TRUE(s.waitFor([&] {
      s.send("k");
      status = s.waitExit(100ms);
      return status.has_value();
    })) << s.dump();
  }
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1);
  EXPECT_FALSE(oomRows(s).statusDrawn) << s.dump();
  expectTerminalRestored(s);
}

// Each allocation of the start made to fail through its seam, in the shipped
// program otherwise: its own location, the prompt, the key wait, status 1.
struct FailedAllocation {
  const char* name;
  const char* failAt;  // KALDO_FAIL_AT of kaldo_failing_start
  const char* location;
};
void PrintTo(const FailedAllocation& f, std::ostream* out) { *out << f.name; }

class E2eFailedAllocation : public ::testing::TestWithParam<FailedAllocation> {};

TEST_P(E2eFailedAllocation, EndsWithTheMessageOfItsLocationAfterAKey) {
  const FailedAllocation& f = GetParam();
  PtyOptions options = kaldoOptions();
  options.argv = {KALDO_FAILING_START};
  options.env.emplace_back("KALDO_FAIL_AT", f.failAt);
  options.typedAhead = "q";  // typed before the message: must not count as the key
  options.replyDelay = 800ms;
  PtySession s(options);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] {
    const OomRows rows = oomRows(s);
    return rows.prompt != 0 || rows.statusDrawn || s.waitExit(0ms).has_value();
  })) << s.dump();
  ASSERT_NO_FATAL_FAILURE(expectOutOfMemoryEnd(s, f.location));
}

INSTANTIATE_TEST_SUITE_P(Start, E2eFailedAllocation,
                         ::testing::Values(FailedAllocation{"Results", "results", "0001:0000"},
                                           FailedAllocation{"Block", "block", "0002:0000"},
                                           FailedAllocation{"ReaderThread", "reader", "0003:0000"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The terminal is asked about its keyboard protocol only once the reader runs,
// after the allocation: an answer (here 800 ms late, as over a slow link) can
// neither be read as the key nor be echoed onto the message.
TEST(E2eOutOfMemory, AnAddressSpaceTooSmallForTheBlockEndsWithTheMessage) {
  // Below what loading takes the loader fails (exit 127); far above the block's
  // 256K the program runs. Coarse steps find where loading first works, fine
  // steps from a coarse step below it find the window in between.
  constexpr std::uint64_t kCoarse = 1u << 20, kFine = 64u << 10, kFrom = 2u << 20;
  std::string outcomes;
  bool fine = false;
  std::uint64_t fineEnd = 256u << 20;
  for (std::uint64_t limit = kFrom; limit <= fineEnd; limit += fine ? kFine : kCoarse) {
    PtyOptions options = kaldoOptions();
    options.addressSpaceLimit = limit;
    options.typedAhead = "q";  // typed before the message: must not count as the key
    options.replyDelay = 800ms;
    PtySession s(options);
    ASSERT_TRUE(s.started());
    const LimitedStart start = classifyStart(s, limit, outcomes);
    if (start == LimitedStart::Message) {
      std::printf("[ memory   ] out of memory at an address-space limit of %lluK (%s)\n",
                  static_cast<unsigned long long>(limit >> 10), outcomes.c_str());
      ASSERT_NO_FATAL_FAILURE(expectOutOfMemoryEnd(s));
      return;
    }
    if (start == LimitedStart::LoadFailed) continue;
    if (fine && start == LimitedStart::StatusScreen) break;
    if (!fine) {
      fine = true;
      fineEnd = limit + 2 * kCoarse;
      limit = std::max(kFrom, limit - kCoarse) - kFine;  // the loop's step brings it back up
    }
  }
  FAIL() << "no limit gave the out-of-memory message; outcomes: " << outcomes;
}

}  // namespace
}  // namespace kaldo
