// The printer copy of Ctrl+Print Screen: every character written and every
// line end go, in order, to the system's print spooler (`lp`, started without
// a shell, reading the copy on its standard input). The copy is one job from
// the switch on to the switch off. With no spooler installed the switch does
// nothing. Runs on the run's thread.
//
// The spooler never holds the run: the copy is handed over without blocking
// from a buffer of bounded size. When the spooler falls behind (the buffer is
// full) or goes away, and when a job reaches kJobLimit bytes, the copy switches
// itself off as if the key had done it: the job then holds a prefix of the
// output, never one with holes. A job that ends is handed to the spooler once
// it has taken the rest; the exit waits for that a bounded time and then
// leaves the spooler to finish on its own. Every spooler is reaped.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

#include "console/text_console.h"
#include "platform/output_queue_posix.h"

namespace kaldo {

class Printer : public OutputCopy {
 public:
  // The largest job: 4 MiB, about a sixth of a second of a full-rate run.
  static constexpr std::size_t kJobLimit = 4u << 20;

  Printer() = default;
  ~Printer() override;
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // Starts a job; false (and nothing changes) when no spooler can be started.
  // A job still handing over its rest is closed first, with what it got.
  bool start();
  // Ends the copy: the rest goes to the spooler as it takes it, then the job is closed.
  void stop();
  // Ends the copy and waits at most timeoutMs for the spooler to take the rest;
  // then closes the job and leaves the spooler to finish by itself.
  void finish(int timeoutMs);
  // True while characters go into the job.
  bool copying() const { return copying_; }
  // Hands over what has gathered and reaps spoolers that ended; called at every paint.
  void handOver();

  void character(char c) override;
  void lineEnd() override;

 private:
  // Gathered in memory so a character costs no system call; handed over in blocks.
  static constexpr std::size_t kBlock = 64 * 1024;
  // What may wait for a spooler that is behind before the copy ends.
  static constexpr std::size_t kBacklog = 1u << 20;

  void handOverBlock();
  void closeJob();
  void reap();

  std::string gathered_;
  OutputQueue job_{-1, kBacklog};
  bool copying_ = false;
  std::size_t jobBytes_ = 0;
  std::vector<pid_t> spoolers_;  // started and not yet reaped
};

}  // namespace kaldo
