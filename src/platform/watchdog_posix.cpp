#include "platform/watchdog_posix.h"

#include "platform/console_keyboard_linux.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <unistd.h>

namespace kaldo {

namespace {

// Where the watcher is, relative to kaldo's executable: installed, and in the build tree.
constexpr const char* kWatcherPaths[] = {KALDO_WATCHDOG_INSTALLED, KALDO_WATCHDOG_BUILT};
// The pipe's read end as the watcher finds it.
constexpr int kWatcherFd = 3;

long long monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string watcherPath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string dir(self, static_cast<std::size_t>(n));
  dir.erase(dir.rfind('/') + 1);
  for (const char* relative : kWatcherPaths) {
    const std::string candidate = dir + relative;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool readFully(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Gives up when the terminal takes nothing until deadlineMs.
void writeBounded(int fd, const char* bytes, std::size_t size, long long deadlineMs) {
  while (size > 0) {
    pollfd out{fd, POLLOUT, 0};
    const long long left = deadlineMs - monotonicMs();
    if (left <= 0) return;
    const int ready = poll(&out, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = write(fd, bytes, size);
    if (n > 0) { bytes += n; size -= static_cast<std::size_t>(n); continue; }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return;
  }
}

// The keyboard mode and the line modes on fd; false when fd no longer reaches the terminal.
bool restoreModesOn(int fd, const termios& saved, int keyboardMode) {
  // A console keyboard left raw takes every key away from its user: first.
  if (keyboardMode >= 0 && !ConsoleKeyboard::setMode(fd, keyboardMode)) return false;
  return tcsetattr(fd, TCSANOW, &saved) == 0;
}

}  // namespace

int Watchdog::start(const termios& saved) {
  const std::string watcher = watcherPath();
  if (watcher.empty()) return -1;
  char tty[256] = {0};
  if (ttyname_r(STDIN_FILENO, tty, sizeof tty) != 0) tty[0] = '\0';
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  if (fds[0] == kWatcherFd) {  // a dup2 onto itself would keep close-on-exec
    const int moved = fcntl(fds[0], F_DUPFD_CLOEXEC, kWatcherFd + 1);
    close(fds[0]);
    fds[0] = moved;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], kWatcherFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // A session of its own from its first instruction on: a kill of kaldo's
  // process group, or the hangup of kaldo's death, in the moment before the
  // watcher runs would otherwise take it too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  // Exactly what it needs: its path, the terminal's name, no environment.
  std::string arg0 = watcher;
  char* argv[] = {arg0.data(), tty, nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, watcher.c_str(), &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    return -1;
  }
  // The pipe is empty and far larger than this: the write cannot block.
  if (write(fds[1], &saved, sizeof saved) != static_cast<ssize_t>(sizeof saved)) {
    close(fds[1]);
    return -1;
  }
  return fds[1];
}

void Watchdog::tellKeyboardMode(int fd, int mode) {
  if (fd < 0) return;
  const char bytes[2] = {kKeyboardMode, static_cast<char>(mode)};
  // One write: the two bytes reach the pipe together.
  while (write(fd, bytes, 2) < 0 && errno == EINTR) {}
}

void Watchdog::tell(int fd, char what) {
  if (fd < 0) return;
  while (write(fd, &what, 1) < 0 && errno == EINTR) {}
}

void Watchdog::watch(int readFd, const char* path) {
  // A session of its own: the terminal's signals (SIGHUP when kaldo led the
  // session and died, above all) never reach the watcher, and after such a
  // hangup it may take the terminal as its own controlling terminal, which a
  // console's keyboard mode asks for. SIGTTOU ignored lets it set the modes
  // whoever holds the terminal now.
  setsid();
  for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGTERM, SIGWINCH, SIGCONT, SIGPIPE})
    signal(signo, SIG_IGN);
  termios saved{};
  if (!readFully(readFd, &saved, sizeof saved)) _exit(0);  // kaldo went before it took anything
  bool taken = false;
  bool bytesOwed = false;
  bool kitty = false;
  bool focus = false;
  int keyboardMode = -1;
  for (;;) {
    char what = 0;
    const ssize_t n = read(readFd, &what, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // kaldo is gone
    switch (what) {
      case kTaken: taken = true; bytesOwed = false; break;
      case kRestored: taken = false; bytesOwed = false; kitty = false; focus = false; keyboardMode = -1; break;
      case kModesRestored: taken = false; bytesOwed = true; keyboardMode = -1; break;
      case kKeyboardMode: {
        char mode = 0;
        if (read(readFd, &mode, 1) == 1) keyboardMode = static_cast<unsigned char>(mode);
        break;
      }
      case kKittyPushed: kitty = true; break;
      case kFocusReporting: focus = true; break;
      default: break;
    }
  }
  if (!taken && !bytesOwed) _exit(0);

  int fresh = -1;
  if (taken && !restoreModesOn(STDIN_FILENO, saved, keyboardMode) && path[0] != '\0') {
    // When kaldo led the session of a console, its death hung the terminal up
    // and every descriptor on it is dead: open the device afresh.
    fresh = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fresh >= 0) restoreModesOn(fresh, saved, keyboardMode);
  }
  // The bytes through a descriptor of our own, so a terminal that reads
  // nothing holds the watcher a bounded time and the shell's descriptor never
  // turns non-blocking. CAN first ends a sequence that kaldo's death cut short.
  if (fresh < 0 && path[0] != '\0') fresh = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  std::string bytes = "\x18";
  if (kitty) bytes += "\x1b[<u";
  if (focus) bytes += "\x1b[?1004l";
  bytes += "\x1b[0m\x1b[?7h\x1b[?25h\r\n";
  writeBounded(fresh >= 0 ? fresh : STDIN_FILENO, bytes.data(), bytes.size(), monotonicMs() + kOutputGiveUpMs);
  _exit(0);
}

}  // namespace kaldo
