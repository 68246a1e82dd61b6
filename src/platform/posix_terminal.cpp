#include "platform/posix_terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/output_queue_posix.h"
#include "platform/watchdog_posix.h"

namespace kaldo {

namespace {

// What the terminal must be given back; kept where a crash handler can reach it.
struct SavedTerminal {
  termios modes{};
  std::atomic<bool> taken{false};
  std::atomic<bool> kittyPushed{false};
  std::atomic<bool> focusReporting{false};
  int watchdog = -1;
  int out = STDOUT_FILENO;  // kaldo's own descriptor on the terminal, non-blocking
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
// xterm's focus reporting (mode 1004): CSI I when the focus comes, CSI O when it goes.
constexpr char kFocusOn[] = "\x1b[?1004h";
constexpr char kFocusOff[] = "\x1b[?1004l";

long long monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Async-signal-safe: writes without blocking, waits for room at most until
// deadlineMs; false when not everything went.
bool writeBounded(const char* bytes, std::size_t size, long long deadlineMs) {
  while (size > 0) {
    const ssize_t n = write(g_saved.out, bytes, size);
    if (n > 0) { bytes += n; size -= static_cast<std::size_t>(n); continue; }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const long long left = deadlineMs - monotonicMs();
      if (left <= 0) return false;
      pollfd out{g_saved.out, POLLOUT, 0};
      poll(&out, 1, static_cast<int>(left));
      continue;
    }
    return false;  // the terminal is gone; nothing more can be given back
  }
  return true;
}

// Async-signal-safe. The modes go back first: tcsetattr with TCSANOW does not
// wait for output, so a terminal that reads nothing cannot hold them.
bool restoreModes() {
  if (!g_saved.taken.exchange(false)) return false;
  // With the old modes back, scan codes would read as signal keys: the keyboard first.
  g_saved.keyboard.restore();
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved.modes);
  return true;
}

// After restoreModes: tells the watchdog whether the bytes reached the terminal;
// when they did not, it keeps offering them after kaldo is gone.
void noteRestored(bool bytesSent) {
  Watchdog::tell(g_saved.watchdog, bytesSent ? Watchdog::kRestored : Watchdog::kModesRestored);
}

// Async-signal-safe: the crash path, with no queue to trust.
void restoreSaved() {
  if (!restoreModes()) return;
  const long long deadline = monotonicMs() + PosixTerminal::kOutputGiveUpMs;
  // CAN first: a crash may cut a frame in the middle of a sequence.
  bool sent = writeBounded("\x18", 1, deadline);
  if (g_saved.kittyPushed.exchange(false)) sent = writeBounded(kKittyPop, sizeof kKittyPop - 1, deadline) && sent;
  if (g_saved.focusReporting.exchange(false)) sent = writeBounded(kFocusOff, sizeof kFocusOff - 1, deadline) && sent;
  sent = writeBounded(kRestoreBytes, sizeof kRestoreBytes - 1, deadline) && sent;
  noteRestored(sent);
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

bool PosixTerminal::descriptorsAvailable() {
  // Opened for real and closed again: the limit and what is open both count.
  int held[kDescriptorsNeeded];
  int count = 0;
  while (count < kDescriptorsNeeded && (held[count] = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)) >= 0) ++count;
  for (int i = 0; i < count; ++i) close(held[i]);
  return count == kDescriptorsNeeded;
}

PosixTerminal::PosixTerminal(TextConsole& model, PollSignals& signals)
    : model_(model), signals_(signals), output_(openOutput(), kOutputCapacity) {
  frame_.reserve(16 * 1024);
  if (tcgetattr(STDIN_FILENO, &g_saved.modes) == 0) {
    installCrashHandlers();
    onConsole_ = ConsoleKeyboard::available(STDIN_FILENO);
    // Before raw mode: the keymap's Unicode entries only read back in translated mode.
    if (onConsole_) consoleKeymap_.load(STDIN_FILENO);
    std::string problem;
    g_saved.watchdog = Watchdog::start(g_saved.modes, problem);
    // Said while the screen is still the shell's; the run goes on without it.
    if (g_saved.watchdog < 0)
      std::fprintf(stderr,
                   "kaldo: running without its watchdog (%s): if kaldo is killed with SIGKILL, the terminal "
                   "stays as kaldo set it ('stty sane' gives it back)\n",
                   problem.c_str());
    takeTerminal();
  }
  querySize();
}

PosixTerminal::~PosixTerminal() { restoreTerminal(); }

int PosixTerminal::openOutput() {
  // A descriptor of our own, so the non-blocking flag never reaches the shell's.
  const int own = openOwnDescriptor(STDOUT_FILENO);
  g_saved.out = own >= 0 ? own : STDOUT_FILENO;
  return g_saved.out;
}

void PosixTerminal::send(std::string_view bytes) {
  const std::lock_guard held(outputMutex_);
  output_.offer(bytes);
}

bool PosixTerminal::queue(std::string_view bytes, bool writeNow) {
  return writeNow ? output_.offer(bytes) : output_.append(bytes);
}

bool PosixTerminal::pumpOutput() {
  const std::unique_lock held(outputMutex_, std::try_to_lock);
  return held.owns_lock() && output_.pump();
}

void PosixTerminal::takeTerminal() {
  const termios raw = rawModes(g_saved.modes);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  g_saved.taken.store(true);
  Watchdog::tell(g_saved.watchdog, Watchdog::kTaken);
  send(kTakeBytes);
  if (kittyWanted_.load()) pushKittyFlags();
  if (focusWanted_.load()) sendFocusReporting();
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
  send(kKittyPush);
  Watchdog::tell(g_saved.watchdog, Watchdog::kKittyPushed);
}

void PosixTerminal::askFocusReports() {
  if (!g_saved.taken.load() || onConsole_) return;
  focusWanted_.store(true);
  sendFocusReporting();
}

void PosixTerminal::sendFocusReporting() {
  if (g_saved.focusReporting.exchange(true)) return;
  send(kFocusOn);
  Watchdog::tell(g_saved.watchdog, Watchdog::kFocusReporting);
}

void PosixTerminal::queryKeyboardProtocol() {
  // The console's answer would reach a raw keyboard reader as scan codes.
  if (g_saved.taken.load() && !onConsole_) send(kKittyQuery);
}

void PosixTerminal::useKittyProtocol() {
  kittyWanted_.store(true);
  signals_.raise(PollSignals::kRepaint);
}

void PosixTerminal::restoreTerminal() { finishRestore(restoreModes()); }

void PosixTerminal::finishRestore(bool modesRestored) {
  if (printer_) printer_->finish(kPrinterGiveUpMs);
  if (!modesRestored) return;
  // The bytes go behind the rest of the last frame, so no sequence is cut.
  std::string bytes;
  if (g_saved.kittyPushed.exchange(false)) bytes += kKittyPop;
  if (g_saved.focusReporting.exchange(false)) bytes += kFocusOff;
  bytes += kRestoreBytes;
  const std::lock_guard held(outputMutex_);
  const bool sent = output_.offer(bytes) && output_.drain(outputWaitMs());
  noteRestored(sent);
}

bool PosixTerminal::querySize() {
  winsize size{};
  int rows = TextConsole::kRows;
  int columns = TextConsole::kColumns;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  }
  const bool changed = rows != rows_ || columns != columns_;
  rows_ = rows;
  columns_ = columns;
  return changed;
}

void PosixTerminal::paint() {
  const std::lock_guard held(outputMutex_);
  paintHeld(true);
}

void PosixTerminal::paintFrame() {
  // The reader thread is writing the last frame: this one waits for the next.
  const std::unique_lock held(outputMutex_, std::try_to_lock);
  if (held.owns_lock()) paintHeld(false);
}

void PosixTerminal::paintHeld(bool writeNow) {
  if (printer_) {
    printer_->handOver();
    if (!printer_->copying()) model_.setOutputCopy(nullptr);
  }
  // A terminal that has not taken the last frame yet gets no new one; the next
  // frame is computed against what it has really received.
  if (writeNow ? !output_.pump() : !output_.empty()) return;
  if (resizing_.load(std::memory_order_relaxed)) {
    // The cursor waits out the storm at home: a terminal that shrinks below
    // it would push rows into its history and pull them back down later.
    if (!cursorHome_) queue("\x1b[H", writeNow);
    cursorHome_ = true;
    painter_.invalidate();
    return;
  }
  cursorHome_ = false;
  if (querySize()) painter_.invalidate();
  // A resized terminal may have moved painted rows below the text area (tmux
  // pulls rows that a smaller size pushed into its history back down when it
  // grows, and a frame made for a size that passed lands on its bottom row).
  // Row 25 then holds none of its own text any more: blank it, once. (Sizes
  // cannot tell when this happened: the signals of a storm coalesce.)
  if (rows_ >= TextConsole::kRows && resized_.load(std::memory_order_relaxed) && resized_.exchange(false)) {
    queue("\x1b[25;1H\x1b[2K", writeNow);
    painter_.invalidate();  // the cursor moved
  }
  // The size may change while a frame is made: paint again for the new size.
  for (int attempt = 0; attempt < kSizeRetries; ++attempt) {
    frame_.clear();
    painter_.paint(model_, rows_, columns_, frame_);
    if (!frame_.empty()) queue(frame_, writeNow);
    if (!querySize()) return;
    painter_.invalidate();
    if (!output_.empty()) return;  // the full repaint follows once this frame is taken
  }
}

void PosixTerminal::repaintAll() {
  // After a continue the shell may have changed the modes: take them again.
  if (g_saved.taken.load()) {
    const termios raw = rawModes(g_saved.modes);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    send(kTakeBytes);
    if (kittyWanted_.load()) pushKittyFlags();
    if (focusWanted_.load()) sendFocusReporting();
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
    restoreTerminal();
    raise(SIGSTOP);
    // Continued: the terminal is ours again.
    takeTerminal();
    querySize();
    painter_.invalidate();
    paint();
    return;
  }
  // The modes first: the last frame may wait for a terminal that reads nothing.
  const bool modesRestored = restoreModes();
  finalPaint();
  finishRestore(modesRestored);
  const int status = endListener_ ? endListener_->programEnding(128 + signo, signo) : 128 + signo;
  _exit(status);
}

void PosixTerminal::togglePrinter() {
  if (printer_ && printer_->copying()) {
    model_.setOutputCopy(nullptr);
    printer_->stop();
    return;
  }
  if (!printer_) printer_ = std::make_unique<Printer>();
  if (printer_->start()) model_.setOutputCopy(printer_.get());
}

int PosixTerminal::outputWaitMs() const {
  // One bound for the whole way out: the last frame and the restoring bytes share it.
  if (outputDeadlineMs_ < 0) return kOutputGiveUpMs;
  return static_cast<int>(std::max(0LL, outputDeadlineMs_ - monotonicMs()));
}

void PosixTerminal::finalPaint() {
  // The last frame waits for the one before it, a bounded while.
  outputDeadlineMs_ = monotonicMs() + kOutputGiveUpMs;
  {
    const std::lock_guard held(outputMutex_);
    if (!output_.drain(outputWaitMs())) return;
  }
  resizing_.store(false);
  if (querySize()) painter_.invalidate();
  paint();
}

void PosixTerminal::endProgram(int status) {
  // The modes first: the last frame may wait for a terminal that reads nothing.
  const bool modesRestored = restoreModes();
  finalPaint();
  finishRestore(modesRestored);
  if (endListener_) status = endListener_->programEnding(status, 0);
  std::fflush(nullptr);
  _exit(status);
}

void PosixTerminal::forceEnd() {
  const int signo = pendingSignal_.load();
  restoreSaved();
  const int status = 128 + (signo ? signo : SIGTERM);
  _exit(endListener_ ? endListener_->forcedEndStatus(status) : status);
}

}  // namespace kaldo
