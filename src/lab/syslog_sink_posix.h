// The system log through syslog(3), ident "kaldo" with the process id, facility
// user: so the journal, and any forwarder behind it, carries the records of
// every instance on the machine to wherever the lab collects them.
//
// syslog(3) can block on a full or stalled /dev/log; the record log's writer
// thread is the only caller, so that block never reaches the run.
#pragma once

#include "lab/record_sink.h"

namespace kaldo {

class SyslogSink : public RecordSink {
 public:
  SyslogSink();
  ~SyslogSink() override;
  SyslogSink(const SyslogSink&) = delete;
  SyslogSink& operator=(const SyslogSink&) = delete;

  void write(Severity severity, std::string_view line) override;
};

}  // namespace kaldo
