// The real kaldo binary in a pseudo-terminal, its screen read back by libvterm.
//
// A PtySession starts one command on a fresh pseudo-terminal (TERM=xterm-256color,
// 80x25 unless told otherwise), keeps the slave side open in the test so the
// terminal's modes can be read before the child starts and after it ends, and
// plays everything the child writes into an emulated screen from a reader thread,
// which also sends back the emulator's answers to the child's queries.
// Every wait is bounded; the destructor kills and reaps the child.
//
// runWithPipes runs a command with plain pipes, for the cases without a terminal.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace kaldo {

// Generous: a loaded machine must not fail a test; a passing test returns far sooner.
inline constexpr std::chrono::milliseconds kE2eWait{20000};

// How the child ended.
struct ExitStatus {
  bool exited = false;  // ended through exit or _exit
  int code = -1;        // its status when exited
  int signal = 0;       // the signal that killed it otherwise
};

struct PtyOptions {
  std::vector<std::string> argv;                            // argv[0] is the program's path
  std::vector<std::pair<std::string, std::string>> env;     // added to the inherited environment
  std::string fakeTime;      // not empty: libfaketime preloaded with FAKETIME set to this
  std::string fakeTimeFile;  // not empty: libfaketime preloaded, rereading this file at every clock call
  int rows = 25;
  int columns = 80;
  std::string preFeed;              // played into the emulator before any output of the child
  std::string typedAhead;           // typed on the keyboard before the child starts
  // The emulator answers the child's queries (device attributes) as a terminal
  // does; this long after the query, as over a slow link.
  std::chrono::milliseconds replyDelay{0};
  std::uint64_t addressSpaceLimit = 0;  // RLIMIT_AS of the child in bytes, 0 for none
  // RLIMIT_NOFILE of the child, which then has only its standard descriptors
  // open; 0 for the test's own limit and whatever it inherits.
  std::uint64_t descriptorLimit = 0;
  // The emulator answers a query for the kitty keyboard flags (CSI ? u) as
  // kitty does, with flags 0; libvterm itself does not know it.
  bool kittyKeyboard = false;
  // No child: only the terminal and its emulated screen, for a child of
  // another session to write to (slavePath names it).
  bool terminalOnly = false;
};

// Terminal properties the emulator reports as the child sets them.
struct TermProps {
  bool altScreen = false;
  bool altScreenEver = false;
  bool cursorVisible = true;
};

struct CursorPos {
  int row = 0;     // 1-based
  int column = 0;  // 1-based
  bool operator==(const CursorPos&) const = default;
};

class PtySession {
 public:
  // Starts the child at once; started() tells whether the pty and the fork worked.
  explicit PtySession(PtyOptions options);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  bool started() const { return pid_ > 0 || (options_.terminalOnly && master_ >= 0); }
  // The terminal's device, /dev/pts/N.
  std::string slavePath() const;
  pid_t pid() const { return pid_; }

  // Row 1 to rows, trailing blanks trimmed.
  std::string rowText(int row) const;
  // The cursor of the emulated terminal.
  CursorPos cursor() const;
  // Every row with its number, for failure messages.
  std::string dump() const;

  // Tests the predicate after every chunk of output (and every 10 ms) until it
  // holds (true) or the timeout passes (false).
  bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = kE2eWait) const;
  // Types bytes as the keyboard would.
  void send(std::string_view bytes);
  // Waits for the child to end, then for its last output to be read.
  std::optional<ExitStatus> waitExit(std::chrono::milliseconds timeout = kE2eWait);
  void kill(int signo);
  // A terminal that stops reading (a frozen window, a stalled link): while
  // paused nothing the child writes is read, so its writes fill the pty and
  // then find no room. Replies to queries wait too.
  void pauseReading(bool paused);
  // Gives the terminal a new size, as a user dragging the window would: the
  // emulator's screen keeps what fits, and the child gets SIGWINCH.
  void resize(int rows, int columns);
  // Blanks the emulated screen behind the child's back, as a terminal that
  // lost its content would (the child is told nothing).
  void clearScreenBehindChild();
  // True while the child is stopped (by SIGSTOP, SIGTSTP, ...).
  bool childStopped() const;

  // The terminal's modes before the child started, and now (read on the slave).
  const termios& modesBefore() const { return modesBefore_; }
  termios modesNow() const;

  // Bytes read from the child so far (the pre-fed text not included).
  std::uint64_t bytesRead() const;
  // The last bytes read from the child (up to 64 KiB kept), control bytes escaped.
  std::string outputTail(std::size_t count) const;
  // How often the child has written `bytes` so far (counted as they arrive, across reads).
  int timesWritten(std::string_view bytes) const;
  // Where `bytes` first came in what the child wrote, npos when nowhere.
  std::size_t offsetOf(std::string_view bytes) const;
  // Emulator state the child's exit must leave as a shell expects it.
  bool altScreenActive() const;
  bool altScreenEverUsed() const;
  bool cursorVisible() const;
  bool penIsDefault() const;  // no bold/reverse/underline, default colours
  // Writes a probe at row 1, column 80 of the emulator and tells whether it wrapped;
  // it changes the emulated screen, so call it last.
  bool autowrapProbe();

 private:
  void start();
  void readLoop();
  void reap(int flags);
  static void onReply(const char* bytes, std::size_t size, void* user);
  int sendDueReplies();  // under mutex_; gives the poll timeout until the next one
  void answerKittyQueries(std::size_t fresh);

  PtyOptions options_;
  int master_ = -1;
  int slave_ = -1;
  int wake_[2] = {-1, -1};
  pid_t pid_ = -1;
  std::optional<ExitStatus> exit_;
  termios modesBefore_{};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::uint64_t bytes_ = 0;
  std::string tail_;
  std::string everything_;  // every byte read, for timesWritten
  TermProps props_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> replies_;
  bool paused_ = false;  // under mutex_
  std::thread reader_;
};

// Fields of two sets of terminal modes that a program must give back.
bool sameModes(const termios& a, const termios& b);
std::string describeModes(const termios& modes);

struct PipedResult {
  std::optional<ExitStatus> status;  // nullopt when it did not end in time (it is killed)
  std::string out;
  std::string err;
};

// Runs argv with stdout and stderr on pipes; stdin is stdinFd, or /dev/null when it is -1.
PipedResult runWithPipes(const std::vector<std::string>& argv, int stdinFd = -1,
                         std::chrono::milliseconds timeout = kE2eWait);

}  // namespace kaldo
