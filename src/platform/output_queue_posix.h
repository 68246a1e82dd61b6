// Bytes for another process (a terminal, a pipe, a socket) handed over
// without ever blocking the caller. What the descriptor cannot take now waits
// in a buffer of bounded size and goes out at a later pump; the caller learns
// whether everything went, so it can build its next output on what was really
// delivered. Only the bounded drain waits, and only for as long as it is told.
//
// The descriptor must be in non-blocking mode and belong to the caller alone
// (a non-blocking flag on a shared one would reach the other holders);
// openOwnDescriptor gives such a descriptor for the terminal on a standard one.
// Not thread-safe: one thread at a time (the terminal guards its queue with a
// mutex, so the keyboard thread can write what the run's thread queued).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kaldo {

class OutputQueue {
 public:
  OutputQueue(int fd, std::size_t capacity);

  int fd() const { return fd_; }
  bool empty() const { return sent_ == buffer_.size(); }
  std::size_t pending() const { return buffer_.size() - sent_; }
  // False once a write failed for good (the reader is gone); nothing goes out after.
  bool open() const { return open_; }

  // Queues bytes behind what waits and writes what the descriptor takes now.
  // Refuses (false, nothing queued) bytes that would pass the capacity.
  bool offer(std::string_view bytes);
  // Queues bytes behind what waits without writing anything (a later pump
  // sends them); refuses them the same way.
  bool append(std::string_view bytes);
  // Writes what waits, as far as the descriptor takes it now; true when nothing waits.
  bool pump();
  // Waits at most timeoutMs for everything to go out; true when it all went.
  bool drain(int timeoutMs);
  // Forgets what waits (the reader never gets it).
  void discard();

 private:
  int fd_;
  std::size_t capacity_;
  std::string buffer_;
  std::size_t sent_ = 0;
  bool open_ = true;
};

// A descriptor of our own on the same terminal as fd (opened anew through
// /proc/self/fd, else through the terminal's name), write-only, non-blocking,
// closed on exec; -1 when it cannot be had.
int openOwnDescriptor(int fd);

}  // namespace kaldo
