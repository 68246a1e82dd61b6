#include "lab/record_log.h"

#include <csignal>
#include <cstring>
#include <pthread.h>
#include <string>
#include <system_error>

#include "lab/record_encoding.h"
#include "lab/wake_word_linux.h"

namespace kaldo {

RecordLog::RecordLog(std::vector<RecordSink*> sinks, Options options)
    : sinks_(std::move(sinks)),
      refused_(sinks_.size()),
      health_(options.health),
      alwaysTicked_(options.tick.count() == 0),
      tickPeriod_(alwaysTicked_ ? std::chrono::milliseconds(1000) : options.tick) {
  // A thread takes its signal mask from the one that creates it: blocked from
  // its first instruction, it can never take a SIGTERM meant for the run.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    writer_ = std::thread([this] { writeLoop(); });
  } catch (const std::system_error&) {
    // No writer: post() drops and counts every record.
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

RecordLog::~RecordLog() {
  if (!writer_.joinable()) return;
  push(Kind::Finish, RecordSink::Severity::Info, nullptr);
  stop_.store(true, std::memory_order_release);
  wakes_.fetch_add(1, std::memory_order_release);
  wakeOne(wakes_);
  writer_.join();
}

std::uint64_t RecordLog::lost(std::size_t index) const {
  return dropped() + (index < refused_.size() ? refused_[index].load(std::memory_order_relaxed) : 0);
}

bool RecordLog::push(Kind kind, RecordSink::Severity severity, const Record* record) {
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  if (!writer_.joinable() || head - tail_.load(std::memory_order_acquire) >= kSlots) {
    if (kind == Kind::Record) dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  Slot& slot = slots_[head % kSlots];
  slot.kind = kind;
  slot.severity = severity;
  slot.droppedBefore = dropped();
  slot.size = 0;
  slot.leftOut = 0;
  if (record) {
    slot.size = static_cast<std::uint16_t>(record->rawSize());
    slot.leftOut = static_cast<std::int16_t>(record->leftOut());
    std::memcpy(slot.bytes, record->raw(), record->rawSize());
  }
  head_.store(head + 1, std::memory_order_release);
  wakes_.fetch_add(1, std::memory_order_release);
  wakeOne(wakes_);
  return true;
}

bool RecordLog::post(RecordSink::Severity severity, const Record& record) {
  return push(Kind::Record, severity, &record);
}

bool RecordLog::requestHealth() { return push(Kind::Health, RecordSink::Severity::Info, nullptr); }

bool RecordLog::drain(std::chrono::milliseconds bound) {
  // Counted in sleeps, not read from a clock: a faked or jumping clock must
  // neither cut the wait short nor stretch it.
  bool finishQueued = false;
  for (auto waited = std::chrono::milliseconds(0);; ++waited) {
    // The sinks' finish (the file's fsync) follows the last record, once a slot is free for it.
    if (!finishQueued) finishQueued = push(Kind::Finish, RecordSink::Severity::Info, nullptr);
    if (finishQueued && tail_.load(std::memory_order_acquire) == head_.load(std::memory_order_relaxed)) return true;
    if (waited >= bound || !writer_.joinable()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void RecordLog::writeSlot(const Slot& slot) {
  if (slot.kind == Kind::Finish) {
    for (RecordSink* sink : sinks_) sink->finish();
    return;
  }
  if (slot.kind == Kind::Health) {
    if (health_) health_->read();
    return;
  }
  Record posted;
  posted.assignRaw(slot.bytes, slot.size, slot.leftOut);
  bool healthRead = false;
  for (std::size_t i = 0; i < sinks_.size(); ++i) {
    // The markers filled in for this sink.
    Record written;
    posted.forEach([&](const Record::Field& field) {
      if (field.type == Record::Type::Dropped) {
        written.number(field.key, slot.droppedBefore + refused_[i].load(std::memory_order_relaxed));
      } else if (field.type == Record::Type::Health) {
        if (!health_) return;
        // "fresh": read now (an hourly record); else the last reading (the end's, just made).
        if (!healthRead && field.value == "fresh") health_->read();
        healthRead = true;
        health_->appendFields(written);
      } else {
        written.add(field.type, field.key, field.value);
      }
    });
    written.assignRaw(written.raw(), written.rawSize(), written.leftOut() + posted.leftOut());
    RecordSink& sink = *sinks_[i];
    const std::string text = sink.form() == RecordSink::Form::JsonLine ? jsonLineOf(written) : logfmtOf(written);
    if (!sink.write(slot.severity, text)) refused_[i].fetch_add(1, std::memory_order_relaxed);
  }
}

void RecordLog::writeLoop() {
  // The baseline of the health counters, before any record.
  if (health_) health_->read();
  std::uint64_t tail = tail_.load(std::memory_order_relaxed);
  auto nextTick = std::chrono::steady_clock::now() + tickPeriod_;
  for (;;) {
    const std::uint32_t seen = wakes_.load(std::memory_order_acquire);
    while (tail != head_.load(std::memory_order_acquire)) {
      writeSlot(slots_[tail % kSlots]);
      tail_.store(++tail, std::memory_order_release);
    }
    if (stop_.load(std::memory_order_acquire)) return;
    const auto now = std::chrono::steady_clock::now();
    // A clock that went back (a faked one) must not hold the tick off.
    if (nextTick - now > tickPeriod_) nextTick = now + tickPeriod_;
    if (now >= nextTick) {
      tick_.store(true, std::memory_order_relaxed);
      nextTick = now + tickPeriod_;
    }
    waitWhile(wakes_, seen, std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now) +
                                std::chrono::milliseconds(1));
  }
}

}  // namespace kaldo
