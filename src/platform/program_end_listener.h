// Told by the terminal when the process is about to end, after the terminal has
// been given back and before the exit. Abstract so that what a verifying run
// still has to say (its last record, its verdict) goes out on every way out,
// whoever ends it; the plain program has none. Called on the run's thread; must return within a
// bounded time, whatever the outside world does.
#pragma once

namespace kaldo {

class ProgramEndListener {
 public:
  virtual ~ProgramEndListener() = default;
  // The program ends with `status`; `signo` is the signal that ends it, or 0
  // when the run itself ended. Returns the status the program ends with (a
  // verifying run's verdict may replace a signal's 128+N).
  virtual int programEnding(int status, int signo) = 0;
  // The same for an end forced from the reader thread, when the run's thread
  // does not act on a termination in time: may be called on any thread, while
  // the run's thread is anywhere; must only read, never wait.
  virtual int forcedEndStatus(int status) const { return status; }
};

}  // namespace kaldo
