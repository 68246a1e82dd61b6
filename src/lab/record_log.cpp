#include "lab/record_log.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <system_error>

namespace kaldo {

RecordLog::RecordLog(RecordSink& sink) : sink_(sink) {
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
  stop_.store(true, std::memory_order_release);
  wakes_.fetch_add(1, std::memory_order_release);
  wakes_.notify_one();
  writer_.join();
}

bool RecordLog::post(RecordSink::Severity severity, std::string_view line) {
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  if (!writer_.joinable() || head - tail_.load(std::memory_order_acquire) >= kSlots) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  Slot& slot = slots_[head % kSlots];
  slot.severity = severity;
  slot.size = static_cast<std::uint16_t>(std::min(line.size(), kLineLength));
  std::memcpy(slot.text.data(), line.data(), slot.size);
  head_.store(head + 1, std::memory_order_release);
  wakes_.fetch_add(1, std::memory_order_release);
  wakes_.notify_one();
  return true;
}

bool RecordLog::drain(std::chrono::milliseconds bound) {
  // Counted in sleeps, not read from a clock: a faked or jumping clock must
  // neither cut the wait short nor stretch it.
  for (auto waited = std::chrono::milliseconds(0);; ++waited) {
    if (tail_.load(std::memory_order_acquire) == head_.load(std::memory_order_relaxed)) return true;
    if (waited >= bound || !writer_.joinable()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void RecordLog::writeLoop() {
  std::uint64_t tail = tail_.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint32_t seen = wakes_.load(std::memory_order_acquire);
    while (tail != head_.load(std::memory_order_acquire)) {
      const Slot& slot = slots_[tail % kSlots];
      sink_.write(slot.severity, std::string_view(slot.text.data(), slot.size));
      tail_.store(++tail, std::memory_order_release);
    }
    if (stop_.load(std::memory_order_acquire)) return;
    wakes_.wait(seen, std::memory_order_acquire);
  }
}

}  // namespace kaldo
