// The watchdog: a small process of its own that gives the terminal back if
// kaldo dies without doing it itself, SIGKILL included. It is a separate
// executable (tty-watchdog, installed beside kaldo in libexec/kaldo), so that
// killing kaldo by its name (pidof, killall, pkill) does not kill it too. It
// waits on a pipe that only kaldo holds open for writing; kaldo sends it the
// modes to give back, then reports whether the terminal is taken or restored
// (and whether kitty keyboard flags are pushed, focus reporting is on). When the pipe closes while
// the terminal is still taken, the watchdog restores it and ends; otherwise it
// just ends. It costs the run nothing: it never wakes until kaldo writes to
// the pipe or goes away.
#pragma once

#include <termios.h>

namespace kaldo {

class Watchdog {
 public:
  // Starts the watcher beside kaldo's executable (found through
  // /proc/self/exe), which keeps `saved` as the modes to restore. Returns the
  // pipe's write end, or -1 when no watcher runs.
  static int start(const termios& saved);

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
  // kaldo is gone, then gives back what is still owed on the terminal at
  // ttyPath (empty: standard input only). Never returns.
  [[noreturn]] static void watch(int readFd, const char* ttyPath);
  // How long the watcher offers the restoring bytes to a terminal that does not read.
  static constexpr int kOutputGiveUpMs = 10000;
};

}  // namespace kaldo
