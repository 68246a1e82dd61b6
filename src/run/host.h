// What the driver asks of the operating system beyond the screen and the clock.
// Abstract so the driver runs in tests; the real one is PosixHost.
#pragma once

#include <string_view>

namespace kaldo {

class Host {
 public:
  virtual ~Host() = default;
  // Starts the keyboard side, with the trap still off.
  virtual void startKeyboard() = 0;
  // Ends the program with this status, leaving the screen as it stands. Never
  // returns in the program; a test's host returns, and so does the driver.
  virtual void endProgram(int status) = 0;
  // The memory for the run could not be had: the fatal message, naming
  // `location`, and the end. Never returns in the program.
  virtual void outOfMemory(std::string_view location) = 0;
};

}  // namespace kaldo
