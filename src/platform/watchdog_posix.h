// The watchdog: a small child process that gives the terminal back if kaldo
// dies without doing it itself, SIGKILL included. It waits on a pipe that only
// kaldo holds open for writing; kaldo reports on it whether the terminal is
// taken or restored (and whether kitty keyboard flags are pushed). When the
// pipe closes while the terminal is still taken, the watchdog restores it and
// ends; otherwise it just ends. It costs the run nothing: it never wakes until
// kaldo writes to the pipe or goes away.
#pragma once

#include <termios.h>

namespace kaldo {

class Watchdog {
 public:
  // Forks the watcher, which keeps `saved` as the modes to restore. Call before
  // any thread starts. Returns the pipe's write end, or -1 when no watcher runs.
  static int start(const termios& saved);

  // What kaldo tells the watcher; each is one byte, async-signal-safe.
  static constexpr char kTaken = 'T';
  static constexpr char kRestored = 'R';
  static constexpr char kKittyPushed = 'K';
  // The console keyboard is raw; the watcher gives back `mode` (one byte follows the tag).
  static constexpr char kKeyboardMode = 'V';
  static void tell(int fd, char what);
  static void tellKeyboardMode(int fd, int mode);
};

}  // namespace kaldo
