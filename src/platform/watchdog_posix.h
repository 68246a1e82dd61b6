// The watchdog: a small process of its own that gives the terminal back if
// kaldo dies without doing it itself, SIGKILL included. kaldo carries the
// watcher's program inside itself (watchdog_image.h) and starts it from a
// sealed memory file, so a kaldo copied alone onto a machine has it too, and
// nothing of its name holds "kaldo": its argv[0] is "tty-watchdog", its
// /proc/PID/exe "/memfd:tty-watchdog (deleted)", its comm "memfd:tty-watch"
// (a descriptor number on older kernels), so killing kaldo by name (pidof,
// killall, pkill, pkill -f) leaves it alone.
//
// It runs in a session of its own from its first instruction, with no
// blocked signals and no environment, and waits on a pipe that only kaldo
// holds open for writing; kaldo sends it the modes to give back, then reports
// whether the terminal is taken or restored (and whether kitty keyboard flags
// are pushed, focus reporting is on, the console keyboard is raw). When the pipe closes while the
// terminal is still taken, the watchdog restores it and ends; otherwise it just
// ends. The modes go back on the input terminal, the restoring bytes to the
// output terminal (the two may differ). It costs the run nothing: it never
// wakes until kaldo writes to the pipe or goes away.
#pragma once

#include <string>
#include <termios.h>

namespace kaldo {

class Watchdog {
 public:
  // Starts the watcher, which keeps `saved` as the input terminal's modes to
  // restore. Returns the pipe's write end, or -1 with `problem` saying why no
  // watcher runs (the memory file or the exec refused). Call before any
  // thread starts.
  static int start(const termios& saved, std::string& problem);
  // Tests only: start() runs the watcher in a forked copy of this process,
  // with every descriptor above kPipeFd closed as the exec would close them,
  // instead of executing its program; it then uses what the test replaced in
  // this process (the console keyboard's mode calls). Call before start().
  static void runInProcessForTests();

  // What kaldo tells the watcher; each is one byte, async-signal-safe.
  static constexpr char kTaken = 'T';
  static constexpr char kRestored = 'R';
  // The modes are back, but the terminal did not take the restoring bytes in
  // time: the watcher offers them again once kaldo is gone.
  static constexpr char kModesRestored = 'M';
  static constexpr char kKittyPushed = 'K';
  // Focus reporting is on: the watcher switches it off.
  static constexpr char kFocusReporting = 'F';
  // The console keyboard is raw; the watcher gives back `mode` (one byte follows the tag).
  static constexpr char kKeyboardMode = 'V';
  static void tell(int fd, char what);
  static void tellKeyboardMode(int fd, int mode);

  // The watcher's side, in its own process: reads the pipe on readFd until
  // kaldo is gone, then gives back what is still owed: the modes on standard
  // input (or on the input terminal at inputPath opened anew, when a hangup
  // left standard input dead), the restoring bytes on the terminal at
  // outputPath (empty: inputPath's). Never returns.
  [[noreturn]] static void watch(int readFd, const char* inputPath, const char* outputPath);
  // The descriptor on which the watcher finds the pipe.
  static constexpr int kPipeFd = 3;
  // How long the watcher offers the restoring bytes to a terminal that does not read.
  static constexpr int kOutputGiveUpMs = 10000;
};

}  // namespace kaldo
