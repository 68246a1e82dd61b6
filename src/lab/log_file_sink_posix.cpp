/*
 * Holds one descriptor from open() to the destructor; while it is negative, write() refuses the
 * text and finish() does nothing.
 */
#include "lab/log_file_sink_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kaldo {

LogFileSink::~LogFileSink() {
  if (fd_ >= 0) close(fd_);
}

bool LogFileSink::open(const std::string& path, std::string& error) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool LogFileSink::write(Severity, std::string_view text) {
  if (fd_ < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A short write of 300 out of 800 bytes moves the start on, and the next turn writes the
    // remaining 500.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void LogFileSink::finish() {
  if (fd_ >= 0) fsync(fd_);
}

}  // namespace kaldo
