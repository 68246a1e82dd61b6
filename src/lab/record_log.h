// The way records leave the run without ever holding it up: a bounded
// lock-free queue from the run's thread to a writer thread, which hands each
// record to the sink (the system log) and alone waits for it.
//
// post() copies the line into a free slot and returns; when every slot is
// taken (the sink is slow, stuck or gone) the record is dropped and counted.
// No lock, no allocation; a system call only to wake a sleeping writer, once
// per record. One producer: every post() and drain() on the run's thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <thread>

#include "lab/record_sink.h"

namespace kaldo {

class RecordLog {
 public:
  static constexpr std::size_t kSlots = 64;
  static constexpr std::size_t kLineLength = 640;  // longer lines are cut there

  // Starts the writer thread, with every signal blocked in it so that signals
  // keep reaching the run as before. If the thread cannot be started, every
  // record is dropped and counted; the run goes on all the same.
  explicit RecordLog(RecordSink& sink);
  // Stops the writer once it has written what it holds (tests; the program
  // ends with _exit and never gets here).
  ~RecordLog();
  RecordLog(const RecordLog&) = delete;
  RecordLog& operator=(const RecordLog&) = delete;

  // Never blocks. False when the record was dropped.
  bool post(RecordSink::Severity severity, std::string_view line);
  // Records dropped so far.
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // Waits up to about `bound` for every posted record to reach the sink; true
  // when they all did. Only for the end, after the run: it sleeps.
  bool drain(std::chrono::milliseconds bound);
  bool writing() const { return writer_.joinable(); }

 private:
  struct Slot {
    RecordSink::Severity severity;
    std::uint16_t size;
    std::array<char, kLineLength> text;
  };

  void writeLoop();

  RecordSink& sink_;
  std::array<Slot, kSlots> slots_{};
  std::atomic<std::uint64_t> head_{0};  // next slot to fill; written by the run's thread
  std::atomic<std::uint64_t> tail_{0};  // next slot to write; written by the writer
  std::atomic<std::uint32_t> wakes_{0};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> dropped_{0};
  std::thread writer_;
};

}  // namespace kaldo
