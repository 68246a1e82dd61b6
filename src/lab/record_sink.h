// Where a record line finally goes. Abstract so that tests read the records
// from a sink of their own; the real one is SyslogSink.
//
// Only the record log's writer thread calls write, one line at a time; it may
// block for as long as the outside world makes it, which is why nothing else
// ever calls it.
#pragma once

#include <string_view>

namespace kaldo {

class RecordSink {
 public:
  enum class Severity { Info, Error };

  virtual ~RecordSink() = default;
  // One record: a single line of key=value fields, without a line end.
  virtual void write(Severity severity, std::string_view line) = 0;
};

}  // namespace kaldo
