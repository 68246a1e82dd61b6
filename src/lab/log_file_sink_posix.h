// The result file of --log-file: the records as JSON Lines, appended to FILE
// (O_APPEND, so several instances may share one file without tearing a line),
// each record written with one write(2) as it comes, and fsync(2) at the end.
// A line the file did not take (a full disk, an I/O error) is counted by the
// record log as dropped for the file.
//
// open() is called before the run, on the main thread, so that a file that
// cannot be opened refuses the start; write and finish on the writer thread.
#pragma once

#include <string>

#include "lab/record_sink.h"

namespace kaldo {

class LogFileSink : public RecordSink {
 public:
  LogFileSink() = default;
  ~LogFileSink() override;
  LogFileSink(const LogFileSink&) = delete;
  LogFileSink& operator=(const LogFileSink&) = delete;

  // Opens (creates, mode 0644 less the umask) `path` for appending. On failure
  // returns false and `error` holds the reason (strerror).
  bool open(const std::string& path, std::string& error);

  Form form() const override { return Form::JsonLine; }
  bool write(Severity severity, std::string_view text) override;
  void finish() override;

 private:
  int fd_ = -1;
};

}  // namespace kaldo
