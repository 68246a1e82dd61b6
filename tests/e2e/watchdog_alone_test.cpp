// The watchdog as a lab meets it: kaldo copied alone into an empty directory
// (no program beside it), killed by SIGKILL and by its name; standard input and
// output on two different terminals; a descriptor limit too low to start with
// every protection; and a machine that refuses the memory file or its exec.
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/kaldo_screen.h"
#include "e2e/processes.h"
#include "e2e/pty_harness.h"

namespace kaldo {
namespace {

using namespace std::chrono_literals;

const std::string kBinary = KALDO_BINARY;
constexpr std::string_view kTakeBytes = "\x1b[0;37;40m";  // the first bytes of a taken terminal

// kaldo copied alone into a directory of its own whose path holds no "kaldo"
// (so that a name match can only find the program itself).
struct LoneKaldo {
  ScratchDir dir{"lone"};
  std::string binary = dir.file("kaldo");
  LoneKaldo() {
    std::error_code error;
    std::filesystem::copy_file(kBinary, binary, error);
    chmod(binary.c_str(), 0755);
  }
  bool ready() const { return !dir.path.empty() && access(binary.c_str(), X_OK) == 0; }
};

bool screenHas(const PtySession& s, const std::string& text) {
  for (int row = 1; row <= 25; ++row)
    if (s.rowText(row).find(text) != std::string::npos) return true;
  return false;
}

// The processes whose argv[0] is the watchdog's (it is no child of the test).
std::vector<pid_t> watchdogs() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (procEntry(pid, "cmdline").starts_with("tty-watchdog ")) found.push_back(pid);
  }
  return found;
}

TEST(E2eLoneBinary, WithNothingBesideItSigkillStillGivesTheTerminalBack) {
  LoneKaldo lone;
  ASSERT_TRUE(lone.ready());
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(lone.dir.path), {}), 1) << "the copy is not alone";
  PtyOptions options = kaldoOptions();
  options.argv = {lone.binary};
  PtySession s(options);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  EXPECT_EQ(s.offsetOf("watchdog"), std::string::npos) << "a warning about the watchdog: " << s.outputTail(400);
  // Its watchdog, and what a name match sees of it.
  pid_t watchdog = 0;
  for (pid_t pid : watchdogs())
    if (getppid() != pid && procEntry(pid, "cmdline").find(s.slavePath()) != std::string::npos) watchdog = pid;
  ASSERT_GT(watchdog, 0) << "no watchdog on " << s.slavePath();
  for (const char* entry : {"comm", "cmdline", "exe"})
    EXPECT_EQ(procEntry(watchdog, entry).find("kaldo"), std::string::npos) << entry << ": " << procEntry(watchdog, entry);
  s.kill(SIGKILL);
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGKILL);
  expectTerminalRestored(s);
}

// Kill by name inside a PID namespace of the test's own, so the names match
// nothing of anyone else's; the shell that ran kaldo prints its status.
struct KillByName {
  const char* name;
  const char* command;
};

void PrintTo(const KillByName& kill, std::ostream* out) { *out << kill.name; }

class E2eLoneKillByName : public ::testing::TestWithParam<KillByName> {};

TEST_P(E2eLoneKillByName, TheWatchdogSurvivesAndGivesTheTerminalBack) {
  if (access("/usr/bin/unshare", X_OK) != 0 || geteuid() != 0) GTEST_SKIP() << "needs unshare and root";
  LoneKaldo lone;
  ASSERT_TRUE(lone.ready());
  const std::string trigger = lone.dir.file("go");
  // The script is a file, not a command line: pkill -f must find nothing but kaldo.
  lone.dir.write("run",
                 "(while [ ! -e '" + trigger + "' ]; do sleep 0.05; done; " + GetParam().command + ") &\n'" +
                     lone.binary + "'\necho \"rc=$?\"\nexec sleep 60\n",
                 0755);
  PtyOptions options = kaldoOptions();
  // The namespace's own /proc, mounted over a private copy of the caller's: not
  // --mount-proc, which first makes "/" private and fails where "/" is no mount
  // point of its own (a plain chroot).
  options.argv = {"/usr/bin/unshare", "--pid", "--fork", "--mount", "--propagation", "unchanged", "/bin/sh", "-c",
                  "mount --make-rprivate /proc && mount -t proc proc /proc && exec /bin/sh '" + lone.dir.file("run") + "'"};
  PtySession s(options);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  lone.dir.write("go", "");
  ASSERT_TRUE(s.waitFor([&] { return screenHas(s, "rc=137"); })) << "kaldo was not killed\n" << s.dump();
  expectTerminalRestored(s);
}

INSTANTIATE_TEST_SUITE_P(Commands, E2eLoneKillByName,
                         ::testing::Values(KillByName{"Pidof", "kill -9 $(pidof kaldo)"},
                                           KillByName{"Killall", "killall -9 kaldo"},
                                           KillByName{"Pkill", "pkill -9 kaldo"},
                                           KillByName{"PkillFull", "pkill -9 -f kaldo"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Input on one terminal, the screen on another: after SIGKILL each gets back
// what kaldo took from it, the input terminal its modes, the screen's
// terminal autowrap, the cursor and the pen.

TEST(E2eTwoTerminals, AfterSigkillEachTerminalGetsBackItsOwn) {
  PtyOptions screenOptions;
  screenOptions.terminalOnly = true;
  PtySession screen(screenOptions);
  ASSERT_TRUE(screen.started());
  const std::string screenPath = screen.slavePath();
  ASSERT_FALSE(screenPath.empty());
  PtyOptions options = kaldoOptions();
  options.argv = {"/bin/sh", "-c", "exec '" + kBinary + "' >'" + screenPath + "'"};
  PtySession input(options);
  ASSERT_TRUE(input.started());
  ASSERT_TRUE(screen.waitFor([&] { return statusShown(screen); })) << screen.dump() << input.dump();
  EXPECT_FALSE(sameModes(input.modesBefore(), input.modesNow())) << "the input terminal was not taken";
  input.kill(SIGKILL);
  const auto status = input.waitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_TRUE(input.waitFor([&] { return sameModes(input.modesBefore(), input.modesNow()); }))
      << "input modes: " << describeModes(input.modesNow());
  EXPECT_TRUE(sameModes(screen.modesBefore(), screen.modesNow())) << "screen modes: " << describeModes(screen.modesNow());
  EXPECT_TRUE(screen.waitFor([&] { return screen.timesWritten("\x1b[?7h") >= 1; })) << "the screen's terminal got nothing back";
  EXPECT_TRUE(screen.cursorVisible());
  EXPECT_TRUE(screen.penIsDefault());
  EXPECT_TRUE(screen.autowrapProbe()) << "autowrap left off on the screen's terminal";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(input.bytesRead(), 0u) << "bytes for the screen went to the input terminal: " << input.outputTail(200);
}

// ---------------------------------------------------------------------------
// Too few descriptors: refused before the terminal is touched, rather than a
// run without its watchdog or a descriptor of its own. With just enough it
// runs with everything.

TEST(E2eDescriptorLimit, TooFewRefusesTheStartWithStatus2AndJustEnoughRunsWithTheWatchdog) {
  for (std::uint64_t limit : {4u, 10u, 18u}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    PtyOptions options = kaldoOptions();
    options.descriptorLimit = limit;
    PtySession s(options);
    ASSERT_TRUE(s.started());
    const auto status = s.waitExit();
    ASSERT_TRUE(status.has_value()) << "started with " << limit << " descriptors\n" << s.dump();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 2);
    EXPECT_EQ(s.rowText(1), "kaldo: too few file descriptors: it needs 16 free (ulimit -n)");
    EXPECT_EQ(s.offsetOf(kTakeBytes), std::string::npos) << "the terminal was taken";
    EXPECT_TRUE(sameModes(s.modesBefore(), s.modesNow()));
  }
  // Standard input, output and error, and the sixteen.
  PtyOptions options = kaldoOptions();
  options.descriptorLimit = 3 + 16;
  PtySession s(options);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  EXPECT_EQ(s.offsetOf("watchdog"), std::string::npos) << s.outputTail(400);
  s.kill(SIGKILL);
  ASSERT_TRUE(s.waitExit().has_value());
  expectTerminalRestored(s);
}

// ---------------------------------------------------------------------------
// A machine that refuses the memory file or its exec: kaldo says so before it
// takes the terminal, and runs on.

class E2eWatchdogRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(E2eWatchdogRefused, SaysSoBeforeTakingTheTerminalAndRunsOn) {
  PtyOptions options = kaldoOptions();
  options.argv = {KALDO_REFUSE_SYSCALL, GetParam(), kBinary};
  PtySession s(options);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor([&] { return statusShown(s); })) << s.dump();
  const std::string cause = std::string(GetParam()) == "memfd_create" ? "memfd_create" : "executing the watchdog";
  const std::size_t warning = s.offsetOf("kaldo: running without its watchdog (" + cause + ": Operation not permitted)");
  ASSERT_NE(warning, std::string::npos) << s.outputTail(600);
  EXPECT_LT(warning, s.offsetOf(kTakeBytes)) << "the warning came after the terminal was taken";
  EXPECT_NE(s.offsetOf("SIGKILL"), std::string::npos) << "the warning does not say what is at stake";
  s.send(kF10);
  ASSERT_TRUE(s.waitFor([&] { return menuShown(s); })) << s.dump();
  s.send("1");
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  expectTerminalRestored(s);
}

INSTANTIATE_TEST_SUITE_P(Calls, E2eWatchdogRefused, ::testing::Values("memfd_create", "execveat"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace kaldo
