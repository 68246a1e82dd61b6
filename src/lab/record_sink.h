// Where a record finally goes: the system log (logfmt lines) or the result
// file (JSON Lines). Abstract so that tests read the records from a sink of
// their own; the real ones are SyslogSink and LogFileSink.
//
// Only the record log's writer thread calls write and finish, one record at a
// time; they may block for as long as the outside world makes them, which is
// why nothing else ever calls them.
#pragma once

#include <string_view>

namespace kaldo {

class RecordSink {
 public:
  enum class Severity { Info, Error };
  enum class Form { Logfmt, JsonLine };

  virtual ~RecordSink() = default;
  // The form this sink takes its records in.
  virtual Form form() const { return Form::Logfmt; }
  // One record in form(): a logfmt line without a line end, or a JSON object
  // with its line end. False when the destination did not take it: the record
  // log counts it as dropped for this sink.
  virtual bool write(Severity severity, std::string_view text) = 0;
  // The last record has been written: make it durable (the file's fsync).
  virtual void finish() {}
};

}  // namespace kaldo
