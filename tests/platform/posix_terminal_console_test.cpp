// The Linux console's keyboard mode across a stop, a continue and a SIGKILL,
// through the real terminal code and the real watchdog: a pseudo-terminal
// plays the console, whose keyboard mode lives in memory shared by the test,
// the kaldo it forks and that kaldo's watchdog (ConsoleKeyboard's mode calls
// replaced, the watchdog run in a forked copy instead of its program). The
// stop gives the mode back, the continue takes it again, and after a SIGKILL
// the watchdog gives it back: a keyboard left raw takes every key from the
// console's user, and only an emulated PC shows it otherwise.
#include "platform/posix_terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/poll_signals.h"
#include "console/text_console.h"
#include "platform/console_keyboard_linux.h"
#include "platform/watchdog_posix.h"
#include "support/hang_guard.h"

namespace kaldo {
namespace {

using namespace std::chrono_literals;

// The console's keyboard, in memory every forked process shares.
struct FakeConsole {
  static constexpr int kMaxSets = 32;
  dev_t device = 0;  // the pseudo-terminal that plays the console
  std::atomic<int> mode{K_UNICODE};
  std::atomic<int> sets{0};
  std::atomic<int> setModes[kMaxSets]{};
};
FakeConsole* g_console = nullptr;

bool isConsole(int fd) {
  struct stat st{};
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == g_console->device;
}
int fakeGetMode(int fd) { return isConsole(fd) ? g_console->mode.load() : -1; }
bool fakeSetMode(int fd, int mode) {
  if (!isConsole(fd)) return false;
  g_console->mode.store(mode);
  const int n = g_console->sets.fetch_add(1);
  if (n < FakeConsole::kMaxSets) g_console->setModes[n].store(mode);
  return true;
}

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Everything the pseudo-terminal's screen side receives, read as it comes so
// that kaldo's output never waits for the test.
class ScreenSide {
 public:
  explicit ScreenSide(int master) : master_(master), thread_([this] { read(); }) {}
  ~ScreenSide() {
    stop_.store(true);
    thread_.join();
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size();
  }
  // Waits until `text` arrives at or after `from`; false after `bound`.
  bool waitFor(const std::string& text, std::size_t from, std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, bound, [&] { return bytes_.find(text, from) != std::string::npos; });
  }

 private:
  void read() {
    while (!stop_.load()) {
      pollfd in{master_, POLLIN, 0};
      if (poll(&in, 1, 20) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      bytes_.append(buffer, static_cast<std::size_t>(n));
      arrived_.notify_all();
    }
  }
  const int master_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string bytes_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// kaldo's side, in the forked child: the terminal taken with the console
// keyboard, then, once the test says go, a stop as the signal service carries
// it out. Tells the test 'T' once taken and 'C' once continued, then waits for
// its SIGKILL.
[[noreturn]] void runKaldo(int slave, int master, int events, int go) {
  close(master);
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  close(slave);
  ConsoleKeyboard::replaceModeCalls({fakeGetMode, fakeSetMode});
  Watchdog::runInProcessForTests();
  TextConsole model;
  PollSignals signals;
  PosixTerminal terminal(model, signals);
  if (!terminal.onConsole() || !terminal.takeConsoleKeyboard()) _exit(3);
  terminal.paint();
  char word = 0;
  if (write(events, "T", 1) != 1 || read(go, &word, 1) != 1) _exit(4);
  terminal.noteHostSignal(SIGTSTP);
  terminal.handleHostSignal();  // returns once continued
  if (write(events, "C", 1) != 1) _exit(4);
  for (;;) pause();
}

// Kills and reaps the forked kaldo when a failed assertion leaves it behind.
struct Reaped {
  pid_t pid;
  ~Reaped() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

char nextEvent(int events) {
  char event = 0;
  return read(events, &event, 1) == 1 ? event : 0;
}

TEST(PosixTerminalConsole, StopContinueAndSigkillGiveTheKeyboardModeBackEachTime) {
  void* shared = mmap(nullptr, sizeof(FakeConsole), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  g_console = new (shared) FakeConsole;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  struct stat st{};
  ASSERT_EQ(fstat(slave, &st), 0);
  g_console->device = st.st_rdev;
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  int events[2], go[2];
  ASSERT_EQ(pipe2(events, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);

  const pid_t kaldo = fork();
  ASSERT_GE(kaldo, 0);
  if (kaldo == 0) {
    close(events[0]);
    close(go[1]);
    runKaldo(slave, master, events[1], go[0]);
  }
  close(events[1]);
  close(go[0]);
  Reaped reaped{kaldo};
  HangGuard dog("a stop, a continue and a SIGKILL on the console");
  std::optional<ScreenSide> screen;
  screen.emplace(master);
  auto modesNow = [&] {
    termios now{};
    tcgetattr(slave, &now);
    return now;
  };

  ASSERT_EQ(nextEvent(events[0]), 'T') << "kaldo did not take the console keyboard";
  EXPECT_EQ(g_console->mode.load(), K_RAW);
  ASSERT_EQ(write(go[1], "g", 1), 1);

  int status = 0;
  ASSERT_EQ(waitpid(kaldo, &status, WUNTRACED), kaldo);
  ASSERT_TRUE(WIFSTOPPED(status)) << "kaldo ended instead of stopping: " << status;
  EXPECT_EQ(g_console->mode.load(), K_UNICODE) << "stopped with the console keyboard raw";
  EXPECT_TRUE(sameModes(modesNow(), before)) << "stopped with the terminal raw";

  ASSERT_EQ(kill(kaldo, SIGCONT), 0);
  ASSERT_EQ(nextEvent(events[0]), 'C') << "kaldo did not go on after the continue";
  EXPECT_EQ(g_console->mode.load(), K_RAW) << "the console keyboard was not taken again after the continue";
  EXPECT_FALSE(sameModes(modesNow(), before)) << "the terminal was not taken again after the continue";

  const std::size_t killedAt = screen->size();
  ASSERT_EQ(kill(kaldo, SIGKILL), 0);
  ASSERT_EQ(waitpid(kaldo, &status, 0), kaldo);
  reaped.pid = 0;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // The watchdog's last act is its restoring bytes (CAN first, as only its own
  // begin); the modes go back before them.
  ASSERT_TRUE(screen->waitFor("\x18\x1b[0m\x1b[?7h\x1b[?25h", killedAt, 30s)) << "the watchdog gave nothing back";
  EXPECT_EQ(g_console->mode.load(), K_UNICODE) << "the SIGKILL left the console keyboard raw";
  EXPECT_TRUE(sameModes(modesNow(), before)) << "the SIGKILL left the terminal raw";
  std::vector<int> sets;
  for (int i = 0; i < std::min(g_console->sets.load(), FakeConsole::kMaxSets); ++i)
    sets.push_back(g_console->setModes[i].load());
  EXPECT_EQ(sets, (std::vector<int>{K_RAW, K_UNICODE, K_RAW, K_UNICODE}))
      << "taken, given back at the stop, taken at the continue, given back by the watchdog";

  screen.reset();
  for (int fd : {events[0], go[1], slave, master}) close(fd);
  munmap(shared, sizeof(FakeConsole));
}

}  // namespace
}  // namespace kaldo
