/*
 * Runs a command under a pseudo-terminal or under plain pipes and gathers what it writes and how
 * it ends. A session builds its emulator first, then the pty, then forks, and last starts a reader
 * thread that moves bytes from the master into the emulated screen and the raw logs. The test's
 * thread types into the master and looks at the results; mutex_ guards the screen, logs, counters
 * and pending replies that both threads touch, while the exit status belongs to the test's side.
 * mutex_ is not recursive, so a method that holds it must not call another that takes it. The
 * piped variant needs no thread: it polls both outputs itself and then reaps.
 */
#include "e2e/pty_harness.h"

#include "support/vterm_text.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace kaldo {

namespace {

constexpr std::size_t kTailKept = 64 * 1024;
// Appending stops once this size is reached. The read that crosses it is still kept whole, so the
// log can end slightly above it.
constexpr std::size_t kEverythingKept = 64 * 1024 * 1024;
constexpr const char* kFaketimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

using Clock = std::chrono::steady_clock;

void setCloseOnExec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Gives up when the other side takes nothing for a while, so no send can hang a test.
void writeAll(int fd, const char* data, std::size_t size) {
  // The five seconds cover the whole call and are not renewed by progress. What is unsent by then
  // is dropped.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (size > 0 && Clock::now() < deadline) {
    const ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The master is non-blocking, so a full pty shows up here. Waiting at most 100 ms for room
    // lets the loop look at the deadline again.
    if (n < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, 100);
      continue;
    }
    return;
  }
}

// The child's environment: the test's own, with ours put over it.
std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> result;
  auto overridden = [&](std::string_view entry) {
    // Whole names are compared: from "TERMINFO=/x" the key is "TERMINFO", which an override of
    // "TERM" leaves alone.
    const std::string_view key = entry.substr(0, entry.find('='));
    for (const auto& [name, value] : extra)
      if (key == name) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!overridden(*e)) result.emplace_back(*e);
  // A name given twice in extra goes in twice, in the order given.
  for (const auto& [name, value] : extra) result.push_back(name + "=" + value);
  return result;
}

// The result points into the strings, so they must outlive it and stay unchanged until the exec.
// The closing null is the end mark execve needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void execChild(char* const* argv, char* const* envp, std::uint64_t addressSpaceLimit,
                            std::uint64_t descriptorLimit) {
  // Both the signal mask and ignored signals survive an exec, so without these resets the program
  // would inherit whatever the test runner had blocked or ignored.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signo : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) signal(signo, SIG_DFL);
  const rlimit noCore{0, 0};  // a crash test must not leave core files behind
  setrlimit(RLIMIT_CORE, &noCore);
  if (addressSpaceLimit > 0) {
    const rlimit limit{addressSpaceLimit, addressSpaceLimit};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (descriptorLimit > 0) {
    // Only the standard three count against it: whatever the test's own
    // parent left open without close-on-exec is not the child's.
    close_range(3, ~0U, 0);
    // Soft and hard limit are set alike, so an unprivileged child cannot raise its limit again.
    // The limit closes nothing by itself, hence the close_range before it.
    const rlimit limit{descriptorLimit, descriptorLimit};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  execve(argv[0], argv, envp);
  // Reached only when execve failed. _exit skips the exit handlers and stdio buffers copied from
  // the test, which exit would run a second time; the parent sees code 127.
  _exit(127);
}

// Exit code 3 gives exited true, code 3, signal 0; a death by SIGKILL gives exited false, code -1,
// signal 9.
ExitStatus statusOf(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.exited = true;
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

// libvterm calls this from within vterm_input_write, so for the child's output it runs under
// mutex_ and must not lock it. altScreenEver is set but not cleared here, so a short visit to the
// alternate screen still shows after the child has left it.
int onTermProp(VTermProp prop, VTermValue* value, void* user) {
  auto* props = static_cast<TermProps*>(user);
  if (prop == VTERM_PROP_ALTSCREEN) {
    props->altScreen = value->boolean;
    if (value->boolean) props->altScreenEver = true;
  } else if (prop == VTERM_PROP_CURSORVISIBLE) {
    props->cursorVisible = value->boolean;
  }
  return 1;
}

VTermScreenCallbacks screenCallbacks() {
  VTermScreenCallbacks callbacks{};
  callbacks.settermprop = onTermProp;
  return callbacks;
}
// libvterm keeps the pointer to this table rather than a copy, so it has to outlive the sessions
// using it.
const VTermScreenCallbacks kScreenCallbacks = screenCallbacks();

}  // namespace

PtySession::PtySession(PtyOptions options) : options_(std::move(options)) { start(); }

// A failing step just returns. pid_ then stays -1 and the descriptors not yet opened stay -1,
// which the destructor relies on to undo only what was done.
void PtySession::start() {
  vterm_ = vterm_new(options_.rows, options_.columns);
  vterm_set_utf8(vterm_, 1);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, &props_);
  vterm_screen_reset(screen_, 1);
  // Fed before the reply callback is set, so a query in this text puts no answer into the child's
  // input. It also bypasses the byte count and the logs.
  if (!options_.preFeed.empty()) vterm_input_write(vterm_, options_.preFeed.data(), options_.preFeed.size());

  if (options_.argv.empty() && !options_.terminalOnly) return;
  const bool fake = !options_.fakeTime.empty() || !options_.fakeTimeFile.empty();
  // Checked up front because the dynamic loader only warns about a preload it cannot find and runs
  // the program anyway, which would then see the real time.
  if (fake && access(kFaketimeLibrary, R_OK) != 0) {
    std::fprintf(stderr, "pty_harness: %s is missing\n", kFaketimeLibrary);
    return;
  }

  winsize size{};
  size.ws_row = static_cast<unsigned short>(options_.rows);
  size.ws_col = static_cast<unsigned short>(options_.columns);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
  setCloseOnExec(master_);
  setCloseOnExec(slave_);
  // The reader calls read while holding mutex_; a blocking master could stall the other methods
  // that need the lock.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  tcgetattr(slave_, &modesBefore_);
  vterm_output_set_callback(vterm_, onReply, this);
  if (pipe2(wake_, O_CLOEXEC) != 0) return;

  auto extra = options_.env;
  extra.emplace_back("TERM", "xterm-256color");
  if (fake) {
    extra.emplace_back("LD_PRELOAD", kFaketimeLibrary);
    if (!options_.fakeTime.empty()) extra.emplace_back("FAKETIME", options_.fakeTime);
    if (!options_.fakeTimeFile.empty()) {
      extra.emplace_back("FAKETIME_TIMESTAMP_FILE", options_.fakeTimeFile);
      extra.emplace_back("FAKETIME_NO_CACHE", "1");
    }
  }
  // These vectors are built before the fork because allocating memory in the child is not
  // async-signal-safe.
  std::vector<std::string> envStrings = childEnvironment(extra);
  std::vector<std::string> argvStrings = options_.argv;
  std::vector<char*> envp = pointers(envStrings);
  std::vector<char*> argv = pointers(argvStrings);

  // Comes after modesBefore_ is taken and before the fork, so the bytes already wait in the
  // terminal when the child first reads.
  if (!options_.typedAhead.empty()) send(options_.typedAhead);
  if (options_.terminalOnly) {
    reader_ = std::thread([this] { readLoop(); });
    return;
  }

  const pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    close(master_);
    // login_tty: new session, the slave as controlling terminal and as fds 0 to 2.
    if (login_tty(slave_) != 0) _exit(126);
    execChild(argv.data(), envp.data(), options_.addressSpaceLimit, options_.descriptorLimit);
  }
  pid_ = pid;
  reader_ = std::thread([this] { readLoop(); });
}

PtySession::~PtySession() {
  // Once exit_ is set the child has been reaped and its pid may belong to another process, so it
  // must not be signalled again.
  if (pid_ > 0 && !exit_) {
    ::kill(pid_, SIGKILL);
    reap(0);
  }
  // The reader uses the descriptors and the emulator, so it is joined before either is released.
  // The byte in the wake pipe ends its poll even when that has no timeout.
  if (reader_.joinable()) {
    const char byte = 0;
    writeAll(wake_[1], &byte, 1);
    reader_.join();
  }
  for (int fd : {master_, slave_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
  if (vterm_) vterm_free(vterm_);
}

// Answers the emulator owes the program (to its queries) go back to it, at once
// or after the reply delay. Called from vterm_input_write, so under mutex_.
void PtySession::onReply(const char* bytes, std::size_t size, void* user) {
  auto* self = static_cast<PtySession*>(user);
  if (self->options_.replyDelay.count() == 0) {
    writeAll(self->master_, bytes, size);
    return;
  }
  // The delay is the same for each reply, so the queue stays sorted by due time and sendDueReplies
  // need only look at its front.
  self->replies_.emplace_back(Clock::now() + self->options_.replyDelay, std::string(bytes, size));
}

// A query may be split across reads: the new bytes are searched together with
// the few before them. Under mutex_.
void PtySession::answerKittyQueries(std::size_t fresh) {
  constexpr std::string_view kQuery = "\x1b[?u";
  // The query has 4 bytes, so 3 older ones are searched too: with 100 bytes in tail_ and 10 fresh,
  // the search starts at 87. A whole query cannot fit into those 3 old bytes, so none is found
  // twice.
  const std::size_t from = tail_.size() - std::min(tail_.size(), fresh + kQuery.size() - 1);
  for (std::size_t at = tail_.find(kQuery, from); at != std::string::npos; at = tail_.find(kQuery, at + 1))
    writeAll(master_, "\x1b[?0u", 6);
}

std::size_t PtySession::offsetOf(std::string_view bytes) const {
  std::lock_guard lock(mutex_);
  return everything_.find(bytes);
}

std::string PtySession::slavePath() const {
  char name[64] = {};
  return slave_ >= 0 && ttyname_r(slave_, name, sizeof name) == 0 ? std::string(name) : std::string();
}

int PtySession::timesWritten(std::string_view bytes) const {
  std::lock_guard lock(mutex_);
  int count = 0;
  // Stepping on by one byte counts overlapping matches: "aa" is found twice in "aaa".
  for (std::size_t at = everything_.find(bytes); at != std::string::npos; at = everything_.find(bytes, at + 1)) ++count;
  return count;
}

int PtySession::sendDueReplies() {
  const auto now = Clock::now();
  while (!replies_.empty() && replies_.front().first <= now) {
    writeAll(master_, replies_.front().second.data(), replies_.front().second.size());
    replies_.erase(replies_.begin());
  }
  // Poll takes -1 as no timeout: with nothing queued, only output or the wake pipe need end the
  // wait.
  if (replies_.empty()) return -1;
  // Rounded up: 0.4 ms left becomes 1. Rounding down would give 0 and make the reader spin until
  // the reply is due.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(replies_.front().first - now);
  return static_cast<int>(wait.count());
}

void PtySession::readLoop() {
  char buffer[65536];
  for (;;) {
    int timeout;
    bool paused;
    {
      std::lock_guard lock(mutex_);
      paused = paused_;
      // While paused, the poll wakes every 10 ms to look at paused_ again, since pauseReading does
      // not touch the wake pipe.
      timeout = paused ? 10 : sendDueReplies();
    }
    // Poll skips a negative descriptor, so a paused reader still hears the wake pipe but not the
    // child.
    pollfd fds[2] = {{paused ? -1 : master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = poll(fds, 2, timeout);
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n;
    {
      // Reading and counting happen under one lock. Otherwise waitExit could find the pty empty
      // while the bytes just taken from it were not yet in bytes_, and stop too early.
      std::lock_guard lock(mutex_);
      n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        vterm_input_write(vterm_, buffer, static_cast<std::size_t>(n));
        bytes_ += static_cast<std::uint64_t>(n);
        tail_.append(buffer, static_cast<std::size_t>(n));
        if (tail_.size() > kTailKept) tail_.erase(0, tail_.size() - kTailKept);
        if (everything_.size() < kEverythingKept) everything_.append(buffer, static_cast<std::size_t>(n));
        if (options_.kittyKeyboard) answerKittyQueries(static_cast<std::size_t>(n));
      }
    }
    if (n > 0) {
      changed_.notify_all();
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      continue;
    } else {
      // The slave side is gone for good (it cannot be while we hold it open).
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

std::string PtySession::rowText(int row) const {
  std::lock_guard lock(mutex_);
  if (row < 1 || row > options_.rows) return {};
  return vtermRowText(screen_, row - 1, options_.columns);
}

CursorPos PtySession::cursor() const {
  std::lock_guard lock(mutex_);
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return CursorPos{pos.row + 1, pos.col + 1};
}

std::string PtySession::dump() const {
  std::string out = "screen:\n";
  for (int row = 1; row <= options_.rows; ++row) {
    char label[16];
    std::snprintf(label, sizeof label, "%2d|", row);
    out += label;
    out += rowText(row);
    out += '\n';
  }
  const auto at = cursor();
  out += "cursor " + std::to_string(at.row) + "," + std::to_string(at.column);
  out += ", " + std::to_string(bytesRead()) + " bytes read, child ";
  // Peeks at the child without reaping it.
  siginfo_t info{};
  // With WNOHANG, waitid also returns 0 when nothing has happened and leaves si_pid at 0, hence
  // the zeroed info and the comparison with pid_. WNOWAIT leaves the child to be reaped by
  // waitExit.
  if (exit_) {
    out += exit_->exited ? "exited " + std::to_string(exit_->code)
                         : "killed by signal " + std::to_string(exit_->signal);
  } else if (pid_ > 0 &&
             waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid_) {
    out += "ended or stopped (code " + std::to_string(info.si_code) + ", status " + std::to_string(info.si_status) + ")";
  } else {
    out += "running";
  }
  out += "\nlast output: " + outputTail(240) + "\n";
  return out;
}

bool PtySession::waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Called without mutex_, because predicates use methods that lock it. It comes before the
    // deadline check, so even a zero timeout tests it once.
    if (predicate()) return true;
    if (Clock::now() >= deadline) return false;
    std::unique_lock lock(mutex_);
    // Output arriving between the predicate and this wait can go unnoticed by it; the 10 ms limit
    // bounds that delay.
    changed_.wait_for(lock, std::chrono::milliseconds(10));
  }
}

void PtySession::send(std::string_view bytes) {
  if (master_ >= 0) writeAll(master_, bytes.data(), bytes.size());
}

// With flags 0 this blocks until the child ends; with WNOHANG it leaves exit_ empty while the
// child runs. pid_ must be positive, as waitpid takes -1 for any child of the test.
void PtySession::reap(int flags) {
  int raw = 0;
  for (;;) {
    const pid_t got = waitpid(pid_, &raw, flags);
    if (got == pid_) {
      exit_ = statusOf(raw);
      return;
    }
    if (got < 0 && errno == EINTR) continue;
    return;
  }
}

std::optional<ExitStatus> PtySession::waitExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  while (!exit_) {
    reap(WNOHANG);
    if (exit_) break;
    // On a timeout the child is left running, so the caller may wait again or kill it.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The pty hands the child's last bytes over a moment after it ends: read until quiet.
  const auto drainDeadline = Clock::now() + std::chrono::seconds(2);
  std::uint64_t seen = bytesRead();
  // The session holds the slave open, so no end of file marks the last byte. Three rounds of 20 ms
  // in a row with nothing pending and no new bytes count as the end; any activity restarts the
  // count, and two seconds cap it.
  for (int quiet = 0; quiet < 3 && Clock::now() < drainDeadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int pending = 0;
    ioctl(master_, FIONREAD, &pending);
    const std::uint64_t now = bytesRead();
    quiet = (now == seen && pending == 0) ? quiet + 1 : 0;
    seen = now;
  }
  return exit_;
}

void PtySession::kill(int signo) {
  if (pid_ > 0 && !exit_) ::kill(pid_, signo);
}

void PtySession::pauseReading(bool paused) {
  std::lock_guard lock(mutex_);
  paused_ = paused;
}

void PtySession::resize(int rows, int columns) {
  {
    std::lock_guard lock(mutex_);
    options_.rows = rows;
    options_.columns = columns;
    // The emulator is resized before the pty, so what the child redraws on SIGWINCH meets a screen
    // that already has the new size.
    vterm_set_size(vterm_, rows, columns);
  }
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH to the foreground group
}

void PtySession::clearScreenBehindChild() {
  std::lock_guard lock(mutex_);
  // This also moves the emulated cursor to the top left. The bytes go to the emulator alone and do
  // not appear in bytes_ or the logs.
  constexpr char kClear[] = "\x1b[H\x1b[2J";
  vterm_input_write(vterm_, kClear, sizeof kClear - 1);
}

bool PtySession::childStopped() const {
  if (pid_ <= 0) return false;
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
  if (!stat) return false;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  // From "12 (a) b) T 1" the last parenthesis is taken, so afterName[2] is 'T'. Linux shows 'T'
  // for a stop by a signal and 't' for one by a tracer.
  const char* afterName = read ? std::strrchr(line, ')') : nullptr;  // the name may hold blanks
  return afterName && afterName[1] == ' ' && (afterName[2] == 'T' || afterName[2] == 't');
}

termios PtySession::modesNow() const {
  termios modes{};
  if (slave_ >= 0) tcgetattr(slave_, &modes);
  return modes;
}

std::string PtySession::outputTail(std::size_t count) const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (std::size_t i = tail_.size() > count ? tail_.size() - count : 0; i < tail_.size(); ++i) {
    const auto c = static_cast<unsigned char>(tail_[i]);
    // The backslash is escaped too, so an escape in the result cannot be mistaken for output: a
    // newline gives \x0a, a backslash \x5c. count is in raw bytes, so the text can be four times
    // as long.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

std::uint64_t PtySession::bytesRead() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

bool PtySession::altScreenActive() const {
  std::lock_guard lock(mutex_);
  return props_.altScreen;
}

bool PtySession::altScreenEverUsed() const {
  std::lock_guard lock(mutex_);
  return props_.altScreenEver;
}

bool PtySession::cursorVisible() const {
  std::lock_guard lock(mutex_);
  return props_.cursorVisible;
}

bool PtySession::penIsDefault() const {
  std::lock_guard lock(mutex_);
  const VTermState* state = vterm_obtain_state(vterm_);
  VTermValue value{};
  for (VTermAttr attr : {VTERM_ATTR_BOLD, VTERM_ATTR_ITALIC, VTERM_ATTR_BLINK, VTERM_ATTR_REVERSE, VTERM_ATTR_STRIKE}) {
    vterm_state_get_penattr(state, attr, &value);
    if (value.boolean) return false;
  }
  vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &value);
  if (value.number != 0) return false;
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &value);
  if (!VTERM_COLOR_IS_DEFAULT_FG(&value.color)) return false;
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &value);
  return VTERM_COLOR_IS_DEFAULT_BG(&value.color);
}

bool PtySession::autowrapProbe() {
  std::lock_guard lock(mutex_);
  char probe[32];
  // At 80 columns this puts A in column 80 of row 1. With autowrap on, B goes to row 2, column 1,
  // which is cell {1, 0} counted from zero; with it off, B overwrites A.
  const int n = std::snprintf(probe, sizeof probe, "\x1b[1;%dHAB", options_.columns);
  vterm_input_write(vterm_, probe, static_cast<std::size_t>(n));
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{1, 0}, &cell);
  return cell.chars[0] == 'B';
}

bool sameModes(const termios& a, const termios& b) {
  // Line speeds and the other control characters are not compared.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

std::string describeModes(const termios& modes) {
  char text[128];
  // Flags are in octal: ICANON and ECHO alone give lflag=012 on Linux.
  std::snprintf(text, sizeof text, "iflag=%#o oflag=%#o lflag=%#o cflag=%#o vmin=%d vtime=%d",
                static_cast<unsigned>(modes.c_iflag), static_cast<unsigned>(modes.c_oflag),
                static_cast<unsigned>(modes.c_lflag), static_cast<unsigned>(modes.c_cflag), modes.c_cc[VMIN],
                modes.c_cc[VTIME]);
  return text;
}

PipedResult runWithPipes(const std::vector<std::string>& argv, int stdinFd, std::chrono::milliseconds timeout) {
  PipedResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  const int input = stdinFd >= 0 ? stdinFd : open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<std::string> envStrings = childEnvironment({});
  std::vector<std::string> argvStrings = argv;
  std::vector<char*> envp = pointers(envStrings);
  std::vector<char*> args = pointers(argvStrings);

  const pid_t pid = fork();
  if (pid == 0) {
    dup2(input, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execChild(args.data(), envp.data(), 0, 0);
  }
  // The parent's write ends must go, or the reads below would never see end of file.
  close(out[1]);
  close(err[1]);
  // Only the /dev/null opened here is closed; a descriptor passed in remains the caller's.
  if (stdinFd < 0 && input >= 0) close(input);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }

  // One deadline covers both reading the output and waiting for the exit.
  const auto deadline = Clock::now() + timeout;
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  bool outOpen = true, errOpen = true;
  char buffer[4096];
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    poll(fds, 2, 50);
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EAGAIN) (i == 0 ? outOpen : errOpen) = false;
    }
  }
  close(out[0]);
  close(err[0]);

  int raw = 0;
  for (;;) {
    // Tried before the deadline check, so a child that ended in time keeps its status even if
    // something else held its pipes open until the deadline.
    const pid_t got = waitpid(pid, &raw, WNOHANG);
    if (got == pid) {
      result.status = statusOf(raw);
      break;
    }
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return result;
}

}  // namespace kaldo
