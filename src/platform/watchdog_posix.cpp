#include "platform/watchdog_posix.h"

#include "platform/console_keyboard_linux.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <sys/prctl.h>
#include <unistd.h>

namespace kaldo {

namespace {

void writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n > 0) { bytes += n; size -= static_cast<std::size_t>(n); continue; }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// Gives the terminal on fd back; false when fd no longer reaches it.
bool restoreOn(int fd, const termios& saved, bool kitty, int keyboardMode) {
  // A console keyboard left raw takes every key away from its user: first.
  if (keyboardMode >= 0 && !ConsoleKeyboard::setMode(fd, keyboardMode)) return false;
  if (kitty) writeAll(fd, "\x1b[<u", 4);
  writeAll(fd, "\x1b[0m\x1b[?7h\x1b[?25h\r\n", 18);
  return tcsetattr(fd, TCSANOW, &saved) == 0;
}

[[noreturn]] void watch(int readEnd, const termios& saved, const char* path) {
  // A session of its own: the terminal's signals (SIGHUP when kaldo led the
  // session and died, above all) never reach the watcher, and after such a
  // hangup it may take the terminal as its own controlling terminal, which a
  // console's keyboard mode asks for. SIGTTOU ignored lets it set the modes
  // whoever holds the terminal now.
  setsid();
  for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGTERM, SIGWINCH, SIGCONT, SIGPIPE})
    signal(signo, SIG_IGN);
  prctl(PR_SET_NAME, "kaldo-watchdog");
  bool taken = false;
  bool kitty = false;
  int keyboardMode = -1;
  for (;;) {
    char what = 0;
    const ssize_t n = read(readEnd, &what, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // kaldo is gone
    switch (what) {
      case Watchdog::kTaken: taken = true; break;
      case Watchdog::kRestored: taken = false; kitty = false; keyboardMode = -1; break;
      case Watchdog::kKeyboardMode: {
        char mode = 0;
        if (read(readEnd, &mode, 1) == 1) keyboardMode = static_cast<unsigned char>(mode);
        break;
      }
      case Watchdog::kKittyPushed: kitty = true; break;
      default: break;
    }
  }
  if (taken && !restoreOn(STDIN_FILENO, saved, kitty, keyboardMode) && path[0] != '\0') {
    // When kaldo led the session of a console, its death hung the terminal up
    // and every descriptor on it is dead: open the device afresh.
    const int fd = open(path, O_RDWR);
    if (fd >= 0) restoreOn(fd, saved, kitty, keyboardMode);
  }
  _exit(0);
}

}  // namespace

int Watchdog::start(const termios& saved) {
  char path[256] = {0};
  if (ttyname_r(STDIN_FILENO, path, sizeof path) != 0) path[0] = '\0';
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    close(fds[1]);
    watch(fds[0], saved, path);
  }
  close(fds[0]);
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

}  // namespace kaldo
