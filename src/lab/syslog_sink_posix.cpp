#include "lab/syslog_sink_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kaldo {

SyslogSink::SyslogSink(std::string path, std::string ident) : path_(std::move(path)), ident_(std::move(ident)) {}

SyslogSink::~SyslogSink() { disconnect(); }

void SyslogSink::disconnect() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool SyslogSink::connectSocket() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  // A datagram socket first; a log that listens on a stream socket refuses it
  // with EPROTOTYPE, as syslog(3) finds.
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        (type == SOCK_STREAM && errno == EINPROGRESS)) {
      fd_ = fd;
      stream_ = type == SOCK_STREAM;
      return true;
    }
    const int error = errno;
    close(fd);
    if (error != EPROTOTYPE) return false;
  }
  return false;
}

bool SyslogSink::send(std::string bytes) {
  if (stream_) bytes.push_back('\0');  // a stream's record ends in a NUL, as syslog(3) ends it
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      // A datagram goes whole or not at all.
      sent = stream_ ? sent + static_cast<std::size_t>(n) : bytes.size();
      stalled_ = false;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd_, POLLOUT, 0};
    const int ready = stalled_ ? 0 : poll(&p, 1, kSendWaitMs);
    if (ready <= 0) {
      stalled_ = true;
      // A line cut in the middle would run into the next one: start afresh.
      if (stream_ && sent > 0) disconnect();
      return false;
    }
  }
  return true;
}

bool SyslogSink::write(Severity severity, std::string_view line) {
  // The header as syslog(3) writes it: "<PRI>Mmm dd hh:mm:ss ident[pid]: ".
  const int priority = LOG_USER | (severity == Severity::Error ? LOG_ERR : LOG_INFO);
  timespec reading{};
  clock_gettime(CLOCK_REALTIME, &reading);
  const std::time_t now = reading.tv_sec;
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  if (std::strftime(stamp, sizeof stamp, "%h %e %T", &local) == 0) stamp[0] = 0;
  char head[96];
  std::snprintf(head, sizeof head, "<%d>%s %s[%ld]: ", priority, stamp, ident_.c_str(), static_cast<long>(getpid()));
  std::string message = head;
  message.append(line);
  if (message.size() > 1024) message.resize(1024);

  if (fd_ < 0 && !connectSocket()) return false;
  if (send(message)) return true;
  if (stalled_ && fd_ >= 0) return false;  // the log is there but takes nothing
  // An error: the log may have been restarted. One fresh connection, one more try.
  disconnect();
  if (!connectSocket()) return false;
  return send(message);
}

}  // namespace kaldo
