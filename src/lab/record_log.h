// The way records leave the run without ever holding it up: a bounded
// lock-free queue from the run's thread to a writer thread, which writes each
// record to every sink (the system log, the result file) in the sink's form
// and alone waits for them.
//
// post() copies the record into a free slot and returns; when every slot is
// taken (a sink is slow, stuck or gone) the record is dropped and counted.
// No lock, no allocation; a system call only to wake the writer, once per
// record. One producer: every post(), requestHealth() and drain() on the run's
// thread.
//
// The writer fills in the markers of a record as it writes it: `dropped` with
// the records this sink lost before it (dropped from the queue, or refused by
// the sink), the health fields with a fresh reading of the HealthSource. It
// also wakes once a second by itself and raises the tick that takeTick() gives
// the run's thread: the run's clock for "an hour is due" without reading a
// clock at every pass.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "lab/health_source.h"
#include "lab/record.h"
#include "lab/record_sink.h"

namespace kaldo {

class RecordLog {
 public:
  static constexpr std::size_t kSlots = 64;

  struct Options {
    // How often the writer raises the tick; zero: the tick is always raised
    // (tests that step a fake clock).
    std::chrono::milliseconds tick{1000};
    HealthSource* health = nullptr;  // none: records carry no health fields
  };

  // Starts the writer thread, with every signal blocked in it so that signals
  // keep reaching the run as before. If the thread cannot be started, every
  // record is dropped and counted; the run goes on all the same.
  RecordLog(std::vector<RecordSink*> sinks, Options options);
  explicit RecordLog(RecordSink& sink) : RecordLog(std::vector<RecordSink*>{&sink}, Options{}) {}
  // Stops the writer once it has written what it holds and finishes every sink
  // (tests; the program ends with _exit and never gets here).
  ~RecordLog();
  RecordLog(const RecordLog&) = delete;
  RecordLog& operator=(const RecordLog&) = delete;

  // The number the next record carries (its `seq`): one more for every record
  // made, posted or dropped.
  std::uint64_t nextSeq() { return seq_++; }
  // Never blocks. False when the record was dropped.
  bool post(RecordSink::Severity severity, const Record& record);
  // Asks the writer for a fresh health reading (the end's), in the queue's order.
  bool requestHealth();
  // Records dropped from the queue so far (every sink lost them).
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // Records sink `index` lost so far: dropped from the queue or refused by it.
  std::uint64_t lost(std::size_t index) const;
  // True once a second (or always, with a zero tick); taking it lowers it.
  bool takeTick() {
    if (!alwaysTicked_ && !tick_.load(std::memory_order_relaxed)) [[likely]]
      return false;
    tick_.store(false, std::memory_order_relaxed);
    return true;
  }
  // Waits up to about `bound` for every posted record to be written and the
  // sinks finished; true when they were. Only for the end, after the run: it
  // sleeps.
  bool drain(std::chrono::milliseconds bound);
  bool writing() const { return writer_.joinable(); }

 private:
  enum class Kind : std::uint8_t { Record, Health, Finish };
  struct Slot {
    Kind kind;
    RecordSink::Severity severity;
    std::uint16_t size;
    std::int16_t leftOut;
    std::uint64_t droppedBefore;  // queue drops when it was posted
    char bytes[Record::kBytes];
  };

  bool push(Kind kind, RecordSink::Severity severity, const Record* record);
  void writeLoop();
  void writeSlot(const Slot& slot);

  std::vector<RecordSink*> sinks_;
  std::vector<std::atomic<std::uint64_t>> refused_;  // per sink; written by the writer
  HealthSource* health_;
  const bool alwaysTicked_;
  const std::chrono::milliseconds tickPeriod_;
  std::array<Slot, kSlots> slots_{};
  std::uint64_t seq_ = 0;               // the run's thread's
  std::atomic<std::uint64_t> head_{0};  // next slot to fill; written by the run's thread
  std::atomic<std::uint64_t> tail_{0};  // next slot to write; written by the writer
  std::atomic<std::uint32_t> wakes_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> tick_{false};
  std::atomic<bool> finished_{false};
  std::atomic<std::uint64_t> dropped_{0};
  std::thread writer_;
};

}  // namespace kaldo
