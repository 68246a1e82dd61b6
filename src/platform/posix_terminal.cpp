#include "platform/posix_terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/watchdog_posix.h"

namespace kaldo {

namespace {

// What the terminal must be given back; kept where a crash handler can reach it.
struct SavedTerminal {
  termios modes{};
  std::atomic<bool> taken{false};
  std::atomic<bool> kittyPushed{false};
  int watchdog = -1;
  ConsoleKeyboard keyboard;  // the Linux console's keyboard mode, when kaldo set it
};
SavedTerminal g_saved;

// SGR reset, autowrap on again, cursor visible.
constexpr char kRestoreBytes[] = "\x1b[0m\x1b[?7h\x1b[?25h";
// Normal attribute, autowrap off (a cell in column 80 must never scroll a small
// terminal), cursor visible.
constexpr char kTakeBytes[] = "\x1b[0;37;40m\x1b[?7l\x1b[?25h";
// Asks whether the terminal speaks the kitty keyboard protocol; the device
// attributes request behind it is answered by every terminal, so the reader
// never waits on a silent one.
constexpr char kKittyQuery[] = "\x1b[?u\x1b[c";
// Disambiguated keys, event types (presses, repeats, releases), all keys as escape codes.
constexpr char kKittyPush[] = "\x1b[>11u";
constexpr char kKittyPop[] = "\x1b[<u";

void writeRaw(const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, bytes, size);
    if (n > 0) { bytes += n; size -= static_cast<std::size_t>(n); continue; }
    if (n < 0 && errno == EINTR) continue;
    return;  // the terminal is gone; nothing more can be given back
  }
}

// Async-signal-safe: only write and tcsetattr.
void restoreSaved() {
  if (!g_saved.taken.exchange(false)) return;
  // First: with the old modes back, scan codes would read as signal keys.
  g_saved.keyboard.restore();
  if (g_saved.kittyPushed.exchange(false)) writeRaw(kKittyPop, sizeof kKittyPop - 1);
  writeRaw(kRestoreBytes, sizeof kRestoreBytes - 1);
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved.modes);
  Watchdog::tell(g_saved.watchdog, Watchdog::kRestored);
}

void onCrash(int signo) {
  restoreSaved();
  // Die by the same signal, so the parent sees what happened.
  std::signal(signo, SIG_DFL);
  raise(signo);
}

void installCrashHandlers() {
  struct sigaction action {};
  action.sa_handler = onCrash;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigaction(signo, &action, nullptr);
}

termios rawModes(termios modes) {
  // No echo, no line editing, no signal keys, no XON/XOFF, no CR/LF translation.
  modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  modes.c_cflag |= CS8;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

bool isStop(int signo) { return signo == SIGTSTP || signo == SIGTTIN || signo == SIGTTOU; }

}  // namespace

bool PosixTerminal::available() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

PosixTerminal::PosixTerminal(TextConsole& model, PollSignals& signals) : model_(model), signals_(signals) {
  out_.reserve(16 * 1024);
  if (tcgetattr(STDIN_FILENO, &g_saved.modes) == 0) {
    installCrashHandlers();
    onConsole_ = ConsoleKeyboard::available(STDIN_FILENO);
    // Before raw mode: the keymap's Unicode entries only read back in translated mode.
    if (onConsole_) consoleKeymap_.load(STDIN_FILENO);
    g_saved.watchdog = Watchdog::start(g_saved.modes);
    takeTerminal();
  }
  querySize();
}

PosixTerminal::~PosixTerminal() { restoreTerminal(); }

void PosixTerminal::takeTerminal() {
  const termios raw = rawModes(g_saved.modes);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  g_saved.taken.store(true);
  Watchdog::tell(g_saved.watchdog, Watchdog::kTaken);
  writeRaw(kTakeBytes, sizeof kTakeBytes - 1);
  if (kittyWanted_.load()) pushKittyFlags();
  if (consoleKeyboardWanted_.load()) takeConsoleKeyboardNow();  // back after a stop
}

const Keymap& PosixTerminal::consoleKeymap() const {
  if (consoleKeymap_.loaded()) return consoleKeymap_;
  return usKeymap_;
}

bool PosixTerminal::consoleKeyboardRaw() const { return g_saved.keyboard.raw(); }

bool PosixTerminal::takeConsoleKeyboard() {
  consoleKeyboardWanted_.store(true);
  return takeConsoleKeyboardNow();
}

bool PosixTerminal::takeConsoleKeyboardNow() {
  // The raw termios are set already: ISIG and IXON would act on scan codes.
  if (!g_saved.keyboard.take(STDIN_FILENO)) return false;  // refused: the console stays translated
  Watchdog::tellKeyboardMode(g_saved.watchdog, g_saved.keyboard.savedMode());
  return true;
}

void PosixTerminal::pushKittyFlags() {
  if (g_saved.kittyPushed.exchange(true)) return;
  writeRaw(kKittyPush, sizeof kKittyPush - 1);
  Watchdog::tell(g_saved.watchdog, Watchdog::kKittyPushed);
}

void PosixTerminal::queryKeyboardProtocol() {
  // The console's answer would reach a raw keyboard reader as scan codes.
  if (g_saved.taken.load() && !onConsole_) writeRaw(kKittyQuery, sizeof kKittyQuery - 1);
}

void PosixTerminal::useKittyProtocol() {
  kittyWanted_.store(true);
  signals_.raise(PollSignals::kRepaint);
}

void PosixTerminal::restoreTerminal() {
  if (printer_) printer_->stop();
  restoreSaved();
}

void PosixTerminal::querySize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows_ = size.ws_row;
    columns_ = size.ws_col;
  } else {
    rows_ = TextConsole::kRows;
    columns_ = TextConsole::kColumns;
  }
}

void PosixTerminal::writeAll(const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, data, size);
    if (n > 0) { data += n; size -= static_cast<std::size_t>(n); continue; }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      poll(&out, 1, -1);
      continue;
    }
    return;  // the terminal went away; the hangup ends the program
  }
}

void PosixTerminal::paint() {
  out_.clear();
  painter_.paint(model_, rows_, columns_, out_);
  if (!out_.empty()) writeAll(out_);
  if (printer_) printer_->flush();
}

void PosixTerminal::repaintAll() {
  // After a continue the shell may have changed the modes: take them again.
  if (g_saved.taken.load()) {
    const termios raw = rawModes(g_saved.modes);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    writeRaw(kTakeBytes, sizeof kTakeBytes - 1);
    if (kittyWanted_.load()) pushKittyFlags();
  }
  querySize();
  painter_.invalidate();
  paint();
}

void PosixTerminal::noteHostSignal(int signo) {
  pendingSignal_.store(signo);
  signals_.raise(PollSignals::kHostSignal);
}

void PosixTerminal::handleHostSignal() {
  const int signo = pendingSignal_.exchange(0);
  if (signo == 0) return;
  if (isStop(signo)) {
    paint();
    restoreSaved();
    raise(SIGSTOP);
    // Continued: the terminal is ours again.
    takeTerminal();
    querySize();
    painter_.invalidate();
    paint();
    return;
  }
  paint();
  restoreTerminal();
  if (endListener_) endListener_->programEnding(128 + signo, signo);
  _exit(128 + signo);
}

void PosixTerminal::togglePrinter() {
  if (printer_ && printer_->printing()) {
    model_.setOutputCopy(nullptr);
    printer_->stop();
    return;
  }
  if (!printer_) printer_ = std::make_unique<Printer>();
  if (printer_->start()) model_.setOutputCopy(printer_.get());
}

void PosixTerminal::endProgram(int status) {
  paint();
  restoreTerminal();
  if (endListener_) endListener_->programEnding(status, 0);
  std::fflush(nullptr);
  _exit(status);
}

void PosixTerminal::forceEnd() {
  const int signo = pendingSignal_.load();
  restoreSaved();
  _exit(128 + (signo ? signo : SIGTERM));
}

}  // namespace kaldo
