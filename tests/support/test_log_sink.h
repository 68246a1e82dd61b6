// A record sink for tests: keeps every line it is given, and can be made to
// hang in write (as a send to a stalled /dev/log can) until released, or
// refuse every record (a log that is not there).
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lab/record_sink.h"

namespace kaldo {

class TestLogSink : public RecordSink {
 public:
  explicit TestLogSink(Form form = Form::Logfmt) : form_(form) {}
  Form form() const override { return form_; }
  bool write(Severity severity, std::string_view line) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++writesBegun_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !stalled_; });
    if (refusing_) return false;
    lines_.emplace_back(severity, std::string(line));
    return true;
  }
  void finish() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++finishes_;
  }

  // While refusing, every write is refused (a log that is not there).
  void refuse(bool refusing) {
    std::lock_guard<std::mutex> lock(mutex_);
    refusing_ = refusing;
  }
  int finishes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finishes_;
  }

  // While stalled, every write waits.
  void stall() {
    std::lock_guard<std::mutex> lock(mutex_);
    stalled_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    stalled_ = false;
    changed_.notify_all();
  }
  // Waits until the writer is inside write at least `count` times in all.
  void awaitWrites(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return writesBegun_ >= count; });
  }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& entry : lines_) out.push_back(entry.second);
    return out;
  }
  std::vector<std::pair<Severity, std::string>> entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  const Form form_;
  bool stalled_ = false;
  bool refusing_ = false;
  int writesBegun_ = 0;
  int finishes_ = 0;
  std::vector<std::pair<Severity, std::string>> lines_;
};

}  // namespace kaldo
