#include "lab/syslog_sink_posix.h"

#include <syslog.h>

namespace kaldo {

// No LOG_NDELAY: the connection to /dev/log is made by the first record, on the
// writer thread. No LOG_CONS: a record never goes to the console kaldo paints.
SyslogSink::SyslogSink() { openlog("kaldo", LOG_PID, LOG_USER); }

SyslogSink::~SyslogSink() { closelog(); }

void SyslogSink::write(Severity severity, std::string_view line) {
  const int priority = severity == Severity::Error ? LOG_ERR : LOG_INFO;
  syslog(priority, "%.*s", static_cast<int>(line.size()), line.data());
}

}  // namespace kaldo
