#include "platform/watchdog_posix.h"

#include "platform/console_keyboard_linux.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace kaldo {

namespace {

long long monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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

void Watchdog::watch(int readFd, const char* inputPath, const char* outputPath) {
  // Started in a session of its own, so the terminal's signals (SIGHUP when
  // kaldo led the session and died, above all) never reach the watcher, and
  // after such a hangup it may take the input terminal as its controlling
  // terminal, which a console's keyboard mode asks for. SIGTTOU ignored lets
  // it set the modes whoever holds the terminal now.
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

  const bool sameTerminal = outputPath[0] == '\0' || std::strcmp(inputPath, outputPath) == 0;
  int fresh = -1;
  if (taken && !restoreModesOn(STDIN_FILENO, saved, keyboardMode) && inputPath[0] != '\0') {
    // When kaldo led the session of a console, its death hung the terminal up
    // and every descriptor on it is dead: open the device afresh.
    fresh = open(inputPath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fresh >= 0) restoreModesOn(fresh, saved, keyboardMode);
  }
  // The bytes go to the screen's terminal, through a descriptor of our own, so
  // a terminal that reads nothing holds the watcher a bounded time and the
  // shell's descriptor never turns non-blocking. CAN first ends a sequence
  // that kaldo's death cut short.
  int out = sameTerminal ? fresh : -1;
  const char* outPath = sameTerminal ? inputPath : outputPath;
  if (out < 0 && outPath[0] != '\0') out = open(outPath, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  std::string bytes = "\x18";
  if (kitty) bytes += "\x1b[<u";
  if (focus) bytes += "\x1b[?1004l";
  bytes += "\x1b[0m\x1b[?7h\x1b[?25h\r\n";
  writeBounded(out >= 0 ? out : STDOUT_FILENO, bytes.data(), bytes.size(), monotonicMs() + kOutputGiveUpMs);
  _exit(0);
}

}  // namespace kaldo
