/*
 * Bytes sit in one string with an offset: append adds at the end, pump writes from the offset on,
 * and only the unsent part counts against the capacity. offer pumps around an append, and drain
 * repeats pump between waits for writability. A write error that is not transient closes the queue
 * for good.
 */
#include "platform/output_queue_posix.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kaldo {

namespace {

long long monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

OutputQueue::OutputQueue(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {}

bool OutputQueue::offer(std::string_view bytes) {
  if (!open_) return false;
  if (pending() + bytes.size() > capacity_) pump();
  if (!append(bytes)) return false;
  pump();
  return true;
}

bool OutputQueue::append(std::string_view bytes) {
  if (!open_ || pending() + bytes.size() > capacity_) return false;
  if (empty()) {
    buffer_.clear();
    sent_ = 0;
  } else if (sent_ > 0 && buffer_.size() + bytes.size() > capacity_) {
    // With capacity 100, 60 of 80 bytes sent and 50 new, 20 + 50 fits but 80 + 50 does not, so the
    // sent 60 go.
    buffer_.erase(0, sent_);  // rare: only when the reader is behind
    sent_ = 0;
  }
  buffer_.append(bytes);
  return true;
}

bool OutputQueue::pump() {
  while (open_ && !empty()) {
    const ssize_t n = write(fd_, buffer_.data() + sent_, buffer_.size() - sent_);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    open_ = false;  // the reader is gone
    discard();
  }
  return empty();
}

bool OutputQueue::drain(int timeoutMs) {
  // Fixed once, so partial writes and interrupted polls cannot stretch the wait.
  const long long deadline = monotonicMs() + timeoutMs;
  while (!pump() && open_) {
    const long long left = deadline - monotonicMs();
    if (left <= 0) return false;
    pollfd out{fd_, POLLOUT, 0};
    poll(&out, 1, static_cast<int>(left));
  }
  return empty();
}

void OutputQueue::discard() {
  buffer_.clear();
  sent_ = 0;
}

int openOwnDescriptor(int fd) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  // Unlike dup, a fresh open has its own status flags, so O_NONBLOCK stays off the shared
  // descriptor.
  int own = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own >= 0) return own;
  char name[256];
  if (ttyname_r(fd, name, sizeof name) != 0) return -1;
  own = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return own;
}

}  // namespace kaldo
