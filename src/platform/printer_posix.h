// The printer copy of Ctrl+Print Screen: every character written and every
// line end go, in order, to the system's print spooler (`lp`, started without
// a shell, reading the copy on its standard input). The copy is one job from
// the switch on to the switch off. With no spooler installed the switch does
// nothing. Runs on the run's thread.
#pragma once

#include <string>
#include <sys/types.h>

#include "console/text_console.h"

namespace kaldo {

class Printer : public OutputCopy {
 public:
  Printer() = default;
  ~Printer() override;
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // Starts a job; false (and nothing changes) when no spooler can be started.
  bool start();
  // Ends the job: the rest of the copy is handed over and the spooler prints it.
  void stop();
  bool printing() const { return pipe_ >= 0; }
  // Hands over what has gathered; called at every paint.
  void flush();

  void character(char c) override;
  void lineEnd() override;

 private:
  // Gathered in memory so a character costs no system call; handed over in blocks.
  static constexpr std::size_t kBlock = 64 * 1024;

  std::string pending_;
  int pipe_ = -1;
  pid_t child_ = -1;
};

}  // namespace kaldo
