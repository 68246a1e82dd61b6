// Told by the terminal when the process is about to end, after the terminal has
// been given back and before the exit. Abstract so that what a verifying run
// still has to say (its last record) goes out on every way out, whoever ends it;
// the plain program has none. Called on the run's thread; must return within a
// bounded time, whatever the outside world does.
#pragma once

namespace kaldo {

class ProgramEndListener {
 public:
  virtual ~ProgramEndListener() = default;
  // The program ends with `status`; `signo` is the signal that ends it, or 0
  // when the run itself ended.
  virtual void programEnding(int status, int signo) = 0;
};

}  // namespace kaldo
