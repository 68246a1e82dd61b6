// The system log, spoken to directly: each record one RFC 3164 line
// "<PRI>Mmm dd hh:mm:ss kaldo[pid]: message" (facility user, severity info or
// err; local time), as syslog(3) writes them, sent to the log socket
// (/dev/log): a datagram socket, or a stream socket where the log offers only
// that (each line then ended by a NUL, as syslog(3) does).
//
// Unlike syslog(3) it tells whether the log took the record, so that the
// records say how many the log lost: a record is refused when there is no log
// socket, when sending fails even after one fresh connection, or when the log
// takes nothing for a while. The wait for a full socket is bounded (a second,
// then none until the log takes a record again), so a stalled log never holds
// up the writer, and with it the result file, for long.
//
// Only the record log's writer thread calls write.
#pragma once

#include <string>

#include "lab/record_sink.h"

namespace kaldo {

class SyslogSink : public RecordSink {
 public:
  static constexpr const char* kDefaultPath = "/dev/log";
  static constexpr int kSendWaitMs = 1000;

  explicit SyslogSink(std::string path = kDefaultPath, std::string ident = "kaldo");
  ~SyslogSink() override;
  SyslogSink(const SyslogSink&) = delete;
  SyslogSink& operator=(const SyslogSink&) = delete;

  bool write(Severity severity, std::string_view line) override;

 private:
  bool connectSocket();
  void disconnect();
  // Sends the whole of `bytes`; false on an error or when the log took nothing in time.
  bool send(std::string bytes);

  const std::string path_;
  const std::string ident_;
  int fd_ = -1;
  bool stream_ = false;
  bool stalled_ = false;  // the last wait ran out: do not wait again until a send succeeds
};

}  // namespace kaldo
