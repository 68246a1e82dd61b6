// kaldo's own system-log sink against real sockets of the test's own: the
// line as syslog(3) writes it, a log that offers only a stream, a log that is
// not there, a log restarted under it, a log that takes nothing. Every record
// the log did not take is reported as refused, from the first.
#include "lab/syslog_sink_posix.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <regex.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kaldo {
namespace {

class TestLogSocket {
 public:
  explicit TestLogSocket(int type = SOCK_DGRAM) {
    char pattern[] = "/tmp/kaldo_syslog_XXXXXX";
    dir_ = mkdtemp(pattern);
    path_ = dir_ + "/log";
    listen(type);
  }
  ~TestLogSocket() {
    closeAll();
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  void listen(int type) {
    type_ = type;
    fd_ = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un a = address();
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (type == SOCK_STREAM) ::listen(fd_, 4);
  }
  // The log goes away (its socket closed and removed).
  void closeAll() {
    if (peer_ >= 0) close(peer_);
    if (fd_ >= 0) close(fd_);
    peer_ = fd_ = -1;
    unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

  // The next message, or "" after a second.
  std::string receive() {
    int from = fd_;
    if (type_ == SOCK_STREAM) {
      if (peer_ < 0) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) return {};
        peer_ = accept(fd_, nullptr, nullptr);
      }
      from = peer_;
    }
    pollfd p{from, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return {};
    char buffer[4096];
    const ssize_t n = recv(from, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  // Fills the socket's queue with datagrams nobody reads.
  void clog() {
    const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un a = address();
    const std::string filler(512, 'f');
    while (sendto(sender, filler.data(), filler.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) > 0) {
    }
    close(sender);
  }
  void drainAll() {
    char buffer[4096];
    while (recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }

 private:
  sockaddr_un address() const {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    return a;
  }
  std::string dir_, path_;
  int type_ = SOCK_DGRAM;
  int fd_ = -1, peer_ = -1;
};

// The whole of `text` matches the extended regular expression `pattern`.
// (POSIX's regex: GCC 12 under AddressSanitizer warns inside std::regex.)
bool matchesWhole(const std::string& text, const std::string& pattern) {
  regex_t re;
  if (regcomp(&re, ("^" + pattern + "$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool matched = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return matched;
}

TEST(SyslogSink, WritesTheLineAsSyslogDoesWithItsSeverity) {
  TestLogSocket log;
  SyslogSink sink(log.path());
  ASSERT_TRUE(sink.write(RecordSink::Severity::Info, "event=start seq=0"));
  ASSERT_TRUE(sink.write(RecordSink::Severity::Error, "event=error seq=1"));
  const std::string pid = std::to_string(getpid());
  const std::string info = log.receive();
  EXPECT_TRUE(matchesWhole(info, "<14>[A-Z][a-z]{2} [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] kaldo\\[" + pid +
                                     "\\]: event=start seq=0"))
      << info;
  const std::string error = log.receive();
  EXPECT_EQ(error.rfind("<11>", 0), 0u) << error;
  EXPECT_NE(error.find(" kaldo[" + pid + "]: event=error seq=1"), std::string::npos) << error;
}

TEST(SyslogSink, ALogOfStreamsGetsEachLineEndedByANul) {
  TestLogSocket log(SOCK_STREAM);
  SyslogSink sink(log.path());
  ASSERT_TRUE(sink.write(RecordSink::Severity::Info, "event=a"));
  const std::string got = log.receive();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), '\0');
  EXPECT_NE(got.find("]: event=a"), std::string::npos) << got;
}

TEST(SyslogSink, NoLogRefusesEveryRecordAndALogThatComesIsTaken) {
  TestLogSocket log;
  log.closeAll();
  SyslogSink sink(log.path());
  EXPECT_FALSE(sink.write(RecordSink::Severity::Info, "event=a"));
  EXPECT_FALSE(sink.write(RecordSink::Severity::Info, "event=b"));
  log.listen(SOCK_DGRAM);
  EXPECT_TRUE(sink.write(RecordSink::Severity::Info, "event=c"));
  EXPECT_NE(log.receive().find("event=c"), std::string::npos);
}

TEST(SyslogSink, ALogRestartedUnderItIsReconnectedOnce) {
  TestLogSocket log;
  SyslogSink sink(log.path());
  ASSERT_TRUE(sink.write(RecordSink::Severity::Info, "event=a"));
  EXPECT_NE(log.receive().find("event=a"), std::string::npos);
  log.closeAll();  // the log daemon restarts: a new socket at the same path
  log.listen(SOCK_DGRAM);
  EXPECT_TRUE(sink.write(RecordSink::Severity::Info, "event=b"));
  EXPECT_NE(log.receive().find("event=b"), std::string::npos);
  log.closeAll();
  log.listen(SOCK_STREAM);  // and comes back offering only a stream
  EXPECT_TRUE(sink.write(RecordSink::Severity::Info, "event=c"));
  EXPECT_NE(log.receive().find("event=c"), std::string::npos);
}

TEST(SyslogSink, ALogThatTakesNothingRefusesAfterABoundedWaitThenAtOnce) {
  TestLogSocket log;
  SyslogSink sink(log.path());
  ASSERT_TRUE(sink.write(RecordSink::Severity::Info, "event=a"));
  log.clog();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(sink.write(RecordSink::Severity::Info, "event=b"));
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_FALSE(sink.write(RecordSink::Severity::Info, "event=c"));
  const auto t2 = std::chrono::steady_clock::now();
  EXPECT_GE(t1 - t0, std::chrono::milliseconds(SyslogSink::kSendWaitMs - 50));
  EXPECT_LT(t2 - t1, std::chrono::milliseconds(SyslogSink::kSendWaitMs / 2)) << "no second wait while stalled";
  log.drainAll();
  EXPECT_TRUE(sink.write(RecordSink::Severity::Info, "event=d")) << "taken again once the log reads";
}

}  // namespace
}  // namespace kaldo
